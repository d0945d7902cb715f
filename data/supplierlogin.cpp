#include "data/supplierlogin.h"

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
