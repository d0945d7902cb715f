// Saves a PNG picture of the electronic form on the sample person: the first page of the
// form with the editor over a coded cell (性别, its code shown on the cell's blue ground).
// Runs under the offscreen platform.
//
//   sheet_screenshot [output folder] [sample text folder]
//
// The sample program folder is built from the sample text into a temporary folder and the
// local supplier is started on it as the program starts it.
#include <QApplication>
#include <QImage>
#include <cstdio>
#include <string>

#include "base/fileenv.h"
#include "data/dbtree.h"
#include "gui/application.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/datasheet.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

int main(int argc, char** argv) {
  TScreenshotRun<TApplication> run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  auto sample = OpenScreenshotSample(run.Source(), "sheet_sample");
  if (!sample) return 1;
  TRootDB& db = sample->DB();

  bool ok = false;
  try {
    TDataBox box;
    box.resize(900, 760);
    auto* sheet = new TEFDataSheet;
    box.setWidget(sheet);
    sheet->SetRootDB(&db);
    sheet->SetReportName("人员信息采集表");
    sheet->LoadData();
    sheet->ShowPage(0);
    box.show();
    QApplication::setActiveWindow(&box);
    // the editor on 性别, a coded cell
    for (int i = 0; i < sheet->CellRectCount(); ++i) {
      sheet->SelectCell(i);
      if (sheet->CurrentFieldName() == "A01__A0107") break;
    }
    QApplication::processEvents();
    ok = SaveImage(box.grab().toImage(), out, "sheet-code-cell.png");
    ok = SaveImage(sheet->grab().toImage(), out, "sheet-page-1.png") && ok;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample form could not be shown: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
