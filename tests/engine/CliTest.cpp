// Runs the built velkor-cli as a user would, checking its output against the oracle vectors.
#include "runtime/Json.h"
#include "support/MinisignTool.h"
#include "support/OracleVectors.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>


using namespace velkor;

namespace {

// What one run of the tool left behind. Negative exit codes are made up by runCli, so they can't
// be mistaken for the 0, 1 and 2 the tests expect from the tool itself.
struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The path is relative to the test program's own folder, so it doesn't depend on the directory the
// tests are run from.
QString cliPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/velkor-cli"); }

// Runs the tool to its end and collects both output streams separately, since the tests rely on
// results going to standard output and errors to standard error. A tool that can't be started
// gives -2 with the path in `err`, and one that crashes gives -3.
Run runCli(const QStringList& args, const std::string& input = {})
{
    QProcess p;
    p.start(cliPath(), args);
    if (!p.waitForStarted(10'000))
        return {-2, {}, "could not start " + cliPath().toStdString()};
    p.write(input.data(), static_cast<qint64>(input.size()));
    // Closing the channel marks the end of the input once the written data has gone out. Without
    // it a command that reads its key from standard input would wait for more until the time
    // limit.
    p.closeWriteChannel();
    p.waitForFinished(30'000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

const boost::json::value& oracle() { return velkor::testing::oracleVectors(); }

// velkor-sim built next to the tool, in its deterministic mode, on a free loopback port.
class RunningSim {
public:
    // Stops the simulator on each way out of a test, including an early return from a failed
    // ASSERT, and waits for it to go so that it doesn't outlive the test.
    ~RunningSim()
    {
        m_process.terminate();
        m_process.waitForFinished(10'000);
    }
    static QString path() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/velkor-sim"); }
    // "http://127.0.0.1:<port>", or empty when it did not start.
    QString start()
    {
        // Port 0 lets the system choose a free port, so several runs can go side by side; the real
        // number is known only from the line the simulator prints.
        m_process.start(path(), {"--port", "0", "--no-traders"});
        // Waiting for the first output also means waiting until the simulator says it is ready, so
        // a test's first request doesn't come too early.
        if (!m_process.waitForStarted(10'000) || !m_process.waitForReadyRead(10'000))
            return {};
        const std::string banner = m_process.readLine().toStdString(); // "velkor-sim ready on 127.0.0.1:<port> …"
        const auto at = banner.find("127.0.0.1:");
        if (at == std::string::npos)
            return {};
        return QString::fromStdString("http://" + banner.substr(at, banner.find(' ', at) - at));
    }

private:
    QProcess m_process;
};

// Fetches a page straight from the simulator, without the tool, so a test can choose its input
// independently of the code it checks. The HTTP status isn't looked at; the caller has to check
// that a value came back and that it has the expected shape.
std::optional<boost::json::value> getJson(const QString& url)
{
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest{QUrl(url)});
    // The reply makes progress through Qt's event loop, so it is waited for here with a limit and
    // not simply read.
    velkor::testing::waitFor([reply] { return reply->isFinished(); }, 10'000);
    // Parsed into a value of its own before the reply and its manager go away.
    auto value = json::parse(reply->readAll().toStdString());
    reply->deleteLater();
    return value;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool gives this
        // one message and not a row of puzzling ones.
        ASSERT_TRUE(QFile::exists(cliPath())) << "build the velkor-cli target first: " << cliPath().toStdString();
        ASSERT_TRUE(m_dir.isValid());
    }
    // Writes a file into the test's own temporary folder, which is removed with the fixture, and
    // returns its full path. The QFile closes on return, so the content is on disk before a
    // command that gets the path is started. Using a name again overwrites the earlier file.
    QString file(const QString& name, const std::string& content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content.data(), static_cast<qint64>(content.size()));
        return path;
    }

private:
    QTemporaryDir m_dir;
};

// Private key 1 in hex, ending in a line break as a text file would, so the tool has to trim what
// it reads.
std::string keyOne() { return "0x" + std::string(63, '0') + "1\n"; }

} // namespace

TEST_F(CliTest, AddressFromFileOrStandardInput)
{
    const auto fromFile = runCli({"address", "--key-file", file("k", keyOne())});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf\n");
    // The same key without the 0x and without the line break: both spellings, and both ways in,
    // must give the same address.
    const auto fromStdin = runCli({"address"}, std::string(63, '0') + "1");
    EXPECT_EQ(fromStdin.out, fromFile.out);
}

TEST_F(CliTest, SignOrderPrintsTheOrderTheExchangeClientMakes)
{
    for (const auto& row : oracle().at("orders").as_array()) {
        const auto str = [&row](const char* k) { return QString::fromStdString(std::string(row.at(k).as_string())); };
        // Price and size are numbers in the vectors but text on the command line, so they are
        // written out as plain decimals first.
        const auto num = [&row](const char* k) { return QString::fromStdString(json::formatDecimal(*json::asNumber(row.at(k)))); };
        // Salt and timestamp come from the vector too. Left to the tool they would differ from run
        // to run, and the signed order could not be compared with a fixed text.
        QStringList args{"sign-order", "--key-file", file("key", std::string(row.at("key").as_string())),
                         "--token", str("tokenId"), "--side", str("side"), "--price", num("price"), "--size", num("size"),
                         "--tick", str("tick"), "--funder", str("funder"), "--signature-type",
                         QString::number(row.at("signatureType").as_int64()), "--salt", str("salt"), "--timestamp",
                         str("timestamp"), "--market-version", str("versao")};
        // These two flags are added only when the row calls for them, so the rows without them
        // also check what the tool does by default.
        if (row.at("negRisk").as_bool())
            args << "--neg-risk";
        if (!row.at("builder").as_string().empty())
            args << "--builder" << str("builder");
        const auto run = runCli(args);
        // The vector's body is JSON held in a string, and the order is one member of it. Parsing
        // it and writing it again gives it the tool's spacing, after which the texts must match
        // exactly, signature and member order included.
        const auto body = json::parse(row.at("body").as_string()).value();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, json::write(body.at("order")) + "\n") << row.at("name").as_string();
    }
}

TEST_F(CliTest, HeadersAndWalletsMatchTheOracle)
{
    const auto& l1 = oracle().at("l1").as_array().at(1);
    // Timestamp and nonce are fixed by the vector, since the signature in the headers covers them.
    const auto l1run = runCli({"l1-headers", "--key-file", file("k1", std::string(l1.at("key").as_string())), "--timestamp",
                               QString::number(l1.at("timestamp").as_int64()), "--nonce", QString::number(l1.at("nonce").as_int64())});
    EXPECT_EQ(l1run.out, json::write(l1.at("headers")) + "\n") << l1run.err;

    const auto& l2 = oracle().at("l2").as_array().at(1); // DELETE /order with a body
    // Puts together the credentials file the tool reads: one JSON object with key, secret and
    // passphrase.
    const std::string creds = "{\"key\":\"" + std::string(l2.at("apiKey").as_string()) + "\",\"secret\":\""
                              + std::string(l2.at("secret").as_string()) + "\",\"passphrase\":\""
                              + std::string(l2.at("passphrase").as_string()) + "\"}";
    // The request body goes in as a file, so its exact bytes reach the signature without passing
    // through command-line quoting.
    const auto l2run = runCli({"l2-headers", "--key-file", file("k2", std::string(l2.at("key").as_string())), "--creds-file",
                               file("c", creds), "--method", "DELETE", "--path", "/order", "--body-file",
                               file("b", std::string(l2.at("body").as_string())), "--timestamp",
                               QString::number(l2.at("timestamp").as_int64())});
    EXPECT_EQ(l2run.out, json::write(l2.at("headers")) + "\n") << l2run.err;

    const auto& w = oracle().at("wallets").as_array().at(0);
    const auto wrun = runCli({"wallets", "--key-file", file("k3", std::string(w.at("key").as_string()))});
    EXPECT_EQ(wrun.out, json::write(w.at("wallets")) + "\n") << wrun.err;
}

// One refused command line: its arguments, the content of its key file, and a piece of the message
// it must print.
struct BadCase {
    const char* name;
    QStringList args; // "KEY" is replaced by a file holding key 1
    std::string key;
    const char* errorText;
};
// GoogleTest finds this function through the type's namespace, so it has to stay beside BadCase.
// It makes a failed case show up by its name.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Joins the temporary folder and tool check of CliTest with one BadCase per test.
class CliBadInput : public CliTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(CliBadInput, FailsWithAClearErrorAndNoOutput)
{
    const auto& c = GetParam();
    QStringList args = c.args;
    // Replaces only an argument that is exactly "KEY". The "C" given for a credentials file stays
    // as it is and names no file made here, so those cases also show that the bad option is
    // reported before the credentials are read.
    for (auto& a : args)
        if (a == "KEY")
            a = file("key", c.key);
    // Three things must hold together: a failing exit, nothing on standard output that a script
    // could take for a result, and an error containing the expected text. The text is searched
    // for, not compared whole, so a case can name just the option at fault.
    const auto run = runCli(args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
}

namespace {
// A complete, valid sign-order command with some values replaced, so that each case has a single
// thing wrong. Only options already in the list can be overridden; a name that isn't there is
// ignored without notice. That is why the cases for --market-version and --builder append their
// option to the result.
QStringList order(std::initializer_list<std::pair<const char*, const char*>> overrides)
{
    std::vector<std::pair<QString, QString>> opts = {
        {"--token", "123"}, {"--side", "BUY"}, {"--price", "0.55"}, {"--size", "10"}, {"--tick", "0.01"},
        {"--funder", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"}, {"--signature-type", "0"}, {"--salt", "42"},
        {"--timestamp", "1767225600000"}};
    for (const auto& [k, v] : overrides)
        for (auto& o : opts)
            if (o.first == k)
                o.second = v;
    QStringList args{"sign-order", "--key-file", "KEY"};
    for (const auto& [k, v] : opts)
        args << k << v;
    return args;
}
// An order placement against a simulator that is not there: a bad argument must be refused before the
// simulator's manifest is asked for, so the error names the argument and nothing is sent.
QStringList place(std::initializer_list<std::pair<const char*, const char*>> overrides)
{
    // Unlike order() above, a null value here removes the option: {"--price", nullptr} leaves a
    // command without a price, which must answer "missing --price".
    std::vector<std::pair<QString, QString>> opts = {
        {"--token", "123"}, {"--side", "buy"}, {"--price", "0.55"}, {"--size", "10"}, {"--creds-file", "C"}};
    for (const auto& [k, v] : overrides)
        for (auto it = opts.begin(); it != opts.end(); ++it)
            if (it->first == k) {
                if (v)
                    it->second = v;
                else
                    opts.erase(it);
                // Needed after the erase, which makes the iterator invalid; option names appear
                // once in the list, so nothing is missed by stopping.
                break;
            }
    QStringList args{"--sim", "http://127.0.0.1:1", "order", "place"};
    for (const auto& [k, v] : opts)
        args << k << v;
    return args;
}
} // namespace

// Each name becomes part of a test's name, so it must be unique and made of letters and digits.
// Some inputs sit right at a limit: 62 zeros and a 1 make 63 digits, one short of a key;
// 9007199254740992 is 2^53, one above the largest safe integer; 0.556 on a 0.01 tick would go out
// as 0.560; and the bad funder differs from the valid one in the case of a single letter, which
// breaks the address checksum.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    ::testing::Values(
        BadCase{"KeyOf63Digits", {"address", "--key-file", "KEY"}, "0x" + std::string(62, '0') + "1", "Private key inválida"},
        BadCase{"EmptyKey", {"address", "--key-file", "KEY"}, "\n", "Chave vazia"},
        BadCase{"KeyOnTheCommandLine", {"address", "--key", "0x01"}, "", "never taken from the command line"},
        BadCase{"MissingKeyFile", {"address", "--key-file", "/nonexistent/key"}, "", "cannot read key file"},
        BadCase{"UnknownCommand", {"sign"}, "", "unknown command 'sign'"},
        BadCase{"TickOffTheList", order({{"--tick", "0.02"}}), keyOne(), "Tick de mercado desconhecido (0.02)"},
        BadCase{"UnknownSide", order({{"--side", "BACK"}}), keyOne(), "--side must be BUY or SELL"},
        BadCase{"PriceAboveOne", order({{"--price", "1.5"}}), keyOne(), "--price must be between 0 and 1"},
        BadCase{"PriceNotANumber", order({{"--price", "0.5x"}}), keyOne(), "--price must be a decimal number"},
        BadCase{"PriceOffItsTick", order({{"--price", "0.556"}}), keyOne(), "A ordem sairia em $0.560"},
        BadCase{"BadChecksumFunder", order({{"--funder", "0x7e5F4552091A69125d5DfCb7b8C2659029395Bdf"}}), keyOne(), "--funder"},
        BadCase{"SignatureTypeFour", order({{"--signature-type", "4"}}), keyOne(), "--signature-type"},
        BadCase{"SaltAboveSafeInteger", order({{"--salt", "9007199254740992"}}), keyOne(), "--salt"},
        BadCase{"TokenNotDecimal", order({{"--token", "0xabc"}}), keyOne(), "--token"},
        BadCase{"MissingOption", {"sign-order", "--key-file", "KEY", "--side", "BUY"}, keyOne(), "missing --token"},
        BadCase{"UnknownMarketVersion", [] { auto a = order({}); a << "--market-version" << "v3"; return a; }(), keyOne(),
                "--market-version must be v1 or v2"},
        BadCase{"BadBuilder", [] { auto a = order({}); a << "--builder" << "0x12"; return a; }(), keyOne(), "--builder"},
        BadCase{"SimNotLocal", {"--sim", "http://example.com", "time"}, "", "--sim wants a local simulator address"},
        BadCase{"ExchangeReadWithoutSim", {"time"}, "", "reads the exchange: run it as velkor-cli --sim URL time"},
        BadCase{"SimUnreachable", {"--sim", "http://127.0.0.1:1", "time"}, "", "cannot read the simulator's manifest"},
        BadCase{"SimBadWallet", {"--sim", "http://127.0.0.1:1", "positions", "--wallet", "bob"}, "", "--wallet must be an address"},
        BadCase{"SimBadCondition", {"--sim", "http://127.0.0.1:1", "pnl", "--wallet", "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
                                    "--condition", "0x12"}, "", "--condition must be 0x and 64 hex digits"},
        BadCase{"SimBadKey", {"--sim", "http://127.0.0.1:1", "derive-creds", "--key-file", "KEY", "--out", "/nonexistent/c"},
                "0x" + std::string(62, '0') + "1", "Private key inválida"},
        BadCase{"OrderMissingPrice", place({{"--price", nullptr}}), "", "missing --price"},
        BadCase{"OrderPriceZero", place({{"--price", "0"}}), "", "--price must be between 0 and 1 (exclusive), got '0'"},
        BadCase{"OrderPriceAboveOne", place({{"--price", "1.5"}}), "", "--price must be between 0 and 1 (exclusive), got '1.5'"},
        BadCase{"OrderNegativeSize", place({{"--size", "-5"}}), "", "--size must be a positive number of shares, got '-5'"},
        BadCase{"OrderUnknownSide", place({{"--side", "back"}}), "", "--side must be buy or sell, got 'back'"},
        BadCase{"OrderFunderWithoutType", [] { auto a = place({}); a << "--funder" << "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"; return a; }(),
                "", "--funder and --signature-type go together"},
        BadCase{"OrderBadId", {"--sim", "http://127.0.0.1:1", "order", "cancel", "--id", "12", "--creds-file", "C"}, "",
                "--id must be an order id (0x and 64 hex digits), got '12'"},
        BadCase{"OrderBadMarket", {"--sim", "http://127.0.0.1:1", "order", "list", "--market", "0x1", "--creds-file", "C"}, "",
                "--market must be a condition id"},
        BadCase{"OrderUnknownSubcommand", {"--sim", "http://127.0.0.1:1", "order", "amend"}, "", "order wants one of: place, cancel, list"},
        BadCase{"OrderEndpointFlagWithSim", {"--sim", "http://127.0.0.1:1", "order", "list", "--clob-url", "http://127.0.0.1:2/clob"}, "",
                "unknown option --clob-url for list"},
        BadCase{"OrderBadEndpointFlag", {"order", "list", "--clob-url", "ftp://127.0.0.1:2/clob", "--creds-file", "C"}, "",
                "--clob-url: 'ftp://127.0.0.1:2/clob' is not a valid order-book REST endpoint address"},
        BadCase{"CatalogueEmptyEvent", {"--sim", "http://127.0.0.1:1", "catalogue", "--event", ""}, "",
                "--event must be an event id of 1 to 100 characters"},
        BadCase{"CatalogueUnknownOption", {"--sim", "http://127.0.0.1:1", "catalogue", "--gamma-url", "http://127.0.0.1:2"}, "",
                "unknown option --gamma-url for catalogue"},
        BadCase{"L2BadMethod", {"l2-headers", "--key-file", "KEY", "--creds-file", "/nonexistent", "--method", "FETCH", "--path", "/x",
                                "--timestamp", "1"}, keyOne(), "--method"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// Against a running simulator, when one is built next to the tool.
TEST_F(CliTest, ReadsTheRunningSimulatorsManifest)
{
    // The simulator is a separate build target, so its absence skips the test and doesn't fail it.
    if (!QFile::exists(RunningSim::path()))
        GTEST_SKIP() << "velkor-sim is not built in this build folder";
    RunningSim server;
    const QString url = server.start();
    ASSERT_FALSE(url.isEmpty());

    const auto time = runCli({"--sim", url, "time"});
    EXPECT_EQ(time.exitCode, 0) << time.err;
    const auto offset = json::parse(time.out);
    ASSERT_TRUE(offset) << time.out;
    // A missing field counts as 99, which fails the comparison instead of passing as a zero
    // offset.
    EXPECT_LE(std::llabs(json::integerOf(*offset, "offsetSeconds").value_or(99)), 1); // same clock, maybe a tick apart
    const auto source = runCli({"--sim", url, "data-source"});
    EXPECT_EQ(source.exitCode, 0) << source.err;
    // Compared as whole text: one compact line with both fields in this order, ready for a script
    // to read.
    EXPECT_EQ(source.out, "{\"dados\":\"direto\",\"dataSource\":\"direct\"}\n");
}

// The catalogue as the app models it: games with their events and markets, and one event's game.
TEST_F(CliTest, CatalogueAndOneEventsGameFromTheSimulator)
{
    if (!QFile::exists(RunningSim::path()))
        GTEST_SKIP() << "velkor-sim is not built in this build folder";
    RunningSim server;
    const QString url = server.start();
    ASSERT_FALSE(url.isEmpty());

    const auto all = runCli({"--sim", url, "catalogue"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const auto parsed = json::parse(all.out);
    // A failure shows only the first 200 characters, as a whole catalogue would bury the message.
    ASSERT_TRUE(parsed && parsed->is_object()) << all.out.substr(0, 200);
    EXPECT_EQ(json::stringOf(parsed->at("carga"), "como"), "completo");
    std::string arsenalEvent;
    for (const auto& game : parsed->at("jogos").as_array())
        for (const auto& e : game.at("eventos").as_array()) {
            // An event has to point back to the game that lists it, and this is checked for each
            // event. The search for one Arsenal event runs in the same pass and keeps the first it
            // finds.
            EXPECT_EQ(json::stringOf(e, "jogo"), json::stringOf(game, "chave"));
            if (arsenalEvent.empty() && json::stringOf(e, "titulo").value_or("").find("Arsenal") != std::string::npos)
                arsenalEvent = json::stringOf(e, "id").value_or("");
        }
    ASSERT_FALSE(arsenalEvent.empty());

    const auto one = runCli({"--sim", url, "catalogue", "--event", QString::fromStdString(arsenalEvent)});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const auto game = json::parse(one.out);
    ASSERT_TRUE(game) << one.out;
    EXPECT_NE(json::stringOf(*game, "mainTitle").value_or("").find("Arsenal"), std::string::npos);
    ASSERT_FALSE(game->at("itens").as_array().empty());
    // The game's view nests a market inside each item, so the first item is followed down to its
    // selections to show that the inner levels are filled too.
    const auto& first = game->at("itens").as_array()[0].at("mercado");
    EXPECT_FALSE(first.at("selecoes").as_array().empty());

    // An id that is well formed but unknown is a failure with exit 1 and no output, so a script
    // can't take it for an empty game.
    const auto missing = runCli({"--sim", url, "catalogue", "--event", "no-such-event"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.empty());
}

// A script's orders: placed, listed and cancelled through the app's signing and exchange client; the
// exchange's refusals come out on standard error with a failing exit.
TEST_F(CliTest, OrdersArePlacedListedAndCancelledOnTheSimulator)
{
    if (!QFile::exists(RunningSim::path()))
        GTEST_SKIP() << "velkor-sim is not built in this build folder";
    RunningSim server;
    const QString url = server.start();
    ASSERT_FALSE(url.isEmpty());
    const QString key = file("key", keyOne());
    // Made empty just to have a path in the temporary folder; derive-creds then writes the real
    // credentials over it, and the later order commands read them from there.
    const QString creds = file("creds", "");
    const auto derived = runCli({"--sim", url, "derive-creds", "--key-file", key, "--out", creds});
    ASSERT_EQ(derived.exitCode, 0) << derived.err;

    // A market on a 0.01 tick whose first outcome trades well above the price of the test's bid.
    QString token, condition;
    const auto events = getJson(url + "/gamma-api/events?limit=200");
    ASSERT_TRUE(events && events->is_array());
    for (const auto& e : events->as_array()) {
        for (const auto& m : json::member(e, "markets")->as_array()) {
            // These two fields are strings that hold JSON arrays, so they need a second parse
            // before their first entry can be used.
            const auto tokens = json::parse(json::stringOf(m, "clobTokenIds").value_or(""));
            const auto prices = json::parse(json::stringOf(m, "outcomePrices").value_or(""));
            // Wants the 0.01 tick, so that 0.05 and 0.95 are valid prices, and a first outcome at
            // 0.3 or more, so that a bid at 0.05 stays far below the market and rests in the book.
            if (!tokens || json::numberOf(m, "orderPriceMinTickSize") != 0.01 || !prices
                || std::stod(std::string(prices->as_array()[0].as_string())) < 0.3)
                continue;
            token = QString::fromStdString(std::string(tokens->as_array()[0].as_string()));
            condition = QString::fromStdString(json::stringOf(m, "conditionId").value_or(""));
            break;
        }
        // The inner break leaves only the markets of one event; this one ends the search over
        // events.
        if (!token.isEmpty())
            break;
    }
    ASSERT_FALSE(token.isEmpty());
    const QStringList account{"--key-file", key, "--creds-file", creds};
    // Each order command needs the same account files, so they are appended after the subcommand
    // and its own options.
    const auto orderCli = [&](QStringList args) { return runCli(QStringList{"--sim", url, "order"} + args + account); };

    const auto placed = orderCli({"place", "--token", token, "--side", "buy", "--price", "0.05", "--size", "100"});
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
    const auto answer = json::parse(placed.out);
    ASSERT_TRUE(answer) << placed.out;
    EXPECT_EQ(json::boolOf(*answer, "success"), true);
    // "live" means the order rests in the book unfilled. The steps below depend on it: a filled
    // order could be neither listed nor cancelled.
    EXPECT_EQ(json::stringOf(*answer, "status"), "live");
    const std::string id = json::stringOf(*answer, "orderID").value_or("");

    const auto listed = orderCli({"list", "--market", condition});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto rows = json::parse(listed.out);
    ASSERT_TRUE(rows && rows->is_array()) << listed.out;
    ASSERT_EQ(rows->as_array().size(), 1u);
    // The id printed when placing must be the one the list shows, since a script would carry it
    // from one command to the other.
    EXPECT_EQ(json::stringOf(rows->as_array()[0], "id"), id);
    EXPECT_EQ(json::stringOf(rows->as_array()[0], "price"), "0.05");
    // The same list through the endpoint flags instead of --sim.
    const auto flagged = runCli(QStringList{"order", "list", "--clob-url", url + "/clob", "--data-api-url", url + "/data-api"} + account);
    EXPECT_EQ(flagged.exitCode, 0) << flagged.err;
    // Both ways of naming the exchange must print exactly the same text.
    EXPECT_EQ(flagged.out, listed.out);
    // A well-formed condition id that has none of this account's orders gives an empty list, not
    // an error.
    EXPECT_EQ(orderCli({"list", "--market", "0x" + QString(64, QChar('1'))}).out, "[]\n");

    // The bid above never filled, so the account holds no shares of this token to sell. The
    // refusal comes from the exchange after the command line was accepted, unlike the bad-input
    // cases.
    const auto sell = orderCli({"place", "--token", token, "--side", "sell", "--price", "0.95", "--size", "10"});
    EXPECT_EQ(sell.exitCode, 1);
    EXPECT_TRUE(sell.out.empty()) << sell.out;
    EXPECT_NE(sell.err.find("not enough balance / allowance"), std::string::npos) << sell.err;

    const auto canceled = orderCli({"cancel", "--id", QString::fromStdString(id)});
    EXPECT_EQ(canceled.exitCode, 0) << canceled.err;
    // The exchange's own answer is printed as it stands, with the cancelled id in one list and
    // nothing in the other.
    EXPECT_EQ(canceled.out, "{\"canceled\":[\"" + id + "\"],\"not_canceled\":{}}\n");
    EXPECT_EQ(orderCli({"list"}).out, "[]\n");
    // Cancelling twice must fail, so a script can tell a real cancel from one that changed
    // nothing.
    const auto again = orderCli({"cancel", "--id", QString::fromStdString(id)});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("order already canceled"), std::string::npos) << again.err;
}

// Releases checked from a script: the signature table's main cases through the command line, and the
// simulator's manifest read by `update check`.
TEST_F(CliTest, UpdateVerifyAndCheck)
{
    velkor::testing::MinisignTool tool;
    const auto release = tool.generate("release");
    // A second, equally valid key pair. It serves to show that a good signature by the wrong key
    // is refused.
    const auto other = tool.generate("other");
    ASSERT_FALSE(release.setting.empty() || other.setting.empty()) << tool.lastError;
    const std::string package = tool.path("velkor.gz");
    velkor::testing::writeAll(package, velkor::testing::gzipped("executable"));
    const QString pkg = QString::fromStdString(package);
    // The signature carries the text "velkor 1.1.0", and that is what --version is compared with
    // in the rows below.
    const QString sig = file("velkor.gz.minisig", tool.sign(release, package, "velkor 1.1.0"));
    const QString key = QString::fromStdString(release.setting);
    // The options after `update verify` and the exit code they must give.
    struct Row {
        QStringList args;
        int exit;
    };
    // Exit 0 means the signature holds, 1 that it was refused, and 2 that the command itself was
    // incomplete, as in the last row without --sig. The first three rows differ only in --version:
    // left out it isn't checked, 1.1.0 matches the signed text, and 1.1.1 is refused although the
    // signature itself is good. A key cut to 56 characters, an empty signature file and the
    // malformed version v1 are refusals too.
    const std::vector<Row> rows = {
        {{"--pubkey", key, "--file", pkg, "--sig", sig}, 0},
        {{"--pubkey", key, "--file", pkg, "--sig", sig, "--version", "1.1.0"}, 0},
        {{"--pubkey", key, "--file", pkg, "--sig", sig, "--version", "1.1.1"}, 1},
        {{"--pubkey", QString::fromStdString(other.setting), "--file", pkg, "--sig", sig}, 1},
        {{"--pubkey", key.left(56), "--file", pkg, "--sig", sig}, 1},
        {{"--pubkey", key, "--file", pkg, "--sig", file("empty.minisig", "")}, 1},
        {{"--pubkey", key, "--file", pkg, "--sig", sig, "--version", "v1"}, 1},
        {{"--pubkey", key, "--file", pkg}, 2},
    };
    for (const Row& row : rows) {
        const auto run = runCli(QStringList{"update", "verify"} + row.args);
        EXPECT_EQ(run.exitCode, row.exit) << row.args.join(' ').toStdString() << ": " << run.err;
        // The word "valid" appears only with exit 0, so reading the output and reading the exit
        // code lead to the same answer.
        EXPECT_EQ(run.out, row.exit == 0 ? "valid\n" : "") << row.args.join(' ').toStdString();
    }

    // Placed after the table, so the signature checks run even without the simulator and only the
    // manifest part is skipped.
    if (!QFile::exists(RunningSim::path()))
        GTEST_SKIP() << "velkor-sim is not built in this build folder";
    RunningSim server;
    const QString url = server.start();
    ASSERT_FALSE(url.isEmpty());
    EXPECT_EQ(runCli({"--sim", url, "update", "check"}).exitCode, 1); // nothing published yet: 404
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url + "/admin/release")};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Publishes the same package and signature that were verified above. The package is binary, so
    // it travels as base64 inside the JSON.
    boost::json::object body{{"version", "1.1.0"}, {"signature", velkor::testing::readAll(sig.toStdString())},
                             {"package", QByteArray::fromStdString(velkor::testing::readAll(package)).toBase64().toStdString()}};
    QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(json::write(body)));
    // The status code below is there only once the reply has finished, so the wait must succeed
    // first.
    ASSERT_TRUE(velkor::testing::waitFor([reply] { return reply->isFinished(); }, 10'000));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->readAll().toStdString();
    // 1.0.0 is older than the published 1.1.0, so the new version is printed alone on a line.
    const auto offered = runCli({"--sim", url, "update", "check", "--current", "1.0.0"});
    EXPECT_EQ(offered.exitCode, 0) << offered.err;
    EXPECT_EQ(offered.out, "1.1.0\n");
    // Being up to date is a success with empty output. A script tells the two cases apart by
    // whether a version was printed, not by the exit code.
    const auto current = runCli({"--sim", url, "update", "check", "--current", "1.1.0"});
    EXPECT_EQ(current.exitCode, 0) << current.err;
    EXPECT_EQ(current.out, "");
}
