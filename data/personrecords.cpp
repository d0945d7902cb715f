/*
 * Reads tables twice, once as the supplier stores them and once through the dictionary's view, and
 * counts a person's records in both readings. Rows are copied into memory and matched by joining
 * their link or key fields into one text. CountPersonRecords starts from the root's records of one
 * key, and CountBelow walks down the tree, using the records matched at one node as masters for
 * the next. LargestStoredValue goes another way: it scans the stored table directly and takes the
 * person from the root's working copy. Nothing is cached, so each call reads the tables again.
 */
#include "data/personrecords.h"

#include <memory>
#include <unordered_set>

#include "base/format.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"

namespace {

// A record's data fields by their upper-case names.
using TRecord = std::vector<std::pair<std::string, Variant>>;

// The pointer leads into the record and is good only as long as the record lives. Null means the
// record has no such field, which LinkText treats like an empty value.
const Variant* ValueOf(const TRecord& r, const std::string& field) {
  const std::string upper = UpperCase(field);
  for (const auto& [name, value] : r)
    if (name == upper) return &value;
  return nullptr;
}

// The values of fields of a record as one text, to compare links by.
std::string LinkText(const TRecord& r, const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) {
    const Variant* v = ValueOf(r, f);
    // The separator after each value keeps field borders apart: "ab","c" and "a","bc" would
    // otherwise both give "abc".
    text += (v && !v->IsEmptyOrNull() ? v->AsString() : std::string()) + '\x1f';
  }
  return text;
}

// Must build its text exactly as LinkText does, since People compares the two; the key's values
// must stand in the order of the key fields.
std::string KeyText(const std::vector<Variant>& key) {
  std::string text;
  for (const Variant& v : key) text += (v.IsEmptyOrNull() ? std::string() : v.AsString()) + '\x1f';
  return text;
}

// Every record of the dataset (opened here), its data fields only.
std::vector<TRecord> ReadAll(TDataSet& ds) {
  ds.Open();
  std::vector<TRecord> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    TRecord r;
    for (const auto& f : ds.Fields())
      if (f->FieldKind() == fk::fkData) r.emplace_back(UpperCase(f->FieldName()), f->AsVariant());
    out.push_back(std::move(r));
  }
  return out;
}

// The records of a table as stored (whatever the user may see), and as his view shows them.
struct TTableRecords {
  std::vector<TRecord> stored, shown;
};

TTableRecords ReadTable(TClientDS& root, const std::string& table) {
  TTableRecords t;
  std::unique_ptr<TDataSet> stored = root.Supplier().OpenTable(table, false, "", "");
  t.stored = ReadAll(*stored);
  std::unique_ptr<TDataSet> shown = root.Dictionary().InfoByName(table).OpenDataSet("");
  t.shown = ReadAll(*shown);
  return t;
}

// The records whose detail fields hold the master fields' values of one of the masters.
std::vector<TRecord> LinkedTo(const std::vector<TRecord>& records, const std::vector<std::string>& detailSide,
                              const std::vector<TRecord>& masters, const std::vector<std::string>& masterSide) {
  // A set, so a record is kept once even if several masters hold the same values. With empty field
  // lists every text would be empty and every record would match, so CountBelow checks the link
  // first.
  std::unordered_set<std::string> keys;
  for (const TRecord& m : masters) keys.insert(LinkText(m, masterSide));
  std::vector<TRecord> out;
  for (const TRecord& r : records)
    if (keys.count(LinkText(r, detailSide))) out.push_back(r);
  return out;
}

// Only one person's share of a table, where TTableRecords holds the whole of it.
struct TPersonSide {
  std::vector<TRecord> stored, shown;
};

// The counts of the node's lists and theirs; masters: the person's records of the node,
// person: his record of the root.
void CountBelow(TClientDS& root, TClientDS& node, const TPersonSide& person, const TPersonSide& masters,
                std::vector<TPersonTableRecords>& out) {
  for (int i = 0; i < node.GetChildCount(); ++i) {
    TClientDS& child = *node.GetChild(i);
    TKXDataSetInfo& info = root.Dictionary().InfoByName(child.DataSetName());
    // The nodes below a query are not visited either.
    if (info.IsQuery()) continue;  // a query stores nothing of its own
    const TMasterLink link = MasterLinkOf(child);
    const TPersonSide& tiedTo = link.ToRoot ? person : masters;
    TPersonTableRecords counts;
    counts.Title = child.AliasName();
    counts.Table = child.DataSetName();
    // A list tied to no person, or to no record of his, holds nothing of his; lists below
    // it that the root's table ties to him still may.
    TPersonSide mine;
    if (!link.Master.empty() && !tiedTo.stored.empty()) {
      const TTableRecords table = ReadTable(root, child.DataSetName());
      mine.stored = LinkedTo(table.stored, link.Detail, tiedTo.stored, link.Master);
      // Shown records are matched against shown masters only. If a person has two master records,
      // one of them hidden, with 3 and 2 records below, the list counts 5 stored and 3 shown, even
      // if its own view shows all 5.
      mine.shown = LinkedTo(table.shown, link.Detail, tiedTo.shown, link.Master);
    }
    counts.Stored = static_cast<int>(mine.stored.size());
    counts.Shown = static_cast<int>(mine.shown.size());
    // Added before going deeper, so a node comes before its lists and FirstHidden finds the upper
    // one first.
    out.push_back(counts);
    CountBelow(root, child, person, mine, out);
  }
}

// The root table's records of that key, or of every other key (every record when the key is
// empty).
std::vector<TRecord> People(const std::vector<TRecord>& all, const std::vector<std::string>& keyFields,
                            const std::vector<Variant>& key, bool others) {
  // With others false the matching records pass, with others true the rest do. An empty key lets
  // every record through whatever others says, so callers that want one person must turn it away
  // beforehand.
  const std::string wanted = KeyText(key);
  std::vector<TRecord> out;
  for (const TRecord& r : all)
    if (key.empty() || (LinkText(r, keyFields) == wanted) != others) out.push_back(r);
  return out;
}

}  // namespace

// The node's own link fields come first; the dictionary is asked only when there are none, and the
// first reference to the root's table wins.
TMasterLink MasterLinkOf(TClientDS& node) {
  TMasterLink link{node.DetailFieldList(), node.MasterFieldList()};
  TClientDS* root = node.Root();
  if (link.Master.empty() && node.Parent() && root) {
    for (const TKXReferInfo& r : node.Dictionary().InfoByName(node.DataSetName()).GetReferInfos().Refers)
      if (SameText(r.ReferTable, root->DataSetName())) {
        link = {SplitFieldNames(r.FieldNames), SplitFieldNames(r.ReferFields), true};
        break;
      }
  }
  // The two lists are paired by position, so lists of unequal length count as no link at all.
  if (link.Master.size() != link.Detail.size()) link = {};
  return link;
}

std::string PersonKeyFields(TClientDS& root) {
  return root.Dictionary().InfoByName(root.DataSetName()).GetFieldInfos().KeyFields();
}

std::vector<Variant> CurrentPersonKey(TClientDS& root) {
  TDataSet* ds = root.DataSet();
  if (!ds || !ds->Active() || ds->IsEmpty()) return {};
  std::vector<Variant> key;
  // Values follow the order of PersonKeyFields, which People relies on when it compares keys.
  for (const std::string& f : SplitFieldNames(PersonKeyFields(root))) key.push_back(ds->FieldByName(f)->AsVariant());
  return key;
}

std::vector<TPersonTableRecords> CountPersonRecords(TClientDS& root, const std::vector<Variant>& personKey) {
  std::vector<TPersonTableRecords> out;
  // An empty key would make People return everybody.
  if (personKey.empty()) return out;
  const std::vector<std::string> keyFields = SplitFieldNames(PersonKeyFields(root));
  const TTableRecords people = ReadTable(root, root.DataSetName());
  TPersonSide person;
  person.stored = People(people.stored, keyFields, personKey, false);
  person.shown = People(people.shown, keyFields, personKey, false);
  // The root's children have the root's records as masters, so the person is passed in both roles.
  // The root itself gets no entry in the result.
  CountBelow(root, root, person, person, out);
  return out;
}

std::string FirstHidden(const std::vector<TPersonTableRecords>& counts) {
  for (const TPersonTableRecords& c : counts)
    if (c.Stored > c.Shown) return c.Title;
  return {};
}

TOtherPeople CountOtherPeople(TClientDS& root, const std::vector<Variant>& personKey) {
  const std::vector<std::string> keyFields = SplitFieldNames(PersonKeyFields(root));
  const TTableRecords people = ReadTable(root, root.DataSetName());
  TOtherPeople out;
  out.Stored = static_cast<int>(People(people.stored, keyFields, personKey, true).size());
  out.Shown = static_cast<int>(People(people.shown, keyFields, personKey, true).size());
  return out;
}

bool PersonShown(TClientDS& root, const std::vector<Variant>& personKey) {
  if (personKey.empty()) return false;
  std::unique_ptr<TDataSet> shown = root.Dictionary().InfoByName(root.DataSetName()).OpenDataSet("");
  const std::vector<std::string> keyFields = SplitFieldNames(PersonKeyFields(root));
  return !People(ReadAll(*shown), keyFields, personKey, false).empty();
}

// A null b is tested first, so a search can start from an empty Variant. If either value is a
// string both are compared as text, where "9" is larger than "10"; as numbers 10 is larger.
bool LargerValue(const Variant& a, const Variant& b) {
  if (b.IsEmptyOrNull()) return true;
  if (a.Type() == VarType::String || b.Type() == VarType::String) return a.AsString() > b.AsString();
  return a.AsFloat() > b.AsFloat();
}

Variant LargestStoredValue(TClientDS& node, TBaseSupplyer& supplier, const std::string& field) {
  TClientDS* root = node.Root() ? node.Root() : &node;
  TMasterLink link;
  if (&node != root) {
    try {
      link = MasterLinkOf(node);
    } catch (const std::exception&) {
      return Variant();  // no description: nothing stored to count past
    }
  }
  const std::vector<std::string>&detail = link.Detail, &master = link.Master;
  // Stays empty for the root, so the link test below rejects no row and the whole table is
  // searched.
  std::vector<Variant> person;
  if (&node != root) {
    TDataSet* rootCopy = root->StoreDataSet();
    if (!rootCopy || !rootCopy->Active() || rootCopy->IsEmpty()) return Variant();
    for (const std::string& f : master) {
      const TField* m = rootCopy->FindField(f);
      if (!m) return Variant();
      person.push_back(m->AsVariant());
    }
  }
  Variant largest;
  try {
    std::unique_ptr<TDataSet> stored = supplier.OpenTable(node.DataSetName(), false, "", "");
    stored->Open();
    const TField* value = stored->FindField(field);
    if (!value) return Variant();
    std::vector<const TField*> links;
    // Runs parallel to person. A link field the stored table lacks gives null here, and then no
    // row matches.
    for (const std::string& f : detail) links.push_back(stored->FindField(f));
    for (stored->First(); !stored->Eof(); stored->Next()) {
      bool his = true;
      for (std::size_t i = 0; i < person.size() && his; ++i)
        his = links[i] && VariantsEqual(links[i]->AsVariant(), person[i]);
      // Blank text counts as no value; blobs are not turned into text for this test.
      if (!his || value->IsNull() || (!value->IsBlob() && Trim(value->AsString()).empty())) continue;
      // For 7, 12, 9 the largest goes from empty to 7, then 12, and stays there.
      if (LargerValue(value->AsVariant(), largest)) largest = value->AsVariant();
    }
  } catch (const std::exception&) {
    return Variant();  // an unreadable table: the copy's own rows decide
  }
  return largest;
}
