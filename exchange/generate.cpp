/*
 * Turns a tree of client data sets into a submission package: one table per distinct data set name
 * plus a description of the tree, written to a file or to volumes. The constructor links details
 * to their masters and captures names and structure; RunGenerate then creates the tables in a work
 * folder, fills them by QuickFill or row by row, frees the table objects and packs the files. The
 * choice of fields travels in each field's Tag, nonzero meaning chosen, which the functions at the
 * end set, check and align. Guards restore filters, tags and current records after a run.
 */
#include "base/scopeguard.h"
#include "exchange/generate.h"

#include <algorithm>
#include <optional>
#include <set>

#include "archive/removable.h"
#include "base/fileenv.h"
#include "base/pendingwrites.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "db/field.h"
#include "exchange/packagekind.h"
#include "exchange/structure.h"
#include "exchange/workfolder.h"
#include "exchange/subtable.h"

namespace {

// Visits a master before its details, and siblings in order. The linking in the constructor and
// the order of the table names follow from this.
template <class F>
void PreOrder(TClientDS& node, const F& visit) {
  visit(node);
  for (int i = 0; i < node.GetChildCount(); ++i) PreOrder(*node.GetChild(i), visit);
}

// The definition a source field of this type gets in a submission table.
void MappedType(TFieldType type, int size, TFieldType& outType, int& outSize) {
  // Memos keep their type with size 1, while timestamps become date-times and FMTBcd numbers
  // become floats, both with size 0. Other types pass unchanged, so a string of size 20 stays one.
  switch (type) {
    case ftMemo:
    case ftFmtMemo: outType = type, outSize = 1; break;
    case ftTimeStamp: outType = ftDateTime, outSize = 0; break;
    case ftFMTBcd: outType = ftFloat, outSize = 0; break;
    default: outType = type, outSize = size; break;
  }
}

bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// Runs `undo` when the scope ends, also by an exception.
class TFinally {
 public:
  // The destructor calls undo without a test, so the function given must not be empty. What it
  // captures by reference has to be declared before the guard.
  explicit TFinally(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~TFinally() {
    try {
      undo_();
    } catch (...) {
      // A step on the way out lets nothing out: the error already leaving, or the
      // generation's result, is what the caller sees.
    }
  }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  std::function<void()> undo_;
};

}  // namespace

// The name becomes a file name in the work folder and part of the mask in WritePackage, so
// separators and wildcards would reach beyond the table's own files.
void CheckSubmissionTableName(const std::string& name) {
  auto refuse = [&](const std::string& why) {
    throw Exception("数据库名“" + name + "”" + why + "，不能生成报送");
  };
  if (name.empty() || name == "." || name == "..") refuse("不能用作文件名");
  // Works on bytes: those of 0x80 and above pass, so Chinese names in UTF-8 are accepted.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      refuse("含有不能用在文件名中的字符");
  // Refuses two dots in a row anywhere, so "a..b" fails as well as "..".
  if (name.find("..") != std::string::npos) refuse("不能用作文件名");
  // Length is counted in GBK bytes with the extension added, not in the UTF-8 bytes of the string:
  // two Chinese characters count as 4 here, though they take 6 in UTF-8.
  if (static_cast<int>(gbk::ByteLength(name)) + kTableFileExtBytes > kPackageMemberNameBytes)
    refuse("太长：报送包中的文件名最多" + std::to_string(kPackageMemberNameBytes) + "个字节");
}

// ---- the tree as it was -----------------------------------------------------------------

// The filters, current records and field marks of every node, put back when the object
// goes. (Links are the generator's own business.)
class TSubmissionGenerator::TTreeState {
 public:
  // Takes the state of each node before a run changes it. The nodes are held by pointer, so the
  // tree must keep them alive until this object goes.
  explicit TTreeState(TRootDB& db) : db_(db) {
    if (!db.Root()) return;
    PreOrder(*db.Root(), [&](TClientDS& n) {
      TNode s{&n, n.Filtered(), {}};
      if (TDataSet* ds = n.GetDataSet())
        for (int i = 0; i < ds->FieldCount(); ++i) s.tags.push_back(ds->Fields()[i]->Tag());
      nodes_.push_back(std::move(s));
    });
    if (db.Root()->Active()) GetDSTreeBookmark(db.Root(), bookmark_);
  }
  ~TTreeState() {
    // Filters go back before the bookmark is used, so the record is looked for under the filters
    // it was marked under. Each node has its own try, so one failure does not keep the others from
    // being restored.
    for (TNode& s : nodes_) {
      try {
        s.node->SetFiltered(s.filtered);
      } catch (...) {
        // A destructor lets nothing out: the node keeps the filter it has.
      }
      // Bounded by both counts, in case the data set has gained or lost fields since the tags were
      // taken.
      if (TDataSet* ds = s.node->GetDataSet())
        for (int i = 0; i < ds->FieldCount() && i < static_cast<int>(s.tags.size()); ++i)
          ds->Fields()[i]->SetTag(s.tags[static_cast<std::size_t>(i)]);
    }
    try {
      if (!bookmark_.empty() && db_.Root() && db_.Root()->Active()) GotoDSTreeBookmark(db_.Root(), bookmark_);
    } catch (...) {
      // A record that cannot be found again leaves the tree where it stands.
    }
  }
  TTreeState(const TTreeState&) = delete;
  TTreeState& operator=(const TTreeState&) = delete;

 private:
  struct TNode {
    TClientDS* node;
    bool filtered;
    // One tag per field, in field order; empty when the node had no data set.
    std::vector<int> tags;
  };
  TRootDB& db_;
  std::vector<TNode> nodes_;
  TClientDSBookmark bookmark_;
};

// ---- tables ----------------------------------------------------------------------------

struct TSubmissionGenerator::TEntry {
  std::string name;
  std::unique_ptr<TSubmissionTable> object;
  TDataSet& Table() { return object->DataSet(); }
  // Both sources of definitions, the live data set and the dictionary, come through here, so each
  // definition gets the type mapping.
  void AddDef(const std::string& field, TFieldType type, int size, bool required) {
    TFieldType t;
    int s;
    MappedType(type, size, t, s);
    Table().FieldDefs().Add(field, t, s, required);
  }
};

TSubmissionGenerator::TSubmissionGenerator(TRootDB& db, TGenerateContext ctx) : db_(db), ctx_(std::move(ctx)) {
  TClientDS* root = db.Root();
  if (!root) return;
  try {
    // Details follow their master's current record while the rows are copied.
    PreOrder(*root, [&](TClientDS& n) {
      // The root has no master, and a node already linked is left out of linkedHere_, so that it
      // is not unlinked at the end.
      if (!n.Parent() || n.Linked()) return;
      // The detail is indexed by its key fields before it is linked to the master.
      if (n.DataSet()) n.Supplier().SetIndexFieldNames(*n.DataSet(), n.DetailKeyFields());
      n.SetLinked(true);
      linkedHere_.push_back(&n);
    });
    std::set<std::string> seen;
    PreOrder(*root, [&](TClientDS& n) {
      ++nodeCount_;
      // Nodes may share a data set name. Only the first adds it to the list, so nodes A, B, A give
      // the names A, B and one table for both A nodes.
      if (seen.insert(n.DataSetName()).second) names_.push_back(n.DataSetName());
      if (n.Filtered()) anyNodeFiltered_ = true;
    });
    TMemoryStream s;
    WriteStructure(s, DescribeTree(db));
    // Kept as bytes from this moment; RunGenerate writes them into the package without describing
    // the tree again.
    structure_ = s.Bytes();
  } catch (...) {
    // A catch block, not a guard: unlinking moves the details and may fail in its turn.
    for (auto it = linkedHere_.rbegin(); it != linkedHere_.rend(); ++it) (*it)->SetLinked(false);
    throw;
  }
}

TSubmissionGenerator::~TSubmissionGenerator() {
  // The table objects go before the links are undone. Unlinking runs in reverse, details before
  // their masters, and touches only what the constructor linked.
  entries_.clear();
  for (auto it = linkedHere_.rbegin(); it != linkedHere_.rend(); ++it) {
    try {
      (*it)->SetLinked(false);
    } catch (...) {
      // A destructor lets nothing out: a detail that will not unlink stays linked, as the
      // person's tree has it anyway.
    }
  }
}

// Replaces the names found in the tree, keeping the first of any duplicates. Dropping the entries
// makes RunGenerate prepare tables for the new list.
void TSubmissionGenerator::SetTableList(const std::vector<std::string>& names) {
  entries_.clear();
  names_.clear();
  for (const auto& n : names)
    if (std::find(names_.begin(), names_.end(), n) == names_.end()) names_.push_back(n);
}

// Searches prepared entries by exact name. The pointer is good only until the entries are cleared,
// which RunGenerate does before it returns.
TDataSet* TSubmissionGenerator::Table(const std::string& name) const {
  for (const auto& e : entries_)
    if (e->name == name) return &e->Table();
  return nullptr;
}

// The entry lives on the heap, so the returned reference, and the pointers CreateSelectedTables
// collects, stay valid while the vector grows.
TSubmissionGenerator::TEntry& TSubmissionGenerator::AddEntry(const std::string& name, bool is30) {
  auto e = std::make_unique<TEntry>();
  e->name = name;
  e->object = NewSubmissionTable(is30, ctx_.Sessions, ctx_.Env, db_.Supplier().Dialogs());
  entries_.push_back(std::move(e));
  return *entries_.back();
}

void TSubmissionGenerator::PrepareTables(bool is30) {
  if (names_.empty()) throw Exception(gen_text::NoTables);
  // All names are checked before the old entries are dropped, so a refused name leaves the earlier
  // tables as they were.
  for (const auto& n : names_) CheckSubmissionTableName(n);
  entries_.clear();
  is30_ = is30;
  for (const auto& n : names_) BuildTableFieldDefs(AddEntry(n, is30));
}

// Several nodes may carry the name. Each match clears the definitions and writes them anew, so
// those of the last node in tree order stand.
void TSubmissionGenerator::BuildTableFieldDefs(TEntry& e) {
  if (!db_.Root()) return;
  PreOrder(*db_.Root(), [&](TClientDS& n) {
    if (n.DataSetName() != e.name) return;
    e.object->ClearDefs();
    TDataSet* ds = n.GetDataSet();
    // An open data set supplies its own definitions; for a closed one they come from the
    // dictionary, so a table can be defined without loading data.
    if (n.Active() && ds) {
      for (const TFieldDef& d : ds->FieldDefs()) e.AddDef(d.Name, d.DataType, d.Size, d.Required());
    } else {
      TKXFieldInfos& infos = n.Dictionary().InfoByName(n.DataSetName()).GetFieldInfos();
      for (int i = 0; i < infos.GetCount(); ++i) {
        const TKXFieldInfo& f = infos.FieldInfo(i);
        // The dictionary's document type is no field type of the data sets, so it is turned into a
        // blob of size 0 before the cast.
        const TFieldType t = f.FieldType == kDictDocumentType ? ftBlob : static_cast<TFieldType>(f.FieldType);
        e.AddDef(f.FieldName, t, f.FieldType == kDictDocumentType ? 0 : f.FieldSize, f.Required != 0);
      }
    }
    e.object->FinishDefs();
  });
}

void TSubmissionGenerator::CreateTable(TEntry& e, const std::string& folder) {
  e.object->Create(folder, e.name);
}

void TSubmissionGenerator::CreatePreparedTables(const std::string& folder) {
  for (auto& e : entries_) CreateTable(*e, folder);
}

void TSubmissionGenerator::CreateSelectedTables(TClientDS& root, const std::string& folder) {
  // The definitions of each table from its nodes' chosen fields; the choices of nodes of
  // one table agree (AlignSharedTableFields), so the table is made once, after the walk.
  std::vector<TEntry*> order;
  PreOrder(root, [&](TClientDS& n) {
    TEntry* e = nullptr;
    for (auto& x : entries_)
      if (x->name == n.DataSetName()) e = x.get();
    // A node whose name has no entry yet gets one now. Adding it to names_ as well matters, since
    // WritePackage builds its masks from that list.
    if (!e) {
      CheckSubmissionTableName(n.DataSetName());
      e = &AddEntry(n.DataSetName(), is30_);
      names_.push_back(n.DataSetName());
    }
    // Keeps each table once: two nodes sharing a table define it twice in the walk, but it is
    // created a single time below.
    if (std::find(order.begin(), order.end(), e) == order.end()) order.push_back(e);
    e->object->ClearDefs();
    if (TDataSet* ds = n.GetDataSet())
      for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        // Only chosen fields that hold data go into the table; calculated and lookup fields are
        // left out even when marked.
        if (f->Tag() != 0 && f->FieldKind() == fk::fkData) e->AddDef(f->FieldName(), f->DataType(), f->Size(), f->Required());
      }
    e->object->FinishDefs();
  });
  for (TEntry* e : order) CreateTable(*e, folder);
}

// ---- copying rows ---------------------------------------------------------------------

void TSubmissionGenerator::CopyTreeRows(TGenerateHost& host) {
  // Each table takes all its rows in one batch (the close ends one left open).
  for (auto& e : entries_) {
    e->Table().Open();
    e->object->BeginBatch();
  }
  // Set up before copying, so an error halfway still closes the tables.
  TFinally closeAll([&] {
    for (auto& e : entries_) {
      try {
        TDataSet& t = e->Table();
        // A row left half written by an error is cancelled first, so that ending the batch and
        // closing find no pending edit.
        if (t.State() == dsEdit || t.State() == dsInsert) t.Cancel();
        if (t.Active()) e->object->EndBatch();
        t.Close();
      } catch (...) {
        // Every table gets its turn to close; the work folder goes with the rest.
      }
      host.ProcessMessages();
    }
  });
  // Starts at the root alone; CopyNodeRows reaches the details from there, once for each master
  // row.
  if (db_.Root()) CopyNodeRows(host, *db_.Root(), true);
}

// Copies the rows the node shows now, and after each one the rows of its details. With two master
// rows having 3 and 1 details, the detail node is walked twice and its table gets 4 rows. This
// rests on the links made in the constructor: an unlinked detail would be copied whole for every
// master row.
void TSubmissionGenerator::CopyNodeRows(TGenerateHost& host, TClientDS& node, bool isRoot) {
  TEntry* e = nullptr;
  for (auto& x : entries_)
    if (x->name == node.DataSetName()) e = x.get();
  if (!e) return;  // not sent, nor its details
  TDataSet* ds = node.GetDataSet();
  if (!ds || !ds->Active()) return;
  TDataSet& table = e->Table();
  // A counter occupies field 0 of the table and is not filled from the source, so copying starts
  // at field 1.
  const int first = e->object->HasCounter() ? 1 : 0;
  // The node's field for each table field, by name.
  std::vector<TField*> from;
  // Looked up once rather than per row. A table field the node lacks gives nullptr and is skipped
  // in the loop.
  for (int k = first; k < table.FieldCount(); ++k) from.push_back(ds->FindField(table.Fields()[k]->FieldName()));

  ds->First();
  // Progress follows the root's rows only; the details are walked again and again, so their counts
  // would make the bar jump.
  const bool progress = isRoot && host.Visible();
  int position = 0;
  if (progress) {
    host.Status(gen_text::StatusExporting);
    host.Progress(0, ds->RecordCount());
  }
  int rows = 0;
  while (!ds->Eof()) {
    table.Append();
    for (int k = first; k < table.FieldCount(); ++k) {
      // from starts at the first copied field, so with a counter table field 1 is at from[0].
      TField* src = from[static_cast<std::size_t>(k - first)];
      // A null is skipped, so the field stays as Append left it.
      if (!src || src->IsNull()) continue;
      TField* dst = table.Fields()[k];
      // The special cases come first: dates go through the date-time accessors, and blobs move as
      // bytes when both sides are blobs. The rest goes through a variant.
      if (IsDateType(dst->DataType()))
        dst->SetAsDateTime(src->AsDateTime());
      else if (dst->IsBlob() && src->IsBlob())
        static_cast<TBlobField*>(dst)->SetAsBytes(static_cast<TBlobField*>(src)->AsBytes());
      else
        dst->SetAsVariant(src->AsVariant());
    }
    table.Post();
    // The details are copied before Next, while this row is still the current one they follow.
    for (int c = 0; c < node.GetChildCount(); ++c) CopyNodeRows(host, *node.GetChild(c), false);
    ds->Next();
    ++rows;
    if (progress) {
      if (position % 20 == 0) host.ProcessMessages();
      host.Progress(++position, ds->RecordCount());
    } else if (rows % 20 == 0) {
      host.ProcessMessages();
    }
  }
}

// ---- the run ---------------------------------------------------------------------------

void TSubmissionGenerator::RunGenerate(TGenerateHost& host, const TGenerateTarget& target, bool askOptions,
                                       bool allRecords, bool selectFields) {
  // Filters, current records and field marks come back whatever happens below; the table
  // objects of this run go before the work folder does.
  TTreeState treeState(db_);
  TFinally freeTables([&] { entries_.clear(); });
  if (askOptions) {
    if (!host.ShowOptions(anyNodeFiltered_, allRecords, selectFields)) throw Exception(gen_text::Cancelled);
    // With no filter found at construction, there is no filtered subset to choose, so the run
    // takes all records.
    if (!anyNodeFiltered_) allRecords = true;
    // Declining the field choice ends the run quietly, whereas cancelling the options raises.
    // Either way the guards above put the tree back.
    if (selectFields && !host.ChooseFields(db_)) return;
  }
  // Tables prepared by the caller are used as they are; otherwise they are built now from the
  // current list of names.
  if (entries_.empty()) PrepareTables(target.Is30);
  for (const auto& n : names_) CheckSubmissionTableName(n);
  // Must come before CreateSelectedTables, which rewrites a shared table's definitions at each
  // node and so needs the nodes to agree.
  if (selectFields && db_.Root()) AlignSharedTableFields(*db_.Root());

  host.Busy(true);
  TFinally idle([&] {
    host.Progress(0, 100);
    host.Busy(false);
    host.Status(gen_text::StatusDone);
  });
  // Declared after the guard that frees the tables, so the folder goes first of the two; the inner
  // guard below has cleared the entries by then.
  TWorkFolder work(ctx_.Env);
  {
    // This scope ends before packing, so the table objects are gone when WritePackage collects
    // their files. names_ stays, as the masks need it.
    TFinally closeTables([&] { entries_.clear(); });
    // Needed before either way of filling, since the row copy takes only what the nodes show. The
    // filters come back through treeState.
    if (allRecords && db_.Root()) PreOrder(*db_.Root(), [](TClientDS& n) { n.SetFiltered(false); });
    host.Status(gen_text::StatusCreating);
    try {
      if (selectFields && db_.Root())
        CreateSelectedTables(*db_.Root(), work.Path());
      else
        CreatePreparedTables(work.Path());
      bool filled = false;
      // The quick way is optional: it needs both a function in the context and a supplier able to
      // do it. It reaches the tables by name through open and close.
      if (ctx_.QuickFill && db_.Supplier().CanQuickMoveOut()) {
        try {
          auto open = [&](const std::string& name) -> TDataSet& {
            TDataSet* t = Table(name);
            if (!t) throw Exception("没有数据表" + name);
            t->Open();
            return *t;
          };
          auto close = [&](const std::string& name) {
            if (TDataSet* t = Table(name)) t->Close();
          };
          ctx_.QuickFill(db_, names_, selectFields, open, close);
          filled = true;
        } catch (const std::exception& e) {
          // A failed quick fill may have left rows behind. Each table is emptied so that the row
          // copy, which appends, does not double them; filled stays false and sends the run there.
          for (auto& x : entries_) {
            try {
              x->Table().Open();
              x->object->Empty();
              x->Table().Close();
            } catch (...) {
              // The copy below fills every table again and reports a table it cannot.
            }
          }
          if (!target.Silent) host.Message(std::string(gen_text::QuickFillFailed) + e.what(), "");
        }
      }
      if (!filled) CopyTreeRows(host);
    } catch (...) {
      // A catch block, not a guard: the host's status line is the caller's code.
      host.Status(gen_text::StatusPacking);
      throw;
    }
  }
  host.Status(gen_text::StatusPacking);
  const std::string structureFile = work.File(kStructureFileName);
  // Written after the tables, into the same folder, readable and writable by the owner only.
  ctx_.Env.ReplaceFile(structureFile, structure_, 0600);
  WritePackage(host, target, work.Path(), structureFile);
  if (!target.Silent) host.Message(gen_text::DoneText, gen_text::DoneCaption);
}

void TSubmissionGenerator::WritePackage(TGenerateHost& host, const TGenerateTarget& target, const std::string& folder,
                                        const std::string& structureFile) {
  std::vector<std::string> masks;
  // A mask per table takes in every file of that base name, so companion files travel with it:
  // name ORD gives folder/ORD.*.
  for (const auto& n : names_) masks.push_back(folder + "/" + n + ".*");
  if (!structureFile.empty()) masks.push_back(structureFile);

  // Named in the record until the package object (and its temporary file) is gone.
  std::optional<TPendingWrite> pending;
  // Declared after pending and therefore destroyed before it, which keeps the record in place
  // while the package still exists.
  TUserPackageClass package(ctx_.Env);
  package.Is30 = target.Is30;
  if (!target.ToVolumes) {
    if (target.FileName.empty()) throw Exception(gen_text::NoFile);
    // A silent run replaces an existing file without asking; otherwise a refusal raises before
    // anything of the old file is touched.
    if (!target.Silent && ctx_.Env.FileExists(target.FileName) &&
        !host.Confirm(gen_text::OverwriteQuestion, gen_text::ConfirmCaption))
      throw Exception(gen_text::OverwriteCancelled);
    host.ProcessMessages();
    // What a killed run writing this file left beside it goes now.
    ctx_.Env.RemoveStaleTempsOf(target.FileName);
    pending.emplace(ctx_.Env, ctx_.PendingWrites, target.FileName);
    package.CreatePackage(target.FileName, masks);
  } else {
    package.SetMedia(ctx_.Media ? ctx_.Media : SystemRemovableMedia());
    package.CreateSpanningPackage(masks);
  }
  const int total = package.GetPendingCount();
  host.Progress(0, total);
  {
    TScopeFail abort([&] { package.AbortPack(); });
    int done = 0;
    // PackNextFile returns true at the end, so each false counts as one step of progress.
    while (!package.PackNextFile()) {
      host.Progress(++done, total);
      host.ProcessMessages();
    }
  }
  if (target.ToVolumes) WriteVolumes(host, package, target);
}

void TSubmissionGenerator::WriteVolumes(TGenerateHost& host, TUserPackageClass& package,
                                        const TGenerateTarget& target) {
  package.SelectDrive(target.Drive, false);
  const std::string& d = target.DriveLetter;
  std::string text = "备份后字节数为" + std::to_string(package.GetPackageSize()) + "\r\n请在一空盘上标上 “备份 1#”\r\n放入驱动器 " +
                     d + ": 中";
  // The first prompt asks for volume 1. After each volume that is not the last, written goes up
  // and the text asks for written + 1, so one finished volume leads to 2#. The number has to match
  // the order in which the volumes are written.
  for (int written = 0;;) {
    if (!host.Prompt(text, gen_text::VolumeCaption)) throw Exception(gen_text::VolumesCancelled);
    host.ProcessMessages();
    // True means the last volume is done; this is the one way out of the loop without an
    // exception.
    if (package.WriteNextVolume()) return;
    ++written;
    text = "请在一空盘上标上 “备份 " + std::to_string(written + 1) + "#”\r\n在指示灯熄灭后换入驱动器 " + d + ": 中";
  }
}

void GenerateSubmissionEx(TRootDB& db, TGenerateContext ctx, TGenerateHost& host, bool askOptions, bool allRecords,
                          bool selectFields, const std::string& fileName) {
  TSubmissionGenerator gen(db, std::move(ctx));
  if (gen.TableList().empty()) throw Exception(gen_text::NoTables);
  gen.PrepareTables(false);
  TGenerateTarget target;
  target.FileName = fileName;
  // Silent drops the overwrite question and the closing message, but askOptions can still bring up
  // the options.
  target.Silent = true;
  gen.RunGenerate(host, target, askOptions, allRecords, selectFields);
}

// ---- field choice ----------------------------------------------------------------------

void SelectAllDataFields(TClientDS& root) {
  // Fields that hold no data get 0 rather than being left alone, so marks from an earlier choice
  // do not survive.
  PreOrder(root, [](TClientDS& n) {
    if (TDataSet* ds = n.GetDataSet())
      for (int i = 0; i < ds->FieldCount(); ++i)
        ds->Fields()[i]->SetTag(ds->Fields()[i]->FieldKind() == fk::fkData ? 1 : 0);
  });
}

namespace {

int ChosenCount(TDataSet* ds) {
  int n = 0;
  if (ds)
    for (int i = 0; i < ds->FieldCount(); ++i) n += ds->Fields()[i]->Tag() != 0 ? 1 : 0;
  return n;
}

// Chooses the fields of ds named in the ';' list; returns how many were newly chosen.
int ForceChosen(TDataSet* ds, const std::string& names) {
  int added = 0;
  if (!ds) return 0;
  for (const auto& name : SplitFieldNames(names))
    if (TField* f = ds->FindField(name); f && f->Tag() == 0) {
      f->SetTag(1);
      ++added;
    }
  return added;
}

// Checks a node and then its details. A chosen detail needs a master with chosen fields, and the
// fields joining the two are chosen on both sides, since the link would be lost without them. With
// 2 fields chosen in the master, 1 in the detail and neither key marked, a single-field link makes
// the counts 3 and 2.
int CheckNode(TClientDS& node, std::map<const TClientDS*, int>& counts, TClientDS** offending) {
  // References into a std::map survive later insertions, so this one stays good through the
  // recursion, where details may still raise the count.
  int& count = counts[&node];
  count = ChosenCount(node.GetDataSet());
  if (TClientDS* parent = node.Parent(); parent && count > 0) {
    // The master was visited first, so its count is known. offending is set before the throw, to
    // let the caller show the node.
    if (counts[parent] <= 0) {
      if (offending) *offending = parent;
      throw Exception(node.AliasName() + MasterHasNoFieldsText);
    }
    count += ForceChosen(node.GetDataSet(), node.EffectiveIndexFields());
    counts[parent] += ForceChosen(parent->GetDataSet(), node.MasterFields());
  }
  for (int i = 0; i < node.GetChildCount(); ++i) CheckNode(*node.GetChild(i), counts, offending);
  return count;
}

}  // namespace

// Not just a test: it may mark key fields in the tree. The result is the root's count with those
// included; offending is written only on failure.
int CheckFieldSelection(TClientDS& root, TClientDS** offending) {
  std::map<const TClientDS*, int> counts;
  CheckNode(root, counts, offending);
  return counts[&root];
}

// Nodes sharing a table must choose the same fields, as one definition serves them all. If A chose
// X and Z, B chose nothing, and B has X but not Z, then X ends up chosen in both and Z in neither.
void AlignSharedTableFields(TClientDS& root) {
  std::map<std::string, std::vector<TDataSet*>> groups;
  PreOrder(root, [&](TClientDS& n) {
    TDataSet* ds = n.GetDataSet();
    if (!ds) return;
    for (int i = 0; i < ds->FieldCount(); ++i)
      if (ds->Fields()[i]->FieldKind() != fk::fkData) ds->Fields()[i]->SetTag(0);
    groups[n.DataSetName()].push_back(ds);
  });
  for (auto& [name, sets] : groups) {
    // A table with a single node has nothing to agree on and keeps its choice.
    if (sets.size() < 2) continue;
    // A field is chosen when some node chose it and every node has it.
    std::vector<std::string> chosen;
    TDataSet* first = sets.front();
    // Walking the first node's fields is enough, because a field missing there cannot be common to
    // all.
    for (int i = 0; i < first->FieldCount(); ++i) {
      TField* f = first->Fields()[i];
      if (f->FieldKind() != fk::fkData) continue;
      bool any = false, all = true;
      for (TDataSet* ds : sets) {
        TField* g = ds->FindField(f->FieldName());
        if (!g || g->FieldKind() != fk::fkData) {
          all = false;
          break;
        }
        any |= g->Tag() != 0;
      }
      if (any && all) chosen.push_back(f->FieldName());
    }
    for (TDataSet* ds : sets)
      for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields()[i];
        if (f->FieldKind() != fk::fkData) continue;
        // Compares the field found under the name rather than the name itself, so names match by
        // the data set's own lookup.
        const bool on = std::find_if(chosen.begin(), chosen.end(), [&](const std::string& c) {
                          return ds->FindField(c) == f;
                        }) != chosen.end();
        f->SetTag(on ? 1 : 0);
      }
  }
}
