// Connection and statement attributes and column descriptions through the
// Driver Manager against Derby, with both libraries.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <regex>
#include <string>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"
#include "fixtures/time_budget.h"

namespace {

using fixture::Diag;

// Returns the SQLSTATE that fixture::Diag writes through its third argument for the handle. The
// text starts as "none", so if nothing is written, a comparison with a state such as "HY024" fails
// and shows a readable value.
std::string State(SQLSMALLINT type, SQLHANDLE h) {
    std::string state = "none";
    Diag(type, h, &state);
    return state;
}

// A parameter path that contains "tarvexu" counts as the wide library.
// DescribeEveryDerbyTypeInBothForms then expects the wide text types from WideType, and the
// instantiation's name generator uses the same substring test.
bool Wide(const char* lib) {
    return std::string(lib).find("tarvexu") != std::string::npos;
}

// ODBC passes integer attribute values in the pointer argument itself, so every integer attribute
// set here goes through this cast and not through a variable's address. For example, P(7) hands
// the value 7 to SQLSetStmtAttr as the query timeout.
SQLPOINTER P(intptr_t v) {
    return reinterpret_cast<SQLPOINTER>(v);
}

// A login time-out set before the connect, and read back after it. The
// connect boots Derby, which a busy machine can make slow: the time-out is
// far above any real connect.
const SQLUINTEGER kLoginTimeout = static_cast<SQLUINTEGER>(fixture::Seconds(600));

// Builds on fixture::ConnectedStatement, which supplies dbc and stmt. It adds a login time-out set
// before the connect, a rollback on tear-down, and helpers that run SQL and read attributes back.
class Attrs : public fixture::ConnectedStatement {
  protected:
    // The login time-out is set here, ahead of the connect it governs.
    // AccessModeTimeoutsAndCatalog reads the same value back afterwards to check that it outlived
    // the connect.
    void BeforeConnect() override {
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, P(kLoginTimeout), 0), SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, dbc);
    }
    // Rolls back before the base class tears down, so a test that switched autocommit off leaves
    // no open transaction behind.
    void TearDown() override {
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        fixture::ConnectedStatement::TearDown();
    }
    // Closes any cursor left by an earlier query first, since an open result set on stmt would
    // make the next execute fail. SQL_NO_DATA is accepted because a searched UPDATE that matches
    // no rows returns it, as the one after the rollback in AutocommitOffThenRollbackAndCommit
    // does.
    void Exec(const std::string& sql) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    // Executes sql and returns SQLRowCount. The -7 start value is never a real count, so a call
    // that does not write n shows up as -7 in the failed check and not as a plausible 0.
    SQLLEN RowsAffected(const std::string& sql) {
        Exec(sql);
        SQLLEN n = -7;
        EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        return n;
    }
    // Reads a 32-bit connection attribute. 0xDEAD marks "not written", so an unset value cannot
    // match an expected level or mode.
    SQLUINTEGER ConnAttr(SQLINTEGER attr) {
        SQLUINTEGER v = 0xDEAD;
        EXPECT_EQ(SQLGetConnectAttr(dbc, attr, &v, 0, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
        return v;
    }
};

// Each level is set through the driver and then seen by Derby itself: the
// INSERT adds a row only when CURRENT ISOLATION is the level's name.
TEST_P(Attrs, IsolationLevelsAsDerbySeesThem) {
    // Created under autocommit, so the table outlives later rollbacks. It gains one row per level
    // only when Derby's own isolation matched.
    Exec("CREATE TABLE ISO_SEEN (I INT)");
    // Pairs each ODBC level with the name Derby's CURRENT ISOLATION returns for it: READ
    // UNCOMMITTED is UR, READ COMMITTED is CS, REPEATABLE READ is RS and SERIALIZABLE is RR.
    const struct {
        SQLUINTEGER level;
        const char* derbyName;
    } levels[] = {{SQL_TXN_READ_UNCOMMITTED, "UR"},
                  {SQL_TXN_READ_COMMITTED, "CS"},
                  {SQL_TXN_REPEATABLE_READ, "RS"},
                  {SQL_TXN_SERIALIZABLE, "RR"}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.derbyName);
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, P(l.level), 0), SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, dbc);
        EXPECT_EQ(ConnAttr(SQL_ATTR_TXN_ISOLATION), l.level);
        // SYSIBM.SYSDUMMY1 has a single row, so the INSERT adds exactly one row when the condition
        // holds and none otherwise. A count of 1 therefore means Derby runs at the level just set.
        EXPECT_EQ(RowsAffected(std::string("INSERT INTO ISO_SEEN SELECT 1 FROM SYSIBM.SYSDUMMY1 "
                                           "WHERE CURRENT ISOLATION = '") +
                               l.derbyName + "'"),
                  1);
    }
    // 3 combines the READ UNCOMMITTED (1) and READ COMMITTED (2) bits, so it names no single
    // level. The call is refused with HY024, and the level stays SERIALIZABLE, the last one the
    // loop set.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, P(3), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "HY024");
    EXPECT_EQ(ConnAttr(SQL_ATTR_TXN_ISOLATION), SQL_TXN_SERIALIZABLE);
}

TEST_P(Attrs, AutocommitOffThenRollbackAndCommit) {
    // Created while autocommit is still on, so the table itself survives the rollback below.
    Exec("CREATE TABLE AC_T (I INT)");
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(ConnAttr(SQL_ATTR_AUTOCOMMIT), SQL_AUTOCOMMIT_OFF);
    Exec("INSERT INTO AC_T VALUES (1)");
    // Discards the uncommitted INSERT, so the following UPDATE finds an empty table and affects 0
    // rows.
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(RowsAffected("UPDATE AC_T SET I = 2"), 0);  // the insert was rolled back
    Exec("INSERT INTO AC_T VALUES (1)");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
    // The committed row is there, so one row changes. This update itself stays uncommitted,
    // because autocommit is still off.
    EXPECT_EQ(RowsAffected("UPDATE AC_T SET I = 3"), 1);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
    EXPECT_EQ(ConnAttr(SQL_ATTR_AUTOCOMMIT), SQL_AUTOCOMMIT_ON);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    // Switching autocommit on committed the update.
    EXPECT_EQ(RowsAffected("UPDATE AC_T SET I = 4 WHERE I = 3"), 1);
}

TEST_P(Attrs, AccessModeTimeoutsAndCatalog) {
    // Read-only and then back to read-write, each read back through ConnAttr. The switch back lets
    // later statements on this connection write again.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, P(SQL_MODE_READ_ONLY), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(ConnAttr(SQL_ATTR_ACCESS_MODE), SQL_MODE_READ_ONLY);
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, P(SQL_MODE_READ_WRITE), 0), SQL_SUCCESS);
    EXPECT_EQ(ConnAttr(SQL_ATTR_ACCESS_MODE), SQL_MODE_READ_WRITE);
    // The value set in BeforeConnect must still read the same after the connect.
    EXPECT_EQ(ConnAttr(SQL_ATTR_LOGIN_TIMEOUT), kLoginTimeout);

    // The query timeout reaches the JDBC statement before and after a prepare.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, P(7), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    // The timeout is set before the prepare and read after it; it is then changed to 9 on the
    // already prepared statement. Both values must be kept.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)"VALUES 1", SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLULEN timeout = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 7u);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, P(9), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 9u);

    // Derby keeps no catalogs: the set is accepted, the answer is what Derby reports.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLCHAR*)"ANY", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, dbc);
    // The buffer starts as "x" and len as -1, so the check compares the reported length with the
    // text actually written, whatever catalog name Derby gives, and not with fixed text.
    char catalog[64] = "x";
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &len), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(len, static_cast<SQLINTEGER>(strlen(catalog)));
    SQLUINTEGER v = 0;
    // A live connection must report SQL_CD_FALSE. The packet size is expected to be 4096 whatever
    // the server.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, SQL_CD_FALSE);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 4096u);
}

TEST_P(Attrs, StatementAttributesWithTheAgentsSubstitutions) {
    // Derby offers read-only, lock and values concurrency: ROWVER falls back to VALUES.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_ROWVER), 0), SQL_SUCCESS_WITH_INFO);
    // 01S02 marks that a substitute value was taken. The read-back then shows VALUES, not ROWVER.
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "01S02");
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    // Back to read-only, so the later attributes are set on a plain statement.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_READ_ONLY), 0), SQL_SUCCESS);

    // Rowsets above 100 are capped without NRSSL.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(500), 0), SQL_SUCCESS_WITH_INFO);
    // The requested 500 reads back as 100. A value under the cap, such as 10, is kept as given.
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(10), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 10u);

    // A static cursor is accepted and read back, then reset to forward-only so the later checks
    // start from the default cursor type.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_STATIC), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_FORWARD_ONLY), 0), SQL_SUCCESS);

    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, P(3), 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 3u);
    // 99 is no sensitivity value, so it is refused with HY024 (invalid attribute value). 12345 is
    // no attribute identifier at all, so it is refused with HY092.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, P(99), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY024");
    EXPECT_EQ(SQLSetStmtAttr(stmt, 12345, P(1), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY092");
}

// The limit may change whenever no cursor is open: after an INSERT, after a
// closed query, not while a result set is open.
TEST_P(Attrs, MaxLengthChangesWheneverNoCursorIsOpen) {
    Exec("CREATE TABLE ML (V VARCHAR(20))");
    EXPECT_EQ(RowsAffected("INSERT INTO ML VALUES ('abcdefghij')"), 1);
    // After the INSERT no cursor is open, so the change is accepted.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(10000), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    // Exec closes cursors before it executes but not after, so this SELECT leaves a result set
    // open on stmt. The next set is therefore refused with HY011.
    Exec("SELECT V FROM ML");
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(20000), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY011");
    // With the cursor closed, the same value of 20000 is accepted and reads back unchanged.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(20000), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 20000u);
}

// Versions in ODBC's ##.##.#### form; the database's own text may follow.
TEST_P(Attrs, VersionsInTheOdbcForm) {
    // The driver version must be exactly two digits, two digits and four digits, separated by
    // dots. The DBMS version may go on after a space, so text of the form 12.34.5678 followed by a
    // space and more passes.
    const struct {
        SQLUSMALLINT info;
        const char* form;
    } cases[] = {
        {SQL_DRIVER_VER, R"(^\d\d\.\d\d\.\d{4}$)"},
        {SQL_DBMS_VER, R"(^\d\d\.\d\d\.\d{4}( |$))"},
    };
    for (const auto& c : cases) {
        SQLCHAR text[256] = "";
        SQLSMALLINT len = 0;
        ASSERT_EQ(SQLGetInfo(dbc, c.info, text, sizeof text, &len), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
        EXPECT_TRUE(std::regex_search(reinterpret_cast<char*>(text), std::regex(c.form)))
            << c.info << ": " << text;
    }
}

// ---- column descriptions for every Derby type ----

struct TypeCase {
    // Column type text placed after the column name in CREATE TABLE; entry i becomes column
    // C(i+1).
    const char* ddl;
    SQLSMALLINT type;  // as the 8-bit library reports it; the wide one reports wide text types
    // Expected column size from SQLDescribeCol, SQLDescribeColW and SQL_COLUMN_PRECISION alike,
    // the same on both libraries.
    SQLULEN size;
    // Expected decimal digits: for example 2 for DECIMAL(10,2), and 9 fractional-second digits for
    // TIMESTAMP.
    SQLSMALLINT digits;
};

// Maps the three 8-bit character types to their wide counterparts and leaves every other type
// unchanged, binary included. The caller detects a wide text column by the result differing from
// its input.
SQLSMALLINT WideType(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR:
            return SQL_WCHAR;
        case SQL_VARCHAR:
            return SQL_WVARCHAR;
        case SQL_LONGVARCHAR:
            return SQL_WLONGVARCHAR;
        default:
            return t;
    }
}

// Long values are described with their declared length, the same on both
// libraries (Derby's LONG VARCHAR types hold 32700).
constexpr SQLULEN kLongVarchar = 32700;

// For TIMESTAMP, size 29 is the 19 characters of yyyy-mm-dd hh:mm:ss plus a dot and 9 fraction
// digits. CLOB(1K) and BLOB(1K) expect 1024.
const TypeCase kTypes[] = {
    {"SMALLINT", SQL_SMALLINT, 5, 0},
    {"INTEGER", SQL_INTEGER, 10, 0},
    {"BIGINT", SQL_BIGINT, 19, 0},
    {"DECIMAL(10,2)", SQL_DECIMAL, 10, 2},
    {"NUMERIC(5,0)", SQL_NUMERIC, 5, 0},
    {"REAL", SQL_REAL, 7, 0},
    {"DOUBLE", SQL_DOUBLE, 15, 0},
    {"CHAR(10)", SQL_CHAR, 10, 0},
    {"VARCHAR(20)", SQL_VARCHAR, 20, 0},
    {"LONG VARCHAR", SQL_LONGVARCHAR, kLongVarchar, 0},
    {"CHAR(5) FOR BIT DATA", SQL_BINARY, 5, 0},
    {"VARCHAR(8) FOR BIT DATA", SQL_VARBINARY, 8, 0},
    {"LONG VARCHAR FOR BIT DATA", SQL_LONGVARBINARY, kLongVarchar, 0},
    {"DATE", SQL_TYPE_DATE, 10, 0},
    {"TIME", SQL_TYPE_TIME, 8, 0},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 29, 9},
    {"CLOB(1K)", SQL_LONGVARCHAR, 1024, 0},
    {"BLOB(1K)", SQL_LONGVARBINARY, 1024, 0},
    {"DECIMAL(31,31)", SQL_DECIMAL, 31, 31},
    {"BOOLEAN", SQL_BIT, 1, 0},
};

TEST_P(Attrs, DescribeEveryDerbyTypeInBothForms) {
    std::string ddl = "CREATE TABLE ALLTYPES (";
    std::string select = "SELECT ";
    const int n = sizeof kTypes / sizeof kTypes[0];
    for (int i = 0; i < n; ++i) {
        // Only C1 is NOT NULL, which drives the nullability checks. C2 gets the quoted alias
        // "Lbl", which keeps its mixed case since Derby folds unquoted names to upper case. For 20
        // entries this builds "CREATE TABLE ALLTYPES (C1 SMALLINT NOT NULL, C2 INTEGER, …" and
        // "SELECT C1, C2 AS "Lbl", C3, …".
        std::string col = "C" + std::to_string(i + 1);
        ddl += (i ? ", " : "") + col + " " + kTypes[i].ddl + (i == 0 ? " NOT NULL" : "");
        select += (i ? ", " : "") + col + (i == 1 ? " AS \"Lbl\"" : "");
    }
    Exec(ddl + ")");
    // Prepared only, never executed: every description below comes from the prepared statement's
    // metadata.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR*)(select + " FROM ALLTYPES").c_str(), SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    ASSERT_EQ(count, n);
    const bool wide = Wide(GetParam());
    for (int i = 0; i < n; ++i) {
        const TypeCase& t = kTypes[i];
        SCOPED_TRACE(t.ddl);
        const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
        const std::string name = i == 1 ? "Lbl" : "C" + std::to_string(i + 1);
        const SQLSMALLINT type = wide ? WideType(t.type) : t.type;
        const SQLULEN size = t.size;
        // True for the 8-bit character types, or, on the wide library, for any type WideType
        // changed. Only non-text columns have their type name checked.
        const bool text =
            type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type != t.type;

        // Digits and nullability start at -1, so a value the driver does not write fails the
        // checks.
        SQLCHAR nameA[64];
        SQLSMALLINT lenA = 0, typeA = 0, digitsA = -1, nullA = -1;
        SQLULEN sizeA = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, col, nameA, sizeof nameA, &lenA, &typeA, &sizeA, &digitsA, &nullA),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(nameA)), name);
        EXPECT_EQ(lenA, static_cast<SQLSMALLINT>(name.size()));
        EXPECT_EQ(typeA, type);
        EXPECT_EQ(sizeA, size);
        EXPECT_EQ(digitsA, t.digits);
        EXPECT_EQ(nullA, i == 0 ? SQL_NO_NULLS : SQL_NULLABLE);

        // The wide call takes its buffer length in characters (64), while SQLColAttributeW below
        // takes bytes. The loop compares unit by unit because every name here is ASCII.
        SQLWCHAR nameW[64];
        SQLSMALLINT lenW = 0, typeW = 0, digitsW = -1, nullW = -1;
        SQLULEN sizeW = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, col, nameW, 64, &lenW, &typeW, &sizeW, &digitsW, &nullW), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(lenW, static_cast<SQLSMALLINT>(name.size()));
        for (size_t k = 0; k < name.size(); ++k) EXPECT_EQ(nameW[k], static_cast<SQLWCHAR>(name[k]));
        EXPECT_EQ(typeW, typeA);
        EXPECT_EQ(sizeW, sizeA);

        // num starts at -99, a value no concise type or nullability takes.
        SQLLEN num = -99;
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &num), SQL_SUCCESS);
        EXPECT_EQ(num, typeA);
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &num), SQL_SUCCESS);
        EXPECT_EQ(num, nullA);
        char label[64] = "";
        SQLSMALLINT labelLen = 0;
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_LABEL, label, sizeof label, &labelLen, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(std::string(label), name);
        SQLWCHAR labelW[64];
        EXPECT_EQ(
            SQLColAttributeW(stmt, col, SQL_DESC_BASE_COLUMN_NAME, labelW, sizeof labelW, &labelLen, nullptr),
            SQL_SUCCESS);
        // The wide call reports its length in bytes: for "Lbl" that is 3 × sizeof(SQLWCHAR).
        EXPECT_EQ(labelLen, static_cast<SQLSMALLINT>(name.size() * sizeof(SQLWCHAR)));
        // The agent names no base table yet: the answer is an empty text.
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_TABLE_NAME, label, sizeof label, &labelLen, nullptr),
                  SQL_SUCCESS);
        // Only the call's success is checked for text columns; a non-empty type name is required
        // only for the others.
        EXPECT_EQ(SQLColAttribute(stmt, col, SQL_DESC_TYPE_NAME, label, sizeof label, &labelLen, nullptr),
                  SQL_SUCCESS);
        if (!text) {
            EXPECT_GT(labelLen, 0);
        }
        // The ODBC 2 call SQLColAttributes with SQL_COLUMN_PRECISION must report the same size
        // that SQLDescribeCol reported.
        EXPECT_EQ(SQLColAttributes(stmt, col, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &num), SQL_SUCCESS);
        EXPECT_EQ(static_cast<SQLULEN>(num), sizeA);
    }
    // Truncated names report the full length; a column that is not there is refused.
    SQLCHAR small[3];
    // small holds three bytes: "Lbl" needs four with its terminator, so every call below
    // truncates.
    SQLSMALLINT len = 0;
    // Each library in its own form: the Driver Manager's 8-bit mapping over the
    // wide library reports what the wide call reports.
    if (wide) {
        // Three SQLWCHARs fit "Lb" and a terminator. The length reported is the full name in
        // bytes, 6, and the terminator sits in smallW[2].
        SQLWCHAR smallW[3];
        EXPECT_EQ(SQLColAttributeW(stmt, 2, SQL_DESC_NAME, smallW, sizeof smallW, &len, nullptr),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(len, 6);
        EXPECT_EQ(smallW[2], 0);
    } else {
        EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_NAME, small, sizeof small, &len, nullptr),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(len, 3);
    }
    // Keeps "Lb" plus its terminator, reports the full length 3, and posts 01004 (string data,
    // right truncated).
    EXPECT_EQ(SQLDescribeCol(stmt, 2, small, sizeof small, &len, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small)), "Lb");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "01004");
    // n + 1 is one past the last column, so it is refused with 07009. The loop checks that string
    // and numeric fields alike are refused for it.
    EXPECT_EQ(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(n + 1), small, sizeof small, &len, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "07009");
    for (SQLUSMALLINT field : {SQL_DESC_TYPE, SQL_DESC_OCTET_LENGTH, SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_NAME,
                               SQL_DESC_TYPE_NAME}) {
        SQLLEN number = 0;
        EXPECT_EQ(SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(n + 1), field, small, sizeof small, &len,
                                  &number),
                  SQL_ERROR)
            << field;
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "07009") << field;
    }
}

// A statement's implicit descriptors keep their bookmark record and their
// diagnostics only once something uses them: each still answers as a whole
// descriptor from the start, and what is written through it and through
// SQLBindCol lands in the same records either way round.
TEST_P(Attrs, ImplicitDescriptorsAnswerAndBindWhicheverWayTheyAreWritten) {
    Exec("CREATE TABLE DESC_WAYS (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
    Exec("INSERT INTO DESC_WAYS VALUES (1, 'one'), (2, 'two')");
    // Exec leaves the INSERT's statement state behind, so it is closed before the descriptors are
    // fetched.
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLHDESC d[4] = {};
    const SQLINTEGER attrs[4] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                                 SQL_ATTR_IMP_PARAM_DESC};
    // Each implicit descriptor must be non-null and differ from every one fetched before it.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(SQLGetStmtAttr(stmt, attrs[i], &d[i], 0, nullptr), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_NE(d[i], static_cast<SQLHDESC>(SQL_NULL_HDESC)) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(d[i], d[j]) << i << " " << j;
        SQLSMALLINT count = -1;
        // The IRD describes a prepared statement only.
        EXPECT_EQ(SQLGetDescField(d[i], 0, SQL_DESC_COUNT, &count, 0, nullptr),
                  attrs[i] == SQL_ATTR_IMP_ROW_DESC ? SQL_ERROR : SQL_SUCCESS)
            << i;
        // The IRD's failed call leaves count at -1; the other three report 0 records.
        EXPECT_EQ(count, attrs[i] == SQL_ATTR_IMP_ROW_DESC ? -1 : 0) << i;
    }
    // d[0] is the ARD, since attrs[0] is SQL_ATTR_APP_ROW_DESC.
    SQLHDESC ard = d[0];
    // The bookmark record of a new ARD reads empty.
    SQLPOINTER data = P(1);
    SQLLEN octets = -1;
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, ard);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(nullptr));
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(octets, 0);
    // A refused write on a descriptor leaves its record there.
    EXPECT_EQ(SQLSetDescField(d[2], 1, SQL_DESC_DATA_PTR, P(8), 0), SQL_ERROR);
    // d[2] is the IRD, which the application cannot modify (HY016).
    EXPECT_EQ(State(SQL_HANDLE_DESC, d[2]), "HY016");

    // Column 1 through the descriptor, column 2 through SQLBindCol, and the
    // bookmark through the descriptor's record 0.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_STATIC), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    // Variable-length bookmarks, with the static cursor set just before, allow the FETCH_LAST and
    // FETCH_FIRST below.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    SQLBIGINT mark = 0;
    SQLLEN idInd = 0, nameInd = 0, markInd = 0;
    char name[11] = "";
    // The type goes first and the data pointer last: setting SQL_DESC_DATA_PTR is the write that
    // binds the record. VerboseTypeNeedsItsSubcodeBeforeBinding shows that write refused when the
    // record's type cannot be bound.
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, P(SQL_C_SLONG), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, ard);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &idInd, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &idInd, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &id, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, ard);
    // 11 bytes fit VARCHAR(10) plus its terminator.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    // Record 0 binds the bookmark: variable bookmark type, 8 octets to match mark, and the same
    // variable for indicator and length.
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_TYPE, P(SQL_C_VARBOOKMARK), 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, ard);
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_OCTET_LENGTH, P(sizeof mark), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_INDICATOR_PTR, &markInd, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_OCTET_LENGTH_PTR, &markInd, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_DATA_PTR, &mark, 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, ard);
    SQLSMALLINT count = -1;
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    // Column 2 is the highest bound column, and the bookmark record 0 does not count.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(name));
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(&mark));

    Exec("SELECT ID, NAME FROM DESC_WAYS ORDER BY ID");
    // Moves to the second of the two rows. Bookmark 2 here and 1 after FETCH_FIRST follow the
    // row's position in the result.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "two");
    EXPECT_EQ(mark, 2);
    EXPECT_EQ(markInd, static_cast<SQLLEN>(sizeof mark));

    // SQLBindCol over a record the descriptor wrote, and an unbind, show in
    // the descriptor; the next fetch fills what is bound now.
    SQLINTEGER id2 = 0;
    // Rebinding column 1 through SQLBindCol replaces the pointer written through the descriptor.
    // id therefore keeps 2 after the next fetch.
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id2, 0, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, static_cast<SQLPOINTER>(&id2));
    // A null data pointer unbinds column 2.
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    // Column 2 was the highest bound: the ARD's count falls to column 1.
    EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    // Record 2 no longer exists, so reading it returns SQL_NO_DATA.
    EXPECT_EQ(SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_NO_DATA);
    // Cleared so that a fetch still writing the old binding would show "one" rather than leave it
    // empty.
    name[0] = '\0';
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(id2, 1);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(mark, 1);
}

// SQL_DESC_TYPE holds the verbose type: a concise datetime or interval type
// there is refused, and a datetime or interval record names its C type only
// through its subcode. A data pointer set on a record whose subcode names
// none is refused (HY021) rather than bound as the type the record held
// before; once the subcode is set the record binds and reads as a timestamp.
TEST_P(Attrs, VerboseTypeNeedsItsSubcodeBeforeBinding) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    SQL_TIMESTAMP_STRUCT ts{};
    SQLLEN ind = 0;
    // The concise timestamp type, a concise interval type and the ODBC 2 timestamp code are each
    // refused in SQL_DESC_TYPE with HY092.
    for (SQLSMALLINT concise : {SQL_TYPE_TIMESTAMP, SQL_INTERVAL_DAY, SQL_TIMESTAMP}) {
        EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, P(concise), 0), SQL_ERROR) << concise;
        EXPECT_EQ(State(SQL_HANDLE_DESC, ard), "HY092") << concise;
    }
    struct Case {
        SQLSMALLINT type;
        SQLSMALLINT code;  // 0: not set
    };
    for (const Case& c : {Case{SQL_DATETIME, 0}, Case{SQL_INTERVAL, 0}, Case{SQL_DATETIME, SQL_CODE_SECOND},
                          Case{SQL_INTERVAL, 14}}) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.code));
        // Each case first gives record 1 a valid concise type. The refusals that follow then show
        // the driver does not fall back to that earlier type.
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, P(SQL_C_DOUBLE), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, P(c.type), 0), SQL_SUCCESS)
            << Diag(SQL_HANDLE_DESC, ard);
        // The return is not checked: whatever happens to the code itself, the test only requires
        // that the bind after it is refused.
        if (c.code != 0) SQLSetDescField(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, P(c.code), 0);
        EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &ts, 0), SQL_ERROR);
        EXPECT_EQ(State(SQL_HANDLE_DESC, ard), "HY021");
        // The same type and code through SQLSetDescRec are refused in the same way.
        EXPECT_EQ(SQLSetDescRec(ard, 1, c.type, c.code, sizeof ts, 0, 0, &ts, &ind, &ind), SQL_ERROR);
        EXPECT_EQ(State(SQL_HANDLE_DESC, ard), "HY021");
    }

    // SQL_DATETIME with SQL_CODE_TIMESTAMP is a valid pair. Only an indicator pointer is set, with
    // no octet length pointer.
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, P(SQL_DATETIME), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, P(SQL_CODE_TIMESTAMP), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &ind, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &ts, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, ard);
    SQLSMALLINT concise = 0;
    // The concise type follows from the pair: SQL_C_TYPE_TIMESTAMP.
    EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_C_TYPE_TIMESTAMP);
    Exec(
        "SELECT TIMESTAMP('2020-01-02 03:04:05.123456'), TIMESTAMP('2021-06-07 08:09:10.5') "
        "FROM SYSIBM.SYSDUMMY1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(ind, 0);  // an indicator alone: not null
    EXPECT_EQ(ts.year, 2020);
    EXPECT_EQ(ts.second, 5);
    // The fraction is in nanoseconds: .123456 becomes 123456000.
    EXPECT_EQ(ts.fraction, 123456000u);
    // SQL_ARD_TYPE reads by the same record's type.
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_TYPE, P(SQL_DATETIME), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATETIME_INTERVAL_CODE, P(SQL_CODE_TIMESTAMP), 0),
              SQL_SUCCESS);
    SQL_TIMESTAMP_STRUCT second{};
    // Record 2 has a type and subcode but no data pointer. SQL_ARD_TYPE makes SQLGetData convert
    // by that record's type, so .5 becomes 500000000 ns.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_ARD_TYPE, &second, sizeof second, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(second.year, 2021);
    EXPECT_EQ(second.fraction, 500000000u);
}

// Runs every test on both libraries. The generator names each run "tarvexu" or "tarvex" by the
// same substring test as Wide.
INSTANTIATE_TEST_SUITE_P(BothLibraries, Attrs, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) {
                             return std::string(info.param).find("tarvexu") != std::string::npos ? "tarvexu"
                                                                                                 : "tarvex";
                         });

}  // namespace
