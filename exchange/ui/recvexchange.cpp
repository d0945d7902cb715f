#include "exchange/ui/recvexchange.h"

#include "data/dbtree.h"
#include "exchange/receive.h"
#include "exchange/subtable.h"
#include "exchange/ui/mapdlgs.h"
#include "exchange/ui/receiveui.h"

TReceivingExchange::TReceivingExchange(TFileEnv& env, std::shared_ptr<TPDXSessionList> sessions)
    : env_(env), sessions_(sessions ? std::move(sessions) : NewPDXSessionList()) {}

TReceivingExchange::~TReceivingExchange() = default;

void TReceivingExchange::GenerateSubmission(TRootDB&, bool, bool, bool) { throw Exception(ExchangeUnavailableText); }

void TReceivingExchange::ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping,
                                           bool allowEdit, int receiveType) {
  // The mapping window shows when the caller asks for it (the main window does not).
  TReceiveContext ctx{env_, *sessions_, nullptr, MapWindow(Parent)};
  TReceiveWindowUI ui(db.Supplier(), Parent);
  ::ReceiveSubmission(db, fileName, showMapping, allowEdit, static_cast<std::uint8_t>(receiveType), ctx, ui);
}
