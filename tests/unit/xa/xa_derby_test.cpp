// Distributed transactions end to end against Derby, embedded and through a
// network server, in process: a transaction monitor driving the exported
// switch (with the ODBC handles of its XA connection doing the work inside
// the branch), the worker thread behind an XA connection, and DTC
// transactions through the stand-in transaction manager, enlisted by
// SQLSetConnectAttr, including recovery of a branch left in doubt. A lock
// that stays behind shows as 40XL1 within Derby's lock time-out (5 s here);
// a hang ends the process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "agent_api/xa_codes.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/jvm_env.h"
#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"
#include "odbc/dispatch.h"
#include "platform/xolehlp/dtc_standin.h"
#include "xa/dtc_rm.h"
#include "xa/xa_marshal.h"
#include "xa/xa_switch.h"

extern "C" xa_switch_t* qrx_xa_switch();
extern "C" SQLRETURN SQLGetXaConnect(SQLHDBC* out);
const XaFrontEnd* XaFrontEndEntries();

namespace {

using fixture::Diag;

// The parameter: through a Derby network server (true) or embedded.
class XaDerby : public ::testing::TestWithParam<bool> {
  protected:
    std::unique_ptr<fixture::Watchdog> dog_;
    fixture::DerbyDsn* dsn_ = nullptr;
    std::unique_ptr<fixture::DerbyServer> server_;
    std::string connStr_ = "DSN=testdsn";
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC plain_ = SQL_NULL_HDBC;
    xa_switch_t* sw_ = nullptr;

    void SetUp() override {
        dog_ = std::make_unique<fixture::Watchdog>(300, "an XA test");
        dsn_ = new fixture::DerbyDsn("libtarvex-in-process.so");
        // Read by the embedded engine and by the server alike (both have
        // their home there).
        std::ofstream(dsn_->dir + "/derby.properties") << "derby.locks.waitTimeout=5\n";
        if (GetParam()) {
            server_ =
                std::make_unique<fixture::DerbyServer>(dsn_->dir, TV_JAVA, "/usr/share/java/derbynet.jar");
            ASSERT_TRUE(server_->up()) << "Derby network server did not start";
            connStr_ = "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                       std::to_string(server_->port()) + ";databaseName=netdb;createDatabase=create}";
        }
        xa_set_front_end(XaFrontEndEntries());
        sw_ = qrx_xa_switch();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)));
        plain_ = Connect();
        Exec(plain_, "CREATE TABLE XT (ID INT)");
    }
    void TearDown() override {
        if (plain_ != SQL_NULL_HDBC) {
            SQLDisconnect(plain_);
            SQLFreeHandle(SQL_HANDLE_DBC, plain_);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        server_.reset();
        delete dsn_;
        dog_.reset();
    }

    SQLHDBC Connect() {
        SQLHDBC dbc = SQL_NULL_HDBC;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc)));
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connStr_.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, dbc);
        return dbc;
    }
    // Runs one statement on a new statement handle; returns the handle when kept.
    void Exec(SQLHDBC dbc, const char* sql) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) << Diag(SQL_HANDLE_DBC, dbc);
        SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << Diag(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    int Count() {
        SQLHSTMT st = SQL_NULL_HSTMT;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, plain_, &st)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM XT", SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, st);
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_LONG, &n, sizeof n, &ind)));
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return n;
    }
    // The committed IDs in order ("1,3"), read on the plain connection, or
    // the SQLSTATE of the failed read (40XL1 while a branch holds a lock).
    std::string Ids() { return fixture::IntList(plain_, "SELECT ID FROM XT ORDER BY ID"); }
    // Opens the switch on this thread as `rmid` and starts the branch `x`;
    // the XA connection's handle.
    SQLHDBC OpenInBranch(std::string& info, int rmid, const xid_t& x) {
        info = connStr_;
        EXPECT_EQ(sw_->xa_open_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        SQLHDBC xa = SQL_NULL_HDBC;
        EXPECT_EQ(SQLGetXaConnect(&xa), SQL_SUCCESS);
        xid_t copy = x;
        EXPECT_EQ(sw_->xa_start_entry(&copy, rmid, TMNOFLAGS), XA_OK);
        return xa;
    }
    // The first diagnostic's SQLSTATE of a connection.
    static std::string State(SQLHDBC dbc) { return Diag(SQL_HANDLE_DBC, dbc).substr(0, 5); }
    static xid_t Xid(const char* gtrid) {
        xid_t x{};
        x.formatID = 4242;
        x.gtrid_length = static_cast<long>(strlen(gtrid));
        x.bqual_length = 2;
        memcpy(x.data, gtrid, strlen(gtrid));
        memcpy(x.data + strlen(gtrid), "b1", 2);
        return x;
    }
    XaConnInfo Describe(SQLHDBC dbc) {
        XaConnInfo info;
        EXPECT_TRUE(XaFrontEndEntries()->describeConnection(dbc, &info));
        return info;
    }
};

TEST_P(XaDerby, MonitorCommitsABranchWorkedThroughItsOdbcHandles) {
    std::string info = connStr_;
    ASSERT_EQ(sw_->xa_open_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    SQLHDBC xa = SQL_NULL_HDBC;
    ASSERT_EQ(SQLGetXaConnect(&xa), SQL_SUCCESS);
    AgentHandle agentConn = Describe(xa).binding.conn;
    CCallMarshaller* m = XAM_ConnMarshaller(agentConn);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->worker, nullptr);
    EXPECT_EQ(XAM_IsActive(m), 1);

    xid_t x = Xid("monitor-commit");
    ASSERT_EQ(sw_->xa_start_entry(&x, 1, TMNOFLAGS), XA_OK);
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, xa, &st)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO XT VALUES (1)", SQL_NTS)))
        << Diag(SQL_HANDLE_STMT, st);
    // The statement ran on the connection's worker thread, not on ours.
    JdbcStmt* agentStmt = AgentStmt(LookupStmt(reinterpret_cast<uintptr_t>(st))->agentStmt);
    ASSERT_NE(agentStmt, nullptr);
    EXPECT_NE(agentStmt->jenv, jvm_attach(nullptr));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    ASSERT_EQ(sw_->xa_end_entry(&x, 1, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw_->xa_prepare_entry(&x, 1, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw_->xa_commit_entry(&x, 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Count(), 1);

    ASSERT_EQ(sw_->xa_close_entry(info.data(), 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(XAM_ConnMarshaller(agentConn), nullptr);  // disconnected: worker joined and freed
    EXPECT_EQ(SQLGetXaConnect(&xa), SQL_ERROR);
}

TEST_P(XaDerby, PreparedBranchIsFoundByRecoverAndRolledBack) {
    std::string info = connStr_;
    ASSERT_EQ(sw_->xa_open_entry(info.data(), 2, TMNOFLAGS), XA_OK);
    SQLHDBC xa = SQL_NULL_HDBC;
    ASSERT_EQ(SQLGetXaConnect(&xa), SQL_SUCCESS);
    xid_t x = Xid("in-doubt");
    ASSERT_EQ(sw_->xa_start_entry(&x, 2, TMNOFLAGS), XA_OK);
    Exec(xa, "INSERT INTO XT VALUES (2)");
    ASSERT_EQ(sw_->xa_end_entry(&x, 2, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw_->xa_prepare_entry(&x, 2, TMNOFLAGS), XA_OK);

    xid_t found[10] = {};
    int n = sw_->xa_recover_entry(found, 10, 2, TMSTARTRSCAN | TMENDRSCAN);
    ASSERT_GE(n, 1);
    int at = -1;
    for (int i = 0; i < n; ++i) {
        if (found[i].formatID == x.formatID && found[i].gtrid_length == x.gtrid_length &&
            memcmp(found[i].data, x.data, static_cast<size_t>(x.gtrid_length + x.bqual_length)) == 0)
            at = i;
    }
    ASSERT_GE(at, 0);
    EXPECT_EQ(sw_->xa_recover_entry(found, 10, 2, TMNOFLAGS), XAER_INVAL);  // the scan ended
    ASSERT_EQ(sw_->xa_rollback_entry(&found[at], 2, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(sw_->xa_close_entry(info.data(), 2, TMNOFLAGS), XA_OK);
}

// While the monitor thread works in a branch, or has suspended one, neither
// xa_close nor SQLDisconnect on the XA connection strands it: both are
// refused and change nothing, and the branch is then ended and rolled back
// through the switch, leaving no lock behind. A suspended branch's lock makes
// a plain reader fail with the lock time-out, not wait for ever.
TEST_P(XaDerby, CloseAndDisconnectAreRefusedWhileTheThreadHasABranch) {
    struct {
        const char* name;
        bool suspend;
    } cases[] = {{"active", false}, {"suspended", true}};
    int rmid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string info;
        xid_t x = Xid(c.name);
        SQLHDBC xa = OpenInBranch(info, ++rmid, x);
        ASSERT_FALSE(HasFailure());
        Exec(xa, "INSERT INTO XT VALUES (1)");
        if (c.suspend) {
            ASSERT_EQ(sw_->xa_end_entry(&x, rmid, TMSUSPEND), XA_OK);
            EXPECT_EQ(Ids(), "40XL1");
        }
        EXPECT_EQ(sw_->xa_close_entry(info.data(), rmid, TMNOFLAGS), XAER_PROTO);
        EXPECT_EQ(SQLDisconnect(xa), SQL_ERROR);
        EXPECT_EQ(State(xa), "25000");
        SQLHDBC still = SQL_NULL_HDBC;
        ASSERT_EQ(SQLGetXaConnect(&still), SQL_SUCCESS);
        EXPECT_EQ(still, xa);
        if (c.suspend) {
            ASSERT_EQ(sw_->xa_start_entry(&x, rmid, TMRESUME), XA_OK);
        }
        Exec(xa, "INSERT INTO XT VALUES (2)");  // the connection still works inside the branch
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, xa, SQL_COMMIT), SQL_ERROR);  // only the XA verbs decide it
        ASSERT_EQ(sw_->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
        ASSERT_EQ(sw_->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(sw_->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(Ids(), "");
    }
}

// A branch the thread has ended (or prepared) is no longer the thread's:
// xa_close and SQLDisconnect go ahead, and the branch stays with the
// database, reached again from a new XA connection: a prepared one through
// xa_recover, an ended one by its XID. Nothing stays locked afterwards.
TEST_P(XaDerby, EndedAndPreparedBranchesOutliveCloseAndDisconnect) {
    struct {
        const char* name;
        bool prepare;
        bool disconnect;
    } cases[] = {{"ended-close", false, false},
                 {"ended-disconnect", false, true},
                 {"prepared-close", true, false},
                 {"prepared-disconnect", true, true}};
    int rmid = 20, id = 0;
    std::string committed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::string info;
        xid_t x = Xid(c.name);
        SQLHDBC xa = OpenInBranch(info, ++rmid, x);
        ASSERT_FALSE(HasFailure());
        Exec(xa, ("INSERT INTO XT VALUES (" + std::to_string(id) + ")").c_str());
        ASSERT_EQ(sw_->xa_end_entry(&x, rmid, TMSUCCESS), XA_OK);
        if (c.prepare) {
            ASSERT_EQ(sw_->xa_prepare_entry(&x, rmid, TMNOFLAGS), XA_OK);
        }
        if (c.disconnect) {
            EXPECT_EQ(SQLDisconnect(xa), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, xa);
            // The connection is gone below the switch; closing forgets the
            // thread's context all the same.
            (void)sw_->xa_close_entry(info.data(), rmid, TMNOFLAGS);
        } else {
            EXPECT_EQ(sw_->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        }
        SQLHDBC gone = SQL_NULL_HDBC;
        EXPECT_EQ(SQLGetXaConnect(&gone), SQL_ERROR);

        ASSERT_EQ(sw_->xa_open_entry(info.data(), ++rmid, TMNOFLAGS), XA_OK);
        if (c.prepare) {
            xid_t found[10] = {};
            int n = sw_->xa_recover_entry(found, 10, rmid, TMSTARTRSCAN | TMENDRSCAN);
            ASSERT_EQ(n, 1);
            EXPECT_EQ(memcmp(found[0].data, x.data, static_cast<size_t>(x.gtrid_length + x.bqual_length)), 0);
            ASSERT_EQ(sw_->xa_commit_entry(&found[0], rmid, TMNOFLAGS), XA_OK);
            committed += (committed.empty() ? "" : ",") + std::to_string(id);
        } else {
            ASSERT_EQ(sw_->xa_rollback_entry(&x, rmid, TMNOFLAGS), XA_OK);
        }
        EXPECT_EQ(sw_->xa_close_entry(info.data(), rmid, TMNOFLAGS), XA_OK);
        EXPECT_EQ(Ids(), committed);
    }
}

// Identifiers that name no branch are refused before Derby sees them.
TEST_P(XaDerby, TheNullXidAndAnEmptyGlobalIdAreRefused) {
    std::string info = connStr_;
    ASSERT_EQ(sw_->xa_open_entry(info.data(), 30, TMNOFLAGS), XA_OK);
    xid_t nullXid = Xid("null");
    nullXid.formatID = -1;
    xid_t empty = Xid("");
    EXPECT_EQ(sw_->xa_start_entry(&nullXid, 30, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw_->xa_start_entry(&empty, 30, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw_->xa_close_entry(info.data(), 30, TMNOFLAGS), XA_OK);  // no branch was started
}

// A scan that finds nothing is a scan all the same: a monitor that reads on
// in batches and ends it hears 0 identifiers, as after a scan that found
// some; only reading on once it has ended is refused.
TEST_P(XaDerby, AnEmptyRecoveryScanIsReadOnAndEnded) {
    std::string info = connStr_;
    ASSERT_EQ(sw_->xa_open_entry(info.data(), 35, TMNOFLAGS), XA_OK);
    xid_t found[4] = {};
    EXPECT_EQ(sw_->xa_recover_entry(found, 1, 35, TMSTARTRSCAN), 0);
    EXPECT_EQ(sw_->xa_recover_entry(found, 1, 35, TMNOFLAGS), 0);
    EXPECT_EQ(sw_->xa_recover_entry(found, 0, 35, TMENDRSCAN), 0);
    EXPECT_EQ(sw_->xa_recover_entry(found, 1, 35, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw_->xa_recover_entry(found, 4, 35, TMSTARTRSCAN | TMENDRSCAN), 0);
    EXPECT_EQ(sw_->xa_close_entry(info.data(), 35, TMNOFLAGS), XA_OK);
}

// Only the thread that works in a branch may end its association: xa_end
// from another monitor thread is a protocol error at once, where the
// database would wait for the first thread for ever. That thread then ends
// and rolls the branch back as usual.
TEST_P(XaDerby, EndingABranchAnotherThreadWorksInIsAProtocolError) {
    xid_t x = Xid("elsewhere");
    std::promise<void> started, ended;
    std::future<void> endedSeen = ended.get_future();
    std::thread owner([&] {
        std::string info;
        SQLHDBC xa = OpenInBranch(info, 40, x);
        Exec(xa, "INSERT INTO XT VALUES (1)");
        started.set_value();
        endedSeen.wait();
        xid_t copy = x;
        EXPECT_EQ(sw_->xa_end_entry(&copy, 40, TMSUCCESS), XA_OK);
        EXPECT_EQ(sw_->xa_rollback_entry(&copy, 40, TMNOFLAGS), XA_OK);
        EXPECT_EQ(sw_->xa_close_entry(info.data(), 40, TMNOFLAGS), XA_OK);
    });
    started.get_future().wait();
    std::string info = connStr_;
    EXPECT_EQ(sw_->xa_open_entry(info.data(), 41, TMNOFLAGS), XA_OK);
    for (long flags : {TMSUCCESS, TMSUSPEND, TMFAIL}) EXPECT_EQ(sw_->xa_end_entry(&x, 41, flags), XAER_PROTO);
    EXPECT_EQ(sw_->xa_close_entry(info.data(), 41, TMNOFLAGS), XA_OK);
    ended.set_value();
    owner.join();
    EXPECT_EQ(Ids(), "");
}

class DtcDerby : public XaDerby {
  protected:
    ITransaction* tx_ = nullptr;
    void* d_ = nullptr;
    SQLHDBC app_ = SQL_NULL_HDBC;

    void Enlist() {
        ASSERT_EQ(dtc_module_init(), 0);
        if (app_ == SQL_NULL_HDBC) app_ = Connect();
        ASSERT_EQ(dtcsim::BeginTransaction(&tx_), S_OK);
        XaConnInfo info = Describe(app_);
        std::string connStr;
        ASSERT_EQ(dtc_build_connect_string("testdsn", "", "", &connStr), Status::Ok);
        d_ = dtc_create_dispenser(tx_, 0, info.binding.conn, info.binding.reg, info.record, info.lock,
                                  connStr.c_str());
        ASSERT_EQ(dtc_rm_connect(d_), 0);
        ASSERT_EQ(dtc_rm_enlist(d_), 0);
    }
    void Finish() {
        if (d_ != nullptr) {
            EXPECT_EQ(dtc_release_dispenser(d_), 0);
        }
        d_ = nullptr;
        if (tx_ != nullptr) tx_->Release();
        tx_ = nullptr;
    }
    void TearDown() override {
        Finish();
        if (app_ != SQL_NULL_HDBC) {
            SQLDisconnect(app_);
            SQLFreeHandle(SQL_HANDLE_DBC, app_);
        }
        XaDerby::TearDown();
    }
};

TEST_P(DtcDerby, EnlistedConnectionCommitsAndAborts) {
    Enlist();
    Exec(app_, "INSERT INTO XT VALUES (10)");
    EXPECT_EQ(tx_->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(Count(), 1);
    Finish();

    Enlist();
    Exec(app_, "INSERT INTO XT VALUES (11)");
    EXPECT_EQ(tx_->Abort(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Count(), 1);
    Finish();
    // Back out of XA mode, the connection works on its own again.
    Exec(app_, "INSERT INTO XT VALUES (12)");
    EXPECT_EQ(Count(), 2);
}

TEST_P(DtcDerby, BranchInDoubtAfterTheManagerWentDownIsRecovered) {
    Enlist();
    Exec(app_, "INSERT INTO XT VALUES (20)");
    dtcsim::SetCrashAfterPrepare(true);
    EXPECT_EQ(tx_->Commit(0, 0, 0), XACT_E_CONNECTION_DOWN);
    Finish();  // the dispenser leaves the prepared branch alone

    // Recovery, as DTC runs it through the switch it got from GetXaSwitch.
    std::string info = connStr_;
    ASSERT_EQ(sw_->xa_open_entry(info.data(), 3, TMNOFLAGS), XA_OK);
    xid_t found[10] = {};
    int n = sw_->xa_recover_entry(found, 10, 3, TMSTARTRSCAN | TMENDRSCAN);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(found[0].formatID, 0x00445443);
    ASSERT_EQ(sw_->xa_commit_entry(&found[0], 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw_->xa_close_entry(info.data(), 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Count(), 1);
}

SQLRETURN EnlistIn(SQLHDBC dbc, ITransaction* tx) {
    return SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, tx, SQL_IS_POINTER);
}

// A connection enlisted in a transaction that has ended joins the next one it
// is enlisted in: the work done there commits or aborts with it. While its
// transaction is undecided, enlisting in the same one again is a no-op and in
// another one is refused (25000); a transaction that has ended cannot be
// joined (IM932).
TEST_P(DtcDerby, EnlistingAfterTheTransactionEndedJoinsTheNextOne) {
    app_ = Connect();
    ITransaction *t1 = nullptr, *t2 = nullptr, *t3 = nullptr, *t4 = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&t1), S_OK);
    ASSERT_EQ(EnlistIn(app_, t1), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (1)");
    ASSERT_EQ(t1->Commit(0, 0, 0), S_OK);

    ASSERT_EQ(dtcsim::BeginTransaction(&t2), S_OK);
    ASSERT_EQ(EnlistIn(app_, t2), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (2)");
    ASSERT_EQ(t2->Abort(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Ids(), "1");

    EXPECT_EQ(EnlistIn(app_, t1), SQL_ERROR);  // committed already
    EXPECT_EQ(State(app_), "IM932");

    ASSERT_EQ(dtcsim::BeginTransaction(&t3), S_OK);
    ASSERT_EQ(dtcsim::BeginTransaction(&t4), S_OK);
    ASSERT_EQ(EnlistIn(app_, t3), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (3)");
    EXPECT_EQ(EnlistIn(app_, t4), SQL_ERROR);
    EXPECT_EQ(State(app_), "25000");
    EXPECT_EQ(EnlistIn(app_, t3), SQL_SUCCESS);
    ASSERT_EQ(t3->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(Ids(), "1,3");

    // Unenlisted, the connection works on its own again.
    ASSERT_EQ(EnlistIn(app_, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (4)");
    EXPECT_EQ(Ids(), "1,3,4");

    // Enlisted again, the connection cannot be closed under the transaction.
    ITransaction* t5 = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&t5), S_OK);
    ASSERT_EQ(EnlistIn(app_, t5), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (5)");
    EXPECT_EQ(SQLDisconnect(app_), SQL_ERROR);
    EXPECT_EQ(State(app_), "25000");
    ASSERT_EQ(t5->Abort(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Ids(), "1,3,4");
    for (ITransaction* t : {t1, t2, t3, t4, t5}) t->Release();
}

// While its transaction is undecided a connection cannot be unenlisted
// (25000): it stays in the transaction, and the work it does afterwards
// commits or aborts with it. Once the outcome is known, unenlisting returns
// the connection to its own transactions.
TEST_P(DtcDerby, UnenlistingWaitsForTheOutcome) {
    app_ = Connect();
    int id = 0;
    std::string committed;
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "abort");
        ITransaction* t = nullptr;
        ASSERT_EQ(dtcsim::BeginTransaction(&t), S_OK);
        ASSERT_EQ(EnlistIn(app_, t), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        Exec(app_, ("INSERT INTO XT VALUES (" + std::to_string(++id) + ")").c_str());
        EXPECT_EQ(EnlistIn(app_, nullptr), SQL_ERROR);
        EXPECT_EQ(State(app_), "25000");
        Exec(app_, ("INSERT INTO XT VALUES (" + std::to_string(++id) + ")").c_str());
        if (commit) {
            ASSERT_EQ(t->Commit(0, 0, 0), S_OK);
            committed += "," + std::to_string(id - 1) + "," + std::to_string(id);
        } else {
            ASSERT_EQ(t->Abort(nullptr, 0, 0), S_OK);
        }
        ASSERT_EQ(EnlistIn(app_, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        Exec(app_, ("INSERT INTO XT VALUES (" + std::to_string(++id) + ")").c_str());  // autocommit
        committed += "," + std::to_string(id);
        EXPECT_EQ(Ids(), committed.substr(1));
        t->Release();
    }
}

// A disconnect refused while the transaction is undecided leaves the
// connection enlisted; once the transaction is decided, unenlisting
// succeeds (and again on a connection in no transaction), and so does the
// disconnect.
TEST_P(DtcDerby, UnenlistingAfterARefusedDisconnectSucceedsOnceDecided) {
    int id = 10;
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "abort");
        app_ = Connect();
        ITransaction* t = nullptr;
        ASSERT_EQ(dtcsim::BeginTransaction(&t), S_OK);
        ASSERT_EQ(EnlistIn(app_, t), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        Exec(app_, ("INSERT INTO XT VALUES (" + std::to_string(++id) + ")").c_str());
        EXPECT_EQ(SQLDisconnect(app_), SQL_ERROR);
        EXPECT_EQ(State(app_), "25000");
        if (commit)
            ASSERT_EQ(t->Commit(0, 0, 0), S_OK);
        else
            ASSERT_EQ(t->Abort(nullptr, 0, 0), S_OK);
        EXPECT_EQ(EnlistIn(app_, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        EXPECT_EQ(EnlistIn(app_, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        EXPECT_EQ(SQLDisconnect(app_), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
        SQLFreeHandle(SQL_HANDLE_DBC, app_);
        app_ = SQL_NULL_HDBC;
        t->Release();
    }
    EXPECT_EQ(Ids(), "12");
}

// Local work not yet committed or rolled back keeps the connection out of a
// DTC transaction (25000): the work, its locks and the connection stay the
// application's, to commit or roll back as it decides.
TEST_P(DtcDerby, EnlistingIsRefusedWhileLocalWorkIsOpen) {
    app_ = Connect();
    ASSERT_EQ(SQLSetConnectAttr(app_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
    ITransaction* t = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&t), S_OK);
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Exec(app_, commit ? "INSERT INTO XT VALUES (2)" : "INSERT INTO XT VALUES (1)");
        EXPECT_EQ(EnlistIn(app_, t), SQL_ERROR);
        EXPECT_EQ(State(app_), "25000");
        EXPECT_EQ(Ids(), "40XL1");  // the local work still holds its lock
        Exec(app_, "INSERT INTO XT VALUES (3)");
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, app_, commit ? SQL_COMMIT : SQL_ROLLBACK), SQL_SUCCESS)
            << Diag(SQL_HANDLE_DBC, app_);
        EXPECT_EQ(Ids(), commit ? "2,3" : "");
    }
    // With the local transaction ended the connection enlists.
    ASSERT_EQ(EnlistIn(app_, t), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (4)");
    ASSERT_EQ(t->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(Ids(), "2,3,4");

    // Local work after the transaction ended keeps the connection where it
    // is: neither the next transaction nor unenlisting takes it.
    for (SQLULEN mode : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF})
        ASSERT_EQ(SQLSetConnectAttr(app_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)mode, 0), SQL_SUCCESS);
    Exec(app_, "INSERT INTO XT VALUES (5)");
    ITransaction* next = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&next), S_OK);
    EXPECT_EQ(EnlistIn(app_, next), SQL_ERROR);
    EXPECT_EQ(State(app_), "25000");
    EXPECT_EQ(EnlistIn(app_, nullptr), SQL_ERROR);
    EXPECT_EQ(State(app_), "25000");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, app_, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    EXPECT_EQ(Ids(), "2,3,4,5");
    ASSERT_EQ(EnlistIn(app_, next), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (6)");
    ASSERT_EQ(next->Abort(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Ids(), "2,3,4,5");
    t->Release();
    next->Release();
}

// An enlistment that fails (IM932; here in a transaction already decided,
// after the connection had gone into XA mode for it) leaves the connection
// in no transaction and as the application set it: with autocommit off its
// work waits for SQLEndTran, and a rollback leaves nothing.
TEST_P(DtcDerby, AFailedEnlistmentLeavesTheConnectionAsItWas) {
    app_ = Connect();
    ASSERT_EQ(SQLSetConnectAttr(app_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
    ITransaction* decided = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&decided), S_OK);
    ASSERT_EQ(decided->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(EnlistIn(app_, decided), SQL_ERROR);
    EXPECT_EQ(State(app_), "IM932");
    Exec(app_, "INSERT INTO XT VALUES (1)");
    EXPECT_EQ(Ids(), "40XL1");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, app_, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    EXPECT_EQ(Ids(), "");
    decided->Release();
}

// An application's run of DTC transactions on its connection `app`, each
// enlisted through SQLSetConnectAttr in a transaction of its own: an INSERT
// of first + i, committed for odd i and aborted for even; false at the
// first step that fails.
bool EnlistMany(SQLHDBC app, int first, int count) {
    for (int i = 0; i < count; ++i) {
        ITransaction* tx = nullptr;
        if (dtcsim::BeginTransaction(&tx) != S_OK) return false;
        const std::string insert = "INSERT INTO XT VALUES (" + std::to_string(first + i) + ")";
        SQLHSTMT st = SQL_NULL_HSTMT;
        bool ok = EnlistIn(app, tx) == SQL_SUCCESS &&
                  SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, app, &st)) &&
                  SQLExecDirect(st, (SQLCHAR*)insert.c_str(), SQL_NTS) == SQL_SUCCESS;
        if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
        ok = ok && (i % 2 == 1 ? tx->Commit(0, 0, 0) : tx->Abort(nullptr, 0, 0)) == S_OK;
        tx->Release();
        if (!ok) {
            fprintf(stderr, "enlisted transaction %d: %s\n", first + i, Diag(SQL_HANDLE_DBC, app).c_str());
            return false;
        }
    }
    return EnlistIn(app, nullptr) == SQL_SUCCESS;
}

constexpr int kPerProcess = 12;

// Another process of SeveralProcessesEnlistAtOnce (this binary started
// again, with the test's environment), never run on its own:
// TARVEX_DTC_PEER is "FIRST CONNSTR".
TEST(DtcPeer, DISABLED_EnlistsBesideAnotherProcess) {
    const char* peer = getenv("TARVEX_DTC_PEER");
    if (peer == nullptr) GTEST_SKIP() << "run by DtcDerby.SeveralProcessesEnlistAtOnce";
    char* rest = nullptr;
    const int first = static_cast<int>(strtol(peer, &rest, 10));
    const std::string connStr = rest + 1;
    xa_set_front_end(XaFrontEndEntries());
    fixture::Session app;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(app.dbc, nullptr, (SQLCHAR*)connStr.c_str(), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT)))
        << Diag(SQL_HANDLE_DBC, app.dbc);
    EXPECT_TRUE(EnlistMany(app.dbc, first, kPerProcess));
}

// Processes enlist at once in transactions of their own against one
// server, each through its own transaction manager: while this process
// holds a transaction undecided, two more run theirs. Every transaction's
// identifier is its own across the processes (a repeated one would be a
// duplicate branch in the database, the enlistment refused and its work
// committed on its own), so each commits or aborts exactly its own work.
TEST_P(DtcDerby, SeveralProcessesEnlistAtOnce) {
    if (!GetParam()) GTEST_SKIP() << "embedded, a database is open in one process at a time";
    app_ = Connect();
    ITransaction* held = nullptr;
    ASSERT_EQ(dtcsim::BeginTransaction(&held), S_OK);
    ASSERT_EQ(EnlistIn(app_, held), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, app_);
    Exec(app_, "INSERT INTO XT VALUES (1000)");
    std::vector<pid_t> peers;
    for (int first : {100, 200}) {
        const std::string env = "TARVEX_DTC_PEER=" + std::to_string(first) + " " + connStr_;
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        char filter[] = "--gtest_filter=DtcPeer.DISABLED_EnlistsBesideAnotherProcess";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, disabled, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        peers.push_back(pid);
    }
    for (pid_t pid : peers) {
        int status = 0;
        EXPECT_TRUE(fixture::Reap(pid, 240, &status)) << "a process did not finish";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed: " << status;
    }
    ASSERT_EQ(held->Commit(0, 0, 0), S_OK);
    held->Release();
    EXPECT_TRUE(EnlistMany(app_, 0, kPerProcess));
    std::string want;
    for (int first : {0, 100, 200})
        for (int i = 1; i < kPerProcess; i += 2)
            want += (want.empty() ? "" : ",") + std::to_string(first + i);
    EXPECT_EQ(Ids(), want + ",1000");
}

INSTANTIATE_TEST_SUITE_P(Derby, XaDerby, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Network" : "Embedded";
                         });
INSTANTIATE_TEST_SUITE_P(Derby, DtcDerby, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Network" : "Embedded";
                         });

}  // namespace
