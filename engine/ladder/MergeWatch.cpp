/*
 * Decides when free pairs are merged and keeps merges from overlapping. A change in the pairs that
 * counts as growth opens a timed watch, whose repeating timer takes readings until the figure
 * holds steady; that reading and the manual request then meet in the same run step, which sends
 * the batch through the effects. When the batch ends, the result becomes a notice and, for
 * automatic merges, a block that keeps the watch shut for a while.
 */
#include "ladder/MergeWatch.h"

#include "diag/DiagLog.h"
#include "market/BookState.h"
#include "runtime/Json.h"

#include <cmath>
#include <limits>
#include <map>

namespace velkor {

namespace bj = boost::json;

namespace {

std::string pairsText(double x) { return json::formatDecimal(market::roundTo(x, 2)); }

Notice juntar(const std::string& leaf, bj::array args, std::string text)
{
    return Notice{"ladder.juntar." + leaf, std::move(args), std::move(text)};
}

// The reason of a failed merge in the user's words, with the relayer's detail after it when there is one.
Notice reason(const MergeWatch::Outcome& o)
{
    static const std::map<std::string, std::string, std::less<>> kTexts{
        {"nao-configurado", "O servidor ainda não está habilitado pra isso."},
        {"carteira-nao-suportada", "Ainda não disponível pro tipo da sua carteira."},
        {"sem-pares", "Não há pares livres pra juntar."},
        {"carteira-inexistente", "A Polymarket não reconheceu a sua carteira."},
        {"falhou", "A Polymarket recusou ou não confirmou."},
    };
    const auto it = kTexts.find(o.motivo);
    // A reason outside the table is shown as falhou, so that key must stay in the table for the
    // lookup below to succeed.
    const std::string motivo = it == kTexts.end() ? "falhou" : o.motivo;
    Notice why{"ladder.juntar.motivos." + motivo, {}, kTexts.at(motivo)};
    if (!o.detalhe)
        return why;
    Notice detail{o.detalhe->key, o.detalhe->args, o.detalhe->text};
    return Notice{"ladder.avisos.juntar", bj::array{why.toJson(), detail.toJson()}, why.text + " · " + detail.text};
}

} // namespace

MergeWatch::MergeWatch(const Clock& clock, Timers& timers, DiagLog& diag, bool canMerge, Effects effects)
    : m_clock(clock), m_diag(diag), m_canMerge(canMerge), m_fx(std::move(effects)), m_readings(timers)
{
}

MergeWatch::~MergeWatch() { *m_alive = false; }

Millis MergeWatch::blockedUntil() const
{
    if (m_blockedForLife)
        return std::numeric_limits<Millis>::max();
    return blocked() ? m_blockedUntil : -1;
}

bool MergeWatch::blocked() const
{
    return m_blockedForLife || (m_blockedUntil >= 0 && m_clock.monotonicMs() < m_blockedUntil);
}

void MergeWatch::setAutomatic(bool on)
{
    if (on == m_automatic)
        return;
    m_automatic = on;
    if (!on) {
        closeWatch();
        return;
    }
    // Zeroing the last figure makes the pairs already held look like growth: with 3 held, 3 is
    // compared with 0 and the watch can open.
    m_pairs = 0;
    pairsChanged();
}

void MergeWatch::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    if (!running) {
        closeWatch();
        return;
    }
    m_pairs = 0;
    pairsChanged();
}

void MergeWatch::pairsChanged()
{
    const double pairs = m_canMerge && m_fx.freePairs ? std::max(0.0, m_fx.freePairs()) : 0;
    // Growth is measured from the last figure seen, which also follows falls: after 5, then 3, a
    // rise to 4 counts as growth.
    const bool grew = pairs > m_pairs + kGrowthAbove;
    const bool shown = pairs != m_pairs;
    m_pairs = pairs;
    // The new figure is already stored, so growth seen during a merge or a block is used up; a
    // later rise, or a restart of the watch, is needed to open it.
    if (grew && m_automatic && m_running && !m_inFlight && !blocked())
        openWatch();
    if (shown && m_fx.changed)
        m_fx.changed();
}

void MergeWatch::openWatch()
{
    m_watchEnd = m_clock.monotonicMs() + kWatchMs;
    m_diag.record("juntar.janela", bj::object{{"pares", m_pairs}, {"ms", kWatchMs}});
    // Growth during an open watch moves its end but keeps the running timer and the count of equal
    // readings.
    if (m_readings.active())
        return;
    m_lastReading.reset();
    m_equalReadings = 0;
    m_readings.startRepeating(kReadingMs, [this] { reading(); });
}

void MergeWatch::closeWatch()
{
    m_readings.cancel();
    m_watchEnd = -1;
    m_lastReading.reset();
    m_equalReadings = 0;
}

void MergeWatch::reading()
{
    const Millis now = m_clock.monotonicMs();
    if (m_watchEnd < 0 || now > m_watchEnd || m_inFlight || blocked()) {
        closeWatch();
        return;
    }
    const double pairs = m_canMerge && m_fx.freePairs ? std::max(0.0, m_fx.freePairs()) : 0;
    if (pairs > kMinPairs) {
        // A differing reading is the first of a new run, so the count returns to 1, not 0:
        // readings 4, 4, 5, 5, 5 count 1, 2, 1, 2, 3 and merge at the fifth. Each is compared with
        // the one just before it.
        m_equalReadings = m_lastReading && std::fabs(pairs - *m_lastReading) <= kSameWithin ? m_equalReadings + 1 : 1;
        m_lastReading = pairs;
    } else {
        m_lastReading.reset();
        m_equalReadings = 0;
    }
    if (m_equalReadings >= kEqualReadings) {
        m_diag.record("juntar.auto", bj::object{{"pares", pairs}});
        // Closed before the batch starts, so no further reading fires for it and the next watch
        // starts its count afresh.
        closeWatch();
        run(pairs, true, {});
        return;
    }
    // Closes now if the next reading would come too late. For a watch ending at 90000, a reading
    // at 88000 keeps it open and one at 90000 closes it.
    if (now + kReadingMs > m_watchEnd)
        closeWatch();
}

void MergeWatch::juntarPares(double maxPairs, std::function<void(std::optional<Outcome>)> done)
{
    if (m_inFlight) {
        m_diag.record("juntar.ignorado", bj::object{{"motivo", "em-andamento"}});
        if (done)
            done(std::nullopt);
        return;
    }
    // Read afresh, not taken from the stored figure. Asking for 10 with 3.5 free sends 3.5; with
    // none free, 0 is still passed on and the merge effect gives the outcome.
    const double pairs = m_canMerge && m_fx.freePairs ? std::max(0.0, m_fx.freePairs()) : 0;
    const double amount = std::min(maxPairs, pairs);
    m_diag.record("juntar.clique", bj::object{{"maximo", maxPairs}, {"paresLivres", pairs}});
    run(amount, false, std::move(done));
}

void MergeWatch::run(double maxPairs, bool automatic, std::function<void(std::optional<Outcome>)> done)
{
    if (!m_fx.merge || (m_fx.busy && m_fx.busy())) {
        m_diag.record("juntar.ignorado", bj::object{{"motivo", "outro-lote"}});
        if (done)
            done(std::nullopt);
        return;
    }
    // Set before the effects are called: the merge may answer at once, and its callback must find
    // the flag set in order to clear it.
    m_inFlight = true;
    if (!automatic && m_fx.notice)
        m_fx.notice(juntar("juntando", {bj::value(pairsText(maxPairs))}, "Juntando " + pairsText(maxPairs) + " pares…"),
                    std::nullopt, false);
    if (m_fx.changed)
        m_fx.changed();
    // The weak pointer expires with this object, so a late answer returns before touching any
    // member; done is then not called.
    m_fx.merge(maxPairs, [this, alive = std::weak_ptr<bool>(m_alive), automatic, done](Outcome outcome) {
        if (!alive.lock())
            return;
        m_inFlight = false;
        ended(outcome, automatic);
        if (m_fx.changed)
            m_fx.changed();
        if (done)
            done(std::move(outcome));
    });
}

void MergeWatch::ended(const Outcome& o, bool automatic)
{
    const Millis now = m_clock.monotonicMs();
    if (o.ok) {
        if (m_fx.merged)
            m_fx.merged();
        if (m_fx.notice) {
            const std::string n = pairsText(o.cotas);
            m_fx.notice(automatic ? juntar("auto", {bj::value(n)}, "Pares juntados sozinho: " + n)
                                  : juntar("ok", {bj::value(n)}, n + " pares juntados"),
                        juntar("okDetalhe", {}, "O dinheiro volta pro seu saldo em instantes."), false);
        }
    } else if (!automatic) {
        if (m_fx.notice)
            m_fx.notice(juntar("falhou", {}, "Não deu pra juntar os pares"), reason(o), true);
    } else if (o.motivo != "sem-pares" && o.motivo != "carteira-nao-suportada" && m_fx.notice) {
        // An automatic attempt that finds no pairs or an unsupported wallet stays silent, while a
        // manual one reports any failure.
        m_fx.notice(juntar("autoFalhou", {}, "A junção automática falhou — dá pra tentar pelo botão."), reason(o), true);
    }
    if (!automatic)
        return;
    // Manual merges have returned above and leave the block as it was. An automatic one ending at
    // 100000 blocks until 190000 after a success and 700000 after a failure; sem-pares sets no new
    // block.
    if (o.ok)
        m_blockedUntil = now + kBlockAfterSuccessMs;
    else if (o.motivo == "carteira-nao-suportada")
        m_blockedForLife = true;
    else if (o.motivo != "sem-pares")
        m_blockedUntil = now + kBlockAfterFailureMs;
    m_diag.record("juntar.bloqueio", bj::object{{"ok", o.ok},
                                                {"motivo", o.motivo},
                                                {"ate", m_blockedForLife ? bj::value("vida") : bj::value(m_blockedUntil)}});
}

bj::object MergeWatch::toJson() const
{
    // With automatic merging off, 0.01 pairs is enough to show the button, and a running merge
    // keeps it shown even at 0.
    const bool botao = m_canMerge && (m_automatic ? m_inFlight : (m_inFlight || m_pairs >= 0.01));
    return {{"paresLivres", m_pairs}, {"juntando", m_inFlight}, {"botao", botao}};
}

} // namespace velkor
