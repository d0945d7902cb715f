// The view report: columns, band checks, the page foot, the stream, and pagination over
// the sample's tree (the person's name as the group, the schools of 学历学位 as items).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/drawing.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "reportkinds/drawntexts_test.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/viewreport.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplefixture.h"

namespace {

using namespace reportkinds;
using reportkinds_test::Texts;
using supplier_test::MessageOf;  // "" when the call raises nothing

TViewGroupInfo GroupInfo(const char* alias, const char* expression, int height, int fontSize = 9) {
  TViewGroupInfo g;
  g.AliasName = alias;
  g.TitleExpression = expression;
  g.BandHeight = height;
  g.Font.Size = fontSize;
  return g;
}

TViewItemInfo ItemInfo(const char* alias, const char* expression, int height, int fontSize = 9) {
  TViewItemInfo i;
  i.AliasName = alias;
  i.OutputExpression = expression;
  i.BandHeight = height;
  i.Font.Size = fontSize;
  return i;
}

TEST(ViewColumns, FiveColumnsOnAPrintableWidthOf1802) {
  // 361, 361, 360, 360, 360
  const int starts[] = {0, 361, 722, 1082, 1442, 1802};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TViewReportForm::ColumnStart(1802, 5, i), starts[i]) << i;
  struct {
    int end, next;
  } cases[] = {
      {0, 361},      {100, 361},  {360, 361},
      {361, 722},    // ends on a boundary: the next one
      {400, 722},    {721, 722},  {722, 1082}, {1081, 1082}, {1082, 1442}, {1500, 1802}, {1801, 1802},
      {1802, 2162},  // past the right edge: a new line follows
  };
  for (const auto& c : cases) EXPECT_EQ(TViewReportForm::NextColumnStart(1802, 5, c.end), c.next) << c.end;
}

class ViewForm : public ::testing::Test {
 protected:
  std::unique_ptr<TViewReport> report = TEasyReport::Create<TViewReport>(2002, 2970);
  TViewReportForm& f = report->ViewForm();
};

TEST_F(ViewForm, DefaultsAndTitleChecks) {
  EXPECT_EQ(f.ViewInfo().Title, "标题");
  EXPECT_EQ(f.ViewInfo().TitleHeight, 93);
  EXPECT_EQ(f.ViewInfo().Font.Size, 18);
  EXPECT_EQ(f.ViewInfo().Columns, 5);
  struct {
    int height, columns;
    const char* error;
  } cases[] = {
      {63, 5, "标题的高度小于字体的高度"},  // 18 points are 63 high
      {64, 5, nullptr},           {399, 5, nullptr},
      {400, 5, "标题的高度值超过4厘米"}, {93, 0, "内容分列数不能小于1"},
      {93, 1801, nullptr},        {93, 1802, "内容分列数过大"},  // printable width 1802
  };
  for (const auto& c : cases) {
    TViewInfo info = f.ViewInfo();
    info.TitleHeight = c.height;
    info.Columns = c.columns;
    if (c.error) {
      try {
        f.SetViewInfo(info);
        ADD_FAILURE() << c.height << " " << c.columns;
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      f.SetViewInfo(info);
      EXPECT_EQ(f.ViewInfo().TitleHeight, c.height);
    }
  }
}

TEST_F(ViewForm, BandHeightsBelowFourCentimetresAndAboveTheFont) {
  auto groupError = [&](int height, const char* alias = "A", const char* expr = "1") {
    return MessageOf([&] { f.AddGroup(GroupInfo(alias, expr, height)); });
  };
  auto itemError = [&](int height, const char* alias = "A", const char* expr = "1") {
    return MessageOf([&] { f.SetItem(ItemInfo(alias, expr, height)); });
  };
  // a 9-point font is 31 high
  EXPECT_EQ(groupError(400), "分组标题的高度值超过4厘米");
  EXPECT_EQ(groupError(399), "");
  EXPECT_EQ(groupError(31), "分组标题的高度小于字体的高度");
  EXPECT_EQ(groupError(32), "");
  EXPECT_EQ(groupError(60, ""), "缺少分组关联的数据库");
  EXPECT_EQ(groupError(60, "A", ""), "缺少分组标题计算表达式");
  EXPECT_EQ(f.GroupCount(), 2);
  EXPECT_EQ(itemError(400), "内容的高度值超过4厘米");
  EXPECT_EQ(itemError(30), "内容的高度小于字体的高度");
  EXPECT_EQ(f.Item(), nullptr);
  EXPECT_EQ(itemError(31), "");
  EXPECT_EQ(itemError(60, ""), "缺少内容关联的数据库");
  EXPECT_EQ(itemError(60, "A", ""), "缺少内容输出表达式");
  EXPECT_EQ(f.GetItemInfo().BandHeight, 31);
}

TEST(ViewFoot, PageNumberAndCountWithTwoBlanks) {
  auto report = TEasyReport::Create<TViewReport>(2100, 2970);
  TViewPageFootClass foot(&report->ViewForm());
  struct {
    std::uint8_t flags;
    const char *noFormat, *countFormat, *text;
  } cases[] = {
      {3, "第%d页", "共%d页", "第2页共5页  "},
      {2, "第%d页", "共%d页", "共5页  "},
      {1, "第%d页", "共%d页", "第2页"},
      {0, "第%d页", "共%d页", ""},
      {3, "", "", "25  "},
  };
  for (const auto& c : cases) {
    TPageInfo info;
    info.Flags = c.flags;
    info.PageNoFormat = c.noFormat;
    info.PageCountFormat = c.countFormat;
    foot.SetInfo(info);
    EXPECT_EQ(foot.Text(2, 5), c.text) << int(c.flags);
  }
}

TEST_F(ViewForm, StreamRoundTripAndAFootWithoutItsHeight) {
  TViewGroupInfo g;
  g.AliasName = "基本情况";
  g.TitleExpression = "A01__A0101";
  g.BandHeight = 80;
  g.Alignment = 0x0101;
  f.AddGroup(g);
  TViewItemInfo i;
  i.AliasName = "学历学位";
  i.OutputExpression = "A08__A0807";
  f.SetItem(i);
  TPageInfo p;
  p.Flags = 2;
  p.BandHeight = 75;
  f.SetPageFoot(p);
  TViewInfo info = f.ViewInfo();
  info.Title = "清单";
  info.NewPageOnGroup = true;
  info.Columns = 3;
  f.SetViewInfo(info);

  TMemoryStream s;
  report->SaveToStream(s);
  auto copy = TEasyReport::Create<TViewReport>(2100, 2970);
  s.SetPosition(0);
  copy->LoadFromStream(s);
  TViewReportForm& c = copy->ViewForm();
  EXPECT_EQ(c.ViewInfo().Title, "清单");
  EXPECT_TRUE(c.ViewInfo().NewPageOnGroup);
  EXPECT_EQ(c.ViewInfo().Columns, 3);
  ASSERT_EQ(c.GroupCount(), 1);
  EXPECT_EQ(c.Group(0).Info().Alignment, 0x0101);
  EXPECT_EQ(c.Group(0).Info().TitleExpression, "A01__A0101");
  EXPECT_EQ(c.GetItemInfo().OutputExpression, "A08__A0807");
  ASSERT_NE(c.PageFoot(), nullptr);
  EXPECT_EQ(c.PageFoot()->Info().BandHeight, 75);
  EXPECT_EQ(c.PageFoot()->Info().Flags, 2);

  // an older stream ends after the foot's formats: the band is 60 high
  std::string bytes = s.Bytes();
  bytes.resize(bytes.size() - 4);
  TMemoryStream old(bytes);
  auto third = TEasyReport::Create<TViewReport>(2100, 2970);
  third->LoadFromStream(old);
  EXPECT_EQ(third->ViewForm().PageFoot()->Info().BandHeight, 60);

  // a stream cut inside the title raises its read error and leaves no half form
  std::string broken = bytes.substr(0, bytes.find("A01__A0101") - 60);
  TMemoryStream cut(broken);
  auto fourth = TEasyReport::Create<TViewReport>(2100, 2970);
  EXPECT_ANY_THROW(fourth->LoadFromStream(cut));
}

// Font heights are computed whole: a huge font is higher than any band, never below it.
TEST_F(ViewForm, HugeFontsAreHigherThanEveryBand) {
  TViewInfo info = f.ViewInfo();
  info.Font.Size = 0x7FFFFFFF;
  EXPECT_EQ(MessageOf([&] { f.SetViewInfo(info); }), "标题的高度小于字体的高度");
  EXPECT_EQ(MessageOf([&] { f.AddGroup(GroupInfo("A", "1", 399, 0x7FFFFFFF)); }), "分组标题的高度小于字体的高度");
  EXPECT_EQ(MessageOf([&] { f.SetItem(ItemInfo("A", "1", 399, 0x40000000)); }), "内容的高度小于字体的高度");
  EXPECT_EQ(ViewFontHeight(ItemInfo("A", "1", 399, 0x40000000).Font), std::int64_t(0x40000000) * 254 / 72);
}

// Damaged view streams: each value that the layout computes with is refused when it does
// not fit, with the report format error or the check the form makes of it.
TEST_F(ViewForm, DamagedStreamsAreRefused) {
  f.AddGroup(GroupInfo("基本情况", "A01__A0101", 80));
  f.SetItem(ItemInfo("学历学位", "A08__A0807", 60));
  TPageInfo p;
  p.Flags = 3;
  f.SetPageFoot(p);
  TViewInfo info = f.ViewInfo();
  info.Title = "清单";
  f.SetViewInfo(info);
  TMemoryStream s;
  report->SaveToStream(s);
  const std::string good = s.Bytes();
  TMemoryStream probe;
  f.SaveToStream(probe);
  const std::size_t at = good.rfind(probe.Bytes());
  ASSERT_NE(at, std::string::npos);
  // where the fields lie in the form's part: six page values, the title "清单" (4 bytes)
  const std::size_t titleFont = at + 24 + 4 + 4, titleHeight = titleFont + 48 + 2, columns = titleHeight + 4 + 1;
  const std::size_t groups = columns + 4, group = groups + 4, groupFont = group + 4 + 8;
  const std::size_t groupBand = groupFont + 48 + 2 + 4 + 10, item = groupBand + 4 + 4;
  const std::size_t itemFont = item + 4 + 8, itemBand = itemFont + 48 + 4 + 10;
  const std::size_t footBand = good.size() - 4;
  struct Case {
    const char* what;
    std::size_t at;
    std::int32_t value;
    const char* message;
  };
  const Case cases[] = {
      {"title font size", titleFont + 40, 0x7FFFFFFF, "报表格式错误：字体大小 2147483647 超出范围"},
      {"largest title font", titleFont + 40, 2000, "标题的高度小于字体的高度"},
      {"negative title height", titleHeight, -1, "报表格式错误：标题高度 -1 超出范围"},
      {"title height of 4 cm", titleHeight, 400, "标题的高度值超过4厘米"},
      {"columns", columns, 0x7FFFFFFF, "内容分列数过大"},
      {"no columns", columns, 0, "内容分列数不能小于1"},
      {"group count", groups, 0x7FFFFFFF, "报表格式错误：分组数 2147483647 无效"},
      {"group font size", groupFont + 40, INT32_MIN, "报表格式错误：字体大小 -2147483648 超出范围"},
      {"negative group band", groupBand, -5, "报表格式错误：分组标题高度 -5 超出范围"},
      {"item font size", itemFont + 40, 0x40000000, "报表格式错误：字体大小 1073741824 超出范围"},
      {"negative item band", itemBand, INT32_MIN, "报表格式错误：内容高度 -2147483648 超出范围"},
      {"foot band", footBand, 0x7FFFFFFF, "报表格式错误：页脚高度 2147483647 无效"},
      {"right margin", at + 16, INT32_MIN, "报表格式错误：右边距 -2147483648 超出范围"},
      {"page width", at + 4, 0x7FFFFFFF, "报表格式错误：页面宽度 2147483647 超出范围"},
  };
  auto load = [](const std::string& bytes) {
    auto r = TEasyReport::Create<TViewReport>(2100, 2970);
    TMemoryStream in(bytes);
    return MessageOf([&] { r->LoadFromStream(in); });
  };
  ASSERT_EQ(load(good), "");
  for (const Case& c : cases) {
    std::string b = good;
    le::PutI32(b.data() + c.at, c.value);
    EXPECT_EQ(load(b), c.message) << c.what;
  }
}

// ---------------------------------------------------------------- over the sample's tree

class SampleView : public sample_test::SampleFolder {
 protected:
  void Open() {
    StartSupplier();
    OpenSampleTree(db);
  }
  // A view report over the sample: the person's name, then the schools.
  std::unique_ptr<TViewReport> Make(int pageHeight, int columns, int itemHeight = 60, int itemFontSize = 9) {
    auto r = TEasyReport::Create<TViewReport>(2100, pageHeight);
    r->SetReportType(600);
    r->DataSource().DataSetName = "基本情况";
    r->DataSource().SetClientDS(db.Root());
    TViewReportForm& f = r->ViewForm();
    TViewInfo info = f.ViewInfo();
    info.Title = "学历";
    info.Columns = columns;
    f.SetViewInfo(info);
    TViewGroupInfo g;
    g.AliasName = "基本情况";
    g.TitleExpression = "A01__A0101";
    g.BandHeight = 80;
    f.AddGroup(g);
    TViewItemInfo i;
    i.AliasName = "学历学位";
    i.OutputExpression = "A08__A0807";
    i.BandHeight = itemHeight;
    i.Font.Size = itemFontSize;
    f.SetItem(i);
    f.SetPageFoot(TPageInfo{});
    return r;
  }
  static int Paginate(TViewReportForm& f, std::string* error = nullptr) {
    TViewPagination p(f);
    int steps = 0;
    while (p.Step()) ++steps;
    if (error) *error = p.Error();
    EXPECT_LE(steps, f.PageCount() + 1);
    return f.PageCount();
  }
  static std::string Page(TViewReportForm& f, int index, TDrawing& d) {
    TMetafileCanvas canvas(d, f.PageWidth, f.PageHeight);
    f.PrintPage(canvas, index, 1, 100);
    return Texts(d);
  }
  TRootDB db;
};

TEST_F(SampleView, TheSampleReportIsOnePageWithASchoolALineAtTheLeft) {
  Open();
  TReportRunner runner{DefaultFileEnv()};
  auto report = runner.LoadReportByName(kSampleViewReportName, false, SampleDBID, db.Root(), nullptr, nullptr);
  auto* view = dynamic_cast<TViewReport*>(report.get());
  ASSERT_NE(view, nullptr);
  TViewReportForm& f = view->ViewForm();
  std::string error;
  EXPECT_EQ(Paginate(f, &error), 1);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(f.PaginationComplete());
  TDrawing d;
  EXPECT_EQ(Page(f, 0, d),
            "学历学位清单|李文博|2000.09—2003.07　南京市第一中学　普通高中毕业|"
            "2003.09—2007.06　东南大学　计算机科学与技术　大学本科毕业　工学学士学位|"
            "2007.09—2010.06　南京大学　计算机软件与理论　硕士研究生毕业　工学硕士学位|第1页共1页  |");
  // a line a school, each starting at the left of the printable width: no column is left
  // empty between them
  const TRect area = f.GetPrintRect();
  const double perUnit = 96.0 / 254;  // the recording's pixels per 0.1 mm
  std::vector<std::pair<double, double>> starts;  // of the lines starting with the years
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (t && t->text == "2" && (starts.empty() || t->point.Y != starts.back().second))
      starts.emplace_back(t->point.X, t->point.Y);
  }
  ASSERT_EQ(starts.size(), 3u);
  for (const auto& [x, y] : starts) EXPECT_NEAR(x / perUnit, area.Left, 2) << y;
  EXPECT_LT(starts[0].second, starts[1].second);
  EXPECT_LT(starts[1].second, starts[2].second);
  // the foot ends with two blanks
  EXPECT_EQ(f.PageFoot()->Text(1, f.PageCount()), "第1页共1页  ");
  // a page past the computed ones
  TDrawing d2;
  TMetafileCanvas canvas(d2, f.PageWidth, f.PageHeight);
  try {
    f.PrintPage(canvas, 3, 1, 100);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "3 页面还没有计算");
  }
  report.reset();
}

TEST_F(SampleView, ItemLinesFlowOverPagesAndEveryPageIsRedrawnTheSame) {
  Open();
  // one column: every school on a line of its own; the printable height 620 - 200 - 60
  // (foot) = 360 holds the title (93), the name (80) and two lines of 80
  auto r = Make(620, 1, 80);
  TViewReportForm& f = r->ViewForm();
  std::string error;
  // page 1: title, name, 南京市第一中学, 东南大学; page 2: 南京大学
  EXPECT_EQ(Paginate(f, &error), 2);
  EXPECT_EQ(error, "");
  TDrawing a, b, a2;
  EXPECT_EQ(Page(f, 0, a), "学历|李文博|南京市第一中学|东南大学|第1页共2页  |");
  EXPECT_EQ(Page(f, 1, b), "南京大学|第2页共2页  |");
  EXPECT_EQ(Page(f, 0, a2), Texts(a));
  // any change drops the computed pages
  TViewInfo info = f.ViewInfo();
  info.Title = "学历2";
  f.SetViewInfo(info);
  EXPECT_EQ(f.PageCount(), 0);
}

TEST_F(SampleView, BandsHigherThanAPageStillEndThePagination) {
  Open();
  // printable height 300 - 200 - 60 = 40: no band fits, each page takes one
  auto r = Make(300, 5, 399);
  TViewReportForm& f = r->ViewForm();
  std::string error;
  const int pages = Paginate(f, &error);
  EXPECT_EQ(error, "");
  // title, name and a line for the three schools (each beyond the other on the line)
  EXPECT_GE(pages, 3);
  EXPECT_LE(pages, 6);
  std::string all;
  for (int i = 0; i < pages; ++i) {
    TDrawing d;
    all += Page(f, i, d);
  }
  for (const char* s : {"学历", "李文博", "南京市第一中学", "东南大学", "南京大学"})
    EXPECT_NE(all.find(std::string(s) + "|"), std::string::npos) << s;
}

TEST_F(SampleView, EmptyDataDrawsNothingAndComputesNoPage) {
  Open();
  auto r = Make(2970, 5);
  TViewReportForm& f = r->ViewForm();
  TDataSet* schools = db.Root()->FindByAlias("学历学位")->GetDataSet();
  schools->First();
  while (!schools->IsEmpty()) schools->Delete();
  std::string error;
  EXPECT_EQ(Paginate(f, &error), 0);
  EXPECT_EQ(error, "");
  TDrawing d;
  EXPECT_EQ(Page(f, 0, d), "");
  // without an item the form cannot be paginated
  auto bare = TEasyReport::Create<TViewReport>(2100, 2970);
  bare->DataSource().SetClientDS(db.Root());
  TViewPagination p(bare->ViewForm());
  EXPECT_FALSE(p.Step());
  EXPECT_EQ(p.Error(), "没有设置内容数据库");
}

// The texts a page draws as runs with where each starts, in page units from the printable
// area's top left. Characters are drawn one by one: a run goes on while they follow on
// the same line less than 60 pixels apart (a character of 36 points is 48 wide).
struct TRun {
  std::string text;
  int x = 0, y = 0;
};
std::vector<TRun> Runs(const TDrawing& d, const TRect& area) {
  const double perUnit = 96.0 / 254;  // the recording's pixels per 0.1 mm
  std::vector<TRun> runs;
  double x = 0, y = 0;
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (!t) continue;
    if (runs.empty() || t->point.Y != y || t->point.X < x || t->point.X - x >= 60)
      runs.push_back({"", static_cast<int>(std::lround(t->point.X / perUnit)) - area.Left,
                      static_cast<int>(std::lround(t->point.Y / perUnit)) - area.Top});
    runs.back().text += t->text;
    x = t->point.X;
    y = t->point.Y;
  }
  return runs;
}

// The runs of a page line by line: runs on one line joined by "|", lines by "/".
std::string Lines(const std::vector<TRun>& runs) {
  std::string s;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) s += runs[i].y != runs[i - 1].y ? "/" : "|";
    s += runs[i].text;
  }
  return s;
}

// An item text wider than the band is broken as the text layout breaks it at the band's
// width and goes on over the item lines below it, and over page ends, every character
// once and in order; the next item follows its last line in the columns (widths measured
// at 600 pixels per inch: a school of four characters at 20 points reaches the third
// column). Items that fit stay where they were. At 20 points a character is 71 wide (26 of
// them fill the printable width of 1900); at 36 points 127 (14 a line).
TEST_F(SampleView, ItemsWiderThanTheBandGoOnOverTheNextLinesAndPages) {
  const std::string longSchool = "江苏省南京市鼓楼区南京大学计算机科学与技术系研究生院附属学校";  // 30, as the field holds
  const struct {
    const char* what;
    int school;  // the record (from 0) given the long school, -1 none
    int fontSize, itemHeight, pageHeight;
    std::vector<std::string> pages;
    // where the runs of the item lines start (from the area's left), page after page
    std::vector<int> starts;
  } cases[] = {
      {"items that fit, in the columns", -1, 20, 80, 2970,
       {"学历/李文博/南京市第一中学/东南大学|南京大学/第1页共1页  "},
       {0, 0, 760}},
      {"wider than the band at a line's start", 0, 20, 80, 2970,
       {"学历/李文博/江苏省南京市鼓楼区南京大学计算机科学与技术系研究生院/附属学校|东南大学/南京大学/第1页共1页  "},
       {0, 0, 760, 0}},
      {"wider than the band in the middle of a line", 1, 20, 80, 2970,
       {"学历/李文博/南京市第一中学/江苏省南京市鼓楼区南京大学计算机科学与技术系研究生院/附属学校|南京大学/第1页共1页  "},
       {0, 0, 0, 760}},
      // title 93, name 80 and one item line of 80 fill the printable height 560 - 260
      {"on over a page end", 0, 20, 80, 560,
       {"学历/李文博/江苏省南京市鼓楼区南京大学计算机科学与技术系研究生院/第1页共2页  ",
        "附属学校|东南大学/南京大学/第2页共2页  "},
       {0, 0, 760, 0}},
      // a band higher than the printable height 40: a band a page
      {"on over two page ends", 0, 36, 399, 300,
       {"学历/第1页共7页  ", "李文博/第2页共7页  ", "江苏省南京市鼓楼区南京大学计/第3页共7页  ",
        "算机科学与技术系研究生院附属/第4页共7页  ", "学校/第5页共7页  ", "东南大学/第6页共7页  ",
        "南京大学/第7页共7页  "},
       {0, 0, 0, 0, 0}},
  };
  Open();
  TDataSet* schools = db.Root()->FindByAlias("学历学位")->GetDataSet();
  std::vector<std::string> names;
  for (schools->First(); !schools->Eof(); schools->Next()) names.push_back(schools->FieldByName("A08__A0807")->AsString());
  ASSERT_EQ(names.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int k = 0;
    for (schools->First(); !schools->Eof(); schools->Next(), ++k) {
      schools->Edit();
      schools->FieldByName("A08__A0807")->SetAsString(k == c.school ? longSchool : names[static_cast<std::size_t>(k)]);
      schools->Post();
    }
    auto r = Make(c.pageHeight, 5, c.itemHeight, c.fontSize);
    TViewReportForm& f = r->ViewForm();
    std::string error;
    EXPECT_EQ(Paginate(f, &error), static_cast<int>(c.pages.size()));
    EXPECT_EQ(error, "");
    std::vector<std::string> pages;
    std::vector<int> starts;
    for (int p = 0; p < f.PageCount(); ++p) {
      TDrawing d;
      Page(f, p, d);
      const std::vector<TRun> runs = Runs(d, f.GetPrintRect());
      pages.push_back(Lines(runs));
      // the runs of the item lines: neither the title, the name nor the foot
      for (const TRun& run : runs)
        if (run.text != "学历" && run.text != "李文博" && run.text.rfind("第", 0) != 0) starts.push_back(run.x);
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(starts.size(), c.starts.size());
    for (std::size_t i = 0; i < std::min(starts.size(), c.starts.size()); ++i)
      EXPECT_NEAR(starts[i], c.starts[i], 1) << i;
  }
}

}  // namespace
