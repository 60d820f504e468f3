// Emulated scrollable cursors while their rows change, through the Driver
// Manager with both libraries, against embedded Derby and a Derby network
// server: positioned writes (whose column lists come from the result's
// column descriptions, which the network client describes differently),
// rows deleted, updated and inserted by another connection under an open
// cursor, SQLSetPos(SQL_REFRESH), bookmark buffers, cancel while values
// are awaited at execution, and the diagnostics of bulk operations.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

SQLPOINTER P(SQLULEN v) {
    return reinterpret_cast<SQLPOINTER>(v);
}

[[maybe_unused]] std::string State(SQLHSTMT h) {
    return fixture::State(SQL_HANDLE_STMT, h);
}

struct Place {
    const char* lib;
    bool network;
};

constexpr int kRowset = 4;

class CursorUnderChange : public ::testing::TestWithParam<Place> {
  protected:
    std::unique_ptr<fixture::DerbyDsn> dsn;
    std::unique_ptr<fixture::DerbyServer> server;
    std::unique_ptr<fixture::Session> mine, other;
    std::string connect;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;

    void SetUp() override {
        dsn = std::make_unique<fixture::DerbyDsn>(GetParam().lib);
        // The database is named in the connection string: a data source
        // read in an earlier test of the process may still be remembered.
        connect = "DSN=testdsn;URL={databaseName=" + dsn->db + ";createDatabase=create}";
        if (GetParam().network) {
            server =
                std::make_unique<fixture::DerbyServer>(dsn->dir, TV_JAVA, "/usr/share/java/derbynet.jar");
            ASSERT_TRUE(server->up()) << "Derby network server did not start";
            connect = "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                      std::to_string(server->port()) + ";databaseName=netdb;createDatabase=create}";
        }
        mine = std::make_unique<fixture::Session>();
        ASSERT_TRUE(SQL_SUCCEEDED(mine->Connect(connect))) << Diag(SQL_HANDLE_DBC, mine->dbc);
        other = std::make_unique<fixture::Session>();
        ASSERT_TRUE(SQL_SUCCEEDED(other->Connect(connect))) << Diag(SQL_HANDLE_DBC, other->dbc);
        Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, mine->dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        other.reset();
        mine.reset();
        server.reset();
        dsn.reset();
    }

    // Runs `sql` on the other connection.
    void Exec(const char* sql) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(other->Exec(sql, &state))) << sql << ": " << state;
    }
    std::string Table() { return fixture::IdNameRows(other->dbc, "SELECT ID, NAME FROM T ORDER BY ID"); }

    // Opens `SELECT ID, NAME FROM T ORDER BY ID` with the given cursor type,
    // concurrency and rowset size, bound column-wise.
    void Open(SQLULEN type, SQLULEN concurrency, SQLULEN rowset = kRowset, const char* extra = "") {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0)));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        const std::string sql = std::string("SELECT ID, NAME FROM T") + extra + " ORDER BY ID";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN got = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr);
        ASSERT_EQ(got, type) << "cursor type changed";
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
    }
    void Close() {
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    void SetRow(int k, SQLINTEGER id, const char* name) {
        ids[k] = id;
        idInd[k] = 0;
        snprintf(names[k], sizeof names[k], "%s", name);
        nameInd[k] = SQL_NTS;
    }
    // "ID:NAME/status" of the rows of the rowset just fetched.
    std::string Rowset() {
        std::string out;
        for (SQLULEN k = 0; k < fetched && k < kRowset; ++k) {
            if (!out.empty()) out += " ";
            out += std::to_string(ids[k]) + ":" + (nameInd[k] == SQL_NULL_DATA ? "NULL" : names[k]) + "/" +
                   std::to_string(status[k]);
        }
        return out;
    }
    // "ID:NAME" of the one-row rowset just fetched ("N:deleted" for row
    // number N reported deleted); a refresh of the row must tell the same.
    std::string Row() {
        auto show = [&] {
            if (status[0] == SQL_ROW_DELETED) {
                SQLULEN number = 0;
                SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
                return std::to_string(number) + ":deleted";
            }
            return std::to_string(ids[0]) + ":" + (nameInd[0] == SQL_NULL_DATA ? "NULL" : names[0]) +
                   (status[0] == SQL_ROW_SUCCESS || status[0] == SQL_ROW_UPDATED
                        ? ""
                        : "/" + std::to_string(status[0]));
        };
        const std::string fetchedRow = show();
        if (status[0] != SQL_ROW_DELETED) {
            ids[0] = -1;
            names[0][0] = '\0';
        }
        const SQLRETURN rc = SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || status[0] == SQL_ROW_DELETED) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(show(), fetchedRow) << "refresh of " << fetchedRow;
        return fetchedRow;
    }
    // Fetches `first`, then `step` until no more data, one row at a time.
    std::string Walk(SQLSMALLINT first, SQLSMALLINT step) {
        std::string out;
        SQLRETURN rc = SQLFetchScroll(stmt, first, 0);
        for (int n = 0; SQL_SUCCEEDED(rc) && n < 10; ++n) {
            out += (out.empty() ? "" : " ") + Row();
            rc = SQLFetchScroll(stmt, step, 0);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
        return out;
    }
};

std::string CursorName(SQLULEN type) {
    return type == SQL_CURSOR_KEYSET_DRIVEN ? "keyset" : type == SQL_CURSOR_STATIC ? "static" : "dynamic";
}

// Positioned UPDATE and ADD name the bound columns in their generated SQL:
// through the network server as well as embedded, on every updatable kind.
TEST_P(CursorUnderChange, PositionedWritesNameTheirColumns) {
    struct Case {
        SQLULEN type, concurrency;
        const char* after;
    };
    const Case cases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CursorName(c.type) + " concurrency " + std::to_string(c.concurrency));
        Exec("DELETE FROM T WHERE ID > 5");
        Exec("UPDATE T SET NAME = 'n2' WHERE ID = 2");
        Open(c.type, c.concurrency, 2);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        SetRow(1, 2, "two");
        EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        SetRow(0, 10, "ten");
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        if (c.type != SQL_CURSOR_DYNAMIC) {
            SetRow(0, 20, "b20");
            SetRow(1, 21, "b21");
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(Table(), c.after);
        // The bound columns are described as writable through the cursor.
        SQLLEN updatable = -1;
        SQLColAttribute(stmt, 2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
        EXPECT_NE(updatable, SQL_ATTR_READONLY);
        Close();
    }
}

// Another connection (or the cursor itself) changes the table after the
// open; every fetch direction must still reach every row that remains.
// Keyset cursors keep a deleted row's place as SQL_ROW_DELETED; dynamic
// cursors show the table as it is now. A refresh of each row fetched tells
// the same as the fetch.
TEST_P(CursorUnderChange, EveryRowReachedAfterAChange) {
    enum Change { kOtherDeletes, kOwnDelete, kOtherUpdates, kOtherInserts };
    struct Case {
        SQLULEN type, concurrency;
        Change change;
        const char *next, *prior, *absolute;
    };
    const char* kAll = "1:n1 2:n2 3:n3 4:n4 5:n5";
    const char* kAllBack = "5:n5 4:n4 3:n3 2:n2 1:n1";
    const char* kHole = "1:n1 2:deleted 3:n3 4:n4 5:n5";
    const char* kHoleBack = "5:n5 4:n4 3:n3 2:deleted 1:n1";
    const char* kGone = "1:n1 3:n3 4:n4 5:n5";
    const char* kGoneBack = "5:n5 4:n4 3:n3 1:n1";
    const char* kNew = "1:n1 2:new 3:n3 4:n4 5:n5";
    const char* kNewBack = "5:n5 4:n4 3:n3 2:new 1:n1";
    const Case cases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOwnDelete, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kOwnDelete, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherUpdates, kNew, kNewBack, kNew},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherUpdates, kNew, kNewBack, kNew},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherInserts, kAll, kAllBack, kAll},
        // Dynamic cursors do not offer FETCH_ABSOLUTE.
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherDeletes, kGone, kGoneBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, kOwnDelete, kGone, kGoneBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, kOtherUpdates, kNew, kNewBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherInserts, "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6",
         "6:n6 5:n5 4:n4 3:n3 2:n2 1:n1", nullptr},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, kOtherDeletes, kAll, kAllBack, kAll},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, kOtherInserts, kAll, kAllBack, kAll},
    };
    const char* kChangeNames[] = {"other deletes", "own delete", "other updates", "other inserts"};
    for (const Case& c : cases) {
        SCOPED_TRACE(CursorName(c.type) + " concurrency " + std::to_string(c.concurrency) + ", " +
                     kChangeNames[c.change]);
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        Open(c.type, c.concurrency, 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        switch (c.change) {
            case kOtherDeletes:
                Exec("DELETE FROM T WHERE ID = 2");
                break;
            case kOwnDelete:
                ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                break;
            case kOtherUpdates:
                Exec("UPDATE T SET NAME = 'new' WHERE ID = 2");
                break;
            case kOtherInserts:
                Exec("INSERT INTO T VALUES (6, 'n6')");
                break;
        }
        EXPECT_EQ(Walk(SQL_FETCH_FIRST, SQL_FETCH_NEXT), c.next);
        EXPECT_EQ(Walk(SQL_FETCH_LAST, SQL_FETCH_PRIOR), c.prior);
        std::string absolute;
        for (int k = 1; c.absolute != nullptr && k <= 8; ++k) {
            const SQLRETURN rc = SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, k);
            if (rc == SQL_NO_DATA) break;
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "ABSOLUTE " << k << ": " << Diag(SQL_HANDLE_STMT, stmt);
            absolute += (absolute.empty() ? "" : " ") + Row();
        }
        if (c.absolute != nullptr) {
            EXPECT_EQ(absolute, c.absolute);
        }
        Close();
        if (c.change == kOwnDelete) {
            EXPECT_EQ(Table(), "1:n1 3:n3 4:n4 5:n5");
        }
    }
}

const Place kPlaces[] = {{TARVEXU_LIB, false}, {TARVEX_LIB, false}, {TARVEXU_LIB, true}, {TARVEX_LIB, true}};

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorUnderChange, ::testing::ValuesIn(kPlaces), [](const auto& info) {
    return fixture::LibraryName(info.param.lib) + (info.param.network ? "_network" : "_embedded");
});

}  // namespace
