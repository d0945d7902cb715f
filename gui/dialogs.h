#pragma once
// Message boxes and modal-dialog helpers with Chinese captions and buttons.
#include <string>

#include "base/dialogs.h"

class QDialog;
class QString;
class QWidget;

namespace gui {

inline constexpr const char* InformationCaption = "提示";
inline constexpr const char* WarningCaption = "警告";
inline constexpr const char* ErrorCaption = "错误";
inline constexpr const char* ConfirmCaption = "确认";

// Modal boxes over the active window, each with one "确定" button.
void InformationBox(const std::string& text, const std::string& caption = InformationCaption);
void WarningBox(const std::string& text, const std::string& caption = WarningCaption);
void ErrorBox(const std::string& text, const std::string& caption = ErrorCaption);
// A question with the buttons "是(&Y)" and "否(&N)"; True for Yes. No is the default button.
bool ConfirmBox(const std::string& text, const std::string& caption = ConfirmCaption);

// A window's title as the desktop's frame shows it (with the application's name after it).
QString ShownTitle(const QString& title);
// The width a box needs for its whole title beside its frame's icon and buttons.
int TitleRoom(const QString& title);

// Shows a dialog modally and returns its result (QDialog::Accepted or Rejected).
int ShowModal(QDialog& dialog);

// Centres a top-level widget on the screen it is on.
void CentreOnScreen(QWidget& widget);

// The Qt implementation of the dialogs interface (the application object holds the
// program's; each part is handed the boxes it shows its messages through). A box given no
// caption is titled by its kind (InformationCaption, WarningCaption, ErrorCaption,
// ConfirmCaption).
class TQtDialogs : public TDialogs {
 public:
  void Message(const std::string& text, const std::string& caption, TMsgKind kind) override;
  bool Confirm(const std::string& text, const std::string& caption) override;
};

}  // namespace gui
