#pragma once
// The database tree: a named database (a DBID of L_DB) as a tree of datasets linked as
// master and detail, built from the description rows of L_MD.
//
//   TRootDB db(supplier, dictionary);   // or TRootDB db; for the running supplier
//   db.SetDBName("RSDA");               // builds the tree (request 192)
//   db.Open();                          // opens the root, cascading to every node
//   TClientDS* jobs = db.Root()->FindByAlias("A05");
//   jobs->GetDataSet()->First();        // details follow their master's current record
//
// Each node (TClientDS) holds the dataset of one dictionary table or query, opened through
// the dictionary with its rights and lookup fields (TKXDataSetInfo::OpenDataSet). A detail
// node is linked to its parent through the supplier's master source (SetMasterSource):
// while open it shows the records that match the current record of its parent.
//
// The electronic form keeps a working copy of every node's data; SetStoreDataSet registers
// it with the node and TRootDB::SetUseStore(true) makes the whole tree read the copies
// (GetDataSet) and re-links the details to the parents' copies.
//
// Node filters (SetFilter/SetFiltered): an expression at the node's level; the dataset's
// own filter text when the expression translates into it, otherwise a record callback that
// evaluates the expression over a private copy of the node's subtree (the view tree), so
// conditions on detail records never move the details the user sees.
//
// Ownership: a TRootDB owns its root; a node owns the components created with it as owner
// (its children, data sources, view tree and view information) and its own dataset. A
// node removes itself from its parent's children when destroyed.
//
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "db/dataset.h"

class TBaseSupplyer;
class TKXDataSetInfoList;
class TKXDataSetInfo;
class TExprToSQLReg;
struct TParamValue;
class TRootDB;
class TClientDS;
class TClientDSExpression;
class TClientDSViewInfo;
struct TExprContext;

// Failures of the tree, its expressions and its filters.
class EClientDBError : public Exception {
  using Exception::Exception;
};

// One L_MD row. The columns of L_MD read: DBID, DataSetID, ParentID, DataSetName,
// AliasName, IndexFields, MasterFields, BDEFilter and (when present) FixedFilters.
struct TDataSetNode {
  std::int32_t DataSetID = 0;
  std::string DataSetName;   // the dictionary table or query
  std::string AliasName;     // the name expressions and reports address the node by
  std::string IndexFields;   // ';' list; its first fields are the detail key
  std::string MasterFields;  // ';' list of the parent's fields matched with the detail key
  std::string BDEFilter;     // server-side base condition
  std::string FixedFilters;  // lines of public fixed filters (encoded)
};

// A named filter; encoded as FilterName + "___" + QuoteFilterText(Expression).
struct TFixedFilter {
  std::string FilterName;
  std::string Expression;
};

// A node showing only the rows a grid had selected: the selection's record filter stands
// in for the node's filter, which is given back when showing all rows again.
struct TShowSelected {
  bool On = false;
  std::string KeyFields;  // ';' list whose values identify a row
  std::string SavedFilter;
  bool SavedFiltered = false;
  // The rows shown, by their key values (a copy of the selection when switched on).
  std::function<bool(const Variant&)> IsSelected;
};

class TClientDS {
 public:
  // ---- creating ----
  // A bare node (ActivateChildren on, empty field lists). With an owner the owner frees
  // it (or FreeOwned); without one the caller owns it.
  static std::unique_ptr<TClientDS> Create();
  static TClientDS* Create(TClientDS& owner);
  // A node built from one L_MD row: owned by parent (and appended to its children) when
  // given, otherwise by the caller. root is the tree's root node; nullptr makes the new
  // node its own root. The dictionary entry of DataSetName must exist; its dataset is
  // opened (not activated) through the dictionary with IndexFields.
  static TClientDS* CreateFromRow(TRootDB* db, TClientDS* root, TDataSet& row, TClientDS* parent);
  static std::unique_ptr<TClientDS> CreateRootFromRow(TRootDB* db, TDataSet& row);
  ~TClientDS();
  TClientDS(const TClientDS&) = delete;
  TClientDS& operator=(const TClientDS&) = delete;

  // Frees a component this node owns (nothing when it owns no such node).
  void FreeOwned(TClientDS* node);
  TClientDS* Owner() const { return owner_; }

  // ---- the L_MD values ----
  const TDataSetNode& NodeValues() const { return node_; }
  std::int32_t DataSetID() const { return node_.DataSetID; }
  const std::string& DataSetName() const { return node_.DataSetName; }
  const std::string& AliasName() const { return node_.AliasName; }
  const std::string& IndexFields() const { return node_.IndexFields; }
  const std::string& MasterFields() const { return node_.MasterFields; }
  const std::string& BDEFilter() const { return node_.BDEFilter; }
  const std::string& FixedFilters() const { return node_.FixedFilters; }
  // Sets the values of a bare node and computes its field lists (keyFields stand for
  // IndexFields when that is empty). The public fixed filters are reloaded.
  void SetNodeValues(const TDataSetNode& values, const std::string& keyFields);

  // ---- place in the tree ----
  TRootDB* RootDB() const { return rootDB_; }
  void SetRootDB(TRootDB* db) { rootDB_ = db; }
  TClientDS* Root() const { return root_; }
  TClientDS* Parent() const { return parent_; }
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  TClientDS* GetChild(int i) const;
  // Appends node to the children (and sets its parent); RemoveChild takes it out.
  void AddChild(TClientDS* node);
  void RemoveChild(TClientDS* node);
  // This node or its first descendant, depth first in child order, whose AliasName
  // equals alias exactly; nullptr when none.
  TClientDS* FindByAlias(const std::string& alias);

  // ---- data ----
  bool GetIsQuery() const { return isQuery_; }
  void SetIsQuery(bool v) { isQuery_ = v; }
  // The node's own dataset, and the dataset to read: the store dataset when the database
  // reads the working copies (UseStore) and the node has one, otherwise DataSet.
  TDataSet* DataSet() const { return dataSet_; }
  TDataSet* GetDataSet() const;
  TDataSource* DataSource() const { return dataSource_.get(); }
  // Gives a bare node its dataset (owned) or a dataset it shares (not owned).
  void SetDataSet(std::unique_ptr<TDataSet> dataSet);
  void SetSharedDataSet(TDataSet* dataSet);
  // The working copy (not owned). Freeing that dataset clears it here. A copy given no
  // message boxes reports through those of the node's dataset.
  TDataSet* StoreDataSet() const;
  TDataSource* StoreSource() const { return storeSource_.get(); }
  void SetStoreDataSet(TDataSet* dataSet);
  // A query's statement (the supplier's), or DataSetName; a query's parameters, or nullptr.
  std::string GetSQLText() const;
  std::vector<TParamValue>* GetParams() const;

  // ---- opening and linking ----
  bool Active() const { return active_; }
  void SetActive(bool value);
  bool Linked() const { return linked_; }
  void SetLinked(bool value);
  bool ActivateChildren() const { return activateChildren_; }
  void SetActivateChildren(bool v) { activateChildren_ = v; }

  // ---- field lists ----
  const std::string& EffectiveIndexFields() const { return effectiveIndexFields_; }
  const std::vector<std::string>& MasterFieldList() const { return masterFieldList_; }
  const std::vector<std::string>& DetailFieldList() const { return detailFieldList_; }
  const std::string& DetailKeyFields() const { return detailKeyFields_; }

  // ---- filter ----
  const std::string& GetFilter() const { return filter_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  const std::string& SQLFilter() const { return sqlFilter_; }
  void ApplyFilter(bool useSQL);
  // The client-dataset filter text of Filter; '' when the record callback runs it (the
  // view tree and the filter expression are then built).
  void GetClientFilterText(std::string& text);
  // The view tree and filter expression of a callback filter (nullptr when none).
  TClientDS* ViewTree() const { return viewTree_; }
  TClientDSExpression* FilterExpr() const { return filterExpr_.get(); }
  // Fills a join register for the node (SQL-server suppliers).
  bool BuildSQLReg(TExprToSQLReg& reg, bool withFilter);

  // ---- showing only selected rows ----
  // The node's state, so every grid bound to the node sees it and it outlives a grid's
  // binding; the grids switch it (cdsgrid::SetShowSelectedOnly).
  bool ShowSelectedOnly() const { return showSelected_.On; }
  TShowSelected& ShowSelected() { return showSelected_; }

  // ---- view information ----
  TClientDSViewInfo& GetViewInfo();
  // The public fixed filters (encoded lines of FixedFilters).
  const std::vector<std::string>& GetPublicFilters();

  // The supplier and dictionary the node works with (its database's, or the running ones).
  TBaseSupplyer& Supplier() const;
  TKXDataSetInfoList& Dictionary() const;
  // The context of the expressions the node makes (its database's; nullptr: the default).
  const TExprContext* ExprContext() const;

 private:
  TClientDS() = default;
  static std::unique_ptr<TClientDS> Build(TRootDB* db, TClientDS* root, TDataSet& row, TClientDS* parent,
                                          TClientDS* owner);
  void ComputeFieldLists(const std::string& keyFields);
  void LinkToMaster(TDataSource* source);
  void HideLinkFields();
  void BeforeInsertHandler();
  void FilterRecord(bool& accept);
  void FreeViewTree();
  void BuildViewTree();
  std::unique_ptr<TClientDS> CopyForView(TClientDS* owner) const;
  void LoadPublicFilters();

  TDataSetNode node_;
  TRootDB* rootDB_ = nullptr;
  TClientDS* root_ = nullptr;
  TClientDS* parent_ = nullptr;
  TClientDS* owner_ = nullptr;
  std::vector<std::unique_ptr<TClientDS>> owned_;
  std::vector<TClientDS*> children_;
  bool isQuery_ = false;
  TDataSet* dataSet_ = nullptr;
  std::unique_ptr<TDataSet> ownDataSet_;
  std::unique_ptr<TDataSource> dataSource_;
  std::unique_ptr<TDataSource> storeSource_;
  bool active_ = false, linked_ = false, activateChildren_ = true;
  std::string effectiveIndexFields_;
  std::vector<std::string> masterFieldList_, detailFieldList_;
  std::string detailKeyFields_;
  std::string filter_, sqlFilter_;
  bool filtered_ = false;
  std::unique_ptr<TClientDSExpression> filterExpr_;
  TClientDS* viewTree_ = nullptr;  // owned (in owned_)
  std::unique_ptr<TClientDSViewInfo> viewInfo_;
  TShowSelected showSelected_;
  bool destroying_ = false;
};

class TRootDB {
 public:
  // A database of the running supplier and dictionary (each looked up when needed).
  TRootDB();
  // A database of the given supplier and dictionary (both must outlive it).
  TRootDB(TBaseSupplyer& supplier, TKXDataSetInfoList& dictionary);
  ~TRootDB();
  TRootDB(const TRootDB&) = delete;
  TRootDB& operator=(const TRootDB&) = delete;

  const std::string& DBName() const { return dbName_; }
  // Builds the tree of the DBID; the same name again does nothing. Raises
  // "没有关于 <DBID> 详细的主从关系描述" and "<DBID> 中没有节点号为<n> 的节点".
  void SetDBName(const std::string& dbid);
  bool Active() const { return active_; }
  // Opens or closes the root (cascading); a database without a tree raises "没有内容".
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Linked() const { return linked_; }
  void SetLinked(bool value);
  bool UseStore() const { return useStore_; }
  void SetUseStore(bool value);
  // Gives node the database's Linked, appends it to Nodes and sets its RootDB.
  void AddNode(TClientDS* node);
  // Refreshes every node's own dataset: the root, then each subtree depth first.
  void Refresh();

  TClientDS* Root() const { return root_.get(); }
  const std::vector<TClientDS*>& Nodes() const { return nodes_; }
  int NodeCount() const { return static_cast<int>(nodes_.size()); }

  TBaseSupplyer& Supplier() const;
  TKXDataSetInfoList& Dictionary() const;
  // The context its expressions run under (not owned; nullptr: none, EmptyExprContext).
  const TExprContext* ExprContext() const { return context_; }
  void SetExprContext(const TExprContext* context) { context_ = context; }

 private:
  friend class TClientDS;
  void FreeTree();

  TBaseSupplyer* supplier_ = nullptr;
  TKXDataSetInfoList* dictionary_ = nullptr;
  const TExprContext* context_ = nullptr;
  std::string dbName_;
  std::unique_ptr<TClientDS> root_;
  std::vector<TClientDS*> nodes_;
  bool active_ = false, linked_ = true, useStore_ = false;
};

// For the node when it is active: First on its readable dataset, then the same for each
// child; an inactive node stops the descent below it.
void DSTreeFirst(TClientDS* node);
// The same with Last; when the database reads the working copies each dataset then moves
// one record back.
void DSTreeLast(TClientDS* node);

// ---- fixed filters ----
// The text as the inside of a quoted literal: quotes doubled, control characters as
// '#<code>' pieces ("a" CR LF "b" gives a'#13#10'b).
void QuoteFilterText(const std::string& text, std::string& result);
void UnquoteFilterText(const std::string& text, std::string& result);
std::string QuoteFilterText(const std::string& text);
std::string UnquoteFilterText(const std::string& text);
// Raises EClientDBError for a name holding "___" or ending in "_" (it would read back as
// another name).
void EncodeFixedFilter(const std::string& name, const std::string& expression, std::string& text);
std::string EncodeFixedFilter(const std::string& name, const std::string& expression);
// Raises "非法的固定过滤字符串" for a text shorter than 7 characters or without "___".
void DecodeFixedFilter(const std::string& text, TFixedFilter& filter);

// ---- SQL pieces of a node (SQL-server suppliers) ----
bool GetNodeFilterSQL(TClientDS* node, std::string& text, TExprToSQLReg* reg, bool withMasterLink);
bool GetMasterLinkSQL(TClientDS* node, std::string& text, TExprToSQLReg* reg);

// ---- view information ----
class TClientDSViewInfo {
 public:
  explicit TClientDSViewInfo(TClientDS* node);
  TClientDS* Node() const { return node_; }
  // Binds the node and reloads EditIDs.
  void SetNode(TClientDS* node);
  // The card-edit layouts stored for the node's table (request 200).
  void ReloadEditIDs();
  int GetEditIDCount() const { return static_cast<int>(EditIDs.size()); }
  const std::string& GetEditID(int i) const { return EditIDs.at(static_cast<std::size_t>(i)); }
  std::vector<std::string>& GetPublicFilters() { return PublicFilters; }
  void GetPublicFilter(int i, TFixedFilter& filter) const;
  std::vector<std::string>& GetLocalFilters() { return LocalFilters; }
  int GetLocalFilterCount() const { return static_cast<int>(LocalFilters.size()); }
  void GetLocalFilter(int i, TFixedFilter& filter) const;
  void AddLocalFilter(const std::string& name, const std::string& expression);
  void SetLockedFields(const std::string& fields) { LockedFields = fields; }

  std::vector<std::string> PublicFilters;
  std::vector<std::string> LocalFilters;
  std::vector<std::string> EditIDs;
  std::string LockedFields;
  bool CardView = false;
  std::string CardEditID;
  bool DetailBelow = true;

 private:
  TClientDS* node_;
};

// ---- tree bookmarks ----
// One bookmark per node of a subtree, in pre-order (the node, then each child's subtree).
using TClientDSBookmark = std::vector<TBookmark>;

void GetDSTreeBookmark(TClientDS* node, TClientDSBookmark& bookmark);
// Sets each node of the walk to the next bookmark; stops when the array is used up.
void GotoDSTreeBookmark(TClientDS* node, const TClientDSBookmark& bookmark);

// An object attached to a bookmark entry; freed by the list as documented there.
class TBookmarkObject {
 public:
  virtual ~TBookmarkObject() = default;
};

struct TClientDSBookmarkRec {
  TClientDSBookmark Bookmark;
  TBookmarkObject* Data = nullptr;
};

class TClientDSBookmarks {
 public:
  TClientDSBookmarks() = default;
  ~TClientDSBookmarks();
  TClientDSBookmarks(const TClientDSBookmarks&) = delete;
  TClientDSBookmarks& operator=(const TClientDSBookmarks&) = delete;

  TClientDS* ClientDS() const { return clientDS_; }
  // Binding another node clears the list first.
  void SetClientDS(TClientDS* node);
  // Appends the current tree bookmark of ClientDS; its index, or -1 without a node.
  int Add();
  int GetCount() const { return static_cast<int>(entries_.size()); }
  // Index errors raise "下标<i>超界".
  void GetBookmark(int i, TClientDSBookmark& bookmark) const;
  TBookmarkObject* GetObject(int i) const;
  // Frees the object attached before (even without OwnsObjects), then attaches object.
  void SetObject(int i, TBookmarkObject* object);
  // Frees every attached object when OwnsObjects; empties the list.
  void Clear();

  bool OwnsObjects = false;

 private:
  void CheckIndex(int i) const;
  TClientDS* clientDS_ = nullptr;
  std::vector<TClientDSBookmarkRec> entries_;
};
