// What the emulated cursors' positioned writes may write, through the Driver
// Manager with both libraries, against embedded Derby and a Derby network
// server: values concurrency never overwrites another user's change (long
// values and trailing blanks included), rows marked SQL_ROW_IGNORE take no
// part in a write, binary columns bound as hexadecimal text, identity
// columns the database generates always, and cursors over a synonym. Every
// write is checked against the whole table read on another connection, or,
// under lock concurrency, on the cursor's own inside its transaction.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

constexpr int kRowset = 4;
constexpr int kColumns = 5;
constexpr int kWidth = 64;

struct Kind {
    SQLULEN type, concurrency;
};

std::string KindName(const Kind& k) {
    const char* type = k.type == SQL_CURSOR_KEYSET_DRIVEN ? "keyset"
                       : k.type == SQL_CURSOR_STATIC      ? "static"
                                                          : "dynamic";
    const char* concurrency = k.concurrency == SQL_CONCUR_LOCK     ? "lock"
                              : k.concurrency == SQL_CONCUR_VALUES ? "values"
                              : k.concurrency == SQL_CONCUR_ROWVER ? "rowver"
                                                                   : "read-only";
    return std::string(type) + " " + concurrency;
}

constexpr SQLULEN kTypes[] = {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};

// The four kinds of scrollable cursor.
struct Shape {
    SQLULEN type, keyset;  // keyset above 0: a mixed cursor
};
constexpr Shape kShapes[] = {{SQL_CURSOR_STATIC, 0},
                             {SQL_CURSOR_KEYSET_DRIVEN, 0},
                             {SQL_CURSOR_DYNAMIC, 0},
                             {SQL_CURSOR_KEYSET_DRIVEN, 8}};

class CursorWriteRules : public fixture::TwoSessionTest {
  protected:
    // Every column bound as text, column-wise.
    char text[kColumns][kRowset][kWidth] = {};
    SQLLEN ind[kColumns][kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;

    // Every row of a query on the other connection (or on `on`), its
    // columns read as text: "a|b|NULL;a2|b2|c2".
    std::string Rows(const std::string& sql, SQLHDBC on = SQL_NULL_HDBC) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on != SQL_NULL_HDBC ? on : other->dbc, &s);
        std::string out;
        if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            out = "failed: " + Diag(SQL_HANDLE_STMT, s);
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            return out;
        }
        SQLSMALLINT n = 0;
        SQLNumResultCols(s, &n);
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            if (!out.empty()) out += ";";
            for (SQLSMALLINT c = 1; c <= n; ++c) {
                char v[256] = "";
                SQLLEN len = 0;
                SQLGetData(s, c, SQL_C_CHAR, v, sizeof v, &len);
                out += (c > 1 ? "|" : "") + (len == SQL_NULL_DATA ? std::string("NULL") : std::string(v));
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    // Opens `sql` with the given kind and rowset size, every column bound as
    // text, and fetches the first rowset; `between`, where given, runs on the
    // other connection before that fetch. The cursor type must stay; the
    // concurrency may change (row versions become values).
    void Open(const Kind& k, const std::string& sql, SQLULEN rowset = kRowset,
              const std::string& between = "") {
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(k.concurrency), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(k.type), 0)));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN type = 0, concurrency = 0, autocommit = SQL_AUTOCOMMIT_ON;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        ASSERT_EQ(type, k.type) << "cursor type changed: " << Diag(SQL_HANDLE_STMT, stmt);
        // Opened inside a transaction, a lock cursor keeps lock concurrency.
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
        SQLGetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
        if (k.concurrency == SQL_CONCUR_LOCK && autocommit == SQL_AUTOCOMMIT_OFF) {
            ASSERT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK)) << "lock concurrency not in force";
        }
        SQLSMALLINT n = 0;
        SQLNumResultCols(stmt, &n);
        for (SQLSMALLINT c = 0; c < n && c < kColumns; ++c)
            SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, text[c], kWidth, ind[c]);
        if (!between.empty()) Exec(between);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    }
    // Value of column c (0-based) in rowset row k (0-based); nullptr: NULL.
    void Put(int c, int k, const char* v) {
        if (v == nullptr) {
            ind[c][k] = SQL_NULL_DATA;
            return;
        }
        snprintf(text[c][k], kWidth, "%s", v);
        ind[c][k] = SQL_NTS;
    }
    // Values of the first columns of rowset row k.
    void PutRow(int k, std::initializer_list<const char*> values) {
        int c = 0;
        for (const char* v : values) Put(c++, k, v);
    }
    // Column c of rowset row k left out of a write, junk in its buffer.
    void LeaveOut(int c, int k) {
        Put(c, k, "JUNK");
        ind[c][k] = SQL_COLUMN_IGNORE;
    }
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency (01S02). So a
    // case of `k` under lock runs with autocommit off, the others with it
    // on; the cursor's earlier transaction ends first. Answers the
    // connection that reads the table back: under lock the cursor's own,
    // inside its transaction (the other would wait on the rows the cursor
    // locked or wrote), else the other one.
    SQLHDBC Transaction(const Kind& k) {
        const bool lock = k.concurrency == SQL_CONCUR_LOCK;
        SQLCloseCursor(stmt);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT,
                                                    P(lock ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0)))
            << Diag(SQL_HANDLE_DBC, session->dbc);
        return lock ? session->dbc : other->dbc;
    }
    // T (ID, V...) holding exactly the rows `values` (an INSERT's VALUES
    // list), written on the other connection once the cursor is closed.
    void Refill(const std::string& values) {
        SQLCloseCursor(stmt);
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES " + values);
    }
    // Variable-length bookmarks, bound as column 0 by OpenWithBookmarks.
    unsigned char bookmarks[kRowset][8] = {};
    SQLLEN bookmarkLengths[kRowset] = {};
    // Open, with variable-length bookmarks asked for and bound.
    void OpenWithBookmarks(const Kind& k, const std::string& sql, SQLULEN rowset = kRowset) {
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        Open(k, sql, rowset);
        SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLengths);
    }
    SQLLEN RowCount() {
        SQLLEN n = -1;
        SQLRowCount(stmt, &n);
        return n;
    }
};

// Values concurrency compares every column exactly, as the cursor read it:
// a change made elsewhere only in a long value or in trailing blanks is a
// conflict like any other, and the write leaves the row as the other user
// made it; an unchanged row is written.
TEST_P(CursorWriteRules, ValuesConcurrencyNeverOverwritesAChange) {
    struct Case {
        const char* change;  // on the other connection, before the write; "" none
        SQLUSMALLINT op;
        const char* after;  // the table afterwards
    };
    const Case cases[] = {
        {"", SQL_UPDATE, "1|mine|c1;2|b|c2"},
        {"", SQL_DELETE, "2|b|c2"},
        {"UPDATE T SET C = 'theirs' WHERE ID = 1", SQL_UPDATE, "1|abc |theirs;2|b|c2"},
        {"UPDATE T SET C = NULL WHERE ID = 1", SQL_UPDATE, "1|abc |NULL;2|b|c2"},
        {"UPDATE T SET V = 'abc' WHERE ID = 1", SQL_UPDATE, "1|abc|c1;2|b|c2"},
        {"UPDATE T SET C = 'theirs' WHERE ID = 1", SQL_DELETE, "1|abc |theirs;2|b|c2"},
        {"UPDATE T SET V = 'abc' WHERE ID = 1", SQL_DELETE, "1|abc|c1;2|b|c2"},
    };
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), C CLOB(1M))");
    for (SQLULEN type : kTypes) {
        for (const Case& c : cases) {
            const Kind kind{type, SQL_CONCUR_VALUES};
            SCOPED_TRACE(KindName(kind) + (c.op == SQL_UPDATE ? " update after " : " delete after ") +
                         (c.change[0] != '\0' ? c.change : "no change"));
            Refill("(1, 'abc ', 'c1'), (2, 'b', 'c2')");
            Open(kind, "SELECT ID, V, C FROM T ORDER BY ID", 2);
            ASSERT_STREQ(text[1][0], "abc ");
            if (c.change[0] != '\0') Exec(c.change);
            Put(1, 0, "mine");
            const SQLRETURN rc = SQLSetPos(stmt, 1, c.op, SQL_LOCK_NO_CHANGE);
            if (c.change[0] == '\0')
                EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            else
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << "a change made elsewhere was not seen";
            EXPECT_EQ(Rows("SELECT ID, V, C FROM T ORDER BY ID"), c.after);
        }
    }
}

// A write of several rows that meets another connection's change in one
// row and writes the others leaves the changed row as the cursor read it,
// and the rows written as the cursor wrote them: a second write of them all
// writes the cursor's own rows again and still meets the change instead of
// overwriting it. Wherever the conflict and the rowset lie: the first row
// of the first rowset, the last row of a short last rowset (at rows 4 and
// 5 of the result, of a mixed cursor's window too), a bulk update by
// bookmark.
TEST_P(CursorWriteRules, AConflictOutlastsAWriteOfTheOtherRows) {
    enum Shape { kFirstRowset, kShortLastRowset, kByBookmark };
    struct Case {
        Shape shape;
        SQLULEN type, keyset;  // keyset above 0: a mixed cursor
        const char* written;   // the table after the first write
        const char* again;     // after the second
    };
    const char* kFirst = "1|theirs;2|mine2;3|n3;4|n4;5|n5";
    const char* kFirstAgain = "1|theirs;2|again2;3|n3;4|n4;5|n5";
    const char* kLast = "1|n1;2|n2;3|n3;4|mine1;5|theirs";
    const char* kLastAgain = "1|n1;2|n2;3|n3;4|again1;5|theirs";
    const char* kMark = "1|mine1;2|theirs;3|n3;4|n4;5|n5";
    const char* kMarkAgain = "1|again1;2|theirs;3|n3;4|n4;5|n5";
    const Case cases[] = {
        {kFirstRowset, SQL_CURSOR_STATIC, 0, kFirst, kFirstAgain},
        {kFirstRowset, SQL_CURSOR_KEYSET_DRIVEN, 0, kFirst, kFirstAgain},
        {kFirstRowset, SQL_CURSOR_DYNAMIC, 0, kFirst, kFirstAgain},
        {kFirstRowset, SQL_CURSOR_KEYSET_DRIVEN, 8, kFirst, kFirstAgain},
        {kShortLastRowset, SQL_CURSOR_STATIC, 0, kLast, kLastAgain},
        {kShortLastRowset, SQL_CURSOR_KEYSET_DRIVEN, 0, kLast, kLastAgain},
        {kShortLastRowset, SQL_CURSOR_DYNAMIC, 0, kLast, kLastAgain},
        {kShortLastRowset, SQL_CURSOR_KEYSET_DRIVEN, 8, kLast, kLastAgain},
        // A keyset's fetch reads the compared values afresh, which leaves
        // nothing of the first bulk write to compare against.
        {kByBookmark, SQL_CURSOR_STATIC, 0, kMark, kMarkAgain},
    };
    const char* kShapeNames[] = {"first rowset", "short last rowset", "by bookmark"};
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (const Case& c : cases) {
        const Kind kind{c.type, SQL_CONCUR_VALUES};
        SCOPED_TRACE(KindName(kind) + (c.keyset > 0 ? " mixed, " : ", ") + kShapeNames[c.shape]);
        Refill("(1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(c.shape == kByBookmark ? SQL_UB_VARIABLE : SQL_UB_OFF),
                       0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(c.keyset), 0)));
        Open(kind, "SELECT ID, V FROM T ORDER BY ID", c.shape == kShortLastRowset ? 3 : 2);
        unsigned char marks[kRowset][8] = {};
        SQLLEN markLengths[kRowset] = {};
        SQLUSMALLINT operations[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_IGNORE};
        const char* theirs = "UPDATE T SET V = 'theirs' WHERE ID = 1";
        if (c.shape == kShortLastRowset) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(fetched, 2U);
            // The row past the end takes no part.
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
            theirs = "UPDATE T SET V = 'theirs' WHERE ID = 5";
        } else if (c.shape == kByBookmark) {
            SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLengths);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            theirs = "UPDATE T SET V = 'theirs' WHERE ID = 2";
        }
        Exec(theirs);
        auto write = [&](const char* value) {
            for (int k = 0; k < 2; ++k) Put(1, k, (value + std::to_string(k + 1)).c_str());
            return c.shape == kByBookmark ? SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)
                                          : SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        };
        EXPECT_EQ(write("mine"), SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), c.written);
        // A bulk write leaves the rowset's place unknown: the next waits for
        // a fetch, after which a static cursor compares what it kept.
        if (c.shape == kByBookmark) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(write("again"), SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), c.again);
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
}

// A refresh of one row takes in only that row as it is now: a neighbour
// another connection changed since the fetch still holds the values the
// application was shown, so a write of it (alone or with the rowset) meets
// the change instead of overwriting it, until a refresh of that row too.
TEST_P(CursorWriteRules, ARefreshOfOneRowLeavesTheOthersAsFetched) {
    const Shape shapes[] = {{SQL_CURSOR_STATIC, 0},
                            {SQL_CURSOR_DYNAMIC, 0},
                            {SQL_CURSOR_KEYSET_DRIVEN, 0},
                            {SQL_CURSOR_KEYSET_DRIVEN, 8}};
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (const Shape& shape : shapes) {
        for (SQLUSMALLINT whole : {0, 1}) {
            const Kind kind{shape.type, SQL_CONCUR_VALUES};
            SCOPED_TRACE(KindName(kind) + (shape.keyset > 0 ? " mixed" : "") +
                         (whole != 0 ? ", rowset write" : ", row write"));
            Refill("(1, 'n1'), (2, 'n2')");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(shape.keyset), 0)));
            Open(kind, "SELECT ID, V FROM T ORDER BY ID", 2);
            Exec("UPDATE T SET V = 'theirs' WHERE ID = 1");
            ASSERT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_STREQ(text[1][0], "n1");
            Put(1, 0, "mine1");
            Put(1, 1, "mine2");
            if (whole != 0) {
                EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(status[0], SQL_ROW_ERROR);
                EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|theirs;2|mine2");
            } else {
                EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
                    << "a change the application never saw was overwritten";
                EXPECT_EQ(status[0], SQL_ROW_ERROR);
                EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|theirs;2|n2");
            }
            // Shown the row as it is now, the application may write it.
            ASSERT_EQ(SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            if (shape.type != SQL_CURSOR_STATIC) {
                EXPECT_STREQ(text[1][0], "theirs");
                Put(1, 0, "mine1");
                EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows("SELECT ID, V FROM T WHERE ID = 1"), "1|mine1");
            }
        }
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// A static cursor's rows are those of its keys: another connection's delete
// between the open and the first fetch shifts neither the rows shown against
// the keys written nor the values compared (a false conflict under values
// concurrency, the neighbouring row written under lock).
TEST_P(CursorWriteRules, StaticRowsStayWithTheirKeys) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (SQLULEN concurrency : {SQL_CONCUR_VALUES, SQL_CONCUR_LOCK}) {
        const Kind kind{SQL_CURSOR_STATIC, concurrency};
        SCOPED_TRACE(KindName(kind));
        const SQLHDBC reader = Transaction(kind);
        Refill("(1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        Open(kind, "SELECT ID, V FROM T ORDER BY ID", kRowset, "DELETE FROM T WHERE ID = 1");
        ASSERT_STREQ(text[0][1], "2");
        ASSERT_STREQ(text[1][1], "n2");
        Put(1, 1, "mine");
        EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "2|mine;3|n3;4|n4;5|n5");
        SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
    }
}

// Rows marked SQL_ROW_IGNORE are left alone by a whole-rowset write under
// every concurrency: they neither fail it (the first row ignored), nor count
// as rows missed, nor count in SQLRowCount, after a refresh too, and keep
// their statuses.
TEST_P(CursorWriteRules, IgnoredRowsTakeNoPart) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const SQLULEN concurrencies[] = {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES, SQL_CONCUR_ROWVER};
    for (SQLULEN type : kTypes) {
        for (SQLULEN concurrency : concurrencies) {
            const Kind kind{type, concurrency};
            SCOPED_TRACE(KindName(kind));
            const SQLHDBC reader = Transaction(kind);
            Refill("(1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
            Open(kind, "SELECT ID, V FROM T ORDER BY ID");
            ASSERT_EQ(fetched, 4u);
            SQLUSMALLINT operations[kRowset] = {SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_IGNORE,
                                                SQL_ROW_PROCEED};
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
            for (int k = 0; k < kRowset; ++k) Put(1, k, ("new" + std::to_string(k + 1)).c_str());
            EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(RowCount(), 2);
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|n1;2|new2;3|n3;4|new4;5|n5");
            EXPECT_EQ(status[1], SQL_ROW_UPDATED);
            EXPECT_EQ(status[3], SQL_ROW_UPDATED);
            Put(1, 0, "scribble");
            Put(1, 1, "scribble");
            EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(RowCount(), 2);
            EXPECT_STREQ(text[1][0], "scribble");
            EXPECT_STRNE(text[1][1], "scribble");
            EXPECT_EQ(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(RowCount(), 2);
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|n1;3|n3;5|n5");
            EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
            EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
            // A dynamic rowset read again and found gone (all its rows
            // deleted elsewhere) leaves the ignored rows' statuses too. (No
            // lock of the cursor's holds up the other connection's delete.)
            if (type == SQL_CURSOR_DYNAMIC && concurrency == SQL_CONCUR_VALUES) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)));
                ASSERT_EQ(fetched, 3u);
                Exec("DELETE FROM T");
                operations[1] = operations[2] = SQL_ROW_PROCEED;
                operations[3] = SQL_ROW_IGNORE;
                EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
                EXPECT_EQ(status[1], SQL_ROW_DELETED);
                EXPECT_EQ(status[3], SQL_ROW_NOROW);
            }
        }
    }
}

// The same for SQLBulkOperations by bookmark: an ignored row's bookmark is
// not looked at (here it is no bookmark of the cursor), nothing is written
// to its row, and its status stays.
TEST_P(CursorWriteRules, IgnoredRowsTakeNoPartInBulkWrites) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const SQLULEN concurrencies[] = {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES};
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (SQLULEN concurrency : concurrencies) {
            const Kind kind{type, concurrency};
            SCOPED_TRACE(KindName(kind));
            const SQLHDBC reader = Transaction(kind);
            Refill("(1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
            OpenWithBookmarks(kind, "SELECT ID, V FROM T ORDER BY ID");
            SQLUSMALLINT operations[kRowset] = {SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_IGNORE,
                                                SQL_ROW_PROCEED};
            // Each operation on a fresh rowset, the ignored rows' bookmarks spoilt.
            auto fresh = [&] {
                SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                    << Diag(SQL_HANDLE_STMT, stmt);
                for (int k : {0, 2}) memset(bookmarks[k], 0x7F, sizeof bookmarks[k]);
                SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
            };
            fresh();
            for (int k = 0; k < kRowset; ++k) Put(1, k, ("new" + std::to_string(k + 1)).c_str());
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(RowCount(), 2);
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|n1;2|new2;3|n3;4|new4;5|n5");
            EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
            EXPECT_EQ(status[1], SQL_ROW_UPDATED);
            EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
            fresh();
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(RowCount(), 2);
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|n1;3|n3;5|n5");
            EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
            EXPECT_EQ(status[3], SQL_ROW_DELETED);
        }
    }
}

// Each row of a write over several rows writes exactly the columns it binds:
// a column one row leaves out (SQL_COLUMN_IGNORE, its buffer holding junk) is
// neither written from that row's buffer nor skipped in a row that binds it,
// and an added row's ignored column gets its default. Every cursor kind and
// concurrency, SQLSetPos over the rowset and SQLBulkOperations alike. A bulk
// update whose rows all leave every column out writes nothing.
TEST_P(CursorWriteRules, EachRowWritesItsOwnColumns) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), W VARCHAR(20) DEFAULT 'dflt')");
    for (const Shape& shape : kShapes) {
        for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES}) {
            const Kind kind{shape.type, concurrency};
            const bool bulk = shape.keyset == 0 && shape.type != SQL_CURSOR_DYNAMIC;
            for (int way = 0; way < (bulk ? 2 : 1); ++way) {
                SCOPED_TRACE(KindName(kind) + (shape.keyset > 0 ? " mixed" : "") +
                             (way == 1 ? " SQLBulkOperations" : " SQLSetPos"));
                const SQLHDBC reader = Transaction(kind);
                Refill("(1, 'v1', 'w1'), (2, 'v2', 'w2'), (3, 'v3', 'w3')");
                SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(way == 1 ? SQL_UB_VARIABLE : SQL_UB_OFF), 0);
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(shape.keyset), 0)));
                Open(kind, "SELECT ID, V, W FROM T ORDER BY ID", 2);
                unsigned char marks[kRowset][8] = {};
                SQLLEN markLengths[kRowset] = {};
                if (way == 1) {
                    SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLengths);
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                        << Diag(SQL_HANDLE_STMT, stmt);
                }
                auto write = [&](SQLUSMALLINT op, SQLSMALLINT bulkOp) {
                    return way == 1 ? SQLBulkOperations(stmt, bulkOp)
                                    : SQLSetPos(stmt, 0, op, SQL_LOCK_NO_CHANGE);
                };
                // Row 1 writes only W, row 2 writes ID (unchanged) and V.
                LeaveOut(0, 0);
                LeaveOut(1, 0);
                Put(2, 0, "w1new");
                Put(1, 1, "v2new");
                LeaveOut(2, 1);
                EXPECT_EQ(write(SQL_UPDATE, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows("SELECT ID, V, W FROM T ORDER BY ID", reader),
                          "1|v1|w1new;2|v2new|w2;3|v3|w3");
                EXPECT_EQ(status[0], SQL_ROW_UPDATED);
                EXPECT_EQ(status[1], SQL_ROW_UPDATED);
                if (way == 1) {
                    // Every column of every row left out: nothing is written.
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                        << Diag(SQL_HANDLE_STMT, stmt);
                    for (int c = 0; c < 3; ++c) LeaveOut(c, 0), LeaveOut(c, 1);
                    const SQLRETURN none = SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK);
                    if (none == SQL_ERROR) {
                        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "21S02");
                        EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt).find("[Driver]"), std::string::npos)
                            << Diag(SQL_HANDLE_STMT, stmt);
                    } else {
                        EXPECT_EQ(none, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                    }
                    EXPECT_EQ(Rows("SELECT ID, V, W FROM T ORDER BY ID", reader),
                              "1|v1|w1new;2|v2new|w2;3|v3|w3");
                }
                // Added rows: the second leaves W out and gets its default.
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                    << Diag(SQL_HANDLE_STMT, stmt);
                PutRow(0, {"11", "a11", "b11"});
                PutRow(1, {"12", "a12"});
                LeaveOut(2, 1);
                EXPECT_EQ(write(SQL_ADD, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows("SELECT ID, V, W FROM T WHERE ID > 10 ORDER BY ID", reader),
                          "11|a11|b11;12|a12|dflt");
                SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
            }
        }
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
}

// A mixed cursor (a keyset smaller than the result) takes SQLBulkOperations
// SQL_ADD, as SQLGetInfo claims for keyset-driven cursors: the rows go into
// the table, and the next fetch scrolls on from the start.
TEST_P(CursorWriteRules, AMixedCursorAddsRowsInBulk) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    SQLUINTEGER claimed = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetInfo(session->dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &claimed, sizeof claimed, nullptr)));
    ASSERT_NE(claimed & SQL_CA1_BULK_ADD, 0u);
    // Row locks outlive a statement only inside a transaction: under
    // autocommit the lock cursor would open with values concurrency.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
        const Kind kind{SQL_CURSOR_KEYSET_DRIVEN, concurrency};
        SCOPED_TRACE(KindName(kind));
        Refill("(1, 'v1'), (2, 'v2'), (3, 'v3'), (4, 'v4'), (5, 'v5')");
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(3), 0), SQL_SUCCESS);
        Open(kind, "SELECT ID, V FROM T ORDER BY ID", 2);
        SQLULEN inForce = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &inForce, 0, nullptr);
        ASSERT_EQ(inForce, concurrency) << Diag(SQL_HANDLE_STMT, stmt);
        PutRow(0, {"11", "a11"});
        PutRow(1, {"12", "a12"});
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        // Read inside the transaction that added the rows.
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", session->dbc),
                  "1|v1;2|v2;3|v3;4|v4;5|v5;11|a11;12|a12");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(text[0][0], "1");
        EXPECT_STREQ(text[0][1], "2");
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT)));
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|v1;2|v2;3|v3;4|v4;5|v5;11|a11;12|a12");
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// A bulk operation leaves the buffers holding its own rows and the rowset
// without a known position: a positioned update or delete right after it is
// refused (24000) and writes nothing, whatever the buffers hold, until a
// fetch puts the cursor on a rowset again. Adding rows needs no position and
// still works.
TEST_P(CursorWriteRules, NoPositionedWriteAfterABulkOperation) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const char* kAdded = "1|v1;2|v2;3|v3;11|a11;12|a12";
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
            const Kind kind{type, concurrency};
            SCOPED_TRACE(KindName(kind));
            const SQLHDBC reader = Transaction(kind);
            Refill("(1, 'v1'), (2, 'v2'), (3, 'v3')");
            OpenWithBookmarks(kind, "SELECT ID, V FROM T ORDER BY ID", 2);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            PutRow(0, {"11", "a11"});
            PutRow(1, {"12", "a12"});
            ASSERT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
                Put(0, 1, "13");
                Put(1, 1, "scribble");
                EXPECT_EQ(SQLSetPos(stmt, 2, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << "operation " << op;
                EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "24000");
            }
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), kAdded);
            PutRow(0, {"14", "a14"});
            PutRow(1, {"15", "a15"});
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            // After a bulk update by bookmark alike.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            Put(1, 0, "bulk1");
            Put(1, 1, "bulk2");
            ind[0][0] = ind[0][1] = SQL_COLUMN_IGNORE;
            ASSERT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            Put(0, 0, "1");
            Put(1, 0, "scribble");
            EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "24000");
            EXPECT_EQ(Rows("SELECT ID, V FROM T WHERE ID < 10 ORDER BY ID", reader), "1|bulk1;2|bulk2;3|v3");
            // A fetch makes the rowset the cursor's again.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_STREQ(text[0][1], "2");
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Rows("SELECT ID, V FROM T WHERE ID < 10 ORDER BY ID", reader), "1|bulk1;3|v3");
            SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
        }
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
}

// A row whose fetch failed (its value could not be converted: SQL_ROW_ERROR)
// is no row the application holds: a positioned write of it is refused and
// writes nothing, on every kind of cursor, while the rowset's good rows still
// take writes.
TEST_P(CursorWriteRules, NoPositionedWriteOfARowWhoseFetchFailed) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (const Shape& shape : kShapes) {
        for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
            const Kind kind{shape.type, concurrency};
            SCOPED_TRACE(KindName(kind) + (shape.keyset > 0 ? " mixed" : ""));
            const SQLHDBC reader = Transaction(kind);
            Refill("(1, 'abc'), (2, '12'), (3, 'n3')");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(shape.keyset), 0)));
            Open(kind, "SELECT ID, V FROM T ORDER BY ID", 2);
            SQLINTEGER numbers[kRowset] = {};
            SQLBindCol(stmt, 2, SQL_C_SLONG, numbers, 0, ind[1]);
            EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS_WITH_INFO);
            ASSERT_EQ(status[0], SQL_ROW_ERROR);
            ASSERT_EQ(status[1], SQL_ROW_SUCCESS);
            for (SQLUSMALLINT op : {SQL_DELETE, SQL_UPDATE}) {
                numbers[0] = 7;
                ind[1][0] = 0;
                EXPECT_EQ(SQLSetPos(stmt, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << "operation " << op;
                EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|abc;2|12;3|n3");
            }
            numbers[1] = 13;
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID", reader), "1|abc;2|13;3|n3");
            SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
        }
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// Bookmarks are row numbers of the whole result: a keyset-driven cursor asked
// for bookmarks and for a smaller keyset (a mixed cursor) keeps the whole
// keyset instead (01S02; SQL_ATTR_KEYSET_SIZE reads 0 meanwhile), and its
// bookmarks work in 4- and 8-byte buffers. A row another connection inserts
// after the open is none of the cursor's: a positioned delete after an add
// never reaches it. Without bookmarks the next text is mixed again.
TEST_P(CursorWriteRules, BookmarksOnAMixedCursorNameRowsOfTheWholeResult) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markLengths[kRowset] = {};
    // Opens the mixed cursor with bookmarks over T, rowset 3.
    auto open = [&](SQLLEN markWidth) {
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_VALUES), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(3), 0)));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(3), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS),
                  SQL_SUCCESS_WITH_INFO)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "01S02");
        SQLULEN keyset = 99;
        SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
        EXPECT_EQ(keyset, 0U);
        SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, markWidth, markLengths);
        for (SQLUSMALLINT c = 0; c < 2; ++c) SQLBindCol(stmt, c + 1, SQL_C_CHAR, text[c], kWidth, ind[c]);
    };
    Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
    for (SQLLEN markWidth : {4, 8}) {
        SCOPED_TRACE(std::to_string(markWidth) + "-byte bookmarks");
        open(markWidth);
        // An 8-byte bookmark cut to 4 bytes says so (01004); the rows are whole.
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4),
                  markWidth < 8 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(fetched, 2U);
        EXPECT_EQ(status[1], markWidth < 8 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS);
        EXPECT_STREQ(text[0][1], "5");
        if (markWidth < 8) continue;
        SQLBIGINT mark = marks[1];
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, -3), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(text[0][0], "2");
        SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
    }
    // A row inserted elsewhere after the open, on an empty table.
    SQLCloseCursor(stmt);
    SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_ROLLBACK);
    Exec("DELETE FROM T");
    open(8);
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, -5), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
    Exec("INSERT INTO T VALUES (5, 'theirs')");
    PutRow(2, {"1002", "added"});
    EXPECT_EQ(SQLSetPos(stmt, 3, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    const SQLRETURN first = SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1);
    EXPECT_TRUE(first == SQL_SUCCESS || first == SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
    if (first == SQL_SUCCESS) {
        EXPECT_STRNE(text[0][0], "5");
    }
    const SQLRETURN deleted = SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ(Rows("SELECT ID, V FROM T WHERE ID = 5"), "5|theirs") << "answered " << deleted;
    SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_ROLLBACK);
    // Without bookmarks: mixed, and the keyset size the application gave.
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLULEN keyset = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
    EXPECT_EQ(keyset, 3U);
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// The same when the smaller keyset is asked for after the prepare (the
// Driver Manager refuses SQL_ATTR_USE_BOOKMARKS then, HY011): the execution
// keeps the whole keyset (01S02).
TEST_P(CursorWriteRules, AKeysetSizeSetAfterThePrepareKeepsBookmarksWorking) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markLengths[kRowset] = {};
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_VALUES), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(3), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(3), 0)))
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLengths);
    for (SQLUSMALLINT col = 0; col < 2; ++col)
        SQLBindCol(stmt, col + 1, SQL_C_CHAR, text[col], kWidth, ind[col]);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "01S02");
    SQLULEN keyset = 99;
    SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
    EXPECT_EQ(keyset, 0U);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(fetched, 2U);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_STREQ(text[0][1], "5");
    SQLBIGINT mark = marks[1];
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, -3), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(text[0][0], "2");
    SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// A keyset size set between SQLPrepare and SQLExecute (prepared with a whole
// keyset) makes the execution a mixed cursor that still lands where asked.
TEST_P(CursorWriteRules, AKeysetSizeSetAfterThePrepareMakesAMixedCursor) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (int i = 1; i <= 20; ++i) Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n')");
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_READ_ONLY), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(3), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(4), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    for (SQLUSMALLINT col = 0; col < 2; ++col)
        SQLBindCol(stmt, col + 1, SQL_C_CHAR, text[col], kWidth, ind[col]);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLULEN keyset = 99;
    SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
    EXPECT_EQ(keyset, 4U);
    for (SQLLEN at : {14, 2, 19, 8}) {
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, at), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(text[0][0], std::to_string(at).c_str()) << "ABSOLUTE " << at;
    }
    SQLCloseCursor(stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// A mixed cursor prepared once runs again after its cursor was closed, and
// then with a keyset of the whole result: no seek of a mixed run stays.
TEST_P(CursorWriteRules, AMixedCursorPreparedOnceRunsAgain) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (int i = 1; i <= 12; ++i) Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n')");
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_READ_ONLY), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(4), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT ID, V FROM T WHERE ID >= 3 ORDER BY ID", SQL_NTS),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    for (SQLUSMALLINT col = 0; col < 2; ++col)
        SQLBindCol(stmt, col + 1, SQL_C_CHAR, text[col], kWidth, ind[col]);
    // A run left without a fetch keeps the seek of the run before it.
    const struct {
        SQLULEN keysetSize;
        bool fetches;
    } runs[] = {{4, true}, {4, true}, {4, false}, {0, true}, {4, true}};
    for (const auto& [keysetSize, fetches] : runs) {
        SCOPED_TRACE("keyset size " + std::to_string(keysetSize) + (fetches ? "" : ", no fetch"));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(keysetSize), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        if (!fetches) {
            ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
            continue;
        }
        const std::pair<SQLSMALLINT, const char*> moves[] = {{SQL_FETCH_FIRST, "3"},
                                                             {SQL_FETCH_NEXT, "5"},
                                                             {SQL_FETCH_LAST, "11"},
                                                             {SQL_FETCH_PRIOR, "9"},
                                                             {SQL_FETCH_FIRST, "3"}};
        for (const auto& [dir, first] : moves) {
            ASSERT_EQ(SQLFetchScroll(stmt, dir, 0), SQL_SUCCESS)
                << dir << ": " << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_STREQ(text[0][0], first) << dir;
        }
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// A rowset size set twice between two fetches: the next NEXT still moves
// past the rowset the last fetch showed, whatever size was set in between,
// and fetches as many rows as the size set last.
TEST_P(CursorWriteRules, NextMovesPastTheRowsetShownWhenTheSizeChangesTwice) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (int i = 1; i <= 20; ++i) Exec("INSERT INTO T VALUES (" + std::to_string(i) + ", 'n')");
    const struct { SQLULEN shown, between, next; } cases[] = {{3, 4, 3}, {3, 1, 2}, {2, 1, 4}};
    for (const SQLULEN type : kTypes)
        for (const auto& [shown, between, next] : cases) {
            SCOPED_TRACE("type " + std::to_string(type) + ": rowset " + std::to_string(shown) + ", then " +
                         std::to_string(between) + ", then " + std::to_string(next));
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_READ_ONLY), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(shown), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T ORDER BY ID", SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            for (SQLUSMALLINT col = 0; col < 2; ++col)
                SQLBindCol(stmt, col + 1, SQL_C_CHAR, text[col], kWidth, ind[col]);
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(between), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(next), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_STREQ(text[0][0], std::to_string(shown + 1).c_str());
            EXPECT_EQ(fetched, next);
        }
    SQLFreeStmt(stmt, SQL_CLOSE);
}

// SQLSetPos works on the rowset the last fetch showed: a rowset size set
// after it applies from the next fetch on, to SQLSetPos's row numbers and
// row 0 alike, also after a refresh.
TEST_P(CursorWriteRules, SetPosKeepsTheFetchedRowsetWhenTheSizeChanges) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const std::string table = "SELECT ID, V FROM T ORDER BY ID";
    const struct { SQLULEN shown, after; } sizes[] = {{3, 1}, {2, 4}};
    for (const Shape& shape : kShapes)
        for (const SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES})
            for (const auto& [shown, after] : sizes) {
                const Kind kind{shape.type, concurrency};
                SCOPED_TRACE(KindName(kind) + (shape.keyset ? " mixed" : "") + ": fetched " +
                             std::to_string(shown) + ", then size " + std::to_string(after));
                const SQLHDBC reader = Transaction(kind);
                Refill("(1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e'), (6, 'f')");
                SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(shape.keyset), 0);
                Open(kind, table, shown);
                ASSERT_EQ(fetched, shown);
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(after), 0), SQL_SUCCESS);
                // A row of the shown rowset is a row; one past it is not.
                EXPECT_EQ(
                    SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(shown), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                    SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(
                    SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(shown + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                    SQL_ERROR);
                EXPECT_EQ(State(stmt), "HY107");
                EXPECT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                // Row 0 writes every shown row, and only those.
                for (int k = 0; k < kRowset; ++k) Put(1, k, ("u" + std::to_string(k + 1)).c_str());
                EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows(table, reader),
                          shown == 3 ? "1|u1;2|u2;3|u3;4|d;5|e;6|f" : "1|u1;2|u2;3|c;4|d;5|e;6|f");
                // The next rowset starts past the shown one, at the new size.
                ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_STREQ(text[0][0], std::to_string(shown + 1).c_str());
                EXPECT_EQ(fetched, after);
                // A bulk ADD adds the rows of the size in force, not of the
                // rowset shown.
                if (shape.type != SQL_CURSOR_DYNAMIC && shape.keyset == 0) {
                    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(shown), 0), SQL_SUCCESS);
                    for (int k = 0; k < kRowset; ++k) {
                        Put(0, k, std::to_string(11 + k).c_str());
                        Put(1, k, "n");
                        status[k] = 0xEEEE;
                    }
                    EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                    for (SQLULEN k = 0; k < shown; ++k)
                        EXPECT_EQ(status[k], SQL_ROW_ADDED) << "row " << k + 1;
                    EXPECT_EQ(Rows("SELECT ID FROM T WHERE ID > 10 ORDER BY ID", reader),
                              shown == 3 ? "11;12;13" : "11;12");
                }
                SQLCloseCursor(stmt);
                SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
            }
}

// The rows of the shown rowset past a smaller size set since the fetch are
// still rows of it: their values at execution are taken, their bookmarks
// and row numbers answered, a refresh of one of them works.
TEST_P(CursorWriteRules, ShownRowsPastASmallerSizeKeepTheirValuesAndBookmarks) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const std::string table = "SELECT ID, V FROM T ORDER BY ID";
    for (const Shape& shape : kShapes)
        for (const SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
            const Kind kind{shape.type, concurrency};
            SCOPED_TRACE(KindName(kind) + (shape.keyset ? " mixed" : ""));
            const SQLHDBC reader = Transaction(kind);
            Refill("(1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
            SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(shape.keyset), 0);
            Open(kind, table, 3);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0), SQL_SUCCESS);
            // Row 3's value comes at execution.
            Put(1, 0, "u1");
            Put(1, 1, "u2");
            ind[1][2] = SQL_DATA_AT_EXEC;
            ASSERT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
                << Diag(SQL_HANDLE_STMT, stmt);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(token, static_cast<SQLPOINTER>(text[1][2]));
            ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "x3", 2), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(status[2], SQL_ROW_UPDATED);
            EXPECT_EQ(Rows(table, reader), "1|u1;2|u2;3|x3;4|d");
            SQLCloseCursor(stmt);
            SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
        }
    // Bookmarks and row numbers of the rows past the size, after a refresh
    // of one of them.
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(KindName({type, SQL_CONCUR_VALUES}) + " bookmarks");
        Transaction({type, SQL_CONCUR_VALUES});
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        Open({type, SQL_CONCUR_VALUES}, table, 3);
        unsigned char bookmarks[kRowset][8] = {};
        SQLLEN bookmarkLengths[kRowset] = {};
        ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        unsigned char third[8];
        memcpy(third, bookmarks[2], sizeof third);
        memset(bookmarks, 0, sizeof bookmarks);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(memcmp(bookmarks[2], third, sizeof third), 0);
        EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
        EXPECT_STREQ(text[1][2], "x3");
        SQLULEN number = 0;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(number, 3u);
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    }
}

// A row status array set after the fetch, or for a new result, is the one
// SQLSetPos and SQLBulkOperations answer in: the array the last fetch wrote
// may already be gone.
TEST_P(CursorWriteRules, WritesAnswerInTheStatusArraySetLast) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    Exec("INSERT INTO T VALUES (1, 'a'), (2, 'b')");
    const std::string table = "SELECT ID, V FROM T ORDER BY ID";
    for (const SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(KindName({type, SQL_CONCUR_VALUES}));
        Open({type, SQL_CONCUR_VALUES}, table, 2);
        SQLUSMALLINT later[kRowset] = {};
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, later, 0);
        status[0] = 0xEEEE;
        Put(1, 0, "u");
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(later[0], SQL_ROW_UPDATED);
        EXPECT_EQ(status[0], 0xEEEE);
        // Opened again with yet another array, a bulk ADD before any fetch.
        SQLCloseCursor(stmt);
        SQLUSMALLINT fresh[kRowset] = {0xEEEE, 0xEEEE};
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, fresh, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)table.c_str(), SQL_NTS)));
        later[0] = later[1] = 0xEEEE;
        const std::string base = type == SQL_CURSOR_STATIC ? "10" : "20";
        Put(0, 0, (base + "1").c_str());
        Put(0, 1, (base + "2").c_str());
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(fresh[0], SQL_ROW_ADDED);
        EXPECT_EQ(fresh[1], SQL_ROW_ADDED);
        EXPECT_EQ(later[0], 0xEEEE);
        SQLCloseCursor(stmt);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    }
    EXPECT_EQ(Rows(table), "1|u;2|b;101|u;102|b;201|u;202|b");
}

// Binary columns bound as SQL_C_CHAR take hexadecimal text, two digits a
// byte, in a positioned update (changed or not) and in the rows
// SQLBulkOperations adds or updates.
TEST_P(CursorWriteRules, BinaryColumnsTakeHexText) {
    Exec(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, VB VARCHAR(8) FOR BIT DATA, "
        "CB CHAR(2) FOR BIT DATA, LB LONG VARCHAR FOR BIT DATA, BL BLOB(1K))");
    const char* const table = "SELECT ID, VB, CB, LB, BL FROM T ORDER BY ID";
    const SQLULEN concurrencies[] = {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES};
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (SQLULEN concurrency : concurrencies) {
            const Kind kind{type, concurrency};
            SCOPED_TRACE(KindName(kind));
            const SQLHDBC reader = Transaction(kind);
            Exec("DELETE FROM T");
            Exec(
                "INSERT INTO T VALUES (1, X'0102', X'0A0B', X'FF', CAST(X'00' AS BLOB)), "
                "(2, X'03', X'0C0D', X'EE', CAST(X'11' AS BLOB))");
            Open(kind, table, 2);
            ASSERT_STREQ(text[1][0], "0102");
            // Written back as read: nothing changes.
            EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            Put(1, 1, "abCD");
            Put(2, 1, "7f80");
            Put(3, 1, "");
            Put(4, 1, "DEADBEEF");
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Rows(table, reader), "1|0102|0A0B|FF|00;2|ABCD|7F80||DEADBEEF");
            // Text that is no hexadecimal writes nothing.
            Put(1, 1, "zz");
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
            EXPECT_EQ(State(stmt), "22018");
            Put(0, 0, "3");
            Put(0, 1, "4");
            Put(1, 0, "33");
            Put(1, 1, "44");
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Rows(table, reader),
                      "1|0102|0A0B|FF|00;2|ABCD|7F80||DEADBEEF;3|33|0A0B|FF|00;4|44|7F80||DEADBEEF");
        }
    }
}

// Columns the database generates always (an identity, a computed column)
// are read-only through the cursor: the generated UPDATE and INSERT leave
// them out, the row locks set none of them, and SQL_DESC_UPDATABLE says so.
// An identity generated by default stays writable.
TEST_P(CursorWriteRules, IdentityGeneratedAlwaysIsReadOnly) {
    Exec(
        "CREATE TABLE GA (ID INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, V VARCHAR(20), "
        "G INTEGER GENERATED ALWAYS AS (ID * 2))");
    Exec(
        "CREATE TABLE GD (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, V VARCHAR(20), "
        "G INTEGER GENERATED ALWAYS AS (ID * 2))");
    struct Case {
        const char* table;
        bool readOnly;  // the identity column
    };
    const Case cases[] = {{"GA", true}, {"GD", false}};
    for (const Case& c : cases) {
        for (SQLULEN type : kTypes) {
            for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
                const Kind kind{type, concurrency};
                SCOPED_TRACE(std::string(c.table) + " " + KindName(kind));
                const SQLHDBC reader = Transaction(kind);
                const std::string t = c.table;
                Exec("DELETE FROM " + t);
                Exec("INSERT INTO " + t + " (V) VALUES ('a'), ('b')");
                Open(kind, "SELECT ID, V, G FROM " + t + " ORDER BY ID", 2);
                for (SQLUSMALLINT col : {1, 2, 3}) {
                    SQLLEN updatable = -1;
                    SQLColAttribute(stmt, col, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
                    EXPECT_EQ(updatable == SQL_ATTR_READONLY, col == 3 || (col == 1 && c.readOnly))
                        << "column " << col;
                }
                const std::string first = text[0][0], second = text[0][1];
                Put(1, 1, "B");
                EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows("SELECT ID, V FROM " + t + " ORDER BY ID", reader),
                          first + "|a;" + second + "|B");
                if (!c.readOnly || type == SQL_CURSOR_DYNAMIC) continue;
                // An added row takes the identity the database gives it.
                Put(0, 0, "999");
                Put(1, 0, "added");
                EXPECT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + t + " WHERE V = 'added' AND ID <> 999", reader),
                          "1");
            }
        }
    }
}

// A cursor over a synonym reads and writes the synonym's table, under every
// cursor type and concurrency, read-only ones included.
TEST_P(CursorWriteRules, SynonymsReachTheirTable) {
    Exec("CREATE TABLE SYT (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    Exec("CREATE SYNONYM SY FOR SYT");
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency instead.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    const SQLULEN concurrencies[] = {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES};
    for (SQLULEN type : kTypes) {
        for (SQLULEN concurrency : concurrencies) {
            const Kind kind{type, concurrency};
            SCOPED_TRACE(KindName(kind));
            Exec("DELETE FROM SYT");
            Exec("INSERT INTO SYT VALUES (1, 'a'), (2, 'b'), (3, 'c')");
            Open(kind, "SELECT ID, V FROM SY", 2);
            EXPECT_EQ(fetched, 2u);
            SQLULEN got = 0;
            SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &got, 0, nullptr);
            EXPECT_EQ(got, concurrency);
            if (concurrency == SQL_CONCUR_READ_ONLY) continue;
            const std::string id = text[0][1];
            Put(1, 1, "written");
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            SQLCloseCursor(stmt);
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
            EXPECT_EQ(Rows("SELECT V FROM SYT WHERE ID = " + id), "written");
        }
    }
    SQLCloseCursor(stmt);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
}

// The name the application gives a scrollable cursor names none of the
// cursor library's own reads, which stand on the last row they read rather
// than the one the application chose: a positioned UPDATE or DELETE naming
// the cursor is refused or reaches the row SQLSetPos stood on, never another.
TEST_P(CursorWriteRules, PositionedWritesNamingAScrollableCursorReachNoOtherRow) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"MINE", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    const std::string before = "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6";
    const struct {
        const char* sql;
        std::string onRow2;  // the table when the write reached row 2
    } writes[] = {{"UPDATE T SET V = 'pos' WHERE CURRENT OF MINE", "1:n1 2:pos 3:n3 4:n4 5:n5 6:n6"},
                  {"DELETE FROM T WHERE CURRENT OF MINE", "1:n1 3:n3 4:n4 5:n5 6:n6"}};
    for (SQLULEN type : kTypes) {
        for (SQLULEN keysetSize : {0, kRowset + 1}) {
            if (keysetSize != 0 && type != SQL_CURSOR_KEYSET_DRIVEN) continue;
            for (SQLULEN concurrency : {SQL_CONCUR_LOCK, SQL_CONCUR_VALUES}) {
                for (const auto& write : writes) {
                    const Kind kind{type, concurrency};
                    SCOPED_TRACE(KindName(kind) + (keysetSize != 0 ? " mixed: " : ": ") + write.sql);
                    Exec("DELETE FROM T");
                    Exec(
                        "INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5'), (6, "
                        "'n6')");
                    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(keysetSize), 0);
                    Open(kind, "SELECT ID, V FROM T ORDER BY ID");
                    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                        << Diag(SQL_HANDLE_STMT, stmt);
                    SQLHSTMT positioned = SQL_NULL_HSTMT;
                    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &positioned), SQL_SUCCESS);
                    const SQLRETURN rc = SQLExecDirect(positioned, (SQLCHAR*)write.sql, SQL_NTS);
                    // "Not updatable" would say the database found a cursor of that name.
                    if (!SQL_SUCCEEDED(rc)) {
                        EXPECT_NE(State(positioned), "42X23");
                    }
                    SQLFreeHandle(SQL_HANDLE_STMT, positioned);
                    const std::string now =
                        fixture::IdNameRows(session->dbc, "SELECT ID, V FROM T ORDER BY ID");
                    EXPECT_EQ(now, SQL_SUCCEEDED(rc) ? write.onRow2 : before) << "answered " << rc;
                    SQLCloseCursor(stmt);
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_ROLLBACK)));
                }
            }
        }
    }
}

// A delete of a row another connection deleted since the fetch deletes
// nothing: the row's status says so (SQL_ROW_ERROR or SQL_ROW_DELETED, never
// SQL_ROW_SUCCESS), and the return code agrees with the SQLSTATE of the
// first record: a failure with an error state, or a warning with a warning.
TEST_P(CursorWriteRules, ADeleteOfARowGoneSaysSo) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"MINE", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // The lock kinds run under autocommit, so they open with values
    // concurrency (01S02): inside a transaction the cursor would hold row 2
    // and the other connection's delete would wait on that lock until it
    // timed out (HeldRow shows that wait).
    const Kind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},   {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER}, {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES}};
    for (const Kind& kind : kinds) {
        for (bool positioned : {false, true}) {
            SCOPED_TRACE(KindName(kind) + (positioned ? " WHERE CURRENT OF" : " SetPos"));
            Refill("(1, 'n1'), (2, 'n2'), (3, 'n3')");
            Open(kind, "SELECT ID, V FROM T ORDER BY ID", 2);
            Exec("DELETE FROM T WHERE ID = 2");
            ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            SQLRETURN rc = SQL_SUCCESS;
            std::string state;
            if (positioned) {
                SQLHSTMT p = SQL_NULL_HSTMT;
                ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &p), SQL_SUCCESS);
                rc = SQLExecDirect(p, (SQLCHAR*)"DELETE FROM T WHERE CURRENT OF MINE", SQL_NTS);
                state = State(p);
                SQLFreeHandle(SQL_HANDLE_STMT, p);
            } else {
                rc = SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE);
                state = State(stmt);
                EXPECT_TRUE(status[1] == SQL_ROW_ERROR || status[1] == SQL_ROW_DELETED) << status[1];
            }
            EXPECT_NE(rc, SQL_SUCCESS);
            if (rc == SQL_ERROR) {
                EXPECT_NE(state.substr(0, 2), "01") << state;
            } else {
                EXPECT_EQ(state.substr(0, 2), "01") << rc;
            }
            if (positioned) {
                // The rowset's status of the row says what became of it.
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) ||
                            kind.type == SQL_CURSOR_STATIC)
                    << Diag(SQL_HANDLE_STMT, stmt);
            }
            EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|n1;3|n3");
            SQLCloseCursor(stmt);
        }
    }
}

// A keyset size above the most keys a mixed cursor keeps is taken as that
// most (01S02), and reads back as the size in force.
TEST_P(CursorWriteRules, AKeysetSizeTooLargeReadsBackTheSizeInForce) {
    const struct {
        SQLULEN asked, inForce;
        SQLRETURN rc;
    } cases[] = {{100, 100, SQL_SUCCESS},
                 {5000, 5000, SQL_SUCCESS},
                 {9000, 5000, SQL_SUCCESS_WITH_INFO},
                 {0, 0, SQL_SUCCESS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const SQLRETURN rc = SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(c.asked), 0);
        EXPECT_EQ(rc, c.rc) << Diag(SQL_HANDLE_STMT, stmt);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(State(stmt), "01S02");
        }
        SQLULEN size = 77;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(size, c.inForce);
    }
}

// A catalog result is static and read-only whatever cursor was asked for:
// the call says so (01S02), the statement reads back what is in force,
// scrolls as a static cursor and refuses writes as a read-only one (HY092);
// the next query gets the cursor asked for again.
TEST_P(CursorWriteRules, ACatalogResultSaysWhatCursorItIs) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    // Row locks outlive a statement only inside a transaction: under
    // autocommit the query's lock cursor would open with values concurrency.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    const Kind kinds[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
                          {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES},
                          {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES},
                          {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(KindName(kind));
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(kind.type), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(kind.concurrency), 0)));
        const SQLRETURN rc = SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS, nullptr, 0);
        const bool readOnly = kind.concurrency == SQL_CONCUR_READ_ONLY;
        EXPECT_EQ(rc, readOnly ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(State(stmt), "01S02");
        }
        SQLULEN type = 0, concurrency = 0, rowNumber = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
        EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
        EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &rowNumber, 0, nullptr)));
        EXPECT_EQ(rowNumber, 2U);  // ID and V
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(State(stmt), "HY092");
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, V FROM T", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
        EXPECT_EQ(type, kind.type);
        EXPECT_EQ(concurrency, kind.concurrency);
    }
    SQLCloseCursor(stmt);
}

// SQLSetPos on every row (row 0) of a short last rowset acts on the rows
// fetched; after a fetch that answered SQL_NO_DATA no rowset is shown, and a
// bulk operation by bookmark is refused (IM925) and writes nothing.
TEST_P(CursorWriteRules, RowsetEdges) {
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        const Kind kind{type, SQL_CONCUR_VALUES};
        SCOPED_TRACE(KindName(kind));
        Refill("(1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        OpenWithBookmarks(kind, "SELECT ID, V FROM T ORDER BY ID", 3);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(fetched, 2U);
        Put(1, 0, "u4");
        Put(1, 1, "u5");
        EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(RowCount(), 2);
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|n1;2|n2;3|n3;4|u4;5|u5");
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
            << Diag(SQL_HANDLE_STMT, stmt);
        // A keyset-driven cursor reads the rows again; a static one shows what it holds.
        if (type == SQL_CURSOR_KEYSET_DRIVEN) {
            EXPECT_STREQ(text[1][1], "u5");
        }
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
        // The buffers still hold the bookmarks of rows 4 and 5.
        Put(1, 0, "b4");
        Put(1, 1, "b5");
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0);
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(State(stmt), "IM925");
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(State(stmt), "IM925");
        EXPECT_EQ(Rows("SELECT ID, V FROM T ORDER BY ID"), "1|n1;2|n2;3|n3;4|u4;5|u5");
        SQLCloseCursor(stmt);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorWriteRules, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
