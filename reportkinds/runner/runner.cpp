/*
 * Turns a report name into a previewed report. RunReportByName splits the caller's names and
 * values into lines, puts the expression context on the database tree, and passes control to
 * LoadReportByName, which takes a type code and a stream from a table row or a file.
 * CreateReportFromStream builds the report from these and fills its dynamic titles; PreviewReport
 * then calls the hook registered for the type code. While that hook runs, the context's text hook
 * reaches LookupDynTitle, which reads the report held in previewing_. The context must be on the
 * tree before loading and stay there until the report is freed.
 */
#include "reportkinds/runner/runner.h"
#include "reportkinds/simplelist.h"
#include "reportkinds/card.h"
#include "reportkinds/viewreport.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/sumfreetotal.h"

#include "base/fileenv.h"
#include "base/format.h"
#include "base/stream.h"
#include "data/datautil.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/classreg.h"
#include "report/report.h"

namespace reportkinds {

namespace {

// Entries are paired by index with those of another list, so blank lines are kept: "a\r\n\r\nb"
// gives "a", "", "b". An empty text gives no entries at all, not one empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  // The test is <= so that a text ending in a newline yields a last empty entry: for "a\n" the
  // second pass starts at 2, the size, and pushes "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// A path piece that stays where it is put: no separator, no "..", not empty.
bool IsPlainName(const std::string& s) {
  // Only a whole "." or ".." is refused, so "a..b" passes. A NUL is refused because C file calls
  // would end the path there.
  return !s.empty() && s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s != "." &&
         s != ".." && s.find('\0') == std::string::npos;
}

// Puts the runner's context on the tree for as long as a report runs, so that the
// report's expressions, made while it loads, answer dynamic-title references. A context of
// the runner's own takes the environment and date settings the tree ran under first.
class TContextOnTree {
 public:
  TContextOnTree(TClientDS* root, TExprContext* context, bool own) {
    // When the context is already on the tree, as for a report opened from another's preview, db_
    // stays null and the destructor leaves the tree alone; the outer guard does the restoring.
    if (!root || !root->RootDB() || root->RootDB()->ExprContext() == context) return;
    db_ = root->RootDB();
    old_ = db_->ExprContext();
    if (own) {
      // a tree without a context of its own ran under none
      const TExprContext& base = old_ ? *old_ : EmptyExprContext();
      context->Environment = base.Environment;
      context->Format = base.Format;
    }
    db_->SetExprContext(context);
  }
  ~TContextOnTree() {
    if (db_) db_->SetExprContext(old_);
  }
  TContextOnTree(const TContextOnTree&) = delete;
  TContextOnTree& operator=(const TContextOnTree&) = delete;

 private:
  TRootDB* db_ = nullptr;
  const TExprContext* old_ = nullptr;
};

}  // namespace

std::string ReportNotFoundText(const std::string& name) { return "没有找到名称为" + name + "的报表"; }

// Returned by value, so each runner holds a register of its own.
TReportClassRegister ReportKindClasses() {
  TReportClassRegister classes = CoreReportClasses();
  RegisterReportKinds(classes);
  RegisterCardReports(classes);
  RegisterViewReport(classes);
  RegisterFreeTotalReport(classes);
  RegisterSumFreeTotalReport(classes);
  return classes;
}

// With no context given, context_ points into this object. RunReportByName later compares that
// address to decide whether to copy the tree's settings.
TReportRunner::TReportRunner(TFileEnv& files, TExprContext* exprContext)
    : files_(&files), context_(exprContext ? exprContext : &ownContext_) {}

TReportRunner::~TReportRunner() = default;

// Registering a type code again replaces its earlier hook.
void TReportRunner::RegisterPreview(int typeCode, TPreviewHook hook) { previews_[typeCode] = std::move(hook); }

bool TReportRunner::HasPreview(int typeCode) const { return previews_.count(typeCode) != 0; }

// Each piece is checked before it is joined, including the source name the supplier gives. With
// ProgramDir "/app", no supplier, subFolder "Main" and name "Sales" the result is
// "/app/Local/Main/Report/Sales.rpt".
std::string TReportRunner::DefinitionPath(const std::string& name, const std::string& subFolder) const {
  if (!IsPlainName(name)) throw Exception("报表名称不合法：" + name);
  if (!IsPlainName(subFolder)) throw Exception("报表名称不合法：" + subFolder);
  std::string source = "Local";
  if (!NoSupplyer()) GetSupplyer().GetDataSourceName(source);
  if (!IsPlainName(source)) throw Exception("报表名称不合法：" + source);
  std::string dir = ProgramDir.empty() ? GetProgramDir() : ProgramDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + source + "/" + subFolder + "/Report/" + name + ".rpt";
}

void TReportRunner::RunReportByName(const std::string& name, const std::string& dbid, TClientDS* root,
                                    QWidget* parent) {
  // The empty names text becomes an empty list, so dynamic titles keep what loading gave them.
  RunReportByName(name, false, dbid, root, false, false, std::string(), std::string(), parent);
}

void TReportRunner::RunReportByName(const std::string& name, bool fromFile, const std::string& subFolder,
                                    TClientDS* root, bool blankForm, bool lockNavigation, const std::string& names,
                                    const std::string& values, QWidget* parent) {
  const std::vector<std::string> nameList = Lines(names);
  const std::vector<std::string> valueList = Lines(values);
  // Declared before the report, so that if loading or the preview throws, the report is still
  // destroyed first and the tree gets its old context back afterwards.
  TContextOnTree onTree(root, context_, context_ == &ownContext_);
  std::unique_ptr<TEasyReport> report = LoadReportByName(name, fromFile, subFolder, root, &nameList, &valueList);
  TPreviewOptions options;
  options.BlankForm = blankForm;
  options.LockNavigation = lockNavigation;
  options.Parent = parent;
  PreviewReport(report.get(), options);
  // the report (and its expressions, which know the context) goes before the context
  report.reset();
}

std::unique_ptr<TEasyReport> TReportRunner::LoadReportByName(const std::string& name, bool fromFile,
                                                             const std::string& subFolder, TClientDS* root,
                                                             const std::vector<std::string>* names,
                                                             const std::vector<std::string>* values) {
  std::unique_ptr<TEasyReport> report;
  if (fromFile) {
    const std::string path = DefinitionPath(name, subFolder);
    std::string bytes;
    if (!files_->ReadFileIfExists(path, bytes)) throw Exception(ReportNotFoundText(name));
    TMemoryStream s(std::move(bytes));
    // Must still be read, to move the stream on to the type code; the report's own data follows
    // that.
    ReadStreamString(s);  // the name stored in the file is not used
    const std::int32_t type = s.ReadI32();
    report = CreateReportFromStream(s, type, root, names, values);
  } else {
    std::unique_ptr<TDataSet> row = GetSupplyer().OpenSystemData(rqReportByName, name, "");
    if (!row || row->IsEmpty()) throw Exception(ReportNotFoundText(name));
    row->First();
    // Here the type code comes from its own column, and the stream holds only what LoadFromStream
    // reads.
    const int type = row->FieldByName("ReportType")->AsInteger();
    TField* format = row->FieldByName("ReportFormat");
    auto* blob = dynamic_cast<TBlobField*>(format);
    TMemoryStream s(blob ? blob->AsBytes() : format->AsString());
    report = CreateReportFromStream(s, type, root, names, values);
  }
  report->ReportName = name;
  return report;
}

std::unique_ptr<TEasyReport> TReportRunner::CreateReportFromStream(TStream& stream, int typeCode, TClientDS* root,
                                                                   const std::vector<std::string>* names,
                                                                   const std::vector<std::string>* values) {
  const TReportClassEntry* entry = FindReportClass(classes_, typeCode);  // "无效报表类型" + code
  if (!entry || !entry->MakeReport)
    throw Exception("报表类型 " + IntToStr(typeCode) + " (" + ReportTypeDisplayName(typeCode) + ") 尚未提供");
  std::unique_ptr<TEasyReport> report = entry->MakeReport(1000, 1000);
  // Set before LoadFromStream, which creates the contents through this register.
  report->SetClassRegister(&classes_);
  report->SetTextMeasuring(TextMeasuring);
  if (root) report->DataSource().SetClientDS(root);
  report->LoadFromStream(stream);
  // Runs after loading, since the titles exist only then. For a repeated name the first entry
  // wins, while several titles with the same caption all get the value. Names {"A", "B"} with
  // values {"x"} give A "x" and B the empty text.
  if (names) {
    for (TContent* c : report->Contents()) {
      auto* title = dynamic_cast<TDynCaptionContent*>(c);
      if (!title) continue;
      for (std::size_t i = 0; i < names->size(); ++i) {
        if (!SameText((*names)[i], title->Caption())) continue;
        // a name without a value gives the empty text
        title->OutputText = values && i < values->size() ? (*values)[i] : std::string();
        break;
      }
    }
  }
  // Set after loading, so the code the report was made by is the one PreviewReport looks up.
  report->SetReportType(typeCode);
  return report;
}

void TReportRunner::PreviewReport(TEasyReport* report, const TPreviewOptions& options) {
  if (!report) throw Exception("报表无效，无法预览！");
  auto found = previews_.find(report->ReportType);
  if (found == previews_.end()) {
    const std::string kind = ReportTypeDisplayName(report->ReportType);
    if (kind.empty()) return;  // a code of no report kind opens nothing
    throw Exception("该类报表的预览尚未提供：" + kind + " (" + IntToStr(report->ReportType) + ")");
  }
  // Saves the outer report and text hook before either is changed; its destructor puts them back
  // on return and on a throw alike, which lets previews nest.
  struct TRestore {
    TReportRunner& runner;
    TEasyReport* report;
    TExprTextHook hook;
    ~TRestore() {
      runner.previewing_ = report;
      runner.context_->TextHook = std::move(hook);
    }
  } restore{*this, previewing_, context_->TextHook};
  previewing_ = report;
  // Captures the runner, not the report, so each call answers from whichever report previewing_
  // holds at that moment.
  context_->TextHook = [this](const std::string& name) {
    std::string value;
    LookupDynTitle(name, value);
    return value;
  };
  TPreviewHook hook = found->second;  // the register may change while the preview runs
  hook(*this, *report, options);
}

// Compares captions with ==, whereas filling the titles goes through SameText. Clearing value
// first makes every miss give the empty text, whatever the caller passed in.
void TReportRunner::LookupDynTitle(const std::string& name, std::string& value) const {
  value.clear();
  if (!previewing_) return;
  for (TContent* c : previewing_->Contents()) {
    auto* title = dynamic_cast<TDynCaptionContent*>(c);
    if (title && title->Caption() == name) {
      value = title->OutputText;
      return;
    }
  }
}

}  // namespace reportkinds
