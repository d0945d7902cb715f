// The database tree: building it from L_MD, opening and closing in cascade, master links
// and the working copies of the electronic form.

#include "data/dbtree.h"

#include <algorithm>

#include "base/format.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "data/dictrights.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"

namespace {

std::string JoinText(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A missing column and a null one both read as empty, so a description row may lack the optional
// texts. DataSetID is read with FieldByName instead, because a node cannot be found without it.
std::string StringColumn(TDataSet& row, const char* name) {
  TField* f = row.FindField(name);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

}  // namespace

// ============================================================================ TClientDS

std::unique_ptr<TClientDS> TClientDS::Create() {
  std::unique_ptr<TClientDS> n(new TClientDS);
  // A node made this way is its own root and belongs to no TRootDB, so its supplier and dictionary
  // are those of the process default.
  n->root_ = n.get();
  n->dataSource_ = std::make_unique<TDataSource>();
  n->storeSource_ = std::make_unique<TDataSource>();
  return n;
}

// The new node is owned but is not made a child: it has no parent, and opening, linking and the
// tree walks do not reach it. The returned pointer lives until the owner frees it.
TClientDS* TClientDS::Create(TClientDS& owner) {
  std::unique_ptr<TClientDS> n = Create();
  n->owner_ = &owner;
  owner.owned_.push_back(std::move(n));
  return owner.owned_.back().get();
}

// Makes a node from one description row: the row's values first, then the place in the tree, then
// the dataset from the dictionary, and last the field lists and filters that need both. The tree
// must be set before the dictionary is asked, because Dictionary() and Supplier() go through it.
// The caller gets the ownership and has to register the node with the tree.
std::unique_ptr<TClientDS> TClientDS::Build(TRootDB* db, TClientDS* root, TDataSet& row, TClientDS* parent,
                                            TClientDS* owner) {
  std::unique_ptr<TClientDS> n(new TClientDS);
  n->rootDB_ = db;
  n->owner_ = owner;
  n->root_ = root ? root : n.get();
  n->node_.DataSetID = row.FieldByName("DataSetID")->AsInteger();
  n->node_.DataSetName = StringColumn(row, "DataSetName");
  n->node_.AliasName = StringColumn(row, "AliasName");
  n->node_.IndexFields = StringColumn(row, "IndexFields");
  n->node_.MasterFields = StringColumn(row, "MasterFields");
  n->node_.BDEFilter = StringColumn(row, "BDEFilter");
  n->node_.FixedFilters = StringColumn(row, "FixedFilters");
  n->dataSource_ = std::make_unique<TDataSource>();
  n->storeSource_ = std::make_unique<TDataSource>();
  // A failure below destroys the node, which takes it out of the parent's children.
  if (parent) parent->AddChild(n.get());
  TKXDataSetInfo& info = n->Dictionary().InfoByName(n->node_.DataSetName);
  n->isQuery_ = info.IsQuery();
  n->ownDataSet_ = info.OpenDataSet(n->node_.IndexFields);
  n->dataSet_ = n->ownDataSet_.get();
  TBaseSupplyer& s = n->Supplier();
  // The root is not fetched on demand; a child is for as long as it is not linked to its master.
  // SetLinked keeps the same rule when the link changes later.
  s.SetFetchOnDemand(*n->dataSet_, parent != nullptr && !n->linked_);
  // The handler holds a bare pointer to the node, so the destructor takes it off before the
  // dataset goes.
  TClientDS* self = n.get();
  n->dataSet_->BeforeInsert = [self](TDataSet&) { self->BeforeInsertHandler(); };
  // A query has no key from the dictionary, so its index fields are only those the row names.
  n->ComputeFieldLists(info.IsQuery() ? std::string() : info.GetFieldInfos().KeyFields());
  if (!n->node_.BDEFilter.empty()) s.SetBaseCondition(*n->dataSet_, n->node_.BDEFilter);
  n->dataSource_->SetDataSet(n->dataSet_);
  n->LoadPublicFilters();
  return n;
}

TClientDS* TClientDS::CreateFromRow(TRootDB* db, TClientDS* root, TDataSet& row, TClientDS* parent) {
  std::unique_ptr<TClientDS> n = Build(db, root, row, parent, parent);
  // Without a parent the caller must delete the returned node; with one the parent owns it and the
  // pointer is only borrowed.
  if (!parent) return n.release();
  parent->owned_.push_back(std::move(n));
  return parent->owned_.back().get();
}

std::unique_ptr<TClientDS> TClientDS::CreateRootFromRow(TRootDB* db, TDataSet& row) {
  return Build(db, nullptr, row, nullptr, nullptr);
}

// Takes the node apart from the outside in: first what hangs on its dataset, then the nodes it
// owns, then its entries in the parent and the tree, and last the data sources and the dataset
// they show. Other objects hold bare pointers to this node, so each of these has to be cleared
// while the node still exists.
TClientDS::~TClientDS() {
  destroying_ = true;
  filterExpr_.reset();
  FreeViewTree();
  if (dataSet_ && filtered_) {
    // The record callback points at this node; a browse filter beside it stays.
    try {
      // Remembered before the filter is switched off, because filtering has to be switched on
      // again for a browse filter that stays on the dataset.
      const bool browse = BrowseFilterOf(*dataSet_) != nullptr;
      dataSet_->SetFilteredProp(false);
      SetRecordFilterBesideBrowse(*dataSet_, nullptr);
      dataSet_->SetFilteredProp(browse);
    } catch (...) {
      // Nothing leaves a destructor; a dataset that refuses goes with the node anyway.
    }
  }
  // Owned components go first, children in reverse order of creation.
  while (!owned_.empty()) {
    // Taken out of the list before it is destroyed, so the list holds no dying node while that
    // node's destructor runs and calls back into RemoveChild.
    std::unique_ptr<TClientDS> last = std::move(owned_.back());
    owned_.pop_back();
    last.reset();
  }
  // Children still here are owned by someone else. They lose their parent pointer, or their own
  // destructors would later call into a freed node.
  for (TClientDS* c : children_) c->parent_ = nullptr;
  children_.clear();
  if (parent_) parent_->RemoveChild(this);
  if (rootDB_) {
    auto& nodes = rootDB_->nodes_;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
  }
  viewInfo_.reset();
  storeSource_.reset();
  dataSource_.reset();
  if (ownDataSet_) ownDataSet_->BeforeInsert = nullptr;
  ownDataSet_.reset();
  dataSet_ = nullptr;
}

// Frees a node only if this one owns it; another pointer is ignored. The node leaves the list, and
// viewTree_ is cleared, before it is destroyed, so neither refers to it during its destructor.
void TClientDS::FreeOwned(TClientDS* node) {
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() == node) {
      std::unique_ptr<TClientDS> gone = std::move(*it);
      owned_.erase(it);
      if (viewTree_ == node) viewTree_ = nullptr;
      gone.reset();
      return;
    }
  }
}

void TClientDS::SetNodeValues(const TDataSetNode& values, const std::string& keyFields) {
  node_ = values;
  ComputeFieldLists(keyFields);
  LoadPublicFilters();
}

// Pairs the master fields by position with the first index fields of this node. With index fields
// "A;B;C" and master fields "X;Y", X goes with A and Y with B; C is left out, and detailKeyFields_
// is "A;B". The dictionary's key fields step in when the row names no index.
void TClientDS::ComputeFieldLists(const std::string& keyFields) {
  effectiveIndexFields_ = node_.IndexFields.empty() ? keyFields : node_.IndexFields;
  masterFieldList_ = SplitText(node_.MasterFields, ';');
  const std::vector<std::string> index = SplitText(effectiveIndexFields_, ';');
  detailFieldList_.assign(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(index.size(), masterFieldList_.size())));
  detailKeyFields_ = JoinText(detailFieldList_, ";");
}

TClientDS* TClientDS::GetChild(int i) const {
  if (i < 0 || i >= GetChildCount()) throw EClientDBError("下标" + std::to_string(i) + "超界");
  return children_[static_cast<std::size_t>(i)];
}

// Only links the two nodes; ownership stays with owned_ or with whoever made the child.
void TClientDS::AddChild(TClientDS* node) {
  if (!node) return;
  children_.push_back(node);
  node->parent_ = this;
}

void TClientDS::RemoveChild(TClientDS* node) {
  auto it = std::find(children_.begin(), children_.end(), node);
  if (it == children_.end()) return;
  children_.erase(it);
  // A node that has meanwhile been given another parent keeps that one.
  if (node->parent_ == this) node->parent_ = nullptr;
}

// Looks at the node itself, then at each branch to its full depth, so of two equal aliases the
// first in tree order wins. The comparison is exact, upper and lower case included.
TClientDS* TClientDS::FindByAlias(const std::string& alias) {
  if (node_.AliasName == alias) return this;
  for (TClientDS* c : children_)
    if (TClientDS* found = c->FindByAlias(alias)) return found;
  return nullptr;
}

TDataSet* TClientDS::StoreDataSet() const { return storeSource_ ? storeSource_->DataSet() : nullptr; }

// Gives the working copy only while the tree uses the store and this node has one; otherwise the
// node's own dataset, so a tree with few copies still answers everywhere.
TDataSet* TClientDS::GetDataSet() const {
  if (rootDB_ && rootDB_->UseStore())
    if (TDataSet* store = StoreDataSet()) return store;
  return dataSet_;
}

void TClientDS::SetDataSet(std::unique_ptr<TDataSet> dataSet) {
  ownDataSet_ = std::move(dataSet);
  dataSet_ = ownDataSet_.get();
  dataSource_->SetDataSet(dataSet_);
}

// The dataset stays its owner's, who must keep it alive while this node shows it.
void TClientDS::SetSharedDataSet(TDataSet* dataSet) {
  ownDataSet_.reset();
  dataSet_ = dataSet;
  dataSource_->SetDataSet(dataSet_);
}

void TClientDS::SetStoreDataSet(TDataSet* dataSet) {
  // The working copy reports through the boxes of the node's dataset unless its maker gave it its own.
  if (dataSet && dataSet_ && !dataSet->GivenDialogs()) dataSet->SetDialogs(&dataSet_->Dialogs());
  storeSource_->SetDataSet(dataSet);
}

// A table answers with its name, and so does a query that has no dataset yet.
std::string TClientDS::GetSQLText() const {
  if (!isQuery_ || !dataSet_) return node_.DataSetName;
  std::string sql;
  Supplier().GetSQLText(*dataSet_, sql);
  return sql;
}

std::vector<TParamValue>* TClientDS::GetParams() const {
  if (!isQuery_ || !dataSet_) return nullptr;
  return Supplier().GetParams(*dataSet_);
}

TBaseSupplyer& TClientDS::Supplier() const { return rootDB_ ? rootDB_->Supplier() : GetSupplyer(); }

TKXDataSetInfoList& TClientDS::Dictionary() const { return rootDB_ ? rootDB_->Dictionary() : DataSetInfoList(); }

const TExprContext* TClientDS::ExprContext() const { return rootDB_ ? rootDB_->ExprContext() : nullptr; }

// ---- opening and linking

void TClientDS::LinkToMaster(TDataSource* source) {
  if (dataSet_) Supplier().SetMasterSource(*dataSet_, source, node_.MasterFields);
}

void TClientDS::HideLinkFields() {
  if (!dataSet_) return;
  // A query is searched for the master's field names, a table for its own index fields that take
  // part in the link.
  const std::vector<std::string> names = isQuery_ ? masterFieldList_ : detailFieldList_;
  for (const std::string& name : names) {
    try {
      if (TField* f = dataSet_->FindField(name)) f->SetVisible(false);
    } catch (...) {
      // A link field that cannot be hidden stays in sight; the data is the same.
    }
  }
}

// Closes children before their master and opens them after it, so a detail is not open over a
// closed master. The filter condition and the master link are handed over before the dataset is
// switched, so it opens with both in place. Setting the value it already has does nothing, for the
// children too.
void TClientDS::SetActive(bool value) {
  if (value == active_) return;
  // Walks a copy, so a child that is added or removed on the way does not upset the loop.
  if (!value && activateChildren_)
    for (TClientDS* c : std::vector<TClientDS*>(children_)) c->SetActive(false);
  active_ = value;
  if (filtered_ && !sqlFilter_.empty() && dataSet_) Supplier().SetFilterCondition(*dataSet_, sqlFilter_);
  const bool link = value && linked_ && parent_;
  if (link) LinkToMaster(parent_->DataSource());
  if (dataSet_) dataSet_->SetActive(value);
  if (link) HideLinkFields();
  if (value && activateChildren_)
    for (TClientDS* c : std::vector<TClientDS*>(children_)) c->SetActive(true);
  if (filtered_) {
    if (!sqlFilter_.empty() && dataSet_) {
      std::string text;
      try {
        GetClientFilterText(text);
      } catch (...) {
        text.clear();
      }
      try {
        // "1=1" holds for every row: when no client-side text can be made, the dataset still gets
        // a valid filter and shows all it fetched.
        dataSet_->SetFilter(text.empty() ? "1=1" : text);
        dataSet_->SetFilteredProp(true);
      } catch (...) {
        // A text the dataset does not take leaves its rows unfiltered, as a filter that
        // gives no text does above.
      }
    } else {
      ApplyFilter(false);
    }
  }
}

void TClientDS::SetLinked(bool value) {
  if (value == linked_) return;
  linked_ = value;
  // A linked child gets its rows through its master, so fetching on demand is turned off, and on
  // again when the link goes.
  if (dataSet_) Supplier().SetFetchOnDemand(*dataSet_, !value && parent_ != nullptr);
  // While closed, only the flag is kept; SetActive makes the link on opening.
  if (!active_ || !parent_ || !dataSet_) return;
  if (value) {
    LinkToMaster(parent_->DataSource());
    HideLinkFields();
  } else {
    Supplier().SetMasterSource(*dataSet_, nullptr, "");
    // The rows are no longer limited to one master row, so the position starts anew at the top.
    if (dataSet_->Active()) dataSet_->First();
  }
}

// Brings the master out of editing before a detail row is inserted under it. Changed values are
// posted, so the detail has a stored master row; an edit or insert with nothing entered is
// cancelled, which drops an empty new master row.
void TClientDS::BeforeInsertHandler() {
  if (!parent_ || !parent_->dataSet_) return;
  TDataSet& master = *parent_->dataSet_;
  const TDataSetState st = master.State();
  if (st != dsEdit && st != dsInsert) return;
  if (master.Modified())
    master.Post();
  else
    master.Cancel();
}

// ============================================================================ TRootDB

TRootDB::TRootDB() = default;

// Both are only borrowed and must outlive the tree, whose nodes ask for them until they are
// destroyed.
TRootDB::TRootDB(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary)
    : supplier_(&supplier), dictionary_(&dictionary) {}

TRootDB::~TRootDB() { FreeTree(); }

TBaseSupplyer& TRootDB::Supplier() const { return supplier_ ? *supplier_ : GetSupplyer(); }

TKXDataSetInfoList& TRootDB::Dictionary() const { return dictionary_ ? *dictionary_ : DataSetInfoList(); }

void TRootDB::FreeTree() {
  // Cleared first: each node's destructor looks itself up in this list and then finds it empty.
  // Destroying the root takes the others along, since each parent owns its children.
  nodes_.clear();
  root_.reset();
}

// Closes and frees the old tree, then builds the new one from the description rows. The same name
// again returns at once without reading anything.
void TRootDB::SetDBName(const std::string& dbid) {
  if (dbid == dbName_) return;
  dbName_ = dbid;
  SetActive(false);
  FreeTree();
  std::unique_ptr<TDataSet> rows = Supplier().OpenSystemData(rqDatabaseTables, dbid, "");
  if (!rows || !rows->Active() || rows->IsEmpty())
    throw EClientDBError("没有关于 " + dbid + " 详细的主从关系描述");
  // The rows in ascending DataSetID order (ties keep the table's order).
  struct TRowRef {
    std::int32_t id;
    TBookmark bookmark;
  };
  std::vector<TRowRef> order;
  for (rows->First(); !rows->Eof(); rows->Next())
    order.push_back({rows->FieldByName("DataSetID")->AsInteger(), rows->GetBookmark()});
  // Makes parents come before their children: a parent is looked up only among nodes already made,
  // so its DataSetID must be the smaller one. With rows 3 (parent 2), 1 and 2 (parent 1) the order
  // becomes 1, 2, 3. The lowest number becomes the root, whatever its ParentID says.
  std::stable_sort(order.begin(), order.end(), [](const TRowRef& a, const TRowRef& b) { return a.id < b.id; });
  rows->GotoBookmark(order.front().bookmark);
  root_ = TClientDS::CreateRootFromRow(this, *rows);
  AddNode(root_.get());
  for (std::size_t i = 1; i < order.size(); ++i) {
    rows->GotoBookmark(order[i].bookmark);
    const std::int32_t parentId = rows->FieldByName("ParentID")->AsInteger();
    TClientDS* parent = nullptr;
    for (TClientDS* n : nodes_)
      if (n->DataSetID() == parentId) {
        parent = n;
        break;
      }
    if (!parent) throw EClientDBError(dbName_ + " 中没有节点号为" + std::to_string(parentId) + " 的节点");
    // The parent already owns the new node; the tree's list only refers to it.
    AddNode(TClientDS::CreateFromRow(this, root_.get(), *rows, parent));
  }
}

void TRootDB::SetActive(bool value) {
  // Only opening needs a tree. Closing an empty one is allowed, and SetDBName relies on that at
  // its first call.
  if (value && !root_) throw EClientDBError("没有内容");
  if (root_) root_->SetActive(value);
  active_ = value;
}

void TRootDB::SetLinked(bool value) {
  if (value == linked_) return;
  linked_ = value;
  // Goes through the flat list, so each node is reached without a cascade; nodes added later get
  // the value in AddNode.
  for (TClientDS* n : nodes_) n->SetLinked(value);
}

namespace {

// Moves the links of a branch between the masters' datasets and their working copies. Switching on
// relinks a child only if it has no copy itself and its parent has one, so its real rows follow
// the parent's copy. Switching off links each linked child back to its parent's own data source.
void SwitchStore(TClientDS* node, bool useStore, TBaseSupplyer& s) {
  TClientDS* parent = node->Parent();
  if (node->Linked() && parent && node->DataSet()) {
    if (useStore) {
      if (!node->StoreDataSet() && parent->StoreDataSet())
        s.SetMasterSource(*node->DataSet(), parent->StoreSource(), node->MasterFields());
    } else {
      s.SetMasterSource(*node->DataSet(), parent->DataSource(), node->MasterFields());
    }
  }
  for (int i = 0; i < node->GetChildCount(); ++i) SwitchStore(node->GetChild(i), useStore, s);
}

void RefreshTree(TClientDS* node) {
  if (node->DataSet()) node->DataSet()->Refresh();
  for (int i = 0; i < node->GetChildCount(); ++i) RefreshTree(node->GetChild(i));
}

}  // namespace

void TRootDB::SetUseStore(bool value) {
  // There is no test for an equal value: setting true again redoes the links, for instance after
  // more working copies were given.
  useStore_ = value;
  if (root_) SwitchStore(root_.get(), value, Supplier());
}

void TRootDB::AddNode(TClientDS* node) {
  node->SetRootDB(this);
  node->SetLinked(linked_);
  nodes_.push_back(node);
}

void TRootDB::Refresh() {
  if (root_) RefreshTree(root_.get());
}

// ============================================================================ tree walks

void DSTreeFirst(TClientDS* node) {
  if (!node || !node->Active()) return;
  if (TDataSet* ds = node->GetDataSet()) ds->First();
  for (int i = 0; i < node->GetChildCount(); ++i) DSTreeFirst(node->GetChild(i));
}

void DSTreeLast(TClientDS* node) {
  if (!node || !node->Active()) return;
  if (TDataSet* ds = node->GetDataSet()) {
    ds->Last();
    // While the store is in use the walk ends one row before the last: of five rows the fourth is
    // current.
    if (node->RootDB() && node->RootDB()->UseStore()) ds->Prior();
  }
  for (int i = 0; i < node->GetChildCount(); ++i) DSTreeLast(node->GetChild(i));
}
