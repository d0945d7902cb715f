#pragma once
// Quick print of any dataset as a plain table, without a report definition: a title line,
// a header row of field labels, RecordCount records a page (1 to 100, 20 at first) in
// framed cells and an optional page number at the foot ("第3页"). Geometry in 0.1 mm.
//
//   TSimpleGrid grid;  grid.SetDataSet(&ds);  grid.AddField("A");  ...
//   grid.Print(1, 3, sink);           // checks and positions; the sink begins the job
//   while (grid.Step()) {}            // one page per turn of the event loop
//   grid.ErrorMessage()               // what stopped a run, for the caller to show
//
// Pages: (records - 1) div RecordCount + 1, at least 1.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/fontrecord.h"

class TDataSet;
class TField;
class TTextMeasuring;

namespace reportkinds {

struct TFieldOutParam {
  std::string FieldName;
  std::string DisplayLabel;
  std::int32_t Width = 0;  // 0.1 mm
  std::int32_t Left = 0;   // from the table's left edge
};

// Where a print run's pages go: a canvas per page (mapped by the grid).
class TGridPageSink {
 public:
  virtual ~TGridPageSink() = default;
  virtual void Begin() = 0;
  virtual TCanvas& NewPage(bool first) = 0;
  virtual void End() = 0;
  virtual void Abort() = 0;
};

class TSimpleGrid {
 public:
  TSimpleGrid();
  ~TSimpleGrid();

  std::string TitleText;
  TFontRecord TitleFont, FieldsFont, PageNoFont;
  bool PageNoVisible = true;
  std::string PageNoFmt;
  // A cell's text instead of the field's own.
  std::function<void(TField& field, std::string& text)> OnGetContent;
  std::function<void()> OnEndPrint;
  // The paper (0.1 mm); the dialog sets it from the printer.
  std::int32_t PaperWidth = 2100, PaperHeight = 2970;
  std::int32_t CurrentPage = 0, FromPage = 0, ToPage = 0;
  // What texts are measured on (not owned); nullptr: the page's canvas, and a fixed
  // measure for the widths of the columns.
  TTextMeasuring* Measuring = nullptr;

  int RecordCount() const { return recordCount_; }
  // Raises "记录数应在1-100之间" outside 1 to 100 and keeps the old value.
  void SetRecordCount(int n);
  void SetDataSet(TDataSet* ds);
  TDataSet* DataSet() const { return dataSet_; }
  void ClearFields() { fields_.clear(); }
  // Raises the dataset's message for a field it does not have.
  void AddField(const std::string& fieldName);
  const std::vector<TFieldOutParam>& Fields() const { return fields_; }
  int PageCount() const;

  int TitleHeight() const;
  int HeaderHeight() const;
  int RowHeight() const;
  int PageNoHeight() const;
  int TableWidth();
  bool TooTall() const;
  bool TooWide();
  std::string PageNoText(int number) const;

  // Draws a page from the current record on; the cursor ends after the last record drawn.
  void DrawPage(TCanvas& canvas);
  // Starts a run of pages from to to (raises "没有选择字段", "起始页号超过记录现有数", or the
  // sink's error; nothing is left open then).
  void Print(int from, int to, std::unique_ptr<TGridPageSink> sink);
  // Prints the next page; False once the run has ended.
  bool Step();
  void CancelPrint();
  bool Printing() const { return sink_ != nullptr; }
  const std::string& ErrorMessage() const { return error_; }

 private:
  void EndRun(bool success);
  TDataSet* dataSet_ = nullptr;
  int recordCount_ = 20;
  std::vector<TFieldOutParam> fields_;
  std::unique_ptr<TGridPageSink> sink_;
  bool first_ = true, done_ = false;
  std::string error_;
};

}  // namespace reportkinds
