// Numeric sources: 8-, 16- and 32-bit integers and single and double floats
// to every C type, and the double-to-NUMERIC conversion.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "convert/conv_internal.h"

using namespace dp;

namespace {

constexpr IntegerRange kRanges[] = {
    {SQL_C_BIT, 0, 1, 1, 2.0},
    {SQL_C_TINYINT, INT8_MIN, INT8_MAX, 1, 128.0},
    {SQL_C_STINYINT, INT8_MIN, INT8_MAX, 1, 128.0},
    {SQL_C_UTINYINT, 0, UINT8_MAX, 1, 256.0},
    {SQL_C_SHORT, INT16_MIN, INT16_MAX, 2, 32768.0},
    {SQL_C_SSHORT, INT16_MIN, INT16_MAX, 2, 32768.0},
    {SQL_C_USHORT, 0, UINT16_MAX, 2, 65536.0},
    {SQL_C_LONG, INT32_MIN, INT32_MAX, 4, 2147483648.0},
    {SQL_C_SLONG, INT32_MIN, INT32_MAX, 4, 2147483648.0},
    {SQL_C_ULONG, 0, UINT32_MAX, 4, 4294967296.0},
    {SQL_C_SBIGINT, INT64_MIN, INT64_MAX, 8, 9223372036854775808.0},
    {SQL_C_UBIGINT, 0, UINT64_MAX, 8, 18446744073709551616.0},
};

ConvResult Fail(Status& status, Status why) {
    status = why;
    return ConvResult::Error;
}

// Every integer source, its value exact in 64 bits. `raw` is the element's
// own bytes for SQL_C_BINARY.
ConvResult IntegerSource(int64_t value, const void* raw, int rawSize, SQLSMALLINT cType, void* target,
                         SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision,
                         int defaultPrecision) {
    if (const IntegerRange* r = IntegerCType(cType)) {
        // A negative value never reaches an unsigned target as its bit pattern.
        if (value < r->minimum || (value > 0 && static_cast<uint64_t>(value) > r->maximum)) {
            return Fail(status, Status::OutOfRange);
        }
        return PutFixedOk(&value, r->size, target, octetLength);  // little-endian: the low bytes
    }
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            char text[24];
            auto res = std::to_chars(text, text + sizeof text, value);
            return CopyOutNumberText(text, static_cast<size_t>(res.ptr - text), cType == SQL_C_WCHAR, target,
                                     bufLen, octetLength, status);
        }
        case SQL_C_BINARY:
            return CopyOutString(raw, rawSize, 0, 0, false, false, target, bufLen, octetLength, status);
        case SQL_C_FLOAT: {
            auto f = static_cast<float>(value);
            return PutFixedOk(&f, 4, target, octetLength);
        }
        case SQL_C_DOUBLE: {
            auto d = static_cast<double>(value);
            return PutFixedOk(&d, 8, target, octetLength);
        }
        case SQL_C_NUMERIC: {
            SQL_NUMERIC_STRUCT num;
            u128 magnitude =
                value < 0 ? static_cast<u128>(0 - static_cast<uint64_t>(value)) : static_cast<u128>(value);
            ConvResult res = DecimalToNumeric(DecimalFromInteger(magnitude, value < 0), scale, precision,
                                              defaultPrecision, &num, status);
            if (res == ConvResult::Error) return res;
            PutFixed(&num, sizeof num, target, octetLength);
            return res;
        }
        default:
            return Fail(status, Status::RestrictedType);
    }
}

// The shortest decimal text that reads back as a single float.
DecimalNum DecimalFromFloat(float x) {
    char text[48];
    auto res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    DecimalNum d;
    ParseDecimal(NarrowAt{text}, static_cast<size_t>(res.ptr - text), true, &d);
    return d;
}

// x as "%.*g" writes it with `style` digits (17 for a double, 8 for a
// float: the same choice between plain and exponent form), but only with
// as many significant digits as read back as x. `out` holds 64 bytes.
template <class Floating>
size_t ShortestText(Floating x, int style, char* out) {
    char buf[48];
    const char* sci = buf;
    const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    const char* e = std::find(sci, end, 'e');
    if (e == end) return static_cast<size_t>(std::copy(sci, end, out) - out);  // inf, nan
    // The exponent: its sign, then at least two digits.
    int exponent = 0;
    for (const char* q = e + 2; q != end; ++q) exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-') exponent = -exponent;
    if (exponent < -4 || exponent >= style) return static_cast<size_t>(std::copy(sci, end, out) - out);
    // The plain form: the shortest digits ("d" or "d.ddd" before the 'e')
    // with the point moved.
    char* p = out;
    const char* d = sci;
    if (*d == '-') *p++ = *d++;
    const char first = *d;
    const char* rest = d + 1 < e ? d + 2 : e;  // the digits after the first
    const auto restCount = static_cast<size_t>(e - rest);
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, -exponent - 1, '0');
        *p++ = first;
        p = std::copy(rest, e, p);
    } else {
        const auto whole = static_cast<size_t>(exponent);  // whole digits after the first
        *p++ = first;
        if (restCount <= whole) {
            p = std::copy(rest, e, p);
            p = std::fill_n(p, whole - restCount, '0');
        } else {
            p = std::copy(rest, rest + whole, p);
            *p++ = '.';
            p = std::copy(rest + whole, e, p);
        }
    }
    return static_cast<size_t>(p - out);
}

ConvResult FloatingSource(double value, bool single, const void* raw, SQLSMALLINT cType, void* target,
                          SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision) {
    if (const IntegerRange* r = IntegerCType(cType)) {
        // Range tested on the whole part, which is what the target keeps; a
        // bit takes no value below 0, not even -0.5 whose whole part is 0.
        double whole = std::trunc(value);
        if (std::isnan(value) || whole < static_cast<double>(r->minimum) || whole >= r->upperExclusive ||
            (cType == SQL_C_BIT && value < 0)) {
            return Fail(status, Status::OutOfRange);
        }
        uint64_t bits =
            whole < 0 ? static_cast<uint64_t>(static_cast<int64_t>(whole)) : static_cast<uint64_t>(whole);
        PutFixed(&bits, r->size, target, octetLength);
        if (whole != value) {
            status = Status::FractionTruncated;
            return ConvResult::Info;
        }
        return ConvResult::Ok;
    }
    switch (cType) {
        case SQL_C_FLOAT:
            return DoubleToFloat(value, target, octetLength, status);
        case SQL_C_DOUBLE:
            return PutFixedOk(&value, 8, target, octetLength);
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            // The shortest text that reads back as the same value, in the
            // form of "%g": a REAL's own digits (0.3, not the 0.30000001 of
            // eight digits or the widened double's 0.30000001192092896).
            char text[64];
            const size_t n =
                single ? ShortestText(static_cast<float>(value), 8, text) : DoubleText(value, text);
            return CopyOutNumberText(text, n, cType == SQL_C_WCHAR, target, bufLen, octetLength, status);
        }
        case SQL_C_BINARY:
            return CopyOutString(raw, single ? 4 : 8, 0, 0, false, false, target, bufLen, octetLength,
                                 status);
        case SQL_C_NUMERIC: {
            SQL_NUMERIC_STRUCT num;
            ConvResult res;
            if (single) {
                if (!std::isfinite(value)) return Fail(status, Status::OutOfRange);
                res = DecimalToNumeric(DecimalFromFloat(static_cast<float>(value)), scale, precision, 7, &num,
                                       status);
            } else {
                res = DoubleToNumeric(value, &num, scale, precision, status);
            }
            if (res == ConvResult::Error) return res;
            PutFixed(&num, sizeof num, target, octetLength);
            return res;
        }
        default:
            return Fail(status, Status::RestrictedType);
    }
}

}  // namespace

size_t dp::DoubleText(double x, char* out) {
    size_t n = 0;
    return ShortestPlainText(x, out, &n) ? n : ShortestText(x, 17, out);
}

ConvResult dp::DoubleToFloat(double value, void* target, SQLLEN* octetLength, Status& status) {
    // Beyond the float range either way, a nonzero value that would become
    // 0 included, is out of range; within it, rounding to the nearest float
    // is no truncation.
    const auto f = static_cast<float>(value);
    if (std::isfinite(value) && (std::fabs(value) > FLT_MAX || (value != 0 && f == 0)))
        return Fail(status, Status::OutOfRange);
    return PutFixedOk(&f, 4, target, octetLength);
}

const IntegerRange* IntegerCType(SQLSMALLINT cType) {
    for (const auto& r : kRanges) {
        if (r.cType == cType) return &r;
    }
    return nullptr;
}

void TrimTrailingPoint(char* text) {
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
}

double IntPower(double x, int n) {
    double r = 1;
    for (int i = 0; i < (n < 0 ? -n : n); ++i) r = n < 0 ? r / x : r * x;
    return r;
}

ConvResult DoubleToNumeric(double x, SQL_NUMERIC_STRUCT* out, int scale, int precision, Status& status) {
    if (DataPathTracing()) Trace("DoubleToNumeric: %e", x);
    if (!std::isfinite(x)) return Fail(status, Status::OutOfRange);
    return DecimalToNumeric(DecimalFromDouble(x), scale, precision, 15, out, status);
}

ConvResult ConvertBYTE(uint8_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status, int scale, int precision) {
    if (DataPathTracing())
        Trace("ConvertBYTE: retBufferLength(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    int64_t v = isSigned ? static_cast<int8_t>(value) : value;
    return IntegerSource(v, &value, 1, cType, target, bufLen, octetLength, status, scale, precision, 2);
}

ConvResult ConvertSHORT(uint16_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                        SQLLEN* octetLength, Status& status, int scale, int precision) {
    if (DataPathTracing())
        Trace("ConvertSHORT: value(%ld) to %s", static_cast<long>(bufLen), CTypeName(cType));
    int64_t v = isSigned ? static_cast<int16_t>(value) : value;
    return IntegerSource(v, &value, 2, cType, target, bufLen, octetLength, status, scale, precision, 4);
}

ConvResult ConvertLONG(uint32_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status, int scale, int precision) {
    int64_t v = isSigned ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
    return IntegerSource(v, &value, 4, cType, target, bufLen, octetLength, status, scale, precision, 9);
}

ConvResult ConvertFLOAT(float value, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* octetLength,
                        Status& status, int scale, int precision) {
    if (DataPathTracing()) {
        char text[kFormatDoubleSize];
        FormatDouble(text, value, 8);
        Trace("ConvertFLOAT: value (%s) to %s", text, CTypeName(cType));
    }
    return FloatingSource(value, true, &value, cType, target, bufLen, octetLength, status, scale, precision);
}

ConvResult ConvertDOUBLE(double value, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* octetLength,
                         Status& status, int scale, int precision) {
    if (DataPathTracing()) {
        char text[kFormatDoubleSize];
        FormatDouble(text, value, 17);
        Trace("ConvertDOUBLE: value (%s) to %s", text, CTypeName(cType));
    }
    return FloatingSource(value, false, &value, cType, target, bufLen, octetLength, status, scale, precision);
}
