// Every SELECT shape an emulated cursor opens can be fetched, through the
// Driver Manager with both libraries, against embedded Derby and a Derby
// network server: each shape × cursor type × writing concurrency either
// opens and shows exactly the rows the query gives (updatable where the row
// can be found again, else read-only with 01S02), or is refused at open with
// the cursor library's own diagnostic. An updatable cursor's update is
// proved by the table's rows afterwards.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;

class CursorShapes : public fixture::PlaceTest {
  protected:
    void Exec(const std::string& sql) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(session->Exec(sql.c_str(), &state))) << sql << ": " << state;
    }

    // The rows a statement shows from its current position on, each as its
    // columns' text joined with ':', rows joined with ' '; `first` fetches
    // with FIRST, then NEXT.
    static std::string Read(SQLHSTMT s, SQLSMALLINT cols, SQLSMALLINT first, std::string* error) {
        std::string out;
        SQLSMALLINT orientation = first;
        for (;;) {
            const SQLRETURN rc = SQLFetchScroll(s, orientation, 0);
            orientation = SQL_FETCH_NEXT;
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                *error = "fetch: " + Diag(SQL_HANDLE_STMT, s);
                break;
            }
            if (!out.empty()) out += " ";
            for (SQLSMALLINT c = 1; c <= cols; ++c) {
                char v[64] = "";
                SQLLEN ind = 0;
                SQLGetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, v, sizeof v, &ind);
                if (c > 1) out += ":";
                out += ind == SQL_NULL_DATA ? "-" : v;
            }
        }
        return out;
    }

    // SQLSetPos UPDATE of the first row the cursor shows, with column
    // `column` set to 'z'.
    static void UpdateFirstRow(SQLHSTMT s, SQLUSMALLINT column) {
        char z[8] = "z";
        SQLLEN zInd = SQL_NTS;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, s);
        SQLBindCol(s, column, SQL_C_CHAR, z, sizeof z, &zInd);
        EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_UNBIND);
    }

    std::string Query(const std::string& sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s);
        std::string out, error;
        if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            SQLSMALLINT cols = 0;
            SQLNumResultCols(s, &cols);
            out = Read(s, cols, SQL_FETCH_NEXT, &error);
        } else {
            error = Diag(SQL_HANDLE_STMT, s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return error.empty() ? out : "failed: " + error;
    }
};

TEST_P(CursorShapes, EveryShapeOpensToRowsOrIsRefused) {
    const char* kSetUp[] = {
        "CREATE TABLE SH (ID INT NOT NULL PRIMARY KEY, N INT, V VARCHAR(10))",
        "CREATE TABLE SJ (ID INT NOT NULL PRIMARY KEY, W VARCHAR(10))",
    };
    struct Shape {
        const char* sql;
        // SQLSetPos UPDATE of the first row shown with column `column` set
        // to 'z' leaves SH as `after`; "": the cursor is downgraded to
        // static read-only with 01S02 (when it is not refused).
        SQLUSMALLINT column;
        const char* after;
    };
    const std::string untouched = "1:1:a 2:1:b 3:2:c";
    const Shape shapes[] = {
        {"SELECT ID, N, V FROM SH", 3, "1:1:z 2:1:b 3:2:c"},
        {"SELECT ID, N, V FROM SH WHERE N = 1 ORDER BY V DESC", 3, "1:1:a 2:1:z 3:2:c"},
        {"SELECT V, ID FROM SH ORDER BY 2 DESC", 1, "1:1:a 2:1:b 3:2:z"},
        {"SELECT SH.ID, SJ.W FROM SH, SJ WHERE SH.ID = SJ.ID", 0, ""},
        {"SELECT SH.ID, SJ.W FROM SH JOIN SJ ON SH.ID = SJ.ID", 0, ""},
        {"SELECT SH.ID, SJ.W FROM SH INNER JOIN SJ ON SH.ID = SJ.ID ORDER BY SH.ID", 0, ""},
        {"SELECT SH.ID, SJ.W FROM SH LEFT OUTER JOIN SJ ON SH.ID = SJ.ID", 0, ""},
        {"SELECT ID, N, V FROM SH FOR UPDATE", 0, ""},
        {"SELECT ID, N, V FROM SH FOR UPDATE OF V", 0, ""},
        {"SELECT ID, N, V FROM SH FOR READ ONLY", 0, ""},
        {"SELECT ID, N, V FROM SH ORDER BY ID FETCH FIRST 2 ROWS ONLY", 0, ""},
        {"SELECT ID, N, V FROM SH ORDER BY ID OFFSET 1 ROWS", 0, ""},
        {"SELECT DISTINCT N, V FROM SH", 0, ""},
        {"SELECT ID AS V, V AS ID FROM SH", 0, ""},
        {"SELECT ID, V || 'x' AS VX, V FROM SH", 3, "1:1:z 2:1:b 3:2:c"},
        {"SELECT X.ID, X.V FROM (SELECT ID, V FROM SH) X", 0, ""},
        {"SELECT ID, V FROM SH WHERE ID IN (SELECT ID FROM SJ)", 2, "1:1:z 2:1:b 3:2:c"},
        {"SELECT N, COUNT(*) FROM SH GROUP BY N", 0, ""},
        {"SELECT ID, V FROM SH UNION SELECT ID, W FROM SJ", 0, ""},
        {"SELECT COUNT(*) FROM SH", 0, ""},
    };
    const fixture::CursorKind kinds[] = {
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "dynamic/lock"},
    };
    for (const char* sql : kSetUp) Exec(sql);
    Exec("INSERT INTO SJ VALUES (1, 'w1'), (2, 'w2')");
    // Row locks outlive a statement only inside a transaction: under
    // autocommit a lock cursor opens with values concurrency instead.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Shape& shape : shapes) {
        for (const fixture::CursorKind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ": " + shape.sql);
            Exec("DELETE FROM SH");
            Exec("INSERT INTO SH VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c')");
            const std::string expected = Query(shape.sql);
            ASSERT_EQ(expected.find("failed"), std::string::npos) << expected;
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s);
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(kind.type), 0);
            SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(kind.concurrency), 0);
            const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)shape.sql, SQL_NTS);
            std::string state;
            Diag(SQL_HANDLE_STMT, s, &state);
            if (!SQL_SUCCEEDED(rc)) {
                // Refused: by the cursor library, before anything ran.
                EXPECT_EQ(state.substr(0, 3), "IM9") << Diag(SQL_HANDLE_STMT, s);
                SQLFreeHandle(SQL_HANDLE_STMT, s);
                continue;
            }
            // Downgraded to static read-only: said at open.
            const bool readOnly = rc == SQL_SUCCESS_WITH_INFO && state == "01S02";
            SQLSMALLINT cols = 0;
            SQLNumResultCols(s, &cols);
            std::string error;
            EXPECT_EQ(Read(s, cols, SQL_FETCH_FIRST, &error), expected);
            EXPECT_EQ(error, "");
            // The read-only cursors (and only those) are the shapes without
            // an update; an updatable one changes the row it shows first.
            const bool updatable = shape.after[0] != '\0';
            EXPECT_EQ(readOnly, !updatable) << Diag(SQL_HANDLE_STMT, s);
            if (updatable && !readOnly) {
                UpdateFirstRow(s, shape.column);
                EXPECT_EQ(Query("SELECT ID, N, V FROM SH ORDER BY ID"), shape.after);
            } else {
                // A write on a cursor downgraded to read-only is refused as
                // ODBC refuses one on a read-only cursor, counting no row.
                for (SQLUSMALLINT op : {SQL_UPDATE, SQL_DELETE}) {
                    if (!readOnly) break;
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_FIRST, 0)))
                        << Diag(SQL_HANDLE_STMT, s);
                    EXPECT_EQ(SQLSetPos(s, 1, op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                    EXPECT_EQ(fixture::State(SQL_HANDLE_STMT, s), "HY092") << op;
                    SQLLEN count = -1;
                    EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
                    EXPECT_EQ(count, 0) << op;
                }
                EXPECT_EQ(Query("SELECT ID, N, V FROM SH ORDER BY ID"), untouched);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
        }
    }
}

// ORDER BY a select-list position or label that stands for a computed
// column, or for a column other than the table column of that name: every
// scrollable cursor opens as asked, shows the rows in the statement's order
// forwards and backwards, and a writing one updates the row it shows first.
// An order the cursor's own statements cannot give opens static read-only.
TEST_P(CursorShapes, OrderByAPositionOrLabelKeepsTheStatementsOrder) {
    Exec("CREATE TABLE OL (ID INT NOT NULL PRIMARY KEY, A INT, B INT, V VARCHAR(10))");
    // Each ordering below differs from ID's and from A's; a NULL sorts too.
    const char* kRows =
        "INSERT INTO OL VALUES (1, 30, 3, 'a'), (2, 10, 1, 'b'), (3, 40, 2, 'c'), (4, 20, 4, 'd'), "
        "(5, NULL, NULL, 'e')";
    struct Ordering {
        const char* sql;
        SQLUSMALLINT textColumn;  // V, which the update writes
        bool keyed;               // false: only the statement itself gives the order
        // The same rows without a parameter (the statement's own parameter
        // is bound to 0); nullptr: `sql` itself.
        const char* plain;
    };
    const Ordering orderings[] = {
        {"SELECT B * 10 + ID AS X, V FROM OL ORDER BY 1", 2, true, nullptr},
        {"SELECT B * 10 + ID AS X, V FROM OL ORDER BY X DESC", 2, true, nullptr},
        {"SELECT V, B * 10 + ID FROM OL ORDER BY 2 DESC, 1", 1, true, nullptr},
        {"SELECT B * 10 + ID AS \"x\", V FROM OL ORDER BY \"x\"", 2, true, nullptr},
        // A label naming a table column still means the select list's column.
        {"SELECT B * 10 + ID AS A, V FROM OL ORDER BY A DESC", 2, true, nullptr},
        {"SELECT ID, B AS A, V FROM OL ORDER BY A", 3, true, nullptr},
        // Orderings only the statement itself can give (a parameter, a
        // subquery, an expression the statement orders by): a static
        // read-only cursor, said with 01S02, in that order.
        {"SELECT B * 10 + ID + ? AS X, V FROM OL ORDER BY X", 2, false,
         "SELECT B * 10 + ID AS X, V FROM OL ORDER BY X"},
        {"SELECT (SELECT MAX(B) FROM OL) - B AS X, V FROM OL ORDER BY 1 DESC", 2, false, nullptr},
        {"SELECT ID, V FROM OL ORDER BY (B * 10 + ID)", 2, false, nullptr},
    };
    struct Kind {
        fixture::CursorKind kind;
        SQLULEN keysetSize;
    };
    const Kind kinds[] = {
        {{SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "static/read-only"}, 0},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"}, 0},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "keyset/read-only"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "mixed/values"}, 2},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "mixed/lock"}, 2},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, "dynamic/read-only"}, 0},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"}, 0},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "dynamic/lock"}, 0},
    };
    // Lock cursors hold their locks only inside a transaction.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    for (const Ordering& ordering : orderings) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.kind.name) + ": " + ordering.sql);
            Exec("DELETE FROM OL");
            Exec(kRows);
            const std::string forwards = Query(ordering.plain != nullptr ? ordering.plain : ordering.sql);
            ASSERT_EQ(forwards.find("failed"), std::string::npos) << forwards;
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &s);
            SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, P(k.kind.type), 0);
            SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, P(k.kind.concurrency), 0);
            if (k.keysetSize != 0) SQLSetStmtAttr(s, SQL_ATTR_KEYSET_SIZE, P(k.keysetSize), 0);
            SQLINTEGER zero = 0;
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &zero, 0, nullptr);
            const SQLRETURN opened = SQLExecDirect(s, (SQLCHAR*)ordering.sql, SQL_NTS);
            const bool downgraded = !ordering.keyed && (k.kind.type != SQL_CURSOR_STATIC ||
                                                        k.kind.concurrency != SQL_CONCUR_READ_ONLY);
            EXPECT_EQ(opened, downgraded ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, s);
            if (!SQL_SUCCEEDED(opened)) {
                SQLFreeHandle(SQL_HANDLE_STMT, s);
                continue;
            }
            if (downgraded) {
                EXPECT_EQ(fixture::State(SQL_HANDLE_STMT, s), "01S02");
                SQLULEN type = 0, concurrency = 0;
                SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
                SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
                EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
                EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
            }
            SQLSMALLINT cols = 0;
            SQLNumResultCols(s, &cols);
            std::string error;
            EXPECT_EQ(Read(s, cols, SQL_FETCH_FIRST, &error), forwards);
            EXPECT_EQ(error, "");
            // Backwards: the last row, then each one before it.
            std::string backwards;
            for (SQLSMALLINT orientation = SQL_FETCH_LAST;; orientation = SQL_FETCH_PRIOR) {
                const SQLRETURN rc = SQLFetchScroll(s, orientation, 0);
                if (rc == SQL_NO_DATA) break;
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, s);
                char v[16] = "";
                SQLLEN ind = 0;
                SQLGetData(s, ordering.textColumn, SQL_C_CHAR, v, sizeof v, &ind);
                backwards = v + backwards;
            }
            // V, one letter a-e per row, in the order the statement gives.
            std::string shown;
            for (const char c : forwards)
                if (c >= 'a' && c <= 'e') shown += c;
            EXPECT_EQ(backwards, shown);
            if (k.kind.concurrency != SQL_CONCUR_READ_ONLY && ordering.keyed) {
                UpdateFirstRow(s, ordering.textColumn);
                // Row ID n holds the n-th letter.
                const std::string firstId = shown.empty() ? "?" : std::to_string(shown[0] - 'a' + 1);
                EXPECT_EQ(Query("SELECT ID FROM OL WHERE V = 'z'"), firstId);
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorShapes, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
