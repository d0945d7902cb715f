#include "controls/ui/gridtoolcommands.h"

#include <QGuiApplication>

#include "controls/ui/autonumdlg.h"
#include "controls/ui/excelimportdlg.h"

namespace gui {

namespace {

// Deletes what the grid shows. When it shows only its selected rows, exactly those go,
// and the grid then shows all rows again.
void DeleteVisible(TClientDSGrid& grid) {
  TKXBookmarkList& rows = grid.SelectedRows();
  if (!grid.IsShowSelectedOnly() || rows.Count() == 0) {
    RunBatchDelete(grid.ClientDS(), &grid, grid.MessageBoxes());
    return;
  }
  std::vector<TBookmark> selected;
  selected.reserve(static_cast<std::size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) selected.push_back(rows.Items(i));
  const int before = rows.Count();
  RunBatchDelete(grid.ClientDS(), &grid, grid.MessageBoxes(), std::move(selected));
  // Nothing went when the question was answered No; otherwise the gone rows leave the
  // selection and the grid shows every row.
  rows.Refresh();
  if (rows.Count() != before) grid.SetShowSelectedOnly(false);
  grid.NotifyStateChange();
}

}  // namespace

TGridCommandTable GridToolCommands(TGridToolFileChooser chooseFile) {
  TGridCommandTable table;
  table["MSimple"] = [chooseFile](TClientDSGrid& g) { RunSimpleStatistics(g.ClientDS(), &g, g.GridDialogs(), g.MessageBoxes(), chooseFile); };
  table["MDelSel"] = [](TClientDSGrid& g) { DeleteVisible(g); };
  table["MModSel"] = [](TClientDSGrid& g) { RunBatchModify(g.ClientDS(), &g, g.GridDialogs(), g.MessageBoxes()); };
  table["MAutoNum"] = [chooseFile](TClientDSGrid& g) { RunAutoNumber(g.ClientDS(), &g, g.MessageBoxes(), chooseFile); };
  table["MExportTxt"] = [chooseFile](TClientDSGrid& g) { RunExportText(g.ClientDS(), &g, g.MessageBoxes(), chooseFile); };
  // Shift held when the command starts: from the current record on.
  table["MReValid"] = [](TClientDSGrid& g) {
    RunRevalidate(g.ClientDS(), &g, g.MessageBoxes(), QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
  };
  table["MReValidEmpty"] = [](TClientDSGrid& g) { RunCheckRequired(g.ClientDS(), &g, g.MessageBoxes()); };
  table["MImportEccel"] = [chooseFile](TClientDSGrid& g) { RunImportExcel(g.ClientDS(), &g, g.MessageBoxes(), chooseFile); };
  return table;
}

}  // namespace gui
