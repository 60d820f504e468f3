// A positioned write of an emulated cursor reaches the row shown in its
// slot, through the Driver Manager with both libraries, against embedded
// Derby and a Derby network server: a keyset keeps its rows' order from the
// open when another connection changes the values the query sorts by (whole
// keysets and mixed windows, fetched, refreshed, written and deleted), and a
// cursor that changed a row's key itself follows the new key, so a row that
// another connection then adds under the old key is never written. Every
// write is checked against the whole table read on the other connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::CursorKind;
using fixture::Diag;
using fixture::P;

constexpr int kRowset = 3;

class CursorSlots : public fixture::TwoSessionTest {
  protected:
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char vals[kRowset][21] = {};
    SQLLEN valInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};

    std::string Table() { return fixture::IdNameRows(other->dbc, "SELECT ID, V FROM R ORDER BY ID"); }

    // A cursor of `kind` over `sql` on a new statement, three rows a rowset,
    // ID and V bound column-wise (and bookmarks when asked).
    void Open(const CursorKind& kind, const char* sql, SQLULEN keyset = 0, bool bookmarks = false) {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &stmt), SQL_SUCCESS);
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(kind.type), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(kind.concurrency), 0);
        if (keyset > 0) SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(keyset), 0);
        if (bookmarks) SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_ON), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN type = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        ASSERT_EQ(type, kind.type) << "cursor type changed";
        if (bookmarks) SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd);
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, vals, sizeof vals[0], valInd);
    }
    // R holds `rows` alone.
    void Fill(const std::string& rows) {
        Exec("DELETE FROM R");
        Exec("INSERT INTO R VALUES " + rows);
    }

    // "ID:V" of the rows of the rowset, "-" for a row reported deleted.
    std::string Shown() {
        std::string out;
        for (SQLULEN k = 0; k < fetched && k < kRowset; ++k) {
            if (!out.empty()) out += " ";
            out += status[k] == SQL_ROW_DELETED ? "-" : std::to_string(ids[k]) + ":" + vals[k];
        }
        return out;
    }
    std::string Fetch(SQLSMALLINT orientation, SQLLEN offset = 0) {
        const SQLRETURN rc = SQLFetchScroll(stmt, orientation, offset);
        if (!SQL_SUCCEEDED(rc)) return "fetch " + std::to_string(rc) + ": " + Diag(SQL_HANDLE_STMT, stmt);
        return Shown();
    }
    std::string Refresh(SQLSETPOSIROW row) {
        const SQLRETURN rc = SQLSetPos(stmt, row, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        if (!SQL_SUCCEEDED(rc)) return "refresh " + std::to_string(rc) + ": " + Diag(SQL_HANDLE_STMT, stmt);
        return Shown();
    }
    // Sets slot `row`'s buffers: the key written only when `id` is not 0.
    void Put(SQLSETPOSIROW row, SQLINTEGER id, const char* v) {
        ids[row - 1] = id;
        idInd[row - 1] = id != 0 ? 0 : SQL_COLUMN_IGNORE;
        snprintf(vals[row - 1], sizeof vals[0], "%s", v);
        valInd[row - 1] = SQL_NTS;
    }
    // SQLBulkOperations UPDATE_BY_BOOKMARK (op SQL_UPDATE) or
    // DELETE_BY_BOOKMARK of rowset row `row` alone: its bookmark and values
    // go first in the arrays.
    std::string WriteByBookmark(SQLSETPOSIROW row, SQLUSMALLINT op) {
        marks[0] = marks[row - 1];
        markInd[0] = markInd[row - 1];
        ids[0] = ids[row - 1];
        idInd[0] = idInd[row - 1];
        memcpy(vals[0], vals[row - 1], sizeof vals[0]);
        valInd[0] = valInd[row - 1];
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
        const SQLRETURN rc =
            SQLBulkOperations(stmt, op == SQL_UPDATE ? SQL_UPDATE_BY_BOOKMARK : SQL_DELETE_BY_BOOKMARK);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        return rc == SQL_SUCCESS ? "" : std::to_string(rc) + " " + Diag(SQL_HANDLE_STMT, stmt);
    }
    // SQLSetPos `op` of one row, which must report one row written.
    std::string Write(SQLSETPOSIROW row, SQLUSMALLINT op) {
        const SQLRETURN rc = SQLSetPos(stmt, row, op, SQL_LOCK_NO_CHANGE);
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        if (rc == SQL_SUCCESS && count == 1) return "";
        return std::to_string(rc) + " " + std::to_string(count) + " " + Diag(SQL_HANDLE_STMT, stmt);
    }
};

// Ordered by a column another connection changes after the open: the whole
// keyset and a mixed window (three keys of a longer result) keep the order
// of the open, and fetch, refresh, update and delete all reach the row that
// slot shows. The key is not written (SQL_COLUMN_IGNORE), so only the key
// the cursor holds names the row.
TEST_P(CursorSlots, KeysetKeepsTheOrderOfTheOpen) {
    Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const CursorKind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "keyset/read-only"},
    };
    // The key in the result, or only in the cursor's keyset (an expression
    // shows it).
    const char* queries[] = {"SELECT ID, V FROM R ORDER BY V", "SELECT ID + 0, V FROM R ORDER BY V"};
    for (const char* sql : queries) {
        for (SQLULEN keyset : {0, 3}) {
            for (const CursorKind& kind : kinds) {
                SCOPED_TRACE(std::string(sql) + " " + kind.name + (keyset > 0 ? " mixed" : ""));
                Fill("(1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
                Open(kind, sql, keyset);
                ASSERT_EQ(Fetch(SQL_FETCH_FIRST), "1:a 2:b 3:c");
                Exec("UPDATE R SET V = 'zz' WHERE ID = 2");
                EXPECT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 1), "1:a 2:zz 3:c");
                EXPECT_EQ(Refresh(2), "1:a 2:zz 3:c");
                // Changed elsewhere again: a refresh reads the database.
                Exec("UPDATE R SET V = 'aa' WHERE ID = 3");
                EXPECT_EQ(Refresh(0), "1:a 2:zz 3:aa");
                if (kind.concurrency == SQL_CONCUR_READ_ONLY) continue;
                Put(2, 0, "mine");
                EXPECT_EQ(Write(2, SQL_UPDATE), "");
                EXPECT_EQ(Table(), "1:a 2:mine 3:aa 4:d 5:e");
                EXPECT_EQ(Refresh(2), "1:a 2:mine 3:aa");
                EXPECT_EQ(Write(3, SQL_DELETE), "");
                EXPECT_EQ(Table(), "1:a 2:mine 4:d 5:e");
                EXPECT_EQ(Write(2, SQL_DELETE), "");
                EXPECT_EQ(Table(), "1:a 4:d 5:e");
                SQLCloseCursor(stmt);
            }
        }
    }
}

// The cursor changes a row's key itself, then another connection adds a
// row under the old key: the cursor's later update and delete of that slot
// reach its own row, never the other connection's, on every cursor type
// and concurrency, positioned and (keyset, static) by bookmark.
TEST_P(CursorSlots, OwnKeyChangeIsFollowed) {
    Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    struct Case {
        CursorKind kind;
        SQLULEN keyset;  // above 0: a mixed cursor
    };
    const Case cases[] = {
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER, "keyset/rowver"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "mixed/lock"}, 3},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "mixed/values"}, 3},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"}, 0},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"}, 0},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "dynamic/lock"}, 0},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"}, 0},
    };
    for (bool bulk : {false, true}) {
        for (const Case& c : cases) {
            const CursorKind& kind = c.kind;
            // Bookmarks name rows of whole keysets and static cursors only.
            if (bulk && (kind.type == SQL_CURSOR_DYNAMIC || c.keyset > 0)) continue;
            SCOPED_TRACE(std::string(kind.name) + (bulk ? " by bookmark" : ""));
            Fill("(1, 'a'), (2, 'b'), (3, 'c')");
            Open(kind, "SELECT ID, V FROM R ORDER BY ID", c.keyset, bulk);
            ASSERT_EQ(Fetch(SQL_FETCH_FIRST), "1:a 2:b 3:c");
            auto write = [&](SQLUSMALLINT op) { return bulk ? WriteByBookmark(2, op) : Write(2, op); };
            Put(2, 20, "mine");
            EXPECT_EQ(write(SQL_UPDATE), "");
            EXPECT_EQ(Table(), "1:a 3:c 20:mine");
            Exec("INSERT INTO R VALUES (2, 'theirs')");
            // After a bulk operation the rowset is fetched again before
            // bookmarks name its rows; a keyset shows its own row in the slot.
            if (bulk) {
                const std::string shown = Fetch(SQL_FETCH_FIRST);
                if (kind.type == SQL_CURSOR_KEYSET_DRIVEN) {
                    EXPECT_EQ(shown, "1:a 20:mine 3:c");
                }
            }
            Put(2, 0, "again");
            EXPECT_EQ(write(SQL_UPDATE), "");
            EXPECT_EQ(Table(), "1:a 2:theirs 3:c 20:again");
            if (bulk) Fetch(SQL_FETCH_FIRST);
            EXPECT_EQ(write(SQL_DELETE), "");
            EXPECT_EQ(Table(), "1:a 2:theirs 3:c");
            SQLCloseCursor(stmt);
        }
    }
}

// A static cursor's own update takes a row out of the query's condition
// (by its key, or by a value the query asks for): the row is still the
// snapshot's, nobody else changed it, and the cursor's next update and
// delete of that slot go through, positioned and by bookmark. Keyset-driven,
// mixed and dynamic cursors read their rows through the condition: the row
// has left the result, the slot shows it deleted, and a later update or
// delete of the slot, positioned or by bookmark, is refused and writes
// nothing, whatever the concurrency. (By bookmark, a keyset under lock
// concurrency updated and deleted the row it showed deleted.)
TEST_P(CursorSlots, OwnUpdateOutOfTheConditionStaysWritable) {
    Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    struct Kind {
        CursorKind kind;
        SQLULEN keyset;  // above 0: a mixed cursor
    };
    const Kind kinds[] = {
        {{SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"}, 0},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_ROWVER, "static/rowver"}, 0},
        {{SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "static/lock"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"}, 0},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "mixed/values"}, 3},
        {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "mixed/lock"}, 3},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES, "dynamic/values"}, 0},
        {{SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "dynamic/lock"}, 0},
    };
    struct Case {
        const char* sql;
        SQLINTEGER id;  // the key the update writes (0: kept)
        const char* moved;
        const char* table;  // after the first update
    };
    const Case cases[] = {
        {"SELECT ID, V FROM R WHERE ID < 10 ORDER BY ID", 20, "b2", "1:a 3:c 20:b2"},
        {"SELECT ID, V FROM R WHERE V < 'x' ORDER BY ID", 0, "y", "1:a 2:y 3:c"},
    };
    for (bool bulk : {false, true}) {
        for (const Case& c : cases) {
            for (const Kind& k : kinds) {
                const CursorKind& kind = k.kind;
                // Bookmarks name rows of whole keysets and static cursors only.
                if (bulk && (kind.type == SQL_CURSOR_DYNAMIC || k.keyset > 0)) continue;
                SCOPED_TRACE(std::string(c.sql) + " " + kind.name + (bulk ? " by bookmark" : ""));
                Fill("(1, 'a'), (2, 'b'), (3, 'c')");
                Open(kind, c.sql, k.keyset, bulk);
                ASSERT_EQ(Fetch(SQL_FETCH_FIRST), "1:a 2:b 3:c");
                auto write = [&](SQLUSMALLINT op) { return bulk ? WriteByBookmark(2, op) : Write(2, op); };
                Put(2, c.id, c.moved);
                EXPECT_EQ(write(SQL_UPDATE), "");
                EXPECT_EQ(Table(), c.table);
                if (kind.type != SQL_CURSOR_STATIC) {
                    EXPECT_EQ(bulk ? Fetch(SQL_FETCH_FIRST) : Refresh(0), "1:a - 3:c");
                    Put(2, 0, "again");
                    EXPECT_EQ(write(SQL_UPDATE).substr(0, 3), "-1 ");
                    if (bulk) Fetch(SQL_FETCH_FIRST);
                    EXPECT_EQ(write(SQL_DELETE).substr(0, 3), "-1 ");
                    EXPECT_EQ(Table(), c.table);
                    SQLCloseCursor(stmt);
                    continue;
                }
                if (bulk) Fetch(SQL_FETCH_FIRST);
                Put(2, 0, "again");
                EXPECT_EQ(write(SQL_UPDATE), "");
                if (bulk) Fetch(SQL_FETCH_FIRST);
                EXPECT_EQ(write(SQL_DELETE), "");
                EXPECT_EQ(Table(), "1:a 3:c");
                SQLCloseCursor(stmt);
            }
        }
    }
}

// A keyset of more than 5000 rows lives in the cursor's temporary files,
// and a jump makes only the rowset's keys resident: a bookmark far from the
// rowset still fetches its own rows, and bookmarks and positioned writes of
// the rowset reach exactly its rows.
TEST_P(CursorSlots, JumpsAcrossASpilledKeyset) {
    Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    Exec("INSERT INTO R VALUES (1, 'a')");
    for (int n = 1; n < 8192; n *= 2) Exec("INSERT INTO R SELECT ID + " + std::to_string(n) + ", V FROM R");
    const CursorKind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "keyset/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "keyset/values"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, "static/values"},
    };
    const char* changed = "SELECT ID, V FROM R WHERE V <> 'a' ORDER BY ID";
    for (const CursorKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Open(kind, "SELECT ID, V FROM R ORDER BY ID", 0, true);
        ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 1), "1:a 2:a 3:a");
        SQLBIGINT first = marks[0];
        ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 8000), "8000:a 8001:a 8002:a");
        SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &first, 0);
        EXPECT_EQ(Fetch(SQL_FETCH_BOOKMARK, 1), "2:a 3:a 4:a");
        ASSERT_EQ(Fetch(SQL_FETCH_ABSOLUTE, 8000), "8000:a 8001:a 8002:a");
        // Row 8002 alone, by its bookmark.
        auto byBookmark = [&](SQLUSMALLINT op) -> std::string {
            marks[0] = marks[2];
            markInd[0] = markInd[2];
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
            const SQLRETURN rc = SQLBulkOperations(stmt, op);
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
            return rc == SQL_SUCCESS ? "" : std::to_string(rc) + " " + Diag(SQL_HANDLE_STMT, stmt);
        };
        Put(1, 0, "far");
        EXPECT_EQ(byBookmark(SQL_UPDATE_BY_BOOKMARK), "");
        const std::string shown = Fetch(SQL_FETCH_ABSOLUTE, 8000);
        if (kind.type == SQL_CURSOR_KEYSET_DRIVEN) {
            EXPECT_EQ(shown, "8000:a 8001:a 8002:far");
        }
        Put(2, 0, "near");
        EXPECT_EQ(Write(2, SQL_UPDATE), "");
        EXPECT_EQ(fixture::IdNameRows(other->dbc, changed), "8001:near 8002:far");
        Fetch(SQL_FETCH_ABSOLUTE, 8000);
        EXPECT_EQ(byBookmark(SQL_DELETE_BY_BOOKMARK), "");
        EXPECT_EQ(fixture::IdNameRows(other->dbc, changed), "8001:near");
        SQLCloseCursor(stmt);
        Exec("INSERT INTO R VALUES (8002, 'a')");
        Exec("UPDATE R SET V = 'a'");
    }
}

// A mixed window at the end of the result (four keys of ten rows, or twenty,
// which hold the whole result), a row of it deleted by the cursor or by
// another connection: ABSOLUTE from the end reaches the end with the rowset
// it counted, the row gone keeping its place as anywhere in the keyset, not
// a row short.
TEST_P(CursorSlots, MixedFromTheEndCountsTheWindowsGoneRows) {
    Exec("CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    const CursorKind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "mixed/lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER, "mixed/rowver"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "mixed/values"},
    };
    struct Case {
        SQLULEN keyset;
        SQLSETPOSIROW gone;  // the row of the last rowset (8 9 10) that goes
        bool byOther;
        SQLLEN offset;
        const char* shown;
    };
    const Case cases[] = {
        {4, 2, false, -2, "- 10:a"},    {4, 2, false, -1, "10:a"},       {4, 3, false, -1, "-"},
        {4, 1, false, -2, "9:a 10:a"},  {4, 2, true, -2, "- 10:a"},      {20, 2, true, -1, "10:a"},
        {20, 2, true, -2, "- 10:a"},    {20, 2, true, -3, "8:a - 10:a"}, {20, 2, false, -1, "10:a"},
        {20, 1, false, -2, "9:a 10:a"},
    };
    for (const CursorKind& kind : kinds) {
        for (const Case& c : cases) {
            // A lock cursor holds the rowset's rows: another connection waits.
            if (c.byOther && kind.concurrency == SQL_CONCUR_LOCK) continue;
            SCOPED_TRACE(std::string(kind.name) + " keyset " + std::to_string(c.keyset) + " row " +
                         std::to_string(c.gone) +
                         (c.byOther ? " deleted by another connection" : " deleted by the cursor") +
                         ", ABSOLUTE " + std::to_string(c.offset));
            Fill(
                "(1, 'a'), (2, 'a'), (3, 'a'), (4, 'a'), (5, 'a'), (6, 'a'), (7, 'a'), (8, 'a'), (9, 'a'), "
                "(10, 'a')");
            Open(kind, "SELECT ID, V FROM R ORDER BY ID", c.keyset);
            ASSERT_EQ(Fetch(SQL_FETCH_LAST), "8:a 9:a 10:a");
            if (c.byOther)
                Exec("DELETE FROM R WHERE ID = " + std::to_string(7 + c.gone));
            else
                ASSERT_EQ(Write(c.gone, SQL_DELETE), "");
            EXPECT_EQ(Fetch(SQL_FETCH_ABSOLUTE, c.offset), c.shown);
            SQLCloseCursor(stmt);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorSlots, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
