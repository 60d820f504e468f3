// The row-version table over a long run: a dynamic cursor that keeps row
// versions (DYN_CURS_SENSITIVITY=HIGH, SQL_CONCUR_ROWVER) over a one-row
// result, updated through SQLSetPos and fetched again, UPDATES times; once
// with every update changing the row's key, once keeping it. Every tenth of
// the run prints the rows the table holds and the time per update (SetPos
// and the fetch after it) over that tenth; the end prints the rows left
// after SQLCloseCursor. Through the unixODBC Driver Manager and the wide
// library, embedded Derby in a temporary directory.
// Usage: rowver_growth [UPDATES=10000] [noindex]  (noindex: the table
// without the index the README recommends)
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/derby_dsn.h"

namespace {

bool Ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc)) return true;
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    fprintf(stderr, "%s failed (%d): %s %s\n", what, rc, state, msg);
    return false;
}

bool Exec(SQLHDBC dbc, const char* sql) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const bool ok = Ok(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st, sql);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
}

long Versions(SQLHDBC dbc) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLINTEGER n = -1;
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM QRXRVC", SQL_NTS))) {
        SQLBindCol(st, 1, SQL_C_SLONG, &n, 0, nullptr);
        SQLFetch(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return n;
}

// One run of `updates` updates; `changeKey` moves the row to a new key each time.
bool RunMode(SQLHDBC dbc, int updates, bool changeKey) {
    const char* mode = changeKey ? "key_changes" : "key_stays";
    if (!Exec(dbc, "DELETE FROM T") || !Exec(dbc, "INSERT INTO T VALUES (1, 'r')")) return false;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0);
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0);
    if (!Ok(SQLExecDirect(st, (SQLCHAR*)"SELECT ID, NAME FROM T WHERE NAME = 'r' ORDER BY ID", SQL_NTS),
            SQL_HANDLE_STMT, st, "open"))
        return false;
    SQLINTEGER id = 0;
    char name[21] = "";
    SQLLEN idLen = 0, nameLen = 0;
    SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idLen);
    SQLBindCol(st, 2, SQL_C_CHAR, name, sizeof name, &nameLen);
    if (!Ok(SQLFetchScroll(st, SQL_FETCH_FIRST, 0), SQL_HANDLE_STMT, st, "fetch")) return false;
    const int step = updates >= 10 ? updates / 10 : 1;
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= updates; ++i) {
        if (changeKey) ++id;
        nameLen = SQL_NTS;
        if (!Ok(SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st, "update") ||
            !Ok(SQLFetchScroll(st, SQL_FETCH_FIRST, 0), SQL_HANDLE_STMT, st, "fetch"))
            return false;
        if (i % step == 0) {
            const auto now = std::chrono::steady_clock::now();
            const double ms = std::chrono::duration<double, std::milli>(now - start).count() / step;
            printf("%-12s %8d %10ld %10.3f\n", mode, i, Versions(dbc), ms);
            fflush(stdout);
            start = std::chrono::steady_clock::now();
        }
    }
    SQLCloseCursor(st);
    printf("%-12s %8s %10ld %10s\n", mode, "closed", Versions(dbc), "-");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int updates = argc > 1 ? atoi(argv[1]) : 10000;
    const bool index = !(argc > 2 && strcmp(argv[2], "noindex") == 0);
    fixture::DerbyDsn dsn(TARVEXU_LIB);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!Ok(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=testdsn;DYN_CURS_SENSITIVITY=HIGH", SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc, "connect"))
        return 1;
    if (!Exec(dbc, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))") ||
        !Exec(dbc,
              "CREATE TABLE QRXRVC (HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32), ROWVER CHAR(32))") ||
        (index && !Exec(dbc, "CREATE INDEX QRXRVC_KEY ON QRXRVC (HCONN, HCURS, KEYVER)")))
        return 1;
    printf("# %d updates, %s\n", updates, index ? "indexed table" : "table without index");
    printf("%-12s %8s %10s %10s\n", "mode", "updates", "versions", "ms/update");
    const bool ok = RunMode(dbc, updates, true) && RunMode(dbc, updates, false);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok ? 0 : 1;
}
