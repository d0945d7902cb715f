// Saves PNG pictures of the data grid on the sample configuration: a table of the sample
// person with locked columns, selected rows, an open pick list and titles coloured by the
// kind of their fields. Runs under the offscreen platform.
//
//   dbgrid_screenshots [output folder] [sample text folder]
//
// The sample program folder is built from the sample text into a temporary folder and the
// local supplier is started on it as the program starts it.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <optional>
#include <string>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "controls/colorpalette.h"
#include "controls/ui/dbgridedit.h"
#include "controls/ui/popupgrid.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "tools/sample/samplestart.h"
#include "tools/screenshot.h"

namespace {

// The grid with its pop-up list (a window of its own) drawn where it shows.
QImage Grab(TKXCustomDBGrid& grid) {
  QImage image = grid.grab().toImage();
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid.InplaceEditor());
  if (editor && editor->ListVisible() && editor->ActiveList()) {
    QWidget* list = editor->ActiveList();
    const QPoint at = grid.mapFromGlobal(list->pos());
    QImage bigger(std::max(image.width(), at.x() + list->width()), std::max(image.height(), at.y() + list->height()),
                  QImage::Format_RGB32);
    bigger.fill(Qt::white);
    QPainter p(&bigger);
    p.drawImage(0, 0, image);
    p.drawImage(at, list->grab().toImage());
    p.end();
    return bigger;
  }
  return image;
}

// The kind of a field as the dictionary describes it (what colours its title).
std::uint8_t KindOf(TField& f) {
  if (FindFieldCodeClass(f.FieldName())) return 1;
  if (IsPictureField(f.FieldName())) return 4;
  if (IsDocumentField(f.FieldName())) return 5;
  switch (f.DataType()) {
    case ftMemo: return 2;
    case ftFmtMemo: return 3;
    case ftGraphic: return 4;
    case ftDate: return 7;
    case ftDateTime: return 8;
    case ftBoolean: return 9;
    default: return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  TScreenshotRun run(argc, argv, PERSONNEL_SAMPLE_SOURCE);
  const std::string& out = run.Out();
  const std::string& source = run.Source();

  std::optional<TSampleRun> sample;
  std::unique_ptr<TDataSet> table;
  try {
    sample.emplace(source, "dbgrid_sample");
    // The table of the sample person's family members has several rows.
    TKXDataSetInfoList& dict = DataSetInfoList();
    std::string name = "A79";
    for (int i = 0; i < dict.GetCount(); ++i)
      if (dict.Title(i).find("家庭") != std::string::npos) name = dict.Name(i);
    table = dict.InfoByName(name).OpenDataSet("");
    table->Open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the sample configuration could not be opened: %s\n", e.what());
    return 1;
  }

  TColorPalette palette;
  RegisterColors(palette, StandardColorDefaults());
  TDataSource dataSource(table.get());
  TPopupDBGrid grid(palette, ConsoleDialogs());
  grid.Supplyer = &GetSupplyer();
  grid.OnGetFieldShowKind = [](TKXColumn& c) {
    if (TField* f = c.Field()) c.SetShowKind(KindOf(*f));
  };
  grid.resize(900, 300);
  grid.show();
  QApplication::setActiveWindow(&grid);
  grid.setFocus();
  QApplication::processEvents();
  grid.SetDataSource(&dataSource);
  QApplication::processEvents();

  bool ok = SaveImage(Grab(grid), out, "dbgrid-sample.png");

  // Two locked columns and two selected rows.
  std::string locked;
  for (int i = 0; i < table->FieldCount() && i < 3; ++i)
    if (table->Fields()[i]->Visible()) locked += (locked.empty() ? "" : ";") + table->Fields()[i]->FieldName();
  grid.SetLockedFieldNames(locked);
  grid.SetLocked(true);
  table->First();
  grid.SetCurrentRowSelected(true);
  table->Next();
  table->Next();
  grid.SetCurrentRowSelected(true);
  table->First();
  QApplication::processEvents();
  ok = SaveImage(Grab(grid), out, "dbgrid-locked-selected.png") && ok;

  // An open pick list on the last scrolling column.
  grid.Columns().SetState(csCustomized);
  TKXColumn* column = grid.Columns()[grid.Columns().Count() > 2 ? 2 : 0];
  column->PickList() = {"配偶", "儿子", "女儿", "父亲", "母亲", "其他"};
  grid.MoveCol(column->Index() + grid.IndicatorOffset(), 0);
  grid.SetEditorMode(true);
  QApplication::processEvents();
  if (auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid.InplaceEditor())) editor->DropDown();
  QApplication::processEvents();
  ok = SaveImage(Grab(grid), out, "dbgrid-pick-list.png") && ok;
  if (auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid.InplaceEditor())) editor->CloseUp(false);
  grid.SetDataSource(nullptr);
  return ok ? 0 : 1;
}
