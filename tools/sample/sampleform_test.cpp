// The sample person's full report "人员信息采集表" read from L_Report of the built sample
// folder and printed to a PDF (read back with pdftotext and pdfimages) and to a workbook.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "base/stream.h"
#include "base/testzip.h"
#include "data/dbtree.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "gui/qtcanvas.h"
#include "report/excel.h"
#include "report/fullreport.h"
#include "report/report.h"
#include "report/ui/fullpreview.h"
#include "report/ui/papersource.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

QString RunTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  EXPECT_TRUE(p.waitForFinished(30000)) << tool.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << tool.toStdString() << " " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

class SampleForm : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
    auto row = startedData->Supplier().OpenSystemData(rqReportByName, "人员信息采集表", "");
    ASSERT_FALSE(row->IsEmpty()) << "the form is in L_Report";
    EXPECT_EQ(row->FieldByName("ReportType")->AsInteger(), 200);
    const std::string bytes = static_cast<TBlobField*>(row->FieldByName("ReportFormat"))->AsBytes();
    report = TEasyReport::Create<TFullReport>(2100, 2970);
    report->SetTextMeasuring(&textMeasuring);
    report->DataSource().SetClientDS(db->Root());
    TMemoryStream s(bytes);
    report->LoadFromStream(s);
  }
  void TearDown() override {
    report.reset();
    db.reset();
    SampleFolder::TearDown();
  }

  // Every output page in a PDF; the text of each page.
  std::vector<QString> PrintToPdf(std::uint8_t mode, int pages) {
    std::string bytes;
    {
      gui::TPdfCanvas pdf(2100, 2970, 600);
      SetPageMapping(pdf);
      for (int p = 0; p < pages; ++p) {
        if (p) pdf.NewPage();
        report->Form().PrintPage(pdf, p, mode, 100);
      }
      bytes = pdf.Finish();
    }
    pdfPath = tmp.filePath("form.pdf");
    QFile f(pdfPath);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    f.close();
    const QString info = RunTool("pdfinfo", {pdfPath});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+" + QString::number(pages)))) << info.toStdString();
    std::vector<QString> out;
    for (int p = 1; p <= pages; ++p)
      out.push_back(RunTool("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), pdfPath, "-"}));
    return out;
  }

  gui::TBitmapTextMeasuring textMeasuring;
  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TFullReport> report;
  QTemporaryDir tmp;
  QString pdfPath;
};

bool Has(const QString& page, const char* text) { return page.contains(QString::fromUtf8(text)); }

TEST_F(SampleForm, ThePersonPrintsAsACompleteForm) {
  TFullReportForm& f = report->FullForm();
  ASSERT_EQ(f.PageCount(), 4);
  // five annual reviews in a body of four rows: one inserted page
  ASSERT_EQ(f.OutputPageCount(), 5);
  const auto pages = PrintToPdf(1, 5);
  for (const char* s : {"人员信息采集表", "李文博", "男", "汉族", "学历学位", "第1页", "共4页"})
    EXPECT_TRUE(Has(pages[0], s)) << s << "\n" << pages[0].toStdString();
  for (const char* s : {"工作经历", "家庭成员及社会关系", "奖惩情况", "第2页"}) EXPECT_TRUE(Has(pages[1], s)) << s;
  for (const char* s : {"年度考核", "考核年度", "2021", "优秀", "第3页"}) EXPECT_TRUE(Has(pages[2], s)) << s;
  EXPECT_FALSE(Has(pages[2], "2025"));
  for (const char* s : {"2025", "第3页 插页 1"}) EXPECT_TRUE(Has(pages[3], s)) << s << "\n" << pages[3].toStdString();
  for (const char* s : {"简历（续）", "备注", "第4页", "共4页"}) EXPECT_TRUE(Has(pages[4], s)) << s;
  // the résumé fits on page 1, so its continuation on the last page stays empty; the
  // remarks are a formatted memo drawn as rich text
  EXPECT_TRUE(Has(pages[0], "东南大学")) << pages[0].toStdString();
  EXPECT_FALSE(Has(pages[4], "东南大学"));
  EXPECT_TRUE(Has(pages[4], "本表为软件附带的示例数据")) << pages[4].toStdString();
  // the photo is a picture on the first page
  const QString images = RunTool("pdfimages", {"-f", "1", "-l", "1", "-list", pdfPath});
  EXPECT_GE(images.count('\n'), 3) << images.toStdString();
}

TEST_F(SampleForm, TheBlankFormHasOnePagePerFormPageAndNoData) {
  const auto pages = PrintToPdf(0, 4);
  EXPECT_TRUE(Has(pages[0], "人员信息采集表"));
  EXPECT_TRUE(Has(pages[0], "姓名"));
  EXPECT_FALSE(Has(pages[0], "李文博"));
  EXPECT_TRUE(Has(pages[0], "共4页"));
  EXPECT_FALSE(Has(pages[2], "2021"));
}

TEST_F(SampleForm, ALongReviewListTakesTwoInsertedPages) {
  TClientDS* reviews = db->Root()->FindByAlias("年度考核");
  ASSERT_NE(reviews, nullptr);
  TDataSet* ds = reviews->GetDataSet();
  for (int year = 2010; year < 2015; ++year) {
    ds->Append();
    ds->FieldByName("A15__A1521")->SetAsInteger(year);
    ds->FieldByName("A15__A1517")->SetAsString("1");
    ds->FieldByName("A15__A1524")->SetAsString("补录单位");
    ds->Post();
  }
  ASSERT_EQ(report->FullForm().OutputPageCount(), 6);
  const auto pages = PrintToPdf(1, 6);
  EXPECT_TRUE(Has(pages[3], "第3页 插页 1"));
  EXPECT_TRUE(Has(pages[4], "第3页 插页 2"));
  EXPECT_TRUE(Has(pages[5], "第4页"));
  EXPECT_TRUE(Has(pages[5], "共4页"));
}

// A person with 5 schools, 6 family members and 5 appraisals fills more rows than the
// first three form pages hold: each goes on on one inserted page, 7 pages in all. Every
// page names itself once, by its form page, the same in the PDF and in the preview's
// status bar, and counts the 4 form pages.
TEST_F(SampleForm, APersonWithFullListsHasADistinctNumberOnEveryPage) {
  auto append = [&](const char* alias, const std::vector<std::pair<const char*, std::string>>& values) {
    TClientDS* node = db->Root()->FindByAlias(alias);
    ASSERT_NE(node, nullptr) << alias;
    TDataSet* ds = node->GetDataSet();
    ds->Append();
    for (const auto& [field, value] : values) ds->FieldByName(field)->SetAsString(value);
    ds->Post();
  };
  append("学历学位", {{"A08__A0800", "4"}, {"A08__A0801", "2010-09-01"}, {"A08__A0807", "示例进修学院"}});
  append("学历学位", {{"A08__A0800", "5"}, {"A08__A0801", "2012-09-01"}, {"A08__A0807", "第五所学校"}});
  append("家庭成员及社会关系", {{"A79__A7900", "5"}, {"A79__A7901", "22"}, {"A79__A7904", "李子涵"}});
  append("家庭成员及社会关系", {{"A79__A7900", "6"}, {"A79__A7901", "61"}, {"A79__A7904", "第六成员"}});
  ASSERT_EQ(report->FullForm().OutputPageCount(), 7);
  const auto pages = PrintToPdf(1, 7);
  // The texts of a page that match a pattern, in order.
  auto found = [](const QString& text, const char* pattern) {
    QStringList all;
    for (auto it = QRegularExpression(QString::fromUtf8(pattern)).globalMatch(text); it.hasNext();)
      all << it.next().captured(0);
    return all.join(' ').toStdString();
  };
  const std::vector<std::string> feet = {"第1页 共4页", "第1页 插页 1 共4页", "第2页 共4页", "第2页 插页 1 共4页",
                                         "第3页 共4页", "第3页 插页 1 共4页", "第4页 共4页"};
  std::vector<std::string> printed;
  std::set<std::string> numbers;
  for (const QString& page : pages) {
    printed.push_back(found(page, "第\\d+页( 插页 \\d+)?|共\\d+页"));
    numbers.insert(found(page, "第\\d+页( 插页 \\d+)?"));
  }
  EXPECT_EQ(printed, feet);
  EXPECT_EQ(numbers.size(), 7u) << "no page number twice";
  // the rows that did not fit are on the inserted pages
  EXPECT_TRUE(Has(pages[1], "第五所学校")) << pages[1].toStdString();
  EXPECT_TRUE(Has(pages[3], "第六成员")) << pages[3].toStdString();
  EXPECT_TRUE(Has(pages[5], "2025")) << pages[5].toStdString();
  // the preview names the pages as their feet do
  gui::TFullPreviewDlg d;
  ASSERT_EQ(d.SetReport(report.get()), 7);
  std::vector<std::string> bar;
  for (int p = 1; p <= 7; ++p) {
    d.GoToPage(p);
    bar.push_back(d.PageLabel().toStdString());
  }
  EXPECT_EQ(bar, (std::vector<std::string>{"1/4", "1 插页 1/4", "2/4", "2 插页 1/4", "3/4", "3 插页 1/4", "4/4"}));
}

TEST_F(SampleForm, TheWorkbookHasOneSheetPerPageWithMergedCells) {
  const QString file = tmp.filePath("form.xlsx");
  {
    TOutToExcel x{DefaultFileEnv()};
    for (int p = 0; p < report->FullForm().OutputPageCount(); ++p) {
      report->Form().ExportPage(x.NewPage(), p, 1);
      x.FlushPage();
    }
    x.SaveAs(file.toStdString());
  }
  auto member = [&](const char* name) { return ZipMember(file.toStdString(), name); };
  ASSERT_FALSE(member("xl/workbook.xml").empty());
  EXPECT_FALSE(member("xl/worksheets/sheet5.xml").empty());
  EXPECT_TRUE(member("xl/worksheets/sheet6.xml").empty());
  EXPECT_NE(member("xl/worksheets/sheet1.xml").find("<mergeCell "), std::string::npos);
  const std::string strings = member("xl/sharedStrings.xml");
  for (const char* s : {"李文博", "人员信息采集表", "2021"}) EXPECT_NE(strings.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace sample_test
