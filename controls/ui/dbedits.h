#pragma once
// The data-aware single-line editors the electronic form and the card-edit area put over
// their cells: the general edit (dates and date-times under fixed masks), the code edit
// with its code picker, the reference combo box, and the plain data-aware check box, memo
// and rich-text edit.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <string>

#include "controls/editmask.h"
#include "controls/fielddatalink.h"
#include "controls/referbox.h"
#include "controls/replica.h"

class QToolButton;
class TCodeClass;
class TDialogs;

// A printable character typed with Alt or Meta (without Ctrl, which with Alt stands for
// AltGr on some keyboards): a command for the window's accelerators, never text. The
// field edits leave such keys to their parents.
bool IsCommandCharacter(const QKeyEvent& e);

// The common part of the single-line field edits: the link, the mask and the keys.
class TDBEditBase : public QLineEdit, public TReplicatable {
 public:
  explicit TDBEditBase(QWidget* parent = nullptr);
  ~TDBEditBase() override;

  TKXFieldDataLink& ReplicaLink() override { return link_; }
  // The field's display text in the edit's colour, case and password character, placed
  // by the field's alignment.
  void PaintCopy(TCanvas& canvas, const TRect& r) override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  TField* GetField() const { return link_.Field(); }
  TKXFieldDataLink& DataLink() { return link_; }
  const std::string& EditMask() const { return maskText_; }
  // Maximum length of what is typed, in the bytes its text takes once stored (0: none),
  // however it comes in (typed, pasted or committed by an input method). A display text
  // (a code's meaning) is shown whole.
  void SetMaxLength(int n);
  // The electronic form's editor stands for its cell whether it has the focus or not: it
  // shows the field's editing text (a code, not its meaning) whenever it may change the
  // field, so the cell looks the same however it was reached.
  void SetEditingText(bool v);

  // What leaving the control does: writes the record; on an error selects all, keeps
  // the focus and shows the error. True when the write went through.
  bool ExitEdit();
  // Reloads the field's text.
  void Reload() { link_.Reset(); }

 protected:
  // The mask of the bound field (the plain edit asks the dictionary).
  virtual std::string MaskOfField(TField& field);
  // Text in the editing form (focus and modifiable) or the display form.
  virtual std::string TextOfField(TField& field, const std::string& mask, bool editing);
  virtual void WriteField(TField& field, const std::string& text);
  // Keys a derived edit handles first; true when consumed.
  virtual bool SpecialKey(QKeyEvent*) { return false; }
  // Characters the edit types (a code edit drops the blank).
  virtual bool TypesChar(char32_t ch) const { return ch >= 32; }

  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void DataChange();

  TKXFieldDataLink link_;
  std::string maskText_;
  TMaskEditor maskEditor_;
  bool focused_ = false;
  bool exiting_ = false;
  bool editingText_ = false;
  int maxLength_ = 0;

 private:
  void TypeText(const std::u32string& text);
  bool EditKeepingCaret();
  void SyncEditor();
  void ApplyEditor();
};

class TDBDateTimeEdit : public TDBEditBase {
 public:
  explicit TDBDateTimeEdit(QWidget* parent = nullptr);
};

class TDBCodeEdit : public TDBEditBase {
 public:
  // The code picker dialog shows its refusals through boxes (not owned).
  explicit TDBCodeEdit(TDialogs& boxes, QWidget* parent = nullptr);

  // Opens the code picker on the field (the button, or Space).
  void ChooseCode(bool fromButton);
  // The picker: given the dictionary and the current code, the chosen code, or nothing
  // when cancelled. By default the code picker dialog.
  std::function<std::optional<std::string>(TCodeClass& codeClass, const std::string& code)> Picker;
  QToolButton& Button() { return *button_; }

 protected:
  std::string MaskOfField(TField& field) override;
  std::string TextOfField(TField& field, const std::string& mask, bool editing) override;
  void WriteField(TField& field, const std::string& text) override;
  bool SpecialKey(QKeyEvent* e) override;
  bool TypesChar(char32_t ch) const override { return ch > 32; }
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  TDialogs& boxes_;
  QToolButton* button_;
};

// One field of a reference to another table: the list shows the meaning of each candidate
// row; choosing stores the row's value and completes the later referring fields.
class TDBReferComboBox : public QComboBox, public TReplicatable {
 public:
  enum class TStyle { csDropDown, csSimple, csDropDownList };

  explicit TDBReferComboBox(QWidget* parent = nullptr);
  ~TDBReferComboBox() override;

  TStyle Style() const { return style_; }
  // The simple style is refused (kNotReplicatable) while a grid paints copies.
  void SetStyle(TStyle style);
  TKXFieldDataLink& ReplicaLink() override { return link_; }
  // The field's edit text in a combo-box frame; for a list style only when the text is
  // one of the items.
  void PaintCopy(TCanvas& canvas, const TRect& r) override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name);
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  const std::string& ReferFieldNames() const { return model_.ReferFieldNames; }
  void SetReferFieldNames(const std::string& v);
  const std::string& ReferMeanExprStr() const { return model_.ReferMeanExprStr; }
  void SetReferMeanExprStr(const std::string& v);
  void SetSorted(bool v) { model_.Sorted = v; }
  TKXFieldDataLink& DataLink() { return link_; }
  TReferBoxModel& Model() { return model_; }

  // Rebuilds the reference (errors shown, the box left empty).
  void Rebuild();
  // Fills the items again when the earlier referring fields changed.
  void Refill();
  // Chooses an item as the user does: stores it and writes the record at once. False when
  // the write failed (shown; the field shown again).
  bool Choose(int index);
  // Opens the reference-value dialog (Space, right button).
  void OpenReferDialog();

 protected:
  void showPopup() override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void Display();
  void LoadItems();
  TKXFieldDataLink link_;
  TReferBoxModel model_;
  TStyle style_ = TStyle::csDropDownList;
  bool loading_ = false;
};

// The data-aware check box: a Boolean field (or one that reads as one).
class TDBCheckBox : public QCheckBox {
 public:
  explicit TDBCheckBox(QWidget* parent = nullptr);
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  TKXFieldDataLink& DataLink() { return link_; }

 protected:
  void nextCheckState() override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  TKXFieldDataLink link_;
  bool loading_ = false;
};

// The data-aware memo: a memo field's text.
class TDBMemo : public QPlainTextEdit {
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetReadOnlyLink(bool v);
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  // Maximum length of the text in the bytes it takes once stored (0: none), however it
  // comes in (typed, pasted, dropped or committed by an input method).
  void SetMaxLength(int n) { maxLength_ = n; }
  TKXFieldDataLink& DataLink() { return link_; }
  // Writes the text into the field when changed (the record is not posted).
  void UpdateRecord() { link_.UpdateRecord(); }
  // The text as the field gets it: with the line ends the field's text had (CR LF when it
  // had none).
  std::string StoredText() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  // Puts the dataset into edit state for a change already made in the editor, keeping it.
  bool EditKeepingText();
  std::size_t MaxBytes() const { return maxLength_ > 0 ? static_cast<std::size_t>(maxLength_) : 0; }

  TKXFieldDataLink link_;
  bool loading_ = false;
  bool keeping_ = false;  // entering edit state keeps the text as it is
  bool ownReadOnly_ = false;
  int maxLength_ = 0;
  std::string lineEnd_ = "\r\n";
};

// The data-aware rich-text edit: a formatted memo field's text, stored as RTF.
class TDBRichEdit : public QTextEdit {
 public:
  explicit TDBRichEdit(QWidget* parent = nullptr);
  void SetDataSource(TDataSource* source) { link_.SetControlDataSource(source); }
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetReadOnlyLink(bool v);
  TKXFieldDataLink& DataLink() { return link_; }
  // Maximum length of the plain text in bytes, each line break counting two (0: none).
  void SetMaxLength(int n) { maxLength_ = n; }
  void UpdateRecord() { link_.UpdateRecord(); }
  // Puts the dataset into edit state for a change made, or about to be made, in the
  // editor; entering edit state reloads the field, and the editor's text, caret and
  // selection are kept. False (the field's text shown again) when the field cannot be
  // edited. An editor bound to no field is a plain one: always true, nothing reloads.
  bool EditKeepingText();
  // The editor's content as RTF, and replacing it with RTF or plain text.
  std::string Rtf() const;
  void SetRtf(const std::string& text);
  std::function<void()> OnSpaceReleased;
  // The text was changed in the editor (typed, pasted, formatted), not loaded.
  std::function<void()> OnChange;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  std::size_t MaxBytes() const { return maxLength_ > 0 ? static_cast<std::size_t>(maxLength_) : 0; }
  TKXFieldDataLink link_;
  bool loading_ = false;
  bool keeping_ = false;  // entering edit state keeps the text as it is
  bool ownReadOnly_ = false;
  int maxLength_ = 0;
};
