#pragma once
// The view report (type 600, "清单"): the records of a master/detail chain as flowing text.
// A title on the first page; then, level by level, a title band per group record and, for
// the records of the deepest dataset (the item level), short item texts set side by side
// in columns across the page, line after line; an optional page foot with the page number
// and the page count ("第2页共5页" followed by two blanks).
//
// Levels: 0 is the top group, n (the number of groups) the item level. Each level reads the
// node named by its alias below the report's data node; the nodes form a chain, so moving
// a level moves the levels below it.
//
// Columns: the printable width W is cut into Columns columns, the first W mod Columns one
// unit wider. An item drawn at x with width w makes the next item start at the first column
// boundary beyond x + w; a start at or past the right edge opens a new item line. Widths are
// measured with the item's font at 600 pixels per inch (wider than drawn) on the program's
// measuring device, so that pagination, preview and printer agree.
//
// An item text is drawn on one line from its start to the band's right edge. One wider than
// the rest of the line starts the next item line; one wider than the band is broken as the
// text layout breaks lines at the band's width and goes on over the item lines below it, a
// line of the text each, and over a page end onto the next page, so that every character
// is printed once; the next item then follows the text's last line.
//
// Pages are found by drawing: drawing the first page not yet computed records where the
// next one starts (Bookmarks, one entry per page, the level the next page starts at, and
// the line of an item text broken over the page end, as its object; -1 on the last page). Any change of the form empties them. Every page takes at
// least one band (a band higher than an empty page is drawn anyway), so pagination ends.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fontrecord.h"
#include "data/dbtree.h"
#include "report/fullprint.h"
#include "report/report.h"
#include "report/resource.h"

class TClientDSExpression;

namespace reportkinds {

struct TViewInfo {
  std::string Title = "标题";
  TFontRecord Font;
  std::int16_t Alignment = 1;
  std::int32_t TitleHeight = 93;
  bool NewPageOnGroup = false;
  std::int32_t Columns = 5;
};

struct TViewGroupInfo {
  std::string AliasName;
  TFontRecord Font;
  std::int16_t Alignment = 0;
  std::string TitleExpression;
  std::int32_t BandHeight = 60;
};

struct TViewItemInfo {
  std::string AliasName;
  TFontRecord Font;
  std::string OutputExpression;
  std::int32_t BandHeight = 60;
};

struct TPageInfo {
  TFontRecord Font;
  std::uint8_t Flags = 3;  // bit 0 page number, bit 1 page count
  std::string PageNoFormat = "第%d页";
  std::string PageCountFormat = "共%d页";
  std::int32_t BandHeight = 60;
};

class TViewReportForm;

// A font record's height in page units (size x 254 div 72), whatever its size.
std::int64_t ViewFontHeight(const TFontRecord& f);

// One level (a group or the item level): its node, font and compiled expression.
class TViewLevel : public TNotifyClass {
 public:
  explicit TViewLevel(TViewReportForm* form);
  ~TViewLevel() override;
  TViewReportForm* Form;
  // The node of the alias below the report's data node and the expression compiled for it
  // (again when the tree changed). Raises "名称为<alias>的数据库不存在" when it is missing.
  TClientDS* Node();
  TClientDSExpression& Expression();
  TTextFont* Font() { return font_.get(); }

 protected:
  void Store(const std::string& alias, const std::string& expression, const TFontRecord& font);
  std::string alias_, text_;

 private:
  std::unique_ptr<TTextFont> font_;
  std::unique_ptr<TClientDSExpression> expr_;
  TClientDS* node_ = nullptr;
};

class TViewGroupClass : public TViewLevel {
 public:
  using TViewLevel::TViewLevel;
  const TViewGroupInfo& Info() const { return info_; }
  // Checks and stores; raises (nothing changes) "缺少分组关联的数据库", "缺少分组标题计算表达式",
  // "分组标题的高度小于字体的高度", "分组标题的高度值超过4厘米", or the compiler's message.
  void SetInfo(const TViewGroupInfo& info);
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 private:
  TViewGroupInfo info_;
};

class TViewItemClass : public TViewLevel {
 public:
  using TViewLevel::TViewLevel;
  const TViewItemInfo& Info() const { return info_; }
  // As the group's, with "缺少内容关联的数据库", "缺少内容输出表达式", "内容的高度小于字体的高度"
  // (a band as high as the font is accepted) and "内容的高度值超过4厘米".
  void SetInfo(const TViewItemInfo& info);
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 private:
  TViewItemInfo info_;
};

class TViewPageFootClass : public TNotifyClass {
 public:
  explicit TViewPageFootClass(TViewReportForm* form) : Form(form) {}
  TViewReportForm* Form;
  const TPageInfo& Info() const { return info_; }
  void SetInfo(const TPageInfo& info);
  TTextFont* Font() { return font_.get(); }
  // The foot of page (from 1) of count computed pages.
  std::string Text(int page, int count) const;
  // withHeight: the stream holds the band height at its end (60 when it does not).
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 private:
  TPageInfo info_;
  std::unique_ptr<TTextFont> font_;
};

// The level the next page starts at, kept with its page bookmark, and the line of the item
// text it goes on with when a text wider than the band was broken over the page end (0
// otherwise).
class TViewPageStart : public TBookmarkObject {
 public:
  explicit TViewPageStart(int level, int line = 0) : Level(level), Line(line) {}
  int Level;
  int Line;
};

class TViewReportForm : public TReportForm {
 public:
  TViewReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TViewReportForm() override;
  std::string_view ClassName() const override { return "TViewReportForm"; }

  const TViewInfo& ViewInfo() const { return info_; }
  // Checks and stores the title and columns; raises "标题的高度小于字体的高度",
  // "标题的高度值超过4厘米", "内容分列数不能小于1" or "内容分列数过大".
  void SetViewInfo(const TViewInfo& info);
  int GroupCount() const { return static_cast<int>(groups_.size()); }
  TViewGroupClass& Group(int i) const { return *groups_.at(static_cast<std::size_t>(i)); }
  // Appends a group level (below the others) with info; raises as SetInfo.
  TViewGroupClass& AddGroup(const TViewGroupInfo& info);
  TViewItemClass* Item() const { return item_.get(); }
  // A copy of the item's info; raises "没有设置内容数据库" without an item.
  TViewItemInfo GetItemInfo() const;
  void SetItem(const TViewItemInfo& info);
  TViewPageFootClass* PageFoot() const { return foot_.get(); }
  void SetPageFoot(const TPageInfo& info);
  void RemovePageFoot();

  TClientDSBookmarks Bookmarks;
  // Pages computed so far.
  int PageCount() const { return Bookmarks.GetCount(); }
  // The level the page after page (from 0) starts at; -1 after the last page.
  int NextLevel(int page) const;
  // The line of the item text the page after page goes on with (0: an item begins it).
  int NextLine(int page) const;
  // Whether the last computed page ends the data.
  bool PaginationComplete() const { return PageCount() > 0 && NextLevel(PageCount() - 1) < 0; }
  // The report's data node (the top of the bookmarks).
  TClientDS* DataNode() const;

  // The columns of a printable width: column i starts at ColumnStart(i) from the left.
  static int ColumnStart(int width, int columns, int i);
  // Where the item after one that ends at end (from the left) starts.
  static int NextColumnStart(int width, int columns, int end);

  void Changed() override;
  void RefreshReferences() override;
  void Clear() override;
  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  // Draws page pageIndex from data (the flag and scale are not used); drawing the first
  // page not computed records the next one's start. A page past those computed raises
  // "<index> 页面还没有计算"; a form without an item raises "没有设置内容数据库".
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  struct TPageWalk;
  int DrawItems(TCanvas& canvas, TPageWalk& w, TClientDS* top, int level, TClientDSBookmark& saved);
  int NextRecord();
  bool HasEmptyLevelFrom(int level);
  TDataSet* LevelData(int level);
  int MeasureItem(TCanvas& canvas, const std::string& text);

  TViewInfo info_;
  std::unique_ptr<TTextFont> titleFont_;
  std::vector<std::unique_ptr<TViewGroupClass>> groups_;
  std::unique_ptr<TViewItemClass> item_;
  std::unique_ptr<TViewPageFootClass> foot_;
};

class TViewReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TViewReport"; }
  TViewReportForm& ViewForm() { return static_cast<TViewReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Finds the pages of a view report by drawing them, one per step, on a canvas that draws
// nothing. Ends when the last page found ends the data (its next level is -1); a page that
// records no start, or starts where the page before it started (the same record, level
// and line of an item text), ends it with an error.
class TViewPagination : public TSteppedPagination {
 public:
  explicit TViewPagination(TViewReportForm& form);
  ~TViewPagination() override;
  // Computes the next page; False once pagination has ended (Error() tells how).
  bool Step() override;
  bool Finished() const override { return finished_; }
  const std::string& Error() const override { return error_; }
  int PageCount() const override { return form_.PageCount(); }

 private:
  TViewReportForm& form_;
  std::unique_ptr<TCanvas> canvas_;
  bool finished_ = false;
  std::string error_;
};

// Registers the view report in reg (kept when registered already).
void RegisterViewReport(TReportClassRegister& reg);

}  // namespace reportkinds
