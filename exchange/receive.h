#pragma once
// Receiving a submission: the package (a ".RPU" file or ".RDU" volumes) is checked and
// unpacked into the run's private work folder, the received tree is rebuilt from
// "DBSTRU.SCP" over the received tables (opened read-only, by the engine the package's
// header word names), mapped onto the local tree and imported (exchange/import.h).
//
//   TReceiveContext ctx{env, sessions};
//   ReceiveSubmission(db, "/home/me/person.RPU", false, false, 1, ctx, ui);
//
// A package is outside input: the structure file's table names must be plain names of
// tables the package holds, every node's master must come before it, and all of that is
// checked before any table is opened. Whatever way a run ends, the work folder is removed
// and the received tables are closed; ReceiveSubmission holds one supplier transaction
// around the whole, so a failure leaves every local table as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "exchange/import.h"
#include "exchange/maps.h"

class TClientDS;
class TDataSet;
class TFileEnv;
class TKXDataSetInfoList;
class TPDXSessionList;
class TRemovableMedia;
class TRootDB;
class TUserPackageClass;
struct TSubmissionStructure;

namespace receive_text {
inline constexpr const char* NoFile = "请选择备份的文件";
inline constexpr const char* NoStructure = "报送文件中没有数据结构文件DBSTRU.SCP，不是有效的报送文件";
inline constexpr const char* VolumeCaption = "恢复提示";
inline constexpr const char* VolumesCancelled = "从软盘恢复操作被用户取消。";
}  // namespace receive_text

// A received table that will not open, cannot be read or holds what no generation
// writes. The message tells the person in Chinese which table of the package it is (its
// name in the package, and its title here when the local dictionary has the table) and,
// for what the receive's own checks find, what is wrong; the engine's words, which may
// name the run's private work folder, are kept for the operation log only.
class EReceivedTableDamaged : public Exception {
 public:
  EReceivedTableDamaged(const std::string& message, std::string table, std::string detail)
      : Exception(message), table_(std::move(table)), detail_(std::move(detail)) {}
  const std::string& Table() const { return table_; }
  // What was found, for the operation log.
  const std::string& Detail() const { return detail_; }

 private:
  std::string table_, detail_;
};

// What a receive needs besides the trees: the file layer every file goes through, the
// Paradox sessions of the program, and the removable media (nullptr: the system's).
struct TReceiveContext {
  TFileEnv& Env;
  TPDXSessionList& Sessions;
  std::shared_ptr<TRemovableMedia> Media;
  // The mapping window (unset: the mapping step is never shown).
  TMapMtDlg::TShowWindow ShowMapping;
};

// Where the package comes from.
struct TReceiveSource {
  bool FromVolumes = false;       // removable disks, else a file
  std::string FileName;           // the package file
  std::string Drive;              // the folder of the removable medium
  std::string DriveLetter = "A";  // the drive as the prompts name it
};

// The received tree: one node per record of the structure file, over its table opened
// read-only. Nodes are not linked (each shows every row of its table).
class TTempRootDB {
 public:
  // The received tables show what they cannot raise in dialogs (the local tree's boxes);
  // a damaged table is named with its title in dictionary when given.
  TTempRootDB(TPDXSessionList& sessions, TDialogs& dialogs, const TKXDataSetInfoList* dictionary = nullptr);
  ~TTempRootDB();
  TTempRootDB(const TTempRootDB&) = delete;
  TTempRootDB& operator=(const TTempRootDB&) = delete;

  // Builds the tree from folder/"DBSTRU.SCP"; members are the file names the package
  // holds. Raises, before any table is opened and at the first record that breaks a rule,
  // for more than kMaxNodes records, a table name that is no plain name or names no table
  // of the package, a node whose master comes nowhere before it, an alias that repeats
  // one of its tree, and a tree deeper than kMaxDepth levels. Then raises
  // EReceivedTableDamaged for a table that will not open, has a field the structure file
  // does not list for it, has a record or value that cannot be read, or a text value whose
  // bytes are not valid GBK.
  void Read(const std::string& folder, bool is30, const std::vector<std::string>& members, TFileEnv& env);

  const std::string& DBName() const { return dbName_; }
  TClientDS* Root() const { return root_; }
  const std::vector<TClientDS*>& Nodes() const { return nodes_; }

  static constexpr int kMaxDepth = 64;
  // The Paradox engine opens one table at most 255 times, so a tree of a 3.0 package over
  // one table has no more nodes; a personnel database has a few dozen.
  static constexpr int kMaxNodes = 255;

 private:
  void CheckReceivedTables(const TSubmissionStructure& s, bool is30);

  TPDXSessionList& sessions_;
  TDialogs& dialogs_;
  const TKXDataSetInfoList* dictionary_;
  std::string dbName_;
  std::vector<std::unique_ptr<TClientDS>> roots_;
  std::vector<TClientDS*> nodes_;
  TClientDS* root_ = nullptr;
};

// Opens the package of source for reading and sets its extract folder: a file is opened
// directly (an empty name raises "请选择备份的文件"), volumes are read disk by disk with
// ReadPackageVolumes. The header word sets the package's Is30.
std::unique_ptr<TUserPackageClass> OpenPackageForImport(const TReceiveSource& source, const std::string& workFolder,
                                                       TReceiveContext& ctx, TReceiveUI& ui);
// Joins the volumes on drive, asking for each disk after the first; Cancel raises
// "从软盘恢复操作被用户取消。".
void ReadPackageVolumes(TUserPackageClass& package, const TReceiveSource& source, TReceiveUI& ui);

// The receive run inside the caller's transaction: unpack, rebuild, map, import, clean up.
// A damaged received table is written to the operation log (kept when the caller's
// transaction is rolled back) with what was found, and raised. The tables of the package
// that no map takes are named in params.Notes once the import has run.
void ImportPackage(TRootDB& local, TRootDBImportParams& params, const TReceiveSource& source, TReceiveContext& ctx,
                   TReceiveUI& ui);
// A run with its parameters made from these values.
void RunImport(TRootDB& local, std::uint8_t receiveType, bool confirm, bool showMapping, bool allowEdit,
               const TReceiveSource& source, TReceiveContext& ctx, TReceiveUI& ui);
// The package file into the tree (the dialog unshown, file storage).
void ReceiveSubmissionFile(const std::string& fileName, TRootDB& local, bool showMapping, bool allowEdit,
                           std::uint8_t receiveType, TReceiveContext& ctx, TReceiveUI& ui);
// The receive command: a file that does not exist raises "文件“<name>”不存在！"; the run
// is one supplier transaction, rolled back on any failure.
void ReceiveSubmission(TRootDB& local, const std::string& fileName, bool showMapping, bool allowEdit,
                       std::uint8_t receiveType, TReceiveContext& ctx, TReceiveUI& ui);
