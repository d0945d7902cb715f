#pragma once
// The chart model: the pages of a stored chart (TEasyChart, reportkinds/charthead.h, holds
// its head), each a chart of one kind with series of statistic points calculated over a
// dataset node, and their drawing on our canvas.
//
// Points. A count, sum, average, maximum or minimum point runs one condition (and a value
// expression) over the records; the ratio points count or sum the records of a numerator
// and of a denominator condition and give numerator x 100 / denominator: 0 when the
// numerator is 0, "计算溢出" when a non-zero numerator meets a denominator of 0. An empty
// condition is ".T.", an empty value "1". Points are prepared for a node (compiled),
// reset, accumulated record by record and finished.
//
// Pages. Bar, horizontal bar, line, point, pie and area charts; a pie or area page takes
// one series only ("不能加入"). DrawChartPage draws a page in a rectangle: title, foot,
// axes, the series with their marks (the values in the page's value format) and the point
// captions on the category axis when there is one series.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/stream.h"
#include "reportkinds/charthead.h"

class TClientDS;
class TClientDSExpression;
class TExprToSQLReg;

namespace reportkinds {

enum class TChartPointKind : std::uint8_t { Count, Max, Min, Sum, Average, CountRatio, SumRatio, Ratio };

class TChartPoint {
 public:
  // A point of the chart (not owned; nullptr for a free point) with the kind's caption,
  // colour 255 and a value that shows some height before it is calculated.
  TChartPoint(TChartPointKind kind, const TEasyChart* chart);
  ~TChartPoint();
  TChartPoint(const TChartPoint&) = delete;
  TChartPoint& operator=(const TChartPoint&) = delete;

  TChartPointKind Kind() const { return kind_; }
  // "TCountPoint", ... as the registers name the kinds.
  std::string ClassName() const;
  const TEasyChart* Chart() const { return chart_; }

  std::string Caption;
  std::int32_t Color = 255;
  bool Calculated = false;
  double Value = 0;
  std::string Condition, ValueExpr;  // single-condition kinds (ValueExpr also of the sum ratio)
  std::string DenominatorCondition, NumeratorCondition;      // ratio kinds
  std::string DenominatorValueExpr, NumeratorValueExpr;      // the ratio

  void Prepare(TClientDS* node);
  void Unprepare();
  void Reset();
  // Adds the node's current record; raises "未建立计算用的表达式" before Prepare.
  void Accumulate();
  // Sets Value; raises "计算溢出" for a non-zero numerator over a denominator of 0.
  void Finish();
  // The SQL form for a server of database kind (4: IF expressions, others CASE); False
  // (text unchanged) when an expression cannot be translated. Raises as Accumulate.
  bool GetSQL(int databaseKind, TExprToSQLReg* reg, std::string& text);

  // Same kind, caption, colour, calculated flag, value and the kind's expression texts.
  bool Equals(const TChartPoint& other) const;
  // Raises "源不能为空", "类型不同，不能赋值", "所属图表不同，不能赋值".
  void Assign(const TChartPoint* source);
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 private:
  bool SingleCondition() const { return kind_ <= TChartPointKind::Average; }
  bool HasValue() const;
  std::unique_ptr<TClientDSExpression> Compile(const std::string& text, const char* empty);

  TChartPointKind kind_;
  const TEasyChart* chart_;
  TClientDS* node_ = nullptr;
  std::unique_ptr<TClientDSExpression> cond_, value_, numCond_, numValue_;
  double acc_ = 0, numAcc_ = 0;
  std::int32_t count_ = 0;
  bool hasValue_ = false;
};

// A point of the kind of that class name; nullptr for another name.
std::unique_ptr<TChartPoint> MakeChartPoint(const std::string& className, const TEasyChart* chart);
// The registered class names in order.
const std::vector<std::string>& ChartPointClassNames();
const std::vector<std::string>& ChartPageClassNames();

struct TChartTextFont {
  std::uint8_t Charset = 134;
  std::uint32_t Color = 0;
  std::string Name = "宋体";
  std::int32_t Size = 9;
  std::uint8_t Style = 0;
};

struct TChartSeriesEntry {
  std::string Title;
  std::vector<std::unique_ptr<TChartPoint>> Points;
};

enum class TChartPageKind : std::uint8_t { Bar, HorzBar, Line, Point, Pie, Area };

class TChartPage {
 public:
  TChartPage(TChartPageKind kind, const TEasyChart* chart) : kind_(kind), chart_(chart) {}
  TChartPageKind Kind() const { return kind_; }
  std::string ClassName() const;
  const TEasyChart* Chart() const { return chart_; }

  std::string Title = "图表";
  TChartTextFont TitleFont;
  std::uint8_t TitleAlignment = 2;  // 0 left, 1 right, 2 centre
  std::string Foot;
  TChartTextFont FootFont;
  std::uint8_t FootAlignment = 1;
  bool MarksVisible = true;
  TChartTextFont MarksFont;
  std::uint8_t MarksStyle = 0;  // values
  std::int32_t MarksArrowLength = 20;
  std::string ValueFormat = "#,##0.###";
  bool View3D = true;

  const std::vector<std::unique_ptr<TChartSeriesEntry>>& Series() const { return series_; }
  // Appends an entry; a second one of a pie or area page raises "不能加入".
  TChartSeriesEntry& AddSeries(std::unique_ptr<TChartSeriesEntry> entry);
  void Clear() { series_.clear(); }
  // Calculates every point of every series over the records of node.
  void Calculate(TClientDS* node);

 private:
  TChartPageKind kind_;
  const TEasyChart* chart_;
  std::vector<std::unique_ptr<TChartSeriesEntry>> series_;
};

// The pages of a chart.
class TChartPages {
 public:
  explicit TChartPages(const TEasyChart* chart) : Chart(chart) {}
  const TEasyChart* Chart;
  TChartPage& Add(TChartPageKind kind);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  // Raises "图表页下标 n 超界".
  TChartPage& GetPage(int index) const;
  void Clear() { pages_.clear(); }

 private:
  std::vector<std::unique_ptr<TChartPage>> pages_;
};

// Draws the page in r (logical units of the canvas, 0.1 mm on report canvases).
void DrawChartPage(TCanvas& canvas, const TChartPage& page, const TRect& r);

}  // namespace reportkinds
