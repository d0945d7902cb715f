#pragma once
// The report runner: the one way the program opens a configured report. Given a report
// name it reads the definition (a row of the report table, or a ".rpt" file when the
// caller asks for one; docs/formats/report-definition.md), makes the report of the
// definition's type code through the class register, binds it to the person's database
// tree, fills its dynamic titles from the caller's values, shows the preview of its kind
// modally and frees it when the preview closes.
//
// The main window's entry:
//
//   TReportRunner runner{files};                     // one per main window
//   InstallReportPreviews(runner);              // reportkinds/runner/ui/previews.h (Qt)
//   runner.RunReportByName(name, dbid, db.Root(), this);
//
// State. A runner is a context passed around, not process-wide: it holds the register of
// report and content classes its reports are made and read with (the engine's and every
// report kind's, built once with the runner and handed to each report it makes, which
// therefore must not outlive it), the report whose preview is open (PreviewingReport) and
// the expression context whose text hook answers dynamic-title references (&[name]) while
// a preview is open (its DynTitleHook). The last two are set by PreviewReport and put back
// on every way out, so a report opened from inside another report's preview gives the
// outer report its lookup back when it closes.
//
// Previews are registered per type code by the user-interface side; a kind of report whose
// preview is not registered gives "该类报表的预览尚未提供：" followed by its kind and code. The
// runner itself is free of Qt: the parent window travels as an opaque pointer.
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "report/classreg.h"

class QWidget;  // the parent window of a preview; the runner only passes it on
class TClientDS;
class TEasyReport;
class TFileEnv;
class TStream;
class TTextMeasuring;

namespace reportkinds {

struct TPreviewOptions {
  bool BlankForm = false;       // show and print the layout without data
  bool LockNavigation = false;  // full report: no record navigation; prints on showing
  QWidget* Parent = nullptr;
};

class TReportRunner;

// Shows report modally and returns when its preview closed.
using TPreviewHook = std::function<void(TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options)>;

// A new register of the report engine's classes and those of every report kind: what the
// runner reads reports with, and what a report of the kinds made elsewhere is given to read
// and copy its contents (TEasyReport::SetClassRegister).
TReportClassRegister ReportKindClasses();

class TReportRunner {
 public:
  // exprContext: the context the runner's reports run under (the runner sets its text
  // hook while a preview is open); nullptr: one of the runner's own, which takes the
  // environment and date settings of the tree's context. RunReportByName puts it on the
  // database tree for as long as the report runs and gives the tree its own back.
  // files: the file layer ".rpt" files are read through (it outlives the runner).
  explicit TReportRunner(TFileEnv& files, TExprContext* exprContext = nullptr);
  ~TReportRunner();
  TReportRunner(const TReportRunner&) = delete;
  TReportRunner& operator=(const TReportRunner&) = delete;

  // The folder ".rpt" files are looked for under (with a trailing '/'); the program
  // folder unless set.
  std::string ProgramDir;
  TFileEnv& Files() const { return *files_; }
  // What the texts of the runner's reports are measured on (not owned); the program's
  // (DefaultProgramParts) unless set.
  TTextMeasuring* TextMeasuring = nullptr;

  void RegisterPreview(int typeCode, TPreviewHook hook);
  bool HasPreview(int typeCode) const;

  // The main window's call: the report row of that name, the tree of database dbid at
  // root, a preview over parent.
  void RunReportByName(const std::string& name, const std::string& dbid, TClientDS* root, QWidget* parent);
  // Opens, previews and frees one report. names and values: one entry per line.
  void RunReportByName(const std::string& name, bool fromFile, const std::string& subFolder, TClientDS* root,
                       bool blankForm, bool lockNavigation, const std::string& names, const std::string& values,
                       QWidget* parent = nullptr);
  // A new report the caller owns. names and values may be null.
  std::unique_ptr<TEasyReport> LoadReportByName(const std::string& name, bool fromFile, const std::string& subFolder,
                                                TClientDS* root, const std::vector<std::string>* names,
                                                const std::vector<std::string>* values);
  // Builds the report of a type code from a positioned stream. Every report the runner
  // makes reads through its class register and must be freed before the runner.
  std::unique_ptr<TEasyReport> CreateReportFromStream(TStream& stream, int typeCode, TClientDS* root,
                                                      const std::vector<std::string>* names,
                                                      const std::vector<std::string>* values);
  // Shows the preview of the report's kind modally.
  void PreviewReport(TEasyReport* report, const TPreviewOptions& options);

  // The output text of the report's first dynamic title whose caption equals name
  // exactly; empty when none or no preview is open.
  void LookupDynTitle(const std::string& name, std::string& value) const;
  TEasyReport* PreviewingReport() const { return previewing_; }
  // The expression context whose text hook is the dynamic-title lookup during a preview.
  TExprContext& ExprContext() { return *context_; }
  // The classes the runner's reports are made and read with.
  const TReportClassRegister& ClassRegister() const { return classes_; }

  // The path of a ".rpt" file; names and folders that would leave the folder (a
  // separator, "..", empty) are refused with "报表名称不合法：" + the name.
  std::string DefinitionPath(const std::string& name, const std::string& subFolder) const;

 private:
  TFileEnv* files_;
  const TReportClassRegister classes_ = ReportKindClasses();
  TExprContext ownContext_;
  TExprContext* context_;
  TEasyReport* previewing_ = nullptr;
  std::map<int, TPreviewHook> previews_;
};

// The message of a name that has no report.
std::string ReportNotFoundText(const std::string& name);

}  // namespace reportkinds
