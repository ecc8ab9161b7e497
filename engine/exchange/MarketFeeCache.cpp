/*
 * Answers fee lookups per market from memory, then from the local store, then over HTTP, and
 * copies what it finds back into the faster layers. Callers that ask for a market while its
 * request is running are queued in `m_inFlight` and served together by the one answer. Each record
 * carries the time it was fetched, and that time travels with it between layers.
 */
#include "exchange/MarketFeeCache.h"

#include "crypto/Hex.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"
#include "store/LocalStorage.h"
#include "store/StorageKeys.h"

namespace velkor {

namespace bj = boost::json;

bool isHex32(std::string_view text)
{
    if (text.size() != 66 || text[0] != '0' || text[1] != 'x')
        return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (crypto::hexDigitValue(text[i]) < 0)
            return false;
    return true;
}

MarketFeeCache::MarketFeeCache(ExchangeClient& client, LocalStorage& storage, const Clock& clock)
    : m_client(client), m_storage(storage), m_clock(clock)
{
}

MarketFeeCache::~MarketFeeCache() { *m_alive = false; }

std::optional<MarketFeeCache::Known> MarketFeeCache::fromStore(const std::string& conditionId, Millis now)
{
    const std::string key = std::string(keys::kMarketFeePrefix) + conditionId;
    const auto text = m_storage.store().get(key);
    if (!text)
        return std::nullopt;
    const auto record = json::parse(*text);
    const auto at = record ? finiteNumberOf(*record, "at") : std::nullopt;
    const auto* fd = record ? json::member(*record, "fd") : nullptr;
    // Compared as read, before any conversion: a stored time may be any number at all.
    const double age = at ? static_cast<double>(now) - *at : -1;
    if (!fd || !(age >= 0 && age < static_cast<double>(kTtlMs))) {
        m_storage.store().remove(key); // expired or unreadable
        return std::nullopt;
    }
    // By now `at` lies within the last 7 days, so the cast to Millis cannot overflow. A null `fd`
    // is a valid record meaning that the market has no descriptor.
    return Known{static_cast<Millis>(*at), fd->is_null() ? std::nullopt : readFeeDescriptor(*fd)};
}

void MarketFeeCache::readMarketFee(const std::string& conditionId, Done done)
{
    if (!isHex32(conditionId)) {
        done(std::nullopt);
        return;
    }
    const Millis now = m_clock.wallMs();
    if (const auto it = m_memory.find(conditionId); it != m_memory.end()) {
        if (now - it->second.at < kTtlMs) {
            done(it->second.fd);
            return;
        }
        m_memory.erase(it);
    }
    if (auto known = fromStore(conditionId, now)) {
        // Copied out before the record is moved into memory. The record keeps its stored time, so
        // promoting it does not lengthen its life.
        auto fd = known->fd;
        m_memory[conditionId] = std::move(*known);
        done(std::move(fd));
        return;
    }
    auto& waiters = m_inFlight[conditionId];
    waiters.push_back(std::move(done));
    // The first caller sends the request; later ones just leave their callback in the list.
    if (waiters.size() > 1)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_client.getClob("/clob-markets/" + conditionId, [this, alive, conditionId](JsonResult answer) {
        if (alive.expired())
            return;
        // The list is detached before a waiter runs, so one that asks for the same market again
        // cannot grow the list being walked. After a failed answer it starts a new request.
        auto node = m_inFlight.extract(conditionId);
        std::optional<FeeDescriptor> fd;
        if (answer.ok()) {
            if (const auto* raw = json::member(answer.value, "fd"))
                fd = readFeeDescriptor(*raw);
            // Memory is filled before the waiters are called, so a repeated read from inside one
            // is a hit. A failed answer skips this block, and the waiters get an empty value.
            const Millis at = m_clock.wallMs();
            m_memory[conditionId] = Known{at, fd};
            bj::object record{{"at", at}, {"fd", fd ? bj::value(fd->toJson()) : bj::value(nullptr)}};
            m_storage.safeWrite(std::string(keys::kMarketFeePrefix) + conditionId, json::write(record));
        }
        if (!node.empty())
            for (auto& waiter : node.mapped())
                waiter(fd);
    });
}

} // namespace velkor
