/*
 * Reads an engine session's settings and alias list, and opens directories as databases guarded by
 * a lock file. Opening a session completes the configuration file, seeding a new one from the
 * environment's settings entry, and then loads the aliases from the shared path. Opening a
 * database reduces an alias, a directory or both to one directory, asking through the
 * environment's folder chooser when an alias is unknown, and then takes a user slot in that
 * directory. Results are engine codes, with 0 for success. The free functions at the end start a
 * short session of their own, so they need none open.
 */
#include "paradox/pdxsession.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/inifile.h"
#include "base/scopeguard.h"
#include "base/settings.h"
#include "base/stream.h"
#include "base/stringlist.h"
#include "base/textcodec.h"
#include "paradox/pdxvalues.h"

namespace {

constexpr const char* kConfigFile = "PDXConfig.CFG";
constexpr const char* kAliasFile = "PDXAlias.CFG";
constexpr const char* kSection = "PARAMETERS";

// An empty path counts as missing without asking the file layer, so an unset setting can be passed
// straight in.
bool DirectoryExists(TFileEnv& files, const std::string& p) { return !p.empty() && files.IsFolder(p); }

bool FileExists(TFileEnv& files, const std::string& p) { return !p.empty() && files.IsRegularFile(p); }

// The lines of a text file in the program's code page.
TStringList ReadLines(TFileEnv& files, const std::string& path) {
  TStringList lines;
  lines.SetText(gbk::Decode(files.ReadFile(path)));
  return lines;
}

}  // namespace

// --- configuration entry kept in memory

bool TMemoryConfigStore::Open(bool create) {
  // Once opened with create, the entry goes on existing for later plain opens. The values can be
  // written and read without opening.
  if (create) exists = true;
  return exists;
}
bool TMemoryConfigStore::Has(const std::string& name) {
  return std::any_of(values.begin(), values.end(), [&](auto& v) { return v.first == name; });
}
bool TMemoryConfigStore::ReadInteger(const std::string& name, int& value) {
  for (auto& v : values) {
    if (v.first != name) continue;
    // The first entry of that name decides: text that is no number gives false.
    return TryStrToInt(v.second, value);
  }
  return false;
}
std::string TMemoryConfigStore::ReadString(const std::string& name) {
  for (auto& v : values)
    if (v.first == name) return v.second;
  return {};
}
void TMemoryConfigStore::WriteInteger(const std::string& name, int value) { WriteString(name, std::to_string(value)); }
// Replaces in place, so names stay unique as long as values are added through here. Names are
// compared with their case.
void TMemoryConfigStore::WriteString(const std::string& name, const std::string& value) {
  for (auto& v : values)
    if (v.first == name) {
      v.second = value;
      return;
    }
  values.emplace_back(name, value);
}

TSettingsConfigStore::TSettingsConfigStore(std::shared_ptr<TSettings> settings) : settings_(std::move(settings)) {}

TSettings& TSettingsConfigStore::Store() {
  // Made on first use, so building an environment with its default store touches no settings yet.
  // A store built on a settings object finds settings_ set and does not need files_, which is null
  // there.
  if (!settings_) settings_ = std::make_shared<TSettings>(DefaultSettingsFile(), *files_);
  return *settings_;
}

bool TSettingsConfigStore::Open(bool create) {
  try {
    // With create the store is not touched here, so the catch serves only the look-up.
    return create || Store().KeyExists(kKey);
  } catch (const Exception&) {
    return false;  // an unreadable store leaves the defaults in force
  }
}

bool TSettingsConfigStore::Has(const std::string& name) { return Store().ValueExists(kKey, name); }

bool TSettingsConfigStore::ReadInteger(const std::string& name, int& value) {
  // A value of another kind reads as either default: that is a read failure.
  std::int64_t a = Store().ReadInteger(kKey, name, 0), b = Store().ReadInteger(kKey, name, 1);
  // A stored 4096 reads as 4096 with both defaults, whereas text reads as 0 and 1 and so fails. On
  // failure value is left as it was.
  if (a != b || a < INT32_MIN || a > INT32_MAX) return false;
  value = static_cast<int>(a);
  return true;
}

std::string TSettingsConfigStore::ReadString(const std::string& name) { return Store().ReadString(kKey, name, ""); }

void TSettingsConfigStore::WriteInteger(const std::string& name, int value) { Store().WriteInteger(kKey, name, value); }

void TSettingsConfigStore::WriteString(const std::string& name, const std::string& value) {
  Store().WriteString(kKey, name, value);
}

std::string PDXProgramDir(const TPDXEnvironment& environment) {
  const std::string& dir = environment.ProgramDir;
  // Both roads normalize the folder, so callers can append a file name directly.
  if (!dir.empty()) return NormalizeDirectory(dir);
  return NormalizeDirectory(ProgramFolder());
}

// --- aliases

void TPXAliases::Add(const std::string& name, const std::string& path, bool temporary) {
  // Duplicates are not looked for here; callers ask IndexOf first. The name is trimmed because
  // IndexOf trims only the name it searches for.
  list_.push_back(TPXAliasRec{Trim(name), Trim(path), temporary});
}

void TPXAliases::Remove(const std::string& name) {
  int i = IndexOf(name);
  if (i >= 0) list_.erase(list_.begin() + i);
}

// Ignores case and returns a 0-based position, unlike the 1-based index of GetAliasDesc. Removing
// an entry shifts those after it, so a position must not be kept across a Remove.
int TPXAliases::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (SameText(list_[i].Name, Trim(name))) return static_cast<int>(i);
  return -1;
}

void TPXAliases::GetAlias(int index, TPXAliasRec& rec) const {
  // An index out of range leaves rec as the caller set it.
  if (index >= 0 && index < Count()) rec = list_[static_cast<std::size_t>(index)];
}

// --- databases and sessions

TPXDatabase::~TPXDatabase() { Lock.reset(); }

TPXSession::TPXSession(std::string name, const TPDXEnvironment& environment)
    : Name(std::move(name)), env_(&environment) {}

TPXSession::~TPXSession() {
  Close();
  // Close leaves the databases alone, so they go here, while the session they point back to still
  // exists.
  Databases.clear();
}

void TPXSession::Open() {
  // A second Open keeps the loaded settings; only a Close in between makes it read the files
  // again.
  if (IsOpen) return;
  LoadConfig();
  IsOpen = true;
}

void TPXSession::Close() {
  Aliases.Clear();
  IsOpen = false;
}

namespace {

// Opens "PDXConfig.CFG", filling in what it lacks from the machine-wide entry.
std::unique_ptr<TIniFile> OpenEngineConfig(const TPDXEnvironment& environment) {
  TFileEnv& files = environment.Files();
  std::string dir = PDXProgramDir(environment);
  std::string path = dir + kConfigFile;
  // Must be taken before the writes below, which create the file. Only a missing file brings the
  // settings entry into play.
  bool existed = FileExists(files, path);
  auto ini = std::make_unique<TIniFile>(path, files);
  std::string language = "DBWINUS0";
  // An alias file in the program folder makes that folder the shared path. Otherwise the value
  // stays empty, which LoadConfig takes as not set.
  std::string shared = FileExists(files, dir + kAliasFile) ? dir : std::string();
  int blockSize = 2048;
  if (!existed) {
    auto store = environment.Config;
    if (store && store->Open(true)) {
      if (store->Has("Block Size")) {
        if (!store->ReadInteger("Block Size", blockSize)) blockSize = 2048;
      } else {
        store->WriteInteger("Block Size", 2048);
      }
      if (store->Has("Language")) language = Trim(store->ReadString("Language"));
      else store->WriteString("Language", "DBWINUS0");
      if (store->Has("Shared Path")) {
        std::string p = Trim(store->ReadString("Shared Path"));
        // A stored folder that no longer exists is ignored, and the choice made above stands.
        if (DirectoryExists(files, p)) shared = p;
      }
    }
  }
  // Every write goes to the file at once.
  if (!ini->ValueExists(kSection, "Block Size")) ini->WriteInteger(kSection, "Block Size", blockSize);
  if (!ini->ValueExists(kSection, "Language")) ini->WriteString(kSection, "Language", language);
  if (!ini->ValueExists(kSection, "Shared Path")) ini->WriteString(kSection, "Shared Path", shared);
  return ini;
}

}  // namespace

void TPXSession::LoadConfig() {
  Aliases.Clear();
  std::unique_ptr<TIniFile> ini = OpenEngineConfig(*env_);
  BlockSize = ini->ReadInteger(kSection, "Block Size", 2048);
  Language = Trim(ini->ReadString(kSection, "Language", "DBWINUS0"));
  std::string shared = Trim(ini->ReadString(kSection, "Shared Path", ""));
  // Remembers whether a path was configured, since SharedPath is filled in either way.
  // FindOrAskAlias asks the user for a folder only while this is false.
  SharedPathSet = !shared.empty();
  SharedPath = NormalizeDirectory(shared.empty() ? PDXProgramDir(*env_) : shared);
  // The time format keeps the seconds, so that check values read back whole.
  DateFormat = FormatSettings().ShortDateFormat;
  TimeFormat = FormatSettings().LongTimeFormat;
  // Comes last because it reads the alias file from the SharedPath set above.
  LoadAliases();
}

// Merges the file into the list instead of replacing it, so the temporary aliases of open
// databases survive a reload.
void TPXSession::LoadAliases() {
  TFileEnv& files = env_->Files();
  std::string file = SharedPath + kAliasFile;
  if (!FileExists(files, file)) return;
  TStringList lines = ReadLines(files, file);
  for (int l = 0; l < lines.Count(); ++l) {
    TStringList items;
    items.SetCommaText(lines[l]);
    if (items.Count() < 2 || !DirectoryExists(files, items[1])) continue;
    int i = Aliases.IndexOf(items[0]);
    // A later line with the same name in any case replaces the path but keeps the first spelling:
    // SALES followed by sales leaves one alias, SALES, with the second path.
    if (i >= 0) Aliases.At(i).Path = NormalizeDirectory(items[1]);
    else Aliases.Add(items[0], NormalizeDirectory(items[1]), false);
  }
}

bool TPXSession::SelectSharedPath() {
  std::string chosen;
  auto& choose = env_->ChooseFolder;
  // A missing chooser counts as a cancel, and nothing has been changed at this point.
  if (!choose || !choose("Select Shared Path for Alias information", SharedPath, chosen)) return false;
  SharedPath = NormalizeDirectory(chosen);
  SharedPathSet = true;
  // The choice goes to both places: the configuration file is what the next start reads, and the
  // settings entry seeds a new file if that one is gone.
  if (auto store = env_->Config; store && store->Open(true)) {
    if (!store->Has("Block Size")) store->WriteInteger("Block Size", 2048);
    if (!store->Has("Language")) store->WriteString("Language", "DBWINUS0");
    store->WriteString("Shared Path", SharedPath);
  }
  TIniFile ini(PDXProgramDir(*env_) + kConfigFile, env_->Files());
  ini.WriteString(kSection, "Shared Path", SharedPath);
  return true;
}

std::string TPXSession::AskAliasPath(const std::string& name) {
  std::string chosen;
  auto& choose = env_->ChooseFolder;
  if (!choose || !choose("Select Data Path for Alias: " + name, SharedPath, chosen)) return {};
  TFileEnv& files = env_->Files();
  std::string file = SharedPath + kAliasFile;
  TStringList keep;
  if (FileExists(files, file)) {
    // The file is read again rather than rebuilt from Aliases, because the list lacks lines whose
    // folder is missing and also holds temporary aliases.
    TStringList lines = ReadLines(files, file);
    for (int l = 0; l < lines.Count(); ++l)
      if (!Trim(lines[l]).empty()) keep.Add(Trim(lines[l]));
  }
  keep.Add(QuotedStr(name, '"') + "," + QuotedStr(chosen, '"'));
  files.ReplaceFile(file, gbk::Encode(keep.Text()));
  return chosen;
}

// Tries the loaded list, then the alias file again, then a newly chosen shared path, and last a
// data folder chosen for the alias. Only that last step writes to path.
int TPXSession::FindOrAskAlias(const std::string& name, std::string& path) {
  int i = Aliases.IndexOf(name);
  if (i < 0) {
    LoadAliases();
    i = Aliases.IndexOf(name);
  }
  // A blank name is never asked about.
  if (i >= 0 || Trim(name).empty()) return i;
  if (!SharedPathSet) {
    if (!SelectSharedPath()) return -130;
    LoadAliases();
    i = Aliases.IndexOf(name);
  }
  if (i < 0) {
    path = AskAliasPath(name);
    if (!path.empty()) Aliases.Add(name, NormalizeDirectory(path), false);
    i = Aliases.IndexOf(name);
  }
  return i;
}

PDXResult TPXSession::GetAliasDesc(int index, std::uint8_t desc[288]) {
  if (index < 1 || index > Aliases.Count()) return 108;
  TPXAliasRec rec;
  Aliases.GetAlias(index - 1, rec);
  // Zeroing first terminates both texts: at most 25 bytes go into the 26-byte name and 260 into
  // the 261-byte directory. The flag follows at 26 + 261 = 287.
  std::memset(desc, 0, 288);
  std::memcpy(desc, rec.Name.data(), std::min<std::size_t>(rec.Name.size(), 25));
  std::memcpy(desc + 26, rec.Path.data(), std::min<std::size_t>(rec.Path.size(), 260));
  desc[287] = rec.Temporary ? 1 : 0;
  return 0;
}

PDXResult TPXSession::OpenDatabase(const std::string& aliasIn, const std::string& pathIn, bool readOnly, bool exclusive,
                                   TPXDatabase*& database) {
  database = nullptr;
  std::string alias = Trim(aliasIn), path = Trim(pathIn);
  if (alias.empty() && path.empty()) return 112;
  // A lone path without path characters is an alias name, so ("", "SALES") acts like ("SALES",
  // "").
  if (alias.empty() && !HasPathChars(path)) {
    alias = path;
    path.clear();
  }
  int index = -1;
  if (!alias.empty() && path.empty()) {
    index = FindOrAskAlias(alias, path);
    if (index == -130) return 130;
  } else if (!alias.empty()) {
    if (HasPathChars(path)) {
      // The index stays -1 here, which leads to the temporary alias made further down.
      if (!DirectoryExists(env_->Files(), path)) return 112;
    } else {
      index = FindOrAskAlias(alias, path);
      if (index == -130) return 130;
    }
  }
  std::string name, dir;
  bool temporary = false;
  if (!alias.empty() && index >= 0) {
    TPXAliasRec rec;
    Aliases.GetAlias(index, rec);
    if (rec.Temporary) return 109;
    name = rec.Name;
    dir = rec.Path;
    if (!path.empty()) {
      if (HasPathChars(path)) {
        // The path has path characters here only when FindOrAskAlias has just put the chosen
        // folder in it. Normalizing both sides evens out a missing trailing slash.
        if (!SameText(NormalizeDirectory(path), NormalizeDirectory(rec.Path))) return 109;
      } else {
        // A second plain name becomes a temporary alias for the first one's directory, cut to the
        // 25 bytes GetAliasDesc can return.
        name = path.substr(0, 25);
        temporary = true;
      }
    }
  } else {
    // A folder that does not exist is an error: the lock file would otherwise be made
    // wherever the path happens to resolve, or the open fail half-way.
    if (path.empty() || !DirectoryExists(env_->Files(), path)) return 112;
    name = alias;
    dir = path;
    temporary = true;
  }
  if (Trim(dir).empty()) return 112;
  if (temporary && !name.empty()) {
    if (Aliases.IndexOf(name) >= 0) return 109;  // another open database holds that name
    Aliases.Add(name, NormalizeDirectory(dir), true);
  }
  auto db = std::make_unique<TPXDatabase>();
  db->Name = name;
  db->Directory = NormalizeDirectory(dir);
  db->ReadOnly = readOnly;
  db->Exclusive = exclusive;
  // Set only when an alias was added above, because closing removes the alias by this flag. A bare
  // directory has no name and adds none.
  db->Temporary = temporary && !name.empty();
  db->Session = this;
  db->Lock = std::make_unique<TPDXLck>(db->Directory + kPdxLockFileName, env_->Files());
  // A database that does not open leaves no temporary alias behind.
  bool opened = false;
  // Declared after db, so it runs before db is destroyed. After success db is empty, and testing
  // opened first keeps it from being followed.
  TScopeExit forgetAlias([&] {
    if (!opened && db->Temporary) Aliases.Remove(db->Name);
  });
  PDXResult r = db->Lock->Open();
  if (r != 0) return r;
  // Without a user slot this user's opens would look like those of a dead user to
  // everyone else, and could be swept away while the tables are in use.
  r = db->Lock->RegisterUser();
  if (r != 0) return r;
  opened = true;
  database = db.get();
  Databases.push_back(std::move(db));
  return 0;
}

PDXResult TPXSession::CloseDatabase(TPXDatabase* database) {
  // Only addresses are compared, so a pointer to a database already closed gives 42 and is not
  // followed.
  auto it = std::find_if(Databases.begin(), Databases.end(), [&](auto& d) { return d.get() == database; });
  if (it == Databases.end()) return 42;
  (*it)->Lock.reset();
  if ((*it)->Temporary) Aliases.Remove((*it)->Name);
  Databases.erase(it);
  return 0;
}

PDXResult GetTableBlockSize(const TPDXEnvironment& environment, TFileEnv& files, const std::string& path,
                            int& blockSize) {
  TPXSession session("PDXInternalSession", environment);
  session.Open();
  if (path.empty()) {
    blockSize = session.BlockSize;
    return 0;
  }
  if (!FileExists(files, path)) return 25;
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone, files);
  std::uint8_t h[6] = {};
  // A file too short for the header gives the same code as a missing one, and blockSize is left
  // alone.
  if (f.Read(h, 6) != 6) return 25;
  blockSize = h[5] * 1024;
  return 0;
}

std::string GetTableLanguage(const TPDXEnvironment& environment, TFileEnv& files, const std::string& path) {
  TPXSession session("PDXInternalSession", environment);
  session.Open();
  if (path.empty() || !FileExists(files, path)) return session.Language.substr(0, 25);
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone, files);
  std::uint8_t h[0x70] = {};
  if (f.Read(h, sizeof h) != static_cast<std::int64_t>(sizeof h)) return session.Language.substr(0, 25);
  // The 16-bit value in the last two header bytes read is an offset from byte 88: a value of 32
  // puts the name at 120.
  f.SetPosition(88 + le::U16(h + 0x6E));
  char name[26] = {};
  // The buffer has 26 zeroed bytes, so a name of 25 bytes, or one cut short by the end of the
  // file, is still terminated.
  f.Read(name, 25);
  return std::string(name, strnlen(name, 25));
}

void TakeSessionDefaults(const TPDXEnvironment& environment, std::string& language, int& blockSize) {
  // A caller that gave both values starts no session and so touches no configuration file.
  if (!language.empty() && blockSize != 0) return;
  TPXSession session("PDXInternalSession", environment);
  session.Open();
  if (language.empty()) language = session.Language;
  if (blockSize == 0) blockSize = session.BlockSize;
}
