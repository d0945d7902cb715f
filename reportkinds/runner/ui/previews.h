#pragma once
// The Qt previews of the report kinds, registered with a report runner by type code.
// So far the full report's preview and the columnar preview of the list kinds; the runner
// tells the user when a kind's preview is missing.

namespace reportkinds {

class TReportRunner;

void InstallReportPreviews(TReportRunner& runner);

}  // namespace reportkinds
