// Application values to internal values: date/time escapes, NUMERIC, GUID
// and hexadecimal text.
#include <cmath>

#include "conv_fixture.h"

using namespace convtest;

namespace {

struct EscapeOut {
    Status status;
    std::vector<uint8_t> buf;
    ColumnBuffer column;
};

EscapeOut Escape(const std::string& text, SQLSMALLINT sqlType, SQLLEN room = -1) {
    EscapeOut o;
    SQLLEN length = room >= 0 ? room : static_cast<SQLLEN>(text.size());
    std::string padded = text;
    padded.resize(static_cast<size_t>(length) > text.size() ? static_cast<size_t>(length) : text.size(), ' ');
    o.buf.assign(static_cast<size_t>(length) + 16, kFill);
    o.column = ColumnBuffer{BT_STRING, static_cast<uint32_t>(length), nullptr, nullptr};
    o.status = ParseDateTimeEscape(o.buf.data(), padded.data(), length, &o.column, sqlType);
    for (size_t i = static_cast<size_t>(length); i < o.buf.size(); ++i) {
        EXPECT_EQ(o.buf[i], kFill) << "write past the target";
    }
    return o;
}

template <class T>
T As(const EscapeOut& o) {
    T v;
    std::memcpy(&v, o.buf.data(), sizeof v);
    return v;
}

}  // namespace

TEST(DateTimeEscape, ConvertsEscapes) {
    EscapeOut o = Escape("{d '2001-02-03'}", 0, 16);
    ASSERT_EQ(o.status, Status::Ok);
    auto d = As<DATE_STRUCT>(o);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_DATE));
    EXPECT_EQ(o.column.width, 6u);

    o = Escape("{ts '2001-02-03 04:05:06.7'}", SQL_TYPE_TIMESTAMP);
    ASSERT_EQ(o.status, Status::Ok);
    auto ts = As<TIMESTAMP_STRUCT>(o);
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.second, 6);
    EXPECT_EQ(ts.fraction, 700000000u);  // ".7" is 700,000,000 ns
    EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_TIMESTAMP));
    EXPECT_EQ(o.column.width, 16u);

    o = Escape("{ts '2001-02-03 04:05:06.000123'}", SQL_TIMESTAMP);
    EXPECT_EQ(As<TIMESTAMP_STRUCT>(o).fraction, 123000u);

    // A timestamp for a date goes in when its time of day is zero; one with
    // a time of day, or a fraction for a time, is refused, never cut.
    o = Escape("{ts '2001-02-03 00:00:00'}", SQL_TYPE_DATE);
    d = As<DATE_STRUCT>(o);
    EXPECT_EQ(d.day, 3);
    EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_DATE));
    EXPECT_EQ(Escape("{ts '2001-02-03 04:05:06'}", SQL_TYPE_DATE).status, Status::DatetimeFieldOverflow);
    EXPECT_EQ(Escape("{ts '2001-02-03 04:05:06.5'}", SQL_TYPE_TIME).status, Status::DatetimeFieldOverflow);

    // A time for a timestamp stays a time (the agent gives it today's date);
    // a time is no date and a date no time.
    o = Escape("{t '10:20:30'}", SQL_TIMESTAMP, 16);
    EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_TIME));
    EXPECT_EQ(As<TIME_STRUCT>(o).hour, 10);
    EXPECT_EQ(As<TIME_STRUCT>(o).second, 30);
    EXPECT_EQ(Escape("{t '10:20:30'}", SQL_TYPE_DATE).status, Status::BadCast);
    EXPECT_EQ(Escape("{d '2001-02-03'}", SQL_TYPE_TIME).status, Status::BadCast);

    o = Escape("{T '23:59:59'}", 0);
    EXPECT_EQ(As<TIME_STRUCT>(o).minute, 59);
    EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_TIME));

    o = Escape("{d '2000/02/29'}", SQL_DATE);
    EXPECT_EQ(o.status, Status::Ok);
    EXPECT_EQ(As<DATE_STRUCT>(o).day, 29);
}

TEST(DateTimeEscape, CopiesWhatIsNoEscapeOrNoDateTarget) {
    struct Case {
        const char* text;
        SQLSMALLINT sqlType;
        SQLLEN room;  // -1: the text's length
    } cases[] = {
        {"{fn CURDATE()}", 0, -1},
        {"{d '2001-02-03'}", SQL_INTEGER, -1},
        {"{d '2001-02-03'}", SQL_VARCHAR, -1},  // only date/time targets read escapes
        {"2001-02-03", SQL_TYPE_DATE, -1},
        {"{ts '2001-02-03 04:05:06'}", SQL_TIMESTAMP, 15},  // no room for a timestamp
        {"{data}", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EscapeOut o = Escape(c.text, c.sqlType, c.room);
        EXPECT_EQ(o.status, Status::Ok);
        size_t n = c.room >= 0 ? static_cast<size_t>(c.room) : std::strlen(c.text);
        EXPECT_EQ(std::memcmp(o.buf.data(), c.text, n), 0);
        EXPECT_EQ(o.column.bindType, static_cast<uint32_t>(BT_STRING));
    }
}

// ODBC's C-to-SQL character table: text that is no valid literal, malformed
// or naming no real date, is 22018; a digit below the nanosecond is 22008.
TEST(DateTimeEscape, RejectsBadEscapes) {
    struct Case {
        const char* text;
        SQLSMALLINT sqlType;
        Status status;
    } cases[] = {
        {"{d 'abc'}", SQL_TYPE_DATE, Status::BadCast},
        {"{d '2001-02'}", SQL_TYPE_DATE, Status::BadCast},
        {"{d '2001-02-03'", SQL_TYPE_DATE, Status::BadCast},
        {"{d '2001-02-03'} x", SQL_TYPE_DATE, Status::BadCast},
        {"{t '10:20'}", SQL_TYPE_TIME, Status::BadCast},
        {"{ts '2001-02-03 04:05:06.'}", SQL_TYPE_TIMESTAMP, Status::BadCast},
        {"{d '2001-02-30'}", SQL_TYPE_DATE, Status::BadCast},
        {"{d '2001-13-01'}", SQL_DATE, Status::BadCast},
        {"{d '1900-02-29'}", SQL_DATE, Status::BadCast},
        {"{t '24:00:00'}", SQL_TIME, Status::BadCast},
        {"{ts '2001-02-03 04:60:00'}", SQL_TIMESTAMP, Status::BadCast},
        {"{ts '2001-02-03 04:05:06.1234567891'}", SQL_TIMESTAMP, Status::DatetimeFieldOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EscapeOut o = Escape(c.text, c.sqlType, 48);
        EXPECT_EQ(o.status, c.status);
    }
    // Zeros beyond nine fraction digits lose nothing.
    EXPECT_EQ(Escape("{ts '2001-02-03 04:05:06.1234567890'}", SQL_TIMESTAMP).status, Status::Ok);
}

TEST(DateTimeEscape, WideText) {
    auto w = Utf16(u"{d '1999-12-31'}");
    std::vector<uint8_t> target(16, kFill);
    ColumnBuffer col{BT_WSTRING, 0, nullptr, nullptr};
    ASSERT_EQ(ParseDateTimeEscapeW(target.data(), w.data(), 16, &col, 0), Status::Ok);
    DATE_STRUCT d;
    std::memcpy(&d, target.data(), 6);
    EXPECT_EQ(d.year, 1999);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(col.bindType, static_cast<uint32_t>(BT_DATE));

    // Not an escape: the UTF-8 copy within the room, whole characters.
    auto t = Utf16(u"\u00E9t\u00E9");  // 5 UTF-8 bytes, 3 characters
    std::vector<uint8_t> small(3 + 8, kFill);
    EXPECT_EQ(ParseDateTimeEscapeW(small.data(), t.data(), 3, nullptr, SQL_VARCHAR), Status::StringTruncated);
    EXPECT_EQ(small[0], 0xC3);
    EXPECT_EQ(small[1], 0xA9);
    EXPECT_EQ(small[2], 't');
    EXPECT_EQ(small[3], kFill);
}

TEST(AppValues, NumericToDoubleAndText) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 5;
    n.scale = 2;
    n.sign = 0;
    n.val[0] = 0x39;
    n.val[1] = 0x30;  // 12345
    double d = 0;
    NumericToDouble(&d, n, 8);
    EXPECT_EQ(d, -123.45);
    char text[kNumericTextSize];
    EXPECT_EQ(NumericToText(n, text, sizeof text), 7u);
    EXPECT_STREQ(text, "-123.45");

    n.scale = 7;
    n.sign = 1;
    NumericToText(n, text, sizeof text);
    EXPECT_STREQ(text, "0.0012345");
    n.scale = -2;
    NumericToText(n, text, sizeof text);
    EXPECT_STREQ(text, "1234500");

    // 10^38 - 1 at scale 38 reads back as the nearest double.
    std::memset(n.val, 0, 16);
    const uint8_t max38[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x22, 0x8A, 0x09,
                               0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C, 0x3B, 0x4B};
    std::memcpy(n.val, max38, 16);
    n.scale = 38;
    NumericToDouble(&d, n, 8);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(NumericToText(n, text, sizeof text), 40u);
    NumericToText(n, text, 6);  // bounded
    EXPECT_STREQ(text, "0.999");
}

TEST(AppValues, GuidToText) {
    SQLGUID g{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
    char text[40];
    std::memset(text, 'x', sizeof text);
    GuidToText(text, g);
    EXPECT_EQ(std::string(text, 36), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(text[36], 'x');  // no terminator
}

TEST(AppValues, HexToBytes) {
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexToBytes(out, "0aFF", 4), Status::Ok);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xEE);
    // An odd final digit would be half a byte: refused, not dropped.
    EXPECT_EQ(HexToBytes(out, "abc", 3), Status::BadCharValue);
    uint8_t bad[2] = {0xEE, 0xEE};
    EXPECT_EQ(HexToBytes(bad, "0x12", 4), Status::BadCharValue);  // 22018 for ODBC 3
    EXPECT_EQ(bad[0], 0xEE);
}
