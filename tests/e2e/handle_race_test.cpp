// Handles freed while another thread is in a call on them, through the
// Driver Manager with both libraries and the Driver Manager's threading level
// of the shipped driver templates: the process lives on, and the calls that
// come after the free get SQL_INVALID_HANDLE. Each race runs many times in a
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
void FetchAll(SQLHSTMT st, std::atomic<bool>* fetching, SQLRETURN* last) {
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) == SQL_SUCCESS) *fetching = true;
    *fetching = true;
    *last = rc;
}

void WaitAndJitter(const std::atomic<bool>& fetching, std::mt19937* random) {
    while (!fetching) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 3000));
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

// Thread A fetches row after row; thread B frees the statement.
TEST_P(HandleRace, FreeingAStatementWhileAnotherThreadFetches) {
    int iterations = Iterations(25);
    int status = InChild(600, [iterations] {
        fixture::Session s;
        if (!SQL_SUCCEEDED(s.Connect(kConnect))) return 10;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        for (int i = 0; i < iterations; ++i) {
            SQLHSTMT st = SQL_NULL_HSTMT;
            if (SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st) != SQL_SUCCESS) return 11;
            if (SQLExecDirect(st, (SQLCHAR*)kManyRows, SQL_NTS) != SQL_SUCCESS) return 11;
            std::atomic<bool> fetching{false};
            SQLRETURN last = SQL_SUCCESS;
            std::thread a(FetchAll, st, &fetching, &last);
            WaitAndJitter(fetching, &random);
            SQLRETURN freed = SQLFreeHandle(SQL_HANDLE_STMT, st);
            a.join();
            if (freed != SQL_SUCCESS) return 12;
            // SQL_NO_DATA when the fetches ran through every row first.
            if (last != SQL_INVALID_HANDLE && last != SQL_NO_DATA) return 13;
        }
        // The connection is still good.
        return s.Exec("VALUES 1") == SQL_SUCCESS ? 0 : 14;
    });
    EXPECT_EQ(status, 0) << "Threading=" << threading_
                         << "; 10: no connection, 11: no statement, 12: the free failed, 13: a fetch after "
                            "the free did not get SQL_INVALID_HANDLE, 14: the connection broke, -1: crashed "
                            "or hung";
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
            std::atomic<bool> fetching{false};
            SQLRETURN first = SQL_ERROR;
            std::thread a([&] {
                fetching = true;
                first = SQLFetch(st);
            });
            while (!fetching) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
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
