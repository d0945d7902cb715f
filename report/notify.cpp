/*
 * Gates change notifications behind a counter, counts the pages of print ranges, and keeps a
 * searchable list of printer papers. Observers are called only while the counter is 0, so nested
 * updates report once, at the outermost level. The paper list is rebuilt whole by Load and then
 * searched in order.
 */
#include "report/notify.h"

#include <cstdlib>

#include "base/textcodec.h"

void TNotifyClass::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TNotifyClass::Changing() {
  if (updateCount_ == 0 && OnChanging) OnChanging(this);
}

void TNotifyClass::BeginUpdate() {
  // Must come before the increment, which would silence it.
  Changing();
  ++updateCount_;
}

void TNotifyClass::EndUpdate() {
  --updateCount_;
  Changed();
}

std::int64_t CountRangePages(const TPageRanges& ranges) {
  std::int64_t n = 0;
  // Widened before subtracting, so extreme bounds cannot overflow 32 bits.
  for (const TPageRange& r : ranges) n += std::int64_t(r.Last) - r.First + 1;
  return n;
}

void TPaperList::Load(TPaperSource* source, const std::string& device, const std::string& driver,
                      const std::string& port) {
  entries_.clear();
  if (device.empty() && driver.empty() && port.empty()) {
    entries_.push_back(TPaperInfo{"A4", 9, 1, 2100, 2970});
    entries_.push_back(TPaperInfo{"A4", 9, 2, 2970, 2100});
    return;
  }
  if (!source) return;
  for (const TDriverPaper& p : source->Papers(device, driver, port)) {
    TPaperInfo info;
    // The limit counts GBK bytes, not characters, hence the cut on the encoded form.
    info.Name = gbk::Decode(gbk::CutBytes(gbk::Encode(p.Name), 63));
    info.PaperNumber = static_cast<std::int16_t>(p.PaperNumber);
    info.Orientation = 1;
    info.Width = p.Width + 1;
    info.Height = p.Height + 1;
    entries_.push_back(info);
    info.Orientation = 2;
    info.Width = p.Height + 1;
    info.Height = p.Width + 1;
    entries_.push_back(info);
  }
}

bool TPaperList::FindBySize(int width, int height, TPaperInfo& result) const {
  for (const TPaperInfo& p : entries_) {
    if (std::llabs(std::int64_t(p.Width) - width) < 5 && std::llabs(std::int64_t(p.Height) - height) < 5) {
      result = p;
      return true;
    }
  }
  result.PaperNumber = 0;
  result.Width = width;
  result.Height = height;
  result.Orientation = 1;
  return false;
}

