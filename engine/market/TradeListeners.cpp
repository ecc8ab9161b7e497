/*
 * Holds listeners in a shared map keyed by id; publish calls them in id order, and a Subscription
 * erases its entry through a weak pointer.
 */
#include "market/TradeListeners.h"

namespace velkor::market {

TradeListeners::Subscription::Subscription(Subscription&& other) noexcept
    : m_listeners(std::move(other.m_listeners)), m_id(other.m_id)
{
    // Id 0 means no subscription, so the moved-from object's destructor erases nothing.
    other.m_id = 0;
}

TradeListeners::Subscription& TradeListeners::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        m_listeners = std::move(other.m_listeners);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void TradeListeners::Subscription::reset()
{
    if (m_id == 0)
        return;
    if (auto listeners = m_listeners.lock())
        listeners->erase(m_id);
    m_id = 0;
    m_listeners.reset();
}

TradeListeners::Subscription TradeListeners::subscribe(Listener listener)
{
    const std::uint64_t id = m_next++;
    m_listeners->emplace(id, std::move(listener));
    return Subscription(m_listeners, id);
}

void TradeListeners::publish(const LiveTrade& trade)
{
    // A listener may unsubscribe itself or others meanwhile: walk by id, never by a held iterator.
    const auto listeners = m_listeners;
    // Ids start at 1, so 0 finds the first listener. One added during the walk gets a higher id
    // and hears this trade too.
    std::uint64_t last = 0;
    for (;;) {
        const auto it = listeners->upper_bound(last);
        if (it == listeners->end())
            return;
        last = it->first;
        // The copy keeps the function alive if it unsubscribes itself.
        const Listener fn = it->second;
        fn(trade);
    }
}

TradeCapture::TradeCapture(TradeListeners& listeners)
    : m_subscription(listeners.subscribe([trades = m_trades](const LiveTrade& t) {
        if (trades->size() < kMax)
            trades->push_back(t);
    }))
{
}

} // namespace velkor::market
