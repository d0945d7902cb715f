#pragma once
// Test support: an expression over one in-memory record, with named fields of given
// types, null flags, and detail aliases whose master is the record's own level.

#include <map>
#include <string>

#include "expr/expr.h"

class TRecordExpression : public TCustomExpression {
 public:
  using TCustomExpression::TCustomExpression;
  struct Field {
    TExprValueType Type = evtString;
    TExprValueNode Value;
    bool IsNull = false;
  };
  std::map<std::string, Field> Fields;
  std::string OwnAlias = "---";
  // detail alias -> master alias
  std::map<std::string, std::string> Masters;
  int Fetches = 0;

  void SetField(const std::string& name, TExprValueNode value) {
    Field f;
    f.Type = value.ValueType;
    f.Value = std::move(value);
    Fields[name] = f;
  }
  void SetNull(const std::string& name, TExprValueType type) {
    Field f;
    f.Type = type;
    f.Value = TExprValueNode::Empty(type);
    f.IsNull = true;
    Fields[name] = f;
  }

  // Public doors to the protected parts the tests look at.
  using TCustomExpression::CanNodeToSQL;
  using TCustomExpression::CodeLength;
  using TCustomExpression::CodeWord;

 protected:
  void ResolveField(TExprParam& p) override {
    auto it = Fields.find(p.Name);
    if (it == Fields.end()) throw EExprErr("字段 " + p.Name + " 不存在");
    p.ValueType = p.Display ? evtString : it->second.Type;
  }
  void FetchField(TExprParam& p) override {
    ++Fetches;
    const Field& f = Fields.at(p.Name);
    if (f.IsNull) p.Value = TExprValueNode::Empty(p.ValueType);
    else if (p.Display && f.Type != evtString) p.Value = TExprValueNode::FromString("display");
    else p.Value = f.Value;
  }
  bool FieldIsNull(TExprParam& p) override { return Fields.at(p.Name).IsNull; }
  std::string GetAlias() const override { return OwnAlias; }
  std::string GetParentAlias(const std::string& alias) override {
    auto it = Masters.find(alias);
    if (it == Masters.end()) return TCustomExpression::GetParentAlias(alias);
    return it->second;
  }
};

// The message of the expression error that run raises, "(no error)" when it raises none;
// any other exception goes on to the test.
template <class F>
std::string ExprErrorOf(F&& run) {
  try {
    run();
  } catch (const EExprErr& err) {
    return err.what();
  }
  return "(no error)";
}

// An environment with fixed variables and a database kind.
class TTestEnvironment : public TExprEnvironment {
 public:
  std::map<std::string, std::string> System;
  std::string FullName = "张三";
  std::string Vars[7] = {"", "v1", "v2", "v3", "v4", "v5", "v6"};
  int Kind = 2;

  std::string SystemVariable(const std::string& name) override {
    auto it = System.find(name);
    return it == System.end() ? std::string() : it->second;
  }
  std::string UserFullName() override { return FullName; }
  std::string UserVariable(int n) override { return n >= 1 && n <= 6 ? Vars[n] : std::string(); }
  int DatabaseKind() override { return Kind; }
};

// A context over an environment (not owned), for the expressions of a test.
struct TEnvironmentContext : TExprContext {
  explicit TEnvironmentContext(TExprEnvironment* env) { Environment = env; }
};

#include <cstdio>

#include "expr/exprutil.h"

// A value as compact text: s:abc, i:5, f:2.5, d:2003-01-05, t:2003-01-05 08:30:00, l:T.
inline std::string DescribeValue(const TExprValueNode& v) {
  switch (v.ValueType) {
    case evtString: return "s:" + v.Str;
    case evtInteger: return "i:" + std::to_string(v.Int);
    case evtFloat: return "f:" + exprutil::GeneralText(v.Float);
    case evtDate: return "d:" + exprutil::FormatDatePicture("yyyy-mm-dd", v.Float);
    case evtDateTime: return "t:" + exprutil::FormatDatePicture("yyyy-mm-dd hh:nn:ss", v.Float);
    case evtLogical: return v.Logical ? "l:T" : "l:F";
    default: return "none";
  }
}

// The sample record most tables run over.
inline void FillSampleRecord(TRecordExpression& e) {
  e.SetField("A", TExprValueNode::FromInteger(5));
  e.SetField("B", TExprValueNode::FromInteger(7));
  e.SetField("F", TExprValueNode::FromFloat(2.5));
  e.SetField("S", TExprValueNode::FromString("abc"));
  e.SetField("D", TExprValueNode::FromFloat(EncodeDate(2003, 1, 5), evtDate));
  e.SetField("T", TExprValueNode::FromFloat(EncodeDateTime(2003, 1, 5, 8, 30, 0, 0), evtDateTime));
  e.SetField("L", TExprValueNode::FromLogical(true));
  e.SetField("M", TExprValueNode::FromLogical(false));
  e.SetNull("N", evtInteger);
  e.SetNull("NS", evtString);
}

// Parses and evaluates over the sample record: the value described, "ERR:" + the message
// of an expression error, or "CONV:" + the message of a conversion error.
inline std::string EvalText(const std::string& text, const TExprContext* context = nullptr) {
  TRecordExpression e(context);
  FillSampleRecord(e);
  try {
    e.SetText(text);
    TExprValueNode v;
    e.Calculate(v);
    return DescribeValue(v);
  } catch (const EExprErr& err) {
    return std::string("ERR:") + err.what();
  } catch (const EConvertError& err) {
    return std::string("CONV:") + err.what();
  }
}

struct ExprCase {
  const char* text;
  const char* expected;
};
