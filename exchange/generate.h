#pragma once
// Generating a submission: every distinct table of the person's database tree is copied
// into a table file of its own (MiniTable, or Paradox for the older format) in a private
// work folder, the tree is described in "DBSTRU.SCP" beside them, and the lot is packed
// into one ".RPU" package file or onto ".RDU" volumes on removable disks.
//
//   TGenerateContext ctx{env, sessions};
//   TSubmissionGenerator gen(db, ctx);     // links the tree, collects the tables
//   gen.PrepareTables(false);              // one MiniTable table per name
//   TGenerateTarget target;  target.FileName = "/home/me/person.RPU";
//   gen.RunGenerate(host, target, false, true, false);
//
// GenerateSubmissionEx runs the whole without a dialog; the dialog of exchange/ui drives
// TSubmissionGenerator itself. The user's side (questions, progress, status texts, the
// option and field choice dialogs) is a TGenerateHost.
//
// Whatever way a run ends, the work folder is removed and the tree's links, filters,
// current records and field marks are as they were before it. An existing package file is
// replaced only by a complete new one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"

class TClientDS;
class TDataSet;
class TFileEnv;
class TPDXSessionList;
class TRemovableMedia;
class TRootDB;

// Texts of the run.
namespace gen_text {
inline constexpr const char* NoTables = "没有可以报送的数据库";
inline constexpr const char* Cancelled = "取消操作";
inline constexpr const char* NoFile = "请选择备份的文件";
inline constexpr const char* OverwriteCancelled = "备份操作被用户取消";
inline constexpr const char* VolumesCancelled = "备份到软盘的操作被用户取消。";
inline constexpr const char* OverwriteQuestion = "备份的文件已经存在，\r\n本操作会覆盖此文件，原有数据会丢失，继续吗？";
inline constexpr const char* ConfirmCaption = "确认";
inline constexpr const char* VolumeCaption = "备份提示";
inline constexpr const char* DoneText = "备份完成";
inline constexpr const char* DoneCaption = "操作结果";
inline constexpr const char* StatusCreating = "正从本地生成临时数据表...";
inline constexpr const char* StatusPacking = "正在进行数据压缩和打包...";
inline constexpr const char* StatusExporting = "正在导出数据";
inline constexpr const char* StatusDone = "完成";
inline constexpr const char* QuickFillFailed = "快速生成报送数据操作失败, 将采用传统方式进行报送，错误原因：\r\n";
}  // namespace gen_text

// The longest member name of a package, and the longest extension of a table's files
// (".mti", ".ma1", ".VAL", ".X01", ...): a table name may have this many bytes less.
inline constexpr int kPackageMemberNameBytes = 20;
inline constexpr int kTableFileExtBytes = 4;

// Raises, naming the table, when a DataSetName cannot be the name of the table's files
// inside a package: empty, "." or "..", a path separator, a character file names on
// other systems cannot hold (: * ? " < > |) or a control character, or more GBK bytes
// than a member name leaves for it.
void CheckSubmissionTableName(const std::string& dataSetName);

// The user's side of a run. Every answer has a default for a run without a user.
class TGenerateHost {
 public:
  virtual ~TGenerateHost() = default;
  // The options dialog: False when cancelled; otherwise allRecords and selectFields set.
  virtual bool ShowOptions(bool anyNodeFiltered, bool& allRecords, bool& selectFields) { return true; }
  // The field choice over the tree (field Tag 1 chosen, 0 not): False ends the run quietly.
  virtual bool ChooseFields(TRootDB& db) { return true; }
  // Yes/No question (caption "确认").
  virtual bool Confirm(const std::string& text, const std::string& caption) { return false; }
  // OK/Cancel prompt with an information icon: True for OK.
  virtual bool Prompt(const std::string& text, const std::string& caption) { return false; }
  virtual void Message(const std::string& text, const std::string& caption) {}
  virtual void Status(const std::string& text) {}
  virtual void Progress(int position, int maximum) {}
  // Lets the user interface breathe (paint, cancel buttons).
  virtual void ProcessMessages() {}
  virtual void Busy(bool on) {}
  // Whether the dialog is on screen (the root's rows then show their own progress).
  virtual bool Visible() { return false; }
};

// What is needed besides the tree: the file layer every file goes through, the Paradox
// sessions of the program, and the removable media (nullptr: the system's).
struct TGenerateContext {
  TFileEnv& Env;
  TPDXSessionList& Sessions;
  std::shared_ptr<TRemovableMedia> Media;
  // Fills the created tables in one go when the supplier can move data out quickly
  // (QuickFillTables of exchange/serverpaths.h); openTable gives the created table of a
  // name opened, closeTable closes it. A raised error makes the run fall back to copying
  // the rows. Unset: never.
  std::function<void(TRootDB& db, const std::vector<std::string>& tables, bool selectFields,
                     const std::function<TDataSet&(const std::string&)>& openTable,
                     const std::function<void(const std::string&)>& closeTable)>
      QuickFill;
  // The record of files being written (base/pendingwrites.h) where a package file is named
  // while it is written, so that the next start removes what a killed run left beside it.
  // Empty: none.
  std::string PendingWrites;
};

// Where the package goes.
struct TGenerateTarget {
  bool Is30 = false;            // "3.0格式报送": Paradox tables, LZW
  bool ToVolumes = false;       // removable disks ("软磁盘"), else a file
  std::string FileName;         // the package file
  std::string Drive;            // the folder of the removable medium
  std::string DriveLetter = "A";  // the drive as the prompts name it
  bool Silent = false;          // no questions and no completion message
};

class TSubmissionGenerator {
 public:
  // Links the detail nodes (links made here are undone by the destructor), collects the
  // distinct DataSetNames in pre-order and describes the tree for "DBSTRU.SCP".
  TSubmissionGenerator(TRootDB& db, TGenerateContext ctx);
  ~TSubmissionGenerator();
  TSubmissionGenerator(const TSubmissionGenerator&) = delete;
  TSubmissionGenerator& operator=(const TSubmissionGenerator&) = delete;

  TRootDB& DB() { return db_; }
  bool AnyNodeFiltered() const { return anyNodeFiltered_; }
  int NodeCount() const { return nodeCount_; }
  // The table names; setting drops duplicates and the prepared tables.
  const std::vector<std::string>& TableList() const { return names_; }
  void SetTableList(const std::vector<std::string>& names);

  // One table object per name (Paradox when is30) with its field definitions from the last
  // node of that table in pre-order. Raises NoTables for an empty list, and the table
  // name check's error before anything is written.
  void PrepareTables(bool is30);
  // The whole run from the options to the package; see the file comment.
  void RunGenerate(TGenerateHost& host, const TGenerateTarget& target, bool askOptions, bool allRecords,
                   bool selectFields);

  // The table object of a prepared name (nullptr when none).
  TDataSet* Table(const std::string& name) const;

 private:
  struct TEntry;
  class TTreeState;

  TEntry& AddEntry(const std::string& name, bool is30);
  void BuildTableFieldDefs(TEntry& e);
  void CreateSelectedTables(TClientDS& node, const std::string& folder);
  void CreatePreparedTables(const std::string& folder);
  void CreateTable(TEntry& e, const std::string& folder);
  void CopyTreeRows(TGenerateHost& host);
  void CopyNodeRows(TGenerateHost& host, TClientDS& node, bool isRoot);
  void WritePackage(TGenerateHost& host, const TGenerateTarget& target, const std::string& folder,
                    const std::string& structureFile);
  void WriteVolumes(TGenerateHost& host, class TUserPackageClass& package, const TGenerateTarget& target);

  TRootDB& db_;
  TGenerateContext ctx_;
  bool anyNodeFiltered_ = false;
  int nodeCount_ = 0;
  bool is30_ = false;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<TEntry>> entries_;
  std::string structure_;  // the bytes of "DBSTRU.SCP"
  std::vector<TClientDS*> linkedHere_;
};

// The whole generation. Interactive runs go through the dialog (exchange/ui); this entry
// serves runs without one: an empty file name raises NoFile, the current format is written
// and nothing is asked.
void GenerateSubmissionEx(TRootDB& db, TGenerateContext ctx, TGenerateHost& host, bool askOptions, bool allRecords,
                          bool selectFields, const std::string& fileName);

// ---- field choice over a tree (the marks are the fields' Tag: 1 chosen, 0 not)

// Every data field of every node chosen, every other field not.
void SelectAllDataFields(TClientDS& root);
// Counts each node's chosen fields into the node's check, forces the link fields of a
// detail with chosen fields (its index fields and its master's link fields) and raises
// "<alias>的主数据库没有选择任何字段，请选择" for a detail with chosen fields under a master
// without any; failing, offending receives that master. Returns the root's count.
int CheckFieldSelection(TClientDS& root, TClientDS** offending = nullptr);
// Makes every node of one DataSetName end with the same choice: a field chosen in any of
// them that all of them have.
void AlignSharedTableFields(TClientDS& root);

inline constexpr const char* NoFieldChosenText = "没有选择任何字段，请选择复制的字段";
inline constexpr const char* MasterHasNoFieldsText = "的主数据库没有选择任何字段，请选择";
