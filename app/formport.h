#pragma once
// What the main window does with the electronic form. The window adapts the form control
// to this; tests hand in a stand-in.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/variant.h"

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
  // The check: when the working copies changed, empties the database and writes every
  // record of the copies into it, inside one supplier transaction, so that every rule of
  // the data layer applies; only after the commit are the copies written to the ".PD"
  // file (once: the caller writes nothing more). False when nothing changed (nothing is
  // written). A failure rolls the tables back, leaves the copies as typed (still changed)
  // and the file as it was, and raises the data layer's message. Stored rows the check
  // would delete while the user may not are named first, and the form asks whether to put
  // them back as stored: yes goes on with them back, no ends the check silently (EAbort).
  virtual bool Check() = 0;
  // Brings working copies read some time ago (a ".PD" file, or the tables before another
  // program's commit) up to the person as the tables store him now, asking the user where
  // his changes meet others' (report/form/catchup.h). Returns what he is to be told: his
  // changes that could not be kept.
  virtual std::vector<std::string> CatchUp() { return {}; }
  // The key of the stored person the working copies were read from (the root table's key
  // fields); empty when they hold none (an empty view, or a person typed and not yet
  // checked). Nothing: the form does not tell, the root's dataset stands on its person.
  virtual std::optional<std::vector<Variant>> PersonKey() { return std::nullopt; }
  // The identity of that person's record as the copies read it (dsengine::Row::tag): 0
  // when they hold none, or when it is not known.
  virtual std::uint64_t PersonTag() { return 0; }
  // Detail rows whose listed fields are all empty are dropped (title, ';' field list).
  virtual void SetNullFields(const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

// Makes the form on the database tree with the full report of that name; raises when the
// report cannot be loaded.
using TFormFactory = std::function<std::unique_ptr<TFormPort>(TRootDB& db, const std::string& reportName)>;
