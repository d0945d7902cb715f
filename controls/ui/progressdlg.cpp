/*
 * Blocks one window while an operation reports its progress. ShowProgress picks that window and
 * remembers it in disabled_, the setters move the bar and the text, and CancelBtnClick gives the
 * window back before it tells the owner through OnCancel.
 */
#include "controls/ui/progressdlg.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialogs.h"

TProgressDlg::TProgressDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("进度指示"));
  setModal(false);
  QFont f = font();
  f.setPixelSize(12);
  f.setBold(true);
  setFont(f);
  auto* bevel = new QFrame(this);
  bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  message_ = new QLabel(bevel);
  QFont mf = message_->font();
  mf.setPixelSize(14);
  message_->setFont(mf);
  message_->setFixedSize(320, 40);
  bar_ = new QProgressBar(bevel);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  auto* inner = new QVBoxLayout(bevel);
  inner->addWidget(message_);
  inner->addWidget(bar_);
  cancel_ = new QPushButton(QStringLiteral("取消(&C)"), this);
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bevel);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
}

int TProgressDlg::GetPosition() const { return bar_->value(); }
void TProgressDlg::SetMax(int value) { bar_->setMaximum(value); }
void TProgressDlg::SetMin(int value) { bar_->setMinimum(value); }

// With a maximum of 100, -1 sets the bar to 100.
void TProgressDlg::SetPosition(int value) { bar_->setValue(value >= 0 ? value : bar_->maximum()); }

void TProgressDlg::SetMessage(const std::string& text) { message_->setText(QString::fromStdString(text)); }

QWidget* TProgressDlg::Target() const {
  if (DisabledWindow) return DisabledWindow;
  QWidget* w = QApplication::activeWindow();
  if (w == this) w = nullptr;
  return w ? w : parentWidget() ? parentWidget()->window() : nullptr;
}

void TProgressDlg::ShowProgress() {
  // The target is taken before show(), since showing may make this dialog the active window, which
  // Target() turns away.
  disabled_ = Target();
  show();
  gui::CentreOnScreen(*this);
  if (disabled_) disabled_->setEnabled(false);
}

void TProgressDlg::CancelBtnClick() {
  // disabled_ is null if ShowProgress found no window or if that window has since been destroyed;
  // Target() then chooses again.
  QWidget* w = disabled_ ? disabled_.data() : Target();
  if (w) w->setEnabled(true);
  hide();
  if (OnCancel) OnCancel(*this);
}
