#include "paradox/pdxval.h"

#include "paradox/pdxlocale.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <random>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "base/inifile.h"
#include "base/textcodec.h"
#include "paradox/pdxexprparse.h"
#include "paradox/pdxfamily.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace fs = std::filesystem;

namespace {

bool FileExists(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string CString(const char* p, std::size_t max) { return std::string(p, strnlen(p, max)); }

void PutCString(std::string& out, std::size_t at, const std::string& s, std::size_t area) {
  std::memcpy(out.data() + at, s.data(), std::min(s.size(), area - 1));
}

// Reads the whole file.
std::string Slurp(const std::string& path) {
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone);
  return f.ReadBytes(f.Size());
}

class Reader {
 public:
  Reader(const std::string& data, std::string name) : d_(data), name_(std::move(name)) {}
  void Need(std::size_t at, std::size_t n, const char* what) const {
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

}  // namespace

TPDXValFile::TPDXValFile(std::string valPath, TPXTable* owner) : path_(std::move(valPath)), owner_(owner) {}

TPDXValFile::~TPDXValFile() = default;

std::string TPDXValFile::DbPath() const { return owner_ ? owner_->FileName : ChangeFileExt(path_, ".DB"); }

PDXResult TPDXValFile::OpenValStream() {
  if (open_) return 0;
  if (owner_) {
    dbCounter_ = owner_->Header()[pxh::ChangeCount2];
    dbTimeStamp_ = le::I32(owner_->ExtHeader + pxh::ExtTimeStamp);
  } else {
    std::string db = DbPath();
    if (!FileExists(db)) return 25;
    TFileStream f(db, fm::OpenRead | fm::ShareDenyNone);
    std::uint8_t h[pxh::Size + pxh::ExtSize] = {};
    if (f.Read(h, sizeof h) != static_cast<std::int64_t>(sizeof h)) throw PDXError(ExtractFileName(db) + ": damaged table file: the header is cut short");
    dbCounter_ = h[pxh::ChangeCount2];
    dbTimeStamp_ = le::I32(h + 0x60);
  }
  open_ = true;
  return 0;
}

void TPDXValFile::CloseValStream() { open_ = false; }

void TPDXValFile::LoadValFile() {
  std::string data = Slurp(path_);
  std::string name = ExtractFileName(path_);
  Reader r(data, name);
  r.Need(0, kHeaderSize, "the header");
  std::memcpy(Header, data.data(), kHeaderSize);
  const std::size_t nameLen = Header[1] == 12 ? 261 : 79;
  // Field section first: the check records need the field sizes.
  std::size_t fs0 = le::U16(Header + 9);
  std::size_t n = r.U16(fs0, "the field section");
  if (n > 255) throw PDXError(name + ": damaged validity file: " + std::to_string(n) + " fields");
  std::size_t at = fs0 + 6;
  r.Need(at, 4 * n + nameLen, "the field section");
  Fields.assign(n, TPDXValField{});
  for (std::size_t i = 0; i < n; ++i) Fields[i].Number = le::U16(data.data() + at + 2 * i);
  at += 2 * n;
  for (std::size_t i = 0; i < n; ++i) {
    auto& f = Fields[i];
    f.Type = static_cast<std::uint8_t>(data[at + 2 * i]);
    f.SizeByte = static_cast<std::uint8_t>(data[at + 2 * i + 1]);
    f.Kind = PDXTypeToKind(f.Type);
    if (f.Kind == pk::BCD) {
      f.Size = 17;
      f.Decimals = f.SizeByte;
    } else {
      f.Size = f.SizeByte;
    }
  }
  at += 2 * n + nameLen;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t end = data.find('\0', at);
    if (end == std::string::npos) throw PDXError(name + ": damaged validity file: a field name runs past the end");
    Fields[i].Name = data.substr(at, end - at);
    at = end + 1;
  }
  // Check records.
  Checks.clear();
  at = kHeaderSize;
  for (int c = 0; c < Header[2]; ++c) {
    std::string head = r.Bytes(at, kCheckHeadSize, "a check record");
    auto* h = reinterpret_cast<const std::uint8_t*>(head.data());
    TPDXValCheck chk;
    std::size_t fi = h[0];
    if (fi >= n) throw PDXError(name + ": damaged validity file: a check names field " + std::to_string(fi + 1));
    chk.FieldNo = static_cast<std::uint16_t>(fi + 1);
    chk.Required = h[2] != 0;
    chk.LookupKind = h[3];
    at += kCheckHeadSize;
    std::size_t size = Fields[fi].Size;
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
      chk.Picture = pic.substr(0, std::min<std::size_t>(h[1] - 1, pic.find('\0')));
      at += h[1];
    }
    Checks.push_back(chk);
  }
  // Referential-integrity section.
  ChildLinks.clear();
  MasterLinks.clear();
  MasterKeyFields.clear();
  std::size_t ri = le::U16(Header + 13);
  if (ri != 0) {
    std::size_t count = r.U16(ri, "the link section");
    at = ri + 2;
    r.Need(at, count * kChildLinkSize, "the child links");
    for (std::size_t k = 0; k < count; ++k, at += kChildLinkSize) {
      const char* p = data.data() + at;
      TPDXRefIntRec l;
      l.Name = CString(p, 64);
      l.IndexName = CString(p + 64, 114);
      l.Carried[0] = static_cast<std::uint8_t>(p[178]);
      l.Carried[1] = static_cast<std::uint8_t>(p[179]);
      l.OtherTable = CString(p + 212, 198);
      l.Rule = static_cast<std::uint8_t>(p[410]);
      std::size_t fc = std::min<std::size_t>(le::U16(p + 414), 16);
      for (std::size_t i = 0; i < fc; ++i) {
        l.Fields.push_back(le::U16(p + 416 + 2 * i));
        l.OtherFields.push_back(le::U16(p + 448 + 2 * i));
      }
      ChildLinks.push_back(l);
    }
    if (r.U16(at, "the master-link flag") != 0) {
      at += 2;
      r.Need(at, kMasterBlockSize, "the master-link block");
      const char* b = data.data() + at;
      std::size_t kc = std::min<std::size_t>(le::U16(b + 148), 16);
      for (std::size_t i = 0; i < kc; ++i) MasterKeyFields.push_back(le::U16(b + 150 + 2 * i));
      std::size_t p = le::U16(b + 182);
      at += kMasterBlockSize;
      r.Need(at, p * kMasterLinkSize, "the master links");
      for (std::size_t k = 0; k < p; ++k, at += kMasterLinkSize) {
        const char* m = data.data() + at;
        TPDXRefIntRec l;
        l.Name = CString(m, 64);
        l.OtherTable = CString(m + 64, 82);
        l.IndexName = CString(m + 146, 114);
        l.Carried[0] = static_cast<std::uint8_t>(m[260]);
        l.Carried[1] = static_cast<std::uint8_t>(m[261]);
        l.Rule = static_cast<std::uint8_t>(m[262]);
        for (std::size_t i = 0; i < kc; ++i) {
          l.Fields.push_back(MasterKeyFields[i]);
          l.OtherFields.push_back(le::U16(m + 266 + 2 * i));
        }
        MasterLinks.push_back(l);
      }
    }
  }
  ChecksChanged = LinksChanged = false;
}

void TPDXValFile::SaveValFile() {
  std::uint8_t counter = dbCounter_;
  std::int32_t stamp = dbTimeStamp_;
  std::vector<std::uint16_t> numbers;
  if (owner_) {
    // Every save advances the table's counter, so an older copy of the file is refused.
    std::uint8_t* th = owner_->Header();
    th[pxh::ChangeCount2] = static_cast<std::uint8_t>(th[pxh::ChangeCount2] + 1);
    owner_->WriteHeader();
    counter = th[pxh::ChangeCount2];
    stamp = le::I32(owner_->ExtHeader + pxh::ExtTimeStamp);
    Fields.clear();
    for (const auto& f : owner_->Fields()) {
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
      TFileStream db(owner_->FileName, fm::OpenRead | fm::ShareDenyNone);
      db.SetPosition(pxh::Size + le::U16(owner_->ExtHeader + pxh::ExtFieldNumbers));
      std::string raw = db.ReadBytes(2 * static_cast<std::int64_t>(Fields.size()));
      for (std::size_t i = 0; i < Fields.size(); ++i) Fields[i].Number = le::U16(raw.data() + 2 * i);
    } catch (const EStreamError&) {
    }
  }
  std::string out(kHeaderSize, '\0');
  out[0] = static_cast<char>(counter);
  out[1] = 12;
  out[2] = static_cast<char>(Checks.size());
  le::PutI32(out.data() + 3, stamp);
  le::PutU16(out.data() + 7, static_cast<std::uint16_t>(Fields.size() + 1));
  for (const auto& c : Checks) {
    std::string head(kCheckHeadSize, '\0');
    head[0] = static_cast<char>(c.FieldNo - 1);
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
  bool links = !ChildLinks.empty() || !MasterLinks.empty();
  if (links) {
    le::PutU16(out.data() + 13, static_cast<std::uint16_t>(out.size()));
    std::string sec(2, '\0');
    le::PutU16(sec.data(), static_cast<std::uint16_t>(ChildLinks.size()));
    for (const auto& l : ChildLinks) {
      std::string rec(kChildLinkSize, '\0');
      PutCString(rec, 0, l.Name, 64);
      PutCString(rec, 64, l.IndexName, 114);
      rec[178] = static_cast<char>(l.Carried[0]);
      rec[179] = static_cast<char>(l.Carried[1]);
      PutCString(rec, 212, l.OtherTable, 198);
      rec[410] = static_cast<char>(l.Rule);
      le::PutU16(rec.data() + 414, static_cast<std::uint16_t>(l.Fields.size()));
      for (std::size_t i = 0; i < l.Fields.size() && i < 16; ++i) {
        le::PutU16(rec.data() + 416 + 2 * i, l.Fields[i]);
        le::PutU16(rec.data() + 448 + 2 * i, i < l.OtherFields.size() ? l.OtherFields[i] : 0);
      }
      sec += rec;
    }
    std::string flag(2, '\0');
    le::PutU16(flag.data(), MasterLinks.empty() ? 0 : 1);
    sec += flag;
    if (!MasterLinks.empty()) {
      std::string blk(kMasterBlockSize, '\0');
      le::PutU16(blk.data() + 148, static_cast<std::uint16_t>(MasterKeyFields.size()));
      for (std::size_t i = 0; i < MasterKeyFields.size() && i < 16; ++i) le::PutU16(blk.data() + 150 + 2 * i, MasterKeyFields[i]);
      le::PutU16(blk.data() + 182, static_cast<std::uint16_t>(MasterLinks.size()));
      sec += blk;
      for (const auto& l : MasterLinks) {
        std::string rec(kMasterLinkSize, '\0');
        PutCString(rec, 0, l.Name, 64);
        PutCString(rec, 64, l.OtherTable, 82);
        PutCString(rec, 146, l.IndexName, 114);
        rec[260] = static_cast<char>(l.Carried[0]);
        rec[261] = static_cast<char>(l.Carried[1]);
        rec[262] = static_cast<char>(l.Rule);
        for (std::size_t i = 0; i < l.OtherFields.size() && i < 16; ++i) le::PutU16(rec.data() + 266 + 2 * i, l.OtherFields[i]);
        sec += rec;
      }
    }
    out += sec;
  }
  le::PutU16(out.data() + 9, static_cast<std::uint16_t>(out.size()));
  std::size_t namesLen = 0;
  for (const auto& f : Fields) namesLen += f.Name.size() + 1;
  std::string fsec(6, '\0');
  le::PutU16(fsec.data(), static_cast<std::uint16_t>(Fields.size()));
  le::PutU16(fsec.data() + 4, static_cast<std::uint16_t>(261 + namesLen));
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    char w[2];
    le::PutU16(w, owner_ ? Fields[i].Number : static_cast<std::uint16_t>(i + 1));
    fsec.append(w, 2);
  }
  for (const auto& f : Fields) {
    fsec += static_cast<char>(f.Type);
    fsec += static_cast<char>(f.SizeByte);
  }
  std::string path(261, '\0');
  PutCString(path, 0, DbPath(), 261);
  fsec += path;
  for (const auto& f : Fields) fsec += f.Name + '\0';
  out += fsec;
  std::memcpy(Header, out.data(), kHeaderSize);
  DefaultFileEnv().ReplaceFile(path_, out);
  // What is saved is no longer a change that an integrity check has to look at.
  ChecksChanged = LinksChanged = false;
  for (auto& c : Checks) c.Changed = false;
  for (auto& l : ChildLinks) l.Changed = false;
}

PDXResult TPDXValFile::CompareWithTable() {
  if (!owner_) return 0;
  const auto& tf = owner_->Fields();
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
  if (owner_ && Header[0] != owner_->Header()[pxh::ChangeCount2]) {
    CloseValStream();
    return 140;
  }
  PDXResult r = CompareWithTable();
  if (r == 0 && owner_)
    for (std::size_t i = 0; i < Checks.size(); ++i) owner_->SetFieldValCheck(Checks[i].FieldNo, static_cast<int>(i + 1));
  return r;
}

PDXResult TPDXValFile::SetValCheck(const TPDXValCheckDesc& desc) {
  if (desc.FieldNo < 1 || desc.FieldNo > Fields.size()) return 186;
  const TPDXValField& f = Fields[desc.FieldNo - 1];
  auto convert = [&](const char* text, std::string& out, PDXResult failure) -> PDXResult {
    std::string t = CString(text, 256);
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
  auto it = std::find_if(Checks.begin(), Checks.end(), [&](const TPDXValCheck& x) { return x.FieldNo == desc.FieldNo; });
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

std::string TPDXValFile::CheckValueToText(const TPDXValField& f, const std::string& stored) const {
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
  MasterKeyFields = keyFields;
  TPDXRefIntRec l;
  l.Name = CString(desc.Name, 26);
  l.OtherTable = detailTable;
  l.Rule = desc.Rule;
  for (std::size_t i = 0; i < desc.FieldCount && i < 16; ++i) {
    l.Fields.push_back(i < keyFields.size() ? keyFields[i] : 0);
    l.OtherFields.push_back(desc.Fields[i]);
  }
  MasterLinks.push_back(l);
  LinksChanged = true;
}

PDXResult TPDXValFile::AddChildLink(const TPDXRIntDesc& desc) {
  TPDXRefIntRec l;
  l.Name = CString(desc.Name, 26);
  l.OtherTable = CString(desc.ParentTable, 26);
  l.Rule = desc.Rule;
  std::vector<std::uint16_t> keys;
  for (std::uint16_t i = 0; i < desc.FieldCount && i < 16; ++i) {
    l.Fields.push_back(desc.Fields[i]);
    l.OtherFields.push_back(static_cast<std::uint16_t>(i + 1));
    keys.push_back(static_cast<std::uint16_t>(i + 1));
  }
  ChildLinks.push_back(l);
  LinksChanged = true;
  // Record the link in the master's validity file as well.
  std::string masterVal = ChangeFileExt(ExtractFilePath(path_) + l.OtherTable, ".VAL");
  TPDXValFile master(masterVal, nullptr);
  PDXResult r = master.OpenValStream();
  if (r != 0) return r;
  if (FileExists(masterVal)) {
    master.LoadValFile();
  } else {
    TPXTable parent;
    r = parent.OpenToRead(ChangeFileExt(masterVal, ".DB"));
    if (r != 0) return r;
    master.SetFieldList(parent.Fields(), static_cast<int>(parent.Fields().size()));
    parent.Close();
  }
  master.AddMasterLink(desc, ExtractFileName(DbPath()), keys);
  master.SaveValFile();
  return 0;
}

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
  if (!FileExists(db)) return 25;
  try {
    TFileStream f(db, fm::OpenReadWrite | fm::ShareExclusive);
    std::uint8_t h[pxh::Size + pxh::ExtSize];
    f.ReadBuffer(h, sizeof h);
    std::int64_t at = pxh::Size + le::U16(h + pxh::Size + pxh::ExtFieldNumbers);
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

void TPDXValFile::RemoveLinksOf(const std::string& tableFileName) {
  std::string base = ChangeFileExt(ExtractFileName(tableFileName), "");
  std::vector<std::string> related;
  for (const auto* list : {&ChildLinks, &MasterLinks})
    for (const auto& l : *list) {
      std::string other = ChangeFileExt(ExtractFileName(l.OtherTable), "");
      if (std::none_of(related.begin(), related.end(), [&](const std::string& r) { return SameText(r, other); }))
        related.push_back(other);
    }
  for (const auto& other : related) {
    std::string path = ResolveFileCase(ChangeFileExt(ExtractFilePath(path_) + other, ".VAL"));
    if (!FileExists(path)) continue;
    TPDXValFile v(path, nullptr);
    if (v.OpenValStream() != 0) continue;
    v.LoadValFile();
    auto names = [&](const TPDXRefIntRec& l) { return SameText(ChangeFileExt(ExtractFileName(l.OtherTable), ""), base); };
    std::size_t before = v.ChildLinks.size() + v.MasterLinks.size();
    v.ChildLinks.erase(std::remove_if(v.ChildLinks.begin(), v.ChildLinks.end(), names), v.ChildLinks.end());
    v.MasterLinks.erase(std::remove_if(v.MasterLinks.begin(), v.MasterLinks.end(), names), v.MasterLinks.end());
    if (v.ChildLinks.size() + v.MasterLinks.size() != before) v.SaveValFile();
  }
}

bool TPDXValFile::HasDetailRecords() {
  for (const auto& l : MasterLinks) {
    TPXTable detail;
    if (detail.OpenToRead(TablePathBeside(path_, l.OtherTable)) == 0 && detail.GetRecordCount() > 0) return true;
  }
  return false;
}

namespace {

// A related table opened for looking only (no locks, read-only), closed after the call.
std::unique_ptr<TPXTable> OpenRelated(const std::string& valPath, const std::string& name) {
  auto t = std::make_unique<TPXTable>();
  try {
    if (t->OpenToRead(TablePathBeside(valPath, name)) != 0) return nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
  return t;
}

// Whether some record of t holds, in its fields `fields`, the bytes of `values` (one value
// per field, in order).
bool AnyRecordHolds(TPXTable& t, const std::vector<std::uint16_t>& fields, const std::vector<std::string>& values) {
  if (t.PrimaryIndex && !fields.empty()) {
    // Fields that lead the primary key are searched through the index.
    bool leading = true;
    std::string key;
    for (std::size_t i = 0; i < fields.size() && leading; ++i) {
      leading = fields[i] == i + 1 && static_cast<int>(i) < t.HeaderU16(pxh::KeyFieldCount);
      key += values[i];
    }
    if (leading) return t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<int>(key.size())) == 0;
  }
  t.First();
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    bool all = true;
    for (std::size_t i = 0; i < fields.size() && all; ++i) {
      if (fields[i] < 1 || fields[i] > t.Fields().size()) return false;
      const auto& f = t.Fields()[fields[i] - 1u];
      all = values[i].size() == f.Length && std::memcmp(t.CurrentRecord() + f.Offset, values[i].data(), f.Length) == 0;
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

PDXResult TPDXValFile::CheckStored(const TPDXValCheck& check, const TPDXFieldDesc& f, const std::uint8_t* stored,
                                   bool blankIsMissing) {
  if (blankIsMissing && IsBlankBytes(stored, f.Length)) return check.Required ? 150 : 0;
  auto compare = [&](const std::string& bound) {
    if (f.Kind == pk::Alpha && owner_->Driver) return CompareWeighted(*owner_->Driver, stored, bound.data(), f.Length);
    return CompareBytes(stored, bound.data(), f.Length);
  };
  if (check.HasMin && check.Min.size() == f.Length && compare(check.Min) < 0) return 151;
  if (check.HasMax && check.Max.size() == f.Length && compare(check.Max) > 0) return 152;
  if (!check.LookupTable.empty() && !IsBlankBytes(stored, f.Length)) {
    auto lookup = OpenRelated(path_, check.LookupTable);
    if (lookup && !lookup->Fields().empty()) {
      std::string v(reinterpret_cast<const char*>(stored), f.Length);
      if (!AnyRecordHolds(*lookup, {1}, {v})) return 153;
    }
  }
  return 0;
}

PDXResult TPDXValFile::CheckField(int fieldNo, const std::uint8_t* record, const void* value) {
  (void)record;
  if (ChecksChanged) return 168;
  if (!owner_ || fieldNo < 1 || fieldNo > static_cast<int>(owner_->Fields().size())) return 0;
  const TPDXFieldDesc& f = owner_->Fields()[static_cast<std::size_t>(fieldNo - 1)];
  const TPDXValCheck* check = nullptr;
  for (const auto& c : Checks)
    if (c.FieldNo == fieldNo) check = &c;
  // The value as it would be stored, alone in a record.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(owner_->RecordSize()), 0);
  if (value) {
    owner_->TPXBase::PutField(fieldNo, rec.data(), value);
    if (f.Kind == pk::Alpha) ZeroAfterNul(rec.data() + f.Offset, f.Length);
  }
  PDXResult result = 0;
  // A value given is compared with the bounds even when it is stored blank.
  if (check) result = value ? CheckStored(*check, f, rec.data() + f.Offset, false) : (check->Required ? 150 : 0);
  for (const auto& c : FieldConstraints)
    if (c.FieldNo == fieldNo && c.Expression && !c.Expression->Accepts(rec.data())) throw PDXError(c.Message);
  return result;
}

PDXResult TPDXValFile::AddFieldConstraint(int fieldNo, const std::string& text, const std::string& message) {
  if (!owner_ || fieldNo < 1 || fieldNo > static_cast<int>(owner_->Fields().size())) return 43;
  auto filter = std::make_shared<TPDXCompiledFilter>(owner_, text, pdxfo::CaseInsensitive);
  FieldConstraints.push_back({fieldNo, std::move(filter), message});
  owner_->SetFieldValCheck(fieldNo, std::max<int>(1, owner_->Fields()[static_cast<std::size_t>(fieldNo - 1)].ValCheck));
  return 0;
}

PDXResult TPDXValFile::AddRecordConstraint(const std::string& text, const std::string& message) {
  if (!owner_) return 120;
  RecordConstraints.push_back({0, std::make_shared<TPDXCompiledFilter>(owner_, text, pdxfo::CaseInsensitive), message});
  return 0;
}

PDXResult TPDXValFile::CheckChildLink(const TPDXRefIntRec& link, const std::uint8_t* record) {
  const auto& fields = owner_->Fields();
  std::vector<std::string> key;
  bool blank = true;
  for (std::uint16_t n : link.Fields) {
    if (n < 1 || n > fields.size()) return 120;
    const auto& f = fields[n - 1u];
    key.emplace_back(reinterpret_cast<const char*>(record + f.Offset), f.Length);
    blank = blank && IsBlankBytes(record + f.Offset, f.Length);
  }
  if (blank) return 157;
  auto master = OpenRelated(path_, link.OtherTable);
  if (master && !AnyRecordHolds(*master, link.OtherFields, key)) return 154;
  return 0;
}

PDXResult TPDXValFile::CheckIntegrity(const std::string& problemPath, bool allChecks) {
  if (!owner_ || problemPath.empty()) return 0;
  TPXTable& t = *owner_;
  const std::string problem = ChangeFileExt(problemPath, ".DB");
  for (const auto& f : FamilyFiles(problem)) DefaultFileEnv().RemoveFile(f);
  std::unique_ptr<TPXTable> out;
  std::uint32_t copied = 0;
  const auto& fields = t.Fields();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()));
  std::vector<std::uint8_t> copy(rec.size());
  t.First();
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    std::memcpy(rec.data(), t.CurrentRecord(), rec.size());
    PDXResult r = 0;
    for (const auto& c : Checks) {
      if ((!allChecks && !c.Changed) || c.FieldNo < 1 || c.FieldNo > fields.size()) continue;
      const auto& f = fields[c.FieldNo - 1u];
      if ((r = CheckStored(c, f, rec.data() + f.Offset, true)) != 0) break;
    }
    for (std::size_t i = 0; r == 0 && i < ChildLinks.size(); ++i)
      if (allChecks || ChildLinks[i].Changed) r = CheckChildLink(ChildLinks[i], rec.data());
    if (r == 0) continue;
    if (!out) {
      PDXResult made = CreateEmptyCopy(t.FileName, problem);
      if (made != 0) return made;
      out = std::make_unique<TPXTable>();
      out->NoLock = true;
      out->Exclusive = true;
      out->FileName = problem;
      if ((made = out->Open()) != 0) return made;
    }
    // The record goes over with its blobs, each read in full and written anew.
    std::memcpy(copy.data(), rec.data(), rec.size());
    for (const auto& f : fields) {
      if (!pk::IsBlobKind(f.Kind)) continue;
      std::string value;
      PDXResult b = t.ReadBlobValue(f.FieldNo, rec.data(), value);
      std::memset(copy.data() + f.Offset, 0, f.Length);
      if (b == 0 && !value.empty()) b = out->PutBlob(f.FieldNo, copy.data(), value);
      if (b != 0) return b;
    }
    PDXResult a = out->AppendRecord(copy.data());
    if (a != 0) return a;
    ++copied;
  }
  if (out) out->Flush();
  return copied > 0 ? 176 : 0;
}

PDXResult TPDXValFile::ValidateRecord(int mode, const std::uint8_t* newRecord, const std::uint8_t* oldRecord) {
  if (LinksChanged) return 169;
  if (!owner_) return 0;
  if (mode != 4 && newRecord)
    for (const auto& c : RecordConstraints)
      if (c.Expression && !c.Expression->Accepts(newRecord)) throw PDXError(c.Message);
  const auto& fields = owner_->Fields();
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
      if (!linkValues(oldRecord, l.Fields, oldKey)) continue;
      bool changed = mode == 4;
      bool newBlank = false;
      if (mode == 3 && newRecord) {
        newBlank = !linkValues(newRecord, l.Fields, newKey);
        changed = newKey != oldKey;
      }
      if (!changed) continue;
      auto detail = OpenRelated(path_, l.OtherTable);
      if (!detail) continue;
      bool has = AnyRecordHolds(*detail, l.OtherFields, oldKey);
      if (l.Rule == 0 && has) return 155;
      if (l.Rule == 1 && mode == 3 && newBlank && has) return 156;
    }
  }
  if ((mode == 2 || mode == 3) && newRecord) {
    PDXResult result = 0;
    for (const auto& l : ChildLinks) {
      if (!linkValues(newRecord, l.Fields, newKey)) {
        result = 157;
        continue;
      }
      auto master = OpenRelated(path_, l.OtherTable);
      if (!master) continue;
      if (!AnyRecordHolds(*master, l.OtherFields, newKey)) return 154;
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
  if (!owner_ || !oldRecord || (mode != 3 && mode != 4) || (mode == 3 && !newRecord)) return 0;
  const auto& fields = owner_->Fields();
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
  std::minstd_rand wait(static_cast<unsigned>(std::random_device{}()));
  for (const auto& l : MasterLinks) {
    if (l.Rule != 1) continue;
    std::vector<std::string> oldKey, newKey;
    if (!keyOf(oldRecord, l.Fields, oldKey)) continue;
    if (mode == 3) {
      keyOf(newRecord, l.Fields, newKey);
      if (newKey == oldKey) continue;
    }
    TPXTable detail(owner_->Database);
    detail.NoLock = owner_->NoLock || !owner_->Database;
    detail.FileName = TablePathBeside(path_, l.OtherTable);
    std::error_code ec;
    if (!fs::is_regular_file(detail.FileName, ec)) continue;  // a missing detail table: the link is dropped
    PDXResult r = detail.Open();
    if (r != 0) return r;
    int failures = 0;
    std::uint64_t guard = std::uint64_t(detail.GetRecordCount()) + kCascadeAttempts + 1;
    // Each attempt holds the detail table's mutex while it finds a detail record, locks it
    // and changes it, so no other user changes the details in between.
    TPDXLck* lock = (!detail.NoLock && detail.Database && detail.Database->Lock) ? detail.Database->Lock.get() : nullptr;
    const int entry = detail.LockInfo.Entry;
    while (guard-- > 0) {
      const bool held = !lock || lock->LockMutex(entry) == 0;
      r = held ? 0 : 60;
      bool found = false;
      if (held) {
        try {
          found = AnyRecordHolds(detail, l.OtherFields, oldKey);
          if (found) r = detail.LockRecordAt(detail.GetPosition());
          if (found && r == 0) {
            if (mode == 4) {
              r = detail.DeleteRecord();
            } else {
              std::vector<std::uint8_t> rec(detail.CurrentRecord(), detail.CurrentRecord() + detail.RecordSize());
              for (std::size_t i = 0; i < l.OtherFields.size() && r == 0; ++i) {
                std::uint16_t n = l.OtherFields[i];
                if (n < 1 || n > detail.Fields().size() || newKey[i].size() != detail.Fields()[n - 1u].Length) r = 120;
                else std::memcpy(rec.data() + detail.Fields()[n - 1u].Offset, newKey[i].data(), newKey[i].size());
              }
              if (r == 0) r = detail.UpdateRecord(rec.data());
            }
            detail.UnlockRecords(0, true);
          }
        } catch (...) {
          if (lock) lock->UnlockMutex(entry);
          throw;
        }
        if (lock) lock->UnlockMutex(entry);
        if (!found) break;
      }
      if (r == 0) {
        failures = 0;
        continue;
      }
      if (r == 120 || ++failures >= kCascadeAttempts) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int>(60, static_cast<int>(wait() % 200) + 1)));
    }
  }
  return 0;
}
