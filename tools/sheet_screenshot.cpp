// Saves PNG pictures of the electronic form on the sample person: the first page of the
// form with the editor over a coded cell (性别, its code shown on the cell's blue ground),
// and the page that continues the education table once its last row was typed into.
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
#include "db/dataset.h"
#include "db/field.h"
#include "gui/application.h"
#include "tools/sampleformbox.h"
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
    TEFDataSheet* sheet = &PutSampleForm(box, db, TApplication::Instance()->QtDialogs());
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
    // a fourth school typed into the education table's blank row (its last printed row):
    // the next page continues the table with the new blank row, the editor on it
    const std::vector<std::string> school = {"A08__A0807"};
    if (sheet->ShowField("学历学位", school, 3)) {
      TDataSet* copy = db.Root()->FindByAlias("学历学位")->StoreDataSet();
      copy->Edit();
      copy->FieldByName("A08__A0807")->SetAsString("示例大学");
      sheet->PostEditor();
      sheet->NextPage();
      sheet->ShowField("学历学位", school, 4);
      QApplication::processEvents();
      ok = SaveImage(sheet->grab().toImage(), out, "sheet-blank-row.png") && ok;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample form could not be shown: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
