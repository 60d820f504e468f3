// Memory over DTC cycles: a connection enlisted in a new transaction of the
// stand-in manager, one INSERT, commit or abort in turn, unenlisted; beside
// it a control loop doing the same work in local transactions on the same
// connection. Prints the process's resident set every `step` cycles, so that
// growth that belongs to enlistment shows against the control.
// Usage: dtc_memory [CYCLES=1000] [ROUNDS=2]  (embedded Derby in a temporary
// directory; QRX_JVM_OPTS is set here, with a fixed heap).
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/derby_dsn.h"
#include "platform/xolehlp/dtc_standin.h"
#include "proc_status.h"

namespace {

long RssKb() {
    return ProcStatus("VmRSS:");
}

bool Ok(SQLRETURN rc, const char* what) {
    if (SQL_SUCCEEDED(rc)) return true;
    fprintf(stderr, "%s failed (%d)\n", what, rc);
    return false;
}

bool Insert(SQLHDBC dbc, int id) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "SQLAllocHandle")) return false;
    std::string sql = "INSERT INTO BT VALUES (" + std::to_string(id) + ")";
    bool ok = Ok(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS), "INSERT");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
}

// One cycle of each loop; `commit` alternates.
bool LocalCycle(SQLHDBC dbc, int id, bool commit) {
    if (!Ok(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), "autocommit off"))
        return false;
    bool ok =
        Insert(dbc, id) && Ok(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK), "end");
    return Ok(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0),
              "autocommit on") &&
           ok;
}

bool DtcCycle(SQLHDBC dbc, int id, bool commit) {
    ITransaction* tx = nullptr;
    if (dtcsim::BeginTransaction(&tx) != S_OK) return false;
    bool ok =
        Ok(SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, tx, SQL_IS_POINTER), "enlist") && Insert(dbc, id);
    HRESULT hr = commit ? tx->Commit(0, 0, 0) : tx->Abort(nullptr, 0, 0);
    ok = ok && hr == S_OK;
    ok = Ok(SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, nullptr, SQL_IS_POINTER), "unenlist") && ok;
    tx->Release();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? atoi(argv[1]) : 1000;
    int rounds = argc > 2 ? atoi(argv[2]) : 2;
    int step = cycles >= 4 ? cycles / 4 : 1;
    fixture::DerbyDsn dsn("libtarvex-in-process.so");
    setenv("QRX_JVM_OPTS",
           ("-Xrs -Xms128m -Xmx128m -Dderby.system.home=" + dsn.dir +
            " -Dderby.stream.error.file=" + dsn.dir + "/derby.log")
               .c_str(),
           1);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!Ok(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=testdsn", SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            "connect"))
        return 1;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE BT (ID INT)", SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    printf("%-8s %5s %8s %10s\n", "loop", "round", "cycles", "rss_kb");
    printf("%-8s %5d %8d %10ld\n", "start", 0, 0, RssKb());
    int id = 0;
    for (int r = 1; r <= rounds; ++r) {
        for (const char* loop : {"control", "dtc"}) {
            bool dtc = loop[0] == 'd';
            for (int i = 1; i <= cycles; ++i) {
                if (!(dtc ? DtcCycle(dbc, ++id, i % 2 == 0) : LocalCycle(dbc, ++id, i % 2 == 0))) return 1;
                if (i % step == 0) printf("%-8s %5d %8d %10ld\n", loop, r, i, RssKb());
            }
            fflush(stdout);
        }
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
