#pragma once
// PNG pictures as bitmap files, for the pictures rich text may embed: the canvas draws the
// four stored graphic kinds only. Every colour type, bit depth and interlacing of the PNG
// format is read; transparent parts are blended onto white. The picture's chunks are
// checked (lengths, checksums, order) and the inflated data may not exceed what the header
// announces; any fault raises EInvalidGraphic("PNG image is not valid").

#include <string>
#include <string_view>

// The most pixels a picture may have (width times height).
constexpr long long kMaxPngPixels = 16LL * 1024 * 1024;

// A 24-bit bottom-up bitmap file of the PNG picture.
std::string PngToBitmap(std::string_view png);
