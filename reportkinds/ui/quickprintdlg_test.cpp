// The quick print dialog driven offscreen: the page range follows the records a page,
// a reversed range and a printing error are shown, the preview steps past the last page,
// and the page pictures never replace a file without asking. Each print dialog gives each
// of its accelerators once.
#include "reportkinds/ui/quickprintdlg.h"

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>

#include "base/drawing.h"
#include "base/exception.h"
#include "base/fileenv.h"
#include "base/scoped_tmpdir.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "gui/testsupport.h"
#include "report/ui/fullprintdlg.h"
#include "reportkinds/ui/printdlg.h"

namespace {

using namespace reportkinds;

// A data set of n records made in memory: NAME runs from "P1" to "Pn" and NO from 1 to n, so a
// test can tell from NO which record the grid stands on. With n = 0 the loop adds nothing and the
// data set is open but empty.
struct Records {
  TKXClientDataSet ds;
  explicit Records(int n) {
    ds.FieldDefs().Add("NAME", ftString, 6);
    ds.FieldDefs().Add("NO", ftInteger);
    ds.CreateDataSet();
    // The tests pick fields by these labels and not by the field names: ChooseField("姓名") means
    // NAME.
    ds.FieldByName("NAME")->SetDisplayLabel("姓名");
    ds.FieldByName("NO")->SetDisplayLabel("序号");
    for (int i = 1; i <= n; ++i) {
      ds.Append();
      ds.FieldByName("NAME")->SetAsString("P" + std::to_string(i));
      ds.FieldByName("NO")->SetAsInteger(i);
      ds.Post();
    }
  }
};

// Takes the place of the printer and counts the pages asked for. The counter belongs to the test
// and is held by reference, because the sink is handed over in a unique_ptr and the count is read
// after the run.
struct NullSink : TGridPageSink {
  explicit NullSink(int& pages) : pages_(pages) {}
  void Begin() override {}
  TCanvas& NewPage(bool) override {
    ++pages_;
    drawing_ = std::make_unique<TDrawing>();
    canvas_ = std::make_unique<TMetafileCanvas>(*drawing_, 2100, 2970);
    // The caller gets a reference, so the canvas stays a member and lives until the next page
    // replaces it.
    return *canvas_;
  }
  void End() override {}
  void Abort() override {}
  int& pages_;
  // Declared before canvas_, so that at destruction the canvas goes before the drawing it was
  // built on.
  std::unique_ptr<TDrawing> drawing_;
  std::unique_ptr<TMetafileCanvas> canvas_;
};

// Runs the event loop until done() holds or five seconds have passed. Printing advances one page
// per turn of that loop, so nothing is printed without it. A timeout is not reported here; the
// expectation after the call has to catch it.
void Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QApplication::processEvents();
}

TEST(QuickPrint, PageRangeFollowsTheRecordsAPage) {
  Records r(45);
  TSimpleGridForm d(DefaultFileEnv());
  d.SetDataSet(&r.ds);
  // Three pages for 45 records hold for a default of 15 to 22 records a page; a default outside
  // that range breaks this line.
  EXPECT_EQ(d.MaxPageLabel()->text(), "3");
  d.RecordCountEdit()->setValue(10);
  // 45 records at 10 a page make four full pages and one of 5. The end of the range moves along
  // with the label.
  EXPECT_EQ(d.MaxPageLabel()->text(), "5");
  EXPECT_EQ(d.EndPage()->value(), 5);
  Records none(0);
  d.SetDataSet(&none.ds);
  // No records still count as one page, not zero.
  EXPECT_EQ(d.MaxPageLabel()->text(), "1");
}

TEST(QuickPrint, PrintingAndItsErrorsAreShown) {
  Records r(45);
  TSimpleGridForm d(DefaultFileEnv());
  std::vector<std::string> shown;
  // Caption and text are joined with a colon, so each expected string below checks both.
  d.ShowError = [&](const std::string& t, const std::string& c) { shown.push_back(c + ":" + t); };
  d.Ask = [](const std::string&, const std::string&) { return true; };
  int pages = 0;
  // Called for each run: the sink is new every time, while pages goes on counting across runs.
  d.MakeSink = [&] { return std::make_unique<NullSink>(pages); };
  d.SetDataSet(&r.ds);
  // no field chosen: the button's click shows the message
  d.PrintButton()->click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "错误:没有选择字段");
  d.ChooseField("姓名");
  d.RangeRadio()->setChecked(true);
  // From 3 to 2 is reversed though both pages exist, so the order of the two is what gets refused.
  d.FromPage()->setValue(3);
  d.EndPage()->setValue(2);
  d.PrintButton()->click();
  EXPECT_EQ(shown.back(), "错误:开始页号应小于结束页号。");
  d.EndPage()->setValue(3);
  d.FromPage()->setValue(1);
  d.PrintButton()->click();
  // The caption has changed before any event is processed: the click only starts the run, and the
  // pages follow in Turn.
  EXPECT_EQ(d.PrintButton()->text(), "取消打印");
  // The caption going back to "打印" is the sign that a run is over, after a failure as well as
  // after a success.
  Turn([&] { return d.PrintButton()->text() == "打印"; });
  EXPECT_EQ(pages, 3);
  // a cell that cannot be read stops the run with its message
  d.Grid().OnGetContent = [](TField&, std::string&) { throw Exception("取值出错"); };
  d.PrintButton()->click();
  Turn([&] { return d.PrintButton()->text() == "打印"; });
  // The range is still 1 to 3, so this run gets as far as reading a cell. The two earlier messages
  // are still in the list, hence back().
  EXPECT_EQ(shown.back(), "打印出现错误:取值出错");
}

TEST(QuickPrint, PreviewGoesOnPastTheLastPage) {
  Records r(45);
  TSimpleGridForm d(DefaultFileEnv());
  d.SetDataSet(&r.ds);
  d.ChooseField("姓名");
  // The preview is built on the grid directly, so the columns have to be made from the chosen
  // fields here first.
  d.BuildFields();
  TSimplePreviewDlg p(d.Grid());
  EXPECT_FALSE(p.Picture().isNull());
  // Page 1 is shown on opening; three clicks lead to 4, one past the three pages that 45 records
  // fill.
  for (int i = 0; i < 3; ++i) p.Image1Click();
  EXPECT_EQ(p.PageNo(), 4);
  // The dialog works on the form's own grid by reference, so its steps show in the grid's page and
  // in the data set's position.
  EXPECT_EQ(d.Grid().CurrentPage, 4);
  EXPECT_EQ(d.Grid().DataSet()->FieldByName("NO")->AsInteger(), 45) << "the last record alone";
}

TEST(QuickPrint, PagePicturesAreNumberedAndReplaceNothingUnasked) {
  Records r(45);
  ScopedTmpDir dir;
  // Passes the work on to the real files and keeps a list of the steps, which is searched below.
  TFaultFileEnv files{DefaultFileEnv()};
  TSimpleGridForm d(files);
  d.SetDataSet(&r.ds);
  d.ChooseField("姓名");
  const std::string file = dir.Dir() + "/名单.qvr";
  std::vector<std::string> asked;
  d.Ask = [&](const std::string& t, const std::string&) {
    asked.push_back(t);
    return false;
  };
  // Three pages are saved as 名单.qvr, 名单.qv1 and 名单.qv2. Only the second page's name is taken
  // beforehand, so exactly one question is expected.
  DefaultFileEnv().ReplaceFile(dir.Dir() + "/名单.qv1", "keep");
  d.SaveClick(file);
  EXPECT_TRUE(std::filesystem::exists(file));
  // Refusing one file skips that page only; the page after it is still written.
  EXPECT_TRUE(std::filesystem::exists(dir.Dir() + "/名单.qv2"));
  EXPECT_EQ(DefaultFileEnv().ReadFile(dir.Dir() + "/名单.qv1"), "keep");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("已经存在"), std::string::npos);
  // The format is named because the ending .qv2 does not tell Qt that this is a bitmap.
  QImage page(QString::fromStdString(dir.Dir() + "/名单.qv2"), "BMP");
  EXPECT_FALSE(page.isNull());
  // the pictures went through the form's file layer
  std::set<std::string> written;
  for (const auto& step : files.Steps())
    for (const char* name : {"名单.qvr", "名单.qv2"})
      if (step.second.find(name) != std::string::npos) written.insert(name);
  EXPECT_EQ(written, (std::set<std::string>{"名单.qvr", "名单.qv2"}));
  // agreeing replaces it
  d.Ask = [](const std::string&, const std::string&) { return true; };
  d.SaveClick(file);
  EXPECT_NE(DefaultFileEnv().ReadFile(dir.Dir() + "/名单.qv1"), "keep");
}

// Alt+letter reaches one control of a print dialog: no letter is given twice.
TEST(PrintDialogs, EachAcceleratorIsGivenOnce) {
  QPrinter printer;
  gui::TFreeTotalPrintDlg freeTotal(printer);
  gui::TPrintDlg full(printer);
  TSPrintDlg columnar(printer);
  TCPrintDlg card(printer);
  TSimpleGridForm quick(DefaultFileEnv());
  const std::pair<const char*, QWidget*> dialogs[] = {
      {"free total", &freeTotal}, {"full report", &full}, {"columnar", &columnar}, {"card", &card}, {"quick", &quick}};
  for (const auto& [what, dialog] : dialogs) {
    SCOPED_TRACE(what);
    const QStringList accelerators = gui::test::Accelerators(dialog);
    // An empty list would pass the loop below without a single comparison.
    EXPECT_FALSE(accelerators.isEmpty());
    // Only neighbours are compared, so a repeated letter is found when its entries stand side by
    // side; the check relies on the order in which Accelerators returns them.
    for (qsizetype i = 1; i < accelerators.size(); ++i)
      EXPECT_NE(accelerators[i][0], accelerators[i - 1][0])
          << accelerators[i - 1].toStdString() << " / " << accelerators[i].toStdString();
  }
}

}  // namespace
