// Date, time, timestamp and binary sources.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "convert/conv_internal.h"
#include "util/text.h"

using namespace dp;

namespace {

// Stores the reason in `status` and reports an error; each unsupported C type in this file ends
// here.
ConvResult Fail(Status& status, Status why) {
    status = why;
    return ConvResult::Error;
}

// Keeps a field to two digits so that PutPair never reads past the last pair of kPairs, at offset
// 198.
unsigned Cap99(unsigned v) {
    return v > 99 ? 99 : v;
}

// Drops the sign and caps at 9999, so the year always fills exactly four digits: -44 becomes
// "0044".
int YearField(int year) {
    int y = year < 0 ? -year : year;
    return y > 9999 ? 9999 : y;
}

// Pair v sits at offset 2*v, so 7 reads "07" and 42 reads "42".
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324"
    "25262728293031323334353637383940414243444546474849"
    "50515253545556575859606162636465666768697071727374"
    "75767778798081828384858687888990919293949596979899";

// The two digits of v (below 100) at p.
void PutPair(char* p, unsigned v) {
    // The caller must keep v below 100; Cap99 and the year split do this.
    std::memcpy(p, kPairs + static_cast<size_t>(2) * v, 2);
}

// "YYYY-MM-DD" at p; returns the end.
char* PutDate(char* p, int year, unsigned month, unsigned day) {
    // The four year digits go out as two pairs: 2024 becomes 20 and 24.
    const auto y = static_cast<unsigned>(YearField(year));
    PutPair(p, y / 100);
    PutPair(p + 2, y % 100);
    p[4] = '-';
    PutPair(p + 5, Cap99(month));
    p[7] = '-';
    PutPair(p + 8, Cap99(day));
    return p + 10;
}

// "HH:MM:SS" at p; returns the end.
char* PutTime(char* p, unsigned hour, unsigned minute, unsigned second) {
    PutPair(p, Cap99(hour));
    p[2] = ':';
    PutPair(p + 3, Cap99(minute));
    p[5] = ':';
    PutPair(p + 6, Cap99(second));
    return p + 8;
}

// The fixed-length text forms of dates and times: the whole text or 22003.
ConvResult CopyFixedText(const char* text, SQLLEN n, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                         SQLLEN* octetLength, Status& status) {
    // Both paths terminate the text and forbid truncation, so a buffer too small for the whole
    // text fails.
    if (cType == SQL_C_WCHAR) {
        return CopyOutNarrowToWide(text, n, 0, 0, true, false, target, bufLen, octetLength, status);
    }
    return CopyOutString(text, n, 0, 0, true, false, target, bufLen, octetLength, status);
}

}  // namespace

// Gives the local date with every time field zero; if localtime_r fails, the whole struct stays
// zero.
TIMESTAMP_STRUCT Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    TIMESTAMP_STRUCT ts{};
    if (localtime_r(&now, &local) == nullptr) return ts;
    // tm_year counts from 1900 and tm_mon from 0.
    ts.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    ts.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    ts.day = static_cast<SQLUSMALLINT>(local.tm_mday);
    return ts;
}

ConvResult ConvertBINARY(const void* bytes, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                         SQLLEN bufLen, SQLLEN* octetLength, Status& status, SQLLEN* consumed) {
    if (DataPathTracing())
        Trace("ConvertBINARY: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    // A negative length is treated as an empty value.
    if (n < 0) n = 0;
    if (cType == SQL_C_BINARY) {
        // Binary to binary is a plain copy that may be cut, with n as the piece length.
        return CopyOutString(bytes, n, n, total, false, true, target, bufLen, octetLength, status, consumed);
    }
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) return Fail(status, Status::RestrictedType);

    const bool wide = cType == SQL_C_WCHAR;
    const SQLLEN unit = wide ? 2 : 1;  // bytes per hex character
    if (octetLength != nullptr)
        *octetLength = total == SQL_NO_TOTAL ? SQL_NO_TOTAL : 2 * unit * (total != 0 ? total : n);
    if (consumed != nullptr) *consumed = 0;
    bool truncated = false;
    SQLLEN fit = n;
    // The output needs two characters per byte plus the terminator: narrow with n 3 needs 7, and
    // bufLen 6 gives fit (6-1)/2 = 2, which is "ABCD" and a NUL.
    if (bufLen < 2 * unit * n + unit) {
        truncated = true;
        if (bufLen < unit) {
            status = Status::Truncated;
            return ConvResult::Info;  // not even the terminator fits
        }
        fit = (bufLen - unit) / (2 * unit);
    } else if (total != SQL_NO_TOTAL && n < total) {
        truncated = true;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto* src = static_cast<const uint8_t*>(bytes);
    for (SQLLEN i = 0; i < fit; ++i) {
        // The high nibble comes first, so byte 0x3C gives "3C".
        char hi = kHex[src[i] >> 4], lo = kHex[src[i] & 0x0F];
        if (wide) {
            PutUnit(target, static_cast<size_t>(2 * i), static_cast<uint16_t>(hi));
            PutUnit(target, static_cast<size_t>(2 * i + 1), static_cast<uint16_t>(lo));
        } else {
            static_cast<char*>(target)[2 * i] = hi;
            static_cast<char*>(target)[2 * i + 1] = lo;
        }
    }
    if (wide) {
        // The terminator goes right after the last pair, at unit 2*fit.
        PutUnit(target, static_cast<size_t>(2 * fit), 0);
    } else {
        static_cast<char*>(target)[2 * fit] = '\0';
    }
    // This counts source bytes, not hex characters, so the next piece starts after the bytes
    // shown.
    if (consumed != nullptr) *consumed = fit;
    if (truncated) {
        status = Status::Truncated;
        return ConvResult::Info;
    }
    return ConvResult::Ok;
}

ConvResult ConvertDATE(const DATE_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status) {
    if (DataPathTracing())
        Trace("ConvertDATE: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            // Holds the 10 characters of the date and the NUL that PutDate's end receives.
            char text[16];
            *PutDate(text, value.year, value.month, value.day) = '\0';
            return CopyFixedText(text, 10, cType, target, bufLen, octetLength, status);
        }
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE:
            // DATE_STRUCT is three 16-bit fields, 6 bytes, copied as it stands.
            return PutFixedOk(&value, 6, target, octetLength);
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            // Value-initialization leaves the time and fraction at zero.
            TIMESTAMP_STRUCT ts{};
            ts.year = value.year;
            ts.month = value.month;
            ts.day = value.day;
            return PutFixedOk(&ts, 16, target, octetLength);
        }
        case SQL_C_BINARY:
            // The struct's own bytes are copied, with no terminator and no cut allowed.
            return CopyOutString(&value, 6, 0, 0, false, false, target, bufLen, octetLength, status);
        default:
            return Fail(status, Status::RestrictedType);
    }
}

ConvResult ConvertTIME(const TIME_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status) {
    if (DataPathTracing())
        Trace("ConvertTIME: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            char text[16];
            *PutTime(text, value.hour, value.minute, value.second) = '\0';
            return CopyFixedText(text, 8, cType, target, bufLen, octetLength, status);
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME:
            // TIME_STRUCT is also three 16-bit fields, 6 bytes.
            return PutFixedOk(&value, 6, target, octetLength);
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            // A time of day becomes a moment of today, as ODBC has it.
            TIMESTAMP_STRUCT ts = Today();
            // The fraction stays zero, as Today leaves it.
            ts.hour = value.hour;
            ts.minute = value.minute;
            ts.second = value.second;
            return PutFixedOk(&ts, 16, target, octetLength);
        }
        case SQL_C_BINARY:
            return CopyOutString(&value, 6, 0, 0, false, false, target, bufLen, octetLength, status);
        default:
            return Fail(status, Status::RestrictedType);
    }
}

// Writes the 19 characters "YYYY-MM-DD HH:MM:SS", then "." and `scale` fraction digits when scale
// is positive, and returns the length without the terminator: scale 3 with fraction 123456789
// gives ".123" and 23.
size_t dp::TimestampText(const TIMESTAMP_STRUCT& value, int scale, char* out) {
    char* end = PutDate(out, value.year, value.month, value.day);
    *end++ = ' ';
    end = PutTime(end, value.hour, value.minute, value.second);
    if (scale > 0) {
        // The fraction field counts nanoseconds: scale s shows the first s
        // of its nine digits, all nine written (`out` has room for them).
        const unsigned fraction = value.fraction > 999999999u ? 999999999u : value.fraction;
        *end++ = '.';
        *end = static_cast<char>('0' + fraction / 100000000);
        PutEightDigits(end + 1, fraction % 100000000);
        // Only `scale` digits are kept: the terminator written at `end` hides the rest of the
        // nine, and a scale above 9 counts as 9.
        end += scale > 9 ? 9 : scale;
    }
    *end = '\0';
    return static_cast<size_t>(end - out);
}

ConvResult ConvertTIMESTAMP(const TIMESTAMP_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                            SQLLEN* octetLength, int scale, Status& status) {
    if (DataPathTracing()) {
        Trace("ConvertTIMESTAMP: precision,scale (%ld,%ld) to %s", static_cast<long>(bufLen),
              static_cast<long>(scale), CTypeName(cType));
    }
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            char text[kTimestampTextSize];
            // A scale of zero or less leaves the text without a point.
            const size_t n = TimestampText(value, scale, text);
            if (DataPathTracing()) Trace("ConvertTIMESTAMP temBuf string = %s", text);
            // Date and time to the second must fit; fraction digits may be cut.
            return CopyOutNumberText(text, n, cType == SQL_C_WCHAR, target, bufLen, octetLength, status);
        }
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE: {
            // Only the date part is kept.
            DATE_STRUCT d{value.year, value.month, value.day};
            PutFixed(&d, 6, target, octetLength);
            // The date is written even when a time part is dropped, and the result is then
            // reported as info rather than an error.
            if (value.hour != 0 || value.minute != 0 || value.second != 0 || value.fraction != 0) {
                status = Status::FractionTruncated;
                return ConvResult::Info;
            }
            return ConvResult::Ok;
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME: {
            TIME_STRUCT t{value.hour, value.minute, value.second};
            PutFixed(&t, 6, target, octetLength);
            // The fraction is the only field a TIME_STRUCT cannot hold, so only it counts as lost.
            if (value.fraction != 0) {
                status = Status::FractionTruncated;
                return ConvResult::Info;
            }
            return ConvResult::Ok;
        }
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
            // The value goes out whole, as the 16-byte TIMESTAMP_STRUCT.
            return PutFixedOk(&value, 16, target, octetLength);
        case SQL_C_BINARY:
            // The raw 16 bytes are copied unterminated, and a buffer too small for them fails.
            return CopyOutString(&value, 16, 0, 0, false, false, target, bufLen, octetLength, status);
        default:
            return Fail(status, Status::RestrictedType);
    }
}
