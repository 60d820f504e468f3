// Emulated scrollable cursors while their rows change, through the Driver
// Manager with both libraries, against embedded Derby and a Derby network
// server: positioned writes (whose column lists come from the result's
// column descriptions, which the network client describes differently),
// rows deleted, updated and inserted by another connection under an open
// cursor, SQLSetPos(SQL_REFRESH), bookmark buffers, cancel while values
// are awaited at execution, and the diagnostics of bulk operations.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

constexpr int kRowset = 4;

class CursorUnderChange : public fixture::TwoSessionTest {
  protected:
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;

    void SetUp() override {
        fixture::TwoSessionTest::SetUp();
        if (HasFatalFailure()) return;
        Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
    }

    // Makes the row-version table as `ddl` says and moves `stmt` to a
    // connection `rv` that keeps row versions in it.
    void KeepRowVersions(const char* ddl, fixture::Session* rv) {
        Exec(ddl);
        ASSERT_TRUE(SQL_SUCCEEDED(rv->Connect(place->Connect() + ";DYN_CURS_SENSITIVITY=HIGH")))
            << Diag(SQL_HANDLE_DBC, rv->dbc);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, rv->dbc, &stmt), SQL_SUCCESS);
    }
    std::string Table() { return fixture::IdNameRows(other->dbc, "SELECT ID, NAME FROM T ORDER BY ID"); }

    // Opens `SELECT ID, NAME FROM T ORDER BY ID` with the given cursor type,
    // concurrency and rowset size, bound column-wise.
    void Open(SQLULEN type, SQLULEN concurrency, SQLULEN rowset = kRowset, const char* extra = "") {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0)));
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        const std::string sql = std::string("SELECT ID, NAME FROM T") + extra + " ORDER BY ID";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLULEN got = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr);
        ASSERT_EQ(got, type) << "cursor type changed";
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
    }
    void Close() {
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
    void SetRow(int k, SQLINTEGER id, const char* name) {
        ids[k] = id;
        idInd[k] = 0;
        snprintf(names[k], sizeof names[k], "%s", name);
        nameInd[k] = SQL_NTS;
    }
    // "ID:NAME/status" of the rows of the rowset ("ID:-" for a deleted row,
    // whose buffers hold nothing).
    std::string Rowset() {
        std::string out;
        for (SQLULEN k = 0; k < fetched && k < kRowset; ++k) {
            if (!out.empty()) out += " ";
            const std::string name = status[k] == SQL_ROW_DELETED  ? "-"
                                     : nameInd[k] == SQL_NULL_DATA ? "NULL"
                                                                   : names[k];
            out += std::to_string(ids[k]) + ":" + name + "/" + std::to_string(status[k]);
        }
        return out;
    }
    // "ID:NAME" of the one-row rowset just fetched ("N:deleted" for row
    // number N reported deleted); a refresh of the row must tell the same.
    // A deleted row's values are shown when the fetch wrote them (a static
    // cursor holds them): "N:deleted(ID:NAME)".
    std::string Row() {
        auto show = [&] {
            if (status[0] == SQL_ROW_DELETED) {
                SQLULEN number = 0;
                SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
                return std::to_string(number) + ":deleted" +
                       (ids[0] == kPoison ? "" : "(" + std::to_string(ids[0]) + ":" + names[0] + ")");
            }
            return std::to_string(ids[0]) + ":" + (nameInd[0] == SQL_NULL_DATA ? "NULL" : names[0]) +
                   (status[0] == SQL_ROW_SUCCESS || status[0] == SQL_ROW_UPDATED
                        ? ""
                        : "/" + std::to_string(status[0]));
        };
        const std::string fetchedRow = show();
        if (status[0] != SQL_ROW_DELETED) {
            ids[0] = -1;
            names[0][0] = '\0';
        }
        const SQLRETURN rc = SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || status[0] == SQL_ROW_DELETED) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(show(), fetchedRow) << "refresh of " << fetchedRow;
        return fetchedRow;
    }
    // The first row's buffers before a fetch, so that a fetch that writes
    // nothing there shows.
    static constexpr SQLINTEGER kPoison = -7;
    SQLRETURN FetchOne(SQLSMALLINT orientation, SQLLEN offset) {
        ids[0] = kPoison;
        snprintf(names[0], sizeof names[0], "%s", "?");
        return SQLFetchScroll(stmt, orientation, offset);
    }
    // Fetches `first`, then `step` until no more data, one row at a time.
    std::string Walk(SQLSMALLINT first, SQLSMALLINT step, int most = 10) {
        std::string out;
        SQLRETURN rc = FetchOne(first, 0);
        for (int n = 0; SQL_SUCCEEDED(rc) && n < most; ++n) {
            out += (out.empty() ? "" : " ") + Row();
            rc = FetchOne(step, 0);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, stmt);
        return out;
    }
};

// SQL_DIAG_ROW_NUMBER of a statement's first diagnostic record.
SQLLEN RowNumberOf(SQLHSTMT h) {
    SQLLEN row = -1;
    SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    return row;
}

// "STATE@row" of every diagnostic record of a statement.
std::string Records(SQLHSTMT h) {
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR msg[512];
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, msg, sizeof msg, &len)))
            break;
        SQLLEN row = -1;
        SQLGetDiagField(SQL_HANDLE_STMT, h, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
        out += (out.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state)) + "@" +
               std::to_string(row);
    }
    return out;
}

std::string CursorName(SQLULEN type) {
    return type == SQL_CURSOR_KEYSET_DRIVEN ? "keyset" : type == SQL_CURSOR_STATIC ? "static" : "dynamic";
}

// Positioned UPDATE and ADD name the bound columns in their generated SQL:
// through the network server as well as embedded, on every updatable kind.
TEST_P(CursorUnderChange, PositionedWritesNameTheirColumns) {
    struct Case {
        SQLULEN type, concurrency;
        const char* after;
    };
    const Case cases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten 20:b20 21:b21"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "1:n1 2:two 3:n3 4:n4 5:n5 10:ten"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CursorName(c.type) + " concurrency " + std::to_string(c.concurrency));
        Exec("DELETE FROM T WHERE ID > 5");
        Exec("UPDATE T SET NAME = 'n2' WHERE ID = 2");
        Open(c.type, c.concurrency, 2);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        SetRow(1, 2, "two");
        EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        SetRow(0, 10, "ten");
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        if (c.type != SQL_CURSOR_DYNAMIC) {
            SetRow(0, 20, "b20");
            SetRow(1, 21, "b21");
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        }
        EXPECT_EQ(Table(), c.after);
        // The bound columns are described as writable through the cursor.
        SQLLEN updatable = -1;
        SQLColAttribute(stmt, 2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);
        EXPECT_NE(updatable, SQL_ATTR_READONLY);
        Close();
    }
}

// Another connection (or the cursor itself) changes the table after the
// open; every fetch direction must still reach every row that remains.
// Keyset cursors keep a deleted row's place as SQL_ROW_DELETED; dynamic
// cursors show the table as it is now. A refresh of each row fetched tells
// the same as the fetch.
TEST_P(CursorUnderChange, EveryRowReachedAfterAChange) {
    enum Change { kOtherDeletes, kOwnDelete, kOtherUpdates, kOtherInserts };
    struct Case {
        SQLULEN type, concurrency;
        Change change;
        const char *next, *prior, *absolute;
        SQLULEN keyset = 0;  // above 0: a mixed cursor
        int rows = 5;        // more: the change spread over them, the strings made below
    };
    const char* kAll = "1:n1 2:n2 3:n3 4:n4 5:n5";
    const char* kAllBack = "5:n5 4:n4 3:n3 2:n2 1:n1";
    const char* kHole = "1:n1 2:deleted 3:n3 4:n4 5:n5";
    const char* kHoleBack = "5:n5 4:n4 3:n3 2:deleted 1:n1";
    const char* kGone = "1:n1 3:n3 4:n4 5:n5";
    const char* kGoneBack = "5:n5 4:n4 3:n3 1:n1";
    const char* kNew = "1:n1 2:new 3:n3 4:n4 5:n5";
    const char* kNewBack = "5:n5 4:n4 3:n3 2:new 1:n1";
    const Case cases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kOtherDeletes, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOwnDelete, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, kOwnDelete, kHole, kHoleBack, kHole},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherUpdates, kNew, kNewBack, kNew},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherUpdates, kNew, kNewBack, kNew},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherInserts, kAll, kAllBack, kAll},
        // Dynamic cursors do not offer FETCH_ABSOLUTE.
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherDeletes, kGone, kGoneBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, kOwnDelete, kGone, kGoneBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, kOtherUpdates, kNew, kNewBack, nullptr},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherInserts, "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6",
         "6:n6 5:n5 4:n4 3:n3 2:n2 1:n1", nullptr},
        // A mixed cursor: a window of two keys. A deleted row keeps its place
        // while the window holds it (its rows carry no numbers); a window
        // sought again, and every row past it, show the table as it is now.
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherDeletes, "1:n1 0:deleted 3:n3 4:n4 5:n5",
         kGoneBack, kGone, 2},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOwnDelete, "1:n1 0:deleted 3:n3 4:n4 5:n5", kGoneBack,
         kGone, 2},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherUpdates, kNew, kNewBack, kNew, 2},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherInserts, "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6",
         "6:n6 5:n5 4:n4 3:n3 2:n2 1:n1", "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6", 2},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, kOtherDeletes, kAll, kAllBack, kAll},
        // A static cursor shows its own deleted row with the values it holds.
        {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, kOwnDelete, "1:n1 2:deleted(2:n2) 3:n3 4:n4 5:n5",
         "5:n5 4:n4 3:n3 2:deleted(2:n2) 1:n1", "1:n1 2:deleted(2:n2) 3:n3 4:n4 5:n5"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, kOtherInserts, kAll, kAllBack, kAll},
        // A thousand rows, changed in rows 2, 500 and 999: the changes lie in
        // rowsets far apart, and every row after each is still reached.
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, kOtherDeletes, nullptr, nullptr, nullptr, 0, 1000},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, kOtherUpdates, nullptr, nullptr, nullptr, 0, 1000},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherDeletes, nullptr, nullptr, nullptr, 0, 1000},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, kOtherInserts, nullptr, nullptr, nullptr, 0, 1000},
    };
    const char* kChangeNames[] = {"other deletes", "own delete", "other updates", "other inserts"};
    // The rows of a long case as the cursor must show them, forward.
    auto many = [](const Case& c) {
        const bool dynamic = c.type == SQL_CURSOR_DYNAMIC;
        std::string out;
        for (int id = 1; id <= c.rows + (dynamic && c.change == kOtherInserts ? 1 : 0); ++id) {
            const bool changed = id == 2 || id == c.rows / 2 || id == c.rows - 1;
            std::string row = std::to_string(id) + ":n" + std::to_string(id);
            if (changed && c.change == kOtherDeletes) {
                if (dynamic) continue;
                row = std::to_string(id) + ":deleted";
            } else if (changed && c.change == kOtherUpdates) {
                row = std::to_string(id) + ":new";
            }
            out += (out.empty() ? "" : " ") + row;
        }
        return out;
    };
    auto backwards = [](const std::string& forward) {
        std::string out;
        for (size_t end = forward.size(); end != std::string::npos && end > 0;) {
            const size_t space = forward.rfind(' ', end - 1);
            const size_t from = space == std::string::npos ? 0 : space + 1;
            out += (out.empty() ? "" : " ") + forward.substr(from, end - from);
            end = space;
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.keyset > 0 ? "mixed" : CursorName(c.type)) + " concurrency " +
                     std::to_string(c.concurrency) + ", " + kChangeNames[c.change] + ", " +
                     std::to_string(c.rows) + " rows");
        Exec("DELETE FROM T");
        std::string fill = "INSERT INTO T VALUES (1, 'n1')";
        for (int id = 2; id <= c.rows; ++id)
            fill += ", (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')";
        Exec(fill.c_str());
        const std::string manyNext = c.rows > 5 ? many(c) : "";
        const std::string manyPrior = backwards(manyNext);
        const char* next = c.rows > 5 ? manyNext.c_str() : c.next;
        const char* prior = c.rows > 5 ? manyPrior.c_str() : c.prior;
        const char* absolute = c.rows <= 5 ? c.absolute : c.type == SQL_CURSOR_DYNAMIC ? nullptr : next;
        const std::string spread =
            c.rows > 5 ? "(2, " + std::to_string(c.rows / 2) + ", " + std::to_string(c.rows - 1) + ")"
                       : "(2)";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(c.keyset), 0)))
            << Diag(SQL_HANDLE_STMT, stmt);
        Open(c.type, c.concurrency, 1);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        switch (c.change) {
            case kOtherDeletes:
                Exec(("DELETE FROM T WHERE ID IN " + spread).c_str());
                break;
            case kOwnDelete:
                ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
                break;
            case kOtherUpdates:
                Exec(("UPDATE T SET NAME = 'new' WHERE ID IN " + spread).c_str());
                break;
            case kOtherInserts:
                Exec(("INSERT INTO T VALUES (" + std::to_string(c.rows + 1) + ", 'n" +
                      std::to_string(c.rows + 1) + "')")
                         .c_str());
                break;
        }
        const int most = c.rows + 5;
        EXPECT_EQ(Walk(SQL_FETCH_FIRST, SQL_FETCH_NEXT, most), next);
        EXPECT_EQ(Walk(SQL_FETCH_LAST, SQL_FETCH_PRIOR, most), prior);
        // ABSOLUTE from the start, then from the end over the rows there are
        // (which reaches them as PRIOR from the last one did).
        const auto rows = std::count(prior, prior + strlen(prior), ' ') + 1;
        for (int sign : {1, -1}) {
            std::string got;
            for (int k = 1; absolute != nullptr && k <= (sign > 0 ? most : rows); ++k) {
                const SQLRETURN rc = FetchOne(SQL_FETCH_ABSOLUTE, sign * k);
                if (rc == SQL_NO_DATA) break;
                ASSERT_TRUE(SQL_SUCCEEDED(rc))
                    << "ABSOLUTE " << sign * k << ": " << Diag(SQL_HANDLE_STMT, stmt);
                got += (got.empty() ? "" : " ") + Row();
            }
            if (absolute != nullptr) {
                EXPECT_EQ(got, sign > 0 ? absolute : prior);
            }
        }
        Close();
        if (c.change == kOwnDelete) {
            EXPECT_EQ(Table(), "1:n1 3:n3 4:n4 5:n5");
        }
    }
}

// SQLSetPos(SQL_REFRESH) reads keyset and dynamic rows again without
// changing which rows the rowset holds (that is RELATIVE 0's work): a row
// deleted elsewhere shows as deleted, a row updated elsewhere with its new
// values; a static cursor shows what it holds.
TEST_P(CursorUnderChange, RefreshShowsChangesMadeElsewhere) {
    struct Case {
        SQLULEN type, concurrency;
        const char *whole, *single;
    };
    const Case cases[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, "1:n1/0 2:-/1 3:new/0 4:n4/0", "3:newer/0"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "1:n1/0 2:-/1 3:new/0 4:n4/0", "3:newer/0"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, "1:n1/0 2:-/1 3:new/0 4:n4/0", "3:newer/0"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_READ_ONLY, "1:n1/0 2:-/1 3:new/0 4:n4/0", "3:newer/0"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, "1:n1/0 2:-/1 3:new/0 4:n4/0", "3:newer/0"},
        {SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "1:n1/0 2:n2/0 3:n3/0 4:n4/0", "3:n3/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CursorName(c.type) + " concurrency " + std::to_string(c.concurrency));
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        Open(c.type, c.concurrency);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        Exec("DELETE FROM T WHERE ID = 2");
        Exec("UPDATE T SET NAME = 'new' WHERE ID = 3");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Rowset(), c.whole);
        // One row: only its buffers change.
        Exec("UPDATE T SET NAME = 'newer' WHERE ID = 3");
        SetRow(0, 99, "mine");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_STREQ(names[0], "mine");
        const std::string third = std::to_string(ids[2]) + ":" + names[2] + "/" + std::to_string(status[2]);
        EXPECT_EQ(third, c.single);
        // The cursor stays on its row: a positioned update writes it.
        if (c.concurrency != SQL_CONCUR_READ_ONLY) {
            snprintf(names[2], sizeof names[2], "%s", "refreshed");
            nameInd[2] = SQL_NTS;
            EXPECT_EQ(SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Table(), "1:n1 3:refreshed 4:n4 5:n5");
        }
        Close();
    }
}
// A refresh reads the rows of the rowset's own keys, also where the rowset
// is the short last one of a mixed cursor's window (which a move would seek
// past): a row gone, or taken out of the query by the cursor's own key
// change, shows deleted in its slot, and no row after it moves in.
TEST_P(CursorUnderChange, RefreshKeepsTheRowsetsOwnRows) {
    enum Change { kOtherDeletesAndAdds, kOtherDeletesLast, kOwnKeyLeavesTheQuery, kKeysetSizeSetAgain };
    struct Kind {
        SQLULEN type, concurrency, keyset;  // keyset above 0: a mixed cursor
        const char* name;
    };
    const Kind kinds[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 8, "mixed lock"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES, 8, "mixed values"},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, "keyset lock"},
        {SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, 0, "dynamic lock"},
    };
    struct Case {
        Change change;
        const char* name;
        int row;            // refreshed, its buffers emptied before
        const char* after;  // the rowset after the refresh
    };
    const Case cases[] = {
        {kOtherDeletesAndAdds, "other deletes row 5, adds row 7", 1, "-1:-/1 6:n6/0"},
        {kOtherDeletesLast, "other deletes row 6", 2, "5:n5/0 -1:-/1"},
        {kOwnKeyLeavesTheQuery, "own key change out of the query", 1, "-1:-/1 6:n6/0"},
        // Which makes the next move seek a new window; a refresh does not move.
        {kKeysetSizeSetAgain, "keyset size set again", 1, "5:n5/0 6:n6/0"},
    };
    for (const Kind& k : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.name);
            Exec("DELETE FROM T");
            Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5'), (6, 'n6')");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(k.keyset), 0)));
            Open(k.type, k.concurrency, kRowset, " WHERE ID < 100");
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(Rowset(), "5:n5/0 6:n6/0");
            switch (c.change) {
                case kOtherDeletesAndAdds:
                    Exec("DELETE FROM T WHERE ID = 5");
                    Exec("INSERT INTO T VALUES (7, 'n7')");
                    break;
                case kOtherDeletesLast:
                    Exec("DELETE FROM T WHERE ID = 6");
                    break;
                case kOwnKeyLeavesTheQuery:
                    SetRow(0, 500, "n5");
                    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                        << Diag(SQL_HANDLE_STMT, stmt);
                    break;
                case kKeysetSizeSetAgain:
                    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(k.keyset), 0)));
                    break;
            }
            // The changed row alone (row 0 would name the rows past the
            // end too): only its buffers change.
            SetRow(c.row - 1, -1, "?");
            const SQLRETURN rc =
                SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(c.row), SQL_REFRESH, SQL_LOCK_NO_CHANGE);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Rowset(), c.after);
            Close();
            SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
        }
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(0), 0);
}

// Variable-length bookmarks are written at the bound buffer length, in
// column-wise and row-wise binding and with a bind offset, and bulk
// operations read them at the same places: a bookmark that is not one of
// this cursor's is refused before any row is written.
TEST_P(CursorUnderChange, VariableBookmarksAtTheirBufferLength) {
    struct Layout {
        bool rowWise;
        SQLLEN length;  // of each bookmark buffer
    };
    const Layout layouts[] = {{false, 8}, {false, 16}, {false, 64}, {true, 8}, {true, 13}, {true, 64}};
    constexpr SQLLEN kOffset = 24;  // the bind offset in force
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string(l.rowWise ? "row-wise" : "column-wise") + ", " + std::to_string(l.length) +
                     "-byte buffers");
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        // Where value j of row k lives: column-wise each column its own
        // array; row-wise one structure a row (id, name, bookmark, lengths).
        const SQLLEN markRoom = (l.length + 7) / 8 * 8;
        const SQLLEN rowSize = 8 + 8 + 24 + 8 + markRoom + 8;
        std::vector<unsigned char> area(static_cast<size_t>(kOffset + (rowSize + 64 + markRoom) * kRowset),
                                        0xEE);
        unsigned char* base = area.data() + kOffset;
        auto idAt = [&](int k) { return base + (l.rowWise ? k * rowSize : k * 4); };
        auto nameAt = [&](int k) { return base + (l.rowWise ? k * rowSize + 16 : kRowset * 8 + k * 21); };
        auto markAt = [&](int k) {
            return base + (l.rowWise ? k * rowSize + 48 : kRowset * 32 + k * l.length);
        };
        auto markLenAt = [&](int k) {
            return base + (l.rowWise ? k * rowSize + 48 + markRoom : kRowset * (32 + 64) + k * 8);
        };
        std::vector<SQLLEN> lengths(2 * kRowset + 8, 0);  // column-wise length arrays (id, name)
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        Open(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLLEN offset = kOffset;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, P(l.rowWise ? rowSize : SQL_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
        unsigned char* at0 = area.data();  // pointers as bound: the offset is added to them
        auto bound = [&](unsigned char* p) { return static_cast<SQLPOINTER>(at0 + (p - base)); };
        auto boundLen = [&](unsigned char* p) { return reinterpret_cast<SQLLEN*>(at0 + (p - base)); };
        SQLLEN* idLen =
            l.rowWise ? boundLen(idAt(0) + 8) : boundLen(base + kRowset * (32 + 64) + kRowset * 8);
        SQLLEN* nameLen =
            l.rowWise ? boundLen(nameAt(0) + 24) : boundLen(base + kRowset * (32 + 64) + kRowset * 16);
        ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bound(markAt(0)), l.length, boundLen(markLenAt(0))),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLBindCol(stmt, 1, SQL_C_SLONG, bound(idAt(0)), 0, idLen);
        SQLBindCol(stmt, 2, SQL_C_CHAR, bound(nameAt(0)), 21, nameLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2)))
            << Diag(SQL_HANDLE_STMT, stmt);
        auto lenOf = [&](unsigned char* p) {
            SQLLEN v;
            memcpy(&v, p, sizeof v);
            return v;
        };
        std::vector<std::vector<unsigned char>> marks;
        for (int k = 0; k < kRowset; ++k) {
            SQLINTEGER id = 0;
            memcpy(&id, idAt(k), sizeof id);
            EXPECT_EQ(id, k + 2);
            EXPECT_EQ(lenOf(markLenAt(k)), 8) << "row " << k;
            marks.emplace_back(markAt(k), markAt(k) + 8);
            for (SQLLEN b = 8; b < l.length; ++b)
                EXPECT_EQ(markAt(k)[b], 0xEE) << "row " << k << " byte " << b;
        }
        for (int k = 1; k < kRowset; ++k) EXPECT_NE(marks[k], marks[k - 1]);
        for (int k = 0; k < kRowset; ++k) {
            SQLINTEGER id = k + 2;
            memcpy(idAt(k), &id, sizeof id);
            snprintf(reinterpret_cast<char*>(nameAt(k)), 21, "u%d", k + 2);
            SQLLEN nts = SQL_NTS, four = 4;
            memcpy(l.rowWise ? nameAt(k) + 24 : base + kRowset * (32 + 64) + kRowset * 16 + k * 8, &nts,
                   sizeof nts);
            memcpy(l.rowWise ? idAt(k) + 8 : base + kRowset * (32 + 64) + kRowset * 8 + k * 8, &four,
                   sizeof four);
        }
        // Garbage in the third bookmark, then a bookmark length of 0 and
        // one of 1,000,000: refused, nothing written, the row named.
        memset(markAt(2), 0x5A, 8);
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(RowNumberOf(stmt), 3) << Diag(SQL_HANDLE_STMT, stmt);
        memcpy(markAt(2), marks[2].data(), 8);
        for (SQLLEN bad : {SQLLEN{0}, SQLLEN{1000000}}) {
            memcpy(markLenAt(1), &bad, sizeof bad);
            EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
            EXPECT_EQ(State(stmt), "HY111");
            EXPECT_EQ(RowNumberOf(stmt), 2);
        }
        EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5");
        SQLLEN eight = 8;
        memcpy(markLenAt(1), &eight, sizeof eight);
        // The bookmarks in another order: each row written under its own.
        std::swap(marks[0], marks[3]);
        for (int k = 0; k < kRowset; ++k) memcpy(markAt(k), marks[k].data(), 8);
        const SQLINTEGER five = 5, two = 2;
        memcpy(idAt(0), &five, sizeof five);
        memcpy(idAt(3), &two, sizeof two);
        snprintf(reinterpret_cast<char*>(nameAt(0)), 21, "u5");
        snprintf(reinterpret_cast<char*>(nameAt(3)), 21, "u2");
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Table(), "1:n1 2:u2 3:u3 4:u4 5:u5");
        Close();
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, P(SQL_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    }
}

// SQLCancel while a positioned or bulk write waits for its values ends
// that exchange only: nothing is written, the cursor stays open on the row
// it stood on, and every next call works.
TEST_P(CursorUnderChange, CancelWhileValuesAreAwaited) {
    enum Write { kSetPosUpdate, kBulkAdd };
    enum Point { kAfterWrite, kAfterParamData, kAfterPutData };
    const char* kWriteNames[] = {"SetPos UPDATE", "bulk ADD"};
    const char* kPointNames[] = {"after the write", "after SQLParamData", "after SQLPutData"};
    for (Write w : {kSetPosUpdate, kBulkAdd}) {
        for (Point at : {kAfterWrite, kAfterParamData, kAfterPutData}) {
            SCOPED_TRACE(std::string(kWriteNames[w]) + ", cancel " + kPointNames[at]);
            Exec("DELETE FROM T WHERE ID > 5");
            Open(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 2);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            SetRow(0, w == kBulkAdd ? 30 : 1, "x");
            SetRow(1, w == kBulkAdd ? 31 : 2, "y");
            nameInd[1] = SQL_DATA_AT_EXEC;
            const SQLRETURN rc = w == kBulkAdd ? SQLBulkOperations(stmt, SQL_ADD)
                                               : SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            ASSERT_EQ(rc, SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            SQLPOINTER token = nullptr;
            if (at != kAfterWrite) {
                ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
            }
            if (at == kAfterPutData) {
                ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "half", 4), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_STMT, stmt);
            }
            EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5");
            // The exchange is over; the cursor is where it was.
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
            EXPECT_EQ(State(stmt), "HY010");
            SQLULEN number = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr)));
            EXPECT_EQ(number, 1u);
            // The next write, fetch, close and statement all work.
            SetRow(1, 2, "two");
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Table(), "1:n1 2:two 3:n3 4:n4 5:n5");
            EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(ids[0], 3);
            EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_TRUE(SQL_SUCCEEDED(
                SQLExecDirect(stmt, (SQLCHAR*)"UPDATE T SET NAME = 'n2' WHERE ID = 2", SQL_NTS)))
                << Diag(SQL_HANDLE_STMT, stmt);
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
    }
}

// A positioned or bulk write that fails in part or in whole: each failed
// row has its record, which names the row, and its status; SQLRowCount
// counts what that call did (0 when it was refused), never what an earlier
// call or the fetch counted; the table holds exactly what was done. A row
// whose update failed is still there: the next write reaches it.
TEST_P(CursorUnderChange, BulkFailuresCarryTheirRecords) {
    unsigned char marks[kRowset][8] = {};
    SQLLEN markLen[kRowset] = {};
    auto garbage = [&](int k) { memset(marks[k], 0x5A, sizeof marks[k]); };
    auto bulk = [&](SQLSMALLINT op) { return [this, op] { return SQLBulkOperations(stmt, op); }; };
    auto setPos = [&](SQLSETPOSIROW row, SQLUSMALLINT op) {
        return [this, row, op] { return SQLSetPos(stmt, row, op, SQL_LOCK_NO_CHANGE); };
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;  // on the bound rows 1..4 just fetched
        std::function<SQLRETURN()> act;
        SQLRETURN rc;
        const char *records, *statuses;
        SQLLEN count;
        const char* table;
    };
    const char* kUnchanged = "1:n1 2:n2 3:n3 4:n4 5:n5";
    const Case cases[] = {
        {"ADD with two duplicate keys",
         [&] {
             SetRow(0, 40, "a");
             SetRow(1, 1, "dup");
             SetRow(2, 41, "b");
             SetRow(3, 2, "dup");
         },
         bulk(SQL_ADD), SQL_SUCCESS_WITH_INFO, "23505@2 23505@4", "4545", 2,
         "1:n1 2:n2 3:n3 4:n4 5:n5 40:a 41:b"},
        {"UPDATE_BY_BOOKMARK, one key taken",
         [&] {
             for (int k = 0; k < kRowset; ++k) SetRow(k, k + 1, "u");
             ids[2] = 5;
         },
         bulk(SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO, "23505@3", "2252", 3, "1:u 2:u 3:n3 4:u 5:n5"},
        {"UPDATE_BY_BOOKMARK, every key taken",
         [&] {
             for (int k = 0; k < kRowset; ++k) SetRow(k, 5, "u");
         },
         bulk(SQL_UPDATE_BY_BOOKMARK), SQL_ERROR, "23505@1 23505@2 23505@3 23505@4", "5555", 0, kUnchanged},
        {"UPDATE_BY_BOOKMARK, a foreign bookmark", [&] { garbage(2); }, bulk(SQL_UPDATE_BY_BOOKMARK),
         SQL_ERROR, "IM925@3", "3353", 0, kUnchanged},
        {"UPDATE_BY_BOOKMARK, a bookmark of length 0", [&] { markLen[1] = 0; }, bulk(SQL_UPDATE_BY_BOOKMARK),
         SQL_ERROR, "HY111@2", "3533", 0, kUnchanged},
        {"DELETE_BY_BOOKMARK, a foreign bookmark", [&] { garbage(1); }, bulk(SQL_DELETE_BY_BOOKMARK),
         SQL_ERROR, "IM925@2", "3533", 0, kUnchanged},
        {"FETCH_BY_BOOKMARK, a foreign bookmark", [&] { garbage(3); }, bulk(SQL_FETCH_BY_BOOKMARK), SQL_ERROR,
         "IM925@4", "3335", 0, kUnchanged},
        {"SetPos UPDATE of a row, key taken", [&] { SetRow(1, 5, "dup"); }, setPos(2, SQL_UPDATE), SQL_ERROR,
         "23505@2", "0500", 0, kUnchanged},
        {"SetPos UPDATE of the rowset, one key taken",
         [&] {
             for (int k = 0; k < kRowset; ++k) SetRow(k, k + 1, "u");
             ids[3] = 5;
         },
         setPos(0, SQL_UPDATE), SQL_SUCCESS_WITH_INFO, "23505@4", "2225", 3, "1:u 2:u 3:u 4:n4 5:n5"},
        {"SetPos ADD, key taken", [&] { SetRow(0, 3, "dup"); }, setPos(1, SQL_ADD), SQL_ERROR, "23505@1",
         "5000", 0, kUnchanged},
        {"SetPos on a row past the rowset", [] {}, setPos(kRowset + 1, SQL_DELETE), SQL_ERROR, "HY107@-2",
         "0000", 0, kUnchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DELETE FROM T");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5')");
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        Open(SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK);
        SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markLen);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        c.prepare();
        EXPECT_EQ(c.act(), c.rc) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(Records(stmt), c.records);
        std::string statuses;
        for (int k = 0; k < kRowset; ++k) statuses += std::to_string(status[k]);
        EXPECT_EQ(statuses, c.statuses);
        SQLLEN count = -1;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Table(), c.table);
        if (c.rc == SQL_ERROR && std::string(c.what).rfind("SetPos UPDATE", 0) == 0) {
            // The row whose update failed is deleted by the next call.
            EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(Table(), "1:n1 3:n3 4:n4 5:n5");
        }
        // A fetch counts its result again.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_GE(count, 4);
        Close();
        SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
    }
}

// The row-version table with its columns in another order: a row updated
// elsewhere still shows as updated, once.
TEST_P(CursorUnderChange, RowVersionsInATableOfAnotherColumnOrder) {
    fixture::Session rv;
    ASSERT_NO_FATAL_FAILURE(KeepRowVersions(
        "CREATE TABLE QRXRVC (KEYVER CHAR(32), ROWVER CHAR(32), HCURS CHAR(16), HCONN CHAR(16))", &rv));
    Open(SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER);
    auto statuses = [&] {
        std::string out;
        for (int k = 0; k < kRowset; ++k) out += std::to_string(status[k]);
        return out;
    };
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(statuses(), "0000");
    Exec("UPDATE T SET NAME = 'changed' WHERE ID = 3");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(statuses(), "0020");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(statuses(), "0000");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
}

// The row-version table holds the rows a dynamic cursor can still reach:
// an update that changes a row's key, again and again, leaves one version
// (not one a key); an update that keeps the key keeps it; the cursor's own
// delete takes the version away, and closing the cursor clears the rest.
TEST_P(CursorUnderChange, RowVersionsOnlyOfRowsStillReached) {
    fixture::Session rv;
    ASSERT_NO_FATAL_FAILURE(KeepRowVersions(
        "CREATE TABLE QRXRVC (HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32), ROWVER CHAR(32))", &rv));
    auto versions = [&] {
        SQLHSTMT h = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, other->dbc, &h);
        SQLINTEGER n = -1;
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM QRXRVC", SQL_NTS))) {
            SQLBindCol(h, 1, SQL_C_SLONG, &n, 0, nullptr);
            SQLFetch(h);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, h);
        return n;
    };
    Open(SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER, 1, " WHERE NAME = 'n1'");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(versions(), 1);
    for (int k = 1; k <= 20; ++k) {
        SetRow(0, 100 + k, "n1");
        ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(ids[0], 100 + k);
    }
    EXPECT_EQ(versions(), 1);
    EXPECT_EQ(Table(), "2:n2 3:n3 4:n4 5:n5 120:n1");
    // The key kept: the version stays.
    SetRow(0, 120, "n1");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(versions(), 1);
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(versions(), 0);
    EXPECT_EQ(Table(), "2:n2 3:n3 4:n4 5:n5");
    Close();
    Open(SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(versions(), 4);
    EXPECT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(versions(), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
}

// A row-version table that cannot hold what the cursor writes there is
// named at the open, with the column at fault, instead of failing a later
// fetch; one that can (other character types, wider columns) serves.
TEST_P(CursorUnderChange, RowVersionTableCheckedAtOpen) {
    struct Case {
        const char* columns;
        const char* says;  // nullptr: the cursor opens and keeps versions
    };
    const Case cases[] = {
        {"HCONN VARCHAR(16), HCURS VARCHAR(20), KEYVER VARCHAR(32), ROWVER VARCHAR(40)", nullptr},
        {"HCONN CHAR(16), HCURS CHAR(16), KEYVER INTEGER, ROWVER CHAR(32)",
         "column KEYVER does not hold character data"},
        {"HCONN CHAR(8), HCURS CHAR(8), KEYVER CHAR(32), ROWVER CHAR(32)",
         "column HCONN holds 8 characters, 16 are needed"},
        {"HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32), ROWVER CHAR(20)",
         "column ROWVER holds 20 characters, 32 are needed"},
        {"HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32)", "ROWVER"},  // in the database's own words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        other->Exec("DROP TABLE QRXRVC");
        fixture::Session rv;
        ASSERT_NO_FATAL_FAILURE(
            KeepRowVersions(("CREATE TABLE QRXRVC (" + std::string(c.columns) + ")").c_str(), &rv));
        if (c.says == nullptr) {
            Open(SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER);
            EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5");
        } else {
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_ROWVER), 0);
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(SQL_CURSOR_DYNAMIC), 0);
            EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, NAME FROM T ORDER BY ID", SQL_NTS),
                      SQL_ERROR);
            const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt);
            EXPECT_NE(diag.find("IM926"), std::string::npos) << diag;
            EXPECT_NE(diag.find(c.says), std::string::npos) << diag;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CursorUnderChange, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
