#pragma once
// The register of report and content classes by the names report streams use, the
// report type codes with their class and display names, and the small class bitmaps that
// layout views draw in a cell's mark square.
//
// Names are compared without regard to ASCII case; entries stay in registration order and
// a name registered twice is found at its first entry. A register is a plain value: the
// engine's own classes are a constant register (CoreReportClasses); whoever makes reports
// of other kinds (the report runner) copies it, adds the kinds' classes once and hands
// the result to every report it makes (TEasyReport::SetClassRegister). A report given
// none reads and copies contents through the engine's own classes.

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

// The classes of the report engine itself: the caption and data contents, the signature
// contents and the full report. Made at first use and never changed afterwards.
const TReportClassRegister& CoreReportClasses();

// Report type codes: 100 simple list .. 600 view report.
// The code of a report class name (exact, case-sensitive match); 0 for any other name.
int ReportTypeOfClassName(std::string_view className);
// The class name of a code; any other code raises "无效报表类型" followed by the code.
std::string ReportClassNameOfType(int code);
// The display name of a code; empty for any other code.
std::string ReportTypeDisplayName(int code);
// The report class of a code in reg, or null when its name is not registered there; a
// code of no report kind raises as ReportClassNameOfType.
const TReportClassEntry* FindReportClass(const TReportClassRegister& reg, int code);

// Class bitmaps: 10 by 10 pixel pictures of the content classes that have one, a constant
// table made at first use. LoadClassBitmap only makes the table (kept for older callers).
void LoadClassBitmap(std::string_view className);
// The cached picture of the content's class, or null (also for no content).
const TGraphic* GetClassBitmap(const TContent* content);
// Fills r with the canvas's brush and stretches the picture into it; draws nothing when
// the content's class has no picture.
void DrawClassBitmap(const TContent* content, TCanvas& canvas, const TRect& r);
