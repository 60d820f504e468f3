// Connecting to Derby through the Driver Manager with both libraries.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_place.h"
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

}  // namespace
