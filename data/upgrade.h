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
//
// The heads of stored report and chart definitions are read by the report layers above
// this one, which hand their readers to the pass (StoredHeadReaders).
#include <functional>
#include <string>

class TLSupplyer;
class TStream;

// Reads the names of the database and of the dataset from the head of a stored
// definition at the stream's position; raises when the head cannot be read.
using TStoredHeadReader = std::function<void(TStream& stream, std::string& dataBase, std::string& dataSet)>;
struct TStoredHeadReaders {
  TStoredHeadReader Report;  // L_Report.ReportFormat
  TStoredHeadReader Chart;   // L_Chart.ChartFormat
};

// The readers of the report layers: a stored report's head and a stored chart's head.
// Defined above this layer, in the storedheads library of reportkinds/, which whoever calls
// it links (the program's start does).
TStoredHeadReaders StoredHeadReaders();

// A table's new data-source columns are filled from the heads when its reader is given,
// and left empty otherwise.
void UpgradeSystemTablesAtLogin(TLSupplyer& supplier, const TStoredHeadReaders& heads);
void AddStartupColumns(TLSupplyer& supplier);
