/*
 * Checks the descriptors of a new table and writes its family of files: data ".DB", blob ".MB",
 * primary index ".PX", pairs of ".Xnn" and ".Ynn" for secondary indexes, and ".VAL" for checks and
 * links. CreateOrRestructureTable passes a request with a source to RestructureTable; otherwise it
 * runs the checks first and then writes the files in that order. The field descriptors are shared
 * state: LayoutFieldDescs fills in numbers, lengths and offsets in place, and the later checks and
 * header writers read them. Index and link descriptors likewise receive the file and index names
 * chosen. Functions report through a code, 0 for success, and headers are built whole in memory
 * before they are written.
 */
#include "paradox/pdxmaint.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "base/format.h"
#include "paradox/pdxfamily.h"
#include "paradox/pdxlocale.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

// Removes what a failed creation left; a failure to remove is not the error reported.
void RemoveFile(TFileEnv& env, const std::string& p) { env.Remove(p); }

// Kinds that cannot be part of a key or a link: key checks answer 70 for them, link checks 180.
bool IsNoIndexKind(int kind) { return kind == pk::Bytes || kind == pk::Logical || pk::IsBlobKind(kind); }

// Bytes a field takes in a record. A blob field keeps Size bytes in the record plus 10 more, so a
// memo of size 20 takes 30. BCD is 17 whatever its Size says, since LayoutFieldDescs sets that to
// 18.
int SlotLength(const TPDXFieldDesc& f) {
  switch (f.Kind) {
    case pk::Alpha:
    case pk::Bytes:
      return f.Size;
    case pk::BCD:
      return 17;
    default:
      if (pk::IsBlobKind(f.Kind)) return f.Size + 10;
      return FixedStorageLength(f.Kind);
  }
}

// The field numbers of a key or a link: 1 to 16 of them (else countCode), each naming a
// field (else rangeCode), none twice (else duplicateCode).
PDXResult CheckFieldNumbers(const std::uint16_t* numbers, int count, int fieldCount, PDXResult countCode,
                            PDXResult rangeCode, PDXResult duplicateCode) {
  // Callers use numbers[k] - 1 as a subscript once this has returned 0, so the range test must
  // come before any such use.
  if (count == 0 || count > 16 || count > fieldCount) return countCode;
  for (int k = 0; k < count; ++k)
    if (numbers[k] < 1 || numbers[k] > fieldCount) return rangeCode;
  for (int k = 0; k < count; ++k)
    for (int m = k + 1; m < count; ++m)
      if (numbers[k] == numbers[m]) return duplicateCode;
  return 0;
}

// Descriptor names are fixed arrays that may be filled to the last byte with no terminator, so the
// length search stops at max.
std::string NameOf(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

// Writing past the end grows the buffer, with zeros in any gap, and it never shrinks. Growing can
// move the data, so no pointer into buf may be kept across a call.
void PutBytes(std::string& buf, std::size_t at, const void* p, std::size_t n) {
  if (buf.size() < at + n) buf.resize(at + n, '\0');
  std::memcpy(buf.data() + at, p, n);
}
void Put16(std::string& buf, std::size_t at, std::uint16_t v) {
  char b[2];
  le::PutU16(b, v);
  PutBytes(buf, at, b, 2);
}
void Put32(std::string& buf, std::size_t at, std::uint32_t v) {
  char b[4];
  le::PutU32(b, v);
  PutBytes(buf, at, b, 4);
}

// Puts a new file of the family in place whole; a failure leaves no file and gives failureCode.
PDXResult WriteNewFile(TFileEnv& env, const std::string& path, const std::string& bytes, PDXResult failureCode) {
  // Only Exception and its descendants turn into failureCode; anything else passes through to the
  // caller.
  try {
    env.ReplaceFile(path, bytes);
  } catch (const Exception&) {
    return failureCode;
  }
  return 0;
}

// The field list that every header carries from 0x78 on: per field its type code and a
// size byte (BCD: its decimals in a data file, the low byte of its size in an index file;
// any other kind: its slot length).
std::string FieldTypeBytes(const TPDXFieldList& fields, std::size_t n, bool indexFile) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const TPDXFieldDesc& f = fields[i];
    out += static_cast<char>(KindToPDXType(f.Kind));
    // Example: a BCD field with 2 decimals writes 2 in a data file and 18 in an index file,
    // because its Size is 18 once laid out. The other lengths must be set before this runs.
    out += static_cast<char>(f.Kind != pk::BCD ? f.Length : indexFile ? (f.Size & 0xFF) : f.Decimals);
  }
  return out;
}

// The file name a header records. A family built under its "@" work name (a name no
// table can have) records the name it will bear once it replaces the old family.
std::string FilePart261(const std::string& path) {
  std::string s(261, '\0');
  std::string name = ExtractFileName(path);
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  // Copies at most 260 of the 261 bytes, so the name always ends in a zero.
  std::memcpy(s.data(), name.data(), std::min<std::size_t>(name.size(), 260));
  return s;
}

}  // namespace

// Accepts an ASCII letter or underscore first, then also digits, hyphens and spaces: "Blk Num"
// passes, "2nd" does not. The unsigned casts are needed because isalpha and isalnum are undefined
// for negative values, and the 0x80 tests keep out letters that a locale might add. Length is not
// checked here.
bool IsValidPDXName(const std::string& name) {
  if (name.empty()) return false;
  unsigned char c0 = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(c0) || c0 == '_') || c0 >= 0x80) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || !(std::isalnum(c) || c == '_' || c == '-' || c == ' ')) return false;
  }
  return true;
}

// Adds up at most the first 26 bytes. "DBWINUS0" sums to 588, which gives 588 - 512 = 76. Only the
// exact lower-case "ascii" is given 0 without summing.
std::uint8_t LangNameSum256(const std::string& language) {
  if (language == "ascii") return 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < language.size() && i < 26; ++i) sum += static_cast<unsigned char>(language[i]);
  return static_cast<std::uint8_t>(sum % 256);
}

// Same sum with another modulus, so the two results differ once the sum reaches 255: "DBWINUS0"
// gives 588 - 510 = 78. Index headers carry this one as well as the other.
std::uint8_t LangNameSum255(const std::string& language) {
  if (language == "ascii") return 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < language.size() && i < 26; ++i) sum += static_cast<unsigned char>(language[i]);
  return static_cast<std::uint8_t>(sum % 255);
}

// Picks the block size in units of 1024 from the space three records need, with 6 bytes of the
// block kept back: 2042 is 2048 - 6. A record of 700 bytes needs 2100 and gets 4. The requested
// blockSize can raise the code but not lower it, so 16384 gives 16 here, while 1024 still gives 4.
int BlockSizeCode(int recordSize, int blockSize) {
  int t = 3 * recordSize;
  int code = t < 2042 ? 2 : t < 4090 ? 4 : t < 16378 ? 16 : 32;
  if (code * 1024 < blockSize) code = blockSize / 1024;
  return code;
}

// Looks at the first count fields only, and a count of 0 passes, so callers that need a field must
// test for that. An empty name is told apart from a bad one, 81 against 80, and repeated names are
// found without regard to case.
PDXResult CheckFieldDescs(const TPDXFieldList& fields, int count) {
  if (count < 0 || count > static_cast<int>(fields.size())) return 120;
  bool autoInc = false;
  for (int i = 0; i < count; ++i) {
    const auto& f = fields[static_cast<std::size_t>(i)];
    std::string name = f.NameText();
    if (!IsValidPDXName(name)) return name.empty() ? 81 : 80;
    for (int j = 0; j < i; ++j)
      if (SameText(fields[static_cast<std::size_t>(j)].NameText(), name)) return 82;
    if ((f.Kind == pk::Alpha || f.Kind == pk::Bytes) && (f.Size == 0 || f.Size > 255)) return 84;
    // One such field per table: the data header has a single place for the counter, the one
    // CreateValidityFile sets.
    if (f.Kind == pk::AutoInc) {
      if (autoInc) return 83;
      autoInc = true;
    }
    // A memo needs a size from 1 to 240, while other blob kinds may also have 0. With the 10 bytes
    // SlotLength adds, the slot is at most 250 and fits the one-byte length of the field list.
    if (f.Kind == pk::Memo && (f.Size == 0 || f.Size > 240)) return 84;
    if (pk::IsBlobKind(f.Kind) && f.Kind != pk::Memo && f.Size > 240) return 84;
    if (f.Kind > 16) return 90;
  }
  return 0;
}

// Numbers the fields from 1 and places them one after another without gaps: Alpha 20, BCD, Alpha 5
// get offsets 0, 20 and 37. The descriptors are changed in place, and ValCheck is cleared.
void LayoutFieldDescs(TPDXFieldList& fields, int count) {
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    auto& f = fields[static_cast<std::size_t>(i)];
    f.FieldNo = static_cast<std::uint16_t>(i + 1);
    if (f.Kind == pk::BCD) {
      // A BCD descriptor with Decimals 0 brings its decimals in Size, so they must be taken over
      // before Size becomes 18: Size 4 gives Decimals 4.
      if (f.Decimals == 0) f.Decimals = static_cast<std::uint8_t>(f.Size & 0xFF);
      f.Size = 18;
    } else {
      f.Decimals = 0;
    }
    f.Length = static_cast<std::uint16_t>(SlotLength(f));
    f.Offset = static_cast<std::uint16_t>(offset);
    f.ValCheck = 0;
    offset += f.Length;
  }
}

// A count of 0 is accepted and means a table without a key, but as soon as there is an index one
// of them must be primary, else 24. The primary index needs no valid name, yet its name still
// takes part in the search for duplicates.
PDXResult CheckIndexDescs(const TPDXIndexList& indexes, int count, const TPDXFieldList& fields, int fieldCount) {
  if (count < 0 || count > static_cast<int>(indexes.size())) return 120;
  bool primarySeen = false, anyPrimary = false;
  for (int i = 0; i < count; ++i) {
    const auto& x = indexes[static_cast<std::size_t>(i)];
    std::string name = NameOf(x.Name, sizeof x.Name);
    if (!x.Primary && !IsValidPDXName(name)) return 192;
    for (int j = i + 1; j < count; ++j)
      if (SameText(NameOf(indexes[static_cast<std::size_t>(j)].Name, sizeof x.Name), name)) return 250;
    if (PDXResult r = CheckFieldNumbers(x.KeyFields, x.KeyFieldCount, fieldCount, 27, 28, 29)) return r;
    if (x.Primary) {
      if (primarySeen) return 44;
      primarySeen = anyPrimary = true;
      // The primary key must be the leading fields in order: 1, 2 is accepted, 2, 1 gives 71.
      // Other code here relies on it and takes fields 1 to n as the key without looking the
      // numbers up.
      for (int k = 0; k < x.KeyFieldCount; ++k)
        if (x.KeyFields[k] != k + 1) return 71;
    }
    for (int k = 0; k < x.KeyFieldCount; ++k)
      if (IsNoIndexKind(fields[static_cast<std::size_t>(x.KeyFields[k] - 1)].Kind)) return 70;
  }
  if (count > 0 && !anyPrimary) return 24;
  return 0;
}

// Needs fields already laid out, because lookup fields are compared by Length and Decimals. A
// check that names a lookup table opens that table to read its first field.
PDXResult CheckValChecks(TFileEnv& env, const TPDXValCheckList& checks, int count, const TPDXFieldList& fields, int fieldCount,
                         const std::string& destPath) {
  if (count < 0 || count > static_cast<int>(checks.size())) return 120;
  for (int i = 0; i < count; ++i) {
    const auto& c = checks[static_cast<std::size_t>(i)];
    if (c.FieldNo < 1 || c.FieldNo > fieldCount) return 186;
    const auto& f = fields[static_cast<std::size_t>(c.FieldNo - 1)];
    bool noRange = f.Kind == pk::Bytes || f.Kind == pk::Logical || pk::IsBlobKind(f.Kind);
    if (c.HasMin && noRange) return 160;
    // An auto-increment field may have a minimum, which CreateValidityFile uses as the starting
    // value, but no maximum.
    if (c.HasMax && (noRange || f.Kind == pk::AutoInc)) return 160;
    if (c.HasDefault && (f.Kind == pk::Bytes || f.Kind == pk::AutoInc || pk::IsBlobKind(f.Kind))) return 161;
    // Tries the conversion and drops the result. TODAY and NOW are accepted by name for the kinds
    // they suit, because they stand for a moment and not for a fixed value that could be
    // converted.
    auto convertible = [&](const char* text) {
      std::string t = NameOf(text, 256);
      if ((f.Kind == pk::Date && SameText(t, "TODAY")) ||
          ((f.Kind == pk::Time || f.Kind == pk::Timestamp) && SameText(t, "NOW")))
        return true;
      try {
        TextToPDXValue(f.Kind, f.Length, f.Decimals, t);
        return true;
      } catch (const Exception&) {
        return false;
      }
    };
    if (c.HasMin && !convertible(c.MinValue)) return 189;
    if (c.HasMax && !convertible(c.MaxValue)) return 190;
    if (c.HasDefault && !convertible(c.DefaultValue)) return 191;
    bool plainOnly = f.Kind == pk::Bytes || f.Kind == pk::AutoInc || f.Kind == pk::Logical || pk::IsBlobKind(f.Kind);
    std::string lookup = NameOf(c.LookupTable, sizeof c.LookupTable);
    if (!lookup.empty()) {
      if (plainOnly) return 185;
      // Only the bare names are compared, ignoring case, so a table of the same name in another
      // directory is refused too.
      if (SameText(ChangeFileExt(ExtractFileName(lookup), ""), ChangeFileExt(ExtractFileName(destPath), "")))
        return 188;
      std::string lookupPath = TablePathBeside(destPath, lookup);
      if (!env.IsRegularFile(lookupPath)) return 163;
      TPXTable t(env);
      PDXResult r = t.OpenToRead(lookupPath);
      if (r != 0) return r;
      const auto& first = t.Fields()[0];
      // A Long field may look up an auto-increment one, but not the other way round. Beyond the
      // kind, Alpha must agree in length and BCD in decimals; other kinds need no more than the
      // same kind.
      bool same = first.Kind == f.Kind || (f.Kind == pk::Long && first.Kind == pk::AutoInc);
      if (same && f.Kind == pk::Alpha && first.Length != f.Length) same = false;
      if (same && f.Kind == pk::BCD && first.Decimals != f.Decimals) same = false;
      if (!same) return 187;
    }
    if (NameOf(c.Picture, sizeof c.Picture).size() > 0 && plainOnly) return 162;
  }
  return 0;
}

namespace {
// A Long child can point at an auto-increment parent, as it stores copies of the parent's numbers.
// The reverse does not come up, since CheckRIntDescs has already refused an auto-increment child
// field with 182.
bool LinkFieldMatches(const TPDXFieldDesc& child, const TPDXFieldDesc& parent) {
  if (child.Kind == pk::Long && parent.Kind == pk::AutoInc) return true;
  return child.Kind == parent.Kind && child.Length == parent.Length && child.Decimals == parent.Decimals;
}
}  // namespace

// Checks each link against its parent table and then against the links after it in the list.
// primary may be null, in which case a link of the table to itself gives 181.
PDXResult CheckRIntDescs(TFileEnv& env, const TPDXRIntList& rints, int count, const TPDXFieldList& fields, int fieldCount,
                         const TIndexDesc* primary, const std::string& destPath) {
  if (count < 0 || count > static_cast<int>(rints.size())) return 120;
  PDXResult code = 0;
  std::string destName = ChangeFileExt(ExtractFileName(destPath), "");
  for (int i = 0; i < count; ++i) {
    const auto& c = rints[static_cast<std::size_t>(i)];
    if (!IsValidPDXName(NameOf(c.Name, sizeof c.Name))) return 193;
    if (PDXResult r = CheckFieldNumbers(c.Fields, c.FieldCount, fieldCount, 177, 178, 179)) return r;
    for (int k = 0; k < c.FieldCount; ++k) {
      int kind = fields[static_cast<std::size_t>(c.Fields[k] - 1)].Kind;
      if (IsNoIndexKind(kind)) return 180;
      if (kind == pk::AutoInc) return 182;
    }
    std::string parent = NameOf(c.ParentTable, sizeof c.ParentTable);
    // A table linked to itself may not exist on disk yet, so the link is compared with the new
    // field list. Its key is the leading fields, which is why field k stands for key field k.
    if (SameText(ChangeFileExt(ExtractFileName(parent), ""), destName)) {
      if (!primary || c.FieldCount != primary->KeyFieldCount) return 181;
      for (int k = 0; k < c.FieldCount; ++k)
        if (!LinkFieldMatches(fields[static_cast<std::size_t>(c.Fields[k] - 1)], fields[static_cast<std::size_t>(k)]))
          return 167;
    } else {
      std::string parentPath = TablePathBeside(destPath, parent);
      if (!env.IsRegularFile(parentPath)) {
        // A missing parent is remembered and the checks go on, so a fault found later in this or
        // another link is reported instead; 165 comes back only when nothing else is wrong.
        code = 165;
      } else {
        TPXTable t(env);
        PDXResult r = t.OpenToRead(parentPath);
        if (r != 0) return r;
        TPDXTableInfo info;
        t.GetTableInfo(info);
        if (c.FieldCount != info.KeyFieldCount) return 181;
        for (int k = 0; k < c.FieldCount; ++k)
          if (!LinkFieldMatches(fields[static_cast<std::size_t>(c.Fields[k] - 1)], t.Fields()[static_cast<std::size_t>(k)]))
            return 167;
        // Refuses a parent that is itself a child of the new table, which would tie the two
        // together in a circle. Only the parent's own links are read, so a circle through a third
        // table is not followed.
        if (t.Val) {
          for (int l = 1; l <= t.Val->GetChildLinkCount(); ++l) {
            TPDXRIntDesc link;
            t.Val->GetChildLink(l, link);
            if (SameText(ChangeFileExt(NameOf(link.ParentTable, 26), ""), destName)) return 166;
          }
        }
      }
    }
    for (int j = i + 1; j < count; ++j) {
      const auto& o = rints[static_cast<std::size_t>(j)];
      bool sameFields = o.FieldCount == c.FieldCount;
      for (int k = 0; sameFields && k < c.FieldCount; ++k) sameFields = o.Fields[k] == c.Fields[k];
      // Must come before the overlap test below: two identical links share all their fields and
      // would otherwise be reported as 171 instead of 183.
      if (sameFields && SameText(NameOf(o.ParentTable, 26), parent)) return 183;
      for (int k = 0; k < c.FieldCount; ++k)
        for (int m = 0; m < o.FieldCount; ++m)
          if (c.Fields[k] == o.Fields[m]) return 171;
      if (SameText(NameOf(o.Name, 26), NameOf(c.Name, 26))) return 184;
    }
  }
  return code;
}

// Writes the header of an empty data file, to path when stream is null, else to the stream at its
// present position; path then only supplies the recorded name. The field descriptors are laid out
// in place, so a caller can read offsets and lengths from them afterwards.
PDXResult WriteDBHeader(const std::string& path, TPDXFieldList& fields, int count, const std::string& language,
                        int blockSize, TStream* stream, TFileEnv& env) {
  PDXResult r = CheckFieldDescs(fields, count);
  if (r != 0) return r;
  LayoutFieldDescs(fields, count);
  unsigned recordSize = 0;
  std::size_t namesLen = 0;
  for (int i = 0; i < count; ++i) {
    recordSize += fields[static_cast<std::size_t>(i)].Length;
    namesLen += fields[static_cast<std::size_t>(i)].NameText().size() + 1;
  }
  recordSize &= 0xFFFF;
  if (recordSize > 32762) return 89;
  const std::size_t n = static_cast<std::size_t>(count);
  // The used length: 120 fixed bytes, 2n type bytes, 4 + 4n zero bytes, 261 for the file name, the
  // names, 2n field numbers, and the language with its zero. Fields "Id" and "Name" with an
  // 8-letter language give 386 + 16 + 8 + 8 = 418. Every started 1024 bytes reserve 2048, so this
  // header is 2048 long and one with L = 1025 is 4096.
  const std::size_t L = 386 + 8 * n + namesLen + language.size();
  const std::size_t headerSize = 2048 * ((L - 1) / 1024 + 1);
  std::uint16_t codePage = LanguageCodePage(language);
  std::string h(headerSize, '\0');
  Put16(h, 0x00, static_cast<std::uint16_t>(recordSize));
  Put16(h, 0x02, static_cast<std::uint16_t>(headerSize));
  h[0x04] = 2;
  h[0x05] = static_cast<char>(BlockSizeCode(static_cast<int>(recordSize), blockSize));
  Put16(h, 0x21, static_cast<std::uint16_t>(count));
  PutBytes(h, 0x25, "\x00\xFF\x00\xFF", 4);
  h[0x29] = static_cast<char>(LangNameSum256(language));
  h[0x39] = 12;
  h[0x3E] = 0x1F;
  h[0x3F] = 0x0F;
  Put16(h, 0x51, static_cast<std::uint16_t>(L));
  h[0x56] = 0x20;
  Put16(h, 0x58, 0x010C);
  Put16(h, 0x5A, 0x010C);
  Put32(h, 0x60, static_cast<std::uint32_t>(PDXCreationTimeStamp()));
  Put16(h, 0x64, static_cast<std::uint16_t>(count + 1));
  // Positions are counted from byte 88. In the example above the field numbers start at 120 + 4 +
  // 12 + 261 + 8 = 405, and 405 - 88 = 317 = 297 + 12 + 8. The word at 0x6E does the same for the
  // language, 2n bytes further on, so both change when the layout below does.
  Put16(h, 0x66, static_cast<std::uint16_t>(297 + 6 * n + namesLen));
  Put16(h, 0x6A, codePage);
  h[0x6C] = 1;
  h[0x6D] = 1;
  Put16(h, 0x6E, static_cast<std::uint16_t>(297 + 8 * n + namesLen));
  std::size_t at = 0x78;
  const std::string types = FieldTypeBytes(fields, n, false);
  PutBytes(h, at, types.data(), types.size());
  // Skips 4 + 4n bytes that stay zero between the type bytes and the file name. WriteXnnHeader
  // appends the same gap, and the constants 386 and 297 include it.
  at += types.size() + 4 + 4 * n;
  PutBytes(h, at, FilePart261(path).data(), 261);
  at += 261;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = fields[i].NameText();
    PutBytes(h, at, name.data(), name.size());
    at += name.size() + 1;
  }
  for (std::size_t i = 0; i < n; ++i, at += 2) Put16(h, at, static_cast<std::uint16_t>(i + 1));
  PutBytes(h, at, language.data(), language.size());
  if (!stream) return WriteNewFile(env, path, h, 20);
  try {
    stream->WriteBuffer(h.data(), static_cast<std::int64_t>(h.size()));
  } catch (const Exception&) {
    return 20;
  }
  return 0;
}

// Builds the image in memory first, so a failure while making it cannot leave part of a file
// behind. Any path of the family will do, as only its extension is replaced.
PDXResult CreateBlobFile(const std::string& path, TFileEnv& env) {
  TMemoryStream image;
  TPDXBlobStream::WriteNewFile(image);
  return WriteNewFile(env, ChangeFileExt(path, ".MB"), std::string(image.Memory(), static_cast<std::size_t>(image.Size())), 22);
}

// Serves both ".PX" files and the ".Ynn" half of a secondary index, told apart by fileType. The
// path comes from index.FileName, which the caller must have filled in, and the fields must be
// laid out, since their lengths make up the key length. The key has to be the leading fields in
// order.
PDXResult WriteIndexHeader(TIndexDesc& index, const TPDXFieldList& fields, int count, const std::string& language,
                           int fileType, TFileEnv& env) {
  const int n = index.KeyFieldCount;
  if (n < 1 || n > count) return 27;
  int keyLength = 0;
  for (int k = 0; k < n; ++k) {
    if (index.KeyFields[k] != k + 1) return 71;
    const auto& f = fields[static_cast<std::size_t>(k)];
    if (IsNoIndexKind(f.Kind)) return 70;
    keyLength += f.Length;
  }
  std::string path = NameOf(index.FileName, sizeof index.FileName);
  std::string h(2048, '\0');
  // An index record is the key plus 6 bytes: a key of 24 bytes gives 30.
  Put16(h, 0x00, static_cast<std::uint16_t>(keyLength + 6));
  Put16(h, 0x02, 2048);
  h[0x04] = static_cast<char>(fileType);
  h[0x05] = 2;
  Put16(h, 0x1E, 1);
  Put16(h, 0x21, static_cast<std::uint16_t>(n));
  h[0x29] = static_cast<char>(LangNameSum256(language));
  h[0x2C] = static_cast<char>(LangNameSum255(language));
  h[0x39] = 12;
  Put32(h, 0x49, 0);
  // The key field descriptors follow the 88-byte header (an index file has no header
  // extension), where the length word at 0x51 puts them: 88 + 2n + 4 + 261 = 353 + 2n.
  // Files of earlier builds have them at 0x78; nothing reads them from there.
  Put16(h, 0x51, static_cast<std::uint16_t>(353 + 2 * n));
  std::size_t at = 0x58;
  const std::string types = FieldTypeBytes(fields, static_cast<std::size_t>(n), true);
  PutBytes(h, at, types.data(), types.size());
  at += types.size() + 4;
  PutBytes(h, at, FilePart261(path).data(), 261);
  index.KeyLength = static_cast<std::uint16_t>(keyLength);
  return WriteNewFile(env, path, h, 21);
}

// Appends the variable parts in file order behind 0x78 zero bytes and fills in the fixed words
// only afterwards, because the total length and the position of the index name are not known
// before. Here fields is the list of the index's own record, not that of the table.
PDXResult WriteXnnHeader(const TIndexDesc& index, const TPDXFieldList& fields, int count, const std::string& language,
                         int fileType, TFileEnv& env) {
  const std::size_t n = static_cast<std::size_t>(count);
  std::size_t namesLen = 0;
  unsigned recordSize = 0;
  for (std::size_t i = 0; i < n; ++i) {
    namesLen += fields[i].NameText().size() + 1;
    recordSize += fields[i].Length;
  }
  std::string indexName = NameOf(index.Name, sizeof index.Name);
  std::string path = NameOf(index.FileName, sizeof index.FileName);
  std::string h(0x78, '\0');
  h += FieldTypeBytes(fields, n, true);
  h.append(4 + 4 * n, '\0');
  h += FilePart261(path);
  for (std::size_t i = 0; i < n; ++i) h += fields[i].NameText() + '\0';
  const std::size_t keys = index.KeyFieldCount;
  for (std::size_t i = 0; i < n; ++i) {
    h += static_cast<char>(fields[i].FieldNo);
    // The flag is read by list position, so the key fields must come first in fields, in the same
    // order as in the index.
    h += static_cast<char>(i < keys && index.DescFields[i] ? 0x80 : 0);
  }
  h += language + '\0';
  std::size_t indexNameAt = h.size();
  // Only type 8 files carry the index name, and the word at 0x68 then gives its place counted from
  // byte 88. For other types that word stays 0.
  if (fileType == 8) h += indexName + '\0';
  const std::size_t L = h.size();
  // Unlike a plain round-up, a length of exactly 2048 gives 4096, so at least one zero byte
  // follows the text.
  const std::size_t headerSize = (L / 2048 + 1) * 2048;
  h.resize(headerSize, '\0');
  Put16(h, 0x00, static_cast<std::uint16_t>(recordSize));
  Put16(h, 0x02, static_cast<std::uint16_t>(headerSize));
  h[0x04] = static_cast<char>(fileType);
  h[0x05] = 2;
  Put16(h, 0x15, n ? fields[0].FieldNo : 0);
  Put16(h, 0x21, static_cast<std::uint16_t>(n));
  Put16(h, 0x23, static_cast<std::uint16_t>(n ? n - 1 : 0));
  PutBytes(h, 0x25, "\x00\xFF\x00\xFF", 4);
  h[0x29] = static_cast<char>(LangNameSum256(language));
  h[0x2D] = 0;
  h[0x2E] = 0;
  h[0x2F] = static_cast<char>(LangNameSum255(language));
  h[0x39] = 12;
  h[0x3E] = 0x1F;
  h[0x3F] = 0x0F;
  Put16(h, 0x51, static_cast<std::uint16_t>(L));
  h[0x55] = static_cast<char>((index.CaseInsensitive ? 0x01 : 0) | (index.Descending ? 0x10 : 0) | (index.Unique ? 0x20 : 0));
  h[0x56] = 0x20;
  Put16(h, 0x58, 0x010C);
  Put16(h, 0x5A, 0x010C);
  Put32(h, 0x60, static_cast<std::uint32_t>(PDXCreationTimeStamp()));
  Put16(h, 0x64, static_cast<std::uint16_t>(n + 1));
  Put16(h, 0x66, static_cast<std::uint16_t>(297 + 6 * n + namesLen));
  Put16(h, 0x68, fileType == 8 ? static_cast<std::uint16_t>(indexNameAt - 88) : 0);
  Put16(h, 0x6A, LanguageCodePage(language));
  h[0x6C] = 1;
  h[0x6D] = 1;
  Put16(h, 0x6E, static_cast<std::uint16_t>(297 + 8 * n + namesLen));
  Put16(h, 0x70, 1);
  return WriteNewFile(env, path, h, 23);
}

// Creates the pair of files for one secondary index. On entry index.FileName needs only the right
// directory and base name; on return it holds the ".Xnn" path chosen. The ".Xnn" header describes
// the index's records, and the ".Ynn" header an index over those records.
PDXResult CreateSecondaryIndex(TIndexDesc& index, const TPDXFieldList& fields, int fieldCount, int primaryKeyCount,
                               const std::string& language, TFileEnv& env) {
  const int keys = index.KeyFieldCount;
  if (keys < 1 || keys > 16 || keys > fieldCount) return 27;
  for (int k = 0; k < keys; ++k) {
    if (index.KeyFields[k] < 1 || index.KeyFields[k] > fieldCount) return 28;
    if (IsNoIndexKind(fields[static_cast<std::size_t>(index.KeyFields[k] - 1)].Kind)) return 70;
  }
  int descCount = 0;
  for (int k = 0; k < keys; ++k) descCount += index.DescFields[k] ? 1 : 0;
  // When only some key fields run downwards, no single direction holds for the index, so the flag
  // is cleared and the per-field flags alone carry it.
  if (descCount > 0 && descCount < keys) index.Descending = 0;
  // An ascending, case-sensitive, non-unique index on one field is the plain form, type 5, named
  // after its field number in hex: field 12 gives ".X0C". Anything else becomes type 8.
  bool composite = index.CaseInsensitive || index.Unique || index.Descending || descCount > 0 || keys > 1;
  std::string base = ChangeFileExt(NameOf(index.FileName, sizeof index.FileName), "");
  std::string suffix;
  int fileType;
  if (composite) {
    fileType = 8;
    static const char* hex = "0123456789ABCDEF";
    for (int i = 0;; ++i) {
      // Starts at G so that these names cannot meet the hex names of plain indexes: i = 0 gives
      // G0, 17 gives H1. Only the ".X" file is looked for.
      suffix = std::string(1, static_cast<char>('G' + i / 16)) + hex[i % 16];
      if (!env.IsRegularFile(base + ".X" + suffix)) break;
      if (i > 16 * 20) return 23;
    }
  } else {
    fileType = 5;
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", index.KeyFields[0] & 0xFF);
    suffix = buf;
  }
  std::string xPath = base + ".X" + suffix, yPath = base + ".Y" + suffix;
  // Clearing the array first removes the tail of a longer old name and leaves the path
  // zero-terminated.
  std::memset(index.FileName, 0, sizeof index.FileName);
  std::memcpy(index.FileName, xPath.data(), std::min<std::size_t>(xPath.size(), 260));
  TPDXFieldList list;
  for (int k = 0; k < keys; ++k) list.push_back(fields[static_cast<std::size_t>(index.KeyFields[k] - 1)]);
  // Index records hold the key fields, then the table's primary key, then a block number. An index
  // on field 3 of a table keyed on field 1 holds field 3, field 1 and "Blk Num". The primary key
  // fields are added even when the index names them too, and are numbered by their place in the
  // list.
  for (int p = 0; p < primaryKeyCount && p < fieldCount; ++p) {
    TPDXFieldDesc f = fields[static_cast<std::size_t>(p)];
    f.FieldNo = static_cast<std::uint16_t>(list.size() + 1);
    list.push_back(f);
  }
  TPDXFieldDesc blk;
  blk.SetName("Blk Num");
  blk.Kind = pk::Short;
  // This field never passes through LayoutFieldDescs, so its length has to be set by hand; the
  // record size is summed from it.
  blk.Length = 2;
  blk.FieldNo = static_cast<std::uint16_t>(list.size() + 1);
  list.push_back(blk);
  PDXResult r = WriteXnnHeader(index, list, static_cast<int>(list.size()), language, fileType, env);
  if (r != 0) return r;
  // The second file is keyed on all of the record but the block number. The fields are renumbered
  // from 1 because WriteIndexHeader accepts nothing but leading fields in order, and the key stops
  // at 16 fields, the limit of the loop that fills KeyFields.
  TPDXFieldList ylist(list.begin(), list.end() - 1);
  TIndexDesc y{};
  std::memcpy(y.FileName, yPath.data(), std::min<std::size_t>(yPath.size(), 260));
  y.Primary = y.Unique = 1;
  y.KeyFieldCount = static_cast<std::uint16_t>(ylist.size());
  for (std::size_t i = 0; i < ylist.size(); ++i) {
    ylist[i].FieldNo = static_cast<std::uint16_t>(i + 1);
    if (i < 16) y.KeyFields[i] = static_cast<std::uint16_t>(i + 1);
  }
  if (ylist.size() > 16) y.KeyFieldCount = 16;
  r = WriteIndexHeader(y, ylist, static_cast<int>(ylist.size()), language, fileType == 5 ? 4 : 7, env);
  // The two files are of use only together, so the first goes when the second cannot be written.
  if (r != 0) RemoveFile(env, xPath);
  return r;
}

namespace {

// Finds the first index whose key begins with the link's fields in the same order: a link on 2, 3
// is served by an index on 2, 3, 5 but not by one on 3, 2. A case-insensitive index is passed
// over, since it treats values as equal that the link must tell apart. Returns -1 when there is
// none.
int FindIndexForRInt(const TPDXIndexList& indexes, int count, const TPDXRIntDesc& c) {
  for (int i = 0; i < count; ++i) {
    const auto& x = indexes[static_cast<std::size_t>(i)];
    if (x.CaseInsensitive || x.KeyFieldCount < c.FieldCount) continue;
    bool lead = true;
    for (int k = 0; lead && k < c.FieldCount; ++k) lead = x.KeyFields[k] == c.Fields[k];
    if (lead) return i;
  }
  return -1;
}

// The index that serves each link: one of indexes that begins with the link's fields, else a
// new one named "FK<n>_<link>" (returned). Each link's IndexName names its index.
TPDXIndexList IndexesServingLinks(const TPDXIndexList& indexes, int indexCount, TPDXRIntList& rints, int rintCount) {
  TPDXIndexList fkIndexes;
  for (int c = 0; c < rintCount; ++c) {
    TPDXRIntDesc& rint = rints[static_cast<std::size_t>(c)];
    int found = FindIndexForRInt(indexes, indexCount, rint);
    std::string chosen;
    if (found >= 0) {
      chosen = NameOf(indexes[static_cast<std::size_t>(found)].Name, 32);
    } else {
      TIndexDesc x{};
      std::string rname = NameOf(rint.Name, 26);
      for (int k = 0;; ++k) {
        // The number rises until the name is free both among the caller's indexes and among those
        // made in this call: link "Dept" gets "FK0_Dept", or "FK1_Dept" when that is taken.
        chosen = "FK" + std::to_string(k) + "_" + rname;
        bool taken = false;
        for (int i = 0; i < indexCount && !taken; ++i) taken = SameText(NameOf(indexes[static_cast<std::size_t>(i)].Name, 32), chosen);
        for (auto& f : fkIndexes) taken = taken || SameText(NameOf(f.Name, 32), chosen);
        if (!taken) break;
      }
      std::memcpy(x.Name, chosen.data(), std::min<std::size_t>(chosen.size(), 31));
      x.KeyFieldCount = rint.FieldCount;
      for (int k = 0; k < rint.FieldCount && k < 16; ++k) x.KeyFields[k] = rint.Fields[k];
      fkIndexes.push_back(x);
    }
    std::memset(rint.IndexName, 0, sizeof rint.IndexName);
    std::memcpy(rint.IndexName, chosen.data(), std::min<std::size_t>(chosen.size(), 25));
  }
  return fkIndexes;
}

// Rewrites the first header bytes of the data file db through change; 20 when they cannot
// be read or written.
PDXResult ChangeDataHeader(const std::string& db, TFileEnv& env, const std::function<void(std::uint8_t*)>& change) {
  // Opens the file exclusively, so the call gives 20 while another open of it is in the way.
  // Reading moves the position, so it must be set back to 0 before writing. An Exception thrown by
  // change also ends as 20, before anything is written.
  try {
    TFileStream f(db, fm::OpenReadWrite | fm::ShareExclusive, env);
    std::uint8_t h[pxh::Size];
    f.ReadBuffer(h, pxh::Size);
    change(h);
    f.SetPosition(0);
    f.WriteBuffer(h, pxh::Size);
  } catch (const Exception&) {
    return 20;
  }
  return 0;
}

// The primary index ".PX" and the secondary index files of a new table, the link indexes
// among them; the data file then counts the key fields.
PDXResult CreateIndexFiles(const std::string& db, const TPDXFieldList& fields, int fieldCount, TPDXIndexList& indexes,
                           int indexCount, const TIndexDesc* primary, TPDXIndexList& fkIndexes,
                           const std::string& language, TFileEnv& env) {
  PDXResult r = 0;
  if (primary) {
    // primary points into indexes, and its distance from the start yields the element that can be
    // changed. This holds only while the list has not been resized since the pointer was taken.
    TIndexDesc& p = indexes[static_cast<std::size_t>(primary - indexes.data())];
    std::string px = ChangeFileExt(db, ".PX");
    std::memset(p.FileName, 0, sizeof p.FileName);
    std::memcpy(p.FileName, px.data(), std::min<std::size_t>(px.size(), 260));
    if ((r = WriteIndexHeader(p, fields, fieldCount, language, 1, env)) != 0) return r;
  }
  const int primaryKeys = primary ? primary->KeyFieldCount : 0;
  auto createSecondary = [&](TIndexDesc& x) -> PDXResult {
    // The extension is only a placeholder: CreateSecondaryIndex drops it and puts the real suffix
    // there.
    std::string xn = ChangeFileExt(db, ".Xnn");
    std::memset(x.FileName, 0, sizeof x.FileName);
    std::memcpy(x.FileName, xn.data(), std::min<std::size_t>(xn.size(), 260));
    return CreateSecondaryIndex(x, fields, fieldCount, primaryKeys, language, env);
  };
  for (int i = 0; i < indexCount; ++i) {
    TIndexDesc& x = indexes[static_cast<std::size_t>(i)];
    if (x.Primary) continue;
    if ((r = createSecondary(x)) != 0) return r;
  }
  for (auto& x : fkIndexes)
    if ((r = createSecondary(x)) != 0) return r;
  // Without indexes the data header stays as it was written. No link index is passed over by this,
  // as links are refused earlier when there are no indexes.
  if (indexCount == 0) return 0;
  // Done last, so the data file is marked as keyed and given its key count only after the index
  // files have been created.
  return ChangeDataHeader(db, env, [&](std::uint8_t* h) {
    h[pxh::FileType] = 0;
    le::PutU16(h + pxh::KeyFieldCount, static_cast<std::uint16_t>(primaryKeys));
    h[pxh::ChangeCount1] = 0;
  });
}

// The validity file of a new table with its checks and links (each link recorded in its
// master's file too). An auto-increment field's minimum is where its values start.
PDXResult CreateValidityFile(const std::string& db, const TPDXFieldList& fields, int fieldCount,
                             const TPDXValCheckList& valChecks, int valCount, TPDXRIntList& rints, int rintCount,
                             TFileEnv& env) {
  // Passed to the validity file for the links into master tables. It is declared first so that it
  // outlives val, which holds its address.
  TPXRelatedTables related(env);
  TPDXValFile val(ChangeFileExt(db, ".VAL"), env, nullptr, &related);
  PDXResult r = val.OpenValStream();
  if (r != 0) return r;
  if ((r = val.SetFieldList(fields, fieldCount)) != 0) return r;
  for (int i = 0; i < valCount; ++i) {
    const TPDXValCheckDesc& c = valChecks[static_cast<std::size_t>(i)];
    if ((r = val.SetValCheck(c)) != 0) return r;
    const auto& f = fields[static_cast<std::size_t>(c.FieldNo - 1)];
    // A minimum that is not a whole number leaves the start at 0; the check itself holds.
    int minimum = 0;
    if (f.Kind != pk::AutoInc || !c.HasMin || !TryStrToInt(Trim(NameOf(c.MinValue, 256)), minimum)) continue;
    r = ChangeDataHeader(db, env, [&](std::uint8_t* h) {
      // Only raises the counter: a minimum below the value already there changes nothing.
      if (le::I32(h + pxh::AutoInc) < minimum) le::PutI32(h + pxh::AutoInc, minimum);
    });
    if (r != 0) return r;
  }
  for (int i = 0; i < rintCount; ++i)
    if ((r = val.AddChildLink(rints[static_cast<std::size_t>(i)])) != 0) return r;
  val.SaveValFile();
  return 0;
}

}  // namespace

// Creates a table from descriptors, or restructures one when sourcePath is given. For a new table
// the checks run cheapest first and before the data file is written, so a refused description
// leaves no data file. The descriptors come back changed, with layout, file names and the index
// chosen for each link.
PDXResult CreateOrRestructureTable(const std::string& sourcePath, const std::string& destPath, TPDXFieldList& fields,
                                   std::uint16_t fieldCount, TPDXValCheckList& valChecks, std::uint16_t valCount,
                                   TPDXIndexList& indexes, std::uint16_t indexCount, TPDXRIntList& rints,
                                   std::uint16_t rintCount, std::uint16_t blockSize, const std::string& languageIn,
                                   const TPDXEnvironment& environment, TFileEnv& env) {
  if (!sourcePath.empty())
    return RestructureTable(sourcePath, destPath, fields, fieldCount, valChecks, valCount, indexes, indexCount, rints,
                            rintCount, blockSize, languageIn, environment, env);
  // The counts, not the list sizes, drive the loops below, so they must fit before anything is
  // subscripted. At least one field is needed.
  if (fields.size() < fieldCount || valChecks.size() < valCount || indexes.size() < indexCount ||
      rints.size() < rintCount || fieldCount == 0)
    return 120;
  const std::string db = ChangeFileExt(destPath, ".DB");
  if (env.IsRegularFile(db)) return 26;
  PDXResult r = CheckFieldDescs(fields, fieldCount);
  if (r != 0) return r;
  // Has to come before the checks of values and links, which compare field lengths and decimals
  // with those of other tables.
  LayoutFieldDescs(fields, fieldCount);
  std::string language = UpperCase(languageIn);
  const TIndexDesc* primary = nullptr;
  for (int i = 0; i < indexCount && !primary; ++i)
    if (indexes[static_cast<std::size_t>(i)].Primary) primary = &indexes[static_cast<std::size_t>(i)];
  if ((r = CheckIndexDescs(indexes, indexCount, fields, fieldCount)) != 0) return r;
  if ((r = CheckValChecks(env, valChecks, valCount, fields, fieldCount, db)) != 0) return r;
  // Indexes that passed the check above include a primary one, so this also ensures that a table
  // with links has a primary key.
  if (rintCount > 0 && indexCount == 0) return 24;
  if (rintCount > 0 && (r = CheckRIntDescs(env, rints, rintCount, fields, fieldCount, primary, db)) != 0) return r;
  RemoveFile(env, ExtractFilePath(db) + "!" + ExtractFileName(db));
  int block = blockSize;
  // Runs before the block size and language are tested, so values taken over from the environment
  // are tested too.
  TakeSessionDefaults(environment, language, block);
  std::string sizes = ",1024,2048,4096,16384,32768,";
  // The commas on both sides make the number match as a whole: "24" is found inside 1024, but
  // ",24," is not. 8192 is not in the list and gives 75.
  if (sizes.find("," + std::to_string(block) + ",") == std::string::npos) return 75;
  if ((r = LanguageDriverExists(language)) != 0) return r;
  if ((r = WriteDBHeader(db, fields, fieldCount, language, block, nullptr, env)) != 0) return r;
  bool hasBlob = std::any_of(fields.begin(), fields.begin() + fieldCount, [](const TPDXFieldDesc& f) { return pk::IsBlobKind(f.Kind); });
  if (hasBlob && (r = CreateBlobFile(db, env)) != 0) {
    RemoveFile(env, db);
    return r;
  }
  // Must run before the validity file is written, since it sets the IndexName of each link that is
  // stored there.
  TPDXIndexList fkIndexes = IndexesServingLinks(indexes, indexCount, rints, rintCount);
  if ((r = CreateIndexFiles(db, fields, fieldCount, indexes, indexCount, primary, fkIndexes, language, env)) != 0) return r;
  if (valCount > 0 || rintCount > 0) return CreateValidityFile(db, fields, fieldCount, valChecks, valCount, rints, rintCount, env);
  return 0;
}

// Creates only the data file and, if needed, the blob file, without indexes or checks. A directory
// in path is dropped and database.Directory put in front as it is, so that must end with its
// separator.
PDXResult CreateDataFileInDatabase(TPXDatabase& database, const std::string& path, TPDXFieldList& fields,
                                   std::uint16_t fieldCount, std::uint16_t blockSize, const std::string& languageIn,
                                   TFileEnv& env) {
  std::string db = ChangeFileExt(database.Directory + ExtractFileName(path), ".DB");
  std::string language = languageIn;
  int block = blockSize;
  if (database.Session) {
    if (language.empty()) language = database.Session->Language;
    if (block == 0) block = database.Session->BlockSize;
  }
  // Each value is taken from the argument, else from the session, else from here. That covers both
  // a database without a session and a session with nothing set.
  if (language.empty()) language = "DBWINUS0";
  if (block == 0) block = 2048;
  PDXResult r = WriteDBHeader(db, fields, fieldCount, language, block, nullptr, env);
  if (r != 0) return r;
  // fieldCount cannot run past the list here, because WriteDBHeader has already answered 120 for a
  // count larger than it.
  bool hasBlob = std::any_of(fields.begin(), fields.begin() + fieldCount, [](const TPDXFieldDesc& f) { return pk::IsBlobKind(f.Kind); });
  if (hasBlob && (r = CreateBlobFile(db, env)) != 0) {
    RemoveFile(env, db);
    return r;
  }
  return 0;
}
