// Positioned writes through the Driver Manager against Derby, embedded and
// through the network server: SQLSetPos UPDATE, DELETE, ADD, REFRESH and
// POSITION on a keyset-driven cursor over a table with a primary key, lock
// concurrency, SQLBulkOperations SQL_ADD, and UPDATE and DELETE WHERE
// CURRENT OF.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

constexpr int kRowset = 4;

class Positioned : public fixture::ConnectedStatementAt<fixture::Place> {
  protected:
    // Column-wise bindings of the rowset.
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;

    void SetUp() override {
        ConnectedStatementAt::SetUp();
        if (HasFatalFailure()) return;
        Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5'), (6, 'n6')");
    }

    void Exec(const char* sql, SQLHDBC on = SQL_NULL_HDBC) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, on ? on : dbc, &s), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // "ID:NAME" of every row of T, in key order, read on another statement.
    std::string Table() { return fixture::IdNameRows(dbc, "SELECT ID, NAME FROM T ORDER BY ID"); }

    static constexpr const char* kOrdered = "SELECT ID, NAME FROM T ORDER BY ID";

    // A keyset-driven cursor over `sql` with the given concurrency, bound
    // column-wise, positioned on the rowset starting at row `first`.
    void Open(SQLULEN concurrency, SQLLEN first = 1, SQLULEN type = SQL_CURSOR_KEYSET_DRIVEN,
              const char* sql = kOrdered, SQLULEN rowset = kRowset) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0)));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
        const SQLRETURN rc = type == SQL_CURSOR_FORWARD_ONLY
                                 ? SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)
                                 : SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, first);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
    }

    void SetName(int k, const char* v) {
        snprintf(names[k], sizeof names[k], "%s", v);
        nameInd[k] = SQL_NTS;
    }
};

TEST_P(Positioned, UpdateDeleteAndRefreshOneRow) {
    Open(SQL_CONCUR_LOCK, 3);
    ASSERT_EQ(ids[0], 3);
    // Row 2 of the rowset (ID 4): the new name is written under its key.
    SetName(1, "four");
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    // Row 1 of the rowset (ID 3) goes.
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_ROW_DELETED);
    EXPECT_EQ(Table(), "1:n1 2:n2 4:four 5:n5 6:n6");
    // A deleted row can be neither updated nor deleted again.
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY109");
    // Refresh reads the row again into the buffers; updated shows 0.
    SetName(1, "scribble");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(names[1], "four");
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    // Position touches no buffer; a row beyond the rowset is refused.
    SetName(2, "untouched");
    EXPECT_EQ(SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(names[2], "untouched");
    EXPECT_EQ(SQLSetPos(stmt, kRowset + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY107");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HYC00");
    // The deleted row stays deleted in the next fetch of the same rowset.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3)));
    EXPECT_EQ(status[0], SQL_ROW_DELETED);
    EXPECT_EQ(ids[1], 4);
    EXPECT_STREQ(names[1], "four");
}

TEST_P(Positioned, WholeRowsetUpdateIgnoresMarkedRowsAndWritesTheFetchedRowsOfAShortRowset) {
    Open(SQL_CONCUR_LOCK, 4);  // rows 4, 5, 6 and no row
    ASSERT_EQ(fetched, 3u);
    SQLUSMALLINT operations[kRowset] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
    SetName(0, "A");
    SetName(1, "B");
    SetName(2, "C");
    // The last row has no data: the whole-rowset form writes the rows fetched.
    EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:A 5:n5 6:C");
    // On a full rowset the ignored row is left alone, and its status too.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)));
    SetName(0, "A");
    SetName(1, "B");
    SetName(2, "C");
    SetName(3, "D");
    status[1] = 77;
    // Every row not ignored was written: no row is reported missed.
    const SQLRETURN rc = SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:n1 2:A 3:n3 4:C 5:D 6:C");
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    EXPECT_EQ(status[1], 77);
    EXPECT_EQ(status[3], SQL_ROW_UPDATED);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
}

TEST_P(Positioned, DeleteOfARowGoneMeanwhileWarns) {
    Open(SQL_CONCUR_LOCK, 1);
    Exec("DELETE FROM T WHERE ID = 2");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "01001");
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(Table(), "1:n1 3:n3 4:n4 5:n5 6:n6");
}

TEST_P(Positioned, AddThroughSetPosAndBulkOperations) {
    Open(SQL_CONCUR_LOCK, 1);
    ids[0] = 10;
    idInd[0] = 0;
    SetName(0, "ten");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_ROW_ADDED);
    // Bulk add writes every row of the array; a NULL travels as NULL.
    for (int k = 0; k < kRowset; ++k) {
        ids[k] = 20 + k;
        idInd[k] = 0;
        SetName(k, "bulk");
    }
    nameInd[2] = SQL_NULL_DATA;
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6 10:ten 20:bulk 21:bulk 22:NULL 23:bulk");
    // A duplicate key: the row is in error and the database says why.
    ids[0] = 1;
    SetName(0, "dup");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(status[0], SQL_ROW_ERROR);
    EXPECT_EQ(State(stmt), "23505");
}

TEST_P(Positioned, ReadOnlyAndForwardOnlyCursorsRefuseWrites) {
    Open(SQL_CONCUR_READ_ONLY, 1);
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY092");
    SQLCloseCursor(stmt);
    SQLFreeStmt(stmt, SQL_UNBIND);
    Open(SQL_CONCUR_READ_ONLY, 1, SQL_CURSOR_FORWARD_ONLY);
    // A forward-only cursor cannot be positioned within its rowset at all.
    for (SQLUSMALLINT op : {SQL_DELETE, SQL_POSITION}) {
        EXPECT_EQ(SQLSetPos(stmt, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(State(stmt), "HY109") << "operation " << op;
    }
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6");
}

// Every cursor has a name: the one the application set, else one the
// driver makes (SQL_CUR...), also where the database names none (a cursor
// not open for update, a scrollable cursor's reads). A positioned write
// naming it is refused or reaches the row the cursor stands on, never
// another. A query that says FOR UPDATE scrolls as a static read-only
// cursor, which still positions on and refreshes the rows it shows.
TEST_P(Positioned, EveryCursorHasANameAPositionedWriteCannotMisuse) {
    struct Case {
        SQLULEN type;
        SQLULEN concurrency;
        const char* set;  // the name set before the open, or none
        const char* sql;
    };
    const Case cases[] = {
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, nullptr, kOrdered},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, nullptr, kOrdered},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, nullptr, kOrdered},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, nullptr, kOrdered},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, nullptr, kOrdered},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "MINE", kOrdered},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "MINE", kOrdered},
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, "MINE", kOrdered},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, nullptr, "SELECT ID, NAME FROM T FOR UPDATE OF NAME"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, nullptr, "SELECT ID, NAME FROM T FOR UPDATE"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "MINE", "SELECT ID, NAME FROM T FOR UPDATE OF NAME"},
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " concurrency " + std::to_string(c.concurrency) +
                     (c.set ? " named " : " unnamed ") + c.sql);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        if (c.set != nullptr) {
            ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)c.set, SQL_NTS), SQL_SUCCESS);
        }
        Open(c.concurrency, 1, c.type, c.sql);
        if (HasFatalFailure()) return;
        // A scrollable cursor stands on the row SQLSetPos names; forward-only on the one fetched.
        const bool scrollable = c.type != SQL_CURSOR_FORWARD_ONLY;
        if (scrollable) {
            ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            SetName(1, "scribble");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(ids[1], 2);
            EXPECT_STREQ(names[1], "n2");
        }
        SQLCHAR name[64] = "";
        SQLSMALLINT len = -1;
        ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &len), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        const std::string got(reinterpret_cast<char*>(name));
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(got.size()));
        if (c.set != nullptr) {
            EXPECT_EQ(got, c.set);
        } else {
            EXPECT_EQ(got.rfind("SQL_CUR", 0), 0u) << got;
        }
        SQLHSTMT write = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &write), SQL_SUCCESS);
        const std::string text = "UPDATE T SET NAME = 'pos' WHERE CURRENT OF " + got;
        const SQLRETURN rc = SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, write);
        const std::string on = scrollable ? "2" : "1";
        std::string want = "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6";
        if (SQL_SUCCEEDED(rc)) want.replace(want.find(on + ":n" + on), on.size() * 2 + 2, on + ":pos");
        EXPECT_EQ(Table(), want) << text << " answered " << rc;
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)));
    }
}

// A forward-only cursor a positioned write can name is read one row at a
// time: after a rowset of several rows it stands on the rowset's last row,
// not on the application's current row (the first). A positioned write
// naming it, run directly or prepared, is then refused and writes nothing;
// after a rowset of one row it writes the row fetched.
TEST_P(Positioned, AForwardOnlyRowsetOfSeveralRowsRefusesPositionedWrites) {
    struct Case {
        SQLULEN rowset;
        const char* set;      // the name set before the open, or none
        const char* written;  // the name the write gives; none: SQLGetCursorName's
        bool prepared;
        bool del;
    };
    const Case cases[] = {
        {4, nullptr, nullptr, false, false}, {4, nullptr, nullptr, true, true},
        {4, "MINE", "mine", true, false},    {4, "MINE", "\"MINE\"", false, true},
        {1, nullptr, nullptr, true, false},  {1, "MINE", "mine", false, true},
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE("rowset " + std::to_string(c.rowset) + (c.set ? " named " : " unnamed ") +
                     (c.prepared ? "prepared " : "direct ") + (c.del ? "DELETE" : "UPDATE"));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        if (c.set != nullptr) {
            ASSERT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)c.set, SQL_NTS), SQL_SUCCESS);
        }
        Open(SQL_CONCUR_LOCK, 1, SQL_CURSOR_FORWARD_ONLY, "SELECT ID, NAME FROM T FOR UPDATE", c.rowset);
        if (HasFatalFailure()) return;
        ASSERT_EQ(fetched, c.rowset);
        SQLCHAR name[64] = "";
        ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, nullptr), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        const std::string target = c.written ? c.written : reinterpret_cast<char*>(name);
        const std::string text = c.del ? "DELETE FROM T WHERE CURRENT OF " + target
                                       : "UPDATE T SET NAME = 'pos' WHERE CURRENT OF " + target;
        SQLHSTMT write = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &write), SQL_SUCCESS);
        SQLRETURN rc = SQL_ERROR;
        if (c.prepared) {
            rc = SQLPrepare(write, (SQLCHAR*)text.c_str(), SQL_NTS);
            if (SQL_SUCCEEDED(rc)) rc = SQLExecute(write);
        } else {
            rc = SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS);
        }
        const std::string state = State(write);
        const std::string diag = Diag(SQL_HANDLE_STMT, write);
        SQLFreeHandle(SQL_HANDLE_STMT, write);
        std::map<int, std::string> rows;
        for (int id = 1; id <= 6; ++id) rows[id] = "n" + std::to_string(id);
        if (c.rowset == 1) {
            EXPECT_EQ(rc, SQL_SUCCESS) << text << ": " << diag;
            if (c.del)
                rows.erase(ids[0]);
            else
                rows[ids[0]] = "pos";
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << text;
            EXPECT_EQ(state, "24000") << diag;
        }
        std::string want;
        for (const auto& [id, value] : rows)
            want += (want.empty() ? "" : " ") + std::to_string(id) + ":" + value;
        EXPECT_EQ(Table(), want) << text << " answered " << rc;
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)));
    }
}

// A positioned write naming a cursor that stands on no row the application
// holds is refused by the driver itself (24000) before it reaches the
// database, and nothing is written: a forward-only rowset of several rows
// asked for and fewer found (the read that found no further row moved the
// database's cursor past the rows shown), and every kind of cursor not
// fetched yet or after a fetch that answered SQL_NO_DATA, past the end or
// before the start, under autocommit too (the database would answer in
// words of its own: 24000, 42X30 or XJ114). Each way an application fetches: SQLFetch
// with the array size, SQLExtendedFetch with the rowset size, an ODBC 2
// application's statement option and its SQLFetch; a write prepared while
// the cursor stood on a row is refused when it runs.
TEST_P(Positioned, ACursorOnNoRowOfTheApplicationsRefusesPositionedWrites) {
    enum class Form { ArraySizeFetch, RowsetSizeExtendedFetch, Odbc2ExtendedFetch, Odbc2Fetch };
    enum class Past { CutShort, End, Start, Unfetched };
    struct Case {
        Form form;
        SQLULEN type;
        SQLULEN keyset;  // above 0: a mixed cursor
        SQLULEN rowset;
        Past past;
        bool prepared;  // the write prepared after the first fetch, run at the end
        bool autocommit;
    };
    constexpr SQLULEN kForward = SQL_CURSOR_FORWARD_ONLY;
    const Case cases[] = {
        {Form::ArraySizeFetch, kForward, 0, kRowset, Past::CutShort, false, false},
        {Form::RowsetSizeExtendedFetch, kForward, 0, kRowset, Past::CutShort, false, false},
        {Form::Odbc2ExtendedFetch, kForward, 0, kRowset, Past::CutShort, false, false},
        {Form::ArraySizeFetch, kForward, 0, 1, Past::End, false, false},
        {Form::ArraySizeFetch, kForward, 0, 1, Past::End, true, false},
        {Form::ArraySizeFetch, kForward, 0, 1, Past::End, false, true},
        {Form::ArraySizeFetch, kForward, 0, kRowset, Past::End, false, false},
        {Form::RowsetSizeExtendedFetch, kForward, 0, 1, Past::End, false, false},
        {Form::Odbc2Fetch, kForward, 0, 1, Past::End, false, false},
        {Form::Odbc2Fetch, kForward, 0, 1, Past::End, true, false},
        {Form::Odbc2ExtendedFetch, kForward, 0, kRowset, Past::End, false, false},
        {Form::ArraySizeFetch, SQL_CURSOR_STATIC, 0, 1, Past::End, false, false},
        {Form::ArraySizeFetch, SQL_CURSOR_KEYSET_DRIVEN, 0, kRowset, Past::End, false, false},
        {Form::RowsetSizeExtendedFetch, SQL_CURSOR_DYNAMIC, 0, 1, Past::End, false, false},
        {Form::ArraySizeFetch, SQL_CURSOR_KEYSET_DRIVEN, kRowset, kRowset, Past::End, false, true},
        {Form::ArraySizeFetch, SQL_CURSOR_STATIC, 0, kRowset, Past::Start, false, false},
        {Form::RowsetSizeExtendedFetch, SQL_CURSOR_KEYSET_DRIVEN, 0, 1, Past::Start, false, false},
        {Form::ArraySizeFetch, SQL_CURSOR_DYNAMIC, 0, 1, Past::Start, false, true},
        {Form::ArraySizeFetch, kForward, 0, 1, Past::Unfetched, false, false},
        {Form::Odbc2Fetch, kForward, 0, 1, Past::Unfetched, false, false},
        {Form::ArraySizeFetch, SQL_CURSOR_KEYSET_DRIVEN, 0, kRowset, Past::Unfetched, false, false},
    };
    const std::string kTable = "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6";
    for (const Case& c : cases) {
        for (const bool del : {false, true}) {
            SCOPED_TRACE("form " + std::to_string(static_cast<int>(c.form)) + " type " +
                         std::to_string(c.type) + " keyset " + std::to_string(c.keyset) + " rowset " +
                         std::to_string(c.rowset) + " past " + std::to_string(static_cast<int>(c.past)) +
                         (c.prepared ? " prepared" : "") + (c.autocommit ? " autocommit" : "") +
                         (del ? " DELETE" : " UPDATE"));
            const bool odbc2 = c.form == Form::Odbc2ExtendedFetch || c.form == Form::Odbc2Fetch;
            const bool extended = c.form != Form::ArraySizeFetch && c.form != Form::Odbc2Fetch;
            // An ODBC 2 application's connection of its own.
            std::unique_ptr<fixture::Session> own;
            SQLHDBC on = dbc;
            if (odbc2) {
                own = std::make_unique<fixture::Session>(SQL_OV_ODBC2);
                ASSERT_TRUE(SQL_SUCCEEDED(own->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, own->dbc);
                on = own->dbc;
            }
            const SQLULEN autocommit = c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(on, SQL_ATTR_AUTOCOMMIT, P(autocommit), 0)));
            SQLHSTMT cursor = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, on, &cursor), SQL_SUCCESS);
            // A forward-only cursor a positioned write can name says FOR
            // UPDATE; the one-row result is cut short by the end.
            const char* sql = c.type != kForward         ? kOrdered
                              : c.past == Past::CutShort ? "SELECT ID, NAME FROM T WHERE ID = 6 FOR UPDATE"
                                                         : "SELECT ID, NAME FROM T WHERE ID >= 5 FOR UPDATE";
            if (c.type != kForward) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, P(c.type), 0)));
                ASSERT_TRUE(
                    SQL_SUCCEEDED(SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_VALUES), 0)));
                ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cursor, SQL_ATTR_KEYSET_SIZE, P(c.keyset), 0)));
            }
            if (!extended) {
                SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, P(c.rowset), 0);
                SQLSetStmtAttr(cursor, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
            } else {
                const SQLRETURN set = c.form == Form::Odbc2ExtendedFetch
                                          ? SQLSetStmtOption(cursor, SQL_ROWSET_SIZE, c.rowset)
                                          : SQLSetStmtAttr(cursor, SQL_ROWSET_SIZE, P(c.rowset), 0);
                ASSERT_TRUE(SQL_SUCCEEDED(set)) << Diag(SQL_HANDLE_STMT, cursor);
            }
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(cursor, (SQLCHAR*)sql, SQL_NTS)))
                << Diag(SQL_HANDLE_STMT, cursor);
            SQLBindCol(cursor, 1, SQL_C_SLONG, ids, 0, idInd);
            SQLBindCol(cursor, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
            auto fetch = [&](SQLUSMALLINT orientation) {
                fetched = 0;
                if (extended) return SQLExtendedFetch(cursor, orientation, 0, &fetched, status);
                if (orientation == SQL_FETCH_NEXT) return SQLFetch(cursor);
                return SQLFetchScroll(cursor, static_cast<SQLSMALLINT>(orientation), 0);
            };
            SQLRETURN rc = SQL_SUCCESS;
            if (c.past != Past::Unfetched) rc = fetch(SQL_FETCH_NEXT);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, cursor);
            if (c.past == Past::CutShort) {
                ASSERT_EQ(fetched, 1u);
                EXPECT_EQ(ids[0], 6);
            }
            SQLCHAR name[64] = "";
            ASSERT_EQ(SQLGetCursorName(cursor, name, sizeof name, nullptr), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, cursor);
            const std::string target = reinterpret_cast<char*>(name);
            const std::string text = del ? "DELETE FROM T WHERE CURRENT OF " + target
                                         : "UPDATE T SET NAME = 'pos' WHERE CURRENT OF " + target;
            SQLHSTMT write = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, on, &write), SQL_SUCCESS);
            if (c.prepared) {
                ASSERT_EQ(SQLPrepare(write, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, write);
            }
            if (c.past == Past::Start) {
                EXPECT_EQ(fetch(SQL_FETCH_PRIOR), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, cursor);
            } else if (c.past == Past::End) {
                for (int k = 0; k < 10 && SQL_SUCCEEDED(rc); ++k) rc = fetch(SQL_FETCH_NEXT);
                EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, cursor);
            }
            rc = c.prepared ? SQLExecute(write) : SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS);
            const std::string diag = Diag(SQL_HANDLE_STMT, write);
            EXPECT_EQ(rc, SQL_ERROR) << text << ": " << diag;
            EXPECT_EQ(State(write), "24000") << diag;
            // The driver's own refusal, not the database's.
            EXPECT_NE(diag.find("[Driver]"), std::string::npos) << diag;
            SQLFreeHandle(SQL_HANDLE_STMT, write);
            // Nothing written, read before the transaction ends.
            EXPECT_EQ(fixture::IdNameRows(on, "SELECT ID, NAME FROM T ORDER BY ID"), kTable) << text;
            SQLFreeHandle(SQL_HANDLE_STMT, cursor);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, on, SQL_ROLLBACK)));
            own.reset();
            EXPECT_EQ(Table(), kTable) << text;
        }
    }
}

// The last rowset of a longer result, cut short by its end (7 rows in
// rowsets of 3: the third holds row 7 alone), on every kind of cursor,
// whatever rows it read ahead: a positioned UPDATE naming the cursor writes
// nothing (a forward-only cursor stands past row 7: the driver's 24000; the
// database knows no emulated scrollable cursor); SQLSetPos is refused on
// the rows past the end (HY109), and an update, refresh or delete of every
// row (row 0) reaches row 7 alone (the rows past the end keep
// SQL_ROW_NOROW, whatever keys a dynamic or mixed cursor still holds for
// their places); a scrollable cursor over a query that says FOR UPDATE is
// read-only (01S02, HY092 for a write) and still refreshes; a forward-only
// cursor cannot be positioned (HY109).
TEST_P(Positioned, TheShortLastRowsetOfALongerResult) {
    struct Case {
        SQLULEN type;
        SQLULEN concurrency;
        SQLULEN keyset;  // above 0: a mixed cursor
        bool forUpdate;
    };
    const Case cases[] = {
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 0, true},
        {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, 0, true},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, 0, false},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 0, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kRowset, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kRowset, false},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, false},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, 0, false},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, true},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, true},
    };
    constexpr SQLULEN kShort = 3;
    Exec("INSERT INTO T VALUES (7, 'n7')");
    const std::string kTable = "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6 7:n7";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " concurrency " + std::to_string(c.concurrency) +
                     " keyset " + std::to_string(c.keyset) + (c.forUpdate ? " FOR UPDATE" : ""));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        const bool forwardOnly = c.type == SQL_CURSOR_FORWARD_ONLY;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(c.type), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(c.concurrency), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        if (!forwardOnly) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(c.keyset), 0)));
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kShort), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        // A forward-only query that says FOR UPDATE reads its rows in the
        // order they were stored, which is ID order here.
        const char* sql = c.forUpdate ? "SELECT ID, NAME FROM T FOR UPDATE" : kOrdered;
        const SQLRETURN opened = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, stmt);
        const std::string openState = State(stmt);
        SQLULEN inForce = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &inForce, 0, nullptr);
        const bool readOnly = !forwardOnly && c.forUpdate;
        if (readOnly) {
            EXPECT_EQ(opened, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(openState, "01S02");
            EXPECT_EQ(inForce, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
        } else {
            EXPECT_EQ(inForce, c.concurrency) << Diag(SQL_HANDLE_STMT, stmt);
        }
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(ids[0], 7);
        EXPECT_STREQ(names[0], "n7");
        EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
        EXPECT_EQ(status[1], SQL_ROW_NOROW);
        EXPECT_EQ(status[2], SQL_ROW_NOROW);
        // A positioned UPDATE naming the cursor.
        SQLCHAR name[64] = "";
        ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, nullptr), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        const std::string text = "UPDATE T SET NAME = 'pos' WHERE CURRENT OF " + std::string((char*)name);
        SQLHSTMT write = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &write), SQL_SUCCESS);
        EXPECT_EQ(SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_ERROR) << text;
        const std::string diag = Diag(SQL_HANDLE_STMT, write);
        if (forwardOnly) {
            EXPECT_EQ(State(write), "24000") << diag;
            EXPECT_NE(diag.find("[Driver]"), std::string::npos) << diag;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, write);
        EXPECT_EQ(Table(), kTable) << text;
        // SQLSetPos on the rows past the end, and on row 7.
        for (const SQLSETPOSIROW row : {SQLSETPOSIROW{2}, SQLSETPOSIROW{3}}) {
            for (const SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE, SQL_REFRESH}) {
                EXPECT_EQ(SQLSetPos(stmt, row, op, SQL_LOCK_NO_CHANGE), SQL_ERROR) << row << " " << op;
                // A read-only cursor refuses a write before it looks at the row.
                EXPECT_EQ(State(stmt), readOnly && op != SQL_REFRESH ? "HY092" : "HY109") << row << " " << op;
            }
        }
        // Every row of the rowset (row 0): the one row fetched.
        SetName(0, "u7");
        const SQLRETURN updated = SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        if (forwardOnly || readOnly) {
            EXPECT_EQ(updated, SQL_ERROR);
            EXPECT_EQ(State(stmt), forwardOnly ? "HY109" : "HY092");
            EXPECT_EQ(Table(), kTable);
            if (readOnly) {
                EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                    << Diag(SQL_HANDLE_STMT, stmt);
                EXPECT_STREQ(names[0], "n7");
                EXPECT_EQ(status[1], SQL_ROW_NOROW);
            }
        } else {
            EXPECT_EQ(updated, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            SQLLEN count = -1;
            SQLRowCount(stmt, &count);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(status[0], SQL_ROW_UPDATED);
            EXPECT_EQ(status[1], SQL_ROW_NOROW);
            EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6 7:u7");
            SetName(0, "scribble");
            EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
                << Diag(SQL_HANDLE_STMT, stmt);
            // A static cursor shows what it holds, not even its own updates
            // (it claims no sensitivity to them); the others read the row again.
            EXPECT_STREQ(names[0], c.type == SQL_CURSOR_STATIC ? "n7" : "u7");
            EXPECT_EQ(ids[0], 7);
            EXPECT_EQ(status[1], SQL_ROW_NOROW);
            EXPECT_EQ(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(status[0], SQL_ROW_DELETED);
            EXPECT_EQ(status[1], SQL_ROW_NOROW);
            EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6");
        }
        EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK)));
    }
}

// A forward-only cursor over a query that says FOR UPDATE keeps the name
// SQLGetCursorName gave after the first fetch for as long as it is open,
// also when it is opened again after a commit: positioned writes naming it
// reach the row fetched last, whatever queries and positioned writes ran on
// the connection in between.
TEST_P(Positioned, AForUpdateCursorKeepsItsNameAcrossOtherStatements) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    std::map<int, std::string> rows;
    for (int id = 1; id <= 6; ++id) rows[id] = "n" + std::to_string(id);
    auto want = [&] {
        std::string out;
        for (const auto& [id, name] : rows) out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + name;
        return out;
    };
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "DELETE, after a commit" : "UPDATE");
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0)));
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, NAME FROM T FOR UPDATE", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
        std::string name;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            if (k == 0) {
                SQLCHAR text[64] = "";
                SQLSMALLINT len = 0;
                ASSERT_EQ(SQLGetCursorName(stmt, text, sizeof text, &len), SQL_SUCCESS);
                name = reinterpret_cast<char*>(text);
            }
            const int id = ids[0];
            const std::string text =
                del ? "DELETE FROM T WHERE CURRENT OF " + name
                    : "UPDATE T SET NAME = 'p" + std::to_string(id) + "' WHERE CURRENT OF " + name;
            SQLHSTMT write = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &write), SQL_SUCCESS);
            const SQLRETURN rc = SQLExecDirect(write, (SQLCHAR*)text.c_str(), SQL_NTS);
            EXPECT_EQ(rc, SQL_SUCCESS) << text << ": " << Diag(SQL_HANDLE_STMT, write);
            SQLFreeHandle(SQL_HANDLE_STMT, write);
            if (del)
                rows.erase(id);
            else
                rows[id] = "p" + std::to_string(id);
            // Another query on the connection between the writes.
            EXPECT_EQ(Table(), want()) << text;
        }
        SQLCloseCursor(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
    }
}

// Values concurrency: a row changed by another connection since the fetch
// is not overwritten; the cursor's own writes and NULL values still compare.
TEST_P(Positioned, ValuesConcurrencyDetectsRowsChangedByOthers) {
    Exec("UPDATE T SET NAME = NULL WHERE ID = 3");
    Open(SQL_CONCUR_VALUES, 1);
    SQLULEN concurrency = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
    ASSERT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    {
        fixture::Session other;
        ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, other.dbc);
        Exec("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other.dbc);
    }

    SetName(1, "mine");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "01001");
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    SetName(0, "one");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SetName(0, "one again");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SetName(2, "three");
    ASSERT_EQ(SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:one again 2:theirs 3:three 4:n4 5:n5 6:n6");
    // After a new fetch the row shows their value and can be written.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1)));
    EXPECT_STREQ(names[1], "theirs");
    SetName(1, "mine");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:one again 3:three 4:n4 5:n5 6:n6");
}

// Row versions of a dynamic cursor (DYN_CURS_SENSITIVITY=HIGH): a row that
// another connection changed shows SQL_ROW_UPDATED once; without the table
// the open fails with IM926.
TEST_P(Positioned, RowVersionsOfADynamicCursor) {
    fixture::Session versions;
    const SQLHDBC rv = versions.dbc;
    ASSERT_TRUE(SQL_SUCCEEDED(versions.Connect(place->Connect() + ";DYN_CURS_SENSITIVITY=HIGH")))
        << Diag(SQL_HANDLE_DBC, rv);
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, rv, &s);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_ROWVER), 0);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_DYNAMIC), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    const SQLCHAR* query = (const SQLCHAR*)"SELECT ID, NAME FROM T ORDER BY ID";
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)query, SQL_NTS), SQL_ERROR);
    bool im926 = false;
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLCHAR msg[512];
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, state, &native, msg, sizeof msg, &len)); ++i)
        im926 = im926 || strcmp((char*)state, "IM926") == 0;
    EXPECT_TRUE(im926);
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    Exec("CREATE TABLE QRXRVC (HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32), ROWVER CHAR(32))");
    SQLAllocHandle(SQL_HANDLE_STMT, rv, &s);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_ROWVER), 0);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_DYNAMIC), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)query, SQL_NTS))) << Diag(SQL_HANDLE_STMT, s);
    SQLULEN type = 0;
    SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    ASSERT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_DYNAMIC));
    SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idInd);
    SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
    auto statuses = [&] {
        std::string out;
        for (int k = 0; k < kRowset; ++k) out += std::to_string(status[k]);
        return out;
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(statuses(), "0000");
    Exec("UPDATE T SET NAME = 'changed' WHERE ID = 3");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(statuses(), "0020");
    EXPECT_STREQ(names[2], "changed");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(statuses(), "0000");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Freeing the cursor takes its versions away.
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)"SELECT COUNT(*) FROM QRXRVC", SQL_NTS)));
    SQLINTEGER left = -1;
    SQLBindCol(q, 1, SQL_C_SLONG, &left, 0, nullptr);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(q)));
    EXPECT_EQ(left, 0);
    SQLFreeHandle(SQL_HANDLE_STMT, q);
}

// Update and delete by bookmark on the rows of the current rowset; a
// bookmark outside it is refused before anything is written.
TEST_P(Positioned, BulkUpdateAndDeleteByBookmark) {
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    Open(SQL_CONCUR_VALUES, 3);  // rows 3..6
    ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3))) << Diag(SQL_HANDLE_STMT, stmt);
    // Two rows, named by the bookmarks of rows 5 and 3, in that order.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0);
    std::swap(marks[0], marks[2]);
    ids[0] = 5;
    SetName(0, "five");
    ids[1] = 4;
    SetName(1, "four");
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:four 5:five 6:n6");
    // A bulk write leaves the rowset's position unknown: fetch again first.
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(stmt), "IM925");
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(names[1], "four");
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
    marks[0] = marks[3];
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_ROW_DELETED);
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:four 5:five");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3))) << Diag(SQL_HANDLE_STMT, stmt);
    marks[0] = 1;  // row 1 is not in the rowset 3..5
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(State(stmt), "IM925");
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:four 5:five");
}

INSTANTIATE_TEST_SUITE_P(Places, Positioned, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
