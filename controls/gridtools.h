#pragma once
// The long record-by-record tools of a database-tree node, free of any window system:
// simple statistics, deleting the visible records, setting one field by an expression,
// re-validating every record against the dictionary's rules and checking the required
// fields; plus the tab-separated text export and the statistics result file.
//
// A long operation runs in steps (TNodeOperation::Step, a handful of records each) so
// that a caller can run it in the idle time of its event loop under a progress dialog;
// Run() does all steps at once. The operations that change records run inside one
// supplier transaction with the operation log off: a failure rolls every change back
// (the table files stay as they were); cancelling keeps what was done.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/dataset.h"

class TBaseSupplyer;
class TClientDS;
class TClientDSExpression;
class TFileEnv;

class TNodeOperation {
 public:
  explicit TNodeOperation(TClientDS* node);
  virtual ~TNodeOperation();
  TNodeOperation(const TNodeOperation&) = delete;
  TNodeOperation& operator=(const TNodeOperation&) = delete;

  // The progress dialog's message and range.
  virtual std::string Message() const = 0;
  int Maximum() const { return maximum_; }
  int Position() const { return position_; }
  bool Done() const { return done_; }
  // Whether it ran to its end (not cancelled, not failed).
  bool Completed() const { return completed_; }

  // Starts the operation (the node's subtree to its first records, a transaction where
  // records change).
  void Start();
  // One step; true once the operation has finished (it has then ended). A failure ends
  // the operation (rolled back) and is raised.
  bool Step();
  // Ends the operation early (the cancel button); what was done is kept.
  void Cancel();
  // Start, then every step.
  void Run();

  TClientDS* Node() const { return node_; }

 protected:
  // Returns true when finished.
  virtual bool DoStep() = 0;
  virtual void DoStart() {}
  // Called once at the end: committed is false after a failure.
  virtual void DoEnd(bool /*ok*/) {}
  // Whether the operation changes records (transaction and log switch).
  virtual bool Changes() const { return false; }
  void Advance(int n = 1) { position_ += n; }
  TDataSet& DataSet() const;
  TBaseSupplyer& Supplier() const;

  TClientDS* node_;
  int maximum_ = 0;

 private:
  void End(bool ok);
  int position_ = 0;
  bool started_ = false, done_ = false, completed_ = false, inTransaction_ = false, logWasDisabled_ = false;
};

// ---- simple statistics ----

enum TStatisticsKind { skCount = 0, skExtremes = 1, skAverage = 2, skSum = 3, skPercent = 4 };

// The names of the six items of the statistics dialog, and the kind of each.
const std::vector<std::string>& StatisticsItems();
TStatisticsKind StatisticsKindOfItem(int item);

class TStatistics : public TNodeOperation {
 public:
  // field: nullptr for the count and the count percentage; condition may be empty.
  TStatistics(TClientDS* node, TStatisticsKind kind, TField* field, const std::string& condition);
  ~TStatistics() override;
  std::string Message() const override { return "进行简单统计"; }
  // The result text (once done).
  const std::string& ResultText() const { return result_; }
  TStatisticsKind Kind() const { return kind_; }
  const std::string& Condition() const { return conditionText_; }

 protected:
  void DoStart() override;
  bool DoStep() override;

 private:
  void Finish();
  std::string ValueText(bool maximum) const;

  TStatisticsKind kind_;
  TField* field_;
  std::string conditionText_;
  std::unique_ptr<TClientDSExpression> condition_;
  int count_ = 0;
  double sum_ = 0, allTotal_ = 0, matchTotal_ = 0;
  bool haveExtremes_ = false;
  std::string minText_, maxText_;
  double minValue_ = 0, maxValue_ = 0;
  std::string result_;
};

// The statistics result file: the time, the node, the kind, the node's filter, the
// condition and the text, lines ending in CR LF, GBK.
void SaveStatistics(TFileEnv& env, const std::string& fileName, TClientDS* node, TStatisticsKind kind,
                    const std::string& condition, const std::string& text);

// ---- batch delete, batch modify ----

class TBatchDelete : public TNodeOperation {
 public:
  // Deletes every record the node shows, or only the records of the given bookmarks.
  explicit TBatchDelete(TClientDS* node, std::optional<std::vector<TBookmark>> selected = std::nullopt);
  std::string Message() const override { return "进行批量删除"; }
  int Deleted() const { return deleted_; }

 protected:
  void DoStart() override;
  bool DoStep() override;
  bool Changes() const override { return true; }

 private:
  std::optional<std::vector<TBookmark>> selected_;
  std::size_t next_ = 0;
  int deleted_ = 0;
};

// Checks the batch-modify choice as the dialog does: the message to show, or "" when it
// may go. A field of the dataset's index is checked like any other.
std::string CheckBatchModify(TClientDS* node, TField* field, const std::string& valueText,
                             const std::string& conditionText);

class TBatchModify : public TNodeOperation {
 public:
  TBatchModify(TClientDS* node, TField* field, const std::string& valueText, const std::string& conditionText);
  ~TBatchModify() override;
  std::string Message() const override { return "进行批量修改"; }
  int Modified() const { return modified_; }

 protected:
  void DoStart() override;
  bool DoStep() override;
  void DoEnd(bool ok) override;
  bool Changes() const override { return true; }

 private:
  TField* field_;
  std::unique_ptr<TClientDSExpression> value_, condition_;
  // The records the condition holds for, found before any is changed, so that a change
  // of an index field neither skips nor repeats records.
  std::vector<TBookmark> matches_;
  bool collecting_ = true;
  std::size_t next_ = 0;
  int modified_ = 0;
  std::vector<TBookmark> tree_;
};

// ---- re-validation and the required-field check ----

class TRevalidate : public TNodeOperation {
 public:
  // fromCurrent: start at the current record instead of the first.
  TRevalidate(TClientDS* node, bool fromCurrent);
  std::string Message() const override { return "进行重新审核"; }

 protected:
  void DoStart() override;
  bool DoStep() override;
  void DoEnd(bool ok) override;
  bool Changes() const override { return true; }

 private:
  bool fromCurrent_;
  bool oldFlag_ = false;
  std::vector<std::string> codeFields_;
  std::vector<TBookmark> tree_;
};

class TCheckRequired : public TNodeOperation {
 public:
  explicit TCheckRequired(TClientDS* node);
  std::string Message() const override { return "审核必录项"; }
  // The field found empty (nullptr when none).
  TField* Found() const { return found_; }

 protected:
  void DoStart() override;
  bool DoStep() override;
  void DoEnd(bool ok) override;

 private:
  bool hadParent_ = false, wasLinked_ = false;
  std::vector<TField*> required_;
  TField* found_ = nullptr;
};

// ---- text export ----

// The node dataset as tab-separated text (GBK): a header of the visible fields' labels,
// each followed by a tab; one line per record, each visible field's text without control
// characters followed by a tab unless it is the dataset's last field; CR LF line ends.
std::string ExportText(TDataSet& dataSet);
void ExportTextFile(TFileEnv& env, const std::string& fileName, TDataSet& dataSet);
