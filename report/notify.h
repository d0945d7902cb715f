#pragma once
// What every report object and print dialog shares: the change-notification base of
// report objects, page-range lists for printing, and the list of papers of the selected
// printer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/exception.h"

// A report object that tells observers before and after it changes. Notifications fire
// only while the update counter is 0; BeginUpdate/EndUpdate bracket a change of several
// fields (one OnChanging before, one OnChange after), DisableNotify/EnableNotify bracket
// loading (nothing fires at all).
class TNotifyClass {
 public:
  using TNotifyEvent = std::function<void(TNotifyClass* sender)>;

  TNotifyClass() = default;
  virtual ~TNotifyClass() = default;
  TNotifyClass(const TNotifyClass&) = delete;
  TNotifyClass& operator=(const TNotifyClass&) = delete;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  virtual void Changed();
  virtual void Changing();

  void BeginUpdate();
  void EndUpdate();
  void DisableNotify() { ++updateCount_; }
  void EnableNotify() { --updateCount_; }
  int UpdateCount() const { return updateCount_; }

 private:
  std::int32_t updateCount_ = 0;
};

// Runs f between BeginUpdate and EndUpdate; EndUpdate runs also when f raises.
template <class F>
void Updating(TNotifyClass& object, F&& f) {
  object.BeginUpdate();
  try {
    f();
  } catch (...) {
    // EndUpdate notifies the listeners, which may raise: a catch block, not a guard. The
    // error of f is the one passed on; one from the listeners after it is dropped.
    try {
      object.EndUpdate();
    } catch (...) {
      // dropped: see above
    }
    throw;
  }
  object.EndUpdate();
}

// Notification off for the life of the guard.
class TNotifyLock {
 public:
  explicit TNotifyLock(TNotifyClass& object) : object_(object) { object_.DisableNotify(); }
  ~TNotifyLock() { object_.EnableNotify(); }
  TNotifyLock(const TNotifyLock&) = delete;
  TNotifyLock& operator=(const TNotifyLock&) = delete;

 private:
  TNotifyClass& object_;
};

// Pages counted from 1, both ends included.
struct TPageRange {
  std::int32_t First = 0;
  std::int32_t Last = 0;
};
using TPageRanges = std::vector<TPageRange>;

// Sum of Last - First + 1 over all ranges.
std::int64_t CountRangePages(const TPageRanges& ranges);

// One paper of the selected printer in one orientation. Sizes are 0.1 mm as the paper
// lies in that orientation.
struct TPaperInfo {
  std::string Name;              // as the printer reports it (at most 63 bytes)
  std::int16_t PaperNumber = 0;  // the platform's paper code; 9 is A4, 0 a custom size
  std::int16_t Orientation = 1;  // 1 portrait, 2 landscape
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// A paper as a printer driver reports it (portrait, 0.1 mm).
struct TDriverPaper {
  std::string Name;
  int PaperNumber = 0;
  int Width = 0;
  int Height = 0;
};

// Where the paper list comes from: the print support of the user interface implements
// this over the printers the system knows.
class TPaperSource {
 public:
  virtual ~TPaperSource() = default;
  // The papers of the printer named by device, driver and port, in the driver's order;
  // empty when the printer has none or cannot be asked.
  virtual std::vector<TDriverPaper> Papers(const std::string& device, const std::string& driver,
                                           const std::string& port) = 0;
};

class TPaperList {
 public:
  const std::vector<TPaperInfo>& Entries() const { return entries_; }
  // Rebuilds the list for a printer: with no printer (all three names empty) A4 in both
  // orientations; otherwise each paper of the source twice, portrait and landscape, one
  // unit larger each way than reported. No source or no paper gives an empty list.
  void Load(TPaperSource* source, const std::string& device, const std::string& driver,
            const std::string& port);
  // The first entry within 4 units of the size in both directions, copied whole into
  // result; when there is none, result gets paper number 0, the size asked and
  // orientation 1, and keeps its name. Returns whether an entry matched.
  bool FindBySize(int width, int height, TPaperInfo& result) const;
  void Clear() { entries_.clear(); }

 private:
  std::vector<TPaperInfo> entries_;
};

