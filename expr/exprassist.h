#pragma once
// Assistors of expression constants. A constant of a stored filter may carry an assist
// text after it between two "?": kind name, "-", caption, "-", settings. Before the
// filter runs, the constant's assistor asks the user for its value: a code of a code
// dictionary ("获取代码"), a typed text ("文本输入"), a typed text with the earlier entries
// offered ("文本历史") or a date ("日期选择").
//
// The assistors ask through a TExprAssistorUI, which the user interface implements with
// its dialogs (and tests with answers of their own).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "expr/expr.h"

class TSettings;

// How an assistor asks. Each answers True when the user confirmed (value changed), False
// when cancelled (value left).
class TExprAssistorUI {
 public:
  virtual ~TExprAssistorUI() = default;
  virtual bool PickCode(const std::string& caption, const std::string& dictionary, std::string& code) = 0;
  virtual bool InputValue(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  virtual bool InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  virtual bool PickDate(const std::string& caption, TDateTime& date) = 0;
};

// The part before the first "-" (empty without one); the part between the first and the
// second "-" (empty without a "-").
std::string GetAssistKind(std::string_view text);
std::string GetAssistCaption(std::string_view text);
// Every line break (CR, LF, CR LF or LF CR) becomes one blank.
std::string JoinLines(std::string_view text);

class TBaseExprAssistor {
 public:
  virtual ~TBaseExprAssistor() = default;
  // The constant edited (not owned).
  TExprParam* Param = nullptr;
  std::string Caption;
  std::function<void()> OnChange;

  virtual std::string GetParamText() const { return {}; }
  virtual void SetParamText(const std::string& text) { Changed(); }
  virtual std::string GetAssistorName() const { return {}; }
  virtual TExprValueType GetValueType() const { return evtNone; }
  virtual bool Execute(TExprAssistorUI& ui) { return false; }

  // kind "-" caption "-" settings.
  std::string GetAssistText() const;
  // Raises "无效的辅助表达式参数 期望： <kind>; 实际<given>" for another kind; the rest
  // splits at its first "-" into caption and settings (no "-": empty caption, the rest
  // as settings).
  void SetAssistText(std::string_view text);
  void SetCaption(const std::string& text);
  // Unless updating: the constant's assist text becomes GetAssistText, then OnChange.
  void Changed();
  bool Updating = false;
};

class TCodeExprAssistor : public TBaseExprAssistor {
 public:
  std::string GetParamText() const override { return dictionary_; }
  void SetParamText(const std::string& text) override {
    dictionary_ = text;
    Changed();
  }
  std::string GetAssistorName() const override { return "获取代码"; }
  TExprValueType GetValueType() const override { return evtString; }
  // False at once without a dictionary name.
  bool Execute(TExprAssistorUI& ui) override;

 private:
  std::string dictionary_;
};

class TInputExprAssistor : public TBaseExprAssistor {
 public:
  std::string GetAssistorName() const override { return "文本输入"; }
  TExprValueType GetValueType() const override { return evtString; }
  bool Execute(TExprAssistorUI& ui) override;
};

class TInputHisExprAssistor : public TBaseExprAssistor {
 public:
  std::string GetAssistorName() const override { return "文本历史"; }
  TExprValueType GetValueType() const override { return evtString; }
  bool Execute(TExprAssistorUI& ui) override;
};

class TDateExprAssistor : public TBaseExprAssistor {
 public:
  std::string GetAssistorName() const override { return "日期选择"; }
  TExprValueType GetValueType() const override { return evtDate; }
  bool Execute(TExprAssistorUI& ui) override;
};

using TExprAssistorFactory = std::function<std::unique_ptr<TBaseExprAssistor>()>;

// Kind names to assistor classes, in sorted order of the names.
class TExprAssistorRegister {
 public:
  // The four assistors.
  TExprAssistorRegister();
  // A kind already present is not added again.
  void RegisterExprAssistor(TExprAssistorFactory factory);
  // A new assistor of the kind; null for an unknown kind.
  std::unique_ptr<TBaseExprAssistor> FindExprAssistor(const std::string& kind) const;
  std::vector<std::string> GetExprAssistorNames() const;
  TExprValueType ValueTypeOf(const std::string& kind) const;

 private:
  std::map<std::string, TExprAssistorFactory> kinds_;
};

// The register of the four assistors (built once, never changed).
const TExprAssistorRegister& StandardExprAssistors();

// False for a parameter that is no constant; otherwise the assistor of its assist text's
// kind asks for its value (raising "未知的常量辅助 " + the assist text for an unknown kind)
// and its answer is returned.
bool RunExprAssistor(TExprParam& param, TExprAssistorUI& ui,
                     const TExprAssistorRegister& reg = StandardExprAssistors());
// Every constant of the expression with an assist text, in order; False as soon as one is
// cancelled.
bool RunExprAssistors(TCustomExpression& expr, TExprAssistorUI& ui,
                      const TExprAssistorRegister& reg = StandardExprAssistors());

// The entries typed at one prompt, most recent first, kept in the settings store under
// key, one value per prompt (the entries each followed by CR LF), at most 50.
class TInputHistory {
 public:
  static constexpr int kMaxEntries = 50;
  TInputHistory(TSettings& settings, std::string key) : settings_(settings), key_(std::move(key)) {}
  std::vector<std::string> Load(const std::string& prompt) const;
  // The text goes to the top (moved there when present); the list is written back.
  void Save(const std::string& prompt, const std::string& text);
  const std::string& Key() const { return key_; }

 private:
  TSettings& settings_;
  std::string key_;
};
