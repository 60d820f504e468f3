// The driver as a guest in the application's process, through the Driver
// Manager with both libraries: threads sharing one connection, SQLCancel and
// query time-outs, the application's signals, fork, and standard error.
// Whatever could hang runs in a child process or under a watchdog, so that a
// hang fails the test instead of blocking the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/time_budget.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::Diag;
using fixture::InChild;
using fixture::Session;
using fixture::State;
using fixture::Watchdog;
using Clock = std::chrono::steady_clock;

const char* kConnect = "DSN=testdsn;UID=app;PWD=app";

class Guest : public ::testing::TestWithParam<const char*> {};

// Every thread allocates, prepares, executes, fetches and frees its own
// statements on one shared connection, with the Driver Manager's default
// threading; each row must carry the thread's own value.
TEST_P(Guest, SixteenThreadsShareOneConnection) {
    fixture::DerbyDsn dsn(GetParam());
    Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(kConnect))) << Diag(SQL_HANDLE_DBC, s.dbc);
    constexpr int kThreads = 16, kCycles = 1000;
    std::atomic<int> failures{0};
    std::mutex firstLock;
    std::string first;
    auto fail = [&](const std::string& what) {
        if (failures++ == 0) {
            std::lock_guard<std::mutex> g(firstLock);
            first = what;
        }
    };
    {
        Watchdog dog(400, "the threads sharing a connection");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCycles && failures == 0; ++i) {
                    SQLHSTMT st = SQL_NULL_HSTMT;
                    if (SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st) != SQL_SUCCESS)
                        return fail("alloc: " + Diag(SQL_HANDLE_DBC, s.dbc));
                    SQLINTEGER in = t * 100000 + i, out = -1;
                    SQLLEN inInd = 0, outInd = 0;
                    SQLRETURN rc = SQLPrepare(st, (SQLCHAR*)"VALUES CAST(? AS INTEGER)", SQL_NTS);
                    if (rc == SQL_SUCCESS)
                        rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0,
                                              &inInd);
                    if (rc == SQL_SUCCESS) rc = SQLExecute(st);
                    if (rc == SQL_SUCCESS) rc = SQLFetch(st);
                    if (rc == SQL_SUCCESS) rc = SQLGetData(st, 1, SQL_C_SLONG, &out, 0, &outInd);
                    if (rc != SQL_SUCCESS)
                        fail("call: " + std::to_string(rc) + " " + Diag(SQL_HANDLE_STMT, st));
                    else if (out != in)
                        fail("wrong row: " + std::to_string(out) + " for " + std::to_string(in));
                    if (SQLFreeHandle(SQL_HANDLE_STMT, st) != SQL_SUCCESS) fail("free");
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(failures.load(), 0) << first;
}

// Derby cannot cancel a running statement (Statement.cancel is not
// supported, embedded or over the network): SQLCancel says so at once
// instead of waiting or pretending, and the query time-out still ends the
// query with HYT00.
void CancelDoesNotWaitOrPretend(const std::string& connect) {
    Session s, watcher;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(connect))) << Diag(SQL_HANDLE_DBC, s.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(watcher.Connect(connect))) << Diag(SQL_HANDLE_DBC, watcher.dbc);
    Watchdog dog(120, "the cancelled query");
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st), SQL_SUCCESS);
    // Long enough that a machine loaded far beyond its processors still sees
    // the query running and cancels well before it ends (10 s was not, once).
    ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, st);
    std::atomic<bool> finished{false};
    SQLRETURN runRc = SQL_SUCCESS;
    std::string runState;
    auto started = Clock::now();
    std::thread running([&] {
        runRc = SQLExecDirect(st,
                              (SQLCHAR*)"SELECT COUNT(*) FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B, SYS.SYSCOLUMNS C, "
                                        "SYS.SYSCOLUMNS D",
                              SQL_NTS);
        // Derby counts the rows as the first one is fetched.
        if (SQL_SUCCEEDED(runRc)) runRc = SQLFetch(st);
        finished = true;
    });
    // The query runs once Derby shows it as a transaction's statement to
    // another connection.
    bool seen = false;
    for (auto until = Clock::now() + std::chrono::seconds(fixture::Seconds(60));
         !seen && !finished && Clock::now() < until;) {
        seen = fixture::IntList(watcher.dbc,
                                "SELECT COUNT(*) FROM SYSCS_DIAG.TRANSACTION_TABLE "
                                "WHERE SQL_TEXT LIKE 'SELECT COUNT(*) FROM SYS.SYSCOLUMNS A,%'") == "1";
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << "the query was never seen running";
    auto asked = Clock::now();
    SQLRETURN cancelRc = SQLCancel(st);
    auto answered = Clock::now();
    // Once the query ends its own diagnostics replace the cancel's, so they
    // are read while it still runs.
    std::string cancelState = State(SQL_HANDLE_STMT, st);
    bool stillRunning = !finished.load();
    running.join();
    runState = State(SQL_HANDLE_STMT, st);
    auto ended = Clock::now();

    EXPECT_TRUE(stillRunning) << "the query ended before the cancel was read back";
    EXPECT_LT(answered - asked, std::chrono::seconds(fixture::Seconds(1)));
    EXPECT_EQ(cancelRc, SQL_ERROR);
    EXPECT_EQ(cancelState, "HY018");
    EXPECT_EQ(runRc, SQL_ERROR);
    EXPECT_EQ(runState, "HYT00") << Diag(SQL_HANDLE_STMT, st);
    EXPECT_LT(ended - started, std::chrono::seconds(fixture::Seconds(60)));
    // The statement and the connection stay usable.
    SQLINTEGER one = 0;
    SQLLEN ind = 0;
    SQLCloseCursor(st);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)"VALUES 1", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, st);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &one, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(one, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_P(Guest, CancelDoesNotWaitOrPretendAndTheTimeOutGivesHYT00) {
    fixture::DerbyDsn dsn(GetParam());
    CancelDoesNotWaitOrPretend(kConnect);
}

TEST_P(Guest, CancelAndTimeOutOverTheNetworkClient) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    CancelDoesNotWaitOrPretend("DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                               std::to_string(server.port()) + ";databaseName=netdb;createDatabase=create}");
}

std::atomic<int> g_signalsSeen{0};
void CountSignal(int sig) {
    g_signalsSeen |= 1 << sig;
}

// The application's handlers for SIGINT, SIGTERM and SIGHUP, installed before
// the first connect, still run afterwards, even when the JVM options do not
// ask for -Xrs.
TEST_P(Guest, TheApplicationKeepsItsSignals) {
    fixture::DerbyDsn dsn(GetParam());
    setenv("QRX_JVM_OPTS",
           fixture::WithTestJvmOpts("-Dderby.system.home=" + dsn.dir +
                                    " -Dderby.stream.error.file=" + dsn.dir + "/d.log")
               .c_str(),
           1);
    int status = InChild(120, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, CountSignal);
        Session s;
        if (!SQL_SUCCEEDED(s.Connect(kConnect))) return 10;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) kill(getpid(), sig);
        for (int i = 0; i < fixture::Millis(2000) / 10 &&
                        g_signalsSeen != ((1 << SIGINT) | (1 << SIGTERM) | (1 << SIGHUP));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return g_signalsSeen == ((1 << SIGINT) | (1 << SIGTERM) | (1 << SIGHUP)) ? 0 : 11;
    });
    EXPECT_EQ(status, 0) << "10: no connection, 11: a handler did not run, -1: killed by a signal or hung";
}

struct sigaction g_vmSegv;
void ChainToTheVm(int sig, siginfo_t* info, void* context) {
    g_vmSegv.sa_sigaction(sig, info, context);
}

// An application that installs its own SIGSEGV handler (a test framework
// does, per test) takes the Java VM's away: every connect afterwards warns
// with 01000 and a trace line naming the preload that keeps both; a connect
// with the VM's handler in place does not. The handler here passes every
// fault on to the VM's, so the VM keeps working while it is installed.
TEST_P(Guest, AReplacedFaultHandlerIsReportedAtConnect) {
    fixture::DerbyDsn dsn(GetParam());
    std::string trace = dsn.dir + "/trace.log", report = dsn.dir + "/report.txt";
    int status = InChild(120, [&] {
        setenv("QRX_DEBUGFILE", trace.c_str(), 1);
        std::ofstream out(report);
        Session first;
        if (first.Connect(kConnect) != SQL_SUCCESS) return 10;
        struct sigaction mine {};
        mine.sa_sigaction = ChainToTheVm;
        mine.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&mine.sa_mask);
        sigaction(SIGSEGV, &mine, &g_vmSegv);
        {
            Session second;
            if (second.Connect(kConnect) != SQL_SUCCESS_WITH_INFO) return 11;
            out << Diag(SQL_HANDLE_DBC, second.dbc) << "\n";
        }
        sigaction(SIGSEGV, &g_vmSegv, nullptr);
        Session third;
        if (third.Connect(kConnect) != SQL_SUCCESS) return 12;
        return 0;
    });
    ASSERT_EQ(status, 0) << "10: the first connect, 11: no warning with the handler replaced, 12: a warning "
                            "after it was put back, -1: crashed or hung";
    std::string warning;
    std::ifstream in(report);
    std::getline(in, warning);
    EXPECT_EQ(warning.substr(0, 5), "01000") << warning;
    for (const char* part : {"SIGSEGV", "LD_PRELOAD=$JAVA_HOME/lib/libjsig.so"})
        EXPECT_NE(warning.find(part), std::string::npos) << warning;
    std::stringstream text;
    text << std::ifstream(trace).rdbuf();
    EXPECT_NE(text.str().find("The Java VM's handler for SIGSEGV was replaced"), std::string::npos);
}

// A child forked after the parent connected is told at once that it must be
// a fresh process, for a new connection and for one it inherited.
TEST_P(Guest, AForkedChildGetsADiagnosticInsteadOfAHang) {
    fixture::DerbyDsn dsn(GetParam());
    Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(kConnect))) << Diag(SQL_HANDLE_DBC, s.dbc);
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)"VALUES 1", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLCloseCursor(st), SQL_SUCCESS);
    std::string report = testing::TempDir() + "/fork-report-" + std::to_string(getpid());
    int status = InChild(60, [&] {
        std::ofstream out(report);
        Session child;
        if (child.Connect(kConnect) != SQL_ERROR) return 10;
        out << Diag(SQL_HANDLE_DBC, child.dbc) << "\n";
        if (SQLExecDirect(st, (SQLCHAR*)"VALUES 1", SQL_NTS) != SQL_ERROR) return 11;
        out << Diag(SQL_HANDLE_STMT, st) << "\n";
        out.close();
        // A normal exit unloads the driver, which must not try to close the
        // inherited connection through Java either.
        exit(0);
    });
    ASSERT_EQ(status, 0) << "10: the child connected, 11: the inherited statement ran, -1: hung";
    std::ifstream in(report);
    std::string connectDiag, stmtDiag;
    std::getline(in, connectDiag);
    std::getline(in, stmtDiag);
    for (const std::string& d : {connectDiag, stmtDiag}) {
        EXPECT_EQ(d.substr(0, 5), "HY000") << d;
        EXPECT_NE(d.find("does not survive fork"), std::string::npos) << d;
    }
    // The parent goes on as before.
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"VALUES 1", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// With no trace configured nothing reaches the application's standard
// error: not the catalog rows the cursor library reads, not a failed
// connect, not a statement refused on a read-only connection.
TEST_P(Guest, NothingReachesStandardError) {
    fixture::DerbyDsn dsn(GetParam());
    std::string errFile = dsn.dir + "/stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    FILE* capture = fopen(errFile.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    dup2(fileno(capture), 2);
    {
        Session bad;
        std::string missing = std::string("DSN=testdsn;URL={databaseName=") + dsn.dir + "/missing}";
        EXPECT_EQ(bad.Connect(missing), SQL_ERROR);
    }
    {
        Session s;
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect(kConnect))) << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE T1 (A INT PRIMARY KEY, B VARCHAR(10))")));
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
        EXPECT_EQ(SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)"T1", SQL_NTS, nullptr, 0), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, st);
        int rows = 0;
        while (SQLFetch(st) == SQL_SUCCESS) ++rows;
        EXPECT_EQ(rows, 2);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        // A keyset cursor runs through the cursor library, which reads the
        // table's columns itself.
        SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
        SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT A, B FROM T1", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_ACCESS_MODE,
                                    reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
                  SQL_SUCCESS);
        s.Exec("INSERT INTO T1 VALUES (1, 'x')");
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(capture);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "");
}

// A wide argument that cannot be converted for lack of memory fails the call
// with HY001; it never reaches the driver as if it had been left out.
TEST_P(Guest, AWideArgumentThatCannotBeConvertedGivesHY001) {
    if (fixture::LibraryName(GetParam()) != "tarvexu") GTEST_SKIP() << "wide entry points only";
    fixture::DerbyDsn dsn(GetParam());
    int status = InChild(120, [] {
        Session s;
        if (!SQL_SUCCEEDED(s.Connect(kConnect))) return 10;
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st) != SQL_SUCCESS) return 10;
        std::vector<SQLWCHAR> sql(64u << 20, u'A');
        sql.back() = 0;
        rlimit saved{};
        getrlimit(RLIMIT_AS, &saved);
        rlimit tight = saved;
        tight.rlim_cur = fixture::AddressSpace() + (16u << 20);
        setrlimit(RLIMIT_AS, &tight);
        SQLRETURN rc = SQLPrepareW(st, sql.data(), SQL_NTS);
        setrlimit(RLIMIT_AS, &saved);
        if (rc != SQL_ERROR) return 11;
        if (State(SQL_HANDLE_STMT, st) != "HY001") return 12;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10: no statement, 11: the call did not fail, 12: not HY001, -1: crashed or hung";
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Guest, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
