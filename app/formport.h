#pragma once
// What the main window does with the electronic form. The window adapts the form control
// to this; tests hand in a stand-in.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TRootDB;
class TStream;

class TFormPort {
 public:
  virtual ~TFormPort() = default;
  // Ends the edit under way (the editor's text reaches the working copy).
  virtual void PostEditor() = 0;
  // Whether the working copies changed since they were last read from the database.
  virtual bool Modified() = 0;
  // The working copies as the ".PD" stream, and back.
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  // Reads the working copies from the database and shows the first page's first cell.
  virtual void LoadData() = 0;
  // Writes every record of the working copies into the emptied database (load mode 2,
  // then the form's reconcile). The caller holds the supplier transaction.
  virtual void RebuildDatabase() = 0;
  // Detail rows whose listed fields are all empty are dropped (title, ';' field list).
  virtual void SetNullFields(const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

// Makes the form on the database tree with the full report of that name; raises when the
// report cannot be loaded.
using TFormFactory = std::function<std::unique_ptr<TFormPort>(TRootDB& db, const std::string& reportName)>;
