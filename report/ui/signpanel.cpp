/*
 * Backs two pages that edit a report cell's seal content and seal-date content. The base class
 * builds the controls, loads a cell in SetCell and writes a new content in Apply; the subclasses
 * supply the content object, the test for their own kind and the reaction to a chosen field.
 * SetCell has to come before Apply, which does nothing without a cell. The seal page derives its
 * formats from the field's type, while the date page offers one fixed list.
 */
#include "report/ui/signpanel.h"

#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/report.h"
#include "report/resource.h"
#include "report/sign.h"

namespace gui {

namespace {
const char* const kDateFormats[] = {"yyyy-mm-dd", "yyyy-m-d", "yy-mm-dd", "yy-m-d", "yyyy'年'm'月'd'日'",
                                    "dddd yyyy'年'm'月'd'日'"};
const char* const kDateTimeFormats[] = {"yyyy-mm-dd hh:mm:ss",           "yyyy-m-d h:m:s", "yy-mm-dd hh:mm:ss",
                                        "yy-m-d h:m:s",                  "yyyy'年'm'月'd'日'h'时'm'分's'秒'",
                                        "dddd yyyy'年'm'月'd'日'h'时'm'分's'秒'"};

// Every field type but the first (unknown).
constexpr TFldTypeSet kAllButUnknown = 0x3FFFFFFEu;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Takes the array by reference so that N is deduced, and appends to what the box already holds.
template <std::size_t N>
void AddFormats(QComboBox* box, const char* const (&formats)[N]) {
  for (const char* f : formats) box->addItem(QString::fromUtf8(f));
}
}  // namespace

TSignPanelBase::TSignPanelBase(QWidget* owner) : TContentEditPanel(owner) {
  fields_ = AddControl<TKXFieldComboBox>();
  fields_->setGeometry(0, 10, 300, fields_->sizeHint().height());
  fields_->setEditable(false);
  fields_->SetFieldTypeFilter(kAllButUnknown);
  label_ = AddControl<QLabel>();
  label_->setText(QStringLiteral("输出格式"));
  label_->setGeometry(0, 50, 30, 80);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  format_ = AddControl<QComboBox>();
  format_->setEditable(true);
  format_->setGeometry(80, 46, 220, format_->sizeHint().height());
  format_->setEditText(QString());
  // QComboBox emits activated for a user's choice, not for a selection made by code, so SetCell
  // calls FieldChosen itself.
  QObject::connect(fields_, &QComboBox::activated, this, [this](int) { FieldChosen(); });
}

// Any missing link (cell, report or data node) gives nullptr, and SetCell passes that on to the
// field list.
TDataSet* TSignPanelBase::ReportDataSet() const {
  TEasyReport* report = Cell() ? Cell()->Report() : nullptr;
  TClientDS* node = report ? report->DataSource().GetClientDS() : nullptr;
  return node ? node->GetDataSet() : nullptr;
}

void TSignPanelBase::EnableFormat(bool on) {
  label_->setEnabled(on);
  format_->setEnabled(on);
}

void TSignPanelBase::SetCell(TCell* cell) {
  TContentEditPanel::SetCell(cell);
  fields_->SetDataSet(nullptr);
  fields_->SetDataSet(ReportDataSet());
  // a seal lives in a blob field: every other field leaves the list
  for (int i = fields_->count() - 1; i >= 0; --i) {
    // Each item carries its TField as a void pointer. Going from the last index down keeps the
    // indexes still to visit valid after removeItem.
    TField* f = static_cast<TField*>(fields_->itemData(i).value<void*>());
    if (!f || !f->IsBlob()) fields_->removeItem(i);
  }
  fields_->setCurrentIndex(-1);
  const TContent* content = cell ? cell->Content() : nullptr;
  if (!OwnKind(content)) return;
  const auto* sign = static_cast<const TSignContentBase*>(content);
  fields_->SetSelectedFieldName(sign->FieldName());
  FieldChosen();
  // Has to follow FieldChosen, which clears the box and its text on the seal page. The stored text
  // is shown even when it is not among the offered formats or the box is disabled.
  format_->setEditText(Q(sign->FormatText()));
}

void TSignPanelBase::Apply() {
  TCell* cell = Cell();
  if (!cell) return;
  std::unique_ptr<TSignContentBase> content = NewContent(cell);
  CopyCaptionFormat(*cell, *content);
  const std::string field = fields_->GetSelectedFieldName();
  // Raised before SetContent, so a refused Apply leaves the cell's content as it was.
  if (field.empty()) throw EReportError("选择字段");
  content->SetFieldName(field);
  content->SetFormatText(format_->currentText().toStdString());
  cell->SetContent(content.get());
}

void TSignContentEditPanel::FieldChosen() {
  EnableFormat(false);
  QComboBox* box = FormatBox();
  box->clear();
  TField* f = FieldList()->GetSelectedField();
  if (!f) return;
  int type = f->DataType();
  TEasyReport* report = Cell() ? Cell()->Report() : nullptr;
  if (TClientDS* node = report ? report->DataSource().GetClientDS() : nullptr) {
    try {
      TKXFieldInfo info;
      // If the lookup throws, the assignment below is skipped and type keeps the field's own
      // value.
      node->Dictionary().GetFieldInfo(f->FieldName(), info);
      type = info.FieldType;
    } catch (const std::exception&) {
      // not in the dictionary: the field's own type
    }
  }
  // Compares the low seven bits alone, so a type value with 0x80 added picks the same case: 0x89
  // counts as 0x09.
  switch (type & 0x7F) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      box->addItem(QStringLiteral("%f"));
      break;
    case ftDate:
      AddFormats(box, kDateFormats);
      break;
    case ftDateTime:
      AddFormats(box, kDateTimeFormats);
      break;
    default:
      // Leaves the box empty and disabled, as set at the top of the method.
      return;
  }
  EnableFormat(true);
}

std::unique_ptr<TSignContentBase> TSignContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TSignContent>(cell);
}

bool TSignContentEditPanel::OwnKind(const TContent* content) const {
  return IsExactly<TSignContent>(content);
}

TSignDateContentEditPanel::TSignDateContentEditPanel(QWidget* owner) : TSignPanelBase(owner) {
  AddFormats(FormatBox(), kDateFormats);
  AddFormats(FormatBox(), kDateTimeFormats);
  // The first item added to an empty combo box becomes current and fills the edit text, so the
  // text is blanked again.
  FormatBox()->setEditText(QString());
}

std::unique_ptr<TSignContentBase> TSignDateContentEditPanel::NewContent(TCell* cell) const {
  return std::make_unique<TSignDateContent>(cell);
}

bool TSignDateContentEditPanel::OwnKind(const TContent* content) const {
  return IsExactly<TSignDateContent>(content);
}

void RegisterSignContentEditPanels(TContentEditPanels& panels) {
  // The strings must equal what the contents return from GetEditPanelClass, because panels are
  // created by that name.
  panels.Register("TSignContentEditPanel",
                  [](QWidget* owner) -> TContentEditPanel* { return new TSignContentEditPanel(owner); });
  panels.Register("TSignDateContentEditPanel",
                  [](QWidget* owner) -> TContentEditPanel* { return new TSignDateContentEditPanel(owner); });
}

}  // namespace gui
