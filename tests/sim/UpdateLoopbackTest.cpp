// The self-update against the simulator's release channel over loopback: offer, download, verify, install.
#include "LoopbackClient.h"

#include "SimServer.h"

#include "runtime/QtRuntime.h"
#include "support/MinisignTool.h"
#include "update/Installer.h"
#include "update/Updater.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velkor::sim::testing {
namespace {

using velkor::testing::MinisignTool;
using velkor::testing::readAll;
using velkor::testing::writeAll;

// Runs an updater built for version 1.0.0 against a simulator in the same process. A test
// publishes a release through the admin call, asks updater() for a client, and then goes through
// check(), download() and install() in that order, because each step works on what the one before
// left in the updater. A scratch file stands for the installed executable, so a test can compare
// its bytes before and after.
class UpdateLoopbackTest : public ::testing::Test {
protected:
    // The ASSERT lines stop the setup at the first failure, and gtest then skips the test body, so
    // the tests can rely on a running server, two usable keys and a writable folder.
    void SetUp() override
    {
        SimConfig config;
        config.seed = 11;
        config.traders = false;
        config.catalogueRefreshMs = 0;
        server = std::make_unique<SimServer>(config);
        ASSERT_NE(server->start(), 0);
        origin = server->origin();
        release = tool.generate("release");
        other = tool.generate("other");
        // A key that could not be made has an empty setting, and the tool's own words explain why.
        ASSERT_FALSE(release.setting.empty() || other.setting.empty()) << tool.lastError;
        ASSERT_TRUE(installDir.isValid());
        executable = installDir.filePath("velkor").toStdString();
        writeAll(executable, "velkor 1.0.0 executable");
        newExecutable.assign(600'000, 'N'); // several chunks on the wire
        newExecutable.append(" velkor 1.1.0 executable");
    }

    // Publishes `version` signed by `signer` with that version in the trusted comment.
    void publish(const std::string& version, const MinisignTool::Key& signer, const std::string& fault = "none")
    {
        // The signature covers the gzip file as written here, so the same bytes must be read back
        // for the upload. An ASSERT that fails in this helper ends the helper but not the test
        // that called it.
        const std::string package = tool.path("velkor-" + version + ".gz");
        writeAll(package, velkor::testing::gzipped(newExecutable));
        const std::string signature = tool.sign(signer, package, "velkor " + version);
        ASSERT_FALSE(signature.empty()) << tool.lastError;
        boost::json::object body{{"version", version}, {"notes", "Correções no ladder.\nMais rápido."},
                                 {"package", QByteArray::fromStdString(readAll(package)).toBase64().toStdString()},
                                 {"signature", signature}, {"fault", fault}};
        const auto answer = http.send("POST", origin + "/admin/release", json::write(body));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    // The updater accepts the release key whichever key signed the published package, which is
    // what lets a test sign with the other one. A test passes a smaller stallMs to reach the stall
    // limit sooner.
    std::unique_ptr<Updater> updater(Millis stallMs = PackageDownload::kStallMs)
    {
        std::string error;
        // The parsed key is dereferenced without a check of its own; it relies on SetUp having
        // refused an empty setting.
        Updater::Config c{(origin + "/updates/latest.json").toStdString(), *MinisignKey::parse(release.setting, error),
                          "1.0.0", executable, stallMs};
        return std::make_unique<Updater>(runtime.timers, runtime.http, runtime.stream, c);
    }

    // Turns the callback into a return value by running the event loop until the answer comes.
    // Nothing returned means no offer, and an error text or a missing answer fails the test here.
    std::optional<Release> check(Updater& u)
    {
        bool done = false;
        std::optional<Release> offered;
        u.check([&](std::optional<Release> r, const std::string& e) {
            offered = std::move(r);
            EXPECT_EQ(e, "");
            done = true;
        });
        EXPECT_TRUE(velkor::testing::waitFor([&] { return done; }));
        return offered;
    }

    struct Downloaded {
        // An empty text means success and any other text is the reason for the failure, so a test
        // must check that a value is present before reading it.
        std::optional<std::string> error; // nothing when the wait ran out
        std::uint64_t total = 0, received = 0;
        int progressEvents = 0;
        bool finished = false;
    };
    // Does not fail on its own when the wait runs out; the error then stays unset, and the
    // caller's ASSERT on it reports that.
    Downloaded download(Updater& u, int waitMs = 5000)
    {
        Downloaded d;
        // The three handlers receive the announced total, the size of a chunk and the end of the
        // transfer. The final result comes separately, in the last callback, and that is what ends
        // the wait.
        u.download({[&](std::uint64_t t) { d.total = t; }, [&](std::uint64_t n) { d.received += n; ++d.progressEvents; },
                    [&] { d.finished = true; }},
                   [&](const std::string& e) { d.error = e; });
        velkor::testing::waitFor([&] { return d.error.has_value(); }, waitMs);
        return d;
    }

    // Declared first and so destroyed last. Updaters are given its timers, HTTP and stream
    // objects, and as locals of a test they are gone before the fixture is torn down.
    QtRuntime runtime;
    std::unique_ptr<SimServer> server;
    QString origin;
    PlainHttp http;
    MinisignTool tool;
    MinisignTool::Key release, other;
    QTemporaryDir installDir;
    std::string executable, newExecutable;
};

TEST_F(UpdateLoopbackTest, ANewerReleaseIsOfferedDownloadedVerifiedAndInstalled)
{
    publish("1.1.0", release);
    auto u = updater();
    const auto offered = check(*u);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->version, "1.1.0");
    EXPECT_EQ(offered->notes, "Correções no ladder.\nMais rápido.");

    const Downloaded d = download(*u);
    ASSERT_EQ(d.error, "");
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.total, offered->size);
    EXPECT_EQ(d.received, offered->size);
    // A lower bound, because how the body is split into chunks is up to the transport.
    EXPECT_GE(d.progressEvents, 1);
    EXPECT_TRUE(u->ready());

    EXPECT_EQ(u->install(), "");
    EXPECT_EQ(readAll(executable), newExecutable);
    EXPECT_EQ(readAll(previousCopyPath(executable)), "velkor 1.0.0 executable");
    // A second install finds nothing pending, so the first one used up the download.
    EXPECT_EQ(u->install(), "Nenhuma atualização pendente.");
}

// One updater checks three releases in turn. The last is a pre-release, which ranks below its
// final version: 1.0.0-rc.1 comes before 1.0.0.
TEST_F(UpdateLoopbackTest, TheSameOrAnOlderVersionIsNotOffered)
{
    auto u = updater();
    for (const char* version : {"1.0.0", "0.9.0", "1.0.0-rc.1"}) {
        publish(version, release);
        EXPECT_FALSE(check(*u)) << version;
    }
    // Asks the router directly, without a socket. By now 1.0.0-rc.1 has been published after
    // 0.9.0, and the older package must no longer be found.
    EXPECT_EQ(server->simulator().router().handle({"GET", "/updates/velkor-0.9.0-linux-x86_64.gz", {}, {}, {}}).status, 404);
}

TEST_F(UpdateLoopbackTest, APackageSignedWithAnotherKeyIsRefusedAndNothingChanges)
{
    const std::string before = readAll(executable);
    // Two ways to a bad signature: with "none" the package is really signed by the other key, and
    // with "wrong-signature" it is signed by the right key and the simulator is told to apply the
    // fault.
    for (const char* fault : {"none", "wrong-signature"}) {
        publish("1.1.0", std::string(fault) == "none" ? other : release, fault);
        auto u = updater();
        // The offer itself still succeeds; the refusal is expected from the download step.
        ASSERT_TRUE(check(*u)) << fault;
        const Downloaded d = download(*u);
        ASSERT_TRUE(d.error) << fault;
        EXPECT_NE(*d.error, "") << fault;
        EXPECT_FALSE(u->ready()) << fault;
        EXPECT_EQ(u->install(), "Nenhuma atualização pendente.") << fault;
        EXPECT_EQ(readAll(executable), before) << fault;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(previousCopyPath(executable)))) << fault;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(u->packagePath()))) << fault << ": a refused package stays";
    }
}

// The download has already passed verification when the file is altered, so the refusal has to
// come from a check made by install() itself.
TEST_F(UpdateLoopbackTest, APackageChangedAfterVerificationIsRefusedAtInstall)
{
    publish("1.1.0", release);
    auto u = updater();
    ASSERT_TRUE(check(*u));
    ASSERT_EQ(download(*u).error, "");
    std::string bytes = readAll(u->packagePath());
    // Flips the lowest bit of the middle byte, for example 0x4E to 0x4F. The length stays the
    // same, so a comparison of sizes would not notice.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    writeAll(u->packagePath(), bytes);
    EXPECT_NE(u->install(), "");
    EXPECT_EQ(readAll(executable), "velkor 1.0.0 executable");
}

TEST_F(UpdateLoopbackTest, FaultyTransfersFailWithoutInstalling)
{
    struct Row {
        const char* fault;
        const char* says;
    };
    // Each word is a fragment of the message expected for that fault, so the test tells the three
    // failures apart without fixing the whole text.
    for (const Row& row : {Row{"stalled", "parado"}, Row{"truncated", "interrompido"}, Row{"oversized", "anuncia"}}) {
        publish("1.1.0", release, row.fault);
        // 300 ms also lies well inside the 5000 ms that download() waits, so the stall is reported
        // before the wait runs out.
        auto u = updater(300); // a short stall limit keeps the run brief
        ASSERT_TRUE(check(*u)) << row.fault;
        const Downloaded d = download(*u);
        ASSERT_TRUE(d.error) << row.fault << ": no end within the wait";
        EXPECT_NE(d.error->find(row.says), std::string::npos) << row.fault << ": " << *d.error;
        EXPECT_FALSE(d.finished) << row.fault;
        EXPECT_FALSE(u->ready()) << row.fault;
        EXPECT_EQ(readAll(executable), "velkor 1.0.0 executable") << row.fault;
    }
}

TEST_F(UpdateLoopbackTest, TheAdminCallRefusesBadReleases)
{
    // In order: no members at all, a package that is not base64, a version holding a path
    // separator, and a fault name the simulator does not know.
    for (const char* body : {"{}", R"({"version":"1.1.0","package":"!!","signature":"x"})",
                             R"({"version":"../x","package":"AA==","signature":"x"})",
                             R"({"version":"1.1.0","package":"AA==","signature":"x","fault":"melted"})"})
        EXPECT_EQ(http.send("POST", origin + "/admin/release", body).status, 400) << body;
    // No release was accepted in this test, so there must be no manifest either.
    EXPECT_EQ(http.get(origin + "/updates/latest.json").status, 404);
}

} // namespace
} // namespace velkor::sim::testing
