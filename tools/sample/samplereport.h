#pragma once
// Small helpers the sample's report builders share: a framed or bare cell in a grid and a
// caption-like content with the sample's font, centred.
#include <memory>
#include <string>

#include "report/caption.h"
#include "report/grid.h"

inline TCell* SampleCell(TAbstractGrid& g, const TRect& r, bool frame) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(r);
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(frame ? DefaultLineFormat() : ClearLineFormat());
  g.Add(c);
  return c;
}

template <class T>
T* SamplePut(TCell* c, int size, bool bold = false) {
  auto content = std::make_unique<T>(c);
  T* p = content.get();
  TFontRecord f;
  f.Name = "宋体";
  f.Size = size;
  f.Style = bold ? 1 : 0;
  p->SetFontRecord(f);
  p->SetAlignment(TextAlignment(1, 1));
  c->AdoptContent(std::move(content));
  return p;
}
