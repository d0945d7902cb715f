// The generating dialogs driven offscreen on the test tree: the backup dialog's modes, a
// generation to a file with the errors a user meets on the way (no file, refusing to
// overwrite), the options dialog and the field choice with its refusals.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "base/scoped_tmpdir.h"
#include "base/tempfile.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree_test_fixture.h"
#include "exchange/packagekind.h"
#include "exchange/subtable.h"
#include "exchange/ui/gendlgs.h"
#include "exchange/ui/genexchange.h"
#include "gui/testsupport.h"

namespace {

namespace fs = std::filesystem;
using tree_test::TreeFolder;

QString U(const char* s) { return QString::fromUtf8(s); }

// Answers the next message boxes in turn with the buttons given, recording their texts
// (and, with a status line given, what it said while each box showed).
void Answer(std::vector<QString> buttons, std::shared_ptr<std::vector<QString>> texts, QLabel* status = nullptr,
            std::shared_ptr<std::vector<QString>> statuses = nullptr) {
  if (buttons.empty()) return;
  gui::test::OnNextModal([buttons, texts, status, statuses](QWidget* modal) mutable {
    if (!qobject_cast<QMessageBox*>(modal)) return Answer(buttons, texts, status, statuses);  // a dialog under it
    texts->push_back(gui::test::MessageText(modal));
    if (status && statuses) statuses->push_back(status->text());
    const QString button = buttons.front();
    buttons.erase(buttons.begin());
    Answer(buttons, texts, status, statuses);
    EXPECT_TRUE(gui::test::ClickButton(modal, button)) << button.toStdString();
  });
}

int WorkFolders() {
  int n = 0;
  for (const auto& g : fs::directory_iterator(TempRoot()))
    if (g.is_directory() && g.path().filename().string().rfind("KESTOTEMP", 0) == 0)
      for (const auto& e : fs::directory_iterator(g.path())) n += e.is_directory() ? 1 : 0;
  return n;
}

class GenDialogs : public TreeFolder {
 protected:
  TGenerateContext Context() { return {DefaultFileEnv(), *sessions, nullptr, nullptr, {}}; }
  ScopedTmpDir tmp{"gendlgs"};
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(DefaultFileEnv());
};

TEST(BackupDialog, ModesSetCaptionsAndTheTableChoice) {
  struct Case {
    int mode;
    const char *caption, *storage, *file;
    bool tableButton;
  } cases[] = {
      {0, "备份数据库", "备份的数据库存放方式：", "选择备份的文件", false},
      {1, "选择性备份数据库", "备份的数据库存放方式：", "选择备份的文件", true},
      {2, "恢复数据库", "备份时存储方式", "备份时文件名", false},
      {3, "接收报送", "生成报送时存储方式", "生成报送时文件名", false},
      {4, "生成报送", "报送数据的存储方式", "报送文件名", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TBackupRestoreDlg dlg(nullptr, nullptr);
    dlg.SetBackupMode(c.mode);
    EXPECT_EQ(dlg.windowTitle(), U(c.caption));
    EXPECT_EQ(dlg.RadioGroup1->title(), U(c.storage));
    EXPECT_EQ(dlg.BitBtn1->text(), U(c.file));
    EXPECT_EQ(!dlg.Button3->isHidden(), c.tableButton);
    EXPECT_EQ(dlg.Button2->text(), U("确定(&O)"));
    EXPECT_TRUE(dlg.Button2->isDefault());
    EXPECT_EQ(dlg.Button1->text(), U("关闭(&C)"));
    EXPECT_EQ(dlg.CheckBoxIs30->text(), U("3.0格式报送"));
  }
  // The file storage first; "软磁盘" shows the drive choice.
  TBackupRestoreDlg dlg(nullptr, nullptr);
  dlg.SetBackupMode(4);
  EXPECT_TRUE(dlg.FileItem->isChecked());
  EXPECT_EQ(dlg.Notebook1->currentIndex(), 1);
  dlg.DiskItem->setChecked(true);
  EXPECT_EQ(dlg.Notebook1->currentIndex(), 0);
  EXPECT_TRUE(dlg.DriveA->isChecked());
  EXPECT_EQ(dlg.RadioGroup2->title(), U("软盘驱动器"));
  // Restoring with the local database only closes the dialog.
  TBackupRestoreDlg restore(nullptr, nullptr);
  restore.SetBackupMode(2);
  restore.OkClick();
  EXPECT_EQ(restore.result(), QDialog::Accepted);
}

TEST_F(GenDialogs, GenerateToAFileAfterTheErrorsAUserMeets) {
  auto db = OpenTree();
  const std::string file = dir + "person.RPU";
  DefaultFileEnv().ReplaceFile(file, "old");
  TSubmissionGenerator gen(*db, Context());
  TBackupRestoreDlg dlg(nullptr, &gen);
  dlg.SetBackupMode(4);
  auto texts = std::make_shared<std::vector<QString>>();
  auto statuses = std::make_shared<std::vector<QString>>();
  // Nothing has started yet.
  EXPECT_EQ(dlg.Label1->text(), U(""));

  // No file chosen: the error is shown, the status line says it and the dialog stays open.
  Answer({U("确定")}, texts);
  dlg.OkClick();
  EXPECT_EQ(texts->back(), U("请选择备份的文件"));
  EXPECT_EQ(dlg.Label1->text(), U("请选择备份的文件"));
  EXPECT_NE(dlg.result(), QDialog::Accepted);

  // The file exists and the user keeps it.
  dlg.ChooseFile = [&](bool save) {
    EXPECT_TRUE(save);
    return file;
  };
  dlg.BitBtn1->click();
  EXPECT_EQ(dlg.Edit1->text().toStdString(), file);
  texts->clear();
  Answer({U("否(&N)"), U("确定")}, texts);
  dlg.OkClick();
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_EQ((*texts)[0], U("备份的文件已经存在，\r\n本操作会覆盖此文件，原有数据会丢失，继续吗？"));
  EXPECT_EQ((*texts)[1], U("备份操作被用户取消"));
  EXPECT_EQ(dlg.Label1->text(), U("备份操作被用户取消"));
  EXPECT_EQ(DefaultFileEnv().ReadFile(file), "old");
  EXPECT_EQ(WorkFolders(), 0);
  EXPECT_NE(dlg.result(), QDialog::Accepted);

  // Again, overwriting, in the older format.
  dlg.CheckBoxIs30->setChecked(true);
  texts->clear();
  Answer({U("是(&Y)"), U("确定")}, texts, dlg.Label1, statuses);
  dlg.OkClick();
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_EQ((*texts)[1], U("备份完成"));
  // Packing while the overwrite question is asked; done while its message shows.
  EXPECT_EQ(*statuses, (std::vector<QString>{U("正在进行数据压缩和打包..."), U("备份完成")}));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.Label1->text(), U("完成"));
  TUserPackageClass in{DefaultFileEnv()};
  in.OpenPackage(file);
  EXPECT_TRUE(in.Is30);
  EXPECT_EQ(WorkFolders(), 0);
}

TEST_F(GenDialogs, VolumesOnADriveThatIsNotThereAreRefused) {
  auto db = OpenTree();
  TSubmissionGenerator gen(*db, Context());
  TBackupRestoreDlg dlg(nullptr, &gen);
  dlg.SetBackupMode(4);
  fs::create_directories(dir + "disk");
  dlg.Media = std::make_shared<TFolderDrive>(dir + "disk", 1000);  // one drive: A
  dlg.DiskItem->setChecked(true);
  dlg.DriveB->setChecked(true);
  auto texts = std::make_shared<std::vector<QString>>();
  Answer({U("确定")}, texts);
  dlg.OkClick();
  EXPECT_EQ(texts->back(), U("选择的驱动器不是介质可变换的"));
  EXPECT_EQ(dlg.Label1->text(), U("选择的驱动器不是介质可变换的"));
  EXPECT_EQ(WorkFolders(), 0);
}

// The status line says what holds for the target chosen: a refusal of one target goes when
// another is chosen, and a drive that is not there is named as soon as it is chosen.
TEST_F(GenDialogs, TheStatusLineFollowsTheTargetChosen) {
  auto db = OpenTree();
  TSubmissionGenerator gen(*db, Context());
  TBackupRestoreDlg dlg(nullptr, &gen);
  dlg.SetBackupMode(4);
  fs::create_directories(dir + "disk");
  dlg.Media = std::make_shared<TFolderDrive>(dir + "disk", 1000);  // one drive: A
  auto texts = std::make_shared<std::vector<QString>>();
  const QString notRemovable = U("选择的驱动器不是介质可变换的");
  const struct {
    const char* what;
    std::function<void()> act;
    QString status;
  } steps[] = {
      {"软磁盘, drive A there", [&] { dlg.DiskItem->setChecked(true); }, U("")},
      {"drive B not there", [&] { dlg.DriveB->setChecked(true); }, notRemovable},
      {"refused by OK",
       [&] {
         Answer({U("确定")}, texts);
         dlg.OkClick();
       },
       notRemovable},
      {"back to 文件", [&] { dlg.FileItem->setChecked(true); }, U("")},
      {"软磁盘 again, drive B still chosen", [&] { dlg.DiskItem->setChecked(true); }, notRemovable},
      {"drive A", [&] { dlg.DriveA->setChecked(true); }, U("")},
      {"文件 without a file, OK",
       [&] {
         dlg.FileItem->setChecked(true);
         Answer({U("确定")}, texts);
         dlg.OkClick();
       },
       U("请选择备份的文件")},
      {"a file chosen", [&] { dlg.Edit1->setText(QString::fromStdString(dir + "out.RPU")); }, U("")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(dlg.Label1->text(), step.status);
  }
  EXPECT_EQ(*texts, (std::vector<QString>{notRemovable, U("请选择备份的文件")}));
  EXPECT_NE(dlg.result(), QDialog::Accepted);
}

TEST_F(GenDialogs, TheMainWindowsCommandGeneratesAllRecordsWithoutOptions) {
  auto db = OpenTree();
  TUnavailableExchange receiving;
  TGeneratingExchange exchange(receiving, DefaultFileEnv());
  const std::string file = dir + "main.RPU";
  // Closed with nothing done.
  gui::test::OnNextModal([&](QWidget* modal) {
    EXPECT_EQ(modal->windowTitle(), U("生成报送"));
    gui::test::ClickButton(modal, U("关闭(&C)"));
  });
  exchange.GenerateSubmission(*db, false, true, false);
  EXPECT_FALSE(fs::exists(file));
  // The file chosen, OK, the completion message.
  auto texts = std::make_shared<std::vector<QString>>();
  gui::test::OnNextModal([&](QWidget* modal) {
    auto* dlg = dynamic_cast<TBackupRestoreDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->AskOptions);
    dlg->Edit1->setText(QString::fromStdString(file));
    Answer({U("确定")}, texts);
    gui::test::ClickButton(modal, U("确定(&O)"));
  });
  exchange.GenerateSubmission(*db, false, true, false);
  ASSERT_EQ(texts->size(), 1u);
  EXPECT_EQ(texts->front(), U("备份完成"));
  TUserPackageClass in{DefaultFileEnv()};
  in.OpenPackage(file);
  EXPECT_FALSE(in.Is30);
  // Receiving goes to the exchange given for it.
  EXPECT_THROW(exchange.ReceiveSubmission(*db, file, false, false, 1), Exception);
}

TEST_F(GenDialogs, SelectiveBackupNeedsAChosenTable) {
  auto db = OpenTree();
  TSubmissionGenerator gen(*db, Context());
  TBackupRestoreDlg dlg(nullptr, &gen, &Dict());
  dlg.SetBackupMode(1);
  ASSERT_NE(dlg.TableChoice, nullptr);
  EXPECT_EQ(dlg.TableChoice->windowTitle(), U("备份数据库"));
  const int tables = dlg.TableChoice->KXDataSetListBox1->count();
  ASSERT_GT(tables, 0);
  EXPECT_TRUE(dlg.TableChoice->SelectedTables().empty());
  auto texts = std::make_shared<std::vector<QString>>();
  Answer({U("确定")}, texts);
  dlg.OkClick();
  EXPECT_EQ(texts->back(), U("没有可以备份的数据库"));
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  dlg.TableChoice->Button2->click();  // "全选(&A)"
  EXPECT_EQ(static_cast<int>(dlg.TableChoice->SelectedTables().size()), tables);
  dlg.TableChoice->Button3->click();  // "反选(&C)"
  EXPECT_TRUE(dlg.TableChoice->SelectedTables().empty());
  // The full backup starts with every table chosen.
  TBackupRestoreDlg full(nullptr, &gen, &Dict());
  full.SetBackupMode(0);
  EXPECT_EQ(static_cast<int>(full.TableChoice->SelectedTables().size()), tables);
}

TEST(GenModeDialog, RangeOnlyWithAFilterAndCancelKeepsTheFlags) {
  struct Case {
    bool filtered;
    const char* button;
    bool answer, all, select;
  } cases[] = {{false, "确定(&O)", true, true, true}, {true, "确定(&O)", true, false, true},
               {true, "取消(&C)", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    bool all = true, select = false;
    gui::test::OnNextModal([&](QWidget* modal) {
      auto* dlg = static_cast<TfmGenModeDlg*>(modal);
      EXPECT_EQ(dlg->windowTitle(), U("生成报送选项"));
      EXPECT_EQ(dlg->RadioGroup1->isEnabled(), c.filtered);
      EXPECT_TRUE(dlg->AllItem->isChecked());
      if (c.filtered) dlg->FilteredItem->setChecked(true);
      dlg->CheckBox1->setChecked(true);
      gui::test::ClickButton(modal, U(c.button));
    });
    EXPECT_EQ(ShowGenerateOptions(nullptr, c.filtered, all, select), c.answer);
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(select, c.select);
  }
}

TEST_F(GenDialogs, FieldChoiceRefusesAnEmptyChoiceAndADetailWithoutItsMaster) {
  auto db = OpenTree();
  TGetSelFldDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), U("选择字段"));
  dlg.Load(db->Root());
  ASSERT_EQ(dlg.MDTreeView1->GetSelectedClientDS(), db->Root());
  const int rootFields = dlg.KXFieldListBox1->count();
  ASSERT_GT(rootFields, 0);
  EXPECT_EQ(dlg.KXFieldListBox1->selectedItems().size(), rootFields);
  dlg.Button2->click();  // "反选(&R)"
  EXPECT_TRUE(dlg.KXFieldListBox1->selectedItems().isEmpty());
  EXPECT_TRUE(dlg.KXFieldListBox1->isEnabled());

  // Nothing chosen at the root, but the details keep theirs: the detail is refused first,
  // naming itself and showing its master.
  auto texts = std::make_shared<std::vector<QString>>();
  Answer({U("确定")}, texts);
  dlg.OkClick();
  ASSERT_EQ(texts->size(), 1u);
  EXPECT_EQ(texts->back(), U("A05的主数据库没有选择任何字段，请选择"));
  EXPECT_EQ(dlg.MDTreeView1->GetSelectedClientDS(), db->Root());
  EXPECT_NE(dlg.result(), QDialog::Accepted);

  // Every node without fields: the root is shown and the choice refused.
  for (TClientDS* n : db->Nodes()) {
    dlg.MDTreeView1->SelectClientDS(n);
    dlg.KXFieldListBox1->clearSelection();
  }
  texts->clear();
  Answer({U("确定")}, texts);
  dlg.OkClick();
  EXPECT_EQ(texts->back(), U("没有选择任何字段，请选择复制的字段"));
  EXPECT_EQ(dlg.MDTreeView1->GetSelectedClientDS(), db->Root());

  // One field of A06: the link fields of A06 and of its master come with it.
  dlg.MDTreeView1->SelectClientDS(db->Root());
  dlg.Button1->click();  // "全选(&A)"
  dlg.MDTreeView1->SelectClientDS(Node(*db, "A05"));
  dlg.KXFieldListBox1->item(dlg.KXFieldListBox1->count() - 1)->setSelected(true);
  dlg.MDTreeView1->SelectClientDS(Node(*db, "A06"));
  dlg.KXFieldListBox1->item(dlg.KXFieldListBox1->count() - 1)->setSelected(true);
  dlg.OkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  TDataSet* a06 = Node(*db, "A06")->GetDataSet();
  for (const char* f : {"A06__A0100", "A06__SEQ", "A06__N", "A06__TEXT"}) EXPECT_EQ(a06->FieldByName(f)->Tag(), 1) << f;
  TDataSet* a05 = Node(*db, "A05")->GetDataSet();
  EXPECT_EQ(a05->FieldByName("A05__SEQ")->Tag(), 1);
}

}  // namespace
