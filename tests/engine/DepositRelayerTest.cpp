// Deposit-wallet batches: the contract calls and the batch digest against
// vectors made by viem and the exchange's relayer client (tests/oracle), then
// the relayer flow on virtual time with a scripted server.
#include "exchange/DepositRelayer.h"
#include "crypto/Keccak.h"
#include "exchange/AccountVault.h"
#include "crypto/WalletAddresses.h"
#include "exchange/ExchangeContracts.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/OracleVectors.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::crypto;
using velkor::testing::FakeHttp;
using velkor::testing::jsonResponse;
namespace bj = boost::json;

namespace {

const bj::object& relayerVectors() { return velkor::testing::oracleVectors().at("relayer").as_object(); }
// Strict where text() below is lenient: a missing key or a value that is not a string throws, so a
// malformed vector row fails the test instead of comparing as empty.
std::string str(const bj::value& row, std::string_view key) { return std::string(row.at(key).as_string()); }
// A JSON value as text: a string's contents, anything else written out.
std::string text(const bj::value& v) { return v.is_string() ? std::string(v.as_string()) : json::write(v); }

// Throws on a bad key instead of using a test assertion, which lets it serve in a member
// initializer such as Rig::key, where there is no test body to leave.
Signer signerOf(std::string key)
{
    auto signer = Signer::fromKeyText(SecretBuffer::takeText(key));
    if (!signer)
        throw std::runtime_error("bad key");
    return std::move(*signer);
}

// A role maps to a list of contracts; the tests take its first entry, so the list must not be
// empty.
Address pinnedOf(ContractRole role) { return pinnedContracts(role).front(); }

} // namespace

TEST(DepositBatchOracle, ContractCallsMatchViem)
{
    const auto& calls = relayerVectors().at("calls").as_array();
    ASSERT_EQ(calls.size(), 4u);
    // Only the call data is compared below, so the target can be any valid address.
    const Address any = pinnedOf(ContractRole::Router);
    for (const auto& row : calls) {
        const std::string name = str(row, "name");
        SCOPED_TRACE(name);
        BatchCall call;
        // The v2 router takes a condition id cut to 31 bytes, while the older adapter takes all
        // 32. The calls dereference the parsed values directly, so the vectors must be well
        // formed.
        if (name == "merge-v2")
            call = routerMergeCall(any, *conditionIdBytes31(str(row, "conditionId")), std::stoull(str(row, "amount")));
        else if (name == "merge-positions")
            call = mergePositionsCall(any, *Address::parse(str(row, "collateral")),
                *bytes32FromHex(str(row, "conditionId")), std::stoull(str(row, "amount")));
        else if (name == "approve-adapter")
            call = approvalForAllCall(any, *Address::parse(str(row, "operator")));
        else {
            // The last branch checks its name, so a new kind of row in the vectors fails here
            // instead of being encoded as an approval.
            ASSERT_EQ(name, "approve-collateral");
            // unlimitedApproveCall takes no amount. The vector must therefore have been made with
            // 2^256 - 1, or the two encodings could not match.
            ASSERT_EQ(str(row, "amount"), Uint256::max().toDecimal());
            call = unlimitedApproveCall(any, *Address::parse(str(row, "spender")));
        }
        EXPECT_EQ(toHex(call.data), str(row, "data"));
    }
}

TEST(DepositBatchOracle, DigestSignatureAndBodyMatchTheRelayerClient)
{
    const auto& batches = relayerVectors().at("batches").as_array();
    ASSERT_EQ(batches.size(), 4u);
    for (const auto& row : batches) {
        SCOPED_TRACE(str(row, "nonce"));
        const Signer signer = signerOf(str(row, "key"));
        DepositBatch batch;
        batch.wallet = *Address::parse(str(row, "wallet"));
        batch.chainId = static_cast<std::uint64_t>(row.at("chainId").as_int64());
        // The nonce is read as a 256-bit number, while the deadline and chain id fit in 64 bits.
        batch.nonce = *Uint256::fromDecimal(str(row, "nonce"));
        batch.deadline = std::stoull(str(row, "deadline"));
        // Targets and call data are copied from the vector as they stand, so the encoders tested
        // above play no part here and a mismatch points at the digest.
        for (const auto& c : row.at("calls").as_array())
            batch.calls.push_back({*Address::parse(str(c, "target")), *fromHex(str(c, "data"))});
        EXPECT_EQ(toHex(batch.digest()), str(row, "digest"));

        // Signing is deterministic, so the signature can be compared byte for byte with the
        // reference client's.
        const Signature signature = signer.sign(batch.digest());
        const auto& request = row.at("request").as_object();
        EXPECT_EQ(toHex(signature), request.at("signature").as_string());
        auto body =
            json::parse(batch.submitBody(signer.address(), depositWalletFactory(), signature, "Juntar 1 pares"));
        ASSERT_TRUE(body);
        EXPECT_EQ(text(body->as_object().at("metadata")), "Juntar 1 pares");
        // The reference request has no metadata, so that field is checked and then removed. What
        // is left must equal the reference as a whole, which also catches a missing or an extra
        // field; the order of members does not count.
        body->as_object().erase("metadata");
        EXPECT_EQ(*body, bj::value(request));
    }
}

TEST(DepositBatch, ConditionIdCutsToBytes31OnlyWhenItEndsInZero)
{
    // "0x" and 62 digits are 31 bytes; each ending below decides whether the 32nd byte is there
    // and is zero.
    const std::string base = "0x" + std::string(62, 'a');
    EXPECT_TRUE(conditionIdBytes31(base + "00"));
    // The result still has a 32nd byte, at index 31, and it is zero.
    EXPECT_EQ((*conditionIdBytes31(base + "00"))[31], 0);
    // In order: a last byte that is not zero and would be lost by the cut, 63 digits, 65 digits,
    // an upper-case prefix, no prefix, digits that are not hex, and empty text. The prefix rule is
    // stricter here than for typed keys, which accept 0X or none.
    for (const std::string& bad : std::vector<std::string>{base + "7f", base + "0", base + "000", "0X" + std::string(62, 'a') + "00",
             std::string(64, 'a') + "00", "0x" + std::string(62, 'g') + "00", std::string()})
        EXPECT_FALSE(conditionIdBytes31(bad)) << bad;
}

// ---- The relayer on virtual time, against a scripted Velkor server. ----

namespace {

const std::string kBase = "https://velkor.test/api";
const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
// 60 digits and "1200" make 32 bytes ending in zero, so this id would also fit bytes31; tests that
// need one that does not fit pass their own.
const std::string kCondition = "0x" + std::string(60, 'b') + "1200";

// A relayer with everything around it faked: clock, HTTP, vault, wallet settings and exchange
// time. The order of the members matters, since each is built from those above it and the relayer
// comes last. The callbacks capture this, so a Rig must stay where it was built. They read the
// fields when called, which is why a test can change the funder, the type or the vault after
// construction.
struct Rig {
    VirtualTime vt;
    FakeHttp http{vt};
    VelkorEndpoint endpoint{http, vt, kBase};
    MemoryVault vault;
    Address key = signerOf(kKey).address();
    // By default the funder is the deposit wallet derived from the armed key. The relayer refuses
    // to sign for any other, as the refusal tests below show.
    std::optional<Address> funder = depositWalletUupsAddress(key);
    // Type 3 is the deposit wallets' signature type; any other value makes the relayer turn the
    // request down.
    std::optional<int> signatureType = 3;
    std::int64_t exchangeSeconds = 1'800'000'000; // far from the local clock: the deadline must follow it
    std::vector<std::pair<std::string, bj::value>> tags;
    std::vector<std::string> states;
    // The exchange time is answered at once, inside the call, so it adds no step on the virtual
    // clock. Requests go through the real endpoint and stop only at FakeHttp.
    DepositRelayer relayer{DepositRelayer::Deps{
        vt,
        [this](VelkorRequest r, VelkorEndpoint::Done done) { endpoint.send(std::move(r), std::move(done)); },
        [this](std::function<void(std::int64_t)> done) { done(exchangeSeconds); },
        [this] { return vault.signingKey(); },
        [this] { return funder; },
        [this] { return signatureType; },
        [this](std::string_view tag, bj::value data) { tags.emplace_back(std::string(tag), std::move(data)); },
    }};

    Rig()
    {
        // A writable copy, since kKey is const and shared by every Rig.
        std::string text = kKey;
        vault.armSigningKey(SecretBuffer::takeText(text));
    }

    // A prepare answer that leads to a successful merge; the refusal tests start from it and spoil
    // one thing at a time. Pairs are counted in millionths, so 12'345'678 means 12.345678. With
    // "aprovado" false the batch needs an approval call before the merge.
    static bj::object mergePrep()
    {
        return {{"configurado", true}, {"deployed", true}, {"pares", 12'345'678},
            {"factory", depositWalletFactory().checksummed()}, {"chainId", 137}, {"nonce", "41"},
            {"adapter", pinnedOf(ContractRole::MergeTarget).checksummed()},
            {"collateral", pinnedOf(ContractRole::Collateral).checksummed()},
            {"conditionalTokens", pinnedOf(ContractRole::ConditionalTokens).checksummed()}, {"aprovado", false},
            {"versao", "v1"}};
    }
    // The v2 counterpart, with both approvals still open, so approving from it yields two calls.
    // Its nonce is a JSON number where mergePrep has text, because both forms must be accepted.
    static bj::object v2Prep()
    {
        return {{"colateralAprovado", false}, {"posicoesAprovado", false},
            {"collateral", pinnedOf(ContractRole::Collateral).checksummed()},
            {"positionManager", pinnedOf(ContractRole::PositionManager).checksummed()},
            {"exchange", exchangeContract(3, false).checksummed()}, {"configurado", true}, {"deployed", true},
            {"factory", depositWalletFactory().checksummed()}, {"chainId", 137}, {"nonce", 7}};
    }
    void scriptPrep(const bj::value& answer)
    {
        // The scripted address stops at the question mark because the query changes with the
        // signer, wallet and condition; the merge test checks the query separately.
        http.script("GET", kBase + "/relayer/merge-prep?", jsonResponse(200, json::write(answer)));
    }
    // The default id, tx-1, is the one scriptPoll has in its path. A test that changes it must
    // script the matching poll address itself.
    void scriptSubmit(std::string body = R"({"transactionID":"tx-1","state":"STATE_NEW"})", int status = 200)
    {
        http.script("POST", kBase + "/relayer/submit", jsonResponse(status, std::move(body)));
    }
    // Each call queues one answer, so a test scripts as many polls as it expects, in order.
    void scriptPoll(const std::string& body, int status = 200)
    {
        http.script("GET", kBase + "/relayer/tx/tx-1", jsonResponse(status, body));
    }

    // Runs one merge to its end and returns what the callback delivered, or nothing if it never
    // ran. maxPairs is in whole pairs, unlike the millionths of the prepare answer.
    std::optional<DepositRelayer::MergeOutcome> merge(double maxPairs = 10, std::string condition = kCondition)
    {
        std::optional<DepositRelayer::MergeOutcome> out;
        DepositRelayer::MergeAsk ask{std::move(condition), true, "111", "222", maxPairs, "v1"};
        relayer.mergePairs(
            ask, [this](const std::string& s) { states.push_back(s); },
            [&out](DepositRelayer::MergeOutcome o) { out = std::move(o); });
        // Five minutes outlast the two-minute limit on polling, so the flow is over before this
        // returns. It has to be, because the done callback holds a reference to the local out.
        vt.advance(5 * 60'000);
        return out;
    }
    // Matches the path anywhere in the address, so the query and the base need not be given.
    std::size_t count(std::string_view method, std::string_view path) const
    {
        std::size_t n = 0;
        for (const auto& c : http.calls())
            if (c.request.method == method && c.request.url.find(path) != std::string::npos)
                ++n;
        return n;
    }
    // The body of the first POST, or a JSON null when nothing was submitted. Later POSTs are not
    // looked at, so a test with several merges walks the calls itself.
    bj::value submitted() const
    {
        for (const auto& c : http.calls())
            if (c.request.method == "POST")
                return *json::parse(c.request.body);
        return nullptr;
    }
    bool tagged(std::string_view tag) const
    {
        return std::any_of(tags.begin(), tags.end(), [tag](const auto& t) { return t.first == tag; });
    }
};

// The fixture is a Rig, so tests use its members directly, and GoogleTest builds a fresh one for
// each test. Table tests that need a clean state per row create their own Rig inside the loop.
struct RelayerTest : Rig, ::testing::Test { };

} // namespace

TEST_F(RelayerTest, MergeSignsOnceWithTheExchangeDeadlineAndFollowsTheBatchToConfirmation)
{
    scriptPrep(mergePrep());
    scriptSubmit();
    scriptPoll(R"({"state":"STATE_MINED"})");
    scriptPoll(R"({"state":"STATE_CONFIRMED","transactionHash":"0xabc"})");
    const auto out = merge(10); // 12.345678 free pairs, at most 10
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ok) << json::write(out->toJson());
    // The smaller of the free pairs and the limit is merged: min(12.345678, 10) = 10, sent to the
    // contract as 10'000'000.
    EXPECT_EQ(out->cotas, 10);
    EXPECT_EQ(out->txId, "tx-1");
    EXPECT_EQ(out->hash, "0xabc");
    // Only states seen while polling are reported; the STATE_NEW in the submit answer is not among
    // them.
    EXPECT_EQ(states, (std::vector<std::string>{"STATE_MINED", "STATE_CONFIRMED"}));

    const std::string& prep = http.calls().front().request.url;
    // The parts are searched one by one, so the order of the query parameters is free.
    for (const std::string& part : std::vector<std::string>{"signer=" + key.checksummed(), "wallet=" + funder->checksummed(), "conditionId=" + kCondition,
            std::string("negRisk=true"), std::string("yes=111"), std::string("no=222"), std::string("versao=v1")})
        EXPECT_NE(prep.find(part), std::string::npos) << part;

    const bj::value body = submitted();
    EXPECT_EQ(text(body.at("type")), "WALLET");
    EXPECT_EQ(text(body.at("from")), key.checksummed());
    EXPECT_EQ(text(body.at("to")), depositWalletFactory().checksummed());
    EXPECT_EQ(text(body.at("nonce")), "41");
    EXPECT_EQ(text(body.at("metadata")), "Juntar 10 pares");
    const auto& params = body.at("depositWalletParams");
    EXPECT_EQ(text(params.at("depositWallet")), funder->checksummed());
    // 600 seconds after the exchange's time, here 1'800'000'600. A deadline taken from the local
    // virtual clock would miss this by far.
    EXPECT_EQ(text(params.at("deadline")), std::to_string(exchangeSeconds + 600));
    const auto& calls = params.at("calls").as_array();
    ASSERT_EQ(calls.size(),
        2u); // the adapter approval, then the merge of 10000000
    // The approval goes to the conditional tokens contract and names the adapter as operator. It
    // must come first in the batch, since the adapter can move the positions only once approved.
    EXPECT_EQ(text(calls[0].at("target")), pinnedOf(ContractRole::ConditionalTokens).checksummed());
    EXPECT_EQ(text(calls[0].at("data")),
        toHex(approvalForAllCall(pinnedOf(ContractRole::ConditionalTokens), pinnedOf(ContractRole::MergeTarget)).data));
    EXPECT_EQ(text(calls[1].at("data")),
        toHex(mergePositionsCall(pinnedOf(ContractRole::MergeTarget), pinnedOf(ContractRole::Collateral),
            *bytes32FromHex(kCondition), 10'000'000)
                  .data));
    // The signature is the key's, over the digest of exactly what was sent.
    DepositBatch batch{*funder, 137, Uint256(41), static_cast<std::uint64_t>(exchangeSeconds + 600), {}};
    for (const auto& c : calls)
        batch.calls.push_back({*Address::parse(c.at("target").as_string()), *fromHex(c.at("data").as_string())});
    const auto sig = fromHex(body.at("signature").as_string());
    // The length is checked before the copy below, which fills a fixed array of 65 bytes.
    ASSERT_TRUE(sig && sig->size() == 65);
    Signature signature{};
    std::copy(sig->begin(), sig->end(), signature.begin());
    EXPECT_EQ(recoverAddress(batch.digest(), signature), key);
    // One submit and two polls: once the state is confirmed, the polling stops.
    EXPECT_EQ(count("POST", "/relayer/submit"), 1u);
    EXPECT_EQ(count("GET", "/relayer/tx/"), 2u);
}

TEST_F(RelayerTest, PollingEveryTwoSecondsEndsInAClearStateAndNeverResubmits)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> polls; // status, body
        bool ok;
        std::string text;
        // How many polls the case must take, which pins both when polling stops and that it does
        // not stop early.
        std::size_t pollsMade;
    };
    // 60 polls, 2 s apart, make the 120 s after which the relayer gives up.
    std::vector<std::pair<int, std::string>> pending(60, {200, R"({"state":"STATE_PENDING"})"});
    // The failure text comes from errorMsg or error_msg, and falls back to the state's own name
    // when neither is there. An HTTP error on a poll decides nothing: the relayer simply asks
    // again 2 s later.
    const std::vector<Case> cases = {
        {"stuck pending", pending, false, "sem confirmação em 2 min — confira antes de tentar de novo", 60},
        {"failed after pending",
            {{200, R"({"state":"STATE_PENDING"})"}, {200, R"({"state":"STATE_FAILED","errorMsg":"reverted"})"}}, false,
            "reverted", 2},
        {"failed, error_msg", {{200, R"({"state":"STATE_FAILED","error_msg":"gas"})"}}, false, "gas", 1},
        {"invalid, no message", {{200, R"({"state":"STATE_INVALID"})"}}, false, "STATE_INVALID", 1},
        {"a failed poll is no news",
            {{500, R"({"detail":"x"})"}, {200, R"({"state":"STATE_CONFIRMED","transactionHash":"0x1"})"}}, true, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own HTTP fake and relayer, so calls are counted from zero. The clock
        // is the fixture's and keeps running from case to case, which is fine because only time
        // differences matter here.
        FakeHttp local{vt};
        VelkorEndpoint ep{local, vt, kBase};
        DepositRelayer r{DepositRelayer::Deps{vt,
            [&ep](VelkorRequest q, VelkorEndpoint::Done d) { ep.send(std::move(q), std::move(d)); },
            [this](std::function<void(std::int64_t)> d) { d(exchangeSeconds); }, [this] { return vault.signingKey(); },
            [this] { return funder; }, [this] { return signatureType; }, [](std::string_view, bj::value) {}}};
        // The id alone is enough to begin polling; the answer carries no state.
        local.script("POST", kBase + "/relayer/submit", jsonResponse(200, R"({"transactionID":"tx-1"})"));
        for (const auto& [status, body] : c.polls)
            local.script("GET", kBase + "/relayer/tx/tx-1", jsonResponse(status, body));
        std::optional<DepositRelayer::Submitted> ok;
        std::optional<DepositRelayer::Failure> failure;
        bool ended = false;
        // Calls submitBatch directly, without the prepare step. The empty call list will do
        // because only the traffic after signing is tested, and the null state callback must be
        // tolerated while states arrive.
        r.submitBatch(signerOf(kKey), {*funder, depositWalletFactory(), 137, Uint256(3), {}, "x"}, nullptr,
            [&](std::optional<DepositRelayer::Submitted> s, std::optional<DepositRelayer::Failure> f) {
                ok = s;
                failure = f;
                ended = true;
            });
        // One millisecond short of the first poll: only the submit may have gone out.
        vt.advance(1'999);
        EXPECT_EQ(local.calls().size(), 1u) << "the first poll comes 2 s after the submit";
        // Far longer than the limit, so a poll or submit made after the end would show up in the
        // counts below.
        vt.advance(10 * 60'000);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ok.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(failure->text, c.text);
        }
        // The relayer makes no other kind of request here, so whatever is not a POST counts as a
        // poll.
        std::size_t submits = 0, polls = 0;
        for (const auto& call : local.calls())
            (call.request.method == "POST" ? submits : polls)++;
        EXPECT_EQ(submits, 1u);
        EXPECT_EQ(polls, c.pollsMade);
        // Nothing scripted is left over, so the case read its answers to the last one.
        EXPECT_EQ(local.scriptedLeft(), 0u);
    }
}

TEST_F(RelayerTest, SubmitFailuresBeforeAnyPoll)
{
    struct Case {
        std::string body;
        int status;
        std::string text;
    };
    // Success without a transaction id is still a failure, because there is nothing to poll for.
    // An HTTP error passes on the server's own detail text.
    for (const auto& c :
        std::vector<Case>{{R"({"state":"STATE_NEW"})", 200, "o relayer não devolveu o id da transação"},
            {R"({"detail":"relayer fora"})", 503, "relayer fora"}}) {
        FakeHttp local{vt};
        VelkorEndpoint ep{local, vt, kBase};
        DepositRelayer r{DepositRelayer::Deps{vt,
            [&ep](VelkorRequest q, VelkorEndpoint::Done d) { ep.send(std::move(q), std::move(d)); },
            [this](std::function<void(std::int64_t)> d) { d(exchangeSeconds); }, [this] { return vault.signingKey(); },
            [this] { return funder; }, [this] { return signatureType; }, [](std::string_view, bj::value) {}}};
        local.script("POST", kBase + "/relayer/submit", jsonResponse(c.status, c.body));
        std::optional<DepositRelayer::Failure> failure;
        r.submitBatch(signerOf(kKey), {*funder, depositWalletFactory(), 137, Uint256(3), {}, "x"}, nullptr,
            [&](std::optional<DepositRelayer::Submitted>, std::optional<DepositRelayer::Failure> f) { failure = f; });
        // Runs well past the polling limit, to show that neither a poll nor a second submit
        // follows a failed one.
        vt.advance(5 * 60'000);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, c.text);
        EXPECT_EQ(local.calls().size(), 1u);
    }
}

TEST_F(RelayerTest, MergeReasonsBeforeSigning)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string motivo;
        std::string detail;
    };
    // Turns an edit of the good prepare answer into an arrange step. The edit is captured by value
    // because the returned function outlives this call.
    const auto prepWith = [](std::function<void(bj::object&)> edit) {
        return [edit](Rig& t) {
            bj::object a = mergePrep();
            edit(a);
            t.scriptPrep(a);
        };
    };
    // The first three rows script no answer, since the wallet type, the funder and the key each
    // give a reason without one. A 404 on prepare means the server does not offer merging and
    // reads as not configured, while other HTTP errors are plain failures that keep the server's
    // detail.
    const std::vector<Case> cases = {
        {"not a deposit wallet", [](Rig& t) { t.signatureType = 2; }, "carteira-nao-suportada", ""},
        {"no funder", [](Rig& t) { t.funder.reset(); }, "carteira-nao-suportada", ""},
        {"key not armed", [](Rig& t) { t.vault.clear(); }, "falhou", "chave não armada"},
        {"prepare not found",
            [](Rig& t) {
                t.http.script("GET", kBase + "/relayer/merge-prep?", jsonResponse(404, R"({"detail":"Not Found"})"));
            },
            "nao-configurado", ""},
        {"prepare fails",
            [](Rig& t) {
                t.http.script("GET", kBase + "/relayer/merge-prep?", jsonResponse(500, R"({"detail":"caiu"})"));
            },
            "falhou", "caiu"},
        {"not configured", prepWith([](bj::object& a) { a["configurado"] = false; }), "nao-configurado", ""},
        {"not deployed", prepWith([](bj::object& a) { a["deployed"] = false; }), "carteira-inexistente", ""},
        {"no pairs", prepWith([](bj::object& a) { a["pares"] = 0; }), "sem-pares", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig per row, so a cleared vault or a changed type does not leak into the next one.
        Rig t;
        c.arrange(t);
        const auto out = t.merge();
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->ok);
        EXPECT_EQ(out->motivo, c.motivo);
        EXPECT_EQ(out->detalhe ? out->detalhe->text : "", c.detail);
        EXPECT_EQ(t.count("POST", "/relayer/submit"), 0u);
    }
}

// Whatever the prepare answer names must be the pinned contract of its role, on
// chain 137, for the key's own deposit wallet; malformed or absurd answers are
// refused. Nothing is signed or sent in any case.
TEST_F(RelayerTest, ForeignContractsAndBadAnswersAreRefusedWithNothingSigned)
{
    // A well-formed address that is pinned for no role, so it gets through parsing and only the
    // comparison with the pinned contracts can refuse it.
    const std::string stranger = "0x1111111111111111111111111111111111111111";
    struct Case {
        const char* name;
        std::function<void(bj::object&)> edit;
        // The message key of the expected failure, compared instead of the text. The fields after
        // it have defaults, so most rows give just a name, an edit and this key.
        std::string key;
        std::string maxText = "10";
        std::string condition = kCondition;
        std::function<void(Rig&)> arrange = nullptr;
    };
    const std::vector<Case> cases = {
        {"foreign adapter (operator and target)", [&](bj::object& a) { a["adapter"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign adapter, already approved",
            [&](bj::object& a) {
                // With the approval already in place the batch would hold the merge alone, so this
                // row shows that the merge target is checked too, not just the operator of an
                // approval.
                a["adapter"] = stranger;
                a["aprovado"] = true;
            },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign conditional tokens", [&](bj::object& a) { a["conditionalTokens"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign collateral", [&](bj::object& a) { a["collateral"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign factory", [&](bj::object& a) { a["factory"] = stranger; }, "ladder.juntar.falhas.contratoEstranho"},
        {"another chain", [](bj::object& a) { a["chainId"] = 1; }, "ladder.juntar.falhas.redeEstranha"},
        {"another wallet named", [&](bj::object& a) { a["wallet"] = stranger; },
            "ladder.juntar.falhas.carteiraEstranha"},
        {"funder not the key's deposit wallet", [](bj::object&) {}, "ladder.juntar.falhas.carteiraEstranha", "10",
            kCondition, [&](Rig& t) { t.funder = Address::parse(stranger); }},
        {"v2 condition that does not fit bytes31",
            [](bj::object& a) {
                // The version, router and approval are all good here, which leaves the condition's
                // last byte, 7f, as the only reason to refuse.
                a["versao"] = "v2";
                a["adapter"] = pinnedOf(ContractRole::Router).checksummed();
                a["aprovado"] = true;
            },
            "ladder.juntar.falhas.bytes31", "10", "0x" + std::string(62, 'b') + "7f"},
        {"v2 merge to a foreign router",
            [&](bj::object& a) {
                // This row's condition ends in 00 and fits bytes31, so the refusal can come only
                // from the router.
                a["versao"] = "v2";
                a["adapter"] = stranger;
                a["aprovado"] = true;
            },
            "ladder.juntar.falhas.contratoEstranho", "10", "0x" + std::string(62, 'b') + "00"},
        {"pairs as words", [](bj::object& a) { a["pares"] = "muitos"; }, "ladder.juntar.falhas.respostaRuim"},
        {"negative pairs", [](bj::object& a) { a["pares"] = -5; }, "ladder.juntar.falhas.respostaRuim"},
        {"absurd pairs", [](bj::object& a) { a["pares"] = 1e30; }, "ladder.juntar.falhas.respostaRuim"},
        {"fractional pairs", [](bj::object& a) { a["pares"] = 1.5; }, "ladder.juntar.falhas.respostaRuim"},
        {"no nonce", [](bj::object& a) { a.erase("nonce"); }, "ladder.juntar.falhas.respostaRuim"},
        {"negative nonce", [](bj::object& a) { a["nonce"] = "-1"; }, "ladder.juntar.falhas.respostaRuim"},
        {"chain as words", [](bj::object& a) { a["chainId"] = "polygon"; }, "ladder.juntar.falhas.respostaRuim"},
        {"factory not an address", [](bj::object& a) { a["factory"] = "0x12"; }, "ladder.juntar.falhas.respostaRuim"},
        {"approved as text", [](bj::object& a) { a["aprovado"] = "sim"; }, "ladder.juntar.falhas.respostaRuim"},
        {"configured as text", [](bj::object& a) { a["configurado"] = "yes"; }, "ladder.juntar.falhas.respostaRuim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        // Runs after the Rig is built, which works because the relayer asks for the funder at the
        // time of the merge.
        if (c.arrange)
            c.arrange(t);
        bj::object a = mergePrep();
        c.edit(a);
        t.scriptPrep(a);
        const auto out = t.merge(std::stod(c.maxText), c.condition);
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->ok);
        EXPECT_EQ(out->motivo, "falhou");
        ASSERT_TRUE(out->detalhe);
        EXPECT_EQ(out->detalhe->key, c.key) << out->detalhe->text;
        EXPECT_EQ(t.count("POST", "/relayer/submit"), 0u);
        // The tag for a signed batch must be absent as well: refusing after signing but before
        // sending would not be enough.
        EXPECT_FALSE(t.tagged("relayer.assinado"));
        // A mismatch with a pinned contract, the chain or the wallet must also leave a refusal
        // tag. Malformed answers and ids that do not fit are left out of this check.
        if (c.key != "ladder.juntar.falhas.respostaRuim" && c.key != "ladder.juntar.falhas.bytes31") {
            EXPECT_TRUE(t.tagged("relayer.recusado"));
        }
    }
}

TEST_F(RelayerTest, EachMergeSignsTheNonceOfItsOwnPrepareAnswer)
{
    // Nonces as JSON numbers or decimal text, beyond 64 bits too; a second merge
    // prepares again.
    const std::vector<bj::value> nonces = {bj::value(7), bj::value("8"), bj::value("18446744073709551616")};
    // Every round scripts a prepare, a submit and a poll of its own. A merge that reused the nonce
    // of an earlier answer would show up both in the nonces sent and in the prepare count.
    for (const auto& n : nonces) {
        bj::object a = mergePrep();
        a["nonce"] = n;
        scriptPrep(a);
        scriptSubmit();
        scriptPoll(R"({"state":"STATE_CONFIRMED","transactionHash":"0x1"})");
        const auto out = merge();
        ASSERT_TRUE(out && out->ok);
    }
    std::vector<std::string> sent;
    for (const auto& c : http.calls())
        if (c.request.method == "POST")
            sent.emplace_back(json::parse(c.request.body)->at("nonce").as_string());
    // Sent as text whatever form the prepare answer used.
    EXPECT_EQ(sent, (std::vector<std::string>{"7", "8", "18446744073709551616"}));
    EXPECT_EQ(count("GET", "/relayer/merge-prep"), 3u);
}

TEST_F(RelayerTest, VersionTwoApprovalCheck)
{
    // The expected JSON follows from the flags: "faltam" counts the approvals still open, so two
    // false flags give 2. A deposit wallet is offered the button only if the server is configured
    // and the wallet deployed, and is sent to the server otherwise. Other wallet types are sent to
    // the site.
    struct Case {
        const char* name;
        std::optional<int> type;
        bool colateral, posicoes, configurado, deployed;
        std::string expected; // JSON of the state
        // The signer is named in the query for a deposit wallet only; a Safe is checked without
        // it.
        bool withSigner;
    };
    const std::vector<Case> cases = {
        {"approved", 3, true, true, true, true, R"({"liberada":true})", true},
        {"deposit wallet, ready", 3, false, false, true, true, R"({"liberada":false,"comoLiberar":"botao","faltam":2})",
            true},
        {"deposit wallet, not deployed", 3, true, false, true, false,
            R"({"liberada":false,"comoLiberar":"servidor","faltam":1})", true},
        {"deposit wallet, server not configured", 3, false, true, false, true,
            R"({"liberada":false,"comoLiberar":"servidor","faltam":1})", true},
        {"a Safe", 2, false, false, true, true, R"({"liberada":false,"comoLiberar":"site","faltam":2})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.signatureType = c.type;
        bj::object a = v2Prep();
        a["colateralAprovado"] = c.colateral;
        a["posicoesAprovado"] = c.posicoes;
        a["configurado"] = c.configurado;
        a["deployed"] = c.deployed;
        t.http.script("GET", kBase + "/relayer/v2-prep?", jsonResponse(200, json::write(a)));
        std::optional<DepositRelayer::V2State> state;
        t.relayer.checkV2Approval(
            [&](std::optional<DepositRelayer::V2State> s, std::optional<DepositRelayer::Failure>) { state = s; });
        t.vt.advance(1'000);
        ASSERT_TRUE(state);
        EXPECT_EQ(json::write(state->toJson()), c.expected);
        EXPECT_EQ(t.http.calls().front().request.url.find("signer=") != std::string::npos, c.withSigner);
    }
    // With no funder there is nothing to check: the callback gets neither a state nor a failure,
    // and no request is made. The clock is not advanced, so the answer must come within the call
    // itself.
    Rig none;
    none.funder.reset();
    bool called = false;
    none.relayer.checkV2Approval(
        [&](std::optional<DepositRelayer::V2State> s, std::optional<DepositRelayer::Failure> f) {
            called = true;
            EXPECT_FALSE(s);
            EXPECT_FALSE(f);
        });
    EXPECT_TRUE(called);
    EXPECT_TRUE(none.http.calls().empty());
}

TEST_F(RelayerTest, VersionTwoApprovalSignsBothApprovalsToThePinnedExchange)
{
    http.script("GET", kBase + "/relayer/v2-prep?", jsonResponse(200, json::write(v2Prep())));
    scriptSubmit();
    scriptPoll(R"({"state":"STATE_CONFIRMED","transactionHash":"0x2"})");
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // failure. Success is therefore a filled outer with an empty inner.
    std::optional<std::optional<DepositRelayer::Failure>> out;
    relayer.approveV2([this](const std::string& s) { states.push_back(s); },
        [&](std::optional<DepositRelayer::Failure> f) { out = f; });
    vt.advance(60'000);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    const bj::value body = submitted();
    EXPECT_EQ(text(body.at("metadata")), "Liberar mercados V2");
    EXPECT_EQ(text(body.at("nonce")), "7");
    const auto& calls = body.at("depositWalletParams").at("calls").as_array();
    ASSERT_EQ(calls.size(), 2u);
    // The two calls differ in kind: the collateral gets an unlimited token allowance, and the
    // position manager an operator approval. Both name the same pinned exchange.
    EXPECT_EQ(text(calls[0].at("data")),
        toHex(unlimitedApproveCall(pinnedOf(ContractRole::Collateral), exchangeContract(3, false)).data));
    EXPECT_EQ(text(calls[0].at("target")), pinnedOf(ContractRole::Collateral).checksummed());
    EXPECT_EQ(text(calls[1].at("target")), pinnedOf(ContractRole::PositionManager).checksummed());
    EXPECT_EQ(text(calls[1].at("data")),
        toHex(approvalForAllCall(pinnedOf(ContractRole::PositionManager), exchangeContract(3, false)).data));
}

TEST_F(RelayerTest, VersionTwoApprovalRefusals)
{
    const std::string stranger = "0x1111111111111111111111111111111111111111";
    struct Case {
        const char* name;
        std::function<void(Rig&, bj::object&)> edit;
        std::string text; // the failure's key, else its text; empty: success
                          // without a batch
    };
    // With both approvals in place the request succeeds without a batch, hence the empty key. A
    // missing nonce is reported here as a server that is not enabled, whereas a merge calls the
    // same gap a bad answer.
    const std::vector<Case> cases = {
        {"nothing to approve",
            [](Rig&, bj::object& a) {
                a["colateralAprovado"] = true;
                a["posicoesAprovado"] = true;
            },
            ""},
        {"not a deposit wallet", [](Rig& t, bj::object&) { t.signatureType = 1; },
            "ladder.juntar.motivos.carteira-nao-suportada"},
        {"key not armed", [](Rig& t, bj::object&) { t.vault.clear(); }, "ladder.juntar.falhas.chaveNaoArmada"},
        {"no nonce", [](Rig&, bj::object& a) { a.erase("nonce"); }, "ladder.juntar.falhas.servidorNaoHabilitado"},
        {"not deployed", [](Rig&, bj::object& a) { a["deployed"] = false; },
            "ladder.juntar.falhas.servidorNaoHabilitado"},
        {"foreign spender", [&](Rig&, bj::object& a) { a["exchange"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign position manager", [&](Rig&, bj::object& a) { a["positionManager"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign collateral", [&](Rig&, bj::object& a) { a["collateral"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"foreign factory", [&](Rig&, bj::object& a) { a["factory"] = stranger; },
            "ladder.juntar.falhas.contratoEstranho"},
        {"another chain", [](Rig&, bj::object& a) { a["chainId"] = 80002; }, "ladder.juntar.falhas.redeEstranha"},
        {"another wallet", [&](Rig&, bj::object& a) { a["depositWallet"] = stranger; },
            "ladder.juntar.falhas.carteiraEstranha"},
        {"flags as text", [](Rig&, bj::object& a) { a["posicoesAprovado"] = "no"; },
            "ladder.juntar.falhas.respostaRuim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        bj::object a = v2Prep();
        c.edit(t, a);
        // A wrong wallet type or an unarmed key is refused without a prepare answer, so those rows
        // get none scripted.
        if (t.signatureType == 3 && t.vault.signingKey())
            t.http.script("GET", kBase + "/relayer/v2-prep?", jsonResponse(200, json::write(a)));
        std::optional<std::optional<DepositRelayer::Failure>> out;
        t.relayer.approveV2(nullptr, [&](std::optional<DepositRelayer::Failure> f) { out = f; });
        t.vt.advance(60'000);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out ? (**out).key : "", c.text);
        // Holds for the successful row as well: nothing left to approve means nothing is sent.
        EXPECT_EQ(t.count("POST", "/relayer/submit"), 0u);
    }
}
