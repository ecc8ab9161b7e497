/*
 * Pins down how JSON is written and read, and how SecretBuffer takes over, moves and compares
 * text. Readers return an empty optional when a member is missing or doesn't fit, so callers need
 * no exception handling for those cases.
 */
#include "runtime/Json.h"
#include "runtime/SecretBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json = velkor::json;
namespace bj = boost::json;

TEST(Json, WritesMembersInOrderAndNumbersInPlainDecimal)
{
    bj::object o;
    o["zeta"] = 0.55;
    o["alpha"] = "18446744073709551617123"; // uint256 amounts stay text
    o["tiny"] = 0.00001;
    o["int"] = -3;
    // JSON has no NaN, so it is written as null.
    o["nan"] = std::numeric_limits<double>::quiet_NaN();
    o["s"] = "quote\" back\\ nl\n \x01";
    EXPECT_EQ(json::write(o),
              R"({"zeta":0.55,"alpha":"18446744073709551617123","tiny":0.00001,"int":-3,"nan":null,"s":"quote\" back\\ nl\n \u0001"})");
    // Enough digits are written to read back the same double, and large values get no exponent:
    // 1e21 becomes a 1 and 21 zeros.
    EXPECT_EQ(json::formatDecimal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(json::formatDecimal(1e21), "1000000000000000000000");
}

TEST(Json, ReadersAreLenientAboutNumbersInText)
{
    const auto v = json::parse(R"({"p":"0.55","n":12,"bad":"0.5x","b":true,"big":1e300})");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::numberOf(*v, "p"), 0.55);
    EXPECT_EQ(json::numberOf(*v, "n"), 12);
    // Text must be a number to its end; "0.5x" isn't cut down to 0.5.
    EXPECT_FALSE(json::numberOf(*v, "bad"));
    EXPECT_FALSE(json::numberOf(*v, "missing"));
    EXPECT_EQ(json::integerOf(*v, "n"), 12);
    // 1e300 is a valid number but exceeds any 64-bit integer.
    EXPECT_FALSE(json::integerOf(*v, "big"));
    EXPECT_EQ(json::boolOf(*v, "b"), true);
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_FALSE(json::stringOf(bj::value(3), "a"));
}

TEST(SecretBuffer, TakesTextWipesSourceAndMoves)
{
    std::string text = "0x4c0883a69102937d6231471b5dbb6204fe512961708279f8b1a3b1b1b1b1b1b1";
    velkor::SecretBuffer a = velkor::SecretBuffer::takeText(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(a.size(), 66u);
    velkor::SecretBuffer b = std::move(a);
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
    EXPECT_EQ(b.view().substr(0, 4), "0x4c");
    velkor::SecretBuffer c(b.data(), b.size());
    EXPECT_TRUE(b.equals(c));
    c.clear();
    EXPECT_FALSE(b.equals(c));
}
