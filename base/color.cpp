/*
 * Resolves stored colour values to plain RGB and translates between colours and their identifiers.
 * Two constant tables carry the work: the scheme, indexed by a system colour's low byte, and the
 * identifier list, searched from the front in either direction. Nothing here keeps changeable
 * state, so the functions can be called in any order.
 */
#include "base/color.h"

#include <array>

namespace {

// The system colours of this program's fixed scheme, by index (0x00BBGGRR).
constexpr std::array<std::uint32_t, 31> kSystemColors = {
    0xC8D0D4,  // 0 scroll bar
    0xA56E3A,  // 1 desktop
    0x6A240A,  // 2 active caption
    0x808080,  // 3 inactive caption
    0xC8D0D4,  // 4 menu
    0xFFFFFF,  // 5 window
    0x000000,  // 6 window frame
    0x000000,  // 7 menu text
    0x000000,  // 8 window text
    0xFFFFFF,  // 9 caption text
    0xC8D0D4,  // 10 active border
    0xC8D0D4,  // 11 inactive border
    0x808080,  // 12 application work space
    0x6A240A,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xC8D0D4,  // 15 button face
    0x808080,  // 16 button shadow
    0x808080,  // 17 grey text
    0x000000,  // 18 button text
    0xC8D0D4,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x404040,  // 21 3D dark shadow
    0xC8D0D4,  // 22 3D light
    0x000000,  // 23 tooltip text
    0xE1FFFF,  // 24 tooltip background
    0xB5B5B5,  // 25 (unused)
    0x800000,  // 26 hot light
    0xF0CAA6,  // 27 gradient active caption
    0xC0C0C0,  // 28 gradient inactive caption
    0xC56A31,  // 29 menu highlight
    0xD8E9EC,  // 30 menu bar
};

struct TColorIdent {
  TColor color;
  const char* name;
};

// Each colour and each name appears once, so the order of entries does not affect a search. Scheme
// index 25 has no identifier.
constexpr TColorIdent kIdents[] = {
    {cl::Black, "clBlack"}, {cl::Maroon, "clMaroon"}, {cl::Green, "clGreen"},
    {cl::Olive, "clOlive"}, {cl::Navy, "clNavy"}, {cl::Purple, "clPurple"},
    {cl::Teal, "clTeal"}, {cl::Gray, "clGray"}, {cl::Silver, "clSilver"},
    {cl::Red, "clRed"}, {cl::Lime, "clLime"}, {cl::Yellow, "clYellow"},
    {cl::Blue, "clBlue"}, {cl::Fuchsia, "clFuchsia"}, {cl::Aqua, "clAqua"},
    {cl::White, "clWhite"}, {cl::MoneyGreen, "clMoneyGreen"}, {cl::SkyBlue, "clSkyBlue"},
    {cl::Cream, "clCream"}, {cl::MedGray, "clMedGray"},
    {cl::ScrollBar, "clScrollBar"}, {cl::Background, "clBackground"},
    {cl::ActiveCaption, "clActiveCaption"}, {cl::InactiveCaption, "clInactiveCaption"},
    {cl::Menu, "clMenu"}, {cl::Window, "clWindow"}, {cl::WindowFrame, "clWindowFrame"},
    {cl::MenuText, "clMenuText"}, {cl::WindowText, "clWindowText"},
    {cl::CaptionText, "clCaptionText"}, {cl::ActiveBorder, "clActiveBorder"},
    {cl::InactiveBorder, "clInactiveBorder"}, {cl::AppWorkSpace, "clAppWorkSpace"},
    {cl::Highlight, "clHighlight"}, {cl::HighlightText, "clHighlightText"},
    {cl::BtnFace, "clBtnFace"}, {cl::BtnShadow, "clBtnShadow"}, {cl::GrayText, "clGrayText"},
    {cl::BtnText, "clBtnText"}, {cl::InactiveCaptionText, "clInactiveCaptionText"},
    {cl::BtnHighlight, "clBtnHighlight"}, {cl::DkShadow3D, "cl3DDkShadow"},
    {cl::Light3D, "cl3DLight"}, {cl::InfoText, "clInfoText"}, {cl::InfoBk, "clInfoBk"},
    {cl::HotLight, "clHotLight"}, {cl::GradientActiveCaption, "clGradientActiveCaption"},
    {cl::GradientInactiveCaption, "clGradientInactiveCaption"},
    {cl::MenuHighlight, "clMenuHighlight"}, {cl::MenuBar, "clMenuBar"},
    {cl::None, "clNone"}, {cl::Default, "clDefault"},
};

// Folds only A to Z, by adding 32, so the result does not depend on the locale and bytes outside
// ASCII must match exactly. The length test comes first because the loop indexes both texts by the
// length of a.
bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::uint32_t ColorToRGB(TColor color) {
  const auto v = static_cast<std::uint32_t>(color);
  // Tested before the masking below: the low 24 bits of cl::Default are 0 and would come out black
  // instead of white.
  if (color == cl::None || color == cl::Default) return 0xFFFFFF;
  if (v & 0x80000000u) {
    // Only the low byte counts: cl::BtnFace, 0x8000000F, reads entry 15 and gives 0xC8D0D4, while
    // indexes 31 to 255 fall outside the table and give black.
    const std::uint32_t index = v & 0xFF;
    return index < kSystemColors.size() ? kSystemColors[index] : 0;
  }
  return v & 0xFFFFFF;
}

// Leaves color as it was when no name matches, so a caller can preset a fallback.
bool IdentToColor(std::string_view ident, TColor& color) {
  for (const auto& e : kIdents) {
    if (SameAsciiText(ident, e.name)) {
      color = e.color;
      return true;
    }
  }
  return false;
}

// Compares the stored value, not the resolved one: cl::Window gives clWindow although it resolves
// to the same white as cl::White. On failure ident is unchanged.
bool ColorToIdent(TColor color, std::string& ident) {
  for (const auto& e : kIdents) {
    if (e.color == color) {
      ident = e.name;
      return true;
    }
  }
  return false;
}
