#pragma once
// A simple list over the salaries (A07) of person P1 of the test tree, who is given 25 of
// them (salary 10 x n for record n): an A4 report whose header holds "序号" and "工资"
// over a body of `rows` rows with a row number and the salary, each 600 wide.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/drawing.h"
#include "reportkinds/drawntexts_test.h"
#include "data/dbtree_test_fixture.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/simplelist.h"

namespace simplelist_test {

using namespace reportkinds;

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

using reportkinds_test::Texts;

class SimpleListOverTree : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    auto a07 = Sup().OpenTable("A07", false, "", "");
    a07->Open();
    // P1 has salaries 10, 20, 30 as records 1-3; records 4-25 follow
    for (int n = 4; n <= 25; ++n)
      a07->AppendRecord({"P1", n, 10 * n, 1.0 * n, Variant::FromDateTime(EncodeDate(2020, 1, n)), "r", true});
    db = OpenTree("P1");
    report = TEasyReport::Create<TSimpleListReport>(2100, 2970);
    report->DataSource().DataSetName = "A07";
    report->DataSource().SetClientDS(Node(*db, "A07"));
    Layout(10);
  }
  void TearDown() override {
    report.reset();
    db.reset();
    TreeFolder::TearDown();
  }

  TSimpleListReportForm& Form() { return report->ListForm(); }

  // Header and body of two columns of 600; a body of rows rows of 100.
  void Layout(int rows) {
    TSimpleListReportForm& f = Form();
    f.HeaderGrid().Clear();
    f.BodyGrid().Clear();
    const int L = f.LeftMargin, T = f.TopMargin + 200;
    Put<TCaptionContent>(Cell(f.HeaderGrid(), Rect(L, T, L + 300, T + 100)))->SetCaption("序号");
    Put<TCaptionContent>(Cell(f.HeaderGrid(), Rect(L + 300, T, L + 600, T + 100)))->SetCaption("工资");
    seq = Put<TSimpleBodySeqNoContent>(Cell(f.BodyGrid(), Rect(L, T + 100, L + 300, T + 100 + 100 * rows)));
    sum = Put<TSimpleBodySumContent>(Cell(f.BodyGrid(), Rect(L + 300, T + 100, L + 600, T + 100 + 100 * rows)));
    sum->SetCaption("A07__SAL");
    f.BodyGrid().SetRowHeight(100);
  }

  TCell* Cell(TAbstractGrid& g, const TRect& r) {
    TCell* c = g.NewCell();
    c->SetBoundsRect(r);
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    g.Add(c);
    return c;
  }
  template <class T>
  T* Put(TCell* cell) {
    auto c = std::make_unique<T>(cell);
    T* p = c.get();
    cell->AdoptContent(std::move(c));
    return p;
  }

  // Body page index drawn with data (or the empty form) into a recording.
  std::unique_ptr<TDrawing> Page(int index, std::uint8_t mode = 1) {
    auto d = std::make_unique<TDrawing>();
    TMetafileCanvas canvas(*d, 2100, 2970);
    Form().PrintPage(canvas, index, mode, 100);
    return d;
  }

  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TSimpleListReport> report;
  TSimpleBodySeqNoContent* seq = nullptr;
  TSimpleBodySumContent* sum = nullptr;
};

}  // namespace simplelist_test
