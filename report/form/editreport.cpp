/*
 * Finds the cells of a report form that take typed input, keeps them as a sorted list of key and
 * cell, and loads such a report by name. LoadEditFullReport checks the stored row, points a new
 * report at the tree and streams the format into it; the form's LoadFromStream then runs
 * BuildEditCells, which passes cells page by page to AddEditCell and sorts those it kept. The list
 * holds bare cell pointers, so code that changes cells outside a load must call BuildEditCells
 * again.
 */
#include "report/form/editreport.h"

#include <algorithm>
#include <charconv>

#include "base/stream.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/contents.h"

// Nothing is escaped: a title may hold either marker and still come back whole, but a field
// reference must not contain ">", because SplitCellKey ends it there.
std::string MakeCellKey(int pageIndex, const std::string& title, const std::string& fieldRef) {
  return std::to_string(pageIndex) + "<" + fieldRef + ">" + title;
}

bool SplitCellKey(const std::string& key, int& pageIndex, std::string& title, std::string& fieldRef) {
  const std::size_t lt = key.find('<');
  const std::size_t gt = key.find('>');
  if (lt == std::string::npos || gt == std::string::npos || lt > gt) return false;
  int page = 0;
  const char* first = key.data();
  const char* last = key.data() + lt;
  const auto [end, ec] = std::from_chars(first, last, page);
  // The number must fill everything before "<": "2x<F>A" stops at the x and "<F>A" has no digits.
  // The outputs are written only after this check, so a failed split leaves them unchanged.
  if (ec != std::errc() || end != last) return false;
  pageIndex = page;
  fieldRef = key.substr(lt + 1, gt - lt - 1);
  title = key.substr(gt + 1);
  return true;
}

TEditFullReportForm::TEditFullReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TFullReportForm(report, pageWidth, pageHeight) {}

void TEditFullReportForm::Clear() {
  TFullReportForm::Clear();
  cells_.clear();
}

void TEditFullReportForm::LoadFromStream(TStream& s) {
  TFullReportForm::LoadFromStream(s);
  BuildEditCells();
}

namespace {

// The one field an expression's value comes from: empty for constants, "!!!" when several
// fields, a detail level, a list or an aggregate take part.
std::string ResultField(TClientDS* node, const std::string& text) {
  std::unique_ptr<TClientDSExpression> e = CompileOn(node, text);
  return e->GetResultFieldName();
}

bool Editable(const std::string& field) { return !field.empty() && field != "!!!"; }

}  // namespace

void TEditFullReportForm::AddEditCell(TCell& cell, int formPage) {
  TContent* content = cell.Content();
  if (!content) return;
  std::string title, field;
  if (IsExactly<TFieldContent>(content)) {
    TClientDS* root = Report->DataSource().ClientDS();
    title = root ? root->AliasName() : std::string();
    field = static_cast<TFieldContent*>(content)->FieldName();
    if (field.empty()) return;
  } else if (IsExactly<TArrayContent>(content)) {
    auto* a = static_cast<TArrayContent*>(content);
    // Compiled on the array's detail node, not on the root, and the title follows that data set:
    // A08__A0807 gives 0<A08__A0807>学历学位 on page 0.
    field = ResultField(a->DetailNode(), a->Expression());
    title = a->DataSetAlias();
  } else if (IsExactly<TExprContent>(content)) {
    auto* x = static_cast<TExprContent*>(content);
    TClientDS* root = Report->DataSource().ClientDS();
    field = ResultField(root, x->Expression());
    title = root ? root->AliasName() : std::string();
  } else if (IsExactly<TEmbedColumnarContent>(content)) {
    auto* x = static_cast<TEmbedColumnarContent*>(content);
    field = ResultField(x->ClientDS(), x->Expression());
    title = x->DataSetName();
  } else {
    return;
  }
  if (!Editable(field)) return;
  cells_.emplace_back(MakeCellKey(formPage, title, field), &cell);
}

void TEditFullReportForm::BuildEditCells() {
  cells_.clear();
  for (int i = 0; i < PageCount(); ++i) {
    if (TEmbedColumnar* list = ListPage(i)) {
      for (TRptCustomGrid* g : {&list->PageHeadGrid, &list->ListHeadGrid, static_cast<TRptCustomGrid*>(&list->BodyGrid),
                                &list->PageFootGrid})
        for (TCell* c : g->Cells()) AddEditCell(*c, i);
    } else if (TRptCustomGrid* g = GridPage(i)) {
      for (TCell* c : g->Cells())
        if (!c->Floating) AddEditCell(*c, i);
    }
  }
  // The page is the number before "<"; cells of one page by top, then left edge.
  const auto page = [](const std::string& key) {
    int p = 0;
    // Parsing stops at "<". Comparing numbers puts page 2 before page 10, which comparing the key
    // texts would reverse.
    std::from_chars(key.data(), key.data() + key.size(), p);
    return p;
  };
  std::stable_sort(cells_.begin(), cells_.end(), [&](const auto& a, const auto& b) {
    const int pa = page(a.first), pb = page(b.first);
    if (pa != pb) return pa < pb;
    if (a.second->Top() != b.second->Top()) return a.second->Top() < b.second->Top();
    return a.second->Left() < b.second->Left();
  });
}

// EditForm() casts the form to TEditFullReportForm unchecked, so this must create that type or one
// derived from it.
std::unique_ptr<TReportForm> TEditFullReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TEditFullReportForm>(this, pageWidth, pageHeight);
}

std::unique_ptr<TEditFullReport> LoadEditFullReport(const std::string& name, TClientDS* root) {
  // The supplier of the tree the report runs on (the process default without one) puts the
  // name into its filter as a quoted literal.
  TBaseSupplyer& supplier = root ? root->Supplier() : GetSupplyer();
  std::unique_ptr<TDataSet> row = supplier.OpenSystemData(rqReportByName, name, "");
  if (!row || row->IsEmpty()) throw EReportError("没有找到名称为" + name + "的报表");
  const int type = row->FieldByName("ReportType")->AsInteger();
  // A field that is not a blob turns into null here and ends in the same error as a wrong type.
  auto* format = dynamic_cast<TBlobField*>(row->FieldByName("ReportFormat"));
  if (type != 200 || !format) throw EReportError(name + "指明的报表不是全息表");
  TMemoryStream stream(format->AsBytes());
  auto report = TEasyReport::Create<TEditFullReport>(1000, 1000);
  // The tree has to be set before the stream is read, because the load already compiles the cell
  // expressions against it.
  if (root) report->DataSource().SetClientDS(root);
  report->LoadFromStream(stream);
  report->SetReportType(200);
  return report;
}
