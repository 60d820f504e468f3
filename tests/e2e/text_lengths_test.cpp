// Text lengths as applications size their buffers from them, through the
// Driver Manager with both libraries, against embedded Derby and a Derby
// network server: octet lengths, display sizes and SQL_COLUMN_LENGTH of
// character columns count the bytes of the longest value in the
// application's encoding (UTF-8 for SQL_C_CHAR, UTF-16 for the wide library's
// own types) while column sizes stay in characters; a value read into a
// buffer of that size is whole; SQLGetData with a buffer smaller than one
// character still makes progress; wide string outputs report lengths past
// 32,767.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::Utf16;

// Every value is 10 UTF-16 units long: Ä and ß take two bytes of UTF-8, the
// CJK characters three, the emoji (a surrogate pair) four.
constexpr const char* kMixed =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE6\x97\xA5\xE6\x9C\xAC";  // Grüße 日本 (8 units)
constexpr const char* kCjk =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5"
    "\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC";       // 10 CJK
constexpr const char* kPieces = "\xC3\x84\xF0\x9F\x98\x80\xE6\x97\xA5x";  // Ä😀日x (5 units)

class TextLengths : public fixture::PlaceTest {
  protected:
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    static bool Wide() { return fixture::LibraryName(GetParam().lib) == "tarvexu"; }

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        PlaceTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
        Ok("CREATE TABLE words (id INTEGER, c CHAR(10), v VARCHAR(10), cl CLOB(1K))");
        // In its own encoding: the Driver Manager's conversion of 8-bit SQL
        // for a wide driver is not UTF-8.
        const std::string insert = std::string("INSERT INTO words VALUES (1, '") + kMixed + "', '" + kCjk +
                                   "', '" + kCjk + "'), (2, '" + kPieces + "', '" + kPieces + "', '" +
                                   kPieces + "')";
        std::u16string wideInsert = Utf16(insert);
        SQLRETURN rc = Wide() ? SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(wideInsert.data()), SQL_NTS)
                              : SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
    }
    void TearDown() override {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        PlaceTest::TearDown();
    }
    void Ok(const char* sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    SQLLEN Attr(SQLUSMALLINT column, SQLUSMALLINT field) {
        SQLLEN v = -1;
        EXPECT_EQ(SQLColAttribute(stmt, column, field, nullptr, 0, nullptr, &v), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        return v;
    }
    // The whole value of `column` read in pieces of `bufferLength` bytes;
    // every call but the last must hand out something.
    std::string Pieces(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN bufferLength) {
        const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
        std::string joined;
        std::vector<char> buf(static_cast<size_t>(bufferLength) + 8);
        for (int call = 0; call < 200; ++call) {
            SQLLEN ind = 0;
            memset(buf.data(), 0x7E, buf.size());
            SQLRETURN rc = SQLGetData(stmt, column, cType, buf.data(), bufferLength, &ind);
            if (rc == SQL_NO_DATA) return joined;
            if (!SQL_SUCCEEDED(rc)) return joined + "<" + Diag(SQL_HANDLE_STMT, stmt) + ">";
            EXPECT_EQ(buf[static_cast<size_t>(bufferLength)], 0x7E) << "written past the buffer";
            size_t got = static_cast<size_t>(bufferLength) - unit;
            if (rc == SQL_SUCCESS) got = static_cast<size_t>(ind);
            // A cut piece fills the buffer but for the terminator, inside a
            // character too.
            if (rc == SQL_SUCCESS_WITH_INFO) {
                size_t n = 0;
                while (n < got && memcmp(buf.data() + n, "\0\0", unit) != 0) n += unit;
                EXPECT_EQ(n, got) << "call " << call << ": a short piece";
                got = n;
                if (got == 0) return joined + "<stuck>";
            }
            joined.append(buf.data(), got);
            if (rc == SQL_SUCCESS) return joined;
        }
        return joined + "<endless>";
    }
};

// Octet lengths and display sizes of the three character column types, the
// column sizes beside them, and a read into a buffer of those sizes.
TEST_P(TextLengths, CharacterColumnsCountBytesInTheApplicationsEncoding) {
    const bool wide = Wide();
    const SQLLEN perUnit = wide ? 2 : 3;  // the library's own character type's bytes per UTF-16 unit
    Ok("SELECT c, v, cl FROM words WHERE id = 1");
    struct Case {
        SQLUSMALLINT column;
        SQLSMALLINT narrowType, wideType;
        SQLULEN size;
        const char* value;
    } cases[] = {
        {1, SQL_CHAR, SQL_WCHAR, 10,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC  "},
        {2, SQL_VARCHAR, SQL_WVARCHAR, 10, kCjk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, c.column, nullptr, 0, nullptr, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(type, wide ? c.wideType : c.narrowType);
        EXPECT_EQ(size, c.size);  // characters
        EXPECT_EQ(Attr(c.column, SQL_DESC_LENGTH), static_cast<SQLLEN>(c.size));
        EXPECT_EQ(Attr(c.column, SQL_DESC_OCTET_LENGTH), perUnit * 10);
        EXPECT_EQ(Attr(c.column, SQL_DESC_DISPLAY_SIZE), 30);  // UTF-8 bytes: what SQL_C_CHAR needs
        SQLLEN length = 0;
        ASSERT_EQ(SQLColAttributes(stmt, c.column, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length),
                  SQL_SUCCESS);
        EXPECT_EQ(length, perUnit * 10);
    }
    // The long column, a CLOB(1K): its declared length in the library's
    // own character type.
    EXPECT_EQ(Attr(3, SQL_DESC_OCTET_LENGTH), perUnit * 1024);
    EXPECT_EQ(Attr(3, SQL_DESC_DISPLAY_SIZE), 3 * 1024);

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // SQL_C_CHAR into display size + 1 bytes (how PDO_ODBC and DBD::ODBC bind).
        std::vector<char> buf(31, 0x7E);
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, c.column, SQL_C_CHAR, buf.data(), 31, &ind), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(std::string(buf.data()), c.value);
        EXPECT_EQ(ind, static_cast<SQLLEN>(strlen(c.value)));
    }
    Ok("SELECT c, v FROM words WHERE id = 1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // The library's own character type into octet length + one character.
        const SQLSMALLINT cType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
        const SQLLEN room = perUnit * 10 + (wide ? 2 : 1);
        std::vector<char> buf(static_cast<size_t>(room) + 4, 0x7E);
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, c.column, cType, buf.data(), room, &ind), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        if (wide) {
            const std::u16string expect = Utf16(c.value);
            EXPECT_EQ(ind, static_cast<SQLLEN>(2 * expect.size()));
            EXPECT_EQ(memcmp(buf.data(), expect.data(), 2 * expect.size()), 0);
        } else {
            EXPECT_EQ(std::string(buf.data()), c.value);
        }
    }
}

// SQLColumns reports CHAR_OCTET_LENGTH and BUFFER_LENGTH in the same bytes,
// COLUMN_SIZE in characters; SQLDescribeParam's size stays in characters and
// the octet length of a parameter bound with it counts bytes.
TEST_P(TextLengths, CatalogAndParameterOctetLengths) {
    const SQLLEN perUnit = Wide() ? 2 : 3;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"WORDS", SQL_NTS, (SQLCHAR*)"V", SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER size = 0, buffer = 0, octets = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 8, SQL_C_SLONG, &buffer, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 16, SQL_C_SLONG, &octets, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(buffer, perUnit * 10);
    EXPECT_EQ(octets, perUnit * 10);

    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"UPDATE words SET v = ? WHERE id = 9", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN paramSize = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &paramSize, &digits, &nullable), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(paramSize, 10u);
    char value[64] = "";
    SQLLEN valueLength = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, type, paramSize, 0, value, sizeof value,
                               &valueLength),
              SQL_SUCCESS);
    SQLHDESC ipd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    SQLLEN octetLength = 0;
    ASSERT_EQ(SQLGetDescField(ipd, 1, SQL_DESC_OCTET_LENGTH, &octetLength, 0, nullptr), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, ipd);
    EXPECT_EQ(octetLength, (type == SQL_WVARCHAR ? 2 : 3) * 10);
}

// A buffer with room for less than one character, or for one and part of
// the next: each cut piece fills the buffer, with some of a character's
// bytes (or one UTF-16 unit of a surrogate pair), and the pieces join to the
// value, for every column type, both C types and several sizes.
TEST_P(TextLengths, GetDataWithBuffersSmallerThanACharacterMakesProgress) {
    struct Case {
        SQLSMALLINT cType;
        SQLLEN bufferLength;
    } cases[] = {{SQL_C_CHAR, 2}, {SQL_C_CHAR, 3}, {SQL_C_CHAR, 4}, {SQL_C_WCHAR, 4}, {SQL_C_WCHAR, 6}};
    for (SQLUSMALLINT column : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("column " + std::to_string(column) + " C type " + std::to_string(c.cType) +
                         " buffer " + std::to_string(c.bufferLength));
            Ok("SELECT c, v, cl FROM words WHERE id = 2");
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            std::string expect = kPieces;
            if (column == 1) expect += std::string(5, ' ');  // CHAR(10) pads to 10 units
            const std::string got = Pieces(column, c.cType, c.bufferLength);
            if (c.cType == SQL_C_WCHAR) {
                const std::u16string units = Utf16(expect);
                EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size()));
            } else {
                EXPECT_EQ(got, expect);
            }
        }
    }
}

// SQLNativeSql and SQLNativeSqlW hand out statements longer than 32,767
// characters (and 65,534 bytes) whole, with their full length.
TEST_P(TextLengths, NativeSqlOfLongStatementsReportsFullLengths) {
    const std::string sql = "VALUES '" + std::string(69990, 'x') + "'";
    const auto n = static_cast<SQLINTEGER>(sql.size());
    std::vector<char> narrow(sql.size() + 1);
    SQLINTEGER len = 0;
    EXPECT_EQ(
        SQLNativeSql(session->dbc, (SQLCHAR*)sql.c_str(), SQL_NTS, (SQLCHAR*)narrow.data(), n + 1, &len),
        SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, session->dbc);
    EXPECT_EQ(len, n);
    EXPECT_EQ(std::string(narrow.data()), sql);

    std::u16string wideSql = Utf16(sql);
    std::vector<SQLWCHAR> wide(sql.size() + 1);
    len = 0;
    EXPECT_EQ(SQLNativeSqlW(session->dbc, reinterpret_cast<SQLWCHAR*>(wideSql.data()), SQL_NTS, wide.data(),
                            n + 1, &len),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, session->dbc);
    EXPECT_EQ(len, n);
    EXPECT_EQ(memcmp(wide.data(), wideSql.data(), 2 * wideSql.size()), 0);
    // A short buffer: the full length in characters, with 01004.
    len = 0;
    EXPECT_EQ(SQLNativeSqlW(session->dbc, reinterpret_cast<SQLWCHAR*>(wideSql.data()), SQL_NTS, wide.data(),
                            100, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, n);
}

// The text fields of a column description hold the database's whole value:
// type names and literal affixes as SQLGetTypeInfo gives them (TIMESTAMP's
// prefix is "TIMESTAMP'"), a label and name longer than any fixed field.
// Read through SQLColAttribute and the IRD, each is whole with its length in
// a large buffer, and in a short one says 01004 with the whole length.
TEST_P(TextLengths, DescriptionTextsAreWholeOrSayTheyAreCut) {
    const std::string table = "TYPES", label = "LABEL_" + std::string(60, 'L');
    Ok(("CREATE TABLE " + table + " (ts TIMESTAMP, d DATE, t TIME, v VARCHAR(5), n DECIMAL(5,2), b BLOB(1K))")
           .c_str());
    // SQLGetTypeInfo's TYPE_NAME, LITERAL_PREFIX and LITERAL_SUFFIX of a type.
    auto typeInfo = [&](SQLSMALLINT type) {
        std::vector<std::string> out;
        SQLHSTMT ti = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &ti);
        EXPECT_EQ(SQLGetTypeInfo(ti, type), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, ti);
        EXPECT_EQ(SQLFetch(ti), SQL_SUCCESS) << type;
        for (SQLUSMALLINT c : {1, 4, 5}) {
            char text[256] = "";
            SQLLEN ind = 0;
            EXPECT_EQ(SQLGetData(ti, c, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
            out.emplace_back(ind == SQL_NULL_DATA ? "" : text);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, ti);
        return out;
    };
    Ok(("SELECT ts AS " + label + ", d, t, v, n, b FROM " + table).c_str());
    SQLHDESC ird = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    ASSERT_EQ(columns, 6);
    bool sawLongPrefix = false;
    for (SQLUSMALLINT col = 1; col <= columns; ++col) {
        SQLLEN type = 0;
        ASSERT_EQ(SQLColAttribute(stmt, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type), SQL_SUCCESS);
        // The wide library's own text types are the database's character types.
        const SQLSMALLINT asked = type == SQL_WCHAR      ? SQL_CHAR
                                  : type == SQL_WVARCHAR ? SQL_VARCHAR
                                                         : static_cast<SQLSMALLINT>(type);
        const std::vector<std::string> info = typeInfo(asked);
        static const char* const kNames[] = {"TS", "D", "T", "V", "N", "B"};
        const std::string name = col == 1 ? label : kNames[col - 1];
        sawLongPrefix |= info[1].size() > 6;
        const struct {
            SQLUSMALLINT field;
            std::string want;
        } fields[] = {
            {SQL_DESC_TYPE_NAME, info[0]},
            {SQL_DESC_LITERAL_PREFIX, info[1]},
            {SQL_DESC_LITERAL_SUFFIX, info[2]},
            {SQL_DESC_LABEL, name},
            {SQL_DESC_NAME, name},
        };
        for (const auto& f : fields) {
            SCOPED_TRACE("column " + std::to_string(col) + ", field " + std::to_string(f.field));
            // In the application's own characters: bytes, or UTF-16 units
            // of two bytes with the wide library.
            for (size_t room : {size_t{512}, size_t{4}}) {
                const bool cut = f.want.size() >= room;
                for (bool desc : {false, true}) {
                    SCOPED_TRACE(std::string(desc ? "SQLGetDescField" : "SQLColAttribute") + ", room " +
                                 std::to_string(room));
                    const SQLLEN unit = Wide() ? 2 : 1;
                    std::vector<char> buf(room * unit + 2, '\0');
                    SQLLEN got = -1;
                    SQLRETURN rc;
                    if (desc) {
                        SQLINTEGER n = -1;
                        rc = Wide() ? SQLGetDescFieldW(ird, col, f.field, buf.data(), room * unit, &n)
                                    : SQLGetDescField(ird, col, f.field, buf.data(), room, &n);
                        got = n;
                    } else {
                        SQLSMALLINT n = -1;
                        rc = Wide()
                                 ? SQLColAttributeW(stmt, col, f.field, buf.data(), room * unit, &n, nullptr)
                                 : SQLColAttribute(stmt, col, f.field, buf.data(), room, &n, nullptr);
                        got = n;
                    }
                    EXPECT_EQ(rc, cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
                        << Diag(desc ? SQL_HANDLE_DESC : SQL_HANDLE_STMT, desc ? ird : stmt);
                    if (cut) {
                        EXPECT_EQ(fixture::State(desc ? SQL_HANDLE_DESC : SQL_HANDLE_STMT, desc ? ird : stmt),
                                  "01004");
                    }
                    EXPECT_EQ(got, static_cast<SQLLEN>(f.want.size()) * unit);
                    std::string text;
                    for (size_t k = 0; k < room && buf[k * unit] != 0; ++k) text += buf[k * unit];
                    EXPECT_EQ(text, f.want.substr(0, cut ? room - 1 : f.want.size()));
                }
            }
        }
    }
    // TIMESTAMP's prefix ("TIMESTAMP'") is the long one Derby has.
    EXPECT_TRUE(sawLongPrefix);
    Ok(("DROP TABLE " + table).c_str());
}

// The wide library's SQLDescribeColW counts the name's buffer and length in
// UTF-16 units: a name that does not fit is cut on a whole character and
// says 01004; the length is the whole name's.
TEST_P(TextLengths, WideColumnNamesCountUtf16Units) {
    // For an 8-bit driver the Driver Manager widens the name byte by byte.
    if (!Wide()) GTEST_SKIP() << "the wide library's own entry point";
    const std::string label = std::string("\"") + kPieces + "\"";  // Ä😀日x: 5 units
    const std::string sql = "SELECT id AS " + label + " FROM words";
    std::u16string wideSql = Utf16(sql);
    // In each library's own encoding, as SetUp writes its rows.
    SQLRETURN rc = Wide() ? SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(wideSql.data()), SQL_NTS)
                          : SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
    const std::u16string whole = Utf16(kPieces);
    const struct {
        bool buffer;
        SQLSMALLINT room;
        SQLRETURN rc;
        size_t units;  // of the name written
    } cases[] = {{true, 16, SQL_SUCCESS, 5},
                 {true, 6, SQL_SUCCESS, 5},
                 {true, 4, SQL_SUCCESS_WITH_INFO, 3},
                 {true, 3, SQL_SUCCESS_WITH_INFO, 1},
                 {false, 0, SQL_SUCCESS, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room));
        SQLWCHAR name[20];
        std::fill(std::begin(name), std::end(name), SQLWCHAR{0x7A7A});
        SQLSMALLINT len = -1, type = 0;
        EXPECT_EQ(SQLDescribeColW(stmt, 1, c.buffer ? name : nullptr, c.room, &len, &type, nullptr, nullptr,
                                  nullptr),
                  c.rc)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(type, SQL_INTEGER);
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(fixture::State(SQL_HANDLE_STMT, stmt), "01004");
        }
        if (!c.buffer) continue;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name), c.units), whole.substr(0, c.units));
        EXPECT_EQ(name[c.units], 0);
        EXPECT_EQ(name[c.room], SQLWCHAR{0x7A7A});
    }
}

// The wide library stages native SQL and cursor names in a buffer of its own
// for each call: a text read after a longer one (the same buffer again, as
// the allocator hands it back) ends where its own text ends.
TEST_P(TextLengths, WideOutputsEndWhereTheirOwnTextEnds) {
    if (!Wide()) GTEST_SKIP() << "the wide library's own entry points";
    static SQLWCHAR out[8000];
    auto expectOut = [](SQLINTEGER len, const std::string& want) {
        EXPECT_EQ(len, static_cast<SQLINTEGER>(want.size()));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), Utf16(want));
    };
    for (const std::string& sql : {"VALUES '" + std::string(3000, 'x') + "'", std::string("VALUES 1")}) {
        std::u16string wide = Utf16(sql);
        std::fill(std::begin(out), std::end(out), SQLWCHAR{'?'});
        SQLINTEGER len = 0;
        ASSERT_EQ(
            SQLNativeSqlW(session->dbc, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS, out, 8000, &len),
            SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, session->dbc);
        expectOut(len, sql);
    }
    // Derby names the cursors open for update, with the name set.
    for (const std::string& name : {"C" + std::string(120, 'x'), std::string("C1")}) {
        SQLHSTMT named = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &named), SQL_SUCCESS);
        std::u16string wide = Utf16(name), select = Utf16("SELECT id FROM words FOR UPDATE");
        ASSERT_EQ(SQLSetCursorNameW(named, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, named);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(named, reinterpret_cast<SQLWCHAR*>(select.data()), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, named);
        std::fill(std::begin(out), std::end(out), SQLWCHAR{'?'});
        SQLSMALLINT len = 0;
        ASSERT_EQ(SQLGetCursorNameW(named, out, 8000, &len), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, named);
        expectOut(len, name);
        SQLFreeHandle(SQL_HANDLE_STMT, named);
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, TextLengths, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
