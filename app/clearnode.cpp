/*
 * Empties a dataset tree by recursion, deepest tables first, with a guard object on each level
 * that puts that level's settings back.
 */
#include "app/clearnode.h"

#include "data/dbtree.h"
#include "db/dataset.h"

void ClearNodeData(TClientDS& node) {
  TDataSet* ds = node.DataSet();
  const bool wasFiltered = ds && ds->Filtered();
  const bool wasLinked = node.Linked();
  node.SetLinked(false);
  struct TRestore {
    TClientDS& node;
    TDataSet* ds;
    bool filtered;
    bool linked;
    ~TRestore() {
      // A destructor can run during unwinding, where an escaping exception would end the program,
      // so failures stop here.
      try {
        if (ds && ds->Active() && ds->Filtered() != filtered) ds->SetFilteredProp(filtered);
        node.SetLinked(linked);
      } catch (...) {
        // The first failure is the one that is reported.
      }
    }
  } restore{node, ds, wasFiltered, wasLinked};
  if (ds && wasFiltered) ds->SetFilteredProp(false);
  for (int i = 0; i < node.GetChildCount(); ++i) ClearNodeData(*node.GetChild(i));
  if (!ds || !ds->Active()) return;
  ds->First();
  while (!ds->IsEmpty()) ds->Delete();
}
