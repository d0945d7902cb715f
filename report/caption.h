#pragma once
// Caption contents: a text printed with a font of the report's font pool, an alignment,
// layout options and character and line spacing. Every content that prints text descends
// from TCaptionContent; the seven kinds here differ only in where their text comes from.
// Contents do not draw themselves: a form asks for the text and draws it with
// TextOutInRect using the content's format (DrawCaptionText does exactly that).

#include <cstdint>
#include <string>

#include "base/datetime.h"
#include "report/report.h"
#include "report/textout.h"

class TCaptionContent : public TContent {
 public:
  explicit TCaptionContent(TCell* cell);
  ~TCaptionContent() override;
  std::string_view ClassName() const override { return "TCaptionContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TCaptionContentEditPanel"; }

  const std::string& Caption() const { return caption_; }
  std::int16_t Alignment() const { return alignment_; }
  std::uint8_t Options() const { return options_; }
  std::int32_t CharSpacing() const { return charSpacing_; }
  std::int32_t LineSpacing() const { return lineSpacing_; }
  TTextSpacing Spacing() const { return TTextSpacing{charSpacing_, lineSpacing_}; }
  TTextFont* Font() const { return font_; }

  void SetCaption(const std::string& text);
  void SetAlignment(std::int16_t value);
  void SetOptions(std::uint8_t value);
  void SetSpacing(std::int32_t charSpacing, std::int32_t lineSpacing);
  void SetFontRecord(const TFontRecord& record);
  TFontRecord GetFontRecord() const { return font_->Rec; }
  // The kind's format or parameter text (date and time kinds: the caption).
  virtual void SetFormatText(const std::string& text) {}

  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 protected:
  // The six stored fields; kinds append theirs.
  void ReadCaptionFields(TStream& s);
  TTextFontList& FontPool() const;

 private:
  std::string caption_;
  std::int16_t alignment_ = 0;
  std::uint8_t options_ = 0;
  std::int32_t charSpacing_ = 0;
  std::int32_t lineSpacing_ = 0;
  TTextFont* font_ = nullptr;
};

// The value of the system variable named by the caption (empty when there is none).
class TSysVarContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TSysVarContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TSysVarContentEditPanel"; }
  std::string GetText() const;
};

// The date of printing: the short date form, or the caption as a date-time format.
class TPrintDateContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TPrintDateContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TPrintDateContentEditPanel"; }
  std::string GetText() const { return GetText(Now()); }
  std::string GetText(TDateTime now) const;
  void SetFormatText(const std::string& text) override { SetCaption(text); }
};

class TPrintTimeContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TPrintTimeContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TPrintTimeContentEditPanel"; }
  std::string GetText() const { return GetText(Now()); }
  std::string GetText(TDateTime now) const;
  void SetFormatText(const std::string& text) override { SetCaption(text); }
};

// The caption is a format pattern with one integer: the page number (index + 1).
class TPageNoContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TPageNoContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TPageNoContentEditPanel"; }
  std::string GetText(int pageIndex) const;
};

// The caption is a format pattern with one integer: the page count of the run.
class TPageCountContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TPageCountContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TPageCountContentEditPanel"; }
  std::string GetText(int pageCount) const;
};

// A caption with a diagonal line: direction 0 top-left to bottom-right, 1 top-right to
// bottom-left.
class TLineCaptionContent : public TCaptionContent {
 public:
  explicit TLineCaptionContent(TCell* cell);
  ~TLineCaptionContent() override;
  std::string_view ClassName() const override { return "TLineCaptionContent"; }
  std::string_view GetEditPanelClass() const override { return "TLineCaptionContentEditPanel"; }

  TLineFormat* LineFormat() const { return line_; }
  TLineFormatRecord GetLineFormat() const;
  void SetLineFormat(const TLineFormatRecord& record);
  std::uint8_t Direction() const { return direction_; }
  void SetDirection(std::uint8_t value) { direction_ = value; }

  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  TLineFormatList& LinePool() const;
  TLineFormat* line_ = nullptr;
  std::uint8_t direction_ = 0;
};

// A dynamic title: the caption names it, OutputText is its value in the current run.
class TDynCaptionContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TDynCaptionContent"; }
  void Accept(TContentVisitor& v) override { VisitAs(*this, v); }
  std::string_view GetEditPanelClass() const override { return "TDynCaptionContentEditPanel"; }

  std::string OutputText;  // neither stored nor copied
  std::uint8_t ProgramDefined() const { return programDefined_; }
  void SetProgramDefined(std::uint8_t value) { programDefined_ = value; }

  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  std::uint8_t programDefined_ = 0;
};

// When the cell's content is a caption content, copies its font, alignment, options and
// spacing (not its caption) into content.
void CopyCaptionFormat(const TCell& cell, TCaptionContent& content);

// Draws text with the content's format into the cell's inner rectangle; a line caption
// then draws its diagonal across the cell's bounds. Returns as TextOutInRect.
int DrawCaptionText(TCanvas& canvas, const TCell& cell, const TCaptionContent& content, std::string_view text,
                    int startPos = 1);

// Registers the caption kinds (with the picture and rich-text kinds' places kept for
// their own unit) and loads their class bitmaps.
void RegisterCaptionContents(TReportClassRegister& reg);
