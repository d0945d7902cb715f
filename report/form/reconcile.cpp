#include "report/form/reconcile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "base/format.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/dictrights.h"
#include "data/supplier.h"
#include "db/dsengine.h"
#include "db/packet.h"
#include "report/form/datastorer.h"

// Actions by version:
//   action  version 1          version 2
//   0       write the record   write the change (update, insert or delete)
//   1       write the record   skip the change
//   2       skip the record    inserted: skip; modified or deleted: delete the stored record

namespace {

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  for (std::string& s : SplitText(list, ';'))
    if (!s.empty()) out.push_back(std::move(s));
  return out;
}

Variant Values(const std::vector<Variant>& v) {
  if (v.size() == 1) return v[0];
  return Variant::FromArray(v);
}

// An empty text is stored as null.
Variant Stored(Variant v) {
  if (v.Type() == VarType::String && v.AsString().empty()) return Variant::Null();
  return v;
}

// A text that two keys of one list's rows that compare equal share: numbers, dates and
// truth values by their value, anything else by its text. Keys sharing it are compared
// after; it only sorts rows that cannot be equal apart.
std::string KeyBucket(const std::vector<Variant>& key) {
  std::string out;
  for (const Variant& v : key) {
    std::string part;
    switch (v.Type()) {
      case VarType::Integer:
      case VarType::Float:
      case VarType::Decimal:
      case VarType::Boolean:
      case VarType::DateTime: {
        const double x = v.AsFloat();
        part = "n" + std::to_string(std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x));  // -0 as +0
        break;
      }
      default:
        part = "s" + v.AsString();
    }
    out += std::to_string(part.size()) + ":" + part;
  }
  return out;
}

// Writes the writable data fields of target's record being edited from valueOf (which
// returns false to leave a field alone).
void WriteFields(TDataSet& target, const std::function<bool(TField& field, Variant& value)>& valueOf) {
  for (const auto& f : target.Fields()) {
    if (f->FieldKind() != fk::fkData || f->ReadOnly()) continue;
    Variant v;
    if (!valueOf(*f, v)) continue;
    f->SetAsVariant(Stored(std::move(v)));
  }
}

bool IsBlankRow(TDataSet& ds) {
  TField* flag = ds.FindField(kBlankFlagField);
  return flag && !flag->IsNull() && flag->AsInteger() == kBlankRowFlag;
}

// Runs an edit of target; an error cancels the record and passes on.
void Guarded(TDataSet& target, const std::function<void()>& edit) {
  try {
    edit();
  } catch (...) {
    // Cancel runs the dataset's events, which may raise: a catch block, not a guard.
    if (target.State() == dsEdit || target.State() == dsInsert) target.Cancel();
    throw;
  }
}

// Hears which field the data layer asks to focus (a required field left empty).
class TFocusLink : public TDataLink {
 public:
  explicit TFocusLink(std::string& field) : field_(field) {}

 protected:
  void FocusControl(TField* field) override {
    if (field) field_ = field->FieldName();
  }

 private:
  std::string& field_;
};

// The data fields an expression reads of its own dataset, in order of appearance.
std::vector<std::string> FieldsOf(const TDataExpression& e) {
  std::vector<std::string> out;
  for (int i = 0; i < e.ParamCount(); ++i) {
    const TExprParam& p = e.GetParam(i);
    if (p.Kind != pkField || !p.Alias.empty() || p.IsRecNo) continue;
    if (std::find(out.begin(), out.end(), p.Name) == out.end()) out.push_back(p.Name);
  }
  return out;
}

// An engine's refusal of a record whose key another record holds, in the error being
// handled, is passed on as words; any other error returns.
void SayKeyTaken(const std::string& words) {
  try {
    throw;
  } catch (const EDBClient& e) {
    if ((e.ErrorCode() & 0xFFFF) == (dsengine::DBERR_KEYVIOL & 0xFFFF)) throw EReconcileError(words);
  } catch (...) {
    // another error: the caller passes it on
  }
}

// Passes the error being handled on with prefix before its words; an engine's refusal of a
// taken key is said as keyTaken.
[[noreturn]] void RaiseFor(const std::string& prefix, const std::string& keyTaken) {
  SayKeyTaken(prefix + keyTaken);
  try {
    throw;
  } catch (const std::exception& e) {
    throw EReconcileError(prefix + e.what());
  }
}

// The key fields that are not among the link fields.
std::vector<std::string> WithoutLinks(const std::vector<std::string>& keys, const std::vector<std::string>& links) {
  std::vector<std::string> own;
  for (const std::string& k : keys)
    if (std::none_of(links.begin(), links.end(), [&](const std::string& l) { return SameText(l, k); }))
      own.push_back(k);
  return own;
}

// The display names of fields of a table, joined by "、".
std::string FieldNames(TKXDataSetInfo& info, const std::vector<std::string>& fields) {
  std::string names;
  for (const std::string& f : fields) {
    const int i = info.GetFieldInfos().IndexOfName(f);
    const std::string name = i >= 0 ? info.GetFieldInfos().FieldInfo(i).DisplayName : f;
    names += (names.empty() ? "" : "、") + (name.empty() ? f : name);
  }
  return names;
}

}  // namespace

// ============================================================================ change-log dataset

void TReconcileDeltaDataSet::BuildFrom(TKXCustomClientDataSet& copy) {
  Close();
  SetDialogs(&copy.Dialogs());  // reports where the copy it shows does
  FieldDefs().Clear();
  status_.clear();
  changed_.clear();
  const TPacket packet = ReadPacket(copy.GetData());
  for (const TPacketField& f : packet.fields) {
    TFieldDef& d = FieldDefs().Add(f.name, f.type, f.type == ftBCD || f.type == ftFMTBcd ? f.precision : f.size, false);
    if (f.type == ftBCD || f.type == ftFMTBcd) d.Precision = f.size;
  }
  CreateDataSet();
  // The versions of each record: its first row (original < 0) and the rows that follow it.
  const int n = static_cast<int>(packet.rows.size());
  std::vector<int> recordOf;
  const std::vector<TPacketRecord> records = ::PacketRecords(packet, &recordOf);
  // Records in the order of their first change.
  std::vector<int> order;
  std::vector<bool> seen(records.size(), false);
  std::vector<std::int32_t> changes = packet.changeOrder;
  if (changes.empty())
    for (int i = 0; i < n; ++i)
      if (packet.rows[static_cast<std::size_t>(i)].state & (rsInserted | rsModified | rsDeleted)) changes.push_back(i);
  for (std::int32_t k : changes) {
    if (k < 0 || k >= n) continue;
    int rec = recordOf[static_cast<std::size_t>(k)];
    if (!seen[static_cast<std::size_t>(rec)]) {
      seen[static_cast<std::size_t>(rec)] = true;
      order.push_back(rec);
    }
  }
  auto add = [&](const TPacketRow& row, TUpdateStatus status, const TPacketRow* before) {
    Append();
    std::vector<bool> mask(row.values.size(), true);
    for (std::size_t f = 0; f < row.values.size() && f < static_cast<std::size_t>(FieldCount()); ++f) {
      if (before && f < before->values.size()) mask[f] = !VariantsEqual(row.values[f], before->values[f]);
      if (!row.values[f].IsEmptyOrNull()) Fields()[static_cast<int>(f)]->SetAsVariant(row.values[f]);
    }
    Post();
    status_.push_back(status);
    changed_.push_back(std::move(mask));
  };
  for (int rec : order) {
    const TPacketRow& a = packet.rows[static_cast<std::size_t>(records[static_cast<std::size_t>(rec)].First)];
    const TPacketRow& z = packet.rows[static_cast<std::size_t>(records[static_cast<std::size_t>(rec)].Last)];
    const bool deleted = (z.state & rsDeleted) != 0;
    if (a.state & rsInserted) {
      if (!deleted) add(z, TUpdateStatus::usInserted, nullptr);
    } else if (deleted) {
      add(a, TUpdateStatus::usDeleted, nullptr);
    } else if (&a != &z) {
      add(a, TUpdateStatus::usUnmodified, nullptr);
      add(z, TUpdateStatus::usModified, &a);
    }
  }
  MergeChangeLog();
  First();
}

TUpdateStatus TReconcileDeltaDataSet::RowStatus() const {
  const int r = RecNo() - 1;
  if (r < 0 || r >= static_cast<int>(status_.size())) return TUpdateStatus::usUnmodified;
  return status_[static_cast<std::size_t>(r)];
}

bool TReconcileDeltaDataSet::FieldChanged(const TField& field) const {
  const int r = RecNo() - 1;
  const int f = Fields().IndexOf(&field);
  if (r < 0 || r >= static_cast<int>(changed_.size()) || f < 0) return false;
  const auto& mask = changed_[static_cast<std::size_t>(r)];
  return f < static_cast<int>(mask.size()) && mask[static_cast<std::size_t>(f)];
}

// ============================================================================ the reconciler

TStoreReconciler::TStoreReconciler(TDataStorer& store, TKXDataSetInfoList& dictionary, TBaseSupplyer& supplier)
    : store_(store), dictionary_(dictionary), supplier_(supplier) {}

bool TStoreReconciler::Reconcile() {
  fault_ = {};
  if (BeforeReconcile) BeforeReconcile();
  store_.PostAll();
  if (!store_.Modified()) {
    if (AfterReconcile) AfterReconcile();
    return false;
  }
  CheckKeys();
  supplier_.StartTransaction();
  try {
    if (UseReconcileVersion2)
      ReconcileVersion2();
    else
      ReconcileVersion1();
    reconcileDataSet_ = nullptr;
  } catch (...) {
    // The rollback writes files and may raise: a catch block, not a guard.
    reconcileDataSet_ = nullptr;
    supplier_.Rollback();
    if (UseReconcileVersion2 && store_.ClientDS() && store_.ClientDS()->DataSet()) {
      try {
        store_.ClientDS()->DataSet()->Refresh();
      } catch (...) {
        // the first error is the one reported
      }
    }
    throw;
  }
  try {
    supplier_.Commit();
  } catch (...) {
    // The rollback writes files and may raise: a catch block, not a guard.
    if (supplier_.TransactionDepth() == 0) supplier_.Rollback();
    throw;
  }
  store_.LoadFromDatabase();
  if (AfterReconcile) AfterReconcile();
  return true;
}

void TStoreReconciler::Walk(
    const std::function<void(TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target, int index)>& each) {
  TClientDS* root = store_.ClientDS();
  if (!root) return;
  for (int i = 0; i < store_.Count(); ++i) {
    TKXCustomClientDataSet& copy = *store_.DataSets(i);
    reconcileDataSet_ = &copy;
    TClientDS* node = root->FindByAlias(store_.Titles(i));
    if (!node || !node->DataSet())
      throw EReconcileError(Format("数据库中没有标题为“%s”的数据集", {store_.Titles(i)}));
    if (dictionary_.InfoByName(node->DataSetName()).IsQuery()) continue;
    focusedField_.clear();
    TDataSource source(node->DataSet());
    TFocusLink focus(focusedField_);
    focus.SetDataSource(&source);
    each(node, copy, *node->DataSet(), i);
  }
}

void TStoreReconciler::NoteFault(TClientDS* node, TDataSet& copy, int recordIndex) {
  fault_ = {node->AliasName(), recordIndex, {}};
  auto add = [&](const std::string& field) {
    if (!field.empty() && copy.FindField(field) &&
        std::find(fault_.Fields.begin(), fault_.Fields.end(), field) == fault_.Fields.end())
      fault_.Fields.push_back(field);
  };
  add(focusedField_);
  std::string message;
  try {
    throw;
  } catch (const EOutOfSight& e) {
    // A record the user would not see once written: the fields his condition reads.
    for (const std::string& f : e.Fields()) add(f);
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    // an error of another kind carries no text: the fault is noted without one
  }
  try {
    TKXDataSetInfo& info = dictionary_.InfoByName(node->DataSetName());
    // The first audit condition the record fails: the fields it reads.
    if (info.Table.EnableVal && !info.Table.ValidExprs.empty() && fault_.Fields.empty()) {
      TDSExprs rules(&copy, info.Table.ValidExprs);
      rules.Compile(false);
      const int failed = rules.FirstFalse();
      if (failed >= 0)
        if (const TDataSetExpr* e = rules.Expr(failed))
          for (const std::string& f : FieldsOf(*e)) add(f);
    }
    // A field the message names ("... 字段 出生日期 ...").
    for (const TKXFieldInfo& f : info.GetFieldInfos().Items)
      if (!f.DisplayName.empty() && message.find("字段 " + f.DisplayName + " ") != std::string::npos)
        add(f.FieldName);
  } catch (...) {
    // the fields stay unknown; the record is still shown
  }
}

std::string TStoreReconciler::KeyFields(TClientDS* node) {
  return dictionary_.InfoByName(node->DataSetName()).GetFieldInfos().KeyFields();
}

std::vector<std::string> TStoreReconciler::OwnKeyFields(TClientDS* node) {
  const std::vector<std::string> keys = SplitNames(KeyFields(node));
  if (node == store_.ClientDS()) return keys;
  std::vector<std::string> links = node->DetailFieldList();
  if (UseReconcileVersion2)
    for (const auto& [name, value] : Version2LinkValues(node)) links.push_back(name);
  return WithoutLinks(keys, links);
}

std::string TStoreReconciler::KeyTaken(TClientDS* node, int recordIndex) {
  std::string names;
  try {
    std::vector<std::string> fields = OwnKeyFields(node);
    if (fields.empty()) fields = SplitNames(KeyFields(node));
    names = FieldNames(dictionary_.InfoByName(node->DataSetName()), fields);
  } catch (...) {
    // the key's fields stay unnamed
  }
  if (names.empty()) names = "关键字";
  if (recordIndex < 0) return Format("%s 与另一条记录相同，不能重复", {names});
  return Format("第%d行的 %s 与另一条记录相同，不能重复", {recordIndex + 1, names});
}

void TStoreReconciler::CheckKeys() {
  fault_ = {};
  TClientDS* root = store_.ClientDS();
  if (!root) return;
  for (int i = 1; i < store_.Count(); ++i) {
    TClientDS* node = root->FindByAlias(store_.Titles(i));
    if (!node || dictionary_.InfoByName(node->DataSetName()).IsQuery()) continue;
    const std::vector<std::string> own = OwnKeyFields(node);
    if (own.empty()) continue;
    TKXCustomClientDataSet& copy = *store_.DataSets(i);
    struct TRow {
      std::vector<Variant> key;
      int index;
      bool changed;  // since the copy was loaded
    };
    std::vector<TRow> rows;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;  // rows by KeyBucket
    const int recNo = copy.RecNo();
    auto back = [&] {
      if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
    };
    try {
      for (copy.First(); !copy.Eof(); copy.Next()) {
        if (IsBlankRow(copy)) continue;
        TRecordReconcileAction action = raApply;
        if (OnReconcile) OnReconcile(node->AliasName(), node->DataSetName(), TUpdateStatus::usInserted, copy, action);
        if (action == raDrop) continue;
        TRow row{{}, copy.RecNo() - 1, copy.UpdateStatus() != TUpdateStatus::usUnmodified};
        for (const std::string& k : own) row.key.push_back(Stored(copy.FieldByName(k)->AsVariant()));
        if (std::any_of(row.key.begin(), row.key.end(), [](const Variant& v) { return v.IsEmptyOrNull(); })) continue;
        std::vector<std::size_t>& alike = buckets[KeyBucket(row.key)];
        for (const std::size_t o : alike) {
          const TRow& other = rows[o];
          if (!VariantsEqual(other.key, row.key)) continue;
          // The row the person changed is the one to mend.
          const bool earlier = other.changed && !row.changed;
          const TRow& faulty = earlier ? other : row;
          const TRow& first = earlier ? row : other;
          std::string values;
          for (const Variant& v : faulty.key) values += (values.empty() ? "" : "、") + v.AsString();
          fault_ = {node->AliasName(), faulty.index, own};
          throw EReconcileError(Format("%s\r\n第%d行与第%d行的 %s 都是 %s，不能重复",
                                       {node->AliasName(), faulty.index + 1, first.index + 1,
                                        FieldNames(dictionary_.InfoByName(node->DataSetName()), own), values}));
        }
        alike.push_back(rows.size());
        rows.push_back(std::move(row));
      }
    } catch (...) {
      // Moving the copy runs its events, which may raise: a catch block, not a guard.
      back();
      throw;
    }
    back();
  }
}

// The values of the node's master fields in the root copy.
Variant TStoreReconciler::MasterValues(TClientDS* node) {
  TDataSet& rootCopy = *store_.DataSets(0);
  std::vector<Variant> values;
  for (const std::string& f : node->MasterFieldList()) values.push_back(rootCopy.FieldByName(f)->AsVariant());
  return Values(values);
}

// ---- the records the copies held

namespace {

// The rows a copy was read with (their values as read, by field name): every record of its
// packet whose first version is not an insertion, whether changed or deleted since.
std::vector<std::map<std::string, Variant>> HeldRows(TKXCustomClientDataSet& copy) {
  const TPacket packet = ReadPacket(copy.GetData());
  std::vector<std::map<std::string, Variant>> out;
  const int n = static_cast<int>(packet.rows.size());
  for (int i = 0; i < n; ++i) {
    const TPacketRow& r = packet.rows[static_cast<std::size_t>(i)];
    const bool firstVersion = r.original < 0 || r.original >= i;
    if (!firstVersion || (r.state & rsInserted)) continue;
    std::map<std::string, Variant> row;
    for (std::size_t f = 0; f < packet.fields.size() && f < r.values.size(); ++f)
      row[UpperCase(packet.fields[f].name)] = r.values[f];
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void TStoreReconciler::ClearHeldRecords() {
  TClientDS* root = store_.ClientDS();
  if (!root) return;
  for (int c = 1; c <= store_.Count(); ++c) {
    const int i = c % store_.Count();  // the details, then the master
    TClientDS* node = root->FindByAlias(store_.Titles(i));
    if (!node) continue;
    TKXDataSetInfo& info = dictionary_.InfoByName(node->DataSetName());
    if (info.IsQuery()) continue;
    const std::vector<std::map<std::string, Variant>> held = HeldRows(*store_.DataSets(i));
    if (held.empty()) continue;
    const std::vector<std::string> keys = SplitNames(KeyFields(node));
    std::unique_ptr<TDataSet> view = info.OpenDataSet("");
    view->Open();
    std::vector<std::string> fields = keys;
    if (fields.empty())
      for (const auto& f : view->Fields())
        if (f->FieldKind() == fk::fkData) fields.push_back(f->FieldName());
    std::string list;
    for (const std::string& f : fields) list += (list.empty() ? "" : ";") + f;
    for (const auto& row : held) {
      std::vector<Variant> values;
      bool complete = !fields.empty();
      for (const std::string& f : fields) {
        const auto it = row.find(UpperCase(f));
        if (it == row.end()) {
          complete = false;
          break;
        }
        values.push_back(it->second);
        // A key read empty names no record of its own.
        if (!keys.empty() && it->second.IsEmptyOrNull()) complete = false;
      }
      if (complete && view->Locate(list, Values(values), 0)) view->Delete();
    }
  }
}

std::vector<Variant> TStoreReconciler::HeldPersonKey() {
  TClientDS* root = store_.ClientDS();
  if (!root || store_.Count() == 0) return {};
  const std::vector<std::map<std::string, Variant>> held = HeldRows(*store_.DataSets(0));
  if (held.empty()) return {};
  std::vector<Variant> key;
  for (const std::string& f : SplitNames(KeyFields(root))) {
    const auto it = held.front().find(UpperCase(f));
    if (it == held.front().end() || it->second.IsEmptyOrNull()) return {};
    key.push_back(it->second);
  }
  return key;
}

std::uint64_t TStoreReconciler::HeldPersonTag() {
  if (!store_.ClientDS() || store_.Count() == 0) return 0;
  const TPacket packet = ReadPacket(store_.DataSets(0)->GetData());
  for (std::size_t i = 0; i < packet.rows.size(); ++i) {
    const TPacketRow& r = packet.rows[i];
    const bool firstVersion = r.original < 0 || static_cast<std::size_t>(r.original) >= i;
    if (firstVersion && !(r.state & rsInserted)) return r.tag;
  }
  return 0;
}

// ---- version 1

void TStoreReconciler::ReconcileVersion1() {
  Walk([this](TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target, int index) {
    if (index == 0)
      Version1Master(node, copy, target);
    else
      Version1Detail(node, copy, target);
  });
}

namespace {

// The record appended for a row of a copy is the record the row was read from: it keeps
// that record's identity (a row typed since has none, and the supplier gives it one).
void KeepIdentity(TDataSet& copy, TDataSet& target) {
  auto* from = dynamic_cast<TKXCustomClientDataSet*>(&copy);
  auto* to = dynamic_cast<TKXCustomClientDataSet*>(&target);
  if (from && to && target.State() == dsInsert) to->SetPostTag(from->RecordTag());
}

}  // namespace

void TStoreReconciler::Version1Master(TClientDS* node, TDataSet& copy, TDataSet& target) {
  if (store_.LoadMode() != 2) {
    const std::string keys = KeyFields(node);
    std::vector<Variant> old;
    for (const std::string& k : SplitNames(keys)) old.push_back(copy.FieldByName(k)->OldValue());
    if (!target.Locate(keys, Values(old), 0)) throw EReconcileError("记录已被修改，不能保存");
    target.Delete();
  }
  try {
    Guarded(target, [&] {
      target.Append();
      WriteFields(target, [&](TField& f, Variant& v) {
        v = copy.FieldByName(f.FieldName())->AsVariant();
        return true;
      });
      KeepIdentity(copy, target);
      target.Post();
    });
  } catch (...) {
    // NoteFault reads the error being handled, which only a catch block has.
    NoteFault(node, copy, 0);
    SayKeyTaken(node->AliasName() + "\r\n" + KeyTaken(node, -1));
    throw;
  }
}

void TStoreReconciler::Version1Detail(TClientDS* node, TDataSet& copy, TDataSet& target) {
  const std::vector<std::string>& linkFields = node->DetailFieldList();
  const Variant master = MasterValues(node);
  const std::string keys = KeyFields(node);
  const std::vector<std::string> keyList = SplitNames(keys);
  const int recNo = copy.RecNo();
  auto restore = [&] {
    if (copy.State() == dsEdit || copy.State() == dsInsert) copy.Cancel();
    if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
  };
  try {
    // The link fields of every row take the master's values.
    for (copy.First(); !copy.Eof(); copy.Next()) {
      if (IsBlankRow(copy)) continue;
      copy.Edit();
      for (std::size_t j = 0; j < linkFields.size(); ++j) {
        TField* f = copy.FieldByName(linkFields[j]);
        const bool ro = f->ReadOnly();
        f->SetReadOnly(false);
        f->SetAsVariant(master.IsArray() ? master.Elements()[j] : master);
        f->SetReadOnly(ro);
      }
      copy.Post();
    }
    for (copy.First(); !copy.Eof(); copy.Next()) {
      if (IsBlankRow(copy)) continue;
      TRecordReconcileAction action = raApply;
      if (OnReconcile) OnReconcile(node->AliasName(), node->DataSetName(), TUpdateStatus::usInserted, copy, action);
      if (action == raDrop) continue;
      try {
        Guarded(target, [&] {
          bool found = false;
          if (store_.LoadMode() != 2 && !keyList.empty()) {
            std::vector<Variant> key;
            for (const std::string& k : keyList) key.push_back(copy.FieldByName(k)->AsVariant());
            found = target.Locate(keys, Values(key), 0);
          }
          if (found)
            target.Edit();
          else
            target.Append();
          WriteFields(target, [&](TField& f, Variant& v) {
            v = copy.FieldByName(f.FieldName())->AsVariant();
            return true;
          });
          KeepIdentity(copy, target);
          target.Post();
        });
      } catch (...) {
        NoteFault(node, copy, copy.RecNo() - 1);
        RaiseFor(node->AliasName() + "\r\n", KeyTaken(node, copy.RecNo() - 1));
      }
    }
  } catch (...) {
    // Cancel and the move run the copy's events, which may raise: a catch block, not a guard.
    restore();
    throw;
  }
  restore();
}

// ---- version 2

void TStoreReconciler::ReconcileVersion2() {
  Walk([this](TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target, int index) {
    if (index == 0)
      Version2Master(node, copy, target);
    else
      Version2Detail(node, copy, target);
  });
}

void TStoreReconciler::Version2Master(TClientDS* node, TDataSet& copy, TDataSet& target) {
  try {
    Guarded(target, [&] {
      if (store_.LoadMode() == 2) {
        target.Append();
      } else {
        const std::string keys = KeyFields(node);
        std::vector<Variant> old;
        for (const std::string& k : SplitNames(keys)) old.push_back(copy.FieldByName(k)->OldValue());
        if (!target.Locate(keys, Values(old), 0)) throw EReconcileError("记录已被修改，不能保存");
        target.Edit();
      }
      WriteFields(target, [&](TField& f, Variant& v) {
        v = copy.FieldByName(f.FieldName())->AsVariant();
        return true;
      });
      TClientDS* parent = node->Parent();
      if (store_.LoadMode() == 2 && parent && parent->Active() && node->Linked() && parent->GetDataSet()) {
        const auto& links = node->DetailFieldList();
        const auto& masters = node->MasterFieldList();
        for (std::size_t j = 0; j < links.size() && j < masters.size(); ++j)
          target.FieldByName(links[j])->SetAsVariant(parent->GetDataSet()->FieldByName(masters[j])->AsVariant());
      }
      target.Post();
    });
  } catch (...) {
    // NoteFault reads the error being handled, which only a catch block has.
    NoteFault(node, copy, 0);
    SayKeyTaken(node->AliasName() + "\r\n" + KeyTaken(node, -1));
    throw;
  }
}

// The values a detail's link fields take, by the upper-case name of the detail's field: the
// detail table's reference to the root's table, else the node's link, read from the root's
// copy.
std::map<std::string, Variant> TStoreReconciler::Version2LinkValues(TClientDS* node) {
  std::vector<std::string> detailSide = node->DetailFieldList(), masterSide = node->MasterFieldList();
  TKXDataSetInfo& info = dictionary_.InfoByName(node->DataSetName());
  const std::string rootTable = store_.ClientDS()->DataSetName();
  for (const TKXReferInfo& r : info.GetReferInfos().Refers) {
    if (SameText(r.ReferTable, rootTable)) {
      detailSide = SplitNames(r.FieldNames);
      masterSide = SplitNames(r.ReferFields);
      break;
    }
  }
  TDataSet& rootCopy = *store_.DataSets(0);
  std::map<std::string, Variant> linkValue;
  for (std::size_t j = 0; j < detailSide.size() && j < masterSide.size(); ++j)
    linkValue[UpperCase(detailSide[j])] = rootCopy.FieldByName(masterSide[j])->AsVariant();
  return linkValue;
}

void TStoreReconciler::Version2Detail(TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target) {
  if (copy.ChangeCount() == 0) return;
  const std::string title = node->AliasName();
  const int recNo = copy.RecNo();
  const std::map<std::string, Variant> linkValue = Version2LinkValues(node);
  auto link = [&](const std::string& name, Variant& v) {
    auto it = linkValue.find(UpperCase(name));
    if (it == linkValue.end()) return false;
    v = it->second;
    return true;
  };
  const std::string keys = KeyFields(node);
  const std::vector<std::string> keyList = SplitNames(keys);

  TReconcileDeltaDataSet delta;
  Variant key;
  auto keyOf = [&] {
    std::vector<Variant> values;
    for (const std::string& k : keyList) {
      Variant v;
      if (!link(k, v)) v = delta.FieldByName(k)->AsVariant();
      values.push_back(v);
    }
    key = Values(values);
  };
  try {
    delta.BuildFrom(copy);
    for (delta.First(); !delta.Eof(); delta.Next()) {
      const TUpdateStatus status = delta.RowStatus();
      TRecordReconcileAction action = raApply;
      switch (status) {
        case TUpdateStatus::usUnmodified:
          if (OnReconcile) OnReconcile(title, node->DataSetName(), status, delta, action);
          keyOf();
          break;
        case TUpdateStatus::usModified:
          if (!target.Locate(keys, key, 0)) throw EReconcileError("记录被其他操作员修改，不能更新");
          if (OnReconcile) OnReconcile(title, node->DataSetName(), status, delta, action);
          if (action == raApply) {
            Guarded(target, [&] {
              target.Edit();
              WriteFields(target, [&](TField& f, Variant& v) {
                if (link(f.FieldName(), v)) return true;
                TField* d = delta.FindField(f.FieldName());
                if (!d || !delta.FieldChanged(*d)) return false;
                v = d->AsVariant();
                return true;
              });
              target.Post();
            });
          } else if (action == raDrop) {
            target.Delete();
          }
          break;
        case TUpdateStatus::usInserted:
          if (IsBlankRow(delta)) break;
          if (OnReconcile) OnReconcile(title, node->DataSetName(), status, delta, action);
          if (action == raApply) {
            Guarded(target, [&] {
              target.Append();
              WriteFields(target, [&](TField& f, Variant& v) {
                if (link(f.FieldName(), v)) return true;
                TField* d = delta.FindField(f.FieldName());
                if (!d) return false;
                v = d->AsVariant();
                return true;
              });
              target.Post();
            });
          }
          break;
        case TUpdateStatus::usDeleted:
          if (OnReconcile) OnReconcile(title, node->DataSetName(), status, delta, action);
          if (action == raApply || action == raDrop) {
            keyOf();
            if (!target.Locate(keys, key, 0)) throw EReconcileError("记录被其他操作员修改，不能删除");
            target.Delete();
          }
          break;
      }
    }
  } catch (...) {
    // The change log's row is no record of the copy: the fields, not the record, are known.
    NoteFault(node, delta.Active() ? static_cast<TDataSet&>(delta) : copy, -1);
    if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
    RaiseFor(title + " 信息提交时发生错误：\r\n", KeyTaken(node, -1));
  }
  if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
}

// ============================================================================ removing a row

std::string RemovalRefusal(TClientDS& node, TDataSet& copy) {
  if (node.Supplier().IsSupervisor()) return {};
  TKXDataSetInfo& entry = node.Dictionary().InfoByName(node.DataSetName());
  TDataSet* stored = node.DataSet();
  // A query's rows are not written back; without the tables read nothing is stored.
  if (entry.IsQuery() || !stored || !stored->Active() || stored->IsEmpty()) return {};
  const std::vector<std::string> keys = SplitNames(entry.GetFieldInfos().KeyFields());
  // The node's dataset shows the records of the master's: its link fields are alike.
  const std::vector<std::string> own = WithoutLinks(keys, node.DetailFieldList());
  // A row changed since it was read holds the key it was read with among its original
  // values: the record stored under that key is the one its removal deletes.
  auto* changes = dynamic_cast<TKXCustomClientDataSet*>(&copy);
  const bool changed = changes && changes->UpdateStatus() == TUpdateStatus::usModified;
  std::vector<Variant> key;
  for (const std::string& k : own) {
    TField* f = copy.FindField(k);
    key.push_back(f ? Stored(changed ? f->OldValue() : f->AsVariant()) : Variant::Null());
    if (key.back().IsEmptyOrNull()) return {};
  }
  const TBookmark place = stored->GetBookmark();
  stored->DisableControls();
  auto back = [&] {
    if (!place.empty() && stored->BookmarkValid(place)) stored->GotoBookmark(place);
    stored->EnableControls();
  };
  std::string refusal;
  try {
    bool found = true;
    if (keys.empty()) {
      // Records without a key are written again in turn: the rows left after the removal
      // (the blank row not counted) leave the stored record after them.
      const int rows = copy.RecordCount() - 1;
      found = rows >= 1 && rows <= stored->RecordCount();
      if (found) stored->SetRecNo(rows);
    } else if (own.empty()) {
      stored->First();  // a key of the link alone: the master's one record
    } else {
      std::string fields;
      for (const std::string& k : own) fields += (fields.empty() ? "" : ";") + k;
      found = stored->Locate(fields, Values(key), 0);
    }
    if (found) refusal = TUserRights::DeleteRefusal(entry, *stored);
  } catch (...) {
    // Moving the dataset runs its events, which may raise: a catch block, not a guard.
    back();
    throw;
  }
  back();
  return refusal;
}

// ============================================================================ removals refused

namespace {

// The values of fields of the dataset's record as the rebuild writes them (old: as the
// record was read).
std::vector<Variant> ValuesOf(TDataSet& ds, const std::vector<std::string>& fields, bool old) {
  std::vector<Variant> out;
  for (const std::string& name : fields) {
    TField* f = ds.FindField(name);
    out.push_back(f ? Stored(old ? f->OldValue() : f->AsVariant()) : Variant::Null());
  }
  return out;
}

bool AnyEmpty(const std::vector<Variant>& values) {
  return std::any_of(values.begin(), values.end(), [](const Variant& v) { return v.IsEmptyOrNull(); });
}

// The key a row of a copy was read with: its key as it was for a changed row, its key for
// an unchanged one; none (empty) for a row added since.
std::vector<Variant> ReadKey(TKXCustomClientDataSet& copy, const std::vector<std::string>& own) {
  const TUpdateStatus status = copy.UpdateStatus();
  if (own.empty() || status == TUpdateStatus::usInserted) return {};
  std::vector<Variant> key = ValuesOf(copy, own, status == TUpdateStatus::usModified);
  return AnyEmpty(key) ? std::vector<Variant>() : key;
}

// Rows of a copy by key: the first row added under a key is the one found.
class TRowsByKey {
 public:
  void Add(const std::vector<Variant>& key, int row) { buckets_[KeyBucket(key)].push_back({key, row}); }
  // -1 when no row has the key.
  int Find(const std::vector<Variant>& key) const {
    const std::vector<int> rows = All(key);
    return rows.empty() ? -1 : rows.front();
  }
  // Every row with the key, in the order they were added.
  std::vector<int> All(const std::vector<Variant>& key) const {
    std::vector<int> rows;
    const auto it = buckets_.find(KeyBucket(key));
    if (it == buckets_.end()) return rows;
    for (const auto& [k, row] : it->second)
      if (VariantsEqual(k, key)) rows.push_back(row);
    return rows;
  }

 private:
  std::unordered_map<std::string, std::vector<std::pair<std::vector<Variant>, int>>> buckets_;
};

std::string JoinValues(const std::vector<Variant>& values) {
  std::string out;
  for (const Variant& v : values) out += (out.empty() ? "" : "、") + v.AsString();
  return out;
}

bool Among(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

// The first text of the stored record that names it to the person: a text field that is
// not part of the key, not the link to the master and holds no code; "" when none.
std::string FirstText(TDataSet& stored, TKXDataSetInfo& entry, const std::vector<std::string>& keys,
                      const std::vector<std::string>& links) {
  std::vector<std::string> coded;
  for (const TKXReferInfo& r : entry.GetReferInfos().CodeRefers)
    for (std::string& f : SplitNames(r.FieldNames)) coded.push_back(std::move(f));
  for (const auto& f : stored.Fields()) {
    if (f->FieldKind() != fk::fkData) continue;
    const TFieldType type = f->DataType();
    if (type != ftString && type != ftWideString && type != ftFixedChar) continue;
    if (Among(keys, f->FieldName()) || Among(links, f->FieldName()) || Among(coded, f->FieldName())) continue;
    const std::string text = Trim(f->AsString());
    if (!text.empty()) return text;
  }
  return {};
}

// A stored record the check's rebuild may delete, as the judgement of refused removals
// holds it.
struct TStoredRecord {
  std::vector<Variant> Key;  // its own key (empty: a table without one)
  int Position = 0;          // in the node's dataset, from 0
  int Row = -1;              // the row of the copy read with its key (-1: none)
  TBookmark Place;           // in the node's dataset
  bool Judged = false;       // Refusal holds what the rights say of deleting it
  std::string Refusal;       // empty: the user may delete it
  bool Back = false;         // it goes back into the copy as stored
};

// Marks the records that go back (Back): those that no row writes and the user may not
// delete. A row that goes back writes the key it was read with instead of the one typed,
// so a record only such rows write is then written by none and judged too, and so on
// until every record is written, may be deleted, or goes back: the fewest records whose
// return leaves the rebuild nothing refused to delete. Each record is judged once
// (refusalOf, on demand), before anything goes back. written holds the rows written by
// their keys, of rowCount rows; a record without a key (a table without one: records holds
// those after the rows written) is written by none; the master's record that no row was
// read with stays (the copy's one row replaces it).
void MarkPutBacks(std::vector<TStoredRecord>& records, const TRowsByKey& written, std::size_t rowCount, bool master,
                  const std::function<std::string(TStoredRecord& record)>& refusalOf) {
  std::vector<bool> rowBack(rowCount, false);  // rows that take their stored key again
  auto kept = [&](const TStoredRecord& record) {
    if (record.Back || (master && record.Row < 0)) return true;
    if (record.Key.empty()) return false;
    const std::vector<int> writers = written.All(record.Key);
    return std::any_of(writers.begin(), writers.end(),
                       [&](int row) { return !rowBack[static_cast<std::size_t>(row)]; });
  };
  for (bool more = true; more;) {
    more = false;
    for (TStoredRecord& record : records) {
      if (kept(record)) continue;
      if (!record.Judged) {
        record.Refusal = refusalOf(record);
        record.Judged = true;
      }
      if (record.Refusal.empty()) continue;  // a removal he may make
      record.Back = more = true;
      if (record.Row >= 0) rowBack[static_cast<std::size_t>(record.Row)] = true;
    }
  }
}

}  // namespace

std::string RefusedRemovalsText(const std::vector<TRefusedRemoval>& removals) {
  constexpr std::size_t kListed = 15;
  std::vector<std::string> refusals;
  for (const TRefusedRemoval& r : removals)
    if (std::find(refusals.begin(), refusals.end(), r.Refusal) == refusals.end()) refusals.push_back(r.Refusal);
  std::string out;
  std::size_t listed = 0;
  for (const std::string& refusal : refusals) {
    if (listed == kListed) break;
    out += (out.empty() ? "" : "\r\n") + refusal + "：";
    for (const TRefusedRemoval& r : removals) {
      if (r.Refusal != refusal || listed == kListed) continue;
      out += "\r\n" + r.Words;
      ++listed;
    }
  }
  if (listed < removals.size()) out += Format("\r\n……共%d条记录", {static_cast<int>(removals.size())});
  return out;
}

std::vector<TRefusedRemoval> TStoreReconciler::RefusedRemovals(
    const std::function<bool(const std::string& title, const std::string& field)>& shown) {
  std::vector<TRefusedRemoval> out;
  TClientDS* root = store_.ClientDS();
  // The supervisor may delete every record.
  if (!root || supplier_.IsSupervisor()) return out;
  for (int i = 0; i < store_.Count(); ++i) {
    TClientDS* node = root->FindByAlias(store_.Titles(i));
    if (!node) continue;
    TKXDataSetInfo& entry = dictionary_.InfoByName(node->DataSetName());
    TDataSet* stored = node->DataSet();
    if (entry.IsQuery() || !stored || !stored->Active() || stored->IsEmpty()) continue;
    TKXCustomClientDataSet& copy = *store_.DataSets(i);
    const bool master = i == 0;
    const std::vector<std::string> own = OwnKeyFields(node);
    if (master && (own.empty() || copy.IsEmpty())) continue;
    const std::string& title = node->AliasName();

    // The rows written (their keys, and how many) and the rows by the key they were read with.
    TRowsByKey written, read;
    std::vector<bool> dropped;
    int rows = 0;
    const int recNo = copy.RecNo();
    auto backInCopy = [&] {
      if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
    };
    try {
      for (copy.First(); !copy.Eof(); copy.Next()) {
        if (!master && IsBlankRow(copy)) continue;
        const int index = copy.RecNo() - 1;
        TRecordReconcileAction action = raApply;
        if (!master && OnReconcile) OnReconcile(title, node->DataSetName(), TUpdateStatus::usInserted, copy, action);
        dropped.resize(static_cast<std::size_t>(index) + 1, false);
        dropped[static_cast<std::size_t>(index)] = action == raDrop;
        if (const std::vector<Variant> was = ReadKey(copy, own); !was.empty()) read.Add(was, index);
        if (action == raDrop) continue;
        ++rows;
        if (const std::vector<Variant> now = ValuesOf(copy, own, false); !own.empty() && !AnyEmpty(now))
          written.Add(now, index);
      }
    } catch (...) {
      // Moving the copy runs its events, which may raise: a catch block, not a guard.
      backInCopy();
      throw;
    }
    backInCopy();

    // Only what the copy held is deleted by the rebuild (ClearHeldRecords).
    TRowsByKey held;
    if (!own.empty())
      for (const auto& row : HeldRows(copy)) {
        std::vector<Variant> key;
        for (const std::string& f : own) {
          const auto it = row.find(UpperCase(f));
          key.push_back(it == row.end() ? Variant::Null() : Stored(it->second));
        }
        if (!AnyEmpty(key)) held.Add(key, 0);
      }

    const std::vector<std::string> keys = SplitNames(KeyFields(node));
    const std::vector<std::string> links = master ? std::vector<std::string>() : node->DetailFieldList();
    bool keyShown = !own.empty();
    for (const std::string& f : own) keyShown = keyShown && (!shown || shown(title, f));
    const TBookmark place = stored->GetBookmark();
    stored->DisableControls();
    auto backInStored = [&] {
      if (!place.empty() && stored->BookmarkValid(place)) stored->GotoBookmark(place);
      stored->EnableControls();
    };
    try {
      // The stored records the rebuild may delete: those with a key of their own (the others
      // are left to the data layer); of a table without one, those after the rows written.
      std::vector<TStoredRecord> records;
      int position = 0;
      for (stored->First(); !stored->Eof(); stored->Next(), ++position) {
        TStoredRecord record;
        record.Position = position;
        if (own.empty()) {
          if (position < rows) continue;
        } else {
          record.Key = ValuesOf(*stored, own, false);
          if (AnyEmpty(record.Key) || held.Find(record.Key) < 0) continue;
          record.Row = read.Find(record.Key);
        }
        record.Place = stored->GetBookmark();
        records.push_back(std::move(record));
      }
      MarkPutBacks(records, written, dropped.size(), master, [&](TStoredRecord& record) {
        stored->GotoBookmark(record.Place);
        return TUserRights::DeleteRefusal(entry, *stored);
      });

      // The key of the last stored record the copy keeps a row of, or that returns.
      std::vector<Variant> lastKept;
      for (const TStoredRecord& record : records) {
        if (!record.Back) {
          if (record.Row >= 0) lastKept = record.Key;
          continue;
        }
        stored->GotoBookmark(record.Place);
        const int row = record.Row;
        TRefusedRemoval r;
        r.Key = record.Key;
        r.AtEnd = own.empty();
        r.Refusal = record.Refusal;
        r.Title = title;
        r.CopyIndex = i;
        r.RecordIndex = row;
        r.Emptied = row >= 0 && dropped[static_cast<std::size_t>(row)];
        r.KeyFields = own;
        for (const auto& f : stored->Fields())
          if (f->FieldKind() == fk::fkData) r.Values.emplace_back(f->FieldName(), f->AsVariant());
        if (const auto* rows = dynamic_cast<const TKXCustomClientDataSet*>(stored)) r.Tag = rows->RecordTag();
        if (row < 0) r.After = lastKept;
        const std::string keyWords = own.empty() ? std::string() : FieldNames(entry, own) + " " + JoinValues(r.Key);
        std::string name = keyShown ? keyWords : FirstText(*stored, entry, keys, links);
        if (name.empty()) name = keyWords;
        if (name.empty()) name = Format("第%d条记录", {record.Position + 1});
        if (row < 0)
          r.Words = title + "：" + name;
        else if (r.Emptied)
          r.Words = Format("%s 第%d行 原为 %s", {title, row + 1, name});
        else if (master)
          r.Words = Format("%s %s 原为 %s", {title, FieldNames(entry, own), JoinValues(r.Key)});
        else
          r.Words = Format("%s 第%d行 %s 原为 %s", {title, row + 1, FieldNames(entry, own), JoinValues(r.Key)});
        if (!own.empty()) lastKept = r.Key;
        out.push_back(std::move(r));
      }
    } catch (...) {
      // Moving the dataset runs its events, which may raise: a catch block, not a guard.
      backInStored();
      throw;
    }
    backInStored();
  }
  return out;
}

TReconcileFault TStoreReconciler::PutBack(const std::vector<TRefusedRemoval>& removals) {
  if (removals.empty()) return {};
  store_.ChangeCopies([&](int index, TKXCustomClientDataSet& data) {
    std::vector<const TRefusedRemoval*> mine;
    for (const TRefusedRemoval& r : removals)
      if (r.CopyIndex == index) mine.push_back(&r);
    if (mine.empty()) return;
    const bool master = index == 0;
    const std::vector<std::string>& own = mine.front()->KeyFields;
    // The row read with a key (none: an empty bookmark).
    auto readWith = [&](const std::vector<Variant>& key) {
      for (data.First(); !data.Eof(); data.Next())
        if ((master || !IsBlankRow(data)) && VariantsEqual(ReadKey(data, own), key)) return data.GetBookmark();
      return TBookmark();
    };
    auto write = [&](const TRefusedRemoval& r, bool keyOnly) {
      for (const auto& [name, value] : r.Values) {
        TField* f = data.FindField(name);
        if (!f || (keyOnly && !Among(r.KeyFields, name))) continue;
        const bool ro = f->ReadOnly();
        f->SetReadOnly(false);
        f->SetAsVariant(value);
        f->SetReadOnly(ro);
      }
    };
    std::vector<std::pair<std::vector<Variant>, TBookmark>> returned;
    for (const TRefusedRemoval* r : mine) {
      if (r->RecordIndex >= 0) {
        const TBookmark row = readWith(r->Key);
        if (row.empty()) continue;
        data.GotoBookmark(row);
        Guarded(data, [&] {
          data.Edit();
          write(*r, !r->Emptied);
          data.Post();
        });
        continue;
      }
      // In its place: after the row of the record before it, else first in the list; a
      // record of a table without an own key, or whose place is not found, before the
      // blank row.
      TBookmark anchor;
      if (!r->After.empty()) {
        for (const auto& [key, mark] : returned)
          if (VariantsEqual(key, r->After)) anchor = mark;
        if (anchor.empty()) anchor = readWith(r->After);
      }
      if (!anchor.empty()) {
        data.GotoBookmark(anchor);
        data.Next();
      } else if (r->AtEnd || !r->After.empty()) {
        for (data.First(); !data.Eof() && !IsBlankRow(data);) data.Next();
      } else {
        data.First();
      }
      Guarded(data, [&] {
        if (data.Eof())
          data.Append();
        else
          data.Insert();
        write(*r, false);
        data.SetPostTag(r->Tag);  // the stored record, not a new one
        data.Post();
      });
      returned.emplace_back(r->Key, data.GetBookmark());
    }
  });
  // The first row put back, by its stored key, among the rows the copy now shows.
  const TRefusedRemoval& first = removals.front();
  TKXCustomClientDataSet& copy = *store_.DataSets(first.CopyIndex);
  const int recNo = copy.RecNo();
  TReconcileFault place;
  int index = 0;
  for (copy.First(); !copy.Eof(); copy.Next(), ++index)
    if ((first.CopyIndex == 0 || !IsBlankRow(copy)) && VariantsEqual(ValuesOf(copy, first.KeyFields, false), first.Key)) {
      place = TReconcileFault{first.Title, index, first.KeyFields};
      break;
    }
  if (recNo > 0 && recNo <= copy.RecordCount()) copy.SetRecNo(recNo);
  return place;
}

// ============================================================================ the record deleter

TReconcileRecordDeleter::~TReconcileRecordDeleter() { Attach(nullptr); }

void TReconcileRecordDeleter::SetNullFields(const std::string& title, const std::string& fieldList) {
  nullFields_.SetValue(title, fieldList);
  cachedTitle_.clear();
}

void TReconcileRecordDeleter::Attach(TStoreReconciler* reconciler) {
  if (reconciler_ && !reconcilerLife_.expired()) reconciler_->OnReconcile = nullptr;
  reconciler_ = reconciler;
  reconcilerLife_ = reconciler ? reconciler->Lifetime() : std::weak_ptr<void>();
  if (reconciler_)
    reconciler_->OnReconcile = [this](const std::string& title, const std::string& dataSetName, TUpdateStatus status,
                                      TDataSet& dataSet, TRecordReconcileAction& action) {
      DoReconcile(title, dataSetName, status, dataSet, action);
    };
}

void TReconcileRecordDeleter::DoReconcile(const std::string& title, const std::string&, TUpdateStatus status,
                                          TDataSet& dataSet, TRecordReconcileAction& action) {
  if (title != cachedTitle_) {
    const std::string fields = nullFields_.Values(title);
    if (fields.empty()) return;
    cachedTitle_ = title;
    cachedFields_ = fields;
    empty_.clear();
  }
  // The fields are looked up on every call: a dataset may be another one at the same place.
  const std::vector<TField*> fields = dataSet.GetFieldList(cachedFields_);
  auto isEmpty = [](const TField& f) { return f.IsNull() || (!f.IsBlob() && Trim(f.AsString()).empty()); };
  auto computeAll = [&] {
    empty_.assign(fields.size(), false);
    for (std::size_t k = 0; k < fields.size(); ++k) empty_[k] = isEmpty(*fields[k]);
  };
  auto dropTest = [&] {
    if (std::all_of(empty_.begin(), empty_.end(), [](bool e) { return e; })) action = raDrop;
  };
  switch (status) {
    case TUpdateStatus::usUnmodified:
      computeAll();
      break;
    case TUpdateStatus::usModified: {
      if (empty_.size() != fields.size()) computeAll();
      const auto* delta = dynamic_cast<const TReconcileDeltaDataSet*>(&dataSet);
      for (std::size_t k = 0; k < fields.size(); ++k)
        if (!delta || delta->FieldChanged(*fields[k])) empty_[k] = isEmpty(*fields[k]);
      dropTest();
      break;
    }
    case TUpdateStatus::usInserted:
      computeAll();
      dropTest();
      break;
    case TUpdateStatus::usDeleted:
      break;
  }
}
