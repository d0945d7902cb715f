// One transaction around a piece of work, over a supplier that records its calls and fails
// where told: what is committed, rolled back, raised and returned.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/exception.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "data/transaction.h"

namespace {

class TScriptedSupplier : public TBaseSupplyer {
 public:
  enum TFault { None, Fails, Pending };
  TFault commit = None;
  bool rollbackFails = false;
  std::string calls;

  void StartTransaction() override {
    calls += "start ";
    TBaseSupplyer::StartTransaction();
  }
  void Commit() override {
    calls += "commit ";
    TBaseSupplyer::Commit();  // a failing commit has left its level, as the local one does
    if (commit == Fails) throw EWriteError("commit failed");
    if (commit == Pending) throw ECommitPending("files pending");
  }
  void Rollback() override {
    calls += "rollback ";
    if (TransactionDepth() > 0) TBaseSupplyer::Rollback();
    if (rollbackFails) throw std::runtime_error("rollback failed");
  }
};

TEST(RunInTransaction, KeepsOrUndoesTheWorkAsAWhole) {
  struct Case {
    const char* what;
    bool nested;  // a transaction of the caller's is open around it
    bool workFails;
    TScriptedSupplier::TFault commit;
    bool rollbackFails;
    const char* calls;     // after the caller's own start, when nested
    const char* raised;    // "" none
    bool pendingReturned;
  } cases[] = {
      {"done", false, false, TScriptedSupplier::None, false, "start commit ", "", false},
      {"the work fails", false, true, TScriptedSupplier::None, false, "start rollback ", "work failed", false},
      {"the rollback fails too", false, true, TScriptedSupplier::None, true, "start rollback ", "work failed", false},
      {"the commit fails", false, false, TScriptedSupplier::Fails, false, "start commit rollback ", "commit failed",
       false},
      {"the commit is made, its files pending", false, false, TScriptedSupplier::Pending, false, "start commit ", "",
       true},
      {"inside the caller's", true, false, TScriptedSupplier::None, false, "start commit ", "", false},
      {"the work fails inside the caller's", true, true, TScriptedSupplier::None, false, "start rollback ",
       "work failed", false},
      // The failed commit left its own level: the caller's level is the caller's to end.
      {"a commit fails inside the caller's", true, false, TScriptedSupplier::Fails, false, "start commit ",
       "commit failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedSupplier s;
    if (c.nested) s.TBaseSupplyer::StartTransaction();
    s.commit = c.commit;
    s.rollbackFails = c.rollbackFails;
    std::string raised;
    std::exception_ptr pending;
    try {
      pending = RunInTransaction(s, [&] {
        EXPECT_EQ(s.TransactionDepth(), c.nested ? 2 : 1);
        if (c.workFails) throw Exception("work failed");
      });
    } catch (const std::exception& e) {
      raised = e.what();
    }
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(pending != nullptr, c.pendingReturned);
    if (pending) {
      EXPECT_THROW(std::rethrow_exception(pending), ECommitPending);
    }
    EXPECT_EQ(s.TransactionDepth(), c.nested ? 1 : 0);
  }
}

}  // namespace
