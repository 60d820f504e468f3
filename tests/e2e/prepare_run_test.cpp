// A statement's life from SQLPrepare to its last result, through the Driver
// Manager with both libraries, embedded and over the network server:
// prepared statements outlive commit and rollback, statements of any kind
// are described before they run, and a procedure's output values end its
// results.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "fixtures/derby_place.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

class PrepareRun : public fixture::PlaceTest {
  protected:
    SQLHDBC dbc() const { return session->dbc; }
    void Ok(const char* sql) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(session->Exec(sql, &state))) << sql << ": " << state;
    }
    SQLHSTMT Stmt() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc(), &s), SQL_SUCCESS);
        return s;
    }
    void InstallProcedures() {
        const std::string install =
            std::string("CALL SQLJ.INSTALL_JAR('") + TV_AGENT_PROCS_JAR + "', 'APP.AGENTPROCS', 0)";
        Ok(install.c_str());
        Ok("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', 'APP.AGENTPROCS')");
    }
};

// One integer from column 1 of the next row, or -1.
SQLINTEGER NextInt(SQLHSTMT s) {
    SQLINTEGER v = -1;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLFetch(s)) || !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &ind))) return -1;
    return v;
}

// A transfer loop's statements, prepared once: each SQLExecute after a
// commit or a rollback runs (the Driver Manager does not mark them
// unprepared), an open cursor is closed by either, and the rows are those
// the transactions kept.
TEST_P(PrepareRun, PreparedStatementsOutliveCommitAndRollback) {
    for (SQLUSMALLINT info : {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR}) {
        SQLUSMALLINT v = 99;
        ASSERT_EQ(SQLGetInfo(dbc(), info, &v, sizeof v, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, SQL_CB_CLOSE) << info;
    }
    Ok("CREATE TABLE moved (id INTEGER)");
    ASSERT_EQ(SQLSetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    SQLHSTMT insert = Stmt(), count = Stmt();
    SQLINTEGER id = 0;
    ASSERT_EQ(SQLPrepare(insert, (SQLCHAR*)"INSERT INTO moved VALUES (?)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, insert);
    ASSERT_EQ(SQLBindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(count, (SQLCHAR*)"SELECT COUNT(*) FROM moved", SQL_NTS), SQL_SUCCESS);
    int kept = 0;
    for (id = 1; id <= 6; ++id) {
        SCOPED_TRACE("row " + std::to_string(id));
        ASSERT_EQ(SQLExecute(insert), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, insert);
        // The count's cursor is open when the transaction ends.
        ASSERT_EQ(SQLExecute(count), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, count);
        EXPECT_EQ(NextInt(count), kept + 1);
        const bool commit = id % 2 == 0;
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc(), commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, dbc());
        if (commit) ++kept;
        // Closed: no fetch from it, but it runs again without SQLPrepare.
        EXPECT_EQ(SQLFetch(count), SQL_ERROR);
        ASSERT_EQ(SQLExecute(count), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, count);
        EXPECT_EQ(NextInt(count), kept);
        EXPECT_EQ(SQLFreeStmt(count, SQL_CLOSE), SQL_SUCCESS);
    }
    SQLEndTran(SQL_HANDLE_DBC, dbc(), SQL_COMMIT);
    SQLSetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
    EXPECT_EQ(fixture::IntList(dbc(), "SELECT id FROM moved ORDER BY id"), "2,4,6");
    SQLFreeHandle(SQL_HANDLE_STMT, insert);
    SQLFreeHandle(SQL_HANDLE_STMT, count);
}

// Statements whose first word the driver does not classify are prepared by
// SQLPrepare: described before they run, bound, then run; one the database
// cannot prepare still runs at SQLExecute and fails there.
TEST_P(PrepareRun, StatementsOfAnyKindAreDescribedBeforeTheyRun) {
    SQLHSTMT s = Stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"VALUES (1, 'two')", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    SQLSMALLINT cols = -1;
    ASSERT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(cols, 2);
    SQLCHAR name[32] = "";
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(s, 2, name, sizeof name, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, s);
    EXPECT_TRUE(type == SQL_CHAR || type == SQL_WCHAR) << type;
    EXPECT_EQ(size, 3u);
    SQLINTEGER one = 0;
    char two[8] = "";
    SQLLEN ind[2] = {};
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &one, 0, &ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, two, sizeof two, &ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(one, 1);
    EXPECT_STREQ(two, "two");
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLFreeStmt(s, SQL_CLOSE);

    // DDL is described as no result, and runs at SQLExecute only.
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"CREATE TABLE later (id INTEGER)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLNumResultCols(s, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(fixture::IntList(dbc(), "SELECT COUNT(*) FROM later"), "42X05");
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(fixture::IntList(dbc(), "SELECT COUNT(*) FROM later"), "0");

    // The database will not prepare it: SQLPrepare succeeds, SQLExecute says why.
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"DROP TABLE nosuch", SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(State(s), "42Y55");
    Ok("DROP TABLE later");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Output values of several types arrive with SQLExecute, and SQLMoreResults
// then says there is nothing more; with a result set first, the outputs come
// when SQLMoreResults passes the last result.
TEST_P(PrepareRun, MoreResultsAfterOutputParametersEnds) {
    InstallProcedures();
    Ok("CREATE PROCEDURE TYPEDOUTS(OUT I INT, OUT L BIGINT, OUT D DOUBLE, OUT N DECIMAL(9,2), "
       "OUT S VARCHAR(20), OUT TS TIMESTAMP, OUT DT DATE) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
       "EXTERNAL NAME 'kestrane.fixtures.AgentProcs.typedOuts'");
    Ok("CREATE PROCEDURE OUTANDRESULT(OUT N INT) LANGUAGE JAVA PARAMETER STYLE JAVA READS SQL DATA "
       "DYNAMIC RESULT SETS 1 EXTERNAL NAME 'kestrane.fixtures.AgentProcs.outAndResult'");
    SQLHSTMT s = Stmt();
    SQLINTEGER i = 0;
    SQLBIGINT l = 0;
    double d = 0;
    char n[16] = "", str[24] = "";
    SQL_TIMESTAMP_STRUCT ts{};
    SQL_DATE_STRUCT dt{};
    SQLLEN ind[7] = {};
    struct Out {
        SQLSMALLINT c;
        SQLSMALLINT sql;
        SQLULEN size;
        SQLSMALLINT digits;
        void* value;
        SQLLEN length;
    } outs[] = {
        {SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0},
        {SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &l, 0},
        {SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0},
        {SQL_C_CHAR, SQL_DECIMAL, 9, 2, n, sizeof n},
        {SQL_C_CHAR, SQL_VARCHAR, 20, 0, str, sizeof str},
        {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &ts, sizeof ts},
        {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &dt, sizeof dt},
    };
    for (SQLUSMALLINT k = 0; k < std::size(outs); ++k)
        ASSERT_EQ(SQLBindParameter(s, k + 1, SQL_PARAM_OUTPUT, outs[k].c, outs[k].sql, outs[k].size,
                                   outs[k].digits, outs[k].value, outs[k].length, &ind[k]),
                  SQL_SUCCESS)
            << k + 1 << ": " << Diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"{call TYPEDOUTS(?, ?, ?, ?, ?, ?, ?)}", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, s);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        i = 0;
        str[0] = '\0';
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(i, 7);
        EXPECT_EQ(l, 10000000001LL);
        EXPECT_EQ(d, 2.5);
        EXPECT_STREQ(n, "12.34");
        EXPECT_STREQ(str, "seven");
        EXPECT_EQ(ind[4], 5);
        EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20240229);
        EXPECT_EQ(ts.hour * 10000 + ts.minute * 100 + ts.second, 235958);
        EXPECT_EQ(ts.fraction, 500000000u);
        EXPECT_EQ(dt.year * 10000 + dt.month * 100 + dt.day, 20240229);
        EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, s);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    s = Stmt();
    SQLINTEGER count = -1;
    SQLLEN countInd = 0;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &count, 0, &countInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"{call OUTANDRESULT(?)}", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(NextInt(s), 1);
    EXPECT_EQ(NextInt(s), 2);
    EXPECT_EQ(NextInt(s), 3);
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Every row of the statement's result as text: columns joined by '|', rows by
// ';', NULL as '-'.
std::string RowsAsText(SQLHSTMT s) {
    SQLSMALLINT cols = 0;
    if (SQLNumResultCols(s, &cols) != SQL_SUCCESS) return "no columns: " + Diag(SQL_HANDLE_STMT, s);
    std::string text;
    for (SQLRETURN rc = SQLFetch(s); rc != SQL_NO_DATA; rc = SQLFetch(s)) {
        if (rc != SQL_SUCCESS) return text + " fetch: " + Diag(SQL_HANDLE_STMT, s);
        if (!text.empty()) text += ';';
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            char value[512] = "";
            SQLLEN ind = 0;
            if (SQLGetData(s, c, SQL_C_CHAR, value, sizeof value, &ind) != SQL_SUCCESS)
                return text + " get: " + Diag(SQL_HANDLE_STMT, s);
            if (c > 1) text += '|';
            text += ind == SQL_NULL_DATA ? std::string("-") : std::string(value);
        }
    }
    return text;
}

// One handle runs queries again and again: the same query with other keys
// (a NULL after a value, a shorter value after a longer), a query prepared
// in its place with a wider column, other column counts and types, a block
// of several rows. Each run reads its own values, none of the run before.
TEST_P(PrepareRun, QueriesRunAgainOnOneHandleReadTheirOwnValues) {
    Ok("CREATE TABLE shapes (id INTEGER PRIMARY KEY, v VARCHAR(4), w VARCHAR(300), d DECIMAL(9,2))");
    const std::string wide(300, 'w');
    Ok(("INSERT INTO shapes VALUES (1, 'abcd', 'x', 1.50), (2, NULL, '" + wide +
        "', NULL), (3, 'z', NULL, -7.25)")
           .c_str());
    const struct {
        const char* sql;
        SQLINTEGER key;
        std::string rows;
    } steps[] = {
        {"SELECT v FROM shapes WHERE id = ?", 1, "abcd"},
        {"SELECT v FROM shapes WHERE id = ?", 2, "-"},
        {"SELECT v FROM shapes WHERE id = ?", 3, "z"},
        {"SELECT v FROM shapes WHERE id = ?", 1, "abcd"},
        {"SELECT w FROM shapes WHERE id = ?", 2, wide},
        {"SELECT w FROM shapes WHERE id = ?", 1, "x"},
        {"SELECT id, v, d FROM shapes WHERE id = ?", 3, "3|z|-7.25"},
        {"SELECT d, id FROM shapes WHERE id = ?", 1, "1.50|1"},
        {"SELECT id, v FROM shapes WHERE id >= ? ORDER BY id", 2, "2|-;3|z"},
        {"SELECT id, v FROM shapes WHERE id >= ? ORDER BY id", 1, "1|abcd;2|-;3|z"},
        {"SELECT v FROM shapes WHERE id = ?", 3, "z"},
    };
    SQLHSTMT s = Stmt();
    SQLINTEGER key = 0;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
              SQL_SUCCESS);
    const char* prepared = "";
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.sql) + " with " + std::to_string(step.key));
        if (strcmp(prepared, step.sql) != 0) {
            ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)step.sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
            prepared = step.sql;
        }
        key = step.key;
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        SQLLEN count = 0;
        ASSERT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(RowsAsText(s), step.rows);
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Two handles of one thread run text parameters again and again, turn
// about: values of one length after another, a NULL after a value, a
// shorter value, a statement run directly between prepared runs. Each run
// reads the rows of its own value, whatever the run before on either
// handle sent.
TEST_P(PrepareRun, ParametersRunAgainOnTwoHandlesTakeEachRunsOwnValues) {
    Ok("CREATE TABLE keyed (id INTEGER PRIMARY KEY, k VARCHAR(8))");
    Ok("INSERT INTO keyed VALUES (1, 'aaaa'), (2, 'bbbb'), (3, NULL), (4, 'cc')");
    const char* const sql[] = {"SELECT id FROM keyed WHERE k = ?",
                               "SELECT id FROM keyed WHERE k <> ? ORDER BY id"};
    const struct {
        int handle;
        const char* value;  // NULL: the parameter is NULL
        bool direct;        // SQLExecDirect instead of the prepared statement
        const char* rows;
    } steps[] = {
        {0, "aaaa", false, "1"}, {1, "aaaa", false, "2;4"},  {0, "bbbb", false, "2"},
        {0, nullptr, false, ""}, {1, "bbbb", false, "1;4"},  {0, "cc", false, "4"},
        {1, nullptr, false, ""}, {1, "cccc", true, "1;2;4"}, {0, "aaaa", false, "1"},
        {1, "cc", false, "1;2"}, {0, "bbbb", false, "2"},
    };
    SQLHSTMT h[2] = {Stmt(), Stmt()};
    char value[2][9] = {};
    SQLLEN ind[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SQLBindParameter(h[i], 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, value[i],
                                   sizeof value[i], &ind[i]),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(h[i], (SQLCHAR*)sql[i], SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, h[i]);
    }
    for (const auto& step : steps) {
        const int i = step.handle;
        SCOPED_TRACE(std::string(sql[i]) + " with " + (step.value != nullptr ? step.value : "NULL"));
        snprintf(value[i], sizeof value[i], "%s", step.value != nullptr ? step.value : "zzzz");
        ind[i] = step.value != nullptr ? SQL_NTS : SQL_NULL_DATA;
        const SQLRETURN rc = step.direct ? SQLExecDirect(h[i], (SQLCHAR*)sql[i], SQL_NTS) : SQLExecute(h[i]);
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, h[i]);
        EXPECT_EQ(RowsAsText(h[i]), step.rows);
        ASSERT_EQ(SQLFreeStmt(h[i], SQL_CLOSE), SQL_SUCCESS);
        // A statement run directly is no longer prepared.
        if (step.direct) {
            ASSERT_EQ(SQLPrepare(h[i], (SQLCHAR*)sql[i], SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, h[i]);
        }
    }
    for (SQLHSTMT s : h) SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// What SQLColAttribute answers of a query's columns, from the metadata
// the prepare read: labels, nullability and the flags the database gives
// (an identity column auto-increments, text is case-sensitive, a LOB is
// searchable with LIKE only), the same before the query runs, after it
// ran, and for the same text run directly on another handle.
TEST_P(PrepareRun, ColumnAttributesAnswerWhatTheDatabaseSaysBeforeAndAfterTheRun) {
    Ok("CREATE TABLE described (id INTEGER GENERATED ALWAYS AS IDENTITY, name VARCHAR(20) NOT NULL, "
       "amount DECIMAL(9,2), doc CLOB(1K), raw BLOB(1K))");
    Ok("INSERT INTO described (name, amount) VALUES ('one', 1.25)");
    const char* sql = "SELECT id, name, amount, doc, raw, id + 1 AS later FROM described";
    const struct {
        const char* label;
        SQLLEN autoUnique, caseSensitive, searchable, nullable;
    } columns[] = {
        {"ID", SQL_TRUE, SQL_FALSE, SQL_PRED_SEARCHABLE, SQL_NO_NULLS},
        {"NAME", SQL_FALSE, SQL_TRUE, SQL_PRED_SEARCHABLE, SQL_NO_NULLS},
        {"AMOUNT", SQL_FALSE, SQL_FALSE, SQL_PRED_SEARCHABLE, SQL_NULLABLE},
        {"DOC", SQL_FALSE, SQL_TRUE, SQL_PRED_CHAR, SQL_NULLABLE},
        {"RAW", SQL_FALSE, SQL_FALSE, SQL_PRED_CHAR, SQL_NULLABLE},
        {"LATER", SQL_FALSE, SQL_FALSE, SQL_PRED_SEARCHABLE, SQL_NO_NULLS},
    };
    // Every attribute of every column as text, for comparing one moment with another.
    auto answers = [&](SQLHSTMT s) {
        std::string all;
        for (SQLUSMALLINT c = 1; c <= 6; ++c) {
            const auto& want = columns[c - 1];
            SCOPED_TRACE(want.label);
            char label[64] = "";
            EXPECT_EQ(SQLColAttribute(s, c, SQL_DESC_LABEL, label, sizeof label, nullptr, nullptr),
                      SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, s);
            EXPECT_STREQ(label, want.label);
            const SQLUSMALLINT fields[] = {
                SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE, SQL_DESC_SEARCHABLE,
                SQL_DESC_NULLABLE,          SQL_DESC_UPDATABLE,      SQL_DESC_TYPE,
                SQL_DESC_PRECISION,         SQL_DESC_SCALE,          SQL_DESC_UNSIGNED};
            SQLLEN got[std::size(fields)] = {};
            for (size_t f = 0; f < std::size(fields); ++f) {
                EXPECT_EQ(SQLColAttribute(s, c, fields[f], nullptr, 0, nullptr, &got[f]), SQL_SUCCESS)
                    << fields[f] << ": " << Diag(SQL_HANDLE_STMT, s);
                all += std::to_string(got[f]) + ' ';
            }
            EXPECT_EQ(got[0], want.autoUnique);
            EXPECT_EQ(got[1], want.caseSensitive);
            EXPECT_EQ(got[2], want.searchable);
            EXPECT_EQ(got[3], want.nullable);
            all += std::string(label) + ';';
        }
        return all;
    };
    SQLHSTMT s = Stmt();
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    const std::string prepared = answers(s);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(answers(s), prepared);
    SQLHSTMT direct = Stmt();
    ASSERT_EQ(SQLExecDirect(direct, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, direct);
    EXPECT_EQ(answers(direct), prepared);
    SQLFreeHandle(SQL_HANDLE_STMT, direct);
    SQLFreeHandle(SQL_HANDLE_STMT, s);

    // A run that fails between two that succeed: the description the
    // database kept from the first run answers again, type names included.
    std::string withTypes;
    s = Stmt();
    ASSERT_EQ(SQLPrepare(s,
                         (SQLCHAR*)"SELECT id, name, amount, doc, raw, id + 1 AS later FROM described "
                                   "WHERE id >= ?",
                         SQL_NTS),
              SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, s);
    char from[8] = "1";
    SQLLEN fromLen = SQL_NTS;
    ASSERT_EQ(
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, from, sizeof from, &fromLen),
        SQL_SUCCESS);
    auto typeNames = [&] {
        std::string names;
        for (SQLUSMALLINT c = 1; c <= 6; ++c) {
            char name[64] = "";
            EXPECT_EQ(SQLColAttribute(s, c, SQL_DESC_TYPE_NAME, name, sizeof name, nullptr, nullptr),
                      SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, s);
            names += std::string(name) + ';';
        }
        return names;
    };
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    const std::string firstRun = answers(s) + typeNames();
    EXPECT_EQ(firstRun.substr(0, prepared.size()), prepared);
    EXPECT_EQ(typeNames().rfind("INTEGER;VARCHAR;DECIMAL;", 0), 0u);
    SQLCloseCursor(s);
    strcpy(from, "abc");
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    strcpy(from, "1");
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(answers(s) + typeNames(), firstRun);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

INSTANTIATE_TEST_SUITE_P(Places, PrepareRun, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
