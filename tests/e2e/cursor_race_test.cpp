// The concurrent cursor checker: real threads on connections of their own
// race on the same rows. Writers commit `BAL = BAL + 1` with autocommit as
// fast as they can, while the cursor's thread fetches the rows and writes
// `BAL - 1` back through a scrollable cursor (every cursor type and
// concurrency, single-row and rowset SetPos, a positioned UPDATE, bulk
// UPDATE by bookmark), now and then writing the rows it wrote once more
// before the next fetch, committing what the driver said it wrote. A write
// over values the cursor was neither shown nor wrote itself loses the
// writers' increments, so every row must end at its start plus the writers'
// committed increments minus the cursor's reported decrements, read through
// a plain connection.
// The model-based cursor checker interleaves ODBC calls on one thread and
// cannot reach a commit that lands between two reads inside one call; this
// one can, by chance, which is why it runs for long in `make soak-race`.
//
// What it cannot draw: which instant inside a driver call another
// connection's commit lands (it relies on volume); deletes and inserts by
// the other connections (the rows stay, so the invariant stays a sum);
// writers that hold their own transactions open (a lock cursor would wait
// for them, not race them); more than one cursor thread on the same rows;
// LOB and text columns compared by value (the raced column is an INTEGER;
// long values are compared by the model-based checker, and ChangeBeforeWrite
// commits a change of a long value or of trailing blanks between a write's
// compared read and the write itself); SQL_ADD and deletes
// through the cursor; fetch orientations other than FIRST; select lists
// with expressions or labels. A positioned UPDATE ... WHERE CURRENT OF an
// emulated scrollable cursor is refused (the database knows no such
// cursor), so that form only proves that a refusal writes nothing.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::Diag;
using fixture::P;

constexpr int kRows = 3;   // the rowset
constexpr int kTable = 6;  // rows in the table: a mixed cursor's keyset is smaller
constexpr int kStart = 1000;
constexpr int kWriters = 2;

struct CursorType {
    const char* name;
    SQLULEN type;
    SQLULEN keysetSize;  // above 0: mixed
};
constexpr CursorType kTypes[] = {{"static", SQL_CURSOR_STATIC, 0},
                                 {"keyset", SQL_CURSOR_KEYSET_DRIVEN, 0},
                                 {"mixed", SQL_CURSOR_KEYSET_DRIVEN, 4},
                                 {"dynamic", SQL_CURSOR_DYNAMIC, 0}};

struct Concurrency {
    const char* name;
    SQLULEN value;
    bool autocommit;  // the cursor's connection commits each statement itself
};
// Lock concurrency under autocommit opens as values concurrency (01S02).
constexpr Concurrency kEveryCursor[] = {{"values", SQL_CONCUR_VALUES, false},
                                        {"rowver", SQL_CONCUR_ROWVER, false},
                                        {"values-autocommit", SQL_CONCUR_VALUES, true},
                                        {"lock-autocommit", SQL_CONCUR_LOCK, true}};
constexpr Concurrency kLock[] = {{"lock", SQL_CONCUR_LOCK, false}};

enum class Form { SetPosRow, SetPosRowset, Positioned, BulkByBookmark };
constexpr struct {
    const char* name;
    Form form;
} kForms[] = {{"setpos-row", Form::SetPosRow},
              {"setpos-rowset", Form::SetPosRowset},
              {"positioned", Form::Positioned},
              {"bulk", Form::BulkByBookmark}};

// Run length: a short fixed run in CI; TARVEX_RACE_ROUNDS and
// TARVEX_RACE_MS (per combination) make it a soak.
int EnvInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v != nullptr ? atoi(v) : fallback;
}

struct Outcome {
    std::string failure;  // empty when the invariant held
    int cursorWrites = 0, writerCommits = 0, refused = 0, fetchFailed = 0;
    std::string lastRefusal;
    SQLULEN concurrencyInForce = 0;
    std::string openState;  // what the open said beside success
};

class Race {
  public:
    Race(const fixture::DerbyPlace& place) : place_(place) {}

    std::string Setup() {
        if (!SQL_SUCCEEDED(admin_.Connect(place_.Connect()))) return Diag(SQL_HANDLE_DBC, admin_.dbc);
        admin_.Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '2')");
        admin_.Exec("CREATE TABLE ACC (ID INTEGER NOT NULL PRIMARY KEY, BAL INTEGER NOT NULL)");
        return "";
    }

    Outcome Run(const CursorType& type, const Concurrency& conc, Form form, int rounds, int ms) {
        Outcome out;
        std::string state;
        admin_.Exec("DELETE FROM ACC");
        for (int id = 1; id <= kTable; ++id)
            admin_.Exec(
                ("INSERT INTO ACC VALUES (" + std::to_string(id) + ", " + std::to_string(kStart) + ")")
                    .c_str());
        std::atomic<bool> stop{false};
        std::atomic<int> added[kTable] = {};
        std::vector<std::thread> writers;
        std::vector<std::string> writerErrors(kWriters);
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                fixture::Session s;
                if (!SQL_SUCCEEDED(s.Connect(place_.Connect()))) {
                    writerErrors[w] = "writer connect: " + Diag(SQL_HANDLE_DBC, s.dbc);
                    return;
                }
                SQLHSTMT st = SQL_NULL_HSTMT;
                SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
                SQLINTEGER id = 0;
                SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
                SQLPrepare(st, (SQLCHAR*)"UPDATE ACC SET BAL = BAL + 1 WHERE ID = ?", SQL_NTS);
                std::minstd_rand r(static_cast<unsigned>(w + 1));
                while (!stop.load()) {
                    id = static_cast<SQLINTEGER>(r() % kTable) + 1;
                    SQLLEN n = 0;
                    // A lock time-out is a write that did not happen.
                    if (SQL_SUCCEEDED(SQLExecute(st)) && SQL_SUCCEEDED(SQLRowCount(st, &n)) && n == 1)
                        added[id - 1].fetch_add(1);
                    SQLFreeStmt(st, SQL_CLOSE);
                }
                SQLFreeHandle(SQL_HANDLE_STMT, st);
            });
        int taken[kTable] = {};
        out.failure = CursorThread(type, conc, form, rounds, ms, taken, &out);
        stop = true;
        for (auto& t : writers) t.join();
        for (const auto& e : writerErrors)
            if (out.failure.empty() && !e.empty()) out.failure = e;
        if (!out.failure.empty()) return out;
        const std::string got = fixture::IntList(admin_.dbc, "SELECT BAL FROM ACC ORDER BY ID");
        std::string want;
        for (int k = 0; k < kTable; ++k) {
            out.writerCommits += added[k].load();
            want += (k > 0 ? "," : "") + std::to_string(kStart + added[k].load() - taken[k]);
        }
        if (got != want)
            out.failure = "balances " + got + ", want " + want + " (start " + std::to_string(kStart) +
                          " + writers' commits - the cursor's reported writes)";
        return out;
    }

  private:
    // Fetches and writes BAL - 1 back in the given form until `rounds` or
    // `ms` run out; taken[k] counts the committed writes the driver reported.
    std::string CursorThread(const CursorType& type, const Concurrency& conc, Form form, int rounds, int ms,
                             int* taken, Outcome* out) {
        fixture::Session s;
        if (!SQL_SUCCEEDED(s.Connect(place_.Connect()))) return "connect: " + Diag(SQL_HANDLE_DBC, s.dbc);
        SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                          P(conc.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        SQLHSTMT st = SQL_NULL_HSTMT, pos = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
        SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &pos);
        SQLINTEGER ids[kRows] = {}, bal[kRows] = {};
        SQLLEN idInd[kRows] = {}, balInd[kRows] = {}, markInd[kRows] = {};
        SQLBIGINT marks[kRows] = {};
        SQLUSMALLINT status[kRows] = {};
        SQLULEN fetched = 0;
        std::string failure;
        auto fail = [&](const std::string& what, SQLSMALLINT kind, SQLHANDLE h) {
            failure = what + ": " + Diag(kind, h);
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::minstd_rand r(17);
        for (int round = 0; round < rounds && std::chrono::steady_clock::now() < end && failure.empty();
             ++round) {
            SQLSetStmtAttr(st, SQL_ATTR_CONCURRENCY, P(conc.value), 0);
            SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, P(type.type), 0);
            if (type.keysetSize > 0) SQLSetStmtAttr(st, SQL_ATTR_KEYSET_SIZE, P(type.keysetSize), 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, P(kRows), 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
            if (form == Form::BulkByBookmark)
                SQLSetStmtAttr(st, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0);
            SQLSetCursorName(st, (SQLCHAR*)"RACE", SQL_NTS);
            SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"SELECT ID, BAL FROM ACC ORDER BY ID", SQL_NTS);
            if (!SQL_SUCCEEDED(rc) && fixture::State(st) == "40XL1") {
                // An open that waited for a writer's lock in vain (a busy
                // machine can hold a writer that long): try again, as after
                // such a fetch.
                ++out->fetchFailed;
                out->lastRefusal = "open: " + Diag(SQL_HANDLE_STMT, st);
                SQLFreeStmt(st, SQL_CLOSE);
                if (!conc.autocommit) SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
                continue;
            }
            if (!SQL_SUCCEEDED(rc)) {
                fail("open", SQL_HANDLE_STMT, st);
                break;
            }
            if (rc == SQL_SUCCESS_WITH_INFO) out->openState = fixture::State(st);
            SQLGetStmtAttr(st, SQL_ATTR_CONCURRENCY, &out->concurrencyInForce, 0, nullptr);
            SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idInd);
            SQLBindCol(st, 2, SQL_C_SLONG, bal, 0, balInd);
            if (form == Form::BulkByBookmark)
                SQLBindCol(st, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], markInd);
            rc = SQLFetchScroll(st, SQL_FETCH_FIRST, 0);
            // A fetch that waited for a writer's lock in vain: try again.
            bool fetchedAll = SQL_SUCCEEDED(rc) && fetched == kRows;
            for (int k = 0; fetchedAll && k < kRows; ++k)
                fetchedAll = status[k] == SQL_ROW_SUCCESS && ids[k] == k + 1;
            if (fetchedAll) {
                // Now and then the writers get time to change the rows shown.
                if (r() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const int row = static_cast<int>(r() % kRows);
                for (int k = 0; k < kRows; ++k) bal[k] -= 1;
                std::vector<int> wrote;  // a row once for each write of it
                auto writeRows = [&] {
                    rc = form == Form::SetPosRow      ? SQLSetPos(st, static_cast<SQLSETPOSIROW>(row + 1),
                                                                  SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                         : form == Form::SetPosRowset ? SQLSetPos(st, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE)
                                                      : SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK);
                    for (int k = 0; SQL_SUCCEEDED(rc) && k < kRows; ++k)
                        if ((form != Form::SetPosRow || k == row) && status[k] == SQL_ROW_UPDATED)
                            wrote.push_back(k);
                };
                switch (form) {
                    case Form::SetPosRow:
                    case Form::SetPosRowset:
                    case Form::BulkByBookmark:
                        writeRows();
                        // Now and then the rows go again, one less, with no
                        // fetch between: each is compared with what the
                        // cursor wrote itself, and a writer's commit that
                        // landed after that write (one waiting for the row's
                        // lock lands right after it) is found, not taken
                        // for the cursor's own.
                        if (!wrote.empty() && r() % 2 == 0) {
                            if (rc != SQL_SUCCESS) {
                                ++out->refused;
                                out->lastRefusal = Diag(SQL_HANDLE_STMT, st);
                            }
                            for (const int k : wrote) bal[k] -= 1;
                            writeRows();
                            // A lock time-out there ends the cursor's own
                            // transaction, and the first writes with it.
                            if (!conc.autocommit && rc == SQL_ERROR && fixture::State(st).rfind("40", 0) == 0)
                                wrote.clear();
                        }
                        break;
                    case Form::Positioned: {
                        rc = SQLSetPos(st, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION,
                                       SQL_LOCK_NO_CHANGE);
                        if (!SQL_SUCCEEDED(rc)) {
                            failure = "SQL_POSITION: " + Diag(SQL_HANDLE_STMT, st);
                            break;
                        }
                        const std::string text =
                            "UPDATE ACC SET BAL = " + std::to_string(bal[row]) + " WHERE CURRENT OF RACE";
                        rc = SQLExecDirect(pos, (SQLCHAR*)text.c_str(), SQL_NTS);
                        if (rc != SQL_SUCCESS) out->lastRefusal = Diag(SQL_HANDLE_STMT, pos);
                        SQLLEN n = 0;
                        if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLRowCount(pos, &n)) && n == 1)
                            wrote.push_back(row);
                        SQLFreeStmt(pos, SQL_CLOSE);
                        break;
                    }
                }
                // What the row statuses do not report written is not
                // counted, and rolled back where the transaction is ours.
                if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) {
                    ++out->refused;
                    if (form != Form::Positioned) out->lastRefusal = Diag(SQL_HANDLE_STMT, st);
                }
                SQLFreeStmt(st, SQL_CLOSE);
                if (getenv("TARVEX_RACE_TRACE") != nullptr)
                    printf("  round %d row %d rc %d statuses %d %d %d shown %d %d %d wrote %zu\n", round, row,
                           rc, status[0], status[1], status[2], bal[0] + 1, bal[1] + 1, bal[2] + 1,
                           wrote.size());
                bool committed = conc.autocommit;
                if (!conc.autocommit) {
                    const SQLSMALLINT how = wrote.empty() ? SQL_ROLLBACK : SQL_COMMIT;
                    committed = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, s.dbc, how)) && how == SQL_COMMIT;
                }
                if (committed)
                    for (int k : wrote) {
                        ++taken[k];
                        ++out->cursorWrites;
                    }
            } else {
                ++out->fetchFailed;
                out->lastRefusal = "fetch: " + Diag(SQL_HANDLE_STMT, st);
                SQLFreeStmt(st, SQL_CLOSE);
                if (!conc.autocommit) SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
            }
            SQLFreeStmt(st, SQL_UNBIND);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, pos);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        if (!conc.autocommit) SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
        return failure;
    }

    const fixture::DerbyPlace& place_;
    fixture::Session admin_;
};

class CursorRace : public ::testing::TestWithParam<fixture::Place> {
  protected:
    // Every cursor type x the given concurrencies x form of write, each
    // for a short run.
    enum class Types { All, Keyed, Static };
    template <size_t N>
    void Every(const Concurrency (&concurrencies)[N], Types types, const char* what) {
        const int rounds = EnvInt("TARVEX_RACE_ROUNDS", 12);
        const int ms = EnvInt("TARVEX_RACE_MS", 1000);
        const int combos = static_cast<int>(std::size(kTypes) * N * std::size(kForms));
        fixture::Watchdog dog(600 + combos * (ms / 1000 + 20), what);
        fixture::DerbyPlace place(GetParam());
        ASSERT_TRUE(place.up()) << "Derby network server did not start";
        Race race(place);
        ASSERT_EQ(race.Setup(), "");
        const char* only = getenv("TARVEX_RACE_ONLY");  // "keyset/values/bulk", say
        auto wanted = [types](const CursorType& t) {
            return types == Types::All || (types == Types::Static) == (t.type == SQL_CURSOR_STATIC);
        };
        for (const auto& type : kTypes)
            for (const auto& conc : concurrencies)
                for (const auto& form : kForms) {
                    if (!wanted(type)) continue;
                    // A dynamic cursor has no bookmarks.
                    if (type.type == SQL_CURSOR_DYNAMIC && form.form == Form::BulkByBookmark) continue;
                    const std::string name = std::string(type.name) + "/" + conc.name + "/" + form.name;
                    if (only != nullptr && name.find(only) == std::string::npos) continue;
                    const Outcome o = race.Run(type, conc, form.form, rounds, ms);
                    EXPECT_EQ(o.failure, "") << name;
                    // Under autocommit no row lock outlives its statement.
                    if (conc.value == SQL_CONCUR_LOCK && conc.autocommit) {
                        EXPECT_EQ(o.concurrencyInForce, static_cast<SQLULEN>(SQL_CONCUR_VALUES)) << name;
                        EXPECT_EQ(o.openState, "01S02") << name;
                    }
                    if (getenv("TARVEX_RACE_VERBOSE") != nullptr)
                        printf(
                            "%s: concurrency %lu, cursor wrote %d, refused %d, fetch failed %d, writers "
                            "committed %d; last refusal %s\n",
                            name.c_str(), static_cast<unsigned long>(o.concurrencyInForce), o.cursorWrites,
                            o.refused, o.fetchFailed, o.writerCommits, o.lastRefusal.c_str());
                }
    }
};

TEST_P(CursorRace, WritesLoseNoUpdate) {
    Every(kEveryCursor, Types::All, "CursorRace.WritesLoseNoUpdate");
}

TEST_P(CursorRace, LockedKeyedWritesLoseNoUpdate) {
    Every(kLock, Types::Keyed, "CursorRace.LockedKeyedWritesLoseNoUpdate");
}

// A static cursor under lock concurrency reads its rows at the open and
// locks them only at the first fetch: the writers commit in between.
TEST_P(CursorRace, LockedStaticWritesLoseNoUpdate) {
    Every(kLock, Types::Static, "CursorRace.LockedStaticWritesLoseNoUpdate");
}

INSTANTIATE_TEST_SUITE_P(Places, CursorRace, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
