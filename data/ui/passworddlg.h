#pragma once
// The user-name and password dialog of the supplier's login.
#include <QDialog>
#include <string>

#include "base/dialogs.h"
#include "data/supplierlogin.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TTAVPasswordDlg : public QDialog {
 public:
  explicit TTAVPasswordDlg(QWidget* parent = nullptr);

  // Switches to the workflow login: the caption gets "工作流 " in front and the
  // user-name label reads "员工号".
  void SetWorkflow();
  void SetSystemText(const std::string& text);

  QLabel* Image1;
  QLabel* Label2;
  QPlainTextEdit* Memo1;
  QLabel* Label4;
  QLineEdit* Edit1;
  QLabel* Label1;
  QLineEdit* Password;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 protected:
  void showEvent(QShowEvent* event) override;
};

// The real login dialogs, for a supplier's start values (TSupplierStartValues::Dialogs);
// their messages are shown through boxes (not owned; they outlive the dialogs).
TLoginDialogs QtLoginDialogs(TDialogs& boxes);
