/*
 * Lays out a report as nested group titles over a flowing list of item texts, and finds its pages
 * by drawing them. Each level ties a node of the data tree to an expression; DrawItems walks the
 * records, fills bands down the page and tells where the next page starts. PrintPage stores that
 * start as a bookmark with a level and a line, so a page can be drawn only when those before it
 * are known. TViewPagination repeats this on a canvas that shows nothing, and a change of the
 * settings drops the pages found.
 */
#include "reportkinds/viewreport.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/drawing.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "report/classreg.h"
#include "report/textout.h"

namespace reportkinds {

namespace {

constexpr int kMaxBand = 400;  // 4 cm: bands must stay below it
constexpr std::int16_t kCentreTop = 1;

// A canvas that measures text and draws nothing, mapped as a report page.
class TNullViewCanvas : public TCanvas {
 public:
  TNullViewCanvas() : TCanvas(&device_) { SetPageMapping(*this); }

 private:
  TFixedMetricsDevice device_;
};

void DrawLine1(TCanvas& canvas, TTextMeasuring* measuring, const TRect& r, const std::string& text, TTextFont* font,
               std::int16_t alignment) {
  TextOutInRect(canvas, r, text, 1, font, alignment, 0, TTextSpacing{}, measuring);
}

// The characters of one line of an item text: GBK bytes [Begin, End) of the text.
struct TItemLine {
  std::size_t Begin = 0, End = 0;
};

// The lines the text layout breaks a text (GBK) into at the width of r, left aligned:
// each line's characters as drawn, without the blanks a broken line starts with (the
// layout neither places nor draws them). At least one line.
std::vector<TItemLine> ItemLines(TCanvas& canvas, TTextMeasuring* measuring, const TRect& r, std::string_view gbkText,
                                 TTextFont* font) {
  TTextOutput layout(canvas, TTextSpacing{}, font, 0, textopt::Wrap, 1, gbkText, r, measuring);
  layout.Layout();
  std::vector<TItemLine> lines;
  for (const TTextLine& l : layout.Lines) {
    TItemLine line;
    bool any = false;
    // Pos counts bytes from 1, Begin and End from 0: a two-byte character at Pos 3 gives Begin 2
    // and End 4. Characters not placed are passed over, and a line without a placed one stays
    // empty at [0, 0).
    for (int k = 0; k < l.Count; ++k) {
      const TTextChar& c = layout.Chars[static_cast<std::size_t>(l.First + k)];
      if (!c.Placed) continue;
      if (!any) line.Begin = static_cast<std::size_t>(c.Pos - 1);
      line.End = static_cast<std::size_t>(c.Pos - 1 + c.Len);
      any = true;
    }
    lines.push_back(line);
  }
  // DrawItems reads lines.back() and size() - 1, so the result must not be empty.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

// Points to tenths of a millimetre, rounded down: 12 points give 12 * 254 / 72 = 42, or 4.2 mm.
// The product is 64-bit, so a huge size from a stream cannot overflow before the height checks
// refuse it.
std::int64_t ViewFontHeight(const TFontRecord& f) { return std::int64_t(f.Size) * 254 / 72; }

// ---------------------------------------------------------------- levels

TViewLevel::TViewLevel(TViewReportForm* form) : Form(form) {}

TViewLevel::~TViewLevel() = default;

// An alias not in the tree, or no tree at all, is accepted here: the level then keeps the text
// without a compiled expression, and Node() compiles it on first use or throws.
void TViewLevel::Store(const std::string& alias, const std::string& expression, const TFontRecord& font) {
  // compiled first, where the node is known: a compile error changes nothing
  std::unique_ptr<TClientDSExpression> expr;
  TClientDS* node = nullptr;
  if (TClientDS* data = Form->DataNode()) {
    node = data->FindByAlias(alias);
    if (node) {
      expr = std::make_unique<TClientDSExpression>(node);
      expr->SetText(expression);
    }
  }
  Updating(*this, [&] {
    alias_ = alias;
    text_ = expression;
    font_ = std::make_unique<TTextFont>(font);
    expr_ = std::move(expr);
    node_ = node;
  });
}

// The alias is looked up on each call, as the tree may have been replaced since the last one. The
// expression is compiled again only if the node found is another one or nothing is compiled yet; a
// failed compile leaves the old pair in place.
TClientDS* TViewLevel::Node() {
  TClientDS* data = Form->DataNode();
  TClientDS* node = data ? data->FindByAlias(alias_) : nullptr;
  if (!node) throw Exception("名称为" + alias_ + "的数据库不存在");
  if (node != node_ || !expr_) {
    auto expr = std::make_unique<TClientDSExpression>(node);
    expr->SetText(text_);
    expr_ = std::move(expr);
    node_ = node;
  }
  return node;
}

TClientDSExpression& TViewLevel::Expression() {
  // Called for its effect: it makes expr_ valid for the current tree, or throws.
  Node();
  return *expr_;
}

void TViewGroupClass::SetInfo(const TViewGroupInfo& info) {
  if (info.AliasName.empty()) throw Exception("缺少分组关联的数据库");
  if (info.TitleExpression.empty()) throw Exception("缺少分组标题计算表达式");
  // A title's band must be higher than its font, while an item's may equal it: at 12 points (42) a
  // title needs at least 43, an item 42.
  if (ViewFontHeight(info.Font) >= info.BandHeight) throw Exception("分组标题的高度小于字体的高度");
  if (info.BandHeight >= kMaxBand) throw Exception("分组标题的高度值超过4厘米");
  Store(info.AliasName, info.TitleExpression, info.Font);
  // Set last, so that an expression that does not compile leaves the former settings.
  info_ = info;
}

// The fields are read in the order SaveToStream writes them. Here the alignment stands before the
// expression; an item has no alignment, so the two layouts differ. SetInfo applies the same checks
// to a stream as to settings made by hand.
void TViewGroupClass::LoadFromStream(TStream& s) {
  TViewGroupInfo info;
  info.AliasName = ReadStreamString(s);
  ReadRecord(s, info.Font);
  info.Alignment = s.ReadI16();
  info.TitleExpression = ReadStreamString(s);
  info.BandHeight = ReadReportLength(s, "分组标题高度", 0);
  SetInfo(info);
}

void TViewGroupClass::SaveToStream(TStream& s) const {
  WriteStreamString(s, info_.AliasName);
  WriteRecord(s, info_.Font);
  s.WriteI16(info_.Alignment);
  WriteStreamString(s, info_.TitleExpression);
  s.WriteI32(info_.BandHeight);
}

void TViewItemClass::SetInfo(const TViewItemInfo& info) {
  if (info.AliasName.empty()) throw Exception("缺少内容关联的数据库");
  if (info.OutputExpression.empty()) throw Exception("缺少内容输出表达式");
  if (ViewFontHeight(info.Font) > info.BandHeight) throw Exception("内容的高度小于字体的高度");
  if (info.BandHeight >= kMaxBand) throw Exception("内容的高度值超过4厘米");
  Store(info.AliasName, info.OutputExpression, info.Font);
  info_ = info;
}

void TViewItemClass::LoadFromStream(TStream& s) {
  TViewItemInfo info;
  info.AliasName = ReadStreamString(s);
  ReadRecord(s, info.Font);
  info.OutputExpression = ReadStreamString(s);
  info.BandHeight = ReadReportLength(s, "内容高度", 0);
  SetInfo(info);
}

void TViewItemClass::SaveToStream(TStream& s) const {
  WriteStreamString(s, info_.AliasName);
  WriteRecord(s, info_.Font);
  WriteStreamString(s, info_.OutputExpression);
  s.WriteI32(info_.BandHeight);
}

void TViewPageFootClass::SetInfo(const TPageInfo& info) {
  Updating(*this, [&] {
    info_ = info;
    font_ = std::make_unique<TTextFont>(info.Font);
  });
}

// Bit 1 of Flags prints the page number, bit 2 the page count with two blanks after it; an empty
// format prints the bare number. With both bits and no formats, page 2 of 5 reads "25" and two
// blanks.
std::string TViewPageFootClass::Text(int page, int count) const {
  std::string text;
  if (info_.Flags & 1) text += info_.PageNoFormat.empty() ? IntToStr(page) : Format(info_.PageNoFormat, {page});
  if (info_.Flags & 2)
    text += (info_.PageCountFormat.empty() ? IntToStr(count) : Format(info_.PageCountFormat, {count})) + "  ";
  return text;
}

void TViewPageFootClass::LoadFromStream(TStream& s) {
  TPageInfo info;
  ReadRecord(s, info.Font);
  info.Flags = s.ReadU8();
  info.PageNoFormat = ReadStreamString(s);
  info.PageCountFormat = ReadStreamString(s);
  // streams of before the height have none
  info.BandHeight = s.Remaining() >= 4 ? s.ReadI32() : 60;
  if (info.BandHeight < 0 || info.BandHeight >= kMaxBand)
    RaiseReportFormatError("页脚高度 " + IntToStr(info.BandHeight) + " 无效");
  SetInfo(info);
}

void TViewPageFootClass::SaveToStream(TStream& s) const {
  WriteRecord(s, info_.Font);
  s.WriteU8(info_.Flags);
  WriteStreamString(s, info_.PageNoFormat);
  WriteStreamString(s, info_.PageCountFormat);
  s.WriteI32(info_.BandHeight);
}

// ---------------------------------------------------------------- the form

TViewReportForm::TViewReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TReportForm(report, pageWidth, pageHeight) {
  // The list owns the TViewPageStart objects that PrintPage adds, so clearing it frees them.
  Bookmarks.OwnsObjects = true;
  TViewInfo info;
  info.Font = DefaultFontRecord();
  info.Font.Size *= 2;
  info.Font.Style |= fs::Bold;
  // 30 more than the font height, so that the default title passes the check SetViewInfo makes.
  info.TitleHeight = static_cast<int>(ViewFontHeight(info.Font)) + 30;
  info_ = info;
  titleFont_ = std::make_unique<TTextFont>(info.Font);
}

TViewReportForm::~TViewReportForm() {
  // the levels' expressions go before the tree they read
  groups_.clear();
  item_.reset();
}

TClientDS* TViewReportForm::DataNode() const { return Report->DataSource().GetClientDS(); }

void TViewReportForm::SetViewInfo(const TViewInfo& info) {
  if (ViewFontHeight(info.Font) >= info.TitleHeight) throw Exception("标题的高度小于字体的高度");
  if (info.TitleHeight >= kMaxBand) throw Exception("标题的高度值超过4厘米");
  if (info.Columns < 1) throw Exception("内容分列数不能小于1");
  // Keeps each column at least one unit wide. The width is taken in 64 bits, as the page size and
  // margins may come from a stream.
  if (info.Columns >= std::int64_t(PageWidth) - LeftMargin - RightMargin) throw Exception("内容分列数过大");
  Updating(*this, [&] {
    info_ = info;
    titleFont_ = std::make_unique<TTextFont>(info.Font);
  });
}

// The group joins the list only after SetInfo accepted it, so refused settings leave the form and
// its pages as they were. OnChange is set later still, hence the explicit Changed().
TViewGroupClass& TViewReportForm::AddGroup(const TViewGroupInfo& info) {
  auto g = std::make_unique<TViewGroupClass>(this);
  g->SetInfo(info);
  g->OnChange = [this](TNotifyClass*) { Changed(); };
  groups_.push_back(std::move(g));
  Changed();
  return *groups_.back();
}

TViewItemInfo TViewReportForm::GetItemInfo() const {
  if (!item_) throw Exception("没有设置内容数据库");
  return item_->Info();
}

void TViewReportForm::SetItem(const TViewItemInfo& info) {
  auto item = std::make_unique<TViewItemClass>(this);
  item->SetInfo(info);
  item->OnChange = [this](TNotifyClass*) { Changed(); };
  item_ = std::move(item);
  Changed();
}

void TViewReportForm::SetPageFoot(const TPageInfo& info) {
  auto foot = std::make_unique<TViewPageFootClass>(this);
  foot->SetInfo(info);
  foot->OnChange = [this](TNotifyClass*) { Changed(); };
  foot_ = std::move(foot);
  Changed();
}

void TViewReportForm::RemovePageFoot() {
  foot_.reset();
  Changed();
}

// The level of the band that opens the page after this one: below GroupCount() a group title,
// equal to it an item line, -1 if no page follows or no start is stored.
int TViewReportForm::NextLevel(int page) const {
  auto* start = dynamic_cast<TViewPageStart*>(Bookmarks.GetObject(page));
  return start ? start->Level : -1;
}

int TViewReportForm::NextLine(int page) const {
  auto* start = dynamic_cast<TViewPageStart*>(Bookmarks.GetObject(page));
  return start ? start->Line : 0;
}

// Shares width among the columns, the first width % columns of them one unit wider. Width 10 in 3
// columns gives the starts 0, 4, 7 and the end 10.
int TViewReportForm::ColumnStart(int width, int columns, int i) {
  const int c = width / columns, r = width % columns;
  return i <= r ? i * (c + 1) : r * (c + 1) + (i - r) * c;
}

int TViewReportForm::NextColumnStart(int width, int columns, int end) {
  // With width 10 in 3 columns (boundaries 0, 4, 7, 10) an end of 3 gives 4 and an end of 4 gives
  // 7. The result may pass width, as an end of 10 gives 13; DrawItems takes a value from width on
  // as a full line.
  const int c = width / columns, r = width % columns;
  // the first boundary beyond end; an end on a boundary goes on to the next one
  if (end < r * (c + 1)) return (end / (c + 1) + 1) * (c + 1);
  if (c == 0) return width;
  return r * (c + 1) + ((end - r * (c + 1)) / c + 1) * c;
}

void TViewReportForm::Changed() {
  TReportForm::Changed();
  // The stored page starts hold only for the layout they were found with, so pagination begins
  // again from the first page.
  Bookmarks.Clear();
}

// Carries aliases and expressions over to the tree the reference map leads to. It is all or
// nothing: one level that cannot be mapped removes the groups, the item and the foot, and only the
// title settings stay.
void TViewReportForm::RefreshReferences() {
  if (!ReferenceMap) return;
  try {
    auto remap = [this](TViewLevel& level, std::string alias, std::string text, auto apply) {
      TReportDataMap* map = FindMapNode(ReferenceMap, alias);
      if (!map || !map->TargetNode) throw Exception("没有映射");
      // The old expression must be compiled against its present node before its text can be
      // mapped.
      level.Node();
      level.Expression().MapExprText(ReferenceMap, text);
      apply(map->TargetNode->AliasName(), text);
    };
    for (auto& g : groups_) {
      TViewGroupInfo info = g->Info();
      remap(*g, info.AliasName, info.TitleExpression, [&](const std::string& a, const std::string& t) {
        info.AliasName = a;
        info.TitleExpression = t;
        g->SetInfo(info);
      });
    }
    if (item_) {
      TViewItemInfo info = item_->Info();
      remap(*item_, info.AliasName, info.OutputExpression, [&](const std::string& a, const std::string& t) {
        info.AliasName = a;
        info.OutputExpression = t;
        item_->SetInfo(info);
      });
    }
  } catch (const std::exception&) {
    const TViewInfo keep = info_;
    Clear();
    info_ = keep;
    titleFont_ = std::make_unique<TTextFont>(keep.Font);
    Changed();
  }
}

void TViewReportForm::Clear() {
  while (!groups_.empty()) groups_.pop_back();
  item_.reset();
  foot_.reset();
  Bookmarks.Clear();
}

// Levels count from the outermost group at 0; GroupCount() itself stands for the item. item_ must
// be set, which PrintPage checks before it comes here.
TDataSet* TViewReportForm::LevelData(int level) {
  TViewLevel& l = level < GroupCount() ? static_cast<TViewLevel&>(Group(level)) : *item_;
  TDataSet* ds = l.Node()->GetDataSet();
  if (!ds || !ds->Active()) throw Exception("名称为" + l.Node()->AliasName() + "的数据库没有打开");
  return ds;
}

// Moves the data as well as testing them: levels are put on their first record from the outside
// in, up to the first empty one. After False each level from the given one inwards stands on its
// first record, which NextRecord relies on.
bool TViewReportForm::HasEmptyLevelFrom(int level) {
  for (int i = level; i <= GroupCount(); ++i) {
    TDataSet* ds = LevelData(i);
    ds->First();
    if (ds->IsEmpty() || ds->Eof()) return true;
  }
  return false;
}

// Moves to the next item and returns the outermost level that changed, or -1 at the end. With two
// groups, 2 is another item of the same group, 1 a new inner group and 0 a new outer one; titles
// are drawn again from that level on.
int TViewReportForm::NextRecord() {
  const int n = GroupCount();
  TDataSet* item = LevelData(n);
  item->Next();
  if (!item->Eof()) return n;
  for (int level = n - 1; level >= 0;) {
    TDataSet* ds = LevelData(level);
    if (ds->Eof()) {
      --level;
      continue;
    }
    ds->Next();
    if (ds->Eof()) {
      --level;
      continue;
    }
    // If an inner level is empty, the loop goes round with the same level and tries its next
    // record, so that no title is drawn for it.
    if (!HasEmptyLevelFrom(level + 1)) return level;
  }
  return -1;
}

int TViewReportForm::MeasureItem(TCanvas& canvas, const std::string& text) {
  TFont font;
  font.PixelsPerInch = 600;
  FontRecordToFont(item_->Info().Font, font);
  // With the report's own text measuring the width does not depend on the canvas drawn to, so
  // pages found on the null canvas break where the printed ones do.
  if (TTextMeasuring* measuring = Report->TextMeasuring()) {
    TCanvas measure(&measuring->Device());
    SetPageMapping(measure);
    measure.Font = font;
    return measure.TextWidth(text);
  }
  const int saved = canvas.SaveDC();
  canvas.Font = font;
  const int width = canvas.TextWidth(text);
  canvas.RestoreDC(saved);
  return width;
}

struct TViewReportForm::TPageWalk {
  TRect area;
  TRect band;
  int y = 0;
  int bands = 0;
  // The line of the current item text drawn next: a text wider than the band goes on over
  // the item lines below it, and over a page end (0 for a text not begun).
  int line = 0;
  // Opens the next band of height h under the last one; False when it leaves the area,
  // except for the first band of a page, which is drawn anyway so that every page takes
  // at least one band.
  bool NewBand(int h) {
    // Takes the height even when the answer is False, so the caller must end the page then. In an
    // area from 0 to 100, bands of 40 end at 40, 80 and 120: the third is refused.
    band = TRect{area.Left, y, area.Right, y + h};
    y += h;
    return ++bands == 1 || y <= area.Bottom;
  }
};

// The group titles and items from the record the walk stands on (saved) down the page;
// returns where the next page starts: the level of its first band, or -1 after the last
// record (w.line then tells the line of an item text broken over the page end). saved
// ends on the last record drawn.
int TViewReportForm::DrawItems(TCanvas& canvas, TPageWalk& w, TClientDS* top, int level, TClientDSBookmark& saved) {
  TTextMeasuring* const measuring = Report->TextMeasuring();
  const int n = GroupCount();
  const int itemHeight = item_->Info().BandHeight;
  const int width = w.area.Width();
  const int columns = info_.Columns;
  int x = 0;  // the current item's start from the area's left
  for (;;) {
    if (level < n) {
      for (int g = level; g < n; ++g) {
        TViewGroupClass& group = Group(g);
        // The page ends before this title, and the next one begins with it; titles already drawn
        // further out are not repeated there.
        if (!w.NewBand(group.Info().BandHeight)) return g;
        const std::string title = group.Expression().CalcText(true);
        DrawLine1(canvas, measuring, w.band, title, group.Font(), group.Info().Alignment);
        // Calculating the title may have moved the tree; the next level must start from the saved
        // record.
        GotoDSTreeBookmark(top, saved);
      }
      if (!w.NewBand(itemHeight)) return n;
      x = 0;
      level = n;
    }
    const std::string text = item_->Expression().CalcText(true);
    GotoDSTreeBookmark(top, saved);
    int textWidth = MeasureItem(canvas, text);
    // A text that would just touch the right edge also moves down: with 1700 wide, x = 1200 and a
    // text of 500 it starts a new line. At x = 0 a new line would gain nothing, so the text is
    // broken instead.
    if (x > 0 && w.area.Left + x + textWidth >= w.band.Right) {
      if (!w.NewBand(itemHeight)) return n;
      x = 0;
    }
    // the lines the text takes from its start to the band's right edge: one for a text
    // that fits, drawn there as it is
    const std::string gbkText = gbk::Encode(text);
    auto itemRect = [&] { return TRect{w.area.Left + x, w.band.Top, w.band.Right, w.band.Bottom}; };
    std::vector<TItemLine> lines = ItemLines(canvas, measuring, itemRect(), gbkText, item_->Font());
    // From here on a text of several lines starts at x = 0. A continued page also starts there, so
    // it finds the same breaks and the stored line number fits them.
    if (lines.size() > 1 && x > 0) {
      // wider than the rest of the line: it starts the next one
      if (!w.NewBand(itemHeight)) return n;
      x = 0;
      lines = ItemLines(canvas, measuring, itemRect(), gbkText, item_->Font());
    }
    if (lines.size() == 1 && w.line == 0) {
      DrawLine1(canvas, measuring, itemRect(), text, item_->Font(), 0);
    } else {
      // wider than the band: a line of the text an item line, on over the page end
      const std::size_t first = std::min(static_cast<std::size_t>(w.line), lines.size() - 1);
      for (std::size_t i = first; i < lines.size(); ++i) {
        // The first line uses the band already open. If a text of three lines finds room for two,
        // w.line becomes 2, and saved stays on this record, so the next page goes on with its
        // third line.
        if (i > first && !w.NewBand(itemHeight)) {
          w.line = static_cast<int>(i);
          return n;
        }
        const std::string_view piece = std::string_view(gbkText).substr(lines[i].Begin, lines[i].End - lines[i].Begin);
        TextOutInRectGbk(canvas, itemRect(), piece, 1, item_->Font(), 0, 0, TTextSpacing{}, measuring);
      }
      // The text is finished; a line number left here would cut the start off the next one.
      w.line = 0;
      const TItemLine& last = lines.back();
      textWidth = MeasureItem(canvas, gbk::Decode(std::string_view(gbkText).substr(last.Begin, last.End - last.Begin)));
    }
    // The next item starts at the first column boundary beyond this text's end. With 1800 in 3
    // columns, an end of 650 or of exactly 600 gives 1200, and 1300 gives 1800, a full line.
    const int next = NextColumnStart(width, columns, x + textWidth);
    const int changed = NextRecord();
    if (changed < 0) return -1;
    // Saved before a band is opened for the new record, so a page end from here on leaves saved on
    // the record the next page starts with. At the end of the data it stays on the last record.
    GetDSTreeBookmark(top, saved);
    if (changed == n) {
      if (next >= width) {
        if (!w.NewBand(itemHeight)) return n;
        x = 0;
      } else {
        x = next;
      }
    } else {
      // Only a change of the outermost group starts a new page. Without groups level 0 is the
      // item, which the branch above has taken already.
      if (info_.NewPageOnGroup && changed == 0) return 0;
      level = changed;
    }
  }
}

// Draws a known page again, or the one just after the known pages, which also stores where its
// successor starts. Page p begins at entry p - 1 of Bookmarks; page 0 begins at the first record
// and alone carries the title.
void TViewReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t, int) {
  TTextMeasuring* const measuring = Report->TextMeasuring();
  if (!item_) throw Exception("没有设置内容数据库");
  TClientDS* top = DataNode();
  if (!top) throw Exception("没有设置内容数据库");
  if (!Bookmarks.ClientDS()) Bookmarks.SetClientDS(top);
  const int computed = Bookmarks.GetCount();
  if (pageIndex < 0 || computed < pageIndex) throw Exception(IntToStr(pageIndex) + " 页面还没有计算");

  const int n = GroupCount();
  const int itemHeight = item_->Info().BandHeight;
  TPageWalk w;
  w.area = GetPrintRect();
  // The foot's band is taken off before any band is placed, so items cannot run into it.
  if (foot_) w.area.Bottom -= foot_->Info().BandHeight;
  w.y = w.area.Top;
  int level = 0;
  if (pageIndex > 0) {
    level = NextLevel(pageIndex - 1);
    if (level < 0) return;
    w.line = NextLine(pageIndex - 1);
    TClientDSBookmark b;
    Bookmarks.GetBookmark(pageIndex - 1, b);
    GotoDSTreeBookmark(top, b);
    // DrawItems opens a band itself only when it starts with titles; for a page that starts with
    // an item it expects an open one.
    if (level == n) w.NewBand(itemHeight);
  } else {
    DSTreeFirst(top);
    // Returning without a new entry in Bookmarks is how TViewPagination::Step learns that the data
    // give no page.
    if (LevelData(0)->IsEmpty()) return;
    if (HasEmptyLevelFrom(1) && NextRecord() < 0) return;
    w.NewBand(info_.TitleHeight);
    DrawLine1(canvas, measuring, w.band, info_.Title, titleFont_.get(), info_.Alignment);
  }

  TClientDSBookmark saved;
  GetDSTreeBookmark(top, saved);
  const int stop = DrawItems(canvas, w, top, level, saved);
  // The tree must stand on the start of the next page when Bookmarks.Add() is called below, as
  // that call is given no position.
  GotoDSTreeBookmark(top, saved);

  if (foot_) {
    const TRect r{w.area.Left, w.area.Bottom, w.area.Right, w.area.Bottom + foot_->Info().BandHeight};
    // computed is the number of pages known before this call, so the foot shows the total once
    // pagination has reached its end.
    DrawLine1(canvas, measuring, r, foot_->Text(pageIndex + 1, computed), foot_->Font(), kCentreTop);
  }
  // Drawing a known page again adds nothing, so preview and print can repeat pages freely.
  if (computed == pageIndex) {
    const int entry = Bookmarks.Add();
    Bookmarks.SetObject(entry, new TViewPageStart(stop, stop == n ? w.line : 0));
  }
}

// Shows the layout without reading records: a group's band holds its alias, the item's band its
// expression, and the foot reads as page 1 of 1.
void TViewReportForm::DrawDesign(TCanvas& canvas, int, int) {
  TTextMeasuring* const measuring = Report->TextMeasuring();
  TRect area = GetPrintRect();
  int y = area.Top;
  DrawLine1(canvas, measuring, TRect{area.Left, y, area.Right, y + info_.TitleHeight}, info_.Title,
            titleFont_.get(), info_.Alignment);
  y += info_.TitleHeight;
  if (!item_) {
    DrawLine1(canvas, measuring, TRect{area.Left, y, area.Right, area.Bottom}, "请设置报表参数", titleFont_.get(),
              info_.Alignment);
    return;
  }
  for (auto& g : groups_) {
    DrawLine1(canvas, measuring, TRect{area.Left, y, area.Right, y + g->Info().BandHeight}, g->Info().AliasName,
              g->Font(), g->Info().Alignment);
    y += g->Info().BandHeight;
  }
  DrawLine1(canvas, measuring, TRect{area.Left, y, area.Right, y + item_->Info().BandHeight},
            item_->Info().OutputExpression, item_->Font(), 0);
  if (foot_) {
    const int h = foot_->Info().BandHeight;
    DrawLine1(canvas, measuring, TRect{area.Left, area.Bottom - h, area.Right, area.Bottom}, foot_->Text(1, 1),
              item_->Font(), kCentreTop);
  }
}

void TViewReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Bookmarks.Clear();
  // PrintPage attaches the list to the report's tree again when the first page is drawn.
  Bookmarks.SetClientDS(nullptr);
  TReportForm::LoadFromStream(s);
  Clear();
  if (PageWidth <= 0 || PageHeight <= 0) RaiseReportFormatError("页面大小无效");
  TViewInfo info;
  info.Title = ReadStreamString(s);
  ReadRecord(s, info.Font);
  info.Alignment = s.ReadI16();
  info.TitleHeight = ReadReportLength(s, "标题高度", 0);
  info.NewPageOnGroup = s.ReadU8() != 0;
  info.Columns = s.ReadI32();
  SetViewInfo(info);
  const std::int32_t count = s.ReadI32();
  // a group takes at least 62 bytes
  if (count < 0 || count > s.Remaining() / 62) RaiseReportFormatError("分组数 " + IntToStr(count) + " 无效");
  for (int i = 0; i < count; ++i) {
    auto g = std::make_unique<TViewGroupClass>(this);
    g->LoadFromStream(s);
    g->OnChange = [this](TNotifyClass*) { Changed(); };
    groups_.push_back(std::move(g));
  }
  if (s.ReadI32() == 1) {
    auto item = std::make_unique<TViewItemClass>(this);
    item->LoadFromStream(s);
    item->OnChange = [this](TNotifyClass*) { Changed(); };
    item_ = std::move(item);
  }
  // The foot has no marker of its own: bytes left after the item mean there is one. It must
  // therefore stay the last thing SaveToStream writes.
  if (s.Remaining() > 0) {
    auto foot = std::make_unique<TViewPageFootClass>(this);
    foot->LoadFromStream(s);
    foot->OnChange = [this](TNotifyClass*) { Changed(); };
    foot_ = std::move(foot);
  }
}

void TViewReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  WriteStreamString(s, info_.Title);
  WriteRecord(s, info_.Font);
  s.WriteI16(info_.Alignment);
  s.WriteI32(info_.TitleHeight);
  s.WriteU8(info_.NewPageOnGroup ? 1 : 0);
  s.WriteI32(info_.Columns);
  s.WriteI32(GroupCount());
  for (auto& g : groups_) g->SaveToStream(s);
  s.WriteI32(item_ ? 1 : 0);
  if (item_) item_->SaveToStream(s);
  if (foot_) foot_->SaveToStream(s);
}

// ---------------------------------------------------------------- report, pagination

std::unique_ptr<TReportForm> TViewReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TViewReportForm>(this, pageWidth, pageHeight);
}

TViewPagination::TViewPagination(TViewReportForm& form) : form_(form), canvas_(std::make_unique<TNullViewCanvas>()) {}

TViewPagination::~TViewPagination() = default;

// Finds one page; True means a page was added and the caller may step again. Errors do not leave
// this method: they end the pagination and are kept for Error().
bool TViewPagination::Step() {
  if (finished_) return false;
  try {
    if (form_.PaginationComplete()) {
      finished_ = true;
      return false;
    }
    const int before = form_.PageCount();
    form_.PrintPage(*canvas_, before, 1, 100);
    if (form_.PageCount() <= before) {
      // no page at all: the data are empty
      finished_ = true;
      return false;
    }
    if (before > 0 && form_.NextLevel(before) == form_.NextLevel(before - 1) &&
        form_.NextLine(before) == form_.NextLine(before - 1)) {
      TClientDSBookmark a, b;
      form_.Bookmarks.GetBookmark(before - 1, a);
      form_.Bookmarks.GetBookmark(before, b);
      if (a == b) throw Exception("第" + IntToStr(before + 1) + "页没有取到记录，分页停止");
    }
    if (form_.PaginationComplete()) finished_ = true;
    return true;
  } catch (const std::exception& e) {
    finished_ = true;
    error_ = e.what();
    return false;
  }
}

namespace {
std::unique_ptr<TEasyReport> MakeViewReport(int w, int h) { return TEasyReport::Create<TViewReport>(w, h); }
}  // namespace

void RegisterViewReport(TReportClassRegister& reg) {
  // A second call changes nothing, so registration may be asked for more than once.
  if (!reg.FindClass("TViewReport")) reg.RegisterReport("TViewReport", MakeViewReport);
}

}  // namespace reportkinds
