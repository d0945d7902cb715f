// Code dictionaries of the sample: each codes/*.txt file is one dictionary, added through
// the supplier (its L_Code row and its empty code table) and then filled with its codes.
#include <sstream>

#include "data/codebase.h"
#include "data/datacontext.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplevalues.h"

namespace {

TCodeClassDef ReadDefinition(const TSampleSection& s) {
  const auto settings = s.Settings();
  TCodeClassDef def;
  def.Title = s.Setting(settings, "title");
  def.CodeName = s.Setting(settings, "name");
  std::istringstream layers(s.Setting(settings, "layers"));
  int n = 0;
  for (std::string piece; std::getline(layers, piece, ',');) {
    if (n == MaxCodeLayers) s.Fail(s.Line, "at most four levels");
    def.Layers[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(std::stoi(piece));
  }
  def.LayerCount = static_cast<std::uint8_t>(n);
  def.MeanLen = static_cast<std::uint8_t>(std::stoi(s.Setting(settings, "meanlen")));
  // Extra columns in the L_Code line form: name,title,type; several separated by ';'.
  std::istringstream extra(s.Setting(settings, "extra", ""));
  for (std::string line; std::getline(extra, line, ';');) {
    TCodeExtraField f;
    ParseExtraField(line, f);
    def.ExtraFields.push_back(f);
  }
  def.ExtraFieldCount = static_cast<std::int32_t>(def.ExtraFields.size());
  return def;
}

}  // namespace

void AddCodeDictionaries(TSampleContext& ctx) {
  auto& supplier = static_cast<TLSupplyer&>(ctx.Data->Supplier());
  for (const std::string& fileName : ctx.TextFiles("codes")) {
    const TSampleFile file = TSampleFile::Read(fileName);
    const TSampleSection& head = file.Section("dictionary");
    const TCodeClassDef def = ReadDefinition(head);
    try {
      supplier.AddCodeClass(def, true);
    } catch (const std::exception& e) {
      head.Fail(head.Line, e.what());
    }
    // The codes go into the new table in one write.
    TKXClientDataSet table;
    table.SetFileEnv(*ctx.Env);
    table.SetDialogs(ctx.MessageBoxes);
    const std::string tableFile = supplier.CodeFolder() + def.CodeName;
    table.LoadFromFile(tableFile);
    TSampleSection codes = file.Section("codes");
    std::string header = "Code | CodeMean";
    for (const auto& f : def.ExtraFields) header += " | " + f.Name;
    codes.Lines.insert(codes.Lines.begin(), TSampleLine{codes.Line, header});
    AppendSampleRows(table, codes);
    table.MergeChangeLog();
    table.SaveToFile(tableFile);
  }
}
