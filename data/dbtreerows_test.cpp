// Aggregates that read the rows of a client dataset directly, against the same aggregates
// walking the dataset record by record and against a plain model of the records, over
// random trees: nulls, a change log with inserted, changed and deleted rows, an index
// that is not the order of insertion, a filter, and a detail below the detail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "data/dbtree_test_fixture.h"
#include "data/dbtreeexpr.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace {

// One detail record as the model keeps it: nullopt for a null value.
struct TModelRow {
  // Holds the M__ID value of the record's master, 0 to kMasters - 1; it is stored in D__ID, the
  // field that links a detail to its master.
  int Master = 0;
  int K = 0;  // unique: the index orders by it
  std::optional<int> N;
  std::optional<double> F;
  std::optional<double> B;  // a decimal of quarters, exact as a double
  std::optional<std::string> S;
  std::optional<double> Day, Stamp;
  std::optional<bool> Ok;
  std::optional<int> W;
  std::vector<int> G;  // values of the records below it
};

// Pick(0, 5) indexes this table, so its range must change with the number of entries. The empty
// text is there on purpose: it is a value and not a null, and the null-counting case must tell the
// two apart.
const char* const kTexts[] = {"甲", "乙丙", "abc", "", "丁 x", "戊戊戊戊戊"};

// A master with details D and, below D, details G; built from the model and changed
// after the change log was merged, so that the log holds every kind of change.
class RowsTree {
 public:
  // The steps depend on their order: fill the datasets, merge the log, change records so that the
  // log has something in it, then set the indexes and link the nodes. Until the link is made,
  // Locate can reach the details of every master, which the changes and the read-back of
  // date-times need.
  explicit RowsTree(std::uint32_t seed) : rng_(seed) {
    root_ = TClientDS::Create();
    auto m = std::make_unique<TKXClientDataSet>();
    m->FieldDefs().Add("M__ID", ftInteger);
    m->CreateDataSet();
    for (int i = 0; i < kMasters; ++i) m->AppendRecord({Variant(i)});
    m->MergeChangeLog();
    TDataSetNode mv;
    mv.AliasName = "M";
    root_->SetNodeValues(mv, "M__ID");
    root_->SetDataSet(std::move(m));

    auto d = std::make_unique<TKXClientDataSet>();
    d->FieldDefs().Add("D__ID", ftInteger);
    d->FieldDefs().Add("D__K", ftInteger);
    d->FieldDefs().Add("D__N", ftInteger);
    d->FieldDefs().Add("D__F", ftFloat);
    d->FieldDefs().Add("D__B", ftBCD, 2);
    d->FieldDefs().Add("D__S", ftString, 12);
    d->FieldDefs().Add("D__DAY", ftDate);
    d->FieldDefs().Add("D__T", ftDateTime);
    d->FieldDefs().Add("D__OK", ftBoolean);
    d->FieldDefs().Add("D__W", ftSmallint);
    d->CreateDataSet();
    // The raw pointers taken here outlive the moves into Link further down: moving a unique_ptr
    // hands over ownership, while the dataset object stays where it is.
    dds_ = d.get();
    auto g = std::make_unique<TKXClientDataSet>();
    g->FieldDefs().Add("G__K", ftInteger);
    g->FieldDefs().Add("G__SEQ", ftInteger);
    g->FieldDefs().Add("G__X", ftInteger);
    g->CreateDataSet();
    gds_ = g.get();

    // Keys in random order: the index order is not the order of insertion.
    std::vector<int> keys(400);
    // 400 keys are more than enough: five masters with at most 25 details each, plus 10 late
    // inserts, use no more than 135, so next never runs off the end.
    for (int i = 0; i < 400; ++i) keys[static_cast<std::size_t>(i)] = i;
    std::shuffle(keys.begin(), keys.end(), rng_);
    std::size_t next = 0;
    for (int master = 0; master < kMasters; ++master) {
      // The childless master makes every aggregate run over an empty detail at least once per seed
      // and filter setting.
      const int count = master == 1 ? 0 : Pick(0, 25);  // master 1 has no details
      for (int i = 0; i < count; ++i) Append(master, keys[next++]);
    }
    // What has been appended so far becomes the merged base. Only the edits, deletions and inserts
    // made after this point remain as entries in the log.
    dds_->MergeChangeLog();
    gds_->MergeChangeLog();
    // The change log: changed, deleted and inserted rows.
    for (int i = 0; i < 15; ++i) {
      // The same record may be drawn more than once; dataset and model then both keep the last
      // values written.
      const int k = model_[static_cast<std::size_t>(Pick(0, static_cast<int>(model_.size()) - 1))].K;
      Find(k);
      dds_->Edit();
      TModelRow& r = ModelOf(k);
      r.N = Maybe(Pick(-50, 50));
      Put("D__N", r.N);
      r.S = Maybe(std::string(kTexts[Pick(0, 5)]));
      Put("D__S", r.S);
      dds_->Post();
    }
    for (int i = 0; i < 10 && !model_.empty(); ++i) {
      const std::size_t at = static_cast<std::size_t>(Pick(0, static_cast<int>(model_.size()) - 1));
      Find(model_[at].K);
      dds_->Delete();
      // The model loses the record's G values together with it. The rows in the G dataset stay,
      // but no remaining detail has their key, and since keys are handed out once, none will get
      // it later.
      model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (int i = 0; i < 10; ++i) {
      const int master = Pick(0, kMasters - 1);
      // Inserts meant for master 1 go to master 0, so master 1 stays without details.
      Append(master == 1 ? 0 : master, keys[next++]);
    }
    // The model keeps date-times as the dataset gives them back.
    for (TModelRow& r : model_) {
      // Values are compared as doubles with ==, so a date-time that the dataset stores in a
      // rounded form would otherwise differ from the model in its last digits.
      Find(r.K);
      if (r.Stamp) r.Stamp = dds_->FieldByName("D__T")->AsDateTime();
    }

    // The first index field is the one the master link matches, so the details of one master come
    // in the order of D__K. Shown sorts the model the same way; joined texts and floating-point
    // sums depend on that order.
    dds_->SetIndexFieldNames("D__ID;D__K");
    gds_->SetIndexFieldNames("G__K;G__SEQ");
    // D has to be linked before G, because G takes its master source from D's node and its link
    // value from D__K.
    dNode_ = Link(*root_, "D", "M__ID", std::move(d));
    gNode_ = Link(*dNode_, "G", "D__K", std::move(g));
    root_->DataSet()->Open();
    root_->SetActive(true);
  }

  TClientDS* Root() const { return root_.get(); }
  TClientDS* D() const { return dNode_; }
  TClientDS* G() const { return gNode_; }
  TKXClientDataSet& DataSetD() const { return *dds_; }
  TKXClientDataSet& DataSetG() const { return *gds_; }
  TDataSet& Master() const { return *root_->DataSet(); }

  // The details of the current master the dataset shows: by key, through the filter.
  std::vector<const TModelRow*> Shown(bool filtered) const {
    // The result belongs to the master record current at the time of the call, so the caller must
    // have moved there first. The argument filtered has to match the filter state of the D
    // dataset.
    const int master = Master().FieldByName("M__ID")->AsInteger();
    std::vector<const TModelRow*> out;
    for (const TModelRow& r : model_)
      if (r.Master == master && (!filtered || r.K < kFilterBelow)) out.push_back(&r);
    // The model is kept in the order of insertion, in which the keys are shuffled. The pointers
    // stay valid because nothing changes the model after the constructor.
    std::sort(out.begin(), out.end(), [](const TModelRow* a, const TModelRow* b) { return a->K < b->K; });
    return out;
  }

  static constexpr int kMasters = 6;
  // The test builds the dataset's filter text from this same constant, which keeps filter and
  // model in step. With keys from 0 to 399, each master usually has records on both sides of the
  // limit.
  static constexpr int kFilterBelow = 250;

 private:
  // Both ends are included, so Pick(0, 5) can give six different values.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // A value, or null about one time in six.
  template <class T>
  std::optional<T> Maybe(T v) {
    // The value was already drawn as the argument, so a null uses up as many random draws as a
    // value does.
    if (Pick(0, 5) == 0) return std::nullopt;
    return v;
  }
  template <class T>
  void Put(const char* name, const std::optional<T>& v) {
    TField* f = dds_->FieldByName(name);
    // An edited record may hold a value from before, so a null must be written explicitly. Append
    // can skip null fields where it sets them directly, because the record is new.
    if (!v) f->Clear();
    else f->SetAsVariant(Variant(*v));
  }
  void Find(int k) { EXPECT_TRUE(dds_->Locate("D__K", Variant(k), 0)) << k; }
  // The key must belong to a record in the model, since the search result is dereferenced
  // directly. The reference holds only until a record is added or erased.
  TModelRow& ModelOf(int k) {
    return *std::find_if(model_.begin(), model_.end(), [&](const TModelRow& r) { return r.K == k; });
  }

  void Append(int master, int k) {
    TModelRow r;
    r.Master = master;
    r.K = k;
    r.N = Maybe(Pick(-50, 50));
    // The added 0.1 has no exact binary form, so these sums show a difference in the order of
    // addition. The quarters in B add up exactly: -400 gives -100.0 there, but about -49.9 here.
    r.F = Maybe(Pick(-400, 400) / 8.0 + 0.1);
    r.B = Maybe(Pick(-400, 400) / 4.0);
    r.S = Maybe(std::string(kTexts[Pick(0, 5)]));
    r.Day = Maybe(static_cast<double>(43831 + Pick(0, 400)));
    // The largest time part is 86399 / 86400, just below 1, so it never carries over into the next
    // day.
    r.Stamp = Maybe(43831 + Pick(0, 400) + Pick(0, 86399) / 86400.0);
    r.Ok = Maybe(Pick(0, 3) != 0);
    // Each value fits a 16-bit field, but two of them, such as 30000 + 30000, already do not; the
    // sum has to be kept in a wider type.
    r.W = Maybe(Pick(-30000, 30000));
    dds_->Append();
    dds_->FieldByName("D__ID")->SetAsInteger(master);
    dds_->FieldByName("D__K")->SetAsInteger(k);
    Put("D__N", r.N);
    Put("D__F", r.F);
    if (r.B) dds_->FieldByName("D__B")->SetAsFloat(*r.B);
    if (r.S) dds_->FieldByName("D__S")->SetAsString(*r.S);
    if (r.Day) dds_->FieldByName("D__DAY")->SetAsDateTime(*r.Day);
    if (r.Stamp) dds_->FieldByName("D__T")->SetAsDateTime(*r.Stamp);
    if (r.Ok) dds_->FieldByName("D__OK")->SetAsBoolean(*r.Ok);
    Put("D__W", r.W);
    dds_->Post();
    // A detail gets zero to three rows below it, so the nested aggregates also meet details with
    // nothing to count.
    for (int i = 0, n = Pick(0, 3); i < n; ++i) {
      const int x = Pick(-5, 5);
      gds_->AppendRecord({Variant(k), Variant(i), Variant(x)});
      r.G.push_back(x);
    }
    model_.push_back(std::move(r));
  }

  static TClientDS* Link(TClientDS& parent, const char* alias, const char* masterFields,
                         std::unique_ptr<TKXClientDataSet> ds) {
    TClientDS* n = TClientDS::Create(parent);
    TDataSetNode v;
    v.AliasName = alias;
    v.MasterFields = masterFields;
    // The index names are read from the dataset, so SetIndexFieldNames must have been called
    // before Link.
    v.IndexFields = ds->IndexFieldNames();
    n->SetNodeValues(v, "");
    ds->SetMasterFields(masterFields);
    ds->SetMasterSource(parent.DataSource());
    // After this move ds is empty; everything that is set on the dataset has to come before it.
    n->SetDataSet(std::move(ds));
    parent.AddChild(n);
    return n;
  }

  std::mt19937 rng_;
  std::unique_ptr<TClientDS> root_;
  TClientDS* dNode_ = nullptr;
  TClientDS* gNode_ = nullptr;
  TKXClientDataSet* dds_ = nullptr;
  TKXClientDataSet* gds_ = nullptr;
  std::vector<TModelRow> model_;
};

// What an expression gave and where it left the details.
struct TOutcome {
  TExprValueNode Value;
  bool DEof = false, DBof = false;
  // DKey, like GSeq below, is -1 when its dataset is empty. Real keys and sequence numbers start
  // at 0, so the two cannot be mixed up.
  int DRecNo = 0, DKey = 0, DScrolls = 0;
  TDataSetState DState = dsInactive;
  bool GEof = false;
  int GRecNo = 0, GSeq = 0;
};

// Each call builds a new expression, so nothing carries over from one evaluation to the next
// except the position of the datasets. A text that does not compile is reported as a failure and
// gives the default outcome.
TOutcome Evaluate(RowsTree& t, const std::string& text, bool readRows) {
  TClientDSExpression e(t.Root());
  e.ReadRows = readRows;
  TOutcome o;
  try {
    e.SetText(text);
  } catch (const std::exception& ex) {
    ADD_FAILURE() << text << ": " << ex.what();
    return o;
  }
  // The handler holds a reference to the local o, so it is attached only around Calculate and
  // removed before the function returns. This also keeps scrolls caused by other steps out of the
  // count.
  t.DataSetD().AfterScroll = [&o](TDataSet&) { ++o.DScrolls; };
  e.Calculate(o.Value);
  t.DataSetD().AfterScroll = nullptr;
  TKXClientDataSet& d = t.DataSetD();
  o.DEof = d.Eof();
  o.DBof = d.Bof();
  o.DRecNo = d.RecNo();
  o.DKey = d.IsEmpty() ? -1 : d.FieldByName("D__K")->AsInteger();
  o.DState = d.State();
  TKXClientDataSet& g = t.DataSetG();
  o.GEof = g.Eof();
  o.GRecNo = g.RecNo();
  o.GSeq = g.IsEmpty() ? -1 : g.FieldByName("G__SEQ")->AsInteger();
  return o;
}

// 17 significant digits are enough to tell any two different doubles apart, so a failure message
// shows even a difference in the last bit.
std::string Show(const TExprValueNode& v) { return tree_test::ValueText(v, "%.17g"); }

bool SameValue(const TExprValueNode& a, const TExprValueNode& b) {
  if (a.ValueType != b.ValueType) return false;
  switch (a.ValueType) {
    case evtString: return a.Str == b.Str;
    case evtInteger: return a.Int == b.Int;
    case evtLogical: return a.Logical == b.Logical;
    // Floats, dates and date-times are compared exactly, without a tolerance: both ways of
    // evaluating must add the same values in the same order.
    default: return a.Float == b.Float;
  }
}

using TRows = std::vector<const TModelRow*>;

// The aggregates, each with its value over the model's records of the current master.
struct TAggregateCase {
  const char* text;
  TExprValueNode (*model)(const TRows& rows);
};

// Nulls enter the model as zero and are not skipped. An average therefore divides by all records:
// 10, null and 20 give 30 / 3 = 10, not 15.
template <class T>
T Or(const std::optional<T>& v, T zero) {
  return v ? *v : zero;
}

TExprValueNode Int(std::int64_t v) { return TExprValueNode::FromInteger(static_cast<std::int32_t>(v)); }

// Adds in the order of the rows, as a walk through the index would. Integer sums also pass through
// the double without loss, as they stay far below 2 to the power of 53.
template <class F>
double SumOf(const TRows& rows, F value) {
  double s = 0;
  for (const TModelRow* r : rows) s += value(*r);
  return s;
}

const TAggregateCase kCases[] = {
    {"所有([D]D__OK)",
     [](const TRows& rows) {
       // Over no records the result is false, not the true that logic would give for an empty set;
       // a null counts as false as well.
       bool all = !rows.empty();
       for (const TModelRow* r : rows) all = all && Or(r->Ok, false);
       return TExprValueNode::FromLogical(all);
     }},
    {"计数([D]D__N > 10)",
     [](const TRows& rows) {
       return Int(std::count_if(rows.begin(), rows.end(), [](const TModelRow* r) { return Or(r->N, 0) > 10; }));
     }},
    {"计数([D]D__OK)",
     [](const TRows& rows) {
       return Int(std::count_if(rows.begin(), rows.end(), [](const TModelRow* r) { return Or(r->Ok, false); }));
     }},
    {"计数(空字段([D]D__S))",
     [](const TRows& rows) {
       // Only real nulls count here; a record whose text is empty does not.
       return Int(std::count_if(rows.begin(), rows.end(), [](const TModelRow* r) { return !r->S; }));
     }},
    {"合计([D]D__N)",
     [](const TRows& rows) {
       return Int(static_cast<std::int64_t>(SumOf(rows, [](const TModelRow& r) { return Or(r.N, 0); })));
     }},
    {"合计([D]D__W)",
     [](const TRows& rows) {
       return Int(static_cast<std::int64_t>(SumOf(rows, [](const TModelRow& r) { return Or(r.W, 0); })));
     }},
    {"合计([D]D__F)",
     [](const TRows& rows) {
       return TExprValueNode::FromFloat(SumOf(rows, [](const TModelRow& r) { return Or(r.F, 0.0); }));
     }},
    {"合计([D]D__B)",
     [](const TRows& rows) {
       return TExprValueNode::FromFloat(SumOf(rows, [](const TModelRow& r) { return Or(r.B, 0.0); }));
     }},
    {"合计([D]D__N * 2 + 3)",
     [](const TRows& rows) {
       // A null still adds the constant: 0 * 2 + 3 = 3 for that record.
       return Int(static_cast<std::int64_t>(SumOf(rows, [&](const TModelRow& r) { return Or(r.N, 0) * 2 + 3; })));
     }},
    {"平均([D]D__N)",
     [](const TRows& rows) {
       const auto s = static_cast<std::int32_t>(SumOf(rows, [](const TModelRow& r) { return Or(r.N, 0); }));
       // Integer division cuts toward zero, so a sum of -7 over 2 records gives -3. The check for
       // empty rows avoids a division by zero.
       return Int(rows.empty() ? 0 : s / static_cast<std::int32_t>(rows.size()));
     }},
    {"平均([D]D__F)",
     [](const TRows& rows) {
       const double s = SumOf(rows, [](const TModelRow& r) { return Or(r.F, 0.0); });
       return TExprValueNode::FromFloat(rows.empty() ? 0 : s / static_cast<double>(rows.size()));
     }},
    {"平均([D]D__DAY)",
     [](const TRows& rows) {
       const double s = SumOf(rows, [](const TModelRow& r) { return Or(r.Day, 0.0); });
       // The mean of dates is cut to a whole day and keeps the date type; the date-time case below
       // keeps its fraction.
       return TExprValueNode::FromFloat(rows.empty() ? 0 : std::trunc(s / static_cast<double>(rows.size())), evtDate);
     }},
    {"平均([D]D__T)",
     [](const TRows& rows) {
       const double s = SumOf(rows, [](const TModelRow& r) { return Or(r.Stamp, 0.0); });
       return TExprValueNode::FromFloat(rows.empty() ? 0 : s / static_cast<double>(rows.size()), evtDateTime);
     }},
    {"内容连接([D]D__S)",
     [](const TRows& rows) {
       std::string s;
       for (const TModelRow* r : rows) s += Or(r->S, std::string());
       return TExprValueNode::FromString(s);
     }},
    {"内容分行连接([D]D__S)",
     [](const TRows& rows) {
       std::string s;
       // Each record ends with a line break, the last one and nulls included: 甲, null and abc give
       // "甲\r\n\r\nabc\r\n".
       for (const TModelRow* r : rows) s += Or(r->S, std::string()) + "\r\n";
       return TExprValueNode::FromString(s);
     }},
    {"内容分行连接([D]D__S + '/')",
     [](const TRows& rows) {
       std::string s;
       for (const TModelRow* r : rows) s += Or(r->S, std::string()) + "/\r\n";
       return TExprValueNode::FromString(s);
     }},
    // An aggregate over the records below each detail record: the detail is walked, the
    // records below it are read directly.
    {"合计(计数([G]G__X > 0))",
     [](const TRows& rows) {
       std::int64_t n = 0;
       for (const TModelRow* r : rows) n += std::count_if(r->G.begin(), r->G.end(), [](int x) { return x > 0; });
       return Int(n);
     }},
    {"合计([D]D__N + 计数([G]G__X > 0))",
     [](const TRows& rows) {
       std::int64_t n = 0;
       for (const TModelRow* r : rows)
         n += Or(r->N, 0) + std::count_if(r->G.begin(), r->G.end(), [](int x) { return x > 0; });
       return Int(n);
     }},
};

// Two comparisons form a chain: the walk must agree with the model, and direct reading with the
// walk. Position, state and end flags of both detail levels are compared too, so a caller cannot
// tell from the datasets which way was used.
TEST(TreeRows, AggregatesReadingRowsAgreeWithTheWalkAndTheModel) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    RowsTree t(seed);
    for (bool filtered : {false, true}) {
      // The filter text is set in both rounds but takes effect only when the property below is
      // true.
      t.DataSetD().SetFilter("D__K < " + std::to_string(RowsTree::kFilterBelow));
      t.DataSetD().SetFilteredProp(filtered);
      for (int master = 0; master < RowsTree::kMasters; ++master) {
        ASSERT_TRUE(t.Master().Locate("M__ID", Variant(master), 0));
        const TRows rows = t.Shown(filtered);
        for (const TAggregateCase& c : kCases) {
          const std::string where = "seed " + std::to_string(seed) + (filtered ? " filtered" : "") + " master " +
                                    std::to_string(master) + " " + c.text;
          const TOutcome walked = Evaluate(t, c.text, false);
          const TOutcome read = Evaluate(t, c.text, true);
          const TExprValueNode expected = c.model(rows);
          EXPECT_TRUE(SameValue(walked.Value, expected)) << where << ": walked " << Show(walked.Value) << ", model "
                                                         << Show(expected);
          EXPECT_TRUE(SameValue(read.Value, walked.Value)) << where << ": read " << Show(read.Value) << ", walked "
                                                           << Show(walked.Value);
          EXPECT_EQ(read.DEof, walked.DEof) << where;
          EXPECT_EQ(read.DBof, walked.DBof) << where;
          EXPECT_EQ(read.DRecNo, walked.DRecNo) << where;
          EXPECT_EQ(read.DKey, walked.DKey) << where;
          EXPECT_EQ(read.DState, walked.DState) << where;
          EXPECT_EQ(read.GEof, walked.GEof) << where;
          EXPECT_EQ(read.GRecNo, walked.GRecNo) << where;
          EXPECT_EQ(read.GSeq, walked.GSeq) << where;
        }
        // Reading rows does not move the detail once per record.
        if (rows.size() >= 4) {
          // From four records on the two limits cannot overlap: direct reading may scroll at most
          // twice, while the walk must scroll at least four times.
          EXPECT_LT(Evaluate(t, "合计([D]D__N)", true).DScrolls, 3) << seed << " " << master;
          EXPECT_GE(Evaluate(t, "合计([D]D__N)", false).DScrolls, static_cast<int>(rows.size()));
        }
      }
    }
  }
}

// What reading rows directly must not be used for, each walked as before: the values are
// those of the walk and the detail moves record by record.
TEST(TreeRows, DatasetsAndArgumentsThatNeedTheWalk) {
  // A prepare of nullptr means that the tree is used as built, because the argument itself is what
  // calls for the walk.
  struct Case {
    const char* name;
    const char* text;
    void (*prepare)(RowsTree& t);
  };
  const Case cases[] = {
      {"record callback filter", "合计([D]D__N)",
       [](RowsTree& t) {
         // Keeps only even keys. The callback gets the dataset and reads the field through it, so
         // it depends on the record the dataset stands on.
         t.DataSetD().SetOnFilterRecordProp([](TDataSet& ds, bool& accept) {
           accept = ds.FieldByName("D__K")->AsInteger() % 2 == 0;
         });
         t.DataSetD().SetFilteredProp(true);
       }},
      {"calculated field", "合计([D]D__N)",
       [](RowsTree& t) {
         TKXClientDataSet& d = t.DataSetD();
         d.Close();
         // The stored fields are made by hand while the dataset is closed, then the calculated one
         // is added. The summed D__N is itself a stored field, so the case turns on the dataset
         // merely having a calculated field.
         for (const TFieldDef& def : d.FieldDefs()) d.AddField(def.CreateField());
         d.AddField<TIntegerField>("D__C", TFieldKind::fkCalculated);
         d.OnCalcFields = [](TDataSet& ds) { ds.FieldByName("D__C")->SetAsInteger(1); };
         d.Open();
       }},
      {"record number of a node below", "合计([D]D__N + [G.-1]G__X)", nullptr},
      {"display text", "内容连接([D]D__OK|)", nullptr},
      {"the record number field", "合计([D]RECNO)", nullptr},
  };
  for (const Case& c : cases) {
    RowsTree t(7);
    if (c.prepare) c.prepare(t);
    ASSERT_TRUE(t.Master().Locate("M__ID", Variant(0), 0));
    t.DataSetD().First();
    // Counted after prepare, so that it reflects the dataset in the form the expression will meet.
    const int shown = t.DataSetD().RecordCount();
    const TOutcome walked = Evaluate(t, c.text, false);
    const TOutcome read = Evaluate(t, c.text, true);
    EXPECT_TRUE(SameValue(read.Value, walked.Value)) << c.name << ": " << Show(read.Value) << " " << Show(walked.Value);
    EXPECT_EQ(read.DRecNo, walked.DRecNo) << c.name;
    EXPECT_EQ(read.DScrolls, walked.DScrolls) << c.name;
    // Equal scroll counts alone would also hold if neither evaluation moved; this lower limit
    // shows that the records were really walked.
    EXPECT_GE(read.DScrolls, shown) << c.name;
  }
}

// The fields an expression found are found again when the node's fields were made again
// (here in another order) and read the values written through the new fields.
TEST(TreeRows, FieldsMadeAgainAreFoundAgain) {
  for (bool readRows : {false, true}) {
    RowsTree t(11);
    ASSERT_TRUE(t.Master().Locate("M__ID", Variant(0), 0));
    const TRows rows = t.Shown(false);
    ASSERT_FALSE(rows.empty());
    TClientDSExpression e(t.Root());
    e.ReadRows = readRows;
    // Two aggregates over different fields: after the fields are made in reverse order, one that
    // kept an old field position would read the wrong column.
    e.SetText("合计([D]D__N) + 计数([D]D__W > 0)");
    std::int32_t expected = 0;
    for (const TModelRow* r : rows) expected += Or(r->N, 0) + (Or(r->W, 0) > 0 ? 1 : 0);
    TExprValueNode v;
    e.Calculate(v);
    EXPECT_EQ(v.Int, expected) << readRows;

    TKXClientDataSet& d = t.DataSetD();
    d.Close();
    std::vector<const TFieldDef*> defs;
    for (const TFieldDef& def : d.FieldDefs()) defs.push_back(&def);
    // The fields are created from the last definition to the first, which changes the position of
    // nearly all of them.
    for (auto it = defs.rbegin(); it != defs.rend(); ++it) d.AddField((*it)->CreateField());
    d.Open();
    // SetText is not called again; the expression compiled before the fields were replaced has to
    // find the new ones itself.
    e.Calculate(v);
    EXPECT_EQ(v.Int, expected) << readRows;
    d.First();
    d.Edit();
    // rows.front() has the lowest key and is thus the record First moved to. A null counts as 0 in
    // the sum, so writing 1000 over it also raises the total by exactly 1000.
    d.FieldByName("D__N")->SetAsInteger(Or(rows.front()->N, 0) + 1000);
    d.Post();
    e.Calculate(v);
    EXPECT_EQ(v.Int, expected + 1000) << readRows;
  }
}

// A record being edited is posted by the move to the first record, either way; the value
// counts it.
TEST(TreeRows, AnEditedDetailIsPostedFirst) {
  for (bool readRows : {false, true}) {
    RowsTree t(5);
    ASSERT_TRUE(t.Master().Locate("M__ID", Variant(0), 0));
    TKXClientDataSet& d = t.DataSetD();
    TClientDSExpression e(t.Root());
    e.ReadRows = readRows;
    e.SetText("合计([D]D__N)");
    TExprValueNode before;
    e.Calculate(before);
    d.First();
    // The random tree may give master 0 no details, and then there is nothing to edit.
    if (d.IsEmpty()) continue;
    const int old = d.FieldByName("D__N")->AsInteger();
    d.Edit();
    d.FieldByName("D__N")->SetAsInteger(old + 1000);
    TExprValueNode after;
    // The test does not call Post itself: the edit is still open here, and the evaluation must
    // post it for the 1000 to be counted.
    e.Calculate(after);
    EXPECT_EQ(after.Int, before.Int + 1000) << readRows;
    EXPECT_EQ(d.State(), dsBrowse) << readRows;
    // Both ways leave the detail past its last record, even though it stood on the first one when
    // the evaluation began.
    EXPECT_TRUE(d.Eof()) << readRows;
  }
}

}  // namespace
