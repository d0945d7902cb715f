// What the generation's tests ask of a MiniTable table, in a file of its own: the engine's
// headers cannot stand beside the database tree's.
#include "db/dataset.h"
#include "minitable/minitable.h"
#include "minitable/mtengine.h"

// Whether table is an open MiniTable table in a batch of the engine.
bool MiniTableInBatch(TDataSet& table) {
  auto* t = dynamic_cast<TMiniTable*>(&table);
  return t && t->Active() && t->Facade().Engine().InBatch();
}
