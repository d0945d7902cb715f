#pragma once
// A form host for builds without the electronic form: shows a notice and refuses to load
// or save, so the window starts incomplete and writes nothing.
#include <memory>

#include "app/ui/sheethost.h"

std::unique_ptr<TSheetHost> MakePlaceholderSheet(TRootDB& db, const std::string& reportName);
