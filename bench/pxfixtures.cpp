// Test tables from an independent writer, and the other direction.
//
//   pxfixtures write <folder>   writes the test families of paradox/testdata/pxlib with pxlib
//                               (Debian pxlib-dev): every field kind pxlib writes, keyed and
//                               without key, blanks, bounds, GBK text, several blocks, memos
//                               kept whole in the record's leader and memos in the ".MB"
//   pxfixtures check [folder]   writes the same tables with the engine, reads them with
//                               pxlib and prints how many values came back equal
//
// The values here are written in the stored terms pxlib takes (day numbers, milliseconds,
// GBK bytes made by iconv), independently of the engine's own conversions; the engine's
// tests hold their own table of the values they expect to read.

extern "C" {
#include <paradox.h>
}
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/scopeguard.h"
#include "paradox/pdxmaint.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

namespace {

// UTF-8 -> GBK through the C library's converter.
std::string Gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "no GBK converter\n");
    std::exit(1);
  }
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
    std::fprintf(stderr, "cannot convert %s\n", utf8.c_str());
    std::exit(1);
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Day number of a date, 0001-01-01 being day 1 (pxlib's serial day numbers start earlier).
long Day(int y, int m, int d) { return PX_GregorianToSdn(y, m, d) - 1721425; }
long Ms(int h, int m, int s, int ms) { return ((h * 60L + m) * 60L + s) * 1000L + ms; }
double Stamp(long day, long ms) { return static_cast<double>(day) * 86400000.0 + static_cast<double>(ms); }

using Cell = std::optional<std::variant<long, double, std::string>>;
using Row = std::vector<Cell>;

struct FieldSpec {
  const char* name;
  int type;  // pxlib type code
  int len;   // pxlib length: alpha/bytes size, blob leader + 10, BCD decimal places
};

struct TableSpec {
  const char* name;
  std::vector<FieldSpec> fields;
  int keyFields;
  std::vector<Row> rows;
  int blockKB = 2;
  // Positions of rows deleted after all were written, highest first.
  std::vector<int> deleted = {};
};

// The rows a table holds after its deletes.
std::vector<Row> Kept(const TableSpec& t) {
  std::vector<Row> kept;
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    if (std::find(t.deleted.begin(), t.deleted.end(), static_cast<int>(i)) == t.deleted.end()) kept.push_back(t.rows[i]);
  return kept;
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

std::string Lines(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += Gbk("第" + std::to_string(i) + "行：人员履历") + "\r\n";
  return s;
}

// The all-kinds table, keyed on ID. Its rows come in key order, as pxlib stores them.
TableSpec Kinds() {
  TableSpec t{"KINDS",
              {{"ID", pxfLong, 4},
               {"NAME", pxfAlpha, 20},
               {"BIRTH", pxfDate, 4},
               {"AGE", pxfShort, 2},
               {"SEQ", pxfAutoInc, 4},
               {"HEIGHT", pxfNumber, 8},
               {"SALARY", pxfCurrency, 8},
               {"MARRIED", pxfLogical, 1},
               {"ARRIVED", pxfTime, 4},
               {"STAMP", pxfTimestamp, 8},
               {"AMOUNT", pxfBCD, 2},
               {"RAW", pxfBytes, 6},
               {"RESUME", pxfMemoBLOb, 20},
               {"NOTE", pxfFmtMemoBLOb, 20},
               {"PHOTO", pxfGraphic, 20},
               {"DATA", pxfBLOb, 20},
               {"OBJ", pxfOLE, 20}},
              1,
              {}};
  const Cell null;
  t.rows.push_back({-2147483647L, Gbk("张三李四王五赵六钱七"), Day(1, 1, 1), -32767L, 1L, -1.7976931348623157e308,
                    -999999999999.99, 0L, Ms(0, 0, 0, 0), Stamp(Day(1, 1, 1), 1), std::string("-999999999999999999999999999999.99"),
                    std::string("\x00\x01\x02\xFD\xFE\xFF", 6), Gbk("十个字节的"), null, Pattern(3000, 1),
                    std::string("eleven byte"), std::string(1, '\0')});
  t.rows.push_back(Row(t.fields.size()));
  t.rows.back()[0] = -1L;
  t.rows.push_back({0L, std::string("0"), null, 0L, 0L, 0.0, 0.0, 0L, Ms(0, 0, 0, 0), null, std::string("0.00"),
                    std::string("\x00\x00\x00\x00\x00\x01", 6), null, null, null, Pattern(2048, 2), null});
  t.rows.push_back({1L, Gbk("张三"), Day(1985, 3, 9), 41L, 2L, 1.75, 5200.5, 1L, Ms(8, 30, 0, 0),
                    Stamp(Day(2026, 12, 14), Ms(9, 15, 30, 250)), std::string("12345.67"), std::string("ABCDEF"),
                    Gbk("简历：") + std::string(3000, 'x'), std::string("{\\rtf1 ") + Gbk("格式文字") + "}",
                    std::string("\x89PNG\r\n\x1A\n", 8) + Pattern(20000, 3), Pattern(4087, 4), Pattern(500, 5)});
  for (int i = 0; i < 35; ++i) {
    Row r(t.fields.size());
    r[0] = 10L + i;
    r[1] = Gbk("职员" + std::to_string(i));
    r[2] = Day(1970, 1, 1) + 100L * i;
    r[3] = 20L + i;
    r[4] = 100L + i;
    r[5] = 1.5 + i / 100.0;
    r[6] = 1000 + i * 0.25;
    r[7] = static_cast<long>(i % 2);
    r[8] = i * 60000L;
    if (i % 5 != 0) r[9] = Stamp(Day(2000, 1, 1) + i, i * 1000L);
    if (i % 4 != 0) r[10] = std::to_string(i) + ".05";
    if (i % 3 == 0) r[12] = Gbk("备注" + std::to_string(i));
    t.rows.push_back(r);
  }
  t.rows.push_back({2147483647L, std::string("Wang Wu"), Day(9999, 12, 31), 32767L, 2147483647L,
                    1.7976931348623157e308, 999999999999.99, 1L, Ms(23, 59, 59, 999),
                    Stamp(Day(9999, 12, 31), Ms(23, 59, 59, 999)), std::string("999999999999999999999999999999.99"),
                    std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6), Lines(2000), null, std::string(1, 'P'), null,
                    std::string("0123456789")});
  return t;
}

// A table without key over many blocks; memos blank, in the leader or in the ".MB".
TableSpec Heap() {
  TableSpec t{"HEAP", {{"N", pxfShort, 2}, {"T", pxfAlpha, 30}, {"D", pxfDate, 4}, {"M", pxfMemoBLOb, 20}}, 0, {}};
  for (int i = 0; i < 300; ++i) {
    Row r(4);
    r[0] = static_cast<long>(i + 1);
    r[1] = Gbk("第" + std::to_string(i) + "条记录，中文");
    r[2] = Day(2000, 1, 1) + i;
    if (i % 3 == 1) r[3] = Gbk("短" + std::to_string(i));
    if (i % 3 == 2) r[3] = std::string(static_cast<std::size_t>(20 + i), static_cast<char>('a' + i % 26));
    t.rows.push_back(r);
  }
  return t;
}

// A table keyed on two fields (text, then number) over several blocks.
TableSpec Composite() {
  TableSpec t{"PAIRS", {{"DEPT", pxfAlpha, 6}, {"NO", pxfShort, 2}, {"VAL", pxfNumber, 8}}, 2, {}};
  for (int d = 1; d <= 20; ++d) {
    for (int n = 1; n <= 25; ++n) {
      char dept[16];
      std::snprintf(dept, sizeof dept, "D%02d", d);
      t.rows.push_back({std::string(dept), static_cast<long>(n), d * 100 + n + 0.5});
    }
  }
  return t;
}

// A table without key in blocks of 1 KB from which every seventh record was deleted
// (counted from the end), leaving blocks partly filled.
TableSpec Holes() {
  TableSpec t{"HOLES", {{"N", pxfShort, 2}, {"T", pxfAlpha, 40}}, 0, {}, 1};
  for (int i = 0; i < 100; ++i) t.rows.push_back({static_cast<long>(i + 1), Gbk("第" + std::to_string(i + 1) + "条")});
  for (int i = 90; i >= 0; i -= 7) t.deleted.push_back(i);
  return t;
}

std::vector<TableSpec> Tables() { return {Kinds(), Heap(), Composite(), Holes()}; }

void PxError(pxdoc_t*, int type, const char* msg, void*) { std::fprintf(stderr, "pxlib (%d): %s\n", type, msg); }

// pxlib frees the field array and names it is given.
pxfield_t* PxFields(const std::vector<FieldSpec>& specs, std::size_t count) {
  auto* f = static_cast<pxfield_t*>(std::calloc(count, sizeof(pxfield_t)));
  for (std::size_t i = 0; i < count; ++i) {
    f[i].px_fname = strdup(specs[i].name);
    f[i].px_ftype = static_cast<char>(specs[i].type);
    f[i].px_flen = specs[i].type == pxfBCD ? 17 : specs[i].len;
    f[i].px_fdc = specs[i].type == pxfBCD ? specs[i].len : 0;
  }
  return f;
}

bool IsBlob(int type) { return type >= pxfMemoBLOb && type <= pxfGraphic; }
bool HasBlobs(const TableSpec& t) {
  for (const auto& f : t.fields)
    if (IsBlob(f.type)) return true;
  return false;
}
int StoredLength(const FieldSpec& f) { return f.type == pxfBCD ? 17 : f.len; }

void WriteWithPxlib(const std::string& dir, const TableSpec& t) {
  const std::string base = dir + t.name;
  pxdoc_t* px = PX_new2(PxError, nullptr, nullptr, nullptr);
  const int type = t.keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB;
  if (PX_create_file(px, PxFields(t.fields, t.fields.size()), static_cast<int>(t.fields.size()), (base + ".DB").c_str(),
                     type) < 0)
    std::exit(2);
  // Small blocks (pxlib would choose 16 KB for the wide table), so that every family
  // spans several blocks.
  px->px_head->px_maxtablesize = t.blockKB;
  PX_set_value(px, "codepage", 936);
  PX_set_tablename(px, t.name);
  px->px_head->px_primarykeyfields = t.keyFields;
  if (HasBlobs(t) && PX_set_blob_file(px, (base + ".MB").c_str()) < 0) std::exit(2);
  std::vector<char> rec(static_cast<std::size_t>(px->px_head->px_recordsize));
  long autoinc = 0;
  for (const Row& r : t.rows) {
    std::fill(rec.begin(), rec.end(), 0);
    char* p = rec.data();
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      const FieldSpec& f = t.fields[i];
      const Cell& c = r[i];
      if (c) {
        switch (f.type) {
          case pxfAlpha: PX_put_data_alpha(px, p, f.len, const_cast<char*>(std::get<std::string>(*c).c_str())); break;
          case pxfShort: PX_put_data_short(px, p, 2, static_cast<short>(std::get<long>(*c))); break;
          case pxfLong:
          case pxfDate:
          case pxfTime:
          case pxfAutoInc:
            PX_put_data_long(px, p, 4, static_cast<int>(std::get<long>(*c)));
            if (f.type == pxfAutoInc) autoinc = std::max(autoinc, std::get<long>(*c));
            break;
          case pxfNumber:
          case pxfCurrency:
          case pxfTimestamp: PX_put_data_double(px, p, 8, std::get<double>(*c)); break;
          case pxfLogical: PX_put_data_byte(px, p, 1, static_cast<char>(std::get<long>(*c))); break;
          case pxfBCD: PX_put_data_bcd(px, p, f.len, const_cast<char*>(std::get<std::string>(*c).c_str())); break;
          case pxfBytes: {
            std::string b = std::get<std::string>(*c);
            b.resize(static_cast<std::size_t>(f.len), '\0');
            PX_put_data_bytes(px, p, f.len, b.data());
            break;
          }
          default: {
            std::string v = std::get<std::string>(*c);
            if (PX_put_data_blob(px, p, f.len, v.data(), static_cast<int>(v.size())) < 0) std::exit(3);
          }
        }
      }
      p += StoredLength(f);
    }
    if (PX_put_record(px, rec.data()) < 0) std::exit(3);
  }
  px->px_head->px_autoinc = static_cast<int>(autoinc);
  for (int at : t.deleted)
    if (PX_delete_record(px, at) < 0) std::exit(3);
  if (t.keyFields > 0) {
    pxdoc_t* pi = PX_new2(PxError, nullptr, nullptr, nullptr);
    if (PX_create_file(pi, PxFields(t.fields, static_cast<std::size_t>(t.keyFields)), t.keyFields,
                       (base + ".PX").c_str(), pxfFileTypPrimIndex) < 0)
      std::exit(2);
    if (PX_write_primary_index(px, pi) < 0) std::exit(3);
    PX_close(pi);
    PX_delete(pi);
  }
  PX_close(px);
  PX_delete(px);
}

// --- the other direction: the engine writes, pxlib reads

std::uint8_t EngineKind(int pxType) {
  switch (pxType) {
    case pxfAlpha: return pk::Alpha;
    case pxfDate: return pk::Date;
    case pxfShort: return pk::Short;
    case pxfLong: return pk::Long;
    case pxfCurrency: return pk::Currency;
    case pxfNumber: return pk::Number;
    case pxfLogical: return pk::Logical;
    case pxfMemoBLOb: return pk::Memo;
    case pxfBLOb: return pk::Blob;
    case pxfFmtMemoBLOb: return pk::FmtMemo;
    case pxfOLE: return pk::OLE;
    case pxfGraphic: return pk::Graphic;
    case pxfTime: return pk::Time;
    case pxfTimestamp: return pk::Timestamp;
    case pxfAutoInc: return pk::AutoInc;
    case pxfBCD: return pk::BCD;
    default: return pk::Bytes;
  }
}

// The table's fields as the engine describes them.
TPDXFieldList EngineFields(const TableSpec& t) {
  TPDXFieldList fields;
  for (const auto& s : t.fields) {
    TPDXFieldDesc f;
    f.SetName(s.name);
    f.Kind = EngineKind(s.type);
    if (s.type == pxfBCD) {
      f.Size = 32;
      f.Decimals = static_cast<std::uint8_t>(s.len);
    } else if (IsBlob(s.type)) {
      f.Size = static_cast<std::uint16_t>(s.len - 10);
    } else if (s.type == pxfAlpha || s.type == pxfBytes) {
      f.Size = static_cast<std::uint16_t>(s.len);
    }
    fields.push_back(f);
  }
  return fields;
}

// Creates the table's files at path with the engine (exits on failure).
void CreateWithEngine(const std::string& dir, const std::string& path, const TableSpec& t) {
  TPDXFieldList fields = EngineFields(t);
  TPDXIndexList indexes;
  if (t.keyFields > 0) {
    TIndexDesc x{};
    x.Primary = 1;
    x.KeyFieldCount = static_cast<std::uint16_t>(t.keyFields);
    for (int k = 0; k < t.keyFields; ++k) x.KeyFields[k] = static_cast<std::uint16_t>(k + 1);
    indexes.push_back(x);
  }
  TPDXValCheckList checks;
  TPDXRIntList rints;
  // The folder as the engine's program folder, its settings entry in memory.
  TPDXEnvironment environment(DefaultFileEnv());
  environment.ProgramDir = dir;
  environment.Config = std::make_shared<TMemoryConfigStore>();
  if (CreateOrRestructureTable("", path, fields, static_cast<std::uint16_t>(fields.size()), checks, 0, indexes,
                               static_cast<std::uint16_t>(indexes.size()), rints, 0, 0, "", environment, DefaultFileEnv()) != 0) {
    std::fprintf(stderr, "engine: cannot create %s\n", path.c_str());
    std::exit(4);
  }
}

// Puts the value c of field no (of kind s) into the record rec.
void PutEngineValue(TPXTable& table, int no, const FieldSpec& s, const Cell& c, std::vector<std::uint8_t>& rec) {
  switch (s.type) {
    case pxfShort:
    case pxfLogical: {
      auto v = static_cast<std::int16_t>(std::get<long>(*c));
      table.PutField(no, rec.data(), &v);
      break;
    }
    case pxfLong:
    case pxfDate:
    case pxfTime:
    case pxfAutoInc: {
      auto v = static_cast<std::int32_t>(std::get<long>(*c));
      table.PutField(no, rec.data(), &v);
      break;
    }
    case pxfNumber:
    case pxfCurrency:
    case pxfTimestamp: {
      double v = std::get<double>(*c);
      table.PutField(no, rec.data(), &v);
      break;
    }
    case pxfBCD: {
      TBcd v = NormalizeBcd(StrToBcd(std::get<std::string>(*c)), 32, s.len);
      table.PutField(no, rec.data(), &v);
      break;
    }
    case pxfAlpha: table.PutField(no, rec.data(), std::get<std::string>(*c).c_str()); break;
    case pxfBytes: {
      std::string b = std::get<std::string>(*c);
      b.resize(static_cast<std::size_t>(s.len), '\0');
      table.PutField(no, rec.data(), b.data());
      break;
    }
    default:
      if (table.PutBlob(no, rec.data(), std::get<std::string>(*c)) != 0) std::exit(4);
  }
}

// The table's deletes, each record found by its first field (a short or a long).
void DeleteWithEngine(TPXTable& table, const TableSpec& t) {
  for (int at : t.deleted) {
    const auto want = std::get<long>(*t.rows[static_cast<std::size_t>(at)][0]);
    bool found = false;
    table.First();
    for (table.Next(); !table.Eof() && !found; table.Next()) {
      std::string v;
      table.GetField(1, table.CurrentRecord(), false, &v);
      std::int32_t got = 0;
      if (v.size() == 2) got = *reinterpret_cast<const std::int16_t*>(v.data());
      if (v.size() == 4) got = *reinterpret_cast<const std::int32_t*>(v.data());
      found = got == want;
      if (found && table.DeleteRecord() != 0) std::exit(4);
    }
    if (!found) std::exit(4);
  }
}

void WriteWithEngine(const std::string& dir, const TableSpec& t) {
  const std::string path = dir + t.name + ".DB";
  CreateWithEngine(dir, path, t);
  TPXTable table(DefaultFileEnv());
  table.NoLock = true;
  table.FileName = path;
  if (table.Open() != 0) std::exit(4);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table.RecordSize()));
  for (const Row& r : t.rows) {
    std::fill(rec.begin(), rec.end(), 0);
    for (std::size_t i = 0; i < t.fields.size(); ++i)
      if (r[i]) PutEngineValue(table, static_cast<int>(i + 1), t.fields[i], r[i], rec);
    if (table.PostBlobs(rec.data()) != 0 || table.InsertRecord(rec.data()) != 0) {
      std::fprintf(stderr, "engine: cannot insert into %s\n", path.c_str());
      std::exit(4);
    }
  }
  DeleteWithEngine(table, t);
  table.Close();
}

// Decimal text without leading zeros or a sign on zero, for comparing BCD values.
std::string Decimal(std::string s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative || (!s.empty() && s[0] == '+')) s.erase(0, 1);
  while (s.size() > 1 && s[0] == '0' && s[1] != '.') s.erase(0, 1);
  bool zero = s.find_first_not_of("0.") == std::string::npos;
  return (negative && !zero ? "-" : "") + s;
}

// A value for the report: short printable text as it is, anything else by its length.
std::string Shown(const std::string& v) {
  bool printable = v.size() <= 24;
  for (char c : v) printable = printable && c >= 0x20 && c < 0x7F;
  return printable ? "\"" + v + "\"" : std::to_string(v.size()) + " bytes";
}

struct Tally {
  int compared = 0, equal = 0;
  std::vector<std::string> differences;
};

// The table's ".DB" opened with pxlib, its blobs through a copy of the ".MB" (exits on
// failure).
pxdoc_t* OpenWithPxlib(const std::string& base, const TableSpec& t) {
  pxdoc_t* px = PX_new2(PxError, nullptr, nullptr, nullptr);
  if (PX_open_file(px, (base + ".DB").c_str()) < 0) {
    std::fprintf(stderr, "pxlib cannot open %s\n", (base + ".DB").c_str());
    std::exit(5);
  }
  if (HasBlobs(t)) {
    // pxlib 0.6.8 overruns a stack buffer on every blob file whose size is a multiple of
    // 4096 bytes (as the format makes them); it reads a copy one byte longer.
    std::filesystem::copy_file(base + ".MB", base + ".pxlib", std::filesystem::copy_options::overwrite_existing);
    std::FILE* f = std::fopen((base + ".pxlib").c_str(), "ab");
    std::fputc(0, f);
    std::fclose(f);
    if (PX_set_blob_file(px, (base + ".pxlib").c_str()) < 0) std::exit(5);
  }
  return px;
}

// The value of field s stored at p as text (numbers in decimal, BCD without leading
// zeros, bytes and blobs as they are); false when pxlib reads it as blank.
bool ReadPxlibValue(pxdoc_t* px, const FieldSpec& s, char* p, std::string& got) {
  int has = 0;
  switch (s.type) {
    case pxfAlpha: {
      char* v = nullptr;
      has = PX_get_data_alpha(px, p, s.len, &v);
      if (has > 0) got = v, px->free(px, v);
      break;
    }
    case pxfShort: {
      short v = 0;
      has = PX_get_data_short(px, p, 2, &v);
      got = std::to_string(v);
      break;
    }
    case pxfLong:
    case pxfDate:
    case pxfTime:
    case pxfAutoInc: {
      long v = 0;
      has = PX_get_data_long(px, p, 4, &v);
      got = std::to_string(v);
      break;
    }
    case pxfNumber:
    case pxfCurrency:
    case pxfTimestamp: {
      double v = 0;
      has = PX_get_data_double(px, p, 8, &v);
      got = std::to_string(v);
      break;
    }
    case pxfLogical: {
      char v = 0;
      has = PX_get_data_byte(px, p, 1, &v);
      got = std::to_string(static_cast<long>(v));
      break;
    }
    case pxfBCD: {
      char* v = nullptr;
      has = PX_get_data_bcd(px, reinterpret_cast<unsigned char*>(p), s.len, &v);
      if (has > 0) got = Decimal(v), px->free(px, v);
      break;
    }
    case pxfBytes: {
      char* v = nullptr;
      has = PX_get_data_bytes(px, p, s.len, &v);
      if (has > 0) got = std::string(v, static_cast<std::size_t>(s.len)), px->free(px, v);
      break;
    }
    default: {
      char* v = nullptr;
      int mod = 0, size = 0;
      has = PX_get_data_blob(px, p, s.len, &mod, &size, &v);
      if (has > 0 && v) got = std::string(v, static_cast<std::size_t>(size)), px->free(px, v);
    }
  }
  return has > 0;
}

// The text a field written as want reads back as, in the terms of ReadPxlibValue.
// numbered: the engine numbered the auto-increment field, order being the row's place.
std::string Expected(const FieldSpec& s, const Cell& want, bool numbered, long order) {
  if (!want) return numbered ? std::to_string(order) : std::string();
  std::string expect;
  if (numbered) expect = std::to_string(order);
  else if (auto* l = std::get_if<long>(&*want)) expect = std::to_string(*l);
  else if (auto* d = std::get_if<double>(&*want)) expect = std::to_string(*d);
  else expect = std::get<std::string>(*want);
  if (s.type == pxfBCD) expect = Decimal(expect);
  if (s.type == pxfBytes) expect.resize(static_cast<std::size_t>(s.len), '\0');
  return expect;
}

// The key a row is found by: its first field, and its second when the key has two.
std::string RowKey(const TableSpec& t, const std::string& first, const std::string& second) {
  return first + (t.keyFields > 1 ? "/" + second : "");
}

std::string CellKey(const Cell& c) {
  if (!c) return std::string("null");
  if (auto* l = std::get_if<long>(&*c)) return std::to_string(*l);
  if (auto* s = std::get_if<std::string>(&*c)) return *s;
  return std::to_string(std::get<double>(*c));
}

// Reads the engine's table with pxlib and compares every value with the row of the same
// first field; counts per pxlib type code.
// engineNumbers: the table's auto-increment values were given by the engine.
void ReadWithPxlib(const std::string& dir, const TableSpec& t, bool engineNumbers, std::map<int, Tally>& tallies) {
  pxdoc_t* px = OpenWithPxlib(dir + t.name, t);
  TScopeExit closePx([&] {
    PX_close(px);
    PX_delete(px);
  });
  const int n = PX_get_num_records(px);
  const std::vector<Row> kept = Kept(t);
  if (n != static_cast<int>(kept.size()))
    std::printf("%s: pxlib counts %d records, %zu written\n", t.name, n, kept.size());
  std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(px)));
  std::map<std::string, const Row*> byFirst;
  for (const Row& r : kept) byFirst[RowKey(t, CellKey(r[0]), CellKey(r[1]))] = &r;
  for (int i = 0; i < n; ++i) {
    if (!PX_get_record(px, i, rec.data())) {
      std::printf("%s: pxlib cannot read record %d\n", t.name, i);
      continue;
    }
    char* p = rec.data();
    std::vector<std::string> got(t.fields.size());
    std::vector<bool> present(t.fields.size());
    for (std::size_t f = 0; f < t.fields.size(); ++f) {
      present[f] = ReadPxlibValue(px, t.fields[f], p, got[f]);
      p += StoredLength(t.fields[f]);
    }
    auto it = byFirst.find(RowKey(t, got[0], got[1]));
    if (it == byFirst.end()) {
      std::printf("%s: record %d has a first field no row has (%s)\n", t.name, i, got[0].c_str());
      continue;
    }
    const Row& want = *it->second;
    // The engine numbers auto-increment fields itself, 1 up in the order of the inserts.
    const auto order = static_cast<long>(it->second - kept.data()) + 1;
    for (std::size_t f = 0; f < t.fields.size(); ++f) {
      const FieldSpec& s = t.fields[f];
      const bool numbered = engineNumbers && s.type == pxfAutoInc;
      const std::string expect = Expected(s, want[f], numbered, order);
      Tally& tally = tallies[s.type];
      ++tally.compared;
      const bool written = want[f].has_value() || numbered;
      if (present[f] == written && (!present[f] || got[f] == expect)) {
        ++tally.equal;
      } else if (tally.differences.size() < 3) {
        tally.differences.push_back(std::string(t.name) + "." + s.name + " of " + got[0] + ": " +
                                    (present[f] ? Shown(got[f]) : "blank") + " read, " +
                                    (written ? Shown(expect) : "blank") + " written");
      }
    }
  }
}

const char* TypeName(int type) {
  switch (type) {
    case pxfAlpha: return "alpha";
    case pxfDate: return "date";
    case pxfShort: return "short";
    case pxfLong: return "long";
    case pxfCurrency: return "currency";
    case pxfNumber: return "number";
    case pxfLogical: return "logical";
    case pxfMemoBLOb: return "memo";
    case pxfBLOb: return "binary blob";
    case pxfFmtMemoBLOb: return "formatted memo";
    case pxfOLE: return "OLE";
    case pxfGraphic: return "graphic";
    case pxfTime: return "time";
    case pxfTimestamp: return "timestamp";
    case pxfAutoInc: return "auto-increment (numbered by the engine)";
    case pxfBCD: return "BCD";
    default: return "bytes";
  }
}

std::string Folder(int argc, char** argv, int at) {
  std::string dir;
  if (argc > at) {
    dir = argv[at];
  } else {
    char tmpl[] = "/tmp/pxfixturesXXXXXX";
    dir = mkdtemp(tmpl);
  }
  if (dir.back() != '/') dir += '/';
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "write" && mode != "check") {
    std::fprintf(stderr, "usage: pxfixtures write <folder> | pxfixtures check [folder]\n");
    return 1;
  }
  if (mode == "write" && argc < 3) {
    std::fprintf(stderr, "pxfixtures write: name the folder\n");
    return 1;
  }
  PX_boot();
  const std::string dir = Folder(argc, argv, 2);
  const auto tables = Tables();
  if (mode == "write") {
    for (const auto& t : tables) {
      for (const char* ext : {".DB", ".PX", ".MB"}) std::filesystem::remove(dir + t.name + ext);
      WriteWithPxlib(dir, t);
      std::printf("%s%s: %zu records\n", dir.c_str(), t.name, Kept(t).size());
    }
    PX_shutdown();
    return 0;
  }
  // The engine's tables read by pxlib; as a control, pxlib's own tables read by pxlib
  // (what pxlib reads differently there is its own reading, not the engine's writing).
  const std::string engineDir = dir + "engine/", pxlibDir = dir + "pxlib/";
  std::filesystem::create_directories(engineDir);
  std::filesystem::create_directories(pxlibDir);
  std::map<int, Tally> fromEngine, fromPxlib;
  for (const auto& t : tables) {
    WriteWithEngine(engineDir, t);
    ReadWithPxlib(engineDir, t, true, fromEngine);
    WriteWithPxlib(pxlibDir, t);
    ReadWithPxlib(pxlibDir, t, false, fromPxlib);
  }
  PX_shutdown();
  int compared = 0, equal = 0, control = 0;
  std::printf("Values read by pxlib %d.%d.%d, compared with the values written:\n", PX_get_majorversion(),
              PX_get_minorversion(), PX_get_subminorversion());
  std::printf("%-40s %7s %14s %14s\n", "kind", "values", "engine's file", "pxlib's file");
  for (const auto& [type, tally] : fromEngine) {
    const Tally& own = fromPxlib[type];
    std::printf("%-40s %7d %14d %14d\n", TypeName(type), tally.compared, tally.equal, own.equal);
    for (const auto& d : tally.differences) std::printf("    engine's file: %s\n", d.c_str());
    for (const auto& d : own.differences) std::printf("    pxlib's file:  %s\n", d.c_str());
    compared += tally.compared;
    equal += tally.equal;
    control += own.equal;
  }
  std::printf("%-40s %7d %14d %14d\n", "all", compared, equal, control);
  if (argc <= 2) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Equal when pxlib reads the engine's files as it reads its own.
  return equal >= control ? 0 : 1;
}
