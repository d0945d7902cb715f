/*
 * Copies a range of worksheet rows into a dataset, matching rows to existing records by key, or
 * only checks their code values. Table name, dataset, workbook and mappings must be set before
 * Import or CheckCodes, which both start with CheckReady and then load the code dictionaries into
 * codes_. From there each row's values come through ReadValue, which turns a cell or constant into
 * the text to store. Import looks up the key built by RowKey in a map filled by RecordKey, so both
 * must produce the same form, and ImportRow then adds or overwrites. Progress of the run is kept
 * in log_ and the counters.
 */
#include "controls/excelimport.h"

#include <algorithm>
#include <cmath>

#include "base/datetime.h"
#include "base/exception.h"
#include "base/format.h"
#include "controls/spreadsheet.h"
#include "data/codebase.h"
#include "data/datautil.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"

namespace {

// Strips only spaces and tabs at both ends; line breaks stay.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Changes only the bytes 'a' to 'z'; everything else passes as it is.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string NowText() {
  std::string t;
  FormatDateTimeText("", t, Now());
  return t;
}

// Whatever is not one of these four texts counts as false, so "yes" gives false.
bool IsTrueText(const std::string& text) {
  const std::string t = Upper(Trim(text));
  return t == "是" || t == "T" || t == "TRUE" || t == "1";
}

}  // namespace

// The supplier and dictionary are held by reference and must outlive this object. codeBase may be
// null; OpenCodes then fails only for a table that has code references.
TExcelImport::TExcelImport(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary, TCodeBase* codeBase)
    : supplier_(supplier), dictionary_(dictionary), codeBase_(codeBase) {}

// Defined here because the header only forward-declares TTavExcelApplication, and unique_ptr needs
// the full type to delete it.
TExcelImport::~TExcelImport() = default;

void TExcelImport::SetTableName(const std::string& name) {
  if (name == tableName_) return;
  tableName_ = name;
  keyFields_.clear();
  keyLabels_.clear();
  TKXDataSetInfo& info = dictionary_.InfoByName(name);
  for (const TKXFieldInfo& f : info.GetFieldInfos().Items)
    if (f.IsPKField != 0) {
      // keyFields_ and keyLabels_ grow together, so one index serves both.
      keyFields_.push_back(f.FieldName);
      keyLabels_.push_back(f.DisplayName);
    }
}

void TExcelImport::SetDataSet(TDataSet* dataSet) {
  dataSet_ = dataSet;
  if (dataSet_ && !dataSet_->Active()) dataSet_->Open();
}

void TExcelImport::OpenExcelFile(const std::string& fileName) {
  auto app = std::make_unique<TTavExcelApplication>(supplier_.FileEnv());
  app->SetFileName(fileName);
  app->SetVisible(true);
  // Replaces the previous workbook only once the new one is set up, so an exception above leaves
  // the old one in place.
  app_ = std::move(app);
}

void TExcelImport::SetMapping(const std::string& fieldName, const std::string& value) {
  for (TImportMapping& m : mappings_)
    if (m.FieldName == fieldName) {
      // Replacing in place keeps one mapping per field and its position in the list.
      m.Value = value;
      return;
    }
  mappings_.push_back({fieldName, value});
}

void TExcelImport::RemoveMapping(int index) {
  // The index is zero-based; one out of range is ignored.
  if (index >= 0 && index < static_cast<int>(mappings_.size())) mappings_.erase(mappings_.begin() + index);
}

// Needs app_ to be set; callers check that first. WorkSheet is read on each call, so it selects
// the sheet for mapping and import alike.
std::string TExcelImport::CellText(int row, int column) {
  return app_->GetWorkBooks().GetWorkBook(1).GetWorkSheets().GetWorkSheet(WorkSheet).GetCellValue(row, column);
}

void TExcelImport::AutoMap() {
  if (!dataSet_) throw Exception("没有导入的数据集");
  if (!app_ || app_->GetWorkBooks().Count() == 0) throw Exception("清首先打开需要导入的Excel文件");
  mappings_.clear();
  // With 5 fields columns 1 to 15 are searched; with 250 fields the limit of 256 applies.
  const int last = std::min(dataSet_->FieldCount() + 10, 256);
  for (int c = 1; c <= last; ++c) {
    const std::string title = Upper(CellText(1, c));
    if (title.empty()) continue;
    for (int i = 0; i < dataSet_->FieldCount(); ++i)
      if (TField* f = dataSet_->Fields()[i]; Upper(f->DisplayLabel()) == title) {
        // If two columns carry the same title, the later one replaces the earlier. If two fields
        // share a label, the break gives the column to the first.
        SetMapping(f->FieldName(), std::to_string(c));
        break;
      }
  }
}

// Falls back to the field name, so messages can be built without a dataset or for an unknown
// field.
std::string TExcelImport::FieldLabel(const std::string& fieldName) const {
  TField* f = dataSet_ ? dataSet_->FindField(fieldName) : nullptr;
  return f ? f->DisplayLabel() : fieldName;
}

void TExcelImport::CheckReady(bool withKeys) const {
  if (mappings_.empty()) throw Exception("没有建立映射关系");
  if (!app_) throw Exception("没有建立Excel 对象");
  if (app_->GetWorkBooks().Count() == 0) throw Exception("清首先打开需要导入的Excel文件");
  if (EndLine < BeginLine) throw Exception("终止行号应该不小于起始行号");
  if (!dataSet_) throw Exception("没有导入的数据集");
  if (!withKeys) return;
  for (std::size_t i = 0; i < keyFields_.size(); ++i) {
    // RowKey relies on this check: it dereferences the mapping it finds for a key field without
    // testing it.
    const bool mapped = FixedValue(keyFields_[i]) ||
                        std::any_of(mappings_.begin(), mappings_.end(),
                                    [&](const TImportMapping& m) { return m.FieldName == keyFields_[i]; });
    if (!mapped) throw Exception("关键字 " + keyLabels_[i] + "(" + keyFields_[i] + ") 必须导入");
  }
}

// Returns null when the field has no fixed value. The pointer goes into FixedValues and holds only
// while that list is unchanged.
const std::string* TExcelImport::FixedValue(const std::string& fieldName) const {
  for (const auto& [name, value] : FixedValues)
    if (name == fieldName) return &value;
  return nullptr;
}

void TExcelImport::OpenCodes() {
  codes_.clear();
  TKXDataSetInfo& info = dictionary_.InfoByName(tableName_);
  TKXReferInfos& refs = info.GetReferInfos();
  for (int i = 0; i < refs.GetCodeCount(); ++i) {
    TKXReferInfo r;
    refs.GetCodeReferInfo(i, r);
    TCodeClass* cc = codeBase_ ? codeBase_->FindCodeClass(r.ReferTable) : nullptr;
    // A dictionary that cannot be opened stops the run before anything changes.
    if (!cc) throw Exception("字段 " + FieldLabel(r.FieldNames) + "(" + r.FieldNames + ") 所引用的代码表 " + r.ReferTable + " 不存在");
    TCodeMap map;
    map.Title = r.ReferTable;
    // emplace keeps the first entry, so when two codes share a meaning the earlier one is used.
    for (const TCodeEntry& e : cc->CodeList()->Entries()) map.CodeOfMean.emplace(e.Mean, e.Code);
    codes_.emplace(r.FieldNames, std::move(map));
  }
}

// ":男" gives the constant "男" and "3" reads column 3 of the row. Both then go through the same
// code and boolean conversion.
std::string TExcelImport::ReadValue(const TImportMapping& m, int row, std::string& missing) {
  std::string text;
  if (!m.Value.empty() && m.Value[0] == ':') {
    text = m.Value.substr(1);
  } else {
    const int column = std::atoi(m.Value.c_str());
    text = CellText(row, column);
  }
  // Returned before the code lookup, so an empty cell is not reported as an unknown meaning.
  if (text.empty()) return text;
  auto code = codes_.find(m.FieldName);
  if (code != codes_.end()) {
    // The match is exact: neither case nor surrounding spaces are adjusted.
    auto it = code->second.CodeOfMean.find(text);
    if (it != code->second.CodeOfMean.end()) return it->second;
    missing = "字段 " + FieldLabel(m.FieldName) + "(" + m.FieldName + ") 所引用的代码表 " + code->second.Title +
              " 不存在含义为 " + text + " 的代码";
    return text;
  }
  TField* f = dataSet_->FindField(m.FieldName);
  // ImportRow compares with this "T" when it sets a boolean field.
  if (f && f->DataType() == ftBoolean) return IsTrueText(text) ? "T" : "F";
  return text;
}

// The key text of a value as the field would hold it, so that "1", "1.0" and "01" find
// the same integer key and a date finds its date whatever its layout.
std::string TExcelImport::KeyText(const TField& field, const std::string& text) const {
  const std::string t = Trim(text);
  switch (field.DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: {
      char* end = nullptr;
      const double d = std::strtod(t.c_str(), &end);
      // Accepts the number only if strtod read something and reached the end of the text. " 01 "
      // becomes 1, while "12a" stays as text.
      if (end != t.c_str() && *end == '\0') return FloatToStr(d);
      return t;
    }
    case ftDate: case ftDateTime: {
      TDateTime d;
      if (TryStrToDateTime(t, d)) return FloatToStr(d);
      return t;
    }
    default:
      // Other types keep their text untrimmed, so "A" and "A " are different keys.
      return text;
  }
}

std::string TExcelImport::RecordKey(const std::vector<TField*>& keys) const {
  std::string key;
  for (TField* f : keys) {
    key += KeyText(*f, f->AsString());
    // The separator ends each part, so the key values "1","23" and "12","3" do not join into the
    // same text. RowKey must use the same separator and field order.
    key += '\x01';
  }
  return key;
}

// Deletes every record of the table before the rows come in.
void TExcelImport::EmptyTable(const TProgress& progress) {
  TDataSet& ds = *dataSet_;
  log_.push_back("正在清空数据表:" + caption_);
  log_.push_back("这需要一段时间, 请稍候 ...");
  log_.push_back("");
  // Taken before deleting, since it serves as the progress maximum and as the number in the log.
  const int count = ds.RecordCount();
  int done = 0;
  ds.First();
  while (!ds.IsEmpty()) {
    ds.Delete();
    if (progress) progress(++done, count, "%的数据被清除");
  }
  log_.push_back("数据表清除完毕，共清除 " + std::to_string(count) + " 条记录");
  log_.push_back("");
  log_.push_back("");
}

// The key of row r: the row's values of the key fields (or their fixed values); False when
// one of them is empty.
bool TExcelImport::RowKey(int r, const std::vector<TField*>& keys, std::string& key) {
  // With no key fields the loop does not run, and the row counts as complete with an empty key.
  bool incomplete = false;
  for (std::size_t k = 0; k < keyFields_.size(); ++k) {
    std::string v;
    if (const std::string* fixed = FixedValue(keyFields_[k])) {
      v = *fixed;
    } else {
      const auto m = std::find_if(mappings_.begin(), mappings_.end(),
                                  [&](const TImportMapping& x) { return x.FieldName == keyFields_[k]; });
      // An unknown meaning is dropped here; ImportRow reads the value again and logs the message.
      std::string missing;
      v = ReadValue(*m, r, missing);
    }
    if (v.empty()) incomplete = true;
    // keys[k] must be the field named keyFields_[k]; Import builds the list in that order. The
    // text is appended, so the caller passes an empty key.
    key += KeyText(*keys[k], v);
    key += '\x01';
  }
  return !incomplete;
}

// Writes row r as a new record, or over the record at `at`; a row that fails is logged and
// the run goes on (a workbook that cannot be read stops it).
void TExcelImport::ImportRow(int r, const TBookmark* at, const std::vector<TField*>& keys,
                             std::unordered_map<std::string, TBookmark>& byKey) {
  TDataSet& ds = *dataSet_;
  const bool overwrite = at != nullptr;
  try {
    if (overwrite) {
      // The record must be current before Edit, as the previous row may have left the dataset
      // elsewhere.
      ds.GotoBookmark(*at);
      ds.Edit();
    } else {
      ds.Append();
    }
    for (const TImportMapping& m : mappings_) {
      std::string missing;
      const std::string v = ReadValue(m, r, missing);
      // Caught below, so an unknown meaning rejects the whole row instead of storing the meaning
      // as a code.
      if (!missing.empty()) throw Exception(missing);
      TField* f = ds.FieldByName(m.FieldName);
      // An empty cell clears the field, also when overwriting, so the old value does not survive.
      if (v.empty())
        f->Clear();
      else if (f->DataType() == ftBoolean)
        f->SetAsBoolean(v == "T");
      else
        f->SetAsString(v);
    }
    // Written after the mappings so that a fixed value wins over a mapped one.
    for (const auto& [name, value] : FixedValues) ds.FieldByName(name)->SetAsString(value);
    ds.Post();
    ++imported_;
    if (overwrite) {
      ++overwritten_;
    } else {
      ++added_;
      // Keyed from the posted record, so a later row of the worksheet with the same key finds it
      // and is overwritten or skipped like any other.
      if (!keys.empty()) byKey[RecordKey(keys)] = ds.GetBookmark();
    }
  } catch (const ESheetError&) {
    throw;  // the workbook cannot be read: the run stops
  } catch (const std::exception& e) {
    // Leaves edit state so that the next row can start from a clean record.
    if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
    ++errorRows_;
    log_.push_back("第 " + std::to_string(r) + " 行数据导入出错：" + e.what());
  }
}

void TExcelImport::Import(const TProgress& progress) {
  // Both checks run before the log and counters are reset, so a refused start keeps the results of
  // the previous run.
  CheckReady(true);
  OpenCodes();
  TDataSet& ds = *dataSet_;
  log_.clear();
  imported_ = added_ = overwritten_ = errorRows_ = 0;
  log_.push_back("Excel 数据导入");
  log_.push_back("开始导入时间:" + NowText());
  log_.push_back("");
  log_.push_back("");
  std::vector<TField*> keys;
  for (const std::string& k : keyFields_) keys.push_back(ds.FieldByName(k));

  // Started first: a start refused (tables that cannot be read again) leaves the log on.
  supplier_.StartTransaction();
  const bool logWasDisabled = supplier_.LogDisabled();
  supplier_.SetLogDisabled(true);
  ds.DisableControls();
  try {
    // Must come before the map is built, or the map would hold bookmarks of deleted records.
    if (EmptyFirst) EmptyTable(progress);
    // The records by key, found once; rows added by the run join the map.
    std::unordered_map<std::string, TBookmark> byKey;
    // Without key fields the map stays empty and each row is added. If records share a key,
    // emplace keeps the first one met.
    if (!keys.empty())
      for (ds.First(); !ds.Eof(); ds.Next()) byKey.emplace(RecordKey(keys), ds.GetBookmark());

    log_.push_back("开始导入数据。");
    log_.push_back("");
    const int total = EndLine - BeginLine + 1;
    for (int r = BeginLine; r <= EndLine; ++r) {
      // Called before the row is handled, so skipped rows advance it too. An exception from the
      // callback stops the run and rolls it back.
      if (progress) progress(r - BeginLine + 1, total, "%的数据被导入");
      std::string key;
      if (!RowKey(r, keys, key)) {
        // Such a row is only logged; it does not raise the error count.
        log_.push_back("第 " + std::to_string(r) + " 行数据关键字不全");
        continue;
      }
      bool overwrite = false;
      auto found = keys.empty() ? byKey.end() : byKey.find(key);
      if (found != byKey.end()) {
        if (!Overwrite) {
          log_.push_back("由于覆盖主键值相同的记录未被选中，第 " + std::to_string(r) + " 行数据将不会被导入到数据库中");
          continue;
        }
        log_.push_back("由于覆盖主键值相同的记录被选中，第 " + std::to_string(r) + " 行数据将覆盖数据库中的数据");
        overwrite = true;
      }
      ImportRow(r, overwrite ? &found->second : nullptr, keys, byKey);
    }
    // Inside the try block so that a failed commit also reaches the rollback.
    supplier_.Commit();
  } catch (...) {
    // A catch block, not a guard: cancelling, enabling the controls and the rollback may
    // each fail in their turn.
    if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
    ds.EnableControls();
    // Also after a failed commit (depth 0): the rollback puts memory back to the files.
    supplier_.Rollback();
    supplier_.SetLogDisabled(logWasDisabled);
    // Nothing of the run remains in the table, so these return to zero; errorRows_ and the log
    // stay to show what happened.
    imported_ = added_ = overwritten_ = 0;
    throw;
  }
  ds.EnableControls();
  supplier_.SetLogDisabled(logWasDisabled);
  log_.push_back("");
  log_.push_back("导入完毕！");
  log_.push_back("成功导入 " + std::to_string(imported_) + " 条记录。");
  log_.push_back("  其中：添加 " + std::to_string(added_) + " 条记录；覆盖 " + std::to_string(overwritten_) + " 条记录。");
  log_.push_back("结束导入时间:" + NowText());
}

// Key fields need not be mapped here, and neither the dataset's records nor the counters are
// touched.
void TExcelImport::CheckCodes(const TProgress& progress) {
  CheckReady(false);
  OpenCodes();
  log_.clear();
  log_.push_back("检验Excel表格中代码字段");
  log_.push_back("开始检验时间:" + NowText());
  log_.push_back("");
  log_.push_back("");
  const int total = EndLine - BeginLine + 1;
  for (int r = BeginLine; r <= EndLine; ++r) {
    if (progress) progress(r - BeginLine + 1, total, "%的数据被检验");
    for (const TImportMapping& m : mappings_) {
      std::string missing;
      ReadValue(m, r, missing);
      // The message names field, code table and meaning but no row, so a meaning repeated on many
      // rows is logged once.
      if (!missing.empty() && std::find(log_.begin(), log_.end(), missing) == log_.end()) log_.push_back(missing);
    }
  }
  log_.push_back("");
  log_.push_back("检验完毕！");
  log_.push_back("结束检验时间:" + NowText());
}

std::string TExcelImport::LogText() const {
  std::string out;
  // Every line ends with CR LF, including the last.
  for (const std::string& line : log_) out += line + "\r\n";
  return out;
}
