/*
 * Registers the catalogue commands and ties a page's use of the catalogue to its window session.
 * Opening the catalogue or asking for odds attaches a part to the session, which subscribes the
 * session's slices to the service and owns the live odds connection. Refresh, search and summary
 * commands go to the shared service, while the event and line commands load from the source
 * directly and need no part. Input limits are checked before any of this work starts.
 */
#include "catalog/CatalogueCommands.h"

#include "bridge/BridgeHost.h"
#include "bridge/WindowSession.h"
#include "catalog/CatalogueService.h"
#include "catalog/LiveOdds.h"

namespace velkor {

namespace bj = boost::json;
using namespace catalog;

namespace {

// These limits are compared with string sizes, which count bytes: in UTF-8 an accented letter such
// as "ã" uses two of the 200.
constexpr std::size_t kMaxSearchChars = 200;
constexpr std::size_t kMaxIds = 500;
constexpr std::size_t kMaxIdChars = 100;

// The markets page's share of the catalogue while its page lives.
class MarketsPagePart final : public SessionPart {
public:
    // Subscription lasts exactly as long as the part. The session destroys its parts before its
    // slice hub, so the hub reference is still valid when the destructor unsubscribes.
    MarketsPagePart(CatalogueService& service, SliceHub& hub) : m_service(service), m_hub(hub)
    {
        m_service.addSubscriber(m_hub);
    }
    ~MarketsPagePart() override { m_service.removeSubscriber(m_hub); }
    void describe(bj::object& context) const override
    {
        // Before the first odds request there is no LiveOdds object, and the header reports false
        // for it.
        context["catalogo"] = bj::object{{"eventos", m_service.eventCount()}, {"carga", m_service.lastReport()},
                                         {"odds", odds ? odds->connected() : false}};
    }
    // Empty until the page first asks for odds. Owned here, so it goes away with the page's
    // session.
    std::unique_ptr<LiveOdds> odds;

private:
    CatalogueService& m_service;
    SliceHub& m_hub;
};

// Returns the refusal to send, or nothing when the list passes. The list must already be known to
// be an array of strings, which the dispatcher ensures for TextList arguments; as_array and
// as_string throw otherwise. An empty list passes, and with a maximum of 500 the 501st entry is
// what causes a refusal.
std::optional<BridgeError> checkIds(const bj::value& list, std::size_t max, const char* what)
{
    if (list.as_array().size() > max)
        return BridgeError::literal(std::string(what) + ": no máximo " + std::to_string(max));
    for (const auto& id : list.as_array())
        if (id.as_string().size() > kMaxIdChars)
            return BridgeError::literal(std::string(what) + " inválidos");
    return std::nullopt;
}

// Makes owned copies, so the result does not depend on the request's JSON staying alive.
std::vector<std::string> strings(const bj::value& list)
{
    std::vector<std::string> out;
    for (const auto& v : list.as_array())
        out.emplace_back(v.as_string());
    return out;
}

bj::object targetJson(const LadderTarget& t)
{
    return bj::object{{"tokenId", t.tokenId},         {"title", t.title},   {"oppTokenId", t.oppTokenId},
                      {"oppLabel", t.oppLabel},       {"conditionId", t.conditionId}, {"eventId", t.eventId}};
}

} // namespace

// The commands keep references to the host, service and source, which must therefore outlive the
// last call. The runtime and the address are copied into the odds command.
void registerCatalogueCommands(BridgeHost& host, Runtime runtime, CatalogueService& service, CatalogueSource& source,
                               std::string marketWsUrl)
{
    auto& d = host.dispatcher();
    // Finds the caller's part or attaches a new one, so repeated calls from one page share a
    // single subscription. Gives null when the label has no session. After a reload the session is
    // new, and the next call attaches a fresh part.
    const auto pagePart = [&host, &service](const Caller& caller) -> MarketsPagePart* {
        WindowSession* session = host.session(caller.label);
        if (!session)
            return nullptr;
        if (auto* part = session->part<MarketsPagePart>())
            return part;
        return &session->attach(std::make_unique<MarketsPagePart>(service, session->slices()));
    };

    d.add(Command{"catalogo_abrir", {}, kMainOnly, [pagePart](const Caller& caller, const bj::object&, Reply reply) {
                      // Attaching the part is the whole effect, so the returned pointer is not
                      // needed. Opening twice changes nothing more, and the reply is an empty
                      // object even without a session.
                      pagePart(caller);
                      reply(bj::value(bj::object()));
                  }});
    d.add(Command{"catalogo_atualizar", {}, kMainOnly, [&service](const Caller&, const bj::object&, Reply reply) {
                      // The reply carries what refresh returns on the spot; it does not wait for a
                      // later result.
                      reply(bj::value(bj::object{{"iniciou", service.refresh()}}));
                  }});
    d.add(Command{"catalogo_buscar", {{"texto", ArgType::Text}}, kMainOnly,
                  [&service](const Caller&, const bj::object& a, Reply reply) {
                      const std::string text(a.at("texto").as_string());
                      if (text.size() > kMaxSearchChars) {
                          reply(BridgeError::literal("busca longa demais"));
                          return;
                      }
                      // The reply is copied into the callback, so the answer may come after this
                      // handler has returned.
                      service.search(text, [reply](std::vector<std::string> ids) {
                          bj::array list;
                          for (auto& id : ids)
                              list.push_back(bj::string(id));
                          reply(bj::value(bj::object{{"ids", std::move(list)}}));
                      });
                  }});
    d.add(Command{"catalogo_completar", {{"ids", ArgType::TextList}}, kMainOnly,
                  [&service](const Caller&, const bj::object& a, Reply reply) {
                      if (auto bad = checkIds(a.at("ids"), kMaxIds, "ids")) {
                          reply(*bad);
                          return;
                      }
                      // The summaries are not part of the answer: the empty object just
                      // acknowledges the request.
                      service.completeSummaries(strings(a.at("ids")));
                      reply(bj::value(bj::object()));
                  }});
    d.add(Command{"catalogo_odds", {{"tokens", ArgType::TextList}}, kMainOnly,
                  [pagePart, runtime, marketWsUrl, &host](const Caller& caller, const bj::object& a, Reply reply) {
                      // This list has its own maximum, set by LiveOdds, while the length limit for
                      // each entry is the same as for ids.
                      if (auto bad = checkIds(a.at("tokens"), LiveOdds::kMaxTokens, "tokens")) {
                          reply(*bad);
                          return;
                      }
                      auto* part = pagePart(caller);
                      // A call whose session is gone gets the same empty object as a successful
                      // one, not an error.
                      if (!part) {
                          reply(bj::value(bj::object()));
                          return;
                      }
                      // Created on the first request and reused afterwards, so later calls just
                      // change the token list. The session is known to exist here, because
                      // pagePart returned a part from it.
                      if (!part->odds)
                          part->odds = std::make_unique<LiveOdds>(runtime, marketWsUrl, host.session(caller.label)->slices());
                      part->odds->setTokens(strings(a.at("tokens")));
                      reply(bj::value(bj::object()));
                  }});
    d.add(Command{"catalogo_evento", {{"eventId", ArgType::Text}}, kMainOnly | kLadderOnly,
                  [&source](const Caller&, const bj::object& a, Reply reply) {
                      const std::string id(a.at("eventId").as_string());
                      // The dispatcher checks the type alone, so an empty or overlong id has to be
                      // refused here before the source is asked.
                      if (id.empty() || id.size() > kMaxIdChars) {
                          reply(BridgeError::literal("evento inválido"));
                          return;
                      }
                      source.loadEventMarkets(id, [reply](const EventMarketsResult& r) {
                          // The result holds either an error text or the markets; the text is
                          // passed to the page as it stands.
                          if (const auto* failed = std::get_if<std::string>(&r)) {
                              reply(BridgeError::literal(*failed));
                              return;
                          }
                          reply(bj::value(eventMarketsJson(std::get<EventMarkets>(r))));
                      });
                  }});
    d.add(Command{"catalogo_linha",
                  {{"eventId", ArgType::Text}, {"tokenId", ArgType::Text}, {"passo", ArgType::Number}},
                  kMainOnly | kLadderOnly, [&source](const Caller&, const bj::object& a, Reply reply) {
                      const std::string id(a.at("eventId").as_string());
                      const std::string token(a.at("tokenId").as_string());
                      const double passo = a.at("passo").to_number<double>();
                      // The Number type also admits fractions and other sizes, so the step is held
                      // to exactly 1 or -1 here; 0, 0.5 and 2 are all refused.
                      if (id.empty() || id.size() > kMaxIdChars || token.empty() || token.size() > kMaxIdChars
                          || (passo != 1 && passo != -1)) {
                          reply(BridgeError::literal("linha inválida"));
                          return;
                      }
                      // Token and step are captured by value because the request's arguments may
                      // be gone when the markets arrive.
                      source.loadEventMarkets(id, [reply, token, passo](const EventMarketsResult& r) {
                          if (const auto* failed = std::get_if<std::string>(&r)) {
                              reply(BridgeError::literal(*failed));
                              return;
                          }
                          const auto& found = std::get<EventMarkets>(r);
                          const auto step = stepLine(found.items, found.mainTitle, token, passo > 0 ? 1 : -1);
                          // Having no line to step to is a normal answer: alvo is then null, and
                          // the error path is left for failed loads.
                          reply(bj::value(bj::object{{"alvo", step ? bj::value(targetJson(step->target)) : bj::value(nullptr)}}));
                      });
                  }});
}

} // namespace velkor
