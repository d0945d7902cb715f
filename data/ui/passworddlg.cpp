/*
 * Builds the modal login window and wraps it in the callbacks that a supplier's login uses.
 * QtLoginDialogs fills a TLoginDialogs with lambdas: the two login ones open a window through
 * RunLoginDialog, and the message one forwards to the caller's TDialogs. RunLoginDialog sets the
 * texts first, blocks in gui::ShowModal, and reads the entry fields only after acceptance. The
 * window lives on its stack, so no typed text carries over to the next login.
 */
#include "data/ui/passworddlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/supplierlogin.h"
#include "gui/dialogs.h"

namespace {
QString Q(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TTAVPasswordDlg::TTAVPasswordDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("用户名与口令"));
  // This call replaces the whole flag set, so the title bar and close button have to be named
  // again. Closing the window that way rejects it, just as Cancel does.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(32, 32);
  Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));

  Label2 = new QLabel(Q("系统"), this);
  Label2->setObjectName("Label2");
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setBackgroundRole(QPalette::Window);
  // An unfilled viewport lets the window's background show through, so the read-only memo looks
  // like a label.
  Memo1->viewport()->setAutoFillBackground(false);
  Memo1->setFixedHeight(40);
  Memo1->setFocusPolicy(Qt::NoFocus);

  Label4 = new QLabel(Q("用户名"), this);
  Label4->setObjectName("Label4");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Label4->setBuddy(Edit1);

  Label1 = new QLabel(Q("口令"), this);
  Label1->setObjectName("Label1");
  Password = new QLineEdit(this);
  Password->setObjectName("Password");
  Password->setEchoMode(QLineEdit::Password);
  // The property takes a Unicode code point: 42 shows each typed character as an asterisk.
  Password->setStyleSheet("lineedit-password-character: 42");
  Label1->setBuddy(Password);

  OKBtn = new QPushButton(Q("确定(&O)"), this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(Q("取消(&C)"), this);
  CancelBtn->setObjectName("CancelBtn");
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto grid = new QGridLayout;
  grid->addWidget(Label2, 0, 0, Qt::AlignTop);
  grid->addWidget(Memo1, 0, 1);
  grid->addWidget(Label4, 1, 0);
  grid->addWidget(Edit1, 1, 1);
  grid->addWidget(Label1, 2, 0);
  grid->addWidget(Password, 2, 1);

  auto top = new QHBoxLayout;
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addLayout(grid, 1);

  auto buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);

  auto main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addLayout(buttons);
  setMinimumWidth(320);
  Edit1->setFocus();
}

void TTAVPasswordDlg::SetWorkflow() {
  // The prefix goes before the current title, so call this once per dialog; a second call would
  // prepend it again.
  setWindowTitle(Q("工作流 ") + windowTitle());
  Label4->setText(Q("员工号"));
}

void TTAVPasswordDlg::SetSystemText(const std::string& text) { Memo1->setPlainText(QString::fromStdString(text)); }

void TTAVPasswordDlg::showEvent(QShowEvent* event) {
  // The base class may place the dialog relative to its parent here, so centring comes afterwards
  // to have the last word.
  QDialog::showEvent(event);
  gui::CentreOnScreen(*this);
}

namespace {

// Returns true on OK. On any other result name and password keep the caller's values, which are
// never shown in the fields.
bool RunLoginDialog(bool workflow, std::string& name, std::string& password, const std::string& systemText) {
  TTAVPasswordDlg dlg(QApplication::activeWindow());
  if (workflow) dlg.SetWorkflow();
  dlg.SetSystemText(systemText);
  if (gui::ShowModal(dlg) != QDialog::Accepted) return false;
  name = dlg.Edit1->text().toStdString();
  password = dlg.Password->text().toStdString();
  return true;
}

}  // namespace

// The login callbacks create their window when called, so the QApplication must exist by then.
TLoginDialogs QtLoginDialogs(TDialogs& boxes) {
  TLoginDialogs dialogs;
  dialogs.login = [](std::string& u, std::string& p, const std::string& t) { return RunLoginDialog(false, u, p, t); };
  dialogs.workflowLogin = [](std::string& u, std::string& p, const std::string& t) { return RunLoginDialog(true, u, p, t); };
  dialogs.message = [&boxes](const std::string& text, const std::string& caption) {
    boxes.Message(text, caption, TMsgKind::Information);
  };
  return dialogs;
}

