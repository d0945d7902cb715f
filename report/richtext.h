#pragma once
// Rich text laid out into a rectangle of a report canvas and drawn there, and pictures
// fitted into a rectangle. Layout is our own, on the canvas interface, so it needs no
// window toolkit: paragraphs with their alignment, indents, spacing before and after and
// line spacing; runs with their font, size, style and colour; lines broken between
// Chinese characters and at spaces between words (a word longer than the line is cut);
// tabs every half inch; embedded pictures (JPEG, PNG, device independent bitmaps, Windows
// and enhanced metafiles) at their goal size, shrunk to the line's width; pictures that
// cannot be read keep their place and draw nothing. Table rows are laid out cell by cell
// (each cell's paragraphs between its edges less the row's gap, shading, borders inside the
// cell, vertical alignment), the row as high as its tallest cell or its set height; a row
// is never split: one that does not fit goes to the next rectangle, and one taller than the
// rectangle it starts at the top of is drawn cut there and the text goes on after it.
//
// Widths are measured as the text layout of report cells measures them (on the measuring
// device given, the program's by default), so a rich text breaks identically in previews,
// images, PDF files and on printers.
//
// Positions are those of TRtfDocument (controls/rtf.h): code points, paragraph ends and
// pictures count 1 each.

#include <string_view>

#include "base/canvas.h"
#include "controls/rtf.h"
#include "controls/rtfpicture.h"
#include "report/textout.h"

// Lays out rtf (or plain text) into rect (logical units of 0.1 mm) from position start and
// draws what fits, clipped to rect. Returns the position of the first character not drawn:
// 0 for an empty text, the document's CharCount() when everything was drawn, start itself
// when not even the first line fits (a table row taller than rect is drawn cut instead). Calling again with the returned position and another
// rectangle continues the text. scalePercent is accepted for callers that pass the print
// scale; the canvas's mapping already carries it.
int DrawRichText(TCanvas& canvas, const TRect& rect, std::string_view rtf, int scalePercent, int start,
                 TTextMeasuring* measuring = nullptr);
// What DrawRichText returns, without drawing.
int MeasureRichText(TCanvas& canvas, const TRect& rect, std::string_view rtf, int start,
                    TTextMeasuring* measuring = nullptr);
int LayoutRichText(TCanvas& canvas, const TRect& rect, const TRtfDocument& doc, int start, bool draw,
                   TTextMeasuring* measuring = nullptr);

// The picture scaled into rect keeping its proportions and centred: when h x gw < w x gh
// it is as high as rect, else as wide. Nothing for an empty graphic or one of size 0.
// The picture, laid on white, is multiplied into the page: white parts leave what is
// below them, darker parts darken it (a metafile is played onto white first).
void DrawGraphicFitted(TCanvas& canvas, const TRect& rect, const TGraphic& graphic);
// The same placement and the same transparency (the transparent colour of a masked
// picture is white); seals are drawn with it.
void DrawGraphicFittedMasked(TCanvas& canvas, const TRect& rect, const TGraphic& graphic);
// Where DrawGraphicFitted puts a gw x gh picture in rect (empty when it draws nothing).
TRect FittedRect(const TRect& rect, int gw, int gh);
