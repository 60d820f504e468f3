// Exact decimal arithmetic behind the NUMERIC conversions: 128-bit
// magnitudes (38 digits), scaling with truncation, and the
// shortest decimal form of a double.
#include <bit>
#include <charconv>
#include <cmath>

#include "convert/conv_internal.h"
#include "util/text.h"

namespace dp {
namespace {

// 10^0 .. 10^38: a 128-bit division is a library call, a comparison is not.
constexpr auto kPowersOfTen = [] {
    struct Table {
        u128 p[kMaxNumericDigits + 1];
    } t{};
    u128 v = 1;
    for (int i = 0; i <= kMaxNumericDigits; ++i, v *= 10) t.p[i] = v;
    return t;
}();

int DigitCount(u128 v) {
    if (v <= UINT64_MAX) return static_cast<int>(DecimalDigits(static_cast<uint64_t>(v)));
    int n = 20;
    while (n <= kMaxNumericDigits && v >= kPowersOfTen.p[n]) ++n;
    return n;
}

}  // namespace

int MagnitudeDigits(u128 v, char* out) {
    char tmp[40];
    int n = 0;
    while (v > UINT64_MAX) {
        tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    // The rest in 64 bits, where dividing by ten is a multiplication.
    auto low = static_cast<uint64_t>(v);
    do {
        tmp[n++] = static_cast<char>('0' + static_cast<int>(low % 10));
        low /= 10;
    } while (low != 0);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

bool ScaledMagnitude(const DecimalNum& d, int scale, u128* magnitude, bool* dropped) {
    *magnitude = 0;
    *dropped = false;
    if (d.count == 0) return true;
    const int64_t shift = static_cast<int64_t>(d.exponent) + scale;
    if (shift >= 0) {
        if (d.count + shift > kMaxNumericDigits) return false;
        u128 v = 0;
        for (int i = 0; i < d.count; ++i) v = v * 10 + d.digits[i];
        for (int64_t i = 0; i < shift; ++i) v *= 10;
        *magnitude = v;
        return true;
    }
    const int64_t keep = d.count + shift;  // leading digits that stay
    if (keep > kMaxNumericDigits) return false;
    u128 v = 0;
    for (int64_t i = 0; i < keep; ++i) v = v * 10 + d.digits[i];
    bool lost = d.tailNonZero;
    for (int64_t i = keep < 0 ? 0 : keep; i < d.count; ++i) lost = lost || d.digits[i] != 0;
    *magnitude = v;
    *dropped = lost;
    return true;
}

DecimalNum DecimalFromInteger(u128 magnitude, bool negative) {
    DecimalNum d;
    char text[40];
    int n = MagnitudeDigits(magnitude, text);
    ParseDecimal(NarrowAt{text}, static_cast<size_t>(n), false, &d);
    d.negative = negative && magnitude != 0;
    return d;
}

DecimalNum DecimalFromDouble(double x) {
    // The shortest form that reads back as x: 0.1 is "1e-01", not the
    // 55 digits of its binary expansion, so no digits count as dropped.
    char text[64];
    auto res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    DecimalNum d;
    ParseDecimal(NarrowAt{text}, static_cast<size_t>(res.ptr - text), true, &d);
    return d;
}

ConvResult DecimalToNumeric(const DecimalNum& d, int scale, int precision, int defaultPrecision,
                            SQL_NUMERIC_STRUCT* out, Status& status) {
    if (scale < -128 || scale > 127) {
        status = Status::OutOfRange;
        return ConvResult::Error;
    }
    u128 magnitude;
    bool dropped;
    if (!ScaledMagnitude(d, scale, &magnitude, &dropped)) {
        status = Status::OutOfRange;
        return ConvResult::Error;
    }
    return MagnitudeToNumeric(magnitude, d.negative, dropped, scale, precision, defaultPrecision, out,
                              status);
}

ConvResult MagnitudeToNumeric(u128 magnitude, bool negative, bool dropped, int scale, int precision,
                              int defaultPrecision, SQL_NUMERIC_STRUCT* out, Status& status) {
    const int valueDigits = magnitude == 0 ? 1 : DigitCount(magnitude);
    int p = precision;
    if (p <= 0) {
        p = defaultPrecision > valueDigits ? defaultPrecision : valueDigits;
        if (p > kMaxNumericDigits) p = kMaxNumericDigits;
    } else {
        if (p > 255) p = 255;
        // At the asked scale the value needs more digits than the precision
        // holds: whole digits would go, which no application can notice in
        // the structure it reads.
        if (valueDigits > p) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
    }
    std::memset(out, 0, sizeof *out);
    out->precision = static_cast<SQLCHAR>(p);
    out->scale = static_cast<SQLSCHAR>(scale);
    out->sign = negative && magnitude != 0 ? 0 : 1;
    // Little-endian whatever the host's order.
    static_assert(SQL_MAX_NUMERIC_LEN == sizeof magnitude, "the magnitude fills the value");
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out->val, &magnitude, sizeof magnitude);
    } else {
        for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
            out->val[i] = static_cast<SQLCHAR>(magnitude & 0xFF);
            magnitude >>= 8;
        }
    }
    if (dropped) {
        status = Status::FractionTruncated;
        return ConvResult::Info;
    }
    return ConvResult::Ok;
}

}  // namespace dp
