// An application that connects on its main thread and then uses most of
// that thread's stack itself. Usage: main_stack_app CONNECT_STRING KIB.
// Prints "used KIB KiB" and exits 0; exits 2 when the connect fails. A
// stack that the connect left shorter ends it with SIGSEGV.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One KiB of stack per call, written so that no page is skipped.
__attribute__((noinline)) int UseStack(int kib) {
    volatile char frame[1024];
    memset(const_cast<char*>(frame), kib & 0x7F, sizeof frame);
    if (kib <= 1) return frame[0];
    return UseStack(kib - 1) + frame[1023];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, out,
                                    sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        SQLCHAR state[6] = "", text[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &len);
        printf("connect failed: %s %s\n", state, text);
        return 2;
    }
    const int kib = atoi(argv[2]);
    const int sum = UseStack(kib);
    printf("used %d KiB (%d)\n", kib, sum & 1);
    fflush(stdout);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
