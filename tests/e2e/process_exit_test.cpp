// A process may leave by exit() with its connections open. The driver then
// closes them while the process unloads it, on the main thread, after that
// thread's thread-local objects are gone: nothing the driver kept per
// thread may be used then. Each case runs in a child that leaves by exit(),
// through the Driver Manager and loaded directly.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"
#include "fixtures/vm_probe.h"

namespace {

class ProcessExit : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcessExit, ConnectionsLeftOpenAfterAParameterArrayCloseCleanly) {
    if (const std::string why = fixture::ForkedChildrenRefused(); !why.empty()) GTEST_SKIP() << why;
    fixture::DerbyDsn dsn(GetParam());
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "loaded directly" : "through the Driver Manager");
        const int status = fixture::InChild(
            240,
            [&] {
                fixture::Api api;
                if (direct && !api.Load(GetParam())) return 8;
                SQLHENV env = SQL_NULL_HENV;
                SQLHDBC first = SQL_NULL_HDBC, second = SQL_NULL_HDBC;
                SQLHSTMT st = SQL_NULL_HSTMT;
                api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
                api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
                api.allocHandle(SQL_HANDLE_DBC, env, &first);
                if (!SQL_SUCCEEDED(api.Connect(first, "DSN=testdsn"))) return 7;
                api.allocHandle(SQL_HANDLE_STMT, first, &st);
                const std::string table = direct ? "TD" : "TM";
                if (!SQL_SUCCEEDED(api.Exec(st, "CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY)")) ||
                    !SQL_SUCCEEDED(api.Exec(st, "INSERT INTO " + table + " VALUES (1)")))
                    return 6;
                // Row 1 fails on the key: the rows run again in smaller
                // sets, and the statement's parameter rows change hands.
                static SQLINTEGER ids[2] = {1, 2};
                static SQLUSMALLINT statuses[2] = {};
                api.setStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
                api.setStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
                if (api.bindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0,
                                      nullptr) != SQL_SUCCESS)
                    return 5;
                api.Exec(st, "INSERT INTO " + table + " VALUES (?)");
                if (statuses[0] != SQL_PARAM_ERROR || statuses[1] != SQL_PARAM_SUCCESS) return 4;
                api.allocHandle(SQL_HANDLE_DBC, env, &second);
                if (!SQL_SUCCEEDED(api.Connect(second, "DSN=testdsn"))) return 3;
                return 0;  // every handle left open
            },
            fixture::kLeaveByExit);
        EXPECT_EQ(status, 0) << "-1: the child crashed or hung at exit; 3-8: a step before it failed";
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ProcessExit, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
