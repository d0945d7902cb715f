/*
 * Reads stored edit layouts through the supplier and splits the extra text of reference rows. Each
 * read opens its own dataset, copies the values into strings or items and closes it before
 * returning, so results do not depend on an open dataset. ReadEditAreaLayout looks for the header
 * row first and only then asks for the control rows.
 */
#include "controls/editlayout.h"

#include "base/format.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "data/suppliertables.h"
#include "db/dataset.h"
#include "db/filter.h"

void GetEditAreaIdentifiers(TBaseSupplyer& supplier, const std::string& tableName, std::vector<std::string>& names) {
  auto rows = supplier.OpenSystemData(rqEditForms, tableName, "");
  rows->Open();
  TField* id = rows->FieldByName("IDENTIFY");
  for (rows->First(); !rows->Eof(); rows->Next()) names.push_back(id->AsString());
  rows->Close();
}

namespace {

// A missing column, a null and a value that does not convert all give 0, so one bad cell does not
// stop the layout from loading.
int IntOf(TDataSet& ds, const char* name) {
  TField* f = ds.FindField(name);
  if (!f || f->IsNull()) return 0;
  try {
    return f->AsInteger();
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TextOf(TDataSet& ds, const char* name) {
  TField* f = ds.FindField(name);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

}  // namespace

std::vector<TEditAreaItem> ReadEditAreaLayout(TBaseSupplyer& supplier, const std::string& name) {
  {
    // The layout's name goes into the filter as a quoted literal.
    auto header = supplier.OpenSystemData(rqSysTable, SystemTableName(supplier, stPriEdit), "IDENTIFY=" + FilterQuote(name));
    header->Open();
    // The header tells an unknown name, which raises, from a known layout without controls, which
    // returns an empty list.
    const bool found = !header->IsEmpty();
    header->Close();
    if (!found) throw Exception(kEditAreaNotFound + name);
  }
  std::vector<TEditAreaItem> items;
  auto rows = supplier.OpenSystemData(rqEditFormControls, name, "");
  rows->Open();
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TEditAreaItem item;
    item.Content = TextOf(*rows, "Content");
    item.CtrlType = IntOf(*rows, "CtrlType");
    item.LeftX = IntOf(*rows, "LeftX");
    item.TopY = IntOf(*rows, "TopY");
    item.WidthX = IntOf(*rows, "WidthX");
    item.HeightY = IntOf(*rows, "HeightY");
    item.OtherInfo = TextOf(*rows, "OtherInfo");
    items.push_back(std::move(item));
  }
  rows->Close();
  return items;
}

bool SplitReferInfo(const std::string& otherInfo, std::string& referFields, std::string& meanExpr) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < otherInfo.size(); ++i) {
    const char c = otherInfo[i];
    // CR, LF and CR LF each end one line.
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < otherInfo.size() && otherInfo[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Text after the last break counts only when not empty: "a\r\n" is one line and gives false with
  // the outputs untouched, "a\r\n\r\n" is two and gives "a" and an empty meaning.
  if (!cur.empty()) lines.push_back(cur);
  if (lines.size() < 2) return false;
  referFields = Trim(lines[0]);
  meanExpr = Trim(lines[1]);
  return true;
}
