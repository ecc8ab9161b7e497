/*
 * Turns a command line into one action and an exit code. run() handles the commands that work from
 * a key and their options, and passes a line starting with --sim to runOnline(); order, update and
 * catalogue have handlers of their own, reached from both. Options are checked before the key is
 * read, and in runOnline() also before a request goes out. The online commands start callbacks
 * that fill a shared output or failure and set a done flag; await() runs the network for that
 * flag, and the result is printed once at the end.
 */
#include "cli/CliApp.h"
#include "cli/CliSupport.h"

#include "config/Endpoints.h"
#include "diag/DiagLog.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/ApiCredentials.h"
#include "exchange/ClockSync.h"
#include "exchange/DataSource.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/Nickname.h"
#include "exchange/VelkorServer.h"
#include "exchange/PositionEntries.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/Signer.h"
#include "crypto/WalletAddresses.h"
#include "exchange/AuthHeaders.h"
#include "exchange/OrderBuilder.h"
#include "exchange/OrderJson.h"
#include "exchange/SigningError.h"
#include "exchange/TickSizes.h"
#include "runtime/Json.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace velkor::cli {

namespace {

// The commands and options named here are also listed in the option tables of run() and
// runOnline(), so a change to one needs the same change in the other.
constexpr const char* kUsage = R"(usage: velkor-cli <command> [options]

The signing key is read from --key-file F, or from standard input when --key-file is absent.

commands:
  address      --key-file F
  sign-order   --key-file F --token ID --side BUY|SELL --price P --size S --tick T --funder ADDR
               --signature-type 0|1|2|3 --salt N --timestamp MS [--neg-risk] [--market-version v1|v2]
               [--builder 0x<64 hex>]
  l1-headers   --key-file F --timestamp S [--nonce N]
  l2-headers   --key-file F --creds-file C --method M --path P [--body-file B] --timestamp S
  wallets      --key-file F

commands against a running simulator (velkor-sim), named by its base address:
  --sim URL time
  --sim URL market       --token ID
  --sim URL data-source
  --sim URL derive-creds --key-file F --out C      (writes the credentials to C, mode 0600; prints the key id)
  --sim URL open-orders  --key-file F --creds-file C
  --sim URL balance      --key-file F --creds-file C
  --sim URL positions    --wallet ADDR [--condition ID]
  --sim URL pnl          --wallet ADDR --condition ID

orders, signed and sent as the app sends them (tick, neg-risk and market version come from the exchange):
  [--sim URL] order place  --token ID --side buy|sell --price P --size S ACCOUNT
  [--sim URL] order cancel --id ORDER_ID ACCOUNT
  [--sim URL] order list   [--market CONDITION_ID] ACCOUNT
  ACCOUNT: [--key-file F] --creds-file C [--funder ADDR --signature-type 0|1|2|3]
  The wallet is --funder with --signature-type, else the credentials file's funder and signatureType, else
  the key's own address (type 0). Without --sim the exchange's production endpoints are used, or those given
  by --clob-url U and --data-api-url U. Prints the exchange's answer as JSON; a refusal exits 1 with the
  exchange's words.

the catalogue, loaded and modelled as the app does (games, their events, logical markets, leagues, time facts):
  [--sim URL] catalogue [--event ID] [--velkor-url U] [--gamma-url U]
               --event prints one event's game (its main title, key and every event's markets)

releases:
  [--sim URL] update check [--update-url U] [--current V]
               prints the version the release manifest offers (newer than V, default this build's), or nothing
  update verify --pubkey KEY --file PACKAGE --sig FILE.minisig [--version V]
               exits 0 only when the minisign signature is valid for the key (the 152-character setting) and,
               with --version, its trusted comment carries "velkor V"
)";

// Used twice: run() recognises these names to explain that they need --sim, and runOnline()
// accepts them. Each name needs an entry in the option table of runOnline() too, which is read
// with at().
const std::set<std::string> kOnlineCommands = {"time",        "market",  "data-source", "derive-creds",
                                               "open-orders", "balance", "positions",   "pnl"};


// A fixed clock: the order's timestamp comes from the command line.
class FixedClock final : public Clock {
public:
    // The value given is the wall time in milliseconds, and it does not advance. Monotonic time
    // stands at 0, so this clock cannot measure a duration.
    explicit FixedClock(Millis wall) : m_wall(wall) {}
    Millis monotonicMs() const override { return 0; }
    Millis wallMs() const override { return m_wall; }

private:
    Millis m_wall;
};





// Writes the headers as one JSON object, so if a name came twice the later value would win.
std::string headersJson(const HeaderList& headers)
{
    boost::json::object o;
    for (const auto& h : headers)
        o[h.name] = h.value;
    return json::write(o);
}

} // namespace

// Failures inside the commands are thrown and become an exit code at the end of this function, so
// a command can stop at any check without cleaning up its output: each one prints only after its
// last check.
int CliApp::run(const std::vector<std::string>& args)
{
    try {
        // Asking for help is a success and prints to the output. A bare call prints the same text
        // as an error and gives 2.
        if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            (args.empty() ? m_err : m_out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        if (args[0] == "--sim") {
            // Three words are the least: --sim, the address and a command.
            if (args.size() < 3)
                throw UsageError("--sim needs the simulator's address and a command");
            // Drops the first two words, so the command name is again the first argument, as it is
            // in run().
            return runOnline(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        }
        const std::string& command = args[0];
        // These three parse their own options, so they leave before the option table is looked up;
        // no simulator address is passed on.
        if (command == "order")
            return runOrder(std::nullopt, args);
        if (command == "update")
            return runUpdate(std::nullopt, args);
        if (command == "catalogue")
            return runCatalogue(std::nullopt, args);
        // Tested before the table, so that a known online command gets a hint about --sim instead
        // of being called unknown.
        if (kOnlineCommands.count(command))
            throw UsageError("'" + command + "' reads the exchange: run it as velkor-cli --sim URL " + command + " …");
        // For each command, the first set holds the options that take a value and the second the
        // bare flags. Only sign-order has a flag.
        static const std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> kOptions = {
            {"address", {{"key-file"}, {}}},
            {"wallets", {{"key-file"}, {}}},
            {"sign-order",
             {{"key-file", "token", "side", "price", "size", "tick", "funder", "signature-type", "salt", "timestamp",
               "market-version", "builder"},
              {"neg-risk"}}},
            {"l1-headers", {{"key-file", "timestamp", "nonce"}, {}}},
            {"l2-headers", {{"key-file", "creds-file", "method", "path", "body-file", "timestamp"}, {}}},
        };
        const auto spec = kOptions.find(command);
        if (spec == kOptions.end())
            throw UsageError("unknown command '" + command + "'");
        const Options opts(args, spec->second.first, spec->second.second);

        // Validate everything else before touching the key, so bad input never reads it.
        std::string keyText;
        // A function rather than a value, so that each command decides when the key is read. It
        // leaves through an exception when the text is no key, so callers get a usable signer or
        // none at all.
        const auto loadSigner = [&]() {
            // Without --key-file the whole of standard input is taken as the key, up to end of
            // file.
            if (const auto file = opts.optional("key-file"))
                keyText = readFile(*file, "key file");
            else
                keyText.assign(std::istreambuf_iterator<char>(m_in), std::istreambuf_iterator<char>());
            crypto::KeyTextError error = crypto::KeyTextError::None;
            auto signer = crypto::Signer::fromKeyText(SecretBuffer::takeText(keyText), &error);
            // An empty text gets its own message, since it usually means that nothing was piped
            // in.
            if (!signer)
                throw InputError(error == crypto::KeyTextError::Empty
                                     ? "Chave vazia"
                                     : "Private key inválida (esperado 32 bytes hex, ex.: 0x + 64 caracteres)");
            return std::move(*signer);
        };

        if (command == "address") {
            m_out << loadSigner().address().checksummed() << '\n';
            return 0;
        }
        if (command == "wallets") {
            const auto signer = loadSigner();
            boost::json::object o;
            // One member for each wallet kind, with the kind's name as the key and the checksummed
            // address as the value.
            for (const auto& c : crypto::walletCandidates(signer.address()))
                o[crypto::walletKindName(c.kind)] = c.address.checksummed();
            m_out << json::write(o) << '\n';
            return 0;
        }
        if (command == "l1-headers") {
            // The parser works on unsigned numbers, so the limit of INT64_MAX keeps the cast to a
            // signed value from turning negative.
            const auto timestamp = static_cast<std::int64_t>(unsignedInteger(opts.required("timestamp"), "--timestamp", INT64_MAX));
            crypto::Uint256 nonce;
            if (const auto n = opts.optional("nonce")) {
                const auto parsed = crypto::Uint256::fromDecimal(*n);
                // Refused here instead of being cut down, because a shortened nonce would give a
                // valid signature over a different number.
                if (!parsed)
                    throw InputError("--nonce must be a whole number below 2^256, got '" + *n + "'");
                nonce = *parsed;
            }
            // The signer is loaded inside this expression, after the timestamp and nonce have been
            // accepted.
            m_out << headersJson(createL1Headers(loadSigner(), 137, timestamp, nonce)) << '\n';
            return 0;
        }
        if (command == "l2-headers") {
            const auto timestamp = static_cast<std::int64_t>(unsignedInteger(opts.required("timestamp"), "--timestamp", INT64_MAX));
            const std::string& method = opts.required("method");
            static const std::set<std::string> kMethods = {"GET", "POST", "DELETE", "PUT", "PATCH", "HEAD"};
            // The comparison is case-sensitive: "GET" passes and "get" is refused.
            if (!kMethods.count(method))
                throw InputError("--method must be one of GET, POST, DELETE, PUT, PATCH, HEAD; got '" + method + "'");
            const std::string& path = opts.required("path");
            if (path.empty() || path[0] != '/')
                throw InputError("--path must start with '/', got '" + path + "'");
            std::string credsText = readFile(opts.required("creds-file"), "credentials file");
            auto creds = L2Credentials::fromJson(credsText);
            // Wiped before the checks below, because those may throw and would skip a later wipe.
            wipe(credsText);
            if (!creds)
                throw InputError("credentials file must be JSON with text members key, secret and passphrase");
            // JSON of the right shape can still hold an empty secret, which could not serve as a
            // signing key, so it is refused apart from the shape check.
            if (creds->secret.empty())
                throw InputError("buildPolyHmacSignature: secret is empty");
            // Without --body-file the signature is made over an empty body.
            const std::string body = opts.optional("body-file") ? readFile(*opts.optional("body-file"), "body file") : std::string();
            const auto signer = loadSigner();
            m_out << headersJson(createL2Headers(signer.address(), *creds, method, pathWithoutQuery(path), body, timestamp))
                  << '\n';
            return 0;
        }

        // sign-order
        const std::string& token = opts.required("token");
        // The parse is only a check; the order receives the token as the text that was typed.
        if (!crypto::Uint256::fromDecimal(token))
            throw InputError("--token must be a decimal token id, got '" + token + "'");
        const auto side = parseSide(opts.required("side"));
        if (!side)
            throw InputError("--side must be BUY or SELL, got '" + opts.required("side") + "'");
        const double price = decimalNumber(opts.required("price"), "--price");
        // Written as a negated range so that a NaN fails as well: its comparisons are false, and
        // the negation turns that into a refusal. Prices of exactly 0 and 1 are refused too.
        if (!(price > 0 && price < 1))
            throw InputError("--price must be between 0 and 1 (exclusive), got '" + opts.required("price") + "'");
        const double size = decimalNumber(opts.required("size"), "--size");
        // The same negated form as for the price, with an upper limit of 1e12 shares that is
        // itself excluded.
        if (!(size > 0 && size < 1e12))
            throw InputError("--size must be a positive number of shares, got '" + opts.required("size") + "'");
        // Both forms are kept: the number is matched against the known ticks below, and the text
        // goes unchanged into the signing context and the error message.
        const std::string& tickText = opts.required("tick");
        const double tick = decimalNumber(tickText, "--tick");
        const auto funder = crypto::Address::parse(opts.required("funder"));
        if (!funder)
            throw InputError("--funder must be an address (0x + 40 hex digits, valid checksum), got '" + opts.required("funder") + "'");
        // The last argument is the largest accepted value, which matches the types 0 to 3 in the
        // usage text.
        const int signatureType = static_cast<int>(unsignedInteger(opts.required("signature-type"), "--signature-type", 3));
        // The limit is 9007199254740991. Up to there a double holds every whole number exactly, so
        // a JSON reader that uses doubles gets the same salt that was signed.
        const std::uint64_t salt = unsignedInteger(opts.required("salt"), "--salt", (1ULL << 53) - 1);
        const auto timestamp = static_cast<Millis>(unsignedInteger(opts.required("timestamp"), "--timestamp", INT64_MAX));
        const std::string version = opts.optional("market-version").value_or("v1");
        if (version != "v1" && version != "v2")
            throw InputError("--market-version must be v1 or v2, got '" + version + "'");
        crypto::Bytes32 builderCode{};
        if (const auto b = opts.optional("builder")) {
            // 66 characters are the two of 0x and 64 hex digits. The length and prefix are tested
            // first, so a bare 64-digit text is refused.
            const auto bytes = b->size() == 66 && b->rfind("0x", 0) == 0 ? crypto::bytes32FromHex(*b) : std::nullopt;
            if (!bytes)
                throw InputError("--builder must be 0x and 64 hex digits, got '" + *b + "'");
            builderCode = *bytes;
        }
        // An unknown tick stops the command here, while the key is still unread.
        if (!matchTickSize(tick))
            throw InputError("Tick de mercado desconhecido (" + tickText + ") — a ordem não foi enviada");

        // The last input to be read. From here on the values are settled and the order is only put
        // together and signed.
        const auto signer = loadSigner();
        // The clock and the salt source both return what the command line gave, so the builder
        // takes neither the current time nor a fresh salt, and a run can be compared with a known
        // order.
        const FixedClock clock(timestamp);
        OrderBuilder builder(clock);
        builder.setBuilderCode(builderCode);
        builder.setSaltSource([salt](Millis) { return salt; });
        SigningContext context;
        context.funderAddress = *funder;
        context.signatureType = signatureType;
        // A bare flag: present means true, and leaving it out means false.
        context.negRisk = opts.flag("neg-risk");
        context.tickSize = tickText;
        context.versao = version;
        const SignedOrder order = builder.build(context, OrderInput{token, price, size, tick}, *side, signer);
        m_out << json::write(orderObject(order)) << '\n';
        return 0;
    } catch (const UsageError& e) {
        // Caught ahead of the general handler so that a wrong command line gives 2 and the hint
        // about --help, while other failures give 1 and the message alone.
        m_err << "velkor-cli: " << e.what() << "\n(run 'velkor-cli --help' for usage)\n";
        return 2;
    } catch (const std::exception& e) {
        m_err << "velkor-cli: " << e.what() << '\n';
        return 1;
    }
}


// Here args starts with the command name, since run() has removed --sim and the address. The
// function has its own handlers for exceptions, with the same exit codes as run().
int CliApp::runOnline(const std::string& simUrl, const std::vector<std::string>& args)
{
    try {
        // The network is a pointer that may be null, so this test has to come before it is
        // dereferenced below.
        if (!m_network)
            throw UsageError("this build of velkor-cli has no network");
        // The simulator's address is passed along, which is what sets these calls apart from the
        // ones in run().
        if (!args.empty() && args[0] == "order")
            return runOrder(simUrl, args);
        if (!args.empty() && args[0] == "update")
            return runUpdate(simUrl, args);
        if (!args.empty() && args[0] == "catalogue")
            return runCatalogue(simUrl, args);
        if (args.empty() || !kOnlineCommands.count(args[0]))
            throw UsageError("--sim runs one of: time, market, data-source, derive-creds, open-orders, balance, positions, pnl, order, update, catalogue");
        const std::string& command = args[0];
        static const std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> kOptions = {
            {"time", {{}, {}}},
            {"market", {{"token"}, {}}},
            {"data-source", {{}, {}}},
            {"derive-creds", {{"key-file", "out"}, {}}},
            {"open-orders", {{"key-file", "creds-file"}, {}}},
            {"balance", {{"key-file", "creds-file"}, {}}},
            {"positions", {{"wallet", "condition"}, {}}},
            {"pnl", {{"wallet", "condition"}, {}}},
        };
        // at() does not fail here as long as this table and kOnlineCommands hold the same names; a
        // name added to the set alone would end in an exception.
        const auto& spec = kOptions.at(command);
        const Options opts(args, spec.first, spec.second);
        const std::string base = checkedSimUrl(simUrl);
        CliNetwork& net = *m_network;

        // Validate the command's own input before any request.
        std::optional<std::string> token, wallet, condition;
        if (command == "market") {
            token = opts.required("token");
            if (!crypto::Uint256::fromDecimal(*token))
                throw InputError("--token must be a decimal token id, got '" + *token + "'");
        }
        if (command == "positions" || command == "pnl") {
            wallet = opts.required("wallet");
            if (!isAddressText(*wallet))
                throw InputError("--wallet must be an address (0x + 40 hex digits), got '" + *wallet + "'");
            // pnl needs a condition and positions takes one as a filter, but a condition that is
            // given must have the full 32-byte form in both cases.
            condition = command == "pnl" ? std::optional<std::string>(opts.required("condition")) : opts.optional("condition");
            if (condition && !isHex32(*condition))
                throw InputError("--condition must be 0x and 64 hex digits, got '" + *condition + "'");
        }
        // Read only to fail early. Without it a missing --out would come to light after the
        // credentials had been fetched.
        if (command == "derive-creds")
            (void)opts.required("out");
        MemoryVault vault;
        if (command == "derive-creds" || command == "open-orders" || command == "balance") {
            // derive-creds has no credentials to load, because fetching them is its purpose; the
            // two reading commands need them together with the key.
            if (command != "derive-creds")
                vault.storeL2Credentials(readCreds(opts), false);
            vault.armSigningKey(readKey(opts, m_in));
        }

        const Endpoints endpoints = simEndpoints(net, base);

        ExchangeClient client(net.http, endpoints.clob, endpoints.dataApi);
        ClockSync clockSync(net.http, endpoints.clob, net.clock);
        DiagLog diag(net.clock);
        // The callbacks below capture these three by reference, so they must stay in scope until
        // await() has seen done.
        bool done = false;
        std::string output;
        std::optional<std::string> failure;

        if (command == "time") {
            clockSync.syncClock(diag.ref(), [&] { done = true; });
            await(net, done, "/time");
            const auto offset = clockSync.offsetSeconds();
            // A failed or unusable answer also ends the wait, and shows only as a missing offset.
            if (!offset)
                throw InputError("the simulator's /time gave no usable time");
            output = json::write(boost::json::object{{"offsetSeconds", *offset}});
        } else if (command == "market") {
            struct Market {
                boost::json::object out;
                // Counts two chains of requests that run side by side: neg-risk followed by tick
                // size, and the condition followed by its market data. Each chain must settle
                // exactly once on each of its paths.
                int pending = 2;
            } m;
            const std::string query = "?token_id=" + urlEncode(*token);
            m.out["token"] = *token;
            // The first chain to end takes the count from 2 to 1 and leaves done false; the second
            // takes it to 0 and ends the wait.
            const auto settle = [&] { done = --m.pending == 0; };
            client.getClob("/neg-risk" + query, [&](JsonResult r) {
                if (!r.ok())
                    failure = r.error->message;
                else if (const auto n = json::boolOf(r.value, "neg_risk"))
                    m.out["neg_risk"] = *n;
                // Sent even when the neg-risk answer failed, because the settle() for this chain
                // sits in the inner callback.
                client.getClob("/tick-size" + query, [&](JsonResult t) {
                    if (!t.ok())
                        failure = t.error->message;
                    else if (const auto* tick = json::member(t.value, "minimum_tick_size"))
                        m.out["tick_size"] = *tick;
                    settle();
                });
            });
            client.getClob("/markets-by-token/" + urlEncode(*token), [&](JsonResult r) {
                const auto c = r.ok() ? json::stringOf(r.value, "condition_id") : std::nullopt;
                // Without a well-formed condition id the next address cannot be built, so the
                // chain stops here.
                if (!c || !isHex32(*c)) {
                    failure = r.ok() ? "the market has no condition id" : r.error->message;
                    // This early end has to settle too, or the count would stay at 1 and the wait
                    // would run until it gave up.
                    settle();
                    return;
                }
                m.out["condition_id"] = *c;
                client.getClob("/clob-markets/" + *c, [&](JsonResult cm) {
                    // A failed answer is not recorded as a failure: versao and fd are then simply
                    // absent from the output.
                    if (cm.ok()) {
                        if (const auto v = json::stringOf(cm.value, "v"))
                            m.out["versao"] = *v;
                        const auto* fd = json::member(cm.value, "fd");
                        const auto fee = fd ? readFeeDescriptor(*fd) : std::nullopt;
                        // fd is null when the descriptor is missing or cannot be read, so a reader
                        // can tell that from a market request that failed, where the member is
                        // absent.
                        m.out["fd"] = fee ? boost::json::value(fee->toJson()) : boost::json::value(nullptr);
                    }
                    settle();
                });
            });
            await(net, done, "the market's parameters");
            output = json::write(m.out);
        } else if (command == "data-source") {
            QString error;
            // A store in memory, so the command starts from an empty state and leaves no file
            // behind.
            auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &error);
            LocalStorage storage(*store, net.clock);
            const VelkorServer server(net.http, net.timers, *store, endpoints.velkor);
            DataSourceSetting setting(server, storage, net.timers);
            setting.refreshDataSource([&] { done = true; });
            await(net, done, "/servidor/dados");
            // Prints the raw stored text beside the setting derived from it, so the two can be
            // compared; null means that nothing was stored.
            const auto stored = store->get("velkor_dados");
            output = json::write(boost::json::object{
                {"dados", stored ? boost::json::value(*stored) : boost::json::value(nullptr)},
                {"dataSource", setting.dataSource() == DataSource::Indirect ? "indirect" : "direct"}});
        } else if (command == "derive-creds") {
            ApiCredentials creds(client, vault, diag);
            std::optional<L2Credentials> got;
            creds.deriveL2Credentials(false, [&](AccountResult<L2Credentials> r) {
                if (r.ok())
                    got = std::move(*r.value);
                else
                    failure = failureText(*r.error);
                done = true;
            });
            await(net, done, "the credentials");
            // On a refusal nothing is written, so an existing credentials file is left as it was;
            // the failure is raised after the branches.
            if (got) {
                const std::string path = opts.required("out");
                std::string text = got->toJson();
                // The mode given to open counts only when the file is created. An existing file
                // keeps its old permissions, which is why fchmod follows before the first byte is
                // written.
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // The chain stops at the first step that fails, so nothing is written unless the
                // mode was set. A write that stores fewer bytes than asked also counts as a
                // failure.
                const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0
                    && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                if (fd >= 0)
                    ::close(fd);
                // Wiped before the check below, which may throw.
                wipe(text);
                if (!written)
                    throw InputError("cannot write the credentials file '" + path + "'");
                // Prints the key id alone; the secret and the passphrase go to the file.
                output = json::write(boost::json::object{{"key", got->key}});
            }
        } else {
            OpenOrdersShare share(net.clock, net.timers);
            AccountReader reader(client, clockSync, vault, share, net.clock, diag, 1);
            if (command == "open-orders") {
                reader.readAllOpenOrders([&](AccountResult<AccountReader::Orders> r) {
                    if (r.ok())
                        output = json::write(boost::json::array(r.value->begin(), r.value->end()));
                    else
                        failure = failureText(*r.error);
                    done = true;
                });
            } else if (command == "balance") {
                // The result has two layers: the read may fail, or it may succeed without a
                // number, which is printed as null and is not an error.
                reader.readCollateralBalance([&](AccountResult<std::optional<double>> r) {
                    if (r.ok())
                        output = json::write(boost::json::object{
                            {"balance", *r.value ? boost::json::value(**r.value) : boost::json::value(nullptr)}});
                    else
                        failure = failureText(*r.error);
                    done = true;
                });
            } else if (command == "positions") {
                reader.readPositions(*wallet, condition, [&](AccountResult<PositionsRead> r) {
                    if (r.ok()) {
                        auto entries = positionEntries(r.value->rows).toJson();
                        // Tells the reader of the output that the rows may not be the full list.
                        entries["truncated"] = r.value->truncated;
                        output = json::write(entries);
                    } else {
                        failure = failureText(*r.error);
                    }
                    done = true;
                });
            } else {
                // Both values are present here, because pnl requires the wallet and the condition
                // in the checks above.
                reader.readMarketPnl(*condition, *wallet, [&](AccountResult<MarketPnl> r) {
                    if (r.ok())
                        output = json::write(r.value->toJson());
                    else
                        failure = failureText(*r.error);
                    done = true;
                });
            }
            // One wait serves the four account commands, with the command's name as the label.
            await(net, done, command);
        }
        // Checked once for all commands and before printing, so a market whose parameters arrived
        // only in part gives an error instead of half an object.
        if (failure)
            throw InputError(*failure);
        m_out << output << '\n';
        return 0;
    } catch (const UsageError& e) {
        // The same split as in run(), repeated because these exceptions are caught here and do not
        // reach it.
        m_err << "velkor-cli: " << e.what() << "\n(run 'velkor-cli --help' for usage)\n";
        return 2;
    } catch (const std::exception& e) {
        m_err << "velkor-cli: " << e.what() << '\n';
        return 1;
    }
}

} // namespace velkor::cli
