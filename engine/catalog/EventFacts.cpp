/*
 * Turns one event's JSON into a record that holds only what later readers need, so the JSON need
 * not be kept. Fields that belong to the event itself are read once; those that depend on its
 * markets go through one shared helper, which runs again on a copy when full markets replace a
 * summary. Records are handed out as pointers to const, so new markets mean a new record, not a
 * change in place.
 */
#include "catalog/EventFacts.h"

#include "runtime/Ascii.h"
#include "runtime/Json.h"

#include <QString>

#include <algorithm>

namespace velkor::catalog {

namespace {

// Unicode lower case for the search; ASCII text (most of it) folds byte by byte, as Qt would fold it.
std::string lowerText(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return asciiLower(text);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// What an event's markets (or its summary) give; read again when a summary's markets arrive.
void readMarkets(EventFacts& f, const bj::value& event)
{
    std::string search;
    if (const auto* markets = json::member(event, "markets"); markets && markets->is_array())
        for (const auto& m : markets->as_array())
            if (const auto* q = json::member(m, "question"); q && q->is_string()) {
                // The line break keeps a phrase from matching across the end of one question and
                // the start of the next.
                search += '\n';
                search += q->as_string();
            }
    const auto* resumo = json::member(event, "resumo");
    if (resumo)
        if (const auto* b = json::member(*resumo, "busca"); b && b->is_string()) {
            search += '\n';
            search += b->as_string();
        }
    f.searchMarkets = lowerText(search);
    // The event's own start wins and the markets' start only fills its absence. This replaces the
    // start that timeFactsOf left, so it must run after it.
    f.time.start = f.startTime ? f.startTime : marketsStartOf(event);
    f.money = gameMoney({&event});
    f.markets = PackedMarkets(buildLogicalMarkets(event));
    // isSummary is true only when resumo is an object, so the pointer is valid wherever it is
    // dereferenced.
    f.summaryMarkets = isSummary(event) ? json::numberOf(*resumo, "mercados") : std::nullopt;
}

} // namespace

EventPtr eventFactsOf(const bj::value& event)
{
    if (!event.is_object())
        return nullptr;
    auto f = std::make_shared<EventFacts>();
    f->id = eventIdOf(event);
    if (f->id.empty())
        return nullptr;
    f->slug = json::stringOf(event, "slug").value_or("");
    f->title = json::stringOf(event, "title").value_or("");
    f->searchEvent = lowerText(f->title + "\n" + json::stringOf(event, "description").value_or(""));
    if (const auto* list = json::member(event, "tags"); list && list->is_array())
        for (const auto& t : list->as_array())
            for (const char* k : {"slug", "label"})
                if (auto s = json::stringOf(t, k); s && !s->empty())
                    f->tags.push_back(lowerText(*s));
    f->league = leagueOf(event);
    f->sport = sportTypeOf(event);
    f->startTime = startTimeOf(event);
    if (const auto startDate = json::stringOf(event, "startDate"))
        f->startDate = parseTimePoint(*startDate);
    f->time = timeFactsOf(event);
    f->emoji = sportEmoji(f->time.leagueCode);
    f->volume = json::numberOf(event, "volume");
    f->negRisk = json::boolOf(event, "negRisk").value_or(false) || json::boolOf(event, "enableNegRisk").value_or(false);
    readMarkets(*f, event);
    return f;
}

Events eventsOf(const bj::array& list)
{
    Events events;
    events.reserve(list.size());
    for (const auto& e : list)
        if (auto f = eventFactsOf(e))
            events.push_back(std::move(f));
    return events;
}

// The title and negRisk are passed on because buildLogicalMarkets cuts the title from names and
// groups by negRisk. With no resumo in the shape, summaryMarkets becomes empty.
EventPtr withMarkets(const EventFacts& event, const bj::value& markets)
{
    // The fields the markets are read with; the summary goes.
    const bj::value shape = bj::object{{"title", event.title}, {"negRisk", event.negRisk}, {"markets", markets}};
    auto f = std::make_shared<EventFacts>(event);
    readMarkets(*f, shape);
    return f;
}

} // namespace velkor::catalog
