/*
 * Computes order amounts in doubles and turns them into integer micro-unit text. The rounding
 * helpers share one test, the count of decimals in a number's shortest text, and leave a value
 * alone when it already fits. rawOrderAmounts chains them, and toMicroUnits then works on the text
 * rather than multiplying, so binary noise does not reach the final digits.
 */
#include "exchange/OrderAmounts.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velkor {

namespace {

double pow10(int decimals)
{
    double p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return p;
}

// JavaScript's Math.round: nearest integer, halves toward +infinity.
double jsRound(double x)
{
    // 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
    const double f = std::floor(x);
    return (x - f >= 0.5) ? f + 1 : f;
}

} // namespace

std::string jsNumberText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Negative zero also ends here and prints without a sign.
    if (value == 0)
        return "0";
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    char buf[64];
    // Without a precision argument, to_chars writes the fewest digits that read back as the same
    // double.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto ePos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, ePos))
        if (c != '.')
            digits.push_back(c);
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    // n is where the point falls relative to the digits. 1500 has digits "15" and n = 4, so two
    // zeros are added; 12.5 has "125" and n = 2; 0.055 has "55" and n = -1, giving "0." + "0" +
    // "55"; 1e-7 has n = -6 and takes the exponent form.
    const int n = exponent + 1;
    std::string out;
    if (k <= n && n <= 21) {
        out = digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += (n - 1 >= 0) ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
    return sign + out;
}

int decimalPlaces(double value)
{
    if (!std::isfinite(value) || value == std::trunc(value))
        return 0;
    const std::string text = jsNumberText(value);
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return 0;
    return static_cast<int>(text.size() - dot - 1);
}

double roundNormal(double value, int decimals)
{
    if (decimalPlaces(value) <= decimals)
        return value;
    // Epsilon lifts values stored just under a half: 1.005 * 100 falls below 100.5, but with
    // epsilon it rounds to 1.01.
    return jsRound((value + std::numeric_limits<double>::epsilon()) * pow10(decimals)) / pow10(decimals);
}

double roundDown(double value, int decimals)
{
    // Without this return, 0.29 at two decimals would become 0.28, because 0.29 * 100 is
    // 28.999999999999996.
    if (decimalPlaces(value) <= decimals)
        return value;
    return std::floor(value * pow10(decimals)) / pow10(decimals);
}

double roundUp(double value, int decimals)
{
    if (decimalPlaces(value) <= decimals)
        return value;
    return std::ceil(value * pow10(decimals)) / pow10(decimals);
}

RawAmounts rawOrderAmounts(Side side, double size, double price, const RoundConfig& round)
{
    const double p = roundNormal(price, round.price);
    const double q = roundDown(size, round.size);
    double c = q * p;
    if (decimalPlaces(c) > round.amount) {
        // Rounding up with four spare decimals first absorbs noise below the true product. For 100
        // at 0.29 with four decimals allowed, 28.999999999999996 becomes 29; rounding down
        // directly would give 28.9999.
        c = roundUp(c, round.amount + 4);
        if (decimalPlaces(c) > round.amount)
            c = roundDown(c, round.amount);
    }
    // A buyer gives collateral and receives shares; a seller does the reverse.
    return side == Side::Buy ? RawAmounts{c, q} : RawAmounts{q, c};
}

std::optional<std::string> toMicroUnits(double amount)
{
    if (!std::isfinite(amount) || amount < 0 || amount >= 1e15)
        return std::nullopt;
    const std::string text = jsNumberText(amount);
    std::string whole = text;
    std::string fraction;
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
    }
    if (text.find('e') != std::string::npos) {
        // Below 1e-6: only a rounding digit remains.
        const double micros = jsRound(amount * 1e6);
        return std::to_string(static_cast<long long>(micros));
    }
    bool roundUpLast = false;
    if (fraction.size() > 6) {
        roundUpLast = fraction[6] >= '5';
        fraction.resize(6);
    }
    // Padding makes the fraction count micro-units: "5" from 29.5 becomes 500000, for a total of
    // 29500000.
    fraction.append(6 - fraction.size(), '0');
    long long micros = std::stoll(whole) * 1'000'000 + std::stoll(fraction);
    // Added to the whole total, so the carry passes the point: 0.9999996 gives 999999 + 1 =
    // 1000000.
    if (roundUpLast)
        ++micros;
    return std::to_string(micros);
}

} // namespace velkor
