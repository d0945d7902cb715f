/*
 * Fills the panels that edit the contents of an embedded list's body cells, and turns what they
 * hold back into cell content. SetCell finds the list's node through the report's active page and
 * loads a content of the panel's own kind; the expression dialog then rewrites the read-only
 * memos, and Apply checks them, builds a local content object and passes it to SetContent. The two
 * detail panels share a base that keeps the dataset list, the expression slots, the count and the
 * lines, while each subclass maps these to its content's properties. SetCell has to run before
 * editing or Apply, because it finds the nodes both work on.
 */
#include "report/ui/embedpanels.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "data/dbtree.h"
#include "gui/application.h"
#include "report/fullreport.h"
#include "report/ui/exprdlg.h"
#include "report/ui/lineformatpanel.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPlainTextEdit* ExpressionMemo(QWidget* parent, const char* hint) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setToolTip(QString::fromUtf8(hint));
  return memo;
}

// Only the space character counts as blank: "" and "   " find nothing else and give true, while "
// a" stops at position 1 and gives false. A tab or a line break makes the text non-blank.
bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The active embedded list page of the full report the cell belongs to.
TEmbedColumnar& ActiveListPage(TCell* cell) {
  // A null cell, a cell without a report and a report of another kind all end in the same message.
  // Which page the cell itself lies on is not looked at; only the active page decides.
  TEasyReport* report = cell ? cell->Report() : nullptr;
  auto* form = report ? dynamic_cast<TFullReportForm*>(&report->Form()) : nullptr;
  if (!form) throw EReportError("需要全息表报表类型");
  auto* page = dynamic_cast<TEmbedColumnar*>(form->ActivePage());
  if (!page) throw EReportError("需要全息表报表的当前页为嵌入一览表");
  return *page;
}

// The node of the active list page (null when the tree has no node of its name).
TClientDS* ListNodeOf(TCell* cell) {
  // This raises for a null cell or a wrong page, so the next line can use the cell and its report
  // unchecked.
  TEmbedColumnar& page = ActiveListPage(cell);
  TClientDS* root = cell->Report()->DataSource().GetClientDS();
  return root ? root->FindByAlias(page.DataSetName()) : nullptr;
}

// Runs the expression dialog on node with text; the memo takes the dialog's expression
// on OK.
void EditWithDialog(TContentEditPanel& panel, const TExprDialogRunner& run, TClientDS* node, QPlainTextEdit& memo,
                    TExprValueTypes types) {
  TGetExprDlg dlg(panel.Boxes(), panel.Files(), &panel);
  dlg.SetClientDS(node);
  dlg.ResultTypes = types;
  dlg.SetExpression(memo.toPlainText().toStdString());
  dlg.SetShowCodeMean(true);
  // With no runner set, the dialog runs modally and Accepted counts as OK; a runner's answer
  // replaces that. Any other outcome leaves the memo's text as it was.
  const bool ok = run ? run(dlg) : dlg.exec() == QDialog::Accepted;
  if (ok) memo.setPlainText(Q(dlg.GetExpression()));
}

}  // namespace

// ---- expression over the list ----

TEmbedColumnarContentEditPanel::TEmbedColumnarContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  memo_ = ExpressionMemo(this, "嵌入一览表表达式内容, 按编辑按钮修改");
  memo_->setGeometry(0, 0, 300, 190);
  auto* edit = new QPushButton(QStringLiteral("编辑(&E)"), this);
  edit->setGeometry(305, 0, 80, 20);
  // EditExpression can raise, and Qt does not support exceptions leaving a slot, so the click goes
  // through Guard.
  QObject::connect(edit, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { EditExpression(); }); });
  line_ = new TLineFormatPanel(this);
  line_->setGeometry(0, 193, 300, 24);
}

void TEmbedColumnarContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  node_ = ListNodeOf(cell);
  // The static_cast below rests on this check. A cell holding another kind of content leaves the
  // memo and the line untouched.
  if (auto* c = cell->Content(); IsExactly<TEmbedColumnarContent>(c)) {
    auto* e = static_cast<TEmbedColumnarContent*>(c);
    line_->SetLineFormat(e->GetLineFormat());
    memo_->setPlainText(Q(e->Expression()));
  }
}

void TEmbedColumnarContentEditPanel::EditExpression() {
  EditWithDialog(*this, RunDialog, node_, *memo_, kExprAllResultTypes);
}

void TEmbedColumnarContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  const std::string text = memo_->toPlainText().toStdString();
  if (IsBlank(text)) throw EReportError("请输入单元格的表达式");
  // SetContent comes last, so a blank text or a setter that raises leaves the cell's present
  // content unreplaced.
  TEmbedColumnarContent content(cell);
  CopyCaptionFormat(*cell, content);
  // When the tree has no node of the list's name, the content takes the page's dataset name
  // instead. That fallback looks the page up again and raises if the active page is no longer an
  // embedded list.
  content.SetDataSetName(node_ ? node_->AliasName() : ActiveListPage(cell).DataSetName());
  content.SetExpression(text);
  content.SetLineFormat(line_->LineFormat());
  cell->SetContent(&content);
}

// ---- the detail panels ----

TEmbedDetailPanel::TEmbedDetailPanel(QWidget* owner, const char* countLabel,
                                     const std::vector<std::tuple<const char*, int, int, TExprValueTypes>>& specs)
    : TContentEditPanel(owner) {
  auto* label = new QLabel(QStringLiteral("使用的数据库"), this);
  label->setGeometry(0, 0, 80, 20);
  dataSets_ = new QComboBox(this);
  dataSets_->setEditable(false);
  dataSets_->setGeometry(85, 0, 215, 20);
  // activated fires for the user's choice, even of the same item again, but not for
  // setCurrentIndex. With currentIndexChanged, refilling the list in SetCell would empty the memos
  // too.
  QObject::connect(dataSets_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { DataSetChosen(); });
  pages_ = new QTabWidget(this);
  auto* exprPage = new QWidget;
  auto* countPage = new QWidget;
  pages_->addTab(exprPage, QStringLiteral("表达式"));
  pages_->addTab(countPage, QStringLiteral("分栏"));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& [caption, left, width, types] = specs[i];
    TSlot s;
    s.Button = new QPushButton(QString::fromUtf8(caption), exprPage);
    s.Button->setGeometry(left, 0, width, 20);
    s.Memo = ExpressionMemo(exprPage, "表达式内容, 按编辑按钮修改");
    s.Memo->setGeometry(left, 25, width, 190);
    s.Types = types;
    // The click handler runs long after this loop, so it captures its own copy of the index. The
    // index equals the slot's position in slots_, which Memo, Button and Text rely on.
    const int index = static_cast<int>(i);
    QObject::connect(s.Button, &QPushButton::clicked, this,
                     [this, index] { TApplication::Guard([this, index] { EditExpression(index); }); });
    slots_.push_back(s);
  }
  const char* labels[] = {countLabel, "横线形", "栏线形"};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(QString::fromUtf8(labels[i]), countPage);
    // The labels start at 24, 54 and 84, each 4 pixels below the top of its field at 20, 50 and
    // 80, so the captions line up with the fields' text.
    l->setGeometry(20, 24 + 30 * i, 50, 20);
  }
  count_ = new QSpinBox(countPage);
  // The spin box clamps what SetCell gives it: a stored count of 0 shows as 1 and 500 as 400, and
  // Apply would then write the clamped number.
  count_->setRange(1, 400);
  count_->setValue(10);
  count_->setGeometry(65, 20, 100, 22);
  rowLine_ = new TLineFormatPanel(countPage);
  rowLine_->setGeometry(65, 50, 300, 24);
  innerLine_ = new TLineFormatPanel(countPage);
  innerLine_->setGeometry(65, 80, 300, 24);
}

TClientDS* TEmbedDetailPanel::ChosenNode() const {
  const int i = dataSets_->currentIndex();
  // The item data is read back as the same void* type SetCell stored, which QVariant needs to
  // return it. Index -1, meaning nothing chosen, gives null.
  return i < 0 ? nullptr : static_cast<TClientDS*>(dataSets_->itemData(i).value<void*>());
}

void TEmbedDetailPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  TClientDS* list = ListNodeOf(cell);
  dataSets_->clear();
  if (list)
    for (int i = 0; i < list->GetChildCount(); ++i) {
      TClientDS* child = list->GetChild(i);
      dataSets_->addItem(Q(child->AliasName()), QVariant::fromValue(static_cast<void*>(child)));
    }
  // QComboBox makes the first item added to an empty box current, so without this the first child
  // would look chosen and Check would let it pass.
  dataSets_->setCurrentIndex(-1);
  // The tabs take the lowest 195 pixels: a height of 300 puts their top at 105. The minimum width
  // of 390 leaves room for the slots, which reach to 380 in both detail panels.
  pages_->setGeometry(0, height() - 195, std::max(width(), 390), 195);
}

void TEmbedDetailPanel::DataSetChosen() {
  // The old expressions were written against the dataset chosen before and may name fields the new
  // one lacks. The count and the lines do not depend on the dataset and stay.
  for (const TSlot& s : slots_) s.Memo->clear();
}

void TEmbedDetailPanel::EditExpression(int i) {
  TClientDS* node = ChosenNode();
  if (!node) throw EReportError("请选择使用的数据库");
  const TSlot& s = slots_.at(static_cast<std::size_t>(i));
  EditWithDialog(*this, RunDialog, node, *s.Memo, s.Types);
}

std::string TEmbedDetailPanel::Text(int i) const { return Memo(i).toPlainText().toStdString(); }

void TEmbedDetailPanel::Check(const std::vector<std::pair<int, const char*>>& emptyMessages) const {
  // Passing this check is what lets Apply dereference ChosenNode without testing it again.
  if (!ChosenNode()) throw EReportError("请选择单元格使用的数据库");
  // The first blank slot ends the check, so the caller's order decides which message appears. With
  // slot 2 filled and slots 1 and 0 blank, the columns panel reports the title.
  for (const auto& [slot, message] : emptyMessages)
    if (IsBlank(Text(slot))) throw EReportError(message);
}

// ---- detail spread over columns ----

TEmbedColumnarSubArrayContentEditPanel::TEmbedColumnarSubArrayContentEditPanel(QWidget* owner)
    : TEmbedDetailPanel(owner, "分栏数",
                        {{"分栏位置表达式", 0, 120, ExprTypeBit(evtInteger)},
                         {"分栏标题表达式", 130, 120, ExprTypeBit(evtString)},
                         {"分栏内容表达式", 260, 120, kExprAllResultTypes}}) {}

void TEmbedColumnarSubArrayContentEditPanel::SetCell(TCell* cell) {
  TEmbedDetailPanel::SetCell(cell);
  if (auto* c = cell->Content(); IsExactly<TEmbedColumnarSubArrayContent>(c)) {
    auto* e = static_cast<TEmbedColumnarSubArrayContent*>(c);
    // findText gives -1 when the saved dataset is no longer a child of the list. Nothing is chosen
    // then, the saved expressions still show, and Apply asks for a dataset.
    DataSetBox().setCurrentIndex(DataSetBox().findText(Q(e->DataSetName())));
    Memo(0).setPlainText(Q(e->PositionExpr()));
    Memo(1).setPlainText(Q(e->TitleExpr()));
    Memo(2).setPlainText(Q(e->ContentExpr()));
    CountBox().setValue(e->ColumnCount());
    RowLinePanel().SetLineFormat(e->GetLineFormat());
    InnerLinePanel().SetLineFormat(e->GetColumnLine());
  }
}

void TEmbedColumnarSubArrayContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  Check({{2, "请输入输出表达式"}, {1, "请标题表达式"}, {0, "请位置表达式"}});
  TEmbedColumnarSubArrayContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetDataSetName(ChosenNode()->AliasName());
  content.SetPositionExpr(Text(0));
  content.SetTitleExpr(Text(1));
  content.SetContentExpr(Text(2));
  content.SetLineFormat(RowLinePanel().LineFormat());
  content.SetColumnLine(InnerLinePanel().LineFormat());
  content.SetColumnCount(CountBox().value());
  cell->SetContent(&content);
}

// ---- detail in sub-rows ----

TEmbedColumnarSubArrayRowContentEditPanel::TEmbedColumnarSubArrayRowContentEditPanel(QWidget* owner)
    : TEmbedDetailPanel(owner, "分行数", {{"分栏内容表达式", 0, 380, kExprAllResultTypes}}) {}

void TEmbedColumnarSubArrayRowContentEditPanel::SetCell(TCell* cell) {
  TEmbedDetailPanel::SetCell(cell);
  if (auto* c = cell->Content(); IsExactly<TEmbedColumnarSubArrayRowContent>(c)) {
    auto* e = static_cast<TEmbedColumnarSubArrayRowContent*>(c);
    DataSetBox().setCurrentIndex(DataSetBox().findText(Q(e->DataSetName())));
    Memo(0).setPlainText(Q(e->ContentExpr()));
    CountBox().setValue(e->RowCount());
    RowLinePanel().SetLineFormat(e->GetLineFormat());
    // The inner line stands for the line between sub-rows here, and for the column line in the
    // columns panel.
    InnerLinePanel().SetLineFormat(e->GetRowLine());
  }
}

void TEmbedColumnarSubArrayRowContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  Check({{0, "请输入输出表达式"}});
  TEmbedColumnarSubArrayRowContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetDataSetName(ChosenNode()->AliasName());
  content.SetContentExpr(Text(0));
  content.SetLineFormat(RowLinePanel().LineFormat());
  content.SetRowLine(InnerLinePanel().LineFormat());
  content.SetRowCount(CountBox().value());
  cell->SetContent(&content);
}

// Each name has to match what the content's GetEditPanelClass returns, since panels are created by
// that string. The factories return a new panel with the owner as its Qt parent.
void RegisterEmbedContentEditPanels(TContentEditPanels& panels) {
  panels.Register("TEmbedColumnarContentEditPanel",
                  [](QWidget* owner) -> TContentEditPanel* { return new TEmbedColumnarContentEditPanel(owner); });
  panels.Register("TEmbedColumnarSubArrayContentEditPanel", [](QWidget* owner) -> TContentEditPanel* {
    return new TEmbedColumnarSubArrayContentEditPanel(owner);
  });
  panels.Register("TEmbedColumnarSubArrayRowContentEditPanel", [](QWidget* owner) -> TContentEditPanel* {
    return new TEmbedColumnarSubArrayRowContentEditPanel(owner);
  });
}

}  // namespace gui
