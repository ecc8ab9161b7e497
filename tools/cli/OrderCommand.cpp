// velkor-cli order: place, cancel and list orders through the engine's own signing session and exchange client.
#include "cli/CliApp.h"
#include "cli/CliSupport.h"

#include "config/Endpoints.h"
#include "crypto/Signer.h"
#include "diag/DiagLog.h"
#include "exchange/AccountReader.h"
#include "exchange/AccountVault.h"
#include "exchange/AnswerReaders.h"
#include "exchange/ClockSync.h"
#include "exchange/ExchangeClient.h"
#include "exchange/MarketFeeCache.h"
#include "exchange/MarketMetaCache.h"
#include "exchange/OpenOrdersShare.h"
#include "exchange/SigningSession.h"
#include "runtime/Json.h"
#include "store/KvStore.h"
#include "store/LocalStorage.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace velkor::cli {

namespace {

// The lambda takes unsigned char because std::toupper is undefined for a negative char, which a
// non-ASCII byte in an argument can be.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What one order subcommand asks, checked in full before the key is read or anything is sent.
struct OrderArgs {
    std::string token;
    Side side = Side::Buy;
    double price = 0;
    double size = 0;
    std::string id;
    std::optional<std::string> market;
    // Set together with signatureType or not at all; armAccount dereferences both on seeing this
    // one alone.
    std::optional<crypto::Address> funder;
    std::optional<int> signatureType;
};

OrderArgs checkedArgs(const std::string& sub, const Options& opts)
{
    OrderArgs a;
    if (sub == "place") {
        a.token = opts.required("token");
        if (!crypto::Uint256::fromDecimal(a.token))
            throw InputError("--token must be a decimal token id, got '" + a.token + "'");
        const std::string& sideText = opts.required("side");
        // Upper-cased for parseSide, so "buy", "Buy" and "BUY" all reach it as "BUY"; the error
        // quotes the text as typed.
        const auto side = parseSide(upper(sideText));
        if (!side)
            throw InputError("--side must be buy or sell, got '" + sideText + "'");
        a.side = *side;
        a.price = decimalNumber(opts.required("price"), "--price");
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused as well. 0.35 passes, while 0 and 1 themselves do not.
        if (!(a.price > 0 && a.price < 1))
            throw InputError("--price must be between 0 and 1 (exclusive), got '" + opts.required("price") + "'");
        a.size = decimalNumber(opts.required("size"), "--size");
        if (!(a.size > 0 && a.size < 1e12))
            throw InputError("--size must be a positive number of shares, got '" + opts.required("size") + "'");
    } else if (sub == "cancel") {
        a.id = opts.required("id");
        if (!isHex32(a.id))
            throw InputError("--id must be an order id (0x and 64 hex digits), got '" + a.id + "'");
    } else if ((a.market = opts.optional("market")) && !isHex32(*a.market)) {
        // The condition above stores the option before testing it, so a list without --market
        // leaves the field empty and raises no error.
        throw InputError("--market must be a condition id (0x and 64 hex digits), got '" + *a.market + "'");
    }
    const auto funder = opts.optional("funder");
    const auto type = opts.optional("signature-type");
    // Differing presence means just one flag was given. After this test funder alone stands for
    // both, so *type can be dereferenced in the branch below.
    if (funder.has_value() != type.has_value())
        throw UsageError("--funder and --signature-type go together");
    if (funder) {
        a.funder = crypto::Address::parse(*funder);
        if (!a.funder)
            throw InputError("--funder must be an address (0x + 40 hex digits, valid checksum), got '" + *funder + "'");
        a.signatureType = static_cast<int>(unsignedInteger(*type, "--signature-type", 3));
    }
    return a;
}

// The vault the session signs from: the key, the API credentials, and the wallet that makes the orders —
// --funder with --signature-type, else the credentials file's, else the key's own address (type 0).
void armAccount(MemoryVault& vault, const OrderArgs& args, const Options& opts, std::istream& in)
{
    L2Credentials creds = readCreds(opts);
    SecretBuffer key = readKey(opts, in);
    // The flags win over the credentials file. A file naming only one of funder and type counts as
    // naming neither: both are overwritten, so a funder without a type gives way to the key's own
    // address.
    if (args.funder) {
        creds.funder = *args.funder;
        creds.signatureType = *args.signatureType;
    } else if (!creds.funder || !creds.signatureType) {
        // Has to run before armSigningKey below, which is given the key by move.
        creds.funder = crypto::Signer::fromKeyText(key)->address();
        creds.signatureType = kEoa;
    }
    vault.storeL2Credentials(creds, false);
    vault.armSigningKey(std::move(key));
}


// Turns a callback into a plain return value: blocks in net.wait until the callback fills slot,
// then moves the content out. A false return from wait means the time ran out, and the error then
// names what was missing. Each slot serves one call, since it still reads as filled after the
// move.
template <class T>
T awaited(CliNetwork& net, std::optional<T>& slot, const std::string& what)
{
    if (!net.wait([&slot] { return slot.has_value(); }))
        throw InputError("no answer for " + what);
    return std::move(*slot);
}

// One answer of the exchange: the JSON on success, else the exchange's words.
JsonResult send(CliNetwork& net, ExchangeClient& client, ClobRequest request)
{
    std::optional<JsonResult> answer;
    client.sendClob(std::move(request), [&answer](JsonResult r) { answer = std::move(r); });
    JsonResult r = awaited(net, answer, "the exchange's answer");
    if (r.error)
        throw InputError(r.error->message);
    return r;
}

} // namespace

// Runs one order subcommand: checks the arguments, arms the vault, builds and warms the session,
// then branches to place, cancel or list. Failures leave as exceptions, so a return is always 0
// and comes after the answer is printed.
int CliApp::runOrder(const std::optional<std::string>& simUrl, const std::vector<std::string>& args)
{
    static const std::set<std::string> kSubs = {"place", "cancel", "list"};
    if (args.size() < 2 || !kSubs.count(args[1]))
        throw UsageError("order wants one of: place, cancel, list");
    if (!m_network)
        throw UsageError("this build of velkor-cli has no network");
    const std::string& sub = args[1];
    std::set<std::string> valued = {"key-file", "creds-file", "funder", "signature-type"};
    if (!simUrl)
        valued.insert({"clob-url", "data-api-url"});
    if (sub == "place")
        valued.insert({"token", "side", "price", "size"});
    else if (sub == "cancel")
        valued.insert("id");
    else
        valued.insert("market");
    const Options opts(std::vector<std::string>(args.begin() + 1, args.end()), valued, {});
    const OrderArgs a = checkedArgs(sub, opts);
    std::optional<Endpoints> endpoints;
    // Only validates the URL here: a bad one fails before the key is read, while simEndpoints,
    // which needs the network, runs after the key is armed.
    if (simUrl)
        (void)checkedSimUrl(*simUrl);
    else
        endpoints = flaggedEndpoints(opts);
    MemoryVault vault;
    armAccount(vault, a, opts, m_in);

    CliNetwork& net = *m_network;
    if (simUrl)
        endpoints = simEndpoints(net, checkedSimUrl(*simUrl));
    // The objects down to session are declared in dependency order; C++ destroys them in reverse,
    // so session goes before the client, clock, vault and cache it was built with.
    ExchangeClient client(net.http, endpoints->clob, endpoints->dataApi);
    ClockSync clockSync(net.http, endpoints->clob, net.clock);
    DiagLog diag(net.clock);
    QString storeError;
    const auto store = KvStore::open(QStringLiteral(":memory:"), KvStore::kDefaultQuotaBytes, &storeError);
    if (!store)
        throw InputError("cannot open an in-memory store: " + storeError.toStdString());
    LocalStorage storage(*store, net.clock);
    MarketMetaCache metaCache(storage);
    SigningSession session(client, clockSync, vault, metaCache, net.clock, diag);

    // As a ladder does: the warm-up aligns the clock and fetches the market's tick, neg-risk and version.
    std::optional<bool> warm;
    // Only place names a token, because the cancel and list branches use no market parameters. The
    // value put in warm is never read; it just gives awaited a slot to watch.
    session.warmUpSigning(sub == "place" ? std::vector<std::string>{a.token} : std::vector<std::string>{},
                          [&warm] { warm = true; });
    awaited(net, warm, "the exchange's clock and market parameters");

    if (sub == "place") {
        std::optional<Outcome<SigningContext>> slot;
        // Asked for here only to get the tick size, which OrderInput must carry before the order
        // can be signed.
        session.signingContext(a.token, [&slot](Outcome<SigningContext> c) { slot = std::move(c); });
        const Outcome<SigningContext> context = awaited(net, slot, "the market's parameters");
        if (!context.ok())
            throw InputError(context.error->what());
        double tick = 0;
        const std::string& tickText = context.value->tickSize;
        (void)std::from_chars(tickText.data(), tickText.data() + tickText.size(), tick);
        std::optional<Outcome<ClobRequest>> signedSlot;
        session.placeOrderRequest(OrderInput{a.token, a.price, a.size, tick}, a.side,
                                  [&signedSlot](Outcome<ClobRequest> r) { signedSlot = std::move(r); });
        Outcome<ClobRequest> request = awaited(net, signedSlot, "the order's signature");
        if (!request.ok())
            throw InputError(request.error->what());
        const JsonResult answer = send(net, client, std::move(*request.value));
        const OrderAnswer read = readOrderAnswer(answer.value);
        // A reply without an error from send can still carry a refusal, so the body is read for
        // its own success flag before anything is printed.
        if (!read.success)
            throw InputError(read.errorText.empty() ? "the exchange refused the order without a reason" : read.errorText);
        m_out << json::write(answer.value) << '\n';
        return 0;
    }
    if (sub == "cancel") {
        // Unlike placing, this returns its outcome directly, so no slot or wait is needed before
        // send.
        auto request = session.cancelOrderRequest(a.id);
        if (!request.ok())
            throw InputError(request.error->what());
        const JsonResult answer = send(net, client, std::move(*request.value));
        const CancelAnswer read = readCancelAnswer(answer.value, a.id);
        // Refused and Unconfirmed are told apart: the first passes on the exchange's reason if it
        // gave one, the second means the answer does not confirm that the order is gone. Any other
        // outcome is printed as success.
        if (read.outcome == CancelAnswer::Outcome::Refused)
            throw InputError(read.reason.empty() ? "the exchange refused the cancel without a reason" : read.reason);
        if (read.outcome == CancelAnswer::Outcome::Unconfirmed)
            throw InputError("the exchange did not confirm the cancel of " + a.id);
        m_out << json::write(answer.value) << '\n';
        return 0;
    }
    OpenOrdersShare share(net.clock, net.timers);
    AccountReader reader(client, clockSync, vault, share, net.clock, diag, 1);
    std::optional<AccountResult<AccountReader::Orders>> slot;
    reader.readAllOpenOrders([&slot](AccountResult<AccountReader::Orders> r) { slot = std::move(r); });
    const AccountResult<AccountReader::Orders> orders = awaited(net, slot, "the open orders");
    if (!orders.ok())
        throw InputError(failureText(*orders.error));
    boost::json::array out;
    // Without --market the first test lets every order through. With it both ids are lower-cased,
    // so hex digits AB match ab; an order with no market text becomes "" and cannot equal an id
    // that passed isHex32.
    for (const auto& o : *orders.value)
        if (!a.market || lower(json::stringOf(o, "market").value_or("")) == lower(*a.market))
            out.push_back(o);
    m_out << json::write(out) << '\n';
    return 0;
}

} // namespace velkor::cli
