#pragma once
// Fixtures of the main window's tests on copies of the sample program folder: the window
// with a stand-in form (three pages; the person's name as its working copy), and the
// window with the program's own services and form, answering its questions by script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QMessageBox>
#include <QBuffer>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <filesystem>

#include "app/programstart.h"
#include "app/ui/helpwindow.h"
#include "app/ui/mainwindow.h"
#include "app/ui/program.h"
#include "controls/ui/dbpicture.h"
#include "controls/scanner_standin.h"
#include "report/ui/papersource.h"
#include "base/settings.h"
#include "base/stream.h"
#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/supplieridle.h"
#include "data/ui/passworddlg.h"
#include "exchange/receive_test_util.h"
#include "exchange/subtable.h"
#include "exchange/ui/recvexchange.h"
#include "expr/expr.h"
#include "gui/application.h"
#include "report/form/ui/datasheet.h"
#include "report/ui/fullpreview.h"
#include "gui/testsupport.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

class StandInSheet : public TSheetHost {
 public:
  StandInSheet() : widget_(new QWidget) { widget_->resize(400, 560); }
  ~StandInSheet() override { delete widget_.data(); }
  void PostEditor() override {}
  bool Modified() override { return false; }
  void SaveToStream(TStream& s) override {
    const std::string text = "STANDIN " + name;
    s.Write(text.data(), static_cast<std::int64_t>(text.size()));
  }
  void LoadFromStream(TStream& s) override {
    std::string bytes(static_cast<std::size_t>(s.Size()), '\0');
    s.Read(bytes.data(), s.Size());
    if (bytes.rfind("STANDIN ", 0) != 0) throw Exception("数据流格式错误");
    name = bytes.substr(8);
    Show(0);
  }
  void LoadData() override { Show(0); }
  bool Check() override { return false; }
  void SetNullFields(const std::vector<std::pair<std::string, std::string>>&) override {}
  QWidget* Widget() override { return widget_; }
  bool PriorPage() override { return page > 0 && Show(page - 1); }
  bool NextPage() override { return page < 2 && Show(page + 1); }
  int PageIndex() override { return page; }
  int PageCount() override { return 3; }
  void FocusForm() override {}
  void SetReadOnly(bool v) override { readOnly = v; }
  std::optional<std::string> MemoText() override { return memo; }

  bool Show(int p) {
    page = p;
    if (OnPageChange) OnPageChange();
    return true;
  }
  // Moves the editor to a cell of that field (a memo cell when text is given).
  void Select(const std::string& field, std::optional<std::string> text) {
    memo = std::move(text);
    if (OnSelectRect) OnSelectRect(field);
  }

  std::string name;
  int page = -1;
  bool readOnly = false;
  std::optional<std::string> memo;

 private:
  QPointer<QWidget> widget_;
};

class MainWindow : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    BeforeStart();
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
    TApplication::SetExceptionHandler([this](const std::string& m) { errors.push_back(m); });
  }
  void TearDown() override {
    window.reset();
    data.reset();
    TApplication::SetExceptionHandler(nullptr);
    SampleFolder::TearDown();
  }

  // Runs on the copy of the sample before the program's data starts on it.
  virtual void BeforeStart() {}
  std::unique_ptr<TProgramData> data;
  // shown: the window is shown before its first show's work runs, as the program does.
  void Open(bool shown = false) {
    TForm1::TServices s;
    s.MakeSheet = [this](TRootDB&, const std::string&) {
      auto host = std::make_unique<StandInSheet>();
      host->Widget()->resize(standInPage);
      sheet = host.get();
      return host;
    };
    s.RunReport = [this](const std::string& name, const std::string& dbid, TClientDS* root, QWidget*) {
      ran.push_back(name + "|" + dbid + "|" + (root ? root->AliasName() : ""));
    };
    s.NoteOf = [](const std::string& field) { return field == "A01__A0101" ? std::string("填写本人姓名") : ""; };
    s.OpenDocument = [this](const std::string& path) {
      opened.push_back(path);
      return desktopHasViewer;
    };
    s.ExecFileDialog = fileDialog;
    window = std::make_unique<TForm1>(
        TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(), exchange}, s, script);
    if (shown) window->show();
    window->FormShow();
  }
  QSize standInPage{400, 560};  // the stand-in form's size
  void WriteConfig(const std::string& utf8) { env.ReplaceFile(dir + "PERSONCFG.INI", gbk::Encode(utf8)); }
  // The sample's database and form with one more [CONFIG] line.
  void WriteConfigWith(const std::string& key, const std::string& value) {
    WriteConfig("[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\n" + key + "=" + value + "\n");
  }
  std::string DataFile() { return dir + "RYXX.PD"; }

  TRecordedDialogs script;  // questions are answered from Answers, then No
  TUnavailableExchange exchange;
  std::unique_ptr<TForm1> window;
  StandInSheet* sheet = nullptr;
  std::vector<std::string> errors, ran, opened;
  bool desktopHasViewer = true;  // what the desktop's opener answers
  std::function<int(QFileDialog&)> fileDialog;
};

// Runs the event loop until done() holds, at most ms milliseconds.
void RunEventLoopUntil(const std::function<bool()>& done, int ms = 2000) {
  QEventLoop loop;
  QTimer poll, limit;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  limit.start(ms);
  if (!done()) loop.exec();
}

// The program's own services: the electronic form on the sample person.
class ProgramWindow : public MainWindow {
 protected:
  void TearDown() override {
    window.reset();
    textMeasuring.reset();  // gives the data its measuring back before the data goes
    MainWindow::TearDown();
  }
  // exchanging: the submission exchange (none: exchanging is not available).
  void OpenProgram(std::shared_ptr<TScanner> scanner = nullptr, TSubmissionExchange* exchanging = nullptr) {
    textMeasuring.emplace(*data->Data);
    TForm1::TServices services = DefaultMainWindowServices(dir, env, script);
    if (chooseReceiveFile) services.ChooseReceiveFile = chooseReceiveFile;
    if (openDocument) services.OpenDocument = openDocument;
    window = std::make_unique<TForm1>(TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(),
                                                      exchanging ? *exchanging : exchange, std::move(scanner)},
                                      std::move(services), script);
    if (asTheProgramOpens) {
      window->ShowOpening();
    } else {
      window->resize(1000, 800);
      window->show();
    }
    window->FormShow();
  }
  // Open the window as the program does (maximized) rather than at 1000 x 800.
  bool asTheProgramOpens = false;
  // The package "接收报送" chooses (unset: the file dialog).
  std::function<std::string()> chooseReceiveFile;
  // The desktop's opener of the help (unset: the desktop's own).
  std::function<bool(const std::string&)> openDocument;
  std::optional<gui::TProgramTextMeasuring> textMeasuring;
};

// The form and its editors as the program makes them.
class ProgramForm : public ProgramWindow {
 protected:
  TEFDataSheet* Form() { return dynamic_cast<TEFDataSheet*>(window->Sheet()->Widget()); }
  // Moves the editor to the first cell of the field, on whichever page it is.
  bool SelectField(const std::string& field) {
    TEFDataSheet* form = Form();
    for (int p = 0; p < form->GetPageCount(); ++p) {
      form->SetPage(p);
      for (int i = 0; i < form->CellRectCount(); ++i) {
        form->SelectCell(i);
        if (form->CurrentFieldName().find(field) != std::string::npos) return true;
      }
    }
    return false;
  }
  void Type(const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(Form()->Editor(), &press);
    QApplication::processEvents();
  }
};

}  // namespace
}  // namespace sample_test
