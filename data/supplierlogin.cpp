#include "data/supplierlogin.h"

#include "base/dialogs.h"

namespace {
TLoginDialogs& Current() {
  static TLoginDialogs dialogs;
  return dialogs;
}
}  // namespace

TLoginDialogs SetLoginDialogs(TLoginDialogs dialogs) {
  TLoginDialogs old = std::move(Current());
  Current() = std::move(dialogs);
  return old;
}

bool ShowLoginDialog(std::string& UserName, std::string& Password, const std::string& SystemText) {
  return Current().login ? Current().login(UserName, Password, SystemText) : false;
}

bool ShowWorkflowLoginDialog(std::string& EmployeeNo, std::string& Password, const std::string& SystemText) {
  return Current().workflowLogin ? Current().workflowLogin(EmployeeNo, Password, SystemText) : false;
}

bool ShowLoginDialog(const TLoginDialogs& dialogs, std::string& UserName, std::string& Password,
                     const std::string& SystemText) {
  return dialogs.login ? dialogs.login(UserName, Password, SystemText) : ShowLoginDialog(UserName, Password, SystemText);
}

bool ShowWorkflowLoginDialog(const TLoginDialogs& dialogs, std::string& EmployeeNo, std::string& Password,
                             const std::string& SystemText) {
  return dialogs.workflowLogin ? dialogs.workflowLogin(EmployeeNo, Password, SystemText)
                               : ShowWorkflowLoginDialog(EmployeeNo, Password, SystemText);
}

void ShowLoginMessage(const TLoginDialogs& dialogs, const std::string& text, const std::string& caption) {
  if (dialogs.message) dialogs.message(text, caption);
  else Dialogs().Message(text, caption, TMsgKind::Information);
}
