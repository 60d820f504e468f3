// FormatDouble writes what "%.*g" writes, whichever way it made the digits:
// checked against the general formatter over values a database holds, the
// edges of the exact range, decimal fractions, powers of ten and values that
// lie exactly halfway.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "convert/convert.h"

namespace {

std::string Formatted(double x, int digits) {
    char buf[kFormatDoubleSize];
    const size_t n = FormatDouble(buf, x, digits);
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}

std::string General(double x, int digits) {
    char buf[kFormatDoubleSize];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::general, digits);
    return std::string(buf, res.ptr);
}

TEST(DoubleText, KnownTexts) {
    struct Case {
        double x;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0.1, 17, "0.10000000000000001"},
        {1.5, 17, "1.5"},
        {-1.5, 17, "-1.5"},
        {100, 17, "100"},
        {12345.678, 17, "12345.678"},
        {1e16, 17, "10000000000000000"},
        {1e17, 17, "1e+17"},
        {123456789012345678.0, 17, "1.2345678901234568e+17"},
        {1e-4, 17, "0.0001"},
        {1e-5, 17, "1.0000000000000001e-05"},
        {9.999999999999999e22, 17, "9.9999999999999992e+22"},
        {0.1f, 8, "0.1"},
        {3.4028234663852886e38, 8, "3.4028235e+38"},
        // Exactly halfway: the nearest even digit.
        {2.5, 1, "2"},
        {-3.5, 1, "-4"},
        {0.125, 2, "0.12"},
        {0.0, 17, "0"},
        {-0.0, 17, "-0"},
        {5e-324, 17, "4.9406564584124654e-324"},
        {-1.7976931348623157e308, 17, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), 17, "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(Formatted(c.x, c.digits), c.text) << c.x << " " << c.digits;
}

// Every value below as the general formatter writes it, at every digit count.
TEST(DoubleText, AgreesWithTheGeneralFormatter) {
    std::mt19937_64 rng(20261214);
    std::vector<double> values;
    // Any bit pattern from 1e-9 to 1e40, each sign.
    std::uniform_int_distribution<uint64_t> mantissa(0, (uint64_t{1} << 52) - 1);
    std::uniform_int_distribution<int> field(993, 1156);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = (static_cast<uint64_t>(field(rng)) << 52) | mantissa(rng);
        values.push_back(std::bit_cast<double>(bits) * (i % 2 != 0 ? -1 : 1));
    }
    // Decimal fractions and integers, as tables hold them.
    std::uniform_int_distribution<int64_t> whole(0, 99999999999);
    for (int i = 0; i < 100000; ++i) {
        const int64_t k = whole(rng);
        values.push_back(static_cast<double>(k) / std::pow(10.0, i % 12));
        values.push_back(static_cast<double>(k));
        values.push_back(static_cast<double>(static_cast<float>(static_cast<double>(k) / 1000)));
    }
    // Powers of ten and their neighbours, where the first digit's power changes.
    for (int p = -12; p <= 40; ++p) {
        const double t = std::pow(10.0, p);
        for (double v : {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300)}) values.push_back(v);
    }
    // Halves of a last digit: small integers over powers of two.
    for (int k = 1; k < 4096; ++k) values.push_back(std::ldexp(k, -(k % 24)));
    int checked = 0;
    for (double v : values) {
        for (int digits = 1; digits <= 17; ++digits) {
            const std::string got = Formatted(v, digits), want = General(v, digits);
            if (got != want) {
                ADD_FAILURE() << "value bits " << std::bit_cast<uint64_t>(v) << " digits " << digits << ": "
                              << got << " against " << want;
                if (++checked > 20) return;
            }
        }
    }
}

// The text a DOUBLE (or a REAL) goes out as under SQL_C_CHAR: its shortest
// digits, which read back as the same value, in the plain form where "%.17g"
// ("%.8g") would write one and in the exponent form elsewhere.
template <class Floating>
void CheckShortestText(Floating v) {
    char text[64] = {};
    SQLLEN length = 0;
    Status st = Status::Ok;
    const ConvResult r =
        std::is_same_v<Floating, float>
            ? ConvertFLOAT(v, SQL_C_CHAR, text, sizeof text, &length, st, 0, 0)
            : ConvertDOUBLE(static_cast<double>(v), SQL_C_CHAR, text, sizeof text, &length, st, 0, 0);
    ASSERT_EQ(r, ConvResult::Ok);
    const std::string got(text);
    ASSERT_EQ(static_cast<SQLLEN>(got.size()), length);
    char sci[48];
    const std::string shortest(sci,
                               std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr);
    const size_t e = shortest.find('e');
    const int exponent = std::stoi(shortest.substr(e + 1));
    const int style = std::is_same_v<Floating, float> ? 8 : 17;
    EXPECT_EQ(got.find('e') == std::string::npos, exponent >= -4 && exponent < style) << got;
    using Bits = std::conditional_t<sizeof(Floating) == 8, uint64_t, uint32_t>;
    Floating back{};
    std::from_chars(got.data(), got.data() + got.size(), back);
    EXPECT_EQ(std::bit_cast<Bits>(back), std::bit_cast<Bits>(v)) << got;
    // The same significant digits: none added, none left out.
    auto digits = [](const std::string& t) {
        std::string d;
        for (char c : t.substr(0, t.find('e')))
            if (c >= '0' && c <= '9' && (c != '0' || !d.empty())) d += c;
        while (!d.empty() && d.back() == '0') d.pop_back();
        return d;
    };
    EXPECT_EQ(digits(got), digits(shortest)) << got << " against " << shortest;
    if (got.find('.') != std::string::npos && got.find('e') == std::string::npos) {
        EXPECT_NE(got.back(), '0') << got;
    }
}

TEST(DoubleText, ShortestTextUnderCharacterTypes) {
    std::mt19937_64 rng(20261216);
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 100000; ++i) {
        const double d = std::bit_cast<double>(bits(rng));
        if (std::isfinite(d)) CheckShortestText(d);
        const float f = std::bit_cast<float>(static_cast<uint32_t>(bits(rng)));
        if (std::isfinite(f)) CheckShortestText(f);
    }
    std::uniform_int_distribution<int64_t> whole(0, 99999999999);
    for (int i = 0; i < 50000; ++i) {
        const int64_t k = whole(rng);
        CheckShortestText(static_cast<double>(k) / std::pow(10.0, i % 22));
        CheckShortestText(static_cast<double>(k) * std::pow(10.0, i % 9));
        CheckShortestText(static_cast<float>(static_cast<double>(k) / std::pow(10.0, i % 14)));
    }
    for (int p = -8; p <= 20; ++p) {
        const double t = std::pow(10.0, p);
        for (double v : {t, -t, std::nextafter(t, 0.0), std::nextafter(t, 1e300)}) CheckShortestText(v);
        CheckShortestText(static_cast<float>(t));
    }
    for (double v : {0.0, -0.0, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, 12345678901234567.0})
        CheckShortestText(v);
}

// Doubles from 10^-5 to 2^53, whose plain text is made without the general
// shortest formatter: any bit pattern there, quotients as a table's
// computed columns hold them, powers of two and their neighbours (a closer
// neighbour below than above), and values whose digits round up to a power
// of ten.
TEST(DoubleText, ShortestPlainText) {
    std::mt19937_64 rng(20261217);
    std::uniform_int_distribution<uint64_t> mantissa(0, (uint64_t{1} << 52) - 1);
    std::uniform_int_distribution<int> field(1005, 1078);
    for (int i = 0; i < 300000; ++i) {
        const uint64_t bits = (static_cast<uint64_t>(field(rng)) << 52) | mantissa(rng);
        CheckShortestText(std::bit_cast<double>(bits) * (i % 2 != 0 ? -1 : 1));
    }
    for (int i = 1; i < 100000; ++i) {
        CheckShortestText(i / 7.0);
        CheckShortestText(i / 3.0);
        CheckShortestText(i * 0.01);
        CheckShortestText(std::ldexp(static_cast<double>(i), -(i % 67)));
    }
    for (int e = -17; e <= 53; ++e) {
        const double p = std::ldexp(1.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300)}) CheckShortestText(v);
    }
    for (int p = -5; p <= 16; ++p) {
        double v = std::pow(10.0, p);
        for (int i = 0; i < 50; ++i) CheckShortestText(v = std::nextafter(v, 0.0));
    }
}

}  // namespace
