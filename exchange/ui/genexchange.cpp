/*
 * Answers both submission calls of the main window. Generating gathers the environment, the
 * session list, the drives and a fill callback into one context and opens the dialog with it;
 * receiving is forwarded with its arguments unchanged.
 */
#include "exchange/ui/genexchange.h"

#include <QApplication>

#include "data/dbtree.h"
#include "exchange/serverpaths.h"
#include "exchange/subtable.h"
#include "exchange/ui/gendlgs.h"
#include "exchange/workfolder.h"

TGeneratingExchange::TGeneratingExchange(TSubmissionExchange& receiving, TFileEnv& env,
                                         std::shared_ptr<TPDXSessionList> sessions)
    : receiving_(receiving), env_(env), sessions_(sessions ? std::move(sessions) : NewPDXSessionList(env)) {
  RemoveStaleWorkFolders(env_);
}

TGeneratingExchange::~TGeneratingExchange() = default;

void TGeneratingExchange::GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) {
  // A supplier that is an SQL server fills the tables with one query per node.
  auto quickFill = [](TRootDB& tree, const std::vector<std::string>& tables, bool selected,
                      const std::function<TDataSet&(const std::string&)>& open,
                      const std::function<void(const std::string&)>& close) {
    QuickFillTables(tree, tree.Supplier(), tables, selected, open, close);
  };
  // The context is built anew on each call, so Parent, Media and PendingWrites may be set or
  // changed at any time between calls. It refers to env_ and the session list and does not copy
  // them here.
  GenerateSubmissionDialog(Parent ? Parent : QApplication::activeWindow(), db,
                           TGenerateContext{env_, *sessions_, Media, quickFill, PendingWrites}, askOptions, allRecords, selectFields);
}

void TGeneratingExchange::ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                                            int receiveType) {
  receiving_.ReceiveSubmission(db, fileName, showMapping, allowEdit, receiveType);
}
