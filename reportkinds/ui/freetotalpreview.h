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

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <memory>

#include "reportkinds/freetotal.h"
#include "reportkinds/statisticsprint.h"
#include "reportkinds/sumfreetotal.h"

class QCheckBox;
class QLabel;
class QStatusBar;
class QToolButton;

namespace gui {
class TScaleImage;
class TScaleList;
class TWheelScrollBox;
}  // namespace gui

namespace reportkinds {

class TFreeTotalPrintDlg;

// Output page pageIndex (from 0) of a statistics form drawn into an image at scale
// percent of a screen of ppi pixels per inch.
QImage RenderStatisticsPage(TReportForm& form, int pageIndex, bool withData, int scalePercent, int ppi = 96);

class TFreeTotalPreviewDlg : public QDialog {
 public:
  explicit TFreeTotalPreviewDlg(QWidget* parent = nullptr);
  ~TFreeTotalPreviewDlg() override;

  bool FBlankForm = false;
  // A free-total or summed free-total report; any other raises "报表无效，无法预览！".
  void SetReport(TEasyReport* report);
  void GoToPage(int n);
  void DrawCurrentPage();

  int PageNo() const { return pageNo_; }
  int PageCount() const { return pageCount_; }
  int Scale() const { return scale_; }
  bool Calculating() const { return calc_ != nullptr; }
  QString PageLabel() const;
  QString ProgressText() const;
  const QImage& PagePicture() const;
  QCheckBox* ZeroBox() const { return zeroBox_; }
  gui::TScaleList* ScaleList() const { return scaleList_; }
  gui::TWheelScrollBox* ScrollBox() const { return scrollBox_; }

  void DynTitlesClick();
  void GotoPageClick();
  void PrintClick();
  void ScaleList1Click();
  void ZeroBoxClick();
  void StatusBar1Click();
  void StartPrint(TPageRanges ranges, TPrintPageSettings page, std::unique_ptr<TPageOutput> output);
  TStatisticsPrintRun* PrintRun() const { return run_.get(); }

  // Prepares the print dialog before it is shown (tests answer it); False prints nothing.
  std::function<bool(TFreeTotalPrintDlg&)> OnPrintDialog;
  std::function<bool(const std::string& text, const std::string& caption)> Ask;
  std::function<void(const std::string& text, const std::string& caption)> ShowError;

  QToolButton* Button(const char* hint) const;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PreviewStart();
  void CalcStep();
  void CalcDone();
  void UpdatePageLabel();
  void UpdateButtons();
  void UpdateImageSize();
  void Redraw();
  void PrintStep();
  void PrintDone();
  int OutputPages() const;

  TEasyReport* report_ = nullptr;
  TReportForm* form_ = nullptr;
  TFreeTotalReportForm* free_ = nullptr;
  TSumFreeTotalReportForm* sum_ = nullptr;
  std::unique_ptr<TFreeTotalCalculation> calc_;
  int recordTotal_ = -1;
  std::unique_ptr<TStatisticsPrintRun> run_;
  QPrinter printer_;
  bool started_ = false, asking_ = false, stepDeferred_ = false;
  int pageNo_ = 0, pageCount_ = 0, scale_ = 100;

  QStatusBar* statusBar_;
  QLabel *firstPanel_, *pagePanel_, *progressPanel_;
  gui::TWheelScrollBox* scrollBox_;
  QWidget* background_;
  gui::TScaleImage* image_;
  gui::TScaleList* scaleList_;
  QCheckBox* zeroBox_;
  std::vector<QToolButton*> buttons_;
};

// The runner's previews: shown modally over parent. The summed report's sums are made
// first (their errors raise; no preview opens).
void ShowFreeTotalPreview(TEasyReport& report, bool blankForm, QWidget* parent);
void ShowSumFreeTotalPreview(TEasyReport& report, bool blankForm, QWidget* parent);

}  // namespace reportkinds
