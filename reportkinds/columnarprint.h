#pragma once
// Pagination and print runs of the columnar kinds, one page per step, so that a preview
// drives them from its event loop (one step per turn) and the datasets, the report and the
// printer stay on the main thread.
//
//   TColumnarPagination p(form);      // finds the body pages of a report without fixed paging
//   while (p.Step()) { show p.PageCount() }   // one body page each
//   if (!p.Error().empty()) show it
//
//   TColumnarPrintRun run(form, job, std::move(output));
//   run.Start();                       // positions saved, pages counted, job begun
//   while (run.Step()) { ... }         // one page each: the cover ranges, then the body ranges
//
// Outputs (TPageOutput) get a page as two callbacks, one that draws it on a canvas mapped
// to 0.1 mm and one that exports it to a worksheet page, so any report kind can feed them;
// the workbook output is here, the printer and PDF outputs with the windows
// (reportkinds/ui/printoutputs.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "data/dbtree.h"
#include "report/fullprint.h"
#include "report/notify.h"

class TCanvas;
class TFileEnv;
class TOutToExcel;
class TOutToExcelPage;
class TReportForm;

namespace reportkinds {

class TColumnarReportForm;

// Steps through page ranges in their typed order, one page number (from 1) at a time: a
// range starting below page 1 starts at page 1, a range whose last page is below its first
// gives none, and a page that does not exist ends its range (the rest lies past the last
// page).
class TPageRangeStepper {
 public:
  explicit TPageRangeStepper(TPageRanges ranges) : ranges_(std::move(ranges)) {}
  // The next page of the ranges for which exists(page) holds; 0 once they are done.
  std::int64_t Next(const std::function<bool(std::int64_t page)>& exists);
  // The pages the ranges give when pages 1 to pageCount exist.
  std::int64_t CountWithin(std::int64_t pageCount) const;
  const TPageRanges& Ranges() const { return ranges_; }

 private:
  TPageRanges ranges_;
  std::size_t range_ = 0;
  std::int64_t next_ = 0;
  bool inRange_ = false;
};

// One page handed to an output.
struct TOutputPage {
  TReportForm* Form = nullptr;  // page size and margins
  std::function<void(TCanvas& canvas, int scale)> Print;
  std::function<void(TOutToExcelPage& sheet)> Export;
};

class TPageOutput {
 public:
  virtual ~TPageOutput() = default;
  // Starts the job; raises when it cannot.
  virtual void Begin() = 0;
  // first: the run's first page.
  virtual void OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) = 0;
  // Ends the job after its last page (raises on failure).
  virtual void End() = 0;
  // Ends a cancelled or failed job.
  virtual void Abort() = 0;
};

// Maps canvas for a printed page of the form (fit, centre) and draws it.
void PrintMappedOutputPage(TCanvas& canvas, const TOutputPage& page, const TPrintPageSettings& settings);

// A worksheet per page; the workbook is saved at the end of the run, also of a cancelled
// or failed one (with the pages exported so far).
class TExcelPageOutput : public TPageOutput {
 public:
  TExcelPageOutput(std::string fileName, TFileEnv& env);
  ~TExcelPageOutput() override;
  void Begin() override;
  void OutputPage(const TOutputPage& page, bool first, const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override { End(); }

 private:
  std::string fileName_;
  TFileEnv* env_;
  std::unique_ptr<TOutToExcel> excel_;
};

// Finds the body pages of a report without fixed paging by drawing them, one per step,
// on a canvas that draws nothing; each drawing records the bookmark of the next page.
// Ends when the data are used up; a page that starts where the page before it started
// (a walk that does not advance) ends it with an error instead of going on for ever.
class TColumnarPagination : public TSteppedPagination {
 public:
  explicit TColumnarPagination(TColumnarReportForm& form);
  ~TColumnarPagination() override;
  // Counts the next page; False once pagination has ended (Error() tells how).
  bool Step() override;
  bool Finished() const override { return finished_; }
  const std::string& Error() const override { return error_; }
  // Body pages known so far.
  int PageCount() const override;

 private:
  TColumnarReportForm& form_;
  std::unique_ptr<TCanvas> canvas_;
  bool finished_ = false;
  std::string error_;
};

struct TColumnarPrintJob {
  TPageRanges CoverRanges;
  TPageRanges BodyRanges;
  bool BlankForm = false;
  TPrintPageSettings Page;
};

// A print or export run of cover and body page ranges. Cover pages always come first,
// whatever the order of the two sets; each set is stepped as TPageRangeStepper says. A body page past those recorded so far is
// paginated to first. Ending as TFullPrintRun: a complete run ends its output, a
// cancelled or failed one aborts it; the tree positions of before the run come back; every
// error is kept in Error().
class TColumnarPrintRun : public TSteppedPrintRun {
 public:
  TColumnarPrintRun(TColumnarReportForm& form, TColumnarPrintJob job, std::unique_ptr<TPageOutput> output);
  ~TColumnarPrintRun() override;

 protected:
  void BeginRun() override;
  bool NextPage() override;
  void OutputPage(bool first) override;
  void EndOutput(bool complete) override;

 private:
  TColumnarReportForm& form_;
  TColumnarPrintJob job_;
  std::unique_ptr<TPageOutput> output_;
  TPageRangeStepper covers_, bodies_;
  // the page NextPage found: a cover page (or a body page) and its index from 0
  bool cover_ = false;
  int index_ = 0;
};

}  // namespace reportkinds
