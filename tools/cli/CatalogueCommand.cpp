/*
 * Loads the catalogue once and prints it as one line of JSON. With --event, the source fetches
 * that event's markets directly; otherwise a CatalogueService refreshes over the same source and
 * gamesOf() groups its events into games. Both ways run the network until the answer is in, and
 * raise an InputError when it fails to come.
 */
#include "cli/CliApp.h"
#include "cli/CliSupport.h"

#include "catalog/CatalogueService.h"
#include "catalog/CatalogueSource.h"
#include "runtime/Json.h"

#include <map>
#include <ostream>

namespace velkor::cli {

namespace bj = boost::json;

namespace {

// The games of the loaded catalogue in the list's order: {chave, principal, eventos: [event facts]}.
bj::array gamesOf(const bj::object& slice)
{
    const auto& eventos = slice.at("eventos").as_object();
    // Maps a game's key to its place in the array, so games keep the order in which their first
    // event is listed.
    std::map<std::string, std::size_t> index;
    bj::array games;
    for (const auto& id : slice.at("ordem").as_array()) {
        const auto* e = eventos.if_contains(id.as_string());
        if (!e)
            continue;
        // An event without a game key forms a game of its own under its id.
        const std::string key = json::stringOf(*e, "jogo").value_or(std::string(id.as_string()));
        // With two games already listed, a new key gets place 2; a known key leaves the map as it
        // was and returns the place of its game.
        auto [it, added] = index.emplace(key, games.size());
        if (added)
            games.push_back(bj::object{{"chave", key}, {"principal", nullptr}, {"eventos", bj::array()}});
        auto& game = games[it->second].as_object();
        if (json::boolOf(*e, "principal").value_or(false))
            game["principal"] = id;
        bj::object facts = e->as_object();
        facts.erase("busca"); // the page's search text: the titles and questions already printed
        game["eventos"].as_array().push_back(std::move(facts));
    }
    return games;
}

} // namespace

int CliApp::runCatalogue(const std::optional<std::string>& simUrl, const std::vector<std::string>& args)
{
    std::set<std::string> valued = {"event"};
    // The address options exist only without a simulator, because --sim already decides the
    // endpoints.
    if (!simUrl)
        valued.insert({"gamma-url", "velkor-url"});
    const Options opts(args, valued, {});
    const auto eventId = opts.optional("event");
    if (eventId && (eventId->empty() || eventId->size() > 100))
        throw InputError("--event must be an event id of 1 to 100 characters");
    // Checked after the options, so a mistake in those is reported first.
    if (!m_network)
        throw UsageError("this build of velkor-cli has no network");
    CliNetwork& net = *m_network;
    const Endpoints endpoints = simUrl ? simEndpoints(net, checkedSimUrl(*simUrl)) : flaggedEndpoints(opts);

    catalog::CatalogueSource source(catalog::CatalogueSource::Deps{
        net.clock, net.timers, net.http, [base = endpoints.velkor] { return base; }, endpoints.gamma,
        [] { return false; }, catalog::systemOffsetMinutes, [this](std::string_view tag, bj::value data) {
            m_err << tag << ' ' << json::write(data) << '\n';
        }});

    if (eventId) {
        bool done = false;
        std::optional<catalog::EventMarketsResult> result;
        // The result is copied because it arrives by reference and is read after the callback has
        // returned.
        source.loadEventMarkets(*eventId, [&](const catalog::EventMarketsResult& r) {
            result = r;
            done = true;
        });
        await(net, done, "the event's markets");
        // The text alternative of the result is the failure message.
        if (const auto* failed = std::get_if<std::string>(&*result))
            throw InputError(*failed);
        m_out << json::write(catalog::eventMarketsJson(std::get<catalog::EventMarkets>(*result))) << '\n';
        return 0;
    }

    catalog::CatalogueService service(catalog::CatalogueService::Deps{
        source, net.clock, net.timers, catalog::systemOffsetMinutes, [](std::string_view, bj::value) {}});
    service.refresh();
    // refresh() takes no callback here, so the end of loading is found by polling the service.
    if (!net.wait([&] { return !service.loading(); }))
        throw InputError("no answer for the catalogue");
    const bj::object slice = service.sliceValue();
    m_out << json::write(bj::object{{"carga", service.lastReport()}, {"jogos", gamesOf(slice)}}) << '\n';
    return 0;
}

} // namespace velkor::cli
