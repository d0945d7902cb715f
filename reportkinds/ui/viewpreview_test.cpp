// The view report's preview over the sample: pagination one page per turn, the page label,
// errors shown, printing to a PDF file and a page as a PNG picture; and the runner opens
// the sample's 清单 with it.
#include "reportkinds/ui/viewpreview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/datetime.h"
#include "base/scoped_tmpdir.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/ui/papersource.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/runner/ui/previews.h"
#include "reportkinds/ui/printdlg.h"
#include "reportkinds/ui/printoutputs.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

void Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QApplication::processEvents();
}

std::string PdfText(const std::string& pdf, const char* mode = "-layout") {
  const std::string txt = pdf + ".txt";
  const std::string cmd = std::string("pdftotext ") + mode + " -enc UTF-8 '" + pdf + "' '" + txt + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ViewPreview : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    report = runner.LoadReportByName(kSampleViewReportName, false, SampleDBID, db.Root(), nullptr, nullptr);
  }
  void TearDown() override {
    report.reset();
    SampleFolder::TearDown();
  }
  TViewReportForm& Form() { return static_cast<TViewReport&>(*report).ViewForm(); }
  TRootDB db;
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TEasyReport> report;
};

TEST_F(ViewPreview, PaginatesThenShowsOnePageAndPrintsItToPdf) {
  TViewPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown = caption + ":" + text; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1 && !d.Paginating(); });
  EXPECT_EQ(shown, "");
  EXPECT_EQ(d.PageLabel(), "1/1");
  EXPECT_FALSE(d.Button("下一页")->isEnabled());
  EXPECT_FALSE(d.PagePicture().isNull());
  // the print dialog offers one page and no workbook
  bool excel = true;
  int pages = 0;
  d.OnPrintDialog = [&](TCPrintDlg& dlg) {
    excel = dlg.ExcelBox()->isEnabled();
    pages = dlg.GetPageRanges().empty() ? 0 : dlg.GetPageRanges()[0].Last;
    return false;
  };
  d.PrintClick();
  EXPECT_FALSE(excel);
  EXPECT_EQ(pages, 1);

  ScopedTmpDir dir;
  const std::string png = dir.Dir() + "/清单.png";
  ASSERT_TRUE(RenderViewPage(Form(), 0, 100).save(QString::fromStdString(png)));
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
  const std::string pdf = dir.Dir() + "/清单.pdf";
  d.StartPrint({{1, 3}}, TPrintPageSettings{}, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  EXPECT_EQ(shown, "");
  const std::string text = PdfText(pdf);
  ASSERT_FALSE(text.empty()) << "pdftotext";
  std::size_t at = 0;
  for (const char* v : {"学历学位清单", "李文博", "南京市第一中学", "东南大学", "南京大学", "第1页共1页"}) {
    const std::size_t p = text.find(v, at);
    ASSERT_NE(p, std::string::npos) << v << "\n" << text;
    at = p;
  }
  // a second preview of the same report starts with its pages known
  TViewPreviewDlg again;
  again.SetReport(report.get());
  again.show();
  Turn([&] { return again.PageNo() == 1; });
  EXPECT_FALSE(again.Paginating());
  EXPECT_EQ(again.PageLabel(), "1/1");
}

TEST_F(ViewPreview, PaginationAndDrawingErrorsAreShown) {
  // a level whose node is gone: pagination stops with the message shown
  TViewItemInfo item = Form().GetItemInfo();
  item.AliasName = "没有的表";
  Form().SetItem(item);
  TViewPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text + "\n"; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return !d.Paginating() && !shown.empty(); });
  EXPECT_NE(shown.find("计算分页出现错误:名称为没有的表的数据库不存在"), std::string::npos) << shown;
  EXPECT_EQ(d.PageLabel(), "0/0");
  EXPECT_FALSE(d.Button("下一页")->isEnabled());
}

TEST_F(ViewPreview, TheRunnerOpensTheSamplesListWithThisPreview) {
  InstallReportPreviews(runner);
  EXPECT_TRUE(runner.HasPreview(600));
  // the modal preview is closed as soon as it shows
  QTimer::singleShot(0, [] {
    Turn([] { return QApplication::activeModalWidget() != nullptr; });
    if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      EXPECT_EQ(w->windowTitle(), "预览");
      EXPECT_NE(dynamic_cast<TViewPreviewDlg*>(w), nullptr);
      Turn([w] { return static_cast<TViewPreviewDlg*>(w)->PageNo() == 1; });
      w->reject();
    }
  });
  runner.RunReportByName(kSampleViewReportName, SampleDBID, db.Root(), nullptr);
}

// The text without its blanks and line ends (the ideographic blank too), so that a text
// broken over lines reads whole.
std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "　") == 0) {
      i += 3;
    } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else {
      out += text[i++];
    }
  }
  return out;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A person with the longest school (30 characters) and subject (20) the fields hold, at so
// many schools that the list takes more than a page, as the program prints it (with its
// text measuring): every school's line prints whole in the PDF file, years, school,
// subject, schooling and degree, each once and in order, one of them over a page end; the
// preview counts the pages the file has, and each page's foot reads 第j页共n页 with that
// count.
TEST_F(ViewPreview, TheLongestSchoolsAndSubjectsPrintWholeOverThePages) {
  const std::string school = "江苏省南京市鼓楼区南京大学计算机科学与技术系研究生院附属学校";
  const std::string subject = "计算机科学与技术（软件工程信息安全方向）";
  gui::TBitmapTextMeasuring measuring;
  report->SetTextMeasuring(&measuring);
  TDataSet* schools = db.Root()->FindByAlias("学历学位")->GetDataSet();
  // the first school (the high school, without a subject) stays on a line of its own, the
  // others take two: a page end falls inside a school's line
  schools->First();
  for (schools->Next(); !schools->Eof(); schools->Next()) {
    schools->Edit();
    schools->FieldByName("A08__A0807")->SetAsString(school);
    schools->FieldByName("A08__A0811")->SetAsString(subject);
    schools->Post();
  }
  ASSERT_EQ(schools->FieldByName("A08__A0807")->AsString(), school) << "the field holds 30 characters";
  ASSERT_EQ(schools->FieldByName("A08__A0811")->AsString(), subject) << "the field holds 20 characters";
  // the lines of the sample's three schools, then 27 more as the second
  std::vector<std::string> lines = {"2000.09—2003.07南京市第一中学普通高中毕业",
                                    "2003.09—2007.06" + school + subject + "大学本科毕业工学学士学位",
                                    "2007.09—2010.06" + school + subject + "硕士研究生毕业工学硕士学位"};
  for (int k = 0; k < 27; ++k) {
    const int year = 2011 + k;
    schools->Append();
    schools->FieldByName("A08__A0100")->SetAsString("0001");
    schools->FieldByName("A08__A0800")->SetAsInteger(4 + k);
    schools->FieldByName("A08__A0801")->SetAsDateTime(EncodeDate(year, 9, 1));
    schools->FieldByName("A08__A0804")->SetAsDateTime(EncodeDate(year + 1, 7, 1));
    schools->FieldByName("A08__A0807")->SetAsString(school);
    schools->FieldByName("A08__A0811")->SetAsString(subject);
    schools->FieldByName("A08__A0814")->SetAsString("21");
    schools->FieldByName("A08__A0817")->SetAsString("408");
    schools->Post();
    lines.push_back(std::to_string(year) + ".09—" + std::to_string(year + 1) + ".07" + school + subject +
                    "大学本科毕业工学学士学位");
  }

  TViewPreviewDlg d;
  std::string shown;
  d.ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ":" + text + "\n"; };
  d.SetReport(report.get());
  d.show();
  Turn([&] { return d.PageNo() == 1 && !d.Paginating(); });
  EXPECT_EQ(shown, "");
  const int pages = Form().PageCount();
  EXPECT_GE(pages, 2);
  EXPECT_EQ(d.PageLabel(), QString::fromStdString("1/" + std::to_string(pages)));

  ScopedTmpDir dir;
  const std::string pdf = dir.Dir() + "/清单.pdf";
  d.StartPrint({{1, pages}}, TPrintPageSettings{},
               std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
  Turn([&] { return d.PrintRun() == nullptr; });
  EXPECT_EQ(shown, "");
  const std::string raw = PdfText(pdf, "-raw");
  ASSERT_FALSE(raw.empty()) << "pdftotext";
  // pdftotext ends each page with a form feed
  std::vector<std::string> printed;
  for (std::size_t at = 0, ff; (ff = raw.find('\f', at)) != std::string::npos; at = ff + 1)
    printed.push_back(WithoutBlanks(raw.substr(at, ff - at)));
  ASSERT_EQ(static_cast<int>(printed.size()), pages) << raw;
  std::string all;
  for (int j = 1; j <= pages; ++j) {
    const std::string& page = printed[static_cast<std::size_t>(j - 1)];
    const std::string foot = "第" + std::to_string(j) + "页共" + std::to_string(pages) + "页";
    EXPECT_EQ(Occurrences(page, "页共"), 1) << page;
    const std::size_t footAt = page.find(foot);
    EXPECT_NE(footAt, std::string::npos) << page;
    // the pages' texts without their feet: a line broken over a page end reads whole
    all += footAt == std::string::npos ? page : page.substr(0, footAt) + page.substr(footAt + foot.size());
  }
  // a school's line goes on over a page end
  int broken = 0;
  for (const std::string& line : lines)
    if (std::none_of(printed.begin(), printed.end(), [&](const std::string& p) { return Occurrences(p, line) > 0; }))
      ++broken;
  EXPECT_GE(broken, 1);
  std::size_t at = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(Occurrences(all, line), 1) << line << "\n" << all;
    const std::size_t found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << "\n" << all;
    at = found + line.size();
  }
  EXPECT_EQ(Occurrences(all, school), static_cast<int>(lines.size()) - 1);
  report->SetTextMeasuring(nullptr);
}

}  // namespace
