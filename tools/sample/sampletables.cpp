// The user tables of the sample: each tables/*.txt file describes one table (head,
// fields, indexes, references, rules); the description is written to the dictionary's
// system tables and the table file is built by the supplier, as the dictionary editor
// does.
#include "base/stream.h"
#include "data/datacontext.h"
#include "data/dictedit.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/dataset.h"
#include "db/field.h"
#include "tools/sample/sampleparts.h"

namespace {

bool HasWord(const std::optional<std::string>& cell, const char* word, const TSampleSection& s, int line,
             std::initializer_list<const char*> allowed) {
  if (!cell) return false;
  bool found = false;
  for (const std::string& w : SampleWords(*cell)) {
    bool known = false;
    for (const char* a : allowed) known = known || w == a;
    if (!known) s.Fail(line, "unknown flag " + w);
    found = found || w == word;
  }
  return found;
}

std::string Cell(const TSampleRow& row, std::size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); }

// A field's carry-over: carried (its value goes on into a new row), counted up (by one).
struct TSampleCarry {
  std::string Field;
  bool CountUp = false;
};

const std::initializer_list<const char*> kFieldFlags = {"key", "required", "carry", "countup"};

void ReadFields(TKXEditDataSetInfo& info, const TSampleSection& s, std::vector<TSampleCarry>& carry) {
  // name | title | type | flags | min | max | edit mask | assist expression
  for (const auto& line : s.Lines) {
    const TSampleRow row = SplitSampleRow(line.Text);
    if (row.size() < 3 || !row[0] || !row[1] || !row[2]) s.Fail(line.Number, "expected: name | title | type ...");
    TKXFieldInfo f;
    f.FieldName = *row[0];
    f.DisplayName = *row[1];
    std::uint8_t type = 0;
    int size = 0;
    TextToFieldType(*row[2], type, size);
    if (type == 0) s.Fail(line.Number, "not a field type: " + *row[2]);
    f.FieldType = type;
    f.FieldSize = size;
    const std::optional<std::string> flags = row.size() > 3 ? row[3] : std::nullopt;
    f.IsPKField = HasWord(flags, "key", s, line.Number, kFieldFlags) ? 1 : 0;
    f.Required = HasWord(flags, "required", s, line.Number, kFieldFlags) ? 1 : 0;
    const bool countUp = HasWord(flags, "countup", s, line.Number, kFieldFlags);
    if (countUp || HasWord(flags, "carry", s, line.Number, kFieldFlags)) carry.push_back({f.FieldName, countUp});
    f.MinValue = Cell(row, 4);
    f.MaxValue = Cell(row, 5);
    f.EditMask = Cell(row, 6);
    f.AssistExpr = Cell(row, 7);
    if (ExtractTableName(f.FieldName) != info.Table.TableName)
      s.Fail(line.Number, "field " + f.FieldName + " is not named after its table");
    info.Fields().AddField(f);
  }
}

void ReadIndexes(TKXEditDataSetInfo& info, const TSampleSection& s) {
  // name | fields | flags (unique, descending)
  for (const auto& line : s.Lines) {
    const TSampleRow row = SplitSampleRow(line.Text);
    if (row.size() < 2 || !row[0] || !row[1]) s.Fail(line.Number, "expected: name | fields [| flags]");
    TKXIndexInfo x;
    x.IndexName = *row[0];
    x.IndexFields = *row[1];
    const std::optional<std::string> flags = row.size() > 2 ? row[2] : std::nullopt;
    if (HasWord(flags, "unique", s, line.Number, {"unique", "descending"})) x.Options |= kIxUnique;
    if (HasWord(flags, "descending", s, line.Number, {"unique", "descending"})) x.Options |= kIxDescending;
    info.Indexes().AddIndex(x);
  }
}

void ReadReferences(TKXEditDataSetInfo& info, const TSampleSection& s) {
  // fields | table or code dictionary | type letter | refer fields | meaning fields |
  // meaning titles | flags (hidden: not visible; hide: hide the key fields)
  for (const auto& line : s.Lines) {
    const TSampleRow row = SplitSampleRow(line.Text);
    if (row.size() < 3 || !row[0] || !row[1] || !row[2]) s.Fail(line.Number, "expected: fields | target | type ...");
    TKXReferInfo r;
    r.FieldNames = *row[0];
    r.ReferTable = *row[1];
    r.ReferType = LetterToReferType(*row[2]);
    if (r.ReferType == 0) s.Fail(line.Number, "unknown reference type " + *row[2]);
    r.ReferFields = Cell(row, 3);
    r.MeanFields = Cell(row, 4);
    r.MeanTitles = Cell(row, 5);
    const std::optional<std::string> flags = row.size() > 6 ? row[6] : std::nullopt;
    r.Visible = HasWord(flags, "hidden", s, line.Number, {"hidden", "hide"}) ? 0 : 1;
    r.HideOrg = HasWord(flags, "hide", s, line.Number, {"hidden", "hide"}) ? 1 : 0;
    if (IsCodeReferType(r.ReferType)) {
      info.Refers().CodeRefers.push_back(r);
    } else {
      TMeanInfos means;
      TextToMeanInfos(r.MeanFields, r.MeanTitles, means);
      r.MeanCount = r.MeanFields.empty() ? 0 : static_cast<std::int32_t>(means.size());
      info.Refers().Refers.push_back(r);
    }
  }
}

// The table's carry-over settings into the CarryInfo blob of its L_Table row
// (docs/formats/carry-info.md): the fields named, carried, counted up by one when asked.
void WriteCarryInfo(TBaseSupplyer& supplier, const std::string& table, const std::vector<TSampleCarry>& carry) {
  TMemoryStream s;
  s.WriteI32(static_cast<std::int32_t>(carry.size()));
  for (const TSampleCarry& c : carry) {
    WriteStreamString(s, c.Field);
    s.WriteU8(255);
    s.WriteU8(c.CountUp ? 255 : 0);
    s.WriteI32(1);
  }
  std::unique_ptr<TDataSet> row = supplier.OpenSystemData(rqTableByName, table, "");
  if (!row || row->IsEmpty()) throw ESampleText("table " + table + " has no row in L_Table");
  auto* blob = dynamic_cast<TBlobField*>(row->FindField("CarryInfo"));
  if (!blob) throw ESampleText("L_Table has no CarryInfo column");
  row->Edit();
  blob->SetAsBytes(s.Bytes());
  row->Post();
}

}  // namespace

void DescribeUserTables(TSampleContext& ctx) {
  for (const std::string& fileName : ctx.TextFiles("tables")) {
    const TSampleFile file = TSampleFile::Read(fileName);
    const TSampleSection& head = file.Section("table");
    const auto settings = head.Settings();
    TKXEditDataSetInfo info(ctx.Data->Dictionary());
    info.Table.TableName = head.Setting(settings, "name");
    info.Table.TableTitle = head.Setting(settings, "title");
    info.Table.EnableVal = SampleFlag(head.Setting(settings, "validate", "no"));
    try {
      std::vector<TSampleCarry> carry;
      ReadFields(info, file.Section("fields"), carry);
      if (const TSampleSection* s = file.FindSection("indexes")) ReadIndexes(info, *s);
      if (const TSampleSection* s = file.FindSection("references")) ReadReferences(info, *s);
      // Rules: one condition per line, each kept as an entry "!!!!!" + text.
      if (const TSampleSection* s = file.FindSection("rules")) {
        std::string rules;
        for (const std::string& r : s->Texts()) rules += (rules.empty() ? "" : "\r\n") + std::string("!!!!!") + r;
        info.Table.ValidExprs = rules;
      }
      info.CreateAndSave();
      if (!carry.empty()) WriteCarryInfo(ctx.Data->Supplier(), info.Table.TableName, carry);
    } catch (const ESampleText&) {
      throw;
    } catch (const std::exception& e) {
      head.Fail(head.Line, info.Table.TableName + ": " + e.what());
    }
  }
}
