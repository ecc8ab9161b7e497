/*
 * Keeps a bounded history of timestamped events and renders it as text. The record forms and
 * sniffFees end in push, which stamps, counts and trims; renderReport only reads, and shows times
 * relative to the log's creation. A Ref reaches the log through a weak pointer, so a late callback
 * becomes a no-op.
 */
#include "diag/DiagLog.h"

#include "runtime/Json.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cctype>

namespace velkor {

// The clock is kept by reference and must outlive the log. The start time is fixed here and is the
// report's t=0.
DiagLog::DiagLog(const Clock& clock) : m_clock(clock), m_start(clock.wallMs()) {}

void DiagLog::Ref::record(std::string_view tag, boost::json::value data) const
{
    // What gets locked is the log's own m_self cell, which holds just the log's address. It goes
    // away with the log, so lock() then yields nothing.
    if (const auto log = m_log.lock())
        (*log)->record(tag, std::move(data));
}

void DiagLog::push(std::string_view tag, std::optional<boost::json::value> data)
{
    m_events.push_back(DiagEvent{m_clock.wallMs(), std::string(tag), std::move(data)});
    // The count never goes down: after 401 events the ring holds 400 and this reads 401, which
    // tells a reader that one was dropped.
    ++m_recorded;
    while (m_events.size() > kCapacity)
        m_events.pop_front();
}

void DiagLog::record(std::string_view tag) { push(tag, std::nullopt); }
void DiagLog::record(std::string_view tag, boost::json::value data) { push(tag, std::move(data)); }

namespace {

bool looksLikeFee(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Matches anywhere in the lower-cased name, so "takerFeeRate" is found through "fee".
    for (const char* word : {"fee", "tax", "comm", "rebate"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// `campos`: every field name; `taxa`: the fee-like fields whose values are not objects, with their values.
void describe(const boost::json::object& obj, boost::json::object& into)
{
    boost::json::array campos;
    boost::json::object taxa;
    for (const auto& kv : obj) {
        campos.emplace_back(kv.key());
        if (looksLikeFee(kv.key()) && !kv.value().is_object())
            taxa.emplace(kv.key(), kv.value());
    }
    into.emplace("campos", std::move(campos));
    into.emplace("taxa", std::move(taxa));
}

} // namespace

void DiagLog::sniffFees(std::string_view tag, const boost::json::value& answer, std::string_view subfield)
{
    const auto* obj = answer.if_object();
    // An answer that is not an object leaves the tag unused, so a later object under the same tag
    // is still examined.
    if (!obj || m_sniffed.count(tag))
        return;
    m_sniffed.emplace(tag);
    boost::json::object data;
    describe(*obj, data);
    // Looks at the top level alone: fees found just inside the subfield leave this false.
    data.emplace("achou", !data.at("taxa").get_object().empty());
    if (!subfield.empty()) {
        if (const auto* sub = obj->if_contains(subfield)) {
            const boost::json::object* inner = sub->if_object();
            // For a list, the first element stands for the rest.
            if (!inner && sub->is_array() && !sub->get_array().empty())
                inner = sub->get_array().front().if_object();
            if (inner) {
                boost::json::object part;
                describe(*inner, part);
                data.emplace(subfield, std::move(part));
            }
        }
    }
    push(tag, boost::json::value(std::move(data)));
}

void DiagLog::setUserLabel(std::string_view label)
{
    QString text = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())).trimmed();
    // Sizes count UTF-16 units. If a pair fills units 32 and 33, the cut moves back to 31.
    if (text.size() > kUserLabelMax) {
        int cut = kUserLabelMax;
        if (text.at(cut - 1).isHighSurrogate())
            --cut; // never split a surrogate pair
        text.truncate(cut);
    }
    m_userLabel = text.toStdString();
}

std::string DiagLog::renderReport(const boost::json::value* context) const
{
    std::string out = "# diagnóstico da ladder · build ";
    out += kBuildTag;
    if (context) {
        if (const auto versao = json::stringOf(*context, "versao"); versao && !versao->empty())
            out += " · v" + *versao;
    }
    if (!m_userLabel.empty())
        out += " · " + m_userLabel;
    out += "\n# ";
    out += QDateTime::fromMSecsSinceEpoch(m_start, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    out += " (t=0) · " + std::to_string(m_events.size()) + " eventos";
    if (context) {
        out += "\n# ";
        json::writeTo(out, *context);
    }
    for (const auto& e : m_events) {
        // Wall time can step back, so this may be negative. Short values are padded to seven
        // characters: 1500 gets three spaces in front.
        std::string since = std::to_string(e.t - m_start);
        out += '\n';
        if (since.size() < 7)
            out.append(7 - since.size(), ' ');
        out += since;
        out += "ms ";
        out += e.tag;
        if (e.data) {
            out += ' ';
            json::writeTo(out, *e.data);
        }
    }
    return out;
}

} // namespace velkor
