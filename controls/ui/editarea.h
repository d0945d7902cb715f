#pragma once
// The card-edit area: one record of a dataset shown as a stored layout of labels and
// field editors; the card-edit dialog ("编辑界面") that holds one; and the document label
// that shows whether a document field holds a document.

#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/editlayout.h"
#include "controls/fielddatalink.h"
#include "controls/replica.h"

class TColorPalette;
class TDialogs;
class TFileEnv;
class TDataSet;
class TScanner;

// Shows "空" (black) for a null document field and "有内容" (blue) otherwise; a click
// opens the document dialog on the field.
class TDBDocument : public QLabel, public TReplicatable {
 public:
  // The document dialog reads and writes files through files (not owned).
  explicit TDBDocument(TFileEnv& files, QWidget* parent = nullptr);
  ~TDBDocument() override;
  TKXFieldDataLink& ReplicaLink() override { return link_; }
  // "空" or "有内容" of the active record, as the label shows them.
  void PaintCopy(TCanvas& canvas, const TRect& r) override;
  bool AutoSize() const { return autoSize_; }
  // Refused (kNotInGrid) while a grid paints copies.
  void SetAutoSize(bool v);
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  const std::string& DataField() const { return link_.FieldName(); }
  TKXFieldDataLink& DataLink() { return link_; }
  int Tag = 0;
  // Opens the document dialog (a click).
  void OpenDocument();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TFileEnv& files_;
  TKXFieldDataLink link_;
  bool autoSize_ = true;
};

class TDataSetEditArea : public QScrollArea {
 public:
  // palette: the colour scheme (the background "卡片编辑界面背景色"); may be null. The
  // editors show their refusals through boxes and read and write files through files
  // (both not owned).
  TDataSetEditArea(TDialogs& boxes, TFileEnv& files, TColorPalette* palette = nullptr, QWidget* parent = nullptr);
  ~TDataSetEditArea() override;

  const std::string& EditAreaName() const { return name_; }
  // A different name frees the controls and builds the named layout (raises
  // "编辑界面未找到:<name>" when there is none).
  void SetEditAreaName(const std::string& name);
  // Builds a layout given as rows (a layout read elsewhere, or made by a program).
  void BuildFromItems(const std::string& name, const std::vector<TEditAreaItem>& items);
  void SetDataSet(TDataSet* dataSet);
  TDataSource& DataSource() { return source_; }
  bool Binded() const { return binded_; }
  void SetBinded(bool v);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool AutoSize = true;
  void ApplyMaxLengths();
  int EditControlCount() const { return static_cast<int>(controls_.size()); }
  QWidget* EditControls(int index) const { return controls_.at(static_cast<std::size_t>(index)).widget; }
  QWidget* FirstDataControl() const { return first_; }
  // Font height the controls are scaled for (14 at creation); setting another scales them.
  int FontHeight() const { return fontHeight_; }
  void SetFontHeight(int height);
  // Called first on a click of a plain edit.
  std::function<void(QWidget* edit)> OnEditClick;
  // The date dialog a click or Space in a date edit opens (replaceable for tests).
  std::function<void(TField& field, bool withTime)> OpenDateDialog;
  // Where the layout is read from (the running supplier by default).
  TBaseSupplyer* Supplier = nullptr;
  // The scanning component of the window: the area's picture editors scan through it
  // (nullptr: one that reaches no device), those built already and those built later.
  void SetScanner(std::shared_ptr<TScanner> scanner);
  // Recolours from the palette.
  void ApplyColors();
  QColor BackgroundColor() const;
  // Click handling of a plain edit (also what a click does).
  void EditClicked(QWidget* edit);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  // The colour-scheme notice and a new parent make the area take the scheme's colour again.
  bool event(QEvent* e) override;

 private:
  struct Control {
    QWidget* widget;
    int kind;
    TEditAreaItem item;
  };
  void Build();
  void BuildItems(const std::vector<TEditAreaItem>& items);
  void FreeControls();
  QWidget* CreateControl(const TEditAreaItem& item, QWidget* owner);
  void PlaceAll();
  TField* FieldOf(QWidget* w) const;
  bool IsDateField(TField* f, bool& withTime) const;

  TDialogs& boxes_;
  TFileEnv& files_;
  TColorPalette* palette_;
  QWidget* page_;
  TDataSource source_;
  std::string name_;
  bool binded_ = false, readOnly_ = false;
  int fontHeight_ = 14;
  std::shared_ptr<TScanner> scanner_;
  std::vector<Control> controls_;
  QWidget* first_ = nullptr;
};

// The card-edit dialog: a layout on a form of its own.
class TCardEditDlg : public QDialog {
 public:
  TCardEditDlg(TDialogs& boxes, TFileEnv& files, TColorPalette* palette = nullptr, QWidget* parent = nullptr);
  TDataSetEditArea& EditArea() { return *area_; }

 private:
  TDataSetEditArea* area_;
};
