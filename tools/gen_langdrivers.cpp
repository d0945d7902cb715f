// Builds the language-driver resource of the table engine from the system's code-page
// converters and writes it as a C++ source file holding one byte array.
//
//   gen_langdrivers OUTPUT.cpp
//
// Layout: a 4-byte head (1, driver count), a directory of 30-byte entries (name, record
// offset), zeros up to 4096, then one 1352-byte record per driver: name, description,
// code page, five 256-byte tables (native->ANSI, ANSI->native, upper, lower, sort weight)
// and four check words.

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum class CaseRule { AsciiOnly, Ansi1252, Unicode };

struct DriverSpec {
  const char* name;
  const char* description;
  int codePage;        // stored code page
  const char* native;  // converter name of the driver's own character set
  const char* ansi;    // converter name of the matching ANSI set; nullptr = identity tables
  CaseRule caseRule;
};

// In resource order. Drivers of a double-byte set keep identity tables and change only
// the ASCII letters; drivers of an ANSI set keep identity conversions.
const DriverSpec kDrivers[] = {
    {"ascii", "Paradox 'ascii'", 437, "CP437", "CP1252", CaseRule::AsciiOnly},
    {"intl", "Paradox 'intl'", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"japan", "Paradox 'japan'", 932, "CP932", nullptr, CaseRule::AsciiOnly},
    {"nordan", "Paradox 'nordan'", 865, "CP865", "CP1252", CaseRule::Unicode},
    {"nordan40", "Paradox 'nordan40'", 865, "CP865", "CP1252", CaseRule::Unicode},
    {"swedfin", "Paradox 'swedfin'", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB865DA0", "dBASE DAN cp865", 865, "CP865", "CP1252", CaseRule::Unicode},
    {"DB437NL0", "dBASE NLD cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850NL0", "dBASE NLD cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB437FI0", "dBASE FIN cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB437FR0", "dBASE FRA cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850FR0", "dBASE FRA cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB437DE0", "dBASE DEU cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850DE0", "dBASE DEU cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB437IT0", "dBASE ITA cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850IT1", "dBASE ITA cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB932JP0", "dBASE JPN cp932", 932, "CP932", nullptr, CaseRule::AsciiOnly},
    {"DB850ES0", "dBASE ESP cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB437SV0", "dBASE SVE cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850SV1", "dBASE SVE cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB865NO0", "dBASE NOR cp865", 865, "CP865", "CP1252", CaseRule::Unicode},
    {"DB437ES1", "dBASE ESP cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB437UK0", "dBASE ENG cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB850UK0", "dBASE ENG cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB437US0", "dBASE ENU cp437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"DB863CF1", "dBASE FRC cp863", 863, "CP863", "CP1252", CaseRule::Unicode},
    {"DB850CF0", "dBASE FRC cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"DB852CZ0", "dBASE CSY cp852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"DB867CZ0", "dBASE CSY cp867", 867, "CP852", "CP1250", CaseRule::Unicode},
    {"db852hdc", "dBASE HUN cp852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"db852po0", "dBASE PLK cp852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"DB860PT0", "dBASE PTG cp860", 860, "CP860", "CP1252", CaseRule::Unicode},
    {"DB850PT0", "dBASE PTG cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"db866ru0", "dBASE RUS cp866", 866, "CP866", "CP1251", CaseRule::Unicode},
    {"BLLT1DA0", "Latin-1 DAN", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1NL0", "Latin-1 NLD", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1FI0", "Latin-1 FIN", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1FR0", "Latin-1 FRA", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1CA0", "Latin-1 FRC", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1DE0", "Latin-1 DEU", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1IS0", "Latin-1 ISL", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1IT0", "Latin-1 ITA", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1NO0", "Latin-1 NOR", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1ES0", "Latin-1 ESP", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1SV0", "Latin-1 SVE", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1UK0", "Latin-1 ENG", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1US0", "Latin-1 ENU", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"BLLT1PT0", "Latin-1 PTG", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"DB850US0", "dBASE ENU cp850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"intl850", "Paradox 'intl' 850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"SPANISH", "Paradox 'spanish'", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"iceland", "Paradox 'iceland'", 861, "CP861", "CP1252", CaseRule::Unicode},
    {"ANSIINTL", "Paradox 'intl' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ANSII850", "Paradox 'intl850' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ANSISPAN", "Paradox 'spanish' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ANSISWFN", "Paradox 'swedfin' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ANSINOR4", "Paradox 'nordan40' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"china", "Paradox China 936", 936, "CP936", nullptr, CaseRule::AsciiOnly},
    {"korea", "Paradox Korea 949", 949, "CP949", nullptr, CaseRule::AsciiOnly},
    {"taiwan", "Paradox Taiwan 950", 950, "CP950", nullptr, CaseRule::AsciiOnly},
    {"thai", "Paradox Thai 874", 874, "CP874", nullptr, CaseRule::AsciiOnly},
    {"DB936CN0", "dBASE CHS cp936", 936, "CP936", nullptr, CaseRule::AsciiOnly},
    {"DB949KO0", "dBASE KOR cp949", 949, "CP949", nullptr, CaseRule::AsciiOnly},
    {"DB950TW0", "dBASE CHT cp950", 950, "CP950", nullptr, CaseRule::AsciiOnly},
    {"db874th0", "dBASE THA cp874", 874, "CP874", nullptr, CaseRule::AsciiOnly},
    {"DB932JP1", "dBASE JPN cp932 2", 932, "CP932", nullptr, CaseRule::AsciiOnly},
    {"DBWINUS0", "'ascii' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"DBWINWE0", "'WEurope' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"DBWINES0", "'Spanish' ANSI", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ACCGEN", "Access General", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ACCNRDAN", "Access Nord/Danish", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ACCSWFIN", "Access Swed/Finnish", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"ACCJAPAN", "Access Japanese", 932, "CP932", nullptr, CaseRule::AsciiOnly},
    {"FOXDE437", "FoxPro German 437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"FOXNO437", "FoxPro Nordic 437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"FOXNO850", "FoxPro Nordic 850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"FOXDEWIN", "FoxPro German 1252", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"FOXNOWIN", "FoxPro Nordic 1252", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"czech", "Paradox 'czech' 852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"il2czw", "Paradox 'czechw' 852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"polish", "Paradox 'polish' 852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"cyrr", "Paradox 'cyrr' 866", 866, "CP866", "CP1251", CaseRule::Unicode},
    {"hun852dc", "Paradox 'hungarian' 852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"grcp437", "Paradox 'greek' 737", 737, "CP737", "CP1253", CaseRule::Unicode},
    {"hebrew", "Paradox 'hebrew' 862", 862, "CP862", "CP1255", CaseRule::Unicode},
    {"slovene", "Paradox 'slovene' 852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"turk", "Paradox 'turk' 857", 857, "CP857", "CP1254", CaseRule::Unicode},
    {"ANHEBREW", "Paradox 'hebrew' ANSI", 1255, "CP1255", nullptr, CaseRule::Unicode},
    {"anczech", "Paradox 'czech' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"czechw", "Paradox 'czechw' 1250", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"cskamenw", "Paradox 'cskamenw' 1250", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"cskamen", "Paradox 'cskamen' 895", 895, "CP852", "CP1250", CaseRule::Unicode},
    {"anczechw", "Paradox 'czechw' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"anpolish", "Paradox 'polish' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"ancyrr", "Paradox 'cyrr' ANSI", 1251, "CP1251", nullptr, CaseRule::Unicode},
    {"anhundc", "Paradox 'hungarian' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"angreek1", "Paradox 'greek' ANSI", 1253, "CP1253", nullptr, CaseRule::Unicode},
    {"ansislov", "Paradox 'slovene' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"ANTURK", "Paradox 'turk' ANSI", 1254, "CP1254", nullptr, CaseRule::Unicode},
    {"dbHebrew", "dBASE HEB cp862", 862, "CP862", "CP1255", CaseRule::Unicode},
    {"db437gr0", "dBASE ELL cp737", 737, "CP737", "CP1253", CaseRule::Unicode},
    {"db852sl0", "dBASE SLO cp852", 852, "CP852", "CP1250", CaseRule::Unicode},
    {"DB857TR0", "dBASE TRK cp857", 857, "CP857", "CP1254", CaseRule::Unicode},
    {"ACCGREEK", "Access Greek", 1253, "CP1253", nullptr, CaseRule::Unicode},
    {"anil2czw", "Paradox 'il2czw' ANSI", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"FOXCZWIN", "FoxPro Czech 1250", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"FOXCZ895", "FoxPro Czech 895", 895, "CP852", "CP1250", CaseRule::Unicode},
    {"BLROM800", "Latin-2 ROM", 1250, "CP1250", nullptr, CaseRule::Unicode},
    {"ORAWE850", "Server WEurope 850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"SYDC850", "Server 850", 850, "CP850", "CP1252", CaseRule::Unicode},
    {"SYDC437", "Server 437", 437, "CP437", "CP1252", CaseRule::Unicode},
    {"db2andeu", "Server ANSI DEU", 1252, "CP1252", nullptr, CaseRule::Ansi1252},
    {"MSSGRWIN", "Server Greek 1253", 1253, "CP1253", nullptr, CaseRule::Unicode},
    {"BGDB868", "dBASE BUL 868", 868, "CP866", "CP1251", CaseRule::Unicode},
    {"BULGARIA", "Paradox Bulgaria 868", 868, "CP866", "CP1251", CaseRule::Unicode},
    {"BGPD1251", "Paradox Bulgaria 1251", 1251, "CP1251", nullptr, CaseRule::Unicode},
    {"BLWINAR0", "Arabic ANSI", 1256, "CP1256", nullptr, CaseRule::Unicode},
};

constexpr int kDriverCount = 117;
constexpr int kRecordSize = 1352;
constexpr int kFirstRecord = 4096;
static_assert(sizeof(kDrivers) / sizeof(kDrivers[0]) == kDriverCount, "117 drivers");

// One byte of a single-byte set to a code point; 0 when the set leaves it undefined.
char32_t ByteToUnicode(const char* charset, unsigned char b) {
  if (b < 0x80) return b;
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::cerr << "gen_langdrivers: no converter for " << charset << "\n";
    std::exit(1);
  }
  char in[1] = {static_cast<char>(b)};
  unsigned char out[8] = {};
  char* pin = in;
  char* pout = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || outLeft != 4) return 0;
  return char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
}

struct SingleByteSet {
  std::array<char32_t, 256> toUnicode{};
  explicit SingleByteSet(const char* charset) {
    for (int b = 0; b < 256; ++b) toUnicode[b] = ByteToUnicode(charset, static_cast<unsigned char>(b));
  }
  // The byte of a code point; -1 when the set has none.
  int FromUnicode(char32_t cp) const {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int b = 0x80; b < 256; ++b)
      if (toUnicode[b] == cp) return b;
    return -1;
  }
};

// Upper case of the letters the single-byte sets hold (Latin, Greek, Cyrillic).
char32_t UpperOf(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddUpper) return (c % 2 == 0) ? c - 1 : c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c == 0x491) return 0x490;
  return c;
}

void PutU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void BuildRecord(const DriverSpec& d, unsigned char* rec) {
  std::memset(rec, 0, kRecordSize);
  std::strncpy(reinterpret_cast<char*>(rec), d.name, 25);
  std::strncpy(reinterpret_cast<char*>(rec + 26), d.description, 25);
  PutU16(rec + 56, static_cast<unsigned>(d.codePage));
  unsigned char* toAnsi = rec + 64;
  unsigned char* toNative = rec + 320;
  unsigned char* upper = rec + 576;
  unsigned char* lower = rec + 832;
  unsigned char* weight = rec + 1088;
  for (int b = 0; b < 256; ++b) {
    toAnsi[b] = toNative[b] = upper[b] = lower[b] = weight[b] = static_cast<unsigned char>(b);
  }
  if (d.ansi != nullptr) {
    SingleByteSet native(d.native), ansi(d.ansi);
    for (int b = 0x80; b < 256; ++b) {
      int a = native.toUnicode[b] ? ansi.FromUnicode(native.toUnicode[b]) : -1;
      toAnsi[b] = static_cast<unsigned char>(a < 0 ? '#' : a);
      int n = ansi.toUnicode[b] ? native.FromUnicode(ansi.toUnicode[b]) : -1;
      toNative[b] = static_cast<unsigned char>(n < 0 ? '#' : n);
    }
  }
  switch (d.caseRule) {
    case CaseRule::AsciiOnly:
      for (int b = 'a'; b <= 'z'; ++b) {
        upper[b] = static_cast<unsigned char>(b - 32);
        lower[b - 32] = static_cast<unsigned char>(b);
      }
      break;
    case CaseRule::Ansi1252: {
      auto up = [&](int from, int to) {
        upper[from] = static_cast<unsigned char>(to);
        lower[to] = static_cast<unsigned char>(from);
      };
      for (int b = 'a'; b <= 'z'; ++b) up(b, b - 32);
      up(0x9A, 0x8A);
      up(0x9C, 0x8C);
      for (int b = 0xE0; b <= 0xF6; ++b) up(b, b - 32);
      for (int b = 0xF8; b <= 0xFE; ++b) up(b, b - 32);
      up(0xFF, 0x9F);
      for (int b = 0xDC; b <= 0xFE; ++b) weight[b] = static_cast<unsigned char>(b + 1);
      weight[0xFF] = 0;
      break;
    }
    case CaseRule::Unicode: {
      SingleByteSet set(d.native);
      bool lowered[256] = {};
      for (int b = 0; b < 256; ++b) {
        char32_t cp = set.toUnicode[b];
        if (cp == 0 && b != 0) continue;
        char32_t u = UpperOf(cp);
        if (u == cp) continue;
        int ub = set.FromUnicode(u);
        if (ub < 0) continue;
        upper[b] = static_cast<unsigned char>(ub);
        if (!lowered[ub]) {
          lower[ub] = static_cast<unsigned char>(b);
          lowered[ub] = true;
        }
      }
      break;
    }
  }
  unsigned check[4] = {};
  for (int w = 0; w < 640; ++w) check[w % 4] ^= unsigned(rec[64 + 2 * w]) | unsigned(rec[65 + 2 * w]) << 8;
  for (int j = 0; j < 4; ++j) PutU16(rec + 1344 + 2 * j, check[j]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_langdrivers OUTPUT.cpp\n";
    return 2;
  }
  std::vector<unsigned char> res(kFirstRecord + kRecordSize * kDriverCount, 0);
  PutU16(&res[0], 1);
  PutU16(&res[2], kDriverCount);
  for (int k = 0; k < kDriverCount; ++k) {
    unsigned char* dir = &res[4 + 30 * k];
    std::strncpy(reinterpret_cast<char*>(dir), kDrivers[k].name, 25);
    unsigned offset = kFirstRecord + kRecordSize * k;
    for (int i = 0; i < 4; ++i) dir[26 + i] = static_cast<unsigned char>(offset >> (8 * i));
    BuildRecord(kDrivers[k], &res[offset]);
  }
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << "// Generated by tools/gen_langdrivers.cpp; do not edit.\n"
           "#include <cstddef>\n"
           "extern const unsigned char kPdxLanguageDriverResource[];\n"
           "extern const std::size_t kPdxLanguageDriverResourceSize;\n"
           "const std::size_t kPdxLanguageDriverResourceSize = "
        << res.size() << ";\nconst unsigned char kPdxLanguageDriverResource[] = {\n";
    for (std::size_t i = 0; i < res.size(); ++i) {
      out << static_cast<unsigned>(res[i]) << (i + 1 == res.size() ? "" : ",");
      if (i % 32 == 31) out << '\n';
    }
    out << "};\n";
    if (!out) {
      std::cerr << "gen_langdrivers: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "gen_langdrivers: cannot rename to " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
