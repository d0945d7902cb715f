/*
 * Lets the user pick a kind of content for a cell and edit it on that kind's page. A list row, a
 * name in names_ and a slot in made_ share one index, so the three must stay the same length and
 * order. Selecting a row leads to ChooseKind, which builds the page on first use, loads the cell
 * into it and shows it; Confirm then applies the page on show and closes the dialog.
 */
#include "report/ui/contentdlg.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/application.h"
#include "report/report.h"
#include "report/ui/contentpanel.h"

namespace gui {

const std::vector<std::string>& TCellContentDlg::PanelNames() {
  static const std::vector<std::string> names = {
      "TCaptionContentEditPanel",         "TRichTextContentEditPanel",      "TGraphicContentEditPanel",
      "TSysVarContentEditPanel",          "TPrintDateContentEditPanel",     "TPrintTimeContentEditPanel",
      "TPageNoContentEditPanel",          "TPageCountContentEditPanel",     "TLineCaptionContentEditPanel",
      "TDynCaptionContentEditPanel",      "TFieldContentEditPanel",         "TBarCodeFieldContentEditPanel",
      "TExprContentEditPanel",            "TRecordSeqNoContentEditPanel",   "TArrayContentEditPanel",
      "TSimpleBodyContentEditPanel",      "TSimpleBodySeqNoContentEditPanel", "TSimpleBodySumContentEditPanel",
      "TSimpleBodySubArraySumContentEditPanel"};
  return names;
}

TCellContentDlg::TCellContentDlg(TCell* cell, const TContentEditPanels& panels, QWidget* parent,
                                 const std::vector<std::string>& kindNames)
    : QDialog(parent), cell_(cell), panels_(panels), names_(PanelNames()) {
  // Appends a name only if it is not yet listed, so repeated names get one row and the built-in
  // ones keep their places at the front.
  auto offer = [this](const std::string& name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
  };
  for (const std::string& name : kindNames) offer(name);
  if (cell_ && cell_->Content()) {
    const std::string own(cell_->Content()->GetEditPanelClass());
    // The cell's present kind joins the list only when a page is registered for it; names from
    // kindNames are added without that check.
    if (panels_.Has(own)) offer(own);
  }
  setWindowTitle(QStringLiteral("单元格内容"));
  kinds_ = new QListWidget(this);
  kinds_->setFixedWidth(120);
  place_ = new QWidget(this);
  place_->setMinimumSize(395, 222);
  // Empty slots mark pages not built yet. This has to follow the last offer, since the size is
  // fixed here.
  made_.assign(names_.size(), nullptr);
  for (const std::string& name : names_) {
    // The kind's title is its page's own.
    TContentEditPanel* p = panels_.Create(name, nullptr);
    // A name for which no page can be made appears as the raw name.
    kinds_->addItem(p ? p->GetTitle() : QString::fromStdString(name));
    delete p;
  }
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* top = new QHBoxLayout;
  top->addWidget(kinds_);
  top->addWidget(place_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  QObject::connect(kinds_, &QListWidget::currentRowChanged, this, [this](int row) { ChooseKind(row); });
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  int start = 0;
  if (cell_ && cell_->Content()) {
    const std::string own(cell_->Content()->GetEditPanelClass());
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == own) start = static_cast<int>(i);
  }
  // Made after the connection, so that the change from no row to this one builds and shows the
  // first page. Row 0 stands when the cell has no content or its kind is not listed.
  kinds_->setCurrentRow(start);
}

void TCellContentDlg::ChooseKind(int index) {
  if (index < 0 || index >= static_cast<int>(made_.size())) return;
  if (panel_) panel_->hide();
  // A reference into made_, so the page created below is kept and coming back to its row finds
  // earlier input intact.
  TContentEditPanel*& p = made_[static_cast<std::size_t>(index)];
  if (!p) {
    p = panels_.Create(names_[static_cast<std::size_t>(index)], place_);
    if (p) {
      p->setGeometry(0, 0, 395, 222);
      try {
        p->SetCell(cell_);
      } catch (const std::exception& e) {
        // The page stays in its slot even so, and SetCell is not tried again on later visits.
        TApplication::ShowException(e);
      }
    }
  }
  panel_ = p;
  if (panel_) panel_->show();
  // For calls that did not come from the list. The signal re-enters this method once with the same
  // index, and the rows then agree.
  if (kinds_->currentRow() != index) kinds_->setCurrentRow(index);
}

int TCellContentDlg::KindIndex() const { return kinds_->currentRow(); }

bool TCellContentDlg::Confirm() {
  // Input on other visited pages is dropped. If Apply throws, accept is not reached and the dialog
  // stays open.
  if (panel_) panel_->Apply();
  accept();
  return true;
}

}  // namespace gui
