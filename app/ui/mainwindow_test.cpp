// The main window on copies of the sample program folder, with a stand-in form (three
// pages; the person's name as its working copy), answering its questions by script.
#include "app/ui/mainwindow_fixture.h"
#include "db/clientdataset.h"
#include "report/form/datastorer.h"
#include "report/form/editreport.h"
#include "tools/sample/sampleparts.h"

namespace sample_test {
namespace {

TEST_F(MainWindow, ToolBarWithItsHintsAndTheReportMenu) {
  WriteConfig(
      "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\nHelpFile=HELP.HTM\n[PrintReport]\nb=登记表\na=花名册\n");
  Open();
  EXPECT_EQ(window->windowTitle().toStdString(), "人员信息采集表");
  std::vector<std::string> hints;
  for (QToolButton* b : window->ToolBar1()->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->toolTip().isEmpty()) hints.push_back(b->objectName().toStdString() + ":" + b->toolTip().toStdString());
  EXPECT_EQ(hints, (std::vector<std::string>{"TBCheck:保存 (Ctrl+S)", "TBClear:删除 (Ctrl+D)", "TBImport:接收报送 (Ctrl+I)",
                                             "TBPriorPage:前一页 (Ctrl+PgUp)", "TBNextPage:后一页 (Ctrl+PgDown)",
                                             "TBExport:生成报送 (Ctrl+E)", "TBPrint:打印报表 (Ctrl+P)",
                                             "TBHelp:填写说明 (F1)", "ToolButton3:退出 (Ctrl+Q)"}));
  EXPECT_FALSE(window->Button("TBHelp")->isHidden());
  const auto actions = window->PopupMenu1()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->objectName().toStdString(), "M0");
  EXPECT_EQ(actions[0]->text().toStdString(), "登记表");
  EXPECT_EQ(actions[1]->objectName().toStdString(), "M1");
  EXPECT_EQ(window->Button("TBPrint")->menu(), window->PopupMenu1());
  // A report runs after the check, over the database of the configuration.
  actions[1]->trigger();
  EXPECT_EQ(ran, (std::vector<std::string>{"花名册|RYXX|基本情况"}));
  EXPECT_TRUE(errors.empty()) << errors[0];
}

// Every main command is reached from the keyboard wherever the focus is in the window;
// a command whose button is not offered does nothing.
TEST_F(MainWindow, TheMainCommandsHaveKeysThatWorkFromTheForm) {
  env.ReplaceFile(dir + "HELP.HTM", "<p>填写说明</p>");
  WriteConfigWith("HelpFile", "HELP.HTM");
  Open();
  window->show();
  window->activateWindow();
  RunEventLoopUntil([&] { return QApplication::activeWindow() == window.get(); });
  QLineEdit editor(window->DataBox()->widget());
  editor.show();
  editor.setFocus();
  // Keys as the window system delivers them, so that shortcuts apply.
  auto press = [&](const QKeySequence& key) {
    QTest::keySequence(window->windowHandle(), key);
    QApplication::processEvents();
  };
  // 保存 asks whether to check (answered No here).
  script.Clear();
  press(QKeySequence::Save);
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::SavedAskCheck}));
  EXPECT_TRUE(env.FileExists(DataFile()));
  // Pages: the prior page is not offered on the first page.
  press(QKeySequence(QStringLiteral("Ctrl+PgUp")));
  EXPECT_EQ(sheet->page, 0);
  press(QKeySequence(QStringLiteral("Ctrl+PgDown")));
  EXPECT_EQ(sheet->page, 1);
  // 删除 asks before clearing (No keeps everything).
  script.Clear();
  press(QKeySequence(QStringLiteral("Ctrl+D")));
  EXPECT_EQ(script.Questions(), (std::vector<std::string>{mainwin_text::ConfirmClear}));
  // Help opens the help document.
  opened.clear();
  press(QKeySequence(Qt::Key_F1));
  EXPECT_EQ(opened, (std::vector<std::string>{dir + "HELP.HTM"}));
  EXPECT_TRUE(errors.empty()) << errors[0];
  // 退出 closes the window.
  press(QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_FALSE(window->isVisible());
}

// The window opens showing the page's whole width, or the screen's when that is smaller.
TEST_F(MainWindow, TheWindowOpensAtThePagesWidthOrTheScreens) {
  Open();
  sheet->Widget()->resize(900, 700);
  window->show();
  struct Case {
    const char* what;
    QRect screen;
    bool wholePage;
  } cases[] = {{"wide screen", QRect(0, 0, 1920, 1080), true}, {"narrow screen", QRect(0, 0, 640, 480), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QSize size = window->OpeningSize(c.screen);
    EXPECT_LE(size.width(), c.screen.width());
    EXPECT_LE(size.height(), c.screen.height());
    window->resize(size);
    QApplication::processEvents();
    const int viewport = window->DataBox()->viewport()->width();
    if (c.wholePage) {
      EXPECT_GE(viewport, 900 + 2 * 20);
      EXPECT_EQ(sheet->Widget()->x(), (viewport - 900) / 2);
    } else {
      EXPECT_EQ(size.width(), c.screen.width() - (window->frameGeometry().width() - window->geometry().width()));
    }
  }
}

// A window that opens at the page's width sits with its whole frame inside the screen's
// available area, centred on it, also when the page is higher or wider than the screen.
TEST_F(MainWindow, AWindowAtThePagesWidthKeepsItsFrameInsideTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    QSize page;
  } cases[] = {{"small page", QSize(300, 200)},
               {"page higher than the screen", QSize(400, area.height() + 300)},
               {"page larger than the screen", QSize(area.width() + 100, area.height() + 100)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standInPage = c.page;
    Open(true);
    ASSERT_EQ(window->OpeningScreen(), area);
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    EXPECT_LE(std::abs((frame.left() - area.left()) - (area.right() - frame.right())), 1);
    window.reset();
  }
}

// The program opens its window maximized.
TEST_F(ProgramWindow, TheProgramOpensItsWindowMaximized) {
  asTheProgramOpens = true;
  OpenProgram();
  RunEventLoopUntil([&] { return !window->OpeningPending(); }, 3000);
  EXPECT_FALSE(window->OpeningPending());
  EXPECT_TRUE(window->isMaximized());
  EXPECT_EQ(window->frameGeometry(), window->OpeningScreen());
}

TEST_F(MainWindow, PageButtonsNotesAndTheCharacterCount) {
  Open();
  EXPECT_FALSE(window->Button("TBPriorPage")->isEnabled());
  EXPECT_TRUE(window->Button("TBNextPage")->isEnabled());
  window->TBNextPageClick();
  window->TBNextPageClick();
  EXPECT_EQ(sheet->page, 2);
  EXPECT_TRUE(window->Button("TBPriorPage")->isEnabled());
  EXPECT_FALSE(window->Button("TBNextPage")->isEnabled());
  sheet->Select("A01__A0101", std::nullopt);
  EXPECT_EQ(window->RichEdit1()->toPlainText().toStdString(), "填写本人姓名");
  EXPECT_TRUE(window->Panel_StrCount()->isHidden());
  // a letter and a Chinese character count one each
  sheet->Select("A01__A0199", std::string("ab中文，1"));
  EXPECT_EQ(window->RichEdit1()->toPlainText().toStdString(), "");
  EXPECT_FALSE(window->Panel_StrCount()->isHidden());
  EXPECT_EQ(window->Label_Count()->text().toStdString(), "6");
  sheet->memo = "长";
  sheet->OnEditorTextChanged();
  EXPECT_EQ(window->Label_Count()->text().toStdString(), "1");
  sheet->Select("A01__A0101", std::nullopt);
  sheet->Show(0);
  EXPECT_EQ(window->RichEdit1()->toPlainText().toStdString(), "");
}

TEST_F(MainWindow, SavingAsksToCheckAndTellsTheDataAreValid) {
  Open();
  sheet->name = "李文博";
  script.Answers = {true};
  window->TBCheckClick();
  EXPECT_EQ(env.ReadFile(DataFile()), "STANDIN 李文博");
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(script.Questions()[0], mainwin_text::SavedAskCheck);
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  // "删除" answered No changes nothing
  window->TBClearClick();
  EXPECT_EQ(script.Questions().back(), mainwin_text::ConfirmClear);
  EXPECT_TRUE(env.FileExists(DataFile()));
  // the exchange of this build says it is missing
  window->TBExportClick();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], ExchangeUnavailableText);
}

// A data file the form cannot read is set aside byte for byte under a name of its own; the
// window works on the tables and closing writes a file of its own.
TEST_F(MainWindow, ADamagedDataFileIsSetAsideByteIdentical) {
  const std::string damaged = "PD\x01\x02 not a form";
  const std::string aside = dir + "RYXX.(已损坏).PD";
  env.ReplaceFile(DataFile(), damaged);
  Open();
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_EQ(script.Messages()[0], "表单数据文件“" + DataFile() + "”不能读取：文件已经损坏。文件已改名为“" + aside +
                                      "”保存，表单显示的是数据库中您可以看到的数据。");
  EXPECT_FALSE(sheet->readOnly);
  EXPECT_EQ(sheet->name, "");
  window->TBCheckClick();
  EXPECT_TRUE(errors.empty()) << errors[0];
  sheet->name = "王小明";
  window->show();
  script.Clear();
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(env.ReadFile(aside), damaged);
  EXPECT_EQ(env.ReadFile(DataFile()), "STANDIN 王小明");
}

// The start's boxes are titled by their kind, as the program's other boxes are (the frame
// names the program): an error that leaves the start incomplete or ends it 错误, a warning
// after which the window works 提示. The window meanwhile, and the frame after the box's
// kind, show the program's name as the person knows it: the configuration's form, its
// database where it names no form, the program's own name without a configuration; never
// the program's file name (no name was set before the start).
TEST_F(MainWindow, TheStartsBoxesAreTitledByTheirKind) {
  const std::string config = env.ReadFile(dir + "PERSONCFG.INI");
  const std::string notWritable = "程序文件夹“" + dir + "”不能写入（您没有写入它的权限）";
  const std::string form = "人员信息采集表";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string says;  // a part of the box's text
    const char* caption;
    TMsgKind kind;
    std::string named;  // the program's name meanwhile
  } cases[] = {
      {"a damaged form file", [&] { env.ReplaceFile(DataFile(), "PD\x01\x02 not a form"); }, DataFile(), "提示",
       TMsgKind::Warning, form},
      {"a configuration without its form", [&] { WriteConfig("[CONFIG]\nDBID=RYXX\n"); }, "DataSheet", "错误",
       TMsgKind::Error, "RYXX"},
      {"no configuration", [&] { env.RemoveFile(dir + "PERSONCFG.INI"); }, "找不到配置文件", "错误",
       TMsgKind::Error, ProgramDisplayName},
      {"a help file named outside the folder", [&] { WriteConfigWith("HelpFile", "../HELP.HTM"); }, "已被忽略",
       "提示", TMsgKind::Warning, form},
      {"a program folder that cannot be written", [&] { data->NotWritable = notWritable; },
       notWritable + mainwin_text::ViewOnlyStart, "提示", TMsgKind::Warning, form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    script.Clear();
    QGuiApplication::setApplicationDisplayName(QString());
    std::string windowTitle, shown;
    script.OnShown = [&](const TRecordedDialogs::TBox& box) {
      windowTitle = window->windowTitle().toStdString();
      shown = gui::ShownTitle(QString::fromStdString(box.Caption)).toStdString();
    };
    Open();
    script.OnShown = nullptr;
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_NE(script.Boxes[0].Text.find(c.says), std::string::npos) << script.Boxes[0].Text;
    EXPECT_EQ(script.Boxes[0].Caption, c.caption);
    EXPECT_EQ(script.Boxes[0].Kind, c.kind);
    EXPECT_EQ(windowTitle, c.named);
    EXPECT_EQ(shown, c.caption + std::string(" \u2014 ") + c.named);
    window.reset();
    env.ReplaceFile(dir + "PERSONCFG.INI", config);
    env.RemoveFile(DataFile());
    data->NotWritable.clear();
  }
}

TEST_F(MainWindow, ClosingAsksBeforeClosingUnsavedWhenTheSaveFails) {
  Open();
  sheet->name = "王小明";
  window->show();
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Create && path.find("RYXX.PD") != std::string::npos ? 28 : 0;
  });
  script.Answers = {false};
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_NE(script.Questions()[0].find("RYXX.PD"), std::string::npos) << script.Questions()[0];
  script.Answers = {true};
  EXPECT_TRUE(window->close());
  env.SetHook(nullptr);
  EXPECT_FALSE(env.FileExists(DataFile()));
}

TEST_F(MainWindow, ClosingSavesTheForm) {
  Open();
  sheet->name = "王小明";
  window->show();
  EXPECT_TRUE(window->close());
  EXPECT_EQ(env.ReadFile(DataFile()), "STANDIN 王小明");
}

TEST_F(MainWindow, HelpGoesToTheDesktopOnlyForDocuments) {
  const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>填写说明</body></html>\n";
  const std::string script = "#!/bin/sh\necho 填写说明\n";
  struct Case {
    const char* file;
    std::string contents;
    bool opens;
    unsigned mode = 0644;
  } cases[] = {
      {"HELP.TXT", "填写说明", true},
      {"HELP.PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n", true},
      {"HELP.HTM", page, true},
      {"help.html", page, true},
      {"HELP.SH", "填写说明", false},
      {"HELP.HTM", script, false},             // a script whatever its name
      {"HELP.TXT", "填写说明", false, 0755},   // executable
      {"HELP.EXE", "MZ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + c.contents.substr(0, 10));
    env.ReplaceFile(dir + c.file, c.contents);
    std::filesystem::permissions(dir + c.file, static_cast<std::filesystem::perms>(c.mode));
    WriteConfigWith("HelpFile", c.file);
    errors.clear();
    opened.clear();
    Open();
    EXPECT_FALSE(window->Button("TBHelp")->isHidden());
    window->TBHelpClick();
    if (c.opens) {
      EXPECT_EQ(opened, (std::vector<std::string>{dir + c.file}));
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_TRUE(opened.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "找不到可以打开该文件(" + dir + c.file + ")的可执行程序!");
    }
    window.reset();
  }
  WriteConfigWith("HelpFile", "NOHELP.TXT");
  Open();
  EXPECT_TRUE(window->Button("TBHelp")->isHidden());
}

// On a desktop without a viewer for it, a page or a text of help is shown in the program's
// own read-only window, in UTF-8 or GBK; any other help still cannot be opened.
TEST_F(MainWindow, HelpWithoutADesktopViewerShowsInTheProgramsOwnWindow) {
  desktopHasViewer = false;
  const std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body><h1>填写说明</h1><p>按 F1</p></body></html>\n";
  const std::string gbkPage =
      gbk::Encode("<html><head><meta charset=\"gb2312\"></head><body><p>人员信息采集表填写说明</p></body></html>");
  struct Case {
    const char* file;
    std::string contents;
    const char* shows;  // nullptr: the error
  } cases[] = {
      {"HELP.HTM", page, "填写说明\n按 F1"},
      {"help.html", gbkPage, "人员信息采集表填写说明"},
      {"HELP.TXT", gbk::Encode("一、填写\n<b>照原样</b>"), "一、填写\n<b>照原样</b>"},
      {"HELP.PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    env.ReplaceFile(dir + c.file, c.contents);
    WriteConfigWith("HelpFile", c.file);
    errors.clear();
    opened.clear();
    Open();
    window->show();
    window->TBHelpClick();
    EXPECT_EQ(opened, (std::vector<std::string>{dir + c.file}));
    if (c.shows) {
      EXPECT_TRUE(errors.empty()) << errors[0];
      ASSERT_NE(window->HelpWindow(), nullptr);
      EXPECT_TRUE(window->HelpWindow()->isVisible());
      EXPECT_EQ(window->HelpWindow()->windowTitle().toStdString(), "填写说明");
      EXPECT_TRUE(window->HelpWindow()->Browser().isReadOnly());
      EXPECT_EQ(window->HelpWindow()->Browser().toPlainText().trimmed().toStdString(), c.shows);
      // Escape closes it; F1 again brings the same window back.
      THelpWindow* shown = window->HelpWindow();
      QTest::keyClick(&shown->Browser(), Qt::Key_Escape);
      EXPECT_FALSE(shown->isVisible());
      window->TBHelpClick();
      EXPECT_EQ(window->HelpWindow(), shown);
      EXPECT_TRUE(shown->isVisible());
    } else {
      EXPECT_EQ(window->HelpWindow(), nullptr);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "找不到可以打开该文件(" + dir + c.file + ")的可执行程序!");
    }
    window.reset();
  }
}

// The desktop has a viewer for a help document only when a program is registered for the
// type of its contents: a text editor registered for plain text is no viewer of a page.
TEST(HelpViewer, TheDesktopHasAViewerOnlyForTheContentsOwnType) {
  const std::string root = TempFolder("viewers");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "applications");
  const QStringList dirs{QString::fromStdString(root + "empty"), QString::fromStdString(root + "applications")};
  TFileEnv& env = DefaultFileEnv();
  env.ReplaceFile(root + "HELP.HTM", "<!DOCTYPE html>\n<html><body><p>填写说明</p></body></html>\n");
  env.ReplaceFile(root + "HELP.TXT", "填写说明\n");
  struct Case {
    const char* registered;  // the cache's lines
    bool page, text;
  } cases[] = {
      {"", false, false},
      {"[MIME Cache]\ntext/plain=editor.desktop;\n", false, true},
      {"[MIME Cache]\ntext/html=browser.desktop;\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registered);
    env.ReplaceFile(root + "applications/mimeinfo.cache", c.registered);
    EXPECT_EQ(TForm1::DesktopHasViewer(root + "HELP.HTM", dirs), c.page);
    EXPECT_EQ(TForm1::DesktopHasViewer(root + "HELP.TXT", dirs), c.text);
  }
  std::filesystem::remove_all(root);
}

// The sample's help names the keys of the window's commands as its tool buttons do, and the
// key that deletes a list row; it promises no search the code picker does not make.
TEST_F(ProgramWindow, TheSamplesHelpNamesTheKeysTheWindowHas) {
  OpenProgram();
  const std::string help = env.ReadFile(dir + "HELP.HTM");
  for (QAction* a : window->actions()) {
    const std::string key = a->shortcut().toString(QKeySequence::PortableText).toStdString();
    if (key.empty()) continue;
    EXPECT_NE(help.find("<kbd>" + key + "</kbd>"), std::string::npos) << a->objectName().toStdString() << " " << key;
  }
  EXPECT_NE(help.find("<kbd>Ctrl+Delete</kbd>"), std::string::npos);
  EXPECT_EQ(help.find("拼音"), std::string::npos);
}

// The form sits centred in the box, never nearer than 20 pixels to its left edge; a form
// wider than the box scrolls from that margin to its own right edge.
TEST_F(MainWindow, TheFormKeepsTwentyPixelsAtTheLeftAndIsCentredOtherwise) {
  Open();
  window->show();
  QScrollArea* box = window->DataBox();
  QWidget* form = sheet->Widget();
  struct Case {
    int windowWidth;
    int formWidth;
  } cases[] = {{1200, 400}, {694, 400}, {694, 800}, {1200, 1190}, {1200, 400}};
  int narrowCases = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowWidth) + " / " + std::to_string(c.formWidth));
    form->resize(c.formWidth, 560);
    window->resize(c.windowWidth, 600);
    QApplication::processEvents();
    const int viewport = box->viewport()->width();
    QScrollBar* bar = box->horizontalScrollBar();
    bar->setValue(bar->minimum());
    QApplication::processEvents();
    const int left = form->mapTo(box->viewport(), QPoint(0, 0)).x();
    // the form and its two margins do not fit
    if (viewport < c.formWidth + 40) {
      ++narrowCases;
      EXPECT_EQ(left, 20);
      bar->setValue(bar->maximum());
      QApplication::processEvents();
      EXPECT_EQ(form->mapTo(box->viewport(), QPoint(c.formWidth, 0)).x(), viewport) << "the right edge is reached";
    } else {
      EXPECT_GE(left, 20);
      EXPECT_NEAR(left, viewport - left - c.formWidth, 1) << "centred";
      EXPECT_EQ(bar->maximum(), 0) << "nothing to scroll";
    }
  }
  EXPECT_EQ(narrowCases, 2);
}

// "接收报送" asks for a package in an open dialog; its choice gets the default extension
// and is checked before the question.
TEST_F(MainWindow, TheReceiveDialogChoosesAPackageThatMustExist) {
  env.ReplaceFile(dir + "in.RPU", "package");
  std::string typed;
  int shown = 0;
  fileDialog = [&](QFileDialog& d) {
    ++shown;
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d.defaultSuffix(), "RPU");
    EXPECT_TRUE(d.nameFilters().join("|").startsWith(QStringLiteral("数据压缩文件 (*.RPU")))
        << d.nameFilters().join("|").toStdString();
    if (typed.empty()) return int(QDialog::Rejected);
    d.setDirectory(QString::fromStdString(dir));
    d.selectFile(QString::fromStdString(typed));
    static_cast<QDialog&>(d).accept();  // the file dialog's own accept, as its button runs it
    return d.result();
  };
  Open();
  struct Case {
    const char* typed;
    std::string error;     // "" none
    bool asked;            // the overwrite question came
  } cases[] = {
      {"", "", false},  // cancelled
      {"missing", "文件“" + dir + "missing.RPU”不存在！", false},
      {"in", "", true},
      {"in.RPU", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    typed = c.typed;
    errors.clear();
    script.Clear();
    script.Answers = {false};
    const int before = shown;
    window->TBImportClick();
    EXPECT_EQ(shown, before + 1);
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(script.Questions(),
              c.asked ? std::vector<std::string>{mainwin_text::ConfirmReceive} : std::vector<std::string>{});
  }
}

// The configured icon becomes the application's; a missing or refused one keeps the default.
TEST_F(MainWindow, TheConfiguredIconBecomesTheApplicationsIcon) {
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(QColor(200, 0, 0));
  QByteArray ico;
  QBuffer buffer(&ico);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "ICO"));
  env.ReplaceFile(dir + "PERSON.ICO", std::string(ico.constData(), static_cast<std::size_t>(ico.size())));
  struct Case {
    const char* icon;
    bool set;
  } cases[] = {{"PERSON.ICO", true}, {"NOICON.ICO", false}, {"../PERSON.ICO", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    QApplication::setWindowIcon(QIcon());
    WriteConfigWith("Icon", c.icon);
    Open();
    const QIcon icon = QApplication::windowIcon();
    EXPECT_EQ(!icon.isNull(), c.set);
    if (c.set) {
      EXPECT_EQ(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(200, 0, 0));
    }
    window.reset();
  }
  QApplication::setWindowIcon(QIcon());
}

// What the program's start gives the supplier: the driver that runs its idle handler from
// the event loop.
TEST_F(MainWindow, TheProgramsStartDrivesTheIdleHandler) {
  data.reset();
  SetUpProgramGround();
  std::string error;
  data = StartProgramData(QtProgramStart(dir, &env, SampleSettingsFile(dir), script), error);
  ASSERT_TRUE(data) << error;
  TIdleThread* idle = data->Data->Supplier().IdleThread();
  ASSERT_NE(idle, nullptr);
  EXPECT_FALSE(idle->Done());
  RunEventLoopUntil([&] { return idle->Done(); });
  EXPECT_TRUE(idle->Done()) << "the supplier's handler ran once the event loop waited";
}

// With no preset login in the settings the program's start asks through its login dialog.
TEST_F(MainWindow, WithoutAPresetLoginTheProgramAsksThroughItsLoginDialog) {
  data.reset();
  {
    TSettings settings(SampleSettingsFile(dir), DefaultFileEnv());
    settings.WriteString("Supplier", "PresetUserName", "");
  }
  struct Case {
    const char* button;
    const char* user;
    const char* error;  // "" when the start succeeds
  };
  const Case cases[] = {
      {"确定(&O)", "clerk", ""},
      {"取消(&C)", "", "由于取消登录. 没有打开系统"},
  };
  for (const auto& c : cases) {
    QString systemText;
    gui::test::OnNextModal([&](QWidget* w) {
      auto* dlg = dynamic_cast<TTAVPasswordDlg*>(w);
      ASSERT_NE(dlg, nullptr);
      systemText = dlg->Memo1->toPlainText();
      dlg->Edit1->setText("clerk");
      dlg->Password->setText("Clerk2026");
      gui::test::ClickButton(w, QString::fromUtf8(c.button));
    });
    std::string error;
    data = StartProgramData(QtProgramStart(dir, &env, SampleSettingsFile(dir), script), error);
    EXPECT_EQ(error, c.error) << c.button;
    EXPECT_EQ(systemText, QStringLiteral("Local")) << c.button;
    if (data) {
      EXPECT_EQ(data->Data->Supplier().UserName(), c.user);
    }
    data.reset();
  }
}

// On a system set to English, Qt's own dialogs and the calendar still speak Chinese.
TEST(ProgramGround, QtsOwnDialogsAndTheCalendarSpeakChinese) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(InstallChineseTranslations());
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog);
  const QLabel* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  ASSERT_NE(lookIn, nullptr);
  EXPECT_NE(lookIn->text(), QStringLiteral("Look in:"));
  QCalendarWidget calendar;
  EXPECT_EQ(calendar.locale().monthName(1), QStringLiteral("一月"));
  EXPECT_EQ(calendar.locale().standaloneDayName(1, QLocale::ShortFormat), QStringLiteral("周一"));
}

TEST_F(MainWindow, AConfigurationWithoutDataSheetSaysSoAndClosesTheWindow) {
  WriteConfig("[CONFIG]\nDBID=RYXX\n");
  Open();
  window->show();
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_NE(script.Messages()[0].find("DataSheet"), std::string::npos);
  for (int i = 0; i < 20 && window->isVisible(); ++i) QApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(env.FileExists(DataFile()));
}

TEST_F(ProgramWindow, ShowsTheFirstPageOfThePersonsFormAndSavesIt) {
  OpenProgram();
  ASSERT_TRUE(script.Messages().empty()) << script.Messages()[0];
  ASSERT_NE(window->Sheet(), nullptr);
  EXPECT_TRUE(window->Core().StartComplete());
  EXPECT_EQ(window->Sheet()->PageIndex(), 0);
  EXPECT_EQ(window->Sheet()->PageCount(), 5);
  EXPECT_FALSE(window->Button("TBPriorPage")->isEnabled());
  window->TBNextPageClick();
  EXPECT_EQ(window->Sheet()->PageIndex(), 1);
  EXPECT_TRUE(window->close());
  // the saved working copies start the next window
  const std::string saved = env.ReadFile(DataFile());
  EXPECT_GT(saved.size(), 1000u);
  window.reset();
  OpenProgram();
  EXPECT_TRUE(script.Messages().empty());
  EXPECT_TRUE(window->Core().StartComplete());
  EXPECT_EQ(window->Sheet()->PageCount(), 5);
}

// The sample's report menu offers the full report: it runs after the check and shows the
// person's pages in its preview.
TEST_F(ProgramWindow, TheSamplesReportMenuPrintsTheFullReport) {
  OpenProgram();
  QAction* full = nullptr;
  for (QAction* a : window->PopupMenu1()->actions())
    if (a->text() == QStringLiteral("人员信息采集表")) full = a;
  ASSERT_NE(full, nullptr);
  int pages = 0;
  QString label;
  gui::test::OnNextModal([&](QWidget* modal) {
    if (auto* preview = dynamic_cast<gui::TFullPreviewDlg*>(modal)) {
      for (int i = 0; i < 50 && preview->PageNo() != 1; ++i) QApplication::processEvents();
      pages = preview->PageCount();
      label = preview->windowTitle();
    }
    modal->close();
  });
  full->trigger();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(pages, 5);
}

// The count shows for the plain memo editor only and follows its text: a letter and a
// Chinese character count one each.
TEST_F(ProgramForm, TheCharacterCountFollowsTheMemoEditor) {
  OpenProgram();
  ASSERT_NE(Form(), nullptr);
  struct Case {
    const char* field;
    bool counted;
  } cases[] = {{"A0195", true}, {"A0101", false}, {"A0197", false}, {"A0195", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(SelectField(c.field));
    EXPECT_EQ(window->Panel_StrCount()->isHidden(), !c.counted);
    if (!c.counted) continue;
    auto* memo = dynamic_cast<QPlainTextEdit*>(Form()->Editor());
    ASSERT_NE(memo, nullptr);
    auto shown = [&] { return window->Label_Count()->text().toInt(); };
    auto counted = [&] { return StrCharCount(memo->toPlainText().toStdString()); };
    const int before = shown();
    EXPECT_EQ(before, counted());
    for (const char* ch : {"a", "b", "中", "文", "，", "1"}) {
      Type(QString::fromUtf8(ch));
      EXPECT_EQ(shown(), counted()) << ch;
    }
    EXPECT_GE(shown(), before + 5);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(memo, &back);
    EXPECT_EQ(shown(), counted());
  }
}

// With the memo's count shown the tool bar keeps every button in sight, 退出 too, and the
// count's explanation shows whole: the panel grows when the window is too narrow for it.
TEST_F(ProgramForm, TheCountPanelLeavesTheToolBarWholeAndShowsAllItsText) {
  OpenProgram();
  ASSERT_TRUE(SelectField("A0195"));
  ASSERT_FALSE(window->Panel_StrCount()->isHidden());
  auto* explanation = window->Panel_StrCount()->findChild<QLabel*>(QStringLiteral("Label5"));
  ASSERT_NE(explanation, nullptr);
  QWidget* panel = window->menuWidget();
  for (int width : {1280, 874, 640}) {
    SCOPED_TRACE(width);
    window->resize(width, 800);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    for (QToolButton* b : window->ToolBar1()->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (b->toolTip().isEmpty()) continue;  // the tool bar's own overflow button
      EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
      EXPECT_TRUE(window->ToolBar1()->rect().contains(b->geometry())) << b->objectName().toStdString();
    }
    auto* overflow = window->ToolBar1()->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    EXPECT_TRUE(!overflow || !overflow->isVisible());
    // The whole text: as high as its lines at its width, inside the panel and the window.
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
    const QRect inPanel(explanation->mapTo(panel, QPoint(0, 0)), explanation->size());
    EXPECT_TRUE(panel->rect().contains(inPanel));
    EXPECT_LE(panel->width(), window->width());
  }
}

// The sample's own check: the person deleted, every cell of the first page filled in
// through the form's editors, a row added to every list, saved and checked: the check
// passes, the person gets its number and every row its sequence number though neither
// has a cell.
TEST_F(ProgramForm, APersonStartedFromNothingPassesTheCheck) {
  OpenForm();
  window->Core().ClearAll();
  ASSERT_TRUE(errors.empty()) << errors[0];
  // Valid values, typed as a person types them.
  const std::map<std::string, std::string> values = {
      {"A01__A0101", "王晓明"}, {"A01__A0107", "2"}, {"A01__A0111", "1990/05/17"}, {"A01__A0117", "01"},
      {"A01__A0114", "3201"}, {"A01__A0115", "320102"}, {"A01__A0141", "01"}, {"A01__A0144", "2010/07/01"},
      {"A01__A0134", "2012/08/01"}, {"A01__A0184", "320102199005171241"}, {"A01__A0171", "21"},
      {"A01__A0174", "408"}, {"A01__A0177", "工程师"}, {"A01__A0187", "1"}, {"A01__A0195", "2008年至2012年在南京大学学习。"},
      {"A01__A0197", "无"},
      {"A08__A0801", "2008/09/01"}, {"A08__A0804", "2012/06/30"}, {"A08__A0807", "南京大学"},
      {"A08__A0811", "计算机科学与技术"}, {"A08__A0814", "21"}, {"A08__A0817", "408"},
      {"A19__A1901", "2012/08/01"}, {"A19__A1907", "南京市某公司"}, {"A19__A1911", "工程师"},
      {"A79__A7901", "10"}, {"A79__A7904", "李华"}, {"A79__A7911", "13"},
      {"A14__A1401", "先进工作者"}, {"A14__A1404", "奖励"}, {"A14__A1407", "2020/12/30"},
      {"A15__A1521", "2024"}, {"A15__A1517", "1"}, {"A15__A1524", "南京市某公司"},
  };
  auto fieldOf = [](const std::string& ref) {
    const auto dot = ref.rfind('.');
    return dot == std::string::npos ? ref : ref.substr(dot + 1);
  };
  // Types text into the editor of the selected cell and ends the edit.
  auto typeIn = [&](const std::string& utf8) {
    QWidget* editor = Form()->Editor();
    if (!editor) return false;
    editor->setFocus();
    QApplication::processEvents();
    const QString text = QString::fromStdString(utf8);
    if (auto* line = dynamic_cast<QLineEdit*>(editor)) {
      line->selectAll();
      QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
      QApplication::sendEvent(line, &del);
      QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
      QApplication::sendEvent(line, &home);
      for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(line, &press);
      }
    } else if (auto* memo = dynamic_cast<QPlainTextEdit*>(editor)) {
      memo->selectAll();
      memo->insertPlainText(text);
    } else if (auto* rich = dynamic_cast<QTextEdit*>(editor)) {
      rich->selectAll();
      rich->insertPlainText(text);
    } else {
      return false;  // a picture or a document: not typed
    }
    QApplication::processEvents();
    Form()->PostEditor();
    return true;
  };
  // Every cell of the first page, a list's columns in their first (blank) row.
  std::set<std::string> typed, notTyped;
  Form()->SetPage(0);
  for (int i = 0; i < Form()->CellRectCount(); ++i) {
    Form()->SelectCell(i);
    const std::string field = fieldOf(Form()->CurrentFieldName());
    if (field.empty() || typed.count(field)) continue;
    const auto v = values.find(field);
    if (v == values.end()) {
      notTyped.insert(field);
      continue;
    }
    ASSERT_TRUE(typeIn(v->second)) << field;
    ASSERT_TRUE(errors.empty()) << field << ": " << errors[0];
    typed.insert(field);
  }
  EXPECT_EQ(notTyped, (std::set<std::string>{"A01__A0194"})) << "only the photo is not typed";

  EXPECT_GE(typed.size(), 20u);
  // A row in every other list, wherever it is.
  for (const auto& [field, value] : values) {
    if (typed.count(field) || field.rfind("A01__", 0) == 0) continue;
    if (!SelectField(field)) continue;  // a column the form does not show
    ASSERT_TRUE(typeIn(value)) << field;
    ASSERT_TRUE(errors.empty()) << field << ": " << errors[0];
    typed.insert(field);
  }
  window->Core().SaveForm();
  try {
    window->Core().CheckData();
  } catch (const std::exception& e) {
    FAIL() << "the check refused the person: " << e.what();
  }
  // The database holds the person, numbered, with one numbered row in every list.
  TClientDS* root = window->Core().RootDB()->Root();
  TDataSet* person = root->DataSet();
  ASSERT_EQ(person->RecordCount(), 1);
  EXPECT_EQ(person->FieldByName("A01__A0100")->AsString(), "0001");
  EXPECT_EQ(person->FieldByName("A01__A0101")->AsString(), "王晓明");
  EXPECT_EQ(person->FieldByName("A01__A0184")->AsString(), "320102199005171241");
  const std::map<std::string, std::string> sequence = {
      {"A08", "A08__A0800"}, {"A19", "A19__A1900"}, {"A79", "A79__A7900"}, {"A14", "A14__A1400"}, {"A15", "A15__A1521"}};
  for (int c = 0; c < root->GetChildCount(); ++c) {
    TClientDS* node = root->GetChild(c);
    SCOPED_TRACE(node->DataSetName());
    TDataSet* rows = node->DataSet();
    rows->First();
    EXPECT_EQ(rows->RecordCount(), 1);
    const auto seq = sequence.find(node->DataSetName());
    ASSERT_NE(seq, sequence.end());
    EXPECT_FALSE(rows->FieldByName(seq->second)->IsNull());
    if (seq->first != "A15") {
      EXPECT_EQ(rows->FieldByName(seq->second)->AsInteger(), 1);
    }
    EXPECT_EQ(rows->FieldByName(node->DataSetName() + "__A0100")->AsString(), "0001");
  }
}

// The lists of the form as the person fills them in: a row of a list is begun in its blank
// row, saved with Ctrl+S and checked or not.
class ProgramLists : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    OpenForm();
  }
  // Ctrl+S, the question whether to check answered as given.
  void Save(bool check) {
    script.Clear();
    errors.clear();
    script.Answers = {check};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
  }
  // The rows of a list in the form's working copy (its blank row not counted) and in the
  // database.
  int CopyRows(const std::string& list) {
    TDataStorer* store = Form()->DataStorer();
    TDataSet& copy = *store->DataSets(store->IndexOfTitle(list));
    int n = 0;
    for (copy.First(); !copy.Eof(); copy.Next()) n += copy.FieldByName(kBlankFlagField)->AsInteger() == 100 ? 0 : 1;
    return n;
  }
  int StoredRows(const std::string& list) {
    return window->Core().RootDB()->Root()->FindByAlias(list)->DataSet()->RecordCount();
  }
  std::string CopyText(const std::string& list, int record, const std::string& field) {
    TDataSet& copy = *Form()->DataStorer()->DataSets(Form()->DataStorer()->IndexOfTitle(list));
    copy.SetRecNo(record + 1);
    return copy.FieldByName(field)->AsString();
  }
};

// The blank row of 学历学位 with only 所学专业 and 学历: saving without the check keeps it in
// the form; the check, instead of dropping it and calling the data valid, refuses it for
// each required field it lacks (入学时间, then 学校名称) and shows that field; with them the
// row is written.
TEST_F(ProgramLists, ASchoolingRowWithoutItsSchoolIsRefusedByTheCheckNotDropped) {
  const int blank = StoredRows("学历学位");
  ASSERT_TRUE(SelectCellOf("A08__A0811", blank));
  TypeIn("软件工程");
  ASSERT_TRUE(SelectCellOf("A08__A0814", blank));
  TypeIn("21");
  Save(false);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(CopyRows("学历学位"), blank + 1);
  Save(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("学历学位 字段 入学时间 为必录字段"), std::string::npos) << errors[0];
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  // the form shows the fault on the row, which is kept
  EXPECT_EQ(Form()->CurrentFieldName(), "A08__A0801");
  EXPECT_EQ(Form()->CellRects()[static_cast<std::size_t>(Form()->CellIndex())].RecordIndex, blank);
  EXPECT_EQ(CopyRows("学历学位"), blank + 1);
  EXPECT_EQ(CopyText("学历学位", blank, "A08__A0811"), "软件工程");
  EXPECT_EQ(StoredRows("学历学位"), blank);
  TypeIn("2012/09/01");
  Save(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("学历学位 字段 学校名称 为必录字段"), std::string::npos) << errors[0];
  EXPECT_EQ(Form()->CurrentFieldName(), "A08__A0807");
  TypeIn("南京大学");
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(StoredRows("学历学位"), blank + 1);
}

// Each field the person types in a list, typed alone into the list's blank row: the check
// keeps the row and refuses it (a required field or a rule of its list), showing it; typed
// away again, the row is wholly empty and the check drops it and finds the data valid. One
// test per list (its table's name), for the time of each.
class ProgramListRows : public ProgramLists, public ::testing::WithParamInterface<const char*> {};
TEST_P(ProgramListRows, ARowBegunInAnyFieldIsCheckedAndARowLeftEmptyIsDropped) {
  const struct {
    const char* list;
    const char* field;
    const char* text;
  } cases[] = {
      {"学历学位", "A08__A0801", "2012/09/01"}, {"学历学位", "A08__A0804", "2016/06/30"},
      {"学历学位", "A08__A0807", "南京大学"}, {"学历学位", "A08__A0811", "软件工程"},
      {"学历学位", "A08__A0814", "21"}, {"工作经历", "A19__A1901", "2016/07/01"},
      {"工作经历", "A19__A1904", "2018/12/31"}, {"工作经历", "A19__A1907", "示例市某公司"},
      {"工作经历", "A19__A1911", "工程师"}, {"工作经历", "A19__A1914", "王明"},
      {"家庭成员及社会关系", "A79__A7901", "12"}, {"家庭成员及社会关系", "A79__A7904", "李华"},
      {"家庭成员及社会关系", "A79__A7907", "1990/01/01"}, {"家庭成员及社会关系", "A79__A7911", "13"},
      {"家庭成员及社会关系", "A79__A7914", "示例市某公司职员"}, {"奖惩情况", "A14__A1401", "先进工作者"},
      {"奖惩情况", "A14__A1404", "奖励"}, {"奖惩情况", "A14__A1407", "2020/12/30"},
      {"奖惩情况", "A14__A1411", "示例市人民政府"}, {"年度考核", "A15__A1521", "2020"},
      {"年度考核", "A15__A1517", "1"}, {"年度考核", "A15__A1524", "示例市某单位"},
  };
  int typed = 0;
  for (const auto& c : cases) {
    if (std::string(c.field).rfind(std::string(GetParam()) + "__", 0) != 0) continue;
    SCOPED_TRACE(c.field);
    ++typed;
    const int blank = StoredRows(c.list);
    ASSERT_TRUE(SelectCellOf(c.field, blank));
    TypeIn(c.text);
    ASSERT_FALSE(CopyText(c.list, blank, c.field).empty());
    Save(true);
    ASSERT_EQ(errors.size(), 1u) << (script.Messages().empty() ? "" : script.Messages()[0]);
    EXPECT_EQ(errors[0].rfind(c.list, 0), 0u) << errors[0];
    EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
    // the form shows the fault on the row
    int page = 0;
    std::string title, field;
    ASSERT_TRUE(SplitCellKey(Form()->CurrentCellKey(), page, title, field));
    EXPECT_EQ(title, c.list);
    EXPECT_EQ(Form()->CellRects()[static_cast<std::size_t>(Form()->CellIndex())].RecordIndex, blank);
    EXPECT_EQ(CopyRows(c.list), blank + 1);
    EXPECT_EQ(StoredRows(c.list), blank);
    ASSERT_TRUE(SelectCellOf(c.field, blank));
    TypeIn("");
    Save(true);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
    EXPECT_EQ(StoredRows(c.list), blank);
  }
  EXPECT_GE(typed, 3);
}
INSTANTIATE_TEST_SUITE_P(EachList, ProgramListRows, ::testing::Values("A08", "A19", "A79", "A14", "A15"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// 保存 answered 是 on the form as the program opens it, with the window active: once the
// check finds nothing the editor is where it was, on an inserted page too: the same page,
// cell and record, with the focus, and the next keys go into that record.
class SavingWithTheCheck : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    OpenProgram();
    ActivateWindow();
    form = Form();
    ASSERT_NE(form, nullptr);
  }
  // Moves the editor to the cell of a key and record on an output page.
  bool Select(int page, const std::string& key, int record) {
    form->SetPage(page);
    for (int i = 0; i < form->CellRectCount(); ++i) {
      const TEFCellRect& r = form->CellRects()[static_cast<std::size_t>(i)];
      if (form->CellKey(r.KeyIndex) != key || r.RecordIndex != record) continue;
      form->SelectCell(i);
      QApplication::processEvents();
      return form->CellIndex() == i;
    }
    return false;
  }
  // Keys as the window system delivers them to the focused control.
  void Keys(const QString& text) {
    for (const QChar ch : text) {
      QWidget* w = QApplication::focusWidget();
      if (ch.unicode() < 128) {
        QTest::keyClick(w, static_cast<char>(ch.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      }
      QApplication::processEvents();
    }
  }
  void Key(Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
  }
  // Ctrl+S, 是 to the question: the check passes.
  void SaveAndCheck() {
    script.Clear();
    script.Answers = {true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
    EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  }
  // The editor on that page, cell and record, with the focus and that text.
  void ExpectEditor(int page, const std::string& key, int record, const std::string& text) {
    EXPECT_EQ(form->PageIndex(), page);
    EXPECT_EQ(form->CurrentCellKey(), key);
    ASSERT_GE(form->CellIndex(), 0);
    EXPECT_EQ(form->CellRects()[static_cast<std::size_t>(form->CellIndex())].RecordIndex, record);
    auto* line = dynamic_cast<QLineEdit*>(form->Editor());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), text);
    EXPECT_TRUE(line->hasFocus());
  }
  // A field of a working copy's record (recNo from 1).
  std::string Value(const std::string& title, int recNo, const std::string& field) {
    TDataSet* copy = window->Core().RootDB()->Root()->FindByAlias(title)->StoreDataSet();
    copy->SetRecNo(recNo);
    return copy->FieldByName(field)->AsString();
  }

  TEFDataSheet* form = nullptr;
};

// A fifth and a sixth member typed into the family: the sixth is on the list's inserted page.
TEST_F(SavingWithTheCheck, TheEditorStaysOnTheFamilysInsertedPage) {
  const std::string relation = "1<A79__A7901>家庭成员及社会关系", name = "1<A79__A7904>家庭成员及社会关系";
  ASSERT_TRUE(Select(1, relation, 4));
  Keys(QStringLiteral("23"));
  Key(Qt::Key_Tab);
  Keys(QStringLiteral("李子涵"));
  ASSERT_TRUE(Select(2, relation, 5)) << "the sixth member's row is on the inserted page";
  Keys(QStringLiteral("33"));
  Key(Qt::Key_Tab);
  Keys(QStringLiteral("李子萱"));
  ASSERT_EQ(form->CurrentCellKey(), name);
  SaveAndCheck();
  ExpectEditor(2, name, 5, "李子萱");
  Key(Qt::Key_End);
  Keys(QStringLiteral("甲"));
  form->PostEditor();
  EXPECT_EQ(Value("家庭成员及社会关系", 6, "A79__A7904"), "李子萱甲");
  EXPECT_EQ(Value("家庭成员及社会关系", 2, "A79__A7904"), "周淑华");
  EXPECT_TRUE(errors.empty()) << errors[0];
}

// The sample's appraisals have an inserted page without a row added.
TEST_F(SavingWithTheCheck, TheEditorStaysOnTheAppraisalsInsertedPage) {
  const std::string unit = "2<A15__A1524>年度考核", office = "示例市人力资源和社会保障局";
  ASSERT_TRUE(Select(3, unit, 4));
  Key(Qt::Key_End);
  Keys(QStringLiteral("办"));
  SaveAndCheck();
  ExpectEditor(3, unit, 4, office + "办");
  Key(Qt::Key_End);
  Keys(QStringLiteral("甲"));
  form->PostEditor();
  EXPECT_EQ(Value("年度考核", 5, "A15__A1521"), "2025");
  EXPECT_EQ(Value("年度考核", 5, "A15__A1524"), office + "办甲");
  EXPECT_EQ(Value("年度考核", 1, "A15__A1524"), office);
  EXPECT_TRUE(errors.empty()) << errors[0];
}

// The sample's ordinary user (clerk, logged in by the settings' preset login): he may edit
// every table of the person and add rows to it, remove rows of the five lists, but not
// delete the person (基本情况). The check writes the person by deleting every stored record
// and appending the form's again; it is judged by what it does to his records.

class ClerksForm : public ProgramLists {
 protected:
  void BeforeStart() override { PresetClerksLogin(dir); }
  void SetUp() override {
    ProgramLists::SetUp();
    ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
  }
  std::string TableFile(const std::string& table) { return env.ReadFile(dir + "LCLUser/" + table); }
  // Ctrl+Delete on the record's cell of the field: the form takes the row out of its list.
  void RemoveRow(const std::string& field, int record) {
    ASSERT_TRUE(SelectCellOf(field, record));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
    QApplication::sendEvent(Form()->Editor(), &press);
    QApplication::processEvents();
  }
};

// His edits of the base data and of a school pass the check and reach the tables.
TEST_F(ClerksForm, EditsOfTheBaseDataAndOfAListRowPassTheCheck) {
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("高级工程师");
  ASSERT_TRUE(SelectCellOf("A08__A0807", 1));
  TypeIn("河海大学");
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"高级工程师"}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "河海大学", "南京大学"}));
  EXPECT_FALSE(window->Sheet()->Modified());
}

// Every report of the menu checks his edit first, and then shows its preview.
TEST_F(ClerksForm, EveryReportOfTheMenuRunsAfterHisEdit) {
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("高级工程师");
  int reports = 0;
  for (QAction* report : window->PopupMenu1()->actions()) {
    if (report->isSeparator()) continue;
    SCOPED_TRACE(report->text().toStdString());
    ++reports;
    errors.clear();
    QString shown;
    gui::test::OnNextModal([&](QWidget* modal) {
      shown = modal->windowTitle();
      modal->close();
    });
    report->trigger();
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(shown, QStringLiteral("预览"));
  }
  EXPECT_EQ(reports, 9);
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"高级工程师"}));
}

// A school he takes out of the list is deleted by the check; 删除 of the person stays his
// to be refused, and leaves the tables as they were.
TEST_F(ClerksForm, ARowRemovedFromAListIsDeletedWhileTheWholePersonIsNot) {
  RemoveRow("A08__A0807", 1);
  ASSERT_EQ(CopyRows("学历学位"), 2);
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "南京大学"}));
  const std::string a01 = TableFile("A01"), a08 = TableFile("A08");
  DeleteThePerson();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "没有删除“基本情况”记录的权限");
  EXPECT_EQ(TableFile("A01"), a01);
  EXPECT_EQ(TableFile("A08"), a08);
  EXPECT_EQ(StoredRows("学历学位"), 2);
}

// The same user without the right to delete schools.
class ClerksFormWithoutDeletingSchools : public ClerksForm {
 protected:
  void BeforeStart() override {
    ClerksForm::BeforeStart();
    SetDeleteRight("clerk", {"A08"}, false);
    StopSupplier();
  }
};

// A school already out of the list (the form's file holds a removal the form made before
// it refused such removals): the check is refused naming the list and the school, and,
// asked whether to put the school back, answered 否: nothing of it is written, his edit of
// the base data neither; the form keeps what he did.
TEST_F(ClerksFormWithoutDeletingSchools, ARowRemovedIsRefusedNamingTheListAndNothingIsWritten) {
  const std::string a01 = TableFile("A01"), a08 = TableFile("A08");
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("高级工程师");
  TDataStorer* store = Form()->DataStorer();
  TDataSet& schools = *store->DataSets(store->IndexOfTitle("学历学位"));
  schools.SetRecNo(2);
  schools.Delete();
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(script.Questions().size(), 2u);
  EXPECT_EQ(script.Questions()[1],
            "没有删除“学历学位”记录的权限：\r\n学历学位：东南大学\r\n\r\n是否将这些记录恢复为已存储的内容？");
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(TableFile("A01"), a01);
  EXPECT_EQ(TableFile("A08"), a08);
  EXPECT_EQ(StoredRows("学历学位"), 3);
  EXPECT_EQ(CopyRows("学历学位"), 2);
  EXPECT_TRUE(window->Sheet()->Modified());
}

// Ctrl+Delete on a stored school is refused at once, in the check's words, and the row
// stays; a school added in this session goes as before; the check then passes, and the
// tables keep their schools.
TEST_F(ClerksFormWithoutDeletingSchools, AStoredSchoolIsNotRemovedWhileOneAddedIs) {
  const std::vector<std::string> schools = Stored("A08", "A08__A0807");
  ASSERT_EQ(schools.size(), 3u);
  RemoveRow("A08__A0807", 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "没有删除“学历学位”记录的权限");
  EXPECT_EQ(CopyRows("学历学位"), 3);
  EXPECT_EQ(CopyText("学历学位", 1, "A08__A0807"), schools[1]);
  EXPECT_FALSE(window->Sheet()->Modified());
  errors.clear();
  ASSERT_TRUE(SelectCellOf("A08__A0807", 3));
  TypeIn("河海大学");
  ASSERT_TRUE(SelectCellOf("A08__A0801", 3));
  TypeIn("2010/09/01");
  ASSERT_EQ(CopyRows("学历学位"), 4);
  RemoveRow("A08__A0807", 3);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(CopyRows("学历学位"), 3);
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), schools);
  EXPECT_EQ(Stored("A08", "A08__A0800"), (std::vector<std::string>{"1", "2", "3"}));
}

// A 考核年度 that another row of 年度考核 holds, typed into its blank row, as the supervisor
// and as the clerk: the check refuses it in Chinese before anything is written, naming the
// list, the rows and the field, with the editor on the row; another year then passes.
class AYearTypedTwice : public ClerksForm, public ::testing::WithParamInterface<std::string> {
 protected:
  void BeforeStart() override {
    if (GetParam() == "clerk") ClerksForm::BeforeStart();
  }
  void SetUp() override {
    ProgramLists::SetUp();
    ASSERT_EQ(data->Data->Supplier().UserName(), GetParam());
  }
};
TEST_P(AYearTypedTwice, IsRefusedNamingTheListTheRowAndTheFieldAndNothingIsWritten) {
  const std::vector<std::string> years = Stored("A15", "A15__A1521");
  ASSERT_EQ(years, (std::vector<std::string>{"2021", "2022", "2023", "2024", "2025"}));
  const int blank = StoredRows("年度考核");
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  ASSERT_TRUE(SelectCellOf("A15__A1521", blank));
  TypeIn("2021");
  ASSERT_TRUE(SelectCellOf("A15__A1517", blank));
  TypeIn("1");
  Save(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "年度考核\r\n第6行与第1行的 考核年度 都是 2021，不能重复");
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(Form()->CurrentFieldName(), "A15__A1521");
  EXPECT_EQ(Form()->CellRects()[static_cast<std::size_t>(Form()->CellIndex())].RecordIndex, blank);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), tables);
  EXPECT_TRUE(window->Sheet()->Modified());
  TypeIn("2020");
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  std::vector<std::string> now = Stored("A15", "A15__A1521");
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"2020", "2021", "2022", "2023", "2024", "2025"}));
}
INSTANTIATE_TEST_SUITE_P(AsEitherUser, AYearTypedTwice, ::testing::Values(std::string(SampleSupervisor), "clerk"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "clerk" ? "Clerk" : "Supervisor";
                         });

// The check writes the ".PD" once, after its commit.
TEST_F(ProgramForm, ACheckWritesTheDataFileOnce) {
  OpenProgram();
  ASSERT_TRUE(SelectField("A0195"));
  Type(QStringLiteral("长"));
  int writes = 0;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    if (step == TFileStep::Rename && path.find("RYXX.PD") != std::string::npos) ++writes;
    return 0;
  });
  window->Core().CheckData();
  env.SetHook(nullptr);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(env.FileExists(DataFile()));
  EXPECT_FALSE(window->Sheet()->Modified());
}

// The scanner the program makes from its settings reaches the form's picture editor and
// its picture dialog: the scanning commands are offered (without a device they say so), and
// a scan goes to the backend the settings name when it exists and finds a device.
TEST_F(ProgramForm, TheProgramsScannerReachesTheFormsPictureEditorAndDialog) {
  // Nothing named means SANE: here with no device backend configured (a folder of the
  // test's own), so the test neither depends on the machine's devices nor loads them.
  std::filesystem::create_directories(dir + "sane.d");
  env.ReplaceFile(dir + "sane.d/dll.conf", "");
  ::setenv("SANE_CONFIG_DIR", (dir + "sane.d").c_str(), 1);
  TSettings settings(dir + "settings.ini", env);
  TStandInScannerBackend* device = nullptr;
  TScannerBackends withDevice = BuiltInScannerBackends();
  withDevice.Add("stand-in", [&device] {
    auto b = std::make_unique<TStandInScannerBackend>(std::vector<std::string>{"平板扫描仪"});
    device = b.get();
    return b;
  });
  struct Case {
    const char* what;
    const char* setting;
    const TScannerBackends& backends;
    bool offered;
  } cases[] = {
      {"nothing named", "", BuiltInScannerBackends(), false},
      {"a backend the program lacks", "stand-in", BuiltInScannerBackends(), false},
      {"a backend with a device", "Stand-In", withDevice, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device = nullptr;
    settings.WriteString(kScannerSettingsKey, kScannerBackendValue, c.setting);
    OpenProgram(MakeProgramScanner(c.backends, settings));
    ASSERT_TRUE(SelectField("A0194"));
    auto* picture = dynamic_cast<TDBPicture*>(Form()->Editor());
    ASSERT_NE(picture, nullptr);
    picture->UpdateMenu();
    for (const char* item : {"MScanner", "MScan"})
      EXPECT_TRUE(picture->Menu().findChild<QAction*>(item)->isEnabled()) << item;
    std::optional<bool> dialogOffers;  // set when the dialog ran
    Form()->ExecDialog = [&](QDialog& dialog) {
      if (auto* d = dynamic_cast<TGetPictDlg*>(&dialog))
        dialogOffers = d->ScanSelectButton().isEnabled() && d->ScanButton().isEnabled();
      return static_cast<int>(QDialog::Rejected);
    };
    Form()->PostDialog(TEFDataSheet::TDialogKind::Picture);
    QApplication::processEvents();
    EXPECT_EQ(dialogOffers, std::optional<bool>(true));
    if (!c.offered) {
      std::string message;
      try {
        picture->Scan();
      } catch (const std::exception& e) {
        message = e.what();
      }
      EXPECT_EQ(message, kNoScanSource);
    }
    if (c.offered) {
      ASSERT_NE(device, nullptr);
      QImage scanned(30, 20, QImage::Format_RGB32);
      scanned.fill(Qt::green);
      device->Answers = {TStandInScannerBackend::Picture(ImageToBitmapGraphic(scanned))};
      picture->findChild<QAction*>("MScan")->trigger();
      ASSERT_EQ(device->Calls.size(), 1u);
      EXPECT_EQ(device->Calls[0].first, "平板扫描仪");
      EXPECT_EQ(picture->Picture().Graphic().Width(), 30);
    }
    window.reset();
  }
}

TEST_F(ProgramWindow, ADamagedDataFileIsSetAsideAndNeverWritten) {
  const std::string damaged("\x00\x01\xff\xff garbage that is no form data file", 37);
  const std::string aside = dir + "RYXX.(已损坏).PD";
  env.ReplaceFile(DataFile(), damaged);
  OpenProgram();
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_NE(script.Messages()[0].find("“" + DataFile() + "”不能读取"), std::string::npos) << script.Messages()[0];
  EXPECT_NE(script.Messages()[0].find("“" + aside + "”"), std::string::npos) << script.Messages()[0];
  EXPECT_TRUE(window->Core().StartComplete());
  window->TBCheckClick();
  EXPECT_TRUE(window->close());
  window.reset();
  EXPECT_EQ(env.ReadFile(aside), damaged);
  EXPECT_NE(env.ReadFile(DataFile()), damaged);
}

// A saved data file damaged inside a data packet, or cut short, is reported in Chinese.
TEST_F(ProgramWindow, ADamagedDataFileIsReportedInChinese) {
  OpenProgram();
  ASSERT_TRUE(window->close());
  window.reset();
  const std::string saved = env.ReadFile(DataFile());
  const std::size_t packet = saved.find("DPKT");
  ASSERT_NE(packet, std::string::npos);
  std::string flipped = saved;
  flipped[packet + 40] = static_cast<char>(flipped[packet + 40] ^ 0x55);
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"a packet's byte changed", flipped, "不能读取：文件中“基本情况”的数据已经损坏。"},
      {"cut short in its head", saved.substr(0, 3), "不能读取：文件不完整（可能在写入或复制时被截断），或者已经损坏。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.ReplaceFile(DataFile(), c.bytes);
    script.Clear();
    OpenProgram();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_NE(script.Messages()[0].find(c.says), std::string::npos) << script.Messages()[0];
    for (const char* english : {"Stream", "packet", "damaged", "error"})
      EXPECT_EQ(script.Messages()[0].find(english), std::string::npos) << script.Messages()[0];
    window.reset();
  }
}

// "接收报送" through the program's own exchange: a package of the sample person received
// over a local record that differs from it.
class ProgramReceive : public ProgramWindow {
 protected:
  static constexpr const char* kName = "A01__A0101";
  void SetUp() override {
    ProgramWindow::SetUp();
    package = dir + "person.RPU";
    TRootDB tree(data->Data->Supplier(), data->Data->Dictionary());
    tree.SetDBName("RYXX");
    tree.Open();
    received = tree.Root()->DataSet()->FieldByName(kName)->AsString();
    receive_test::GeneratePackage(tree, env, *sessions, package, false);
    TDataSet* person = tree.Root()->DataSet();
    person->Edit();
    person->FieldByName(kName)->SetAsString("本地姓名");
    person->Post();
    chooseReceiveFile = [this] { return chosen; };
    chosen = package;
  }
  // The person's name in the table, and in the form's working copy.
  std::string TableName() {
    const auto rows = receive_test::SortedRows(data->Data->Supplier(), "A01", {kName});
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  std::string FormName() {
    TDataSet* copy = window->Core().RootDB()->Root()->StoreDataSet();
    return copy ? copy->FieldByName(kName)->AsString() : "no copy";
  }
  // Every file of the program folder but the packages and the operation log (which keeps
  // what was tried, rolled back or not).
  std::map<std::string, std::string> ProgramFiles() {
    auto files = FolderBytes(dir);
    for (auto it = files.begin(); it != files.end();) {
      const std::string& name = it->first;
      const bool skip = (name.size() > 4 && name.substr(name.size() - 4) == ".RPU") || name.rfind("LCLSys/L_Log", 0) == 0;
      it = skip ? files.erase(it) : std::next(it);
    }
    return files;
  }

  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  TReceivingExchange receiving{env, script, sessions};
  std::string package, chosen, received;
};

TEST_F(ProgramReceive, TheReceivedPersonReplacesTheLocalOneAndTheFormAndDataFileFollow) {
  OpenProgram(nullptr, &receiving);
  ASSERT_TRUE(window->Core().StartComplete());
  ASSERT_NE(received, "本地姓名");
  EXPECT_EQ(FormName(), "本地姓名");
  window->Core().SaveForm();
  ASSERT_TRUE(env.FileExists(DataFile()));
  script.Answers = {true};
  std::erase_if(script.Boxes, [](const TRecordedDialogs::TBox& b) { return !b.Question; });  // the questions stay
  window->TBImportClick();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Questions(), std::vector<std::string>{mainwin_text::ConfirmReceive});
  // the person is told it worked, with the package named
  EXPECT_EQ(script.Messages(), std::vector<std::string>{"已接收报送“" + package + "”"});
  EXPECT_EQ(TableName(), received + "|");
  // The old working copies are gone with the ".PD"; the form shows the received person,
  // and closing writes it.
  EXPECT_FALSE(env.FileExists(DataFile()));
  EXPECT_EQ(FormName(), received);
  EXPECT_TRUE(window->close());
  window.reset();
  EXPECT_TRUE(env.FileExists(DataFile()));
  OpenProgram(nullptr, &receiving);
  EXPECT_EQ(FormName(), received);
}

TEST_F(ProgramReceive, AFailingReceiveLeavesTheDataFileTheFormAndEveryTableAsTheyWere) {
  std::string damaged = env.ReadFile(package);
  for (std::size_t i = damaged.size() - 40; i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  env.ReplaceFile(dir + "damaged.RPU", damaged);
  OpenProgram(nullptr, &receiving);
  ASSERT_TRUE(window->Core().StartComplete());
  window->Core().SaveForm();
  struct Case {
    const char* what;
    std::string file;
    bool failCommit;  // every file the commit would put into the program folder fails
  } cases[] = {
      {"a damaged package", dir + "damaged.RPU", false},
      {"the commit fails", package, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = ProgramFiles();
    chosen = c.file;
    errors.clear();
    script.Answers = {true};
    if (c.failCommit)
      env.SetHook([this](int, TFileStep step, const std::string& path) {
        return step == TFileStep::Create && path.rfind(dir, 0) == 0 ? 5 : 0;
      });
    script.Clear();
    window->TBImportClick();
    env.SetHook(nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    for (const std::string& m : script.Messages()) EXPECT_EQ(m.find("已接收"), std::string::npos) << m;
    EXPECT_TRUE(ProgramFiles() == before);
    EXPECT_EQ(FormName(), "本地姓名");
    EXPECT_EQ(TableName(), "本地姓名|");
    EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
  }
}

// Adds to the copy of the sample, through the sample builder's own steps, a table of the
// person that the form does not show: 合同信息 (A99), keyed by 人员编号 and a number, its
// records deleted with the person (a reference of type D to 基本情况), holding two
// contracts of the sample person, which the clerk may not delete.
void AddContracts(const std::string& dir, TFileEnv& env) {
  AddContractsTable(dir, env);
  const std::unique_ptr<TSampleData> data = StartSampleData(dir, env);
  auto rights = data->Supplier().OpenSystemTable(stRights, "");
  rights->AppendRecord({"clerk", "A99", "!!!!!1 = 1", "", false, true});
}

// The sample with 合同信息 added, logged in as the supervisor or as the clerk (who may
// not delete contracts); the clerk's fixture lends its helpers.
class ContractsOffTheForm : public ClerksForm, public ::testing::WithParamInterface<const char*> {
 protected:
  bool Clerk() const { return std::string(GetParam()) == "clerk"; }
  void BeforeStart() override {
    if (Clerk()) ClerksForm::BeforeStart();
    AddContracts(dir, env);
  }
  void SetUp() override {
    ProgramLists::SetUp();
    ASSERT_EQ(data->Data->Supplier().UserName(), GetParam());
  }
};

// The check of an edit and of a school taken out of its list keeps the person's contracts,
// which the form does not show, and is refused for none of them; the log names the one
// school it removed.
TEST_P(ContractsOffTheForm, TheCheckKeepsThemAndLogsOnlyTheSchoolRemoved) {
  const std::vector<std::string> contracts = Stored("A99", "A99__A9905");
  ASSERT_EQ(contracts, (std::vector<std::string>{"劳动合同", "聘用合同"}));
  std::vector<std::string> logged = DeletesLogged(dir, env);
  ASSERT_TRUE(SelectField("A01__A0177"));
  TypeIn("正高级工程师");
  RemoveRow("A08__A0807", 1);
  Save(true);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A01", "A01__A0177"), (std::vector<std::string>{"正高级工程师"}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), (std::vector<std::string>{"南京市第一中学", "南京大学"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), contracts);
  logged.push_back("删除记录 学历学位");
  EXPECT_EQ(DeletesLogged(dir, env), logged);
}

INSTANTIATE_TEST_SUITE_P(Users, ContractsOffTheForm, ::testing::Values("qelbox", "clerk"));

// His 删除 of the person, refused, logs no delete.
TEST_F(ClerksForm, HisRefusedDeleteOfThePersonLogsNoDelete) {
  const std::vector<std::string> logged = DeletesLogged(dir, env);
  DeleteThePerson();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "没有删除“基本情况”记录的权限");
  EXPECT_EQ(DeletesLogged(dir, env), logged);
}

// 接收报送 as the sample's clerk, who may not delete the person: refused, and nothing of it
// is written, the log's deletes neither.
class ClerksReceive : public ProgramReceive {
 protected:
  void BeforeStart() override { PresetClerksLogin(dir); }
};

TEST_F(ClerksReceive, IsRefusedAndLogsNoDelete) {
  ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
  OpenProgram(nullptr, &receiving);
  ASSERT_TRUE(window->Core().StartComplete());
  const auto before = ProgramFiles();
  const std::vector<std::string> logged = DeletesLogged(dir, env);
  script.Answers = {true};
  window->TBImportClick();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "没有删除“基本情况”记录的权限");
  EXPECT_TRUE(ProgramFiles() == before);
  EXPECT_EQ(TableName(), "本地姓名|");
  EXPECT_EQ(DeletesLogged(dir, env), logged);
}

// ---- a save that waits for another program's

// A save that has to wait for another program's save of the same tables shows that it
// waits: the busy cursor and the note beside the tool bar, while the window's own events
// (its painting, its timers) go on; once the other has saved, this one saves, and the
// cursor and the note go.
TEST_F(MainWindow, ASaveThatWaitsForAnotherProgramsShowsItAndKeepsTheWindowGoing) {
  Open(true);
  ASSERT_TRUE(window->Core().StartComplete());
  // Another program's save under way: the tables' commit lock held through an open file of
  // its own (a lock of another open file counts as another's, in this process too).
  TTempFile other;
  ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, other), 0);
  auto* note = window->findChild<QLabel*>(QStringLiteral("Label_Wait"));
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisibleTo(window.get()));
  bool ticked = false, busyCursor = false;
  QString shown;
  QTimer::singleShot(0, window.get(), [&] {
    ticked = true;
    busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    shown = note->isVisibleTo(window.get()) ? note->text() : QString();
    other.Release();  // the other program's save ends
  });
  script.Answers = {true};
  window->TBClearClick();
  EXPECT_TRUE(ticked) << "the window's timers ran while the save waited";
  EXPECT_TRUE(busyCursor);
  EXPECT_EQ(shown.toStdString(), mainwin_text::WaitingForSave);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(note->isVisibleTo(window.get()));
  EXPECT_FALSE(env.FileExists(DataFile()));
}

}  // namespace
}  // namespace sample_test
