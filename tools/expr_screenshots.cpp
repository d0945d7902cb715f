// Saves PNG pictures of the expression dialogs and the cell-content pages on the sample
// configuration: the simple condition form over the family table, the reference path
// builder and the reference list, the full expression dialog, the cell-content dialog
// open on each content kind, and on the pages of the lists' body cells (content-list-n).
// Runs under the offscreen platform.
//
//   expr_screenshots [output folder] [sample text folder]
#include <QApplication>
#include <QListWidget>
#include <cstdio>
#include <string>

#include "base/dialogs.h"
#include "controls/ui/referdlgs.h"
#include "controls/ui/simpleexprdlg.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "report/fullreport.h"
#include "report/ui/contentdlg.h"
#include "report/ui/contentpanels.h"
#include "report/ui/exprdlg.h"
#include "gui/dialogs.h"
#include "reportkinds/columnar.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/listpanels.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

namespace {

bool Shoot(QWidget& w, const std::string& out, const std::string& name) {
  w.show();
  QApplication::processEvents();
  return SaveImage(w, out, name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  TClientDS* family = nullptr;
  auto sample = OpenScreenshotSample(run.Source(), "expr_sample",
                                     [&](TScreenshotSample& s) { family = &s.Node("家庭成员及社会关系"); });
  if (!sample) return 1;
  TRootDB& db = sample->DB();
  gui::TQtDialogs boxes;

  bool ok = true;
  {
    gui::TSimpleExprDlg simple(ConsoleDialogs());
    simple.SetClientDS(family);
    simple.SetConditions({{"A79__A7907", "介于", "1950/01/01", "1970/12/31"}, {"A79__A7904", "类似", "周%", ""}});
    ok = Shoot(simple, out, "simple-condition-form.png") && ok;
  }
  {
    gui::TGetReferExprDlg refer(ConsoleDialogs());
    refer.SetStart("A79__A0100");
    ok = Shoot(refer, out, "reference-path.png") && ok;
  }
  {
    gui::TShowReferInfoDlg info;
    info.SetDataSetInfo(&DataSetInfoList().InfoByName("A79"));
    ok = Shoot(info, out, "reference-list.png") && ok;
  }
  {
    gui::TGetExprDlg expr(boxes, sample->Env(), nullptr, nullptr, sample->Dir() + "history/");
    expr.SetClientDS(family);
    expr.SetExpression("(A79__A7907>=#1950-01-01 .AND. A79__A7907<=#1970-12-31)");
    ok = Shoot(expr, out, "expression-dialog.png") && ok;
  }
  // the pages of the cell-content dialog: the common ones and the lists'
  gui::TContentEditPanels panels{boxes, sample->Env()};
  gui::RegisterContentEditPanels(panels);
  gui::RegisterListEditPanels(panels);
  {
    auto report = TEasyReport::Create<TFullReport>(2100, 2970);
    report->DataSource().SetClientDS(db.Root());
    TRptCustomGrid* grid = report->FullForm().GridPage(0);
    TCell* cell = grid->NewCell();
    cell->SetBoundsRect(TRect{100, 100, 600, 200});
    grid->Add(cell);
    gui::TCellContentDlg dlg(cell, panels);
    const auto& names = gui::TCellContentDlg::PanelNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      dlg.ChooseKind(static_cast<int>(i));
      std::string kind = names[i].substr(1, names[i].size() - 1 - std::string("ContentEditPanel").size());
      char file[96];
      std::snprintf(file, sizeof file, "content-%02zu-%s.png", i + 1, kind.c_str());
      ok = Shoot(dlg, out, file) && ok;
    }
  }
  {
    // the pages of the lists' body cells, on the sample's three lists
    reportkinds::TReportRunner runner{DefaultFileEnv()};
    const char* lists[] = {"工作经历一览表", "年度考核分组表", "年度考核增强分组表"};
    int n = 0;
    for (const char* name : lists) {
      std::unique_ptr<TEasyReport> report;
      try {
        report = runner.LoadReportByName(name, false, db.DBName(), db.Root(), nullptr, nullptr);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        ok = false;
        continue;
      }
      auto& form = dynamic_cast<reportkinds::TColumnarReportForm&>(report->Form());
      TCell* cell = nullptr;
      for (TCell* c : form.BodyGrid().Cells())
        if (c->Content()) cell = c;
      if (!cell) continue;
      const std::vector<std::string> own = gui::ListPanelNames(cell);
      gui::TCellContentDlg dlg(cell, panels, nullptr, own);
      for (const std::string& page : own) {
        for (std::size_t i = 0; i < dlg.Names().size(); ++i)
          if (dlg.Names()[i] == page) dlg.ChooseKind(static_cast<int>(i));
        char file[96];
        std::snprintf(file, sizeof file, "content-list-%d.png", ++n);
        ok = Shoot(dlg, out, file) && ok;
      }
    }
  }
  db.Close();
  return ok ? 0 : 1;
}
