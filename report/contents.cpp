/*
 * Implements contents that a report cell can hold, among them rich text, pictures, dataset fields,
 * expressions and runs of detail records, with their loading, saving, copying and export.
 * Expression contents keep the source text next to a compiled form, which is made when needed and
 * dropped when the text or its data node changes. Their GetValueText methods turn errors into a
 * message or an empty text, while the setters let them through. Loading must read values in the
 * order saving wrote them. Assign casts its source without a check, so the source has to be of the
 * same class.
 */
#include "report/contents.h"

#include <algorithm>

#include "base/format.h"
#include "base/scopeguard.h"
#include "controls/document.h"
#include "data/datautil.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "db/field.h"
#include "report/excel.h"

// A content that belongs to no report counts as not showing zeros.
bool ShowsZeroValues(const TContent& content) {
  const TEasyReport* r = content.Report();
  return r && r->OutputZeroValues;
}

namespace {
const char* const kInvalidExpr = "无效表达式";
const char* const kRootAsDetail = "从库列表项的数据库不可以为根数据库";
}  // namespace

// ---------------------------------------------------------------- rich text, picture

void TRichTextContent::SetRtfText(const std::string& text) {
  if (text != rtf_) Updating(*this, [&] { rtf_ = text; });
}

void TRichTextContent::Assign(const TContent& source) {
  TContent::Assign(source);
  SetRtfText(static_cast<const TRichTextContent&>(source).rtf_);
}

void TRichTextContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadStreamString(s, rtf_);
}

void TRichTextContent::SaveToStream(TStream& s) { WriteStreamString(s, rtf_); }

TGraphicContent::TGraphicContent(TCell* cell) : TContent(cell) {
  // Changes made directly on Picture reach the content through this callback. It captures this, so
  // the content has to stay at one address for as long as Picture can call it.
  Picture.OnChange = [this] { Changed(); };
}

void TGraphicContent::SetPicture(const TNewPicture& picture) {
  Updating(*this, [&] { Picture.SetGraphic(picture.Graphic()); });
}

void TGraphicContent::Assign(const TContent& source) {
  TContent::Assign(source);
  SetPicture(static_cast<const TGraphicContent&>(source).Picture);
}

void TGraphicContent::LoadFromStream(TStream& s) {
  const std::int32_t n = s.ReadI32();
  // The length is checked before the read, so a negative count or one beyond the end of the stream
  // is reported as a format error. A length of 0 passes.
  if (n < 0 || n > s.Remaining()) RaiseReportFormatError("图像长度 " + std::to_string(n) + " 与数据长度不符");
  // The bytes get a stream of their own, which keeps ReadGraphic from running into the next field
  // of s. Writing leaves the position at the end, hence the move back to 0 before reading.
  TMemoryStream m;
  m.WriteBytes(s.ReadBytes(n));
  m.SetPosition(0);
  TNotifyLock lock(*this);
  Picture.ReadGraphic(m);
}

void TGraphicContent::SaveToStream(TStream& s) {
  // The length is stored ahead of the picture but is known only once the picture has been written,
  // so the picture goes to memory first.
  TMemoryStream m;
  Picture.WriteGraphic(m);
  const std::string bytes = m.Bytes();
  s.WriteI32(static_cast<std::int32_t>(bytes.size()));
  s.WriteBytes(bytes);
}

// ---------------------------------------------------------------- visiting, exporting

void TContentVisitor::Visit(TCaptionContent& c) { Other(c); }
// Each overload forwards to Other, so a visitor overrides Visit just for the classes it treats
// specially and handles the rest in one place.
void TContentVisitor::Visit(TDynCaptionContent& c) { Other(c); }
void TContentVisitor::Visit(TSysVarContent& c) { Other(c); }
void TContentVisitor::Visit(TPrintDateContent& c) { Other(c); }
void TContentVisitor::Visit(TPrintTimeContent& c) { Other(c); }
void TContentVisitor::Visit(TPageNoContent& c) { Other(c); }
void TContentVisitor::Visit(TPageCountContent& c) { Other(c); }
void TContentVisitor::Visit(TRichTextContent& c) { Other(c); }
void TContentVisitor::Visit(TGraphicContent& c) { Other(c); }
void TContentVisitor::Visit(TFieldContent& c) { Other(c); }
void TContentVisitor::Visit(TBarCodeFieldContent& c) { Other(c); }
void TContentVisitor::Visit(TExprContent& c) { Other(c); }
void TContentVisitor::Visit(TArrayContent& c) { Other(c); }
void TContentVisitor::Visit(TRecordSeqNoContent& c) { Other(c); }

// Walks the cells in the given order and lets each content call back the Visit for its class. An
// exception from a content is handed to Failed and the loop goes on, so one bad content does not
// cost the rest of the sheet.
void TCellExporter::ExportCells(const std::vector<TCell*>& cells, bool skipHidden) {
  for (TCell* cell : cells) {
    // A hidden cell is passed over before the test for a missing content, so it adds nothing to
    // the sheet, not even an empty cell.
    if (skipHidden && cell->NoPrintContent) continue;
    cell_ = cell;
    TContent* c = cell->Content();
    if (!c) {
      Empty();
      continue;
    }
    try {
      c->Accept(*this);
    } catch (const std::exception& e) {
      Failed(*c, e.what());
    }
  }
  cell_ = nullptr;
}

void TCellExporter::Visit(TCaptionContent& c) { Text(c, c.Caption()); }
void TCellExporter::Visit(TDynCaptionContent& c) { Text(c, c.OutputText); }
void TCellExporter::Visit(TRichTextContent& c) { Sheet.AddRichTextCell(Cell(), c.RtfText()); }
void TCellExporter::Visit(TGraphicContent& c) { Sheet.AddPictureCell(Cell(), c.Picture.Graphic()); }

void TCellExporter::Text(const TCaptionContent& c, const std::string& text) {
  Sheet.AddTextCell(Cell(), text, c.GetFontRecord(), c.Alignment(), c.Options());
}

void TCellExporter::Empty() { Sheet.AddEmptyCell(Cell()); }

void TCellExporter::Failed(TContent& c, const std::string& message) {
  // The message is written with the caption's own font and alignment. A content that is not a
  // TCaptionContent has no such format to offer, so its message is dropped.
  if (auto* cc = dynamic_cast<TCaptionContent*>(&c)) Text(*cc, message);
}

// ---------------------------------------------------------------- helpers

TClientDS* ReportNode(const TContent& content) {
  // Null means that there is no report or that the report has no data node; CompileOn and
  // ReportField turn that null into an exception.
  TEasyReport* r = content.Report();
  return r ? r->DataSource().GetClientDS() : nullptr;
}

TField* ReportField(const TContent& content, const std::string& name) {
  TClientDS* node = ReportNode(content);
  // A node without a dataset counts as unbound just like a missing node, and both throw before the
  // field is looked up.
  if (!node || !node->GetDataSet()) throw EReportError("报表没有绑定数据库");
  return node->GetDataSet()->FieldByName(name);
}

std::unique_ptr<TClientDSExpression> CompileOn(TClientDS* node, const std::string& text) {
  if (!node) throw EReportError("报表没有绑定数据库");
  // The unique_ptr owns the expression before SetText runs, so it is freed if the text throws.
  // Callers rely on getting either an expression or an exception, never null.
  auto e = std::make_unique<TClientDSExpression>(node);
  e->SetText(text);
  return e;
}

// Returns the display text and passes the number for the totals out through v. A result that is
// neither integer nor float leaves v at 0 and is shown through CalcText. Without a display format,
// integer 7 gives 7 and float 2.5 gives 2.50.
std::string NumericValueText(TClientDSExpression& e, double& v, bool showZero) {
  v = 0;
  const TExprValueType type = e.GetResultType();
  if (type == evtInteger || type == evtFloat) {
    TExprValueNode value;
    e.Calculate(value);
    v = type == evtInteger ? value.Int : value.Float;
    if (v == 0 && !showZero) return {};
    // The argument keeps the type of the result, because an integer pattern such as %d does not
    // fit a double.
    if (!e.DisplayFormat().empty()) return type == evtInteger ? Format(e.DisplayFormat(), {value.Int}) : Format(e.DisplayFormat(), {value.Float});
    return type == evtInteger ? IntToStr(value.Int) : Format("%.2f", {value.Float});
  }
  return e.CalcText(showZero);
}

// Uses the display format for float expressions only: the total is a double, which the pattern of
// an integer expression may not accept. With %.2f a total of 12.5 gives 12.50, while for an
// integer expression it goes through FloatToStr and gives 12.5. e may be null if the value was
// never compiled.
std::string TotalText(double v, TClientDSExpression* e, bool showZero) {
  if (v == 0 && !showZero) return {};
  if (e && e->Parsed() && e->GetResultType() == evtFloat && !e->DisplayFormat().empty())
    return Format(e->DisplayFormat(), {v});
  return FloatToStr(v);
}

// Splits len into n adjoining parts, giving the first len % n parts one unit more so that no gap
// or remainder is left. With start 100, len 10 and n 3, q is 3 and r is 1, and the parts are 100
// to 104, 104 to 107 and 107 to 110. An n below 1 counts as 1.
void SplitSpan(int start, int len, int n, int i, int& from, int& to) {
  n = std::max(n, 1);
  const int q = len / n, r = len % n;
  if (i < r) {
    from = start + i * (q + 1);
    to = from + q + 1;
  } else {
    from = start + r + i * q;
    to = from + q;
  }
}

// ---------------------------------------------------------------- columnar body

TColumnarBodyContent::TColumnarBodyContent(TCell* cell) : TCaptionContent(cell) {
  // LinePool throws when there is no report, so a columnar content can be made only where its
  // report is already reachable.
  line_ = LinePool().Add(DefaultLineFormat());
}

TColumnarBodyContent::~TColumnarBodyContent() {
  // Report is tested first because LinePool would throw without one, and an exception leaving a
  // destructor ends the program.
  if (line_ && Report()) ReleasePooled(LinePool(), line_);
}

TLineFormatList& TColumnarBodyContent::LinePool() const {
  if (!Report()) throw EReportError("单元内容不属于任何报表");
  return Report()->Resource().LineFormats;
}

void TColumnarBodyContent::SetLineFormat(const TLineFormatRecord& record) {
  if (line_ && line_->Rec.Same(record)) return;
  Updating(*this, [&] { TakePooled(LinePool(), line_, record); });
}

void TColumnarBodyContent::Assign(const TContent& source) {
  TCaptionContent::Assign(source);
  SetLineFormat(static_cast<const TColumnarBodyContent&>(source).GetLineFormat());
}

TLineFormatRecord TColumnarBodyContent::ReadLine(TStream& s) {
  TLineFormatRecord record;
  // A standalone cell carries the whole record in the stream, while any other cell stores an index
  // into the report's line pool. ReadLine and WriteLine must choose the same way, or the values
  // that follow are read out of step.
  if (Cell && Cell->Standalone)
    ReadRecord(s, record);
  else
    record = LinePool().Get(s.ReadI32())->Rec;
  return record;
}

void TColumnarBodyContent::WriteLine(TStream& s, const TLineFormat* line) {
  if (Cell && Cell->Standalone)
    WriteRecord(s, line->Rec);
  else
    s.WriteI32(PooledIndex(LinePool(), line));
}

void TColumnarBodyContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadCaptionFields(s);
  SetLineFormat(ReadLine(s));
}

void TColumnarBodyContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  WriteLine(s, line_);
}

TSimpleBodyContent::~TSimpleBodyContent() = default;

// Compiles the caption on first use and keeps the result in expr_. A caption that does not compile
// is shown inside an error text and tried again on the next call, since expr_ stays null. An error
// while calculating gives an empty text instead and keeps the compiled expression.
std::string TSimpleBodyContent::GetValueText() {
  if (Caption().empty()) return {};
  if (!expr_) {
    try {
      expr_ = CompileOn(ReportNode(*this), Caption());
    } catch (const std::exception&) {
      expr_.reset();
      return "[无效的表达式　" + Caption() + "]";
    }
  }
  try {
    return expr_->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

void TSimpleBodyContent::Assign(const TContent& source) {
  TColumnarBodyContent::Assign(source);
  // The base call has brought in another caption, so an expression compiled from the old one must
  // not survive it.
  expr_.reset();
}

void TSimpleBodyContent::LoadFromStream(TStream& s) {
  TColumnarBodyContent::LoadFromStream(s);
  expr_.reset();
}

std::string TSimpleBodySeqNoContent::GetText(int number) const {
  // The caption serves as a format for the number: (%d) with 7 gives (7), and an empty caption
  // gives the plain number.
  return Caption().empty() ? IntToStr(number) : Format(Caption(), {number});
}

void TSimpleBodySumContent::SetStatKind(std::uint8_t v) {
  if (v != StatKind) Updating(*this, [&] { StatKind = v; });
}

void TSimpleBodySumContent::SetStatRange(std::uint8_t v) {
  if (v != StatRange) Updating(*this, [&] { StatRange = v; });
}

// Besides returning the text of the row, this adds the row to the page and running totals. Call it
// once for each row, as a second call counts the row again.
std::string TSimpleBodySumContent::GetValueText() {
  if (Caption().empty()) return {};
  if (!expr_) {
    try {
      expr_ = CompileOn(ReportNode(*this), Caption());
    } catch (const std::exception&) {
      expr_.reset();
      return "[无效的表达式　" + Caption() + "]";
    }
  }
  double v = 0;
  std::string text;
  try {
    text = NumericValueText(*expr_, v, ShowsZeroValues(*this));
  } catch (const std::exception&) {
    text.clear();
  }
  // The labels of kinds 1 and 2 need no totals, so just 3 and 4 collect them. A row whose
  // calculation fails adds 0 but still raises the counts: 10, a failure and 20 give the sum 30 and
  // the average 30 / 3 = 10.
  if (StatKind == 3 || StatKind == 4) {
    PageSum += v;
    ++PageSumCount;
    RunningSum += v;
    ++RunningSumCount;
  }
  return text;
}

// The bit selects the range, 1 for the page and 2 for the running total, so a StatRange of 3 shows
// both. Kinds 1 and 2 give a label, 3 the sum and 4 the average: a sum of 30 over 4 rows gives
// 7.5. A count of 0 gives an average of 0 and avoids the division.
std::string TSimpleBodySumContent::Total(int bit, const char* sumLabel, const char* avgLabel, double sum, int count) {
  if (!(StatRange & bit)) return {};
  switch (StatKind) {
    case 1: return sumLabel;
    case 2: return avgLabel;
    case 3: return TotalText(sum, expr_.get(), ShowsZeroValues(*this));
    case 4: return TotalText(count ? sum / count : 0, expr_.get(), ShowsZeroValues(*this));
    default: return {};
  }
}

std::string TSimpleBodySumContent::GetPageTotalText() { return Total(1, "页计", "页计平均", PageSum, PageSumCount); }

std::string TSimpleBodySumContent::GetRunningTotalText() {
  return Total(2, "累计", "累计平均", RunningSum, RunningSumCount);
}

void TSimpleBodySumContent::Assign(const TContent& source) {
  TSimpleBodyContent::Assign(source);
  const auto& src = static_cast<const TSimpleBodySumContent&>(source);
  SetStatKind(src.StatKind);
  SetStatRange(src.StatRange);
}

void TSimpleBodySumContent::LoadFromStream(TStream& s) {
  TSimpleBodyContent::LoadFromStream(s);
  StatKind = s.ReadU8();
  StatRange = s.ReadU8();
}

void TSimpleBodySumContent::SaveToStream(TStream& s) {
  TSimpleBodyContent::SaveToStream(s);
  s.WriteU8(StatKind);
  s.WriteU8(StatRange);
}

TSimpleBodySubArraySumContent::TSimpleBodySubArraySumContent(TCell* cell) : TColumnarBodyContent(cell) {
  // The column line is a second pooled format beside line_, and the destructor has to release it
  // separately. SetColumnCount then gives the per-column vectors their first size.
  columnLine_ = LinePool().Add(DefaultLineFormat());
  SetColumnCount(1);
}

TSimpleBodySubArraySumContent::~TSimpleBodySubArraySumContent() {
  if (columnLine_ && Report()) ReleasePooled(LinePool(), columnLine_);
}

void TDetailColumnExprs::Free() {
  Value.reset();
  Position.reset();
  Title.reset();
}

// Makes the three expressions as a set. The setters reset just the one whose text changed; the
// missing one is noticed here and all three are compiled again. On failure all are freed, so no
// caller works with a partial set.
bool TDetailColumnExprs::Compile(TClientDS* node, const std::string& value, const std::string& position,
                                 const std::string& title) {
  if (Value && Position && Title) return true;
  try {
    Value = CompileOn(node, value);
    Position = CompileOn(node, position);
    Title = CompileOn(node, title);
  } catch (const std::exception&) {
    Free();
    return false;
  }
  return true;
}

// Calculates the column for the current values, counted from 0, and fills in its title. A float
// position loses its fraction, so 2.9 means column 2. A column outside 0 to columns - 1 is still
// passed back, and the caller must test it before using it as an index. Compile has to have
// succeeded first, since the pointers are not checked.
void TDetailColumnExprs::Place(int columns, std::vector<std::string>& titles, bool showZero, int& column) {
  TExprValueNode p;
  Position->Calculate(p);
  column = p.ValueType == evtInteger ? p.Int : static_cast<int>(p.Float);
  if (column < 0 || column >= columns) return;
  std::string& t = titles[static_cast<std::size_t>(column)];
  // The first non-empty title of a column is kept, and later records for that column do not
  // calculate it again.
  if (t.empty()) t = Title->CalcText(showZero);
}

void TSimpleBodySubArraySumContent::FreeCompiled() { exprs_.Free(); }

void TSimpleBodySubArraySumContent::SetDataSetAlias(const std::string& alias) {
  if (alias == alias_) return;
  TClientDS* node = ReportNode(*this);
  // The report's own node cannot serve as its detail list. The test comes before Updating, so a
  // refused alias leaves the content as it was.
  if (node && node->AliasName() == alias) throw EReportError(kRootAsDetail);
  // The three expressions were written for the fields of the old list, so a new alias clears them.
  // Code that sets both must therefore set the alias first. Without a report node the alias is
  // still kept, with detail_ null.
  Updating(*this, [&] {
    detail_ = node ? node->FindByAlias(alias) : nullptr;
    alias_ = alias;
    FreeCompiled();
    expression_.clear();
    position_.clear();
    title_.clear();
  });
}

void TSimpleBodySubArraySumContent::SetExpression(const std::string& text) {
  if (text != expression_) Updating(*this, [&] { expression_ = text; exprs_.Value.reset(); });
}
void TSimpleBodySubArraySumContent::SetPositionExpr(const std::string& text) {
  if (text != position_) Updating(*this, [&] { position_ = text; exprs_.Position.reset(); });
}
void TSimpleBodySubArraySumContent::SetTitleExpr(const std::string& text) {
  if (text != title_) Updating(*this, [&] { title_ = text; exprs_.Title.reset(); });
}

void TSimpleBodySubArraySumContent::SetColumnCount(std::int32_t n) {
  if (n < 1) throw EReportError("分栏数不能小于1");
  // The size test lets the constructor's call through even if columns_ already equals n, because
  // the vectors are still empty at that point.
  if (n == columns_ && static_cast<int>(ColumnTitles.size()) == n) return;
  Updating(*this, [&] {
    columns_ = n;
    const auto size = static_cast<std::size_t>(n);
    // Resizing keeps the sums and titles of the columns that remain; columns added at the end
    // start at zero with an empty title.
    RunningSums.resize(size);
    PageSums.resize(size);
    RunningSumCounts.resize(size);
    PageSumCounts.resize(size);
    ColumnTitles.resize(size);
  });
}

void TSimpleBodySubArraySumContent::SetColumnLineFormat(const TLineFormatRecord& r) {
  if (columnLine_ && columnLine_->Rec.Same(r)) return;
  Updating(*this, [&] { TakePooled(LinePool(), columnLine_, r); });
}

void TSimpleBodySubArraySumContent::GetColumnBounds(int column, int& left, int& right) const {
  // Without a cell the bounds are empty, and each column comes out as 0 to 0.
  const TRect b = Cell ? Cell->GetBoundsRect() : TRect{};
  SplitSpan(b.Left, b.Width(), columns_, column, left, right);
}

std::string TSimpleBodySubArraySumContent::GetValueText() {
  // Cleared first, so a failed compile or position does not leave the column of the previous
  // record behind.
  CurrentColumn = -1;
  if (!exprs_.Compile(detail_, expression_, position_, title_)) return "[无效的表达式　" + Caption() + "]";
  try {
    exprs_.Place(columns_, ColumnTitles, ShowsZeroValues(*this), CurrentColumn);
    // A record that falls outside the columns shows nothing and is left out of the totals.
    if (CurrentColumn < 0 || CurrentColumn >= columns_) return {};
    const auto i = static_cast<std::size_t>(CurrentColumn);
    double v = 0;
    std::string text = NumericValueText(*exprs_.Value, v, ShowsZeroValues(*this));
    // The totals are added after the text has been made, so a value that throws changes neither
    // sum nor count. TSimpleBodySumContent differs here, as it counts such a row.
    if (StatKind == 3 || StatKind == 4) {
      PageSums[i] += v;
      ++PageSumCounts[i];
      RunningSums[i] += v;
      ++RunningSumCounts[i];
    }
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// Each column has its own sum and count, so the average divides by the records that fell into that
// column and not by all rows: 12 from 3 records gives 4. An invalid column gives an empty text
// before any vector is indexed.
std::string TSimpleBodySubArraySumContent::GetPageTotalText(int column) {
  if (column < 0 || column >= columns_ || !(StatRange & 1)) return {};
  const auto i = static_cast<std::size_t>(column);
  switch (StatKind) {
    case 1: return "页计";
    case 2: return "页计平均";
    case 3: return TotalText(PageSums[i], exprs_.Value.get(), ShowsZeroValues(*this));
    case 4: return TotalText(PageSumCounts[i] ? PageSums[i] / PageSumCounts[i] : 0, exprs_.Value.get(), ShowsZeroValues(*this));
    default: return {};
  }
}

// Follows GetPageTotalText, but takes the running vectors and tests the value 2 in StatRange.
std::string TSimpleBodySubArraySumContent::GetRunningTotalText(int column) {
  if (column < 0 || column >= columns_ || !(StatRange & 2)) return {};
  const auto i = static_cast<std::size_t>(column);
  switch (StatKind) {
    case 1: return "累计";
    case 2: return "累计平均";
    case 3: return TotalText(RunningSums[i], exprs_.Value.get(), ShowsZeroValues(*this));
    case 4: return TotalText(RunningSumCounts[i] ? RunningSums[i] / RunningSumCounts[i] : 0, exprs_.Value.get(), ShowsZeroValues(*this));
    default: return {};
  }
}

void TSimpleBodySubArraySumContent::Assign(const TContent& source) {
  TColumnarBodyContent::Assign(source);
  const auto& src = static_cast<const TSimpleBodySubArraySumContent&>(source);
  // The alias has to come before the expressions, because changing it clears them.
  SetDataSetAlias(src.alias_);
  SetExpression(src.expression_);
  SetPositionExpr(src.position_);
  SetTitleExpr(src.title_);
  SetLineFormat(src.GetLineFormat());
  SetColumnLineFormat(src.GetColumnLineFormat());
  StatKind = src.StatKind;
  StatRange = src.StatRange;
  SetColumnCount(src.columns_);
}

void TSimpleBodySubArraySumContent::LoadFromStream(TStream& s) {
  // The base class releases its own lock when its LoadFromStream returns, so this one is needed to
  // cover the setters that follow.
  TNotifyLock lock(*this);
  TColumnarBodyContent::LoadFromStream(s);
  FreeCompiled();
  SetColumnLineFormat(ReadLine(s));
  std::string alias = ReadStreamString(s), expr = ReadStreamString(s), pos = ReadStreamString(s),
              title = ReadStreamString(s);
  StatKind = s.ReadU8();
  StatRange = s.ReadU8();
  // The count is limited before SetColumnCount sizes five vectors by it, so a damaged stream
  // cannot ask for an arbitrary amount of memory.
  const std::int32_t count = ReadReportInt(s, "分栏数", 1, kMaxSubArrayCount);
  // The values are all read before the setters run, and the alias is set first because a changed
  // alias clears the three expressions.
  SetDataSetAlias(alias);
  SetExpression(expr);
  SetPositionExpr(pos);
  SetTitleExpr(title);
  SetColumnCount(count);
}

void TSimpleBodySubArraySumContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteLine(s, columnLine_);
  WriteStreamString(s, alias_);
  WriteStreamString(s, expression_);
  WriteStreamString(s, position_);
  WriteStreamString(s, title_);
  s.WriteU8(StatKind);
  s.WriteU8(StatRange);
  s.WriteI32(columns_);
}

// ---------------------------------------------------------------- field

void TFieldContent::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  // The field itself is not used. The call is made for its exception, which stops the change
  // before fieldName_ is touched when the report has no dataset.
  ReportField(*this, name);
  Updating(*this, [&] { fieldName_ = name; });
}

void TFieldContent::SetDisplayFormat(const std::string& format) {
  if (format != displayFormat_) Updating(*this, [&] { displayFormat_ = format; });
}

TField* TFieldContent::GetField() const { return ReportField(*this, fieldName_); }

int TFieldContent::GetDataType() const {
  try {
    TClientDS* node = ReportNode(*this);
    if (node) {
      TKXFieldInfo info;
      node->Dictionary().GetFieldInfo(fieldName_, info);
      return info.FieldType;
    }
  } catch (const std::exception&) {
    // Dropped: a field the dictionary does not describe (a lookup field, a node without
    // an entry) has the type of the dataset's field below.
  }
  return GetField()->DataType();
}

// Formats the value by its type, with an empty text for a null field. The display format applies
// to the floating, decimal, date and time types; strings, integers and booleans ignore it. Zeros
// are printed whatever the report's zero setting is.
std::string TFieldContent::GetDisplayText() const {
  TField* f = GetField();
  if (f->IsNull()) return {};
  // The mask keeps the low seven bits, so a type code with a higher bit set is handled like the
  // same code without it.
  switch (GetDataType() & 0x7F) {
    case ftString:
    case ftWideString: return f->DisplayText();
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return IntToStr(f->AsInteger());
    case ftBoolean: return f->AsBoolean() ? "是" : "否";
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return displayFormat_.empty() ? FloatToStr(f->AsFloat()) : Format(displayFormat_, {f->AsFloat()});
    case ftDate: {
      if (!displayFormat_.empty()) return FormatDateTime(displayFormat_, f->AsDateTime());
      std::string out;
      FormatDateText("", out, f->AsDateTime());
      return out;
    }
    case ftTime: return displayFormat_.empty() ? TimeToStr(f->AsDateTime()) : FormatDateTime(displayFormat_, f->AsDateTime());
    case ftDateTime: {
      if (!displayFormat_.empty()) return FormatDateTime(displayFormat_, f->AsDateTime());
      std::string out;
      FormatDateTimeText("", out, f->AsDateTime());
      return out;
    }
    default: return f->AsString();
  }
}

void TFieldContent::Assign(const TContent& source) {
  TCaptionContent::Assign(source);
  const auto& src = static_cast<const TFieldContent&>(source);
  SetFieldName(src.fieldName_);
  SetDisplayFormat(src.displayFormat_);
}

// Shared by the two field classes: each takes its own lock, and the bar code class reads a byte of
// its own before calling this. Both strings are read before either setter runs.
void TFieldContent::ReadFieldFields(TStream& s) {
  ReadCaptionFields(s);
  std::string name = ReadStreamString(s), format = ReadStreamString(s);
  SetFieldName(name);
  SetDisplayFormat(format);
}

void TFieldContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadFieldFields(s);
}

void TFieldContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  WriteStreamString(s, fieldName_);
  WriteStreamString(s, displayFormat_);
}

void TBarCodeFieldContent::SetSymbology(std::uint8_t v) {
  if (v != symbology_) Updating(*this, [&] { symbology_ = v; });
}

void TBarCodeFieldContent::Assign(const TContent& source) {
  TFieldContent::Assign(source);
  SetSymbology(static_cast<const TBarCodeFieldContent&>(source).symbology_);
}

void TBarCodeFieldContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  // The symbology byte stands ahead of the caption and field values, unlike in the other classes,
  // which write their own values after those of the base. SaveToStream keeps the same order.
  symbology_ = s.ReadU8();
  ReadFieldFields(s);
}

void TBarCodeFieldContent::SaveToStream(TStream& s) {
  s.WriteU8(symbology_);
  TFieldContent::SaveToStream(s);
}

// ---------------------------------------------------------------- expression

TExprContent::~TExprContent() = default;

// Compiles first and stores the text afterwards, so a text that throws leaves expression_
// unchanged. expr_ is then null, and GetValueText compiles the old text again when it is next
// needed.
void TExprContent::SetExpression(const std::string& text) {
  if (text == expression_) return;
  {
    // The inner block ends the guard before Updating runs, so an exception from there does not
    // discard the new expression.
    TScopeFail clear([&] { expr_.reset(); });  // a text that does not compile leaves no expression
    expr_ = CompileOn(ReportNode(*this), text);
  }
  Updating(*this, [&] { expression_ = text; });
}

std::string TExprContent::GetValueText() {
  if (expression_.empty()) return {};
  if (!expr_) {
    try {
      expr_ = CompileOn(ReportNode(*this), expression_);
    } catch (const std::exception&) {
      expr_.reset();
      return kInvalidExpr;
    }
  }
  try {
    return expr_->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

// Gives the field behind an expression that is a single field reference, provided that its name
// passes the picture test or the document test. Any other expression gives null.
TField* TExprContent::SingleField(bool picture) {
  return FieldOfSingleRef(ReportNode(*this), expr_, expression_, picture ? IsPictureField : IsDocumentField);
}

TField* TExprContent::GetField() { return SingleField(true); }
TField* TExprContent::GetDocumentField() { return SingleField(false); }

// The format is whatever follows the first !!! in the expression. With a!!!%d stored, the format
// %.2f gives a!!!%.2f, and an empty format removes the marker and leaves a.
void TExprContent::SetFormatText(const std::string& text) {
  const std::size_t at = expression_.find("!!!");
  const std::string current = at == std::string::npos ? std::string() : expression_.substr(at + 3);
  if (text == current) return;
  std::string e = at == std::string::npos ? expression_ : expression_.substr(0, at);
  if (!text.empty()) e += "!!!" + text;
  try {
    SetExpression(e);
  } catch (const std::exception&) {
    // Dropped: a format the expression does not compile with leaves the content as it
    // was (its text unchanged; it is compiled again when next shown).
  }
}

void TExprContent::Assign(const TContent& source) {
  TCaptionContent::Assign(source);
  SetExpression(static_cast<const TExprContent&>(source).expression_);
}

void TExprContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadCaptionFields(s);
  // SetExpression compiles at once, so loading a new expression needs a report that is already
  // bound to data and throws otherwise.
  SetExpression(ReadStreamString(s));
}

void TExprContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  WriteStreamString(s, expression_);
}

std::string TRecordSeqNoContent::GetText(int number) const {
  // Number 0 gives an empty text here, whereas TSimpleBodySeqNoContent prints it.
  if (number == 0) return {};
  return Caption().empty() ? IntToStr(number) : Format(Caption(), {number});
}

// ---------------------------------------------------------------- detail run

TArrayContent::~TArrayContent() = default;

void TArrayContent::SetDataSetAlias(const std::string& alias) {
  if (alias == alias_) return;
  TClientDS* node = ReportNode(*this);
  if (node && node->AliasName() == alias) throw EReportError(kRootAsDetail);
  // The expression and its picture and document flags describe a field of the old list, so they
  // are dropped with it. If detail_ ends up null, setting a new expression throws in CompileOn.
  Updating(*this, [&] {
    detail_ = node ? node->FindByAlias(alias) : nullptr;
    alias_ = alias;
    expr_.reset();
    expression_.clear();
    isPicture_ = isDocument_ = false;
  });
}

void TArrayContent::SetExpression(const std::string& text) {
  if (text == expression_) return;
  // Cleared before compiling, so the flags of the old field are not left standing when the new
  // text throws.
  isPicture_ = isDocument_ = false;
  {
    TScopeFail clear([&] { expr_.reset(); });
    expr_ = CompileOn(detail_, text);
  }
  Updating(*this, [&] {
    expression_ = text;
    std::string name = expr_->GetSingleFieldName();
    // Keeps what follows the last bracket, turning [A]B into B, because the two tests below look
    // at the bare field name.
    if (const std::size_t b = name.rfind(']'); b != std::string::npos) name = name.substr(b + 1);
    isPicture_ = IsPictureField(name);
    isDocument_ = IsDocumentField(name);
  });
}

void TArrayContent::SetRange(std::int32_t start, std::int32_t end) {
  if (start == start_ && end == end_) return;
  if (start == 0 || end == 0 || (start < 0 && end > 0) || (start > 0 && end < 0) || end_ < start_)
    throw EReportError("从库记录范围错误");
  Updating(*this, [&] {
    start_ = start;
    end_ = end;
  });
}

void TArrayContent::SetHorizontal(std::uint8_t v) {
  if (v != horizontal_) Updating(*this, [&] { horizontal_ = v; });
}

// Divides the cell evenly among the records, side by side or one below the other. Both edges are
// computed from the index, so neighbours meet exactly and rounding does not add up: a width of 10
// with 3 records gives 0 to 3, 3 to 6 and 6 to 10. The products use 64 bits to avoid overflow.
// Without records the whole cell is returned.
TRect TArrayContent::GetItemRect(int index) const {
  const TRect b = Cell ? Cell->GetBoundsRect() : TRect{};
  const std::int64_t n = RecordCount();
  if (n <= 0) return b;
  if (horizontal_)
    return TRect{static_cast<int>(b.Left + index * std::int64_t(b.Width()) / n), b.Top,
                 static_cast<int>(b.Left + (index + 1) * std::int64_t(b.Width()) / n), b.Bottom};
  return TRect{b.Left, static_cast<int>(b.Top + index * std::int64_t(b.Height()) / n), b.Right,
               static_cast<int>(b.Top + (index + 1) * std::int64_t(b.Height()) / n)};
}

std::string TArrayContent::GetValueText() {
  if (expression_.empty()) return {};
  // A failed compile shows the invalid-expression text and is retried on the next call, while a
  // failed calculation gives an empty text and keeps expr_.
  if (!expr_) {
    try {
      expr_ = CompileOn(detail_, expression_);
    } catch (const std::exception&) {
      expr_.reset();
      return kInvalidExpr;
    }
  }
  try {
    return expr_->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

// Returns the dataset field that an expression refers to, or null if it is anything but one
// accepted field reference. e is the caller's cache: it is filled here when empty and reset on an
// exception, so the caller must not hold on to the old pointer. A null accept admits any name.
TField* FieldOfSingleRef(TClientDS* node, std::unique_ptr<TClientDSExpression>& e, const std::string& text,
                         bool (*accept)(const std::string&)) {
  if (!node || text.empty()) return nullptr;
  try {
    if (!e) e = CompileOn(node, text);
    std::string name = e->GetSingleFieldName();
    if (name.empty() || e->ParamCount() == 0) return nullptr;
    if (const std::size_t b = name.rfind(']'); b != std::string::npos) name = name.substr(b + 1);
    if (accept && !accept(name)) return nullptr;
    // The field can belong to another node than the one the expression was compiled on, so the
    // first parameter is resolved to its node and the name is looked up in that node's dataset.
    TClientDS* at = e->ResolveNode(e->GetParam(0));
    if (!at || !at->GetDataSet()) return nullptr;
    return at->GetDataSet()->FindField(name);
  } catch (const std::exception&) {
    e.reset();
    return nullptr;
  }
}

// SetExpression has already tested the name and set the flag, so no accept function is passed
// here.
TField* TArrayContent::GetField() { return isPicture_ ? FieldOfSingleRef(detail_, expr_, expression_) : nullptr; }
TField* TArrayContent::GetDocumentField() {
  return isDocument_ ? FieldOfSingleRef(detail_, expr_, expression_) : nullptr;
}

void TArrayContent::Assign(const TContent& source) {
  TColumnarBodyContent::Assign(source);
  const auto& src = static_cast<const TArrayContent&>(source);
  SetDataSetAlias(src.alias_);
  SetExpression(src.expression_);
  SetRange(src.start_, src.end_);
  SetHorizontal(src.horizontal_);
}

void TArrayContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TColumnarBodyContent::LoadFromStream(s);
  std::string alias = ReadStreamString(s), expr = ReadStreamString(s);
  const std::int32_t start = ReadReportInt(s, "从库起始记录", -kMaxArrayRecord, kMaxArrayRecord);
  const std::int32_t end = ReadReportInt(s, "从库终止记录", -kMaxArrayRecord, kMaxArrayRecord);
  const std::uint8_t horizontal = s.ReadU8();
  // The alias goes first because changing it clears the expression, and the expression is compiled
  // on the detail node that the alias selects.
  SetDataSetAlias(alias);
  SetExpression(expr);
  SetRange(start, end);
  horizontal_ = horizontal;
}

void TArrayContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteStreamString(s, alias_);
  WriteStreamString(s, expression_);
  s.WriteI32(start_);
  s.WriteI32(end_);
  s.WriteU8(horizontal_);
}

// ---------------------------------------------------------------- fields with pictures and documents

TGraphic FieldPicture(TField* field) {
  // A missing or null field, a field that is not a blob and a picture that cannot be read all give
  // an empty graphic, so callers have no error to handle.
  if (!field || field->IsNull()) return TGraphic();
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) return TGraphic();
  try {
    TNewPicture p;
    p.Assign(*blob);
    return p.Graphic();
  } catch (const std::exception&) {
    return TGraphic();
  }
}

// Builds a block of labels, each followed by its text on the next line, from the texts stored in
// the document blob. A missing, null, non-blob or unreadable field gives an empty string.
std::string DocumentHeaderText(TField* field) {
  if (!field || field->IsNull()) return {};
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) return {};
  try {
    const TDocumentBlob d = ReadDocumentBlob(blob->AsBytes());
    return "作    者：\r\n" + d.Texts.Author + "\r\n发文单位：\r\n" + d.Texts.Unit + "\r\n发文日期：\r\n" + d.Texts.Date +
           "\r\n文件类型：\r\n" + d.Texts.FileType + "\r\n备    注：\r\n" + d.Texts.Remarks;
  } catch (const std::exception&) {
    return {};
  }
}

// The strings are the names that lookups in the register use, so they have to stay the same even
// if a C++ class is renamed.
void RegisterDataContents(TReportClassRegister& reg) {
  reg.RegisterContent("TRichTextContent", MakeContent<TRichTextContent>);
  reg.RegisterContent("TGraphicContent", MakeContent<TGraphicContent>);
  reg.RegisterContent("TSimpleBodyContent", MakeContent<TSimpleBodyContent>);
  reg.RegisterContent("TSimpleBodySeqNoContent", MakeContent<TSimpleBodySeqNoContent>);
  reg.RegisterContent("TSimpleBodySumContent", MakeContent<TSimpleBodySumContent>);
  reg.RegisterContent("TSimpleBodySubArraySumContent", MakeContent<TSimpleBodySubArraySumContent>);
  reg.RegisterContent("TFieldContent", MakeContent<TFieldContent>);
  reg.RegisterContent("TBarCodeFieldContent", MakeContent<TBarCodeFieldContent>);
  reg.RegisterContent("TExprContent", MakeContent<TExprContent>);
  reg.RegisterContent("TArrayContent", MakeContent<TArrayContent>);
  reg.RegisterContent("TRecordSeqNoContent", MakeContent<TRecordSeqNoContent>);
}

// ---------------------------------------------------------------- re-binding

TReportDataMap* ReferenceMapOf(const TContent& content) {
  // Null means that there is nothing to re-bind, either because the content has no report or
  // because the report's form has no map.
  TEasyReport* report = content.Report();
  return report ? report->Form().ReferenceMap : nullptr;
}

// Compiles the text on the node it was written for and lets the map rewrite it. False covers a
// missing map, an empty text and any error on the way; the caller must then ignore mapped.
bool MapExpression(TClientDS* node, const std::string& text, TReportDataMap* map, std::string& mapped) {
  if (!map || text.empty()) return false;
  try {
    std::unique_ptr<TClientDSExpression> e = CompileOn(node, text);
    e->MapExprText(map, mapped);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// RefreshReference returns false once the map has been applied and true when the content keeps its
// old text. The compiled expression is dropped in both cases, since it is tied to the node it was
// made on.
bool TSimpleBodyContent::RefreshReference() {
  expr_.reset();
  std::string mapped;
  if (!MapExpression(ReportNode(*this), Caption(), ReferenceMapOf(*this), mapped)) return true;
  SetCaption(mapped);
  return false;
}

bool TSimpleBodySubArraySumContent::RefreshReference() {
  FreeCompiled();
  TReportDataMap* map = ReferenceMapOf(*this);
  if (!map || expression_.empty() || position_.empty() || title_.empty()) return true;
  TReportDataMap* m = FindMapNode(map, alias_);
  if (!m) return true;
  std::string value, position, title;
  // The three texts are mapped into locals while detail_ is still the old node. If one of them
  // fails, the content keeps all its old texts, so value, position and title never refer to
  // different lists.
  if (!MapExpression(detail_, expression_, m, value) || !MapExpression(detail_, position_, m, position) ||
      !MapExpression(detail_, title_, m, title))
    return true;
  // A map node without a target keeps the present alias, which is then looked up again under the
  // report's node.
  const std::string alias = m->TargetNode ? m->TargetNode->AliasName() : alias_;
  TClientDS* node = ReportNode(*this);
  // The members are written directly, because SetDataSetAlias would clear the expressions that
  // have just been mapped.
  Updating(*this, [&] {
    alias_ = alias;
    detail_ = node ? node->FindByAlias(alias) : nullptr;
    expression_ = value;
    position_ = position;
    title_ = title;
  });
  return false;
}

bool TFieldContent::RefreshReference() {
  TReportDataMap* map = ReferenceMapOf(*this);
  if (!map) return true;
  const int i = IndexOfMapField(*map, fieldName_);
  if (i < 0) return true;
  const std::string target = GetMapField(*map, i).second;
  // The name is stored directly because SetFieldName would look it up in the dataset and could
  // throw. A field mapped to its own name changes nothing but still counts as mapped, so the
  // result is false.
  if (target != fieldName_) Updating(*this, [&] { fieldName_ = target; });
  return false;
}

bool TExprContent::RefreshReference() {
  expr_.reset();
  TReportDataMap* map = ReferenceMapOf(*this);
  TClientDS* node = ReportNode(*this);
  if (!map || expression_.empty() || !node) return true;
  // The map has to know the report's own node by its alias; otherwise the expression stays as it
  // is. MapExpression is still given the whole map, not the node found here.
  if (!FindMapNode(map, node->AliasName())) return true;
  std::string mapped;
  if (!MapExpression(node, expression_, map, mapped)) return true;
  if (mapped != expression_) Updating(*this, [&] { expression_ = mapped; });
  return false;
}

bool TArrayContent::RefreshReference() {
  expr_.reset();
  TReportDataMap* map = ReferenceMapOf(*this);
  if (!map || expression_.empty()) return true;
  TReportDataMap* m = FindMapNode(map, alias_);
  if (!m) return true;
  std::string mapped;
  // This must run before detail_ is replaced below, because the old expression compiles only
  // against the list it was written for.
  if (!MapExpression(detail_, expression_, m, mapped)) return true;
  const std::string alias = m->TargetNode ? m->TargetNode->AliasName() : alias_;
  TClientDS* node = ReportNode(*this);
  Updating(*this, [&] {
    alias_ = alias;
    detail_ = node ? node->FindByAlias(alias) : nullptr;
    expression_ = mapped;
  });
  return false;
}
