/*
 * Builds, loads, saves and tears down the report document, from the data binding through the page
 * form to single cells with their background, borders and content. Init makes the data source, the
 * pools and then the form. Loading follows the stream order of head, picture, data names, pools,
 * form, and the pools must come before the form because cells refer to pool entries by index.
 * LoadedVersion decides which fields are read, FormatVersion which are written. Formats and
 * contents reach the report through their cell, so teardown frees the form while the pools and the
 * content list still exist. Two helpers at the end set up printer scaling and format numbers.
 */
#include "report/report.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/datacontext.h"
#include "data/dbtree.h"
#include "report/textout.h"

// ---------------------------------------------------------------- data source

TReportDataSource::~TReportDataSource() = default;

TClientDS* TReportDataSource::GetClientDS() {
  if (clientDS_) return clientDS_;
  // Once a tree has been opened it is not opened again, even if the alias was not found in it; the
  // result then stays null until Clear drops the tree.
  if (!access_ || ownDatabase_) return clientDS_;
  ownDatabase_ = access_->OpenEmptyTree(DatabaseName);
  if (ownDatabase_ && ownDatabase_->Root()) clientDS_ = access_->FindByAlias(ownDatabase_->Root(), DataSetName);
  return clientDS_;
}

void TReportDataSource::SetClientDS(TClientDS* node) {
  // Setting the same node again returns before the ownership check, so it does not raise even when
  // the source opened its own tree.
  if (node == clientDS_) return;
  if (ownDatabase_) throw EReportError("设计报表时候不可设置使用的数据库");
  clientDS_ = node;
}

void TReportDataSource::Clear() {
  if (ownDatabase_) {
    // The node lives in the owned tree, so the pointer is dropped before the tree is freed. A node
    // bound from outside is kept, which lets a report reload and then Rebind.
    clientDS_ = nullptr;
    ownDatabase_.reset();
  }
  DatabaseName.clear();
  DataSetName.clear();
}

void TReportDataSource::Rebind() {
  // The search starts at the node bound now, so only that node and its descendants can be chosen.
  // If it yields null, the next GetClientDS may open a tree of its own.
  if (clientDS_ && !ownDatabase_)
    clientDS_ = access_ ? access_->FindByAlias(clientDS_, DataSetName) : clientDS_->FindByAlias(DataSetName);
}

// ---------------------------------------------------------------- report

void TEasyReport::Init(int pageWidth, int pageHeight) {
  // Data source and pools are made first so that the virtual CreateForm already finds them in
  // place.
  dataSource_ = std::make_unique<TReportDataSource>(this);
  resource_ = std::make_unique<TReportResource>(this);
  form_ = CreateForm(pageWidth, pageHeight);
  // The handlers capture this, which holds because the report owns the form and frees it in its
  // own destructor.
  form_->OnChange = [this](TNotifyClass*) {
    SetModified(true);
    Changed();
  };
  form_->OnChanging = [this](TNotifyClass*) { Changing(); };
  // Set directly rather than through SetModified, so a new report starts as modified without
  // calling OnModifiedChange.
  modified_ = true;
  FormatVersion = LoadedVersion = kFormatVersion;
  ReportType = ReportTypeOfClassName(ClassName());
  TypeName = ReportTypeDisplayName(ReportType);
  ReportName.clear();
}

TEasyReport::~TEasyReport() {
  // The form must go first: destructors of its cells' parts give formats back to resource_ and
  // take contents out of contents_. Left to member order, contents_ would be destroyed before the
  // form and those calls would touch a dead vector.
  form_.reset();
  dataSource_.reset();
  resource_.reset();
  contents_.clear();
}

void TEasyReport::SetModified(bool value) {
  // Listeners hear only real flips of the flag; repeated edits of a modified report do not call
  // them again.
  if (modified_ == value) return;
  modified_ = value;
  if (OnModifiedChange) OnModifiedChange(this);
}

void TEasyReport::Changed() {
  SetModified(true);
  TNotifyClass::Changed();
}

void TEasyReport::RemoveContent(TContent* c) {
  auto it = std::find(contents_.begin(), contents_.end(), c);
  // A pointer that is not in the list is ignored.
  if (it != contents_.end()) contents_.erase(it);
}

void TEasyReport::Clear() {
  // The form is emptied before the pools, so that formats are given back while their entries still
  // exist.
  form_->Clear();
  resource_->Clear();
  dataSource_->Clear();
  Picture.Clear();
}

void TEasyReport::ReadHead(TStream& s) {
  const std::uint16_t version = s.ReadU16();
  // Only newer streams are refused: with FormatVersion 12, a stream of version 13 raises, while 10
  // passes and is read by its own rules. LoadedVersion is set after the check, so a refusal leaves
  // it unchanged.
  if (FormatVersion < version)
    throw EReportError("报表类型不匹配或使用了旧版本的程序来读取新的报表格式！\r当前程序版本：" +
                       std::to_string(FormatVersion) + "\r当前报表格式版本：" + std::to_string(version));
  LoadedVersion = version;
  if (LoadedVersion >= 30) ReportType = s.ReadI32();
}

namespace {
// The picture block: a byte count N, then N bytes holding one tagged graphic. A tag the
// picture reader does not know leaves no picture; the block is skipped whole either way.
void ReadPictureBlock(TStream& s, TNewPicture& picture) {
  const std::int32_t n = s.ReadI32();
  // Checked before reading, so a damaged length can neither be negative nor run past the end of
  // the stream.
  if (n < 0 || n > s.Remaining()) RaiseReportFormatError("背景图片长度 " + std::to_string(n) + " 超出数据范围");
  // The block is copied out first, so s stands right behind it however many bytes the picture
  // reader uses.
  TMemoryStream block(s.ReadBytes(n));
  if (n == 0)
    picture.Clear();
  else
    picture.ReadGraphic(block);
}

void ReadDataSourceNames(TStream& s, TReportDataSource& ds) {
  // Both strings are read before either is stored, so a failure on the second leaves the two names
  // as they were.
  std::string db, set;
  ReadStreamString(s, db);
  ReadStreamString(s, set);
  ds.DatabaseName = db;
  ds.DataSetName = set;
}
}  // namespace

void TEasyReport::LoadFromStream(TStream& s) {
  // The head is read before anything is cleared, so a stream of too new a version leaves the
  // current document intact. A failure further on does not bring the old content back.
  ReadHead(s);
  TNotifyLock lock(*this);
  Clear();
  if (LoadedVersion >= 12) ReadPictureBlock(s, Picture);
  ReadDataSourceNames(s, *dataSource_);
  // Needs the DataSetName just read, since it looks the node up by that alias.
  dataSource_->Rebind();
  // Pools before form: a cell's stored index is looked up in the pool as the cell is read.
  resource_->LoadFromStream(s);
  form_->LoadFromStream(s);
}

void TEasyReport::SaveToStream(TStream& s) {
  s.WriteU16(FormatVersion);
  // The checks use FormatVersion, not LoadedVersion, so a report loaded from version 10 is written
  // as version 12 by default. The order must match LoadFromStream.
  if (FormatVersion >= 30) s.WriteI32(ReportType);
  if (FormatVersion >= 12) {
    // Written to a side buffer first because the byte count has to stand ahead of the picture
    // data.
    TMemoryStream block;
    Picture.WriteGraphic(block);
    s.WriteI32(static_cast<std::int32_t>(block.Size()));
    s.WriteBytes(block.Bytes());
  }
  WriteStreamString(s, dataSource_->DatabaseName);
  WriteStreamString(s, dataSource_->DataSetName);
  resource_->SaveToStream(s);
  form_->SaveToStream(s);
}

void TEasyReport::SaveToStreamV10(TStream& s) {
  const std::uint16_t saved = FormatVersion;
  // Cells ask the report for FormatVersion while saving, so lowering it here changes their layout
  // too. At 10 the picture is left out (10 < 12) and so is the floating byte, but the two print
  // flags stay (10 > 9).
  FormatVersion = 10;
  // Restores the version even when saving raises; otherwise later saves would silently use the old
  // layout.
  TScopeExit restore([&] { FormatVersion = saved; });
  SaveToStream(s);
}

std::unique_ptr<TReportForm> TDataSourceReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TReportForm>(this, pageWidth, pageHeight);
}

void TDataSourceReport::LoadFromStream(TStream& s) {
  // Stops after the two names and leaves the pools and form unread in the stream. It does not call
  // Clear or Rebind.
  ReadHead(s);
  TNotifyLock lock(*this);
  if (LoadedVersion >= 12) ReadPictureBlock(s, Picture);
  ReadDataSourceNames(s, DataSource());
}

// ---------------------------------------------------------------- form

TReportForm::TReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : Report(report), PageHeight(pageHeight), PageWidth(pageWidth) {}

namespace {
// The drawing methods raise instead of being pure virtual, so a plain TReportForm can still be
// created, as TDataSourceReport does.
[[noreturn]] void Abstract() { throw EReportError("Abstract error"); }
}  // namespace

void TReportForm::DrawCoverPage(TCanvas&, int, int) { Abstract(); }
void TReportForm::DrawDesign(TCanvas&, int, int) { Abstract(); }
void TReportForm::PrintCoverPage(TCanvas&, int, int, int) { Abstract(); }
void TReportForm::PrintPage(TCanvas&, int, std::uint8_t, int) { Abstract(); }
void TReportForm::ExportCoverPage(TOutToExcelPage&, int, int) { Abstract(); }
void TReportForm::ExportPage(TOutToExcelPage&, int, std::uint8_t) { Abstract(); }

void TReportForm::LoadFromStream(TStream& s) {
  PageHeight = ReadReportLength(s, "页面高度", 0);
  PageWidth = ReadReportLength(s, "页面宽度", 0);
  LeftMargin = ReadReportLength(s, "左边距");
  TopMargin = ReadReportLength(s, "上边距");
  RightMargin = ReadReportLength(s, "右边距");
  BottomMargin = ReadReportLength(s, "下边距");
}

void TReportForm::SaveToStream(TStream& s) {
  // No version check guards these six values, so their order and size are the same in every format
  // version.
  s.WriteI32(PageHeight);
  s.WriteI32(PageWidth);
  s.WriteI32(LeftMargin);
  s.WriteI32(TopMargin);
  s.WriteI32(RightMargin);
  s.WriteI32(BottomMargin);
}

// ---------------------------------------------------------------- background and lines

namespace {
TEasyReport& ReportOf(const TCell* cell) {
  // Pool access goes through here, so setting, clearing, saving or loading a format needs a cell
  // with a report, even when the cell is Standalone.
  if (!cell || !cell->Report()) throw EReportError("单元不属于任何报表");
  return *cell->Report();
}

// A pooled reference in a cell stream: pooled, an index (-1 for none); standalone, a
// presence byte and the record.
template <class Entry>
void SavePooledRef(TStream& s, const TCell* cell, const TFormatList<Entry>& pool, const Entry* held) {
  // A full record lets the cell be read into a report whose pool has other indexes. The Standalone
  // flag itself is not streamed, so writer and reader must set it alike.
  if (cell->Standalone) {
    s.WriteU8(held ? 1 : 0);
    if (held) WriteRecord(s, held->Rec);
  } else {
    s.WriteI32(PooledIndex(pool, held));
  }
}

// Reads a reference; returns false for none, else the record in r.
template <class Entry>
bool LoadPooledRef(TStream& s, const TCell* cell, const TFormatList<Entry>& pool, typename Entry::Record& r) {
  if (cell->Standalone) {
    if (s.ReadU8() == 0) return false;
    ReadRecord(s, r);
    return true;
  }
  const std::int32_t index = s.ReadI32();
  if (index == -1) return false;
  // Hands back a copy of the record, not the entry; the caller then takes its own hold through
  // SetFormat.
  r = pool.Get(index)->Rec;
  return true;
}
}  // namespace

TBG::TBG(TCell* cell) : Cell(cell) {}

TBG::~TBG() {
  // The report is tested first because Pool() raises without one, and an exception leaving a
  // destructor would end the program.
  if (format_ && Cell && Cell->Report()) ReleasePooled(Pool(), format_);
}

TBGFormatList& TBG::Pool() const { return ReportOf(Cell).Resource().BGFormats; }

TBGFormatRecord TBG::GetFormat() const {
  if (!format_) throw EReportError("没有设置背景参数");
  return format_->Rec;
}

void TBG::SetFormat(const TBGFormatRecord& r) { TakePooled(Pool(), format_, r); }

// Also runs when a fresh cell loads "no format", with format_ still null.
void TBG::ClearFormat() { ReleasePooled(Pool(), format_); }

void TBG::SaveToStream(TStream& s) { SavePooledRef(s, Cell, Pool(), format_); }

void TBG::LoadFromStream(TStream& s) {
  TBGFormatRecord r;
  if (LoadPooledRef(s, Cell, Pool(), r))
    SetFormat(r);
  else
    ClearFormat();
}

TLine::TLine(TCell* cell) : Cell(cell) {
  // Border geometry uses Cell without a test, so a line without a cell is refused at once.
  if (!cell) throw EReportError("不能建立线段对象");
}

TLine::~TLine() {
  if (format_ && Cell && Cell->Report()) ReleasePooled(Pool(), format_);
}

TLineFormatList& TLine::Pool() const { return ReportOf(Cell).Resource().LineFormats; }

TLineFormatRecord TLine::GetFormat() const {
  if (!format_) throw EReportError("没有设置线格式");
  return format_->Rec;
}

void TLine::SetFormat(const TLineFormatRecord& r) { TakePooled(Pool(), format_, r); }

void TLine::ClearFormat() { ReleasePooled(Pool(), format_); }

void TLine::SaveToStream(TStream& s) { SavePooledRef(s, Cell, Pool(), format_); }

void TLine::LoadFromStream(TStream& s) {
  TLineFormatRecord r;
  if (LoadPooledRef(s, Cell, Pool(), r))
    SetFormat(r);
  else
    ClearFormat();
}

void TBorder::LoadFromStream(TStream& s) {
  TLine::LoadFromStream(s);
  DrawOrder = s.ReadI32();
}

void TBorder::SaveToStream(TStream& s) {
  TLine::SaveToStream(s);
  s.WriteI32(DrawOrder);
}

// Ends and spans are computed from the cell at each call, so they follow bounds changes by
// themselves. Vertical borders give x as Position and y as From and To; horizontal ones the
// reverse. For a cell with edges 100, 200, 500, 300 the left span is {100, 200, 300} and the top
// span {200, 100, 500}.
TPoint TLeftBorder::GetStartPoint() const { return {Cell->Left(), Cell->Top()}; }
TPoint TLeftBorder::GetEndPoint() const { return {Cell->Left(), Cell->Bottom()}; }
TBorderSpan TLeftBorder::GetSpan() const { return {Cell->Left(), Cell->Top(), Cell->Bottom()}; }
TPoint TTopBorder::GetStartPoint() const { return {Cell->Left(), Cell->Top()}; }
TPoint TTopBorder::GetEndPoint() const { return {Cell->Right(), Cell->Top()}; }
TBorderSpan TTopBorder::GetSpan() const { return {Cell->Top(), Cell->Left(), Cell->Right()}; }
TPoint TRightBorder::GetStartPoint() const { return {Cell->Right(), Cell->Top()}; }
TPoint TRightBorder::GetEndPoint() const { return {Cell->Right(), Cell->Bottom()}; }
TBorderSpan TRightBorder::GetSpan() const { return {Cell->Right(), Cell->Top(), Cell->Bottom()}; }
TPoint TBottomBorder::GetStartPoint() const { return {Cell->Left(), Cell->Bottom()}; }
TPoint TBottomBorder::GetEndPoint() const { return {Cell->Right(), Cell->Bottom()}; }
TBorderSpan TBottomBorder::GetSpan() const { return {Cell->Bottom(), Cell->Left(), Cell->Right()}; }

// ---------------------------------------------------------------- content

TContent::TContent(TCell* cell) : Cell(cell) {
  // The derived part is not built yet at this point, so AddContent may store the pointer but must
  // not call virtual methods on it.
  if (cell && cell->Report()) cell->Report()->AddContent(this);
}

TContent::~TContent() {
  // Reads the cell and its report, so a content has to be freed before both.
  if (Cell && Cell->Report()) Cell->Report()->RemoveContent(this);
}

TEasyReport* TContent::Report() const { return Cell ? Cell->Report() : nullptr; }

TTextMeasuring* TEasyReport::TextMeasuring() const {
  // Resolved at each call, so a measuring set or taken back later takes effect at once.
  return measuring_ ? measuring_ : DefaultProgramParts().TextMeasuring;
}

TTextMeasuring* ContentTextMeasuring(const TContent& content) {
  const TEasyReport* report = content.Report();
  return report ? report->TextMeasuring() : DefaultProgramParts().TextMeasuring;
}

void TContent::Assign(const TContent& source) {
  if (source.ClassName() != ClassName()) throw EReportError("赋值操作不成功");
}

// ---------------------------------------------------------------- cell

TCell::TCell(TEasyReport* report)
    : report_(report),
      background_(std::make_unique<TBG>(this)),
      left_border_(std::make_unique<TLeftBorder>(this)),
      top_border_(std::make_unique<TTopBorder>(this)),
      right_border_(std::make_unique<TRightBorder>(this)),
      bottom_border_(std::make_unique<TBottomBorder>(this)) {}

TCell::~TCell() {
  // The parts are freed here, while the cell is still whole, because their destructors go back
  // through Cell->Report().
  background_.reset();
  left_border_.reset();
  top_border_.reset();
  right_border_.reset();
  bottom_border_.reset();
  content_.reset();
}

TBorder& TCell::Border(int i) {
  switch (i) {
    case 0: return *left_border_;
    case 1: return *top_border_;
    case 2: return *right_border_;
    // Any index other than 0, 1 or 2 gives the bottom border. Saving and loading walk 0 to 3, so
    // this order is also the stream order.
    default: return *bottom_border_;
  }
}

namespace {
// Edges read from streams may lie anywhere in 32 bits: sums are held inside the range.
int AddClamped(std::int64_t a, std::int64_t b) {
  // Adding in 64 bits avoids overflow: 2147483647 + 10 stays 2147483647.
  return static_cast<int>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}
}  // namespace

TRect TCell::GetInnerRect() const {
  // The edges are not put in order: a cell from 100 to 115 gives an inner Left of 110 and Right of
  // 105.
  return TRect{AddClamped(left_, 10), AddClamped(top_, 10), AddClamped(right_, -10), AddClamped(bottom_, -10)};
}

TRect TCell::GetMarkRect() const {
  // A border without a format counts as width 0. With Left 100 and a left border 3 wide, the mark
  // runs from 103 to 123.
  auto width = [](const TLine& l) { return l.Format() ? l.Format()->Rec.Width : 0; };
  const int x = AddClamped(left_, width(*left_border_));
  const int y = AddClamped(top_, width(*top_border_));
  return TRect{x, y, AddClamped(x, 20), AddClamped(y, 20)};
}

void TCell::ChangeBounds(const TRect& r) {
  Updating(*this, [&] {
    // The old bounds are kept and all four edges set before the handler runs, so it sees the
    // finished rectangle. There is no test for equal bounds here; the setters do that, which
    // spares listeners empty notifications.
    OldBounds = GetBoundsRect();
    left_ = r.Left;
    top_ = r.Top;
    right_ = r.Right;
    bottom_ = r.Bottom;
    if (OnBoundsChange) OnBoundsChange(this, OldBounds, GetBoundsRect());
  });
}

void TCell::SetLeft(int v) {
  if (v != left_) ChangeBounds(TRect{v, top_, right_, bottom_});
}
void TCell::SetTop(int v) {
  if (v != top_) ChangeBounds(TRect{left_, v, right_, bottom_});
}
void TCell::SetRight(int v) {
  if (v != right_) ChangeBounds(TRect{left_, top_, v, bottom_});
}
void TCell::SetBottom(int v) {
  if (v != bottom_) ChangeBounds(TRect{left_, top_, right_, v});
}
void TCell::SetBoundsRect(const TRect& r) {
  if (r != GetBoundsRect()) ChangeBounds(r);
}

void TCell::Offset(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  // One call for all four edges, so the handler runs once per move.
  ChangeBounds(TRect{left_ + dx, top_ + dy, right_ + dx, bottom_ + dy});
}

void TCell::SetContent(const TContent* content) {
  // Without this return, setting a cell's own content would free the source before it could be
  // copied.
  if (content == content_.get()) return;
  Updating(*this, [&] {
    // The old content goes first, so if the class is unknown or Assign raises, the cell ends up
    // empty.
    content_.reset();
    if (!content) return;
    const TReportClassRegister& reg = report_ ? report_->ClassRegister() : CoreReportClasses();
    const TReportClassEntry* entry = reg.FindClass(content->ClassName());
    if (!entry || !entry->MakeContent)
      throw EReportError("没有注册的单元内容类型 " + std::string(content->ClassName()));
    std::unique_ptr<TContent> copy = entry->MakeContent(this);
    // The copy is installed only after Assign succeeds; if it raises, the copy is freed and leaves
    // the report's content list again.
    copy->Assign(*content);
    content_ = std::move(copy);
  });
}

void TCell::AdoptContent(std::unique_ptr<TContent> content) {
  // Cell is not redirected here, so the content must already point to this cell. Null empties the
  // cell.
  Updating(*this, [&] { content_ = std::move(content); });
}

void TCell::SaveContent(TStream& s) {
  if (!content_) {
    // An empty class name stands for "no content"; LoadContent stops on it.
    WriteStreamString(s, "");
    return;
  }
  WriteStreamString(s, content_->ClassName());
  content_->SaveToStream(s);
}

void TCell::LoadContent(TStream& s) {
  content_.reset();
  std::string name;
  ReadStreamString(s, name);
  if (name.empty()) return;
  const TReportClassRegister& reg = report_ ? report_->ClassRegister() : CoreReportClasses();
  const TReportClassEntry* entry = reg.FindClass(name);
  // The stream holds no length for a content, so an unknown kind cannot be skipped and loading has
  // to stop.
  if (!entry || !entry->MakeContent) RaiseReportFormatError("未知的单元内容类型 " + name);
  std::unique_ptr<TContent> c = entry->MakeContent(this);
  c->LoadFromStream(s);
  // Installed only once fully read, so a failed load leaves the cell without content rather than
  // with half of one.
  content_ = std::move(c);
}

void TCell::SaveToStream(TStream& s) {
  const std::uint16_t version = report_ ? report_->FormatVersion : TEasyReport::kFormatVersion;
  s.WriteI32(left_);
  s.WriteI32(top_);
  s.WriteI32(right_);
  s.WriteI32(bottom_);
  if (version > 9) {
    s.WriteU8(NoPrint);
    s.WriteU8(NoPrintContent);
  }
  if (version > 10) s.WriteU8(Floating);
  background_->SaveToStream(s);
  for (int i = 0; i < 4; ++i) Border(i).SaveToStream(s);
  SaveContent(s);
}

void TCell::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  const std::uint16_t version = report_ ? report_->LoadedVersion : TEasyReport::kFormatVersion;
  content_.reset();
  // Edges are stored directly, so loading neither calls OnBoundsChange nor touches OldBounds.
  left_ = ReadReportLength(s, "单元左边界");
  top_ = ReadReportLength(s, "单元上边界");
  right_ = ReadReportLength(s, "单元右边界");
  bottom_ = ReadReportLength(s, "单元下边界");
  if (version > 9) {
    NoPrint = s.ReadU8();
    NoPrintContent = s.ReadU8();
  }
  // Streams up to version 10 have no such byte, and their cells count as lying in the grid.
  Floating = version > 10 ? s.ReadU8() : 0;
  background_->LoadFromStream(s);
  for (int i = 0; i < 4; ++i) Border(i).LoadFromStream(s);
  LoadContent(s);
}

// ---------------------------------------------------------------- functions

std::unique_ptr<TMetafileCanvas> CreateMetafileCanvas(TDrawing& drawing, int width, int height,
                                                      TCanvasDevice* reference) {
  return std::make_unique<TMetafileCanvas>(drawing, width, height, reference);
}


int SetPrintMapping(TCanvas& canvas, bool centre, bool fit, int leftMargin, int topMargin, int rightMargin,
                    int bottomMargin, int contentWidth, int contentHeight) {
  const TDeviceCaps caps = canvas.DeviceCaps();
  // Falls back to 96 when the device reports no resolution, which also keeps the divisions below
  // from dividing by zero.
  const int d = caps.LogPixelsY > 0 ? caps.LogPixelsY : 96;
  canvas.SetMapMode(TMapMode::Anisotropic);
  int result = 100;
  if (fit) {
    const int w = contentWidth + leftMargin + rightMargin;
    const int h = contentHeight + topMargin + bottomMargin;
    canvas.SetWindowExt(w, h);
    canvas.SetViewportExt(caps.HorzRes, caps.VertRes);
    // 25400 is 254 units per inch times 100 percent. With 2400 pixels, 300 dpi and a width of 2032
    // this gives 100. The smaller axis is reported, though the page is stretched on each axis
    // separately; an extent of 0 is divided as 1.
    const int px = MulDiv(caps.HorzRes, 25400, d * (w != 0 ? w : 1));
    const int py = MulDiv(caps.VertRes, 25400, d * (h != 0 ? h : 1));
    result = std::min(px, py);
  } else {
    canvas.SetWindowExt(contentWidth, contentHeight);
    // Pixels for the content at true size: 2100 units at 300 dpi give 2480. The product is taken
    // in 64 bits so that it cannot overflow.
    canvas.SetViewportExt(static_cast<int>(std::int64_t(contentWidth) * d / 254),
                          static_cast<int>(std::int64_t(contentHeight) * d / 254));
    if (centre) {
      const int pw = static_cast<int>(std::int64_t(caps.PhysicalWidth) * 254 / d);
      const int ph = static_cast<int>(std::int64_t(caps.PhysicalHeight) * 254 / d);
      // Places the point at leftMargin half the spare width from the paper's edge. With paper
      // 2100, content 1700 and margin 100 the origin is -100, so x = 100 lands 200 units in.
      canvas.SetWindowOrg(leftMargin - (pw - contentWidth) / 2, topMargin - (ph - contentHeight) / 2);
    }
    // Device coordinates start at the printable area, so this shift moves the origin to the
    // paper's corner. The fit branch fills the printable area and needs no shift.
    canvas.SetViewportOrg(-caps.PhysicalOffsetX, -caps.PhysicalOffsetY);
  }
  // At 254 pixels per inch a font pixel equals one 0.1 mm unit, so text scales with the rest of
  // the page.
  canvas.Font.PixelsPerInch = 254;
  return result;
}

std::string FormatNumber(std::string_view format, double value) {
  std::string f(format);
  // "{I}" wins when both markers are present, and "{R}" then stays in the pattern. Truncation goes
  // toward zero: -2.7 becomes -2.
  if (auto p = f.find("{I}"); p != std::string::npos) {
    f.erase(p, 3);
    value = std::trunc(value);
  } else if (auto q = f.find("{R}"); q != std::string::npos) {
    f.erase(q, 3);
    const int mode = std::fegetround();
    // nearbyint follows the thread's current rounding mode, so to-nearest is set for the call and
    // the former mode put back. 2.5 becomes 2 and 3.5 becomes 4, where std::round would give 3 and
    // 4.
    std::fesetround(FE_TONEAREST);
    value = std::nearbyint(value);
    std::fesetround(mode);
  }
  return Format(f, {value});
}
