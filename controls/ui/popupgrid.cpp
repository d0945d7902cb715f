/*
 * Turns a click or Space in a grid cell into a call through a table indexed by the column's show
 * kind. Both routes reach CellClick, which gives way to OnCellClick if that is set and otherwise
 * goes to ShowFieldEditor. That method packs field, column and grid settings into one request and
 * picks a viewer for read-only cells or an editor for the others, with kinds 1 and 9 handled by
 * the grid itself. A left press sets clickedByMouse_, which lets the logical toggle tell the mouse
 * from the keyboard.
 */
#include "controls/ui/popupgrid.h"

#include <QMouseEvent>

#include "base/exception.h"
#include "controls/ui/codetree.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbgridedit.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/fielddlgs.h"
#include "controls/ui/rtfdlg.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"

namespace {

// Called while a dialog's constructor arguments are evaluated, so a missing file layer raises
// before any dialog exists.
TFileEnv& FilesOf(const TShowKindRequest& request) {
  if (!request.Files) throw Exception("网格没有给出读写文件的文件层");
  return *request.Files;
}

}  // namespace

void AddStandardShowKindEditors(TShowKindEditors& editors, TDialogs& boxes) {
  auto document = [](TShowKindRequest& r) {
    auto* blob = dynamic_cast<TBlobField*>(&r.Field);
    // The show kind belongs to the column, not to the field type, so kind 5 on a field that is no
    // blob opens nothing.
    if (!blob) return;
    TGetDocDlg dlg(FilesOf(r), r.Parent);
    dlg.SetField(*blob);
    dlg.ReadOnly = r.ReadOnly;
    dlg.exec();
  };
  editors.Editors[5] = document;
  editors.Viewers[5] = document;
  // Viewers: created without owner, given the grid's font, shown modally.
  auto view = [](auto make) {
    // make is captured by value because the returned function runs long after view has returned.
    return [make](TShowKindRequest& r) {
      auto dlg = make();
      dlg->setFont(r.Parent ? r.Parent->font() : dlg->font());
      dlg->SetField(&r.Field);
      dlg->exec();
    };
  };
  editors.Viewers[2] = view([] { return std::make_unique<TDBMemoView>(); });
  editors.Viewers[3] = view([] { return std::make_unique<TDBFmtMemoView>(); });
  editors.Viewers[4] = [](TShowKindRequest& r) {
    TDBPictView dlg(FilesOf(r));
    dlg.setFont(r.Parent ? r.Parent->font() : dlg.font());
    dlg.SetField(&r.Field);
    dlg.exec();
  };
  editors.Editors[2] = [](TShowKindRequest& r) {
    TGetMemoDlg dlg;
    dlg.SetField(&r.Field);
    dlg.exec();
  };
  editors.Editors[3] = [](TShowKindRequest& r) {
    TDBRichEditDlg dlg(FilesOf(r));
    dlg.EditSource().SetDataSet(r.Field.DataSet());
    dlg.Editor().SetDataField(r.Field.FieldName());
    dlg.exec();
  };
  editors.Editors[4] = [](TShowKindRequest& r) {
    TGetPictDlg dlg(FilesOf(r));
    dlg.SetField(&r.Field);
    dlg.SetScanner(r.Scanner);
    dlg.exec();
  };
  editors.Editors[6] = [](TShowKindRequest& r) {
    TGetReferFieldDlg dlg;
    dlg.SetField(r.Field);
    dlg.SetReferTable(r.Column.ReferTable);
    dlg.ReferFieldName = r.Column.ReferField;
    dlg.exec();
  };
  TDialogs* messages = &boxes;
  // Kinds 7 and 8 share this builder and differ only in WithTime.
  auto date = [messages](bool withTime) {
    return [withTime, messages](TShowKindRequest& r) {
      TGetDateFieldDlg dlg(*messages);
      dlg.SetField(r.Field);
      dlg.WithTime = withTime;
      dlg.exec();
    };
  };
  editors.Editors[7] = date(false);
  editors.Editors[8] = date(true);
  editors.CodePicker = [messages](TCodeClass* codeClass, const std::string& current, QWidget*) {
    TGetCodeDlg dlg(*messages);
    dlg.SetCodeClass(codeClass);
    dlg.SetCode(current);
    TCodeChoice choice;
    choice.Accepted = dlg.exec() == QDialog::Accepted;
    // A cancelled dialog answers with an empty Code too, so the caller must look at Accepted
    // first: an accepted empty code clears the field.
    if (choice.Accepted) {
      choice.Code = dlg.GetCode();
      choice.HasChildren = dlg.SelectedHasChildren();
    }
    return choice;
  };
  editors.FindCodeClass = [](TField& field, std::uint8_t& referType) {
    return FindFieldCodeClass(field.FieldName(), &referType);
  };
}

TPopupDBGrid::TPopupDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent)
    : TKXDBGrid(palette, boxes, parent) {
  // editors_ points at ownEditors_ from the start, so single entries can be replaced through
  // Editors() without handing over a whole table.
  AddStandardShowKindEditors(ownEditors_, boxes);
}

TKXInplaceEdit* TPopupDBGrid::CreateEditor() {
  TKXInplaceEdit* e = TKXDBGrid::CreateEditor();
  if (auto* d = dynamic_cast<TDBGridInplaceEdit*>(e)) {
    d->OnMouseRelease = [this] {
      // The column is looked up at each release, since the selection may have moved after the
      // editor was created.
      TKXColumn* c = SelectedColumn();
      if (c && c->ShowKind() != 0) CellClick(*c);
    };
  }
  return e;
}

void TPopupDBGrid::CellClick(TKXColumn& column) {
  if (OnCellClick) {
    TKXDBGrid::CellClick(column);
    return;
  }
  ShowFieldEditor(column);
}

bool TPopupDBGrid::KeyPress(const QString& text) {
  TKXColumn* c = SelectedColumn();
  if (c && c->ShowKind() != 0 && text == QStringLiteral(" ") && !ReadOnly()) {
    // If the dataset does not enter edit mode, the Space is left to the base class.
    if (DataLink().Edit()) {
      CellClick(*c);
      return true;
    }
  }
  return TKXDBGrid::KeyPress(text);
}

bool TPopupDBGrid::EditorKeyPress(const QString& text) {
  TKXColumn* c = SelectedColumn();
  if (c && c->ShowKind() != 0 && text == QStringLiteral(" ") && !ReadOnly()) return KeyPress(text);
  return false;
}

void TPopupDBGrid::MouseDown(QMouseEvent* e, bool doubleClick) {
  TKXDBGrid::MouseDown(e, doubleClick);
  if (e->button() == Qt::LeftButton) clickedByMouse_ = true;
}

void TPopupDBGrid::ToggleLogical(TField& field) {
  TKXInplaceEdit* editor = InplaceEditor();
  // A mouse press in the grid blocks the toggle until the flag is cleared, and the in-place editor
  // must have the focus.
  if (!editor || !editor->hasFocus() || field.DataType() != ftBoolean || clickedByMouse_) return;
  TDataSet* ds = field.DataSet();
  if (!ds) return;
  ds->Edit();
  // A null value counts as false, so it becomes true.
  field.SetAsBoolean(field.IsNull() ? true : !field.AsBoolean());
}

void TPopupDBGrid::EditCode(TShowKindRequest& request) {
  TField& f = request.Field;
  std::uint8_t referType = 0;
  TCodeClass* codeClass = nullptr;
  if (editors_->FindCodeClass) {
    try {
      codeClass = editors_->FindCodeClass(f, referType);
    } catch (const std::exception&) {
      // No dictionary: the picker offers nothing to choose.
      codeClass = nullptr;
    }
  }
  if (!editors_->CodePicker) return;
  const TCodeChoice choice = editors_->CodePicker(codeClass, f.Text(), this);
  if (!choice.Accepted) return;
  // Refusing before ds->Edit() leaves both the value and the dataset's state untouched. With
  // referType 2, a code with nodes under it raises, while one without passes.
  if (referType == 2 && choice.HasChildren) throw EDatabaseError(LeafCodeRefusal(f.DisplayLabel()));
  TDataSet* ds = f.DataSet();
  if (!ds) return;
  ds->Edit();
  // An accepted empty code becomes null rather than empty text.
  if (choice.Code.empty())
    f.Clear();
  else
    f.SetText(choice.Code);
}

void TPopupDBGrid::ShowFieldEditor(TKXColumn& column) {
  TField* f = column.Field();
  if (!f) return;
  const int kind = column.ShowKind();
  const bool readOnly = column.ReadOnly() || ReadOnly();
  // Drops the mouse flag on every way out of the scope, including an exception from a dialog or
  // from EditCode. Left set, it would make a later Space on a logical cell count as a click.
  struct ClearFlag {
    bool& flag;
    ~ClearFlag() { flag = false; }
  };
  // Scanner and file layer are read at each opening, so a change by the owner takes effect at the
  // next one.
  TShowKindRequest request{*f, column, this, readOnly, Font, editors_->Scanner, FieldFiles()};
  if (readOnly) {
    // A read-only column in a writable grid is reported even if its field is null and nothing
    // opens. A read-only grid reports nothing.
    if (column.ReadOnly() && !ReadOnly() && OnEFKeyDown) OnEFKeyDown(column, false);
    if (f->IsNull()) return;
    ClearFlag clear{clickedByMouse_};
    // Viewer entries outside 2 to 5 are ignored even when filled, and the range check keeps the
    // index inside the array.
    if (kind >= 2 && kind <= 5 && editors_->Viewers[static_cast<std::size_t>(kind)])
      editors_->Viewers[static_cast<std::size_t>(kind)](request);
    return;
  }
  if (OnEFKeyDown) OnEFKeyDown(column, false);
  ClearFlag clear{clickedByMouse_};
  switch (kind) {
    case 1: EditCode(request); break;
    case 9: ToggleLogical(*f); break;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
      // Calling an empty std::function would throw, so a kind without an entry is skipped.
      if (editors_->Editors[static_cast<std::size_t>(kind)]) editors_->Editors[static_cast<std::size_t>(kind)](request);
      break;
    default: break;
  }
}
