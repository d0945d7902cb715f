/*
 * Restarts the subtree at its first records, then moves node's dataset by record number or by
 * steps.
 */
#include "data/dbtreeseek.h"

#include <algorithm>
#include <climits>

#include "data/dbtree.h"
#include "db/dataset.h"

bool SkipFromFirst(TClientDS* node, std::int64_t skip) {
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (!ds || !ds->Active()) return false;
  DSTreeFirst(node);
  if (skip > 0) {
    if (!ds->Sequenced()) {
      ds->MoveBy(static_cast<int>(std::min<std::int64_t>(skip, INT_MAX)));
    } else if (skip < ds->RecordCount()) {
      // Record numbers start at 1, so skip 2 goes to record 3.
      ds->SetRecNo(static_cast<int>(skip) + 1);
    } else {
      ds->Last();
      ds->Next();
    }
  }
  return !ds->Eof() && !ds->IsEmpty();
}
