// A randomized checker of the API's states: from a seed it draws a sequence
// of calls over an environment, a connection, statements and an explicitly
// allocated descriptor, and checks each answer against ODBC's state
// transition tables (the table below, written from ODBC's "State Transition
// Tables" appendix, not from the driver): the SQLSTATE a call gives in each
// state and the state it leaves. Every buffer the application hands over
// carries guard words past what its BufferLength, bind width and array size
// declare; every attribute set is read back (the value, or 01S02 and the
// value in force). In four places: each library, through the Driver Manager
// and loaded directly (where the driver itself must answer every state
// error the Driver Manager would).
//
// Seeds of their own run in a process each that ends by exit() at a drawn
// step with every handle left open (SeedsEndedByExit).
//
// TARVEX_API_SEED=N[,M...] replays those seeds; TARVEX_API_SEEDS=COUNT runs
// COUNT seeds from TARVEX_API_FIRST (default 100000) for at most
// TARVEX_API_SECONDS (`make soak-api`); a failing seed prints its steps.
//
// What it cannot draw (its blind spots):
// - asynchronous execution and the need-data states (S8-S12): parameters at
//   execution, SQLParamData/SQLPutData sequences; SQLCancel only with
//   nothing running;
// - SQLExtendedFetch (S7), SQLFetchScroll and scrollable cursors, SQLSetPos,
//   SQLBulkOperations, positioned statements, SQLMoreResults;
// - row-wise binding (bind type > 0), parameter arrays, SQLDescribeParam,
//   bookmarks;
// - the statement attributes that fix the cursor (CURSOR_TYPE, CONCURRENCY,
//   ...) are set only where the tables allow them (S1), not refused in
//   later states;
// - SQL_ATTR_ACCESS_MODE (a read-only connection refuses the UPDATE drawn);
// - transactions: autocommit stays on, SQLEndTran is not drawn (what a
//   commit does to an open cursor depends on SQL_CURSOR_COMMIT_BEHAVIOR);
// - catalog functions, SQLGetInfo, SQLGetFunctions, SQLNativeSql, cursor
//   names, SQLBrowseConnect (the driver has none), ODBC 2 environments;
// - a process ended while a call runs on another thread, or by a signal or
//   _exit() (nothing of the driver runs then);
// - text beyond ASCII, parameters, wide buffers read through the 8-bit calls
//   of the Driver Manager (each place uses its library's own kind of text
//   where it must).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"

namespace {

// ---- The calls, from the Driver Manager or the driver itself ----------------

// fixture::Api's calls and the rest the checker draws.
struct Calls : fixture::Api {
    SQLRETURN (*execute)(SQLHSTMT) = SQLExecute;
    SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT) = SQLFreeStmt;
    SQLRETURN (*closeCursor)(SQLHSTMT) = SQLCloseCursor;
    SQLRETURN (*cancel)(SQLHSTMT) = SQLCancel;
    SQLRETURN (*rowCount)(SQLHSTMT, SQLLEN*) = SQLRowCount;
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = SQLGetData;
    SQLRETURN (*bindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = SQLBindCol;
    // Narrow, or the wide twin where the library has only that.
    SQLRETURN (*setConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = SQLSetConnectAttr;
    SQLRETURN (*getConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = SQLGetConnectAttr;
    SQLRETURN(*getDescField)
    (SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = SQLGetDescField;
    SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = SQLPrepare;
    SQLRETURN (*prepareW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;

    // The driver's own exports, as a Driver Manager loads them.
    bool Load(const char* path) {
        bool all = fixture::Api::Load(path);
        if (lib == nullptr) return false;
        auto take = [&](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
            return p != nullptr;
        };
        for (bool ok :
             {take(execute, "SQLExecute"), take(freeStmt, "SQLFreeStmt"), take(closeCursor, "SQLCloseCursor"),
              take(cancel, "SQLCancel"), take(rowCount, "SQLRowCount"), take(getData, "SQLGetData"),
              take(bindCol, "SQLBindCol")})
            all = all && ok;
        // Integer attributes: the wide library exports them by the wide name.
        auto attr = [&](auto& fn, const char* name) {
            if (!take(fn, name)) all = all && take(fn, (std::string(name) + "W").c_str());
        };
        attr(setConnectAttr, "SQLSetConnectAttr");
        attr(getConnectAttr, "SQLGetConnectAttr");
        attr(getDescField, "SQLGetDescField");
        const bool narrow = take(prepare, "SQLPrepare");
        const bool wide = take(prepareW, "SQLPrepareW");
        return all && (narrow || wide);
    }

    static std::basic_string<SQLWCHAR> Wide(const std::string& s) { return {s.begin(), s.end()}; }

    SQLRETURN Prepare(SQLHSTMT st, const std::string& sql) const {
        if (prepare != nullptr) return prepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
        auto w = Wide(sql);
        return prepareW(st, w.data(), SQL_NTS);
    }
    // The first record's SQLSTATE and text ("" when there is none).
    std::string State(SQLSMALLINT type, SQLHANDLE h, std::string* text = nullptr) const {
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (getDiagRec != nullptr) {
            SQLCHAR state[6] = {}, msg[512] = {};
            if (!SQL_SUCCEEDED(getDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len))) return "";
            if (text != nullptr) *text = reinterpret_cast<char*>(msg);
            return reinterpret_cast<char*>(state);
        }
        SQLWCHAR state[6] = {}, msg[512] = {};
        if (!SQL_SUCCEEDED(getDiagRecW(type, h, 1, state, &native, msg, 512, &len))) return "";
        std::string s;
        for (const SQLWCHAR* c = state; *c != 0; ++c) s += static_cast<char>(*c);
        if (text != nullptr) {
            text->clear();
            for (const SQLWCHAR* c = msg; *c != 0; ++c) *text += static_cast<char>(*c);
        }
        return s;
    }
};

// ---- ODBC's statement state transitions ------------------------------------

// S1 allocated, S2 prepared (no result set), S3 prepared (result set), S4
// executed (no result set), S5 cursor open, not positioned, S6 positioned
// by SQLFetch. (S0, S7-S12 are not drawn.)
enum St { S1, S2, S3, S4, S5, S6, kStates };
const char* const kStateName[] = {"S1", "S2", "S3", "S4", "S5", "S6"};

// A cell: nullptr when the call is allowed in that state (its outcome then
// decides the next state), else the SQLSTATE the tables give.
using Row = const char* const[kStates];
struct Transition {
    const char* call;
    const char* const cells[kStates];
};
// From the appendix's statement transition tables, per state S1..S6.
constexpr Transition kTable[] = {
    {"SQLPrepare", {nullptr, nullptr, nullptr, nullptr, "24000", "24000"}},
    {"SQLExecDirect", {nullptr, nullptr, nullptr, nullptr, "24000", "24000"}},
    // S4 runs again only when prepared: HY010 otherwise (checked below).
    {"SQLExecute", {"HY010", nullptr, nullptr, nullptr, "24000", "24000"}},
    {"SQLFetch", {"HY010", "HY010", "HY010", "24000", nullptr, nullptr}},
    {"SQLGetData", {"HY010", "HY010", "HY010", "24000", "24000", nullptr}},
    {"SQLNumResultCols", {"HY010", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"SQLRowCount", {"HY010", "HY010", "HY010", nullptr, nullptr, nullptr}},
    {"SQLCloseCursor", {"24000", "24000", "24000", "24000", nullptr, nullptr}},
    {"SQLFreeStmt(SQL_CLOSE)", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"SQLFreeStmt(SQL_UNBIND)", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"SQLSetStmtAttr", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"SQLBindCol", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
};

// Where the driver answers otherwise than the tables, found by this checker:
// each is accepted only as written here (the call, the state, the answer: ""
// for success), logged, and counted at the end; any other departure fails
// the seed. `dmOnly`: the Driver Manager's answer (unixODBC answers some
// sequence errors itself, with its own SQLSTATE).
struct Departure {
    const char* call;
    int state;  // kStates: any
    const char* answer;
    bool dmOnly;
};
constexpr Departure kAcceptedDepartures[] = {
    // By design, SQLPrepare and SQLExecDirect close the cursor a statement
    // has open before they prepare it again, and SQLExecute runs a statement
    // again over its open cursor (one run directly too), where the tables
    // answer 24000: applications run a statement again over a cursor they
    // read to its end without closing it, and unixODBC passes the call on;
    // refused, unixODBC would take the statement for unexecuted and answer
    // the cursor's next calls itself.
    {"SQLExecDirect", S5, "", false},
    {"SQLExecDirect", S6, "", false},
    {"SQLPrepare", S5, "", false},
    {"SQLPrepare", S6, "", false},
    {"SQLExecute", S5, "", false},
    {"SQLExecute", S6, "", false},
    // unixODBC answers SQLExecute after a fetch itself, with HY010.
    {"SQLExecute", S6, "HY010", true},
    // unixODBC takes a statement whose SQLExecute was refused (a statement
    // run directly, HY010) for a prepared one not run, and answers for it
    // itself: SQLFetch, SQLGetData and SQLRowCount with HY010, and, once its
    // cursor is closed, the attributes a prepare fixes with HY011.
    {"SQLFetch", S4, "HY010", true},
    {"SQLGetData", S4, "HY010", true},
    {"SQLRowCount", S4, "HY010", true},
    {"SQLSetStmtAttr", S1, "HY011", true},
};

const char* Expected(const std::string& call, St s) {
    for (const Transition& t : kTable)
        if (call == t.call) return t.cells[s];
    return nullptr;
}

// ---- Guarded buffers ---------------------------------------------------------

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// `n` bytes the application hands over, followed by guard bytes.
struct Guarded {
    std::vector<unsigned char> bytes;
    size_t n = 0;
    void Make(size_t size) {
        n = size;
        bytes.assign(n + kGuardBytes, kGuard);
    }
    void* data() { return bytes.data(); }
    bool Intact() const {
        for (size_t i = n; i < bytes.size(); ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
};

// ---- One seed's run ----------------------------------------------------------

struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    St state = S1;
    bool prepared = false;
    bool preparedQuery = false;
    // Bound columns: data and indicator arrays over the row array size in force at the fetch.
    struct Bound {
        SQLUSMALLINT col;
        SQLLEN width;
        Guarded data, ind;
    };
    std::vector<Bound> bound;
    SQLULEN arraySize = 1;
    Guarded fetched;  // SQL_ATTR_ROWS_FETCHED_PTR
    bool fetchedSet = false;
    bool explicitArd = false;
};

// The ARD in force decides the row array size: read it back after the ARD changes.
SQLULEN ArraySize(const Calls& c, SQLHSTMT h) {
    SQLULEN n = 1;
    c.getStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &n, sizeof n, nullptr);
    return n;
}

constexpr int kRows = 5;
const char* const kQuery = "SELECT id, name FROM ck ORDER BY id";
const char* const kUpdate = "UPDATE ck SET id = id WHERE id < 0";

class SeedRun {
  public:
    SeedRun(uint64_t seed, const Calls& c, bool direct, const std::string& connStr)
        : seed_(seed), rnd_(seed), c_(c), direct_(direct), connStr_(connStr) {}
    int Departures() const { return departures_; }

    // "" when every step held; else the report. `leaveOpen` keeps every
    // handle as the last step left it, for a process that exits on them.
    std::string Go(int steps, bool leaveOpen = false) {
        c_.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        c_.setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        c_.allocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        Step("SQLDriverConnect");
        if (!SQL_SUCCEEDED(c_.Connect(dbc_, connStr_))) Fail("connect: " + c_.State(SQL_HANDLE_DBC, dbc_));
        connected_ = true;
        for (int i = 0; i < steps && failure_.empty(); ++i) One();
        if (!leaveOpen) {
            for (Stmt& s : stmts_) c_.freeHandle(SQL_HANDLE_STMT, s.h);
            if (desc_ != SQL_NULL_HDESC) c_.freeHandle(SQL_HANDLE_DESC, desc_);
            if (connected_) c_.disconnect(dbc_);
            c_.freeHandle(SQL_HANDLE_DBC, dbc_);
            c_.freeHandle(SQL_HANDLE_ENV, env_);
        }
        if (failure_.empty()) return "";
        std::ostringstream o;
        o << "seed " << seed_ << " (replay: TARVEX_API_SEED=" << seed_ << "): " << failure_ << "\nsteps:\n";
        for (const std::string& l : log_) o << "  " << l << "\n";
        return o.str();
    }
    const std::vector<std::string>& Log() const { return log_; }

  private:
    uint64_t seed_;
    std::mt19937_64 rnd_;
    const Calls& c_;
    bool direct_;
    int departures_ = 0;
    std::string connStr_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHDESC desc_ = SQL_NULL_HDESC;
    bool connected_ = false;
    std::vector<Stmt> stmts_;
    std::vector<std::string> log_;
    std::string failure_;

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd_); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    void Step(const std::string& what) { log_.push_back(what); }
    void Fail(const std::string& why) {
        if (failure_.empty()) failure_ = why;
    }

    // Checks a call's answer against the table's cell for the state it was made in.
    // Returns whether it succeeded.
    bool Check(Stmt& s, const std::string& call, SQLRETURN rc, const char* want) {
        std::string text;
        const std::string got = SQL_SUCCEEDED(rc) ? "" : c_.State(SQL_HANDLE_STMT, s.h, &text);
        log_.back() += " in " + std::string(kStateName[s.state]) + " -> " + std::to_string(rc) +
                       (got.empty() ? "" : " " + got);
        const bool asTable =
            want != nullptr ? rc == SQL_ERROR && got == want : rc != SQL_ERROR && rc != SQL_INVALID_HANDLE;
        if (!asTable && Known(call, rc, got, s.state)) return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (want != nullptr) {
            if (rc != SQL_ERROR || got != want)
                Fail(call + " in " + kStateName[s.state] + ": expected " + want + ", got rc " +
                     std::to_string(rc) + " " + got + " " + text);
            return false;
        }
        if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE)
            Fail(call + " in " + kStateName[s.state] + ": expected success, got " + got + " " + text);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }

    // Whether the answer is a departure listed in kAcceptedDepartures (logged and counted).
    bool Known(const std::string& call, SQLRETURN rc, const std::string& got, int state = kStates) {
        for (const Departure& d : kAcceptedDepartures) {
            if (call != d.call || (d.state != kStates && d.state != state) || (d.dmOnly && direct_)) continue;
            if (*d.answer == '\0' ? !SQL_SUCCEEDED(rc) : rc != SQL_ERROR || got != d.answer) continue;
            log_.back() += " (known departure)";
            ++departures_;
            return true;
        }
        return false;
    }

    void CheckGuards(Stmt& s, const std::string& call) {
        for (Stmt::Bound& b : s.bound) {
            if (!b.data.Intact())
                Fail(call + ": a byte written past column " + std::to_string(b.col) + "'s " +
                     std::to_string(s.arraySize) + " rows of " + std::to_string(b.width) + " bytes");
            if (!b.ind.Intact())
                Fail(call + ": a byte written past column " + std::to_string(b.col) + "'s indicator array");
        }
        if (s.fetchedSet && !s.fetched.Intact())
            Fail(call + ": a byte written past SQL_ATTR_ROWS_FETCHED_PTR");
    }

    void One() {
        // Handles: a statement to work on, allocated when there is none.
        if (stmts_.empty() || (stmts_.size() < 3 && Chance(5))) {
            Stmt s;
            Step("SQLAllocHandle(STMT)");
            SQLRETURN rc = c_.allocHandle(SQL_HANDLE_STMT, dbc_, &s.h);
            if (!connected_) {
                if (rc != SQL_ERROR || c_.State(SQL_HANDLE_DBC, dbc_) != "08003")
                    Fail("SQLAllocHandle(STMT) on a connection not open: expected 08003");
                Step("SQLDriverConnect");
                if (!SQL_SUCCEEDED(c_.Connect(dbc_, connStr_))) Fail("connect again");
                connected_ = true;
                return;
            }
            if (!SQL_SUCCEEDED(rc)) return Fail("SQLAllocHandle(STMT) failed");
            stmts_.push_back(std::move(s));
            return;
        }
        Stmt& s = stmts_[static_cast<size_t>(Int(0, static_cast<int>(stmts_.size()) - 1))];
        const int kind = Int(0, 99);
        if (kind < 12) return PrepareOrRun(s, false);
        if (kind < 22) return PrepareOrRun(s, true);
        if (kind < 32) return Execute(s);
        if (kind < 47) return Fetch(s);
        if (kind < 55) return GetData(s);
        if (kind < 60) return Simple(s, "SQLNumResultCols");
        if (kind < 64) return Simple(s, "SQLRowCount");
        if (kind < 70) return Close(s, Chance(50));
        if (kind < 78) return Bind(s);
        if (kind < 86) return StmtAttr(s);
        if (kind < 90) return ConnAttr();
        if (kind < 95) return Descriptor(s);
        if (kind < 97) return EnvAttr();
        if (kind < 98) return Disconnect();
        // unixODBC keeps its own statement state across SQLCancel: drawn loaded directly.
        return Chance(50) && direct_ ? Cancel(s) : BindColumnZero(s);
    }

    // ODBC 3: SQLCancel with nothing running has no effect; the cursor stays.
    void Cancel(Stmt& s) {
        Step("SQLCancel (nothing running)");
        Check(s, "SQLCancel", c_.cancel(s.h), nullptr);
    }

    // Column 0 is the bookmark: SQL_C_SLONG is no bookmark type (07006).
    void BindColumnZero(Stmt& s) {
        Guarded buf;
        buf.Make(sizeof(SQLINTEGER));
        Step("SQLBindCol(col 0, SQL_C_SLONG)");
        SQLRETURN rc = c_.bindCol(s.h, 0, SQL_C_SLONG, buf.data(), sizeof(SQLINTEGER), nullptr);
        Check(s, "SQLBindCol(0)", rc, "07006");
        if (SQL_SUCCEEDED(rc)) {
            c_.freeStmt(s.h, SQL_UNBIND);
            s.bound.clear();
        }
    }

    // SQLPrepare, or SQLExecDirect (`direct`), of a query or an update.
    void PrepareOrRun(Stmt& s, bool direct) {
        const bool query = Chance(70);
        const char* call = direct ? "SQLExecDirect" : "SQLPrepare";
        Step(std::string(call) + (query ? "(query)" : "(update)"));
        const char* want = Expected(call, s.state);
        const char* sql = query ? kQuery : kUpdate;
        if (Check(s, call, direct ? c_.Exec(s.h, sql) : c_.Prepare(s.h, sql), want)) {
            // What the driver runs again at SQLExecute after SQLExecDirect
            // too (a known departure).
            s.prepared = !direct;
            s.preparedQuery = query;
            s.state = query ? (direct ? S5 : S3) : (direct ? S4 : S2);
        } else if (want == nullptr && !direct) {
            s.prepared = false;
        }
        if (direct) CheckGuards(s, call);
    }

    void Execute(Stmt& s) {
        Step("SQLExecute");
        const char* want = Expected("SQLExecute", s.state);
        if (s.state == S4 && !s.prepared) want = "HY010";
        if (Check(s, "SQLExecute", c_.execute(s.h), want)) s.state = s.preparedQuery ? S5 : S4;
    }

    void Fetch(Stmt& s) {
        Step("SQLFetch (array size " + std::to_string(s.arraySize) + ")");
        const char* want = Expected("SQLFetch", s.state);
        SQLRETURN rc = c_.fetch(s.h);
        if (Check(s, "SQLFetch", rc, want)) s.state = S6;
        CheckGuards(s, "SQLFetch");
        if (SQL_SUCCEEDED(rc) && s.fetchedSet) {
            SQLULEN n = 0;
            memcpy(&n, s.fetched.data(), sizeof n);
            if (n < 1 || n > s.arraySize)
                Fail("SQLFetch: ROWS_FETCHED " + std::to_string(n) + " with array size " +
                     std::to_string(s.arraySize));
        }
    }

    void GetData(Stmt& s) {
        const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(Int(1, 2));
        const SQLLEN length = Int(1, 12);
        Guarded buf, ind;
        buf.Make(static_cast<size_t>(length));
        ind.Make(sizeof(SQLLEN));
        Step("SQLGetData(col " + std::to_string(col) + ", SQL_C_CHAR, " + std::to_string(length) + " bytes)");
        const char* want = Expected("SQLGetData", s.state);
        SQLRETURN rc =
            c_.getData(s.h, col, SQL_C_CHAR, buf.data(), length, reinterpret_cast<SQLLEN*>(ind.data()));
        if (want != nullptr) {
            Check(s, "SQLGetData", rc, want);
        } else {
            // Where a row is current, what SQLGetData answers (07009 for a
            // column the driver's SQL_GETDATA_EXTENSIONS do not allow, SQL_NO_DATA
            // for a column read whole, 24000 past the end) depends on more than
            // the state: only its buffers are checked.
            log_.back() += " in S6 -> " + std::to_string(rc) + " (answer not checked)";
        }
        if (!buf.Intact()) Fail("SQLGetData wrote past its BufferLength " + std::to_string(length));
        if (!ind.Intact()) Fail("SQLGetData wrote past its indicator");
    }

    void Simple(Stmt& s, const char* call) {
        Step(call);
        const char* want = Expected(call, s.state);
        SQLRETURN rc;
        if (std::string(call) == "SQLNumResultCols") {
            SQLSMALLINT n = -1;
            rc = c_.numResultCols(s.h, &n);
            if (SQL_SUCCEEDED(rc) && n != ((s.state == S3 || s.state >= S5) ? 2 : 0) && s.state != S1)
                Fail(std::string(call) + " in " + kStateName[s.state] + ": " + std::to_string(n) +
                     " columns");
        } else {
            SQLLEN n = -7;
            rc = c_.rowCount(s.h, &n);
        }
        Check(s, call, rc, want);
    }

    void Close(Stmt& s, bool freeStmt) {
        const char* call = freeStmt ? "SQLFreeStmt(SQL_CLOSE)" : "SQLCloseCursor";
        Step(call);
        const char* want = Expected(call, s.state);
        SQLRETURN rc = freeStmt ? c_.freeStmt(s.h, SQL_CLOSE) : c_.closeCursor(s.h);
        if (Check(s, call, rc, want)) {
            if (s.state >= S5)
                s.state = s.prepared ? S3 : S1;
            else if (s.state == S4)
                s.state = s.prepared ? S2 : S1;
        }
    }

    // Binds one or both columns as SQL_C_CHAR or SQL_C_SLONG over the row
    // array size in force, or unbinds them all.
    void Bind(Stmt& s) {
        if (Chance(20)) {
            Step("SQLFreeStmt(SQL_UNBIND)");
            Check(s, "SQLFreeStmt(SQL_UNBIND)", c_.freeStmt(s.h, SQL_UNBIND), nullptr);
            s.bound.clear();
            return;
        }
        Stmt::Bound b;
        b.col = static_cast<SQLUSMALLINT>(Int(1, 2));
        const bool text = b.col == 2 || Chance(30);
        // An id as text needs two bytes (a digit and the terminator): less is
        // 22003 by the conversion tables, which this checker does not model.
        b.width = text ? Int(b.col == 1 ? 2 : 1, 12) : static_cast<SQLLEN>(sizeof(SQLINTEGER));
        b.data.Make(static_cast<size_t>(b.width) * s.arraySize);
        b.ind.Make(sizeof(SQLLEN) * s.arraySize);
        Step("SQLBindCol(col " + std::to_string(b.col) + ", " + (text ? "SQL_C_CHAR" : "SQL_C_SLONG") + ", " +
             std::to_string(b.width) + " bytes, " + std::to_string(s.arraySize) + " rows)");
        for (auto it = s.bound.begin(); it != s.bound.end(); ++it)
            if (it->col == b.col) {
                s.bound.erase(it);
                break;
            }
        s.bound.push_back(std::move(b));
        Stmt::Bound& kept = s.bound.back();
        Check(s, "SQLBindCol",
              c_.bindCol(s.h, kept.col, text ? SQL_C_CHAR : SQL_C_SLONG, kept.data.data(), kept.width,
                         reinterpret_cast<SQLLEN*>(kept.ind.data())),
              Expected("SQLBindCol", s.state));
    }

    // Sets an attribute the tables allow in the state at hand and reads it
    // back: the value, or 01S02 and the value in force.
    void StmtAttr(Stmt& s) {
        struct A {
            SQLINTEGER attr;
            const char* name;
            SQLULEN lo, hi;
            bool onlyAllocated;  // the tables allow it in S1 only (blind spot: later states not drawn)
        };
        static const A kAttrs[] = {
            {SQL_ATTR_MAX_ROWS, "SQL_ATTR_MAX_ROWS", 0, 7, false},
            {SQL_ATTR_QUERY_TIMEOUT, "SQL_ATTR_QUERY_TIMEOUT", 0, 100, false},
            {SQL_ATTR_MAX_LENGTH, "SQL_ATTR_MAX_LENGTH", 0, 300, false},
            {SQL_ATTR_ROW_ARRAY_SIZE, "SQL_ATTR_ROW_ARRAY_SIZE", 1, 3, false},
            {SQL_ATTR_ROWS_FETCHED_PTR, "SQL_ATTR_ROWS_FETCHED_PTR", 0, 1, false},
            {SQL_ATTR_CURSOR_TYPE, "SQL_ATTR_CURSOR_TYPE", SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, true},
            {SQL_ATTR_CONCURRENCY, "SQL_ATTR_CONCURRENCY", SQL_CONCUR_READ_ONLY, SQL_CONCUR_VALUES, true},
            {SQL_ATTR_NOSCAN, "SQL_ATTR_NOSCAN", 0, 1, false},
            // SQLExtendedFetch's rowset: never SQLFetch's (the guard words
            // after one-row arrays catch a fetch that takes it).
            {SQL_ROWSET_SIZE, "SQL_ROWSET_SIZE", 1, 4, false},
            {SQL_ATTR_IMP_ROW_DESC, "SQL_ATTR_IMP_ROW_DESC", 0, 0, false},
        };
        const A& a = kAttrs[Int(0, static_cast<int>(std::size(kAttrs)) - 1)];
        if (a.onlyAllocated && s.state != S1) return;
        if (a.attr == SQL_ROWSET_SIZE && s.state >= S5) return;
        // MAX_LENGTH and the row array size are set only without a cursor:
        // what the tables say of them with one open is left to the driver.
        if ((a.attr == SQL_ATTR_ROW_ARRAY_SIZE || a.attr == SQL_ATTR_MAX_LENGTH) && s.state >= S5) return;
        SQLULEN v = static_cast<SQLULEN>(Int(static_cast<int>(a.lo), static_cast<int>(a.hi)));
        SQLPOINTER value = reinterpret_cast<SQLPOINTER>(v);
        if (a.attr == SQL_ATTR_ROWS_FETCHED_PTR) {
            s.fetched.Make(sizeof(SQLULEN));
            value = v != 0 ? s.fetched.data() : nullptr;
            s.fetchedSet = v != 0;
        }
        Step(std::string("SQLSetStmtAttr(") + a.name + ", " + std::to_string(v) + ")");
        SQLRETURN rc = c_.setStmtAttr(s.h, a.attr, value, 0);
        if (a.attr == SQL_ATTR_IMP_ROW_DESC) {
            Check(s, "SQLSetStmtAttr(SQL_ATTR_IMP_ROW_DESC)", rc, "HY017");
            return;
        }
        if (!Check(s, "SQLSetStmtAttr", rc, Expected("SQLSetStmtAttr", s.state))) return;
        const std::string warned = rc == SQL_SUCCESS_WITH_INFO ? c_.State(SQL_HANDLE_STMT, s.h) : "";
        if (rc == SQL_SUCCESS_WITH_INFO && warned != "01S02")
            Fail(std::string("SQLSetStmtAttr(") + a.name + ") warned " + warned + ", not 01S02");
        SQLULEN back = 0xDEADBEEF;
        if (!SQL_SUCCEEDED(c_.getStmtAttr(s.h, a.attr, &back, sizeof back, nullptr)))
            return Fail(std::string("SQLGetStmtAttr(") + a.name + ") failed after a set");
        const SQLULEN set = a.attr == SQL_ATTR_ROWS_FETCHED_PTR ? reinterpret_cast<SQLULEN>(value) : v;
        if (rc == SQL_SUCCESS && back != set)
            Fail(std::string(a.name) + " set to " + std::to_string(set) + " with SQL_SUCCESS reads back " +
                 std::to_string(back));
        if (a.attr == SQL_ATTR_ROW_ARRAY_SIZE) {
            s.arraySize = back;
            // Buffers bound before the change cover the old size: bound again.
            s.bound.clear();
            c_.freeStmt(s.h, SQL_UNBIND);
        }
    }

    void ConnAttr() {
        struct A {
            SQLINTEGER attr;
            const char* name;
            SQLULEN values[3];
        };
        static const A kAttrs[] = {
            {SQL_ATTR_TXN_ISOLATION,
             "SQL_ATTR_TXN_ISOLATION",
             {SQL_TXN_READ_COMMITTED, SQL_TXN_SERIALIZABLE, SQL_TXN_REPEATABLE_READ}},
            {SQL_ATTR_CONNECTION_TIMEOUT, "SQL_ATTR_CONNECTION_TIMEOUT", {0, 5, 30}},
            {SQL_ATTR_LOGIN_TIMEOUT, "SQL_ATTR_LOGIN_TIMEOUT", {0, 10, 20}},
        };
        if (!connected_) return;
        // Isolation changes only between transactions; with a statement
        // executed (autocommit on, the transaction may be open) it is skipped.
        bool cursorOpen = false;
        for (const Stmt& s : stmts_) cursorOpen = cursorOpen || s.state >= S4;
        const A& a = kAttrs[Int(0, static_cast<int>(std::size(kAttrs)) - 1)];
        if (cursorOpen && a.attr == SQL_ATTR_TXN_ISOLATION) return;
        const SQLULEN v = a.values[Int(0, 2)];
        Step(std::string("SQLSetConnectAttr(") + a.name + ", " + std::to_string(v) + ")");
        SQLRETURN rc = c_.setConnectAttr(dbc_, a.attr, reinterpret_cast<SQLPOINTER>(v), 0);
        std::string text;
        const std::string st = rc != SQL_SUCCESS ? c_.State(SQL_HANDLE_DBC, dbc_, &text) : "";
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        if (!SQL_SUCCEEDED(rc))
            return Fail(std::string("SQLSetConnectAttr(") + a.name + ") failed: " + st + " " + text);
        if (rc == SQL_SUCCESS_WITH_INFO && st != "01S02")
            return Fail(std::string("SQLSetConnectAttr(") + a.name + ") warned " + st + ", not 01S02");
        SQLUINTEGER back = 0xDEADBEEF;
        if (!SQL_SUCCEEDED(c_.getConnectAttr(dbc_, a.attr, &back, sizeof back, nullptr)))
            return Fail(std::string("SQLGetConnectAttr(") + a.name + ") failed after a set");
        if (rc == SQL_SUCCESS && back != v)
            Fail(std::string(a.name) + " set to " + std::to_string(v) + " with SQL_SUCCESS reads back " +
                 std::to_string(back));
    }

    // An explicitly allocated descriptor as a statement's ARD, and the
    // implicit ones that cannot be freed or set.
    void Descriptor(Stmt& s) {
        if (!connected_) return;
        const int what = Int(0, 3);
        if (what == 0 && desc_ == SQL_NULL_HDESC) {
            Step("SQLAllocHandle(DESC)");
            if (!SQL_SUCCEEDED(c_.allocHandle(SQL_HANDLE_DESC, dbc_, &desc_)))
                Fail("SQLAllocHandle(DESC) failed");
            return;
        }
        if (what == 1 && desc_ != SQL_NULL_HDESC) {
            const bool clear = Chance(30);
            Step(std::string("SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC, ") + (clear ? "NULL" : "explicit") + ")");
            // The buffers bound in the ARD going out of use go with it.
            c_.freeStmt(s.h, SQL_UNBIND);
            s.bound.clear();
            SQLRETURN rc = c_.setStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, clear ? nullptr : desc_, 0);
            if (!Check(s, "SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC)", rc, nullptr)) return;
            SQLHDESC back = SQL_NULL_HDESC;
            c_.getStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &back, sizeof back, nullptr);
            if (clear ? back == desc_ || back == SQL_NULL_HDESC : back != desc_)
                Fail("SQL_ATTR_APP_ROW_DESC reads back the wrong descriptor");
            s.explicitArd = !clear;
            s.arraySize = ArraySize(c_, s.h);
            return;
        }
        if (what == 2) {
            SQLHDESC ard = SQL_NULL_HDESC;
            c_.getStmtAttr(s.h, SQL_ATTR_IMP_ROW_DESC, &ard, sizeof ard, nullptr);
            Step("SQLFreeHandle(DESC, the implicit IRD)");
            SQLRETURN rc = c_.freeHandle(SQL_HANDLE_DESC, ard);
            if (rc != SQL_ERROR || c_.State(SQL_HANDLE_DESC, ard) != "HY017")
                Fail("SQLFreeHandle of an implicit descriptor: expected HY017, got " + std::to_string(rc) +
                     " " + c_.State(SQL_HANDLE_DESC, ard));
            return;
        }
        if (what == 3 && desc_ != SQL_NULL_HDESC) {
            Step("SQLFreeHandle(DESC, explicit)");
            if (c_.freeHandle(SQL_HANDLE_DESC, desc_) != SQL_SUCCESS) Fail("SQLFreeHandle(DESC) failed");
            desc_ = SQL_NULL_HDESC;
            // Statements that used it go back to their implicit ARD.
            for (Stmt& t : stmts_) {
                if (!t.explicitArd) continue;
                t.explicitArd = false;
                t.bound.clear();
                t.arraySize = ArraySize(c_, t.h);
                SQLHDESC back = SQL_NULL_HDESC;
                c_.getStmtAttr(t.h, SQL_ATTR_APP_ROW_DESC, &back, sizeof back, nullptr);
                if (back == SQL_NULL_HDESC) Fail("a freed explicit ARD left no ARD behind");
            }
        }
    }

    // SQL_ATTR_ODBC_VERSION with a connection allocated: HY011 (the
    // environment's transition table, state E2).
    void EnvAttr() {
        Step("SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION) with a connection allocated");
        SQLRETURN rc =
            c_.setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        const std::string st = SQL_SUCCEEDED(rc) ? "" : c_.State(SQL_HANDLE_ENV, env_);
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        // unixODBC answers HY010 for it.
        if (rc == SQL_ERROR && (st == "HY011" || st == "HY010")) return;
        if (SQL_SUCCEEDED(rc) && Known("SQLSetEnvAttr", rc, st)) return;
        Fail("SQLSetEnvAttr(ODBC_VERSION) with a connection: expected HY011, got " + std::to_string(rc) +
             " " + st);
    }

    // Disconnect frees the statements (and explicit descriptors); a second
    // disconnect gives 08003; the next statement allocation connects again.
    void Disconnect() {
        Step("SQLDisconnect");
        SQLRETURN rc = c_.disconnect(dbc_);
        const std::string st = rc == SQL_SUCCESS ? "" : c_.State(SQL_HANDLE_DBC, dbc_);
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        if (!connected_) {
            if (rc != SQL_ERROR || st != "08003")
                Fail("SQLDisconnect when not connected: expected 08003, got " + st);
            return;
        }
        if (!SQL_SUCCEEDED(rc)) return Fail("SQLDisconnect failed: " + st);
        connected_ = false;
        stmts_.clear();
        desc_ = SQL_NULL_HDESC;
    }
};

// ---- Seeds and places --------------------------------------------------------

// A seed that found a fault, with the fault it shows (mended since; replayed first).
struct Fault {
    uint64_t seed;
    const char* what;
};
const std::vector<Fault> kRegressions = {};

std::vector<uint64_t> SeedsToRun(int* seconds) {
    std::vector<uint64_t> seeds;
    *seconds = 40;
    if (const char* one = getenv("TARVEX_API_SEED")) {
        for (const char* p = one; *p;) {
            char* end = nullptr;
            seeds.push_back(strtoull(p, &end, 10));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0') break;
        }
        *seconds = 3600;
        return seeds;
    }
    for (const Fault& f : kRegressions) seeds.push_back(f.seed);
    uint64_t first = 100000, count = 40;
    if (const char* n = getenv("TARVEX_API_SEEDS")) {
        count = strtoull(n, nullptr, 10);
        if (const char* f = getenv("TARVEX_API_FIRST")) first = strtoull(f, nullptr, 10);
        *seconds = getenv("TARVEX_API_SECONDS") ? atoi(getenv("TARVEX_API_SECONDS")) : 1200;
    }
    for (uint64_t i = 0; i < count; ++i) seeds.push_back(first + i);
    return seeds;
}

struct Place {
    const char* lib;
    bool direct;
};

void PrintTo(const Place& p, std::ostream* os) {
    *os << fixture::LibraryName(p.lib) << (p.direct ? " loaded directly" : " through the Driver Manager");
}

class ApiChecker : public ::testing::TestWithParam<Place> {};

// The table the sequences read and write; false when it could not be made.
bool MakeTable() {
    fixture::Session s;
    if (!SQL_SUCCEEDED(s.Connect("DSN=testdsn")) ||
        !SQL_SUCCEEDED(s.Exec("CREATE TABLE ck (id INTEGER, name VARCHAR(20))")))
        return false;
    for (int i = 1; i <= kRows; ++i)
        if (!SQL_SUCCEEDED(
                s.Exec(("INSERT INTO ck VALUES (" + std::to_string(i) + ", 'name " + std::to_string(i) + "')")
                           .c_str())))
            return false;
    return true;
}

TEST_P(ApiChecker, Seeds) {
    fixture::DerbyDsn dsn(GetParam().lib);
    ASSERT_TRUE(MakeTable());
    Calls calls;
    if (GetParam().direct) {
        ASSERT_TRUE(calls.Load(GetParam().lib)) << dlerror();
    }
    int seconds = 0;
    const std::vector<uint64_t> seeds = SeedsToRun(&seconds);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int ran = 0, failed = 0, departures = 0;
    for (uint64_t seed : seeds) {
        if (std::chrono::steady_clock::now() > stop) break;
        SeedRun run(seed, calls, GetParam().direct, "DSN=testdsn");
        const std::string report = run.Go(60);
        ++ran;
        departures += run.Departures();
        if (!report.empty()) {
            ++failed;
            ADD_FAILURE() << report;
        }
    }
    printf("api checker: %d of %zu seeds, %d failed, %d known departures met\n", ran, seeds.size(), failed,
           departures);
}

// Sequences cut short by the process's exit: each seed runs in a process of
// its own that calls exit() after a number of steps drawn from the seed, with
// every handle as those steps left it (connected or not, cursors open,
// statements prepared, an explicit descriptor), so the driver's unload closes
// what the application left. The process must end with its own status: no
// crash, no hang. TARVEX_API_EXIT_SEEDS=COUNT runs COUNT seeds from 300000.
TEST_P(ApiChecker, SeedsEndedByExit) {
    fixture::DerbyDsn dsn(GetParam().lib);
    // Each step in a child: the JVM must never start in this process, which
    // forks the others.
    ASSERT_EQ(fixture::InChild(300, [] { return MakeTable() ? 0 : 1; }), 0) << "no table";
    const char* n = getenv("TARVEX_API_EXIT_SEEDS");
    const uint64_t count = n != nullptr ? strtoull(n, nullptr, 10) : 6;
    const Place place = GetParam();
    for (uint64_t seed = 300000; seed < 300000 + count; ++seed) {
        const int steps = static_cast<int>(std::mt19937_64(seed)() % 60);
        const int status = fixture::InChild(
            300,
            [seed, steps, place] {
                // Never destroyed: the handles stay open until exit().
                auto* calls = new Calls;
                if (place.direct && !calls->Load(place.lib)) return 2;
                auto* run = new SeedRun(seed, *calls, place.direct, "DSN=testdsn");
                const std::string report = run->Go(steps, true);
                if (report.empty()) return 0;
                fprintf(stderr, "%s", report.c_str());
                return 1;
            },
            fixture::kLeaveByExit);
        EXPECT_EQ(status, 0) << "seed " << seed << " ended by exit() after " << steps
                             << " steps (replay the steps: TARVEX_API_SEED=" << seed
                             << "); 1: a step failed (printed above), 2: the library did not load, -1: "
                                "crashed or hung at exit";
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ApiChecker,
                         ::testing::Values(Place{TARVEXU_LIB, false}, Place{TARVEX_LIB, false},
                                           Place{TARVEXU_LIB, true}, Place{TARVEX_LIB, true}),
                         [](const auto& info) {
                             return fixture::LibraryName(info.param.lib) +
                                    (info.param.direct ? "_direct" : "_dm");
                         });

}  // namespace
