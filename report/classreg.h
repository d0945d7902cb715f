#pragma once
// The register of report and content classes by the names report streams use, the
// report type codes with their class and display names, and the small class bitmaps that
// layout views draw in a cell's mark square.
//
// Names are compared without regard to ASCII case; entries stay in registration order and
// a name registered twice is found at its first entry. The process-wide register holds
// the classes of the report engine core from its first use; the units of the report kinds
// add theirs at start-up, before any report is read.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/canvas.h"

class TCell;
class TContent;
class TEasyReport;

using TContentFactory = std::unique_ptr<TContent> (*)(TCell* cell);
using TReportFactory = std::unique_ptr<TEasyReport> (*)(int pageWidth, int pageHeight);

struct TReportClassEntry {
  std::string Name;
  TReportFactory MakeReport = nullptr;    // report classes
  TContentFactory MakeContent = nullptr;  // content classes
};

class TReportClassRegister {
 public:
  void RegisterReport(std::string name, TReportFactory factory);
  void RegisterContent(std::string name, TContentFactory factory);
  // The first entry of that name, or null.
  const TReportClassEntry* FindClass(std::string_view name) const;
  const std::vector<TReportClassEntry>& Entries() const { return entries_; }

 private:
  std::vector<TReportClassEntry> entries_;
};

TReportClassRegister& GetReportClassRegister();

// Report type codes: 100 simple list .. 600 view report.
// The code of a report class name (exact, case-sensitive match); 0 for any other name.
int ReportTypeOfClassName(std::string_view className);
// The class name of a code; any other code raises "无效报表类型" followed by the code.
std::string ReportClassNameOfType(int code);
// The display name of a code; empty for any other code.
std::string ReportTypeDisplayName(int code);
// The registered report class of a code, or null when its name is not registered; a code
// of no report kind raises as ReportClassNameOfType.
const TReportClassEntry* FindReportClass(int code);

// Class bitmaps: 10 by 10 pixel pictures of the content classes that have one, a constant
// table made at first use. LoadClassBitmap only makes the table (kept for older callers).
void LoadClassBitmap(std::string_view className);
// The cached picture of the content's class, or null (also for no content).
const TGraphic* GetClassBitmap(const TContent* content);
// Fills r with the canvas's brush and stretches the picture into it; draws nothing when
// the content's class has no picture.
void DrawClassBitmap(const TContent* content, TCanvas& canvas, const TRect& r);
