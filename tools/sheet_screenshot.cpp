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
#include <sys/stat.h>

#include "base/fileenv.h"
#include "data/dbtree.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/datasheet.h"
#include "tools/sample/samplestart.h"
#include "tools/screenshot.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication app(argc, argv);
  gui::InstallQtDialogs();
  const std::string out = argc > 1 ? argv[1] : "screenshots";
  const std::string source = argc > 2 ? argv[2] : PERSONNEL_SAMPLE_SOURCE;
  ::mkdir(out.c_str(), 0755);

  bool ok = false;
  try {
    TSampleRun sample(source, "sheet_sample");
    TRootDB db;
    OpenSampleTree(db);
    {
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
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample form could not be shown: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
