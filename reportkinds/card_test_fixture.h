#pragma once
// Cards over the salaries (A07) of person P1 of the test tree.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/drawing.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/card.h"
#include "reportkinds/simplelist_test_fixture.h"

namespace card_test {

using namespace reportkinds;
using reportkinds_test::Texts;
using simplelist_test::MessageOf;

// Cards over the salaries (A07) of person P1: `records` of them, the note of record n
// being the letter 'a' + n - 1. A card shows its note.
class CardOverTree : public tree_test::TreeFolder {
 protected:
  void Fill(int records) {
    auto a07 = Sup().OpenTable("A07", false, "", "");
    a07->Open();
    for (int n = 4; n <= records; ++n)
      a07->AppendRecord({"P1", n, 10 * n, 1.0 * n, Variant::FromDateTime(EncodeDate(2020, 1, n)),
                         std::string(1, static_cast<char>('a' + n - 1)), n % 2 == 0});
    db = OpenTree("P1");
  }
  template <class R>
  std::unique_ptr<R> Make() {
    auto r = TEasyReport::Create<R>(2100, 2970);
    r->DataSource().DataSetName = "A07";
    r->DataSource().SetClientDS(Node(*db, "A07"));
    return r;
  }
  // A note field in the first cell of the card.
  static void ShowNote(TCardFormBase& f) {
    TCell* cell = f.CardGrid().Cells().front();
    auto c = std::make_unique<TFieldContent>(cell);
    c->SetFieldName("A07__NOTE");
    cell->AdoptContent(std::move(c));
  }
  static std::unique_ptr<TDrawing> Page(TReportForm& f, int index, std::uint8_t mode = 1) {
    auto d = std::make_unique<TDrawing>();
    TMetafileCanvas canvas(*d, 2100, 2970);
    f.PrintPage(canvas, index, mode, 100);
    return d;
  }
  // Where each one-letter text of a page was drawn.
  static std::map<std::string, std::pair<double, double>> Places(const TDrawing& d) {
    std::map<std::string, std::pair<double, double>> m;
    for (const auto& c : d.Commands())
      if (auto* t = std::get_if<TDrawing::Text>(&c)) m[t->text] = {t->point.X, t->point.Y};
    return m;
  }
  // A page-count content under the note of the card.
  static void ShowPageCount(TCardFormBase& f) {
    TCell* count = f.CardGrid().NewCell();
    count->SetBoundsRect(Rect(100, 400, 700, 500));
    count->Background().SetFormat(DefaultBGFormat());
    f.CardGrid().Add(count);
    auto pc = std::make_unique<TPageCountContent>(count);
    pc->SetCaption("共%d页");
    count->AdoptContent(std::move(pc));
  }
  void TearDown() override {
    db.reset();
    TreeFolder::TearDown();
  }
  std::unique_ptr<TRootDB> db;
};


}  // namespace card_test
