// Character sources: 8-bit (UTF-8) and UTF-16 text to every C type, and the
// text parsers behind the number and GUID targets.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "convert/conv_internal.h"

using namespace dp;

namespace {

// ---------------------------------------------------------------------------
// Parsers over any character access.

template <class At>
ConvResult TextToInteger(At at, size_t n, int64_t minimum, uint64_t maximum, uint64_t* bits, Status& status) {
    // Text that does not parse as a number fails with BadCharValue before any range test, and
    // nothing is stored through `bits`.
    DecimalNum d;
    if (!ParseDecimal(at, n, true, &d)) {
        status = Status::BadCharValue;
        return ConvResult::Error;
    }
    // A bit (the range 0 to 1) takes no value below 0, not even -0.5 whose
    // whole part would be 0; other integers keep the whole part.
    if (d.negative && d.count > 0 && minimum == 0 && maximum == 1) {
        status = Status::OutOfRange;
        return ConvResult::Error;
    }
    u128 magnitude;
    bool dropped;
    // This is the largest magnitude the sign allows. For a negative value it is the negated
    // minimum, computed in unsigned arithmetic so that INT64_MIN gives 9223372036854775808 without
    // overflow. An unsigned target (minimum 0) allows only magnitude 0, so "-5" fails while "-0.3"
    // becomes 0 with a fraction warning.
    const uint64_t limit = d.negative ? (minimum < 0 ? 0 - static_cast<uint64_t>(minimum) : 0) : maximum;
    // ScaledMagnitude at scale 0 yields the whole part and sets `dropped` when fraction digits are
    // lost. Its failure and a whole part over the limit both give OutOfRange.
    if (!ScaledMagnitude(d, 0, &magnitude, &dropped) || magnitude > limit) {
        status = Status::OutOfRange;
        return ConvResult::Error;
    }
    const auto m = static_cast<uint64_t>(magnitude);
    *bits = d.negative ? 0 - m : m;
    // The value is already stored, so a dropped fraction is Info rather than Error: "12.7" yields
    // 12 with FractionTruncated.
    if (dropped) {
        status = Status::FractionTruncated;
        return ConvResult::Info;
    }
    return ConvResult::Ok;
}

// A numeric literal, and only that (ODBC's rule for text read as a number):
// no currency sign, no digit grouping, no NaN or Infinity. Any length: the
// blanks of a long CHAR column are no error.
template <class At>
ConvResult TextToDecimal(At at, size_t n, double* out, Status& status) {
    DecimalNum d;
    if (!ParseDecimal(at, n, true, &d)) {
        status = Status::BadCharValue;
        return ConvResult::Error;
    }
    double value = 0;
    // No counted digits means zero, which is stored without any range test (as -0.0 when the sign
    // is negative).
    if (d.count > 0) {
        // The kept digits as 0.ddd..e(power); a digit 1 after them stands for
        // the nonzero digits dropped, which decide a value halfway between
        // two doubles.
        char text[kKeptDigits + 32];
        char* p = text;
        *p++ = '.';
        for (int i = 0; i < d.count; ++i) *p++ = static_cast<char>('0' + d.digits[i]);
        if (d.tailNonZero) *p++ = '1';
        *p++ = 'e';
        // Since .ddd e(power) equals the digits times 10^exponent, power is the exponent plus the
        // digit count. Digits 123 with exponent -1 (12.3) give ".123e2". The buffer has room for
        // the point, kKeptDigits digits, the extra '1', the 'e' and the exponent.
        const long power = static_cast<long>(d.exponent) + d.count;
        p = std::to_chars(p, text + sizeof text, power).ptr;
        // from_chars reads without the process locale and rounds once to the nearest double, so
        // the appended '1' after the kept digits settles values that would otherwise look exactly
        // halfway.
        auto res = std::from_chars(text, p, value, std::chars_format::general);
        // Too large, or a nonzero value too small for any double but zero.
        if (res.ec == std::errc::result_out_of_range || !std::isfinite(value) || value == 0) {
            status = Status::OutOfRange;
            return ConvResult::Error;
        }
    }
    *out = d.negative ? -value : value;
    return ConvResult::Ok;
}

template <class At>
ConvResult TextToNumeric(At at, size_t n, SQL_NUMERIC_STRUCT* out, int scale, int precision, Status& status) {
    DecimalNum d;
    if (!ParseDecimal(at, n, true, &d)) {
        status = Status::BadCharValue;
        return ConvResult::Error;
    }
    // Without a precision from the application the text's digits give it.
    int textDigits = d.mantissaDigits;
    // The text's digit count is capped at what a NUMERIC holds and is passed as the precision to
    // use when the application gave none.
    if (textDigits > kMaxNumericDigits) textDigits = kMaxNumericDigits;
    return DecimalToNumeric(d, scale, precision, textDigits, out, status);
}

template <class At>
ConvResult TextToGuid(At at, size_t n, SQLGUID* out, Status& status) {
    // Blanks around the value are ignored, as for every non-text target;
    // anything but the 36 characters of a GUID is no GUID.
    size_t from = 0;
    while (from < n && IsBlank(at(from))) ++from;
    while (n > from && IsBlank(at(n - 1))) --n;
    // Only the exact 36-character form is accepted after trimming, so braces or a missing hyphen
    // fail with BadCharValue. Hex digits must be ASCII units.
    bool valid = n - from == 36;
    for (size_t i = 0; valid && i < 36; ++i) {
        uint32_t c = at(from + i);
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        valid = hyphen ? c == '-' : c < 0x80 && IsHexDigit(static_cast<int>(c));
    }
    if (!valid) {
        status = Status::BadCharValue;
        return ConvResult::Error;
    }
    // Reads `count` hex digits from offset `start` of the trimmed text, most significant first;
    // the validation above guarantees every character read is a hex digit.
    auto hex = [&](size_t start, size_t count) {
        uint32_t v = 0;
        for (size_t i = from + start; i < from + start + count; ++i)
            v = v * 16 + static_cast<uint32_t>(HexDigitValue(static_cast<int>(at(i))));
        return v;
    };
    SQLGUID g;
    // The offsets skip the hyphens at 8, 13, 18 and 23: "01234567-89ab-..." gives Data1 0x01234567
    // and Data2 0x89AB. Data4 takes two bytes at 19 and 21, then six at 24 through 34.
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<uint16_t>(hex(9, 4));
    g.Data3 = static_cast<uint16_t>(hex(14, 4));
    g.Data4[0] = static_cast<uint8_t>(hex(19, 2));
    g.Data4[1] = static_cast<uint8_t>(hex(21, 2));
    for (size_t k = 0; k < 6; ++k) g.Data4[2 + k] = static_cast<uint8_t>(hex(24 + 2 * k, 2));
    *out = g;
    return ConvResult::Ok;
}

// ---------------------------------------------------------------------------
// The number and GUID targets shared by both text sources.

void TraceText(const char* what, const char* text, size_t n) {
    // A trace line shows at most 200 characters of the text.
    if (DataPathTracing()) Trace("%s: %.*s", what, static_cast<int>(n < 200 ? n : 200), text);
}

// The parser's trace line: its name and, for 8-bit text, the text.
void TraceParser(const char* narrowName, const char* wideName, const char* narrowText, size_t n) {
    // Wide text has no 8-bit form here, so only the parser's name is traced for it.
    if (!DataPathTracing()) return;
    if (narrowText != nullptr) {
        TraceText(narrowName, narrowText, n);
    } else {
        Trace("%s", wideName);
    }
}

// Text read as a date, a time or a timestamp, as ODBC's table reads it: the
// parts the target has no field for are cut with 01S07, a time alone takes
// today's date, a date alone midnight.
template <class At>
ConvResult TextToDateTime(At at, size_t units, SQLSMALLINT cType, void* target, SQLLEN* octetLength,
                          Status& status) {
    // Each unit is narrowed into an ASCII copy for ParseDateTimeValue. A NUL or any unit of 0x80
    // or more makes the text invalid and ends the loop early.
    std::string ascii(units, '\0');
    bool valid = true;
    for (size_t i = 0; i < units && valid; ++i) {
        const uint32_t c = at(i);
        valid = c != 0 && c < 0x80;
        ascii[i] = static_cast<char>(c);
    }
    DateTimeValue v{};
    using Kind = DateTimeValue::Kind;
    const bool dateTarget = cType == SQL_C_DATE || cType == SQL_C_TYPE_DATE;
    const bool timeTarget = cType == SQL_C_TIME || cType == SQL_C_TYPE_TIME;
    // A date target refuses a time-only value and a time target a date-only value. Other mixes are
    // accepted and cut below.
    if (!valid || !ParseDateTimeValue(ascii.data(), units, &v) || (dateTarget && v.kind == Kind::Time) ||
        (timeTarget && v.kind == Kind::Date)) {
        status = Status::BadCharValue;
        return ConvResult::Error;
    }
    TIMESTAMP_STRUCT ts = v.value;
    bool cut = v.fractionCut;
    if (dateTarget) {
        // A date target drops any nonzero time of day with FractionTruncated: a timestamp at
        // 10:30:00 read as a date gives its date part and 01S07.
        cut = cut || ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0;
        const DATE_STRUCT d{ts.year, ts.month, ts.day};
        PutFixed(&d, sizeof d, target, octetLength);
    } else if (timeTarget) {
        // For a time target only a nonzero fraction counts as cut; the date of a full timestamp is
        // dropped without a warning.
        cut = cut || ts.fraction != 0;
        const TIME_STRUCT t{ts.hour, ts.minute, ts.second};
        PutFixed(&t, sizeof t, target, octetLength);
    } else {
        // A time-only value read as a timestamp takes today's local date.
        if (v.kind == Kind::Time) {
            const TIMESTAMP_STRUCT today = Today();
            ts.year = today.year;
            ts.month = today.month;
            ts.day = today.day;
        }
        PutFixed(&ts, sizeof ts, target, octetLength);
    }
    // The value is written before this check, so a cut part is Info, not Error.
    if (cut) {
        status = Status::FractionTruncated;
        return ConvResult::Info;
    }
    return ConvResult::Ok;
}

template <class At>
ConvResult TextToTarget(At at, const char* narrowText, size_t units, SQLSMALLINT cType, void* target,
                        SQLLEN* octetLength, Status& status, int scale, int precision) {
    // Integer C types are matched first through their range table; the 8-byte size only picks the
    // parser name for the trace.
    if (const IntegerRange* t = IntegerCType(cType)) {
        if (t->size == 8) {
            TraceParser("CharToNumber64", "WCharToNumber64", narrowText, units);
        } else {
            TraceParser("CharToNumber", "WCharToNumber", narrowText, units);
        }
        uint64_t bits = 0;
        // On Error nothing is written to the target or octetLength. Otherwise the low `size` bytes
        // go out, so -1 read as SQL_C_SHORT writes 0xFFFF.
        ConvResult r = TextToInteger(at, units, t->minimum, t->maximum, &bits, status);
        if (r == ConvResult::Error) return r;
        PutFixed(&bits, t->size, target, octetLength);  // little-endian: the low bytes
        return r;
    }
    switch (cType) {
        case SQL_C_FLOAT:
        case SQL_C_DOUBLE: {
            TraceParser("CharToDecimal", "WCharToDecimal", narrowText, units);
            double v = 0;
            ConvResult r = TextToDecimal(at, units, &v, status);
            if (r == ConvResult::Error) return r;
            // A double goes out as its 8 bytes; a float target goes through DoubleToFloat for the
            // narrowing.
            if (cType == SQL_C_DOUBLE) return PutFixedOk(&v, 8, target, octetLength);
            return DoubleToFloat(v, target, octetLength, status);
        }
        case SQL_C_NUMERIC: {
            TraceParser("CharToNumeric", "WCharToNumeric", narrowText, units);
            SQL_NUMERIC_STRUCT num;
            ConvResult r = TextToNumeric(at, units, &num, scale, precision, status);
            if (r == ConvResult::Error) return r;
            PutFixed(&num, sizeof num, target, octetLength);
            return r;
        }
        case SQL_C_GUID: {
            SQLGUID g;
            ConvResult r = TextToGuid(at, units, &g, status);
            if (r == ConvResult::Error) return r;
            return PutFixedOk(&g, sizeof g, target, octetLength);
        }
        default:
            if (IsDateTimeCType(cType)) return TextToDateTime(at, units, cType, target, octetLength, status);
            break;
    }
    // Any C type not matched above (integer, float, double, numeric, GUID, date/time) is refused
    // with RestrictedType. The callers handle CHAR, WCHAR and BINARY before they reach this point.
    status = Status::RestrictedType;
    return ConvResult::Error;
}

}  // namespace

bool dp::IsDateTimeCType(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_DATE:
        case SQL_C_TIME:
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool IsHexDigit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ConvResult CharToNumber(const char* text, size_t n, int64_t minimum, int64_t maximum, int64_t* out,
                        Status& status) {
    TraceText("CharToNumber", text, n);
    uint64_t bits = 0;
    // maximum is widened to unsigned for the shared parser, and the bits are cast back so a
    // negative value reads as its int64_t. *out is left untouched on Error.
    ConvResult r = TextToInteger(NarrowAt{text}, n, minimum, static_cast<uint64_t>(maximum), &bits, status);
    if (r != ConvResult::Error) *out = static_cast<int64_t>(bits);
    return r;
}

ConvResult CharToNumber64(const char* text, size_t n, int64_t minimum, uint64_t maximum, uint64_t* out,
                          Status& status) {
    TraceText("CharToNumber64", text, n);
    // The unsigned bits go out unchanged: they are the two's complement that the header describes.
    return TextToInteger(NarrowAt{text}, n, minimum, maximum, out, status);
}

ConvResult CharToDecimal(const char* text, size_t n, double* out, Status& status) {
    TraceText("CharToDecimal", text, n);
    return TextToDecimal(NarrowAt{text}, n, out, status);
}

ConvResult CharToNumeric(const char* text, size_t n, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                         Status& status) {
    TraceText("CharToNumeric", text, n);
    return TextToNumeric(NarrowAt{text}, n, out, scale, precision, status);
}

ConvResult CharToGuid(const char* text, size_t n, SQLGUID* out, Status& status) {
    // This parser, unlike the others, writes no trace line.
    return TextToGuid(NarrowAt{text}, n, out, status);
}

ConvResult WCharToNumber(const void* text, size_t units, int64_t minimum, int64_t maximum, int64_t* out,
                         Status& status) {
    // Wide text is not traced, only the parser's name.
    if (DataPathTracing()) Trace("WCharToNumber");
    uint64_t bits = 0;
    ConvResult r = TextToInteger(WideAt{text}, units, minimum, static_cast<uint64_t>(maximum), &bits, status);
    if (r != ConvResult::Error) *out = static_cast<int64_t>(bits);
    return r;
}

ConvResult WCharToNumber64(const void* text, size_t units, int64_t minimum, uint64_t maximum, uint64_t* out,
                           Status& status) {
    if (DataPathTracing()) Trace("WCharToNumber64");
    return TextToInteger(WideAt{text}, units, minimum, maximum, out, status);
}

ConvResult WCharToDecimal(const void* text, size_t units, double* out, Status& status) {
    if (DataPathTracing()) Trace("WCharToDecimal");
    return TextToDecimal(WideAt{text}, units, out, status);
}

ConvResult WCharToNumeric(const void* text, size_t units, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                          Status& status) {
    if (DataPathTracing()) Trace("WCharToNumeric");
    return TextToNumeric(WideAt{text}, units, out, scale, precision, status);
}

ConvResult ConvertCHAR(const char* text, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                       SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision,
                       SQLLEN* consumed) {
    if (DataPathTracing())
        Trace("ConvertCHAR: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    // A negative length is treated as empty text.
    if (n < 0) n = 0;
    switch (cType) {
        case SQL_C_CHAR:
            // The piece is the whole n bytes at hand. `total` carries the full length when this is
            // part of a longer value, and `consumed` tells the caller where to continue.
            return CopyOutString(text, n, n, total, true, true, target, bufLen, octetLength, status,
                                 consumed);
        case SQL_C_WCHAR:
            return CopyOutNarrowToWide(text, n, n, total, true, true, target, bufLen, octetLength, status,
                                       consumed);
        case SQL_C_BINARY:
            // Binary reads the same bytes without a terminator.
            return CopyOutString(text, n, n, total, false, true, target, bufLen, octetLength, status,
                                 consumed);
        default:
            // The text pointer serves both as the character access and as the trace text. `total`
            // and `consumed` do not apply here, so only the n bytes at hand are parsed.
            return TextToTarget(NarrowAt{text}, text, static_cast<size_t>(n), cType, target, octetLength,
                                status, scale, precision);
    }
}

ConvResult ConvertWCHAR(const void* text, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                        SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision,
                        SQLLEN* consumed) {
    if (DataPathTracing())
        Trace("ConvertWCHAR: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    if (n < 0) n = 0;
    // Lengths arrive in bytes, and an odd final byte is dropped for text targets: n 7 gives 3
    // units, or 6 bytes.
    const SQLLEN units = n / 2;
    switch (cType) {
        case SQL_C_CHAR: {
            // CopyOutWideToNarrow counts its source in units, so the byte total is halved;
            // SQL_NO_TOTAL passes through unchanged.
            SQLLEN totalUnits = total == SQL_NO_TOTAL ? SQL_NO_TOTAL : total / 2;
            return CopyOutWideToNarrow(text, units, units, totalUnits, true, true, target, bufLen,
                                       octetLength, status, consumed);
        }
        case SQL_C_WCHAR:
            return CopyOutWide(text, 2 * units, 2 * units, total, true, true, target, bufLen, octetLength,
                               status, consumed);
        case SQL_C_BINARY:
            // Binary copies all n bytes, an odd final byte included.
            return CopyOutString(text, n, n, total, false, true, target, bufLen, octetLength, status,
                                 consumed);
        default:
            // Null 8-bit text tells TraceParser to trace only the name; the parsers see `units`
            // 16-bit units.
            return TextToTarget(WideAt{text}, nullptr, static_cast<size_t>(units), cType, target, octetLength,
                                status, scale, precision);
    }
}
