// What SQLGetInfo says about cursors, tried through the Driver Manager on
// embedded Derby: for every cursor type each capability bit is put to work
// (fetch directions, SQLSetPos, SQLBulkOperations, concurrencies, lock
// types, sensitivity, bookmarks), writes are proven by the table's contents,
// and the answer must hold exactly the bits that worked. Bits no probe here
// can try must not be claimed at all.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::P;

// Every probe runs through a fixture with two connections: dbc owns the cursor under test, and
// other makes outside changes and reads T back. Each probe starts from Reset(), opens a cursor
// with Open() bound to the shared two-row buffers, tries one feature and returns whether it
// worked. Worked() runs a probe list for one kind and ORs the bits that passed, and
// ExpectExactly() compares that mask with the SQLGetInfo answer. The test then derives the
// connection-wide answers from the same trials. With two-row rowsets, the six-row table gives
// rowsets starting at IDs 1, 3 and 5.
constexpr int kRowset = 2;
// The table as Reset() leaves it, in the form Table() and Rescan() produce; probes that add rows
// append their rows to this string.
constexpr const char* kSixRows = "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6";

// One cursor type paired with the two SQLGetInfo codes that report its SQL_CA1_* and SQL_CA2_*
// masks; the test reads both codes for each kind.
struct Kind {
    const char* name;
    SQLULEN type;
    SQLUSMALLINT attributes1;
    SQLUSMALLINT attributes2;
};

// The four kinds the test walks in turn. Results gathered across them also feed the
// connection-wide answers checked after the loop.
constexpr Kind kKinds[] = {
    {"forward-only", SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
     SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
    {"static", SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
    {"keyset", SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
    {"dynamic", SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
};

// The members are the bound buffers of the cursor under test. Every probe reads its outcome from
// them after a fetch, so a probe must call Open() first and must not rely on values left by an
// earlier probe.
class Claims : public fixture::ConnectedStatement {
  public:
    // dbc: the cursor's connection
    std::unique_ptr<fixture::Session> otherSession;
    // Owned by otherSession. Table() reads through it, so a write through the cursor only counts
    // once another connection can see it.
    SQLHDBC other = SQL_NULL_HDBC;  // another user
    // Column 1 of each rowset row; Fetch() seeds ids[0] with -1 so a fetch that fills nothing
    // cannot pass.
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    // Room for VARCHAR(20) plus the terminator. SetRow() also writes here before SQLSetPos or
    // SQLBulkOperations send the rows.
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    // Bookmark column 0, bound only when Open() asks for bookmarks. Probes copy an entry out
    // before the next fetch overwrites it.
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    // Set as SQL_ATTR_ROW_STATUS_PTR; Rescan() and MarkSurvives() look in it for SQL_ROW_DELETED.
    SQLUSMALLINT status[kRowset] = {};
    // Rows in the last rowset. A final rowset of a seven-row result holds 1, so loops go by this
    // count rather than kRowset.
    SQLULEN fetched = 0;

    void BeforeConnect() override {
        // A lock wait ends after a second, so a held row shows as an error.
        std::string opts = std::string(getenv("QRX_JVM_OPTS")) + " -Dderby.locks.waitTimeout=1";
        setenv("QRX_JVM_OPTS", opts.c_str(), 1);
    }
    // Opens the second connection on the same place as the first, then creates T through dbc. A
    // fatal failure here ends the test before any probe runs.
    void SetUp() override {
        fixture::ConnectedStatement::SetUp();
        if (HasFatalFailure()) return;
        otherSession = std::make_unique<fixture::Session>();
        other = otherSession->dbc;
        ASSERT_TRUE(SQL_SUCCEEDED(otherSession->Connect(place->Connect())))
            << fixture::Diag(SQL_HANDLE_DBC, other);
        ASSERT_TRUE(Run("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", dbc));
    }
    // Frees the cursor first, then rolls back both connections, so a probe that turned autocommit
    // off does not leave its transaction open.
    void TearDown() override {
        Close();
        for (SQLHDBC c : {dbc, other})
            if (c != SQL_NULL_HDBC) SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
        otherSession.reset();
        fixture::ConnectedStatement::TearDown();
    }

    // Runs one statement on a handle of its own and frees it at once. A failed execution, such as
    // a lock wait that times out or a rejected WHERE CURRENT OF, shows as false.
    static bool Run(const char* sql, SQLHDBC on) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on, &s);
        const bool ok = SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return ok;
    }

    // A call that does not return SQL_SUCCESS fails the test without stopping it and yields 0, so
    // the later comparisons still run.
    uint32_t Info(SQLUSMALLINT type) {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQLGetInfo(dbc, type, &v, sizeof v, nullptr), SQL_SUCCESS) << type;
        return v;
    }

    // Freeing the handle also closes any open cursor. Resetting stmt lets Close() run twice, and
    // makes Open() allocate a fresh handle every time.
    void Close() {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
    }

    // Six rows in T, no cursor, no transaction, autocommit on.
    void Reset() {
        Close();
        // The rollback comes before autocommit is turned on, so a probe's pending transaction is
        // discarded rather than committed by the switch.
        for (SQLHDBC c : {dbc, other}) {
            SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
            SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        }
        // Delete and reinsert, so each probe sees rows 1 to 6 named n1 to n6 whatever the last
        // probe wrote.
        ASSERT_TRUE(Run("DELETE FROM T", dbc));
        ASSERT_TRUE(Run(
            "INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5'), (6, 'n6')", dbc));
    }

    // "ID:NAME" of every row of T in key order, as another connection sees them.
    std::string Table() { return fixture::IdNameRows(other, "SELECT ID, NAME FROM T ORDER BY ID"); }

    // A cursor of the kind over T in key order with the given concurrency,
    // bound column-wise (and column 0 when bookmarks are asked for); false
    // when the statement does not take the type, the concurrency or the
    // bookmarks as asked, or the query does not run.
    bool Open(const Kind& k, SQLULEN concurrency, bool bookmarks = false, SQLULEN maxRows = 0) {
        // Each attribute must come back as plain SQL_SUCCESS, because SQL_SUCCESS_WITH_INFO means
        // the driver substituted another value.
        Close();
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        if (SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0) != SQL_SUCCESS) return false;
        if (SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(k.type), 0) != SQL_SUCCESS) return false;
        if (bookmarks && SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0) != SQL_SUCCESS)
            return false;
        if (maxRows != 0 && SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, P(maxRows), 0) != SQL_SUCCESS)
            return false;
        // Set without checks on every open, so each fetch returns up to two rows into the member
        // buffers.
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, NAME FROM T ORDER BY ID", SQL_NTS)))
            return false;
        // The driver may still change the type or concurrency when the query runs. Both are read
        // back, and any change counts as the kind not taking them.
        SQLULEN type = 0, conc = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &conc, 0, nullptr);
        if (type != k.type || conc != concurrency) return false;
        // Column-wise binding: element k of each array is row k+1 of the rowset.
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
        // A bookmark column that fails to bind makes Open() false, so bookmark probes never go on
        // without bookmarks.
        return !bookmarks ||
               SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd) == SQL_SUCCESS;
    }

    // A fetch that succeeds and starts its rowset at row `firstId`.
    bool Fetch(SQLSMALLINT direction, SQLLEN offset, SQLINTEGER firstId) {
        // -1 is no ID in T. For example, two FETCH_NEXT calls from the start must give rowsets
        // starting at 1 and then at 3.
        ids[0] = -1;
        return SQL_SUCCEEDED(SQLFetchScroll(stmt, direction, offset)) && ids[0] == firstId;
    }

    // Points SQL_ATTR_FETCH_BOOKMARK_PTR at the saved bookmark and fetches at offset 0 from it.
    // The pointed-to value must outlive the fetch.
    bool ByBookmark(SQLBIGINT* mark, SQLINTEGER firstId) {
        return SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, mark, 0) == SQL_SUCCESS &&
               Fetch(SQL_FETCH_BOOKMARK, 0, firstId);
    }

    // Only plain SQL_SUCCESS counts, so a warning counts as the operation not working. Row numbers
    // are 1-based within the rowset, while buffer slots are 0-based.
    bool SetPos(SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock = SQL_LOCK_NO_CHANGE) {
        return SQLSetPos(stmt, row, op, lock) == SQL_SUCCESS;
    }

    // Fills slot k with a non-null ID and a null-terminated name, which is what an update or add
    // sends from the bound buffers; snprintf cuts names to 20 characters.
    void SetRow(int k, SQLINTEGER id, const char* name) {
        ids[k] = id;
        idInd[k] = 0;
        snprintf(names[k], sizeof names[k], "%s", name);
        nameInd[k] = SQL_NTS;
    }

    // "ID:NAME" of the whole result, read again from the start; a row that
    // keeps its place as deleted shows as "deleted" ("" when the cursor
    // cannot go back).
    std::string Rescan() {
        // Starting with FETCH_FIRST means a forward-only cursor returns "" here, so every probe
        // that rescans fails for it.
        std::string out;
        if (!SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) return "";
        do {
            // Goes by fetched, so seven rows are read as rowsets of 2, 2, 2 and 1.
            for (SQLULEN i = 0; i < fetched; ++i) {
                out += out.empty() ? "" : " ";
                // A deleted row that keeps its slot reads "deleted", which no expected string
                // contains.
                out += status[i] == SQL_ROW_DELETED ? "deleted" : std::to_string(ids[i]) + ":" + names[i];
            }
        } while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)));
        return out;
    }

    // ---- probes: each starts from Reset() and says whether the feature worked

    bool Next(const Kind& k) {
        // Two forward fetches, starting at rows 1 and then 3.
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_NEXT, 0, 1) && Fetch(SQL_FETCH_NEXT, 0, 3);
    }
    bool Absolute(const Kind& k) {
        // ABSOLUTE 3 starts at row 3. LAST on six rows with two-row rowsets starts at 5. ABSOLUTE
        // -1 starts at row 6 and leaves a one-row rowset.
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_ABSOLUTE, 3, 3) &&
               Fetch(SQL_FETCH_LAST, 0, 5) && Fetch(SQL_FETCH_FIRST, 0, 1) &&
               Fetch(SQL_FETCH_ABSOLUTE, -1, 6);
    }
    bool Relative(const Kind& k) {
        // From the rowset 1-2, RELATIVE 3 moves the start to 4, PRIOR moves back one rowset to 2,
        // and RELATIVE -1 then moves to 1.
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               Fetch(SQL_FETCH_RELATIVE, 3, 4) && Fetch(SQL_FETCH_PRIOR, 0, 2) &&
               Fetch(SQL_FETCH_RELATIVE, -1, 1);
    }
    bool Bookmark(const Kind& k) {
        if (!Open(k, SQL_CONCUR_READ_ONLY, true) || !Fetch(SQL_FETCH_NEXT, 0, 1) ||
            !Fetch(SQL_FETCH_NEXT, 0, 3))
            return false;
        // marks[1] is row 4's bookmark from the rowset 3-4, copied before the next fetch refills
        // marks. After fetching the rowset 5-6, fetching by that bookmark must start at 4.
        SQLBIGINT mark = marks[1];
        return Fetch(SQL_FETCH_NEXT, 0, 5) && ByBookmark(&mark, 4);
    }
    bool Lock(const Kind& k, SQLUSMALLINT lock) {
        // Needs an updatable concurrency, because SQLSetPos is called with a lock type. Rowset row
        // 2 is ID 2.
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // Clearing the name makes the refresh show that it really read row 2 again.
        names[1][0] = '\0';
        return SetPos(2, SQL_POSITION, lock) && SetPos(2, SQL_REFRESH, lock) && strcmp(names[1], "n2") == 0;
    }
    bool LockNoChange(const Kind& k) { return Lock(k, SQL_LOCK_NO_CHANGE); }
    bool LockExclusive(const Kind& k) { return Lock(k, SQL_LOCK_EXCLUSIVE); }
    bool LockUnlock(const Kind& k) { return Lock(k, SQL_LOCK_UNLOCK); }
    bool PosPosition(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1) || !SetPos(2, SQL_POSITION))
            return false;
        // SQLGetData reads unbound columns only.
        SQLBindCol(stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr);
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        // After positioning on rowset row 2, SQLGetData reads that row, so ID 2 shows the position
        // took effect.
        return SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &ind)) && id == 2;
    }
    bool PosUpdate(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // Slot 1 is rowset row 2, that is ID 2; only its name changes.
        SetRow(1, 2, "mine");
        return SetPos(2, SQL_UPDATE) && Table() == "1:n1 2:mine 3:n3 4:n4 5:n5 6:n6";
    }
    bool PosDelete(const Kind& k) {
        // Deletes rowset row 2, then checks through the other connection that only ID 2 is gone.
        return Open(k, SQL_CONCUR_VALUES) && Fetch(SQL_FETCH_NEXT, 0, 1) && SetPos(2, SQL_DELETE) &&
               Table() == "1:n1 3:n3 4:n4 5:n5 6:n6";
    }
    bool PosRefresh(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // Values absent from T, so only a real refresh can bring back 1 and n1.
        SetRow(0, 99, "stale");
        return SetPos(1, SQL_REFRESH) && ids[0] == 1 && strcmp(names[0], "n1") == 0;
    }
    bool PosAdd(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // SQLSetPos SQL_ADD writes the given row's bound slot as a new row; 7 is a key not in T.
        SetRow(0, 7, "n7");
        return SetPos(1, SQL_ADD) && Table() == std::string(kSixRows) + " 7:n7";
    }
    bool PositionedStatement(const Kind& k, const char* sql, const char* after) {
        // Runs the positioned statement on a separate handle of dbc, and checks the result through
        // the other connection.
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // A forward-only cursor stands on the rowset's first row already.
        (void)SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
        SQLCHAR cursor[64] = "";
        SQLSMALLINT len = 0;
        // The cursor's name, as the WHERE CURRENT OF clause must give it.
        if (!SQL_SUCCEEDED(SQLGetCursorName(stmt, cursor, sizeof cursor, &len))) return false;
        const std::string text = std::string(sql) + " WHERE CURRENT OF " + reinterpret_cast<char*>(cursor);
        return Run(text.c_str(), dbc) && Table() == after;
    }
    bool PositionedUpdate(const Kind& k) {
        // The cursor stands on row 1 after positioning, so row 1 is the one renamed.
        return PositionedStatement(k, "UPDATE T SET NAME = 'mine'", "1:mine 2:n2 3:n3 4:n4 5:n5 6:n6");
    }
    bool PositionedDelete(const Kind& k) {
        return PositionedStatement(k, "DELETE FROM T", "2:n2 3:n3 4:n4 5:n5 6:n6");
    }
    bool BulkAdd(const Kind& k) {
        // Both slots become new rows, 7 and 8, since a bulk add takes every row of the array.
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        SetRow(0, 7, "n7");
        SetRow(1, 8, "n8");
        return SQLBulkOperations(stmt, SQL_ADD) == SQL_SUCCESS &&
               Table() == std::string(kSixRows) + " 7:n7 8:n8";
    }
    bool BulkUpdate(const Kind& k) {
        // Fetches the rowset 3-4 with bookmarks, so marks hold those rows and the update writes b3
        // and b4 to IDs 3 and 4.
        if (!Open(k, SQL_CONCUR_VALUES, true) || !Fetch(SQL_FETCH_NEXT, 0, 1) || !Fetch(SQL_FETCH_NEXT, 0, 3))
            return false;
        SetRow(0, 3, "b3");
        SetRow(1, 4, "b4");
        return SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK) == SQL_SUCCESS &&
               Table() == "1:n1 2:n2 3:b3 4:b4 5:n5 6:n6";
    }
    bool BulkDelete(const Kind& k) {
        // Deletes by the bookmarks of the rowset 3-4, leaving 1, 2, 5 and 6.
        return Open(k, SQL_CONCUR_VALUES, true) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               Fetch(SQL_FETCH_NEXT, 0, 3) &&
               SQLBulkOperations(stmt, SQL_DELETE_BY_BOOKMARK) == SQL_SUCCESS &&
               Table() == "1:n1 2:n2 5:n5 6:n6";
    }
    bool BulkFetch(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES, true) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // The bookmarks of rows 1 and 2 are saved before the next fetch replaces them with those
        // of 3 and 4. They are then put back, so the fetch by bookmark targets rows the cursor no
        // longer stands on.
        const SQLBIGINT first[kRowset] = {marks[0], marks[1]};
        if (!Fetch(SQL_FETCH_NEXT, 0, 3)) return false;
        memcpy(marks, first, sizeof first);
        // Junk values, so the check sees IDs 1 and 2 as fetched rather than leftovers.
        SetRow(0, 99, "x");
        SetRow(1, 99, "x");
        return SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK) == SQL_SUCCESS && ids[0] == 1 && ids[1] == 2 &&
               strcmp(names[1], "n2") == 0;
    }
    bool ReadOnly(const Kind& k) {
        if (!Open(k, SQL_CONCUR_READ_ONLY) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // Its result is ignored; the bit counts only when T is unchanged afterwards.
        SetRow(0, 1, "mine");
        (void)SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        return Table() == kSixRows;
    }
    // The fetched rows are locked: another connection's UPDATE times out.
    bool LockConcurrency(const Kind& k) {
        // Autocommit off keeps the cursor's transaction, and its locks, open. Reset() before the
        // next probe rolls it back. The other connection's update of row 2 must fail, and the
        // one-second lock timeout makes that quick.
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        return Open(k, SQL_CONCUR_LOCK) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               !Run("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other);
    }
    // Passes when row-version concurrency survives execution and one fetch works.
    bool Rowver(const Kind& k) { return Open(k, SQL_CONCUR_ROWVER) && Fetch(SQL_FETCH_NEXT, 0, 1); }
    // Another connection's change is found: the write does not go through.
    bool ValuesConcurrency(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        // Autocommit is on for the other connection after Reset(), so its change is committed
        // between the fetch and the write.
        if (!Run("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other)) return false;
        SetRow(1, 2, "mine");
        const SQLRETURN rc = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        // SQLSTATE 01001 with either return code, and the other connection's value still in T,
        // show the write was refused.
        return (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) &&
               fixture::State(SQL_HANDLE_STMT, stmt) == "01001" &&
               Table() == "1:n1 2:theirs 3:n3 4:n4 5:n5 6:n6";
    }
    bool SeesAdditions(const Kind& k) {
        // A cursor sees additions when its rescan includes row 7, inserted by the other
        // connection.
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               Run("INSERT INTO T VALUES (7, 'n7')", other) &&
               Rescan() == "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6 7:n7";
    }
    bool SeesDeletions(const Kind& k) {
        // The expected string leaves row 4 out, so a slot kept as "deleted" does not pass.
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               Run("DELETE FROM T WHERE ID = 4", other) && Rescan() == "1:n1 2:n2 3:n3 5:n5 6:n6";
    }
    bool SeesUpdates(const Kind& k) {
        return Open(k, SQL_CONCUR_READ_ONLY) && Fetch(SQL_FETCH_NEXT, 0, 1) &&
               Run("UPDATE T SET NAME = 'x4' WHERE ID = 4", other) &&
               Rescan() == "1:n1 2:n2 3:n3 4:x4 5:n5 6:n6";
    }
    bool MaxRows(const Kind& k) {
        // A limit of 3 on six rows gives rowsets of 2 and then 1, so a total of exactly 3 shows
        // the limit held.
        if (!Open(k, SQL_CONCUR_READ_ONLY, false, 3)) return false;
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0))) rows += static_cast<int>(fetched);
        return rows == 3;
    }
    SQLLEN CursorRowCount() {
        // Header record 0 of the statement's diagnostics. Any result but SQL_SUCCESS gives -1,
        // which fails both row-count probes.
        SQLLEN n = -1;
        if (SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr) !=
            SQL_SUCCESS)
            return -1;
        return n;
    }
    // Asked right after execution, before any fetch.
    bool RowCountExact(const Kind& k) { return Open(k, SQL_CONCUR_READ_ONLY) && CursorRowCount() == 6; }
    // A count, but not the exact one.
    bool RowCountApproximate(const Kind& k) {
        if (!Open(k, SQL_CONCUR_READ_ONLY)) return false;
        const SQLLEN n = CursorRowCount();
        return n > 0 && n != 6;
    }

    // The cursor's own writes as it reads its rows again (static and
    // keyset-driven cursors).
    bool OwnUpdateSeen(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        SetRow(1, 2, "mine");
        // The rescan reads through the same cursor, so the cursor's own view of row 2 decides.
        return SetPos(2, SQL_UPDATE) && Rescan() == "1:n1 2:mine 3:n3 4:n4 5:n5 6:n6";
    }
    bool OwnDeleteGone(const Kind& k) {
        // Row 2 must be missing from the rescan, not shown as "deleted".
        return Open(k, SQL_CONCUR_VALUES) && Fetch(SQL_FETCH_NEXT, 0, 1) && SetPos(2, SQL_DELETE) &&
               Rescan() == "1:n1 3:n3 4:n4 5:n5 6:n6";
    }
    bool OwnAddSeen(const Kind& k) {
        if (!Open(k, SQL_CONCUR_VALUES) || !Fetch(SQL_FETCH_NEXT, 0, 1)) return false;
        SetRow(0, 7, "n7");
        SetRow(1, 8, "n8");
        // Rows 7 and 8, added by bulk add, must appear at the end of the rescan.
        return SQLBulkOperations(stmt, SQL_ADD) == SQL_SUCCESS &&
               Rescan() == std::string(kSixRows) + " 7:n7 8:n8";
    }

    // A bookmark of row 3 still names it after `change` (which may write row 3
    // through the cursor, standing on the rowset of rows 3 and 4).
    template <typename Change>
    bool MarkSurvives(const Kind& k, SQLULEN concurrency, Change change) {
        if (!Open(k, concurrency, true) || !Fetch(SQL_FETCH_NEXT, 0, 1) || !Fetch(SQL_FETCH_NEXT, 0, 3))
            return false;
        // marks[0] is row 3 and marks[1] row 4, both copied before a later fetch refills marks.
        SQLBIGINT mark = marks[0];
        SQLBIGINT next = marks[1];
        if (!change()) return false;
        // Moving to the first rowset makes the bookmark fetch jump back.
        if (!Fetch(SQL_FETCH_FIRST, 0, 1) ||
            SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0) != SQL_SUCCESS)
            return false;
        ids[0] = -1;
        if (!SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0))) return false;
        // After a delete, row 3 may come back as a deleted slot, so either ID 3 or a deleted
        // status passes.
        if (ids[0] != 3 && status[0] != SQL_ROW_DELETED) return false;
        // Row 4's bookmark must also still work, starting the rowset at 4.
        return ByBookmark(&next, 4);
    }
    bool MarkAfterDelete(const Kind& k) {
        // Rowset row 1 of the rowset 3-4 is ID 3.
        return MarkSurvives(k, SQL_CONCUR_VALUES, [&] { return SetPos(1, SQL_DELETE); });
    }
    bool MarkAfterUpdate(const Kind& k) {
        return MarkSurvives(k, SQL_CONCUR_VALUES, [&] {
            SetRow(0, 3, "mine");
            return SetPos(1, SQL_UPDATE);
        });
    }
    bool MarkAfterTransaction(const Kind& k) {
        // Autocommit off, so the commit and rollback end real transactions while the read-only
        // cursor stays open.
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        return MarkSurvives(k, SQL_CONCUR_READ_ONLY, [&] {
            return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT) == SQL_SUCCESS &&
                   SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK) == SQL_SUCCESS;
        });
    }

    using ProbeFn = bool (Claims::*)(const Kind&);
    // One capability bit with the probe that tries it; what names the bit in failure messages.
    struct Probe {
        uint32_t bit;
        const char* what;
        ProbeFn run;
    };

    // The bits of one answer that worked for the kind.
    uint32_t Worked(const Kind& k, const Probe* probes, size_t n) {
        uint32_t worked = 0;
        for (size_t i = 0; i < n; ++i) {
            // Reset before each probe, so one probe's writes and autocommit changes cannot affect
            // the next. The final Reset leaves six rows and no cursor.
            Reset();
            if ((this->*probes[i].run)(k)) worked |= probes[i].bit;
        }
        Reset();
        return worked;
    }

    // An answer that must hold exactly the bits that worked.
    void ExpectExactly(const char* answer, uint32_t claimed, uint32_t worked, const Probe* probes, size_t n) {
        // Union of every bit the list can try. Claimed bits outside it fail; each probed bit must
        // be claimed exactly when it worked.
        uint32_t probed = 0;
        for (size_t i = 0; i < n; ++i) probed |= probes[i].bit;
        EXPECT_EQ(claimed & ~probed, 0u) << answer << ": bits no probe tried";
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ((claimed & probes[i].bit) != 0, (worked & probes[i].bit) != 0)
                << answer << ", " << probes[i].what << ": claimed " << claimed << ", worked " << worked;
    }
};

// Each kind of cursor claims the bits that work for it, no other; the
// answers that do not name a cursor type follow from the same trials.
TEST_P(Claims, CursorAnswersSayWhatWorks) {
    // Probes for each kind's SQL_CA1_* mask.
    const Probe first[] = {
        {SQL_CA1_NEXT, "next", &Claims::Next},
        {SQL_CA1_ABSOLUTE, "absolute", &Claims::Absolute},
        {SQL_CA1_RELATIVE, "relative", &Claims::Relative},
        {SQL_CA1_BOOKMARK, "bookmark", &Claims::Bookmark},
        {SQL_CA1_LOCK_NO_CHANGE, "lock no change", &Claims::LockNoChange},
        {SQL_CA1_LOCK_EXCLUSIVE, "lock exclusive", &Claims::LockExclusive},
        {SQL_CA1_LOCK_UNLOCK, "unlock", &Claims::LockUnlock},
        {SQL_CA1_POS_POSITION, "SQLSetPos position", &Claims::PosPosition},
        {SQL_CA1_POS_UPDATE, "SQLSetPos update", &Claims::PosUpdate},
        {SQL_CA1_POS_DELETE, "SQLSetPos delete", &Claims::PosDelete},
        {SQL_CA1_POS_REFRESH, "SQLSetPos refresh", &Claims::PosRefresh},
        {SQL_CA1_POSITIONED_UPDATE, "UPDATE WHERE CURRENT OF", &Claims::PositionedUpdate},
        {SQL_CA1_POSITIONED_DELETE, "DELETE WHERE CURRENT OF", &Claims::PositionedDelete},
        {SQL_CA1_BULK_ADD, "bulk add", &Claims::BulkAdd},
        {SQL_CA1_BULK_UPDATE_BY_BOOKMARK, "bulk update", &Claims::BulkUpdate},
        {SQL_CA1_BULK_DELETE_BY_BOOKMARK, "bulk delete", &Claims::BulkDelete},
        {SQL_CA1_BULK_FETCH_BY_BOOKMARK, "bulk fetch", &Claims::BulkFetch},
    };
    // Probes for SQL_CA2_*. SQL_CA2_SIMULATE_NON_UNIQUE has none and is checked on its own in the
    // loop.
    const Probe second[] = {
        {SQL_CA2_READ_ONLY_CONCURRENCY, "read-only", &Claims::ReadOnly},
        {SQL_CA2_LOCK_CONCURRENCY, "lock concurrency", &Claims::LockConcurrency},
        {SQL_CA2_OPT_ROWVER_CONCURRENCY, "row versions", &Claims::Rowver},
        {SQL_CA2_OPT_VALUES_CONCURRENCY, "values", &Claims::ValuesConcurrency},
        {SQL_CA2_SENSITIVITY_ADDITIONS, "sees additions", &Claims::SeesAdditions},
        {SQL_CA2_SENSITIVITY_DELETIONS, "sees deletions", &Claims::SeesDeletions},
        {SQL_CA2_SENSITIVITY_UPDATES, "sees updates", &Claims::SeesUpdates},
        {SQL_CA2_MAX_ROWS_SELECT, "max rows", &Claims::MaxRows},
        {SQL_CA2_CRC_EXACT, "exact row count", &Claims::RowCountExact},
        {SQL_CA2_CRC_APPROXIMATE, "approximate row count", &Claims::RowCountApproximate},
    };
    // anyFirst ORs CA1 results over all kinds, and scrollSecond ORs CA2 results over the
    // scrollable kinds. marked and sensitivity start with every bit set and are ANDed, keeping
    // only bits that worked on every kind that fed them.
    uint32_t anyFirst = 0, scrollSecond = 0, marked = ~0u;
    SQLUINTEGER sensitivity = ~0u;
    // Probes behind SQL_STATIC_SENSITIVITY.
    const Probe own[] = {
        {SQL_SS_UPDATES, "own updates seen", &Claims::OwnUpdateSeen},
        {SQL_SS_DELETIONS, "own deletions gone", &Claims::OwnDeleteGone},
        {SQL_SS_ADDITIONS, "own additions seen", &Claims::OwnAddSeen},
    };
    // Probes behind SQL_BOOKMARK_PERSISTENCE; the scroll case reuses the Bookmark probe.
    const Probe persistence[] = {
        {SQL_BP_SCROLL, "after scrolling", &Claims::Bookmark},
        {SQL_BP_DELETE, "after a delete", &Claims::MarkAfterDelete},
        {SQL_BP_UPDATE, "after an update", &Claims::MarkAfterUpdate},
        {SQL_BP_TRANSACTION, "after commit and rollback", &Claims::MarkAfterTransaction},
    };
    for (const Kind& k : kKinds) {
        const uint32_t worked1 = Worked(k, first, std::size(first));
        const uint32_t worked2 = Worked(k, second, std::size(second));
        const uint32_t claimed1 = Info(k.attributes1);
        uint32_t claimed2 = Info(k.attributes2);
        // Simulated positioned writes name rows by their key columns and do
        // not promise a single row; that goes with them, and only with them.
        EXPECT_EQ((claimed2 & SQL_CA2_SIMULATE_NON_UNIQUE) != 0,
                  (worked1 & (SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE)) != 0)
            << k.name;
        // Cleared so ExpectExactly, which rejects bits no probe tried, sees only probed bits.
        claimed2 &= ~static_cast<uint32_t>(SQL_CA2_SIMULATE_NON_UNIQUE);
        ExpectExactly(k.name, claimed1, worked1, first, std::size(first));
        ExpectExactly(k.name, claimed2, worked2, second, std::size(second));
        anyFirst |= worked1;
        if (k.type != SQL_CURSOR_FORWARD_ONLY) scrollSecond |= worked2;
        // Only the static and keyset-driven kinds feed SQL_STATIC_SENSITIVITY.
        if (k.type == SQL_CURSOR_STATIC || k.type == SQL_CURSOR_KEYSET_DRIVEN)
            sensitivity &= Worked(k, own, std::size(own));
        // Persistence is tried only for kinds whose bookmark probe passed.
        if (worked1 & SQL_CA1_BOOKMARK) marked &= Worked(k, persistence, std::size(persistence));
    }
    // The ODBC 2 answers: what works on any cursor type (SQL_POS_ADD is
    // SQLSetPos SQL_ADD), or on every static and keyset-driven one.
    uint32_t pos = 0;
    // Each SQL_CA1_* bit that worked on any kind turns on its SQL_POS_* counterpart.
    const std::pair<uint32_t, uint32_t> posBits[] = {{SQL_CA1_POS_POSITION, SQL_POS_POSITION},
                                                     {SQL_CA1_POS_REFRESH, SQL_POS_REFRESH},
                                                     {SQL_CA1_POS_UPDATE, SQL_POS_UPDATE},
                                                     {SQL_CA1_POS_DELETE, SQL_POS_DELETE}};
    for (const auto& [ca1, bit] : posBits)
        if (anyFirst & ca1) pos |= bit;
    // SQL_POS_ADD has no SQL_CA1_* probe above, so PosAdd runs on each kind, and one success sets
    // it.
    for (const Kind& k : kKinds) {
        Reset();
        if (PosAdd(k)) pos |= SQL_POS_ADD;
    }
    // PosAdd leaves a cursor open and a seventh row in T; Reset clears both.
    Reset();
    EXPECT_EQ(Info(SQL_POS_OPERATIONS), pos);
    uint32_t locks = 0;
    // Each lock bit that worked on any kind turns on its SQL_LCK_* counterpart.
    const std::pair<uint32_t, uint32_t> lockBits[] = {{SQL_CA1_LOCK_NO_CHANGE, SQL_LCK_NO_CHANGE},
                                                      {SQL_CA1_LOCK_EXCLUSIVE, SQL_LCK_EXCLUSIVE},
                                                      {SQL_CA1_LOCK_UNLOCK, SQL_LCK_UNLOCK}};
    for (const auto& [ca1, bit] : lockBits)
        if (anyFirst & ca1) locks |= bit;
    EXPECT_EQ(Info(SQL_LOCK_TYPES), locks);
    // SQL_SCCO_* and the concurrency bits of SQL_CA2_* are the same numbers.
    EXPECT_EQ(Info(SQL_SCROLL_CONCURRENCY), scrollSecond & 0xFu);
    // The bits that worked on both static and keyset-driven cursors.
    ExpectExactly("static sensitivity", Info(SQL_STATIC_SENSITIVITY), sensitivity, own, std::size(own));
    ExpectExactly("bookmark persistence", Info(SQL_BOOKMARK_PERSISTENCE), marked, persistence,
                  std::size(persistence));
}

// Runs the test once per library parameter. fixture::LibraryName turns each parameter into the
// test-name suffix.
INSTANTIATE_TEST_SUITE_P(BothLibraries, Claims, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return fixture::LibraryName(info.param);
                         });

}  // namespace
