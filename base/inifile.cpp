#include "base/inifile.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/stringlist.h"
#include "base/textcodec.h"

namespace {

struct Entry {
  std::string raw;    // the line as it stands in the file
  bool isKey = false;
  std::string key;    // trimmed
  std::string value;  // trimmed, quotes not yet removed
};

struct Section {
  bool hasHeader = false;  // false only for the text before the first header
  std::string name;
  std::string header;
  std::vector<Entry> entries;
};

std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& fileName) {
  FileStamp s;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char32_t kKeptByte = 0xDC00;  // U+DC80..U+DCFF: a byte kept as it was (as gbk::Decode keeps them)

// UTF-8 text as it stands; a byte that is no part of a well-formed sequence is kept as it was.
std::string Utf8KeepingBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t len = gbk::Utf8SequenceAt(bytes, pos);
    if (len) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      gbk::AppendUtf8(out, kKeptByte + static_cast<unsigned char>(bytes[pos]));
      ++pos;
    }
  }
  return out;
}

// How unlikely a character is in the text of the program's files, from 0 (ASCII) to 5: a
// hanzi of GB2312's first level 1; one of its second level, and the punctuation of Chinese
// text (CJK symbols and punctuation, full-width forms, general punctuation) 2; any other
// hanzi 3; the other characters of GB2312 (symbols, Greek, Cyrillic, kana, box drawing,
// pinyin letters) 4; anything else, and a byte kept as it was, 5.
int Unlikeliness(char32_t cp) {
  if (cp < 0x80) return 0;
  if ((cp >= 0x2010 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF)) return 2;
  if (cp >= 0xE000 && cp <= 0xF8FF) return 5;  // private use
  unsigned char b[4];
  const bool gb2312 = gbk::EncodeChar(cp, b) == 2 && b[1] >= 0xA1 &&
                      ((b[0] >= 0xA1 && b[0] <= 0xA9) || (b[0] >= 0xB0 && b[0] <= 0xF7));
  if (gb2312 && b[0] >= 0xB0) return b[0] <= 0xD7 ? 1 : 2;
  const bool hanzi = (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
                     (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
  if (hanzi) return 3;
  return gb2312 ? 4 : 5;
}

int UnlikelinessOf(std::string_view text) {
  int sum = 0;
  for (std::size_t pos = 0; pos < text.size();) sum += Unlikeliness(gbk::NextUtf8(text, pos));
  return sum;
}

// The two readings of a line of a file without the byte-order mark.
struct UnmarkedLine {
  std::string asUtf8;  // stray bytes kept
  std::string asGbk;
  bool utf8 = false;   // well-formed UTF-8
  bool gbk = false;    // GBK throughout
  int gbkLikelierBy = 0;  // the UTF-8 reading's unlikeliness less the GBK one's

  explicit UnmarkedLine(std::string_view line)
      : asUtf8(Utf8KeepingBytes(line)), asGbk(gbk::Decode(line)), utf8(gbk::IsWellFormedUtf8(line)),
        gbk(!gbk::HasUndecodedBytes(asGbk)), gbkLikelierBy(UnlikelinessOf(asUtf8) - UnlikelinessOf(asGbk)) {}
  bool Ambiguous() const { return utf8 && gbk && asUtf8 != asGbk; }
  bool OnlyUtf8() const { return utf8 && !gbk; }
  bool OnlyGbk() const { return gbk && !utf8 && gbkLikelierBy >= 0; }
};

// The text of a file without the byte-order mark (see TIniText). CR and LF are never part
// of a GBK or UTF-8 character, so the lines split alike under either reading.
std::string UnmarkedFileText(std::string_view bytes) {
  std::vector<UnmarkedLine> lines;
  std::vector<std::string_view> breaks;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
    const std::size_t next = std::min(bytes.find_first_not_of("\r\n", end), bytes.size());
    lines.emplace_back(bytes.substr(0, end));
    breaks.push_back(bytes.substr(end, next - end));
    bytes.remove_prefix(next);
  }
  // A line that reads one way only tells how the file was written: an earlier version wrote
  // every line in GBK, an editor in one encoding. When the lines that tell agree, the lines
  // that read both ways follow them; otherwise each goes by the likelier reading. A line
  // whose readings are equally likely follows the lines that read both ways with one
  // likelier when they agree, and is GBK otherwise: the GBK bytes of two hanzi can be one
  // four-byte UTF-8 hanzi as likely (皓博 F0 A9 B2 A9 is 𩲩), those of three two three-byte
  // ones (杞峰华 轷廪), and a file without the mark is mostly one an earlier version wrote.
  bool anyOnlyUtf8 = false, anyOnlyGbk = false, anyLikelierUtf8 = false, anyLikelierGbk = false;
  for (const UnmarkedLine& l : lines) {
    anyOnlyUtf8 = anyOnlyUtf8 || l.OnlyUtf8();
    anyOnlyGbk = anyOnlyGbk || l.OnlyGbk();
    anyLikelierUtf8 = anyLikelierUtf8 || (l.Ambiguous() && l.gbkLikelierBy < 0);
    anyLikelierGbk = anyLikelierGbk || (l.Ambiguous() && l.gbkLikelierBy > 0);
  }
  const bool tiesAsGbk = anyLikelierGbk || !anyLikelierUtf8;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UnmarkedLine& l = lines[i];
    bool asGbk = l.gbk && l.gbkLikelierBy >= 0;
    if (l.Ambiguous() && anyOnlyUtf8 != anyOnlyGbk) asGbk = anyOnlyGbk;
    else if (l.Ambiguous() && l.gbkLikelierBy == 0) asGbk = tiesAsGbk;
    text += asGbk ? l.asGbk : l.asUtf8;
    text += breaks[i];
  }
  return text;
}

// The text of a file kept in UTF-8 (TIniText::Utf8).
std::string Utf8FileText(std::string_view bytes) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    return Utf8KeepingBytes(bytes.substr(kByteOrderMark.size()));
  return UnmarkedFileText(bytes);
}

// The text as a file kept in UTF-8 stores it: the byte-order mark, then the text, a byte
// kept as it was written back as that byte (U+FFFD for anything else not well-formed).
std::string Utf8FileBytes(std::string_view text) {
  std::string out(kByteOrderMark);
  out.reserve(text.size() + kByteOrderMark.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = gbk::Utf8SequenceAt(text, pos);
    if (len) {
      out.append(text.substr(pos, len));
      pos += len;
      continue;
    }
    const char32_t cp = gbk::NextUtf8(text, pos);
    if (cp >= kKeptByte + 0x80 && cp <= kKeptByte + 0xFF) out += static_cast<char>(cp - kKeptByte);
    else gbk::AppendUtf8(out, 0xFFFD);
  }
  return out;
}

}  // namespace

struct TIniFile::Model {
  std::vector<Section> sections;
  FileStamp stamp;

  void Parse(std::string_view text) {
    sections.clear();
    sections.push_back(Section{});
    for (std::string& line : SplitLines(text)) AddLine(std::move(line));
  }

  void AddLine(std::string raw) {
    const std::string t = TrimBlanks(raw);
    if (!t.empty() && t[0] == '[') {
      const std::size_t close = t.rfind(']');
      if (close != std::string::npos && close > 0) {
        Section s;
        s.hasHeader = true;
        s.name = TrimBlanks(std::string_view(t).substr(1, close - 1));
        s.header = std::move(raw);
        sections.push_back(std::move(s));
        return;
      }
    }
    Entry en;
    en.raw = std::move(raw);
    if (!t.empty() && t[0] != ';' && t[0] != '[' && sections.back().hasHeader) {
      en.isKey = true;
      const std::size_t eq = t.find('=');
      en.key = TrimBlanks(std::string_view(t).substr(0, eq));
      en.value = eq == std::string::npos ? std::string() : TrimBlanks(std::string_view(t).substr(eq + 1));
      if (en.key.empty()) en.isKey = false;
    }
    sections.back().entries.push_back(std::move(en));
  }

  std::string Serialize() const {
    std::string out;
    for (const Section& s : sections) {
      if (s.hasHeader) out += s.header + "\r\n";
      for (const Entry& e : s.entries) out += e.raw + "\r\n";
    }
    return out;
  }

  Section* FindSection(std::string_view name) {
    const std::string n = TrimBlanks(name);
    for (Section& s : sections)
      if (s.hasHeader && SameText(s.name, n)) return &s;
    return nullptr;
  }

  static Entry* FindKey(Section* s, std::string_view key) {
    if (!s) return nullptr;
    const std::string k = TrimBlanks(key);
    for (Entry& e : s->entries)
      if (e.isKey && SameText(e.key, k)) return &e;
    return nullptr;
  }
};

TIniFile::TIniFile(std::string fileName, TFileEnv& env, TIniText text)
    : fileName_(std::move(fileName)), env_(&env), text_(text), model_(std::make_unique<Model>()) {
  env_->RemoveStaleTempsOf(fileName_);
  Refresh();
}

TIniFile::~TIniFile() = default;

void TIniFile::Refresh() {
  if (dirty_) return;  // pending changes of our own win
  const FileStamp now = StampOf(fileName_);
  if (now == model_->stamp && !model_->sections.empty()) return;
  std::string bytes;
  const bool exists = env_->ReadFileIfExists(fileName_, bytes);
  model_->Parse(text_ == TIniText::Utf8 ? Utf8FileText(bytes) : gbk::Decode(bytes));
  model_->stamp = exists ? now : FileStamp{};
}

void TIniFile::Changed() {
  dirty_ = true;
  if (autoSave_) Save();
}

void TIniFile::Save() {
  const std::string text = model_->Serialize();
  env_->ReplaceFile(fileName_, text_ == TIniText::Utf8 ? Utf8FileBytes(text) : gbk::Encode(text), newFileMode_);
  dirty_ = false;
  model_->stamp = StampOf(fileName_);
}

void TIniFile::UpdateFile() {
  if (dirty_) Save();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  Refresh();
  const Entry* e = Model::FindKey(model_->FindSection(section), ident);
  return e ? Unquote(e->value) : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string sec = TrimBlanks(section), key = TrimBlanks(ident);
  if (sec.empty() || HasLineBreak(sec)) throw EIniFileException("Invalid section name \"" + std::string(section) + "\"");
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string::npos || key[0] == ';' || key[0] == '[')
    throw EIniFileException("Invalid key name \"" + std::string(ident) + "\"");
  if (HasLineBreak(value)) throw EIniFileException("A value written to \"" + key + "\" holds a line break");
  Refresh();
  Section* s = model_->FindSection(sec);
  if (!s) {
    Section ns;
    ns.hasHeader = true;
    ns.name = sec;
    ns.header = "[" + sec + "]";
    model_->sections.push_back(std::move(ns));
    s = &model_->sections.back();
  }
  if (Entry* e = Model::FindKey(s, key)) {
    e->raw = e->key + "=" + std::string(value);
    e->value = TrimBlanks(value);
  } else {
    // After the last key of the section; in a section without keys, before its
    // trailing blank lines.
    std::size_t at = s->entries.size();
    while (at > 0 && !s->entries[at - 1].isKey) --at;
    if (at == 0) {
      at = s->entries.size();
      while (at > 0 && TrimBlanks(s->entries[at - 1].raw).empty()) --at;
    }
    Entry ne;
    ne.isKey = true;
    ne.key = key;
    ne.value = TrimBlanks(value);
    ne.raw = key + "=" + std::string(value);
    s->entries.insert(s->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(ne));
  }
  Changed();
}

int TIniFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) {
  const std::string s = ReadString(section, ident, "");
  return StrToIntDef(s, defaultValue);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TIniFile::ReadFloat(std::string_view section, std::string_view ident, double defaultValue) {
  return StrToFloatDef(ReadString(section, ident, ""), defaultValue);
}

void TIniFile::WriteFloat(std::string_view section, std::string_view ident, double value) {
  WriteString(section, ident, FloatToStr(value));
}

void TIniFile::ReadSection(std::string_view section, TStringList& keys) {
  Refresh();
  keys.Clear();
  Section* s = model_->FindSection(section);
  if (!s) return;
  TStringList seen;
  for (const Entry& e : s->entries) {
    if (!e.isKey || seen.IndexOf(e.key) >= 0) continue;
    seen.Add(e.key);
    keys.Add(e.key);
  }
}

void TIniFile::ReadSections(TStringList& sections) {
  Refresh();
  sections.Clear();
  TStringList seen;
  for (const Section& s : model_->sections) {
    if (!s.hasHeader || seen.IndexOf(s.name) >= 0) continue;
    seen.Add(s.name);
    sections.Add(s.name);
  }
}

void TIniFile::ReadSectionValues(std::string_view section, TStringList& values) {
  TStringList keys;
  ReadSection(section, keys);
  values.Clear();
  for (int i = 0; i < keys.Count(); ++i) values.Add(keys[i] + "=" + ReadString(section, keys[i], ""));
}

void TIniFile::EraseSection(std::string_view section) {
  Refresh();
  const std::string n = TrimBlanks(section);
  bool any = false;
  auto& v = model_->sections;
  for (std::size_t i = 0; i < v.size();) {
    if (v[i].hasHeader && SameText(v[i].name, n)) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      any = true;
    } else {
      ++i;
    }
  }
  if (any) Changed();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  Refresh();
  Section* s = model_->FindSection(section);
  if (!s) return;
  const std::string k = TrimBlanks(ident);
  bool any = false;
  for (std::size_t i = 0; i < s->entries.size();) {
    if (s->entries[i].isKey && SameText(s->entries[i].key, k)) {
      s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(i));
      any = true;
    } else {
      ++i;
    }
  }
  if (any) Changed();
}

bool TIniFile::SectionExists(std::string_view section) {
  TStringList keys;
  ReadSection(section, keys);
  return keys.Count() > 0;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) {
  Refresh();
  return Model::FindKey(model_->FindSection(section), ident) != nullptr;
}

