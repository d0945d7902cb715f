/*
 * Collects the fields and indexes of a new table, checks each one as it is added, and finally
 * passes both lists to the table interface, which creates the files. Fields must be added before
 * the indexes that use them, because an index is stored as field positions looked up by name. A
 * definition that fails a check raises an exception and leaves the lists unchanged.
 */
#include "minitable/mtcreate.h"

#include <algorithm>

#include "minitable/mtvalues.h"

void TTableStructure::AddField(const std::string& name, TFieldType type, const std::string& maxText,
                               const std::string& minText, const std::string& defaultText, bool required,
                               int size) {
  if (type == ftAutoInc && autoIncAdded_) throw Exception(mtmsg::OneAutoInc);
  if (fields_.Count() >= kMaxFields) throw Exception(mtmsg::MaxFields);
  if (fields_.IndexOf(name) >= 0) throw Exception(std::string(mtmsg::DuplicateField) + name);
  char letter = FieldTypeToMiniTableType(type);
  if (letter == 'X') throw Exception(mtmsg::InvalidFieldType + name);
  if (letter == 'S' && (size < 0 || size > 255)) throw Exception(mtmsg::InvalidFieldSize + name);
  // Validity texts must be values of the type; the conversion raises its own message.
  std::vector<std::uint8_t> probe(static_cast<std::size_t>(letter == 'S' ? size + 1 : 8), 0);
  std::uint8_t flag = 0;
  if (!defaultText.empty()) TextToFieldValue(flag, probe.data(), defaultText, size, letter);
  if (type == ftInteger || type == ftFloat || type == ftCurrency) {
    if (!minText.empty()) TextToFieldValue(flag, probe.data(), minText, size, letter);
    if (!maxText.empty()) TextToFieldValue(flag, probe.data(), maxText, size, letter);
  }
  // Set only after the checks, so a rejected auto-increment field does not use up the single one
  // allowed.
  if (type == ftAutoInc) autoIncAdded_ = true;
  fields_.SetField(true, 0, name, letter, letter == 'S' ? size : 0, 0, required ? 1 : 0, defaultText, minText,
                   maxText);
}

void TTableStructure::AddIndex(const std::string& name, const std::vector<std::string>& fieldNames, int options) {
  // The first index is stored with an empty name, whatever the caller passes. A later index with
  // an empty name is therefore refused as a duplicate.
  std::string indexName = indexes_.Count() == 0 ? std::string() : name;
  if (indexes_.Count() >= kMaxIndexes) throw Exception(mtmsg::MaxIndexes);
  if (fieldNames.size() > static_cast<std::size_t>(kMaxKeyFields)) throw Exception(mtmsg::TooManyIndexFields);
  if (indexes_.IndexOf(indexName) >= 0) throw Exception(mtmsg::DuplicateIndexName + indexName);
  std::vector<int> numbers;
  for (const std::string& f : fieldNames) {
    int n = fields_.IndexOf(f);
    if (n < 0) throw Exception(mtmsg::FieldNotFound + f);
    if (std::find(numbers.begin(), numbers.end(), n) != numbers.end())
      throw Exception(std::string(mtmsg::DuplicateField) + " - " + indexName);
    numbers.push_back(n);
  }
  // The mask keeps the primary, descending and case-insensitive bits (1 + 2 + 4) and drops the
  // rest.
  indexes_.AddIndex(indexName, numbers, options & 7);
}

int TTableStructure::CreateFiles(const std::string& path) {
  if (fields_.Count() == 0 || indexes_.Count() == 0) throw Exception(mtmsg::InvalidStructure);
  // Records must fit the 16-bit field offsets and the record cache of an open table.
  if (RecordLengthOf(fields_) > kMaxRecordLength) throw Exception(mtmsg::InvalidStructure);
  return iface_.CreateTable(0, path, fields_, indexes_);
}
