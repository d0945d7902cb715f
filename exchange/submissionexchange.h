#pragma once
// What the main window asks of the submission exchange: generating a submission package
// from the person's database tree, and receiving one into it. The program is handed an
// implementation; this build's default says that exchanging submissions is not available.
#include <string>

#include "base/exception.h"

class TRootDB;

class TSubmissionExchange {
 public:
  virtual ~TSubmissionExchange() = default;
  // Writes a submission package of the tree, asking for the target with its own dialogs.
  virtual void GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) = 0;
  // Imports the package file into the tree. The caller holds a supplier transaction
  // around the call; a failure raises and leaves the rollback to the caller.
  virtual void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                                 int receiveType) = 0;
};

inline constexpr const char* ExchangeUnavailableText = "本版本不包含报送交换功能，不能生成或接收报送。";

// Raises ExchangeUnavailableText for both operations, before touching anything.
class TUnavailableExchange : public TSubmissionExchange {
 public:
  void GenerateSubmission(TRootDB&, bool, bool, bool) override { throw Exception(ExchangeUnavailableText); }
  void ReceiveSubmission(TRootDB&, const std::string&, bool, bool, int) override {
    throw Exception(ExchangeUnavailableText);
  }
};
