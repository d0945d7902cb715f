/*
 * Turns the assist text kept in a constant's name into a question to the user and stores the
 * answer as the constant's value. RunExprAssistors walks the parameters in order; for each
 * assisted constant RunExprAssistor makes a fresh assistor from the register, binds it to the
 * parameter, has it parse the text and only then executes it. Execute writes the value alone,
 * while the name is rewritten through Changed, which the Updating flag silences during parsing.
 * The input history is separate and keeps earlier entries per prompt as one GBK block in the
 * settings.
 */
#include "expr/exprassist.h"

#include <algorithm>

#include "base/exception.h"
#include "base/scopeguard.h"
#include "base/settings.h"
#include "base/textcodec.h"

std::string GetAssistKind(std::string_view text) {
  const std::size_t at = text.find('-');
  return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at));
}

std::string GetAssistCaption(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return {};
  const std::size_t second = text.find('-', first + 1);
  // For "a-b-c-d" first is 1 and second is 3, so end - first - 1 is 1 and the caption is "b"; with
  // no second dash the caption runs to the end of the text.
  const std::size_t end = second == std::string_view::npos ? text.size() : second;
  return std::string(text.substr(first + 1, end - first - 1));
}

std::string JoinLines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += ' ';
      const char other = c == '\r' ? '\n' : '\r';
      // Swallows the next character only when it is the other half of a pair, so CR LF gives one
      // blank but LF LF gives two.
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- TBaseExprAssistor ----

std::string TBaseExprAssistor::GetAssistText() const {
  return GetAssistorName() + "-" + Caption + "-" + GetParamText();
}

void TBaseExprAssistor::SetAssistText(std::string_view text) {
  // Puts back the earlier value, also when the kind check below throws; otherwise Changed would
  // stay silenced for the rest of the assistor's life.
  TScopeExit restore([this, was = Updating] { Updating = was; });
  // The SetParamText implementations end in Changed, which without this flag would rewrite
  // Param->Name and call OnChange in the middle of parsing.
  Updating = true;
  const std::size_t at = text.find('-');
  const std::string kind = at == std::string_view::npos ? std::string(text) : std::string(text.substr(0, at));
  if (kind != GetAssistorName())
    throw Exception("无效的辅助表达式参数 期望： " + GetAssistorName() + "; 实际" + kind);
  const std::string_view rest = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) {
    Caption.clear();
    SetParamText(std::string(rest));
  } else {
    Caption = std::string(rest.substr(0, dash));
    // Only the first dash of the rest separates, so settings may hold dashes themselves: "a-b-c"
    // gives caption "a" and settings "b-c".
    SetParamText(std::string(rest.substr(dash + 1)));
  }
}

void TBaseExprAssistor::SetCaption(const std::string& text) {
  Caption = text;
  Changed();
}

void TBaseExprAssistor::Changed() {
  if (Updating) return;
  // The name is updated before OnChange runs, so a handler that reads it finds the new text.
  if (Param) Param->Name = GetAssistText();
  if (OnChange) OnChange();
}

namespace {
std::string StringValue(const TExprParam* p) { return p && p->Value.ValueType == evtString ? p->Value.Str : std::string(); }

// Asks for the constant's string value; the answer replaces it after OK.
template <class Ask>
bool AskText(TExprParam* param, Ask ask) {
  if (!param) return false;
  std::string value = StringValue(param);
  if (!ask(value)) return false;
  param->Value = TExprValueNode::FromString(value);
  return true;
}
}  // namespace

bool TCodeExprAssistor::Execute(TExprAssistorUI& ui) {
  if (dictionary_.empty()) return false;
  return AskText(Param, [&](std::string& v) { return ui.PickCode(Caption, dictionary_, v); });
}

bool TInputExprAssistor::Execute(TExprAssistorUI& ui) {
  return AskText(Param, [&](std::string& v) { return ui.InputValue("", Caption, v); });
}

bool TInputHisExprAssistor::Execute(TExprAssistorUI& ui) {
  return AskText(Param, [&](std::string& v) { return ui.InputWithHistory("", Caption, v); });
}

bool TDateExprAssistor::Execute(TExprAssistorUI& ui) {
  if (!Param) return false;
  TDateTime date = Param->Value.ValueType == evtDate || Param->Value.ValueType == evtDateTime ? Param->Value.Float : 0;
  if (!ui.PickDate(Caption, date)) return false;
  // The cast drops the time of day, so 45352.75 is stored as 45352.
  Param->Value = TExprValueNode::FromFloat(static_cast<double>(static_cast<long long>(date)), evtDate);
  return true;
}

// ---- the register ----

TExprAssistorRegister::TExprAssistorRegister() {
  RegisterExprAssistor([] { return std::make_unique<TCodeExprAssistor>(); });
  RegisterExprAssistor([] { return std::make_unique<TInputExprAssistor>(); });
  RegisterExprAssistor([] { return std::make_unique<TInputHisExprAssistor>(); });
  RegisterExprAssistor([] { return std::make_unique<TDateExprAssistor>(); });
}

void TExprAssistorRegister::RegisterExprAssistor(TExprAssistorFactory factory) {
  // A throwaway assistor supplies the key, so the factory must return a non-null object, and the
  // key agrees with the name that SetAssistText later checks.
  const std::string name = factory()->GetAssistorName();
  kinds_.try_emplace(name, std::move(factory));
}

std::unique_ptr<TBaseExprAssistor> TExprAssistorRegister::FindExprAssistor(const std::string& kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : it->second();
}

std::vector<std::string> TExprAssistorRegister::GetExprAssistorNames() const {
  std::vector<std::string> names;
  for (const auto& [name, factory] : kinds_) names.push_back(name);
  // The map is ordered by the bytes of its keys, which need not be the GBK order wanted here,
  // hence the second sort.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return gbk::Compare(a, b) < 0; });
  return names;
}

TExprValueType TExprAssistorRegister::ValueTypeOf(const std::string& kind) const {
  auto a = FindExprAssistor(kind);
  return a ? a->GetValueType() : evtNone;
}

const TExprAssistorRegister& StandardExprAssistors() {
  static const TExprAssistorRegister standard;
  return standard;
}

bool RunExprAssistor(TExprParam& param, TExprAssistorUI& ui, const TExprAssistorRegister& reg) {
  if (param.Kind != pkConstant) return false;
  std::unique_ptr<TBaseExprAssistor> a = reg.FindExprAssistor(GetAssistKind(param.Name));
  if (!a) throw Exception("未知的常量辅助 " + param.Name);
  a->Param = &param;
  a->SetAssistText(param.Name);
  return a->Execute(ui);
}

bool RunExprAssistors(TCustomExpression& expr, TExprAssistorUI& ui, const TExprAssistorRegister& reg) {
  for (int i = 0; i < expr.ParamCount(); ++i) {
    TExprParam& p = expr.GetParam(i);
    // Plain constants have no name and are passed over; handing one to RunExprAssistor would raise
    // for an unknown kind.
    if (p.Kind != pkConstant || p.Name.empty()) continue;
    // Constants answered before a cancelled one keep their new values.
    if (!RunExprAssistor(p, ui, reg)) return false;
  }
  return true;
}

// ---- TInputHistory ----

std::vector<std::string> TInputHistory::Load(const std::string& prompt) const {
  std::vector<std::string> out;
  if (!settings_.ValueExists(key_, prompt)) return out;
  const std::string text = gbk::Decode(settings_.ReadBinary(key_, prompt));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    // Steps over CR LF; after a last piece without a line break this lands beyond the text and
    // ends the loop.
    start = end + 2;
  }
  if (out.size() > static_cast<std::size_t>(kMaxEntries)) out.resize(kMaxEntries);
  return out;
}

void TInputHistory::Save(const std::string& prompt, const std::string& text) {
  std::vector<std::string> entries = Load(prompt);
  // Removing the text first keeps entries unique, and trimming after the insert drops the oldest
  // one when a new text joins 50 others.
  entries.erase(std::remove(entries.begin(), entries.end(), text), entries.end());
  entries.insert(entries.begin(), text);
  if (entries.size() > static_cast<std::size_t>(kMaxEntries)) entries.resize(kMaxEntries);
  std::string joined;
  for (const std::string& e : entries) joined += e + "\r\n";
  settings_.WriteBinary(key_, prompt, gbk::Encode(joined));
}
