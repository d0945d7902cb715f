/*
 * Runs a paged print job one step at a time and turns exceptions from its start, pages and end
 * into error lines. The shared frame holds the run's state, and each way of ending passes through
 * EndRun, which closes the output and restores the tree positions. The full report's run supplies
 * the walk over records and pages, used once to count and again to print. The workbook output
 * collects sheets and saves them when the run ends.
 */
#include "report/fullprint.h"

#include "base/exception.h"
#include "db/dataset.h"
#include "report/excel.h"
#include "report/fullreport.h"

namespace {

// Call this only inside a catch handler: it rethrows the exception being handled to learn its
// type, and with none active the program would terminate.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

}  // namespace

void PrintMappedPage(TCanvas& canvas, TFullReportForm& form, int pageIndex, std::uint8_t mode,
                     const TPrintPageSettings& settings) {
  const int l = form.LeftMargin, t = form.TopMargin, r = form.RightMargin, b = form.BottomMargin;
  // The mapping gets the area inside the margins: a 2100 by 2970 form with margins of 50 leaves
  // 2000 by 2870. It comes first because PrintPage needs the resulting scale.
  const int scale = SetPrintMapping(canvas, settings.Centre, settings.Fit, l, t, r, b, form.PageWidth - l - r,
                                    form.PageHeight - t - b);
  form.PrintPage(canvas, pageIndex, mode, scale);
}

// ---------------------------------------------------------------- workbook output

TExcelPrintOutput::TExcelPrintOutput(std::string fileName, TFileEnv& env) : fileName_(std::move(fileName)), env_(&env) {}

TExcelPrintOutput::~TExcelPrintOutput() = default;

void TExcelPrintOutput::Begin() { excel_ = std::make_unique<TOutToExcel>(*env_); }

void TExcelPrintOutput::OutputPage(TFullReportForm& form, int pageIndex, std::uint8_t mode, bool,
                                   const TPrintPageSettings&) {
  TOutToExcelPage& page = excel_->NewPage(form.Report ? form.Report->ReportName : std::string());
  form.ExportPage(page, pageIndex, mode);
  excel_->FlushPage();
}

void TExcelPrintOutput::End() {
  if (!excel_) return;
  // the workbook object goes whether saving works or not
  std::unique_ptr<TOutToExcel> excel = std::move(excel_);
  // With no page exported, no file is written.
  if (excel->PageCount() > 0) excel->SaveAs(fileName_);
}

int TExcelPrintOutput::PageCount() const { return excel_ ? excel_->PageCount() : 0; }

// ---------------------------------------------------------------- the frame of a run

void TSteppedPrintRun::EndIfRunning() noexcept {
  try {
    // A run that was never started has no job to end, and Finish leaves a finished one alone.
    if (started_) Finish();
  } catch (...) {
    // ending without raising: a run that ends this way has already failed or been given up
  }
}

void TSteppedPrintRun::KeepPositions(TClientDS* root) {
  root_ = root;
  positions_.clear();
  if (root_) GetDSTreeBookmark(root_, positions_);
}

void TSteppedPrintRun::ReturnToKeptPositions() {
  if (root_ && !positions_.empty()) GotoDSTreeBookmark(root_, positions_);
}

void TSteppedPrintRun::AddError(const std::string& message) {
  if (!error_.empty()) error_ += "\n";
  error_ += message;
}

void TSteppedPrintRun::Start() {
  if (started_) return;
  started_ = true;
  try {
    BeginRun();
    begun_ = true;
  } catch (...) {
    AddError(CurrentMessage());
    // begun_ is still false here, so EndRun restores the positions without ending a job that never
    // began.
    EndRun(false);
  }
}

bool TSteppedPrintRun::Step() {
  if (!started_) Start();
  if (finished_) return false;
  if (cancelled_) {
    EndRun(false);
    return false;
  }
  try {
    if (!NextPage()) {
      EndRun(true);
      return false;
    }
    // Pages beyond the count raise the total, so progress cannot pass it: after 5 of 5, a sixth
    // page reports 6 of 6.
    if (done_ + 1 > total_) total_ = done_ + 1;
    if (OnProgress) OnProgress(done_ + 1, total_);
    OutputPage(done_ == 0);
    // Counted only after the output returns, so a page that raised is not included in Done().
    ++done_;
    return true;
  } catch (...) {
    AddError(CurrentMessage());
    EndRun(false);
    return false;
  }
}

void TSteppedPrintRun::Finish() {
  cancelled_ = true;
  // Marking the run started keeps a later Start from beginning a job after it was finished.
  started_ = true;
  if (!finished_) EndRun(false);
}

void TSteppedPrintRun::EndRun(bool success) {
  finished_ = true;
  RunEnding();
  if (begun_) {
    // Cleared before the call, so the output is ended once even if ending it raises.
    begun_ = false;
    try {
      // a run without a page ends its job without output
      EndOutput(success && done_ > 0);
    } catch (...) {
      AddError(CurrentMessage());
      success = false;
    }
  }
  try {
    ReturnToKeptPositions();
  } catch (...) {
    AddError(CurrentMessage());
    success = false;
  }
  succeeded_ = success && error_.empty();
}

// ---------------------------------------------------------------- the full report's run

TFullPrintRun::TFullPrintRun(TFullReport& report, TFullPrintJob job, std::unique_ptr<TPrintOutput> output)
    : report_(report), form_(report.FullForm()), job_(std::move(job)), output_(std::move(output)) {}

TFullPrintRun::~TFullPrintRun() { EndIfRunning(); }

TDataSet* TFullPrintRun::RootDataSet() const { return root_ ? root_->GetDataSet() : nullptr; }

void TFullPrintRun::BeginRun() {
  // A blank form leaves root_ null, so no positions are kept and no dataset is moved.
  if (!job_.BlankForm) root_ = report_.DataSource().GetClientDS();
  KeepPositions(root_);
  // the pages this run outputs: the records asked, each with its real pages
  TWalk count;
  std::int64_t page = 0;
  while (Walk(count, page)) ++total_;
  form_.RecordNo = 0;
  // Counting moved the cursor. It must be back before printing, because the range (0, 0) prints
  // whichever record is current.
  ReturnToKeptPositions();
  output_->Begin();
}

bool TFullPrintRun::Walk(TWalk& w, std::int64_t& page) {
  TDataSet* ds = job_.BlankForm ? nullptr : RootDataSet();
  for (;;) {
    if (w.range >= job_.Records.size()) return false;
    const TPageRange rr = job_.Records[w.range];
    if (!w.inRange) {
      // Range (0, 0) skips this and stays on the current record. For range 3-7 the cursor moves 2
      // from the first record; reaching Eof means the range starts past the last record.
      if (ds && rr.First >= 1) {
        DSTreeFirst(root_);
        ds->MoveBy(rr.First - 1);
        if (ds->Eof()) {
          ++w.range;
          continue;
        }
      }
      if (rr.Last < rr.First) {
        ++w.range;
        continue;
      }
      w.inRange = true;
      w.record = rr.First;
      w.inRecord = false;
    }
    if (!w.inRecord) {
      form_.RecordNo = static_cast<std::int32_t>(w.record);
      // Asked once the record is current, as the number of output pages can differ from record to
      // record.
      w.recordPages = job_.BlankForm ? form_.PageCount() : form_.OutputPageCount();
      w.pageRange = 0;
      w.page = job_.Pages.empty() ? 1 : job_.Pages.front().First;
      w.inRecord = true;
    }
    while (w.pageRange < job_.Pages.size()) {
      const TPageRange pr = job_.Pages[w.pageRange];
      if (w.page < pr.First) w.page = pr.First;
      if (w.page < 1) w.page = 1;
      if (w.page > pr.Last || w.page > w.recordPages) {
        // the rest of this range is past the record's pages: on with the next range
        if (++w.pageRange < job_.Pages.size()) w.page = job_.Pages[w.pageRange].First;
        continue;
      }
      // The walk's state already points at the following page, so the next call resumes here. With
      // pages 3-6 on a record of 4 pages, it returns 3 and 4, then leaves the range at 5.
      page = w.page++;
      return true;
    }
    // this record is done
    form_.RecordNo = 0;
    w.inRecord = false;
    bool atEnd = false;
    if (ds) {
      ds->MoveBy(1);
      atEnd = ds->Eof();
    }
    ++w.record;
    // Without a dataset only the range's end stops the repeats, so a blank form with records 1-3
    // comes out three times.
    if (atEnd || w.record > rr.Last) {
      w.inRange = false;
      ++w.range;
    }
  }
}

bool TFullPrintRun::NextPage() { return Walk(walk_, page_); }

void TFullPrintRun::OutputPage(bool first) {
  // The walk counts pages from 1, the output from 0. Mode 0 is passed for a blank form, 1 for one
  // with data.
  output_->OutputPage(form_, static_cast<int>(page_ - 1), job_.BlankForm ? 0 : 1, first, job_.Page);
}

void TFullPrintRun::EndOutput(bool complete) {
  if (complete)
    output_->End();
  else
    output_->Abort();
}

void TFullPrintRun::RunEnding() { form_.RecordNo = 0; }
