// The conversion matrix, parameter direction: every Derby column type a
// parameter can reach x the C types an application binds x values at the
// edges of each conversion, sent four ways (one parameter, a row-wise array,
// a column-wise array, data at execution). The outcome of each cell comes
// from ODBC's "Converting Data from C to SQL Data Types" tables, written
// below as data (kRules), not from the driver: the value stored, or the
// SQLSTATE of the refusal with nothing stored. Every value stored is
// compared in the same run with what plain JDBC stores for the same value
// (a Java procedure with the setter of the column's Java type).
//
// The results direction reads every stored value back as text on every
// path, and as each number, date, time and GUID C type, against ODBC's
// SQL-to-C tables applied to JDBC's text of the same value.
//
// Output parameters read every stored value through a procedure's OUT
// parameter as the results direction reads it.
//
// INOUT parameters send every source as the parameter pass does and read
// it back in its own C type.
//
// What it cannot draw: interval and GUID columns (Derby has none), OUT and
// INOUT parameters of LOB type (Derby's Java procedures take none),
// SQL_C_NUMERIC sources of INOUT parameters, SQL_C_BINARY results of columns that
// are no numbers, SQL_C_NUMERIC with a precision or scale of the
// application's (other tests read those), LOB values long enough to come
// in many blocks (compared by other tests piece by piece), and the lengths
// of character targets (Derby's own 22001 decides those).
// CI sends each cell as one parameter and one of the other three ways in
// turn; TARVEX_MATRIX=full (the soak run) sends every cell all four ways
// and adds every integer boundary of the integer C types.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

// ---------------------------------------------------------------- targets

enum class Tgt { Int, Dec, Dbl, Real, Bit, Char, Date, Time, Stamp, Bin };

struct Target {
    const char* ddl;
    Tgt family;
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    SQLSMALLINT digits;
    const char* jdbcSetter;
    long double lo, hi;  // Int range
};

const Target kTargets[] = {
    {"SMALLINT", Tgt::Int, SQL_SMALLINT, 5, 0, "short", -32768.0L, 32767.0L},
    {"INTEGER", Tgt::Int, SQL_INTEGER, 10, 0, "int", -2147483648.0L, 2147483647.0L},
    {"BIGINT", Tgt::Int, SQL_BIGINT, 19, 0, "long", -9223372036854775808.0L, 9223372036854775807.0L},
    {"DECIMAL(31,8)", Tgt::Dec, SQL_DECIMAL, 31, 8, "decimal", 0, 0},
    {"DOUBLE", Tgt::Dbl, SQL_DOUBLE, 15, 0, "double", 0, 0},
    {"REAL", Tgt::Real, SQL_REAL, 7, 0, "float", 0, 0},
    {"BOOLEAN", Tgt::Bit, SQL_BIT, 1, 0, "boolean", 0, 0},
    {"VARCHAR(40)", Tgt::Char, SQL_VARCHAR, 40, 0, "string", 0, 0},
    {"DATE", Tgt::Date, SQL_TYPE_DATE, 10, 0, "date", 0, 0},
    {"TIME", Tgt::Time, SQL_TYPE_TIME, 8, 0, "time", 0, 0},
    {"TIMESTAMP", Tgt::Stamp, SQL_TYPE_TIMESTAMP, 29, 9, "timestamp", 0, 0},
    {"VARCHAR(16) FOR BIT DATA", Tgt::Bin, SQL_VARBINARY, 16, 0, "bytes", 0, 0},
    {"LONG VARCHAR FOR BIT DATA", Tgt::Bin, SQL_LONGVARBINARY, 32700, 0, "bytes", 0, 0},
    {"CLOB(1K)", Tgt::Char, SQL_LONGVARCHAR, 1024, 0, "string", 0, 0},
    {"BLOB(1K)", Tgt::Bin, SQL_LONGVARBINARY, 1024, 0, "bytes", 0, 0},
};

// ---------------------------------------------------------------- sources

// The C type families of ODBC's C-to-SQL tables.
enum class Src { Char, Number, Date, Time, Stamp, Binary };

// What a source value means, as the tables read it: a numeric literal (its
// exact decimal text), a date/time literal or structure (its fields), or
// neither.
struct Source {
    std::string label;
    SQLSMALLINT cType;
    std::string bytes;     // the C value as bound
    std::string number;    // exact decimal value, "" when none
    std::string dateTime;  // "YYYY-MM-DD", "hh:mm:ss" or "YYYY-MM-DD hh:mm:ss[.f]", "" when none
    bool validStruct = true;
    std::string text;  // what a character column stores, "" when the tables give no text
};

Src FamilyOf(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
            return Src::Char;
        case SQL_C_TYPE_DATE:
            return Src::Date;
        case SQL_C_TYPE_TIME:
            return Src::Time;
        case SQL_C_TYPE_TIMESTAMP:
            return Src::Stamp;
        case SQL_C_BINARY:
            return Src::Binary;
        default:
            return Src::Number;
    }
}

template <typename T>
std::string Raw(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string Shortest(double d) {
    char b[64];
    return std::string(b, std::to_chars(b, b + sizeof b, d).ptr);
}
std::string ShortestF(float f) {
    char b[64];
    return std::string(b, std::to_chars(b, b + sizeof b, f).ptr);
}

Source Text(const std::string& t, const std::string& number, const std::string& dateTime = "") {
    return {"'" + t + "'", SQL_C_CHAR, t, number, dateTime, true, t};
}
Source Wide(const std::string& ascii, const std::string& number, const std::string& dateTime = "") {
    std::string units;
    for (char c : ascii) units += std::string{c, '\0'};
    return {"L'" + ascii + "'", SQL_C_WCHAR, units, number, dateTime, true, ascii};
}
Source Long(int32_t v) {
    return {
        "SLONG " + std::to_string(v), SQL_C_SLONG, Raw(v), std::to_string(v), "", true, std::to_string(v)};
}
Source Big(int64_t v) {
    return {"SBIGINT " + std::to_string(v),
            SQL_C_SBIGINT,
            Raw(v),
            std::to_string(v),
            "",
            true,
            std::to_string(v)};
}
Source Dbl(double v) {
    return {"DOUBLE " + Shortest(v), SQL_C_DOUBLE, Raw(v), Shortest(v), "", true, Shortest(v)};
}
Source Flt(float v) {
    return {"FLOAT " + ShortestF(v), SQL_C_FLOAT, Raw(v), ShortestF(v), "", true, ShortestF(v)};
}
// What a float is as a double: the value a DOUBLE column receives.
std::string FloatAsDouble(const std::string& number) {
    return Shortest(static_cast<double>(std::strtof(number.c_str(), nullptr)));
}
Source Bit(uint8_t v) {
    return {"BIT " + std::to_string(v), SQL_C_BIT, Raw(v), std::to_string(v), "", true, std::to_string(v)};
}
// SQL_NUMERIC_STRUCT of an integer magnitude at a scale.
Source Numeric(uint64_t magnitude, int scale, bool negative, const std::string& exact,
               const std::string& text) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = negative ? 0 : 1;
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return {"NUMERIC " + text, SQL_C_NUMERIC, Raw(n), exact, "", true, text};
}
Source DateS(int y, int m, int d) {
    DATE_STRUCT v{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
    char t[32];
    snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
    const bool valid = y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
    return {std::string("DATE_STRUCT ") + t, SQL_C_TYPE_DATE, Raw(v), "", t, valid, valid ? t : ""};
}
Source TimeS(int h, int m, int s) {
    TIME_STRUCT v{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)};
    char t[32];
    snprintf(t, sizeof t, "%02d:%02d:%02d", h, m, s);
    return {std::string("TIME_STRUCT ") + t, SQL_C_TYPE_TIME, Raw(v), "", t, true, t};
}
Source StampS(int y, int mo, int d, int h, int mi, int s, uint32_t ns, const std::string& text) {
    TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(y),
                       static_cast<SQLUSMALLINT>(mo),
                       static_cast<SQLUSMALLINT>(d),
                       static_cast<SQLUSMALLINT>(h),
                       static_cast<SQLUSMALLINT>(mi),
                       static_cast<SQLUSMALLINT>(s),
                       ns};
    return {"TIMESTAMP_STRUCT " + text, SQL_C_TYPE_TIMESTAMP, Raw(v), "", text, true, text};
}
Source Bytes(const std::string& b, const std::string& hex) {
    return {"BINARY " + hex, SQL_C_BINARY, b, "", "", true, ""};
}

std::vector<Source> Sources(bool full) {
    std::vector<Source> s = {
        // Numeric literals, blanks, exponents, fractions, and what is none.
        Text("7", "7"),
        Text(" 12 ", "12"),
        Text("1.5", "1.5"),
        Text("-2.50", "-2.5"),
        Text("1e3", "1000"),
        Text("0.000000001", "0.000000001"),
        Text("12345.678", "12345.678"),
        Text("32768", "32768"),
        Text("-9223372036854775808", "-9223372036854775808"),
        Text("9223372036854775808", "9223372036854775808"),
        Text("0", "0"),
        Text("1", "1"),
        Text(" 1", "1"),
        Text("2", "2"),
        Text("10", "10"),
        Text("0.5", "0.5"),
        Text("abc", ""),
        Text("yes", ""),
        Text("NaN", ""),
        Text("Infinity", ""),
        Text("1,5", ""),
        Text("$12", ""),
        Text("", ""),
        Text("caf\xff", ""),
        // Date and time literals, and text that is no literal of the kind.
        Text("2024-02-29", "", "2024-02-29"),
        Text("10:20:30", "", "10:20:30"),
        Text("2024-02-29 10:20:30", "", "2024-02-29 10:20:30"),
        Text("2024-02-29 00:00:00", "", "2024-02-29 00:00:00"),
        Text("2024-02-29 10:20:30.5", "", "2024-02-29 10:20:30.5"),
        Text("2024-02-29 10:20:30.1234567891", "", "2024-02-29 10:20:30.1234567891"),
        Text("{d '2024-03-01'}", "", "2024-03-01"),
        Text("{t '23:59:59'}", "", "23:59:59"),
        Text("{ts '2024-03-01 01:02:03'}", "", "2024-03-01 01:02:03"),
        Text("{ts '2024-03-01 01:02:03.1234567891'}", "", "2024-03-01 01:02:03.1234567891"),
        // Malformed escapes and impossible dates and times: no valid literal.
        Text("2023-02-29", ""),
        Text("{d '2024-02-30'}", ""),
        Text("{d '2024-13-01'}", ""),
        Text("{t '24:00:00'}", ""),
        Text("{ts '2024-03-01 10:61:00'}", ""),
        Text("{d 2024-03-01}", ""),
        Text("{t '10:20'}", ""),
        Text("{ts '2024-03-01 01:02:03.'}", ""),
        Wide("{d '2023-02-29'}", ""),
        // Hexadecimal text for a binary column.
        Text("0aFF", ""),
        Wide("0aFF", ""),
        Wide("1.5", "1.5"),
        Wide("2024-02-29", "", "2024-02-29"),
        // Numbers.
        Long(0),
        Long(1),
        Long(-1),
        Long(2),
        Long(32767),
        Long(32768),
        Long(-32769),
        Long(2147483647),
        Big(-1),
        Big(std::numeric_limits<int64_t>::min()),
        Big(std::numeric_limits<int64_t>::max()),
        Dbl(2.5),
        Dbl(0.5),
        Dbl(-0.0),
        Dbl(1e16),
        Dbl(0.30000000000000004),
        Dbl(-32768.0),
        Dbl(3e38),
        Dbl(1e300),
        Dbl(9.2233720368547758e18),
        Flt(0.1f),
        Flt(16777216.0f),
        Bit(0),
        Bit(1),
        Numeric(12345678, 3, false, "12345.678", "12345.678"),
        Numeric(1, 9, false, "0.000000001", "0.000000001"),
        Numeric(150, 2, true, "-1.5", "-1.50"),
        Numeric(42, 0, false, "42", "42"),
        // Dates and times as structures.
        DateS(2024, 2, 29),
        DateS(0, 1, 1),
        TimeS(10, 20, 30),
        StampS(2024, 2, 29, 0, 0, 0, 0, "2024-02-29 00:00:00"),
        StampS(2024, 2, 29, 10, 20, 30, 0, "2024-02-29 10:20:30"),
        StampS(2024, 2, 29, 10, 20, 30, 500000000, "2024-02-29 10:20:30.5"),
        // Bytes.
        Bytes(std::string("\x01\xfe", 2), "01FE"),
    };
    if (full) {
        for (int64_t edge :
             {int64_t{-129}, int64_t{-128}, int64_t{127}, int64_t{128}, int64_t{255}, int64_t{-32768},
              int64_t{65535}, int64_t{-2147483648LL}, int64_t{2147483648LL}, int64_t{4294967295LL}}) {
            s.push_back(Big(edge));
            s.push_back(Text(std::to_string(edge), std::to_string(edge)));
            s.push_back(Dbl(static_cast<double>(edge) + 0.5));
        }
    }
    return s;
}

// ---------------------------------------------------------------- the tables

// What decides a cell, in the words of ODBC's tables.
enum class Cond {
    Always,
    NotNumericLiteral,  // the text is not a numeric-literal
    WholeDigitsLost,    // conversion would lose whole digits
    FractionLost,       // fractional digits truncated
    BitOutOfRange,      // the value is < 0 or >= 2
    BitFraction,        // the value is > 0, < 2 and not 1
    NotDateLiteral,     // not a date-literal nor a timestamp-literal
    NotTimeLiteral,     // not a time-literal nor a timestamp-literal
    NotStampLiteral,    // not a timestamp-, date- nor time-literal
    TimeNonZero,        // the time fields are not zero
    FractionNonZero,    // fractional seconds are not zero
    FractionTruncated,  // fractional seconds beyond nanoseconds
    InvalidStruct,      // the structure holds no valid date
    NotHex,             // the text is not hexadecimal digits
    BadEncoding,        // the text is not valid in its encoding
};

struct Rule {
    Src from;
    Tgt to;
    Cond when;
    const char* outcome;  // "" stored, "-" stored as given, else the SQLSTATE
};

// First matching rule wins. A (source, target) pair without a rule is a
// conversion the tables do not give: 07006.
const Rule kRules[] = {
    // C character data (SQL_C_CHAR, SQL_C_WCHAR).
    {Src::Char, Tgt::Char, Cond::BadEncoding, "22018"},
    {Src::Char, Tgt::Char, Cond::Always, ""},
    {Src::Char, Tgt::Int, Cond::NotNumericLiteral, "22018"},
    {Src::Char, Tgt::Int, Cond::WholeDigitsLost, "22003"},
    {Src::Char, Tgt::Int, Cond::FractionLost, "22001"},
    {Src::Char, Tgt::Int, Cond::Always, ""},
    {Src::Char, Tgt::Dec, Cond::NotNumericLiteral, "22018"},
    {Src::Char, Tgt::Dec, Cond::WholeDigitsLost, "22003"},
    {Src::Char, Tgt::Dec, Cond::FractionLost, "22001"},
    {Src::Char, Tgt::Dec, Cond::Always, ""},
    {Src::Char, Tgt::Dbl, Cond::NotNumericLiteral, "22018"},
    {Src::Char, Tgt::Dbl, Cond::WholeDigitsLost, "22003"},
    {Src::Char, Tgt::Dbl, Cond::Always, ""},
    {Src::Char, Tgt::Real, Cond::NotNumericLiteral, "22018"},
    {Src::Char, Tgt::Real, Cond::WholeDigitsLost, "22003"},
    {Src::Char, Tgt::Real, Cond::Always, ""},
    {Src::Char, Tgt::Bit, Cond::NotNumericLiteral, "22018"},
    {Src::Char, Tgt::Bit, Cond::BitOutOfRange, "22003"},
    {Src::Char, Tgt::Bit, Cond::BitFraction, "22001"},
    {Src::Char, Tgt::Bit, Cond::Always, ""},
    {Src::Char, Tgt::Date, Cond::NotDateLiteral, "22018"},
    {Src::Char, Tgt::Date, Cond::TimeNonZero, "22008"},
    {Src::Char, Tgt::Date, Cond::Always, ""},
    {Src::Char, Tgt::Time, Cond::NotTimeLiteral, "22018"},
    {Src::Char, Tgt::Time, Cond::FractionNonZero, "22008"},
    {Src::Char, Tgt::Time, Cond::Always, ""},
    {Src::Char, Tgt::Stamp, Cond::NotStampLiteral, "22018"},
    {Src::Char, Tgt::Stamp, Cond::FractionTruncated, "22008"},
    {Src::Char, Tgt::Stamp, Cond::Always, ""},
    {Src::Char, Tgt::Bin, Cond::NotHex, "22018"},
    {Src::Char, Tgt::Bin, Cond::Always, ""},
    // C numbers (integers, SQL_C_BIT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_NUMERIC).
    {Src::Number, Tgt::Char, Cond::Always, ""},
    {Src::Number, Tgt::Int, Cond::WholeDigitsLost, "22003"},
    {Src::Number, Tgt::Int, Cond::FractionLost, "22001"},
    {Src::Number, Tgt::Int, Cond::Always, ""},
    {Src::Number, Tgt::Dec, Cond::WholeDigitsLost, "22003"},
    {Src::Number, Tgt::Dec, Cond::FractionLost, "22001"},
    {Src::Number, Tgt::Dec, Cond::Always, ""},
    {Src::Number, Tgt::Dbl, Cond::WholeDigitsLost, "22003"},
    {Src::Number, Tgt::Dbl, Cond::Always, ""},
    {Src::Number, Tgt::Real, Cond::WholeDigitsLost, "22003"},
    {Src::Number, Tgt::Real, Cond::Always, ""},
    {Src::Number, Tgt::Bit, Cond::BitOutOfRange, "22003"},
    {Src::Number, Tgt::Bit, Cond::BitFraction, "22001"},
    {Src::Number, Tgt::Bit, Cond::Always, ""},
    // SQL_C_TYPE_DATE.
    {Src::Date, Tgt::Char, Cond::InvalidStruct, "22008"},
    {Src::Date, Tgt::Char, Cond::Always, ""},
    {Src::Date, Tgt::Date, Cond::InvalidStruct, "22007"},
    {Src::Date, Tgt::Date, Cond::Always, ""},
    {Src::Date, Tgt::Stamp, Cond::InvalidStruct, "22007"},
    {Src::Date, Tgt::Stamp, Cond::Always, ""},
    // SQL_C_TYPE_TIME (a timestamp takes today's date).
    {Src::Time, Tgt::Char, Cond::Always, ""},
    {Src::Time, Tgt::Time, Cond::Always, ""},
    {Src::Time, Tgt::Stamp, Cond::Always, ""},
    // SQL_C_TYPE_TIMESTAMP.
    {Src::Stamp, Tgt::Char, Cond::Always, ""},
    {Src::Stamp, Tgt::Date, Cond::TimeNonZero, "22008"},
    {Src::Stamp, Tgt::Date, Cond::Always, ""},
    {Src::Stamp, Tgt::Time, Cond::FractionNonZero, "22008"},
    {Src::Stamp, Tgt::Time, Cond::Always, ""},
    {Src::Stamp, Tgt::Stamp, Cond::Always, ""},
    // SQL_C_BINARY to binary (to other types it hands over its bytes as
    // they stand; the matrix leaves those cells out).
    {Src::Binary, Tgt::Bin, Cond::Always, ""},
    {Src::Binary, Tgt::Char, Cond::Always, "skip"},
    {Src::Binary, Tgt::Int, Cond::Always, "skip"},
    {Src::Binary, Tgt::Dec, Cond::Always, "skip"},
    {Src::Binary, Tgt::Dbl, Cond::Always, "skip"},
    {Src::Binary, Tgt::Real, Cond::Always, "skip"},
    {Src::Binary, Tgt::Bit, Cond::Always, "skip"},
    {Src::Binary, Tgt::Date, Cond::Always, "skip"},
    {Src::Binary, Tgt::Time, Cond::Always, "skip"},
    {Src::Binary, Tgt::Stamp, Cond::Always, "skip"},
};

// An exact decimal: sign, whole digits, fraction digits (no padding zeros).
struct Exact {
    bool negative = false;
    std::string whole, fraction;
};

Exact ExactOf(const std::string& number) {
    Exact e;
    size_t i = 0;
    if (!number.empty() && number[0] == '-') e.negative = true, i = 1;
    // Shortest double text may carry an exponent.
    const size_t ex = number.find_first_of("eE");
    std::string mantissa = number.substr(i, ex == std::string::npos ? std::string::npos : ex - i);
    long shift = ex == std::string::npos ? 0 : std::stol(number.substr(ex + 1));
    const size_t dot = mantissa.find('.');
    std::string digits = mantissa;
    long point = static_cast<long>(mantissa.size());
    if (dot != std::string::npos) digits.erase(dot, 1), point = static_cast<long>(dot);
    point += shift;
    if (point <= 0) {
        e.fraction = std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<long>(digits.size())) {
        e.whole = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        e.whole = digits.substr(0, static_cast<size_t>(point));
        e.fraction = digits.substr(static_cast<size_t>(point));
    }
    e.whole.erase(0, e.whole.find_first_not_of('0') == std::string::npos ? e.whole.size()
                                                                         : e.whole.find_first_not_of('0'));
    e.fraction.erase(e.fraction.find_last_not_of('0') + 1);
    if (e.whole.empty() && e.fraction.empty()) e.negative = false;
    return e;
}

long double Magnitude(const Exact& e) {
    return std::strtold(((e.negative ? "-" : "") + (e.whole.empty() ? "0" : e.whole)).c_str(), nullptr);
}

// The literal kind of date/time text: 'D', 'T', 'S' or 0.
char LiteralKind(const std::string& dt) {
    const bool date = dt.size() >= 10 && dt[4] == '-';
    const bool time = dt.find(':') != std::string::npos;
    return date && time ? 'S' : date ? 'D' : time ? 'T' : 0;
}
std::string Fraction(const std::string& dt) {
    const size_t dot = dt.find('.');
    return dot == std::string::npos ? "" : dt.substr(dot + 1);
}
bool AllZero(const std::string& s) {
    return s.find_first_not_of('0') == std::string::npos;
}

bool Holds(Cond c, const Source& s, const Target& t) {
    const Exact e = ExactOf(s.number.empty() ? "0" : s.number);
    const char kind = LiteralKind(s.dateTime);
    switch (c) {
        case Cond::Always:
            return true;
        case Cond::NotNumericLiteral:
            return s.number.empty();
        case Cond::WholeDigitsLost:
            if (t.family == Tgt::Int) return Magnitude(e) < t.lo || Magnitude(e) > t.hi;
            if (t.family == Tgt::Dec) return e.whole.size() > t.columnSize - static_cast<SQLULEN>(t.digits);
            if (t.family == Tgt::Real)
                return std::fabs(std::strtod(s.number.c_str(), nullptr)) > 3.4028234663852886e38;
            return e.whole.size() > 308;
        case Cond::FractionLost:
            return static_cast<int>(e.fraction.size()) > t.digits;
        case Cond::BitOutOfRange:
            return e.negative || e.whole.size() > 1 || (!e.whole.empty() && e.whole != "1");
        case Cond::BitFraction:
            return !e.fraction.empty();
        case Cond::NotDateLiteral:
            return kind != 'D' && kind != 'S';
        case Cond::NotTimeLiteral:
            return kind != 'T' && kind != 'S';
        case Cond::NotStampLiteral:
            return kind == 0;
        case Cond::TimeNonZero:
            return kind == 'S' && s.dateTime.substr(11) != "00:00:00";
        case Cond::FractionNonZero:
            return !AllZero(Fraction(s.dateTime));
        case Cond::FractionTruncated:
            return Fraction(s.dateTime).size() > 9 && !AllZero(Fraction(s.dateTime).substr(9));
        case Cond::BadEncoding:
            // 0xFE and 0xFF never occur in UTF-8.
            return s.text.find_first_of("\xfe\xff") != std::string::npos;
        case Cond::InvalidStruct:
            return !s.validStruct;
        case Cond::NotHex:
            return s.text.size() % 2 != 0 ||
                   s.text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos;
    }
    return false;
}

std::string Today() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char b[16];
    strftime(b, sizeof b, "%Y-%m-%d", &local);
    return b;
}

struct Cell {
    std::string state;  // "" stored
    std::string jdbc;   // the value JDBC stores for comparison
    bool skip = false;
};

// The outcome the tables give, and the value JDBC is asked to store.
Cell Expect(const Source& s, const Target& t) {
    const Src from = FamilyOf(s.cType);
    Cell cell{"07006", ""};
    for (const Rule& r : kRules) {
        if (r.from != from || r.to != t.family || !Holds(r.when, s, t)) continue;
        cell.state = r.outcome;
        break;
    }
    if (cell.state == "skip") cell.skip = true;
    if (!cell.state.empty()) return cell;
    const Exact e = ExactOf(s.number.empty() ? "0" : s.number);
    const std::string sign = e.negative ? "-" : "";
    const char kind = LiteralKind(s.dateTime);
    switch (t.family) {
        case Tgt::Int:
            cell.jdbc = sign + (e.whole.empty() ? "0" : e.whole);
            break;
        case Tgt::Dec:
            cell.jdbc =
                sign + (e.whole.empty() ? "0" : e.whole) + (e.fraction.empty() ? "" : "." + e.fraction);
            break;
        case Tgt::Dbl:
            cell.jdbc = s.cType == SQL_C_FLOAT ? FloatAsDouble(s.number) : s.number;
            break;
        case Tgt::Real:
            cell.jdbc = s.number;
            break;
        case Tgt::Bit:
            cell.jdbc = e.whole.empty() ? "0" : "1";
            break;
        case Tgt::Char:
            cell.jdbc = s.text;
            break;
        case Tgt::Date:
            cell.jdbc = s.dateTime.substr(0, 10);
            break;
        case Tgt::Time:
            cell.jdbc = kind == 'S' ? s.dateTime.substr(11, 8) : s.dateTime.substr(0, 8);
            break;
        case Tgt::Stamp:
            cell.jdbc = kind == 'D'   ? s.dateTime + " 00:00:00"
                        : kind == 'T' ? Today() + " " + s.dateTime
                                      : s.dateTime;
            break;
        case Tgt::Bin:
            cell.jdbc = s.cType == SQL_C_BINARY ? s.label.substr(7) : s.text;
            break;
    }
    return cell;
}

// ---------------------------------------------------------------- the run

enum class Mode { Single, RowWise, ColumnWise, AtExec };
const char* ModeName(Mode m) {
    return m == Mode::Single       ? "single"
           : m == Mode::RowWise    ? "row-wise array"
           : m == Mode::ColumnWise ? "column-wise array"
                                   : "at execution";
}

class ConversionMatrix : public fixture::PlaceStatementTest {
  protected:
    // Sends `s` for target `t` in `mode` with ids id, id + 1 (arrays: both
    // rows); returns the SQLSTATE ("" when it succeeded).
    std::string Send(const std::string& table, const Source& s, const Target& t, Mode mode, int32_t id) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string sql = "INSERT INTO " + table + " (id, v) VALUES (?, ?)";
        const bool var = s.cType == SQL_C_CHAR || s.cType == SQL_C_WCHAR || s.cType == SQL_C_BINARY;
        const SQLLEN n = static_cast<SQLLEN>(s.bytes.size());
        const SQLULEN size = t.family == Tgt::Dec ? 31 : t.columnSize;
        SQLRETURN rc;
        if (mode == Mode::Single || mode == Mode::AtExec) {
            std::string value = s.bytes + std::string(4, '\0');
            SQLLEN len = mode == Mode::AtExec ? SQL_LEN_DATA_AT_EXEC(n) : n;
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, s.cType, t.sqlType, size, t.digits,
                             mode == Mode::AtExec ? reinterpret_cast<SQLPOINTER>(2) : value.data(),
                             var ? n + 4 : 0, &len);
            rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            if (mode == Mode::AtExec && rc == SQL_NEED_DATA) {
                SQLPOINTER token = nullptr;
                rc = SQLParamData(stmt, &token);
                if (rc == SQL_NEED_DATA) {
                    SQLPutData(stmt, value.data(), n);
                    rc = SQLParamData(stmt, &token);
                }
            }
        } else {
            constexpr int kRows = 2;
            SQLULEN processed = 0;
            SQLUSMALLINT status[kRows] = {};
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
            const SQLLEN width = n + 4;
            if (mode == Mode::ColumnWise) {
                std::vector<int32_t> ids = {id, id + 1};
                std::string values(static_cast<size_t>(width * kRows), '\0');
                std::vector<SQLLEN> lens(kRows, n);
                for (int r = 0; r < kRows; ++r)
                    memcpy(&values[static_cast<size_t>(r * width)], s.bytes.data(), s.bytes.size());
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                 nullptr);
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, s.cType, t.sqlType, size, t.digits, values.data(),
                                 var ? width : 0, lens.data());
                if (!var) {
                    // Fixed-size C types are spaced by their own size.
                    std::string packed;
                    for (int r = 0; r < kRows; ++r) packed += s.bytes;
                    values = packed;
                    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, s.cType, t.sqlType, size, t.digits,
                                     values.data(), 0, lens.data());
                }
                rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            } else {
                // One row: id, its length, the value's length, the value.
                const size_t valueAt = 24, rowSize = (valueAt + static_cast<size_t>(width) + 7) / 8 * 8;
                std::string rows(rowSize * kRows, '\0');
                for (int r = 0; r < kRows; ++r) {
                    char* row = &rows[rowSize * static_cast<size_t>(r)];
                    const int32_t rowId = id + r;
                    const SQLLEN idLen = 4;
                    memcpy(row, &rowId, 4);
                    memcpy(row + 8, &idLen, sizeof idLen);
                    memcpy(row + 16, &n, sizeof n);
                    memcpy(row + valueAt, s.bytes.data(), s.bytes.size());
                }
                SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(rowSize), 0);
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0], 0,
                                 reinterpret_cast<SQLLEN*>(&rows[8]));
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, s.cType, t.sqlType, size, t.digits, &rows[valueAt],
                                 var ? width : 0, reinterpret_cast<SQLLEN*>(&rows[16]));
                rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            }
            // Read before the attributes are set back, which clears them.
            const std::string state = rc == SQL_SUCCESS ? "" : State(stmt);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            if (rc == SQL_SUCCESS) return "";
            return state.empty() ? "rc " + std::to_string(rc) : state;
        }
        if (rc == SQL_SUCCESS) return "";
        std::string state = State(stmt);
        return state.empty() ? "rc " + std::to_string(rc) : state;
    }

    // Plain JDBC in the database: JDBC_STORE stores a value through the
    // setter of its Java type, JDBC_TEXT reads one with getString.
    void InstallJdbc() {
        Run(("CALL SQLJ.INSTALL_JAR('" + std::string(TV_AGENT_PROCS_JAR) + "', 'APP.AGENTPROCS', 0)")
                .c_str());
        Run("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', 'APP.AGENTPROCS')");
        Run("CREATE PROCEDURE JDBC_STORE(IN T VARCHAR(20), IN ID INT, IN K VARCHAR(12), IN V VARCHAR(64)) "
            "LANGUAGE JAVA PARAMETER STYLE JAVA MODIFIES SQL DATA EXTERNAL NAME "
            "'kestrane.fixtures.JdbcStore.store'");
        Run("CREATE FUNCTION JDBC_TEXT(T VARCHAR(20), ID INT) RETURNS VARCHAR(200) LANGUAGE JAVA PARAMETER "
            "STYLE JAVA READS SQL DATA EXTERNAL NAME 'kestrane.fixtures.JdbcStore.text'");
    }
    void JdbcStore(const std::string& table, int id, const char* setter, const std::string& value) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string call =
            "CALL JDBC_STORE('" + table + "', " + std::to_string(id) + ", '" + setter + "', ?)";
        SQLLEN nts = SQL_NTS;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 64, 0,
                         const_cast<char*>(value.c_str()), 0, &nts);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)call.c_str(), SQL_NTS)))
            << table << " JDBC " << value << Diag(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }

    // A table of `t` holding, through plain JDBC, every value the tables let
    // a parameter store there; the sources' indexes and JDBC's text of each.
    void StoreAsJdbc(const std::string& table, const Target& t, const std::vector<Source>& sources,
                     std::vector<int>* ids, std::vector<std::string>* jdbc) {
        Run(("CREATE TABLE " + table + " (id INT, v " + t.ddl + ")").c_str());
        for (size_t si = 0; si < sources.size(); ++si) {
            const Cell want = Expect(sources[si], t);
            if (want.skip || !want.state.empty()) continue;
            JdbcStore(table, static_cast<int>(si), t.jdbcSetter, want.jdbc);
            ids->push_back(static_cast<int>(si));
        }
        *jdbc = Column("SELECT JDBC_TEXT('" + table + "', id) FROM " + table + " ORDER BY id");
    }

    // Column 1 of `sql`'s rows on the statement, as text.
    std::vector<std::string> Column(const std::string& sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << Diag(SQL_HANDLE_STMT, stmt);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            char b[256] = {};
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, b, sizeof b, &ind);
            out.push_back(ind == SQL_NULL_DATA ? "NULL" : b);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

bool Full() {
    const char* level = std::getenv("TARVEX_MATRIX");
    return level != nullptr && std::string(level) == "full";
}

TEST_P(ConversionMatrix, ParametersFollowTheConversionTables) {
    const bool full = Full();
    InstallJdbc();
    const std::vector<Source> sources = Sources(full);
    const Mode modes[] = {Mode::Single, Mode::RowWise, Mode::ColumnWise, Mode::AtExec};
    int cells = 0, stored = 0, refused = 0, compared = 0;
    for (size_t ti = 0; ti < std::size(kTargets); ++ti) {
        const Target& t = kTargets[ti];
        const std::string odbc = "MO" + std::to_string(ti), jdbc = "MJ" + std::to_string(ti);
        Run(("CREATE TABLE " + odbc + " (id INT, v " + t.ddl + ")").c_str());
        Run(("CREATE TABLE " + jdbc + " (id INT, v " + t.ddl + ")").c_str());
        std::map<int32_t, std::string> labels;
        for (size_t si = 0; si < sources.size(); ++si) {
            const Source& s = sources[si];
            const Cell want = Expect(s, t);
            if (want.skip) continue;
            const auto base = static_cast<int32_t>(si * 8);
            if (want.state.empty()) JdbcStore(jdbc, static_cast<int>(si), t.jdbcSetter, want.jdbc);
            for (Mode m : modes) {
                // CI sends every cell alone and one of the other three ways,
                // taken in turn; the soak run sends every way.
                if (!full && m != Mode::Single && static_cast<size_t>(m) != 1 + (si + ti) % 3) continue;
                const int32_t id = base + 2 * static_cast<int32_t>(m);
                labels[id] = labels[id + 1] = s.label + " " + ModeName(m);
                const std::string got = Send(odbc, s, t, m, id);
                ++cells;
                (want.state.empty() ? stored : refused) += 1;
                EXPECT_EQ(got, want.state) << t.ddl << " <- " << s.label << " (" << ModeName(m) << ") "
                                           << Diag(SQL_HANDLE_STMT, stmt);
                if (!want.state.empty()) {
                    const auto rows = Column("SELECT COUNT(*) FROM " + odbc + " WHERE id IN (" +
                                             std::to_string(id) + ", " + std::to_string(id + 1) + ")");
                    EXPECT_EQ(rows, std::vector<std::string>{"0"})
                        << t.ddl << " <- " << s.label << ": refused yet stored";
                }
            }
        }
        // Every value the driver stored is the value JDBC stored for that cell
        // (long values and LOBs compare only as JDBC reads them).
        const bool longValue = t.sqlType == SQL_LONGVARBINARY || t.sqlType == SQL_LONGVARCHAR;
        const std::string ov = longValue ? "JDBC_TEXT('" + odbc + "', o.id)" : "o.v";
        const std::string jv = longValue ? "JDBC_TEXT('" + jdbc + "', j.id)" : "j.v";
        const auto wrong =
            Column("SELECT o.id FROM " + odbc + " o LEFT JOIN " + jdbc +
                   " j ON j.id = o.id / 8 WHERE j.id IS NULL OR NOT (" + ov + " = " + jv + ") ORDER BY o.id");
        for (const std::string& id : wrong) {
            const auto mine = Column("SELECT v FROM " + odbc + " WHERE id = " + id);
            const auto theirs =
                Column("SELECT v FROM " + jdbc + " WHERE id = " + std::to_string(std::stoi(id) / 8));
            ADD_FAILURE() << t.ddl << " <- " << labels[std::stoi(id)] << ": stored "
                          << (mine.empty() ? "?" : mine[0]) << ", JDBC stored "
                          << (theirs.empty() ? "nothing" : theirs[0]);
        }
        compared += std::stoi(Column("SELECT COUNT(*) FROM " + odbc)[0]);
    }
    RecordProperty("cells", cells);
    std::printf("conversion matrix: %d cells (%d stored, %d refused), %d stored values compared with JDBC\n",
                cells, stored, refused, compared);
}

// ---------------------------------------------------------------- results

// How a column's text as SQL_C_CHAR compares with JDBC's getString, by
// ODBC's SQL-to-C tables: the same text, the same number (a REAL the same
// float), a BOOLEAN as 0 or
// 1, a timestamp's fraction without its trailing zeros, binary as hex digits
// of either case.
enum class Agree { Text, Number, Single, Bit, Stamp, Hex };

Agree AgreeOf(Tgt t) {
    switch (t) {
        case Tgt::Dbl:
            return Agree::Number;
        case Tgt::Real:
            return Agree::Single;
        case Tgt::Bit:
            return Agree::Bit;
        case Tgt::Stamp:
            return Agree::Stamp;
        case Tgt::Bin:
            return Agree::Hex;
        default:
            return Agree::Text;
    }
}

std::string Canonical(Agree a, std::string v) {
    switch (a) {
        case Agree::Number: {
            char b[64];
            return std::string(b, std::to_chars(b, b + sizeof b, std::strtod(v.c_str(), nullptr)).ptr);
        }
        case Agree::Single: {
            // The same float, whatever digits name it.
            char b[64];
            return std::string(b, std::to_chars(b, b + sizeof b, std::strtof(v.c_str(), nullptr)).ptr);
        }
        case Agree::Bit:
            return v == "true" || v == "1" ? "1" : v == "false" || v == "0" ? "0" : v;
        case Agree::Stamp:
            if (v.find('.') != std::string::npos) {
                v.erase(v.find_last_not_of('0') + 1);
                if (v.back() == '.') v.pop_back();
            }
            return v;
        case Agree::Hex:
            for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return v;
        case Agree::Text:
            break;
    }
    return v;
}

// Every value the parameter pass stores, read back as SQL_C_CHAR (and
// SQL_C_WCHAR) by a bound column, SQLGetData whole, SQLGetData in pieces
// (text and binary: numbers and dates do not come in pieces) and a static
// cursor, gives one text, and that text is JDBC's getString as the tables
// read it. Further results cells (other C types) join as their fixes land.
TEST_P(ConversionMatrix, ResultsReadAlikeOnEveryPath) {
    InstallJdbc();
    const std::vector<Source> sources = Sources(Full());
    int reads = 0;
    for (size_t ti = 0; ti < std::size(kTargets); ++ti) {
        const Target& t = kTargets[ti];
        const std::string table = "RJ" + std::to_string(ti);
        std::vector<int> ids;
        std::vector<std::string> jdbc;
        StoreAsJdbc(table, t, sources, &ids, &jdbc);
        ASSERT_EQ(jdbc.size(), ids.size()) << t.ddl;
        const std::string select = "SELECT v FROM " + table + " ORDER BY id";
        // SQLGetData whole, as 8-bit and as wide text.
        const auto whole = Column(select);
        std::vector<std::string> wide, pieces, bound, scrolled;
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)));
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            SQLWCHAR w[256] = {};
            SQLLEN ind = 0;
            SQLGetData(stmt, 1, SQL_C_WCHAR, w, sizeof w, &ind);
            std::string ascii;
            for (size_t k = 0; w[k] != 0; ++k) ascii += static_cast<char>(w[k]);
            wide.push_back(ascii);
        }
        // SQLGetData in pieces of 3 characters.
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)));
        // Dates and numbers do not come in pieces (22003 for a short buffer).
        const bool inPieces = t.family == Tgt::Char || t.family == Tgt::Bin;
        while (inPieces && SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::string v;
            char b[4];
            SQLLEN ind = 0;
            SQLRETURN rc;
            int calls = 0;
            while ((rc = SQLGetData(stmt, 1, SQL_C_CHAR, b, sizeof b, &ind)) != SQL_NO_DATA &&
                   SQL_SUCCEEDED(rc) && ++calls < 100)
                v += b;
            pieces.push_back(v);
        }
        // A bound column, by a forward-only and by a static cursor.
        for (bool scroll : {false, true}) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt);
            if (scroll)
                SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC),
                               0);
            char b[256] = {};
            SQLLEN ind = 0;
            SQLBindCol(stmt, 1, SQL_C_CHAR, b, sizeof b, &ind);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)))
                << Diag(SQL_HANDLE_STMT, stmt);
            while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                (scroll ? scrolled : bound).push_back(b);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt);
        }
        for (size_t k = 0; k < ids.size(); ++k) {
            const std::string what = std::string(t.ddl) + " <- " + sources[static_cast<size_t>(ids[k])].label;
            const Agree a = AgreeOf(t.family);
            EXPECT_EQ(Canonical(a, whole[k]), Canonical(a, jdbc[k])) << what << ": SQLGetData against JDBC";
            EXPECT_EQ(wide.at(k), whole[k]) << what << ": SQL_C_WCHAR";
            if (inPieces) {
                EXPECT_EQ(pieces.at(k), whole[k]) << what << ": in pieces";
            }
            EXPECT_EQ(bound.at(k), whole[k]) << what << ": bound";
            EXPECT_EQ(scrolled.at(k), whole[k]) << what << ": static cursor";
            reads += inPieces ? 5 : 4;
        }
    }
    std::printf("conversion matrix, results: %d reads compared\n", reads);
}

// ------------------------------------------------ results as other C types

// The C types a result is read as beyond text, and what ODBC's "Converting
// Data from SQL to C" tables give for each family of column: the value
// JDBC's getString names, converted as the tables say, or the SQLSTATE.
enum class Want { Integer, Double, Float, Bit, Date, Time, Stamp, Refused, Numeric, Binary };

struct ResultCType {
    SQLSMALLINT cType;
    const char* name;
    Want want;           // for the number, date and time families
    long double lo, hi;  // Integer range
    SQLLEN bufLen = 0;   // Binary: the buffer's length (0: room for any value)
};

const ResultCType kResultCTypes[] = {
    {SQL_C_STINYINT, "STINYINT", Want::Integer, -128.0L, 127.0L},
    {SQL_C_SLONG, "SLONG", Want::Integer, -2147483648.0L, 2147483647.0L},
    {SQL_C_SBIGINT, "SBIGINT", Want::Integer, -9223372036854775808.0L, 9223372036854775807.0L},
    {SQL_C_DOUBLE, "DOUBLE", Want::Double, 0, 0},
    {SQL_C_FLOAT, "FLOAT", Want::Float, 0, 0},
    {SQL_C_BIT, "BIT", Want::Bit, 0, 0},
    {SQL_C_TYPE_DATE, "TYPE_DATE", Want::Date, 0, 0},
    {SQL_C_TYPE_TIME, "TYPE_TIME", Want::Time, 0, 0},
    {SQL_C_TYPE_TIMESTAMP, "TYPE_TIMESTAMP", Want::Stamp, 0, 0},
    {SQL_C_GUID, "GUID", Want::Refused, 0, 0},
    // A NUMERIC bound or read without a descriptor takes the ARD's default
    // scale, 0.
    {SQL_C_NUMERIC, "NUMERIC", Want::Numeric, 0, 0},
    // Numbers only: their bytes as the column's C type holds them, or a
    // DECIMAL's text; a buffer too short for them is 22003.
    {SQL_C_BINARY, "BINARY", Want::Binary, 0, 0},
    {SQL_C_BINARY, "BINARY into 1 byte", Want::Binary, 0, 0, 1},
};

bool NumberFamily(Tgt family) {
    return family == Tgt::Int || family == Tgt::Dec || family == Tgt::Dbl || family == Tgt::Real ||
           family == Tgt::Bit;
}

// The most digits the driver's SQL_NUMERIC_STRUCT default precision holds.
constexpr size_t kNumericDigits = 38;

// Which C types a column family converts to (the tables' grid): numbers to
// numbers, dates and timestamps to dates, times and timestamps to times,
// every date/time kind to a timestamp; binary to none of these; text to
// all, as the character table reads it (no source here is a GUID's text).
bool Converts(Tgt family, Want w) {
    const bool number = w == Want::Integer || w == Want::Double || w == Want::Float || w == Want::Bit ||
                        w == Want::Numeric || w == Want::Binary;
    switch (family) {
        case Tgt::Int:
        case Tgt::Dec:
        case Tgt::Dbl:
        case Tgt::Real:
        case Tgt::Bit:
            return number;
        case Tgt::Char:
            return true;
        case Tgt::Date:
            return w == Want::Date || w == Want::Stamp;
        case Tgt::Time:
            return w == Want::Time || w == Want::Stamp;
        case Tgt::Stamp:
            return w == Want::Date || w == Want::Time || w == Want::Stamp;
        case Tgt::Bin:
            return false;
    }
    return false;
}

// A numeric literal, blanks around it allowed: its value.
bool NumericLiteral(const std::string& text, long double* v) {
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    const std::string t = text.substr(b, e - b + 1);
    size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0, digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t ed = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++ed;
        if (ed == 0) return false;
    }
    if (i != t.size()) return false;
    *v = std::strtold(t.c_str(), nullptr);
    return true;
}

struct Outcome2 {
    std::string state, value;
};

// The tables' answer for JDBC's text `j` of a `family` column read as `c`.
// Dates and times: JDBC's text "YYYY-MM-DD", "hh:mm:ss" or
// "YYYY-MM-DD hh:mm:ss.f"; the value is written as the test renders it.
Outcome2 Model(const Target& t, const std::string& j, const ResultCType& c, const std::string& today) {
    const Tgt family = t.family;
    if (!Converts(family, c.want)) return {"07006", ""};
    if (c.want == Want::Refused) return {"22018", ""};  // text that is no GUID
    char b[80];
    if (c.want == Want::Date || c.want == Want::Time || c.want == Want::Stamp) {
        // Text is read when it is a literal of one of the kinds, or its escape.
        if (family == Tgt::Char && j.size() > 4 && j[0] == '{' && j.find('\'') != std::string::npos)
            return Model(t, j.substr(j.find('\'') + 1, j.rfind('\'') - j.find('\'') - 1), c, today);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        char frac[16] = "";
        std::string date, time;
        if (std::sscanf(j.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%9[0-9]", &y, &mo, &d, &h, &mi, &sec, frac) >=
            6) {
            date = j.substr(0, 10);
            time = j.substr(11, 8);
        } else if (j.size() == 10 && std::sscanf(j.c_str(), "%4d-%2d-%2d", &y, &mo, &d) == 3) {
            date = j;
        } else if (j.size() == 8 && std::sscanf(j.c_str(), "%2d:%2d:%2d", &h, &mi, &sec) == 3) {
            time = j;
        } else {
            return {"22018", ""};
        }
        // A literal names a real date and time, and a point has digits.
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if ((!date.empty() &&
             (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap))) ||
            (!time.empty() && (h > 23 || mi > 59 || sec > 59)) ||
            (j.find('.') != std::string::npos && frac[0] == '\0'))
            return {"22018", ""};
        // A tenth fraction digit and beyond are cut (01S07) where kept.
        const size_t point = j.find('.');
        const std::string beyond =
            point == std::string::npos || j.size() <= point + 10 ? "" : j.substr(point + 10);
        const bool cut = beyond.find_first_not_of('0') != std::string::npos;
        std::string f = frac;
        while (!f.empty() && f.back() == '0') f.pop_back();
        if (c.want == Want::Date) {
            if (date.empty()) return {"22018", ""};
            return {time.empty() || (time == "00:00:00" && f.empty()) ? "" : "01S07", date};
        }
        if (c.want == Want::Time) {
            if (time.empty()) return {"22018", ""};
            return {f.empty() && !cut ? "" : "01S07", time};
        }
        return {cut ? "01S07" : "", (date.empty() ? today : date) + " " + (time.empty() ? "00:00:00" : time) +
                                        "." + (f.empty() ? "0" : f)};
    }
    if (c.want == Want::Binary) {
        // The value in the C type of its column; a DECIMAL's exact text.
        std::string bytes;
        if (t.sqlType == SQL_SMALLINT) bytes = Raw(static_cast<int16_t>(std::stoi(j)));
        if (t.sqlType == SQL_INTEGER) bytes = Raw(static_cast<int32_t>(std::stol(j)));
        if (t.sqlType == SQL_BIGINT) bytes = Raw(static_cast<int64_t>(std::stoll(j)));
        if (family == Tgt::Dec) bytes = j;
        if (family == Tgt::Dbl) bytes = Raw(std::strtod(j.c_str(), nullptr));
        if (family == Tgt::Real) bytes = Raw(std::strtof(j.c_str(), nullptr));
        if (family == Tgt::Bit) bytes = std::string(1, j == "true" ? '\1' : '\0');
        if (c.bufLen > 0 && static_cast<SQLLEN>(bytes.size()) > c.bufLen) return {"22003", ""};
        std::string hex;
        for (unsigned char ch : bytes) hex += "0123456789ABCDEF"[ch >> 4], hex += "0123456789ABCDEF"[ch & 15];
        return {"", hex};
    }
    if (c.want == Want::Numeric) {
        // The exact decimal the column holds.
        std::string exact = j;
        long double ignored = 0;
        if (family == Tgt::Bit) exact = j == "true" ? "1" : "0";
        // JDBC's getBigDecimal of a DOUBLE or REAL: its shortest digits,
        // zeros after them (2^63 is 9223372036854776000).
        char b[64];
        if (family == Tgt::Dbl)
            exact = std::string(b, std::to_chars(b, b + sizeof b, std::strtod(j.c_str(), nullptr),
                                                 std::chars_format::scientific)
                                       .ptr);
        if (family == Tgt::Real)
            exact = std::string(b, std::to_chars(b, b + sizeof b, std::strtof(j.c_str(), nullptr),
                                                 std::chars_format::scientific)
                                       .ptr);
        if (family == Tgt::Char) {
            if (!NumericLiteral(j, &ignored)) return {"22018", ""};
            exact =
                j.substr(j.find_first_not_of(' '), j.find_last_not_of(' ') - j.find_first_not_of(' ') + 1);
            if (exact[0] == '+') exact.erase(0, 1);
        }
        const Exact e = ExactOf(exact);
        if (e.whole.size() > kNumericDigits) return {"22003", ""};
        const std::string whole = e.whole.empty() ? "0" : e.whole;
        return {e.fraction.empty() ? "" : "01S07", (e.negative && !e.whole.empty() ? "-" : "") + whole};
    }
    // The value itself: a DOUBLE's or REAL's as its binary value (JDBC's
    // text names it only to the digits that tell it apart).
    long double v = 0;
    if (family == Tgt::Bit) {
        v = j == "true" ? 1 : 0;
    } else if (family == Tgt::Dbl) {
        v = std::strtod(j.c_str(), nullptr);
    } else if (family == Tgt::Real) {
        v = std::strtof(j.c_str(), nullptr);
    } else if (!NumericLiteral(j, &v)) {
        return {"22018", ""};
    }
    switch (c.want) {
        case Want::Integer: {
            const long double whole = std::trunc(v);
            if (whole < c.lo || whole > c.hi) return {"22003", ""};
            snprintf(b, sizeof b, "%lld", static_cast<long long>(whole));
            return {whole != v ? "01S07" : "", b};
        }
        case Want::Bit:
            if (v < 0 || v >= 2) return {"22003", ""};
            return {v != 0 && v != 1 ? "01S07" : "", v >= 1 ? "1" : "0"};
        case Want::Double: {
            // A REAL is the float JDBC names; everything else the double.
            const double d = family == Tgt::Real || family == Tgt::Bit ? static_cast<double>(v)
                                                                       : std::strtod(j.c_str(), nullptr);
            snprintf(b, sizeof b, "%.17g", d);
            return {"", b};
        }
        case Want::Float: {
            const double d = family == Tgt::Bit ? static_cast<double>(v) : std::strtod(j.c_str(), nullptr);
            const auto f = family == Tgt::Real ? static_cast<float>(v) : static_cast<float>(d);
            if (std::isinf(f) || (f == 0 && d != 0)) return {"22003", ""};
            snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
            return {"", b};
        }
        default:
            return {"07006", ""};
    }
}

std::string RenderResult(SQLSMALLINT cType, const unsigned char* buf, SQLLEN length) {
    char b[80] = "";
    switch (cType) {
        case SQL_C_BINARY: {
            std::string hex;
            for (SQLLEN i = 0; i < length; ++i)
                hex += "0123456789ABCDEF"[buf[i] >> 4], hex += "0123456789ABCDEF"[buf[i] & 15];
            return hex;
        }
        case SQL_C_NUMERIC: {
            SQL_NUMERIC_STRUCT n;
            std::memcpy(&n, buf, sizeof n);
            // The little-endian magnitude in decimal, by long division.
            std::vector<unsigned> bytes(n.val, n.val + SQL_MAX_NUMERIC_LEN);
            std::string digits;
            bool zero = false;
            while (!zero) {
                unsigned rest = 0;
                zero = true;
                for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
                    const unsigned cur = rest * 256 + bytes[static_cast<size_t>(i)];
                    bytes[static_cast<size_t>(i)] = cur / 10;
                    rest = cur % 10;
                    zero = zero && bytes[static_cast<size_t>(i)] == 0;
                }
                digits.insert(digits.begin(), static_cast<char>('0' + rest));
            }
            // Any scale but the default shows.
            return (n.sign == 0 ? "-" : "") + digits +
                   (n.scale != 0 ? " scale " + std::to_string(n.scale) : "");
        }
        case SQL_C_STINYINT:
            snprintf(b, sizeof b, "%d", static_cast<signed char>(buf[0]));
            break;
        case SQL_C_SLONG: {
            int32_t v;
            std::memcpy(&v, buf, 4);
            snprintf(b, sizeof b, "%d", v);
            break;
        }
        case SQL_C_SBIGINT: {
            int64_t v;
            std::memcpy(&v, buf, 8);
            snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
            break;
        }
        case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, buf, 8);
            snprintf(b, sizeof b, "%.17g", v);
            break;
        }
        case SQL_C_FLOAT: {
            float v;
            std::memcpy(&v, buf, 4);
            snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
            break;
        }
        case SQL_C_BIT:
            snprintf(b, sizeof b, "%u", buf[0]);
            break;
        case SQL_C_TYPE_DATE: {
            DATE_STRUCT v;
            std::memcpy(&v, buf, sizeof v);
            snprintf(b, sizeof b, "%04d-%02u-%02u", v.year, v.month, v.day);
            break;
        }
        case SQL_C_TYPE_TIME: {
            TIME_STRUCT v;
            std::memcpy(&v, buf, sizeof v);
            snprintf(b, sizeof b, "%02u:%02u:%02u", v.hour, v.minute, v.second);
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            TIMESTAMP_STRUCT v;
            std::memcpy(&v, buf, sizeof v);
            std::string f = std::to_string(v.fraction + 1000000000ULL).substr(1);
            while (f.size() > 1 && f.back() == '0') f.pop_back();
            snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%s", v.year, v.month, v.day, v.hour,
                     v.minute, v.second, f.c_str());
            break;
        }
        default:
            break;
    }
    return b;
}

// Every value the parameter pass stores, read as each number, date, time
// and GUID C type, by SQLGetData and by a bound column: the outcome and
// value ODBC's SQL-to-C tables give for JDBC's text of the same value.
TEST_P(ConversionMatrix, ResultsAsOtherCTypesFollowTheTables) {
    InstallJdbc();
    const std::vector<Source> sources = Sources(Full());
    char today[16];
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    }
    int reads = 0;
    for (size_t ti = 0; ti < std::size(kTargets); ++ti) {
        const Target& t = kTargets[ti];
        const std::string table = "RC" + std::to_string(ti);
        std::vector<int> ids;
        std::vector<std::string> jdbc;
        StoreAsJdbc(table, t, sources, &ids, &jdbc);
        ASSERT_EQ(jdbc.size(), ids.size()) << t.ddl;
        const std::string select = "SELECT v FROM " + table + " ORDER BY id";
        for (const ResultCType& c : kResultCTypes) {
            for (const bool bound : {false, true}) {
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt);
                // Binary is drawn for numbers only.
                if (c.want == Want::Binary && !NumberFamily(t.family)) continue;
                unsigned char buf[64];
                const SQLLEN bufLen = c.bufLen > 0 ? c.bufLen : static_cast<SQLLEN>(sizeof buf);
                SQLLEN ind = 0;
                if (bound) SQLBindCol(stmt, 1, c.cType, buf, bufLen, &ind);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)select.c_str(), SQL_NTS)))
                    << Diag(SQL_HANDLE_STMT, stmt);
                for (size_t k = 0; k < ids.size(); ++k) {
                    const std::string what =
                        std::string(t.ddl) + " <- " + sources[static_cast<size_t>(ids[k])].label + " (JDBC " +
                        jdbc[k] + ") as SQL_C_" + c.name + (bound ? ", bound" : ", SQLGetData");
                    std::memset(buf, 0, sizeof buf);
                    SQLRETURN rc = SQLFetch(stmt);
                    if (!bound) {
                        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << what << Diag(SQL_HANDLE_STMT, stmt);
                        rc = SQLGetData(stmt, 1, c.cType, buf, bufLen, &ind);
                    }
                    const Outcome2 want = Model(t, jdbc[k], c, today);
                    // A bound value's error is the row's: SQLFetch says it.
                    const std::string state = rc == SQL_SUCCESS ? "" : State(stmt);
                    EXPECT_EQ(state, want.state) << what;
                    if (SQL_SUCCEEDED(rc) && want.state.rfind("2", 0) != 0 && want.state != "07006") {
                        EXPECT_EQ(RenderResult(c.cType, buf, ind), want.value) << what;
                    }
                    ++reads;
                }
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLFreeStmt(stmt, SQL_UNBIND);
            }
        }
    }
    std::printf("conversion matrix, results as other C types: %d reads compared\n", reads);
}

// ------------------------------------------------------ output parameters

// The Java method that sets an output parameter of the column's own type.
std::string OutMethod(const Target& t) {
    const std::string setter = t.jdbcSetter;
    if (setter == "bytes") return "outBytes";
    std::string m = "out" + setter;
    m[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[3])));
    return m;
}

// Every value the parameter pass stores, read through an output parameter
// of a procedure, of the column's own type, as text and as each C type a
// result is read as: the outcome and value of ODBC's SQL-to-C tables
// applied to JDBC's text of the value, as for a result column. CI reads
// each value as text and as one other C type, in turn; the soak run as
// every C type.
TEST_P(ConversionMatrix, OutputParametersFollowTheTables) {
    InstallJdbc();
    const bool full = Full();
    const std::vector<Source> sources = Sources(full);
    const std::string today = Today();
    const int kinds = static_cast<int>(std::size(kResultCTypes));
    int calls = 0;
    for (size_t ti = 0; ti < std::size(kTargets); ++ti) {
        const Target& t = kTargets[ti];
        // Derby's Java procedures take no LOB parameter.
        if (std::string(t.ddl).find("LOB") != std::string::npos) continue;
        const std::string table = "OP" + std::to_string(ti), proc = "OUT" + std::to_string(ti);
        std::vector<int> ids;
        std::vector<std::string> jdbc;
        StoreAsJdbc(table, t, sources, &ids, &jdbc);
        ASSERT_EQ(jdbc.size(), ids.size()) << t.ddl;
        Run(("CREATE PROCEDURE " + proc + "(IN T VARCHAR(20), IN ID INT, OUT V " + t.ddl +
             ") LANGUAGE JAVA PARAMETER STYLE JAVA READS SQL DATA EXTERNAL NAME "
             "'kestrane.fixtures.JdbcStore." +
             OutMethod(t) + "'")
                .c_str());
        for (size_t k = 0; k < ids.size(); ++k) {
            const std::string call =
                "{call " + proc + "('" + table + "', " + std::to_string(ids[k]) + ", ?)}";
            for (int ci = -1; ci < kinds; ++ci) {
                if (!full && ci != -1 && ci != static_cast<int>((k + ti) % static_cast<size_t>(kinds)))
                    continue;
                const bool text = ci < 0;
                const ResultCType& c = kResultCTypes[text ? 0 : ci];
                if (!text && c.want == Want::Binary && !NumberFamily(t.family)) continue;
                const SQLSMALLINT cType = text ? SQL_C_CHAR : c.cType;
                unsigned char buf[256] = {};
                const SQLLEN bufLen = !text && c.bufLen > 0 ? c.bufLen : static_cast<SQLLEN>(sizeof buf);
                SQLLEN ind = 0;
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLFreeStmt(stmt, SQL_RESET_PARAMS);
                SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, cType, t.sqlType, t.columnSize, t.digits, buf,
                                 bufLen, &ind);
                const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)call.c_str(), SQL_NTS);
                const std::string state = rc == SQL_SUCCESS ? "" : State(stmt);
                const std::string what = std::string(t.ddl) + " <- " +
                                         sources[static_cast<size_t>(ids[k])].label + " (JDBC " + jdbc[k] +
                                         ") as output SQL_C_" + (text ? "CHAR" : c.name);
                ++calls;
                if (text) {
                    EXPECT_EQ(state, "") << what << " " << Diag(SQL_HANDLE_STMT, stmt);
                    const Agree a = AgreeOf(t.family);
                    EXPECT_EQ(Canonical(a, reinterpret_cast<char*>(buf)), Canonical(a, jdbc[k])) << what;
                    continue;
                }
                const Outcome2 want = Model(t, jdbc[k], c, today);
                EXPECT_EQ(state, want.state) << what << " " << Diag(SQL_HANDLE_STMT, stmt);
                if (SQL_SUCCEEDED(rc) && want.state.rfind("2", 0) != 0 && want.state != "07006") {
                    EXPECT_EQ(RenderResult(c.cType, buf, ind), want.value) << what;
                }
            }
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    std::printf("conversion matrix, output parameters: %d calls compared\n", calls);
}

// The result C type a value of `cType` comes back as from an INOUT
// parameter; nullptr when the results direction does not read it.
const ResultCType* AsResult(SQLSMALLINT cType) {
    for (const ResultCType& c : kResultCTypes)
        if (c.cType == cType && c.bufLen == 0) return &c;
    return nullptr;
}

// Every source sent through an INOUT parameter of each column type that a
// procedure leaves as it came: refused as the parameter pass refuses it, or
// back in its own C type as the results direction reads JDBC's value of the
// same cell. (SQL_C_NUMERIC sources take the descriptor's scale on the way
// back and are left to the parameter tests; the C types the results
// direction does not read are sent but not compared.)
TEST_P(ConversionMatrix, InputOutputParametersFollowTheTables) {
    InstallJdbc();
    const std::vector<Source> sources = Sources(Full());
    const std::string today = Today();
    int calls = 0;
    for (size_t ti = 0; ti < std::size(kTargets); ++ti) {
        const Target& t = kTargets[ti];
        if (std::string(t.ddl).find("LOB") != std::string::npos) continue;
        const std::string table = "IP" + std::to_string(ti), proc = "KEEP" + std::to_string(ti);
        std::vector<int> ids;
        std::vector<std::string> jdbc;
        StoreAsJdbc(table, t, sources, &ids, &jdbc);
        std::map<int, std::string> jdbcOf;
        for (size_t k = 0; k < ids.size(); ++k) jdbcOf[ids[k]] = jdbc.at(k);
        std::string keep = OutMethod(t);
        keep.replace(0, 3, "keep");
        Run(("CREATE PROCEDURE " + proc + "(INOUT V " + t.ddl +
             ") LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL EXTERNAL NAME 'kestrane.fixtures.JdbcStore." +
             keep + "'")
                .c_str());
        const std::string call = "{call " + proc + "(?)}";
        for (size_t si = 0; si < sources.size(); ++si) {
            const Source& s = sources[si];
            const Cell cell = Expect(s, t);
            if (cell.skip || s.cType == SQL_C_NUMERIC) continue;
            std::string value = s.bytes;
            value.resize(256, '\0');
            SQLLEN ind = static_cast<SQLLEN>(s.bytes.size());
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, s.cType, t.sqlType,
                             t.family == Tgt::Dec ? 31 : t.columnSize, t.digits, value.data(),
                             static_cast<SQLLEN>(value.size()), &ind);
            const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)call.c_str(), SQL_NTS);
            const std::string state = rc == SQL_SUCCESS ? "" : State(stmt);
            const std::string what = std::string(t.ddl) + " <-> " + s.label + " (INOUT)";
            ++calls;
            if (!cell.state.empty()) {
                EXPECT_EQ(state, cell.state) << what << " " << Diag(SQL_HANDLE_STMT, stmt);
                continue;
            }
            const std::string j = jdbcOf.at(static_cast<int>(si));
            const auto* out = reinterpret_cast<const unsigned char*>(value.data());
            if (s.cType == SQL_C_CHAR || s.cType == SQL_C_WCHAR || s.cType == SQL_C_BINARY) {
                EXPECT_EQ(state, "") << what << " " << Diag(SQL_HANDLE_STMT, stmt);
                std::string got;
                if (s.cType == SQL_C_BINARY) {
                    got = RenderResult(SQL_C_BINARY, out, ind);
                } else {
                    for (size_t k = 0; k < value.size() && out[k] != 0; k += s.cType == SQL_C_WCHAR ? 2 : 1)
                        got += static_cast<char>(out[k]);
                }
                const Agree a = AgreeOf(t.family);
                EXPECT_EQ(Canonical(a, got), Canonical(a, j)) << what << " (JDBC " << j << ")";
                continue;
            }
            const ResultCType* c = AsResult(s.cType);
            if (c == nullptr) continue;
            const Outcome2 want = Model(t, j, *c, today);
            EXPECT_EQ(state, want.state) << what << " (JDBC " << j << ") " << Diag(SQL_HANDLE_STMT, stmt);
            if (SQL_SUCCEEDED(rc) && want.state.rfind("2", 0) != 0 && want.state != "07006") {
                EXPECT_EQ(RenderResult(c->cType, out, ind), want.value) << what;
            }
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    std::printf("conversion matrix, input-output parameters: %d calls compared\n", calls);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ConversionMatrix, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
