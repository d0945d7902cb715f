/*
 * Edits the body cells of the list reports. SetCell fills a page's controls from the cell's
 * content, and Apply goes the other way: it checks the input, builds a new content beside the cell
 * and puts it in only when everything before has succeeded, so an error raised on the way leaves
 * the old content in place. The pages tie a cell to its level through a link index, which the
 * master-detail page gets by adding a link and the grouped page from the position in its field
 * box. The registered names connect the pages with the cells that offer them.
 */
#include "reportkinds/ui/listpanels.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "report/notify.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/application.h"
#include "report/caption.h"
#include "report/ui/lineformatpanel.h"
#include "reportkinds/baselist.h"
#include "reportkinds/enhgdlist.h"

namespace gui {

using namespace reportkinds;

namespace {

const char* const kExprHint = "单元格的计算表达式, 按编辑按钮修改";

// Null for no cell, an empty cell or a content of another class, so one test by the caller covers
// all three.
template <class C>
C* ContentOf(TCell* cell) {
  return cell ? dynamic_cast<C*>(cell->Content()) : nullptr;
}

// The list form of the cell's report, if it is of kind F. Both casts may fail: the report may not
// be a list at all, or may be a list of another kind.
template <class F>
F* FormOf(TCell* cell) {
  auto* report = cell ? dynamic_cast<TBaseListReport*>(cell->Report()) : nullptr;
  return report ? dynamic_cast<F*>(report->Lists) : nullptr;
}

TLineFormatPanel* SeparatorPanel(QWidget* parent) {
  auto* line = new TLineFormatPanel(parent);
  // The statistic's edit ends at 163 + 24 = 187, so the separator at 193 fits below it. The pages
  // without a statistic keep the same place.
  line->setGeometry(0, 193, 300, 24);
  return line;
}

// The list panels' expression memo sits under a row of its own, its button beside it.
void PlaceMemo(TExprMemoPanel& panel, int left, int top, int width, int height, int buttonTop) {
  panel.Memo().setGeometry(left, top, width, height);
  panel.EditButton().setText(QStringLiteral("编辑(&F)"));
  panel.EditButton().setGeometry(305, buttonTop, 80, 20);
}

void CheckExpression(const std::string& text) {
  // Blanks, tabs and line breaks alone count as empty. The text is not parsed here; that is left
  // to SetExpression.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw EReportError("请输入单元格的表达式");
}

}  // namespace

// ---------------------------------------------------------------- statistic

void TListStatBoxes::Build(QWidget* parent) {
  auto* box = new QGroupBox(QStringLiteral("统计类型"), parent);
  box->setGeometry(0, 110, 300, 48);
  const char* names[4] = {"无", "合计", "平均", "标题"};
  auto* group = new QButtonGroup(box);
  for (int i = 0; i < 4; ++i) {
    Kinds[i] = new QRadioButton(QString::fromUtf8(names[i]), box);
    Kinds[i]->setGeometry(8 + i * 72, 20, 70, 20);
    // The button's id, its place in Kinds and the content's total type are the same number, so the
    // order of the names must not change.
    group->addButton(Kinds[i], i);
    // The handler keeps a pointer to this object, which must therefore not be moved or copied once
    // built. The clicked signal comes from the user's clicks and not from setChecked, so loading a
    // content does not overwrite its text with "%f".
    QObject::connect(Kinds[i], &QRadioButton::clicked, box, [this] { KindChosen(); });
  }
  Label = new QLabel(QStringLiteral("数字格式"), parent);
  Label->setGeometry(0, 171, 80, 16);
  Edit = new QLineEdit(parent);
  Edit->setGeometry(50, 163, 250, 24);
  Kinds[0]->setChecked(true);
  Follow();
}

int TListStatBoxes::Kind() const {
  for (int i = 0; i < 4; ++i)
    if (Kinds[i]->isChecked()) return i;
  return 0;
}

void TListStatBoxes::SetKind(int kind) {
  // A number outside 0 to 3, such as 7, selects 无 instead of reading past the array.
  Kinds[kind >= 0 && kind < 4 ? kind : 0]->setChecked(true);
  Follow();
}

std::string TListStatBoxes::Text() const { return Edit->text().toStdString(); }

void TListStatBoxes::KindChosen() {
  const int k = Kind();
  // Choosing a sum or average replaces whatever format was typed; 无 and 标题 leave the text alone.
  if (k == 1 || k == 2) Edit->setText(QStringLiteral("%f"));
  Follow();
}

void TListStatBoxes::Follow() {
  const int k = Kind();
  Label->setText(k == 3 ? QStringLiteral("统计标题") : QStringLiteral("数字格式"));
  Label->setEnabled(k != 0);
  Edit->setEnabled(k != 0);
}

void TListStatBoxes::Load(const TBaseListBodyContent& c) {
  SetKind(c.TotalType());
  Edit->setText(c.TotalType() != 0 ? QString::fromStdString(c.TotalText()) : QString());
}

void TListStatBoxes::ApplyTo(TBaseListBodyContent& c) const {
  const int k = Kind();
  c.SetTotalType(static_cast<std::uint8_t>(k));
  // Without a statistic the edit is disabled and its text is not passed on.
  if (k != 0) c.SetTotalText(Text());
}

// ---------------------------------------------------------------- 一览表单元

TNDListBodyCellContentEditPanel::TNDListBodyCellContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, kExprHint, 100) {
  PlaceMemo(*this, 150, 0, 150, 100, 0);
  tree_ = new TMDTreeView(this);
  tree_->setGeometry(0, 0, 140, 100);
  tree_->setToolTip(QStringLiteral("单元格关联的数据库"));
  stat_.Build(this);
  line_ = SeparatorPanel(this);
}

TMDRptLinks* TNDListBodyCellContentEditPanel::Links() const {
  auto* f = FormOf<TMDListReportForm>(Cell());
  return f ? &f->MDLinks() : nullptr;
}

TClientDS* TNDListBodyCellContentEditPanel::ExprNode() const { return tree_->GetSelectedClientDS(); }

void TNDListBodyCellContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  // The handler is off while the tree is filled, so that selecting a node from here does not run
  // CheckNode against a half-loaded page.
  tree_->OnClick = nullptr;
  tree_->SetClientDS(ReportNodeOf(cell));
  tree_->SelectClientDS(nullptr);
  auto* c = ContentOf<TMDListBodyContent>(cell);
  TMDRptLinks* links = Links();
  // The index is checked at both ends because a content need not have a valid level. In that case
  // nothing is selected here and the root is taken further down.
  if (c && links && c->LinkIndex() >= 0 && c->LinkIndex() < links->Count() && tree_->ClientDS())
    tree_->SelectClientDS(tree_->ClientDS()->FindByAlias(links->Level(c->LinkIndex())->DataSetAlias));
  // CheckNode raises from within a click, so it runs under Guard.
  tree_->OnClick = [this] { TApplication::Guard([this] { CheckNode(); }); };
  if (!tree_->GetSelectedClientDS()) {
    tree_->SelectClientDS(tree_->ClientDS());  // the click checks it
  }
  if (c) {
    line_->SetLineFormat(c->GetLineFormat());
    Memo().setPlainText(QString::fromStdString(c->ExprText()));
    stat_.Load(*c);
  }
}

// Keeps the levels on one path down the tree. Example: levels 0, 1 and 2 are each used once and
// this cell holds level 2. Its own use is taken off, which leaves level 2 with 0, so level 1 is
// the deepest still in use: a node below level 1 is accepted, one on another branch is refused. If
// no other content uses a level, the root is the limit and any node below it will do.
void TNDListBodyCellContentEditPanel::CheckNode() {
  TClientDS* node = tree_->GetSelectedClientDS();
  TClientDS* root = tree_->ClientDS();
  TMDRptLinks* links = Links();
  if (!node || !root || !links) return;
  for (int i = 0; i < links->Count(); ++i)
    if (links->Level(i)->DataSetAlias == node->AliasName()) return;
  // the deepest level another content still uses (this content's own level does not hold it)
  auto* own = ContentOf<TMDListBodyContent>(Cell());
  TClientDS* allowed = root;
  for (int i = links->Count() - 1; i >= 0; --i) {
    int uses = links->Level(i)->UseCount;
    // This content is about to be replaced, so its own use must not block a change of its level.
    if (own && own->LinkIndex() == i) --uses;
    if (uses <= 0) continue;
    if (TClientDS* at = root->FindByAlias(links->Level(i)->DataSetAlias)) allowed = at;
    // Only the deepest used level counts. If its alias is not in the tree, the limit stays at the
    // root.
    break;
  }
  // Climbs from the chosen node to the root; meeting the allowed node on the way, or starting on
  // it, means that the choice fits.
  for (TClientDS* n = node; n; n = n->Parent())
    if (n == allowed) return;
  // The handler is set aside so that going back to the allowed node does not start this check
  // again. It has to be back before the throw, or later clicks would go unchecked.
  auto click = std::move(tree_->OnClick);
  tree_->SelectClientDS(allowed);
  tree_->OnClick = std::move(click);
  throw EReportError("此数据库节点不能作为单元格的数据库");
}

void TNDListBodyCellContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckExpression(Text());
  TMDRptLinks* links = Links();
  TClientDS* node = tree_->GetSelectedClientDS();
  // Covers a cell outside a master-detail list as well as a tree without a selection.
  if (!links || !node) throw EReportError("此数据库节点不能作为单元格的数据库");
  TMDListBodyContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetLineFormat(line_->LineFormat());
  content.SetClientDS(node);
  content.SetExpression(Text());
  stat_.ApplyTo(content);
  // every check passed: the old content goes first, so a level only it used is free again
  Updating(*cell, [&] {
    cell->SetContent(nullptr);
    // The link is added only after the old content has gone, since what AddLink may do depends on
    // the levels in use.
    content.SetLinkIndex(links->AddLink(node->AliasName()));
    cell->SetContent(&content);
  });
}

// ---------------------------------------------------------------- 分组表单元

TGDListBodyCellContentEditPanel::TGDListBodyCellContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, kExprHint, 80, 25) {
  PlaceMemo(*this, 0, 25, 300, 80, 20);
  auto* label = new QLabel(QStringLiteral("分组字段"), this);
  label->setGeometry(0, 4, 80, 16);
  fields_ = new TKXFieldComboBox(this);
  fields_->setGeometry(85, 0, 215, 22);
  label->setBuddy(fields_);
  stat_.Build(this);
  line_ = SeparatorPanel(this);
}

TGDRptLinks* TGDListBodyCellContentEditPanel::Links() const {
  auto* f = FormOf<TGDListReportForm>(Cell());
  return f ? &f->GDLinks() : nullptr;
}

void TGDListBodyCellContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  TClientDS* node = ReportNodeOf(cell);
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  fields_->SetDataSet(ds);
  // Drops what SetDataSet may have entered: the box offers the group levels, not the fields of the
  // data set.
  fields_->clear();
  if (TGDRptLinks* links = Links()) {
    for (int i = 0; i < links->Count(); ++i) {
      const std::string& name = links->Level(i)->FieldName();
      // A level whose field is missing still gets an entry, under its plain name. Skipping it
      // would shift the later entries, and an entry's position is the link index that Apply
      // stores.
      TField* f = ds ? ds->FindField(name) : nullptr;
      fields_->addItem(QString::fromStdString(f ? f->DisplayLabel() : name));
    }
  }
  // A cell without a grouped content starts with no field chosen, and Apply refuses it until the
  // user picks one.
  fields_->setCurrentIndex(-1);
  if (auto* c = ContentOf<TGDListBodyContent>(cell)) {
    // An index beyond the last level leaves the box without a selection.
    if (c->LinkIndex() < fields_->count()) fields_->setCurrentIndex(c->LinkIndex());
    line_->SetLineFormat(c->GetLineFormat());
    Memo().setPlainText(QString::fromStdString(c->ExprText()));
    stat_.Load(*c);
  }
}

void TGDListBodyCellContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  if (fields_->currentIndex() < 0) {
    fields_->setFocus();
    throw EReportError("请选择单元格关联的分组字段");
  }
  CheckExpression(Text());
  TGDListBodyContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetLineFormat(line_->LineFormat());
  content.SetClientDS(ReportNodeOf(cell));
  content.SetExpression(Text());
  // The groups exist already, so unlike the master-detail page this one adds no link.
  content.SetLinkIndex(fields_->currentIndex());
  stat_.ApplyTo(content);
  cell->SetContent(&content);
}

// ---------------------------------------------------------------- the enhanced list

TEnhGDListBodyCellContentEditPanel::TEnhGDListBodyCellContentEditPanel(QWidget* owner)
    : TExprMemoPanel(owner, kExprHint, 80, 25) {
  PlaceMemo(*this, 0, 25, 300, 80, 20);
  line_ = SeparatorPanel(this);
}

void TEnhGDListBodyCellContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TEnhGDListBodyContent>(cell)) {
    line_->SetLineFormat(c->GetLineFormat());
    Memo().setPlainText(QString::fromStdString(c->ExprText()));
  }
}

void TEnhGDListBodyCellContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  CheckExpression(Text());
  // This content gets neither a data node nor a link index here, only its format, separator and
  // expression.
  TEnhGDListBodyContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetLineFormat(line_->LineFormat());
  content.SetExpression(Text());
  cell->SetContent(&content);
}

TEnhGDListSeqNoContentEditPanel::TEnhGDListSeqNoContentEditPanel(QWidget* owner) : TContentEditPanel(owner) {
  line_ = SeparatorPanel(this);
}

void TEnhGDListSeqNoContentEditPanel::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  if (auto* c = ContentOf<TEnhGDListSeqNoContent>(cell)) line_->SetLineFormat(c->GetLineFormat());
}

void TEnhGDListSeqNoContentEditPanel::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  // There is no expression to check, as the separator is the only thing edited on this page.
  TEnhGDListSeqNoContent content(cell);
  CopyCaptionFormat(*cell, content);
  content.SetLineFormat(line_->LineFormat());
  cell->SetContent(&content);
}

// ---------------------------------------------------------------- registration

namespace {
// Gives the constructors one common function form that Register can store. The owner, as Qt
// parent, deletes the page.
template <class P>
TContentEditPanel* Make(QWidget* owner) {
  return new P(owner);
}
}  // namespace

// The names must be spelled as in ListPanelNames, which is how a cell's pages are found.
void RegisterListEditPanels(TContentEditPanels& panels) {
  panels.Register("TNDListBodyCellContentEditPanel", Make<TNDListBodyCellContentEditPanel>);
  panels.Register("TGDListBodyCellContentEditPanel", Make<TGDListBodyCellContentEditPanel>);
  panels.Register("TEnhGDListBodyCellContentEditPanel", Make<TEnhGDListBodyCellContentEditPanel>);
  panels.Register("TEnhGDListSeqNoContentEditPanel", Make<TEnhGDListSeqNoContentEditPanel>);
}

// No cell, or a report without one of these list forms, ends in the empty list. The enhanced list
// offers two pages because its body cells hold either an expression or the row number.
std::vector<std::string> ListPanelNames(TCell* cell) {
  if (FormOf<TMDListReportForm>(cell)) return {"TNDListBodyCellContentEditPanel"};
  if (FormOf<TGDListReportForm>(cell)) return {"TGDListBodyCellContentEditPanel"};
  if (FormOf<TEnhGDListReportForm>(cell)) return {"TEnhGDListBodyCellContentEditPanel", "TEnhGDListSeqNoContentEditPanel"};
  return {};
}

}  // namespace gui
