#pragma once
// The document field dialog ("文档字段编辑"): imports a file into a document field, shows the
// stored document with the desktop's program for its kind, saves it to a file, clears it,
// and edits the five descriptive texts.
//
// Showing is limited to document kinds (office documents, PDF, pictures, text): a file of
// any other kind, or whose contents are a program, script or desktop entry whatever its
// extension, is never handed to the desktop. The copy taken out for showing is made in the
// private temporary folder, readable by this user only, and removed when the dialog goes.

#include <QDialog>
#include <functional>
#include <string>

#include "controls/document.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TBlobField;
class TFileEnv;

class TGetDocDlg : public QDialog {
 public:
  enum class TAction { Unchanged = 0, NewFile = 1, Cleared = 2 };

  // Files are read and written through files (not owned).
  explicit TGetDocDlg(TFileEnv& files, QWidget* parent = nullptr);
  ~TGetDocDlg() override;

  // Binds the dialog to a document field and loads its texts; once, before showing.
  void SetField(TBlobField& field);
  bool ReadOnly = false;
  // Writes the stored document, decompressed, to target; an empty target makes the
  // private temporary copy (kept for showing). Raises on a refused format.
  void ExtractDocument(const std::string& target);

  // The buttons' actions (also what a click runs).
  void ImportFile();
  void ClearDocument();
  void ShowDocument();
  void SaveDocument();

  // Whether a file may be handed to the desktop's opener.
  static bool CanOpenWithDesktop(const std::string& path);
  // The file type the system names for an extension (with its dot); empty when none.
  static std::string FileTypeOfExtension(const std::string& extension);

  // Replaceable for tests: choosing files and opening a document.
  std::function<std::string()> ChooseImportFile;
  std::function<std::string(const std::string& defaultExt, const std::string& filter)> ChooseExportFile;
  std::function<bool(const std::string& path)> OpenDocument;

  TAction Action() const { return action_; }
  const std::string& TempCopy() const { return tempCopy_; }
  QPushButton& OKBtn() { return *ok_; }
  QPushButton& CancelBtn() { return *cancel_; }
  QPushButton& Button1() { return *import_; }
  QPushButton& Button2() { return *show_; }
  QPushButton& Button3() { return *clear_; }
  QPushButton& Button4() { return *export_; }
  QLineEdit& Edit(int i);  // 1..4
  QPlainTextEdit& Edit5() { return *edit5_; }

  void accept() override;
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TDocumentTexts Texts() const;
  void SetTexts(const TDocumentTexts& t);
  bool FieldNull() const;
  void RemoveTempCopy();
  std::string FieldTitle() const;

  TFileEnv& files_;
  TBlobField* field_ = nullptr;
  TAction action_ = TAction::Unchanged;
  std::string importPath_;
  std::string importExt_;
  std::string tempCopy_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* import_;
  QPushButton* show_;
  QPushButton* clear_;
  QPushButton* export_;
  QLineEdit* edits_[4];
  QPlainTextEdit* edit5_;
};
