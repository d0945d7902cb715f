#pragma once
// The electronic form as the main window hosts it: the form's data operations (the
// window's Qt-free work, app/formport.h) and what the window shows of it.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/formport.h"

class TScanner;

class TSheetHost : public TFormPort {
 public:
  // The control the window places in its scroll box (the host deletes it when it still
  // exists).
  virtual QWidget* Widget() = 0;
  virtual bool PriorPage() = 0;
  virtual bool NextPage() = 0;
  // The shown output page, from 0 (-1 none), and the number of output pages.
  virtual int PageIndex() = 0;
  virtual int PageCount() = 0;
  virtual void FocusForm() = 0;
  // After a start that did not complete the form is only shown, not edited.
  virtual void SetReadOnly(bool value) = 0;
  // The focused editor's text when it is a memo editor, otherwise nothing.
  virtual std::optional<std::string> MemoText() = 0;
  // The scanning component the form's picture editors use (a form without any ignores it).
  virtual void SetScanner(std::shared_ptr<TScanner> scanner) {}

  // After the editor moved to a cell (the field reference of its cell).
  std::function<void(const std::string& fieldName)> OnSelectRect;
  // After the shown page changed.
  std::function<void()> OnPageChange;
  // After the memo editor's text changed.
  std::function<void()> OnEditorTextChanged;
};

// Makes the form over the tree with the full report of that name; raises when the report
// cannot be loaded.
using TSheetFactory = std::function<std::unique_ptr<TSheetHost>(TRootDB& db, const std::string& reportName)>;
