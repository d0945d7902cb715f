// Seeded random operations on the client dataset and on a plain list of rows, compared
// after every step: appends, edits, deletes, save points rolled back to, merged change
// logs, index changes and a round trip through a packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/stream.h"
#include "db/clientdataset.h"
#include "db/dsengine.h"

namespace {

struct Row {
  int id;
  std::string name;
  int n;
};

enum class Order { Physical, ById, ByNameThenId, ByNDescending };

class Model {
 public:
  std::vector<Row> rows;  // in the order they were appended

  std::vector<Row> Sorted(Order order) const {
    std::vector<Row> out = rows;
    switch (order) {
      case Order::Physical: break;
      case Order::ById:
        std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
        break;
      case Order::ByNameThenId:
        std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
          return a.name != b.name ? a.name < b.name : a.id < b.id;
        });
        break;
      case Order::ByNDescending:
        std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
          return a.n != b.n ? a.n > b.n : a.id > b.id;
        });
        break;
    }
    return out;
  }
};

void SetOrder(TKXClientDataSet& ds, Order order) {
  switch (order) {
    case Order::Physical: ds.SetIndexFieldNames(""); break;
    case Order::ById: ds.SetIndexFieldNames("ID"); break;
    case Order::ByNameThenId: ds.SetIndexFieldNames("NAME;ID"); break;
    case Order::ByNDescending: ds.SetIndexName("NDESC"); break;
  }
}

std::vector<Row> Rows(TKXClientDataSet& ds) {
  std::vector<Row> out;
  for (ds.First(); !ds.Eof(); ds.Next())
    out.push_back({ds.FieldByName("ID")->AsInteger(), ds.FieldByName("NAME")->AsString(), ds.FieldByName("N")->AsInteger()});
  return out;
}

std::string Describe(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += std::to_string(r.id) + ":" + r.name + ":" + std::to_string(r.n) + " ";
  return s;
}

class ClientDataSetModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(ClientDataSetModel, RandomOperationsAgreeWithAPlainList) {
  std::mt19937 rng(GetParam());
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  TKXClientDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("NAME", ftString, 8);
  ds.FieldDefs().Add("N", ftInteger);
  ds.CreateDataSet();
  ds.AddIndex("NDESC", "N;ID", 0, "N;ID");
  Model model;
  Order order = Order::Physical;
  int nextId = 1;
  std::vector<std::pair<int, Model>> savePoints;  // engine save point, model then
  const char* names[] = {"a", "b", "c", "dd", "e"};

  for (int step = 0; step < 400; ++step) {
    const int op = pick(100);
    std::string what;
    try {
    if (op < 35 || model.rows.empty()) {
      const Row r{nextId++, names[pick(5)], pick(20)};
      ds.AppendRecord({r.id, r.name, r.n});
      model.rows.push_back(r);
      what = "append " + std::to_string(r.id);
    } else if (op < 55) {
      Row& r = model.rows[static_cast<std::size_t>(pick(static_cast<int>(model.rows.size())))];
      ASSERT_TRUE(ds.Locate("ID", Variant(r.id), 0));
      ds.Edit();
      r.name = names[pick(5)];
      r.n = pick(20);
      ds.FieldByName("NAME")->SetAsString(r.name);
      ds.FieldByName("N")->SetAsInteger(r.n);
      ds.Post();
      what = "edit " + std::to_string(r.id);
    } else if (op < 70) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(model.rows.size())));
      ASSERT_TRUE(ds.Locate("ID", Variant(model.rows[at].id), 0));
      ds.Delete();
      what = "delete " + std::to_string(model.rows[at].id);
      model.rows.erase(model.rows.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 78) {
      savePoints.emplace_back(ds.SavePoint(), model);
      what = "save point";
    } else if (op < 84 && !savePoints.empty()) {
      const std::size_t back = static_cast<std::size_t>(pick(static_cast<int>(savePoints.size())));
      ds.SetSavePoint(savePoints[back].first);
      model = savePoints[back].second;
      savePoints.resize(back);
      what = "back to a save point";
    } else if (op < 88) {
      ds.MergeChangeLog();
      savePoints.clear();
      EXPECT_EQ(ds.ChangeCount(), 0);
      what = "merge";
    } else if (op < 96) {
      order = static_cast<Order>(pick(4));
      SetOrder(ds, order);
      what = "order " + std::to_string(static_cast<int>(order));
    } else {
      // Through a packet and back: the rows (with their change log) and the named index
      // survive.
      SetOrder(ds, Order::Physical);
      TMemoryStream packet;
      ds.SaveToStream(packet);
      packet.SetPosition(0);
      ds.LoadFromStream(packet);
      ASSERT_GE(ds.IndexDefs().IndexOf("NDESC"), 0);
      SetOrder(ds, order);
      savePoints.clear();
      what = "packet round trip";
    }
    } catch (const std::exception& e) {
      FAIL() << "seed " << GetParam() << ", step " << step << ": " << what << ": " << e.what();
    }
    // Deleting and rolling back change the physical place of rows in ways a plain list
    // does not follow; in physical order only the set of rows is compared.
    std::vector<Row> got = Rows(ds), want = model.Sorted(order);
    if (order == Order::Physical) {
      auto byId = [](const Row& a, const Row& b) { return a.id < b.id; };
      std::sort(got.begin(), got.end(), byId);
      std::sort(want.begin(), want.end(), byId);
    }
    ASSERT_EQ(Describe(got), Describe(want)) << "seed " << GetParam() << ", step " << step << ": " << what;
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(model.rows.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ClientDataSetModel, ::testing::Values(1u, 2u, 3u, 20240607u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace

// The blocked order of an index against a plain vector: inserts and removals anywhere,
// across block splits and emptied blocks, and searches for a leading part.
TEST(OrderList, AgreesWithAVector) {
  std::mt19937 rng(7);
  dsengine::OrderList list;
  std::vector<int> plain;
  for (int step = 0; step < 20000; ++step) {
    int action = static_cast<int>(rng() % 10);
    if (action < 6 || plain.empty()) {
      int pos = static_cast<int>(rng() % (plain.size() + 1));
      if (step < 4000) pos = static_cast<int>(plain.size());  // long appends split blocks
      list.insert(pos, step);
      plain.insert(plain.begin() + pos, step);
    } else if (action < 9) {
      int pos = static_cast<int>(rng() % plain.size());
      list.erase(pos);
      plain.erase(plain.begin() + pos);
    } else if (step % 97 == 0) {
      list.assign(plain);
    }
    ASSERT_EQ(list.size(), static_cast<int>(plain.size()));
    if (step % 251 == 0) {
      for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(list[static_cast<int>(i)], plain[i]) << step;
      if (!plain.empty()) {
        int cut = static_cast<int>(rng() % plain.size());
        int id = plain[static_cast<std::size_t>(cut)];
        // Ids before `cut` satisfy the predicate: a leading part.
        std::vector<char> leading(static_cast<std::size_t>(step + 1), 0);
        for (int i = 0; i < cut; ++i) leading[static_cast<std::size_t>(plain[static_cast<std::size_t>(i)])] = 1;
        EXPECT_EQ(list.PartitionPoint([&](int x) { return leading[static_cast<std::size_t>(x)] != 0; }), cut);
        EXPECT_EQ(list.IndexOf(id), cut);
      }
      EXPECT_EQ(list.IndexOf(-5), -1);
    }
  }
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.PartitionPoint([](int) { return true; }), 0);
}

// A list with key prefixes, filled the way an index fills it: each id goes where the
// prefixes put it, or where the ids' full keys put it when the prefixes cannot tell (short
// prefixes, equal keys), found first or found and inserted in one step; removals anywhere;
// a list built at once in the middle; enough ids for many leaves and groups. Every
// position read right after a change must be current.
TEST(OrderList, WithPrefixesKeepsKeyOrderThroughInsertsAndRemovals) {
  using dsengine::KeyPrefix;
  std::mt19937 rng(5);
  std::vector<std::uint32_t> keyOf;  // by id
  auto prefixOf = [&](int id) {
    const std::uint32_t key = keyOf[static_cast<std::size_t>(id)];
    KeyPrefix p;
    for (int i = 0; i < 4; ++i) p.bytes[i] = static_cast<std::uint8_t>(key >> (24 - 8 * i));
    p.length = id % 5 == 0 ? 2 : 4;  // some prefixes too short to order their keys
    return p;
  };
  auto less = [&](int a, int b) {
    const auto ka = keyOf[static_cast<std::size_t>(a)], kb = keyOf[static_cast<std::size_t>(b)];
    return ka != kb ? ka < kb : a < b;
  };
  dsengine::OrderList list;
  list.assign({}, {});
  std::vector<int> plain;
  for (int step = 0; step < 60000; ++step) {
    if (rng() % 4 != 0 || plain.empty()) {
      const int id = static_cast<int>(keyOf.size());
      keyOf.push_back(static_cast<std::uint32_t>(rng() % 40000));  // equal keys now and then
      const auto expected = std::lower_bound(plain.begin(), plain.end(), id, less) - plain.begin();
      const auto before = [&](int x) { return less(x, id); };
      int pos;
      if (step % 2 == 0) {  // the search, then the insert at its position
        pos = list.PartitionPoint(prefixOf(id), before);
        ASSERT_EQ(pos, expected) << step;
        list.insert(pos, id, prefixOf(id));
      } else {  // both in one
        pos = list.InsertByKey(prefixOf(id), before, id);
        ASSERT_EQ(pos, expected) << step;
      }
      plain.insert(plain.begin() + pos, id);
      ASSERT_EQ(list[pos], id) << step;
    } else {
      const int pos = static_cast<int>(rng() % plain.size());
      list.erase(pos);
      plain.erase(plain.begin() + pos);
      if (pos < static_cast<int>(plain.size())) {
        ASSERT_EQ(list[pos], plain[static_cast<std::size_t>(pos)]) << step;
      }
    }
    ASSERT_EQ(list.size(), static_cast<int>(plain.size()));
    if (step == 30000) {
      std::vector<KeyPrefix> prefixes;
      for (int id : plain) prefixes.push_back(prefixOf(id));
      list.assign(plain, prefixes);
    }
    if (step % 4999 == 0) {
      for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(list[static_cast<int>(i)], plain[i]) << step;
      const std::size_t at = rng() % plain.size();
      EXPECT_EQ(list.IndexOf(plain[at]), static_cast<int>(at));
    }
  }
  EXPECT_GT(list.size(), 20000);  // many leaves, many groups
  // Emptied down to nothing, leaves and groups going as they empty: the searches still
  // find every id that is left.
  while (!plain.empty()) {
    const auto pos = static_cast<std::size_t>(rng() % plain.size());
    list.erase(static_cast<int>(pos));
    plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(pos));
    if (plain.empty() || plain.size() % 37 != 0) continue;
    const int id = plain[static_cast<std::size_t>(rng() % plain.size())];
    const auto expected = std::lower_bound(plain.begin(), plain.end(), id, less) - plain.begin();
    ASSERT_EQ(list.PartitionPoint(prefixOf(id), [&](int x) { return less(x, id); }), expected);
    ASSERT_EQ(list.PartitionPoint([&](int x) { return less(x, id); }), expected);
  }
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.PartitionPoint(KeyPrefix{}, [](int) { return true; }), 0);
}

// An index keeps a short prefix of each key beside the row's id and orders by it where it
// can: after inserts in random order and removals, every index must still list the rows
// in the order the full comparison gives (ties by row), whatever the field types, signs,
// descending fields, texts longer than the prefix, nulls and minus zero.
TEST(IndexOrder, KeyPrefixesOrderAsTheFullComparisonDoes) {
  using namespace dsengine;
  std::vector<FieldDesc> fields;
  auto field = [&](const char* name, TFieldType type, int size) {
    FieldDesc f;
    f.name = name;
    f.type = type;
    f.size = size;
    fields.push_back(f);
  };
  field("S", ftString, 40);
  field("I", ftInteger, 0);
  field("F", ftFloat, 0);
  field("L", ftLargeint, 0);
  field("W", ftSmallint, 0);
  field("B", ftBoolean, 0);
  field("D", ftBCD, 2);
  auto table = std::make_shared<Table>(fields);
  struct Case {
    const char* what;
    std::vector<int> fields;
    std::vector<bool> descending, caseInsensitive;
  };
  const std::vector<Case> cases = {
      {"text then integer", {0, 1}, {false, false}, {false, false}},
      {"integer descending then text", {1, 0}, {true, false}, {false, false}},
      {"float then large integer", {2, 3}, {false, false}, {false, false}},
      {"text without regard to case, then integer", {0, 1}, {false, false}, {true, false}},
      {"small integer, boolean, text descending", {4, 5, 0}, {false, false, true}, {false, false, false}},
      {"large integer descending, float descending", {3, 2}, {true, true}, {false, false}},
      {"decimal then integer", {6, 1}, {false, false}, {false, false}},
  };
  std::vector<std::shared_ptr<Index>> indexes;
  for (const Case& c : cases) {
    IndexDesc d;
    d.name = c.what;
    d.fields = c.fields;
    d.descending = c.descending;
    d.caseInsensitive = c.caseInsensitive;
    indexes.push_back(table->AddIndex(d, true));
  }
  const std::vector<std::string> texts = {"", "a", "A", "ab", "abc", "b", "张三", "张", "第12处", "第1处",
                                          "a long text that runs past the prefix 1", "a long text that runs past the prefix 2"};
  const std::vector<int> ints = {0, -1, 1, -2147483647 - 1, 2147483647, 7, -7};
  const std::vector<double> floats = {0.0, -0.0, 1.5, -1.5, 1e300, -1e300, 2.5e-310, -2.5e-310};
  const std::vector<std::int64_t> larges = {0, -1, 1, INT64_MIN, INT64_MAX};
  std::mt19937 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<int> live;
  for (int n = 0; n < 3000; ++n) {
    dsengine::Row row = table->BlankRow();
    auto maybeNull = [&](int f, Variant v) { table->SetValue(row, f, rng() % 9 == 0 ? Variant::Null() : v); };
    maybeNull(0, Variant(texts[pick(texts.size())]));
    maybeNull(1, Variant(ints[pick(ints.size())]));
    maybeNull(2, Variant(floats[pick(floats.size())]));
    maybeNull(3, Variant(larges[pick(larges.size())]));
    maybeNull(4, Variant(static_cast<int>(pick(5)) - 2));
    maybeNull(5, Variant(rng() % 2 == 0));
    maybeNull(6, Variant::FromDecimal(std::to_string(static_cast<int>(pick(7)) - 3) + ".25"));
    live.push_back(table->InsertRow(std::move(row), -1));
    if (n % 4 == 3) {  // a removal now and then, found through the index by its key
      std::size_t at = pick(live.size());
      table->DeleteRow(live[at]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Index& ix = *indexes[i];
    const OrderList& o = ix.Order();
    ASSERT_EQ(o.size(), static_cast<int>(live.size()));
    for (int p = 1; p < o.size(); ++p) {
      const int a = o[p - 1], b = o[p];
      const int c = ix.CompareKeys(table->RowAt(a).data.data(), table->RowAt(b).data.data());
      ASSERT_TRUE(c < 0 || (c == 0 && a < b)) << "rows " << a << " and " << b << " at " << p;
    }
  }
}

// A table keeps its rows' bytes in an arena of its own: rows edited over and over keep
// their latest values when a merge gives the arena's spent bytes back, undo and edits go
// on after it, and a copy of a row taken out of the table stays whole after the table is
// gone (the sanitizers see a copy that still points into the arena).
TEST(TableRows, KeepTheirValuesThroughEditsCompactionAndCopies) {
  using namespace dsengine;
  std::vector<FieldDesc> fields(2);
  fields[0].name = "ID";
  fields[0].type = ftInteger;
  fields[1].name = "TEXT";
  fields[1].type = ftString;
  fields[1].size = 250;
  auto table = std::make_shared<Table>(fields);
  auto text = [](int id, int round) { return std::string(200, static_cast<char>('a' + round % 26)) + std::to_string(id); };
  auto row = [&](int id, int round) {
    dsengine::Row r = table->BlankRow();
    table->SetValue(r, 0, Variant(id));
    table->SetValue(r, 1, Variant(text(id, round)));
    return r;
  };
  const int kRows = 100, kRounds = 60;
  for (int id = 0; id < kRows; ++id) ASSERT_EQ(table->InsertRow(row(id, 0), -1), id);
  for (int round = 1; round <= kRounds; ++round)
    for (int id = 0; id < kRows; ++id) table->ModifyRow(id, row(id, round));
  auto expectRound = [&](int round) {
    for (int id = 0; id < kRows; ++id) {
      ASSERT_EQ(table->GetValue(table->RowAt(id), 0).AsInteger(), id);
      ASSERT_EQ(table->GetValue(table->RowAt(id), 1).AsString(), text(id, round)) << id;
    }
  };
  expectRound(kRounds);
  const std::size_t spent = table->ArenaBytes();
  EXPECT_GT(spent, std::size_t(kRows) * kRounds * 200);

  table->AcceptChanges();
  expectRound(kRounds);
  EXPECT_LT(table->ArenaBytes(), spent / 10);

  table->ModifyRow(7, row(7, kRounds + 1));
  EXPECT_EQ(table->GetValue(table->RowAt(7), 1).AsString(), text(7, kRounds + 1));
  table->UndoLastChange();
  expectRound(kRounds);
  EXPECT_EQ(table->InsertRow(row(kRows, 3), -1), kRows);

  dsengine::Row copy = table->RowAt(kRows);
  const std::vector<std::uint8_t> bytes(copy.data.begin(), copy.data.end());
  table.reset();
  EXPECT_EQ(std::vector<std::uint8_t>(copy.data.begin(), copy.data.end()), bytes);
}

// Rows inserted one after another share one entry of the change log, yet each insert is a
// change of its own: reverting a row from the start, the middle or the end of such a run,
// and rolling back to a save point inside it, undo exactly those inserts.
TEST(TableChangeLog, InsertsInARunAreRevertedAndRolledBackOneByOne) {
  using namespace dsengine;
  struct Case {
    int revert;
    std::vector<int> afterRollBack;  // to three changes
  };
  for (const Case& c : std::vector<Case>{{0, {1, 2, 3}}, {2, {0, 1, 3}}, {4, {0, 1, 2}}}) {
    SCOPED_TRACE(c.revert);
    std::vector<FieldDesc> fields(1);
    fields[0].name = "N";
    fields[0].type = ftInteger;
    auto table = std::make_shared<Table>(fields);
    auto row = [&](int n) {
      dsengine::Row r = table->BlankRow();
      table->SetValue(r, 0, Variant(n));
      return r;
    };
    for (int id = 0; id < 5; ++id) table->InsertRow(row(id), -1);
    table->ModifyRow(1, row(100));
    EXPECT_EQ(table->ChangeCount(), 6);
    EXPECT_EQ(table->LastChangedRow(), 1);

    table->RevertRecord(c.revert);
    EXPECT_EQ(table->ChangeCount(), 5);
    std::vector<int> live = {0, 1, 2, 3, 4};
    live.erase(live.begin() + c.revert);
    EXPECT_EQ(table->DefaultOrder(), live);

    table->RollBack(3);
    EXPECT_EQ(table->ChangeCount(), 3);
    EXPECT_EQ(table->DefaultOrder(), c.afterRollBack);
    EXPECT_EQ(table->GetValue(table->RowAt(1), 0).AsInteger(), 1);
    EXPECT_EQ(table->LastChangedRow(), c.afterRollBack.back());
    table->RollBack(0);
    EXPECT_TRUE(table->DefaultOrder().empty());
    EXPECT_EQ(table->LastChangedRow(), -1);
  }
}

// A large table keeps its later rows in other blocks than its first ones: every row reads
// back what was put in it, at the edge between the kinds of blocks too.
TEST(TableRows, ALargeTableReadsBackEveryRow) {
  using namespace dsengine;
  std::vector<FieldDesc> fields(1);
  fields[0].name = "ID";
  fields[0].type = ftInteger;
  auto table = std::make_shared<Table>(fields);
  dsengine::Row model = table->BlankRow();
  table->SetValue(model, 0, Variant(0));
  const int slot = table->Fields()[0].slot;
  const int kRows = 200000;  // past the small blocks (131,072 rows)
  for (std::int32_t id = 0; id < kRows; ++id) {
    dsengine::Row r = model;
    std::memcpy(r.data.data() + slot, &id, sizeof id);
    ASSERT_EQ(table->InsertRow(std::move(r), -1), id);
  }
  for (int id = 0; id < kRows; ++id) ASSERT_EQ(table->GetValue(table->RowAt(id), 0).AsInteger(), id);
  EXPECT_THROW(table->RowAt(kRows), std::out_of_range);
}
