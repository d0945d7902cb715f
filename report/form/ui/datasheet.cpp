/*
 * Shows a report page as a recorded picture and lays one live data editor over the cell being
 * filled in. SetPage locates an output page, builds its cell rectangles and prints the picture;
 * SelectCell posts the old editor's data, moves the working copy to the cell's record and creates
 * the editor that fits the field. Keys, clicks and page moves end in these two. The indexes of
 * page and cell, the rectangles and the editor must change together, so loads, deletes and
 * read-only switches drop the editor and select a cell again. Dialogs are queued and write through
 * the editor's field.
 */
#include "report/form/ui/datasheet.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "controls/ui/codetree.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/fielddlgs.h"
#include "controls/ui/rtfdlg.h"
#include "data/codebase.h"
#include "data/datacontext.h"
#include "data/dbtree.h"
#include "data/dicttypes.h"
#include "db/clientdataset.h"
#include "db/dsengine.h"
#include "db/field.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"
#include "report/contents.h"
#include "report/form/ui/databox.h"
#include "report/form/reconcile.h"
#include "report/form/ui/dbdoc.h"
#include "report/textout.h"
#include "report/ui/papersource.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The tree reads the working copies while an object of this lives.
class TUseStore {
 public:
  explicit TUseStore(TRootDB* db) : db_(db) {
    if (db_) db_->SetUseStore(true);
  }
  // Turns the mode off outright instead of restoring the state found at the start, so these scopes
  // must not nest. Callers close theirs in a block of its own before they call SetPage, which
  // opens another.
  ~TUseStore() {
    if (db_) db_->SetUseStore(false);
  }
  TUseStore(const TUseStore&) = delete;
  TUseStore& operator=(const TUseStore&) = delete;

 private:
  TRootDB* db_;
};

// Sets a flag for the lifetime of the object.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  // The flag is cleared, not put back to an earlier value, so an inner scope on the same flag
  // would end the outer one.
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

bool IsListContent(const TContent* c) {
  return IsExactly<TArrayContent, TEmbedColumnarContent>(c);
}

// The text editors whose caret decides when the arrows leave them.
bool IsMemo(QWidget* w) { return dynamic_cast<TDBMemo*>(w) || dynamic_cast<TDBRichEdit*>(w); }

// The editor kinds are tried one after another. SourceOf, DetachSource and DataFieldOf must know
// the same kinds: one missing here has no dataset for the sheet, and one missing in DetachSource
// stays bound after it is dropped.
TDataSource* SourceOf(QWidget* w) {
  if (auto* e = dynamic_cast<TDBEditBase*>(w)) return e->DataSource();
  if (auto* e = dynamic_cast<TDBReferComboBox*>(w)) return e->DataSource();
  if (auto* e = dynamic_cast<TDBMemo*>(w)) return e->DataSource();
  if (auto* e = dynamic_cast<TDBRichEdit*>(w)) return e->DataSource();
  if (auto* e = dynamic_cast<TDBPicture*>(w)) return e->DataSource();
  if (auto* e = dynamic_cast<TDBDoc*>(w)) return e->DataSource();
  return nullptr;
}

void DetachSource(QWidget* w) {
  if (auto* e = dynamic_cast<TDBEditBase*>(w)) e->SetDataSource(nullptr);
  else if (auto* e = dynamic_cast<TDBReferComboBox*>(w)) e->SetDataSource(nullptr);
  else if (auto* e = dynamic_cast<TDBMemo*>(w)) e->SetDataSource(nullptr);
  else if (auto* e = dynamic_cast<TDBRichEdit*>(w)) e->SetDataSource(nullptr);
  else if (auto* e = dynamic_cast<TDBPicture*>(w)) e->SetDataSource(nullptr);
  else if (auto* e = dynamic_cast<TDBDoc*>(w)) e->SetDataSource(nullptr);
}

std::string DataFieldOf(QWidget* w) {
  if (auto* e = dynamic_cast<TDBEditBase*>(w)) return e->DataField();
  if (auto* e = dynamic_cast<TDBReferComboBox*>(w)) return e->DataField();
  if (auto* e = dynamic_cast<TDBMemo*>(w)) return e->DataField();
  if (auto* e = dynamic_cast<TDBRichEdit*>(w)) return e->DataField();
  if (auto* e = dynamic_cast<TDBPicture*>(w)) return e->DataField();
  if (auto* e = dynamic_cast<TDBDoc*>(w)) return e->DataField();
  return {};
}

// The caret position and text length of a text editor, and the caret's pixel point.
struct TCaret {
  int S = 0, N = 0;
};

// A document's character count includes its closing paragraph separator, hence the 1 taken off:
// "abc" counts 4 and N becomes 3. An editor without text gives 0 and 0, so the caret counts as
// being at both ends and the arrows leave it at once.
TCaret CaretOf(QWidget* w) {
  if (auto* e = dynamic_cast<QLineEdit*>(w)) return {e->cursorPosition(), static_cast<int>(e->text().size())};
  if (auto* e = dynamic_cast<QPlainTextEdit*>(w))
    return {e->textCursor().position(), e->document()->characterCount() - 1};
  if (auto* e = dynamic_cast<QTextEdit*>(w)) return {e->textCursor().position(), e->document()->characterCount() - 1};
  return {};
}

// For a line edit y is 0 at each position, which makes its text both first and last line for the
// Up and Down keys. The multi-line editors give the real caret rectangle, and p is clamped because
// a cursor cannot be set outside the document.
QPoint CaretPoint(QWidget* w, int p) {
  if (auto* e = dynamic_cast<QLineEdit*>(w))
    return QPoint(e->fontMetrics().horizontalAdvance(e->text().left(p)), 0);
  if (auto* e = dynamic_cast<QPlainTextEdit*>(w)) {
    QTextCursor c(e->document());
    c.setPosition(std::clamp(p, 0, e->document()->characterCount() - 1));
    return e->cursorRect(c).topLeft();
  }
  if (auto* e = dynamic_cast<QTextEdit*>(w)) {
    QTextCursor c(e->document());
    c.setPosition(std::clamp(p, 0, e->document()->characterCount() - 1));
    return e->cursorRect(c).topLeft();
  }
  return {};
}

QPixmap DefaultIndicator() {
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 160));
  const QPointF arrow[] = {{3, 2}, {13, 8}, {3, 14}};
  painter.drawPolygon(arrow, 3);
  return p;
}

// The values of some fields in every row of a copy, first to last, read straight from the
// copy's rows so that it does not move; false when the copy cannot be read so.
bool ReadRows(TDataSet* copy, const std::vector<std::string>& fields, std::vector<std::vector<Variant>>& rows) {
  auto* ds = dynamic_cast<TKXCustomClientDataSet*>(copy);
  const dsengine::Table* table = ds ? ds->Table() : nullptr;
  if (!table) return false;
  std::vector<int> columns;
  for (const std::string& name : fields) {
    const TField* f = ds->FindField(name);
    // Field numbers count from 1 and table columns from 0. A field without a column of its own in
    // the table makes the whole read fail, so the caller never gets rows with values left out.
    if (!f || f->FieldNo() < 1 || f->FieldNo() > table->FieldCount()) return false;
    columns.push_back(f->FieldNo() - 1);
  }
  std::vector<int> ids;
  ds->VisibleRows(ids);
  rows.clear();
  for (int id : ids) {
    const dsengine::Row& row = table->RowAt(id);
    std::vector<Variant> values;
    for (int c : columns) values.push_back(table->GetValue(row, c));
    rows.push_back(std::move(values));
  }
  return true;
}

bool IsBlankFlag(const Variant& flag) { return !flag.IsEmptyOrNull() && flag.AsInt64() == kBlankRowFlag; }

// A text of spaces counts as not filled in, while a number 0 does count as filled.
bool Filled(const Variant& v) {
  return !v.IsEmptyOrNull() && !(v.Type() == VarType::String && Trim(v.AsString()).empty());
}

}  // namespace

TEFDataStorerStore::TEFDataStorerStore() {
  // The handlers are looked up when an event comes, not when this is built, so the sheet can set
  // them after the store exists, and a store without handlers still works.
  storer_.OnBlankRowAppended = [this](TDataStorer&, TDataSet& copy) {
    if (OnBlankRowAppended) OnBlankRowAppended(copy);
  };
  storer_.OnLoading = [this](TDataStorer&) {
    if (OnCopiesLoading) OnCopiesLoading();
  };
  storer_.OnLoaded = [this](TDataStorer&) {
    if (OnCopiesLoaded) OnCopiesLoaded();
  };
}

// The editor's place: the form page and its output page, the cell and, for a list's cell,
// its record by what tells the record apart (its key without the link to the person, or
// every value when the key is not filled in).
struct TEFDataSheet::TPlace {
  // Layout is the form page and LayoutPage the output page within it, both counted from 0. They
  // are kept instead of the overall page number, which shifts when a list on an earlier form page
  // grows or shrinks.
  int Layout = -1;
  int LayoutPage = 0;
  int Cell = -1;  // the cell rectangle, -1 without an editor
  std::string Key;
  TRect Rect;
  // Compared by identity after the load to find the cells of the same copy again.
  TClientDS* Node = nullptr;
  bool List = false;
  // Counted from 0; -1 when the copy held no record at the time.
  int Record = 0;
  // A list's record: the blank row, or the values of Fields (the record's Twin-th of
  // the rows with those values; none when the copy could not be read).
  bool Blank = false;
  std::vector<std::string> Fields;
  std::vector<Variant> Values;
  int Twin = 0;
};

TFileEnv& TEFDataSheet::Files() const {
  if (!rootDB_) throw Exception("电子表格没有工作数据");
  return rootDB_->Supplier().FileEnv();
}

TEFDataSheet::TEFDataSheet(TDialogs& boxes, QWidget* parent, std::unique_ptr<TEFStore> store)
    : TCustomPageBackground(parent), boxes_(boxes) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // A measuring object of its own is made when the program supplies none; SetReportName hands it
  // to each report it loads.
  if (!DefaultProgramParts().TextMeasuring) ownMeasuring_ = std::make_unique<gui::TBitmapTextMeasuring>();
  indicator_ = new QLabel(this);
  indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
  indicator_->setAttribute(Qt::WA_TranslucentBackground);
  SetIndicatorPicture(DefaultIndicator());
  indicator_->hide();
  // ExecDialog and CodePicker are replaceable hooks. The default picker runs its dialog through
  // ExecDialog, so replacing ExecDialog alone also governs how the code dialog ends.
  ExecDialog = [](QDialog& d) { return gui::ShowModal(d); };
  CodePicker = [this](TCodeClass& codeClass, const std::string& current) {
    TGetCodeDlg dlg(boxes_, this);
    dlg.SetCodeClass(&codeClass);
    dlg.SetCode(current);
    TEFCodeChoice choice;
    choice.Accepted = ExecDialog(dlg) == QDialog::Accepted;
    if (choice.Accepted) {
      choice.Code = dlg.GetCode();
      choice.HasChildren = dlg.SelectedHasChildren();
    }
    return choice;
  };
  SetStore(store ? std::move(store) : std::make_unique<TEFDataStorerStore>());
  resize(200, 200);
}

// The editor is a child widget and is deleted by the base class, after the members of the sheet,
// the report among them, are gone. It has to let go of its data source here. The reconciler's
// callbacks hold this sheet and are cleared for the same reason.
TEFDataSheet::~TEFDataSheet() {
  AttachReconciler(nullptr);
  if (editor_) DetachSource(editor_);
}

void TEFDataSheet::AttachReconciler(TStoreReconciler* reconciler) {
  // The reconciler given up must not call into this sheet any longer. Attaching null does just
  // this step.
  if (reconciler_) reconciler_->BeforeReconcile = reconciler_->AfterReconcile = nullptr;
  reconciler_ = reconciler;
  if (!reconciler) return;
  // Posts first, so that text still in the editor counts when the store is asked whether it was
  // modified. A store without a TDataStorer cannot be asked and is taken as modified. When nothing
  // changed, the cell keeps its editor and the callback after the reconcile does nothing.
  reconciler->BeforeReconcile = [this] {
    PostEditor();
    TDataStorer* storer = DataStorer();
    reconciling_ = !storer || storer->Modified();
    if (reconciling_) SelectCell(-1);
  };
  reconciler->AfterReconcile = [this] {
    if (!reconciling_) return;
    reconciling_ = false;
    // SetPage returns at once for the page already shown, so the sheet goes through -1 to have the
    // first page built and printed anew.
    SetPage(-1);
    SetPage(0);
    SelectCell(FirstReachableCell());
  };
}

void TEFDataSheet::SetStore(std::unique_ptr<TEFStore> store) {
  store_ = std::move(store);
  if (store_) {
    // A new blank row can need another output page. The event comes while data is being posted, so
    // it just sets a mark; SetPage and SelectCell recount after their own posting.
    store_->OnBlankRowAppended = [this](TDataSet&) { pageCountDirty_ = true; };
    store_->OnCopiesLoading = [this] { NotePlace(); };
    store_->OnCopiesLoaded = [this] { CopiesLoaded(); };
  }
}

// Null when the sheet was given a store of another kind; callers must allow for that.
TDataStorer* TEFDataSheet::DataStorer() const {
  auto* s = dynamic_cast<TEFDataStorerStore*>(store_.get());
  return s ? &s->Storer() : nullptr;
}

void TEFDataSheet::SetIndicatorPicture(const QPixmap& picture) {
  indicator_->setPixmap(picture);
  indicator_->resize(picture.size());
}

void TEFDataSheet::SetScanner(std::shared_ptr<TScanner> scanner) {
  scanner_ = std::move(scanner);
  if (auto* picture = dynamic_cast<TDBPicture*>(editor_)) picture->SetScanner(scanner_);
}

int TEFDataSheet::Dpi() const {
  const int dpi = logicalDpiX();
  return dpi > 0 ? dpi : 96;
}

int TEFDataSheet::PixelsToReport(int v) const { return ::PixelsToReport(v, Dpi(), scale_); }
int TEFDataSheet::ReportToPixels(int v) const { return ::ReportToPixels(v, Dpi(), scale_); }

// ---------------------------------------------------------------- report and pages

void TEFDataSheet::FreeReport() {
  // The editor goes first, while the report its data source and cell come from still exists. The
  // key list holds pointers to the report's cells and is emptied along with it.
  DropEditor();
  report_.reset();
  cellKeys_.clear();
  cellRects_.clear();
  cellIndex_ = -1;
  layoutIndex_ = pageIndex_ = -1;
  hasImage_ = false;
  pageImage_ = TDrawing();
}

void TEFDataSheet::SetReportName(const std::string& name) {
  if (name == reportName_ && report_) return;
  FreeReport();
  // The name is set again after the load has succeeded. A load that throws leaves neither name nor
  // report, and asking for the same name later tries again instead of returning early.
  reportName_.clear();
  report_ = LoadEditFullReport(name, rootDB_ ? rootDB_->Root() : nullptr);
  if (ownMeasuring_) report_->SetTextMeasuring(ownMeasuring_.get());
  reportName_ = name;
  if (store_) store_->SetClientDS(report_->DataSource().ClientDS());
  UpdatePageSize();
  update();
}

TClientDS* TEFDataSheet::NodeOfKey(int keyIndex, std::string* fieldRef, std::string* title) const {
  int page = 0;
  std::string t, f;
  // A cell key holds the form page, the title of the copy and the field reference. The title is
  // looked up as an alias in the report's tree; the result is null when no report is open.
  SplitCellKey(cellKeys_.at(static_cast<std::size_t>(keyIndex)).first, page, t, f);
  if (fieldRef) *fieldRef = f;
  if (title) *title = t;
  TClientDS* root = report_ ? report_->DataSource().ClientDS() : nullptr;
  return root ? root->FindByAlias(t) : nullptr;
}

TDataSet* TEFDataSheet::CopyOf(TClientDS* node) const {
  if (!node) return nullptr;
  // The working copy where the node has one, otherwise the node's own dataset.
  return node->StoreDataSet() ? node->StoreDataSet() : node->GetDataSet();
}

int TEFDataSheet::GetPageCount() {
  if (!report_) return 0;
  // The number of output pages depends on the records of the lists, so they must be counted in the
  // working copies, which hold the edits not saved yet.
  TUseStore use(rootDB_);
  return report_->FullForm().OutputPageCount();
}

void TEFDataSheet::SetPage(int n) {
  if (n == pageIndex_) return;
  if (store_) store_->PostAll();
  // RecalcPage calls back into SetPage with the mark already cleared, so this goes one level deep.
  // It may have landed on page n, which is why the index is compared again.
  if (pageCountDirty_) RecalcPage();
  if (n == pageIndex_) return;
  // the editor belongs to a cell of the page that goes
  if (editor_ && !selecting_) SelectCell(-1);
  // Page -1 is the state without a page: no rectangles, no keys and no picture. It is also the way
  // to force a rebuild, since a later SetPage(0) then differs from the current index.
  if (n == -1) {
    SelectCell(-1);
    pageIndex_ = layoutIndex_ = -1;
    cellRects_.clear();
    cellKeys_.clear();
    hasImage_ = false;
    update();
    return;
  }
  if (!report_) return;
  {
    TUseStore use(rootDB_);
    int form = 0, sub = 0;
    // A number that belongs to no output page returns with the indexes and rectangles of the old
    // page in place; ShowField compares pageIndex_ afterwards to notice this.
    if (!report_->FullForm().LocatePage(n, form, sub)) return;
    layoutPage_ = sub;
    layoutIndex_ = form;
    pageIndex_ = n;
    if (TEmbedColumnar* list = report_->FullForm().ListPage(form)) {
      columnsPerPage_ = list->ExtraColumns + 1;
      rowsPerPage_ = list->BodyGrid.GetRowCount();
    }
    // Must follow the assignments above: the rectangles of a list page are numbered from
    // layoutPage_, columnsPerPage_ and rowsPerPage_.
    BuildCellRects(form);
  }
  if (OnActivePageChange) OnActivePageChange(this);
  RefreshPageImage();
  update();
}

void TEFDataSheet::SetPageByLayout(int layout) {
  // An unknown form page, -1 among them, leaves the sheet without a page.
  if (!report_ || layout < 0 || layout >= report_->FullForm().PageCount()) {
    SetPage(-1);
    return;
  }
  int first = 0;
  {
    TUseStore use(rootDB_);
    first = report_->FullForm().FirstOutputPage(layout);
  }
  SetPage(first);
}

void TEFDataSheet::BuildCellRects(int layout) {
  cellKeys_.clear();
  cellRects_.clear();
  TEditFullReportForm& f = report_->EditForm();
  for (int k = 0; k < f.EditCellCount(); ++k) {
    int page = 0;
    std::string title, field;
    if (!SplitCellKey(f.EditCellKeys(k), page, title, field) || page != layout) continue;
    TCell* cell = f.EditCellObjects(k);
    // A cell refused by the handler gets no rectangle, so neither keys nor the mouse can reach it.
    if (OnCellEditable && !OnCellEditable(this, title, field, cell)) continue;
    // The index the key is about to get in cellKeys_. Rectangles refer to it instead of the form's
    // own cell number, because skipped cells leave no gap here.
    const int keyIndex = static_cast<int>(cellKeys_.size());
    cellKeys_.emplace_back(f.EditCellKeys(k), cell);
    TContent* content = cell->Content();
    if (IsExactly<TArrayContent>(content)) {
      // the items of a run counted from the first records are the records from its start
      auto* a = static_cast<TArrayContent*>(content);
      const int first = std::max(f.RunStart(*a, layoutPage_) - 1, 0);
      // For a run starting at record 11, RunStart gives 11 and the items are numbered 10, 11, 12
      // and so on, as records count from 0 in the rectangles.
      for (int n = 0; n < a->RecordCount(); ++n) cellRects_.push_back({a->GetItemRect(n), keyIndex, first + n});
    } else if (IsExactly<TEmbedColumnarContent>(content) && f.ListPage(layout)) {
      TEmbedColumnar* list = f.ListPage(layout);
      const int width = list->BodyGrid.GetBoundsRect().Width();
      int left = cell->Left(), right = cell->Right();
      // Rows run down one column before the next begins. With 20 rows and 2 columns a page, row 3
      // of the second column on output page 1 is record 3 + (1 * 2 + 1) * 20 = 63. SelectCell and
      // Reseat step back through the rows of a cell by index, so this order must stay.
      for (int c = 0; c <= list->ExtraColumns; ++c) {
        for (int r = 0; r < rowsPerPage_; ++r) {
          int top = 0, bottom = 0;
          list->BodyGrid.GetRowBounds(r, top, bottom);
          cellRects_.push_back(
              {Rect(left, top, right, bottom), keyIndex, r + (layoutPage_ * columnsPerPage_ + c) * rowsPerPage_});
        }
        left += width + list->ColumnSpacing;
        right += width + list->ColumnSpacing;
      }
    } else {
      cellRects_.push_back({cell->GetBoundsRect(), keyIndex, 0});
    }
  }
}

void TEFDataSheet::RefreshPageImage() {
  if (!report_ || pageIndex_ < 0) {
    hasImage_ = false;
    UpdatePageSize();
    update();
    return;
  }
  TFullReportForm& f = report_->FullForm();
  // Drawn into a local and moved to pageImage_ at the end, so a print that throws leaves the
  // earlier picture in place.
  TDrawing drawing;
  {
    TTextMeasuring* measuring = report_->TextMeasuring();
    auto canvas =
        CreateMetafileCanvas(drawing, f.PageWidth, f.PageHeight, measuring ? &measuring->Device() : nullptr);
    TClientDS* root = report_->DataSource().ClientDS();
    TUseStore use(rootDB_);
    // Printing walks the records of the tree, while the editor is bound to the current record of
    // one of its datasets. The positions are noted before and restored on both ways out.
    TClientDSBookmark marks;
    if (root) GetDSTreeBookmark(root, marks);
    try {
      f.PrintPage(*canvas, pageIndex_, 1, 100);
    } catch (...) {
      // Moving the tree back scrolls its datasets, which may raise: a catch block, not a guard.
      if (root) GotoDSTreeBookmark(root, marks);
      throw;
    }
    if (root) GotoDSTreeBookmark(root, marks);
  }
  pageImage_ = std::move(drawing);
  hasImage_ = true;
  UpdatePageSize();
  update();
}

void TEFDataSheet::UpdatePageSize() {
  if (report_) {
    const TReportForm& f = report_->Form();
    // Page sizes are in tenths of a millimetre, 254 to the inch: a width of 2540 at 96 dots per
    // inch gives 960 pixels, and 480 at a scale of 50 percent.
    imageSize_ = QSize(MulDiv(MulDiv(f.PageWidth, Dpi(), 254), scale_, 100),
                       MulDiv(MulDiv(f.PageHeight, Dpi(), 254), scale_, 100));
  } else {
    imageSize_ = QSize(0, 0);
  }
  const QSize want(imageSize_.width() + 24, imageSize_.height() + 24);
  // The resize is skipped when the size is right already, as this runs after each printing of the
  // page.
  if (size() != want) resize(want);
  // An open editor follows a change of size or scale: place, font and marker are set again without
  // creating a new one.
  if (editor_ && cellIndex_ >= 0 && cellIndex_ < CellRectCount()) {
    const QRect r = EditorRect(cellIndex_);
    editor_->setGeometry(r);
    if (editorFont_) {
      QFont font = editor_->font();
      font.setFamilies({Q(fontRecord_.Name), gui::CjkFamily()});
      // A 12 point font at 100 percent gives 12 * 9600 / 7200 = 16 pixels, and at 200 percent 32.
      // The floor of 1 is there because Qt does not accept a pixel size of 0.
      font.setPixelSize(std::max(1, MulDiv(fontRecord_.Size, scale_ * 96, 7200)));
      editor_->setFont(font);
      QPalette pal = editor_->palette();
      pal.setColor(QPalette::Text, gui::ToQColor(fontRecord_.Color));
      editor_->setPalette(pal);
    }
    PlaceIndicator(r.adjusted(-2, -2, 2, 2));
  }
}

void TEFDataSheet::RecalcPage() {
  if (layoutIndex_ < 0 || !report_) return;
  // the same output page of the form page, or its last one when it has fewer now
  int n = 0;
  {
    TUseStore use(rootDB_);
    TFullReportForm& f = report_->FullForm();
    // If output page 2 of the form page was shown and 2 pages remain, the smaller value is 1, the
    // last of them.
    n = f.FirstOutputPage(layoutIndex_) + std::min(layoutPage_, f.OutputPagesOf(layoutIndex_) - 1);
  }
  // Has to be cleared before SetPage, which calls this method while the mark is set; the other
  // order would recurse without end.
  pageCountDirty_ = false;
  SetPage(n);
}

// ---------------------------------------------------------------- painting

void TEFDataSheet::Paint(TCanvas& canvas) {
  const TRect c = Rect(0, 0, width() - 23, height() - 23);
  TRect p = c;
  if (report_) {
    const TRect pr = report_->Form().GetPrintRect();
    p = Rect(ReportToPixels(pr.Left), ReportToPixels(pr.Top), ReportToPixels(pr.Right), ReportToPixels(pr.Bottom));
  }
  // Drawn in by 2 pixels, so the white strips around the print area reach a little over its edge.
  p = InflateRect(p, -2, -2);
  canvas.Pen.Style = TPenStyle::Clear;
  canvas.Brush.Style = TBrushStyle::Solid;
  canvas.Brush.Color = cl::White;
  canvas.FillRect(Rect(c.Left, c.Top, c.Right, p.Top));
  canvas.FillRect(Rect(c.Left, p.Top, p.Left, p.Bottom));
  canvas.FillRect(Rect(c.Left, p.Bottom, c.Right, c.Bottom));
  canvas.FillRect(Rect(p.Right, p.Top, c.Right, p.Bottom));
  // the page under the image (the image draws only what the form prints)
  canvas.FillRect(p);
  canvas.Pen.Style = TPenStyle::Solid;
  TCustomPageBackground::Paint(canvas);
  if (hasImage_) {
    canvas.Draw(Rect(0, 0, imageSize_.width(), imageSize_.height()), pageImage_);
  } else {
    canvas.Pen.Style = TPenStyle::Clear;
    canvas.Brush.Color = cl::White;
    canvas.FillRect(Rect(c.Left, c.Top, p.Right - 20, p.Bottom - 20));
  }
}

// ---------------------------------------------------------------- cells and the editor

std::string TEFDataSheet::CurrentCellKey() const {
  if (cellIndex_ < 0 || cellIndex_ >= CellRectCount()) return {};
  return CellKey(cellRects_[static_cast<std::size_t>(cellIndex_)].KeyIndex);
}

std::string TEFDataSheet::CurrentFieldName() const {
  if (cellIndex_ < 0 || cellIndex_ >= CellRectCount()) return {};
  std::string field;
  NodeOfKey(cellRects_[static_cast<std::size_t>(cellIndex_)].KeyIndex, &field);
  // A reference key such as "A;B", a carriage return and an expression yields "A", the field the
  // reference editor is bound to.
  if (const auto cr = field.find('\r'); cr != std::string::npos) {
    const std::string first = field.substr(0, cr);
    return first.substr(0, first.find(';'));
  }
  return field;
}

QRect TEFDataSheet::EditorRect(int i) const {
  const TRect r = cellRects_.at(static_cast<std::size_t>(i)).Rect;
  const int l = ReportToPixels(r.Left), t = ReportToPixels(r.Top);
  const int rr = ReportToPixels(r.Right), b = ReportToPixels(r.Bottom);
  // The editor lies 2 pixels inside the cell. A QRect built from two points includes the second
  // one, hence the further 1: a cell from 100 to 200 gives 102 to 197, 96 pixels wide.
  return QRect(QPoint(l + 2, t + 2), QPoint(rr - 2 - 1, b - 2 - 1));
}

void TEFDataSheet::PlaceIndicator(const QRect& cell) {
  // cell: the editor's rectangle before shrinking... given as the shrunk one plus 2
  const QRect r = cell.adjusted(2, 2, -2, -2);
  const int top = IndicatorTop(Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()));
  indicator_->move(r.left() - 15, top);
  indicator_->show();
  // The marker was created in the constructor and each editor later, so a new editor would lie
  // above it without this.
  indicator_->raise();
}

TDataSet* TEFDataSheet::EditorDataSet() const {
  TDataSource* s = editor_ ? SourceOf(editor_) : nullptr;
  return s ? s->DataSet() : nullptr;
}

TField* TEFDataSheet::EditorField() const {
  TDataSet* ds = EditorDataSet();
  if (!ds) return nullptr;
  return ds->FindField(DataFieldOf(editor_));
}

bool TEFDataSheet::EditorFieldWritable() const {
  TField* f = EditorField();
  // The field, its dataset and the sheet must each allow the change; a missing field counts as not
  // writable.
  return f && f->DataSet() && f->DataSet()->CanModify() && !f->ReadOnly() && !readOnly_;
}

void TEFDataSheet::FocusEditor() {
  if (editor_ && editor_->isVisible() && editor_->isEnabled() && editor_->focusPolicy() != Qt::NoFocus)
    editor_->setFocus(Qt::OtherFocusReason);
}

void TEFDataSheet::DropEditor() {
  if (!editor_) return;
  QWidget* e = editor_;
  // Forgotten before it is detached and hidden, so that events these steps set off find no current
  // editor. cellIndex_ stays as it was; callers that leave the cell for good reset it themselves.
  editor_ = nullptr;
  editorClick_ = editorDblClick_ = nullptr;
  e->removeEventFilter(this);
  if (auto* area = dynamic_cast<QAbstractScrollArea*>(e)) area->viewport()->removeEventFilter(this);
  DetachSource(e);
  e->hide();
  // the editor may be inside one of its own event handlers
  e->deleteLater();
  indicator_->hide();
}

// Checks the typed code against the code class and throws when it is refused. It posts nothing
// itself, and its callers run it before posting, so a refusal leaves the editor open with the
// record still in edit. An empty text passes, as does an editor without a code class or one that
// cannot be changed.
void TEFDataSheet::CheckEditorCode() {
  auto* e = dynamic_cast<TDBEditBase*>(editor_);
  if (!e || codeName_.empty()) return;
  TField* f = e->GetField();
  TDataSet* ds = f ? f->DataSet() : nullptr;
  if (!ds || !ds->CanModify() || f->ReadOnly() || readOnly_) return;
  // the typed text into the field, not posted
  e->DataLink().UpdateRecord();
  const std::string text = f->AsString();
  TCodeBase* base = GetCodeBase();
  TCodeClass* codes = base ? base->FindCodeClass(codeName_) : nullptr;
  if (text.empty() || !codes) return;
  if (!codes->GetCodeDataSet()->Locate("Code", Variant(text), 0))
    throw Exception("你输入的代码不合法，请重新输入或选择！");
  // A field of last-level codes takes no code with codes under it, as its picker refuses it.
  if (referType_ == 2 && codes->CodeList()->HasCodesUnder(text)) throw Exception(LeafCodeRefusal(f->DisplayLabel()));
}

void TEFDataSheet::CheckEditorExit(QWidget* editor) {
  if (auto* e = dynamic_cast<TDBEditBase*>(editor)) {
    TField* f = e->GetField();
    TDataSet* ds = f ? f->DataSet() : nullptr;
    if (!ds || !ds->CanModify() || f->ReadOnly() || readOnly_) return;
    // codeName_ and referType_ describe the current editor, so the check makes sense for that one
    // alone.
    if (editor == editor_) CheckEditorCode();
  }
  // Reached for pictures, memos and the other kinds too, but not for a text editor whose field
  // cannot be changed, which returns above.
  if (OnEditEditorExit) OnEditEditorExit(editor);
}

void TEFDataSheet::FreeEditor(bool check) {
  if (!editor_) return;
  if (check) CheckEditorExit(editor_);
  DropEditor();
  // The editor covered its cell; printing again makes the new value appear in the picture below
  // it.
  RefreshPageImage();
}

void TEFDataSheet::SelectCell(int i) {
  // Posting and showing pages can call back into this method; selecting_ stops the inner call.
  // Selecting the current cell again does nothing, so a caller that wants a new editor there
  // resets cellIndex_ to -1 first. An index of -1 passes even when nothing is selected.
  if (selecting_ || i >= CellRectCount() || (i == cellIndex_ && i != -1)) return;
  TFlagScope scope(selecting_);
  // A refused code is not posted: Escape then brings back the cell's value.
  CheckEditorCode();
  if (editor_ && store_) store_->PostAll();
  // Posting may have appended a blank row and marked the page count as stale. The recount can show
  // another page and rebuild the rectangles, so i is compared with their number again.
  if (pageCountDirty_) RecalcPage();
  if (i >= CellRectCount()) return;
  if (i < 0) {
    FreeEditor();
    cellIndex_ = -1;
    return;
  }
  const TEFCellRect rect = cellRects_[static_cast<std::size_t>(i)];
  std::string fieldRef, title;
  TClientDS* node = NodeOfKey(rect.KeyIndex, &fieldRef, &title);
  TDataSet* copy = CopyOf(node);
  // Without a copy to edit, the call ends here and the cell selected before keeps its editor.
  if (!node || !copy) return;
  TCell* cell = cellKeys_[static_cast<std::size_t>(rect.KeyIndex)].second;
  const int oldRecNo = copy->RecNo();
  TClientDS* root = report_->DataSource().ClientDS();
  const bool isRoot = node == root;
  if (!isRoot && IsListContent(cell->Content())) {
    const int count = copy->RecordCount();
    if (count >= rect.RecordIndex + 1) {
      // Rectangles count records from 0 and RecNo from 1.
      copy->SetRecNo(rect.RecordIndex + 1);
    } else {
      // the row of the cell's last record on this page instead
      const int j = i - (rect.RecordIndex - (count - 1));
      // With 3 records, a click on rectangle 12 for record 5 gives j = 12 - (5 - 2) = 9, the row
      // of record 2. The key is compared because that row may lie on an earlier page, and then j
      // falls into another cell. An empty copy fails the same test.
      if (j < 0 || j >= CellRectCount() || cellRects_[static_cast<std::size_t>(j)].KeyIndex != rect.KeyIndex) return;
      i = j;
      copy->SetRecNo(count);
    }
  }
  bool cont = true;
  // The handler learns the record before and after the move. Clearing cont ends the selection
  // here, before the old editor is freed.
  if (OnSelectDSRect) OnSelectDSRect(this, isRoot, title, fieldRef, node, oldRecNo, copy->RecNo(), cell, cont);
  if (!cont) return;
  FreeEditor();
  CreateEditor(i, node, fieldRef, cell);
  cellIndex_ = i;
  if (OnSelectRect) OnSelectRect(this, i, CurrentFieldName());
}

void TEFDataSheet::CreateEditor(int i, TClientDS* node, const std::string& fieldRef, TCell* cell) {
  const QRect r = EditorRect(i);
  // Cleared before the kind of editor is known, because a reference editor sets none of these. A
  // codeName_ left from the last cell would make CheckEditorCode test this one against the wrong
  // codes.
  editorFont_ = false;
  codeName_.clear();
  referType_ = 0;
  fieldType_ = 0;
  fieldInfo_ = TKXFieldInfo();
  // Must agree with CopyOf: SelectCell moved that dataset to the record, so the editor has to be
  // bound to the source over the same one.
  TDataSource* source = node->StoreSource() && node->StoreDataSet() ? node->StoreSource() : node->DataSource();
  QWidget* w = nullptr;
  // A carriage return in the field reference marks a table reference; a plain field name has none.
  if (const auto cr = fieldRef.find('\r'); cr != std::string::npos)
    w = CreateReferEditor(source, fieldRef, cr);
  else
    w = CreateFieldEditor(node, source, fieldRef);
  SeatEditor(w, r, cell);
}

// A picker of a value of a table reference: fieldRef holds the referring field names, a
// carriage return and the expression of the reference's meaning.
QWidget* TEFDataSheet::CreateReferEditor(TDataSource* source, const std::string& fieldRef, std::size_t cr) {
  const std::string names = fieldRef.substr(0, cr);
  std::string meaning = fieldRef.substr(cr + 1);
  // Accepts a line feed after the carriage return as well, so the expression does not begin with
  // it.
  if (!meaning.empty() && meaning.front() == '\n') meaning.erase(0, 1);
  auto* box = new TDBReferComboBox(this);
  box->SetDataSource(source);
  box->SetReferMeanExprStr(meaning);
  // The box edits the first name of the list; the whole list goes to SetReferFieldNames.
  box->SetDataField(names.substr(0, names.find(';')));
  box->SetReferFieldNames(names);
  box->SetReadOnlyLink(readOnly_);
  return box;
}

// The editor of a field of the dictionary, by its type.
QWidget* TEFDataSheet::CreateFieldEditor(TClientDS* node, TDataSource* source, const std::string& fieldRef) {
  QWidget* w = nullptr;
  node->Dictionary().GetFieldInfo(fieldRef, fieldInfo_);
  std::uint8_t rt = 0;
  // The class title kept here drives the check on leaving, the click, the space key and the
  // picker, so a field with codes is treated as one whatever its type.
  if (TCodeClass* codes = FindFieldCodeClass(fieldRef, &rt)) {
    codeName_ = codes->Title();
    referType_ = rt;
  }
  TDataSet* copy = CopyOf(node);
  TField* field = copy ? copy->FindField(fieldRef) : nullptr;
  // Settled when the editor is made, which is why SetReadOnly has to create the editor again.
  const bool ro = readOnly_ || (field && field->ReadOnly());
  fieldType_ = fieldInfo_.FieldType;
  switch (fieldType_) {
    case ftBoolean:
    case ftDate:
    case ftDateTime: {
      auto* e = new TDBDateTimeEdit(this);
      e->SetEditingText(true);
      e->SetDataSource(source);
      e->SetDataField(fieldRef);
      e->SetReadOnlyLink(ro);
      // For dates this queues the date dialog and for Booleans the switch of the value, unless the
      // field has codes, which open the picker.
      editorClick_ = [this] { EditorClick(); };
      w = e;
      break;
    }
    case ftMemo: {
      auto* e = new TDBMemo(this);
      e->SetDataSource(source);
      e->SetDataField(fieldRef);
      e->SetReadOnlyLink(ro);
      e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      editorDblClick_ = [this] { MemoDblClick(); };
      // textChanged also fires when the text is set by the program, as when the editor loads its
      // record, while the textEdited signal used for line editors fires on the user's typing
      // alone. OnEditorChange can therefore come without a key having been pressed.
      QObject::connect(e, &QPlainTextEdit::textChanged, this, [this] {
        if (OnEditorChange) OnEditorChange(this);
      });
      w = e;
      break;
    }
    case ftGraphic: {
      // Files() throws when there is no working data, before this editor is created.
      auto* e = new TDBPicture(Files(), this);
      e->SetDataSource(source);
      e->SetDataField(fieldRef);
      e->SetReadOnlyLink(ro);
      e->SetScanner(scanner_);
      e->SetStretch(true);
      e->SetSameRatio(true);
      editorClick_ = [this] { EditorClick(); };
      w = e;
      break;
    }
    case ftFmtMemo: {
      auto* e = new TDBRichEdit(this);
      e->SetDataSource(source);
      e->SetDataField(fieldRef);
      e->SetReadOnlyLink(ro);
      e->setLineWrapMode(QTextEdit::WidgetWidth);
      e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      editorClick_ = [this] { EditorClick(); };
      QObject::connect(e, &QTextEdit::textChanged, this, [this] {
        if (OnEditorChange) OnEditorChange(this);
      });
      w = e;
      break;
    }
    case kDictDocumentType: {
      // a document changes only through the document dialog
      auto* e = new TDBDoc(boxes_, this);
      e->SetDataSource(source);
      e->SetDataField(fieldRef);
      e->SetReadOnlyLink(true);
      e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      editorDblClick_ = [this] { EditorClick(); };
      w = e;
      break;
    }
    default:
      w = CreateTextEditor(source, fieldRef, ro);
      break;
  }
  return w;
}

// The editor of a text, a number or a code: a click opens the code's picker (or the
// reference event's, or the sheet's own handler), and every key typed is a change.
QWidget* TEFDataSheet::CreateTextEditor(TDataSource* source, const std::string& fieldRef, bool ro) {
  auto* e = new TDBDateTimeEdit(this);
  e->SetEditingText(true);
  e->SetDataSource(source);
  e->SetDataField(fieldRef);
  e->SetReadOnlyLink(ro);
  // Limited for text fields alone; fieldInfo_ describes the dictionary's field, read just before
  // in CreateFieldEditor.
  if (fieldType_ == ftString) e->SetMaxLength(fieldInfo_.FieldSize);
  // Codes come before the reference event, and that before the sheet's click handler. The choice
  // is fixed when the editor is made: setting EFReferEvent later does not reach an open plain
  // editor, whereas OnEditEditorClick is looked up at each click.
  if (!codeName_.empty()) {
    editorClick_ = [this] { EditorClick(); };
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, gui::ToQColor(cl::GradientActiveCaption));
    e->setPalette(pal);
  } else if (EFReferEvent) {
    editorClick_ = [this] { EditorClick(); };
  } else {
    editorClick_ = [this, e] {
      if (OnEditEditorClick) OnEditEditorClick(e);
    };
  }
  editorDblClick_ = [this, e] {
    if (OnEditEditorDblClick) OnEditEditorDblClick(e);
  };
  QObject::connect(e, &QLineEdit::textEdited, this, [this] {
    if (OnEditorChange) OnEditorChange(this);
  });
  return e;
}

// Seats a new editor over its cell: no frame of its own, the cell's font, the indicator
// around it, the focus.
void TEFDataSheet::SeatEditor(QWidget* w, const QRect& r, TCell* cell) {
  // no border: the cell's own lines frame the editor
  if (auto* line = dynamic_cast<QLineEdit*>(w)) line->setFrame(false);
  if (auto* frame = dynamic_cast<QFrame*>(w)) frame->setFrameShape(QFrame::NoFrame);
  if (auto* combo = dynamic_cast<QComboBox*>(w)) combo->setFrame(false);
  w->setProperty("Tag", 99);
  w->setAutoFillBackground(true);
  // Set before the font and the focus are handled, as both work on editor_.
  editor_ = w;
  w->installEventFilter(this);
  // The text areas receive mouse events through their viewport, so a filter on the widget alone
  // would miss the clicks that open dialogs.
  if (auto* area = dynamic_cast<QAbstractScrollArea*>(w)) area->viewport()->installEventFilter(this);
  ApplyCellFont(cell);
  w->setGeometry(r);
  PlaceIndicator(r.adjusted(-2, -2, 2, 2));
  // Shown before FocusEditor, which passes over a widget that is not visible.
  w->show();
  FocusEditor();
}

void TEFDataSheet::ApplyCellFont(TCell* cell) {
  auto* caption = dynamic_cast<TCaptionContent*>(cell ? cell->Content() : nullptr);
  // Cells whose content is no caption keep the widget's own font, and editorFont_ stays false, so
  // UpdatePageSize does not apply a font record left from another cell.
  if (!caption || !editor_) return;
  editorFont_ = true;
  fontRecord_ = caption->GetFontRecord();
  QFont font = editor_->font();
  font.setFamilies({Q(fontRecord_.Name), gui::CjkFamily()});
  // the point size at the screen's 96 pixels per inch, scaled
  font.setPixelSize(std::max(1, fontRecord_.Size * 96 * scale_ / 7200));
  editor_->setFont(font);
  QPalette pal = editor_->palette();
  pal.setColor(QPalette::Text, gui::ToQColor(fontRecord_.Color));
  editor_->setPalette(pal);
}

// ---------------------------------------------------------------- data

void TEFDataSheet::PostEditor() {
  // In this order a refused code throws before anything is posted.
  CheckEditorCode();
  if (store_) store_->PostAll();
}

void TEFDataSheet::Reseat(int layout, int b) {
  // Set directly and not through SetPage(-1), so the page is built again even if its number is the
  // same, and without an empty page in between.
  pageIndex_ = -1;
  SetPageByLayout(layout);
  // The number of rectangles may have shrunk with the new data; an index past them falls back to
  // the first reachable cell.
  if (b >= CellRectCount()) {
    b = FirstReachableCell();
  } else if (b >= 0) {
    const TEFCellRect& rect = cellRects_[static_cast<std::size_t>(b)];
    const int r = rect.RecordIndex;
    if (r > 0) {
      TCell* cell = cellKeys_[static_cast<std::size_t>(rect.KeyIndex)].second;
      if (IsListContent(cell->Content())) {
        const TDataSet* copy = CopyOf(NodeOfKey(rect.KeyIndex));
        const int k = copy ? copy->RecordCount() : 0;
        // For rectangle 7 showing record 5 with 3 records left, b becomes 7 + 3 - 5 - 1 = 4, two
        // rows... the row of record 2, the last one.
        if (r >= k) b = b + k - r - 1;
      } else {
        b -= r;
      }
    }
  }
  SelectCell(std::max(b, -1));
}

void TEFDataSheet::NotePlace() {
  place_.reset();
  // The sheet's own loads place the editor themselves, and so does a reconcile it follows.
  if (loadingCopies_ || reconciling_ || !report_ || layoutIndex_ < 0) return;
  try {
    auto place = std::make_unique<TPlace>();
    place->Layout = layoutIndex_;
    place->LayoutPage = layoutPage_;
    if (cellIndex_ >= 0 && cellIndex_ < CellRectCount()) {
      const TEFCellRect& rect = cellRects_[static_cast<std::size_t>(cellIndex_)];
      place->Cell = cellIndex_;
      place->Key = CellKey(rect.KeyIndex);
      place->Rect = rect.Rect;
      place->Record = rect.RecordIndex;
      place->Node = NodeOfKey(rect.KeyIndex);
      TClientDS* root = report_->DataSource().ClientDS();
      // The root node is not taken as a list even under a list cell, just as SelectCell does not
      // move it by record.
      place->List = place->Node && place->Node != root && IsListContent(KeyCell(rect.KeyIndex)->Content());
      TDataSet* copy = CopyOf(place->Node);
      if (place->List && copy) NoteRecord(*place, *copy);
    }
    place_ = std::move(place);
  } catch (...) {
    // the load goes on; the editor then goes back by its cell's row
    place_.reset();
  }
}

void TEFDataSheet::NoteRecord(TPlace& place, TDataSet& copy) {
  // The editor stands on its cell's record, or on the last record when the cell's row is
  // past them.
  place.Record = std::min(place.Record, copy.RecordCount() - 1);
  if (place.Record < 0) return;
  // What tells the record apart: its key without the link to the person, or every value
  // it holds when that key is not filled in.
  const std::vector<std::string>& links = place.Node->DetailFieldList();
  auto isLink = [&](const std::string& f) { return std::find(links.begin(), links.end(), f) != links.end(); };
  std::vector<std::string> fields;
  for (const std::string& f : SplitText(place.Node->EffectiveIndexFields(), ';'))
    if (!f.empty() && !isLink(f)) fields.push_back(f);
  std::vector<std::vector<Variant>> rows;
  auto read = [&] {
    // The flag is read as the first column, so the values that identify a record start at begin()
    // + 1 wherever these rows are compared.
    std::vector<std::string> withFlag{kBlankFlagField};
    withFlag.insert(withFlag.end(), fields.begin(), fields.end());
    return ReadRows(&copy, withFlag, rows) && place.Record < static_cast<int>(rows.size());
  };
  bool keyed = !fields.empty() && read();
  if (keyed) {
    const std::vector<Variant>& own = rows[static_cast<std::size_t>(place.Record)];
    // One key field left empty is enough to give up the key: such records could not be told apart
    // by it.
    keyed = std::all_of(own.begin() + 1, own.end(), Filled);
  }
  if (!keyed) {
    fields.clear();
    // The fallback compares the stored fields, leaving out blobs, the blank flag and the links to
    // the person.
    for (const auto& f : copy.Fields())
      if (f->FieldKind() == fk::fkData && f->FieldNo() > 0 && !f->IsBlob() && f->FieldName() != kBlankFlagField &&
          !isLink(f->FieldName()))
        fields.push_back(f->FieldName());
    // Leaves Values empty, which FindRecord takes as the sign to go by the row number.
    if (fields.empty() || !read()) return;
  }
  const std::vector<Variant>& own = rows[static_cast<std::size_t>(place.Record)];
  place.Blank = IsBlankFlag(own[0]);
  place.Fields = fields;
  place.Values.assign(own.begin() + 1, own.end());
  // Counts the equal rows before this one. For rows A, B, A with the editor on the last, Twin is
  // 1, and FindRecord passes over one match before it accepts the next.
  for (int r = 0; r < place.Record; ++r) {
    const std::vector<Variant>& other = rows[static_cast<std::size_t>(r)];
    if (!IsBlankFlag(other[0]) && std::equal(other.begin() + 1, other.end(), place.Values.begin())) ++place.Twin;
  }
}

void TEFDataSheet::CopiesLoaded() {
  // Moved out at once, so a place is used for one load and cannot be taken up by a later one.
  const std::unique_ptr<TPlace> place = std::move(place_);
  // The sheet's own loads place the editor themselves; a reconcile followed by the sheet
  // selects the first cell after it.
  if (loadingCopies_ || reconciling_ || !report_ || layoutIndex_ < 0) return;
  // Someone else filled the copies (a check writing them, or giving them back after a
  // failure): their cursors stand anywhere now, so the editor must not stay bound to
  // whatever record that is.
  const int layout = layoutIndex_;
  const int b = cellIndex_;
  // Nothing is checked or posted here: the copies hold new data, and the old editor's text belongs
  // to a record that may be gone.
  DropEditor();
  cellIndex_ = -1;
  pageCountDirty_ = false;
  // Without a noted place, or with one from another form page, the editor goes back by the index
  // of its rectangle.
  if (place && place->Layout == layout)
    RestorePlace(*place);
  else
    Reseat(layout, b);
}

int TEFDataSheet::FindRecord(const TPlace& place) const {
  TDataSet* copy = CopyOf(place.Node);
  if (!copy || place.Record < 0) return -1;
  // nothing told the record apart: its row as it was
  if (place.Values.empty()) return std::min(place.Record, copy->RecordCount() - 1);
  std::vector<std::string> withFlag{kBlankFlagField};
  withFlag.insert(withFlag.end(), place.Fields.begin(), place.Fields.end());
  std::vector<std::vector<Variant>> rows;
  if (!ReadRows(copy, withFlag, rows)) return -1;
  // The row holding the same values (the same one of rows alike); the blank row for the
  // blank row, and for a record the new copy does not have.
  int blank = -1, twin = place.Twin;
  // twin is lowered on a match alone, as the comparison comes first in the condition. With twin 1
  // the first equal row takes it to 0 and the second is returned. Blank rows never take part in
  // the comparison.
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const std::vector<Variant>& row = rows[static_cast<std::size_t>(r)];
    if (IsBlankFlag(row[0])) {
      if (blank < 0) blank = r;
    } else if (!place.Blank && std::equal(row.begin() + 1, row.end(), place.Values.begin()) && twin-- == 0) {
      return r;
    }
  }
  // Still -1 when the copy has no blank row either; RestorePlace then leaves the page without an
  // editor.
  return blank;
}

int TEFDataSheet::PlaceCell(const TPlace& place, int record) {
  // Centres in page units; 64 bits keep the squared distances below from overflowing.
  const std::int64_t x = (place.Rect.Left + place.Rect.Right) / 2, y = (place.Rect.Top + place.Rect.Bottom) / 2;
  int same = -1, nearest = -1;
  std::int64_t best = 0;
  for (int i = 0; i < CellRectCount(); ++i) {
    const TEFCellRect& r = cellRects_[static_cast<std::size_t>(i)];
    if (r.RecordIndex != record || NodeOfKey(r.KeyIndex) != place.Node) continue;
    // List cells are matched with list cells and single cells with single cells, since a record
    // index of 0 occurs in both.
    if (place.List != IsListContent(KeyCell(r.KeyIndex)->Content()) || !Reachable(i)) continue;
    if (CellKey(r.KeyIndex) == place.Key && same < 0) same = i;
    const std::int64_t dx = (r.Rect.Left + r.Rect.Right) / 2 - x, dy = (r.Rect.Top + r.Rect.Bottom) / 2 - y;
    if (nearest < 0 || dx * dx + dy * dy < best) {
      nearest = i;
      best = dx * dx + dy * dy;
    }
  }
  // The cell with the old key wins over a nearer one; the nearest serves when that key has no
  // usable rectangle on this page.
  return same >= 0 ? same : nearest;
}

void TEFDataSheet::RestorePlace(const TPlace& place) {
  // The same output page of the form page, or its last one when it has fewer now.
  int page = 0;
  {
    TUseStore use(rootDB_);
    TFullReportForm& f = report_->FullForm();
    page = f.FirstOutputPage(place.Layout) + std::min(place.LayoutPage, f.OutputPagesOf(place.Layout) - 1);
  }
  // Makes SetPage build and print the page even when its number has not changed, because its
  // records have.
  pageIndex_ = -1;
  SetPage(page);
  if (place.Cell < 0) return;
  const int record = place.List ? FindRecord(place) : 0;
  if (record < 0) return;
  // The cell on this page, else on the page that shows the record now; where the cell is
  // gone, the nearest cell of the same record.
  int i = PlaceCell(place, record);
  // A list's record can have moved to another output page when records before it came or went. The
  // page is worked out from the record index, and the search is repeated there.
  if (i < 0 && place.List) {
    TEditFullReportForm& form = report_->EditForm();
    for (int k = 0; k < form.EditCellCount(); ++k) {
      if (form.EditCellKeys(k) != place.Key) continue;
      const int other = OutputPageOf(place.Layout, form.EditCellObjects(k), record);
      if (other != pageIndex_) {
        SetPage(other);
        i = PlaceCell(place, record);
      }
      break;
    }
  }
  if (i >= 0) SelectCell(i);
}

int TEFDataSheet::OutputPageOf(int layout, TCell* cell, int record) {
  TUseStore use(rootDB_);
  TFullReportForm& f = report_->FullForm();
  int page = f.FirstOutputPage(layout);
  // With 20 rows and one extra column a page holds 40 records, so record 85, counted from 0, lies
  // 85 / 40 = 2 pages after the first. The lower bound of 1 avoids a division by zero for a grid
  // without rows.
  if (TEmbedColumnar* l = f.ListPage(layout); l && IsExactly<TEmbedColumnarContent>(cell->Content()))
    page += record / std::max(l->BodyGrid.GetRowCount() * (l->ExtraColumns + 1), 1);
  else if (IsExactly<TArrayContent>(cell->Content()))
    page += f.RunSubPage(*static_cast<TArrayContent*>(cell->Content()), record);
  return page;
}

void TEFDataSheet::LoadData() {
  if (BeforeLoadData) BeforeLoadData(this);
  // Page and cell are remembered as indexes before the editor goes, and Reseat returns to them
  // once the copies are filled.
  const int layout = layoutIndex_;
  int b = cellIndex_;
  DropEditor();
  cellIndex_ = -1;
  const bool ro = readOnly_;
  readOnly_ = false;
  try {
    // Edits under way are posted first, but not when the sheet was read-only on entry; ro holds
    // that earlier state, as readOnly_ is already false.
    if (!ro && store_) store_->PostAll();
    {
      // While this is set, the store's loading events are ignored by NotePlace and CopiesLoaded;
      // otherwise the editor would be placed twice. The block ends before Reseat.
      TFlagScope own(loadingCopies_);
      if (store_) store_->LoadFromDatabase();
    }
    Reseat(layout, b);
  } catch (...) {
    // The setter posts the open editor and makes a new one, which may raise: a catch block.
    SetReadOnly(ro);
    throw;
  }
  // back to read-only through the setter, so the new editor follows it
  SetReadOnly(ro);
  // Not reached when the load throws, so the handler can take the new data as present.
  if (AfterLoadData) AfterLoadData(this);
}

void TEFDataSheet::LoadFromStream(TStream& s) {
  const bool ro = readOnly_;
  readOnly_ = false;
  try {
    // Leaves the current page before the copies are replaced, and makes the later SetPage(0) build
    // the first page even if it was the one shown. Unlike LoadData, this does not return to the
    // old cell.
    SetPage(-1);
    {
      TFlagScope own(loadingCopies_);
      if (store_) store_->LoadFromStream(s);
    }
    SetPage(0);
    SelectCell(FirstReachableCell());
  } catch (...) {
    // The setter posts the open editor and makes a new one, which may raise: a catch block.
    SetReadOnly(ro);
    throw;
  }
  SetReadOnly(ro);
}

void TEFDataSheet::SaveToStream(TStream& s) {
  // Text still in the editor becomes part of what is saved, and a refused code throws before
  // anything is written.
  PostEditor();
  if (store_) store_->SaveToStream(s);
}

void TEFDataSheet::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  // Posted under the old setting: CheckEditorCode skips a read-only sheet, so changing the flag
  // first would let a wrong code through unchecked.
  if (editor_) PostEditor();
  readOnly_ = value;
  if (cellIndex_ >= 0) {
    const int i = cellIndex_;
    FreeEditor();
    // SelectCell ignores the index that is already current, so it is cleared to get a new editor
    // on the same cell, now made with the new setting.
    cellIndex_ = -1;
    SelectCell(i);
  }
}

bool TEFDataSheet::DeleteRecord() {
  if (readOnly_) return false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(this);
  // Tested after the handler has run, as the handler may have changed the selection.
  if (cellIndex_ < 0 || cellIndex_ >= CellRectCount()) return false;
  const TEFCellRect rect = cellRects_[static_cast<std::size_t>(cellIndex_)];
  TCell* cell = cellKeys_[static_cast<std::size_t>(rect.KeyIndex)].second;
  if (!IsListContent(cell->Content())) return false;
  TClientDS* node = NodeOfKey(rect.KeyIndex);
  TDataSet* copy = CopyOf(node);
  if (!copy) return false;
  TField* flag = copy->FindField(kBlankFlagField);
  // The blank row is no stored record. What was typed into it is cancelled, the row stays, and the
  // result says that nothing was deleted.
  if (flag && !flag->IsNull() && flag->AsInteger() == kBlankRowFlag) {
    copy->Cancel();
    return false;
  }
  // A stored row whose delete the check would refuse stays: refused now, in its words.
  if (const std::string refusal = RemovalRefusal(*node, *copy); !refusal.empty()) throw EKXError(refusal);
  copy->Delete();
  // The same rectangle is selected again and shows the record that moved up. If the last record
  // went, SelectCell steps back to the new last one.
  const int remembered = cellIndex_;
  RecalcPage();
  RefreshPageImage();
  // Reset so that SelectCell does not take the remembered cell as already selected; the old editor
  // is still bound to the deleted record's row.
  cellIndex_ = -1;
  SelectCell(remembered);
  update();
  if (AfterDeleteRecord) AfterDeleteRecord(this);
  return true;
}

// ---------------------------------------------------------------- showing a field

bool TEFDataSheet::ShowFault(const TReconcileFault& fault) {
  if (fault.Title.empty()) return false;
  // A fault without a record carries an index below 0 and is shown at the first record.
  return ShowField(fault.Title, fault.Fields, std::max(fault.RecordIndex, 0));
}

bool TEFDataSheet::HasFieldCell(const std::string& title, const std::string& field) const {
  if (!report_) return false;
  TEditFullReportForm& form = report_->EditForm();
  // Looks through the cells of the whole form, not just the rectangles of the shown page, and does
  // not ask OnCellEditable. A field found here can therefore still have no cell to select.
  for (int k = 0; k < form.EditCellCount(); ++k) {
    int layout = 0;
    std::string t, ref;
    if (!SplitCellKey(form.EditCellKeys(k), layout, t, ref) || t != title) continue;
    // a reference cell names its fields on its first line
    const std::vector<std::string> list = SplitText(ref.substr(0, ref.find('\r')), ';');
    if (std::find(list.begin(), list.end(), field) != list.end()) return true;
  }
  return false;
}

bool TEFDataSheet::ShowField(const std::string& title, const std::vector<std::string>& fields, int record) {
  if (!report_) return false;
  try {
    TEditFullReportForm& form = report_->EditForm();
    // The candidates: a cell of each field in turn, then any cell of the copy.
    std::vector<std::string> wanted = fields;
    // The empty name comes last and matches whichever cell belongs to the title, so a fault in a
    // field without a cell still leads to its record.
    wanted.push_back({});
    for (const std::string& want : wanted) {
      for (int k = 0; k < form.EditCellCount(); ++k) {
        int layout = 0;
        std::string t, ref;
        if (!SplitCellKey(form.EditCellKeys(k), layout, t, ref) || t != title) continue;
        if (!want.empty()) {
          // a reference cell names its fields on its first line
          const std::string names = ref.substr(0, ref.find('\r'));
          const std::vector<std::string> list = SplitText(names, ';');
          if (std::find(list.begin(), list.end(), want) == list.end()) continue;
        }
        TCell* cell = form.EditCellObjects(k);
        const bool list = IsListContent(cell->Content());
        const int page = OutputPageOf(layout, cell, record);
        // The editor leaves its cell even when what it holds is refused (a wrong code):
        // the message about the fault is the one to show.
        try {
          SelectCell(-1);
        } catch (...) {
          DropEditor();
          cellIndex_ = -1;
        }
        if (page != pageIndex_) SetPage(page);
        // SetPage did not get there, for instance because the page number does not exist; the next
        // candidate is tried.
        if (page != pageIndex_) continue;
        for (int i = 0; i < CellRectCount(); ++i) {
          const TEFCellRect& r = cellRects_[static_cast<std::size_t>(i)];
          if (cellKeys_[static_cast<std::size_t>(r.KeyIndex)].first != form.EditCellKeys(k)) continue;
          if (r.RecordIndex != (list ? record : 0)) continue;
          SelectCell(i);
          // SelectCell may refuse, or settle on the last record's row instead. Just the exact
          // rectangle counts as success; otherwise the search goes on.
          if (cellIndex_ == i) return true;
        }
      }
    }
  } catch (...) {
    // the error being shown is the caller's
  }
  return false;
}

// ---------------------------------------------------------------- moving

bool TEFDataSheet::Reachable(int index) const {
  const TEFCellRect& rect = cellRects_[static_cast<std::size_t>(index)];
  TCell* cell = cellKeys_[static_cast<std::size_t>(rect.KeyIndex)].second;
  if (!IsListContent(cell->Content())) return true;
  TDataSet* copy = CopyOf(NodeOfKey(rect.KeyIndex));
  if (!copy) return false;
  const int count = copy->RecordCount();
  bool editing = false;
  if (copy->State() == TDataSetState::dsEdit || copy->State() == TDataSetState::dsInsert) {
    // Brings the typed text into the record first, as Modified would not know of it otherwise.
    copy->UpdateRecord();
    editing = copy->Modified();
  }
  // With 3 records of which one is being changed, index 3 is reachable as well, since posting the
  // change may add a row there. SelectCell posts first and then goes by the new count, falling
  // back to the last record if no row came.
  return editing ? rect.RecordIndex <= count : rect.RecordIndex < count;
}

int TEFDataSheet::CaretX() const {
  if (!editor_) return 0;
  int x = editor_->x();
  // Text editors add the caret's offset to their left edge, so Up and Down aim at the cell above
  // or below the caret. Other editors count from their left edge, and without an editor the result
  // is 0.
  if (dynamic_cast<QLineEdit*>(editor_) || dynamic_cast<QPlainTextEdit*>(editor_) ||
      dynamic_cast<QTextEdit*>(editor_))
    x += CaretPoint(editor_, CaretOf(editor_).S).x();
  return PixelsToReport(x);
}

int TEFDataSheet::FindNeighbour(TEFDirection direction, int excluded) {
  return ::FindNeighbour(cellRects_, direction, excluded, CaretX(), [this](int i) { return Reachable(i); });
}

int TEFDataSheet::FirstReachableCell() const {
  return ::FirstReachable(cellRects_, [this](int i) { return Reachable(i); });
}

int TEFDataSheet::LastReachableCell() const {
  return ::LastReachable(cellRects_, [this](int i) { return Reachable(i); });
}

bool TEFDataSheet::MoveNext() {
  const int j = ::MoveNext(cellRects_, cellIndex_, CaretX(), [this](int i) { return Reachable(i); });
  // The result says whether there was a cell to go to, not whether SelectCell ended up on it.
  if (j < 0) return false;
  SelectCell(j);
  return true;
}

bool TEFDataSheet::MovePrev() {
  const int j = ::MovePrev(cellRects_, cellIndex_, CaretX(), [this](int i) { return Reachable(i); });
  if (j < 0) return false;
  SelectCell(j);
  return true;
}

int TEFDataSheet::HitTest(QPoint pixel) const {
  return ::HitTest(cellRects_, TPoint{PixelsToReport(pixel.x()), PixelsToReport(pixel.y())});
}

bool TEFDataSheet::NextPage() {
  if (selecting_ || pageIndex_ >= GetPageCount() - 1) return false;
  // A refused code throws here, before the editor is given up, so the page does not turn.
  // PriorPage keeps the same order.
  PostEditor();
  SelectCell(-1);
  // The nearest enclosing scroll area goes back to its top, so the new page is seen from its
  // beginning.
  for (QWidget* p = parentWidget(); p; p = p->parentWidget())
    if (auto* box = dynamic_cast<QScrollArea*>(p)) {
      box->ensureWidgetVisible(this, 0, 0);
      box->verticalScrollBar()->setValue(box->verticalScrollBar()->minimum());
      break;
    }
  SetPage(pageIndex_ + 1);
  // An inserted page may begin and end with rows of lists whose records ended before it.
  SelectCell(FirstReachableCell());
  return true;
}

bool TEFDataSheet::PriorPage() {
  if (selecting_ || pageIndex_ <= 0) return false;
  PostEditor();
  SelectCell(-1);
  SetPage(pageIndex_ - 1);
  // Going back enters the page at its end, so that moving backwards continues in reading order.
  SelectCell(LastReachableCell());
  return true;
}

// ---------------------------------------------------------------- dialogs

void TEFDataSheet::PostDialog(TDialogKind kind) {
  // Errors of the dialogs are shown like those of every other command.
  QMetaObject::invokeMethod(this, [this, kind] { TApplication::Guard([&] { RunDialog(kind); }); },
                            Qt::QueuedConnection);
}

// Chooses the dialog from the editor's class first and the field type after that. PostDialog
// queues the call, so the mouse or key event that led here is finished before a dialog opens, and
// RunDialog looks up the editor's field again when its turn comes.
void TEFDataSheet::EditorClick() {
  if (dynamic_cast<TDBPicture*>(editor_)) {
    PostDialog(TDialogKind::Picture);
  } else if (dynamic_cast<TDBRichEdit*>(editor_)) {
    PostDialog(TDialogKind::RichEdit);
  } else if (dynamic_cast<TDBDoc*>(editor_)) {
    PostDialog(TDialogKind::Document);
  } else if (auto* e = dynamic_cast<TDBEditBase*>(editor_)) {
    // The event is asked before codes and dates, and setting stop ends the click there. text and
    // field are local copies; what the handler writes into them is not read back.
    if (EFReferEvent) {
      std::string text = e->GetField() ? e->GetField()->AsString() : std::string();
      std::string field = e->DataField();
      bool stop = false;
      EFReferEvent(this, text, field, stop);
      if (stop) return;
    }
    if (!codeName_.empty())
      PostDialog(TDialogKind::Code);
    else if (fieldType_ == ftBoolean)
      PostDialog(TDialogKind::ToggleBool);
    else if (fieldType_ == ftDate || fieldType_ == ftDateTime)
      PostDialog(TDialogKind::Date);
  }
}

void TEFDataSheet::MemoDblClick() { PostDialog(TDialogKind::Memo); }

void TEFDataSheet::RunDialog(TDialogKind kind) {
  // The editor may have gone between the queueing and this call; then there is nothing to do.
  TField* f = EditorField();
  if (!f || !f->DataSet()) return;
  TDataSet* ds = f->DataSet();
  // What was typed reaches the field first: the dialog starts from it (an editor keeps its
  // text while a dialog has the focus).
  if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) ds->UpdateRecord();
  // A document may be opened for reading when its dataset cannot be changed, and its dialog is
  // then told so through ReadOnly. The other kinds need a field that can be written.
  if (kind == TDialogKind::Document) {
    if (f->ReadOnly() || readOnly_) return;
  } else if (!EditorFieldWritable()) {
    return;
  }
  switch (kind) {
    case TDialogKind::Code: {
      TCodeBase* base = GetCodeBase();
      TCodeClass* codes = base ? base->FindCodeClass(codeName_) : nullptr;
      if (!codes) return;
      const TEFCodeChoice choice = CodePicker(*codes, f->AsString());
      if (!choice.Accepted) return;
      // A code with codes under it is refused before the record goes into edit, so the field keeps
      // its value.
      if (referType_ == 2 && choice.HasChildren) throw Exception(LeafCodeRefusal(f->DisplayLabel()));
      ds->Edit();
      // Choosing no code empties the field to null instead of storing an empty text. The change
      // stays in the record's edit until the next post.
      if (choice.Code.empty())
        f->Clear();
      else
        f->SetAsString(choice.Code);
      break;
    }
    case TDialogKind::RichEdit: {
      TDBRichEditDlg dlg(Files(), this);
      dlg.EditSource().SetDataSet(ds);
      dlg.Editor().SetDataField(f->FieldName());
      ExecDialog(dlg);
      break;
    }
    case TDialogKind::Picture: {
      TGetPictDlg dlg(Files(), this);
      dlg.SetField(f);
      dlg.SetScanner(scanner_);
      ExecDialog(dlg);
      break;
    }
    case TDialogKind::Document: {
      auto* blob = dynamic_cast<TBlobField*>(f);
      if (!blob) return;
      TGetDocDlg dlg(Files(), this);
      dlg.SetField(*blob);
      dlg.ReadOnly = !ds->CanModify();
      ExecDialog(dlg);
      break;
    }
    case TDialogKind::Date: {
      TGetDateFieldDlg dlg(boxes_, this);
      dlg.SetField(*f);
      dlg.WithTime = fieldInfo_.FieldType == ftDateTime;
      ExecDialog(dlg);
      break;
    }
    case TDialogKind::ToggleBool:
      ds->Edit();
      f->SetAsBoolean(!f->AsBoolean());
      break;
    case TDialogKind::Memo: {
      // errors reach the application's handler like every other dialog's
      TGetMemoDlg dlg(this);
      dlg.SetField(f);
      ExecDialog(dlg);
      break;
    }
  }
}

// ---------------------------------------------------------------- keys and mouse

bool TEFDataSheet::EditorKeyDown(QKeyEvent& e) {
  QWidget* editor = editor_;
  const TCaret caret = CaretOf(editor);
  const bool down = e.key() == Qt::Key_Down;
  // k is where the caret is, q where the text ends for Down or begins for the other keys.
  // Comparing their heights tells whether the caret is on the outermost line: on the second of
  // three lines k.y() exceeds q.y() for Up, and the key stays with the editor.
  const QPoint k = CaretPoint(editor, caret.S);
  const QPoint q = CaretPoint(editor, down ? caret.N : 0);
  const bool ctrl = e.modifiers() & Qt::ControlModifier;
  switch (e.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      // Returning false hands the key to the editor, so memos and formatted texts keep Tab and,
      // below, Enter for themselves.
      if (IsMemo(editor)) return false;
      const bool back = e.key() == Qt::Key_Backtab || (e.modifiers() & Qt::ShiftModifier);
      if (back ? MovePrev() : MoveNext()) return true;
      // Past the page's last reachable cell Tab goes on to the next page, before its first
      // Shift+Tab back to the page before.
      if (cellIndex_ != (back ? FirstReachableCell() : LastReachableCell())) return false;
      if (!(back ? PriorPage() : NextPage())) return false;
      // The page turn has replaced the editor that had the focus. Focusing the sheet passes it on
      // to the new editor through focusInEvent.
      setFocus(Qt::OtherFocusReason);
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (IsMemo(editor)) return false;
      return MoveNext();
    case Qt::Key_PageUp:
      if (!PriorPage()) return false;
      setFocus(Qt::OtherFocusReason);
      return true;
    case Qt::Key_PageDown:
      if (!NextPage()) return false;
      setFocus(Qt::OtherFocusReason);
      return true;
    case Qt::Key_Left: {
      if (caret.S != 0) return false;
      const int j = FindNeighbour(TEFDirection::Left, cellIndex_);
      if (j >= 0) SelectCell(j);
      // Consumed even when there is no cell to the left, so the key stops at the page's edge.
      return true;
    }
    case Qt::Key_Right:
      if (caret.S < caret.N) return false;
      // Right follows reading order and goes on to the next line, while Left above stays on its
      // line.
      return MoveNext();
    case Qt::Key_Up: {
      if (k.y() > q.y()) return false;
      const int j = FindNeighbour(TEFDirection::Up, cellIndex_);
      if (j >= 0) {
        SelectCell(j);
        return true;
      }
      // With no cell above, Up turns back a page; false is returned on the first page and the key
      // goes on to EditorChar or the editor.
      if (!PriorPage()) return false;
      setFocus(Qt::OtherFocusReason);
      return true;
    }
    case Qt::Key_Down: {
      if (k.y() < q.y()) return false;
      const int j = FindNeighbour(TEFDirection::Down, cellIndex_);
      if (j >= 0) {
        SelectCell(j);
        return true;
      }
      if (!NextPage()) return false;
      setFocus(Qt::OtherFocusReason);
      return true;
    }
    case Qt::Key_Delete:
      if (!ctrl) return false;
      DeleteRecord();
      // Consumed whether or not a record was deleted, so the editor never sees Ctrl+Delete.
      return true;
    case Qt::Key_Escape: {
      // Gives up the edit of the cell: the record takes back what it held before (each
      // move posts, so that is the cell's value); the editor then shows it, selected.
      TDataSet* ds = EditorDataSet();
      if (ds && ds->State() == TDataSetState::dsEdit) ds->Cancel();
      // Not consumed: the editor handles Escape itself as well.
      return false;
    }
    default:
      return false;
  }
}

bool TEFDataSheet::EditorChar(QKeyEvent& e) {
  if (EFKeyEvent) {
    // Starts as false, so a handler must set cont to let the sheet and the editor have the
    // character; one that leaves it alone swallows the key.
    bool cont = false;
    EFKeyEvent(this, e, cont);
    if (!cont) return true;
  }
  if (e.text() != QStringLiteral(" ")) return false;
  if (dynamic_cast<TDBPicture*>(editor_)) {
    PostDialog(TDialogKind::Picture);
    return true;
  }
  if (dynamic_cast<TDBRichEdit*>(editor_)) {
    PostDialog(TDialogKind::RichEdit);
    return true;
  }
  if (dynamic_cast<TDBDoc*>(editor_)) {
    PostDialog(TDialogKind::Document);
    return true;
  }
  if (auto* edit = dynamic_cast<TDBEditBase*>(editor_)) {
    if (!codeName_.empty()) {
      PostDialog(TDialogKind::Code);
      return true;
    }
    // a space in a date or time field opens the date dialog
    TField* f = edit->GetField();
    const bool dateKind = fieldType_ == ftBoolean || fieldType_ == ftDate || fieldType_ == ftDateTime;
    if (dateKind && f && f->DataSet() && f->DataSet()->CanModify()) {
      const TFieldType t = f->DataType();
      // fieldType_ comes from the dictionary and DataType from the dataset's field. Both are
      // asked, so a Boolean stored as a Boolean does not open the date dialog, and its space goes
      // to the editor.
      if (t == ftTime || t == ftDate || t == ftDateTime || t == ftTimeStamp) {
        PostDialog(TDialogKind::Date);
        return true;
      }
    }
  }
  return false;
}

bool TEFDataSheet::eventFilter(QObject* watched, QEvent* e) {
  QWidget* editor = editor_;
  const bool onEditor =
      editor && (watched == editor || (dynamic_cast<QAbstractScrollArea*>(editor) &&
                                       watched == static_cast<QAbstractScrollArea*>(editor)->viewport()));
  if (!onEditor) return TCustomPageBackground::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::KeyPress: {
      // Keys are handled once, on the editor itself; a key event sent to the viewport passes
      // through.
      if (watched != editor) break;
      auto* key = static_cast<QKeyEvent*>(e);
      bool consumed = true;  // a failed move keeps the editor and drops the key
      TApplication::Guard([&] {
        consumed = EditorKeyDown(*key);
        // Alt+letter is no character: it goes on to the window's accelerators.
        if (!consumed && !key->text().isEmpty() && !IsCommandCharacter(*key) && editor_ == editor)
          consumed = EditorChar(*key);
      });
      // A move has replaced the editor, and a failed one may have shown a message; in both cases
      // the focus belongs to the current editor.
      FocusEditor();
      return consumed;
    }
    case QEvent::Wheel: {
      // In a sheet that can be edited the wheel stays with the editor. In a read-only one it is
      // passed to the enclosing TDataBox, so the form scrolls although the mouse is over a cell.
      if (!readOnly_) break;
      for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* box = dynamic_cast<TDataBox*>(p)) {
          QCoreApplication::sendEvent(box->viewport(), e);
          return true;
        }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      // the click comes on the editor or on its viewport, which lies inside it
      if (m->button() == Qt::LeftButton && editorClick_ &&
          editor->rect().contains(static_cast<QWidget*>(watched)->mapTo(editor, m->position().toPoint()))) {
        // Called through a copy: the handler may lead to DropEditor, which clears editorClick_
        // while it would still be running.
        auto click = editorClick_;
        TApplication::Guard(click);
      }
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (editorDblClick_) {
        auto dbl = editorDblClick_;
        TApplication::Guard(dbl);
      }
      break;
    default:
      break;
  }
  return TCustomPageBackground::eventFilter(watched, e);
}

bool TEFDataSheet::event(QEvent* e) {
  // the sheet wants Tab and the arrows for itself
  if (e->type() == QEvent::KeyPress) {
    // QWidget uses Tab to change the focus before keyPressEvent is reached, so the two Tab keys
    // are passed on by hand here.
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return TCustomPageBackground::event(e);
}

void TEFDataSheet::keyPressEvent(QKeyEvent* e) {
  // Without a current cell (a page whose cells refused the editor) the keys that move in
  // reading order enter the page: forward at its first reachable cell, back at its last.
  if (cellIndex_ < 0) {
    const int key = e->key();
    const bool back = key == Qt::Key_Backtab || (key == Qt::Key_Tab && (e->modifiers() & Qt::ShiftModifier));
    std::function<void()> move;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter)
      move = [this, back] {
        if (back)
          MovePrev();
        else
          MoveNext();
      };
    else if (key == Qt::Key_Right || key == Qt::Key_Left)
      move = [this, key] {
        // An index of -1 stands for no current cell: Right then enters at the first reachable cell
        // and Left at the last.
        if (const int j = FindNeighbour(key == Qt::Key_Right ? TEFDirection::Right : TEFDirection::Left, -1); j >= 0)
          SelectCell(j);
      };
    // move stays empty for the other keys, which go on to the page keys below.
    if (move) {
      TApplication::Guard(move);
      FocusEditor();
      e->accept();
      return;
    }
  }
  switch (e->key()) {
    case Qt::Key_PageUp:
    // With no editor to take the keys, Up and Down turn the page just as Page Up and Page Down do.
    case Qt::Key_Up:
      TApplication::Guard([this] { PriorPage(); });
      e->accept();
      return;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
      TApplication::Guard([this] { NextPage(); });
      e->accept();
      return;
    default:
      TCustomPageBackground::keyPressEvent(e);
  }
}

void TEFDataSheet::focusInEvent(QFocusEvent* e) {
  TCustomPageBackground::focusInEvent(e);
  FocusEditor();
}

void TEFDataSheet::mousePressEvent(QMouseEvent* e) {
  const int j = HitTest(e->position().toPoint());
  // A click beside the cells leaves the current editor as it is.
  if (j >= 0) {
    TApplication::Guard([&] { SelectCell(j); });
    // Runs after a refused move too, and returns the focus to the editor that stayed.
    FocusEditor();
  }
  TCustomPageBackground::mousePressEvent(e);
}

void TEFDataSheet::mouseMoveEvent(QMouseEvent* e) {
  // Works without a pressed button because the constructor turned mouse tracking on.
  setCursor(HitTest(e->position().toPoint()) >= 0 ? Qt::IBeamCursor : Qt::ArrowCursor);
  TCustomPageBackground::mouseMoveEvent(e);
}
