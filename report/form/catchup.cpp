#include "report/form/catchup.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/datetime.h"
#include "base/format.h"
#include "base/stream.h"
#include "data/carryinfo.h"
#include "data/codebase.h"
#include "data/datautil.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/personrecords.h"
#include "data/supplier.h"
#include "db/packet.h"
#include "report/form/datastorer.h"

namespace {

// A record's values in the order of its list's data fields.
using TValues = std::vector<Variant>;

bool Same(const Variant& a, const Variant& b) { return VariantsEqual(CopyValue(a), CopyValue(b)); }

// A value as the form shows one of its kind: a date as its date, a logical value as 是 or 否;
// bytes are named, not printed.
std::string Shown(const Variant& v) {
  switch (CopyValue(v).Type()) {
    case VarType::Null: return "（空）";
    case VarType::Bytes: return "（二进制数据）";
    case VarType::Boolean: return v.AsBoolean() ? "是" : "否";
    case VarType::DateTime: {
      const TDateTime date = v.AsDateTime();
      std::string out;
      if (date == std::floor(date))
        FormatDateText("", out, date);
      else
        FormatDateTimeText("", out, date);
      return out;
    }
    default: return v.AsString();
  }
}

// One record of a working copy: the values it was read with and those it holds now.
struct TRecordVersions {
  bool held = false;  // read from the tables (else added in the copy)
  bool gone = false;  // taken out of the copy since
  bool blank = false;  // the blank row a new record is typed into
  std::uint64_t tag = 0;  // the record's identity (0: not known)
  TValues base, now;
};

// The records of a copy's data packet, in the order the packet keeps them, with the values
// of the fields named (upper case) in that order; a field the packet lacks is null.
std::vector<TRecordVersions> RecordsOf(std::string_view data, const std::vector<std::string>& fields) {
  const TPacket packet = ReadPacket(data);
  std::vector<int> column(fields.size(), -1);
  int flag = -1;
  for (std::size_t p = 0; p < packet.fields.size(); ++p) {
    const std::string name = UpperCase(packet.fields[p].name);
    if (name == UpperCase(kBlankFlagField)) flag = static_cast<int>(p);
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (fields[f] == name) column[f] = static_cast<int>(p);
  }
  auto valuesOf = [&](const TPacketRow& row) {
    TValues out;
    for (const int c : column)
      out.push_back(c >= 0 && static_cast<std::size_t>(c) < row.values.size() ? CopyValue(row.values[static_cast<std::size_t>(c)])
                                                                                : Variant::Null());
    return out;
  };
  std::vector<TRecordVersions> out;
  for (const TPacketRecord& rec : PacketRecords(packet)) {
    const TPacketRow& a = packet.rows[static_cast<std::size_t>(rec.First)];
    const TPacketRow& z = packet.rows[static_cast<std::size_t>(rec.Last)];
    TRecordVersions v;
    v.held = (a.state & rsInserted) == 0;
    v.gone = (z.state & rsDeleted) != 0;
    v.tag = a.tag != 0 ? a.tag : z.tag;
    if (v.held) v.base = valuesOf(a);
    v.now = valuesOf(z);
    if (flag >= 0 && static_cast<std::size_t>(flag) < z.values.size()) {
      const Variant& f = z.values[static_cast<std::size_t>(flag)];
      v.blank = !f.IsEmptyOrNull() && f.AsInteger() == kBlankRowFlag;
    }
    out.push_back(std::move(v));
  }
  return out;
}

bool Among(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

// What is done to a record of the copy read again.
struct TAction {
  enum Kind { Set, Remove, Add } kind = Set;
  int record = -1;  // Set, Remove: the record among those read again
  int field = -1;   // Set
  Variant value;    // Set
  TValues values;   // Add
  // Add: a record stored since holds the number the program gave it: it is given again.
  bool renumber = false;
};

struct TConflict {
  TCatchUpConflict words;
  int copy = 0;
  TAction action;  // made when the user keeps his
};

// One list (or the person's record) of the store, its copy as the user left it and as the
// tables have it now.
class TListCatchUp {
 public:
  TListCatchUp(TDataStorer& store, int index) : store_(store), index_(index) {
    TClientDS* root = store.ClientDS();
    node_ = root->FindByAlias(store.Titles(index));
    if (!node_ || !node_->DataSet()) throw Exception("数据库中没有标题为“" + store.Titles(index) + "”的数据集");
    entry_ = &root->Dictionary().InfoByName(node_->DataSetName());
    query_ = entry_->IsQuery();
    for (const auto& f : node_->DataSet()->Fields())
      if (f->FieldKind() == fk::fkData) fields_.push_back(UpperCase(f->FieldName()));
    allKeys_ = index == 0 ? SplitFieldNames(PersonKeyFields(*root)) : SplitFieldNames(entry_->GetFieldInfos().KeyFields());
    links_ = index == 0 ? std::vector<std::string>() : node_->DetailFieldList();
    for (const std::string& k : allKeys_)
      if (!Among(links_, k)) own_.push_back(Column(k));
    for (const TKXReferInfo& r : entry_->GetReferInfos().CodeRefers)
      for (const std::string& f : SplitFieldNames(r.FieldNames)) coded_.push_back(f);
    // The fields of its own key whose numbers the program gives a new row (counted up).
    const TRecordCarryInfo* carry = nullptr;
    try {
      carry = index == 0 ? nullptr : node_->Supplier().GetCarryInfo(*node_->DataSet());
    } catch (const std::exception&) {
      carry = nullptr;  // a supplier that keeps none numbers nothing
    }
    if (carry)
      for (const TFieldCarryInfo& e : carry->Items()) {
        const int c = Column(e.FieldName);
        if (e.Carry == 0 || e.Increment == 0 || c < 0 || std::find(own_.begin(), own_.end(), c) == own_.end()) continue;
        numbered_.push_back({c, e.FieldName, e.Step == 0 ? 1 : e.Step});
      }
  }

  bool Query() const { return query_; }
  const std::string& Title() const { return node_->AliasName(); }
  void ReadMine() { mine_ = RecordsOf(store_.DataSets(index_)->GetData(), fields_); }
  // The copy as the tables give it now (TDataStorer::DatabasePackets).
  void ReadTheirs(std::string_view data) { theirs_ = RecordsOf(data, fields_); }
  // The first record the copy was read with (nullptr: none).
  const TRecordVersions* FirstHeld() const {
    for (const TRecordVersions& r : mine_)
      if (r.held && !r.blank) return &r;
    return nullptr;
  }
  // Whether the copy holds a record that is not the blank row and not taken out.
  bool HoldsRecords() const {
    return std::any_of(mine_.begin(), mine_.end(), [](const TRecordVersions& r) { return !r.blank && !r.gone; });
  }
  int Column(const std::string& field) const {
    for (std::size_t f = 0; f < fields_.size(); ++f)
      if (SameText(fields_[f], field)) return static_cast<int>(f);
    return -1;
  }

  // Whether the tables hold exactly what the copy was read with.
  bool Unchanged() {
    matched_.assign(theirs_.size(), false);
    int held = 0;
    for (const TRecordVersions& r : mine_) {
      if (!r.held || r.blank) continue;
      ++held;
      const int t = Match(r);
      if (t < 0 || !SameCopyValues(theirs_[static_cast<std::size_t>(t)].base, r.base)) return false;
    }
    const auto stored = std::count_if(theirs_.begin(), theirs_.end(), [](const TRecordVersions& r) { return !r.blank; });
    return held == stored;
  }

  // What his changes do to the records read again: sure ones, and conflicts; told, what
  // cannot be kept. A record read is told by its identity where it has one (a record removed
  // since and another stored under its key are two records; one whose key was retyped is
  // one), else by its key: a record so matched that changed since may be another stored
  // under its key, and what he did to it is asked, naming it as stored. Identities that do
  // not fit the records (his naming a record of another list or person, or two of his
  // records' swapped) raise EDataStorerError: the copy is damaged.
  void Plan(std::vector<TAction>& sure, std::vector<TConflict>& conflicts, std::vector<std::string>& told) {
    matched_.assign(theirs_.size(), false);
    freed_.assign(theirs_.size(), false);
    matchOf_.assign(mine_.size(), -1);
    byKey_.assign(mine_.size(), false);
    for (std::size_t i = 0; i < mine_.size(); ++i) {
      const TRecordVersions& r = mine_[i];
      if (r.blank || !r.held) continue;
      bool byTag = false;
      matchOf_[i] = Match(r, &byTag);
      byKey_[i] = matchOf_[i] >= 0 && !byTag;
    }
    CheckSwapped();
    std::vector<const TRecordVersions*> typed;
    for (std::size_t i = 0; i < mine_.size(); ++i) {
      const TRecordVersions& r = mine_[i];
      if (r.blank) continue;
      if (!r.held) {
        if (!r.gone) typed.push_back(&r);
        continue;
      }
      const bool changed = r.gone || !SameCopyValues(r.now, r.base);
      const int t = matchOf_[i];
      if (!changed) continue;
      const std::string name = Title() + "：" + NameOf(r.base);
      // Matched by its key alone, and changed since: maybe another record under its key.
      const bool unsure = byKey_[i] && !SameCopyValues(theirs_[static_cast<std::size_t>(t)].base, r.base);
      const std::string storedName =
          t < 0 ? name : Title() + "：" + NameOf(theirs_[static_cast<std::size_t>(t)].base) + ReadAs(t, r.base);
      if (r.gone) {
        if (t < 0) {
          // Removed already; one that left his sight is still stored, and stays.
          if (StoredOutOfSight(r))
            told.push_back("您删除“" + name + "”没有执行：在您读入数据之后，您已无权查看这条记录，它仍然保存在数据库中。");
          continue;
        }
        freed_[static_cast<std::size_t>(t)] = true;
        if (SameCopyValues(theirs_[static_cast<std::size_t>(t)].base, r.base))
          sure.push_back({TAction::Remove, t, -1, {}, {}, false});
        else
          conflicts.push_back({{Title(), (unsure ? storedName : name) + "：您删除了这条记录，它在此之后已被修改"},
                               index_,
                               {TAction::Remove, t, -1, {}, {}, false}});
        continue;
      }
      if (t < 0) {
        if (StoredOutOfSight(r))
          told.push_back("您对“" + name + "”的修改不能保存：在您读入数据之后，您已无权查看这条记录。");
        else
          PlanAdd(r.now, name + "：您修改了这条记录，它在此之后已被删除", sure, conflicts);
        continue;
      }
      // His key retyped onto one another record holds since (retyped or added there): one
      // record, asked about as a field.
      if (const int u = HeldByAnother(r.now, t); u >= 0 && !SameOwnKey(r.now, r.base)) {
        PlanRetypedOnto(t, u, r, name, conflicts);
        continue;
      }
      PlanFields(t, r.base, r.now, false, unsure, unsure ? storedName : name, sure, conflicts);
    }
    for (const TRecordVersions* r : typed) {
      // A row typed with a record's identity is that record put back as stored (his check
      // refused to remove it): it is the record, if it is still there.
      const int t = MatchTag(r->tag);
      if (t >= 0) {
        freed_[static_cast<std::size_t>(t)] = true;
        PlanFields(t, theirs_[static_cast<std::size_t>(t)].base, r->now, false, false, Title() + "：" + NameOf(r->now),
                   sure, conflicts);
        continue;
      }
      PlanAdd(r->now, {}, sure, conflicts);
    }
  }

  // The identities of the records read again (other lists' identities are no record of
  // this one).
  std::vector<std::uint64_t> TheirTags() const {
    std::vector<std::uint64_t> tags;
    for (const TRecordVersions& r : theirs_)
      if (!r.blank && r.tag != 0) tags.push_back(r.tag);
    return tags;
  }
  // Raises when a record of his copy has the identity of a record of another list.
  void CheckNoneOf(const std::vector<std::uint64_t>& others, const std::string& otherTitle) const {
    for (const TRecordVersions& r : mine_)
      if (r.held && r.tag != 0 && std::find(others.begin(), others.end(), r.tag) != others.end())
        throw EDataStorerError("文件中“" + Title() + "”的一条记录与“" + otherTitle +
                               "”的一条记录标识相同，文件可能已经损坏");
  }

  // Makes the actions on the copy read again (TDataStorer::ChangeCopies's data).
  void Apply(const std::vector<TAction>& actions, TKXCustomClientDataSet& data) const {
    auto write = [&](int field, const Variant& value) {
      TField* f = data.FindField(fields_[static_cast<std::size_t>(field)]);
      if (!f) return;
      const bool ro = f->ReadOnly();
      f->SetReadOnly(false);
      f->SetAsVariant(value);
      f->SetReadOnly(ro);
    };
    auto guarded = [&](const std::function<void()>& edit) {
      try {
        edit();
      } catch (...) {
        // Cancel runs the dataset's events, which may raise: a catch block, not a guard.
        if (data.State() == dsEdit || data.State() == dsInsert) data.Cancel();
        throw;
      }
    };
    for (const TAction& a : actions) {
      if (a.kind != TAction::Set) continue;
      data.SetRecNo(a.record + 1);
      guarded([&] {
        data.Edit();
        write(a.field, a.value);
        data.Post();
      });
    }
    std::vector<int> removed;
    for (const TAction& a : actions)
      if (a.kind == TAction::Remove) removed.push_back(a.record);
    std::sort(removed.rbegin(), removed.rend());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    for (const int record : removed) {
      data.SetRecNo(record + 1);
      data.Delete();
    }
    // A number the program gave his new row is given again where a row of the list holds
    // its key now (another record took it since, or one of his rows given a number again
    // took it): past every number of the list's rows now (those added before it among them)
    // and of the person's stored records. Once one is, his later new rows follow it, in the
    // order he typed them.
    bool renumbering = false;
    for (const TAction& a : actions) {
      if (a.kind != TAction::Add) continue;
      TValues values = a.values;
      std::vector<Variant> largest(numbered_.size());
      bool taken = false;
      // Before the blank row, in the order he typed them.
      for (data.First(); !data.Eof(); data.Next()) {
        TField* flag = data.FindField(kBlankFlagField);
        if (flag && !flag->IsNull() && flag->AsInteger() == kBlankRowFlag) break;
        for (std::size_t k = 0; k < numbered_.size(); ++k)
          if (TField* f = data.FindField(fields_[static_cast<std::size_t>(numbered_[k].column)]); f && !f->IsNull())
            if (LargerValue(f->AsVariant(), largest[k])) largest[k] = f->AsVariant();
        bool same = !own_.empty();
        for (const int c : own_) {
          const TField* f = c < 0 ? nullptr : data.FindField(fields_[static_cast<std::size_t>(c)]);
          same = same && f && Same(f->AsVariant(), values[static_cast<std::size_t>(c)]);
        }
        taken = taken || same;
      }
      if (!numbered_.empty() && (renumbering || taken || a.renumber)) {
        renumbering = true;
        for (std::size_t k = 0; k < numbered_.size(); ++k) {
          const TNumbered& n = numbered_[k];
          const Variant stored = LargestStoredValue(*node_, node_->Supplier(), n.name);
          if (!stored.IsEmptyOrNull() && LargerValue(stored, largest[k])) largest[k] = stored;
          if (!largest[k].IsEmptyOrNull()) values[static_cast<std::size_t>(n.column)] = CountUpValue(largest[k], n.step);
        }
      }
      guarded([&] {
        if (data.Eof())
          data.Append();
        else
          data.Insert();
        for (std::size_t f = 0; f < fields_.size(); ++f)
          if (!values[f].IsNull()) write(static_cast<int>(f), values[f]);
        data.Post();
      });
    }
  }

  // How a record is named to the person: its first text that is no key or code (the
  // person's name, a school), with its own key where another record of the list has that
  // text too (the appraisals of one unit, by their years); its key where it has no such text.
  std::string NameOf(const TValues& values) const {
    std::string key;
    for (const int c : own_)
      if (c >= 0) key += (key.empty() ? "" : " ") + DisplayName(fields_[static_cast<std::size_t>(c)]) + " " + ShownIn(static_cast<std::size_t>(c), values[static_cast<std::size_t>(c)]);
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      TField* field = node_->DataSet()->FindField(fields_[f]);
      if (!field || values[f].IsNull()) continue;
      const TFieldType type = field->DataType();
      if (type != ftString && type != ftWideString && type != ftFixedChar) continue;
      if (Among(allKeys_, fields_[f]) || Among(links_, fields_[f]) || Among(coded_, fields_[f])) continue;
      const std::string text = Trim(values[f].AsString());
      if (text.empty()) continue;
      return key.empty() || !TextShared(f, text) ? text : text + "（" + key + "）";
    }
    return key.empty() ? std::string("（无名称的记录）") : key;
  }

  // Whether the table stores the record read while the user's view of it does not show it
  // (it is not among the records read again): the record of its identity, or of its key.
  bool StoredOutOfSight(const TRecordVersions& r) const {
    if (allKeys_.empty() && r.tag == 0) return false;
    std::unique_ptr<TDataSet> stored = node_->Supplier().OpenTable(node_->DataSetName(), false, "", "");
    stored->Open();
    if (r.tag != 0) {
      auto* rows = dynamic_cast<TKXCustomClientDataSet*>(stored.get());
      if (!rows) return false;
      for (rows->First(); !rows->Eof(); rows->Next()) {
        if (rows->RecordTag() != r.tag) continue;
        // The record of his identity is another person's: the copy's identities do not fit.
        for (const std::string& link : links_) {
          const int c = Column(link);
          const TField* f = rows->FindField(link);
          if (c >= 0 && f && !Same(f->AsVariant(), r.base[static_cast<std::size_t>(c)]))
            throw EDataStorerError("文件中“" + Title() + "”的一条记录的标识是另一个人员的记录的，文件可能已经损坏");
        }
        return true;
      }
      return false;
    }
    std::vector<Variant> key;
    std::string names;
    for (const std::string& k : allKeys_) {
      const int c = Column(k);
      if (c < 0) return false;
      key.push_back(r.base[static_cast<std::size_t>(c)]);
      names += (names.empty() ? "" : ";") + k;
    }
    return stored->Locate(names, key.size() == 1 ? key[0] : Variant::FromArray(key), 0);
  }

 private:
  // A value of the list's field as the form's cells show it: a code by its meaning in the
  // field's code dictionary (a code it lacks as it is), a picture, a document or a long
  // text by its kind, not printed.
  std::string ShownIn(std::size_t field, const Variant& v) const {
    if (CopyValue(v).IsNull()) return Shown(v);
    const TKXFieldInfos& infos = entry_->GetFieldInfos();
    const int i = infos.IndexOfName(fields_[field]);
    switch (i >= 0 ? infos.FieldInfo(i).FieldType & 0x7F : 0) {
      case ftGraphic: return "（图片）";
      case kDictDocumentType: return "（文档）";
      case ftMemo:
      case ftFmtMemo: return "（长文本）";
      case ftBlob: return "（二进制数据）";
      default: break;
    }
    const TField* f = node_->DataSet()->FindField(fields_[field]);
    if (f && v.Type() == VarType::DateTime) {
      // As the field's cells show it: its display format, else the date alone, the time
      // alone, or the date with the time unless it is midnight.
      std::string format = f->DisplayFormat();
      if (format.empty())
        format = f->DataType() == ftDate ? FormatSettings().ShortDateFormat
                 : f->DataType() == ftTime ? FormatSettings().LongTimeFormat
                                           : std::string("c");
      return FormatDateTime(format, v.AsDateTime());
    }
    if (f && Among(coded_, f->FieldName()) && v.Type() == VarType::String) {
      try {
        if (TCodeClass* codes = FindFieldCodeClass(node_->Dictionary(), f->FieldName()))
          return codes->Meaning(v.AsString(), true);
      } catch (const Exception&) {
        // a code the dictionary lacks shows as it is
      }
    }
    return Shown(v);
  }
  std::string DisplayName(const std::string& field) const {
    const int i = entry_->GetFieldInfos().IndexOfName(field);
    const std::string name = i >= 0 ? entry_->GetFieldInfos().FieldInfo(i).DisplayName : std::string();
    return name.empty() ? field : name;
  }
  struct TNumbered {
    int column;
    std::string name;  // the field's name as the table has it
    int step;
  };

  // The record read again that the record read is: the one of its identity; a record read
  // without one (an earlier version's copy or tables), or none of that identity among
  // records that have none, is told by its key, or in a table without key fields by every
  // value alike. Each is matched once.
  int Match(const TRecordVersions& r, bool* byTag = nullptr) {
    if (const int t = MatchTag(r.tag); t >= 0) {
      if (byTag) *byTag = true;
      return t;
    }
    if (byTag) *byTag = false;
    for (std::size_t t = 0; t < theirs_.size(); ++t) {
      if (matched_[t] || theirs_[t].blank || (r.tag != 0 && theirs_[t].tag != 0)) continue;
      if (!(allKeys_.empty() ? SameCopyValues(theirs_[t].base, r.base) : SameOwnKey(theirs_[t].base, r.base))) continue;
      matched_[t] = true;
      return static_cast<int>(t);
    }
    return -1;
  }

  // The record read again of that identity (0: none), matched once; -1 when none.
  int MatchTag(std::uint64_t tag) {
    if (tag == 0) return -1;
    for (std::size_t t = 0; t < theirs_.size(); ++t)
      if (!matched_[t] && !theirs_[t].blank && theirs_[t].tag == tag) {
        matched_[t] = true;
        return static_cast<int>(t);
      }
    return -1;
  }

  bool SameOwnKey(const TValues& a, const TValues& b) const {
    for (const int c : own_)
      if (c < 0 || !Same(a[static_cast<std::size_t>(c)], b[static_cast<std::size_t>(c)])) return false;
    return true;
  }

  // A record read again that holds the key of values and keeps it: not taken out by his
  // removal or his addition, and not one whose key he retyped; -1 when none (or the list
  // has no key of its own).
  int Holding(const TValues& values) const { return HeldByAnother(values, -1); }
  int HeldByAnother(const TValues& values, int but) const {
    if (allKeys_.empty() || own_.empty()) return -1;
    for (std::size_t t = 0; t < theirs_.size(); ++t) {
      if (static_cast<int>(t) == but || theirs_[t].blank || freed_[t] || !SameOwnKey(theirs_[t].base, values)) continue;
      // His removal takes it out; his retype of its key, where nobody else retyped it, moves it.
      bool movedAway = false;
      for (std::size_t i = 0; i < mine_.size() && !movedAway; ++i)
        movedAway = matchOf_[i] == static_cast<int>(t) &&
                    (mine_[i].gone || (!SameOwnKey(mine_[i].now, mine_[i].base) && SameOwnKey(theirs_[t].base, mine_[i].base)));
      if (!movedAway) return static_cast<int>(t);
    }
    return -1;
  }

  // He retyped the key of record t (read as r) to the key record u holds since: the two are
  // one record, and he is asked about it as about a field. Kept, his record is u with his
  // values (t goes); else both stay as stored.
  void PlanRetypedOnto(int t, int u, const TRecordVersions& r, const std::string& name, std::vector<TConflict>& conflicts) {
    freed_[static_cast<std::size_t>(t)] = true;
    freed_[static_cast<std::size_t>(u)] = true;
    std::string key, shown;
    for (const int c : own_) {
      if (c < 0 || Same(r.now[static_cast<std::size_t>(c)], r.base[static_cast<std::size_t>(c)])) continue;
      key += (key.empty() ? "" : "、") + DisplayName(fields_[static_cast<std::size_t>(c)]);
      shown += (shown.empty() ? "" : " ") + ShownIn(static_cast<std::size_t>(c), r.now[static_cast<std::size_t>(c)]);
    }
    conflicts.push_back({{Title(), Format("%s %s：您录入的是“%s”，在此之后已存储了%s为“%s”的另一条记录",
                                          {name, key, shown, key, shown})},
                         index_,
                         {TAction::Remove, t, -1, {}, {}, false}});
    std::vector<TAction> none;  // every field that differs is asked
    PlanFields(u, theirs_[static_cast<std::size_t>(u)].base, r.now, true, true,
               Title() + "：" + NameOf(theirs_[static_cast<std::size_t>(u)].base), none, conflicts);
  }

  // Words after the name of record t as stored, where he read it under another name.
  std::string ReadAs(int t, const TValues& base) const {
    const std::string read = NameOf(base);
    return read == NameOf(theirs_[static_cast<std::size_t>(t)].base) ? std::string() : "（您读入的是“" + read + "”）";
  }

  // Raises when two records of his copy have each other's identities: read with the values
  // the other's record was read with, each by the identity of the other.
  void CheckSwapped() const {
    for (std::size_t i = 0; i < mine_.size(); ++i) {
      const int t = matchOf_[i];
      if (t < 0 || byKey_[i] || SameCopyValues(theirs_[static_cast<std::size_t>(t)].base, mine_[i].base)) continue;
      for (std::size_t j = 0; j < mine_.size(); ++j) {
        const int u = matchOf_[j];
        if (j == i || u < 0 || byKey_[j]) continue;
        if (SameCopyValues(theirs_[static_cast<std::size_t>(u)].base, mine_[i].base) &&
            SameCopyValues(theirs_[static_cast<std::size_t>(t)].base, mine_[j].base))
          throw EDataStorerError("文件中“" + Title() + "”的记录标识与记录不符，文件可能已经损坏");
      }
    }
  }

  // A record of his to be added (typed, or kept while another removed it: then asked
  // about in those words). Where a record stored since holds its key, a number the
  // program gave it is given again; a key the person typed makes the two one record, and
  // what differs of it is asked as for a field.
  void PlanAdd(const TValues& values, const std::string& removedSince, std::vector<TAction>& sure,
               std::vector<TConflict>& conflicts) {
    const int t = Holding(values);
    TAction add{TAction::Add, -1, -1, {}, values, t >= 0 && !numbered_.empty()};
    if (t < 0 || add.renumber) {
      if (removedSince.empty())
        sure.push_back(std::move(add));
      else
        conflicts.push_back({{Title(), removedSince}, index_, std::move(add)});
      return;
    }
    freed_[static_cast<std::size_t>(t)] = true;  // one record: no other of his takes it
    PlanFields(t, theirs_[static_cast<std::size_t>(t)].base, values, true, false, Title() + "：" + NameOf(values), sure,
               conflicts);
  }

  // His values of a record over those it was read with (base), on the record read again:
  // a field he changed that nobody else did is set; one changed by both differently is
  // asked, and so is every field that differs of a record both added (bothAdded), and every
  // field he changed of a record that may be another (unsure).
  void PlanFields(int t, const TValues& base, const TValues& mine, bool bothAdded, bool unsure, const std::string& name,
                  std::vector<TAction>& sure, std::vector<TConflict>& conflicts) {
    const TValues& stored = theirs_[static_cast<std::size_t>(t)].base;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      const Variant &b = base[f], &m = mine[f], &x = stored[f];
      if (Same(m, b) || Same(x, m)) continue;
      // A row he typed takes its link to the person when it is stored: not his to differ in.
      if (bothAdded && Among(links_, fields_[f])) continue;
      TAction set{TAction::Set, t, static_cast<int>(f), m, {}, false};
      if (Same(x, b) && !bothAdded && !unsure) {
        sure.push_back(std::move(set));
        continue;
      }
      conflicts.push_back({{Title(), Format("%s %s：您录入的是“%s”，已存储的是“%s”", {name, DisplayName(fields_[f]), ShownIn(f, m), ShownIn(f, x)})},
                           index_, std::move(set)});
    }
  }

  // Whether another record of the list, read or read again, has this text in that column.
  bool TextShared(std::size_t column, const std::string& text) const {
    int seen = 0;
    auto count = [&](const TValues& v) {
      if (column < v.size() && !v[column].IsNull() && Trim(v[column].AsString()) == text) ++seen;
    };
    for (const TRecordVersions& r : theirs_)
      if (!r.blank) count(r.base);
    if (seen > 1) return true;
    seen = 0;
    for (const TRecordVersions& r : mine_)
      if (!r.blank) count(r.held ? r.base : r.now);
    return seen > 1;
  }

  TDataStorer& store_;
  int index_;
  TClientDS* node_ = nullptr;
  TKXDataSetInfo* entry_ = nullptr;
  bool query_ = false;
  std::vector<std::string> fields_;  // upper case, the node's data fields
  std::vector<std::string> allKeys_, links_, coded_;
  std::vector<int> own_;  // columns of the key fields that are no link to the master
  std::vector<TNumbered> numbered_;  // of own_, those the program numbers
  std::vector<TRecordVersions> mine_, theirs_;
  std::vector<bool> matched_;
  std::vector<bool> freed_;  // records read again that his removal takes out, or his addition takes
  std::vector<int> matchOf_;  // of each of his records read, the record read again it is (-1: none)
  std::vector<bool> byKey_;   // matched by its key alone
};

}  // namespace

std::string CatchUpQuestionText(const std::vector<TCatchUpConflict>& conflicts) {
  constexpr std::size_t kListed = 15;
  std::string out = "在您读入数据之后，其他用户修改了下列数据，与您的修改不同：";
  for (std::size_t i = 0; i < conflicts.size() && i < kListed; ++i) out += "\r\n" + conflicts[i].Words;
  if (conflicts.size() > kListed) out += Format("\r\n……共%d处", {static_cast<int>(conflicts.size())});
  return out + "\r\n\r\n" + kCatchUpQuestion;
}

TCatchUpResult CatchUpCopies(TDataStorer& store, const std::function<bool(const std::vector<TCatchUpConflict>&)>& ask) {
  TCatchUpResult out;
  TClientDS* root = store.ClientDS();
  TDataSet* people = root ? root->DataSet() : nullptr;
  if (!people || !people->Active() || store.Count() == 0) return out;
  store.PostAll();
  std::vector<TListCatchUp> lists;
  for (int i = 0; i < store.Count(); ++i) {
    lists.emplace_back(store, i);
    lists.back().ReadMine();
  }
  const bool modified = store.Modified();
  TListCatchUp& master = lists.front();
  const std::vector<std::string> keyFields = SplitFieldNames(PersonKeyFields(*root));
  std::vector<Variant> person;
  if (const TRecordVersions* held = master.FirstHeld())
    for (const std::string& k : keyFields) {
      const int c = master.Column(k);
      person.push_back(c >= 0 ? held->base[static_cast<std::size_t>(c)] : Variant::Null());
    }
  const bool personHeld =
      !person.empty() && std::none_of(person.begin(), person.end(), [](const Variant& v) { return v.IsNull(); });

  // The person the copies were read from is no longer in his view, or a person came to be
  // stored while the copies hold none read: the copies go, his changes with them.
  auto readPersonShown = [&] {
    people->First();
    store.LoadFromDatabase();
    out.Renewed = true;
  };
  if (!personHeld) {
    if (people->IsEmpty()) return out;  // nobody stored in his view: the copies stand
    if (modified && master.HoldsRecords())
      out.Told.push_back(
          "您在空白表单上录入的人员不能保存：在您读入数据之后，此文件夹中已经存入了一个人员的数据，一个文件夹只存放"
          "一个人员的数据。表单显示的是数据库中您可以看到的数据。");
    readPersonShown();
    return out;
  }
  std::string keyNames;
  for (const std::string& k : keyFields) keyNames += (keyNames.empty() ? "" : ";") + k;
  const TRecordVersions& held = *master.FirstHeld();
  const Variant heldKey = person.size() == 1 ? person[0] : Variant::FromArray(person);
  bool found = people->Locate(keyNames, heldKey, 0);
  // Under his number another person may be stored now (his was deleted and another typed,
  // or a package received), or he under another number: the record's identity tells.
  const auto* rows = dynamic_cast<const TKXCustomClientDataSet*>(people);
  if (held.tag != 0 && rows && (!found || rows->RecordTag() != held.tag)) {
    const bool another = found && rows->RecordTag() != 0;
    people->First();
    while (!people->Eof() && rows->RecordTag() != held.tag) people->Next();
    const bool himself = !people->Eof();
    // Under his number another person, and his identity on a person of another number: the
    // identity the copy gives him is the other person's.
    if (himself && another) {
      people->Locate(keyNames, heldKey, 0);
      throw EDataStorerError("文件中“" + master.Title() + "”的人员记录的标识是另一个人员的，文件可能已经损坏");
    }
    if (!himself && found) people->Locate(keyNames, heldKey, 0);
    found = found || himself;
  }
  const bool replaced = found && held.tag != 0 && rows && rows->RecordTag() != 0 && rows->RecordTag() != held.tag;
  if (!found || replaced) {
    if (modified) {
      const std::string name = master.NameOf(held.base);
      out.Told.push_back("您对“" + name + "”的修改不能保存：在您读入数据之后，" +
                         (replaced                         ? std::string("这个人员已被接收的报送或重新录入的数据替换，您的修改一项也没有保存")
                          : master.StoredOutOfSight(held) ? std::string("您已无权查看这个人员")
                                                           : std::string("这个人员已被删除")) +
                         "。表单显示的是数据库中您可以看到的数据。");
    }
    readPersonShown();
    return out;
  }

  // The person as the tables give him now, beside the copies: when they hold what the
  // copies were read with, the copies stay as they are.
  const std::vector<std::string> stored = store.DatabasePackets();
  bool unchanged = true;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].Query()) continue;
    lists[i].ReadTheirs(stored[i]);
    unchanged = unchanged && lists[i].Unchanged();
  }
  // No record of his copy is one of another list.
  for (std::size_t i = 0; i < lists.size(); ++i)
    for (std::size_t j = 0; j < lists.size(); ++j)
      if (i != j && !lists[i].Query() && !lists[j].Query()) lists[i].CheckNoneOf(lists[j].TheirTags(), lists[j].Title());
  if (unchanged) return out;

  // The copies as he left them, to be given back when reading again fails.
  TMemoryStream mine;
  store.SaveToStream(mine);
  auto giveBack = [&] {
    TMemoryStream back(mine.Bytes());
    store.LoadFromStream(back);
  };
  try {
    store.LoadFromDatabase();
    out.Renewed = true;
    std::vector<std::vector<TAction>> actions(lists.size());
    std::vector<TConflict> conflicts;
    for (std::size_t i = 0; i < lists.size(); ++i)
      if (!lists[i].Query()) lists[i].Plan(actions[i], conflicts, out.Told);
    if (!conflicts.empty()) {
      std::vector<TCatchUpConflict> words;
      for (const TConflict& c : conflicts) words.push_back(c.words);
      if (ask && ask(words))
        for (TConflict& c : conflicts) actions[static_cast<std::size_t>(c.copy)].push_back(std::move(c.action));
    }
    const bool any = std::any_of(actions.begin(), actions.end(), [](const auto& a) { return !a.empty(); });
    if (any)
      store.ChangeCopies([&](int index, TKXCustomClientDataSet& data) {
        lists[static_cast<std::size_t>(index)].Apply(actions[static_cast<std::size_t>(index)], data);
      });
    store.SetModified(any);
  } catch (...) {
    // Loading runs the form's events, which may raise: a catch block, not a guard.
    try {
      giveBack();
    } catch (...) {
      // the first error is the one reported
    }
    throw;
  }
  return out;
}
