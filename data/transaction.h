#pragma once
// One supplier transaction around a piece of work, kept or undone as a whole.
//
//   const std::exception_ptr pending = RunInTransaction(supplier, [&] { ... });
//   ...what follows a commit...
//   if (pending) std::rethrow_exception(pending);
//
// A failure of the work or of the commit rolls the transaction back and is raised (a
// rollback that fails too does not hide it). A commit whose change is made but whose
// files are not all in place yet (ECommitPending: finished at the next commit or start)
// counts as made: its error is returned, for the caller to raise once it has done what
// follows a commit.
#include <exception>
#include <functional>

class TBaseSupplyer;

std::exception_ptr RunInTransaction(TBaseSupplyer& supplier, const std::function<void()>& work);
