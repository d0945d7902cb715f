// The sample's view report "学历学位清单": under the title, the person's name as a group
// band and the schooling of 学历学位 (A08), a line each (years, school, subject, schooling
// and degree), with the page foot; built through the report model over the sample's tree
// and added to L_Report.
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
  // a school a line: its line is far wider than a column of five
  info.Columns = 1;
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
  // years, school, subject, schooling and degree (the last three when given, codes by
  // their meaning), e.g. "2003.09—2007.06　东南大学　计算机科学与技术　大学本科毕业　工学学士学位"
  item.OutputExpression =
      "子串(DTOC(A08__A0801, 3), 1, 7) + '—' + 选值(空字段(A08__A0804), '', 子串(DTOC(A08__A0804, 3), 1, 7))"
      " + '　' + A08__A0807 + 选值(空字段(A08__A0811), '', '　' + A08__A0811)"
      " + 选值(空字段(A08__A0814), '', '　' + 含义(A08__A0814)) + 选值(空字段(A08__A0817), '', '　' + 含义(A08__A0817))";
  item.BandHeight = 60;
  f.SetItem(item);
  reportkinds::TPageInfo foot;
  foot.Font = DefaultFontRecord();
  f.SetPageFoot(foot);
  return SampleReportBytes(*report);
}
