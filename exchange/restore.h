#pragma once
// Restoring dictionary tables from a package: every table of the data dictionary that the
// package holds (its MiniTable file, or its Paradox file in a package of the older format)
// is copied into the local table, record by record, matched on the table's key fields;
// with Clear the local table is first made anew, empty. A table that fails is reported and
// the user may go on with the next one or stop.
//
//   TRestoreRun run(dictionary, ctx, ui, 2);
//   run.ConfirmRestore(source);        // asks, then RunRestore(source, true)
#include <string>
#include <vector>

#include "exchange/receive.h"

class TKXDataSetInfo;
class TKXDataSetInfoList;

namespace restore_text {
inline constexpr const char* Confirm = "本操作会清除原有数据，进行吗？";
inline constexpr const char* Cancelled = "恢复操作被用户取消。";
inline constexpr const char* UserCancelled = "用户取消本次操作";
inline constexpr const char* Unknown = "转换过程中出现未知错误";
inline constexpr const char* Done = "升级工作完成";
inline constexpr const char* DoneCaption = "操作结果";
}  // namespace restore_text

class TRestoreRun {
 public:
  // backupMode 3 (receiving from the dialog) does not report tables the package lacks.
  TRestoreRun(TKXDataSetInfoList& dictionary, TReceiveContext& ctx, TReceiveUI& ui, int backupMode = 2)
      : dictionary_(dictionary), ctx_(ctx), ui_(ui), mode_(backupMode) {}

  // Asks first; any answer but Yes raises "恢复操作被用户取消。".
  void ConfirmRestore(const TReceiveSource& source);
  // Unpacks the package into a private work folder and restores from it; the folder is
  // removed on every way out.
  void RunRestore(const TReceiveSource& source, bool clear);
  // Every dictionary table that is not a query, in dictionary order; the closing message
  // says what failed.
  void RestoreTables(const std::string& folder, bool is30, bool clear);
  void RestoreTable(TKXDataSetInfo& info, const std::string& folder, bool is30, bool clear);
  // Notes a failure and asks whether to stop.
  void AddRestoreError(const std::string& text);

  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  TKXDataSetInfoList& dictionary_;
  TReceiveContext& ctx_;
  TReceiveUI& ui_;
  int mode_;
  std::vector<std::string> errors_;
  bool cancel_ = false;
};
