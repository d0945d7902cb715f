#pragma once
// What the grid over a node of a database tree decides without a window system: its
// operation options and which menu items show, are enabled and checked; the editor kind
// of a column from the dictionary; the status text; the walk of long operations over the
// node's records a step at a time; the node filters (from an expression, a public or a
// user's own fixed filter with its assistors, the conditions of column values); showing
// only the selected rows by their keys; the carry-over settings of the node's table; the
// index a user defines.

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/variant.h"
#include "data/dictionary.h"
#include "expr/expr.h"

class TBaseSupplyer;
class TClientDS;
class TDataSet;
class TExprAssistorUI;
class TField;
class TRecordCarryInfo;
struct TFixedFilter;

namespace cdsgrid {

// ---- operation options ----
// Bit numbers; each item shows only with its bit set (see MenuStates).
enum TGridOption : int {
  goMenu = 0,          // the operation menu at all (button and title click)
  goCardPopup,         // in card mode the grid's popup menu is the one back to the cells
  goSel,               // 选中
  goFil,               // 过滤; also the corner click
  goBat,               // 批量
  goExcel,             // Excel导入、导出
  goIndex,             // 索引
  goFFirst,            // 查找
  goFNext,             // 查找下一个
  goExprFilter,        // 自定义过滤
  goNoFilter,          // 取消过滤
  goLock,              // 锁定字段
  goView,              // 设置显示字段
  goSimple,            // 简单统计
  goSelExpr,           // 条件选中
  goClrSel,            // 取消选中
  goShowSel,           // 只显示选中
  goCarry,             // 设置数据携带
  goEditDataSet,       // 卡片编辑界面, when it has items
  goLinkMaster,        // 连接到主库, when the node has a parent
  goGenFull,           // 当前记录信息
  goCreateIndex,       // 创建索引
  goSetIndex,          // 选择索引
  goSimplePrint,       // 快速打印
  goExportExcel,       // 另存为Excel
  goImportExcel,       // 从Excel转入
  goExportTxt,         // 生成文本
  goAutoNum,           // 自动编号
  goReValid,           // 重新审核
  goReValidEmpty,      // 审核必录项
  goPublicFilter,      // 公用过滤, when it has items
  goLocalFilter,       // 我的过滤, when it has items
  goCustomLocalFilter, // 设置我的过滤
  goDelSel,            // 批量删除
  goModSel,            // 批量修改
  goColumnWidth,       // 列宽, when the lock item reads "锁定字段"
  goSetDesc,           // 降序排列
  kOptionCount
};
using TClientDSGridOptions = std::bitset<kOptionCount>;
TClientDSGridOptions AllOptions();

// ---- the menu ----
// What the menu's state is computed from.
struct TMenuFacts {
  bool Bound = false;
  bool DataSetOpen = false;
  bool Filtered = false;
  bool ShowSelectedOnly = false;
  int SelectedCount = 0;
  bool ReadOnly = false;
  // A find condition exists and was parsed.
  bool FindReady = false;
  bool HasParent = false;
  bool Linked = false;
  bool Descending = false;
  int EditLayouts = 0, PublicFilters = 0, LocalFilters = 0;
  // Opened from a column title (else from the corner button).
  bool FromTitle = false;
  bool ColumnHasField = false;
  bool ColumnLocked = false;
  // The answer of the corner event (False leaves only the lock and width items).
  bool CornerAllowed = true;
};

struct TMenuItemState {
  bool Visible = false;
  bool Enabled = true;
  bool Checked = false;
};

// The names of the items, top level and submenus, in menu order.
const std::vector<std::string>& MenuItemNames();
// Visibility, enabling and check of every item by name. The lock item's caption is
// LockCaption.
std::map<std::string, TMenuItemState> MenuStates(const TClientDSGridOptions& options, const TMenuFacts& facts);
std::string LockCaption(bool columnLocked);

// ---- columns ----
// The editor kind of a dictionary field type: memo 2, formatted memo 3, picture 4,
// document 5, date 7, date-time 8, logical 9; none for the others.
std::optional<std::uint8_t> ShowKindOfFieldType(int fieldType);
// The kind of a column over a field of the node's table (qualified name): by type, else
// 1 with a code dictionary, and 6 (with the referenced table and fields) when a table
// reference of the node's table is over exactly this field. False when the dictionary
// does not describe the field (the column stays as it was).
bool ColumnShowKind(TKXDataSetInfoList& dictionary, const std::string& tableName, const std::string& fieldName,
                    std::uint8_t& kind, std::string& referTable, std::string& referField);

// ---- status ----
// "显示 n", then "/选中 m" with a selection; " - " without active data.
std::string StatusText(bool active, int shown, int selected);

// ---- conditions built from values ----
struct TColumnCondition {
  std::string Field;
  TExprValueType Type = evtNone;
  Variant Value;
};
// One condition: "空字段(f)" for a null value, else "(f = constant)" with the constant
// written as the language reads it (strings quoted, dates #YYYY-MM-DD, logicals .T./.F.).
// Raises "无效字段类型" for another type.
std::string ColumnConditionText(const TColumnCondition& condition);
// All conditions joined by " .AND. ".
std::string ColumnConditionsText(const std::vector<TColumnCondition>& conditions);
// The condition that the field equals its value in the current record.
std::string FieldValueCondition(const TField& field);

// ---- long operations ----
// How a walk over records ended a step.
enum class TWalkResult { Running, Found, End };
// Tests up to limit records from the current one. With stopAtMatch a match ends the walk
// with the cursor on it; otherwise onMatch runs for each match and the walk goes on.
// advanced counts the records passed. End when the dataset's end was reached.
TWalkResult WalkRecords(TDataSet& ds, int limit, const std::function<bool()>& test,
                        const std::function<void()>& onMatch, bool stopAtMatch, int& advanced);
inline constexpr int kRecordsPerStep = 30;
inline constexpr const char* kMsgNoMatch = "沒有符合条件的记录";
inline constexpr const char* kFindTitle = "查找结果";

// ---- filters ----
// A fixed filter applied to the node: its constants with an assist text ask for their
// values through ui first; False (the filter left as it was) when one is cancelled.
bool ApplyFixedFilter(TClientDS& node, const TFixedFilter& filter, TExprAssistorUI& ui);
// Adds one of the user's own filters: the text must give a logical result ("过滤器表达式
// 结果必须为逻辑型") and the name must be given ("请给出过滤器名字"); line breaks become
// blanks. Names need not be unique.
void AddMyFilter(TClientDS& node, const std::string& name, const std::string& text);

// ---- show only the selected rows ----
// Switches the node (TClientDS::ShowSelected) to show only the rows whose key values
// isSelected accepts; off gives the node back the filter it had. Nothing when value is
// the node's state. isSelected is kept with the node, so it must not refer to a grid.
void SetShowSelectedOnly(TClientDS& node, bool value, std::function<bool(const Variant&)> isSelected = {});
// The filter cancelled while only the selected rows show: they keep showing, and
// switching off later gives no filter back.
void CancelFilterShowingSelected(TClientDS& node);
// The names of the key fields of a dataset (';' list): its provider key fields, else its
// primary index.
std::string KeyFieldsOf(TDataSet& ds);

// ---- carry-over settings ----
struct TCarryRow {
  std::string FieldName;
  std::string DisplayName;
  bool Carried = false;
  bool Increment = false;
  std::string Step;
};
// One row per data field of a type that can carry a value.
std::vector<TCarryRow> CarryRowsOf(TDataSet& ds, const TRecordCarryInfo& info);
// The rows into the settings (an empty step is 0; a step that is no number raises).
void ApplyCarryRows(TRecordCarryInfo& info, const std::vector<TCarryRow>& rows);
// Writes the dataset's carry-over settings into its table's row of the table list for
// every user. Needs the supervisor once someone is logged in ("超级用户使用的功能，一般用户
// 不能使用"). A failed write leaves the row as it was.
void SaveCarryForAll(TBaseSupplyer& supplier, TDataSet& ds, const std::string& tableName);

// ---- indexes ----
// The index name as typed: characters beyond ASCII dropped, letters upper-cased.
std::string IndexNameInput(const std::string& text);
// The index of the chosen fields (qualified names): one field names it after the field,
// several take the typed name; either is cut to 20 characters. Raises "请输入索引名称",
// "请选择索引字段", "请输入索引的名称" or "请输入正确的索引名称".
TKXIndexInfo MakeIndexInfo(const std::vector<std::string>& fields, const std::string& typedName, bool unique,
                           bool descending);

// ---- check-box columns ----
// The column numbers of a text: numbers separated by blanks, commas or line breaks; any
// other character is ignored.
std::vector<int> ParseChecksCol(const std::string& text);

}  // namespace cdsgrid
