// The ways of connecting through the Driver Manager: isql and iusql, file
// DSNs, DRIVER= strings, the Default section, connection options that change
// the session (NOAC, READONLY, INITSQL), a Derby network server, Derby's
// authentication, threads, and the trace file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

using fixture::Diag;
using fixture::Session;

class Ways : public ::testing::TestWithParam<const char*> {};

TEST_P(Ways, IsqlAndIusqlConnectAndQuit) {
    fixture::DerbyDsn dsn(GetParam());
    for (const char* tool : {"isql", "iusql"}) {
        std::string out = RunCommand(std::string("echo quit | ") + tool + " -v testdsn 2>&1");
        EXPECT_NE(out.find("Connected!"), std::string::npos) << tool << ":\n" << out;
    }
}

TEST_P(Ways, FileDsnDriverStringAndTheDefaultSection) {
    fixture::DerbyDsn dsn(GetParam());
    std::string url = "databaseName=" + dsn.db + ";createDatabase=create";
    // The Driver Manager reads file DSNs itself and drops braces, so the file
    // names a database the first connect below has created.
    std::ofstream(dsn.dir + "/file.dsn") << "[ODBC]\nDRIVER=Tarvex\nURL=databaseName=" << dsn.db << "\n";
    {
        Session s;
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    {
        Session s;
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect("FILEDSN=" + dsn.dir + "/file.dsn")))
            << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    {
        Session s;
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect("DRIVER={Tarvex};URL={" + url + "}")))
            << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    {
        // Without DSN and URL the keywords come from the Default section.
        std::ofstream(dsn.odbc->dir + "/odbc.ini", std::ios::app)
            << "\n[Default]\nDriver=Tarvex\nURLString=" << url << "\n";
        Session s;
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect("DRIVER={Tarvex}"))) << Diag(SQL_HANDLE_DBC, s.dbc);
    }
}

TEST_P(Ways, NoAutoCommitReadOnlyAndInitialSql) {
    fixture::DerbyDsn dsn(GetParam());
    std::string init = dsn.dir + "/init.sql";
    std::ofstream(init) << "# made at every connect\nCREATE TABLE fromInit\n  (id INTEGER);\n";
    {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;INITSQL=" + init))) << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO fromInit VALUES (1)")));
    }
    {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;NOAC=1")));
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE t (id INTEGER)")));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT)));
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t VALUES (1)")));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK)));
        SQLLEN rows = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("DELETE FROM t", nullptr, &rows)));
        EXPECT_EQ(rows, 0);  // the insert was rolled back
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_ENV, s.env, SQL_COMMIT)));
    }
    {
        // What the initial SQL writes with autocommit off is the
        // application's work: the disconnect is refused until it is ended,
        // and nothing of it is rolled back on the way.
        std::string write = dsn.dir + "/write.sql";
        std::ofstream(write) << "INSERT INTO fromInit VALUES (7);\n";
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;NOAC=1;INITSQL=" + write)))
            << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_EQ(SQLDisconnect(s.dbc), SQL_ERROR);
        EXPECT_EQ(fixture::State(SQL_HANDLE_DBC, s.dbc), "25000");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT)));
        EXPECT_EQ(SQLDisconnect(s.dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn")));
        SQLLEN rows = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("DELETE FROM fromInit WHERE id = 7", nullptr, &rows)));
        EXPECT_EQ(rows, 1);
    }
    {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;READONLY=yes")));
        std::string state;
        EXPECT_EQ(s.Exec("INSERT INTO t VALUES (2)", &state), SQL_ERROR);
        EXPECT_FALSE(state.empty());
    }
}

TEST_P(Ways, CompletionModesAndTheLoginPrompt) {
    fixture::DerbyDsn dsn(GetParam());
    // Tests run without a terminal, so the login prompt cannot be shown:
    // IM008 ("Dialog failed"); NLB keeps it from being shown at all.
    struct Case {
        const char* in;
        SQLUSMALLINT completion;
        SQLRETURN want;
    } cases[] = {
        {"DSN=testdsn", SQL_DRIVER_NOPROMPT, SQL_SUCCESS},
        {"DSN=testdsn", SQL_DRIVER_COMPLETE, SQL_ERROR},
        {"DSN=testdsn;UID=app;PWD=pw", SQL_DRIVER_COMPLETE_REQUIRED, SQL_SUCCESS},
        {"DSN=testdsn;UID=app;PWD=pw", SQL_DRIVER_PROMPT, SQL_ERROR},
        {"DSN=testdsn;NLB=1", SQL_DRIVER_COMPLETE, SQL_SUCCESS},
    };
    for (const auto& c : cases) {
        Session s;
        SQLCHAR out[512];
        SQLSMALLINT len = 0;
        // The Driver Manager wants a window handle before it lets a prompt through.
        SQLRETURN rc = SQLDriverConnect(s.dbc, reinterpret_cast<SQLHWND>(1), (SQLCHAR*)c.in, SQL_NTS, out,
                                        sizeof out, &len, c.completion);
        std::string state;
        const std::string record = Diag(SQL_HANDLE_DBC, s.dbc, &state);
        EXPECT_EQ(rc, c.want) << c.in << " completion " << c.completion << ": " << record;
        if (c.want == SQL_ERROR) {
            EXPECT_EQ(state, "IM008") << record;
        }
    }
}

TEST_P(Ways, NetworkServer) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    Session s;
    // The network client needs a user name.
    std::string in =
        "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" + std::to_string(server.port()) +
        ";databaseName=netdb;createDatabase=create}";
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(in))) << Diag(SQL_HANDLE_DBC, s.dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE n (id INTEGER)")));
    SQLUINTEGER dead = 7;
    EXPECT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_FALSE);
    // Pools poll the attribute: it is answered without asking the server, so
    // a server that no longer answers does not hold the poll (a probe of
    // the server would wait seconds each time).
    server.Freeze();
    {
        fixture::Watchdog watchdog(30,
                                   "polling SQL_ATTR_CONNECTION_DEAD against a server that does not answer");
        for (int i = 0; i < 20; ++i) {
            dead = 7;
            EXPECT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
            EXPECT_EQ(dead, SQL_CD_FALSE) << "nothing has failed yet";
        }
    }
    // The server dies: the next statement fails with a link error, and the
    // connection says it is dead, so that a pool does not hand it out again.
    server.Kill();
    std::string state;
    EXPECT_EQ(s.Exec("SELECT * FROM n", &state), SQL_ERROR);
    EXPECT_EQ(state.substr(0, 2), "08") << state;
    dead = 7;
    EXPECT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, SQL_CD_TRUE);
}

// "}}" inside braces is an escaped '}'; the output string writes values back
// so that they read as themselves, and a value it cannot write never fails
// the connect: it is left out, with 01S00 when the string was asked for.
TEST_P(Ways, BracesInValuesAndTheOutputString) {
    fixture::DerbyDsn dsn(GetParam());
    constexpr SQLRETURN kAnySuccess = -99;
    struct Case {
        const char* in;
        bool withOutput;
        SQLRETURN rc;
        const char* state;
        const char* written;  // in the output string
        const char* absent;   // not in the output string
    } cases[] = {
        {"DSN=testdsn;UID=app;PWD={s3c}}r;t}", true, SQL_SUCCESS, "", "PWD={s3c}}r;t}", nullptr},
        // The Driver Manager may hand the driver a buffer of its own: a success either way.
        {"DSN=testdsn;UID=app;PWD=p{q", false, kAnySuccess, "", nullptr, nullptr},
        {"DSN=testdsn;UID=app;PWD=p{q", true, SQL_SUCCESS_WITH_INFO, "01S00", "UID=app", "PWD="},
    };
    for (const auto& c : cases) {
        Session s;
        SQLCHAR out[1024] = "";
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)c.in, SQL_NTS, c.withOutput ? out : nullptr,
                                        c.withOutput ? sizeof out : 0, c.withOutput ? &len : nullptr,
                                        SQL_DRIVER_NOPROMPT);
        std::string state;
        std::string text = Diag(SQL_HANDLE_DBC, s.dbc, &state);
        if (c.rc == kAnySuccess) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.in << ": " << text;
        } else {
            EXPECT_EQ(rc, c.rc) << c.in << ": " << text;
        }
        if (*c.state != '\0') {
            EXPECT_EQ(state, c.state) << c.in;
        }
        const std::string written(reinterpret_cast<char*>(out));
        if (c.written != nullptr) {
            EXPECT_NE(written.find(c.written), std::string::npos) << written;
        }
        if (c.absent != nullptr) {
            EXPECT_EQ(written.find(c.absent), std::string::npos) << written;
        }
        EXPECT_TRUE(SQL_SUCCEEDED(s.Exec("VALUES 1"))) << c.in;
    }
}

// The output connection string connects again to the same database with
// the same settings, whatever the application gave beside the data source,
// and a keyword given twice takes its first value: through the Driver
// Manager and with the driver loaded directly.
TEST_P(Ways, TheOutputStringConnectsAgainToTheSameDatabaseAndSettings) {
    fixture::DerbyDsn dsn(GetParam());
    const std::string other = "URL={databaseName=" + dsn.dir + "/other;createDatabase=create}";
    {
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;" + other))) << Diag(SQL_HANDLE_DBC, s.dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE only_other (id INTEGER)")));
        Session d;  // the data source's own database
        ASSERT_TRUE(SQL_SUCCEEDED(d.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, d.dbc);
    }
    struct Case {
        std::string in;
        bool other;     // reaches the other database
        bool readOnly;  // refuses an INSERT
    };
    const Case cases[] = {
        {"DSN=testdsn;" + other, true, false},
        {"DSN=testdsn;READONLY=yes", false, true},
        {"DSN=testdsn;" + other + ";READONLY=1;URL={databaseName=" + dsn.db + "};READONLY=0", true, true},
        {"DSN=testdsn;URL={databaseName=" + dsn.db + "};" + other, false, false},
    };
    fixture::Api viaDriverManager, direct;
    ASSERT_TRUE(direct.Load(GetParam())) << dlerror();
    for (const fixture::Api* api : {&viaDriverManager, &direct})
        for (const Case& c : cases) {
            SCOPED_TRACE((api == &direct ? "loaded directly: " : "through the Driver Manager: ") + c.in);
            std::string in = c.in;
            for (int round = 0; round < 2; ++round) {
                SQLHENV env = SQL_NULL_HENV;
                SQLHDBC dbc = SQL_NULL_HDBC;
                SQLHSTMT st = SQL_NULL_HSTMT;
                api->allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
                api->setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
                api->allocHandle(SQL_HANDLE_DBC, env, &dbc);
                std::string out;
                ASSERT_TRUE(SQL_SUCCEEDED(api->Connect(dbc, in, &out))) << "round " << round << ": " << in;
                api->allocHandle(SQL_HANDLE_STMT, dbc, &st);
                EXPECT_EQ(SQL_SUCCEEDED(api->Exec(st, "SELECT COUNT(*) FROM only_other")), c.other)
                    << "round " << round << ": " << in;
                api->freeHandle(SQL_HANDLE_STMT, st);
                api->allocHandle(SQL_HANDLE_STMT, dbc, &st);
                EXPECT_EQ(api->Exec(st, "CREATE TABLE probe (id INTEGER)") == SQL_ERROR, c.readOnly)
                    << "round " << round << ": " << in;
                api->freeHandle(SQL_HANDLE_STMT, st);
                if (!c.readOnly) {
                    api->allocHandle(SQL_HANDLE_STMT, dbc, &st);
                    api->Exec(st, "DROP TABLE probe");
                    api->freeHandle(SQL_HANDLE_STMT, st);
                }
                api->disconnect(dbc);
                api->freeHandle(SQL_HANDLE_DBC, dbc);
                api->freeHandle(SQL_HANDLE_ENV, env);
                in = out;  // the second round connects with the output string
            }
        }
}

// A connect reads the data source as its file now stands, whatever the
// driver kept and whatever the installer remembers of the file (unixODBC's
// installer answers a repeated read from memory, however the file changed):
// right after an in-place edit (same size, same inode, as an editor in
// another process may leave it) and after the edit has settled, when the
// values are kept again.
TEST_P(Ways, ALaterConnectSeesTheDataSourceAsTheFileNowStands) {
    fixture::DerbyDsn dsn(GetParam(), "FetchBufferSize=25\n");
    fixture::Watchdog watchdog(120, "ALaterConnectSeesTheDataSourceAsTheFileNowStands");
    const std::string ini = dsn.odbc->dir + "/odbc.ini";
    auto fetchBufferSize = [] {
        Session s;
        SQLCHAR out[1024] = "";
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)"DSN=testdsn", SQL_NTS, out, sizeof out,
                                        &len, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
        const std::string written(reinterpret_cast<char*>(out));
        const size_t at = written.find("FBS=");
        return at == std::string::npos ? written : written.substr(at + 4, written.find(';', at) - at - 4);
    };
    // Past the file times' granularity, when the driver keeps what it read.
    auto settle = [&] {
        struct stat st {};
        ASSERT_EQ(stat(ini.c_str(), &st), 0);
        std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(st.st_ctim.tv_sec) +
                                      std::chrono::seconds(4));
    };
    auto edit = [&](const char* from, const char* to) {
        std::string text;
        {
            std::ifstream in(ini);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, strlen(from), to);
        std::fstream out(ini, std::ios::in | std::ios::out);  // in place: the inode and the size stay
        out << text;
    };
    EXPECT_EQ(fetchBufferSize(), "25");  // young: read, not kept
    settle();
    EXPECT_EQ(fetchBufferSize(), "25");  // read, and kept
    EXPECT_EQ(fetchBufferSize(), "25");
    edit("FetchBufferSize=25", "FetchBufferSize=40");
    EXPECT_EQ(fetchBufferSize(), "40");
    settle();
    EXPECT_EQ(fetchBufferSize(), "40");
    EXPECT_EQ(fetchBufferSize(), "40");
    edit("FetchBufferSize=40", "FetchBufferSize=33");
    settle();
    EXPECT_EQ(fetchBufferSize(), "33");
}

// Leaves the calling thread subject to file modes, root included: no
// CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH in its effective set
// (capabilities are a thread's own).
bool ObeyFileModes() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    data[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    return syscall(SYS_capset, &head, data) == 0;
}

// A user odbc.ini that cannot be written (a read-only file in a read-only
// folder: a read-only home or a mounted configuration): unixODBC's
// installer, in its default mode, passes over it, yet the Driver Manager
// finds the driver in it. The driver reads the data source's entries as
// the Driver Manager did, from the user's file or else the system's.
TEST_P(Ways, AReadOnlyUserOdbcIniIsReadAsTheDriverManagerReadIt) {
    fixture::DerbyDsn dsn(GetParam(), "FetchBufferSize=25\n");
    fixture::Watchdog watchdog(300, "AReadOnlyUserOdbcIniIsReadAsTheDriverManagerReadIt");
    const std::string dir = dsn.odbc->dir, userDir = dir + "/user", userIni = userDir + "/odbc.ini";
    ASSERT_EQ(mkdir(userDir.c_str(), 0755), 0);
    ASSERT_EQ(rename((dir + "/odbc.ini").c_str(), userIni.c_str()), 0);
    // The system's file holds a data source of its own.
    std::ofstream(dir + "/odbc.ini") << "[ODBC Data Sources]\nsysdsn=Tarvex\n\n[sysdsn]\nDriver=Tarvex\n"
                                     << "URLString=databaseName=" << dsn.db << ";createDatabase=create\n"
                                     << "FetchBufferSize=31\n";
    ASSERT_EQ(chmod(userIni.c_str(), 0444), 0);
    ASSERT_EQ(chmod(userDir.c_str(), 0555), 0);
    setenv("ODBCINI", userIni.c_str(), 1);
    fixture::OdbcConfig::ForgetInstallerAnswers(dir);
    struct Case {
        const char* dsn;
        const char* fetchBufferSize;
    };
    bool unwritable = false;
    // On a thread of its own, so that only its calls obey the file modes.
    std::thread([&] {
        if (!ObeyFileModes()) return;
        int fd = open(userIni.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) {
            close(fd);
            return;
        }
        unwritable = true;
        for (const Case& c : {Case{"testdsn", "25"}, Case{"sysdsn", "31"}}) {
            SCOPED_TRACE(c.dsn);
            Session s;
            SQLCHAR out[1024] = "";
            SQLSMALLINT len = 0;
            const std::string in = std::string("DSN=") + c.dsn;
            SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out,
                                            &len, SQL_DRIVER_NOPROMPT);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
            EXPECT_NE(std::string(reinterpret_cast<char*>(out)).find(std::string("FBS=") + c.fetchBufferSize),
                      std::string::npos)
                << out;
        }
    }).join();
    chmod(userDir.c_str(), 0755);
    if (!unwritable) GTEST_SKIP() << "the user odbc.ini cannot be made unwritable here";
}

TEST_P(Ways, WrongPasswordIsRefusedWithDerbysDiagnostic) {
    fixture::DerbyDsn dsn(GetParam());
    std::string opts = std::string(getenv("QRX_JVM_OPTS")) +
                       " -Dderby.connection.requireAuthentication=true -Dderby.user.app=right";
    setenv("QRX_JVM_OPTS", opts.c_str(), 1);
    Session s;
    std::string state;
    EXPECT_EQ(s.Connect("DSN=testdsn;UID=app;PWD=wrong"), SQL_ERROR);
    std::string text = Diag(SQL_HANDLE_DBC, s.dbc, &state);
    EXPECT_EQ(state, "08004") << text;
    EXPECT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn;UID=app;PWD=right"))) << Diag(SQL_HANDLE_DBC, s.dbc);
}

// Later connections reuse what an earlier one set up for its data source;
// each must still reach its own database as its own user, and a refused
// login stays refused (and a good one good) whatever went before it.
TEST_P(Ways, LaterConnectsReachTheirOwnUserAndDatabase) {
    fixture::DerbyDsn dsn(GetParam());
    std::string opts = std::string(getenv("QRX_JVM_OPTS")) +
                       " -Dderby.connection.requireAuthentication=true -Dderby.user.app=right"
                       " -Dderby.user.bob=bobs";
    setenv("QRX_JVM_OPTS", opts.c_str(), 1);
    // Open throughout, so the driver's set-up outlives each connection below.
    Session first;
    ASSERT_TRUE(SQL_SUCCEEDED(first.Connect("DSN=testdsn;UID=app;PWD=right")))
        << Diag(SQL_HANDLE_DBC, first.dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(first.Exec("CREATE TABLE app.only_here (id INTEGER)")));
    const std::string other =
        "DRIVER={Tarvex};URL={databaseName=" + dsn.dir + "/other;createDatabase=create};";
    struct Case {
        std::string connStr;
        const char* state;  // of a refused connect, else nullptr
        const char* user;
        const char* table;  // COUNT(*) of app.only_here, or the SQLSTATE of its absence
    };
    const Case cases[] = {
        {"DSN=testdsn;UID=bob;PWD=bobs", nullptr, "BOB", "0"},
        {"DSN=testdsn;UID=bob;PWD=right", "08004", "", ""},
        {"DSN=testdsn;UID=app;PWD=wrong", "08004", "", ""},
        {"DSN=testdsn;UID=app;PWD=right", nullptr, "APP", "0"},
        {other + "UID=bob;PWD=bobs", nullptr, "BOB", "42X05"},
        {other + "UID=app;PWD=bobs", "08004", "", ""},
        {other + "UID=app;PWD=right", nullptr, "APP", "42X05"},
        {"DSN=testdsn;UID=bob;PWD=bobs", nullptr, "BOB", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connStr);
        Session s;
        SQLRETURN rc = s.Connect(c.connStr);
        if (c.state != nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(fixture::State(SQL_HANDLE_DBC, s.dbc), c.state) << Diag(SQL_HANDLE_DBC, s.dbc);
            continue;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_EQ(fixture::IdNameRows(s.dbc, "VALUES (1, CURRENT_USER)"), std::string("1:") + c.user);
        EXPECT_EQ(fixture::IntList(s.dbc, "SELECT COUNT(*) FROM app.only_here"), c.table);
    }
}

TEST_P(Ways, ThreadsConnectAtOnceAndOverAndOver) {
    fixture::DerbyDsn dsn(GetParam());
    {
        Session warm;  // creates the database once
        ASSERT_TRUE(SQL_SUCCEEDED(warm.Connect("DSN=testdsn")));
    }
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                Session s;
                if (SQL_SUCCEEDED(s.Connect("DSN=testdsn")) && SQL_SUCCEEDED(s.Exec("VALUES 1")) &&
                    SQLDisconnect(s.dbc) == SQL_SUCCESS)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
}

TEST_P(Ways, TheTraceNeverShowsThePassword) {
    fixture::DerbyDsn dsn(GetParam());
    std::string trace = dsn.dir + "/odbc.trc";
    setenv("QRX_DEBUGFILE", trace.c_str(), 1);
    {
        Session s;
        s.Connect("DSN=testdsn;UID=app;PWD={s3cr;et}");
        SQLDisconnect(s.dbc);
        // Unbraced, the password ends at its ';' for the parser, but the rest
        // may be part of it: it is never shown either.
        s.Connect("DSN=testdsn;PWD=Unbr;s3crTail;s3cr=more;UID=app");
        SQLDisconnect(s.dbc);
        s.Connect("DSN=testdsn;UID=app;PWD={s3cr}};et};URL={databaseName=" + dsn.db +
                  ";trustStorePassword=s3crTrust;keyStorePassword={s3crKey}}");
        SQLDisconnect(s.dbc);
        // Derby's boot password sits inside another property's value.
        s.Connect("DSN=testdsn;URL={databaseName=" + dsn.db + "-enc;createDatabase=create" +
                  ";connectionAttributes={dataEncryption=true;bootPassword=s3crBoot00}}");
        SQLDisconnect(s.dbc);
        // The output string goes to the application, which must be able to
        // connect again with it: it keeps the secrets the trace hides.
        std::string in = "DRIVER={Tarvex};UID=app;PWD=s3crPw;URL={databaseName=" + dsn.db +
                         "-enc;connectionAttributes=bootPassword=s3crBoot00}";
        SQLCHAR out[2048] = {};
        SQLSMALLINT outLen = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out,
                                                   sizeof out, &outLen, SQL_DRIVER_NOPROMPT)))
            << Diag(SQL_HANDLE_DBC, s.dbc);
        std::string again = reinterpret_cast<char*>(out);
        EXPECT_NE(again.find("PWD=s3crPw"), std::string::npos) << again;
        EXPECT_NE(again.find("bootPassword=s3crBoot00"), std::string::npos) << again;
        SQLDisconnect(s.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(s.Connect(again))) << Diag(SQL_HANDLE_DBC, s.dbc);
        SQLDisconnect(s.dbc);
        SQLConnect(s.dbc, (SQLCHAR*)"testdsn", SQL_NTS, (SQLCHAR*)"app", SQL_NTS, (SQLCHAR*)"s3cr;et",
                   SQL_NTS);
    }
    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SQLDriverConnect"), std::string::npos);
    EXPECT_EQ(text.find("s3cr"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, Ways, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
