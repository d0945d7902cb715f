#pragma once
// The spreadsheet import dialog over a node's dataset: the mapping of fields to worksheet
// columns or constants, the worksheet and the rows, emptying the table first or
// overwriting rows of the same key, the log and its saving.
//
//   RunImportExcel(node, grid, boxes);   // Excel导入、导出 - 从Excel转入
#include <QDialog>
#include <memory>
#include <string>

#include "controls/excelimport.h"
#include "controls/ui/gridtooldlgs.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TClientDS;
class TDialogs;

class TFrm_ImportExcelToDB : public QDialog {
 public:
  // The log is saved through the supplier's file layer; boxes (not owned) asks the
  // questions and shows the errors.
  TFrm_ImportExcelToDB(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary, TCodeBase* codeBase, TDialogs& boxes,
                       QWidget* parent = nullptr);
  ~TFrm_ImportExcelToDB() override;

  void SetTableName(const std::string& name);
  void SetTableCaption(const std::string& caption);
  void SetDataSet(TDataSet* dataSet);
  void OpenExcelFile(const std::string& fileName);

  // ---- the commands ----
  // "请选择数据库字段", "请输入Excel表列号", "请输入常量值" are raised.
  void AddMapping();
  void RemoveMapping();
  void AutoMap();
  // The question, the run, the log and the closing questions; errors are raised.
  void StartImport();
  void CheckCodes();
  void SaveLog(const std::string& fileName);

  TExcelImport& Import() { return *import_; }
  QComboBox& FieldBox() const { return *field_; }
  QSpinBox& ColumnBox() const { return *column_; }
  QLineEdit& ConstantEdit() const { return *constant_; }
  QRadioButton& ConstantChoice() const { return *constantChoice_; }
  QListWidget& MappingList() const { return *titles_; }
  QPlainTextEdit& LogMemo() const { return *log_; }
  QSpinBox& SheetBox() const { return *sheet_; }
  QSpinBox& BeginBox() const { return *begin_; }
  QSpinBox& EndBox() const { return *end_; }
  QCheckBox& OverwriteBox() const { return *overwrite_; }
  QCheckBox& EmptyBox() const { return *empty_; }
  // Asks for the file the log is saved to (the standard dialog when empty).
  TGridToolFileChooser ChooseFile;

 private:
  QGroupBox* BuildMappingGroup();
  void ShowMappings();
  void TakeSettings();
  void ShowLog();
  void Guarded(const std::function<void()>& f);

  TBaseSupplyer& supplier_;
  TDialogs& boxes_;
  std::unique_ptr<TExcelImport> import_;
  std::string baseCaption_;
  QSpinBox *sheet_, *begin_, *end_, *column_;
  QProgressBar* progress_;
  QComboBox* field_;
  QRadioButton *columnChoice_, *constantChoice_;
  QLineEdit* constant_;
  QCheckBox *title_, *overwrite_, *empty_;
  QPushButton* autoMap_;
  QListWidget* titles_;
  QPlainTextEdit* log_;
};

// Asks for the workbook, switches the node's filter off, runs the dialog, then gives the
// filter back (also after an error). A detail stays linked to its master record.
void RunImportExcel(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile = {});
