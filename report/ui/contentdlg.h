#pragma once
// The cell-content dialog: the content kinds in a list, the chosen kind's page beside it.
// It opens on the page of the cell's content; OK applies the page (a failed check shows
// its message and keeps the dialog open). A report kind with contents of its own passes
// their page names; a cell holding a content whose page is not offered gets it offered too.
// The pages are made from the register of panels its host gives (built once by the host,
// with at least the common pages, RegisterContentEditPanels; it outlives the dialog).

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QStackedLayout;
class TCell;

namespace gui {

class TContentEditPanel;
class TContentEditPanels;

class TCellContentDlg : public QDialog {
 public:
  TCellContentDlg(TCell* cell, const TContentEditPanels& panels, QWidget* parent = nullptr,
                  const std::vector<std::string>& kindNames = {});
  // The panel names of the common content kinds, in the list's order.
  static const std::vector<std::string>& PanelNames();
  // The panel names this dialog offers: the common ones, then the kind's own.
  const std::vector<std::string>& Names() const { return names_; }
  // Shows the page of the kind at index (made and loaded from the cell on first use).
  void ChooseKind(int index);
  int KindIndex() const;
  TContentEditPanel* Panel() const { return panel_; }
  QListWidget& KindList() const { return *kinds_; }
  // OK: applies the page and closes; its check's error propagates.
  bool Confirm();

 private:
  TCell* cell_;
  const TContentEditPanels& panels_;
  std::vector<std::string> names_;
  QListWidget* kinds_;
  QWidget* place_;
  TContentEditPanel* panel_ = nullptr;
  std::vector<TContentEditPanel*> made_;
};

}  // namespace gui
