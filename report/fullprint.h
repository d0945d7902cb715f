#pragma once
// A print or export run of a full report: chosen master records times chosen pages of
// each, sent to an output (a printer, a PDF file, a workbook) one page per step.
//
// The caller drives the run from its event loop (a preview posts itself one step per
// turn), so datasets, report and printer stay on the main thread and the window stays
// usable between pages; nothing sleeps or waits for another thread.
//
//   TFullPrintRun run(report, job, std::move(output));
//   run.Start();                  // positions saved, pages counted, job begun
//   while (run.Step()) { ... }    // one page each; Cancel() ends the run at the next step
//   if (!run.Error().empty()) show it
//
// Records: the pair (0, 0) is the current record; other ranges are 1-based record numbers
// of the root dataset, cut at its last record. Pages: 1-based output pages of each record,
// cut at that record's real page count (kAllPages asks for all of them).
//
// Ending: a run that output every page ends its output (printer: end of document;
// workbook: saved). A cancelled or failed run aborts it (printer: job aborted; workbook:
// saved with the pages exported so far). Either way the tree positions of before the run
// come back. Every error met - the job that would not start, a page that failed, an end
// or save that failed, positions that could not be restored - is kept in Error() for the
// caller to show when the run ends; nothing is swallowed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/dbtree.h"
#include "report/notify.h"

class TFullReport;
class TFullReportForm;
class TCanvas;
class TOutToExcel;
class TFileEnv;

// The page settings every output maps its pages with.
struct TPrintPageSettings {
  bool Fit = false;     // "按纸张缩放"
  bool Centre = false;  // "居中打印"
};

class TPrintOutput {
 public:
  virtual ~TPrintOutput() = default;
  // Starts the job; raises when it cannot.
  virtual void Begin() = 0;
  // Outputs page index (from 0) of the form; first is the run's first page.
  virtual void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                          const TPrintPageSettings& settings) = 0;
  // Ends the job after its last page (raises on failure).
  virtual void End() = 0;
  // Ends a cancelled or failed job (raises on failure).
  virtual void Abort() = 0;
};

// Maps a canvas of a printed page as the full report prints and draws the page: the
// form's page size and margins, fit and centre.
void PrintMappedPage(TCanvas& canvas, TFullReportForm& form, int pageIndex, std::uint8_t mode,
                     const TPrintPageSettings& settings);

// The workbook output: a worksheet per page; saved to the file at the end of the run,
// also a cancelled or failed one (with the pages exported so far).
class TExcelPrintOutput : public TPrintOutput {
 public:
  TExcelPrintOutput(std::string fileName, TFileEnv& env);
  ~TExcelPrintOutput() override;
  void Begin() override;
  void OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool first,
                  const TPrintPageSettings& settings) override;
  void End() override;
  void Abort() override { End(); }
  int PageCount() const;

 private:
  std::string fileName_;
  TFileEnv* env_;
  std::unique_ptr<TOutToExcel> excel_;
};

struct TFullPrintJob {
  TPageRanges Records;  // {(0, 0)}: the current record
  TPageRanges Pages;
  bool BlankForm = false;
  TPrintPageSettings Page;
};

// A pagination that finds a report's pages one per step (a preview drives it from its
// event loop).
class TSteppedPagination {
 public:
  virtual ~TSteppedPagination() = default;
  // Finds the next page; False once pagination has ended (Error() tells how).
  virtual bool Step() = 0;
  virtual bool Finished() const = 0;
  virtual const std::string& Error() const = 0;
  // Pages found so far.
  virtual int PageCount() const = 0;
};

// The frame every print run of the reports shares: Start, Step, Cancel and Finish as
// above, the ending (a run that output every page ends its output, a cancelled or failed
// one aborts it, the tree positions of before the run come back) and the errors kept, one
// per line. A run says how it begins, which page comes next and how a page and the end
// reach its output.
class TSteppedPrintRun {
 public:
  virtual ~TSteppedPrintRun() = default;
  TSteppedPrintRun(const TSteppedPrintRun&) = delete;
  TSteppedPrintRun& operator=(const TSteppedPrintRun&) = delete;

  // Saves the tree positions, counts the pages the run will output and begins the job.
  // A job that does not begin ends the run at once (Finished, the error kept).
  void Start();
  // Outputs the next page; False once the run has ended (then Error() tells how).
  bool Step();
  // Asks the run to end before its next page.
  void Cancel() { cancelled_ = true; }
  // Cancels and ends the run now (the page under way is always complete).
  void Finish();

  bool Finished() const { return finished_; }
  bool Succeeded() const { return succeeded_; }
  bool Cancelled() const { return cancelled_; }
  // The errors of the run, one per line; empty when none.
  const std::string& Error() const { return error_; }
  // The pages the run outputs when it is not cancelled, and those output so far.
  std::int64_t Total() const { return total_; }
  std::int64_t Done() const { return done_; }
  // Called before each page with the page's ordinal (from 1) and Total().
  std::function<void(std::int64_t ordinal, std::int64_t total)> OnProgress;

 protected:
  TSteppedPrintRun() = default;
  // For the destructors of the runs: a run still going is cancelled and ended.
  void EndIfRunning() noexcept;
  // The tree under root goes back to its present positions when the run ends (and when
  // ReturnToKeptPositions asks).
  void KeepPositions(TClientDS* root);
  void ReturnToKeptPositions();
  // Counts the pages into total_ and begins the output; raises when the job cannot begin.
  virtual void BeginRun() = 0;
  // Positions the run on its next page; False when there is none.
  virtual bool NextPage() = 0;
  // Outputs the page NextPage found; first: the run's first page.
  virtual void OutputPage(bool first) = 0;
  // Ends the output after its last page (complete) or aborts it.
  virtual void EndOutput(bool complete) = 0;
  // The run is ending (before its output ends).
  virtual void RunEnding() {}
  std::int64_t total_ = 0;

 private:
  void EndRun(bool success);
  void AddError(const std::string& message);
  TClientDS* root_ = nullptr;
  TClientDSBookmark positions_;
  bool started_ = false, finished_ = false, succeeded_ = false, cancelled_ = false, begun_ = false;
  std::int64_t done_ = 0;
  std::string error_;
};

class TFullPrintRun : public TSteppedPrintRun {
 public:
  TFullPrintRun(TFullReport& report, TFullPrintJob job, std::unique_ptr<TPrintOutput> output);
  // A run still going is cancelled and ended.
  ~TFullPrintRun() override;

 protected:
  void BeginRun() override;
  bool NextPage() override;
  void OutputPage(bool first) override;
  void EndOutput(bool complete) override;
  void RunEnding() override;

 private:
  // The walk over records and pages, shared by the count and the output.
  struct TWalk {
    std::size_t range = 0;
    std::int64_t record = 0;
    bool inRange = false, inRecord = false;
    std::size_t pageRange = 0;
    std::int64_t page = 0;
    std::int64_t recordPages = 0;
  };
  // Positions the data on the next page's record; False when the walk is over.
  bool Walk(TWalk& w, std::int64_t& page);
  TDataSet* RootDataSet() const;

  TFullReport& report_;
  TFullReportForm& form_;
  TFullPrintJob job_;
  std::unique_ptr<TPrintOutput> output_;
  TClientDS* root_ = nullptr;
  TWalk walk_;
  std::int64_t page_ = 0;
};
