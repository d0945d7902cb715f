#pragma once
// The rich-text dialog ("格式备注字段编辑"): a formatted memo field edited in a window with
// a menu, a tool bar with the font picker, a paragraph ruler and a status bar.

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

#include "controls/fieldgeom.h"
#include "db/dataset.h"

class QAction;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QToolButton;
class TDBRichEdit;
class TFontPicker;
class TFileEnv;

// A file's text for the editor, read through files: RTF or plain text. Raises for a file
// that is neither (a broken RTF group structure, or bytes that are no text).
std::string ReadRichTextFile(TFileEnv& files, const std::string& path);

class QPrinter;

class TDBRichEditDlg : public QDialog {
 public:
  // Files are read and written through files (not owned).
  explicit TDBRichEditDlg(TFileEnv& files, QWidget* parent = nullptr);
  ~TDBRichEditDlg() override;

  TDataSource& EditSource() { return source_; }
  TDBRichEdit& Editor() { return *editor_; }

  // The commands.
  void FileOpen();
  void FileSaveAs();
  void FilePrint();
  void SaveData();
  // Opens a file into the editor; a file that cannot be read raises and the text stays.
  void OpenFile(const std::string& path);
  // Writes the editor's content (RTF, or plain text for a ".txt" name) through the file layer.
  void SaveFile(const std::string& path);
  // Refreshes the ruler, font picker, buttons and status from the selection.
  void RefreshFromSelection();
  // The text was changed (typed, pasted, formatted or read from a file): the second
  // status panel says so until the dialog closes.
  void EditorChange();
  // Ends a drag of a ruler mark at the mark's current left edge (0 first, 1 left, 2 right).
  void RulerMarkReleased(int mark, int left);
  TRulerMarks Marks() const { return marks_; }
  int RulerWidth() const;

  // File choice and the overwrite question (replaceable for tests).
  std::function<std::string()> ChooseOpenFile;
  std::function<std::string()> ChooseSaveFile;
  std::function<bool(const std::string& question)> ConfirmOverwrite;
  // The print dialog (replaceable for tests): sets the printer up and gives the dialog's
  // caption, which becomes the printed document's title; false when cancelled.
  std::function<bool(QPrinter& printer, std::string& caption)> SetUpPrinter;

  QStatusBar& StatusBar() { return *status_; }
  // A command's hint in the status bar as simple text; empty shows the panels again.
  void ShowHint(const std::string& hint);
  TFontPicker& FontPicker1() { return *fontPicker_; }
  QAction& Action(const std::string& name);

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;

 private:
  struct TActions {
    QAction *undo, *cut, *copy, *paste, *font, *open, *print, *save, *saveAs;
  };
  TActions CreateActions();
  QMenuBar* BuildMenu(const TActions& a);
  QToolBar* BuildToolBar(const TActions& a);
  void BuildRuler();
  void BuildStatusBar();
  void FontPickerChanged();
  void Align(int tag);
  void UpdateActions();

  TFileEnv& files_;
  TDataSource source_;
  TDBRichEdit* editor_;
  TFontPicker* fontPicker_;
  QWidget* ruler_;
  QLabel* marksLabels_[3];
  QStatusBar* status_;
  QToolButton *left_, *center_, *right_, *bullets_;
  std::vector<QAction*> actions_;
  TRulerMarks marks_;
  bool updating_ = false;
  int dragging_ = -1;
  int dragHalf_ = 0;
};
