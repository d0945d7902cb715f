#pragma once
// The dialogs of generating a submission: the options (TfmGenModeDlg), the field choice
// (TGetSelFldDlg), the table choice of a backup (TBackDSDlg) and the backup and restore
// dialog (TBackupRestoreDlg) that runs a generation in its mode 4.
//
//   GenerateSubmissionDialog(parent, db, ctx, false, true, false);   // "生成报送"
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/generate.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TClientDS;
class TKXDataSetInfoList;
class TKXDataSetListBox;
class TKXFieldListBox;
class TMDTreeView;
class TRootDB;

// ---- options ("生成报送选项")

class TfmGenModeDlg : public QDialog {
 public:
  explicit TfmGenModeDlg(QWidget* parent = nullptr);
  QGroupBox* RadioGroup1;
  QRadioButton* AllItem;       // "全部" (item 0)
  QRadioButton* FilteredItem;  // "按当前过滤" (item 1)
  QCheckBox* CheckBox1;        // "字段筛选报送"
  QPushButton* BitBtn1;        // "确定(&O)"
  QPushButton* BitBtn2;        // "取消(&C)"
};

// The options of a generation: False when cancelled (both flags unchanged). The record
// range can be chosen only when a node is filtered.
bool ShowGenerateOptions(QWidget* parent, bool anyNodeFiltered, bool& allRecords, bool& selectFields);

// ---- field choice ("选择字段")

class TGetSelFldDlg : public QDialog {
 public:
  explicit TGetSelFldDlg(QWidget* parent = nullptr);
  // Every data field of the tree chosen; the tree shown with its root selected.
  void Load(TClientDS* root);
  // The list's selection into the marks of the fields it shows.
  void StoreSelection();
  // "确定(&O)": stores, checks the choice over the tree; an error shows the offending node
  // and keeps the dialog open.
  void OkClick();
  void SelectAll();
  void InvertSelection();

  TMDTreeView* MDTreeView1;
  TKXFieldListBox* KXFieldListBox1;
  QPushButton* Button1;  // "全选(&A)"
  QPushButton* Button2;  // "反选(&R)"
  QPushButton* Button3;  // "确定(&O)"
  QPushButton* Button4;  // "取消(&C)"

 private:
  void TreeClick();
  TClientDS* root_ = nullptr;
};

// ---- table choice of a backup ("备份数据库")

class TBackDSDlg : public QDialog {
 public:
  explicit TBackDSDlg(QWidget* parent = nullptr);
  void SelectAll(bool on);
  void InvertSelection();
  // The names of the selected tables.
  std::vector<std::string> SelectedTables() const;

  TKXDataSetListBox* KXDataSetListBox1;
  QPushButton* Button1;  // "确定(&O)"
  QPushButton* Button2;  // "全选(&A)"
  QPushButton* Button3;  // "反选(&C)"
};

// ---- backup and restore ("数据备份与恢复")

class TBackupRestoreDlg : public QDialog, public TGenerateHost {
 public:
  // gen: the generation the dialog runs (modes 0, 1, 4; not owned); dictionary: the tables
  // of modes 0 and 1.
  TBackupRestoreDlg(QWidget* parent, TSubmissionGenerator* gen, TKXDataSetInfoList* dictionary = nullptr);
  ~TBackupRestoreDlg() override;

  int BackupMode() const { return mode_; }
  void SetBackupMode(int mode);
  // The flags of a generation (mode 4).
  bool AskOptions = false, AllRecords = true, SelectFields = false;
  // The removable drives the drive choice offers, A first (empty: the system's).
  std::shared_ptr<class TRemovableMedia> Media;
  // Chooses the file of BitBtn1 (save: modes 0, 1, 4); empty when cancelled. Unset: the
  // file dialog.
  std::function<std::string(bool save)> ChooseFile;
  // The action of mode 3 (receiving), set by the receiving side; unset: nothing.
  std::function<void(TBackupRestoreDlg&)> OnReceive;

  // "确定(&O)": the mode's action, then the dialog closes; an error is shown and the
  // dialog stays open.
  void OkClick();
  void FileClick();
  // The target the controls describe.
  TGenerateTarget Target() const;
  // What the status line says of the target chosen: for removable disks a drive that is not
  // a removable medium ("选择的驱动器不是介质可变换的"); else nothing. A change of the
  // target puts it there in place of what a run before said of another target.
  std::string TargetStatus() const;

  QGroupBox* RadioGroup1;
  QRadioButton* DiskItem;  // "软磁盘" (item 0)
  QRadioButton* FileItem;  // "文件" (item 1)
  QStackedWidget* Notebook1;
  QGroupBox* RadioGroup2;
  QRadioButton* DriveA;
  QRadioButton* DriveB;
  QPushButton* BitBtn1;
  QLineEdit* Edit1;
  QCheckBox* CheckBoxIs30;
  QProgressBar* ProgressBar1;
  QLabel* Label1;
  QPushButton* Button2;  // "确定(&O)"
  QPushButton* Button1;  // "关闭(&C)"
  QPushButton* Button3;  // "备份的数据库"
  TBackDSDlg* TableChoice = nullptr;

  // ---- TGenerateHost
  bool ShowOptions(bool anyNodeFiltered, bool& allRecords, bool& selectFields) override;
  bool ChooseFields(TRootDB& db) override;
  bool Confirm(const std::string& text, const std::string& caption) override;
  bool Prompt(const std::string& text, const std::string& caption) override;
  void Message(const std::string& text, const std::string& caption) override;
  void Status(const std::string& text) override;
  void Progress(int position, int maximum) override;
  void ProcessMessages() override;
  void Busy(bool on) override;
  bool Visible() override;

 private:
  void Run();
  void TargetChanged();
  TSubmissionGenerator* gen_;
  TKXDataSetInfoList* dictionary_;
  int mode_ = -1;
  bool busy_ = false;
};

inline constexpr const char* NoBackupTablesText = "没有可以备份的数据库";
// The package's refusal of a drive that is not a removable medium.
inline constexpr const char* NotRemovableText = "选择的驱动器不是介质可变换的";

// The interactive generation: links the tree, collects its tables and runs the dialog in
// mode 4. Raises what fails before the dialog shows (the dialog shows its own errors).
void GenerateSubmissionDialog(QWidget* parent, TRootDB& db, TGenerateContext ctx, bool askOptions, bool allRecords,
                              bool selectFields);
