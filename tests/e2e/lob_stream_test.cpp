// CLOB and BLOB values read with SQLGetData and written with SQLPutData in
// pieces through the Driver Manager, with both libraries, against embedded
// Derby and a Derby network server: the pieces join to the value for every
// buffer size, and a cut piece of text fills the buffer but for the
// terminator, ending inside a multi-byte character or a surrogate pair where
// the buffer does; a BLOB's pieces report the length still to come and a
// CLOB's SQL_NO_TOTAL but for the last, which reports its own; NULL and empty
// values, a partial read followed by the next columns and rows, and values
// of a few MB sent in many pieces read back equal; a long value bound in
// the application's buffer updates every row an UPDATE matches.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::Diag;
using fixture::Utf16;

// What each SQLGetData call must report as the length.
enum Lengths {
    kAnyLength,  // anything
    kExact,      // the bytes still to come
    kUntilLast,  // SQL_NO_TOTAL until the last piece is in hand (a character
                 // of it handed out in parts may tell the rest), then exact
};

// One, two, three and four byte UTF-8 characters, the last a surrogate pair
// in UTF-16; the CLOB repeats them, then has long runs of ASCII.
const std::string kUnit = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
constexpr int kUnits = 1500;

// Bytes as the hex text SQL_C_CHAR gives for binary data.
std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char h[3];
        snprintf(h, sizeof h, "%02X", c);
        hex += h;
    }
    return hex;
}

class LobStream : public fixture::PlaceTest {
  protected:
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string text;  // the CLOB of row 1, UTF-8
    std::string blob;  // the BLOB of row 1

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        PlaceTest::SetUp();
        if (HasFatalFailure()) return;
        dbc = session->dbc;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        for (int i = 0; i < kUnits; ++i) text += kUnit;
        // Then runs of ASCII of every length to past a few of the
        // encoder's blocks, each ended by a character of 2, 3 or 4 bytes.
        const char* const ends[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
        for (int i = 0; i < 600; ++i)
            text += std::string(i % 41, static_cast<char>('a' + i % 26)) + ends[i % 3];
        for (int i = 0; i < 5000; ++i) blob += static_cast<char>((i * 7) % 256);
        Ok("CREATE TABLE lobs (id INTEGER, cl CLOB(1M), bl BLOB(1M), n INTEGER)");
        const std::string insert = "INSERT INTO lobs VALUES (1, CAST('" + text + "' AS CLOB(1M)), CAST(X'" +
                                   Hex(blob) +
                                   "' AS BLOB(1M)), 7), (2, NULL, NULL, 8), (3, CAST('' AS CLOB(1M)), "
                                   "CAST(X'' AS BLOB(1M)), 9)";
        // The wide library gets the text as UTF-16 itself, past the Driver
        // Manager's conversion of 8-bit statements.
        std::u16string wide = Utf16(insert);
        std::vector<SQLWCHAR> w(wide.begin(), wide.end());
        w.push_back(0);
        SQLRETURN rc = Wide() ? SQLExecDirectW(stmt, w.data(), SQL_NTS)
                              : SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
    }
    void TearDown() override {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        PlaceTest::TearDown();
    }
    // The Unicode library: text goes in and out as UTF-16.
    bool Wide() const { return fixture::LibraryName(GetParam().lib) == "tarvexu"; }
    void Ok(const char* sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    void Row(const char* sql) {
        Ok(sql);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    }

    // Reads column `col` in buffers of `size` bytes until SQL_SUCCESS,
    // checking the length each call reports.
    std::string ReadAll(SQLUSMALLINT col, SQLSMALLINT cType, size_t size, size_t expectedBytes,
                        Lengths lengths) {
        std::string out;
        std::vector<char> buf(size + 2);
        const size_t terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
        // A CLOB (a BLOB's hex text goes out in whole bytes).
        SQLLEN sqlType = 0;
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &sqlType),
                  SQL_SUCCESS);
        const bool clob = sqlType != SQL_LONGVARBINARY;
        for (int calls = 0; calls < 1000000; ++calls) {
            SQLLEN ind = -7;
            SQLRETURN rc = SQLGetData(stmt, col, cType, buf.data(), static_cast<SQLLEN>(size), &ind);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "size " << size << " after " << out.size() << " bytes: rc "
                                           << rc << " " << Diag(SQL_HANDLE_STMT, stmt);
            if (!SQL_SUCCEEDED(rc)) break;
            if (lengths == kExact || (lengths == kUntilLast && rc == SQL_SUCCESS)) {
                EXPECT_EQ(ind, static_cast<SQLLEN>(expectedBytes - out.size()))
                    << "size " << size << " after " << out.size() << " bytes";
            } else if (lengths == kUntilLast && ind != SQL_NO_TOTAL) {
                EXPECT_EQ(ind, static_cast<SQLLEN>(expectedBytes - out.size()))
                    << "size " << size << " after " << out.size() << " bytes";
            }
            size_t got = rc == SQL_SUCCESS ? static_cast<size_t>(ind) : size - terminator;
            if (cType != SQL_C_BINARY) {
                size_t upTo = 0;
                while (upTo + terminator <= size &&
                       (cType == SQL_C_CHAR ? buf[upTo] != 0 : (buf[upTo] != 0 || buf[upTo + 1] != 0)))
                    upTo += terminator;
                // A cut piece of the CLOB fills the buffer but for the
                // terminator (in whole UTF-16 units), wherever in a character
                // that ends.
                if (clob && rc == SQL_SUCCESS_WITH_INFO) {
                    EXPECT_EQ(upTo, got & ~(terminator - 1))
                        << "size " << size << " after " << out.size() << " bytes: a short piece";
                }
                got = upTo;
            }
            out.append(buf.data(), got);
            if (rc == SQL_SUCCESS) break;
            SQLCHAR state[6] = "";
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, nullptr, 0, nullptr);
            EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
        }
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, col, cType, buf.data(), static_cast<SQLLEN>(size), &ind), SQL_NO_DATA)
            << "size " << size;
        return out;
    }
};

// The CLOB in the library's own text type and in the other one, the BLOB as
// bytes and as hex text, over buffer sizes from below one character up to
// more than the value; 4096 bytes end a first 8-bit piece inside a
// three-byte character, 4100 a first wide one inside a surrogate pair.
TEST_P(LobStream, PiecesJoinToTheValueAndReportWhatIsLeft) {
    const std::u16string u16 = Utf16(text);
    const std::string u16bytes(reinterpret_cast<const char*>(u16.data()), u16.size() * 2);
    struct Case {
        SQLUSMALLINT col;
        SQLSMALLINT cType;
        std::vector<size_t> sizes;
        const std::string* expected;
        Lengths lengths;
    };
    const std::string hex = Hex(blob);
    const Case cases[] = {
        {2, SQL_C_CHAR, {2, 3, 4, 5, 7, 11, 1001, 4096, 100000}, &text, kUntilLast},
        {2, SQL_C_WCHAR, {4, 6, 10, 1002, 4100, 100000}, &u16bytes, kUntilLast},
        {3, SQL_C_BINARY, {1, 7, 4096, 100000}, &blob, kExact},
        {3, SQL_C_CHAR, {3, 101, 100000}, &hex, kExact},
    };
    for (const Case& c : cases) {
        for (size_t size : c.sizes) {
            Row("SELECT id, cl, bl, n FROM lobs WHERE id = 1");
            const std::string got = ReadAll(c.col, c.cType, size, c.expected->size(), c.lengths);
            EXPECT_TRUE(got == *c.expected)
                << "column " << c.col << " C type " << c.cType << " size " << size << ": " << got.size()
                << " bytes, " << c.expected->size() << " expected";
        }
    }
}

// Under a scrollable cursor too, in either kind of text, every cut piece of
// the CLOB fills the buffer but for the terminator, also where one of the
// pieces the layer below hands over ends; a CLOB of 600 KB spans several.
TEST_P(LobStream, ScrollableCursorPiecesFillTheBuffer) {
    // Derby's network client turns a surrogate pair into "??" where its own
    // transfer of a long CLOB splits one (plain JDBC too), so over the
    // network the value's four-byte characters become three-byte ones.
    std::string source = text;
    if (GetParam().network)
        for (size_t at = 0; (at = source.find("\xF0\x9F\x98\x80", at)) != std::string::npos;)
            source.replace(at, 4, "\xE2\x82\xAC");
    std::string big;
    while (big.size() < (600u << 10)) big += source;
    Ok("CREATE TABLE big (id INTEGER PRIMARY KEY, cl CLOB(4M))");
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLINTEGER id = 1;
    SQLLEN len = static_cast<SQLLEN>(big.size());
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, big.size(), 0,
                               big.data(), len, &len),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO big VALUES (?, ?)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    const std::u16string u16 = Utf16(big);
    const std::string u16bytes(reinterpret_cast<const char*>(u16.data()), u16.size() * 2);
    for (SQLULEN cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
            const std::string& expected = cType == SQL_C_CHAR ? big : u16bytes;
            for (size_t size : {size_t{4096}, size_t{4100}, size_t{65537}}) {
                SCOPED_TRACE("cursor " + std::to_string(cursor) + " C type " + std::to_string(cType) +
                             " size " + std::to_string(size));
                SQLFreeStmt(stmt, SQL_CLOSE);
                SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
                Row("SELECT id, cl FROM big");
                const std::string got = ReadAll(2, cType, size, expected.size(), kUntilLast);
                EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
            }
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
}

// A partial read, then the next columns and rows; NULL and empty LOBs.
TEST_P(LobStream, PartialReadNullAndEmpty) {
    Ok("SELECT id, cl, bl, n FROM lobs ORDER BY id");
    const SQLSMALLINT textType = Wide() ? SQL_C_WCHAR : SQL_C_CHAR;
    char buf[64];
    SQLLEN ind = 0;
    SQLINTEGER n = 0;

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 12, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 3, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ind, 5000);
    EXPECT_EQ(std::string(buf, 3), blob.substr(0, 3));
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(n, 7);

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(n, 8);

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, sizeof buf, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, sizeof buf, &ind), SQL_NO_DATA);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// A CLOB or BLOB read in part, then another column (a LOB or not), then the
// first again: the value starts over from its start and is whole, as often
// as it is read.
TEST_P(LobStream, ColumnReadAgainStartsOver) {
    const SQLSMALLINT textType = Wide() ? SQL_C_WCHAR : SQL_C_CHAR;
    const std::u16string u16 = Utf16(text);
    const std::string ownText =
        Wide() ? std::string(reinterpret_cast<const char*>(u16.data()), u16.size() * 2) : text;
    Row("SELECT id, cl, bl, n FROM lobs WHERE id = 1");
    char buf[64];
    SQLLEN ind = 0;
    SQLINTEGER n = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 12, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 40, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 5, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 12, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_TRUE(ReadAll(3, SQL_C_BINARY, 777, blob.size(), kExact) == blob);
        EXPECT_TRUE(ReadAll(2, textType, 777, ownText.size(), kUntilLast) == ownText);
        // Read to its end, the column gives no more until another is read.
        EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 30, &ind), SQL_NO_DATA);
        EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
        // Past a column that is no LOB.
        EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 30, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(n, 7);
        EXPECT_TRUE(ReadAll(2, textType, 1001, ownText.size(), kUntilLast) == ownText);
        EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 40, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind), SQL_SUCCESS);
        EXPECT_TRUE(ReadAll(3, SQL_C_BINARY, 1001, blob.size(), kExact) == blob);
    }
}

// The length asked for with an empty buffer: a BLOB's is known, a CLOB's in
// the library's own text type is not without reading it all (SQL_NO_TOTAL),
// and neither is a first piece's; the ask takes nothing, so the value is read
// whole after it, on the same call's heels or after another column.
TEST_P(LobStream, LengthAskedWithAnEmptyBuffer) {
    const SQLSMALLINT textType = Wide() ? SQL_C_WCHAR : SQL_C_CHAR;
    const std::u16string u16 = Utf16(text);
    const std::string ownText =
        Wide() ? std::string(reinterpret_cast<const char*>(u16.data()), u16.size() * 2) : text;
    char buf[64];
    SQLLEN ind = 0;
    Row("SELECT id, cl, bl, n FROM lobs WHERE id = 1");
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ind, SQL_NO_TOTAL);
    EXPECT_TRUE(ReadAll(2, textType, 4096, ownText.size(), kUntilLast) == ownText);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ind, static_cast<SQLLEN>(blob.size()));
    EXPECT_TRUE(ReadAll(3, SQL_C_BINARY, 4096, blob.size(), kExact) == blob);

    Row("SELECT id, cl, bl, n FROM lobs WHERE id = 1");
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, buf, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(SQLGetData(stmt, 2, textType, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ind, SQL_NO_TOTAL);
    EXPECT_EQ(std::string(buf, 4), ownText.substr(0, 4));
}

// CLOB and BLOB columns bound for SQLFetch: a buffer that holds the value
// gets it whole with its exact length; a shorter one its start, 01004, and
// the length if known (SQL_NO_TOTAL for the CLOB); NULL and empty values.
TEST_P(LobStream, BoundColumnsWholeCutNullAndEmpty) {
    const bool wide = Wide();
    const SQLSMALLINT textType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    const std::u16string u16 = Utf16(text);
    const std::string ownText =
        wide ? std::string(reinterpret_cast<const char*>(u16.data()), u16.size() * 2) : text;
    const size_t terminator = wide ? 2 : 1;
    for (const size_t room : {ownText.size() + terminator, size_t{100}}) {
        SCOPED_TRACE("buffer " + std::to_string(room));
        const bool whole = room > ownText.size();
        std::vector<char> textBuf(room), blobBuf(whole ? blob.size() : 100);
        SQLLEN textInd = 0, blobInd = 0;
        SQLFreeStmt(stmt, SQL_UNBIND);
        Ok("SELECT cl, bl FROM lobs ORDER BY id");
        ASSERT_EQ(SQLBindCol(stmt, 1, textType, textBuf.data(), static_cast<SQLLEN>(room), &textInd),
                  SQL_SUCCESS);
        ASSERT_EQ(
            SQLBindCol(stmt, 2, SQL_C_BINARY, blobBuf.data(), static_cast<SQLLEN>(blobBuf.size()), &blobInd),
            SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(stmt), whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(blobInd, static_cast<SQLLEN>(blob.size()));
        EXPECT_TRUE(std::string(blobBuf.data(), blobBuf.size()) == blob.substr(0, blobBuf.size()));
        if (whole) {
            EXPECT_EQ(textInd, static_cast<SQLLEN>(ownText.size()));
            EXPECT_TRUE(std::string(textBuf.data(), ownText.size()) == ownText);
        } else {
            EXPECT_EQ(textInd, SQL_NO_TOTAL);
            // Whole characters and the terminator, never part of one.
            size_t got = 0;
            while (got + terminator <= room && (textBuf[got] != 0 || (wide && textBuf[got + 1] != 0)))
                got += terminator;
            EXPECT_GT(got + 4, room - terminator);
            EXPECT_EQ(ownText.compare(0, got, std::string(textBuf.data(), got)), 0);
        }
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(textInd, SQL_NULL_DATA);
        EXPECT_EQ(blobInd, SQL_NULL_DATA);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(textInd, 0);
        EXPECT_EQ(blobInd, 0);
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    }
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// SQLPutData in many pieces, read back with SQLGetData in 1 MB pieces. Values
// of a few MB pass the size at which the driver collects a value on disk;
// pieces of odd sizes split multi-byte characters and surrogate pairs; a
// NULL, a value given one empty piece, and a small value that stays in
// memory.
TEST_P(LobStream, PutDataPiecesReadBackEqual) {
    fixture::Watchdog dog(300, "SQLPutData of LOBs");
    const bool wide = Wide();
    const SQLSMALLINT textType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    Ok("CREATE TABLE put (id INTEGER, cl CLOB(10M), bl BLOB(10M))");
    auto textOf = [&](int units) {
        std::string t;
        for (int i = 0; i < units; ++i) t += kUnit;
        if (!wide) return t;
        const std::u16string u = Utf16(t);
        return std::string(reinterpret_cast<const char*>(u.data()), u.size() * 2);
    };
    auto bytesOf = [](size_t n) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 997) % 256);
        return b;
    };
    enum Ends { kValue, kNull, kEmpty };
    struct Case {
        int id;
        std::string textValue, bytesValue;
        size_t piece;
        Ends ends;
    };
    // 65538 bytes are 32769 UTF-16 units: pieces of the wide text end inside
    // a surrogate pair; 65537 bytes end inside UTF-8 characters.
    const Case cases[] = {
        {1, textOf(300000), bytesOf(3000001), wide ? 65538u : 65537u, kValue},
        {2, textOf(500), bytesOf(5000), 1000, kValue},
        {3, "", "", 1, kNull},
        {4, "", "", 1, kEmpty},
    };
    SQLHSTMT ins = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &ins), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(ins, (SQLCHAR*)"INSERT INTO put VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, ins);
    SQLINTEGER id = 0;
    SQLLEN idInd = 0, atExec = SQL_LEN_DATA_AT_EXEC(0);
    SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, textType, SQL_LONGVARCHAR, 10000000, 0, (SQLPOINTER)2, 0,
                     &atExec);
    SQLBindParameter(ins, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 10000000, 0, (SQLPOINTER)3, 0,
                     &atExec);
    for (const Case& c : cases) {
        id = c.id;
        ASSERT_EQ(SQLExecute(ins), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, ins);
        SQLPOINTER token = nullptr;
        SQLRETURN rc;
        while ((rc = SQLParamData(ins, &token)) == SQL_NEED_DATA) {
            const std::string& v = token == (SQLPOINTER)2 ? c.textValue : c.bytesValue;
            if (c.ends == kEmpty) {
                ASSERT_EQ(SQLPutData(ins, (SQLPOINTER) "x", 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, ins);
                continue;
            }
            if (c.ends == kNull) {
                ASSERT_EQ(SQLPutData(ins, (SQLPOINTER) "x", SQL_NULL_DATA), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, ins);
                continue;
            }
            for (size_t at = 0; at < v.size(); at += c.piece) {
                const size_t n = std::min(c.piece, v.size() - at);
                ASSERT_EQ(SQLPutData(ins, const_cast<char*>(v.data() + at), static_cast<SQLLEN>(n)),
                          SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, ins);
            }
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << "row " << c.id << ": " << Diag(SQL_HANDLE_STMT, ins);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, ins);

    for (const Case& c : cases) {
        const std::string select = "SELECT cl, bl FROM put WHERE id = " + std::to_string(c.id);
        Row(select.c_str());
        if (c.ends == kNull) {
            char buf[8];
            SQLLEN ind = 0;
            EXPECT_EQ(SQLGetData(stmt, 1, textType, buf, sizeof buf, &ind), SQL_SUCCESS);
            EXPECT_EQ(ind, SQL_NULL_DATA);
            EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS);
            EXPECT_EQ(ind, SQL_NULL_DATA);
            continue;
        }
        EXPECT_TRUE(ReadAll(1, textType, 1 << 20, c.textValue.size(), kUntilLast) == c.textValue)
            << "row " << c.id;
        EXPECT_TRUE(ReadAll(2, SQL_C_BINARY, 1 << 20, c.bytesValue.size(), kExact) == c.bytesValue)
            << "row " << c.id;
        if (c.bytesValue.size() < (1u << 20)) continue;
        // Pieces that end inside one of the stream's reads, and the whole
        // value read at once to go out as hex text.
        Row(select.c_str());
        EXPECT_TRUE(ReadAll(2, SQL_C_BINARY, 65537, c.bytesValue.size(), kExact) == c.bytesValue)
            << "row " << c.id;
        Row(select.c_str());
        EXPECT_TRUE(ReadAll(2, SQL_C_CHAR, 1 << 20, 2 * c.bytesValue.size(), kExact) == Hex(c.bytesValue))
            << "row " << c.id;
    }
}

// A value too large to keep in memory that cannot go to a temporary file:
// SQLPutData fails with HY000 naming the directory, that TMPDIR named it and
// the system's reason; the statement runs again once the directory is back,
// and no file is left behind.
TEST_P(LobStream, PutDataThatCannotBeSpooledNamesTheDirectory) {
    fixture::Watchdog dog(120, "SQLPutData with no temporary directory");
    Ok("CREATE TABLE spooled (id INTEGER, bl BLOB(10M))");
    const std::string base = fixture::MakeTempDir("tmpdir");
    std::ofstream(base + "/file") << "x";
    const struct {
        std::string dir;
        const char* reason;
    } cases[] = {{base + "/missing", "No such file or directory"}, {base + "/file", "Not a directory"}};
    const std::string value(700 << 10, 'v');  // past what stays in memory
    SQLHSTMT ins = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &ins), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(ins, (SQLCHAR*)"INSERT INTO spooled VALUES (?, ?)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, ins);
    SQLINTEGER id = 0;
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 10000000, 0, (SQLPOINTER)2, 0,
                     &atExec);
    // One row: SQLPutData in one piece or two (the second piece spools what
    // memory held).
    auto put = [&](int pieces) {
        SQLPOINTER token = nullptr;
        SQLRETURN rc = SQLExecute(ins);
        if (rc != SQL_NEED_DATA) return rc;
        if ((rc = SQLParamData(ins, &token)) != SQL_NEED_DATA) return rc;
        const size_t first = pieces == 1 ? value.size() : 1000;
        rc = SQLPutData(ins, const_cast<char*>(value.data()), static_cast<SQLLEN>(first));
        if (rc == SQL_SUCCESS && pieces == 2)
            rc = SQLPutData(ins, const_cast<char*>(value.data() + first),
                            static_cast<SQLLEN>(value.size() - first));
        if (rc != SQL_SUCCESS) return rc;
        return SQLParamData(ins, &token);
    };
    const char* saved = getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    for (const auto& c : cases) {
        for (int pieces : {1, 2}) {
            SCOPED_TRACE(c.dir + ", pieces " + std::to_string(pieces));
            setenv("TMPDIR", c.dir.c_str(), 1);
            id = pieces;
            EXPECT_EQ(put(pieces), SQL_ERROR);
            const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, ins);
            EXPECT_EQ(records.substr(0, 5), "HY000") << records;
            EXPECT_NE(records.find(c.dir + " (TMPDIR)"), std::string::npos) << records;
            EXPECT_NE(records.find(c.reason), std::string::npos) << records;
            SQLFreeStmt(ins, SQL_CLOSE);
            if (before.empty())
                unsetenv("TMPDIR");
            else
                setenv("TMPDIR", before.c_str(), 1);
            EXPECT_EQ(put(pieces), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, ins);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, ins);
    Row("SELECT COUNT(*), MIN(LENGTH(bl)) FROM spooled");
    SQLINTEGER rows = 0, length = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &rows, 0, nullptr);
    SQLGetData(stmt, 2, SQL_C_SLONG, &length, 0, nullptr);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(value.size()));
    // Only the file the test made is there.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(base))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"file"});
}

// A long value reaches every row an UPDATE matches (Derby reads a stream
// parameter for one row only), and each row then holds exactly the bytes
// sent: text of one, two and three byte characters, binary of every byte
// value, up to the longest LONG VARCHAR, and past it into CLOB and BLOB
// columns, bound in the application's buffer or sent at execution in pieces
// past what the driver keeps in memory. Through the network server a value
// past 10,922 characters or 32,700 bytes cannot be sent but as a stream: the
// UPDATE fails and changes nothing. A query whose WHERE reads such a value
// for every row finds the rows it names, in every place.
TEST_P(LobStream, LongValueUpdatesEveryMatchingRow) {
    fixture::Watchdog dog(600, "long values updating several rows");
    Ok("CREATE TABLE lv (id INTEGER, k INTEGER, lvc LONG VARCHAR, cl CLOB(1M), "
       "lvb LONG VARCHAR FOR BIT DATA, bl BLOB(1M))");
    Ok("INSERT INTO lv (id, k) VALUES (1, 1), (2, 1), (3, 2), (4, 1)");
    // The longest values that go whole to a server: 10,922 UTF-16 units of
    // text (as UTF-8 bytes for SQL_C_CHAR), 32,700 bytes.
    std::string shortText = "a\xC3\xA9\xE2\x82\xAC z", longText, longWide;
    while (longText.size() + 6 <= 10922) longText += "\xC3\xA9\xE2\x82\xAC ";
    longText += std::string(10922 - longText.size(), 'x');
    for (int i = 0; i < 10922 / 3; ++i) longWide += "\xC3\xA9\xE2\x82\xAC ";
    longWide += std::string(10922 % 3, 'y');
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 256);
    const std::string longBytes(32700, '\xA5');
    // Past them: 100,000 and 300,000 characters (600,000 bytes of UTF-8),
    // 200,000 and 600,000 bytes.
    const char* const chars[] = {"\xC3\xA9", "\xE2\x82\xAC", "z"};
    std::string bigText, hugeText, bigBytes, hugeBytes;
    for (int i = 0; i < 300000; ++i) (i < 100000 ? bigText : hugeText) += chars[i % 3];
    hugeText = bigText + hugeText;
    for (int i = 0; i < 600000; ++i) hugeBytes += static_cast<char>((i * 7 + i / 256) % 256);
    bigBytes = hugeBytes.substr(0, 200000);
    struct Case {
        const char* column;
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        const std::string* value;  // UTF-8 text or bytes
        bool atExec;               // sent with SQLPutData in 64 KB pieces
        bool pastServerBound;
        bool query = false;  // in a query's WHERE, not an UPDATE
    };
    const Case cases[] = {
        {"lvc", SQL_C_CHAR, SQL_LONGVARCHAR, &shortText, false, false},
        {"cl", SQL_C_CHAR, SQL_LONGVARCHAR, &shortText, false, false},
        {"lvc", SQL_C_WCHAR, SQL_WLONGVARCHAR, &shortText, false, false},
        {"cl", SQL_C_WCHAR, SQL_WLONGVARCHAR, &longWide, false, false},
        {"lvc", SQL_C_CHAR, SQL_LONGVARCHAR, &longText, false, false},
        {"lvb", SQL_C_BINARY, SQL_LONGVARBINARY, &bytes, false, false},
        {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, &bytes, false, false},
        {"lvb", SQL_C_BINARY, SQL_LONGVARBINARY, &longBytes, false, false},
        {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, &longBytes, false, false},
        {"cl", SQL_C_CHAR, SQL_LONGVARCHAR, &bigText, false, true},
        {"cl", SQL_C_WCHAR, SQL_WLONGVARCHAR, &bigText, false, true},
        {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, &bigBytes, false, true},
        {"cl", SQL_C_CHAR, SQL_LONGVARCHAR, &hugeText, true, true},
        {"cl", SQL_C_WCHAR, SQL_WLONGVARCHAR, &hugeText, true, true},
        {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, &hugeBytes, true, true},
        {"cl", SQL_C_CHAR, SQL_LONGVARCHAR, &hugeText, true, true, true},
        {"cl", SQL_C_WCHAR, SQL_WLONGVARCHAR, &hugeText, true, true, true},
        {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, &hugeBytes, true, true, true},
        {"cl", SQL_C_CHAR, SQL_LONGVARCHAR, &bigText, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " C type " + std::to_string(c.cType) + ", " +
                     std::to_string(c.value->size()) + " bytes" + (c.atExec ? " at execution" : "") +
                     (c.query ? ", a query" : ""));
        Ok((std::string("UPDATE lv SET ") + c.column + " = NULL").c_str());
        SQLFreeStmt(stmt, SQL_CLOSE);
        const bool wide = c.cType == SQL_C_WCHAR;
        const std::u16string units = Utf16(*c.value);
        const char* data = wide ? reinterpret_cast<const char*>(units.data()) : c.value->data();
        const size_t size = wide ? units.size() * 2 : c.value->size();
        SQLLEN length =
            c.atExec ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size)) : static_cast<SQLLEN>(size);
        SQLINTEGER k = 1;
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.value->size(), 0,
                                   c.atExec ? reinterpret_cast<SQLPOINTER>(1) : const_cast<char*>(data),
                                   static_cast<SQLLEN>(size), &length),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr),
                  SQL_SUCCESS);
        const bool binary = c.cType == SQL_C_BINARY;
        // The query compares the value's length for every row it reads.
        const std::string sql =
            !c.query ? std::string("UPDATE lv SET ") + c.column + " = ? WHERE k = ?"
                     : std::string("SELECT id FROM lv WHERE LENGTH(CAST(? AS ") + (binary ? "BLOB" : "CLOB") +
                           "(1M))) = " + std::to_string(binary ? c.value->size() : units.size()) +
                           " AND k = ? ORDER BY id";
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (c.atExec) {
            ASSERT_EQ(rc, SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            for (size_t at = 0; at < size; at += 65536)
                ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(data + at),
                                     static_cast<SQLLEN>(std::min<size_t>(65536, size - at))),
                          SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
            rc = SQLParamData(stmt, &token);
        }
        const bool refused = GetParam().network && c.pastServerBound && !c.query;
        if (refused) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt).find("XSDA4"), std::string::npos)
                << Diag(SQL_HANDLE_STMT, stmt);
        } else if (c.query) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
            std::string ids;
            SQLINTEGER id = 0;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
                SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
                ids += std::to_string(id) + " ";
            }
            EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(ids, "1 2 4 ");
            SQLFreeStmt(stmt, SQL_CLOSE);
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
            SQLLEN rows = 0;
            EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
            EXPECT_EQ(rows, 3);
        }
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Ok((std::string("SELECT id, ") + c.column + " FROM lv ORDER BY id").c_str());
        for (int id = 1; id <= 4; ++id) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            std::vector<char> buf(2 * c.value->size() + 4);
            SQLLEN ind = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, binary ? SQL_C_BINARY : SQL_C_WCHAR, buf.data(),
                                                 static_cast<SQLLEN>(buf.size()), &ind)))
                << Diag(SQL_HANDLE_STMT, stmt);
            if (id == 3 || refused || c.query) {
                EXPECT_EQ(ind, SQL_NULL_DATA) << "row " << id;
                continue;
            }
            ASSERT_GE(ind, 0) << "row " << id;
            const std::string got(buf.data(), static_cast<size_t>(ind));
            const std::string want =
                binary ? *c.value
                       : std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
            EXPECT_TRUE(got == want) << "row " << id << ": " << got.size() << " bytes, " << want.size()
                                     << " expected";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LibrariesAndServers, LobStream, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
