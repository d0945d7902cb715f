#pragma once
// The older start: what the start hook SupplierStart makes beside the local supplier
// (the code base, the data dictionary and the start-up column additions of the system
// tables) and the upgrade pass that the local login runs first, without the stored
// heads. InstallLocalSupplier (data/lsupplier.h) installs these. The program starts with
// TDataContext::StartLocal (data/datacontext.h) instead.
void InstallDataCompanions();
