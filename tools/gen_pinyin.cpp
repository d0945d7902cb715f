// Builds the pinyin table that the program carries: for every GBK double-byte character
// with a Mandarin reading in the Unicode Han database, one 8-byte record per reading
// (lead byte, trail byte, six bytes of lower-case pinyin without tones, 0-padded),
// sorted by lead then trail byte, the preferred reading first, at most five readings.
//
// Usage: gen_pinyin <Unihan_Readings.txt or .txt.bz2> <output.cpp>
// The readings come from kMandarin (preferred), then kHanyuPinyin, kXHC1983 and kTGHZ2013
// (the dictionaries' readings, which give simplified characters their other sounds).

#include <bzlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/textcodec.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string data;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bz2") == 0) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    int err = 0;
    BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
    if (err != BZ_OK) throw std::runtime_error("not a bzip2 file: " + path);
    char buf[65536];
    for (;;) {
      const int n = BZ2_bzRead(&err, bz, buf, sizeof buf);
      if (n > 0) data.append(buf, static_cast<std::size_t>(n));
      if (err == BZ_STREAM_END) break;
      if (err != BZ_OK) throw std::runtime_error("damaged bzip2 file: " + path);
    }
    BZ2_bzReadClose(&err, bz);
    std::fclose(f);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
  }
  return data;
}

// A reading with tone marks to plain letters: ü becomes v; empty when it holds
// anything else.
std::string Plain(std::string_view reading) {
  std::string out;
  std::size_t pos = 0;
  while (pos < reading.size()) {
    const char32_t c = gbk::NextUtf8(reading, pos);
    if (c >= 'a' && c <= 'z') { out += static_cast<char>(c); continue; }
    if (c >= 'A' && c <= 'Z') { out += static_cast<char>(c - 'A' + 'a'); continue; }
    if (c >= 0x300 && c <= 0x36F) continue;  // combining marks
    switch (c) {
      case U'ā': case U'á': case U'ǎ': case U'à': out += 'a'; break;
      case U'ē': case U'é': case U'ě': case U'è': case U'ê': case U'ế': case U'ề': out += 'e'; break;
      case U'ī': case U'í': case U'ǐ': case U'ì': out += 'i'; break;
      case U'ō': case U'ó': case U'ǒ': case U'ò': out += 'o'; break;
      case U'ū': case U'ú': case U'ǔ': case U'ù': out += 'u'; break;
      case U'ǖ': case U'ǘ': case U'ǚ': case U'ǜ': case U'ü': out += 'v'; break;
      case U'ń': case U'ň': case U'ǹ': out += 'n'; break;
      case U'ḿ': out += 'm'; break;
      case U'ẑ': out += 'z'; break;
      case U'ĉ': out += 'c'; break;
      case U'ŝ': out += 's'; break;
      case U'ŋ': out += "ng"; break;
      default: return {};
    }
  }
  return out;
}

void AddReading(std::vector<std::string>& list, const std::string& r) {
  if (r.empty() || r.size() > 6) return;
  for (const auto& x : list)
    if (x == r) return;
  list.push_back(r);
}

// The readings of each character: kMandarin's, then those of the dictionaries
// ("location:reading,reading location:reading"), in the order taken.
struct TReadings {
  std::map<char32_t, std::vector<std::string>> mandarin;
  std::map<char32_t, std::vector<std::string>> dictionary[3];
};

TReadings ReadUnihan(const std::string& data) {
  const char* const dictionaries[] = {"kHanyuPinyin", "kXHC1983", "kTGHZ2013"};
  TReadings out;
  std::istringstream lines(data);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("U+", 0) != 0) continue;
    const std::size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    const std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const char32_t cp = static_cast<char32_t>(std::stoul(line.substr(2, t1 - 2), nullptr, 16));
    const std::string field = line.substr(t1 + 1, t2 - t1 - 1);
    std::string value = line.substr(t2 + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (field == "kMandarin") {
      std::istringstream words(value);
      std::string w;
      while (words >> w) AddReading(out.mandarin[cp], Plain(w));
    } else if (int d = field == dictionaries[0] ? 0 : field == dictionaries[1] ? 1 : field == dictionaries[2] ? 2 : -1;
               d >= 0) {
      std::istringstream entries(value);
      std::string e;
      while (entries >> e) {
        const std::size_t colon = e.find(':');
        if (colon == std::string::npos) continue;
        std::string list = e.substr(colon + 1);
        std::size_t start = 0;
        while (start <= list.size()) {
          std::size_t comma = list.find(',', start);
          if (comma == std::string::npos) comma = list.size();
          AddReading(out.dictionary[d][cp], Plain(list.substr(start, comma - start)));
          start = comma + 1;
        }
      }
    }
  }
  if (out.mandarin.empty()) throw std::runtime_error("no kMandarin readings found");
  return out;
}

// The records of the table, in the order of the GBK codes: two code bytes and a reading
// padded to six bytes, at most five readings a character; counts the characters.
std::string BuildRecords(const TReadings& source, std::size_t& characters) {
  // Characters whose readings and order are fixed by the program's own rules.
  const std::map<char32_t, std::vector<std::string>> fixed = {
      {U'中', {"zhong"}},
      {U'行', {"hang", "xing", "heng"}},
      {U'长', {"zhang", "chang"}},
      {U'重', {"zhong", "tong", "chong"}},
  };
  std::string records;
  characters = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    if (lead >= 0xA1 && lead <= 0xA9) continue;  // symbol rows
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::size_t size = 0;
      const char32_t cp = gbk::DecodeCharAt(std::string_view(bytes, 2), 0, size);
      if (size != 2 || (cp >= 0xDC00 && cp <= 0xDCFF)) continue;
      std::vector<std::string> readings;
      if (auto f = fixed.find(cp); f != fixed.end()) {
        readings = f->second;
      } else {
        if (auto m = source.mandarin.find(cp); m != source.mandarin.end())
          for (const auto& r : m->second) AddReading(readings, r);
        for (const auto& dictionary : source.dictionary)
          if (auto h = dictionary.find(cp); h != dictionary.end())
            for (const auto& r : h->second) AddReading(readings, r);
      }
      if (readings.size() > 5) readings.resize(5);
      if (readings.empty()) continue;
      ++characters;
      for (const auto& r : readings) {
        records += bytes[0];
        records += bytes[1];
        std::string padded = r;
        padded.resize(6, '\0');
        records += padded;
      }
    }
  }
  return records;
}

void WriteSource(const char* path, const std::string& records, std::size_t characters) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
  out << "// Generated by gen_pinyin from the Unicode Han database. Do not edit.\n"
      << "// " << records.size() / 8 << " records for " << characters << " characters.\n"
      << "#include <cstddef>\n\n"
      << "extern const unsigned char PinyinResourceData[];\n"
      << "extern const std::size_t PinyinResourceSize;\n"
      << "const unsigned char PinyinResourceData[] = {\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(records[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
  out << "};\nconst std::size_t PinyinResourceSize = " << records.size() << ";\n";
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_pinyin <Unihan_Readings.txt[.bz2]> <output.cpp>\n";
    return 2;
  }
  try {
    const TReadings readings = ReadUnihan(ReadAll(argv[1]));
    std::size_t characters = 0;
    const std::string records = BuildRecords(readings, characters);
    WriteSource(argv[2], records, characters);
  } catch (const std::exception& e) {
    std::cerr << "gen_pinyin: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
