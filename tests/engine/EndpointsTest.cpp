/*
 * Checks how service addresses are chosen and validated. resolve() takes a flag lookup, an
 * environment lookup and optionally a base set, and on a malformed value returns nothing and fills
 * an error text. The tests build their lookups from maps, so the values don't depend on the
 * machine's real environment. A manifest parsed by fromManifest() can serve as the base that flags
 * then override.
 */
#include "config/Endpoints.h"

#include <gtest/gtest.h>

#include <map>

using velkor::Endpoints;

namespace {
Endpoints::Lookup from(std::map<std::string, std::string, std::less<>> values)
{
    // The map moves into the lambda, so the lookup owns its values after from() returns.
    // std::less<> lets find() take the string_view without building a std::string.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}
} // namespace

TEST(Endpoints, FlagBeatsEnvironmentBeatsDefault)
{
    std::string error;
    const auto e = Endpoints::resolve(from({{"clob-url", "http://127.0.0.1:9000"}}),
                                      from({{"VELKOR_CLOB_URL", "https://ignored.example"},
                                            {"VELKOR_MARKET_WS_URL", "ws://127.0.0.1:9000/ws/market"}}),
                                      error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->clob, "http://127.0.0.1:9000");
    EXPECT_EQ(e->marketWs, "ws://127.0.0.1:9000/ws/market");
    EXPECT_EQ(e->gamma, "https://gamma-api.polymarket.com");
    EXPECT_EQ(e->velkor, "https://velkor.app/api");
}

TEST(Endpoints, MalformedValuesAreRefusedWithTheirSource)
{
    // Plain http is refused for velkor.example, though the manifest test accepts it for 127.0.0.1.
    // An empty flag counts as malformed, not as absent.
    const std::pair<const char*, const char*> bad[] = {
        {"clob-url", "not a url"},
        {"clob-url", "ftp://example.com"},
        {"market-ws-url", "https://example.com/ws/market"},
        {"velkor-url", "https://velkor.example/v1"},
        {"velkor-url", "http://velkor.example/api"},
        {"update-url", "https://velkor.example/latest.json"},
        {"data-api-url", "https://user:pw@example.com"},
        {"gamma-url", ""},
    };
    for (const auto& [flag, value] : bad) {
        std::string error;
        EXPECT_FALSE(Endpoints::resolve(from({{flag, value}}), nullptr, error)) << flag << " " << value;
        // The message must name the source as the user typed it, such as --clob-url.
        EXPECT_NE(error.find(std::string("--") + flag), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(Endpoints::resolve(nullptr, from({{"VELKOR_USER_WS_URL", "http://x"}}), error));
    EXPECT_NE(error.find("VELKOR_USER_WS_URL"), std::string::npos);
}

TEST(Endpoints, DefaultsAreValid)
{
    // check() reports a valid value as an empty string, so any other text is the reason for
    // refusal.
    for (const auto& s : Endpoints::settings())
        EXPECT_EQ(Endpoints::check(s.defaultValue, s.kind), "") << s.id;
}

TEST(Endpoints, ManifestSetsEveryAddressAndFlagsStillWin)
{
    const std::string manifest = R"({"clob":"http://127.0.0.1:9/clob","market-ws":"ws://127.0.0.1:9/ws/market",)"
                                 R"("user-ws":"ws://127.0.0.1:9/ws/user","data-api":"http://127.0.0.1:9/data-api",)"
                                 R"("gamma":"http://127.0.0.1:9/gamma-api","web":"http://127.0.0.1:9/web",)"
                                 R"("status":"http://127.0.0.1:9/status","velkor":"http://127.0.0.1:9/velkor/api",)"
                                 R"("update":"http://127.0.0.1:9/updates/latest.json","admin":"http://127.0.0.1:9/admin"})";
    std::string error;
    const auto sim = Endpoints::fromManifest(manifest, error);
    ASSERT_TRUE(sim) << error;
    EXPECT_EQ(sim->velkor, "http://127.0.0.1:9/velkor/api");
    // The community pages stay the real ones on a simulator (the demo's "Entrar no Discord" reaches the real chat).
    EXPECT_EQ(sim->chat, Endpoints::defaults().chat);
    EXPECT_EQ(sim->social, Endpoints::defaults().social);
    // The manifest is the base here: the flag's port 7 replaces the clob address, while the market
    // socket keeps port 9.
    const auto merged = Endpoints::resolve(from({{"clob-url", "http://127.0.0.1:7"}}), nullptr, error, *sim);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->clob, "http://127.0.0.1:7");
    EXPECT_EQ(merged->marketWs, "ws://127.0.0.1:9/ws/market");

    // In turn: not an object, cut-off JSON, plain http on a named host, and a value that isn't
    // text.
    for (const char* bad : {"[]", "{", R"({"clob":"http://x"})", R"({"clob":5})"}) {
        // Cleared each round so that a text left by the previous one can't satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(Endpoints::fromManifest(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}
