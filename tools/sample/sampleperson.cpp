// The sample person: each person/*.txt file holds the rows of one user table, either as
// one [record] of "column = value" lines or as [rows] with a header line. They are
// entered through datasets opened by the dictionary inside one supplier transaction,
// so the tables' required fields, limits, rules and references all apply; a row they
// refuse stops the build with the data layer's message. A repeated key is refused by the
// builder itself.
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>

#include "base/textcodec.h"
#include "controls/document.h"
#include "controls/picture.h"
#include "data/datacontext.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "db/field.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplevalues.h"

namespace {

std::string ReadWhole(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw ESampleText("cannot read " + fileName);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Cells that are not plain text: "photo" in a picture field gives the builder's photo; a
// document field names a file below the person's text folder; a formatted memo is plain text
// made into rich text.
TSpecialCell SpecialCells(const TSampleContext& ctx) {
  return [&ctx](TField& field, const std::string& cell) {
    auto* blob = dynamic_cast<TBlobField*>(&field);
    if (!blob) return false;
    if (field.DataType() == ftGraphic) {
      if (cell != "photo") throw std::invalid_argument("a picture cell must be \"photo\"");
      blob->SetAsBytes(MakePictureBlob(TGraphic::FromBytes(TGraphicKind::Jpeg, MakeSamplePhotoJpeg())));
      return true;
    }
    if (field.DataType() == ftFmtMemo) {
      blob->SetAsBytes(MakeSampleRichText(cell));
      return true;
    }
    if (IsDocumentField(field.FieldName())) {
      // The document is a text file as the person's own computer would keep it (GBK).
      const std::string contents = gbk::Encode(ReadWhole(ctx.Source + "person/" + cell));
      const std::string base = cell.substr(cell.rfind('/') + 1);
      const auto dot = base.rfind('.');
      TDocumentTexts texts;
      texts.FileType = base.substr(0, dot);
      blob->SetAsBytes(MakeDocumentBlob(dot == std::string::npos ? "" : base.substr(dot), contents, texts));
      return true;
    }
    return false;
  };
}

// A [record] section turned into a header line and one row.
TSampleSection RecordAsRows(const TSampleSection& record) {
  TSampleSection rows = record;
  rows.Lines.clear();
  std::string header, values;
  for (const auto& line : record.Lines) {
    const auto eq = line.Text.find('=');
    if (eq == std::string::npos) record.Fail(line.Number, "expected column = value");
    auto trim = [](std::string s) {
      const auto a = s.find_first_not_of(" \t");
      const auto b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    std::string value = trim(line.Text.substr(eq + 1));
    // A '|' in a value stands for itself here.
    std::string escaped;
    for (char c : value) {
      if (c == '|') escaped += '\\';
      escaped += c;
    }
    header += (header.empty() ? "" : " | ") + trim(line.Text.substr(0, eq));
    values += (values.empty() ? "" : " | ") + escaped;
  }
  rows.Lines.push_back({record.Line, header});
  rows.Lines.push_back({record.Lines.empty() ? record.Line : record.Lines.front().Number, values});
  return rows;
}

// Refuses a second row with the key of an earlier one: the table files keep no index,
// so the data layer would take it.
TRowCheck UniqueKeys(TKXDataSetInfo& info) {
  std::string keys;
  info.GetFieldInfos().GetKeyFields(keys);
  auto seen = std::make_shared<std::set<std::string>>();
  return [keys, seen](TDataSet& ds) {
    std::string values;
    for (const std::string& name : SplitText(keys, ';')) values += ds.FieldByName(name)->AsString() + "\x1f";
    if (!seen->insert(values).second) throw std::invalid_argument("a second row with the key " + keys + " of an earlier row");
  };
}

}  // namespace

void EnterSamplePerson(TSampleContext& ctx) {
  TBaseSupplyer& supplier = ctx.Data->Supplier();
  std::vector<std::unique_ptr<TDataSet>> open;
  supplier.StartTransaction();
  try {
    for (const std::string& fileName : ctx.TextFiles("person")) {
      const TSampleFile file = TSampleFile::Read(fileName);
      const TSampleSection& head = file.Section("table");
      const std::string table = head.Setting(head.Settings(), "name");
      TKXDataSetInfo& info = ctx.Data->Dictionary().InfoByName(table);
      auto ds = info.OpenDataSet("");
      ds->Open();
      const TRowCheck unique = UniqueKeys(info);
      if (const TSampleSection* record = file.FindSection("record"))
        AppendSampleRows(*ds, RecordAsRows(*record), SpecialCells(ctx), unique);
      if (const TSampleSection* rows = file.FindSection("rows"))
        AppendSampleRows(*ds, *rows, SpecialCells(ctx), unique);
      open.push_back(std::move(ds));
    }
    supplier.Commit();
  } catch (...) {
    // Kept as a catch block: a rollback writes and can fail.
    supplier.Rollback();
    throw;
  }
  for (auto& ds : open) ds->Close();
}
