// Direct values against the general converters: for every element a block
// can hold and every C type an application binds it as, a value either goes
// out directly with exactly the bytes and length the general converter
// writes, or is declined and left to it (always where it would warn or fail).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "conv_fixture.h"

using namespace convtest;

namespace {

// Pairs a bind type with the raw bytes of one element. OneRow and the row-wise test copy these
// bytes into a column, so the byte count becomes the column's width.
struct Element {
    uint32_t bindType;
    std::vector<uint8_t> bytes;
};

template <class T>
Element Fixed(uint32_t bindType, T v) {
    // The bytes are the host's object representation of v, so the width is sizeof v.
    // Fixed(BT_LONG, -1) gives four 0xFF bytes. A plain literal is an int, which is why the
    // SMALLINT cases pass int16_t{...} explicitly: a bare literal would make a four-byte element.
    Element e{bindType, std::vector<uint8_t>(sizeof v)};
    std::memcpy(e.bytes.data(), &v, sizeof v);
    return e;
}

// Text as the block holds it: NUL-terminated.
Element Text(const std::string& s) {
    // The width counts the terminator. Text("abc") is four bytes, and Text("") is one zero byte.
    Element e{BT_STRING, std::vector<uint8_t>(s.begin(), s.end())};
    e.bytes.push_back(0);
    return e;
}

// An 8-bit NUL-terminated element with bytes after its terminator.
Element TextThen(const std::string& text, const std::string& after) {
    // The text's value ends at its terminator, but the trailing bytes stay inside the width.
    // TextThen("-42", "7") gives "-42", a zero, then "7": five bytes. The cases expect these
    // trailing bytes to be ignored.
    Element e = Text(text);
    e.bytes.insert(e.bytes.end(), after.begin(), after.end());
    return e;
}

// An 8-bit NUL-terminated element the text fills, without a terminator.
Element Filling(const std::string& text) {
    // Without a terminator the width equals the text length, so Filling("-42") is three bytes.
    // OneRow's extra zero lies outside the width.
    return Element{BT_STRING, std::vector<uint8_t>(text.begin(), text.end())};
}

// UTF-16 text as the block holds it: NUL-terminated, or behind its length in units.
Element WideText(const std::u16string& s, uint32_t bindType = BT_WSTRING) {
    // Units are stored low byte first whatever the host. BT_VARWCHAR4 puts a four-byte count of
    // units (not bytes) in host order in front and has no terminator. Any other bind type ends
    // with two zero bytes. WideText(u"ab", BT_VARWCHAR4) is the count 2 followed by 61 00 62 00,
    // eight bytes in all.
    Element e{bindType, {}};
    if (bindType == BT_VARWCHAR4) {
        const auto units = static_cast<uint32_t>(s.size());
        e.bytes.resize(4);
        std::memcpy(e.bytes.data(), &units, 4);
    }
    for (const char16_t u : s) {
        e.bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        e.bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (bindType != BT_VARWCHAR4) e.bytes.insert(e.bytes.end(), 2, 0);
    return e;
}

// 8-bit text behind its length.
Element PrefixedText(const std::string& s) {
    // A four-byte host-order byte count in front and no terminator. PrefixedText("xyz") is the
    // count 3 followed by "xyz", seven bytes.
    Element e{BT_VARCHAR4, std::vector<uint8_t>(4)};
    const auto n = static_cast<uint32_t>(s.size());
    std::memcpy(e.bytes.data(), &n, 4);
    e.bytes.insert(e.bytes.end(), s.begin(), s.end());
    return e;
}

Element Stamp(int16_t year, uint16_t month, uint16_t day, uint16_t h, uint16_t m, uint16_t s, uint32_t ns) {
    // Arguments go in TIMESTAMP_STRUCT order: year, month, day, hour, minute, second, then the
    // fraction in nanoseconds.
    return Fixed(BT_TIMESTAMP, TIMESTAMP_STRUCT{year, month, day, h, m, s, ns});
}

// A one-row column holding the element.
struct OneRow {
    // A copy of the element plus one zero byte that col.width does not count.
    std::vector<uint8_t> data;
    // Marks the single row as holding a value. The row-wise test sets RB_IND_NULL on one of its
    // rows.
    int16_t indicator = RB_IND_VALUE;
    ColumnBuffer col{};
    // col points into this object's own data and indicator. A copy of a OneRow would keep pointing
    // at the original, so each one is used only where it is built.
    explicit OneRow(const Element& e) : data(e.bytes) {
        data.push_back(0);
        col.bindType = e.bindType;
        col.width = static_cast<uint32_t>(e.bytes.size());
        col.indicators = &indicator;
        col.data = data.data();
    }
};

// The converter the front end calls for such an element.
ConvResult General(const ColumnBuffer& col, SQLSMALLINT cType, int scale, int precision, int columnScale,
                   void* t, SQLLEN bufLen, SQLLEN* len, Status& st) {
    const uint8_t* e = col.data;
    // Copies sizeof v bytes from the element's start into a value of the argument's type. Going
    // through memcpy avoids reading a possibly unaligned buffer through a cast pointer.
    auto load = [e](auto v) {
        std::memcpy(&v, e, sizeof v);
        return v;
    };
    // Fixed-size bind types are loaded and handed to their converter by value. Signed and unsigned
    // types of one width share a converter and differ only in the boolean passed; BT_BIT goes the
    // same way as BT_UTINYINT.
    switch (col.bindType) {
        case BT_BIT:
        case BT_UTINYINT:
            return ConvertBYTE(e[0], false, cType, t, bufLen, len, st, scale, precision);
        case BT_TINYINT:
            return ConvertBYTE(e[0], true, cType, t, bufLen, len, st, scale, precision);
        case BT_SHORT:
            return ConvertSHORT(load(uint16_t{}), true, cType, t, bufLen, len, st, scale, precision);
        case BT_LONG:
            return ConvertLONG(load(uint32_t{}), true, cType, t, bufLen, len, st, scale, precision);
        case BT_ULONG:
            return ConvertLONG(load(uint32_t{}), false, cType, t, bufLen, len, st, scale, precision);
        case BT_FLOAT:
            return ConvertFLOAT(load(float{}), cType, t, bufLen, len, st, scale, precision);
        case BT_DOUBLE:
            return ConvertDOUBLE(load(double{}), cType, t, bufLen, len, st, scale, precision);
        case BT_DATE:
            return ConvertDATE(load(DATE_STRUCT{}), cType, t, bufLen, len, st);
        case BT_TIME:
            return ConvertTIME(load(TIME_STRUCT{}), cType, t, bufLen, len, st);
        case BT_TIMESTAMP:
            // Only the timestamp converter takes the column's fraction digits. That is why
            // columnScale is threaded through to here.
            return ConvertTIMESTAMP(load(TIMESTAMP_STRUCT{}), cType, t, bufLen, len, columnScale, st);
        default: {
            // Every other bind type is a text element. ReadElement fetches row 0's data and
            // length, and a false return is reported as Error rather than converted.
            ElementValue v{};
            if (!ReadElement(col, 0, &v)) return ConvResult::Error;
            // The same length is passed for both length arguments. Wide bind types go to
            // ConvertWCHAR and all others to ConvertCHAR.
            const auto n = static_cast<SQLLEN>(v.length);
            if (col.bindType == BT_WSTRING || col.bindType == BT_VARWCHAR4 || col.bindType == BT_WCHAR)
                return ConvertWCHAR(v.data, n, n, cType, t, bufLen, len, st, scale, precision);
            return ConvertCHAR(static_cast<const char*>(v.data), n, n, cType, t, bufLen, len, st, scale,
                               precision);
        }
    }
}

// The outcome a case expects from DirectPlanOf and ConvertDirect together.
enum class Way { Direct, Declined };

struct Case {
    // Used as the failure trace's label. Texts after a colon give the state the general converter
    // would raise for the value.
    const char* what;
    Element element;
    SQLSMALLINT cType;
    // scale and precision are the application's, as passed to the converters; a precision of 0
    // appears in cases that keep the value's own scale.
    int scale;
    int precision;
    Way way;
    // The application's buffer length. Its default of 64 matches the 64 bytes the direct buffer is
    // filled with.
    SQLLEN bufferLength = 64;
    int columnScale = 9;  // a TIMESTAMP column's fraction digits
};

}  // namespace

// Buffer lengths in the text cases sit at the text's length plus a terminator, or one below that.
// "-2147483648" is 11 characters, so 12 is direct and 11 declined. As wide text, "2147483647"
// takes 10 units plus a terminator, 22 bytes, while -12345 needs 14, so 13 is declined.
// "2024-01-02 03:04:05.000000006" is 29 characters, giving 30. At fraction digits 3 the text is
// "1999-12-31 23:59:58.123", 23 characters, giving 24.
std::vector<Case> Cases() {
    // Used to build the negative infinity the DOUBLE case stores.
    const double inf = std::numeric_limits<double>::infinity();
    // In the scaled NUMERIC cases the unscaled value is the digits times ten to the scale.
    // 999999999999999999 at scale 18 has 36 digits, so precision 38 is direct and 35 declined.
    // "1844674407370955.16" at scale 4 is 18446744073709551600, just below 2^64
    // (18446744073709551616), while ".17" lands just above. Both have 20 digits, so precision 19
    // is declined.
    return {
        {"INT min", Fixed(BT_LONG, INT32_MIN), SQL_C_SLONG, 0, 0, Way::Direct},
        {"INT max", Fixed(BT_LONG, INT32_MAX), SQL_C_LONG, 0, 0, Way::Direct},
        {"INT into BIGINT", Fixed(BT_LONG, INT32_MIN), SQL_C_SBIGINT, 0, 0, Way::Direct},
        {"INT into SHORT, too big", Fixed(BT_LONG, 40000), SQL_C_SSHORT, 0, 0, Way::Declined},
        {"negative INT into ULONG", Fixed(BT_LONG, -1), SQL_C_ULONG, 0, 0, Way::Declined},
        {"SMALLINT min", Fixed(BT_SHORT, int16_t{INT16_MIN}), SQL_C_SHORT, 0, 0, Way::Direct},
        {"SMALLINT into SLONG", Fixed(BT_SHORT, int16_t{-7}), SQL_C_SLONG, 0, 0, Way::Direct},
        {"SMALLINT into UTINYINT, too big", Fixed(BT_SHORT, int16_t{256}), SQL_C_UTINYINT, 0, 0,
         Way::Declined},
        {"BIT", Fixed(BT_BIT, uint8_t{1}), SQL_C_BIT, 0, 0, Way::Direct},
        {"INT into NUMERIC", Fixed(BT_LONG, 5), SQL_C_NUMERIC, 0, 0, Way::Declined},
        {"INT min as text", Fixed(BT_LONG, INT32_MIN), SQL_C_CHAR, 0, 0, Way::Direct, 12},
        {"INT min as text, no room for the terminator: 22003", Fixed(BT_LONG, INT32_MIN), SQL_C_CHAR, 0, 0,
         Way::Declined, 11},
        {"INT max as wide text", Fixed(BT_LONG, INT32_MAX), SQL_C_WCHAR, 0, 0, Way::Direct, 22},
        {"INT as wide text, odd buffer: 22003", Fixed(BT_LONG, 12345), SQL_C_WCHAR, 0, 0, Way::Declined, 11},
        {"INT as wide text, one byte short: 22003", Fixed(BT_LONG, -12345), SQL_C_WCHAR, 0, 0, Way::Declined,
         13},
        {"zero as text", Fixed(BT_LONG, 0), SQL_C_CHAR, 0, 0, Way::Direct, 2},
        {"zero as text, no buffer: 22003", Fixed(BT_LONG, 0), SQL_C_CHAR, 0, 0, Way::Declined, 0},
        {"INT 10 as text", Fixed(BT_LONG, 10), SQL_C_CHAR, 0, 0, Way::Direct},
        {"INT -99 as text", Fixed(BT_LONG, -99), SQL_C_CHAR, 0, 0, Way::Direct},
        {"INT -100 as wide text", Fixed(BT_LONG, -100), SQL_C_WCHAR, 0, 0, Way::Direct},
        {"INT 1000001 as text", Fixed(BT_LONG, 1000001), SQL_C_CHAR, 0, 0, Way::Direct},
        {"UINT max as text", Fixed(BT_ULONG, UINT32_MAX), SQL_C_CHAR, 0, 0, Way::Direct},
        {"SMALLINT min as text", Fixed(BT_SHORT, int16_t{INT16_MIN}), SQL_C_CHAR, 0, 0, Way::Direct},
        {"TINYINT -128 as wide text", Fixed(BT_TINYINT, int8_t{-128}), SQL_C_WCHAR, 0, 0, Way::Direct},
        {"unsigned TINYINT 255 as text", Fixed(BT_UTINYINT, uint8_t{255}), SQL_C_CHAR, 0, 0, Way::Direct},
        {"BIT as text", Fixed(BT_BIT, uint8_t{1}), SQL_C_CHAR, 0, 0, Way::Direct, 2},
        {"BIGINT text max", Text("9223372036854775807"), SQL_C_SBIGINT, 0, 0, Way::Declined},
        {"BIGINT text, 18 digits", Text("-922337203685477580"), SQL_C_SBIGINT, 0, 0, Way::Direct},
        {"BIGINT text into SLONG", Text("2147483647"), SQL_C_SLONG, 0, 0, Way::Direct},
        {"BIGINT text into SLONG, too big", Text("2147483648"), SQL_C_SLONG, 0, 0, Way::Declined},
        {"BIGINT text into SLONG, too small", Text("-2147483649"), SQL_C_SLONG, 0, 0, Way::Declined},
        {"BIGINT text into ULONG, negative", Text("-1"), SQL_C_ULONG, 0, 0, Way::Declined},
        {"negative zero text into ULONG", Text("-0"), SQL_C_ULONG, 0, 0, Way::Direct},
        {"DECIMAL text into SLONG: fraction cut", Text("12.50"), SQL_C_SLONG, 0, 0, Way::Declined},
        {"DECIMAL text, point only, into SLONG", Text("12."), SQL_C_SLONG, 0, 0, Way::Declined},
        {"text with blanks", Text(" 12"), SQL_C_SLONG, 0, 0, Way::Declined},
        {"BIGINT text, a letter after it", Text("12x"), SQL_C_SBIGINT, 0, 0, Way::Declined},
        {"BIGINT text, bytes after its terminator", TextThen("-42", "7"), SQL_C_SBIGINT, 0, 0, Way::Direct},
        {"BIGINT text filling its element", Filling("-42"), SQL_C_SBIGINT, 0, 0, Way::Direct},
        {"DECIMAL text, bytes after its terminator", TextThen("12.50", "99"), SQL_C_NUMERIC, 2, 12,
         Way::Direct},
        {"DECIMAL text filling its element", Filling("-12.50"), SQL_C_NUMERIC, 2, 12, Way::Direct},
        {"DECIMAL text, a point after its fraction", Text("1.5."), SQL_C_NUMERIC, 2, 12, Way::Declined},
        {"DECIMAL(12,2) into NUMERIC(12,2)", Text("-1234567890.12"), SQL_C_NUMERIC, 2, 12, Way::Direct},
        {"DECIMAL into a wider scale", Text("0.5"), SQL_C_NUMERIC, 4, 10, Way::Direct},
        {"DECIMAL, leading zeros, no precision", Text("000.50"), SQL_C_NUMERIC, 2, 0, Way::Direct},
        {"negative zero DECIMAL", Text("-0.00"), SQL_C_NUMERIC, 2, 5, Way::Direct},
        {"DECIMAL into a smaller scale: 01S07", Text("1.25"), SQL_C_NUMERIC, 1, 10, Way::Declined},
        {"DECIMAL wider than the precision: 22003", Text("123.45"), SQL_C_NUMERIC, 2, 2, Way::Declined},
        {"DECIMAL more digits than the precision: 01S07", Text("123.45"), SQL_C_NUMERIC, 2, 4, Way::Declined},
        {"DECIMAL(31,5) into NUMERIC", Text("12345678901234567890123456.12345"), SQL_C_NUMERIC, 5, 31,
         Way::Declined},
        // DECIMAL text as the row reader writes it from an unscaled value and
        // its scale, at the application's precision and scale.
        {"DECIMAL scale 0, 18 digits", Text("-999999999999999999"), SQL_C_NUMERIC, 0, 18, Way::Direct},
        {"DECIMAL scale 0, 19 digits", Text("1234567890123456789"), SQL_C_NUMERIC, 0, 31, Way::Declined},
        {"DECIMAL scale = precision", Text("-0.12345678901234567"), SQL_C_NUMERIC, 17, 17, Way::Direct},
        {"DECIMAL scale = precision, 18 fraction digits", Text("0.000000000000000001"), SQL_C_NUMERIC, 18, 18,
         Way::Declined},
        {"DECIMAL scaled beyond 64 bits", Text("999999999999999999"), SQL_C_NUMERIC, 18, 38, Way::Direct},
        {"DECIMAL negative scaled beyond 64 bits", Text("-12345678.9"), SQL_C_NUMERIC, 18, 31, Way::Direct},
        {"DECIMAL scaled beyond 64 bits, past the precision: 22003", Text("999999999999999999"),
         SQL_C_NUMERIC, 18, 35, Way::Declined},
        {"DECIMAL scaled to just below 2^64", Text("1844674407370955.16"), SQL_C_NUMERIC, 4, 20, Way::Direct},
        {"DECIMAL scaled to just above 2^64", Text("1844674407370955.17"), SQL_C_NUMERIC, 4, 20, Way::Direct},
        {"DECIMAL scaled to 2^64 and more, past the precision: 22003", Text("1844674407370955.17"),
         SQL_C_NUMERIC, 4, 19, Way::Declined},
        {"DECIMAL zero at scale 2", Text("0.00"), SQL_C_NUMERIC, 2, 12, Way::Direct},
        {"DECIMAL, the value's own scale, no precision", Text("-7.25"), SQL_C_NUMERIC, 2, 0, Way::Direct},
        {"DECIMAL as text", Text("-1234567890.12"), SQL_C_CHAR, 0, 0, Way::Direct, 15},
        {"DECIMAL as text, no room for the terminator: 22003", Text("-1234567890.12"), SQL_C_CHAR, 0, 0,
         Way::Declined, 14},
        {"DECIMAL(31,5) into DOUBLE", Text("12345678901234567890123456.12345"), SQL_C_DOUBLE, 0, 0,
         Way::Declined},
        {"DOUBLE", Fixed(BT_DOUBLE, -1.5e-300), SQL_C_DOUBLE, 0, 0, Way::Direct},
        {"DOUBLE infinity", Fixed(BT_DOUBLE, -inf), SQL_C_DOUBLE, 0, 0, Way::Direct},
        {"DOUBLE NaN", Fixed(BT_DOUBLE, std::nan("")), SQL_C_DOUBLE, 0, 0, Way::Direct},
        {"DOUBLE into FLOAT", Fixed(BT_DOUBLE, 1e300), SQL_C_FLOAT, 0, 0, Way::Declined},
        {"DOUBLE into SLONG", Fixed(BT_DOUBLE, 2.5), SQL_C_SLONG, 0, 0, Way::Declined},
        {"REAL", Fixed(BT_FLOAT, 3.4028235e38f), SQL_C_FLOAT, 0, 0, Way::Direct},
        {"REAL into DOUBLE", Fixed(BT_FLOAT, 0.1f), SQL_C_DOUBLE, 0, 0, Way::Direct},
        {"REAL negative zero", Fixed(BT_FLOAT, -0.0f), SQL_C_FLOAT, 0, 0, Way::Direct},
        {"REAL subnormal", Fixed(BT_FLOAT, std::numeric_limits<float>::denorm_min()), SQL_C_FLOAT, 0, 0,
         Way::Direct},
        {"REAL infinity", Fixed(BT_FLOAT, -std::numeric_limits<float>::infinity()), SQL_C_FLOAT, 0, 0,
         Way::Direct},
        {"REAL NaN", Fixed(BT_FLOAT, std::nanf("")), SQL_C_FLOAT, 0, 0, Way::Direct},
        {"REAL NaN into DOUBLE", Fixed(BT_FLOAT, std::nanf("")), SQL_C_DOUBLE, 0, 0, Way::Direct},
        {"DATE before 1900", Fixed(BT_DATE, DATE_STRUCT{1066, 10, 14}), SQL_C_TYPE_DATE, 0, 0, Way::Direct},
        {"DATE into TIMESTAMP", Fixed(BT_DATE, DATE_STRUCT{2024, 2, 29}), SQL_C_TYPE_TIMESTAMP, 0, 0,
         Way::Declined},
        {"TIME", Fixed(BT_TIME, TIME_STRUCT{23, 59, 59}), SQL_C_TIME, 0, 0, Way::Direct},
        {"TIMESTAMP with nanoseconds", Stamp(2024, 12, 31, 23, 59, 59, 999999999), SQL_C_TYPE_TIMESTAMP, 0, 0,
         Way::Direct},
        {"TIMESTAMP before 1900", Stamp(1899, 12, 31, 0, 0, 0, 1), SQL_C_TIMESTAMP, 0, 0, Way::Direct},
        {"TIMESTAMP into DATE: 01S07", Stamp(2024, 1, 2, 3, 4, 5, 6), SQL_C_TYPE_DATE, 0, 0, Way::Declined},
        {"TIMESTAMP as text", Stamp(2024, 1, 2, 3, 4, 5, 6), SQL_C_CHAR, 0, 0, Way::Direct, 30},
        {"TIMESTAMP as text, no room for the terminator: 01004", Stamp(2024, 1, 2, 3, 4, 5, 6), SQL_C_CHAR, 0,
         0, Way::Declined, 29},
        {"TIMESTAMP(3) as text", Stamp(1999, 12, 31, 23, 59, 58, 123456789), SQL_C_CHAR, 0, 0, Way::Direct,
         24, 3},
        {"TIMESTAMP(3) as text, one byte short: 01004", Stamp(1999, 12, 31, 23, 59, 58, 123456789),
         SQL_C_CHAR, 0, 0, Way::Declined, 23, 3},
        {"TIMESTAMP(0) as text", Stamp(2024, 2, 29, 0, 0, 0, 0), SQL_C_CHAR, 0, 0, Way::Direct, 20, 0},
        {"TIMESTAMP(0) as text, no room for the terminator: 22003", Stamp(2024, 2, 29, 0, 0, 0, 0),
         SQL_C_CHAR, 0, 0, Way::Declined, 19, 0},
        {"TIMESTAMP into wide text", Stamp(2024, 1, 2, 3, 4, 5, 6), SQL_C_WCHAR, 0, 0, Way::Declined},
        {"DOUBLE as text", Fixed(BT_DOUBLE, -1.5), SQL_C_CHAR, 0, 0, Way::Direct, 5},
        {"DOUBLE as text, no room for the terminator: 01004", Fixed(BT_DOUBLE, -1.5), SQL_C_CHAR, 0, 0,
         Way::Declined, 4},
        {"DOUBLE of 17 digits as text", Fixed(BT_DOUBLE, 0.1 + 0.2), SQL_C_CHAR, 0, 0, Way::Direct, 20},
        {"DOUBLE of 17 digits as text, one byte short: 01004", Fixed(BT_DOUBLE, 0.1 + 0.2), SQL_C_CHAR, 0, 0,
         Way::Declined, 19},
        {"DOUBLE as text in exponent form", Fixed(BT_DOUBLE, -1.5e-300), SQL_C_CHAR, 0, 0, Way::Direct},
        {"DOUBLE as text, 17 whole digits", Fixed(BT_DOUBLE, 12345678901234567.0), SQL_C_CHAR, 0, 0,
         Way::Direct},
        {"DOUBLE zero as text", Fixed(BT_DOUBLE, 0.0), SQL_C_CHAR, 0, 0, Way::Direct, 2},
        {"DOUBLE into wide text", Fixed(BT_DOUBLE, 2.5), SQL_C_WCHAR, 0, 0, Way::Declined},
        {"text, room for its terminator", Text("abc\xC3\xA9"), SQL_C_CHAR, 0, 0, Way::Direct, 6},
        {"text, no room for the terminator: 01004", Text("abcd"), SQL_C_CHAR, 0, 0, Way::Declined, 4},
        {"empty text", Text(""), SQL_C_CHAR, 0, 0, Way::Direct, 1},
        {"empty text, no buffer: 01004", Text(""), SQL_C_CHAR, 0, 0, Way::Declined, 0},
        {"text behind its length", PrefixedText("xyz"), SQL_C_CHAR, 0, 0, Way::Direct, 4},
        {"text into WCHAR", Text("abc"), SQL_C_WCHAR, 0, 0, Way::Declined},
        {"wide ASCII text", WideText(u"Name 12345"), SQL_C_CHAR, 0, 0, Way::Direct, 11},
        {"wide text, no room for the terminator: 01004", WideText(u"Name 12345"), SQL_C_CHAR, 0, 0,
         Way::Declined, 10},
        {"wide text behind its length", WideText(u"ab", BT_VARWCHAR4), SQL_C_CHAR, 0, 0, Way::Direct, 3},
        {"wide empty text", WideText(u""), SQL_C_CHAR, 0, 0, Way::Direct, 1},
        {"wide text beyond ASCII: UTF-8", WideText(u"caf\u00E9"), SQL_C_CHAR, 0, 0, Way::Declined},
        {"wide text, a unit of 0x0100: UTF-8", WideText(u"\u0100a"), SQL_C_CHAR, 0, 0, Way::Declined},
        {"wide text, a unit of 0x0100 among four", WideText(u"abc\u0100"), SQL_C_CHAR, 0, 0, Way::Declined},
        {"wide text beyond ASCII after four units", WideText(u"abcd\u00E9"), SQL_C_CHAR, 0, 0, Way::Declined},
        {"wide ASCII text of nine units", WideText(u"abcdefgh~", BT_VARWCHAR4), SQL_C_CHAR, 0, 0, Way::Direct,
         10},
        {"wide text, 0x80 among the first four of eight", WideText(u"ab\u0080defgh"), SQL_C_CHAR, 0, 0,
         Way::Declined},
        {"wide text, 0x0100 among the second four of eight", WideText(u"abcdefg\u0100"), SQL_C_CHAR, 0, 0,
         Way::Declined},
        {"wide ASCII text of 29 units", WideText(u"abcdefgh ijklmnop qrstuvwx yz~"), SQL_C_CHAR, 0, 0,
         Way::Direct, 31},
        {"wide ASCII text of 16 units, no room for the terminator: 01004", WideText(u"0123456789abcdef"),
         SQL_C_CHAR, 0, 0, Way::Declined, 16},
        {"wide text, 0x80 among the second eight of sixteen", WideText(u"abcdefghijklm\u0080op"), SQL_C_CHAR,
         0, 0, Way::Declined},
        {"wide text, 0xFF00 among the first eight of twelve", WideText(u"\uFF00bcdefghijkl"), SQL_C_CHAR, 0,
         0, Way::Declined},
        {"wide text, 0x0100 after sixteen ASCII units", WideText(u"abcdefghijklmnop\u0100"), SQL_C_CHAR, 0, 0,
         Way::Declined},
        {"wide text, a surrogate pair", WideText(u"\U0001F600"), SQL_C_CHAR, 0, 0, Way::Declined},
        {"wide text into WCHAR", WideText(u"abc"), SQL_C_WCHAR, 0, 0, Way::Declined},
        {"wide text into SLONG", WideText(u"12"), SQL_C_SLONG, 0, 0, Way::Declined},
    };
}

// Each case is converted twice: directly into a 64-byte buffer of kFill, and by the general
// converter through the fixture's Convert. Whether the direct way took the value must match the
// case's Way.
TEST(Direct, GivesTheGeneralConvertersBytesOrDeclines) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        OneRow row(c.element);
        // The plan depends only on the bind type, C type, buffer length and the column's fraction
        // digits. Per-value checks happen inside ConvertDirect, which can still decline after the
        // plan chose a kind.
        const DirectPlan plan = DirectPlanOf(row.col.bindType, c.cType, c.bufferLength, c.columnScale);
        Out direct;
        direct.buf.assign(64, kFill);
        // A plan of kind None short-circuits, so ConvertDirect is never called for it.
        const bool taken =
            plan.kind != DirectKind::None &&
            ConvertDirect(plan, row.col, 0, c.scale, c.precision, direct.buf.data(), &direct.length);
        EXPECT_EQ(taken, c.way == Way::Direct);
        // The general conversion runs for declined cases too, but its result is only compared when
        // the direct way took the value.
        Out general = Convert(c.bufferLength, [&](void* t, SQLLEN bufLen, SQLLEN* len, Status& st) {
            return General(row.col, c.cType, c.scale, c.precision, c.columnScale, t, bufLen, len, st);
        });
        if (!taken) {
            // Nothing written by a declined value.
            EXPECT_EQ(direct.length, -999);
            EXPECT_EQ(direct.buf, std::vector<uint8_t>(64, kFill));
            continue;
        }
        // A value taken directly must be one the general converter handles without a warning or
        // error.
        EXPECT_EQ(Code(general.result), Code(ConvResult::Ok));
        EXPECT_EQ(direct.length, general.length);
        // Resizing trims or pads with kFill, so exactly the bytes the general buffer holds are
        // compared.
        direct.buf.resize(general.buf.size(), kFill);
        EXPECT_EQ(direct.buf, general.buf);
    }
}

// A column of rows bound row-wise: each value the plan takes lands in its
// own row's slot with exactly ConvertDirect's bytes and length, after an
// indicator of 0; a NULL row gives SQL_NULL_DATA in its indicator alone
// (and is left to the general way without one); a row not wanted and a
// declined value leave their slots as they were.
TEST(Direct, AColumnOfRowsWritesEachWantedValueAsConvertDirect) {
    // Rows 0 to 3 hold the same element: row 1 is NULL and row 2 is not wanted.
    constexpr int kRows = 4;
    // One row of a row-wise binding: the value, its length and its indicator, with sizeof(Slot) as
    // the stride between rows.
    struct Slot {
        uint8_t value[48];
        SQLLEN length;
        SQLLEN indicator;
    };
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        OneRow one(c.element);
        // The element's byte count, so element r starts at r times width in data.
        const uint32_t width = one.col.width;
        std::vector<uint8_t> data;
        for (int r = 0; r < kRows; ++r)
            data.insert(data.end(), c.element.bytes.begin(), c.element.bytes.end());
        // Like OneRow, one zero byte follows the last element outside any row's width.
        data.push_back(0);
        int16_t indicators[kRows] = {RB_IND_VALUE, RB_IND_NULL, RB_IND_VALUE, RB_IND_VALUE};
        ColumnBuffer col{};
        col.bindType = one.col.bindType;
        col.width = width;
        col.data = data.data();
        col.indicators = indicators;
        const DirectPlan plan = DirectPlanOf(col.bindType, c.cType, c.bufferLength, c.columnScale);
        // The slot a written row must equal, byte for byte: fill everywhere except what
        // ConvertDirect wrote for row 0 of the one-row column. Every non-NULL row holds identical
        // bytes, so that result stands for each of them.
        Slot expected{};
        std::memset(&expected, kFill, sizeof expected);
        const bool taken =
            plan.kind != DirectKind::None &&
            ConvertDirect(plan, one.col, 0, c.scale, c.precision, expected.value, &expected.length);
        // A taken value also sets its indicator to 0. Without that, the indicator stays fill.
        if (taken) expected.indicator = 0;
        // Rows 1 to 4 of a rowset from row 1: the second is NULL, the third not wanted.
        Slot slots[kRows + 1];
        // Five slots with the targets starting at slots[1], so row r lands in slots[r + 1].
        // slots[0] shows that nothing is written before the first row.
        std::memset(slots, kFill, sizeof slots);
        const uint8_t wanted[kRows] = {1, 1, 0, 1};
        // ConvertDirectRows sets an entry for each row it wrote, the NULL row included.
        uint8_t done[kRows] = {};
        // Value base and stride, length pointer, indicator pointer and stride. Both strides are
        // sizeof(Slot), so one row's value, length and indicator stay together.
        const DirectTargets targets{reinterpret_cast<char*>(slots[1].value), sizeof(Slot), &slots[1].length,
                                    &slots[1].indicator, sizeof(Slot)};
        ConvertDirectRows(plan, col, 0, kRows, c.scale, c.precision, targets, wanted, done);
        Slot untouched{};
        std::memset(&untouched, kFill, sizeof untouched);
        // The NULL goes out wherever the kind is direct: its indicator alone.
        const bool direct = plan.kind != DirectKind::None;
        Slot null = untouched;
        null.indicator = SQL_NULL_DATA;
        // Indexed by slot, not row: slot 0 is never written, slot 2 is the NULL row and slot 3 the
        // unwanted row.
        const bool written[kRows + 1] = {false, taken, direct, false, taken};
        for (int r = 0; r <= kRows; ++r) {
            SCOPED_TRACE(r);
            if (r > 0) {
                // done is indexed by row, one behind the slot index.
                EXPECT_EQ(done[r - 1] != 0, written[r]);
            }
            // The NULL row's slot changes only in its indicator. Value and length stay fill.
            const Slot& want = r == 2 ? (direct ? null : untouched) : written[r] ? expected : untouched;
            EXPECT_EQ(std::memcmp(&slots[r], &want, sizeof want), 0);
        }
        // Without an indicator a NULL is left to the general way (22002).
        std::memset(slots, kFill, sizeof slots);
        std::memset(done, 0, sizeof done);
        // The same targets with no indicator pointer, so the NULL row has nowhere to go.
        const DirectTargets noIndicator{reinterpret_cast<char*>(slots[1].value), sizeof(Slot),
                                        &slots[1].length, nullptr, sizeof(Slot)};
        ConvertDirectRows(plan, col, 0, kRows, c.scale, c.precision, noIndicator, wanted, done);
        // Row 1 is the NULL row: it must not be marked done, and its slot must stay fill
        // throughout.
        EXPECT_EQ(done[1], 0);
        EXPECT_EQ(std::memcmp(&slots[2], &untouched, sizeof untouched), 0);
    }
}
