#pragma once
// What the start hook makes beside the local supplier: the code base, the data
// dictionary and the start-up column additions of the system tables; and the upgrade
// pass that the local login runs first. InstallLocalSupplier installs these.
void InstallDataCompanions();
