#pragma once
// Field and index descriptors of a MiniTable table and the structure file writer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "minitable/mtmappedfile.h"
#include "minitable/mtfieldtypes.h"

// Descriptors.
struct TMTFieldDesc {
  std::string name;  // UTF-8
  char letter = 0;
  std::int16_t size = 0;
  std::int32_t offset = 0;  // read as the unsigned low 16 bits of the stored offset
  std::int32_t required = 0;
  std::int32_t hasDefault = 0;
  std::int32_t hasMin = 0;
  std::int32_t hasMax = 0;
  std::uint8_t flags = 0;
  std::string defaultText;
  std::string minText;
  std::string maxText;
};

class TMTFieldList {
 public:
  int Count() const { return static_cast<int>(fields_.size()); }
  TMTFieldDesc GetField(int i) const { return fields_.at(i); }
  const TMTFieldDesc& Field(int i) const { return fields_.at(i); }
  int IndexOf(const std::string& name) const;
  void SetField(bool isNew, int index, const std::string& name, char letter, int size, int offset,
                std::uint8_t flags, const std::string& defText, const std::string& minText,
                const std::string& maxText);
  void Clear() { fields_.clear(); }

 private:
  std::vector<TMTFieldDesc> fields_;
};

// The bytes a field takes in a record: declared size + 1 for 'S', else the type's size.
inline int StoredFieldSize(const TMTFieldDesc& f) { return f.letter == 'S' ? f.size + 1 : FieldTypeSize(f.letter); }
// The record length the structure writer gives a table of these fields.
int RecordLengthOf(const TMTFieldList& fields);

class TMTIndexList {
 public:
  int Count() const { return static_cast<int>(names_.size()); }
  const std::string& GetName(int i) const { return names_.at(i); }
  const std::vector<int>& GetFields(int i) const { return fields_.at(i); }
  int GetOptions(int i) const { return options_.at(i); }
  int IndexOf(const std::string& name) const;
  void AddIndex(const std::string& name, const std::vector<int>& fields, int options);
  void Clear() { names_.clear(); fields_.clear(); options_.clear(); }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<int>> fields_;
  std::vector<int> options_;
};

// Index option bits.
inline constexpr int ixoPrimary = 1;
inline constexpr int ixoDescending = 2;
inline constexpr int ixoCaseInsensitive = 4;

struct TKeySlot {
  int field = 0;
  int offset = 0;  // in the 12-byte prefix
  int length = 0;
};

struct TMTIndexDesc {
  std::string name;  // UTF-8
  std::int16_t fields[10] = {};
  std::int16_t fieldCount = 0;
  std::int16_t reserved = 0;
  std::int32_t options = 0;
  TKeySlot slots[3];
  int slotCount = 0;
};

// Structure file geometry.
inline constexpr int kStructBlock = 520;
inline constexpr int kMaxFieldsInFile = 1001;
inline constexpr int kMaxIndexesInFile = 26;
inline constexpr int kMaxKeyFields = 10;
inline constexpr int kMaxRecordLength = 65527;

// Writes a structure file and the empty members of the family.
class TMiscFileOps {
 public:
  int WriteStructure(TFileEnv& env, const std::string& path, const TMTFieldList& fields,
                     const TMTIndexList& indexes);

 private:
  void WriteFieldBlock(const TMTFieldDesc& f);
  void WriteIndexBlock(const std::string& name, const std::vector<int>& keys, int options);
  std::unique_ptr<TMappedFile> file_;
  std::vector<std::uint8_t> block_;
  int offset_ = 0;
  std::string name_;
  int indexCount_ = 0;
  int fieldCount_ = 0;
  bool hasBlobs_ = false;
  int blockNo_ = 0;
};
