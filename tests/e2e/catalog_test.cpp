// Catalog functions, cursor names and row counts through the Driver Manager
// against Derby, with both libraries, over a schema each test creates:
// tables, a view, primary and unique keys, a foreign key between two tables,
// a procedure with parameters and granted privileges.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using Row = std::vector<std::string>;

using fixture::Diag;

// Lets string literals be passed where the ODBC prototypes take a non-const SQLCHAR* for input
// names and patterns.
SQLCHAR* S(const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

// UTF-8 <-> UTF-16 for the few wide names here (characters of the BMP).
std::u16string U16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte sets the sequence length: below 0x80 one byte, below 0xE0 two, otherwise
        // three. Four-byte sequences are outside what these names use. For "é" (C3 A9): C3 is
        // below E0, so n is 2.
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        // Keeps the lead byte's payload bits: C3 & 0x1F gives 0x03 for "é".
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
        // Each continuation byte adds its low six bits: (0x03 << 6) | (A9 & 0x3F) gives 0xE9, the
        // code point of "é".
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // One UTF-16 unit per character, which is enough while every character is in the BMP.
        out.push_back(static_cast<char16_t>(c));
        i += n;
    }
    return out;
}
// Encodes a zero-terminated UTF-16 buffer as UTF-8, one unit per character. It reads up to the
// first zero unit, so the buffer the driver filled must be terminated.
std::string U8(const SQLWCHAR* w) {
    std::string out;
    for (; *w; ++w) {
        char32_t c = *w;
        // ASCII stays one byte.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
// Points into the string's own storage, so the pointer holds only while `s` lives and is not
// resized. It relies on SQLWCHAR and char16_t both being 16-bit units.
SQLWCHAR* W(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// Runs once per library path. Each test gets a fresh Derby place and Driver Manager session.
// Open() must run before any catalog call, because it connects and builds the CAT schema.
class Catalog : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // The Driver Manager converts between the application's 8-bit text
        // and the driver's UTF-16 in the locale's character set.
        setlocale(LC_ALL, "C.UTF-8");
        // Made before the session, because ConnectString() reads the place's connection text.
        place_ = std::make_unique<fixture::DerbyPlace>(fixture::Place{GetParam(), false});
        // Grants need SQL authorization, which Derby reads when it boots.
        std::string opts = std::string(getenv("QRX_JVM_OPTS")) + " -Dderby.database.sqlAuthorization=true";
        setenv("QRX_JVM_OPTS", opts.c_str(), 1);
        // The session is created only after the options are in the environment.
        session_ = std::make_unique<fixture::Session>();
        // A copy of the session's handle; it goes stale once session_ is reset.
        dbc_ = session_->dbc;
    }
    void TearDown() override {
        // The statement is freed while its connection still exists. Resetting session_ next and
        // place_ last tears things down in reverse order of creation.
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        session_.reset();
        place_.reset();
    }
    // The test's database as the user APP, with extra keywords.
    std::string ConnectString(const std::string& extra = "") const {
        // Extra keywords must start with ';' because they are appended after UID.
        return place_->Connect() + ";UID=app" + extra;
    }
    // The library is recognised by "tarvexu" in its path; the narrow library's path lacks it.
    bool Wide() const { return std::string(GetParam()).find("tarvexu") != std::string::npos; }

    // Connects with extra keywords and creates the schema in the test's database.
    void Open(const std::string& extra = "") {
        // Opens the connection on the fixture's dbc_.
        SQLRETURN rc = session_->Connect(ConnectString(extra));
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc_);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
        const char* ddl[] = {
            "CREATE SCHEMA CAT",
            "CREATE TABLE CAT.DEPT (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(4) NOT NULL)",
            "CREATE UNIQUE INDEX CAT.DEPT_CODE ON CAT.DEPT(CODE)",
            "CREATE TABLE CAT.EMP (ID INT NOT NULL, DEPT_ID INT, NAME VARCHAR(30), "
            "CONSTRAINT EMP_PK PRIMARY KEY (ID), "
            "CONSTRAINT EMP_DEPT_FK FOREIGN KEY (DEPT_ID) REFERENCES CAT.DEPT(ID))",
            "CREATE VIEW CAT.EMP_VIEW AS SELECT ID, NAME FROM CAT.EMP",
            "CREATE TABLE CAT.\"Ünïcode\" (\"Naïve\" INT)",
            "CREATE PROCEDURE CAT.ADD_ONE(IN A INT, INOUT B VARCHAR(10), OUT C INT) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA EXTERNAL NAME 'kestrane.fixtures.AgentProcs.inOut'",
            "GRANT SELECT ON CAT.EMP TO PUBLIC",
            "GRANT UPDATE (NAME) ON CAT.EMP TO BOB",
        };
        // The statements run in list order. The schema comes before its tables, DEPT before EMP's
        // foreign key to it, and EMP before the view and grants on it. Closing after each one
        // frees the handle for the next.
        for (const char* sql : ddl) {
            rc = SQLExecDirect(stmt_, S(sql), SQL_NTS);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt_);
            SQLFreeStmt(stmt_, SQL_CLOSE);
        }
    }

    // Every row of the open result as text (NULL as "NULL"), closing it.
    std::vector<Row> Rows(SQLHSTMT stmt = SQL_NULL_HSTMT) {
        // With no argument, reads the fixture's own statement.
        if (stmt == SQL_NULL_HSTMT) stmt = stmt_;
        std::vector<Row> rows;
        SQLSMALLINT cols = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &cols), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLRETURN rc;
        // Success with info counts as a row, so truncation warnings do not end the loop.
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            Row row;
            for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                // Longer values come back truncated with SQL_SUCCESS_WITH_INFO, which still passes
                // SQL_SUCCEEDED.
                char buf[512];
                SQLLEN ind = 0;
                SQLRETURN g = SQLGetData(stmt, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                EXPECT_TRUE(SQL_SUCCEEDED(g)) << Diag(SQL_HANDLE_STMT, stmt);
                // SQL_NULL_DATA becomes "NULL" so a null cell and an empty string stay distinct.
                row.push_back(ind == SQL_NULL_DATA ? "NULL" : std::string(buf));
            }
            rows.push_back(row);
        }
        // The loop must end on SQL_NO_DATA; ending on an error fails here.
        EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
        // Closing the cursor lets the next catalog call reuse the same statement.
        SQLFreeStmt(stmt, SQL_CLOSE);
        return rows;
    }
    // Uses at(), so a row shorter than c throws instead of reading past its end.
    static std::vector<std::string> Column(const std::vector<Row>& rows, size_t c) {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r.at(c));
        return out;
    }
    // "NAME:type" of every result column.
    std::vector<std::string> Shape() {
        SQLSMALLINT cols = 0;
        EXPECT_EQ(SQLNumResultCols(stmt_, &cols), SQL_SUCCESS);
        std::vector<std::string> out;
        for (SQLUSMALLINT c = 1; c <= cols; ++c) {
            // Names longer than 63 bytes would come back cut short.
            SQLCHAR name[64];
            SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            EXPECT_EQ(SQLDescribeCol(stmt_, c, name, sizeof name, &len, &type, &size, &digits, &nullable),
                      SQL_SUCCESS);
            out.push_back(std::string(reinterpret_cast<char*>(name)) + ":" + std::to_string(type));
        }
        return out;
    }
    // The text type catalog results are expected to report, following the library.
    std::string Text() const { return std::to_string(Wide() ? SQL_WVARCHAR : SQL_VARCHAR); }

    std::unique_ptr<fixture::DerbyPlace> place_;
    std::unique_ptr<fixture::Session> session_;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Covers patterns, table-type lists, quoted names, lengths and the special enumerations of
// SQLTables.
TEST_P(Catalog, TablesPatternsTypesAndSpecialCases) {
    Open();
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    const std::string t = Text();
    EXPECT_EQ(Shape(), (std::vector<std::string>{"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t,
                                                 "TABLE_TYPE:" + t, "REMARKS:" + t}));
    std::vector<Row> rows = Rows();
    // TABLE rows come before VIEW rows, each group ordered by name, so "Ünïcode" follows EMP in
    // byte order.
    EXPECT_EQ(Column(rows, 2), (std::vector<std::string>{"DEPT", "EMP", "Ünïcode", "EMP_VIEW"}));
    EXPECT_EQ(Column(rows, 3), (std::vector<std::string>{"TABLE", "TABLE", "TABLE", "VIEW"}));

    // Types with blanks and quotes, a NULL schema meaning every schema.
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, S("EMP%"), SQL_NTS, S(" 'VIEW' , x"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"EMP_VIEW"}));
    // A quoted exact name, passed by length.
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), 3, S("'DEPT'xyz"), 6, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"DEPT"}));
    // An unknown schema gives an empty result, not an error.
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("NOPE"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    // The result set still has columns; it simply has no rows.
    EXPECT_TRUE(Rows().empty());

    // Every schema; every table type; every catalog (Derby has none).
    ASSERT_EQ(SQLTables(stmt_, S(""), 0, S(SQL_ALL_SCHEMAS), SQL_NTS, S(""), 0, nullptr, 0), SQL_SUCCESS);
    rows = Rows();
    std::vector<std::string> schemas = Column(rows, 1);
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), "CAT"), schemas.end());
    EXPECT_EQ(rows.at(0).at(2), "NULL");
    // SQL_ALL_TABLE_TYPES with the other arguments empty lists one table type per row in
    // TABLE_TYPE.
    ASSERT_EQ(SQLTables(stmt_, S(""), 0, S(""), 0, S(""), 0, S(SQL_ALL_TABLE_TYPES), SQL_NTS), SQL_SUCCESS);
    std::vector<std::string> types = Column(Rows(), 3);
    EXPECT_NE(std::find(types.begin(), types.end(), "VIEW"), types.end());
    // SQL_ALL_CATALOGS lists catalogs, and Derby has none.
    ASSERT_EQ(SQLTables(stmt_, S(SQL_ALL_CATALOGS), SQL_NTS, S(""), 0, S(""), 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_TRUE(Rows().empty());
}

// With IV=1, asking for TABLE also lists the view. With IA=1, asking for VIEW also lists the
// table.
TEST_P(Catalog, ViewAndAllTypeFlags) {
    Open(";IV=1");
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP%"), SQL_NTS, S("TABLE"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"EMP", "EMP_VIEW"}));
    // Statements go before their connection is closed.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    // The same dbc_ is reconnected with the other keyword.
    SQLDisconnect(dbc_);
    ASSERT_TRUE(SQL_SUCCEEDED(session_->Connect(ConnectString(";IA=1"))));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP%"), SQL_NTS, S("VIEW"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"EMP", "EMP_VIEW"}));
}

TEST_P(Catalog, SchemaOptionNullsTheSchemaColumn) {
    // With these keywords SQLColumns gives NULL catalog and schema columns, while SQLPrimaryKeys
    // still names the schema.
    Open(";J_DSCH=1;J_DCAT=1");
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    std::vector<Row> rows = Rows();
    // DEPT has three columns: ID, NAME and CODE.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0] + " " + rows[0][1] + " " + rows[0][2], "NULL NULL DEPT");
    ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Rows().at(0).at(1), "CAT");
}

TEST_P(Catalog, ColumnsKeysIndexesAndSpecialColumns) {
    Open();
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS, S("%"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Shape().size(), 18u);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Indices are COLUMN_NAME, DATA_TYPE (4, SQL_INTEGER), TYPE_NAME, NULLABLE (0),
    // ORDINAL_POSITION and IS_NULLABLE.
    EXPECT_EQ(rows[0][3] + " " + rows[0][4] + " " + rows[0][5] + " " + rows[0][10] + " " + rows[0][16] + " " +
                  rows[0][17],
              "ID 4 INTEGER 0 1 NO");
    // Index 6 is COLUMN_SIZE: VARCHAR(30) reports 30, with DATA_TYPE 12.
    EXPECT_EQ(rows[2][3] + " " + rows[2][4] + " " + rows[2][6], "NAME 12 30");

    ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS), SQL_SUCCESS);
    // KEY_SEQ 1 and the constraint's own name, with a NULL catalog.
    EXPECT_EQ(Rows(), (std::vector<Row>{{"NULL", "CAT", "EMP", "ID", "1", "EMP_PK"}}));

    // Asked from the primary-key side: PKTABLE_NAME and PKCOLUMN_NAME at 2 and 3, FKTABLE_NAME and
    // FKCOLUMN_NAME at 6 and 7, and FK_NAME at 11.
    ASSERT_EQ(SQLForeignKeys(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS, nullptr, 0, nullptr, 0,
                             nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(Shape().size(), 14u);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2] + "." + rows[0][3] + " <- " + rows[0][6] + "." + rows[0][7] + " " + rows[0][11],
              "DEPT.ID <- EMP.DEPT_ID EMP_DEPT_FK");
    // The same key is found when asked from the foreign-key side.
    ASSERT_EQ(SQLForeignKeys(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, S("CAT"), SQL_NTS,
                             S("EMP"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Rows().size(), 1u);

    ASSERT_EQ(
        SQLStatistics(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
        SQL_SUCCESS);
    // NON_UNIQUE is typed SQL_SMALLINT (5).
    EXPECT_EQ(Shape().at(3), "NON_UNIQUE:5");
    rows = Rows();
    std::vector<std::string> indexes = Column(rows, 5);
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), "DEPT_CODE"), indexes.end());
    // SQL_INDEX_UNIQUE leaves only unique indexes, so every row has NON_UNIQUE 0.
    for (const Row& r : rows) EXPECT_EQ(r[3], "0");

    ASSERT_EQ(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS,
                                SQL_SCOPE_CURROW, SQL_NULLABLE),
              SQL_SUCCESS);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The best row identifier of EMP is its primary key column, in COLUMN_NAME (index 1).
    EXPECT_EQ(rows[0][1], "ID");
}

TEST_P(Catalog, ProceduresPrivilegesAndTypeInfo) {
    Open();
    ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("ADD%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Column(Rows(), 2), (std::vector<std::string>{"ADD_ONE"}));
    ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("ADD_ONE"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_EQ(Shape().size(), 19u);
    std::vector<Row> rows = Rows();
    EXPECT_EQ(Column(rows, 3), (std::vector<std::string>{"A", "B", "C"}));
    // COLUMN_TYPE follows the declared modes: IN is SQL_PARAM_INPUT (1), INOUT is
    // SQL_PARAM_INPUT_OUTPUT (2) and OUT is SQL_PARAM_OUTPUT (4). Index 17 is ORDINAL_POSITION.
    EXPECT_EQ(Column(rows, 4), (std::vector<std::string>{"1", "2", "4"}));
    EXPECT_EQ(Column(rows, 17), (std::vector<std::string>{"1", "2", "3"}));

    ASSERT_EQ(SQLTablePrivileges(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS), SQL_SUCCESS);
    rows = Rows();
    bool publicSelect = false;
    // The grant is searched among all rows, since other privileges may also be listed and their
    // order is not fixed.
    for (const Row& r : rows) publicSelect |= r[4] == "PUBLIC" && r[5] == "SELECT";
    EXPECT_TRUE(publicSelect);
    ASSERT_EQ(
        SQLColumnPrivileges(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS, S("NAME"), SQL_NTS),
        SQL_SUCCESS);
    rows = Rows();
    bool bobUpdate = false;
    // Indices are COLUMN_NAME (3), GRANTEE (5) and PRIVILEGE (6).
    for (const Row& r : rows) bobUpdate |= r[3] == "NAME" && r[5] == "BOB" && r[6] == "UPDATE";
    EXPECT_TRUE(bobUpdate);

    // Exactly one type answers SQL_TYPE_DATE.
    ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_TYPE_DATE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Shape().size(), 19u);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "DATE");
}

// The date and time types in the application's own ODBC version, the same
// in SQLColumns, SQLGetTypeInfo and SQLDescribeCol.
TEST_P(Catalog, DateAndTimeTypesInTheApplicationsOdbcVersion) {
    Open();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt_, S("CREATE TABLE CAT.WHEN (D DATE, T TIME, TS TIMESTAMP, N INT)"), SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt_);
    struct Case {
        SQLINTEGER version;
        std::vector<std::string> columns;  // COLUMN_NAME DATA_TYPE SQL_DATA_TYPE SQL_DATETIME_SUB
        std::vector<std::string> types;    // the same of SQLGetTypeInfo's rows
        std::vector<SQLSMALLINT> described;
    } cases[] = {
        {SQL_OV_ODBC3,
         {"D 91 9 1", "T 92 9 2", "TS 93 9 3", "N 4 4 NULL"},
         {"DATE 91 9 1", "TIME 92 9 2", "TIMESTAMP 93 9 3"},
         {91, 92, 93, 4}},
        {SQL_OV_ODBC2,
         {"D 9 9 1", "T 10 9 2", "TS 11 9 3", "N 4 4 NULL"},
         {"DATE 9 9 1", "TIME 10 9 2", "TIMESTAMP 11 9 3"},
         {9, 10, 11, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Each case opens its own session with that ODBC version. The WHEN table created on the
        // fixture's connection is visible to it in the same database.
        fixture::Session session(c.version);
        SQLHDBC dbc = session.dbc;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(session.Connect(ConnectString()))) << Diag(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);

        ASSERT_EQ(SQLColumns(stmt, nullptr, 0, S("CAT"), SQL_NTS, S("WHEN"), SQL_NTS, nullptr, 0),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        std::vector<std::string> got;
        // Indices 13 and 14 are SQL_DATA_TYPE and SQL_DATETIME_SUB. In ODBC 2, DATA_TYPE becomes
        // 9, 10 or 11, while SQL_DATA_TYPE stays 9 with subcodes 1 to 3.
        for (const Row& r : Rows(stmt)) got.push_back(r[3] + " " + r[4] + " " + r[13] + " " + r[14]);
        EXPECT_EQ(got, c.columns);

        ASSERT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        got.clear();
        // In type info, indices 15 and 16 hold SQL_DATA_TYPE and SQL_DATETIME_SUB.
        for (const Row& r : Rows(stmt))
            if (r[0] == "DATE" || r[0] == "TIME" || r[0] == "TIMESTAMP")
                got.push_back(r[0] + " " + r[1] + " " + r[15] + " " + r[16]);
        EXPECT_EQ(got, c.types);
        // A single type asked for in either numbering.
        for (SQLSMALLINT asked : {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP}) {
            ASSERT_EQ(SQLGetTypeInfo(stmt, asked), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            std::vector<Row> rows = Rows(stmt);
            ASSERT_EQ(rows.size(), 1u) << asked;
            EXPECT_EQ(rows[0][0] + " " + rows[0][1] + " " + rows[0][15] + " " + rows[0][16], c.types[2]);
        }

        ASSERT_EQ(SQLExecDirect(stmt, S("SELECT D, T, TS, N FROM CAT.WHEN"), SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        std::vector<SQLSMALLINT> described;
        for (SQLUSMALLINT col = 1; col <= 4; ++col) {
            SQLSMALLINT type = 0;
            EXPECT_EQ(SQLDescribeCol(stmt, col, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
                      SQL_SUCCESS);
            described.push_back(type);
        }
        EXPECT_EQ(described, c.described);
        // The statement is freed before the session leaves scope.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
}

// Derby has no catalogs: no catalog result names one, even as "" (an
// application building "CAT"."SCHEMA"."TABLE" from the parts gets SQL).
TEST_P(Catalog, NoCatalogsMeansNullCatalogNames) {
    Open();
    // Pre-filled so that a call which writes nothing would not pass as "N".
    SQLCHAR text[32] = "?";
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQLGetInfo(dbc_, SQL_CATALOG_NAME, text, sizeof text, &len), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, dbc_);
    // "N" answers SQL_CATALOG_NAME: catalogs are not supported.
    EXPECT_STREQ(reinterpret_cast<char*>(text), "N");
    ASSERT_EQ(SQLGetInfo(dbc_, SQL_CATALOG_NAME_SEPARATOR, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "");
    EXPECT_EQ(len, 0);

    struct Case {
        const char* what;
        std::function<SQLRETURN(SQLHSTMT)> call;
        // Zero-based columns that name a catalog: SQLForeignKeys has two, PKTABLE_CAT and
        // FKTABLE_CAT.
        std::vector<size_t> catalogColumns;
    } cases[] = {
        {"tables",
         [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, S("CAT"), SQL_NTS, nullptr, 0, nullptr, 0); },
         {0}},
        {"columns",
         [](SQLHSTMT s) {
             return SQLColumns(s, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS, nullptr, 0);
         },
         {0}},
        {"statistics",
         [](SQLHSTMT s) {
             return SQLStatistics(s, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS, SQL_INDEX_ALL,
                                  SQL_QUICK);
         },
         {0}},
        {"primary keys",
         [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS); },
         {0}},
        {"foreign keys",
         [](SQLHSTMT s) {
             return SQLForeignKeys(s, nullptr, 0, S("CAT"), SQL_NTS, S("DEPT"), SQL_NTS, nullptr, 0, nullptr,
                                   0, nullptr, 0);
         },
         {0, 4}},
        {"procedures",
         [](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, S("CAT"), SQL_NTS, S("%"), SQL_NTS); },
         {0}},
        {"procedure columns",
         [](SQLHSTMT s) {
             return SQLProcedureColumns(s, nullptr, 0, S("CAT"), SQL_NTS, S("ADD_ONE"), SQL_NTS, nullptr, 0);
         },
         {0}},
        {"table privileges",
         [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS); },
         {0}},
        {"column privileges",
         [](SQLHSTMT s) {
             return SQLColumnPrivileges(s, nullptr, 0, S("CAT"), SQL_NTS, S("EMP"), SQL_NTS, S("%"), SQL_NTS);
         },
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses stmt_; Rows() closes it before the next one.
        ASSERT_EQ(c.call(stmt_), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
        std::vector<Row> rows = Rows();
        // A non-empty result keeps the NULL check from passing on no rows.
        EXPECT_FALSE(rows.empty());
        for (const Row& r : rows)
            for (size_t col : c.catalogColumns) EXPECT_EQ(r.at(col), "NULL") << "column " << col + 1;
    }
}

TEST_P(Catalog, WideNamesAndBadArguments) {
    Open();
    // Both strings must outlive the call, since W() points into them.
    std::u16string table = U16("Ünïcode"), schema = U16("CAT");
    ASSERT_EQ(SQLColumnsW(stmt_, nullptr, 0, W(schema), SQL_NTS, W(table), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    SQLWCHAR name[32];
    SQLLEN ind = 0;
    // Column 4 is COLUMN_NAME. The buffer length is given in bytes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 4, SQL_C_WCHAR, name, sizeof name, &ind)));
    EXPECT_EQ(U8(name), "Naïve");
    SQLFreeStmt(stmt_, SQL_CLOSE);

    // A required name missing; nothing of a catalog argument is SQL text.
    EXPECT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).substr(0, 5), "HY009");
    // The quotes in the pattern are matched as part of a name, so no table matches.
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S("EMP' OR 'a'='a"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_TRUE(Rows().empty());
    // An over-long name matches nothing and still returns an empty result, not an error.
    std::string longName(300, 'X');
    ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, S("CAT"), SQL_NTS, S(longName.c_str()), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(Catalog, CursorNamesAndRowCounts) {
    Open();
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLExecDirect(stmt_, S("INSERT INTO CAT.DEPT VALUES (1, 'a', 'A1')"), SQL_NTS)));
    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    // The insert affected one row; a catalog result reports -1 because its count is unknown.
    EXPECT_EQ(count, 1);
    ASSERT_EQ(SQLTables(stmt_, nullptr, 0, S("CAT"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, -1);
    SQLFreeStmt(stmt_, SQL_CLOSE);

    // The name is set before the statement runs.
    ASSERT_EQ(SQLSetCursorName(stmt_, S("MYCUR"), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    // Derby names only cursors that are open for update.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, S("SELECT ID FROM CAT.DEPT FOR UPDATE"), SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt_);
    SQLCHAR name[64] = "";
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetCursorName(stmt_, name, sizeof name, &len), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt_);
    std::string full(reinterpret_cast<char*>(name));
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
    // The name must exceed three bytes so the shorter buffer below truncates it.
    ASSERT_GT(full.size(), 3u);
    // A 3-byte buffer holds two characters plus the terminator. len still reports the full length,
    // and 01004 is posted.
    ASSERT_EQ(SQLGetCursorName(stmt_, name, 3, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), full.substr(0, 2));
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).substr(0, 5), "01004");
    SQLWCHAR wname[3];
    // For the wide call the length counts characters, so 3 again leaves two characters and a zero
    // unit.
    ASSERT_EQ(SQLGetCursorNameW(stmt_, wname, 3, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(wname[2], 0);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Catalog, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) {
                             // The test-name suffix is taken from the library path.
                             return std::string(info.param).find("tarvexu") != std::string::npos ? "tarvexu"
                                                                                                 : "tarvex";
                         });

}  // namespace
