// Shared pieces of the converters: the decimal-number model behind every text
// to number conversion, UTF-16 unit access, and the trace helper.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/convert.h"

namespace dp {

using u128 = unsigned __int128;

// Writes one trace line through the installed sink (printf-style; outside
// text only ever as a "%s" argument).
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads UTF-16 unit i of a possibly unaligned buffer.
inline uint16_t UnitAt(const void* text, size_t i) {
    uint16_t u;
    std::memcpy(&u, static_cast<const uint8_t*>(text) + 2 * i, 2);
    return u;
}
inline void PutUnit(void* out, size_t i, uint16_t u) {
    std::memcpy(static_cast<uint8_t*>(out) + 2 * i, &u, 2);
}

inline bool IsBlank(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Significant digits kept from a text; enough for any 128-bit magnitude and
// the digit that decides rounding.
inline constexpr int kKeptDigits = 40;
inline constexpr int kMaxNumericDigits = 38;

// A decimal number parsed from text: value = digits x 10^exponent (plus
// nonzero digits below the last kept one when tailNonZero).
struct DecimalNum {
    bool negative = false;
    uint8_t digits[kKeptDigits] = {};  // 0-9, no leading zeros
    int count = 0;                     // kept digits; 0 = the value is zero
    int exponent = 0;
    bool tailNonZero = false;
    int mantissaDigits = 0;  // every digit character before any exponent
};

// Parses [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks] over exactly n
// characters (trailing NULs count as blanks). `at(i)` returns character i.
// False when the text is not such a literal or has no digit.
template <class At>
bool ParseDecimal(At at, size_t n, bool allowExponent, DecimalNum* out) {
    DecimalNum d;
    size_t i = 0;
    while (i < n && IsBlank(at(i))) ++i;
    if (i < n && (at(i) == '-' || at(i) == '+')) {
        d.negative = at(i) == '-';
        ++i;
    }
    bool afterPoint = false;
    int fractionShift = 0;  // kept digits after the point
    for (; i < n; ++i) {
        uint32_t c = at(i);
        if (c == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        uint8_t v = static_cast<uint8_t>(c - '0');
        ++d.mantissaDigits;
        if (d.count == 0 && v == 0) {
            if (afterPoint) ++fractionShift;
        } else if (d.count < kKeptDigits) {
            d.digits[d.count++] = v;
            if (afterPoint) ++fractionShift;
        } else {
            if (!afterPoint) ++d.exponent;
            if (v != 0) d.tailNonZero = true;
        }
    }
    if (d.mantissaDigits == 0) return false;
    if (allowExponent && i < n && (at(i) == 'e' || at(i) == 'E')) {
        ++i;
        bool negExp = false;
        if (i < n && (at(i) == '-' || at(i) == '+')) {
            negExp = at(i) == '-';
            ++i;
        }
        size_t start = i;
        int e = 0;
        for (; i < n && at(i) >= '0' && at(i) <= '9'; ++i) {
            if (e < 1000000) e = e * 10 + static_cast<int>(at(i) - '0');
        }
        if (i == start) return false;
        d.exponent += negExp ? -e : e;
    }
    while (i < n && (IsBlank(at(i)) || at(i) == 0)) ++i;
    if (i != n) return false;
    d.exponent -= fractionShift;
    if (d.count == 0) {
        d.exponent = 0;
        d.tailNonZero = false;
    }
    *out = d;
    return true;
}

struct NarrowAt {
    const char* p;
    uint32_t operator()(size_t i) const { return static_cast<unsigned char>(p[i]); }
};
struct WideAt {
    const void* p;
    uint32_t operator()(size_t i) const { return UnitAt(p, i); }
};

// Digits before the decimal point (0 for |value| < 1).
inline int IntegerDigits(const DecimalNum& d) {
    int n = d.count + d.exponent;
    return d.count == 0 || n < 0 ? 0 : n;
}

// The magnitude of d x 10^scale as an integer of at most 38 digits. Digits
// below 10^-scale are dropped (truncated, as every exact target truncates);
// *dropped tells whether a nonzero digit went. False when it does not fit.
bool ScaledMagnitude(const DecimalNum& d, int scale, u128* magnitude, bool* dropped);

// An exact decimal form of an integer magnitude.
DecimalNum DecimalFromInteger(u128 magnitude, bool negative);
// The shortest decimal form that reads back as x (finite x only).
DecimalNum DecimalFromDouble(double x);
// Decimal digits of a magnitude into out (no terminator); returns the count.
int MagnitudeDigits(u128 v, char* out);

// Builds an SQL_NUMERIC_STRUCT: 22003 when the value at the scale needs more
// than 38 digits or more than a nonzero precision; 01S07 when nonzero
// digits below the scale are dropped. precision 0 takes defaultPrecision,
// raised to what the value needs.
ConvResult DecimalToNumeric(const DecimalNum& d, int scale, int precision, int defaultPrecision,
                            SQL_NUMERIC_STRUCT* out, Status& status);
// The same for a value already scaled: `magnitude` x 10^-scale, `dropped`
// when nonzero digits went on the way. The scale must lie in [-128, 127].
ConvResult MagnitudeToNumeric(u128 magnitude, bool negative, bool dropped, int scale, int precision,
                              int defaultPrecision, SQL_NUMERIC_STRUCT* out, Status& status);

// A date, a time or a timestamp written as text: its literal
// ("2024-02-29", "10:20:30", "2024-02-29 10:20:30.5") or its escape, blanks
// around it ignored. False when the text names no valid one.
struct DateTimeValue {
    enum class Kind { Date, Time, Timestamp } kind;
    TIMESTAMP_STRUCT value;  // the fields the text gave; the others 0
    bool fractionCut;        // nonzero digits beyond the nanosecond went
};
bool ParseDateTimeValue(const char* text, size_t n, DateTimeValue* out);

// The text of a DOUBLE under a character type: the shortest that reads back
// as the same value, in the form of "%.17g"; `out` holds 64 bytes.
size_t DoubleText(double x, char* out);
// DoubleText's text of a double whose text is plain (from 10^-4) and whose
// binary value has bits below the point (below 2^52), made without the
// general shortest formatter: false (nothing written) for any other value
// and for the few that lie exactly halfway between two shortest texts.
bool ShortestPlainText(double x, char* out, size_t* length);
// The text of a timestamp under a character type, "YYYY-MM-DD HH:MM:SS"
// and `scale` fraction digits (at most nine), with a terminator after it.
inline constexpr size_t kTimestampTextSize = 48;
size_t TimestampText(const TIMESTAMP_STRUCT& value, int scale, char* out);

// A double into an SQL_C_FLOAT target: 22003 where no float holds it.
ConvResult DoubleToFloat(double value, void* target, SQLLEN* octetLength, Status& status);

// Writes a fixed-size number target: exactly `size` bytes, whatever the
// buffer length, and reports that size.
void PutFixed(const void* value, int size, void* target, SQLLEN* octetLength);
inline ConvResult PutFixedOk(const void* value, int size, void* target, SQLLEN* octetLength) {
    PutFixed(value, size, target, octetLength);
    return ConvResult::Ok;
}

// UTF-8 length in bytes of UTF-16 units (surrogate pairs joined, unpaired
// surrogates as U+FFFD).
size_t Utf16ToUtf8Size(const void* units, size_t n);
// UTF-16 length in units of UTF-8 bytes (bad sequences as U+FFFD).
size_t Utf8ToUtf16Size(const char* bytes, size_t n);

}  // namespace dp
