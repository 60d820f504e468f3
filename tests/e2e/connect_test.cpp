// Connecting to Derby through the Driver Manager with both libraries.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_place.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"
#include "fixtures/vm_probe.h"

namespace {

using fixture::Diag;
using fixture::Session;

class Connect : public ::testing::TestWithParam<const char*> {};

TEST_P(Connect, ByDataSourceAndByStringThenDisconnect) {
    fixture::DerbyDsn dsn(GetParam());
    Session s;
    SQLRETURN rc =
        SQLConnect(s.dbc, (SQLCHAR*)"testdsn", SQL_NTS, (SQLCHAR*)"app", SQL_NTS, (SQLCHAR*)"", SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, s.env, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_ENV, s.env);
    ASSERT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);

    // A second connection in the same process joins the running JVM.
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    std::string in = "DSN=testdsn;UID=app;PWD={p;w}";
    rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outLen,
                          SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
    std::string outStr(reinterpret_cast<char*>(out), outLen);
    EXPECT_NE(outStr.find("DSN=testdsn;"), std::string::npos) << outStr;
    EXPECT_NE(outStr.find("PWD={p;w}"), std::string::npos) << outStr;
    EXPECT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(s.dbc), SQL_ERROR);
}

TEST_P(Connect, AFailedConnectReportsDerbysDiagnosticOnTheConnection) {
    fixture::DerbyDsn dsn(GetParam());
    Session s;
    std::string in = "DSN=testdsn;URL={databaseName=" + dsn.dir + "/missing}";
    SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    EXPECT_EQ(rc, SQL_ERROR);
    std::string state;
    std::string text = Diag(SQL_HANDLE_DBC, s.dbc, &state);
    EXPECT_EQ(state, "XJ004") << text;  // Derby's own state for a missing database
    EXPECT_NE(text.find("[Zenquill]"), std::string::npos) << text;
    // The connection is still usable for a good connect afterwards.
    rc = SQLConnect(s.dbc, (SQLCHAR*)"testdsn", SQL_NTS, nullptr, 0, nullptr, 0);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
}

// Through the Driver Manager: a connection waits for the application's ODBC
// version, an ODBC 3.80 application connects, and freeing the environment
// while a connection is open is refused with HY010 and leaves it working.
TEST_P(Connect, TheEnvironmentWaitsForTheVersionAndOutlivesItsConnections) {
    fixture::DerbyDsn dsn(GetParam());
    {
        SQLHENV env = SQL_NULL_HENV;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        SQLHDBC dbc = SQL_NULL_HDBC;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
        std::string state;
        Diag(SQL_HANDLE_ENV, env, &state);
        EXPECT_EQ(state, "HY010");
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    Session s(SQL_OV_ODBC3_80);
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, s.env), SQL_ERROR);
    std::string state;
    Diag(SQL_HANDLE_ENV, s.env, &state);
    EXPECT_EQ(state, "HY010");
    EXPECT_EQ(s.Exec("VALUES 1"), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, s.env), SQL_ERROR) << "the connection handle is still allocated";
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Connect, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

class LaterConnects : public ::testing::TestWithParam<fixture::Place> {};

// With the default login time-out, a connect after the first starts no
// thread: neither one for the JDBC driver's login nor one for the driver's
// bound on the connect (a thread per connect cost several times the connect
// itself).
TEST_P(LaterConnects, StartNoThread) {
    fixture::DerbyPlace place(GetParam());
    ASSERT_TRUE(place.up());
    const std::string in = place.Connect();
    {
        Session first;
        ASSERT_TRUE(SQL_SUCCEEDED(first.Connect(in))) << Diag(SQL_HANDLE_DBC, first.dbc);
    }
    const long before = fixture::StartedJavaThreads();
    ASSERT_GE(before, 0);
    constexpr int kConnects = 20;
    for (int i = 0; i < kConnects; ++i) {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(in))) << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    // A thread or two the VM starts for its own ends may fall in the loop.
    EXPECT_LE(fixture::StartedJavaThreads() - before, 2)
        << "Java threads started over " << kConnects << " connects";
}

INSTANTIATE_TEST_SUITE_P(Places, LaterConnects, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

// A place, and whether the application loads the driver directly or goes
// through the Driver Manager.
struct Where {
    fixture::Place place;
    bool direct;
};

std::string WhereName(const ::testing::TestParamInfo<Where>& info) {
    return fixture::LibraryName(info.param.place.lib) +
           (info.param.place.network ? "_network" : "_embedded") + (info.param.direct ? "_direct" : "_dm");
}

// The application's connection, with autocommit off, to a table of three
// rows (k, v = 10 * k); another connection sets the table up and reads what
// the application's transactions left.
class DisconnectInTransaction : public ::testing::TestWithParam<Where> {
  protected:
    std::unique_ptr<fixture::DerbyPlace> place;
    std::unique_ptr<Session> other;
    fixture::Calls c;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    void SetUp() override {
        place = std::make_unique<fixture::DerbyPlace>(GetParam().place);
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        other = std::make_unique<Session>();
        ASSERT_TRUE(SQL_SUCCEEDED(other->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, other->dbc);
        ASSERT_EQ(other->Exec("CREATE TABLE dt (k INTEGER PRIMARY KEY, v INTEGER)"), SQL_SUCCESS);
        ASSERT_EQ(other->Exec("INSERT INTO dt VALUES (1, 10), (2, 20), (3, 30)"), SQL_SUCCESS);
        if (GetParam().direct) {
            ASSERT_TRUE(c.Load(GetParam().place.lib)) << dlerror();
        }
        c.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        c.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        c.allocHandle(SQL_HANDLE_DBC, env, &dbc);
        Open();
    }
    void TearDown() override {
        if (dbc != SQL_NULL_HDBC) {
            c.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            c.disconnect(dbc);
            c.freeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) c.freeHandle(SQL_HANDLE_ENV, env);
        other.reset();
        place.reset();
    }
    void Open() {
        ASSERT_TRUE(SQL_SUCCEEDED(c.Connect(dbc, place->Connect()))) << c.AllRecords(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(
            c.setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
    }
    SQLHSTMT Stmt() {
        SQLHSTMT st = SQL_NULL_HSTMT;
        EXPECT_EQ(c.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
        return st;
    }
    std::string Values() { return fixture::IntList(other->dbc, "SELECT v FROM dt ORDER BY k"); }
    // Prepared and freed, never run: the cursor looks its table's key up.
    void PrepareUnderKeyset(const char* sql) {
        SQLHSTMT st = Stmt();
        ASSERT_TRUE(SQL_SUCCEEDED(c.setStmtAttr(st, SQL_ATTR_CURSOR_TYPE,
                                                reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(c.Prepare(st, sql))) << c.AllRecords(SQL_HANDLE_STMT, st);
        c.freeHandle(SQL_HANDLE_STMT, st);
    }
};

// ODBC: SQLDisconnect with a transaction in process fails with 25000 and
// the connection stays connected, every statement as it was: a cursor goes
// on fetching into its bound column, a prepared statement runs with its
// bound parameter. Ended by a rollback, the disconnect succeeds and nothing
// of the transaction stays.
TEST_P(DisconnectInTransaction, IsRefusedAndLeavesEveryStatementAsItWas) {
    SQLHSTMT writer = Stmt(), prepared = Stmt(), cursor = Stmt();
    ASSERT_EQ(c.Exec(writer, "UPDATE dt SET v = v + 1"), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_STMT, writer);
    SQLINTEGER newValue = 99;
    ASSERT_EQ(c.Prepare(prepared, "UPDATE dt SET v = ? WHERE k = 3"), SQL_SUCCESS);
    ASSERT_EQ(
        c.bindParameter(prepared, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &newValue, 0, nullptr),
        SQL_SUCCESS);
    SQLINTEGER k = 0;
    ASSERT_EQ(c.bindCol(cursor, 1, SQL_C_SLONG, &k, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(c.Exec(cursor, "SELECT k FROM dt ORDER BY k"), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_STMT, cursor);
    ASSERT_EQ(c.fetch(cursor), SQL_SUCCESS);
    EXPECT_EQ(k, 1);

    std::string text;
    EXPECT_EQ(c.disconnect(dbc), SQL_ERROR);
    EXPECT_EQ(c.State(SQL_HANDLE_DBC, dbc, &text), "25000") << text;

    EXPECT_EQ(c.fetch(cursor), SQL_SUCCESS) << c.AllRecords(SQL_HANDLE_STMT, cursor);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(c.fetch(cursor), SQL_SUCCESS);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(c.fetch(cursor), SQL_NO_DATA);
    EXPECT_EQ(c.execute(prepared), SQL_SUCCESS) << c.AllRecords(SQL_HANDLE_STMT, prepared);
    SQLLEN rows = -1;
    EXPECT_EQ(c.rowCount(prepared, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(c.Exec(writer, "UPDATE dt SET v = 0 WHERE k = 1"), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_STMT, writer);

    ASSERT_EQ(c.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << c.AllRecords(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(c.disconnect(dbc), SQL_SUCCESS) << c.AllRecords(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(Values(), "10,20,30");
}

// With autocommit off, a connection whose transaction has ended, or never
// began, disconnects. A query alone begins one in Derby's count (it may
// hold locks until the transaction ends), and the database's verdict
// stands: the disconnect is refused until it is committed or rolled back.
// What the driver reads on its own account begins none: a statement only
// prepared, under a keyset-driven cursor that looks its table's key up.
TEST_P(DisconnectInTransaction, SucceedsOnceNoTransactionIsInProcess) {
    struct Case {
        const char* name;
        const char* sql;      // run (or only prepared) before the end, if any
        bool prepared;        // prepared under a keyset-driven cursor, never run
        SQLSMALLINT end;      // SQL_COMMIT, SQL_ROLLBACK, or -1: none
        const char* refusal;  // the disconnect's SQLSTATE before the end, "" when it succeeds
        const char* after;    // the values the other connection reads afterwards
        bool preparedAfter;   // a query prepared under a keyset-driven cursor after the end
    };
    const Case cases[] = {
        {"nothing run", nullptr, false, -1, "", "10,20,30"},
        {"a write committed", "UPDATE dt SET v = v + 1", false, SQL_COMMIT, "25000", "11,21,31", false},
        {"a write rolled back", "UPDATE dt SET v = v + 1", false, SQL_ROLLBACK, "25000", "10,20,30", false},
        {"a query committed", "SELECT k FROM dt", false, SQL_COMMIT, "25000", "10,20,30", false},
        {"a query only prepared", "SELECT k, v FROM dt", true, -1, "", "10,20,30", false},
        {"a write only prepared", "UPDATE dt SET v = v + 1", true, -1, "", "10,20,30", false},
        // The end ends the work the driver saw: what it reads afterwards
        // on its own account begins none.
        {"a write committed, then a query prepared", "UPDATE dt SET v = v + 1", false, SQL_COMMIT, "25000",
         "11,21,31", true},
        {"a write rolled back, then a query prepared", "UPDATE dt SET v = v + 1", false, SQL_ROLLBACK,
         "25000", "10,20,30", true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        if (dbc == SQL_NULL_HDBC) break;
        if (t.sql != nullptr) {
            if (t.prepared) {
                PrepareUnderKeyset(t.sql);
            } else {
                SQLHSTMT st = Stmt();
                ASSERT_TRUE(SQL_SUCCEEDED(c.Exec(st, t.sql))) << c.AllRecords(SQL_HANDLE_STMT, st);
                c.freeHandle(SQL_HANDLE_STMT, st);
            }
            if (*t.refusal != '\0') {
                EXPECT_EQ(c.disconnect(dbc), SQL_ERROR);
                EXPECT_EQ(c.State(SQL_HANDLE_DBC, dbc), t.refusal);
            }
        }
        if (t.end != -1) {
            ASSERT_EQ(c.endTran(SQL_HANDLE_DBC, dbc, t.end), SQL_SUCCESS)
                << c.AllRecords(SQL_HANDLE_DBC, dbc);
        }
        if (t.preparedAfter) PrepareUnderKeyset("SELECT k, v FROM dt");
        ASSERT_EQ(c.disconnect(dbc), SQL_SUCCESS) << c.AllRecords(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(Values(), t.after);
        ASSERT_EQ(other->Exec("UPDATE dt SET v = 10 * k"), SQL_SUCCESS);
        Open();
    }
}

std::vector<Where> AllWheres() {
    std::vector<Where> all;
    for (const fixture::Place& p : fixture::kPlaces)
        for (bool direct : {false, true}) all.push_back({p, direct});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, DisconnectInTransaction, ::testing::ValuesIn(AllWheres()), WhereName);

}  // namespace
