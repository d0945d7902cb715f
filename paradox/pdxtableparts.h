#pragma once
// What the parts of a table see of the table they belong to. A table (pdxtable.h) is made
// of parts: its field objects (pdxfields.h), filters (pdxfilter.h), secondary indexes
// (pdxsecondary.h) and validity file (pdxval.h). None of them includes the table; each
// works through these narrow interfaces, which the table implements or hands it:
// - block I/O and locale: the table's data file as a block file (TPXBase): its fields,
//   records, cursor and header, and its language driver;
// - IPDXTableHost: the blobs of the table's records and what its indexes and checks keep
//   in the table;
// - IPDXRelatedTables (the session): the other tables of the table's database.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paradox/pdxbase.h"

class IPDXTableHost {
 public:
  // The table's data file (block I/O and locale).
  virtual TPXBase& DataFile() = 0;

  // --- blobs of a record buffer (1-based field numbers)
  virtual PDXResult OpenBlob(int fieldNo, const std::uint8_t* record) = 0;
  virtual PDXResult FreeBlob(int fieldNo) = 0;
  virtual PDXResult GetBlobSize(int fieldNo, const std::uint8_t* record, std::uint32_t& size) = 0;
  virtual PDXResult GetBlob(int fieldNo, const std::uint8_t* record, std::uint32_t position, std::uint32_t wanted,
                            void* buffer, std::uint32_t& count) = 0;
  virtual PDXResult PutBlob(int fieldNo, std::uint8_t* record, const std::string& value) = 0;
  virtual PDXResult TruncateBlob(int fieldNo, std::uint8_t* record, std::uint32_t size) = 0;
  virtual PDXResult ReadBlobValue(int fieldNo, const std::uint8_t* record, std::string& value) = 0;
  // The blob file's name; empty when the table has none open.
  virtual std::string BlobFileName() const = 0;

  // --- what the indexes and checks keep in the table
  // The bytes of the primary key at the start of a record.
  virtual int PrimaryKeyBytes() const = 0;
  // Whether fileName is a secondary index file just made and about to be filled.
  virtual bool IsFreshIndexFile(const std::string& fileName) const = 0;
  // The 32 bytes after the table's header (offsets pxh::Ext*).
  virtual const std::uint8_t* ExtensionHeader() const = 0;
  // Marks the field as having the validity check number `check` (0: none).
  virtual void SetFieldValCheck(int fieldNo, int check) = 0;

 protected:
  ~IPDXTableHost() = default;
};

// Appends records to a table; each record's blobs (field number, whole value) are written
// anew and their descriptors stored in the record.
class IPDXRecordSink {
 public:
  virtual ~IPDXRecordSink() = default;
  virtual PDXResult Append(std::uint8_t* record, const std::vector<std::pair<int, std::string>>& blobs) = 0;
  virtual void Flush() = 0;
};

// The other tables of a table's database, as its validity file reaches them: lookup,
// master and detail tables are opened here and never by the validity file itself. Paths
// name a table's data file.
class IPDXRelatedTables {
 public:
  // The field list of a table opened to read: 0, or the code of the failed open.
  virtual PDXResult FieldsOf(const std::string& dbPath, TPDXFieldList& fields) = 0;
  // Whether the table opens to read and holds a record.
  virtual bool HasRecords(const std::string& dbPath) = 0;
  // Whether some record holds, in its fields `fields` (1-based), the bytes of `values` (one
  // value per field, in order); none when the table does not open.
  virtual std::optional<bool> AnyRecordHolds(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                                             const std::vector<std::string>& values) = 0;
  // Carries a master's change to the detail table: every record whose fields `fields` hold
  // oldKey is deleted (newKey null) or takes newKey in them. A record that cannot be
  // changed is tried again after a short random wait, at most `attempts` times in a row;
  // then the failure is given and the records not yet reached stay as they are. A
  // missing detail table is no failure.
  virtual PDXResult CascadeToDetail(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                                    const std::vector<std::string>& oldKey, const std::vector<std::string>* newKey,
                                    int attempts) = 0;
  // Removes the table's family, when there is one.
  virtual void RemoveTable(const std::string& dbPath) = 0;
  // Makes an empty table at dbPath with the fields of the table at sourcePath and opens
  // it, alone, to take records.
  virtual PDXResult MakeTableLike(const std::string& sourcePath, const std::string& dbPath,
                                  std::unique_ptr<IPDXRecordSink>& out) = 0;

 protected:
  ~IPDXRelatedTables() = default;
};
