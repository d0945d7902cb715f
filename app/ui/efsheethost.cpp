#include "app/ui/efsheethost.h"

#include <QPointer>

#include "controls/ui/dbedits.h"
#include "data/dbtree.h"
#include "report/form/catchup.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "report/form/ui/datasheet.h"

namespace {

class TEFSheetHost : public TSheetHost {
 public:
  TEFSheetHost(TRootDB& db, const std::string& reportName, const std::string& dataFile, TFileEnv& env,
               TDialogs& boxes) {
    // Owned here until set up: a report that does not load frees it.
    auto owned = std::make_unique<TEFDataSheet>(boxes);
    sheet_ = owned.get();
    sheet_->SetRootDB(&db);
    sheet_->SetReadOnly(false);
    sheet_->UseReconcileVersion2 = false;
    sheet_->SetReportName(reportName);
    TDataStorer* store = sheet_->DataStorer();
    if (!store) throw Exception("电子表格没有工作数据");
    reconciler_ = std::make_unique<TStoreReconciler>(*store, db.Dictionary(), db.Supplier());
    reconciler_->UseReconcileVersion2 = false;
    deleter_.Attach(reconciler_.get());
    data_ = std::make_unique<TFormDataFile>(*store, *reconciler_, db.Supplier(), env);
    data_->SetFileName(dataFile);
    // A failed check shows the faulty cell before its message.
    data_->OnCheckFailed = [this](const TReconcileFault& fault) {
      if (sheet_) sheet_->ShowFault(fault);
    };
    // The rows the check would delete while the user may not: the editor on the first one
    // the form still shows, and the question whether to put them back as they are stored.
    data_->FieldShown = [this](const std::string& title, const std::string& field) {
      return sheet_ && sheet_->HasFieldCell(title, field);
    };
    // The person's key read from a ".PD" file may differ from the one read from the tables
    // only in a field the form has a cell for.
    store->PersonKeyEditable = [this](const std::string& field) {
      TDataStorer* copies = sheet_ ? sheet_->DataStorer() : nullptr;
      return copies && copies->Count() > 0 && sheet_->HasFieldCell(copies->Titles(0), field);
    };
    data_->OnRowsPutBack = [this](const TReconcileFault& row) {
      if (sheet_) sheet_->ShowFault(row);
    };
    data_->OnRemovalsRefused = [this](const std::vector<TRefusedRemoval>& refused) {
      if (!sheet_) return false;
      for (const TRefusedRemoval& r : refused)
        if (r.RecordIndex >= 0) {
          sheet_->ShowField(r.Title, r.KeyFields, r.RecordIndex);
          break;
        }
      return sheet_->Boxes().Confirm(RefusedRemovalsText(refused) + "\r\n\r\n" + kPutBackQuestion, "确认");
    };
    // Where the user's changes meet what others stored since his copies were read: one
    // question, the safe answer (否) keeping what is stored.
    data_->OnCatchUpConflicts = [this](const std::vector<TCatchUpConflict>& conflicts) {
      return sheet_ && sheet_->Boxes().Confirm(CatchUpQuestionText(conflicts), "确认");
    };
    sheet_->OnSelectRect = [this](TEFDataSheet*, int, const std::string& field) {
      if (OnSelectRect) OnSelectRect(field);
    };
    sheet_->OnActivePageChange = [this](TEFDataSheet*) {
      if (OnPageChange) OnPageChange();
    };
    sheet_->OnEditorChange = [this](TEFDataSheet*) {
      if (OnEditorTextChanged) OnEditorTextChanged();
    };
    owned.release();
  }
  ~TEFSheetHost() override {
    if (sheet_) {
      if (TDataStorer* store = sheet_->DataStorer()) store->PersonKeyEditable = nullptr;
      sheet_->OnSelectRect = nullptr;
      sheet_->OnActivePageChange = nullptr;
      sheet_->OnEditorChange = nullptr;
    }
    deleter_.Attach(nullptr);
    data_.reset();
    reconciler_.reset();
    delete sheet_.data();
  }

  void PostEditor() override { sheet_->PostEditor(); }
  bool Modified() override { return sheet_->DataStorer()->Modified(); }
  void SaveToStream(TStream& s) override { sheet_->SaveToStream(s); }
  void LoadFromStream(TStream& s) override {
    sheet_->LoadFromStream(s);
    data_->SetLoaded(true);
  }
  void LoadData() override {
    sheet_->LoadData();
    sheet_->ShowPage(0);
    sheet_->SelectCell(0);
    data_->SetLoaded(true);
  }
  bool Check() override {
    const bool checked = data_->Check();
    sheet_->update();
    return checked;
  }
  std::vector<std::string> CatchUp() override {
    std::vector<std::string> told = data_->CatchUp();
    sheet_->update();
    return told;
  }
  std::optional<std::vector<Variant>> PersonKey() override { return reconciler_->HeldPersonKey(); }
  std::uint64_t PersonTag() override { return reconciler_->HeldPersonTag(); }
  void SetNullFields(const std::vector<std::pair<std::string, std::string>>& fields) override {
    deleter_.ClientDSNullFields().Clear();
    for (const auto& [title, list] : fields) deleter_.SetNullFields(title, list);
  }
  QWidget* Widget() override { return sheet_; }
  void SetScanner(std::shared_ptr<TScanner> scanner) override { sheet_->SetScanner(std::move(scanner)); }
  bool PriorPage() override { return sheet_->PriorPage(); }
  bool NextPage() override { return sheet_->NextPage(); }
  int PageIndex() override { return sheet_->PageIndex(); }
  int PageCount() override { return sheet_->GetPageCount(); }
  void FocusForm() override {
    if (!sheet_) return;
    // An editor that is the window's focus already (or gets it back once a box or a dialog
    // has closed) keeps it: focusing the form would take the editor off its cell and seat
    // it again, reading the record over what was typed and not yet left.
    QWidget* editor = sheet_->Editor();
    const QWidget* focus = sheet_->window()->focusWidget();
    if (editor && focus && (focus == editor || editor->isAncestorOf(focus))) return;
    sheet_->setFocus();
  }
  void SetReadOnly(bool value) override { sheet_->SetReadOnly(value); }
  std::optional<std::string> MemoText() override {
    auto* memo = dynamic_cast<TDBMemo*>(sheet_->Editor());
    if (!memo) return std::nullopt;
    return memo->toPlainText().toStdString();
  }

 private:
  QPointer<TEFDataSheet> sheet_;
  std::unique_ptr<TStoreReconciler> reconciler_;
  TReconcileRecordDeleter deleter_;
  std::unique_ptr<TFormDataFile> data_;
};

}  // namespace

std::unique_ptr<TSheetHost> MakeElectronicForm(TRootDB& db, const std::string& reportName,
                                               const std::string& dataFile, TFileEnv& env, TDialogs& boxes) {
  return std::make_unique<TEFSheetHost>(db, reportName, dataFile, env, boxes);
}
