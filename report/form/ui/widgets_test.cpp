// The page background and the document field control, without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include "base/stream.h"
#include "base/testdialogs.h"
#include "controls/document.h"
#include "data/suppliertest_support.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/dbdoc.h"
#include "report/form/ui/pagebg.h"

namespace {

QImage Render(QWidget& w) {
  QImage image(w.size(), QImage::Format_RGB32);
  // Magenta is a colour no probe expects, so a pixel the widget leaves unpainted fails the
  // comparison.
  image.fill(Qt::magenta);
  w.render(&image);
  return image;
}

// Resolves a TColor to the opaque QRgb that pixel() returns for an RGB32 image, so the two compare
// directly.
QRgb Rgb(TColor c) {
  const std::uint32_t v = ColorToRGB(c);
  return qRgb(GetRValue(v), GetGValue(v), GetBValue(v));
}

TEST(PageBackground, APageWithItsShadowInsideTheMargin) {
  TPageBackGround page;
  page.resize(200, 150);
  page.SetColor(cl::Silver);
  int painted = 0;
  page.OnPaint = [&](TCustomPageBackground*) { ++painted; };
  const QImage img = Render(page);
  // One render may paint more than once, so only the lower bound is checked.
  EXPECT_GE(painted, 1);
  // The 200 by 150 control less 20 gives 180 and 130; the probes near the edges are placed
  // relative to these two values.
  const int r = 180, b = 130;  // right and bottom less 20
  struct Probe {
    int x, y;
    QRgb expected;
  };
  const Probe probes[] = {
      {0, 0, qRgb(0, 0, 0)},                // frame corner
      {r - 4, 50, qRgb(0, 0, 0)},           // frame right
      {50, b - 4, qRgb(0, 0, 0)},           // frame bottom
      {50, 50, qRgb(255, 255, 255)},        // the page
      {r - 2, 10, qRgb(0, 0, 0)},           // shadow right, 3 below the top
      {r - 2, 1, Rgb(cl::Silver)},          // above the shadow: the margin colour
      {10, b - 2, qRgb(0, 0, 0)},           // shadow below
      {1, b - 2, Rgb(cl::Silver)},          // left of the shadow
      {r + 10, 60, Rgb(cl::Silver)},        // margin right
      {60, b + 10, Rgb(cl::Silver)},        // margin below
  };
  for (const Probe& p : probes) EXPECT_EQ(img.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
  // changing the colour repaints the margins only
  page.SetColor(cl::Red);
  const QImage red = Render(page);
  EXPECT_EQ(red.pixel(r + 10, 60), Rgb(cl::Red));
  EXPECT_EQ(red.pixel(50, 50), qRgb(255, 255, 255));
}

TEST(PageBackground, AControlNoWiderThanTheMarginShowsNoPage) {
  TPageBackGround page;
  page.resize(20, 20);
  const QImage img = Render(page);
  // The margin of 20 takes up the whole 20 by 20 control, so no white page pixel may appear
  // anywhere.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) EXPECT_NE(img.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

TEST(PageBackground, AClickGivesTheFocusToTheScrollBox) {
  TDataBox box;
  auto* page = new TPageBackGround;
  page->resize(300, 300);
  box.setWidget(page);
  box.resize(200, 200);
  box.show();
  box.activateWindow();
  // Activation and focus changes arrive as events, so they are processed before the focus is read.
  QApplication::processEvents();
  page->setFocus();
  QApplication::processEvents();
  // Focus requested for the page is expected to end up on the box around it.
  EXPECT_EQ(QApplication::focusWidget(), &box);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The press goes straight to the page, without depending on where the window system places the
  // window.
  QApplication::sendEvent(page, &press);
  EXPECT_NE(QApplication::focusWidget(), page);
}

// Offers a dataset with a single blob field and a data source on it. Store leaves the record it
// posted current, so a control bound afterwards reads that record. The controls are locals of the
// tests and are gone before these members are destroyed.
class DocumentControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("DOC", ftBlob);
    ds.CreateDataSet();
    ds.FieldByName("DOC")->SetDisplayLabel("附件");
    source.SetDataSet(&ds);
  }
  void Store(const std::optional<std::string>& bytes) {
    ds.Append();
    // Without bytes the field is left null, which is a different case from an empty blob.
    if (bytes) static_cast<TBlobField*>(ds.FieldByName("DOC"))->SetAsBytes(*bytes);
    ds.Post();
  }
  std::string Shown(TDBDoc& d) { return d.toPlainText().toStdString(); }

  TRecordedDialogs dialogs;
  TKXClientDataSet ds;
  TDataSource source;
};

TEST_F(DocumentControl, TheHeaderOfEachKindOfBlob) {
  const TDocumentTexts texts{"张三", "人事处", "2024-05-01", "文本文件", "第一行\r\n第二行"};
  const std::string good = MakeDocumentBlob(".txt", "内容", texts);
  // the stored size's high half set: a reader of 32-bit sizes would take its low half only
  std::string huge = good;
  {
    TMemoryStream s{good};
    // Reading the leading 16-bit number and the string moves the stream to the 8-byte size, whose
    // offset is then patched.
    s.ReadU16();
    ReadStreamString(s);
    const auto at = static_cast<std::size_t>(s.Position());
    std::int64_t size = 0;
    std::memcpy(&size, good.data() + at, 8);
    // Adding 2^32 leaves the low half unchanged: a size of 6 would become 4294967302. The copies
    // through memcpy allow for an offset that is not aligned.
    size += std::int64_t{1} << 32;
    std::memcpy(huge.data() + at, &size, 8);
  }
  struct Case {
    const char* name;
    std::optional<std::string> blob;
    std::string shown;
    bool error;
  };
  // An empty text still shows its heading followed by an empty line, and a CR LF inside a text
  // shows as one line break. The three-byte case passes its length explicitly, since a plain C
  // string would end before the zero byte.
  const Case cases[] = {
      {"null", std::nullopt, "", false},
      {"five empty texts", MakeDocumentBlob(".doc", "x", {}),
       "作    者：\n\n发文单位：\n\n发文日期：\n\n文件类型：\n\n备    注：\n", false},
      {"texts", good,
       "作    者：\n张三\n发文单位：\n人事处\n发文日期：\n2024-05-01\n文件类型：\n文本文件\n备    注：\n第一行\n第二行",
       false},
      {"three bytes", std::string("\x02\x01\x00", 3), "", true},
      {"size past the bytes by 4 GiB", huge, "", true},
  };
  for (const Case& c : cases) {
    Store(c.blob);
    // Messages of the previous case are dropped, so the count below belongs to this control alone.
    dialogs.Clear();
    TDBDoc doc(dialogs);
    doc.SetDataSource(&source);
    doc.SetDataField("DOC");
    EXPECT_EQ(Shown(doc), c.shown) << c.name;
    // This must be an ASSERT: the lines below index the first message, which would not exist if
    // none had been shown.
    ASSERT_EQ(dialogs.Messages().size(), c.error ? 1u : 0u) << c.name;
    if (c.error) {
      // A result of 0 from rfind with position 0 means the message starts with this text. It names
      // the field by its display label and its field name.
      EXPECT_EQ(dialogs.CaptionedMessages()[0].rfind("错误:由于出现下面的错误，不能打开 附件(DOC) 字段中的内容。\r\n", 0), 0u)
          << dialogs.CaptionedMessages()[0];
      EXPECT_NE(dialogs.CaptionedMessages()[0].find("请清除该字段内容后在执行此操作！"), std::string::npos);
    }
    // the control never writes the field
    EXPECT_TRUE(c.blob ? static_cast<TBlobField*>(ds.FieldByName("DOC"))->AsBytes() == *c.blob
                       : ds.FieldByName("DOC")->IsNull())
        << c.name;
  }
}

TEST_F(DocumentControl, WithoutAutoDisplayTheLabelShowsUntilEnter) {
  Store(MakeDocumentBlob(".txt", "x", {"李四", "", "", "", ""}));
  TDBDoc doc(dialogs);
  // Automatic display is switched off before the field is bound, so binding shows just the label.
  doc.SetAutoDisplay(false);
  doc.SetDataSource(&source);
  doc.SetDataField("DOC");
  EXPECT_EQ(Shown(doc), "(附件)");
  // An ordinary key must neither load the document nor be typed over the label.
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(&doc, &a);
  EXPECT_EQ(Shown(doc), "(附件)");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(&doc, &enter);
  // Only the beginning is compared, because the headings of the four empty texts follow.
  EXPECT_EQ(Shown(doc).rfind("作    者：\n李四\n", 0), 0u) << Shown(doc);
}

}  // namespace
