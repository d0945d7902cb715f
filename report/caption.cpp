/*
 * Holds the stored state of the caption contents, turns it into text and draws it. Fonts and line
 * formats live in pools of the report: a content keeps a pointer to a counted entry, taken in its
 * constructor, swapped by the setters and given back in its destructor. Setters go through
 * Updating only when a value differs. Streams carry the common caption fields first and the fields
 * of the derived kind after them, so load and save must change together.
 */
#include "report/caption.h"

#include "base/format.h"
#include "data/datacontext.h"
#include "data/supplier.h"
#include "report/grid.h"

// ---------------------------------------------------------------- caption

TCaptionContent::TCaptionContent(TCell* cell) : TContent(cell) {
  // Adding an equal record shares the existing entry and raises its use count. FontPool throws
  // without a report, so a content can only be constructed where Report() finds one.
  font_ = FontPool().Add(DefaultFontRecord());
}

TCaptionContent::~TCaptionContent() {
  // Report() is tested first because FontPool() would throw without one, and an exception leaving
  // a destructor ends the program.
  if (font_ && Report()) ReleasePooled(FontPool(), font_);
}

TTextFontList& TCaptionContent::FontPool() const {
  if (!Report()) throw EReportError("单元内容不属于任何报表");
  return Report()->Resource().TextFonts;
}

void TCaptionContent::SetCaption(const std::string& text) {
  if (text != caption_) Updating(*this, [&] { caption_ = text; });
}

void TCaptionContent::SetAlignment(std::int16_t value) {
  if (value != alignment_) Updating(*this, [&] { alignment_ = value; });
}

void TCaptionContent::SetOptions(std::uint8_t value) {
  if (value != options_) Updating(*this, [&] { options_ = value; });
}

void TCaptionContent::SetSpacing(std::int32_t charSpacing, std::int32_t lineSpacing) {
  // Both values change inside one Updating call, so listeners hear of a new pair once and not
  // after each half.
  if (charSpacing != charSpacing_ || lineSpacing != lineSpacing_)
    Updating(*this, [&] {
      charSpacing_ = charSpacing;
      lineSpacing_ = lineSpacing;
    });
}

void TCaptionContent::SetFontRecord(const TFontRecord& record) {
  // Compares the record's values, so setting an equal font neither touches the pool nor notifies.
  if (font_ && SameFontRecord(font_->Rec, record)) return;
  // Moves this content's use from the old entry to one matching the record. Other contents sharing
  // the old entry keep their font.
  Updating(*this, [&] { TakePooled(FontPool(), font_, record); });
}

void TCaptionContent::Assign(const TContent& source) {
  TContent::Assign(source);
  // The cast relies on the base Assign having thrown for a source of another class, so that call
  // has to stay first.
  const auto& src = static_cast<const TCaptionContent&>(source);
  Updating(*this, [&] {
    // The font travels as a record and not as a pointer, so it lands in this content's own pool
    // even when the source belongs to another report.
    SetFontRecord(src.GetFontRecord());
    SetAlignment(src.alignment_);
    SetOptions(src.options_);
    SetSpacing(src.charSpacing_, src.lineSpacing_);
    SetCaption(src.caption_);
  });
}

// Reads everything into locals before changing the content, so a stream that fails midway leaves
// the old values in place. The order mirrors SaveToStream: font, alignment, options, the two
// spacings, caption.
void TCaptionContent::ReadCaptionFields(TStream& s) {
  TFontRecord record;
  // A standalone cell carries the whole font record; otherwise the stream holds only an index into
  // the report's pool.
  if (Cell && Cell->Standalone) {
    ReadRecord(s, record);
  } else {
    std::int32_t index = s.ReadI32();
    TTextFontList& pool = FontPool();
    // An index outside the pool falls back to entry 0: index 9 in a pool of 2 reads as 0.
    if (index < 0 || index >= pool.Count()) index = 0;
    record = pool.Get(index)->Rec;
  }
  const std::int16_t alignment = s.ReadI16();
  const std::uint8_t options = s.ReadU8();
  const std::int32_t charSpacing = ReadReportLength(s, "字间距");
  const std::int32_t lineSpacing = ReadReportLength(s, "行间距");
  std::string caption;
  ReadStreamString(s, caption);
  // The font goes through its setter to keep the pool's use counts right; the plain fields below
  // are assigned directly.
  SetFontRecord(record);
  alignment_ = alignment;
  options_ = options;
  charSpacing_ = charSpacing;
  lineSpacing_ = lineSpacing;
  caption_ = std::move(caption);
}

void TCaptionContent::LoadFromStream(TStream& s) { ReadCaptionFields(s); }

void TCaptionContent::SaveToStream(TStream& s) {
  if (Cell && Cell->Standalone)
    WriteRecord(s, font_->Rec);
  else
    s.WriteI32(PooledIndex(FontPool(), font_));
  s.WriteI16(alignment_);
  s.WriteU8(options_);
  s.WriteI32(charSpacing_);
  s.WriteI32(lineSpacing_);
  WriteStreamString(s, caption_);
}

// ---------------------------------------------------------------- text kinds

std::string TSysVarContent::GetText() const { return GetSupplyer().GetSysVar(Caption()); }

// An empty caption selects the default date form; any other caption is used as the format.
std::string TPrintDateContent::GetText(TDateTime now) const {
  return Caption().empty() ? DateToStr(now) : FormatDateTime(Caption(), now);
}

std::string TPrintTimeContent::GetText(TDateTime now) const {
  return Caption().empty() ? TimeToStr(now) : FormatDateTime(Caption(), now);
}

// pageIndex counts from 0, so index 0 prints as page 1. A pattern whose placeholder does not suit
// an integer, such as %s, throws EConvertError.
std::string TPageNoContent::GetText(int pageIndex) const { return Format(Caption(), {pageIndex + 1}); }

std::string TPageCountContent::GetText(int pageCount) const { return Format(Caption(), {pageCount}); }

// ---------------------------------------------------------------- diagonal caption

TLineCaptionContent::TLineCaptionContent(TCell* cell) : TCaptionContent(cell) {
  line_ = LinePool().Add(DefaultLineFormat());
}

TLineCaptionContent::~TLineCaptionContent() {
  // Same guard as for the font: LinePool() throws without a report.
  if (line_ && Report()) ReleasePooled(LinePool(), line_);
}

TLineFormatList& TLineCaptionContent::LinePool() const {
  if (!Report()) throw EReportError("单元内容不属于任何报表");
  return Report()->Resource().LineFormats;
}

TLineFormatRecord TLineCaptionContent::GetLineFormat() const { return line_->Rec; }

void TLineCaptionContent::SetLineFormat(const TLineFormatRecord& record) {
  if (line_ && line_->Rec.Same(record)) return;
  Updating(*this, [&] { TakePooled(LinePool(), line_, record); });
}

void TLineCaptionContent::Assign(const TContent& source) {
  // Also checks that the source has the same class, which the cast below depends on.
  TCaptionContent::Assign(source);
  const auto& src = static_cast<const TLineCaptionContent&>(source);
  SetLineFormat(src.GetLineFormat());
  SetDirection(src.direction_);
}

void TLineCaptionContent::LoadFromStream(TStream& s) {
  // Taken before the first setter, because the font and line setters both go through Updating
  // while direction_ is still unread.
  TNotifyLock lock(*this);
  ReadCaptionFields(s);
  TLineFormatRecord record;
  if (Cell && Cell->Standalone)
    ReadRecord(s, record);
  else
    record = LinePool().Get(s.ReadI32())->Rec;
  SetLineFormat(record);
  direction_ = s.ReadU8();
}

void TLineCaptionContent::SaveToStream(TStream& s) {
  // The common fields must come first, since LoadFromStream starts with ReadCaptionFields.
  TCaptionContent::SaveToStream(s);
  if (Cell && Cell->Standalone)
    WriteRecord(s, line_->Rec);
  else
    s.WriteI32(PooledIndex(LinePool(), line_));
  s.WriteU8(direction_);
}

// ---------------------------------------------------------------- dynamic title

void TDynCaptionContent::Assign(const TContent& source) {
  TCaptionContent::Assign(source);
  SetProgramDefined(static_cast<const TDynCaptionContent&>(source).programDefined_);
}

void TDynCaptionContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadCaptionFields(s);
  // Read last, matching the single byte SaveToStream appends after the common fields.
  programDefined_ = s.ReadU8();
}

void TDynCaptionContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  s.WriteU8(programDefined_);
}

// ---------------------------------------------------------------- shared

void CopyCaptionFormat(const TCell& cell, TCaptionContent& content) {
  const auto* from = dynamic_cast<const TCaptionContent*>(cell.Content());
  // Covers an empty cell as well as a content of another kind; the target then keeps its own
  // format.
  if (!from) return;
  content.SetFontRecord(from->GetFontRecord());
  content.SetAlignment(from->Alignment());
  content.SetOptions(from->Options());
  content.SetSpacing(from->CharSpacing(), from->LineSpacing());
}

int DrawCaptionText(TCanvas& canvas, const TCell& cell, const TCaptionContent& content, std::string_view text,
                    int startPos) {
  // A cell outside a report has no measuring setting of its own, so the program default applies.
  const int result =
      TextOutInRect(canvas, cell.GetInnerRect(), text, startPos, content.Font(), content.Alignment(), content.Options(),
                    content.Spacing(),
                    cell.Report() ? cell.Report()->TextMeasuring() : DefaultProgramParts().TextMeasuring);
  // The diagonal does not depend on the text and is drawn even when that is empty. It never
  // affects the returned value, which comes from the text output alone.
  if (const auto* line = dynamic_cast<const TLineCaptionContent*>(&content); line && line->LineFormat()) {
    const TRect b = cell.GetBoundsRect();
    const TPen pen = line->LineFormat()->GetPen();
    // Only 1 selects the falling line from the top right; any other stored value draws from the
    // top left.
    if (line->Direction() == 1)
      DrawLine(canvas, pen, TPoint{b.Right, b.Top}, TPoint{b.Left, b.Bottom});
    else
      DrawLine(canvas, pen, TPoint{b.Left, b.Top}, TPoint{b.Right, b.Bottom});
  }
  return result;
}

// Each name must equal the ClassName of its type, because a saved cell writes that name in front
// of the content's fields.
void RegisterCaptionContents(TReportClassRegister& reg) {
  reg.RegisterContent("TCaptionContent", MakeContent<TCaptionContent>);
  reg.RegisterContent("TSysVarContent", MakeContent<TSysVarContent>);
  reg.RegisterContent("TPrintDateContent", MakeContent<TPrintDateContent>);
  reg.RegisterContent("TPrintTimeContent", MakeContent<TPrintTimeContent>);
  reg.RegisterContent("TPageNoContent", MakeContent<TPageNoContent>);
  reg.RegisterContent("TPageCountContent", MakeContent<TPageCountContent>);
  reg.RegisterContent("TLineCaptionContent", MakeContent<TLineCaptionContent>);
  reg.RegisterContent("TDynCaptionContent", MakeContent<TDynCaptionContent>);
}
