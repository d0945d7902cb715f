#pragma once
// The receiving side of the main window's submission exchange: "接收报送" reads a package
// into the person's tree with the receive of exchange/receive.h, its questions and the
// conflict dialog on screen. Generating is left to the exchange that passes receiving on
// to this one.
//
//   auto sessions = NewPDXSessionList(env);
//   TReceivingExchange receiving(env, boxes, sessions);
//   TGeneratingExchange exchange(receiving, env, sessions);
#include <memory>
#include <string>

#include "exchange/submissionexchange.h"

class QWidget;
class TDialogs;
class TBackupRestoreDlg;
class TFileEnv;
class TPDXSessionList;
struct TReceiveContext;

class TReceivingExchange : public TSubmissionExchange {
 public:
  // The Paradox tables go through sessions (a list of its own when null); the windows it
  // opens show their messages through boxes (not owned; they outlive the object).
  TReceivingExchange(TFileEnv& env, TDialogs& boxes, std::shared_ptr<TPDXSessionList> sessions = nullptr);
  ~TReceivingExchange() override;

  // Raises that this object does not generate.
  void GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) override;
  // The receive in a supplier transaction of its own (nested in the caller's).
  void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                         int receiveType) override;

  // The window the questions open over (the active window when null).
  QWidget* Parent = nullptr;

 private:
  TFileEnv& env_;
  TDialogs& boxes_;
  std::shared_ptr<TPDXSessionList> sessions_;
};

// The backup dialog's mode 3 ("接收报送"): its "确定(&O)" reads the package the dialog names
// (a file, or volumes on the chosen drive) into local with receive type 1, asking before
// it updates, the mapping window shown over the dialog (ctx.ShowMapping when set) and the
// received data open to editing. The dialog shows the package's format and the progress.
// The whole receive is one supplier transaction: a failure leaves every table as it was.
//
//   TBackupRestoreDlg dlg(parent, nullptr);
//   dlg.SetBackupMode(3);
//   InstallDialogReceive(dlg, db, TReceiveContext{env, sessions}, boxes);
//   dlg.exec();
// The mapping window shows its messages through boxes (they outlive the dialog).
void InstallDialogReceive(TBackupRestoreDlg& dlg, TRootDB& local, TReceiveContext ctx, TDialogs& boxes);
