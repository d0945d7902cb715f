#pragma once
// Colour values in the stored encoding: 0x00BBGGRR for an RGB colour, 0x80000000 plus a
// system colour index for a system colour, 0x1FFFFFFF for no colour at all and 0x20000000
// for the control's default colour. Stored files, colour scheme entries and report formats
// carry these values as they are; drawing resolves them with ColorToRGB.

#include <cstdint>
#include <string>
#include <string_view>

using TColor = std::int32_t;

namespace cl {
constexpr TColor Black = 0x000000, Maroon = 0x000080, Green = 0x008000, Olive = 0x008080,
                 Navy = 0x800000, Purple = 0x800080, Teal = 0x808000, Gray = 0x808080,
                 Silver = 0xC0C0C0, Red = 0x0000FF, Lime = 0x00FF00, Yellow = 0x00FFFF,
                 Blue = 0xFF0000, Fuchsia = 0xFF00FF, Aqua = 0xFFFF00, White = 0xFFFFFF,
                 MoneyGreen = 0xC0DCC0, SkyBlue = 0xF0CAA6, Cream = 0xF0FBFF, MedGray = 0xA4A0A0;
constexpr TColor None = 0x1FFFFFFF;
constexpr TColor Default = 0x20000000;
constexpr TColor SystemBase = static_cast<TColor>(0x80000000u);
constexpr TColor System(int index) { return static_cast<TColor>(0x80000000u | static_cast<std::uint32_t>(index)); }
// System colour indexes.
constexpr TColor ScrollBar = System(0), Background = System(1), ActiveCaption = System(2),
                 InactiveCaption = System(3), Menu = System(4), Window = System(5),
                 WindowFrame = System(6), MenuText = System(7), WindowText = System(8),
                 CaptionText = System(9), ActiveBorder = System(10), InactiveBorder = System(11),
                 AppWorkSpace = System(12), Highlight = System(13), HighlightText = System(14),
                 BtnFace = System(15), BtnShadow = System(16), GrayText = System(17),
                 BtnText = System(18), InactiveCaptionText = System(19), BtnHighlight = System(20),
                 DkShadow3D = System(21), Light3D = System(22), InfoText = System(23),
                 InfoBk = System(24), HotLight = System(26), GradientActiveCaption = System(27),
                 GradientInactiveCaption = System(28), MenuHighlight = System(29),
                 MenuBar = System(30);
}  // namespace cl

// The 0x00BBGGRR value a colour stands for; system colours take this system's fixed
// scheme, cl::None and cl::Default give white. Other values keep their low 24 bits.
std::uint32_t ColorToRGB(TColor color);

// Red, green and blue parts of a resolved colour.
inline int GetRValue(std::uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }
inline int GetGValue(std::uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
inline int GetBValue(std::uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
inline TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// Colour identifiers as stored in component streams ("clBlack", "clBtnFace", ...).
// IdentToColor compares without regard to ASCII case; false when the name is unknown.
bool IdentToColor(std::string_view ident, TColor& color);
// The identifier of a colour that has one; false otherwise.
bool ColorToIdent(TColor color, std::string& ident);
