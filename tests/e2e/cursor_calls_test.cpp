// Cursor calls with the arguments and in the states the cursor checker
// draws, where it found the driver wrong: through the Driver Manager with
// both libraries, against embedded Derby and a Derby network server, every
// write checked against the table read on another connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

constexpr int kRowset = 3;

class CursorCalls : public fixture::TwoSessionTest {
  protected:
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    char v[kRowset][16] = {};
    SQLLEN vInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;

    void SetUp() override {
        fixture::TwoSessionTest::SetUp();
        if (HasFatalFailure()) return;
        Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(12))");
        Exec("INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
    }

    // A cursor of `type` over T with bookmarks (variable or fixed) and V bound.
    void Open(SQLULEN type, bool fixedMarks) {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(fixedMarks ? SQL_UB_ON : SQL_UB_VARIABLE), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 0, fixedMarks ? SQL_C_BOOKMARK : SQL_C_VARBOOKMARK, marks,
                                             sizeof marks[0], markInd)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd)));
    }
};

// SQLSetPos(0, SQL_REFRESH) reads every row of the rowset again, its
// bookmark with it: a whole rowset and the short last one, static and
// keyset-driven, fixed and variable bookmarks. (It failed 24000 with
// bookmarks bound: the call stands on no single row, and the bookmarks
// were looked up as if no rowset were current.)
TEST_P(CursorCalls, RefreshOfTheWholeRowsetReadsItsBookmarksToo) {
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN})
        for (const bool fixedMarks : {false, true})
            for (const SQLSMALLINT dir : {SQL_FETCH_FIRST, SQL_FETCH_LAST}) {
                SCOPED_TRACE(std::string(type == SQL_CURSOR_STATIC ? "static" : "keyset") +
                             (fixedMarks ? " fixed" : " variable") +
                             (dir == SQL_FETCH_FIRST ? " first rowset" : " short last rowset"));
                Open(type, fixedMarks);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, dir, 0))) << Diag(SQL_HANDLE_STMT, stmt);
                const SQLULEN rows = fetched;
                SQLBIGINT fetchedMarks[kRowset] = {};
                memcpy(fetchedMarks, marks, sizeof marks);
                memset(marks, 0, sizeof marks);
                memset(v, '#', sizeof v);
                EXPECT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                for (SQLULEN i = 0; i < rows; ++i) {
                    EXPECT_EQ(status[i], SQL_ROW_SUCCESS) << "row " << i + 1;
                    EXPECT_EQ(marks[i], fetchedMarks[i]) << "row " << i + 1;
                    EXPECT_EQ(std::string(v[i]), std::string(1, static_cast<char>('a' + fetchedMarks[i] - 1)))
                        << "row " << i + 1;
                }
            }
}

// A keyset's SQLSetPos REFRESH right after a bulk operation cannot read
// its rows again (a bulk operation leaves the rowset without row numbers):
// it is refused until the next fetch, never answered with the values the
// last fetch left. (It answered SQL_SUCCESS with the row as it was before
// the bulk update.)
TEST_P(CursorCalls, KeysetRefreshWaitsForAFetchAfterABulkOperation) {
    Open(SQL_CURSOR_KEYSET_DRIVEN, false);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    // Row 2 alone, first in the arrays, updated by its bookmark.
    marks[0] = marks[1];
    markInd[0] = markInd[1];
    strcpy(v[0], "new");
    vInd[0] = SQL_NTS;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
    memset(v, '#', sizeof v);
    for (const SQLSETPOSIROW row : {SQLSETPOSIROW{1}, SQLSETPOSIROW{0}}) {
        EXPECT_EQ(SQLSetPos(stmt, row, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR) << "row " << row;
        EXPECT_EQ(fixture::State(stmt), "24000") << "row " << row;
        EXPECT_EQ(v[1][0], '#') << "row " << row;
    }
    // The next fetch shows the row as written.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(v[1], "new");
}

// A row SQLSetPos leaves out with SQL_ROW_IGNORE takes no part, also when
// its indicator still says SQL_DATA_AT_EXEC: the write asks for no value of
// it and goes ahead. (SQLParamData asked for the ignored row's value.)
TEST_P(CursorCalls, IgnoredRowsSendNothingAtExecution) {
    Open(SQL_CURSOR_KEYSET_DRIVEN, false);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    SQLUSMALLINT ops[kRowset] = {SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_IGNORE};
    vInd[0] = SQL_DATA_AT_EXEC;
    strcpy(v[1], "two");
    vInd[1] = SQL_NTS;
    vInd[2] = SQL_LEN_DATA_AT_EXEC(3);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0);
    SQLRETURN rc = SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    SQLPOINTER token = nullptr;
    if (rc == SQL_NEED_DATA) {
        rc = SQLParamData(stmt, &token);
        ADD_FAILURE() << "asked for a value of an ignored row (" << (token == v[0] ? "row 1" : "another")
                      << ")";
        SQLCancel(stmt);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
    SQLHSTMT check = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, other->dbc, &check);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(check, (SQLCHAR*)"SELECT V FROM T ORDER BY ID", SQL_NTS)));
    std::string table;
    char got[16] = "";
    SQLLEN gotInd = 0;
    SQLBindCol(check, 1, SQL_C_CHAR, got, sizeof got, &gotInd);
    while (SQL_SUCCEEDED(SQLFetch(check))) table += std::string(got) + " ";
    SQLFreeHandle(SQL_HANDLE_STMT, check);
    EXPECT_EQ(table, "a two c d e ");
}

// A value sent at execution as one empty piece is an empty value, never
// NULL: in a bulk update by bookmark as in SQLSetPos, announced with
// SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(0), static and keyset-driven, as
// character, wide character and binary data. A value never sent writes
// nothing: SQLParamData before any piece is out of sequence (HY010) and the
// write waits until it is cancelled; a write cancelled before or after a
// piece takes no more values (HY010). (The bulk update wrote NULL for
// SQL_DATA_AT_EXEC.)
TEST_P(CursorCalls, EmptyValueAtExecutionStaysEmpty) {
    enum class Send { kEmptyPiece, kNoPiece, kCancel, kCancelAfterAPiece };
    const struct {
        Send send;
        const char* name;
        const char* row;  // row 2 afterwards
    } sends[] = {
        {Send::kEmptyPiece, "one empty piece", "2:"},
        {Send::kNoPiece, "no piece", "2:b"},
        {Send::kCancel, "cancelled", "2:b"},
        {Send::kCancelAfterAPiece, "cancelled after a piece", "2:b"},
    };
    const SQLWCHAR widePiece[] = {'x', 'y'};
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN})
        for (const SQLLEN atExec : {SQLLEN{SQL_DATA_AT_EXEC}, SQLLEN{SQL_LEN_DATA_AT_EXEC(0)}})
            for (const bool bulk : {true, false})
                for (const SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY})
                    for (const auto& send : sends) {
                        SCOPED_TRACE(
                            std::string(type == SQL_CURSOR_STATIC ? "static" : "keyset") +
                            (atExec == SQL_DATA_AT_EXEC ? " SQL_DATA_AT_EXEC" : " SQL_LEN_DATA_AT_EXEC(0)") +
                            (bulk ? " bulk update" : " SetPos update") +
                            (cType == SQL_C_CHAR    ? " char"
                             : cType == SQL_C_WCHAR ? " wide"
                                                    : " binary") +
                            " " + send.name);
                        Open(type, false);
                        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 2, cType, v, sizeof v[0], vInd)));
                        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                            << Diag(SQL_HANDLE_STMT, stmt);
                        // Row 2, first in the arrays for the bulk update.
                        marks[0] = marks[1];
                        markInd[0] = markInd[1];
                        vInd[0] = vInd[1] = atExec;
                        SQLRETURN rc;
                        if (bulk) {
                            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
                            rc = SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK);
                        } else {
                            rc = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
                        }
                        ASSERT_EQ(rc, SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
                        SQLPOINTER token = nullptr;
                        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
                        if (send.send == Send::kEmptyPiece) {
                            ASSERT_EQ(SQLPutData(stmt, token, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                        }
                        if (send.send == Send::kCancelAfterAPiece) {
                            ASSERT_EQ(
                                cType == SQL_C_WCHAR
                                    ? SQLPutData(stmt, const_cast<SQLWCHAR*>(widePiece), sizeof widePiece)
                                    : SQLPutData(stmt, const_cast<char*>("xy"), 2),
                                SQL_SUCCESS)
                                << Diag(SQL_HANDLE_STMT, stmt);
                        }
                        if (send.send == Send::kEmptyPiece) {
                            EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                        } else {
                            if (send.send != Send::kNoPiece) {
                                EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                            }
                            EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
                            EXPECT_EQ(fixture::State(stmt), "HY010");
                            if (send.send == Send::kNoPiece) {
                                EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                            }
                        }
                        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                        stmt = SQL_NULL_HSTMT;
                        EXPECT_EQ(fixture::IdNameRows(other->dbc, "SELECT ID, V FROM T WHERE ID = 2"),
                                  send.row);
                        Exec("UPDATE T SET V = 'b' WHERE ID = 2");
                    }
}

// A rowset row the operation array leaves out of SQLSetPos(0, SQL_ADD)
// stays the row the fetch gave: SQL_POSITION and SQL_REFRESH take it, and a
// refresh of the rowset shows it, static and keyset-driven. (The add marked
// it as no row: SetPos of it failed HY109, a static refresh answered
// SQL_ROW_NOROW.)
TEST_P(CursorCalls, RowsLeftOutOfAnAddKeepTheirPlace) {
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    SQLINTEGER added = 10;
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
        Open(type, false);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        SQLUSMALLINT ops[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
        for (const int i : {0, 2}) {
            ids[i] = added++;
            strcpy(v[i], "new");
            vInd[i] = SQL_NTS;
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, ops, 0);
        ASSERT_EQ(SQLSetPos(stmt, 0, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
        EXPECT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(v[1], "b");
        EXPECT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
        EXPECT_EQ(ids[1], 2);
    }
}

// A prepared cursor runs again after its cursor is closed, whatever the
// last fetch was: static, keyset-driven and mixed (bookmarks make it a
// whole keyset) with bookmarks, dynamic without; closed by SQLCloseCursor
// or SQLFreeStmt, with and without a fetch by bookmark before; and a query
// with a parameter marker whose bound value changes between the
// executions, so the second result follows the new value. (After a fetch
// by bookmark the second execution failed 22018.)
TEST_P(CursorCalls, APreparedCursorRunsAgainAfterAFetchByBookmark) {
    SQLINTEGER from = 1;
    SQLLEN fromInd = 0;
    for (const SQLULEN keyset : {SQLULEN{0}, SQLULEN{2}})
        for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC})
            for (const bool closeCursor : {true, false})
                for (const bool byMark : {false, true})
                    for (const bool marker : {false, true}) {
                        const bool dynamic = type == SQL_CURSOR_DYNAMIC;
                        if (type != SQL_CURSOR_KEYSET_DRIVEN && keyset != 0) continue;
                        if (dynamic && byMark) continue;
                        SCOPED_TRACE(std::string(type == SQL_CURSOR_STATIC ? "static"
                                                 : dynamic                 ? "dynamic"
                                                 : keyset                  ? "mixed"
                                                                           : "keyset") +
                                     (closeCursor ? " SQLCloseCursor" : " SQLFreeStmt") +
                                     (byMark ? " after a fetch by bookmark" : " after a fetch") +
                                     (marker ? " WHERE ID >= ?" : ""));
                        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
                        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0);
                        SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(keyset), 0);
                        if (!dynamic) SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
                        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
                        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
                        const char* sql = marker ? "SELECT ID, V FROM T WHERE ID >= ? ORDER BY ID"
                                                 : "SELECT ID, V FROM T ORDER BY ID";
                        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS)))
                            << Diag(SQL_HANDLE_STMT, stmt);
                        if (marker) {
                            ASSERT_TRUE(
                                SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG,
                                                               SQL_INTEGER, 0, 0, &from, 0, &fromInd)))
                                << Diag(SQL_HANDLE_STMT, stmt);
                        }
                        if (!dynamic) {
                            ASSERT_TRUE(SQL_SUCCEEDED(
                                SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd)));
                        }
                        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd)));
                        for (int run = 1; run <= 2; ++run) {
                            SCOPED_TRACE("execution " + std::to_string(run));
                            // The second execution starts at row 2 where the query asks.
                            from = run;
                            const char first = marker ? static_cast<char>('a' + run - 1) : 'a';
                            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << Diag(SQL_HANDLE_STMT, stmt);
                            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                                << Diag(SQL_HANDLE_STMT, stmt);
                            EXPECT_EQ(std::string(v[0]), std::string(1, first));
                            EXPECT_EQ(std::string(v[2]), std::string(1, static_cast<char>(first + 2)));
                            if (byMark) {
                                SQLBIGINT mark = marks[2];
                                SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0);
                                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0)))
                                    << Diag(SQL_HANDLE_STMT, stmt);
                                EXPECT_EQ(std::string(v[0]), std::string(1, static_cast<char>(first + 2)));
                                SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
                            }
                            ASSERT_TRUE(SQL_SUCCEEDED(closeCursor ? SQLCloseCursor(stmt)
                                                                  : SQLFreeStmt(stmt, SQL_CLOSE)))
                                << Diag(SQL_HANDLE_STMT, stmt);
                        }
                    }
}

// SQLSetPos(0, SQL_UPDATE) where each row writes its own columns and a row
// in between is refused because another connection changed it after the
// fetch: the rows after it write their own columns, a NULL as NULL, and
// nothing lands in the refused row's columns; static, keyset-driven, mixed
// and dynamic, values and row versions. A lock cursor refuses no row it
// fetched; a row another connection deleted before the fetch shows
// deleted (keyset) or in error (static: its lock failed), and a rowset
// holding it is refused whole (HY109) with nothing written. (The row after ran the refused row's statement:
// its NULL for W went to X, and W kept its old value.) SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) writes its
// rows through the same statements and keeps them apart the same way: it had the same fault (and where the
// two rows' parameter counts differed, the row after failed 07000).
TEST_P(CursorCalls, ARowRefusedInARowsetUpdateLeavesTheNextRowItsColumns) {
    constexpr int kRows = 3;
    Exec("CREATE TABLE W3 (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(12), W VARCHAR(5), X VARCHAR(5))");
    struct Case {
        SQLULEN type;
        SQLULEN keyset;  // above 0: a mixed cursor
        SQLULEN concurrency;
        bool bulk;  // SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) in place of SQLSetPos(0, SQL_UPDATE)
        const char* name;
    };
    const Case cases[] = {
        {SQL_CURSOR_STATIC, 0, SQL_CONCUR_ROWVER, false, "static/rowver"},
        {SQL_CURSOR_STATIC, 0, SQL_CONCUR_VALUES, false, "static/values"},
        {SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_ROWVER, false, "keyset/rowver"},
        {SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_VALUES, false, "keyset/values"},
        {SQL_CURSOR_STATIC, 0, SQL_CONCUR_LOCK, false, "static/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_LOCK, false, "keyset/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, kRows, SQL_CONCUR_ROWVER, false, "mixed/rowver"},
        {SQL_CURSOR_KEYSET_DRIVEN, kRows, SQL_CONCUR_VALUES, false, "mixed/values"},
        {SQL_CURSOR_DYNAMIC, 0, SQL_CONCUR_ROWVER, false, "dynamic/rowver"},
        {SQL_CURSOR_DYNAMIC, 0, SQL_CONCUR_VALUES, false, "dynamic/values"},
        {SQL_CURSOR_STATIC, 0, SQL_CONCUR_ROWVER, true, "static/rowver by bookmark"},
        {SQL_CURSOR_STATIC, 0, SQL_CONCUR_VALUES, true, "static/values by bookmark"},
        {SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_ROWVER, true, "keyset/rowver by bookmark"},
        {SQL_CURSOR_KEYSET_DRIVEN, 0, SQL_CONCUR_VALUES, true, "keyset/values by bookmark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool lock = c.concurrency == SQL_CONCUR_LOCK;
        // Row locks outlive a statement only inside a transaction: under
        // autocommit a lock cursor opens with values concurrency instead.
        if (lock) SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        Exec("DELETE FROM W3");
        // Row 3's NULL makes its compared values a statement of their own;
        // row 4 makes a mixed cursor's window part of the result.
        Exec(
            "INSERT INTO W3 VALUES (1, 'v1', 'w1', 'x1'), (2, 'v2', 'w2', 'x2'), (3, 'v3', 'w3', NULL), "
            "(4, 'v4', 'w4', 'x4')");
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s), SQL_SUCCESS);
        char vals[kRows][13] = {}, ws[kRows][6] = {}, xs[kRows][6] = {};
        SQLLEN vInds[kRows] = {}, wInds[kRows] = {}, xInds[kRows] = {};
        SQLUSMALLINT rowStatus[kRows] = {};
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(c.type), 0);
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(c.concurrency), 0);
        if (c.keyset > 0) SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, P(c.keyset), 0);
        if (c.bulk) SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, P(kRows), 0);
        SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, rowStatus, 0);
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT ID, V, W, X FROM W3 ORDER BY ID", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, s);
        SQLBindCol(s, 2, SQL_C_CHAR, vals, sizeof vals[0], vInds);
        SQLBindCol(s, 3, SQL_C_CHAR, ws, sizeof ws[0], wInds);
        SQLBindCol(s, 4, SQL_C_CHAR, xs, sizeof xs[0], xInds);
        unsigned char marks[kRows][8] = {};
        SQLLEN markInds[kRows] = {};
        if (c.bulk) SQLBindCol(s, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInds);
        if (lock) Exec("DELETE FROM W3 WHERE ID = 2");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, lock ? SQL_FETCH_NEXT : SQL_FETCH_FIRST, 0)))
            << Diag(SQL_HANDLE_STMT, s);
        if (!lock) Exec("UPDATE W3 SET V = 'other' WHERE ID = 2");
        // Rows 1 and 3 write V and W (row 3's W NULL); row 2 writes V and X.
        for (int r = 0; r < kRows; ++r) {
            snprintf(vals[r], sizeof vals[r], "n%d", r + 1);
            snprintf(ws[r], sizeof ws[r], "y%d", r + 1);
            snprintf(xs[r], sizeof xs[r], "z%d", r + 1);
            vInds[r] = wInds[r] = SQL_NTS;
            xInds[r] = SQL_COLUMN_IGNORE;
        }
        wInds[1] = SQL_COLUMN_IGNORE;
        xInds[1] = SQL_NTS;
        wInds[2] = SQL_NULL_DATA;
        if (lock) {
            EXPECT_EQ(rowStatus[1], c.type == SQL_CURSOR_STATIC ? SQL_ROW_ERROR : SQL_ROW_DELETED);
            EXPECT_EQ(SQLSetPos(s, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(fixture::State(s), "HY109");
        } else {
            EXPECT_EQ(c.bulk ? SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK)
                             : SQLSetPos(s, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                      SQL_SUCCESS_WITH_INFO)
                << Diag(SQL_HANDLE_STMT, s);
            EXPECT_EQ(rowStatus[0], SQL_ROW_UPDATED);
            EXPECT_EQ(rowStatus[1], SQL_ROW_ERROR);
            EXPECT_EQ(rowStatus[2], SQL_ROW_UPDATED);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (lock) {
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
            SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        }
        SQLHSTMT check = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, other->dbc, &check);
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(check, (SQLCHAR*)"SELECT V, W, X FROM W3 ORDER BY ID", SQL_NTS)));
        std::string table;
        char got[3][16] = {};
        SQLLEN gotInd[3] = {};
        for (int k = 0; k < 3; ++k)
            SQLBindCol(check, static_cast<SQLUSMALLINT>(k + 1), SQL_C_CHAR, got[k], sizeof got[k],
                       &gotInd[k]);
        while (SQL_SUCCEEDED(SQLFetch(check)))
            for (int k = 0; k < 3; ++k)
                table += (gotInd[k] == SQL_NULL_DATA ? std::string("NULL") : std::string(got[k])) +
                         (k < 2 ? ":" : " ");
        SQLFreeHandle(SQL_HANDLE_STMT, check);
        EXPECT_EQ(table,
                  lock ? "v1:w1:x1 v3:w3:NULL v4:w4:x4 " : "n1:y1:x1 other:w2:x2 n3:NULL:NULL v4:w4:x4 ");
    }
}

// A column bound at the fetch and unbound since reads its value through
// SQLGetData, on the row the fetch left current and on a row SQLSetPos
// positions on: delivering a bound column is not an SQLGetData, so it leaves
// no value "already read", and neither does a value read before the row was
// positioned on again. Reading a value to its end still makes the next call
// on that column SQL_NO_DATA.
TEST_P(CursorCalls, AColumnUnboundAfterTheFetchReadsItsValue) {
    const struct {
        SQLULEN type, concurrency;
    } kCursors[] = {
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY}, {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},          {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK},           {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES}};
    for (const auto& [type, concurrency] : kCursors) {
        const bool forwardOnly = type == SQL_CURSOR_FORWARD_ONLY;
        // Bookmarks too where the cursor offers them: column 0 is delivered
        // first, the bound values after it.
        const bool marked = type == SQL_CURSOR_STATIC || type == SQL_CURSOR_KEYSET_DRIVEN;
        SCOPED_TRACE("cursor type " + std::to_string(type) + ", concurrency " + std::to_string(concurrency));
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0);
        if (marked) SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(forwardOnly ? 1 : kRowset), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER ids[kRowset] = {};
        SQLLEN idInd[kRowset] = {};
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd), SQL_SUCCESS);
        if (marked) {
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_STREQ(v[0], "a");
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
        auto text = [&](SQLUSMALLINT col) {
            char buf[16] = "#";
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) return std::string("<no data>");
            if (!SQL_SUCCEEDED(rc)) return "<" + fixture::State(stmt) + ">";
            return std::string(buf);
        };
        // V is the value the fetch delivered last.
        EXPECT_EQ(text(2), "a");
        EXPECT_EQ(text(2), "<no data>");
        if (forwardOnly) continue;
        // Positioning on a row again reads it afresh.
        for (const SQLSETPOSIROW row :
             {SQLSETPOSIROW{3}, SQLSETPOSIROW{3}, SQLSETPOSIROW{1}, SQLSETPOSIROW{2}}) {
            ASSERT_EQ(SQLSetPos(stmt, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(text(2), std::string(1, static_cast<char>('a' + row - 1))) << "row " << row;
        }
        // A rowset of one row: the row the fetch delivered last is current.
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v[0], vInd), SQL_SUCCESS);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_STREQ(v[0], "d");
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(text(2), "d");
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorCalls, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
