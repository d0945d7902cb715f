// The backup dialog receiving a package (its mode 3) over the sample person, offscreen:
// the person comes back from a package of either format with the mapping step shown and
// the format shown in the dialog; a damaged package or a "No" to the question leaves every
// file of the program folder as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"
#include "exchange/maps.h"
#include "exchange/receive.h"
#include "exchange/receive_test_util.h"
#include "exchange/sampletree_test_util.h"
#include "exchange/subtable.h"
#include "exchange/ui/gendlgs.h"
#include "exchange/ui/recvexchange.h"
#include "gui/testsupport.h"
#include "tools/sample/samplefixture.h"

namespace {

constexpr const char* kName = "A01__A0101";

class DialogReceive : public receive_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    person = db->Root()->DataSet()->FieldByName(kName)->AsString();
  }

  void Rename(const std::string& name) {
    TDataSet* root = db->Root()->DataSet();
    root->Edit();
    root->FieldByName(kName)->SetAsString(name);
    root->Post();
  }
  std::string Name() {
    db->Refresh();
    return db->Root()->DataSet()->FieldByName(kName)->AsString();
  }
  // Every file of the program folder but the packages.
  std::map<std::string, std::string> ProgramFiles() {
    auto files = sample_test::FolderBytes(dir);
    for (auto it = files.begin(); it != files.end();)
      it = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".RPU" ? files.erase(it) : std::next(it);
    return files;
  }

  // The dialog in mode 3 over package; answer: the reply to every modal box that comes up
  // while "确定(&O)" runs (their texts into boxes). Answers whether the dialog closed.
  bool RunDialog(const std::string& package, bool answer) {
    TBackupRestoreDlg dlg(nullptr, nullptr);
    dlg.SetBackupMode(3);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "接收报送");
    EXPECT_EQ(dlg.RadioGroup1->title().toStdString(), "生成报送时存储方式");
    EXPECT_EQ(dlg.BitBtn1->text().toStdString(), "生成报送时文件名");
    TReceiveContext ctx{env, *sessions, nullptr, [&](TMapMtDlg& m) {
                          ++mappingShown;
                          editAllowed = m.AllowEdit;
                          depthWhileMapping = GetSupplyer().TransactionDepth();
                          return true;
                        }};
    InstallDialogReceive(dlg, *db, ctx, dialogs);
    dlg.Edit1->setText(QString::fromStdString(package));
    // Each box answered arms the answer to the next; the watch ends with the run (a watch
    // left armed finds the run gone).
    struct TReplies {
      bool answer;
      std::vector<std::string> boxes;
      std::function<void(QWidget*)> reply;
    };
    auto replies = std::make_shared<TReplies>(TReplies{answer, {}, {}});
    replies->reply = [weak = std::weak_ptr<TReplies>(replies)](QWidget* modal) {
      auto r = weak.lock();
      if (!r) return;
      r->boxes.push_back(gui::test::MessageText(modal).toStdString());
      gui::test::OnNextModal(r->reply, 1000);
      if (!gui::test::ClickButton(modal, r->answer ? QStringLiteral("是(&Y)") : QStringLiteral("否(&N)"))) modal->close();
    };
    gui::test::OnNextModal(replies->reply, 1000);
    dlg.OkClick();
    boxes = replies->boxes;
    is30Shown = dlg.CheckBoxIs30->isChecked();
    is30Editable = dlg.CheckBoxIs30->isEnabled();
    progressMax = dlg.ProgressBar1->maximum();
    return dlg.result() == QDialog::Accepted;
  }

  std::string person;
  std::vector<std::string> boxes;
  int mappingShown = 0, depthWhileMapping = 0;
  bool editAllowed = false, is30Shown = false, is30Editable = true;
  int progressMax = 0;
};

TEST_F(DialogReceive, ThePersonComesBackFromAPackageOfEitherFormat) {
  for (bool is30 : {false, true}) {
    SCOPED_TRACE(is30 ? "3.0" : "current");
    const std::string package = Generate(is30);
    Rename("改过的姓名");
    boxes.clear();
    mappingShown = 0;
    EXPECT_TRUE(RunDialog(package, true));
    EXPECT_EQ(boxes, std::vector<std::string>{"本操作会更新原有数据，进行吗？"});
    EXPECT_EQ(mappingShown, 1);
    EXPECT_TRUE(editAllowed);
    // The whole run is one transaction, kept or undone as a whole.
    EXPECT_EQ(depthWhileMapping, 1);
    EXPECT_EQ(Name(), person);
    // The package's format shows in the dialog; a 3.0 one cannot be switched off.
    EXPECT_EQ(is30Shown, is30);
    EXPECT_EQ(is30Editable, !is30);
    EXPECT_GT(progressMax, 1);
    EXPECT_EQ(GetSupplyer().TransactionDepth(), 0);
  }
}

TEST_F(DialogReceive, ADamagedPackageOrANoChangesNothing) {
  const std::string package = Generate(false);
  Rename("改过的姓名");
  std::string damaged = env.ReadFile(package);
  for (std::size_t i = damaged.size() - 40; i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  env.ReplaceFile(dir + "damaged.RPU", damaged);
  struct Case {
    const char* what;
    std::string file;
    bool answer;
    bool closed;
    std::size_t boxes;  // the question and/or the error
  } cases[] = {
      {"damaged", dir + "damaged.RPU", true, false, 1},
      {"answered No", package, false, true, 1},
      {"missing", dir + "none.RPU", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = ProgramFiles();
    boxes.clear();
    EXPECT_EQ(RunDialog(c.file, c.answer), c.closed);
    ASSERT_EQ(boxes.size(), c.boxes);
    if (!c.closed) {
      EXPECT_FALSE(boxes.back().empty());
    }
    EXPECT_EQ(Name(), "改过的姓名");
    EXPECT_TRUE(ProgramFiles() == before);
    EXPECT_EQ(GetSupplyer().TransactionDepth(), 0);
  }
}

}  // namespace
