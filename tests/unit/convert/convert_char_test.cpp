// Character and wide sources to every C type, checked against the ODBC
// reference's "SQL to C: Character" table.
#include <cfloat>
#include <cmath>

#include "conv_fixture.h"

using namespace convtest;

namespace {

// Char runs ConvertCHAR through Convert with a room of 32 bytes, so fixed-size targets called with
// a buffer length of 0 still have space to write into, and only writes past max(32, bufLen) are
// flagged; scale and precision matter only for SQL_C_NUMERIC.
Out Char(const std::string& text, SQLSMALLINT cType, SQLLEN bufLen, int scale = 0, int precision = 0) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // The piece length and the total length are both the text's size, so the whole value
            // arrives in one piece.
            return ConvertCHAR(text.data(), static_cast<SQLLEN>(text.size()),
                               static_cast<SQLLEN>(text.size()), cType, t, l, len, st, scale, precision);
        },
        32);
}

// Wide converts the literal to little-endian UTF-16 bytes and hands ConvertWCHAR a source pointer
// at an odd address, with the same 32-byte room as Char.
Out Wide(const std::u16string& text, SQLSMALLINT cType, SQLLEN bufLen, int scale = 0, int precision = 0) {
    auto bytes = Utf16(text);
    // An odd start address: wide elements need not be aligned.
    std::vector<uint8_t> shifted(bytes.size() + 1);
    // The copy goes one byte in, and the vector is one byte longer than the text, so the text
    // fills it exactly to the end.
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            // n counts bytes, not characters: u"45" gives 4.
            SQLLEN n = static_cast<SQLLEN>(bytes.size());
            return ConvertWCHAR(shifted.data() + 1, n, n, cType, t, l, len, st, scale, precision);
        },
        32);
}

// One row of the integer table; value and size are checked only when status is neither OutOfRange
// nor BadCharValue.
struct IntCase {
    const char* text;
    SQLSMALLINT cType;
    int64_t value;  // when result is not Error
    // Bytes the target type occupies; this is also the expected reported length and the index of
    // the first byte that must still hold kFill.
    int size;
    Status status;
};

// Fixed-size integer targets ignore the buffer length (0 here) and write their own size.
const IntCase kIntCases[] = {
    {"  -42  ", SQL_C_SHORT, -42, 2, Status::Ok},
    {"12a", SQL_C_SHORT, 0, 2, Status::BadCharValue},
    {"", SQL_C_SHORT, 0, 2, Status::BadCharValue},
    {"   ", SQL_C_LONG, 0, 4, Status::BadCharValue},
    {"-", SQL_C_LONG, 0, 4, Status::BadCharValue},
    {"40000", SQL_C_SHORT, 0, 2, Status::OutOfRange},
    {"32767", SQL_C_SSHORT, 32767, 2, Status::Ok},
    {"-32768", SQL_C_SHORT, -32768, 2, Status::Ok},
    {"-1", SQL_C_USHORT, 0, 2, Status::OutOfRange},
    {"65535", SQL_C_USHORT, 65535, 2, Status::Ok},
    {"-0", SQL_C_ULONG, 0, 4, Status::Ok},
    {"4294967295", SQL_C_ULONG, 4294967295LL, 4, Status::Ok},
    {"4294967296", SQL_C_ULONG, 0, 4, Status::OutOfRange},
    {"-2147483648", SQL_C_LONG, INT32_MIN, 4, Status::Ok},
    {"2147483648", SQL_C_SLONG, 0, 4, Status::OutOfRange},
    {"-129", SQL_C_TINYINT, 0, 1, Status::OutOfRange},
    {"-128", SQL_C_STINYINT, -128, 1, Status::Ok},
    {"255", SQL_C_UTINYINT, 255, 1, Status::Ok},
    {"+7", SQL_C_UTINYINT, 7, 1, Status::Ok},
    {"-9223372036854775808", SQL_C_SBIGINT, INT64_MIN, 8, Status::Ok},
    {"9223372036854775808", SQL_C_SBIGINT, 0, 8, Status::OutOfRange},
    {"18446744073709551615", SQL_C_UBIGINT, -1, 8, Status::Ok},
    {"99999999999999999999999999999999999999999", SQL_C_UBIGINT, 0, 8, Status::OutOfRange},
    // A fraction is dropped with 01S07 (DECIMAL 1234.56 to SQL_C_SSHORT gives 1234).
    {"1234.56", SQL_C_SSHORT, 1234, 2, Status::FractionTruncated},
    {"1234.56", SQL_C_STINYINT, 0, 1, Status::OutOfRange},
    {"1.00", SQL_C_LONG, 1, 4, Status::Ok},
    {"-0.5", SQL_C_ULONG, 0, 4, Status::FractionTruncated},
    {"1.5e2", SQL_C_LONG, 150, 4, Status::Ok},
    {"1e", SQL_C_LONG, 0, 4, Status::BadCharValue},
    {"1.2.3", SQL_C_LONG, 0, 4, Status::BadCharValue},
    // SQL_C_BIT: 0 or 1; between 0 and 2 with 01S07; below 0 or from 2 on
    // 22003; anything but a numeric literal 22018.
    {"1", SQL_C_BIT, 1, 1, Status::Ok},
    {"2", SQL_C_BIT, 0, 1, Status::OutOfRange},
    {"x", SQL_C_BIT, 0, 1, Status::BadCharValue},
    {"yes", SQL_C_BIT, 0, 1, Status::BadCharValue},
    {"0.5", SQL_C_BIT, 0, 1, Status::FractionTruncated},
    {"1.999", SQL_C_BIT, 1, 1, Status::FractionTruncated},
    {"-0.001", SQL_C_BIT, 0, 1, Status::OutOfRange},
    {"-0", SQL_C_BIT, 0, 1, Status::Ok},
};

}  // namespace

TEST(ConvertChar, IntegerTargets) {
    for (const auto& c : kIntCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' to " + CTypeName(c.cType));
        // A buffer length of 0 is passed because fixed-size integer targets ignore it.
        Out o = Char(c.text, c.cType, 0);
        EXPECT_EQ(o.status, c.status);
        // A refused value yields ConvResult::Error and leaves the target untouched; any other
        // non-Ok status, such as FractionTruncated, yields ConvResult::Info.
        if (c.status == Status::OutOfRange || c.status == Status::BadCharValue) {
            EXPECT_EQ(o.result, ConvResult::Error);
            EXPECT_EQ(o.buf[0], kFill);  // nothing written
            continue;
        }
        EXPECT_EQ(o.result, c.status == Status::Ok ? ConvResult::Ok : ConvResult::Info);
        EXPECT_EQ(o.length, c.size);
        int64_t got = 0;
        // Both sides take the same leading c.size bytes into a zeroed int64_t, so signedness drops
        // out: the UBIGINT row's -1 and 18446744073709551615 give the same eight 0xFF bytes.
        std::memcpy(&got, o.buf.data(), static_cast<size_t>(c.size));
        int64_t want = 0;
        std::memcpy(&want, &c.value, static_cast<size_t>(c.size));
        EXPECT_EQ(got, want);
        EXPECT_EQ(o.buf[static_cast<size_t>(c.size)], kFill);  // its own size only
    }
}

TEST(ConvertChar, WideIntegerTargetsReadExactlyTheirUnits) {
    Out o = Wide(u"45", SQL_C_SBIGINT, 0);
    EXPECT_EQ(o.result, ConvResult::Ok);
    EXPECT_EQ(o.As<int64_t>(), 45);
    EXPECT_EQ(o.length, 8);
    // Leading ASCII blanks are skipped, but the trailing U+00A0 counts as text, so the value is
    // 22018.
    o = Wide(u" 12\u00A0", SQL_C_LONG, 0);  // a non-ASCII character is no blank
    EXPECT_EQ(o.status, Status::BadCharValue);
    // The fraction is cut toward zero, -7.25 giving -7, and reported as 01S07.
    o = Wide(u"-7.25", SQL_C_SHORT, 0);
    EXPECT_EQ(o.As<int16_t>(), -7);
    EXPECT_EQ(o.status, Status::FractionTruncated);
}

TEST(ConvertChar, FloatingTargets) {
    struct Case {
        const char* text;
        SQLSMALLINT cType;
        double value;
        Status status;
    } cases[] = {
        // Only a numeric literal: no currency sign, grouping, NaN or infinity.
        {"$1,234.50", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"1,5", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"$15", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"NaN", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"Infinity", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"-inf", SQL_C_FLOAT, 0, Status::BadCharValue},
        {"0x1p3", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"1.", SQL_C_DOUBLE, 1.0, Status::Ok},
        {"0.30000000000000004", SQL_C_DOUBLE, 0.30000000000000004, Status::Ok},
        {"2.2250738585072014e-308", SQL_C_DOUBLE, 2.2250738585072014e-308, Status::Ok},
        {"2.2e-308", SQL_C_FLOAT, 0, Status::OutOfRange},  // a nonzero value no float holds
        {"1.5 ", SQL_C_DOUBLE, 1.5, Status::Ok},           // the blanks of a CHAR column are no error
        {" -2.5e-3", SQL_C_DOUBLE, -0.0025, Status::Ok},
        {"+.5", SQL_C_DOUBLE, 0.5, Status::Ok},
        {"1.5x", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"--1", SQL_C_DOUBLE, 0, Status::BadCharValue},
        {"1e999", SQL_C_DOUBLE, 0, Status::OutOfRange},
        {"1e-999", SQL_C_DOUBLE, 0, Status::OutOfRange},
        {"0e-999", SQL_C_DOUBLE, 0.0, Status::Ok},
        {"1234.56", SQL_C_FLOAT, 1234.56, Status::Ok},
        {"1e39", SQL_C_FLOAT, 0, Status::OutOfRange},
        {"-1e39", SQL_C_FLOAT, 0, Status::OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' to " + CTypeName(c.cType));
        Out o = Char(c.text, c.cType, 0);
        EXPECT_EQ(o.status, c.status);
        // Rows whose expected status Failed reports must come back as ConvResult::Error; their
        // value column is unused.
        if (Failed(c.status)) {
            EXPECT_EQ(o.result, ConvResult::Error);
            continue;
        }
        // A float target is compared with the expected double narrowed to float, so 1234.56
        // matches whatever float it rounds to; the length is the target's size, 4 or 8.
        if (c.cType == SQL_C_FLOAT) {
            EXPECT_EQ(o.As<float>(), static_cast<float>(c.value));
            EXPECT_EQ(o.length, 4);
        } else {
            EXPECT_EQ(o.As<double>(), c.value);
            EXPECT_EQ(o.length, 8);
        }
    }
    // Length alone decides nothing: the blanks of a CHAR(600) column, a
    // long fraction, long text that is no number.
    Out padded = Char("1.5" + std::string(600, ' '), SQL_C_DOUBLE, 0);
    EXPECT_EQ(padded.result, ConvResult::Ok);
    EXPECT_EQ(padded.As<double>(), 1.5);
    Out fraction = Char("0." + std::string(600, '3'), SQL_C_DOUBLE, 0);
    // Six hundred threes after the point still read as the double nearest one third.
    EXPECT_EQ(fraction.As<double>(), 1.0 / 3);
    // 513 ones are a valid number of about 1.1e512, beyond any double, so they give 22003, while
    // 513 letters give 22018: the content, not the length, decides.
    EXPECT_EQ(Char(std::string(513, '1'), SQL_C_DOUBLE, 0).status, Status::OutOfRange);
    EXPECT_EQ(Char(std::string(513, 'x'), SQL_C_DOUBLE, 0).status, Status::BadCharValue);
    // Digits beyond the kept ones still decide a value halfway between two
    // doubles: 2^53 + 1 and a little more rounds up.
    EXPECT_EQ(Char("9007199254740993." + std::string(40, '0') + "1", SQL_C_DOUBLE, 0).As<double>(),
              9007199254740994.0);
    // Wide text follows the narrow rules: currency and grouping are refused, and surrounding
    // blanks are accepted.
    EXPECT_EQ(Wide(u"$2,000.25", SQL_C_DOUBLE, 0).status, Status::BadCharValue);
    EXPECT_EQ(Wide(u" 2000.25 ", SQL_C_DOUBLE, 0).As<double>(), 2000.25);
}

// Each row gives the requested scale and precision, the expected status, the low 8 bytes of the
// magnitude, the sign byte (1 positive, 0 negative) and the precision the struct should carry. For
// example, "123.456" at scale 2 stores 12345 with 01S07, at scale 4 stores 1234560, and "-0.00"
// stores a positive zero.
TEST(ConvertChar, NumericTarget) {
    struct Case {
        const char* text;
        int scale, precision;
        Status status;
        // Every expected magnitude fits in 64 bits; the loop at the end checks that the upper
        // eight bytes are zero.
        uint64_t value;  // low 8 value bytes
        int sign;
        // With a requested precision of 0, this is the digit count of the stored value, e.g. 6 for
        // 123456 and 4 for 1500.
        int storedPrecision;
    } cases[] = {
        {"123.456", 2, 10, Status::FractionTruncated, 12345, 1, 10},
        {"123.456", 4, 10, Status::Ok, 1234560, 1, 10},
        {"123.456", 3, 0, Status::Ok, 123456, 1, 6},  // precision counted from the text
        {"12345", 0, 3, Status::OutOfRange, 0, 0, 0},
        {"-0.05", 2, 5, Status::Ok, 5, 0, 5},
        {"-0.00", 2, 5, Status::Ok, 0, 1, 5},
        {"1.5E3", 0, 0, Status::Ok, 1500, 1, 4},
        {"12.345", 2, 4, Status::FractionTruncated, 1234, 1, 4},
        {"12.345", 2, 3, Status::OutOfRange, 0, 0, 0},  // 12.34 needs 4 digits: whole digits would go
        {"abc", 0, 10, Status::BadCharValue, 0, 0, 0},
        {"1.2.3", 0, 10, Status::BadCharValue, 0, 0, 0},
        {"12345", -2, 0, Status::FractionTruncated, 123, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "' scale " + std::to_string(c.scale));
        // SQL_NUMERIC_STRUCT is fixed size, so the buffer length passed is 0.
        Out o = Char(c.text, SQL_C_NUMERIC, 0, c.scale, c.precision);
        EXPECT_EQ(o.status, c.status);
        if (c.status == Status::OutOfRange || c.status == Status::BadCharValue) {
            EXPECT_EQ(o.result, ConvResult::Error);
            EXPECT_EQ(o.buf[0], kFill);
            continue;
        }
        auto n = o.As<SQL_NUMERIC_STRUCT>();
        // 19 bytes: precision, scale, sign and a 16-byte magnitude.
        EXPECT_EQ(o.length, 19);
        EXPECT_EQ(n.scale, c.scale);
        EXPECT_EQ(n.sign, c.sign);
        EXPECT_EQ(n.precision, c.storedPrecision);
        uint64_t low;
        std::memcpy(&low, n.val, 8);
        EXPECT_EQ(low, c.value);
        for (int i = 8; i < 16; ++i) EXPECT_EQ(n.val[i], 0);
    }
}

// Thirty-eight nines at scale 0 are the largest magnitude the 16 value bytes are expected to hold.
TEST(ConvertChar, NumericKeeps38Digits) {
    const std::string max38(38, '9');
    Out o = Char(max38, SQL_C_NUMERIC, 0, 0, 38);
    ASSERT_EQ(o.result, ConvResult::Ok);
    auto n = o.As<SQL_NUMERIC_STRUCT>();
    // 10^38 - 1 = 0x4B3B4CA85A86C47A098A223FFFFFFFFF
    const uint8_t expected[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x22, 0x8A, 0x09,
                                  0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C, 0x3B, 0x4B};
    // The magnitude is stored little-endian, lowest byte first.
    EXPECT_EQ(std::memcmp(n.val, expected, 16), 0);
    // Thirty-nine digits do not fit, even with no precision limit.
    EXPECT_EQ(Char("1" + max38, SQL_C_NUMERIC, 0, 0, 0).status, Status::OutOfRange);
    // At scale 1 the 38 nines become a 39-digit magnitude, so they are out of range too.
    EXPECT_EQ(Char(max38, SQL_C_NUMERIC, 0, 1, 0).status, Status::OutOfRange);  // 39 digits at scale 1
    // At scale 1 the magnitude is 987654321098765432105 (21 digits, within precision 25), and the
    // minus sign gives a sign byte of 0.
    Out w = Wide(u"-98765432109876543210.5", SQL_C_NUMERIC, 0, 1, 25);
    ASSERT_EQ(w.result, ConvResult::Ok);
    auto wn = w.As<SQL_NUMERIC_STRUCT>();
    unsigned __int128 mag = 0;
    // The 128-bit magnitude is rebuilt by reading the little-endian bytes from the top down.
    for (int i = 15; i >= 0; --i) mag = (mag << 8) | wn.val[i];
    // The expected value is split as 98765432109876543 * 10000 + 2105 because it does not fit in a
    // 64-bit literal.
    EXPECT_TRUE(mag == static_cast<unsigned __int128>(98765432109876543ULL) * 10000 + 2105);
    EXPECT_EQ(wn.sign, 0);
}

TEST(ConvertChar, GuidTarget) {
    // The GUID target is 16 bytes whatever the buffer length, so a length of 4 still gives a full
    // value.
    Out o = Char("6F9619FF-8B86-D011-B42D-00C04FC964FF", SQL_C_GUID, 4);
    ASSERT_EQ(o.result, ConvResult::Ok);
    EXPECT_EQ(o.length, 16);
    auto g = o.As<SQLGUID>();
    // Data1, Data2 and Data3 are read as numbers, while Data4 takes its eight bytes in the order
    // they appear in the text.
    EXPECT_EQ(g.Data1, 0x6F9619FFu);
    EXPECT_EQ(g.Data2, 0x8B86);
    EXPECT_EQ(g.Data3, 0xD011);
    const uint8_t d4[8] = {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
    EXPECT_EQ(std::memcmp(g.Data4, d4, 8), 0);
    // Braces are refused, surrounding blanks are accepted, and a wrong separator is refused.
    EXPECT_EQ(Char("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", SQL_C_GUID, 16).status, Status::BadCharValue);
    EXPECT_EQ(Char(" 6F9619FF-8B86-D011-B42D-00C04FC964FF  ", SQL_C_GUID, 16).status, Status::Ok);
    EXPECT_EQ(Char("6F9619FF+8B86-D011-B42D-00C04FC964FF", SQL_C_GUID, 16).status, Status::BadCharValue);
    // A non-hexadecimal digit fails the whole value, and nothing is written.
    Out bad = Char("6F9619FG-8B86-D011-B42D-00C04FC964FF", SQL_C_GUID, 16);
    EXPECT_EQ(bad.status, Status::BadCharValue);  // not hexadecimal: 22018 for ODBC 3
    EXPECT_EQ(bad.buf[0], kFill);
    // Wide text gives the same GUID.
    Out wide = Wide(u"6F9619FF-8B86-D011-B42D-00C04FC964FF", SQL_C_GUID, 16);
    ASSERT_EQ(wide.result, ConvResult::Ok);
    EXPECT_EQ(std::memcmp(wide.buf.data(), o.buf.data(), 16), 0);
}

// bufLen includes the terminator, and length always reports the full converted size in bytes. For
// example, "abcdef" into 6 bytes of SQL_C_CHAR keeps "abcde" plus NUL and reports 6; into 12 bytes
// of SQL_C_WCHAR it keeps five units plus a NUL unit and reports 12.
TEST(ConvertChar, TextTargets) {
    struct Case {
        const char* text;
        SQLSMALLINT cType;
        SQLLEN bufLen;
        std::u16string wide;  // for SQL_C_WCHAR
        const char* narrow;   // for SQL_C_CHAR / SQL_C_BINARY
        SQLLEN length;
        Status status;
    } cases[] = {
        {"abcdef", SQL_C_CHAR, 7, u"", "abcdef", 6, Status::Ok},
        {"abcdef", SQL_C_CHAR, 6, u"", "abcde", 6, Status::Truncated},
        {"abcdef", SQL_C_BINARY, 4, u"", "abcd", 6, Status::Truncated},
        {"abcdef", SQL_C_WCHAR, 14, u"abcdef", nullptr, 12, Status::Ok},
        {"abcdef", SQL_C_WCHAR, 12, u"abcde", nullptr, 12, Status::Truncated},
        {"\xC3\xA9t\xC3\xA9", SQL_C_WCHAR, 8, u"\u00E9t\u00E9", nullptr, 6, Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + CTypeName(c.cType) + " L " + std::to_string(c.bufLen));
        Out o = Char(c.text, c.cType, c.bufLen);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.length, c.length);
        if (c.cType == SQL_C_WCHAR) {
            EXPECT_EQ(o.Wide(), c.wide);
        } else if (c.cType == SQL_C_CHAR) {
            EXPECT_EQ(o.Text(), c.narrow);
        } else {
            // Binary targets are checked byte for byte; the next byte must still hold kFill
            // because no terminator is added.
            EXPECT_EQ(std::memcmp(o.buf.data(), c.narrow, std::strlen(c.narrow)), 0);
            EXPECT_EQ(o.buf[std::strlen(c.narrow)], kFill);  // no terminator for binary
        }
    }
    // Wide sources: narrowed to UTF-8, copied as UTF-16, or handed out as bytes.
    Out w = Wide(u"d\u00E9j\u00E0", SQL_C_CHAR, 5);
    // "déjà" is 6 UTF-8 bytes; 5 bytes leave room for 4 plus NUL, which ends after "déj" (4
    // bytes), because "à" needs 2 more and no character is split.
    EXPECT_EQ(w.Text(), "d\xC3\xA9j");
    EXPECT_EQ(w.length, 6);
    EXPECT_EQ(w.status, Status::Truncated);
    // Three units need 6 bytes plus a 2-byte NUL, which is exactly 8, so there is no truncation.
    w = Wide(u"abc", SQL_C_WCHAR, 8);
    EXPECT_EQ(w.Wide(), u"abc");
    EXPECT_EQ(w.length, 6);
    EXPECT_EQ(w.result, ConvResult::Ok);
    // A binary target gets the raw UTF-16 bytes, so 'a' is followed by its zero high byte and the
    // length is 4.
    w = Wide(u"ab", SQL_C_BINARY, 4);
    EXPECT_EQ(w.length, 4);
    EXPECT_EQ(w.buf[0], 'a');
    EXPECT_EQ(w.buf[1], 0);
}

TEST(ConvertChar, DateTimeAndRestrictedTargets) {
    // A date converts for the date and timestamp types of ODBC 2 and 3, from
    // either text; a time type has no field for it.
    for (SQLSMALLINT t :
         {SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP}) {
        // The time types have no date field, so date text is refused with 22018.
        const bool time = t == SQL_C_TIME || t == SQL_C_TYPE_TIME;
        const Status want = time ? Status::BadCharValue : Status::Ok;
        Out narrow = Char("2001-01-01", t, 16);
        Out wide = Wide(u"2001-01-01", t, 16);
        EXPECT_EQ(narrow.status, want) << t;
        EXPECT_EQ(wide.status, want) << t;
        if (!time) {
            // Bytes beyond what a date target writes still hold kFill in both buffers, so all 16
            // can be compared.
            EXPECT_EQ(std::memcmp(narrow.buf.data(), wide.buf.data(), 16), 0) << t;
            // DATE_STRUCT and TIMESTAMP_STRUCT both begin with the year, so this read works for
            // either target.
            EXPECT_EQ(narrow.As<DATE_STRUCT>().year, 2001) << t;
        }
    }
    // A trailing non-ASCII character after an otherwise valid date makes the value 22018.
    EXPECT_EQ(Wide(u"2001-01-01\u00e9", SQL_C_TYPE_DATE, 16).status, Status::BadCharValue);
    // 12345 is not a C type the converter accepts, so it is refused as restricted.
    Out o = Char("1", 12345, 16);
    EXPECT_EQ(o.status, Status::RestrictedType);
    EXPECT_EQ(o.result, ConvResult::Error);
}

TEST(ConvertChar, HexDigits) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    // A non-hex character maps to 0, the same as '0', so a caller must check IsHexDigit first.
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_FALSE(IsHexDigit('g'));
    EXPECT_TRUE(IsHexDigit('c'));
}
