#pragma once
// Helpers shared by the engine tests: a scratch folder, table creation from a compact
// description, and reading and writing field values in raw record images.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minitable/mtcreate.h"
#include "minitable/mtfileset.h"
#include "minitable/mtreal48.h"

namespace mttest {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/mtXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct FieldSpec {
  std::string name;
  TFieldType type;
  int size = 0;
};

struct IndexSpec {
  std::string name;
  std::vector<std::string> fields;
  int options = 0;
};

inline void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields,
                        const std::vector<IndexSpec>& indexes) {
  TmtbIFace iface{DefaultFileEnv()};
  TTableStructure s(iface);
  for (const auto& f : fields) s.AddField(f.name, f.type, "", "", "", false, f.size);
  for (const auto& i : indexes) s.AddIndex(i.name, i.fields, i.options);
  s.CreateFiles(path);
}

// Gives the table the structure version of an older writer (a Real48 at offset 418 of the
// header). Below version 3.0 the indexes are of the compact kind: empty compact page and
// directory files replace the keyed ones of every index.
inline void SetStructureVersion(const std::string& path, double version, int indexCount) {
  std::string mti = ReadFile(path);
  DoubleToReal48(version, reinterpret_cast<std::uint8_t*>(mti.data() + 418));
  WriteFile(path, mti);
  if (version >= 3.0) return;
  for (int i = 0; i < indexCount; ++i) {
    std::string pages(3 * 32, '\0');
    for (int p = 0; p < 3; ++p) le::PutI32(pages.data() + 32 * p + 4, -1);
    WriteFile(ChangeFileExt(path, IndexFileExt(i, 1)), pages);
    std::string entry(8, '\0');
    le::PutI32(entry.data(), 2);
    le::PutI32(entry.data() + 4, -1);
    WriteFile(ChangeFileExt(path, IndexFileExt(i, 2)), entry);
  }
}

// Raw record image access through the engine's field descriptors.
class Rec {
 public:
  explicit Rec(TmtbIFace& t) : t_(t), buf_(static_cast<std::size_t>(t.GetRecordLength()), 0) {}
  Rec& New() {
    t_.InitRecord(buf_.data());
    return *this;
  }
  Rec& Int(int field, std::int32_t v) {
    int off, size;
    t_.GetFieldInfo(field, off, size);
    buf_[field] = 1;
    le::PutI32(buf_.data() + off, v);
    return *this;
  }
  Rec& Str(int field, const std::string& v) {
    int off, size;
    t_.GetFieldInfo(field, off, size);
    std::memset(buf_.data() + off, 0, static_cast<std::size_t>(size));
    std::memcpy(buf_.data() + off, v.data(), std::min<std::size_t>(v.size(), size - 1));
    buf_[field] = v.empty() ? 0 : 1;
    return *this;
  }
  Rec& Dbl(int field, double v) {
    int off, size;
    t_.GetFieldInfo(field, off, size);
    std::memcpy(buf_.data() + off, &v, 8);
    buf_[field] = 1;
    return *this;
  }
  Rec& Null(int field) {
    buf_[field] = 0;
    return *this;
  }
  void Insert() {
    t_.PutRecordImage(buf_.data());
    t_.InsertRecord();
  }
  Rec& Load() {
    t_.GetRecordImage(buf_.data());
    return *this;
  }
  std::int32_t GetInt(int field) const {
    int off, size;
    t_.GetFieldInfo(field, off, size);
    return le::I32(buf_.data() + off);
  }
  std::string GetStr(int field) const {
    int off, size;
    t_.GetFieldInfo(field, off, size);
    return std::string(reinterpret_cast<const char*>(buf_.data() + off));
  }
  bool IsNull(int field) const { return buf_[field] == 0; }
  std::uint8_t* Data() { return buf_.data(); }

 private:
  TmtbIFace& t_;
  std::vector<std::uint8_t> buf_;
};

// Walks the current range and returns one integer field of every record.
inline std::vector<std::int32_t> Column(TmtbIFace& t, int field) {
  std::vector<std::int32_t> out;
  Rec r(t);
  t.First();
  while (!t.NoCurrentRecord()) {
    out.push_back(r.Load().GetInt(field));
    t.Next();
    if (t.IsEOF()) break;
  }
  return out;
}

}  // namespace mttest
