#pragma once
// The user's side of a receive on screen: questions and messages in message boxes, the
// hourglass while it works, the window kept painting, and the conflict dialog.
#include "exchange/import.h"

class QWidget;
class TBaseSupplyer;
class TDialogs;

class TReceiveWindowUI : public TReceiveUI {
 public:
  TReceiveWindowUI(TBaseSupplyer& supplier, TDialogs& boxes, QWidget* parent = nullptr)
      : supplier_(supplier), boxes_(boxes), parent_(parent) {}
  ~TReceiveWindowUI() override;

  bool AskYesNo(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override;
  void SetBusy(bool on) override;
  void ProcessMessages() override;
  TConflictAction ShowConflict(TConflictView& view) override;

 private:
  TBaseSupplyer& supplier_;
  TDialogs& boxes_;  // the conflict dialog's grids show their messages through them
  QWidget* parent_;
  int busy_ = 0;
};
