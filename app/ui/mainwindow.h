#pragma once
// The main window "Form1": the electronic form in a scroll box with the notes pane below
// it, and the tool bar: save (with an optional check), clear all pages, receive a
// submission, previous and next page, generate a submission, the report menu, the
// filling-in help, and exit. Closing saves the form data to the ".PD" file.
//
// Its title, and the application's display name (which the frame of every box shows after
// the box's kind), is from its making the program's name as the person knows it: the form
// the configuration names (ProgramTitleOf, app/config.h).
// A command that may wait for another program's save (the start, 保存 with its check,
// 删除, 接收报送, 生成报送, a report) runs whole: a close asked for meanwhile (the desktop's
// close button stays live while a save waits, the person's other input refused) is put
// off until the command has ended, its boxes answered, and the window then closes as a
// close does, saving the form.
//
// The work itself (app/mainwindowcore.h) is free of Qt; this class shows it. Questions
// and messages go through the message boxes the window is given (the program's Qt boxes;
// tests answer them with their own), errors through the application's handler.
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindowcore.h"
#include "app/ui/sheethost.h"
#include "base/dialogs.h"

class QAction;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QTextEdit;
class THelpWindow;
class QToolBar;
class QToolButton;
class QWidget;
class TClientDS;

class TForm1 : public QMainWindow {
 public:
  // What the window is given besides the program context.
  struct TServices {
    // Makes the electronic form (required).
    TSheetFactory MakeSheet;
    // Runs a report by name over the tree (the report runner); returns when its preview
    // closed. Empty: the report menu says reports are not available.
    std::function<void(const std::string& name, const std::string& dbid, TClientDS* root, QWidget* parent)> RunReport;
    // Loads the notes file; the note of a field is asked with NoteOf. Both may be empty.
    std::function<void(const std::string& path)> LoadNotes;
    std::function<std::string(const std::string& fieldName)> NoteOf;
    // Chooses the submission package to receive ("" cancels). Default: the window's open
    // dialog for packages, run through ExecFileDialog.
    std::function<std::string()> ChooseReceiveFile;
    // Runs a file dialog modally (tests answer it here). Default: exec().
    std::function<int(QFileDialog& dialog)> ExecFileDialog;
    // Hands a document to the desktop's opener; false when the desktop has no viewer for
    // it. Default: the desktop services, when a program is registered for its type.
    std::function<bool(const std::string& path)> OpenDocument;
    // Whether a file may be handed to the desktop. Default: IsHelpDocument.
    std::function<bool(const std::string& path)> MayOpen;
  };

  // boxes (not owned) show the window's questions and messages; they outlive the window.
  TForm1(TProgramContext context, TServices services, TDialogs& boxes, QWidget* parent = nullptr);
  ~TForm1() override;

  // Shows the window as the program opens it: maximized. A desktop that does not maximize
  // it (no window manager, or one that refuses) leaves it at the page's width, its frame
  // inside the screen's available area (decided a moment after the first show's work).
  void ShowOpening();
  // Whether that decision is still to come.
  bool OpeningPending() const { return openingPending_; }
  // The first show's work (run once, queued after the first show; tests call it).
  void FormShow();
  bool Shown() const { return shown_; }
  TMainWindowCore& Core() { return *core_; }
  TSheetHost* Sheet() const { return sheet_; }

  // The handlers of the tool buttons and the report menu.
  void TBCheckClick();
  void TBClearClick();
  void TBImportClick();
  void TBPriorPageClick();
  void TBNextPageClick();
  void TBExportClick();
  void TBHelpClick();
  void ToolButton3Click();
  void ReportItemClick(int index);
  void UpdatePageButtons();
  void CountChars();

  // Controls, as the window's layout names them.
  QToolBar* ToolBar1() const { return toolBar_; }
  QToolButton* Button(const char* name) const;
  QMenu* PopupMenu1() const { return popup_; }
  QTextEdit* RichEdit1() const { return notes_; }
  QWidget* Panel_StrCount() const { return strCount_; }
  QLabel* Label_Count() const { return count_; }
  QScrollArea* DataBox() const { return box_; }
  // A help file the desktop's opener may have: a plain file, not executable, named .htm,
  // .html, .txt, .pdf or .chm (the last only when a desktop program opens compiled help),
  // whose contents are a web page, a PDF, compiled help or a text that is no script.
  enum class THelpKind { None, Page, Text, Other };
  static THelpKind HelpKind(const std::string& path);
  static bool IsHelpDocument(const std::string& path);
  // Whether a program of the desktop is registered for the type of the file's contents in
  // the desktop's application folders (their "mimeinfo.cache").
  static bool DesktopHasViewer(const std::string& path, const QStringList& applicationDirs);
  static QStringList DesktopApplicationDirs();
  // The help shown in the program's own window (none until it was needed).
  THelpWindow* HelpWindow() const { return helpWindow_; }
  // The form's left edge in the box: centred, at least 20 pixels from the box's left.
  static int FormLeft(int boxWidth, int formWidth);
  // The size the window opens at on a screen of that available area: the page's whole
  // width (and height) with the box's margins, or the screen's, whichever is smaller.
  QSize OpeningSize(const QRect& screen) const;
  QRect OpeningScreen() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolBar();
  void FillReportMenu();
  void SheetSelectRect(const std::string& fieldName);
  void SheetPageChange();
  void FocusSheet();
  void FormResize();
  std::string ChooseReceiveFile();
  // The window at the page's width (or the screen's), centred with its frame inside the
  // screen's available area.
  void PlaceAtPageWidth();
  // Whether the window's frame covers (nearly all of) the screen's available area.
  bool FillsScreen() const;
  void SettleOpening();
  // Whether the key is one of the window's command keys.
  bool IsCommandKey(const QKeyEvent& key) const;
  // The file layer's lock-wait observer (TFileEnv::SetLockWaitObserver): while a commit
  // waits for another program's, the busy cursor and the waiting note show, and the
  // events keep being processed, the window system's close among them; the person's input
  // is refused.
  void ShowLockWait(bool waiting);
  // The cursor, the note and the input back as they were before the wait.
  void EndLockWait();
  // The form's name as the window's title and the application's, once the configuration is read.
  void ShowFormName();
  // While one lives a command is under way: a close waits for the last one to end.
  class TCommandScope;

  TServices services_;
  TDialogs& boxes_;
  std::unique_ptr<TMainWindowCore> core_;
  TFileEnv& env_;
  std::unique_ptr<QObject> inputRefusal_;  // on the application while a commit waits
  TSheetHost* sheet_ = nullptr;  // owned by the core as its form
  std::shared_ptr<TScanner> scanner_;  // the context's, handed to the form
  bool shown_ = false;
  bool closing_ = false;
  bool openingPending_ = false;
  QToolBar* toolBar_ = nullptr;
  QMenu* popup_ = nullptr;
  QWidget* strCount_ = nullptr;
  QLabel* count_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QScrollArea* box_ = nullptr;
  QWidget* boxPane_ = nullptr;  // the box's widget; the form sits on it
  QTextEdit* notes_ = nullptr;
  std::vector<QAction*> commandActions_;  // the tool buttons' commands with their keys
  THelpWindow* helpWindow_ = nullptr;     // a child of the window
  QLabel* waitNote_ = nullptr;            // mainwin_text::WaitingForSave, shown while a commit waits
  bool lockWaitShown_ = false;            // the busy cursor and the note are up
  bool formNameShown_ = false;
  int commands_ = 0;        // commands under way (TCommandScope)
  bool closeAsked_ = false;  // a close came while one was: the window closes after it
  std::unique_ptr<TCommandScope> waitCommand_;  // while a commit waits
};
