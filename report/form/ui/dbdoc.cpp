/*
 * Builds the labelled header text of a stored document and shows it in a read-only memo tied to a
 * field. Changes reported by the data link end in DataChange, which clears loaded_ and then shows
 * nothing, plain text, the header or a placeholder. While loaded_ is false, Enter or a
 * double-click calls LoadMemo to fetch the header.
 */
#include "report/form/ui/dbdoc.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "base/dialogs.h"
#include "controls/document.h"
#include "db/field.h"
#include "gui/dialogs.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Lines of the header: CR LF pairs as stored, shown as line breaks.
QString LinesOf(const std::string& text) {
  QString s = Q(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

}  // namespace

std::string DocumentHeaderOf(TField& field) {
  if (field.IsNull()) return {};
  // A field that isn't a TBlobField is still parsed, from its string value.
  auto* blob = dynamic_cast<TBlobField*>(&field);
  const TDocumentBlob d = ReadDocumentBlob(blob ? blob->AsBytes() : field.AsString());
  return "作    者：\r\n" + d.Texts.Author + "\r\n发文单位：\r\n" + d.Texts.Unit + "\r\n发文日期：\r\n" + d.Texts.Date +
         "\r\n文件类型：\r\n" + d.Texts.FileType + "\r\n备    注：\r\n" + d.Texts.Remarks;
}

TDBDoc::TDBDoc(TDialogs& boxes, QWidget* parent) : QPlainTextEdit(parent), boxes_(boxes) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnActiveChange = [this] { DataChange(); };
  link_.SetReadOnly(true);
}

// The link's callbacks capture this, so the source is detached while the members still exist.
TDBDoc::~TDBDoc() { link_.SetDataSource(nullptr); }

void TDBDoc::SetAutoDisplay(bool v) {
  if (v == autoDisplay_) return;
  autoDisplay_ = v;
  if (v) LoadMemo();
}

void TDBDoc::LoadMemo() {
  TField* f = Field();
  if (loaded_ || !f || !f->IsBlob()) return;
  std::string text;
  try {
    text = DocumentHeaderOf(*f);
  } catch (const std::exception& e) {
    text.clear();
    boxes_.Message("由于出现下面的错误，不能打开 " + f->DisplayLabel() + "(" + f->FieldName() + ") 字段中的内容。\r\n" +
                          e.what() + "\r\n请清除该字段内容后在执行此操作！",
                      gui::ErrorCaption, TMsgKind::Error);
  }
  setPlainText(LinesOf(text));
  // Set after a failure too, so further keys don't repeat the error box; DataChange clears it.
  loaded_ = true;
}

void TDBDoc::DataChange() {
  TField* f = Field();
  // Must come before LoadMemo, which returns at once while loaded_ is true.
  loaded_ = false;
  if (!f) {
    setPlainText({});
  } else if (f->IsBlob()) {
    if (autoDisplay_) {
      LoadMemo();
    } else {
      setPlainText(Q("(" + f->DisplayLabel() + ")"));
    }
  } else {
    setPlainText(LinesOf(f->DisplayText()));
    loaded_ = true;
  }
  viewport()->update();
}

void TDBDoc::keyPressEvent(QKeyEvent* e) {
  if (!loaded_) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) LoadMemo();
    // every other character waits until the text is there
    if (!e->text().isEmpty()) {
      // Enter carries text as well, so the key that loads the header stops here; keys without
      // text, such as arrows, go on to the base class.
      e->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(e);
}

void TDBDoc::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!loaded_) LoadMemo();
  QPlainTextEdit::mouseDoubleClickEvent(e);
}
