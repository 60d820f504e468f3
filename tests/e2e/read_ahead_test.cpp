// Rows the driver reads ahead of the application never change what the
// application sees or what its positioned statements touch, through the
// Driver Manager with both libraries, against embedded Derby and a Derby
// network server: a cursor a positioned UPDATE or DELETE can name stays on
// the application's row, and the rows read before a row that fails are
// handed out before the failure. Rowset sizes changed between fetches are
// also met with the driver loaded directly (ReadAheadRowsets).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/call_ways.h"
#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

class ReadAhead : public fixture::PlaceTest {
  protected:
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    void SetUp() override {
        fixture::PlaceTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        fixture::PlaceTest::TearDown();
    }
    void Exec(const std::string& sql) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(session->Exec(sql.c_str(), &state))) << sql << ": " << state;
    }
    // Table `name` (ID, V) with the rows 1..n, V 'v' everywhere.
    void Rows(const char* name, int n) {
        Exec(std::string("CREATE TABLE ") + name + " (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
        std::string insert = std::string("INSERT INTO ") + name + " VALUES ";
        for (int id = 1; id <= n; ++id) insert += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 'v')";
        Exec(insert);
    }
};

// A positioned write through a second statement, after the application
// fetched up to a row: it reaches that row and no other, whether the
// application named the cursor or asked its name once it had fetched, in a
// result far longer than a fetch block and in one the first block would
// hold whole. The cursor goes on from the row after it.
TEST_P(ReadAhead, PositionedWritesReachTheFetchedRow) {
    struct Case {
        const char* name;
        int rows;
        SQLINTEGER upTo;  // the row the application fetched last
        bool setName;     // SQLSetCursorName before the query; else SQLGetCursorName after the fetches
        const char* write;
        const char* left;  // IDs whose V is 'cur', or the rows that are left
    };
    const Case cases[] = {
        {"CO", 200, 11, true, "UPDATE CO SET V = 'cur' WHERE CURRENT OF ", "11"},
        {"CA", 200, 11, false, "UPDATE CA SET V = 'cur' WHERE CURRENT OF ", "11"},
        {"DO", 200, 11, true, "DELETE FROM DO WHERE CURRENT OF ", "199,10,12"},
        {"SO", 3, 2, true, "UPDATE SO SET V = 'cur' WHERE CURRENT OF ", "2"},
        {"SA", 3, 2, false, "DELETE FROM SA WHERE CURRENT OF ", "2,1,3"},
    };
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.write) + (c.setName ? "(named)" : "(asked)"));
        Rows(c.name, c.rows);
        if (c.setName) {
            ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"CUR1", SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        const std::string query = std::string("SELECT ID, V FROM ") + c.name + " FOR UPDATE OF V";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)query.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER id = 0;
        SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
        do {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        } while (id < c.upTo);
        SQLCHAR cursor[64] = "CUR1";
        if (!c.setName) {
            SQLSMALLINT len = 0;
            ASSERT_EQ(SQLGetCursorName(stmt, cursor, sizeof cursor, &len), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        SQLHSTMT write = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &write);
        const std::string text = c.write + std::string(reinterpret_cast<char*>(cursor));
        EXPECT_EQ(SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, write);
        SQLLEN count = 0;
        SQLRowCount(write, &count);
        EXPECT_EQ(count, 1);
        SQLFreeHandle(SQL_HANDLE_STMT, write);
        if (c.upTo < c.rows) {
            EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(id, c.upTo + 1);
        }
        SQLCloseCursor(stmt);
        const std::string name = c.name;
        const std::string left =
            c.write[0] == 'U'
                ? fixture::IntList(session->dbc, ("SELECT ID FROM " + name + " WHERE V = 'cur'").c_str())
                : fixture::IntList(session->dbc,
                                   ("SELECT COUNT(*) FROM " + name + " UNION ALL SELECT ID FROM " + name +
                                    " WHERE ID BETWEEN " + std::to_string(c.upTo - 1) + " AND " +
                                    std::to_string(c.upTo + 1))
                                       .c_str());
        EXPECT_EQ(left, std::string(c.left));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_ROLLBACK)));
        // The name set for one case is not the next case's.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
    }
}

// The rows of the open result as the application meets them through
// SQLFetch with rowsets of `rowset` rows (ID bound as column 1): each row's
// ID in order, then "!" and the SQLSTATE of the row that failed, where the
// reading stops. A failing row in a rowset is the last one fetched, in
// error, the rows before it succeed and the record of its failure names it.
std::string Transcript(SQLHSTMT stmt, SQLULEN rowset) {
    SQLINTEGER ids[7] = {};
    SQLUSMALLINT status[7] = {};
    SQLULEN fetched = 0;
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, nullptr);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    std::string out;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) return out;
        if (rc == SQL_ERROR && (rowset == 1 || fetched == 0)) return out + "!" + State(stmt);
        EXPECT_LE(fetched, rowset);
        for (SQLULEN k = 0; k < fetched && k < rowset; ++k) {
            if (status[k] != SQL_ROW_ERROR) {
                out += std::to_string(ids[k]) + ",";
                continue;
            }
            EXPECT_EQ(k + 1, fetched) << "rows fetched after the row in error";
            EXPECT_EQ(rc, k > 0 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
            SQLLEN row = 0;
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
            EXPECT_EQ(row, static_cast<SQLLEN>(k + 1)) << Diag(SQL_HANDLE_STMT, stmt);
            return out + "!" + State(stmt);
        }
        if (rc != SQL_SUCCESS) return out + "?" + Diag(SQL_HANDLE_STMT, stmt);
    }
}

// A query whose row fails (division by zero): the rows before it come first
// and the failure with the fetch that reaches its row, on the first
// execution and on a later one, read in blocks and row by row (a CLOB
// column makes the rows come one at a time), in rowsets of 1 and of 7. The
// driver reading one row at a time (FBS=1) gives what JDBC gives: the rows
// and the failure are the same with the default fetch block. Embedded,
// that is every row before the failing one; the network server reads ahead
// itself (a failure in its first rows fails the execution).
TEST_P(ReadAhead, RowsBeforeAFailingRowComeFirst) {
    Exec("CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, FILL CHAR(200))");
    Exec("INSERT INTO U VALUES (1, 'f')");
    for (int rows = 1; rows < 1000; rows *= 2)
        Exec("INSERT INTO U SELECT ID + " + std::to_string(rows) + ", FILL FROM U WHERE ID + " +
             std::to_string(rows) + " <= 1000");
    fixture::Session oneByOne;
    ASSERT_TRUE(SQL_SUCCEEDED(oneByOne.Connect(place->Connect() + ";FBS=1")))
        << Diag(SQL_HANDLE_DBC, oneByOne.dbc);
    struct Case {
        const char* query;
        int failing;  // the ID of the row that fails
    };
    const Case cases[] = {
        {"SELECT ID, 12 / (ID - 3) FROM U WHERE ID > ? AND ID <= 5 ORDER BY ID", 3},
        {"SELECT ID, 12 / (ID - 1000), FILL FROM U WHERE ID > ? ORDER BY ID", 1000},
    };
    for (const Case& c : cases) {
        std::string all;
        for (int id = 1; id < c.failing; ++id) all += std::to_string(id) + ",";
        all += "!22012";
        for (const char* tail : {"", ", CAST(NULL AS CLOB(1K))"}) {
            const std::string sql = std::string(c.query).insert(std::string(c.query).find(" FROM"), tail);
            for (const SQLULEN rowset : {1, 7}) {
                SCOPED_TRACE(sql + ", rowset " + std::to_string(rowset));
                std::string jdbc;
                for (SQLHDBC dbc : {oneByOne.dbc, session->dbc}) {
                    SQLHSTMT s = SQL_NULL_HSTMT;
                    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
                    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
                    SQLINTEGER from = 0;
                    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS)
                        << Diag(SQL_HANDLE_STMT, s);
                    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0,
                                     nullptr);
                    for (int run = 1; run <= 2; ++run) {
                        const SQLRETURN rc = SQLExecute(s);
                        const std::string got = SQL_SUCCEEDED(rc) ? Transcript(s, rowset) : "!" + State(s);
                        SQLCloseCursor(s);
                        if (dbc == oneByOne.dbc && run == 1) jdbc = got;
                        EXPECT_EQ(got, jdbc) << (dbc == oneByOne.dbc ? "FBS=1" : "default fetch block")
                                             << ", execution " << run;
                    }
                    SQLFreeHandle(SQL_HANDLE_STMT, s);
                }
                if (!GetParam().network) {
                    EXPECT_EQ(jdbc, all);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ReadAhead, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

// Rowsets of a forward-only cursor that read ahead, the application's calls
// made through the Driver Manager or straight to the driver.
class ReadAheadRowsets : public ::testing::TestWithParam<fixture::PlaceWay> {
  protected:
    fixture::Calls api;
    SQLRETURN (*fetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = SQLFetchScroll;
    SQLRETURN (*extendedFetch)(SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) = SQLExtendedFetch;
    std::unique_ptr<fixture::DerbyPlace> place;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    void SetUp() override {
        place = std::make_unique<fixture::DerbyPlace>(GetParam().place);
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        if (GetParam().direct) {
            ASSERT_TRUE(api.Load(GetParam().place.lib)) << dlerror();
            fetchScroll = reinterpret_cast<decltype(fetchScroll)>(dlsym(api.lib, "SQLFetchScroll"));
            extendedFetch = reinterpret_cast<decltype(extendedFetch)>(dlsym(api.lib, "SQLExtendedFetch"));
            ASSERT_TRUE(fetchScroll != nullptr && extendedFetch != nullptr);
        }
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, P(SQL_OV_ODBC3), 0);
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(api.Connect(dbc, place->Connect()))) << api.AllRecords(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        if (stmt != SQL_NULL_HSTMT) api.freeHandle(SQL_HANDLE_STMT, stmt);
        if (dbc != SQL_NULL_HDBC) {
            api.disconnect(dbc);
            api.freeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) api.freeHandle(SQL_HANDLE_ENV, env);
    }
    void Exec(const std::string& sql) {
        api.freeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(api.Exec(stmt, sql)))
            << sql << ": " << api.AllRecords(SQL_HANDLE_STMT, stmt);
    }
};

// A forward-only cursor whose rowset size changes between fetches, from
// one row (the fetches that read a block ahead) to more and back: every row
// of the result comes out once, in its order, each SQL_ROW_SUCCESS, the
// entries past the rows given SQL_ROW_NOROW and nothing past the rowset
// written, then SQL_NO_DATA; the rows read ahead are never skipped. Through
// SQLFetch, SQLFetchScroll and SQLExtendedFetch, over a result of several
// blocks.
TEST_P(ReadAheadRowsets, RowsetSizeChangesSkipNoRow) {
    enum Call { kFetch, kScroll, kExtended };
    struct Case {
        const char* name;
        std::vector<int> sizes;  // rowset sizes, used in turn
        Call call;
    };
    const Case cases[] = {
        {"one then six", {1, 6, 6}, kFetch},
        {"one then most", {1, 90}, kFetch},
        {"mixed", {1, 1, 7, 1, 50, 2, 1, 61}, kFetch},
        {"two then three", {2, 3}, kFetch},
        {"scroll, one then a block and one", {1, 1, 61, 1, 59}, kScroll},
        {"extended, one then nine", {1, 9, 1}, kExtended},
        {"extended, one then a block and one", {1, 61, 1, 1, 60}, kExtended},
    };
    constexpr int kRows = 200;
    Exec("CREATE TABLE RS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    std::string insert = "INSERT INTO RS VALUES ";
    for (int id = 1; id <= kRows; ++id) insert += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 'v')";
    Exec(insert);
    constexpr SQLUSMALLINT kUnwritten = 0xEEEE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("SELECT ID FROM RS ORDER BY ID");
        SQLINTEGER ids[500] = {};
        SQLLEN ind[500] = {};
        SQLULEN got = 0;
        std::vector<SQLUSMALLINT> status(500, kUnwritten);
        ASSERT_EQ(api.bindCol(stmt, 1, SQL_C_SLONG, ids, 0, ind), SQL_SUCCESS);
        if (c.call != kExtended) {
            ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0), SQL_SUCCESS);
            ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        }
        int expected = 1;
        SQLRETURN rc = SQL_SUCCESS;
        for (size_t k = 0; rc != SQL_NO_DATA; ++k) {
            ASSERT_LT(k, 1000u) << "no end";
            const int size = c.sizes[k % c.sizes.size()];
            std::fill(status.begin(), status.end(), kUnwritten);
            std::fill(std::begin(ids), std::end(ids), -1);
            if (c.call == kExtended) {
                ASSERT_EQ(api.setStmtAttr(stmt, SQL_ROWSET_SIZE, P(size), 0), SQL_SUCCESS);
                rc = extendedFetch(stmt, SQL_FETCH_NEXT, 0, &got, status.data());
            } else {
                ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(size), 0), SQL_SUCCESS);
                rc = c.call == kScroll ? fetchScroll(stmt, SQL_FETCH_NEXT, 0) : api.fetch(stmt);
            }
            if (rc == SQL_NO_DATA) break;
            ASSERT_EQ(rc, SQL_SUCCESS) << "fetch " << k << ": " << api.AllRecords(SQL_HANDLE_STMT, stmt);
            const int left = kRows - expected + 1;
            ASSERT_EQ(got, static_cast<SQLULEN>(std::min(size, left))) << "fetch " << k;
            for (SQLULEN i = 0; i < got; ++i) {
                ASSERT_EQ(ids[i], expected++) << "fetch " << k << ", row " << i;
                ASSERT_EQ(status[i], SQL_ROW_SUCCESS) << "fetch " << k << ", row " << i;
            }
            for (size_t i = got; i < status.size(); ++i)
                ASSERT_EQ(status[i], i < static_cast<size_t>(size) ? SQL_ROW_NOROW : kUnwritten)
                    << "fetch " << k << ", status entry " << i;
            for (size_t i = static_cast<size_t>(size); i < std::size(ids); ++i)
                ASSERT_EQ(ids[i], -1) << "fetch " << k << ", buffer row " << i << " past the rowset";
        }
        EXPECT_EQ(expected, kRows + 1);
        ASSERT_EQ(api.freeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(api.freeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), SQL_SUCCESS);
        ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
        ASSERT_EQ(api.setStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0), SQL_SUCCESS);
    }
}

// Bookmarks bound (SQL_ATTR_USE_BOOKMARKS, column 0) on a forward-only
// cursor, which has none to give: every fetch fails on the bookmark (HYC00)
// after the values bound before it. A rowset of several rows after
// single-row fetches that read a block ahead answers as the same rowset
// read without them (return code, rows, statuses, values and bookmarks,
// SQLSTATEs), and the next fetch gives the row after it.
TEST_P(ReadAheadRowsets, BookmarkedRowsetAnswersAsWithoutReadAhead) {
    Exec("CREATE TABLE BM (ID INTEGER NOT NULL PRIMARY KEY)");
    std::string insert = "INSERT INTO BM VALUES ";
    for (int id = 1; id <= 200; ++id) insert += (id > 1 ? ", (" : "(") + std::to_string(id) + ")";
    Exec(insert);
    // The rowset of IDs 3..8 and the row after it, from `query`, after
    // `before` single-row fetches.
    auto transcript = [&](const char* query, int before) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        EXPECT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
        EXPECT_EQ(api.setStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0), SQL_SUCCESS)
            << api.AllRecords(SQL_HANDLE_STMT, st);
        unsigned char marks[8][8] = {};
        SQLLEN markInd[8] = {}, ind[8] = {};
        SQLINTEGER ids[8] = {};
        SQLULEN got = 0;
        SQLUSMALLINT status[8] = {};
        EXPECT_EQ(api.bindCol(st, 1, SQL_C_SLONG, ids, 0, ind), SQL_SUCCESS);
        EXPECT_EQ(api.bindCol(st, 0, SQL_C_VARBOOKMARK, marks, 8, markInd), SQL_SUCCESS);
        api.setStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
        api.setStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        EXPECT_TRUE(SQL_SUCCEEDED(api.Exec(st, query))) << api.AllRecords(SQL_HANDLE_STMT, st);
        for (int k = 1; k <= before; ++k) {
            EXPECT_EQ(api.fetch(st), SQL_ERROR);
            EXPECT_EQ(api.State(SQL_HANDLE_STMT, st), "HYC00") << api.AllRecords(SQL_HANDLE_STMT, st);
            EXPECT_EQ(ids[0], k);
        }
        std::string out;
        for (const int size : {6, 1}) {
            memset(marks, 0xCC, sizeof marks);
            std::fill(std::begin(markInd), std::end(markInd), -99);
            api.setStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, P(size), 0);
            const SQLRETURN rc = api.fetch(st);
            out += "rc " + std::to_string(rc) + ", " + std::to_string(got) + " rows:";
            for (SQLULEN i = 0; i < got && i < 8; ++i) {
                uint32_t mark = 0;
                memcpy(&mark, marks[i], sizeof mark);
                out += " [ID " + std::to_string(ids[i]) + " status " + std::to_string(status[i]) + " mark ";
                // Bookmarks count rows from the start of the result, which is not
                // the same here: whether one was written, and how long.
                out += markInd[i] == -99 ? "unwritten" : std::to_string(markInd[i]) + " bytes";
                out += "]";
            }
            // The SQLSTATE of each record.
            std::string states;
            const std::string records = api.AllRecords(SQL_HANDLE_STMT, st);
            for (size_t at = 0; at < records.size(); at = records.find('\n', at) + 1) {
                states += " " + records.substr(at, 5);
                if (records.find('\n', at) == std::string::npos) break;
            }
            out += states + "; ";
        }
        api.freeHandle(SQL_HANDLE_STMT, st);
        return out;
    };
    const std::string ahead = transcript("SELECT ID FROM BM ORDER BY ID", 2);
    const std::string alone = transcript("SELECT ID FROM BM WHERE ID >= 3 ORDER BY ID", 0);
    EXPECT_EQ(ahead, alone);
    EXPECT_NE(ahead.find("[ID 8 "), std::string::npos) << ahead;
    EXPECT_NE(ahead.find("1 rows: [ID 9 "), std::string::npos) << ahead;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ReadAheadRowsets, ::testing::ValuesIn(fixture::PlaceWays()),
                         fixture::PlaceWayName);

}  // namespace
