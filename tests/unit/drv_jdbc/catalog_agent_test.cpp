// The agent's catalog operations against embedded Derby, read back through
// the agent's fetch: the ODBC shape of every result (names, types, buffer
// forms) in both text modes, the rows over a schema the test creates, the
// special requests of SQLTables, the fetch fix-ups and the J_DCAT/J_DSCH
// options, and the type-name list a connection reads at connect.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jvm_env.h"
#include "fixtures/test_jvm_opts.h"
#include "util/coldesc.h"
#include "util/rowbuf.h"
#include "util/text.h"

namespace {

// Temporary directory holding the registry file, the Derby system home and the database; set once
// by CatalogEnv.
std::string g_dir;
// One environment shared by every test, opened in CatalogEnv::SetUp and closed in its TearDown.
AgentHandle g_env = 0;

// Opens a connection to the shared database; when utf is set, the four marker characters before
// the DSN select the wide text mode, which the tests see as type -9 instead of 12.
// createDatabase=create lets the first connection create the database and later ones open it. On
// failure the expectation fails and the returned handle is 0.
AgentHandle Connect(bool utf) {
    std::string connStr = utf ? std::string(kWideMarker, 4) + "DSN=x" : "DSN=x";
    std::string url = "databaseName=" + g_dir + "/db;createDatabase=create";
    ConnectRequest req{};
    req.connStr = connStr.c_str();
    req.dbopts = url.c_str();
    req.user = "";
    req.password = "";
    req.dsn = "Default";
    AgentHandle h = 0;
    EXPECT_EQ(DRV_Connect(g_env, &req, &h), Status::Ok);
    return h;
}

// Execute runs only after a successful prepare, so the status checked is that of whichever step
// failed first.
void Exec(AgentHandle stmt, const char* sql) {
    Status st = DRV_Prepare(stmt, sql);
    if (Succeeded(st)) st = DRV_Execute(stmt);
    ASSERT_EQ(st, Status::Ok) << sql;
}

// Runs once before any test: writes the registry file, sets the VM options, opens the shared
// environment and builds the schema every test reads.
class CatalogEnv : public testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/catalog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        std::ofstream(g_dir + "/registry.ini")
            << "[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\nZQLibs=" << TV_ZQLIBS_DIR << "\n";
        // Both variables are set before jvm_getLibDir and DRV_EnvOpen run, so those calls can see
        // them.
        setenv("QRX_REGISTRY", (g_dir + "/registry.ini").c_str(), 1);
        // Grants need SQL authorization, which Derby reads at boot.
        std::string opts = "-Xrs -Dderby.system.home=" + g_dir + " -Dderby.stream.error.file=" + g_dir +
                           "/derby.log -Dderby.database.sqlAuthorization=true";
        setenv("QRX_JVM_OPTS", fixture::WithTestJvmOpts(opts).c_str(), 1);
        jvm_getLibDir();
        ASSERT_EQ(DRV_EnvOpen(nullptr, &g_env), Status::Ok);

        // The schema is built over a byte-mode connection that is closed again once the DDL has
        // run.
        AgentHandle conn = Connect(false);
        AgentHandle stmt = 0;
        ASSERT_EQ(DRV_AllocStmt(conn, &stmt), Status::Ok);
        // DEPT has a unique and a descending index; EMP has a named primary key, a named foreign
        // key to DEPT and a column default; there is a view, a table whose name holds % and _, one
        // that the pattern MY_T% also matches, a table and column with non-ASCII names, a
        // procedure with IN, INOUT and OUT parameters, and two grants.
        const char* ddl[] = {
            "CREATE SCHEMA CAT",
            "CREATE TABLE CAT.DEPT (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(40), CODE CHAR(4) NOT NULL)",
            "CREATE UNIQUE INDEX CAT.DEPT_CODE ON CAT.DEPT(CODE)",
            "CREATE INDEX CAT.DEPT_NAME ON CAT.DEPT(NAME DESC)",
            "CREATE TABLE CAT.EMP (ID INT NOT NULL, DEPT_ID INT, NAME VARCHAR(30) DEFAULT 'x', "
            "SALARY DECIMAL(9,2), HIRED DATE, CONSTRAINT EMP_PK PRIMARY KEY (ID), "
            "CONSTRAINT EMP_DEPT_FK FOREIGN KEY (DEPT_ID) REFERENCES CAT.DEPT(ID))",
            "CREATE VIEW CAT.EMP_VIEW AS SELECT ID, NAME FROM CAT.EMP",
            "CREATE TABLE CAT.\"MY_T%BL\" (X INT)",
            "CREATE TABLE CAT.MYXTABLE (X INT)",
            "CREATE TABLE CAT.\"Ünïcode_表\" (\"Naïve\" INT)",
            "CREATE PROCEDURE CAT.ADD_ONE(IN A INT, INOUT B VARCHAR(10), OUT C INT) LANGUAGE JAVA "
            "PARAMETER STYLE JAVA EXTERNAL NAME 'kestrane.fixtures.AgentProcs.inOut'",
            "GRANT SELECT ON CAT.EMP TO PUBLIC",
            "GRANT UPDATE (NAME) ON CAT.EMP TO BOB",
        };
        // An ASSERT inside Exec returns only from Exec, so a failing statement does not stop the
        // rest of the list.
        for (const char* sql : ddl) Exec(stmt, sql);
        (void)DRV_FreeStmt(stmt);
        (void)DRV_Disconnect(conn);
    }
    void TearDown() override {
        (void)DRV_EnvClose(g_env);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing at exit.
        std::filesystem::remove_all(g_dir, ec);
    }
};
// Registered during static initialisation, so the environment exists before any test runs; gtest
// takes ownership of the object.
const auto* const g_registered = testing::AddGlobalTestEnvironment(new CatalogEnv);

// The text form of one cell: NULL by its indicator first, then by bind type; wide strings are
// converted from UTF-16 to UTF-8, and an unexpected bind type renders as "?" and its number so the
// comparison fails visibly.
std::string Render(const ColumnBuffer& c, int32_t r) {
    if (c.indicators[r] == RB_IND_NULL) return "NULL";
    const uint8_t* e = rb_element(&c, r);
    switch (c.bindType) {
        case BT_STRING:
            return reinterpret_cast<const char*>(e);
        case BT_BIT:
            return std::to_string(e[0]);
        case BT_SHORT:
            return std::to_string(*reinterpret_cast<const int16_t*>(e));
        case BT_LONG:
            return std::to_string(*reinterpret_cast<const int32_t*>(e));
        case BT_WSTRING: {
            // A null conversion result renders as an empty string.
            char* u = utf16_to_utf8_dup(reinterpret_cast<const SQLWCHAR*>(e));
            std::string out(u ? u : "");
            free(u);
            return out;
        }
        default:
            return "?" + std::to_string(c.bindType);
    }
}

using Row = std::vector<std::string>;

// Parameter false runs the byte text mode, true the wide one; each test gets its own connection
// and statement.
class Catalog : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        conn_ = Connect(GetParam());
        ASSERT_NE(conn_, 0u);
        ASSERT_EQ(DRV_AllocStmt(conn_, &stmt_), Status::Ok);
    }
    void TearDown() override {
        (void)DRV_FreeStmt(stmt_);
        (void)DRV_Disconnect(conn_);
    }
    bool Utf() const { return GetParam(); }
    JdbcStmt* S() const { return AgentStmt(stmt_); }

    // Every row of the open result, rendered.
    std::vector<Row> Rows() {
        // Fetches seven rows at a time until a fetch returns none; for example, six tables give
        // one batch of six, then an empty batch ends the loop. Every buffer is freed.
        std::vector<Row> rows;
        for (;;) {
            RowBuffer b{};
            Status st = DRV_Fetch(stmt_, 7, &b);
            EXPECT_EQ(st, Status::Ok);
            // A failed fetch also ends the loop, after the expectation above has failed.
            if (Failed(st) || b.rowCount == 0) {
                rb_free(&b);
                return rows;
            }
            for (int32_t r = 0; r < b.rowCount; ++r) {
                Row row;
                for (int c = 0; c < b.columnCount; ++c) row.push_back(Render(b.columns[c], r));
                rows.push_back(row);
            }
            rb_free(&b);
        }
    }
    // The rows whose column `col` (0-based) equals `value`.
    static std::vector<Row> Where(const std::vector<Row>& rows, int col, const std::string& value) {
        std::vector<Row> out;
        for (const Row& r : rows)
            if (r[col] == value) out.push_back(r);
        return out;
    }
    static CatalogArgs Args(std::initializer_list<const char*> texts,
                            std::initializer_list<uint16_t> options = {}) {
        // Texts and options fill their slots from the first; slots not listed stay zero and null.
        CatalogArgs a{};
        int i = 0;
        for (const char* t : texts) a.text[i++] = t;
        i = 0;
        for (uint16_t o : options) a.option[i++] = o;
        return a;
    }
    // The SQL type expected for text columns: -9 (SQL_WVARCHAR) in wide mode, 12 (SQL_VARCHAR) in
    // byte mode.
    const char* Text() const { return Utf() ? "-9" : "12"; }

    AgentHandle conn_ = 0;
    AgentHandle stmt_ = 0;
};

INSTANTIATE_TEST_SUITE_P(TextModes, Catalog, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Utf" : "Bytes"; });

// Names and SQL types of the result columns, as "NAME:type".
std::vector<std::string> Shape(JdbcStmt* s) {
    std::vector<std::string> out;
    for (int i = 0; i < s->columnCount; ++i)
        out.push_back(std::string(s->columns[i].columnName) + ":" + std::to_string(s->columns[i].sqlType));
    return out;
}

TEST_P(Catalog, EveryResultHasItsOdbcShape) {
    const std::string t = Text();
    struct Case {
        const char* what;
        Status (*op)(AgentHandle, const CatalogArgs*);
        CatalogArgs args;
        std::vector<std::string> shape;
    };
    // Statistics options {1, 0} are SQL_INDEX_ALL and SQL_QUICK; special-column options {1, 0, 1}
    // are SQL_BEST_ROWID, SQL_SCOPE_CURROW and SQL_NULLABLE.
    const Case cases[] = {
        {"tables",
         DRV_DDTables,
         Args({"", "CAT", "%", ""}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "TABLE_TYPE:" + t, "REMARKS:" + t}},
        {"columns",
         DRV_DDColumns,
         Args({"", "CAT", "EMP", "%"}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "COLUMN_NAME:" + t, "DATA_TYPE:5",
          "TYPE_NAME:" + t, "COLUMN_SIZE:4", "BUFFER_LENGTH:4", "DECIMAL_DIGITS:5", "NUM_PREC_RADIX:5",
          "NULLABLE:5", "REMARKS:" + t, "COLUMN_DEF:" + t, "SQL_DATA_TYPE:5", "SQL_DATETIME_SUB:5",
          "CHAR_OCTET_LENGTH:4", "ORDINAL_POSITION:4", "IS_NULLABLE:" + t}},
        {"statistics",
         DRV_DDStatistics,
         Args({"", "CAT", "DEPT"}, {1, 0}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "NON_UNIQUE:5", "INDEX_QUALIFIER:" + t,
          "INDEX_NAME:" + t, "TYPE:5", "ORDINAL_POSITION:5", "COLUMN_NAME:" + t, "ASC_OR_DESC:12",
          "CARDINALITY:4", "PAGES:4", "FILTER_CONDITION:" + t}},
        {"procedures",
         DRV_DDProcedures,
         Args({"", "CAT", "%"}),
         {"PROCEDURE_CAT:" + t, "PROCEDURE_SCHEM:" + t, "PROCEDURE_NAME:" + t, "NUM_INPUT_PARAMS:5",
          "NUM_OUTPUT_PARAMS:5", "NUM_RESULT_SETSS:5", "REMARKS:" + t, "PROCEDURE_TYPE:5"}},
        {"primary keys",
         DRV_DDPrimaryKeys,
         Args({"", "CAT", "EMP"}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "COLUMN_NAME:" + t, "KEY_SEQ:5",
          "PK_NAME:" + t}},
        {"special columns",
         DRV_DDSpecialColumns,
         Args({"", "CAT", "EMP"}, {1, 0, 1}),
         {"SCOPE:5", "COLUMN_NAME:" + t, "DATA_TYPE:5", "TYPE_NAME:" + t, "COLUMN_SIZE:4", "BUFFER_LENGTH:4",
          "DECIMAL_DIGITS:5", "PSEUDO_COLUMN:5"}},
        {"table privileges",
         DRV_DDTablePrivileges,
         Args({"", "CAT", "EMP"}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "GRANTOR:" + t, "GRANTEE:" + t,
          "PRIVILEGE:" + t, "IS_GRANTABLE:" + t}},
        {"column privileges",
         DRV_DDColumnPrivileges,
         Args({"", "CAT", "EMP", "%"}),
         {"TABLE_CAT:" + t, "TABLE_SCHEM:" + t, "TABLE_NAME:" + t, "COLUMN_NAME:" + t, "GRANTOR:" + t,
          "GRANTEE:" + t, "PRIVILEGE:" + t, "IS_GRANTABLE:" + t}},
    };
    // Every operation runs in turn on the same statement, and the shape checked is that of the
    // latest result.
    for (const Case& c : cases) {
        ASSERT_EQ(c.op(stmt_, &c.args), Status::Ok) << c.what;
        EXPECT_EQ(Shape(S()), c.shape) << c.what;
        // The wide form is chosen by the connection, and ASC_OR_DESC stays 8-bit.
        for (int i = 0; i < S()->columnCount; ++i) {
            const ColumnDesc& d = S()->columns[i];
            EXPECT_EQ(d.sqlType16, d.sqlType) << c.what << " " << d.columnName;
            // Catalog results report their updatability as unknown.
            EXPECT_EQ(d.flags & CD_UPDATABLE_MASK, CD_UPDATABLE_UNKNOWN);
            if (d.sqlType == -9) {
                EXPECT_EQ(d.bindType, BT_WSTRING);
            } else if (d.sqlType == 12) {
                EXPECT_EQ(d.bindType, BT_STRING);
            }
        }
    }
    // Procedure columns: 19 columns described, the JDBC result read up to 13.
    CatalogArgs a = Args({"", "CAT", "ADD_ONE", "%"});
    // Here columnCount and columnCap differ: 19 columns are described but columnCap is 13.
    ASSERT_EQ(DRV_DDProcedureColumns(stmt_, &a), Status::Ok);
    EXPECT_EQ(S()->columnCount, 19);
    EXPECT_EQ(S()->columnCap, 13);
    EXPECT_STREQ(S()->columns[18].columnName, "IS_NULLABLE");
    // Foreign keys: 14 columns.
    a = Args({"", "CAT", "DEPT", "", "", ""});
    ASSERT_EQ(DRV_DDForeignKeys(stmt_, &a), Status::Ok);
    EXPECT_EQ(S()->columnCount, 14);
    EXPECT_STREQ(S()->columns[13].columnName, "DEFERRABILITY");
    // Type info: 19 columns with its one misspelt name; JDBC booleans are bits.
    ASSERT_EQ(DRV_DDGetTypeInfo(stmt_, 0), Status::Ok);
    EXPECT_EQ(S()->columnCount, 19);
    EXPECT_STREQ(S()->columns[13].columnName, "MINIMUN_SCALE");
    EXPECT_EQ(S()->columns[7].bindType, BT_BIT);  // CASE_SENSITIVE is BOOLEAN in Derby
    EXPECT_EQ(S()->columns[7].sqlType, 5);
    EXPECT_EQ(S()->columns[1].bindType, BT_SHORT);
}

// Tables come first, then views, each in name order by code point: MYXTABLE sorts before MY_T%BL
// because X is 0x58 and _ is 0x5F, and Ü sorts after both.
TEST_P(Catalog, TablesByPatternTypeAndExactName) {
    CatalogArgs a = Args({"", "CAT", "%", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r[2] + "/" + r[3]);
    EXPECT_EQ(names, (std::vector<std::string>{"DEPT/TABLE", "EMP/TABLE", "MYXTABLE/TABLE", "MY_T%BL/TABLE",
                                               "Ünïcode_表/TABLE", "EMP_VIEW/VIEW"}));
    EXPECT_EQ(rows[0][1], "CAT");

    // A type list in any case; an escaped pattern character matches itself.
    a = Args({"", "CAT", "%", "'view'"});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "EMP_VIEW");
    a = Args({"", "CAT", "MY_T%BL", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "MY_T%BL");
    a = Args({"", "CAT", "MY_T%", ""});  // a pattern: MYXTABLE matches too
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(Rows().size(), 2u);
    a = Args({"", "CAT", "Ünïcode_表", "'TABLE','VIEW'"});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(Rows().size(), 1u);
    // An unknown schema gives an empty result, not an error.
    a = Args({"", "NOSUCH", "%", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(Catalog, SpecialRequestsOfTables) {
    // Every schema, in TABLE_SCHEM; the other columns NULL.
    CatalogArgs a = Args({"", "%", "", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(S()->redirectColumn, 1);
    std::vector<Row> rows = Rows();
    EXPECT_EQ(Where(rows, 1, "CAT").size(), 1u);
    EXPECT_EQ(Where(rows, 1, "APP").size(), 1u);
    for (const Row& r : rows) EXPECT_EQ(r[0] + r[2] + r[3] + r[4], "NULLNULLNULLNULL");
    // Every table type, in TABLE_TYPE.
    a = Args({"", "", "", "%"});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    rows = Rows();
    EXPECT_EQ(Where(rows, 3, "TABLE").size(), 1u);
    EXPECT_EQ(Where(rows, 3, "VIEW").size(), 1u);
    EXPECT_EQ(rows[0][1], "NULL");
    // Every catalog: Derby has none; only the first column is read.
    a = Args({"%", "", "", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(S()->columnCap, 1);
    EXPECT_TRUE(Rows().empty());
    // Catalog "%" with a table name is an ordinary request.
    a = Args({"%", "CAT", "EMP", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(Rows().size(), 1u);
}

// EMP has five columns, returned in ordinal order.
TEST_P(Catalog, ColumnsRowsWithTheirFixUps) {
    CatalogArgs a = Args({"", "CAT", "EMP", "%"});
    ASSERT_EQ(DRV_DDColumns(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    // COLUMN_NAME, DATA_TYPE, TYPE_NAME, NULLABLE, COLUMN_DEF, ORDINAL_POSITION, IS_NULLABLE
    auto pick = [](const Row& r) {
        return r[3] + "|" + r[4] + "|" + r[5] + "|" + r[10] + "|" + r[12] + "|" + r[16] + "|" + r[17];
    };
    // A NOT NULL column gives NULLABLE 0 and IS_NULLABLE "NO"; a column without a default gives a
    // NULL COLUMN_DEF, while NAME's default comes back as the quoted literal.
    EXPECT_EQ(pick(rows[0]), "ID|4|INTEGER|0|NULL|1|NO");
    EXPECT_EQ(pick(rows[2]), "NAME|12|VARCHAR|1|'x'|3|YES");
    EXPECT_EQ(pick(rows[3]), "SALARY|3|DECIMAL|1|NULL|4|YES");
    // DATE (91 in JDBC) is reported as the ODBC 2 type 9.
    EXPECT_EQ(pick(rows[4]), "HIRED|9|DATE|1|NULL|5|YES");
    // DECIMAL(9,2) gives COLUMN_SIZE 9 and DECIMAL_DIGITS 2.
    EXPECT_EQ(rows[3][6], "9");  // COLUMN_SIZE
    EXPECT_EQ(rows[3][8], "2");  // DECIMAL_DIGITS

    // Non-ASCII names come back whole in both text modes.
    a = Args({"", "CAT", "Ünïcode_表", "%"});
    ASSERT_EQ(DRV_DDColumns(stmt_, &a), Status::Ok);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "Naïve");
}

TEST_P(Catalog, CatalogAndSchemaOptionsNullTheirColumns) {
    JdbcConn* c = AgentConn(conn_);
    // The options are set directly on the connection record, so the next catalog call sees them.
    c->options.dcat = 1;
    c->options.dsch = 1;
    CatalogArgs a = Args({"", "CAT", "EMP", "%"});
    ASSERT_EQ(DRV_DDColumns(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    ASSERT_FALSE(rows.empty());
    // The schema column is NULL while the table name stays.
    EXPECT_EQ(rows[0][1], "NULL");
    EXPECT_EQ(rows[0][2], "EMP");
    a = Args({"", "CAT", "%", ""});
    ASSERT_EQ(DRV_DDTables(stmt_, &a), Status::Ok);
    EXPECT_EQ(Rows()[0][1], "NULL");
    // Other kinds keep their schema column.
    a = Args({"", "CAT", "EMP"});
    ASSERT_EQ(DRV_DDPrimaryKeys(stmt_, &a), Status::Ok);
    EXPECT_EQ(Rows()[0][1], "CAT");
    c->options.dcat = c->options.dsch = 0;
}

TEST_P(Catalog, KeysIndexesAndSpecialColumns) {
    CatalogArgs a = Args({"", "CAT", "EMP"});
    ASSERT_EQ(DRV_DDPrimaryKeys(stmt_, &a), Status::Ok);
    // Derby has no catalogs: the catalog name is NULL, not "".
    EXPECT_EQ(Rows(), (std::vector<Row>{{"NULL", "CAT", "EMP", "ID", "1", "EMP_PK"}}));

    // Only the foreign-key table: imported keys; only the primary-key table:
    // exported keys; both: the cross reference.
    const CatalogArgs fk[] = {Args({"", "", "", "", "CAT", "EMP"}), Args({"", "CAT", "DEPT", "", "", ""}),
                              Args({"", "CAT", "DEPT", "", "CAT", "EMP"})};
    for (const CatalogArgs& f : fk) {
        ASSERT_EQ(DRV_DDForeignKeys(stmt_, &f), Status::Ok);
        std::vector<Row> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        const Row r = rows[0];
        EXPECT_EQ(r[2] + "." + r[3] + " <- " + r[6] + "." + r[7] + " #" + r[8] + " " + r[11],
                  "DEPT.ID <- EMP.DEPT_ID #1 EMP_DEPT_FK");
    }
    // The reverse direction, EMP as the primary-key table and DEPT as the foreign-key table, has
    // no key.
    a = Args({"", "CAT", "EMP", "", "CAT", "DEPT"});
    ASSERT_EQ(DRV_DDForeignKeys(stmt_, &a), Status::Ok);
    EXPECT_TRUE(Rows().empty());

    // Unique indexes only, then all; NON_UNIQUE arrives as a bit.
    a = Args({"", "CAT", "DEPT"}, {SQL_INDEX_UNIQUE, SQL_QUICK});
    ASSERT_EQ(DRV_DDStatistics(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    EXPECT_EQ(Where(rows, 5, "DEPT_CODE").size(), 1u);
    EXPECT_TRUE(Where(rows, 5, "DEPT_NAME").empty());
    a = Args({"", "CAT", "DEPT"}, {SQL_INDEX_ALL, SQL_QUICK});
    ASSERT_EQ(DRV_DDStatistics(stmt_, &a), Status::Ok);
    EXPECT_EQ(S()->columns[3].bindType, BT_BIT);
    rows = Rows();
    ASSERT_EQ(Where(rows, 5, "DEPT_NAME").size(), 1u);
    const Row byName = Where(rows, 5, "DEPT_NAME")[0];
    // NON_UNIQUE 1, column NAME and ASC_OR_DESC "D" come from the DESC index; the unique DEPT_CODE
    // below has NON_UNIQUE 0.
    EXPECT_EQ(byName[3] + " " + byName[8] + " " + byName[9], "1 NAME D");
    EXPECT_EQ(Where(rows, 5, "DEPT_CODE")[0][3], "0");

    // The best row identifier is the primary-key column ID of type 4; no row-version column is
    // reported.
    a = Args({"", "CAT", "EMP"}, {SQL_BEST_ROWID, SQL_SCOPE_CURROW, SQL_NULLABLE});
    ASSERT_EQ(DRV_DDSpecialColumns(stmt_, &a), Status::Ok);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1] + " " + rows[0][2] + " " + rows[0][3], "ID 4 INTEGER");
    a = Args({"", "CAT", "EMP"}, {SQL_ROWVER, SQL_SCOPE_CURROW, SQL_NULLABLE});
    ASSERT_EQ(DRV_DDSpecialColumns(stmt_, &a), Status::Ok);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(Catalog, ProceduresAndTheirColumns) {
    CatalogArgs a = Args({"", "CAT", "ADD%"});
    ASSERT_EQ(DRV_DDProcedures(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1] + "." + rows[0][2], "CAT.ADD_ONE");

    a = Args({"", "CAT", "ADD_ONE", "%"});
    ASSERT_EQ(DRV_DDProcedureColumns(stmt_, &a), Status::Ok);
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, SQL_DATA_TYPE, CHAR_OCTET_LENGTH, ORDINAL_POSITION
    auto pick = [](const Row& r) {
        return r[3] + "|" + r[4] + "|" + r[5] + "|" + r[14] + "|" + r[16] + "|" + r[17] + "|" + r[13];
    };
    // COLUMN_TYPE is 1 for IN, 2 for INOUT and 4 for OUT; INT parameters have a NULL
    // CHAR_OCTET_LENGTH, and r[13], COLUMN_DEF, is NULL on every row.
    EXPECT_EQ(pick(rows[0]), "A|1|4|4|NULL|1|NULL");
    // CHAR_OCTET_LENGTH of VARCHAR(10): UTF-16 or UTF-8 bytes of ten characters.
    EXPECT_EQ(pick(rows[1]), std::string("B|2|12|12|") + (GetParam() ? "20" : "30") + "|2|NULL");
    EXPECT_EQ(pick(rows[2]), "C|4|4|4|NULL|3|NULL");
    // A second read starts counting again.
    ASSERT_EQ(DRV_DDProcedureColumns(stmt_, &a), Status::Ok);
    // ORDINAL_POSITION of the first row is 1 again after the second call.
    EXPECT_EQ(Rows()[0][17], "1");
}

TEST_P(Catalog, Privileges) {
    CatalogArgs a = Args({"", "CAT", "EMP"});
    ASSERT_EQ(DRV_DDTablePrivileges(stmt_, &a), Status::Ok);
    std::vector<Row> rows = Rows();
    // PUBLIC must hold SELECT on the table, and the column grant must show UPDATE on NAME for its
    // grantee.
    EXPECT_EQ(Where(Where(rows, 4, "PUBLIC"), 5, "SELECT").size(), 1u);
    a = Args({"", "CAT", "EMP", "NAME"});
    ASSERT_EQ(DRV_DDColumnPrivileges(stmt_, &a), Status::Ok);
    rows = Rows();
    EXPECT_EQ(Where(Where(rows, 5, "BOB"), 6, "UPDATE").size(), 1u);
}

TEST_P(Catalog, TypeInfoAndTheTypeNameList) {
    ASSERT_EQ(DRV_DDGetTypeInfo(stmt_, 0), Status::Ok);
    std::vector<Row> all = Rows();
    EXPECT_GT(all.size(), 10u);
    // Asking for DATE in either form keeps its rows only, as type 9.
    for (int16_t type : {int16_t{91}, int16_t{9}}) {
        // 91 is the ODBC 3 and JDBC code for DATE, 9 the ODBC 2 code; both select the one DATE
        // row.
        ASSERT_EQ(DRV_DDGetTypeInfo(stmt_, type), Status::Ok);
        std::vector<Row> rows = Rows();
        ASSERT_EQ(rows.size(), 1u) << type;
        EXPECT_EQ(rows[0][0] + " " + rows[0][1], "DATE 9");
    }
    EXPECT_EQ(Where(all, 0, "INTEGER")[0][1], "4");

    // typeNames is filled by the connection at connect, without the type-info calls above.
    HashTable* names = AgentConn(conn_)->typeNames;
    EXPECT_STREQ(typeNameOf(names, 4), "INTEGER");
    EXPECT_STREQ(typeNameOf(names, 9), "DATE");
    // For VARCHAR both literal forms asked for are a single quote.
    EXPECT_STREQ(typeLiteralOf(names, 12, 0), "'");
    EXPECT_STREQ(typeLiteralOf(names, 12, 1), "'");
    // Kept whole, however long (TIMESTAMP is 11 in the column descriptions' numbering).
    EXPECT_STREQ(typeLiteralOf(names, 11, 0), "TIMESTAMP'");
    // An unknown type gives an empty string rather than a null pointer, which EXPECT_STREQ would
    // reject.
    EXPECT_STREQ(typeNameOf(names, 12345), "");
}

TEST_P(Catalog, FailuresLeaveNoResult) {
    CatalogArgs a = Args({"", "CAT", "EMP"});
    // A handle that is not in the statement table is rejected before any arguments are used.
    EXPECT_EQ(DRV_DDPrimaryKeys(0xDEAD, &a), Status::BadArgument);
    // A row count of an earlier INSERT does not survive into a catalog result.
    ASSERT_EQ(DRV_Prepare(stmt_, "INSERT INTO CAT.MYXTABLE VALUES (1)"), Status::Ok);
    ASSERT_EQ(DRV_Execute(stmt_), Status::Ok);
    ASSERT_EQ(DRV_DDPrimaryKeys(stmt_, &a), Status::Ok);
    int32_t count = 0;
    int16_t len = 0;
    ASSERT_EQ(DRV_GetInfo(stmt_, 0x32010000u, &count, sizeof count, &len), Status::Ok);
    // The count read back after the catalog call is -1, not the 1 that the INSERT affected.
    EXPECT_EQ(count, -1);
    // A closed catalog result fetches nothing.
    ASSERT_EQ(DRV_CloseCursor(stmt_), Status::Ok);
    RowBuffer b{};
    // Fetching after the cursor is closed is a sequence error.
    EXPECT_EQ(DRV_Fetch(stmt_, 1, &b), Status::Sequence);
}

}  // namespace
