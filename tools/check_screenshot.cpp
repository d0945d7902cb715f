// Saves PNG pictures of a failed check on the sample person: the person's ID number is
// given a wrong check character and the editor is left on page 2; the check refuses the
// record, and the form moves to the page and cell of the number before the message
// shows. Runs under the offscreen platform.
//
//   check_screenshot [output folder] [sample text folder]
//
// Pictures: check-before.png (the editor on page 2), check-fault-cell.png (the form on the
// faulty cell) and check-fault-message.png (the same with the message box over it).
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <cstdio>
#include <string>

#include "base/inifile.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/field.h"
#include "gui/application.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "tools/sampleformbox.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

int main(int argc, char** argv) {
  TScreenshotRun<TApplication> run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  auto sample = OpenScreenshotSample(run.Source(), "check_sample");
  if (!sample) return 1;
  TRootDB& db = sample->DB();

  bool ok = false;
  try {
    TDataBox box;
    TEFDataSheet* sheet = &PutSampleForm(box, db, TApplication::Instance()->QtDialogs(), false);
    sheet->LoadData();
    sheet->ShowPage(0);
    box.show();
    QApplication::setActiveWindow(&box);
    // The check as the main window sets it up.
    TDataStorer& store = *sheet->DataStorer();
    TStoreReconciler reconciler(store, db.Dictionary(), GetSupplyer());
    reconciler.UseReconcileVersion2 = false;
    TReconcileRecordDeleter deleter;
    TIniFile ini(sample->Dir() + "PERSONCFG.INI", DefaultFileEnv());
    TStringList keys;
    ini.ReadSection("NullFields", keys);
    for (int i = 0; i < keys.Count(); ++i) deleter.SetNullFields(keys[i], ini.ReadString("NullFields", keys[i], ""));
    deleter.Attach(&reconciler);
    TFormDataFile data(store, reconciler, GetSupplyer(), DefaultFileEnv());
    data.SetFileName(TFormDataFile::PdFileName(sample->Dir(), "RYXX"));
    data.SetLoaded(true);
    data.OnCheckFailed = [&](const TReconcileFault& fault) { sheet->ShowFault(fault); };
    // A wrong check character in the ID number; the editor on the next page.
    TDataSet& master = *store.DataSets(0);
    master.Edit();
    std::string id = master.FieldByName("A01__A0184")->AsString();
    id.back() = id.back() == '1' ? '2' : '1';
    master.FieldByName("A01__A0184")->SetAsString(id);
    master.Post();
    sheet->SetPage(1);
    sheet->SelectCell(0);
    QApplication::processEvents();
    ok = SaveImage(box.grab().toImage(), out, "check-before.png");
    std::string message;
    try {
      data.Check();
    } catch (const std::exception& e) {
      message = e.what();
    }
    QApplication::processEvents();
    const QImage form = box.grab().toImage();
    ok = SaveImage(form, out, "check-fault-cell.png") && ok;
    // The message as the window shows it, over the form.
    QMessageBox mb(QMessageBox::Critical, "错误", QString::fromStdString(message), QMessageBox::Ok);
    mb.adjustSize();
    const QImage boxImage = mb.grab().toImage();
    QImage both = form.convertToFormat(QImage::Format_RGB32);
    QPainter p(&both);
    p.drawImage((both.width() - boxImage.width()) / 2, (both.height() - boxImage.height()) / 3, boxImage);
    p.end();
    ok = SaveImage(both, out, "check-fault-message.png") && ok && !message.empty() && sheet->PageIndex() == 0 &&
         sheet->CurrentFieldName() == "A01__A0184";
    deleter.Attach(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample form could not be checked: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
