// Embedded Derby sends its log to System.err, which the driver keeps from
// the application, when it cannot open the place the log goes: the connect
// that boots the engine says so (01000, and one trace line), once a process,
// through the Driver Manager and loaded directly. A connect to a network
// server boots nothing and says nothing. Each case runs in a child process:
// the engine boots once a process.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"

namespace {

constexpr const char* kSays = "Derby's log cannot be written at ";

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string FileText(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

struct Case {
    const char* name;
    bool direct;          // the library loaded without the Driver Manager
    std::string jvmOpts;  // the Derby settings
    std::string cwd;      // the working directory of the child ("": as it is)
    std::string place;    // the path the record names ("": no record)
    const char* from;     // the setting that chose it
    bool serverFirst;     // a connect to a network server comes first
};

class DerbyLog : public ::testing::TestWithParam<const char*> {};

TEST_P(DerbyLog, AnUnwritableLogPlaceIsSaidOnceByTheConnectThatBootsTheEngine) {
    fixture::DerbyDsn dsn(GetParam());
    // As the tests may run as root, places no one can write: below a plain
    // file, and a folder where the file should be.
    const std::string plain = dsn.dir + "/plain", home = dsn.dir + "/home", cwd = dsn.dir + "/cwd";
    std::ofstream(plain) << "x";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/derby.log").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cwd + "/derby.log").c_str(), 0700), 0);
    const std::string writable = dsn.dir + "/writable";
    ASSERT_EQ(mkdir(writable.c_str(), 0700), 0);
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    const std::string network =
        "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" + std::to_string(server.port()) +
        ";databaseName=netdb;createDatabase=create}";

    const Case cases[] = {
        {"file named", false, "-Dderby.stream.error.file=" + plain + "/derby.log", "", plain + "/derby.log",
         "derby.stream.error.file", false},
        {"home", true, "-Dderby.system.home=" + home, "", home + "/derby.log", "derby.system.home", false},
        {"relative file in home", false,
         "-Dderby.system.home=" + dsn.dir + " -Dderby.stream.error.file=plain/x.log", "", plain + "/x.log",
         "derby.stream.error.file", false},
        {"working directory, after a server", true, "", cwd, cwd + "/derby.log", "the working directory",
         true},
        {"working directory, after a server", false, "", cwd, cwd + "/derby.log", "the working directory",
         true},
        {"writable", true, "", writable, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.direct ? ", loaded directly" : ", through the Driver Manager"));
        setenv("QRX_JVM_OPTS", fixture::WithTestJvmOpts("-Xrs " + c.jvmOpts).c_str(), 1);
        const std::string trace = dsn.dir + "/trace-" + std::to_string(&c - cases) + ".log";
        const std::string report = dsn.dir + "/report-" + std::to_string(&c - cases) + ".txt";
        setenv("QRX_DEBUGFILE", trace.c_str(), 1);
        int status = fixture::InChild(240, [&] {
            if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) return 9;
            fixture::Api api;
            if (c.direct && !api.Load(GetParam())) return 8;
            std::ofstream out(report);
            auto connect = [&](const std::string& in) {
                SQLHENV env = SQL_NULL_HENV;
                SQLHDBC dbc = SQL_NULL_HDBC;
                api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
                api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
                api.allocHandle(SQL_HANDLE_DBC, env, &dbc);
                SQLRETURN rc = api.Connect(dbc, in);
                // The driver's own trace lines that say it (the trace also
                // shows each record as it is read).
                out << rc << " " << CountOf(FileText(trace), std::string("\n") + kSays) << "\n"
                    << api.AllRecords(SQL_HANDLE_DBC, dbc) << "--\n";
                api.disconnect(dbc);
                api.freeHandle(SQL_HANDLE_DBC, dbc);
                api.freeHandle(SQL_HANDLE_ENV, env);
            };
            if (c.serverFirst) connect(network);
            connect("DSN=testdsn");
            connect("DSN=testdsn");
            return 0;
        });
        unsetenv("QRX_DEBUGFILE");
        ASSERT_EQ(status, 0) << "9: no working directory, 8: the library did not load, -1: ended or hung";
        const std::string said = FileText(report);
        // One block a connect: its return code, the trace's lines that say
        // it so far, then its records.
        std::vector<std::string> blocks;
        for (size_t at = 0, end; (end = said.find("--\n", at)) != std::string::npos; at = end + 3)
            blocks.push_back(said.substr(at, end - at));
        ASSERT_EQ(blocks.size(), c.serverFirst ? 3u : 2u) << said;
        if (c.serverFirst) {
            EXPECT_EQ(blocks[0], "0 0\n") << "the network server's connect:\n" << said;
        }
        const std::string& booted = blocks[blocks.size() - 2];
        if (c.place.empty()) {
            EXPECT_EQ(booted, "0 0\n") << said;
        } else {
            EXPECT_EQ(booted.substr(0, 10), "1 1\n01000 ") << said;
            EXPECT_EQ(CountOf(booted, "\n"), 2) << "one record:\n" << said;
            EXPECT_NE(booted.find(kSays + c.place + " ("), std::string::npos) << said;
            EXPECT_NE(booted.find(std::string("; the place ") + c.from + " gives)"), std::string::npos)
                << said;
        }
        // The next connect of the process says nothing more.
        EXPECT_EQ(blocks.back(), c.place.empty() ? "0 0\n" : "0 1\n") << said;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, DerbyLog, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
