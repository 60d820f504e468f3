// Values stored exactly as the application wrote them, or refused: text
// parameters with NULs inside their length, text that is not valid in its
// encoding (invalid or overlong UTF-8, encoded or lone surrogates, wide text
// of an odd byte length), date and time text with a part the target cannot
// hold; a SQLGetData whose conversion failed leaves the column to be read
// again; and the diagnostics of bad arguments an application acts on. Through
// the Driver Manager with both libraries, embedded and through the network
// server; what is stored is read back on a second connection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;
using namespace std::string_literals;

class ExactValues : public fixture::PlaceStatementTest {
  protected:
    std::unique_ptr<fixture::Session> reader;

    static bool Wide() { return fixture::LibraryName(GetParam().lib) == "tarvexu"; }

    void SetUp() override {
        PlaceStatementTest::SetUp();
        if (HasFatalFailure()) return;
        reader = std::make_unique<fixture::Session>();
        ASSERT_TRUE(SQL_SUCCEEDED(reader->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, reader->dbc);
    }
    void TearDown() override {
        reader.reset();
        PlaceStatementTest::TearDown();
    }
    void Reset() {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    // Column 1 of the first row of `sql` on the second connection as text
    // ("NULL" for NULL, "<none>" without a row).
    std::u16string Read(const std::string& sql) {
        SQLHSTMT q = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, reader->dbc, &q);
        std::u16string out = u"<none>";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, q);
        if (SQLFetch(q) == SQL_SUCCESS) {
            std::vector<char16_t> buf(1 << 16, 0);
            SQLLEN ind = 0;
            EXPECT_EQ(SQLGetData(q, 1, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(buf.size() * 2), &ind),
                      SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, q);
            out = ind == SQL_NULL_DATA ? u"NULL" : std::u16string(buf.data(), static_cast<size_t>(ind) / 2);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, q);
        return out;
    }
    // A long text `column` of `table` where `id` is the key, as stored, read
    // on the second connection as VARCHAR stretches of `stretch` units (a
    // CLOB read whole through Derby's network client loses a surrogate pair
    // where its own transfer splits one, plain JDBC too; a stretch that ends
    // between the halves of a pair would lose it the same way).
    std::u16string StoredStretches(const std::string& column, const std::string& table, int id, int stretch) {
        const std::string where = " FROM " + table + " WHERE id = " + std::to_string(id);
        const std::u16string length = Read("SELECT LENGTH(" + column + ")" + where);
        if (length == u"<none>" || length == u"NULL") return length;
        const int n = std::stoi(std::string(length.begin(), length.end()));
        std::u16string out;
        for (int at = 1; at <= n; at += stretch)
            out += Read("SELECT CAST(SUBSTR(" + column + ", " + std::to_string(at) + ", " +
                        std::to_string(std::min(stretch, n - at + 1)) + ") AS VARCHAR(" +
                        std::to_string(stretch) + "))" + where);
        return out;
    }
    // The text `column` of `table` where `id` is the key, as stored; read
    // character by character when a NUL inside cuts the whole value short
    // (an empty character is the NUL). "<none>" without a row.
    std::u16string Stored(const std::string& column, const std::string& table, int id) {
        const std::string where = " FROM " + table + " WHERE id = " + std::to_string(id);
        const std::u16string length = Read("SELECT LENGTH(" + column + ")" + where);
        if (length == u"<none>" || length == u"NULL") return length;
        const int n = std::stoi(std::string(length.begin(), length.end()));
        std::u16string out = Read("SELECT " + column + where);
        if (out.size() == static_cast<size_t>(n)) return out;
        out.clear();
        for (int i = 1; i <= n; ++i) {
            std::u16string c = Read("SELECT SUBSTR(" + column + ", " + std::to_string(i) + ", 1)" + where);
            out += c.empty() ? std::u16string(1, u'\0') : c;
        }
        return out;
    }
};

std::vector<unsigned char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::vector<unsigned char> Units(const std::u16string& s) {
    std::vector<unsigned char> b(s.size() * 2);
    memcpy(b.data(), s.data(), b.size());
    return b;
}

// Each value is sent with its explicit length as parameter 2 of an INSERT
// and either stored exactly (read back on the other connection) or refused
// with nothing stored.
TEST_P(ExactValues, TextParametersAreStoredExactlyOrRefused) {
    Run("CREATE TABLE t (id INTEGER, v VARCHAR(100))");
    struct Case {
        const char* what;
        SQLSMALLINT cType;
        std::vector<unsigned char> value;
        SQLLEN length;          // -1: the value's own size
        const char* state;      // "" stored
        std::u16string stored;  // what the other connection reads
    };
    const std::vector<Case> cases = {
        {"NUL inside an explicit length", SQL_C_CHAR, Bytes(std::string("A\0B", 3)), -1, "", u"A\0B"s},
        {"invalid byte", SQL_C_CHAR,
         Bytes("abc\xff"
               "def"),
         -1, "22018", u""},
        {"cut sequence", SQL_C_CHAR,
         Bytes("Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82 tail"),
         -1, "22018", u""},
        {"overlong '/'", SQL_C_CHAR, Bytes("ok \xc0\xaf..\xc0\xaf"), -1, "22018", u""},
        {"encoded surrogate", SQL_C_CHAR, Bytes("x\xed\xa0\x80y"), -1, "22018", u""},
        {"beyond U+10FFFF", SQL_C_CHAR, Bytes("\xf4\x90\x80\x80"), -1, "22018", u""},
        {"four-byte character", SQL_C_CHAR, Bytes("a\xf0\x9f\x98\x80"), -1, "", u"a\U0001F600"},
        {"wide NUL inside an explicit length", SQL_C_WCHAR, Units(u"A\0"s), -1, "", u"A\0"s},
        {"wide odd byte length", SQL_C_WCHAR, Units(u"AB"), 3, "HY090", u""},
        {"wide lone high surrogate", SQL_C_WCHAR,
         Units(u"a\xD800"
               "b"),
         -1, "22018", u""},
        {"wide lone low surrogate at the end", SQL_C_WCHAR, Units(u"a\xDC00"), -1, "22018", u""},
        {"wide pair", SQL_C_WCHAR, Units(u"\U0001F600z"), -1, "", u"\U0001F600z"},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        Reset();
        SQLINTEGER id = static_cast<SQLINTEGER>(k);
        std::vector<unsigned char> value = c.value;
        value.resize(value.size() + 2, 0xEE);  // no terminator: only the length says where it ends
        SQLLEN len = c.length >= 0 ? c.length : static_cast<SQLLEN>(c.value.size());
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType,
                                   c.cType == SQL_C_WCHAR ? SQL_WVARCHAR : SQL_VARCHAR, 100, 0, value.data(),
                                   static_cast<SQLLEN>(value.size()), &len),
                  SQL_SUCCESS);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO t VALUES (?, ?)", SQL_NTS);
        if (c.state[0] == '\0') {
            EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Stored("v", "t", static_cast<int>(k)), c.stored);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(stmt), c.state) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Stored("v", "t", static_cast<int>(k)), u"<none>");
        }
    }
}

// The bytes a value of `text` is handed out as in `cType`: UTF-8 for
// SQL_C_CHAR, UTF-16 for SQL_C_WCHAR.
std::string AsCType(const std::u16string& text, SQLSMALLINT cType) {
    if (cType == SQL_C_WCHAR) return {reinterpret_cast<const char*>(text.data()), text.size() * 2};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Column `col` of the current row read with SQLGetData into buffers of
// `size` bytes until it is done: every cut piece fills the buffer less the
// terminator, every length answer is the rest of the value (or
// SQL_NO_TOTAL), and the pieces together are `want`.
void ExpectPieces(SQLHSTMT q, SQLUSMALLINT col, SQLSMALLINT cType, SQLLEN size, const std::string& want) {
    const size_t term = cType == SQL_C_WCHAR ? 2 : 1;
    const size_t fill = (static_cast<size_t>(size) - term) / term * term;
    std::string got;
    for (int piece = 0; piece < 1000; ++piece) {
        std::vector<char> buf(static_cast<size_t>(size), '\x55');
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(q, col, cType, buf.data(), size, &ind);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "piece " << piece << ": " << Diag(SQL_HANDLE_STMT, q);
        const size_t rest = want.size() - std::min(want.size(), got.size());
        if (ind != SQL_NO_TOTAL) {
            EXPECT_EQ(ind, static_cast<SQLLEN>(rest)) << "piece " << piece;
        }
        if (rc == SQL_SUCCESS) {
            got.append(buf.data(), static_cast<size_t>(std::max<SQLLEN>(ind, 0)));
            break;
        }
        EXPECT_EQ(State(q), "01004");
        got.append(buf.data(), fill);
    }
    EXPECT_EQ(got, want);
}

// Text with NULs inside, stored through parameters, comes back whole on a
// second connection: SQLGetData whole and in pieces and bound columns (a
// rowset of both rows), as 8-bit and as wide text, through a forward-only
// cursor and the scrollable ones whose rows the cursor library keeps.
TEST_P(ExactValues, TextWithNulsInsideReadsBackWhole) {
    Run("CREATE TABLE n (id INTEGER PRIMARY KEY, v VARCHAR(20), c CHAR(8), l LONG VARCHAR, b CLOB(1K))");
    const std::u16string rows[2][4] = {
        {u"a\0\u00e9\0\U0001F600"s, u"p\0q     "s, u"long\0\u20ac"s, u"clob\0\0z"s},
        {u"\0"s, u"\0       "s, u"tail\0"s, u"\0"s},
    };
    for (int r = 0; r < 2; ++r) {
        Reset();
        SQLINTEGER id = r + 1;
        std::string text[4];
        SQLLEN len[4];
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        const SQLSMALLINT types[4] = {SQL_VARCHAR, SQL_CHAR, SQL_LONGVARCHAR, SQL_LONGVARCHAR};
        for (int k = 0; k < 4; ++k) {
            text[k] = AsCType(rows[r][k], SQL_C_CHAR);
            len[k] = static_cast<SQLLEN>(text[k].size());
            ASSERT_EQ(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(k + 2), SQL_PARAM_INPUT, SQL_C_CHAR,
                                       types[k], 20, 0, text[k].data(), len[k], &len[k]),
                      SQL_SUCCESS);
        }
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO n VALUES (?, ?, ?, ?, ?)", SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
    }
    const char* query = "SELECT v, c, l, b FROM n ORDER BY id";
    for (SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            SCOPED_TRACE("cursor type " + std::to_string(cursor) +
                         (cType == SQL_C_WCHAR ? ", wide" : ", 8-bit"));
            auto open = [&](SQLULEN rowset) {
                SQLHSTMT q = SQL_NULL_HSTMT;
                SQLAllocHandle(SQL_HANDLE_STMT, reader->dbc, &q);
                SQLSetStmtAttr(q, SQL_ATTR_CURSOR_TYPE, fixture::P(cursor), 0);
                SQLSetStmtAttr(q, SQL_ATTR_ROW_ARRAY_SIZE, fixture::P(rowset), 0);
                EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)query, SQL_NTS)))
                    << Diag(SQL_HANDLE_STMT, q);
                return q;
            };
            // SQLGetData, whole and in pieces of a character or two.
            for (SQLLEN size : {SQLLEN{256}, SQLLEN{cType == SQL_C_WCHAR ? 6 : 4}}) {
                SCOPED_TRACE("buffer " + std::to_string(size));
                SQLHSTMT q = open(1);
                for (int r = 0; r < 2; ++r) {
                    ASSERT_EQ(SQLFetch(q), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, q);
                    for (int k = 0; k < 4; ++k) {
                        SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(k + 1));
                        ExpectPieces(q, static_cast<SQLUSMALLINT>(k + 1), cType, size,
                                     AsCType(rows[r][k], cType));
                    }
                }
                SQLFreeHandle(SQL_HANDLE_STMT, q);
            }
            // Bound columns, both rows in one rowset.
            SQLHSTMT q = open(2);
            constexpr SQLLEN kWidth = 64;
            char bound[4][2][kWidth] = {};
            SQLLEN ind[4][2] = {};
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(SQLBindCol(q, static_cast<SQLUSMALLINT>(k + 1), cType, bound[k], kWidth, ind[k]),
                          SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(q))) << Diag(SQL_HANDLE_STMT, q);
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < 4; ++k) {
                    SCOPED_TRACE("bound, row " + std::to_string(r + 1) + " column " + std::to_string(k + 1));
                    const std::string want = AsCType(rows[r][k], cType);
                    EXPECT_EQ(ind[k][r], static_cast<SQLLEN>(want.size()));
                    EXPECT_EQ(std::string(bound[k][r], std::min(want.size(), static_cast<size_t>(kWidth))),
                              want);
                }
            }
            SQLFreeHandle(SQL_HANDLE_STMT, q);
        }
    }
}

// Where two long texts part ("" when they are equal), short enough to print.
std::string Difference(const std::u16string& got, const std::u16string& want) {
    if (got == want) return "";
    const auto at = static_cast<size_t>(
        std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    return std::to_string(got.size()) + " units read, " + std::to_string(want.size()) +
           " written, first difference at " + std::to_string(at);
}

// Values over 512 KB sent with SQLPutData are collected on disk: they go in
// exactly, NULs and characters split between pieces included, or are refused
// as shorter values are, with nothing stored. Pieces of an odd size split
// characters, pairs and units everywhere, also where the spool starts.
TEST_P(ExactValues, SpooledValuesGoInExactlyOrAreRefused) {
    Run("CREATE TABLE s (id INTEGER, c CLOB(4M))");
    // Seven units a round, so that stretches of 7,000 never split a pair.
    std::u16string rich;
    while (rich.size() < 360000) rich += u"ab\0\u00e9\u20ac\U0001F600"s;
    // Text of 'x' with a fault at `at` in an otherwise valid value.
    auto faulty = [](size_t at, const std::string& fault) {
        std::string v(640000, 'x');
        v.replace(at, fault.size(), fault);
        return v;
    };
    const std::string tooShort = std::string(600000, 'x') + "\xf0\x9f";
    struct Case {
        const char* what;
        SQLSMALLINT cType;
        std::string value;    // as sent
        const char* state;    // "" stored
        std::u16string read;  // what the other connection reads
    };
    const std::u16string high = u"\xD800";
    const std::vector<Case> cases = {
        {"8-bit with NULs and split characters", SQL_C_CHAR, AsCType(rich, SQL_C_CHAR), "", rich},
        {"wide with NULs and split pairs", SQL_C_WCHAR, AsCType(rich, SQL_C_WCHAR), "", rich},
        {"invalid byte after the spool starts", SQL_C_CHAR, faulty(550000, "\xff"), "22018", u""},
        // Memory holds five pieces (500,015 bytes) when the sixth moves them
        // to disk: the overlong form starts in one and ends in the next.
        {"overlong form across the move to disk", SQL_C_CHAR, faulty(500014, "\xe0\x80\x80"), "22018", u""},
        {"encoded surrogate across two spooled pieces", SQL_C_CHAR, faulty(600017, "\xed\xa0\x80"), "22018",
         u""},
        {"sequence cut at the end", SQL_C_CHAR, tooShort, "22018", u""},
        {"wide lone surrogate", SQL_C_WCHAR,
         AsCType(std::u16string(300000, u'w') + high + u"w"s, SQL_C_WCHAR), "22018", u""},
        {"wide odd byte length", SQL_C_WCHAR, AsCType(std::u16string(300000, u'w'), SQL_C_WCHAR) + "w",
         "HY090", u""},
    };
    constexpr size_t kPiece = 100003;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        Reset();
        SQLINTEGER id = static_cast<SQLINTEGER>(k);
        SQLLEN atExec = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType,
                                   c.cType == SQL_C_WCHAR ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR, 4 << 20, 0,
                                   reinterpret_cast<SQLPOINTER>(2), 0, &atExec),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO s VALUES (?, ?)", SQL_NTS), SQL_NEED_DATA);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        for (size_t at = 0; at < c.value.size(); at += kPiece) {
            const size_t n = std::min(kPiece, c.value.size() - at);
            ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(c.value.data() + at), static_cast<SQLLEN>(n)),
                      SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        const SQLRETURN rc = SQLParamData(stmt, &token);
        const std::string state = State(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        const std::u16string count = Read("SELECT COUNT(*) FROM s WHERE id = " + std::to_string(k));
        if (c.state[0] == '\0') {
            EXPECT_EQ(rc, SQL_SUCCESS) << state;
            EXPECT_EQ(count, u"1");
            EXPECT_EQ(Difference(StoredStretches("c", "s", static_cast<int>(k), 7000), c.read), "");
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(state, c.state);
            EXPECT_EQ(count, u"0");
        }
    }
}

// An array of rows goes through the batch writer: a NUL inside a value is
// data there too, and a row of invalid text fails alone.
TEST_P(ExactValues, ParameterArraysKeepNulsAndRefuseInvalidRows) {
    Run("CREATE TABLE t (id INTEGER, v VARCHAR(20))");
    Reset();
    constexpr SQLULEN kRows = 3;
    SQLINTEGER ids[kRows] = {1, 2, 3};
    char values[kRows][8] = {{'x', '\0', 'y'}, {'o', 'k'}, {'b', '\xc0', '\x80'}};
    SQLLEN lengths[kRows] = {3, 2, 3};
    SQLUSMALLINT status[kRows] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, fixture::P(kRows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, values, 8, lengths),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO t VALUES (?, ?)", SQL_NTS), SQL_SUCCESS_WITH_INFO)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, fixture::P(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    EXPECT_EQ(Stored("v", "t", 1), u"x\0y"s);
    EXPECT_EQ(Stored("v", "t", 2), u"ok");
    EXPECT_EQ(Stored("v", "t", 3), u"<none>");
}

// SQL text that is not whole in its encoding is refused before it reaches
// the database: each library through its own entry point (the Driver Manager
// converts the other one itself), and a wide application's character beyond
// U+FFFF on the 8-bit library, which the Driver Manager's conversion breaks.
// The record says what was wrong and which library suits.
TEST_P(ExactValues, InvalidSqlTextIsRefused) {
    Run("CREATE TABLE t (id INTEGER, v VARCHAR(20))");
    Run("INSERT INTO t VALUES (1, 'kept')");
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The library the Driver Manager really loaded: in a process that used
    // the other one a moment ago it may still hand out that one.
    char driver[256] = "";
    SQLGetInfo(session->dbc, SQL_DRIVER_NAME, driver, sizeof driver, nullptr);
    const bool wide = std::string(driver).find("tarvexu") != std::string::npos;
    std::u16string lone = u"DELETE FROM t -- note \xD800\nWHERE id = 2";
    std::u16string emoji = u"DELETE FROM t WHERE v = 'x\U0001F600'";
    const struct {
        const char* what;
        std::function<SQLRETURN()> call;
        const char* says;
    } cases[] = {
        {"a lone surrogate on the wide library",
         [&] { return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(lone.data()), SQL_NTS); },
         "not valid in the encoding of libtarvexu.so (UTF-16): it holds a lone surrogate. An 8-bit "
         "application "
         "belongs on libtarvex.so"},
        {"a byte that is not UTF-8 on the 8-bit library",
         [&] { return SQLExecDirect(stmt, (SQLCHAR*)"DELETE FROM t -- note \xff\nWHERE id = 2", SQL_NTS); },
         "not valid in the encoding of libtarvex.so (UTF-8): it holds bytes that are not UTF-8. A wide "
         "(Unicode) "
         "application belongs on libtarvexu.so"},
        {"a wide application's emoji on the 8-bit library",
         [&] { return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(emoji.data()), SQL_NTS); },
         "not valid in the encoding of libtarvex.so (UTF-8)"},
    };
    for (const auto& c : cases) {
        if ((std::string(c.says).find("libtarvexu.so (") != std::string::npos) != wide) continue;
        SCOPED_TRACE(c.what);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(c.call(), SQL_ERROR);
        std::string state;
        const std::string record = Diag(SQL_HANDLE_STMT, stmt, &state);
        EXPECT_EQ(state, "22018") << record;
        EXPECT_NE(record.find(c.says), std::string::npos) << record;
        EXPECT_NE(record.find(wide ? "belongs on libtarvex.so" : "belongs on libtarvexu.so"),
                  std::string::npos)
            << record;
        EXPECT_EQ(Read("SELECT v FROM t WHERE id = 1"), u"kept");
    }
}

// A NUL inside SQL text's explicit length is data the driver cannot carry to
// the database: the text is refused, never run cut at the NUL (here a DELETE
// of every row). NULs that only pad the length change nothing, and nothing
// past the length is read.
TEST_P(ExactValues, SqlTextWithANulInsideIsRefused) {
    Run("CREATE TABLE t (id INTEGER, v VARCHAR(20))");
    Run("INSERT INTO t VALUES (1, 'kept')");
    Run("INSERT INTO t VALUES (2, 'gone')");
    SQLFreeStmt(stmt, SQL_CLOSE);
    char driver[256] = "";
    SQLGetInfo(session->dbc, SQL_DRIVER_NAME, driver, sizeof driver, nullptr);
    const bool wide = std::string(driver).find("tarvexu") != std::string::npos;
    static constexpr char kCut[] = "DELETE FROM t -- note \0\nWHERE id = 2";
    static constexpr char kPadded[] = "DELETE FROM t WHERE id = 2\0\0";
    const std::string cut(kCut, sizeof kCut - 1);
    const std::string padded(kPadded, sizeof kPadded - 1);
    enum class Call { ExecDirect, Prepare, NativeSql };
    auto exec = [&](const std::string& text, Call call, size_t length = std::string::npos) {
        std::u16string w(text.begin(), text.end());
        auto* wt = reinterpret_cast<SQLWCHAR*>(w.data());
        auto* t = reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data()));
        const auto n = static_cast<SQLINTEGER>(std::min(length, text.size()));
        SQLWCHAR wideOut[128];
        SQLCHAR out[128];
        SQLINTEGER outLen = 0;
        switch (call) {
            case Call::ExecDirect:
                return wide ? SQLExecDirectW(stmt, wt, n) : SQLExecDirect(stmt, t, n);
            case Call::Prepare:
                return wide ? SQLPrepareW(stmt, wt, n) : SQLPrepare(stmt, t, n);
            default:
                return wide ? SQLNativeSqlW(session->dbc, wt, n, wideOut, 128, &outLen)
                            : SQLNativeSql(session->dbc, t, n, out, sizeof out, &outLen);
        }
    };
    const struct {
        Call call;
        const char* name;
    } calls[] = {{Call::ExecDirect, "SQLExecDirect"},
                 {Call::Prepare, "SQLPrepare"},
                 {Call::NativeSql, "SQLNativeSql"}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec(cut, c.call), SQL_ERROR);
        EXPECT_EQ(c.call == Call::NativeSql ? State(SQL_HANDLE_DBC, session->dbc) : State(stmt), "22018");
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(Read("SELECT v FROM t WHERE id = 1"), u"kept");
        EXPECT_EQ(Read("SELECT v FROM t WHERE id = 2"), u"gone");
    }
    ASSERT_TRUE(SQL_SUCCEEDED(exec(padded, Call::ExecDirect))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Read("SELECT v FROM t WHERE id = 1"), u"kept");
    EXPECT_EQ(Read("SELECT v FROM t WHERE id = 2"), u"<none>");
    const std::string beyond = "DELETE FROM t WHERE id = 3 OR id = 1";
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(beyond, Call::Prepare, beyond.find(" OR"))))
        << Diag(SQL_HANDLE_STMT, stmt);
    const SQLRETURN ran = SQLExecute(stmt);
    EXPECT_TRUE(SQL_SUCCEEDED(ran) || ran == SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Read("SELECT v FROM t WHERE id = 1"), u"kept");
}

// Catalog names and connection strings travel as C strings: one with a NUL
// inside its length is refused as SQL text is, never looked up or connected
// with cut at the NUL. Each library through its own entry points.
TEST_P(ExactValues, NamesAndConnectionStringsWithANulInsideAreRefused) {
    Run("CREATE TABLE t (id INTEGER)");
    SQLFreeStmt(stmt, SQL_CLOSE);
    char driver[256] = "";
    SQLGetInfo(session->dbc, SQL_DRIVER_NAME, driver, sizeof driver, nullptr);
    const bool wide = std::string(driver).find("tarvexu") != std::string::npos;
    static constexpr char kCut[] = "T\0X";
    const std::string cut(kCut, sizeof kCut - 1);
    const std::u16string wideCut(cut.begin(), cut.end());
    auto* t = reinterpret_cast<SQLCHAR*>(const_cast<char*>(cut.data()));
    auto* wt = reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(wideCut.data()));
    const auto n = static_cast<SQLSMALLINT>(cut.size());
    for (bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "SQLColumns" : "SQLTables");
        SQLRETURN rc;
        if (columns)
            rc = wide ? SQLColumnsW(stmt, nullptr, 0, nullptr, 0, wt, n, nullptr, 0)
                      : SQLColumns(stmt, nullptr, 0, nullptr, 0, t, n, nullptr, 0);
        else
            rc = wide ? SQLTablesW(stmt, nullptr, 0, nullptr, 0, wt, n, nullptr, 0)
                      : SQLTables(stmt, nullptr, 0, nullptr, 0, t, n, nullptr, 0);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(State(stmt), "22018") << Diag(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Trailing NULs only pad the length: the name is "T".
    const std::string padded("T\0\0", 3);
    const std::u16string widePadded(padded.begin(), padded.end());
    EXPECT_EQ(wide ? SQLColumnsW(stmt, nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(widePadded.data())), 3,
                                 nullptr, 0)
                   : SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)padded.data(), 3, nullptr, 0),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A connection string whose NUL would drop the wrong password after it.
    const std::string in = place->Connect() + std::string(";UID=app\0;PWD=wrong", 20);
    const std::u16string wideIn(in.begin(), in.end());
    fixture::Session s;
    SQLRETURN rc;
    if (wide)
        rc = SQLDriverConnectW(s.dbc, nullptr,
                               reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(wideIn.data())),
                               static_cast<SQLSMALLINT>(in.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    else
        rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)in.data(), static_cast<SQLSMALLINT>(in.size()),
                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, s.dbc), "22018") << Diag(SQL_HANDLE_DBC, s.dbc);
}

// Text for a DATE or TIME with a part the target cannot hold is refused with
// 22008, as text and as an escape, 8-bit and wide; a part that is zero is no
// loss and goes in.
TEST_P(ExactValues, DateAndTimeTextWithPartsTheTargetCannotHold) {
    Run("CREATE TABLE d (id INTEGER, dt DATE, tm TIME)");
    struct Case {
        bool date;  // else time
        const char* text;
        const char* state;   // "" stored
        const char* stored;  // as the other connection reads it
    };
    const Case cases[] = {
        {false, "12:34:56.789", "22008", ""},
        {false, "2024-01-01 12:34:56.5", "22008", ""},
        {false, "{ts '2024-01-01 12:34:56.5'}", "22008", ""},
        {false, "12:34:56", "", "12:34:56"},
        {false, "2024-01-01 12:34:56", "", "12:34:56"},
        {true, "2024-02-29 10:00:00", "22008", ""},
        {true, "2024-02-29 00:00:00.000001", "22008", ""},
        {true, "{ts '2024-02-29 10:00:00'}", "22008", ""},
        {true, "2024-02-29 00:00:00", "", "2024-02-29"},
        {true, "2024-02-29", "", "2024-02-29"},
    };
    int id = 0;
    for (const Case& c : cases) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            SCOPED_TRACE(std::string(c.text) + (cType == SQL_C_WCHAR ? " (wide)" : ""));
            Reset();
            ++id;
            SQLINTEGER key = id;
            const std::string text = c.text;
            std::u16string wide(text.begin(), text.end());
            SQLLEN len = SQL_NTS;
            void* value = cType == SQL_C_WCHAR ? static_cast<void*>(wide.data())
                                               : static_cast<void*>(const_cast<char*>(text.c_str()));
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
                SQL_SUCCESS);
            ASSERT_EQ(
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, cType, c.date ? SQL_TYPE_DATE : SQL_TYPE_TIME,
                                 c.date ? 10 : 8, 0, value, 0, &len),
                SQL_SUCCESS);
            const char* insert =
                c.date ? "INSERT INTO d (id, dt) VALUES (?, ?)" : "INSERT INTO d (id, tm) VALUES (?, ?)";
            const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)insert, SQL_NTS);
            const std::string where =
                std::string("SELECT ") + (c.date ? "dt" : "tm") + " FROM d WHERE id = " + std::to_string(id);
            if (c.state[0] == '\0') {
                EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                const std::string stored = c.stored;
                EXPECT_EQ(Read(where), std::u16string(stored.begin(), stored.end()));
            } else {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(State(stmt), c.state) << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Read(where), u"<none>");
            }
        }
    }
}

// A conversion SQLGetData refuses hands nothing out: the same column is then
// read whole in another type.
TEST_P(ExactValues, FailedGetDataLeavesTheColumnToReadAgain) {
    Run("CREATE TABLE g (i INTEGER, v VARCHAR(10))");
    Run("INSERT INTO g VALUES (42, 'no number')");
    Run("SELECT i, v FROM g");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    SQLGUID guid{};
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_GUID, &guid, sizeof guid, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07006");
    SQLINTEGER i = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &i, 0, &ind), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &i, 0, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22018");
    char text[32] = "";
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(text, "no number");
}

// Bad arguments answer the SQLSTATE that names the fault.
TEST_P(ExactValues, BadArgumentsAnswerTheirOwnStates) {
    Run("CREATE TABLE b (id INTEGER, c CLOB(1K))");
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"B", -5, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY090");
    EXPECT_EQ(SQLGetTypeInfo(stmt, 9999), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY004");
    ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A piece of data at execution with a length that is no length.
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    SQLINTEGER id = 1;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1024, 0,
                               reinterpret_cast<SQLPOINTER>(2), 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO b VALUES (?, ?)", SQL_NTS), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "abc", -9), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY090");
    SQLCancel(stmt);
}

// Text in a connection string that opens a brace and never closes it, or
// goes on after the closing brace (a '}' inside not doubled), refuses the
// connect; the record names the keyword, never the value.
TEST_P(ExactValues, UnclosedBraceRefusesTheConnect) {
    for (const std::string& extra :
         {std::string(";PWD={se;cret"), std::string(";URL={databaseName=nowhere;x=1"),
          std::string(";URL={databaseName=nowhere;x=}cret;create=true}"), std::string(";PWD={se}cret;x")}) {
        SCOPED_TRACE(extra);
        fixture::Session s;
        const std::string in = "DSN=testdsn;UID=app" + extra;
        EXPECT_EQ(s.Connect(in), SQL_ERROR);
        const std::string records = fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
        const std::string keyword = extra.substr(1, 3);
        EXPECT_NE(records.find("The value of " + keyword), std::string::npos) << records;
        EXPECT_EQ(records.find("cret"), std::string::npos) << records;
        EXPECT_EQ(records.find("nowhere"), std::string::npos) << records;
    }
}

// Without the Driver Manager the driver itself answers SQLGetData without a
// current row: before the first fetch and after the last.
TEST_P(ExactValues, GetDataWithoutACurrentRowWhenLoadedDirectly) {
    void* lib = dlopen(GetParam().lib, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto sym = [lib](const char* name, const char* wide) {
        void* p = dlsym(lib, name);
        return p != nullptr || wide == nullptr ? p : dlsym(lib, wide);
    };
    using AllocFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    using FreeFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    using EnvAttrFn = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using FetchFn = SQLRETURN (*)(SQLHSTMT);
    using GetDataFn = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    using DiagFieldFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                      SQLSMALLINT, SQLSMALLINT*);
    auto alloc = reinterpret_cast<AllocFn>(sym("SQLAllocHandle", nullptr));
    auto release = reinterpret_cast<FreeFn>(sym("SQLFreeHandle", nullptr));
    auto envAttr = reinterpret_cast<EnvAttrFn>(sym("SQLSetEnvAttr", nullptr));
    auto fetch = reinterpret_cast<FetchFn>(sym("SQLFetch", nullptr));
    auto getData = reinterpret_cast<GetDataFn>(sym("SQLGetData", nullptr));
    auto disconnect = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(sym("SQLDisconnect", nullptr));
    void* diagField = Wide() ? sym("SQLGetDiagFieldW", nullptr) : sym("SQLGetDiagField", nullptr);
    void* connect = Wide() ? sym("SQLDriverConnectW", nullptr) : sym("SQLDriverConnect", nullptr);
    void* exec = Wide() ? sym("SQLExecDirectW", nullptr) : sym("SQLExecDirect", nullptr);
    ASSERT_TRUE(alloc && release && envAttr && fetch && getData && disconnect && diagField && connect &&
                exec);
    auto text = [](const std::string& s) { return std::basic_string<SQLWCHAR>(s.begin(), s.end()); };
    auto state = [&](SQLHSTMT h) {
        SQLWCHAR wide[8] = {};
        char narrow[8] = "";
        SQLSMALLINT len = 0;
        if (Wide()) {
            reinterpret_cast<DiagFieldFn>(diagField)(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SQLSTATE, wide,
                                                     sizeof wide, &len);
            return std::string(wide, wide + 5);
        }
        reinterpret_cast<DiagFieldFn>(diagField)(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SQLSTATE, narrow,
                                                 sizeof narrow, &len);
        return std::string(narrow);
    };
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    envAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = place->Connect();
    SQLRETURN rc;
    if (Wide()) {
        auto w = text(in);
        rc = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                            SQLSMALLINT*, SQLUSMALLINT)>(connect)(
            dbc, nullptr, w.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    } else {
        rc = reinterpret_cast<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                            SQLSMALLINT*, SQLUSMALLINT)>(connect)(
            dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    const std::string query = "VALUES 7";
    if (Wide()) {
        auto w = text(query);
        rc = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>(exec)(st, w.data(), SQL_NTS);
    } else {
        rc = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>(exec)(
            st, (SQLCHAR*)query.c_str(), SQL_NTS);
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(getData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
    EXPECT_EQ(state(st), "24000");
    ASSERT_EQ(fetch(st), SQL_SUCCESS);
    EXPECT_EQ(getData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(fetch(st), SQL_NO_DATA);
    EXPECT_EQ(getData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
    EXPECT_EQ(state(st), "24000");
    release(SQL_HANDLE_STMT, st);
    disconnect(dbc);
    release(SQL_HANDLE_DBC, dbc);
    release(SQL_HANDLE_ENV, env);
    dlclose(lib);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ExactValues, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
