// The sample's cards opened by name as the report menu opens them: the four family
// members on 2 x 3 slots, and the five appraisals as enhanced cards with a page for each
// run of the same result.
#include <gtest/gtest.h>

#include "base/drawing.h"
#include "data/dbtree.h"
#include "reportkinds/card.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/runner/runner.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;
using reportkinds_test::Texts;

class SampleCards : public sample_test::SampleFolder {};

// Prints one page into an in-memory drawing and returns its texts joined in drawing order. The
// page index counts from 0, so index 1 is the page that shows 第2页.
std::string PageTexts(TReportForm& f, int page) {
  TDrawing d;
  TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
  f.PrintPage(canvas, page, 1, 100);
  return Texts(d);
}

TEST_F(SampleCards, TheFamilyCardsAndTheAppraisalCardsOpenByName) {
  StartSupplier();
  // The tree is declared outside the blocks that open the reports, so each report bound to its
  // root is destroyed before it.
  TRootDB db;
  OpenSampleTree(db);
  TReportRunner runner{DefaultFileEnv()};
  {
    auto report = runner.LoadReportByName("家庭成员卡片", false, SampleDBID, db.Root(), nullptr, nullptr);
    auto* card = dynamic_cast<TCardReport*>(report.get());
    ASSERT_NE(card, nullptr);
    TCardReportForm& f = card->CardForm();
    EXPECT_EQ(f.RecordCount(), 4);
    // Four records fit the six slots of one page.
    EXPECT_EQ(f.GetPageCount(), 1);
    const std::string page = PageTexts(f, 0);
    std::size_t at = 0;
    for (const char* name : {"李国强", "周淑华", "陈静", "李子轩"}) {
      // Each search starts where the last name was found, so the names must appear in this order.
      // A missing name leaves the position alone, and the later ones are still looked for.
      const std::size_t p = page.find(name, at);
      EXPECT_NE(p, std::string::npos) << name << "\n" << page;
      at = p == std::string::npos ? at : p;
    }
    EXPECT_NE(page.find("共1页"), std::string::npos) << page;
  }
  {
    auto report = runner.LoadReportByName("年度考核卡片", false, SampleDBID, db.Root(), nullptr, nullptr);
    auto* card = dynamic_cast<TEnhCardReport*>(report.get());
    ASSERT_NE(card, nullptr);
    TEnhCardReportForm& f = card->CardForm();
    EXPECT_EQ(f.GroupExprText(), "A15__A1517");
    TColumnarPagination p(f);
    // Pages are counted only after Step has returned false and the error text has proved empty.
    while (p.Step()) {
    }
    ASSERT_EQ(p.Error(), "");
    // results 1, 2, 2, 1, 2 for 2021 to 2025
    EXPECT_EQ(f.BodyPageCount(), 4);
    const std::string second = PageTexts(f, 1);
    EXPECT_NE(second.find("2022"), std::string::npos) << second;
    EXPECT_NE(second.find("2023"), std::string::npos) << second;
    EXPECT_EQ(second.find("2024"), std::string::npos) << second;
    EXPECT_NE(second.find("第2页"), std::string::npos) << second;
  }
}

}  // namespace
