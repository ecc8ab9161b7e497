#include "market/MarketCommands.h"

#include "book/BookProtocol.h"
#include "bridge/BridgeHost.h"
#include "exchange/DataSource.h"
#include "market/HubBookFeed.h"
#include "market/LadderBook.h"
#include "market/RelayBookFeed.h"
#include "store/StorageKeys.h"

namespace velkor {

namespace bj = boost::json;
using market::LadderBook;

void registerMarketCommands(BridgeHost& host, book::CentralDoBook& hub, book::BookFoto& foto, const Endpoints& endpoints)
{
    const std::string velkorBase = endpoints.velkor;
    host.dispatcher().add(Command{
        "ladder_book_abrir", {{"token", ArgType::Text}}, kLadderOnly,
        [&host, &hub, &foto, velkorBase](const Caller& caller, const bj::object& args, Reply reply) {
            const std::string token(args.at("token").get_string());
            if (!book::tokenValido(token)) {
                reply(BridgeError::literal("token inválido"));
                return;
            }
            WindowSession* session = host.session(caller.label);
            if (!session) {
                reply(BridgeError::literal("sessão encerrada"));
                return;
            }
            // The data source is read at each start, so a changed setting takes effect on the next one.
            const bool direto = DataSourceSetting::parse(session->storage().store().get(keys::kDados)) == DataSource::Direct;
            LadderBook* part = session->part<LadderBook>();
            if (!part || part->direct() != direto) {
                const Runtime rt = host.runtime();
                std::unique_ptr<market::BookFeed> feed;
                if (direto)
                    feed = std::make_unique<market::HubBookFeed>(hub, foto, rt.timers, session->label());
                else
                    feed = std::make_unique<market::RelayBookFeed>(rt.ws, rt.http, velkorBase);
                if (part)
                    part->store().disconnect(); // its volume is saved before the new store reads it
                part = &session->attach(std::make_unique<LadderBook>(*session, rt, std::move(feed)));
            }
            part->abrir(token);
            reply(bj::value(nullptr));
        }});
    host.dispatcher().add(Command{"ladder_book_fechar", {}, kLadderOnly,
                                  [&host](const Caller& caller, const bj::object&, Reply reply) {
                                      if (WindowSession* session = host.session(caller.label))
                                          if (LadderBook* part = session->part<LadderBook>())
                                              part->store().disconnect();
                                      reply(bj::value(nullptr));
                                  }});
}

} // namespace velkor
