/*
 * Prints a dataset as a simple table, previews it on screen or saves its pages as images. Title,
 * fonts and page number choices go into grid_ as the user changes them, while the chosen fields
 * are copied there by BuildFields at the start of each action. Printing advances one step per
 * zero-delay timer, so the window keeps responding and the print button can cancel the run.
 * Preview and saving draw whole pages at once through RenderGridPage, which moves the dataset's
 * cursor.
 */
#include "reportkinds/ui/quickprintdlg.h"

#include <QBuffer>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "data/datacontext.h"
#include "data/datautil.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"

namespace reportkinds {

namespace {

// Passes the grid's pages to the printer as one job. End and Abort both drop the canvas, so a
// further call to either does nothing.
class TPrinterSink : public TGridPageSink {
 public:
  explicit TPrinterSink(QPrinter& p) : printer_(p) {}
  void Begin() override {
    printer_.setDocName(QStringLiteral("打印报表"));
    canvas_ = std::make_unique<gui::TPrinterCanvas>(printer_);
  }
  TCanvas& NewPage(bool first) override {
    if (!first) canvas_->NewPage();
    return *canvas_;
  }
  void End() override {
    if (canvas_) canvas_->EndDoc();
    canvas_.reset();
  }
  void Abort() override {
    if (canvas_) canvas_->Abort();
    canvas_.reset();
  }

 private:
  QPrinter& printer_;
  std::unique_ptr<gui::TPrinterCanvas> canvas_;
};

}  // namespace

// Draws one page, counted from 1, into an image of the paper's size at ppi. The cursor is first
// put on the page's first record, since the grid draws from where the dataset stands; it is not
// put back afterwards.
QImage RenderGridPage(TSimpleGrid& grid, int page, int ppi) {
  TDataSet* ds = grid.DataSet();
  if (ds && ds->Active()) {
    ds->First();
    // Page 3 with 20 records a page skips 2 * 20 = 40 records. The product is taken in 64 bits so
    // that a high page number cannot overflow.
    const std::int64_t skip = std::int64_t(page - 1) * grid.RecordCount();
    // With 45 records, page 4 would skip 60, which is more than 44, so the cursor goes to the last
    // record instead. The max keeps the limit at 0 for an empty dataset.
    if (skip > std::max(ds->RecordCount() - 1, 0)) {
      ds->Last();
    } else {
      for (std::int64_t i = 0; i < skip && !ds->Eof(); ++i) ds->Next();
    }
  }
  grid.CurrentPage = page;
  // Paper sizes are in tenths of a millimetre and an inch has 254 of them: a width of 2100 at 96
  // ppi gives about 794 pixels. The image is at least one pixel each way.
  gui::TImageCanvas canvas(std::max(1, MulDiv(grid.PaperWidth, ppi, 254)), std::max(1, MulDiv(grid.PaperHeight, ppi, 254)),
                           ppi);
  grid.DrawPage(canvas);
  return canvas.Finish();
}

// ---------------------------------------------------------------- preview

TSimplePreviewDlg::TSimplePreviewDlg(TSimpleGrid& grid, QWidget* parent) : QDialog(parent), grid_(grid) {
  setWindowTitle(QStringLiteral("预览"));
  auto* layout = new QVBoxLayout(this);
  auto* scroll = new QScrollArea;
  image_ = new QLabel;
  // A QLabel has no clicked signal, so the dialog watches the label's mouse events itself.
  image_->installEventFilter(this);
  scroll->setWidget(image_);
  layout->addWidget(scroll);
  resize(900, 700);
  Show();
}

void TSimplePreviewDlg::Show() {
  picture_ = RenderGridPage(grid_, pageNo_, logicalDpiY());
  image_->setPixmap(QPixmap::fromImage(picture_));
  // The scroll area does not resize its widget, so the label must take the picture's size for the
  // scroll bars to fit.
  image_->resize(picture_.size());
}

void TSimplePreviewDlg::Image1Click() {
  ++pageNo_;
  Show();
}

bool TSimplePreviewDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == image_ && event->type() == QEvent::MouseButtonRelease) {
    // An exception must not pass out of an event handler into Qt's event loop, so it ends in a
    // message box here.
    try {
      Image1Click();
    } catch (const std::exception& e) {
      gui::InformationBox(e.what(), "错误");
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the dialog

TSimpleGridForm::TSimpleGridForm(TFileEnv& files, QWidget* parent) : QDialog(parent), files_(files) {
  // A quick print has no report to ask: the program's measuring lays its texts out.
  grid_.Measuring = DefaultProgramParts().TextMeasuring;
  setWindowTitle(QStringLiteral("快速打印"));
  auto* grid = new QGridLayout(this);
  AddFieldLists(*grid);

  auto* side = new QVBoxLayout;
  auto button = [&](const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    side->addWidget(b);
    return b;
  };
  QPushButton* titleFont = button("标题字体(&T)");
  QPushButton* fieldsFont = button("表格字体(&G)");
  pageNoFont_ = button("页号字体(&N)");
  // Alt+V is 预览's.
  pageNo_ = new QCheckBox(QStringLiteral("显示页号(&D)"));
  pageNo_->setChecked(true);
  side->addWidget(pageNo_);
  side->addWidget(new QLabel(QStringLiteral("每页记录数:")));
  recordCount_ = new QSpinBox;
  recordCount_->setRange(1, 100);
  recordCount_->setValue(20);
  side->addWidget(recordCount_);
  QPushButton* setup = button("打印机(&S)");
  print_ = button("打印(&P)");
  QPushButton* preview = button("预览(&V)");
  QPushButton* save = button("保存(A)");
  QPushButton* close = button("关闭(&X)");
  grid->addLayout(side, 0, 4, 4, 1);

  AddPageRange(*grid);

  // Both questions and messages go through replaceable functions; these are the defaults, showing
  // real boxes.
  Ask = [](const std::string& text, const std::string& caption) { return gui::ConfirmBox(text, caption); };
  ShowError = [](const std::string& text, const std::string& caption) { gui::InformationBox(text, caption); };
  // Wraps a slot so that an exception, such as the refused page range in PrintButtonClick, is
  // shown as a message and does not reach Qt's event loop. ShowError is looked up when the slot
  // runs, so a later replacement is used.
  auto guarded = [this](std::function<void()> f) {
    return [this, f] {
      try {
        f();
      } catch (const std::exception& e) {
        ShowError(e.what(), "错误");
      }
    };
  };
  connect(title_, &QLineEdit::textChanged, this, [this](const QString& t) { grid_.TitleText = t.toStdString(); });
  connect(fields_, &QListWidget::itemSelectionChanged, this, [this] { add_->setEnabled(fields_->currentItem()); });
  connect(chosen_, &QListWidget::itemSelectionChanged, this, [this] { del_->setEnabled(chosen_->currentItem()); });
  connect(add_, &QToolButton::clicked, this, [this] {
    if (fields_->currentItem()) ChooseField(fields_->currentItem()->text());
  });
  connect(del_, &QToolButton::clicked, this, [this] {
    if (chosen_->currentItem()) RemoveField(chosen_->currentItem()->text());
  });
  connect(fields_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { ChooseField(i->text()); });
  connect(chosen_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) { RemoveField(i->text()); });
  connect(pageNo_, &QCheckBox::toggled, this, [this](bool on) {
    grid_.PageNoVisible = on;
    pageNoFont_->setEnabled(on);
  });
  connect(titleFont, &QPushButton::clicked, this, [this] { ChooseFont(grid_.TitleFont); });
  connect(fieldsFont, &QPushButton::clicked, this, [this] { ChooseFont(grid_.FieldsFont); });
  connect(pageNoFont_, &QPushButton::clicked, this, [this] { ChooseFont(grid_.PageNoFont); });
  // More or fewer records a page changes the number of pages, so the range boxes follow.
  connect(recordCount_, &QSpinBox::valueChanged, this, guarded([this] {
            grid_.SetRecordCount(recordCount_->value());
            UpdatePageRange();
          }));
  connect(from_, &QSpinBox::valueChanged, this, [this] { range_->setChecked(true); });
  // UpdatePageRange also sets this box, so a change counts as the user's choice of a range only
  // while the box has the focus.
  connect(to_, &QSpinBox::valueChanged, this, [this] {
    if (to_->hasFocus()) range_->setChecked(true);
  });
  connect(setup, &QPushButton::clicked, this, [this] {
    QPageSetupDialog d(&printer_, this);
    d.exec();
  });
  connect(print_, &QPushButton::clicked, this, guarded([this] { PrintButtonClick(); }));
  connect(preview, &QPushButton::clicked, this, guarded([this] { PreviewClick(); }));
  connect(save, &QPushButton::clicked, this, guarded([this] { SaveClick(); }));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // EndPrint is put off until the grid's own call has returned, and with this as the timer's
  // context it is dropped if the dialog is destroyed first.
  grid_.OnEndPrint = [this] { QTimer::singleShot(0, this, [this] { EndPrint(); }); };
}

// The title and the two field lists with the buttons that move a field between them.
void TSimpleGridForm::AddFieldLists(QGridLayout& grid) {
  grid.addWidget(new QLabel(QStringLiteral("标题内容:")), 0, 0);
  title_ = new QLineEdit;
  grid.addWidget(title_, 0, 1, 1, 3);
  grid.addWidget(new QLabel(QStringLiteral("字段:")), 1, 0);
  grid.addWidget(new QLabel(QStringLiteral("打印字段:")), 1, 2);
  fields_ = new QListWidget;
  chosen_ = new QListWidget;
  grid.addWidget(fields_, 2, 0);
  auto* moves = new QVBoxLayout;
  add_ = new QToolButton;
  add_->setArrowType(Qt::RightArrow);
  del_ = new QToolButton;
  del_->setArrowType(Qt::LeftArrow);
  add_->setEnabled(false);
  del_->setEnabled(false);
  moves->addWidget(add_);
  moves->addWidget(del_);
  grid.addLayout(moves, 2, 1);
  grid.addWidget(chosen_, 2, 2);
}

// All pages or a range of them, beside the number of pages the run has.
void TSimpleGridForm::AddPageRange(QGridLayout& grid) {
  auto* range = new QGroupBox(QStringLiteral("打印范围:"));
  auto* rl = new QHBoxLayout(range);
  all_ = new QRadioButton(QStringLiteral("全部(&A)"));
  all_->setChecked(true);
  range_ = new QRadioButton(QStringLiteral("页号范围(&R)"));
  from_ = new QSpinBox;
  to_ = new QSpinBox;
  from_->setMinimum(1);
  to_->setMinimum(1);
  rl->addWidget(all_);
  rl->addWidget(range_);
  rl->addWidget(new QLabel(QStringLiteral("从")));
  rl->addWidget(from_);
  rl->addWidget(new QLabel(QStringLiteral("页 到")));
  rl->addWidget(to_);
  rl->addWidget(new QLabel(QStringLiteral("页")));
  rl->addWidget(new QLabel(QStringLiteral("最大页号:")));
  maxPage_ = new QLabel(QStringLiteral("1"));
  rl->addWidget(maxPage_);
  grid.addWidget(range, 3, 0, 1, 4);
}

// Ends a run still under way while the printer and the grid are alive.
TSimpleGridForm::~TSimpleGridForm() { grid_.CancelPrint(); }

void TSimpleGridForm::ChooseFont(TFontRecord& font) {
  QFont f(QString::fromStdString(font.Name), font.Size);
  f.setBold(font.Style & 1);
  f.setItalic(font.Style & 2);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, f, this);
  if (!ok) return;
  font.Name = chosen.family().toStdString();
  // pointSize is -1 for a font sized in pixels, hence the lower limit of 1.
  font.Size = std::max(1, chosen.pointSize());
  // The style is a set of bits: bold 1, italic 2, underline 4, strikeout 8. Bold with underline
  // gives 5.
  font.Style = (chosen.bold() ? 1 : 0) | (chosen.italic() ? 2 : 0) | (chosen.underline() ? 4 : 0) |
               (chosen.strikeOut() ? 8 : 0);
}

// Starts afresh on another dataset: every field is offered again and none is chosen. Null leaves
// both lists empty. The grid gets the dataset first because UpdatePageRange asks it for the page
// count.
void TSimpleGridForm::SetDataSet(TDataSet* ds) {
  dataSet_ = ds;
  grid_.SetDataSet(ds);
  fields_->clear();
  chosen_->clear();
  if (ds)
    for (int i = 0; i < ds->FieldCount(); ++i) fields_->addItem(QString::fromStdString(ds->Fields()[i]->DisplayLabel()));
  if (fields_->count() > 0) fields_->setCurrentRow(0);
  UpdatePageRange();
}

int TSimpleGridForm::MaxPage() const { return grid_.PageCount(); }

void TSimpleGridForm::UpdatePageRange() {
  const int pages = grid_.PageCount();
  // The maximums come before the value because a spin box clamps to its maximum: going from 3
  // pages to 8, setting 8 first would leave 3.
  from_->setMaximum(pages);
  to_->setMaximum(pages);
  to_->setValue(pages);
  maxPage_->setText(QString::number(pages));
}

void TSimpleGridForm::ChooseField(const QString& label) {
  const auto found = fields_->findItems(label, Qt::MatchExactly);
  if (found.isEmpty()) return;
  // takeItem hands the item over to the caller, who must delete it. The callers pass a copy of the
  // text, so label outlives the item.
  delete fields_->takeItem(fields_->row(found.first()));
  chosen_->addItem(label);
  fields_->setCurrentRow(-1);
  add_->setEnabled(false);
}

void TSimpleGridForm::RemoveField(const QString& label) {
  const auto found = chosen_->findItems(label, Qt::MatchExactly);
  if (found.isEmpty()) return;
  delete chosen_->takeItem(chosen_->row(found.first()));
  // The field returns at the end of the list, not at its former place.
  fields_->addItem(label);
  del_->setEnabled(false);
}

// Makes the grid's columns from the chosen list, in the order of that list. The old columns are
// cleared first so that repeated prints and previews do not pile them up; without a dataset the
// grid is left with none.
void TSimpleGridForm::BuildFields() {
  grid_.ClearFields();
  if (!dataSet_) return;
  for (int i = 0; i < chosen_->count(); ++i) {
    const std::string label = chosen_->item(i)->text().toStdString();
    for (int j = 0; j < dataSet_->FieldCount(); ++j)
      if (TField* f = dataSet_->Fields()[j]; f->DisplayLabel() == label) {
        grid_.AddField(f->FieldName());
        break;
      }
  }
}

void TSimpleGridForm::PrintButtonClick() {
  // The same button starts a run and, while one is going, cancels it.
  if (grid_.Printing()) {
    grid_.CancelPrint();
    return;
  }
  // Must come before the size checks below, which depend on the columns.
  BuildFields();
  const QRectF paper = printer_.pageLayout().fullRect(QPageLayout::Millimeter);
  if (!MakeSink && paper.width() > 0) {
    // Millimetres become the grid's tenths: 210 mm gives 2100. When MakeSink supplies the output,
    // the grid keeps the paper size it has.
    grid_.PaperWidth = static_cast<int>(paper.width() * 10);
    grid_.PaperHeight = static_cast<int>(paper.height() * 10);
  }
  const bool tall = grid_.TooTall(), wide = grid_.TooWide();
  std::string warning;
  if (tall && wide) warning = "打印内容超出纸张的高度和宽度，是否继续打印？";
  else if (tall) warning = "打印内容超出纸张高度，是否继续打印？";
  else if (wide) warning = "打印内容超出纸张宽度，是否继续打印？";
  // Equal numbers are accepted and mean a single page. Throwing here, before the question, spares
  // the user a confirmation for a run that cannot start.
  if (range_->isChecked() && to_->value() < from_->value()) throw Exception("开始页号应小于结束页号。");
  if (!warning.empty() && !Ask(warning, "确认")) return;
  std::unique_ptr<TGridPageSink> sink = MakeSink ? MakeSink() : std::make_unique<TPrinterSink>(printer_);
  if (range_->isChecked())
    grid_.Print(from_->value(), to_->value(), std::move(sink));
  else
    grid_.Print(1, to_->maximum(), std::move(sink));
  print_->setText(QStringLiteral("取消打印"));
  // Returning to the event loop before each step lets a click on the button, now 取消打印, get
  // through.
  QTimer::singleShot(0, this, [this] { Step(); });
}

// Does one piece of the run and queues the next while the grid reports more to do. A step still
// queued after a cancel finds no run and stops.
void TSimpleGridForm::Step() {
  if (!grid_.Printing()) return;
  if (grid_.Step()) QTimer::singleShot(0, this, [this] { Step(); });
}

void TSimpleGridForm::EndPrint() {
  print_->setText(QStringLiteral("打印"));
  // The grid leaves a message only when there is something to report; otherwise the run ends
  // silently.
  if (!grid_.ErrorMessage().empty()) ShowError(grid_.ErrorMessage(), "打印出现错误");
}

void TSimpleGridForm::PreviewClick() {
  BuildFields();
  TSimplePreviewDlg d(grid_, this);
  d.setWindowState(Qt::WindowMaximized);
  d.exec();
}

// Saves every page as its own BMP image. A given name skips the file dialog; an empty answer from
// the dialog saves nothing.
void TSimpleGridForm::SaveClick(const std::string& given) {
  std::string file = given;
  if (file.empty()) {
    QString chosen;
    if (AskSaveFile) {
      chosen = AskSaveFile();
    } else {
      chosen = QFileDialog::getSaveFileName(this, QStringLiteral("保存"),
                                            QString::fromStdString(GetProgramDir() + "report"),
                                            QStringLiteral("*.qvr"));
      if (!chosen.isEmpty() && !chosen.contains('.')) chosen += ".qvr";
    }
    if (chosen.isEmpty()) return;
    file = chosen.toStdString();
  }
  BuildFields();
  TFileEnv& env = files_;
  const int pages = grid_.PageCount();
  for (int k = 0; k < pages; ++k) {
    // The first page takes the name as it is; later ones replace its last character with their
    // index: report.qvr, report.qv1, report.qv2.
    const std::string name = k == 0 ? file : file.substr(0, file.size() - 1) + IntToStr(k);
    // Declining skips this page only; the loop goes on with the next.
    if (env.FileExists(name) && !Ask("文件" + name + "已经存在，是否覆盖？", "确认")) continue;
    const QImage page = RenderGridPage(grid_, k + 1, logicalDpiY());
    QByteArray bytes;
    // The image is encoded in memory first, so a failed encoding leaves an existing file as it
    // was.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!page.save(&buffer, "BMP")) throw Exception("不能生成第" + IntToStr(k + 1) + "页的图像");
    env.ReplaceFile(name, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
}

}  // namespace reportkinds
