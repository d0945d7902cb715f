#pragma once
// The head of a stored chart stream: the signature word 0x9090 and the chart's data
// source (the database id and the dataset alias). The chart model reads the rest.
#include <cstdint>
#include <string>

#include "base/stream.h"

struct TChartDataSource {
  std::string DatabaseID;
  std::string DataSetAlias;
};

class TEasyChart {
 public:
  static constexpr std::uint16_t kSignature = 37008;  // 0x9090

  // Reads the signature (raising "非法的图表标识" when it differs, nothing more read)
  // and the data source; a damaged stream raises the stream's read error.
  void LoadHeader(TStream& stream);

  std::uint16_t Signature = kSignature;
  TChartDataSource DataSource;
};
