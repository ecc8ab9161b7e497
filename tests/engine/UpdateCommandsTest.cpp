// The update prompt's bridge commands over the real updater: check, download with events to the asking
// window, cancel, install, and the relaunch only after the keychain's pending writes.
#include "Engine.h"
#include "runtime/Json.h"
#include "runtime/VirtualTime.h"
#include "support/FakeHttp.h"
#include "support/FakePage.h"
#include "support/FakeStreamer.h"
#include "support/FakeWs.h"
#include "support/MinisignTool.h"
#include "update/Installer.h"
#include "update/UpdateCommands.h"
#include "update/Updater.h"
#include "vault/MemoryKeychain.h"
#include "vault/Vault.h"

#include <QFile>
#include <QTemporaryDir>

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velkor;
using velkor::testing::FakePage;
using velkor::testing::FakeStreamer;
using velkor::testing::MinisignTool;
using velkor::testing::readAll;
using velkor::testing::writeAll;
namespace bj = boost::json;

namespace {

constexpr const char* kManifestUrl = "https://velkor.test/updates/latest.json";

// Member order matters here: the engine is built from vt, http and ws, and its factory stores into
// keychain. Were keychain declared after engine, its nullptr initialiser could wipe the stored
// pointer.
struct UpdateCommandsTest : ::testing::Test {
    VirtualTime vt;
    velkor::testing::FakeHttp http{vt};
    velkor::testing::FakeWsConnector ws;
    FakeStreamer streamer;
    MemoryKeychain* keychain = nullptr;
    std::unique_ptr<Engine> engine = [this] {
        EngineConfig config;
        // The engine owns the keychain; the fixture keeps a plain pointer so that a test can hold
        // and release its writes.
        config.keychain = [this] {
            auto k = std::make_unique<MemoryKeychain>(vt);
            keychain = k.get();
            return std::unique_ptr<Keychain>(std::move(k));
        };
        QString error;
        // A failure shows up as a null engine, which SetUp asserts before anything uses it.
        return Engine::create(Runtime{vt, vt, http, ws}, config, &error);
    }();
    MinisignTool tool;
    QTemporaryDir dir;
    std::string executable = dir.filePath("velkor").toStdString();
    std::string package; // the gzip bytes served
    std::unique_ptr<Updater> updater;
    int relaunches = 0;

    // Builds a complete signed release before the updater exists: the old executable, the gzip
    // package, its signature and a manifest that carries the package's real size. Size, signature
    // and version have to agree, or the download or its verification would be refused for the
    // wrong reason.
    void SetUp() override
    {
        ASSERT_TRUE(engine);
        const auto key = tool.generate("release");
        ASSERT_FALSE(key.setting.empty()) << tool.lastError;
        writeAll(executable, "velkor 1.0.0");
        const std::string file = tool.path("p.gz");
        writeAll(file, velkor::testing::gzipped("velkor 1.1.0"));
        package = readAll(file);
        // The trusted comment names the same version as the manifest, because the release check
        // ties the signature to that version.
        const std::string signature = tool.sign(key, file, "velkor 1.1.0");
        ASSERT_FALSE(signature.empty()) << tool.lastError;
        const bj::object manifest {{"version", "1.1.0"}, {"notes", "Correções no ladder.\nMais rápido."},
            {"pub_date", "2026-12-01T12:00:00Z"},
            {"platforms",
                bj::object{{"linux-x86_64",
                    bj::object{{"url", "https://velkor.test/updates/p.gz"}, {"size", package.size()},
                        {"signature", signature}}}}}};
        http.script("GET", kManifestUrl, velkor::testing::jsonResponse(200, json::write(manifest)));
        std::string why;
        updater = std::make_unique<Updater>(vt, http, streamer,
            Updater::Config{kManifestUrl, *MinisignKey::parse(key.setting, why), "1.0.0", executable});
        // The last argument only counts, so a relaunch can be observed without replacing the test
        // process.
        registerUpdateCommands(engine->bridge(), *updater, engine->vault(), [this] { ++relaunches; });
    }

    // Gives the reply's value on success and its error otherwise. An unanswered call becomes a
    // readable marker, so the comparison fails with a message instead of a null dereference.
    static bj::value value(const FakePage& page, int id)
    {
        const auto* r = page.reply(id);
        if (!r)
            return "<no reply>";
        return r->at("ok") == true ? r->at("value") : r->at("error");
    }
    // Serves the package in two chunks.
    void serve(FakeStreamer::Opened& s)
    {
        s.handlers.onHeaders(200, package.size());
        // The split at 10 is what the expected Progress events are written against. A gzip file
        // has a 10-byte header and an 8-byte trailer, so the second chunk is never empty.
        s.handlers.onData(std::string_view(package).substr(0, 10));
        s.handlers.onData(std::string_view(package).substr(10));
        s.handlers.onEnd("");
    }
};

TEST_F(UpdateCommandsTest, ChecksDownloadsWithEventsToTheCallerInstallsAndRelaunchesAfterPendingKeychainWrites)
{
    // Two windows share one bridge, but only the first asks for the download; the second is there
    // to prove that the events are not broadcast.
    FakePage main(engine->bridge(), "main");
    FakePage other(engine->bridge(), "main-2");
    const int checked = main.call("update_check");
    vt.runDue();
    EXPECT_EQ(json::write(value(main, checked)),
        R"({"version":"1.1.0","notes":"Correções no ladder.\nMais rápido.","date":"2026-12-01T12:00:00Z"})");

    const int downloaded = main.call("update_download");
    ASSERT_EQ(streamer.opened.size(), 1u);
    EXPECT_EQ(streamer.opened[0].url, "https://velkor.test/updates/p.gz");
    serve(streamer.opened[0]);
    EXPECT_EQ(value(main, downloaded), nullptr);
    const std::string size = std::to_string(package.size());
    // Joins the events in arrival order, one per line, so the comparison covers their order and
    // number as well as their content: Started, Progress 10, Progress for the rest, Finished.
    std::string events;
    for (const auto& e : main.events("update:download"))
        events += json::write(e) + "\n";
    EXPECT_EQ(events,
        R"({"event":"Started","contentLength":)" + size + "}\n" + R"({"event":"Progress","chunkLength":10})" + "\n"
            + R"({"event":"Progress","chunkLength":)" + std::to_string(package.size() - 10) + "}\n"
            + R"({"event":"Finished"})" + "\n");
    EXPECT_TRUE(other.events("update:download").empty());

    // A remembered key still on its way to the keychain holds the relaunch, not the install.
    keychain->hold(true);
    std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    engine->vault().armSigningKey(SecretBuffer::takeText(key), true, [](std::optional<std::string>) {});
    const int installed = main.call("update_install");
    // The reply and the file swap are checked while the keychain is still held, which separates a
    // finished install from the relaunch that has to wait.
    EXPECT_EQ(value(main, installed), nullptr);
    EXPECT_EQ(readAll(executable), "velkor 1.1.0");
    EXPECT_EQ(readAll(previousCopyPath(executable)), "velkor 1.0.0");
    EXPECT_EQ(relaunches, 0);
    // Releasing lets the pending write finish, and runDue() then runs the work that waited for it.
    // Exactly one relaunch must follow.
    keychain->release();
    vt.runDue();
    EXPECT_EQ(relaunches, 1);
}

TEST_F(UpdateCommandsTest, RefusalsChangeNothing)
{
    FakePage main(engine->bridge(), "main");
    // This page has the path /ladder, and all four update commands are refused to it by name.
    FakePage ladder(engine->bridge(), "ladder-1", "/ladder");
    const auto text = [&](FakePage& page, int id) { return json::write(value(page, id)); };

    // Before anything was offered; and from a ladder window.
    EXPECT_EQ(text(main, main.call("update_download")),
        R"({"key":"atualizacao.nenhumaPendente","args":[],"text":"Nenhuma atualização pendente."})");
    EXPECT_EQ(text(main, main.call("update_install")),
        R"({"key":"atualizacao.nenhumaPendente","args":[],"text":"Nenhuma atualização pendente."})");
    for (const char* name : {"update_check", "update_download", "update_cancel", "update_install"})
        EXPECT_EQ(text(ladder, ladder.call(name)),
            std::string(R"({"text":"command )") + name + R"( not allowed in this window"})")
            << name;

    // Makes the offer that the later downloads use; without it they would be refused as nothing
    // pending.
    main.call("update_check");
    vt.runDue();
    const int first = main.call("update_download");
    // A second download while one runs, and an install before it ended, are refused; the first goes on.
    EXPECT_EQ(text(main, main.call("update_download")), R"({"text":"Já há um download em andamento."})");
    EXPECT_EQ(text(main, main.call("update_install")),
        R"({"key":"atualizacao.nenhumaPendente","args":[],"text":"Nenhuma atualização pendente."})");
    // The refused second call must not have opened another transfer, and the first one must still
    // be alive.
    ASSERT_EQ(streamer.opened.size(), 1u);
    EXPECT_TRUE(*streamer.opened[0].alive);
    // Cancelled: the download's call fails with the cancellation, the transfer ends, nothing is installed.
    EXPECT_EQ(value(main, main.call("update_cancel")), nullptr);
    // The original download call gets its failure as soon as the cancel is handled, with no
    // runDue() in between.
    EXPECT_EQ(text(main, first), R"({"text":"download cancelado"})");
    EXPECT_FALSE(*streamer.opened[0].alive);
    EXPECT_EQ(text(main, main.call("update_install")),
        R"({"key":"atualizacao.nenhumaPendente","args":[],"text":"Nenhuma atualização pendente."})");
    EXPECT_EQ(readAll(executable), "velkor 1.0.0");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(previousCopyPath(executable))));

    // A new download after the cancel works.
    const int again = main.call("update_download");
    ASSERT_EQ(streamer.opened.size(), 2u);
    serve(streamer.opened[1]);
    EXPECT_EQ(value(main, again), nullptr);
    vt.runDue();
    // A completed download alone must not relaunch; only an install leads there.
    EXPECT_EQ(relaunches, 0);
}

} // namespace
