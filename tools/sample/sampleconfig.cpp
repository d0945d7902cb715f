// PERSONCFG.INI of the sample: the text of the same name (UTF-8 in the source tree)
// written through the INI file class, which stores it in GBK; and the files that stand
// beside it (files/ in the sample text, copied as they are, and the icon the builder
// draws).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/inifile.h"
#include "tools/sample/sampleparts.h"

void WriteConfiguration(TSampleContext& ctx) {
  const std::string source = ctx.Source + "PERSONCFG.INI";
  std::ifstream in(source, std::ios::binary);
  if (!in) throw ESampleText("cannot read " + source);
  const std::string files = ctx.Source + "files/";
  std::vector<std::string> names;
  if (std::filesystem::is_directory(files))
    for (const auto& e : std::filesystem::directory_iterator(files))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) ctx.Env->ReplaceFile(ctx.Target + name, ctx.Env->ReadFile(files + name));
  ctx.Env->ReplaceFile(ctx.Target + "PERSON.ICO", MakeSampleIcon());

  TIniFile ini(ctx.Target + "PERSONCFG.INI", *ctx.Env);
  ini.SetAutoSave(false);
  std::string section, raw;
  int number = 0;
  auto trim = [](const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r");
    const auto b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (section.empty() || eq == std::string::npos)
      throw ESampleText(source + ":" + std::to_string(number) + ": expected key=value inside a section");
    ini.WriteString(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  ini.UpdateFile();
}
