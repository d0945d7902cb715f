/*
 * Keeps a table's validity file: it parses the file into fields, checks and links, writes them
 * back, and tests field values and records against them. An object works either for an open table
 * (its owner) or alone beside a table file on disk, and then OpenValStream must come before
 * SaveValFile, which needs the counter and stamp it reads. Changed checks or links block
 * CheckField and ValidateRecord until a save or load clears the flags. Results are numeric codes
 * with 0 for success; damaged files and broken constraints throw. Other tables are reached through
 * the related-tables interface.
 */
#include "paradox/pdxval.h"

#include "paradox/pdxlocale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fileenv.h"
#include "base/format.h"
#include "base/inifile.h"
#include "base/textcodec.h"
#include "paradox/pdxexprparse.h"

namespace {

// Takes the text up to the first NUL, or all max bytes when there is none, so a fixed area filled
// to its last byte is still read within its bounds.
std::string CString(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

// Copies at most area - 1 bytes and writes no terminator itself. The target must already be
// zero-filled, so that the last byte of the area stays NUL; a name of 100 characters in an area of
// 80 is cut to 79.
void PutCString(std::string& out, std::size_t at, const std::string& s, std::size_t area) {
  std::memcpy(out.data() + at, s.data(), std::min(s.size(), area - 1));
}

// Reads the whole file.
std::string Slurp(TFileEnv& env, const std::string& path) {
  // The share mode lets other users keep the file open while it is read.
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone, env);
  return f.ReadBytes(f.Size());
}

// Bounds-checked access to the bytes of a loaded file; a read past the end throws with the file's
// name and the section. It keeps only a reference to the data, so the string must outlive the
// reader.
class Reader {
 public:
  Reader(const std::string& data, std::string name) : d_(data), name_(std::move(name)) {}
  const std::string& Data() const { return d_; }
  const std::string& Name() const { return name_; }
  void Need(std::size_t at, std::size_t n, const char* what) const {
    // The start is tested first, so the subtraction cannot wrap below zero, and at + n is never
    // formed because it could overflow. With 100 bytes, at 98 and n 4, 4 > 2 throws.
    if (at > d_.size() || n > d_.size() - at) throw PDXError(name_ + ": damaged validity file: " + what + " runs past the end");
  }
  std::uint16_t U16(std::size_t at, const char* what) const {
    Need(at, 2, what);
    return le::U16(d_.data() + at);
  }
  std::uint32_t U32(std::size_t at, const char* what) const {
    Need(at, 4, what);
    return le::U32(d_.data() + at);
  }
  std::string Bytes(std::size_t at, std::size_t n, const char* what) const {
    Need(at, n, what);
    return d_.substr(at, n);
  }
  // The whole area must lie in the file, even when the text in it is shorter.
  std::string Str(std::size_t at, std::size_t area, const char* what) const {
    Need(at, area, what);
    return CString(d_.data() + at, area);
  }

 private:
  const std::string& d_;
  std::string name_;
};

// Check values as text, in the program's date and time formats (the time with seconds).
std::string DateText(TDateTime v) { return FormatDateTime(FormatSettings().ShortDateFormat, v); }
std::string TimeText(TDateTime v) { return FormatDateTime(FormatSettings().LongTimeFormat, v); }

// --- reading the file's sections

// The field section: the table's fields as the file last saw them.
std::vector<TPDXValField> ReadValFields(const Reader& r, const std::uint8_t* header) {
  const std::string& data = r.Data();
  // Header byte 1 decides how wide the path area between the field types and the names is.
  // SaveValFile writes 12 there and so uses the 261-byte form.
  const std::size_t nameLen = header[1] == 12 ? 261 : 79;
  // The section holds a 6-byte head, n field numbers, n pairs of type and size byte, the path area
  // and then the names. For 3 fields and a 261-byte path the numbers start at +6, the pairs at
  // +12, the path at +18 and the names at +279.
  std::size_t fs0 = le::U16(header + 9);
  std::size_t n = r.U16(fs0, "the field section");
  if (n > 255) throw PDXError(r.Name() + ": damaged validity file: " + std::to_string(n) + " fields");
  std::size_t at = fs0 + 6;
  // One test covers the numbers (2n), the pairs (2n) and the path, so the loops below can index
  // the data directly. The names have no stored length here and are tested one at a time.
  r.Need(at, 4 * n + nameLen, "the field section");
  std::vector<TPDXValField> fields(n);
  for (std::size_t i = 0; i < n; ++i) fields[i].Number = le::U16(data.data() + at + 2 * i);
  at += 2 * n;
  for (std::size_t i = 0; i < n; ++i) {
    auto& f = fields[i];
    f.Type = static_cast<std::uint8_t>(data[at + 2 * i]);
    f.SizeByte = static_cast<std::uint8_t>(data[at + 2 * i + 1]);
    f.Kind = PDXTypeToKind(f.Type);
    // For a BCD field the size byte carries the decimals, while the stored value takes 17 bytes.
    // ReadValChecks relies on this size to step over bounds and defaults.
    if (f.Kind == pk::BCD) {
      f.Size = 17;
      f.Decimals = f.SizeByte;
    } else {
      f.Size = f.SizeByte;
    }
  }
  at += 2 * n + nameLen;
  for (std::size_t i = 0; i < n; ++i) {
    // Names follow each other with one NUL after each, so the next starts at end + 1. A search
    // from the very end of the data also finds nothing and throws.
    std::size_t end = data.find('\0', at);
    if (end == std::string::npos) throw PDXError(r.Name() + ": damaged validity file: a field name runs past the end");
    fields[i].Name = data.substr(at, end - at);
    at = end + 1;
  }
  return fields;
}

// The check records, after the header.
std::vector<TPDXValCheck> ReadValChecks(const Reader& r, const std::uint8_t* header,
                                        const std::vector<TPDXValField>& fields) {
  std::vector<TPDXValCheck> checks;
  // Records vary in length: a fixed head, then only the parts it flags, in the order lookup table,
  // minimum, maximum, default, picture. Misjudging one part's length would shift each part and
  // record after it.
  std::size_t at = TPDXValFile::kHeaderSize;
  for (int c = 0; c < header[2]; ++c) {
    std::string head = r.Bytes(at, TPDXValFile::kCheckHeadSize, "a check record");
    auto* h = reinterpret_cast<const std::uint8_t*>(head.data());
    TPDXValCheck chk;
    // The file counts fields from 0 and FieldNo from 1. The index is tested here because it
    // selects the size used for the values below.
    std::size_t fi = h[0];
    if (fi >= fields.size())
      throw PDXError(r.Name() + ": damaged validity file: a check names field " + std::to_string(fi + 1));
    chk.FieldNo = static_cast<std::uint16_t>(fi + 1);
    chk.Required = h[2] != 0;
    chk.LookupKind = h[3];
    at += TPDXValFile::kCheckHeadSize;
    // The lengths of minimum, maximum and default are not stored in the record; each takes the
    // field's stored size.
    std::size_t size = fields[fi].Size;
    // A part is present when its four flag bytes are not all zero; their exact value does not
    // matter.
    if (le::U32(h + 4)) {
      chk.LookupTable = r.Str(at, 80, "a lookup table name");
      at += 80;
    }
    if ((chk.HasMin = le::U32(h + 12) != 0)) {
      chk.Min = r.Bytes(at, size, "a minimum");
      at += size;
    }
    if ((chk.HasMax = le::U32(h + 16) != 0)) {
      chk.Max = r.Bytes(at, size, "a maximum");
      at += size;
    }
    if ((chk.HasDefault = le::U32(h + 20) != 0)) {
      chk.Default = r.Bytes(at, size, "a default");
      at += size;
    }
    if (le::U32(h + 24) && h[1] > 0) {
      std::string pic = r.Bytes(at, h[1], "a picture");
      // The stored length h[1] includes the closing NUL: a length of 5 gives at most 4 characters.
      // An earlier NUL shortens the text further, and when none is found npos loses to h[1] - 1.
      chk.Picture = pic.substr(0, std::min<std::size_t>(h[1] - 1, pic.find('\0')));
      at += h[1];
    }
    checks.push_back(chk);
  }
  return checks;
}

// The master links after the child links: the key fields, then one record per detail.
void ReadMasterLinks(const Reader& r, std::size_t at, std::vector<TPDXRefIntRec>& masters,
                     std::vector<std::uint16_t>& keyFields) {
  const std::string& data = r.Data();
  r.Need(at, TPDXValFile::kMasterBlockSize, "the master-link block");
  const char* b = data.data() + at;
  // The block has room for 16 key fields: the numbers start at 150 and end at 182, where the count
  // of links follows. The cap keeps a larger stored count from reading into that count.
  std::size_t kc = std::min<std::size_t>(le::U16(b + 148), 16);
  for (std::size_t i = 0; i < kc; ++i) keyFields.push_back(le::U16(b + 150 + 2 * i));
  std::size_t p = le::U16(b + 182);
  at += TPDXValFile::kMasterBlockSize;
  // All link records are tested at once, so the fixed offsets below stay inside the data.
  r.Need(at, p * TPDXValFile::kMasterLinkSize, "the master links");
  for (std::size_t k = 0; k < p; ++k, at += TPDXValFile::kMasterLinkSize) {
    const char* m = data.data() + at;
    TPDXRefIntRec l;
    l.Name = CString(m, 64);
    l.OtherTable = CString(m + 64, 82);
    l.IndexName = CString(m + 146, 114);
    l.Carried[0] = static_cast<std::uint8_t>(m[260]);
    l.Carried[1] = static_cast<std::uint8_t>(m[261]);
    l.Rule = static_cast<std::uint8_t>(m[262]);
    // The master's key fields are stored once for all its links, so each link gets a copy of them.
    // Only the detail's matching field numbers, from offset 266, belong to the single record.
    for (std::size_t i = 0; i < kc; ++i) {
      l.Fields.push_back(keyFields[i]);
      l.OtherFields.push_back(le::U16(m + 266 + 2 * i));
    }
    masters.push_back(l);
  }
}

// The referential-integrity section: the links in which the table is a detail, then
// (flagged) those in which it is the master.
void ReadValLinks(const Reader& r, const std::uint8_t* header, std::vector<TPDXRefIntRec>& children,
                  std::vector<TPDXRefIntRec>& masters, std::vector<std::uint16_t>& masterKeyFields) {
  // The lists are cleared before the early return, so a file without links leaves none behind from
  // an earlier load. ReadMasterLinks also needs an empty key list, because it appends to it and
  // then indexes it from 0.
  children.clear();
  masters.clear();
  masterKeyFields.clear();
  const std::string& data = r.Data();
  std::size_t ri = le::U16(header + 13);
  // Offset 0 means the file has no link section; a real one cannot start there because the header
  // does.
  if (ri == 0) return;
  std::size_t count = r.U16(ri, "the link section");
  std::size_t at = ri + 2;
  r.Need(at, count * TPDXValFile::kChildLinkSize, "the child links");
  for (std::size_t k = 0; k < count; ++k, at += TPDXValFile::kChildLinkSize) {
    const char* p = data.data() + at;
    TPDXRefIntRec l;
    l.Name = CString(p, 64);
    l.IndexName = CString(p + 64, 114);
    l.Carried[0] = static_cast<std::uint8_t>(p[178]);
    l.Carried[1] = static_cast<std::uint8_t>(p[179]);
    l.OtherTable = CString(p + 212, 198);
    l.Rule = static_cast<std::uint8_t>(p[410]);
    // The two arrays at 416 and 448 are 32 bytes apart, which is room for 16 field numbers.
    // Without the cap a larger count would read the second array as part of the first.
    std::size_t fc = std::min<std::size_t>(le::U16(p + 414), 16);
    for (std::size_t i = 0; i < fc; ++i) {
      l.Fields.push_back(le::U16(p + 416 + 2 * i));
      l.OtherFields.push_back(le::U16(p + 448 + 2 * i));
    }
    children.push_back(l);
  }
  // The loop has moved at past the last child link, so it now stands on the flag word. The master
  // block begins right after that word.
  if (r.U16(at, "the master-link flag") != 0) ReadMasterLinks(r, at + 2, masters, masterKeyFields);
}

// --- writing the file's sections

// The check records, one after another.
std::string CheckRecords(const std::vector<TPDXValCheck>& checks) {
  std::string out;
  for (const auto& c : checks) {
    std::string head(TPDXValFile::kCheckHeadSize, '\0');
    head[0] = static_cast<char>(c.FieldNo - 1);
    // The length counts the NUL appended after the picture, so "###" is stored as 4, and 0 means
    // there is no picture.
    head[1] = static_cast<char>(c.Picture.empty() ? 0 : c.Picture.size() + 1);
    head[2] = c.Required ? 1 : 0;
    head[3] = static_cast<char>(c.LookupKind);
    auto flag = [&](int at, bool on) {
      if (on) std::memset(head.data() + at, 1, 4);
    };
    flag(4, !c.LookupTable.empty());
    flag(12, c.HasMin);
    flag(16, c.HasMax);
    flag(20, c.HasDefault);
    flag(24, !c.Picture.empty());
    out += head;
    if (!c.LookupTable.empty()) {
      std::string name(80, '\0');
      PutCString(name, 0, c.LookupTable, 80);
      out += name;
    }
    if (c.HasMin) out += c.Min;
    if (c.HasMax) out += c.Max;
    if (c.HasDefault) out += c.Default;
    if (!c.Picture.empty()) out += c.Picture + '\0';
  }
  return out;
}

// The master-link block and one record per detail.
std::string MasterLinkBlock(const std::vector<TPDXRefIntRec>& masters, const std::vector<std::uint16_t>& keyFields) {
  // The block starts zero-filled, so unused key slots and bytes with no value here are written as
  // 0. The layout is the one ReadMasterLinks reads.
  std::string blk(TPDXValFile::kMasterBlockSize, '\0');
  le::PutU16(blk.data() + 148, static_cast<std::uint16_t>(keyFields.size()));
  for (std::size_t i = 0; i < keyFields.size() && i < 16; ++i) le::PutU16(blk.data() + 150 + 2 * i, keyFields[i]);
  le::PutU16(blk.data() + 182, static_cast<std::uint16_t>(masters.size()));
  for (const auto& l : masters) {
    std::string rec(TPDXValFile::kMasterLinkSize, '\0');
    PutCString(rec, 0, l.Name, 64);
    PutCString(rec, 64, l.OtherTable, 82);
    PutCString(rec, 146, l.IndexName, 114);
    rec[260] = static_cast<char>(l.Carried[0]);
    rec[261] = static_cast<char>(l.Carried[1]);
    rec[262] = static_cast<char>(l.Rule);
    // Only the detail's field numbers are written for each link; the master's own are the shared
    // key list in the block above.
    for (std::size_t i = 0; i < l.OtherFields.size() && i < 16; ++i) le::PutU16(rec.data() + 266 + 2 * i, l.OtherFields[i]);
    blk += rec;
  }
  return blk;
}

// The referential-integrity section: the child links, the master-link flag and, when set,
// the master links.
std::string LinkSection(const std::vector<TPDXRefIntRec>& children, const std::vector<TPDXRefIntRec>& masters,
                        const std::vector<std::uint16_t>& masterKeyFields) {
  std::string sec(2, '\0');
  le::PutU16(sec.data(), static_cast<std::uint16_t>(children.size()));
  for (const auto& l : children) {
    std::string rec(TPDXValFile::kChildLinkSize, '\0');
    PutCString(rec, 0, l.Name, 64);
    PutCString(rec, 64, l.IndexName, 114);
    rec[178] = static_cast<char>(l.Carried[0]);
    rec[179] = static_cast<char>(l.Carried[1]);
    PutCString(rec, 212, l.OtherTable, 198);
    rec[410] = static_cast<char>(l.Rule);
    le::PutU16(rec.data() + 414, static_cast<std::uint16_t>(l.Fields.size()));
    for (std::size_t i = 0; i < l.Fields.size() && i < 16; ++i) {
      le::PutU16(rec.data() + 416 + 2 * i, l.Fields[i]);
      // Both arrays are filled in step. A child field without a counterpart in the other table
      // gets 0 there.
      le::PutU16(rec.data() + 448 + 2 * i, i < l.OtherFields.size() ? l.OtherFields[i] : 0);
    }
    sec += rec;
  }
  std::string flag(2, '\0');
  // The flag word is written even when there are no master links, because ReadValLinks reads it
  // after the last child link in any case.
  le::PutU16(flag.data(), masters.empty() ? 0 : 1);
  sec += flag;
  if (!masters.empty()) sec += MasterLinkBlock(masters, masterKeyFields);
  return sec;
}

// The field section: field numbers (the table's own when keepNumbers, else 1..n), types
// and sizes, the table's path and the names.
std::string FieldSection(const std::vector<TPDXValField>& fields, bool keepNumbers, const std::string& dbPath) {
  std::size_t namesLen = 0;
  for (const auto& f : fields) namesLen += f.Name.size() + 1;
  std::string fsec(6, '\0');
  le::PutU16(fsec.data(), static_cast<std::uint16_t>(fields.size()));
  // This length covers the path area and the names with their NULs. For fields "ID" and "Name" the
  // names take 3 + 5 = 8 bytes, so 269 is stored.
  le::PutU16(fsec.data() + 4, static_cast<std::uint16_t>(261 + namesLen));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    char w[2];
    le::PutU16(w, keepNumbers ? fields[i].Number : static_cast<std::uint16_t>(i + 1));
    fsec.append(w, 2);
  }
  for (const auto& f : fields) {
    fsec += static_cast<char>(f.Type);
    fsec += static_cast<char>(f.SizeByte);
  }
  std::string path(261, '\0');
  PutCString(path, 0, dbPath, 261);
  fsec += path;
  for (const auto& f : fields) fsec += f.Name + '\0';
  return fsec;
}

}  // namespace

// Only stores the arguments; nothing is read or opened. The owner and related-tables objects are
// not owned and must outlive this object. Either may be null: without an owner the table is
// reached through its file on disk, and without related tables the lookups into others give no
// answer.
TPDXValFile::TPDXValFile(std::string valPath, TFileEnv& env, IPDXTableHost* owner, IPDXRelatedTables* related)
    : path_(std::move(valPath)), env_(env), owner_(owner), related_(related) {}

TPDXValFile::~TPDXValFile() = default;

std::string TPDXValFile::DbPath() const { return owner_ ? owner_->DataFile().FileName : ChangeFileExt(path_, ".DB"); }

// Fetches the table's change counter and time stamp for a later save; the validity file itself is
// not touched. With an owner they come from its headers in memory, otherwise from the table file,
// and a missing table gives 25. Once open, further calls do nothing, so the values stay as first
// read.
PDXResult TPDXValFile::OpenValStream() {
  if (open_) return 0;
  if (owner_) {
    dbCounter_ = owner_->DataFile().Header()[pxh::ChangeCount2];
    dbTimeStamp_ = le::I32(owner_->ExtensionHeader() + pxh::ExtTimeStamp);
  } else {
    std::string db = DbPath();
    if (!env_.IsRegularFile(db)) return 25;
    TFileStream f(db, fm::OpenRead | fm::ShareDenyNone, env_);
    std::uint8_t h[pxh::Size + pxh::ExtSize] = {};
    // The header and its extension must be there in full; a shorter read would leave zeros that
    // pass for a counter and a stamp.
    if (f.Read(h, sizeof h) != static_cast<std::int64_t>(sizeof h)) throw PDXError(ExtractFileName(db) + ": damaged table file: the header is cut short");
    dbCounter_ = h[pxh::ChangeCount2];
    dbTimeStamp_ = le::I32(h + 0x60);
  }
  open_ = true;
  return 0;
}

// No stream is held between calls, so closing only clears the flag and lets the next OpenValStream
// read the counter and stamp again.
void TPDXValFile::CloseValStream() { open_ = false; }

// Replaces fields, checks and links with those of the file. A damaged section throws, and the
// sections read before it have then already been replaced. The change flags are cleared only after
// everything has been read.
void TPDXValFile::LoadValFile() {
  std::string data = Slurp(env_, path_);
  Reader r(data, ExtractFileName(path_));
  r.Need(0, kHeaderSize, "the header");
  std::memcpy(Header, data.data(), kHeaderSize);
  // Field section first: the check records need the field sizes.
  Fields = ReadValFields(r, Header);
  Checks = ReadValChecks(r, Header, Fields);
  ReadValLinks(r, Header, ChildLinks, MasterLinks, MasterKeyFields);
  ChecksChanged = LinksChanged = false;
}

// Brings the owner's counter, stamp and field list into this object just before a save. It needs
// an owner, and it changes the table, since the advanced counter is written to its header.
void TPDXValFile::TakeOwnerFields(std::uint8_t& counter, std::int32_t& stamp) {
  // Every save advances the table's counter, so an older copy of the file is refused.
  TPXBase& table = owner_->DataFile();
  std::uint8_t* th = table.Header();
  // The counter is one byte and wraps from 255 to 0. PrepareChecks tests only for equality, so the
  // wrap does no harm to the comparison.
  th[pxh::ChangeCount2] = static_cast<std::uint8_t>(th[pxh::ChangeCount2] + 1);
  table.WriteHeader();
  counter = th[pxh::ChangeCount2];
  stamp = le::I32(owner_->ExtensionHeader() + pxh::ExtTimeStamp);
  Fields.clear();
  for (const auto& f : table.Fields()) {
    TPDXValField v;
    v.Name = f.NameText();
    v.Kind = f.Kind;
    v.Size = f.Length;
    v.Decimals = f.Decimals;
    v.Type = KindToPDXType(f.Kind);
    v.SizeByte = f.Kind == pk::BCD ? f.Decimals : static_cast<std::uint8_t>(f.Length);
    v.Number = f.FieldNo;
    Fields.push_back(v);
  }
  // The field numbers as the table header lists them.
  try {
    TFileStream db(table.FileName, fm::OpenRead | fm::ShareDenyNone, env_);
    // The offset in the extension header counts from the end of the main header, hence the added
    // pxh::Size. Each field number takes two bytes.
    db.SetPosition(pxh::Size + le::U16(owner_->ExtensionHeader() + pxh::ExtFieldNumbers));
    std::string raw = db.ReadBytes(2 * static_cast<std::int64_t>(Fields.size()));
    for (std::size_t i = 0; i < Fields.size(); ++i) Fields[i].Number = le::U16(raw.data() + 2 * i);
  } catch (const EStreamError&) {
    // a header that cannot be read again keeps the fields' own numbers
  }
}

// Builds the whole file in memory and then replaces the old one. The order is header, checks,
// links if there are any, and fields; the header's offsets are filled in as each section starts.
void TPDXValFile::SaveValFile() {
  // Without an owner the file gets the counter read by OpenValStream, so it still matches a table
  // whose header was not changed.
  std::uint8_t counter = dbCounter_;
  std::int32_t stamp = dbTimeStamp_;
  if (owner_) TakeOwnerFields(counter, stamp);
  std::string out(kHeaderSize, '\0');
  out[0] = static_cast<char>(counter);
  out[1] = 12;
  out[2] = static_cast<char>(Checks.size());
  le::PutI32(out.data() + 3, stamp);
  le::PutU16(out.data() + 7, static_cast<std::uint16_t>(Fields.size() + 1));
  out += CheckRecords(Checks);
  if (!ChildLinks.empty() || !MasterLinks.empty()) {
    // The current length is the offset at which the link section is about to start. With no links
    // the word stays 0, which ReadValLinks takes as no section.
    le::PutU16(out.data() + 13, static_cast<std::uint16_t>(out.size()));
    out += LinkSection(ChildLinks, MasterLinks, MasterKeyFields);
  }
  // The offset is a 16-bit word, so the header, checks and links together must end below 65536
  // bytes.
  le::PutU16(out.data() + 9, static_cast<std::uint16_t>(out.size()));
  // With an owner the field numbers listed in its header are kept; without one they are written as
  // 1..n.
  out += FieldSection(Fields, owner_ != nullptr, DbPath());
  // The header in memory must carry the new counter, or PrepareChecks would refuse the file just
  // saved.
  std::memcpy(Header, out.data(), kHeaderSize);
  env_.ReplaceFile(path_, out);
  // What is saved is no longer a change that an integrity check has to look at.
  ChecksChanged = LinksChanged = false;
  for (auto& c : Checks) c.Changed = false;
  for (auto& l : ChildLinks) l.Changed = false;
}

// Tests whether the loaded field list still describes the owner's table: 141 when the number of
// fields differs, 142 when a name, kind, length or, for BCD, number of decimals does. Without an
// owner there is nothing to compare and the result is 0.
PDXResult TPDXValFile::CompareWithTable() {
  if (!owner_) return 0;
  const auto& tf = owner_->DataFile().Fields();
  if (tf.size() != Fields.size()) return 141;
  for (std::size_t i = 0; i < tf.size(); ++i) {
    const auto& a = tf[i];
    const auto& b = Fields[i];
    if (!SameText(a.NameText(), b.Name) || a.Kind != b.Kind || a.Length != b.Size ||
        (a.Kind == pk::BCD && a.Decimals != b.Decimals))
      return 142;
  }
  return 0;
}

PDXResult TPDXValFile::PrepareChecks() {
  // The file is valid only for the table state it was saved with; a differing counter gives 140
  // and closes the object.
  if (owner_ && Header[0] != owner_->DataFile().Header()[pxh::ChangeCount2]) {
    CloseValStream();
    return 140;
  }
  PDXResult r = CompareWithTable();
  // Each field is marked with the 1-based position of its check in Checks, so position 0 is stored
  // as 1 and 0 can mean no check. If a file holds two checks for one field the later wins, as it
  // does in CheckField.
  if (r == 0 && owner_)
    for (std::size_t i = 0; i < Checks.size(); ++i) owner_->SetFieldValCheck(Checks[i].FieldNo, static_cast<int>(i + 1));
  return r;
}

// Adds, replaces or removes the check of one field. The texts are converted before Checks is
// touched, so a value that cannot be converted gives 189 (minimum), 190 (maximum) or 191 (default)
// and leaves the checks as they were. The change is in memory until SaveValFile.
PDXResult TPDXValFile::SetValCheck(const TPDXValCheckDesc& desc) {
  if (desc.FieldNo < 1 || desc.FieldNo > Fields.size()) return 186;
  const TPDXValField& f = Fields[desc.FieldNo - 1];
  auto convert = [&](const char* text, std::string& out, PDXResult failure) -> PDXResult {
    std::string t = CString(text, 256);
    // The words TODAY and NOW are not turned into a moment here. They are stored as zero bytes of
    // the field's size, and CheckValueToText turns such a value back into the word.
    if ((f.Kind == pk::Date && SameText(t, "TODAY")) ||
        ((f.Kind == pk::Time || f.Kind == pk::Timestamp) && SameText(t, "NOW"))) {
      out.assign(f.Size, '\0');
      return 0;
    }
    try {
      out = TextToPDXValue(f.Kind, f.Size, f.Decimals, t);
    } catch (const Exception&) {
      return failure;
    }
    return 0;
  };
  TPDXValCheck c;
  c.FieldNo = desc.FieldNo;
  c.Required = desc.Required != 0;
  c.HasMin = desc.HasMin != 0;
  c.HasMax = desc.HasMax != 0;
  c.HasDefault = desc.HasDefault != 0;
  PDXResult r;
  if (c.HasMin && (r = convert(desc.MinValue, c.Min, 189)) != 0) return r;
  if (c.HasMax && (r = convert(desc.MaxValue, c.Max, 190)) != 0) return r;
  if (c.HasDefault && (r = convert(desc.DefaultValue, c.Default, 191)) != 0) return r;
  c.Picture = CString(desc.Picture, sizeof desc.Picture);
  c.LookupTable = CString(desc.LookupTable, sizeof desc.LookupTable);
  c.LookupKind = desc.LookupKind;
  c.Changed = true;
  // A field keeps at most one check through this method, so an existing one is overwritten in
  // place and keeps its position.
  auto it = std::find_if(Checks.begin(), Checks.end(), [&](const TPDXValCheck& x) { return x.FieldNo == desc.FieldNo; });
  // A description that asks for nothing removes the field's check. LookupKind alone does not
  // count, since it means nothing without a lookup table.
  bool empty = !c.Required && !c.HasMin && !c.HasMax && !c.HasDefault && c.Picture.empty() && c.LookupTable.empty();
  if (empty) {
    if (it != Checks.end()) Checks.erase(it);
  } else if (it != Checks.end()) {
    *it = c;
  } else {
    Checks.push_back(c);
  }
  ChecksChanged = true;
  return 0;
}

// Turns a stored bound or default into text. Alpha values come in double quotes, dates and times
// in single quotes; a blank value or a kind not listed gives an empty text.
std::string TPDXValFile::CheckValueToText(const TPDXValField& f, const std::string& stored) const {
  // The zero test must come before the blank test, because zero bytes in a date or time field
  // stand for TODAY or NOW and would otherwise be taken for an empty value.
  bool zero = IsBlankBytes(stored.data(), stored.size());
  if (zero && f.Kind == pk::Date) return "TODAY";
  if (zero && (f.Kind == pk::Time || f.Kind == pk::Timestamp)) return "NOW";
  if (IsFieldValueBlank(f.Kind, stored.data(), stored.size())) return "";
  const auto* p = stored.data();
  switch (f.Kind) {
    case pk::Alpha:
      return "\"" + gbk::Decode(stored.substr(0, stored.find('\0'))) + "\"";
    case pk::Short:
      return std::to_string(LoadShort(p));
    case pk::Long:
    case pk::AutoInc:
      return std::to_string(LoadLong(p));
    case pk::Number:
    case pk::Currency:
      return FloatToStr(LoadDouble(p));
    case pk::BCD:
      return FloatToStr(PdxBcdToDouble(StoredToBcd(reinterpret_cast<const std::uint8_t*>(p))));
    case pk::Logical:
      // Only bytes above 0x80 count as true: 0x81 gives True and 0x80 gives False.
      return static_cast<std::uint8_t>(p[0]) > 0x80 ? "True" : "False";
    case pk::Date:
      return "'" + DateText(PDXValueToDateTime(pk::Date, LoadLong(p))) + "'";
    case pk::Time:
      return "'" + TimeText(PDXValueToDateTime(pk::Time, LoadLong(p))) + "'";
    case pk::Timestamp: {
      TDateTime v = PDXValueToDateTime(pk::Timestamp, LoadDouble(p));
      return "'" + DateText(v) + " " + TimeText(v) + "'";
    }
    default:
      return "";
  }
}

// The index is the 1-based position in the list of checks, not a field number; outside the list
// the result is 158.
PDXResult TPDXValFile::GetValCheck(int index, TPDXValCheckDesc& desc) {
  if (index < 1 || index > GetCheckCount()) return 158;
  desc = TPDXValCheckDesc{};
  const TPDXValCheck& c = Checks[static_cast<std::size_t>(index - 1)];
  desc.FieldNo = c.FieldNo;
  desc.Required = c.Required;
  desc.HasMin = c.HasMin;
  desc.HasMax = c.HasMax;
  desc.HasDefault = c.HasDefault;
  const TPDXValField& f = Fields[c.FieldNo - 1];
  auto put = [&](const std::string& stored, char* dst) {
    std::string t = CheckValueToText(f, stored);
    // The double quotes around alpha text are dropped, so "AB" is returned as AB. The single
    // quotes around dates and times stay.
    if (t.size() > 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    std::memcpy(dst, t.data(), std::min<std::size_t>(t.size(), 255));
  };
  if (c.HasMin) put(c.Min, desc.MinValue);
  if (c.HasMax) put(c.Max, desc.MaxValue);
  if (c.HasDefault) put(c.Default, desc.DefaultValue);
  std::memcpy(desc.Picture, c.Picture.data(), std::min<std::size_t>(c.Picture.size(), 175));
  std::memcpy(desc.LookupTable, c.LookupTable.data(), std::min<std::size_t>(c.LookupTable.size(), 25));
  desc.LookupKind = c.LookupKind;
  return 0;
}

// The index is the 1-based position among the child links, and it is also returned as RIntNo.
// Outside the list the result is 164. Longer names are cut to 25 characters and the field pairs to
// 16.
PDXResult TPDXValFile::GetChildLink(int index, TPDXRIntDesc& desc) {
  if (index < 1 || index > GetChildLinkCount()) return 164;
  desc = TPDXRIntDesc{};
  const auto& l = ChildLinks[static_cast<std::size_t>(index - 1)];
  desc.RIntNo = static_cast<std::uint16_t>(index);
  std::memcpy(desc.Name, l.Name.data(), std::min<std::size_t>(l.Name.size(), 25));
  std::memcpy(desc.ParentTable, l.OtherTable.data(), std::min<std::size_t>(l.OtherTable.size(), 25));
  std::memcpy(desc.IndexName, l.IndexName.data(), std::min<std::size_t>(l.IndexName.size(), 25));
  desc.Rule = l.Rule;
  desc.FieldCount = static_cast<std::uint16_t>(std::min<std::size_t>(l.Fields.size(), 16));
  for (std::size_t i = 0; i < desc.FieldCount; ++i) {
    desc.Fields[i] = l.Fields[i];
    desc.ParentFields[i] = i < l.OtherFields.size() ? l.OtherFields[i] : 0;
  }
  return 0;
}

void TPDXValFile::AddMasterLink(const TPDXRIntDesc& desc, const std::string& detailTable,
                                const std::vector<std::uint16_t>& keyFields) {
  // All master links share one key list, as the file stores it only once, so the list given last
  // replaces the earlier one.
  MasterKeyFields = keyFields;
  TPDXRefIntRec l;
  l.Name = CString(desc.Name, 26);
  l.OtherTable = detailTable;
  l.Rule = desc.Rule;
  for (std::size_t i = 0; i < desc.FieldCount && i < 16; ++i) {
    // The master's key fields are paired with the detail's by position. With keyFields {1, 2} and
    // desc.Fields {2, 5}, master field 1 goes with detail field 2, and 2 with 5.
    l.Fields.push_back(i < keyFields.size() ? keyFields[i] : 0);
    l.OtherFields.push_back(desc.Fields[i]);
  }
  MasterLinks.push_back(l);
  LinksChanged = true;
}

// Adds the link to this table's list and then writes its counterpart into the master's validity
// file at once. This table's own file waits for SaveValFile, and until then ValidateRecord answers
// 169. The local entry is added first, so it is still in the list when an error is returned for
// the master.
PDXResult TPDXValFile::AddChildLink(const TPDXRIntDesc& desc) {
  TPDXRefIntRec l;
  l.Name = CString(desc.Name, 26);
  l.OtherTable = CString(desc.ParentTable, 26);
  l.Rule = desc.Rule;
  std::vector<std::uint16_t> keys;
  for (std::uint16_t i = 0; i < desc.FieldCount && i < 16; ++i) {
    l.Fields.push_back(desc.Fields[i]);
    // The link is taken to lead to the master's leading fields: three linked fields point to its
    // fields 1, 2 and 3.
    l.OtherFields.push_back(static_cast<std::uint16_t>(i + 1));
    keys.push_back(static_cast<std::uint16_t>(i + 1));
  }
  ChildLinks.push_back(l);
  LinksChanged = true;
  // Record the link in the master's validity file as well.
  std::string masterVal = ChangeFileExt(ExtractFilePath(path_) + l.OtherTable, ".VAL");
  // The master's file is handled without an owner, so its counter and stamp come from the master
  // table on disk, which must exist beside this file, or 25 is returned.
  TPDXValFile master(masterVal, env_, nullptr, related_);
  PDXResult r = master.OpenValStream();
  if (r != 0) return r;
  if (env_.IsRegularFile(masterVal)) {
    master.LoadValFile();
  } else {
    TPDXFieldList parentFields;
    // A master without a validity file gets a new one, and the field list that file needs is taken
    // from the table itself.
    r = related_ ? related_->FieldsOf(ChangeFileExt(masterVal, ".DB"), parentFields) : 25;
    if (r != 0) return r;
    master.SetFieldList(parentFields, static_cast<int>(parentFields.size()));
  }
  // The detail is recorded by file name only, without its folder, because linked tables are looked
  // for beside the validity file.
  master.AddMasterLink(desc, ExtractFileName(DbPath()), keys);
  master.SaveValFile();
  return 0;
}

// Takes over at most count fields and numbers them 1..n. Without an owner it also rewrites the
// number array in the table file, so that table and validity file agree; a missing table then
// gives 25 and a stream error 202.
PDXResult TPDXValFile::SetFieldList(const TPDXFieldList& fields, int count) {
  Fields.clear();
  for (int i = 0; i < count && i < static_cast<int>(fields.size()); ++i) {
    const auto& f = fields[static_cast<std::size_t>(i)];
    TPDXValField v;
    v.Name = f.NameText();
    v.Kind = f.Kind;
    v.Size = f.Kind == pk::BCD ? 17 : f.Length;
    v.Decimals = f.Decimals;
    v.Type = KindToPDXType(f.Kind);
    v.SizeByte = f.Kind == pk::BCD ? f.Decimals : static_cast<std::uint8_t>(f.Length);
    v.Number = static_cast<std::uint16_t>(i + 1);
    Fields.push_back(v);
  }
  if (owner_) return 0;
  // Reset the table's field-number array to 1..n.
  std::string db = DbPath();
  if (!env_.IsRegularFile(db)) return 25;
  try {
    // The file is opened exclusively because its header is changed in place.
    TFileStream f(db, fm::OpenReadWrite | fm::ShareExclusive, env_);
    std::uint8_t h[pxh::Size + pxh::ExtSize];
    f.ReadBuffer(h, sizeof h);
    std::int64_t at = pxh::Size + le::U16(h + pxh::Size + pxh::ExtFieldNumbers);
    // If the array would run past the header's end it is left alone, since writing it would
    // overwrite the data blocks that follow.
    if (at + 2ll * count > le::U16(h + pxh::HeaderSize)) return 0;
    std::string nums(2 * static_cast<std::size_t>(count), '\0');
    for (int i = 0; i < count; ++i) le::PutU16(nums.data() + 2 * i, static_cast<std::uint16_t>(i + 1));
    f.SetPosition(at);
    f.WriteBytes(nums);
  } catch (const EStreamError&) {
    return 202;
  }
  return 0;
}

// Removes the links naming the given table from the validity files of the tables it is linked
// with. The related tables are found through this object's own links, so these must be loaded
// first; its own lists are left as they are.
void TPDXValFile::RemoveLinksOf(const std::string& tableFileName) {
  std::string base = ChangeFileExt(ExtractFileName(tableFileName), "");
  std::vector<std::string> related;
  for (const auto* list : {&ChildLinks, &MasterLinks})
    for (const auto& l : *list) {
      // Tables are compared without folder or extension, and each is collected once even when
      // several links lead to it, so its file is rewritten at most once.
      std::string other = ChangeFileExt(ExtractFileName(l.OtherTable), "");
      if (std::none_of(related.begin(), related.end(), [&](const std::string& r) { return SameText(r, other); }))
        related.push_back(other);
    }
  for (const auto& other : related) {
    std::string path = ResolveFileCase(env_, ChangeFileExt(ExtractFilePath(path_) + other, ".VAL"));
    if (!env_.IsRegularFile(path)) continue;
    // Opened without an owner, the other file is saved under its table's present counter and
    // therefore stays valid for that table.
    TPDXValFile v(path, env_);
    if (v.OpenValStream() != 0) continue;
    v.LoadValFile();
    auto names = [&](const TPDXRefIntRec& l) { return SameText(ChangeFileExt(ExtractFileName(l.OtherTable), ""), base); };
    std::size_t before = v.ChildLinks.size() + v.MasterLinks.size();
    v.ChildLinks.erase(std::remove_if(v.ChildLinks.begin(), v.ChildLinks.end(), names), v.ChildLinks.end());
    v.MasterLinks.erase(std::remove_if(v.MasterLinks.begin(), v.MasterLinks.end(), names), v.MasterLinks.end());
    // The file is written only if a link was really removed.
    if (v.ChildLinks.size() + v.MasterLinks.size() != before) v.SaveValFile();
  }
}

// True as soon as one linked detail table holds a record, whatever its key. Without related tables
// the answer is false.
bool TPDXValFile::HasDetailRecords() {
  if (!related_) return false;
  for (const auto& l : MasterLinks)
    if (related_->HasRecords(TablePathBeside(path_, l.OtherTable))) return true;
  return false;
}

// Three answers are possible: found, not found, or none when the other table cannot be asked.
// Callers refuse a record only on a definite answer, so a table that does not open blocks nothing.
std::optional<bool> TPDXValFile::LinkedHolds(const std::string& name, const std::vector<std::uint16_t>& fields,
                                             const std::vector<std::string>& values) {
  if (!related_) return std::nullopt;
  return related_->AnyRecordHolds(TablePathBeside(path_, name), fields, values);
}

// Tests one stored value: 150 for a missing required value, 151 below the minimum, 152 above the
// maximum, 153 when the lookup table does not hold it. With blankIsMissing a blank value skips the
// bounds and the lookup.
PDXResult TPDXValFile::CheckStored(const TPDXValCheck& check, const TPDXFieldDesc& f, const std::uint8_t* stored,
                                   bool blankIsMissing) {
  if (blankIsMissing && IsBlankBytes(stored, f.Length)) return check.Required ? 150 : 0;
  auto compare = [&](const std::string& bound) {
    const TPDXLdObj* driver = owner_ ? owner_->DataFile().Driver : nullptr;
    // Text is ordered by the table's language driver when it has one. Other kinds are compared
    // byte by byte, which relies on their stored form sorting in value order.
    if (f.Kind == pk::Alpha && driver) return CompareWeighted(*driver, stored, bound.data(), f.Length);
    return CompareBytes(stored, bound.data(), f.Length);
  };
  // A bound whose length differs from the field's is ignored, because the comparison reads
  // f.Length bytes from both sides. With a minimum of 10, a value of 5 gives 151 and 10 itself
  // passes.
  if (check.HasMin && check.Min.size() == f.Length && compare(check.Min) < 0) return 151;
  if (check.HasMax && check.Max.size() == f.Length && compare(check.Max) > 0) return 152;
  if (!check.LookupTable.empty() && !IsBlankBytes(stored, f.Length)) {
    std::string v(reinterpret_cast<const char*>(stored), f.Length);
    // The value is sought in the first field of the lookup table. Comparing with false lets an
    // absent answer pass.
    if (LinkedHolds(check.LookupTable, {1}, {v}) == false) return 153;
  }
  return 0;
}

// Tests a single value before it goes into a record; a null value means the field is being left
// empty. It answers 168 while changed checks are unsaved and 0 when there is no owner or no such
// field.
PDXResult TPDXValFile::CheckField(int fieldNo, const std::uint8_t* record, const void* value) {
  (void)record;
  if (ChecksChanged) return 168;
  if (!owner_ || fieldNo < 1 || fieldNo > static_cast<int>(owner_->DataFile().Fields().size())) return 0;
  TPXBase& table = owner_->DataFile();
  const TPDXFieldDesc& f = table.Fields()[static_cast<std::size_t>(fieldNo - 1)];
  const TPDXValCheck* check = nullptr;
  for (const auto& c : Checks)
    if (c.FieldNo == fieldNo) check = &c;
  // The value as it would be stored, alone in a record.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table.RecordSize()), 0);
  if (value) {
    // The qualified call uses the base class's PutField even if the table overrides it.
    table.TPXBase::PutField(fieldNo, rec.data(), value);
    if (f.Kind == pk::Alpha) ZeroAfterNul(rec.data() + f.Offset, f.Length);
  }
  PDXResult result = 0;
  // A value given is compared with the bounds even when it is stored blank.
  if (check) result = value ? CheckStored(*check, f, rec.data() + f.Offset, false) : (check->Required ? 150 : 0);
  // Constraints run even if the check above has failed, so a broken constraint throws its message
  // in place of the code being returned.
  for (const auto& c : FieldConstraints)
    if (c.FieldNo == fieldNo && c.Expression && !c.Expression->Accepts(rec.data())) throw PDXError(c.Message);
  return result;
}

// Constraints live only in memory; SaveValFile does not write them. The expression is compiled
// against the owner's table, and an unknown field or no owner gives 43.
PDXResult TPDXValFile::AddFieldConstraint(int fieldNo, const std::string& text, const std::string& message) {
  if (!owner_ || fieldNo < 1 || fieldNo > static_cast<int>(owner_->DataFile().Fields().size())) return 43;
  TPXBase& table = owner_->DataFile();
  auto filter = std::make_shared<TPDXCompiledFilter>(&table, text, pdxfo::CaseInsensitive);
  FieldConstraints.push_back({fieldNo, std::move(filter), message});
  // The field must count as checked even without an entry in Checks. A mark of 3 stays 3, and a
  // mark of 0 becomes 1.
  owner_->SetFieldValCheck(fieldNo, std::max<int>(1, table.Fields()[static_cast<std::size_t>(fieldNo - 1)].ValCheck));
  return 0;
}

PDXResult TPDXValFile::AddRecordConstraint(const std::string& text, const std::string& message) {
  if (!owner_) return 120;
  RecordConstraints.push_back(
      {0, std::make_shared<TPDXCompiledFilter>(&owner_->DataFile(), text, pdxfo::CaseInsensitive), message});
  return 0;
}

// Looks for the master record of one link: 157 when all key fields are blank, 154 when the master
// has no such key, 120 when the link names a field the table lacks. A partly blank key is still
// looked up. It needs an owner.
PDXResult TPDXValFile::CheckChildLink(const TPDXRefIntRec& link, const std::uint8_t* record) {
  const auto& fields = owner_->DataFile().Fields();
  std::vector<std::string> key;
  bool blank = true;
  for (std::uint16_t n : link.Fields) {
    if (n < 1 || n > fields.size()) return 120;
    const auto& f = fields[n - 1u];
    key.emplace_back(reinterpret_cast<const char*>(record + f.Offset), f.Length);
    blank = blank && IsBlankBytes(record + f.Offset, f.Length);
  }
  if (blank) return 157;
  if (LinkedHolds(link.OtherTable, link.OtherFields, key) == false) return 154;
  return 0;
}

// Returns the first problem of a record, field checks before links. Without allChecks only entries
// marked as changed are looked at; SaveValFile clears those marks, so such a test has to run
// before the save.
PDXResult TPDXValFile::RecordProblem(const std::uint8_t* record, bool allChecks) {
  const auto& fields = owner_->DataFile().Fields();
  PDXResult r = 0;
  for (const auto& c : Checks) {
    if ((!allChecks && !c.Changed) || c.FieldNo < 1 || c.FieldNo > fields.size()) continue;
    const auto& f = fields[c.FieldNo - 1u];
    if ((r = CheckStored(c, f, record + f.Offset, true)) != 0) return r;
  }
  for (std::size_t i = 0; r == 0 && i < ChildLinks.size(); ++i)
    if (allChecks || ChildLinks[i].Changed) r = CheckChildLink(ChildLinks[i], record);
  return r;
}

// Runs through the table and copies each record with a problem to a problem table, leaving the
// original where it is. The result is 176 if any was copied, else 0, and the first error in
// copying ends the run. Without an owner, related tables or a path nothing is done.
PDXResult TPDXValFile::CheckIntegrity(const std::string& problemPath, bool allChecks) {
  if (!owner_ || !related_ || problemPath.empty()) return 0;
  TPXBase& t = owner_->DataFile();
  const std::string problem = ChangeFileExt(problemPath, ".DB");
  // A problem table from an earlier run is removed even if this run finds nothing, so its presence
  // tells of problems in this one.
  related_->RemoveTable(problem);
  std::unique_ptr<IPDXRecordSink> out;
  std::uint32_t copied = 0;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  t.First();
  // First is followed by Next before a record is read, so the loop's own Next reaches the first
  // record and none is skipped.
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    // The work is done on a copy because Append stores new blob descriptors in the record it is
    // given, which must not reach the table's own buffer.
    std::memcpy(rec.data(), t.CurrentRecord(), rec.size());
    if (RecordProblem(rec.data(), allChecks) == 0) continue;
    // The problem table is made only at the first bad record, so a table without problems leaves
    // none behind.
    if (!out)
      if (PDXResult made = related_->MakeTableLike(t.FileName, problem, out); made != 0) return made;
    // The record goes over with its blobs, each read in full and written anew.
    std::vector<std::pair<int, std::string>> blobs;
    for (const auto& f : t.Fields()) {
      if (!pk::IsBlobKind(f.Kind)) continue;
      std::string value;
      if (PDXResult b = owner_->ReadBlobValue(f.FieldNo, rec.data(), value); b != 0) return b;
      blobs.emplace_back(f.FieldNo, std::move(value));
    }
    if (PDXResult a = out->Append(rec.data(), blobs); a != 0) return a;
    ++copied;
  }
  if (out) out->Flush();
  return copied > 0 ? 176 : 0;
}

// Tests a record's links and record constraints before it is stored or deleted. Mode 4 is a
// delete, mode 3 a change with both records, and mode 2 looks at the new record only. It changes
// no table; CascadeLinks carries out what a cascade link demands.
PDXResult TPDXValFile::ValidateRecord(int mode, const std::uint8_t* newRecord, const std::uint8_t* oldRecord) {
  if (LinksChanged) return 169;
  if (!owner_) return 0;
  if (mode != 4 && newRecord)
    for (const auto& c : RecordConstraints)
      if (c.Expression && !c.Expression->Accepts(newRecord)) throw PDXError(c.Message);
  const auto& fields = owner_->DataFile().Fields();
  // Collects the stored bytes of the link fields and answers false when all of them are blank or a
  // field number is out of range.
  auto linkValues = [&](const std::uint8_t* rec, const std::vector<std::uint16_t>& nums, std::vector<std::string>& out) {
    out.clear();
    bool blank = true;
    for (std::uint16_t n : nums) {
      if (n < 1 || n > fields.size()) return false;
      const auto& f = fields[n - 1u];
      out.emplace_back(reinterpret_cast<const char*>(rec + f.Offset), f.Length);
      blank = blank && IsBlankBytes(rec + f.Offset, f.Length);
    }
    return !blank;
  };
  std::vector<std::string> oldKey, newKey;
  if ((mode == 3 || mode == 4) && oldRecord) {
    for (const auto& l : MasterLinks) {
      // No detail can hang on a blank old key, so the link is passed over.
      if (!linkValues(oldRecord, l.Fields, oldKey)) continue;
      bool changed = mode == 4;
      bool newBlank = false;
      if (mode == 3 && newRecord) {
        newBlank = !linkValues(newRecord, l.Fields, newKey);
        // A change matters only if the key bytes differ; editing other fields of a master with key
        // 7 leaves its details alone.
        changed = newKey != oldKey;
      }
      if (!changed) continue;
      const std::optional<bool> holds = LinkedHolds(l.OtherTable, l.OtherFields, oldKey);
      if (!holds) continue;
      const bool has = *holds;
      // Rule 0 refuses to delete or re-key a master that still has details. Rule 1 would carry the
      // change over, but not a key that becomes blank, since the details would be left without a
      // master; that gives 156.
      if (l.Rule == 0 && has) return 155;
      if (l.Rule == 1 && mode == 3 && newBlank && has) return 156;
    }
  }
  if ((mode == 2 || mode == 3) && newRecord) {
    PDXResult result = 0;
    for (const auto& l : ChildLinks) {
      if (!linkValues(newRecord, l.Fields, newKey)) {
        // A blank key is remembered and the loop goes on, so a missing master in a later link
        // (154) is reported ahead of it.
        result = 157;
        continue;
      }
      if (LinkedHolds(l.OtherTable, l.OtherFields, newKey) == false) return 154;
    }
    if (result != 0) return result;
  }
  return 0;
}

// A cascade link carries a master's delete or key change to its detail records: each
// detail record holding the old key is deleted, or its link fields take the new key. A
// detail record that cannot be changed (locked by another user, say) is tried again after
// a short random wait, at most kCascadeAttempts times in a row; then the failure is
// reported and the details not yet reached stay as they are.
PDXResult TPDXValFile::CascadeLinks(int mode, const std::uint8_t* newRecord, const std::uint8_t* oldRecord) {
  // Only a change with both records or a delete with the old record can cascade; anything else has
  // nothing to carry and counts as success.
  if (!owner_ || !related_ || !oldRecord || (mode != 3 && mode != 4) || (mode == 3 && !newRecord)) return 0;
  const auto& fields = owner_->DataFile().Fields();
  auto keyOf = [&](const std::uint8_t* rec, const std::vector<std::uint16_t>& nums, std::vector<std::string>& out) {
    out.clear();
    bool blank = true;
    for (std::uint16_t n : nums) {
      if (n < 1 || n > fields.size()) return false;
      const auto& f = fields[n - 1u];
      out.emplace_back(reinterpret_cast<const char*>(rec + f.Offset), f.Length);
      blank = blank && IsBlankBytes(rec + f.Offset, f.Length);
    }
    return !blank;
  };
  for (const auto& l : MasterLinks) {
    if (l.Rule != 1) continue;
    std::vector<std::string> oldKey, newKey;
    if (!keyOf(oldRecord, l.Fields, oldKey)) continue;
    if (mode == 3) {
      // The answer for a blank new key is not used here, because ValidateRecord is where such a
      // change is refused with 156.
      keyOf(newRecord, l.Fields, newKey);
      if (newKey == oldKey) continue;
    }
    // A null new key tells the detail table to delete the matching records; otherwise they take
    // the new key.
    PDXResult r = related_->CascadeToDetail(TablePathBeside(path_, l.OtherTable), l.OtherFields, oldKey,
                                            mode == 3 ? &newKey : nullptr, kCascadeAttempts);
    // The first failure ends the run, and links handled before it are not undone here.
    if (r != 0) return r;
  }
  return 0;
}
