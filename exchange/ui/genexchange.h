#pragma once
// The submission exchange of the main window: "生成报送" runs the generating dialog on the
// person's tree; receiving is passed to the exchange given for it.
//
//   auto sessions = NewPDXSessionList(env);        // one list for both directions
//   TReceivingExchange receiving(env, boxes, sessions);
//   TGeneratingExchange exchange(receiving, env, sessions);   // clears work folders of earlier runs
#include <memory>
#include <string>

#include "exchange/submissionexchange.h"

class QWidget;
class TFileEnv;
class TPDXSessionList;
class TRemovableMedia;

class TGeneratingExchange : public TSubmissionExchange {
 public:
  // receiving (not owned) takes ReceiveSubmission; the Paradox tables of both directions
  // go through sessions (a list of its own when null). Work folders of runs that are over
  // are removed now.
  TGeneratingExchange(TSubmissionExchange& receiving, TFileEnv& env,
                      std::shared_ptr<TPDXSessionList> sessions = nullptr);
  ~TGeneratingExchange() override;

  void GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) override;
  void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                         int receiveType) override;

  // The window the dialog opens over (the active window when null).
  QWidget* Parent = nullptr;
  // The removable drives offered (the system's when null).
  std::shared_ptr<TRemovableMedia> Media;
  // The record in which a package file is named while it is written (base/pendingwrites.h;
  // the program's start clears what a killed run left); empty: none.
  std::string PendingWrites;
  TPDXSessionList& Sessions() { return *sessions_; }

 private:
  TSubmissionExchange& receiving_;
  TFileEnv& env_;
  std::shared_ptr<TPDXSessionList> sessions_;
};
