// Statements through the Driver Manager against Derby: prepare and execute,
// counts, native SQL, more results, cancel, close, and Derby's errors on the
// statement handle.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

class Statements : public fixture::ConnectedStatement {
protected:
    SQLRETURN Exec(const char* sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
    }
    void Ok(const char* sql) { ASSERT_TRUE(SQL_SUCCEEDED(Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt); }
    SQLLEN Rows() {
        SQLLEN n = -9;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS);
        return n;
    }
};

TEST_P(Statements, DataChangesReportTheirRowCounts) {
    Ok("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Ok("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    EXPECT_EQ(Rows(), 3);
    Ok("UPDATE t SET name = 'x' WHERE id >= 2");
    EXPECT_EQ(Rows(), 2);
    Ok("DELETE FROM t WHERE id = 1");
    EXPECT_EQ(Rows(), 1);
    // A prepared statement executes again with the same result.
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"UPDATE t SET name = 'y'", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Rows(), 2);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Rows(), 2);
}

TEST_P(Statements, PreparedQueriesAreDescribed) {
    Ok("CREATE TABLE p (id INTEGER, name VARCHAR(20), price DECIMAL(10,2))");
    SQLSMALLINT n = -1;
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"SELECT id, name, price FROM p WHERE id = ? AND name <> ?", SQL_NTS),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO p VALUES (1, 'a', 2.5)", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
}

TEST_P(Statements, DerbyErrorsReachTheStatementAndLeaveItUsable) {
    Ok("CREATE TABLE e (id INTEGER PRIMARY KEY)");
    Ok("INSERT INTO e VALUES (1)");
    struct Case {
        const char* sql;
        const char* state;
    } cases[] = {
        {"SELEC 1 FROM e", "42X01"},
        {"SELECT * FROM missing_table", "42X05"},
        {"INSERT INTO e VALUES (1)", "23505"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exec(c.sql), SQL_ERROR) << c.sql;
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), c.state) << c.sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    Ok("INSERT INTO e VALUES (2)");
    EXPECT_EQ(Rows(), 1);
}

// Nesting this deep overflows the thread stack of the database's compiler
// on an ordinary thread, and the database ends the whole connection for
// it: the driver compiles such statements on a stack that holds them.
TEST_P(Statements, ADeeplyNestedStatementRunsAndLeavesTheConnectionUsable) {
    const std::string nested = std::string(20000, '(') + "1" + std::string(20000, ')');
    for (const std::string& sql : {"VALUES " + nested, "SELECT " + nested + " FROM SYSIBM.SYSDUMMY1"}) {
        ASSERT_EQ(Exec(sql.c_str()), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER v = 0;
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, 1);
    }
    // A prepared one too, and the connection is still there afterwards.
    SQLFreeStmt(stmt, SQL_CLOSE);
    const std::string sql = "VALUES " + nested + " + ?";
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    Ok("VALUES 1");
    SQLUINTEGER dead = 7;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE);
}

TEST_P(Statements, NativeSqlCursorCloseAndCancel) {
    SQLCHAR out[256];
    SQLINTEGER len = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLNativeSql(dbc, (SQLCHAR*)"SELECT {fn UCASE('a')} FROM SYSIBM.SYSDUMMY1", SQL_NTS,
                                           out, sizeof out, &len)))
        << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_GT(len, 0);

    Ok("SELECT * FROM SYSIBM.SYSDUMMY1");
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    // The Driver Manager answers SQLCancel's warning itself; the driver's
    // own answer is checked where it is called directly.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
}

TEST_P(Statements, MoreResultsWalksAProceduresResultSets) {
    std::string install = std::string("CALL SQLJ.INSTALL_JAR('") + TV_AGENT_PROCS_JAR + "', 'APP.AGENTPROCS', 0)";
    Ok(install.c_str());
    Ok("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', 'APP.AGENTPROCS')");
    Ok("CREATE PROCEDURE TWORESULTS() LANGUAGE JAVA PARAMETER STYLE JAVA READS SQL DATA "
       "DYNAMIC RESULT SETS 2 EXTERNAL NAME 'kestrane.fixtures.AgentProcs.twoResults'");
    Ok("{call TWORESULTS()}");
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    EXPECT_GT(n, 0);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLNumResultCols(stmt, &n), SQL_SUCCESS);
    EXPECT_GT(n, 0);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Statements, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
