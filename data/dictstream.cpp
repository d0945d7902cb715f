/*
 * Converts a dictionary entry to a fixed byte layout and back. A version number and the head come
 * first, then either the four texts of a query or the fields, indexes and two sets of references
 * of a table. Nothing in the stream labels the values, so each writer and its reader must keep the
 * same order, widths and offsets. Writing gathers the entry in memory and passes it on in one
 * piece; reading fills the head directly and builds the parts of a table aside.
 */
#include "data/dictstream.h"

#include <cstring>

#include "base/exception.h"
#include "base/textcodec.h"
#include "data/dictionary.h"

namespace {

// A short string of at most width-1 bytes occupying width bytes.
void PutShort(char* out, std::size_t width, const std::string& text) {
  // The width counts GBK bytes, not characters: a slot of 21 holds a length byte and at most 20
  // bytes of text, and the rest is cut off. Bytes behind the text are not touched, so the buffer
  // must be zeroed beforehand. A width above 256 would not fit the one-byte length.
  const std::string bytes = gbk::Encode(text);
  const std::string_view cut = gbk::CutBytes(bytes, width - 1);
  out[0] = static_cast<char>(cut.size());
  std::memcpy(out + 1, cut.data(), cut.size());
}

std::string GetShort(const char* in, std::size_t width) {
  std::size_t n = static_cast<unsigned char>(in[0]);
  // A length byte too large for its slot is limited, so 200 in a slot of 21 reads 20 bytes and
  // never runs into the next value.
  if (n > width - 1) n = width - 1;
  return gbk::Decode(std::string_view(in + 1, n));
}

void PutI32(char* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // The lowest byte goes first whatever the byte order of the machine: 452 is stored as C4 01 00
  // 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::int32_t GetI32(const char* in) {
  std::uint32_t u = 0;
  // Without the cast through unsigned char, a byte of 80 hex or more could be sign-extended and
  // set all the higher bits.
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

void WriteShort(TStream& s, std::size_t width, const std::string& text) {
  std::string buf(width, '\0');
  PutShort(buf.data(), width, text);
  s.WriteBytes(buf);
}

std::string ReadShort(TStream& s, std::size_t width) {
  const std::string buf = s.ReadBytes(static_cast<std::int64_t>(width));
  return GetShort(buf.data(), width);
}

// A count of records of at least minSize bytes each that the stream can still hold.
std::int32_t ReadCount(TStream& s, std::int64_t minSize) {
  const std::int32_t n = s.ReadI32();
  // Checking before the loop keeps a damaged count from starting a long run of reads. The product
  // is formed in 64 bits so that it cannot overflow: 10 fields need 4520 bytes, and with 4000 left
  // this raises. A count of zero or less is returned as it is, and the callers then read no
  // records.
  if (n > 0 && static_cast<std::int64_t>(n) * minSize > s.Remaining()) throw EReadError(StreamReadErrorText);
  return n;
}

// The values lie at fixed offsets in a zeroed record. The last one, OrigIndex, ends at byte 404,
// and the remaining 48 bytes stay zero to fill the 452.
void WriteField(TStream& s, const TKXFieldInfo& f) {
  std::string r(kQuickFieldRecordSize, '\0');
  char* p = r.data();
  p[0] = static_cast<char>(f.FieldIndex);
  PutShort(p + 1, 21, f.FieldName);
  PutShort(p + 22, 21, f.DisplayName);
  p[43] = static_cast<char>(f.FieldType);
  PutI32(p + 44, f.FieldSize);
  p[48] = static_cast<char>(f.IsPKField);
  p[49] = static_cast<char>(f.Required);
  // The maximum is stored ahead of the minimum; ReadField relies on the same order.
  PutShort(p + 50, 31, f.MaxValue);
  PutShort(p + 81, 31, f.MinValue);
  PutShort(p + 112, 31, f.EditMask);
  p[143] = static_cast<char>(f.SysRqr);
  PutShort(p + 144, 256, f.AssistExpr);
  PutI32(p + 400, f.OrigIndex);
  s.WriteBytes(r);
}

TKXFieldInfo ReadField(TStream& s) {
  const std::string r = s.ReadBytes(kQuickFieldRecordSize);
  const char* p = r.data();
  TKXFieldInfo f;
  f.FieldIndex = static_cast<std::uint8_t>(p[0]);
  f.FieldName = GetShort(p + 1, 21);
  f.DisplayName = GetShort(p + 22, 21);
  f.FieldType = static_cast<std::uint8_t>(p[43]);
  f.FieldSize = GetI32(p + 44);
  f.IsPKField = static_cast<std::uint8_t>(p[48]);
  f.Required = static_cast<std::uint8_t>(p[49]);
  f.MaxValue = GetShort(p + 50, 31);
  f.MinValue = GetShort(p + 81, 31);
  f.EditMask = GetShort(p + 112, 31);
  f.SysRqr = static_cast<std::uint8_t>(p[143]);
  f.AssistExpr = GetShort(p + 144, 256);
  f.OrigIndex = GetI32(p + 400);
  return f;
}

void WriteIndex(TStream& s, const TKXIndexInfo& x) {
  std::string r(kQuickIndexRecordSize, '\0');
  char* p = r.data();
  PutShort(p, 21, x.IndexName);
  PutShort(p + 21, 256, x.IndexFields);
  p[277] = static_cast<char>(x.Options);
  // Bytes 278 and 279 stay zero, so the four-byte number starts at a multiple of four.
  PutI32(p + 280, x.OrigIndex);
  s.WriteBytes(r);
}

TKXIndexInfo ReadIndex(TStream& s) {
  const std::string r = s.ReadBytes(kQuickIndexRecordSize);
  const char* p = r.data();
  TKXIndexInfo x;
  x.IndexName = GetShort(p, 21);
  x.IndexFields = GetShort(p + 21, 256);
  x.Options = static_cast<std::uint8_t>(p[277]);
  x.OrigIndex = GetI32(p + 280);
  return x;
}

// A reference takes a fixed record, then a count and that many pairs of meaning field and title.
// With two meanings it is 588 + 4 + 2 * 512 = 1616 bytes long.
void WriteRefer(TStream& s, const TKXReferInfo& ref) {
  std::string r(kQuickReferRecordSize, '\0');
  char* p = r.data();
  PutShort(p, 41, ref.ReferTable);
  PutShort(p + 41, 256, ref.FieldNames);
  p[297] = static_cast<char>(ref.Visible);
  p[298] = static_cast<char>(ref.HideOrg);
  p[299] = static_cast<char>(ref.ReferType);
  PutShort(p + 300, 256, ref.ReferFields);
  PutShort(p + 556, 21, ref.ReferIndex);
  PutI32(p + 580, ref.MeanCount);
  s.WriteBytes(r);
  TMeanInfos means;
  // The two meaning texts are split into pairs here. With a MeanCount of zero or less the list
  // stays empty, and just a zero count follows the record.
  if (ref.MeanCount > 0) TextToMeanInfos(ref.MeanFields, ref.MeanTitles, means);
  s.WriteI32(static_cast<std::int32_t>(means.size()));
  for (const auto& m : means) {
    WriteShort(s, 256, m.MeanField);
    WriteShort(s, 256, m.MeanTitle);
  }
}

TKXReferInfo ReadRefer(TStream& s) {
  const std::string r = s.ReadBytes(kQuickReferRecordSize);
  const char* p = r.data();
  TKXReferInfo ref;
  ref.ReferTable = GetShort(p, 41);
  ref.FieldNames = GetShort(p + 41, 256);
  ref.Visible = static_cast<std::uint8_t>(p[297]);
  ref.HideOrg = static_cast<std::uint8_t>(p[298]);
  ref.ReferType = static_cast<std::uint8_t>(p[299]);
  ref.ReferFields = GetShort(p + 300, 256);
  ref.ReferIndex = GetShort(p + 556, 21);
  ref.MeanCount = GetI32(p + 580);
  // One pair is two short strings of 256 bytes, hence the minimum of 512.
  const std::int32_t m = ReadCount(s, 512);
  if (m > 0) {
    TMeanInfos means;
    for (std::int32_t i = 0; i < m; ++i) {
      TMeanInfo info;
      info.MeanField = ReadShort(s, 256);
      info.MeanTitle = ReadShort(s, 256);
      means.push_back(std::move(info));
    }
    // The number of pairs actually read replaces the count taken from the record, so that
    // MeanCount agrees with the texts rebuilt from them.
    ref.MeanCount = m;
    MeanInfosToText(means, ref.MeanFields, ref.MeanTitles);
  }
  return ref;
}

void WriteRefers(TStream& s, const TKXReferInfos& refs) {
  s.WriteI32(refs.GetCount());
  for (const auto& r : refs.Refers) WriteRefer(s, r);
  s.WriteI32(refs.GetCodeCount());
  for (const auto& r : refs.CodeRefers) WriteRefer(s, r);
}

void ReadRefers(TStream& s, TKXReferInfos& refs) {
  refs.Refers.clear();
  refs.CodeRefers.clear();
  // The smallest reference is its record and the count of its meanings, 588 + 4 = 592 bytes.
  const std::int32_t n = ReadCount(s, kQuickReferRecordSize + 4);
  for (std::int32_t i = 0; i < n; ++i) refs.Refers.push_back(ReadRefer(s));
  const std::int32_t c = ReadCount(s, kQuickReferRecordSize + 4);
  for (std::int32_t i = 0; i < c; ++i) refs.CodeRefers.push_back(ReadRefer(s));
}

}  // namespace

void WriteDataSetInfo(TKXDataSetInfo& info, TStream& stream) {
  // The entry is read completely (which may read the system tables) before a byte is
  // written, so a failure leaves the stream as it was.
  TMemoryStream s;
  // The version leads the stream so that the reader can refuse another layout before it interprets
  // anything else.
  s.WriteU16(kQuickDataVersion);
  WriteShort(s, 41, info.Table.TableName);
  WriteShort(s, 41, info.Table.TableTitle);
  s.WriteU8(info.Table.IsQuery ? 1 : 0);
  WriteShort(s, 41, info.Table.BaseName);
  s.WriteI32(info.UpdateSeq);
  s.WriteU8(info.Builded ? 1 : 0);
  s.WriteU8(info.Table.EnableVal ? 1 : 0);
  WriteStreamString(s, info.Table.ValidExprs);
  // The IsQuery byte already written in the head is what tells the reader which of the two bodies
  // follows.
  if (info.Table.IsQuery) {
    WriteStreamString(s, info.Query.IntoTable);
    WriteStreamString(s, info.Query.Statement);
    WriteStreamString(s, info.Query.BaseCondition);
    WriteStreamString(s, info.Query.SqlOrder);
  } else {
    const TKXFieldInfos& fields = info.GetFieldInfos();
    s.WriteI32(fields.GetCount());
    for (const auto& f : fields.Items) WriteField(s, f);
    const TKXIndexInfos& indexes = info.GetIndexInfos();
    s.WriteI32(indexes.GetCount());
    for (const auto& x : indexes.Items) WriteIndex(s, x);
    WriteRefers(s, info.GetReferInfos());
    // Both sets share one layout, so their order alone tells them apart: first the references of
    // this table, then the set from GetReferedInfos.
    WriteRefers(s, info.GetReferedInfos());
  }
  stream.WriteBytes(s.Bytes());
}

void ReadDataSetInfo(TKXDataSetInfo& info, TStream& stream) {
  if (stream.ReadU16() != kQuickDataVersion) throw EKXError("无效DataSet信息流版本");
  info.Table.TableName = ReadShort(stream, 41);
  info.Table.TableTitle = ReadShort(stream, 41);
  info.Table.IsQuery = stream.ReadU8() != 0;
  info.Table.BaseName = ReadShort(stream, 41);
  info.UpdateSeq = stream.ReadI32();
  info.Builded = stream.ReadU8() != 0;
  info.Table.EnableVal = stream.ReadU8() != 0;
  ReadStreamString(stream, info.Table.ValidExprs);
  if (info.Table.IsQuery) {
    ReadStreamString(stream, info.Query.IntoTable);
    ReadStreamString(stream, info.Query.Statement);
    ReadStreamString(stream, info.Query.BaseCondition);
    ReadStreamString(stream, info.Query.SqlOrder);
    // The stream holds no parts for a query, so empty ones take the place of whatever info had
    // before.
    info.SetFieldInfos(std::make_unique<TKXFieldInfos>(&info));
    info.SetIndexInfos(std::make_unique<TKXIndexInfos>(&info));
    info.SetReferInfos(std::make_unique<TKXReferInfos>(&info));
    info.SetReferedInfos(std::make_unique<TKXReferedInfos>(&info));
    return;
  }
  // The parts are collected in local objects and handed to info after the last read. A read error
  // on the way therefore leaves the earlier parts in place, although the head has by then been
  // replaced.
  auto fields = std::make_unique<TKXFieldInfos>(&info);
  const std::int32_t nf = ReadCount(stream, kQuickFieldRecordSize);
  for (std::int32_t i = 0; i < nf; ++i) fields->Items.push_back(ReadField(stream));
  auto indexes = std::make_unique<TKXIndexInfos>(&info);
  const std::int32_t ni = ReadCount(stream, kQuickIndexRecordSize);
  for (std::int32_t i = 0; i < ni; ++i) indexes->Items.push_back(ReadIndex(stream));
  auto refers = std::make_unique<TKXReferInfos>(&info);
  ReadRefers(stream, *refers);
  auto refered = std::make_unique<TKXReferedInfos>(&info);
  ReadRefers(stream, *refered);
  info.SetFieldInfos(std::move(fields));
  info.SetIndexInfos(std::move(indexes));
  info.SetReferInfos(std::move(refers));
  info.SetReferedInfos(std::move(refered));
}
