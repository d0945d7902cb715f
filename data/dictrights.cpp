#include "data/dictrights.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/codebase.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "base/textcodec.h"
#include "db/dataset.h"

// ====================================================================== TDSExprs

TDSExprs::TDSExprs(TDataSet* dataSet, std::string text) : TExprHistory(true), DataSet(dataSet), Text(std::move(text)) {
  Load();
}

std::unique_ptr<TStream> TDSExprs::GetStream() { throw Exception("不能获得存放流"); }

void TDSExprs::Compile(bool useDictionary) {
  for (int i = 0; i < GetCount(); ++i) SetObject(i, std::any());
  for (int i = 0; i < GetCount(); ++i) {
    auto e = std::make_shared<TDataSetExpr>();
    e->DataSet = DataSet;
    e->ResultTypes = ExprTypeBit(evtLogical);
    e->UseDictionary = useDictionary;
    e->NumberAsPosted = NumberAsPosted;
    e->SetText(GetItem(i));
    SetObject(i, std::move(e));
  }
}

TDataSetExpr* TDSExprs::Expr(int index) const {
  const auto* p = std::any_cast<std::shared_ptr<TDataSetExpr>>(&GetObject(index));
  return p ? p->get() : nullptr;
}

int TDSExprs::FirstFalse() {
  for (int i = 0; i < GetCount(); ++i) {
    TDataSetExpr* e = Expr(i);
    if (!e) continue;
    TExprValueNode v;
    try {
      e->Calculate(v);
    } catch (const EConvertError&) {
      // a text that is no date, a day outside the calendar: said in the program's words
      std::string message;
      GetMessage(i, message);
      throw EKXError(Format("条件 %s 不能计算：其中的值不是有效的日期或数值", {message}));
    }
    if (!v.Logical) return i;
  }
  return -1;
}

bool TDSExprs::AllTranslatable() {
  for (int i = 0; i < GetCount(); ++i) {
    std::string text;
    TDataSetExpr* e = Expr(i);
    if (!e || !e->GetSQL(text, nullptr)) return false;
  }
  return true;
}

void TDSExprs::GetSQL(std::string& text) { GetSQL(nullptr, text); }

void TDSExprs::GetSQL(TExprToSQLReg* reg, std::string& text) {
  text.clear();
  for (int i = 0; i < GetCount(); ++i) {
    std::string one;
    if (TDataSetExpr* e = Expr(i)) e->GetSQL(one, reg);
    text += (i == 0 ? "(" : " AND (") + one + ")";
  }
}

void TDSExprs::GetMessage(int index, std::string& text) const {
  TDataSetExpr* e = Expr(index);
  if (e && !e->DisplayFormat().empty())
    text = e->DisplayFormat();
  else
    text = e ? e->Text() : GetItem(index);
}

// ====================================================================== TUserRights

std::shared_ptr<TUserRights> TUserRights::Create(TKXDataSetInfoList& dictionary) {
  return std::shared_ptr<TUserRights>(new TUserRights(dictionary));
}

void TUserRights::SetRights(const TRightRecord& rights) {
  rights_ = rights;
  TBaseSupplyer& s = dictionary_.Supplier();
  if (!rights_.TableName.empty()) {
    const std::string table = rights_.TableName;
    const std::string audit = rights_.ValidExprs;
    // Within a transaction the rights are read once per table.
    const bool memo = s.TransactionDepth() > 0;
    const std::pair<std::string, std::string> key{rights_.UserName, table};
    auto& known = s.TransactionMemo().Rights;
    if (auto it = memo ? known.find(key) : known.end(); it != known.end()) {
      rights_ = it->second;
    } else {
      if (!s.GetUserTableRights(table, rights_)) s.GetGroupTableRights(table, rights_);
      if (memo) known.emplace(key, rights_);
    }
    rights_.ValidExprs = audit;
  } else {
    rights_.DeleteRight = false;
    rights_.AppendRight = false;
    rights_.EditRights.clear();
    rights_.BrowseRight.clear();
  }
  // The entry is looked up whenever it is needed: a reloaded dictionary has new ones.
  dictionary_.InfoByName(rights_.TableName);
  hasInfo_ = true;
  SetDataSet(dataSet_);
}

void TUserRights::SetDataSet(TDataSet* dataSet) {
  auto keep = shared_from_this();
  TBaseSupplyer& s = dictionary_.Supplier();
  if (dataSet_) {
    for (std::uint8_t k = dekBeforeInsert; k <= dekAfterDelete; ++k) {
      try {
        s.SetDataSetEvent(*dataSet_, k, nullptr);
      } catch (...) {
        // A supplier without dataset events has none to take off.
      }
    }
    if (dataSet_->OnFilterRecord()) dataSet_->SetOnFilterRecordProp(nullptr);
  }
  dataSet_ = dataSet;
  if (!dataSet_) return;
  // The events hold the guard: it lives as long as they are installed.
  s.SetDataSetEvent(*dataSet_, dekBeforePost, [keep](TDataSet& d) { keep->CheckPost(d); });
  s.SetDataSetEvent(*dataSet_, dekBeforeDelete, [keep](TDataSet& d) { keep->CheckDelete(d); });
  s.SetDataSetEvent(*dataSet_, dekBeforeInsert, [keep](TDataSet& d) { keep->CheckInsert(d); });
  s.SetDataSetEvent(*dataSet_, dekBeforeOpen, [keep](TDataSet& d) { keep->BeforeOpen(d); });
  s.SetDataSetEvent(*dataSet_, dekAfterOpen, [keep](TDataSet&) { keep->PrepareFields(); });
  // The supplier runs its own events: it is there when this one runs.
  s.SetDataSetEvent(*dataSet_, dekAfterPost, [keep, &s](TDataSet& d) {
    keep->AfterPost();
    s.CommitDataSet(d);
  });
  if (dataSet_->Active()) PrepareFields();
}

TKXDataSetInfo* TUserRights::DataSetInfo() const {
  return hasInfo_ ? &dictionary_.InfoByName(rights_.TableName) : nullptr;
}

std::unique_ptr<TDSExprs> TUserRights::Build(const std::string& text) {
  if (text.empty()) return nullptr;
  return std::make_unique<TDSExprs>(dataSet_, text);
}

void TUserRights::BeforeOpen(TDataSet& ds) {
  TBaseSupplyer& s = dictionary_.Supplier();
  if (rights_.BrowseRight.empty()) {
    s.SetBaseCondition(ds, "");
    return;
  }
  auto browse = Build(rights_.BrowseRight);
  browse->Compile(true);
  if (s.IsSQLServer()) {
    std::string sql;
    if (browse->AllTranslatable() && browse->GetCount() > 0)
      browse->GetSQL(sql);
    else
      sql = "1=2";
    s.SetBaseCondition(ds, sql);
    return;
  }
  // The local supplier takes no base condition: the rows are filtered on the client by
  // the conditions compiled after the open. A node's filter installed beside an earlier
  // one stays beside it.
  TBrowseRecordFilter filter;
  filter.Rights = weak_from_this();
  if (const TBrowseRecordFilter* before = BrowseFilterOf(ds)) filter.Also = before->Also;
  ds.SetOnFilterRecordProp(std::move(filter));
  ds.SetFilteredProp(true);
}

void TUserRights::PrepareFields() {
  if (!dataSet_) return;
  TDataSet& ds = *dataSet_;
  ds.DisableControls();
  struct TEnable {
    TDataSet& ds;
    ~TEnable() { ds.EnableControls(); }
  } enable{ds};

  edit_.reset();
  browse_.reset();
  audit_.reset();
  sight_.reset();
  auto compile = [&](std::string& text, std::unique_ptr<TDSExprs>& list) {
    list = Build(text);
    if (!list) return;
    TScopeFail drop([&] {
      list.reset();
      text.clear();
    });
    list->Compile(false);
  };
  compile(rights_.BrowseRight, browse_);
  compile(rights_.EditRights, edit_);
  // The audit conditions are compiled at the first post that needs them: the reference
  // checks of a save open tables row after row only to search them.
  auditPending_ = !rights_.ValidExprs.empty();
  if (browse_ && ds.Filtered() && ds.OnFilterRecord()) {
    // The rows shown follow the conditions just compiled.
    ds.SetFilteredProp(false);
    ds.SetFilteredProp(true);
  }

  std::weak_ptr<TUserRights> self = weak_from_this();
  if (!rights_.IsSupervisor)
    dictionary_.Supplier().SetDataSetEvent(ds, dekBeforeEdit, [self](TDataSet& d) {
      if (auto r = self.lock()) r->CheckEdit(d);
    });
  else
    dictionary_.Supplier().SetDataSetEvent(ds, dekBeforeEdit, nullptr);

  // Lookup fields move while the walk goes on, so it walks a copy of the list.
  std::vector<TField*> fields;
  for (int i = ds.FieldCount() - 1; i >= 0; --i) fields.push_back(ds.Fields()[i]);
  int movedToEnd = 0;
  for (TField* f : fields) PrepareField(*f, movedToEnd);

  if (hasInfo_) {
    try {
      TBaseSupplyer& supplier = dictionary_.Supplier();
      const std::string table = DataSetInfo()->TableName();
      // Within a transaction the table's settings are read once.
      std::optional<std::string> bytes;
      auto& memo = supplier.TransactionMemo().CarryInfo;
      auto known = supplier.TransactionDepth() > 0 ? memo.find(table) : memo.end();
      if (known != memo.end()) {
        bytes = known->second;
      } else {
        auto row = supplier.OpenSystemData(rqTableByName, table, "");
        TField* carry = row ? row->FindField("CarryInfo") : nullptr;
        if (carry && !carry->IsNull()) {
          auto* blob = dynamic_cast<TBlobField*>(carry);
          bytes = blob ? blob->AsBytes() : carry->AsString();
        }
        if (supplier.TransactionDepth() > 0) memo.emplace(table, bytes);
      }
      if (bytes) {
        TMemoryStream s;
        s.WriteBytes(*bytes);
        s.SetPosition(0);
        supplier.LoadCarryInfo(ds, s);
      }
    } catch (...) {
      // Carry-over settings that cannot be read leave the defaults.
    }
  }
}

namespace {

// The display text of a code field: its meaning in the dictionary named by its origin.
void CodeText(TField& f, std::string& text, bool displayText) {
  if (f.IsNull()) {
    text.clear();
    return;
  }
  const std::string code = f.AsString();
  if (!displayText) {
    text = code;
    return;
  }
  if (code.empty()) {
    text.clear();
    return;
  }
  try {
    TCodeBase* base = GetCodeBase();
    TCodeClass* cc = base ? base->FindCodeClass(f.Origin()) : nullptr;
    text = cc ? cc->Meaning(code, true) : "{" + code + "}";
  } catch (...) {
    text = "[" + code + "]";
  }
}

void SetCodeDisplay(TField& f, TCodeClass& cc) {
  f.SetOrigin(cc.Title());
  f.SetDisplayWidth(cc.MeanLen());
  f.OnGetText = CodeText;
  f.OnChange = [](TField& field) {
    std::string ignored;
    CodeText(field, ignored, true);
  };
}

void SetTypeDisplay(TField& f, int dictType) {
  const char* placeholder = nullptr;
  if (dictType == ftMemo || dictType == ftFmtMemo) placeholder = "[备注]";
  if (dictType == ftGraphic) placeholder = "[图像]";
  if (dictType == kDictDocumentType) placeholder = "[文档]";
  if (placeholder) {
    std::string p = placeholder;
    f.OnGetText = [p](TField& field, std::string& text, bool) { text = field.IsNull() ? std::string() : p; };
  } else if (f.DataType() == ftBoolean) {
    f.OnGetText = [](TField& field, std::string& text, bool) {
      text = field.IsNull() ? std::string() : (field.AsBoolean() ? "是" : "否");
    };
  }
}

}  // namespace

void TUserRights::PrepareField(TField& field, int& movedToEnd) {
  TKXDataSetInfoList* list = &dictionary_;
  const bool lookup = field.Lookup();
  if (lookup) {
    // Key fields of a reference that hides them.
    try {
      const std::vector<std::string> keys = SplitFieldNames(field.KeyFields());
      if (!keys.empty()) {
        TKXDataSetInfo& table = list->InfoOfField(keys[0]);
        for (const auto& r : table.GetReferInfos().Refers) {
          if (r.FieldNames != field.KeyFields() || r.HideOrg == 0) continue;
          for (const auto& k : keys)
            if (TField* kf = dataSet_->FindField(k)) kf->SetVisible(false);
        }
      }
    } catch (...) {
      // Key fields the dictionary does not describe stay as they are: hiding them is for show.
    }
  }
  if (!lookup || field.DisplayLabel() == "123456789") {
    try {
      const TKXFieldInfo& desc = list->InfoOfField(field.FieldName()).GetFieldInfos().FieldInfoByName(field.FieldName());
      field.SetDisplayLabel(desc.DisplayName);
      std::uint8_t referType = 0;
      TCodeClass* cc = FindFieldCodeClass(*list, field.FieldName(), &referType);
      if (cc && (referType == 1 || referType == 2))
        SetCodeDisplay(field, *cc);
      else
        SetTypeDisplay(field, desc.FieldType);
      field.SetEditMask(desc.EditMask);
      if (desc.EditMask.empty() && field.DataType() == ftDate) field.SetEditMask("9999/99/99");
    } catch (...) {
      // A field the dictionary cannot describe keeps its own presentation.
    }
  }
  if (lookup) {
    // A lookup of one key field takes that field's place; lookups of several key fields
    // go to the end, the first met last.
    const std::vector<std::string> keys = SplitFieldNames(field.KeyFields());
    TField* key = keys.size() == 1 ? dataSet_->FindField(keys[0]) : nullptr;
    // The field stands just before its key field; PrepareFields runs again when the
    // rights are set on an open dataset, and a field already there stays.
    if (key)
      field.SetIndex(field.Index() < key->Index() ? key->Index() - 1 : key->Index());
    else if (keys.size() > 1)
      field.SetIndex(dataSet_->FieldCount() - 1 - movedToEnd++);
    // The label of the result field; a missing description fails the open.
    const std::string result = field.LookupResultField();
    const TKXFieldInfo& desc = list->InfoOfField(result).GetFieldInfos().FieldInfoByName(result);
    field.SetDisplayLabel(desc.DisplayName);
    try {
      std::uint8_t referType = 0;
      TCodeClass* cc = FindFieldCodeClass(*list, result, &referType);
      if (cc && (referType == 1 || referType == 2))
        SetCodeDisplay(field, *cc);
      else if (field.DataType() == ftBoolean)
        SetTypeDisplay(field, ftBoolean);
    } catch (...) {
      // Without its code dictionary the lookup field shows the stored codes.
    }
  }
}

TDSExprs* TUserRights::AuditExprs() {
  if (auditPending_) {
    auditPending_ = false;
    // A condition text that does not compile is dropped without a word.
    audit_ = Build(rights_.ValidExprs);
    if (audit_) {
      try {
        audit_->Compile(false);
      } catch (...) {
        audit_.reset();
        rights_.ValidExprs.clear();
      }
    }
  }
  return audit_.get();
}

bool TUserRights::PassesEdit() {
  // An edit-rights text that holds no condition allows every edit; no text allows none.
  if (rights_.EditRights.empty() || !edit_) return false;
  return edit_->FirstFalse() < 0;
}

TRebuildRights* TUserRights::JudgedByEffect() const {
  return rights_.IsSupervisor ? nullptr : dictionary_.Supplier().RebuildRights();
}

std::vector<Variant> TUserRights::KeyOf(TDataSet& ds) const {
  std::vector<Variant> key;
  TKXDataSetInfo* info = DataSetInfo();
  if (!info) return key;
  for (const std::string& name : SplitFieldNames(info->GetFieldInfos().KeyFields()))
    if (TField* f = ds.FindField(name)) key.push_back(f->Value());
  return key;
}

namespace {

// A logical field left null is stored as false (TKXDataSetInfo::ValidateRecord).
Variant AsStored(TField& f) {
  if (f.DataType() == ftBoolean && f.IsNull()) return Variant(false);
  return f.Value();
}

}  // namespace

void TUserRights::CheckRebuiltPost(TRebuildRights& rebuild, TDataSet& ds) {
  const int found = rebuild.FindDeleted(rights_.TableName, KeyOf(ds));
  if (found < 0) {
    if (!rights_.AppendRight) throw EKXError("没有增加记录的权限");
    if (!PassesEdit()) throw EKXError("修改的记录不符合权限");
    return;
  }
  const TRebuildRights::TRecord& stored = rebuild.Record(found);
  const bool changed = std::any_of(stored.Values.begin(), stored.Values.end(), [&](const auto& nameAndValue) {
    TField* f = ds.FindField(nameAndValue.first);
    return f && !VariantsEqual(AsStored(*f), nameAndValue.second);
  });
  // Written again as it was, there is no change to judge.
  if (changed) {
    if (!stored.EditAllowed) throw EKXError(EditRefusal());
    if (!PassesEdit()) throw EKXError("修改的记录不符合权限");
  }
  rewriteIn_ = &rebuild;
  rewritten_ = found;
}

void TUserRights::AfterPost() {
  TRebuildRights* rebuild = std::exchange(rewriteIn_, nullptr);
  const int index = std::exchange(rewritten_, -1);
  // Only while the judging that found the record goes on.
  if (rebuild && rebuild == JudgedByEffect()) rebuild->NoteWrittenAgain(index);
}

void TUserRights::CheckInsert(TDataSet&) {
  // A record appended while the transaction is judged by its effect is judged at its post,
  // by its key.
  if (JudgedByEffect()) return;
  if (!rights_.AppendRight) throw EKXError("没有增加记录的权限");
}

void TUserRights::CheckEdit(TDataSet&) {
  if (rights_.IsSupervisor) return;
  if (!PassesEdit()) throw EKXError(EditRefusal());
}

std::string TUserRights::EditRefusal() const {
  if (rights_.EditRights.empty()) return "没有修改“" + TableTitle() + "”记录的权限";
  return "“" + TableTitle() + "”的记录不符合权限，不能修改";
}

std::string TUserRights::TableTitle() const {
  TKXDataSetInfo* info = DataSetInfo();
  return info ? info->TableTitle() : rights_.TableName;
}

void TUserRights::CheckDelete(TDataSet& ds) {
  if (TRebuildRights* rebuild = JudgedByEffect()) {
    // A delete unless the record is written again: judged when the transaction commits.
    TRebuildRights::TRecord stored;
    stored.Table = rights_.TableName;
    stored.Title = TableTitle();
    stored.Key = KeyOf(ds);
    for (const auto& f : ds.Fields())
      if (f->FieldKind() == fk::fkData) stored.Values.emplace_back(f->FieldName(), AsStored(*f));
    stored.DeleteRight = rights_.DeleteRight;
    stored.EditAllowed = PassesEdit();
    rebuild->NoteDeleted(std::move(stored));
    return;
  }
  if (!rights_.DeleteRight) throw EKXError("没有删除“" + TableTitle() + "”记录的权限");
  if (!rights_.IsSupervisor && !PassesEdit()) throw EKXError("修改的记录不符合权限");
}

std::string TUserRights::DeleteRefusal(TKXDataSetInfo& entry, TDataSet& stored) {
  TKXDataSetInfoList& owner = entry.List() ? *entry.List() : DataSetInfoList();
  TRightRecord asked;
  asked.UserName = owner.Supplier().UserName();
  asked.TableName = entry.IsQuery() ? entry.Table.BaseName : entry.TableName();
  // A guard of no dataset reads the rights and installs nothing.
  auto guard = Create(owner);
  guard->SetRights(asked);
  if (guard->rights_.IsSupervisor) return {};
  if (!guard->rights_.DeleteRight) return "没有删除“" + guard->TableTitle() + "”记录的权限";
  guard->dataSet_ = &stored;
  guard->edit_ = guard->Build(guard->rights_.EditRights);
  if (guard->edit_) guard->edit_->Compile(false);
  if (!guard->PassesEdit()) return "“" + guard->TableTitle() + "”的记录不符合权限，不能删除";
  return {};
}

void TUserRights::CheckPost(TDataSet& ds) {
  rewriteIn_ = nullptr;
  rewritten_ = -1;
  TRebuildRights* rebuild = ds.State() == dsInsert ? JudgedByEffect() : nullptr;
  if (rebuild)
    CheckRebuiltPost(*rebuild, ds);
  else if (!rights_.IsSupervisor && !PassesEdit())
    throw EKXError("修改的记录不符合权限");
  CheckInSight(ds);
  TKXDataSetInfo* info_ = DataSetInfo();
  TDSExprs* audit = info_ && info_->Table.EnableVal ? AuditExprs() : nullptr;
  if (audit) {
    const int failed = audit->FirstFalse();
    if (failed >= 0) {
      std::string message;
      audit->GetMessage(failed, message);
      message += "\r\n\r\n";
      message += "相关记录信息如下：\r\n";
      for (const auto& f : info_->GetFieldInfos().Items) {
        if (f.IsPKField == 0) continue;
        TField* field = ds.FindField(f.FieldName);
        message += f.DisplayName + "：" + (field ? field->DisplayText() : std::string()) + "\r\n";
      }
      throw EKXError(Format("修改的记录不符合审核条件:\r\n%s", {message}));
    }
  }
  if (info_) info_->ValidateRecord(ds);
}

namespace {

bool IdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The text with every whole occurrence of the name (ASCII letters in any case) replaced.
std::string ReplaceName(const std::string& text, const std::string& name, const std::string& by) {
  if (name.empty()) return text;
  const std::string upper = UpperCase(text), wanted = UpperCase(name);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
    const std::size_t end = at + wanted.size();
    if (at < from || (at > 0 && IdentifierChar(text[at - 1])) || (end < text.size() && IdentifierChar(text[end])))
      continue;
    out += text.substr(from, at - from) + by;
    from = end;
  }
  return out + text.substr(from);
}

// The text with the meaning of the code after each quoted code that a whole occurrence of
// the field's name is compared with ("A08__A0814 = '14'" gives "A08__A0814 =
// '14'（硕士研究生毕业）"); a code the dictionary lacks is left as it is.
std::string QuoteMeanings(const std::string& text, const std::string& name, TCodeClass& codes) {
  const std::string upper = UpperCase(text), wanted = UpperCase(name);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
    std::size_t i = at + wanted.size();
    if (at < from || (at > 0 && IdentifierChar(text[at - 1])) || (i < text.size() && IdentifierChar(text[i])))
      continue;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t op = i;
    while (i < text.size() && i < op + 2 && (text[i] == '=' || text[i] == '<' || text[i] == '>')) ++i;
    if (i == op) continue;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '\'') continue;
    // The quoted code: '' stands for a quote.
    std::string code;
    std::size_t end = i + 1;
    for (; end < text.size(); ++end) {
      if (text[end] != '\'') {
        code += text[end];
      } else if (end + 1 < text.size() && text[end + 1] == '\'') {
        code += '\'';
        ++end;
      } else {
        break;
      }
    }
    if (end >= text.size()) continue;
    const auto list = codes.CodeList();
    const int entry = list->Find(code);
    if (entry < 0) continue;
    out += text.substr(from, end + 1 - from) + "（" + list->Entries()[static_cast<std::size_t>(entry)].Mean + "）";
    from = end + 1;
  }
  return out + text.substr(from);
}

}  // namespace

void TUserRights::CheckInSight(TDataSet& ds) {
  if (rights_.IsSupervisor || !browse_) return;
  const TBrowseRecordFilter* filter = BrowseFilterOf(ds);
  if (!filter || filter->Rights.lock().get() != this) return;
  // The conditions are judged here by a copy of their own, which numbers the record by
  // the place it takes once written (a new record has none yet): one he would not see
  // there is refused now. The filter's copy numbers the records as they stand, and may
  // judge the records before this one while this judgement is under way.
  if (!sight_) {
    auto sight = Build(rights_.BrowseRight);
    sight->NumberAsPosted = true;
    sight->Compile(false);
    sight_ = std::move(sight);
  }
  const int failed = sight_->FirstFalse();
  if (failed < 0) return;
  // The fields of the record the condition reads, in order of appearance.
  std::vector<TField*> read;
  TDataSetExpr* e = sight_->Expr(failed);
  for (int i = 0; e && i < e->ParamCount(); ++i) {
    const TExprParam& p = e->GetParam(i);
    if (p.Kind != pkField || !p.Alias.empty() || p.IsRecNo) continue;
    TField* f = ds.FindField(p.Name);
    if (f && std::find(read.begin(), read.end(), f) == read.end()) read.push_back(f);
  }
  // The condition as its display text gives it, else its text with the fields' labels.
  std::string condition;
  sight_->GetMessage(failed, condition);
  if (e && e->DisplayFormat().empty()) {
    for (TField* f : read) {
      // The form shows a code's meaning: the refusal quotes it beside the code.
      try {
        if (TCodeClass* codes = FindFieldCodeClass(dictionary_, f->FieldName()))
          condition = QuoteMeanings(condition, f->FieldName(), *codes);
      } catch (const std::exception&) {
        // a dictionary that cannot be read: the condition is quoted with its codes alone
      }
      condition = ReplaceName(condition, f->FieldName(), f->DisplayLabel());
    }
  }
  std::string line;
  for (char c : condition) line += c == '\r' || c == '\n' ? ' ' : c;
  condition = Trim(line);
  std::vector<std::string> fields;
  for (TField* f : read) fields.push_back(f->FieldName());
  if (read.size() == 1) {
    read[0]->FocusControl();
    throw EOutOfSight(Format("“%s”的 %s 不符合您的浏览权限（%s），保存后您将不能再看到这条记录，不能保存",
                             {TableTitle(), read[0]->DisplayLabel(), condition}),
                      std::move(fields));
  }
  throw EOutOfSight(Format("“%s”的记录不符合您的浏览权限（%s），保存后您将不能再看到这条记录，不能保存",
                           {TableTitle(), condition}),
                    std::move(fields));
}

// ====================================================================== TBrowseRecordFilter

void TBrowseRecordFilter::operator()(TDataSet& ds, bool& accept) const {
  auto r = Rights.lock();
  if (r && r->BrowseExprs()) {
    try {
      accept = r->BrowseExprs()->FirstFalse() < 0;
    } catch (...) {
      accept = false;
    }
  }
  if (accept && Also) Also(ds, accept);
}

const TBrowseRecordFilter* BrowseFilterOf(const TDataSet& ds) {
  return ds.OnFilterRecord().target<TBrowseRecordFilter>();
}

void SetRecordFilterBesideBrowse(TDataSet& ds, TFilterRecordEvent own) {
  const TBrowseRecordFilter* browse = BrowseFilterOf(ds);
  if (!browse) {
    ds.SetOnFilterRecordProp(std::move(own));
    return;
  }
  TBrowseRecordFilter both{browse->Rights, std::move(own)};
  ds.SetOnFilterRecordProp(std::move(both));
  ds.SetFilteredProp(true);
}

// ====================================================================== TKXDataSetInfo

std::unique_ptr<TDataSet> TKXDataSetInfo::OpenDataSet(const std::string& indexFieldNames) {
  return OpenGuarded(indexFieldNames, true);
}

std::unique_ptr<TDataSet> TKXDataSetInfo::OpenGuarded(const std::string& indexFieldNames, bool lookupFields) {
  std::string keys = indexFieldNames;
  if (keys.empty()) keys = GetFieldInfos().KeyFields();
  TBaseSupplyer& s = Supplier();
  // An entry outside any dictionary reads the process default's.
  TKXDataSetInfoList& owner = List() ? *List() : DataSetInfoList();
  std::unique_ptr<TDataSet> ds = s.OpenTable(TableName(), IsQuery(), "", keys);
  if (!IsQuery() && lookupFields) {
    // The handler finds the entry by name at every open (the dictionary may have been
    // reloaded) and keeps the lookup tables as long as the dataset has it.
    auto tables = std::make_shared<TLookupTables>();
    const std::string name = TableName();
    TKXDataSetInfoList* dictionary = &owner;
    s.SetOpenHandler(*ds, [dictionary, name, tables](TDataSet& d, bool&) {
      dictionary->InfoByName(name).BuildLookupFields(d, *tables);
    });
  }
  TRightRecord rights;
  rights.UserName = s.UserName();
  rights.TableName = IsQuery() ? Table.BaseName : TableName();
  rights.ValidExprs = Table.ValidExprs;
  auto guard = TUserRights::Create(owner);
  guard->SetRights(rights);
  guard->SetDataSet(ds.get());
  return ds;
}

std::unique_ptr<TDataSet> TKXDataSetInfo::OpenDataSetByIndex(const std::string& indexName) {
  std::string fields;
  if (!indexName.empty()) {
    TKXIndexInfo info;
    GetIndexInfos().GetIndexInfoByName(indexName, info);
    fields = info.IndexFields;
  }
  return OpenDataSet(fields);
}

void TKXDataSetInfo::BuildLookupFields(TDataSet& dataSet) {
  auto tables = std::make_shared<TLookupTables>();
  BuildLookupFields(dataSet, *tables);
  // Without a handler to keep them, the tables stay with the dataset's fields: they
  // are released with the entry.
  keptLookupTables_.push_back(std::move(tables));
}

void TKXDataSetInfo::BuildLookupFields(TDataSet& dataSet, TLookupTables& tables) {
  // Lookup fields of an earlier open go first, so every open builds the same set.
  for (int i = dataSet.FieldCount() - 1; i >= 0; --i) {
    TField* f = dataSet.Fields()[i];
    if (f->Lookup() && f->Tag() == kLookupFieldTag) dataSet.RemoveField(f);
  }
  tables.clear();
  for (const auto& r : GetReferInfos().Refers) {
    if (r.Visible == 0 || r.MeanCount <= 0) continue;
    TKXDataSetInfo& target = List()->InfoByName(r.ReferTable);
    // The lookup table is opened without lookup fields of its own: the names shown are
    // fields of the table itself, and a table that refers to itself (a superior unit's
    // name), or two that refer to each other, would open lookup tables without end.
    std::string order;
    if (!r.ReferIndex.empty()) {
      TKXIndexInfo index;
      target.GetIndexInfos().GetIndexInfoByName(r.ReferIndex, index);
      order = index.IndexFields;
    }
    tables.push_back(target.OpenGuarded(order, false));
    TDataSet* lookup = tables.back().get();
    lookup->Open();
    TMeanInfos means;
    TextToMeanInfos(r.MeanFields, r.MeanTitles, means);
    for (const auto& m : means) {
      if (m.MeanField.empty()) continue;
      const TKXFieldInfo& desc = target.GetFieldInfos().FieldInfoByName(m.MeanField);
      int n = 0;
      for (const auto& f : dataSet.Fields())
        if (f->FieldName().find(m.MeanField) != std::string::npos) ++n;
      const TFieldType type = desc.FieldType == kDictDocumentType ? ftBlob : static_cast<TFieldType>(desc.FieldType);
      auto field = CreateFieldOfType(type, type == ftString ? desc.FieldSize : 0);
      field->SetFieldName(m.MeanField + "___" + std::to_string(n));
      field->SetFieldKind(fk::fkLookup);
      field->SetTag(kLookupFieldTag);
      std::string label = m.MeanTitle;
      if (label.empty()) {
        if (means.size() == 1 && r.FieldNames.find(';') == std::string::npos) {
          const int k = GetFieldInfos().IndexOfName(r.FieldNames);
          label = k >= 0 ? "~" + GetFieldInfos().FieldInfo(k).DisplayName : "123456789";
        } else {
          label = "123456789";
        }
      }
      field->SetDisplayLabel(label);
      field->SetKeyFields(r.FieldNames);
      field->SetLookupDataSet(lookup);
      field->SetLookupKeyFields(r.ReferFields);
      field->SetLookupResultField(m.MeanField);
      dataSet.AddField(std::move(field));
    }
  }
}

void TKXDataSetInfo::ValidateRecord(TDataSet& dataSet) {
  if (IsQuery()) {
    if (!Table.BaseName.empty()) List()->InfoByName(Table.BaseName).ValidateRecord(dataSet);
    return;
  }
  TBaseSupplyer& s = Supplier();
  if (s.TransactionDepth() == 0) {
    if (dataSet.State() == dsEdit) s.WriteLogEvent(leDataEdit, "修改记录 " + TableTitle());
    if (dataSet.State() == dsInsert) s.WriteLogEvent(leDataEdit, "增加记录 " + TableTitle());
  }
  for (const auto& d : GetFieldInfos().Items) {
    TField* f = dataSet.FindField(d.FieldName);
    if (!f) continue;
    if (d.Required != 0 && f->IsNull()) {
      f->FocusControl();
      throw EKXError(Format("%s 字段 %s 为必录字段", {TableTitle(), d.DisplayName}));
    }
    auto compare = [&](const std::string& limit) -> int {
      switch (d.FieldType) {
        case ftString: return gbk::Compare(f->IsNull() ? std::string() : f->AsString(), limit);
        case ftSmallint:
        case ftInteger: {
          const std::int64_t v = f->IsNull() ? 0 : f->AsLargeInt();
          const std::int64_t l = StrToInt64(limit);
          return v < l ? -1 : (v > l ? 1 : 0);
        }
        case ftFloat:
        case ftBCD: {
          const double v = f->IsNull() ? 0 : f->AsFloat();
          const double l = StrToFloat(limit);
          return v < l ? -1 : (v > l ? 1 : 0);
        }
        case ftDate: {
          const double v = f->IsNull() ? 0 : f->AsDateTime();
          const double l = StrToDate(limit);
          return v < l ? -1 : (v > l ? 1 : 0);
        }
        case ftDateTime: {
          const double v = f->IsNull() ? 0 : f->AsDateTime();
          const double l = StrToDateTime(limit);
          return v < l ? -1 : (v > l ? 1 : 0);
        }
        default: return 0;
      }
    };
    // A limit that does not read as a value of the field's type is named, not the reading's words.
    auto compareWith = [&](const std::string& limit, const char* which) {
      try {
        return compare(limit);
      } catch (const EConvertError&) {
        const char* kind = d.FieldType == ftDate ? "日期" : d.FieldType == ftDateTime ? "日期时间" : "数值";
        throw EKXError(Format("%s 字段 %s 的%s %s 不是有效的%s", {TableTitle(), d.DisplayName, which, limit, kind}));
      }
    };
    if (!d.MinValue.empty() && Table.EnableVal && compareWith(d.MinValue, "最小值") < 0)
      throw EKXError(Format("%s 字段 %s 字段值小于最小值 %s", {TableTitle(), d.DisplayName, d.MinValue}));
    if (!d.MaxValue.empty() && Table.EnableVal && compareWith(d.MaxValue, "最大值") > 0)
      throw EKXError(Format("%s 字段 %s 字段值大于最大值 %s", {TableTitle(), d.DisplayName, d.MaxValue}));
    if (f->DataType() == ftBoolean && f->IsNull()) f->SetAsBoolean(false);
  }
}
