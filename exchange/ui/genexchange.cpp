#include "exchange/ui/genexchange.h"

#include <QApplication>

#include "exchange/subtable.h"
#include "exchange/ui/gendlgs.h"
#include "exchange/workfolder.h"

TGeneratingExchange::TGeneratingExchange(TSubmissionExchange& receiving, TFileEnv& env)
    : receiving_(receiving), env_(env), sessions_(NewPDXSessionList()) {
  RemoveStaleWorkFolders(env_);
}

TGeneratingExchange::~TGeneratingExchange() = default;

void TGeneratingExchange::GenerateSubmission(TRootDB& db, bool askOptions, bool allRecords, bool selectFields) {
  GenerateSubmissionDialog(Parent ? Parent : QApplication::activeWindow(), db,
                           TGenerateContext{env_, *sessions_, Media, nullptr}, askOptions, allRecords, selectFields);
}

void TGeneratingExchange::ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                                            int receiveType) {
  receiving_.ReceiveSubmission(db, fileName, showMapping, allowEdit, receiveType);
}
