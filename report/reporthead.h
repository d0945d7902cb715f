#pragma once
// The head of a stored report stream: its format version, its report type code, the
// background picture block (skipped) and its data source (the database and dataset
// it reads). TReportHead reads only this head, for code below the report engine (the
// upgrade of the report table); the report engine reads the whole stream.
#include <cstdint>
#include <string>

#include "base/stream.h"

class TReportHead {
 public:
  // The format version this program writes and reads.
  static constexpr std::uint16_t FormatVersion = 12;

  // A page size as the report classes take it (not used by the head reader).
  TReportHead(std::int32_t pageWidth = 0, std::int32_t pageHeight = 0)
      : pageWidth_(pageWidth), pageHeight_(pageHeight) {}

  // Reads the head from the stream's position. A version above FormatVersion raises
  // the version message before anything else is read; a damaged stream raises the
  // stream's read error.
  void LoadFromStream(TStream& stream);

  std::uint16_t LoadedVersion = 0;
  std::int32_t ReportType = 0;  // stored from version 30 on
  // The report's data source.
  std::string DataBaseName;  // the DBID of the report's named database
  std::string DataSetName;   // the alias of the dataset node the report reads

 private:
  std::int32_t pageWidth_, pageHeight_;
};
