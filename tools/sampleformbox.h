#pragma once
// The sample person's electronic form as the programs that photograph or time it hold it:
// the form "人员信息采集表" over the person's tree, in a data box of 900 x 760.
#include "data/dbtree.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/datasheet.h"

// Makes the form as box's widget (the box deletes it) over db, not yet loaded, showing its
// messages through boxes. reconcileVersion2: how the form's check reconciles the copies
// (the form's own default).
inline TEFDataSheet& PutSampleForm(TDataBox& box, TRootDB& db, TDialogs& boxes, bool reconcileVersion2 = true) {
  box.resize(900, 760);
  auto* sheet = new TEFDataSheet(boxes);
  box.setWidget(sheet);
  sheet->SetRootDB(&db);
  sheet->UseReconcileVersion2 = reconcileVersion2;
  sheet->SetReportName("人员信息采集表");
  return *sheet;
}
