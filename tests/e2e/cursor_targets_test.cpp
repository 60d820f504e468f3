// Positioned writes of emulated cursors reach exactly the row the cursor
// shows, through the Driver Manager with both libraries, against embedded
// Derby and a Derby network server: an
// unqualified table in the connection's current schema (SET SCHEMA or the
// URL's currentSchema), a table dropped and created again with another key,
// and identifiers holding quote characters; fetch-direction sequences that
// begin with SQL_FETCH_LAST; cursors over a view whose rows another
// connection copies after the open (CursorsOverAView, also with the driver
// loaded directly). Every case is proved by the rows shown and the contents
// of the tables afterwards.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/call_ways.h"
#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

using fixture::CursorKind;

constexpr CursorKind kUpdatable[] = {
    {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
    {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
    {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER, "keyset/rowver"},
    {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "dynamic/lock"},
    {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"},
    {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"},
    {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"},
};

class CursorTargets : public fixture::PlaceTest {
  protected:
    SQLHDBC Dbc() const { return session->dbc; }

    void Exec(const std::string& sql, SQLHDBC on = SQL_NULL_HDBC) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, on ? on : Dbc(), &s), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // Every row of a query, its columns as text joined with ':' ("-" for
    // NULL), rows joined with ' '.
    std::string Rows(const std::string& sql, SQLHDBC on = SQL_NULL_HDBC) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on ? on : Dbc(), &s);
        std::string out;
        if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            SQLSMALLINT cols = 0;
            SQLNumResultCols(s, &cols);
            while (SQL_SUCCEEDED(SQLFetch(s))) {
                if (!out.empty()) out += " ";
                for (SQLSMALLINT c = 1; c <= cols; ++c) {
                    char v[64] = "";
                    SQLLEN ind = 0;
                    SQLGetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, v, sizeof v, &ind);
                    if (c > 1) out += ":";
                    out += ind == SQL_NULL_DATA ? "-" : v;
                }
            }
        } else {
            out = "failed: " + Diag(SQL_HANDLE_STMT, s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return out;
    }

    // Fetches row `row` (from 1) the way every cursor type can: first, then
    // next. Answers "" or what went wrong.
    static std::string Move(SQLHSTMT s, SQLLEN row) {
        for (SQLLEN r = 1; r <= row; ++r) {
            const SQLRETURN rc = SQLFetchScroll(s, r == 1 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, 0);
            if (!SQL_SUCCEEDED(rc)) return "fetch: " + std::to_string(rc) + " " + Diag(SQL_HANDLE_STMT, s);
        }
        return "";
    }

    // A new statement on `dbc` with a cursor of `kind` opened over `sql`;
    // *opened gets the open's answer.
    static SQLHSTMT OpenCursor(SQLHDBC dbc, const CursorKind& kind, const char* sql, SQLRETURN* opened) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(kind.type), 0);
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(kind.concurrency), 0);
        *opened = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
        return s;
    }

    // SQLSetPos `op` on the current row, which must succeed with row count 1.
    static std::string SetPosOne(SQLHSTMT s, SQLUSMALLINT op, const char* label) {
        const SQLRETURN rc = SQLSetPos(s, 1, op, SQL_LOCK_NO_CHANGE);
        SQLLEN count = -1;
        SQLRowCount(s, &count);
        if (rc == SQL_SUCCESS && count == 1) return "";
        return label + std::to_string(rc) + " " + std::to_string(count) + " " + Diag(SQL_HANDLE_STMT, s);
    }

    // Opens `sql` as a cursor of `kind` on a new statement, fetches row
    // `row` with column `column` alone bound (as text), writes `value` into
    // it with SQLSetPos UPDATE and then deletes row `deleteRow` (0: none).
    // Answers "" or what went wrong.
    std::string UpdateAndDelete(SQLHDBC dbc, const CursorKind& kind, const std::string& sql, SQLLEN row,
                                SQLUSMALLINT column, const char* value, SQLLEN deleteRow) {
        std::string what;
        char buf[64] = "";
        SQLLEN ind = 0;
        SQLRETURN rc = SQL_ERROR;
        SQLHSTMT s = OpenCursor(dbc, kind, sql.c_str(), &rc);
        if (!SQL_SUCCEEDED(rc)) what = "open: " + Diag(SQL_HANDLE_STMT, s);
        if (what.empty()) {
            SQLBindCol(s, column, SQL_C_CHAR, buf, sizeof buf, &ind);
            what = Move(s, row);
        }
        if (what.empty()) {
            snprintf(buf, sizeof buf, "%s", value);
            ind = SQL_NTS;
            what = SetPosOne(s, SQL_UPDATE, "update: ");
        }
        if (what.empty() && deleteRow > 0) what = Move(s, deleteRow);
        if (what.empty() && deleteRow > 0) what = SetPosOne(s, SQL_DELETE, "delete: ");
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return what;
    }
};

// APP.T and S2.T have the same name and columns but different keys and
// rows; a cursor over the unqualified T in schema S2 changes S2.T only.
TEST_P(CursorTargets, UnqualifiedTableIsTheCurrentSchemasTable) {
    Exec("CREATE SCHEMA S2");
    const std::string appRows = "1:10:a1 2:20:a2 3:30:a3";
    enum Way { kSetSchema, kUrl, kOnlyInS2 };
    for (Way way : {kSetSchema, kUrl, kOnlyInS2}) {
        for (const CursorKind& kind : kUpdatable) {
            SCOPED_TRACE(std::string(kind.name) + (way == kSetSchema ? " SET SCHEMA"
                                                   : way == kUrl     ? " URL"
                                                                     : " only S2"));
            Exec("CREATE TABLE S2.T (A INT, B INT NOT NULL PRIMARY KEY, C VARCHAR(10))");
            Exec("INSERT INTO S2.T VALUES (1, 100, 's1'), (1, 200, 's2'), (1, 300, 's3')");
            if (way != kOnlyInS2) {
                Exec("CREATE TABLE APP.T (A INT NOT NULL PRIMARY KEY, B INT, C VARCHAR(10))");
                Exec("INSERT INTO APP.T VALUES (1, 10, 'a1'), (2, 20, 'a2'), (3, 30, 'a3')");
            }
            fixture::Session other;
            if (way == kUrl) {
                ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place->Connect(";currentSchema=S2"))))
                    << Diag(SQL_HANDLE_DBC, other.dbc);
            } else {
                ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place->Connect())))
                    << Diag(SQL_HANDLE_DBC, other.dbc);
                // A cursor opened in APP first: the schema changes between opens.
                if (way == kSetSchema) {
                    const std::string what =
                        UpdateAndDelete(other.dbc, kind, "SELECT A, B, C FROM T ORDER BY B", 1, 3, "a1", 0);
                    EXPECT_EQ(what, "");
                }
                Exec("SET SCHEMA S2", other.dbc);
            }
            EXPECT_EQ(UpdateAndDelete(other.dbc, kind, "SELECT A, B, C FROM T ORDER BY B", 1, 3, "new", 2),
                      "");
            EXPECT_EQ(Rows("SELECT A, B, C FROM S2.T ORDER BY B"), "1:100:new 1:300:s3");
            if (way != kOnlyInS2) {
                EXPECT_EQ(Rows("SELECT A, B, C FROM APP.T ORDER BY A"), appRows);
            }
            Exec("DROP TABLE S2.T");
            if (way != kOnlyInS2) Exec("DROP TABLE APP.T");
        }
    }
}

// The key of a table dropped and created again under the same name is the
// new table's key, also on the connection that opened a cursor before.
TEST_P(CursorTargets, KeyColumnsOfARecreatedTable) {
    for (const CursorKind& kind : kUpdatable) {
        SCOPED_TRACE(kind.name);
        Exec("CREATE TABLE SC (A INT NOT NULL PRIMARY KEY, B INT NOT NULL, C VARCHAR(10))");
        Exec("INSERT INTO SC VALUES (1, 1, 'c1'), (2, 2, 'c2')");
        EXPECT_EQ(UpdateAndDelete(Dbc(), kind, "SELECT A, B, C FROM SC ORDER BY B", 1, 3, "x1", 0), "");
        Exec("DROP TABLE SC");
        Exec("CREATE TABLE SC (A INT NOT NULL, B INT NOT NULL PRIMARY KEY, C VARCHAR(10))");
        Exec("INSERT INTO SC VALUES (1, 1, 'c1'), (1, 2, 'c2'), (1, 3, 'c3')");
        // Row 2 shows its own values and goes alone.
        SQLRETURN opened = SQL_ERROR;
        SQLHSTMT s = OpenCursor(Dbc(), kind, "SELECT A, B, C FROM SC ORDER BY B", &opened);
        ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, s);
        char c[16] = "";
        SQLLEN ind = 0;
        SQLBindCol(s, 3, SQL_C_CHAR, c, sizeof c, &ind);
        ASSERT_EQ(Move(s, 2), "");
        EXPECT_STREQ(c, "c2");
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        EXPECT_EQ(UpdateAndDelete(Dbc(), kind, "SELECT A, B, C FROM SC ORDER BY B", 3, 3, "x3", 2), "");
        EXPECT_EQ(Rows("SELECT A, B, C FROM SC ORDER BY B"), "1:1:c1 1:3:x3");
        Exec("DROP TABLE SC");
    }
}

// Tables, owners and columns whose names hold the quote character: each
// update reaches the column and row the cursor shows.
TEST_P(CursorTargets, IdentifiersWithQuoteCharacters) {
    Exec("CREATE SCHEMA \"o\"\"w\"");
    struct Shape {
        const char* create;  // the table, its key ID, columns "x" and """x"""
        const char* table;   // as SQL names it
        const char* select;
        SQLUSMALLINT column;  // the column updated
        bool quoted;          // whether that is """x""" (else "x")
    };
    const Shape shapes[] = {
        {"CREATE TABLE QC (ID INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), \"\"\"x\"\"\" VARCHAR(10))", "QC",
         "SELECT ID, \"x\", \"\"\"x\"\"\" FROM QC", 3, true},
        {"CREATE TABLE QC (ID INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), \"\"\"x\"\"\" VARCHAR(10))", "QC",
         "SELECT ID, \"x\", \"\"\"x\"\"\" FROM QC", 2, false},
        {"CREATE TABLE QC (ID INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), \"\"\"x\"\"\" VARCHAR(10))", "QC",
         "SELECT * FROM QC", 3, true},
        {"CREATE TABLE QC (ID INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), \"\"\"x\"\"\" VARCHAR(10))", "QC",
         "SELECT ID, \"\"\"x\"\"\", \"x\" FROM QC", 2, true},
        {"CREATE TABLE \"o\"\"w\".\"t\"\"q\" (\"I\"\"D\" INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), "
         "\"\"\"x\"\"\" VARCHAR(10))",
         "\"o\"\"w\".\"t\"\"q\"", "SELECT \"I\"\"D\", \"x\", \"\"\"x\"\"\" FROM \"o\"\"w\".\"t\"\"q\"", 3,
         true},
        {"CREATE TABLE \"\"\"T\"\"\" (\"\"\"ID\"\"\" INT NOT NULL PRIMARY KEY, \"x\" VARCHAR(10), "
         "\"\"\"x\"\"\" VARCHAR(10))",
         "\"\"\"T\"\"\"", "SELECT * FROM \"\"\"T\"\"\"", 2, false},
    };
    for (const Shape& shape : shapes) {
        for (const CursorKind& kind : kUpdatable) {
            SCOPED_TRACE(std::string(kind.name) + " " + shape.select);
            Exec(shape.create);
            Exec(std::string("INSERT INTO ") + shape.table + " VALUES (1, 'x1', 'q1'), (2, 'x2', 'q2')");
            EXPECT_EQ(UpdateAndDelete(Dbc(), kind, shape.select, 2, shape.column, "new", 1), "");
            // Column order in the table is ID, "x", """x""".
            EXPECT_EQ(Rows(std::string("SELECT * FROM ") + shape.table),
                      shape.quoted ? "2:x2:new" : "2:new:q2");
            Exec(std::string("DROP TABLE ") + shape.table);
        }
    }
}

// A select-list label never chooses the column a write reaches: SetPos
// UPDATE and ADD and SQLBulkOperations ADD write the base column the result
// column comes from, and SQL_DESC_BASE_COLUMN_NAME names it, whatever label
// (another column's name, swapped, quoted, without AS, beside a correlation
// name) the select list gives it.
TEST_P(CursorTargets, LabelsNeverRedirectAWrite) {
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency (01S02).
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(Dbc(), SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    struct Shape {
        const char* select;
        SQLUSMALLINT column;  // the result column written
        const char* base;     // the table column it comes from
    };
    const Shape shapes[] = {
        {"SELECT ID, W AS V FROM QA", 2, "W"},
        {"SELECT ID, V AS \"W\", W AS \"V\" FROM QA", 2, "V"},
        {"SELECT ID, V AS \"W\", W AS \"V\" FROM QA", 3, "W"},
        {"SELECT ID, W V FROM QA", 2, "W"},
        {"SELECT Q.ID, Q.W AS V, Q.V AS W FROM QA Q", 2, "W"},
        {"SELECT Q.ID, Q.W AS V FROM QA Q", 2, "W"},
        {"SELECT ID, W AS V FROM QA Q", 2, "W"},
        {"SELECT ID AS W, V AS ID, W AS X FROM QA", 3, "W"},
        {"SELECT ID AS K, W AS X FROM QA", 2, "W"},
    };
    for (const Shape& shape : shapes) {
        for (const CursorKind& kind : kUpdatable) {
            SCOPED_TRACE(std::string(kind.name) + " " + shape.select + " column " +
                         std::to_string(shape.column));
            Exec("CREATE TABLE QA (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10), W VARCHAR(10))");
            Exec("INSERT INTO QA VALUES (1, 'v1', 'w1'), (2, 'v2', 'w2')");
            SQLRETURN opened = SQL_ERROR;
            SQLHSTMT s = OpenCursor(Dbc(), kind, shape.select, &opened);
            ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, s);
            const std::string openState = fixture::State(SQL_HANDLE_STMT, s);
            char base[32] = "";
            SQLSMALLINT baseLen = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLColAttribute(s, shape.column, SQL_DESC_BASE_COLUMN_NAME, base,
                                                      sizeof base, &baseLen, nullptr)));
            EXPECT_STREQ(base, shape.base);
            // Every shape keeps ID's values in result column 1.
            SQLINTEGER key = 0;
            char v[16] = "";
            SQLLEN vInd = 0;
            SQLBindCol(s, shape.column, SQL_C_CHAR, v, sizeof v, &vInd);
            ASSERT_EQ(Move(s, 1), "");
            snprintf(v, sizeof v, "new");
            vInd = SQL_NTS;
            if (opened == SQL_SUCCESS_WITH_INFO) {
                // A shape the cursor cannot write says so at the open, and
                // then writes nothing.
                EXPECT_EQ(openState, "01S02");
                SQLULEN concurrency = 0;
                SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
                EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
                EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                EXPECT_EQ(Rows("SELECT ID, V, W FROM QA ORDER BY ID"), "1:v1:w1 2:v2:w2");
                SQLFreeHandle(SQL_HANDLE_STMT, s);
                Exec("DROP TABLE QA");
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, Dbc(), SQL_COMMIT), SQL_SUCCESS);
                continue;
            }
            EXPECT_EQ(SetPosOne(s, SQL_UPDATE, "update: "), "");
            const bool baseIsV = strcmp(shape.base, "V") == 0;
            EXPECT_EQ(Rows("SELECT ID, V, W FROM QA ORDER BY ID"),
                      baseIsV ? "1:new:w1 2:v2:w2" : "1:v1:new 2:v2:w2");
            // Adds through the same columns: the row's ID and the written column.
            SQLBindCol(s, 1, SQL_C_SLONG, &key, 0, nullptr);
            key = 5;
            snprintf(v, sizeof v, "add5");
            EXPECT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)))
                << Diag(SQL_HANDLE_STMT, s);
            // Dynamic cursors take no bulk operation.
            const bool bulk = kind.type != SQL_CURSOR_DYNAMIC;
            key = 6;
            snprintf(v, sizeof v, "add6");
            if (bulk) {
                EXPECT_TRUE(SQL_SUCCEEDED(SQLBulkOperations(s, SQL_ADD))) << Diag(SQL_HANDLE_STMT, s);
            }
            EXPECT_EQ(Rows("SELECT ID, V, W FROM QA WHERE ID > 4 ORDER BY ID"),
                      std::string(baseIsV ? "5:add5:-" : "5:-:add5") + (!bulk     ? ""
                                                                        : baseIsV ? " 6:add6:-"
                                                                                  : " 6:-:add6"));
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            Exec("DROP TABLE QA");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, Dbc(), SQL_COMMIT), SQL_SUCCESS);
        }
    }
}

// One positioned write changes exactly one row. A table whose rows nothing
// tells apart (no primary key, no unique index: duplicates of every NOT NULL
// column) gives a read-only cursor with 01S02, and nothing is written; a
// unique constraint tells the rows apart, and a delete takes only the row
// shown.
TEST_P(CursorTargets, OneWriteChangesOneRow) {
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency (01S02).
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(Dbc(), SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    struct Table {
        const char* create;
        bool keyed;
    };
    const Table tables[] = {
        {"CREATE TABLE LEDGER (ACCT INT NOT NULL, AMOUNT INT NOT NULL, NOTE VARCHAR(20))", false},
        {"CREATE TABLE LEDGER (ACCT INT NOT NULL, AMOUNT INT NOT NULL, NOTE VARCHAR(20) NOT NULL)", false},
        {"CREATE TABLE LEDGER (ACCT INT NOT NULL, AMOUNT INT NOT NULL, NOTE VARCHAR(20) NOT NULL, "
         "UNIQUE (NOTE))",
         true},
    };
    std::vector<CursorKind> kinds(std::begin(kUpdatable), std::end(kUpdatable));
    kinds.push_back({SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "keyset/read-only"});
    for (const Table& table : tables) {
        for (const CursorKind& kind : kinds) {
            for (SQLUSMALLINT op : {SQL_DELETE, SQL_UPDATE}) {
                SCOPED_TRACE(std::string(kind.name) + " " + table.create +
                             (op == SQL_DELETE ? " delete" : " update"));
                Exec(table.create);
                Exec("INSERT INTO LEDGER VALUES (7, 100, 'first'), (7, 100, 'second'), (8, 5, 'third')");
                SQLRETURN opened = SQL_ERROR;
                SQLHSTMT s =
                    OpenCursor(Dbc(), kind, "SELECT ACCT, AMOUNT, NOTE FROM LEDGER ORDER BY NOTE", &opened);
                ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, s);
                const std::string openState = opened == SQL_SUCCESS ? "" : fixture::State(SQL_HANDLE_STMT, s);
                SQLINTEGER amount = 0;
                SQLBindCol(s, 2, SQL_C_SLONG, &amount, 0, nullptr);
                ASSERT_EQ(Move(s, 1), "");
                EXPECT_EQ(amount, 100);
                amount = 99;
                if (!table.keyed) {
                    EXPECT_EQ(openState, "01S02");
                    SQLULEN concurrency = 0;
                    SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
                    EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
                    if (kind.concurrency != SQL_CONCUR_READ_ONLY) {
                        EXPECT_EQ(SQLSetPos(s, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                    }
                    EXPECT_EQ(Rows("SELECT ACCT, AMOUNT, NOTE FROM LEDGER ORDER BY NOTE"),
                              "7:100:first 7:100:second 8:5:third");
                } else if (kind.concurrency != SQL_CONCUR_READ_ONLY) {
                    EXPECT_EQ(openState, "");
                    EXPECT_EQ(SetPosOne(s, op, "write: "), "");
                    EXPECT_EQ(
                        Rows("SELECT ACCT, AMOUNT, NOTE FROM LEDGER ORDER BY NOTE"),
                        op == SQL_DELETE ? "7:100:second 8:5:third" : "7:99:first 7:100:second 8:5:third");
                }
                SQLFreeHandle(SQL_HANDLE_STMT, s);
                Exec("DROP TABLE LEDGER");
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, Dbc(), SQL_COMMIT), SQL_SUCCESS);
            }
        }
    }
}

// A view has no index to prove its best row identifier unique. Over a view
// whose rows share it (copies in a keyless table), a keyset-driven or mixed
// cursor opens static read-only with 01S02 and shows every copy as it is,
// none as deleted; over a view whose rows it tells apart, a keyset-driven
// cursor keeps the type asked for, and a mixed one, which would meet copies
// added since (CursorsOverAView), opens static read-only too.
TEST_P(CursorTargets, AViewWhoseRowsShareTheirIdentifier) {
    struct Case {
        const char* name;
        const char* rows;
        bool apart;
    };
    const Case cases[] = {
        {"identical rows", "(1, 'a'), (2, 'b'), (2, 'b'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')", false},
        {"a shared identifier", "(1, 'a'), (2, 'b'), (2, 'x'), (3, 'c')", false},
        {"rows apart", "(1, 'a'), (2, 'b'), (3, 'c')", true},
    };
    struct Kind {
        CursorKind kind;
        SQLULEN keysetSize;
    };
    const Kind kinds[] = {
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "keyset/read-only"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "mixed/read-only"}, 2},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "mixed/lock"}, 2},
    };
    const char* query = "SELECT ID, NOTE FROM LV ORDER BY ID, NOTE";
    Exec("CREATE TABLE LT (ID INT NOT NULL, NOTE VARCHAR(10))");
    Exec("CREATE VIEW LV AS SELECT * FROM LT");
    for (const Case& c : cases) {
        Exec("DELETE FROM LT");
        Exec(std::string("INSERT INTO LT VALUES ") + c.rows);
        const std::string want = Rows(query);
        for (const Kind& k : kinds) {
            // A view is never written through: what it keeps is read only.
            if (c.apart && k.kind.concurrency != SQL_CONCUR_READ_ONLY) continue;
            SCOPED_TRACE(std::string(c.name) + " " + k.kind.name);
            SQLHSTMT s = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, Dbc(), &s), SQL_SUCCESS);
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(k.kind.type), 0);
            SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(k.kind.concurrency), 0);
            SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, P(k.keysetSize), 0);
            const SQLRETURN opened = SQLExecDirect(s, (SQLCHAR*)query, SQL_NTS);
            ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, s);
            const std::string openState = opened == SQL_SUCCESS ? "" : fixture::State(SQL_HANDLE_STMT, s);
            SQLULEN type = 0, concurrency = 0;
            SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
            SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
            if (c.apart && k.keysetSize == 0) {
                EXPECT_EQ(openState, "");
                EXPECT_EQ(type, k.kind.type);
            } else {
                EXPECT_EQ(openState, "01S02");
                EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
                EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
            }
            SQLUSMALLINT status = 0;
            SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
            SQLINTEGER id = 0;
            char note[16] = "";
            SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
            SQLBindCol(s, 2, SQL_C_CHAR, note, sizeof note, nullptr);
            // Forward through every row, then back from the last: each shows
            // its values, none deleted.
            std::string forward, backward, statuses;
            for (SQLSMALLINT dir = SQL_FETCH_NEXT; SQL_SUCCEEDED(SQLFetchScroll(s, dir, 0));) {
                forward += (forward.empty() ? "" : " ") + std::to_string(id) + ":" + note;
                if (status != SQL_ROW_SUCCESS) statuses += " " + std::to_string(status);
            }
            for (SQLSMALLINT dir = SQL_FETCH_LAST; SQL_SUCCEEDED(SQLFetchScroll(s, dir, 0));
                 dir = SQL_FETCH_PRIOR) {
                backward = std::to_string(id) + ":" + note + (backward.empty() ? "" : " ") + backward;
                if (status != SQL_ROW_SUCCESS) statuses += " " + std::to_string(status);
            }
            EXPECT_EQ(forward, want);
            EXPECT_EQ(backward, want);
            EXPECT_EQ(statuses, "");
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        }
    }
    Exec("DROP VIEW LV");
    Exec("DROP TABLE LT");
}

// Fetch-direction sequences, among them LAST as the first fetch, over 3 and
// over 700 rows (beyond the first block a cursor reads): each fetch shows
// the row the sequence reaches, and an update of the row reached last lands
// on that row.
TEST_P(CursorTargets, FetchSequencesBeginningWithLast) {
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
        // Row reached by each step, counted from the end when negative; 0 no row.
        std::vector<int> rows;
    };
    const Sequence sequences[] = {
        {"LAST PRIOR PRIOR NEXT",
         {{SQL_FETCH_LAST, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_NEXT, 0}},
         {-1, -2, -3, -2}},
        {"NEXT LAST PRIOR", {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_LAST, 0}, {SQL_FETCH_PRIOR, 0}}, {1, -1, -2}},
        {"LAST NEXT PRIOR PRIOR",
         {{SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}},
         {-1, 0, -1, -2}},
        {"LAST RELATIVE-2 FIRST",
         {{SQL_FETCH_LAST, 0}, {SQL_FETCH_RELATIVE, -2}, {SQL_FETCH_FIRST, 0}},
         {-1, -3, 1}},
        {"LAST ABSOLUTE-2 PRIOR",
         {{SQL_FETCH_LAST, 0}, {SQL_FETCH_ABSOLUTE, -2}, {SQL_FETCH_PRIOR, 0}},
         {-1, -2, -3}},
    };
    const CursorKind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "static/read-only"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"},
    };
    for (int n : {3, 700}) {
        Exec("CREATE TABLE F (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))");
        Exec("INSERT INTO F SELECT ROW_NUMBER() OVER (), 'v' FROM SYS.SYSCOLUMNS A, SYS.SYSTABLES B");
        Exec("DELETE FROM F WHERE ID > " + std::to_string(n));
        ASSERT_EQ(Rows("SELECT COUNT(*) FROM F"), std::to_string(n));
        for (const Sequence& q : sequences) {
            for (const CursorKind& kind : kinds) {
                SCOPED_TRACE(std::to_string(n) + " rows " + kind.name + " " + q.name);
                SQLRETURN opened = SQL_ERROR;
                SQLHSTMT s = OpenCursor(Dbc(), kind, "SELECT ID, V FROM F ORDER BY ID", &opened);
                ASSERT_TRUE(SQL_SUCCEEDED(opened)) << Diag(SQL_HANDLE_STMT, s);
                SQLINTEGER id = 0;
                char v[16] = "";
                SQLLEN vInd = 0;
                SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
                SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v, &vInd);
                int at = 0;
                for (size_t i = 0; i < q.steps.size(); ++i) {
                    id = -1;
                    const SQLRETURN rc = SQLFetchScroll(s, q.steps[i].orientation, q.steps[i].offset);
                    const int want = q.rows[i] < 0 ? n + 1 + q.rows[i] : q.rows[i];
                    if (want == 0) {
                        EXPECT_EQ(rc, SQL_NO_DATA) << "step " << i << " " << Diag(SQL_HANDLE_STMT, s);
                    } else {
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "step " << i << " " << Diag(SQL_HANDLE_STMT, s);
                        EXPECT_EQ(id, want) << "step " << i;
                        if (!SQL_SUCCEEDED(rc)) break;
                        at = want;
                    }
                }
                if (kind.concurrency != SQL_CONCUR_READ_ONLY) {
                    snprintf(v, sizeof v, "u");
                    vInd = SQL_NTS;
                    SQLBindCol(s, 1, SQL_C_SLONG, nullptr, 0, nullptr);
                    EXPECT_EQ(SetPosOne(s, SQL_UPDATE, "update: "), "");
                    EXPECT_EQ(Rows("SELECT ID FROM F WHERE V = 'u'"), std::to_string(at));
                    Exec("UPDATE F SET V = 'v'");
                }
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            }
        }
        Exec("DROP TABLE F");
    }
}

// A variable-length bookmark bound to column 0: the first fetch, LAST, fills
// it, and fetching by it finds that row again.
TEST_P(CursorTargets, VariableBookmarkOfTheLastRow) {
    Exec("CREATE TABLE F (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    Exec("INSERT INTO F VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    for (SQLULEN type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(type);
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, Dbc(), &s);
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(type), 0);
        SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT ID, V FROM F ORDER BY ID", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, s);
        unsigned char mark[16] = {};
        SQLLEN markLen = 0;
        SQLINTEGER id = 0;
        SQLBindCol(s, 0, SQL_C_VARBOOKMARK, mark, sizeof mark, &markLen);
        SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
        ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(id, 3);
        ASSERT_GT(markLen, 0);
        unsigned char last[16] = {};
        memcpy(last, mark, sizeof last);
        ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(id, 1);
        SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, last, 0);
        ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        EXPECT_EQ(id, 3);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorTargets, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

// Two connections to a place's database, the application's and another,
// made through the Driver Manager or with the driver loaded directly.
class CursorsOverAView : public ::testing::TestWithParam<fixture::PlaceWay> {
  protected:
    fixture::Calls api;
    std::unique_ptr<fixture::DerbyPlace> place;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC, other = SQL_NULL_HDBC;

    void SetUp() override {
        place = std::make_unique<fixture::DerbyPlace>(GetParam().place);
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        if (GetParam().direct) {
            ASSERT_TRUE(api.Load(GetParam().place.lib)) << dlerror();
        }
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, P(SQL_OV_ODBC3), 0);
        for (SQLHDBC* c : {&dbc, &other}) {
            ASSERT_EQ(api.allocHandle(SQL_HANDLE_DBC, env, c), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(api.Connect(*c, place->Connect())))
                << api.AllRecords(SQL_HANDLE_DBC, *c);
        }
    }
    void TearDown() override {
        for (SQLHDBC c : {other, dbc}) {
            if (c == SQL_NULL_HDBC) continue;
            api.disconnect(c);
            api.freeHandle(SQL_HANDLE_DBC, c);
        }
        if (env != SQL_NULL_HENV) api.freeHandle(SQL_HANDLE_ENV, env);
    }
    // Runs `sql` on the other connection (which commits it).
    void Exec(const std::string& sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(api.Exec(s, sql))) << sql << ": " << api.AllRecords(SQL_HANDLE_STMT, s);
        api.freeHandle(SQL_HANDLE_STMT, s);
    }
    // The first column of the first row of `sql`, read by the other
    // connection, as text.
    std::string Value(const std::string& sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        api.allocHandle(SQL_HANDLE_STMT, other, &s);
        char v[64] = "";
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(api.Exec(s, sql)) || !SQL_SUCCEEDED(api.fetch(s)) ||
            !SQL_SUCCEEDED(api.getData(s, 1, SQL_C_CHAR, v, sizeof v, &ind)))
            snprintf(v, sizeof v, "failed");
        api.freeHandle(SQL_HANDLE_STMT, s);
        return v;
    }
};

// A view's best row identifier is proven unique only by the rows the view
// holds at the open: another connection may insert copies of a row into
// the keyless table beneath it since. Whatever type the cursor opened as,
// each pass shows the rowsets that type defines: a dynamic or mixed cursor
// shows every copy (here past any keyset read at the open), a keyset or
// static one the rows the open found; NEXT and PRIOR skip and repeat no row
// across rowsets, and a positioned write changes at most the one row shown.
TEST_P(CursorsOverAView, CopiesInsertedAfterTheOpen) {
    struct Kind {
        CursorKind kind;
        bool mixed;
        SQLULEN opensAs;  // the type it reads back
    };
    const Kind kinds[] = {
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, "dynamic/read-only"}, false, SQL_CURSOR_STATIC},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "keyset/read-only"},
         false,
         SQL_CURSOR_KEYSET_DRIVEN},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "mixed/read-only"}, true, SQL_CURSOR_STATIC},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, false, SQL_CURSOR_KEYSET_DRIVEN},
    };
    constexpr int kRows = 8, kCopied = 7;
    Exec("CREATE TABLE CT (ID INT NOT NULL, NOTE VARCHAR(10))");
    Exec("CREATE VIEW CV AS SELECT * FROM CT");
    for (const Kind& k : kinds) {
        for (SQLULEN rowset : {1, 2, 5}) {
            for (int copies : {1, 3}) {
                SCOPED_TRACE(std::string(k.kind.name) + ", rowset " + std::to_string(rowset) + ", " +
                             std::to_string(copies) + " copies");
                Exec("DELETE FROM CT");
                std::string rows;
                for (int id = 1; id <= kRows; ++id)
                    rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", '" + char('a' + id - 1) + "')";
                Exec("INSERT INTO CT VALUES " + rows);
                SQLHSTMT s = SQL_NULL_HSTMT;
                ASSERT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
                api.setStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(k.kind.type), 0);
                api.setStmtAttr(s, SQL_ATTR_CONCURRENCY, P(k.kind.concurrency), 0);
                // A mixed cursor's keyset is larger than its rowset and smaller
                // than the result, and ends before the copied row.
                api.setStmtAttr(s, SQL_ATTR_KEYSET_SIZE, P(k.mixed ? rowset + 1 : 0), 0);
                api.setStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
                SQLUSMALLINT status[5] = {};
                SQLULEN fetched = 0;
                api.setStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
                api.setStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
                SQLINTEGER id[5] = {};
                char note[5][16] = {};
                SQLLEN noteInd[5] = {};
                api.bindCol(s, 1, SQL_C_SLONG, id, 0, nullptr);
                api.bindCol(s, 2, SQL_C_CHAR, note, sizeof note[0], noteInd);
                const SQLRETURN opened = api.Exec(s, "SELECT ID, NOTE FROM CV ORDER BY ID");
                ASSERT_TRUE(SQL_SUCCEEDED(opened)) << api.AllRecords(SQL_HANDLE_STMT, s);
                SQLULEN type = 0, concurrency = 0, keyset = 0;
                api.getStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
                api.getStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
                api.getStmtAttr(s, SQL_ATTR_KEYSET_SIZE, &keyset, 0, nullptr);
                EXPECT_EQ(type, k.opensAs);
                const bool asAsked = type == k.kind.type && concurrency == k.kind.concurrency &&
                                     keyset == (k.mixed ? rowset + 1 : 0);
                EXPECT_EQ(opened == SQL_SUCCESS, asAsked) << api.AllRecords(SQL_HANDLE_STMT, s);
                std::string insert;
                for (int c = 0; c < copies; ++c)
                    insert += (c > 0 ? ", (" : "(") + std::to_string(kCopied) + ", 'g')";
                Exec("INSERT INTO CT VALUES " + insert);

                // The rows the type defines, and the rowsets NEXT from the
                // start and LAST then PRIOR to the start give of them.
                const bool seesCopies =
                    type == SQL_CURSOR_DYNAMIC || (type == SQL_CURSOR_KEYSET_DRIVEN && keyset > 0);
                std::vector<std::string> want;
                for (int i = 1; i <= kRows; ++i) {
                    const std::string row = std::to_string(i) + ":" + char('a' + i - 1);
                    for (int c = 0; c <= (i == kCopied && seesCopies ? copies : 0); ++c) want.push_back(row);
                }
                const long n = static_cast<long>(want.size()), size = static_cast<long>(rowset);
                auto rowsetAt = [&](long start) {
                    std::string out;
                    for (long r = start; r < start + size && r <= n; ++r)
                        out += (r > start ? " " : "") + want[static_cast<size_t>(r - 1)];
                    return out;
                };
                std::string wantForward, wantBackward;
                for (long start = 1; start <= n; start += size)
                    wantForward += (start > 1 ? " | " : "") + rowsetAt(start);
                for (long start = std::max(1L, n - size + 1);; start = start <= size ? 1 : start - size) {
                    wantBackward += (wantBackward.empty() ? "" : " | ") + rowsetAt(start);
                    if (start == 1) break;
                }
                auto pass = [&](SQLSMALLINT first, SQLSMALLINT then) {
                    std::string out;
                    for (SQLSMALLINT dir = first;; dir = then) {
                        const SQLRETURN rc = api.fetchScroll(s, dir, 0);
                        if (rc == SQL_NO_DATA) break;
                        if (!SQL_SUCCEEDED(rc))
                            return out + " | failed: " + api.AllRecords(SQL_HANDLE_STMT, s);
                        out += out.empty() ? "" : " | ";
                        for (SQLULEN r = 0; r < fetched; ++r) {
                            out += (r > 0 ? " " : "") + std::to_string(id[r]) + ":" + note[r];
                            if (status[r] != SQL_ROW_SUCCESS) out += "/" + std::to_string(status[r]);
                        }
                        if (out.size() > 2000) return out + " ...";
                    }
                    return out;
                };
                EXPECT_EQ(pass(SQL_FETCH_NEXT, SQL_FETCH_NEXT), wantForward);
                EXPECT_EQ(pass(SQL_FETCH_LAST, SQL_FETCH_PRIOR), wantBackward);

                if (k.kind.concurrency != SQL_CONCUR_READ_ONLY) {
                    // On the copied row: an update and a delete change that
                    // one row or, refused, none.
                    ASSERT_TRUE(SQL_SUCCEEDED(api.fetchScroll(s, SQL_FETCH_ABSOLUTE, kCopied)))
                        << api.AllRecords(SQL_HANDLE_STMT, s);
                    ASSERT_EQ(id[0], kCopied);
                    snprintf(note[0], sizeof note[0], "u");
                    noteInd[0] = SQL_NTS;
                    api.bindCol(s, 1, SQL_C_SLONG, nullptr, 0, nullptr);
                    // The rows a write says it changed: none when refused.
                    auto changed = [&](SQLRETURN rc) {
                        SQLLEN count = 0;
                        if (SQL_SUCCEEDED(rc)) api.rowCount(s, &count);
                        EXPECT_LE(count, 1) << api.AllRecords(SQL_HANDLE_STMT, s);
                        return count;
                    };
                    const SQLLEN updated = changed(api.setPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
                    EXPECT_EQ(Value("SELECT COUNT(*) FROM CT WHERE NOTE = 'u'"), std::to_string(updated));
                    EXPECT_EQ(Value("SELECT COUNT(*) FROM CT WHERE NOTE = 'u' AND ID = 7"),
                              std::to_string(updated));
                    const SQLLEN deleted = changed(api.setPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
                    EXPECT_EQ(Value("SELECT COUNT(*) FROM CT"), std::to_string(kRows + copies - deleted));
                    EXPECT_EQ(Value("SELECT COUNT(*) FROM CT WHERE ID = 7"),
                              std::to_string(1 + copies - deleted));
                }
                api.freeHandle(SQL_HANDLE_STMT, s);
            }
        }
    }
    Exec("DROP VIEW CV");
    Exec("DROP TABLE CT");
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorsOverAView, ::testing::ValuesIn(fixture::PlaceWays()),
                         fixture::PlaceWayName);

}  // namespace
