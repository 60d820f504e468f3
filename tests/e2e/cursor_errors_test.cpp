// What emulated cursors write and what they say when they cannot, through
// the Driver Manager with both libraries, against embedded Derby and a
// Derby network server: columns the select list computes are read-only
// (positioned writes leave them out and write the table's columns), and a
// temporary directory that cannot hold a large result is named in the
// diagnostic with the system's reason. Every write is proved by the table's
// rows afterwards.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

using fixture::CursorKind;

class CursorErrors : public fixture::PlaceTest {
  protected:
    void Exec(const std::string& sql) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(session->Exec(sql.c_str(), &state))) << sql << ": " << state;
    }
    std::string Rows(const char* sql) { return fixture::IdNameRows(session->dbc, sql); }

    SQLHSTMT Open(const CursorKind& kind, const std::string& sql, SQLRETURN* rc) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s);
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(kind.type), 0);
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(kind.concurrency), 0);
        *rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        return s;
    }
};

// A computed column, aliased or not, beside a star or between columns: it
// reports itself read-only, and an update or insert with a value bound
// there writes the table's columns only.
TEST_P(CursorErrors, ComputedColumnsAreReadOnly) {
    struct Shape {
        const char* sql;
        SQLUSMALLINT value;     // the column V
        SQLUSMALLINT computed;  // the computed column
    };
    const Shape shapes[] = {
        {"SELECT ID, V, V || 'x' AS VX FROM EX ORDER BY ID", 2, 3},
        {"SELECT ID, V || 'x', V FROM EX ORDER BY ID", 3, 2},
        {"SELECT EX.*, UPPER(V) AS U FROM EX ORDER BY ID", 2, 3},
    };
    const CursorKind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"},
    };
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency instead.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Shape& shape : shapes) {
        for (const CursorKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ": " + shape.sql);
            Exec("CREATE TABLE EX (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))");
            Exec("INSERT INTO EX VALUES (1, 'a'), (2, 'b')");
            SQLRETURN rc = SQL_ERROR;
            SQLHSTMT s = Open(kind, shape.sql, &rc);
            ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
            SQLLEN updatable = -1;
            SQLColAttribute(s, shape.computed, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
            EXPECT_EQ(updatable, SQL_ATTR_READONLY);
            SQLColAttribute(s, shape.value, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
            EXPECT_NE(updatable, SQL_ATTR_READONLY);
            char v[16] = "", computed[16] = "";
            SQLLEN vInd = 0, computedInd = 0;
            SQLBindCol(s, shape.value, SQL_C_CHAR, v, sizeof v, &vInd);
            SQLBindCol(s, shape.computed, SQL_C_CHAR, computed, sizeof computed, &computedInd);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
            snprintf(v, sizeof v, "new");
            snprintf(computed, sizeof computed, "zzz");
            vInd = computedInd = SQL_NTS;
            EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, s);
            SQLLEN count = -1;
            SQLRowCount(s, &count);
            EXPECT_EQ(count, 1);
            if (kind.type != SQL_CURSOR_DYNAMIC) {
                SQLINTEGER id = 3;
                SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
                snprintf(v, sizeof v, "c");
                EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            EXPECT_EQ(Rows("SELECT ID, V FROM EX ORDER BY ID"),
                      kind.type == SQL_CURSOR_DYNAMIC ? "1:new 2:b" : "1:new 2:b 3:c");
            Exec("DROP TABLE EX");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
        }
    }
}

// One statement handle running texts whose computed column moves, and a
// text run again: each execution's columns answer for its own select list.
TEST_P(CursorErrors, ComputedColumnsFollowTheStatementText) {
    Exec("CREATE TABLE EX (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    Exec("INSERT INTO EX VALUES (1, 'a')");
    struct Run {
        const char* sql;
        SQLUSMALLINT computed;  // the one read-only column of three
    };
    const Run runs[] = {
        {"SELECT ID, V, V || 'x' FROM EX", 3},
        {"SELECT ID, V || 'x', V FROM EX", 2},
        {"SELECT ID, V || 'x', V FROM EX", 2},
        {"SELECT ID, V, V || 'x' FROM EX", 3},
    };
    SQLRETURN rc = SQL_ERROR;
    SQLHSTMT s = Open({SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, runs[0].sql, &rc);
    for (const Run& run : runs) {
        SCOPED_TRACE(run.sql);
        SQLCloseCursor(s);
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)run.sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            SQLLEN updatable = -1;
            SQLColAttribute(s, c, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
            EXPECT_EQ(updatable == SQL_ATTR_READONLY, c == run.computed) << "column " << c;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Every write on a cursor the open downgraded to read-only (a table without
// a key, a join) is refused with ODBC's state for a write on a read-only
// cursor, counts no row and leaves the table as it was.
TEST_P(CursorErrors, WritesOnADowngradedCursorAreRefused) {
    Exec("CREATE TABLE NK (ID INT, V VARCHAR(10))");
    Exec("INSERT INTO NK VALUES (1, 'a'), (2, 'b')");
    Exec("CREATE TABLE KJ (ID INT NOT NULL PRIMARY KEY, W VARCHAR(10))");
    Exec("INSERT INTO KJ VALUES (1, 'w')");
    struct Write {
        const char* name;
        SQLRETURN (*run)(SQLHSTMT);
    };
    const Write writes[] = {
        {"SetPos UPDATE", [](SQLHSTMT s) { return SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE); }},
        {"SetPos DELETE", [](SQLHSTMT s) { return SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE); }},
        {"ADD", [](SQLHSTMT s) { return SQLBulkOperations(s, SQL_ADD); }},
        {"UPDATE_BY_BOOKMARK", [](SQLHSTMT s) { return SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK); }},
        {"DELETE_BY_BOOKMARK", [](SQLHSTMT s) { return SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK); }},
    };
    const char* queries[] = {"SELECT ID, V FROM NK ORDER BY ID",
                             "SELECT NK.ID, NK.V FROM NK, KJ WHERE NK.ID = KJ.ID ORDER BY NK.ID"};
    for (const char* sql : queries) {
        for (const Write& w : writes) {
            SCOPED_TRACE(std::string(w.name) + ": " + sql);
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s);
            SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
            SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_VALUES), 0);
            const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
            ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(fixture::State(SQL_HANDLE_STMT, s), "01S02");
            unsigned char mark[8] = {};
            SQLLEN markLen = 0, vInd = 0;
            SQLINTEGER id = 0;
            char v[16] = "";
            SQLBindCol(s, 0, SQL_C_VARBOOKMARK, mark, sizeof mark, &markLen);
            SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
            SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v, &vInd);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
            id = 3;
            snprintf(v, sizeof v, "new");
            vInd = SQL_NTS;
            EXPECT_EQ(w.run(s), SQL_ERROR);
            EXPECT_EQ(fixture::State(SQL_HANDLE_STMT, s), "HY092") << Diag(SQL_HANDLE_STMT, s);
            SQLLEN count = -1;
            EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 0);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            EXPECT_EQ(Rows("SELECT ID, V FROM NK ORDER BY ID"), "1:a 2:b");
        }
    }
}

// A temporary directory that is missing or not a directory: a cursor over
// more rows than stay in memory fails at open with a record that names the
// directory and the system's reason; with the directory back it opens.
TEST_P(CursorErrors, TemporaryDirectoryFailuresNameTheDirectory) {
    Exec("CREATE TABLE D (N INT)");
    Exec("INSERT INTO D VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    Exec("CREATE TABLE BIG (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    Exec("INSERT INTO BIG SELECT A.N * 1000 + B.N * 100 + C.N * 10 + E.N, 'v' FROM D A, D B, D C, D E");
    const std::string base = fixture::MakeTempDir("tmpdir");
    std::ofstream(base + "/file") << "x";
    struct Case {
        std::string dir;
        const char* reason;
    };
    const Case cases[] = {{base + "/missing", "No such file or directory"},
                          {base + "/file", "Not a directory"}};
    const CursorKind kinds[] = {
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "static/read-only"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
    };
    const char* saved = getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        for (const CursorKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.dir);
            setenv("TMPDIR", c.dir.c_str(), 1);
            SQLRETURN rc = SQL_SUCCESS;
            SQLHSTMT s = Open(kind, "SELECT ID, V FROM BIG ORDER BY ID", &rc);
            const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, s);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(records.substr(0, 5), "HY000") << records;
            EXPECT_NE(records.find(c.dir), std::string::npos) << records;
            EXPECT_NE(records.find(c.reason), std::string::npos) << records;
            EXPECT_NE(records.find("TMPDIR"), std::string::npos) << records;
            if (before.empty())
                unsetenv("TMPDIR");
            else
                setenv("TMPDIR", before.c_str(), 1);
            s = Open(kind, "SELECT ID, V FROM BIG ORDER BY ID", &rc);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, s);
            SQLINTEGER id = -1;
            SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
            EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_LAST, 0))) << Diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(id, 9999);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    }
    EXPECT_EQ(Rows("SELECT COUNT(*), MAX(V) FROM BIG"), "10000:v");
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorErrors, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
