// The sample person's tables (sample/tables, sample/person) written as Paradox tables and
// read back: every field kind the sample uses, Chinese names and texts, keys of one and
// two fields, memos, a picture and a document.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/format.h"
#include "base/textcodec.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// Only blanks, tabs and carriage returns at the two ends go, so a text with CRLF line ends gives
// clean parts. A string of nothing else has no first kept character and comes back empty.
std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '|')) out.push_back(Trim(part));
  // getline yields no part after a final bar, so the empty last column is added here: "a|b|" gives
  // "a", "b" and "", three parts.
  if (!line.empty() && line.back() == '|') out.emplace_back();
  return out;
}

// A file that does not open gives no lines; the test then stops at its checks for empty fields and
// rows.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct SampleField {
  std::string name, type;
  bool key = false;
};

// The [fields] section of a sample table text.
std::vector<SampleField> ReadFields(const std::string& path) {
  std::vector<SampleField> out;
  bool in = false;
  for (const auto& line : Lines(path)) {
    // Any other line that begins with a bracket ends the section.
    if (line.rfind("[", 0) == 0) in = line == "[fields]";
    if (!in || line.empty() || line[0] == '#' || line[0] == '[') continue;
    auto parts = Split(line);
    // Name, type and key mark are parts 0, 2 and 3, so a shorter line cannot be a field.
    if (parts.size() < 4) continue;
    out.push_back({parts[0], parts[2], parts[3].find("key") != std::string::npos});
  }
  return out;
}

// The records of a sample person text: a [record] of name = value lines or [rows] under a
// header line of names. "\n" in a value stands for a line break.
std::vector<std::map<std::string, std::string>> ReadRecords(const std::string& path) {
  std::vector<std::map<std::string, std::string>> out;
  std::string section;
  std::vector<std::string> header;
  auto unescape = [](std::string v) {
    // The search restarts from the front after each replacement; it ends because every pass takes
    // one backslash out and puts none in.
    for (std::size_t at; (at = v.find("\\n")) != std::string::npos;) v.replace(at, 2, "\r\n");
    return v;
  };
  for (const auto& line : Lines(path)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = Trim(line);
      // The new record must exist before its lines are read, since they are written to out.back().
      if (section == "[record]") out.emplace_back();
      // Each section reads its own header line, so names from an earlier [rows] do not carry over.
      header.clear();
      continue;
    }
    if (section == "[record]") {
      auto eq = line.find('=');
      // The split is at the first equals sign; later ones stay in the value.
      if (eq != std::string::npos) out.back()[Trim(line.substr(0, eq))] = unescape(Trim(line.substr(eq + 1)));
    } else if (section == "[rows]") {
      auto parts = Split(line);
      if (header.empty()) {
        header = parts;
        continue;
      }
      std::map<std::string, std::string> row;
      // A row shorter than the header leaves the remaining names out of the map, and parts beyond
      // the header are dropped.
      for (std::size_t i = 0; i < header.size() && i < parts.size(); ++i) row[header[i]] = unescape(parts[i]);
      out.push_back(row);
    }
  }
  return out;
}

// The first character picks the kind, and only alpha reads a length from the rest: "A30" gives 30.
// A type not listed becomes a blob.
TPDXFieldDesc FieldOf(const SampleField& f) {
  const std::string& t = f.type;
  switch (t[0]) {
    case 'A': return Field(f.name.c_str(), pk::Alpha, std::stoi(t.substr(1)));
    case 'I': return Field(f.name.c_str(), pk::Long);
    case 'S': return Field(f.name.c_str(), pk::Short);
    case 'L': return Field(f.name.c_str(), pk::Logical);
    case 'F': return Field(f.name.c_str(), pk::Number);
    case 'D': return Field(f.name.c_str(), pk::Date);
    case '@': return Field(f.name.c_str(), pk::Timestamp);
    case 'M': return Field(f.name.c_str(), pk::Memo, 20);
    case '!': return Field(f.name.c_str(), pk::FmtMemo, 20);
    case 'G': return Field(f.name.c_str(), pk::Graphic, 0);
    default: return Field(f.name.c_str(), pk::Blob, 0);
  }
}

// The value a sample text stands for, as the table stores it (blob kinds: the bytes).
std::string ValueOf(const TPDXFieldDesc& f, const std::string& text) {
  if (f.Kind == pk::Memo || f.Kind == pk::FmtMemo) return gbk::Encode(text);
  // The text is not opened as a file here; it becomes part of made-up bytes that only have to come
  // back the same.
  if (f.Kind == pk::Graphic) return text.empty() ? std::string() : "picture:" + text;
  if (pk::IsBlobKind(f.Kind)) {
    if (text.empty()) return {};
    // For the other blob kinds the text names a file in the person folder, read in binary so that
    // its bytes stay unchanged.
    std::ifstream in(std::string(PDX_SAMPLE_DIR) + "/person/" + text, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string t = text;
  if (f.Kind == pk::Date)
    for (char& c : t) c = c == '-' ? '/' : c;
  // Dates arrive here with slashes: 2001-02-03 has become 2001/02/03.
  return TextToPDXValue(f.Kind, f.Length, f.Decimals, t);
}

TEST(PdxPerson, TheSamplePersonsTablesReadBackAsWritten) {
  ScratchDir dir;
  int tables = 0, records = 0;
  for (const char* name : {"A01", "A08", "A14", "A15", "A19", "A79"}) {
    SCOPED_TRACE(name);
    const auto sampleFields = ReadFields(std::string(PDX_SAMPLE_DIR) + "/tables/" + name + ".txt");
    const auto rows = ReadRecords(std::string(PDX_SAMPLE_DIR) + "/person/" + name + ".txt");
    ASSERT_FALSE(sampleFields.empty());
    ASSERT_FALSE(rows.empty());
    TPDXFieldList fields;
    int keys = 0;
    for (const auto& f : sampleFields) {
      fields.push_back(FieldOf(f));
      // Only the number of key fields reaches PrimaryIndex, not their positions.
      if (f.key) ++keys;
    }
    ASSERT_EQ(Create(dir / name, fields, {PrimaryIndex(keys)}), 0);
    std::vector<std::vector<std::string>> expected;  // per record, per field
    {
      // This table lives in its own block, so it is destroyed before the file is opened again for
      // reading.
      TPXTable t(DefaultFileEnv());
      t.NoLock = true;
      t.FileName = dir / (std::string(name) + ".DB");
      ASSERT_EQ(t.Open(), 0);
      for (const auto& row : rows) {
        // Zeroed for each record, so an empty blob field or the tail of a short value holds no
        // bytes of the record before.
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()), 0);
        std::vector<std::string> values;
        for (const auto& f : t.Fields()) {
          // A field the sample row does not name is written as if its text were empty.
          auto it = row.find(f.NameText());
          std::string value = ValueOf(f, it == row.end() ? std::string() : it->second);
          if (pk::IsBlobKind(f.Kind)) {
            if (!value.empty()) {
              // Blobs are put while the record is being built, before InsertRecord gets the same
              // buffer.
              ASSERT_EQ(t.PutBlob(f.FieldNo, rec.data(), value), 0) << f.NameText();
            }
          } else {
            // The smaller of the two sizes keeps a long value from running into the next field.
            std::memcpy(rec.data() + f.Offset, value.data(), std::min<std::size_t>(value.size(), f.Length));
          }
          values.push_back(value);
        }
        ASSERT_EQ(t.InsertRecord(rec.data()), 0);
        expected.push_back(values);
      }
    }
    // Opened again, read-only and without locks, as a received table is.
    TPXTable t(DefaultFileEnv());
    ASSERT_EQ(t.OpenToRead(dir / (std::string(name) + ".DB")), 0);
    ASSERT_EQ(t.GetRecordCount(), rows.size());
    ASSERT_EQ(t.Fields().size(), sampleFields.size());
    std::size_t n = 0;
    t.First();
    for (t.Next(); !t.Eof() && t.HasRecord(); t.Next(), ++n) {
      // Stops the test before expected[n] could be read past its end.
      ASSERT_LT(n, expected.size());
      const std::uint8_t* rec = t.CurrentRecord();
      for (std::size_t i = 0; i < t.Fields().size(); ++i) {
        const auto& f = t.Fields()[i];
        SCOPED_TRACE(f.NameText());
        EXPECT_EQ(f.NameText(), sampleFields[i].name);
        std::string got;
        if (pk::IsBlobKind(f.Kind)) {
          ASSERT_EQ(t.ReadBlobValue(f.FieldNo, rec, got), 0);
        } else {
          // The whole field width is taken, so ValueOf must give exactly f.Length bytes for the
          // comparison to hold.
          got.assign(reinterpret_cast<const char*>(rec + f.Offset), f.Length);
        }
        // Record n read is compared with record n written, so the sample rows must stand in the
        // order the table returns them. A failure shows the table, field and record number instead
        // of raw bytes.
        EXPECT_TRUE(got == expected[n][i]) << "record " << n;
      }
      ++records;
    }
    EXPECT_EQ(n, expected.size());
    ++tables;
  }
  // Must match the number of names in the loop above; a failed ASSERT leaves the test before
  // reaching this line.
  EXPECT_EQ(tables, 6);
  EXPECT_GE(records, 6);
}

}  // namespace
