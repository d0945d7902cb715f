#pragma once
// The submission exchange of the main window: "生成报送" runs the generating dialog on the
// person's tree; receiving is passed to the exchange given for it.
//
//   TUnavailableExchange receiving;
//   TGeneratingExchange exchange(receiving);   // clears work folders of earlier runs
#include <memory>
#include <string>

#include "app/exchange.h"

class QWidget;
class TFileEnv;
class TPDXSessionList;
class TRemovableMedia;

class TGeneratingExchange : public TSubmissionExchange {
 public:
  // receiving (not owned) takes ReceiveSubmission. Work folders of runs that are over are
  // removed now.
  explicit TGeneratingExchange(TSubmissionExchange& receiving, TFileEnv& env);
  ~TGeneratingExchange() override;

  void GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) override;
  void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                         int receiveType) override;

  // The window the dialog opens over (the active window when null).
  QWidget* Parent = nullptr;
  // The removable drives offered (the system's when null).
  std::shared_ptr<TRemovableMedia> Media;
  TPDXSessionList& Sessions() { return *sessions_; }

 private:
  TSubmissionExchange& receiving_;
  TFileEnv& env_;
  std::shared_ptr<TPDXSessionList> sessions_;
};
