#pragma once
// The tool bar's pictures, drawn by the program (32 × 32).
#include <QIcon>

namespace mainwin {
enum class TToolPicture { Save, Clear, Receive, PriorPage, NextPage, Generate, Print, Help, Exit };
QIcon ToolIcon(TToolPicture picture);
}  // namespace mainwin
