/*
 * Runs the vault and its keychain backend against a live keychain daemon and checks what the
 * daemon keeps. Both answer through callbacks, so the fixture's helpers start a request, wait for
 * its callback and hand back a plain value. A restart is played by building and loading a new
 * vault over the same backend, so whatever it then holds came from the keychain. Items can outlive
 * the test that wrote them, so a test writes or clears what it relies on.
 */
#include "HubLoopback.h"
#include "QtKeychainBackend.h"

#include "diag/DiagLog.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ExchangeClient.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "vault/Vault.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velkor;
using namespace velkor::hubtest;

namespace {

// The vault over the real keychain daemon, in the scratch keyring that with-keyring.sh sets up.
class KeychainDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so nothing is written or deleted
        // unless the variable is exactly "1".
        if (qEnvironmentVariable("VELKOR_SCRATCH_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "runs only inside with-keyring.sh, never against the user's own keychain";
    }

    // Turns a callback request into a blocking one. With no answer after 20 seconds the
    // expectation fails and the caller gets a Failed result, so its own status check fails as
    // well.
    Keychain::Result call(const std::function<void(Keychain::Done)>& start)
    {
        std::optional<Keychain::Result> out;
        start([&out](Keychain::Result r) { out = std::move(r); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 20'000));
        return out ? std::move(*out) : Keychain::Result{Keychain::Status::Failed, "no answer", {}};
    }
    std::optional<std::string> command(const std::function<void(Vault::Answer)>& start)
    {
        // Two levels: the outer optional says whether the callback ran, the inner one carries the
        // error, with nullopt for success. A timeout returns "no answer", so it can't pass for
        // success.
        std::optional<std::optional<std::string>> out;
        start([&out](std::optional<std::string> e) { out = std::move(e); });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 20'000));
        return out ? *out : std::optional<std::string>("no answer");
    }
    std::unique_ptr<Vault> started()
    {
        auto vault = std::make_unique<Vault>(keychain, timers);
        std::optional<bool> ended;
        vault->load([&ended](bool complete) { ended = complete; });
        EXPECT_TRUE(waitFor([&] { return ended.has_value(); }, 10'000));
        // Comparing the optional with true fails both when the load never ended and when it ended
        // incomplete.
        EXPECT_EQ(ended, true);
        return vault;
    }
    static SecretBuffer secret(std::string text) { return SecretBuffer::takeText(text); }

    QtTimers timers;
    QtKeychainBackend keychain; // the product's own service name
};

const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

} // namespace

TEST_F(KeychainDaemonTest, ItemsAreWrittenReadAndDeleted)
{
    // The length is given because a string built from the bare literal would stop at the zero
    // byte. Accented letters and an embedded zero must both come back unchanged.
    const std::string text("ção\0x", 6);
    EXPECT_EQ(call([&](auto done) { keychain.write("signing-key", secret(text), done); }).status, Keychain::Status::Ok);
    const auto read = call([&](auto done) { keychain.read("signing-key", done); });
    ASSERT_EQ(read.status, Keychain::Status::Ok) << read.error;
    EXPECT_EQ(read.value.view(), text);
    EXPECT_EQ(call([&](auto done) { keychain.remove("signing-key", done); }).status, Keychain::Status::Ok);
    EXPECT_EQ(call([&](auto done) { keychain.read("signing-key", done); }).status, Keychain::Status::NotFound);
    // Deleting a missing item: the daemon answers success, which the vault counts as deleted either way.
    EXPECT_NE(call([&](auto done) { keychain.remove("signing-key", done); }).status, Keychain::Status::Failed);
}

TEST_F(KeychainDaemonTest, TheVaultRemembersAcrossRestartsAndForgetsOnClear)
{
    auto vault = started();
    EXPECT_EQ(command([&](auto done) { vault->armSigningKey(secret(kKey), true, done); }), std::nullopt);
    EXPECT_EQ(command([&](auto done) { vault->armL2Creds(secret(R"({"key":"k"})"), true, done); }), std::nullopt);
    // The new vault is built and loaded before the assignment destroys the old one, so for a
    // moment both use the same backend.
    vault = started();
    ASSERT_TRUE(vault->hasSigningKey());
    EXPECT_TRUE(vault->hasPersistedSigningKey());
    EXPECT_EQ(vault->getSigningKey()->view(), kKey);
    EXPECT_EQ(vault->getL2Creds()->view(), R"({"key":"k"})");
    // Re-armed without remembering: the item goes; then clearing forgets the credentials too.
    EXPECT_EQ(command([&](auto done) { vault->armSigningKey(secret("0x01"), false, done); }), std::nullopt);
    vault = started();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_TRUE(vault->hasL2Creds());
    EXPECT_EQ(command([&](auto done) { vault->clearSigningKey(done); }), std::nullopt);
    vault = started();
    EXPECT_FALSE(vault->hasSigningKey());
    EXPECT_FALSE(vault->hasL2Creds());
}

TEST_F(KeychainDaemonTest, AMergeWhileTheKeyIsBeingRememberedKeepsTheCredentials)
{
    auto vault = started();
    // Removes what an earlier test may have left in the shared keyring.
    EXPECT_EQ(command([&](auto done) { vault->clearSigningKey(done); }), std::nullopt);
    EXPECT_EQ(command([&](auto done) { vault->armL2Creds(secret(R"({"key":"k","secret":"s","passphrase":"p"})"), true, done); }),
              std::nullopt);
    VirtualTime vt; // the exchange is not asked anything here
    velkor::testing::FakeHttp http(vt);
    ExchangeClient client(http, "https://clob", "https://data");
    DiagLog diag(vt);
    ApiCredentials account(client, *vault, diag);
    // The wallet step merges the account while the daemon is still storing the key.
    std::optional<std::optional<std::string>> armed;
    // Called without the waiting helper so that the store is still pending when the merge runs.
    // The assertion on the next line proves that the overlap really happens.
    vault->armSigningKey(secret(kKey), true, [&](auto e) { armed = e; });
    ASSERT_FALSE(vault->hasPersistedSigningKey());
    EXPECT_FALSE(account.mergeL2Credentials(std::nullopt, 2));
    // Keychain calls run in order: once this one answers, the merge's has run too.
    EXPECT_EQ(command([&](auto done) { vault->armSigningKey(secret(kKey), true, done); }), std::nullopt);
    ASSERT_TRUE(armed);
    EXPECT_EQ(*armed, std::nullopt);
    EXPECT_TRUE(diag.events().empty());
    vault = started();
    ASSERT_TRUE(vault->l2Credentials()) << "the merge deleted the remembered credentials";
    // The credentials armed above had no signature type, so reading 2 after the restart shows that
    // the merge's own write reached the keychain.
    EXPECT_EQ(vault->l2Credentials()->signatureType, 2);
    EXPECT_EQ(command([&](auto done) { vault->clearSigningKey(done); }), std::nullopt);
}
