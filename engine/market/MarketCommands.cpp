/*
 * Registers the commands with which a ladder window starts and stops its book and its chart. A
 * start checks its arguments, finds the caller's session, and gets or creates the one market part
 * attached to it. The other commands act on an existing part and create none, so they still answer
 * with null when there is nothing to act on. The book start also compares the part's transport
 * with the current setting and swaps the feed before connecting.
 */
#include "market/MarketCommands.h"

#include "book/BookProtocol.h"
#include "bridge/BridgeHost.h"
#include "exchange/DataSource.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/VelkorServer.h"
#include "market/HubBookFeed.h"
#include "market/LadderBook.h"
#include "market/RelayBookFeed.h"
#include "store/StorageKeys.h"

#include <optional>

namespace velkor {

namespace bj = boost::json;
using market::LadderBook;

namespace {

// One copy is shared by the command handlers. Apart from the endpoints, which are copied, it holds
// references, so the host, the hub, the snapshot source and the server must outlive the registered
// commands.
struct MarketDeps {
    BridgeHost& host;
    book::CentralDoBook& hub;
    book::BookFoto& foto;
    Endpoints endpoints;
    const VelkorServer& velkor;
};

// The data source is read at each start, so a changed setting takes effect on the next one.
bool dadosDiretos(WindowSession& session)
{
    return DataSourceSetting::parse(session.storage().store().get(keys::kDados)) == DataSource::Direct;
}

// `velkorBase` matters to the relay alone; the direct feed identifies itself to the hub by the
// session's label.
std::unique_ptr<market::BookFeed> feedFor(const MarketDeps& d, WindowSession& session, bool direto,
                                          const std::string& velkorBase)
{
    const Runtime rt = d.host.runtime();
    if (direto)
        return std::make_unique<market::HubBookFeed>(d.hub, d.foto, rt.timers, session.label());
    return std::make_unique<market::RelayBookFeed>(rt.ws, d.velkor.em(velkorBase));
}

// The window's market part, created on the data source then set when it does not exist yet. The Velkor
// server is read here, once: a later assignment moves the next ladder, never this one.
LadderBook& ladderBook(const MarketDeps& d, WindowSession& session)
{
    if (LadderBook* part = session.part<LadderBook>())
        return *part;
    std::string velkorBase = d.velkor.atribuido().restBase();
    // The feed is made while `velkorBase` still holds its text, since the next statement moves it
    // into the trade sources. Both therefore use the same server.
    auto feed = feedFor(d, session, dadosDiretos(session), velkorBase);
    return session.attach(std::make_unique<LadderBook>(session, d.host.runtime(), std::move(feed),
                                                       market::TradeSources{d.endpoints.dataApi, std::move(velkorBase)}));
}

// An optional id argument: absent, null or "" is none; anything else must pass `valid`.
std::optional<std::string> optionalId(const bj::object& args, std::string_view key, bool (*valid)(std::string_view),
                                      bool& ok)
{
    // `ok` is the verdict, not the returned optional: a text that fails `valid` is returned all
    // the same, so callers must test `ok` before using it. `get_string` makes no type check of its
    // own, so the argument must already be a string or null, as the command tables declare with
    // `ArgType::Text`.
    ok = true;
    const bj::value* v = args.if_contains(key);
    if (!v || v->is_null() || v->get_string().empty())
        return std::nullopt;
    std::string text(v->get_string());
    ok = valid(text);
    return text;
}

bool conditionValid(std::string_view text) { return isHex32(text); }

// The arguments shared by the book and chart starts: a token, an opposite token and a condition id.
struct MarketArgs {
    std::string token;
    std::string opp;
    std::string cond;
};

// An empty result means the arguments are good. On a refusal `out` may be partly filled and is not
// to be used. Missing optional ids become empty strings, which the market part reads as "none"; an
// empty condition is refused just when `condRequired` is set.
std::optional<BridgeError> readMarketArgs(const bj::object& args, bool condRequired, MarketArgs& out)
{
    out.token = std::string(args.at("token").get_string());
    if (!book::tokenValido(out.token))
        return BridgeError::literal("token inválido");
    bool ok = true;
    out.opp = optionalId(args, "opp", book::tokenValido, ok).value_or("");
    if (!ok)
        return BridgeError::literal("token oposto inválido");
    out.cond = optionalId(args, "cond", conditionValid, ok).value_or("");
    if (!ok || (condRequired && out.cond.empty()))
        return BridgeError::literal("condição inválida");
    return std::nullopt;
}

// The calling window's market part, when its session has one.
LadderBook* partOf(const MarketDeps& d, const Caller& caller)
{
    // The session is looked up at each call, since the window may have closed between commands.
    WindowSession* session = d.host.session(caller.label);
    return session ? session->part<LadderBook>() : nullptr;
}

// A start's checked arguments and the caller's session; null after answering the refusal.
WindowSession* startSession(const MarketDeps& d, const Caller& caller, const bj::object& args, bool condRequired,
                            MarketArgs& a, const Reply& reply)
{
    // When this returns null the reply has already been used, so a handler must return without
    // answering again.
    if (auto refused = readMarketArgs(args, condRequired, a)) {
        reply(std::move(*refused));
        return nullptr;
    }
    WindowSession* session = d.host.session(caller.label);
    if (!session)
        reply(BridgeError::literal("sessão encerrada"));
    return session;
}

} // namespace

void registerMarketCommands(BridgeHost& host, book::CentralDoBook& hub, book::BookFoto& foto, const Endpoints& endpoints,
                            const VelkorServer& velkor, LadderBookStarted started)
{
    // The handlers outlive this call, so each keeps the dependencies through its own shared
    // pointer.
    const auto d = std::make_shared<MarketDeps>(MarketDeps{host, hub, foto, endpoints, velkor});
    Dispatcher& table = host.dispatcher();
    table.add(Command{
        "ladder_book_abrir",
        {{"token", ArgType::Text}, {"opp", ArgType::Text, true}, {"cond", ArgType::Text, true}},
        kLadderOnly,
        [d, started](const Caller& caller, const bj::object& args, Reply reply) {
            MarketArgs a;
            WindowSession* session = startSession(*d, caller, args, false, a, reply);
            if (!session)
                return;
            // A part created here already follows the current setting. The comparison below is for
            // a part made earlier, whose feed may date from before the setting changed.
            LadderBook& part = ladderBook(*d, *session);
            const bool direto = dadosDiretos(*session);
            if (part.direct() != direto)
                part.usarFeed(feedFor(*d, *session, direto, part.velkorBase()));
            // This has to follow the swap, because `usarFeed` leaves the new store unconnected
            // until the next `abrir`.
            part.abrir(a.token, a.opp, a.cond);
            // The callback is optional. It runs once the book has been told to open and before the
            // page gets its answer.
            if (started)
                started(*session, part, a.token, a.opp, a.cond);
            reply(bj::value(nullptr));
        }});
    // Disconnects the store but leaves the part attached, so the caches and the chart survive and
    // a later start reuses them.
    table.add(Command{"ladder_book_fechar", {}, kLadderOnly, [d](const Caller& caller, const bj::object&, Reply reply) {
                          if (LadderBook* part = partOf(*d, caller))
                              part->store().disconnect();
                          reply(bj::value(nullptr));
                      }});
    // Unlike the book start, this one requires the condition id, both in the argument table and
    // through the `true` passed to `startSession`, which also refuses an empty text.
    table.add(Command{
        "ladder_grafico_abrir",
        {{"token", ArgType::Text}, {"cond", ArgType::Text}, {"opp", ArgType::Text, true}},
        kLadderOnly,
        [d](const Caller& caller, const bj::object& args, Reply reply) {
            MarketArgs a;
            WindowSession* session = startSession(*d, caller, args, true, a, reply);
            if (!session)
                return;
            // Creates the part if the book has not been opened yet, so the two starts can come in
            // either order. It does not swap the feed of an existing part. Note the argument
            // order: the condition comes before the opposite token here, the reverse of the book's
            // `abrir`.
            ladderBook(*d, *session).grafico().abrir(a.token, a.cond, a.opp);
            reply(bj::value(nullptr));
        }});
    table.add(Command{"ladder_grafico_fechar", {}, kLadderOnly, [d](const Caller& caller, const bj::object&, Reply reply) {
                          if (LadderBook* part = partOf(*d, caller))
                              part->grafico().fechar();
                          reply(bj::value(nullptr));
                      }});
    // Without a part the value is not kept: a chart created later starts as visible, the default
    // in `ChartData`.
    table.add(Command{"ladder_grafico_visivel", {{"visivel", ArgType::Bool}}, kLadderOnly,
                      [d](const Caller& caller, const bj::object& args, Reply reply) {
                          if (LadderBook* part = partOf(*d, caller))
                              part->grafico().setVisivel(args.at("visivel").as_bool());
                          reply(bj::value(nullptr));
                      }});
    // Repeats the load of a chart the window already has; without a part it does nothing, because
    // there is no token or condition to load for.
    table.add(Command{"ladder_grafico_recarregar", {}, kLadderOnly,
                      [d](const Caller& caller, const bj::object&, Reply reply) {
                          if (LadderBook* part = partOf(*d, caller))
                              part->grafico().recarregar();
                          reply(bj::value(nullptr));
                      }});
}

} // namespace velkor
