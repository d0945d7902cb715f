#pragma once
// The login dialogs as the supplier sees them. A supplier is given them with its start
// values (the user-interface layer makes the real ones); without them every dialog login
// counts as cancelled.
#include <functional>
#include <string>

class TDialogs;

struct TLoginDialogs {
  // Shows the user-name and password dialog with systemText; on OK stores the entries
  // in userName and password and returns True; otherwise changes nothing.
  std::function<bool(std::string& userName, std::string& password, const std::string& systemText)> login;
  // The same for the workflow login (employee number and password).
  std::function<bool(std::string& employeeNo, std::string& password, const std::string& systemText)> workflowLogin;
  // Tells that a try failed before the dialog comes again (none: the message goes to the
  // supplier's message boxes).
  std::function<void(const std::string& text, const std::string& caption)> message;
};

// Shows the login dialog of dialogs; False (cancelled) when dialogs has none.
bool ShowLoginDialog(const TLoginDialogs& dialogs, std::string& UserName, std::string& Password,
                     const std::string& SystemText);
bool ShowWorkflowLoginDialog(const TLoginDialogs& dialogs, std::string& EmployeeNo, std::string& Password,
                             const std::string& SystemText);

// Shows text after a failed try with the message of dialogs, or as an information box of
// boxes when dialogs has none.
void ShowLoginMessage(const TLoginDialogs& dialogs, TDialogs& boxes, const std::string& text,
                      const std::string& caption);
