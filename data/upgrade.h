#pragma once
// Bringing the local system tables up to date: the login pass creates the two newest
// system tables when their files are missing and adds the columns this system reads to
// older tables (filling the report and chart tables' new columns from each stored
// definition's head); the start-up pass adds three logical columns with their values.
//
// A table is rewritten only when it lacks something, and then in one atomic replacement
// of its file: the complete new table is built in memory first, so a failure or a crash
// at any step leaves the original file in place. A "<table>_Old" file left by an earlier
// version's interrupted rename is put back (when the table is missing or does not read
// back) or removed beside a whole table (FinishSetAside of data/supplierfiles.h).
class TLSupplyer;

void UpgradeSystemTablesAtLogin(TLSupplyer& supplier);
void AddStartupColumns(TLSupplyer& supplier);
