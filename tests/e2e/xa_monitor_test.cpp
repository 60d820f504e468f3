// A transaction monitor as it meets the driver: it loads each library itself,
// takes the XA switch from qrx_xa_switch and does the branch's work through
// the library's own entry points on the handle SQLGetXaConnect gives it,
// against Derby embedded and through a network server. What other
// applications see goes through the Driver Manager. A lock a branch leaves
// behind shows as 40XL1 within Derby's lock time-out (5 s here); a hang ends
// the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/time_budget.h"
#include "fixtures/watchdog.h"
#include "fixtures/xa_library.h"
#include "xa/xa_switch.h"

namespace {

using fixture::Session;
using fixture::XaLibrary;

constexpr int XA_OK = 0, XA_RDONLY = 3, XA_RETRY = 4, XA_HEURRB = 6, XA_HEURHAZ = 8, XA_RBBASE = 100,
              XA_RBEND = 107, XAER_ASYNC = -2, XAER_RMERR = -3, XAER_NOTA = -4, XAER_INVAL = -5,
              XAER_PROTO = -6, XAER_RMFAIL = -7, XAER_DUPID = -8, XAER_OUTSIDE = -9;
constexpr long TMNOFLAGS = 0, TMREGISTER = 0x1L, TMNOMIGRATE = 0x2L, TMUSEASYNC = 0x4L, TMASYNC = 0x80000000L,
               TMONEPHASE = 0x40000000L, TMFAIL = 0x20000000L, TMNOWAIT = 0x10000000L, TMRESUME = 0x08000000L,
               TMSUCCESS = 0x04000000L, TMSUSPEND = 0x02000000L, TMSTARTRSCAN = 0x01000000L,
               TMENDRSCAN = 0x00800000L, TMMULTIPLE = 0x00400000L, TMJOIN = 0x00200000L,
               TMMIGRATE = 0x00100000L;

xid_t Xid(const std::string& gtrid) {
    xid_t x{};
    x.formatID = 4711;
    x.gtrid_length = static_cast<long>(gtrid.size());
    x.bqual_length = 1;
    memcpy(x.data, gtrid.data(), gtrid.size());
    x.data[gtrid.size()] = 'b';
    return x;
}

// The IDs other applications see ("1,3"), or the SQLSTATE that stopped them.
std::string Ids(SQLHDBC dbc) {
    return fixture::IntList(dbc, "SELECT ID FROM XM ORDER BY ID");
}

// A database for the monitor: embedded, or through a network server that
// this test starts; `connStr` opens it (and is the xa_info string).
struct Place {
    fixture::DerbyDsn dsn;
    std::unique_ptr<fixture::DerbyServer> server;
    std::string connStr = "DSN=testdsn";
    Place(const char* lib, bool network) : dsn(lib) {
        std::ofstream(dsn.dir + "/derby.properties") << "derby.locks.waitTimeout=5\n";
        if (!network) return;
        server = std::make_unique<fixture::DerbyServer>(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
        connStr = "DSN=testdsn;UID=app;PWD=app;URL={" + NetworkUrl("netdb;createDatabase=create") + "}";
    }
    std::string NetworkUrl(const std::string& database) const {
        return "serverName=127.0.0.1;portNumber=" + std::to_string(server->port()) +
               ";databaseName=" + database;
    }
    bool up() const { return !server || server->up(); }
};

// Reads the table until no branch's lock stops the reader (40XL1), for at
// most `seconds`; the last answer.
std::string IdsOnceUnlocked(SQLHDBC dbc, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(fixture::Seconds(seconds));
    std::string ids = Ids(dbc);
    while (ids == "40XL1" && std::chrono::steady_clock::now() < deadline) ids = Ids(dbc);
    return ids;
}

// (library, through a network server): the test's database, and the
// library loaded as a monitor loads it.
class XaMonitor : public ::testing::TestWithParam<std::tuple<const char*, bool>> {
  protected:
    void SetUp() override {
        place_ = std::make_unique<Place>(lib(), network());
        ASSERT_TRUE(place_->up()) << "Derby network server did not start";
        library_ = std::make_unique<XaLibrary>(lib());
        ASSERT_TRUE(library_->complete()) << dlerror();
    }
    // Another application's connection, and the table the branches write.
    void OpenTable(Session& other) {
        ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place_->connStr)))
            << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(other.Exec("CREATE TABLE XM (ID INT)")));
    }
    // What a test drives: the library as the monitor loaded it, its switch,
    // and the xa_info string that opens the test's database.
    std::tuple<XaLibrary&, xa_switch_t*, std::string> Monitor() {
        return {*library_, library_->xaSwitch(), place_->connStr};
    }
    // A branch completed heuristically, as every later call on it answers:
    // commit and rollback the `heuristic` code, again and again, its
    // identifier taken, until xa_forget ends it.
    void ExpectHeuristicUntilForgotten(xid_t& x, int rmid, int heuristic) {
        xa_switch_t* sw = library_->xaSwitch();
        const struct {
            const char* call;
            std::function<int()> run;
            int answer;
        } steps[] = {
            {"commit", [&] { return sw->xa_commit_entry(&x, rmid, TMNOFLAGS); }, heuristic},
            {"commit again", [&] { return sw->xa_commit_entry(&x, rmid, TMNOFLAGS); }, heuristic},
            {"rollback", [&] { return sw->xa_rollback_entry(&x, rmid, TMNOFLAGS); }, heuristic},
            {"start anew", [&] { return sw->xa_start_entry(&x, rmid, TMNOFLAGS); }, XAER_DUPID},
            {"forget", [&] { return sw->xa_forget_entry(&x, rmid, TMNOFLAGS); }, XA_OK},
            {"commit once forgotten", [&] { return sw->xa_commit_entry(&x, rmid, TMNOFLAGS); }, XAER_NOTA},
            {"forget again", [&] { return sw->xa_forget_entry(&x, rmid, TMNOFLAGS); }, XAER_NOTA},
        };
        for (const auto& step : steps) EXPECT_EQ(step.run(), step.answer) << step.call;
    }
    const char* lib() const { return std::get<0>(GetParam()); }
    bool network() const { return std::get<1>(GetParam()); }
    // A branch on the calling thread's resource manager `rmid`: xa_start of
    // `x`, an INSERT of `id` (none for 0) on the thread's XA connection,
    // `whileActive` (when given), then xa_end with `endFlags`. The answer
    // of xa_end, or -100 when a call before it failed.
    int StartWorkEnd(xid_t& x, int rmid, int id, long endFlags,
                     const std::function<void()>& whileActive = {}) {
        XaLibrary& L = *library_;
        xa_switch_t* sw = L.xaSwitch();
        SQLHDBC xa = SQL_NULL_HDBC;
        if (L.getXaConnect(&xa) != SQL_SUCCESS || sw->xa_start_entry(&x, rmid, TMNOFLAGS) != XA_OK)
            return -100;
        if (id != 0 && L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(id) + ")") != SQL_SUCCESS)
            return -100;
        if (whileActive) whileActive();
        return sw->xa_end_entry(&x, rmid, endFlags);
    }
    std::unique_ptr<Place> place_;
    std::unique_ptr<XaLibrary> library_;
};

TEST_P(XaMonitor, BranchesAreNeverStrandedByCloseOrDisconnect) {
    fixture::Watchdog dog(300, "the XA monitor");
    Place& place = *place_;
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));

    XaLibrary& L = *library_;
    xa_switch_t* sw = L.xaSwitch();
    std::string info = place.connStr;
    int rmid = 0;
    auto open = [&](const xid_t& x, int id) {
        EXPECT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
        SQLHDBC xa = SQL_NULL_HDBC;
        EXPECT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
        xid_t copy = x;
        EXPECT_EQ(sw->xa_start_entry(&copy, rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(id) + ")"), SQL_SUCCESS);
        return xa;
    };

    // Active and suspended: refused, then ended and rolled back through the switch.
    for (bool suspend : {false, true}) {
        SCOPED_TRACE(suspend ? "suspended" : "active");
        xid_t x = Xid(suspend ? "suspended" : "active");
        SQLHDBC xa = open(x, 1);
        if (suspend) {
            ASSERT_EQ(sw->xa_end_entry(&x, rmid, TMSUSPEND), XA_OK);
            EXPECT_EQ(Ids(other.dbc), "40XL1");
        }
        EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XAER_PROTO);
        EXPECT_EQ(L.disconnect(xa), SQL_ERROR);
        EXPECT_EQ(L.State(xa), "25000");
        if (suspend) {
            ASSERT_EQ(sw->xa_start_entry(&x, rmid, TMRESUME), XA_OK);
        }
        ASSERT_EQ(sw->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
        ASSERT_EQ(sw->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(Ids(other.dbc), "");
    }

    // Ended, then closed: rolled back by its XID from a new XA connection.
    xid_t ended = Xid("ended");
    (void)open(ended, 2);
    ASSERT_EQ(sw->xa_end_entry(&ended, rmid, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_rollback_entry(&ended, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Ids(other.dbc), "");

    // Prepared, then disconnected: found by recovery and committed.
    xid_t prepared = Xid("prepared");
    SQLHDBC xa = open(prepared, 3);
    ASSERT_EQ(sw->xa_end_entry(&prepared, rmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_prepare_entry(&prepared, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(L.disconnect(xa), SQL_SUCCESS);
    (void)sw->xa_close_entry(info.data(), rmid, TMNOFLAGS);
    ASSERT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
    xid_t found[4] = {};
    ASSERT_EQ(sw->xa_recover_entry(found, 4, rmid, TMSTARTRSCAN | TMENDRSCAN), 1);
    EXPECT_EQ(sw->xa_commit_entry(&found[0], rmid, TMNOFLAGS), XA_OK);

    // Identifiers that name no branch.
    xid_t nullXid = Xid("null");
    nullXid.formatID = -1;
    xid_t empty = Xid("");
    EXPECT_EQ(sw->xa_start_entry(&nullXid, rmid, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&empty, rmid, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Ids(other.dbc), "3");
}

// A monitor that returns from main with XA connections open, a branch in
// each state on a thread of its own, exits cleanly. What the branches
// become: the prepared one waits in doubt for xa_recover; the others are
// rolled back by the database (embedded: when it next starts; a network
// server: when the connection ends, or at the XA time-out for branches the
// connection no longer works in).
TEST_P(XaMonitor, ExitingWithXaConnectionsOpenIsClean) {
    fixture::Watchdog dog(300, "an exiting XA monitor");
    Place& place = *place_;
    // Derby's time-out would end a prepared branch too: only the others are
    // bounded.
    std::string info = place.connStr, timed = place.connStr + ";XATIMEOUT=3";
    const char* const states[] = {"open", "active", "suspended", "ended", "prepared"};
    int status = fixture::InChild(
        200,
        [&] {
            XaLibrary& L = *library_;  // still loaded when the process exits
            xa_switch_t* sw = L.xaSwitch();
            if (sw->xa_open_entry(info.data(), 99, TMNOFLAGS) != XA_OK) return 4;
            SQLHDBC xa = SQL_NULL_HDBC;
            if (L.getXaConnect(&xa) != SQL_SUCCESS || L.Exec(xa, "CREATE TABLE XM (ID INT)") != SQL_SUCCESS)
                return 5;
            if (sw->xa_close_entry(info.data(), 99, TMNOFLAGS) != XA_OK) return 6;
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 5; ++i) {
                threads.emplace_back([&, i] {
                    std::string state = states[i];
                    xid_t x = Xid(state);
                    std::string own = state == "prepared" ? info : timed;
                    bool ok = sw->xa_open_entry(own.data(), i + 1, TMNOFLAGS) == XA_OK;
                    SQLHDBC dbc = SQL_NULL_HDBC;
                    ok = ok && L.getXaConnect(&dbc) == SQL_SUCCESS;
                    if (ok && state != "open") {
                        ok = sw->xa_start_entry(&x, i + 1, TMNOFLAGS) == XA_OK &&
                             L.Exec(dbc, "INSERT INTO XM VALUES (" + std::to_string(i) + ")") == SQL_SUCCESS;
                        if (state == "suspended") ok = ok && sw->xa_end_entry(&x, i + 1, TMSUSPEND) == XA_OK;
                        if (state == "ended" || state == "prepared")
                            ok = ok && sw->xa_end_entry(&x, i + 1, TMSUCCESS) == XA_OK;
                        if (state == "prepared")
                            ok = ok && sw->xa_prepare_entry(&x, i + 1, TMNOFLAGS) == XA_OK;
                    }
                    if (!ok) ++failures;
                });
            }
            for (std::thread& t : threads) t.join();
            return failures == 0 ? 0 : 7;
        },
        fixture::kLeaveByExit);
    ASSERT_EQ(status, 0) << "the monitor did not exit cleanly";

    XaLibrary& L = *library_;
    xa_switch_t* sw = L.xaSwitch();
    ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    xid_t found[8] = {};
    ASSERT_EQ(sw->xa_recover_entry(found, 8, 1, TMSTARTRSCAN | TMENDRSCAN), 1);
    xid_t prepared = Xid("prepared");
    EXPECT_EQ(memcmp(found[0].data, prepared.data, static_cast<size_t>(prepared.gtrid_length + 1)), 0);
    EXPECT_EQ(sw->xa_commit_entry(&found[0], 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place.connStr))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    EXPECT_EQ(IdsOnceUnlocked(other.dbc, 30), "4");
}

// A connect that failed at the database, through the Driver Manager or as an
// xa_open, leaves nothing behind: XA works afterwards.
TEST_P(XaMonitor, FailedConnectsLeaveXaWorking) {
    fixture::Watchdog dog(300, "the XA monitor");
    Place& place = *place_;
    std::string missing =
        network() ? place.NetworkUrl("nosuchdb") : "databaseName=" + place.dsn.dir + "/nosuchdb";
    std::string prefix = network() ? "DSN=testdsn;UID=app;PWD=app;URL={" : "DSN=testdsn;URL={";
    std::vector<std::string> failing = {prefix + missing + "}", prefix + "createDatabase=create}"};
    XaLibrary& L = *library_;
    xa_switch_t* sw = L.xaSwitch();
    int rmid = 0;
    for (std::string bad : failing) {
        SCOPED_TRACE(bad);
        Session plain;
        EXPECT_EQ(plain.Connect(bad), SQL_ERROR);
        EXPECT_EQ(sw->xa_open_entry(bad.data(), ++rmid, TMNOFLAGS), XAER_RMERR);
    }
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    std::string info = place.connStr;
    ASSERT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
    SQLHDBC xa = SQL_NULL_HDBC;
    ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
    xid_t x = Xid("after-failures");
    ASSERT_EQ(sw->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (1)"), SQL_SUCCESS);
    ASSERT_EQ(sw->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw->xa_commit_entry(&x, rmid, TMONEPHASE), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Ids(other.dbc), "1");
}

// The network server dies (kill -9) and comes back while the monitor thread
// has prepared branches and an active one. Once the resource manager has
// failed, by an XA verb's XAER_RMFAIL or a class-08 error of the branch's
// work, the thread is free: xa_close succeeds, and a new xa_open decides the
// prepared branches through xa_recover.
TEST_P(XaMonitor, ADeadServerDoesNotPinTheThread) {
    if (!network()) GTEST_SKIP() << "needs a network server";
    fixture::Watchdog dog(400, "the XA monitor");
    Place& place = *place_;
    {
        Session setup;
        ASSERT_TRUE(SQL_SUCCEEDED(setup.Connect(place.connStr))) << fixture::Diag(SQL_HANDLE_DBC, setup.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(setup.Exec("CREATE TABLE XM (ID INT)")));
    }
    XaLibrary& L = *library_;
    xa_switch_t* sw = L.xaSwitch();
    std::string info = place.connStr;
    int rmid = 0, id = 0;
    std::string committed;
    for (bool byVerb : {true, false}) {
        SCOPED_TRACE(byVerb ? "XAER_RMFAIL" : "class 08");
        ASSERT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
        SQLHDBC xa = SQL_NULL_HDBC;
        ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
        std::vector<xid_t> prepared;
        for (const char* name : {"p1", "p2", "active"}) {
            xid_t x = Xid(std::string(name) + std::to_string(rmid));
            ASSERT_EQ(sw->xa_start_entry(&x, rmid, TMNOFLAGS), XA_OK);
            ASSERT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(++id) + ")"), SQL_SUCCESS);
            if (strcmp(name, "active") == 0) continue;
            ASSERT_EQ(sw->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
            ASSERT_EQ(sw->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_OK);
            prepared.push_back(x);
        }
        place.server->Kill();
        ASSERT_TRUE(place.server->Restart()) << "Derby network server did not start again";
        if (byVerb) {
            xid_t active = Xid("active" + std::to_string(rmid));
            EXPECT_EQ(sw->xa_end_entry(&active, rmid, TMSUCCESS), XAER_RMFAIL);
            EXPECT_EQ(sw->xa_commit_entry(&prepared[0], rmid, TMNOFLAGS), XAER_RMFAIL);
        } else {
            EXPECT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (99)"), SQL_ERROR);
            EXPECT_TRUE(L.Dead(xa));
        }
        ASSERT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        ASSERT_EQ(sw->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
        xid_t found[8] = {};
        ASSERT_EQ(sw->xa_recover_entry(found, 8, rmid, TMSTARTRSCAN | TMENDRSCAN), 2);
        for (int i = 0; i < 2; ++i) {
            bool first = memcmp(found[i].data, prepared[0].data, prepared[0].gtrid_length + 1UL) == 0;
            EXPECT_EQ(first ? sw->xa_commit_entry(&found[i], rmid, TMNOFLAGS)
                            : sw->xa_rollback_entry(&found[i], rmid, TMNOFLAGS),
                      XA_OK);
        }
        committed += (committed.empty() ? "" : ",") + std::to_string(id - 2);
        EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        Session other;
        ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place.connStr))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
        EXPECT_EQ(Ids(other.dbc), committed);
    }
}

// A client killed with branches it had not prepared (ended, suspended and
// active) leaves them to a network server; XATIMEOUT bounds their life, so
// their locks go and nothing is left for xa_recover.
TEST_P(XaMonitor, XaTimeoutBoundsAKilledClientsBranches) {
    if (!network()) GTEST_SKIP() << "an embedded database dies with its client";
    fixture::Watchdog dog(300, "the XA monitor");
    Place& place = *place_;
    std::string info = place.connStr + ";XATIMEOUT=2";
    int status = fixture::InChild(120, [&] {
        XaLibrary& L = *library_;
        xa_switch_t* sw = L.xaSwitch();
        SQLHDBC xa = SQL_NULL_HDBC;
        if (sw->xa_open_entry(info.data(), 1, TMNOFLAGS) != XA_OK || L.getXaConnect(&xa) != SQL_SUCCESS ||
            L.Exec(xa, "CREATE TABLE XM (ID INT)") != SQL_SUCCESS)
            return 4;
        int id = 0;
        for (long end : {TMSUCCESS, TMSUSPEND, TMNOFLAGS}) {
            xid_t x = Xid("killed" + std::to_string(++id));
            if (sw->xa_start_entry(&x, 1, TMNOFLAGS) != XA_OK ||
                L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(id) + ")") != SQL_SUCCESS)
                return 5;
            if (end != TMNOFLAGS && sw->xa_end_entry(&x, 1, end) != XA_OK) return 6;
        }
        kill(getpid(), SIGKILL);
        return 7;
    });
    EXPECT_EQ(status, -1);  // killed
    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(place.connStr))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    EXPECT_EQ(IdsOnceUnlocked(other.dbc, 30), "");
    XaLibrary& L = *library_;
    xa_switch_t* sw = L.xaSwitch();
    ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    xid_t found[8] = {};
    EXPECT_EQ(sw->xa_recover_entry(found, 8, 1, TMSTARTRSCAN | TMENDRSCAN), 0);
    EXPECT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
}

// ---- the generated sequence check ----
//
// One branch and the monitor's thread, as the X/Open state tables see them:
// the branch's state and the thread's association. The model gives each
// verb with each flag value the answers X/Open allows from each state (more
// than one where the tables leave the resource manager a choice) and the
// state each answer leads to. A breadth-first search from "no branch" over
// the legal calls finds every state the verbs reach; from each one every
// verb is called with every flag value below (legal and not, bits above 31
// included), the answer checked against the model, and the rows that an
// independent connection reads checked against the model's commits.

enum class Branch { kNone, kActive, kSuspended, kIdle, kRollbackOnly, kPrepared };
enum class Verb { kOpen, kClose, kStart, kEnd, kPrepare, kCommit, kRollback, kForget, kRecover };
constexpr Verb kVerbs[] = {Verb::kOpen,   Verb::kClose,    Verb::kStart,  Verb::kEnd,    Verb::kPrepare,
                           Verb::kCommit, Verb::kRollback, Verb::kForget, Verb::kRecover};

const char* Name(Branch b) {
    const char* const names[] = {"none", "active", "suspended", "idle", "rollback-only", "prepared"};
    return names[static_cast<int>(b)];
}
const char* Name(Verb v) {
    const char* const names[] = {"open",   "close",    "start",  "end",    "prepare",
                                 "commit", "rollback", "forget", "recover"};
    return names[static_cast<int>(v)];
}

constexpr int kAnyCount = 1000;     // recover: any number of identifiers
constexpr int kAnyRollback = 1001;  // XA_RBBASE..XA_RBEND

struct Outcome {
    int code;
    Branch next;
    bool commits = false;
};

// The flags X/Open gives each verb (TMASYNC among them).
bool Legal(Verb v, long flags) {
    auto f = static_cast<unsigned long>(flags);
    auto only = [f](unsigned long allowed) { return (f & ~allowed) == 0; };
    auto has = [f](long bit) { return (f & static_cast<unsigned long>(bit)) != 0; };
    switch (v) {
        case Verb::kOpen:
        case Verb::kClose:
        case Verb::kPrepare:
        case Verb::kRollback:
        case Verb::kForget:
            return only(TMASYNC);
        case Verb::kStart:
            return only(TMJOIN | TMRESUME | TMNOWAIT | TMASYNC) && !(has(TMJOIN) && has(TMRESUME));
        case Verb::kEnd:
            return only(TMSUSPEND | TMMIGRATE | TMSUCCESS | TMFAIL | TMASYNC) &&
                   has(TMSUSPEND) + has(TMSUCCESS) + has(TMFAIL) == 1 && (!has(TMMIGRATE) || has(TMSUSPEND));
        case Verb::kCommit:
            return only(TMNOWAIT | TMONEPHASE | TMASYNC);
        case Verb::kRecover:
            return only(TMSTARTRSCAN | TMENDRSCAN);
    }
    return false;
}

// The answers allowed for a call with legal flags (no TMASYNC).
std::vector<Outcome> Expected(Branch b, Verb v, long flags) {
    using B = Branch;
    const bool associated = b == B::kActive;
    switch (v) {
        case Verb::kOpen:  // the same resource manager again
            return {{XA_OK, b}};
        case Verb::kClose:
            if (b == B::kActive || b == B::kSuspended) return {{XAER_PROTO, b}};
            return {{XA_OK, b}};
        case Verb::kRecover:
            return (flags & TMSTARTRSCAN) != 0 ? std::vector<Outcome>{{kAnyCount, b}}
                                               : std::vector<Outcome>{{kAnyCount, b}, {XAER_INVAL, b}};
        case Verb::kStart:
            if ((flags & TMRESUME) != 0) {
                if (b == B::kSuspended) return {{XA_OK, B::kActive}};
                if (b == B::kNone) return {{XAER_NOTA, b}};
                return {{XAER_PROTO, b}};
            }
            if ((flags & TMJOIN) != 0) {
                if (b == B::kIdle) return {{XA_OK, B::kActive}};
                if (b == B::kNone) return {{XAER_NOTA, b}};
                return {{XAER_PROTO, b}};
            }
            if (b == B::kNone) return {{XA_OK, B::kActive}};
            return {{XAER_DUPID, b}, {XAER_PROTO, b}};
        case Verb::kEnd:
            if (b == B::kNone) return {{XAER_NOTA, b}};
            if (!associated && b != B::kSuspended) return {{XAER_PROTO, b}};
            if ((flags & TMSUSPEND) != 0)
                return associated ? std::vector<Outcome>{{XA_OK, B::kSuspended}}
                                  : std::vector<Outcome>{{XAER_PROTO, b}};
            if ((flags & TMFAIL) != 0) return {{XA_OK, B::kRollbackOnly}, {kAnyRollback, B::kRollbackOnly}};
            return {{XA_OK, B::kIdle}, {XAER_PROTO, b}};
        case Verb::kPrepare:
            if (b == B::kNone) return {{XAER_NOTA, b}};
            if (b == B::kIdle) return {{XA_OK, B::kPrepared}};
            if (b == B::kRollbackOnly) return {{kAnyRollback, b}};
            return {{XAER_PROTO, b}};
        case Verb::kCommit:
            if (b == B::kNone) return {{XAER_NOTA, b}};
            if ((flags & TMONEPHASE) != 0) {
                if (b == B::kIdle) return {{XA_OK, B::kNone, true}};
                if (b == B::kRollbackOnly) return {{kAnyRollback, b}};
                return {{XAER_PROTO, b}};
            }
            if (b == B::kPrepared) return {{XA_OK, B::kNone, true}};
            return {{XAER_PROTO, b}};
        case Verb::kRollback:
            if (b == B::kNone) return {{XAER_NOTA, b}};
            if (b == B::kActive || b == B::kSuspended) return {{XAER_PROTO, b}};
            return {{XA_OK, B::kNone}, {kAnyRollback, B::kNone}};
        case Verb::kForget:  // only a heuristically completed branch can be forgotten
            if (b == B::kNone) return {{XAER_NOTA, b}};
            return {{XAER_NOTA, b}, {XAER_PROTO, b}};
    }
    return {};
}

std::vector<Outcome> Model(Branch b, Verb v, long flags) {
    if (!Legal(v, flags)) return {{XAER_INVAL, b}};
    if ((static_cast<unsigned long>(flags) & static_cast<unsigned long>(TMASYNC)) != 0)
        return {{XAER_ASYNC, b}};
    std::vector<Outcome> outcomes = Expected(b, v, flags);
    // A branch marked rollback-only may answer with its rollback reason a
    // call it does not take (Derby does, for a two-phase commit too), and
    // may be rolled back and forgotten already (XAER_NOTA). Derby's network
    // client answers a prepare with XAER_PROTO and a two-phase commit with
    // XAER_RMERR. Until a rollback says it is gone, it is kept as
    // rollback-only.
    // A branch that failed is rolled back in the database at once: it may
    // be unknown there, and a new branch of the same identifier may start.
    // xa_forget answers no rollback code.
    if (b == Branch::kRollbackOnly && v != Verb::kOpen && v != Verb::kClose && v != Verb::kRecover) {
        const Branch after = v == Verb::kRollback ? Branch::kNone : b;
        if (v != Verb::kForget) outcomes.push_back({kAnyRollback, after});
        outcomes.push_back({XAER_NOTA, after});
        if (v == Verb::kPrepare) outcomes.push_back({XAER_PROTO, b});
        if (v == Verb::kCommit) outcomes.push_back({XAER_RMERR, b});
        if (v == Verb::kStart && (flags & (TMJOIN | TMRESUME)) == 0)
            outcomes.push_back({XA_OK, Branch::kActive});
    }
    return outcomes;
}

// Every flag value tried: none, each bit X/Open names (the switch's own
// flags too), each pair of the bits the verbs take, and each legal value
// with bits above 31 (one at a time and all of them), plus -1.
std::vector<long> FlagValues() {
    const long bits[] = {TMREGISTER,   TMNOMIGRATE, TMUSEASYNC, TMASYNC,   TMONEPHASE,
                         TMFAIL,       TMNOWAIT,    TMRESUME,   TMSUCCESS, TMSUSPEND,
                         TMSTARTRSCAN, TMENDRSCAN,  TMMULTIPLE, TMJOIN,    TMMIGRATE};
    std::set<long> values{TMNOFLAGS, -1L};
    for (long a : bits) {
        values.insert(a);
        for (long b : bits)
            if (a >= TMMIGRATE && b >= TMMIGRATE) values.insert(a | b);
    }
    std::set<long> high;
    for (long v : values) {
        bool legalSomewhere = false;
        for (Verb verb : kVerbs) legalSomewhere = legalSomewhere || Legal(verb, v);
        if (!legalSomewhere) continue;
        for (long extra :
             {1L << 32, 1L << 40, static_cast<long>(1UL << 63), static_cast<long>(~0xFFFFFFFFUL)})
            high.insert(v | extra);
    }
    values.insert(high.begin(), high.end());
    return {values.begin(), values.end()};
}

bool Matches(int code, int expected) {
    if (expected == kAnyCount) return code >= 0;
    if (expected == kAnyRollback) return code >= XA_RBBASE && code <= XA_RBEND;
    return code == expected;
}

std::string Describe(const std::vector<Outcome>& outcomes) {
    std::string s;
    for (const Outcome& o : outcomes)
        s += (s.empty() ? "" : " or ") +
             std::string(o.code == kAnyCount      ? "a count"
                         : o.code == kAnyRollback ? "XA_RB*"
                                                  : std::to_string(o.code)) +
             "->" + Name(o.next);
    return s;
}

struct Call {
    Verb verb;
    long flags;
};

class SequenceCheck {
  public:
    SequenceCheck(XaLibrary& L, std::string info, SQLHDBC other)
        : L_(L), sw_(L.xaSwitch()), info_(std::move(info)), other_(other) {}

    // The states the legal calls reach from "no branch", each with the
    // shortest path of calls that reaches it.
    std::map<Branch, std::vector<Call>> Reachable() const {
        std::map<Branch, std::vector<Call>> paths{{Branch::kNone, {}}};
        std::deque<Branch> queue{Branch::kNone};
        while (!queue.empty()) {
            Branch b = queue.front();
            queue.pop_front();
            for (Verb v : kVerbs) {
                for (long f : FlagValues()) {
                    for (const Outcome& o : Model(b, v, f)) {
                        if (o.code != XA_OK || paths.count(o.next) != 0) continue;
                        std::vector<Call> path = paths[b];
                        path.push_back({v, f});
                        paths[o.next] = path;
                        queue.push_back(o.next);
                    }
                }
            }
        }
        return paths;
    }

    // From `state`, reached by `path`: each call with flags the model
    // refuses, then (one fresh branch each) each call that changes the state.
    void Run(Branch state, const std::vector<Call>& path) {
        SCOPED_TRACE(std::string("from ") + Name(state));
        Branch at = Reach(path);
        if (at != state) return;
        for (Verb v : kVerbs)
            for (long f : FlagValues())
                if (Changes(state, v, f) == false) Check(at, v, f);
        Finish(at);
        for (Verb v : kVerbs) {
            for (long f : FlagValues()) {
                if (!Changes(state, v, f)) continue;
                Branch b = Reach(path);
                if (b != state) return;
                Finish(Check(b, v, f));
            }
        }
        EXPECT_EQ(Ids(other_), committed_) << "the rows committed from " << Name(state);
    }

  private:
    // Whether some answer the model allows moves the branch, or decides it.
    static bool Changes(Branch b, Verb v, long flags) {
        for (const Outcome& o : Model(b, v, flags))
            if (o.next != b || o.commits) return true;
        return false;
    }

    int Invoke(Verb v, long flags) {
        xid_t x = Xid("seq" + std::to_string(branch_));
        switch (v) {
            case Verb::kOpen:
                return sw_->xa_open_entry(info_.data(), kRmid, flags);
            case Verb::kClose:
                return sw_->xa_close_entry(info_.data(), kRmid, flags);
            case Verb::kStart:
                return sw_->xa_start_entry(&x, kRmid, flags);
            case Verb::kEnd:
                return sw_->xa_end_entry(&x, kRmid, flags);
            case Verb::kPrepare:
                return sw_->xa_prepare_entry(&x, kRmid, flags);
            case Verb::kCommit:
                return sw_->xa_commit_entry(&x, kRmid, flags);
            case Verb::kRollback:
                return sw_->xa_rollback_entry(&x, kRmid, flags);
            case Verb::kForget:
                return sw_->xa_forget_entry(&x, kRmid, flags);
            case Verb::kRecover: {
                xid_t found[16] = {};
                int n = sw_->xa_recover_entry(found, 16, kRmid, flags);
                if (n >= 0 && (flags & TMENDRSCAN) == 0)
                    (void)sw_->xa_recover_entry(found, 0, kRmid, TMENDRSCAN);
                return n;
            }
        }
        return XAER_RMERR;
    }

    // Calls `v` and checks the answer; the state it leads to (the model's
    // for the answer given).
    Branch Check(Branch b, Verb v, long flags) {
        std::vector<Outcome> allowed = Model(b, v, flags);
        int code = Invoke(v, flags);
        for (const Outcome& o : allowed) {
            if (!Matches(code, o.code)) continue;
            if (o.commits) committed_ += (committed_.empty() ? "" : ",") + std::to_string(branch_);
            if (v == Verb::kClose && code == XA_OK) Reopen();
            return o.next;
        }
        ADD_FAILURE() << Name(v) << " flags " << std::hex << flags << std::dec << " from " << Name(b)
                      << " gave " << code << ", expected " << Describe(allowed);
        return b;
    }

    void Reopen() { EXPECT_EQ(sw_->xa_open_entry(info_.data(), kRmid, TMNOFLAGS), XA_OK); }

    // A new branch taken along `path`; the state reached. The branch's work
    // is one row with its number, written once the branch is first active.
    Branch Reach(const std::vector<Call>& path) {
        ++branch_;
        Branch b = Branch::kNone;
        for (const Call& c : path) {
            Branch next = Check(b, c.verb, c.flags);
            if (b == Branch::kNone && next == Branch::kActive) {
                SQLHDBC xa = SQL_NULL_HDBC;
                EXPECT_EQ(L_.getXaConnect(&xa), SQL_SUCCESS);
                EXPECT_EQ(L_.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(branch_) + ")"),
                          SQL_SUCCESS);
            }
            b = next;
        }
        return b;
    }

    // Rolls the branch back from wherever it is.
    void Finish(Branch b) {
        if (b == Branch::kSuspended) b = Check(b, Verb::kStart, TMRESUME);
        if (b == Branch::kActive) b = Check(b, Verb::kEnd, TMSUCCESS);
        if (b != Branch::kNone) b = Check(b, Verb::kRollback, TMNOFLAGS);
        EXPECT_EQ(b, Branch::kNone) << "branch " << branch_ << " left " << Name(b);
    }

    static constexpr int kRmid = 7;
    XaLibrary& L_;
    xa_switch_t* sw_;
    std::string info_;
    SQLHDBC other_;
    int branch_ = 0;
    std::string committed_;
};

// The application disconnects the handle of one thread's XA connection and
// other threads open theirs, which may take over the ended connection's
// handles below the switch. The first thread's XA calls never reach those
// connections: no branch of theirs is started, and none is turned back into
// a connection that commits every statement.
TEST_P(XaMonitor, CallsOfADisconnectedThreadNeverReachAnotherThreadsConnection) {
    fixture::Watchdog dog(300, "the XA monitor");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    constexpr int kOthers = 4;
    std::latch disconnected(1), othersOpen(kOthers), staleDone(1);
    std::atomic<int> staleStart{XA_OK};
    std::thread gone([&] {
        xid_t x = Xid("stale");
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (sw->xa_open_entry(info.data(), 1, TMNOFLAGS) == XA_OK && L.getXaConnect(&dbc) == SQL_SUCCESS)
            (void)L.disconnect(dbc);
        disconnected.count_down();
        othersOpen.wait();
        staleStart = sw->xa_start_entry(&x, 1, TMNOFLAGS);
        (void)sw->xa_close_entry(info.data(), 1, TMNOFLAGS);
        staleDone.count_down();
    });
    disconnected.wait();
    std::vector<std::thread> others;
    std::atomic<int> failures{0};
    for (int i = 0; i < kOthers; ++i) {
        others.emplace_back([&, i] {
            SQLHDBC dbc = SQL_NULL_HDBC;
            bool ok =
                sw->xa_open_entry(info.data(), 2, TMNOFLAGS) == XA_OK &&
                L.getXaConnect(&dbc) == SQL_SUCCESS &&
                L.setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0) == SQL_SUCCESS;
            othersOpen.count_down();
            staleDone.wait();
            // Local work the application never commits.
            ok = ok && L.Exec(dbc, "INSERT INTO XM VALUES (" + std::to_string(i) + ")") == SQL_SUCCESS &&
                 L.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK) == SQL_SUCCESS;
            ok = sw->xa_close_entry(info.data(), 2, TMNOFLAGS) == XA_OK && ok;
            if (!ok) ++failures;
        });
    }
    gone.join();
    for (std::thread& t : others) t.join();
    EXPECT_NE(staleStart, XA_OK) << "a branch was started on another thread's connection";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Ids(other.dbc), "");
}

// Local work on an XA connection outside any branch: every XA call that
// meets it refuses before the database sees it and leaves it as it was (a
// decision would leave Derby's network client counting the connection as
// outside any unit of work while the server keeps the work open; a join or
// resume would tie the branch to the connection), SQLDisconnect refuses
// with 25000 first, SQLEndTran then commits or rolls back that very work
// and its locks go with it, and the branch the refused call named is as it
// was: it rolls back at once.
TEST_P(XaMonitor, LocalWorkOutsideABranchEndsWithSQLEndTran) {
    fixture::Watchdog dog(300, "local work on an XA connection");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    constexpr int rmid = 3;
    struct Case {
        const char* what;
        long startFlags;                  // how a branch of the same thread was left first: -1 none
        std::function<int(xid_t*)> meet;  // the XA call that meets the local work
        int answer;
    };
    xid_t unknown = Xid("unknown"), fresh = Xid("fresh");
    const Case cases[] = {
        {"xa_close", -1, [&](xid_t*) { return sw->xa_close_entry(info.data(), rmid, TMNOFLAGS); },
         XAER_PROTO},
        {"xa_start", -1, [&](xid_t*) { return sw->xa_start_entry(&fresh, rmid, TMNOFLAGS); }, XAER_OUTSIDE},
        {"xa_rollback of an unknown branch", -1,
         [&](xid_t*) { return sw->xa_rollback_entry(&unknown, rmid, TMNOFLAGS); }, XAER_PROTO},
        {"xa_commit of an unknown branch", -1,
         [&](xid_t*) { return sw->xa_commit_entry(&unknown, rmid, TMONEPHASE); }, XAER_PROTO},
        {"xa_commit of an ended branch", TMSUCCESS,
         [&](xid_t* b) { return sw->xa_commit_entry(b, rmid, TMONEPHASE); }, XAER_PROTO},
        {"xa_rollback of an ended branch", TMSUCCESS,
         [&](xid_t* b) { return sw->xa_rollback_entry(b, rmid, TMNOFLAGS); }, XAER_PROTO},
        {"xa_start TMJOIN", TMSUCCESS, [&](xid_t* b) { return sw->xa_start_entry(b, rmid, TMJOIN); },
         XAER_OUTSIDE},
        {"xa_start TMRESUME", TMSUSPEND, [&](xid_t* b) { return sw->xa_start_entry(b, rmid, TMRESUME); },
         XAER_OUTSIDE},
    };
    int id = 0;
    for (const Case& c : cases) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (commit ? ", commit" : ", rollback"));
            ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
            SQLHDBC xa = SQL_NULL_HDBC;
            ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
            ASSERT_EQ(L.setConnectAttr(xa, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                      SQL_SUCCESS);
            ++id;
            xid_t branch = Xid("branch" + std::to_string(id));
            if (c.startFlags != -1) {
                ASSERT_EQ(sw->xa_start_entry(&branch, rmid, TMNOFLAGS), XA_OK);
                ASSERT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(1000 + id) + ")"),
                          SQL_SUCCESS);
                ASSERT_EQ(sw->xa_end_entry(&branch, rmid, c.startFlags), XA_OK);
            }
            ASSERT_EQ(L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(id) + ")"), SQL_SUCCESS);
            EXPECT_EQ(c.meet(&branch), c.answer);
            EXPECT_EQ(L.disconnect(xa), SQL_ERROR);
            EXPECT_EQ(L.State(xa), "25000");
            EXPECT_EQ(L.endTran(SQL_HANDLE_DBC, xa, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_SUCCESS);
            if (c.startFlags == TMSUSPEND) {
                ASSERT_EQ(sw->xa_start_entry(&branch, rmid, TMRESUME), XA_OK);
                ASSERT_EQ(sw->xa_end_entry(&branch, rmid, TMSUCCESS), XA_OK);
            }
            if (c.startFlags != -1) {
                EXPECT_EQ(sw->xa_rollback_entry(&branch, rmid, TMNOFLAGS), XA_OK);
            }
            // Read once no branch holds a lock: only the local work's row
            // is left, committed or not.
            std::string want = commit ? std::to_string(id) : "";
            EXPECT_EQ(
                fixture::IntList(other.dbc, ("SELECT ID FROM XM WHERE ID = " + std::to_string(id)).c_str()),
                want);
            // With nothing open the connection takes a branch and closes.
            ASSERT_EQ(sw->xa_start_entry(&fresh, rmid, TMNOFLAGS), XA_OK);
            ASSERT_EQ(sw->xa_end_entry(&fresh, rmid, TMSUCCESS), XA_OK);
            ASSERT_EQ(sw->xa_rollback_entry(&fresh, rmid, TMNOFLAGS), XA_OK);
            EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        }
    }
    // A plain connection refuses the same way.
    Session plain;
    ASSERT_TRUE(SQL_SUCCEEDED(plain.Connect(place_->connStr)));
    ASSERT_EQ(SQLSetConnectAttr(plain.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    ASSERT_EQ(plain.Exec("INSERT INTO XM VALUES (9999)"), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(plain.dbc), SQL_ERROR);
    EXPECT_EQ(fixture::Diag(SQL_HANDLE_DBC, plain.dbc).substr(0, 5), "25000");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, plain.dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

// A branch ended with TMFAIL is rollback-only: whatever happened to its
// connection since (closed and opened again, disconnected), prepare and
// commit answer a rollback code, and that answer leaves nothing behind: no
// row, no lock, nothing to recover or roll back.
TEST_P(XaMonitor, ARollbackOnlyBranchNeverCommitsAndItsRollbackAnswerLeavesNothing) {
    fixture::Watchdog dog(300, "rollback-only branches");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    constexpr int rmid = 4;
    enum class Between { kNothing, kReopen, kDisconnectAndReopen };
    enum class Decision { kPrepare, kOnePhase, kTwoPhase };
    int id = 0;
    // With autocommit off on the XA connection too: the branch's work is no
    // work of the connection's own, so nothing stops its SQLDisconnect.
    for (bool autocommit : {true, false})
        for (Between between : {Between::kNothing, Between::kReopen, Between::kDisconnectAndReopen})
            for (Decision decision : {Decision::kPrepare, Decision::kOnePhase, Decision::kTwoPhase}) {
                ++id;
                SCOPED_TRACE("case " + std::to_string(id) + (autocommit ? "" : ", autocommit off"));
                xid_t x = Xid("rbonly" + std::to_string(id));
                ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
                SQLHDBC xa = SQL_NULL_HDBC;
                ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
                if (!autocommit) {
                    ASSERT_EQ(L.setConnectAttr(xa, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                              SQL_SUCCESS);
                }
                int ended = StartWorkEnd(x, rmid, id, TMFAIL);
                EXPECT_TRUE(ended == XA_OK || (ended >= XA_RBBASE && ended <= XA_RBEND)) << ended;
                if (between == Between::kDisconnectAndReopen) {
                    EXPECT_EQ(L.disconnect(xa), SQL_SUCCESS) << L.State(xa);
                }
                if (between != Between::kNothing) {
                    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
                    ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
                }
                int rc = decision == Decision::kPrepare
                             ? sw->xa_prepare_entry(&x, rmid, TMNOFLAGS)
                             : sw->xa_commit_entry(&x, rmid,
                                                   decision == Decision::kOnePhase ? TMONEPHASE : TMNOFLAGS);
                EXPECT_TRUE(rc >= XA_RBBASE && rc <= XA_RBEND) << rc;
                EXPECT_EQ(Ids(other.dbc), "");
                xid_t found[4] = {};
                EXPECT_EQ(sw->xa_recover_entry(found, 4, rmid, TMSTARTRSCAN | TMENDRSCAN), 0);
                EXPECT_EQ(sw->xa_rollback_entry(&x, rmid, TMNOFLAGS), XAER_NOTA);
                EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
            }
}

// A branch ended with TMFAIL never commits, whoever decides it: another
// process (with the same open string), or this one through another open
// string for the same database, after the failing one was closed. The
// decision answers a rollback code or XAER_NOTA, and nothing of the branch
// is left: no row, no lock.
TEST_P(XaMonitor, AFailedBranchNeverCommitsFromAnotherProcessOrOpenString) {
    fixture::Watchdog dog(300, "failed branches decided elsewhere");
    auto [L, sw, info] = Monitor();
    auto rolledBack = [](int rc) { return rc == XAER_NOTA || (rc >= XA_RBBASE && rc <= XA_RBEND); };
    auto failBranch = [&](xid_t& x, int id) {
        const int ended = StartWorkEnd(x, 1, id, TMFAIL);
        return ended == XA_OK || (ended >= XA_RBBASE && ended <= XA_RBEND);
    };
    xid_t inChild = Xid("failed-in-child");
    // The child starts the database's first client (and, embedded, its only
    // one until it exits).
    int status = fixture::InChild(200, [&] {
        SQLHDBC xa = SQL_NULL_HDBC;
        if (sw->xa_open_entry(info.data(), 1, TMNOFLAGS) != XA_OK || L.getXaConnect(&xa) != SQL_SUCCESS ||
            L.Exec(xa, "CREATE TABLE XM (ID INT)") != SQL_SUCCESS)
            return 4;
        if (!failBranch(inChild, 1)) return 5;
        return sw->xa_close_entry(info.data(), 1, TMNOFLAGS) == XA_OK ? 0 : 6;
    });
    ASSERT_EQ(status, 0);
    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(info))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    EXPECT_PRED1(rolledBack, sw->xa_commit_entry(&inChild, 1, TMONEPHASE));
    EXPECT_EQ(Ids(other.dbc), "");
    ASSERT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);

    int id = 1;
    for (const std::string& later : {info + ";", info + ";XATIMEOUT=600"})
        for (bool prepare : {false, true}) {
            SCOPED_TRACE(later + (prepare ? ", prepare" : ", one-phase commit"));
            xid_t x = Xid("failed" + std::to_string(++id));
            ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
            ASSERT_TRUE(failBranch(x, id));
            ASSERT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
            std::string again = later;
            ASSERT_EQ(sw->xa_open_entry(again.data(), 1, TMNOFLAGS), XA_OK);
            EXPECT_PRED1(rolledBack, prepare ? sw->xa_prepare_entry(&x, 1, TMNOFLAGS)
                                             : sw->xa_commit_entry(&x, 1, TMONEPHASE));
            EXPECT_EQ(Ids(other.dbc), "");
            EXPECT_EQ(sw->xa_close_entry(again.data(), 1, TMNOFLAGS), XA_OK);
        }
}

// A prepared branch that the database completed on its own (Derby's XA
// time-out runs from xa_start and rolls back prepared branches too) is a
// heuristic rollback, for every process that decides it: recover lists it,
// commit and rollback answer XA_HEURRB and its identifier stays taken until
// xa_forget. A branch the monitor decided leaves nothing that later reads
// as heuristic.
TEST_P(XaMonitor, APreparedBranchTheDatabaseRolledBackIsHeuristicUntilForgotten) {
    fixture::Watchdog dog(300, "heuristic outcomes");
    auto [L, sw, info] = Monitor();
    std::string timed = info + ";XATIMEOUT=3";
    xid_t lapsed = Xid("lapsed");
    // The child prepares, and (embedded: the database's clock runs in the
    // process that opened it) waits until the time-out has rolled it back.
    int status = fixture::InChild(200, [&] {
        Session other;
        if (!SQL_SUCCEEDED(other.Connect(info)) || !SQL_SUCCEEDED(other.Exec("CREATE TABLE XM (ID INT)")))
            return 4;
        if (sw->xa_open_entry(timed.data(), 1, TMNOFLAGS) != XA_OK) return 5;
        if (StartWorkEnd(lapsed, 1, 1, TMSUCCESS) != XA_OK ||
            sw->xa_prepare_entry(&lapsed, 1, TMNOFLAGS) != XA_OK)
            return 6;
        if (IdsOnceUnlocked(other.dbc, 120) != "") return 7;
        return sw->xa_close_entry(timed.data(), 1, TMNOFLAGS) == XA_OK ? 0 : 8;
    });
    ASSERT_EQ(status, 0);
    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(info))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    auto recovered = [&] {
        xid_t found[4] = {};
        int n = sw->xa_recover_entry(found, 4, 1, TMSTARTRSCAN | TMENDRSCAN);
        std::string gtrids;
        for (int i = 0; i < n; ++i) gtrids += std::string(found[i].data, found[i].gtrid_length) + ";";
        return n < 0 ? std::to_string(n) : gtrids;
    };
    EXPECT_EQ(recovered(), "lapsed;");
    ExpectHeuristicUntilForgotten(lapsed, 1, XA_HEURRB);
    EXPECT_EQ(recovered(), "");
    EXPECT_EQ(Ids(other.dbc), "");

    // Decided by the monitor, committed or rolled back: a second decision
    // finds no branch, never a heuristic one.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        xid_t x = Xid(commit ? "decided-commit" : "decided-rollback");
        ASSERT_EQ(StartWorkEnd(x, 1, commit ? 2 : 3, TMSUCCESS), XA_OK);
        ASSERT_EQ(sw->xa_prepare_entry(&x, 1, TMNOFLAGS), XA_OK);
        EXPECT_EQ(commit ? sw->xa_commit_entry(&x, 1, TMNOFLAGS) : sw->xa_rollback_entry(&x, 1, TMNOFLAGS),
                  XA_OK);
        EXPECT_EQ(sw->xa_commit_entry(&x, 1, TMNOFLAGS), XAER_NOTA);
        EXPECT_EQ(sw->xa_rollback_entry(&x, 1, TMNOFLAGS), XAER_NOTA);
    }
    EXPECT_EQ(recovered(), "");
    EXPECT_EQ(Ids(other.dbc), "2");
    EXPECT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
}

// A two-phase commit whose answer never came may have committed the
// branch: when the database then no longer knows it, the answer is
// XA_HEURHAZ (a heuristic hazard, not "no such branch", which a monitor
// would read as done), and the branch stays known until xa_forget. The
// answer is lost here as a monitor loses it: a child process prepares, the
// server is frozen, the child sends its commit and is killed while it
// waits, and the server, thawed, reads the commit and runs it. Through a
// network server only: embedded, the commit and its answer live and die
// with the process.
TEST_P(XaMonitor, ACommitWhoseAnswerWasLostIsAHazardOnceTheBranchIsGone) {
    if (!network()) GTEST_SKIP() << "needs a network server";
    fixture::Watchdog dog(300, "a commit whose answer was lost");
    auto [L, sw, info] = Monitor();
    xid_t x = Xid("lost-answer");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // The child starts the process's first JVM; this process starts its own
    // only after the child is gone.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        SQLHDBC xa = SQL_NULL_HDBC;
        char c = 0;
        if (sw->xa_open_entry(info.data(), 1, TMNOFLAGS) != XA_OK || L.getXaConnect(&xa) != SQL_SUCCESS ||
            L.Exec(xa, "CREATE TABLE XM (ID INT)") != SQL_SUCCESS ||
            StartWorkEnd(x, 1, 1, TMSUCCESS) != XA_OK || sw->xa_prepare_entry(&x, 1, TMNOFLAGS) != XA_OK ||
            write(ready[1], "p", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(4);
        (void)sw->xa_commit_entry(&x, 1, TMNOFLAGS);
        _exit(5);  // the answer came: the server was not frozen
    }
    close(ready[1]);
    close(go[0]);
    auto reap = [&](bool kill9) {
        if (kill9) kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };
    char c = 0;
    if (read(ready[0], &c, 1) != 1) FAIL() << "the child did not prepare: status " << reap(false);
    // The record says "committing" before the commit goes out; a second
    // later it is on the wire, waiting in the frozen server's socket.
    const std::string records = place_->dsn.dir + "/tarvex/xa-prepared";
    auto committing = [&] {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(records, ec)) {
            std::ifstream in(f.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("committing") != std::string::npos) return true;
        }
        return false;
    };
    place_->server->Freeze();
    ASSERT_EQ(write(go[1], "g", 1), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(fixture::Seconds(60));
    while (!committing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool sent = committing();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int status = reap(true);
    place_->server->Thaw();
    // Killed while it waited: a child that left on its own (5) had its
    // commit answered, and no answer was lost.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child left with " << WEXITSTATUS(status);
    ASSERT_TRUE(sent) << "the child's commit never began";

    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(info))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    EXPECT_EQ(IdsOnceUnlocked(other.dbc, 60), "1") << "the server did not run the lost commit";
    ASSERT_EQ(sw->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    xid_t found[4] = {};
    EXPECT_EQ(sw->xa_recover_entry(found, 4, 1, TMSTARTRSCAN | TMENDRSCAN), 1);
    ExpectHeuristicUntilForgotten(x, 1, XA_HEURHAZ);
    EXPECT_EQ(sw->xa_recover_entry(found, 4, 1, TMSTARTRSCAN | TMENDRSCAN), 0);
    EXPECT_EQ(sw->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
}

// After the application's SQLDisconnect of the XA connection the resource
// manager is unavailable to the thread (XAER_RMFAIL: the arguments are
// fine) until the monitor closes it and opens it again.
TEST_P(XaMonitor, VerbsAfterTheXaConnectionWasDisconnectedAnswerRMFAIL) {
    fixture::Watchdog dog(300, "verbs of a disconnected XA connection");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    ASSERT_EQ(sw->xa_open_entry(info.data(), 2, TMNOFLAGS), XA_OK);
    SQLHDBC xa = SQL_NULL_HDBC;
    ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
    ASSERT_EQ(L.disconnect(xa), SQL_SUCCESS);
    xid_t x = Xid("disconnected");
    xid_t found[4] = {};
    EXPECT_EQ(sw->xa_start_entry(&x, 2, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_end_entry(&x, 2, TMSUCCESS), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_prepare_entry(&x, 2, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_commit_entry(&x, 2, TMONEPHASE), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_rollback_entry(&x, 2, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_forget_entry(&x, 2, TMNOFLAGS), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_recover_entry(found, 4, 2, TMSTARTRSCAN | TMENDRSCAN), XAER_RMFAIL);
    EXPECT_EQ(sw->xa_close_entry(info.data(), 2, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_open_entry(info.data(), 2, TMNOFLAGS), XA_OK);
    EXPECT_EQ(StartWorkEnd(x, 2, 1, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_commit_entry(&x, 2, TMONEPHASE), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), 2, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Ids(other.dbc), "1");
}

// What xa_close answers says what happened: an empty or null close string
// closes the thread's resource manager, and so does a close after the
// application disconnected the XA connection (the next close finds none).
// A join with TMNOWAIT of a branch another thread works in answers
// XA_RETRY at once.
TEST_P(XaMonitor, CloseAnswersWhatHappenedAndTMNOWAITNeverWaits) {
    fixture::Watchdog dog(300, "xa_close and TMNOWAIT");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    constexpr int rmid = 5;
    char empty[1] = "";
    for (char* closing : {empty, static_cast<char*>(nullptr)}) {
        ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(sw->xa_close_entry(closing, rmid, TMNOFLAGS), XA_OK);
        SQLHDBC none = SQL_NULL_HDBC;
        EXPECT_EQ(L.getXaConnect(&none), SQL_ERROR);
        EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XAER_RMERR);
    }
    ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    SQLHDBC xa = SQL_NULL_HDBC;
    ASSERT_EQ(L.getXaConnect(&xa), SQL_SUCCESS);
    ASSERT_EQ(L.disconnect(xa), SQL_SUCCESS);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XAER_RMERR);

    xid_t x = Xid("nowait");
    ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(StartWorkEnd(x, rmid, 0, TMSUCCESS,
                           [&] {
                               std::thread joiner([&] {
                                   ASSERT_EQ(sw->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
                                   xid_t same = x;
                                   auto before = std::chrono::steady_clock::now();
                                   EXPECT_EQ(sw->xa_start_entry(&same, rmid, TMJOIN | TMNOWAIT), XA_RETRY);
                                   EXPECT_LT(std::chrono::steady_clock::now() - before,
                                             std::chrono::seconds(fixture::Seconds(3)));
                                   EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
                               });
                               joiner.join();
                           }),
              XA_OK);
    EXPECT_EQ(sw->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
}

// Several monitor threads on one rmid, each with its own xa_open, closing
// and opening again now and then: a connection's agent handle freed by one
// thread's close is soon another thread's, and nothing of the first
// connection may reach the second (it crashed, or answered XAER_INVAL).
TEST_P(XaMonitor, ThreadsSharingAnRmidCloseAndOpenWithoutHarm) {
    fixture::Watchdog dog(600, "threads on one rmid");
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    auto [L, sw, info] = Monitor();
    constexpr int kThreads = 8, kBranches = 60;
    std::atomic<int> wrong{0}, committed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::string mine = info;
            std::minstd_rand rnd(static_cast<unsigned>(t + 1));
            auto expect = [&](int got, int want, const char* what) {
                if (got == want) return true;
                if (wrong++ < 5) ADD_FAILURE() << "thread " << t << ": " << what << " gave " << got;
                return false;
            };
            if (!expect(sw->xa_open_entry(mine.data(), 1, TMNOFLAGS), XA_OK, "xa_open")) return;
            for (int i = 0; i < kBranches; ++i) {
                if (rnd() % 100 < 5) {
                    expect(sw->xa_close_entry(mine.data(), 1, TMNOFLAGS), XA_OK, "xa_close");
                    if (!expect(sw->xa_open_entry(mine.data(), 1, TMNOFLAGS), XA_OK, "xa_open")) return;
                }
                SQLHDBC xa = SQL_NULL_HDBC;
                if (L.getXaConnect(&xa) != SQL_SUCCESS) {
                    expect(-100, XA_OK, "SQLGetXaConnect");
                    return;
                }
                xid_t x = Xid("t" + std::to_string(t) + "-" + std::to_string(i));
                if (!expect(sw->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK, "xa_start")) continue;
                const int id = t * 1000 + i;
                expect(L.Exec(xa, "INSERT INTO XM VALUES (" + std::to_string(id) + ")"), SQL_SUCCESS,
                       "INSERT");
                expect(sw->xa_end_entry(&x, 1, TMSUCCESS), XA_OK, "xa_end");
                if (expect(sw->xa_commit_entry(&x, 1, TMONEPHASE), XA_OK, "xa_commit")) ++committed;
            }
            expect(sw->xa_close_entry(mine.data(), 1, TMNOFLAGS), XA_OK, "xa_close");
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fixture::IntList(other.dbc, "SELECT COUNT(*) FROM XM"), std::to_string(committed.load()));
}

TEST_P(XaMonitor, EveryVerbAndFlagFromEveryBranchStateAnswersAsXOpenSays) {
    fixture::Watchdog dog(900, "the XA sequence check");
    Place& place = *place_;
    Session other;
    ASSERT_NO_FATAL_FAILURE(OpenTable(other));
    XaLibrary& L = *library_;
    SequenceCheck check(L, place.connStr, other.dbc);
    std::string info = place.connStr;
    ASSERT_EQ(L.xaSwitch()->xa_open_entry(info.data(), 7, TMNOFLAGS), XA_OK);
    std::map<Branch, std::vector<Call>> states = check.Reachable();
    EXPECT_EQ(states.size(), 6U) << "states the tables reach";
    for (const auto& [state, path] : states) check.Run(state, path);
    EXPECT_EQ(L.xaSwitch()->xa_close_entry(info.data(), 7, TMNOFLAGS), XA_OK);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, XaMonitor,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB), ::testing::Bool()),
                         [](const auto& p) {
                             return fixture::LibraryName(std::get<0>(p.param)) +
                                    (std::get<1>(p.param) ? "_network" : "_embedded");
                         });

}  // namespace
