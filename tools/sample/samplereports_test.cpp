// Every report on the sample's report menu, opened by name as the menu opens it and printed
// page by page with the program's text measuring (so a text whose line does not fit its
// cell is left out as on the screen and the paper), read as a person reads it: no text is
// drawn over another, every title and heading is printed whole, codes print as their
// meanings, total rows say what they total.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <QProcess>
#include <QRegularExpression>

#include "base/drawing.h"
#include "base/fileenv.h"
#include "base/inifile.h"
#include "base/stringlist.h"
#include "data/dbtree.h"
#include "gui/qtcanvas.h"
#include "report/fullreport.h"
#include "report/ui/papersource.h"
#include "reportkinds/columnar.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/viewreport.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/samplelongtexts_test.h"

namespace {

using namespace reportkinds;
using reportkinds_test::Texts;

// The report names on the menu of the program folder, in menu order.
std::vector<std::string> MenuReports(const std::string& folder) {
  TIniFile ini(folder + "PERSONCFG.INI", DefaultFileEnv());
  TStringList keys;
  ini.ReadSection("PrintReport", keys);
  std::vector<std::string> names;
  for (int i = 0; i < keys.Count(); ++i) names.push_back(ini.ReadString("PrintReport", keys[i], ""));
  return names;
}

// The pages of a report of any kind, counted as its preview counts them.
int PageCount(TEasyReport& report) {
  TReportForm& form = report.Form();
  int pages = 0;
  auto paginate = [](TSteppedPagination& p) {
    while (p.Step()) {
    }
    EXPECT_EQ(p.Error(), "");
    return p.PageCount();
  };
  if (auto* columnar = dynamic_cast<TColumnarReportForm*>(&form)) {
    TColumnarPagination p(*columnar);
    pages = paginate(p);
  } else if (auto* view = dynamic_cast<TViewReportForm*>(&form)) {
    TViewPagination p(*view);
    pages = paginate(p);
  } else if (auto* statistics = dynamic_cast<TFreeTotalReportForm*>(&form)) {
    TFreeTotalCalculation(*statistics).Run();
    pages = statistics->OutputPageCount();
  } else if (auto* full = dynamic_cast<TFullReportForm*>(&form)) {
    pages = full->OutputPageCount();
  } else {
    ADD_FAILURE() << "a report of a kind this test does not print";
  }
  return pages;
}

// The pages of a report of any kind printed with data.
std::vector<TDrawing> PrintedPages(TEasyReport& report) {
  TReportForm& form = report.Form();
  std::vector<TDrawing> out(static_cast<std::size_t>(PageCount(report)));
  for (std::size_t p = 0; p < out.size(); ++p) {
    TMetafileCanvas canvas(out[p], form.PageWidth, form.PageHeight);
    form.PrintPage(canvas, static_cast<int>(p), 1, 100);
  }
  return out;
}

// The text of a report printed with data to a PDF file (written as file), as pdftotext
// reads it in the order it was drawn, without its blanks and line ends: a cell's text
// reads whole however it was broken into lines.
std::string PdfText(TEasyReport& report, TFileEnv& files, const std::string& file) {
  TReportForm& form = report.Form();
  const int pages = PageCount(report);
  std::string bytes;
  {
    gui::TPdfCanvas pdf(form.PageWidth, form.PageHeight, 600);
    SetPageMapping(pdf);
    for (int p = 0; p < pages; ++p) {
      if (p) pdf.NewPage();
      form.PrintPage(pdf, p, 1, 100);
    }
    bytes = pdf.Finish();
  }
  files.ReplaceFile(file, bytes);
  QProcess tool;
  tool.start("pdftotext", {"-raw", "-enc", "UTF-8", QString::fromStdString(file), "-"});
  EXPECT_TRUE(tool.waitForFinished(30000));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  QString text = QString::fromUtf8(tool.readAllStandardOutput());
  text.remove(QRegularExpression("\\s"));
  return text.toStdString();
}

// The first two characters of the page drawn over each other ("X over Y"), empty when
// none are. A character takes the cell measure (the layout's measuring) gives it: its
// advance and its font's ascent and descent below where it is drawn; neighbours on a line
// or in a column touch and do not count.
std::string TextOverText(const TDrawing& d, TCanvasDevice& measure) {
  struct TBox {
    double l, t, r, b;
    std::string text;
  };
  const double k = double(measure.Caps().LogPixelsX) / d.PixelsPerInch();
  std::vector<TBox> boxes;
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (!t || t->text == " " || t->text == "　") continue;
    TDevFont font = t->font;
    font.Height *= k;
    const TDevTextMetrics m = measure.Metrics(font);
    const double w = measure.TextWidth(t->text, font) / k, h = (m.Ascent + m.Descent) / k;
    boxes.push_back({t->point.X, t->point.Y, t->point.X + w, t->point.Y + h, t->text});
  }
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const TBox& a = boxes[i];
      const TBox& b = boxes[j];
      const double x = std::min(a.r, b.r) - std::max(a.l, b.l), y = std::min(a.b, b.b) - std::max(a.t, b.t);
      if (x > 0.25 * std::min(a.r - a.l, b.r - b.l) && y > 0.25 * std::min(a.b - a.t, b.b - b.t))
        return a.text + " over " + b.text;
    }
  return {};
}

class SampleReports : public sample_test::SampleFolder {
 protected:
  gui::TBitmapTextMeasuring textMeasuring;
  // Every page of the report of that name, each as its texts ("a|b|").
  std::vector<std::string> PageTexts(const std::string& name) {
    std::vector<std::string> out;
    for (const TDrawing& d : Pages(name)) out.push_back(Texts(d));
    return out;
  }
  std::vector<TDrawing> Pages(const std::string& name) {
    if (!startedData) StartSupplier();
    TRootDB db;
    OpenSampleTree(db);
    auto report = Load(name, db);
    return report ? PrintedPages(*report) : std::vector<TDrawing>{};
  }
  // The report of that name over the person's tree in db, as the menu opens it.
  std::unique_ptr<TEasyReport> Load(const std::string& name, TRootDB& db) {
    TReportRunner runner{DefaultFileEnv()};
    runner.TextMeasuring = &textMeasuring;
    return runner.LoadReportByName(name, false, SampleDBID, db.Root(), nullptr, nullptr);
  }
};

TEST_F(SampleReports, NoReportOnTheMenuDrawsATextOverAnother) {
  const std::vector<std::string> names = MenuReports(dir);
  ASSERT_GE(names.size(), 9u);
  for (const std::string& name : names) {
    const std::vector<TDrawing> pages = Pages(name);
    EXPECT_FALSE(pages.empty()) << name;
    for (std::size_t p = 0; p < pages.size(); ++p)
      EXPECT_EQ(TextOverText(pages[p], textMeasuring.Device()), "")
          << name << ", page " << p + 1 << ": " << Texts(pages[p]);
  }
}

// What a person looks for on the pages of each report, in the order the pages show it:
// the title and the page heading whole, codes by their meanings (考核结果 1 优秀, 2 称职;
// 学历, 学位), total rows labelled with what they total, and the schooling list a line a
// school with its years and degrees.
TEST_F(SampleReports, EachReportReadsAsAPersonExpects) {
  const struct {
    const char* name;
    std::vector<const char*> texts;
  } cases[] = {
      {"年度考核简表",
       {"|年度考核|", "|2021|优秀|", "|2022|称职|", "|页计|2|", "|累计|2|", "|2023|称职|", "|2024|优秀|", "|页计|2|",
        "|累计|4|", "|2025|称职|", "|页计|1|", "|累计|5|"}},
      {"年度考核分组表",
       {"|年度考核分组|", "|示例市人力资源和社会保障局|2021|1|优秀|小计|1|", "|2022|1|", "|2023|1|称职|小计|2|",
        "|2024|1|优秀|小计|1|", "|2025|1|称职|小计|1|"}},
      {"年度考核增强分组表",
       {"|年度考核（按考核结果分页）|考核结果：优秀|", "|1|2021|优秀|", "|年度考核（按考核结果分页）|考核结果：称职|",
        "|1|2022|称职|", "|2|2023|称职|", "|考核结果：优秀|", "|考核结果：称职|", "|1|2025|称职|"}},
      {"年度考核卡片",
       {"|年度考核|考核结果：优秀|", "|考核结果优秀|", "|年度考核|考核结果：称职|", "|考核结果称职|", "|考核结果称职|"}},
      {"年度考核统计表", {"|年度考核统计表|", "|优秀（次）|2|", "|称职（次）|3|", "|称职以上（次）|5|"}},
      {"学历学位清单",
       {"|学历学位清单|李文博|", "|2000.09—2003.07　南京市第一中学　普通高中毕业|",
        "|2003.09—2007.06　东南大学　计算机科学与技术　大学本科毕业　工学学士学位|",
        "|2007.09—2010.06　南京大学　计算机软件与理论　硕士研究生毕业　工学硕士学位|"}},
  };
  for (const auto& c : cases) {
    std::string all = "|";
    for (const std::string& page : PageTexts(c.name)) all += page;
    std::size_t at = 0;
    for (const char* text : c.texts) {
      const std::size_t found = all.find(text, at);
      if (found == std::string::npos) {
        ADD_FAILURE() << c.name << ": no " << text << " after " << at << "\n" << all;
        break;
      }
      at = found + 1;
    }
  }
}

// A person whose texts are longer than their cells are wide, in every list and in the
// base record: every report that shows them prints each whole in its cell (smaller where
// it must be), as the PDF file's text shows, and no text over another.
TEST_F(SampleReports, LongTextsPrintWholeOnEveryReport) {
  auto texts = [](std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    for (const char* field : fields)
      for (const auto& t : sample_test::LongTexts())
        if (std::string(t.field) == field) out.push_back(t.text);
    return out;
  };
  std::vector<std::string> all;
  for (const auto& t : sample_test::LongTexts()) all.push_back(t.text);
  const struct {
    const char* name;
    std::vector<std::string> texts;
  } cases[] = {
      {"人员信息采集表", all},
      {"家庭成员卡片", texts({"A79__A7904", "A79__A7914"})},
      {"年度考核卡片", texts({"A15__A1524"})},
      {"年度考核简表", texts({"A15__A1524"})},
      {"工作经历一览表", texts({"A01__A0101", "A19__A1907", "A19__A1911"})},
      {"年度考核分组表", texts({"A15__A1524"})},
      {"年度考核增强分组表", texts({"A15__A1524"})},
      {"学历学位清单", texts({"A01__A0101", "A08__A0807", "A08__A0811"})},
  };
  StartSupplier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRootDB db;
    OpenSampleTree(db);
    sample_test::EnterLongTexts(db);
    auto report = Load(c.name, db);
    ASSERT_TRUE(report);
    const std::string printed = PdfText(*report, env, dir + "long.pdf");
    for (const std::string& text : c.texts) EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
    // no text of the person runs over another
    for (const TDrawing& page : PrintedPages(*report))
      EXPECT_EQ(TextOverText(page, textMeasuring.Device()), "") << Texts(page);
  }
}

}  // namespace
