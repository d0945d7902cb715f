/*
 * Totals a results dataset into the statistic cells of a form's table pages, and prints, exports
 * and stores that form. SumResults walks the dataset once, finds or adds the column for a row's
 * title, and lets the contents with that row number add their fields through their value slots.
 * Printing only reads these totals: Texts turns an output page number into a table page and a
 * column, and GetText formats the value. The dataset must be bound before field names are set or
 * loaded, and SumResults must run before pages show its figures.
 */
#include "reportkinds/sumfreetotal.h"

#include <algorithm>

#include "base/exception.h"
#include "base/format.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/contents.h"

namespace reportkinds {

// ---------------------------------------------------------------- result info

TDataSet* TSumTotalResultInfo::GetDataSet() const {
  TClientDS* node = Report ? Report->DataSource().GetClientDS() : nullptr;
  return node ? node->GetDataSet() : nullptr;
}

void TSumTotalResultInfo::CheckField(const std::string& name, bool text, const char* message) const {
  TDataSet* data = GetDataSet();
  if (!data) throw EReportError("报表没有绑定数据库");
  TField* f = data->FieldByName(name);
  const bool ok = text ? f->DataType() == ftString : f->DataType() == ftInteger || f->DataType() == ftSmallint;
  if (!ok) throw EReportError(message);
}

void TSumTotalResultInfo::LoadFromStream(TStream& s) {
  std::string v[4];
  // All four names are read before any is checked, so a refused field raises only after the stream
  // has passed them.
  for (std::string& x : v) x = ReadStreamString(s);
  TNotifyLock lock(*this);
  SetFieldNames(v);
}

void TSumTotalResultInfo::SaveToStream(TStream& s) const { SaveFieldNames(s); }

// ---------------------------------------------------------------- contents

TSumFreeTotalReportForm* TSumBaseFreeTotalContent::GetForm() const {
  TEasyReport* r = Report();
  return r ? dynamic_cast<TSumFreeTotalReportForm*>(&r->Form()) : nullptr;
}

void TSumBaseFreeTotalContent::SetRowNo(std::int32_t v) {
  if (v == rowNo_) return;
  Updating(*this, [&] { rowNo_ = v; });
}

void TSumBaseFreeTotalContent::SetColumnCount(std::int32_t n) {
  if (n <= 0) n = 1;
  // Stored before Resize, which takes the new size from ColumnCount().
  columnCount_ = n;
  Resize();
}

std::string TSumBaseFreeTotalContent::GetText(int c) const {
  const double v = GetValue(c);
  // The zero test comes before the caption, so a zero stays blank even when a number format is
  // set.
  if (v == 0 && !ShowsZeroValues(*this)) return {};
  if (!Caption().empty()) return FormatNumber(Caption(), v);
  return FloatToStr(v);
}

// The lookup comes before the store, so a refused name leaves the old one in place. An unchanged
// name returns first and needs no dataset.
void TSumBaseFreeTotalContent::SetFieldName(std::string& stored, const std::string& name) {
  if (name == stored) return;
  TClientDS* node = ReportNode(*this);
  TDataSet* data = node ? node->GetDataSet() : nullptr;
  if (!data) throw EReportError("报表没有绑定数据库");
  data->FieldByName(name);  // an empty or absent name raises
  TSumFreeTotalReportForm* form = GetForm();
  if (form) Updating(*form, [&] { stored = name; });
  else stored = name;
}

double TSumBaseFreeTotalContent::Read(const std::string& field) const {
  TClientDS* node = ReportNode(*this);
  TDataSet* data = node ? node->GetDataSet() : nullptr;
  if (!data) throw EReportError("报表没有绑定数据库");
  TField* f = data->FieldByName(field);
  // A null field counts as 0, so it adds nothing to a total.
  return f->IsNull() ? 0.0 : f->AsFloat();
}

void TSumBaseFreeTotalContent::Assign(const TContent& source) {
  // Casting to a reference raises std::bad_cast for a content of another family, before anything
  // here has changed.
  const auto& src = dynamic_cast<const TSumBaseFreeTotalContent&>(source);
  Updating(*this, [&] {
    TCaptionContent::Assign(source);
    rowNo_ = src.rowNo_;
    std::vector<std::string*> mine = Fields();
    // Fields() is not const because it hands out writable pointers; the source's names are only
    // read here. The two lists are paired by position, and an empty source name leaves the
    // target's own name as it is.
    std::vector<std::string*> theirs = const_cast<TSumBaseFreeTotalContent&>(src).Fields();
    for (std::size_t i = 0; i < mine.size(); ++i)
      if (!theirs[i]->empty()) SetFieldName(*mine[i], *theirs[i]);
  });
}

void TSumBaseFreeTotalContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TCaptionContent::LoadFromStream(s);
  rowNo_ = s.ReadI32();
  // Fields() fixes both the number and the order of the stored names, so changing it changes the
  // stream format here and in SaveToStream. All names are read before the first is looked up in
  // the dataset.
  std::vector<std::string*> fields = Fields();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) names.push_back(ReadStreamString(s));
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!names[i].empty()) SetFieldName(*fields[i], names[i]);
}

void TSumBaseFreeTotalContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  s.WriteI32(rowNo_);
  for (std::string* f : Fields()) WriteStreamString(s, *f);
}

void TSumBaseFreeTotalContent::Resize() {
  for (const TResultSlot& v : ValueSlots()) v.Resize(ColumnCount());
}

void TSumBaseFreeTotalContent::Reset() {
  for (const TResultSlot& v : ValueSlots()) v.Zero();
}

void TSumBaseFreeTotalContent::SetValue(int c) {
  for (const TResultSlot& v : ValueSlots()) v.Set(c, Read(*v.Field));
}

void TSumBaseFreeTotalContent::AddValue(int c) {
  for (const TResultSlot& v : ValueSlots()) v.Add(c, Read(*v.Field));
}

void TSumBaseFreeTotalContent::ListFields(TResultFieldList& list) const {
  for (std::string* f : const_cast<TSumBaseFreeTotalContent*>(this)->Fields())
    if (!f->empty()) list.emplace_back(*f, RowNo());
}

double TSumFreeTotalAverageContent::GetValue(int c) const {
  const auto i = static_cast<std::size_t>(c);
  // Divides the totals instead of averaging the rows: a sum of 7 and a count of 5 give 1.4. A
  // column out of range raises through at().
  return AverageOf(Sums.at(i), Counts.at(i));
}

double TSumFreeTotalRateContent::GetValue(int c) const {
  const auto i = static_cast<std::size_t>(c);
  // The rate also comes from the totals: numerators 30 and 20 over denominators 100 and 100 give
  // 50 of 200, shown as 25.
  return PercentOf(Numerators.at(i), Denominators.at(i));
}

// ---------------------------------------------------------------- the form

TSumFreeTotalReportForm::TSumFreeTotalReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TReportForm(report, pageWidth, pageHeight),
      pages_(std::make_unique<TCoverPages>(report)),
      resultInfo_(std::make_unique<TSumTotalResultInfo>(report)) {
  pages_->OnChange = [this](TNotifyClass*) { Changed(); };
  pages_->OnChanging = [this](TNotifyClass*) { Changing(); };
}

TSumFreeTotalReportForm::~TSumFreeTotalReportForm() {
  // Notification is stopped and the callbacks are unhooked before the pages are cleared, so that
  // clearing cannot call back into a form being destroyed.
  DisableNotify();
  pages_->OnChange = pages_->OnChanging = nullptr;
  pages_->Clear();
}

void TSumFreeTotalReportForm::SetHasDispatches(bool on) {
  // Without this return, switching on a list that exists would replace it with an empty one and
  // lose its titles.
  if (on == (dispatches_ != nullptr)) return;
  Updating(*this, [&] { dispatches_ = on ? std::make_unique<TTotalRecordDispatches>(Report) : nullptr; });
}

int TSumFreeTotalReportForm::ColumnCount() const {
  return dispatches_ && dispatches_->Count() > 0 ? dispatches_->Count() : 1;
}

// The order is by page, then by cell within the page. The pointers belong to the cells and last
// only as long as these keep their contents.
std::vector<TSumBaseFreeTotalContent*> TSumFreeTotalReportForm::SumContents() const {
  std::vector<TSumBaseFreeTotalContent*> out;
  for (int p = 0; p < pages_->Count(); ++p)
    for (TCell* cell : pages_->GetPage(p).Cells())
      if (auto* c = dynamic_cast<TSumBaseFreeTotalContent*>(cell->Content())) out.push_back(c);
  return out;
}

void TSumFreeTotalReportForm::SumResults() {
  TDataSet* data = resultInfo_->GetDataSet();
  if (!data) throw EReportError("报表没有绑定数据库");
  const std::vector<TSumBaseFreeTotalContent*> contents = SumContents();
  data->First();
  for (TSumBaseFreeTotalContent* c : contents) {
    // A count of 0 becomes one column; Reset then clears what an earlier run left there, so totals
    // do not build up over repeated runs.
    c->SetColumnCount(0);
    c->Reset();
  }
  while (!data->Eof()) {
    const int rowNo = data->FieldByName(resultInfo_->RowNoField())->AsInteger();
    int column = 0;
    if (dispatches_) {
      const std::string title = data->FieldByName(resultInfo_->DispatcherTitleField())->AsString();
      // Titles B, A, B give columns 0, 1, 0. The list is not emptied between runs, so a title
      // known from before keeps its column.
      column = dispatches_->IndexOfTitle(title);
      if (column < 0) {
        TNotifyLock lock(*dispatches_);
        std::unique_ptr<TBaseRecordDispatchor> d = dispatches_->NewItem();
        {
          // The inner scope ends this lock before the item is moved into the list.
          TNotifyLock itemLock(*d);
          d->SetTitle(title);
        }
        dispatches_->Add(std::move(d));
        column = dispatches_->Count() - 1;
      }
    }
    for (TSumBaseFreeTotalContent* c : contents) {
      // Every content grows, even when the row number is not its own, so all of them cover each
      // column met so far.
      if (column >= c->ColumnCount()) c->SetColumnCount(column + 1);
      if (rowNo == c->RowNo()) c->AddValue(column);
    }
    data->Next();
  }
}

TStatisticsPageTexts TSumFreeTotalReportForm::Texts(int pageNo, bool withData) {
  const int n = std::max(1, TablePageCount());
  // Output pages run through all table pages of one column before the next column starts. With 3
  // table pages, output page 4 is table page 1 (4 % 3) of column 1 (4 / 3). The blank form has no
  // columns, so its page number is the table page itself. The minimum of 1 for n avoids a division
  // by zero when there are no pages.
  const int table = withData ? pageNo % n : pageNo;
  const int column = withData ? pageNo / n : 0;
  TStatisticsPageTexts t;
  t.TablePage = table;
  t.TablePageCount = TablePageCount();
  t.WithData = withData;
  t.OwnText = [this, column, withData](TContent& c, std::string& text, bool& present) {
    if (auto* s = dynamic_cast<TSumBaseFreeTotalContent*>(&c)) {
      present = withData;
      // The dispatcher list can hold more columns than a content, for instance titles kept from an
      // earlier run; the test keeps GetValue from raising for them.
      if (withData && column < s->ColumnCount()) text = s->GetText(column);
      return true;
    }
    if (IsExactly<TRecordDispatchTitleContent>(c)) {
      present = withData && dispatches_ && column < dispatches_->Count();
      if (present) text = dispatches_->GetItem(column).Title();
      return true;
    }
    return false;
  };
  return t;
}

void TSumFreeTotalReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  DrawStatisticsDesign(*this, GetTablePage(pageIndex), canvas, scalePercent, [](TContent& c, std::string& text) {
    // The class must match exactly: the sum content derives from the count content, so a
    // dynamic_cast here would label sums as counts.
    if (IsExactly<TSumFreeTotalCountContent>(c)) text = "[汇总计数]";
    else if (IsExactly<TSumFreeTotalSumContent>(c)) text = "[汇总合计]";
    else if (IsExactly<TSumFreeTotalAverageContent>(c)) text = "[汇总平均]";
    else if (IsExactly<TSumFreeTotalRateContent>(c)) text = "[汇总比例]";
    else if (IsExactly<TRecordDispatchTitleContent>(c)) text = "[分派器标题]";
    else return false;
    return true;
  });
}

void TSumFreeTotalReportForm::PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) {
  // Only the value 1 prints data; any other value gives the blank form.
  const TStatisticsPageTexts t = Texts(pageNo, withData == 1);
  PrintStatisticsPage(*this, GetTablePage(t.TablePage), canvas, scalePercent, t);
}

void TSumFreeTotalReportForm::ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) {
  const TStatisticsPageTexts t = Texts(pageNo, withData == 1);
  ExportStatisticsPage(*this, GetTablePage(t.TablePage), page, t);
}

void TSumFreeTotalReportForm::Clear() {
  pages_->Clear();
  dispatches_.reset();
  // A new object drops the bookkeeping field names along with the pages and dispatchers.
  resultInfo_ = std::make_unique<TSumTotalResultInfo>(Report);
}

void TSumFreeTotalReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Clear();
  TReportForm::LoadFromStream(s);
  // Only the presence of the list is stored, not its titles, so a loaded list starts empty and
  // SumResults fills it. The reads must keep the order of SaveToStream.
  if (s.ReadU8() == 1) dispatches_ = std::make_unique<TTotalRecordDispatches>(Report);
  resultInfo_->LoadFromStream(s);
  pages_->LoadFromStream(s);
}

void TSumFreeTotalReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  s.WriteU8(dispatches_ ? 1 : 0);
  resultInfo_->SaveToStream(s);
  pages_->SaveToStream(s);
}

std::unique_ptr<TReportForm> TSumFreeTotalReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TSumFreeTotalReportForm>(this, pageWidth, pageHeight);
}

namespace {
std::unique_ptr<TEasyReport> MakeSumFreeTotal(int w, int h) { return TEasyReport::Create<TSumFreeTotalReport>(w, h); }
}  // namespace

void RegisterSumFreeTotalReport(TReportClassRegister& reg) {
  if (reg.FindClass("TSumFreeTotalReport")) return;
  reg.RegisterContent("TSumFreeTotalCountContent", MakeContent<TSumFreeTotalCountContent>);
  reg.RegisterContent("TSumFreeTotalSumContent", MakeContent<TSumFreeTotalSumContent>);
  reg.RegisterContent("TSumFreeTotalAverageContent", MakeContent<TSumFreeTotalAverageContent>);
  reg.RegisterContent("TSumFreeTotalRateContent", MakeContent<TSumFreeTotalRateContent>);
  reg.RegisterReport("TSumFreeTotalReport", MakeSumFreeTotal);
  // Tested on its own because this class may already be registered apart from the summed report.
  if (!reg.FindClass("TRecordDispatchTitleContent"))
    reg.RegisterContent("TRecordDispatchTitleContent", MakeContent<TRecordDispatchTitleContent>);
  for (const char* name : {"TSumFreeTotalCountContent", "TSumFreeTotalSumContent", "TSumFreeTotalAverageContent",
                           "TSumFreeTotalRateContent"})
    LoadClassBitmap(name);
}

}  // namespace reportkinds
