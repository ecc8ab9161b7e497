/*
 * Exercises the vault, which keeps the signing key and API credentials in memory and, when asked
 * to remember them, in a keychain. Memory changes as soon as a command is issued, while the
 * keychain's part is answered later, when virtual time runs; the tests look at both moments. They
 * cover remembering and restarting, refusals and silence from the keychain, loads that race with
 * commands, the interface used by the exchange code, and the callbacks that announce changes.
 */
#include "diag/DiagLog.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ExchangeClient.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "vault/MemoryKeychain.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace velkor;

namespace {

// Takes the text by value, so the buffer is made from a private copy and the shared constants stay
// intact.
SecretBuffer secret(std::string text) { return SecretBuffer::takeText(text); }

// One keychain that outlives the vaults built on it: a new vault over it is a restart of the program.
struct VaultTest : ::testing::Test {
    VirtualTime vt;
    // Declared before the vault, which works on it and on the clock, so both outlive it.
    MemoryKeychain keychain{vt};
    std::unique_ptr<Vault> vault = std::make_unique<Vault>(keychain, vt);

    // Runs a command to its answer.
    std::optional<std::string> arm(const std::string& key, bool remember)
    {
        return wait([&](Vault::Answer done) { vault->armSigningKey(secret(key), remember, std::move(done)); });
    }
    std::optional<std::string> armCreds(const std::string& creds, bool remember)
    {
        return wait([&](Vault::Answer done) { vault->armL2Creds(secret(creds), remember, std::move(done)); });
    }
    std::optional<std::string> clear()
    {
        return wait([&](Vault::Answer done) { vault->clearSigningKey(std::move(done)); });
    }
    // Issues a command and runs the work that is due until it has answered; nullopt means success,
    // a text is the error. The callback writes to locals of this function, so use it only while
    // the keychain is not held back.
    std::optional<std::string> wait(const std::function<void(Vault::Answer)>& start)
    {
        bool answered = false;
        std::optional<std::string> out;
        start([&](std::optional<std::string> error) {
            answered = true;
            out = std::move(error);
        });
        vt.runDue();
        // An unanswered command would also leave the result at nullopt and look like a success;
        // the flag tells the two apart.
        EXPECT_TRUE(answered);
        return out;
    }
    // A new vault over the same keychain, loaded to the end.
    void restart()
    {
        vault = std::make_unique<Vault>(keychain, vt);
        // Left unset until the load reports, so a load that never ended differs from one that
        // ended incomplete.
        std::optional<bool> ended;
        vault->load([&](bool complete) { ended = complete; });
        vt.runDue();
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_EQ(ended, true);
    }
    // The marker keeps a vault without a key apart from one armed with an empty text.
    std::string key() const { return vault->getSigningKey() ? std::string(vault->getSigningKey()->view()) : "<none>"; }
    std::string creds() const { return vault->getL2Creds() ? std::string(vault->getL2Creds()->view()) : "<none>"; }
};

const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kOtherKey = "0x0000000000000000000000000000000000000000000000000000000000000001";
// The signature type is 2 so that the merge test further down, which sets 1, can see its change
// arrive.
const std::string kCreds = R"({"key":"k-1","secret":"c2VjcmV0","passphrase":"pp","funder":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf","signatureType":2})";

} // namespace

TEST_F(VaultTest, RememberedSecretsComeBackAfterRestart)
{
    EXPECT_EQ(arm(kKey, true), std::nullopt);
    EXPECT_TRUE(vault->hasPersistedSigningKey());
    EXPECT_EQ(armCreds(kCreds, true), std::nullopt);
    // From here on, what the vault holds can only have come from the keychain.
    restart();
    EXPECT_TRUE(vault->hasSigningKey());
    EXPECT_TRUE(vault->hasPersistedSigningKey());
    EXPECT_EQ(key(), kKey);
    EXPECT_EQ(creds(), kCreds);
}

TEST_F(VaultTest, ReArmingWithoutRememberDeletesTheItem)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    EXPECT_EQ(arm(kOtherKey, false), std::nullopt);
    // The first arm had stored an item; arming with remember off has to remove it, or the old key
    // would return at the next start.
    EXPECT_FALSE(keychain.has(Vault::kSigningKeyAccount));
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_EQ(key(), kOtherKey);
    restart();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasPersistedSigningKey());
}

TEST_F(VaultTest, BackToBackArmsLeaveTheKeychainAsTheLastOneSaid)
{
    // Both calls are issued before the keychain answers either: the later one decides item and flag.
    std::optional<std::string> first = "<unanswered>";
    std::optional<std::string> second = "<unanswered>";
    vault->armSigningKey(secret(kKey), true, [&](auto e) { first = e; });
    vault->armSigningKey(secret(kOtherKey), false, [&](auto e) { second = e; });
    // Already false before the keychain has answered; the first arm's write, succeeding later,
    // must not turn it back on.
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    vt.runDue();
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_FALSE(keychain.has(Vault::kSigningKeyAccount));
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_EQ(key(), kOtherKey);
}

TEST_F(VaultTest, ClearingForgetsKeyAndCredentialsInMemoryAndKeychain)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
    // One call drops the credentials along with the key. The restart below confirms that neither
    // was left in the keychain.
    EXPECT_EQ(clear(), std::nullopt);
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasL2Creds());
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    restart();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasL2Creds());
}

TEST_F(VaultTest, CredentialsRememberedWithoutAKeyComeBackAlone)
{
    // The credentials have their own keychain item, so they load without a key beside them.
    ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
    restart();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_EQ(creds(), kCreds);
}

TEST_F(VaultTest, EmptyVaultAnswersAndClearsWithoutError)
{
    EXPECT_EQ(vault->getL2Creds(), std::nullopt);
    EXPECT_EQ(vault->getSigningKey(), std::nullopt);
    EXPECT_EQ(vault->signingKey(), nullptr);
    EXPECT_EQ(vault->l2CredsView(), boost::json::value(nullptr));
    // Having nothing to delete does not count as a refusal.
    EXPECT_EQ(clear(), std::nullopt);
    restart(); // nothing stored: the load ends, silently empty
    EXPECT_FALSE(vault->hasSigningKey());
}

TEST_F(VaultTest, AnyTextIsArmedUnchanged)
{
    // The last text holds a control byte and a byte that is not valid UTF-8, so the key has to
    // pass through as raw bytes. Each pass remembers its text over the previous one.
    for (const std::string& text : {std::string(), std::string("not a key"), std::string("ção\x01\xff")}) {
        ASSERT_EQ(arm(text, true), std::nullopt);
        EXPECT_TRUE(vault->hasSigningKey()) << text;
        EXPECT_EQ(key(), text);
        ASSERT_NE(vault->signingKey(), nullptr); // armed, even when empty
        restart();
        EXPECT_EQ(key(), text);
    }
}

// A refusal is reported only when the command asked to remember. With remember off the keychain
// has nothing the caller is waiting for, so a refused deletion still answers success.
TEST_F(VaultTest, KeychainRefusalsFollowTheRememberFlag)
{
    struct Case {
        const char* name;
        bool refuseWrites;
        bool refuseRemoves;
        bool remember;
        std::optional<std::string> answer;
        bool persisted;
    } cases[] = {
        {"write refused while remembering", true, false, true, "locked by policy", false},
        {"delete refused while not remembering", false, true, false, std::nullopt, false},
        {"keychain entirely refusing, not remembering", true, true, false, std::nullopt, false},
        {"remembering succeeds", false, false, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are written for each row, so a refusal from the previous row is lifted
        // when this one does not want it.
        keychain.refuseWrites(c.refuseWrites ? std::optional<std::string>("locked by policy") : std::nullopt);
        keychain.refuseRemoves(c.refuseRemoves ? std::optional<std::string>("locked by policy") : std::nullopt);
        EXPECT_EQ(arm(kKey, c.remember), c.answer);
        EXPECT_EQ(key(), kKey); // armed in memory whatever the keychain said
        EXPECT_EQ(vault->hasPersistedSigningKey(), c.persisted);
        EXPECT_EQ(armCreds(kCreds, c.remember), c.answer);
        EXPECT_EQ(creds(), kCreds);
    }
}

TEST_F(VaultTest, RefusedDeletionFailsTheClearAfterMemoryIsCleared)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
    // Set after both arms, so the items are really stored and the clear has something to be
    // refused.
    keychain.refuseRemoves("item is locked");
    EXPECT_EQ(clear(), std::optional<std::string>("item is locked"));
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasL2Creds());
    // The flag goes down even though the deletion was refused.
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_TRUE(keychain.has(Vault::kL2CredsAccount)); // the first refusal stops the clear
}

TEST_F(VaultTest, FailedReadsAtStartUpLeaveTheVaultEmptySilently)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    keychain.refuseReads("no session bus");
    // The restart expects a complete load: complete means that the keychain answered, even with a
    // refusal, not that anything was found.
    restart();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_TRUE(vault->loadEnded());
}

TEST_F(VaultTest, SlowKeychainDoesNotHoldCommandsAndTheLoadGivesUpAfterFiveSeconds)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    vault = std::make_unique<Vault>(keychain, vt);
    // Held only after the key was stored, so a readable item exists and the load is merely kept
    // waiting for it.
    keychain.hold(true);
    std::vector<bool> ended;
    vault->load([&](bool complete) { ended.push_back(complete); });
    vt.advance(4'999);
    EXPECT_FALSE(vault->loadEnded());
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(vault->hasSigningKey()); // queries answer at once while the load waits
    vt.advance(1);
    // False marks a load that gave up waiting, unlike one whose reads were refused.
    EXPECT_EQ(ended, std::vector<bool>{false});
    EXPECT_TRUE(vault->loadEnded());
    // A command after the give-up reaches the keychain once it answers; the late read then changes nothing.
    std::optional<std::string> answer = "<unanswered>";
    vault->armL2Creds(secret(kCreds), true, [&](auto e) { answer = e; });
    keychain.release();
    vt.runDue();
    EXPECT_EQ(answer, std::nullopt);
    // The command touched only the credentials, yet the late key is discarded as well: a late read
    // is dropped as a whole once any command has come between.
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_EQ(ended.size(), 1u);
}

TEST_F(VaultTest, CommandsDuringTheLoadWinOverWhatItReads)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
    vault = std::make_unique<Vault>(keychain, vt);
    std::optional<bool> ended;
    vault->load([&](bool complete) { ended = complete; });
    // Armed and cleared before the reads answer.
    vault->armSigningKey(secret(kOtherKey), false, nullptr);
    vault->clearSigningKey(nullptr);
    vault->armL2Creds(secret("{}"), false, nullptr);
    vt.runDue();
    // The keychain answers within the time limit, so the load still ends complete; only the values
    // it read give way to the commands.
    EXPECT_EQ(ended, true);
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    // The stored credentials were read too, but the ones armed meanwhile stay.
    EXPECT_EQ(creds(), "{}");
}

TEST_F(VaultTest, AKeychainThatNeverAnswersFailsTheCommandAndFreesTheQueue)
{
    keychain.hold(true);
    std::optional<std::string> first = "<unanswered>";
    vault->armSigningKey(secret(kKey), true, [&](auto e) { first = e; });
    vt.advance(Vault::kKeychainCallLimitMs);
    // The vault itself answers once the limit has passed, so the caller is not left waiting on the
    // keychain.
    EXPECT_EQ(first, std::optional<std::string>(Vault::kNoAnswer));
    EXPECT_FALSE(vault->hasPersistedSigningKey());
    // The failure concerns only the remembering; the key stays armed in memory.
    EXPECT_EQ(key(), kKey);
}

TEST_F(VaultTest, RedactedViewAndAccountVaultNeverExposeMoreThanAsked)
{
    ASSERT_EQ(armCreds(kCreds, false), std::nullopt);
    EXPECT_EQ(json::write(vault->l2CredsView()),
              R"({"key":"k-1","funder":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf","signatureType":2})");
    // The exchange code gets the full record, secret included, where the view for pages leaves the
    // secret and passphrase out.
    const auto parsed = vault->l2Credentials();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key, "k-1");
    EXPECT_EQ(parsed->secret.view(), "c2VjcmV0");
    // Not a credentials record: armed as given, the view shows nothing of it, the exchange sees none.
    ASSERT_EQ(armCreds("plain text", false), std::nullopt);
    // An empty object, not null: null is the answer when no credentials are armed, and here a text
    // is armed that cannot be read as a record.
    EXPECT_EQ(json::write(vault->l2CredsView()), "{}");
    EXPECT_FALSE(vault->l2Credentials());
    // Stored through the exchange's interface: armed at once, remembered in the background.
    EXPECT_EQ(vault->storeL2Credentials(*parsed, true), "");
    EXPECT_TRUE(vault->l2Credentials());
    vt.runDue();
    EXPECT_TRUE(keychain.has(Vault::kL2CredsAccount));

    // Through the exchange's asynchronous interface the keychain's refusal reaches the caller; the credentials hold.
    keychain.refuseWrites("locked by policy");
    // On this interface success is an empty text rather than nullopt, so unset can stand for no
    // answer yet.
    std::optional<std::string> refusal;
    AccountVault& account = *vault;
    account.persistL2Credentials(*parsed, true, [&](std::string r) { refusal = std::move(r); });
    // Checked before time runs: the new credentials are in force while the keychain is still
    // deciding.
    EXPECT_TRUE(vault->l2Credentials());
    vt.runDue();
    EXPECT_EQ(refusal, "locked by policy");
    keychain.refuseWrites(std::nullopt);
    account.persistL2Credentials(*parsed, true, [&](std::string r) { refusal = std::move(r); });
    vt.runDue();
    EXPECT_EQ(refusal, "");
}

TEST_F(VaultTest, ALateKeychainAnswerIsAppliedWhenItComesUnlessACommandCameFirst)
{
    ASSERT_EQ(arm(kKey, true), std::nullopt);
    ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
    // The first delay ends just after the load gave up, the second also outlasts the limit for a
    // single keychain call; a late answer is applied in both cases.
    for (const Millis late : {Vault::kLoadGiveUpMs + 1'000, Vault::kKeychainCallLimitMs + 60'000}) {
        SCOPED_TRACE(late);
        vault = std::make_unique<Vault>(keychain, vt);
        // Each pass has to hold the keychain again, because the previous one ended by releasing
        // it.
        keychain.hold(true);
        std::vector<bool> ended;
        vault->load([&](bool complete) { ended.push_back(complete); });
        vt.advance(late); // an unlock prompt the user answers late
        EXPECT_EQ(ended, std::vector<bool>{false});
        EXPECT_FALSE(vault->hasSigningKey());
        keychain.release();
        vt.runDue();
        // The load's callback runs twice: false at the give-up and true when the late answers are
        // applied.
        EXPECT_EQ(ended, (std::vector<bool>{false, true})) << "the windows hear of the late load";
        EXPECT_EQ(key(), kKey);
        EXPECT_TRUE(vault->hasPersistedSigningKey());
        EXPECT_EQ(creds(), kCreds);
    }
    // Cleared while the answers were pending: they must not bring the key back.
    vault = std::make_unique<Vault>(keychain, vt);
    keychain.hold(true);
    std::vector<bool> ended;
    vault->load([&](bool complete) { ended.push_back(complete); });
    vt.advance(Vault::kLoadGiveUpMs);
    std::optional<std::string> cleared = "<unanswered>";
    // Issued after the give-up but before the answers, which is the moment when a late read could
    // undo it.
    vault->clearSigningKey([&](auto e) { cleared = e; });
    keychain.release();
    vt.runDue();
    EXPECT_EQ(cleared, std::nullopt);
    // No second call: a late read that is discarded is not announced as a completed load.
    EXPECT_EQ(ended, std::vector<bool>{false});
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasL2Creds());
    EXPECT_FALSE(keychain.has(Vault::kSigningKeyAccount));
}

// While the key's write is pending, the persisted flag is still false, so a merge that went by the
// flag at that moment would drop the credentials from the keychain. The rows show that the
// credentials follow the way the key's write ends instead.
TEST_F(VaultTest, AMergeWhileTheKeyIsBeingRememberedKeepsTheCredentialsInTheKeychain)
{
    struct Case {
        const char* name;
        bool rearmAfterTheMerge; // the user arms again before the keychain answered the first
        bool keychainRefusesWrites;
        bool credsKept;
    } cases[] = {
        {"the key's write answers after the merge", false, false, true},
        {"another remembered arm queued behind the merge", true, false, true},
        {"the keychain refuses the key: the credentials follow it", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vault = std::make_unique<Vault>(keychain, vt);
        velkor::testing::FakeHttp http{vt};
        ExchangeClient client{http, "https://clob", "https://data"};
        DiagLog diag{vt};
        // Bound to the vault made in this pass. The restart below replaces that vault, so this
        // object must not be used after it.
        ApiCredentials account{client, *vault, diag};
        keychain.refuseWrites(std::nullopt);
        // Removes what the previous row left in the keychain; the credentials stored next carry
        // signature type 2.
        ASSERT_EQ(clear(), std::nullopt);
        ASSERT_EQ(armCreds(kCreds, true), std::nullopt);
        // The key's keychain write is still pending (an unlock prompt) when the wallet step merges the account.
        keychain.hold(true);
        // Set only now, so the credentials were stored before the keychain began refusing and the
        // third row has an item to lose.
        if (c.keychainRefusesWrites)
            keychain.refuseWrites("locked by policy");
        vault->armSigningKey(secret(kKey), true, nullptr);
        EXPECT_FALSE(vault->hasPersistedSigningKey());
        // Changes the signature type from 2 to 1 while the key's write is still unanswered.
        EXPECT_FALSE(account.mergeL2Credentials(std::nullopt, 1));
        if (c.rearmAfterTheMerge)
            vault->armSigningKey(secret(kKey), true, nullptr);
        // Lets the pending key write, the merge and any second arm run through, in the state the
        // row has set up.
        keychain.release();
        vt.runDue();
        EXPECT_EQ(vault->hasPersistedSigningKey(), !c.keychainRefusesWrites);
        EXPECT_EQ(keychain.has(Vault::kL2CredsAccount), c.credsKept);
        keychain.refuseWrites(std::nullopt);
        restart();
        EXPECT_EQ(vault->l2Credentials().has_value(), c.credsKept);
        if (c.credsKept) {
            // Type 1 after a restart shows that the merged record reached the keychain, not merely
            // the one stored at first.
            EXPECT_EQ(vault->l2Credentials()->signatureType, 1);
        }
    }
}

// Whoever follows the account hears of every change of key or credentials, whichever way they came in.
TEST_F(VaultTest, EveryChangeOfKeyOrCredentialsIsTold)
{
    // Two characters of prefix and 64 hex digits, the length of a 32-byte key.
    const std::string key = "0x" + std::string(63, '0') + "1";
    const std::string creds = R"({"key":"k","secret":"c2VjcmV0","passphrase":"p"})";
    int credsTold = 0, keyTold = 0;
    vault->onCredentialsChanged([&] { ++credsTold; });
    vault->onKeyChanged([&] { ++keyTold; });

    arm(key, false);
    // Checked before the clock moves: the change is told when memory changes, not when the
    // keychain answers.
    EXPECT_EQ(keyTold, 1);
    armCreds(creds, false);
    EXPECT_EQ(credsTold, 1);
    auto parsed = L2Credentials::fromJson(creds);
    ASSERT_TRUE(parsed);
    parsed->funder = crypto::Address::parse("0x00000000000000000000000000000000000000aa");
    // The three ways of storing that follow each tell once, although all pass the same record and
    // none is asked to wait for the keychain.
    vault->storeL2Credentials(*parsed, false);
    EXPECT_EQ(credsTold, 2);
    vault->persistL2Credentials(*parsed, false, [](std::string) {});
    EXPECT_EQ(credsTold, 3);
    vault->persistL2CredentialsLikeKey(*parsed, [](std::string) {});
    EXPECT_EQ(credsTold, 4);
    // Lets the keychain work queued by the calls above finish before the clear is issued.
    vt.runDue();
    clear();
    EXPECT_EQ(credsTold, 5);

    // A restart that finds both in the keychain tells both.
    arm(key, true);
    armCreds(creds, true);
    restart();
    int afterLoadCreds = 0, afterLoadKey = 0;
    // Callbacks belong to one vault, so the one made by the restart has none. This fresh vault
    // gets them before its load starts, otherwise the changes made by the load would go uncounted.
    vault = std::make_unique<Vault>(keychain, vt);
    vault->onCredentialsChanged([&] { ++afterLoadCreds; });
    vault->onKeyChanged([&] { ++afterLoadKey; });
    vault->load([](bool) {});
    vt.runDue();
    EXPECT_EQ(afterLoadKey, 1);
    EXPECT_EQ(afterLoadCreds, 1);
}
