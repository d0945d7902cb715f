#pragma once
// Collects the field and index descriptions of a new table, enforces the table limits
// and writes the file set.

#include <string>
#include <vector>

#include "minitable/mtiface.h"

class TTableStructure {
 public:
  explicit TTableStructure(TmtbIFace& iface) : iface_(iface) {}
  // Raises Exception with the texts of the table limits; nothing is added on failure.
  void AddField(const std::string& name, TFieldType type, const std::string& maxText, const std::string& minText,
                const std::string& defaultText, bool required, int size);
  void AddIndex(const std::string& name, const std::vector<std::string>& fieldNames, int options);
  int CreateFiles(const std::string& path);
  const TMTFieldList& Fields() const { return fields_; }
  const TMTIndexList& Indexes() const { return indexes_; }

  static constexpr int kMaxFields = 1000;
  static constexpr int kMaxIndexes = 25;

 private:
  TmtbIFace& iface_;
  TMTFieldList fields_;
  TMTIndexList indexes_;
  bool autoIncAdded_ = false;
};
