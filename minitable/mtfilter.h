#pragma once
// The filter language of MiniTable datasets: comparisons of a field with a constant,
// joined by AND, OR and NOT. TExprParser scans and parses a text into a tree;
// TExprFilter prepares the tree against the dataset's fields and evaluates it for the
// record in the dataset's filter buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"
#include "db/dataset.h"

enum TExprNodeKind : std::uint8_t { enkField = 0, enkConst = 1, enkOperator = 2 };
enum TExprOperator : std::uint8_t {
  eoNone = 0, eoAnd = 1, eoOr = 2, eoNot = 3, eoLT = 4, eoLE = 5, eoEQ = 6, eoGE = 7, eoGT = 8, eoNE = 9
};

struct TExprNode {
  TExprNodeKind kind = enkConst;
  TExprOperator op = eoNone;
  Variant value;      // field name (text) or constant
  int partial = -1;   // -1 none, -2 whole text without regard to case, n >= 0 first n bytes
  std::unique_ptr<TExprNode> left, right;
  TField* field = nullptr;  // resolved at preparation
};

class TExprParser {
 public:
  // Parses the text; raises EDatabaseError with the language's messages.
  std::unique_ptr<TExprNode> Parse(const std::string& text);

 private:
  enum Token { tkEnd, tkName, tkBracketName, tkLiteral, tkNumber, tkLParen, tkRParen, tkRelOp };
  void NextToken();
  void ReadQuoted();
  void ReadRelOp(unsigned char c);
  std::string TokenText() const;
  std::unique_ptr<TExprNode> Expression();
  std::unique_ptr<TExprNode> Term();
  std::unique_ptr<TExprNode> Factor();
  std::unique_ptr<TExprNode> Relation();
  std::unique_ptr<TExprNode> Primary();
  bool IsKeyword(const char* word) const;

  std::string text_;
  std::size_t pos_ = 0;
  std::size_t tokenStart_ = 0;
  Token token_ = tkEnd;
  std::string tokenValue_;
  TExprOperator relOp_ = eoNone;
};

class TExprFilter {
 public:
  explicit TExprFilter(TDataSet& table) : table_(table) {}
  // On: parses and prepares the dataset's Filter text (nothing for an empty text).
  // Off: discards the tree. Raises the language's errors; a failure leaves no tree.
  void Activate(bool on);
  bool Prepared() const { return prepared_; }
  // True when nothing is prepared; else the tree's result for the dataset's filter record.
  bool Evaluate();
  const TExprNode* Tree() const { return tree_.get(); }

 private:
  int Prepare(TExprNode& node);
  Variant Eval(TExprNode& node);
  bool Apply(TExprNode& node, const Variant& l, const Variant& r);

  TDataSet& table_;
  TExprParser parser_;
  std::unique_ptr<TExprNode> tree_;
  unsigned flags_ = 0;  // bit 0 case-insensitive, bit 1 partial compare allowed
  bool prepared_ = false;
};
