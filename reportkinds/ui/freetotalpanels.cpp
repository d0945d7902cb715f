/*
 * Builds the edit pages for the statistic contents and the dispatcher title, and moves values
 * between their widgets and the cell. A shared base page creates the memos, buttons and field
 * lists from definition tables, so an entry's position in its table is the index that Load, Apply
 * and the check helpers use. SetCell records whether the form has a result store, binds the field
 * lists to its data set and then calls the page's Load if the cell holds the page's own kind.
 * Edits stay in the widgets until Apply checks them, fills a local content and hands it to the
 * cell. Whether the store is enabled decides if the row number and field names are checked and
 * written.
 */
#include "reportkinds/ui/freetotalpanels.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "controls/ui/pickers.h"
#include "db/dataset.h"
#include "report/ui/contentpanels.h"
#include "gui/application.h"
#include "report/caption.h"
#include "report/ui/exprdlg.h"
#include "reportkinds/freetotal.h"

namespace reportkinds {

namespace {

// Type masks with one bit per type, so they combine with |. A value memo accepts an integer or a
// float result, a condition memo only a logical one.
constexpr TExprValueTypes kCondition = ExprTypeBit(evtLogical);
constexpr TExprValueTypes kValue = ExprTypeBit(evtInteger) | ExprTypeBit(evtFloat);
constexpr TFldTypeSet kFloatFields = TFldTypeSet(1) << ftFloat;
constexpr TFldTypeSet kIntegerFields = TFldTypeSet(1) << ftInteger;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// An empty string counts as blank too, because the search then finds nothing and returns npos.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Gives null for no cell, for a cell without a report and for a report whose form is of another
// kind, so callers must test the result.
TFreeTotalReportForm* FormOf(TCell* cell) {
  TEasyReport* r = cell ? cell->Report() : nullptr;
  return r ? dynamic_cast<TFreeTotalReportForm*>(&r->Form()) : nullptr;
}

// Removes the item of that field name from the list (nothing when absent or empty).
void RemoveField(TKXFieldComboBox& list, const std::string& name) {
  // Without this return an empty name would match entries whose own field name is empty and remove
  // them.
  if (name.empty()) return;
  // Runs backwards because removeItem moves the later items down. With matches at 2 and 3, an
  // upward loop would remove 2, find the old 3 now at 2, and step past it.
  for (int i = list.count() - 1; i >= 0; --i)
    if (list.GetFieldName(i) == name) list.removeItem(i);
}

}  // namespace

// Lays the page out from top to bottom, with top holding the next free y position. The order of
// memos and fields fixes the indexes used by the derived page, so reordering a table means
// changing its Load and Apply as well. The widgets are children of the panel, which deletes them;
// the vectors only point to them.
TFreeTotalContentEditPanelBase::TFreeTotalContentEditPanelBase(QWidget* owner, std::vector<TStatMemoDef> memos,
                                                               std::vector<TStatFieldDef> fields, const char* preset,
                                                               bool bothScrollBars)
    : gui::TContentEditPanel(owner), defs_(std::move(memos)) {
  // Fewer memos get more height each, so the total stays nearly equal: 1 x (150+4) = 154, 2 x
  // (72+4) = 152 and 3 x (46+4) = 150.
  const int memoHeight = defs_.size() == 1 ? 150 : defs_.size() == 2 ? 72 : 46;
  int top = 0;
  for (std::size_t i = 0; i < defs_.size(); ++i) {
    auto* memo = new QPlainTextEdit(this);
    memo->setReadOnly(true);
    memo->setToolTip(QString::fromUtf8(defs_[i].Hint));
    memo->setLineWrapMode(bothScrollBars ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(bothScrollBars ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    memo->setGeometry(0, top, 300, memoHeight);
    auto* button = new QPushButton(QString::fromUtf8(defs_[i].Button), this);
    button->setGeometry(305, top, 80, 22);
    // Copied into the lambda by value, since the click comes long after the loop variable is gone.
    const int index = static_cast<int>(i);
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, index] { TApplication::Guard([this, index] { EditExpression(index); }); });
    memos_.push_back(memo);
    buttons_.push_back(button);
    top += memoHeight + 4;
  }
  // Lifts the three totals above, 154, 152 and 150, to 156, so the row number line sits at the
  // same height for one, two or three memos.
  top = std::max(top, 156);
  auto* rowLabel = new QLabel(QStringLiteral("结果行号"), this);
  rowLabel->setGeometry(0, top + 2, 60, 20);
  rowNo_ = new QSpinBox(this);
  rowNo_->setRange(0, 1000000);
  rowNo_->setValue(0);
  rowNo_->setGeometry(62, top, 80, 22);
  rowLabel->setBuddy(rowNo_);
  auto* formatLabel = new QLabel(QStringLiteral("输出格式"), this);
  formatLabel->setGeometry(160, top + 2, 60, 20);
  format_ = new QComboBox(this);
  format_->setEditable(true);
  format_->addItem(QString::fromUtf8(preset));
  // Adding the first item to an empty combo box makes it current. Clearing the text leaves the
  // preset as an offer in the list and not as a chosen format.
  format_->setCurrentText(QString());
  format_->setGeometry(222, top, 120, 22);
  formatLabel->setBuddy(format_);
  top += 28;
  for (const TStatFieldDef& d : fields) {
    auto* label = new QLabel(QString::fromUtf8(d.Label), this);
    label->setGeometry(0, top + 2, 90, 20);
    auto* list = new TKXFieldComboBox(this);
    list->SetFieldTypeFilter(d.Types);
    list->setGeometry(92, top, 200, 22);
    label->setBuddy(list);
    fields_.push_back(list);
    top += 26;
  }
  // The store controls start disabled, matching the initial false of store_, until SetCell finds a
  // result store.
  rowNo_->setEnabled(false);
  for (TKXFieldComboBox* f : fields_) f->setEnabled(false);
}

// The dialog starts from the memo's present text, and only an accepted dialog writes back. The
// cell itself does not change before Apply. A RunDialog that is set takes the place of the modal
// exec. An index outside the definitions throws through at().
void TFreeTotalContentEditPanelBase::EditExpression(int i) {
  gui::TGetExprDlg dlg(Boxes(), Files(), this);
  dlg.SetClientDS(gui::ReportNodeOf(Cell()));
  dlg.ResultTypes = defs_.at(static_cast<std::size_t>(i)).Types;
  dlg.SetExpression(Text(i));
  dlg.SetShowCodeMean(false);
  const bool ok = RunDialog ? RunDialog(dlg) : dlg.exec() == QDialog::Accepted;
  if (ok) Memo(i).setPlainText(Q(dlg.GetExpression()));
}

// The order matters: store_ is settled first, then the lists get their data set, and only then
// does Load select field names in them. A cell whose content is of another kind, or absent, leaves
// memos, format and row number as they were.
void TFreeTotalContentEditPanelBase::SetCell(TCell* cell) {
  gui::TContentEditPanel::SetCell(cell);
  TFreeTotalReportForm* form = FormOf(cell);
  store_ = form && form->HasResultStore();
  rowNo_->setEnabled(store_);
  for (TKXFieldComboBox* f : fields_) {
    f->setEnabled(store_);
    // store_ is true only when form is not null, so the pointer needs no test of its own here.
    if (store_) f->SetDataSet(form->ResultInfo()->DataSet());
  }
  TContent* c = cell ? cell->Content() : nullptr;
  if (OwnKind(c)) {
    // OwnKind has confirmed the exact type, which this cast and the ones in the Load methods rely
    // on.
    auto& content = static_cast<TBaseFreeTotalContent&>(*c);
    format_->setCurrentText(Q(content.Caption()));
    rowNo_->setValue(content.RowNo());
    Load(content);
  }
}

std::string TFreeTotalContentEditPanelBase::Text(int i) const { return Memo(i).toPlainText().toStdString(); }

std::string TFreeTotalContentEditPanelBase::FieldName(int i) const { return FieldList(i).GetSelectedFieldName(); }

// Throws before Apply has built a content. A text of nothing but spaces, tabs or line breaks is
// refused like an empty one.
void TFreeTotalContentEditPanelBase::CheckText(int i, const char* message) const {
  if (IsBlank(Text(i))) throw EReportError(message);
}

void TFreeTotalContentEditPanelBase::CheckField(int i, const char* message) const {
  if (FieldName(i).empty()) throw EReportError(message);
}

// Without a result store the content keeps the row number it was constructed with, and the
// disabled box is not read.
void TFreeTotalContentEditPanelBase::Finish(TBaseFreeTotalContent& content) const {
  content.SetCaption(format_->currentText().toStdString());
  if (store_) content.SetRowNo(rowNo_->value());
}

// ---- 计数统计 ----

TFreeTotalCountContentEditPanel::TFreeTotalCountContentEditPanel(QWidget* owner)
    : TFreeTotalContentEditPanelBase(owner, {{"计数条件表达式内容, 按编辑按钮修改", "编辑(&E)", kCondition}},
                                     {{"结果字段", kFloatFields}}, "%f", true) {}

void TFreeTotalCountContentEditPanel::Load(TBaseFreeTotalContent& content) {
  auto& c = static_cast<TFreeTotalCountContent&>(content);
  Memo(0).setPlainText(Q(c.CountExpr()));
  FieldList(0).SetSelectedFieldName(c.ResultField());
}

// The new content is a local object that reaches the cell in the last step, so an exception from a
// check or from the setter that compiles the expression leaves the old content in place.
void TFreeTotalCountContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText(0, "输入计数表达式");
  if (StoreEnabled()) CheckField(0, "请选择统计结果存放字段");
  TFreeTotalCountContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetCountExpr(Text(0));
  Finish(content);
  if (StoreEnabled()) content.SetResultField(FieldName(0));
  cell->SetContent(&content);
}

// ---- 合计统计 ----

TFreeTotalSumContentEditPanel::TFreeTotalSumContentEditPanel(QWidget* owner)
    : TFreeTotalContentEditPanelBase(owner, {{"合计数值表达式内容, 按编辑按钮修改", "编辑(&E)", kValue}},
                                     {{"结果字段", kFloatFields}}, "%f", true) {}

void TFreeTotalSumContentEditPanel::Load(TBaseFreeTotalContent& content) {
  auto& c = static_cast<TFreeTotalSumContent&>(content);
  Memo(0).setPlainText(Q(c.SumExpr()));
  FieldList(0).SetSelectedFieldName(c.ResultField());
}

// Follows the same steps as the count page: check, build a local content, then hand it over.
void TFreeTotalSumContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText(0, "输入合计表达式");
  if (StoreEnabled()) CheckField(0, "请选择统计结果存放字段");
  TFreeTotalSumContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetSumExpr(Text(0));
  Finish(content);
  if (StoreEnabled()) content.SetResultField(FieldName(0));
  cell->SetContent(&content);
}

// ---- 平均统计 ----

TFreeTotalAverageContentEditPanel::TFreeTotalAverageContentEditPanel(QWidget* owner)
    : TFreeTotalContentEditPanelBase(owner,
                                     {{"记录筛选条件表达式内容, 按编辑按钮修改", "筛选条件", kCondition},
                                      {"平均数值表达式内容, 按编辑按钮修改", "平均表达式", kValue}},
                                     {{"数值字段", kFloatFields}, {"数量字段", kIntegerFields}}, "%f", false) {}

// The base call binds the lists and loads the content, so the fields can be taken out only after
// it. Only list 1 needs this: it offers integer fields, and the type filter cannot tell the
// store's own bookkeeping fields from a field meant for the count.
void TFreeTotalAverageContentEditPanel::SetCell(TCell* cell) {
  TFreeTotalContentEditPanelBase::SetCell(cell);
  TFreeTotalReportForm* form = FormOf(cell);
  // Past this line the cell is not null either, since FormOf gives a form only for a real cell.
  if (!StoreEnabled() || !form) return;
  RemoveField(FieldList(1), form->ResultInfo()->RowNoField());
  if (form->Dispatches()) RemoveField(FieldList(1), form->ResultInfo()->DispatchOrderField());
  // Removing items can move the current selection, so the content's count field is selected again.
  // The dynamic_cast also covers a cell with no content or one of another kind.
  if (auto* c = dynamic_cast<TFreeTotalAverageContent*>(cell->Content())) FieldList(1).SetSelectedFieldName(c->CountField());
}

void TFreeTotalAverageContentEditPanel::Load(TBaseFreeTotalContent& content) {
  auto& c = static_cast<TFreeTotalAverageContent&>(content);
  Memo(0).setPlainText(Q(c.FilterExpr()));
  Memo(1).setPlainText(Q(c.AverageExpr()));
  FieldList(0).SetSelectedFieldName(c.ValueField());
  FieldList(1).SetSelectedFieldName(c.CountField());
}

// Memo 1 is checked before memo 0, so with both blank the message about the average expression
// comes first.
void TFreeTotalAverageContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText(1, "输入平均统计表达式");
  CheckText(0, "输入筛选表达式");
  if (StoreEnabled()) {
    CheckField(0, "请选择数值保存字段");
    CheckField(1, "请选择数量保存字段");
  }
  TFreeTotalAverageContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetAverageExpr(Text(1));
  content.SetFilterExpr(Text(0));
  Finish(content);
  if (StoreEnabled()) {
    content.SetValueField(FieldName(0));
    content.SetCountField(FieldName(1));
  }
  cell->SetContent(&content);
}

// ---- 百分比例 ----

TFreeTotalRateContentEditPanel::TFreeTotalRateContentEditPanel(QWidget* owner)
    : TFreeTotalContentEditPanelBase(owner,
                                     {{"总筛选条件表达式内容, 按编辑按钮修改", "分母条件", kCondition},
                                      {"分子条件表达式内容, 按编辑按钮修改", "分子条件", kCondition},
                                      {"权值数值表达式内容, 按编辑按钮修改", "权值表达式", kValue}},
                                     {{"分子数值字段", kFloatFields}, {"分母数值字段", kFloatFields}}, "%f%%", false) {}

// The indexes cross over: memo 0 holds the denominator's condition and memo 1 the numerator's,
// while field list 0 is the numerator and list 1 the denominator. Apply must keep the same
// mapping.
void TFreeTotalRateContentEditPanel::Load(TBaseFreeTotalContent& content) {
  auto& c = static_cast<TFreeTotalRateContent&>(content);
  Memo(0).setPlainText(Q(c.TotalCondition()));
  Memo(1).setPlainText(Q(c.NumeratorCondition()));
  Memo(2).setPlainText(Q(c.WeightExpr()));
  FieldList(0).SetSelectedFieldName(c.NumeratorField());
  FieldList(1).SetSelectedFieldName(c.DenominatorField());
}

void TFreeTotalRateContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText(2, "输入权值表达式");
  CheckText(1, "输入分子条件表达式");
  CheckText(0, "输入总筛选条件表达式");
  if (StoreEnabled()) {
    CheckField(0, "请选择分子数值保存字段");
    CheckField(1, "请选择分母数值保存字段");
    // Compared only after both names are known to be filled, so two empty lists give the message
    // about the missing numerator field and not this one. With equal names both results would go
    // to a single field.
    if (FieldName(0) == FieldName(1)) throw EReportError("请选择不同的字段");
  }
  TFreeTotalRateContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetTotalCondition(Text(0));
  content.SetNumeratorCondition(Text(1));
  content.SetWeightExpr(Text(2));
  Finish(content);
  if (StoreEnabled()) {
    content.SetNumeratorField(FieldName(0));
    content.SetDenominatorField(FieldName(1));
  }
  cell->SetContent(&content);
}

// ---- 百分比例2 ----

TFreeTotalRateContentTwoEditPanel::TFreeTotalRateContentTwoEditPanel(QWidget* owner)
    : TFreeTotalContentEditPanelBase(owner,
                                     {{"分母表达式内容, 按编辑按钮修改", "分母表达式", kValue},
                                      {"分子表达式内容, 按编辑按钮修改", "分子表达式", kValue}},
                                     {{"分子数值字段", kFloatFields}, {"分母数值字段", kFloatFields}}, "%f%%", false) {}

// Memos and fields cross over here as on the other percentage page: memo 0 is the denominator, but
// field list 0 is the numerator.
void TFreeTotalRateContentTwoEditPanel::Load(TBaseFreeTotalContent& content) {
  auto& c = static_cast<TFreeTotalRateTwoContent&>(content);
  Memo(0).setPlainText(Q(c.DenominatorExpr()));
  Memo(1).setPlainText(Q(c.NumeratorExpr()));
  FieldList(0).SetSelectedFieldName(c.NumeratorField());
  FieldList(1).SetSelectedFieldName(c.DenominatorField());
}

// Checks from the last memo to the first, so the numerator's message comes before the
// denominator's.
void TFreeTotalRateContentTwoEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckText(1, "输入分子表达式");
  CheckText(0, "输入分母表达式");
  if (StoreEnabled()) {
    CheckField(0, "请选择分子数值保存字段");
    CheckField(1, "请选择分母数值保存字段");
    if (FieldName(0) == FieldName(1)) throw EReportError("请选择不同的字段");
  }
  TFreeTotalRateTwoContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetDenominatorExpr(Text(0));
  content.SetNumeratorExpr(Text(1));
  Finish(content);
  if (StoreEnabled()) {
    content.SetNumeratorField(FieldName(0));
    content.SetDenominatorField(FieldName(1));
  }
  cell->SetContent(&content);
}

// ---- 分派器标题 ----

void TRecordDispatchTitleContentEditPanel::Apply() {
  // This page has no input widgets. Applying it replaces whatever the cell holds with a new title
  // content that takes over the cell's caption format.
  TCell* cell = Cell();
  if (!cell) return;
  TRecordDispatchTitleContent content(cell);
  CopyCaptionFormat(*cell, content);
  cell->SetContent(&content);
}

// The strings are lookup keys and must stay equal to the names the contents return, whatever the
// classes are called. Each factory makes a new page with owner as its parent; with a null owner
// the caller has to delete it.
void RegisterFreeTotalEditPanels(gui::TContentEditPanels& panels) {
  panels.Register("TFreeTotalCountContentEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TFreeTotalCountContentEditPanel(owner);
  });
  panels.Register("TFreeTotalSumContentEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TFreeTotalSumContentEditPanel(owner);
  });
  panels.Register("TFreeTotalAverageContentEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TFreeTotalAverageContentEditPanel(owner);
  });
  panels.Register("TFreeTotalRateContentEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TFreeTotalRateContentEditPanel(owner);
  });
  panels.Register("TFreeTotalRateContentTwoEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TFreeTotalRateContentTwoEditPanel(owner);
  });
  panels.Register("TRecordDispatchTitleContentEditPanel", [](QWidget* owner) -> gui::TContentEditPanel* {
    return new TRecordDispatchTitleContentEditPanel(owner);
  });
}

}  // namespace reportkinds
