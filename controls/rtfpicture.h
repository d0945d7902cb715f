#pragma once
// The pictures embedded in rich text as graphics the canvas can draw.

#include "base/graphic.h"
#include "controls/rtf.h"

// The picture of an embedded RTF picture as a graphic the canvas can draw (a Windows
// metafile gets the placeable header that frames its own window, a PNG picture becomes a
// bitmap); an empty graphic for damaged bytes.
TGraphic RtfPictureGraphic(const TRtfPicture& picture);
