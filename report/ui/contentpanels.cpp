/*
 * Holds the pages that each edit one kind of cell content, and registers their factories by name.
 * A page is built with its controls, SetCell fills them when the cell holds a content of the
 * page's kind, and Apply checks them, builds a fresh content, sets it up and hands it to the cell.
 * The checks throw before the cell is touched, so a refused Apply leaves the old content in place.
 * Expressions are edited in a dialog opened on a dataset node; the format, expression and
 * statistics parts are shared by several pages.
 */
#include "report/ui/contentpanels.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/pickers.h"
#include "controls/ui/richtextqt.h"
#include "controls/ui/fieldpickdlg.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/field.h"
#include "gui/application.h"
#include "gui/qtcanvas.h"
#include "report/contents.h"
#include "report/report.h"
#include "report/ui/exprdlg.h"
#include "report/ui/lineformatpanel.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// True for an empty string too, since nothing is found in it. Just the space character is skipped:
// "  " is blank, while a tab or a line break counts as content.
bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Returns the widget with its own type, so a control can be created, positioned and stored in one
// expression.
template <class W>
W* Place(W* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
  return w;
}

QPlainTextEdit* TextMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// Typing is blocked, so the text comes from the cell's content or from the expression dialog;
// setPlainText still works on a read-only memo.
QPlainTextEdit* ExpressionMemo(QWidget* parent, const char* hint) {
  auto* memo = TextMemo(parent);
  memo->setReadOnly(true);
  memo->setToolTip(QString::fromUtf8(hint));
  return memo;
}

QPushButton* Button(QWidget* parent, const char* text, int left, int top, int width = 80, int height = 20) {
  return Place(new QPushButton(QString::fromUtf8(text), parent), left, top, width, height);
}

QCheckBox* Check(QWidget* parent, const char* text, int left, int top, int width = 80, int height = 20) {
  return Place(new QCheckBox(QString::fromUtf8(text), parent), left, top, width, height);
}

QLabel* Label(QWidget* parent, const char* text, int left, int top, int width, int height) {
  return Place(new QLabel(QString::fromUtf8(text), parent), left, top, width, height);
}

// Bit 0 of the options: word wrap; the other bits as the cell's format brought them.
void SetWrap(TCaptionContent& c, bool on) {
  // With options 4, on gives 5 and off gives 4; with options 5, off gives 4. The arithmetic is
  // done in int, hence the cast back to one byte.
  c.SetOptions(static_cast<std::uint8_t>(on ? (c.Options() | 1) : (c.Options() & ~1)));
}

// The cell's content when it is exactly a C.
template <class C>
C* ContentOf(TCell* cell) {
  // A null cell gives null. A content of a class derived from C gives null as well, so a page does
  // not load a more special kind as its own.
  TContent* c = cell ? cell->Content() : nullptr;
  return IsExactly<C>(c) ? static_cast<C*>(c) : nullptr;
}

// The expression dialog on node, preset from the memo; the memo takes its text on OK.
void EditWithDialog(TContentEditPanel& panel, const TExprDialogRunner& run, TClientDS* node, QPlainTextEdit& memo,
                    TExprValueTypes types) {
  // The dialog takes its message boxes and file layer from the panel, so the panel must have its
  // host by now; otherwise Boxes and Files raise.
  TGetExprDlg dlg(panel.Boxes(), panel.Files(), &panel);
  dlg.SetClientDS(node);
  dlg.ResultTypes = types;
  dlg.SetExpression(S(memo.toPlainText()));
  dlg.SetShowCodeMean(true);
  // A runner, when set, takes the place of exec and decides whether the result counts as accepted.
  const bool ok = run ? run(dlg) : dlg.exec() == QDialog::Accepted;
  if (ok) memo.setPlainText(Q(dlg.GetExpression()));
}

// The dataset combo: the aliases of the report node's children, each holding its node.
void FillDataSets(QComboBox& box, TCell* cell) {
  // Clearing first keeps a second SetCell from doubling the aliases. Without a report node the box
  // then stays empty.
  box.clear();
  TClientDS* root = ReportNodeOf(cell);
  if (!root) return;
  // Each item carries a raw node pointer that the box does not own, so the nodes must live as long
  // as the box offers them. A combo box that was empty selects its first item on insertion, which
  // is why the callers reset the index to -1 afterwards.
  for (int i = 0; i < root->GetChildCount(); ++i)
    box.addItem(Q(root->GetChild(i)->AliasName()), QVariant::fromValue(static_cast<void*>(root->GetChild(i))));
}

TClientDS* ChosenNode(const QComboBox& box) {
  // No choice, index -1, gives null; the Apply methods use that to refuse a page without a
  // dataset.
  return box.currentIndex() < 0 ? nullptr : static_cast<TClientDS*>(box.currentData().value<void*>());
}

}  // namespace

// Gives null when the cell or its report is missing. The pages offer this node's children as
// datasets, and take the fields from the node itself.
TClientDS* ReportNodeOf(TCell* cell) {
  TEasyReport* report = cell ? cell->Report() : nullptr;
  return report ? report->DataSource().GetClientDS() : nullptr;
}

// ---- 文字 ----

TCaptionContentEditPanel::TCaptionContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  memo_ = Place(TextMemo(this), 0, 0, 300, 218);
  auto* fields = Button(this, "字段名表(&F)", 305, 0);
  wrap_ = Check(this, "自动换行", 305, 130);
  // Qt does not support an exception leaving a slot, so the work of the click runs inside
  // TApplication::Guard; the edit buttons further down do the same.
  QObject::connect(fields, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { InsertField(); }); });
}

void TCaptionContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  // For another content kind the controls keep the state they have. Bit 0 of the options is the
  // flag that Apply writes back through SetWrap.
  if (auto* c = ContentOf<TCaptionContent>(cell)) {
    memo_->setPlainText(Q(c->Caption()));
    wrap_->setChecked(c->Options() & 1);
  }
}

void TCaptionContentEditPanel::InsertField() {
  TGetFieldDlg dlg(this);
  dlg.SetClientDS(ReportNodeOf(Cell()));
  const bool ok = RunDialog ? RunDialog(dlg) : dlg.exec() == QDialog::Accepted;
  TField* f = ok ? dlg.GetSelectedField() : nullptr;
  // A cancelled dialog and an accepted one without a field both end here, with the memo unchanged.
  if (!f) return;
  QTextCursor c = memo_->textCursor();
  // Selected text is kept, not replaced: with "bc" selected in "abcd" the caret goes to position
  // 1, and the label lands between "a" and "b".
  c.setPosition(c.selectionStart());  // the selection collapses to the caret
  c.insertText(Q(f->DisplayLabel()));
  memo_->setTextCursor(c);
}

void TCaptionContentEditPanel::Apply() {
  TCell* cell = Cell();
  // Without a cell there is nowhere to put a content, so Apply ends quietly, even before the input
  // is checked.
  if (!cell) return;
  const std::string text = S(memo_->toPlainText());
  if (IsBlank(text)) throw EReportError("请输入文字内容");
  TCaptionContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetCaption(text);
  // Must follow CopyCaptionFormat: SetWrap changes one bit of the options the format brought, and
  // in the other order the copied options could undo the user's choice.
  SetWrap(content, wrap_->isChecked());
  cell->SetContent(&content);
}

// ---- 格式文字 ----

TRichTextContentEditPanel::TRichTextContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  view_ = Place(new QTextEdit(this), 0, 0, 300, 218);
  view_->setReadOnly(true);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* edit = Button(this, "编辑(&E)", 305, 0);
  QObject::connect(edit, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { EditText(); }); });
}

// Keeps the RTF source beside the rendered view, and both must change together: the view is what
// the blank check reads, while rtf_ is what the dialog and the cell receive. Changing one alone
// would store a text other than the one shown.
void TRichTextContentEditPanel::SetRtfText(const std::string& rtf) {
  rtf_ = rtf;
  RtfToDocument(rtf, *view_->document());
}

void TRichTextContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TRichTextContent>(cell)) SetRtfText(c->RtfText());
}

void TRichTextContentEditPanel::EditText() {
  TRichEditDlg dlg(Files(), this);
  dlg.SetRtfText(rtf_);
  const bool ok = RunDialog ? RunDialog(dlg) : dlg.exec() == QDialog::Accepted;
  if (ok) SetRtfText(dlg.RtfText());
}

void TRichTextContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  // Tested on the rendered text because the RTF of an empty text still holds markup, so rtf_
  // itself would not look blank.
  if (IsBlank(S(view_->toPlainText()))) throw EReportError("请输入格式文字内容");
  TRichTextContent content(cell);
  content.SetRtfText(rtf_);
  cell->SetContent(&content);
}

// ---- 图像 ----

TCellImage::TCellImage(QWidget* parent) : TNewImage(parent) { SetCenter(true); }

// Fits the picture into the area inside the frame. FitPictureRect gets the size alone, so its
// result is relative to the area's corner and has to be shifted: with the area starting at (1, 1),
// a fitted Left of 10 becomes x = 11.
QRect TCellImage::DestRect() const {
  const QRect area = contentsRect();
  const TEditRect r = FitPictureRect(area.width(), area.height(), Picture().Width(), Picture().Height());
  return QRect(area.left() + r.Left, area.top() + r.Top, r.Width, r.Height);
}

TGraphicContentEditPanel::TGraphicContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  image_ = Place(new TCellImage(this), 0, 0, 300, 218);
  image_->setFrameShape(QFrame::StyledPanel);
  auto* load = Button(this, "装入(&L)", 305, 0);
  auto* save = Button(this, "另存(&S)", 305, 30);
  QObject::connect(load, &QPushButton::clicked, this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("装入图像"), QString(),
                                                   QStringLiteral("图像文件 (*.jpg *.jpeg *.bmp *.ico *.wmf *.emf)"));
    // A cancelled file dialog returns an empty name, which ends the action without an error.
    if (!f.isEmpty()) TApplication::Guard([&] { LoadFile(S(f)); });
  });
  QObject::connect(save, &QPushButton::clicked, this, [this] {
    // With no graphic the file dialog is not opened at all; SaveFile repeats the test for callers
    // that reach it directly.
    if (image_->Graphic().Empty()) return;
    const bool jpeg = image_->Graphic().Kind() == TGraphicKind::Jpeg;
    // SaveFile writes the graphic's bytes as they are held, without converting them, so the
    // extension has to follow the kind of the graphic. Kinds not tested here get bmp.
    const char* ext = jpeg ? "jpg" : image_->Graphic().Kind() == TGraphicKind::Icon ? "ico"
                                   : image_->Graphic().Kind() == TGraphicKind::Metafile ? "wmf" : "bmp";
    QFileDialog d(this, QStringLiteral("另存图像"), QString(),
                  QStringLiteral("图像文件 (*.%1)").arg(QString::fromLatin1(ext)));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QString::fromLatin1(ext));
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
      TApplication::Guard([&] { SaveFile(S(d.selectedFiles().front())); });
  });
}

void TGraphicContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TGraphicContent>(cell)) image_->SetPicture(c->Picture);
}

void TGraphicContentEditPanel::LoadFile(const std::string& path) {
  // The loaded graphic goes into the image control; the cell receives it in Apply.
  image_->Picture().SetGraphic(LoadGraphicFile(Files(), path));
}

void TGraphicContentEditPanel::SaveFile(const std::string& path) const {
  if (image_->Graphic().Empty()) return;
  Files().ReplaceFile(path, image_->Graphic().Bytes());
}

void TGraphicContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  if (image_->Graphic().Empty()) throw EReportError("没有图像数据");
  TGraphicContent content(cell);
  content.SetPicture(image_->Picture());
  cell->SetContent(&content);
}

// ---- 全程量 ----

TSysVarContentEditPanel::TSysVarContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  list_ = Place(new TKXSysVarListBox(this), 0, 0, 385, 218);
  try {
    list_->LoadSysVars();
  } catch (const std::exception&) {
    // without a supplier the list stays empty
  }
}

void TSysVarContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TSysVarContent>(cell)) {
    // Selects the entry whose whole text equals the stored name. A name the list does not hold
    // selects nothing, and Apply then refuses until an entry is current.
    const QList<QListWidgetItem*> found = list_->findItems(Q(c->Caption()), Qt::MatchExactly);
    if (!found.isEmpty()) list_->setCurrentItem(found.front());
  }
}

void TSysVarContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  const std::string name = list_->GetSysVarName();
  // An empty list, as left by a failed load, has no current item and so ends in this message too.
  if (!list_->currentItem() || name.empty()) throw EReportError("请选择全程量");
  TSysVarContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetCaption(name);
  cell->SetContent(&content);
}

// ---- formats ----

TFormatContentEditPanel::TFormatContentEditPanel(QWidget* owner, const std::vector<const char*>& items)
    : TContentEditPanel(owner) {
  Label(this, "示例:", 0, 40, 50, 20);
  auto* formatLabel = Label(this, "格式(&F):", 0, 80, 50, 20);
  sample_ = Place(new QLineEdit(this), 55, 40, 300, 20);
  sample_->setReadOnly(true);
  format_ = Place(new QComboBox(this), 55, 80, 300, 20);
  format_->setEditable(true);
  formatLabel->setBuddy(format_);
  for (const char* i : items) format_->addItem(QString::fromUtf8(i));
  // Adding the first item to an empty combo box selects it; this reset leaves the page without a
  // preset format.
  format_->setCurrentIndex(-1);
  // The connection must come after the items and the reset, which change the edit text:
  // UpdateSample calls the virtual Sample, and while this constructor runs such a call would not
  // reach the derived class.
  QObject::connect(format_, &QComboBox::editTextChanged, this, [this] { UpdateSample(); });
}

void TFormatContentEditPanel::UpdateSample() {
  std::string text;
  try {
    text = Sample(S(format_->currentText()));
  } catch (const std::exception&) {
    text.clear();  // a format being typed may not be whole yet
  }
  sample_->setText(Q(text));
}

void TFormatContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  TContent* content = cell ? cell->Content() : nullptr;
  // OwnKind lets the derived page decide whether the content is its kind. The unchecked cast here
  // and the one in LoadExtra depend on that answer.
  if (auto* c = OwnKind(content) ? static_cast<TCaptionContent*>(content) : nullptr) {
    format_->setEditText(Q(c->Caption()));
    LoadExtra(*c);
  }
  // Called explicitly because editTextChanged is not sent when the text stays the same, as with an
  // empty box and a content of another kind.
  UpdateSample();
}

// One Apply serves the derived pages: NewContent makes a content of the page's class, the format
// text is stored as its caption, and ApplyExtra adds what the page has beyond that. The cell's
// format is copied first, so the page's own values are set last and stand.
void TFormatContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  const std::string text = S(format_->currentText());
  if (IsBlank(text)) throw EReportError("请选择输出格式");
  std::unique_ptr<TCaptionContent> content = NewContent(cell);
  CopyCaptionFormat(*cell, *content);
  content->SetCaption(text);
  ApplyExtra(*content);
  // The pointer is lent: the unique_ptr still owns the content and deletes it when this method
  // returns.
  cell->SetContent(content.get());
}

namespace {
// An empty format shows the bare number instead of going through Format: "" with 2 gives "2", and
// "第%d号" with 2 gives "第2号".
std::string NumberSample(const std::string& format, int n) {
  if (format.empty()) return std::to_string(n);
  return Format(format, {n});
}
}  // namespace

TPrintDateContentEditPanel::TPrintDateContentEditPanel(QWidget* owner)
    : TFormatContentEditPanel(owner, {"yyyy-mm-dd", "yyyy-m-d", "yy-mm-dd", "yy-m-d", "yyyy'年'm'月'd'日'",
                                      "dddd yyyy'年'm'月'd'日'"}) {}
// Cuts Now() to its whole part, for example 45000.75 to 45000.0, so the sample is built from the
// date without the time of day. The time page below passes Now() uncut.
std::string TPrintDateContentEditPanel::Sample(const std::string& f) const {
  return FormatDateTime(f, static_cast<double>(static_cast<long long>(Now())));
}
std::unique_ptr<TCaptionContent> TPrintDateContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TPrintDateContent>(cell);
}

TPrintTimeContentEditPanel::TPrintTimeContentEditPanel(QWidget* owner)
    : TFormatContentEditPanel(owner, {"h:m", "hh:mm:ss", "h:m:s", "h:m:s ampm"}) {}
std::string TPrintTimeContentEditPanel::Sample(const std::string& f) const { return FormatDateTime(f, Now()); }
std::unique_ptr<TCaptionContent> TPrintTimeContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TPrintTimeContent>(cell);
}

TPageNoContentEditPanel::TPageNoContentEditPanel(QWidget* owner) : TFormatContentEditPanel(owner, {"%d", "第%d页"}) {}
// The 2 is a fixed example: "第%d页" shows as "第2页".
std::string TPageNoContentEditPanel::Sample(const std::string& f) const { return Format(f, {2}); }
std::unique_ptr<TCaptionContent> TPageNoContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TPageNoContent>(cell);
}

TPageCountContentEditPanel::TPageCountContentEditPanel(QWidget* owner)
    : TFormatContentEditPanel(owner, {"%d", "共%d页"}) {}
// Uses 100 as its example, so "共%d页" shows as "共100页".
std::string TPageCountContentEditPanel::Sample(const std::string& f) const { return Format(f, {100}); }
std::unique_ptr<TCaptionContent> TPageCountContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TPageCountContent>(cell);
}

TRecordSeqNoContentEditPanel::TRecordSeqNoContentEditPanel(QWidget* owner)
    : TFormatContentEditPanel(owner, {"%d", "第%d号"}) {}
std::string TRecordSeqNoContentEditPanel::Sample(const std::string& f) const { return NumberSample(f, 2); }
std::unique_ptr<TCaptionContent> TRecordSeqNoContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TRecordSeqNoContent>(cell);
}

TSimpleBodySeqNoContentEditPanel::TSimpleBodySeqNoContentEditPanel(QWidget* owner)
    : TFormatContentEditPanel(owner, {"%d", "第%d号"}) {
  line_ = Place(new TLineFormatPanel(this), 0, 193, 300, 24);
}
std::string TSimpleBodySeqNoContentEditPanel::Sample(const std::string& f) const { return NumberSample(f, 2); }
std::unique_ptr<TCaptionContent> TSimpleBodySeqNoContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TSimpleBodySeqNoContent>(cell);
}
// Called from SetCell after OwnKind has accepted the content, which is what the unchecked cast to
// TColumnarBodyContent rests on. In ApplyExtra the same cast rests on NewContent having made a
// TSimpleBodySeqNoContent.
void TSimpleBodySeqNoContentEditPanel::LoadExtra(TCaptionContent& c) {
  line_->SetLineFormat(static_cast<TColumnarBodyContent&>(c).GetLineFormat());
}
void TSimpleBodySeqNoContentEditPanel::ApplyExtra(TCaptionContent& c) const {
  static_cast<TColumnarBodyContent&>(c).SetLineFormat(line_->LineFormat());
}

// ---- 斜线文字, 动态标题 ----

TLineCaptionContentEditPanel::TLineCaptionContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  memo_ = Place(TextMemo(this), 0, 20, 300, 130);
  direction_ = Check(this, "右上到左下斜线", 0, 160, 100);
  // Replaces the size given by Check with the one Qt works out from the caption.
  direction_->adjustSize();
  line_ = Place(new TLineFormatPanel(this), 0, 193, 300, 24);
}

void TLineCaptionContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TLineCaptionContent>(cell)) {
    memo_->setPlainText(Q(c->Caption()));
    // A nonzero direction shows as ticked and Apply writes a tick as 1, so a stored 2 would come
    // back as 1.
    direction_->setChecked(c->Direction() != 0);
    line_->SetLineFormat(c->GetLineFormat());
  }
}

void TLineCaptionContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  const std::string text = S(memo_->toPlainText());
  if (IsBlank(text)) throw EReportError("请输入单元格的表达式");
  TLineCaptionContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetCaption(text);
  content.SetLineFormat(line_->LineFormat());
  content.SetDirection(direction_->isChecked() ? 1 : 0);
  cell->SetContent(&content);
}

TDynCaptionContentEditPanel::TDynCaptionContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  memo_ = Place(TextMemo(this), 0, 0, 300, 193);
  program_ = Check(this, "程序中确定内容", 0, 197, 180);
}

void TDynCaptionContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TDynCaptionContent>(cell)) {
    memo_->setPlainText(Q(c->Caption()));
    program_->setChecked(c->ProgramDefined() != 0);
  }
}

void TDynCaptionContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  const std::string text = S(memo_->toPlainText());
  // The text is required even when the box for content set by the program is ticked.
  if (IsBlank(text)) throw EReportError("请输入动态标题内容");
  TDynCaptionContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetCaption(text);
  content.SetProgramDefined(program_->isChecked() ? 1 : 0);
  cell->SetContent(&content);
}

// ---- expression memos ----

TExprMemoPanel::TExprMemoPanel(QWidget* owner, const char* hint, int memoHeight, int top) : TContentEditPanel(owner) {
  // Memo and button share the same top. Derived pages choose the memo's height so that their own
  // controls fit below it.
  memo_ = Place(ExpressionMemo(this, hint), 0, top, 300, memoHeight);
  edit_ = Button(this, "编辑(&E)", 305, top);
  QObject::connect(edit_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { EditExpression(); }); });
}

// The node comes from ExprNode, and no limit is put on the type of the expression's result.
void TExprMemoPanel::EditExpression() { EditWithDialog(*this, RunDialog, ExprNode(), *memo_, kExprAllResultTypes); }

// Derived pages call this in Apply before they build a content, each with its own message.
void TExprMemoPanel::CheckText(const char* message) const {
  if (IsBlank(Text())) throw EReportError(message);
}

TSimpleBodyContentEditPanel::TSimpleBodyContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, "简表表达式内容, 按编辑按钮修改", 190) {
  line_ = Place(new TLineFormatPanel(this), 0, 193, 300, 24);
  wrap_ = Check(this, "自动换行", 305, 130);
}

void TSimpleBodyContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TSimpleBodyContent>(cell)) {
    Memo().setPlainText(Q(c->Caption()));
    wrap_->setChecked(c->Options() & 1);
    line_->SetLineFormat(c->GetLineFormat());
  }
}

void TSimpleBodyContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText("请输入单元格的表达式");
  TSimpleBodyContent content(cell);
  CopyCaptionFormat(*cell, content);
  SetWrap(content, wrap_->isChecked());
  content.SetCaption(Text());
  content.SetLineFormat(line_->LineFormat());
  cell->SetContent(&content);
}

// Builds the radio buttons and the two check boxes and starts with kind 0. The toggled handlers
// keep this object's address, so it must stay where it is for as long as the buttons can be
// toggled.
void TStatBoxes::Build(QWidget* parent, QPoint kindAt, QPoint pageAt, QPoint runningAt) {
  auto* box = new QGroupBox(QStringLiteral("统计类型"), parent);
  box->setGeometry(kindAt.x(), kindAt.y(), 300, 60);
  const char* names[5] = {"无", "合计标题", "平均标题", "合计", "平均"};
  auto* group = new QButtonGroup(box);
  for (int i = 0; i < 5; ++i) {
    Kinds[i] = new QRadioButton(QString::fromUtf8(names[i]), box);
    // Three buttons to a row, spaced 96 by 20: i = 4 falls in column 1 of row 1 and sits at (104,
    // 36).
    Kinds[i]->setGeometry(8 + (i % 3) * 96, 16 + (i / 3) * 20, 92, 18);
    group->addButton(Kinds[i], i);
    // In the exclusive group one choice toggles two buttons, the old one off and the new one on.
    // Reacting to the on alone runs KindChosen once per change.
    QObject::connect(Kinds[i], &QRadioButton::toggled, box, [this](bool on) {
      if (on) KindChosen();
    });
  }
  Page = Check(parent, "页范围合计", pageAt.x(), pageAt.y(), 100);
  Running = Check(parent, "逐页累计", runningAt.x(), runningAt.y(), 100);
  // Page and Running must exist before this point: checking a button sends toggled, and KindChosen
  // uses both boxes.
  Kinds[0]->setChecked(true);
  KindChosen();
}

int TStatBoxes::Kind() const {
  for (int i = 0; i < 5; ++i)
    if (Kinds[i]->isChecked()) return i;
  return 0;
}

// A kind outside 0 to 4 falls back to 0. KindChosen is called explicitly because checking a button
// that is already checked sends no signal.
void TStatBoxes::SetKind(int kind) {
  Kinds[kind >= 0 && kind < 5 ? kind : 0]->setChecked(true);
  KindChosen();
}

std::uint8_t TStatBoxes::Range() const {
  // Page counts 1 and Running 2, so both ticked give 3. Neither gives 0, the value the Apply
  // methods refuse once a kind is chosen.
  return static_cast<std::uint8_t>((Page->isChecked() ? 1 : 0) | (Running->isChecked() ? 2 : 0));
}

void TStatBoxes::SetRange(std::uint8_t range) {
  Page->setChecked(range & 1);
  Running->setChecked(range & 2);
}

// With kind 0 a range has no meaning, so both boxes are cleared and disabled. Another kind enables
// them and leaves their ticks alone, so moving between two kinds of statistics keeps the range.
void TStatBoxes::KindChosen() {
  const bool on = Kind() != 0;
  if (!on) {
    Page->setChecked(false);
    Running->setChecked(false);
  }
  Page->setEnabled(on);
  Running->setEnabled(on);
}

TSimpleBodySumContentEditPanel::TSimpleBodySumContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, "简表表达式内容, 按编辑按钮修改", 100) {
  line_ = Place(new TLineFormatPanel(this), 0, 103, 300, 24);
  wrap_ = Check(this, "自动换行", 305, 80);
  // The group box is 60 high, so from 130 it ends at 190, and the two check boxes at 193 start
  // just below it.
  stat_.Build(this, QPoint(0, 130), QPoint(0, 193), QPoint(150, 193));
}

void TSimpleBodySumContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TSimpleBodySumContent>(cell)) {
    Memo().setPlainText(Q(c->Caption()));
    wrap_->setChecked(c->Options() & 1);
    line_->SetLineFormat(c->GetLineFormat());
    // The kind goes first, since SetKind clears the ticks for kind 0 and enables the boxes
    // otherwise. A range stored with kind 0 is not loaded; it would tick disabled boxes.
    stat_.SetKind(c->StatKind);
    if (c->StatKind != 0) stat_.SetRange(c->StatRange);
  }
}

void TSimpleBodySumContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText("请输入单元格的表达式");
  TSimpleBodySumContent content(cell);
  CopyCaptionFormat(*cell, content);
  SetWrap(content, wrap_->isChecked());
  content.SetCaption(Text());
  content.SetLineFormat(line_->LineFormat());
  content.SetStatKind(static_cast<std::uint8_t>(stat_.Kind()));
  if (stat_.Kind() != 0) {
    // The local content is partly filled by now, but the cell has not received it, so the cell
    // keeps what it had.
    if (stat_.Range() == 0) throw EReportError("请选择统计范围");
    content.SetStatRange(stat_.Range());
  }
  cell->SetContent(&content);
}

// ---- 从库分栏 ----

TSimpleBodySubArraySumContentEditPanel::TSimpleBodySubArraySumContentEditPanel(QWidget* owner)
    : TContentEditPanel(owner) {
  Label(this, "使用的数据库", 0, 0, 80, 20);
  dataSets_ = Place(new QComboBox(this), 85, 0, 215, 20);
  // activated follows a choice by the user, not setCurrentIndex, so SetCell can select the dataset
  // without DataSetChosen wiping the expressions.
  QObject::connect(dataSets_, QOverload<int>::of(&QComboBox::activated), this, [this] { DataSetChosen(); });
  pages_ = Place(new QTabWidget(this), 0, 25, 390, 195);
  // The three pages are created without a parent; addTab puts them into the tab widget, which owns
  // them from then on.
  auto* exprPage = new QWidget;
  auto* columnPage = new QWidget;
  auto* statPage = new QWidget;
  pages_->addTab(exprPage, QStringLiteral("表达式"));
  pages_->addTab(columnPage, QStringLiteral("分栏"));
  pages_->addTab(statPage, QStringLiteral("统计"));
  const char* captions[3] = {"分栏位置表达式", "分栏标题表达式", "分栏内容表达式"};
  // The index has a fixed meaning throughout this page: 0 is the position, 1 the title, 2 the
  // content. The captions, the result types, SetCell and Apply rely on the same order.
  for (int i = 0; i < 3; ++i) {
    auto* b = Button(exprPage, captions[i], i * 130, 0, 120, 20);
    memos_[i] = Place(ExpressionMemo(exprPage, "表达式内容, 按编辑按钮修改"), i * 130, 25, 120, 140);
    QObject::connect(b, &QPushButton::clicked, this, [this, i] { TApplication::Guard([this, i] { EditExpression(i); }); });
  }
  auto* l1 = Label(columnPage, "分栏数", 20, 24, 50, 20);
  Label(columnPage, "横线形", 20, 54, 50, 20);
  Label(columnPage, "栏线形", 20, 84, 50, 20);
  count_ = Place(new QSpinBox(columnPage), 65, 20, 100, 22);
  // setValue clamps to this range: a stored column count of 500 would show as 400, and Apply would
  // write 400.
  count_->setRange(1, 400);
  count_->setValue(10);
  l1->setBuddy(count_);
  rowLine_ = Place(new TLineFormatPanel(columnPage), 65, 50, 300, 24);
  columnLine_ = Place(new TLineFormatPanel(columnPage), 65, 80, 300, 24);
  stat_.Build(statPage, QPoint(10, 10), QPoint(10, 90), QPoint(150, 90));
}

void TSimpleBodySubArraySumContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  FillDataSets(*dataSets_, cell);
  dataSets_->setCurrentIndex(-1);
  TContent* any = cell ? cell->Content() : nullptr;
  // Unlike the pages that use ContentOf, this one also loads a content of a derived class.
  if (auto* c = dynamic_cast<TSimpleBodySubArraySumContent*>(any)) {
    // findText gives -1 for an alias that is not among the report's datasets. The expressions are
    // still shown then, but Apply refuses until a dataset is chosen.
    dataSets_->setCurrentIndex(dataSets_->findText(Q(c->DataSetAlias())));
    memos_[0]->setPlainText(Q(c->PositionExpr()));
    memos_[1]->setPlainText(Q(c->TitleExpr()));
    memos_[2]->setPlainText(Q(c->Expression()));
    rowLine_->SetLineFormat(c->GetLineFormat());
    columnLine_->SetLineFormat(c->GetColumnLineFormat());
    count_->setValue(c->ColumnCount());
    stat_.SetKind(c->StatKind);
    if (c->StatKind != 0) stat_.SetRange(c->StatRange);
  }
}

// The expressions were made on the node of the dataset chosen before, so they are dropped when the
// user picks one.
void TSimpleBodySubArraySumContentEditPanel::DataSetChosen() {
  for (QPlainTextEdit* m : memos_) m->clear();
}

void TSimpleBodySubArraySumContentEditPanel::EditExpression(int i) {
  TClientDS* node = ChosenNode(*dataSets_);
  if (!node) throw EReportError("请选择使用的数据库");
  // By index, the position must give an integer and the title a string, while the content may give
  // a result of any type the dialog knows.
  const TExprValueTypes types[3] = {ExprTypeBit(evtInteger), ExprTypeBit(evtString), kExprAllResultTypes};
  EditWithDialog(*this, RunDialog, node, *memos_[i], types[i]);
}

void TSimpleBodySubArraySumContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  if (!ChosenNode(*dataSets_)) throw EReportError("请选择单元格使用的数据库");
  auto text = [this](int i) { return S(memos_[i]->toPlainText()); };
  // The checks run from the output expression back to the position, so with several missing the
  // message names the output first.
  if (text(2).empty()) throw EReportError("请输入输出表达式");
  if (text(1).empty()) throw EReportError("请标题表达式");
  if (text(0).empty()) throw EReportError("请位置表达式");
  TSimpleBodySubArraySumContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetDataSetAlias(S(dataSets_->currentText()));
  content.SetPositionExpr(text(0));
  content.SetTitleExpr(text(1));
  content.SetExpression(text(2));
  content.SetLineFormat(rowLine_->LineFormat());
  content.SetColumnLineFormat(columnLine_->LineFormat());
  content.StatKind = static_cast<std::uint8_t>(stat_.Kind());
  content.SetColumnCount(count_->value());
  if (stat_.Kind() != 0) {
    if (stat_.Range() == 0) throw EReportError("请选择统计范围");
    content.StatRange = stat_.Range();
  }
  cell->SetContent(&content);
}

// ---- 数据库字段, 条形码字段 ----

namespace {
// ftString to ftDataSet.
constexpr TFldTypeSet kStringToDataSet = 0x3FFFFFFE;
}  // namespace

TFieldContentEditPanel::TFieldContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  field_ = new TKXFieldComboBox(this);
  field_->setGeometry(0, 10, 300, 22);
  // The mask has bits 1 to 29 set and bit 0 clear.
  field_->SetFieldTypeFilter(kStringToDataSet);
  formatLabel_ = Label(this, "输出格式", 0, 50, 80, 30);
  format_ = Place(new QComboBox(this), 80, 46, 220, 22);
  format_->setEditable(true);
  formatLabel_->setBuddy(format_);
  QObject::connect(field_, QOverload<int>::of(&QComboBox::activated), this, [this] { FieldChosen(); });
  // Puts the page into its state for no chosen field, with the format controls disabled.
  FieldChosen();
}

// Rebuilds the format list for the chosen field. The controls are disabled first and enabled again
// only when the type has formats to offer: floating, currency and BCD numbers, dates, and dates
// with time. Without a field the list is left as it was.
void TFieldContentEditPanel::FieldChosen() {
  formatLabel_->setEnabled(false);
  format_->setEnabled(false);
  TField* f = field_->GetSelectedField();
  if (!f) return;
  int type = static_cast<int>(f->DataType());
  try {
    TKXFieldInfo info;
    // The dictionary's type takes precedence over the dataset's: a field the dataset reports as a
    // string and the dictionary as a date gets the date formats.
    DataSetInfoList().GetFieldInfo(f->FieldName(), info);
    type = info.FieldType;
  } catch (const std::exception&) {
    // not in the dictionary: the dataset's own type
  }
  // Saved because refilling changes the edit text, the first item added to an empty box being
  // selected. With "0.00" typed and a float field, the list becomes "%f" and the text goes back to
  // "0.00".
  const QString kept = format_->currentText();
  format_->clear();
  std::vector<const char*> items;
  if (type == ftFloat || type == ftCurrency || type == ftBCD) items = {"%f"};
  else if (type == ftDate)
    items = {"yyyy-mm-dd", "yyyy-m-d", "yy-mm-dd", "yy-m-d", "yyyy'年'm'月'd'日'", "dddd yyyy'年'm'月'd'日'"};
  else if (type == ftDateTime)
    items = {"yyyy-mm-dd hh:mm:ss", "yyyy-m-d h:m:s", "yy-mm-dd hh:mm:ss", "yy-m-d h:m:s",
             "yyyy'年'm'月'd'日'h'时'm'分's'秒'", "dddd yyyy'年'm'月'd'日'h'时'm'分's'秒'"};
  else return;
  for (const char* i : items) format_->addItem(QString::fromUtf8(i));
  format_->setEditText(kept);
  formatLabel_->setEnabled(true);
  format_->setEnabled(true);
}

// The order matters: the dataset gives the field box its choices, the name then selects among
// them, and the format text must be in place before FieldChosen, which carries it over while it
// refills the list.
void TFieldContentEditPanel::LoadField(TCell* cell) {
  TClientDS* node = ReportNodeOf(cell);
  field_->SetDataSet(node ? node->DataSet() : nullptr);
  field_->setCurrentIndex(-1);
  format_->setEditText(QString());
  // The dynamic_cast also accepts a bar-code field content. The bar-code page depends on that,
  // since it loads its field and format through this method.
  if (auto* c = dynamic_cast<TFieldContent*>(cell ? cell->Content() : nullptr)) {
    field_->SetSelectedFieldName(c->FieldName());
    format_->setEditText(Q(c->DisplayFormat()));
  }
  FieldChosen();
}

void TFieldContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  LoadField(cell);
}

// Shared by the field page and the bar-code page. It throws when no field is chosen, so it has to
// run before the content is handed to the cell.
void TFieldContentEditPanel::ApplyField(TFieldContent& content) const {
  const std::string name = field_->GetSelectedFieldName();
  if (name.empty()) throw EReportError("选择字段");
  content.SetFieldName(name);
  content.SetDisplayFormat(S(format_->currentText()));
}

void TFieldContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  TFieldContent content(cell);
  CopyCaptionFormat(*cell, content);
  ApplyField(content);
  cell->SetContent(&content);
}

TBarCodeFieldContentEditPanel::TBarCodeFieldContentEditPanel(QWidget* owner) : TFieldContentEditPanel(owner) {
  Label(this, "条码类型", 0, 92, 80, 30);
  symbology_ = Place(new QComboBox(this), 80, 90, 220, 22);
  // The position in this list is the stored symbology number: SetCell uses Symbology() as the
  // index and Apply writes the index back. Reordering the names would make stored numbers select
  // other entries.
  for (const std::string& s : BarcodeSymbologies()) symbology_->addItem(Q(s));
  symbology_->setCurrentIndex(-1);
}

void TBarCodeFieldContentEditPanel::SetCell(TCell* cell) {
  TFieldContentEditPanel::SetCell(cell);
  if (auto* c = dynamic_cast<TBarCodeFieldContent*>(cell ? cell->Content() : nullptr))
    symbology_->setCurrentIndex(c->Symbology());
}

void TBarCodeFieldContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  // Checked before the field, so with both missing the message is about the bar-code type.
  if (symbology_->currentIndex() < 0) throw EReportError("请选择条形码类型");
  TBarCodeFieldContent content(cell);
  CopyCaptionFormat(*cell, content);
  ApplyField(content);
  content.SetSymbology(static_cast<std::uint8_t>(symbology_->currentIndex()));
  cell->SetContent(&content);
}

// ---- 表达式 ----

TExprContentEditPanel::TExprContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, "表达式内容, 按编辑按钮修改", 190) {}

void TExprContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  // Contents derived from TExprContent load here too, while Apply writes a plain TExprContent.
  if (auto* c = dynamic_cast<TExprContent*>(cell ? cell->Content() : nullptr)) Memo().setPlainText(Q(c->Expression()));
}

void TExprContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText("请输入单元格的表达式");
  TExprContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetExpression(Text());
  cell->SetContent(&content);
}

// ---- 从库列表 ----

TArrayContentEditPanel::TArrayContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  Label(this, "使用的数据库", 0, 0, 80, 20);
  dataSets_ = Place(new QComboBox(this), 85, 0, 215, 20);
  QObject::connect(dataSets_, QOverload<int>::of(&QComboBox::activated), this, [this] { DataSetChosen(); });
  memo_ = Place(ExpressionMemo(this, "表达式内容, 按编辑按钮修改"), 0, 20, 300, 110);
  auto* edit = Button(this, "编辑(&E)", 305, 20);
  QObject::connect(edit, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { EditExpression(); }); });
  horizontal_ = Check(this, "按列输出", 0, 135, 100);
  Label(this, "起始记录号", 0, 165, 80, 20);
  start_ = Place(new QSpinBox(this), 80, 165, 50, 22);
  Label(this, "结束记录号", 150, 165, 80, 20);
  end_ = Place(new QSpinBox(this), 230, 165, 50, 22);
  // The boxes let the user enter 0, which Apply refuses with its own message for each end. A new
  // page starts with records 1 to 1.
  for (QSpinBox* s : {start_, end_}) {
    s->setRange(0, 9999);
    s->setValue(1);
  }
  line_ = Place(new TLineFormatPanel(this), 0, 193, 300, 24);
}

void TArrayContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  FillDataSets(*dataSets_, cell);
  dataSets_->setCurrentIndex(-1);
  if (auto* c = dynamic_cast<TArrayContent*>(cell ? cell->Content() : nullptr)) {
    dataSets_->setCurrentIndex(dataSets_->findText(Q(c->DataSetAlias())));
    memo_->setPlainText(Q(c->Expression()));
    line_->SetLineFormat(c->GetLineFormat());
    start_->setValue(c->StartRecord());
    end_->setValue(c->EndRecord());
    horizontal_->setChecked(c->Horizontal() != 0);
  }
}

void TArrayContentEditPanel::DataSetChosen() { memo_->clear(); }

void TArrayContentEditPanel::EditExpression() {
  EditWithDialog(*this, RunDialog, ChosenNode(*dataSets_), *memo_, kExprAllResultTypes);
}

void TArrayContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  // The checks run in the order dataset, start, end, expression, and the first one that fails is
  // the one reported.
  if (!ChosenNode(*dataSets_)) throw EReportError("请选择单元格使用的数据库");
  if (start_->value() == 0) throw EReportError("开始记录号不能为0");
  if (end_->value() == 0) throw EReportError("结束记录号不能为0");
  const std::string text = S(memo_->toPlainText());
  if (text.empty()) throw EReportError("请输入单元格的表达式");
  TArrayContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetDataSetAlias(S(dataSets_->currentText()));
  content.SetExpression(text);
  content.SetLineFormat(line_->LineFormat());
  content.SetRange(start_->value(), end_->value());
  content.SetHorizontal(horizontal_->isChecked() ? 1 : 0);
  cell->SetContent(&content);
}

// ---- the register ----

namespace {
// Each page class gives one plain function that fits TContentEditPanelFactory. With an owner, Qt
// deletes the panel along with it; without one, the caller has to.
template <class P>
TContentEditPanel* Make(QWidget* owner) {
  return new P(owner);
}
}  // namespace

// The strings must match the panel names the content kinds give, or the lookup finds nothing.
// Running this again on the same register replaces factories without adding entries, and a later
// registration under one of these names takes that page's place.
void RegisterContentEditPanels(TContentEditPanels& panels) {
  panels.Register("TCaptionContentEditPanel", &Make<TCaptionContentEditPanel>);
  panels.Register("TRichTextContentEditPanel", &Make<TRichTextContentEditPanel>);
  panels.Register("TGraphicContentEditPanel", &Make<TGraphicContentEditPanel>);
  panels.Register("TSysVarContentEditPanel", &Make<TSysVarContentEditPanel>);
  panels.Register("TPrintDateContentEditPanel", &Make<TPrintDateContentEditPanel>);
  panels.Register("TPrintTimeContentEditPanel", &Make<TPrintTimeContentEditPanel>);
  panels.Register("TPageNoContentEditPanel", &Make<TPageNoContentEditPanel>);
  panels.Register("TPageCountContentEditPanel", &Make<TPageCountContentEditPanel>);
  panels.Register("TLineCaptionContentEditPanel", &Make<TLineCaptionContentEditPanel>);
  panels.Register("TDynCaptionContentEditPanel", &Make<TDynCaptionContentEditPanel>);
  panels.Register("TSimpleBodyContentEditPanel", &Make<TSimpleBodyContentEditPanel>);
  panels.Register("TSimpleBodySeqNoContentEditPanel", &Make<TSimpleBodySeqNoContentEditPanel>);
  panels.Register("TSimpleBodySumContentEditPanel", &Make<TSimpleBodySumContentEditPanel>);
  panels.Register("TSimpleBodySubArraySumContentEditPanel", &Make<TSimpleBodySubArraySumContentEditPanel>);
  panels.Register("TFieldContentEditPanel", &Make<TFieldContentEditPanel>);
  panels.Register("TBarCodeFieldContentEditPanel", &Make<TBarCodeFieldContentEditPanel>);
  panels.Register("TExprContentEditPanel", &Make<TExprContentEditPanel>);
  panels.Register("TRecordSeqNoContentEditPanel", &Make<TRecordSeqNoContentEditPanel>);
  panels.Register("TArrayContentEditPanel", &Make<TArrayContentEditPanel>);
}

}  // namespace gui
