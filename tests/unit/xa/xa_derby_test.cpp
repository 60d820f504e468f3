// Distributed transactions end to end against embedded Derby, in process:
// a transaction monitor driving the exported switch (with the ODBC handles
// of its XA connection doing the work inside the branch), the worker thread
// behind an XA connection, and DTC transactions through the stand-in
// transaction manager, including recovery of a branch left in doubt.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/jvm_env.h"
#include "fixtures/derby_dsn.h"
#include "odbc/dispatch.h"
#include "platform/xolehlp/dtc_standin.h"
#include "xa/dtc_rm.h"
#include "xa/xa_codes.h"
#include "xa/xa_marshal.h"
#include "xa/xa_switch.h"

extern "C" xa_switch_t* qrx_xa_switch();
extern "C" SQLRETURN SQLGetXaConnect(SQLHDBC* out);
const XaFrontEnd* XaFrontEndEntries();

namespace {

std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

class XaDerby : public ::testing::Test {
  protected:
    fixture::DerbyDsn* dsn_ = nullptr;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC plain_ = SQL_NULL_HDBC;
    xa_switch_t* sw_ = nullptr;

    void SetUp() override {
        dsn_ = new fixture::DerbyDsn("libtarvex-in-process.so");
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
        delete dsn_;
    }

    SQLHDBC Connect() {
        SQLHDBC dbc = SQL_NULL_HDBC;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc)));
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=testdsn", SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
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

TEST_F(XaDerby, MonitorCommitsABranchWorkedThroughItsOdbcHandles) {
    char info[] = "DSN=testdsn";
    ASSERT_EQ(sw_->xa_open_entry(info, 1, TMNOFLAGS), XA_OK);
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

    ASSERT_EQ(sw_->xa_close_entry(info, 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(XAM_ConnMarshaller(agentConn), nullptr);  // disconnected: worker joined and freed
    EXPECT_EQ(SQLGetXaConnect(&xa), SQL_ERROR);
}

TEST_F(XaDerby, PreparedBranchIsFoundByRecoverAndRolledBack) {
    char info[] = "DSN=testdsn";
    ASSERT_EQ(sw_->xa_open_entry(info, 2, TMNOFLAGS), XA_OK);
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
    EXPECT_EQ(sw_->xa_close_entry(info, 2, TMNOFLAGS), XA_OK);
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

TEST_F(DtcDerby, EnlistedConnectionCommitsAndAborts) {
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

TEST_F(DtcDerby, BranchInDoubtAfterTheManagerWentDownIsRecovered) {
    Enlist();
    Exec(app_, "INSERT INTO XT VALUES (20)");
    dtcsim::SetCrashAfterPrepare(true);
    EXPECT_EQ(tx_->Commit(0, 0, 0), XACT_E_CONNECTION_DOWN);
    Finish();  // the dispenser leaves the prepared branch alone

    // Recovery, as DTC runs it through the switch it got from GetXaSwitch.
    char info[] = "DSN=testdsn";
    ASSERT_EQ(sw_->xa_open_entry(info, 3, TMNOFLAGS), XA_OK);
    xid_t found[10] = {};
    int n = sw_->xa_recover_entry(found, 10, 3, TMSTARTRSCAN | TMENDRSCAN);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(found[0].formatID, 0x00445443);
    ASSERT_EQ(sw_->xa_commit_entry(&found[0], 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw_->xa_close_entry(info, 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Count(), 1);
}

}  // namespace
