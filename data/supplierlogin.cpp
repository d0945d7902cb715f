/*
 * Forwards each login request to the matching callback, treating an empty one as a cancelled
 * login, while messages fall back to a message box.
 */
#include "data/supplierlogin.h"

#include "base/dialogs.h"

bool ShowLoginDialog(const TLoginDialogs& dialogs, std::string& UserName, std::string& Password,
                     const std::string& SystemText) {
  // The empty check must come first, since calling an empty std::function throws
  // std::bad_function_call.
  return dialogs.login && dialogs.login(UserName, Password, SystemText);
}

bool ShowWorkflowLoginDialog(const TLoginDialogs& dialogs, std::string& EmployeeNo, std::string& Password,
                             const std::string& SystemText) {
  return dialogs.workflowLogin && dialogs.workflowLogin(EmployeeNo, Password, SystemText);
}

void ShowLoginMessage(const TLoginDialogs& dialogs, TDialogs& boxes, const std::string& text,
                      const std::string& caption) {
  if (dialogs.message) dialogs.message(text, caption);
  else boxes.Message(text, caption, TMsgKind::Information);
}
