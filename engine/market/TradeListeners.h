#pragma once

#include "runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velkor::market {

// A trade as the window's listeners hear it: the book's own trades at their price, mirrored opposite trades
// at 1 − price.
struct LiveTrade {
    double preco = 0;
    double size = 0;
    Millis recebidoMs = 0; // arrival, wall time

    double t() const { return static_cast<double>(recebidoMs) / 1000.0; } // seconds with fractions
};

// One window's trade listener registry. Listeners may subscribe or unsubscribe from inside a call.
class TradeListeners {
public:
    using Listener = std::function<void(const LiveTrade&)>;

    // Unsubscribes when destroyed or reset; valid only while the registry lives.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { reset(); }
        void reset();
        explicit operator bool() const { return m_id != 0; }

    private:
        friend class TradeListeners;
        Subscription(std::weak_ptr<std::map<std::uint64_t, Listener>> listeners, std::uint64_t id)
            : m_listeners(std::move(listeners)), m_id(id)
        {
        }
        std::weak_ptr<std::map<std::uint64_t, Listener>> m_listeners;
        std::uint64_t m_id = 0;
    };

    [[nodiscard]] Subscription subscribe(Listener listener);
    void publish(const LiveTrade& trade);
    std::size_t size() const { return m_listeners->size(); }

private:
    std::shared_ptr<std::map<std::uint64_t, Listener>> m_listeners = std::make_shared<std::map<std::uint64_t, Listener>>();
    std::uint64_t m_next = 1;
};

// The capture buffer of a history load: the trades heard while it lives, at most kMax (later ones are not kept).
class TradeCapture {
public:
    static constexpr std::size_t kMax = 5000;

    explicit TradeCapture(TradeListeners& listeners);
    const std::vector<LiveTrade>& trades() const { return *m_trades; }

private:
    std::shared_ptr<std::vector<LiveTrade>> m_trades = std::make_shared<std::vector<LiveTrade>>();
    TradeListeners::Subscription m_subscription;
};

} // namespace velkor::market
