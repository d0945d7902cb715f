/*
 * Reads the leading fields of a stored report in stream order into a TReportHead, and stops right
 * after the two data source names.
 */
#include "report/reporthead.h"

#include "base/exception.h"

void TReportHead::LoadFromStream(TStream& stream) {
  const std::uint16_t version = stream.ReadU16();
  if (version > FormatVersion)
    throw Exception(std::string("报表类型不匹配或使用了旧版本的程序来读取新的报表格式！") + "\r" + "当前程序版本：" +
                    std::to_string(FormatVersion) + "\r" + "当前报表格式版本：" + std::to_string(version));
  LoadedVersion = version;
  if (version >= 30) ReportType = stream.ReadI32();
  if (version >= 12) {
    // The background picture block: a byte count and the picture, passed over whole.
    const std::int64_t start = stream.Position();
    const std::int32_t n = stream.ReadI32();
    if (n < 0 || n > stream.Remaining()) throw EReadError(StreamReadErrorText);
    // Counted from the block's start: n = 300 moves on by 304 bytes, the count itself included.
    stream.SetPosition(start + 4 + n);
  }
  // Read into locals first, so a failure in either string leaves both old names.
  std::string db, ds;
  ReadStreamString(stream, db);
  ReadStreamString(stream, ds);
  DataBaseName = std::move(db);
  DataSetName = std::move(ds);
}
