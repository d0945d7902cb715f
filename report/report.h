#pragma once
// The report document model. Every report kind is a TEasyReport with one page layout (a
// TReportForm subclass), a data binding (TReportDataSource), three format pools
// (TReportResource), an optional background picture and cells. A cell (TCell) is a
// rectangle in 0.1 mm with a background (TBG), four borders and at most one content
// (a TContent subclass).
//
// Ownership: the report owns its form, data source, pools and picture; the form owns its
// pages and grids; a grid owns its cells; a cell owns its background, borders and
// content. Backgrounds, borders and contents hold entries of the report's pools and give
// them back when freed.
//
// Report objects are made through Create<T>() (or the class register's factories), which
// runs the virtual part of construction once the object is whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/canvas.h"
#include "base/drawing.h"
#include "base/stream.h"
#include "controls/picture.h"
#include "report/classreg.h"
#include "report/notify.h"
#include "report/resource.h"

class TCell;
class TContent;
class TEasyReport;
class TReportForm;
class TClientDS;  // a node of a database tree (data layer)
struct TReportDataMap;  // a map of the nodes and fields of one database onto another's (data/dbtreeexpr.h)

// A worksheet page of the spreadsheet output (report/excel.h); forms queue pages into it.
class TOutToExcelPage;
class TTextMeasuring;

// What the data layer gives a report source: finding nodes by alias and opening a
// database tree of its own.
class TReportDatabase {
 public:
  virtual ~TReportDatabase() = default;
  virtual TClientDS* Root() = 0;
};

class TReportDataAccess {
 public:
  virtual ~TReportDataAccess() = default;
  // The node itself or its first descendant, depth first, whose alias equals alias.
  virtual TClientDS* FindByAlias(TClientDS* start, const std::string& alias) = 0;
  // Opens the named database tree with its root filtered to fetch no record.
  virtual std::unique_ptr<TReportDatabase> OpenEmptyTree(const std::string& databaseName) = 0;
};

class TReportDataSource {
 public:
  explicit TReportDataSource(TEasyReport* report) : Report(report) {}
  virtual ~TReportDataSource();

  TEasyReport* Report;
  std::string DatabaseName;
  std::string DataSetName;

  // The bound node; without one, opens a tree of its own (when data access is given) and
  // takes its node of alias DataSetName. Null when there is none.
  TClientDS* GetClientDS();
  // Binds a node; raises "设计报表时候不可设置使用的数据库" when the source opened its own tree.
  void SetClientDS(TClientDS* node);
  TClientDS* ClientDS() const { return clientDS_; }
  bool OwnsDatabase() const { return ownDatabase_ != nullptr; }
  // Drops a tree of its own (and its node) and empties both names; a bound node stays.
  void Clear();
  // After loading: moves a bound node to the node of alias DataSetName under it.
  void Rebind();

  void SetDataAccess(TReportDataAccess* access) { access_ = access; }
  TReportDataAccess* DataAccess() const { return access_; }

 private:
  TClientDS* clientDS_ = nullptr;
  std::unique_ptr<TReportDatabase> ownDatabase_;
  TReportDataAccess* access_ = nullptr;
};

class TEasyReport : public TNotifyClass {
 public:
  static constexpr std::uint16_t kFormatVersion = 12;

  template <class T>
  static std::unique_ptr<T> Create(int pageWidth, int pageHeight) {
    std::unique_ptr<T> r(new T());
    r->Init(pageWidth, pageHeight);
    return r;
  }
  ~TEasyReport() override;

  virtual std::string_view ClassName() const = 0;

  TReportDataSource& DataSource() { return *dataSource_; }
  TReportResource& Resource() { return *resource_; }
  TReportForm& Form() { return *form_; }
  bool Modified() const { return modified_; }
  void SetModified(bool value);
  std::function<void(TEasyReport*)> OnModifiedChange;
  const std::vector<TContent*>& Contents() const { return contents_; }
  std::int32_t ReportType = 0;
  std::string ReportName;
  std::string TypeName;
  TNewPicture Picture;  // the background picture
  std::uint16_t FormatVersion = kFormatVersion;
  std::uint16_t LoadedVersion = kFormatVersion;
  // Whether numeric values and totals of 0 print as 0 (true) or as empty text (false);
  // false when made, set by the statistics previews' "输出零值". Not stored.
  bool OutputZeroValues = false;

  void SetReportType(std::int32_t code) { ReportType = code; }
  void Changed() override;
  virtual void Clear();
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);
  // The stream of version 10: no type code, no picture, cells without the floating byte.
  void SaveToStreamV10(TStream& s);

  // The register that content class names are looked up in when the report is read and
  // when a content is copied into a cell: the one given (not owned; it outlives the
  // report), else the engine's own classes (CoreReportClasses).
  const TReportClassRegister& ClassRegister() const { return *register_; }
  void SetClassRegister(const TReportClassRegister* r) { register_ = r ? r : &CoreReportClasses(); }

  // The measuring its text layouts use: the one given (not owned; it outlives the report or
  // is taken back first), else the program's (DefaultProgramParts), else none.
  TTextMeasuring* TextMeasuring() const;
  void SetTextMeasuring(TTextMeasuring* measuring) { measuring_ = measuring; }

  // Contents enter and leave the list of all contents as they are made and freed.
  void AddContent(TContent* c) { contents_.push_back(c); }
  void RemoveContent(TContent* c);

 protected:
  TEasyReport() = default;
  void Init(int pageWidth, int pageHeight);
  // The kind's form for a page size.
  virtual std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) = 0;
  // Version check, type code and picture block of a stream (the head).
  void ReadHead(TStream& s);

 private:
  std::unique_ptr<TReportDataSource> dataSource_;
  std::unique_ptr<TReportResource> resource_;
  std::unique_ptr<TReportForm> form_;
  std::vector<TContent*> contents_;
  bool modified_ = false;
  const TReportClassRegister* register_ = &CoreReportClasses();
  TTextMeasuring* measuring_ = nullptr;
};

// A report that reads only the head of a stored report, to learn its data source.
class TDataSourceReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TDataSourceReport"; }
  void LoadFromStream(TStream& s) override;

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

class TReportForm : public TNotifyClass {
 public:
  TReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TReportForm() override = default;
  virtual std::string_view ClassName() const { return "TReportForm"; }

  TEasyReport* Report;
  std::int32_t PageHeight = 0;
  std::int32_t PageWidth = 0;
  std::int32_t LeftMargin = 100;
  std::int32_t TopMargin = 100;
  std::int32_t RightMargin = 100;
  std::int32_t BottomMargin = 100;
  TReportDataMap* ReferenceMap = nullptr;  // not owned, not streamed

  virtual void RefreshReferences() {}
  // Removes all pages and grids of the kind.
  virtual void Clear() {}
  virtual void DrawCoverPage(TCanvas& canvas, int a, int b);
  // The layout view with placeholder texts.
  virtual void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent);
  virtual void PrintCoverPage(TCanvas& canvas, int a, int b, int c);
  // One output page (from 0); withData 1 prints the data of the current records.
  virtual void PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent);
  virtual void ExportCoverPage(TOutToExcelPage& page, int a, int b);
  virtual void ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData);
  // The six values page height, page width, left, top, right, bottom margin; kinds go on
  // with their own data.
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);

  TRect GetPrintRect() const {
    return TRect{LeftMargin, TopMargin, PageWidth - RightMargin, PageHeight - BottomMargin};
  }
};

class TBG : public TNotifyClass {
 public:
  explicit TBG(TCell* cell);
  ~TBG() override;
  TCell* Cell;
  TBGFormat* Format() const { return format_; }
  // A copy of the record; raises "没有设置背景参数" when there is none.
  TBGFormatRecord GetFormat() const;
  void SetFormat(const TBGFormatRecord& r);
  void ClearFormat();
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);

 private:
  TBGFormatList& Pool() const;
  TBGFormat* format_ = nullptr;
};

class TLine : public TNotifyClass {
 public:
  // Raises "不能建立线段对象" without a cell.
  explicit TLine(TCell* cell);
  ~TLine() override;
  TCell* Cell;
  TLineFormat* Format() const { return format_; }
  // A copy of the record; raises "没有设置线格式" when there is none.
  TLineFormatRecord GetFormat() const;
  void SetFormat(const TLineFormatRecord& r);
  void ClearFormat();
  virtual TPoint GetStartPoint() const = 0;
  virtual TPoint GetEndPoint() const = 0;
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);

 private:
  TLineFormatList& Pool() const;
  TLineFormat* format_ = nullptr;
};

class TBorder : public TLine {
 public:
  using TLine::TLine;
  std::int32_t DrawOrder = 0;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
};

// A border's position and its two ends along it.
struct TBorderSpan {
  int Position = 0;
  int From = 0;
  int To = 0;
};

class THorzBorder : public TBorder {
 public:
  using TBorder::TBorder;
  virtual TBorderSpan GetSpan() const = 0;
};

class TVertBorder : public TBorder {
 public:
  using TBorder::TBorder;
  virtual TBorderSpan GetSpan() const = 0;
};

class TLeftBorder : public TVertBorder {
 public:
  using TVertBorder::TVertBorder;
  TPoint GetStartPoint() const override;
  TPoint GetEndPoint() const override;
  TBorderSpan GetSpan() const override;
};

class TTopBorder : public THorzBorder {
 public:
  using THorzBorder::THorzBorder;
  TPoint GetStartPoint() const override;
  TPoint GetEndPoint() const override;
  TBorderSpan GetSpan() const override;
};

class TRightBorder : public TVertBorder {
 public:
  using TVertBorder::TVertBorder;
  TPoint GetStartPoint() const override;
  TPoint GetEndPoint() const override;
  TBorderSpan GetSpan() const override;
};

class TBottomBorder : public THorzBorder {
 public:
  using THorzBorder::THorzBorder;
  TPoint GetStartPoint() const override;
  TPoint GetEndPoint() const override;
  TBorderSpan GetSpan() const override;
};

class TCaptionContent;
class TDynCaptionContent;
class TSysVarContent;
class TPrintDateContent;
class TPrintTimeContent;
class TPageNoContent;
class TPageCountContent;
class TRichTextContent;
class TGraphicContent;
class TFieldContent;
class TBarCodeFieldContent;
class TExprContent;
class TArrayContent;
class TRecordSeqNoContent;

// What runs over contents of many kinds: one Visit per kind the forms treat apart, and
// Other for every other kind. A Visit left alone goes to Other. A kind visits as itself
// only when it is exactly that kind: a kind derived from one with a Visit and without one
// of its own visits as Other, never as its base.
class TContentVisitor {
 public:
  virtual ~TContentVisitor() = default;
  virtual void Other(TContent& c) = 0;
  virtual void Visit(TCaptionContent& c);
  virtual void Visit(TDynCaptionContent& c);
  virtual void Visit(TSysVarContent& c);
  virtual void Visit(TPrintDateContent& c);
  virtual void Visit(TPrintTimeContent& c);
  virtual void Visit(TPageNoContent& c);
  virtual void Visit(TPageCountContent& c);
  virtual void Visit(TRichTextContent& c);
  virtual void Visit(TGraphicContent& c);
  virtual void Visit(TFieldContent& c);
  virtual void Visit(TBarCodeFieldContent& c);
  virtual void Visit(TExprContent& c);
  virtual void Visit(TArrayContent& c);
  virtual void Visit(TRecordSeqNoContent& c);
};

class TContent : public TNotifyClass {
 public:
  explicit TContent(TCell* cell);
  ~TContent() override;
  virtual std::string_view ClassName() const = 0;
  TCell* Cell;
  TEasyReport* Report() const;
  // The visitor's Visit for this kind, or its Other.
  virtual void Accept(TContentVisitor& v) { v.Other(*this); }

  // The base checks that source is of the same class; raises "赋值操作不成功" otherwise.
  virtual void Assign(const TContent& source);
  virtual void LoadFromStream(TStream& s) = 0;
  virtual void SaveToStream(TStream& s) = 0;
  // The name of the edit panel class of this kind (empty: none).
  virtual std::string_view GetEditPanelClass() const { return {}; }
  // True when what the content refers to no longer resolves (the form drops it).
  virtual bool RefreshReference() { return false; }
};

// The Accept of a kind with a Visit of its own: content visits as T when it is exactly a T
// and as Other when it is of a kind derived from T.
template <class T>
void VisitAs(T& content, TContentVisitor& v) {
  if (typeid(content) == typeid(T))
    v.Visit(content);
  else
    v.Other(content);
}

// True when content is exactly one of the kinds T...: a kind derived from one of them is
// none of them here (the same rule as the visitor's). A null content is no kind.
template <class... T>
bool IsExactly(const TContent& content) {
  static_assert(sizeof...(T) > 0);
  return ((typeid(content) == typeid(T)) || ...);
}
template <class... T>
bool IsExactly(const TContent* content) {
  return content && IsExactly<T...>(*content);
}

// The measuring of the report the content belongs to (the program's without one).
TTextMeasuring* ContentTextMeasuring(const TContent& content);

template <class T>
std::unique_ptr<TContent> MakeContent(TCell* cell) {
  return std::make_unique<T>(cell);
}

class TCell : public TNotifyClass {
 public:
  explicit TCell(TEasyReport* report);
  ~TCell() override;
  virtual std::string_view ClassName() const { return "TCell"; }

  TEasyReport* Report() const { return report_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Right() const { return right_; }
  int Bottom() const { return bottom_; }
  void SetLeft(int v);
  void SetTop(int v);
  void SetRight(int v);
  void SetBottom(int v);
  void SetBoundsRect(const TRect& r);
  virtual void Offset(int dx, int dy);
  TRect GetBoundsRect() const { return TRect{left_, top_, right_, bottom_}; }
  // The bounds less 1 mm on every side: where contents are drawn.
  TRect GetInnerRect() const;
  // A 2 mm square inside the top-left corner, past the left and top borders' widths.
  TRect GetMarkRect() const;
  TRect OldBounds;

  TBG& Background() { return *background_; }
  const TBG& Background() const { return *background_; }
  TLeftBorder& LeftBorder() { return *left_border_; }
  TTopBorder& TopBorder() { return *top_border_; }
  TRightBorder& RightBorder() { return *right_border_; }
  TBottomBorder& BottomBorder() { return *bottom_border_; }
  // Borders in the order left, top, right, bottom.
  TBorder& Border(int i);
  const TBorder& Border(int i) const { return const_cast<TCell*>(this)->Border(i); }

  TContent* Content() const { return content_.get(); }
  // Puts a copy of content (a new object of its registered class, assigned from it) into
  // the cell; null removes the content. The caller keeps its own object.
  void SetContent(const TContent* content);
  // Takes an object made for this cell as its content.
  void AdoptContent(std::unique_ptr<TContent> content);

  std::function<void(TCell* cell, const TRect& oldBounds, const TRect& newBounds)> OnBoundsChange;

  std::uint8_t Standalone = 0;     // streams carry records instead of pool indexes
  std::uint8_t NoPrintContent = 0;  // printed output leaves the content out
  std::uint8_t NoPrint = 0;         // printing leaves background and borders out
  std::uint8_t Floating = 0;        // lies over the grid rather than in it

  virtual void SaveContent(TStream& s);
  virtual void LoadContent(TStream& s);
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);

 private:
  void ChangeBounds(const TRect& r);

  TEasyReport* report_;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  std::unique_ptr<TBG> background_;
  std::unique_ptr<TLeftBorder> left_border_;
  std::unique_ptr<TTopBorder> top_border_;
  std::unique_ptr<TRightBorder> right_border_;
  std::unique_ptr<TBottomBorder> bottom_border_;
  std::unique_ptr<TContent> content_;
};

// A canvas that records a page in 0.1 mm (previews draw pages into such drawings).
std::unique_ptr<TMetafileCanvas> CreateMetafileCanvas(TDrawing& drawing, int width, int height,
                                                      TCanvasDevice* reference = nullptr);


// Maps a printer canvas onto 0.1 mm and returns the scale in percent: with fit the whole
// page is stretched onto the printable area, otherwise one unit is 0.1 mm and, with
// centre, the content is centred on the paper.
int SetPrintMapping(TCanvas& canvas, bool centre, bool fit, int leftMargin, int topMargin, int rightMargin,
                    int bottomMargin, int contentWidth, int contentHeight);

// Formats one number with a format pattern: "{I}" truncates the value first, else "{R}"
// rounds it to the nearest integer (halves to even); the marker is removed.
std::string FormatNumber(std::string_view format, double value);
