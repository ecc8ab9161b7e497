#pragma once

#include "runtime/Clock.h"

#include <boost/json/value.hpp>

#include <cstdint>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkor {

struct DiagEvent {
    Millis t;                              // wall time, ms since the epoch
    std::string tag;
    std::optional<boost::json::value> data;
};

// A window session's ring of the last events, rendered as a plain-text report on request.
// record() only appends: nothing is serialised until a report is rendered.
class DiagLog {
public:
    static constexpr std::size_t kCapacity = 400;
    static constexpr std::string_view kBuildTag = "book-por-janela-2026-11-01";
    static constexpr int kUserLabelMax = 32;

    explicit DiagLog(const Clock& clock);
    DiagLog(const DiagLog&) = delete;
    DiagLog& operator=(const DiagLog&) = delete;

    // A handle for callbacks that may run after the log's window has closed: it records nothing once the
    // log is gone. The empty handle records nothing.
    class Ref {
    public:
        Ref() = default;
        void record(std::string_view tag, boost::json::value data) const;

    private:
        friend class DiagLog;
        explicit Ref(std::weak_ptr<DiagLog* const> log) : m_log(std::move(log)) {}
        std::weak_ptr<DiagLog* const> m_log;
    };
    Ref ref() { return Ref(m_self); }

    void record(std::string_view tag);
    void record(std::string_view tag, boost::json::value data);
    // Once per tag, records which fields of an exchange answer look like fees.
    void sniffFees(std::string_view tag, const boost::json::value& answer, std::string_view subfield = {});
    void setUserLabel(std::string_view label);

    // `context` is any JSON value given by the window (nothing: no context line).
    std::string renderReport(const boost::json::value* context = nullptr) const;

    const std::deque<DiagEvent>& events() const { return m_events; }
    // Every event ever recorded, including those the ring has since dropped: a reader's cursor.
    std::uint64_t recorded() const { return m_recorded; }
    Millis startMs() const { return m_start; }
    const std::string& userLabel() const { return m_userLabel; }

private:
    void push(std::string_view tag, std::optional<boost::json::value> data);

    const Clock& m_clock;
    Millis m_start;
    std::deque<DiagEvent> m_events;
    std::uint64_t m_recorded = 0;
    std::string m_userLabel;
    std::set<std::string, std::less<>> m_sniffed;
    std::shared_ptr<DiagLog* const> m_self = std::make_shared<DiagLog* const>(this);
};

} // namespace velkor
