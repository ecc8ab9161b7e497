// The self-update's pieces: version order, manifest refusals, the minisign check against packages signed
// by Debian's minisign, the download core on virtual time, and the install into a scratch folder.
#include "config/Endpoints.h"
#include "runtime/VirtualTime.h"
#include "support/FakeStreamer.h"
#include "support/MinisignTool.h"
#include "update/Installer.h"
#include "update/Minisign.h"
#include "update/PackageDownload.h"
#include "update/ReleaseCheck.h"
#include "update/ReleaseManifest.h"
#include "update/Semver.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace velkor;
using velkor::testing::FakeStreamer;
using velkor::testing::MinisignTool;

namespace {

// Checks Semver both ways: precedence between valid versions, and refusal of text that only
// resembles one. The updater's newer-than decision depends on this order.
TEST(Semver, OrdersByPrecedenceAndRefusesLooseText)
{
    // Each pair is lower, then higher. Numbers compare as numbers, so 0.9.9 is below 0.10.0 and
    // beta.2 below beta.11, where plain text order would say the opposite. A numeric identifier
    // ranks below a word, a shorter prerelease below its extension, and any prerelease below its
    // release.
    const std::vector<std::pair<std::string, std::string>> ascending = {
        {"0.9.9", "0.10.0"},       {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"},   {"1.0.0", "1.0.1"},
        {"1.9.0", "1.10.0"},       {"2.0.0", "10.0.0"},
    };
    for (const auto& [low, high] : ascending) {
        // parse gives nothing for bad text, so both sides are asserted before the comparison
        // dereferences them.
        ASSERT_TRUE(Semver::parse(low) && Semver::parse(high)) << low << " " << high;
        EXPECT_LT(*Semver::parse(low), *Semver::parse(high)) << low << " < " << high;
    }
    // Build metadata takes no part in precedence, so the two compare as equal.
    EXPECT_EQ(*Semver::parse("1.2.3+build.7"), *Semver::parse("1.2.3"));
    // Among the refused forms are missing and extra parts, a leading v or space, leading zeros in
    // the core or in a numeric prerelease part, and empty prerelease identifiers.
    for (const char* bad : {"", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3.4", "1.2.x", " 1.2.3", "1.2.3-a..b"})
        EXPECT_FALSE(Semver::parse(bad)) << bad;
}

// A manifest for the tests, with one member replaced by raw JSON text.
std::string manifest(const std::string& member = {}, const std::string& value = {})
{
    // Values are JSON source with their own quotes, so a row can put null, -5 or a quoted number
    // in a member's place. Only these four names reach the output; replacing another name would
    // change nothing.
    std::map<std::string, std::string> m = {
        {"version", R"("1.2.3")"},
        {"url", R"("https://velkor.app/updates/velkor-1.2.3.gz")"},
        {"size", "1000"},
        {"signature", R"("untrusted comment: x\nRUThmEh/44rSfhvwkFyR9D4yHrE3CzE4iqIfayXq786fe0asz0O1YZjdRyx3E4CxjnaVHK0hSMMZoOVH3fHRlFeVeN+ZCg9PAQ0=\ntrusted comment: velkor 1.2.3\nrAaM5/Ir0RbAamI2BzhL3ITk1zuiVzjagCNy66yBPHVwHONTaGNhgaodwu1zvGfPpJD3aubpi+aMIhE59j5EAw==\n")"},
    };
    if (!member.empty())
        m[member] = value;
    // The notes carry spaces in front and a newline behind so that a test can see them trimmed.
    return R"({"version":)" + m["version"] + R"(,"notes":"  Correções\n","pub_date":"2026-05-01T12:00:00Z",)"
         + R"("platforms":{"linux-x86_64":{"url":)" + m["url"] + R"(,"size":)" + m["size"] + R"(,"signature":)"
         + m["signature"] + "}}}";
}

TEST(ReleaseManifest, ReadsTheReleaseForThisPlatform)
{
    std::string error;
    const auto r = Release::parse(manifest(), error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->version, "1.2.3");
    // The surrounding whitespace from the manifest is gone, while the accented text stays intact.
    EXPECT_EQ(r->notes, "Correções");
    EXPECT_EQ(r->pubDate, "2026-05-01T12:00:00Z");
    EXPECT_EQ(r->size, 1000u);
    // Plain http is accepted for the local machine, by address or by name; the refusal table
    // covers http on other hosts.
    EXPECT_TRUE(Release::parse(manifest("url", R"("http://127.0.0.1:8080/updates/p.gz")"), error)) << error;
    EXPECT_TRUE(Release::parse(manifest("url", R"("http://localhost/updates/p.gz")"), error)) << error;
}

TEST(ReleaseManifest, RefusesBadInputWithAClearError)
{
    // The says field is a fragment of the expected error, so a row passes only when it is refused
    // for its own reason and not by some unrelated check.
    struct Row {
        const char* name;
        std::string text;
        const char* says;
    };
    const std::vector<Row> rows = {
        {"not json", "{\"version\":", "objeto JSON"},
        {"array", "[]", "objeto JSON"},
        {"no version", manifest("version", "null"), "versão"},
        {"loose version", manifest("version", R"("v1.2")"), "versão"},
        {"no platform", R"({"version":"1.2.3","platforms":{"darwin-aarch64":{}}})", "linux-x86_64"},
        {"huge size", manifest("size", "268435457"), "passa do limite"},
        {"enormous size", manifest("size", "18446744073709551615"), "passa do limite"},
        {"zero size", manifest("size", "0"), "não positivo"},
        {"negative size", manifest("size", "-5"), "não positivo"},
        {"fractional size", manifest("size", "10.5"), "não inteiro"},
        {"size as text", manifest("size", R"("1000")"), "não inteiro"},
        {"plain http", manifest("url", R"("http://velkor.app/updates/p.gz")"), "https"},
        {"http on a look-alike host", manifest("url", R"("http://127.0.0.1.evil.com/p.gz")"), "https"},
        {"file url", manifest("url", R"("file:///etc/passwd")"), "https"},
        {"relative url", manifest("url", R"("/updates/p.gz")"), "absoluto"},
        {"credentials", manifest("url", R"("https://u:p@velkor.app/p.gz")"), "credenciais"},
        {"no signature", manifest("signature", "null"), "assinatura"},
        {"bad signature text", manifest("signature", R"("not a minisig")"), "assinatura malformada"},
        {"bad date", R"({"version":"1.2.3","pub_date":"yesterday"})", "pub_date"},
        {"too large", "{\"notes\":\"" + std::string(300 * 1024, 'x') + "\"}", "grande demais"},
    };
    for (const Row& row : rows) {
        // Declared inside the loop so that a message left by one row can't satisfy the next.
        std::string error;
        EXPECT_FALSE(Release::parse(row.text, error)) << row.name;
        EXPECT_NE(error.find(row.says), std::string::npos) << row.name << ": " << error;
    }
}

// The version is the word after a standalone velkor, wherever that pair sits in the comment. A
// name inside another word, such as notvelkor or file:velkor.gz, does not count, and two pairs are
// ambiguous and give no version.
TEST(ReleaseManifest, FindsTheVersionInTheTrustedComment)
{
    EXPECT_EQ(versionInTrustedComment("velkor 1.2.3"), "1.2.3");
    EXPECT_EQ(versionInTrustedComment("timestamp:1 velkor 1.2.3 file:x"), "1.2.3");
    EXPECT_EQ(versionInTrustedComment("velkor"), std::nullopt);
    EXPECT_EQ(versionInTrustedComment("timestamp:1700000000\tfile:velkor.gz\thashed"), std::nullopt);
    EXPECT_EQ(versionInTrustedComment("velkor 1.2.3 velkor 9.9.9"), std::nullopt);
    EXPECT_EQ(versionInTrustedComment("notvelkor 1.2.3"), std::nullopt);
}

TEST(ReleaseKeySetting, TakesOnlyTheMinisignKeyForm)
{
    std::string error;
    const auto& settings = Endpoints::settings();
    // Looks the setting up by id, so the test does not depend on its place in the list.
    const auto key = std::find_if(settings.begin(), settings.end(), [](const auto& s) { return s.id == "update-pubkey"; });
    ASSERT_NE(key, settings.end());
    EXPECT_EQ(key->defaultValue.size(), Endpoints::kPublicKeyLength);
    EXPECT_TRUE(MinisignKey::parse(key->defaultValue, error)) << error;
    // Answers for the one flag and gives nothing for the rest, so the key is the only override. A
    // bare key line lacks the form the setting requires; resolve must fail as a whole and name the
    // flag.
    const auto resolved = Endpoints::resolve(
        [](std::string_view flag) -> std::optional<std::string> {
            if (flag == "update-pubkey")
                return "RWTXuX29FvX6pQfIZGI5ArrjLzGt3KDgujElJ1BJd1azeKZdq6igYPL6"; // the bare key line
            return std::nullopt;
        },
        nullptr, error);
    EXPECT_FALSE(resolved);
    EXPECT_NE(error.find("--update-pubkey"), std::string::npos) << error;
}

// Damages one byte of a chosen line and encodes it again, so the result is still valid base64 and
// fails in the signature check, not in parsing. The line counts from 0 and fromEnd from 1 for the
// last byte. A signature line decodes to 74 bytes (2 for the algorithm, 8 for the key id, 64 for
// the signature), so fromEnd 5 hits byte 69 and leaves algorithm and key id alone.
std::string flipBase64Byte(const std::string& minisig, int line, int fromEnd)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in a newline is collected; a last line without one would be dropped.
    for (std::size_t at; (at = minisig.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(minisig.substr(start, at - start));
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(lines[static_cast<std::size_t>(line)]));
    // XOR with 0x40 flips one bit, so the byte is sure to differ from what it was.
    raw[raw.size() - fromEnd] = static_cast<char>(raw.at(raw.size() - fromEnd) ^ 0x40);
    lines[static_cast<std::size_t>(line)] = raw.toBase64().toStdString();
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Runs each case through verifyRelease and through the minisign tool, with separate expectations
// for the two. They differ where the signature is genuine but the release rules still refuse it.
TEST(ReleaseSignature, AgreesWithMinisignOnEveryCase)
{
    MinisignTool tool;
    const auto release = tool.generate("release");
    const auto other = tool.generate("other");
    ASSERT_FALSE(release.setting.empty()) << tool.lastError;
    ASSERT_FALSE(other.setting.empty()) << tool.lastError;
    std::string error;
    const auto key = MinisignKey::parse(release.setting, error);
    ASSERT_TRUE(key) << error;
    // Ties the length constant in Endpoints to a freshly generated key, so the two can't drift
    // apart unnoticed.
    EXPECT_EQ(release.setting.size(), Endpoints::kPublicKeyLength);

    const std::string package = tool.path("velkor-1.2.3.gz");
    velkor::testing::writeAll(package, velkor::testing::gzipped(std::string(300'000, 'v') + "executable"));
    const std::string changed = tool.path("changed.gz");
    std::string bytes = velkor::testing::readAll(package);
    // Flips the lowest bit of the middle byte; the size stays the same, so only the content can
    // give the change away.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    velkor::testing::writeAll(changed, bytes);
    const std::string truncated = tool.path("truncated.gz");
    velkor::testing::writeAll(truncated, velkor::testing::readAll(package).substr(0, 1000));

    // Both signature forms are made over the same package: the prehashed ED form by default, the
    // legacy Ed form through the last argument. The parsed flag is asserted so that the rows below
    // really cover both.
    const std::string ed = tool.sign(release, package, "velkor 1.2.3");
    const std::string legacy = tool.sign(release, package, "velkor 1.2.3", true);
    ASSERT_FALSE(ed.empty() || legacy.empty()) << tool.lastError;
    ASSERT_TRUE(MinisignSignature::parse(ed, error)->prehashed) << ed;
    ASSERT_FALSE(MinisignSignature::parse(legacy, error)->prehashed) << legacy;
    // Rewrites the version inside the signature text without signing again. The row that uses it
    // expects 1.2.4 as well, so the version agrees and the broken global signature is left as the
    // reason to refuse.
    std::string comment = ed;
    comment.replace(comment.find("velkor 1.2.3"), 12, "velkor 1.2.4");

    struct Row {
        const char* name;
        std::string file;
        std::string signature;
        std::string version;
        SignatureFault fault;
        bool minisignAccepts;
    };
    const std::vector<Row> rows = {
        {"valid ED", package, ed, "1.2.3", SignatureFault::None, true},
        {"valid legacy Ed", package, legacy, "1.2.3", SignatureFault::None, true},
        {"another key", package, tool.sign(other, package, "velkor 1.2.3"), "1.2.3", SignatureFault::OtherKey, false},
        {"a byte changed in the package", changed, ed, "1.2.3", SignatureFault::Package, false},
        {"a byte changed in the signature", package, flipBase64Byte(ed, 1, 5), "1.2.3", SignatureFault::Package, false},
        {"a byte changed in the legacy signature", package, flipBase64Byte(legacy, 1, 5), "1.2.3", SignatureFault::Package, false},
        {"a byte changed in the global signature", package, flipBase64Byte(ed, 3, 5), "1.2.3", SignatureFault::TrustedComment, false},
        {"the trusted comment changed", package, comment, "1.2.4", SignatureFault::TrustedComment, false},
        {"signed for another version", package, tool.sign(release, package, "velkor 1.2.2"), "1.2.3", SignatureFault::Version, true},
        {"no version in the comment", package, tool.sign(release, package, "timestamp:1 file:velkor.gz"), "1.2.3", SignatureFault::Version, true},
        {"an older version", package, tool.sign(release, package, "velkor 0.9.0"), "0.9.0", SignatureFault::NotNewer, true},
        {"the running version", package, tool.sign(release, package, "velkor 1.0.0"), "1.0.0", SignatureFault::NotNewer, true},
        {"a truncated file", truncated, ed, "1.2.3", SignatureFault::Package, false},
        {"not a signature", package, "untrusted comment: x\nRWQ=\n", "1.2.3", SignatureFault::Malformed, false},
    };
    for (const Row& row : rows) {
        // The last argument is the running version. A release with that same version gives
        // NotNewer, so an update has to be strictly newer.
        const SignatureCheck check = verifyRelease(*key, row.signature, row.file, Release::kMaxPackageBytes, row.version,
                                                   std::string("1.0.0"));
        EXPECT_EQ(check.fault, row.fault) << row.name << ": " << check.text;
        // Explanatory text is present exactly when the check fails.
        EXPECT_EQ(check.ok(), check.text.empty()) << row.name;
        EXPECT_EQ(tool.verifies(release, row.file, row.signature), row.minisignAccepts) << row.name << " (minisign)";
    }
    // Without a version to bind, only the signature counts (as `velkor-cli update verify` without --version).
    EXPECT_TRUE(verifyRelease(*key, rows[8].signature, package, Release::kMaxPackageBytes, std::nullopt).ok());
    // A package larger than allowed is not read to the end.
    EXPECT_EQ(verifyRelease(*key, ed, package, 1000, "1.2.3").fault, SignatureFault::Unreadable);
}

// Keeps the package in memory and records which steps the download took. discard() empties the
// bytes as well as setting its flag, so a failed transfer leaves nothing behind, and begun shows
// whether the sink was touched at all.
class MemorySink final : public PackageSink {
public:
    bool begin(std::string&) override { bytes.clear(); ++begun; return true; }
    bool write(std::string_view b, std::string&) override { bytes += b; return true; }
    bool finish(std::string&) override { finished = true; return true; }
    void discard() override { bytes.clear(); discarded = true; }
    std::string bytes;
    int begun = 0;
    bool finished = false, discarded = false;
};

// Drives the download by hand, with the row acting as server and clock, and checks that each way
// of going wrong ends in one failure, a discarded sink and a stopped transfer.
TEST(PackageDownload, EndsOnlyWithExactlyTheAnnouncedBytes)
{
    constexpr std::uint64_t kSize = 10;
    // drive receives the open stream, the clock and the download, so a row can send data, let time
    // pass or cancel.
    struct Row {
        const char* name;
        std::function<void(FakeStreamer::Opened&, VirtualTime&, PackageDownload&)> drive;
        const char* fails; // empty: finishes
    };
    // The stall limit is 30 s of silence, not of total time: ten single bytes 29 s apart take 290
    // s and still succeed, while 30 s without data fails, even before the headers. A missing
    // length is allowed, but the bytes are still counted: 7 and then 5 make 12, over the 10
    // expected. A clean end after 5 bytes is also a failure.
    const std::vector<Row> rows = {
        {"whole", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, 10); s.handlers.onData("01234"); s.handlers.onData("56789"); s.handlers.onEnd(""); }, ""},
        {"no length announced", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, std::nullopt); s.handlers.onData("0123456789"); s.handlers.onEnd(""); }, ""},
        {"slow but never 30 s silent", [](auto& s, auto& t, auto&) { s.handlers.onHeaders(200, 10); for (char c : std::string("0123456789")) { t.advance(29'000); s.handlers.onData(std::string(1, c)); } s.handlers.onEnd(""); }, ""},
        {"announces more", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, 11); }, "anuncia 11 bytes"},
        {"sends more", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, std::nullopt); s.handlers.onData("0123456"); s.handlers.onData("78901"); }, "passa dos 10 bytes"},
        {"ends short", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, 10); s.handlers.onData("01234"); s.handlers.onEnd(""); }, "incompleto: 5 de 10"},
        {"connection lost", [](auto& s, auto&, auto&) { s.handlers.onHeaders(200, 10); s.handlers.onData("01234"); s.handlers.onEnd("reset"); }, "interrompido: reset"},
        {"not found", [](auto& s, auto&, auto&) { s.handlers.onHeaders(404, 9); }, "respondeu 404"},
        {"stalls after a chunk", [](auto& s, auto& t, auto&) { s.handlers.onHeaders(200, 10); s.handlers.onData("01234"); t.advance(30'000); }, "parado"},
        {"never answers", [](auto&, auto& t, auto&) { t.advance(30'000); }, "parado"},
        {"cancelled", [](auto& s, auto&, auto& d) { s.handlers.onHeaders(200, 10); d.cancel(); }, "cancelado"},
    };
    for (const Row& row : rows) {
        VirtualTime time;
        FakeStreamer streamer;
        MemorySink sink;
        PackageDownload download(time, streamer);
        std::uint64_t total = 0, received = 0;
        bool finished = false;
        std::string failure;
        int failures = 0;
        // The callbacks are, in order: start with the total, progress per chunk, finish, and
        // failure with its text.
        download.start("https://velkor.app/p.gz", kSize, sink,
                       {[&](std::uint64_t t) { total = t; }, [&](std::uint64_t n) { received += n; }, [&] { finished = true; },
                        [&](const std::string& e) { failure = e; ++failures; }});
        ASSERT_EQ(streamer.opened.size(), 1u) << row.name;
        // The total is known right after start(), before any header arrives, because it comes from
        // the size the caller passed in.
        EXPECT_EQ(total, kSize) << row.name;
        auto& stream = streamer.opened[0];
        row.drive(stream, time, download);
        if (std::string(row.fails).empty()) {
            EXPECT_TRUE(finished) << row.name << ": " << failure;
            // The progress amounts are increments, so their sum must equal the full size.
            EXPECT_EQ(received, kSize) << row.name;
            EXPECT_EQ(sink.bytes, "0123456789") << row.name;
            EXPECT_TRUE(sink.finished) << row.name;
        } else {
            EXPECT_FALSE(finished) << row.name;
            // Counts the calls, since a failure reported twice would otherwise look the same as
            // one.
            EXPECT_EQ(failures, 1) << row.name;
            EXPECT_NE(failure.find(row.fails), std::string::npos) << row.name << ": " << failure;
            EXPECT_TRUE(sink.discarded) << row.name;
            EXPECT_FALSE(*stream.alive) << row.name << ": the transfer goes on after the failure";
            // Even when the server sends too much, the reported progress must not pass the
            // expected size.
            EXPECT_LE(received, kSize) << row.name;
        }
        EXPECT_FALSE(download.running()) << row.name;
        // Twice the stall limit passes after the end; a timer left running would raise the failure
        // count checked next.
        time.advance(60'000); // no late stall after the end
        EXPECT_EQ(failures, std::string(row.fails).empty() ? 0 : 1) << row.name;
    }
}

TEST(PackageDownload, RefusesASizeBeyondTheCeilingWithoutFetching)
{
    VirtualTime time;
    FakeStreamer streamer;
    MemorySink sink;
    PackageDownload download(time, streamer);
    std::string failure;
    // One byte over the ceiling is refused inside start(), so neither the stream nor the sink may
    // have been touched.
    download.start("https://velkor.app/p.gz", Release::kMaxPackageBytes + 1, sink, {{}, {}, {}, [&](const std::string& e) { failure = e; }});
    EXPECT_TRUE(streamer.opened.empty());
    EXPECT_EQ(sink.begun, 0);
    EXPECT_FALSE(failure.empty());
}

// Gives each test its own scratch folder with an old executable and a path for the package, which
// the test writes itself. folder() then shows exactly which files an install left behind.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("velkor").toStdString();
        velkor::testing::writeAll(target, "old executable");
        ::chmod(target.c_str(), 0755);
        package = dir.filePath("velkor.download").toStdString();
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed. QDir sorts by name by default, which makes comparison with a fixed list possible.
    std::vector<std::string> folder() const { return [&] { std::vector<std::string> n; for (const auto& e : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) n.push_back(e.toStdString()); return n; }(); }

    QTemporaryDir dir;
    std::string target, package;
};

// An empty string from installPackage means success; otherwise it holds the error text. The limit
// passed here is 1 << 20, or 1 MiB.
TEST_F(InstallTest, ReplacesTheExecutableAndKeepsThePreviousCopy)
{
    velkor::testing::writeAll(package, velkor::testing::gzipped("new executable"));
    ASSERT_EQ(installPackage(package, target, 1 << 20), "");
    EXPECT_EQ(velkor::testing::readAll(target), "new executable");
    EXPECT_EQ(velkor::testing::readAll(previousCopyPath(target)), "old executable");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The new file must be executable like the old one, or the relaunch could not start it.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The package stays where it was, the old executable lives on as the previous copy, and no
    // working file remains.
    EXPECT_EQ(folder(), (std::vector<std::string>{"velkor", "velkor.download", "velkor.previous"}));
}

TEST_F(InstallTest, ABadPackageLeavesTheExecutableAsItWas)
{
    const std::string whole = velkor::testing::gzipped(std::string(100'000, 'n'));
    // Each row breaks the package in another way: no gzip header, a stream cut in half, nothing
    // inside, bytes after the end, and 2 MiB of content against the 1 MiB limit. Valid gzip is
    // thus not enough; the content has to be complete, not empty and within bounds.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"not gzip", "plain bytes"},
        {"truncated gzip", whole.substr(0, whole.size() / 2)},
        {"empty content", velkor::testing::gzipped("")},
        {"trailing bytes", whole + "junk"},
        {"content over the limit", velkor::testing::gzipped(std::string(2 << 20, 'x'))},
    };
    for (const auto& [name, bytes] : rows) {
        velkor::testing::writeAll(package, bytes);
        EXPECT_NE(installPackage(package, target, 1 << 20), "") << name;
        // The executable is not written again between rows, so this also shows that none of the
        // earlier packages damaged it.
        EXPECT_EQ(velkor::testing::readAll(target), "old executable") << name;
        // A refused package must not leave a previous copy or a half-written file either.
        EXPECT_EQ(folder(), (std::vector<std::string>{"velkor", "velkor.download"})) << name;
    }
}

TEST_F(InstallTest, RefusesClearlyWhenTheFolderIsNotWritable)
{
    // Written while the folder still allows it; after the chmod below the test could not create
    // the file itself.
    velkor::testing::writeAll(package, velkor::testing::gzipped("new executable"));
    // Nobody can create that folder under /proc, not even root, so this part runs for any user.
    // The error must name the folder.
    const std::string error = installPackage(package, "/proc/velkor-nowhere/velkor", 1 << 20);
    EXPECT_NE(error.find("/proc/velkor-nowhere"), std::string::npos) << error;
    // Root ignores the permission bits, so the read-only case would prove nothing there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    ::chmod(dir.path().toLocal8Bit().constData(), 0555);
    // The mode is 0555 for this one call and is put back before the checks, so that QTemporaryDir
    // can still delete the folder if one of them fails.
    const std::string refused = installPackage(package, target, 1 << 20);
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    EXPECT_NE(refused.find("não permite escrita"), std::string::npos) << refused;
    EXPECT_EQ(velkor::testing::readAll(target), "old executable");
}

} // namespace
