// FormatDouble: a double as "%.*g" writes it in the C locale; and
// ShortestPlainText: the shortest text that reads back as a double, for the
// values whose text is plain, as a DOUBLE goes out under a character type
// (the general shortest formatter, std::to_chars, took most of that
// conversion's cost; the values it still writes are the far ones).
//
// Trace lines write every DOUBLE and REAL value fetched through here, and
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
#include "util/text.h"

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
    PutEightDigits(places + 1, static_cast<uint32_t>(above % 100000000));
    PutEightDigits(places + 9, static_cast<uint32_t>(below));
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

bool dp::ShortestPlainText(double x, char* out, size_t* length) {
    const auto bits = std::bit_cast<uint64_t>(x);
    const auto field = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    // From 2^-14 (the plain form starts at 10^-4) to below 2^52, so that x
    // has bits below the point; a power of two has a closer neighbour below
    // it than above, which the test below does not allow for.
    if (field < 1009 || field >= 1075 || fraction == 0) return false;
    const uint64_t m = fraction | (uint64_t{1} << 52);
    const int shift = 1075 - field;  // x = m / 2^shift
    // floor(log10(2^(field - 1023))): the first digit's power or one below it.
    int power = ((field - 1023) * 78913) >> 18;
    int scale = 16 - power;
    u128 num = static_cast<u128>(m) * kPow10.v[scale];  // below 2^53 * 10^21 < 2^123
    uint64_t whole = static_cast<uint64_t>(num >> shift);
    if (whole >= kPowersOfTen64[17]) {
        ++power;
        --scale;
        num = static_cast<u128>(m) * kPow10.v[scale];
        whole = static_cast<uint64_t>(num >> shift);
    }
    if (whole < kPowersOfTen64[16] || whole >= kPowersOfTen64[17]) return false;
    // x * 10^scale is num / 2^shift, with `whole` (17 digits) before its
    // point. Counted in 2^-(shift + 1) of a last digit, x lies at 2 * num
    // and the midpoints to its neighbours 10^scale either side; a decimal
    // strictly between them reads back as x, and one on them too when m is
    // even (the reading rounds half to even). [low, high]: the 17-digit
    // integers that read back as x.
    const int k = shift + 1;
    const u128 at = num << 1;
    const u128 half = kPow10.v[scale];
    const bool edges = (m & 1) == 0;
    const u128 lowEdge = at - half;
    const u128 highEdge = at + half;
    const auto low =
        static_cast<uint64_t>(edges ? (lowEdge + ((u128{1} << k) - 1)) >> k : (lowEdge >> k) + 1);
    const auto high = static_cast<uint64_t>(edges ? highEdge >> k : (highEdge - 1) >> k);
    if (low > high) return false;
    // The most last digits that can go: while some multiple of 10^(dropped
    // + 1) lies in [low, high], one more goes.
    int dropped = 0;
    uint64_t highQ = high;
    uint64_t lowQ = low - 1;
    uint64_t wholeQ = whole;
    while (dropped < 16 && highQ / 10 > lowQ / 10) {
        highQ /= 10;
        lowQ /= 10;
        wholeQ /= 10;
        ++dropped;
    }
    // The multiple of 10^dropped nearest x, which reads back as x; exactly
    // halfway between two is left to the general way's rounding.
    const uint64_t step = kPowersOfTen64[dropped];
    const uint64_t down = wholeQ * step;
    const u128 below = at - (static_cast<u128>(down) << k);
    const u128 above = (static_cast<u128>(down + step) << k) - at;
    if (below == above) return false;
    uint64_t digits = below < above ? wholeQ : wholeQ + 1;
    int count = 17 - dropped;
    if (digits * step == kPowersOfTen64[17]) {
        digits = 1;
        count = 1;
        ++power;
    }
    if (power < -4) return false;
    // "%.17g"'s plain form: every whole digit, the fraction without
    // trailing zeros (the shortest digits end in none). The digits are
    // written zero-filled to 17 places with zeros after them, so that
    // every copy below has a fixed size; `out` has room for what they
    // write past the text.
    char places[2 * kMostDigits];
    places[0] = static_cast<char>('0' + digits / 10000000000000000);
    PutEightDigits(places + 1, static_cast<uint32_t>(digits / 100000000 % 100000000));
    PutEightDigits(places + 9, static_cast<uint32_t>(digits % 100000000));
    std::memset(places + kMostDigits, '0', kMostDigits);
    const char* d = places + (kMostDigits - count);
    char* o = out;
    if (x < 0) *o++ = '-';
    if (power < 0) {
        static constexpr char kLead[] = {'0', '.', '0', '0', '0'};
        std::memcpy(o, kLead, sizeof kLead);
        o += 1 - power;
        std::memcpy(o, d, kMostDigits);
        o += count;
    } else if (count <= power + 1) {
        std::memcpy(o, d, kMostDigits);
        o += power + 1;
    } else {
        std::memcpy(o, d, kMostDigits);
        o[power + 1] = '.';
        std::memcpy(o + power + 2, d + power + 1, kMostDigits - 1);
        o += count + 1;
    }
    *length = static_cast<size_t>(o - out);
    return true;
}

size_t FormatDouble(char* buf, double x, int digits) {
    uint64_t q = 0;
    int power = 0;
    if (digits >= 1 && digits <= kMostDigits && SignificantDigits(x < 0 ? -x : x, digits, &q, &power))
        return WriteGeneral(buf, x < 0, q, power, digits);
    auto res = std::to_chars(buf, buf + kFormatDoubleSize - 1, x, std::chars_format::general, digits);
    *res.ptr = '\0';
    return static_cast<size_t>(res.ptr - buf);
}
