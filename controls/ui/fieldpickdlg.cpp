/*
 * Lets a user pick one field from a tree of datasets, and adds plain RTF string access to a
 * rich-text editor dialog. A click in the tree refills the field list beside it. OK and a double
 * click on a field go through the same check, which closes the dialog only when a field is
 * selected, so the caller reads the field once the dialog is accepted.
 */
#include "controls/ui/fieldpickdlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/exception.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "gui/application.h"

namespace gui {

namespace {
// ftString to ftDataSet.
constexpr TFldTypeSet kStringToDataSet = 0x3FFFFFFE;
}  // namespace

TGetFieldDlg::TGetFieldDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("选择字段"));
  resize(468, 284);
  tree_ = new TMDTreeView(this);
  fields_ = new TKXFieldListBox(this);
  fields_->SetFieldTypeFilter(kStringToDataSet);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(tree_, 4);
  layout->addWidget(fields_, 5);
  layout->addLayout(buttons);
  tree_->OnClick = [this] { NodeChosen(); };
  // Confirm throws when no field is selected, and an exception must not unwind through Qt's signal
  // dispatch, so both routes to it run inside Guard.
  QObject::connect(fields_, &QListWidget::itemDoubleClicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TGetFieldDlg::SetClientDS(TClientDS* node) {
  tree_->SetClientDS(node);
  // Fills the field list at once, without waiting for a click in the tree.
  NodeChosen();
}

void TGetFieldDlg::NodeChosen() {
  TClientDS* n = tree_->GetSelectedClientDS();
  // With no node selected the list gets a null dataset.
  fields_->SetDataSet(n ? n->DataSet() : nullptr);
}

bool TGetFieldDlg::Confirm() {
  if (!GetSelectedField()) throw Exception("请选择字段");
  accept();
  return true;
}

TField* TGetFieldDlg::GetSelectedField() const { return fields_->GetSelectedField(); }

TRichEditDlg::TRichEditDlg(TFileEnv& files, QWidget* parent) : TDBRichEditDlg(files, parent) { setWindowTitle(QStringLiteral("格式备注编辑")); }

std::string TRichEditDlg::RtfText() const { return const_cast<TRichEditDlg*>(this)->Editor().Rtf(); }

void TRichEditDlg::SetRtfText(const std::string& rtf) { Editor().SetRtf(rtf); }

}  // namespace gui
