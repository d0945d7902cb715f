#pragma once
// The import of a receive: after the received tree has been read and mapped onto the
// local tree, the received records are copied into the local tables, map by map, in the
// order of the tables' references, by the receive type of the run and the receive mode of
// each map. Everything is written through the supplier of the local tree; the caller holds
// the transaction that keeps or discards the import as a whole.
//
//   TRootDBImportParams params;           // ReceiveType 1, no questions
//   params.Maps = &maps; params.TempRoot = received.Root();
//   ImportMappedData(params, localDB, mapDlg, ui);
//
// The user interface (questions, progress, the conflict dialog) is reached through
// TReceiveUI; its defaults answer every question No and show nothing, so a run without
// a window never stops to ask.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/exception.h"

class TClientDS;
class TDataSet;
class TKXDataSetInfoList;
class TMapMtDlg;
class TMapNode;
class TMDMaps;
class TRootDB;

// What the user decides for a received record whose key exists locally.
enum class TConflictAction {
  Overwrite,  // "覆盖已有记录"
  Skip,       // "放弃报送记录"
  Add,        // "添加报送记录"
};

// The datasets and differing fields the conflict dialog shows.
struct TConflictView {
  std::string Caption;  // the map's target alias, a blank and "数据冲突处理"
  TDataSet* Received = nullptr;
  TDataSet* Local = nullptr;
  const TMapNode* Map = nullptr;
  std::vector<std::string> ReceivedFields;  // names of the differing fields
  std::vector<std::string> LocalFields;
};

class TReceiveUI {
 public:
  virtual ~TReceiveUI() = default;
  // A Yes/No question; True for Yes.
  virtual bool AskYesNo(const std::string&, const std::string&) { return false; }
  // An OK/Cancel question; True for OK.
  virtual bool AskOkCancel(const std::string&, const std::string&) { return false; }
  virtual void Message(const std::string&, const std::string&, TMsgKind) {}
  // The progress bar: its range is 0..max.
  virtual void SetProgressMax(int) {}
  virtual void SetProgress(int) {}
  virtual int Progress() const { return 0; }
  virtual void SetStatus(const std::string&) {}
  virtual void SetBusy(bool) {}
  // The package is open; is30: it holds tables of the 3.0 format.
  virtual void PackageOpened(bool /*is30*/) {}
  // Lets the window repaint.
  virtual void ProcessMessages() {}
  virtual TConflictAction ShowConflict(TConflictView&) { return TConflictAction::Skip; }
};

class TRootDBImportParams;
using TImportNotify = std::function<void(TRootDBImportParams&)>;
// The received dataset and the target dataset (nullptr on the server path).
using TImportDataSetNotify = std::function<void(TRootDBImportParams&, TMapNode&, TDataSet*, TDataSet*)>;

class TRootDBImportParams {
 public:
  std::string WorkFolder;
  std::uint8_t ReceiveType = 1;  // 1 add, 2 re-send, 3 correct
  bool Confirm = false;
  bool ShowMapping = false;
  bool AllowEdit = false;
  TMDMaps* Maps = nullptr;
  TClientDS* TempRoot = nullptr;  // the received tree's root

  // Each is called only when set.
  TImportNotify OnStructureRead, OnMapsAccepted, OnImportStart, OnImportDone;
  TImportDataSetNotify OnBeforeDataSet, OnAfterDataSet;

  // Texts of maps that were not received, for the run's closing message.
  std::vector<std::string> Notes;
  // The tables of the package that no map takes, each its name and why; once the import
  // has run they are named in one of the Notes.
  std::vector<std::string> NotTaken;
};

namespace import_text {
inline constexpr const char* NotTaken = "报送文件中的下列数据表没有接收：";
inline constexpr const char* ConfirmUpdate = "本操作会更新原有数据，进行吗？";
inline constexpr const char* ConfirmResend =
    "使用\"重新报送\"的方式接收报送可能会引起数据的丢失\r\n按\"确定\"按钮将按照\"重新报送\"的方式接收报送\r\n"
    "按\"取消\"按钮将按照\"增加报送\"的方式接收报送";
inline constexpr const char* ResendFailed = "删除记录时出错，或者用户取消删除操作\r\n系统将按照第一种方式接收报送";
inline constexpr const char* ResendNeedsSupervisor = "只有超级用户才可以使用“重新报送”";
inline constexpr const char* ConditionNotQuick = "给出的条件不能快速执行，请优化";
inline constexpr const char* ConflictCaption = "数据冲突处理";
}  // namespace import_text

// Moves table names from pending to ordered so that every table comes after the tables
// it refers to; a cycle (or a table referring to itself) leaves ordered empty.
void OrderByReferences(std::vector<std::string>& pending, std::vector<std::string>& ordered,
                       TKXDataSetInfoList& dictionary);

// Whether any pair's values differ between the current records of the two datasets; the
// differing names are collected (received, local).
bool FindRecordDifferences(const TMapNode& map, TDataSet& source, TDataSet& target,
                           std::vector<std::string>& sourceNames, std::vector<std::string>& targetNames);

// The import after the mapping step answered OK (the receive type of the mapping step
// when it was shown; the update question; the re-send; every map in reference order by
// its mode). The local root shows no record while it runs; its filter is restored on
// every way out.
void ImportMappedData(TRootDBImportParams& params, TRootDB& local, const TMapMtDlg& mapping, TReceiveUI& ui);

// One map: mode 0 (replace: type 3) and mode 2. Both raise on any failure of a field, a
// key or the supplier.
void ImportOverwrite(TRootDBImportParams& params, TMapNode& map, TRootDB& local, bool replace, TReceiveUI& ui);
void ImportAsk(TRootDBImportParams& params, TMapNode& map, TRootDB& local, TReceiveUI& ui);
