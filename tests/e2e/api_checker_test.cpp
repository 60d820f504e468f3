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
// Seeds from kNeedDataFrom on (NeedDataAndTransactions) draw besides an
// UPDATE whose text, binary and integer values are bound beforehand, NULL
// or sent at execution (SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC), run
// prepared or directly, through the need-data states S8-S10: SQLParamData,
// SQLPutData in pieces (text, bytes, an integer, SQL_NULL_DATA; a piece after
// NULL (HY020), a second piece of the integer (HY019), NULL after a piece
// (HY011)), SQLCancel, and in those states every other statement call drawn
// and the connection's SQLEndTran, SQLSetConnectAttr and SQLDisconnect
// (HY010). Transactions: autocommit switched off and on, SQLEndTran COMMIT
// and ROLLBACK on the connection and (loaded directly) the environment; what
// each ends of the statements follows SQLGetInfo's SQL_CURSOR_COMMIT_BEHAVIOR
// and SQL_CURSOR_ROLLBACK_BEHAVIOR; SQLDisconnect with a transaction that
// wrote answers 25000 and leaves everything as it was. Another connection,
// reading uncommitted rows (it never waits for this one's locks), reads the
// table back after every write, commit, rollback and switch of autocommit.
// They run on an embedded database and through a network server.
//
// Seeds from kSharedDescFrom on (SharedDescriptors) draw besides the
// explicitly allocated descriptors' own calls on the one statements share as
// their ARD: SQLSetDescRec, SQLSetDescField of a record's data, indicator
// and octet length pointers, of a field that unbinds it (type, octet
// length), of the header (SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_TYPE 0 or rows
// of 16 or 32 bytes, SQL_DESC_BIND_OFFSET_PTR and the offset it points at,
// SQL_DESC_COUNT), SQLCopyDesc to and from a statement's implicit ARD, also
// while a statement using it has a cursor open or needs data (HY010, and
// so is another statement taking it then); a second descriptor shared as
// the statements' APD (parameters bound through one and sent by another,
// SQL_RESET_PARAMS, a smaller SQL_DESC_COUNT: 07002 at the next run); a
// statement freed while it shares them; the APD freed. Every buffer they
// bind has room for any header, and every fetch is checked byte by byte:
// each row's value where the ARD in force places it (the rows MAX_ROWS
// leaves, the next of the cursor), nothing anywhere else in those buffers,
// nothing in a buffer the application let go (rebound, unbound, its record
// cut or retyped, the descriptor or statement freed).
//
// Seeds from kDescCopyFrom on draw besides SQLCopyDesc from a statement's
// IRD into the shared ARD (its records unbound; HY010 from a statement
// neither prepared nor executed), into an IRD (HY016), and between the
// shared ARD and a third explicit descriptor either way; the shared APD's
// records set through SQLSetDescField (a data pointer, an indicator
// pointer) and SQLSetDescRec, then run by a statement sharing it (the row
// read back through the other connection); SQL_ATTR_ROW_BIND_TYPE,
// SQL_ATTR_ROW_BIND_OFFSET_PTR and their parameter twins set through one
// statement and read back through every statement sharing its descriptor.
//
// TARVEX_API_SEED=N[,M...] replays those seeds; TARVEX_API_SEEDS=COUNT runs
// COUNT seeds from TARVEX_API_FIRST (default 100000) for at most
// TARVEX_API_SECONDS (`make soak-api`); a failing seed prints its steps.
//
// What it cannot draw (its blind spots):
// - asynchronous execution (S11, S12); SQLCancel from another thread;
//   SQLCancel with nothing running only loaded directly;
// - in the need-data states: values at execution of a parameter array, of
//   SQLSetPos or SQLBulkOperations, wide text pieces, SQL_DEFAULT_PARAM, a
//   value longer than its column (22001 at the last SQLParamData), an
//   error of the statement's run itself; calls on the implicit descriptors
//   of a statement needing data (on the explicit ones it uses they are
//   drawn, seeds from kSharedDescFrom); a need-data exchange begun while
//   another statement of the connection holds a cursor is drawn, one begun
//   inside SQLSetPos is not;
// - SQLExtendedFetch (S7), SQLFetchScroll and scrollable cursors, SQLSetPos,
//   SQLBulkOperations, positioned statements, SQLMoreResults;
// - row-wise binding (bind type > 0) only through the shared ARD's own
//   field; parameter arrays, SQLDescribeParam, bookmarks;
// - of the explicitly allocated descriptors: one descriptor as ARD and APD
//   at once (of one statement or of two: the records a fetch writes would
//   be the parameters' buffers; RepeatedCalls.
//   DISABLED_AFetchedRowSentThroughOneDescriptor shows a column bound
//   through SQLBindCol not reaching the other statement's parameters, a
//   fault still open); of the APD's records only the text's data
//   pointer, the binary value's indicator pointer and the integer's whole
//   record, none of its header fields but the count, no type field alone;
//   the IPD; SQLGetDescField and SQLGetDescRec (drawn only as refused while
//   a statement needs data, by direct tests); SQLCopyDesc into or out of
//   the APD, into the IPD, from an IRD into the APD; the text of a name
//   MAX_LENGTH cuts (its bytes are checked only for where they lie); the
//   ARD freed while a statement using it needs data; a parameter bind
//   offset other than 0 and parameter arrays, where the parameter bind
//   type would move anything;
// - a need-data exchange of SQLSetPos or SQLBulkOperations while another
//   statement shares its descriptors (by direct tests only);
// - the statement attributes that fix the cursor (CURSOR_TYPE, CONCURRENCY,
//   ...) are set only where the tables allow them (S1), not refused in
//   later states;
// - SQL_ATTR_ACCESS_MODE (a read-only connection refuses the UPDATE drawn);
// - transactions: the commit of switching autocommit on is drawn only with
//   no statement executed (what it does to a cursor or a row count is not
//   modelled); the isolation level is set only between transactions; what
//   another connection sees of uncommitted writes at READ COMMITTED (it
//   would wait for their locks); writes through the cursor (positioned) or
//   the table the first seeds read; a failed commit;
// - the network server: only the wider seeds run there too (the others,
//   and the seeds ended by exit, on an embedded database); a process that
//   exits while a statement needs data or a transaction is open;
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
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/derby_place.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"
#include "fixtures/vm_probe.h"

namespace {

// ---- The calls, from the Driver Manager or the driver itself ----------------

using fixture::Calls;

// ---- ODBC's statement state transitions ------------------------------------

// S1 allocated, S2 prepared (no result set), S3 prepared (result set), S4
// executed (no result set), S5 cursor open, not positioned, S6 positioned
// by SQLFetch; the need-data states S8 (SQLParamData not called yet), S9
// (a value asked for, SQLPutData not called yet) and S10 (SQLPutData
// called). (S0, S7, S11 and S12 are not drawn.)
enum St { S1, S2, S3, S4, S5, S6, S8, S9, S10, kStates };
const char* const kStateName[] = {"S1", "S2", "S3", "S4", "S5", "S6", "S8", "S9", "S10"};

// A cell: nullptr when the call is allowed in that state (its outcome then
// decides the next state), else the SQLSTATE the tables give.
using Row = const char* const[kStates];
struct Transition {
    const char* call;
    const char* const cells[kStates];
};
// From the appendix's statement transition tables, per state S1..S6 and
// S8..S10: in the need-data states every call but SQLParamData, SQLPutData
// and SQLCancel is a sequence error.
#define HY010_NEED_DATA "HY010", "HY010", "HY010"
constexpr Transition kTable[] = {
    {"SQLPrepare", {nullptr, nullptr, nullptr, nullptr, "24000", "24000", HY010_NEED_DATA}},
    {"SQLExecDirect", {nullptr, nullptr, nullptr, nullptr, "24000", "24000", HY010_NEED_DATA}},
    // S4 runs again only when prepared: HY010 otherwise (checked below).
    {"SQLExecute", {"HY010", nullptr, nullptr, nullptr, "24000", "24000", HY010_NEED_DATA}},
    {"SQLFetch", {"HY010", "HY010", "HY010", "24000", nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLGetData", {"HY010", "HY010", "HY010", "24000", "24000", nullptr, HY010_NEED_DATA}},
    {"SQLNumResultCols", {"HY010", nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLRowCount", {"HY010", "HY010", "HY010", nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLCloseCursor", {"24000", "24000", "24000", "24000", nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLFreeStmt(SQL_CLOSE)", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLFreeStmt(SQL_UNBIND)", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLFreeStmt(SQL_RESET_PARAMS)",
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLSetStmtAttr", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLGetStmtAttr", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLBindCol", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLBindParameter", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLNumParams", {"HY010", nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLFreeHandle(STMT)", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    // The connection's calls while one of its statements needs data.
    {"SQLEndTran", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLSetConnectAttr", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    {"SQLDisconnect", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HY010_NEED_DATA}},
    // S8 and S10 go on (checked below); S9 must have a piece first.
    {"SQLParamData", {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010", nullptr, "HY010", nullptr}},
    {"SQLPutData", {"HY010", "HY010", "HY010", "HY010", "HY010", "HY010", "HY010", nullptr, nullptr}},
};
#undef HY010_NEED_DATA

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
    // Guard bytes again: what a fetch writes next is checked against them.
    void Clear() { std::fill(bytes.begin(), bytes.end(), kGuard); }
};
// A bound buffer of the seeds that draw the shared descriptor: room for the
// largest extent any binding of theirs declares (an offset of 16 bytes, 3
// rows of at most 32), so that the ARD's header may change under it.
constexpr size_t kRoom = 16 + 3 * 32;

// ---- One seed's run ----------------------------------------------------------

struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    St state = S1;
    bool prepared = false;
    bool preparedQuery = false;
    // Bound columns: data, indicator and octet length arrays over the row
    // array size in force at the fetch (the indicator and the length one
    // buffer unless SQLSetDescField set them apart). A column bound in the
    // explicit ARD is bound for every statement using it: they hold the same
    // buffers, which live as long as one of them can fetch into them.
    struct Bound {
        SQLUSMALLINT col;
        SQLLEN width;
        bool text = false;
        std::shared_ptr<Guarded> data = std::make_shared<Guarded>(), ind = std::make_shared<Guarded>(),
                                 len = ind;
    };
    // An ARD: its bound columns and the header fields that place them.
    struct Ard {
        std::vector<std::shared_ptr<Bound>> bound;
        SQLULEN arraySize = 1;
        SQLINTEGER bindType = 0;  // SQL_DESC_BIND_TYPE: 0 column-wise, else the row's size
        bool offset = false;      // SQL_DESC_BIND_OFFSET_PTR points at the run's offset
    };
    Ard own;          // the implicit ARD (the explicit one is the run's)
    Guarded fetched;  // SQL_ATTR_ROWS_FETCHED_PTR
    bool fetchedSet = false;
    bool explicitArd = false, explicitApd = false;
    SQLHDESC ird = SQL_NULL_HDESC;  // (asked for by the seeds from kDescCopyFrom)
    // The cursor: the rows fetched so far of the `limit` it has (MAX_ROWS
    // at its run), and whether MAX_LENGTH cuts the text of its names.
    size_t pos = 0, limit = 5;
    SQLULEN maxRows = 0, maxLength = 0;
    bool textCut = false;
    // The update with parameters: its bound buffers (on the heap: a
    // statement's record moves as others are allocated), which of its
    // values come at execution, and the exchange under way.
    struct Params {
        char text[48];
        unsigned char bytes[48];
        SQLINTEGER number = 0, key = 0;
        SQLLEN lengths[4] = {};
        bool atExec[3] = {};
        std::string value[3];  // the values bound beforehand, as the other connection reads them
        bool boundNull[3] = {};
        // The leading parameters bound: SQL_RESET_PARAMS unbinds them all, a
        // smaller SQL_DESC_COUNT of the APD those above it.
        int count = 0;
        // The data pointers in force (the seeds from kDescCopyFrom point
        // the explicit APD's records elsewhere through its own calls), and
        // the buffers they may point at instead.
        void* ptr[3] = {text, bytes, &number};
        char text2[48] = {};
        SQLINTEGER number2 = 0;
        SQLLEN length2 = 0, nullInd = SQL_NULL_DATA;
    };
    std::unique_ptr<Params> params;
    bool preparedUpdate = false;  // prepared the update with parameters
    St before = S1;               // where a cancelled or failed exchange goes back to
    std::vector<int> asked;       // the values at execution not asked for yet
    int current = -1;             // the value SQLPutData sends pieces of
    std::string collected[3];     // what came so far, as the other connection will read it
    bool nullSent[3] = {}, bytesSent[3] = {};
};

// The rows the update with parameters writes (k 1 to 3): each value as the
// other connection reads it as text ("NULL", the text, the binary value in
// hexadecimal, the integer).
struct StoredRow {
    std::string t = "NULL", b = "NULL", n = "NULL";
    bool operator==(const StoredRow&) const = default;
};
constexpr int kStoredRows = 3;
const char* const kWriteWithParams = "UPDATE nd SET t = ?, b = ?, n = ? WHERE k = ?";
// Seeds from this one draw besides the need-data states and transactions:
// values at execution, autocommit switched off and on, SQLEndTran on the
// connection and the environment, and every step's effect on the database
// read back through another connection.
constexpr uint64_t kNeedDataFrom = 500000;
// Seeds from this one draw besides the explicitly allocated descriptors'
// own calls: SQLSetDescField, SQLSetDescRec and SQLCopyDesc on the one
// statements share as their ARD (also while one of them has a cursor open
// or needs data), a second one shared as their APD, statements freed while
// they share one, and every value each fetch writes checked.
constexpr uint64_t kSharedDescFrom = 3000000;
// Seeds from this one draw besides: SQLCopyDesc from a statement's IRD
// into the explicit ARD, into an IRD (HY016) and between two explicit
// descriptors; the APD's records set through SQLSetDescField and
// SQLSetDescRec, then run; SQL_ATTR_ROW_BIND_TYPE, ROW_BIND_OFFSET_PTR and
// their parameter twins set through one statement sharing a descriptor and
// read back through the others.
constexpr uint64_t kDescCopyFrom = 3500000;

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
        : seed_(seed),
          rnd_(seed),
          c_(c),
          direct_(direct),
          wide_(seed >= kNeedDataFrom),
          shared_(seed >= kSharedDescFrom),
          copies_(seed >= kDescCopyFrom),
          connStr_(connStr) {}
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
        if (wide_) Observe();
        for (int i = 0; i < steps && failure_.empty(); ++i) One();
        if (!leaveOpen) {
            // What the sequence left undecided goes, so that the next seed
            // meets no lock of this one.
            for (Stmt& s : stmts_)
                if (s.state >= S8) c_.cancel(s.h);
            if (connected_ && !autocommit_) c_.endTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
            for (Stmt& s : stmts_) c_.freeHandle(SQL_HANDLE_STMT, s.h);
            if (desc_ != SQL_NULL_HDESC) c_.freeHandle(SQL_HANDLE_DESC, desc_);
            if (apdDesc_ != SQL_NULL_HDESC) c_.freeHandle(SQL_HANDLE_DESC, apdDesc_);
            if (spare_ != SQL_NULL_HDESC) c_.freeHandle(SQL_HANDLE_DESC, spare_);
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
    bool wide_;
    bool shared_;
    bool copies_;
    int departures_ = 0;
    std::string connStr_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHDESC desc_ = SQL_NULL_HDESC;
    // The explicit ARD as the application filled it, and (the seeds from
    // kSharedDescFrom) a second explicit descriptor statements share as
    // their APD, with the parameters bound in it; the offset
    // SQL_DESC_BIND_OFFSET_PTR points at; buffers the application let go
    // (no fetch may write them).
    Stmt::Ard descArd_;
    SQLHDESC apdDesc_ = SQL_NULL_HDESC;
    std::unique_ptr<Stmt::Params> descParams_;
    SQLLEN offset_ = 0;
    // (kDescCopyFrom on) A third explicit descriptor SQLCopyDesc keeps an
    // ARD in, as the model has it, and the parameters' bind offset (0).
    SQLHDESC spare_ = SQL_NULL_HDESC;
    Stmt::Ard spareArd_;
    SQLLEN zeroOffset_ = 0;
    std::vector<std::shared_ptr<Guarded>> letGo_;
    bool connected_ = false;
    std::vector<Stmt> stmts_;
    std::vector<std::string> log_;
    std::string prefix_;
    std::string failure_;
    // Transactions: the mode, whether the open one has run a statement or
    // written, what SQLGetInfo says a commit and a rollback do to cursors,
    // and the rows as committed and as the connection's own writes left them.
    bool autocommit_ = true, txnOpen_ = false, txnWrites_ = false;
    SQLUSMALLINT commitBehavior_ = SQL_CB_PRESERVE, rollbackBehavior_ = SQL_CB_PRESERVE;
    StoredRow committed_[kStoredRows], current_[kStoredRows];
    // The other connection, reading uncommitted rows so that it never waits
    // for this one's locks.
    std::unique_ptr<fixture::Session> observer_;

    using Bound = Stmt::Bound;

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd_); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    void Step(const std::string& what) { log_.push_back(prefix_ + what); }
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

    // The ARD a statement fetches into: the explicit one, shared by every
    // statement using it (what is bound through one is bound for all), or
    // its own. Likewise the parameters it sends.
    Stmt::Ard& ArdOf(Stmt& s) { return s.explicitArd ? descArd_ : s.own; }
    std::unique_ptr<Stmt::Params>& P(Stmt& s) { return s.explicitApd ? descParams_ : s.params; }

    // Whether a statement other than `s` sharing its explicit ARD (`rows`)
    // or APD needs data for them: they are then not to be bound or reset
    // through `s` (HY010). The exchanges drawn (SQLExecute, SQLExecDirect)
    // collect into parameters only.
    bool SharerNeedsData(const Stmt& s, bool rows) const {
        if (rows || !s.explicitApd) return false;
        for (const Stmt& t : stmts_)
            if (&t != &s && (rows ? t.explicitArd : t.explicitApd) && t.state >= S8) return true;
        return false;
    }
    // Whether a statement using the explicit ARD (`rows`) or APD needs data:
    // the descriptor's own calls are then refused (HY010), and another
    // statement may take it up only when no exchange collects into it (the
    // APD).
    bool DescBusy(bool rows) const {
        for (const Stmt& t : stmts_)
            if ((rows ? t.explicitArd : t.explicitApd) && t.state >= S8) return true;
        return false;
    }

    // Whether an ARD still holds the buffer.
    bool Held(const Guarded* g) const {
        auto in = [g](const Stmt::Ard& a) {
            for (const auto& b : a.bound)
                if (b->data.get() == g || b->ind.get() == g || b->len.get() == g) return true;
            return false;
        };
        if (in(descArd_) || in(spareArd_)) return true;
        for (const Stmt& t : stmts_)
            if (in(t.own)) return true;
        return false;
    }
    // The columns of an ARD that `drop` picks go; a buffer no ARD holds any
    // more is one the application let go: guard bytes all through, which
    // no fetch may touch again.
    template <typename F>
    void Drop(Stmt::Ard& a, F&& drop) {
        std::vector<std::shared_ptr<Bound>> gone;
        std::erase_if(a.bound, [&](const auto& b) {
            if (!drop(*b)) return false;
            gone.push_back(b);
            return true;
        });
        if (!shared_) return;
        for (const auto& b : gone) {
            for (const auto& g : {b->data, b->ind, b->len}) {
                if (Held(g.get()) || std::find(letGo_.begin(), letGo_.end(), g) != letGo_.end()) continue;
                g->Clear();
                letGo_.push_back(g);
            }
        }
        while (letGo_.size() > 32) letGo_.erase(letGo_.begin());
    }
    void Unbind(Stmt& s) {
        Drop(ArdOf(s), [](const Bound&) { return true; });
    }

    void CheckGuards(Stmt& s, const std::string& call) {
        const Stmt::Ard& a = ArdOf(s);
        for (const auto& b : a.bound) {
            if (!b->data->Intact())
                Fail(call + ": a byte written past column " + std::to_string(b->col) + "'s " +
                     std::to_string(a.arraySize) + " rows of " + std::to_string(b->width) + " bytes");
            if (!b->ind->Intact() || !b->len->Intact())
                Fail(call + ": a byte written past column " + std::to_string(b->col) + "'s indicator array");
        }
        if (s.fetchedSet && !s.fetched.Intact())
            Fail(call + ": a byte written past SQL_ATTR_ROWS_FETCHED_PTR");
    }

    void One() {
        prefix_.clear();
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
                autocommit_ = true;
                return;
            }
            if (!SQL_SUCCEEDED(rc)) return Fail("SQLAllocHandle(STMT) failed");
            stmts_.push_back(std::move(s));
            return;
        }
        const int which = Int(0, static_cast<int>(stmts_.size()) - 1);
        Stmt& s = stmts_[static_cast<size_t>(which)];
        // The wider seeds name the statement of each step.
        prefix_ = wide_ ? "#" + std::to_string(which + 1) + " " : "";
        if (shared_ && Chance(25)) return SharedDesc(which);
        if (wide_ && s.state >= S8) return NeedData(s);
        if (wide_ && Chance(30)) return Wide(s);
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
            Unbind(s);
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
            if (direct && !autocommit_) txnOpen_ = true;
            s.preparedUpdate = false;
            // What the driver runs again at SQLExecute after SQLExecDirect
            // too (a known departure).
            s.prepared = !direct;
            s.preparedQuery = query;
            s.state = query ? (direct ? S5 : S3) : (direct ? S4 : S2);
            if (direct && query) Opened(s);
        } else if (want == nullptr && !direct) {
            s.prepared = false;
        }
        if (direct) CheckGuards(s, call);
    }

    void Execute(Stmt& s) {
        if (s.preparedUpdate && (s.state == S2 || s.state == S4)) return RunPrepared(s);
        if (!autocommit_) txnOpen_ = true;
        Step("SQLExecute");
        const char* want = Expected("SQLExecute", s.state);
        if (s.state == S4 && !s.prepared) want = "HY010";
        if (!Check(s, "SQLExecute", c_.execute(s.h), want)) return;
        s.state = s.preparedQuery ? S5 : S4;
        if (s.preparedQuery) Opened(s);
    }

    void Fetch(Stmt& s) {
        const Stmt::Ard& a = ArdOf(s);
        Step("SQLFetch (array size " + std::to_string(a.arraySize) + ")");
        if (shared_) {
            log_.back() += ", bind type " + std::to_string(a.bindType) + ", offset " +
                           std::to_string(a.offset ? offset_ : 0) + ", row " + std::to_string(s.pos + 1);
            for (const auto& b : a.bound)
                for (const auto& g : {b->data, b->ind, b->len}) g->Clear();
        }
        const char* want = Expected("SQLFetch", s.state);
        SQLRETURN rc = c_.fetch(s.h);
        if (Check(s, "SQLFetch", rc, want)) s.state = S6;
        if (shared_) return CheckRows(s, rc, want == nullptr);
        CheckGuards(s, "SQLFetch");
        if (SQL_SUCCEEDED(rc) && s.fetchedSet) {
            SQLULEN n = 0;
            memcpy(&n, s.fetched.data(), sizeof n);
            if (n < 1 || n > a.arraySize)
                Fail("SQLFetch: ROWS_FETCHED " + std::to_string(n) + " with array size " +
                     std::to_string(a.arraySize));
        }
    }

    // A query ran: its cursor stands before the first row.
    void Opened(Stmt& s) {
        s.pos = 0;
        s.limit = s.maxRows > 0 && s.maxRows < kRows ? s.maxRows : kRows;
        s.textCut = s.maxLength > 0 && s.maxLength < 20;
    }

    // What a fetch wrote, checked against the ARD the model has for the
    // statement: each row's value where its header places it, nothing
    // anywhere else in its buffers nor in any buffer let go.
    void CheckRows(Stmt& s, SQLRETURN rc, bool allowed) {
        const Stmt::Ard& a = ArdOf(s);
        size_t n = 0;
        if (SQL_SUCCEEDED(rc)) {
            if (s.pos >= s.limit)
                return Fail("SQLFetch gave a rowset past the cursor's " + std::to_string(s.limit) + " rows");
            n = std::min<size_t>(a.arraySize, s.limit - s.pos);
        } else if (allowed && rc == SQL_NO_DATA && s.pos < s.limit) {
            return Fail("SQLFetch answered SQL_NO_DATA at row " + std::to_string(s.pos + 1) + " of " +
                        std::to_string(s.limit));
        }
        if (SQL_SUCCEEDED(rc) && s.fetchedSet) {
            SQLULEN got = 0;
            memcpy(&got, s.fetched.data(), sizeof got);
            if (got != n)
                Fail("SQLFetch: ROWS_FETCHED " + std::to_string(got) + " where " + std::to_string(n) +
                     " rows are due");
        }
        // The bytes each buffer may hold after the fetch.
        std::vector<std::pair<const Guarded*, std::vector<bool>>> mayWrite;
        auto allow = [&](const Guarded* g, size_t from, size_t size) {
            auto it =
                std::find_if(mayWrite.begin(), mayWrite.end(), [g](const auto& m) { return m.first == g; });
            if (it == mayWrite.end())
                it = mayWrite.insert(mayWrite.end(), {g, std::vector<bool>(g->bytes.size())});
            for (size_t k = from; k < from + size && k < it->second.size(); ++k) it->second[k] = true;
        };
        const size_t off = a.offset ? static_cast<size_t>(offset_) : 0;
        for (const auto& b : a.bound) {
            const size_t width = b->text ? static_cast<size_t>(b->width) : sizeof(SQLINTEGER);
            const size_t stride = a.bindType > 0 ? static_cast<size_t>(a.bindType) : width;
            const size_t lstride = a.bindType > 0 ? static_cast<size_t>(a.bindType) : sizeof(SQLLEN);
            allow(b->data.get(), 0, 0);
            allow(b->ind.get(), 0, 0);
            allow(b->len.get(), 0, 0);
            for (size_t i = 0; i < n; ++i) {
                const int row = static_cast<int>(s.pos + i + 1);
                const std::string where = "column " + std::to_string(b->col) + " row " + std::to_string(row);
                const unsigned char* at = b->data->bytes.data() + off + i * stride;
                allow(b->data.get(), off + i * stride, width);
                allow(b->ind.get(), off + i * lstride, sizeof(SQLLEN));
                allow(b->len.get(), off + i * lstride, sizeof(SQLLEN));
                SQLLEN length = 0;
                memcpy(&length, b->len->bytes.data() + off + i * lstride, sizeof length);
                if (!b->text) {
                    SQLINTEGER v = 0;
                    memcpy(&v, at, sizeof v);
                    if (v != row) Fail("SQLFetch: " + where + " holds " + std::to_string(v));
                    continue;
                }
                if (b->col == 2 && s.textCut) continue;
                const std::string full = b->col == 1 ? std::to_string(row) : "name " + std::to_string(row);
                const std::string kept = full.substr(0, static_cast<size_t>(b->width) - 1);
                if (memcmp(at, kept.c_str(), kept.size() + 1) != 0)
                    Fail("SQLFetch: " + where + " holds " +
                         std::string(reinterpret_cast<const char*>(at), std::min<size_t>(width, 12)) +
                         " where " + kept + " is due");
                if (length != static_cast<SQLLEN>(full.size()))
                    Fail("SQLFetch: " + where + "'s length reads " + std::to_string(length) + ", not " +
                         std::to_string(full.size()));
            }
        }
        for (const auto& [g, may] : mayWrite)
            for (size_t k = 0; k < may.size(); ++k)
                if (!may[k] && g->bytes[k] != kGuard)
                    return Fail("SQLFetch wrote byte " + std::to_string(k) +
                                " of a bound buffer outside what its binding declares");
        for (const auto& g : letGo_)
            if (!Held(g.get()))
                for (unsigned char c : g->bytes)
                    if (c != kGuard) return Fail("SQLFetch wrote into a buffer the application had let go");
        if (s.fetchedSet && !s.fetched.Intact())
            Fail("SQLFetch: a byte written past SQL_ATTR_ROWS_FETCHED_PTR");
        s.pos += n;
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
    // The columns an explicit ARD's sharer binds or unbinds: refused while
    // another statement using that ARD needs data.
    const char* BindingWant(Stmt& s, const char* call) {
        const char* want = Expected(call, s.state);
        return want == nullptr && SharerNeedsData(s, true) ? "HY010" : want;
    }

    void Bind(Stmt& s) {
        if (Chance(20)) {
            Step("SQLFreeStmt(SQL_UNBIND)");
            if (Check(s, "SQLFreeStmt(SQL_UNBIND)", c_.freeStmt(s.h, SQL_UNBIND),
                      BindingWant(s, "SQLFreeStmt(SQL_UNBIND)")))
                Unbind(s);
            return;
        }
        Stmt::Ard& a = ArdOf(s);
        auto b = std::make_shared<Stmt::Bound>();
        b->col = static_cast<SQLUSMALLINT>(Int(1, 2));
        const bool text = b->col == 2 || Chance(30);
        b->text = text;
        // An id as text needs two bytes (a digit and the terminator): less is
        // 22003 by the conversion tables, which this checker does not model.
        b->width = text ? Int(b->col == 1 ? 2 : 1, 12) : static_cast<SQLLEN>(sizeof(SQLINTEGER));
        b->data->Make(shared_ ? kRoom : static_cast<size_t>(b->width) * a.arraySize);
        b->ind->Make(shared_ ? kRoom : sizeof(SQLLEN) * a.arraySize);
        Step("SQLBindCol(col " + std::to_string(b->col) + ", " + (text ? "SQL_C_CHAR" : "SQL_C_SLONG") +
             ", " + std::to_string(b->width) + " bytes, " + std::to_string(a.arraySize) + " rows)");
        if (Check(s, "SQLBindCol",
                  c_.bindCol(s.h, b->col, text ? SQL_C_CHAR : SQL_C_SLONG, b->data->data(), b->width,
                             reinterpret_cast<SQLLEN*>(b->ind->data())),
                  BindingWant(s, "SQLBindCol")))
            Put(a, b);
    }

    // A column bound in an ARD: the binding before of that column goes.
    void Put(Stmt::Ard& a, const std::shared_ptr<Bound>& b) {
        a.bound.push_back(b);
        Drop(a, [&](const Bound& old) { return old.col == b->col && &old != b.get(); });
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
        // So is MAX_ROWS where the rows a cursor gives are checked.
        if (shared_ && a.attr == SQL_ATTR_MAX_ROWS && s.state >= S5) return;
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
        if (a.attr == SQL_ATTR_MAX_ROWS) s.maxRows = back;
        if (a.attr == SQL_ATTR_MAX_LENGTH) s.maxLength = back;
        if (a.attr == SQL_ATTR_ROW_ARRAY_SIZE) {
            // The size is the ARD's: every statement using the explicit one has it.
            ArdOf(s).arraySize = back;
            // Buffers bound before the change cover the old size: bound
            // again (the seeds' buffers that have room for any size stay).
            if (!shared_ && SQL_SUCCEEDED(c_.freeStmt(s.h, SQL_UNBIND))) Unbind(s);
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
        if ((cursorOpen || txnOpen_) && a.attr == SQL_ATTR_TXN_ISOLATION) return;
        const SQLULEN v = a.values[Int(0, 2)];
        Step(std::string("SQLSetConnectAttr(") + a.name + ", " + std::to_string(v) + ")");
        SQLRETURN rc = c_.setConnectAttr(dbc_, a.attr, reinterpret_cast<SQLPOINTER>(v), 0);
        std::string text;
        const std::string st = rc != SQL_SUCCESS ? c_.State(SQL_HANDLE_DBC, dbc_, &text) : "";
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        if (AnyNeedsData()) return ConnectionSequenceError("SQLSetConnectAttr", rc, st);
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
            // The buffers bound in the ARD going out of use go with it (from
            // every statement using it when it is the explicit one).
            if (SQL_SUCCEEDED(c_.freeStmt(s.h, SQL_UNBIND))) Unbind(s);
            // (Refused while a statement using the explicit one needs data.)
            SQLRETURN rc = c_.setStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, clear ? nullptr : desc_, 0);
            if (!Check(s, "SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC)", rc, nullptr)) return;
            SQLHDESC back = SQL_NULL_HDESC;
            c_.getStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &back, sizeof back, nullptr);
            if (clear && !direct_ && back == desc_) {
                // unixODBC answers this attribute from its own record of the
                // statement, which keeps the explicit descriptor after the
                // driver took the implicit one back (seeds 310071, 310083);
                // loaded directly the driver answers the implicit ARD.
                log_.back() += " (known departure)";
                ++departures_;
            } else if (clear ? back == desc_ || back == SQL_NULL_HDESC : back != desc_) {
                Fail("SQL_ATTR_APP_ROW_DESC reads back the wrong descriptor");
            }
            s.explicitArd = !clear;
            CheckArraySize(s);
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
        // (Not while a statement needs data: its array size cannot be read then.)
        if (what == 3 && desc_ != SQL_NULL_HDESC && !AnyNeedsData()) {
            Step("SQLFreeHandle(DESC, explicit)");
            if (c_.freeHandle(SQL_HANDLE_DESC, desc_) != SQL_SUCCESS) Fail("SQLFreeHandle(DESC) failed");
            desc_ = SQL_NULL_HDESC;
            // Statements that used it go back to their implicit ARD, and
            // fetch into what is bound there.
            Drop(descArd_, [](const Bound&) { return true; });
            descArd_ = {};
            for (Stmt& t : stmts_) {
                if (!t.explicitArd) continue;
                t.explicitArd = false;
                CheckArraySize(t);
                SQLHDESC back = SQL_NULL_HDESC;
                c_.getStmtAttr(t.h, SQL_ATTR_APP_ROW_DESC, &back, sizeof back, nullptr);
                if (back == SQL_NULL_HDESC) Fail("a freed explicit ARD left no ARD behind");
            }
        }
    }

    // The row array size of the ARD a statement took, as the model has it
    // (the seeds before kSharedDescFrom take the driver's word).
    void CheckArraySize(Stmt& s) {
        const SQLULEN n = ArraySize(c_, s.h);
        if (!shared_) ArdOf(s).arraySize = n;
        if (n != ArdOf(s).arraySize)
            Fail("the statement's row array size reads " + std::to_string(n) + " where its ARD has " +
                 std::to_string(ArdOf(s).arraySize));
    }

    // ---- The explicit descriptors' own calls (seeds from kSharedDescFrom) ----

    // A descriptor call's answer: HY010 where `busy` (a statement using the
    // descriptor needs data), else success. Returns whether it succeeded.
    // (`other`: SQLCopyDesc's source, where unixODBC leaves its own answer.)
    bool DescAnswer(SQLHDESC d, const std::string& call, SQLRETURN rc, bool busy,
                    SQLHDESC other = SQL_NULL_HDESC) {
        std::string text;
        const std::string got = DescState(d, rc, other, &text);
        if (!busy && DmOwnRecord(rc, got)) return false;
        if (busy) {
            if (rc != SQL_ERROR || got != "HY010")
                Fail(call + " while a statement using the descriptor needs data: expected HY010, got " +
                     std::to_string(rc) + " " + got + " " + text);
            return false;
        }
        if (rc != SQL_SUCCESS)
            Fail(call + ": expected SQL_SUCCESS, got " + std::to_string(rc) + " " + got + " " + text);
        return rc == SQL_SUCCESS;
    }

    // The SQLSTATE a descriptor call left (logged), and its text.
    std::string DescState(SQLHDESC d, SQLRETURN rc, SQLHDESC other, std::string* text) {
        std::string got = SQL_SUCCEEDED(rc) ? "" : c_.State(SQL_HANDLE_DESC, d, text);
        if (rc == SQL_ERROR && got.empty() && !direct_ && other != SQL_NULL_HDESC)
            got = c_.State(SQL_HANDLE_DESC, other, text);
        log_.back() += " -> " + std::to_string(rc) + (got.empty() ? "" : " " + got);
        return got;
    }
    // unixODBC takes a descriptor for one a statement needing data uses by
    // its own record of the statements (which keeps an explicit descriptor
    // a statement took, or was refused, after it went back to its implicit
    // one), and answers HY010 itself: counted as a known departure.
    bool DmOwnRecord(SQLRETURN rc, const std::string& got) {
        if (direct_ || rc != SQL_ERROR || got != "HY010" || !AnyNeedsData()) return false;
        log_.back() += " (known departure)";
        ++departures_;
        return true;
    }
    // A descriptor call ODBC refuses with `want`, whatever uses the descriptor.
    void DescRefused(SQLHDESC d, const std::string& call, SQLRETURN rc, const char* want, SQLHDESC other) {
        std::string text;
        const std::string got = DescState(d, rc, other, &text);
        if (DmOwnRecord(rc, got)) return;
        if (rc != SQL_ERROR || got != want)
            Fail(call + ": expected " + want + ", got " + std::to_string(rc) + " " + got + " " + text);
    }

    // A step on the explicit descriptors, the one shared as an ARD or the
    // one shared as an APD, through the statement drawn or on their own.
    void SharedDesc(int which) {
        if (!connected_) return;
        Stmt& s = stmts_[static_cast<size_t>(which)];
        if (desc_ == SQL_NULL_HDESC) {
            Step("SQLAllocHandle(DESC)");
            if (!SQL_SUCCEEDED(c_.allocHandle(SQL_HANDLE_DESC, dbc_, &desc_)))
                Fail("SQLAllocHandle(DESC) failed");
            return;
        }
        if (copies_ && Chance(35)) return MoreDesc(s);
        const int kind = Int(0, 99);
        if (kind < 10) return Attach(s, true);
        if (kind < 18) return Attach(s, false);
        if (kind < 46) return SetArdRecord();
        if (kind < 62) return SetArdHeader();
        if (kind < 70) return Copy(s);
        if (kind < 74) {
            offset_ = 8 * Int(0, 2);
            Step("the bind offset now " + std::to_string(offset_));
            return;
        }
        if (kind < 80) return ResetParams(s);
        if (kind < 84) return SetApdCount();
        if (kind < 90) return FreeStatement(which);
        if (kind < 93) return FreeApd();
        // Else a fetch through it, or a run to fetch from.
        if (s.state == S5 || s.state == S6) return Fetch(s);
        if (s.state < S8) return PrepareOrRun(s, true);
    }

    // The explicit ARD (`rows`) or APD taken by the statement, or its own
    // implicit one back; the bindings of the implicit one stay as they were.
    void Attach(Stmt& s, bool rows) {
        if (!rows && apdDesc_ == SQL_NULL_HDESC) {
            Step("SQLAllocHandle(DESC) for an APD");
            if (!SQL_SUCCEEDED(c_.allocHandle(SQL_HANDLE_DESC, dbc_, &apdDesc_)))
                Fail("SQLAllocHandle(DESC) failed");
            return;
        }
        const bool clear = Chance(30);
        const SQLINTEGER attr = rows ? SQL_ATTR_APP_ROW_DESC : SQL_ATTR_APP_PARAM_DESC;
        const char* name = rows ? "SQL_ATTR_APP_ROW_DESC" : "SQL_ATTR_APP_PARAM_DESC";
        Step(std::string("SQLSetStmtAttr(") + name + ", " + (clear ? "NULL" : "explicit") + ")");
        const SQLRETURN rc = c_.setStmtAttr(s.h, attr, clear ? nullptr : rows ? desc_ : apdDesc_, 0);
        const bool refused = s.state >= S8 || (!clear && !rows && DescBusy(false));
        if (!Check(s, std::string("SQLSetStmtAttr(") + name + ")", rc, refused ? "HY010" : nullptr)) return;
        (rows ? s.explicitArd : s.explicitApd) = !clear;
        if (rows) CheckArraySize(s);
    }

    // A record of the explicit ARD set: whole (SQLSetDescRec), its data,
    // indicator or octet length pointer alone, or a field whose change
    // unbinds it.
    void SetArdRecord() {
        const auto col = static_cast<SQLSMALLINT>(Int(1, 2));
        const bool busy = DescBusy(true);
        Stmt::Ard& a = descArd_;
        std::shared_ptr<Bound> was;
        for (const auto& b : a.bound)
            if (b->col == col) was = b;
        const int what = Int(0, 5);
        auto b = std::make_shared<Bound>(was != nullptr ? *was : Bound{});
        b->col = static_cast<SQLUSMALLINT>(col);
        const std::string rec = "SQLSetDescField(ARD, " + std::to_string(col) + ", ";
        if (what == 0 || was == nullptr) {
            b->text = col == 2 || Chance(30);
            b->width = b->text ? Int(col == 1 ? 2 : 1, 12) : static_cast<SQLLEN>(sizeof(SQLINTEGER));
            b->data = std::make_shared<Guarded>();
            b->ind = b->len = std::make_shared<Guarded>();
            b->data->Make(kRoom);
            b->ind->Make(kRoom);
            const SQLSMALLINT type = b->text ? SQL_C_CHAR : SQL_C_SLONG;
            Step("SQLSetDescRec(ARD, " + std::to_string(col) + ", " +
                 (b->text ? "SQL_C_CHAR" : "SQL_C_SLONG") + ", " + std::to_string(b->width) + " bytes)");
            const SQLRETURN rc = c_.setDescRec(desc_, col, type, 0, b->width, 0, 0, b->data->data(),
                                               reinterpret_cast<SQLLEN*>(b->len->data()),
                                               reinterpret_cast<SQLLEN*>(b->ind->data()));
            if (DescAnswer(desc_, "SQLSetDescRec", rc, busy)) Put(a, b);
            return;
        }
        if (what == 1) {
            const bool none = Chance(20);
            b->data = std::make_shared<Guarded>();
            b->data->Make(kRoom);
            Step(rec + "SQL_DESC_DATA_PTR, " + (none ? "NULL" : "a new buffer") + ")");
            const SQLRETURN rc =
                c_.setDescField(desc_, col, SQL_DESC_DATA_PTR, none ? nullptr : b->data->data(), 0);
            if (!DescAnswer(desc_, "SQLSetDescField(SQL_DESC_DATA_PTR)", rc, busy)) return;
            if (none) return Drop(a, [&](const Bound& old) { return old.col == col; });
            return Put(a, b);
        }
        if (what == 2 || what == 3) {
            const bool ind = what == 2;
            auto g = std::make_shared<Guarded>();
            g->Make(kRoom);
            (ind ? b->ind : b->len) = g;
            Step(rec + (ind ? "SQL_DESC_INDICATOR_PTR" : "SQL_DESC_OCTET_LENGTH_PTR") + ", a new buffer)");
            const SQLRETURN rc = c_.setDescField(
                desc_, col, ind ? SQL_DESC_INDICATOR_PTR : SQL_DESC_OCTET_LENGTH_PTR, g->data(), 0);
            if (DescAnswer(desc_, "SQLSetDescField(SQL_DESC_INDICATOR_PTR/OCTET_LENGTH_PTR)", rc, busy))
                Put(a, b);
            return;
        }
        // The type or the octet length changed: the record is no longer bound.
        const bool type = what == 4;
        Step(rec + (type ? "SQL_DESC_CONCISE_TYPE, SQL_C_CHAR)" : "SQL_DESC_OCTET_LENGTH, 8)"));
        const SQLRETURN rc = c_.setDescField(desc_, col, type ? SQL_DESC_CONCISE_TYPE : SQL_DESC_OCTET_LENGTH,
                                             reinterpret_cast<SQLPOINTER>(type ? SQL_C_CHAR : 8), 0);
        if (DescAnswer(desc_, "SQLSetDescField(a field that unbinds the record)", rc, busy))
            Drop(a, [&](const Bound& old) { return old.col == col; });
    }

    // A header field of the explicit ARD: the row array size, the bind type,
    // the bind offset pointer, the count of records.
    void SetArdHeader() {
        const bool busy = DescBusy(true);
        Stmt::Ard& a = descArd_;
        const int what = Int(0, 3);
        if (what == 0) {
            const auto n = static_cast<SQLULEN>(Int(1, 3));
            Step("SQLSetDescField(ARD, SQL_DESC_ARRAY_SIZE, " + std::to_string(n) + ")");
            if (DescAnswer(desc_, "SQLSetDescField(SQL_DESC_ARRAY_SIZE)",
                           c_.setDescField(desc_, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0),
                           busy))
                a.arraySize = n;
        } else if (what == 1) {
            const SQLINTEGER n = 16 * Int(0, 2);
            Step("SQLSetDescField(ARD, SQL_DESC_BIND_TYPE, " + std::to_string(n) + ")");
            if (DescAnswer(desc_, "SQLSetDescField(SQL_DESC_BIND_TYPE)",
                           c_.setDescField(desc_, 0, SQL_DESC_BIND_TYPE,
                                           reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(n)), 0),
                           busy))
                a.bindType = n;
        } else if (what == 2) {
            const bool on = Chance(60);
            Step(std::string("SQLSetDescField(ARD, SQL_DESC_BIND_OFFSET_PTR, ") +
                 (on ? "the offset)" : "NULL)"));
            if (DescAnswer(desc_, "SQLSetDescField(SQL_DESC_BIND_OFFSET_PTR)",
                           c_.setDescField(desc_, 0, SQL_DESC_BIND_OFFSET_PTR, on ? &offset_ : nullptr, 0),
                           busy))
                a.offset = on;
        } else {
            const int n = Int(0, 2);
            Step("SQLSetDescField(ARD, SQL_DESC_COUNT, " + std::to_string(n) + ")");
            if (DescAnswer(desc_, "SQLSetDescField(SQL_DESC_COUNT)",
                           c_.setDescField(desc_, 0, SQL_DESC_COUNT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(n)), 0),
                           busy))
                Drop(a, [&](const Bound& old) { return old.col > n; });
        }
    }

    // SQLCopyDesc between the explicit ARD and the implicit one of a
    // statement not using it, either way: the target takes the source's
    // header and records, its bindings among them.
    void Copy(Stmt& s) {
        if (s.explicitArd || s.state >= S8) return;
        SQLHDESC own = SQL_NULL_HDESC;
        c_.getStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &own, sizeof own, nullptr);
        const bool in = Chance(50);
        // (unixODBC may answer with the explicit one the statement took
        // before, from its own record: no copy then.)
        if (own == desc_ || own == SQL_NULL_HDESC) return;
        Step(in ? "SQLCopyDesc(the statement's implicit ARD, the explicit ARD)"
                : "SQLCopyDesc(the explicit ARD, the statement's implicit ARD)");
        const SQLHDESC to = in ? desc_ : own;
        const SQLRETURN rc = c_.copyDesc(in ? own : desc_, to);
        if (DescAnswer(to, "SQLCopyDesc", rc, DescBusy(true), in ? own : desc_))
            Copied(in ? descArd_ : s.own, in ? s.own : descArd_);
    }

    // An ARD copied over another: the target takes the source's header and
    // records, its bindings among them; what only the target bound goes.
    void Copied(Stmt::Ard& target, const Stmt::Ard& from) {
        const Stmt::Ard source = from;
        const std::vector<std::shared_ptr<Bound>> kept = source.bound;
        Drop(target, [&](const Bound& old) {
            return std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.get() == &old; }) ==
                   kept.end();
        });
        target = source;
    }

    // SQL_RESET_PARAMS through the statement: every statement sharing its
    // APD loses the parameters too.
    void ResetParams(Stmt& s) {
        Step("SQLFreeStmt(SQL_RESET_PARAMS)");
        const char* want = Expected("SQLFreeStmt(SQL_RESET_PARAMS)", s.state);
        if (want == nullptr && SharerNeedsData(s, false)) want = "HY010";
        if (Check(s, "SQLFreeStmt(SQL_RESET_PARAMS)", c_.freeStmt(s.h, SQL_RESET_PARAMS), want) &&
            P(s) != nullptr)
            P(s)->count = 0;
    }

    // SQL_DESC_COUNT of the explicit APD made smaller: the parameters above it are unbound.
    void SetApdCount() {
        if (apdDesc_ == SQL_NULL_HDESC) return;
        const int n = Int(0, 3);
        Step("SQLSetDescField(APD, SQL_DESC_COUNT, " + std::to_string(n) + ")");

        if (DescAnswer(apdDesc_, "SQLSetDescField(SQL_DESC_COUNT)",
                       c_.setDescField(apdDesc_, 0, SQL_DESC_COUNT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(n)), 0),
                       DescBusy(false)) &&
            descParams_ != nullptr)
            descParams_->count = std::min(descParams_->count, n);
    }

    // A statement freed while it shares the explicit descriptors: the
    // others keep what is bound in them.
    void FreeStatement(int which) {
        Stmt& s = stmts_[static_cast<size_t>(which)];
        if (!s.explicitArd && !s.explicitApd) return;
        Step("SQLFreeHandle(STMT) sharing the explicit descriptors");
        if (!Check(s, "SQLFreeHandle(STMT)", c_.freeHandle(SQL_HANDLE_STMT, s.h),
                   Expected("SQLFreeHandle(STMT)", s.state)))
            return;
        Stmt gone = std::move(s);
        stmts_.erase(stmts_.begin() + which);
        Drop(gone.own, [](const Bound&) { return true; });
    }

    // The explicit APD freed: the statements using it go back to their own
    // parameters. (Not while a statement needs data, as for the ARD.)
    void FreeApd() {
        if (apdDesc_ == SQL_NULL_HDESC || AnyNeedsData()) return;
        Step("SQLFreeHandle(DESC, the explicit APD)");
        if (c_.freeHandle(SQL_HANDLE_DESC, apdDesc_) != SQL_SUCCESS) Fail("SQLFreeHandle(DESC) failed");
        apdDesc_ = SQL_NULL_HDESC;
        for (Stmt& t : stmts_) t.explicitApd = false;
        descParams_.reset();
    }

    // ---- Copies, the APD's records, the bind attributes (seeds from kDescCopyFrom) ----

    void MoreDesc(Stmt& s) {
        // The statement's IRD, while it may be asked for.
        if (s.ird == SQL_NULL_HDESC && s.state < S8)
            c_.getStmtAttr(s.h, SQL_ATTR_IMP_ROW_DESC, &s.ird, sizeof s.ird, nullptr);
        const int kind = Int(0, 99);
        if (kind < 20) return CopyFromIrd(s);
        if (kind < 28) return CopyIntoIrd(s);
        if (kind < 45) return CopySpare();
        if (kind < 70) return SetApdRecord(s);
        return BindAttr(s, kind < 85);
    }

    // SQLCopyDesc from a statement's IRD into the explicit ARD: the ARD
    // takes the columns' types and count, each record unbound (setting its
    // type lets its buffers go); the array size, bind type and offset, no
    // fields of an IRD, stay. HY010 from the IRD of a statement neither
    // prepared nor executed; HY010 while the statement or one using the ARD
    // needs data.
    void CopyFromIrd(Stmt& s) {
        if (s.ird == SQL_NULL_HDESC) return;
        const bool busy = DescBusy(true) || s.state >= S8;
        Step(std::string("SQLCopyDesc(the IRD of a statement in ") + kStateName[s.state] +
             ", the explicit ARD)");
        const SQLRETURN rc = c_.copyDesc(s.ird, desc_);
        if (!busy && s.state == S1)
            return DescRefused(desc_, "SQLCopyDesc from the IRD of a statement not prepared", rc, "HY010",
                               s.ird);
        if (DescAnswer(desc_, "SQLCopyDesc from an IRD", rc, busy, s.ird))
            Drop(descArd_, [](const Bound&) { return true; });
    }

    // SQLCopyDesc into a statement's IRD, from the explicit ARD or from
    // itself: HY016, nothing copied.
    void CopyIntoIrd(Stmt& s) {
        if (s.ird == SQL_NULL_HDESC || AnyNeedsData()) return;
        const bool self = s.state != S1 && Chance(30);
        Step(self ? "SQLCopyDesc(a statement's IRD, itself)"
                  : "SQLCopyDesc(the explicit ARD, a statement's IRD)");
        const SQLHDESC from = self ? s.ird : desc_;
        DescRefused(s.ird, "SQLCopyDesc into an IRD", c_.copyDesc(from, s.ird), "HY016", from);
    }

    // SQLCopyDesc between the explicit ARD and a third explicit descriptor
    // (no statement's), either way; the third freed.
    void CopySpare() {
        if (spare_ == SQL_NULL_HDESC) {
            Step("SQLAllocHandle(DESC) to keep an ARD in");
            if (!SQL_SUCCEEDED(c_.allocHandle(SQL_HANDLE_DESC, dbc_, &spare_)))
                Fail("SQLAllocHandle(DESC) failed");
            return;
        }
        if (Chance(10)) {
            Step("SQLFreeHandle(DESC, the third descriptor)");
            if (c_.freeHandle(SQL_HANDLE_DESC, spare_) != SQL_SUCCESS) Fail("SQLFreeHandle(DESC) failed");
            spare_ = SQL_NULL_HDESC;
            Drop(spareArd_, [](const Bound&) { return true; });
            spareArd_ = {};
            return;
        }
        const bool keep = Chance(50);
        Step(keep ? "SQLCopyDesc(the explicit ARD, the third descriptor)"
                  : "SQLCopyDesc(the third descriptor, the explicit ARD)");
        const SQLRETURN rc = keep ? c_.copyDesc(desc_, spare_) : c_.copyDesc(spare_, desc_);
        if (DescAnswer(keep ? spare_ : desc_, "SQLCopyDesc", rc, DescBusy(true), keep ? desc_ : spare_))
            Copied(keep ? spareArd_ : descArd_, keep ? descArd_ : spareArd_);
    }

    // A record of the explicit APD (its four parameters bound through a
    // statement sharing it) set through the descriptor's own calls: the
    // text's data pointer moved to another buffer, the integer bound anew
    // by SQLSetDescRec (a value, NULL or at execution), the binary value's
    // indicator pointed at SQL_NULL_DATA. A statement sharing the APD with
    // the update prepared runs it then: the row holds what the records
    // point at now.
    void SetApdRecord(Stmt& s) {
        // First the statement takes the APD, and binds the four through it,
        // each value given beforehand (the run needs no data).
        if (apdDesc_ == SQL_NULL_HDESC || !s.explicitApd) return Attach(s, false);
        if ((descParams_ == nullptr || descParams_->count < 4) && !DescBusy(false) && s.state < S5)
            return WriteWithParams(s, false);
        if (descParams_ == nullptr || descParams_->count < 4) return;
        Stmt::Params& p = *descParams_;
        const bool busy = DescBusy(false);
        const int what = Int(0, 2);
        if (what == 0) {
            // (The buffers of an exchange under way stay as they are.)
            std::string v;
            for (int j = 0; j < 8; ++j) v += static_cast<char>('a' + Int(0, 25));
            if (!busy) memcpy(p.text2, v.c_str(), v.size() + 1);
            Step("SQLSetDescField(APD, 1, SQL_DESC_DATA_PTR, a buffer holding " + v + ")");
            if (!DescAnswer(apdDesc_, "SQLSetDescField(SQL_DESC_DATA_PTR)",
                            c_.setDescField(apdDesc_, 1, SQL_DESC_DATA_PTR, p.text2, 0), busy))
                return;
            p.ptr[0] = p.text2;
            if (!p.atExec[0] && !p.boundNull[0])
                p.value[0] = p.lengths[0] == SQL_NTS ? v : v.substr(0, static_cast<size_t>(p.lengths[0]));
        } else if (what == 1) {
            const int how = Int(0, 2);  // a value, NULL, at execution
            const SQLINTEGER n = Int(-1000, 1000);
            const SQLLEN length = how == 0 ? 0 : how == 1 ? SQL_NULL_DATA : SQL_DATA_AT_EXEC;
            if (!busy) {
                p.number2 = n;
                p.length2 = length;
            }
            Step("SQLSetDescRec(APD, 3, SQL_C_SLONG, " +
                 std::string(how == 0   ? std::to_string(n)
                             : how == 1 ? "NULL"
                                        : "at execution") +
                 ")");
            if (!DescAnswer(apdDesc_, "SQLSetDescRec",
                            c_.setDescRec(apdDesc_, 3, SQL_C_SLONG, 0, sizeof(SQLINTEGER), 0, 0, &p.number2,
                                          &p.length2, &p.length2),
                            busy))
                return;
            p.ptr[2] = &p.number2;
            p.atExec[2] = how == 2;
            p.boundNull[2] = how == 1;
            p.value[2] = how == 0 ? std::to_string(n) : "NULL";
        } else {
            Step("SQLSetDescField(APD, 2, SQL_DESC_INDICATOR_PTR, SQL_NULL_DATA)");
            if (!DescAnswer(apdDesc_, "SQLSetDescField(SQL_DESC_INDICATOR_PTR)",
                            c_.setDescField(apdDesc_, 2, SQL_DESC_INDICATOR_PTR, &p.nullInd, 0), busy))
                return;
            // The indicator says NULL before the length says anything.
            p.atExec[1] = false;
            p.boundNull[1] = true;
            p.value[1] = "NULL";
        }
        if (busy) return;
        for (Stmt& t : stmts_)
            if (t.explicitApd && t.preparedUpdate && (t.state == S2 || t.state == S4)) return RunPrepared(t);
        // None has it prepared: the statement prepares it (its bindings stay).
        if (s.state < S5) PrepareAndRun(s);
    }

    // SQL_ATTR_ROW_BIND_TYPE or SQL_ATTR_ROW_BIND_OFFSET_PTR (`rows`), or
    // their parameter twins (an offset of 0, one parameter set: nothing
    // moves), set through the statement: fields of its ARD or APD, which
    // every statement sharing that one reads back.
    void BindAttr(Stmt& s, bool rows) {
        const bool type = Chance(50);
        const SQLINTEGER attr = rows ? (type ? SQL_ATTR_ROW_BIND_TYPE : SQL_ATTR_ROW_BIND_OFFSET_PTR)
                                     : (type ? SQL_ATTR_PARAM_BIND_TYPE : SQL_ATTR_PARAM_BIND_OFFSET_PTR);
        const SQLULEN n = type ? static_cast<SQLULEN>(16 * Int(0, 2)) : 0;
        const bool on = Chance(60);
        const SQLPOINTER value = type   ? reinterpret_cast<SQLPOINTER>(n)
                                 : !on  ? nullptr
                                 : rows ? &offset_
                                        : &zeroOffset_;
        Step(std::string("SQLSetStmtAttr(") + (rows ? "SQL_ATTR_ROW_BIND_" : "SQL_ATTR_PARAM_BIND_") +
             (type ? "TYPE, " + std::to_string(n)
              : on ? "OFFSET_PTR, an offset"
                   : "OFFSET_PTR, NULL") +
             ")");
        if (!Check(s, "SQLSetStmtAttr", c_.setStmtAttr(s.h, attr, value, 0),
                   Expected("SQLSetStmtAttr", s.state)))
            return;
        if (rows && type) ArdOf(s).bindType = static_cast<SQLINTEGER>(n);
        if (rows && !type) ArdOf(s).offset = on;
        for (const Stmt& t : stmts_) {
            const bool sharing = rows ? s.explicitArd && t.explicitArd : s.explicitApd && t.explicitApd;
            if ((&t != &s && !sharing) || t.state >= S8) continue;
            SQLULEN back = 0xDEADBEEF;
            c_.getStmtAttr(t.h, attr, &back, sizeof back, nullptr);
            if (back != reinterpret_cast<SQLULEN>(value))
                Fail(std::string(&t == &s ? "the statement" : "a statement sharing its descriptor") +
                     " reads the attribute back as " + std::to_string(back));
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
        if (AnyNeedsData()) return ConnectionSequenceError("SQLDisconnect", rc, st);
        // A transaction that wrote is refused (25000) and everything stays;
        // one that only read may be left to the database to end.
        if (txnWrites_ || (txnOpen_ && rc == SQL_ERROR && st == "25000")) {
            if (rc != SQL_ERROR || st != "25000")
                Fail("SQLDisconnect with a transaction open: expected 25000, got " + std::to_string(rc) +
                     " " + st);
            return;
        }
        if (!SQL_SUCCEEDED(rc)) return Fail("SQLDisconnect failed: " + st);
        connected_ = false;
        autocommit_ = true;
        txnOpen_ = false;
        stmts_.clear();
        desc_ = apdDesc_ = spare_ = SQL_NULL_HDESC;
        descArd_ = spareArd_ = {};
        descParams_.reset();
        letGo_.clear();
    }

    // ---- Need-data states and transactions (seeds from kNeedDataFrom) ----

    bool AnyNeedsData() const {
        for (const Stmt& s : stmts_)
            if (s.state >= S8) return true;
        return false;
    }

    // A connection's call while one of its statements needs data: HY010, and nothing changes.
    void ConnectionSequenceError(const std::string& call, SQLRETURN rc, const std::string& st) {
        if (rc != SQL_ERROR || st != "HY010")
            Fail(call + " while a statement needs data: expected HY010, got " + std::to_string(rc) + " " +
                 st);
    }

    // The other connection, the rows reset, and what the driver says commits and rollbacks do to cursors.
    void Observe() {
        observer_ = std::make_unique<fixture::Session>();
        SQLSetConnectAttr(observer_->dbc, SQL_ATTR_TXN_ISOLATION,
                          reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0);
        if (!SQL_SUCCEEDED(observer_->Connect(connStr_)) ||
            !SQL_SUCCEEDED(observer_->Exec("UPDATE nd SET t = NULL, b = NULL, n = NULL")))
            return Fail("the other connection: " + fixture::Diag(SQL_HANDLE_DBC, observer_->dbc));
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(c_.getInfo(dbc_, SQL_CURSOR_COMMIT_BEHAVIOR, &commitBehavior_,
                                      sizeof commitBehavior_, &len)) ||
            !SQL_SUCCEEDED(c_.getInfo(dbc_, SQL_CURSOR_ROLLBACK_BEHAVIOR, &rollbackBehavior_,
                                      sizeof rollbackBehavior_, &len)))
            return Fail("SQLGetInfo(SQL_CURSOR_COMMIT_BEHAVIOR / ROLLBACK_BEHAVIOR) failed");
        Step("commit behavior " + std::to_string(commitBehavior_) + ", rollback behavior " +
             std::to_string(rollbackBehavior_));
    }

    // The rows as the other connection reads them now: the connection's own
    // writes, committed or not.
    void CheckStore(const std::string& after) {
        if (observer_ == nullptr || !failure_.empty()) return;
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, observer_->dbc, &st);
        std::string got, want;
        if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT t, b, n FROM nd ORDER BY k", SQL_NTS))) {
            while (SQL_SUCCEEDED(SQLFetch(st))) {
                for (SQLUSMALLINT c = 1; c <= 3; ++c) {
                    char v[128] = "";
                    SQLLEN ind = 0;
                    SQLGetData(st, c, SQL_C_CHAR, v, sizeof v, &ind);
                    std::string text = ind == SQL_NULL_DATA ? "NULL" : v;
                    for (char& ch : text) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                    got += text + (c == 3 ? "; " : ", ");
                }
            }
        } else {
            got = "the read failed: " + fixture::Diag(SQL_HANDLE_STMT, st);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        for (const StoredRow& r : current_) {
            std::string t = r.t;
            for (char& ch : t) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            want += t + ", " + r.b + ", " + r.n + "; ";
        }
        log_.back() += " [other connection reads " + got + "]";
        if (got != want)
            Fail("after " + after + " the other connection reads " + got + " where " + want + " is due");
    }

    // The calls of the wider seeds on a statement not needing data.
    void Wide(Stmt& s) {
        const int kind = Int(0, 99);
        if (kind < 50) return WriteWithParams(s);
        if (kind < 75) return EndTran();
        if (kind < 90) return Autocommit();
        if (s.preparedUpdate && (s.state == S2 || s.state == S4)) return RunPrepared(s);
        return WriteWithParams(s);
    }

    static void* Token(Stmt::Params& p, int i) { return p.ptr[i]; }

    static std::string Hex(const unsigned char* b, size_t n) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out;
        for (size_t i = 0; i < n; ++i) out += std::string{kDigits[b[i] >> 4], kDigits[b[i] & 15]};
        return out;
    }

    // Binds the update's four parameters anew (text, binary and an integer,
    // each bound beforehand, NULL, or at execution unless not `atExec`; the
    // key) and runs it, prepared or directly.
    void WriteWithParams(Stmt& s, bool atExec = true) {
        if (s.state >= S5) return;
        if (SharerNeedsData(s, false)) {
            // The values another statement is sending stay as they are.
            Step("SQLBindParameter(1) while a statement sharing the APD needs data");
            Check(s, "SQLBindParameter",
                  c_.bindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &offset_, 0,
                                   nullptr),
                  "HY010");
            return;
        }
        if (P(s) == nullptr) P(s) = std::make_unique<Stmt::Params>();
        Stmt::Params& p = *P(s);
        p.key = Int(1, kStoredRows);
        p.ptr[0] = p.text;
        p.ptr[1] = p.bytes;
        p.ptr[2] = &p.number;
        std::string what;
        for (int i = 0; i < 3; ++i) {
            p.atExec[i] = atExec && Chance(60);
            p.boundNull[i] = !p.atExec[i] && Chance(20);
            SQLLEN& len = p.lengths[i];
            if (p.atExec[i]) {
                len = Chance(50) ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC(Int(0, 40));
                what += " at-exec";
                continue;
            }
            if (p.boundNull[i]) {
                len = SQL_NULL_DATA;
                p.value[i] = "NULL";
                what += " NULL";
                continue;
            }
            const size_t n = static_cast<size_t>(Int(1, 8));
            if (i == 0) {
                for (size_t j = 0; j < n; ++j) p.text[j] = static_cast<char>('a' + Int(0, 25));
                p.text[n] = '\0';
                len = Chance(50) ? SQL_NTS : static_cast<SQLLEN>(n);
                p.value[i] = std::string(p.text, n);
            } else if (i == 1) {
                for (size_t j = 0; j < n; ++j) p.bytes[j] = static_cast<unsigned char>(Int(0, 255));
                len = static_cast<SQLLEN>(n);
                p.value[i] = Hex(p.bytes, n);
            } else {
                p.number = Int(-1000, 1000);
                len = 0;
                p.value[i] = std::to_string(p.number);
            }
            what += " " + p.value[i];
        }
        Step("SQLBindParameter x4 (k " + std::to_string(p.key) + ":" + what + ")");
        const char* want = Expected("SQLBindParameter", s.state);
        struct Binding {
            SQLSMALLINT cType, sqlType;
            SQLULEN size;
            void* data;
            SQLLEN bufferLength;
            SQLLEN* length;
        };
        const Binding kBindings[] = {
            {SQL_C_CHAR, SQL_VARCHAR, 40, p.text, sizeof p.text, &p.lengths[0]},
            {SQL_C_BINARY, SQL_VARBINARY, 40, p.bytes, sizeof p.bytes, &p.lengths[1]},
            {SQL_C_SLONG, SQL_INTEGER, 0, &p.number, 0, &p.lengths[2]},
            {SQL_C_SLONG, SQL_INTEGER, 0, &p.key, 0, nullptr}};
        for (SQLUSMALLINT i = 0; i < 4; ++i) {
            const Binding& b = kBindings[i];
            if (!Check(s, "SQLBindParameter",
                       c_.bindParameter(s.h, i + 1, SQL_PARAM_INPUT, b.cType, b.sqlType, b.size, 0, b.data,
                                        b.bufferLength, b.length),
                       want))
                return;
        }
        p.count = 4;
        if (Chance(50)) {
            Step("SQLExecDirect(update with parameters)");
            s.prepared = false;
            s.preparedUpdate = false;
            return Started(s, c_.Exec(s.h, kWriteWithParams), S1);
        }
        PrepareAndRun(s);
    }

    // The update with parameters prepared and run.
    void PrepareAndRun(Stmt& s) {
        Step("SQLPrepare(update with parameters)");
        if (!Check(s, "SQLPrepare", c_.Prepare(s.h, kWriteWithParams), Expected("SQLPrepare", s.state)))
            return;
        s.prepared = true;
        s.preparedQuery = false;
        s.preparedUpdate = true;
        s.state = S2;
        RunPrepared(s);
    }

    void RunPrepared(Stmt& s) {
        Step("SQLExecute(update with parameters)");
        if (shared_ && (P(s) == nullptr || P(s)->count < 4)) {
            // Parameters unbound (through a statement sharing its APD, or
            // the APD it took has fewer): 07002, nothing written; after the
            // values at execution of those still bound, when there are any.
            const Stmt::Params* p = P(s).get();
            bool asks = false;
            for (int i = 0; p != nullptr && i < std::min(p->count, 3); ++i) asks = asks || p->atExec[i];
            if (!asks) {
                Check(s, "SQLExecute", c_.execute(s.h), "07002");
                return;
            }
        }
        Started(s, c_.execute(s.h), S2);
    }

    // Logs a need-data call's answer in the state it was made in; the SQLSTATE of an error.
    std::string Answer(const Stmt& s, SQLRETURN rc, std::string* text) {
        const std::string got = rc == SQL_ERROR ? c_.State(SQL_HANDLE_STMT, s.h, text) : "";
        log_.back() += " in " + std::string(kStateName[s.state]) + " -> " + std::to_string(rc) + " " + got;
        return got;
    }

    // After a run or an SQLParamData: the row written when no value is to
    // come any more, else SQL_NEED_DATA; whether a value is asked for.
    bool Continued(Stmt& s, SQLRETURN rc, const std::string& call) {
        std::string text;
        const std::string got = Answer(s, rc, &text);
        if (s.asked.empty()) {
            if (P(s)->count < 4) {
                // Parameters left unbound: the run ends now, nothing written.
                if (rc != SQL_ERROR || got != "07002")
                    Fail(call + " with parameters unbound: expected 07002, got " + std::to_string(rc) + " " +
                         got);
                EndExchange(s);
            } else if (SQL_SUCCEEDED(rc)) {
                Wrote(s);
            } else {
                Fail(call + " failed: " + got + " " + text);
            }
            return false;
        }
        if (rc != SQL_NEED_DATA)
            Fail(call + " with a value still to come: expected SQL_NEED_DATA, got " + std::to_string(rc) +
                 " " + got + " " + text);
        return rc == SQL_NEED_DATA;
    }

    // The first answer of a run: SQL_NEED_DATA when a value comes at
    // execution (S8), else the row written (S4).
    void Started(Stmt& s, SQLRETURN rc, St before) {
        if (!autocommit_) txnOpen_ = true;
        s.before = before;
        s.asked.clear();
        s.current = -1;
        const Stmt::Params& p = *P(s);
        for (int i = 0; i < 3; ++i) {
            if (p.atExec[i] && i < p.count) s.asked.push_back(i);
            s.collected[i].clear();
            s.nullSent[i] = s.bytesSent[i] = false;
        }
        if (Continued(s, rc, "the update with parameters")) s.state = S8;
    }

    // The update ran: the row as the model now has it, read back.
    void Wrote(Stmt& s) {
        const Stmt::Params& p = *P(s);
        std::string v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = !p.atExec[i] ? p.value[i] : s.nullSent[i] ? "NULL" : s.collected[i];
        const StoredRow row{v[0], v[1], v[2]};
        current_[p.key - 1] = row;
        if (autocommit_)
            committed_[p.key - 1] = row;
        else
            txnWrites_ = true;
        s.state = S4;
        CheckStore("the update");
    }

    // A statement in S8-S10: the exchange goes on, is cancelled, or another
    // call is refused as a sequence error.
    void NeedData(Stmt& s) {
        const int kind = Int(0, 99);
        if (kind < 35) return ParamData(s);
        if (kind < 70) return PutData(s);
        if (kind < 78) return CancelNeedData(s);
        SequenceError(s);
    }

    void ParamData(Stmt& s) {
        Step("SQLParamData");
        SQLPOINTER token = nullptr;
        const SQLRETURN rc = c_.paramData(s.h, &token);
        if (s.state == S9) {
            Check(s, "SQLParamData", rc, Expected("SQLParamData", s.state));
            return;
        }
        if (!Continued(s, rc, "SQLParamData")) return;
        for (auto it = s.asked.begin(); it != s.asked.end(); ++it) {
            if (Token(*P(s), *it) != token) continue;
            s.current = *it;
            s.asked.erase(it);
            log_.back() += " (parameter " + std::to_string(s.current + 1) + ")";
            s.state = S9;
            return;
        }
        Fail("SQLParamData handed out a value pointer of no parameter still to come");
    }

    // The exchange ended by an error or SQLCancel: the statement is where it was before the run.
    static void EndExchange(Stmt& s) {
        s.state = s.before;
        s.asked.clear();
        s.current = -1;
    }

    // One piece of the value asked for: text or bytes (in pieces), an
    // integer (one piece only), or NULL (nothing may follow it).
    void PutData(Stmt& s) {
        const int i = s.state == S8 ? 0 : s.current;
        if (s.collected[i].size() > 24) return ParamData(s);
        const bool null = !s.nullSent[i] && Chance(15);
        Stmt::Params& p = *P(s);
        SQLLEN length = SQL_NULL_DATA;
        std::string piece;
        void* data = Token(p, i);
        char text[8];
        unsigned char bytes[8];
        SQLINTEGER number = 0;
        if (!null) {
            const size_t n = static_cast<size_t>(Int(1, 4));
            if (i == 0) {
                for (size_t j = 0; j < n; ++j) text[j] = static_cast<char>('a' + Int(0, 25));
                text[n] = '\0';
                length = Chance(50) ? SQL_NTS : static_cast<SQLLEN>(n);
                piece = std::string(text, n);
                data = text;
            } else if (i == 1) {
                for (size_t j = 0; j < n; ++j) bytes[j] = static_cast<unsigned char>(Int(0, 255));
                length = static_cast<SQLLEN>(n);
                piece = Hex(bytes, n);
                data = bytes;
            } else {
                number = Int(-1000, 1000);
                length = Chance(50) ? 0 : static_cast<SQLLEN>(sizeof number);
                piece = std::to_string(number);
                data = &number;
            }
        }
        Step("SQLPutData(" + std::string(null ? "SQL_NULL_DATA" : piece) + ")");
        const SQLRETURN rc = c_.putData(s.h, data, length);
        if (s.state == S8) {
            Check(s, "SQLPutData", rc, Expected("SQLPutData", s.state));
            return;
        }
        std::string text2;
        const std::string got = Answer(s, rc, &text2);
        // After NULL nothing may follow (HY020); a fixed-size value comes
        // whole in one piece (HY019): each ends the exchange. After a piece,
        // NULL may not follow (HY011), and the value goes on.
        const char* refused = s.nullSent[i]                       ? "HY020"
                              : null && s.bytesSent[i]            ? "HY011"
                              : !null && i == 2 && s.bytesSent[i] ? "HY019"
                                                                  : nullptr;
        if (refused != nullptr) {
            if (rc != SQL_ERROR || got != refused)
                return Fail("SQLPutData(" + std::string(null ? "SQL_NULL_DATA" : piece) + ") after " +
                            (s.nullSent[i] ? "SQL_NULL_DATA" : "a piece") + ": expected " + refused +
                            ", got " + std::to_string(rc) + " " + got);
            if (!null) EndExchange(s);
            return;
        }
        if (!SQL_SUCCEEDED(rc)) return Fail("SQLPutData failed: " + got + " " + text2);
        if (null) {
            s.nullSent[i] = true;
        } else {
            s.bytesSent[i] = true;
            s.collected[i] += piece;
        }
        s.state = S10;
    }

    // SQLCancel in a need-data state ends the exchange: nothing is written.
    void CancelNeedData(Stmt& s) {
        Step("SQLCancel (needing data)");
        if (Check(s, "SQLCancel", c_.cancel(s.h), nullptr)) EndExchange(s);
    }

    // A call the tables refuse in S8-S10 (HY010); the exchange goes on.
    void SequenceError(Stmt& s) {
        Stmt::Params& p = *P(s);
        SQLLEN ind = 0;
        SQLINTEGER value = 0;
        SQLSMALLINT count = 0;
        struct Call {
            const char* name;
            std::function<SQLRETURN()> run;
            SQLSMALLINT handleType;
        };
        const std::vector<Call> calls = {
            {"SQLPrepare", [&] { return c_.Prepare(s.h, kQuery); }, SQL_HANDLE_STMT},
            {"SQLExecDirect", [&] { return c_.Exec(s.h, kQuery); }, SQL_HANDLE_STMT},
            {"SQLExecute", [&] { return c_.execute(s.h); }, SQL_HANDLE_STMT},
            {"SQLFetch", [&] { return c_.fetch(s.h); }, SQL_HANDLE_STMT},
            {"SQLGetData", [&] { return c_.getData(s.h, 1, SQL_C_SLONG, &value, 0, &ind); }, SQL_HANDLE_STMT},
            {"SQLNumResultCols", [&] { return c_.numResultCols(s.h, &count); }, SQL_HANDLE_STMT},
            {"SQLNumParams", [&] { return c_.numParams(s.h, &count); }, SQL_HANDLE_STMT},
            {"SQLRowCount", [&] { return c_.rowCount(s.h, &ind); }, SQL_HANDLE_STMT},
            {"SQLCloseCursor", [&] { return c_.closeCursor(s.h); }, SQL_HANDLE_STMT},
            {"SQLFreeStmt(SQL_CLOSE)", [&] { return c_.freeStmt(s.h, SQL_CLOSE); }, SQL_HANDLE_STMT},
            {"SQLFreeStmt(SQL_UNBIND)", [&] { return c_.freeStmt(s.h, SQL_UNBIND); }, SQL_HANDLE_STMT},
            {"SQLFreeStmt(SQL_RESET_PARAMS)", [&] { return c_.freeStmt(s.h, SQL_RESET_PARAMS); },
             SQL_HANDLE_STMT},
            {"SQLBindCol", [&] { return c_.bindCol(s.h, 1, SQL_C_CHAR, p.text, sizeof p.text, nullptr); },
             SQL_HANDLE_STMT},
            {"SQLBindParameter",
             [&] {
                 return c_.bindParameter(s.h, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.key, 0,
                                         nullptr);
             },
             SQL_HANDLE_STMT},
            {"SQLSetStmtAttr", [&] { return c_.setStmtAttr(s.h, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0); },
             SQL_HANDLE_STMT},
            {"SQLGetStmtAttr",
             [&] { return c_.getStmtAttr(s.h, SQL_ATTR_QUERY_TIMEOUT, &value, sizeof value, nullptr); },
             SQL_HANDLE_STMT},
            {"SQLFreeHandle(STMT)", [&] { return c_.freeHandle(SQL_HANDLE_STMT, s.h); }, SQL_HANDLE_STMT},
            {"SQLEndTran", [&] { return c_.endTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT); }, SQL_HANDLE_DBC},
            {"SQLSetConnectAttr",
             [&] {
                 return c_.setConnectAttr(
                     dbc_, SQL_ATTR_AUTOCOMMIT,
                     reinterpret_cast<SQLPOINTER>(autocommit_ ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
             },
             SQL_HANDLE_DBC},
            {"SQLDisconnect", [&] { return c_.disconnect(dbc_); }, SQL_HANDLE_DBC},
        };
        const Call& call = calls[static_cast<size_t>(Int(0, static_cast<int>(calls.size()) - 1))];
        Step(std::string(call.name) + " (needing data)");
        const SQLRETURN rc = call.run();
        if (call.handleType == SQL_HANDLE_STMT) {
            Check(s, call.name, rc, Expected(call.name, s.state));
            return;
        }
        const std::string st = rc == SQL_SUCCESS ? "" : c_.State(SQL_HANDLE_DBC, dbc_);
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        ConnectionSequenceError(call.name, rc, st);
    }

    // What a commit or rollback does to each statement, as SQLGetInfo said.
    void EndedTransaction(SQLUSMALLINT behavior) {
        for (Stmt& t : stmts_) {
            if (behavior == SQL_CB_DELETE && t.state >= S2 && t.state <= S6) {
                t.state = S1;
                t.prepared = t.preparedUpdate = false;
            } else if (behavior == SQL_CB_CLOSE && t.state == S4) {
                t.state = t.prepared ? S2 : S1;
            } else if (behavior == SQL_CB_CLOSE && (t.state == S5 || t.state == S6)) {
                t.state = t.prepared ? S3 : S1;
            }
        }
    }

    // SQLEndTran on the connection or the environment.
    void EndTran() {
        if (!connected_) return;
        // unixODBC moves its statements' states after SQLEndTran on a
        // connection only, not on an environment: that one is drawn loaded
        // directly.
        const bool env = Chance(30) && direct_, commit = Chance(50);
        Step(std::string("SQLEndTran(") + (env ? "environment, " : "connection, ") +
             (commit ? "SQL_COMMIT" : "SQL_ROLLBACK") + ")");
        const SQLSMALLINT type = env ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
        SQLHANDLE h = env ? env_ : dbc_;
        const SQLRETURN rc = c_.endTran(type, h, commit ? SQL_COMMIT : SQL_ROLLBACK);
        std::string text;
        const std::string st = rc == SQL_SUCCESS ? "" : c_.State(type, h, &text);
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        if (AnyNeedsData()) return ConnectionSequenceError("SQLEndTran", rc, st);
        if (!SQL_SUCCEEDED(rc)) return Fail("SQLEndTran failed: " + st + " " + text);
        for (int k = 0; k < kStoredRows; ++k) {
            if (commit)
                committed_[k] = current_[k];
            else
                current_[k] = committed_[k];
        }
        txnOpen_ = txnWrites_ = false;
        EndedTransaction(commit ? commitBehavior_ : rollbackBehavior_);
        CheckStore(commit ? "the commit" : "the rollback");
    }

    // Autocommit switched off or on; switched on, it commits what is open.
    void Autocommit() {
        if (!connected_) return;
        // What the commit of the switch does to a cursor or a row count is
        // not modelled: switched on only with none.
        for (const Stmt& t : stmts_)
            if (!autocommit_ && t.state >= S4 && t.state <= S6) return;
        const bool on = Chance(50);
        Step(std::string("SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT, ") + (on ? "ON" : "OFF") + ")");
        const SQLRETURN rc =
            c_.setConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
        std::string text;
        const std::string st = rc == SQL_SUCCESS ? "" : c_.State(SQL_HANDLE_DBC, dbc_, &text);
        log_.back() += " -> " + std::to_string(rc) + " " + st;
        if (AnyNeedsData()) return ConnectionSequenceError("SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)", rc, st);
        if (rc != SQL_SUCCESS)
            return Fail("SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT) answered " + st + " " + text);
        if (on && !autocommit_) {
            for (int k = 0; k < kStoredRows; ++k) committed_[k] = current_[k];
            txnOpen_ = txnWrites_ = false;
        }
        autocommit_ = on;
        SQLUINTEGER back = 0xDEADBEEF;
        c_.getConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &back, sizeof back, nullptr);
        if (back != (on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF))
            return Fail("SQL_ATTR_AUTOCOMMIT reads back " + std::to_string(back));
        CheckStore(on ? "autocommit switched on" : "autocommit switched off");
    }
};

// ---- Seeds and places --------------------------------------------------------

// A seed that found a fault, with the fault it shows (mended since; replayed first).
struct Fault {
    uint64_t seed;
    const char* what;
};
const std::vector<Fault> kRegressions = {
    {500045,
     "a refused SQLPutData (HY019) of a statement run directly left it prepared: SQLNumResultCols answered "
     "where the statement had nothing"},
    {500031,
     "SQLDisconnect with a transaction open answered 25000 but had freed the connection's statements first: "
     "the next call on one gave SQL_INVALID_HANDLE"},
    {500088, "the same"},
    {500140, "the same"},
    {500150, "the same"},
    {341798,
     "a column rebound through one of two statements that shared an explicitly allocated ARD: the other "
     "went on fetching into the buffer the application had freed (the heap broken, through the Driver "
     "Manager)"},
    {386588,
     "a statement that took an explicit ARD a column had been bound into as text through another statement "
     "bound it at no buffer length: its fetch answered 22003"},
    {601429,
     "SQLDisconnect refused with a transaction open (25000), then SQLFetch on a statement that ran an "
     "update (no cursor) answered the refusal's 25000, left on the connection, before its own 24000"},
    {700280, "the same"},
    {532264, "the same"},
    {819917,
     "a statement collecting a parameter's value at execution held the columns of the ARD it shared too: "
     "SQLBindCol through the other sharer answered HY010"},
    {820924, "the same, for SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC) taking the shared ARD up"},
    {824470, "the same, for SQLFreeStmt(SQL_UNBIND)"},
    {3000007,
     "SQLSetDescRec on an explicit ARD while a statement using it needed data was not refused (HY010), "
     "loaded directly: the exchange's descriptor changed under it"},
    {3000629,
     "a statement took an explicit ARD another statement using it needed data for: refused (HY010) only "
     "after it had taken the ARD and let go of its bindings; what it bound next went into the shared ARD "
     "and a sharer fetched into those buffers"},
    {3000040,
     "a record of an explicit ARD retyped through SQLSetDescField stayed among the statements' bound "
     "columns without a buffer: their next fetch failed (HY009)"},
    {3500013,
     "SQLCopyDesc from the IRD of a statement that had run an update (no result columns) failed with the "
     "24000 a refused SQLGetData had left on the statement: the IRD's count read the statement's stale "
     "status"},
    {3033855,
     "with autocommit off, a query only prepared under a dynamic cursor: SQLDisconnect answered 25000, the "
     "database counting the driver's own look-up of the table's key as a transaction"},
    {3042563, "the same, under a keyset-driven cursor"},
};

// Faults a seed shows that are not mended yet: run only by hand
// (DISABLED_OpenFaults), each with what it shows.
const std::vector<Fault> kOpenFaults = {
    {3502922,
     "a parameter of an explicit APD bound at execution, then its indicator pointer (set apart from the "
     "octet length pointer) set to SQL_NULL_DATA through SQLSetDescField: the run asks only for the other "
     "value at execution, as ODBC has it (NULL), but its last SQLParamData fails with HYC00"},
    {3505288,
     "the integer parameter of an explicit APD bound anew through SQLSetDescRec (SQL_C_SLONG, a value, "
     "its length and indicator one variable holding 0): the next run of the update fails with HYC00"},
};

// The wider seeds CI runs (need-data states and transactions).
constexpr uint64_t kNeedDataSeeds = 12;
// And those drawing the explicit descriptors' own calls, and copies,
// the APD's records and the bind attributes.
constexpr uint64_t kSharedDescSeeds = 16;
constexpr uint64_t kDescCopySeeds = 8;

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

// The table the sequences read and write; false when it could not be made.
bool MakeTable(const std::string& connect = "DSN=testdsn") {
    fixture::Session s;
    if (!SQL_SUCCEEDED(s.Connect(connect)) ||
        !SQL_SUCCEEDED(s.Exec("CREATE TABLE ck (id INTEGER, name VARCHAR(20))")) ||
        !SQL_SUCCEEDED(s.Exec("CREATE TABLE nd (k INTEGER PRIMARY KEY, t VARCHAR(40), "
                              "b VARCHAR(40) FOR BIT DATA, n INTEGER)")) ||
        !SQL_SUCCEEDED(s.Exec("INSERT INTO nd (k) VALUES (1), (2), (3)")))
        return false;
    for (int i = 1; i <= kRows; ++i)
        if (!SQL_SUCCEEDED(
                s.Exec(("INSERT INTO ck VALUES (" + std::to_string(i) + ", 'name " + std::to_string(i) + "')")
                           .c_str())))
            return false;
    return true;
}

class ApiChecker : public ::testing::TestWithParam<Place> {
  protected:
    // Runs the seeds in the test's place, for at most `seconds` in all, on
    // an embedded database or (`network`) one of a network server.
    void Run(const std::vector<uint64_t>& seeds, int seconds, bool network = false) {
        const fixture::DerbyPlace place(fixture::Place{GetParam().lib, network});
        ASSERT_TRUE(place.up()) << "Derby network server did not start";
        const std::string connect = network ? place.Connect() : "DSN=testdsn";
        ASSERT_TRUE(MakeTable(connect));
        Calls calls;
        if (GetParam().direct) {
            ASSERT_TRUE(calls.Load(GetParam().lib)) << dlerror();
        }
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int ran = 0, failed = 0, departures = 0;
        for (uint64_t seed : seeds) {
            if (std::chrono::steady_clock::now() > stop) break;
            SeedRun run(seed, calls, GetParam().direct, connect);
            // (The seeds drawing the shared descriptors need longer runs.)
            const std::string report = run.Go(seed >= kSharedDescFrom ? 150 : 60);
            ++ran;
            departures += run.Departures();
            if (!report.empty()) {
                ++failed;
                ADD_FAILURE() << report;
            }
        }
        printf("api checker: %d of %zu seeds, %d failed, %d known departures met\n", ran, seeds.size(),
               failed, departures);
    }
};

TEST_P(ApiChecker, Seeds) {
    int seconds = 0;
    const std::vector<uint64_t> seeds = SeedsToRun(&seconds);
    Run(seeds, seconds);
}

// The wider seeds: values at execution through the need-data states, and
// transactions, each step read back through another connection; embedded,
// and the first half of them through the network server (each of its steps
// a round trip: CI's time).
TEST_P(ApiChecker, NeedDataAndTransactions) {
    std::vector<uint64_t> seeds;
    for (uint64_t i = 0; i < kNeedDataSeeds; ++i) seeds.push_back(kNeedDataFrom + i);
    Run(seeds, 60);
    seeds.resize(kNeedDataSeeds / 2);
    Run(seeds, 60, true);
}

// The seeds drawing the explicit descriptors' own calls, and those drawing
// copies, the APD's records and the bind attributes besides, embedded.
TEST_P(ApiChecker, SharedDescriptors) {
    std::vector<uint64_t> seeds;
    for (uint64_t i = 0; i < kSharedDescSeeds; ++i) seeds.push_back(kSharedDescFrom + i);
    for (uint64_t i = 0; i < kDescCopySeeds; ++i) seeds.push_back(kDescCopyFrom + i);
    Run(seeds, 60);
}

TEST_P(ApiChecker, DISABLED_OpenFaults) {
    std::vector<uint64_t> seeds;
    for (const Fault& f : kOpenFaults) seeds.push_back(f.seed);
    Run(seeds, 600);
}

// Sequences cut short by the process's exit: each seed runs in a process of
// its own that calls exit() after a number of steps drawn from the seed, with
// every handle as those steps left it (connected or not, cursors open,
// statements prepared, an explicit descriptor), so the driver's unload closes
// what the application left. The process must end with its own status: no
// crash, no hang. TARVEX_API_EXIT_SEEDS=COUNT runs COUNT seeds from 300000.
TEST_P(ApiChecker, SeedsEndedByExit) {
    if (const std::string why = fixture::ForkedChildrenRefused(); !why.empty()) GTEST_SKIP() << why;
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
