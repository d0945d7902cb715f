/*
 * Edits a document held in a blob field. SetField loads the descriptive texts, and ImportFile and
 * ClearDocument only record a pending action and update the widgets; the field is not written
 * until accept(), which acts on that action. Showing and exporting go through ExtractDocument,
 * which decompresses the stored blob either into a temporary copy or into a chosen file. The
 * temporary copy belongs to the dialog and is removed by done() or, failing that, by the
 * destructor.
 */
#include "controls/ui/docdlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/fileenv.h"
#include "base/stream.h"
#include "base/tempfile.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/dialogs.h"

namespace {

// Entries are lower case and without a dot, the form LowerExt returns. An extension missing here
// is refused before the file is even looked at.
const std::set<std::string>& AllowedExtensions() {
  static const std::set<std::string> allowed = {
      "doc", "docx", "dot", "dotx", "rtf", "wps", "wpt", "odt", "ott",                  // text documents
      "xls", "xlsx", "xlt", "xltx", "et", "ods", "csv",                                  // spreadsheets
      "ppt", "pptx", "pps", "ppsx", "dps", "odp",                                        // presentations
      "pdf", "txt", "text", "log",                                                       // pdf and plain text
      "jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "ico", "wmf", "emf", "svg", "webp"  // pictures
  };
  return allowed;
}

// A dot inside a folder name does not count: "/tmp/a.d/readme" gives an empty result, while
// "/tmp/Report.DOC" gives "doc".
std::string LowerExt(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of UTF-8 names can be.
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The extension with its dot, as the document blob keeps it.
std::string ExtensionOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  // The case is kept here, unlike in LowerExt: "Report.DOC" gives ".DOC".
  return path.substr(dot);
}

// Loads the complete file into memory. A failure to open or read raises an exception, which
// accept() turns into a message.
std::string ReadWholeFile(TFileEnv& files, const std::string& path) {
  TFileStream f(path, fm::OpenRead | fm::ShareDenyWrite, files);
  return f.ReadBytes(f.Size());
}

}  // namespace

// Requires four things in turn: a listed extension, a regular file, no execute bit for user, group
// or others, and contents of none of the refused types. A file that cannot be examined is refused.
bool TGetDocDlg::CanOpenWithDesktop(const std::string& path) {
  if (!AllowedExtensions().count(LowerExt(path))) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
  // The contents must not be a program, a script or a desktop entry.
  const QMimeDatabase db;
  // MatchContent ignores the file name, so a shell script named "script.txt" is still recognised
  // as a script.
  const QMimeType byContent = db.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchContent);
  for (const char* bad : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                          "application/x-desktop", "application/x-msdownload", "application/x-ms-dos-executable",
                          "text/x-python", "application/x-perl", "text/x-script", "application/x-elf"}) {
    // inherits() also catches types derived from a listed one.
    if (byContent.inherits(QString::fromLatin1(bad)) || byContent.name() == QString::fromLatin1(bad)) return false;
  }
  return true;
}

std::string TGetDocDlg::FileTypeOfExtension(const std::string& extension) {
  if (extension.empty()) return {};
  const QMimeDatabase db;
  // The lookup needs a file name, so ".doc" becomes "x.doc". MatchExtension looks at the name
  // only; no such file has to exist.
  const QMimeType t = db.mimeTypeForFile(QStringLiteral("x") + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
  // Qt answers with its default type when it knows nothing better; that counts as no name.
  if (!t.isValid() || t.isDefault()) return {};
  return t.comment().toStdString();
}

// Builds the widgets as children of the dialog, which deletes them, and installs default callbacks
// that a caller may replace afterwards.
TGetDocDlg::TGetDocDlg(TFileEnv& files, QWidget* parent) : QDialog(parent), files_(files) {
  setWindowTitle(QStringLiteral("文档字段编辑"));
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(14);
  setFont(f);
  auto* grid = new QGridLayout;
  const char* labels[] = {"作    者：", "发文单位：", "发文日期：", "文件类型：", "备    注："};
  for (int i = 0; i < 5; ++i) grid->addWidget(new QLabel(QString::fromUtf8(labels[i]), this), i, 0, Qt::AlignTop);
  // The four single-line texts take rows 0 to 3; the remarks get the multi-line edit in row 4.
  for (int i = 0; i < 4; ++i) {
    edits_[i] = new QLineEdit(this);
    grid->addWidget(edits_[i], i, 1);
  }
  edit5_ = new QPlainTextEdit(this);
  grid->addWidget(edit5_, 4, 1);
  auto* side = new QVBoxLayout;
  import_ = new QPushButton(QStringLiteral("读入(&R)"), this);
  clear_ = new QPushButton(QStringLiteral("清除(&L)"), this);
  show_ = new QPushButton(QStringLiteral("显示(&B)"), this);
  export_ = new QPushButton(QStringLiteral("保存(&S)"), this);
  ok_ = new QPushButton(QStringLiteral("确定(&O)"), this);
  cancel_ = new QPushButton(QStringLiteral("取消(&C)"), this);
  ok_->setDefault(true);
  for (QPushButton* b : {import_, clear_, show_, export_}) {
    // Push buttons in a QDialog are auto-default, so a focused one would take Enter; switching
    // this off leaves Enter to the OK button.
    b->setAutoDefault(false);
    side->addWidget(b);
  }
  side->addStretch();
  side->addWidget(ok_);
  side->addWidget(cancel_);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addLayout(side);
  resize(412, 252);
  connect(import_, &QPushButton::clicked, this, [this] { ImportFile(); });
  connect(clear_, &QPushButton::clicked, this, [this] { ClearDocument(); });
  connect(show_, &QPushButton::clicked, this, [this] { ShowDocument(); });
  connect(export_, &QPushButton::clicked, this, [this] { SaveDocument(); });
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  ChooseImportFile = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("所有文件(*.*)")).toStdString();
  };
  // An empty result means the user cancelled, here as well as in ChooseImportFile.
  ChooseExportFile = [this](const std::string& defaultExt, const std::string& filter) {
    QFileDialog d(this);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QString::fromStdString(defaultExt));
    d.setNameFilters(QString::fromStdString(filter).split(';'));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::string();
    return d.selectedFiles().first().toStdString();
  };
  OpenDocument = [](const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
}

// Covers a dialog destroyed without going through done(). After done() the path is empty and this
// does nothing.
TGetDocDlg::~TGetDocDlg() { RemoveTempCopy(); }

void TGetDocDlg::RemoveTempCopy() {
  if (!tempCopy_.empty()) {
    ::unlink(tempCopy_.c_str());
    tempCopy_.clear();
  }
}

// Counts from 1 to 4, so Edit(4) is edits_[3], the file type. The remarks are reached through
// Edit5().
QLineEdit& TGetDocDlg::Edit(int i) { return *edits_[i - 1]; }

// The order follows the fields of TDocumentTexts: author, unit, date, file type, remarks. The
// remarks "a\nb" become "a\r\nb", which SetTexts reverses when loading.
TDocumentTexts TGetDocDlg::Texts() const {
  return TDocumentTexts{edits_[0]->text().toStdString(), edits_[1]->text().toStdString(),
                        edits_[2]->text().toStdString(), edits_[3]->text().toStdString(),
                        edit5_->toPlainText().replace('\n', QStringLiteral("\r\n")).toStdString()};
}

void TGetDocDlg::SetTexts(const TDocumentTexts& t) {
  edits_[0]->setText(QString::fromStdString(t.Author));
  edits_[1]->setText(QString::fromStdString(t.Unit));
  edits_[2]->setText(QString::fromStdString(t.Date));
  edits_[3]->setText(QString::fromStdString(t.FileType));
  edit5_->setPlainText(QString::fromStdString(t.Remarks).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// A dialog without a field counts as having a null one, so callers need no separate check.
bool TGetDocDlg::FieldNull() const { return !field_ || field_->IsNull(); }

std::string TGetDocDlg::FieldTitle() const {
  return field_ ? field_->DisplayLabel() + "(" + field_->FieldName() + ")" : std::string();
}

void TGetDocDlg::SetField(TBlobField& field) {
  // Only the address is kept, so the field must outlive its use by the dialog.
  field_ = &field;
  if (FieldNull()) {
    show_->setEnabled(false);
    clear_->setEnabled(false);
    export_->setEnabled(false);
    return;
  }
  try {
    SetTexts(ReadDocumentBlob(field.AsBytes()).Texts);
  } catch (const std::exception& e) {
    show_->setEnabled(false);
    const std::string q = "由于出现下面的错误，不能打开 " + FieldTitle() + " 字段中的内容。\r\n" + e.what() +
                          "\r\n是否清除该字段中的内容？\r\n注：清除后可重新填写。";
    if (gui::ConfirmBox(q, "提示")) {
      TDataSet* ds = field.DataSet();
      // The dialog opens and posts an edit of its own only when the dataset is not already editing
      // or inserting. Otherwise the clearing joins the edit in progress, and posting it is left to
      // whoever began it.
      if (ds && ds->State() != dsEdit && ds->State() != dsInsert) {
        ds->Edit();
        try {
          field.Clear();
          ds->Post();
        } catch (...) {
          // A catch block, not a guard: cancelling runs the dataset's events and may fail.
          ds->Cancel();
          throw;
        }
      } else {
        field.Clear();
      }
    }
  }
}

// Works out the widget states again because ReadOnly may be set after SetField, as
// TDBDocument::OpenDocument does.
void TGetDocDlg::showEvent(QShowEvent* e) {
  import_->setEnabled(!ReadOnly);
  show_->setEnabled(!FieldNull() || action_ == TAction::NewFile);
  clear_->setEnabled(!ReadOnly && (!FieldNull() || action_ == TAction::NewFile));
  export_->setEnabled(!ReadOnly && !FieldNull());
  for (QLineEdit* ed : edits_) ed->setReadOnly(ReadOnly);
  edit5_->setReadOnly(ReadOnly);
  QDialog::showEvent(e);
}

// Remembers the path and extension but reads nothing; the contents are read in accept(), so the
// file must still be there then. An empty path changes nothing.
void TGetDocDlg::ImportFile() {
  const std::string path = ChooseImportFile ? ChooseImportFile() : std::string();
  if (path.empty()) return;
  importPath_ = path;
  importExt_ = ExtensionOf(path);
  // The old texts described the previous document, so they are cleared and only the file type is
  // filled in anew.
  edits_[0]->clear();
  edits_[1]->clear();
  edits_[2]->clear();
  edit5_->clear();
  edits_[3]->setText(QString::fromStdString(FileTypeOfExtension(importExt_)));
  action_ = TAction::NewFile;
  show_->setEnabled(true);
  clear_->setEnabled(true);
  // Exporting depends on the field and not on the pending import, because SaveDocument writes what
  // is stored.
  export_->setEnabled(!ReadOnly && !FieldNull());
}

// The field keeps its document until accept(), which is why exporting can stay enabled while
// showing is switched off.
void TGetDocDlg::ClearDocument() {
  for (QLineEdit* ed : edits_) ed->clear();
  edit5_->clear();
  action_ = TAction::Cleared;
  show_->setEnabled(false);
  clear_->setEnabled(false);
  export_->setEnabled(!ReadOnly && !FieldNull());
}

void TGetDocDlg::ExtractDocument(const std::string& target) {
  if (!field_) return;
  const std::string blob = field_->AsBytes();
  // Runs before any file is created, so a refused or damaged blob leaves no new file and keeps an
  // earlier temporary copy.
  const std::string contents = ExtractDocumentContents(blob);  // refuses tag 256 first
  std::string path = target;
  if (path.empty()) {
    // The extension comes from the stored data, so it is cut to 100 characters and cleaned before
    // it becomes part of a name: ".a/b" ends up as "a_b".
    std::string ext = ReadDocumentBlob(blob).Extension;
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext.size() > 100) ext.resize(100);
    // Only the characters of a plain extension reach the file name.
    for (char& c : ext)
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
    path = CreateTempFile("MOV", ext);
    ::chmod(path.c_str(), 0600);
    // The former copy has to go before its path is overwritten, or nothing would remember to
    // delete it. The new path is recorded before the write, so a failed write is still cleaned up.
    RemoveTempCopy();
    tempCopy_ = path;
    files_.ReplaceFile(path, contents, 0600);
  } else {
    files_.ReplaceFile(path, contents, 0644);
  }
}

// A pending import is shown from the user's own file, an unchanged document from the temporary
// copy; after clearing there is nothing to show.
void TGetDocDlg::ShowDocument() {
  std::string path;
  if (action_ == TAction::NewFile) {
    path = importPath_;
  } else if (action_ == TAction::Unchanged) {
    // The copy is reused on later calls, so changes another program makes to it remain visible but
    // do not reach the field.
    if (tempCopy_.empty()) ExtractDocument("");
    path = tempCopy_;
  } else {
    return;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw Exception("文件不存在");
  // The check comes first and short-circuits, so a refused file never reaches the opener. A
  // refusal, an absent opener and a failed opening share one message.
  if (!CanOpenWithDesktop(path) || !OpenDocument || !OpenDocument(path))
    gui::InformationBox("找不到可以进行关联的运行文件。");
}

void TGetDocDlg::SaveDocument() {
  if (!field_) return;
  const TDocumentBlob b = ReadDocumentBlob(field_->AsBytes());
  // Refuses the format before the user is asked for a file name.
  if (b.Tag == doc::kUncompressed) throw Exception(doc::kMsgUncompressed);
  std::string ext = b.Extension;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // For "doc" the first entry reads "doc文件 (*.doc)".
  const std::string filter = ext + "文件 (*." + ext + ");;所有文件(*.*) (*)";
  const std::string target = ChooseExportFile ? ChooseExportFile(ext, filter) : std::string();
  if (target.empty()) return;
  ExtractDocument(target);
  gui::InformationBox("保存完毕！\r\n文件名为：" + target);
}

// Applies the pending action to the field. Each branch puts the dataset into edit state only if it
// is not editing or inserting yet, and the change is left unposted for the caller.
void TGetDocDlg::accept() {
  if (ReadOnly || !field_) {
    QDialog::accept();
    return;
  }
  TDataSet* ds = field_->DataSet();
  switch (action_) {
    case TAction::NewFile: {
      std::string blob;
      try {
        // The new blob is complete before the dataset is touched, so a read error cannot leave a
        // half-made edit.
        blob = MakeDocumentBlob(importExt_, ReadWholeFile(files_, importPath_), Texts());
      } catch (const std::exception& e) {
        // The field stays as it was; the user can read the file again or cancel.
        gui::ErrorBox("由于出现下面的错误，不能保存信息到 " + FieldTitle() + " 字段中。\r\n" + e.what() +
                      "\r\n请关闭 " + importPath_ + " 文件后重新读入！");
        // Returns without QDialog::accept(), which keeps the dialog open.
        return;
      }
      if (ds && ds->State() != dsEdit && ds->State() != dsInsert) ds->Edit();
      field_->SetAsBytes(blob);
      break;
    }
    case TAction::Unchanged:
      // With a null field there is no document to attach texts to, so nothing is written.
      // Otherwise only the texts are replaced and the stored contents are kept.
      if (!FieldNull()) {
        const std::string blob = ReplaceDocumentTexts(field_->AsBytes(), Texts());
        if (ds && ds->State() != dsEdit && ds->State() != dsInsert) ds->Edit();
        field_->SetAsBytes(blob);
      }
      break;
    case TAction::Cleared:
      if (ds && ds->State() != dsEdit && ds->State() != dsInsert) ds->Edit();
      field_->Clear();
      break;
  }
  QDialog::accept();
}

// Both accept() and reject() end here, so the temporary copy is gone whichever way the dialog
// closes.
void TGetDocDlg::done(int result) {
  RemoveTempCopy();
  QDialog::done(result);
}
