#pragma once
// The Qt previews of the report kinds, registered with a report runner by type code.
// Only the full report's preview exists so far; the runner tells the user when a kind's
// preview is missing.

namespace reportkinds {

class TReportRunner;

void InstallReportPreviews(TReportRunner& runner);

}  // namespace reportkinds
