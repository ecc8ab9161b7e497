/*
 * Drives a MergeWatch on virtual time, with the test playing the wallet, the pairs and the user.
 * The Merges fixture supplies the callbacks: it records each merge asked and keeps its completion
 * until answer() is called, so a merge stays in flight for as long as a test needs. Automatic
 * merges start from a growth signalled by setPairs, followed by timed readings of the free pairs;
 * merges by hand come from juntarPares. The tests then look at the times asked, the notices, the
 * log and the timers still pending.
 */
#include "diag/DiagLog.h"
#include "ladder/MergeWatch.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"

#include <gtest/gtest.h>

using namespace velkor;
namespace bj = boost::json;

namespace {

using Outcome = MergeWatch::Outcome;

Outcome success(double cotas) { return Outcome{true, cotas, "tx-1", "0xhash", {}, {}}; }
// The motivo picks the detail text of a notice unless the relayer's own words come with it:
// "nao-configurado" alone shows ladder.juntar.motivos.nao-configurado, while "falhou" with a
// detail shows ladder.avisos.juntar.
Outcome failure(std::string motivo, std::optional<DepositRelayer::Failure> detail = {})
{
    return Outcome{false, 0, {}, {}, std::move(motivo), std::move(detail)};
}

// A window's merges with the batch in the test's hands: each merge asked is held until `answer`.
struct Merges {
    explicit Merges(bool canMerge = true)
    {
        MergeWatch::Effects fx;
        // The lambdas hold this, so the fixture has to stay where it was built. They read its
        // fields when called, which lets a test change pairs or otherBatch at any point.
        fx.freePairs = [this] { return pairs; };
        fx.busy = [this] { return otherBatch; };
        fx.merge = [this](double max, std::function<void(Outcome)> done) {
            asked.push_back({vt.monotonicMs(), max});
            pending = std::move(done);
        };
        // Flattens a notice to "title / detail", with " !" added for a failure; the expected lists
        // use this form.
        fx.notice = [this](Notice title, std::optional<Notice> detail, bool failed) {
            notices.push_back(title.key + (detail ? " / " + detail->key : "") + (failed ? " !" : ""));
        };
        fx.merged = [this] { ++merged; };
        fx.changed = [this] { ++changes; };
        watch = std::make_unique<MergeWatch>(vt, vt, diag, canMerge, std::move(fx));
    }
    void answer(Outcome o)
    {
        ASSERT_TRUE(pending);
        // Moved out and cleared before the call, so that a merge asked from inside the callback
        // would keep its own completion.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(o));
    }
    // Changes the pairs and signals it; writing to pairs directly changes only what the next
    // reading finds.
    void setPairs(double p)
    {
        pairs = p;
        watch->pairsChanged();
    }
    int logged(std::string_view tag) const
    {
        return static_cast<int>(std::count_if(diag.events().begin(), diag.events().end(),
                                              [tag](const DiagEvent& e) { return e.tag == tag; }));
    }

    struct Asked {
        Millis at;
        double max;
    };
    VirtualTime vt;
    DiagLog diag{vt};
    double pairs = 0;
    bool otherBatch = false;
    std::vector<Asked> asked;
    std::function<void(Outcome)> pending;
    std::vector<std::string> notices;
    int merged = 0;
    int changes = 0;
    // Declared last so that it is destroyed first, while the fields its callbacks use still exist.
    std::unique_ptr<MergeWatch> watch;
};

} // namespace

// With 12 free pairs the automatic merge runs after three stable readings; what the merge answered decides how
// long the watch stays shut, whatever the pairs do meanwhile.
TEST(MergeWatch, AnAutomaticMergeRunsOnThreeStableReadingsAndItsOutcomeShutsTheWatch)
{
    struct Case {
        const char* name;
        Outcome outcome;
        Millis blockMs; // -1: for the window's life
        std::vector<std::string> notices;
    } cases[] = {
        {"success", success(12), MergeWatch::kBlockAfterSuccessMs, {"ladder.juntar.auto / ladder.juntar.okDetalhe"}},
        {"failure", failure("falhou", DepositRelayer::Failure::literal("execution reverted")), MergeWatch::kBlockAfterFailureMs,
         {"ladder.juntar.autoFalhou / ladder.avisos.juntar !"}},
        {"server not set up", failure("nao-configurado"), MergeWatch::kBlockAfterFailureMs,
         {"ladder.juntar.autoFalhou / ladder.juntar.motivos.nao-configurado !"}},
        {"wallet cannot merge", failure("carteira-nao-suportada"), -1, {}},
        {"no pairs after all", failure("sem-pares"), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Merges m;
        m.watch->setAutomatic(true);
        m.watch->setRunning(true);
        m.setPairs(12);
        EXPECT_TRUE(m.watch->watching());
        // Runs past the third reading with the merge unanswered, to show that one in flight isn't
        // asked for again.
        m.vt.advance(10'000);
        ASSERT_EQ(m.asked.size(), 1u);
        EXPECT_GE(m.asked[0].at, 4'000);
        EXPECT_LE(m.asked[0].at, 6'000);
        EXPECT_EQ(m.asked[0].max, 12);
        EXPECT_TRUE(m.watch->juntando());
        m.answer(c.outcome);
        EXPECT_FALSE(m.watch->juntando());
        EXPECT_EQ(m.notices, c.notices);
        EXPECT_EQ(m.merged, c.outcome.ok ? 1 : 0);
        // The block is counted from the answer, not from the ask some seconds earlier.
        const Millis answeredAt = m.vt.monotonicMs();

        // The pairs fall and grow again just before the block ends: no watch, no merge.
        const Millis lastShut = c.blockMs < 0 ? 3'600'000 : c.blockMs - 1;
        // A block of 0 ms makes lastShut -1 and skips this part. A block for the window's life has
        // no end to stop short of, so it is tried after an hour.
        if (lastShut > 0) {
            m.vt.advanceTo(answeredAt + lastShut);
            m.setPairs(0);
            m.setPairs(12);
            EXPECT_FALSE(m.watch->watching());
            // This crosses the end of a timed block, and still nothing is asked: growth seen while
            // shut is not kept for later.
            m.vt.advance(20'000);
            EXPECT_EQ(m.asked.size(), 1u);
        }
        if (c.blockMs < 0)
            continue;
        // Once the block is over, the next growth opens the watch and merges again.
        m.vt.advanceTo(std::max(m.vt.monotonicMs(), answeredAt + c.blockMs));
        m.setPairs(0);
        m.setPairs(12);
        EXPECT_TRUE(m.watch->watching());
        m.vt.advance(6'000);
        EXPECT_EQ(m.asked.size(), 2u);
    }
}

// Each reading counts above one pair; consecutive readings within 0.005 make the run of equal readings.
TEST(MergeWatch, ReadingsCountOnlyAboveOnePairAndOnlyWhileTheyHoldStill)
{
    struct Case {
        const char* name;
        std::vector<double> readings; // free pairs at 2 s, 4 s, 6 s…; the last one holds
        // Virtual time of the ask, counted from 0, when the pairs are first set. Three steady
        // readings in a row are needed: 12, 13, 14, 14 holds its 14 at 6, 8 and 10 s, hence
        // 10'000. Each reading is compared with the one before, so 12, 12.004, 12.008 passes
        // though its ends are 0.008 apart. A dip to 0.5 starts the count afresh, so that run is 8,
        // 10 and 12 s.
        std::optional<Millis> mergedAt;
    } cases[] = {
        {"steady", {12}, 6'000},
        {"within 0.005", {12, 12.004, 12.008}, 6'000},
        {"still growing", {12, 13, 14, 14}, 10'000},
        {"one pair is not enough", {1}, std::nullopt},
        {"dips to one pair and back", {12, 12, 0.5, 12, 12, 12}, 12'000},
        {"never still in 90 s", {12, 13}, std::nullopt}, // alternates 12, 13, 12, …
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Merges m;
        m.watch->setAutomatic(true);
        m.watch->setRunning(true);
        m.setPairs(c.readings[0]);
        // Selected by the case's name, so renaming that case would change its readings.
        const bool alternate = std::string(c.name) == "never still in 90 s";
        for (int i = 1; i <= 60 && m.asked.empty(); ++i) {
            const std::size_t k = alternate ? static_cast<std::size_t>(i - 1) % 2
                                            : std::min<std::size_t>(static_cast<std::size_t>(i - 1), c.readings.size() - 1);
            // Set before time moves, so the reading at the end of this step sees it; past the end
            // of the list, the index stays on the last value.
            m.pairs = c.readings[k]; // read by the watch, no growth signalled
            m.vt.advance(MergeWatch::kReadingMs);
        }
        if (c.mergedAt) {
            ASSERT_EQ(m.asked.size(), 1u);
            EXPECT_EQ(m.asked[0].at, *c.mergedAt);
        } else {
            EXPECT_TRUE(m.asked.empty());
            EXPECT_FALSE(m.watch->watching()) << "the watch ends with its 90 s";
            EXPECT_EQ(m.vt.pending(), 0u);
        }
    }
}

TEST(MergeWatch, TheWatchRunsOnlyWhileOnWithTheBookUpAndAWalletThatMerges)
{
    struct Case {
        const char* name;
        bool canMerge, automatic, running;
        bool stopHalfway; // the book disconnects (or the setting goes off) during the watch
    } cases[] = {
        {"not a deposit wallet", false, true, true, false},
        {"automatic merging off", true, false, true, false},
        {"book down", true, true, false, false},
        {"book goes down mid-watch", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Merges m(c.canMerge);
        m.watch->setAutomatic(c.automatic);
        m.watch->setRunning(c.running);
        m.setPairs(12);
        // Puts the stop after the first reading and before the third, while a merge could still
        // follow.
        m.vt.advance(3'000);
        if (c.stopHalfway)
            m.watch->setRunning(false);
        m.vt.advance(120'000);
        EXPECT_TRUE(m.asked.empty());
        EXPECT_EQ(m.vt.pending(), 0u);
    }
    // Back up with the pairs still there: they count as grown, and one merge follows.
    Merges m;
    m.watch->setAutomatic(true);
    m.setPairs(12);
    m.watch->setRunning(true);
    m.vt.advance(6'000);
    EXPECT_EQ(m.asked.size(), 1u);
}

TEST(MergeWatch, TheButtonMergesOnceAtATimeAndSaysHowItEnded)
{
    struct Case {
        const char* name;
        Outcome outcome;
        std::vector<std::string> notices;
    } cases[] = {
        {"merged", success(7.5), {"ladder.juntar.juntando", "ladder.juntar.ok / ladder.juntar.okDetalhe"}},
        {"refused with the relayer's words", failure("falhou", DepositRelayer::Failure::literal("relayer recusou")),
         {"ladder.juntar.juntando", "ladder.juntar.falhou / ladder.avisos.juntar !"}},
        {"no pairs", failure("sem-pares"), {"ladder.juntar.juntando", "ladder.juntar.falhou / ladder.juntar.motivos.sem-pares !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Merges m;
        m.watch->setRunning(true);
        m.setPairs(7.5);
        std::vector<std::optional<Outcome>> answers;
        m.watch->juntarPares(100, [&](std::optional<Outcome> o) { answers.push_back(std::move(o)); });
        // Answered during the call, ahead of the first ask, so answers[0] belongs to this one and
        // answers[1] to the one that merges.
        m.watch->juntarPares(100, [&](std::optional<Outcome> o) { answers.push_back(std::move(o)); });
        ASSERT_EQ(m.asked.size(), 1u) << "the second ask sends nothing";
        EXPECT_EQ(m.asked[0].max, 7.5) << "at most the free pairs";
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_FALSE(answers[0]) << "the second ask is answered at once, as in flight";
        EXPECT_EQ(json::write(m.watch->toJson()), R"({"paresLivres":7.5,"juntando":true,"botao":true})");
        m.answer(c.outcome);
        ASSERT_EQ(answers.size(), 2u);
        ASSERT_TRUE(answers[1]);
        EXPECT_EQ(answers[1]->ok, c.outcome.ok);
        EXPECT_EQ(m.notices, c.notices);
        EXPECT_EQ(m.merged, c.outcome.ok ? 1 : 0);
        EXPECT_EQ(m.logged("juntar.clique"), 1);
        EXPECT_EQ(m.logged("juntar.ignorado"), 1);
        // Here -1 means no block, unlike the blockMs of -1 in the first test, and it holds after
        // failed merges too.
        EXPECT_EQ(m.watch->blockedUntil(), -1) << "a merge by hand shuts no watch";
    }
    // Another batch of the window in flight (the version-2 approval): nothing is sent.
    Merges m;
    m.setPairs(5);
    m.otherBatch = true;
    bool answered = false;
    // Becomes true only when the callback runs with no outcome, the sign that the ask was turned
    // away.
    m.watch->juntarPares(5, [&](std::optional<Outcome> o) { answered = !o; });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(m.asked.empty());
    EXPECT_TRUE(m.notices.empty());
}

TEST(MergeWatch, TheButtonShowsForDepositWalletsWithPairsAndWithAutomaticMergingOnlyWhileMerging)
{
    struct Case {
        bool canMerge, automatic, merging;
        double pairs;
        // A merge in flight shows the button even with automatic merging on, where 3 free pairs
        // alone do not. setRunning is never called in this test, so showing it doesn't need the
        // book to be up.
        bool botao;
    } cases[] = {
        {true, false, false, 3, true},  {true, false, false, 0, false}, {false, false, false, 3, false},
        {true, true, false, 3, false},  {true, true, true, 3, true},    {true, false, true, 0.001, true},
    };
    for (const auto& c : cases) {
        Merges m(c.canMerge);
        m.watch->setAutomatic(c.automatic);
        m.setPairs(c.pairs);
        // Left unanswered so that the merge is still in flight when the JSON is read.
        if (c.merging)
            m.watch->juntarPares(10, {});
        EXPECT_EQ(json::boolOf(m.watch->toJson(), "botao"), c.botao)
            << c.canMerge << c.automatic << c.merging << " " << c.pairs;
    }
}
