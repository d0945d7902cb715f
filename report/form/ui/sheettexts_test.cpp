// Texts longer than their cells are wide, typed into the electronic form: each cell shows
// its text whole on the form's page image, smaller where it must be, never an empty cell.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <set>

#include "base/drawing.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "gui/qtcanvas.h"
#include "report/form/editreport.h"
#include "report/form/ui/sheetfixture.h"
#include "tools/sample/samplelongtexts_test.h"

namespace sample_test {
namespace {

std::string PageTexts(const TDrawing& d) {
  std::string s;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) s += t->text;
  return s;
}

// The pixels darker than light grey inside r (page image pixels).
int DarkPixels(const QImage& image, const QRect& r) {
  int n = 0;
  for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), image.height() - 1); ++y)
    for (int x = std::max(r.left(), 0); x <= std::min(r.right(), image.width() - 1); ++x)
      n += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
  return n;
}

TEST_F(Sheet, ATextLongerThanItsCellShowsWholeOnThePage) {
  // typed into the first record of every list and into the base record
  for (const TLongText& t : LongTexts()) {
    SCOPED_TRACE(t.field);
    ASSERT_TRUE(sheet->ShowField(t.alias, {t.field}, 0));
    auto* line = dynamic_cast<QLineEdit*>(sheet->Editor());
    ASSERT_NE(line, nullptr);
    line->selectAll();
    Type(QString::fromUtf8(t.text));
    sheet->PostEditor();
    EXPECT_EQ(db->Root()->FindByAlias(t.alias)->StoreDataSet()->FieldByName(t.field)->AsString(), t.text);
  }
  std::set<std::string> shown;
  for (int page = 0; page < sheet->GetPageCount(); ++page) {
    sheet->SetPage(page);
    const TDrawing& drawing = sheet->PageImage();
    const QSize size = sheet->PageImageSize();
    gui::TImageCanvas canvas(size.width(), size.height());
    canvas.Draw(Rect(0, 0, size.width(), size.height()), drawing);
    const QImage image = canvas.Finish().copy();
    const std::string texts = PageTexts(drawing);
    for (const TEFCellRect& r : sheet->CellRects()) {
      int layout = 0;
      std::string title, field;
      if (r.RecordIndex != 0 || !SplitCellKey(sheet->CellKey(r.KeyIndex), layout, title, field)) continue;
      for (const TLongText& t : LongTexts()) {
        if (field != t.field) continue;
        SCOPED_TRACE(std::string(t.field) + " on page " + std::to_string(page + 1));
        shown.insert(t.field);
        EXPECT_NE(texts.find(t.text), std::string::npos) << texts;
        // inside the cell's frame and its margin of 1 mm: not blank
        const QRect inside(QPoint(sheet->ReportToPixels(r.Rect.Left + 10), sheet->ReportToPixels(r.Rect.Top + 10)),
                           QPoint(sheet->ReportToPixels(r.Rect.Right - 10), sheet->ReportToPixels(r.Rect.Bottom - 10)));
        EXPECT_GT(DarkPixels(image, inside), 20);
      }
    }
  }
  EXPECT_EQ(shown.size(), LongTexts().size()) << "every long text has a cell on the form";
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace sample_test
