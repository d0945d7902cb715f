/*
 * Reads a stored chart's head; DataSource is replaced only after both of its strings are read.
 */
#include "reportkinds/charthead.h"

#include "base/exception.h"

void TEasyChart::LoadHeader(TStream& stream) {
  if (stream.ReadU16() != kSignature) throw Exception("非法的图表标识");
  TChartDataSource source;
  ReadStreamString(stream, source.DatabaseID);
  ReadStreamString(stream, source.DataSetAlias);
  DataSource = std::move(source);
}
