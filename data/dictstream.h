#pragma once
// The QUICKDATA stream: one complete dictionary entry, cached in the entry's L_Table row
// (docs/formats/quickdata.md). Fields, indexes and references are fixed-size records of
// 452, 288 and 588 bytes; texts are short strings (a length byte, the GBK bytes, zero
// filler up to the width).
#include "base/stream.h"

class TKXDataSetInfo;

constexpr int kQuickDataVersion = 256;
constexpr int kQuickFieldRecordSize = 452;
constexpr int kQuickIndexRecordSize = 288;
constexpr int kQuickReferRecordSize = 588;

// Writes the whole entry; parts not yet read are read from the system tables first.
void WriteDataSetInfo(TKXDataSetInfo& info, TStream& stream);
// Reads an entry into info, replacing its head and creating or refilling its parts.
// Raises "无效DataSet信息流版本" for another version (nothing more is read) and the
// stream's read error for a stream that ends early or counts more than it holds.
void ReadDataSetInfo(TKXDataSetInfo& info, TStream& stream);
