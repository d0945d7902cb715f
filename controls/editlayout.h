#pragma once
// The stored card-edit layouts ("编辑界面"), free of any window system: the names of a
// table's layouts and the rows of one layout, read through the data supplier.

#include <string>
#include <vector>

class TBaseSupplyer;
class TStringList;

// Control kinds of a layout row.
namespace editkind {
constexpr int Label = 0, Edit = 10, CheckBox = 14, DatePicker = 15, Memo = 16, Picture = 18, PictureRatio = 19,
              RichEdit = 20, ReferCombo = 21, Document = 22;
}

struct TEditAreaItem {
  std::string Content;  // the label's text, or the field name
  int CtrlType = 0;
  int LeftX = 0, TopY = 0, WidthX = 0, HeightY = 0;  // pixels at font height 14
  std::string OtherInfo;
};

inline constexpr const char* kEditAreaNotFound = "编辑界面未找到:";

// Appends the name of every layout of the table to names.
void GetEditAreaIdentifiers(TBaseSupplyer& supplier, const std::string& tableName, std::vector<std::string>& names);
// The rows of a layout in table order; raises kEditAreaNotFound + name when the layout
// has no header row. Missing columns read as 0 or empty.
std::vector<TEditAreaItem> ReadEditAreaLayout(TBaseSupplyer& supplier, const std::string& name);
// The two lines of a reference row's OtherInfo (referring fields, meaning expression);
// false when it has fewer than two lines.
bool SplitReferInfo(const std::string& otherInfo, std::string& referFields, std::string& meanExpr);
