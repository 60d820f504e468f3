// Whether a statement is a query, however its text is spelled: leading
// blanks, a newline, a comment, a parenthesis, VALUES. The answer shows in a
// parameter array of a query (one result set per row, and the rows processed)
// and in SQL_DIAG_DYNAMIC_FUNCTION(_CODE). Through the Driver Manager with
// both libraries, embedded and through the network server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

class StatementKind : public fixture::PlaceStatementTest {
  protected:
    void Reset() {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, fixture::P(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    }
    // The statement's dynamic function, as text and as code.
    std::pair<std::string, SQLINTEGER> Function() {
        SQLCHAR text[64] = "?";
        SQLSMALLINT len = 0;
        SQLINTEGER code = -1;
        EXPECT_EQ(
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &len),
            SQL_SUCCESS);
        EXPECT_EQ(
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_SUCCESS);
        return {reinterpret_cast<char*>(text), code};
    }
};

// The same query spelled every way a query may start.
const char* const kQueryShapes[] = {
    "SELECT CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1",
    " SELECT CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1",
    "\n  select CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1",
    "-- the value back\nSELECT CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1",
    "/* the value back */ SELECT CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1",
    "(SELECT CAST(? AS INTEGER) FROM SYSIBM.SYSDUMMY1)",
    "VALUES CAST(? AS INTEGER)",
    "values(CAST(? AS INTEGER))",
};

// Three rows of parameters: every row runs and has its result set, in row
// order, whatever the spelling. The first row runs at SQLExecute, each later
// one at the SQLMoreResults that reaches its result: until then its status is
// SQL_PARAM_UNUSED and the processed count leaves it out. A row the operation
// array leaves out is neither run nor counted.
TEST_P(StatementKind, AQueryArrayAnswersEveryRow) {
    for (const char* sql : kQueryShapes) {
        for (const bool skipSecond : {false, true}) {
            SCOPED_TRACE(std::string(sql) + (skipSecond ? " (row 2 ignored)" : ""));
            Reset();
            SQLINTEGER values[3] = {7, 8, 9};
            SQLLEN ind[3] = {0, 0, 0};
            SQLUSMALLINT status[3] = {99, 99, 99};
            SQLUSMALLINT operation[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
            SQLULEN processed = 0;
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, fixture::P(3), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, skipSecond ? operation : nullptr, 0);
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, ind),
                SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
                << Diag(SQL_HANDLE_STMT, stmt);
            const SQLULEN rows = skipSecond ? 2 : 3;
            const SQLUSMALLINT second = skipSecond ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS;
            EXPECT_EQ(processed, 1u);
            EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3),
                      (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED}));
            std::vector<SQLINTEGER> seen;
            SQLRETURN more = SQL_SUCCESS;
            while (SQL_SUCCEEDED(more)) {
                SQLINTEGER v = 0;
                SQLLEN vi = 0;
                while (SQLFetch(stmt) == SQL_SUCCESS) {
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &vi)));
                    seen.push_back(v);
                }
                more = SQLMoreResults(stmt);
            }
            EXPECT_EQ(more, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(seen,
                      skipSecond ? (std::vector<SQLINTEGER>{7, 9}) : (std::vector<SQLINTEGER>{7, 8, 9}));
            EXPECT_EQ(processed, rows);
            EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3),
                      (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, second, SQL_PARAM_SUCCESS}));
        }
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
}

// A later row of a query's array that the database refuses fails when it
// runs, at SQLMoreResults: its status says so (never success beforehand),
// its records carry its row number and 01S01, and the rows after it do not
// run. A cursor closed before the later rows ran leaves them unused.
TEST_P(StatementKind, AQueryArrayRowFailsWhenItRuns) {
    const SQLUSMALLINT S = SQL_PARAM_SUCCESS, U = SQL_PARAM_UNUSED, E = SQL_PARAM_ERROR;
    // SMALLINT cannot hold the third value.
    SQLINTEGER values[4] = {7, 8, 100000, 9};
    SQLLEN ind[4] = {0, 0, 0, 0};
    SQLUSMALLINT status[4];
    SQLULEN processed = 0;
    const auto statuses = [&] { return std::vector<SQLUSMALLINT>(status, status + 4); };
    // The value of the current result, or -1.
    const auto value = [&] {
        SQLINTEGER v = -1;
        SQLLEN vi = 0;
        if (SQLFetch(stmt) != SQL_SUCCESS || !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &vi)))
            return -1;
        return static_cast<int>(v);
    };
    for (const bool closeEarly : {false, true}) {
        SCOPED_TRACE(closeEarly ? "closed after the first result" : "every result");
        Reset();
        std::fill(std::begin(status), std::end(status), SQLUSMALLINT{99});
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, fixture::P(4), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, ind),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT CAST(? AS SMALLINT) FROM SYSIBM.SYSDUMMY1", SQL_NTS),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(processed, 1u);
        EXPECT_EQ(statuses(), (std::vector<SQLUSMALLINT>{S, U, U, U}));
        EXPECT_EQ(value(), 7);
        if (closeEarly) {
            ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
            EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
            EXPECT_EQ(processed, 1u);
            EXPECT_EQ(statuses(), (std::vector<SQLUSMALLINT>{S, U, U, U}));
            continue;
        }
        ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(processed, 2u);
        EXPECT_EQ(statuses(), (std::vector<SQLUSMALLINT>{S, S, U, U}));
        EXPECT_EQ(value(), 8);
        ASSERT_EQ(SQLMoreResults(stmt), SQL_ERROR);
        EXPECT_EQ(processed, 3u);
        EXPECT_EQ(statuses(), (std::vector<SQLUSMALLINT>{S, S, E, U}));
        std::vector<std::pair<std::string, SQLLEN>> records;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, nullptr, 0, &len) == SQL_NO_DATA)
                break;
            SQLLEN row = 0;
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
            records.emplace_back(reinterpret_cast<char*>(state), row);
        }
        EXPECT_EQ(records, (std::vector<std::pair<std::string, SQLLEN>>{{"22003", 3}, {"01S01", 3}}));
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
        EXPECT_EQ(processed, 3u);
        EXPECT_EQ(statuses(), (std::vector<SQLUSMALLINT>{S, S, E, U}));
    }
}

// SQLGetDiagField's dynamic function names a query as a SELECT cursor in
// every spelling, and no other statement so.
TEST_P(StatementKind, TheDynamicFunctionNamesEveryQueryShape) {
    Reset();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"CREATE TABLE SK (ID INTEGER)", SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Function(), (std::pair<std::string, SQLINTEGER>{"", 0}));
    const std::pair<std::string, SQLINTEGER> query{"SELECT CURSOR", SQL_DIAG_SELECT_CURSOR};
    const std::pair<std::string, SQLINTEGER> other{"", 0};
    const struct {
        const char* sql;
        std::pair<std::string, SQLINTEGER> function;
    } cases[] = {
        {"SELECT ID FROM SK", query},
        {"  SELECT ID FROM SK", query},
        {"\nSELECT ID FROM SK", query},
        {"\t-- a note\n  SELECT ID FROM SK", query},
        {"/* a note */SELECT ID FROM SK", query},
        {"( SELECT ID FROM SK )", query},
        {"((SELECT ID FROM SK))", query},
        {"VALUES 1", query},
        {" values (1, 2)", query},
        {"INSERT INTO SK VALUES 1", other},
        {"INSERT INTO SK SELECT ID FROM SK", other},
        {" UPDATE SK SET ID = 2", other},
        {"-- SELECT\nDELETE FROM SK WHERE ID = 3", other},
        {"/* SELECT */ DELETE FROM SK", other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Reset();
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Function(), c.function);
        // Prepared and not run, the statement already answers.
        Reset();
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Function(), c.function);
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, StatementKind, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
