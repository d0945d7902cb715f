#pragma once
// The validity file (".VAL") of a table: per-field checks (required, minimum, maximum,
// default, picture, lookup table) and the referential-integrity links in which the table
// is a detail or a master, with a copy of the table's field list to detect a mismatch. The
// file sees its table, and the tables linked with it, through the table's parts' interfaces
// (pdxtableparts.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paradox/pdxbase.h"
#include "paradox/pdxerrors.h"
#include "paradox/pdxtableparts.h"

// A check as creation and the driver pass it: texts as the user would type them.
struct TPDXValCheckDesc {
  std::uint16_t FieldNo = 0;  // 1-based
  std::uint8_t Required = 0, HasMin = 0, HasMax = 0, HasDefault = 0;
  char MinValue[256] = {}, MaxValue[256] = {}, DefaultValue[256] = {};
  char Picture[176] = {};
  char LookupTable[26] = {};
  std::uint8_t LookupKind = 0;
};
using TPDXValCheckList = std::vector<TPDXValCheckDesc>;

// A referential-integrity link as creation passes it.
struct TPDXRIntDesc {
  std::uint16_t RIntNo = 0;
  char Name[26] = {};
  std::uint8_t Reserved = 0;
  char ParentTable[26] = {};
  char IndexName[26] = {};
  std::uint8_t Rule = 0;  // 0 restrict, 1 cascade
  std::uint16_t FieldCount = 0;
  std::uint16_t Fields[16] = {};
  std::uint16_t ParentFields[16] = {};
};
using TPDXRIntList = std::vector<TPDXRIntDesc>;

struct TPDXValField {
  std::string Name;
  std::uint8_t Kind = 0;
  std::uint16_t Size = 0;      // storage length (17 for BCD)
  std::uint8_t Decimals = 0;
  std::uint8_t Type = 0, SizeByte = 0;
  std::uint16_t Number = 0;    // entry of the field-number array
};

struct TPDXValCheck {
  std::uint16_t FieldNo = 0;
  bool Required = false;
  bool HasMin = false, HasMax = false, HasDefault = false;
  std::string Min, Max, Default;  // stored values, field size bytes each
  std::string Picture;
  std::string LookupTable;
  std::uint8_t LookupKind = 0;
  bool Changed = false;
};

struct TPDXRefIntRec {
  std::string Name, OtherTable, IndexName;
  std::uint8_t Carried[2] = {};
  std::vector<std::uint16_t> Fields, OtherFields;
  std::uint8_t Rule = 0;
  bool Changed = false;
};

class TPDXCompiledFilter;

// A condition of the expression language with the message raised when it is false.
struct TPDXConstraint {
  int FieldNo = 0;  // 0 for a record constraint
  std::shared_ptr<TPDXCompiledFilter> Expression;
  std::string Message;
};

class TPDXValFile {
 public:
  static constexpr int kHeaderSize = 53;
  static constexpr int kCheckHeadSize = 28;
  static constexpr int kChildLinkSize = 480;
  static constexpr int kMasterBlockSize = 184;
  static constexpr int kMasterLinkSize = 298;

  // The file (and the data file beside it) is read and written through env. owner: the
  // open table the file belongs to, or null for the file alone (its table's header is
  // read from the data file beside it); related: how linked tables are reached (null:
  // they are not, and links to them are neither checked nor added).
  TPDXValFile(std::string valPath, TFileEnv& env, IPDXTableHost* owner = nullptr,
              IPDXRelatedTables* related = nullptr);
  ~TPDXValFile();

  const std::string& Path() const { return path_; }
  std::uint8_t Header[kHeaderSize] = {};
  std::vector<TPDXValField> Fields;
  std::vector<TPDXValCheck> Checks;
  std::vector<TPDXRefIntRec> ChildLinks, MasterLinks;
  std::vector<std::uint16_t> MasterKeyFields;
  bool ChecksChanged = false, LinksChanged = false;

  PDXResult OpenValStream();
  void CloseValStream();
  // Reads the whole file; a damaged file raises PDXError.
  void LoadValFile();
  void SaveValFile();
  PDXResult CompareWithTable();
  PDXResult PrepareChecks();

  PDXResult SetValCheck(const TPDXValCheckDesc& desc);
  PDXResult GetValCheck(int index, TPDXValCheckDesc& desc);
  int GetCheckCount() const { return static_cast<int>(Checks.size()); }
  int GetChildLinkCount() const { return static_cast<int>(ChildLinks.size()); }
  int GetMasterLinkCount() const { return static_cast<int>(MasterLinks.size()); }
  PDXResult GetChildLink(int index, TPDXRIntDesc& desc);
  PDXResult AddChildLink(const TPDXRIntDesc& desc);
  void AddMasterLink(const TPDXRIntDesc& desc, const std::string& detailTable, const std::vector<std::uint16_t>& keyFields);
  PDXResult SetFieldList(const TPDXFieldList& fields, int count);
  // Removes, in the validity files of every table linked with this one, the links that
  // name tableFileName; each changed file is saved.
  void RemoveLinksOf(const std::string& tableFileName);
  // Whether any detail table of a master link holds a record.
  bool HasDetailRecords();

  // Run-time checks. CheckField: value null means blank; record receives nothing.
  PDXResult CheckField(int fieldNo, const std::uint8_t* record, const void* value);
  // Modes: 1 append, 2 insert, 3 update, 4 delete.
  PDXResult ValidateRecord(int mode, const std::uint8_t* newRecord, const std::uint8_t* oldRecord);
  PDXResult CascadeLinks(int mode, const std::uint8_t* newRecord, const std::uint8_t* oldRecord);
  // Conditions over the owner table's fields (names without regard to case): a field
  // constraint is judged whenever a value is put into its field, a record constraint
  // whenever a record is appended, inserted or changed. A false one raises PDXError with
  // its message; a text that does not parse raises as the expression language does.
  PDXResult AddFieldConstraint(int fieldNo, const std::string& text, const std::string& message);
  PDXResult AddRecordConstraint(const std::string& text, const std::string& message);
  std::vector<TPDXConstraint> FieldConstraints, RecordConstraints;
  // Judges every record of the owner table by the checks and child links that changed
  // and were not saved yet (every one with allChecks); the records that fail are copied,
  // blobs and all, into the problems table at problemPath, made anew with the table's
  // fields. 176 when a record was copied, else 0. No path: nothing is judged.
  PDXResult CheckIntegrity(const std::string& problemPath, bool allChecks = false);
  // Tries in a row on a detail record that cannot be changed before a cascade gives up.
  static constexpr int kCascadeAttempts = 20;

 private:
  std::string DbPath() const;
  // Takes the owner table's fields and numbers for saving, advancing the table's counter.
  void TakeOwnerFields(std::uint8_t& counter, std::int32_t& stamp);
  // 150 to 153 for a stored field value that a check refuses, else 0; a blank value is
  // a missing one (150 when required, else passing) when blankIsMissing.
  PDXResult CheckStored(const TPDXValCheck& check, const TPDXFieldDesc& f, const std::uint8_t* stored,
                        bool blankIsMissing);
  // The first of 150 to 154 and 157 that the checks and child links give the record (only
  // those that changed and were not saved yet, unless allChecks), else 0.
  PDXResult RecordProblem(const std::uint8_t* record, bool allChecks);
  // 157 or 154 for a record whose link to its master a child link refuses, else 0.
  PDXResult CheckChildLink(const TPDXRefIntRec& link, const std::uint8_t* record);
  std::string CheckValueToText(const TPDXValField& f, const std::string& stored) const;
  std::string path_;
  TFileEnv& env_;
  IPDXTableHost* owner_;
  IPDXRelatedTables* related_;
  // Whether some record of the linked table `name` holds values in fields; none when
  // the table does not open or cannot be reached.
  std::optional<bool> LinkedHolds(const std::string& name, const std::vector<std::uint16_t>& fields,
                                  const std::vector<std::string>& values);
  bool open_ = false;
  std::uint8_t dbCounter_ = 0;
  std::int32_t dbTimeStamp_ = 0;
};
