// The dispatcher, handle records and diagnostics, driven through the entry
// points with the fake agent standing in for the database.
#include "odbc/dispatch.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixtures/fake_agent.h"
#include "fixtures/thread_state.h"
#include "fixtures/time_budget.h"
#include "odbc/diag.h"
#include "odbc/handles_ops.h"

namespace {

// An operation that fails without a call below, as one the library lacks would.
SQLRETURN NotBuilt(ConnRec* rec) {
    if (rec != nullptr) rec->h.errorCode = StatusCode(Status::NotAnswered);
    return SQL_ERROR;
}
const TypedOp<&NotBuilt> kUnbuilt{"Unbuilt", "", 1, HK_CONN};

struct Handles : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    std::string State(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec = 1) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR msg[512];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(type, h, rec, state, &native, msg, sizeof msg, &len);
        return rc == SQL_NO_DATA ? "NO_DATA" : reinterpret_cast<char*>(state);
    }
    SQLHSTMT Statement() {
        fake::Connect(dbc);
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        return stmt;
    }
};

TEST_F(Handles, InvalidForeignAndFreedHandlesAreRefused) {
    EXPECT_EQ(SQLDisconnect(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLDisconnect(reinterpret_cast<SQLHDBC>(0x12345)), SQL_INVALID_HANDLE);
    // An environment handle used as a connection, and the reverse.
    EXPECT_EQ(SQLDisconnect(reinterpret_cast<SQLHDBC>(env)), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeEnv(reinterpret_cast<SQLHENV>(dbc)), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLAllocHandle(5, env, nullptr), SQL_INVALID_HANDLE);
    SQLHDBC second = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocConnect(env, &second), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeConnect(second), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(second), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, second, 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
}

TEST_F(Handles, NullOutputPointersGiveArgumentErrors) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_ENV, env), "HY009");
}

// A connection that is connected keeps its environment too.
TEST_F(Handles, AnEnvironmentStaysWhileAConnectionIsConnected) {
    fake::Connect(dbc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_ENV, env), "HY010");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << "the connection is still open";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Handles, EnvironmentAttributesAndVersions) {
    SQLINTEGER v = 0;
    ASSERT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 3);
    // The environment's connection took the version in force: it stays.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_ENV, env), "HY011");
    // A version the driver does not know is taken as said and keeps 3.
    SQLHENV fresh = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &fresh), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    SQLGetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    EXPECT_EQ(v, 3);
    SQLFreeHandle(SQL_HANDLE_ENV, fresh);
    SQLSetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(0), 0);
    SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &v, 0, nullptr);
    EXPECT_EQ(v, 0);
    SQLHENV old = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocEnv(&old), SQL_SUCCESS);
    SQLGetEnvAttr(old, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr);
    EXPECT_EQ(v, 2);
    SQLFreeEnv(old);
}

TEST_F(Handles, UnbuiltOperationsAnswerIM001) {
    EXPECT_EQ(Dispatch(kUnbuilt, reinterpret_cast<uintptr_t>(dbc)), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "IM001");
}

// What a stub may pass for an implementation's parameter. A looser rule (any
// convertible type) would let a swapped or mistyped argument compile again.
static_assert(kArgFits<SQLSMALLINT, SQLSMALLINT> && kArgFits<SQLLEN*, SQLLEN*>);
static_assert(!kArgFits<SQLSMALLINT, SQLUSMALLINT> && !kArgFits<SQLUSMALLINT, SQLSMALLINT>);
static_assert(!kArgFits<SQLINTEGER, SQLSMALLINT> && !kArgFits<SQLSMALLINT, int>);
static_assert(!kArgFits<SQLLEN*, SQLULEN*> && !kArgFits<SQLPOINTER, SQLLEN*>);
// 8-bit text may come as SQLCHAR*, never as UTF-16 and never losing const.
static_assert(kArgFits<const char*, SQLCHAR*> && kArgFits<char*, SQLCHAR*>);
static_assert(!kArgFits<const char*, SQLWCHAR*> && !kArgFits<char*, const SQLCHAR*>);

// Every argument reaches a typed implementation at its own type and value,
// the extremes of each width included.
struct Received {
    SQLSMALLINT small;
    SQLUSMALLINT usmall;
    SQLINTEGER integer;
    SQLLEN len;
    SQLULEN ulen;
    SQLPOINTER pointer;
    char mode;
};
Received g_received;
SQLRETURN Receive(ConnRec*, SQLSMALLINT small, SQLUSMALLINT usmall, SQLINTEGER integer, SQLLEN len,
                  SQLULEN ulen, SQLPOINTER pointer, char mode) {
    g_received = {small, usmall, integer, len, ulen, pointer, mode};
    return SQL_SUCCESS;
}
const TypedOp<&Receive> kReceive{"Receive", "", 1, HK_CONN};

TEST_F(Handles, TypedArgumentsArriveAtTheirOwnWidth) {
    int marker = 0;
    ASSERT_EQ(Dispatch(kReceive, reinterpret_cast<uintptr_t>(dbc), SQLSMALLINT(SQL_NTS), SQLUSMALLINT(65535),
                       SQLINTEGER(INT32_MIN), SQLLEN(-5), ~SQLULEN(0), static_cast<SQLPOINTER>(&marker), 'W'),
              SQL_SUCCESS);
    EXPECT_EQ(g_received.small, SQL_NTS);
    EXPECT_EQ(g_received.usmall, 65535);
    EXPECT_EQ(g_received.integer, INT32_MIN);
    EXPECT_EQ(g_received.len, -5);
    EXPECT_EQ(g_received.ulen, ~SQLULEN(0));
    EXPECT_EQ(g_received.pointer, &marker);
    EXPECT_EQ(g_received.mode, 'W');
}

TEST_F(Handles, StatementNeedsAnOpenConnection) {
    SQLHSTMT stmt = reinterpret_cast<SQLHSTMT>(1);
    EXPECT_EQ(SQLAllocStmt(dbc, &stmt), SQL_ERROR);
    EXPECT_EQ(stmt, static_cast<SQLHSTMT>(SQL_NULL_HSTMT));
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "08003");
}

TEST_F(Handles, StatementLifecycleAndFreeStmtOptions) {
    SQLHSTMT stmt = Statement();
    EXPECT_EQ(SQLFreeStmt(stmt, 4), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY092");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    SQLHDESC ard = SQL_NULL_HDESC;
    // Implicit descriptors exist as handles of their own kind (made when
    // first asked for).
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ard) >> 32, 4u);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DESC, ard, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    int frees = fake::Instance().frees;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(fake::Instance().frees, frees + 1);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
}

// The connection keeps its statements in a list: freeing the newest, the
// oldest and one between must leave the others for the disconnect to free,
// each once.
TEST_F(Handles, StatementsFreedInAnyOrderLeaveTheRestToTheDisconnect) {
    SQLHSTMT stmts[5] = {Statement()};
    for (int i = 1; i < 5; i++) ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmts[i]), SQL_SUCCESS);
    for (int i : {4, 0, 2}) ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmts[i]), SQL_SUCCESS);
    int frees = fake::Instance().frees;
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(fake::Instance().frees, frees + 2);
    for (SQLHSTMT s : stmts) EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_INVALID_HANDLE);
}

TEST_F(Handles, CallsOnABusyConnectionWaitAndDiagnosticsDoNot) {
    SQLHSTMT stmt = Statement();
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(other, 9), SQL_ERROR);
    auto& agent = fake::Instance();
    agent.entered.Reset();
    agent.release.Reset();
    agent.blockFree = true;
    std::thread running([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS); });
    ASSERT_TRUE(agent.entered.Wait(5000));
    // Reading diagnostics never waits for the running call.
    EXPECT_EQ(State(SQL_HANDLE_STMT, other), "HY092");
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "NO_DATA");
    EXPECT_EQ(SQLFreeEnv(env), SQL_ERROR);
    // Another statement of the connection waits its turn; the statement being
    // freed is found gone once its turn comes.
    SQLRETURN otherRc = SQL_ERROR, goneRc = SQL_ERROR;
    fixture::WaitingCall waiting([&] { otherRc = SQLFreeStmt(other, SQL_CLOSE); });
    std::thread gone([&] { goneRc = SQLFreeStmt(stmt, SQL_CLOSE); });
    EXPECT_TRUE(waiting.Asleep()) << "the other statement's call did not wait";
    agent.blockFree = false;
    agent.release.Set();
    running.join();
    waiting.Join();
    gone.join();
    EXPECT_EQ(otherRc, SQL_SUCCESS);
    EXPECT_EQ(goneRc, SQL_INVALID_HANDLE);
    EXPECT_EQ(State(SQL_HANDLE_ENV, env), "HY010");
    // The call that ran cleared the earlier diagnostics.
    EXPECT_EQ(State(SQL_HANDLE_STMT, other), "NO_DATA");
}

// A thread's next call on the statement it called last takes only the
// connection's lock: what it remembers must give way to what other threads
// did meanwhile (the statement freed, its handle given to a new statement,
// the whole connection freed and made again) and to a call running on the
// connection.
TEST_F(Handles, AStatementCalledAgainIsFoundAsItIsNow) {
    auto& agent = fake::Instance();
    SQLHSTMT stmt = Statement();
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    std::thread([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS); }).join();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);

    // A freed slot goes to a later statement: the same handle names it.
    SQLHSTMT first = Statement(), again = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLFreeStmt(first, SQL_CLOSE), SQL_SUCCESS);
    std::thread([&] {
        ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, first), SQL_SUCCESS);
        // Slots freed earlier are taken first.
        for (int i = 0; i < 1000 && again != first; ++i)
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &again), SQL_SUCCESS);
        ASSERT_EQ(again, first);
        ASSERT_EQ(SQLFreeStmt(again, SQL_CLOSE), SQL_SUCCESS);
    }).join();
    ASSERT_EQ(SQLSetStmtAttr(again, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(24), 0), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, again);
    std::thread([&] {
        SQLULEN bindType = 0;
        EXPECT_EQ(SQLGetStmtAttr(again, SQL_ATTR_ROW_BIND_TYPE, &bindType, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(bindType, 24u);
    }).join();

    // A call running on the connection in another thread: the next call on
    // the statement this thread remembers waits for it.
    SQLHSTMT freed = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &freed), SQL_SUCCESS);
    agent.entered.Reset();
    agent.release.Reset();
    agent.blockFree = true;
    std::atomic<bool> remembered{false}, busy{false};
    SQLRETURN waitedRc = SQL_ERROR;
    fixture::WaitingCall waiting([&] {
        EXPECT_EQ(SQLFreeStmt(again, SQL_CLOSE), SQL_SUCCESS);
        remembered = true;
        while (!busy) std::this_thread::yield();
        waitedRc = SQLFreeStmt(again, SQL_CLOSE);
    });
    while (!remembered) std::this_thread::yield();
    std::thread running([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, freed), SQL_SUCCESS); });
    ASSERT_TRUE(agent.entered.Wait(5000));
    busy = true;
    EXPECT_TRUE(waiting.Asleep()) << "the call ran beside the one running on its connection";
    agent.blockFree = false;
    agent.release.Set();
    running.join();
    waiting.Join();
    EXPECT_EQ(waitedRc, SQL_SUCCESS);

    // The connection freed and another made in its place: the statement this
    // thread remembers is gone with it.
    std::thread([&] {
        ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        fake::Connect(dbc);
    }).join();
    EXPECT_EQ(SQLFreeStmt(again, SQL_CLOSE), SQL_INVALID_HANDLE);
    SQLHSTMT fresh = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(fresh, SQL_CLOSE), SQL_SUCCESS);
}

// SQLCancel from another thread while the statement is being freed: it
// finds the handle gone at once, never the record that is being deleted.
TEST_F(Handles, CancelDuringAFreeFindsTheHandleGone) {
    SQLHSTMT stmt = Statement();
    auto& agent = fake::Instance();
    agent.entered.Reset();
    agent.release.Reset();
    agent.blockFree = true;
    std::thread freeing([&] { EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS); });
    ASSERT_TRUE(agent.entered.Wait(5000));
    std::atomic<bool> answered{false};
    SQLRETURN cancelRc = SQL_SUCCESS;
    std::thread cancelling([&] {
        cancelRc = SQLCancel(stmt);
        answered = true;
    });
    for (int i = 0; i < fixture::Millis(30000) / 10 && !answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool answeredWhileFreeing = answered;
    agent.blockFree = false;
    agent.release.Set();
    freeing.join();
    cancelling.join();
    EXPECT_TRUE(answeredWhileFreeing) << "SQLCancel waited for the free";
    EXPECT_EQ(cancelRc, SQL_INVALID_HANDLE);
}

// SQLEndTran on the environment commits each connection under that
// connection's lock: while one commit is slow, other threads still allocate
// and free handles.
TEST_F(Handles, AnEnvironmentCommitBlocksNoOtherThread) {
    fake::Connect(dbc);
    SQLHDBC second = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
    fake::Connect(second);
    auto& agent = fake::Instance();
    agent.entered.Reset();
    agent.release.Reset();
    agent.blockCommit = true;
    int commits = agent.commits;
    SQLRETURN endRc = SQL_ERROR;
    std::thread committing([&] { endRc = SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); });
    ASSERT_TRUE(agent.entered.Wait(5000));
    std::atomic<bool> done{false};
    std::thread other([&] {
        SQLHDBC third = SQL_NULL_HDBC;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &third), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, third), SQL_SUCCESS);
        done = true;
    });
    for (int i = 0; i < fixture::Millis(30000) / 10 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool doneDuringCommit = done;
    agent.blockCommit = false;
    agent.release.Set();
    committing.join();
    other.join();
    EXPECT_TRUE(doneDuringCommit) << "allocating a handle waited for the commit";
    EXPECT_EQ(endRc, SQL_SUCCESS);
    EXPECT_EQ(agent.commits, commits + 2);
    // A freed connection is skipped; the call still commits the rest.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(agent.commits, commits + 3);
}

// Implementations that throw, as an allocation deep below may.
SQLRETURN ThrowBadAlloc(StmtRec*) {
    throw std::bad_alloc();
}
SQLRETURN ThrowOther(ConnRec*) {
    throw std::runtime_error("x");
}
const TypedOp<&ThrowBadAlloc> kThrowsBadAlloc{"ThrowsBadAlloc", "", 1, HK_STMT};
const TypedOp<&ThrowOther> kThrowsOther{"ThrowsOther", "", 1, HK_CONN};

TEST_F(Handles, AnExceptionBelowTheDispatcherBecomesADiagnosticAndReleasesTheConnection) {
    SQLHSTMT stmt = Statement();
    EXPECT_EQ(Dispatch(kThrowsBadAlloc, reinterpret_cast<uintptr_t>(stmt)), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY001");
    EXPECT_EQ(Dispatch(kThrowsOther, reinterpret_cast<uintptr_t>(dbc)), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "HY000");
    // The connection is free again: a call from another thread gets through.
    std::thread later([&] { EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS); });
    later.join();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// In ODBC 3 a cancel with nothing running or awaited has no effect.
TEST_F(Handles, CancelOnAnIdleStatementHasNoEffect) {
    SQLHSTMT stmt = Statement();
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "NO_DATA");
    EXPECT_EQ(SQLCancel(reinterpret_cast<SQLHSTMT>(0x30099)), SQL_INVALID_HANDLE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Handles, SQLErrorConsumesRecordsAndFollowsTheOdbcVersion) {
    SQLHENV env2 = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocEnv(&env2), SQL_SUCCESS);  // ODBC 2 application
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocConnect(env2, &dbc2), SQL_SUCCESS);
    fake::Connect(dbc2);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(dbc2, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, 9), SQL_ERROR);

    SQLCHAR state[6];
    SQLINTEGER native = -1;
    SQLCHAR msg[256];
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, msg, sizeof msg, &len),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "S1092");
    EXPECT_STREQ(reinterpret_cast<char*>(msg), "[Kestrane][ODBC][Driver]Option type out of range");
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(reinterpret_cast<char*>(msg))));
    EXPECT_EQ(native, 0);
    EXPECT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, msg, sizeof msg, &len),
              SQL_NO_DATA);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
    EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, state, &native, msg, sizeof msg, &len), SQL_INVALID_HANDLE);

    // The same failure in an ODBC 3 environment reads HY092.
    SQLHSTMT stmt3 = Statement();
    ASSERT_EQ(SQLFreeStmt(stmt3, 9), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt3), "HY092");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt3);
    SQLFreeStmt(stmt, SQL_DROP);
    SQLFreeConnect(dbc2);
    SQLFreeEnv(env2);
}

TEST_F(Handles, DiagnosticRecordsAndFields) {
    SQLHSTMT stmt = Statement();
    ASSERT_EQ(SQLFreeStmt(stmt, 9), SQL_ERROR);
    SQLCHAR msg[64];
    SQLSMALLINT len = 0;
    std::string full = "[Kestrane][ODBC][Driver]Option type out of range";
    // One byte short: cut by one character, full length reported.
    SQLCHAR state[6];
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, msg,
                            static_cast<SQLSMALLINT>(full.size()), &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg)), full.substr(0, full.size() - 1));
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, nullptr, msg, sizeof msg, &len), SQL_NO_DATA);
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, msg, -1, &len), SQL_ERROR);

    SQLINTEGER number = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    SQLLEN rows = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    char text[128];
    SQLSMALLINT tl = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, text, sizeof text, &tl),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "HY092");
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &tl),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "ISO 9075");
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, 10, &tl),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(tl, static_cast<SQLSMALLINT>(full.size()));
    // Reading leaves the record in place.
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 1);
    SQLWCHAR wide[64];
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, wide, sizeof wide, &tl),
              SQL_SUCCESS);
    EXPECT_EQ(tl, 10);
    EXPECT_EQ(wide[0], u'H');
    EXPECT_EQ(wide[5], 0);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Handles, WideDiagRecReportsCharacters) {
    ASSERT_EQ(Dispatch(kUnbuilt, reinterpret_cast<uintptr_t>(dbc)), SQL_ERROR);
    SQLWCHAR state[6];
    SQLWCHAR msg[8];
    SQLSMALLINT len = 0;
    SQLINTEGER native = 1;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, 8, &len), SQL_SUCCESS_WITH_INFO);
    std::string full = "[Kestrane][ODBC][Driver]Driver does not support this function";
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(msg[6], u'a');
    EXPECT_EQ(msg[7], 0);
    EXPECT_EQ(state[0], u'I');
    EXPECT_EQ(state[4], u'1');
    EXPECT_EQ(native, 0);
}

// The wide calls stage each record's text in a buffer of their own: a record
// read after a longer one (the same buffer again, as the allocator hands it
// back) ends where its own text ends, through SQLGetDiagRecW and SQLErrorW.
TEST_F(Handles, WideDiagnosticsEndWhereTheirOwnTextEnds) {
    SQLHSTMT stmt = Statement();
    StmtRec* rec = LookupStmt(reinterpret_cast<uintptr_t>(stmt));
    ASSERT_NE(rec, nullptr);
    PushStatusMessage(&rec->h, Status::General, " " + std::string(6000, 'x'));
    PushStatusMessage(&rec->h, Status::General, " short");
    PushStatusMessage(&rec->h, Status::General);
    std::string texts[3];
    for (SQLSMALLINT i = 0; i < 3; ++i) {
        std::string text(8000, '\0');
        SQLSMALLINT len = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(i + 1), nullptr, nullptr,
                                reinterpret_cast<SQLCHAR*>(text.data()), 8000, &len),
                  SQL_SUCCESS);
        texts[i] = text.substr(0, static_cast<size_t>(len));
    }
    ASSERT_GT(texts[0].size(), 6000u);
    auto expectText = [](const SQLWCHAR* got, SQLSMALLINT len, const std::string& want) {
        ASSERT_EQ(len, static_cast<SQLSMALLINT>(want.size()));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got)),
                  std::u16string(want.begin(), want.end()));
    };
    static SQLWCHAR msg[8000];
    SQLWCHAR state[6];
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 0; i < 3; ++i) {
        std::fill(std::begin(msg), std::end(msg), SQLWCHAR{'?'});
        ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, static_cast<SQLSMALLINT>(i + 1), state, nullptr, msg,
                                 8000, &len),
                  SQL_SUCCESS);
        expectText(msg, len, texts[i]);
    }
    for (const std::string& want : texts) {
        std::fill(std::begin(msg), std::end(msg), SQLWCHAR{'?'});
        ASSERT_EQ(SQLErrorW(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, nullptr, msg, 8000, &len),
                  SQL_SUCCESS);
        expectText(msg, len, want);
    }
    EXPECT_EQ(SQLErrorW(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, nullptr, msg, 8000, &len), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
