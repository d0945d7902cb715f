/*
 * Draws zoomed pages, scrolls them, and reads the user's choices of zoom, page, printer and title
 * texts. Typed and picked zooms share one path, EnterPressed, which stores the value and then
 * calls OnClick. The printer box and PrinterFacts agree that an empty name means the PDF file. For
 * dynamic titles, SetReport must run before the dialog is shown: it collects the contents that
 * Button1Click later writes to.
 */
#include "report/ui/previewcontrols.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "base/exception.h"
#include "base/format.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "report/caption.h"
#include "report/pageranges.h"
#include "report/report.h"

namespace gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
void SongFont(QWidget& w) {
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(12);
  w.setFont(f);
}
}  // namespace

// ---------------------------------------------------------------- page picture

TScaleImage::TScaleImage(QWidget* parent) : QWidget(parent) { resize(105, 105); }

void TScaleImage::SetScale(int percent) {
  scale_ = percent;
  update();
}

void TScaleImage::SetPicture(QImage picture) {
  picture_ = std::move(picture);
  update();
}

// Sizes are cut to whole pixels: 805 pixels at 75 percent give 603. The product is taken in 64
// bits so that a large picture cannot overflow it. At an unchanged size the picture is drawn
// without stretching.
void TScaleImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  const int w = static_cast<int>(static_cast<qint64>(picture_.width()) * scale_ / 100);
  const int h = static_cast<int>(static_cast<qint64>(picture_.height()) * scale_ / 100);
  if (w == picture_.width() && h == picture_.height())
    p.drawImage(0, 0, picture_);
  else
    p.drawImage(QRect(0, 0, w, h), picture_);
}

// A click hands the keyboard focus to the parent, so that keys pressed afterwards go there and not
// to the picture.
void TScaleImage::mousePressEvent(QMouseEvent* e) {
  QWidget::mousePressEvent(e);
  if (parentWidget()) parentWidget()->setFocus();
}

// ---------------------------------------------------------------- wheel scroll box

TWheelScrollBox::TWheelScrollBox(QWidget* parent) : QScrollArea(parent) {}

bool TWheelScrollBox::DoMouseWheel(int delta) {
  QScrollBar* bar = verticalScrollBar();
  // With a single step of 20, one notch (120) gives d = 20, and a WheelMultiplier of 3 moves the
  // bar by 60. A positive delta means the wheel turned away from the user, so it is subtracted to
  // scroll up.
  const int d = static_cast<int>(static_cast<qint64>(delta) * bar->singleStep() / 120);
  bar->setValue(bar->value() - d * (WheelMultiplier > 0 ? WheelMultiplier : 1));
  return true;
}

// The base handler is not called, as it would scroll a second time. Accepting the event even at
// the end of the range keeps an outer scroll box from moving.
void TWheelScrollBox::wheelEvent(QWheelEvent* e) {
  DoMouseWheel(e->angleDelta().y());
  e->accept();
}

// ---------------------------------------------------------------- zoom box

TScaleList::TScaleList(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  setToolTip(QStringLiteral("显示比例"));
  // The three fitting modes must stay first and in this order, because EnterPressed derives their
  // values from the index.
  for (const char* s : {"整页", "页高", "页宽", "50%", "75%", "100%", "200%", "300%"}) addItem(QString::fromUtf8(s));
  // Adding the first item to an empty box selects it, so the edit text is set back to the current
  // value here.
  ShowValue();
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    setEditText(itemText(index));
    EnterPressed();
  });
}

void TScaleList::ShowValue() { setEditText(QString::number(scaleValue_) + "%"); }

// The fitting modes -2 to 0 lie below the default MinValue and are ignored here too; EnterPressed
// stores them directly.
void TScaleList::SetScaleValue(int value) {
  if (value < MinValue || value > MaxValue) return;
  scaleValue_ = value;
  ShowValue();
}

void TScaleList::EnterPressed() {
  const QString text = currentText();
  for (int i = 0; i < 3; ++i) {
    if (text == itemText(i)) {
      // Index 0 gives -2, 1 gives -1 and 2 gives 0. ShowValue is not called, so the box keeps the
      // mode's name instead of showing "-2%".
      scaleValue_ = i - 2;
      if (OnClick) OnClick();
      return;
    }
  }
  // Whatever follows the percent sign is dropped: "80 %" gives 80. Text that is no number brings
  // back the old value without calling OnClick.
  const int cut = text.indexOf('%');
  bool ok = false;
  int v = (cut < 0 ? text : text.left(cut)).trimmed().toInt(&ok);
  if (!ok) {
    ShowValue();
    return;
  }
  // Clamping comes first because SetScaleValue ignores values out of range: with the default
  // limits, 1000 becomes 300.
  v = std::clamp(v, MinValue, MaxValue);
  SetScaleValue(v);
  if (OnClick) OnClick();
}

void TScaleList::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    EnterPressed();
    return;
  }
  QComboBox::keyPressEvent(e);
}

// ---------------------------------------------------------------- go to page

TGotoPageDlg::TGotoPageDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("转到指定页"));
  SongFont(*this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("顺序页号")));
  spin_ = new QSpinBox;
  // The range is wider than the report's pages on purpose of the check in Button1Click, which
  // compares the number with maxPage_.
  spin_->setRange(0, 1 << 30);
  spin_->setValue(1);
  row->addWidget(spin_);
  row->addWidget(new QLabel(QStringLiteral("最大：")));
  count_ = new QLabel(QStringLiteral("0"));
  row->addWidget(count_);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(row);
  all->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TGotoPageDlg::SetPageCount(int n) {
  maxPage_ = n;
  count_->setText(QString::number(n));
}

void TGotoPageDlg::SetPageNo(int n) { spin_->setValue(n); }

int TGotoPageDlg::GetPageNo() const { return spin_->value(); }

void TGotoPageDlg::Button1Click() {
  const int n = GetPageNo();
  if (n > 0 && n <= GetMaxPage()) {
    accept();
    return;
  }
  throw Exception("无效的顺序页号");
}

int AskPageNo(QWidget* parent, int pageNo, int pageCount) {
  TGotoPageDlg d(parent);
  // The count must be set before the dialog runs: maxPage_ starts at 0, and with it every page
  // number is refused.
  d.SetPageCount(pageCount);
  d.SetPageNo(pageNo);
  // 0 cannot be mistaken for a page, since Button1Click accepts only numbers from 1 up.
  if (d.exec() != QDialog::Accepted || d.GetPageNo() == pageNo) return 0;
  return d.GetPageNo();
}

// ---------------------------------------------------------------- printers

TPrintersComboBox::TPrintersComboBox(QWidget* parent) : QComboBox(parent) { Reload(); }

QString TPrintersComboBox::PdfFileEntry() { return QStringLiteral("PDF 文件"); }

void TPrintersComboBox::Reload() {
  clear();
  const QStringList names = QPrinterInfo::availablePrinterNames();
  for (const QString& n : names) addItem(n);
  addItem(PdfFileEntry());
  // indexOf gives -1 when the default printer is not in the list; the last entry, the PDF file, is
  // then selected.
  const int def = names.indexOf(QPrinterInfo::defaultPrinterName());
  setCurrentIndex(def >= 0 ? def : count() - 1);
}

// The PDF entry is known by its last place, not its text, so nothing may be added after it.
bool TPrintersComboBox::IsPdfFile() const { return currentIndex() == count() - 1; }

std::string TPrintersComboBox::PrinterName() const {
  return IsPdfFile() ? std::string() : currentText().toStdString();
}

QString PrinterStateText(int state) {
  switch (static_cast<QPrinter::PrinterState>(state)) {
    case QPrinter::Idle: return QStringLiteral("就绪");
    case QPrinter::Active: return QStringLiteral("忙");
    default: return QStringLiteral("错误");
  }
}

TPrinterFacts PrinterFacts(const std::string& printerName) {
  TPrinterFacts f;
  if (printerName.empty()) {
    f.Status = PrinterStateText(QPrinter::Idle);
    f.Type = QStringLiteral("PDF");
    f.Comment = QStringLiteral("打印到 PDF 文件");
    return f;
  }
  const QPrinterInfo info = QPrinterInfo::printerInfo(Q(printerName));
  // For a name the system does not know, only Status is filled; the other facts stay empty.
  if (info.isNull()) {
    f.Status = PrinterStateText(QPrinter::Idle);
    return f;
  }
  f.Status = PrinterStateText(info.state());
  f.Type = info.makeAndModel();
  f.Location = info.location();
  f.Comment = info.description();
  return f;
}

// ---------------------------------------------------------------- dynamic titles

TDynSetDlg::TDynSetDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("动态标题"));
  SongFont(*this);
  grid_ = new QTableWidget(0, 2);
  grid_->setHorizontalHeaderLabels({QStringLiteral("动态标题"), QStringLiteral("输出内容")});
  grid_->setColumnWidth(0, 180);
  grid_->setColumnWidth(1, 197);
  grid_->verticalHeader()->setDefaultSectionSize(20);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"));
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(grid_);
  all->addLayout(buttons);
  resize(420, 300);
  connect(ok, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// titles_ keeps plain pointers to the report's contents, so these must stay alive until the dialog
// is done. A null report leaves the grid empty.
void TDynSetDlg::SetReport(TEasyReport* report) {
  report_ = report;
  titles_.clear();
  saved_.clear();
  grid_->setRowCount(0);
  if (!report) return;
  if (!NoSupplyer()) {
    std::unique_ptr<TDataSet> row = GetSupplyer().OpenSystemData(rqReportByName2, report->ReportName, "");
    if (row && !row->IsEmpty()) {
      if (TField* f = row->FindField("DynTitle")) saved_ = LoadDynTitleValues(f->AsString());
    }
  }
  for (TContent* c : report->Contents()) {
    auto* t = dynamic_cast<TDynCaptionContent*>(c);
    if (t && !t->ProgramDefined()) titles_.emplace_back(t->Caption(), t);
  }
  // Sorting puts equal captions side by side for the one-row-per-caption check below: B, A, B
  // becomes A, B, B and gives two rows. Being stable, it lets the first B in the report's order
  // supply the text shown.
  std::stable_sort(titles_.begin(), titles_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  grid_->setEnabled(!titles_.empty());
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    if (i > 0 && titles_[i].first == titles_[i - 1].first) continue;
    const auto& [caption, content] = titles_[i];
    std::string text = content->OutputText;
    // A text already set in the report wins over the saved one, which only fills a gap.
    if (text.empty()) {
      for (const auto& [name, value] : saved_)
        if (name == caption) {
          text = value;
          break;
        }
    }
    const int r = grid_->rowCount();
    grid_->insertRow(r);
    auto* name = new QTableWidgetItem(Q(caption));
    // Button1Click finds rows by their caption, so the user must not edit it.
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    grid_->setItem(r, 0, name);
    grid_->setItem(r, 1, new QTableWidgetItem(Q(text)));
  }
}

// Goes through the titles, not the rows, so that all contents sharing a caption get its text.
// Clearing a text also removes its saved entry, while saved captions that the report no longer has
// are kept.
void TDynSetDlg::Button1Click() {
  for (const auto& [caption, content] : titles_) {
    for (int r = 0; r < grid_->rowCount(); ++r) {
      if (grid_->item(r, 0)->text().toStdString() != caption) continue;
      QTableWidgetItem* item = grid_->item(r, 1);
      const std::string text = item ? item->text().toStdString() : std::string();
      content->OutputText = text;
      auto found = std::find_if(saved_.begin(), saved_.end(), [&](const auto& p) { return p.first == caption; });
      if (text.empty()) {
        if (found != saved_.end()) saved_.erase(found);
      } else if (found != saved_.end()) {
        found->second = text;
      } else {
        saved_.emplace_back(caption, text);
      }
      break;
    }
  }
  // The contents already have their texts here, so a failed save is shown to the user but the
  // dialog still closes with OK and printing can go on.
  try {
    if (report_ && !NoSupplyer())
      GetSupplyer().OpenSystemData(rqSetReportDynTitle, report_->ReportName, SaveDynTitleValues(saved_));
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
  accept();
}

// Without titles neither the dialog nor redraw runs. Otherwise redraw must hold a callable
// function, and it runs only after Button1Click has written the texts.
bool SetTitlesBeforePrint(QWidget* parent, TEasyReport* report, const std::function<void()>& redraw) {
  TDynSetDlg titles(parent);
  titles.SetReport(report);
  if (titles.TitleCount() == 0) return true;
  if (titles.exec() != QDialog::Accepted) return false;
  redraw();
  return true;
}

}  // namespace gui
