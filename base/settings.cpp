/*
 * Finds the program's and the user's places, and keeps typed values in an INI file with one
 * section per key path. A write tags the value with its kind, escapes text or hex-encodes bytes,
 * and passes through Write, which makes the folder and takes the file lock before changing
 * anything. A read takes the reverse path: RawValue fetches the stored text, then the typed reader
 * checks the tag and decodes the rest, falling back to the caller's default. Every access goes
 * through the one TIniFile that Ini() makes on first use, and the deletes take the same lock as
 * Write.
 */
#include "base/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/inifile.h"
#include "base/stringlist.h"
#include "base/tempfile.h"
#include "base/textcodec.h"

std::string ProgramFile() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty path, which ProgramFolder turns into "./".
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string ProgramFolder() {
  const std::string file = ProgramFile();
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "./";
  return file.substr(0, slash + 1);
}

std::string ComputerName() {
  // The zeroed buffer and the length one short of it keep the name terminated even when
  // gethostname cuts it off.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "localhost";
  return buf;
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    std::string s = xdg;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  std::string home;
  // HOME counts only when absolute; otherwise the password database is asked, and /tmp is the last
  // resort.
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = "/tmp";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.config";
}

std::string DefaultSettingsFile() { return UserConfigFolder() + "/personnel/settings.ini"; }

namespace {

// Value names and texts are stored escaped so that any text survives the line format:
// "\\" for a backslash, "\r" "\n" "\t", "\xHH" for other control characters and for the
// characters the line format would eat (a '=' in a name, blanks at either end, a
// leading ';', '[' or quote), and bytes that are not well-formed UTF-8.
std::string Escape(std::string_view s, bool isName) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Blanks and quotes are escaped only at the ends, so the value " a b " becomes "\x20a b\x20"
    // and the inner blank stays readable.
    const bool edge = i == 0 || i + 1 == s.size();
    char hex[5];
    if (c >= 0x80) {
      // Characters go as they are; bytes that are not well-formed UTF-8 as \xHH.
      const std::size_t len = gbk::Utf8SequenceAt(s, i);
      if (len) {
        out.append(s.substr(i, len));
        // The loop's own ++i takes the last byte: a three-byte character at 4 moves i to 6 here
        // and to 7 for the next round.
        i += len - 1;
      } else {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c == ' ' && edge) || (isName && c == '=') ||
               (i == 0 && (c == ';' || c == '[' || c == '"' || c == '\'')) || (edge && (c == '"' || c == '\''))) {
      // Four characters and the terminating zero just fill hex. c is unsigned, so %02X never gives
      // more than two digits; '=' in a name becomes "\x3D".
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses Escape and never fails, since a person may have edited the text. A lone backslash at
// the end stays, and an unknown escape gives the character after the backslash, which is also how
// "\\" becomes one backslash. "\x3D" gives 3 * 16 + 13 = 61, '='; "\xZ1" is no hex pair and gives
// "xZ1".
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'r') out += '\r';
    else if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

// An odd length or a character that is no hex digit fails. bytes may then hold the part decoded so
// far, so the caller must not use it; empty input succeeds with no bytes.
bool FromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// An exclusive lock on "<file>.lock" while a change is read, made and written, so that
// two running copies do not lose each other's changes.
class FileLock {
 public:
  explicit FileLock(const std::string& fileName) {
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this object's life.
    fd_ = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, so only EINTR tries again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the lock; the lock file itself stays.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Each stored value starts with one of these tags, and a reader accepts only its own: "i:5" read
// as a string gives the default.
constexpr std::string_view kString = "s:";
constexpr std::string_view kInteger = "i:";
constexpr std::string_view kBinary = "b:";

// Whether the section s is the key's section or one below it ("key\\sub"), case aside.
bool IsSameOrBelow(const std::string& s, const std::string& section) {
  // The separator must follow directly, so "Software\Ap" does not take in "Software\Apple". The
  // size test comes first because it guards the index.
  const bool below = s.size() > section.size() && s[section.size()] == '\\' &&
                     SameText(std::string_view(s).substr(0, section.size()), section);
  return below || SameText(s, section);
}

}  // namespace

// Only the address of env is kept, so env must outlive this object. The INI object is not made
// until first needed.
TSettings::TSettings(std::string fileName, TFileEnv& env) : fileName_(std::move(fileName)), env_(&env) {}

// Defined here because the header only declares TIniFile, and unique_ptr needs the complete type
// to delete it.
TSettings::~TSettings() = default;

TIniFile& TSettings::Ini() {
  if (!ini_) {
    ini_ = std::make_unique<TIniFile>(fileName_, *env_, TIniText::Utf8);
    ini_->SetNewFileMode(0600);
  }
  return *ini_;
}

// Joins the non-empty parts with single backslashes, so "/Software//App/" and "Software\App" name
// the same section. Blanks are trimmed at the ends of the whole path, not around each part.
std::string TSettings::Section(std::string_view key) const {
  std::string out, part;
  auto flush = [&] {
    if (!part.empty()) {
      if (!out.empty()) out += '\\';
      out += part;
      part.clear();
    }
  };
  for (char c : key) {
    if (c == '\\' || c == '/') flush();
    else part += c;
  }
  // The last part has no separator after it to flush it.
  flush();
  out = Trim(out);
  // A section heading is one line of the file, so a line break in it would split it.
  if (out.empty() || out.find_first_of("\r\n") != std::string::npos)
    throw ESettingsError("Invalid settings key \"" + std::string(key) + "\"");
  return out;
}

// Returns the text as stored, still tagged and escaped. The name is escaped just as Write does it,
// or the lookup would miss names such as "a=b". An empty name counts as not found, while an
// invalid key throws.
std::string TSettings::RawValue(std::string_view key, std::string_view name, bool& found) {
  const std::string section = Section(key);
  const std::string ident = Escape(name, true);
  found = !ident.empty() && Ini().ValueExists(section, ident);
  return found ? Ini().ReadString(section, ident, "") : std::string();
}

void TSettings::Write(std::string_view key, std::string_view name, const std::string& stored) {
  // Key and name are checked before anything on disk is touched.
  const std::string section = Section(key);
  if (name.empty()) throw ESettingsError("A settings value needs a name");
  const std::size_t slash = fileName_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    try {
      // The folder must exist before FileLock, whose lock file lies in it.
      ForcePrivateFolders(fileName_.substr(0, slash));
    } catch (const EFCreateError& e) {
      throw ESettingsError(e.Message());
    }
  }
  // Held until the function returns, so it covers the whole change.
  FileLock lock(fileName_);
  Ini().WriteString(section, Escape(name, true), stored);
}

bool TSettings::KeyExists(std::string_view key) {
  const std::string section = Section(key);
  TStringList sections;
  Ini().ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string& s = sections[i];
    // A match below is enough: "Software" exists when only "Software\App\One" holds a value.
    if (IsSameOrBelow(s, section) && Ini().SectionExists(s)) return true;
  }
  return false;
}

bool TSettings::ValueExists(std::string_view key, std::string_view name) {
  bool found;
  RawValue(key, name, found);
  return found;
}

std::string TSettings::ReadString(std::string_view key, std::string_view name, std::string_view defaultValue) {
  bool found;
  const std::string raw = RawValue(key, name, found);
  // The default is returned as given, without unescaping.
  if (!found || raw.compare(0, kString.size(), kString) != 0) return std::string(defaultValue);
  return Unescape(std::string_view(raw).substr(kString.size()));
}

void TSettings::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  Write(key, name, std::string(kString) + Escape(value, false));
}

std::int64_t TSettings::ReadInteger(std::string_view key, std::string_view name, std::int64_t defaultValue) {
  bool found;
  const std::string raw = RawValue(key, name, found);
  std::int64_t v;
  // The order matters: v is set only once the tag has matched and the number has parsed.
  if (!found || raw.compare(0, kInteger.size(), kInteger) != 0 ||
      !TryStrToInt64(std::string_view(raw).substr(kInteger.size()), v))
    return defaultValue;
  return v;
}

void TSettings::WriteInteger(std::string_view key, std::string_view name, std::int64_t value) {
  Write(key, name, std::string(kInteger) + IntToStr(value));
}

std::string TSettings::ReadBinary(std::string_view key, std::string_view name, std::string_view defaultValue) {
  bool found;
  const std::string raw = RawValue(key, name, found);
  std::string bytes;
  if (!found || raw.compare(0, kBinary.size(), kBinary) != 0 ||
      !FromHex(std::string_view(raw).substr(kBinary.size()), bytes))
    return std::string(defaultValue);
  return bytes;
}

void TSettings::WriteBinary(std::string_view key, std::string_view name, std::string_view bytes) {
  Write(key, name, std::string(kBinary) + BytesToHex(bytes));
}

void TSettings::GetValueNames(std::string_view key, TStringList& names) {
  TStringList raw;
  // An invalid key throws here, before names is cleared, so the caller's list is left as it was.
  Ini().ReadSection(Section(key), raw);
  names.Clear();
  for (int i = 0; i < raw.Count(); ++i) names.Add(Unescape(raw[i]));
}

void TSettings::GetKeyNames(std::string_view key, TStringList& names) {
  const std::string section = Section(key);
  TStringList sections;
  Ini().ReadSections(sections);
  names.Clear();
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string& s = sections[i];
    if (s.size() <= section.size() + 1 || s[section.size()] != '\\' ||
        !SameText(std::string_view(s).substr(0, section.size()), section))
      continue;
    // For "software\app", the section "Software\App\Two\Deep" leaves "Two\Deep", which is cut to
    // "Two". Several sections can lie below the same child, hence the check before adding.
    std::string child = s.substr(section.size() + 1);
    child = child.substr(0, child.find('\\'));
    if (names.IndexOf(child) < 0) names.Add(child);
  }
}

void TSettings::DeleteValue(std::string_view key, std::string_view name) {
  const std::string section = Section(key);
  // Unlike Write, this makes no folder: a delete has nothing to store.
  FileLock lock(fileName_);
  Ini().DeleteKey(section, Escape(name, true));
}

void TSettings::DeleteKey(std::string_view key) {
  const std::string section = Section(key);
  FileLock lock(fileName_);
  TStringList sections;
  // The names are listed under the lock and into a separate list, so erasing sections does not
  // shift the loop.
  Ini().ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string& s = sections[i];
    if (IsSameOrBelow(s, section)) Ini().EraseSection(s);
  }
}
