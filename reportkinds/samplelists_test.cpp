// The sample's lists across the tree, opened by name as the report menu opens them: the
// jobs of the person with the name merged over them, the appraisals (results 1 优秀,
// 2 称职, 2, 1, 2 for the years 2021 to 2025, one unit) grouped with counts, and a page per
// run of equal results.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/drawing.h"
#include "base/scoped_tmpdir.h"
#include "base/testzip.h"
#include "data/dbtree.h"
#include "report/excel.h"
#include "reportkinds/baselist.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/enhgdlist.h"
#include "reportkinds/runner/runner.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;
using reportkinds_test::Texts;

class SampleLists : public sample_test::SampleFolder {
 protected:
  std::unique_ptr<TEasyReport> Open(const std::string& name) {
    StartSupplier();
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
    return runner.LoadReportByName(name, false, SampleDBID, db->Root(), nullptr, nullptr);
  }
  static void Paginate(TColumnarReportForm& f) {
    TColumnarPagination p(f);
    while (p.Step()) {
    }
    ASSERT_EQ(p.Error(), "");
  }
  static std::string Page(TColumnarReportForm& f, int page) {
    TDrawing d;
    TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
    f.PrintPage(canvas, page, 1, 100);
    return Texts(d);
  }
  void TearDown() override {
    db.reset();
    SampleFolder::TearDown();
  }
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TRootDB> db;
};

TEST_F(SampleLists, TheJobsListHasOneRowPerJobWithTheNameMergedOverThem) {
  auto report = Open("工作经历一览表");
  auto* list = dynamic_cast<TMDListReport*>(report.get());
  ASSERT_NE(list, nullptr);
  TMDListReportForm& f = list->MDForm();
  ASSERT_EQ(f.MDLinks().Count(), 2);
  Paginate(f);
  EXPECT_EQ(f.BodyPageCount(), 1);
  TDrawing d;
  TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
  f.PrintPage(canvas, 0, 1, 100);
  EXPECT_EQ(Texts(d),
            "工作经历|第1页|姓名|工作单位|职务|示例市信息中心|工程师|"
            "李文博|示例市人力资源和社会保障局信息中心|高级工程师、副主任|");
  // the name is drawn once, centred over the rows of both jobs
  double first = 0, name = 0, second = 0;
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (!t) continue;
    if (t->text == "示" && !first) first = t->point.Y;
    if (t->text == "李") name = t->point.Y;
    if (t->text == "示") second = t->point.Y;
  }
  EXPECT_LT(first, name);
  EXPECT_LT(name, second);
}

TEST_F(SampleLists, TheGroupedListClosesEachGroupWithTheSumOfItsOwnRecords) {
  auto report = Open("年度考核分组表");
  auto* list = dynamic_cast<TGDListReport*>(report.get());
  ASSERT_NE(list, nullptr);
  TGDListReportForm& f = list->GDForm();
  Paginate(f);
  EXPECT_EQ(f.BodyPageCount(), 1);
  // four groups, each closed by its total row; the two records of the second group show
  // their own years and both count in its total; the result (by its meaning) is drawn
  // once over its group's rows
  EXPECT_EQ(Page(f, 0),
            "年度考核分组|第1页|考核结果|考核单位|考核年度|次数|"
            "示例市人力资源和社会保障局|2021|1|优秀|小计|1|"
            "示例市人力资源和社会保障局|2022|1|示例市人力资源和社会保障局|2023|1|称职|小计|2|"
            "示例市人力资源和社会保障局|2024|1|优秀|小计|1|"
            "示例市人力资源和社会保障局|2025|1|称职|小计|1|");
}

TEST_F(SampleLists, TheEnhancedListStartsAPageAtEveryNewResultAndNumbersItsRowsFromOne) {
  auto report = Open("年度考核增强分组表");
  auto* list = dynamic_cast<TEnhGDListReport*>(report.get());
  ASSERT_NE(list, nullptr);
  TEnhGDListReportForm& f = list->EnhForm();
  Paginate(f);
  ASSERT_EQ(f.BodyPageCount(), 4);
  // the heading names the page's result; the rows start from 1 on every page
  const char* want[] = {"考核结果：优秀|第1页|序号|考核年度|考核结果|考核单位|1|2021|优秀|示例市人力资源和社会保障局|",
                        "考核结果：称职|第2页|序号|考核年度|考核结果|考核单位|1|2022|称职|示例市人力资源和社会保障局|"
                        "2|2023|称职|示例市人力资源和社会保障局|",
                        "考核结果：优秀|第3页|序号|考核年度|考核结果|考核单位|1|2024|优秀|示例市人力资源和社会保障局|",
                        "考核结果：称职|第4页|序号|考核年度|考核结果|考核单位|1|2025|称职|示例市人力资源和社会保障局|"};
  for (int page = 3; page >= 0; --page)
    EXPECT_EQ(Page(f, page), std::string("年度考核（按考核结果分页）|") + want[page]) << page;
}

TEST_F(SampleLists, APictureFieldColumnDrawsThePictureAndExportsItsText) {
  // an enhanced list over the persons: the name, then the photo
  StartSupplier();
  db = std::make_unique<TRootDB>();
  OpenSampleTree(*db);
  auto report = TEasyReport::Create<TEnhGDListReport>(2100, 2970);
  report->DataSource().DataSetName = db->Root()->AliasName();
  report->DataSource().SetClientDS(db->Root());
  TEnhGDListReportForm& f = report->EnhForm();
  f.TitleGrid().Clear();
  f.FootGrid().Clear();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  f.EnhLinks().AddExpr("A01__A0101");
  auto column = [&](int left, int right, const char* expr) {
    TCell* cell = f.BodyGrid().NewCell();
    cell->SetBoundsRect(Rect(left, 400, right, 1000));
    cell->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) cell->Border(i).SetFormat(DefaultLineFormat());
    f.BodyGrid().Add(cell);
    auto c = std::make_unique<TEnhGDListBodyContent>(cell);
    TEnhGDListBodyContent* p = c.get();
    cell->AdoptContent(std::move(c));
    p->SetExpression(expr);
    return p;
  };
  column(100, 500, "A01__A0101");
  TEnhGDListBodyContent* photo = column(500, 1500, "A01__A0194");
  f.BodyGrid().SetRowHeight(600);
  ASSERT_NE(photo->GetPictureField(), nullptr);
  Paginate(f);
  ASSERT_EQ(f.BodyPageCount(), 1);
  auto page = [&] {
    TDrawing d;
    TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
    f.PrintPage(canvas, 0, 1, 100);
    int n = 0;
    for (const auto& c : d.Commands())
      if (std::holds_alternative<TDrawing::Image>(c)) ++n;
    return std::make_pair(n, Texts(d));
  };
  EXPECT_EQ(page(), std::make_pair(1, std::string("李文博|")));
  // the workbook keeps the value text
  TOutToExcelPage sheet;
  f.ExportPage(sheet, 0, 1);
  int pictures = 0;
  for (const TExcelCellInfo& i : sheet.Items) pictures += i.Kind == 3;
  EXPECT_EQ(pictures, 0);
  // a field that is no picture stays text
  photo->SetExpression("A01__A0101");
  EXPECT_EQ(photo->GetPictureField(), nullptr);
  f.Bookmarks.Clear();
  EXPECT_EQ(page(), std::make_pair(0, std::string("李文博|李文博|")));
}

TEST_F(SampleLists, EachListExportsItsValuesToAWorkbook) {
  const struct {
    const char* name;
    std::vector<std::string> values;
  } cases[] = {{"工作经历一览表", {"李文博", "示例市信息中心", "高级工程师、副主任"}},
               {"年度考核分组表", {"优秀", "称职", "小计", "2021", "2025"}},
               {"年度考核增强分组表", {"考核结果：优秀", "2021", "2022", "2023", "2025"}}};
  StartSupplier();
  for (const auto& c : cases) {
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
    auto report = runner.LoadReportByName(c.name, false, SampleDBID, db->Root(), nullptr, nullptr);
    auto& f = dynamic_cast<TColumnarReportForm&>(report->Form());
    ScopedTmpDir dir;
    const std::string file = dir.Dir() + "/list.xlsx";
    TColumnarPrintJob job;
    job.BodyRanges = {{1, 9}};
    TColumnarPrintRun run(f, job, std::make_unique<TExcelPageOutput>(file, DefaultFileEnv()));
    run.Start();
    while (run.Step()) {
    }
    ASSERT_EQ(run.Error(), "") << c.name;
    std::string all = ZipMember(file, "xl/sharedStrings.xml");
    for (int i = 1; i <= 4; ++i) all += ZipMember(file, "xl/worksheets/sheet" + std::to_string(i) + ".xml");
    for (const std::string& v : c.values) EXPECT_NE(all.find(v), std::string::npos) << c.name << " " << v;
    report.reset();
  }
}

}  // namespace
