#pragma once
// The login dialogs as the supplier sees them. The user-interface layer installs the
// real dialogs; without them every dialog login counts as cancelled.
#include <functional>
#include <string>

struct TLoginDialogs {
  // Shows the user-name and password dialog with systemText; on OK stores the entries
  // in userName and password and returns True; otherwise changes nothing.
  std::function<bool(std::string& userName, std::string& password, const std::string& systemText)> login;
  // The same for the workflow login (employee number and password).
  std::function<bool(std::string& employeeNo, std::string& password, const std::string& systemText)> workflowLogin;
};

// Installs the dialogs; returns the previous ones.
TLoginDialogs SetLoginDialogs(TLoginDialogs dialogs);

bool ShowLoginDialog(std::string& UserName, std::string& Password, const std::string& SystemText);
bool ShowWorkflowLoginDialog(std::string& EmployeeNo, std::string& Password, const std::string& SystemText);
