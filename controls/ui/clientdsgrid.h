#pragma once
// The grid over one node of a database tree: the popup grid bound to the node's data,
// with an operation menu (the corner button, or a right click on a column title), a card
// mode in which a stored edit layout and a record navigator take the place of the cells,
// column editor kinds from the dictionary, long operations over the node's records run a
// few records per turn of the event loop under a progress dialog, and a status label
// "显示 n/选中 m".
//
//   TClientDSGrid grid(palette, gridDialogs, boxes);  // the expression dialog and quick print;
//                                                     // the message boxes
//   grid.SetClientDS(node);                   // binds; menus follow the node
//   grid.SetCommand("MSimple", statistics);   // a command provided elsewhere
//
// The commands of the menu that other parts provide are plugged in by item name with
// SetCommand; an item without a command is shown disabled.

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "controls/cdsgridcore.h"
#include "controls/ui/editarea.h"
#include "controls/ui/griddialogs.h"
#include "controls/ui/popupgrid.h"
#include "controls/ui/progressdlg.h"
#include "data/dbtree.h"

class TClientDSExpression;
class TExprAssistorUI;
class QAction;

namespace gui {

class TClientDSGrid;

// The corner pictures of the grid: four 24-bit bitmaps of the given size (a vertical
// scroll bar's width, a horizontal one's height), blue, each carrying a light triangle in
// one half: the upper-left half, then the upper-right, lower-right and lower-left. The
// first is the operation button's glyph.
class TPatterns {
 public:
  explicit TPatterns(QSize size);
  const QImage& Glyph() const { return bitmaps_[0]; }
  const QImage& Bitmap(int index) const { return bitmaps_.at(static_cast<std::size_t>(index)); }

 private:
  std::array<QImage, 4> bitmaps_;
};

// The record navigator of card mode: first, prior, next, last, insert, delete, edit,
// post, cancel and refresh.
class TDBNavigator : public QWidget {
 public:
  // The deletion is asked through boxes (not owned), which also shows errors without ShowError.
  explicit TDBNavigator(TDialogs& boxes, QWidget* parent = nullptr);
  void SetDataSource(TDataSource* source) { source_ = source; }
  TDataSource* DataSource() const { return source_; }
  QToolButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
  // Runs button index (0 first ... 9 refresh); errors go to ShowError.
  void Click(int index);
  std::function<void(const std::string&)> ShowError;

 private:
  TDialogs& boxes_;
  TDataSource* source_ = nullptr;
  std::vector<QToolButton*> buttons_;
};

using TGridCommand = std::function<void(TClientDSGrid& grid)>;
// Commands by menu item name ("MSimple", "MDelSel", "MModSel", "MAutoNum", "MExportTxt",
// "MReValid", "MReValidEmpty", "MExportExcel", "MImportEccel", ...).
using TGridCommandTable = std::map<std::string, TGridCommand>;

// A long operation over the node's records, one step per turn of the event loop.
struct TGridOperation {
  std::string Message;
  // Remember the tree's position first; an error goes back to it.
  bool RememberPosition = false;
  // Start on the node subtree's first records.
  bool FromFirst = true;
  // Processes the next records (at most a step's worth), counting them in advanced;
  // True when the operation is finished.
  std::function<bool(int& advanced)> Step;
  // What the operation restores when it ends (by itself, a cancel or an error).
  std::function<void()> End;
};

class TClientDSGrid : public TPopupDBGrid {
 public:
  // dialogs and boxes (not owned) outlive the grid.
  TClientDSGrid(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  ~TClientDSGrid() override;

  // ---- binding ----
  TClientDS* ClientDS() const { return node_; }
  void SetClientDS(TClientDS* node);

  // ---- options and state ----
  const cdsgrid::TClientDSGridOptions& OperationOptions() const { return options_; }
  void SetOperationOptions(const cdsgrid::TClientDSGridOptions& options);
  // Recomputes the menu's state, then tells the state-change handler.
  void NotifyStateChange();
  std::function<void(TClientDSGrid&)> OnStateChange;
  // Asked before the menu opens and on a corner click; setting allow False vetoes.
  std::function<void(TClientDSGrid&, bool& allow)> OnCornerClick;
  std::function<void(QWidget* editor)> OnEditClick;
  std::function<void(TClientDSGrid&)> OnGridCardChange;
  void SetReadOnly(bool value) override;
  // No cell editor in card mode.
  bool CanEditShow() override;

  // ---- menus ----
  QMenu& OperationMenu() { return *menu_; }
  QMenu& GridPopupMenu() { return *gridMenu_; }
  QToolButton& OperationButton() { return *button_; }
  const TPatterns& Patterns() const { return patterns_; }
  // The item of a name (MLock ... MReValidEmpty, the three dynamic submenus' items by
  // their own names); nullptr for none.
  QAction* MenuItem(const std::string& name) const;
  // Plugs in a command by item name (an empty one removes it).
  void SetCommand(const std::string& itemName, TGridCommand command);
  bool HasCommand(const std::string& itemName) const;
  // Plugs in every command of a table.
  void SetCommands(const TGridCommandTable& table);
  // Sets the visibility, enabling and checks of the items for a menu opened from the
  // button or from a title of column (with the corner's answer).
  void PrepareMenu(bool fromTitle, TKXColumn* column, bool cornerAllowed);
  // The column a title click chose (nullptr from the button, or when it is gone).
  TKXColumn* ClickedColumn();
  // Opens the menu as the button does.
  void OpenMenuFromButton();

  // ---- card mode ----
  bool CardMode() const { return cardMode_; }
  // Enters card mode with the stored layout named layoutName.
  void EnterCardMode(const std::string& layoutName);
  // Asks to go back to the cells (done on a later turn of the event loop).
  void RequestGridMode();
  TDataSetEditArea* EditArea() const { return area_; }
  TDBNavigator* Navigator() const { return navigator_; }

  // ---- finding, filters and selection ----
  void ExprFilter();
  void CancelFilter();
  void ApplyPublicFilter(int index);
  void ApplyMyFilter(int index);
  void EditMyFilters();
  void FindFirst();
  void FindNext();
  void SelectByCondition();
  bool IsShowSelectedOnly() override;
  void SetShowSelectedOnly(bool value) override;
  bool IsFiltered() override;
  bool IsFieldFiltered(TField& field) override;
  void CornerClick() override;
  void LinkActive(bool active) override;
  // The find condition (nullptr before the first find).
  TClientDSExpression* FindCondition() const { return findExpr_.get(); }

  // ---- column, index and record commands (the clicked column is the title's) ----
  void ToggleFieldLock();
  void SetColumnWidth();
  void ShowFieldView();
  void RestoreFieldOrder();
  void ToggleMasterLink();
  void ShowCarrySettings();
  void ShowRecordInfo();
  // Supervisor only; the table is rebuilt with the new index.
  void CreateIndex();
  void ChooseIndex();
  void ToggleDescending();
  void QuickPrint();
  void ExportSpreadsheet();
  void ImportSpreadsheet();
  // Sorts by the column's field: alone, or with shift added to (or taken out of) the
  // current index; a linked detail keeps its link fields in front.
  void SortByTitle(TKXColumn& column, bool shift);
  // Asks for the files of the spreadsheet export and import: (parent, save, filter,
  // suffix) -> name, empty when cancelled (the standard file dialogs when empty).
  std::function<std::string(QWidget*, bool, const std::string&, const std::string&)> ChooseFile;

  // ---- long operations ----
  // Starts an operation (at most one runs; a second is refused with False).
  bool StartOperation(TGridOperation op);
  bool OperationRunning() const { return running_; }
  TProgressDlg* ProgressDialog() const { return progress_; }

  // ---- what the grid asks through (tests replace them) ----
  // The expression dialog and the quick print, as given.
  TGridDialogs& GridDialogs() const { return gridDialogs_; }
  // A logical expression over the node, starting from text; none when cancelled.
  std::function<std::optional<std::string>(TClientDSGrid&, const std::string& text)> AskCondition;
  // The assistors of fixed filters ask through this (the program's dialogs when null).
  TExprAssistorUI* AssistorUI = nullptr;
  // Opens the form of the user's own filters (the standard form when empty).
  std::function<void(TClientDSGrid&)> OpenMyFilterForm;

  // The status text as painted.
  std::string StatusText();
  // The node's supplier's file layer (the one given to the grid without a node).
  TFileEnv* FieldFiles() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void MouseUp(QMouseEvent* e) override;
  void TitleClick(TKXColumn& column) override;

 private:
  void CreateOperationMenu();
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler);
  void RebuildDynamicItems();
  void ClearDynamic(QMenu* menu);
  void RunItem(const std::string& name);
  void LeaveCardMode();
  void FreeExpressions();
  void PlaceChildren();
  void StartFind(bool fromFirst);
  void OperationStep();
  void EndOperation();
  void ApplyFixed(bool publicFilter, int index);
  void ColumnKind(TKXColumn& column);
  std::function<bool(const Variant&)> SelectedKeyTest();
  std::optional<std::string> Ask(const std::string& text);

  TGridDialogs& gridDialogs_;
  TClientDS* node_ = nullptr;
  cdsgrid::TClientDSGridOptions options_ = cdsgrid::AllOptions();
  QMenu* menu_;
  QMenu* gridMenu_;
  QMenu *selMenu_, *filterMenu_, *publicMenu_, *localMenu_, *batMenu_, *editMenu_, *indexMenu_, *excelMenu_;
  QToolButton* button_;
  TPatterns patterns_;
  bool glyphSet_ = false;
  std::map<std::string, QAction*> items_;
  std::map<std::string, TGridCommand> commands_;
  // The clicked column's field (columns may be made anew at any layout).
  std::string clickedField_;
  bool cardMode_ = false;
  QPointer<TDataSetEditArea> area_;
  QPointer<TDBNavigator> navigator_;
  std::unique_ptr<TClientDSExpression> findExpr_, selectExpr_;
  // Long operations.
  bool running_ = false;
  TGridOperation op_;
  QPointer<TProgressDlg> progress_;
  QTimer stepTimer_;
  TClientDSBookmark position_;
  bool havePosition_ = false;
  bool inStatus_ = false;
  // The keys held as the last mouse button went down (for title sorting).
  Qt::KeyboardModifiers clickModifiers_;
};

}  // namespace gui
