#pragma once
// "预览" of the statistics reports: the free-total report (type 400) and the summed
// free-total report (type 410).
//
// A free-total preview calculates first: when it is shown it puts the data node on its
// first record and takes the records in batches of 30, one batch per turn of the event
// loop, with "正在统计第n记录 共m记录" in the status bar; while it calculates only the
// zoom, "退出预览" and the status bar's cancel question ("取消统计吗?", Yes closes) work,
// and "设置动态标题", "打印", "指定页", the page buttons and "输出零值" are disabled. A data
// node without records shows page 1 without results and says
// "节点“<alias>”没有数据，无法统计！"; an error of the calculation is shown under
// "统计出现错误" and closes the preview. The blank form calculates nothing.
//
// A summed preview has its sums made before it opens (SumResults) and pages at once.
//
// Both page "n/m" through table pages times rows (columns), zoom with the fitting zooms of
// the other previews, switch "输出零值" (the report's OutputZeroValues) and print through
// the kinds' print dialog, one page per turn ("正在打印第 n 页 共 m 页"; "取消打印吗?").

#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "report/ui/steppreview.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/statisticsprint.h"
#include "reportkinds/sumfreetotal.h"

class QCheckBox;

namespace reportkinds {

class TFreeTotalPrintDlg;

// Output page pageIndex (from 0) of a statistics form drawn into an image at scale
// percent of a screen of ppi pixels per inch.
QImage RenderStatisticsPage(TReportForm& form, int pageIndex, bool withData, int scalePercent, int ppi = 96);

class TFreeTotalPreviewDlg : public gui::TSteppedPreviewDlg {
 public:
  explicit TFreeTotalPreviewDlg(QWidget* parent = nullptr);
  ~TFreeTotalPreviewDlg() override;

  // A free-total or summed free-total report; any other raises "报表无效，无法预览！".
  void SetReport(TEasyReport* report);

  bool Calculating() const { return calc_ != nullptr; }
  QCheckBox* ZeroBox() const { return zeroBox_; }

  void DynTitlesClick() override;
  void PrintClick() override;
  void ZeroBoxClick();
  // A run of ranges into output; one that output every page shows doneText in the status bar.
  void StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output,
                  std::string doneText = {});
  TSteppedPrintRun* PrintRun() const { return Run(); }

  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TFreeTotalPrintDlg&)> OnPrintDialog;

 protected:
  // The calculation comes first; the summed report and the blank form have their pages at
  // once.
  void PreviewStart() override;
  QImage RenderPage(int n, int scale) override;
  // No pagination: the pages are known (table pages times rows or columns).
  int PagesFound() const override { return OutputPages(); }
  int PagesCounted() const override { return OutputPages(); }
  void DropPartialPagination() override {}
  bool Preparing() const override { return calc_ != nullptr; }
  const char* StopQuestion() const override { return "取消统计吗?"; }
  void ResumePreparing() override;
  void UpdateNavButtons() override;
  void done(int r) override;

 private:
  void CalcStep();
  void CalcDone();
  // Shows an error of the calculation; the preview then closes (its pages have no results).
  void CalcFailed(const std::string& error);
  int OutputPages() const;
  bool WithData() const { return !FBlankForm && (sum_ || free_->Calculated); }

  TEasyReport* report_ = nullptr;
  TReportForm* form_ = nullptr;
  TFreeTotalReportForm* free_ = nullptr;
  TSumFreeTotalReportForm* sum_ = nullptr;
  std::unique_ptr<TFreeTotalCalculation> calc_;
  int recordTotal_ = -1;
  QCheckBox* zeroBox_;
};

// The runner's previews: shown modally over parent. The summed report's sums are made
// first (their errors raise; no preview opens).
void ShowFreeTotalPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent);
void ShowSumFreeTotalPreview(TEasyReport& report, TFileEnv& files, bool blankForm, QWidget* parent);

}  // namespace reportkinds
