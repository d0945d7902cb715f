#pragma once
// Common ground of the MiniTable engine: exceptions and message texts, the field type
// table, Real48 numbers, value-text conversion, the file family of a table, a cached
// random-access file, share-mode opens between processes, and the structure file writer.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/exception.h"
#include "base/stream.h"
#include "db/fieldtype.h"

// ---------------------------------------------------------------------------------------
// Exceptions. Messages are the engine's fixed English texts.
class EMiniTbDBError : public Exception { using Exception::Exception; };
class EDuplicateKeyError : public Exception { using Exception::Exception; };
class EMiniTbRecMgrError : public Exception { using Exception::Exception; };
class EBlobError : public Exception { using Exception::Exception; };
class EMTBError : public Exception { using Exception::Exception; };

namespace mtmsg {
inline constexpr const char* RangeConvert = "Unable to convert array to field values";
inline constexpr const char* FilterInternal = "Internal error in filter operations";
inline constexpr const char* FieldNotFound = "Field not found -";
inline constexpr const char* TooManyIndexFields = "Too many fields in this index";
inline constexpr const char* DuplicateIndexName = "Error. Duplicate index name: ";
inline constexpr const char* InvalidStructure = "Invalid structure. Unable to create table";
inline constexpr const char* FieldNoRange = "Field number is out of range";
inline constexpr const char* FieldNameMismatch =
    "The dataset field name does not match the underlying table field name";
inline constexpr const char* IndexCorrupt = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* CacheInvalid = "Internal error - record cache is invalid";
inline constexpr const char* MtdIO = "I/O error on mtd file";
inline constexpr const char* TooManyIndexes = "Number of indexes in table exceeds maximum";
inline constexpr const char* TooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* BlobInternal = "Internal error in blob access";
inline constexpr const char* RangeEmpty = "Current range is empty";
inline constexpr const char* TableCorrupt = "Internal error in table - table may be corrupted";
inline constexpr const char* TableOps = "Internal error in table operations";
inline constexpr const char* KeyViolation = "Key violation due to duplicate record.";
inline constexpr const char* NotExclusive = " cannot be opened for exclusive use.";
inline constexpr const char* FileNotFound = "File not found: ";
inline constexpr const char* SuggestRebuild = " The table may be corrupted. Suggest rebuild";
inline constexpr const char* NotIndexName = " is not a valid index name";
inline constexpr const char* NoTableName = "No table name specified for the new table";
inline constexpr const char* NotLocateField = " is not a valid locate field.";
inline constexpr const char* MasterDetail = "Master-detail error.";
inline constexpr const char* NotIndexField = " is not a valid index field for this index";
inline constexpr const char* BlobNoAccess = "Blob data cannot be accessed";
inline constexpr const char* BlobFilterMode = "Unable to access blob fields in filter mode";
inline constexpr const char* OneAutoInc = "Error. Only one Auto-increment field allowed per table";
inline constexpr const char* MaxFields = "Error. Maximum fields already entered";
inline constexpr const char* DuplicateField = "Error. Duplicate Field Name";
inline constexpr const char* InvalidFieldType = "Invalid field type for field ";
inline constexpr const char* InvalidFieldSize = "Invalid field size for field ";
inline constexpr const char* MaxIndexes = "Maximum indexes already entered";
inline constexpr const char* InvalidFieldNo = "Invalid field number used.";
inline constexpr const char* TrueText = "True";
inline constexpr const char* InvalidIndexNo = "Invalid index number used.";
inline constexpr const char* FilterEval = "Error in filter expression evaluation";
inline constexpr const char* NotBoolean = " is not a valid boolean data value.";
inline constexpr const char* NotDataValue = " is not a valid data value";
inline constexpr const char* NotFilterType = " is not a valid filter type";
inline constexpr const char* NullCompare =
    "Filter expression error. <> operators not valid for null comparisons";
inline constexpr const char* RecordLocked = "That record is already locked";
inline constexpr const char* BookmarkGone = "The bookmarked record is unavailable or deleted";
}  // namespace mtmsg

// ---------------------------------------------------------------------------------------
// Field types.
struct TmtFieldRecord {
  char letter;
  const char* name;
  int size;  // read as a signed byte by FieldTypeSize
};
extern const TmtFieldRecord MiniTableFieldTypes[13];

// Entry of the letter among the real types, 0..11 (searched from the last), -1 if unknown.
int FindFieldType(char letter);
// The stored size of the letter's type; -1 for 'S' and unknown letters.
int FieldTypeSize(char letter);
// The letter of a framework field type; 'X' for types without a MiniTable counterpart.
char FieldTypeLetter(TFieldType type);
inline char FieldTypeToMiniTableType(int type) {
  return FieldTypeLetter(static_cast<TFieldType>(type & 0x7F));
}
inline bool IsBlobLetter(char c) { return c == 'E' || c == 'G' || c == 'L' || c == 'M'; }
inline bool IsNumericLetter(char c) { return c == 'C' || c == 'F' || c == 'I' || c == 'R'; }

inline int AlignUp4(int n) { return (n + 3) & ~3; }
std::string StripDollar(const std::string& text);

// Real48: byte 0 biased exponent (129 for 2^0, 0 for zero), bytes 1..5 the 39-bit
// fraction low byte first, sign in the top bit of byte 5.
void DoubleToReal48(double value, std::uint8_t out[6]);  // raises EConvertError on overflow
long double Real48ToExtended(const std::uint8_t in[6]);

// Text conversions of this engine (decimal point '.', dates as yyyy/mm/dd or yyyy-mm-dd with
// an optional time hh:nn[:ss[.zzz]]). They raise EConvertError on texts they reject.
std::int32_t MtStrToInt(const std::string& text);
// Byte order of two GBK texts, the shorter first where one starts the other; with
// caseInsensitive a-z compare as A-Z (never the second byte of a double-byte character).
int CompareGbkBytes(std::string_view a, std::string_view b, bool caseInsensitive);
double MtStrToFloat(const std::string& text);
double MtStrToDateTime(const std::string& text);

// Converts a value text (UTF-8) into the stored bytes of a field of the given letter.
// An empty text leaves flag 0 and the value untouched. maxLen is the byte limit of 'S'.
void TextToFieldValue(std::uint8_t& flag, std::uint8_t* value, const std::string& text, int maxLen,
                      char letter);

// ---------------------------------------------------------------------------------------
// Paths. Member files are created with lower-case extensions; existing files are found
// without regard to the case of their names.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// The existing file whose name equals path's name ignoring ASCII case (exact match first);
// empty when none exists.
std::string FindFileNoCase(const std::string& path);
inline bool FileExistsNoCase(const std::string& path) { return !FindFileNoCase(path).empty(); }
// The name to use for a member file: the existing one when there is one, else path itself.
inline std::string MemberPath(const std::string& path) {
  std::string found = FindFileNoCase(path);
  return found.empty() ? path : found;
}
std::string IndexFileExt(int index, int which);  // ".ma1", ".ma2", ...

// ---------------------------------------------------------------------------------------
// A random-access file with a write-back block cache. Reads and writes go through cached
// 4 KiB blocks; dirty blocks reach the file on Flush, on Close, when the cache is full and,
// for a file still open when the process ends through exit(), at exit.
class TBlockFile {
 public:
  TBlockFile() = default;
  ~TBlockFile();
  TBlockFile(const TBlockFile&) = delete;
  TBlockFile& operator=(const TBlockFile&) = delete;

  void Open(const std::string& path, bool writable);  // raises EFOpenError
  void Create(const std::string& path);               // create or truncate; raises EFCreateError
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  // Writes what is pending and closes; the file is closed even when writing fails, and
  // the failure is then raised (EInOutError).
  void Close();
  std::int64_t Size() const { return size_; }
  // Reads up to n bytes at pos; returns the bytes read (short at the end of the file).
  std::int64_t Read(std::int64_t pos, void* buffer, std::int64_t n);
  void Write(std::int64_t pos, const void* buffer, std::int64_t n);  // raises EInOutError
  void Truncate(std::int64_t size);
  void Flush();
  const std::string& Path() const { return path_; }
  bool OwnedByThisProcess() const;

 private:
  void Register();
  void Unregister();
  static constexpr std::int64_t kBlock = 4096;
  static constexpr std::size_t kMaxBlocks = 8192;
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    bool dirty = false;
  };
  Block& GetBlock(std::int64_t index);
  // Calls run(block, offset in block, bytes done, bytes in block) for the blocks that bytes
  // pos .. pos + n - 1 touch, in order.
  template <typename Run>
  void ForEachRun(std::int64_t pos, std::int64_t n, Run run) {
    for (std::int64_t done = 0; done < n;) {
      std::int64_t p = pos + done;
      std::int64_t off = p % kBlock;
      std::int64_t take = std::min(n - done, kBlock - off);
      run(GetBlock(p / kBlock), off, done, take);
      done += take;
    }
  }
  int fd_ = -1;
  bool writable_ = false;
  std::int64_t size_ = 0;
  std::int64_t diskSize_ = 0;
  std::unordered_map<std::int64_t, Block> cache_;
  std::int64_t lastIndex_ = -1;
  Block* last_ = nullptr;
  std::string path_;
  int ownerPid_ = 0;
};

// Opens a file with the access (low two bits: 0 read, 1 write, 2 read/write) and sharing
// (bits 4..6: 0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny none) of a
// platform open mode. Sharing holds between processes and between separate opens in one
// process (open-file-description locks). Returns the descriptor, or -1 when the file
// cannot be opened or another holder's sharing excludes this open.
int OpenShared(const std::string& path, unsigned mode);

// ---------------------------------------------------------------------------------------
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
  int WriteStructure(const std::string& path, const TMTFieldList& fields,
                     const TMTIndexList& indexes);

 private:
  void WriteFieldBlock(const TMTFieldDesc& f);
  void WriteIndexBlock(const std::string& name, const std::vector<int>& keys, int options);
  std::unique_ptr<TBlockFile> file_;
  std::vector<std::uint8_t> block_;
  int offset_ = 0;
  std::string name_;
  int indexCount_ = 0;
  int fieldCount_ = 0;
  bool hasBlobs_ = false;
  int blockNo_ = 0;
};

// Whole-family operations: 0 rename, 1 delete, 2 copy, 3 create, 4 create new.
int ProcessFileSet(int operation, int indexCount, int recordLength, const std::string& path,
                   const std::string& target, bool withData, bool withStructure, bool withIndexes,
                   bool testOnly, bool overwrite, bool hasBlobs);
void CreateIndexPageFile(const std::string& path);
void CreateIndexDirFile(const std::string& path);
void CreateBlobFile(const std::string& path, int requestedSize);
