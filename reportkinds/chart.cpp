/*
 * Computes the points of a chart from the records of a dataset, stores and loads them, and draws
 * chart pages. TChartPage::Calculate drives the points in a fixed order: Prepare compiles their
 * expressions, Reset clears the totals, Accumulate runs once per record, Finish turns the totals
 * into Value and Unprepare drops the expressions. GetSQL builds the same aggregates as SQL text
 * and also needs a prepared point. Drawing evaluates nothing: DrawChartPage passes one TChartDraw
 * through the title and foot, the measuring of the values and then the pie or the plot, all
 * working from the stored Value.
 */
#include "reportkinds/chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/exception.h"
#include "base/format.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "report/resource.h"

namespace reportkinds {

namespace {

// The numeric value of a kind is the index into these tables, so their order must follow the
// enumerations. The class names also serve MakeChartPoint for finding the kind again.
const char* const kPointNames[] = {"TCountPoint", "TMaxPoint",        "TMinPoint",      "TSumPoint",
                                   "TAveragePoint", "TCountRatioPoint", "TSumRatioPoint", "TRatioPoint"};
const char* const kPointCaptions[] = {"计数点", "最大值点", "最小值点", "合计点", "平均点", "计数比例点", "合计比例点", "比例点"};
const char* const kPageNames[] = {"TBarChartPage",   "THorzBarChartPage", "TLineChartPage",
                                  "TPointChartPage", "TPieChartPage",     "TAreaChartPage"};

[[noreturn]] void NotPrepared() { throw Exception("未建立计算用的表达式"); }

// A condition that yields null or nothing counts as false, so such a record is left out.
bool IsTrue(TClientDSExpression& e) {
  const Variant v = e.CalcVariant(false);
  return !v.IsEmptyOrNull() && v.AsBoolean();
}

// An empty or null value counts as 0 and not as a missing record: the average of 10 and null is 5.
double NumberOf(TClientDSExpression& e) {
  const Variant v = e.CalcVariant(false);
  return v.IsEmptyOrNull() ? 0 : v.AsFloat();
}

// Builds an aggregate over a condition, for example COUNT(CASE WHEN c THEN 1 ELSE NULL END).
// Database kind 4 gets the IF ... ENDIF form instead. The caller picks the ELSE value to suit the
// aggregate.
std::string Form(int kind, const char* fn, const std::string& c, const std::string& v, const char* otherwise) {
  if (kind == 4) return std::string(fn) + "(IF " + c + " THEN " + v + " ELSE " + otherwise + " ENDIF)";
  return std::string(fn) + "(CASE WHEN " + c + " THEN " + v + " ELSE " + otherwise + " END)";
}

}  // namespace

// ---------------------------------------------------------------- points

TChartPoint::TChartPoint(TChartPointKind kind, const TEasyChart* chart) : kind_(kind), chart_(chart) {
  Caption = kPointCaptions[static_cast<int>(kind)];
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Until it is calculated or loaded, a point has a value from 0 to 199 taken from the clock in
  // milliseconds. Two new points may thus differ in Value although nothing was set on them.
  Value = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 86400000 % 200);
}

TChartPoint::~TChartPoint() = default;

std::string TChartPoint::ClassName() const { return kPointNames[static_cast<int>(kind_)]; }

// True for the kinds that use ValueExpr. Ratio is not among them, although it sums values, because
// it has one expression for the numerator and another for the denominator.
bool TChartPoint::HasValue() const {
  return kind_ == TChartPointKind::Max || kind_ == TChartPointKind::Min || kind_ == TChartPointKind::Sum ||
         kind_ == TChartPointKind::Average || kind_ == TChartPointKind::SumRatio;
}

// An empty text is replaced by the given default. With ".T." as condition every record takes part,
// and with "1" as value a sum simply counts the records.
std::unique_ptr<TClientDSExpression> TChartPoint::Compile(const std::string& text, const char* empty) {
  auto e = std::make_unique<TClientDSExpression>(node_);
  e->SetText(text.empty() ? std::string(empty) : text);
  return e;
}

// Compiles against node, so the expressions follow its current record. In the kinds with two
// conditions, cond_ and value_ belong to the denominator, numCond_ and numValue_ to the numerator.
// SumRatio has a single value expression that serves both sides.
void TChartPoint::Prepare(TClientDS* node) {
  Unprepare();
  node_ = node;
  if (SingleCondition()) {
    cond_ = Compile(Condition, ".T.");
    if (HasValue()) value_ = Compile(ValueExpr, "1");
  } else {
    cond_ = Compile(DenominatorCondition, ".T.");
    numCond_ = Compile(NumeratorCondition, ".T.");
    if (kind_ == TChartPointKind::SumRatio) value_ = Compile(ValueExpr, "1");
    if (kind_ == TChartPointKind::Ratio) {
      value_ = Compile(DenominatorValueExpr, "1");
      numValue_ = Compile(NumeratorValueExpr, "1");
    }
  }
}

void TChartPoint::Unprepare() {
  cond_.reset();
  value_.reset();
  numCond_.reset();
  numValue_.reset();
}

// Clears the totals only. Value and Calculated keep the previous result until Finish.
void TChartPoint::Reset() {
  acc_ = numAcc_ = 0;
  count_ = 0;
  hasValue_ = false;
}

// Adds the current record to the totals. It does not move the dataset, so the caller must step
// through the records and call this once for each.
void TChartPoint::Accumulate() {
  if (!cond_ || (HasValue() && !value_) || (!SingleCondition() && !numCond_)) NotPrepared();
  switch (kind_) {
    case TChartPointKind::Count:
      if (IsTrue(*cond_)) acc_ += 1;
      break;
    case TChartPointKind::Sum:
    case TChartPointKind::Average:
      if (IsTrue(*cond_)) {
        acc_ += NumberOf(*value_);
        ++count_;
      }
      break;
    case TChartPointKind::Max:
    case TChartPointKind::Min:
      if (IsTrue(*cond_)) {
        const double v = NumberOf(*value_);
        const bool better = kind_ == TChartPointKind::Max ? !(acc_ >= v) : acc_ > v;
        // hasValue_ lets the first matching record replace the starting 0. Without it the maximum
        // of -5 and -3 would come out as 0 instead of -3.
        if (!hasValue_ || better) acc_ = v;
        hasValue_ = true;
      }
      break;
    case TChartPointKind::CountRatio:
      if (IsTrue(*cond_)) acc_ += 1;
      if (IsTrue(*numCond_)) numAcc_ += 1;
      break;
    case TChartPointKind::SumRatio: {
      // The two conditions are independent: a record may count for either side or for both. The
      // value is evaluated once for both sides and not at all when neither condition holds.
      const bool d = IsTrue(*cond_), n = IsTrue(*numCond_);
      if (d || n) {
        const double v = NumberOf(*value_);
        if (d) acc_ += v;
        if (n) numAcc_ += v;
      }
      break;
    }
    case TChartPointKind::Ratio:
      if (IsTrue(*cond_)) acc_ += NumberOf(*value_);
      if (IsTrue(*numCond_)) numAcc_ += NumberOf(*numValue_);
      break;
  }
}

void TChartPoint::Finish() {
  Calculated = true;
  if (SingleCondition()) {
    Value = acc_;
    // With no matching record the division is skipped and the average stays 0.
    if (kind_ == TChartPointKind::Average && count_ > 0) Value = acc_ / count_;
    return;
  }
  // A zero numerator gives 0 before the denominator is looked at, so 0 of 0 is 0 and not an error.
  // Only a nonzero numerator over 0 raises the overflow message.
  if (numAcc_ == 0) {
    Value = 0;
    return;
  }
  if (acc_ == 0) throw Exception("计算溢出");
  // Ratios are percentages: 3 over 12 gives 25.
  Value = numAcc_ * 100 / acc_;
}

// Needs the compiled expressions, so Prepare must come first. Returns false as soon as one
// expression has no SQL form, and text is then left as it was. Kinds made of two aggregates return
// both, separated by a line break, and the caller has to do the division.
bool TChartPoint::GetSQL(int databaseKind, TExprToSQLReg* reg, std::string& text) {
  if (!cond_ || (HasValue() && !value_) || (!SingleCondition() && !numCond_)) NotPrepared();
  auto sql = [reg](TClientDSExpression& e, std::string& out) { return e.GetSQL(out, reg); };
  std::string c, v, nc, nv;
  if (!sql(*cond_, c)) return false;
  if (value_ && !sql(*value_, v)) return false;
  if (numCond_ && !sql(*numCond_, nc)) return false;
  if (numValue_ && !sql(*numValue_, nv)) return false;
  const int k = databaseKind;
  // COUNT skips NULL, so records that fail the condition must yield NULL; with 0 they would be
  // counted too. For MAX and MIN a 0 could win over the real values, while in a SUM it adds
  // nothing.
  const std::string count = Form(k, "COUNT", c, "1", "NULL");
  switch (kind_) {
    case TChartPointKind::Count: text = count; break;
    case TChartPointKind::Sum: text = Form(k, "SUM", c, v, "0"); break;
    case TChartPointKind::Max: text = Form(k, "MAX", c, v, "NULL"); break;
    case TChartPointKind::Min: text = Form(k, "MIN", c, v, "NULL"); break;
    // The dividend is on the first line and the divisor on the second: here the sum before the
    // count, in the ratios below the numerator before the denominator.
    case TChartPointKind::Average: text = Form(k, "SUM", c, v, "0") + "\r\n" + count; break;
    case TChartPointKind::CountRatio: text = Form(k, "COUNT", nc, "1", "NULL") + "\r\n" + count; break;
    case TChartPointKind::SumRatio: text = Form(k, "SUM", nc, v, "0") + "\r\n" + Form(k, "SUM", c, v, "0"); break;
    case TChartPointKind::Ratio: text = Form(k, "SUM", nc, nv, "0") + "\r\n" + Form(k, "SUM", c, v, "0"); break;
  }
  return true;
}

// Compares the definition and the result, with Value matched exactly. The owning chart, the
// compiled expressions and the running totals are ignored.
bool TChartPoint::Equals(const TChartPoint& o) const {
  return kind_ == o.kind_ && Caption == o.Caption && Color == o.Color && Calculated == o.Calculated &&
         Value == o.Value && Condition == o.Condition && ValueExpr == o.ValueExpr &&
         DenominatorCondition == o.DenominatorCondition && NumeratorCondition == o.NumeratorCondition &&
         DenominatorValueExpr == o.DenominatorValueExpr && NumeratorValueExpr == o.NumeratorValueExpr;
}

// Copies the definition and the last result between points of the same kind and chart. Compiled
// expressions are not touched, so a prepared point goes on using its old texts until Prepare is
// called again.
void TChartPoint::Assign(const TChartPoint* source) {
  if (!source) throw Exception("源不能为空");
  if (source->kind_ != kind_) throw Exception("类型不同，不能赋值");
  if (source->chart_ != chart_) throw Exception("所属图表不同，不能赋值");
  Caption = source->Caption;
  Color = source->Color;
  Calculated = source->Calculated;
  Value = source->Value;
  Condition = source->Condition;
  ValueExpr = source->ValueExpr;
  DenominatorCondition = source->DenominatorCondition;
  NumeratorCondition = source->NumeratorCondition;
  DenominatorValueExpr = source->DenominatorValueExpr;
  NumeratorValueExpr = source->NumeratorValueExpr;
}

void TChartPoint::LoadFromStream(TStream& s) {
  auto base = [&] {
    Caption = ReadStreamString(s);
    Color = s.ReadI32();
    Calculated = s.ReadU8() != 0;
    Value = s.ReadDouble();
    // the axes and slices are measured from the values: a stored one that is no number is damage
    if (!std::isfinite(Value)) RaiseReportFormatError("图表点的值 " + FloatToStr(Value) + " 无效");
  };
  // The place of ValueExpr depends on the kind: Max, Min, Sum and Average store it before the
  // common fields, SumRatio after its two conditions. SaveToStream writes the same order, and the
  // two must change together or stored charts become unreadable.
  if (HasValue() && SingleCondition()) ValueExpr = ReadStreamString(s);
  base();
  if (SingleCondition()) {
    Condition = ReadStreamString(s);
    return;
  }
  DenominatorCondition = ReadStreamString(s);
  NumeratorCondition = ReadStreamString(s);
  if (kind_ == TChartPointKind::SumRatio) ValueExpr = ReadStreamString(s);
  if (kind_ == TChartPointKind::Ratio) {
    DenominatorValueExpr = ReadStreamString(s);
    NumeratorValueExpr = ReadStreamString(s);
  }
}

// The mirror of LoadFromStream: whether an expression is present follows from the kind alone. The
// kind itself is not written, so the reader must already have made the right point, for instance
// by its class name.
void TChartPoint::SaveToStream(TStream& s) const {
  if (HasValue() && SingleCondition()) WriteStreamString(s, ValueExpr);
  WriteStreamString(s, Caption);
  s.WriteI32(Color);
  s.WriteU8(Calculated ? 1 : 0);
  s.WriteDouble(Value);
  if (SingleCondition()) {
    WriteStreamString(s, Condition);
    return;
  }
  WriteStreamString(s, DenominatorCondition);
  WriteStreamString(s, NumeratorCondition);
  if (kind_ == TChartPointKind::SumRatio) WriteStreamString(s, ValueExpr);
  if (kind_ == TChartPointKind::Ratio) {
    WriteStreamString(s, DenominatorValueExpr);
    WriteStreamString(s, NumeratorValueExpr);
  }
}

std::unique_ptr<TChartPoint> MakeChartPoint(const std::string& className, const TEasyChart* chart) {
  // The bound 8 is the length of kPointNames and has to grow with it. An unknown name gives null,
  // which the caller must check.
  for (int i = 0; i < 8; ++i)
    if (className == kPointNames[i]) return std::make_unique<TChartPoint>(static_cast<TChartPointKind>(i), chart);
  return nullptr;
}

const std::vector<std::string>& ChartPointClassNames() {
  static const std::vector<std::string> names(std::begin(kPointNames), std::end(kPointNames));
  return names;
}

const std::vector<std::string>& ChartPageClassNames() {
  static const std::vector<std::string> names(std::begin(kPageNames), std::end(kPageNames));
  return names;
}

// ---------------------------------------------------------------- pages

std::string TChartPage::ClassName() const { return kPageNames[static_cast<int>(kind_)]; }

// Takes ownership of the entry. Pie and area pages accept a single series, and the check comes
// before the append, so a refused call leaves the page as it was.
TChartSeriesEntry& TChartPage::AddSeries(std::unique_ptr<TChartSeriesEntry> entry) {
  if ((kind_ == TChartPageKind::Pie || kind_ == TChartPageKind::Area) && !series_.empty())
    throw Exception("不能加入");
  series_.push_back(std::move(entry));
  return *series_.back();
}

// Calculates all points of all series in one pass over the records, then returns the dataset to
// the record it was on. The node's dataset must already be open.
void TChartPage::Calculate(TClientDS* node) {
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (!ds || !ds->Active()) throw Exception("图表的数据库没有打开");
  std::vector<TChartPoint*> points;
  for (auto& s : series_)
    for (auto& p : s->Points) points.push_back(p.get());
  // The position is taken before the loop, which leaves the dataset behind its last record.
  TBookmark at = ds->GetBookmark();
  try {
    for (TChartPoint* p : points) {
      p->Prepare(node);
      p->Reset();
    }
    for (ds->First(); !ds->Eof(); ds->Next())
      for (TChartPoint* p : points) p->Accumulate();
    // Finish can throw on a zero denominator. The points finished before that keep their new
    // values, and the handler below still releases the expressions of all of them.
    for (TChartPoint* p : points) {
      p->Finish();
      p->Unprepare();
    }
  } catch (...) {
    // A catch block, not a guard: going back to the record may fail in its turn.
    for (TChartPoint* p : points) p->Unprepare();
    if (!at.empty()) ds->GotoBookmark(at);
    throw;
  }
  if (!at.empty()) ds->GotoBookmark(at);
}

TChartPage& TChartPages::Add(TChartPageKind kind) {
  // Pages are held by pointer, so the returned reference stays valid when the list grows.
  pages_.push_back(std::make_unique<TChartPage>(kind, Chart));
  return *pages_.back();
}

TChartPage& TChartPages::GetPage(int index) const {
  if (index < 0 || index >= PageCount()) throw Exception("图表页下标 " + IntToStr(index) + " 超界");
  return *pages_[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------- drawing

namespace {

void UseFont(TCanvas& canvas, const TChartTextFont& f) {
  TFont font;
  // 254 units to the inch make one unit a tenth of a millimetre.
  font.PixelsPerInch = 254;
  font.Name = f.Name;
  font.Charset = f.Charset;
  font.Color = static_cast<TColor>(f.Color);
  font.SetSize(f.Size);
  font.Style = f.Style;
  canvas.Font = font;
}

// A line of text in r aligned 0 left, 1 right, 2 centre.
void AlignedText(TCanvas& canvas, const TRect& r, const std::string& text, int alignment) {
  const int w = canvas.TextWidth(text);
  // Nothing is clipped here: a right-aligned text 500 wide in a rectangle of 400 starts 100 units
  // to the left of it.
  const int x = alignment == 0 ? r.Left : alignment == 1 ? r.Right - w : r.Left + (r.Width() - w) / 2;
  canvas.TextOut(x, r.Top, text);
}

void CentredText(TCanvas& canvas, int cx, int top, const std::string& text) {
  canvas.TextOut(cx - canvas.TextWidth(text) / 2, top, text);
}

}  // namespace

namespace {

// What the steps of drawing a chart page share: the canvas, the page, the room between
// title and foot, and the range of the values.
struct TChartDraw {
  TCanvas& canvas;
  const TChartPage& page;
  const TRect& r;
  // These begin as the edges of r and move inwards as the title and foot take their room, so the
  // chart must be laid out from them and not from r.
  int top = 0, bottom = 0;
  int textH = 0;
  std::size_t slots = 0;
  // Both start at 0, which is what keeps zero inside the range even if all values lie on one side
  // of it.
  double lo = 0, hi = 0;

  std::string Mark(double v) const { return FormatFloat(page.ValueFormat, v); }
  void Fill(const TChartPoint& p) const {
    canvas.Brush.Style = TBrushStyle::Solid;
    canvas.Brush.Color = static_cast<TColor>(p.Color);
  }
};

// The title above and the foot below; what is between is left for the chart.
void DrawTitleAndFoot(TChartDraw& d) {
  TCanvas& canvas = d.canvas;
  const TChartPage& page = d.page;
  UseFont(canvas, page.TitleFont);
  if (!page.Title.empty()) {
    const int h = canvas.TextHeight(page.Title);
    AlignedText(canvas, TRect{d.r.Left, d.top, d.r.Right, d.top + h}, page.Title, page.TitleAlignment);
    // The 20 units are the gap to the chart: a title 50 high starting at 100 moves the top to 170.
    // An empty title takes no room at all, and the same goes for the foot.
    d.top += h + 20;
  }
  UseFont(canvas, page.FootFont);
  if (!page.Foot.empty()) {
    const int h = canvas.TextHeight(page.Foot);
    AlignedText(canvas, TRect{d.r.Left, d.bottom - h, d.r.Right, d.bottom}, page.Foot, page.FootAlignment);
    d.bottom -= h + 20;
  }
}

// The most points of a series and the range of all values (zero always inside).
void MeasureSeries(TChartDraw& d) {
  for (const auto& s : d.page.Series()) {
    d.slots = std::max(d.slots, s->Points.size());
    for (const auto& p : s->Points) {
      d.lo = std::min(d.lo, p->Value);
      d.hi = std::max(d.hi, p->Value);
    }
  }
  // This happens when all values are 0 or there are no points. The range then becomes 0 to 1, so
  // that DrawPlot does not divide by zero.
  if (d.hi == d.lo) d.hi = d.lo + 1;
}

// The first series as slices of a circle, negative values as none.
void DrawPie(const TChartDraw& d) {
  TCanvas& canvas = d.canvas;
  const TChartPage& page = d.page;
  const auto& series = page.Series();
  if (series.empty()) return;
  const int arrow = page.MarksVisible ? page.MarksArrowLength + d.textH : 0;
  // The circle shrinks by the room for the marks around it. In a very small rectangle that would
  // go negative, so the radius stays at least 1.
  const int radius = std::max(1, std::min(d.r.Width(), d.bottom - d.top) / 2 - arrow);
  const int cx = (d.r.Left + d.r.Right) / 2, cy = (d.top + d.bottom) / 2;
  double total = 0;
  for (const auto& p : series[0]->Points) total += std::max(0.0, p->Value);
  // Starts at the top of the circle. As y grows downwards, growing angles run clockwise.
  double angle = -M_PI / 2;
  for (const auto& p : series[0]->Points) {
    const double v = std::max(0.0, p->Value);
    // A slice gets its share of the positive total: values 1 and 3 give 90 and 270 degrees. If
    // nothing is positive, every sweep is 0 and no slice is drawn.
    const double sweep = total > 0 ? v / total * 2 * M_PI : 0;
    std::vector<TPoint> poly{{cx, cy}};
    // The arc is approximated by chords of at most about 5 degrees: a slice of 92 degrees takes 18
    // + 1 = 19 of them. The polygon begins at the centre, which closes the slice.
    const int steps = std::max(2, static_cast<int>(sweep / (M_PI / 36)) + 1);
    for (int i = 0; i <= steps; ++i) {
      const double a = angle + sweep * i / steps;
      poly.push_back({cx + static_cast<int>(std::lround(radius * std::cos(a))),
                      cy + static_cast<int>(std::lround(radius * std::sin(a)))});
    }
    if (sweep > 0) {
      d.Fill(*p);
      canvas.Polygon(poly);
    }
    if (page.MarksVisible) {
      const double mid = angle + sweep / 2;
      const int mx = cx + static_cast<int>((radius + page.MarksArrowLength) * std::cos(mid));
      const int my = cy + static_cast<int>((radius + page.MarksArrowLength) * std::sin(mid));
      canvas.Brush.Style = TBrushStyle::Clear;
      // The mark shows the stored value, so a negative point still gets its own number although it
      // has no slice.
      CentredText(canvas, mx, my - d.textH / 2, d.Mark(p->Value));
    }
    angle += sweep;
  }
}

// Bars (upright or lying), lines, areas or points of every series over two axes.
void DrawPlot(const TChartDraw& d) {
  TCanvas& canvas = d.canvas;
  const TChartPage& page = d.page;
  const TRect& r = d.r;
  const int textH = d.textH;
  const auto& series = page.Series();
  // Captions are drawn for a single series only; with several, the captions of each would land on
  // the same spots.
  const bool labels = series.size() == 1;
  const bool horizontal = page.Kind() == TChartPageKind::HorzBar;
  // the plot area, with room for the marks and the captions
  const int labelW = horizontal && labels ? r.Width() / 5 : 0;
  const TRect plot{r.Left + 60 + labelW, d.top + (page.MarksVisible ? textH + page.MarksArrowLength : 0),
                   r.Right - 60 - (horizontal && page.MarksVisible ? r.Width() / 8 : 0),
                   d.bottom - (labels && !horizontal ? textH + 20 : 0)};
  canvas.Pen = TPen{};
  canvas.MoveTo(plot.Left, plot.Top);
  canvas.LineTo(plot.Left, plot.Bottom);
  canvas.LineTo(plot.Right, plot.Bottom);
  // The axes are already drawn at this point, so an empty chart still shows them. Going on would
  // divide by the slot count of 0.
  if (d.slots == 0 || plot.IsEmpty()) return;
  const int length = horizontal ? plot.Width() : plot.Height();
  const int slot = (horizontal ? plot.Height() : plot.Width()) / static_cast<int>(d.slots);
  // Maps a value to its distance from the low end of the axis. With a range of -5 to 20 over 500
  // units, -5 gives 0, 0 gives 100 and 20 gives 500.
  auto at = [&](double v) { return static_cast<int>(std::lround((v - d.lo) * length / (d.hi - d.lo))); };
  const int zero = at(0);
  const int n = static_cast<int>(series.size());
  for (int s = 0; s < n; ++s) {
    const auto& points = series[static_cast<std::size_t>(s)]->Points;
    std::vector<TPoint> line;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const TChartPoint& p = *points[i];
      const int start = static_cast<int>(i) * slot;
      const int v = at(p.Value);
      TPoint tip;
      if (page.Kind() == TChartPageKind::Bar || horizontal) {
        // The bars of all series share 70 percent of a slot, with 15 percent free before them. In
        // a slot of 200 with two series each bar is 70 wide, at 30 and at 100. The minimum of 1
        // keeps bars visible when slots get very narrow.
        const int bar = std::max(1, slot * 7 / 10 / n);
        const int a = start + slot * 15 / 100 + s * bar;
        // Bars reach from the zero line to the value. Taking the smaller and larger of the two
        // keeps the rectangle upright for negative values, which extend to the other side of zero.
        TRect rect = horizontal ? TRect{plot.Left + std::min(zero, v), plot.Top + a, plot.Left + std::max(zero, v),
                                        plot.Top + a + bar}
                                : TRect{plot.Left + a, plot.Bottom - std::max(zero, v), plot.Left + a + bar,
                                        plot.Bottom - std::min(zero, v)};
        d.Fill(p);
        canvas.Rectangle(rect);
        tip = horizontal ? TPoint{rect.Right + 10, (rect.Top + rect.Bottom) / 2 - textH / 2}
                         : TPoint{(rect.Left + rect.Right) / 2, rect.Top - textH - 5};
      } else {
        const TPoint c{plot.Left + start + slot / 2, plot.Bottom - v};
        line.push_back(c);
        tip = {c.X, c.Y - textH - 15};
      }
      // Fill left the brush solid, and texts drawn with it would get a coloured background.
      canvas.Brush.Style = TBrushStyle::Clear;
      if (page.MarksVisible) {
        if (horizontal)
          canvas.TextOut(tip.X, tip.Y, d.Mark(p.Value));
        else
          CentredText(canvas, tip.X, tip.Y, d.Mark(p.Value));
      }
      if (labels) {
        if (horizontal)
          canvas.TextOut(r.Left, plot.Top + start + slot / 2 - textH / 2, p.Caption);
        else
          CentredText(canvas, plot.Left + start + slot / 2, plot.Bottom + 10, p.Caption);
      }
    }
    // Bars never add to line, so this skips both the bar kinds and a series without points. The
    // code below relies on it when it takes the first and last elements.
    if (line.empty()) continue;
    if (page.Kind() == TChartPageKind::Area) {
      std::vector<TPoint> poly = line;
      // The area is closed along the zero line and not along the bottom of the plot, so negative
      // values form an area below zero. The whole area takes the colour of its first point.
      poly.push_back({line.back().X, plot.Bottom - zero});
      poly.push_back({line.front().X, plot.Bottom - zero});
      d.Fill(*points.front());
      canvas.Polygon(poly);
    } else if (page.Kind() == TChartPageKind::Line) {
      canvas.Polyline(line);
    }
    // The dots, 30 units across, come after the line so that they lie on top of it, each in the
    // colour of its own point.
    if (page.Kind() == TChartPageKind::Line || page.Kind() == TChartPageKind::Point)
      for (std::size_t i = 0; i < line.size(); ++i) {
        d.Fill(*points[i]);
        canvas.Ellipse(TRect{line[i].X - 15, line[i].Y - 15, line[i].X + 15, line[i].Y + 15});
      }
  }
}

}  // namespace

void DrawChartPage(TCanvas& canvas, const TChartPage& page, const TRect& r) {
  // The drawing steps change font, brush and pen freely; saving here and restoring at the end
  // keeps that from the caller.
  const int saved = canvas.SaveDC();
  canvas.Brush.Style = TBrushStyle::Clear;
  TChartDraw d{canvas, page, r, r.Top, r.Bottom};
  DrawTitleAndFoot(d);
  // The marks font has to be set after the title and foot, which select their own fonts. The text
  // height measured with it gives the room for marks and captions, and both are drawn in this
  // font.
  UseFont(canvas, page.MarksFont);
  d.textH = canvas.TextHeight("0");
  MeasureSeries(d);
  if (page.Kind() == TChartPageKind::Pie) DrawPie(d);
  else DrawPlot(d);
  canvas.RestoreDC(saved);
}

}  // namespace reportkinds
