// The sample's counted reports in their previews: a page drawn while the pages were still
// being counted shows the final page count once it is known, also after going away and
// back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>
#include <string>

#include "base/drawing.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "reportkinds/card.h"
#include "reportkinds/columnar.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/cardpreview.h"
#include "reportkinds/ui/columnarpreview.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;

class SamplePreviews : public sample_test::SampleFolder {};

void Turn(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents();
}

// The texts body page index drawn now.
std::string PageTexts(TColumnarReportForm& f, int index) {
  TDrawing d;
  TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
  f.PrintPage(canvas, index, 1, 100);
  std::string s;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) s += t->text;
  return s;
}

// A page count "共%d页" in the foot band of an enhanced card.
void AddPageCount(TEnhCardReportForm& f) {
  TRptCustomGrid& g = f.FootGrid();
  TCell* cell = g.NewCell();
  cell->SetBoundsRect(Rect(100, 2870, 2000, 2930));
  cell->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) cell->Border(i).SetFormat(ClearLineFormat());
  g.Add(cell);
  auto count = std::make_unique<TPageCountContent>(cell);
  count->SetCaption("共%d页");
  cell->AdoptContent(std::move(count));
}

TEST_F(SamplePreviews, PagesDrawnWhileCountingShowTheFinalCount) {
  const struct {
    const char* name;
    bool card;
  } cases[] = {{"年度考核简表", false}, {"年度考核卡片", true}};
  StartSupplier();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRootDB db;
    OpenSampleTree(db);
    TReportRunner runner{DefaultFileEnv()};
    auto report = runner.LoadReportByName(c.name, false, SampleDBID, db.Root(), nullptr, nullptr);
    auto& f = dynamic_cast<TColumnarReportForm&>(report->Form());
    std::unique_ptr<TColumnarPreviewDlg> d;
    if (c.card) {
      AddPageCount(dynamic_cast<TEnhCardReportForm&>(f));
      auto card = std::make_unique<TCardPreviewDlg>();
      card->SetReport(report.get());
      d = std::move(card);
    } else {
      d = std::make_unique<TColumnarPreviewDlg>();
      d->SetReport(report.get());
    }
    std::string shown;
    d->ShowError = [&](const std::string& text, const std::string& caption) { shown += caption + ": " + text + "\n"; };
    d->show();
    Turn([&] { return d->PageNo() == 1 && !d->Paginating(); });
    ASSERT_FALSE(d->Paginating());
    ASSERT_EQ(shown, "");
    const int pages = d->PageCount();
    ASSERT_GE(pages, 2) << "the pages are counted one by one";
    EXPECT_EQ(d->PageLabel(), QString("1/%1").arg(pages));
    const std::string count = "共" + std::to_string(pages) + "页";
    EXPECT_NE(PageTexts(f, 0).find(count), std::string::npos) << PageTexts(f, 0);
    // the page shown is page 1 as it is drawn now, with the final count in it
    auto now = [&] { return RenderColumnarPage(f, 1, false, d->Scale(), d->logicalDpiY()); };
    EXPECT_TRUE(d->PagePicture() == now()) << "page 1 right after counting";
    d->GoToPage(2);
    d->GoToPage(1);
    EXPECT_TRUE(d->PagePicture() == now()) << "page 1 after page 2";
    d.reset();
    report.reset();
  }
}

}  // namespace
