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
#include "db/clientdataset.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/supplieridle.h"
#include "data/ui/passworddlg.h"
#include "exchange/receive_test_util.h"
#include "exchange/subtable.h"
#include "exchange/ui/recvexchange.h"
#include "expr/expr.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "report/form/ui/datasheet.h"
#include "report/ui/fullpreview.h"
#include "gui/testsupport.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleparts.h"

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
    window = std::make_unique<TForm1>(TProgramContext{dir, data->Data->Files(), data->Data->Supplier(),
                                                      data->Data->Dictionary(), exchange, nullptr, data->NotWritable},
                                      s, script);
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

// The settings' preset login of the sample folder dir made the sample's clerk's.
inline void PresetClerksLogin(const std::string& dir) {
  TSettings settings(SampleSettingsFile(dir), DefaultFileEnv());
  settings.WriteString("Supplier", "PresetUserName", "clerk");
  settings.WriteString("Supplier", "PresetPassword", "Clerk2026");
}

// The deletes the operation log of the program folder records, in its order.
inline std::vector<std::string> DeletesLogged(const std::string& dir, TFileEnv& env) {
  TKXClientDataSet log;
  log.SetFileEnv(env);
  log.LoadFromFile(dir + "LCLSys/L_Log");
  std::vector<std::string> deletes;
  for (log.First(); !log.Eof(); log.Next()) {
    const std::string content = log.FieldByName("LogContent")->AsString();
    if (content.rfind("删除记录", 0) == 0) deletes.push_back(content);
  }
  return deletes;
}

// Adds to the copy of the sample, through the sample builder's own steps, a table of the
// person that the form does not show: 合同信息 (A99), keyed by 人员编号 and a number, its
// records deleted with the person (a reference of type D to 基本情况), holding two
// contracts of the sample person. Nobody but the supervisor has rights on it yet.
inline void AddContractsTable(const std::string& dir, TFileEnv& env) {
  const std::string source = dir + "contracts/";
  std::filesystem::create_directories(source + "tables");
  std::filesystem::create_directories(source + "person");
  env.ReplaceFile(source + "tables/A99.txt",
                  "[table]\nname = A99\ntitle = 合同信息\n"
                  "[fields]\n"
                  "A99__A0100 | 人员编号 | A10 | key required | | |\n"
                  "A99__A9901 | 合同序号 | I   | key required | | |\n"
                  "A99__A9905 | 合同类型 | A20 |              | | |\n"
                  "[references]\n"
                  "A99__A0100 | A01 | D | A01__A0100\n");
  env.ReplaceFile(source + "person/A99.txt",
                  "[table]\nname = A99\n"
                  "[rows]\n"
                  "A99__A0100 | A99__A9901 | A99__A9905\n"
                  "0001       | 1          | 劳动合同\n"
                  "0001       | 2          | 聘用合同\n");
  TSampleContext ctx;
  ctx.Source = source;
  ctx.Target = dir;
  ctx.Env = &env;
  // As the builder does: the person's rows are entered by data that read the new table.
  for (const auto& step : {DescribeUserTables, EnterSamplePerson}) {
    const std::unique_ptr<TSampleData> sample = StartSampleData(dir, env);
    ctx.Data = &sample->Data();
    step(ctx);
    ctx.Data = nullptr;
  }
}

// Appends to the table, through the user's view of it, a copy of its first record with
// the values given; a person's copy takes an ID number of his own (the sequence digits
// changed, the check character anew).
inline void CopyFirstRecord(TKXDataSetInfoList& dictionary, const char* table,
                            const std::vector<std::pair<const char*, const char*>>& values) {
  auto ds = dictionary.InfoByName(table).OpenDataSet("");
  ds->Open();
  ds->First();
  std::vector<std::pair<std::string, Variant>> first;
  for (const auto& f : ds->Fields())
    if (f->FieldKind() == fk::fkData) first.emplace_back(f->FieldName(), f->Value());
  ds->Append();
  for (const auto& [name, value] : first) ds->FieldByName(name)->SetValue(value);
  for (const auto& [name, value] : values) ds->FieldByName(name)->SetAsString(value);
  if (TField* id = ds->FindField("A01__A0184")) {
    const std::string number = id->AsString().substr(0, 14) + "02" + id->AsString().substr(16, 1);
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i) sum += (number[i] - '0') * weights[i];
    id->SetAsString(number + "10X98765432"[sum % 11]);
  }
  ds->Post();
}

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
    // The data's file layer: where the folder cannot be written, one that writes nothing there.
    TFileEnv& files = data->Data->Files();
    TForm1::TServices services = DefaultMainWindowServices(dir, files, script);
    if (chooseReceiveFile) services.ChooseReceiveFile = chooseReceiveFile;
    if (openDocument) services.OpenDocument = openDocument;
    window = std::make_unique<TForm1>(TProgramContext{dir, files, data->Data->Supplier(), data->Data->Dictionary(),
                                                      exchanging ? *exchanging : exchange, std::move(scanner),
                                                      data->NotWritable},
                                      std::move(services), script);
    if (asTheProgramOpens) {
      window->ShowOpening();
    } else {
      window->resize(1000, 800);
      window->show();
    }
    window->FormShow();
  }
  // Ends the program, its window gone without closing (nothing is saved), runs between
  // while no program runs on the folder, and starts the program's data on it again.
  void StartDataAgain(const std::function<void()>& between = {}) {
    window.reset();
    textMeasuring.reset();
    data.reset();
    if (between) between();
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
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
  // Moves the editor to the field's cell of that record of its list, on whichever page.
  bool SelectCellOf(const std::string& field, int record) {
    TEFDataSheet* form = Form();
    for (int p = 0; p < form->GetPageCount(); ++p) {
      form->SetPage(p);
      for (int i = 0; i < form->CellRectCount(); ++i) {
        const TEFCellRect& r = form->CellRects()[static_cast<std::size_t>(i)];
        int page = 0;
        std::string title, ref;
        if (r.RecordIndex != record || !SplitCellKey(form->CellKey(r.KeyIndex), page, title, ref) ||
            ref.substr(0, ref.find_first_of(";\r\n")) != field)
          continue;
        form->SelectCell(i);
        return form->Editor() != nullptr;
      }
    }
    return false;
  }
  // Replaces the text of the selected cell's editor by text, key by key, and ends the edit.
  void TypeIn(const std::string& text) {
    auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
    ASSERT_NE(line, nullptr) << Form()->CurrentFieldName();
    line->setFocus();
    line->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(line, &del);
    for (const QChar ch : QString::fromStdString(text)) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(line, &press);
    }
    QApplication::processEvents();
    Form()->PostEditor();
  }
  // A field's values in the table's file, in the file's order.
  std::vector<std::string> Stored(const std::string& table, const std::string& field) {
    TKXClientDataSet file;
    file.SetFileEnv(env);
    file.LoadFromFile(dir + "LCLUser/" + table);
    std::vector<std::string> values;
    for (file.First(); !file.Eof(); file.Next()) values.push_back(file.FieldByName(field)->AsString());
    return values;
  }
  // Opens the program on the folder with its form, and makes its window the active one.
  void OpenForm() {
    OpenProgram();
    ASSERT_NE(Form(), nullptr);
    ActivateWindow();
  }
  // Makes the program's window the active one, as a person's click on it would.
  void ActivateWindow() {
    window->activateWindow();
    RunEventLoopUntil([&] { return QApplication::activeWindow() == window.get(); });
  }
  // The window's questions, messages and errors come up as the program's own modal message
  // boxes, each taking the focus from the window until it is closed (a question's answer
  // still comes from the script).
  void ShowBoxesAsModalWindows() {
    auto show = [](const std::string& text) {
      gui::test::OnNextModal([](QWidget* box) {
        RunEventLoopUntil([box] { return QApplication::activeWindow() == box; });
        box->close();
      });
      gui::InformationBox(text);
    };
    script.OnShown = [show](const TRecordedDialogs::TBox& b) { show(b.Text); };
    TApplication::SetExceptionHandler([this, show](const std::string& m) {
      errors.push_back(m);
      show(m);
    });
  }
  // Ctrl+S, the questions answered in turn (whether to check, whether to put rows back).
  void SaveAnswering(std::deque<bool> answers) {
    script.Clear();
    errors.clear();
    script.Answers = std::move(answers);
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
  }
  // Moves the editor to the field's cell of that record and gives it the focus, as a click
  // on the cell does.
  void Click(const std::string& field, int record = 0) {
    ASSERT_TRUE(SelectCellOf(field, record)) << field;
    Form()->Editor()->setFocus();
    QApplication::processEvents();
  }
  // Keys as the window system delivers them to the focused editor: End, Backspace as many
  // times as asked, then the text; the editor is not left.
  void Retype(int backspaces, const QString& text) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    for (int i = 0; i < backspaces; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    for (const QChar ch : text) {
      if (ch.unicode() < 128) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<char>(ch.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
    }
    QApplication::processEvents();
  }
  // 删除 on the tool bar (Ctrl+D), 是 to its question.
  void DeleteThePerson() {
    script.Clear();
    errors.clear();
    script.Answers = {true};
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QApplication::processEvents();
  }
};

}  // namespace
}  // namespace sample_test
