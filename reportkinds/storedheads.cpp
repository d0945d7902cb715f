/*
 * Builds the two callbacks that read the database and dataset names of a stored report or chart,
 * each by loading the head into a temporary object.
 */
#include "data/upgrade.h"
#include "report/reporthead.h"
#include "reportkinds/charthead.h"

TStoredHeadReaders StoredHeadReaders() {
  TStoredHeadReaders heads;
  heads.Report = [](TStream& stream, std::string& db, std::string& ds) {
    TReportHead head;
    head.LoadFromStream(stream);
    db = head.DataBaseName;
    ds = head.DataSetName;
  };
  heads.Chart = [](TStream& stream, std::string& db, std::string& ds) {
    TEasyChart chart;
    chart.LoadHeader(stream);
    db = chart.DataSource.DatabaseID;
    ds = chart.DataSource.DataSetAlias;
  };
  return heads;
}
