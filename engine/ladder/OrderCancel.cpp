/*
 * Cancels a batch of orders and settles what became of each one. cancel() hides the orders and
 * sends one request per id; answered() runs when the last answer is in, accepts confirmed cancels
 * and terminal refusals, and probes the rest; probed() runs after the last probe, fixes the
 * verdicts, updates the open orders list and reports. One shared Batch travels through the three
 * steps, kept alive by the callbacks, and its waiting counter is used first for answers and then
 * for probes. Failures that may still be followed by a live order are remembered, and
 * placedAgain() cancels those anew.
 */
#include "ladder/OrderCancel.h"
#include "runtime/Ascii.h"

#include "diag/DiagLog.h"
#include "exchange/AnswerReaders.h"
#include "ladder/OpenOrdersList.h"
#include "runtime/Json.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace bj = boost::json;

namespace {

// Only the reason is lowered, so needles must be written in lower case. Accented and plain
// spellings are separate needles because the search compares bytes.
bool containsAny(std::string_view reason, std::initializer_list<std::string_view> needles)
{
    const std::string text = asciiLower(reason);
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

std::string amount(double shares)
{
    // Two decimals are enough for a notice: 12.3456 becomes 12.35.
    return json::formatDecimal(std::round(shares * 100) / 100);
}

} // namespace

bj::object Notice::toJson() const
{
    bj::object o{{"text", text}};
    // The text is sent in both cases, so a notice without a key can still be displayed.
    if (!key.empty()) {
        o["key"] = key;
        o["args"] = args;
    }
    return o;
}

// items is filled in cancel() and not resized afterwards; callbacks rely on this by holding
// indexes, and probed() by holding pointers. An empty probe field means the order was settled
// without asking about it.
struct OrderCancel::Batch {
    enum class Verdict { Pending, Cancelled, Failed };
    struct Item {
        std::string id;
        Verdict verdict = Verdict::Pending;
        std::string reason;
        bool silence = false;
        std::string probe; // cancelada, cheia, parcial, viva, sem-resposta
        double matched = 0, original = 0;
    };
    std::vector<Item> items;
    std::size_t waiting = 0;
    std::function<void(Outcome)> done;
    std::map<std::string, int> forms;
};

// The clock, the log and the orders list are held by reference and must outlive this object.
OrderCancel::OrderCancel(const Clock& clock, DiagLog& diag, OpenOrdersList& orders, Effects effects)
    : m_clock(clock), m_diag(diag), m_orders(orders), m_fx(std::move(effects))
{
}

OrderCancel::~OrderCancel() { *m_alive = false; }

bool OrderCancel::terminalReason(std::string_view reason)
{
    return containsAny(reason, {"already canceled", "already cancelled", "already matched", "already filled", "is filled",
                                "foi cancelad", "ja casou", "já casou", "ja preenchid", "já preenchid"});
}

bool OrderCancel::notFoundReason(std::string_view reason)
{
    return containsAny(reason, {"not found", "does not exist", "no such", "unknown order", "nao encontrad", "não encontrad"});
}

void OrderCancel::cancel(std::vector<std::string> ids, std::function<void(Outcome)> done)
{
    std::sort(ids.begin(), ids.end());
    // unique() removes only neighbours, hence the sort; an id given twice is sent and counted
    // once.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto batch = std::make_shared<Batch>();
    batch->done = std::move(done);
    for (auto& id : ids) {
        // Recorded before any answer and not removed on failure, so youCancelled() tells that a
        // cancel was asked for, not that it worked.
        m_youCancelled.insert(id);
        m_orders.dropPending(id);
        // Hides the row at once; markDead() makes that permanent, and cancelEnded() brings the row
        // back if the cancel fails.
        m_orders.cancelling(id);
        Batch::Item item;
        item.id = std::move(id);
        batch->items.push_back(std::move(item));
    }
    // Set in full before the first send: if it grew with each one, an answer arriving inside send
    // would reach zero and end the batch early.
    batch->waiting = batch->items.size();
    // An empty batch still passes through both later steps, so ended and done are called. Without
    // a sender the items stay Pending and are settled by probes, or count as failed.
    if (batch->items.empty() || !m_fx.send) {
        answered(batch);
        return;
    }
    for (std::size_t i = 0; i < batch->items.size(); ++i) {
        const std::string id = batch->items[i].id;
        m_fx.send(id, [this, alive = std::weak_ptr<bool>(m_alive), batch, i](Answer a) {
            if (!alive.lock())
                return;
            auto& item = batch->items[i];
            if (!a.value) {
                item.verdict = Batch::Verdict::Failed;
                item.reason = a.error;
                ++batch->forms["erro"];
            } else {
                const CancelAnswer c = readCancelAnswer(*a.value, item.id);
                switch (c.outcome) {
                case CancelAnswer::Outcome::Canceled:
                    item.verdict = Batch::Verdict::Cancelled;
                    ++batch->forms["cancelada"];
                    break;
                case CancelAnswer::Outcome::Refused:
                    item.verdict = Batch::Verdict::Failed;
                    item.reason = c.reason.empty() ? "recusado sem motivo" : c.reason;
                    ++batch->forms["recusada"];
                    break;
                case CancelAnswer::Outcome::Unconfirmed:
                    item.verdict = Batch::Verdict::Failed;
                    item.reason = "a corretora não confirmou o cancelamento";
                    // The flag is needed because this reason text matches neither notFoundReason()
                    // nor terminalReason(), yet the order must be remembered for a retry.
                    item.silence = true;
                    ++batch->forms["silencio"];
                    break;
                }
            }
            if (--batch->waiting == 0)
                answered(batch);
        });
    }
}

void OrderCancel::answered(const std::shared_ptr<Batch>& batch)
{
    bj::object forms;
    for (const auto& [form, n] : batch->forms)
        forms[form] = n;
    m_diag.record("cancel.resposta", bj::object{{"pedidas", static_cast<std::int64_t>(batch->items.size())}, {"formas", forms}});
    std::vector<std::size_t> toProbe;
    for (std::size_t i = 0; i < batch->items.size(); ++i) {
        auto& item = batch->items[i];
        if (item.verdict == Batch::Verdict::Cancelled) {
            m_orders.markDead(item.id);
            continue;
        }
        // A refusal saying the order already ended counts as a cancel, whether it was cancelled or
        // filled. No probe follows, so a fill learnt this way gets no notice of its own.
        if (terminalReason(item.reason)) {
            m_diag.record("cancel.terminal", bj::object{{"id", item.id}, {"motivo", item.reason}});
            item.verdict = Batch::Verdict::Cancelled;
            m_orders.markDead(item.id);
            continue;
        }
        // With 10 failures, 8 are probed and the other 2 are treated as unanswered without being
        // asked.
        if (toProbe.size() < kProbeMax && m_fx.probe)
            toProbe.push_back(i);
        else
            item.probe = "sem-resposta";
    }
    // The counter is reused for the probes, and again holds its full value before the first one
    // goes out.
    batch->waiting = toProbe.size();
    if (toProbe.empty()) {
        probed(batch);
        return;
    }
    for (const std::size_t i : toProbe)
        m_fx.probe(batch->items[i].id, [this, alive = std::weak_ptr<bool>(m_alive), batch, i](std::optional<bj::object> order) {
            if (!alive.lock())
                return;
            auto& item = batch->items[i];
            // The starting value also covers a status that none of the tests below recognise.
            item.probe = "sem-resposta";
            if (order) {
                const std::string status = asciiUpper(json::stringOf(*order, "status").value_or(""));
                item.original = finiteNumberOf(*order, "original_size").value_or(0);
                item.matched = finiteNumberOf(*order, "size_matched").value_or(0);
                // Test order matters: "UNMATCHED" contains "MATCHED", so the ended states come
                // first. A cancelled order with 4 of 10 matched gives "parcial"; a live one with
                // 10 of 10 matched gives "cheia".
                const auto has = [&status](std::string_view s) { return status.find(s) != std::string::npos; };
                // Gone after part of it matched is "parcial"; still resting means the cancel failed.
                if (has("CANCEL") || has("INVALID") || has("EXPIRED") || has("UNMATCHED"))
                    item.probe = item.matched > 1e-6 ? "parcial" : "cancelada";
                else if (has("MATCHED") || has("FILLED"))
                    item.probe = "cheia";
                else if (has("LIVE") || has("OPEN") || has("DELAYED"))
                    item.probe = item.original - item.matched > 1e-6 ? "viva" : "cheia";
            }
            if (--batch->waiting == 0)
                probed(batch);
        });
}

void OrderCancel::probed(const std::shared_ptr<Batch>& batch)
{
    std::map<std::string, int> counts;
    std::vector<const Batch::Item*> partial;
    int full = 0, silent = 0;
    for (auto& item : batch->items) {
        if (item.verdict == Batch::Verdict::Cancelled || item.probe.empty())
            continue;
        ++counts[item.probe];
        // All three mean nothing is left to cancel, so the order counts as cancelled even if it
        // filled. "viva" and "sem-resposta" keep their verdict and count as failed below.
        if (item.probe == "cancelada" || item.probe == "cheia" || item.probe == "parcial") {
            item.verdict = Batch::Verdict::Cancelled;
            m_orders.markDead(item.id);
            full += item.probe == "cheia" ? 1 : 0;
            if (item.probe == "parcial")
                partial.push_back(&item);
        } else if (item.probe == "sem-resposta") {
            ++silent;
        }
    }
    if (!counts.empty()) {
        bj::object c;
        for (const auto& [k, n] : counts)
            c[k] = n;
        m_diag.record("cancel.sonda", c);
    }

    // One notice stands for the whole batch, and a partial fill takes precedence over full ones.
    // An order found still resting sets no summary and is left to the general failure notice.
    std::optional<std::pair<Notice, Notice>> summary;
    if (partial.size() == 1)
        summary = {{"ladder.avisos.sondaCancel.parcialTitulo", {}, "Ordem casou em parte antes do cancelamento"},
                   {"ladder.avisos.sondaCancel.parcial",
                    bj::array{bj::value(amount(partial[0]->matched)), bj::value(amount(partial[0]->original))},
                    amount(partial[0]->matched) + " de " + amount(partial[0]->original)}};
    else if (partial.size() > 1)
        summary = {{"ladder.avisos.sondaCancel.parcialTitulo", {}, "Ordem casou em parte antes do cancelamento"},
                   {"ladder.avisos.sondaCancel.parciais", bj::array{bj::value(static_cast<std::int64_t>(partial.size()))},
                    std::to_string(partial.size())}};
    else if (full == 1)
        summary = {{"ladder.avisos.sondaCancel.cheiaTitulo", {}, "Ordem já tinha casado"},
                   {"ladder.avisos.sondaCancel.cheia", {}, "A ordem casou inteira antes de o cancelamento chegar"}};
    else if (full > 1)
        summary = {{"ladder.avisos.sondaCancel.cheiaTitulo", {}, "Ordem já tinha casado"},
                   {"ladder.avisos.sondaCancel.cheias", bj::array{bj::value(full)}, std::to_string(full)}};
    // Replaces a summary chosen above: with one partial fill and one unanswered order, only the
    // missing answer is announced.
    if (silent > 0)
        summary = {{"ladder.avisos.sondaCancel.semRespostaTitulo", {}, "Cancelamento sem resposta"},
                   {"ladder.avisos.sondaCancel.semResposta", {}, "A Polymarket não respondeu sobre alguma ordem."}};

    Outcome outcome;
    std::string firstReason;
    const Millis now = m_clock.monotonicMs();
    // Old entries are dropped here because placedAgain() removes only the id it is called with.
    std::erase_if(m_failedAt, [now](const auto& f) { return now - f.second > kRetryWindowMs; });
    for (const auto& item : batch->items) {
        if (item.verdict == Batch::Verdict::Cancelled) {
            ++outcome.cancelled;
            continue;
        }
        ++outcome.failed;
        m_orders.cancelEnded(item.id); // shown again
        if (firstReason.empty())
            firstReason = item.reason;
        // In these two cases the exchange may not have known the order yet, so a later live report
        // must trigger another cancel. Other refusals are not retried.
        if (item.silence || notFoundReason(item.reason))
            m_failedAt[item.id] = now;
    }
    if (m_fx.notice) {
        if (summary)
            m_fx.notice(summary->first, summary->second);
        else if (outcome.failed > 0) {
            // With 3 failures in a batch of 5 the arguments are 3, 5 and the first non-empty
            // reason. The title tells a total failure from a partial one.
            const int total = outcome.failed + outcome.cancelled;
            Notice title = outcome.cancelled == 0 ? Notice{"ladder.avisos.naoCancelada", {}, "A ordem NÃO foi cancelada"}
                                                  : Notice{"ladder.avisos.parteNaoCancelada", {}, "Parte não foi cancelada"};
            m_fx.notice(std::move(title), Notice{"ladder.avisos.naoCanceladaAjuda",
                                                 bj::array{bj::value(outcome.failed), bj::value(total), bj::value(firstReason)},
                                                 firstReason});
        }
    }
    // Runs before done, and for every finished batch, including an empty one.
    if (m_fx.ended)
        m_fx.ended();
    if (batch->done)
        batch->done(outcome);
}

void OrderCancel::placedAgain(const std::string& id)
{
    const auto it = m_failedAt.find(id);
    if (it == m_failedAt.end())
        return;
    // Read before the erase, which invalidates the iterator. The limit is inclusive, matching the
    // purge in probed(): exactly 30 s still counts.
    const bool recent = m_clock.monotonicMs() - it->second <= kRetryWindowMs;
    // Forgotten before the new cancel, so one remembered failure leads to one retry; if that fails
    // the same way, probed() records it again with a new time.
    m_failedAt.erase(it);
    if (!recent)
        return;
    m_diag.record("cancel.retentativa", bj::object{{"id", id}});
    cancel({id}, {});
}

} // namespace velkor
