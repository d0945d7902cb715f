#pragma once
// Sizes and places of the field editors, free of any window system: the picture
// control's destination rectangle, the pop-up views' size and place, and the scaling of
// card-edit layouts.

struct TEditRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TEditRect&) const = default;
};

struct TEditSize {
  int Width = 0, Height = 0;
  bool operator==(const TEditSize&) const = default;
};

// Where the picture control draws a picture of pw x ph in a client area of aw x ah.
//   stretch off: the picture's own size at the origin, offset to the middle with center;
//   stretch without sameRatio: the whole client area;
//   stretch with sameRatio: a picture smaller than the area in both directions keeps its
//     size; otherwise it is fitted keeping its aspect ratio, the computed side rounded to
//     the nearest integer (halves to even), and offset to the middle with center.
// A picture or area of zero or negative width or height is drawn over the whole client
// area (never divided by).
TEditRect PictureDestRect(int aw, int ah, int pw, int ph, bool stretch, bool sameRatio, bool center);

// A picture of pw x ph shown in an area of aw x ah keeping its proportions, centred: its
// own size when it fits; otherwise as high as the area when ah x pw < aw x ph, else as
// wide (the other side truncated). A picture of zero or negative width or height keeps
// its own size.
TEditRect FitPictureRect(int aw, int ah, int pw, int ph);

// The side a control is docked to in its parent (Custom: placed by its parent's own rule).
enum class TControlAlign { None, Top, Bottom, Left, Right, Client, Custom };
// The size a picture control that sizes itself to its pw x ph picture takes instead of
// w x h: docked to no side, left or right it takes the picture's width; to no side, top
// or bottom its height; docked to the whole area (or placed by the parent) it keeps both.
TEditSize PictureAutoSize(TControlAlign align, int pw, int ph, int w, int h);

// The pop-up views' size before placing.
// Memo view: lines x lineHeight + 40, between 100 and screenHeight - 100.
int MemoViewHeight(int lines, int lineHeight, int screenHeight);
// Formatted-memo view: half the screen height.
inline int FmtMemoViewHeight(int screenHeight) { return screenHeight / 2; }
// Picture view of a pw x ph picture; width 430 stays for no picture as the view's default.
TEditSize PictureViewSize(int pw, int ph, int screenWidth, int screenHeight);
// The view of size w x h placed at the mouse (x, y): 10 up and left of it, kept 20 from the
// right and 30 from the bottom of the screen and not past its top-left corner; then cut to
// the desktop.
TEditRect PlacePopupView(int x, int y, int w, int h, int screenWidth, int screenHeight, int desktopWidth,
                         int desktopHeight);

// A layout rectangle stored at font height 14 shown at font height `height`.
int ScaleLayout(int value, int newHeight, int oldHeight);

// The grow of a card-edit area that sizes itself to its controls: the wanted size is the
// largest right and bottom edge plus 10, at least 150 each; the differences to the current
// area size, reduced so that the form stays within the screen (a screen size of 0 sets no
// limit).
TEditSize CardAreaGrowth(int maxRight, int maxBottom, int areaWidth, int areaHeight, int formWidth, int formHeight,
                         int screenWidth, int screenHeight);

// The rich-text dialog's ruler: mark positions (pixels) from a paragraph's indents
// (points), and the indents a released drag gives (halfWidth: half the dragged mark's width).
struct TRulerMarks {
  int First = 0, Left = 0, Right = 0;
  bool operator==(const TRulerMarks&) const = default;
};
TRulerMarks RulerMarksOf(int firstIndent, int leftIndent, int rightIndent, int rulerWidth);
void IndentsOfRuler(const TRulerMarks& marks, int halfWidth, int rulerWidth, int& firstIndent, int& leftIndent,
                    int& rightIndent);
