/*
 * Edits a condition as rows of widgets and turns the rows into one expression text. The first
 * content in a row travels from TExprFRM::ContentChanged through OnHasContent to TCM, which
 * appends the next empty row; SetConditions fills that last row and GetExpression leaves it out.
 * TCM is created on first use by Manager, because it needs the dialog's labels and row area. The
 * header labels hold the column geometry, which TCM copies to the rows. Confirm and SwitchToFull
 * build the expression before closing, so an incomplete row raises while the dialog is still open.
 */
#include "controls/ui/simpleexprdlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QApplication>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/exception.h"
#include "controls/ui/codetree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/dataset.h"
#include "gui/application.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

constexpr TFldTypeSet kAllFieldTypes = 0x3FFFFFFF;
// Design sizes of a row's controls (left, width), as a throw-away row gives them.
constexpr int kDesignLeft[4] = {26, 150, 232, 338};
// Each column starts 2 pixels after the one before it ends (26 + 122 + 2 = 150), the same gap
// LayoutHeader keeps. The last one ends at 338 + 104 = 442, the initial row width.
constexpr int kDesignWidth[4] = {122, 80, 104, 104};
constexpr int kRowHeight = 24;

// Without autoFillBackground a plain child widget would not paint its own Window colour.
void SetBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

// ---- TExprFRM ----

TExprFRM::TExprFRM(QWidget* parent) : QFrame(parent) {
  setFocusPolicy(Qt::NoFocus);
  resize(442, kRowHeight);
  delete_ = new QToolButton(this);
  delete_->setText(QStringLiteral("×"));
  delete_->setToolTip(QStringLiteral("删除当前行"));
  // The disabled button doubles as the mark of a row that has had no content yet; ContentChanged
  // tests it.
  delete_->setEnabled(false);
  delete_->setGeometry(2, 1, 22, 22);
  field_ = new TKXFieldComboBox(this);
  field_->SetFieldTypeFilter(kAllFieldTypes);
  word_ = new QComboBox(this);
  for (const std::string& w : SimpleCondWords()) word_->addItem(Q(w));
  // Adding items to an empty combo box selects the first one. Back at -1, picking the first word
  // is a real index change and counts as content.
  word_->setCurrentIndex(-1);
  value1_ = new QLineEdit(this);
  value2_ = new QLineEdit(this);
  ApplyColumns(kDesignLeft, kDesignWidth);
  QObject::connect(field_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   [this](int) { ContentChanged(field_->currentText()); });
  QObject::connect(word_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   [this](int) { ContentChanged(word_->currentText()); });
  QObject::connect(value1_, &QLineEdit::textChanged, this, [this](const QString& t) { ContentChanged(t); });
  QObject::connect(value2_, &QLineEdit::textChanged, this, [this](const QString& t) { ContentChanged(t); });
  QObject::connect(delete_, &QToolButton::clicked, this, [this] {
    if (OnDeleteSelf) OnDeleteSelf(this);
  });
  // The frame itself takes no focus, so its colour follows the focus events of these four
  // controls.
  for (QWidget* w : std::initializer_list<QWidget*>{field_, word_, value1_, value2_}) w->installEventFilter(this);
  UpdateColour();
}

void TExprFRM::ApplyColumns(const int left[4], const int width[4]) {
  QWidget* controls[4] = {field_, word_, value1_, value2_};
  for (int i = 0; i < 4; ++i) controls[i]->setGeometry(left[i], 1, width[i], 22);
  resize(left[3] + width[3], kRowHeight);
}

// Works once per row: the first non-empty text enables the button, and later changes return at the
// test. Emptying the controls again does not disable it, so the row still counts in GetExpression.
void TExprFRM::ContentChanged(const QString& text) {
  if (text.isEmpty() || delete_->isEnabled()) return;
  // Enabled before the callback, so a row can bring at most one successor.
  delete_->setEnabled(true);
  if (OnHasContent) OnHasContent(this);
}

void TExprFRM::UpdateColour() {
  const bool focused = isAncestorOf(QApplication::focusWidget());
  // The colour is read from Highlight or Button while SetBackground writes Window, so repeated
  // calls do not feed on their own result.
  SetBackground(this, palette().color(focused ? QPalette::Highlight : QPalette::Button));
}

void TExprFRM::focusInEvent(QFocusEvent* e) {
  QFrame::focusInEvent(e);
  UpdateColour();
}

bool TExprFRM::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) UpdateColour();
  // Null for the field and word lists, which leaves the code picker to the two value edits.
  auto* edit = dynamic_cast<QLineEdit*>(watched);
  if (edit && OnPickCode) {
    if (e->type() == QEvent::MouseButtonDblClick) {
      OnPickCode(this, edit);
      // The double click is consumed whether or not a picker was shown, as OnPickCode returns
      // nothing.
      return true;
    }
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(e)->modifiers() == Qt::NoModifier) {
      // The space is taken only when a picker opened.
      bool opened = false;
      // Asks the dialog directly instead of going through OnPickCode, because the result is
      // needed: on false the edit receives the space as ordinary text.
      auto* dlg = dynamic_cast<TSimpleExprDlg*>(window());
      if (dlg) opened = dlg->PickCode(this, edit);
      return opened;
    }
  }
  return QFrame::eventFilter(watched, e);
}

TSimpleCondRow TExprFRM::Row() const {
  return TSimpleCondRow{field_->GetSelectedFieldName(), S(word_->currentText()), S(value1_->text()),
                        S(value2_->text())};
}

// Each setter can fire ContentChanged, so the first non-empty part already appends the next row. A
// word not in the list gives index -1 and leaves the word unchosen.
void TExprFRM::SetRow(const TSimpleCondRow& row) {
  field_->SetSelectedFieldName(row.Field);
  word_->setCurrentIndex(word_->findText(Q(row.Word)));
  value1_->setText(Q(row.Value1));
  value2_->setText(Q(row.Value2));
}

TExprValueType TExprFRM::FieldType() const {
  TField* f = field_->GetSelectedField();
  return f ? FieldTypeToExprType(static_cast<int>(f->DataType())) : evtNone;
}

std::string TExprFRM::RowText() const {
  try {
    return SimpleRowText(Row(), FieldType());
  } catch (const ESimpleCondError& e) {
    // Not a clean-up: the part of the row that the error names takes the focus.
    QWidget* focus = e.Part == ESimpleCondError::Word       ? static_cast<QWidget*>(word_)
                     : e.Part == ESimpleCondError::Operand  ? static_cast<QWidget*>(field_)
                     : e.Part == ESimpleCondError::Value2   ? static_cast<QWidget*>(value2_)
                                                            : static_cast<QWidget*>(value1_);
    // The focus moves before the rethrow, and the original exception goes on to the caller. Error
    // parts other than the three tested lead to value one.
    focus->setFocus();
    throw;
  }
}

// ---- TCM ----

TCM::TCM(TSimpleExprDlg* owner) : owner_(owner) {
  for (int i = 0; i < 4; ++i) {
    left_[i] = kDesignLeft[i];
    width_[i] = kDesignWidth[i];
    owner_->labels_[i]->setGeometry(left_[i], 0, width_[i], 20);
  }
  owner_->header_->resize(left_[3] + width_[3] + 1, 20);
  // Runs before the dialog's cm_ is set, so AddRow may use the owner's widgets and node but not
  // cm_.
  AddRow();
}

TExprFRM* TCM::Row(int index) const {
  if (index < 0 || index >= Count()) throw Exception("出错:得到表达式的范围越界!");
  return rows_[static_cast<std::size_t>(index)];
}

// Rows are children of the row area and sit at offset_: the first at 22, then 48, 74 and so on
// below the header.
TExprFRM* TCM::AddRow() {
  auto* row = new TExprFRM(owner_->area_);
  row->setObjectName(QStringLiteral("frm%1").arg(Count() + 1));
  row->move(owner_->header_->x(), owner_->header_->y() + offset_);
  offset_ += kRowStep;
  row->OnHasContent = [this](TExprFRM*) { AddRow(); };
  row->OnDeleteSelf = [this](TExprFRM* r) { owner_->RequestDelete(r); };
  row->OnPickCode = [this](TExprFRM* r, QLineEdit* e) { owner_->PickCode(r, e); };
  rows_.push_back(row);
  // After push_back, so that the new row also takes the current column widths, including dragged
  // ones.
  ApplyColumns();
  {
    // An empty row: the field list starts without a choice.
    const QSignalBlocker block(&row->cbZiduan());
    // With signals open, an index change here would count as content and add another row from
    // inside AddRow.
    row->cbZiduan().SetDataSet(owner_->node_ ? owner_->node_->GetDataSet() : nullptr);
    row->cbZiduan().setCurrentIndex(-1);
  }
  // A child created after its parent became visible stays hidden until shown.
  row->show();
  // The minimum height is what makes the scroll area scroll: three rows need 22 + 3 * 26 + 4 = 104
  // pixels.
  owner_->area_->setMinimumHeight(owner_->header_->y() + offset_ + 4);
  return row;
}

// Frees the row at once, so it must not run inside an event of that row; RequestDelete defers it.
// Deleting index 1 of four moves the rows at 74 and 100 to 48 and 74, and offset_ drops from 126
// to 100.
void TCM::DeleteRow(int index) {
  TExprFRM* gone = Row(index);
  rows_.erase(rows_.begin() + index);
  delete gone;
  for (int i = index; i < Count(); ++i) {
    TExprFRM* r = rows_[static_cast<std::size_t>(i)];
    r->setObjectName(QStringLiteral("frm%1").arg(i + 1));
    r->move(r->x(), r->y() - kRowStep);
  }
  offset_ -= kRowStep;
  owner_->area_->setMinimumHeight(owner_->header_->y() + offset_ + 4);
}

void TCM::Clear() {
  for (TExprFRM* r : rows_) delete r;
  rows_.clear();
  // Reset before AddRow, which places the new row at offset_. Dragged column widths survive, since
  // they live in the labels.
  offset_ = kFirstTop;
  AddRow();
}

std::string TCM::GetExpression() const {
  std::string out;
  // Stops before the last row. Rows A and B plus the empty one give "(A) .AND. (B)"; the empty row
  // alone gives an empty string. The first incomplete row ends the loop with its exception.
  for (int i = 0; i + 1 < Count(); ++i) {
    const std::string text = Row(i)->RowText();
    out += (i == 0 ? "(" : " .AND. (") + text + ")";
  }
  return out;
}

void TCM::ApplyColumns() {
  for (int i = 0; i < 4; ++i) {
    left_[i] = owner_->labels_[i]->x();
    width_[i] = owner_->labels_[i]->width();
  }
  for (TExprFRM* r : rows_) r->ApplyColumns(left_, width_);
}

// ---- TSimpleExprDlg ----

TSimpleExprDlg::TSimpleExprDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes) {
  setWindowTitle(QStringLiteral("输入表达式"));
  resize(566, 352);
  scroll_ = new QScrollArea(this);
  area_ = new QWidget;
  area_->setMinimumSize(460, 60);
  scroll_->setWidget(area_);
  // The area follows the viewport's size but not below its minimum, which AddRow and DeleteRow
  // keep up to date.
  scroll_->setWidgetResizable(true);
  header_ = new QWidget(area_);
  header_->move(0, 0);
  const char* captions[4] = {"字段名称", "表达式", "参数一", "参数二"};
  const char* names[4] = {"ziduanLAB", "ExprLAB", "Option1LAB", "OPtion2LAB"};
  for (int i = 0; i < 4; ++i) {
    labels_[i] = new QLabel(QString::fromUtf8(captions[i]), header_);
    labels_[i]->setObjectName(QString::fromLatin1(names[i]));
    labels_[i]->setAlignment(Qt::AlignCenter);
    labels_[i]->setFrameShape(QFrame::Panel);
    labels_[i]->setFrameShadow(QFrame::Raised);
    // Moves must arrive without a pressed button too, for the cursor change in eventFilter.
    labels_[i]->setMouseTracking(true);
    labels_[i]->installEventFilter(this);
    SetBackground(labels_[i], palette().color(QPalette::Button));
  }
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  // RequestDelete finds the button by this name.
  ok->setObjectName(QStringLiteral("Button1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* again = new QPushButton(QStringLiteral(" 全部重添(&R)"), this);
  auto* back = new QPushButton(QStringLiteral("切换到复杂型"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {ok, cancel, again, back}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll_, 1);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(again, &QPushButton::clicked, this, [this] { ClearAll(); });
  QObject::connect(back, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { SwitchToFull(); }); });
}

TSimpleExprDlg::~TSimpleExprDlg() = default;

// Before the manager exists only the node is stored, and AddRow reads it later. Existing rows lose
// their field choice but keep word and values; blocked signals keep this from counting as content.
void TSimpleExprDlg::SetClientDS(TClientDS* node) {
  node_ = node;
  if (!cm_) return;
  for (int i = 0; i < cm_->Count(); ++i) {
    const QSignalBlocker block(&cm_->Row(i)->cbZiduan());
    cm_->Row(i)->cbZiduan().SetDataSet(node_ ? node_->GetDataSet() : nullptr);
    cm_->Row(i)->cbZiduan().setCurrentIndex(-1);
  }
}

void TSimpleExprDlg::showEvent(QShowEvent* e) {
  // Before the base call, so the first row exists when the dialog appears.
  Manager();
  QDialog::showEvent(e);
}

TCM& TSimpleExprDlg::Manager() {
  if (!cm_) cm_ = std::make_unique<TCM>(this);
  return *cm_;
}

void TSimpleExprDlg::SetConditions(const std::vector<TSimpleCondRow>& rows) {
  TCM& cm = Manager();
  // The last row is looked up anew each time because SetRow appends one: two conditions on a fresh
  // dialog take the count from 1 to 3. Rows already filled stay, and a condition with nothing in
  // it is overwritten by the next.
  for (const TSimpleCondRow& r : rows) cm.Row(cm.Count() - 1)->SetRow(r);
}

void TSimpleExprDlg::SetConditionLines(const std::vector<std::string>& lines) {
  std::vector<TSimpleCondRow> rows;
  for (const std::string& l : lines) rows.push_back(SimpleCondLineRow(l));
  SetConditions(rows);
}

std::string TSimpleExprDlg::GetExpression() const {
  return cm_ ? cm_->GetExpression() : std::string();
}

bool TSimpleExprDlg::Confirm() {
  (void)GetExpression();
  // Reached only when every filled row is complete. The rows stay, so the caller can read
  // GetExpression after the dialog closes.
  accept();
  return true;
}

bool TSimpleExprDlg::SwitchToFull() {
  (void)GetExpression();
  done(SwitchBack);
  return true;
}

void TSimpleExprDlg::ClearAll() { Manager().Clear(); }

void TSimpleExprDlg::RequestDelete(TExprFRM* row) {
  // The pointer turns null if Clear frees the row before the timer fires. The index is searched
  // for only then, as other deletions may have shifted it.
  QPointer<TExprFRM> target(row);
  QTimer::singleShot(0, this, [this, target] {
    if (!target || !cm_) return;
    for (int i = 0; i < cm_->Count(); ++i)
      if (cm_->Row(i) == target.data()) {
        // Takes the focus off the row while the row still exists.
        if (auto* ok = findChild<QPushButton*>(QStringLiteral("Button1"))) ok->setFocus();
        cm_->DeleteRow(i);
        return;
      }
  });
}

bool TSimpleExprDlg::PickCode(TExprFRM* row, QLineEdit* edit) {
  const std::string field = row->cbZiduan().GetSelectedFieldName();
  if (field.empty()) return false;
  TCodeClass* codes = nullptr;
  try {
    codes = FindFieldCodeClass(field);
  } catch (const std::exception&) {
    codes = nullptr;  // a field the dictionary cannot answer for has no codes
  }
  if (!codes) return false;
  TGetCodeDlg dlg(boxes_, this);
  dlg.SetCodeClass(codes);
  dlg.SetCode(S(edit->text()));
  if (dlg.exec() == QDialog::Accepted) edit->setText(Q(dlg.GetCode()));
  // True even when the picker was cancelled and the text left alone: the result says that one was
  // shown.
  return true;
}

void TSimpleExprDlg::ResizeColumn(int i, int width) {
  labels_[i]->resize(std::max(8, width), labels_[i]->height());
  LayoutHeader();
  if (cm_) cm_->ApplyColumns();
}

void TSimpleExprDlg::LayoutHeader() {
  // Left to right, since each label builds on the new place of the one before. Widening the first
  // from 122 to 160 puts the others at 188, 270 and 376.
  for (int i = 1; i < 4; ++i) labels_[i]->move(labels_[i - 1]->x() + labels_[i - 1]->width() + 2, 0);
  header_->resize(labels_[3]->x() + labels_[3]->width() + 1, header_->height());
}

bool TSimpleExprDlg::eventFilter(QObject* watched, QEvent* e) {
  int i = 0;
  while (i < 4 && labels_[i] != watched) ++i;
  if (i == 4) return QDialog::eventFilter(watched, e);
  auto* label = labels_[i];
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      dragging_ = i;
      SetBackground(label, QColor(255, 0, 255));
      return true;
    case QEvent::MouseMove: {
      const int x = static_cast<QMouseEvent*>(e)->position().toPoint().x();
      // The split cursor shows over the last 14 pixels, from x = 108 on a label 122 wide.
      label->setCursor(x >= label->width() - 14 ? Qt::SplitHCursor : Qt::ArrowCursor);
      if (dragging_ == i && (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton)) {
        // x counts from the label's left edge, so it is the new width itself, held at 8 or more.
        // Only the header follows during the drag; the rows get the columns on release.
        label->resize(std::max(8, x), label->height());
        LayoutHeader();
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      dragging_ = -1;
      SetBackground(label, palette().color(QPalette::Button));
      if (cm_) cm_->ApplyColumns();
      return true;
    default: return QDialog::eventFilter(watched, e);
  }
}

}  // namespace gui
