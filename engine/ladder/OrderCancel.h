#pragma once

#include "runtime/Clock.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor {

class DiagLog;
class OpenOrdersList;

// A message for the user: a catalogue key with its arguments, and the text when no key fits.
struct Notice {
    std::string key;
    boost::json::array args;
    std::string text;

    boost::json::object toJson() const;
};

// One window's cancels: every id asked at once, each answer read in its form, terminal refusals taken as
// the order's end, the other failures probed (8 at most) so an order that filled or went meanwhile is not
// reported as still resting; a summary notice; ids that failed by silence or "not found" are remembered for
// 30 s so a late LIVE report of one is cancelled again. Sans-I/O; engine thread only.
class OrderCancel {
public:
    static constexpr std::size_t kProbeMax = 8;
    static constexpr Millis kRetryWindowMs = 30'000;

    // The exchange's (or the Velkor server's) answer to one cancel: the JSON answer, or a failure's text.
    struct Answer {
        std::optional<boost::json::value> value;
        std::string error;
    };
    struct Effects {
        std::function<void(const std::string& id, std::function<void(Answer)>)> send;
        std::function<void(const std::string& id, std::function<void(std::optional<boost::json::object>)>)> probe;
        std::function<void(Notice title, std::optional<Notice> detail)> notice;
        std::function<void()> ended; // after each batch: refresh orders and positions, check the book
    };
    struct Outcome {
        int cancelled = 0;
        int failed = 0;
    };

    OrderCancel(const Clock& clock, DiagLog& diag, OpenOrdersList& orders, Effects effects);
    ~OrderCancel();
    OrderCancel(const OrderCancel&) = delete;
    OrderCancel& operator=(const OrderCancel&) = delete;

    void cancel(std::vector<std::string> ids, std::function<void(Outcome)> done);
    // The user channel reported this order placed: one whose cancel failed by silence or "not found" within
    // 30 s is cancelled again.
    void placedAgain(const std::string& id);
    bool youCancelled(const std::string& id) const { return m_youCancelled.contains(id); }

    // The reason means the order already ended (cancelled, matched, filled).
    static bool terminalReason(std::string_view reason);
    static bool notFoundReason(std::string_view reason);

private:
    struct Batch;
    void answered(const std::shared_ptr<Batch>& batch);
    void probed(const std::shared_ptr<Batch>& batch);

    const Clock& m_clock;
    DiagLog& m_diag;
    OpenOrdersList& m_orders;
    Effects m_fx;
    std::set<std::string, std::less<>> m_youCancelled;
    std::map<std::string, Millis, std::less<>> m_failedAt;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velkor
