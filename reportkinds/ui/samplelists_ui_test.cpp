// The sample's lists across the tree drawn as a person sees and keeps them: a page as a
// picture, the body printed to PDF (read back with pdftotext).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/scoped_tmpdir.h"
#include "data/dbtree.h"
#include "reportkinds/columnar.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/columnarpreview.h"
#include "reportkinds/ui/printoutputs.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

class SampleListsOutput : public sample_test::SampleFolder {};

// The text of a PDF file in page layout, by way of a text file written beside it. A missing or
// failing pdftotext gives an empty string, which the caller must tell apart from a missing value.
std::string PdfText(const std::string& pdf) {
  const std::string txt = pdf + ".txt";
  const std::string cmd = "pdftotext -layout '" + pdf + "' '" + txt + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SampleListsOutput, EachListRendersAPictureAndPrintsItsValuesInOrderToPdf) {
  const struct {
    const char* name;
    int pages;
    std::vector<const char*> values;  // in the order the PDF shows them
  } cases[] = {{"工作经历一览表", 1, {"姓名", "示例市信息中心", "李文博", "高级工程师、副主任"}},
               {"年度考核分组表", 1, {"优秀", "2021", "小计", "2022", "2023", "小计", "2024", "称职", "2025"}},
               {"年度考核增强分组表", 4, {"2021", "第1页", "2022", "2023", "第2页", "2024", "第3页", "2025", "第4页"}}};
  StartSupplier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRootDB db;
    OpenSampleTree(db);
    TReportRunner runner{DefaultFileEnv()};
    auto report = runner.LoadReportByName(c.name, false, SampleDBID, db.Root(), nullptr, nullptr);
    // The cast is to a reference, so a report of another kind throws here instead of giving a null
    // form.
    auto& f = dynamic_cast<TColumnarReportForm&>(report->Form());
    TColumnarPagination p(f);
    // The page count is read only after the steps have run out and no error is left.
    while (p.Step()) {
    }
    ASSERT_EQ(p.Error(), "");
    ASSERT_EQ(f.BodyPageCount(), c.pages);
    ScopedTmpDir dir;
    const std::string png = dir.Dir() + "/page.png";
    const QImage page = RenderColumnarPage(f, 1, false, 100);
    ASSERT_TRUE(page.save(QString::fromStdString(png)));
    // The picture is loaded again from the file, so the saving is tested along with the drawing.
    QImage back(QString::fromStdString(png));
    int dark = 0;
    // Looks at every second pixel both ways, about a quarter of the page. More than 100 dark ones
    // show that something was drawn, not that it is right; the PDF text checks the content.
    for (int y = 0; y < back.height(); y += 2)
      for (int x = 0; x < back.width(); x += 2) dark += qGray(back.pixel(x, y)) < 128;
    EXPECT_GT(dark, 100);
    const std::string pdf = dir.Dir() + "/list.pdf";
    TColumnarPrintJob job;
    // One range over the whole body, such as 1 to 4 for the enhanced list.
    job.BodyRanges = {{1, c.pages}};
    TColumnarPrintRun run(f, job, std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, DefaultFileEnv()));
    run.Start();
    while (run.Step()) {
    }
    ASSERT_EQ(run.Error(), "");
    const std::string text = PdfText(pdf);
    ASSERT_FALSE(text.empty()) << "pdftotext";
    std::size_t at = 0;
    for (const char* v : c.values) {
      const std::size_t found = text.find(v, at);
      ASSERT_NE(found, std::string::npos) << v << "\n" << text;
      // The next search starts at this hit, which is what checks the order. In the grouped list
      // the second "小计" is looked for from "2023" on, so the first subtotal cannot stand in for
      // it. Two equal values in a row would match the same place.
      at = found;
    }
    report.reset();
  }
}

}  // namespace
