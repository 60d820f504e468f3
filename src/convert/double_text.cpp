// FormatDouble: a double as "%.*g" writes it in the C locale.
//
// Trace lines write every DOUBLE and REAL value fetched through here (the
// text handed out is the shortest that reads back, from std::to_chars), and
// the general formatter (exact for every double, with big-number arithmetic
// for the far exponents) costs more than the rest of a row-by-row SQLGetData.
// The values a database holds mostly lie between 1e-6 and 1e38, where the
// digits come exactly out of one 128-bit product or quotient; the rest, and
// the values that lie exactly halfway between two results, still take the
// general formatter, so the text never depends on which way it was made.
#include <bit>
#include <charconv>
#include <cstring>

#include "convert/conv_internal.h"

namespace {

using dp::u128;

constexpr int kMostDigits = 17;
// Up to 10^38, the largest power of ten below 2^128.
constexpr int kPowers = 39;

constexpr auto kPow10 = [] {
    struct Table {
        u128 v[kPowers];
    } t{};
    u128 p = 1;
    for (u128& x : t.v) {
        x = p;
        p *= 10;
    }
    return t;
}();

// The first `digits` significant digits of x > 0, correctly rounded, as an
// integer of exactly `digits` digits, and the power of ten of its first one.
// False where 128 bits do not hold the arithmetic exactly or x lies exactly
// halfway between two results (left to the general formatter's rounding).
bool SignificantDigits(double x, int digits, uint64_t* out, int* first) {
    const auto bits = std::bit_cast<uint64_t>(x);
    const auto field = static_cast<int>((bits >> 52) & 0x7FF);
    if (field == 0 || field == 0x7FF) return false;  // subnormal, infinite or NaN
    // x = m * 2^e exactly.
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int e = field - 1075;
    // floor(log10(2^(field - 1023))): the first digit's power or one below it.
    int power = ((field - 1023) * 78913) >> 18;
    const auto low = static_cast<uint64_t>(kPow10.v[digits - 1]);
    const auto high = static_cast<uint64_t>(kPow10.v[digits]);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int scale = digits - 1 - power;  // x * 10^scale has `digits` digits before the point
        u128 whole = 0;
        int away = 0;  // the rest against one half of the last digit: -1 below, 0 equal, 1 above
        bool rest = false;
        if (scale >= 0) {
            if (scale > 22) return false;
            const u128 n = static_cast<u128>(m) * kPow10.v[scale];  // below 2^53 * 10^22 < 2^127
            if (e >= 0) {
                if (e > 10) return false;
                whole = n << e;
            } else {
                const int shift = -e;
                if (shift > 120) return false;
                whole = n >> shift;
                const u128 r = n & ((u128{1} << shift) - 1);
                const u128 half = u128{1} << (shift - 1);
                rest = r != 0;
                away = r < half ? -1 : r == half ? 0 : 1;
            }
        } else {
            if (-scale >= kPowers || e > 74) return false;  // m * 2^e below 2^127
            const u128 n = e >= 0 ? static_cast<u128>(m) << e : static_cast<u128>(m) >> -e;
            if (e < 0 && (m & ((uint64_t{1} << -e) - 1)) != 0) return false;
            const u128 d = kPow10.v[-scale];
            whole = n / d;
            const u128 r = n % d;
            rest = r != 0;
            away = 2 * r < d ? -1 : 2 * r == d ? 0 : 1;
        }
        if (whole < low) {
            --power;
            continue;
        }
        if (whole >= high) {
            ++power;
            continue;
        }
        if (rest && away == 0) return false;
        auto q = static_cast<uint64_t>(whole);
        if (rest && away > 0 && ++q == high) {
            q = low;
            ++power;
        }
        *out = q;
        *first = power;
        return true;
    }
    return false;
}

// Eight decimal places of v < 10^8, zero-filled.
void PutEight(char* out, uint32_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const size_t high = v / 10000, low = v % 10000;
    std::memcpy(out, kPairs + 2 * (high / 100), 2);
    std::memcpy(out + 2, kPairs + 2 * (high % 100), 2);
    std::memcpy(out + 4, kPairs + 2 * (low / 100), 2);
    std::memcpy(out + 6, kPairs + 2 * (low % 100), 2);
}

// "%.*g" of the digits: fixed notation while the first digit's power is at
// least -4 and below the digit count, else an exponent of at least two
// digits; trailing zeros of the fraction and a bare point are dropped.
size_t WriteGeneral(char* buf, bool negative, uint64_t q, int power, int digits) {
    // All 17 places, zero-filled, in three pieces that do not wait on each
    // other; the number's own digits are the last `digits` of them.
    char places[kMostDigits];
    const uint64_t below = q % 100000000;
    const uint64_t above = q / 100000000;
    places[0] = static_cast<char>('0' + above / 100000000);
    PutEight(places + 1, static_cast<uint32_t>(above % 100000000));
    PutEight(places + 9, static_cast<uint32_t>(below));
    const char* d = places + (kMostDigits - digits);
    int kept = digits;
    while (kept > 1 && d[kept - 1] == '0') --kept;
    char* o = buf;
    if (negative) *o++ = '-';
    auto put = [&o](const char* from, int n) {
        if (n <= 0) return;
        std::memcpy(o, from, static_cast<size_t>(n));
        o += n;
    };
    if (power < -4 || power >= digits) {
        *o++ = d[0];
        if (kept > 1) {
            *o++ = '.';
            put(d + 1, kept - 1);
        }
        *o++ = 'e';
        *o++ = power < 0 ? '-' : '+';
        int a = power < 0 ? -power : power;
        if (a >= 100) {
            *o++ = static_cast<char>('0' + a / 100);
            a %= 100;
        }
        *o++ = static_cast<char>('0' + a / 10);
        *o++ = static_cast<char>('0' + a % 10);
    } else if (power >= 0) {
        put(d, power + 1);
        if (kept > power + 1) {
            *o++ = '.';
            put(d + power + 1, kept - power - 1);
        }
    } else {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -power - 1; ++i) *o++ = '0';
        put(d, kept);
    }
    *o = '\0';
    return static_cast<size_t>(o - buf);
}

}  // namespace

size_t FormatDouble(char* buf, double x, int digits) {
    uint64_t q = 0;
    int power = 0;
    if (digits >= 1 && digits <= kMostDigits && SignificantDigits(x < 0 ? -x : x, digits, &q, &power))
        return WriteGeneral(buf, x < 0, q, power, digits);
    auto res = std::to_chars(buf, buf + kFormatDoubleSize - 1, x, std::chars_format::general, digits);
    *res.ptr = '\0';
    return static_cast<size_t>(res.ptr - buf);
}
