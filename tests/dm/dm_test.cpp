// Each library through the real unixODBC Driver Manager, from an 8-bit and a
// wide application.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fixtures/child_process.h"
#include "fixtures/odbc_config.h"

namespace {

struct Case {
    const char* lib;
    bool wideApp;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.lib << (c.wideApp ? " (wide)" : " (8-bit)");
}

std::string Narrow(const SQLWCHAR* w) {
    std::string s;
    while (*w) s += static_cast<char>(*w++);
    return s;
}

class ThroughDriverManager : public ::testing::TestWithParam<Case> {};

TEST_P(ThroughDriverManager, HandlesAttributesAndTheDiagnosticOfAFailedConnect) {
    fixture::OdbcConfig cfg(GetParam().lib);
    // No archive directory is configured, so the connect fails before any
    // Java virtual machine is started.
    setenv("QRX_REGISTRY", (cfg.dir + "/no-registry.ini").c_str(), 1);
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    SQLINTEGER version = 0;
    ASSERT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC3);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    // Connecting loads the driver, which cannot reach a database here.
    SQLRETURN rc;
    if (GetParam().wideApp) {
        SQLWCHAR dsn[] = {'t', 'e', 's', 't', 'd', 's', 'n', 0};
        rc = SQLConnectW(dbc, dsn, SQL_NTS, nullptr, 0, nullptr, 0);
    } else {
        rc = SQLConnect(dbc, (SQLCHAR*)"testdsn", SQL_NTS, nullptr, 0, nullptr, 0);
    }
    EXPECT_EQ(rc, SQL_ERROR);

    std::string state, message, fieldState;
    if (GetParam().wideApp) {
        SQLWCHAR st[6], msg[512], fst[6];
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, 512, &len), SQL_SUCCESS);
        state = Narrow(st);
        message = Narrow(msg);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, fst, sizeof fst, &len)));
        fieldState = Narrow(fst);
    } else {
        SQLCHAR st[6], msg[512], fst[6];
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, &len), SQL_SUCCESS);
        state = reinterpret_cast<char*>(st);
        message = reinterpret_cast<char*>(msg);
        ASSERT_TRUE(
            SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, fst, sizeof fst, &len)));
        fieldState = reinterpret_cast<char*>(fst);
    }
    // The cause comes first, then the driver's own word for the failure.
    EXPECT_EQ(state, "HY000");
    EXPECT_EQ(fieldState, "HY000");
    EXPECT_NE(message.find("No directory of the JDBC archives configured"), std::string::npos) << message;
    EXPECT_NE(message.find("no-registry.ini"), std::string::npos) << message;
    SQLCHAR st[6], msg[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 2, st, &native, msg, sizeof msg, &len), SQL_SUCCESS);
    EXPECT_NE(
        std::string(reinterpret_cast<char*>(msg)).find("[Kestrane][ODBC]Unable to allocate server handle"),
        std::string::npos)
        << msg;

    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A connect that has to prompt (SQL_DRIVER_COMPLETE, a user name but no
// password) in a process with no terminal, as a service runs: nobody can be
// asked, and the application learns why (IM008), instead of an SQL_NO_DATA
// that reads as a user's cancel. The prompt comes before any database is
// reached.
TEST_P(ThroughDriverManager, APromptWithNoTerminalFailsWithIM008) {
    fixture::OdbcConfig cfg(GetParam().lib, "UID=app\n");
    const bool wideApp = GetParam().wideApp;
    const int status = fixture::InChild(120, [wideApp] {
        if (setsid() < 0) return 10;  // leaves the controlling terminal behind
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        // The Driver Manager lets a prompt through only with a window handle.
        const auto window = reinterpret_cast<SQLHWND>(1);
        SQLRETURN rc;
        std::string state, message;
        if (wideApp) {
            SQLWCHAR in[] = {'D', 'S', 'N', '=', 't', 'e', 's', 't', 'd', 's', 'n', 0};
            rc = SQLDriverConnectW(dbc, window, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_COMPLETE);
            SQLWCHAR st[6], msg[512];
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, 512, &len) != SQL_SUCCESS) return 11;
            state = Narrow(st);
            message = Narrow(msg);
        } else {
            rc = SQLDriverConnect(dbc, window, (SQLCHAR*)"DSN=testdsn", SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_COMPLETE);
            SQLCHAR st[6], msg[512];
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, st, &native, msg, sizeof msg, &len) != SQL_SUCCESS)
                return 11;
            state = reinterpret_cast<char*>(st);
            message = reinterpret_cast<char*>(msg);
        }
        printf("rc %d, %s %s\n", rc, state.c_str(), message.c_str());
        if (rc != SQL_ERROR) return 12;
        if (state != "IM008") return 13;
        if (message.find("Dialog failed: the login prompt needs a terminal") == std::string::npos) return 14;
        return 0;
    });
    EXPECT_EQ(status, 0)
        << "10: setsid, 11: no record, 12: not SQL_ERROR, 13: not IM008, 14: no reason given";
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ThroughDriverManager,
                         ::testing::Values(Case{TARVEXU_LIB, true}, Case{TARVEXU_LIB, false},
                                           Case{TARVEX_LIB, true}, Case{TARVEX_LIB, false}),
                         [](const auto& info) {
                             std::string lib =
                                 std::string(info.param.lib).find("tarvexu") != std::string::npos ? "tarvexu"
                                                                                                  : "tarvex";
                             return lib + (info.param.wideApp ? "_wide_app" : "_narrow_app");
                         });

}  // namespace
