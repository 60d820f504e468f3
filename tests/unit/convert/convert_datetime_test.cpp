// Date, time, timestamp and binary sources, checked against the ODBC
// reference's "SQL to C" date/time and binary tables.
#include "conv_fixture.h"

using namespace convtest;

namespace {

// Bin runs ConvertBINARY; a nonzero total stands for the whole value's length, so a test can
// present the bytes as a piece of a longer value or pass SQL_NO_TOTAL. Convert uses its default
// room of 0, so any write past bufLen fails.
Out Bin(const std::vector<uint8_t>& bytes, SQLSMALLINT cType, SQLLEN bufLen, SQLLEN total = 0) {
    return Convert(bufLen, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        SQLLEN n = static_cast<SQLLEN>(bytes.size());
        return ConvertBINARY(bytes.data(), n, total != 0 ? total : n, cType, t, l, len, st);
    });
}

// The 16-byte room lets structure targets called with bufLen 0 hold a TIMESTAMP_STRUCT; scale is
// the number of fraction digits wanted in text.
Out Ts(const TIMESTAMP_STRUCT& v, SQLSMALLINT cType, SQLLEN bufLen, int scale) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            return ConvertTIMESTAMP(v, cType, t, l, len, scale, st);
        },
        16);
}

Out Date(const DATE_STRUCT& v, SQLSMALLINT cType, SQLLEN bufLen) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) { return ConvertDATE(v, cType, t, l, len, st); }, 16);
}

Out Time(const TIME_STRUCT& v, SQLSMALLINT cType, SQLLEN bufLen) {
    return Convert(
        bufLen,
        [&](void* t, SQLLEN l, SQLLEN* len, Status& st) { return ConvertTIME(v, cType, t, l, len, st); }, 16);
}

}  // namespace

// Each byte becomes two uppercase hex digits, and only whole pairs are written. For SQL_C_CHAR, 4
// bytes hold "01" plus NUL, 2 bytes hold just the NUL, and 0 bytes get nothing. For SQL_C_WCHAR, 6
// bytes hold one pair plus a NUL unit, and 1 byte gets nothing.
TEST(ConvertBinary, HexText) {
    const std::vector<uint8_t> v{0x01, 0xAB};
    struct Case {
        SQLSMALLINT cType;
        SQLLEN bufLen;
        const char* text;  // nullptr: nothing written
        SQLLEN length;
        Status status;
    } cases[] = {
        {SQL_C_CHAR, 5, "01AB", 4, Status::Ok},          {SQL_C_CHAR, 4, "01", 4, Status::Truncated},
        {SQL_C_CHAR, 2, "", 4, Status::Truncated},       {SQL_C_CHAR, 0, nullptr, 4, Status::Truncated},
        {SQL_C_WCHAR, 10, "01AB", 8, Status::Ok},        {SQL_C_WCHAR, 6, "01", 8, Status::Truncated},
        {SQL_C_WCHAR, 1, nullptr, 8, Status::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CTypeName(c.cType)) + " L " + std::to_string(c.bufLen));
        Out o = Bin(v, c.cType, c.bufLen);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.length, c.length);
        if (c.text == nullptr) {
            EXPECT_EQ(o.buf[0], kFill);
        } else if (c.cType == SQL_C_WCHAR) {
            std::string s(c.text);
            // The expected ASCII text is widened unit by unit for comparison with the UTF-16
            // output.
            EXPECT_EQ(o.Wide(), std::u16string(s.begin(), s.end()));
        } else {
            EXPECT_EQ(o.Text(), c.text);
        }
    }
    // A piece of a longer value reports twice the total, or no total.
    Out o = Bin(v, SQL_C_CHAR, 16, 10);
    EXPECT_EQ(o.length, 20);
    EXPECT_EQ(o.status, Status::Truncated);
    // SQL_NO_TOTAL is passed through as the length, and the result stays Ok.
    o = Bin(v, SQL_C_CHAR, 16, SQL_NO_TOTAL);
    EXPECT_EQ(o.length, SQL_NO_TOTAL);
    EXPECT_EQ(o.result, ConvResult::Ok);
}

TEST(ConvertBinary, BytesAndRestrictedTargets) {
    const std::vector<uint8_t> v{1, 2, 3, 4, 5};
    // Three of the five bytes are copied, the full 5 is reported, and byte 3 is untouched.
    Out o = Bin(v, SQL_C_BINARY, 3);
    EXPECT_EQ(o.length, 5);
    EXPECT_EQ(o.status, Status::Truncated);
    EXPECT_EQ(o.buf[2], 3);
    EXPECT_EQ(o.buf[3], kFill);
    o = Bin(v, SQL_C_BINARY, 5);
    EXPECT_EQ(o.result, ConvResult::Ok);
    // A binary source converts only to text or binary targets; every other type here is
    // restricted.
    for (SQLSMALLINT t : {SQL_C_LONG, SQL_C_BIT, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_GUID, SQL_C_TYPE_DATE}) {
        EXPECT_EQ(Bin(v, t, 32).status, Status::RestrictedType) << CTypeName(t);
    }
}

TEST(ConvertDate, Targets) {
    DATE_STRUCT d{2001, 2, 3};
    // The text needs 10 characters plus NUL; with 10 bytes the date is refused with 22003 rather
    // than cut.
    Out o = Date(d, SQL_C_CHAR, 11);
    EXPECT_EQ(o.Text(), "2001-02-03");
    EXPECT_EQ(o.length, 10);
    o = Date(d, SQL_C_CHAR, 10);
    EXPECT_EQ(o.status, Status::OutOfRange);
    EXPECT_EQ(o.buf[0], kFill);
    o = Date(d, SQL_C_WCHAR, 22);
    EXPECT_EQ(o.Wide(), u"2001-02-03");
    EXPECT_EQ(o.length, 20);
    EXPECT_EQ(Date(d, SQL_C_WCHAR, 21).status, Status::OutOfRange);
    // Years outside 0 to 9999 still print as four digits: -44 appears as 0044, and 12000 as 9999.
    EXPECT_EQ(Date(DATE_STRUCT{-44, 1, 1}, SQL_C_CHAR, 11).Text(), "0044-01-01");
    EXPECT_EQ(Date(DATE_STRUCT{12000, 1, 1}, SQL_C_CHAR, 11).Text(), "9999-01-01");

    o = Date(d, SQL_C_TYPE_DATE, 0);  // fixed size: the buffer length is ignored
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.As<DATE_STRUCT>().day, 3);
    // A date widened to a timestamp has zero time fields and a zero fraction.
    o = Date(d, SQL_C_TIMESTAMP, 0);
    auto ts = o.As<TIMESTAMP_STRUCT>();
    EXPECT_EQ(o.length, 16);
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.hour, 0);
    EXPECT_EQ(ts.fraction, 0u);
    // The binary target gets the raw 6-byte structure; a smaller buffer is refused.
    o = Date(d, SQL_C_BINARY, 6);
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.As<DATE_STRUCT>().month, 2);
    EXPECT_EQ(Date(d, SQL_C_BINARY, 5).status, Status::OutOfRange);  // a cut structure is no value
    EXPECT_EQ(Date(d, SQL_C_TYPE_TIME, 6).status, Status::RestrictedType);
    EXPECT_EQ(Date(d, SQL_C_LONG, 6).status, Status::RestrictedType);
}

TEST(ConvertTime, Targets) {
    TIME_STRUCT t{10, 20, 30};
    // The text needs 9 bytes for narrow output and 18 (nine units) for wide output, counting the
    // terminator.
    Out o = Time(t, SQL_C_CHAR, 9);
    EXPECT_EQ(o.Text(), "10:20:30");
    EXPECT_EQ(o.length, 8);
    EXPECT_EQ(Time(t, SQL_C_CHAR, 8).status, Status::OutOfRange);
    EXPECT_EQ(Time(t, SQL_C_WCHAR, 17).status, Status::OutOfRange);
    EXPECT_EQ(Time(t, SQL_C_WCHAR, 18).Wide(), u"10:20:30");
    // A time as a timestamp is a moment of today (read around the call, in
    // case midnight passes in between).
    const TIMESTAMP_STRUCT before = Today();
    // Today() is read before and after the call, so a date change between them cannot fail the
    // test.
    o = Time(t, SQL_C_TYPE_TIMESTAMP, 0);
    const TIMESTAMP_STRUCT after = Today();
    auto ts = o.As<TIMESTAMP_STRUCT>();
    EXPECT_GT(before.year, 2000);
    const auto sameDay = [](const TIMESTAMP_STRUCT& a, const TIMESTAMP_STRUCT& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day;
    };
    EXPECT_TRUE(sameDay(ts, before) || sameDay(ts, after));
    EXPECT_EQ(ts.hour, 10);
    EXPECT_EQ(ts.minute, 20);
    EXPECT_EQ(ts.second, 30);
    EXPECT_EQ(ts.fraction, 0u);
    // A time to a time structure is fixed size, and the buffer length is ignored.
    EXPECT_EQ(Time(t, SQL_C_TIME, 0).As<TIME_STRUCT>().second, 30);
    EXPECT_EQ(Time(t, SQL_C_DATE, 6).status, Status::RestrictedType);
}

// The nanosecond fraction is printed as nine digits and then cut to the scale, so 5000000 ns at
// scale 3 is ".005" and 500 ns is ".000". A short buffer first cuts fraction digits, then the
// point itself; if even the 19 characters up to the seconds cannot fit with the NUL, the value is
// refused.
TEST(ConvertTimestamp, Text) {
    struct Case {
        uint32_t fraction;
        int scale;
        SQLLEN bufLen;
        const char* text;  // nullptr: nothing written
        SQLLEN length;
        Status status;
    } cases[] = {
        {500000000, 3, 32, "2001-02-03 04:05:06.500", 23, Status::Ok},
        {5000000, 3, 32, "2001-02-03 04:05:06.005", 23, Status::Ok},
        {500, 3, 32, "2001-02-03 04:05:06.000", 23, Status::Ok},  // nanoseconds: below the scale
        {120000000, 2, 23, "2001-02-03 04:05:06.12", 22, Status::Ok},
        {120000000, 2, 22, "2001-02-03 04:05:06.1", 22, Status::Truncated},
        {120000000, 2, 20, "2001-02-03 04:05:06", 22, Status::Truncated},
        {120000000, 2, 19, nullptr, 22, Status::OutOfRange},  // the seconds do not fit: 22003
        {123456789, 0, 32, "2001-02-03 04:05:06", 19, Status::Ok},
        {123456789, 9, 32, "2001-02-03 04:05:06.123456789", 29, Status::Ok},
        {123456789, 12, 32, "2001-02-03 04:05:06.123456789", 29, Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fraction " + std::to_string(c.fraction) + " scale " + std::to_string(c.scale) + " L " +
                     std::to_string(c.bufLen));
        TIMESTAMP_STRUCT v{2001, 2, 3, 4, 5, 6, c.fraction};
        Out o = Ts(v, SQL_C_CHAR, c.bufLen, c.scale);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.length, c.length);
        if (c.text == nullptr) {
            EXPECT_EQ(o.buf[0], kFill);
        } else {
            EXPECT_EQ(o.Text(), c.text);
        }
    }
    // Every field of two digits, years of fewer than four and of more (the
    // field holds four: the largest stands), the widest fraction.
    const struct {
        TIMESTAMP_STRUCT v;
        const char* text;
    } fields[] = {
        {{1999, 12, 31, 23, 59, 58, 987654321}, "1999-12-31 23:59:58.987654321"},
        {{987, 10, 11, 12, 13, 14, 10}, "0987-10-11 12:13:14.000000010"},
        {{45, 1, 20, 0, 0, 0, 999999999}, "0045-01-20 00:00:00.999999999"},
        {{32767, 7, 8, 19, 47, 36, 0}, "9999-07-08 19:47:36.000000000"},
    };
    // Every row is 29 characters long because each field has a fixed width and a year above 9999
    // prints as 9999.
    for (const auto& f : fields) {
        Out o = Ts(f.v, SQL_C_CHAR, 40, 9);
        EXPECT_EQ(o.Text(), f.text);
        EXPECT_EQ(o.length, 29) << f.text;
    }
    TIMESTAMP_STRUCT v{2001, 2, 3, 4, 5, 6, 700000000};
    // Scale 1 gives 21 characters, which is 42 bytes. 44 bytes hold them plus a NUL unit, while 39
    // bytes hold only 19 units, too few for the seconds plus NUL.
    Out o = Ts(v, SQL_C_WCHAR, 44, 1);
    EXPECT_EQ(o.Wide(), u"2001-02-03 04:05:06.7");
    EXPECT_EQ(o.length, 42);
    EXPECT_EQ(Ts(v, SQL_C_WCHAR, 39, 1).status, Status::OutOfRange);
}

TEST(ConvertTimestamp, StructureTargets) {
    TIMESTAMP_STRUCT v{2001, 2, 3, 4, 5, 6, 7};
    // A timestamp with a nonzero time reports 01S07 when narrowed to a date, but at midnight the
    // result is Ok.
    Out o = Ts(v, SQL_C_TYPE_DATE, 0, 0);
    EXPECT_EQ(o.As<DATE_STRUCT>().year, 2001);
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.status, Status::FractionTruncated);  // the time part is dropped
    o = Ts(TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0}, SQL_C_DATE, 0, 0);
    EXPECT_EQ(o.result, ConvResult::Ok);
    o = Ts(v, SQL_C_TYPE_TIME, 0, 0);
    EXPECT_EQ(o.As<TIME_STRUCT>().hour, 4);
    EXPECT_EQ(o.status, Status::FractionTruncated);  // the fraction is dropped
    o = Ts(v, SQL_C_TYPE_TIMESTAMP, 0, 0);
    EXPECT_EQ(o.As<TIMESTAMP_STRUCT>().fraction, 7u);
    EXPECT_EQ(o.length, 16);
    EXPECT_EQ(o.buf[16], kFill);
    // The binary target takes the raw 16-byte structure, and 15 bytes are refused.
    o = Ts(v, SQL_C_BINARY, 16, 0);
    EXPECT_EQ(o.length, 16);
    EXPECT_EQ(Ts(v, SQL_C_BINARY, 15, 0).status, Status::OutOfRange);
    EXPECT_EQ(Ts(v, SQL_C_LONG, 4, 0).status, Status::RestrictedType);
}
