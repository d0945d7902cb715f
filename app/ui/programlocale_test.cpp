// The program's application made as the program makes it, on a system whose locale is
// C.UTF-8 (the offscreen platform): Qt's own file dialog speaks Chinese, its kinds of
// entry, sizes and dates included. Qt reads the system's locale once per process, so
// these tests have a program of their own, with this main().
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QTreeView>
#include <clocale>
#include <cstdlib>
#include <memory>

#include "app/ui/program.h"
#include "base/scoped_tmpdir.h"
#include "gui/application.h"

namespace {

// The texts of the entry of that name in the detail view of the dialog on folder: name,
// size, kind, date.
QStringList Row(QFileDialog& dialog, const QString& folder, const QString& name) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (!model) return {QStringLiteral("(no model)")};
  const QModelIndex parent = model->index(folder);
  QElapsedTimer clock;
  clock.start();
  // The model reads the folder and the entries' details on a thread of its own.
  QModelIndex entry;
  while (clock.elapsed() < 5000) {
    QApplication::processEvents();
    entry = model->index(folder + QStringLiteral("/") + name);
    if (entry.isValid() && !model->index(entry.row(), 3, parent).data().toString().isEmpty()) break;
  }
  QStringList texts;
  for (int column = 0; column < 4; ++column) texts << model->index(entry.row(), column, parent).data().toString();
  return texts;
}

// A folder and a file of 12 bytes: the dialog names the folder's kind and gives the file's
// size and both dates as a Chinese system would.
TEST(ProgramLocale, TheFileDialogShowsKindsSizesAndDatesInChinese) {
  ScopedTmpDir dir;
  const QString folder = QString::fromStdString(dir.Dir());
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("档案")));
  {
    QFile file(folder + QStringLiteral("/名单.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789\r\n");
  }
  QFileDialog dialog(nullptr, QString(), folder);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  const QLocale china(QLocale::Chinese, QLocale::China);
  auto date = [&](const QString& path) {
    return china.toString(QFileInfo(path).lastModified(), QLocale::ShortFormat);
  };
  const QStringList sub = Row(dialog, folder, QStringLiteral("档案"));
  ASSERT_EQ(sub.size(), 4);
  EXPECT_EQ(sub[2].toStdString(), "文件夹");
  EXPECT_EQ(sub[3].toStdString(), date(folder + QStringLiteral("/档案")).toStdString());
  const QStringList file = Row(dialog, folder, QStringLiteral("名单.txt"));
  ASSERT_EQ(file.size(), 4);
  EXPECT_EQ(file[1].toStdString(), "12 字节");
  EXPECT_EQ(file[3].toStdString(), date(folder + QStringLiteral("/名单.txt")).toStdString());
  // The headers, and the month names of a date as a calendar would show them.
  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString().toStdString(), "修改日期");
  EXPECT_EQ(QLocale::system().monthName(12, QLocale::ShortFormat).toStdString(), "12月");
}

// Only Qt reads the locale as Chinese: the C library keeps the one the environment names,
// and the environment, which the program's children inherit, names it still.
TEST(ProgramLocale, TheCLibraryAndTheEnvironmentKeepTheSystemsLocale) {
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
  EXPECT_STREQ(std::getenv("LC_ALL"), "C.UTF-8");
  EXPECT_EQ(std::getenv("LANGUAGE"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A system set to the C locale (UTF-8), as a server or a container is.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  ::testing::InitGoogleTest(&argc, argv);
  const std::unique_ptr<TApplication> app = MakeProgramApplication(argc, argv);
  return RUN_ALL_TESTS();
}
