#include "paradox/pdxfilter.h"

// Without the expression language every filter text is refused as a filter expression.
PDXResult PDXCompileFilter(TPXTable&, const std::string&, std::uint8_t, std::unique_ptr<IPDXRecordPredicate>& out) {
  out.reset();
  return 50;
}
