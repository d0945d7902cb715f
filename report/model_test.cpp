// The document model: cells and their notifications, ownership, the data source, print
// mapping, number formats and the class register.
#include <gtest/gtest.h>

#include "base/drawing.h"
#include "report/testreport.h"

namespace {

// The log gets one letter per event, g for OnChanging, B for OnBoundsChange and C for OnChange, so
// the string "gBC" checks both the order and that each fired exactly once.
TEST(Cell, BoundsChangesFireChangingBoundsAndChangeInOrder) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 100, 50});
  std::string log;
  TRect oldR, newR;
  c->OnChanging = [&](TNotifyClass*) { log += "g"; };
  c->OnChange = [&](TNotifyClass*) { log += "C"; };
  c->OnBoundsChange = [&](TCell*, const TRect& o, const TRect& n) {
    log += "B";
    oldR = o;
    newR = n;
  };
  // Setting the rectangle the cell already has, or moving it by nothing, must not notify anybody.
  c->SetBoundsRect(TRect{0, 0, 100, 50});
  c->Offset(0, 0);
  EXPECT_EQ(log, "");
  // Only the top edge moves, from 0 to 10; the bottom stays at 50, so the cell becomes 40 high
  // instead of sliding down.
  c->SetTop(10);
  EXPECT_EQ(log, "gBC");
  EXPECT_EQ(oldR, (TRect{0, 0, 100, 50}));
  EXPECT_EQ(newR, (TRect{0, 10, 100, 50}));
  log.clear();
  // Both axes change in one call, yet one set of events comes out: {0, 10, 100, 50} moved by (5,
  // -5) is {5, 5, 105, 45}.
  c->Offset(5, -5);
  EXPECT_EQ(log, "gBC");
  EXPECT_EQ(c->GetBoundsRect(), (TRect{5, 5, 105, 45}));
}

TEST(Cell, RectanglesAndMarkSquare) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 30, 20});
  // With the default borders the inner rectangle is 20 units smaller each way: 30 - 20 = 10 across
  // and 20 - 20 = 0 down.
  EXPECT_EQ(c->GetInnerRect().Width(), 10);
  EXPECT_EQ(c->GetInnerRect().Height(), 0);
  TLineFormatRecord thick = DefaultLineFormat();
  thick.Width = 7;
  c->LeftBorder().SetFormat(thick);
  // The square measures 20 by 20 and starts 7 across, which is the width just given to the left
  // line. Its bottom, 23, lies below the cell's own bottom at 20, so it is not clipped to the
  // cell.
  EXPECT_EQ(c->GetMarkRect(), (TRect{7, 3, 27, 23}));
  TLeftBorder& b = c->LeftBorder();
  EXPECT_EQ(b.GetStartPoint(), (TPoint{0, 0}));
  EXPECT_EQ(b.GetEndPoint(), (TPoint{0, 20}));
  EXPECT_EQ(c->BottomBorder().GetSpan().Position, 20);
}

TEST(Cell, MissingFormatsRaiseTheirMessages) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 30, 20});
  // Both formats are cleared first so that the getters have nothing to return. In each block FAIL
  // ends the test when nothing was raised, and an exception of another type is not caught here.
  c->Background().ClearFormat();
  c->TopBorder().ClearFormat();
  try {
    c->Background().GetFormat();
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "没有设置背景参数");
  }
  try {
    c->TopBorder().GetFormat();
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "没有设置线格式");
  }
  try {
    // A border cannot exist without a cell: the constructor itself raises for a null owner.
    TLeftBorder orphan(nullptr);
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "不能建立线段对象");
  }
}

TEST(Cell, ContentsAreCopiedOwnedAndListed) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 30, 20});
  {
    // The block ends the life of page before the last counts are taken, which separates what the
    // cell owns from what the caller owns.
    TPageNoContent page(c);
    page.SetCaption("第%d页");
    // A content is listed by its report from construction on, even though no cell holds it yet.
    EXPECT_EQ(r->Contents().size(), 1u);
    c->SetContent(&page);
    // SetContent stores a copy, so the report now lists two contents: page and the one in the
    // cell.
    EXPECT_EQ(r->Contents().size(), 2u);
    EXPECT_NE(c->Content(), &page);
  }
  // The destruction of page took it off the list; the cell's copy does not depend on it.
  ASSERT_EQ(r->Contents().size(), 1u);
  EXPECT_EQ(r->Contents()[0], c->Content());
  EXPECT_EQ(c->Content()->ClassName(), "TPageNoContent");
  {
    TCaptionContent other(c);
    // Assign refuses a source of a different content class, even though both belong to the same
    // cell.
    EXPECT_THROW(c->Content()->Assign(other), EReportError);
  }
  // Clearing the grid must also take the cell's content off the list and give back its font; c is
  // not used after this.
  r->TestForm().Grid.Clear();
  EXPECT_TRUE(r->Contents().empty());
  // The font entry can still be fetched after its last user is gone; only its use count drops to
  // 0.
  EXPECT_EQ(r->Resource().TextFonts.Get(0)->UseCount, 0);
}

TEST(Report, ModifiedFollowsChangesOfTheForm) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  // A new report counts as modified, so the SetModified(false) below is a real change and fires
  // the event.
  EXPECT_TRUE(r->Modified());
  int fired = 0;
  r->OnModifiedChange = [&](TEasyReport*) { ++fired; };
  r->SetModified(false);
  EXPECT_EQ(fired, 1);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 30, 20});
  // Two edits, adding the cell and moving its edge, raise the count only from 1 to 2: the event
  // follows the flag, not each edit.
  c->SetRight(40);
  EXPECT_TRUE(r->Modified());
  EXPECT_EQ(fired, 2);
  r->SetModified(false);
  TMemoryStream s;
  r->SaveToStream(s);
  // Saving leaves the stream position behind the written data, so it has to be set back before
  // reading.
  s.SetPosition(0);
  r->LoadFromStream(s);
  EXPECT_FALSE(r->Modified());  // loading fires nothing
}

TEST(Report, TypeCodeAndNameComeFromTheClass) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  EXPECT_EQ(r->ReportType, 0);
  // The print rectangle keeps 100 units free on each side: 2100 - 100 = 2000 and 2970 - 100 =
  // 2870.
  EXPECT_EQ(r->Form().GetPrintRect(), (TRect{100, 100, 2000, 2870}));
  EXPECT_EQ(r->FormatVersion, 12);
}

// A database tree stand-in: nodes are names, handed to the report as opaque nodes.
struct FakeNode {
  std::string alias;
  std::vector<FakeNode*> children;
};
// H and N only cast a node pointer there and back. The pointer must never be dereferenced as a
// TClientDS, since a FakeNode lies behind it.
TClientDS* H(FakeNode* n) { return reinterpret_cast<TClientDS*>(n); }
FakeNode* N(TClientDS* n) { return reinterpret_cast<FakeNode*>(n); }

// A tree of two nodes, "主" with the child "子". It points into itself through children, so it must
// stay where it was built. Its destructor sets the caller's flag, which therefore has to outlive
// the tree.
struct FakeTree : TReportDatabase {
  FakeNode root, child;
  bool* freed;
  explicit FakeTree(bool* f) : freed(f) {
    root.alias = "主";
    child.alias = "子";
    root.children.push_back(&child);
  }
  ~FakeTree() override { *freed = true; }
  TClientDS* Root() override { return H(&root); }
};

struct FakeAccess : TReportDataAccess {
  bool freed = false;
  int opened = 0;
  // Searches depth first, and the start node itself counts as a match.
  TClientDS* FindByAlias(TClientDS* start, const std::string& alias) override {
    if (N(start)->alias == alias) return start;
    for (FakeNode* c : N(start)->children)
      if (auto* f = FindByAlias(H(c), alias)) return f;
    return nullptr;
  }
  // The caller owns the tree it gets; opened counts the calls and freed tells when such a tree was
  // destroyed.
  std::unique_ptr<TReportDatabase> OpenEmptyTree(const std::string&) override {
    ++opened;
    return std::make_unique<FakeTree>(&freed);
  }
};

TEST(DataSource, OpensItsOwnTreeOnlyWhenNothingIsBound) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  FakeAccess access;
  TReportDataSource& ds = r->DataSource();
  ds.SetDataAccess(&access);
  ds.DataSetName = "子";
  // Nothing is bound, so asking for the node opens a tree through access and looks up DataSetName
  // in it.
  TClientDS* node = ds.GetClientDS();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(N(node)->alias, "子");
  EXPECT_EQ(access.opened, 1);
  FakeNode mine;
  try {
    // The source now works on a tree it opened itself, and in that state it refuses a node from
    // outside.
    ds.SetClientDS(H(&mine));
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "设计报表时候不可设置使用的数据库");
  }
  // Clear destroys the source's own tree and forgets node and name. Locals die in reverse order,
  // so access goes before r, and the tree's destructor writes into access; it must be gone by
  // then.
  r->Clear();
  EXPECT_TRUE(access.freed);
  EXPECT_EQ(ds.ClientDS(), nullptr);
  EXPECT_EQ(ds.DataSetName, "");
}

TEST(DataSource, ABoundNodeSurvivesClearingAndFollowsTheLoadedName) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  FakeAccess access;
  r->DataSource().SetDataAccess(&access);
  r->DataSource().DataSetName = "子";
  TMemoryStream s;
  r->SaveToStream(s);

  FakeTree tree(&access.freed);
  auto other = TEasyReport::Create<TTestReport>(2100, 2970);
  other->DataSource().SetDataAccess(&access);
  // No tree of its own is open yet, so binding a node is accepted here.
  other->DataSource().SetClientDS(H(&tree.root));
  other->Clear();
  EXPECT_EQ(other->DataSource().ClientDS(), H(&tree.root));
  s.SetPosition(0);
  other->LoadFromStream(s);
  // Loading brought the name "子", and the bound node moved from the root to the child of that
  // name.
  EXPECT_EQ(other->DataSource().ClientDS(), H(&tree.child));

  // a tree without that alias leaves the source without a node; asking opens its own
  tree.child.alias = "别的";
  // The root is bound again, but its nodes are now called "主" and "别的", so the loaded name "子"
  // finds nothing.
  other->DataSource().SetClientDS(H(&tree.root));
  s.SetPosition(0);
  other->LoadFromStream(s);
  EXPECT_EQ(other->DataSource().ClientDS(), nullptr);
  EXPECT_NE(other->DataSource().GetClientDS(), nullptr);
  // One opening in all: binding, clearing and both loads opened no tree, only the GetClientDS call
  // above did.
  EXPECT_EQ(access.opened, 1);
}

class CapsDevice : public TFixedMetricsDevice {
 public:
  TDeviceCaps caps;
  TDeviceCaps Caps() const override { return caps; }
};

TEST(PrintMapping, MapsTenthsOfAMillimetreOrFitsThePage) {
  CapsDevice dev;
  dev.caps.LogPixelsX = dev.caps.LogPixelsY = 600;
  dev.caps.HorzRes = 4760;  // printable 201.5 x 289.9 mm
  dev.caps.VertRes = 6850;
  dev.caps.PhysicalWidth = 4960;
  dev.caps.PhysicalHeight = 7015;
  dev.caps.PhysicalOffsetX = 100;
  dev.caps.PhysicalOffsetY = 80;
  {
    TCanvas c(&dev);
    EXPECT_EQ(SetPrintMapping(c, false, false, 100, 100, 100, 100, 1900, 2770), 100);
    // One logical unit is 0.1 mm, so 254 units are an inch, which is 600 pixels on this device.
    EXPECT_EQ(c.LPtoDP(TPoint{254, 0}).X - c.LPtoDP(TPoint{0, 0}).X, 600);
    // Logical 0 is the corner of the paper, while device 0 is the first printable pixel, hence the
    // negative offsets.
    EXPECT_EQ(c.LPtoDP(TPoint{0, 0}), (TPoint{-100, -80}));
    EXPECT_EQ(c.Font.PixelsPerInch, 254);
  }
  {
    TCanvas c(&dev);
    // Only the third argument differs from the first call; the same content is now scaled below
    // 100.
    EXPECT_LT(SetPrintMapping(c, false, true, 100, 100, 100, 100, 1900, 2770), 100);
  }
  {
    TCanvas c(&dev);
    SetPrintMapping(c, true, false, 100, 100, 100, 100, 1800, 2770);
    // paper 2099 wide: (2099 - 1800) div 2 = 149 on each side
    EXPECT_EQ(c.WindowOrg().X, 100 - 149);
  }
}

TEST(FormatNumber, MarkersRoundOrTruncateFirst) {
  // {R} rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(FormatNumber("%.0f{R}", 2.5), "2");
  EXPECT_EQ(FormatNumber("%.0f{R}", 3.5), "4");
  // {I} cuts toward zero before formatting, so -2.7 becomes -2 and not -3.
  EXPECT_EQ(FormatNumber("{I}%.1f", -2.7), "-2.0");
  // Only one marker is acted on; the {R} stays in the output as plain text.
  EXPECT_EQ(FormatNumber("%.0f{I}{R}", 2.7), "2{R}");
  // The double nearest to 1.005 is slightly below it, so two decimals give 1.00.
  EXPECT_EQ(FormatNumber("%.2f", 1.005), "1.00");
  EXPECT_THROW(FormatNumber("%d", 1), EConvertError);
}

TEST(ClassRegister, FindsClassesWhateverTheCaseAndKnowsTheTypeCodes) {
  const TReportClassRegister& reg = CoreReportClasses();
  ASSERT_NE(reg.FindClass("tcaptioncontent"), nullptr);
  EXPECT_EQ(reg.FindClass("TCAPTIONCONTENT")->Name, "TCaptionContent");
  EXPECT_EQ(reg.FindClass("TNothing"), nullptr);
  EXPECT_EQ(ReportTypeOfClassName("TFullReport"), 200);
  // Unlike FindClass, this lookup minds the case, and an unknown name gives 0.
  EXPECT_EQ(ReportTypeOfClassName("TFULLREPORT"), 0);
  EXPECT_EQ(ReportTypeOfClassName("TDataSourceReport"), 0);
  EXPECT_EQ(ReportClassNameOfType(600), "TViewReport");
  EXPECT_EQ(ReportTypeDisplayName(410), "自由统计数据表");
  EXPECT_EQ(ReportTypeDisplayName(500), "");
  try {
    // An unknown type code raises, whereas a known one without a registered class, such as 100
    // below, returns null.
    FindReportClass(reg, 500);
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "无效报表类型500");
  }
  ASSERT_NE(FindReportClass(reg, 200), nullptr);  // the full report is part of the engine
  auto full = FindReportClass(reg, 200)->MakeReport(2100, 2970);
  EXPECT_EQ(full->ClassName(), "TFullReport");
  EXPECT_EQ(full->ReportType, 200);
  EXPECT_EQ(FindReportClass(reg, 100), nullptr);  // the list kinds are not the engine's

  TReportClassRegister own;
  own.RegisterContent("TX", MakeContent<TCaptionContent>);
  // The names differ only in case, so they are the same class name; the first registration stays
  // in force.
  own.RegisterContent("tx", MakeContent<TPageNoContent>);
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  EXPECT_EQ(own.FindClass("Tx")->MakeContent(r->TestForm().AddCell(TRect{}))->ClassName(), "TCaptionContent");
}

// A content class of a kind outside the engine.
class TMarkContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  // This name is what a saved report carries, so it has to match the name registered for the
  // class.
  std::string_view ClassName() const override { return "TMarkContent"; }
};

// A report reads and copies contents through the register it was given, and only through
// it: a class added to a copy of the engine's classes is known to the reports given that
// copy, not to the engine's register nor to a report given none.
TEST(ClassRegister, EachReportFindsClassesInTheRegisterItWasGiven) {
  TReportClassRegister more = CoreReportClasses();
  more.RegisterContent("TMarkContent", MakeContent<TMarkContent>);
  EXPECT_EQ(CoreReportClasses().FindClass("TMarkContent"), nullptr);
  EXPECT_EQ(more.Entries().size(), CoreReportClasses().Entries().size() + 1);

  auto made = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* first = made->TestForm().AddCell(TRect{0, 0, 100, 100});
  auto mark = std::make_unique<TMarkContent>(first);
  mark->SetCaption("甲");
  // The content is handed over, not copied, so no register is asked. SetContent would raise here,
  // because the report made has the engine's register, which lacks this class.
  first->AdoptContent(std::move(mark));
  TMemoryStream saved;
  made->SaveToStream(saved);

  auto given = TEasyReport::Create<TTestReport>(2100, 2970);
  // The register must be set before loading. It is declared before the report and so outlives it.
  given->SetClassRegister(&more);
  saved.SetPosition(0);
  given->LoadFromStream(saved);
  ASSERT_EQ(given->TestForm().Grid.Cells().size(), 1u);
  const auto* read = dynamic_cast<const TMarkContent*>(given->TestForm().Grid.Cells()[0]->Content());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Caption(), "甲");

  auto plain = TEasyReport::Create<TTestReport>(2100, 2970);
  EXPECT_EQ(&plain->ClassRegister(), &CoreReportClasses());
  saved.SetPosition(0);
  try {
    plain->LoadFromStream(saved);
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "报表格式错误：未知的单元内容类型 TMarkContent");
  }
  // copying a content into a cell asks the register of the cell's report
  TCell* cell = plain->TestForm().AddCell(TRect{0, 0, 100, 100});
  // The copy fails before the cell is touched, which leaves it without content.
  EXPECT_THROW(cell->SetContent(read), EReportError);
  EXPECT_EQ(cell->Content(), nullptr);
  TCell* other = given->TestForm().AddCell(TRect{0, 100, 100, 200});
  other->SetContent(read);
  EXPECT_NE(dynamic_cast<const TMarkContent*>(other->Content()), nullptr);
  given->SetClassRegister(nullptr);  // back to the engine's own
  EXPECT_EQ(&given->ClassRegister(), &CoreReportClasses());
}

TEST(ClassRegister, BitmapsOnlyForTheClassesThatHaveOne) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 100, 100});
  TCaptionContent caption(c);
  TPageNoContent page(c);
  EXPECT_EQ(GetClassBitmap(&caption), nullptr);
  EXPECT_EQ(GetClassBitmap(nullptr), nullptr);
  const TGraphic* g = GetClassBitmap(&page);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width(), 10);
  TDrawing d;
  {
    TMetafileCanvas canvas(d, 100, 100);
    DrawClassBitmap(&caption, canvas, c->GetMarkRect());
  }
  EXPECT_TRUE(d.Empty());
  {
    // The first drawing left d empty, so the two commands counted below come from this one alone.
    TMetafileCanvas canvas(d, 100, 100);
    DrawClassBitmap(&page, canvas, c->GetMarkRect());
  }
  ASSERT_EQ(d.Commands().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TDrawing::Image>(d.Commands()[1]));
}

}  // namespace
