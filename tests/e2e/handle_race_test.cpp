// Handles freed while another thread is in a call on them, through the
// Driver Manager with both libraries and the Driver Manager's threading level
// of the shipped driver templates, and with the driver loaded directly: the
// process lives on, and the calls that come after the free get
// SQL_INVALID_HANDLE. Each race runs many times in a
// child process, so an abort or a hang fails the test instead of the run.
// TV_RACE_ITERATIONS raises the count for a run by hand.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::InChild;

const char* kConnect = "DSN=testdsn;UID=app;PWD=app";
const char* kManyRows = "SELECT A.COLUMNNAME FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B";
// Derby counts the rows while the first one is fetched: one long SQLFetch.
const char* kLongFetch = "SELECT COUNT(*) FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B";

// The Driver Manager's threading level that the shipped templates set
// (TV_RACE_THREADING overrides it, to compare levels by hand).
std::string ShippedThreading() {
    if (const char* level = getenv("TV_RACE_THREADING")) return level;
    std::ifstream in(TV_PACKAGING_DIR "/tarvexu-odbcinst.ini.in");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threading=", 0) == 0) return line.substr(10);
    return "";
}

int Iterations(int ci) {
    const char* n = getenv("TV_RACE_ITERATIONS");
    return n != nullptr ? atoi(n) : ci;
}

// Fetches until a call does not succeed; `fetching` turns true after the
// first row.
void FetchAll(SQLRETURN (*fetch)(SQLHSTMT), SQLHSTMT st, std::atomic<bool>* fetching, SQLRETURN* last) {
    SQLRETURN rc;
    while ((rc = fetch(st)) == SQL_SUCCESS) *fetching = true;
    *fetching = true;
    *last = rc;
}

void WaitAndJitter(const std::atomic<bool>& fetching, std::mt19937* random) {
    while (!fetching) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 3000));
}

// Starts one SQLFetch on a thread of its own and returns once it has surely
// begun: 2 to 22 ms after the thread set off, so the Driver Manager's handle
// check is behind it before this thread frees or disconnects.
std::thread StartFetch(SQLHSTMT st, SQLRETURN* first, std::mt19937* random) {
    std::atomic<bool> fetching{false};
    std::thread a([st, first, &fetching] {
        fetching = true;  // the last touch of `fetching`: it goes out of scope soon after
        *first = SQLFetch(st);
    });
    while (!fetching) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + (*random)() % 20000));
    return a;
}

class HandleRace : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        threading_ = ShippedThreading();
        ASSERT_FALSE(threading_.empty()) << "no Threading line in the driver template";
        dsn_ = std::make_unique<fixture::DerbyDsn>(GetParam());
        std::ofstream(dsn_->odbc->dir + "/odbcinst.ini", std::ios::app) << "Threading=" << threading_ << "\n";
    }
    std::string threading_;
    std::unique_ptr<fixture::DerbyDsn> dsn_;
};

// Thread A is in one long SQLFetch (Derby counts the rows while the first is
// fetched); thread B frees the statement, which waits for the fetch, and then
// fetches on the freed handle itself. A makes no call once the free may have
// begun: unixODBC looks a handle up before it takes its lock, so a call that
// races the free of its own handle can land on the Driver Manager's freed
// record whatever the driver does (seen once in a loaded CI run). The driver's
// side of that race is drawn loaded directly, below.
TEST_P(HandleRace, FreeingAStatementWhileAnotherThreadFetches) {
    int iterations = Iterations(25);
    int status = InChild(600, [iterations] {
        fixture::Session s;
        if (!SQL_SUCCEEDED(s.Connect(kConnect))) return 10;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        for (int i = 0; i < iterations; ++i) {
            SQLHSTMT st = SQL_NULL_HSTMT;
            if (SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st) != SQL_SUCCESS) return 11;
            if (SQLExecDirect(st, (SQLCHAR*)kLongFetch, SQL_NTS) != SQL_SUCCESS) return 11;
            SQLRETURN first = SQL_ERROR;
            std::thread a = StartFetch(st, &first, &random);
            SQLRETURN freed = SQLFreeHandle(SQL_HANDLE_STMT, st);
            a.join();
            if (freed != SQL_SUCCESS) return 12;
            // SQL_INVALID_HANDLE when the free came first after all.
            if (first != SQL_SUCCESS && first != SQL_INVALID_HANDLE) return 13;
            if (SQLFetch(st) != SQL_INVALID_HANDLE) return 15;
        }
        // The connection is still good.
        return s.Exec("VALUES 1") == SQL_SUCCESS ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "Threading=" << threading_
                         << "; 10: no connection, 11: no statement, 12: the free failed, 13: the fetch "
                            "failed, 14: the connection broke, 15: a fetch after the free did not get "
                            "SQL_INVALID_HANDLE, -1: crashed or hung";
}

// The driver loaded directly, so nothing but the driver stands between the
// threads: thread A fetches row after row, thread B frees the statement under
// it, and A's calls after the free get SQL_INVALID_HANDLE.
TEST_P(HandleRace, FreeingAStatementUnderAnotherThreadsFetchesLoadedDirectly) {
    int iterations = Iterations(25);
    const char* library = GetParam();
    int status = InChild(600, [iterations, library] {
        fixture::Api api;
        if (!api.Load(library)) return 9;
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        api.allocHandle(SQL_HANDLE_DBC, env, &dbc);
        if (!SQL_SUCCEEDED(api.Connect(dbc, kConnect))) return 10;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        SQLHSTMT st = SQL_NULL_HSTMT;
        for (int i = 0; i < iterations; ++i) {
            if (api.allocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return 11;
            if (api.Exec(st, kManyRows) != SQL_SUCCESS) return 11;
            std::atomic<bool> fetching{false};
            SQLRETURN last = SQL_SUCCESS;
            std::thread a(FetchAll, api.fetch, st, &fetching, &last);
            WaitAndJitter(fetching, &random);
            SQLRETURN freed = api.freeHandle(SQL_HANDLE_STMT, st);
            a.join();
            if (freed != SQL_SUCCESS) return 12;
            // SQL_NO_DATA when the fetches ran through every row first.
            if (last != SQL_INVALID_HANDLE && last != SQL_NO_DATA) return 13;
        }
        if (api.allocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS ||
            api.Exec(st, "VALUES 1") != SQL_SUCCESS)
            return 14;
        api.freeHandle(SQL_HANDLE_STMT, st);
        api.disconnect(dbc);
        api.freeHandle(SQL_HANDLE_DBC, dbc);
        api.freeHandle(SQL_HANDLE_ENV, env);
        return 0;
    });
    EXPECT_EQ(status, 0) << "9: the library did not load, 10: no connection, 11: no statement, 12: the free "
                            "failed, 13: a fetch after the free did not get SQL_INVALID_HANDLE, 14: the "
                            "connection broke, -1: crashed or hung";
}

// Thread A is in a long SQLFetch; thread B cancels the statement (Derby
// cannot: HY018) and then disconnects, which waits for the fetch. (A call on
// the statement after the disconnect is the Driver Manager's to refuse, and
// unixODBC does not survive it: it is not made here.)
TEST_P(HandleRace, CancelAndDisconnectWhileAnotherThreadFetches) {
    int iterations = Iterations(25);
    int status = InChild(600, [iterations] {
        std::mt19937 random(static_cast<unsigned>(getpid()));
        SQLHENV env = SQL_NULL_HENV;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        for (int i = 0; i < iterations; ++i) {
            SQLHDBC dbc = SQL_NULL_HDBC;
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
            if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)kConnect, SQL_NTS, nullptr, 0,
                                                nullptr, SQL_DRIVER_NOPROMPT)))
                return 10;
            SQLHSTMT st = SQL_NULL_HSTMT;
            if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return 11;
            if (SQLExecDirect(st, (SQLCHAR*)kLongFetch, SQL_NTS) != SQL_SUCCESS) return 11;
            SQLRETURN first = SQL_ERROR;
            std::thread a = StartFetch(st, &first, &random);
            SQLCancel(st);
            SQLRETURN gone = SQLDisconnect(dbc);
            a.join();
            if (!SQL_SUCCEEDED(gone)) return 12;
            if (first != SQL_SUCCESS && first != SQL_ERROR) return 13;
            if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) return 14;
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return 0;
    });
    EXPECT_EQ(status, 0) << "Threading=" << threading_
                         << "; 10: no connection, 11: no statement, 12: the disconnect failed, 13: the fetch "
                            "ended otherwise, 14: the connection could not be freed, -1: crashed or hung";
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, HandleRace, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
