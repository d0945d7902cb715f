// The sample person sent and received into the emptied program folder, in both formats:
// every page of the electronic form, rendered onto an image before and after, is the
// same pixel for pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "base/canvas.h"
#include "base/testdialogs.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "exchange/generate.h"
#include "exchange/receive.h"
#include "exchange/receive_test_util.h"
#include "exchange/subtable.h"
#include "gui/qtcanvas.h"
#include "report/form/formdata.h"
#include "report/form/ui/datasheet.h"
#include "data/suppliertest_support.h"
#include "exchange/sampletree_test_util.h"
#include "tools/sample/samplefixture.h"

namespace {

class RoundTrip : public receive_test::SampleTree {
 protected:

  // Every page of the form over the tree as it is now, each rendered onto an image.
  std::vector<QImage> FormPages() {
    db->Refresh();
    TRecordedDialogs boxes;
    TEFDataSheet sheet(boxes);
    sheet.SetRootDB(db.get());
    sheet.SetReportName("人员信息采集表");
    sheet.LoadData();
    std::vector<QImage> pages;
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
      sheet.SetPage(i);
      const QSize size = sheet.PageImageSize();
      gui::TImageCanvas canvas(size.width(), size.height());
      canvas.Draw(Rect(0, 0, size.width(), size.height()), sheet.PageImage());
      pages.push_back(canvas.Finish().copy());
    }
    return pages;
  }

};

TEST_F(RoundTrip, EveryFormPageIsTheSamePixelForPixel) {
  const std::vector<QImage> sent = FormPages();
  ASSERT_GE(sent.size(), 2u);
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    const std::string file = Generate(is30);
    GetSupplyer().StartTransaction();
    ClearNodeData(db->Root());
    GetSupplyer().Commit();
    // The emptied form differs, so the comparison sees the data.
    const std::vector<QImage> empty = FormPages();
    EXPECT_TRUE(empty.size() != sent.size() || empty[0] != sent[0]);
    TReceiveContext ctx{env, *sessions, nullptr, {}};
    TReceiveUI ui;
    ReceiveSubmission(*db, file, false, false, 1, ctx, ui);
    const std::vector<QImage> received = FormPages();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(received[i].size(), sent[i].size()) << "page " << i;
      EXPECT_TRUE(received[i] == sent[i]) << "page " << i << " differs";
    }
  }
}

}  // namespace
