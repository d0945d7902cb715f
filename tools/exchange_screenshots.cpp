// Saves PNG pictures of the receive's mapping dialogs on the sample person: the sample
// person is sent to a package and received with the mapping window shown, and each of
// its three pages is photographed (with the receive modes of two details changed), then
// the field map of the schools and the delete-condition dialog. Runs under the offscreen
// platform. Nothing in the program opens the mapping window; this is where it is seen.
//
//   exchange_screenshots [output folder] [sample text folder]
#include <QApplication>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "controls/ui/mdtree.h"
#include "data/dbtree.h"
#include "exchange/generate.h"
#include "exchange/maps.h"
#include "exchange/receive.h"
#include "exchange/subtable.h"
#include "exchange/ui/dsexprdlg.h"
#include "exchange/ui/mapdlgs.h"
#include "gui/dialogs.h"
#include "tools/screenshot.h"
#include "tools/screenshotsample.h"

namespace {

bool Shoot(QWidget& w, const std::string& out, const std::string& name) {
  w.show();
  QApplication::processEvents();
  return SaveImage(w, out, name.c_str());
}

TClientDS* OfTable(TClientDS* node, const std::string& table) {
  if (!node || node->DataSetName() == table) return node;
  for (int i = 0; i < node->GetChildCount(); ++i)
    if (TClientDS* n = OfTable(node->GetChild(i), table)) return n;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  auto sample = OpenScreenshotSample(run.Source(), "exchange_sample");
  if (!sample) return 1;
  TRootDB& db = sample->DB();
  auto sessions = NewPDXSessionList(sample->Env());
  gui::TQtDialogs boxes;
  const std::string package = sample->Dir() + "person.RPU";
  try {
    TSubmissionGenerator gen(db, TGenerateContext{sample->Env(), *sessions, nullptr, nullptr, {}});
    gen.PrepareTables(false);
    TGenerateTarget target;
    target.FileName = package;
    target.Silent = true;
    TGenerateHost host;
    gen.RunGenerate(host, target, false, true, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample package could not be made: %s\n", e.what());
    return 1;
  }
  bool ok = true;
  TReceiveContext ctx{sample->Env(), *sessions, nullptr, [&](TMapMtDlg& m) {
                        TMapMtWindow w(m, boxes, sample->Env());
                        w.Setup();
                        ok = Shoot(w, out, "mapping-1-pairs.png") && ok;
                        w.Pages().setCurrentIndex(1);
                        TClientDS* family = OfTable(w.MapTree().ClientDS(), "A79");
                        TClientDS* awards = OfTable(w.MapTree().ClientDS(), "A14");
                        if (family && awards) {
                          w.MapTree().SelectClientDS(family);
                          w.CycleMode();  // × skip
                          w.MapTree().SelectClientDS(awards);
                          w.CycleMode();
                          w.CycleMode();  // ? ask
                        }
                        w.MapTree().SelectClientDS(OfTable(w.MapTree().ClientDS(), "A08"));
                        ok = Shoot(w, out, "mapping-2-modes.png") && ok;
                        w.Pages().setCurrentIndex(2);
                        w.DataTree().SelectClientDS(OfTable(w.DataTree().ClientDS(), "A08"));
                        ok = Shoot(w, out, "mapping-3-data.png") && ok;
                        TClientDS* schools = OfTable(w.MapTree().ClientDS(), "A08");
                        if (schools) {
                          TDSMapDlg fields(&w);
                          fields.Setup(*m.Maps(), *schools, *m.Local());
                          ok = Shoot(fields, out, "mapping-field-pairs.png") && ok;
                        }
                        TGetDSExprDlg condition(boxes, DefaultFileEnv(), &w, &m.Local()->Supplier());
                        condition.SetDataSet(m.Local()->Root()->DataSet());
                        condition.SetExprText("A01__A0101 = '张三'");
                        ok = Shoot(condition, out, "mapping-delete-condition.png") && ok;
                        return false;
                      }};
  try {
    TReceiveUI ui;
    ReceiveSubmission(db, package, true, true, 1, ctx, ui);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the receive failed: %s\n", e.what());
    ok = false;
  }
  return ok ? 0 : 1;
}
