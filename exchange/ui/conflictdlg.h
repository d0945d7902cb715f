#pragma once
// "数据冲突处理": what to do with a received record whose key already exists locally. The
// upper grid shows the received dataset, the lower one the local dataset positioned on the
// existing record; the columns of the differing fields are teal. The chosen item answers
// when the dialog closes, by its button or by the window's close box alike.
#include <QDialog>
#include <string>
#include <vector>

#include "controls/colorpalette.h"
#include "db/dataset.h"
#include "exchange/import.h"

class QRadioButton;
class QPlainTextEdit;
class QPushButton;
class TBaseSupplyer;
class TDialogs;
class TKXDBGrid;

class TfmShowConflict : public QDialog {
 public:
  // boxes (not owned; they outlive the dialog) show the messages of its grids.
  explicit TfmShowConflict(TDialogs& boxes, QWidget* parent = nullptr);
  ~TfmShowConflict() override;

  // Binds the two datasets and marks the differing columns; the local dataset is
  // positioned on the record whose key holds the received record's values (found through
  // the map's pairs) when the dialog shows.
  void Bind(TConflictView& view, const std::string& localKeyFields);

  // The selected item as the answer: 0 overwrite, 1 skip, 2 add.
  TConflictAction Action() const;
  void SelectItem(int index);
  int ItemIndex() const;

  TKXDBGrid& ReceivedGrid() const { return *grid1_; }
  TKXDBGrid& LocalGrid() const { return *grid2_; }
  QPushButton& OkButton() const { return *button1_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ItemChanged();
  void PositionLocal();

  TColorPalette palette_;
  TDataSource received_, local_;
  QPlainTextEdit* memo1_;
  QPushButton* button1_;
  QRadioButton* items_[3];
  TKXDBGrid* grid1_;
  TKXDBGrid* grid2_;
  const TMapNode* map_ = nullptr;
  std::string keys_;
};

// The key fields by which the dataset is ordered (';' list), as its supplier reports them.
std::string ConflictKeyFields(TBaseSupplyer& supplier, TDataSet& dataSet);

// Shows the dialog modally for the view; the answer of the selected item.
TConflictAction ShowRecordConflictDialog(TConflictView& view, TBaseSupplyer& supplier, TDialogs& boxes,
                                         QWidget* parent = nullptr);
