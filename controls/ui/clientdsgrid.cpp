/*
 * Extends a database grid with an operation menu, a card view, filters, searching, sorting and
 * spreadsheet exchange over the dataset of one bound node. A menu item and its command share a
 * name: items_ holds the action, commands_ the handler, and RunItem joins them at the click.
 * Binding a node rebuilds the items that depend on it, and NotifyStateChange brings the enabling
 * and checks up to date after a change. Searches and conditional selection run in slices:
 * StartOperation shows a progress dialog, a timer drives OperationStep, and finishing, failing and
 * cancelling all end in EndOperation.
 */
#include "controls/ui/clientdsgrid.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <set>

#include "base/dialogs.h"
#include "base/exception.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "controls/cdsgridcommands.h"
#include "controls/spreadsheet.h"
#include "controls/ui/autonumdlg.h"
#include "controls/ui/editarea.h"
#include "controls/ui/excelimportdlg.h"
#include "controls/ui/pickers.h"
#include "controls/ui/progressdlg.h"
#include "controls/ui/exprassistdlg.h"
#include "controls/ui/gridsettingsdlgs.h"
#include "data/dbtreeexpr.h"
#include "data/dictedit.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The event that takes a grid back from card mode (asked from inside the card's own
// handlers, so it runs on a later turn of the event loop). It is not the data grid's
// deferred-layout event, which keeps laying the grid out.
constexpr int kLeaveCardModeEvent = QEvent::User + 0x0364;

// The width of a vertical scroll bar and the height of a horizontal one.
int ScrollBarExtent(const QWidget& w) { return w.style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

// Keeps DisableControls and EnableControls paired even when the code between them throws, since
// the destructor runs during unwinding. With a null dataset both ends do nothing.
struct ControlsOff {
  explicit ControlsOff(TDataSet* d) : ds(d) {
    if (ds) ds->DisableControls();
  }
  ~ControlsOff() {
    if (ds) ds->EnableControls();
  }
  TDataSet* ds;
};

}  // namespace

// ============================================================================ corner pictures

TPatterns::TPatterns(QSize size) {
  // Below 2 pixels the corners would coincide (w - 1 is 0 for a width of 1) and the triangles
  // would collapse, so both sides are raised to at least 2.
  const int w = std::max(size.width(), 2), h = std::max(size.height(), 2);
  const QPoint tl(0, 0), tr(w - 1, 0), br(w - 1, h - 1), bl(0, h - 1);
  // Each triangle is half of the rectangle with its right angle at one corner, in the order top
  // left, top right, bottom right, bottom left. For a 17 by 17 picture the first joins (0,0),
  // (0,16) and (16,0).
  const std::array<std::array<QPoint, 3>, 4> triangles = {{{tl, bl, tr}, {tl, tr, br}, {tr, br, bl}, {br, bl, tl}}};
  for (std::size_t i = 0; i < bitmaps_.size(); ++i) {
    QImage& b = bitmaps_[i];
    // This format has no alpha, so the half outside the triangle shows the fill color and not what
    // lies behind the picture.
    b = QImage(w, h, QImage::Format_RGB888);
    b.fill(ToQColor(TColor{0x00D1AB65}));
    QPainter p(&b);
    p.setPen(ToQColor(TColor{0x00D9E7EE}));
    p.setBrush(ToQColor(TColor{0x00D9EEEC}));
    p.drawPolygon(triangles[i].data(), 3);
  }
}

// ============================================================================ navigator

TDBNavigator::TDBNavigator(TDialogs& boxes, QWidget* parent) : QWidget(parent), boxes_(boxes) {
  // The position in these two tables is the button's index, which Click switches on, so the texts,
  // the hints and the cases there must keep the same order.
  static const char* const kTexts[10] = {"|<", "<", ">", ">|", "+", "-", "▲", "✓", "✗", "↻"};
  static const char* const kHints[10] = {"第一条记录", "上一条记录", "下一条记录", "最后一条记录", "添加记录",
                                         "删除记录",   "编辑当前记录", "保存修改", "取消修改",     "刷新数据"};
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < 10; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kTexts[i]));
    b->setToolTip(QString::fromUtf8(kHints[i]));
    b->setAutoRaise(false);
    b->setMinimumWidth(28);
    row->addWidget(b);
    buttons_.push_back(b);
    // The index is captured by value, because the loop variable is gone by the time a button is
    // clicked.
    QObject::connect(b, &QToolButton::clicked, this, [this, i] { Click(i); });
  }
  row->addStretch(1);
  setFixedHeight(25);
}

// Looks the dataset up at each click, so the buttons follow whatever the source holds then;
// without an open dataset a click does nothing. Errors are caught here because an exception must
// not travel out through Qt's signal delivery.
void TDBNavigator::Click(int index) {
  TDataSet* ds = source_ ? source_->DataSet() : nullptr;
  if (!ds || !ds->Active()) return;
  try {
    switch (index) {
      case 0: ds->First(); break;
      case 1: ds->Prior(); break;
      case 2: ds->Next(); break;
      case 3: ds->Last(); break;
      case 4: ds->Insert(); break;
      case 5:
        if (boxes_.Confirm("删除此记录吗?", "确认")) ds->Delete();
        break;
      case 6: ds->Edit(); break;
      case 7: ds->Post(); break;
      case 8: ds->Cancel(); break;
      case 9: ds->Refresh(); break;
      default: break;
    }
  } catch (const std::exception& e) {
    // The grid sets ShowError when it makes the navigator for a card, which sends errors to its
    // own ReportError; a navigator without the hook shows a message box itself.
    if (ShowError) ShowError(e.what());
    else boxes_.Message(e.what(), "错误", TMsgKind::Error);
  }
}

// ============================================================================ the grid

TClientDSGrid::TClientDSGrid(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : TPopupDBGrid(palette, boxes, parent),
      gridDialogs_(dialogs),
      patterns_(QSize(ScrollBarExtent(*this), ScrollBarExtent(*this))) {
  OnGetFieldShowKind = [this](TKXColumn& c) { ColumnKind(c); };
  QPalette pal = Label2Panel().palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
  Label2Panel().setPalette(pal);
  SetLabel2Width(130);
  CreateOperationMenu();
  // A single shot of zero length, which OperationStep starts again after each unfinished slice.
  // The event loop gets a turn between slices, so painting and the Cancel button keep working, and
  // two slices never overlap.
  stepTimer_.setInterval(0);
  stepTimer_.setSingleShot(true);
  QObject::connect(&stepTimer_, &QTimer::timeout, this, [this] { OperationStep(); });
}

// The owner's callbacks are dropped first, because unbinding below can leave card mode, and that
// would call OnGridCardChange on a grid that is half destroyed.
TClientDSGrid::~TClientDSGrid() {
  OnGridCardChange = nullptr;
  OnStateChange = nullptr;
  stepTimer_.stop();
  if (progress_) {
    // Without its handler the dialog cannot reach EndOperation while it is deleted, so the End
    // step of an interrupted operation does not run during destruction.
    progress_->OnCancel = nullptr;
    delete progress_.data();
  }
  // With the flag down, SetClientDS does not try to cancel the operation whose dialog has just
  // been deleted.
  running_ = false;
  try {
    SetClientDS(nullptr);
  } catch (...) {
    // Unbinding while the window goes: nothing is left to show an error in.
  }
}

// Registers the action in items_ under its name, which is how PrepareMenu and MenuItem find it;
// using a name twice would replace the earlier entry. The handler may be empty, and the connection
// ends with the grid because the grid is its context object.
QAction* TClientDSGrid::AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(QString::fromUtf8(name));
  items_[name] = a;
  if (handler) QObject::connect(a, &QAction::triggered, this, [handler] { handler(); });
  return a;
}

// Builds the fixed part of the menus once. The names are keys shared with commands_ and with
// cdsgrid::MenuStates: PrepareMenu looks each name it is given up with at(), which throws for a
// name that was not registered here.
void TClientDSGrid::CreateOperationMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName("NNN");
  auto item = [this](QMenu* m, const char* name, const char* caption) {
    const std::string n = name;
    // The handler keeps the name and not the command, so a command replaced later through
    // SetCommand takes effect without connecting the action again.
    return AddItem(m, name, caption, [this, n] { RunItem(n); });
  };
  // A submenu is registered through the action that opens it, so PrepareMenu can hide or disable
  // the whole branch like a single item. It gets no handler, as opening it is all it does.
  auto sub = [this](QMenu* parent, const char* name, const char* caption) {
    QMenu* m = parent->addMenu(QString::fromUtf8(caption));
    m->setObjectName(QString::fromUtf8(name));
    m->menuAction()->setObjectName(QString::fromUtf8(name));
    items_[name] = m->menuAction();
    return m;
  };
  item(menu_, "MLock", "锁定字段");
  item(menu_, "mColumnWidth", "列宽");
  item(menu_, "MView", "设置显示字段");
  item(menu_, "MDefFldIdx", "默认字段顺序");
  item(menu_, "MSimple", "简单统计");
  selMenu_ = sub(menu_, "MSel", "选中");
  item(selMenu_, "MSelExpr", "条件选中");
  item(selMenu_, "MClrSel", "取消选中");
  QAction* showSel = item(selMenu_, "MShowSel", "只显示选中");
  showSel->setCheckable(true);
  QAction* link = item(menu_, "MLinkMaster", "连接到主库");
  link->setCheckable(true);
  item(menu_, "MFFirst", "查找");
  item(menu_, "MFNext", "查找下一个");
  filterMenu_ = sub(menu_, "MFil", "过滤");
  publicMenu_ = sub(filterMenu_, "mPublicFixedFilter", "公用过滤");
  localMenu_ = sub(filterMenu_, "mLocalFixedFilter", "我的过滤");
  item(filterMenu_, "mCustomLocalFilter", "设置我的过滤");
  filterMenu_->addSeparator()->setObjectName("msep");
  item(filterMenu_, "MExprFilter", "自定义过滤");
  item(filterMenu_, "MNoFilter", "取消过滤");
  batMenu_ = sub(menu_, "MBat", "批量");
  item(batMenu_, "MDelSel", "删除");
  item(batMenu_, "MModSel", "修改");
  item(batMenu_, "MAutoNum", "自动编号");
  editMenu_ = sub(menu_, "MEditDataSet", "卡片编辑界面");
  item(menu_, "MCarry", "设置数据携带");
  indexMenu_ = sub(menu_, "MIndex", "索引");
  item(indexMenu_, "MCreateIndex", "创建索引");
  indexMenu_->addSeparator()->setObjectName("MIndexsep");
  item(indexMenu_, "MSetIndex", "选择索引");
  item(indexMenu_, "MSetDesc", "降序排列")->setCheckable(true);
  item(menu_, "MGenFull", "当前记录信息");
  item(menu_, "MSimplePrint", "快速打印");
  excelMenu_ = sub(menu_, "MExcel", "Excel导入、导出");
  item(excelMenu_, "MExportExcel", "另存为Excel");
  item(excelMenu_, "MImportEccel", "从Excel转入");
  item(menu_, "MExportTxt", "生成文本");
  item(menu_, "MReValid", "重新审核");
  item(menu_, "MReValidEmpty", "审核必录项");

  gridMenu_ = new QMenu(this);
  gridMenu_->setObjectName("GRIDPPM");
  // This item is tied straight to RequestGridMode and does not pass through commands_, so
  // SetCommand has no influence on what it does.
  AddItem(gridMenu_, "MGridDataSet", "网格编辑(&G)", [this] { RequestGridMode(); });

  button_ = new QToolButton(this);
  button_->setToolTip(QStringLiteral("数据库操作菜单"));
  button_->setAutoRaise(true);
  QObject::connect(button_, &QToolButton::clicked, this, [this] { OpenMenuFromButton(); });

  // The commands of this grid; others are plugged in with SetCommand.
  commands_["MSelExpr"] = [](TClientDSGrid& g) { g.SelectByCondition(); };
  commands_["MClrSel"] = [](TClientDSGrid& g) { g.ClearSelection(); };
  // A checkable action flips its own check when clicked, so the new value is taken from the node's
  // state and not from the check mark.
  commands_["MShowSel"] = [](TClientDSGrid& g) { g.SetShowSelectedOnly(!g.IsShowSelectedOnly()); };
  commands_["MFFirst"] = [](TClientDSGrid& g) { g.FindFirst(); };
  commands_["MFNext"] = [](TClientDSGrid& g) { g.FindNext(); };
  commands_["mCustomLocalFilter"] = [](TClientDSGrid& g) { g.EditMyFilters(); };
  commands_["MExprFilter"] = [](TClientDSGrid& g) { g.ExprFilter(); };
  commands_["MNoFilter"] = [](TClientDSGrid& g) { g.CancelFilter(); };
  commands_["MSimplePrint"] = [](TClientDSGrid& g) { g.QuickPrint(); };
  commands_["MLock"] = [](TClientDSGrid& g) { g.ToggleFieldLock(); };
  commands_["mColumnWidth"] = [](TClientDSGrid& g) { g.SetColumnWidth(); };
  commands_["MView"] = [](TClientDSGrid& g) { g.ShowFieldView(); };
  commands_["MDefFldIdx"] = [](TClientDSGrid& g) { g.RestoreFieldOrder(); };
  commands_["MLinkMaster"] = [](TClientDSGrid& g) { g.ToggleMasterLink(); };
  commands_["MCarry"] = [](TClientDSGrid& g) { g.ShowCarrySettings(); };
  commands_["MGenFull"] = [](TClientDSGrid& g) { g.ShowRecordInfo(); };
  commands_["MCreateIndex"] = [](TClientDSGrid& g) { g.CreateIndex(); };
  commands_["MSetIndex"] = [](TClientDSGrid& g) { g.ChooseIndex(); };
  commands_["MSetDesc"] = [](TClientDSGrid& g) { g.ToggleDescending(); };
  commands_["MExportExcel"] = [](TClientDSGrid& g) { g.ExportSpreadsheet(); };
  commands_["MImportEccel"] = [](TClientDSGrid& g) { g.ImportSpreadsheet(); };
  commands_["MAutoNum"] = [](TClientDSGrid& g) { RunAutoNumber(g.ClientDS(), &g, g.MessageBoxes(), g.ChooseFile); };
}

QAction* TClientDSGrid::MenuItem(const std::string& name) const {
  auto it = items_.find(name);
  if (it != items_.end()) return it->second;
  // The items for filters and card layouts are not kept in items_, because clearing their menus
  // frees them and would leave dangling pointers there. They are searched for by object name
  // instead.
  for (QMenu* m : {publicMenu_, localMenu_, editMenu_})
    for (QAction* a : m->actions())
      if (a->objectName().toStdString() == name) return a;
  return nullptr;
}

// An empty command removes the entry. The state is refreshed either way, because an item without a
// command is shown disabled.
void TClientDSGrid::SetCommand(const std::string& itemName, TGridCommand command) {
  if (command) commands_[itemName] = std::move(command);
  else commands_.erase(itemName);
  NotifyStateChange();
}

void TClientDSGrid::SetCommands(const TGridCommandTable& table) {
  // Merges the table into the present commands: an empty entry is skipped and leaves the existing
  // command alone, whereas SetCommand would remove it.
  for (const auto& [name, command] : table)
    if (command) commands_[name] = command;
  NotifyStateChange();
}

bool TClientDSGrid::HasCommand(const std::string& itemName) const { return commands_.count(itemName) > 0; }

void TClientDSGrid::RunItem(const std::string& name) {
  auto it = commands_.find(name);
  if (it == commands_.end()) return;
  try {
    // Runs a copy, because the command may itself call SetCommand and so replace or erase the very
    // entry being executed.
    TGridCommand command = it->second;
    command(*this);
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

// ============================================================================ binding

void TClientDSGrid::FreeExpressions() {
  // Both expressions were built over the bound node, so they have to go before the grid turns to
  // another one.
  findExpr_.reset();
  selectExpr_.reset();
}

TKXColumn* TClientDSGrid::ClickedColumn() {
  if (clickedField_.empty()) return nullptr;
  // The column is found by field name and not by a kept pointer, as columns can be made anew
  // between the click and the command. If several columns show the same field, the first one is
  // taken.
  for (int i = 0; i < Columns().Count(); ++i)
    if (Columns()[i]->FieldName() == clickedField_) return Columns()[i];
  return nullptr;
}

void TClientDSGrid::SetClientDS(TClientDS* node) {
  // Binding the same node again changes nothing, so an open card and the clicked column survive
  // it.
  if (node == node_) return;
  // A long operation over the old node ends first.
  if (running_ && progress_) progress_->CancelBtnClick();
  // The remembered title click belongs to the old node's columns; keeping it could aim a width or
  // lock command at a field of the same name in the new dataset.
  clickedField_.clear();
  // Done while node_ is still the old node, so the card lets go of its dataset before the grid is
  // bound elsewhere. The old node's CardView flag is left set, which is why binding that node
  // again reopens its card.
  if (cardMode_) LeaveCardMode();
  // Showing only selected rows stays with the old node, for every grid on it.
  if (node_) FreeExpressions();
  node_ = node;
  if (node_) {
    Supplyer = &node_->Supplier();
    SetDataSource(node_->DataSource());
    SetLabelText(node_->AliasName());
    SetLabelHint("数据库的名称");
    SetLabel2Hint("记录数和选中记录数");
    RebuildDynamicItems();
    TClientDSViewInfo& view = node_->GetViewInfo();
    if (view.CardView) {
      bool found = false;
      // The remembered layout counts only if the node still lists it. With CardEditID "A" and the
      // layouts "B" and "C", found stays false, CardView is cleared and the grid opens with its
      // cells.
      for (int i = 0; i < view.GetEditIDCount(); ++i) found = found || view.GetEditID(i) == view.CardEditID;
      view.CardView = found;
      if (found) EnterCardMode(view.CardEditID);
    }
    // Brings back the locks that ToggleFieldLock stored in the node's view settings, so they
    // outlast a change of binding.
    if (!view.LockedFields.empty()) {
      SetLockedFieldNames(view.LockedFields);
      SetLocked(true);
    }
    NotifyStateChange();
  } else {
    // The handlers of these items refer to filters and layouts of the node that has just been
    // released, so they must not stay clickable.
    ClearDynamic(publicMenu_);
    ClearDynamic(localMenu_);
    ClearDynamic(editMenu_);
    SetDataSource(nullptr);
    Supplyer = nullptr;
    SetLabelText("");
    items_["MEditDataSet"]->setVisible(false);
  }
}

void TClientDSGrid::ClearDynamic(QMenu* menu) {
  // The menu made the items and frees them.
  menu->clear();
}

// Makes one item for each filter and card layout of the node. The filter items carry an index into
// the node's lists, so this has to run again whenever those lists change, as EditMyFilters sees
// to.
void TClientDSGrid::RebuildDynamicItems() {
  ClearDynamic(publicMenu_);
  ClearDynamic(localMenu_);
  ClearDynamic(editMenu_);
  if (!node_) return;
  TClientDSViewInfo& view = node_->GetViewInfo();
  for (int i = 0; i < static_cast<int>(view.PublicFilters.size()); ++i) {
    TFixedFilter f;
    try {
      view.GetPublicFilter(i, f);
    } catch (const std::exception&) {
      // A filter that cannot be read gets no item, but the count goes on. If the second of three
      // fails, the items left carry the indexes 0 and 2, which still point at the right filters.
      continue;
    }
    QAction* a = publicMenu_->addAction(Q(f.FilterName));
    a->setObjectName(Q("MFixedExprFilter" + std::to_string(i)));
    a->setData(i);
    QObject::connect(a, &QAction::triggered, this, [this, i] {
      try {
        ApplyPublicFilter(i);
      } catch (const std::exception& e) {
        ReportError(e.what());
      }
    });
  }
  for (int i = 0; i < view.GetLocalFilterCount(); ++i) {
    TFixedFilter f;
    try {
      view.GetLocalFilter(i, f);
    } catch (const std::exception&) {
      continue;
    }
    QAction* a = localMenu_->addAction(Q(f.FilterName));
    a->setObjectName(Q("MLocalFixedExprFilter" + std::to_string(i)));
    a->setData(i);
    QObject::connect(a, &QAction::triggered, this, [this, i] {
      try {
        ApplyMyFilter(i);
      } catch (const std::exception& e) {
        ReportError(e.what());
      }
    });
  }
  for (int i = 0; i < view.GetEditIDCount(); ++i) {
    const std::string name = view.GetEditID(i);
    QAction* a = editMenu_->addAction(Q(name));
    a->setObjectName(Q("MFixedExprFilter" + std::to_string(i)));
    a->setData(i);
    // Unlike the filters, a layout is captured by name, which is what EnterCardMode expects.
    QObject::connect(a, &QAction::triggered, this, [this, name] {
      try {
        EnterCardMode(name);
      } catch (const std::exception& e) {
        ReportError(e.what());
      }
    });
  }
}

// Asks the node's dictionary how a field is to be shown. The current kind goes in as the starting
// value, and the column is left untouched when the dictionary has no answer.
void TClientDSGrid::ColumnKind(TKXColumn& column) {
  if (!node_) return;
  std::uint8_t kind = column.ShowKind();
  std::string table, fields;
  if (!cdsgrid::ColumnShowKind(node_->Dictionary(), node_->DataSetName(), column.FieldName(), kind, table, fields))
    return;
  column.SetShowKind(kind);
  // The reference table and fields are taken over for this kind alone; for other kinds the column
  // keeps the ones it has.
  if (kind == 6) {
    column.ReferTable = table;
    column.ReferField = fields;
  }
}

// ============================================================================ options and menu state

void TClientDSGrid::SetOperationOptions(const cdsgrid::TClientDSGridOptions& options) {
  options_ = options;
  NotifyStateChange();
}

// Gathers the facts about the node, the selection and the clicked column, lets cdsgrid::MenuStates
// decide, and applies the outcome to the actions. Rules about when an item is usable therefore
// belong there and not here.
void TClientDSGrid::PrepareMenu(bool fromTitle, TKXColumn* column, bool cornerAllowed) {
  cdsgrid::TMenuFacts f;
  TDataSet* ds = node_ ? node_->GetDataSet() : nullptr;
  f.Bound = node_ != nullptr;
  f.DataSetOpen = ds && ds->Active();
  f.Filtered = IsFiltered();
  f.ShowSelectedOnly = IsShowSelectedOnly();
  f.SelectedCount = SelectedRows().Count();
  f.ReadOnly = ReadOnly();
  // The same test as in FindNext: an expression must exist and have been parsed before a search
  // can be continued.
  f.FindReady = findExpr_ && findExpr_->Parsed();
  if (node_) {
    f.HasParent = node_->Parent() != nullptr;
    f.Linked = node_->Linked();
    try {
      f.Descending = ds && ds->Active() && node_->Supplier().GetIndexDescending(*ds);
    } catch (const std::exception&) {
      // A supplier that cannot tell the direction counts as ascending, so that a failed query does
      // not keep the menu from opening.
      f.Descending = false;
    }
    // Counts the items in the menus and not the entries in the view settings, so a filter that
    // could not be read does not keep an otherwise empty submenu alive.
    f.EditLayouts = static_cast<int>(editMenu_->actions().size());
    f.PublicFilters = static_cast<int>(publicMenu_->actions().size());
    f.LocalFilters = static_cast<int>(localMenu_->actions().size());
  }
  f.FromTitle = fromTitle;
  TField* field = column ? column->Field() : nullptr;
  f.ColumnHasField = field != nullptr;
  if (field) {
    // Semicolons on both sides make the search match whole names. With "PID;NAME" locked, looking
    // for ";ID;" in ";PID;NAME;" finds nothing, while a bare "ID" would match inside "PID".
    const std::string names = ";" + LockedFieldNames() + ";";
    f.ColumnLocked = Locked() && names.find(";" + field->FieldName() + ";") != std::string::npos;
  }
  f.CornerAllowed = cornerAllowed;
  const auto states = cdsgrid::MenuStates(options_, f);
  // These entries open submenus and have no command of their own. Without the exception the
  // command test below would disable them and make everything under them unreachable.
  static const std::set<std::string> holders{"MSel", "MFil", "mPublicFixedFilter", "mLocalFixedFilter", "MBat",
                                             "MEditDataSet", "MIndex", "MExcel"};
  for (const auto& [name, st] : states) {
    QAction* a = items_.at(name);
    a->setVisible(st.Visible);
    a->setEnabled(st.Enabled && (holders.count(name) || HasCommand(name)));
    // Setting the check from code does not emit triggered, so bringing it up to date cannot start
    // the command.
    if (a->isCheckable()) a->setChecked(st.Checked);
  }
  // The caption is more than a label: ToggleFieldLock reads it back to learn whether to lock or to
  // unlock.
  items_.at("MLock")->setText(Q(cdsgrid::LockCaption(f.ColumnLocked)));
}

void TClientDSGrid::NotifyStateChange() {
  // Visibility is set as a menu opens; here the enabling and checks follow the state.
  std::map<std::string, bool> visible;
  // PrepareMenu also sets visibility, and here it runs as if no title had been clicked, so the
  // present flags are saved and put back afterwards. Otherwise a state change would alter which
  // items the last opening of the menu had chosen to show.
  for (const auto& [name, a] : items_) visible[name] = a->isVisible();
  PrepareMenu(false, nullptr, true);
  for (const auto& [name, v] : visible) items_.at(name)->setVisible(v);
  // Called last, so the owner finds the items already up to date.
  if (OnStateChange) OnStateChange(*this);
}

void TClientDSGrid::OpenMenuFromButton() {
  // The button belongs to no column. Forgetting an earlier title click keeps the column commands
  // from acting on a column the user is not pointing at.
  clickedField_.clear();
  if (!options_[cdsgrid::goMenu]) return;
  bool allow = true;
  if (OnCornerClick) OnCornerClick(*this, allow);
  if (!allow) return;
  if (!node_ || !node_->GetDataSet() || !node_->GetDataSet()->Active()) return;
  PrepareMenu(false, nullptr, true);
  menu_->popup(QCursor::pos());
  button_->update();
}

void TClientDSGrid::MouseUp(QMouseEvent* e) {
  // Kept before the base class handles the release, because TitleClick reads the modifiers and is
  // given nothing but the column.
  clickModifiers_ = e->modifiers();
  // Read before the base class runs, since handling the release may already end the sizing. The
  // release that finishes a resize must not count as a click on a title.
  const TGridState before = GridState();
  const QPoint pt = e->position().toPoint();
  TPopupDBGrid::MouseUp(e);
  if (before == TGridState::ColSizing || before == TGridState::RowSizing) return;
  if (InplaceEditor() && InplaceEditor()->isVisible() && InplaceEditor()->geometry().contains(pt)) return;
  if (e->button() != Qt::RightButton || !DataLink().Active()) return;
  const TGridCoord cell = MouseCoord(pt.x(), pt.y());
  // Lets title cells through and nothing else. With one indicator column and one title row, cell
  // (3,0) passes, while (0,0) lies in the indicator column and (3,1) among the records.
  if (cell.X < IndicatorOffset() || cell.Y < 0 || cell.Y >= TitleOffset()) return;
  TKXColumn* column = ColumnAt(cell.X);
  if (!column) return;
  clickedField_ = column->FieldName();
  if (!options_[cdsgrid::goMenu]) return;
  // Here a refusal does not stop the menu as it does for the button; it is handed to PrepareMenu
  // as a fact that can change which items are offered.
  bool allow = true;
  if (OnCornerClick) OnCornerClick(*this, allow);
  PrepareMenu(true, column, allow);
  if (node_ && node_->GetDataSet() && node_->GetDataSet()->Active()) menu_->popup(mapToGlobal(pt));
}

void TClientDSGrid::SetReadOnly(bool value) {
  TPopupDBGrid::SetReadOnly(value);
  // An open card has to be told separately. One opened later takes the value from ReadOnly() in
  // EnterCardMode.
  if (cardMode_) {
    if (area_) area_->SetReadOnly(value);
    if (navigator_) navigator_->setEnabled(!value);
  }
  NotifyStateChange();
}

// In card mode the cells lie under the card, so an in-place editor must not open there.
bool TClientDSGrid::CanEditShow() { return !cardMode_ && TPopupDBGrid::CanEditShow(); }

// ============================================================================ card mode

void TClientDSGrid::EnterCardMode(const std::string& layoutName) {
  if (!node_) return;
  // Choosing another layout while a card is open comes straight here without LeaveCardMode, so the
  // previous card and navigator are removed first. Deleting null is harmless when there was none.
  delete area_.data();
  delete navigator_.data();
  TClientDSViewInfo& view = node_->GetViewInfo();
  try {
    navigator_ = new TDBNavigator(MessageBoxes(), this);
    navigator_->SetDataSource(node_->DataSource());
    navigator_->ShowError = [this](const std::string& text) { ReportError(text); };
    navigator_->setEnabled(!ReadOnly());
    area_ = new TDataSetEditArea(MessageBoxes(), node_->Supplier().FileEnv(), &Palette(), this);
    // PlaceChildren gives the card its geometry, so it must not size itself.
    area_->AutoSize = false;
    area_->Supplier = &node_->Supplier();
    area_->SetEditAreaName(layoutName);
    area_->SetDataSet(node_->GetDataSet());
    // Binding waits until the supplier, the layout and the dataset are set, as the card needs all
    // three to show a record.
    area_->SetBinded(true);
    area_->SetReadOnly(ReadOnly());
    area_->OnEditClick = [this](QWidget* edit) {
      if (OnEditClick) OnEditClick(edit);
    };
    area_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(area_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
      if (options_[cdsgrid::goCardPopup] && area_) gridMenu_->popup(area_->mapToGlobal(at));
    });
    // Shown before PlaceChildren runs, because that reserves no height for a navigator that is not
    // visible.
    navigator_->setVisible(true);
    area_->show();
    PlaceChildren();
    cardMode_ = true;
    // Remembered in the node's view settings and not just in the grid, so SetClientDS can reopen
    // the same layout when the node is bound again.
    view.CardView = true;
    view.CardEditID = layoutName;
    // Comes after cardMode_ is set, from which point CanEditShow refuses to bring the editor back.
    HideEditor();
    NotifyStateChange();
    setToolTip(QString());
  } catch (...) {
    // A catch block, not a guard: the card-change notice is the caller's code.
    cardMode_ = false;
    delete area_.data();
    delete navigator_.data();
    // Cleared so that binding the node again does not retry a layout that has just failed. The
    // error then goes on to the caller.
    view.CardView = false;
    if (OnGridCardChange) OnGridCardChange(*this);
    throw;
  }
  // Stands outside the try block, so a listener that throws does not tear down a card that opened
  // properly.
  if (OnGridCardChange) OnGridCardChange(*this);
}

// Returns before the card is gone, because the request can come from one of the card's own
// handlers and deleting the card there would destroy an object still in use. The event must be on
// the heap, as Qt deletes posted events after delivery.
void TClientDSGrid::RequestGridMode() {
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kLeaveCardModeEvent)));
  // Cleared at once and not when the event arrives, so a rebinding in between does not bring the
  // card back.
  if (node_) node_->GetViewInfo().CardView = false;
  NotifyStateChange();
}

// Takes the card down immediately, so it must not be called from the card's own handlers; those
// use RequestGridMode. It leaves the node's CardView flag alone, which SetClientDS relies on.
void TClientDSGrid::LeaveCardMode() {
  if (area_) {
    // The card lets go of the dataset while it is still whole, before its widgets are destroyed.
    area_->SetBinded(false);
    delete area_.data();
  }
  delete navigator_.data();
  cardMode_ = false;
  if (OnGridCardChange) OnGridCardChange(*this);
  update();
}

void TClientDSGrid::PlaceChildren() {
  const QRect r = rect();
  if (const TRect c = CornerRect(); c.Width() > 0 && c.Height() > 0) {
    button_->setGeometry(c.Left, c.Top, c.Width(), c.Height());
    // The picture is the same at every layout, so the icon is made once, and just its size and the
    // button's follow the corner.
    if (!glyphSet_) {
      glyphSet_ = true;
      button_->setIcon(QIcon(QPixmap::fromImage(patterns_.Glyph())));
    }
    button_->setIconSize(QSize(c.Width(), c.Height()));
    button_->show();
    button_->raise();
  }
  if (navigator_ && area_) {
    // The card leaves the area a descendant reserves (a tool bar) free, as the cells do.
    const int nh = navigator_->isVisible() ? navigator_->height() : 0;
    const int rl = CellsLeft(), rt = CellsTop();
    // The navigator sits at the bottom edge and the card fills the rest. In a 400 by 300 grid with
    // a border of 1, cells starting at (1,26) and a navigator 25 high, the navigator lies at
    // (1,274), 398 wide, and the card is 398 by 248 from y 26 down to 274.
    const int right = r.width() - BorderWidth(), bottom = r.height() - BorderWidth();
    navigator_->setGeometry(rl, bottom - nh, right - rl, nh);
    area_->setGeometry(rl, rt, right - rl, bottom - nh - rt);
    area_->raise();
    navigator_->raise();
  }
}

bool TClientDSGrid::event(QEvent* e) {
  // The second half of RequestGridMode: by now the handler that asked has returned, so the card
  // can be deleted.
  if (e->type() == static_cast<QEvent::Type>(kLeaveCardModeEvent)) {
    LeaveCardMode();
    return true;
  }
  return TPopupDBGrid::event(e);
}

void TClientDSGrid::resizeEvent(QResizeEvent* e) {
  TPopupDBGrid::resizeEvent(e);
  PlaceChildren();
}

void TClientDSGrid::wheelEvent(QWheelEvent* e) {
  // The base class would act on the cells hidden under the card. Ignoring the event lets Qt offer
  // it to the parent widget instead.
  if (cardMode_) {
    e->ignore();
    return;
  }
  TPopupDBGrid::wheelEvent(e);
}

// ============================================================================ status

TFileEnv* TClientDSGrid::FieldFiles() const {
  return node_ ? &node_->Supplier().FileEnv() : TPopupDBGrid::FieldFiles();
}

std::string TClientDSGrid::StatusText() {
  TDataSet* ds = DataSource() ? DataSource()->DataSet() : nullptr;
  const bool active = DataLink().Active() && ds && ds->Active();
  // The record count is asked for only when the dataset is open; otherwise 0 is passed along with
  // the inactive flag.
  return cdsgrid::StatusText(active, active ? ds->RecordCount() : 0, SelectedRows().Count());
}

void TClientDSGrid::paintEvent(QPaintEvent* e) {
  TPopupDBGrid::paintEvent(e);
  // The status text is refreshed from painting, so whatever repaints the grid also updates the
  // counts. Setting the label can cause another paint, hence the flag against re-entry.
  if (cardMode_ || inStatus_) return;
  inStatus_ = true;
  const QString text = Q(StatusText());
  // Setting the text only when it differs keeps a paint from requesting the next one without end.
  if (Label2Panel().text() != text) Label2Panel().setText(text);
  inStatus_ = false;
}

// ============================================================================ filters

std::optional<std::string> TClientDSGrid::Ask(const std::string& text) {
  // Returns nothing when the user gives up, which the callers take as a reason to change nothing
  // further. A set AskCondition replaces the dialog; the dialog itself is asked for a logical
  // expression.
  if (AskCondition) return AskCondition(*this, text);
  return gridDialogs_.AskExpression(this, node_, ExprTypeBit(evtLogical), text, nullptr);
}

bool TClientDSGrid::IsFiltered() { return node_ && node_->Filtered(); }

bool TClientDSGrid::IsFieldFiltered(TField&) {
  // Column-value conditions come from the distinct-value list of SQL-server suppliers.
  return false;
}

bool TClientDSGrid::IsShowSelectedOnly() { return node_ && node_->ShowSelectedOnly(); }

std::function<bool(const Variant&)> TClientDSGrid::SelectedKeyTest() {
  // A copy of the keys: the node keeps the test after this grid is rebound or gone.
  std::vector<Variant> keys;
  for (int i = 0; i < SelectedRows().Count(); ++i) keys.push_back(SelectedRows().KeyValue(i));
  return [keys = std::move(keys)](const Variant& key) {
    // Compares against the copied keys one by one, so the cost grows with both numbers: 200
    // selected rows tested against 5000 records can take up to 1,000,000 comparisons.
    return std::any_of(keys.begin(), keys.end(), [&](const Variant& k) { return VariantsEqual(k, key); });
  };
}

void TClientDSGrid::SetShowSelectedOnly(bool value) {
  if (!node_ || value == node_->ShowSelectedOnly()) return;
  // The selection is captured at the moment of switching on. Rows selected afterwards do not join
  // the view until it is switched off and on again, as a call with an unchanged value returns
  // early.
  cdsgrid::SetShowSelectedOnly(*node_, value, value ? SelectedKeyTest() : nullptr);
  NotifyStateChange();
  update();
}

void TClientDSGrid::ExprFilter() {
  if (!node_) return;
  // The prompt starts from the present filter, so it can be amended instead of typed again.
  std::optional<std::string> text = Ask(node_->GetFilter());
  if (!text) return;
  // Dropped before the new condition is set, so the two restrictions do not add up.
  SetShowSelectedOnly(false);
  node_->SetFilter(*text);
  node_->SetFiltered(true);
  NotifyStateChange();
}

void TClientDSGrid::CancelFilter() {
  if (!node_) return;
  // Showing selected rows is held apart from the ordinary filter, so cancelling has to go through
  // its own helper while that view is on.
  if (node_->ShowSelectedOnly()) {
    cdsgrid::CancelFilterShowingSelected(*node_);
  } else {
    node_->SetFiltered(false);
  }
  NotifyStateChange();
}

void TClientDSGrid::CornerClick() {
  // A click on the corner cancels the filter, so it needs the filter option as well as the menu
  // option, and the owner can still refuse it.
  if (!options_[cdsgrid::goMenu] || !options_[cdsgrid::goFil]) return;
  bool allow = true;
  if (OnCornerClick) OnCornerClick(*this, allow);
  if (!allow) return;
  try {
    CancelFilter();
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

void TClientDSGrid::LinkActive(bool active) { TPopupDBGrid::LinkActive(active); }

void TClientDSGrid::ApplyFixed(bool publicFilter, int index) {
  if (!node_) return;
  TClientDSViewInfo& view = node_->GetViewInfo();
  TFixedFilter f;
  if (publicFilter) view.GetPublicFilter(index, f);
  else view.GetLocalFilter(index, f);
  // Owns the fallback dialogs until the method returns, since ui is a bare pointer still used by
  // ApplyFixedFilter below. An AssistorUI set from outside is used as it is and not freed here.
  std::unique_ptr<TQtExprAssistorUI> own;
  TExprAssistorUI* ui = AssistorUI;
  if (!ui) {
    own = std::make_unique<TQtExprAssistorUI>(MessageBoxes(), node_->Supplier().FileEnv(), this);
    ui = own.get();
  }
  // The rows shown may have been selected in another grid on the node: a cancelled
  // filter shows them again.
  const TShowSelected shown = node_->ShowSelected();
  if (shown.On) cdsgrid::SetShowSelectedOnly(*node_, false);
  // False means the filter was not applied. The earlier view then comes back with the test it had,
  // not with one made from this grid's selection, which may be different.
  if (!cdsgrid::ApplyFixedFilter(*node_, f, *ui) && shown.On)
    cdsgrid::SetShowSelectedOnly(*node_, true, shown.IsSelected);
  NotifyStateChange();
  update();
}

void TClientDSGrid::ApplyPublicFilter(int index) { ApplyFixed(true, index); }
void TClientDSGrid::ApplyMyFilter(int index) { ApplyFixed(false, index); }

void TClientDSGrid::EditMyFilters() {
  if (!node_) return;
  // Rebuilds the items on every way out, the early return and an exception included, because the
  // old ones carry indexes into the list that was just edited. Declared before the form, it runs
  // after the form is destroyed.
  struct Rebuild {
    TClientDSGrid& g;
    ~Rebuild() { g.RebuildDynamicItems(); }
  } rebuild{*this};
  if (OpenMyFilterForm) {
    OpenMyFilterForm(*this);
    return;
  }
  TCustomLocalFilterForm form(gridDialogs_, MessageBoxes(), this);
  form.SetClientDS(node_);
  form.setWindowState(Qt::WindowMaximized);
  ShowModal(form);
}

// ============================================================================ finding and selecting

void TClientDSGrid::FindFirst() {
  if (!node_) return;
  std::optional<std::string> text = Ask(findExpr_ ? findExpr_->Text() : std::string());
  if (!text) return;
  // The old expression goes before the new one is read. If SetText throws, no expression is left
  // and "find next" is unavailable, instead of silently repeating the previous search.
  findExpr_.reset();
  auto e = std::make_unique<TClientDSExpression>(node_);
  e->ResultTypes = ExprTypeBit(evtLogical);
  e->SetText(*text);
  findExpr_ = std::move(e);
  StartFind(true);
}

void TClientDSGrid::FindNext() {
  if (!node_ || !findExpr_ || !findExpr_->Parsed()) return;
  // Steps past the current record first; the search would otherwise find the same match again.
  node_->GetDataSet()->Next();
  StartFind(false);
}

void TClientDSGrid::StartFind(bool fromFirst) {
  // Shared between Step and End, which are separate functions that both run after this method has
  // returned, so a local variable would not do.
  auto notFound = std::make_shared<bool>(false);
  TGridOperation op;
  op.Message = "查找";
  op.FromFirst = fromFirst;
  op.Step = [this, notFound](int& advanced) {
    TDataSet& ds = *node_->GetDataSet();
    auto test = [this] {
      TExprValueNode v;
      findExpr_->Calculate(v);
      // A result that is not logical counts as no match.
      return v.ValueType == evtLogical && v.Logical;
    };
    const cdsgrid::TWalkResult r = cdsgrid::WalkRecords(ds, cdsgrid::kRecordsPerStep, test, nullptr, true, advanced);
    // Reaching the end is what marks the search as failed. A match ends the operation without the
    // mark, and so does cancelling, so the message below appears in neither case.
    if (r == cdsgrid::TWalkResult::End) *notFound = true;
    return r != cdsgrid::TWalkResult::Running;
  };
  op.End = [this, notFound] {
    if (*notFound) MessageBoxes().Message(cdsgrid::kMsgNoMatch, cdsgrid::kFindTitle, TMsgKind::Information);
    NotifyStateChange();
  };
  StartOperation(std::move(op));
}

void TClientDSGrid::SelectByCondition() {
  if (!node_) return;
  selectExpr_.reset();
  // Unlike FindFirst, this starts from an empty condition, as the previous one was discarded
  // above.
  std::optional<std::string> text = Ask(std::string());
  if (!text) return;
  auto e = std::make_unique<TClientDSExpression>(node_);
  e->ResultTypes = ExprTypeBit(evtLogical);
  e->SetText(*text);
  selectExpr_ = std::move(e);
  TGridOperation op;
  op.Message = "进行条件选中";
  // Has StartOperation take a bookmark, which OperationStep goes back to if evaluating the
  // condition throws partway.
  op.RememberPosition = true;
  op.Step = [this](int& advanced) {
    TDataSet& ds = *node_->GetDataSet();
    auto test = [this] {
      TExprValueNode v;
      selectExpr_->Calculate(v);
      return v.ValueType == evtLogical && v.Logical;
    };
    return cdsgrid::WalkRecords(
               ds, cdsgrid::kRecordsPerStep, test, [this] { SelectedRows().SetCurrentRowSelected(true); }, false,
               advanced) != cdsgrid::TWalkResult::Running;
  };
  op.End = [this] {
    if (node_) node_->Supplier().SetLogDisabled(false);
    NotifyStateChange();
  };
  StartOperation(std::move(op));
}

// ============================================================================ column, index and record commands

void TClientDSGrid::ToggleFieldLock() {
  TKXColumn* column = ClickedColumn();
  TField* field = column ? column->Field() : nullptr;
  if (!node_ || !field) return;
  // Names can remain stored while locking is off, so they count as locked only while it is on.
  const std::vector<std::string> locked = Locked() ? cdsgrid::SplitNames(LockedFieldNames()) : std::vector<std::string>{};
  // The direction comes from the caption PrepareMenu set for the clicked column, so the text
  // compared here must match the unlocking caption of cdsgrid::LockCaption.
  const bool lock = items_.at("MLock")->text() != QStringLiteral("取消锁定");
  const std::string names = cdsgrid::ToggleLockedFields(locked, field->FieldName(), lock);
  if (!lock) column->SetVisible(false);
  SetLockedFieldNames(names);
  // Stored with the node as well, which is where SetClientDS finds the locks again.
  node_->GetViewInfo().SetLockedFields(names);
  SetLocked(!names.empty());
  NotifyStateChange();
}

void TClientDSGrid::SetColumnWidth() {
  TKXColumn* column = ClickedColumn();
  if (!column) return;
  // The modal dialog runs an event loop, during which the grid may be bound anew and clickedField_
  // cleared, so the name is kept in a local copy.
  const std::string field = clickedField_;
  TForm_SetColumnWidth dlg(this);
  dlg.SpinEdit1().setValue(column->Width());
  dlg.LabelMemo().setText(Q(cdsgrid::ColumnWidthHint(fontMetrics().horizontalAdvance(QStringLiteral("汉")))));
  dlg.move(QCursor::pos());
  if (ShowModal(dlg) != QDialog::Accepted) return;
  try {
    // The columns may have been made anew meanwhile.
    clickedField_ = field;
    // Looked up again by name: the pointer from before the dialog may be stale, and if the field
    // has no column any more nothing happens.
    if (TKXColumn* c = ClickedColumn()) c->SetWidth(dlg.SpinEdit1().value());
  } catch (const std::exception&) {
    // A width the column refuses leaves it as it was.
  }
}

void TClientDSGrid::ShowFieldView() {
  if (!node_ || !node_->GetDataSet()) return;
  TDBFldViewDlg dlg(this);
  dlg.SetDataSet(node_->GetDataSet());
  ShowModal(dlg);
}

void TClientDSGrid::RestoreFieldOrder() {
  if (!node_ || !node_->GetDataSet()) return;
  cdsgrid::RestoreFieldOrder(*node_->GetDataSet());
}

void TClientDSGrid::ToggleMasterLink() {
  if (!node_ || !node_->Parent()) return;
  cdsgrid::ToggleMasterLink(*node_);
  NotifyStateChange();
}

void TClientDSGrid::ShowCarrySettings() {
  if (!node_) return;
  try {
    TDBFldCarryDlg dlg(this);
    dlg.SetClientDS(node_);
    ShowModal(dlg);
  } catch (const std::exception&) {
    // The carry settings stay as the dialog left them.
  }
}

void TClientDSGrid::ShowRecordInfo() {
  if (!node_) return;
  const std::string text = cdsgrid::RecordInfoText(*node_);
  TViewFullDlg dlg(this);
  dlg.Memo1().setPlainText(Q(text));
  ShowModal(dlg);
}

void TClientDSGrid::CreateIndex() {
  if (!node_) return;
  // The callback lets the user fill in the description and returns false when the dialog is
  // cancelled. The menu state needs refreshing only when an index was really built.
  const bool built = cdsgrid::CreateIndex(*node_, [this](TKXEditDataSetInfo& info) {
    TGetIndexInfoDlg dlg(this);
    dlg.SetEditDataSetInfo(&info);
    return ShowModal(dlg) == QDialog::Accepted;
  });
  if (built) NotifyStateChange();
}

void TClientDSGrid::ChooseIndex() {
  if (!node_ || node_->GetIsQuery() || !node_->GetDataSet()) return;
  TKXDataSetInfo& info = node_->Dictionary().InfoByName(node_->DataSetName());
  TSetIndexDlg dlg(MessageBoxes(), this);
  dlg.SetDataSetInfo(&info);
  // The chooser lists the key fields and the indexes in the order of IndexChoices.
  const std::vector<cdsgrid::TIndexChoice> choices = cdsgrid::IndexChoices(info);
  const std::vector<int> keep = cdsgrid::ChoosableIndexes(*node_, choices);
  QComboBox& box = dlg.IndexBox();
  // Runs from the back so that a removal does not shift entries still to be checked. With four
  // choices of which 0 and 2 are kept, it removes 3 and then 1; going forward, removing 1 would
  // move entry 2 to position 1.
  for (int i = static_cast<int>(choices.size()) - 1; i >= 0; --i)
    if (std::find(keep.begin(), keep.end(), i) == keep.end() && i < box.count()) box.removeItem(i);
  box.setCurrentIndex(-1);
  if (ShowModal(dlg) != QDialog::Accepted) return;
  const std::string fields = cdsgrid::ChosenIndexFields(info, box.currentText().toStdString());
  node_->Supplier().SetIndexFieldNames(*node_->GetDataSet(), fields);
  NotifyStateChange();
}

void TClientDSGrid::ToggleDescending() {
  if (!node_) return;
  const bool value = cdsgrid::ToggleDescending(*node_);
  // Takes the check from the resulting direction, since the click has already flipped the mark on
  // its own.
  items_.at("MSetDesc")->setChecked(value);
  NotifyStateChange();
}

void TClientDSGrid::QuickPrint() {
  if (!node_ || !node_->GetDataSet()) return;
  gridDialogs_.QuickPrint(this, node_->GetDataSet());
}

void TClientDSGrid::ExportSpreadsheet() {
  if (!node_ || !node_->GetDataSet()) return;
  const std::string chosen = ChooseGridToolFile(ChooseFile, this, true, "Excel文件(*.xlsx)", "xlsx");
  // An empty name means the file chooser was cancelled.
  if (chosen.empty()) return;
  // The workbook goes under a name a spreadsheet program opens; the chooser asked about
  // overwriting the name as chosen, so a file under the corrected name is asked about here.
  const std::string file = XlsxFileName(chosen);
  TFileEnv& files = node_->Supplier().FileEnv();
  if (file != chosen && files.FileExists(file) &&
      !MessageBoxes().Confirm("文件“" + file + "”已经存在，要替换它吗？", "另存为Excel"))
    return;
  TSheetExportOptions options;
  options.FontName = font().family().toStdString();
  // Qt reports -1 as the point size of a font whose size was set in pixels; 0 is handed on in that
  // case.
  options.FontSize = font().pointSizeF() > 0 ? font().pointSizeF() : 0;
  ExportDataSetToXlsx(*node_->GetDataSet(), file, files, options);
}

void TClientDSGrid::ImportSpreadsheet() {
  if (!node_) return;
  RunImportExcel(node_, this, MessageBoxes(), ChooseFile);
  NotifyStateChange();
}

void TClientDSGrid::TitleClick(TKXColumn& column) {
  // A plain click keeps the base grid's behavior, while Ctrl or Shift sorts by the column. With
  // both held, the sort is told that Shift is down.
  if (!(clickModifiers_ & (Qt::ControlModifier | Qt::ShiftModifier))) {
    TPopupDBGrid::TitleClick(column);
    return;
  }
  if (!node_) return;
  try {
    SortByTitle(column, clickModifiers_.testFlag(Qt::ShiftModifier));
  } catch (const std::exception& e) {
    MessageBoxes().Message(e.what(), "提示", TMsgKind::Information);
  }
}

void TClientDSGrid::SortByTitle(TKXColumn& column, bool shift) {
  TField* field = column.Field();
  if (!node_ || !field) return;
  cdsgrid::SortByTitle(*node_, *field, shift);
  update();
}

// ============================================================================ long operations

bool TClientDSGrid::StartOperation(TGridOperation op) {
  // One operation runs at a time. False means the new one was not started, and neither its Step
  // nor its End will be called.
  if (running_ || !node_ || !node_->GetDataSet()) return false;
  TDataSet& ds = *node_->GetDataSet();
  havePosition_ = false;
  // The bookmark is taken before the move to the first record below; taken after it, it would mark
  // the first record and not the user's place.
  if (op.RememberPosition) {
    GetDSTreeBookmark(node_, position_);
    havePosition_ = true;
  }
  if (op.FromFirst) DSTreeFirst(node_);
  op_ = std::move(op);
  running_ = true;
  {
    // If showing the dialog fails, the flag must come down again, or every later operation would
    // be refused as if this one were still running.
    TScopeFail stop([this] {
      running_ = false;
      delete progress_.data();
    });
    // Not a child of the grid: the grid's window is disabled while it shows.
    progress_ = new TProgressDlg(nullptr);
    progress_->DisabledWindow = window();
    progress_->SetMessage(op_.Message);
    progress_->SetMin(0);
    // An empty dataset still gets a range of 0 to 1, so the bar never has a range without length.
    progress_->SetMax(std::max(ds.RecordCount(), 1));
    progress_->SetPosition(0);
    // The one way into EndOperation: the user's Cancel, a normal finish and an error all come
    // through the dialog.
    progress_->OnCancel = [this](TProgressDlg&) { EndOperation(); };
    progress_->ShowProgress();
  }
  // Started after the dialog is up, so the first slice runs on a later turn of the event loop,
  // after the caller has its answer.
  stepTimer_.start();
  return true;
}

void TClientDSGrid::OperationStep() {
  if (!running_ || !progress_) return;
  bool done = false;
  try {
    int advanced = 0;
    {
      // The inner block ends the guard before the bar moves or an error is handled, so the
      // controls are live again by then, also when the step throws.
      ControlsOff off(node_->GetDataSet());
      done = op_.Step(advanced);
    }
    // Progress adds up the records each slice walked: at position 100, a slice that advanced by 50
    // moves the bar to 150.
    progress_->SetPosition(progress_->GetPosition() + advanced);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // The order matters: first back to the remembered record, then the operation is closed along
    // with its dialog, and the message comes last, when the grid is no longer in the middle of an
    // operation.
    if (havePosition_) {
      try {
        GotoDSTreeBookmark(node_, position_);
      } catch (const std::exception&) {
        havePosition_ = false;
      }
    }
    progress_->CancelBtnClick();
    ReportError(text);
    return;
  }
  if (done) {
    // A normal finish takes the same path as a cancel, so the cleanup and End exist in one place.
    // End has to tell the two apart itself, as the search does with its flag.
    progress_->CancelBtnClick();
    return;
  }
  // The operation may have been ended while the slice ran, in which case the timer must stay
  // stopped.
  if (running_) stepTimer_.start();
}

void TClientDSGrid::EndOperation() {
  // A second call finds the flag down and returns, so End runs at most once for an operation.
  if (!running_) return;
  stepTimer_.stop();
  running_ = false;
  // The operation is moved out and all state reset before End runs. End may show a message box,
  // whose event loop lets the user start the next operation, and that one must not be overwritten
  // here afterwards.
  TGridOperation op = std::move(op_);
  op_ = {};
  // The dialog of this operation goes once its own handler has returned.
  if (progress_) progress_->deleteLater();
  // deleteLater leaves the dialog alive for now, so the pointer is cleared here to keep a late
  // timer step or SetClientDS from using it.
  progress_ = nullptr;
  if (op.End) {
    try {
      op.End();
    } catch (const std::exception& e) {
      ReportError(e.what());
    }
  }
}

}  // namespace gui
