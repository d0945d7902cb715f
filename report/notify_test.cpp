#include "report/notify.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Events {
  std::string log;
  void Hook(TNotifyClass& o) {
    o.OnChange = [this](TNotifyClass*) { log += "C"; };
    o.OnChanging = [this](TNotifyClass*) { log += "g"; };
  }
};

TEST(NotifyClass, UpdatePairsFireOnceAtTheOutermostLevel) {
  TNotifyClass o;
  Events e;
  e.Hook(o);
  o.Changed();
  EXPECT_EQ(e.log, "C");
  e.log.clear();
  o.BeginUpdate();
  o.BeginUpdate();
  // The counter is 2 here, so neither this call nor the next is logged.
  o.Changed();
  o.Changing();
  o.EndUpdate();
  EXPECT_EQ(e.log, "g");
  o.EndUpdate();
  EXPECT_EQ(e.log, "gC");
}

TEST(NotifyClass, DisabledNotificationFiresNothingAtAll) {
  TNotifyClass o;
  Events e;
  e.Hook(o);
  o.DisableNotify();
  o.Changed();
  // The counter is already 1, so the pair moves it to 2 and back to 1 and never reaches 0, where
  // it would notify.
  o.BeginUpdate();
  o.EndUpdate();
  o.EnableNotify();
  EXPECT_EQ(e.log, "");
  EXPECT_EQ(o.UpdateCount(), 0);
}

TEST(NotifyClass, UpdatingClosesThePairWhenTheChangeFails) {
  TNotifyClass o;
  Events e;
  e.Hook(o);
  EXPECT_THROW(Updating(o, [] { throw Exception("x"); }), Exception);
  EXPECT_EQ(o.UpdateCount(), 0);
  EXPECT_EQ(e.log, "gC");
}

TEST(PageRanges, CountsPages) {
  EXPECT_EQ(CountRangePages({}), 0);
  // 1 to 3 is three pages and 5 to 5 is one.
  EXPECT_EQ(CountRangePages({{1, 3}, {5, 5}}), 4);
}

class FakePapers : public TPaperSource {
 public:
  std::vector<TDriverPaper> papers;
  std::vector<TDriverPaper> Papers(const std::string&, const std::string&, const std::string&) override {
    return papers;
  }
};

TEST(PaperList, WithoutAPrinterHoldsA4BothWays) {
  TPaperList list;
  list.Load(nullptr, "", "", "");
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(list.Entries()[0].Name, "A4");
  EXPECT_EQ(list.Entries()[0].Width, 2100);
  EXPECT_EQ(list.Entries()[0].Height, 2970);
  EXPECT_EQ(list.Entries()[0].Orientation, 1);
  EXPECT_EQ(list.Entries()[1].Width, 2970);
  EXPECT_EQ(list.Entries()[1].Orientation, 2);
}

TEST(PaperList, DriverPapersAreStoredOneUnitLargerInBothOrientations) {
  FakePapers src;
  src.papers = {{"Letter", 1, 2159, 2794}, {"A4", 9, 2100, 2970}};
  TPaperList list;
  list.Load(&src, "printer", "driver", "port");
  ASSERT_EQ(list.Entries().size(), 4u);
  EXPECT_EQ(list.Entries()[2].Width, 2101);
  EXPECT_EQ(list.Entries()[2].Height, 2971);
  EXPECT_EQ(list.Entries()[3].Width, 2971);
  EXPECT_EQ(list.Entries()[3].Orientation, 2);

  TPaperInfo found;
  // The stored 2101 by 2971 differs from the request by 1 each way, within the tolerance.
  EXPECT_TRUE(list.FindBySize(2100, 2970, found));
  EXPECT_EQ(found.PaperNumber, 9);
  EXPECT_EQ(found.Orientation, 1);
  EXPECT_TRUE(list.FindBySize(2970, 2100, found));
  EXPECT_EQ(found.Orientation, 2);
  found.Name = "mine";
  // 2106 is 5 away from 2101, and a difference must be below 5 to match.
  EXPECT_FALSE(list.FindBySize(2106, 2970, found));
  EXPECT_EQ(found.PaperNumber, 0);
  EXPECT_EQ(found.Width, 2106);
  EXPECT_EQ(found.Orientation, 1);
  EXPECT_EQ(found.Name, "mine");

  src.papers.clear();
  list.Load(&src, "printer", "driver", "port");
  EXPECT_TRUE(list.Entries().empty());
  // One name is enough to mean a printer, so the A4 default does not apply.
  list.Load(nullptr, "printer", "", "");
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
