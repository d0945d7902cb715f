#pragma once
// A small report kind for the engine's own tests: one page of one grid whose cells the
// test builds, drawn with their caption contents.

#include <memory>

#include "report/caption.h"
#include "report/grid.h"
#include "report/report.h"

class TTestForm : public TReportForm {
 public:
  TTestForm(TEasyReport* report, int w, int h) : TReportForm(report, w, h), Grid(report) {
    Grid.OnChange = [this](TNotifyClass*) { Changed(); };
    Grid.OnChanging = [this](TNotifyClass*) { Changing(); };
  }
  std::string_view ClassName() const override { return "TTestForm"; }
  TRptCustomGrid Grid;

  void Clear() override { Grid.Clear(); }
  void LoadFromStream(TStream& s) override {
    TReportForm::LoadFromStream(s);
    Grid.LoadFromStream(s);
  }
  void SaveToStream(TStream& s) override {
    TReportForm::SaveToStream(s);
    Grid.SaveToStream(s);
  }
  void PrintPage(TCanvas& canvas, int pageNo, std::uint8_t, int) override {
    Grid.PaintCells(canvas, true);
    for (TCell* c : Grid.Cells()) {
      if (auto* page = dynamic_cast<TPageNoContent*>(c->Content()))
        DrawCaptionText(canvas, *c, *page, page->GetText(pageNo));
      else if (auto* cap = dynamic_cast<TCaptionContent*>(c->Content()))
        DrawCaptionText(canvas, *c, *cap, cap->Caption());
    }
  }
  void DrawDesign(TCanvas& canvas, int, int) override { PrintPage(canvas, 0, 0, 100); }

  // A cell at r with the default background and borders, added to the grid.
  TCell* AddCell(const TRect& r, bool floating = false) {
    TCell* c = Grid.NewCell();
    c->SetBoundsRect(r);
    c->Floating = floating ? 1 : 0;
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    Grid.Add(c);
    return c;
  }
};

class TTestReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TTestReport"; }
  TTestForm& TestForm() { return static_cast<TTestForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int w, int h) override { return std::make_unique<TTestForm>(this, w, h); }
  friend class TEasyReport;
};
