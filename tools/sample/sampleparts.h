#pragma once
// The steps of the sample builder, one per kind of content (samplebuild.cpp runs them in
// order). Each reads its part of the sample text and writes its files.
#include <map>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "db/fieldtype.h"
#include "tools/sample/sampletext.h"

class TDataContext;
class TDialogs;

struct TSampleColumn {
  std::string Name;
  TFieldType Type = ftUnknown;
  int Size = 0;
  bool Key = false;
};

struct TSampleContext {
  std::string Source;  // sample text folder, ending in '/'
  std::string Target;  // program folder, ending in '/'
  TFileEnv* Env = nullptr;
  TDialogs* MessageBoxes = nullptr;  // of the datasets the steps make (none: the console's)
  // The data started on Target while the steps that need it run (nullptr otherwise).
  TDataContext* Data = nullptr;
  // Columns of every system table, from system/tables.txt, in file order.
  std::vector<std::pair<std::string, std::vector<TSampleColumn>>> SystemTables;

  const std::vector<TSampleColumn>& SystemColumns(const std::string& table) const;
  // The sample text files of a sub-folder, sorted by name.
  std::vector<std::string> TextFiles(const std::string& subFolder) const;
};

// system/tables.txt and system/rows.txt: every system table, with the rows of rows.txt.
// Runs before the supplier starts (the supervisor's row is what it logs in with).
void ReadSystemTableColumns(TSampleContext& ctx);
void WriteSystemTables(TSampleContext& ctx);
// Writes one system table empty again (the log, which the builder's own logins fill).
void WriteEmptySystemTable(TSampleContext& ctx, const std::string& table);

// codes/*.txt: code dictionaries added through the supplier, their tables filled.
void AddCodeDictionaries(TSampleContext& ctx);

// tables/*.txt: user tables described in the dictionary and built by the supplier.
void DescribeUserTables(TSampleContext& ctx);

// person/*.txt: the sample person's rows, entered through the dictionary's datasets in
// one transaction, so every rule of the tables applies.
void EnterSamplePerson(TSampleContext& ctx);

// The full report "人员信息采集表" of the database RYXX as a report stream, built through
// the report model over the open tree (needs a running supplier); WriteSampleDataSheet
// stores it as the one row of L_Report.
std::string BuildSampleDataSheetStream();
void WriteSampleDataSheet(TSampleContext& ctx, const std::string& stream);

// The simple list "年度考核简表" over the annual appraisals as a report stream (needs a
// running supplier); AppendSampleReport adds a report row to L_Report.
inline constexpr const char* kSampleSimpleListName = "年度考核简表";
std::string BuildSampleSimpleListStream();
// The cards "家庭成员卡片" (type 300, over the family members) and "年度考核卡片" (type
// 310, the appraisals grouped by result) as report streams (need a running supplier).
inline constexpr const char* kSampleCardName = "家庭成员卡片";
inline constexpr const char* kSampleEnhCardName = "年度考核卡片";
std::string BuildSampleCardStream();
std::string BuildSampleEnhCardStream();
// The lists across the tree: a master-detail list of the person's jobs, a grouped list and
// an enhanced grouped list of the appraisals (samplelists.cpp; need a running supplier).
inline constexpr const char* kSampleMDListName = "工作经历一览表";
inline constexpr const char* kSampleGDListName = "年度考核分组表";
inline constexpr const char* kSampleEnhGDListName = "年度考核增强分组表";
std::string BuildSampleMDListStream();
std::string BuildSampleGDListStream();
std::string BuildSampleEnhGDListStream();
void AppendSampleReport(TSampleContext& ctx, const std::string& name, int type, const std::string& dataSet,
                        const std::string& stream);

// The view report "学历学位清单": the person's schooling under the name, a line a school
// (needs a running supplier).
inline constexpr const char* kSampleViewReportName = "学历学位清单";
std::string BuildSampleViewReportStream();

// The free-total statistics "年度考核统计表" (type 400) over the appraisals: counts of the
// results, the share of 优秀, the years rated 称职 or better (a sum) and the average of
// the years (needs a running supplier).
inline constexpr const char* kSampleFreeTotalName = "年度考核统计表";
std::string BuildSampleFreeTotalStream();

// PERSONCFG.INI from the text of the same name.
void WriteConfiguration(TSampleContext& ctx);

// The sample person's photo: a small JPEG drawn by the builder (always the same bytes).
std::string MakeSamplePhotoJpeg();
// The program's icon (PERSON.ICO): a 32 x 32 icon drawn by the builder.
std::string MakeSampleIcon();
// A formatted memo's rich text holding the plain text (GBK escapes, CR LF paragraphs).
std::string MakeSampleRichText(const std::string& utf8Text);
