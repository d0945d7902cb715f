#pragma once
// The grid's record tools as commands of its operation menu: statistics, batch delete,
// modify and auto numbering, text export, re-validation, the required-field check and
// the spreadsheet import.
//
//   grid.SetCommands(GridToolCommands());          // the standard file dialogs
//   grid.SetCommands(GridToolCommands(chooser));   // files asked through chooser

#include "controls/ui/clientdsgrid.h"
#include "controls/ui/gridtooldlgs.h"

namespace gui {

// The commands by menu item name. Every file the tools ask for is asked through
// chooseFile (the standard file dialogs when it is empty).
TGridCommandTable GridToolCommands(TGridToolFileChooser chooseFile = {});

}  // namespace gui
