#pragma once
// The program's tool pictures, drawn by it (32 × 32): the main window's tool bar, and
// every window with one of its commands (the previews' 打印 shows Print).
#include <QIcon>

namespace gui {
enum class TToolPicture { Save, Clear, Receive, PriorPage, NextPage, Generate, Print, Help, Exit };
QIcon ToolIcon(TToolPicture picture);
}  // namespace gui
