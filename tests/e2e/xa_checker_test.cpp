// A randomized checker of the XA switch: from a seed it draws a run of
// steps that a transaction monitor and its applications take on two XA
// connections, each on a monitor thread of its own (xa_open, xa_start with
// TMNOFLAGS, TMJOIN or TMRESUME, the application's INSERT, UPDATE, DELETE
// and SELECT on the connection's handle, xa_end with TMSUCCESS, TMSUSPEND or
// TMFAIL, xa_prepare, one- and two-phase xa_commit, xa_rollback, xa_recover,
// xa_forget, xa_close, local commits and rollbacks outside a branch,
// SQLDisconnect, calls with another rmid, calls in the wrong state), and
// checks each answer against the model in xa_model.h (seeds from 200000
// also draw a third connection on a resource manager of its own, churn
// threads beside the steps, TMFAIL-close-reopen-decide and, through the
// network server, the server killed and restarted: see kThreadsFrom for
// those and for what the checker does not draw). After every step a
// plain connection through the Driver Manager reads the table: a row no
// undecided transaction can hold must show its committed value, and one it
// may hold its committed value or the lock (Derby answers a lock at once
// here); uncommitted or prepared work never shows. A difference fails with
// the seed, the step and the steps before it.
//
// TARVEX_XA_SEED=N replays seed N alone (N,M,... those seeds; in the
// tables' tests, those of the table's seeds);
// TARVEX_XA_SEEDS=COUNT runs COUNT seeds from TARVEX_XA_FIRST (default
// 1000) instead of the fixed ones, for at most TARVEX_XA_SECONDS (default
// 600) per place. TARVEX_XA_TRACE=1 prints each step as it runs.
// The same file builds alone as xa_checker_tests, also in the sanitizer
// trees: `make test-asan-xa` and `make test-tsan-xa` run the threaded
// seeds with the JVM under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/xa_model.h"
#include "fixtures/derby_place.h"
#include "fixtures/time_budget.h"
#include "fixtures/watchdog.h"
#include "fixtures/xa_library.h"
#include "fixtures/xa_process.h"

namespace {

using xa_model::CodeName;
using xa_model::kKeys;
using xa_model::kSessions;
using xa_model::Model;
using xa_model::Outcome;
using xa_model::SqlName;
using Sql = xa_model::Model::Sql;
using namespace xa_model::xopen;

// Seeds every run checks, in each place.
constexpr uint64_t kSeeds[] = {1,      4,      5,      7,      8,      9,      10,     13,     100000, 100001,
                               100002, 100003, 200000, 200001, 200003, 300000, 300001, 400000, 400001};

// A seed that found a fault, with the fault it shows.
struct Fault {
    uint64_t seed;
    const char* fault;
};

// Seeds that found faults since mended.
constexpr Fault kRegressions[] = {
    {6,
     "xa_end TMSUSPEND of a branch another monitor thread works in waited for ever in the database "
     "instead of answering XAER_PROTO"},
    {11, "ending a recovery scan that had found nothing (TMENDRSCAN) answered XAER_INVAL"},
    {12, "the same, after SQLDisconnect and a new xa_open"},
    {1000,
     "embedded, now and then: right after SQLEndTran rollback of a local INSERT the reader met the row's "
     "lock for a moment though no transaction held it (the database's own clean-up, by all signs), which the "
     "check took for a lock held for good"},
    {29,
     "embedded: after xa_close answered XAER_PROTO for local work open (and XA verbs on unknown branches), "
     "SQLEndTran commit answered SQL_SUCCESS but the row the local work deleted stayed locked (40XL1)"},
    {1065,
     "after the application's SQLDisconnect of one thread's XA connection, that thread's xa_close reached "
     "the agent connection another thread had opened since under the same agent handle and made it a "
     "plain connection: its local INSERT, autocommit off, was committed at once"},
    {1034, "the same: local work nobody committed showed to the reader (501)"},
    {1124, "the same: xa_start on the connection made plain answered XAER_RMERR"},
    {200002,
     "network, autocommit off on the XA connection: after xa_end TMFAIL answered a rollback code, "
     "SQLDisconnect answered 25000 and xa_close XAER_PROTO for good, though the connection had no work of "
     "its own (Derby's network client still counted one)"},
    {400109,
     "network, the checker's model: a two-phase commit of a branch the database had rolled back on its own "
     "answered XAER_RMFAIL with the server gone; the driver then answered XA_HEURHAZ (the commit may have "
     "been sent), which the model did not allow"},
    {400199,
     "embedded, the checker's model: a branch left to lapse had written nothing (every key held elsewhere), "
     "so the step took it for rolled back at once and its one-phase commit answered XA_OK"},
};

// Seeds that found faults while every step was drawn (nothing steered clear
// of), since mended: they run so, in every place.
constexpr Fault kUnsteeredRegressions[] = {
    {2,
     "Derby embedded: xa_start TMJOIN on a connection with local work open answered XAER_OUTSIDE but left "
     "the branch associated with that connection; xa_rollback then answered XAER_PROTO, and xa_end of it "
     "from another thread waited for ever (the run hung). Through the network server too"},
    // The network client's lost unit of work: Derby's network client counts
    // the connection as outside any unit of work once an xa_commit or
    // xa_rollback (of any branch) has answered, while the server keeps the
    // local work open; the driver now refuses those verbs while local work
    // is open.
    {14,
     "network: after xa_close answered XAER_PROTO for local work open and an xa_rollback of another "
     "branch (XAER_NOTA), SQLEndTran commit answered SQL_SUCCESS but the inserted row stayed locked"},
    {15,
     "network: after XA verbs on other branches (XAER_NOTA) on a connection with local work open, "
     "SQLEndTran commit answered SQL_SUCCESS but the inserted row stayed locked"},
    {16,
     "network: after xa_end and xa_rollback of a branch, xa_close succeeded on a connection whose local "
     "INSERT was never committed or rolled back, and the INSERT was rolled back"},
    {35,
     "network: xa_start TMJOIN of a branch ended on an XA connection since closed answered XAER_RMERR; "
     "rows stayed locked for good (shown after seed 2's hang in the same place)"},
    {3,
     "network: after xa_rollback (XAER_PROTO) with local work open and SQLEndTran commit, xa_start "
     "answered XAER_OUTSIDE: the local work was still open"},
};

// Seeds that show faults not mended yet (run by hand: DISABLED_OpenFaults).
constexpr Fault kOpenFaults[] = {{0, "none now"}};

// Seeds from a run of 150 (TARVEX_XA_FIRST=1000) that fail and are not yet
// classified as a fault of the model or of the driver (run by hand:
// DISABLED_Unclassified, which draws as the fixed seeds do).
constexpr Fault kUnclassified[] = {{0, "none now"}};

constexpr int kFormat = 4711;
constexpr int kRmid = 7;
constexpr int kStepsPerSeed = 60;
// Seeds from here on also draw what the seeds below steered clear of (XA
// calls and joins on a connection with local work open, joins through the
// network client) and close with an empty close string now and then; the
// seeds below draw exactly as they always did.
constexpr uint64_t kWidenedFrom = 100000;
// Seeds from here on also run a third XA connection on a resource manager
// of its own (rmid kOwnRmid) beside the two sharing kRmid, two churn threads
// that open, work in and decide branches of their own on kRmid all the
// while (a table of their own: the model does not see them; every answer
// must be XA_OK and every row they committed must be there), a deliberate
// xa_end TMFAIL, then SQLDisconnect or not, xa_close, xa_open and a
// decision, and, through the network server, the server killed and started
// again. Seeds from kOpenStringsFrom on also open each connection with one
// of several open strings for the same resource manager (the string, with
// a trailing ";", with XATIMEOUT=600), so that a branch may be decided
// through another open string than the one that worked in it. Seeds from
// kProcessesFrom on also draw a second monitor process (the helper
// xa_second_monitor, started once per place): through an open string of
// its own it lists the branches (a whole recovery scan) and decides some,
// mostly prepared ones (two-phase and one-phase commit, rollback, forget),
// each answer checked against the model and the table read after each.
// Embedded, where Derby boots a database in one process at a time, this
// process first ends its connections and shuts the database down (what
// was not prepared is rolled back, as when a server restarts), and the
// other process shuts it down again when it is done. The same seeds also
// leave a branch past its time-out (see Lapse): ended or prepared on a
// connection opened with XATIMEOUT=kLapseSeconds, it is rolled back by the
// database, and every later step that names it, here or in the other
// process, must answer as X/Open says: as for an unknown branch or with a
// rollback code when it was only ended, XA_HEURRB (XAER_DUPID for a new
// start) until xa_forget when it was prepared.
//
// What the checker does not draw:
// - embedded, a second process at work while this one holds connections
//   (the database is booted in one process at a time), and a second process
//   that starts branches or works in them (it recovers and decides; a
//   branch lives in the process whose connection worked in it);
// - a time-out passing while a branch is active or suspended, or at a
//   moment no step chose: the database's clock runs from xa_start in wall
//   time, so the model could no longer say what each answer must be. A
//   branch lapses only while the step waits for it, and its connection
//   closes before any other branch could start under that time-out;
// - XA_HEURHAZ (a two-phase commit whose answer was lost, then a branch
//   the database no longer knows): losing an answer needs the server frozen
//   and the committing process killed; XaMonitor's
//   ACommitWhoseAnswerWasLostIsAHazardOnceTheBranchIsGone does it;
// - DTC enlistment, in one process or several at once: it goes through
//   SQL_ATTR_ENLIST_IN_DTC with a transaction of the stand-in transaction
//   manager, which lives in each process on its own (no service shares a
//   transaction between processes) and which the libraries link but do
//   not export, so that an application loading them cannot begin a
//   transaction the driver would accept; decided by the manager's own
//   threads, it would need another model. DtcDerby tests it, in one
//   process and (SeveralProcessesEnlistAtOnce, through the network server)
//   in three at once, each with its own manager; DtcIdentifiers that
//   identifiers never repeat across processes;
// - xa_start TMNOWAIT and the asynchronous forms, xa_open/xa_close from a
//   thread in the middle of another thread's call on the same connection
//   (a monitor serialises its own calls per thread), and a JVM killed.
constexpr uint64_t kThreadsFrom = 200000;
constexpr uint64_t kOpenStringsFrom = 300000;
constexpr uint64_t kProcessesFrom = 400000;
constexpr int kOwnRmid = 9;
constexpr int kNoAnswer = -1000;  // the other process gave none
constexpr int kLapseSeconds = 3;  // the time-out of a branch left to lapse
constexpr int kChurnThreads = 2;

// A monitor thread: runs the jobs it is given one at a time, the caller
// waiting for each.
class MonitorThread {
  public:
    MonitorThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lk(m_);
              for (;;) {
                  cv_.wait(lk, [this] { return job_ || stop_; });
                  if (!job_) return;
                  lk.unlock();
                  job_();
                  lk.lock();
                  job_ = nullptr;
                  cv_.notify_all();
              }
          }) {}
    ~MonitorThread() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;

    template <typename F>
    auto Run(F f) -> decltype(f()) {
        decltype(f()) result{};
        std::unique_lock<std::mutex> lk(m_);
        job_ = [&] { result = f(); };
        cv_.notify_all();
        cv_.wait(lk, [this] { return !job_; });
        return result;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool stop_ = false;
    std::thread thread_;
};

class Rand {
  public:
    explicit Rand(uint64_t seed) : gen_(seed) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    std::mt19937_64 gen_;
};

// The places' shared pieces: the library as the monitor loads it, its two
// monitor threads, and the plain connection that reads the table.
struct Rig {
    fixture::XaLibrary& lib;
    xa_switch_t* sw;
    std::string info;  // the xa_info string: the connection string of the test's database
    SQLHDBC reader;
    MonitorThread* threads[kSessions];
    bool network;
    bool avoidOpenFaults = true;             // draw no step that shows a fault of the open-faults table
    fixture::DerbyServer* server = nullptr;  // the network server, when there is one
    fixture::XaProcess* other = nullptr;     // a second monitor process, for the seeds that draw one
    std::string letGo;                       // embedded: the connection string that shuts the database down
};

// Threads that, beside a seed's steps, each open their own resource manager
// on kRmid and run branches of their own through it on table XD: xa_start,
// INSERT, xa_end, one-phase commit or rollback, and now and then xa_close
// and xa_open. Their branches are never prepared, so a recovery scan of the
// seed never lists them. Stop() waits for them and gives the first answer
// that was not XA_OK (empty when there was none) and the rows they committed.
class Churn {
  public:
    Churn(Rig& rig, uint64_t seed) : rig_(rig) {
        for (int t = 0; t < kChurnThreads; ++t)
            threads_.emplace_back([this, seed, t] { Run(seed * 16 + static_cast<uint64_t>(t), t); });
    }
    ~Churn() { (void)Stop(); }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    std::string Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        std::lock_guard<std::mutex> g(m_);
        return failure_;
    }
    int committed() const { return committed_; }

  private:
    void Run(uint64_t seed, int t) {
        std::mt19937_64 rnd(seed);
        std::string info = rig_.info;
        SQLHDBC dbc = SQL_NULL_HDBC;
        bool open = false;
        for (int i = 0; !stop_; ++i) {
            if (!open) {
                if (!Check("xa_open", rig_.sw->xa_open_entry(info.data(), kRmid, TMNOFLAGS))) break;
                if (rig_.lib.getXaConnect(&dbc) != SQL_SUCCESS) {
                    Failed("SQLGetXaConnect after xa_open failed");
                    break;
                }
                open = true;
            }
            xid_t x{};
            x.formatID = kFormat + 1;
            std::string g = "churn" + std::to_string(seed) + "-" + std::to_string(i);
            x.gtrid_length = static_cast<long>(g.size());
            x.bqual_length = 1;
            memcpy(x.data, g.data(), g.size());
            x.data[g.size()] = 'c';
            const bool commit = rnd() % 2 == 0;
            if (!Check("xa_start", rig_.sw->xa_start_entry(&x, kRmid, TMNOFLAGS))) break;
            std::string state;
            if (rig_.lib.Exec(dbc, "INSERT INTO XD VALUES (" + std::to_string(t) + ")", &state) !=
                SQL_SUCCESS) {
                Failed("INSERT in a churn branch failed: " + state);
                break;
            }
            if (!Check("xa_end", rig_.sw->xa_end_entry(&x, kRmid, TMSUCCESS))) break;
            if (commit) {
                if (!Check("xa_commit", rig_.sw->xa_commit_entry(&x, kRmid, TMONEPHASE))) break;
                ++committed_;
            } else if (!Check("xa_rollback", rig_.sw->xa_rollback_entry(&x, kRmid, TMNOFLAGS))) {
                break;
            }
            if (rnd() % 20 == 0) {
                if (!Check("xa_close", rig_.sw->xa_close_entry(info.data(), kRmid, TMNOFLAGS))) break;
                open = false;
            }
        }
        if (open) (void)rig_.sw->xa_close_entry(info.data(), kRmid, TMNOFLAGS);
    }
    bool Check(const char* what, int rc) {
        if (rc == XA_OK) return true;
        Failed(std::string(what) + " gave " + CodeName(rc));
        return false;
    }
    void Failed(const std::string& why) {
        std::lock_guard<std::mutex> g(m_);
        if (failure_.empty()) failure_ = "a churn thread's " + why;
    }

    Rig& rig_;
    std::atomic<bool> stop_{false};
    std::atomic<int> committed_{0};
    std::mutex m_;
    std::string failure_;
    std::vector<std::thread> threads_;
};

class SeedRun {
  public:
    SeedRun(uint64_t seed, Rig& rig)
        : seed_(seed),
          rnd_(seed),
          rig_(rig),
          avoid_(rig.avoidOpenFaults && seed < kWidenedFrom),
          threads_(seed >= kThreadsFrom),
          processes_(seed >= kProcessesFrom && rig.other != nullptr),
          sessions_(threads_ ? kSessions : 2) {
        for (auto& i : infos_) i = rig.info;
        model_.network = rig.network;
    }

    // The report of a failing seed, empty when it passed.
    std::string Go() {
        if (!Empty()) return Report();
        if (threads_) churn_ = std::make_unique<Churn>(rig_, seed_);
        const bool trace = getenv("TARVEX_XA_TRACE") != nullptr;
        for (int i = 0; i < kStepsPerSeed && failure_.empty(); ++i) {
            Step();
            if (trace && !log_.empty()) {
                printf("     %s\n", log_.back().c_str());
                fflush(stdout);
            }
            if (failure_.empty()) CheckTable();
        }
        StopChurn();
        if (failure_.empty()) Finish();
        std::string report = failure_.empty() ? "" : Report();
        Scrub();
        return report;
    }
    int Steps() const { return static_cast<int>(log_.size()); }

  private:
    uint64_t seed_;
    Rand rnd_;
    Rig& rig_;
    bool avoid_;      // draw no step that showed a fault of the old open-faults table
    bool threads_;    // a third connection, churn, TMFAIL-close-reopen-decide, server restarts
    bool processes_;  // a second monitor process
    int sessions_;
    std::unique_ptr<Churn> churn_;
    int churned_ = 0;  // rows the churn threads committed in stopped rounds
    Model model_;
    std::string infos_[kSessions];
    SQLHDBC dbc_[kSessions] = {SQL_NULL_HDBC, SQL_NULL_HDBC, SQL_NULL_HDBC};

    // The connection's resource manager: the third has one of its own.
    int Rmid(int s) const { return s == 2 ? kOwnRmid : kRmid; }

    // Stops the churn threads and checks what they did: every answer XA_OK,
    // and every row they committed in the table.
    void StopChurn() {
        if (!churn_) return;
        const std::string why = churn_->Stop();
        churned_ += churn_->committed();
        churn_.reset();
        if (!why.empty()) return Fail(why);
        const std::string count =
            Unlocked([this] { return fixture::IntList(rig_.reader, "SELECT COUNT(*) FROM XD"); });
        if (count != std::to_string(churned_))
            Fail("table XD holds " + count + " rows, the churn threads committed " +
                 std::to_string(churned_));
    }
    int nextBranch_ = 1;
    std::vector<std::string> log_;
    std::string failure_;

    std::string Report() const {
        std::ostringstream o;
        o << "seed " << seed_ << " (replay: TARVEX_XA_SEED=" << seed_ << ")\n";
        for (size_t i = 0; i < log_.size(); ++i) o << "  " << i << ": " << log_[i] << "\n";
        o << "  FAILED at step " << (log_.empty() ? 0 : log_.size() - 1) << ": " << failure_;
        return o.str();
    }
    void Fail(const std::string& why) {
        if (failure_.empty()) failure_ = why;
    }

    // ---- identifiers

    xid_t Xid(int n) const {
        xid_t x{};
        x.formatID = kFormat;
        std::string g = "s" + std::to_string(seed_) + "-" + std::to_string(n);
        x.gtrid_length = static_cast<long>(g.size());
        x.bqual_length = 1;
        memcpy(x.data, g.data(), g.size());
        x.data[g.size()] = 'b';
        return x;
    }
    // The branch number of a recovered identifier; -1 for one not of this run.
    int BranchOf(const xid_t& x) const {
        std::string prefix = "s" + std::to_string(seed_) + "-";
        std::string g(x.data, static_cast<size_t>(x.gtrid_length));
        if (x.formatID != kFormat || x.bqual_length != 1 || g.rfind(prefix, 0) != 0) return -1;
        return atoi(g.c_str() + prefix.size());
    }

    // ---- calls on a monitor thread

    template <typename F>
    auto On(int s, F f) {
        return rig_.threads[s]->Run(f);
    }

    // Checks an answer against those the model allows and adopts the one
    // seen; false when none matches.
    bool Adopt(const std::string& what, int code, const std::vector<Outcome>& allowed,
               const std::string& state = "", bool odbc = false) {
        auto name = [odbc](int c) { return odbc ? SqlName(c) : CodeName(c); };
        std::string expected;
        for (const Outcome& o : allowed) {
            expected +=
                (expected.empty() ? "" : " or ") + name(o.code) + (o.state.empty() ? "" : " " + o.state);
            if (!xa_model::Matches(code, o.code)) continue;
            if (!o.state.empty() && o.state != state) continue;
            if (o.apply) o.apply(model_);
            log_.back() += " -> " + name(code);
            return true;
        }
        Fail(what + " gave " + name(code) + (state.empty() ? "" : " " + state) + ", expected " + expected);
        return false;
    }

    void Note(const std::string& what) {
        if (getenv("TARVEX_XA_TRACE") != nullptr) {
            printf("  %zu: %s\n", log_.size(), what.c_str());
            fflush(stdout);
        }
        log_.push_back(what);
    }

    // ---- the steps

    // A branch number to name: mostly one the model knows, else a new one.
    int DrawBranch(bool fresh) {
        std::vector<int> known;
        for (const auto& [n, b] : model_.branches) known.push_back(n);
        if (!fresh && !known.empty() && rnd_.Chance(85)) return rnd_.Pick(known);
        if (rnd_.Chance(10) && nextBranch_ > 1) return rnd_.Int(1, nextBranch_ - 1);  // decided already
        return nextBranch_++;
    }

    void Step() {
        const int s = rnd_.Int(0, sessions_ - 1);
        const xa_model::Session& ss = model_.sessions[s];
        if (threads_) {
            if (rnd_.Chance(2)) return Restart();
            if (processes_ && rnd_.Chance(3)) return Elsewhere();
            if (processes_ && rnd_.Chance(2)) return Lapse(s);
            if (ss.open && !ss.gone && rnd_.Chance(6)) return FailedBranchDecided(s);
        }
        if (!ss.open) {
            if (rnd_.Chance(85)) return Open(s);
            return Verb(s, rnd_.Int(0, 7));  // a verb of a closed connection: XAER_RMERR
        }
        if (ss.gone) {
            if (ss.stale && rnd_.Chance(30)) return EndTran(s, false);
            if (rnd_.Chance(60)) return Close(s);
            return Verb(s, rnd_.Int(0, 7));
        }
        const int r = rnd_.Int(1, 100);
        if (avoid_ && rig_.network && LocalWorkOpen(s)) {
            // Through the network client, XA calls on a connection with local
            // work open lose track of that work (see the open faults).
            if (r <= 60) return Work(s);
            if (r <= 90) return EndTran(s, rnd_.Chance(50));
            return Disconnect(s);
        }
        if (r <= 30) return Work(s);
        if (r <= 38) return Verb(s, 0);  // start
        if (r <= 46) return Verb(s, 1);  // end
        if (r <= 52) return Verb(s, 2);  // prepare
        if (r <= 58) return Verb(s, 3);  // commit
        if (r <= 63) return Verb(s, 4);  // rollback
        if (r <= 66) return Verb(s, 5);  // recover
        if (r <= 68) return Verb(s, 6);  // forget
        if (r <= 70) return Verb(s, 7);  // another rmid
        if (r <= 76) return EndTran(s, rnd_.Chance(50));
        if (r <= 80) return Disconnect(s);
        if (r <= 85) return avoid_ && LocalWorkOpen(s) ? EndTran(s, rnd_.Chance(50)) : Close(s);
        if (r <= 88) return Open(s);
        return Work(s);
    }

    // `given`: the open string of a new connection, else drawn.
    void Open(int s, const std::string& given = "") {
        xa_model::Session& ss = model_.sessions[s];
        const bool wasOpen = ss.open;
        const bool autocommit = rnd_.Chance(40);
        std::string& info = infos_[s];
        if (!wasOpen) info = given.empty() ? OpenString() : given;
        Note("c" + std::to_string(s) + " xa_open" +
             (wasOpen      ? ""
              : autocommit ? " (autocommit)"
                           : "") +
             (info == rig_.info ? "" : " \"..." + info.substr(rig_.info.size()) + "\""));
        SQLHDBC dbc = SQL_NULL_HDBC;
        int rc = On(s, [&] {
            int r = rig_.sw->xa_open_entry(info.data(), Rmid(s), TMNOFLAGS);
            if (r == XA_OK && rig_.lib.getXaConnect(&dbc) != SQL_SUCCESS) dbc = SQL_NULL_HDBC;
            return r;
        });
        if (!Adopt("xa_open", rc, {{XA_OK}})) return;
        if (wasOpen) return;
        if (dbc == SQL_NULL_HDBC) return Fail("SQLGetXaConnect gave no handle after xa_open");
        dbc_[s] = dbc;
        ss = xa_model::Session{};
        ss.open = true;
        ss.autocommit = autocommit;
        if (autocommit) return;
        SQLRETURN set = On(s, [&] {
            return rig_.lib.setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
        });
        if (set != SQL_SUCCESS) Fail("autocommit off on the XA connection gave " + SqlName(set));
    }

    // The open string of a new connection: from kOpenStringsFrom on, one of
    // several for the same resource manager.
    std::string OpenString() {
        if (seed_ < kOpenStringsFrom) return rig_.info;
        return rig_.info + rnd_.Pick(std::vector<std::string>{"", ";", ";XATIMEOUT=600"});
    }

    void Close(int s) {
        // An empty close string closes the thread's resource manager too.
        const bool blank = seed_ >= kWidenedFrom && rnd_.Chance(20);
        Note("c" + std::to_string(s) + " xa_close" + (blank ? " \"\"" : ""));
        std::vector<Outcome> allowed =
            model_.sessions[s].open ? model_.Close(s) : std::vector<Outcome>{{XAER_RMERR}};
        char empty[1] = "";
        int rc = On(
            s, [&] { return rig_.sw->xa_close_entry(blank ? empty : infos_[s].data(), Rmid(s), TMNOFLAGS); });
        if (!Adopt("xa_close", rc, allowed) || model_.sessions[s].open) return;
        dbc_[s] = SQL_NULL_HDBC;
        SQLHDBC after = SQL_NULL_HDBC;
        if (On(s, [&] { return rig_.lib.getXaConnect(&after); }) != SQL_ERROR)
            Fail("SQLGetXaConnect still gives a handle after xa_close");
    }

    void Disconnect(int s) {
        Note("c" + std::to_string(s) + " SQLDisconnect");
        std::vector<Outcome> allowed = model_.Disconnect(s);
        std::string state;
        SQLRETURN rc = On(s, [&] {
            SQLRETURN r = rig_.lib.disconnect(dbc_[s]);
            if (r == SQL_ERROR) state = rig_.lib.State(dbc_[s]);
            return r;
        });
        Adopt("SQLDisconnect", rc, allowed, state, true);
    }

    void EndTran(int s, bool commit) {
        Note("c" + std::to_string(s) + " SQLEndTran " + (commit ? "commit" : "rollback"));
        SQLRETURN rc = On(
            s, [&] { return rig_.lib.endTran(SQL_HANDLE_DBC, dbc_[s], commit ? SQL_COMMIT : SQL_ROLLBACK); });
        Adopt("SQLEndTran", rc, model_.EndTran(s, commit), "", true);
    }

    // One XA verb: 0 start, 1 end, 2 prepare, 3 commit, 4 rollback, 5
    // recover, 6 forget, 7 any of them with an rmid the thread did not open.
    void Verb(int s, int verb) {
        const xa_model::Session& ss = model_.sessions[s];
        const bool reachable = ss.open && !ss.gone && verb != 7;
        int rmid = Rmid(s);
        if (verb == 7) {
            rmid = kRmid + 1;
            verb = rnd_.Int(0, 6);
        }
        if (verb == 5) return Recover(s, rmid, reachable);
        static const char* const names[] = {"xa_start",    "xa_end", "xa_prepare", "xa_commit",
                                            "xa_rollback", "",       "xa_forget"};
        long flags = TMNOFLAGS;
        int n = 0;
        std::string flagName;
        if (verb == 0) {
            const int f = rnd_.Int(1, 10);
            flags = f <= 6 ? TMNOFLAGS : f <= 8 ? TMRESUME : TMJOIN;
            n = DrawBranch(flags == TMNOFLAGS && rnd_.Chance(80));
            if (flags != TMNOFLAGS && reachable &&
                (!SafeToAssociate(s, n, flags) || (avoid_ && LocalWorkOpen(s))))
                flags = TMNOFLAGS;
            if (flags == TMJOIN && avoid_ && rig_.network) flags = TMNOFLAGS;
            flagName = flags == TMNOFLAGS ? "" : flags == TMRESUME ? " TMRESUME" : " TMJOIN";
        } else if (verb == 1) {
            const int f = rnd_.Int(1, 10);
            flags = f <= 6 ? TMSUCCESS : f <= 9 ? TMSUSPEND : TMFAIL;
            flagName = flags == TMSUCCESS ? " TMSUCCESS" : flags == TMSUSPEND ? " TMSUSPEND" : " TMFAIL";
            n = ss.associated && rnd_.Chance(75) ? *ss.associated : DrawBranch(false);
        } else {
            n = DrawBranch(false);
            if (verb == 3 && rnd_.Chance(45)) {
                flags = TMONEPHASE;
                flagName = " TMONEPHASE";
            }
        }
        Note("c" + std::to_string(s) + " " + names[verb] + " b" + std::to_string(n) + flagName +
             (rmid != Rmid(s) ? " (another rmid)" : ""));
        std::vector<Outcome> allowed;
        if (!ss.open || rmid != Rmid(s)) {
            allowed = {{XAER_RMERR}};
        } else if (ss.gone && !ss.lost) {
            // Disconnected by the application: the resource manager is
            // unavailable (or the switch refuses an end of a branch another
            // thread works in).
            allowed = {{XAER_RMFAIL}, {XAER_PROTO}};
        } else if (ss.gone) {
            // Refused below the switch, or by the switch when another
            // thread works in the branch.
            // A lost connection's failure is now known to the driver.
            allowed = {
                {XAER_INVAL},
                {XAER_RMERR},
                {XAER_RMFAIL, [s](Model& m) { m.sessions[s].stale = false, m.sessions[s].staleBranch = 0; }},
                {XAER_PROTO}};
            // Work of its own the driver saw before the server went: a start
            // is refused for it before anything meets the lost connection.
            if (ss.lost) allowed.push_back({XAER_OUTSIDE});
        } else {
            switch (verb) {
                case 0:
                    allowed = model_.Start(s, n, flags);
                    break;
                case 1:
                    allowed = model_.End(s, n, flags);
                    break;
                case 2:
                    allowed = model_.Prepare(n);
                    break;
                case 3:
                    allowed = model_.Commit(s, n, flags);
                    break;
                case 4:
                    allowed = model_.Rollback(s, n);
                    break;
                default:
                    allowed = model_.Forget(n);
                    break;
            }
        }
        xid_t x = Xid(n);
        int rc = On(s, [&] {
            xa_switch_t* sw = rig_.sw;
            auto entry = verb == 0   ? sw->xa_start_entry
                         : verb == 1 ? sw->xa_end_entry
                         : verb == 2 ? sw->xa_prepare_entry
                         : verb == 3 ? sw->xa_commit_entry
                         : verb == 4 ? sw->xa_rollback_entry
                                     : sw->xa_forget_entry;
            return entry(&x, rmid, flags);
        });
        if (Adopt(names[verb], rc, allowed) && verb == 3) Lost(n, flags, rc);
    }

    // A two-phase commit that failed with the connection may have been sent
    // and its answer lost.
    void Lost(int n, long flags, int rc) {
        if (rc == XAER_RMFAIL && (flags & TMONEPHASE) == 0) model_.CommitLost(n);
    }

    // Joining or resuming a branch that another thread works in waits in
    // the database until that thread lets it go: the run would wait for
    // itself.
    bool SafeToAssociate(int s, int n, long flags) const {
        auto found = model_.branches.find(n);
        if (found == model_.branches.end()) return true;
        const xa_model::Branch& b = found->second;
        if (b.state == xa_model::State::kActive) return b.session == s;
        if (b.state == xa_model::State::kSuspended) return flags == TMRESUME || b.session == s;
        return true;
    }

    // Derby answers a join or resume on a connection with local work open
    // with XAER_OUTSIDE but keeps the branch associated with it: the branch
    // can then be neither rolled back (XAER_PROTO) nor ended from another
    // thread (it waits for ever). Runs steer clear of it but for the open
    // faults.
    bool LocalWorkOpen(int s) const {
        const xa_model::Session& ss = model_.sessions[s];
        return !ss.autocommit && ss.local.Pending();
    }

    // A whole recovery scan in batches of a drawn size: every prepared
    // branch, each once, and nothing else. Without a scan started, reading
    // on is refused.
    void Recover(int s, int rmid, bool reachable) {
        const int batch = rnd_.Pick(std::vector<int>{1, 2, 16});
        const bool unstarted = rnd_.Chance(15);
        Note("c" + std::to_string(s) + " xa_recover" + (unstarted ? " without a scan" : "") + " by " +
             std::to_string(batch) + (rmid != Rmid(s) ? " (another rmid)" : ""));
        const xa_model::Session& ss = model_.sessions[s];
        if (!reachable || unstarted) {
            xid_t found[16] = {};
            int rc = On(s, [&] { return rig_.sw->xa_recover_entry(found, batch, rmid, TMNOFLAGS); });
            // A disconnected connection: the resource manager is unavailable.
            const int refused = !ss.open || rmid != Rmid(s) ? XAER_RMERR
                                : ss.gone && !ss.lost       ? XAER_RMFAIL
                                                            : XAER_INVAL;
            std::vector<Outcome> allowed{{refused}};
            Adopt("xa_recover", rc, allowed);
            return;
        }
        std::vector<int> seen;
        std::string problem;
        On(s, [&] {
            xid_t found[16] = {};
            long flags = TMSTARTRSCAN;
            for (int round = 0; round < 64; ++round) {
                int n = rig_.sw->xa_recover_entry(found, batch, rmid, flags);
                if (n < 0 || n > batch) {
                    problem = "xa_recover gave " + CodeName(n);
                    return 0;
                }
                for (int i = 0; i < n; ++i) seen.push_back(BranchOf(found[i]));
                if (n < batch) break;
                flags = TMNOFLAGS;
            }
            if (int end = rig_.sw->xa_recover_entry(found, 0, rmid, TMENDRSCAN); end != 0)
                problem = "xa_recover ending the scan gave " + CodeName(end);
            return 0;
        });
        ListedAsPrepared(seen, problem);
    }

    // A recovery scan lists every prepared branch once, and nothing else.
    void ListedAsPrepared(const std::vector<int>& seen, const std::string& problem) {
        std::set<int> expected = model_.Prepared();
        std::string got, want;
        for (int n : seen) got += (got.empty() ? "" : " ") + ("b" + std::to_string(n));
        for (int n : expected) want += (want.empty() ? "" : " ") + ("b" + std::to_string(n));
        log_.back() += " -> [" + got + "]";
        if (!problem.empty()) return Fail(problem);
        std::vector<int> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        if (std::vector<int>(expected.begin(), expected.end()) != sorted)
            Fail("xa_recover listed [" + got + "], expected the prepared branches [" + want + "]");
    }

    // The application's statement on the XA connection's handle, in the
    // branch the connection works in or its local transaction. It names
    // only rows no other undecided transaction holds: the database would
    // answer its lock with a time-out that ends the transaction.
    // `write`: a write that takes its row's lock (an UPDATE of a row there,
    // an INSERT of one that is not).
    void Work(int s, bool write = false) {
        const xa_model::Work& unit = model_.UnitOf(s);
        const std::set<int> held = model_.HeldBy(&unit);
        std::vector<int> free;
        for (int k = 1; k <= kKeys; ++k)
            if (held.count(k) == 0) free.push_back(k);
        if (free.empty()) return Verb(s, 1);
        const int key = rnd_.Pick(free);
        const int value = rnd_.Int(1, 999);
        const int r = rnd_.Int(1, 100);
        Sql kind = r <= 35 ? Sql::kInsert : r <= 60 ? Sql::kUpdate : r <= 75 ? Sql::kDelete : Sql::kSelect;
        if (kind == Sql::kSelect && held.empty() && rnd_.Chance(50)) kind = Sql::kSelectAll;
        if (write) kind = xa_model::Model::Seen(model_.committed, unit, key) ? Sql::kUpdate : Sql::kInsert;
        std::string sql;
        switch (kind) {
            case Sql::kInsert:
                sql = "INSERT INTO XC VALUES (" + std::to_string(key) + ", " + std::to_string(value) + ")";
                break;
            case Sql::kUpdate:
                sql = "UPDATE XC SET V = " + std::to_string(value) + " WHERE ID = " + std::to_string(key);
                break;
            case Sql::kDelete:
                sql = "DELETE FROM XC WHERE ID = " + std::to_string(key);
                break;
            case Sql::kSelect:
                sql = "SELECT ID, V FROM XC WHERE ID = " + std::to_string(key);
                break;
            case Sql::kSelectAll:
                sql = "SELECT ID, V FROM XC ORDER BY ID";
                break;
        }
        const xa_model::Session& ss = model_.sessions[s];
        Note("c" + std::to_string(s) + " " + sql + " in " +
             (ss.associated ? "b" + std::to_string(*ss.associated) : std::string("its local transaction")));
        Model::Answer expected = model_.Statement(s, kind, key, value);
        std::string got = On(s, [&] { return Statement(dbc_[s], sql); });
        log_.back() += " -> " + got;
        if (got != expected.text)
            return Fail(sql + " gave \"" + got + "\", expected \"" + expected.text + "\"");
        expected.apply(model_);
    }

    // What a statement answered: the rows of a query ("1=5 3=7"), the rows
    // a write changed ("1 rows"), or the error's SQLSTATE.
    std::string Statement(SQLHDBC dbc, const std::string& sql) {
        std::string state, rows;
        SQLLEN count = -1;
        SQLRETURN rc = rig_.lib.Exec(dbc, sql, &state, [&](SQLHSTMT st) -> SQLRETURN {
            if (sql.rfind("SELECT", 0) != 0) return rig_.lib.rowCount(st, &count);
            SQLRETURN f;
            while ((f = rig_.lib.fetch(st)) == SQL_SUCCESS) {
                SQLINTEGER id = 0, v = 0;
                SQLLEN ind = 0;
                rig_.lib.getData(st, 1, SQL_C_SLONG, &id, 0, &ind);
                rig_.lib.getData(st, 2, SQL_C_SLONG, &v, 0, &ind);
                rows += (rows.empty() ? "" : " ") + std::to_string(id) + "=" + std::to_string(v);
            }
            return f == SQL_NO_DATA ? static_cast<SQLRETURN>(SQL_SUCCESS) : f;
        });
        if (rc == SQL_ERROR) return "SQL_ERROR " + state;
        if (sql.rfind("SELECT", 0) == 0 && rc == SQL_SUCCESS) return rows;
        // ODBC 3 answers SQL_NO_DATA for a write that changed no row.
        if (rc == SQL_NO_DATA) return "0 rows";
        if (rc == SQL_SUCCESS) return std::to_string(count) + " rows";
        return SqlName(rc);
    }

    // ---- the table as the plain connection reads it

    // Each row no undecided transaction can hold shows its committed value;
    // one that may be held shows that or the lock.
    void CheckTable() {
        const std::set<int> held = model_.HeldBy(nullptr);
        if (held.empty()) {
            std::string rows = Unlocked(
                [this] { return fixture::IdNameRows(rig_.reader, "SELECT ID, V FROM XC ORDER BY ID"); });
            std::string want;
            for (const auto& [k, v] : model_.committed)
                want += (want.empty() ? "" : " ") + std::to_string(k) + ":" + std::to_string(v);
            if (rows != want) Fail("the table holds \"" + rows + "\", committed is \"" + want + "\"");
            return;
        }
        for (int k = 1; k <= kKeys; ++k) {
            std::string got =
                fixture::IntList(rig_.reader, ("SELECT V FROM XC WHERE ID = " + std::to_string(k)).c_str());
            auto c = model_.committed.find(k);
            std::string want = c == model_.committed.end() ? "" : std::to_string(c->second);
            if (got == want || (held.count(k) != 0 && got == "40XL1")) continue;
            if (held.count(k) == 0)
                got = Unlocked([&] {
                    return fixture::IntList(rig_.reader,
                                            ("SELECT V FROM XC WHERE ID = " + std::to_string(k)).c_str());
                });
            if (got == want) continue;
            return Fail("the row of key " + std::to_string(k) + " reads \"" + got + "\", committed is \"" +
                        want + "\"" + (held.count(k) ? " (or a lock)" : " and no transaction holds it"));
        }
    }

    // A read again while it meets a lock, for at most two seconds: right
    // after a rollback the database may hold a row's lock for a moment
    // where no transaction holds it (its own clean-up of the row). A lock
    // that outlasts that is a transaction's.
    template <typename Read>
    std::string Unlocked(Read read) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(fixture::Seconds(30));
        std::string got = read();
        while (got == "40XL1" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            got = read();
        }
        return got;
    }

    bool Empty() {
        std::string rows = fixture::IdNameRows(rig_.reader, "SELECT ID, V FROM XC ORDER BY ID");
        if (rows.empty()) return true;
        failure_ = "the table was not empty at the start: " + rows;
        return false;
    }

    // ---- the end of a run

    // Ends every branch and connection the way the model says they end,
    // rolls back what is left from a fresh connection, and checks that
    // nothing is left for recovery and the table holds what was committed.
    void Finish() {
        Note("finish");
        CloseAll();
        if (!failure_.empty()) return;
        Open(0);
        for (auto& [n, b] : std::map<int, xa_model::Branch>(model_.branches)) Call(0, 4, n, TMNOFLAGS);
        // Completed on their own, they stay until forgotten.
        for (auto& [n, b] : std::map<int, xa_model::Branch>(model_.branches)) Call(0, 5, n, TMNOFLAGS);
        if (!model_.branches.empty() && failure_.empty()) Fail("branches left after rolling back");
        Recover(0, Rmid(0), true);
        Close(0);
        if (failure_.empty()) CheckTable();
    }

    // Ends every connection's association and work of its own as the model
    // says they end, and closes it; branches ended or prepared stay.
    void CloseAll() {
        for (int s = 0; s < sessions_ && failure_.empty(); ++s) CloseClean(s);
    }
    void CloseClean(int s) {
        {
            xa_model::Session& ss = model_.sessions[s];
            if (!ss.open) return;
            // A connection lost with the server: a call meets it first.
            if (ss.stale) EndTran(s, false);
            if (ss.staleBranch != 0) Call(s, 1, ss.staleBranch, TMSUCCESS);
            if (ss.stale) EndTran(s, false);
            if (!ss.gone) {
                if (ss.associated) Call(s, 1, *ss.associated, TMSUCCESS);
                // Local work ends first: a resume would meet it (XAER_OUTSIDE).
                if (!ss.autocommit) EndTran(s, false);
                for (auto& [n, b] : std::map<int, xa_model::Branch>(model_.branches))
                    if (b.state == xa_model::State::kSuspended && b.session == s) {
                        Call(s, 0, n, TMRESUME);
                        Call(s, 1, n, TMSUCCESS);
                    }
            }
            Close(s);
            if (ss.open) Fail("the connection stayed open");
        }
    }

    // A verb of Verb's numbering on branch n, as the model allows it.
    void Call(int s, int verb, int n, long flags) {
        static const char* const names[] = {"xa_start",  "xa_end",      "xa_prepare",
                                            "xa_commit", "xa_rollback", "xa_forget"};
        if (!failure_.empty()) return;
        const std::string flagName = flags == TMFAIL       ? " TMFAIL"
                                     : flags == TMONEPHASE ? " TMONEPHASE"
                                     : flags == TMRESUME   ? " TMRESUME"
                                                           : "";
        Note("c" + std::to_string(s) + " " + names[verb] + " b" + std::to_string(n) + flagName);
        xid_t x = Xid(n);
        const xa_model::Session& ss = model_.sessions[s];
        std::vector<Outcome> allowed = ss.gone     ? std::vector<Outcome>{{XAER_RMFAIL,
                                                                           [s](Model& m) {
                                                                           m.sessions[s].stale = false,
                                                                           m.sessions[s].staleBranch = 0;
                                                                       }},
                                                                          {XAER_PROTO}}
                                       : verb == 0 ? model_.Start(s, n, flags)
                                       : verb == 1 ? model_.End(s, n, flags)
                                       : verb == 2 ? model_.Prepare(n)
                                       : verb == 3 ? model_.Commit(s, n, flags)
                                       : verb == 4 ? model_.Rollback(s, n)
                                                   : model_.Forget(n);
        int rc = On(s, [&] {
            auto entry = verb == 0   ? rig_.sw->xa_start_entry
                         : verb == 1 ? rig_.sw->xa_end_entry
                         : verb == 2 ? rig_.sw->xa_prepare_entry
                         : verb == 3 ? rig_.sw->xa_commit_entry
                         : verb == 4 ? rig_.sw->xa_rollback_entry
                                     : rig_.sw->xa_forget_entry;
            return entry(&x, Rmid(s), flags);
        });
        if (Adopt(names[verb], rc, allowed) && verb == 3) Lost(n, flags, rc);
    }

    // A branch of connection `s` (a new one, with a statement in it, when
    // the connection works in none) ended with TMFAIL, then SQLDisconnect
    // now and then, xa_close, xa_open, and a decision from the new
    // connection: whatever happened to the connection, a branch marked
    // rollback-only never commits.
    void FailedBranchDecided(int s) {
        const xa_model::Session& ss = model_.sessions[s];
        if (!ss.associated) {
            if (model_.LocalWork(s)) EndTran(s, rnd_.Chance(50));
            Call(s, 0, nextBranch_++, TMNOFLAGS);
            if (!failure_.empty() || !ss.associated) return;
            Work(s);
            if (!failure_.empty() || !ss.associated) return;
        }
        const int n = *ss.associated;
        Call(s, 1, n, TMFAIL);
        if (rnd_.Chance(30)) Disconnect(s);
        if (!failure_.empty()) return;
        Close(s);
        if (!failure_.empty() || model_.sessions[s].open) return;
        Open(s);
        if (!failure_.empty() || !model_.sessions[s].open) return;
        switch (rnd_.Int(0, 2)) {
            case 0:
                Call(s, 2, n, TMNOFLAGS);
                Call(s, 3, n, TMNOFLAGS);
                break;
            case 1:
                Call(s, 3, n, TMONEPHASE);
                break;
            default:
                Call(s, 4, n, TMNOFLAGS);
                break;
        }
    }

    // A branch left past its time-out: connection `s` closes (cleanly, as
    // at the end of a run) and opens again with a time-out of kLapseSeconds,
    // starts a new branch, writes a row in it, ends it and, now and then,
    // prepares it; then the step waits until the database has rolled it
    // back (the reader finds the row's lock gone) and the connection closes
    // again, so that no other branch lives under that time-out. The model
    // then knows the branch lapsed: steps after may name it like any other.
    void Lapse(int s) {
        // Its lapse shows only as its row's lock going: with every key held
        // elsewhere, no branch is left to lapse.
        if (model_.HeldBy(nullptr).size() == static_cast<size_t>(kKeys)) return;
        CloseClean(s);
        if (!failure_.empty() || model_.sessions[s].open) return;
        Open(s, rig_.info + ";XATIMEOUT=" + std::to_string(kLapseSeconds));
        if (!failure_.empty() || !model_.sessions[s].open) return;
        const int n = nextBranch_++;
        Call(s, 0, n, TMNOFLAGS);
        if (failure_.empty()) Work(s, true);
        Call(s, 1, n, TMSUCCESS);
        if (rnd_.Chance(50)) Call(s, 2, n, TMNOFLAGS);
        if (!failure_.empty() || model_.branches.count(n) == 0) return CloseClean(s);
        const std::set<int> keys = model_.branches.at(n).work.touched;
        if (keys.empty()) return Fail("b" + std::to_string(n) + " took no lock to lapse with");
        Note("wait until b" + std::to_string(n) + " lapses");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(fixture::Seconds(120));
        for (int k : keys) {
            const std::string read = "SELECT V FROM XC WHERE ID = " + std::to_string(k);
            while (fixture::IntList(rig_.reader, read.c_str()) == "40XL1") {
                if (std::chrono::steady_clock::now() > until)
                    return Fail("b" + std::to_string(n) + " held its lock long past its time-out");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        model_.TimeOut(n);
        CloseClean(s);
    }

    // The network server killed and started again (through the network
    // server only; embedded, the draw does nothing). The churn threads stop
    // first and start again after, and the reader connects again.
    void Restart() {
        if (rig_.server == nullptr) return;
        Note("the network server killed and started again");
        StopChurn();
        if (!failure_.empty()) return;
        rig_.server->Kill();
        if (!rig_.server->Restart()) return Fail("the network server did not start again");
        model_.Restart();
        SQLDisconnect(rig_.reader);
        ReaderBack();
    }

    // The reader connects again, and the churn threads start again.
    void ReaderBack() {
        SQLRETURN rc = SQLDriverConnect(rig_.reader, nullptr, (SQLCHAR*)rig_.info.c_str(), SQL_NTS, nullptr,
                                        0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) return Fail("the reader did not connect again: " + SqlName(rc));
        churn_ = std::make_unique<Churn>(rig_, seed_ + 7919 * static_cast<uint64_t>(log_.size()));
    }

    // A second monitor process recovers and decides branches through an
    // open string of its own; see kProcessesFrom. Embedded, the database
    // goes to it and back: this process ends its connections and shuts the
    // database down first (a restart of it, for the model), the other shuts
    // it down when it is done, and the table is read once it is back here.
    void Elsewhere() {
        const bool embedded = !rig_.network;
        if (embedded) {
            Note("this process ends its connections and lets the database go");
            StopChurn();
            CloseAll();
            if (!failure_.empty()) return;
            SQLDisconnect(rig_.reader);
            fixture::Session shut;
            const SQLRETURN rc = SQLDriverConnect(shut.dbc, nullptr, (SQLCHAR*)rig_.letGo.c_str(), SQL_NTS,
                                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            const std::string state = fixture::State(SQL_HANDLE_DBC, shut.dbc);
            if (rc != SQL_ERROR || state != "08006") {
                Fail("shutting the database down gave " + SqlName(rc) + " " + state);
                return ReaderBack();
            }
            model_.Restart();
        }
        OtherDecides();
        if (!embedded) return;
        // Whatever happened there, the database comes back.
        Note("another process lets the database go; this one reads it again");
        const std::string state = rig_.other->Ask("connect " + rig_.letGo);
        log_.back() += " -> " + state;
        if (state != "08006") Fail("the other process did not shut the database down");
        ReaderBack();
    }

    // Through an open string of its own, the other process lists the
    // branches and decides one to three of them, mostly prepared ones; the
    // table is read after each decision when this process can read it.
    void OtherDecides() {
        const std::string info = OpenString();
        Note("another process: xa_open" +
             (info == rig_.info ? "" : " \"..." + info.substr(rig_.info.size()) + "\""));
        if (!Adopt("xa_open in another process", Other("open " + std::to_string(kRmid) + " " + info),
                   {{XA_OK}}))
            return;
        OtherRecover();
        for (int i = rnd_.Int(1, 3); i > 0 && failure_.empty(); --i) {
            const std::set<int> prepared = model_.Prepared();
            const int n = !prepared.empty() && rnd_.Chance(70)
                              ? rnd_.Pick(std::vector<int>(prepared.begin(), prepared.end()))
                              : DrawBranch(false);
            const int r = rnd_.Int(1, 100);
            const long flags = r > 40 && r <= 55 ? TMONEPHASE : TMNOFLAGS;
            const char* verb = r <= 55 ? "commit" : r <= 85 ? "rollback" : "forget";
            Note(std::string("another process: xa_") + verb + " b" + std::to_string(n) +
                 (flags == TMONEPHASE ? " TMONEPHASE" : ""));
            const std::vector<Outcome> asHere = r <= 55   ? model_.Commit(xa_model::kElsewhere, n, flags)
                                                : r <= 85 ? model_.Rollback(xa_model::kElsewhere, n)
                                                          : model_.Forget(n);
            const std::string request = std::string(verb) + " " + std::to_string(kRmid) +
                                        (r <= 55 ? " " + std::to_string(flags) : "") + " " +
                                        fixture::XidText(Xid(n));
            Adopt(std::string("xa_") + verb + " in another process", Other(request),
                  model_.Elsewhere(asHere, n));
            if (rig_.network && failure_.empty()) CheckTable();
        }
        if (!failure_.empty()) return;
        Note("another process: xa_close");
        Adopt("xa_close in another process", Other("close " + std::to_string(kRmid) + " " + info), {{XA_OK}});
    }

    // The other process's answer as a code; a missing one fails the run.
    int Other(const std::string& request) {
        const std::string answer = rig_.other->Ask(request);
        char* end = nullptr;
        const long code = strtol(answer.c_str(), &end, 10);
        if (answer.empty() || *end != '\0') {
            Fail("the other process answered \"" + answer + "\" to " + request);
            return kNoAnswer;
        }
        return static_cast<int>(code);
    }

    // A whole recovery scan in the other process: every prepared branch,
    // each once, and nothing else.
    void OtherRecover() {
        Note("another process: xa_recover");
        std::istringstream answer(rig_.other->Ask("recover " + std::to_string(kRmid)));
        int count = -1;
        answer >> count;
        std::vector<int> seen;
        for (std::string text; answer >> text;) {
            xid_t x{};
            seen.push_back(fixture::XidFromText(text, &x) ? BranchOf(x) : -1);
        }
        ListedAsPrepared(seen, count < 0 ? "xa_recover in another process gave " + CodeName(count) : "");
    }

    // Leaves nothing behind for the next seed, whatever state a failure
    // left: every branch the run named ended and rolled back, every
    // connection closed, and the table emptied.
    void Scrub() {
        // Each thread lets its branch go before any other thread names it.
        for (int s = 0; s < sessions_; ++s) {
            On(s, [&] {
                for (int n = 1; n < nextBranch_; ++n) {
                    xid_t x = Xid(n);
                    (void)rig_.sw->xa_end_entry(&x, Rmid(s), TMSUCCESS);
                }
                return 0;
            });
        }
        for (int s = 0; s < sessions_; ++s) {
            const int rmid = Rmid(s);
            On(s, [&] {
                for (int n = 1; n < nextBranch_; ++n) {
                    xid_t x = Xid(n);
                    if (rig_.sw->xa_start_entry(&x, rmid, TMRESUME) == XA_OK)
                        (void)rig_.sw->xa_end_entry(&x, rmid, TMSUCCESS);
                    (void)rig_.sw->xa_rollback_entry(&x, rmid, TMNOFLAGS);
                    (void)rig_.sw->xa_forget_entry(&x, rmid, TMNOFLAGS);
                }
                SQLHDBC dbc = SQL_NULL_HDBC;
                if (rig_.lib.getXaConnect(&dbc) == SQL_SUCCESS)
                    (void)rig_.lib.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
                (void)rig_.sw->xa_close_entry(infos_[s].data(), rmid, TMNOFLAGS);
                if (rig_.sw->xa_open_entry(infos_[s].data(), rmid, TMNOFLAGS) != XA_OK) return 0;
                xid_t found[16] = {};
                int got = rig_.sw->xa_recover_entry(found, 16, rmid, TMSTARTRSCAN | TMENDRSCAN);
                for (int i = 0; i < got; ++i) {
                    (void)rig_.sw->xa_rollback_entry(&found[i], rmid, TMNOFLAGS);
                    (void)rig_.sw->xa_forget_entry(&found[i], rmid, TMNOFLAGS);
                }
                (void)rig_.sw->xa_close_entry(infos_[s].data(), rmid, TMNOFLAGS);
                return 0;
            });
        }
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, rig_.reader, &st);
        SQLExecDirect(st, (SQLCHAR*)"DELETE FROM XC", SQL_NTS);
        SQLFreeStmt(st, SQL_CLOSE);
        SQLExecDirect(st, (SQLCHAR*)"DELETE FROM XD", SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
};

class XaChecker : public ::testing::TestWithParam<fixture::Place> {
  protected:
    std::unique_ptr<fixture::DerbyPlace> place;
    std::unique_ptr<fixture::XaLibrary> library;

    void SetUp() override {
        place = std::make_unique<fixture::DerbyPlace>(GetParam());
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        library = std::make_unique<fixture::XaLibrary>(GetParam().lib);
        ASSERT_TRUE(library->complete()) << dlerror();
        fixture::Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(place->Connect()))) << fixture::Diag(SQL_HANDLE_DBC, s.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE XC (ID INT PRIMARY KEY, V INT NOT NULL)")));
        // The churn threads' table: no key, so that their inserts never
        // wait for each other.
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE XD (T INT)")));
        // A lock is answered at once (40XL1): the reader sees which rows are
        // held without waiting, and a statement the model thought free of
        // locks fails at once instead of stalling the run.
        ASSERT_TRUE(SQL_SUCCEEDED(
            s.Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '0')")));
    }
    void TearDown() override {
        library.reset();
        place.reset();
    }

    void Seeds(const std::vector<uint64_t>& seeds, int seconds, bool avoidOpenFaults = true) {
        fixture::Session reader;
        ASSERT_TRUE(SQL_SUCCEEDED(reader.Connect(place->Connect())))
            << fixture::Diag(SQL_HANDLE_DBC, reader.dbc);
        MonitorThread t0, t1, t2;
        Rig rig{*library,        library->xaSwitch(), place->Connect(), reader.dbc,
                {&t0, &t1, &t2}, GetParam().network,  avoidOpenFaults,  place->server()};
        std::unique_ptr<fixture::XaProcess> other;
        if (std::any_of(seeds.begin(), seeds.end(), [](uint64_t s) { return s >= kProcessesFrom; })) {
            other = std::make_unique<fixture::XaProcess>(TV_XA_SECOND_MONITOR, GetParam().lib);
            ASSERT_TRUE(other->up()) << "the second monitor process did not start";
            rig.other = other.get();
            rig.letGo =
                "DSN=testdsn;URL={databaseName=" + place->dsn().db + ";connectionAttributes=shutdown=true}";
        }
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int ran = 0, steps = 0, failed = 0;
        for (uint64_t seed : seeds) {
            if (std::chrono::steady_clock::now() > stop) break;
            SeedRun run(seed, rig);
            const std::string report = run.Go();
            steps += run.Steps();
            ++ran;
            if (!report.empty()) {
                ++failed;
                ADD_FAILURE() << report;
            }
        }
        printf("XA checker: %d of %zu seeds, %d steps, %d failed\n", ran, seeds.size(), steps, failed);
    }
};

// The seeds TARVEX_XA_SEED names ("N" or "N,M,..."), none when unset.
std::vector<uint64_t> NamedSeeds() {
    std::vector<uint64_t> seeds;
    if (const char* list = getenv("TARVEX_XA_SEED"))
        for (char* p = const_cast<char*>(list); *p != '\0';) {
            seeds.push_back(std::strtoull(p, &p, 10));
            if (*p != ',') break;
            ++p;
        }
    return seeds;
}

// The table's seeds, or those of them TARVEX_XA_SEED names.
std::vector<uint64_t> SeedsOf(const Fault* faults, size_t count) {
    const std::vector<uint64_t> named = NamedSeeds();
    std::vector<uint64_t> seeds;
    for (size_t i = 0; i < count; ++i)
        if (faults[i].seed != 0 &&
            (named.empty() || std::find(named.begin(), named.end(), faults[i].seed) != named.end()))
            seeds.push_back(faults[i].seed);
    return seeds;
}

TEST_P(XaChecker, Seeds) {
    std::vector<uint64_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    int seconds = 600;
    if (std::vector<uint64_t> named = NamedSeeds(); !named.empty()) {
        seeds = named;
    } else if (const char* count = getenv("TARVEX_XA_SEEDS")) {
        const char* first = getenv("TARVEX_XA_FIRST");
        const uint64_t from = first ? std::strtoull(first, nullptr, 10) : 1000;
        seeds.clear();
        for (uint64_t i = 0; i < std::strtoull(count, nullptr, 10); ++i) seeds.push_back(from + i);
        const char* limit = getenv("TARVEX_XA_SECONDS");
        seconds = limit ? atoi(limit) : 600;
    }
    fixture::Watchdog dog(seconds + 300, "XaChecker.Seeds");
    Seeds(seeds, seconds);
}

TEST_P(XaChecker, Regressions) {
    fixture::Watchdog dog(600, "XaChecker.Regressions");
    Seeds(SeedsOf(kRegressions, std::size(kRegressions)), 500);
}

TEST_P(XaChecker, UnsteeredRegressions) {
    fixture::Watchdog dog(600, "XaChecker.UnsteeredRegressions");
    Seeds(SeedsOf(kUnsteeredRegressions, std::size(kUnsteeredRegressions)), 500, false);
}

TEST_P(XaChecker, DISABLED_OpenFaults) {
    fixture::Watchdog dog(600, "XaChecker.OpenFaults");
    Seeds(SeedsOf(kOpenFaults, std::size(kOpenFaults)), 500, false);
}

TEST_P(XaChecker, DISABLED_Unclassified) {
    fixture::Watchdog dog(600, "XaChecker.Unclassified");
    Seeds(SeedsOf(kUnclassified, std::size(kUnclassified)), 500);
}

INSTANTIATE_TEST_SUITE_P(Places, XaChecker, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
