// Memory and freeing time of many open statements, split by owner: N
// statements allocated, then each prepared with one parameter bound, then
// each executed with its cursor left open, then all freed oldest first,
// CYCLES times after one warm-up cycle. Each phase prints the bytes per
// statement it added: the C heap by the library that asked for it (when
// run with build/bench/libheap_by_owner.so preloaded; else the C heap as a
// whole) and the Java heap after full collections; the free prints its time.
// "kept" is what the cycle left behind, "since 1" what all cycles after the
// first left. Through the unixODBC Driver Manager with the wide library, or
// with `direct` the 8-bit library loaded and called without it (the driver's
// own share of the freeing time). Embedded Derby in a temporary directory.
// With `alloc` the statements are only allocated and freed: the rates of
// both with N statements live (the handle tables and, through the Driver
// Manager, its lists).
// Usage: [LD_PRELOAD=.../libheap_by_owner.so] stmt_memory [N=1000] [CYCLES=3] [direct] [alloc]
// HEAP_BY_OWNER_SITES=1 also lists the driver's bytes by call site
// (offsets into the library: addr2line -f -C -e LIB OFFSET).
#include <dlfcn.h>
#include <jni.h>
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "java_heap.h"

namespace {

constexpr int kRows = 1000;
constexpr int kOwners = 6;
constexpr int kSites = 256;

// The ODBC calls used here, taken from the Driver Manager or, with `direct`,
// from the driver itself.
struct Api {
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = SQLAllocHandle;
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = SQLFreeHandle;
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = SQLSetEnvAttr;
    SQLRETURN (*setConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = SQLSetConnectAttr;
    SQLRETURN(*driverConnect)
    (SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
     SQLUSMALLINT) = SQLDriverConnect;
    SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = SQLExecDirect;
    SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = SQLPrepare;
    SQLRETURN(*bindParameter)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN,
     SQLLEN*) = SQLBindParameter;
    SQLRETURN (*execute)(SQLHSTMT) = SQLExecute;
    SQLRETURN (*endTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = SQLEndTran;
    SQLRETURN (*disconnect)(SQLHDBC) = SQLDisconnect;

    bool LoadDriver(const char* path) {
        void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (lib == nullptr) return false;
        bool all = true;
        auto take = [&](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            if (p == nullptr) all = false;
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
        };
        take(allocHandle, "SQLAllocHandle");
        take(freeHandle, "SQLFreeHandle");
        take(setEnvAttr, "SQLSetEnvAttr");
        take(setConnectAttr, "SQLSetConnectAttr");
        take(driverConnect, "SQLDriverConnect");
        take(execDirect, "SQLExecDirect");
        take(prepare, "SQLPrepare");
        take(bindParameter, "SQLBindParameter");
        take(execute, "SQLExecute");
        take(endTran, "SQLEndTran");
        take(disconnect, "SQLDisconnect");
        return all;
    }
};
Api g_api;

SQLCHAR* Text(const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

void Ok(SQLRETURN rc, const char* what) {
    if (SQL_SUCCEEDED(rc)) return;
    fprintf(stderr, "stmt_memory: %s failed (%d)\n", what, rc);
    exit(1);
}

using ReadOwners = int (*)(long long*, const char* const**, long long*, uintptr_t*);
ReadOwners g_readOwners;
const char* const* g_ownerNames;

struct Snapshot {
    long long owners[kOwners] = {};
    long long sites[kSites] = {};
    uintptr_t siteOffsets[kSites] = {};
    int siteCount = 0;
    long long cHeap = 0;
    long long javaHeap = 0;
};

Snapshot Take() {
    Snapshot s;
    s.javaHeap = JavaHeapInUse();
    struct mallinfo2 m = mallinfo2();
    s.cHeap = static_cast<long long>(m.uordblks + m.hblkhd);
    if (g_readOwners != nullptr) s.siteCount = g_readOwners(s.owners, &g_ownerNames, s.sites, s.siteOffsets);
    return s;
}

void Print(const char* phase, const Snapshot& a, const Snapshot& b, int n) {
    auto per = [n](long long d) { return static_cast<double>(d) / n; };
    printf("%-10s", phase);
    if (g_ownerNames != nullptr) {
        for (int i = 1; i < kOwners; i++) printf(" %s %.0f", g_ownerNames[i], per(b.owners[i] - a.owners[i]));
        printf(" other %.0f", per(b.owners[0] - a.owners[0]));
    }
    printf(" | c_heap %.0f java_heap %.0f  (bytes/statement)\n", per(b.cHeap - a.cHeap),
           per(b.javaHeap - a.javaHeap));
    if (g_ownerNames != nullptr && getenv("HEAP_BY_OWNER_SITES") != nullptr) {
        for (int i = 0; i < b.siteCount; i++) {
            long long before = i < a.siteCount ? a.sites[i] : 0;
            if (b.sites[i] != before)
                printf("    %8.1f  driver+0x%lx\n", per(b.sites[i] - before),
                       static_cast<unsigned long>(b.siteOffsets[i]));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? atoi(argv[1]) : 1000;
    const int cycles = argc > 2 ? atoi(argv[2]) : 3;
    bool direct = false, allocOnly = false;
    for (int i = 3; i < argc; i++) {
        direct = direct || strcmp(argv[i], "direct") == 0;
        allocOnly = allocOnly || strcmp(argv[i], "alloc") == 0;
    }
    fixture::DerbyDsn dsn(TARVEXU_LIB);
    if (direct && !g_api.LoadDriver(TARVEX_LIB)) {
        fprintf(stderr, "stmt_memory: cannot load %s\n", TARVEX_LIB);
        return 1;
    }
    g_readOwners = reinterpret_cast<ReadOwners>(dlsym(RTLD_DEFAULT, "heap_by_owner_read"));
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    Ok(g_api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "SQLAllocHandle(ENV)");
    Ok(g_api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
       "SQLSetEnvAttr");
    Ok(g_api.allocHandle(SQL_HANDLE_DBC, env, &dbc), "SQLAllocHandle(DBC)");
    Ok(g_api.driverConnect(dbc, nullptr, Text("DSN=testdsn"), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
       "connect");
    Ok(g_api.setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
       "autocommit off");
    {
        SQLHSTMT st = SQL_NULL_HSTMT;
        Ok(g_api.allocHandle(SQL_HANDLE_STMT, dbc, &st), "SQLAllocHandle(STMT)");
        Ok(g_api.execDirect(st, Text("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))"),
                            SQL_NTS),
           "CREATE TABLE");
        SQLINTEGER id = 0;
        Ok(g_api.prepare(st, Text("INSERT INTO T VALUES (?, 'name')"), SQL_NTS), "SQLPrepare");
        Ok(g_api.bindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
           "SQLBindParameter");
        for (id = 1; id <= kRows; id++) Ok(g_api.execute(st), "INSERT");
        g_api.freeHandle(SQL_HANDLE_STMT, st);
        Ok(g_api.endTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "SQLEndTran");
    }
    using Start = void (*)();
    if (auto start = reinterpret_cast<Start>(dlsym(RTLD_DEFAULT, "heap_by_owner_start"))) start();

    printf(
        "# %d statements, %s\n", n,
        direct ? "the 8-bit library without the Driver Manager" : "through the Driver Manager, wide library");
    std::vector<SQLHSTMT> stmts(n);
    std::vector<SQLINTEGER> keys(n);
    Snapshot first;
    for (int c = 0; c <= cycles; c++) {
        const Snapshot s0 = Take();
        if (c == 1) first = s0;
        auto a0 = std::chrono::steady_clock::now();
        for (auto& st : stmts) Ok(g_api.allocHandle(SQL_HANDLE_STMT, dbc, &st), "SQLAllocHandle(STMT)");
        const double allocMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a0).count();
        const Snapshot s1 = Take();
        for (int i = 0; i < n && !allocOnly; i++) {
            keys[i] = i % kRows + 1;
            Ok(g_api.prepare(stmts[i], Text("SELECT ID, NAME FROM T WHERE ID = ?"), SQL_NTS), "SQLPrepare");
            Ok(g_api.bindParameter(stmts[i], 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &keys[i], 0,
                                   nullptr),
               "SQLBindParameter");
        }
        const Snapshot s2 = Take();
        for (auto& st : stmts)
            if (!allocOnly) Ok(g_api.execute(st), "SQLExecute");
        const Snapshot s3 = Take();
        auto t0 = std::chrono::steady_clock::now();
        for (auto& st : stmts) g_api.freeHandle(SQL_HANDLE_STMT, st);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        Ok(g_api.endTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "SQLEndTran");
        const Snapshot s4 = Take();
        if (c == 0) continue;  // warm-up: classes loaded, code compiled, caches filled
        printf("cycle %d: allocate %.1f ms (%.2f us/statement), free %.1f ms (%.2f us/statement)\n", c,
               allocMs, allocMs * 1000 / n, ms, ms * 1000 / n);
        Print("allocated", s0, s1, n);
        Print("prepared", s1, s2, n);
        Print("executed", s2, s3, n);
        Print("kept", s0, s4, n);
        Print("since 1", first, s4, n);
        fflush(stdout);
    }
    g_api.disconnect(dbc);
    g_api.freeHandle(SQL_HANDLE_DBC, dbc);
    g_api.freeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
