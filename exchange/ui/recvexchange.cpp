/*
 * Starts a receive in one of two ways: directly for a named file, or from the handler put into the
 * backup dialog. Each run builds its own context and a UI object on the stack, and both last only
 * for that run. The dialog's way also shows progress and package format, and opens its transaction
 * here around the import.
 */
#include "exchange/ui/recvexchange.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

#include "data/dbtree.h"
#include "data/transaction.h"
#include "exchange/receive.h"
#include "exchange/subtable.h"
#include "exchange/ui/gendlgs.h"
#include "exchange/ui/mapdlgs.h"
#include "exchange/ui/receiveui.h"

namespace {

// The receive's progress, status and package format shown in the dialog.
class TDialogReceiveUI : public TReceiveWindowUI {
 public:
  TDialogReceiveUI(TBaseSupplyer& supplier, TDialogs& boxes, TBackupRestoreDlg& dlg)
      : TReceiveWindowUI(supplier, boxes, &dlg), dlg_(dlg) {}
  // Qt shows a range of 0..0 as an endless busy bar, so a maximum of 0 becomes 1 and the bar keeps
  // a real position.
  void SetProgressMax(int maximum) override { dlg_.ProgressBar1->setRange(0, std::max(maximum, 1)); }
  void SetProgress(int position) override { dlg_.ProgressBar1->setValue(position); }
  int Progress() const override { return dlg_.ProgressBar1->value(); }
  void SetStatus(const std::string& text) override { dlg_.Label1->setText(QString::fromStdString(text)); }
  void PackageOpened(bool is30) override {
    dlg_.CheckBoxIs30->setChecked(is30);
    if (!is30) return;
    dlg_.CheckBoxIs30->setEnabled(false);
    QApplication::beep();
  }

 private:
  TBackupRestoreDlg& dlg_;
};

}  // namespace

TReceivingExchange::TReceivingExchange(TFileEnv& env, TDialogs& boxes, std::shared_ptr<TPDXSessionList> sessions)
    : env_(env), boxes_(boxes), sessions_(sessions ? std::move(sessions) : NewPDXSessionList(env)) {}

TReceivingExchange::~TReceivingExchange() = default;

void TReceivingExchange::GenerateSubmission(TRootDB&, bool, bool, bool) { throw Exception(ExchangeUnavailableText); }

// The leading :: in the call below is needed: inside the class the bare name finds this method,
// not the free function. receiveType is cut to one byte, so only 0..255 arrive unchanged.
void TReceivingExchange::ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping,
                                           bool allowEdit, int receiveType) {
  // The mapping window shows when the caller asks for it (the main window does not).
  TReceiveContext ctx{env_, *sessions_, nullptr, MapWindow(boxes_, env_, Parent)};
  TReceiveWindowUI ui(db.Supplier(), boxes_, Parent);
  ::ReceiveSubmission(db, fileName, showMapping, allowEdit, static_cast<std::uint8_t>(receiveType), ctx, ui);
}

void InstallDialogReceive(TBackupRestoreDlg& dlg, TRootDB& local, TReceiveContext ctx, TDialogs& boxes) {
  // The handler keeps references to local and boxes, so both must live as long as it can be
  // called; ctx is kept as a copy.
  dlg.OnReceive = [&local, ctx, &boxes](TBackupRestoreDlg& d) {
    // Defaults go into a copy for this run, so the captured context stays as the caller gave it
    // and a later run fills them afresh.
    TReceiveContext run = ctx;
    if (!run.ShowMapping) run.ShowMapping = MapWindow(boxes, run.Env, &d);
    if (!run.Media) run.Media = d.Media;
    const TGenerateTarget target = d.Target();
    TReceiveSource source;
    source.FromVolumes = target.ToVolumes;
    source.FileName = target.FileName;
    source.Drive = target.Drive;
    source.DriveLetter = target.DriveLetter;
    TDialogReceiveUI ui(local.Supplier(), boxes, d);
    // A failure may come back as a stored exception instead of being thrown; it must be rethrown
    // below, or the dialog would take the receive as successful.
    const std::exception_ptr pending =
        RunInTransaction(local.Supplier(), [&] { RunImport(local, 1, true, true, true, source, run, ui); });
    if (pending) std::rethrow_exception(pending);
  };
}
