// Time-outs that must hold whatever the database server does: the login
// time-out bounds a connect to a port where nothing answers, and a query
// time-out bounds a call on a server that has stopped; after either the
// driver goes on serving the next connect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/time_budget.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::AllRecords;
using fixture::Diag;
using fixture::P;
using fixture::Session;

// A loopback port whose listener takes connections and never answers a
// request (`trickle`: it sends the start of a reply a byte at a time, so
// that no single read waits long, and never the rest).
class MuteListener {
  public:
    explicit MuteListener(bool trickle) : trickle_(trickle) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (trickle_) thread_ = std::thread([this] { Trickle(); });
    }
    ~MuteListener() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;
    int port() const { return port_; }

  private:
    // The header of a long reply, and of the EXCSATRD object in it, a byte
    // every 2 s: each read the client makes gets a byte well within its own
    // per-read time-out, and the whole takes 20 s.
    void Trickle() {
        int peer = accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        const unsigned char reply[] = {0x7F, 0xFF, 0xD0, 0x02, 0x00, 0x01, 0x7F, 0xF9, 0x14, 0x43};
        for (unsigned char byte : reply) {
            for (int i = 0; i < 20 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop_) break;
            if (write(peer, &byte, 1) != 1) break;
        }
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(peer);
    }
    bool trickle_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string NetworkUrl(int port) {
    return "URL={serverName=127.0.0.1;portNumber=" + std::to_string(port) + ";databaseName=netdb}";
}

class LoginTimeout : public ::testing::TestWithParam<const char*> {};

// The application's SQL_ATTR_LOGIN_TIMEOUT, the data source's LOGINTIMEOUT
// keyword, the URL's shorter loginTimeout, and a listener that keeps each
// read short (only the driver's own guard ends that connect): each connect
// fails with one record, HYT00 naming the server and the time-out that
// applied, and the next connect works.
TEST_P(LoginTimeout, BoundsAConnectNobodyAnswers) {
    fixture::DerbyDsn dsn(GetParam());
    const struct {
        const char* what;
        bool trickle;
        SQLULEN attribute;  // 0: not set
        const char* keywords;
        const char* url;    // more data-source properties
        const char* named;  // the time-out the message names
    } cases[] = {
        {"SQL_ATTR_LOGIN_TIMEOUT", false, 3, "", "", " 3 s"},
        {"the LOGINTIMEOUT keyword", false, 0, "LOGINTIMEOUT=2;", "", " 2 s"},
        {"the attribute over the keyword", false, 2, "LOGINTIMEOUT=600;", "", " 2 s"},
        {"the URL's shorter loginTimeout under the default", false, 0, "", ";loginTimeout=2", " 2 s"},
        {"a listener that answers a byte at a time", true, 3, "", "", " 3 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MuteListener listener(c.trickle);
        ASSERT_GT(listener.port(), 0);
        {
            fixture::Watchdog dog(90, "a connect to a listener that never answers");
            for (int attempt = 0; attempt < 2; ++attempt) {  // the second reuses the configured source
                Session s;
                if (c.attribute != 0) {
                    ASSERT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_LOGIN_TIMEOUT, P(c.attribute), 0),
                              SQL_SUCCESS);
                }
                std::string url = NetworkUrl(listener.port());
                url.insert(url.size() - 1, c.url);
                const std::string in = std::string("DSN=testdsn;UID=app;PWD=app;") + c.keywords + url;
                ASSERT_EQ(s.Connect(in), SQL_ERROR);
                std::string state;
                const std::string first = Diag(SQL_HANDLE_DBC, s.dbc, &state);
                EXPECT_EQ(state, "HYT00") << AllRecords(SQL_HANDLE_DBC, s.dbc);
                EXPECT_NE(first.find("127.0.0.1:" + std::to_string(listener.port())), std::string::npos)
                    << first;
                EXPECT_NE(first.find(c.named), std::string::npos) << first;
                const std::string all = AllRecords(SQL_HANDLE_DBC, s.dbc);
                EXPECT_EQ(all.find('\n'), all.size() - 1) << "more than one record:\n" << all;
            }
        }
        fixture::Watchdog dog(300, "a connect after a login time-out");
        Session next;
        EXPECT_TRUE(SQL_SUCCEEDED(next.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, next.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(next.Exec("VALUES 1")));
    }
}

// An embedded database whose boot never ends (its service.properties a pipe
// nobody writes to until the end). Later connects of a source whose
// database is open are made without the watchdog; once the database was
// shut down, the next connect boots it again and the login time-out bounds
// it as it bounds a first one.
TEST_P(LoginTimeout, BoundsTheBootOfAnEmbeddedDatabaseShutDownBefore) {
    fixture::DerbyDsn dsn(GetParam());
    const std::string in = "DSN=testdsn;LOGINTIMEOUT=3";
    {
        Session start;  // starts the machine and makes the database, which may take longer
        ASSERT_TRUE(SQL_SUCCEEDED(start.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, start.dbc);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second reuses the configured source
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(in))) << Diag(SQL_HANDLE_DBC, s.dbc);
    }
    {
        Session s;
        ASSERT_EQ(
            s.Connect("DSN=testdsn;URL={databaseName=" + dsn.db + ";connectionAttributes=shutdown=true}"),
            SQL_ERROR);
    }
    const std::string props = dsn.db + "/service.properties";
    ASSERT_EQ(rename(props.c_str(), (props + ".real").c_str()), 0);
    ASSERT_EQ(mkfifo(props.c_str(), 0600), 0);
    {
        fixture::Watchdog dog(60, "a connect that boots a database that never answers");
        Session s;
        ASSERT_EQ(s.Connect(in), SQL_ERROR);
        std::string state;
        const std::string first = Diag(SQL_HANDLE_DBC, s.dbc, &state);
        EXPECT_EQ(state, "HYT00") << AllRecords(SQL_HANDLE_DBC, s.dbc);
        EXPECT_NE(first.find("the database did not answer within 3 s"), std::string::npos) << first;
    }
    // The boot left waiting reads the real file and ends.
    std::string text;
    {
        std::ifstream real(props + ".real");
        text.assign(std::istreambuf_iterator<char>(real), std::istreambuf_iterator<char>());
    }
    int pipe = -1;
    for (int i = 0; i < fixture::Millis(60000) / 100 && pipe < 0; ++i) {
        pipe = open(props.c_str(), O_WRONLY | O_NONBLOCK);
        if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(pipe, 0) << "the boot never opened the file";
    EXPECT_EQ(write(pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(pipe);
    ASSERT_EQ(rename((props + ".real").c_str(), props.c_str()), 0);
    // This connect boots the database again, which a busy machine can make
    // slow: its time-out only guards against a hang.
    fixture::Watchdog dog(300, "a connect after a boot the login time-out ended");
    Session next;
    const std::string generous = "DSN=testdsn;LOGINTIMEOUT=" + std::to_string(fixture::Seconds(600));
    EXPECT_TRUE(SQL_SUCCEEDED(next.Connect(generous))) << Diag(SQL_HANDLE_DBC, next.dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(next.Exec("VALUES 1")));
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, LoginTimeout, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

class FrozenServer : public ::testing::TestWithParam<const char*> {};

// A server that stops answering during an execution or between fetches:
// with a query time-out the call comes back (the driver ends the connection:
// 08S01 first, and the connection is dead); the server, let go again, serves
// a new connection.
TEST_P(FrozenServer, QueryTimeoutBoundsTheCall) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    const std::string in =
        "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" + std::to_string(server.port()) +
        ";databaseName=netdb;createDatabase=create}";
    {
        Session setup;
        ASSERT_TRUE(SQL_SUCCEEDED(setup.Connect(in))) << Diag(SQL_HANDLE_DBC, setup.dbc);
        std::string state;
        ASSERT_TRUE(SQL_SUCCEEDED(setup.Exec("CREATE TABLE BIG (ID INTEGER, FILL VARCHAR(200))", &state)))
            << state;
        ASSERT_TRUE(SQL_SUCCEEDED(setup.Exec(
            "INSERT INTO BIG SELECT A.COLUMNNUMBER * 1000 + B.COLUMNNUMBER, "
            "CAST('"
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'"
            " AS VARCHAR(200)) FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B",
            &state)))
            << state;
    }
    for (const bool duringFetch : {false, true}) {
        SCOPED_TRACE(duringFetch ? "frozen between fetches" : "frozen during the execution");
        Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(in))) << Diag(SQL_HANDLE_DBC, s.dbc);
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
        ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, P(2), 0), SQL_SUCCESS);
        SQLRETURN rc = SQL_SUCCESS;
        {
            fixture::Watchdog dog(60, "a call with a query time-out on a frozen server");
            if (duringFetch) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT * FROM BIG", SQL_NTS)));
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
                server.Freeze();
                while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
                }
            } else {
                server.Freeze();
                rc = SQLExecDirect(st, (SQLCHAR*)"SELECT COUNT(*) FROM BIG", SQL_NTS);
            }
        }
        server.Thaw();
        ASSERT_EQ(rc, SQL_ERROR);
        std::string state;
        const std::string first = Diag(SQL_HANDLE_STMT, st, &state);
        EXPECT_EQ(state, "08S01") << AllRecords(SQL_HANDLE_STMT, st);
        EXPECT_NE(first.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << first;
        SQLUINTEGER dead = 7;
        EXPECT_EQ(SQLGetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, SQL_CD_TRUE);
        SQLFreeHandle(SQL_HANDLE_STMT, st);

        fixture::Watchdog dog(300, "a connect to the server let go again");
        Session next;
        ASSERT_TRUE(SQL_SUCCEEDED(next.Connect(in))) << Diag(SQL_HANDLE_DBC, next.dbc);
        EXPECT_EQ(fixture::IntList(next.dbc, "SELECT COUNT(*) FROM BIG WHERE ID < 0"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, FrozenServer, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
