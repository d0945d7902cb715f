// A tree of one master and three details with 10,000 detail rows in all, held in client
// datasets and linked master to detail. Sums and concatenations over the details are
// evaluated 1,000 times each, for two spreads of the rows:
//   - 1,000 masters with about ten detail rows each (the common case: one person's
//     records), evaluated at each master in turn;
//   - one master that holds all 10,000 rows (also walking the datasets record by record,
//     as aggregates do where they cannot read the rows directly).

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace {

// IDs run from 0 to masters - 1, the same range that DetailTable's r % masters yields, so every
// detail row finds its master.
std::unique_ptr<TKXClientDataSet> MasterTable(int masters) {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add("M__ID", ftInteger);
  ds->FieldDefs().Add("M__NAME", ftString, 20);
  ds->CreateDataSet();
  for (int i = 0; i < masters; ++i) ds->AppendRecord({Variant(i), Variant("人员" + std::to_string(i))});
  ds->MergeChangeLog();
  return ds;
}

// Deals the rows out to the masters in turn, so masters must be above zero. With 1,000 masters,
// row 1003 belongs to master 3 and holds N = 3, F = 501.5 and S = "项2".
std::unique_ptr<TKXClientDataSet> DetailTable(const std::string& t, int rows, int masters) {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add(t + "__ID", ftInteger);
  ds->FieldDefs().Add(t + "__SEQ", ftInteger);
  ds->FieldDefs().Add(t + "__N", ftInteger);
  ds->FieldDefs().Add(t + "__F", ftFloat);
  ds->FieldDefs().Add(t + "__S", ftString, 10);
  ds->CreateDataSet();
  for (int r = 0; r < rows; ++r)
    ds->AppendRecord({Variant(r % masters), Variant(r), Variant(r % 100), Variant(r * 0.5), Variant("项" + std::to_string(r % 7))});
  ds->MergeChangeLog();
  // Set after the appends, so that filling the table does not have to keep the index up to date.
  // It starts with the ID because the master link selects rows by that field.
  ds->SetIndexFieldNames(t + "__ID;" + t + "__SEQ");
  return ds;
}

// Builds the whole tree in its constructor: the root gets its table first, then each detail is
// linked to the root's data source and attached, and the tree is activated last.
struct TBenchTree {
  std::unique_ptr<TClientDS> root = TClientDS::Create();
  std::vector<std::unique_ptr<TDataSource>> sources;

  TBenchTree(int masters, int detailRows) {
    TDataSetNode m;
    m.AliasName = "M";
    root->SetNodeValues(m, "M__ID");
    root->SetDataSet(MasterTable(masters));
    const char* names[] = {"D1", "D2", "D3"};
    // The last count is what the first two leave, so integer division loses no row: 10,000 gives
    // 5,000, 3,000 and 2,000, and 7 would give 3, 2 and 2.
    const int counts[] = {detailRows / 2, detailRows * 3 / 10, detailRows - detailRows / 2 - detailRows * 3 / 10};
    for (int i = 0; i < 3; ++i) {
      TClientDS* d = TClientDS::Create(*root);
      TDataSetNode v;
      v.AliasName = names[i];
      v.MasterFields = "M__ID";
      // Must name the same fields as the index DetailTable sets on the dataset.
      v.IndexFields = std::string(names[i]) + "__ID;" + names[i] + "__SEQ";
      d->SetNodeValues(v, "");
      auto ds = DetailTable(names[i], counts[i], masters);
      // The link is complete before the dataset is handed to its node. M__ID is the master's
      // field; its counterpart in the detail is the first field of the index.
      ds->SetMasterFields("M__ID");
      ds->SetMasterSource(root->DataSource());
      d->SetDataSet(std::move(ds));
      root->AddChild(d);
    }
    root->DataSet()->Open();
    root->SetActive(true);
  }
};

// Returns the mean milliseconds per evaluation, so evaluations must not be zero. The expression
// text is set before the clock starts. With moveMaster the time includes the step to the next
// master and whatever the linked details do to follow it.
double Run(TBenchTree& tree, const char* text, int evaluations, bool moveMaster, bool readRows = true) {
  TClientDSExpression e(tree.root.get());
  e.ReadRows = readRows;
  e.SetText(text);
  TDataSet* master = tree.root->DataSet();
  master->First();
  // Volatile, so that the compiler has to keep the additions made from the results.
  volatile std::size_t sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < evaluations; ++i) {
    if (moveMaster) {
      master->Next();
      // Wraps round at the end. The step comes before the evaluation, so the first one is at the
      // second master; with 1,000 masters and 1,000 evaluations the last wraps to the first
      // master, and each is evaluated once.
      if (master->Eof()) master->First();
    }
    TExprValueNode v;
    e.Calculate(v);
    sink = sink + v.Str.size() + static_cast<std::size_t>(v.Int);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count() / evaluations;
}

}  // namespace

int main() {
  // The bracketed names are the node aliases given in TBenchTree, and the fields carry the table
  // prefix from DetailTable; renaming either means changing these texts too.
  const char* sum = "合计([D1]D1__N) + 合计([D2]D2__N) + 合计([D3]D3__N)";
  const char* fsum = "合计([D1]D1__F)";
  const char* concat = "内容连接([D1]D1__S)";
  {
    // Each tree lives in its own block, so the first is destroyed before the second is built.
    TBenchTree tree(1000, 10000);
    std::printf("1,000 masters, 10,000 detail rows, evaluated at each master\n");
    std::printf("  %-45s %8.4f ms per evaluation\n", "sum over the three details", Run(tree, sum, 1000, true));
    std::printf("  %-45s %8.4f ms per evaluation\n", "float sum over one detail", Run(tree, fsum, 1000, true));
    std::printf("  %-45s %8.4f ms per evaluation\n", "concatenation over one detail", Run(tree, concat, 1000, true));
  }
  {
    TBenchTree tree(1, 10000);
    std::printf("one master holding all 10,000 detail rows\n");
    {
      TDataSet* d1 = tree.root->GetChild(0)->DataSet();
      // Looked up once outside the loop, so the walk times moving and reading, not finding the
      // field by name.
      TField* n = d1->FieldByName("D1__N");
      long total = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 100; ++i)
        for (d1->First(); !d1->Eof(); d1->Next()) total += n->AsInteger();
      const auto t1 = std::chrono::steady_clock::now();
      // Printing the total keeps the reads in use and gives a check: N runs from 0 to 99 fifty
      // times in 5,000 rows, 247,500 a walk and 24,750,000 over the 100 walks.
      std::printf("  %-45s %8.4f ms per walk (%ld)\n", "raw walk of one detail (5,000 rows)",
                  std::chrono::duration<double, std::milli>(t1 - t0).count() / 100, total);
    }
    std::printf("  %-45s %8.4f ms per evaluation\n", "sum over the three details (10,000 rows)", Run(tree, sum, 1000, false));
    std::printf("  %-45s %8.4f ms per evaluation\n", "concatenation over one detail (5,000 rows)", Run(tree, concat, 1000, false));
    std::printf("  walking the datasets record by record instead of reading their rows:\n");
    // The last argument turns ReadRows off. Run divides by the number of evaluations, so the
    // figures from 200 compare directly with those from 1,000 above.
    std::printf("  %-45s %8.4f ms per evaluation\n", "sum over the three details (10,000 rows)", Run(tree, sum, 200, false, false));
    std::printf("  %-45s %8.4f ms per evaluation\n", "concatenation over one detail (5,000 rows)", Run(tree, concat, 200, false, false));
  }
  return 0;
}
