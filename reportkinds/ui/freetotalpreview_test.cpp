// The statistics previews over the sample: the sample's 年度考核统计表 opened by the runner,
// calculated one batch per turn with the commands that draw or print waiting for it,
// printed to a PDF file and a workbook and drawn as a picture; an empty node and errors of
// the calculation are shown; the fitting zooms; the summed report pages through its
// columns. FREETOTAL_TEST_KEEP=<folder> keeps the pictures and files made.
#include "reportkinds/ui/freetotalpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/exception.h"
#include "base/scoped_tmpdir.h"
#include "base/testzip.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/ui/previewcontrols.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/runner/ui/previews.h"
#include "reportkinds/ui/printdlg.h"
#include "reportkinds/ui/printoutputs.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

// Runs the event loop until done() holds or ten seconds have passed. The condition is looked at
// before each turn, so one that already holds processes no events. A timeout is not reported, so
// the caller must check the state it waited for.
void Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents();
}

// The -layout switch keeps the words in the order they have on the page, which the order check of
// the printing test needs. A failing or absent pdftotext gives an empty string. The path stands in
// single quotes in the command, so it must not contain one itself.
std::string PdfText(const std::string& pdf) {
  const std::string txt = pdf + ".txt";
  const std::string cmd = "pdftotext -layout '" + pdf + "' '" + txt + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Does nothing unless the variable is set. A later run replaces the files of an earlier one, since
// they keep their plain names.
void Keep(const std::string& file) {
  if (const char* keep = std::getenv("FREETOTAL_TEST_KEEP")) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(file, std::filesystem::path(keep) / std::filesystem::path(file).filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

class FreeTotalPreview : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    report = runner.LoadReportByName(kSampleFreeTotalName, false, SampleDBID, db.Root(), nullptr, nullptr);
  }
  void TearDown() override {
    // The report goes first, before the base class takes its sample folder down.
    report.reset();
    SampleFolder::TearDown();
  }
  // The cast is unchecked: it holds because SetUp loads the free-total sample and no test puts
  // another kind of report here.
  TFreeTotalReportForm& Form() { return static_cast<TFreeTotalReport&>(*report).FreeTotalForm(); }
  TRootDB db;
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TEasyReport> report;
};

TEST_F(FreeTotalPreview, CalculatesStepByStepThenShowsPrintsAndExports) {
  TFreeTotalPreviewDlg d;
  std::string shown;
  // Messages are gathered here, so an empty string further down proves that none was shown.
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text + "\n"; };
  d.SetReport(report.get());
  d.show();
  // while it calculates, the commands that draw or print pages wait
  Turn([&] { return d.Calculating(); });
  ASSERT_TRUE(d.Calculating());
  // The sample's 5 records fit into one batch of 30, so the count can be seen at 0 only before the
  // loop turns again. The checks up to the next Turn therefore must not process events.
  EXPECT_EQ(d.ProgressText(), "正在统计第0记录 共5记录");
  for (const char* b : {"设置动态标题", "打印", "指定页", "首页", "下一页"})
    EXPECT_FALSE(d.Button(b)->isEnabled()) << b;
  EXPECT_FALSE(d.ZeroBox()->isEnabled());
  EXPECT_TRUE(d.Button("退出预览")->isEnabled());
  // The page number becomes 1 only when the results are there, so this wait covers the whole
  // calculation.
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(d.Calculating());
  EXPECT_EQ(d.PageLabel(), "1/1");
  EXPECT_EQ(d.ProgressText(), "");
  for (const char* b : {"设置动态标题", "打印", "指定页"}) EXPECT_TRUE(d.Button(b)->isEnabled()) << b;
  EXPECT_FALSE(d.PagePicture().isNull());

  ScopedTmpDir dir;
  const std::string png = dir.Dir() + "/年度考核统计表.png";
  ASSERT_TRUE(d.PagePicture().save(QString::fromStdString(png)));
  Keep(png);
  const std::string pdf = dir.Dir() + "/年度考核统计表.pdf";
  d.StartPrint({{1, 1}}, TPrintPageSettings{}, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  // Pages are printed one per turn and the run is gone when it has ended; the file is read only
  // after that.
  Turn([&] { return d.PrintRun() == nullptr; });
  EXPECT_EQ(shown, "");
  Keep(pdf);
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << "pdftotext";
  std::size_t at = 0;
  // The values must come in this order, as each search starts where the previous value was found.
  // The figures belong together: 2 of 5 appraisals give 2 / 5 = 40.00%, and 2 + 3 = 5.
  for (const char* v : {"年度考核统计表", "考核年度数", "5", "优秀（次）", "2", "称职（次）", "3", "优秀比例", "40.00%",
                        "称职以上（次）", "5", "平均考核年度", "2023", "第1页"}) {
    const std::size_t p = text.find(v, at);
    ASSERT_NE(p, std::string::npos) << v << "\n" << text;
    at = p;
  }
  const std::string xlsx = dir.Dir() + "/年度考核统计表.xlsx";
  d.StartPrint({{1, 1}}, TPrintPageSettings{}, std::make_unique<TExcelPageOutput>(xlsx, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  EXPECT_EQ(shown, "");
  Keep(xlsx);
  // A workbook keeps texts in the shared strings and numbers in the sheet, so both parts are
  // searched as one text. Unlike in the PDF, the order is not checked.
  const std::string cells = ZipMember(xlsx, "xl/sharedStrings.xml") + ZipMember(xlsx, "xl/worksheets/sheet1.xml");
  for (const char* v : {"优秀比例", "40.00%", "称职以上（次）", "2023"}) EXPECT_NE(cells.find(v), std::string::npos) << v;

  // the print dialog is offered the output pages
  int pages = 0;
  // The hook runs inside PrintClick, so pages is set when that returns. False ends it without
  // printing; a 0 would mean that the dialog was offered no range.
  d.OnPrintDialog = [&](TFreeTotalPrintDlg& dlg) {
    pages = dlg.GetPageRanges().empty() ? 0 : static_cast<int>(dlg.GetPageRanges()[0].Last);
    return false;
  };
  d.PrintClick();
  EXPECT_EQ(pages, 1);

  // zero values: shown when asked for
  d.ZeroBox()->click();
  // The switch is kept in the report and not in the preview, so it outlasts the window.
  EXPECT_TRUE(report->OutputZeroValues);
}

TEST_F(FreeTotalPreview, FieldDispatchersDoubleThePagesInThePreview) {
  auto list = std::make_unique<TFieldDispatches>(report.get());
  list->SetFieldNames("A15__A1517");
  list->SetTitleExpr("A15__A1517");
  // The dispatchers must be in place before the preview is shown, because the calculation starts
  // then and its results decide the number of pages.
  Form().SetDispatches(std::move(list));
  TFreeTotalPreviewDlg d;
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  // One table page times two dispatched results makes 2 output pages, where the same form without
  // dispatchers has 1.
  EXPECT_EQ(d.PageLabel(), "1/2");
  EXPECT_TRUE(d.Button("下一页")->isEnabled());
  d.Button("尾页")->click();
  EXPECT_EQ(d.PageLabel(), "2/2");
}

TEST_F(FreeTotalPreview, AnEmptyNodeIsNamedAndTheBlankFormCalculatesNothing) {
  // the appraisals emptied (in the working copy of this test only)
  TDataSet* data = Form().DataNode()->GetDataSet();
  // Going to the first record before each deletion makes the loop independent of where Delete
  // leaves the cursor.
  while (!data->IsEmpty()) {
    data->First();
    data->Delete();
  }
  TFreeTotalPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += text; };
  d.SetReport(report.get());
  d.show();
  // The wait is for the message and not for page 1.
  Turn([&] { return !shown.empty(); });
  EXPECT_EQ(shown, "节点“年度考核”没有数据，无法统计！");
  EXPECT_EQ(d.PageNo(), 1) << "page 1 stays shown, without results";
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.Calculating());

  TFreeTotalPreviewDlg blank;
  // Set before the preview is shown, since showing it decides whether to calculate.
  blank.FBlankForm = true;
  // The emptied report serves again: a blank form needs no records.
  blank.SetReport(report.get());
  blank.show();
  Turn([&] { return blank.PageNo() == 1; });
  EXPECT_FALSE(blank.Calculating());
  EXPECT_EQ(blank.PageLabel(), "1/1");
}

TEST_F(FreeTotalPreview, AnErrorOfTheCalculationIsShownBeforeThePreviewCloses) {
  auto& g = Form().GetPage(0);
  // Cells with other contents fail the cast and stay as they are. The new expression divides by
  // zero for a record whose A15__A1521 is 2023, as 2023 - 2023 = 0, so the error comes while
  // records are being taken and not before.
  for (TCell* cell : g.Cells())
    if (auto* sum = dynamic_cast<TFreeTotalSumContent*>(cell->Content())) sum->SetSumExpr("1 / (A15__A1521 - 2023)");
  TFreeTotalPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return !d.isVisible(); });
  EXPECT_FALSE(d.isVisible());
  // rfind with position 0 looks only at the start, so this is a "starts with" test. What follows
  // is the expression's own error text, of which the next check asks only that it is there.
  EXPECT_EQ(shown.rfind("统计出现错误:", 0), 0u) << shown;
  EXPECT_GT(shown.size(), std::string("统计出现错误:").size());
  // A calculation broken off must not count as done, or its partial sums would pass for results.
  EXPECT_FALSE(Form().Calculated);
}

TEST_F(FreeTotalPreview, ADispatcherConditionThatDoesNotCompileIsShownNotCountedAsZero) {
  auto list = std::make_unique<TExprDispatches>(report.get());
  // The item is filled while it is still held here; after Add the list owns it and d is empty.
  auto d = list->NewItem();
  d->SetTitle("近年");
  // The comparison lacks its right side, so the condition cannot be compiled. Without an error the
  // dispatcher would look like one that matches no record.
  static_cast<TExprDispatchor&>(*d).SetCondition("A15__A1521 >=");
  list->Add(std::move(d));
  Form().SetDispatches(std::move(list));
  TFreeTotalPreviewDlg p;
  std::string shown;
  p.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text; };
  p.SetReport(report.get());
  p.show();
  Turn([&] { return !p.isVisible(); });
  EXPECT_FALSE(p.isVisible());
  // The message names the dispatcher by its title, so a user with several can find the wrong one.
  EXPECT_EQ(shown.rfind("统计出现错误:记录分派器“近年”的条件有错误：", 0), 0u) << shown;
  EXPECT_FALSE(Form().Calculated);
}

TEST_F(FreeTotalPreview, CancellingTheCalculationClosesAndFitZoomsStayPositive) {
  TFreeTotalPreviewDlg d;
  // Yes is answered to the cancel question alone; any other question gets No.
  d.Ask = [](const std::string& text, const std::string&) { return text == "取消统计吗?"; };
  d.SetReport(report.get());
  d.resize(300, 200);
  d.show();
  // the fitting zooms of a small window stay within the list's range
  for (int which : {0, -1, -2}) {
    // Setting the value only selects the entry; the click handler called next applies it. The
    // window is small enough that an unlimited fit could fall below 10 percent.
    d.ScaleList()->SetScaleValue(which);
    d.ScaleList1Click();
    EXPECT_GE(d.Scale(), 10) << which;
  }
  // The cancel question belongs to a running calculation, so the click has to wait for one.
  Turn([&] { return d.Calculating(); });
  d.StatusBar1Click();
  // No turn of the loop lies between the click and this check: the preview closes within the
  // click.
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(Form().Calculated);
}

TEST_F(FreeTotalPreview, TheRunnerOpensTheSamplesStatistics) {
  InstallReportPreviews(runner);
  EXPECT_TRUE(runner.HasPreview(400));
  EXPECT_TRUE(runner.HasPreview(410));
  std::string label;
  // Running the report blocks in the modal preview's own event loop, so the answer must be queued
  // beforehand. The timer may fire before the window is up, hence the wait inside it.
  QTimer::singleShot(0, [&label] {
    Turn([] { return QApplication::activeModalWidget() != nullptr; });
    if (auto* w = dynamic_cast<TFreeTotalPreviewDlg*>(QApplication::activeModalWidget())) {
      Turn([w] { return w->PageNo() == 1; });
      label = w->PageLabel().toStdString();
      // Ends the modal loop; without it RunReportByName would not return.
      w->reject();
    }
  });
  runner.RunReportByName(kSampleFreeTotalName, SampleDBID, db.Root(), nullptr);
  EXPECT_EQ(label, "1/1");
}

// A summed report over results of its own: rows B, A, B give two columns.
struct SumOverRows {
  SumOverRows() {
    auto ds = std::make_unique<TKXClientDataSet>();
    ds->FieldDefs().Add("R__ROW", ftInteger);
    ds->FieldDefs().Add("R__TITLE", ftString, 20);
    ds->FieldDefs().Add("R__NUM", ftFloat);
    ds->CreateDataSet();
    // All three records belong to row 1. By title they give column B with 1 + 4 = 5 and column A
    // with 2.
    for (auto [title, v] : {std::pair{"B", 1.0}, {"A", 2.0}, {"B", 4.0}})
      ds->AppendRecord({Variant(1), Variant(title), Variant(v)});
    // Makes the appended records the original data instead of pending changes.
    ds->MergeChangeLog();
    node = TClientDS::Create();
    TDataSetNode v;
    v.AliasName = "R";
    node->SetNodeValues(v, "");
    node->SetDataSet(std::move(ds));
    node->DataSet()->Open();
    node->SetActive(true);
    report = TEasyReport::Create<TSumFreeTotalReport>(2100, 2970);
    report->DataSource().SetClientDS(node.get());
    TSumFreeTotalReportForm& f = report->SumForm();
    f.ResultInfo().SetRowNoField("R__ROW");
    f.ResultInfo().SetDispatcherTitleField("R__TITLE");
    f.SetHasDispatches(true);
    // Three table pages with one sum cell each; with the two columns they make 3 * 2 = 6 output
    // pages.
    for (int p = 0; p < 3; ++p) {
      TRptCustomGrid& g = f.Pages().AddPage();
      TCell* c = g.NewCell();
      c->SetBoundsRect(Rect(100, 100, 900, 200));
      c->Background().SetFormat(DefaultBGFormat());
      for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
      g.Add(c);
      auto sum = std::make_unique<TSumFreeTotalSumContent>(c);
      // Matches the 1 that each record holds in R__ROW.
      sum->SetRowNo(1);
      sum->SetValueField("R__NUM");
      c->AdoptContent(std::move(sum));
    }
    // The preview does not make the sums of a summed report, so they have to exist before it gets
    // the report.
    f.SumResults();
  }
  // Declared before the report, which keeps a plain pointer to it: members are destroyed in
  // reverse order, so the report goes first.
  std::unique_ptr<TClientDS> node;
  std::unique_ptr<TSumFreeTotalReport> report;
};

TEST(SumFreeTotalPreview, PagesThroughTheColumnsAndTheBlankForm) {
  SumOverRows sum;
  auto& report = sum.report;
  std::string shown;
  TFreeTotalPreviewDlg d;
  d.ShowError = [&](const std::string& text, const std::string&) { shown += text; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1; });
  EXPECT_EQ(d.PageLabel(), "1/6");
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(d.Calculating());
  TFreeTotalPreviewDlg blank;
  blank.ShowError = d.ShowError;
  blank.FBlankForm = true;
  blank.SetReport(report.get());
  blank.show();
  Turn([&] { return blank.PageNo() == 1; });
  // The blank form has no columns to multiply by, which leaves the 3 table pages.
  EXPECT_EQ(blank.PageLabel(), "1/3");
}

// A run keeps every error it meets, one per line: a workbook that could not be saved after
// a failed page is said too.
TEST(StatisticsPrint, EveryErrorOfARunIsKept) {
  struct Output : TPageOutput {
    int failAt = 0, pages = 0;
    bool endFails = false;
    void Begin() override {}
    void OutputPage(const TOutputPage&, bool, const TPrintPageSettings&) override {
      // The page is counted before it fails, so failAt 2 leaves pages at 2. The count is at least
      // 1 here, so failAt 0 means that no page fails.
      if (++pages == failAt) throw Exception("纸张用完");
    }
    void End() override {
      if (endFails) throw Exception("保存失败");
    }
    // Abort fails like End, so a run stopped by a bad page can meet a second error.
    void Abort() override { End(); }
  };
  struct Case {
    int failAt;
    bool endFails;
    int pages;
    const char* error;
  };
  SumOverRows sum;
  TSumFreeTotalReportForm& form = sum.report->SumForm();
  // The range has 3 pages. In the last case page 2 fails, the remaining page is not output, and
  // closing the output fails as well: 2 pages and both messages, in the order they occurred.
  for (const Case& c : {Case{0, false, 3, ""}, Case{2, false, 2, "纸张用完"}, Case{0, true, 3, "保存失败"},
                        Case{2, true, 2, "纸张用完\n保存失败"}}) {
    auto output = std::make_unique<Output>();
    // The run takes the pointer, but the object stays where it is, so this reference is good for
    // as long as the run lives.
    Output& out = *output;
    out.failAt = c.failAt;
    out.endFails = c.endFails;
    TStatisticsPrintRun run(form, 6, true, {{1, 3}}, {}, std::move(output));
    while (run.Step()) {
    }
    EXPECT_EQ(out.pages, c.pages) << c.error;
    EXPECT_EQ(run.Error(), c.error);
    EXPECT_EQ(run.Succeeded(), std::string(c.error).empty()) << c.error;
  }
}

}  // namespace
