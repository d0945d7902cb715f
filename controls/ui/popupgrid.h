#pragma once
// The popup grid: the data grid with a field editor per column kind. A click on a cell, a
// click in its editor or Space opens what suits the column's show kind (code picker,
// memo, formatted memo, picture and document dialogs, reference and date dialogs) and
// toggles logical fields from the keyboard, unless the application takes cell clicks
// itself (OnCellClick).
//
// The dialogs are reached through a table keyed by show kind (TShowKindEditors) that the
// owner of the grid hands over; a kind with no entry opens nothing.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "controls/ui/dbgrid.h"

class TCodeClass;
class TFileEnv;
class TScanner;

// What a field editor of the table is asked to show.
struct TShowKindRequest {
  TField& Field;
  TKXColumn& Column;
  QWidget* Parent = nullptr;
  // A viewer (the column or grid is read-only) rather than an editor.
  bool ReadOnly = false;
  TFont Font;
  // The table's scanning component, for the picture editor.
  std::shared_ptr<TScanner> Scanner = nullptr;
  // The grid's file layer, for the editors that read and write files (none: they refuse).
  TFileEnv* Files = nullptr;
};

// What the code picker answers.
struct TCodeChoice {
  bool Accepted = false;
  std::string Code;
  // The chosen node has nodes under it.
  bool HasChildren = false;
};

class TShowKindEditors {
 public:
  using TEditor = std::function<void(TShowKindRequest& request)>;
  // Editors of kinds 2 to 8 (kinds 1 and 9 are the grid's own), viewers of kinds 2 to 5.
  std::array<TEditor, 10> Editors;
  std::array<TEditor, 10> Viewers;
  // Shows a code dictionary with the current code and answers the choice.
  std::function<TCodeChoice(TCodeClass* codeClass, const std::string& current, QWidget* parent)> CodePicker;
  // The code dictionary of a field and its reference type; by default the running
  // dictionary's answer for the field's qualified name.
  std::function<TCodeClass*(TField& field, std::uint8_t& referType)> FindCodeClass;
  // What the picture editor scans through (nullptr: one that reaches no device).
  std::shared_ptr<TScanner> Scanner;
};

// The table with the field editors of this folder: the code picker, memo, formatted-memo,
// picture, document, reference and date dialogs, the memo, formatted-memo and picture
// viewers and the document dialog as viewer; code fields find their dictionary through
// the running one. The code picker shows its refusals through boxes (not owned, outlives
// the table).
void AddStandardShowKindEditors(TShowKindEditors& editors, TDialogs& boxes);

using TEFKeyEvent = std::function<void(TKXColumn& sender, bool needContinue)>;

class TPopupDBGrid : public TKXDBGrid {
 public:
  TPopupDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent = nullptr);

  // The table of field editors (the grid's own standard one unless another is given; a
  // given table must outlive the grid).
  TShowKindEditors& Editors() { return *editors_; }
  void SetEditors(TShowKindEditors* editors) { editors_ = editors ? editors : &ownEditors_; }
  TEFKeyEvent OnEFKeyDown;

  void CellClick(TKXColumn& column) override;
  TKXInplaceEdit* CreateEditor() override;
  bool EditorKeyPress(const QString& text) override;
  // Opens the field editor of a column (what a click or Space does).
  void ShowFieldEditor(TKXColumn& column);
  bool ClickedByMouse() const { return clickedByMouse_; }
  // The file layer the field editors read and write files through (none until the owner
  // gives one; not owned).
  virtual TFileEnv* FieldFiles() const { return files_; }
  void SetFieldFiles(TFileEnv* files) { files_ = files; }

 protected:
  bool KeyPress(const QString& text) override;
  void MouseDown(QMouseEvent* e, bool doubleClick) override;

 private:
  void EditCode(TShowKindRequest& request);
  void ToggleLogical(TField& field);
  TShowKindEditors ownEditors_;
  TShowKindEditors* editors_ = &ownEditors_;
  TFileEnv* files_ = nullptr;
  bool clickedByMouse_ = false;
};
