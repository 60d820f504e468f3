// The ODBC side of the benchmark: an application of the unixODBC Driver
// Manager doing the same work as JdbcBench.java over the data source that
// run.sh configures. Prints one "RESULT name rows ms..." line per case (every
// timed sample, in milliseconds), or "RESULT name n/a reason" when the driver
// cannot run it, so that run.sh can put both sides in one table.
//
//   odbc_bench run DSN WARMUP ITERS [CASES]   (CASES: a comma-separated list
//                                               of the cases to run, default all)
//   odbc_bench mem DSN TABLE   (a warm-up fetch of bench, then one of TABLE)
//   odbc_bench cold DSN WARMUP ITERS CASE   (CASE: fetch_block or fetch_rows)
//
// "cold" times a fetch case as a short-lived program meets it: a new process,
// a connect, exactly WARMUP runs with no settling, then ITERS timed runs.
// It reports CASE_cold with one figure, the timed runs added up; the lines
// WARMUP and SAMPLES give the untimed and timed runs one by one, THREAD_CPU
// each timed run's processor time on the fetching thread and PROC_CPU that of
// the whole process (the JVM's compiler and collector threads included, also
// those that ended during the run), FAULTS the fetching thread's page faults
// (memory it touched for the first time, the Java heap's new pages among
// them): where a slow first run's time went, and how much of it the process
// spent waiting for a processor.
//
// With BENCH_NET_DSN set, "run" also times the block fetch as text
// (fetch_block_net) and the insert through the data source it names (a
// Derby network server), and prints THREAD_CPU fetch_block_net and
// insert_net with each timed run's processor time on its thread (the rest of a run's
// time is the wait for the server). The failing-array cases
// (fail_1000, fail_4000) are compared with each other as well as with JDBC,
// since a failing array must take time in proportion to its rows; each also
// reports the processor time of its samples (every thread of the process) as
// NAME_cpu.
//
// "run" also prints, for every case it times, CALIB_MEM NAME, CALIB_ALU NAME and
// CALIB_ILP NAME with the machine's pace (calib.h) taken right before each
// timed sample and after the last one, in milliseconds (ITERS + 1 figures),
// and CALIB_CPU NAME with the CPU the thread was on at each of those moments
// (BENCH_CALIB=0 leaves them out): which level of the machine each sample
// ran at.
//
// Built as odbc_bench_direct (TV_BENCH_DIRECT), the same program is linked
// straight against the 8-bit library and calls the driver without the Driver
// Manager; run.sh runs its failing-array cases (which then read every
// diagnostic record back as the Driver Manager does after a failed call),
// the later connect, the prepare and the small SELECT with it.
#include <dlfcn.h>
#include <jni.h>
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calib.h"
#include "java_heap.h"

// Under valgrind's callgrind (bench/count.sh) the timed runs of a case are
// counted alone: instrumented from zero when they begin, written out under
// the case's name when they end (the warm-up runs go uncounted, and faster,
// with --instr-atstart=no). Elsewhere these do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BENCH_COUNT_START()              \
    do {                                 \
        CALLGRIND_START_INSTRUMENTATION; \
        CALLGRIND_ZERO_STATS;            \
    } while (0)
#define BENCH_COUNT_STOP(name)          \
    do {                                \
        CALLGRIND_DUMP_STATS_AT(name);  \
        CALLGRIND_STOP_INSTRUMENTATION; \
    } while (0)
#define BENCH_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define BENCH_COUNT_START()
#define BENCH_COUNT_STOP(name)
#define BENCH_UNDER_VALGRIND() false
#endif

namespace {

constexpr int kRows = 200000;
constexpr int kInsertRows = 100000;
constexpr int kBatch = 1000;
constexpr int kLookups = 20000;
// Executions of a long statement per timed sample.
constexpr int kLongStatements = 2000;
constexpr SQLULEN kRowset = 1000;
// The seek cases: kSeeks absolute seeks a sample, each kSeekStep rows on
// from the one before (modulo the rows), over kSeekRows rows of bench and
// over bench_1m's kBigRows.
constexpr int kSeeks = 200;
constexpr long long kSeekStep = 104729;
constexpr long long kSeekRows = 100000;
constexpr long long kBigRows = 1000000;
// Statements prepared (and freed) per sample of the prepare case.
constexpr int kPrepares = 500;
// The wide table: kWideCols columns, odd ones INTEGER, even ones VARCHAR(12).
constexpr int kWideRows = 20000;
constexpr int kWideCols = 200;
// Later connects per timed sample: one connect is too short to time alone.
constexpr int kConnectsPerSample = 20;
// Warm-up goes on (at most kSettleRuns runs more) until a run takes at most
// kSettled times the fastest one and is no longer kSettled times faster than
// the one before.
constexpr int kSettleRuns = 10;
constexpr double kSettled = 1.15;
constexpr const char* kColumns = "id, name, amount, ratio, created, note";
constexpr int kCols = 6;
// Text widths of the six columns when read as SQL_C_CHAR.
constexpr SQLLEN kWidth[kCols] = {16, 48, 32, 32, 40, 112};

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Processor time of every thread of the process (the JVM's included), in ms.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Processor time of the calling thread, in ms: a case's own work, apart
// from the JIT's threads.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// THREAD_CPU NAME with the processor time of each timed run (the last
// `iters` of `own`) on the thread that ran it.
void PrintThreadCpu(const char* name, const std::vector<double>& own, int iters) {
    if (own.size() < static_cast<size_t>(iters)) return;
    std::printf("THREAD_CPU %s", name);
    for (size_t i = own.size() - static_cast<size_t>(iters); i < own.size(); i++)
        std::printf(" %.3f", own[i]);
    std::printf("\n");
}

struct OdbcError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len)))
        return "no diagnostic";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc)) return;
    throw OdbcError(std::string(what) + ": " + (rc == SQL_INVALID_HANDLE ? "invalid handle" : Diag(type, h)));
}

SQLCHAR* Sql(const std::string& s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// A statement handle that is freed on every path, so a failing case leaves
// the connection usable for the next one.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit Stmt(SQLHDBC dbc) {
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    }
    ~Stmt() {
        if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    void Ok(SQLRETURN rc, const char* what) const { Check(rc, SQL_HANDLE_STMT, h, what); }
    void Attr(SQLINTEGER attr, SQLULEN value, const char* what) const {
        Ok(SQLSetStmtAttr(h, attr, reinterpret_cast<SQLPOINTER>(value), 0), what);
    }
    void AttrPtr(SQLINTEGER attr, void* p, const char* what) const {
        Ok(SQLSetStmtAttr(h, attr, p, 0), what);
    }
};

// --- the rows (the same formulas as JdbcBench.java) ---------------------------

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

std::string Name(int i) {
    return "Customer " + std::to_string(i) + " " + kWords[i % 8];
}

std::string Amount(int i) {
    long long cents = static_cast<long long>(i) * 7919LL % 1000000000LL;
    char b[32];
    std::snprintf(b, sizeof b, "%lld.%02lld", cents / 100, cents % 100);
    return b;
}

double Ratio(int i) {
    return i / 7.0;
}

SQL_TIMESTAMP_STRUCT Created(int i) {
    using namespace std::chrono;
    sys_seconds t = sys_days{year{2020} / January / 1} + seconds{static_cast<long long>(i) * 61};
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(static_cast<int>(ymd.year()));
    ts.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.month()));
    ts.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.day()));
    ts.hour = static_cast<SQLUSMALLINT>(hms.hours().count());
    ts.minute = static_cast<SQLUSMALLINT>(hms.minutes().count());
    ts.second = static_cast<SQLUSMALLINT>(hms.seconds().count());
    ts.fraction = static_cast<SQLUINTEGER>(i % 1000) * 1000000u;
    return ts;
}

// Empty for NULL (every third row).
std::string Note(int i) {
    if (i % 3 == 0) return {};
    std::string b = "note for row " + std::to_string(i) + ":";
    size_t len = 20 + i % 70;
    while (b.size() < len) {
        b += ' ';
        b += kWords[(i + b.size()) % 8];
    }
    if (b.size() > 100) b.resize(100);
    return b;
}

// --- results ------------------------------------------------------------------

// Every timed sample goes out; run.sh takes the median over all rounds.
void Report(const char* name, long long rows, const std::vector<double>& ms) {
    std::printf("RESULT %s %lld", name, rows);
    for (double v : ms) std::printf(" %.3f", v);
    std::printf("\n");
    std::fflush(stdout);
}

// The machine's pace beside the timed samples (calib.h), unless BENCH_CALIB=0
// or the instructions are being counted.
bool Calibrating() {
    static const bool on = [] {
        const char* v = std::getenv("BENCH_CALIB");
        return !(v != nullptr && std::strcmp(v, "0") == 0) && !BENCH_UNDER_VALGRIND() &&
               bench_calib_init() != 0;
    }();
    return on;
}

struct Calibration {
    std::vector<double> mem, alu, ilp, cpu;
    void Take() {
        if (!Calibrating()) return;
        cpu.push_back(bench_calib_cpu());
        mem.push_back(bench_calib_mem_ms());
        alu.push_back(bench_calib_alu_ms());
        ilp.push_back(bench_calib_ilp_ms());
    }
    void Report(const char* name) const {
        if (mem.empty()) return;
        for (const auto& [tag, v] : {std::pair{"CALIB_MEM", &mem}, std::pair{"CALIB_ALU", &alu},
                                     std::pair{"CALIB_ILP", &ilp}, std::pair{"CALIB_CPU", &cpu}}) {
            std::printf("%s %s", tag, name);
            for (double x : *v) std::printf(v == &cpu ? " %.0f" : " %.3f", x);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

void ReportMissing(const char* name, const std::string& why) {
    std::string one = why;
    for (char& c : one)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("RESULT %s n/a %s\n", name, one.c_str());
    std::fflush(stdout);
}

long long sink = 0;

// --- the cases ----------------------------------------------------------------

// Column-wise binding, a rowset of kRowset rows.
void UseRowset(const Stmt& st, SQLULEN* fetched, std::vector<SQLUSMALLINT>& status) {
    st.Attr(SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, "SQL_ATTR_ROW_BIND_TYPE");
    st.Attr(SQL_ATTR_ROW_ARRAY_SIZE, kRowset, "SQL_ATTR_ROW_ARRAY_SIZE");
    st.AttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, fetched, "SQL_ATTR_ROWS_FETCHED_PTR");
    st.AttrPtr(SQL_ATTR_ROW_STATUS_PTR, status.data(), "SQL_ATTR_ROW_STATUS_PTR");
}

// Runs `sql` and hands every fetched row to `use`.
template <typename Use>
long long FetchRowsets(const Stmt& st, const std::string& sql, const SQLULEN& fetched, Use use) {
    st.Ok(SQLExecDirect(st.h, Sql(sql), SQL_NTS), "SQLExecDirect");
    long long rows = 0;
    for (;;) {
        SQLRETURN rc = SQLFetch(st.h);
        if (rc == SQL_NO_DATA) break;
        st.Ok(rc, "SQLFetch");
        for (SQLULEN r = 0; r < fetched; r++) use(r);
        rows += static_cast<long long>(fetched);
    }
    st.Ok(SQLCloseCursor(st.h), "SQLCloseCursor");
    return rows;
}

std::string SelectAll(const std::string& table) {
    return std::string("SELECT ") + kColumns + " FROM " + table;
}

// The rows of the seek cases in key order, so that row k holds id k.
std::string SelectSeekRows(const std::string& table, long long rows) {
    return SelectAll(table) + " WHERE id <= " + std::to_string(rows) + " ORDER BY id";
}

// Every column of `sql` (the six of the bench tables) bound as text.
long long FetchBlockOf(SQLHDBC dbc, const std::string& sql) {
    Stmt st(dbc);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(kRowset);
    UseRowset(st, &fetched, status);
    std::vector<char> data[kCols];
    std::vector<SQLLEN> ind[kCols];
    for (int c = 0; c < kCols; c++) {
        data[c].resize(kWidth[c] * kRowset);
        ind[c].resize(kRowset);
        st.Ok(SQLBindCol(st.h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c].data(), kWidth[c],
                         ind[c].data()),
              "SQLBindCol");
    }
    return FetchRowsets(st, sql, fetched, [&](SQLULEN r) {
        for (int c = 0; c < kCols; c++)
            if (ind[c][r] > 0) sink += ind[c][r];
    });
}

long long FetchBlock(SQLHDBC dbc, const std::string& table) {
    return FetchBlockOf(dbc, SelectAll(table));
}

// The wide table's first `cols` columns (every column by default) bound as
// text, a rowset of kRowset rows: the cost per value rather than per row.
long long FetchWide(SQLHDBC dbc, int cols = kWideCols) {
    constexpr SQLLEN kWideWidth = 16;
    Stmt st(dbc);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(kRowset);
    UseRowset(st, &fetched, status);
    std::vector<char> data(static_cast<size_t>(kWideCols) * kRowset * kWideWidth);
    std::vector<SQLLEN> ind(static_cast<size_t>(kWideCols) * kRowset);
    for (int c = 0; c < cols; c++)
        st.Ok(SQLBindCol(st.h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, &data[c * kRowset * kWideWidth],
                         kWideWidth, &ind[c * kRowset]),
              "SQLBindCol");
    std::string sql = "SELECT *";
    if (cols < kWideCols) {
        sql = "SELECT c1";
        for (int c = 2; c <= cols; c++) sql += ", c" + std::to_string(c);
    }
    return FetchRowsets(st, sql + " FROM bench_wide", fetched, [&](SQLULEN r) {
        for (int c = 0; c < cols; c++)
            if (ind[c * kRowset + r] > 0) sink += ind[c * kRowset + r];
    });
}

// Native C types, a rowset of kRowset rows: SLONG, text, NUMERIC (12,2),
// DOUBLE, TYPE_TIMESTAMP, text.
long long FetchTyped(SQLHDBC dbc, const std::string& table) {
    Stmt st(dbc);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(kRowset);
    UseRowset(st, &fetched, status);
    std::vector<SQLINTEGER> id(kRowset);
    std::vector<char> name(kRowset * kWidth[1]), note(kRowset * kWidth[5]);
    std::vector<SQL_NUMERIC_STRUCT> amount(kRowset);
    std::vector<double> ratio(kRowset);
    std::vector<SQL_TIMESTAMP_STRUCT> created(kRowset);
    std::vector<SQLLEN> ind[kCols];
    for (auto& v : ind) v.resize(kRowset);
    st.Ok(SQLBindCol(st.h, 1, SQL_C_SLONG, id.data(), 0, ind[0].data()), "SQLBindCol 1");
    st.Ok(SQLBindCol(st.h, 2, SQL_C_CHAR, name.data(), kWidth[1], ind[1].data()), "SQLBindCol 2");
    st.Ok(SQLBindCol(st.h, 3, SQL_C_NUMERIC, amount.data(), sizeof(SQL_NUMERIC_STRUCT), ind[2].data()),
          "SQLBindCol 3");
    // The column's own precision and scale, so that no digit is cut.
    SQLHDESC ard = SQL_NULL_HDESC;
    st.Ok(SQLGetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), "SQL_ATTR_APP_ROW_DESC");
    Check(SQLSetDescField(ard, 3, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(12), 0), SQL_HANDLE_DESC,
          ard, "SQL_DESC_PRECISION");
    Check(SQLSetDescField(ard, 3, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_HANDLE_DESC, ard,
          "SQL_DESC_SCALE");
    Check(SQLSetDescField(ard, 3, SQL_DESC_DATA_PTR, amount.data(), 0), SQL_HANDLE_DESC, ard,
          "SQL_DESC_DATA_PTR");
    st.Ok(SQLBindCol(st.h, 4, SQL_C_DOUBLE, ratio.data(), 0, ind[3].data()), "SQLBindCol 4");
    st.Ok(SQLBindCol(st.h, 5, SQL_C_TYPE_TIMESTAMP, created.data(), 0, ind[4].data()), "SQLBindCol 5");
    st.Ok(SQLBindCol(st.h, 6, SQL_C_CHAR, note.data(), kWidth[5], ind[5].data()), "SQLBindCol 6");
    return FetchRowsets(st, SelectAll(table), fetched, [&](SQLULEN r) {
        sink += id[r] + amount[r].scale + static_cast<long long>(ratio[r]) + created[r].fraction;
        if (ind[1][r] > 0) sink += ind[1][r];
        if (ind[5][r] > 0) sink += ind[5][r];
    });
}

// The other native C types, a rowset of kRowset rows: SBIGINT, SHORT,
// FLOAT and TYPE_DATE, from the bench table's values cast to those types.
constexpr const char* kNativeSelect =
    "SELECT CAST(id AS BIGINT) * 1000003, CAST(MOD(id, 32000) AS SMALLINT), CAST(ratio AS REAL), "
    "CAST(created AS DATE) FROM bench";

long long FetchNative(SQLHDBC dbc) {
    Stmt st(dbc);
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(kRowset);
    UseRowset(st, &fetched, status);
    std::vector<SQLBIGINT> big(kRowset);
    std::vector<SQLSMALLINT> small(kRowset);
    std::vector<float> real(kRowset);
    std::vector<SQL_DATE_STRUCT> day(kRowset);
    std::vector<SQLLEN> ind[4];
    for (auto& v : ind) v.resize(kRowset);
    st.Ok(SQLBindCol(st.h, 1, SQL_C_SBIGINT, big.data(), 0, ind[0].data()), "SQLBindCol 1");
    st.Ok(SQLBindCol(st.h, 2, SQL_C_SHORT, small.data(), 0, ind[1].data()), "SQLBindCol 2");
    st.Ok(SQLBindCol(st.h, 3, SQL_C_FLOAT, real.data(), 0, ind[2].data()), "SQLBindCol 3");
    st.Ok(SQLBindCol(st.h, 4, SQL_C_TYPE_DATE, day.data(), 0, ind[3].data()), "SQLBindCol 4");
    return FetchRowsets(st, kNativeSelect, fetched, [&](SQLULEN r) {
        sink += big[r] + small[r] + static_cast<long long>(real[r]) + day[r].day;
    });
}

// SQLFetch one row at a time and SQLGetData on every column.
long long FetchRows(SQLHDBC dbc) {
    Stmt st(dbc);
    st.Ok(SQLExecDirect(st.h, Sql(std::string("SELECT ") + kColumns + " FROM bench"), SQL_NTS),
          "SQLExecDirect");
    char buf[256];
    long long rows = 0;
    for (;;) {
        SQLRETURN rc = SQLFetch(st.h);
        if (rc == SQL_NO_DATA) break;
        st.Ok(rc, "SQLFetch");
        for (SQLUSMALLINT c = 1; c <= kCols; c++) {
            SQLLEN len = 0;
            st.Ok(SQLGetData(st.h, c, SQL_C_CHAR, buf, sizeof buf, &len), "SQLGetData");
            if (len > 0) sink += len;
        }
        rows++;
    }
    st.Ok(SQLCloseCursor(st.h), "SQLCloseCursor");
    return rows;
}

void Exec(SQLHDBC dbc, const char* sql) {
    Stmt st(dbc);
    st.Ok(SQLExecDirect(st.h, Sql(sql), SQL_NTS), sql);
}

void Commit(SQLHDBC dbc) {
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "SQLEndTran");
}

// Parameter arrays of `batch` rows, column-wise, in one transaction.
// Rows of the autocommit case: Derby flushes its log at every commit, which
// makes each row cost milliseconds there.
constexpr int kAutocommitRows = 3000;

long long InsertArrays(SQLHDBC dbc, int rows = kInsertRows, bool commit = true, int batch = kBatch) {
    Stmt st(dbc);
    std::vector<SQLINTEGER> id(batch);
    std::vector<char> name(batch * size_t{41}), amount(batch * size_t{16}), note(batch * size_t{101});
    std::vector<double> ratio(batch);
    std::vector<SQL_TIMESTAMP_STRUCT> created(batch);
    std::vector<SQLLEN> idInd(batch, 0), nameInd(batch), amountInd(batch), ratioInd(batch, 0),
        createdInd(batch, 0), noteInd(batch);
    std::vector<SQLUSMALLINT> status(batch);
    SQLULEN processed = 0;
    st.Attr(SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, "SQL_ATTR_PARAM_BIND_TYPE");
    st.Attr(SQL_ATTR_PARAMSET_SIZE, batch, "SQL_ATTR_PARAMSET_SIZE");
    st.AttrPtr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, "SQL_ATTR_PARAMS_PROCESSED_PTR");
    st.AttrPtr(SQL_ATTR_PARAM_STATUS_PTR, status.data(), "SQL_ATTR_PARAM_STATUS_PTR");
    st.Ok(SQLPrepare(st.h, Sql(std::string("INSERT INTO bench_ins (") + kColumns + ") VALUES (?,?,?,?,?,?)"),
                     SQL_NTS),
          "SQLPrepare");
    st.Ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0,
                           idInd.data()),
          "SQLBindParameter 1");
    st.Ok(SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name.data(), 41,
                           nameInd.data()),
          "SQLBindParameter 2");
    st.Ok(SQLBindParameter(st.h, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 2, amount.data(), 16,
                           amountInd.data()),
          "SQLBindParameter 3");
    st.Ok(SQLBindParameter(st.h, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, ratio.data(), 0,
                           ratioInd.data()),
          "SQLBindParameter 4");
    st.Ok(SQLBindParameter(st.h, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                           created.data(), 0, createdInd.data()),
          "SQLBindParameter 5");
    st.Ok(SQLBindParameter(st.h, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, note.data(), 101,
                           noteInd.data()),
          "SQLBindParameter 6");
    auto put = [](std::vector<char>& v, size_t width, int row, const std::string& s, SQLLEN& ind) {
        std::memcpy(&v[row * width], s.data(), s.size());
        v[row * width + s.size()] = '\0';
        ind = static_cast<SQLLEN>(s.size());
    };
    for (int base = 1; base <= rows; base += batch) {
        for (int r = 0; r < batch; r++) {
            int i = base + r;
            id[r] = i;
            put(name, 41, r, Name(i), nameInd[r]);
            put(amount, 16, r, Amount(i), amountInd[r]);
            ratio[r] = Ratio(i);
            created[r] = Created(i);
            std::string n = Note(i);
            if (n.empty())
                noteInd[r] = SQL_NULL_DATA;
            else
                put(note, 101, r, n, noteInd[r]);
        }
        st.Ok(SQLExecute(st.h), "SQLExecute");
        if (processed != static_cast<SQLULEN>(batch))
            throw OdbcError("SQLExecute processed " + std::to_string(processed) + " of " +
                            std::to_string(batch) + " rows");
    }
    if (commit) Commit(dbc);
    return rows;
}

// The table every row of the failing arrays collides with.
constexpr int kFailRowsMost = 4000;

void SetUpFailing(SQLHDBC dbc, bool manualCommit) {
    {
        Stmt drop(dbc);
        (void)SQLExecDirect(drop.h, Sql("DROP TABLE bench_fail"), SQL_NTS);
    }
    Exec(dbc, "CREATE TABLE bench_fail (id INTEGER PRIMARY KEY)");
    Stmt st(dbc);
    std::vector<SQLINTEGER> id(kFailRowsMost);
    for (int i = 0; i < kFailRowsMost; i++) id[i] = i + 1;
    st.Attr(SQL_ATTR_PARAMSET_SIZE, kFailRowsMost, "SQL_ATTR_PARAMSET_SIZE");
    st.Ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0, nullptr),
          "SQLBindParameter");
    st.Ok(SQLExecDirect(st.h, Sql("INSERT INTO bench_fail VALUES (?)"), SQL_NTS), "SQLExecDirect");
    if (manualCommit) Commit(dbc);
}

// An array of `rows` rows in which every row fails (duplicate key).
long long FailingArray(SQLHDBC dbc, int rows) {
    Stmt st(dbc);
    std::vector<SQLINTEGER> id(rows);
    for (int i = 0; i < rows; i++) id[i] = i + 1;
    std::vector<SQLUSMALLINT> status(rows);
    SQLULEN processed = 0;
    st.Attr(SQL_ATTR_PARAMSET_SIZE, static_cast<SQLULEN>(rows), "SQL_ATTR_PARAMSET_SIZE");
    st.AttrPtr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, "SQL_ATTR_PARAMS_PROCESSED_PTR");
    st.AttrPtr(SQL_ATTR_PARAM_STATUS_PTR, status.data(), "SQL_ATTR_PARAM_STATUS_PTR");
    st.Ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0, nullptr),
          "SQLBindParameter");
    SQLRETURN rc = SQLExecDirect(st.h, Sql("INSERT INTO bench_fail VALUES (?)"), SQL_NTS);
    long long failed = 0;
    for (SQLUSMALLINT s : status) failed += s == SQL_PARAM_ERROR ? 1 : 0;
    if (rc != SQL_ERROR || processed != static_cast<SQLULEN>(rows) || failed != rows)
        throw OdbcError("failing array: rc " + std::to_string(rc) + ", " + std::to_string(processed) +
                        " processed, " + std::to_string(failed) + " failed of " + std::to_string(rows));
#ifdef TV_BENCH_DIRECT
    // The Driver Manager takes every record of a failed call from the driver
    // before it returns; without it, the same work is the application's.
    long long records = 0, duplicates = 0;
    for (SQLSMALLINT i = 1;; i++) {
        SQLCHAR state[6] = "", msg[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLRETURN got = SQLGetDiagRec(SQL_HANDLE_STMT, st.h, i, state, &native, msg, sizeof msg, &len);
        if (got == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(got))
            throw OdbcError("failing array: SQLGetDiagRec " + std::to_string(i) + " returned " +
                            std::to_string(got));
        records++;
        duplicates += std::strcmp(reinterpret_cast<char*>(state), "23505") == 0 ? 1 : 0;
        if (i == SHRT_MAX) break;
    }
    if (duplicates != rows)
        throw OdbcError("failing array: " + std::to_string(records) + " records, " +
                        std::to_string(duplicates) + " of them 23505, for " + std::to_string(rows) +
                        " failed rows");
#endif
    return rows;
}

// A prepared single-row SELECT by key, kLookups times.
long long Lookups(SQLHDBC dbc, int lookups = kLookups) {
    Stmt st(dbc);
    SQLINTEGER key = 0;
    SQLLEN keyInd = 0;
    char data[kCols][128];
    SQLLEN ind[kCols];
    st.Ok(SQLPrepare(st.h, Sql(std::string("SELECT ") + kColumns + " FROM bench WHERE id = ?"), SQL_NTS),
          "SQLPrepare");
    st.Ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd),
          "SQLBindParameter");
    for (int c = 0; c < kCols; c++)
        st.Ok(
            SQLBindCol(st.h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c], sizeof data[c], &ind[c]),
            "SQLBindCol");
    long long rows = 0;
    for (int n = 0; n < lookups; n++) {
        key = static_cast<SQLINTEGER>((n * 7919LL) % kRows) + 1;
        st.Ok(SQLExecute(st.h), "SQLExecute");
        for (;;) {
            SQLRETURN rc = SQLFetch(st.h);
            if (rc == SQL_NO_DATA) break;
            st.Ok(rc, "SQLFetch");
            for (int c = 0; c < kCols; c++)
                if (ind[c] > 0) sink += ind[c];
            rows++;
        }
        st.Ok(SQLFreeStmt(st.h, SQL_CLOSE), "SQLFreeStmt");
    }
    return rows;
}

// A statement of exactly `bytes` bytes: an IN list that finds one row, the
// same text as JdbcBench.java's. Length alone must not decide how the
// driver compiles it.
std::string LongInText(size_t bytes) {
    std::string sql = "SELECT id FROM bench WHERE id IN (1";
    for (int i = 1; sql.size() + 12 < bytes; i++) sql += ", " + std::to_string(1000000 + i);
    sql += ")";
    sql.resize(bytes, ' ');
    return sql;
}

// `runs` executions of one long statement, each read to its end.
long long LongStatements(SQLHDBC dbc, const std::string& sql, int runs = kLongStatements) {
    Stmt st(dbc);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    st.Ok(SQLBindCol(st.h, 1, SQL_C_SLONG, &id, 0, &ind), "SQLBindCol");
    long long rows = 0;
    for (int n = 0; n < runs; n++) {
        st.Ok(SQLExecDirect(st.h, Sql(sql), SQL_NTS), "SQLExecDirect");
        for (;;) {
            SQLRETURN rc = SQLFetch(st.h);
            if (rc == SQL_NO_DATA) break;
            st.Ok(rc, "SQLFetch");
            sink += id;
            rows++;
        }
        st.Ok(SQLFreeStmt(st.h, SQL_CLOSE), "SQLFreeStmt");
    }
    return rows;
}

// --- large values ---------------------------------------------------------------

// A CLOB (ASCII characters) and BLOB of BENCH_LOB_MIB MiB (100 unless set),
// read with SQLGetData and written with SQLPutData in 1 MiB pieces; the same
// values and table as JdbcBench.java.
long long LobMib() {
    const char* v = std::getenv("BENCH_LOB_MIB");
    const long long mib = v != nullptr ? std::atoll(v) : 0;
    return mib > 0 ? mib : 100;
}
const long long kLobSize = LobMib() << 20;  // characters or bytes
// The 100 MiB values keep the table's first name.
const std::string kLobTable = LobMib() == 100 ? "bench_lob" : "bench_lob_" + std::to_string(LobMib());
constexpr SQLLEN kLobPiece = SQLLEN{1} << 20;
// The text repeats every kLobPeriod characters, the bytes every kLobPiece.
constexpr long long kLobPeriod = 1LL << 19;

char LobChar(long long i) {
    return static_cast<char>('a' + (i * 7 + i / 4099) % 26);
}
char LobByte(long long i) {
    return static_cast<char>((i * 131 + i / 997) % 256);
}

// One piece of the value in the C type's own form.
std::string LobPiece(SQLSMALLINT cType) {
    std::string p;
    if (cType == SQL_C_BINARY) {
        for (long long i = 0; i < kLobPiece; i++) p += LobByte(i);
    } else if (cType == SQL_C_WCHAR) {
        for (long long i = 0; i < kLobPiece / 2; i++) p += {LobChar(i % kLobPeriod), '\0'};
    } else {
        for (long long i = 0; i < kLobPiece; i++) p += LobChar(i % kLobPeriod);
    }
    return p;
}

// Characters or bytes read; with `firstOnly`, 1 once the first piece is in.
long long LobRead(SQLHDBC dbc, const char* column, SQLSMALLINT cType, bool firstOnly = false) {
    long long units = 0;
    {
        Stmt st(dbc);
        st.Ok(
            SQLExecDirect(st.h, Sql(std::string("SELECT ") + column + " FROM " + kLobTable + " WHERE id = 0"),
                          SQL_NTS),
            "SQLExecDirect");
        st.Ok(SQLFetch(st.h), "SQLFetch");
        std::vector<char> buf(static_cast<size_t>(kLobPiece));
        const SQLLEN terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(st.h, 1, cType, buf.data(), kLobPiece, &ind);
            if (rc == SQL_NO_DATA) break;
            st.Ok(rc, "SQLGetData");
            const SQLLEN got = rc == SQL_SUCCESS ? ind : kLobPiece - terminator;
            units += cType == SQL_C_WCHAR ? got / 2 : got;
            sink += buf[0];
            if (firstOnly) return 1;
            if (rc == SQL_SUCCESS) break;
        }
    }
    Commit(dbc);
    return units;
}

long long LobWrite(SQLHDBC dbc, const char* column, SQLSMALLINT cType, const std::string& piece) {
    {
        Stmt st(dbc);
        st.Ok(SQLPrepare(st.h, Sql("INSERT INTO " + kLobTable + " (id, " + column + ") VALUES (1, ?)"),
                         SQL_NTS),
              "SQLPrepare");
        const long long bytes = cType == SQL_C_WCHAR ? 2 * kLobSize : kLobSize;
        SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes));
        st.Ok(
            SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, cType,
                             cType == SQL_C_BINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR,
                             static_cast<SQLULEN>(kLobSize), 0, reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
            "SQLBindParameter");
        SQLRETURN rc = SQLExecute(st.h);
        if (rc != SQL_NEED_DATA) st.Ok(rc == SQL_SUCCESS ? SQL_ERROR : rc, "SQLExecute (no data asked)");
        SQLPOINTER token = nullptr;
        while ((rc = SQLParamData(st.h, &token)) == SQL_NEED_DATA)
            for (long long at = 0; at < bytes; at += static_cast<long long>(piece.size()))
                st.Ok(SQLPutData(st.h, const_cast<char*>(piece.data()), static_cast<SQLLEN>(piece.size())),
                      "SQLPutData");
        st.Ok(rc, "SQLParamData");
    }
    Commit(dbc);
    return kLobSize;
}

long long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    const size_t n = strlen(key);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, key) == 0) return std::strtoll(line.c_str() + n, nullptr, 10);
    return -1;
}

// --- open statements ------------------------------------------------------------

// Bytes in use in the process: the C heap (malloc, where the driver and the
// JVM's own structures live) plus the Java heap after a full collection.
long long MallocInUse() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

long long InUse() {
    long long java = JavaHeapInUse();
    return MallocInUse() + java;
}

struct StmtFootprint {
    double prepKb, execKb, keptKb, freeMs;
};

// `n` statements, each prepared with its parameter bound, then each executed
// with its cursor left open, then all freed oldest first (the order that
// makes a list walk per free quadratic). Memory per statement as InUse sees it.
StmtFootprint OpenStatements(SQLHDBC dbc, int n, bool manualCommit) {
    long long m0 = InUse();
    std::vector<std::unique_ptr<Stmt>> stmts;
    std::vector<SQLINTEGER> keys(n);
    stmts.reserve(n);
    for (int i = 0; i < n; i++) {
        keys[i] = (i * 7919) % kRows + 1;
        stmts.push_back(std::make_unique<Stmt>(dbc));
        const Stmt& st = *stmts.back();
        st.Ok(SQLPrepare(st.h, Sql("SELECT id, name FROM bench WHERE id = ?"), SQL_NTS), "SQLPrepare");
        st.Ok(
            SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &keys[i], 0, nullptr),
            "SQLBindParameter");
    }
    long long m1 = InUse();
    for (const auto& st : stmts) st->Ok(SQLExecute(st->h), "SQLExecute");
    long long m2 = InUse();
    auto t0 = Clock::now();
    for (auto& st : stmts) st.reset();
    double freeMs = MsSince(t0);
    if (manualCommit) Commit(dbc);
    long long m3 = InUse();
    return {(m1 - m0) / 1024.0 / n, (m2 - m1) / 1024.0 / n, (m3 - m0) / 1024.0 / n, freeMs};
}

// --- the driver ---------------------------------------------------------------

struct Env {
    SQLHENV env = SQL_NULL_HENV;
    Env() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~Env() { SQLFreeHandle(SQL_HANDLE_ENV, env); }
    SQLHDBC Connect(const std::string& dsn, const char* user = nullptr,
                    const char* password = nullptr) const {
        SQLHDBC dbc = SQL_NULL_HDBC;
        Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "SQLAllocHandle");
        auto* u = reinterpret_cast<SQLCHAR*>(const_cast<char*>(user));
        auto* p = reinterpret_cast<SQLCHAR*>(const_cast<char*>(password));
        SQLRETURN rc = SQLConnect(dbc, Sql(dsn), SQL_NTS, u, u ? SQL_NTS : 0, p, p ? SQL_NTS : 0);
        if (!SQL_SUCCEEDED(rc)) {
            std::string why = Diag(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            throw OdbcError("SQLConnect: " + why);
        }
        return dbc;
    }
};

void Disconnect(SQLHDBC dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// Milliseconds since run.sh launched this process (BENCH_T0, nanoseconds
// since the epoch), so that JVM start-up counts as it does for the JDBC side.
double SinceLaunchMs() {
    const char* t0 = std::getenv("BENCH_T0");
    if (!t0) return -1;
    long long launch = std::strtoll(t0, nullptr, 10);
    long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(now - launch) / 1e6;
}

// The cases to run; empty for all of them.
std::set<std::string> g_cases;

bool Wanted(const std::string& name) {
    return g_cases.empty() || g_cases.count(name) != 0;
}

// Times `body` (or, with selfTimed, takes the microseconds it returns).
// With cpuName, the processor time of each timed sample goes out under that name.
void TimeCase(const char* name, int warmup, int iters, const std::function<long long()>& body,
              const std::function<void()>& between = {}, bool selfTimed = false, int settleRuns = kSettleRuns,
              const char* cpuName = nullptr) {
    if (!Wanted(name)) return;
    try {
        long long rows = 0;
        // At least `warmup` runs and at least BENCH_WARM_MS, then until a run
        // is within kSettled of the fastest so far and of the one before it
        // (at most kSettleRuns more),
        // as on the JDBC side, so that the JIT has settled before anything is
        // timed: a case the compiler takes long over is otherwise timed half
        // compiled in some processes and not in others.
        const char* warmMs = std::getenv("BENCH_WARM_MS");
        auto warmUntil = Clock::now() + std::chrono::milliseconds(warmMs ? std::atoll(warmMs) : 0);
        double best = 0, last = 0, before = 0;
        auto unsettled = [&] { return last > best * kSettled || last * kSettled < before; };
        // Counted instructions do not depend on timing: exactly `warmup` runs.
        if (BENCH_UNDER_VALGRIND()) settleRuns = 0;
        for (int i = 0; i < warmup || Clock::now() < warmUntil || (i < warmup + settleRuns && unsettled());
             i++) {
            auto t0 = Clock::now();
            long long got = body();
            before = last;
            last = selfTimed ? static_cast<double>(got) / 1e3 : MsSince(t0);
            best = i == 0 || last < best ? last : best;
            if (between) between();
        }
        std::vector<double> ms, cpu;
        Calibration calib;
        BENCH_COUNT_START();
        for (int i = 0; i < iters; i++) {
            calib.Take();
            auto t0 = Clock::now();
            double c0 = CpuMs();
            long long got = body();
            cpu.push_back(CpuMs() - c0);
            ms.push_back(selfTimed ? static_cast<double>(got) / 1e3 : MsSince(t0));
            rows = selfTimed ? 1 : got;
            if (between) between();
        }
        BENCH_COUNT_STOP(name);
        calib.Take();
        Report(name, rows, ms);
        if (cpuName) Report(cpuName, rows, cpu);
        calib.Report(name);
    } catch (const OdbcError& e) {
        ReportMissing(name, e.what());
    }
}

long long PeakRssKb() {
    return StatusKb("VmHWM:");
}

// A large-value case, then how far the resident size rose above where it
// stood before the case (the peak is reset first), in MiB, as NAME_rss.
void LobCase(const char* name, int warmup, int iters, const std::function<long long()>& body,
             const std::function<void()>& between = {}) {
    if (!Wanted(name)) return;
    const long long before = StatusKb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    // One warm-up run: a run of seconds leaves the compiler nothing to settle,
    // and the disk's pace under load would keep a settling warm-up going.
    TimeCase(name, std::min(warmup, 1), iters, body, between, false, 0);
    Report((std::string(name) + "_rss").c_str(), kLobSize >> 20,
           {static_cast<double>(PeakRssKb() - before) / 1024.0});
}

// Leaves the database so that the next process to boot it replays no log in
// its timed first connect (the JVM inside the driver never shuts Derby down).
void Checkpoint(SQLHDBC dbc, bool manualCommit) {
    try {
        if (manualCommit) Commit(dbc);
        Exec(dbc, "CALL SYSCS_UTIL.SYSCS_CHECKPOINT_DATABASE()");
        if (manualCommit) Commit(dbc);
    } catch (const OdbcError& e) {
        std::fprintf(stderr, "odbc_bench: checkpoint failed: %s\n", e.what());
    }
}

// Later connections: only the connects are timed, as on the JDBC side.
// Returns microseconds per connect.
long long TimedConnects(const Env& env, const std::string& dsn) {
    double took = 0;
    for (int i = 0; i < kConnectsPerSample; i++) {
        auto t0 = Clock::now();
        SQLHDBC other = env.Connect(dsn);
        took += MsSince(t0);
        Disconnect(other);
    }
    return static_cast<long long>(took * 1e3 / kConnectsPerSample);
}

// One warm-up pass, then `iters` samples of each figure of OpenStatements.
// Bytes of the files the process holds open that are already unlinked: the
// static cursor's row cache (its data file and row index) while it is open.
long long UnlinkedFileBytes() {
    long long total = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        struct stat st {};
        if (!ec && target.find(" (deleted)") != std::string::npos && stat(fd.path().c_str(), &st) == 0)
            total += st.st_size;
    }
    return total;
}

// The static cursor's row cache over the 200,000 rows, against the bytes of
// the rows' values as text: bytes per row of each, once per process.
void StaticCacheCase(SQLHDBC dbc) {
    if (!Wanted("static_cache")) return;
    try {
        long long dataBytes = 0;
        const long long before = sink;
        const long long rows = FetchRows(dbc);
        dataBytes = sink - before;
        Stmt st(dbc);
        st.Attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, "SQL_ATTR_CURSOR_TYPE");
        const long long open = UnlinkedFileBytes();
        st.Ok(SQLExecDirect(st.h, Sql(SelectAll("bench")), SQL_NTS), "SQLExecDirect");
        st.Ok(SQLFetchScroll(st.h, SQL_FETCH_LAST, 0), "SQLFetchScroll LAST");
        const long long cache = UnlinkedFileBytes() - open;
        st.Ok(SQLCloseCursor(st.h), "SQLCloseCursor");
        Report("static_cache_file", rows, {static_cast<double>(cache) / static_cast<double>(rows)});
        Report("static_cache_data", rows, {static_cast<double>(dataBytes) / static_cast<double>(rows)});
    } catch (const OdbcError& e) {
        ReportMissing("static_cache_file", e.what());
    }
}

// kPrepares statements, each allocated, prepared with its parameter bound and
// freed again, as JdbcBench prepares, sets and closes each: what preparing
// costs apart from executing. With `describe`, the result is described as
// well, as an application that shows or binds what it prepared asks
// (SQLNumResultCols, then SQLDescribeCol of each column), against
// JdbcBench's getMetaData with the same attributes read.
long long Prepares(SQLHDBC dbc, bool describe) {
    SQLINTEGER key = 1;
    for (int i = 0; i < kPrepares; i++) {
        Stmt st(dbc);
        st.Ok(SQLPrepare(st.h, Sql("SELECT id, name FROM bench WHERE id = ?"), SQL_NTS), "SQLPrepare");
        st.Ok(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
              "SQLBindParameter");
        SQLSMALLINT cols = 0;
        if (describe) st.Ok(SQLNumResultCols(st.h, &cols), "SQLNumResultCols");
        for (SQLUSMALLINT c = 1; c <= cols; c++) {
            SQLCHAR name[64];
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            st.Ok(SQLDescribeCol(st.h, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable),
                  "SQLDescribeCol");
            sink += static_cast<long long>(nameLen + type + digits + nullable) + static_cast<long long>(size);
        }
    }
    return kPrepares;
}

// Random absolute seeks on a static (or keyset-driven) cursor held open
// over `rows` rows of `table`, a rowset of one row bound as text, kSeeks
// seeks a sample. The positions run on from sample to sample (the same
// sequence as JdbcBench), so that no sample meets the rows of the one before.
void SeekCase(SQLHDBC dbc, const char* name, const std::string& table, long long rows, int warmup, int iters,
              SQLULEN type = SQL_CURSOR_STATIC) {
    if (!Wanted(name)) return;
    try {
        Stmt st(dbc);
        st.Attr(SQL_ATTR_CURSOR_TYPE, type, "SQL_ATTR_CURSOR_TYPE");
        char data[kCols][112];
        SQLLEN ind[kCols];
        for (int c = 0; c < kCols; c++)
            st.Ok(SQLBindCol(st.h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c], kWidth[c], &ind[c]),
                  "SQLBindCol");
        st.Ok(SQLExecDirect(st.h, Sql(SelectSeekRows(table, rows)), SQL_NTS), "SQLExecDirect");
        // The cursor's rows are all read at its first fetch: not timed.
        st.Ok(SQLFetchScroll(st.h, SQL_FETCH_LAST, 0), "SQLFetchScroll LAST");
        long long n = 0;
        TimeCase(name, warmup, iters, [&] {
            for (int i = 0; i < kSeeks; i++) {
                const auto at = static_cast<SQLLEN>(++n * kSeekStep % rows + 1);
                st.Ok(SQLFetchScroll(st.h, SQL_FETCH_ABSOLUTE, at), "SQLFetchScroll ABSOLUTE");
                if (std::atoll(data[0]) != at) throw OdbcError("seek: another row came back");
                for (SQLLEN i2 : ind)
                    if (i2 > 0) sink += i2;
            }
            return static_cast<long long>(kSeeks);
        });
        st.Ok(SQLCloseCursor(st.h), "SQLCloseCursor");
    } catch (const OdbcError& e) {
        ReportMissing(name, e.what());
    }
}

void OpenStatementsCase(SQLHDBC dbc, int n, int iters, bool manualCommit) {
    std::string name = "stmts_" + std::to_string(n);
    if (!Wanted(name)) return;
    try {
        (void)OpenStatements(dbc, n, manualCommit);
        std::vector<double> prep, exec, open, kept, freeMs;
        for (int i = 0; i < iters; i++) {
            StmtFootprint f = OpenStatements(dbc, n, manualCommit);
            prep.push_back(f.prepKb);
            exec.push_back(f.execKb);
            open.push_back(f.prepKb + f.execKb);
            kept.push_back(f.keptKb);
            freeMs.push_back(f.freeMs);
        }
        Report((name + "_free").c_str(), n, freeMs);
        Report((name + "_prep").c_str(), n, prep);
        Report((name + "_exec").c_str(), n, exec);
        Report((name + "_open").c_str(), n, open);
        Report((name + "_kept").c_str(), n, kept);
    } catch (const OdbcError& e) {
        ReportMissing((name + "_free").c_str(), e.what());
    }
}

// --- scaling ---------------------------------------------------------------------

// How a cost grows with the size of the work: each kind at sizes ten times
// apart, the same work as JdbcBench.java's scale cases. They run only when
// named (run.sh's BENCH_CASES=scale names them all).
bool Named(const std::string& name) {
    return g_cases.count(name) != 0;
}

// A SELECT of one row, `bytes` bytes long: the text is padded with a
// comment, so that the database's work on it is reading it, not compiling
// more.
std::string PaddedText(size_t bytes) {
    std::string sql = "SELECT id FROM bench WHERE id = 1 /* ";
    const std::string end = " */";
    if (bytes > sql.size() + end.size()) sql.append(bytes - sql.size() - end.size(), 'x');
    return sql + end;
}

// Executions of a padded text a sample: about 2 MB of text, at least 3.
int TextRuns(size_t bytes) {
    return static_cast<int>(std::max<size_t>(3, (size_t{2} << 20) / bytes));
}

// Rows of an array case a sample: at least 10,000, whole arrays.
int ArrayRows(int batch) {
    return std::max(batch, 10000);
}

// Lookups of each thread in a sample of the connections case.
constexpr int kThreadLookups = 1000;

void ScaleCases(const Env& env, const std::string& dsn, SQLHDBC dbc, int warmup, int iters,
                bool manualCommit) {
    for (long long rows : {1000LL, 10000LL, 100000LL, 1000000LL}) {
        const std::string name = "scale_rows_" + std::to_string(rows);
        if (!Named(name)) continue;
        const std::string sql = SelectAll("bench_1m") + " WHERE id <= " + std::to_string(rows);
        TimeCase(name.c_str(), warmup, iters, [&] { return FetchBlockOf(dbc, sql); });
    }
    for (int cols : {1, 10, 50, 100, 200}) {
        const std::string name = "scale_cols_" + std::to_string(cols);
        if (Named(name)) TimeCase(name.c_str(), warmup, iters, [&] { return FetchWide(dbc, cols); });
    }
    for (size_t bytes :
         {size_t{1} << 10, size_t{10} << 10, size_t{100} << 10, size_t{1} << 20, size_t{10} << 20}) {
        const std::string name = "scale_text_" + std::to_string(bytes);
        if (!Named(name)) continue;
        const std::string sql = PaddedText(bytes);
        TimeCase(name.c_str(), warmup, iters, [&] { return LongStatements(dbc, sql, TextRuns(bytes)); });
    }
    auto empty = [&] {
        Exec(dbc, "TRUNCATE TABLE bench_ins");
        if (manualCommit) Commit(dbc);
    };
    for (int batch : {1, 10, 100, 1000, 10000, 100000}) {
        const std::string name = "scale_array_" + std::to_string(batch);
        if (!Named(name)) continue;
        try {
            empty();
            TimeCase(
                name.c_str(), warmup, iters, [&] { return InsertArrays(dbc, ArrayRows(batch), true, batch); },
                empty);
        } catch (const OdbcError& e) {
            ReportMissing(name.c_str(), e.what());
        }
    }
    for (int threads : {1, 2, 4, 8, 16, 32, 64}) {
        const std::string name = "scale_conn_" + std::to_string(threads);
        if (!Named(name)) continue;
        try {
            // The connections are made once, outside the timed runs; each
            // run starts a thread a connection, as the JDBC side does.
            std::vector<SQLHDBC> conns;
            for (int t = 0; t < threads; t++) {
                conns.push_back(env.Connect(dsn));
                (void)SQLSetConnectAttr(
                    conns.back(), SQL_ATTR_AUTOCOMMIT,
                    reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
            }
            TimeCase(name.c_str(), warmup, iters, [&] {
                std::vector<std::thread> running;
                std::vector<long long> rows(conns.size(), 0);
                std::vector<std::string> failed(conns.size());
                for (size_t t = 0; t < conns.size(); t++)
                    running.emplace_back([&, t] {
                        try {
                            rows[t] = Lookups(conns[t], kThreadLookups);
                        } catch (const OdbcError& e) {
                            failed[t] = e.what();
                        }
                    });
                long long all = 0;
                for (size_t t = 0; t < running.size(); t++) {
                    running[t].join();
                    all += rows[t];
                }
                for (const std::string& why : failed)
                    if (!why.empty()) throw OdbcError(why);
                return all;
            });
            for (SQLHDBC c : conns) {
                (void)SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
                Disconnect(c);
            }
        } catch (const OdbcError& e) {
            ReportMissing(name.c_str(), e.what());
        }
    }
}

int Run(const std::string& dsn, int warmup, int iters) {
    Env env;
    SQLHDBC dbc = env.Connect(dsn);
    double first = SinceLaunchMs();
    Report("connect_first", 1, {first});
    Calibrating();  // the walk's memory made ready before anything is timed

    TimeCase(
        "connect_later", warmup, iters, [&] { return TimedConnects(env, dsn); }, {}, true);

    bool manualCommit = SQL_SUCCEEDED(
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0));
    if (!manualCommit)
        std::fprintf(stderr,
                     "odbc_bench: autocommit cannot be switched off (%s); inserts commit per statement\n",
                     Diag(SQL_HANDLE_DBC, dbc).c_str());

    TimeCase("fetch_block", warmup, iters, [&] { return FetchBlock(dbc, "bench"); });
    TimeCase("fetch_typed", warmup, iters, [&] { return FetchTyped(dbc, "bench"); });
    TimeCase("fetch_native", warmup, iters, [&] { return FetchNative(dbc); });
    TimeCase("fetch_rows", warmup, iters, [&] { return FetchRows(dbc); });
    TimeCase("fetch_wide", warmup, iters, [&] { return FetchWide(dbc); });
    auto empty = [&] {
        Exec(dbc, "TRUNCATE TABLE bench_ins");
        if (manualCommit) Commit(dbc);
    };
    try {
        empty();
        TimeCase(
            "insert", warmup, iters, [&] { return InsertArrays(dbc); }, empty);
    } catch (const OdbcError& e) {
        ReportMissing("insert", e.what());
    }
    // The same arrays with autocommit on: what commits, and how often, is
    // the JDBC driver's executeBatch's affair on both sides.
    if (manualCommit && Wanted("insert_autocommit")) {
        auto autocommit = [&](SQLULEN on) {
            if (!SQL_SUCCEEDED(SQLSetConnectAttr(
                    dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(on)), 0)))
                throw OdbcError("SQL_ATTR_AUTOCOMMIT: " + Diag(SQL_HANDLE_DBC, dbc));
        };
        try {
            empty();
            autocommit(SQL_AUTOCOMMIT_ON);
            TimeCase(
                "insert_autocommit", warmup, iters, [&] { return InsertArrays(dbc, kAutocommitRows, false); },
                [&] { Exec(dbc, "TRUNCATE TABLE bench_ins"); });
            autocommit(SQL_AUTOCOMMIT_OFF);
        } catch (const OdbcError& e) {
            ReportMissing("insert_autocommit", e.what());
        }
    }
    StaticCacheCase(dbc);
    TimeCase("prepare", warmup, iters, [&] { return Prepares(dbc, false); });
    TimeCase("prepare_described", warmup, iters, [&] { return Prepares(dbc, true); });
    SeekCase(dbc, "seek_static", "bench", kSeekRows, warmup, iters);
    SeekCase(dbc, "seek_static_1m", "bench_1m", kBigRows, warmup, iters);
    // A keyset reads each rowset's rows again by key: a statement a seek.
    SeekCase(dbc, "seek_keyset", "bench", kSeekRows, warmup, iters, SQL_CURSOR_KEYSET_DRIVEN);
    TimeCase("small", warmup, iters, [&] { return Lookups(dbc); });
    for (size_t bytes : {1999, 2100}) {
        const std::string name = "text_" + std::to_string(bytes), sql = LongInText(bytes);
        TimeCase(name.c_str(), warmup, iters, [&] { return LongStatements(dbc, sql); });
    }
    OpenStatementsCase(dbc, 1000, iters, manualCommit);
    OpenStatementsCase(dbc, 8000, iters, manualCommit);
    ScaleCases(env, dsn, dbc, warmup, iters, manualCommit);
    if (Wanted("fail_1000") || Wanted("fail_4000")) {
        try {
            SetUpFailing(dbc, manualCommit);
            // A run whose rows all fail leaves nothing to keep, but the
            // database holds its work for them until the transaction ends:
            // ending it after each run keeps one run's cost from growing
            // with the runs before it.
            auto endRun = [&] {
                if (manualCommit) Commit(dbc);
            };
            TimeCase(
                "fail_1000", warmup, iters, [&] { return FailingArray(dbc, 1000); }, endRun, false,
                kSettleRuns, "fail_1000_cpu");
            TimeCase(
                "fail_4000", warmup, iters, [&] { return FailingArray(dbc, kFailRowsMost); }, endRun, false,
                kSettleRuns, "fail_4000_cpu");
        } catch (const OdbcError& e) {
            ReportMissing("fail_1000", e.what());
        }
    }
    if (manualCommit) {
        // Text in the library's own C type: the wide library's applications
        // speak UTF-16.
        SQLCHAR driver[256] = "";
        (void)SQLGetInfo(dbc, SQL_DRIVER_NAME, driver, sizeof driver, nullptr);
        const SQLSMALLINT text =
            strstr(reinterpret_cast<char*>(driver), "tarvexu") ? SQL_C_WCHAR : SQL_C_CHAR;
        TimeCase(
            "lob_clob_first", warmup, iters, [&] { return LobRead(dbc, "c", text, true); }, {}, false, 0);
        LobCase("lob_clob_read", warmup, iters, [&] { return LobRead(dbc, "c", text); });
        // The other kind of text (SQL_C_CHAR through the Unicode library,
        // SQL_C_WCHAR through the 8-bit one), converted piece by piece.
        LobCase("lob_clob_other", warmup, iters,
                [&] { return LobRead(dbc, "c", text == SQL_C_WCHAR ? SQL_C_CHAR : SQL_C_WCHAR); });
        LobCase("lob_blob_read", warmup, iters, [&] { return LobRead(dbc, "b", SQL_C_BINARY); });
        auto drop = [&] {
            Exec(dbc, ("DELETE FROM " + kLobTable + " WHERE id = 1").c_str());
            Commit(dbc);
        };
        if (Wanted("lob_clob_write") || Wanted("lob_blob_write")) {
            const std::string textPiece = LobPiece(text), bytesPiece = LobPiece(SQL_C_BINARY);
            drop();
            LobCase(
                "lob_clob_write", warmup, iters, [&] { return LobWrite(dbc, "c", text, textPiece); }, drop);
            LobCase(
                "lob_blob_write", warmup, iters, [&] { return LobWrite(dbc, "b", SQL_C_BINARY, bytesPiece); },
                drop);
        }
    }
    Checkpoint(dbc, manualCommit);
    Disconnect(dbc);
    const char* net = std::getenv("BENCH_NET_DSN");
    // The network cases' connection: the network client wants a user name,
    // and both sides run them with autocommit off.
    auto connectNet = [&] {
        SQLHDBC n = env.Connect(net, "app", "app");
        Check(SQLSetConnectAttr(n, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0),
              SQL_HANDLE_DBC, n, "SQL_ATTR_AUTOCOMMIT");
        return n;
    };
    if (net != nullptr && *net != '\0' && Wanted("fetch_block_net")) {
        try {
            // As JDBC's side reads them: in a transaction of its own.
            SQLHDBC n = connectNet();
            std::vector<double> own;
            TimeCase("fetch_block_net", warmup, iters, [&] {
                const double c0 = ThreadCpuMs();
                const long long rows = FetchBlock(n, "bench");
                own.push_back(ThreadCpuMs() - c0);
                return rows;
            });
            PrintThreadCpu("fetch_block_net", own, iters);
            Commit(n);
            Disconnect(n);
        } catch (const OdbcError& e) {
            ReportMissing("fetch_block_net", e.what());
        }
    }
    if (net != nullptr && *net != '\0' && Wanted("insert_net")) {
        try {
            SQLHDBC n = connectNet();
            auto emptyNet = [&] {
                Exec(n, "TRUNCATE TABLE bench_ins");
                Commit(n);
            };
            emptyNet();
            // Each run's processor time on this thread beside its time: the
            // rest is the wait for the server.
            std::vector<double> own;
            TimeCase(
                "insert_net", warmup, iters,
                [&] {
                    const double c0 = ThreadCpuMs();
                    const long long rows = InsertArrays(n);
                    own.push_back(ThreadCpuMs() - c0);
                    return rows;
                },
                emptyNet);
            PrintThreadCpu("insert_net", own, iters);
            Disconnect(n);
        } catch (const OdbcError& e) {
            ReportMissing("insert_net", e.what());
        }
    }
    return 0;
}

int Mem(const std::string& dsn, const std::string& table) {
    Env env;
    SQLHDBC dbc = env.Connect(dsn);
    // A first pass over the small table settles the JVM's compiler and the
    // caches, so the peak reflects the rows of the measured pass.
    FetchBlock(dbc, "bench");
    long long rows = FetchBlock(dbc, table);
    std::printf("RESULT mem_%s %lld %lld\n", table.c_str(), rows, PeakRssKb());
    Checkpoint(dbc, false);
    Disconnect(dbc);
    return 0;
}

// Page faults of the calling thread that needed no reading from disk.
double ThreadFaults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return static_cast<double>(use.ru_minflt);
}

int Cold(const std::string& dsn, int warmup, int iters, const std::string& name) {
    Env env;
    SQLHDBC dbc = env.Connect(dsn);
    // As in "run": the fetches go on with autocommit off.
    (void)SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    std::function<long long()> body;
    if (name == "fetch_block") body = [&] { return FetchBlock(dbc, "bench"); };
    if (name == "fetch_rows") body = [&] { return FetchRows(dbc); };
    if (!body) throw OdbcError("no cold case " + name);
    auto line = [&](const char* what, const std::vector<double>& v) {
        std::printf("%s %s_cold", what, name.c_str());
        for (double x : v) std::printf(" %.3f", x);
        std::printf("\n");
    };
    std::vector<double> warm, ms, own, process, faults;
    for (int i = 0; i < warmup; i++) {
        auto t0 = Clock::now();
        body();
        warm.push_back(MsSince(t0));
    }
    long long rows = 0;
    BENCH_COUNT_START();
    for (int i = 0; i < iters; i++) {
        auto t0 = Clock::now();
        const double c0 = ThreadCpuMs();
        const double p0 = CpuMs();
        const double f0 = ThreadFaults();
        rows = body();
        ms.push_back(MsSince(t0));
        own.push_back(ThreadCpuMs() - c0);
        process.push_back(CpuMs() - p0);
        faults.push_back(ThreadFaults() - f0);
    }
    BENCH_COUNT_STOP((name + "_cold").c_str());
    line("WARMUP", warm);
    line("THREAD_CPU", own);
    line("PROC_CPU", process);
    line("FAULTS", faults);
    line("SAMPLES", ms);
    double total = 0;
    for (double v : ms) total += v;
    Report((name + "_cold").c_str(), rows, {total});
    Disconnect(dbc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "run" && (argc == 5 || argc == 6)) {
            if (argc == 6) {
                std::stringstream list(argv[5]);
                for (std::string one; std::getline(list, one, ',');)
                    if (!one.empty()) g_cases.insert(one);
            }
            return Run(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        }
        if (mode == "mem" && argc == 4) return Mem(argv[2], argv[3]);
        if (mode == "cold" && argc == 6)
            return Cold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    } catch (const OdbcError& e) {
        std::fprintf(stderr, "odbc_bench: %s\n", e.what());
        std::printf("RESULT %s n/a %s\n",
                    mode == "mem"    ? ("mem_" + std::string(argv[3])).c_str()
                    : mode == "cold" ? (std::string(argv[5]) + "_cold").c_str()
                                     : "connect_first",
                    e.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: odbc_bench run DSN WARMUP ITERS [CASE,...] | odbc_bench mem DSN TABLE | odbc_bench cold "
        "DSN WARMUP ITERS CASE\n");
    return 2;
}
