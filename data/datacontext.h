#pragma once
// The data of one running program: its supplier, and the code base and the data
// dictionary that belong to it. The program's start makes one (StartLocal) and hands it,
// or the parts of it an object needs, down to what it creates, as it hands TFileEnv& and
// TExprContext; a test makes its own. Two contexts side by side (a second database tree
// beside the person's) never see each other's parts.
//
//   auto data = TDataContext::StartLocal({programDir, &env, login, heads, decoder});
//   TSomething thing(data->Supplier(), data->Dictionary(), data->Files());
//
// For the code that has no owner to ask (a code field's display callback, a lookup by
// qualified name, a part made by class name from a stored stream), the program installs
// its context as the process default (TDefaultDataContext), which GetSupplyer(),
// GetCodeBase() and GetDataSetInfoList() answer; new code takes what it needs from its
// owner instead.
//
// Beside its data the context carries the program's parts (TProgramParts) that its start
// makes once: the program's start fills them, and the code that is handed nothing else
// (a report made by class name) reads them from the default (DefaultProgramParts).
#include <memory>
#include <string>

#include "data/supplier.h"
#include "data/upgrade.h"

class TCodeBase;
class TFileEnv;
class TKXDataSetInfoList;
class TLSupplyer;
class TTextMeasuring;

// The parts of a running program beside its data, made by its start and not owned here.
struct TProgramParts {
  // What report texts are measured on (report/textout.h); nullptr: each text is measured
  // on the canvas it is drawn on.
  TTextMeasuring* TextMeasuring = nullptr;
};

// What the local data starts from.
struct TLocalDataStart {
  std::string ProgramFolder;  // the folder of the three table folders; empty: the running program's
  TFileEnv* Env = nullptr;    // the file layer of every file of the data (required); outlives the data
  TSupplierStartValues Login;  // with the program's message boxes (MessageBoxes; none: the console's)
  TStoredHeadReaders Heads;  // what the login's upgrade pass reads stored definitions with
  TRecordDecoder RecordDecoder;  // what enciphered records (signatures) are read with; empty: none
};

class TDataContext {
 public:
  // Takes the supplier over and makes its code base, then its dictionary; files is the
  // file layer its files are read and written through (it outlives the context).
  TDataContext(std::unique_ptr<TBaseSupplyer> supplier, TFileEnv& files);
  // Frees the code base, the reference tables cached for the dictionary, the dictionary
  // and the supplier, in this order; stops being the process default if it is one.
  ~TDataContext();
  TDataContext(const TDataContext&) = delete;
  TDataContext& operator=(const TDataContext&) = delete;

  // The local supplier over the program folder, logged in with start.Login after the
  // upgrade pass of the system tables; then its code base and dictionary, the dictionary's
  // reference rules for the supplier, and the start-up column additions. Raises what the
  // login or a step raised ("登录失败", "由于取消登录. 没有打开系统", ...), having freed what
  // was made. start.Env must be given.
  static std::unique_ptr<TDataContext> StartLocal(const TLocalDataStart& start);
  // The same over a local supplier its caller made (with TBaseSupplyer::CreateWith, a
  // subclass in tests): its code base and dictionary, the dictionary's reference rules
  // for it, and the start-up column additions. Its file layer is the supplier's.
  static std::unique_ptr<TDataContext> OverLocal(std::unique_ptr<TLSupplyer> supplier);

  TBaseSupplyer& Supplier() const { return *supplier_; }
  TCodeBase& CodeBase() const { return *codeBase_; }
  TKXDataSetInfoList& Dictionary() const { return *dictionary_; }
  // The program's parts that go with this data (none until the program's start gives them).
  TProgramParts& Parts() { return parts_; }
  const TProgramParts& Parts() const { return parts_; }
  // The file layer every file of the data, and of what is made over it, goes through.
  TFileEnv& Files() const { return *files_; }
  // The message boxes of the data: the supplier's, given with its start values
  // (TLocalDataStart::Login.MessageBoxes), which every dataset it makes reports through.
  TDialogs& Dialogs() const { return supplier_->Dialogs(); }

 private:
  TFileEnv* files_;
  std::unique_ptr<TBaseSupplyer> supplier_;
  std::unique_ptr<TCodeBase> codeBase_;
  std::unique_ptr<TKXDataSetInfoList> dictionary_;
  TLSupplyer* catalogued_ = nullptr;  // the local supplier whose reference rules read the dictionary
  TProgramParts parts_;
};

// Installs a context as the process default for the life of the guard: GetSupplyer(),
// GetCodeBase(), GetDataSetInfoList() and DataSetInfoList() answer its parts. The
// program's start holds one while its window runs; so do tests of code that still reaches
// for the default. Guards do not nest.
class TDefaultDataContext {
 public:
  explicit TDefaultDataContext(TDataContext& context);
  ~TDefaultDataContext();
  TDefaultDataContext(const TDefaultDataContext&) = delete;
  TDefaultDataContext& operator=(const TDefaultDataContext&) = delete;
};

// The parts of the process default context; none (every part null) without one.
const TProgramParts& DefaultProgramParts();
