#pragma once
// The list kinds that walk the records through a chain of levels: the master-detail list
// (type 110, "一览表": one level per dataset of a master-detail path) and the grouped list
// (type 120, "分组表": one level per group field of the report's node). The enhanced
// grouped list (enhgdlist.h) shares the chain.
//
// Every body column is bound to one level. After each step the chain sets the Break flag
// of every level whose current group has just had its last record. A column of an outer
// level is printed once per group, merged over the rows of its group; when a group ends
// and a deeper column sums or averages, a total row follows before the next group.
//
// Every record shows its own values and is added to the totals exactly once, also when
// consecutive records have equal values in all group fields. Totals are summed from the
// values of the expressions, never read back from the printed text.
//
// Page bookmarks carry the walk to the next page. A page that ends with totals still
// open carries the carry-over stream (little-endian): per body content in cell order
// int32 total count, StreamString caption, the sums (float64, sum and average) and the
// counts (int32, average only); then the chain's Eof byte, one Break byte per level and
// the int32 pending level (-1 none). A page before the last carries an entry even without
// totals, so the last page is the one whose bookmark carries nothing: pagination ends
// also when the walk never moves the report's own dataset.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "reportkinds/columnar.h"
#include "report/contents.h"

class TClientDSExpression;
struct TReportDataMap;

namespace reportkinds {

class TBaseRptLinks;

// One level of a chain.
class TBaseRptLinkPoint : public TNotifyClass {
 public:
  explicit TBaseRptLinkPoint(TBaseRptLinks* links) : Links(links) {}
  TBaseRptLinks* Links;
  std::int32_t UseCount = 0;  // body contents bound to the level
  bool Break = false;         // the level's current group has just had its last record
  void IncUse() { ++UseCount; }
  void DecUse() { --UseCount; }
};

// The chain: level 0 is the outermost.
class TBaseRptLinks : public TNotifyClass {
 public:
  // The most levels a stored chain may have (and the deepest level a body cell may total at).
  static constexpr std::int32_t kMaxLevels = 1000;
  explicit TBaseRptLinks(TEasyReport* report) : Report(report) {}
  ~TBaseRptLinks() override = default;
  TEasyReport* Report;
  bool Eof = false;

  int Count() const { return static_cast<int>(points_.size()); }
  // Null for an index outside 0 .. Count - 1.
  TBaseRptLinkPoint* GetPoint(int index) const;
  int Add(std::unique_ptr<TBaseRptLinkPoint> point);
  TBaseRptLinkPoint* AddNew();
  TBaseRptLinkPoint* InsertFirst();
  // An index above Count appends.
  void Insert(std::unique_ptr<TBaseRptLinkPoint> point, int index);
  void RemoveLast();
  void Clear();
  void ClearBreaks(int from);
  void SetBreaks(int from);
  void LoadBreaks(TStream& s);
  void SaveBreaks(TStream& s) const;
  // The report's dataset node.
  TClientDS* Node() const;

  virtual std::unique_ptr<TBaseRptLinkPoint> CreatePoint() = 0;
  virtual void ResetEof() { Eof = false; }
  // Re-points the levels to another database through a reference map, in order; the first
  // level that does not map is removed with every deeper one.
  virtual void Remap(TReportDataMap& map) { (void)map; }
  // Removes the levels from index on.
  void RemoveFrom(int index);
  virtual void SaveToStream(TStream& s) = 0;
  virtual void LoadFromStream(TStream& s) = 0;
  // Positions the walk on the first record and clears the breaks.
  virtual void First() = 0;
  // One step: sets Eof and the breaks.
  virtual void Next() = 0;

 protected:
  std::vector<std::unique_ptr<TBaseRptLinkPoint>> points_;
};

class TBaseListReportForm;

// A body column of the master-detail and grouped lists.
class TBaseListBodyContent : public TColumnarBodyContent {
 public:
  // Raises "报表应为分组一览表基类" when the cell's report is not a list of this family.
  explicit TBaseListBodyContent(TCell* cell);
  ~TBaseListBodyContent() override;

  const std::string& ExprText() const { return exprText_; }
  const std::string& DataSetAlias() const { return alias_; }
  std::int32_t LinkIndex() const { return linkIndex_; }
  // 0 none ("无"), 1 sum ("合计"), 2 average ("平均"), 3 caption ("标题").
  std::uint8_t TotalType() const { return totalType_; }
  const std::string& TotalText() const { return totalText_; }
  TClientDS* ClientDS() const { return clientDS_; }

  void SetClientDS(TClientDS* node);
  void SetDataSetAlias(const std::string& alias);
  void SetExpression(const std::string& text);
  virtual void SetLinkIndex(int index);
  void SetTotalType(std::uint8_t type);
  void SetTotalText(const std::string& text);
  TBaseRptLinkPoint* GetLinkPoint() const;
  TBaseListReportForm* ListForm() const;

  // Page walk: the caption := the text of the current record; sums and averages add the
  // record's value to the totals of every level above the content's own.
  void Evaluate();
  void AllocTotals();
  void ResetTotals(int from);
  double GetTotal(int level) const;
  int TotalCount() const { return static_cast<int>(sums_.size()); }
  std::string FormatTotal(double value) const;
  void SaveTotals(TStream& s) const;
  // Raises "内部错误　－　装载上页统计结果" when the stream does not match the content.
  void LoadTotals(TStream& s);
  bool IsStatistic() const { return totalType_ == 1 || totalType_ == 2; }
  int BlockStart = 0;

  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  bool RefreshReference() override;

 protected:
  void BindLevel(int index);

 private:
  std::string exprText_, alias_, totalText_;
  std::int32_t linkIndex_ = -1;
  std::uint8_t totalType_ = 0;
  TClientDS* clientDS_ = nullptr;
  std::unique_ptr<TClientDSExpression> expr_;
  std::vector<double> sums_;
  std::vector<std::int32_t> counts_;
};

class TBaseListReportForm : public TColumnarReportForm {
 public:
  TBaseListReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TBaseListReportForm() override;
  std::string_view ClassName() const override { return "TBaseListReportForm"; }
  TBaseRptLinks& Links() const { return *links_; }
  // Creates the chain; called once by the kind after construction.
  void InitLinks();

  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  bool PaginationComplete() const override;
  // The chain, then the columnar base, through the reference map (when there is one).
  void RefreshReferences() override;
  // After the chain changed: the form changed (the bookmarks are emptied).
  virtual void UpdateLinks();

 protected:
  virtual std::unique_ptr<TBaseRptLinks> CreateLinks() = 0;
  void HookLinks();
  // The design view of the body columns: text(content) in the first body row (nothing when
  // empty), the separator under it and the content's class mark, in every column set.
  void DesignBodyColumns(TCanvas& canvas, const std::function<std::string(const TColumnarBodyContent&)>& text);

 private:
  struct TSink;
  struct TWalk;
  void Walk(TSink& sink, int pageIndex, bool withData);
  std::unique_ptr<TBaseRptLinks> links_;
};

class TBaseListReport : public TEasyReport {
 public:
  TBaseListReportForm& ListForm() { return *Lists; }
  // The form while it exists (contents reach their chain through it, also while the form
  // is being built or freed).
  TBaseListReportForm* Lists = nullptr;
};

// ---------------------------------------------------------------- master-detail (110)

class TMDRptLinkPoint : public TBaseRptLinkPoint {
 public:
  using TBaseRptLinkPoint::TBaseRptLinkPoint;
  std::string DataSetAlias;
  TClientDS* ClientDS = nullptr;
};

class TMDRptLinks : public TBaseRptLinks {
 public:
  using TBaseRptLinks::TBaseRptLinks;
  bool ShowEmptyMasters = false;
  TMDRptLinkPoint* Level(int i) const { return static_cast<TMDRptLinkPoint*>(GetPoint(i)); }
  std::unique_ptr<TBaseRptLinkPoint> CreatePoint() override;
  // The level of the dataset of that alias, extending the chain down to it; -1 when the
  // dataset cannot be a level.
  int AddLink(const std::string& alias);
  void TrimLevels();
  // Each level's dataset through its map node.
  void Remap(TReportDataMap& map) override;
  void ResolveNodes();
  void First() override;
  void Next() override;
  int NextFull();
  // Raises "一览表关联的数据库不存在：" + alias when the stored deepest alias is not found under
  // the report's node.
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
};

class TMDListBodyContent : public TBaseListBodyContent {
 public:
  using TBaseListBodyContent::TBaseListBodyContent;
  std::string_view ClassName() const override { return "TMDListBodyContent"; }
  std::string_view GetEditPanelClass() const override { return "TNDListBodyCellContentEditPanel"; }
  // Raises "一览表中表达式使用的数据库必须与关联数据库相同" when the level's dataset is not the
  // content's.
  void SetLinkIndex(int index) override;
};

class TMDListBodyCell : public TColumnarBodyGridCell {
 public:
  using TColumnarBodyGridCell::TColumnarBodyGridCell;
  std::string_view ClassName() const override { return "TMDListBodyCell"; }
  void LoadContent(TStream& s) override;
};

class TMDListBodyGrid : public TColumnarBodyGrid {
 public:
  using TColumnarBodyGrid::TColumnarBodyGrid;
  std::string_view ClassName() const override { return "TMDListBodyGrid"; }

 protected:
  std::unique_ptr<TCell> CreateCell() override;
};

class TMDListReportForm : public TBaseListReportForm {
 public:
  using TBaseListReportForm::TBaseListReportForm;
  std::string_view ClassName() const override { return "TMDListReportForm"; }
  TMDRptLinks& MDLinks() const { return static_cast<TMDRptLinks&>(Links()); }

 protected:
  std::unique_ptr<TBaseRptLinks> CreateLinks() override;
  std::unique_ptr<TColumnarBodyGrid> CreateBodyGrid() override;
};

class TMDListReport : public TBaseListReport {
 public:
  std::string_view ClassName() const override { return "TMDListReport"; }
  TMDListReportForm& MDForm() { return static_cast<TMDListReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// ---------------------------------------------------------------- grouped (120)

class TGDRptLinkPoint : public TBaseRptLinkPoint {
 public:
  using TBaseRptLinkPoint::TBaseRptLinkPoint;
  Variant PrevValue;
  const std::string& FieldName() const { return fieldName_; }
  // The field of the report's node; the record's own error when it has none.
  TField* GetField() const;
  void SetFieldName(const std::string& name);
  // The field of another database the level is mapped to (not checked against this one).
  void SetMappedFieldName(const std::string& name);

 private:
  std::string fieldName_;
};

class TGDRptLinks : public TBaseRptLinks {
 public:
  using TBaseRptLinks::TBaseRptLinks;
  TGDRptLinkPoint* Level(int i) const { return static_cast<TGDRptLinkPoint*>(GetPoint(i)); }
  std::unique_ptr<TBaseRptLinkPoint> CreatePoint() override;
  int IndexOfField(const std::string& name) const;
  // A new deepest level grouping by the field.
  void AddField(const std::string& name);
  // Each level's field through the map's field correspondences; the contents grouped by a
  // renamed field follow it.
  void Remap(TReportDataMap& map) override;
  void First() override;
  void Next() override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
};

class TGDListBodyContent : public TBaseListBodyContent {
 public:
  using TBaseListBodyContent::TBaseListBodyContent;
  std::string_view ClassName() const override { return "TGDListBodyContent"; }
  std::string_view GetEditPanelClass() const override { return "TGDListBodyCellContentEditPanel"; }
  std::string GroupFieldName;
  void SetLinkIndex(int index) override;
};

class TGDListBodyCell : public TColumnarBodyGridCell {
 public:
  using TColumnarBodyGridCell::TColumnarBodyGridCell;
  std::string_view ClassName() const override { return "TGDListBodyCell"; }
  void LoadContent(TStream& s) override;
};

class TGDListBodyGrid : public TColumnarBodyGrid {
 public:
  using TColumnarBodyGrid::TColumnarBodyGrid;
  std::string_view ClassName() const override { return "TGDListBodyGrid"; }

 protected:
  std::unique_ptr<TCell> CreateCell() override;
};

class TGDListReportForm : public TBaseListReportForm {
 public:
  using TBaseListReportForm::TBaseListReportForm;
  std::string_view ClassName() const override { return "TGDListReportForm"; }
  TGDRptLinks& GDLinks() const { return static_cast<TGDRptLinks&>(Links()); }
  // Re-binds every body content to the level of its group field (the deepest level when
  // the field is no longer in the chain).
  void UpdateLinks() override;

 protected:
  std::unique_ptr<TBaseRptLinks> CreateLinks() override;
  std::unique_ptr<TColumnarBodyGrid> CreateBodyGrid() override;
};

class TGDListReport : public TBaseListReport {
 public:
  std::string_view ClassName() const override { return "TGDListReport"; }
  TGDListReportForm& GDForm() { return static_cast<TGDListReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Registers the master-detail, grouped and enhanced grouped lists and their contents.
void RegisterListKinds(TReportClassRegister& reg);

}  // namespace reportkinds
