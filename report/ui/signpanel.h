#pragma once
// The pages of the cell-content dialog for the seal and seal-date contents: a list of the
// blob fields of the report's dataset and a format box.

#include <QComboBox>
#include <QLabel>
#include <memory>

#include "report/ui/contentpanel.h"

class TDataSet;
class TKXFieldComboBox;
class TSignContentBase;
class TContent;

namespace gui {

class TSignPanelBase : public TContentEditPanel {
 public:
  explicit TSignPanelBase(QWidget* owner = nullptr);
  TKXFieldComboBox* FieldList() const { return fields_; }
  QLabel* FormatLabel() const { return label_; }
  QComboBox* FormatBox() const { return format_; }
  // Fills the field list from the report's dataset; a content of the panel's kind selects
  // its field and shows its format text.
  void SetCell(TCell* cell) override;
  // Puts a new content of the panel's kind into the cell, keeping the caption format of
  // the cell's present caption content; raises "选择字段" without a field.
  void Apply() override;
  // What choosing a field does to the format controls.
  virtual void FieldChosen() = 0;

 protected:
  virtual std::unique_ptr<TSignContentBase> NewContent(TCell* cell) const = 0;
  virtual bool OwnKind(const TContent* content) const = 0;
  void EnableFormat(bool on);

 private:
  TDataSet* ReportDataSet() const;
  TKXFieldComboBox* fields_;
  QLabel* label_;
  QComboBox* format_;
};

class TSignContentEditPanel : public TSignPanelBase {
 public:
  explicit TSignContentEditPanel(QWidget* owner = nullptr) : TSignPanelBase(owner) {}
  QString GetTitle() const override { return QStringLiteral("签章"); }
  // Disables the format, then offers formats by the field's type (the dictionary's, else
  // the field's own): "%f" for numbers with fractions, six date or six date-time formats.
  void FieldChosen() override;

 protected:
  std::unique_ptr<TSignContentBase> NewContent(TCell* cell) const override;
  bool OwnKind(const TContent* content) const override;
};

class TSignDateContentEditPanel : public TSignPanelBase {
 public:
  // The format list holds the date formats, then the date-time formats.
  explicit TSignDateContentEditPanel(QWidget* owner = nullptr);
  QString GetTitle() const override { return QStringLiteral("签章日期"); }
  void FieldChosen() override { EnableFormat(true); }

 protected:
  std::unique_ptr<TSignContentBase> NewContent(TCell* cell) const override;
  bool OwnKind(const TContent* content) const override;
};

// Registers both panels under the names the contents give.
void RegisterSignContentEditPanels(TContentEditPanels& panels);

}  // namespace gui
