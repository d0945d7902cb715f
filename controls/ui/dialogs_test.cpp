/*
 * Drives the progress dialog, the document field dialog, the font picker, the colour button and
 * the pop-up list box through their public methods and synthetic key events. File choosers, the
 * document opener and the clock are replaced by lambdas, so a test decides what the user would
 * have picked and when. A message box blocks the call that raises it, so its answer is queued with
 * OnNextModal before that call. The document tests share a fixture whose client dataset has one
 * blob field and one posted row, and they check both the stored blob and the dataset state
 * afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>

#include "base/stream.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/fontpicker.h"
#include "controls/ui/popuplistbox.h"
#include "controls/ui/progressdlg.h"
#include "db/clientdataset.h"
#include "gui/testsupport.h"

namespace {

// ---- progress dialog ----

TEST(ProgressDlg, PositionsCancelAndTheDisabledWindow) {
  QWidget main;
  main.show();
  TProgressDlg dlg;
  dlg.DisabledWindow = &main;
  int cancels = 0;
  dlg.OnCancel = [&](TProgressDlg&) { ++cancels; };
  dlg.SetMessage("正在删除记录");
  dlg.SetMin(0);
  dlg.SetMax(40);
  dlg.SetPosition(0);
  dlg.ShowProgress();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(main.isEnabled());
  dlg.SetPosition(dlg.GetPosition() + 1);
  EXPECT_EQ(dlg.GetPosition(), 1);
  // A negative position stands for the maximum, here 40; it is not clamped to the minimum of 0.
  dlg.SetPosition(-1);  // fills the bar
  EXPECT_EQ(dlg.GetPosition(), 40);
  // Escape acts as the cancel button.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dlg, &esc);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(main.isEnabled());
  EXPECT_EQ(cancels, 1);
  // Cancelling again enables again and calls OnCancel again.
  main.setEnabled(false);
  dlg.CancelBtnClick();
  EXPECT_TRUE(main.isEnabled());
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(dlg.windowTitle(), QString("进度指示"));
  EXPECT_EQ(dlg.CancelBtn().text(), QString("取消(&C)"));
}

// ---- document dialog ----

class DocDlg : public ::testing::Test {
 protected:
  // The dialog keeps a reference to this environment, so it must outlive the dialogs. The tests
  // hold them in local variables, which are destroyed before the fixture.
  TFaultFileEnv files{DefaultFileEnv()};
  QTemporaryDir dir;
  TKXClientDataSet ds;
  TBlobField* field = nullptr;
  std::vector<std::string> opened;

  // Posts one row with DOC still null, so a test starts in dsBrowse with nothing stored until it
  // calls Store.
  void SetUp() override {
    ds.FieldDefs().Add("DOC", ftBlob);
    ds.CreateDataSet();
    ds.Append();
    ds.Post();
    field = static_cast<TBlobField*>(ds.FieldByName("DOC"));
    field->SetDisplayLabel("公文");
  }
  // The mode is set by chmod after saving, so the umask cannot alter it and a case gets exactly
  // 0600 or 0755.
  std::string MakeFile(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    TMemoryStream s{bytes};
    s.SaveToFile(path, DefaultFileEnv());
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The opener only records the path and reports success, so no desktop program starts and a test
  // can count how often a document got that far.
  std::unique_ptr<TGetDocDlg> Dialog() {
    auto d = std::make_unique<TGetDocDlg>(files);
    d->OpenDocument = [this](const std::string& p) {
      opened.push_back(p);
      return true;
    };
    return d;
  }
  // Posts at once, which puts the dataset back in dsBrowse; an edit state seen later must come
  // from the dialog.
  void Store(const std::string& ext, const std::string& contents, const TDocumentTexts& t = {}) {
    ds.Edit();
    field->SetAsBytes(MakeDocumentBlob(ext, contents, t));
    ds.Post();
  }
};

TEST_F(DocDlg, ImportStoresTheFileAndExportGivesItBack) {
  const std::string contents = "word processor bytes \x01\x02\x03" + std::string(500, 'q');
  const std::string src = MakeFile("report.doc", contents);
  auto d = Dialog();
  d->SetField(*field);
  d->show();
  EXPECT_FALSE(d->Button2().isEnabled());  // nothing stored yet
  d->ChooseImportFile = [&] { return src; };
  d->ImportFile();
  EXPECT_EQ(d->Action(), TGetDocDlg::TAction::NewFile);
  EXPECT_EQ(d->Edit(4).text().toStdString(), TGetDocDlg::FileTypeOfExtension(".doc"));
  d->Edit(1).setText("张三");
  d->Edit5().setPlainText("第一行\n第二行");
  d->accept();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  // accept() writes the blob into the field but does not post it. The caller decides whether the
  // row is posted or cancelled.
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();
  const TDocumentBlob b = ReadDocumentBlob(field->AsBytes());
  EXPECT_EQ(b.Tag, doc::kZlib);
  EXPECT_EQ(b.Extension, ".doc");
  EXPECT_EQ(b.Texts.Author, "张三");
  // The memo works with "\n" line ends while the blob keeps "\r\n".
  EXPECT_EQ(b.Texts.Remarks, "第一行\r\n第二行");

  auto e = Dialog();
  e->SetField(*field);
  EXPECT_EQ(e->Edit(1).text(), QString("张三"));
  const std::string target = dir.filePath("copy.doc").toStdString();
  // The stored ".doc" reaches the chooser without its dot.
  e->ChooseExportFile = [&](const std::string& ext, const std::string&) {
    EXPECT_EQ(ext, "doc");
    return target;
  };
  gui::test::OnNextModal([](QWidget* w) {
    EXPECT_NE(gui::test::MessageText(w).indexOf("保存完毕！"), -1);
    gui::test::ClickButton(w, "确定");
  });
  e->SaveDocument();
  TMemoryStream back;
  back.LoadFromFile(target, DefaultFileEnv());
  EXPECT_EQ(back.Bytes(), contents);
}

TEST_F(DocDlg, EditingOnlyTheTextsKeepsTheStoredDocument) {
  Store(".xls", "sheet bytes", {"a", "b", "c", "d", "e"});
  const std::string before = field->AsBytes();
  const TDocumentBlob b0 = ReadDocumentBlob(before);
  auto d = Dialog();
  d->SetField(*field);
  d->Edit5().setPlainText("新的备注");
  d->accept();
  ds.Post();
  const std::string after = field->AsBytes();
  // The stored contents end at ContentsOffset + ContentsSize. The bytes up to there must be
  // identical, so only what lies behind them may differ after a change of texts.
  const std::size_t end = static_cast<std::size_t>(b0.ContentsOffset + b0.ContentsSize);
  EXPECT_EQ(after.substr(0, end), before.substr(0, end));
  EXPECT_EQ(ReadDocumentBlob(after).Texts.Remarks, "新的备注");
  EXPECT_EQ(ReadDocumentBlob(after).Texts.Author, "a");
}

TEST_F(DocDlg, ShowingExtractsOncePrivatelyAndRemovesTheCopyOnClose) {
  Store(".pdf", "%PDF-1.4\n% test\n");
  auto d = Dialog();
  d->SetField(*field);
  // The first call extracts the copy; the second finds the temporary path already set and reuses
  // it.
  d->ShowDocument();
  d->ShowDocument();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], opened[1]);  // extracted once
  const std::string copy = d->TempCopy();
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(copy.substr(copy.size() - 4), ".pdf");
  // reject() ends in done(), which unlinks the copy, so the stat below has to fail.
  d->reject();
  EXPECT_NE(::stat(copy.c_str(), &st), 0);
}

TEST_F(DocDlg, ProgramsScriptsAndUnknownKindsAreNeverOpened) {
  // Pairs file names with contents and modes so that the extension, the contents and the
  // executable bit are each tested as the deciding reason. In the ELF case the hex escape stands
  // in its own literal, because the E after it would otherwise be read as another hex digit.
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
    bool allowed;
  } cases[] = {
      {"a.pdf", "%PDF-1.4\n", 0600, true},
      {"a.txt", "plain text\n", 0600, true},
      {"a.docx", std::string("PK\3\4", 4) + std::string(40, '\0'), 0600, true},
      {"a.sh", "#!/bin/sh\necho hi\n", 0600, false},
      {"a.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", 0600, false},
      {"a.exe", "MZ", 0600, false},
      {"noext", "text", 0600, false},
      {"script.txt", "#!/bin/sh\necho hi\n", 0600, false},  // a script whatever its extension
      {"run.pdf", "%PDF-1.4\n", 0755, false},                // executable bit
      {"elf.png", std::string("\x7F" "ELF\2\1\1", 7) + std::string(64, '\0'), 0600, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TGetDocDlg::CanOpenWithDesktop(MakeFile(c.name, c.bytes, c.mode)), c.allowed) << c.name;

  // A stored script is refused with the no-associated-program message and never reaches the opener.
  Store(".sh", "#!/bin/sh\necho hi\n");
  auto d = Dialog();
  d->SetField(*field);
  gui::test::OnNextModal([](QWidget* w) {
    EXPECT_NE(gui::test::MessageText(w).indexOf("找不到可以进行关联的运行文件。"), -1);
    gui::test::ClickButton(w, "确定");
  });
  d->ShowDocument();
  EXPECT_TRUE(opened.empty());
}

TEST_F(DocDlg, FailedImportLeavesTheFieldAsItWas) {
  Store(".txt", "old contents", {"old", "", "", "", ""});
  const std::string before = field->AsBytes();
  auto d = Dialog();
  d->SetField(*field);
  // This file is never created. ImportFile only remembers the path, so the failure does not show
  // until accept() tries to read it.
  const std::string gone = dir.filePath("gone.txt").toStdString();
  d->ChooseImportFile = [&] { return gone; };
  d->ImportFile();
  gui::test::OnNextModal([](QWidget* w) {
    EXPECT_NE(gui::test::MessageText(w).indexOf("不能保存信息到 公文(DOC) 字段中"), -1);
    gui::test::ClickButton(w, "确定");
  });
  d->accept();
  // The dialog stays open after the error, so its result has not become Accepted.
  EXPECT_NE(d->result(), QDialog::Accepted);
  EXPECT_EQ(field->AsBytes(), before);
  // The blob is built before the dataset is put into edit state, so a failed read leaves it
  // browsing.
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DocDlg, ReadOnlyAndUncompressedDocuments) {
  Store(".txt", "text");
  std::string blob = field->AsBytes();
  // The low byte of the tag comes first: the bytes 00 01 read as 0x0100, which is 256.
  blob[0] = 0x00;  // tag 256
  ds.Edit();
  field->SetAsBytes(blob);
  ds.Post();
  auto d = Dialog();
  // Set before show(), because the buttons and edits take their state from ReadOnly in showEvent.
  d->ReadOnly = true;
  d->SetField(*field);
  d->show();
  EXPECT_FALSE(d->Button1().isEnabled());
  EXPECT_FALSE(d->Button3().isEnabled());
  EXPECT_FALSE(d->Button4().isEnabled());
  EXPECT_TRUE(d->Button2().isEnabled());
  EXPECT_TRUE(d->Edit(1).isReadOnly());
  try {
    d->ShowDocument();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), doc::kMsgUncompressed);
  }
  // With ReadOnly set, accept() closes the dialog without touching the field or the dataset.
  d->accept();
  EXPECT_EQ(field->AsBytes(), blob);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DocDlg, DamagedBlobAsksAndClearsOnYes) {
  ds.Edit();
  // Six bytes that cannot be read as a document blob; the length is passed explicitly to the
  // string.
  field->SetAsBytes(std::string("\x02\x01\xFF\xFF\xFF\x7F", 6));
  ds.Post();
  auto d = Dialog();
  gui::test::OnNextModal([](QWidget* w) {
    EXPECT_NE(gui::test::MessageText(w).indexOf("不能打开 公文(DOC) 字段中的内容"), -1);
    gui::test::ClickButton(w, "是(&Y)");
  });
  // The question comes up inside SetField itself. After Yes the dialog opens its own edit, clears
  // the field and posts, hence dsBrowse below.
  d->SetField(*field);
  EXPECT_TRUE(field->IsNull());
  EXPECT_EQ(ds.State(), dsBrowse);
}

// ---- font picker and colour button ----

TEST(FontPicker, SizesFacesAndEvents) {
  TFontPicker p;
  p.show();
  int events = 0;
  TFontChangeItems last = 0;
  p.OnChange = [&](TFontPicker& fp) {
    ++events;
    last = fp.ChangeItems();
  };
  // Assigning a record raises no event: the counter is still 0 after these assignments. Sizes with
  // a Chinese name are shown by it, 11 as 五号 and 12 as 小四.
  TFontRecord r = p.FontRecord();
  r.Size = 11;
  p.SetFontRecord(r);
  EXPECT_EQ(p.SizeBox().currentText(), QString("五号"));
  r.Size = 12;
  p.SetFontRecord(r);
  EXPECT_EQ(p.SizeBox().currentText(), QString("小四"));
  // The charset alone is no change.
  r.Charset = 0;
  p.SetFontRecord(r);
  EXPECT_EQ(p.FontRecord().Charset, 134);
  EXPECT_EQ(events, 0);
  // Typing 3 reverts without an event; 100 changes the size.
  p.SizeBox().setEditText("3");
  p.SizeChosen(false);
  EXPECT_EQ(p.SizeBox().currentText(), QString("小四"));
  EXPECT_EQ(events, 0);
  p.SizeBox().setEditText("100");
  p.SizeChosen(false);
  EXPECT_EQ(p.FontRecord().Size, 100);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(last, fci::Size);
  // A face that is not installed stays as text and in the record.
  p.NameBox().setEditText("没有的字体");
  p.NameChosen();
  EXPECT_EQ(p.FontRecord().Name, "没有的字体");
  // The record showed charset 134 before; a face that is not installed gets charset 1 instead.
  EXPECT_EQ(p.FontRecord().Charset, 1);
  EXPECT_EQ(p.NameBox().currentText(), QString("没有的字体"));
  EXPECT_EQ(last, fci::Name);
  p.BoldButton().click();
  EXPECT_EQ(p.FontRecord().Style, fs::Bold);
  EXPECT_EQ(last, fci::Style);
  p.ColorButton().SetShowColor(cl::Red);
  // SetShowColor only sets the button here; ColorChanged is what carries the colour into the
  // record and raises the event.
  p.ColorChanged();
  EXPECT_EQ(p.FontRecord().Color, cl::Red);
  EXPECT_EQ(last, fci::Color);
}

TEST(ColorButton, PopupPlacementAndChoice) {
  const QRect screen(0, 0, 1000, 800);
  // The button starts at y = 100 and is 22 high, so the pop-up's top is 100 + 22 = 122. In the
  // upward case below, a button at y = 600 gives 600 - 100 - 1 = 499.
  EXPECT_EQ(TColorSpeedButton::PopupPlacement(QRect(100, 100, 23, 22), screen), QRect(100, 122, 100, 100));
  // In the lower half the pop-up opens above the button.
  EXPECT_EQ(TColorSpeedButton::PopupPlacement(QRect(100, 600, 23, 22), screen), QRect(100, 499, 100, 100));
  // A pop-up 100 wide starting at x = 950 would pass the right edge, 999, so its left is moved
  // back to 999 - 105 = 894.
  EXPECT_EQ(TColorSpeedButton::PopupPlacement(QRect(950, 100, 23, 22), screen).left(), 999 - 105);
  TColorSpeedButton b;
  int changes = 0;
  b.OnColorChange = [&] { ++changes; };
  b.OpenPopup();
  ASSERT_NE(b.Popup(), nullptr);
  b.Popup()->ChooseColor(9);
  EXPECT_EQ(b.ShowColor(), cl::Red);
  EXPECT_EQ(changes, 1);
  // The glyph's bar shows the colour.
  EXPECT_EQ(b.Glyph().pixelColor(10, 16), QColor(Qt::red));
}

// ---- pop-up list box ----

TEST(PopupListbox, TypedPrefixSelects) {
  TKXPopupListbox box;
  box.addItems({"alpha", "abacus", "beta", "cherry", "abz"});
  // Time moves only when the test changes this variable, so the pause that ends a prefix needs no
  // real waiting.
  qint64 now = 0;
  box.SetClock([&] { return now; });
  // The key code is 0 and only the text is filled in, so the selection has to work from the typed
  // text.
  auto type = [&](const QString& ch) {
    QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(&box, &k);
  };
  type("a");
  EXPECT_EQ(box.currentRow(), 0);
  now += 100;
  type("b");
  EXPECT_EQ(box.currentRow(), 1);  // "ab" -> abacus
  now += 3000;                     // a pause starts a new prefix
  type("c");
  EXPECT_EQ(box.currentRow(), 3);
  EXPECT_EQ(box.Prefix(), QString("c"));
  // The prefix is already "c", so 40 more characters would make 41; it is cut off at 32.
  for (int i = 0; i < 40; ++i) {
    now += 10;
    type("x");
  }
  EXPECT_EQ(box.Prefix().size(), 32);
  // Backspace drops the whole prefix, not just its last character.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(&box, &back);
  EXPECT_TRUE(box.Prefix().isEmpty());
}

}  // namespace
