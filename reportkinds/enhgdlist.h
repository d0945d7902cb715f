#pragma once
// The enhanced grouped list (type 130, "增强分组表"): the records of the report's node, one
// per body row, grouped by a chain of expressions. A change of any level but the deepest
// starts a new page, and the row numbers of every such page start again at 1. Expression
// cells of the title, foot and header bands show the page's first record, so a heading
// can name its group. No merged columns, no total rows.
//
// Page bookmarks carry the row number the next page starts with; the last page's entry
// carries 0.

#include <memory>
#include <string>

#include "reportkinds/baselist.h"

namespace reportkinds {

// The row number a page hands to the next one (0: the last page).
class TPageNumber : public TBookmarkObject {
 public:
  explicit TPageNumber(int number) : Number(number) {}
  int Number;
};

class TEnhGDListBodyContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  ~TEnhGDListBodyContent() override;
  std::string_view ClassName() const override { return "TEnhGDListBodyContent"; }
  std::string_view GetEditPanelClass() const override { return "TEnhGDListBodyCellContentEditPanel"; }
  const std::string& ExprText() const { return exprText_; }
  // Compiles first; an error raises and leaves the content without an expression.
  void SetExpression(const std::string& text);
  // The value on the current record; an expression that does not compile raises.
  std::string GetValueText();
  // The picture field the whole expression names, when the dictionary types it as a
  // picture; nullptr otherwise (also when the expression does not compile).
  TField* GetPictureField();
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  bool RefreshReference() override;

 private:
  std::string exprText_;
  std::unique_ptr<TClientDSExpression> expr_;
};

class TEnhGDListSeqNoContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  std::string_view ClassName() const override { return "TEnhGDListSeqNoContent"; }
  std::string_view GetEditPanelClass() const override { return "TEnhGDListSeqNoContentEditPanel"; }
};

class TEnhGDRptLinkPoint : public TBaseRptLinkPoint {
 public:
  using TBaseRptLinkPoint::TBaseRptLinkPoint;
  ~TEnhGDRptLinkPoint() override;
  std::string PrevText;
  const std::string& ExprText() const { return exprText_; }
  void SetExprText(const std::string& text);
  // The level's text on the current record (zero as empty); compiles on first use.
  std::string CurrentText();

 private:
  std::string exprText_;
  std::unique_ptr<TClientDSExpression> expr_;
};

class TEnhGDRptLinks : public TBaseRptLinks {
 public:
  using TBaseRptLinks::TBaseRptLinks;
  TEnhGDRptLinkPoint* Level(int i) const { return static_cast<TEnhGDRptLinkPoint*>(GetPoint(i)); }
  std::unique_ptr<TBaseRptLinkPoint> CreatePoint() override;
  void AddExpr(const std::string& text);
  // Each level's expression rewritten for the map.
  void Remap(TReportDataMap& map) override;
  void ResetEof() override;
  void First() override;
  void Next() override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  void TakeTexts();
};

class TEnhGDListBodyCell : public TColumnarBodyGridCell {
 public:
  using TColumnarBodyGridCell::TColumnarBodyGridCell;
  std::string_view ClassName() const override { return "TEnhGDListBodyCell"; }
  void LoadContent(TStream& s) override;
};

class TEnhGDListBodyGrid : public TColumnarBodyGrid {
 public:
  using TColumnarBodyGrid::TColumnarBodyGrid;
  std::string_view ClassName() const override { return "TEnhGDListBodyGrid"; }

 protected:
  std::unique_ptr<TCell> CreateCell() override;
};

class TEnhGDListReportForm : public TBaseListReportForm {
 public:
  using TBaseListReportForm::TBaseListReportForm;
  std::string_view ClassName() const override { return "TEnhGDListReportForm"; }
  TEnhGDRptLinks& EnhLinks() const { return static_cast<TEnhGDRptLinks&>(Links()); }

  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  bool PaginationComplete() const override;
  void UpdateLinks() override {}

 protected:
  std::unique_ptr<TBaseRptLinks> CreateLinks() override;
  std::unique_ptr<TColumnarBodyGrid> CreateBodyGrid() override;
  void DrawDesignCellText(TContent& content, TCanvas& canvas, const TRect& r) override;
  void DrawCellText(TCanvas& canvas, const TRect& r, TContent& content) override;
  bool ExportCell(TOutToExcelPage& sheet, TCell& cell) override;

 private:
  struct TWalk {
    bool done = true;
    int seq = 1;
  };
  // Positions the data for the page; raises "不能打印" for a page not reached yet.
  TWalk Begin(int pageIndex, bool withData);
  // After a data row: the next record; true when the page ends there.
  bool Advance(TWalk& w);
  void End(TWalk& w, int pageIndex, bool withData);
};

class TEnhGDListReport : public TBaseListReport {
 public:
  std::string_view ClassName() const override { return "TEnhGDListReport"; }
  TEnhGDListReportForm& EnhForm() { return static_cast<TEnhGDListReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

}  // namespace reportkinds
