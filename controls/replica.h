#pragma once
// Field editors a data grid may paint copies of. The grid binds the editor to its own
// data source and fixes that source; to paint a row it makes the row the dataset's
// active record and asks the editor to paint its field there as the editor shows it.

#include "base/canvas.h"
#include "controls/fielddatalink.h"

class TReplicatable {
 public:
  virtual ~TReplicatable() = default;
  virtual TKXFieldDataLink& ReplicaLink() = 0;
  // Paints the bound field of the active record into r (the cell, background filled).
  virtual void PaintCopy(TCanvas& canvas, const TRect& r) = 0;
};
