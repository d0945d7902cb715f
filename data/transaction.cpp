#include "data/transaction.h"

#include "base/scopeguard.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"

namespace {

void RollbackQuietly(TBaseSupplyer& supplier) {
  try {
    supplier.Rollback();
  } catch (...) {
    // the failure that led here is the one reported
  }
}

}  // namespace

std::exception_ptr RunInTransaction(TBaseSupplyer& supplier, const std::function<void()>& work) {
  const int outer = supplier.TransactionDepth();
  supplier.StartTransaction();
  {
    TScopeFail rollback([&] { RollbackQuietly(supplier); });
    work();
  }
  try {
    supplier.Commit();
  } catch (const ECommitPending&) {
    return std::current_exception();
  } catch (...) {
    // Kept as a catch block: a failure guard would also roll back the pending commit
    // caught above.
    // A commit that failed at the outermost level is undone in memory by a rollback at
    // depth 0; one that left its own level inside the caller's leaves that level to the
    // caller.
    if (supplier.TransactionDepth() > outer || outer == 0) RollbackQuietly(supplier);
    throw;
  }
  return nullptr;
}
