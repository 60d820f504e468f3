// Type maps, NULL zero values, buffered elements and the four output copies.
#include "conv_fixture.h"

using namespace convtest;

TEST(TypeMaps, DefaultCType) {
    struct Case {
        SQLSMALLINT sqlType;
        int version;
        SQLSMALLINT expected;
    } cases[] = {
        {SQL_CHAR, 3, SQL_C_CHAR},
        {SQL_DECIMAL, 3, SQL_C_CHAR},
        {SQL_GUID, 3, SQL_C_CHAR},
        {SQL_BIGINT, 3, SQL_C_SBIGINT},
        {SQL_BIGINT, 2, SQL_C_CHAR},
        {SQL_WVARCHAR, 2, SQL_C_WCHAR},
        {SQL_BIT, 3, SQL_C_BIT},
        {SQL_TINYINT, 3, SQL_C_TINYINT},
        {SQL_INTEGER, 3, SQL_C_LONG},
        {SQL_SMALLINT, 3, SQL_C_SHORT},
        {SQL_REAL, 3, SQL_C_FLOAT},
        {SQL_FLOAT, 3, SQL_C_DOUBLE},
        {SQL_LONGVARBINARY, 3, SQL_C_BINARY},
        {SQL_DATE, 3, SQL_C_TYPE_DATE},
        {SQL_DATE, 2, SQL_C_DATE},
        {SQL_TIMESTAMP, 2, SQL_C_TIMESTAMP},
        {SQL_TYPE_TIMESTAMP, 2, SQL_C_TYPE_TIMESTAMP},
        {SQL_TIME, 3, SQL_C_TYPE_TIME},
        {SQL_TIME, 4, SQL_C_TIME},
        {1234, 3, 1234},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultCType(c.sqlType, c.version), c.expected) << c.sqlType << " v" << c.version;
    }
}

TEST(TypeMaps, OctetLengthAndNames) {
    EXPECT_EQ(CTypeOctetLength(SQL_C_CHAR), 0);
    EXPECT_EQ(CTypeOctetLength(SQL_C_WCHAR), 0);
    EXPECT_EQ(CTypeOctetLength(SQL_C_BINARY), 0);
    EXPECT_EQ(CTypeOctetLength(SQL_C_NUMERIC), 19);
    EXPECT_EQ(CTypeOctetLength(SQL_C_GUID), 16);
    EXPECT_EQ(CTypeOctetLength(SQL_C_UBIGINT), 8);
    EXPECT_EQ(CTypeOctetLength(SQL_C_TYPE_TIME), 6);
    EXPECT_EQ(CTypeOctetLength(SQL_C_STINYINT), 1);
    EXPECT_EQ(CTypeOctetLength(777), 0);
    EXPECT_STREQ(CTypeName(SQL_C_SBIGINT), "SQL_C_SBIGINT");
    EXPECT_STREQ(CTypeName(SQL_C_TYPE_TIMESTAMP), "SQL_C_TYPE_TIMESTAMP");
    EXPECT_STREQ(CTypeName(777), "(unknown type)");
}

TEST(TypeMaps, ReadElementNeverReachesPastTheElement) {
    alignas(8) uint8_t data[64] = {};
    ColumnBuffer col{BT_VARCHAR1, 6, nullptr, data};
    data[0] = 200;  // a corrupt prefix longer than the element
    std::memcpy(data + 1, "abcde", 5);
    ElementValue v;
    ASSERT_TRUE(ReadElement(col, 0, &v));
    EXPECT_EQ(v.length, 5u);

    col = ColumnBuffer{BT_STRING, 8, nullptr, data};
    std::memcpy(data + 8, "xyz\0\0\0\0\0", 8);
    ASSERT_TRUE(ReadElement(col, 1, &v));
    EXPECT_EQ(v.length, 3u);
    EXPECT_EQ(std::memcmp(v.data, "xyz", 3), 0);

    col = ColumnBuffer{BT_VARWCHAR4, 12, nullptr, data};
    uint32_t units = 3;
    std::memcpy(data, &units, 4);
    ASSERT_TRUE(ReadElement(col, 0, &v));
    EXPECT_EQ(v.length, 6u);

    char text[] = "long";
    LongValue lv{4, text};
    col = ColumnBuffer{BT_LONGCHAR, 16, nullptr, data};
    std::memcpy(data + 16, &lv, sizeof lv);
    ASSERT_TRUE(ReadElement(col, 1, &v));
    EXPECT_EQ(v.data, text);
    EXPECT_EQ(v.length, 4u);

    col = ColumnBuffer{BT_WSTRING, 8, nullptr, data};
    std::memcpy(data, u"ab\0", 6);
    ASSERT_TRUE(ReadElement(col, 0, &v));
    EXPECT_EQ(v.length, 4u);

    col.bindType = 99;
    EXPECT_FALSE(ReadElement(col, 0, &v));
}

// ---------------------------------------------------------------------------
// Output copies.

TEST(CopyOut, StringTruncationRules) {
    auto copy = [](const char* s, SQLLEN piece, SQLLEN total, bool truncOk, SQLLEN bufLen) {
        SQLLEN n = static_cast<SQLLEN>(std::strlen(s));
        return Convert(bufLen, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            return CopyOutString(s, n, piece < 0 ? n : piece, total, true, truncOk, t, l, len, st);
        });
    };
    Out o = copy("abcdef", -1, 0, true, 4);
    EXPECT_EQ(o.Text(), "abc");
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.status, Status::Truncated);
    EXPECT_EQ(o.result, ConvResult::Info);

    o = copy("abcdef", -1, 0, false, 4);
    EXPECT_EQ(o.buf[0], kFill);
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.status, Status::OutOfRange);
    EXPECT_EQ(o.result, ConvResult::Error);

    o = copy("abcdef", -1, 0, true, 0);
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.status, Status::Truncated);
    EXPECT_EQ(o.result, ConvResult::Info);

    o = copy("abcdef", -1, 0, true, 7);
    EXPECT_EQ(o.Text(), "abcdef");
    EXPECT_EQ(o.result, ConvResult::Ok);
    EXPECT_EQ(o.status, Status::Ok);

    // A first piece of a long value: the whole length is reported.
    std::string piece(100, 'x');
    Out p = Convert(200, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutString(piece.data(), 100, 100, 5000, true, true, t, l, len, st);
    });
    EXPECT_EQ(p.Text(), piece);
    EXPECT_EQ(p.length, 5000);
    EXPECT_EQ(p.status, Status::Truncated);
    EXPECT_EQ(p.result, ConvResult::Info);
    p = Convert(200, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutString(piece.data(), 100, 100, SQL_NO_TOTAL, true, true, t, l, len, st);
    });
    EXPECT_EQ(p.result, ConvResult::Ok);
    EXPECT_EQ(p.status, Status::Ok);
    EXPECT_EQ(p.length, SQL_NO_TOTAL);
}

// A cut piece fills the buffer, even where that ends inside a character:
// applications take it to, and the next piece goes on from there.
TEST(CopyOut, StringFillsTheBufferInsideAUtf8Character) {
    const char* s =
        "a\xE2\x82\xAC"
        "b";  // a, U+20AC, b: 5 bytes
    SQLLEN consumed = -1;
    Out o = Convert(4, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutString(s, 5, 5, 0, true, true, t, l, len, st, &consumed);
    });
    EXPECT_EQ(o.Text(), "a\xE2\x82");  // the euro sign cut after two of its bytes
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(o.length, 5);
    o = Convert(5, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutString(s, 5, 5, 0, true, true, t, l, len, st, &consumed);
    });
    EXPECT_EQ(o.Text(), "a\xE2\x82\xAC");
    EXPECT_EQ(consumed, 4);
}

TEST(CopyOut, NarrowToWide) {
    // 3 characters into 6 bytes: 2 units and a NUL; the length is the whole value's.
    Out o = Convert(6, [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutNarrowToWide("abc", 3, 3, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.Wide(), u"ab");
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(o.status, Status::Truncated);

    // UTF-8 becomes UTF-16; a supplementary character is a pair, never split.
    const char* s = "\xC3\xA9\xF0\x9F\x98\x80x";  // U+00E9, U+1F600, x
    o = Convert(16, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutNarrowToWide(s, 7, 7, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.Wide(), u"\u00E9\U0001F600x");
    EXPECT_EQ(o.length, 8);
    EXPECT_EQ(o.result, ConvResult::Ok);
    SQLLEN consumed = -1;
    o = Convert(6, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutNarrowToWide(s, 7, 7, 0, true, true, t, l, len, st, &consumed);
    });
    EXPECT_EQ(o.Wide(), u"\u00E9");  // room for 2 units: the pair does not fit
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(o.length, 8);

    // Bad UTF-8 becomes U+FFFD.
    o = Convert(16, [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutNarrowToWide(
            "A\x80"
            "B",
            3, 3, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.Wide(), u"A\uFFFDB");

    // One byte of room: not even the terminator.
    o = Convert(1, [](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutNarrowToWide("abc", 3, 3, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.buf[0], kFill);
    EXPECT_EQ(o.status, Status::Truncated);
}

TEST(CopyOut, WideToNarrowAndWide) {
    auto w = Utf16(u"x\u00E9\u20AC\U0001F600");  // 1 + 2 + 3 + 4 UTF-8 bytes, 5 units
    SQLLEN consumed = -1;
    Out o = Convert(64, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutWideToNarrow(w.data(), 5, 5, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.Text(), "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(o.length, 10);
    o = Convert(6, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutWideToNarrow(w.data(), 5, 5, 0, true, true, t, l, len, st, &consumed);
    });
    EXPECT_EQ(o.Text(), "x\xC3\xA9");  // the euro sign would need bytes 4-6
    EXPECT_EQ(consumed, 4);            // two units, in bytes
    EXPECT_EQ(o.length, 10);
    EXPECT_EQ(o.status, Status::Truncated);

    // All ASCII: exactly room for the text and terminator, one byte less
    // (cut), and a piece of a longer value (cut, the total unknown).
    auto a = Utf16(u"abcd");
    struct AsciiCase {
        SQLLEN bufLen, piece, total;
        const char* text;
        SQLLEN length, consumed;
        Status status;
    };
    for (const AsciiCase& c :
         {AsciiCase{5, 4, 0, "abcd", 4, 8, Status::Ok}, AsciiCase{4, 4, 0, "abc", 4, 6, Status::Truncated},
          AsciiCase{5, 4, 9, "abcd", SQL_NO_TOTAL, 8, Status::Truncated}}) {
        consumed = -1;
        o = Convert(c.bufLen, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
            return CopyOutWideToNarrow(a.data(), 4, c.piece, c.total, true, true, t, l, len, st, &consumed);
        });
        EXPECT_EQ(o.Text(), c.text) << c.bufLen;
        EXPECT_EQ(o.length, c.length) << c.bufLen;
        EXPECT_EQ(consumed, c.consumed) << c.bufLen;
        EXPECT_EQ(o.status, c.status) << c.bufLen;
    }

    // UTF-16 to UTF-16: the cut fills the buffer, between the two units of
    // a pair too.
    o = Convert(10, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutWide(w.data(), 10, 10, 0, true, true, t, l, len, st, &consumed);
    });
    EXPECT_EQ(o.Wide(), (std::u16string{u'x', u'\u00E9', u'\u20AC', char16_t{0xD83D}}));
    EXPECT_EQ(consumed, 8);
    EXPECT_EQ(o.length, 10);
    EXPECT_EQ(o.status, Status::Truncated);
    // An odd buffer length rounds down to whole units.
    o = Convert(7, [&](void* t, SQLLEN l, SQLLEN* len, Status& st) {
        return CopyOutWide(w.data(), 10, 10, 0, true, true, t, l, len, st);
    });
    EXPECT_EQ(o.Wide(), u"x\u00E9");
}

namespace {
std::vector<std::string> g_lines;
void Collect(const char* line) {
    g_lines.emplace_back(line);
}
}  // namespace

TEST(TypeMaps, TraceLinesGoThroughTheInstalledSink) {
    g_lines.clear();
    EXPECT_FALSE(DataPathTracing());
    SetDataPathTrace(Collect);
    int32_t v = 0;
    SQLLEN len = 0;
    Status st = Status::Ok;
    EXPECT_EQ(ConvertCHAR("%n%s", 4, 4, SQL_C_LONG, &v, 4, &len, st, 0, 0), ConvResult::Error);
    SetDataPathTrace(nullptr);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "ConvertCHAR: retBufferLength(4) to SQL_C_LONG");
    EXPECT_EQ(g_lines[1], "CharToNumber: %n%s");  // data stays an argument, never a format
    EXPECT_FALSE(DataPathTracing());
}
