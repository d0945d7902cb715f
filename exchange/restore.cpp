/*
 * Copies tables from a received package into the local database. RunRestore unpacks the package
 * into a work folder and passes it to RestoreTables, which looks there for one file per dictionary
 * table and has RestoreTable merge its rows. Failures of single tables gather in errors_ while the
 * loop goes on; AddRestoreError may set cancel_, which the loop turns into an exception once the
 * table at hand is dealt with.
 */
#include "exchange/restore.h"

#include "base/fileenv.h"
#include "data/dictedit.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "exchange/packagekind.h"
#include "exchange/subtable.h"
#include "exchange/workfolder.h"

void TRestoreRun::ConfirmRestore(const TReceiveSource& source) {
  if (!ui_.AskYesNo(restore_text::Confirm, "确认")) throw Exception(restore_text::Cancelled);
  RunRestore(source, true);
}

void TRestoreRun::RunRestore(const TReceiveSource& source, bool clear) {
  // Declared first so that it is destroyed last: the package object is released and the progress
  // display reset before the folder goes.
  TWorkFolder work(ctx_.Env);
  struct TReset {
    TReceiveUI& ui;
    ~TReset() {
      ui.SetProgress(0);
      ui.SetBusy(false);
    }
  } reset{ui_};
  std::unique_ptr<TUserPackageClass> package = OpenPackageForImport(source, work.Path(), ctx_, ui_);
  package->SetLZWMode(package->Is30);
  ui_.SetBusy(true);
  ui_.SetProgressMax(package->GetFileCount() + dictionary_.GetCount());
  ui_.SetProgress(0);
  int position = 0;
  while (!package->ExtractNextFile()) {
    ui_.SetProgress(++position);
    ui_.ProcessMessages();
  }
  RestoreTables(work.Path(), package->Is30, clear);
}

void TRestoreRun::AddRestoreError(const std::string& text) {
  errors_.push_back(text);
  if (ui_.AskYesNo(text + "\r\n取消操作吗？", "错误")) cancel_ = true;
}

void TRestoreRun::RestoreTables(const std::string& folder, bool is30, bool clear) {
  errors_.clear();
  cancel_ = false;
  for (int i = 0; i < dictionary_.GetCount(); ++i) {
    TKXDataSetInfo& info = dictionary_.GetInfo(i);
    if (info.IsQuery()) continue;
    const std::string file = info.TableName() + (is30 ? ".DB" : ".mti");
    try {
      if (ctx_.Env.FileExists(folder + "/" + file))
        RestoreTable(info, folder, is30, clear);
      else if (mode_ != 3)
        AddRestoreError("未找到要升级的" + info.TableTitle() + "文件" + file);
    } catch (const std::exception& e) {
      AddRestoreError(info.TableTitle() + "\r\n" + e.what());
    } catch (...) {
      AddRestoreError(restore_text::Unknown);
    }
    // Thrown outside the try above; inside it, the handlers would take the cancellation for one
    // more table failure and ask again.
    if (cancel_) throw Exception(restore_text::UserCancelled);
    ui_.SetProgress(ui_.Progress() + 1);
    ui_.ProcessMessages();
  }
  if (errors_.empty()) {
    ui_.Message(restore_text::Done, restore_text::DoneCaption, TMsgKind::Information);
    return;
  }
  std::string text;
  for (const std::string& e : errors_) text += (text.empty() ? "" : "\r\n") + e;
  ui_.Message(text, "提示", TMsgKind::Warning);
}

void TRestoreRun::RestoreTable(TKXDataSetInfo& info, const std::string& folder, bool is30, bool clear) {
  TBaseSupplyer& supplier = info.Supplier();
  if (clear) {
    // Has to come before OpenDataSet, so that the target is opened on the newly made table.
    TKXEditDataSetInfo edit(&info);
    edit.CreateAndSave();
  }
  std::unique_ptr<TDataSet> target = info.OpenDataSet("");
  supplier.SetFetchOnDemand(*target, true);
  target->Open();
  // Datasets of the table opened elsewhere keep its rows in memory: they go too.
  if (clear)
    if (auto* rows = dynamic_cast<TKXCustomClientDataSet*>(target.get())) rows->EmptyDataSet();
  std::unique_ptr<TDataSet> source =
      OpenSubmissionTable(is30, ctx_.Sessions, ctx_.Env, supplier.Dialogs(), folder, info.TableName(), true);
  // Fields are paired by name once, before the loop. A field that only one side has is left out,
  // so an edited row keeps its local value there.
  std::vector<std::pair<TField*, TField*>> pairs;
  for (int i = 0; i < source->FieldCount(); ++i) {
    TField* from = source->Fields()[i];
    if (TField* to = target->FindField(from->FieldName())) pairs.emplace_back(from, to);
  }
  const std::string keys = info.GetFieldInfos().KeyFields();
  for (source->First(); !source->Eof(); source->Next()) {
    try {
      // A row whose key is already present is overwritten, otherwise one is added. Two package
      // rows with the same key thus end as one row with the later values; without key fields every
      // row is appended.
      if (!keys.empty() && target->Locate(keys, source->FieldValues(keys), 0))
        target->Edit();
      else
        target->Append();
      for (const auto& [from, to] : pairs) to->SetValue(from->Value());
      target->Post();
    } catch (...) {
      // A catch block, not a guard: cancelling runs the dataset's events and may fail.
      target->Cancel();
      throw;
    }
  }
}
