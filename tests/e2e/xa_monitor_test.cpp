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

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"
#include "xa/xa_switch.h"

namespace {

using fixture::Session;

constexpr int XA_OK = 0, XAER_INVAL = -5, XAER_PROTO = -6;
constexpr long TMNOFLAGS = 0, TMSUSPEND = 0x02000000L, TMRESUME = 0x08000000L, TMSUCCESS = 0x04000000L,
               TMSTARTRSCAN = 0x01000000L, TMENDRSCAN = 0x00800000L;

// The library's own entry points, as the monitor finds them; the wide
// library has only the wide forms of SQLExecDirect and SQLGetDiagRec.
struct Library {
    using DiagA = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                SQLSMALLINT, SQLSMALLINT*);
    using DiagW = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                SQLSMALLINT, SQLSMALLINT*);
    void* handle = nullptr;
    xa_switch_t* (*xaSwitch)() = nullptr;
    SQLRETURN (*getXaConnect)(SQLHDBC*) = nullptr;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*execDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*execDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    DiagA getDiagRec = nullptr;
    DiagW getDiagRecW = nullptr;

    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr) return;
        Find(&xaSwitch, "qrx_xa_switch");
        Find(&getXaConnect, "SQLGetXaConnect");
        Find(&allocHandle, "SQLAllocHandle");
        Find(&execDirect, "SQLExecDirect");
        Find(&execDirectW, "SQLExecDirectW");
        Find(&freeHandle, "SQLFreeHandle");
        Find(&disconnect, "SQLDisconnect");
        Find(&getDiagRec, "SQLGetDiagRec");
        Find(&getDiagRecW, "SQLGetDiagRecW");
    }
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool complete() const {
        return handle && xaSwitch && getXaConnect && allocHandle && (execDirect || execDirectW) &&
               freeHandle && disconnect && (getDiagRec || getDiagRecW);
    }

    template <typename F>
    void Find(F* out, const char* name) {
        *out = reinterpret_cast<F>(dlsym(handle, name));
    }
    SQLRETURN Exec(SQLHDBC dbc, const std::string& sql) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(allocHandle(SQL_HANDLE_STMT, dbc, &st))) return SQL_ERROR;
        SQLRETURN rc;
        if (execDirect != nullptr) {
            rc = execDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
        } else {
            std::basic_string<SQLWCHAR> wide(sql.begin(), sql.end());
            rc = execDirectW(st, wide.data(), SQL_NTS);
        }
        freeHandle(SQL_HANDLE_STMT, st);
        return rc;
    }
    std::string State(SQLHDBC dbc) {
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (getDiagRec != nullptr) {
            SQLCHAR state[6] = "", msg[256] = "";
            getDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, sizeof msg, &len);
            return reinterpret_cast<char*>(state);
        }
        SQLWCHAR state[6] = {}, msg[256] = {};
        getDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, 256, &len);
        return std::string(state, state + 5);
    }
};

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

// (library, through a network server)
class XaMonitor : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(XaMonitor, BranchesAreNeverStrandedByCloseOrDisconnect) {
    fixture::Watchdog dog(300, "the XA monitor");
    const char* lib = std::get<0>(GetParam());
    fixture::DerbyDsn dsn(lib);
    std::ofstream(dsn.dir + "/derby.properties") << "derby.locks.waitTimeout=5\n";
    std::unique_ptr<fixture::DerbyServer> server;
    std::string connStr = "DSN=testdsn";
    if (std::get<1>(GetParam())) {
        server = std::make_unique<fixture::DerbyServer>(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
        ASSERT_TRUE(server->up()) << "Derby network server did not start";
        connStr = "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                  std::to_string(server->port()) + ";databaseName=netdb;createDatabase=create}";
    }
    Session other;
    ASSERT_TRUE(SQL_SUCCEEDED(other.Connect(connStr))) << fixture::Diag(SQL_HANDLE_DBC, other.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(other.Exec("CREATE TABLE XM (ID INT)")));

    Library L(lib);
    ASSERT_TRUE(L.complete()) << dlerror();
    xa_switch_t* sw = L.xaSwitch();
    std::string info = connStr;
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

INSTANTIATE_TEST_SUITE_P(BothLibraries, XaMonitor,
                         ::testing::Combine(::testing::Values(TARVEXU_LIB, TARVEX_LIB), ::testing::Bool()),
                         [](const auto& p) {
                             return fixture::LibraryName(std::get<0>(p.param)) +
                                    (std::get<1>(p.param) ? "_network" : "_embedded");
                         });

}  // namespace
