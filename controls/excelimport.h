#pragma once
// Importing the rows of a worksheet into a dataset, free of any window system.
//
// Each mapping gives a field its value: a worksheet column ("3") or a constant (":男").
// Values of fields with a code dictionary are given by their meaning and stored as the
// code; logical fields take true from "是", "T", "TRUE" or "1". Rows whose key is in the
// table already are overwritten or skipped. Every problem goes to the log, a row at a
// time; a row with a problem is not counted as imported.
//
// The whole run (with emptying the table first, when asked) is one supplier transaction:
// a failure that stops the run leaves the table as it was.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TBaseSupplyer;
class TCodeBase;
class TDataSet;
class TField;
class TKXDataSetInfoList;
class TTavExcelApplication;
using TBookmark = std::vector<std::uint8_t>;  // as db/dataset.h has it

struct TImportMapping {
  std::string FieldName;
  std::string Value;  // a column number in decimal, or ":" + a constant
};

class TExcelImport {
 public:
  // Progress: position, maximum and the text after the percentage ("%的数据被导入").
  using TProgress = std::function<void(int position, int maximum, const std::string& text)>;

  TExcelImport(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary, TCodeBase* codeBase);
  ~TExcelImport();

  // Reads the table's key fields from the dictionary when the name changes.
  void SetTableName(const std::string& name);
  const std::string& TableName() const { return tableName_; }
  void SetTableCaption(const std::string& caption) { caption_ = caption; }
  const std::string& TableCaption() const { return caption_; }
  // Opens the dataset when closed.
  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  // Opens the workbook (a missing or unreadable file raises its message).
  void OpenExcelFile(const std::string& fileName);
  TTavExcelApplication* Application() const { return app_.get(); }
  const std::vector<std::string>& KeyFields() const { return keyFields_; }

  // ---- the mapping ----
  const std::vector<TImportMapping>& Mappings() const { return mappings_; }
  // Replaces the field's mapping, or appends one.
  void SetMapping(const std::string& fieldName, const std::string& value);
  void RemoveMapping(int index);
  void ClearMappings() { mappings_.clear(); }
  // Maps every column of row 1 of the worksheet whose text is a field's display label
  // (letter case ignored), for the columns 1 .. field count + 10.
  void AutoMap();

  // ---- settings ----
  int WorkSheet = 1;
  int BeginLine = 2;
  int EndLine = 2;
  bool Overwrite = true;
  bool EmptyFirst = false;
  // Fields every imported row takes these values in, whatever a mapping says (field
  // name, text): the link of a detail to its master record, so that rows stay with it.
  // They count as mapped key fields.
  std::vector<std::pair<std::string, std::string>> FixedValues;

  // The preconditions of a run, raising their messages; withKeys also checks that every
  // key field is mapped.
  void CheckReady(bool withKeys) const;
  // Imports; the log is replaced. Raises what stops the run (after rolling back).
  void Import(const TProgress& progress = {});
  // Checks the code fields of the range without importing; the log is replaced.
  void CheckCodes(const TProgress& progress = {});

  const std::vector<std::string>& Log() const { return log_; }
  std::string LogText() const;
  int Imported() const { return imported_; }
  int Added() const { return added_; }
  int Overwritten() const { return overwritten_; }
  int ErrorRows() const { return errorRows_; }

 private:
  struct TCodeMap {
    std::string Title;
    std::unordered_map<std::string, std::string> CodeOfMean;
  };
  void OpenCodes();
  std::string FieldLabel(const std::string& fieldName) const;
  // The mapped value of a field in row r; a meaning not found gives its message in
  // missing (and the text unchanged).
  std::string ReadValue(const TImportMapping& m, int row, std::string& missing);
  std::string CellText(int row, int column);
  std::string KeyText(const TField& field, const std::string& text) const;
  std::string RecordKey(const std::vector<TField*>& keys) const;
  void EmptyTable(const TProgress& progress);
  bool RowKey(int r, const std::vector<TField*>& keys, std::string& key);
  void ImportRow(int r, const TBookmark* at, const std::vector<TField*>& keys,
                 std::unordered_map<std::string, TBookmark>& byKey);
  const std::string* FixedValue(const std::string& fieldName) const;

  TBaseSupplyer& supplier_;
  TKXDataSetInfoList& dictionary_;
  TCodeBase* codeBase_;
  std::string tableName_, caption_;
  TDataSet* dataSet_ = nullptr;
  std::unique_ptr<TTavExcelApplication> app_;
  std::vector<std::string> keyFields_, keyLabels_;
  std::vector<TImportMapping> mappings_;
  // Code dictionaries of the run by field name.
  std::unordered_map<std::string, TCodeMap> codes_;
  std::vector<std::string> log_;
  int imported_ = 0, added_ = 0, overwritten_ = 0, errorRows_ = 0;
};
