// Saves PNG pictures of the grid over a node of the sample person's tree: the family with
// a filter and two rows selected, its operation menu as it opens from the corner button,
// the same menu opened from a column title, and the person's basic information in card
// mode, and the master-detail panel with a detail picked. Runs under the offscreen
// platform.
//
//   clientdsgrid_screenshots [output folder] [sample text folder]
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <cstdio>
#include <string>

#include "base/dialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/clientdsgrid.h"
#include "controls/ui/gridtoolcommands.h"
#include "controls/ui/mdgrids.h"
#include "data/dbtree.h"
#include "base/fileenv.h"
#include "gui/dialogs.h"
#include "reportkinds/ui/griddialogs.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

namespace {

// The grid with an open menu (and its open submenu) drawn where they show.
QImage WithMenus(QWidget& grid, std::initializer_list<QMenu*> menus) {
  QImage image = grid.grab().toImage();
  QRect all(QPoint(0, 0), image.size());
  for (QMenu* m : menus)
    if (m && m->isVisible()) all = all.united(QRect(grid.mapFromGlobal(m->pos()), m->size()));
  QImage bigger(all.size(), QImage::Format_RGB32);
  bigger.fill(Qt::white);
  QPainter p(&bigger);
  p.drawImage(-all.topLeft(), image);
  for (QMenu* m : menus)
    if (m && m->isVisible()) p.drawImage(grid.mapFromGlobal(m->pos()) - all.topLeft(), m->grab().toImage());
  p.end();
  return bigger;
}

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  TClientDS* family = nullptr;
  auto sample = OpenScreenshotSample(run.Source(), "clientdsgrid_sample",
                                     [&](TScreenshotSample& s) { family = &s.Node("家庭成员及社会关系"); });
  if (!sample) return 1;
  TRootDB& db = sample->DB();

  TColorPalette palette;
  RegisterColors(palette, StandardColorDefaults());
  reportkinds::TReportGridDialogs gridDialogs{ConsoleDialogs(), DefaultFileEnv()};
  gui::TClientDSGrid grid(palette, gridDialogs, ConsoleDialogs());
  grid.SetCommands(gui::GridToolCommands());
  grid.resize(760, 300);
  grid.show();
  QApplication::setActiveWindow(&grid);
  grid.SetClientDS(family);
  Settle();

  // The family without the youngest, two rows selected.
  family->SetFilter("A79__A7907 < #2000-01-01");
  family->SetFiltered(true);
  TDataSet& ds = *family->GetDataSet();
  ds.First();
  ds.Next();
  grid.SetCurrentRowSelected(true);
  ds.Next();
  grid.SetCurrentRowSelected(true);
  ds.First();
  Settle();
  grid.repaint();
  bool ok = SaveImage(grid, out, "clientdsgrid-family.png");

  // The menu from the corner button, with the selection submenu open.
  grid.PrepareMenu(false, nullptr, true);
  QMenu& menu = grid.OperationMenu();
  menu.popup(grid.mapToGlobal(QPoint(grid.width() - 10, 20)));
  Settle();
  QMenu* sel = grid.MenuItem("MSel")->menu();
  menu.setActiveAction(grid.MenuItem("MSel"));
  sel->popup(menu.mapToGlobal(menu.actionGeometry(grid.MenuItem("MSel")).topRight()));
  Settle();
  grid.resize(760, 560);
  Settle();
  ok = SaveImage(WithMenus(grid, {&menu, sel}), out, "clientdsgrid-menu.png") && ok;
  sel->hide();
  menu.hide();

  // The menu from a column title: the column's own items first.
  TKXColumn* column = grid.Columns().Count() > 2 ? grid.Columns()[2] : nullptr;
  grid.PrepareMenu(true, column, true);
  const TRect title = grid.CellRect(grid.IndicatorOffset() + 1, 0);
  menu.popup(grid.mapToGlobal(QPoint(title.Left + 10, title.Bottom)));
  Settle();
  ok = SaveImage(WithMenus(grid, {&menu}), out, "clientdsgrid-title-menu.png") && ok;
  menu.hide();

  // The person's basic information in card mode.
  grid.SetClientDS(db.Root());
  Settle();
  grid.resize(560, 420);
  grid.EnterCardMode("基本情况卡片");
  Settle();
  ok = SaveImage(grid, out, "clientdsgrid-card.png") && ok;
  grid.RequestGridMode();
  Settle();
  grid.SetClientDS(nullptr);

  // The master-detail panel with the annual appraisals picked under the person.
  {
    TMDTreeView tree;
    tree.SetClientDS(db.Root());
    gui::TMDGrids grids(palette, gridDialogs, ConsoleDialogs());
    grids.resize(760, 480);
    grids.SetBottomTabs(true);
    grids.show();
    grids.SetTreeView(&tree);
    tree.SelectClientDS(db.Root()->FindByAlias("年度考核"));
    Settle();
    ok = SaveImage(grids, out, "mdgrids-appraisals.png") && ok;
    grids.SetTreeView(nullptr);
  }
  db.Close();
  return ok ? 0 : 1;
}
