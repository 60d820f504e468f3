// Result delivery through the Driver Manager against Derby, with both
// libraries: SQLGetData of every column type into the C types the
// conversions allow, long values in pieces, rowsets bound column-wise and
// row-wise with a bind offset across many fetch blocks, SQLFetchScroll and
// SQLExtendedFetch on forward-only cursors, ODBC 2 and 3 applications,
// SQLGetTypeInfo, and iusql/isql showing rows.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

struct Lib {
    const char* path;
    bool wide;
};

void PrintTo(const Lib& lib, std::ostream* os) {
    *os << lib.path;
}

class Fetch : public ::testing::TestWithParam<Lib> {
  protected:
    std::unique_ptr<fixture::DerbyPlace> place;
    std::unique_ptr<fixture::Session> session;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    void Open(long version, const std::string& dsnLines = "") {
        // The Driver Manager converts 8-bit text for a wide driver by the
        // locale's character set.
        setlocale(LC_ALL, "C.UTF-8");
        place = std::make_unique<fixture::DerbyPlace>(fixture::Place{GetParam().path, false}, dsnLines);
        session = std::make_unique<fixture::Session>(version);
        dbc = session->dbc;
        ASSERT_TRUE(SQL_SUCCEEDED(session->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        session.reset();
        place.reset();
    }
    void Ok(const char* sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    // A table of `n` rows: ID 1..n and NAME "name<ID>" (every tenth NULL).
    void Numbered(int n) {
        Ok("CREATE TABLE nums (id INTEGER PRIMARY KEY, name VARCHAR(20))");
        std::string sql = "INSERT INTO nums VALUES ";
        for (int i = 1; i <= n; ++i) {
            sql += "(" + std::to_string(i) + (i % 10 == 0 ? ", NULL)" : ", 'name" + std::to_string(i) + "')");
            if (i < n) sql += ",";
        }
        Ok(sql.c_str());
    }
    std::string Text(SQLUSMALLINT col) {
        char buf[512] = "";
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (!SQL_SUCCEEDED(rc)) return "<" + State(stmt) + ">";
        return ind == SQL_NULL_DATA ? "<null>" : std::string(buf);
    }
    void SetArd(SQLSMALLINT field, SQLPOINTER value) {
        SQLHDESC ard = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 0, field, value, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, ard);
    }
    void SetIrd(SQLSMALLINT field, SQLPOINTER value) {
        SQLHDESC ird = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ird, 0, field, value, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, ird);
    }
};

constexpr const char* kAllTypes =
    "CREATE TABLE alltypes (s SMALLINT, i INTEGER, b BIGINT, d DECIMAL(10,2), r REAL, f DOUBLE, "
    "c CHAR(5), v VARCHAR(20), dt DATE, tm TIME, ts TIMESTAMP, bin VARCHAR(4) FOR BIT DATA, "
    "cl CLOB(1K), bl BLOB(1K), lv LONG VARCHAR, bo BOOLEAN)";
constexpr const char* kAllValues =
    "INSERT INTO alltypes VALUES (-12, 123456, 9000000000, 1234.56, 1.5, 2.25, 'ab', 'h\xC3\xA9llo', "
    "'2024-02-29', '13:45:07', '2024-02-29 13:45:07.123456', X'00FF10AB', 'clob \xE2\x82\xAC', "
    "CAST(X'DEADBEEF' AS BLOB), 'long varchar', TRUE)";

TEST_P(Fetch, EveryColumnTypeReadsAsText) {
    Open(SQL_OV_ODBC3);
    Ok(kAllTypes);
    Ok(kAllValues);
    Ok("SELECT * FROM alltypes");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    const char* expected[] = {"-12",
                              "123456",
                              "9000000000",
                              "1234.56",
                              "1.5",
                              "2.25",
                              "ab   ",
                              "h\xC3\xA9llo",
                              "2024-02-29",
                              "13:45:07",
                              "2024-02-29 13:45:07.123456000",
                              "00FF10AB",
                              "clob \xE2\x82\xAC",
                              "DEADBEEF",
                              "long varchar",
                              "1"};
    for (SQLUSMALLINT col = 1; col <= 16; ++col) EXPECT_EQ(Text(col), expected[col - 1]) << "column " << col;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_P(Fetch, EveryColumnTypeIntoItsCTypes) {
    Open(SQL_OV_ODBC3);
    Ok(kAllTypes);
    Ok(kAllValues);
    Ok("SELECT * FROM alltypes");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLLEN ind = 0;
    SQLSMALLINT sh = 0;
    SQLINTEGER lg = 0;
    SQLBIGINT big = 0;
    double dbl = 0;
    float flt = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SSHORT, &sh, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(sh, -12);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &lg, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(lg, 123456);
    ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_SBIGINT, &big, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(big, 9000000000LL);
    // 1234.56 as an integer drops its fraction with 01S07.
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &lg, 0, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(lg, 1234);
    EXPECT_EQ(State(stmt), "01S07");
    // Read whole, a value answers no data the second time.
    EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_SLONG, &lg, 0, &ind), SQL_NO_DATA);
    ASSERT_EQ(SQLGetData(stmt, 5, SQL_C_FLOAT, &flt, 0, &ind), SQL_SUCCESS);
    EXPECT_FLOAT_EQ(flt, 1.5f);
    // Another column came between: the value is read anew.
    SQL_NUMERIC_STRUCT num{};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_NUMERIC, &num, sizeof num, &ind)))
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(num.sign, 1);
    ASSERT_EQ(SQLGetData(stmt, 6, SQL_C_DOUBLE, &dbl, 0, &ind), SQL_SUCCESS);
    EXPECT_DOUBLE_EQ(dbl, 2.25);
    SQLWCHAR wide[32] = {};
    ASSERT_EQ(SQLGetData(stmt, 8, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, 10);  // five UTF-16 units
    EXPECT_EQ(wide[1], 0xE9);
    SQL_DATE_STRUCT date{};
    ASSERT_EQ(SQLGetData(stmt, 9, SQL_C_TYPE_DATE, &date, sizeof date, &ind), SQL_SUCCESS);
    EXPECT_EQ(date.year, 2024);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.day, 29);
    SQL_TIME_STRUCT time{};
    ASSERT_EQ(SQLGetData(stmt, 10, SQL_C_TYPE_TIME, &time, sizeof time, &ind), SQL_SUCCESS);
    EXPECT_EQ(time.hour, 13);
    EXPECT_EQ(time.second, 7);
    SQL_TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(SQLGetData(stmt, 11, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_SUCCESS);
    EXPECT_EQ(ts.minute, 45);
    EXPECT_EQ(ts.fraction, 123456000u);
    unsigned char bytes[8] = {};
    ASSERT_EQ(SQLGetData(stmt, 12, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(bytes[1], 0xFF);
    ASSERT_EQ(SQLGetData(stmt, 14, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(bytes[0], 0xDE);
    unsigned char bit = 9;
    ASSERT_EQ(SQLGetData(stmt, 16, SQL_C_BIT, &bit, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(bit, 1);

    // C types that cannot hold the value.
    struct Bad {
        SQLUSMALLINT col;
        SQLSMALLINT cType;
        const char* diag;  // the state, or the message where the state is remapped
    } bad[] = {
        {9, SQL_C_SLONG, "07006"},    // a date is no number
        {12, SQL_C_DOUBLE, "07006"},  // nor are bytes
        // 9000000000 does not fit 16 bits (22003, which the front end's
        // ODBC 3 state map words as HY019).
        {3, SQL_C_SSHORT, "Numeric value out of range"},
        {8, SQL_C_SLONG, "22018"},      // "héllo" is not a number
        {7, SQL_C_TYPE_DATE, "22018"},  // "ab" is no date
    };
    for (const Bad& b : bad) {
        char target[32];
        EXPECT_EQ(SQLGetData(stmt, b.col, b.cType, target, sizeof target, &ind), SQL_ERROR) << b.col;
        EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt).find(b.diag), std::string::npos) << b.col;
    }
}

TEST_P(Fetch, BadRequestsGiveTheirDiagnostics) {
    Open(SQL_OV_ODBC3);
    Ok("CREATE TABLE t (id INTEGER, name VARCHAR(20))");
    Ok("INSERT INTO t VALUES (1, NULL), (2, 'abcdefghij')");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id", SQL_NTS), SQL_SUCCESS);
    // Prepared, not executed: no result to fetch from.
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY010");
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    char buf[8];
    SQLLEN ind = 0;
    // Executed, nothing fetched: no current row.
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "24000");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07009");
    // A NULL needs an indicator.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, nullptr), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22002");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // Too small a buffer: cut with 01004, the full length reported, the rest continues.
    char small[5] = "xxxx";
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, small, sizeof small, &ind), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "01004");
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(ind, 10);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_STREQ(buf, "efghij");
    EXPECT_EQ(ind, 6);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_NO_DATA);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // Executing again starts a new result: the old rows are gone.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "24000");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(Text(1), "1");
    // A NULL sets the indicator and writes nothing into the buffer.
    std::vector<char> guarded(4096, 'g');
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, guarded.data(), static_cast<SQLLEN>(guarded.size()), &ind),
              SQL_SUCCESS);
    EXPECT_EQ(ind, SQL_NULL_DATA);
    EXPECT_EQ(std::string(guarded.begin(), guarded.end()), std::string(4096, 'g'));
    // Column numbers no result can have, and a bound column through SQLGetData
    // (SQL_GD_BOUND is not reported): 07009, and no binding is made.
    for (SQLUSMALLINT column : {SQLUSMALLINT{32768}, SQLUSMALLINT{65535}}) {
        EXPECT_EQ(SQLBindCol(stmt, column, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR) << column;
        EXPECT_EQ(State(stmt), "07009");
    }
    SQLINTEGER id = 0;
    SQLLEN idInd = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07009");
    SQLFreeStmt(stmt, SQL_UNBIND);
}

TEST_P(Fetch, LongValuesComeInPieces) {
    Open(SQL_OV_ODBC3);
    Ok("CREATE TABLE lobs (cl CLOB(100K), bl BLOB(100K), lv LONG VARCHAR)");
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text += "line " + std::to_string(i) + " \xC3\xA5\xC3\xA4\xC3\xB6;";
    std::string lv(3000, 'L');
    std::string hex;
    for (int i = 0; i < 5000; ++i) {
        char h[3];
        snprintf(h, sizeof h, "%02X", i % 251);
        hex += h;
    }
    std::string insert = "INSERT INTO lobs VALUES (CAST('" + text.substr(0, 16000) +
                         "' AS CLOB(100K)), CAST(X'" + hex + "' AS BLOB(100K)), '" + lv + "')";
    text = text.substr(0, 16000);
    Ok(insert.c_str());
    Ok("SELECT cl, bl, lv FROM lobs");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);

    auto readAll = [&](SQLUSMALLINT col, SQLSMALLINT cType, size_t chunk, int* pieces) {
        std::string out;
        std::vector<char> buf(chunk);
        SQLLEN ind = 0;
        SQLRETURN rc;
        *pieces = 0;
        while ((rc = SQLGetData(stmt, col, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &ind)) !=
               SQL_NO_DATA) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
            if (!SQL_SUCCEEDED(rc)) break;
            ++*pieces;
            if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ(State(stmt), "01004");
            }
            const size_t got = cType == SQL_C_BINARY
                                   ? (rc == SQL_SUCCESS ? static_cast<size_t>(ind) : buf.size())
                                   : strlen(buf.data());
            out.append(buf.data(), got);
            if (rc == SQL_SUCCESS) break;
        }
        EXPECT_EQ(SQLGetData(stmt, col, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &ind),
                  SQL_NO_DATA);
        return out;
    };
    int pieces = 0;
    EXPECT_EQ(readAll(1, SQL_C_CHAR, 1001, &pieces), text);
    EXPECT_GT(pieces, 10);
    std::string blob = readAll(2, SQL_C_BINARY, 777, &pieces);
    ASSERT_EQ(blob.size(), 5000u);
    for (size_t i = 0; i < blob.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(blob[i]), i % 251) << i;
    EXPECT_EQ(readAll(3, SQL_C_CHAR, 100, &pieces), lv);
    EXPECT_EQ(pieces, 31);

    // The CLOB again as UTF-16 in pieces of an odd byte count: no unit is
    // split or lost.
    Ok("SELECT cl FROM lobs");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    std::u16string expected;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            expected += static_cast<char16_t>(c);
        } else {  // the two-byte sequences of å, ä and ö
            expected +=
                static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
    }
    std::u16string wide;
    SQLWCHAR buf[501];
    SQLLEN ind = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buf, 1001, &ind)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
        for (size_t i = 0; buf[i] != 0; ++i) wide += static_cast<char16_t>(buf[i]);
        if (rc == SQL_SUCCESS) break;
    }
    EXPECT_TRUE(wide == expected) << wide.size() << " units read, " << expected.size() << " expected";
}

// Rows of a rowset bound column-wise, fetched in rowsets of 25 across blocks
// of FBS=7 rows.
TEST_P(Fetch, ColumnWiseRowsetsAcrossBlocks) {
    Open(SQL_OV_ODBC3, "FBS=7\n");
    Numbered(260);
    constexpr int kRows = 25;
    SQLINTEGER ids[kRows];
    SQLLEN idInd[kRows];
    char names[kRows][16];
    SQLLEN nameInd[kRows];
    SQLUSMALLINT status[kRows];
    SQLULEN fetched = 0;
    SetArd(SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kRows)));
    SetIrd(SQL_DESC_ARRAY_STATUS_PTR, status);
    SetIrd(SQL_DESC_ROWS_PROCESSED_PTR, &fetched);
    Ok("SELECT id, name FROM nums ORDER BY id");
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd), SQL_SUCCESS);
    int next = 1, calls = 0;
    SQLRETURN rc;
    while ((rc = (calls++ % 2 ? SQLFetch(stmt) : SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) != SQL_NO_DATA) {
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        for (SQLULEN k = 0; k < fetched; ++k, ++next) {
            ASSERT_EQ(status[k], SQL_ROW_SUCCESS);
            ASSERT_EQ(ids[k], next);
            if (next % 10 == 0) {
                ASSERT_EQ(nameInd[k], SQL_NULL_DATA);
            } else {
                ASSERT_EQ(std::string(names[k]), "name" + std::to_string(next));
            }
        }
        if (fetched < kRows) {
            for (SQLULEN k = fetched; k < kRows; ++k) EXPECT_EQ(status[k], SQL_ROW_NOROW);
        }
    }
    EXPECT_EQ(next, 261);
    EXPECT_EQ(fetched, 0u);
}

// Dates, times and timestamps keep their fields in a rowset and as text, from
// the first year to the last, around 1970 and the change to the Gregorian
// calendar in 1582, with every fraction digit.
TEST_P(Fetch, DateTimeFieldsAcrossTheRange) {
    Open(SQL_OV_ODBC3, "FBS=3\n");
    struct Row {
        const char* date;
        const char* time;
        const char* stamp;  // as the driver writes it: nine fraction digits
    } rows[] = {
        {"0001-01-01", "00:00:00", "0001-01-01 00:00:00.000000001"},
        {"1582-10-04", "23:59:59", "1582-10-04 23:59:59.999999999"},
        {"1582-10-15", "12:00:00", "1582-10-15 00:00:00.000000000"},
        {"1582-10-17", "00:00:01", "1582-10-17 06:07:08.900000000"},
        {"1900-02-28", "23:59:59", "1900-03-01 00:00:00.500000000"},
        {"1969-12-31", "23:59:59", "1969-12-31 23:59:59.999999999"},
        {"1970-01-01", "00:00:00", "1970-01-01 00:00:00.000000000"},
        {"2000-02-29", "12:34:56", "2000-02-29 12:34:56.123456789"},
        {"9999-12-30", "01:02:03", "9999-12-30 23:59:59.000001000"},
        {"9999-12-31", "23:59:59", "9999-12-31 23:59:59.999999999"},
        {nullptr, nullptr, nullptr},
    };
    constexpr int kRows = sizeof rows / sizeof rows[0];
    Ok("CREATE TABLE moments (id INTEGER, d DATE, t TIME, ts TIMESTAMP)");
    for (int i = 0; i < kRows; ++i) {
        const Row& r = rows[i];
        std::string sql = "INSERT INTO moments VALUES (" + std::to_string(i) + ", ";
        sql += r.date ? std::string("'") + r.date + "', '" + r.time + "', '" + r.stamp + "')"
                      : "NULL, NULL, NULL)";
        Ok(sql.c_str());
    }
    auto fields = [](const char* text, int* v, int n) {
        // "YYYY-MM-DD HH:MM:SS.FFFFFFFFF" read as its numbers.
        std::string t(text);
        for (char& c : t)
            if (c < '0' || c > '9') c = ' ';
        std::istringstream in(t);
        for (int i = 0; i < n; ++i) in >> v[i];
    };

    constexpr int kRowset = 4;
    SQL_DATE_STRUCT dates[kRowset];
    SQL_TIME_STRUCT times[kRowset];
    SQL_TIMESTAMP_STRUCT stamps[kRowset];
    SQLLEN ind[3][kRowset];
    SQLULEN fetched = 0;
    SetArd(SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kRowset)));
    SetIrd(SQL_DESC_ROWS_PROCESSED_PTR, &fetched);
    Ok("SELECT d, t, ts FROM moments ORDER BY id");
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_TYPE_DATE, dates, 0, ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_TYPE_TIME, times, 0, ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_TYPE_TIMESTAMP, stamps, 0, ind[2]), SQL_SUCCESS);
    int i = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        for (SQLULEN k = 0; k < fetched; ++k, ++i) {
            const Row& r = rows[i];
            if (r.date == nullptr) {
                for (auto& column : ind) EXPECT_EQ(column[k], SQL_NULL_DATA);
                continue;
            }
            int d[3], t[3], ts[7];
            fields(r.date, d, 3);
            fields(r.time, t, 3);
            fields(r.stamp, ts, 7);
            EXPECT_EQ((std::vector<int>{dates[k].year, dates[k].month, dates[k].day}),
                      (std::vector<int>{d, d + 3}))
                << r.date;
            EXPECT_EQ((std::vector<int>{times[k].hour, times[k].minute, times[k].second}),
                      (std::vector<int>{t, t + 3}))
                << r.time;
            const SQL_TIMESTAMP_STRUCT& s = stamps[k];
            EXPECT_EQ((std::vector<int>{s.year, s.month, s.day, s.hour, s.minute, s.second,
                                        static_cast<int>(s.fraction)}),
                      (std::vector<int>{ts, ts + 7}))
                << r.stamp;
        }
    }
    EXPECT_EQ(i, kRows);

    // Row by row, as text.
    SQLFreeStmt(stmt, SQL_UNBIND);
    SetArd(SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)));
    Ok("SELECT d, t, ts FROM moments ORDER BY id");
    for (const Row& r : rows) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Text(1), r.date ? r.date : "<null>");
        EXPECT_EQ(Text(2), r.time ? r.time : "<null>");
        EXPECT_EQ(Text(3), r.stamp ? r.stamp : "<null>");
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// The same with row-wise binding into rows of a larger array, reached through
// a bind offset.
TEST_P(Fetch, RowWiseRowsetsWithBindOffset) {
    Open(SQL_OV_ODBC3, "FBS=11\n");
    Numbered(130);
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[12];
        SQLLEN nameInd;
    };
    constexpr int kRows = 9;
    Row rows[kRows + 3] = {};
    SQLLEN offset = 3 * static_cast<SQLLEN>(sizeof(Row));
    SQLULEN fetched = 0;
    SetArd(SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kRows)));
    SetArd(SQL_DESC_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)));
    SetArd(SQL_DESC_BIND_OFFSET_PTR, &offset);
    SetIrd(SQL_DESC_ROWS_PROCESSED_PTR, &fetched);
    Ok("SELECT id, name FROM nums ORDER BY id");
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd),
              SQL_SUCCESS);
    int next = 1;
    SQLRETURN rc;
    while ((rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA) {
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(rows[k].id, 0) << "rows before the offset are untouched";
        for (SQLULEN k = 0; k < fetched; ++k, ++next) {
            ASSERT_EQ(rows[3 + k].id, next);
            if (next % 10 != 0) {
                ASSERT_EQ(std::string(rows[3 + k].name), "name" + std::to_string(next));
            } else {
                ASSERT_EQ(rows[3 + k].nameInd, SQL_NULL_DATA);
            }
        }
    }
    EXPECT_EQ(next, 131);
}

// SQL_ATTR_ROW_ARRAY_SIZE beyond what the agent takes (100 without NRSSL)
// is cut to it with 01S02; rowsets of that size then arrive whole.
TEST_P(Fetch, RowArraySizeUpToTheLimit) {
    Open(SQL_OV_ODBC3);
    Numbered(250);
    std::vector<SQLINTEGER> ids(150);
    std::vector<SQLLEN> ind(150);
    SQLULEN fetched = 0, size = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{150}), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "01S02");
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(size, 100u);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    Ok("SELECT id FROM nums ORDER BY id");
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, ind.data()), SQL_SUCCESS);
    const SQLULEN expected[] = {100, 100, 50};
    int next = 1;
    for (SQLULEN want : expected) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(fetched, want);
        for (SQLULEN k = 0; k < fetched; ++k, ++next) ASSERT_EQ(ids[k], next);
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(ids[100], 0) << "nothing is written past the rowset";
}

// Bound and unbound columns mixed in one row, row by row (rowset of 1).
TEST_P(Fetch, BoundAndUnboundColumnsMixed) {
    Open(SQL_OV_ODBC3);
    Numbered(75);
    Ok("SELECT id, name FROM nums ORDER BY id");
    SQLINTEGER id = 0;
    SQLLEN idInd = 0;
    SQLUSMALLINT status[1] = {99};
    SetIrd(SQL_DESC_ARRAY_STATUS_PTR, status);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
    int n = 0;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        ++n;
        ASSERT_EQ(id, n);
        ASSERT_EQ(status[0], SQL_ROW_SUCCESS);
        ASSERT_EQ(Text(2), n % 10 == 0 ? "<null>" : "name" + std::to_string(n));
    }
    EXPECT_EQ(n, 75);
    EXPECT_EQ(status[0], SQL_ROW_NOROW);
    // Scrolling backwards on a forward-only cursor is refused.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY106");
}

// An ODBC 2 application: SQLFetch reads row by row, SQLExtendedFetch a rowset.
TEST_P(Fetch, Odbc2FetchAndExtendedFetch) {
    Open(SQL_OV_ODBC2, "FBS=4\n");
    Numbered(23);
    Ok("SELECT id, name FROM nums ORDER BY id");
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &id, 0, &ind), SQL_SUCCESS);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(id, i);
    }
    // A statement of its own: the first one still holds a block of its
    // earlier result.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    Ok("SELECT id, name FROM nums ORDER BY id");
    constexpr int kRows = 6;
    SQLINTEGER ids[kRows];
    SQLLEN idInd[kRows];
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, kRows))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, idInd), SQL_SUCCESS);
    SQLULEN count = 0;
    SQLUSMALLINT status[kRows];
    int next = 1;
    SQLRETURN rc;
    while ((rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status)) != SQL_NO_DATA) {
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        for (SQLULEN k = 0; k < count; ++k, ++next) {
            ASSERT_EQ(ids[k], next);
            ASSERT_EQ(status[k], SQL_ROW_SUCCESS);
        }
        for (SQLULEN k = count; k < kRows; ++k) EXPECT_EQ(status[k], SQL_ROW_NOROW);
    }
    EXPECT_EQ(next, 24);
}

// A buffer of the display size (and its terminator) holds every value of the
// column as text: the widest doubles and reals, and timestamp expressions
// (reported without precision) with all their fraction digits.
TEST_P(Fetch, DisplaySizesHoldEveryValue) {
    Open(SQL_OV_ODBC3);
    Ok("CREATE TABLE extremes (d DOUBLE, r REAL)");
    Ok("INSERT INTO extremes VALUES (-1.2345678901234567E-300, -1.2345678E-38)");
    struct Case {
        const char* expr;
        SQLLEN display;
        const char* text;
    } cases[] = {
        {"d", 24, "-1.2345678901234568e-300"},
        {"r", 15, "-1.2345678e-38"},
        {"CAST('2024-01-02 12:34:56.5' AS TIMESTAMP)", 29, "2024-01-02 12:34:56.500000000"},
        {"TIMESTAMP('2024-01-02 12:34:56.123456')", 29, "2024-01-02 12:34:56.123456000"},
        {"TIMESTAMP(DATE('2024-01-02'), TIME('12:34:56'))", 29, "2024-01-02 12:34:56.000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        Ok((std::string("SELECT ") + c.expr + " FROM extremes").c_str());
        SQLLEN display = 0;
        ASSERT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display),
                  SQL_SUCCESS);
        EXPECT_EQ(display, c.display);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        std::vector<char> buf(static_cast<size_t>(display) + 1);
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(std::string(buf.data()), c.text);
    }
}

// DOUBLE and REAL values as text carry the fewest digits that make them
// again, a REAL's as a float, in the forms "%.17g" and "%.8g" choose, in
// 8-bit and wide text alike.
TEST_P(Fetch, DoublesAndRealsAsTextCarryTheirDigits) {
    Open(SQL_OV_ODBC3);
    Ok("CREATE TABLE floats (k INTEGER, d DOUBLE, r REAL)");
    Ok("INSERT INTO floats VALUES (1, 0.1, 0.1), (2, 1234.5, 1234.5), (3, 1e20, 1e20), "
       "(4, -2.5e-5, -2.5e-5), (5, 123456789.125, 123456789.125)");
    const char* want[][2] = {
        {"0.1", "0.1"},
        {"1234.5", "1234.5"},
        {"1e+20", "1e+20"},
        {"-2.5e-05", "-2.5e-05"},
        {"123456789.125", "1.2345679e+08"},
    };
    // A value goes out once per row: the wide pass reads the rows again.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "SQL_C_WCHAR" : "SQL_C_CHAR");
        Ok("SELECT d, r FROM floats ORDER BY k");
        for (const auto& row : want) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            for (SQLUSMALLINT col = 1; col <= 2; ++col) {
                const std::string text = row[col - 1];
                if (!wide) {
                    EXPECT_EQ(Text(col), text);
                    continue;
                }
                SQLWCHAR buf[64] = {};
                SQLLEN ind = 0;
                ASSERT_EQ(SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                ASSERT_EQ(ind, static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR)));
                EXPECT_EQ(std::string(buf, buf + text.size()), text);
            }
        }
    }
}

// SQLGetData reads a column as each call asks (its C type, its buffer) and
// as the statement's current result describes it: a call that changes
// either from one row to the next, or a new result with other types under
// the same column numbers, reads as if it came first.
TEST_P(Fetch, EachReadFollowsItsCallAndItsResult) {
    Open(SQL_OV_ODBC3);
    Ok("CREATE TABLE shapes (k INTEGER, v VARCHAR(20), d DECIMAL(10,2), ts TIMESTAMP, f DOUBLE)");
    Ok("INSERT INTO shapes VALUES (1, '12345.50', 12345.50, '2024-02-29 13:45:07.5', 0.30000000000000004), "
       "(2, 'abcdef', 2.5, '1999-12-31 23:59:59', -1.5)");
    struct Read {
        SQLUSMALLINT col;
        SQLSMALLINT cType;
        SQLLEN bufferLength;
        SQLRETURN rc;
        const char* state;  // of a failure or warning
        const char* text;   // SQL_C_CHAR: what the buffer holds
        SQLLEN length;
    };
    auto check = [&](const Read& r) {
        SCOPED_TRACE("column " + std::to_string(r.col) + " buffer " + std::to_string(r.bufferLength));
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        SQLLEN ind = -7;
        const SQLRETURN rc = SQLGetData(stmt, r.col, r.cType, buf, r.bufferLength, &ind);
        ASSERT_EQ(rc, r.rc) << Diag(SQL_HANDLE_STMT, stmt);
        if (r.state != nullptr) {
            EXPECT_EQ(State(stmt), r.state);
        }
        if (rc == SQL_NO_DATA || rc == SQL_ERROR) return;
        EXPECT_EQ(ind, r.length);
        if (r.cType == SQL_C_CHAR) {
            EXPECT_EQ(std::string(buf), r.text);
            // Nothing beyond the buffer.
            EXPECT_EQ(buf[r.bufferLength], '#');
        } else {
            SQLINTEGER v = 0;
            std::memcpy(&v, buf, sizeof v);
            EXPECT_EQ(std::to_string(v), r.text);
        }
    };
    Ok("SELECT v, ts, f, k FROM shapes ORDER BY k");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    for (const Read& r : {
             Read{1, SQL_C_CHAR, 40, SQL_SUCCESS, nullptr, "12345.50", 8},
             Read{2, SQL_C_CHAR, 30, SQL_SUCCESS, nullptr, "2024-02-29 13:45:07.500000000", 29},
             Read{2, SQL_C_CHAR, 30, SQL_NO_DATA, nullptr, "", 0},
             Read{3, SQL_C_CHAR, 20, SQL_SUCCESS, nullptr, "0.30000000000000004", 19},
             Read{4, SQL_C_CHAR, 40, SQL_SUCCESS, nullptr, "1", 1},
         })
        check(r);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    for (const Read& r : {
             // Shorter buffers than the row before: cut, then continued.
             Read{1, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", "abc", 6},
             Read{1, SQL_C_CHAR, 4, SQL_SUCCESS, nullptr, "def", 3},
             Read{1, SQL_C_CHAR, 4, SQL_NO_DATA, nullptr, "", 0},
             Read{2, SQL_C_CHAR, 29, SQL_SUCCESS_WITH_INFO, "01004", "1999-12-31 23:59:59.00000000", 29},
             Read{3, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", "-1", 4},
             Read{3, SQL_C_CHAR, 4, SQL_NO_DATA, nullptr, "", 0},
             // Another C type for the same column.
             Read{4, SQL_C_SLONG, 0, SQL_SUCCESS, nullptr, "2", 4},
         })
        check(r);
    // Other types under the same column numbers: a DECIMAL whose whole
    // digits do not fit is 22003 where a text before it was cut.
    Ok("SELECT d, k, v, f FROM shapes ORDER BY k");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    for (const Read& r : {
             Read{1, SQL_C_CHAR, 4, SQL_ERROR, "22003", "", 0},
             Read{1, SQL_C_CHAR, 9, SQL_SUCCESS, nullptr, "12345.50", 8},
             Read{2, SQL_C_CHAR, 29, SQL_SUCCESS, nullptr, "1", 1},
             Read{3, SQL_C_CHAR, 40, SQL_SUCCESS, nullptr, "12345.50", 8},
             Read{4, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", "0.3", 19},
         })
        check(r);
}

TEST_P(Fetch, GetTypeInfo) {
    Open(SQL_OV_ODBC3);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_ALL_TYPES))) << Diag(SQL_HANDLE_STMT, stmt);
    int rows = 0;
    bool sawInteger = false;
    while (SQLFetch(stmt) == SQL_SUCCESS) {
        ++rows;
        SQLSMALLINT type = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_SSHORT, &type, 0, &ind), SQL_SUCCESS);
        if (type == SQL_INTEGER) sawInteger = true;
    }
    EXPECT_GT(rows, 5);
    EXPECT_TRUE(sawInteger);
    // One type; the open cursor is closed first.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(stmt, SQL_INTEGER))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(Text(1), "INTEGER");
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Fetch,
                         ::testing::Values(Lib{TARVEXU_LIB, true}, Lib{TARVEX_LIB, false}),
                         [](const auto& info) {
                             return std::string(info.param.wide ? "tarvexu" : "tarvex");
                         });

// The Driver Manager's own clients show the rows of a SELECT, NULLs and
// non-ASCII text included. The client runs in its own process (its own JVM),
// so this test never connects itself.
class Clients : public ::testing::TestWithParam<Lib> {};

TEST_P(Clients, ShowRowsWithNullsAndNonAscii) {
    fixture::DerbyDsn dsn(GetParam().path);
    const std::string script = dsn.dir + "/in.sql";
    {
        FILE* f = fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(
            "CREATE TABLE people (id INTEGER, name VARCHAR(20))\n"
            "INSERT INTO people VALUES (1, '\xC3\x85sa'), (2, NULL), (3, 'Zo\xC3\xAB \xE2\x82\xAC')\n"
            "SELECT id, name FROM people ORDER BY id\n"
            "CREATE TABLE extremes (d DOUBLE, r REAL)\n"
            "INSERT INTO extremes VALUES (-1.2345678901234567E-300, -1.2345678E-38)\n"
            "SELECT d, r, CAST('2024-01-02 12:34:56.5' AS TIMESTAMP) FROM extremes\n",
            f);
        fclose(f);
    }
    const std::string cmd =
        std::string(GetParam().wide ? "iusql" : "isql") + " -b -v -d'|' testdsn < " + script + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    EXPECT_NE(out.find("1|\xC3\x85sa"), std::string::npos) << out;
    EXPECT_NE(out.find("2|\n"), std::string::npos) << out;
    EXPECT_NE(out.find("3|Zo\xC3\xAB \xE2\x82\xAC"), std::string::npos) << out;
    // The clients size their buffers by the display size: nothing is cut.
    EXPECT_NE(out.find("-1.2345678901234568e-300|-1.2345678e-38|2024-01-02 12:34:56.500000000\n"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Clients,
                         ::testing::Values(Lib{TARVEXU_LIB, true}, Lib{TARVEX_LIB, false}),
                         [](const auto& info) { return std::string(info.param.wide ? "iusql" : "isql"); });

}  // namespace
