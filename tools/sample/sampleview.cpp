// The sample's view report "学历学位清单": under the title, the person's name as a group
// band and the schools of 学历学位 (A08) set in columns, with the page foot; built through
// the report model over the sample's tree and added to L_Report.
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "reportkinds/viewreport.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplereport.h"

std::string BuildSampleViewReportStream() {
  TRootDB db;
  OpenSampleTree(db);
  auto report = NewSampleReport<reportkinds::TViewReport>(db, 600, kSampleViewReportName, db.Root()->AliasName());
  reportkinds::TViewReportForm& f = report->ViewForm();
  reportkinds::TViewInfo info = f.ViewInfo();
  info.Title = "学历学位清单";
  f.SetViewInfo(info);
  reportkinds::TViewGroupInfo group;
  group.AliasName = "基本情况";
  group.Font = DefaultFontRecord();
  group.Font.Size = 12;
  group.Font.Style = 1;
  group.TitleExpression = "A01__A0101";
  group.BandHeight = 80;
  f.AddGroup(group);
  reportkinds::TViewItemInfo item;
  item.AliasName = "学历学位";
  item.Font = DefaultFontRecord();
  item.OutputExpression = "A08__A0807";
  item.BandHeight = 60;
  f.SetItem(item);
  reportkinds::TPageInfo foot;
  foot.Font = DefaultFontRecord();
  f.SetPageFoot(foot);
  return SampleReportBytes(*report);
}
