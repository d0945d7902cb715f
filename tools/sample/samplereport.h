#pragma once
// Small helpers the sample's report builders share: a new report over the sample's tree
// and its stream, a framed or bare cell in a grid and a caption-like content with the
// sample's font, its text fitted to the cell.
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "report/caption.h"
#include "report/grid.h"
#include "report/report.h"
#include "report/textout.h"

// A report of type and name on an A4 page over the dataset of that alias in the tree.
template <class R>
std::unique_ptr<R> NewSampleReport(TRootDB& db, int type, const char* name, const std::string& dataSet) {
  auto report = TEasyReport::Create<R>(2100, 2970);
  report->SetReportType(type);
  report->ReportName = name;
  report->DataSource().DatabaseName = db.DBName();
  report->DataSource().DataSetName = dataSet;
  report->DataSource().SetClientDS(db.Root()->FindByAlias(dataSet));
  return report;
}

inline std::string SampleReportBytes(TEasyReport& report) {
  TMemoryStream s;
  report.SaveToStream(s);
  return s.Bytes();
}

inline TCell* SampleCell(TAbstractGrid& g, const TRect& r, bool frame) {
  return AddBorderedCell(g, r, frame ? DefaultLineFormat() : ClearLineFormat());
}

// align: 0 left, 1 centred, 2 right (vertically centred). The text wraps and, where it
// does not fit the cell at its size, is printed smaller: a long value prints whole.
template <class T>
T* SamplePut(TCell* c, int size, bool bold = false, int align = 1) {
  auto content = std::make_unique<T>(c);
  T* p = content.get();
  TFontRecord f;
  f.Name = "宋体";
  f.Size = size;
  f.Style = bold ? 1 : 0;
  p->SetFontRecord(f);
  p->SetAlignment(TextAlignment(align, 1));
  p->SetOptions(textopt::Wrap | textopt::Shrink);
  c->AdoptContent(std::move(content));
  return p;
}
