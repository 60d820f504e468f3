// Emulated scrollable cursors through the Driver Manager against Derby:
// static and keyset-driven cursors over a table with a primary key, every
// scroll orientation, rowsets that cross the dataset cache's memory window,
// a table without a key (downgraded, reported as 01S02) and the temporary
// cache files (0600, gone after close).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

class Cursors : public fixture::ConnectedStatement {
  protected:
    void Exec(const char* sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // A table T of n rows: ID 1..n (the primary key) and NAME 'n<ID>'.
    void MakeTable(int n, bool withKey = true) {
        Exec(withKey ? "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))"
                     : "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20))");
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO T VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
        SQLINTEGER id = 0;
        char name[21];
        SQLLEN nameLen = SQL_NTS;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nameLen);
        for (id = 1; id <= n; ++id) {
            snprintf(name, sizeof name, "n%d", static_cast<int>(id));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << Diag(SQL_HANDLE_STMT, s);
        }
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // Cursor type and rowset size, then the query.
    SQLRETURN Open(SQLULEN type, SQLULEN rowset, const char* sql = "SELECT ID, NAME FROM T ORDER BY ID") {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0)));
        return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
    }

    // The IDs of the rowset a scroll fetch returns; empty for SQL_NO_DATA.
    std::vector<int> Scroll(SQLSMALLINT orientation, SQLLEN offset, size_t rowset) {
        std::vector<SQLINTEGER> ids(rowset);
        std::vector<SQLLEN> ind(rowset);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, ind.data());
        SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
        std::vector<int> out;
        if (rc == SQL_NO_DATA) return out;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
        for (SQLULEN i = 0; i < fetched; ++i) out.push_back(ind[i] == SQL_NULL_DATA ? -1 : ids[i]);
        return out;
    }
};

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// Both emulated cursor types show the same rows for every orientation.
TEST_P(Cursors, StaticAndKeysetScrollEveryDirection) {
    MakeTable(25);
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
        ASSERT_TRUE(SQL_SUCCEEDED(Open(type, 10))) << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN got = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr);
        EXPECT_EQ(got, type);
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 10), Range(1, 10));
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 10), Range(11, 20));
        EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 10), Range(1, 10));
        EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 10), Range(16, 25));
        EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, -5, 10), Range(21, 25));
        EXPECT_EQ(Scroll(SQL_FETCH_RELATIVE, -3, 10), Range(18, 25));
        EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 3, 10), Range(3, 12));
        EXPECT_EQ(Scroll(SQL_FETCH_FIRST, 0, 10), Range(1, 10));
        EXPECT_TRUE(Scroll(SQL_FETCH_ABSOLUTE, 26, 10).empty());
        EXPECT_TRUE(Scroll(SQL_FETCH_NEXT, 0, 10).empty());
        EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 10), Range(16, 25));
        SQLLEN rows = 0;
        EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, 25);
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

// LAST on a result shorter than the rowset shows it from its first row.
TEST_P(Cursors, LastOnAShortResult) {
    MakeTable(3);
    ASSERT_TRUE(SQL_SUCCEEDED(Open(SQL_CURSOR_KEYSET_DRIVEN, 10))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 10), Range(1, 3));
}

// A keyset row deleted by someone else keeps its place, all NULL, with the
// deleted status.
TEST_P(Cursors, KeysetShowsRowsDeletedByOthers) {
    MakeTable(6);
    ASSERT_TRUE(SQL_SUCCEEDED(Open(SQL_CURSOR_KEYSET_DRIVEN, 6))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Scroll(SQL_FETCH_FIRST, 0, 6), Range(1, 6));
    Exec("DELETE FROM T WHERE ID IN (2, 5)");
    std::vector<SQLUSMALLINT> status(6);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
    const std::vector<int> rows = Scroll(SQL_FETCH_FIRST, 0, 6);
    ASSERT_EQ(rows.size(), 6u);
    // What a deleted row's buffers hold is not defined; the others keep their places.
    EXPECT_EQ((std::vector<int>{rows[0], rows[2], rows[3], rows[5]}), (std::vector<int>{1, 3, 4, 6}));
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(status[4], SQL_ROW_DELETED);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

// More than 5000 rows spill to the temporary files; rowsets anywhere in the
// result come back, and the files are private and gone after close.
TEST_P(Cursors, RowsetsAcrossTheSpilledCache) {
    MakeTable(5600);
    const std::string tmp = dsn->dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
        ASSERT_TRUE(SQL_SUCCEEDED(Open(type, 50))) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 5580, 50), Range(5580, 5600));
        EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 2, 50), Range(2, 51));
        EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 4990, 50), Range(4990, 5039));
        EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 50), Range(5551, 5600));
        // The open files: unlinked, readable and writable by the owner only.
        int cacheFiles = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (dirent* e = readdir(d)) {
                char link[512] = "";
                std::string path = std::string("/proc/self/fd/") + e->d_name;
                ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
                if (n <= 0 || strncmp(link, tmp.c_str(), tmp.size()) != 0) continue;
                struct stat st {};
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                EXPECT_EQ(st.st_nlink, 0u);
                ++cacheFiles;
            }
            closedir(d);
        }
        EXPECT_GE(cacheFiles, 2);
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        // A new statement text drops the cache and its files.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"VALUES 1", SQL_NTS)));
        SQLCloseCursor(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
    int left = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char link[512] = "";
            ssize_t n = readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), link, sizeof link - 1);
            if (n > 0 && strncmp(link, tmp.c_str(), tmp.size()) == 0) ++left;
        }
        closedir(d);
    }
    EXPECT_EQ(left, 0);
    DIR* d = opendir(tmp.c_str());
    int names = 0;
    while (dirent* e = d != nullptr ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') ++names;
    if (d) closedir(d);
    EXPECT_EQ(names, 0);
}

// A keyset-driven cursor over a table without any key becomes static and
// read-only; the application is told with 01S02 and reads the new type back.
TEST_P(Cursors, TableWithoutKeyDowngradesToStatic) {
    MakeTable(12, false);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0);
    SQLRETURN rc = Open(SQL_CURSOR_KEYSET_DRIVEN, 5, "SELECT ID, NAME FROM T ORDER BY ID");
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).substr(0, 5), "01S02");
    SQLULEN type = 0, concurrency = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 5), Range(8, 12));
    EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 2, 5), Range(2, 6));
}

// Dynamic and mixed cursors hold a window of keys and move it by seeking
// past its boundary rows: every orientation they accept lands on the rows a
// keyset cursor would show.
TEST_P(Cursors, DynamicAndMixedMoveTheirKeyWindow) {
    MakeTable(40);
    struct Kind {
        SQLULEN type;
        SQLULEN keyset;
        const char* name;
    };
    for (Kind k : {Kind{SQL_CURSOR_DYNAMIC, 0, "dynamic"}, Kind{SQL_CURSOR_KEYSET_DRIVEN, 12, "mixed"}}) {
        SCOPED_TRACE(k.name);
        if (k.keyset != 0) SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(k.keyset), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(Open(k.type, 5))) << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN got = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr);
        EXPECT_EQ(got, k.type);
        SQLULEN keyset = 99;
        SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
        EXPECT_EQ(keyset, k.keyset);
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 5), Range(1, 5));
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 5), Range(6, 10));
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 5), Range(11, 15));
        EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 5), Range(6, 10));
        EXPECT_EQ(Scroll(SQL_FETCH_RELATIVE, 20, 5), Range(26, 30));
        EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 5), Range(36, 40));
        EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 5), Range(31, 35));
        EXPECT_EQ(Scroll(SQL_FETCH_FIRST, 0, 5), Range(1, 5));
        EXPECT_EQ(Scroll(SQL_FETCH_RELATIVE, 3, 5), Range(4, 8));
        // A mixed cursor seeks ABSOLUTE rows from either end, inside its
        // window of keys and far past it.
        if (k.keyset != 0) {
            EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 7, 5), Range(7, 11));
            EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 30, 5), Range(30, 34));
            EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, -3, 5), Range(38, 40));
            EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, -25, 5), Range(16, 20));
            EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 5), Range(21, 25));
        }
        // A row inserted by someone else shows up in a dynamic window.
        if (k.type == SQL_CURSOR_DYNAMIC) {
            Exec("INSERT INTO T VALUES (41, 'n41')");
            EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 5), Range(37, 41));
            Exec("DELETE FROM T WHERE ID = 41");
        }
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
    }
}

// Ordered by a column that is not the key, descending, and over a join of
// two tables: every cursor type shows the rows in the query's own order.
TEST_P(Cursors, NonKeyOrderAndJoinsFollowTheQuery) {
    MakeTable(23);
    Exec("CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, TID INTEGER)");
    Exec("INSERT INTO U SELECT ID + 100, ID FROM T");
    const char* queries[] = {"SELECT ID, NAME FROM T ORDER BY NAME DESC",
                             "SELECT a.ID, b.K FROM T a, U b WHERE a.ID = b.TID ORDER BY b.K DESC"};
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        // The reference order: the forward-only result.
        ASSERT_TRUE(SQL_SUCCEEDED(Open(SQL_CURSOR_FORWARD_ONLY, 1, sql))) << Diag(SQL_HANDLE_STMT, stmt);
        std::vector<int> all;
        for (std::vector<int> r; !(r = Scroll(SQL_FETCH_NEXT, 0, 1)).empty();) all.push_back(r[0]);
        SQLCloseCursor(stmt);
        ASSERT_EQ(all.size(), 23u);
        auto slice = [&](size_t from, size_t n) {
            return std::vector<int>(all.begin() + from, all.begin() + std::min(all.size(), from + n));
        };
        for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
            SCOPED_TRACE(type);
            ASSERT_TRUE(SQL_SUCCEEDED(Open(type, 4, sql))) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 4), slice(0, 4));
            EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 4), slice(4, 4));
            EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 4), slice(19, 4));
            EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 4), slice(15, 4));
            EXPECT_EQ(Scroll(SQL_FETCH_RELATIVE, -7, 4), slice(8, 4));
            EXPECT_EQ(Scroll(SQL_FETCH_FIRST, 0, 4), slice(0, 4));
            SQLCloseCursor(stmt);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
    }
}

// A query with a parameter marker: the keyset statement and every keyed
// read send the application's value again behind the key values.
TEST_P(Cursors, ParametersTravelWithEveryGeneratedStatement) {
    MakeTable(30);
    SQLINTEGER above = 12;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0, nullptr);
    for (SQLULEN type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(SQL_SUCCEEDED(Open(type, 5, "SELECT ID, NAME FROM T WHERE ID > ? ORDER BY ID")))
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Scroll(SQL_FETCH_NEXT, 0, 5), Range(13, 17));
        EXPECT_EQ(Scroll(SQL_FETCH_LAST, 0, 5), Range(26, 30));
        EXPECT_EQ(Scroll(SQL_FETCH_PRIOR, 0, 5), Range(21, 25));
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

INSTANTIATE_TEST_SUITE_P(Libs, Cursors, ::testing::Values(TARVEXU_LIB, TARVEX_LIB), [](const auto& info) {
    return std::string(info.index == 0 ? "tarvexu" : "tarvex");
});

}  // namespace
