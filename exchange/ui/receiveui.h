#pragma once
// The user's side of a receive on screen: questions and messages in message boxes, the
// hourglass while it works, the window kept painting, and the conflict dialog.
#include "exchange/import.h"

class QWidget;
class TBaseSupplyer;

class TReceiveWindowUI : public TReceiveUI {
 public:
  explicit TReceiveWindowUI(TBaseSupplyer& supplier, QWidget* parent = nullptr) : supplier_(supplier), parent_(parent) {}
  ~TReceiveWindowUI() override;

  bool AskYesNo(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override;
  void SetBusy(bool on) override;
  void ProcessMessages() override;
  TConflictAction ShowConflict(TConflictView& view) override;

 private:
  TBaseSupplyer& supplier_;
  QWidget* parent_;
  int busy_ = 0;
};
