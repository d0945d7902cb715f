#pragma once
// The electronic form: one output page of the full report shown as a page image drawn
// from the working copies of the person's data, with one data-aware editor placed over the
// focused cell. The sheet knows the editable cells of the shown page (by their cell keys)
// and their rectangles, picks the editor by the dictionary's field type, moves it with
// Tab, Enter, the arrows, PageUp and PageDown and the mouse, and opens the code picker and
// the date, memo, rich-text, picture and document dialogs from it. The dialogs run as
// queued calls, after the key or click that asked for them has been handled.
//
// The main window uses it like this:
//
//   auto* sheet = new TEFDataSheet(box);       // box: the TDataBox scrolling it
//   box->setWidget(sheet);
//   sheet->SetRootDB(&db);                     // the person's database tree
//   sheet->SetReportName("人员信息采集表");       // loads the form, binds the store
//   sheet->LoadFromStream(pd) / sheet->LoadData(); sheet->ShowPage(0); sheet->SelectCell(0);
//   sheet->OnSelectRect = ...                  // the focused field (its note)
//   sheet->OnEditorChange = ...                // a memo's text changed (the char count)
//   sheet->PostEditor(); sheet->SaveToStream(pd);
//
// The working copies belong to a store (TEFStore): the sheet reads them through the tree
// (TClientDS::StoreDataSet of each node) and switches the tree to them while drawing.
//
// Main thread only.

#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/dialogs.h"
#include "base/drawing.h"
#include "data/dictionary.h"
#include "report/caption.h"
#include "report/form/datastorer.h"
#include "report/form/editreport.h"
#include "report/form/sheetgeom.h"
#include "report/form/ui/pagebg.h"

class QDialog;
class QKeyEvent;
class QLabel;
class TCell;
class TClientDS;
class TCodeClass;
class TDataSet;
class TFileEnv;
class TRootDB;
class TScanner;
class TStream;
class TStoreReconciler;
struct TReconcileFault;

// What the sheet needs of the working-copy store: one copy per node of the tree's top two
// levels, registered with its node (TClientDS::SetStoreDataSet); every detail copy ends
// with the blank row ("QVFLAGFIELD" = 100). The sheet's own is a TDataStorer
// (TEFDataStorerStore); tests may give another.
class TEFStore {
 public:
  virtual ~TEFStore() = default;
  // Binds the store to the root node (the report's data-source node).
  virtual void SetClientDS(TClientDS* root) = 0;
  // Posts pending edits of every copy.
  virtual void PostAll() = 0;
  virtual void LoadFromDatabase() = 0;
  virtual void LoadFromStream(TStream& s) = 0;
  virtual void SaveToStream(TStream& s) = 0;
  // To be fired by the store after it appended a new blank row to a detail copy.
  std::function<void(TDataSet& copy)> OnBlankRowAppended;
  // To be fired by the store just before it fills its copies anew, while they still hold
  // their former records (a store that never fires it leaves the sheet without the record
  // its editor was on: the editor then goes back by its cell's row).
  std::function<void()> OnCopiesLoading;
  // To be fired by the store after its copies were filled anew (loaded from the database
  // or a stream), also when someone else than the sheet asked for it.
  std::function<void()> OnCopiesLoaded;
};

// The store of the ".PD" file: a TDataStorer.
class TEFDataStorerStore : public TEFStore {
 public:
  TEFDataStorerStore();
  void SetClientDS(TClientDS* root) override { storer_.SetClientDS(root); }
  void PostAll() override { storer_.PostAll(); }
  void LoadFromDatabase() override { storer_.LoadFromDatabase(); }
  void LoadFromStream(TStream& s) override { storer_.LoadFromStream(s); }
  void SaveToStream(TStream& s) override { storer_.SaveToStream(s); }
  TDataStorer& Storer() { return storer_; }

 private:
  TDataStorer storer_;
};

// What the code picker answers.
struct TEFCodeChoice {
  bool Accepted = false;
  std::string Code;
  bool HasChildren = false;  // the chosen node has nodes under it
};

class TEFDataSheet : public TCustomPageBackground {
 public:
  // The dialogs the sheet opens, all modal (OK gives QDialog::Accepted).
  enum class TDialogKind { Code = 1124, RichEdit = 1125, Picture = 1126, Document = 1127, Date = 1128,
                           ToggleBool = 1129, Memo = 1130 };

  // Without a store given the sheet keeps its working copies in a TDataStorer. boxes (not
  // owned; they outlive the sheet) show the messages of the sheet and of its editors.
  explicit TEFDataSheet(TDialogs& boxes, QWidget* parent = nullptr, std::unique_ptr<TEFStore> store = nullptr);
  ~TEFDataSheet() override;

  // ---- set-up ----
  void SetStore(std::unique_ptr<TEFStore> store);
  TEFStore* Store() const { return store_.get(); }
  TDialogs& Boxes() const { return boxes_; }
  // The sheet's TDataStorer (LoadMode, Modified for saving and checking); nullptr when
  // another store was given.
  TDataStorer* DataStorer() const;
  TRootDB* RootDB() const { return rootDB_; }
  void SetRootDB(TRootDB* db) { rootDB_ = db; }
  // The file layer the data's files go through (the root database's supplier's); the
  // pictures, documents and formatted texts of the cells are read and saved through it.
  TFileEnv& Files() const;
  const std::string& ReportName() const { return reportName_; }
  // Loads the full report of that name over the tree's root and binds the store to the
  // report's node; the same name again does nothing. The load's errors reach the caller
  // and the sheet stays without a report.
  void SetReportName(const std::string& name);
  TEditFullReport* Report() const { return report_.get(); }
  bool ReadOnly() const { return readOnly_; }
  // Rebuilds the editor of a focused cell with the new state.
  void SetReadOnly(bool value);
  bool UseReconcileVersion2 = true;
  // The marker shown left of the focused cell (a small arrow by default).
  void SetIndicatorPicture(const QPixmap& picture);
  // The scanning component of the window: the picture editor and the picture dialog
  // scan through it (nullptr: one that reaches no device).
  void SetScanner(std::shared_ptr<TScanner> scanner);

  // ---- data ----
  // Reloads the copies from the database, keeping the form page and, as far as it still
  // exists, the focused cell.
  void LoadData();
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s);
  // Posts the editor's pending edit (and every working copy's). A coded editor's text is
  // judged first, as leaving the cell judges it: a code its dictionary lacks is refused
  // ("你输入的代码不合法，请重新输入或选择！"), and so is a code with codes under it in a
  // field that takes only last-level codes (the picker's words, LeafCodeRefusal); nothing
  // is posted and the editor stays on its cell with the text typed.
  void PostEditor();
  // Follows the reconciles of a reconciler over this sheet's store (nullptr detaches): a
  // reconcile of modified copies loads them again with new field objects, so the editor
  // is posted and removed before it, and the first page's first cell is selected after
  // it. After a failed reconcile the caller selects a cell again (SelectCell).
  void AttachReconciler(TStoreReconciler* reconciler);
  // Deletes the detail record of the focused list cell; false on the blank row (which is
  // emptied instead), for a cell that is no list and when read-only. A stored row whose
  // delete the user's rights would refuse at the check stays, and the check's refusal is
  // raised (RemovalRefusal).
  bool DeleteRecord();
  // Shows the cell of a field of a copy's record: the page that holds it, the editor on
  // it. The first of the fields with a cell for that record wins; without any, the
  // record's first cell. False (nothing moved) when the form has no cell of the copy.
  // Errors are not raised: the caller is showing one already.
  bool ShowField(const std::string& title, const std::vector<std::string>& fields, int recordIndex);
  // Whether the form has a cell of a copy's field (a reference cell's data fields count).
  bool HasFieldCell(const std::string& title, const std::string& field) const;
  // Shows the cell where a check failed (ShowField of the fault).
  bool ShowFault(const TReconcileFault& fault);

  // ---- pages and cells ----
  int PageIndex() const { return pageIndex_; }
  int LayoutIndex() const { return layoutIndex_; }
  int GetPageCount();
  void SetPage(int index);
  void ShowPage(int index) { SetPage(index); }
  void SetPageByLayout(int layoutIndex);
  bool NextPage();
  bool PriorPage();
  // Moves the editor to cell rectangle i (-1 removes it).
  void SelectCell(int index);
  int CellIndex() const { return cellIndex_; }
  int CellRectCount() const { return static_cast<int>(cellRects_.size()); }
  const std::vector<TEFCellRect>& CellRects() const { return cellRects_; }
  const std::string& CellKey(int keyIndex) const { return cellKeys_.at(static_cast<std::size_t>(keyIndex)).first; }
  TCell* KeyCell(int keyIndex) const { return cellKeys_.at(static_cast<std::size_t>(keyIndex)).second; }
  // The focused cell's key, "" when none.
  std::string CurrentCellKey() const;
  // The focused cell's field (for a reference cell its data field), "" when none.
  std::string CurrentFieldName() const;
  QWidget* Editor() const { return editor_; }
  // The dictionary's field type of the focused cell (0 for a reference cell or none).
  int FieldType() const { return fieldType_; }

  // ---- moving (the keys and the mouse do the same) ----
  bool MoveNext();
  bool MovePrev();
  // The first and the last cell rectangle of the shown page the keys may reach (a list row
  // with a record, or the blank row after them), -1 when none.
  int FirstReachableCell() const;
  int LastReachableCell() const;
  int FindNeighbour(TEFDirection direction, int excluded);
  int HitTest(QPoint pixel) const;
  int PixelsToReport(int v) const;
  int ReportToPixels(int v) const;
  // The page image in pixels, as painted.
  QSize PageImageSize() const { return imageSize_; }
  const TDrawing& PageImage() const { return pageImage_; }

  // ---- events ----
  std::function<void(TEFDataSheet* sender)> OnActivePageChange;
  // Asked for every character typed into the editor; leaving needContinue false drops it.
  std::function<void(TEFDataSheet* sender, QKeyEvent& key, bool& needContinue)> EFKeyEvent;
  // Asked when a date-time or plain editor is clicked; stopFlag ends the click there.
  std::function<void(TEFDataSheet* sender, std::string& inputText, std::string& fieldName, bool& stopFlag)>
      EFReferEvent;
  std::function<bool(TEFDataSheet* sender, const std::string& dsTitle, const std::string& fieldName, TCell* cell)>
      OnCellEditable;
  std::function<void(TEFDataSheet* sender, bool isRoot, const std::string& dsTitle, const std::string& fieldName,
                     TClientDS* node, int oldRecNo, int newRecNo, TCell* cell, bool& cont)>
      OnSelectDSRect;
  std::function<void(TEFDataSheet* sender, int rectIndex, const std::string& cellFieldName)> OnSelectRect;
  std::function<void(QWidget* editor)> OnEditEditorClick;
  std::function<void(QWidget* editor)> OnEditEditorDblClick;
  std::function<void(QWidget* editor)> OnEditEditorExit;
  // The text of the editor changed (memo cells show a character count).
  std::function<void(TEFDataSheet* sender)> OnEditorChange;
  std::function<void(TEFDataSheet* sender)> BeforeLoadData, AfterLoadData;
  std::function<void(TEFDataSheet* sender)> BeforeDeleteRecord, AfterDeleteRecord;
  std::function<void(TEFDataSheet* sender)> BeforeAppend, AfterAppend;  // kept; never fired

  // ---- dialogs (replaceable for tests) ----
  // Runs a dialog modally; by default shows it.
  std::function<int(QDialog& dialog)> ExecDialog;
  // The code picker on a dictionary; by default the code picker dialog.
  std::function<TEFCodeChoice(TCodeClass& codeClass, const std::string& current)> CodePicker;
  // Queues a dialog for the focused editor, as a click or Space does.
  void PostDialog(TDialogKind kind);

 protected:
  void Paint(TCanvas& canvas) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  TDialogs& boxes_;
  struct TEditorKind;
  void FreeReport();
  void BuildCellRects(int layout);
  void RefreshPageImage();
  void UpdatePageSize();
  void RecalcPage();
  void FreeEditor(bool check = true);
  void DropEditor();
  void CheckEditorExit(QWidget* editor);
  // Refuses the text of a coded editor that is no code of its dictionary, or a code with
  // codes under it where the field takes only last-level codes, before anything posts it
  // (the record keeps the cell's former value for Escape).
  void CheckEditorCode();
  // Where the editor stands (page, cell, record) before someone else fills the copies
  // anew, and after it: the same page or inserted page and the same cell of the same
  // record, wherever the new copies have that record.
  struct TPlace;
  void NotePlace();
  void NoteRecord(TPlace& place, TDataSet& copy);
  void CopiesLoaded();
  void RestorePlace(const TPlace& place);
  // The record of a place in the copies as they are now, -1 when none.
  int FindRecord(const TPlace& place) const;
  // The cell rectangle of the shown page for a place's record: the place's cell, else the
  // nearest cell of the record; -1 when the page shows none.
  int PlaceCell(const TPlace& place, int record);
  // The output page of a form page that shows a record of a cell (a list's record may be
  // on one of its inserted pages).
  int OutputPageOf(int layout, TCell* cell, int record);
  void Reseat(int layout, int cell);
  void CreateEditor(int index, TClientDS* node, const std::string& fieldRef, TCell* cell);
  QWidget* CreateReferEditor(TDataSource* source, const std::string& fieldRef, std::size_t cr);
  QWidget* CreateFieldEditor(TClientDS* node, TDataSource* source, const std::string& fieldRef);
  QWidget* CreateTextEditor(TDataSource* source, const std::string& fieldRef, bool ro);
  void SeatEditor(QWidget* editor, const QRect& r, TCell* cell);
  void PlaceIndicator(const QRect& r);
  QRect EditorRect(int index) const;
  void ApplyCellFont(TCell* cell);
  void EditorClick();
  void MemoDblClick();
  void RunDialog(TDialogKind kind);
  bool EditorKeyDown(QKeyEvent& e);
  bool EditorChar(QKeyEvent& e);
  int CaretX() const;
  bool Reachable(int index) const;
  TClientDS* NodeOfKey(int keyIndex, std::string* fieldRef = nullptr, std::string* title = nullptr) const;
  TDataSet* CopyOf(TClientDS* node) const;
  TDataSet* EditorDataSet() const;
  TField* EditorField() const;
  bool EditorFieldWritable() const;
  void FocusEditor();
  int Dpi() const;

  std::unique_ptr<TEFStore> store_;
  TRootDB* rootDB_ = nullptr;
  std::string reportName_;
  // The sheet's own measuring when the program's data gives none (DefaultProgramParts),
  // given to its report.
  std::unique_ptr<TTextMeasuring> ownMeasuring_;
  std::unique_ptr<TEditFullReport> report_;
  std::vector<std::pair<std::string, TCell*>> cellKeys_;
  std::vector<TEFCellRect> cellRects_;
  TDrawing pageImage_;
  bool hasImage_ = false;
  QSize imageSize_;
  QLabel* indicator_ = nullptr;
  QWidget* editor_ = nullptr;
  int pageIndex_ = -1;
  int layoutIndex_ = -1;
  int layoutPage_ = 0;
  int rowsPerPage_ = 1;
  int columnsPerPage_ = 1;
  int cellIndex_ = -1;
  TKXFieldInfo fieldInfo_;
  TFontRecord fontRecord_;
  bool editorFont_ = false;
  std::string codeName_;
  std::uint8_t referType_ = 0;
  int scale_ = 100;
  bool pageCountDirty_ = false;
  bool selecting_ = false;
  int fieldType_ = 0;
  bool readOnly_ = false;
  bool reconciling_ = false;
  bool loadingCopies_ = false;  // the sheet itself has the copies loaded
  TStoreReconciler* reconciler_ = nullptr;
  std::unique_ptr<TPlace> place_;
  std::function<void()> editorClick_, editorDblClick_;
  std::shared_ptr<TScanner> scanner_;
};
