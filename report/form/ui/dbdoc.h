#pragma once
// The document field as the electronic form shows it: a read-only memo with the stored
// document's header (author, issuing unit, date of issue, file type and remarks, each
// under its label) instead of the document. The document itself is imported, shown or
// saved through the document dialog, which the form opens on a double-click. The control
// never writes its field, so the header text can never replace the stored document.
//
// With AutoDisplay off the control shows "(<display label>)" until Enter or a
// double-click loads the header. A blob that cannot be read shows nothing and tells the
// user which field to clear.

#include <QPlainTextEdit>
#include <string>

#include "base/dialogs.h"
#include "controls/fielddatalink.h"

class TField;

// The header text of a document field: empty for a null field; a damaged blob raises the
// reader's error (every size is checked against the bytes there, the 64-bit stored size in
// full).
std::string DocumentHeaderOf(TField& field);

class TDBDoc : public QPlainTextEdit {
 public:
  // boxes (not owned) show why a document cannot be opened.
  explicit TDBDoc(TDialogs& boxes, QWidget* parent = nullptr);
  ~TDBDoc() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  bool AutoDisplay() const { return autoDisplay_; }
  void SetAutoDisplay(bool v);
  TKXFieldDataLink& DataLink() { return link_; }

  // Puts the header text of the field into the lines (once per record).
  virtual void LoadMemo();
  bool Loaded() const { return loaded_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void DataChange();
  TDialogs& boxes_;
  TKXFieldDataLink link_;
  bool autoDisplay_ = true;
  bool loaded_ = false;
};
