// Saves PNG pictures of the master-detail grids panel over the sample person's tree with
// the grids' tool bars: the annual appraisals picked under the person in grid mode, the
// same with the filter list of the detail's tool bar open, the person's grid in card mode
// with its navigation buttons, and a detail grid whose operation options leave the second
// group of buttons only. Runs under the offscreen platform.
//
//   tbgrid_screenshots [output folder] [sample text folder]
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <cstdio>
#include <string>

#include "base/dialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/mdgrids.h"
#include "controls/ui/newclientdsgrid.h"
#include "data/dbtree.h"
#include "base/fileenv.h"
#include "gui/dialogs.h"
#include "reportkinds/ui/griddialogs.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

namespace {

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The panel with an open list drawn beside its button (the offscreen screen may be
// smaller than the panel and would move the list up).
QImage WithMenu(QWidget& panel, QMenu& menu, QWidget& button) {
  QImage image = panel.grab().toImage();
  const QRect at(button.mapTo(&panel, button.rect().topRight()), menu.size());
  const QRect all = QRect(QPoint(0, 0), image.size()).united(at);
  QImage bigger(all.size(), QImage::Format_RGB32);
  bigger.fill(Qt::white);
  QPainter p(&bigger);
  p.drawImage(-all.topLeft(), image);
  p.drawImage(at.topLeft() - all.topLeft(), menu.grab().toImage());
  p.end();
  return bigger;
}

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  auto sample = OpenScreenshotSample(run.Source(), "tbgrid_sample");
  if (!sample) return 1;
  TRootDB& db = sample->DB();

  TColorPalette palette;
  RegisterColors(palette, StandardColorDefaults());
  gui::TQtDialogs boxes;
  reportkinds::TReportGridDialogs gridDialogs{boxes, DefaultFileEnv()};
  bool ok = true;
  {
    TMDTreeView tree;
    tree.SetClientDS(db.Root());
    gui::TMDGrids grids(palette, gridDialogs, ConsoleDialogs());
    grids.resize(860, 1240);  // tall enough for every button of both bars
    grids.SetBottomTabs(true);
    grids.show();
    grids.SetTreeView(&tree);
    tree.SelectClientDS(db.Root()->FindByAlias("年度考核"));
    Settle();
    ok = SaveImage(grids, out, "tbgrid-panel-grid.png") && ok;

    // The filter list of the detail's bar, opened as its button opens it.
    gui::TNewClientDSGrid* detail = grids.GetGrid(1);
    QMenu* filters = detail->Submenu(15);
    QWidget* button = detail->Toolbar().widgetForAction(detail->Position(15));
    filters->popup(button->mapToGlobal(button->rect().topRight()));
    Settle();
    ok = SaveImage(WithMenu(grids, *filters, *button), out, "tbgrid-filter-list.png") && ok;
    filters->hide();

    // The person's grid in card mode: the grid-edit and record buttons.
    grids.GetGrid(0)->EnterCardMode("基本情况卡片");
    Settle();
    ok = SaveImage(grids, out, "tbgrid-panel-card.png") && ok;
    grids.GetGrid(0)->RequestGridMode();
    Settle();

    // Without the items of the first group its separator goes with them.
    cdsgrid::TClientDSGridOptions options = cdsgrid::AllOptions();
    for (auto bit : {cdsgrid::goLinkMaster, cdsgrid::goLock, cdsgrid::goView, cdsgrid::goCarry, cdsgrid::goGenFull,
                     cdsgrid::goSimple, cdsgrid::goExportTxt, cdsgrid::goSimplePrint})
      options.reset(bit);
    grids.SetGridsMenuOptions(options);
    Settle();
    ok = SaveImage(grids, out, "tbgrid-panel-fewer-options.png") && ok;
    grids.SetTreeView(nullptr);
  }
  db.Close();
  return ok ? 0 : 1;
}
