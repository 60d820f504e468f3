// Concurrency of the emulated cursors through the Driver Manager against
// Derby, on every cursor type: row locks that make another connection's
// UPDATE wait, values checks that keep another connection's change, fetches
// by bookmark, and positioned writes whose values come by SQLPutData. Lock
// failures and the cursor's own writes are also checked through a Derby
// network server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::P;
using fixture::State;

constexpr int kRowset = 4;

struct Cursor {
    const char* name;
    SQLULEN type;
    SQLULEN keysetSize;    // above 0: a mixed cursor
    SQLULEN copyRows = 0;  // 2: statement attribute 1050 copies the rowset
    int doublings = 0;     // T's rows are doubled this often before the test
};

void PrintTo(const Cursor& c, std::ostream* os) {
    *os << c.name << " cursor";
}

constexpr Cursor kStatic{"static", SQL_CURSOR_STATIC, 0};
constexpr Cursor kKeyset{"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0};
constexpr Cursor kDynamic{"dynamic", SQL_CURSOR_DYNAMIC, 0};
constexpr Cursor kMixed{"mixed", SQL_CURSOR_KEYSET_DRIVEN, 8};
constexpr Cursor kStaticCopied{"static_copied", SQL_CURSOR_STATIC, 0, 2};
// 6,144 rows: the compared values no longer fit in memory.
constexpr Cursor kStaticSpilled{"static_spilled", SQL_CURSOR_STATIC, 0, 0, 10};

class Session {
  public:
    std::unique_ptr<fixture::DerbyPlace> place;
    std::unique_ptr<fixture::Session> mine, theirs;
    SQLHDBC dbc = SQL_NULL_HDBC;    // the cursor's connection
    SQLHDBC other = SQL_NULL_HDBC;  // another user
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLINTEGER ids[kRowset] = {};
    SQLLEN idInd[kRowset] = {};
    char names[kRowset][21] = {};
    SQLLEN nameInd[kRowset] = {};
    SQLUSMALLINT status[kRowset] = {};
    SQLULEN fetched = 0;
    SQLRETURN firstFetch = SQL_ERROR;  // what Open's fetch answered
    std::string openState;             // what Open's execution said beside success

    // With `network`, the database is served by a Derby network server.
    void Start(const char* lib, bool network = false) {
        place = std::make_unique<fixture::DerbyPlace>(fixture::Place{lib, network});
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        for (auto* s : {&mine, &theirs}) {
            *s = std::make_unique<fixture::Session>();
            ASSERT_TRUE(SQL_SUCCEEDED((*s)->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, (*s)->dbc);
        }
        dbc = mine->dbc;
        other = theirs->dbc;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        // Lock waits in the test's database end after two seconds, so a
        // blocked UPDATE shows as an error.
        Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '2')");
        Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
        Exec("INSERT INTO T VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), (5, 'n5'), (6, 'n6')");
    }
    void Stop() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        for (SQLHDBC c : {dbc, other})
            if (c != SQL_NULL_HDBC) SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
        mine.reset();
        theirs.reset();
        place.reset();
    }

    SQLRETURN Try(const char* sql, SQLHDBC on, std::string* state = nullptr) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
        if (state != nullptr) *state = State(s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rc;
    }
    void Exec(const char* sql, SQLHDBC on = SQL_NULL_HDBC) {
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(Try(sql, on ? on : dbc, &state))) << sql << ": " << state;
    }

    // "ID:NAME" of the first six rows of T in key order, as another
    // connection sees them.
    std::string Table() {
        return fixture::IdNameRows(other, "SELECT ID, NAME FROM T WHERE ID <= 6 ORDER BY ID");
    }

    // Opens the cursor over T, bound column-wise, and fetches the first
    // rowset; `inForce` is the concurrency the open must give (0: the one
    // asked for).
    void Open(const Cursor& c, SQLULEN concurrency, bool bookmarks = false, SQLULEN inForce = 0,
              const char* sql = "SELECT ID, NAME FROM T ORDER BY ID") {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(concurrency), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(c.type), 0)));
        if (c.keysetSize > 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(c.keysetSize), 0)));
        }
        if (bookmarks) SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
        if (c.copyRows != 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtOption(stmt, 1050, c.copyRows)))
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
        openState = rc == SQL_SUCCESS_WITH_INFO ? State(stmt) : "";
        SQLULEN type = 0, conc = 0;
        SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &conc, 0, nullptr);
        ASSERT_EQ(type, c.type) << "the cursor type was changed";
        if (inForce != 0) {
            ASSERT_EQ(conc, inForce);
        } else {
            ASSERT_TRUE(conc == concurrency ||
                        (concurrency == SQL_CONCUR_ROWVER && conc == SQL_CONCUR_VALUES))
                << "concurrency " << conc;
        }
        SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
        SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
        firstFetch = SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(firstFetch)) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(ids[0], 1);
    }

    void SetName(int k, const char* v) {
        snprintf(names[k], sizeof names[k], "%s", v);
        nameInd[k] = SQL_NTS;
    }
};

// A row another connection holds while the cursor locks the rows of T up
// to `last`, the result's last row.
struct Held {
    const char* name;
    SQLINTEGER id;
    SQLINTEGER last;
};

constexpr Held kNoneHeld{"", 0, 6};

// Library, cursor, whether through a Derby network server, held row.
using Case = std::tuple<const char*, Cursor, bool, Held>;

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    const Held& held = std::get<3>(info.param);
    return fixture::LibraryName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name +
           (std::get<2>(info.param) ? "_network" : "") + (*held.name != 0 ? "_" : "") + held.name;
}

class Concurrency : public ::testing::TestWithParam<Case>, public Session {
  protected:
    void SetUp() override {
        Start(std::get<0>(GetParam()), std::get<2>(GetParam()));
        for (int d = 0; d < C().doublings; ++d) {
            Exec(("INSERT INTO T SELECT ID + " + std::to_string(6 << d) + ", NAME FROM T").c_str());
        }
    }
    void TearDown() override { Stop(); }
    const Cursor& C() const { return std::get<1>(GetParam()); }
};

// Lock concurrency: the fetched rows are locked until the cursor's
// transaction ends; another connection's UPDATE waits and times out, and
// goes through after the commit.
TEST_P(Concurrency, LockedRowsHoldOffOtherWriters) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    Open(C(), SQL_CONCUR_LOCK);
    std::string state;
    EXPECT_EQ(Try("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other, &state), SQL_ERROR);
    EXPECT_EQ(state, "40XL1");
    // A row outside the rowset is not locked.
    if (C().type != SQL_CURSOR_STATIC) {
        EXPECT_TRUE(SQL_SUCCEEDED(Try("UPDATE T SET NAME = 'far' WHERE ID = 6", other, &state))) << state;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
    EXPECT_TRUE(SQL_SUCCEEDED(Try("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other, &state))) << state;
    EXPECT_EQ(Table().substr(0, 16), "1:n1 2:theirs 3:");
}

// Lock concurrency against a row another connection holds: the lock wait
// times out, and Derby rolls back the cursor's whole transaction. The fetch
// that met it fails with the database's state, no row of its rowset claims a
// lock, and the application's own uncommitted work is gone with the
// transaction. A later fetch locks its rows again in a new transaction.
void HeldRowEndsTransaction(Session& t, const Cursor& c, const Held& held) {
    const SQLINTEGER heldId = held.id;
    t.Exec("CREATE TABLE U (X INTEGER)");
    // (A spilled cursor's doubled rows are there already.)
    for (SQLINTEGER id = 7; c.doublings == 0 && id <= held.last; ++id) {
        t.Exec(("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')").c_str());
    }
    for (SQLHDBC h : {t.dbc, t.other}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    }
    // The cursor reads past the other connection's lock: only its row lock waits.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(t.dbc, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_UNCOMMITTED), 0)))
        << Diag(SQL_HANDLE_DBC, t.dbc);
    t.Exec("INSERT INTO U VALUES (1)");
    t.Exec(("UPDATE T SET NAME = 'held' WHERE ID = " + std::to_string(heldId)).c_str(), t.other);
    SQLRETURN rc = SQL_SUCCESS;
    SQLINTEGER firstId = 1;
    if (heldId > kRowset && c.type != SQL_CURSOR_STATIC) {
        // The rows are locked as they are fetched: the first rowset is whole.
        t.Open(c, SQL_CONCUR_LOCK);
        EXPECT_EQ(t.firstFetch, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, t.stmt);
        for (int k = 0; k < kRowset; ++k) EXPECT_EQ(t.status[k], SQL_ROW_SUCCESS) << "row " << k + 1;
        firstId = kRowset + 1;
        rc = SQLFetchScroll(t.stmt, SQL_FETCH_NEXT, 0);
    } else {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(t.stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(t.stmt, SQL_ATTR_CURSOR_TYPE, P(c.type), 0)));
        if (c.keysetSize > 0) SQLSetStmtAttr(t.stmt, SQL_ATTR_KEYSET_SIZE, P(c.keysetSize), 0);
        SQLSetStmtAttr(t.stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(kRowset), 0);
        SQLSetStmtAttr(t.stmt, SQL_ATTR_ROW_STATUS_PTR, t.status, 0);
        SQLSetStmtAttr(t.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &t.fetched, 0);
        const std::string sql =
            "SELECT ID, NAME FROM T WHERE ID <= " + std::to_string(held.last) + " ORDER BY ID";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(t.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, t.stmt);
        SQLBindCol(t.stmt, 1, SQL_C_SLONG, t.ids, 0, t.idInd);
        SQLBindCol(t.stmt, 2, SQL_C_CHAR, t.names, sizeof t.names[0], t.nameInd);
        rc = SQLFetchScroll(t.stmt, SQL_FETCH_FIRST, 0);
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(State(t.stmt), "40XL1");
    // Every row of the rowset is in error: none of them is locked.
    const int rows = std::min<int>(kRowset, held.last - firstId + 1);
    EXPECT_EQ(t.fetched, static_cast<SQLULEN>(rows));
    for (int k = 0; k < rows; ++k) EXPECT_EQ(t.status[k], SQL_ROW_ERROR) << "row " << k + 1;
    const SQLINTEGER place = heldId - firstId + 1;
    if (place >= 1 && place <= rows) {
        // The cause is the held row's own record.
        SQLLEN number = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLGetDiagField(SQL_HANDLE_STMT, t.stmt, 1, SQL_DIAG_ROW_NUMBER, &number, 0, nullptr)));
        EXPECT_EQ(number, place);
    }
    // Nothing of the cursor's transaction is left: no lock, no inserted row.
    std::string state;
    EXPECT_TRUE(SQL_SUCCEEDED(t.Try("UPDATE T SET NAME = 'free' WHERE ID = 1", t.other, &state))) << state;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, t.other, SQL_ROLLBACK)));
    EXPECT_EQ(fixture::IdNameRows(t.other, "SELECT X, 'lost' FROM U"), "");
    // The row is free now: fetched again, it is locked in a new transaction.
    const bool unnumbered = c.keysetSize > 0 || c.type == SQL_CURSOR_DYNAMIC;
    rc = unnumbered ? SQLFetchScroll(t.stmt, SQL_FETCH_FIRST, 0)
                    : SQLFetchScroll(t.stmt, SQL_FETCH_ABSOLUTE, heldId > kRowset ? kRowset + 1 : 1);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, t.stmt);
    const int again = heldId > kRowset && unnumbered ? 1 : heldId;
    EXPECT_EQ(
        t.Try(("UPDATE T SET NAME = 'theirs' WHERE ID = " + std::to_string(again)).c_str(), t.other, &state),
        SQL_ERROR);
    EXPECT_EQ(state, "40XL1");
}

class HeldRow : public Concurrency {};

TEST_P(HeldRow, EndsTransaction) {
    HeldRowEndsTransaction(*this, C(), std::get<3>(GetParam()));
}

// In the first rowset; as the last row of the result in a later, partial
// rowset; as the last row of the result that ends a later, full rowset.
constexpr Held kHeldRows[] = {
    {"InTheRowset", 2, 6}, {"OfALaterRowset", 6, 6}, {"EndingALaterFullRowset", 8, 8}};

INSTANTIATE_TEST_SUITE_P(EveryCursor, HeldRow,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset, kDynamic, kMixed,
                                                              kStaticCopied, kStaticSpilled),
                                            ::testing::Bool(), ::testing::ValuesIn(kHeldRows)),
                         CaseName);

// A keyed cursor reads each rowset by its keys: a row of the next rowset
// that another connection holds makes the read itself wait in vain. The
// fetch fails with the database's state, and it says so of every row of
// that rowset and counts them, instead of leaving the last rowset's account.
// A dynamic cursor finds its rowset's keys without waiting, and fails in its
// lock read alike.
class HeldRead : public Concurrency {};

TEST_P(HeldRead, FailsEveryRowOfTheRowset) {
    for (SQLHDBC h : {dbc, other}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    }
    Open(C(), SQL_CONCUR_LOCK);
    ASSERT_EQ(fetched, static_cast<SQLULEN>(kRowset));
    Exec("UPDATE T SET NAME = 'held' WHERE ID = 6", other);
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(State(stmt), "40XL1");
    const SQLULEN rows = 2;
    EXPECT_EQ(fetched, rows);
    for (SQLULEN k = 0; k < kRowset; ++k)
        EXPECT_EQ(status[k], k < rows ? SQL_ROW_ERROR : SQL_ROW_NOROW) << "row " << k + 1;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK)));
}

INSTANTIATE_TEST_SUITE_P(KeyedCursors, HeldRead,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kKeyset, kMixed, kDynamic), ::testing::Bool(),
                                            ::testing::Values(kNoneHeld)),
                         CaseName);

// A keyed cursor's lock read covers the rowset it reads and nothing past it:
// a row further on that another connection holds neither fails the fetches
// before it nor ends the application's transaction with its own uncommitted
// work (a dynamic cursor's key read must not read ahead into it). (The
// rowset that holds the row fails as HeldRead shows.)
class LockRead : public Concurrency {};

TEST_P(LockRead, CoversOnlyTheRowset) {
    for (int id = 7; id <= 10; ++id) {
        Exec(("INSERT INTO T VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')").c_str());
    }
    for (SQLHDBC h : {dbc, other}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, P(SQL_CONCUR_LOCK), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(C().type), 0)));
    if (C().keysetSize > 0) SQLSetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, P(C().keysetSize), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"SELECT ID, NAME FROM T ORDER BY ID", SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, stmt);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idInd);
    SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameInd);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(ids[0], 1);
    Exec("UPDATE T SET NAME = 'mine' WHERE ID = 9");
    Exec("UPDATE T SET NAME = 'held' WHERE ID = 5", other);
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(fetched, 2U);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(fixture::IdNameRows(dbc, "SELECT ID, NAME FROM T WHERE ID = 9"), "9:mine");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
    EXPECT_EQ(fixture::IdNameRows(other, "SELECT ID, NAME FROM T WHERE ID = 9"), "9:mine");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK)));
}

INSTANTIATE_TEST_SUITE_P(KeyedCursors, LockRead,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kKeyset, kMixed, kDynamic), ::testing::Bool(),
                                            ::testing::Values(kNoneHeld)),
                         CaseName);

// Values (and row-version) concurrency: rows nobody changed are updated and
// deleted; a row another connection changed is left as it left it (01001).
void ValuesChecks(Session& t, const Cursor& c, SQLULEN concurrency) {
    t.Open(c, concurrency);
    t.Exec("UPDATE T SET NAME = 'theirs' WHERE ID = 2", t.other);
    t.SetName(1, "mine");
    EXPECT_EQ(SQLSetPos(t.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(t.stmt), "01001");
    t.SetName(0, "one");
    ASSERT_EQ(SQLSetPos(t.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, t.stmt);
    // The cursor's own write is what the next write compares against, also
    // once the compared values were read again (a spilled cache from disk).
    if (c.copyRows == 0) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(t.stmt, SQL_FETCH_LAST, 0)))
            << Diag(SQL_HANDLE_STMT, t.stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(t.stmt, SQL_FETCH_FIRST, 0)))
            << Diag(SQL_HANDLE_STMT, t.stmt);
        ASSERT_EQ(t.ids[0], 1);
    }
    t.SetName(0, "one again");
    ASSERT_EQ(SQLSetPos(t.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, t.stmt);
    ASSERT_EQ(SQLSetPos(t.stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, t.stmt);
    t.Exec("UPDATE T SET NAME = 'kept' WHERE ID = 4", t.other);
    EXPECT_EQ(SQLSetPos(t.stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(t.stmt), "01001");
    EXPECT_EQ(t.Table(), "1:one again 2:theirs 4:kept 5:n5 6:n6");
}

// Under autocommit no row lock outlives its statement: a lock cursor opens
// with values concurrency and says so, and another connection's change is
// kept instead of written over. The request holds again at the next open,
// inside a transaction, where the rows are locked.
TEST_P(Concurrency, LockUnderAutocommitComparesValues) {
    Open(C(), SQL_CONCUR_LOCK, false, SQL_CONCUR_VALUES);
    EXPECT_EQ(openState, "01S02");
    Exec("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other);
    SetName(1, "mine");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "01001");
    SetName(0, "one");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:one 2:theirs 3:n3 4:n4 5:n5 6:n6");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(stmt)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    Open(C(), SQL_CONCUR_LOCK);
    EXPECT_EQ(openState, "");
    std::string state;
    EXPECT_EQ(Try("UPDATE T SET NAME = 'again' WHERE ID = 1", other, &state), SQL_ERROR);
    EXPECT_EQ(state, "40XL1");
}

TEST_P(Concurrency, ValuesCheckedRowsKeepOtherWriters) {
    ValuesChecks(*this, C(), SQL_CONCUR_VALUES);
}

TEST_P(Concurrency, RowVersionsCheckedRowsKeepOtherWriters) {
    Exec("CREATE TABLE QRXRVC (HCONN CHAR(16), HCURS CHAR(16), KEYVER CHAR(32), ROWVER CHAR(32))");
    ValuesChecks(*this, C(), SQL_CONCUR_ROWVER);
}

// Values concurrency inside a transaction: each row is locked before it is
// compared. A row another connection holds makes that lock wait in vain,
// and the database rolls the transaction back: no row of the write is
// reported written, and none is (the rows before it were not written yet).
TEST_P(Concurrency, ValuesWriteMeetingAHeldRowWritesNothing) {
    for (SQLHDBC h : {dbc, other}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    }
    Open(C(), SQL_CONCUR_VALUES);
    Exec("UPDATE T SET NAME = 'held' WHERE ID = 2", other);
    for (int k = 0; k < kRowset; ++k) SetName(k, "mine");
    for (SQLUSMALLINT& st : status) st = 99;
    EXPECT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "40XL1");
    for (int k = 0; k < kRowset; ++k) EXPECT_EQ(status[k], SQL_ROW_ERROR) << "row " << k + 1;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, other, SQL_ROLLBACK)));
    SQLCloseCursor(stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
    EXPECT_EQ(Table(), "1:n1 2:n2 3:n3 4:n4 5:n5 6:n6");
}

INSTANTIATE_TEST_SUITE_P(EveryCursor, Concurrency,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset, kDynamic, kMixed,
                                                              kStaticCopied, kStaticSpilled),
                                            ::testing::Values(false), ::testing::Values(kNoneHeld)),
                         CaseName);

// Bookmarks name rows of static and keyset-driven cursors.
class Bookmarks : public Concurrency {};

TEST_P(Bookmarks, FetchScrollByBookmarkAndOffset) {
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    // Row locks outlive a statement only inside a transaction.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    Open(C(), SQL_CONCUR_LOCK, true);
    ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(ids[1], 4);
    SQLBIGINT mark = marks[1];
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
    const struct {
        SQLLEN offset;
        SQLINTEGER first;
    } cases[] = {{0, 4}, {1, 5}, {-1, 3}, {-3, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, c.offset)))
            << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(ids[0], c.first) << "offset " << c.offset;
        EXPECT_EQ(marks[0], mark + c.offset) << "offset " << c.offset;
    }
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 3), SQL_NO_DATA);
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, -4), SQL_NO_DATA);
}

// The rows named by bookmarks are read again from the database into the
// bound buffers, in the order of the bookmarks; a row gone meanwhile is
// reported deleted.
TEST_P(Bookmarks, BulkFetchByBookmarkRefreshesBoundRows) {
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    Open(C(), SQL_CONCUR_VALUES, true);
    ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3))) << Diag(SQL_HANDLE_STMT, stmt);
    Exec("UPDATE T SET NAME = 'fresh' WHERE ID = 5", other);
    Exec("DELETE FROM T WHERE ID = 3", other);
    const SQLBIGINT order[kRowset] = {marks[3], marks[0], marks[2], marks[1]};  // rows 6, 3, 5, 4
    for (int k = 0; k < kRowset; ++k) {
        marks[k] = order[k];
        ids[k] = -1;
        SetName(k, "scribble");
        status[k] = 99;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK))) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(ids[0], 6);
    EXPECT_STREQ(names[0], "n6");
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(ids[2], 5);
    EXPECT_STREQ(names[2], "fresh");
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
    EXPECT_EQ(ids[3], 4);
    EXPECT_STREQ(names[3], "n4");
    for (int k = 0; k < kRowset; ++k) EXPECT_EQ(marks[k], order[k]) << "the bookmarks stay as given";
    // The fetched rows are the rowset now: a refresh delivers them again.
    SetName(2, "scribble");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE)))
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(names[2], "fresh");
    // Positioned writes wait for the next fetch: the rows are out of order.
    SetName(0, "wrong row");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "24000");
    EXPECT_EQ(Table(), "1:n1 2:n2 4:n4 5:fresh 6:n6");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 1))) << Diag(SQL_HANDLE_STMT, stmt);
    SetName(0, "one");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(Table(), "1:one 2:n2 4:n4 5:fresh 6:n6");
}

// Values concurrency: what this cursor wrote, by bookmark or by position,
// is what its next write of the row compares against, also after scrolling
// away and back (copied rows, a spilled values cache); another
// connection's change is still found.
class OwnWrites : public Concurrency {};

TEST_P(OwnWrites, AreTheComparedValues) {
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    Open(C(), SQL_CONCUR_VALUES, true);
    ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    for (int k = 0; k < kRowset; ++k) SetName(k, ("bulk" + std::to_string(k + 1)).c_str());
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // No position after a bulk operation: positioned writes wait for a fetch.
    SetName(0, "too soon");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(stmt), "24000");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    SetName(0, "pos1");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SetName(1, "pos2");
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // Away and back: the rows are copied, or read from the values cache, again.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(ids[0], 1);
    SetName(0, "again1");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLSetPos(stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // By bookmark again, after scrolling: rows 2 and 4 as this cursor left them.
    SQLBIGINT again[2] = {marks[1], marks[3]};
    Exec("UPDATE T SET NAME = 'theirs' WHERE ID = 2", other);
    marks[0] = again[0];
    marks[1] = again[1];
    ids[0] = 2;
    ids[1] = 4;
    SetName(0, "bulk-again2");
    SetName(1, "bulk-again4");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0)));
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[0], SQL_ROW_ERROR) << "row 2 was changed by another connection";
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    EXPECT_EQ(Table(), "1:again1 2:theirs 4:bulk-again4 5:n5 6:n6");
}

INSTANTIATE_TEST_SUITE_P(NumberedCursors, Bookmarks,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset), ::testing::Values(false),
                                            ::testing::Values(kNoneHeld)),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(NumberedCursors, OwnWrites,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset, kStaticCopied,
                                                              kStaticSpilled),
                                            ::testing::Bool(), ::testing::Values(kNoneHeld)),
                         CaseName);

// Under autocommit each write of the cursor commits as it runs, and
// another connection's update that waited for the row's lock commits right
// after it: the cursor's next write of the row finds that change (01001)
// instead of taking it for the values it wrote itself. A trigger holds the
// cursor's write of row 2 for a second, long enough for the other update to
// start waiting for it, so it commits before anything the cursor reads
// after its write. Single-row and rowset SetPos and bulk UPDATE by
// bookmark; row-version concurrency is asked for once (it is compared by
// value). After a bulk operation only a fetch lets the cursor write again,
// and the fetch of a keyset-driven, mixed or dynamic cursor reads the
// compared values afresh with the rows it shows: only a static cursor's
// next write compares with what its bulk update left.
class CommitAfterOwnWrite : public Concurrency {};

TEST_P(CommitAfterOwnWrite, IsFoundByTheNextWrite) {
    Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '60')");
    Exec(
        "CREATE PROCEDURE PAUSE(IN MS BIGINT) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
        "EXTERNAL NAME 'java.lang.Thread.sleep'");
    Exec(
        "CREATE TRIGGER T_PAUSE AFTER UPDATE OF NAME ON T REFERENCING NEW AS N FOR EACH ROW "
        "WHEN (N.NAME = 'mine') CALL PAUSE(1000)");
    // The other user sees the cursor's write before it commits, and
    // then waits for its lock.
    fixture::Session watcher;
    ASSERT_TRUE(SQL_SUCCEEDED(watcher.Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, watcher.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetConnectAttr(watcher.dbc, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_UNCOMMITTED), 0)));
    enum class Form { Row, Rowset, Bulk };
    const struct {
        const char* name;
        Form form;
        SQLULEN concurrency;
    } cases[] = {{"setpos-row", Form::Row, SQL_CONCUR_VALUES},
                 {"setpos-rowset", Form::Rowset, SQL_CONCUR_VALUES},
                 {"bulk", Form::Bulk, SQL_CONCUR_VALUES},
                 {"setpos-row rowver", Form::Row, SQL_CONCUR_ROWVER}};
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    for (const auto& c : cases) {
        if (c.form == Form::Bulk && C().type != SQL_CURSOR_STATIC) continue;
        SCOPED_TRACE(c.name);
        Exec("UPDATE T SET NAME = 'n' || TRIM(CAST(ID AS CHAR(11))) WHERE ID <= 6", other);
        SQLCloseCursor(stmt);
        Open(C(), c.concurrency, c.form == Form::Bulk, SQL_CONCUR_VALUES);
        if (c.form == Form::Bulk) {
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        std::atomic<bool> written{false};
        std::string theirs;
        std::thread writer([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!written && std::chrono::steady_clock::now() < end &&
                   fixture::IntList(watcher.dbc, "SELECT COUNT(*) FROM T WHERE NAME = 'mine'") != "1")
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string state;
            if (!SQL_SUCCEEDED(Try("UPDATE T SET NAME = 'theirs' WHERE ID = 2", watcher.dbc, &state)))
                theirs = "their update: " + state;
        });
        const bool one = c.form == Form::Row;
        auto write = [&](const char* tag, const char* second, bool bulk) {
            for (int k = 0; k < kRowset; ++k) SetName(k, (tag + std::to_string(k + 1)).c_str());
            SetName(1, second);
            return bulk ? SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK)
                        : SQLSetPos(stmt, one ? 2 : 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        };
        const SQLRETURN rc = write("a", "mine", c.form == Form::Bulk);
        written = true;
        const std::string diag = Diag(SQL_HANDLE_STMT, stmt);
        writer.join();
        ASSERT_EQ(rc, SQL_SUCCESS) << diag;
        ASSERT_EQ(theirs, "");
        EXPECT_EQ(Table(), one ? "1:n1 2:theirs 3:n3 4:n4 5:n5 6:n6" : "1:a1 2:theirs 3:a3 4:a4 5:n5 6:n6");
        if (c.form == Form::Bulk) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0)))
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        // The cursor's own writes of the other rows are what it compares
        // against: those rows are written again.
        for (SQLUSMALLINT& st : status) st = 99;
        EXPECT_EQ(write("b", "mine again", false), SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(State(stmt), "01001");
        EXPECT_EQ(status[1], SQL_ROW_ERROR);
        for (int k = 0; k < kRowset && !one; ++k) {
            if (k != 1) {
                EXPECT_EQ(status[k], SQL_ROW_UPDATED) << "row " << k + 1;
            }
        }
        EXPECT_EQ(Table(), one ? "1:n1 2:theirs 3:n3 4:n4 5:n5 6:n6" : "1:b1 2:theirs 3:b3 4:b4 5:n5 6:n6");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCursor, CommitAfterOwnWrite,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset, kDynamic, kMixed,
                                                              kStaticCopied, kStaticSpilled),
                                            ::testing::Bool(), ::testing::Values(kNoneHeld)),
                         CaseName);

// A values write compares long values, and trailing blanks, by reading the
// row before it writes: the database's own comparison in the write's
// condition leaves both out. Another connection's change that commits
// after that read and before the write is found all the same. Here that
// connection holds a read lock on row 2, which lets the cursor's reads
// through but makes its write of the row wait; the moment the cursor waits,
// it changes the row (the long value only, or trailing blanks only) and
// commits. The row is not written (01001, SQL_ROW_ERROR), nor when the
// cursor writes it again; the other rows are. Single-row and rowset SetPos
// and bulk operations by bookmark, updates and deletes, autocommit on and
// off; row versions and lock concurrency under autocommit compare by value.
// (A positioned UPDATE or DELETE ... WHERE CURRENT OF reaches no emulated
// cursor: the database refuses it.)
class ChangeBeforeWrite : public Concurrency {};

TEST_P(ChangeBeforeWrite, IsNotWrittenOver) {
    Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '60')");
    Exec("ALTER TABLE T ADD COLUMN DOC CLOB(1K)");
    fixture::Session holder;
    ASSERT_TRUE(SQL_SUCCEEDED(holder.Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, holder.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(holder.dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetConnectAttr(holder.dbc, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_REPEATABLE_READ), 0)));
    enum class Form { Row, Rowset, Bulk };
    const char* const kLong = "UPDATE T SET DOC = 'theirs' WHERE ID = 2";
    const char* const kBlanks = "UPDATE T SET NAME = 'n2 ' WHERE ID = 2";
    const struct {
        const char* name;
        Form form;
        SQLUSMALLINT op;
        SQLULEN concurrency;
        bool autocommit;
        const char* change;
        const char* theirs;  // row 2 as the other connection left it
    } cases[] = {
        {"long, setpos-row", Form::Row, SQL_UPDATE, SQL_CONCUR_VALUES, true, kLong, "2:n2/theirs"},
        {"blanks, setpos-row, manual", Form::Row, SQL_UPDATE, SQL_CONCUR_VALUES, false, kBlanks, "2:n2 /n2"},
        {"blanks, setpos-rowset", Form::Rowset, SQL_UPDATE, SQL_CONCUR_VALUES, true, kBlanks, "2:n2 /n2"},
        {"long, setpos-rowset, manual", Form::Rowset, SQL_UPDATE, SQL_CONCUR_VALUES, false, kLong,
         "2:n2/theirs"},
        {"long, bulk", Form::Bulk, SQL_UPDATE, SQL_CONCUR_VALUES, true, kLong, "2:n2/theirs"},
        {"blanks, bulk, manual", Form::Bulk, SQL_UPDATE, SQL_CONCUR_VALUES, false, kBlanks, "2:n2 /n2"},
        {"long, delete", Form::Row, SQL_DELETE, SQL_CONCUR_VALUES, true, kLong, "2:n2/theirs"},
        {"blanks, delete, manual", Form::Row, SQL_DELETE, SQL_CONCUR_VALUES, false, kBlanks, "2:n2 /n2"},
        {"blanks, bulk delete", Form::Bulk, SQL_DELETE, SQL_CONCUR_VALUES, true, kBlanks, "2:n2 /n2"},
        {"long, rowver", Form::Row, SQL_UPDATE, SQL_CONCUR_ROWVER, true, kLong, "2:n2/theirs"},
        {"blanks, lock under autocommit", Form::Rowset, SQL_UPDATE, SQL_CONCUR_LOCK, true, kBlanks,
         "2:n2 /n2"},
    };
    char docs[kRowset][21] = {};
    SQLLEN docInd[kRowset] = {};
    SQLBIGINT marks[kRowset] = {};
    SQLLEN markInd[kRowset] = {};
    for (const auto& c : cases) {
        const bool bulk = c.form == Form::Bulk;
        // A dynamic cursor has no bookmarks.
        if (bulk && C().type == SQL_CURSOR_DYNAMIC) continue;
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM T WHERE ID <= 6", other);
        Exec(
            "INSERT INTO T VALUES (1, 'n1', 'n1'), (2, 'n2', 'n2'), (3, 'n3', 'n3'), (4, 'n4', 'n4'), "
            "(5, 'n5', 'n5'), (6, 'n6', 'n6')",
            other);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
            dbc, SQL_ATTR_AUTOCOMMIT, P(c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0)));
        Open(C(), c.concurrency, bulk, SQL_CONCUR_VALUES, "SELECT ID, NAME, DOC FROM T ORDER BY ID");
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, docs, sizeof docs[0], docInd), SQL_SUCCESS);
        if (bulk) {
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd), SQL_SUCCESS);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(ids[1], 2);
        // The other connection reads row 2 and keeps its read lock.
        ASSERT_EQ(fixture::IntList(holder.dbc, "SELECT ID FROM T WHERE ID = 2"), "2");
        std::atomic<bool> written{false};
        std::string theirs;
        std::thread changer([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            std::string waiting = "0";
            while (!written && std::chrono::steady_clock::now() < end && waiting == "0") {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                waiting = fixture::IntList(
                    holder.dbc,
                    "SELECT COUNT(*) FROM SYSCS_DIAG.LOCK_TABLE WHERE STATE = 'WAIT' AND TABLENAME = 'T'");
            }
            std::string state;
            if (waiting == "0")
                theirs = "the cursor's write never waited for the row";
            else if (!SQL_SUCCEEDED(Try(c.change, holder.dbc, &state)))
                theirs = "their change: " + state;
            SQLEndTran(SQL_HANDLE_DBC, holder.dbc, theirs.empty() ? SQL_COMMIT : SQL_ROLLBACK);
        });
        for (int k = 0; k < kRowset; ++k) {
            SetName(k, ("a" + std::to_string(k + 1)).c_str());
            snprintf(docs[k], sizeof docs[k], "a%d", k + 1);
            docInd[k] = SQL_NTS;
        }
        for (SQLUSMALLINT& st : status) st = 99;
        const SQLUSMALLINT bulkOp = c.op == SQL_UPDATE ? SQL_UPDATE_BY_BOOKMARK : SQL_DELETE_BY_BOOKMARK;
        const SQLRETURN rc = bulk ? SQLBulkOperations(stmt, bulkOp)
                                  : SQLSetPos(stmt, c.form == Form::Row ? 2 : 0, c.op, SQL_LOCK_NO_CHANGE);
        written = true;
        const std::string diag = Diag(SQL_HANDLE_STMT, stmt);
        changer.join();
        ASSERT_EQ(theirs, "");
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diag;
        EXPECT_NE(diag.find("01001"), std::string::npos) << diag;
        EXPECT_EQ(status[1], SQL_ROW_ERROR);
        const SQLUSMALLINT done = c.op == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
        for (int k = 0; k < kRowset && c.form != Form::Row; ++k) {
            if (k != 1) {
                EXPECT_EQ(status[k], done) << "row " << k + 1;
            }
        }
        // What the cursor compares with is still what it showed.
        if (!bulk) {
            EXPECT_EQ(SQLSetPos(stmt, 2, c.op, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
                << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(State(stmt), "01001");
        }
        SQLCloseCursor(stmt);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
        std::string want;
        for (int id = 1; id <= 6; ++id) {
            const std::string n = std::to_string(id);
            const bool target = c.form != Form::Row && id <= kRowset;
            if (id != 2 && target && c.op == SQL_DELETE) continue;
            want += (want.empty() ? "" : " ") +
                    (id == 2 ? c.theirs : n + (target ? ":a" + n + "/a" : ":n" + n + "/n") + n);
        }
        EXPECT_EQ(fixture::IdNameRows(other,
                                      "SELECT ID, NAME || '/' || CAST(DOC AS VARCHAR(20)) FROM T "
                                      "WHERE ID <= 6 ORDER BY ID"),
                  want);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0)));
}

INSTANTIATE_TEST_SUITE_P(EveryCursor, ChangeBeforeWrite,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                                            ::testing::Values(kStatic, kKeyset, kDynamic, kMixed,
                                                              kStaticCopied, kStaticSpilled),
                                            ::testing::Bool(), ::testing::Values(kNoneHeld)),
                         CaseName);

TEST(BookmarkFetch, RefusedOnDynamicCursors) {
    Session t;
    t.Start(TARVEXU_LIB);
    // Lock cursors keep their concurrency only inside a transaction.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(t.dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0)));
    t.Open(kDynamic, SQL_CONCUR_LOCK);
    SQLBIGINT mark = 2;
    SQLSetStmtAttr(t.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0);
    EXPECT_EQ(SQLFetchScroll(t.stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(State(t.stmt), "HY106");
    t.Stop();
}

}  // namespace
