/*
 * Connects report type codes to the windows that preview them. One call registers a handler for
 * each code on the given runner. When a preview is requested, the handler gets the runner, the
 * report and the options, and passes the report on with the runner's files, the blank-form flag
 * and the parent. The handlers capture nothing, so they hold no state between previews.
 */
#include "reportkinds/runner/ui/previews.h"

#include "base/exception.h"
#include "report/fullreport.h"
#include "report/ui/fullpreview.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/cardpreview.h"
#include "reportkinds/ui/columnarpreview.h"
#include "reportkinds/ui/freetotalpreview.h"
#include "reportkinds/ui/viewpreview.h"

namespace reportkinds {

void InstallReportPreviews(TReportRunner& runner) {
  runner.RegisterPreview(200, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
    // The type code picked this handler but does not prove the report's class, so a mismatch
    // raises here instead of dereferencing null.
    auto* full = dynamic_cast<TFullReport*>(&report);
    if (!full) throw Exception("报表无效，无法预览！");
    // Only this preview is given LockNavigation.
    gui::ShowFullPreview(*full, runner.Files(), options.BlankForm, options.LockNavigation, options.Parent);
  });
  // the list kinds share the columnar preview
  for (int code : {100, 110, 120, 130})
    runner.RegisterPreview(code, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
      ShowColumnarPreview(report, runner.Files(), options.BlankForm, options.Parent);
    });
  for (int code : {300, 310})
    runner.RegisterPreview(code, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
      ShowCardPreview(report, runner.Files(), options.BlankForm, options.Parent);
    });
  runner.RegisterPreview(600, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
    ShowViewPreview(report, runner.Files(), options.BlankForm, options.Parent);
  });
  runner.RegisterPreview(400, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
    ShowFreeTotalPreview(report, runner.Files(), options.BlankForm, options.Parent);
  });
  runner.RegisterPreview(410, [](TReportRunner& runner, TEasyReport& report, const TPreviewOptions& options) {
    ShowSumFreeTotalPreview(report, runner.Files(), options.BlankForm, options.Parent);
  });
}

}  // namespace reportkinds
