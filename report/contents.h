#pragma once
// Cell contents beyond captions: a fixed picture and a fixed rich text stored in the
// report; the columnar body contents of list reports (an expression column, a row number,
// a value column with page and running totals, a detail spread over columns); and the data
// contents that print the report dataset's current record (a field, the field as a
// barcode, an expression, a record sequence number, a run of detail records across or
// down one cell).
//
// Contents never draw: report forms ask them for their text or picture and draw it. Data
// contents read the report's node (TReportDataSource::GetClientDS) and its database tree;
// the caller positions the datasets before asking.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/picture.h"
#include "data/dbtreeexpr.h"
#include "report/caption.h"
#include "report/grid.h"

class TClientDS;
class TClientDSExpression;
class TField;

// Whether numeric values and totals of 0 print as 0 or as empty text: the choice of the
// content's report (TEasyReport::OutputZeroValues); false without a report.
bool ShowsZeroValues(const TContent& content);

// ---------------------------------------------------------------- fixed picture, rich text

class TRichTextContent : public TContent {
 public:
  using TContent::TContent;
  std::string_view ClassName() const override { return "TRichTextContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TRichTextContentEditPanel"; }
  const std::string& RtfText() const { return rtf_; }
  void SetRtfText(const std::string& text);
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  std::string rtf_;
};

class TGraphicContent : public TContent {
 public:
  explicit TGraphicContent(TCell* cell);
  std::string_view ClassName() const override { return "TGraphicContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TGraphicContentEditPanel"; }
  TNewPicture Picture;
  void SetPicture(const TNewPicture& picture);
  void Assign(const TContent& source) override;
  // int32 n, then n bytes of the tagged graphic.
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
};

class TOutToExcelPage;

// The walk of a grid's cells into a worksheet, one for every form that exports cells: each
// cell's content visits the exporter. A cell without content goes out empty (its frame and
// background). A caption, a dynamic caption's output text, rich text and a picture go out
// alike in every form, with data or without; every other kind as the form's exporter
// says in its Visit (the base: nothing). A content that raises leaves what Failed says.
class TCellExporter : public TContentVisitor {
 public:
  explicit TCellExporter(TOutToExcelPage& sheet) : Sheet(sheet) {}
  // skipHidden: a cell whose content is not printed is left out, frame and all.
  void ExportCells(const std::vector<TCell*>& cells, bool skipHidden);

  void Other(TContent&) override {}
  void Visit(TCaptionContent& c) override;
  void Visit(TDynCaptionContent& c) override;
  void Visit(TRichTextContent& c) override;
  void Visit(TGraphicContent& c) override;

 protected:
  TOutToExcelPage& Sheet;
  // The cell being exported.
  TCell& Cell() const { return *cell_; }
  // A text cell in the content's font, alignment and options.
  void Text(const TCaptionContent& c, const std::string& text);
  void Empty();
  // What a content that raised leaves in its cell; the base: a caption content the
  // message, any other nothing.
  virtual void Failed(TContent& c, const std::string& message);

 private:
  TCell* cell_ = nullptr;
};

// ---------------------------------------------------------------- columnar bodies

// A caption content with the pen of the separator drawn between body rows.
class TColumnarBodyContent : public TCaptionContent {
 public:
  explicit TColumnarBodyContent(TCell* cell);
  ~TColumnarBodyContent() override;
  std::string_view ClassName() const override { return "TColumnarBodyContent"; }
  TLineFormat* LineFormat() const { return line_; }
  TLineFormatRecord GetLineFormat() const { return line_->Rec; }
  void SetLineFormat(const TLineFormatRecord& record);
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 protected:
  TLineFormatList& LinePool() const;
  // A line entry: the record in standalone cells, else the pool index.
  TLineFormatRecord ReadLine(TStream& s);
  void WriteLine(TStream& s, const TLineFormat* line);

 private:
  TLineFormat* line_ = nullptr;
};

// The report node of a content (null when the report has none).
TClientDS* ReportNode(const TContent& content);
// The field `name` of the record of the report's node; raises without a bound record,
// and the record's own error for a name it does not have.
TField* ReportField(const TContent& content, const std::string& name);
// A new expression on node compiled from text; the expression language's error raises.
std::unique_ptr<TClientDSExpression> CompileOn(TClientDS* node, const std::string& text);
// Value and text of a numeric expression as the sum columns make them: integers through
// the display format or as decimals, floats through the display format or "%.2f", zero as
// empty unless showZero; other types by CalcText. v receives the number.
std::string NumericValueText(TClientDSExpression& e, double& v, bool showZero);
// A total: empty for 0 unless showZero; the display format of a float expression when it
// has one, else FloatToStr.
std::string TotalText(double v, TClientDSExpression* e, bool showZero);

class TSimpleBodyContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  ~TSimpleBodyContent() override;
  std::string_view ClassName() const override { return "TSimpleBodyContent"; }
  std::string GetValueText();
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  // Rewrites the caption's expression for the report form's reference map; true (drop the
  // content) for an empty or failing expression or no map. The compiled expression is
  // dropped, so the next value compiles the rewritten text.
  bool RefreshReference() override;

 protected:
  std::unique_ptr<TClientDSExpression> expr_;
};

class TSimpleBodySeqNoContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  std::string_view ClassName() const override { return "TSimpleBodySeqNoContent"; }
  std::string GetText(int number) const;
};

class TSimpleBodySumContent : public TSimpleBodyContent {
 public:
  using TSimpleBodyContent::TSimpleBodyContent;
  std::string_view ClassName() const override { return "TSimpleBodySumContent"; }
  std::uint8_t StatKind = 0;   // 0 none, 1 sum label, 2 average label, 3 sum, 4 average
  std::uint8_t StatRange = 0;  // bit 0 page, bit 1 running
  double RunningSum = 0;
  std::int32_t RunningSumCount = 0;
  double PageSum = 0;
  std::int32_t PageSumCount = 0;
  void SetStatKind(std::uint8_t v);
  void SetStatRange(std::uint8_t v);
  std::string GetValueText();
  std::string GetPageTotalText();
  std::string GetRunningTotalText();
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  std::string Total(int bit, const char* sumLabel, const char* avgLabel, double sum, int count);
};

// The expressions of a content that spreads the records of a detail node over columns of its
// cell: the value, the position (the record's column) and the column's title.
struct TDetailColumnExprs {
  std::unique_ptr<TClientDSExpression> Value, Position, Title;
  void Free();
  // Compiles the three texts on node unless compiled; false when one does not compile (none
  // is kept then).
  bool Compile(TClientDS* node, const std::string& value, const std::string& position, const std::string& title);
  // column := the column of the node's current record; when it is one of the columns, its
  // title is taken from the record unless the column has one.
  void Place(int columns, std::vector<std::string>& titles, bool showZero, int& column);
};

// The most columns (or rows) a sub-array content divides its cell into, and the furthest
// record number either way an array content shows, as their edit panels offer them; a
// stream beyond them is damaged.
inline constexpr std::int32_t kMaxSubArrayCount = 400;
inline constexpr std::int32_t kMaxArrayRecord = 9999;

class TSimpleBodySubArraySumContent : public TColumnarBodyContent {
 public:
  explicit TSimpleBodySubArraySumContent(TCell* cell);
  ~TSimpleBodySubArraySumContent() override;
  std::string_view ClassName() const override { return "TSimpleBodySubArraySumContent"; }
  const std::string& DataSetAlias() const { return alias_; }
  const std::string& Expression() const { return expression_; }
  const std::string& PositionExpr() const { return position_; }
  const std::string& TitleExpr() const { return title_; }
  std::int32_t ColumnCount() const { return columns_; }
  TClientDS* DetailNode() const { return detail_; }
  std::uint8_t StatKind = 0;
  std::uint8_t StatRange = 0;
  std::vector<double> RunningSums, PageSums;
  std::vector<std::int32_t> RunningSumCounts, PageSumCounts;
  std::vector<std::string> ColumnTitles;
  std::int32_t CurrentColumn = -1;

  void SetDataSetAlias(const std::string& alias);
  void SetExpression(const std::string& text);
  void SetPositionExpr(const std::string& text);
  void SetTitleExpr(const std::string& text);
  void SetColumnCount(std::int32_t n);
  TLineFormatRecord GetColumnLineFormat() const { return columnLine_->Rec; }
  void SetColumnLineFormat(const TLineFormatRecord& r);
  void GetColumnBounds(int column, int& left, int& right) const;
  std::string GetValueText();
  std::string GetPageTotalText(int column);
  std::string GetRunningTotalText(int column);
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The alias and the three expressions through the map node of the alias; true when one
  // is empty, the alias has no map node or an expression does not map.
  bool RefreshReference() override;

 private:
  void FreeCompiled();
  std::string alias_, expression_, position_, title_;
  std::int32_t columns_ = 1;
  TClientDS* detail_ = nullptr;
  TLineFormat* columnLine_ = nullptr;
  TDetailColumnExprs exprs_;
};

// Cuts a span of length len starting at start into n parts (the first len mod n one unit
// longer) and gives part i's two ends.
void SplitSpan(int start, int len, int n, int i, int& from, int& to);

// ---------------------------------------------------------------- data contents

class TFieldContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TFieldContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TFieldContentEditPanel"; }
  const std::string& FieldName() const { return fieldName_; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  // Looks the field up in the report dataset first; a missing field raises and nothing
  // changes.
  void SetFieldName(const std::string& name);
  void SetDisplayFormat(const std::string& format);
  void SetFormatText(const std::string& text) override { SetDisplayFormat(text); }
  TField* GetField() const;
  // The dictionary's type of the field, else the field's own type.
  int GetDataType() const;
  std::string GetDisplayText() const;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The field's pair in the report form's reference map renames it; no map or no pair:
  // true.
  bool RefreshReference() override;

 protected:
  void ReadFieldFields(TStream& s);

 private:
  std::string fieldName_, displayFormat_;
};

class TBarCodeFieldContent : public TFieldContent {
 public:
  using TFieldContent::TFieldContent;
  std::string_view ClassName() const override { return "TBarCodeFieldContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TBarCodeFieldContentEditPanel"; }
  std::uint8_t Symbology() const { return symbology_; }
  void SetSymbology(std::uint8_t v);
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  std::uint8_t symbology_ = 0;
};

class TExprContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  ~TExprContent() override;
  std::string_view ClassName() const override { return "TExprContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TExprContentEditPanel"; }
  const std::string& Expression() const { return expression_; }
  // Compiles first; an error raises and keeps the old text.
  void SetExpression(const std::string& text);
  // The value on the current record; "无效表达式" when it does not compile; empty for an
  // evaluation error.
  std::string GetValueText();
  // The field when the expression is one reference to a picture (document) field.
  TField* GetField();
  TField* GetDocumentField();
  void SetFormatText(const std::string& text) override;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // Rewrites the expression for the reference map; true for an empty expression, a report
  // node without a map node, or one that does not compile or map.
  bool RefreshReference() override;

 private:
  TField* SingleField(bool picture);
  std::string expression_;
  std::unique_ptr<TClientDSExpression> expr_;
};

class TRecordSeqNoContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TRecordSeqNoContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TRecordSeqNoContentEditPanel"; }
  std::string GetText(int number) const;
};

class TArrayContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  ~TArrayContent() override;
  std::string_view ClassName() const override { return "TArrayContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TArrayContentEditPanel"; }
  const std::string& DataSetAlias() const { return alias_; }
  const std::string& Expression() const { return expression_; }
  std::int32_t StartRecord() const { return start_; }
  std::int32_t EndRecord() const { return end_; }
  std::uint8_t Horizontal() const { return horizontal_; }
  bool IsPictureExpr() const { return isPicture_; }
  bool IsDocumentExpr() const { return isDocument_; }
  TClientDS* DetailNode() const { return detail_; }
  void SetDataSetAlias(const std::string& alias);
  void SetExpression(const std::string& text);
  void SetRange(std::int32_t start, std::int32_t end);
  void SetHorizontal(std::uint8_t v);
  int RecordCount() const { return end_ - start_ + 1; }
  TRect GetItemRect(int index) const;
  std::string GetValueText();
  TField* GetField();
  TField* GetDocumentField();
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The detail alias and the expression through the alias's map node; true when the
  // expression is empty, the alias has no map node or the expression does not map.
  bool RefreshReference() override;

 private:
  std::string alias_, expression_;
  std::int32_t start_ = 1, end_ = 1;
  std::uint8_t horizontal_ = 0;
  bool isPicture_ = false, isDocument_ = false;
  TClientDS* detail_ = nullptr;
  std::unique_ptr<TClientDSExpression> expr_;
};

// Field type numbers the forms test.
namespace fieldkind {
constexpr int Memo = 16, Graphic = 17, FmtMemo = 18, Reference = 28;
}

// The field an expression on node names when the whole expression is one field reference
// (compiled into e when e is empty); nullptr otherwise, also when it does not compile, and
// when accept (given the plain field name) refuses the field.
TField* FieldOfSingleRef(TClientDS* node, std::unique_ptr<TClientDSExpression>& e, const std::string& text,
                         bool (*accept)(const std::string&) = nullptr);

// The picture stored in a picture field; an empty graphic for a null field or bytes that
// are no picture.
TGraphic FieldPicture(TField* field);
// The header text of a document field (author, unit, date, type, remarks under their
// labels); empty for a null field or a damaged blob.
std::string DocumentHeaderText(TField* field);

// Draws the text as a barcode of the symbology (0..22) across rect, scaled by whole
// modules and centred; draws nothing when the code at one module per unit is not narrower
// than rect. A text the symbology cannot encode raises EBarcodeError.
class EBarcodeError : public Exception { using Exception::Exception; };
void DrawBarcode(TCanvas& canvas, const TRect& rect, const std::string& text, int symbology);
// The symbology names in index order.
const std::vector<std::string>& BarcodeSymbologies();

// The reference map of the content's report form while a re-binding runs (null when none).
TReportDataMap* ReferenceMapOf(const TContent& content);
// Compiles text on node and rewrites it for map; false when there is no map, the text is
// empty, or compiling or rewriting fails.
bool MapExpression(TClientDS* node, const std::string& text, TReportDataMap* map, std::string& mapped);

// Registers the picture, rich-text, columnar body and data contents.
void RegisterDataContents(TReportClassRegister& reg);
