#pragma once
// The receive's mapping dialogs.
//
// TMapMtWindow ("字段映射") is the window of the mapping step (TMapMtDlg of
// exchange/maps.h): which received node goes onto which local node, the receive mode of
// each mapped dataset (double-click cycles √ × ?), the field pairs of a map (TDSMapDlg),
// the receive type with the re-send's delete condition (TGetDSExprDlg), and a look at the
// received data. InstallMapWindow makes a TMapMtDlg show it:
//
//   TMapMtDlg mapping;
//   InstallMapWindow(mapping, boxes, files, parent);
//   if (mapping.Run(*received.Root(), local, true, maps)) ...   // OK pressed
//
// TDSMapDlg pairs the fields of one received dataset with a local dataset by hand; a hand
// pair needs two fields of exactly the same type.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "base/dialogs.h"
#include "controls/colorpalette.h"
#include "db/dataset.h"
#include "reportkinds/ui/griddialogs.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class TClientDS;
class TFileEnv;
class TKXFieldComboBox;
class TMapMtDlg;
class TMapNode;
class TMDMaps;
class TMDTreeView;
class TRootDB;
namespace gui {
class TMDGrids;
}

namespace map_text {
inline constexpr const char* NoPairs = "没有定义字段对应关系";
inline constexpr const char* NoCondition = "请输入删除条件";
inline constexpr const char* InvalidNode = "无效当前数据库";
inline constexpr const char* ReadOnlyData = "报送文件中的数据是只读的，不能修改";
inline constexpr const char* StartEdit = "开始编辑文件中的数据";
inline constexpr const char* EndEdit = "结束编辑文件中的数据";
}  // namespace map_text

// The data of received nodes on the page "文件中的数据": the master-detail grids of the
// node picked in the tree beside it, read-only. A click on a grid's top-left cell never
// cancels its filter. With editing switched on the grids take keys, clicks and the
// commands of their menus as for an edit; the received tables cannot be changed, so each
// attempt is refused with map_text::ReadOnlyData before it starts.
class TReceivedDataView : public QWidget {
 public:
  // boxes show its messages and those of the grids' dialogs, which write through files
  // (neither owned; both outlive the view).
  TReceivedDataView(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr);
  ~TReceivedDataView() override;
  // The grids follow the node picked in tree (nullptr: none).
  void SetTreeView(TMDTreeView* tree);
  void SetEditing(bool on);
  bool Editing() const { return editing_; }
  gui::TMDGrids& Grids() const { return *grids_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Watch(QObject* object);
  void GuardGrids();
  // True (after saying so) when the dataset of the grid holding object cannot be changed.
  bool RefuseEdit(QObject* object);
  TDialogs& boxes_;
  TColorPalette palette_;
  // The grids' expression dialog and quick print.
  reportkinds::TReportGridDialogs gridDialogs_;
  gui::TMDGrids* grids_;
  bool editing_ = false;
};

class TDSMapDlg : public QDialog {
 public:
  explicit TDSMapDlg(QWidget* parent = nullptr);
  // Fills the dialog for the received node: its map's local node and pairs, or, for a
  // node not mapped yet, the local nodes it may go onto. Raises map_text::InvalidNode when
  // neither the node nor its parent is mapped.
  void Setup(TMDMaps& maps, TClientDS& node, TRootDB& local);
  // Setup, shown modally; True when anything changed.
  bool Run(TMDMaps& maps, TClientDS& node, TRootDB& local);
  bool Changed() const { return changed_; }

  // ---- the commands (the controls call them; tests too) ----
  void LocalChosen(int index);
  void FieldSelectionChanged();
  void AddPair();
  void PairSelected();
  void RemovePair();

  QComboBox& ComboBox1() const { return *local_; }
  TKXFieldComboBox& ReceivedFields() const { return *received_; }
  TKXFieldComboBox& LocalFields() const { return *localFields_; }
  QToolButton& AddButton() const { return *add_; }
  QToolButton& RemoveButton() const { return *remove_; }
  QListWidget& PairList() const { return *pairs_; }
  TMapNode* Map() const { return map_; }

 private:
  void Refill();
  TMDMaps* maps_ = nullptr;
  TClientDS* node_ = nullptr;
  TRootDB* rootDB_ = nullptr;
  TMapNode* map_ = nullptr;
  TClientDS* localNode_ = nullptr;
  bool changed_ = false;
  bool filling_ = false;
  QComboBox* local_;
  TKXFieldComboBox *received_, *localFields_;
  QToolButton *add_, *remove_;
  QListWidget* pairs_;
};

class TMapMtWindow : public QDialog {
 public:
  // Images of the received nodes: not mapped, and one per receive mode.
  enum TModeImage { imUnmapped = 0, imOverwrite = 1, imSkip = 2, imAsk = 3 };

  // boxes show the window's messages and those of the dialogs it opens, which write through
  // files (neither owned; both outlive the window).
  TMapMtWindow(TMapMtDlg& mapping, TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr);
  ~TMapMtWindow() override;
  // Fills the trees from the mapping step's objects (its Run stored them).
  void Setup();
  void UpdateModeImages();

  // ---- the commands (the controls call them; tests too) ----
  void PairChosen();           // a node picked on the first page
  void ReceivedNodeClicked();  // a node picked on the second page
  void CycleMode();            // double-click on the second page
  // "定义映射(&Y)": the field pairs of the selected received node (TDSMapDlg, shown
  // through ShowFieldMap).
  void DefineMap();
  // "删除条件...(&D)": the condition (TGetDSExprDlg over the local root, logical only,
  // shown through ShowCondition).
  void EditCondition();
  void ReceiveTypeClicked(int item);
  void ToggleEdit();
  // "确定(&O)": raises map_text::NoPairs (the map's node selected) or NoCondition; True
  // when the dialog closed.
  bool Confirm();

  // The modal steps (replaceable for tests): the field map of a node, the condition
  // dialog (answers the text, empty when cancelled).
  std::function<bool(TDSMapDlg& dlg, TMDMaps& maps, TClientDS& node, TRootDB& local)> ShowFieldMap;
  std::function<bool(QDialog& dlg)> ShowCondition;

  QTabWidget& Pages() const { return *pages_; }
  TMDTreeView& SourceTree() const { return *tree1_; }
  TMDTreeView& TargetTree() const { return *tree3_; }
  TMDTreeView& MapTree() const { return *tree2_; }
  TMDTreeView& DataTree() const { return *tree4_; }
  TReceivedDataView& DataView() const { return *data_; }
  QPushButton& DefineButton() const { return *define_; }
  QPushButton& FilterButton() const { return *filter_; }
  QToolButton& EditButton() const { return *edit_; }
  QPlainTextEdit& CountMemo() const { return *count_; }
  QRadioButton& TypeItem(int i) const { return *types_[i]; }
  int ReceiveTypeItem() const;
  // The image shown for a received node of the second page (-1 when not shown).
  int ModeImageOf(TClientDS* node) const;

 private:
  void AddPairPage();
  void AddMapPage();
  void AddDataPage();
  void AddReceiveTypes();
  void ConnectCommands();
  void ShowMapTree(TClientDS* node);
  TMapMtDlg& mapping_;
  TDialogs& boxes_;
  TFileEnv& files_;
  bool suppress_ = false;
  QTabWidget* pages_;
  TMDTreeView *tree1_, *tree2_, *tree3_, *tree4_;
  TReceivedDataView* data_;
  QPushButton *define_, *filter_;
  QToolButton* edit_;
  QPlainTextEdit* count_;
  QRadioButton* types_[3];
  QButtonGroup* typeGroup_;
};

// The icons of the receive modes (TMapMtWindow::TModeImage order), drawn by this program.
QIcon ModeImage(int image);

// The mapping step's window: TMapMtWindow over parent, modal, with boxes and files (both
// outlive the function); True for OK.
std::function<bool(TMapMtDlg&)> MapWindow(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr);
// Makes the mapping step show TMapMtWindow over parent when it is asked to.
void InstallMapWindow(TMapMtDlg& mapping, TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr);
