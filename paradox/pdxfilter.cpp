#include "paradox/pdxfilter.h"

#include "paradox/pdxexprparse.h"

namespace {

// An expression filter: the text compiled once for the table and judged on each record.
class TExprPredicate : public IPDXRecordPredicate {
 public:
  TExprPredicate(TPXBase& table, const std::string& text, std::uint8_t options) : filter_(&table, text, options) {}
  bool Accept(const std::uint8_t* record) override { return filter_.Accepts(record); }

 private:
  TPDXCompiledFilter filter_;
};

}  // namespace

PDXResult PDXCompileFilter(TPXBase& table, const std::string& text, std::uint8_t options,
                           std::unique_ptr<IPDXRecordPredicate>& out) {
  out.reset();
  try {
    out = std::make_unique<TExprPredicate>(table, text, options);
  } catch (const Exception&) {
    return 50;
  }
  return 0;
}
