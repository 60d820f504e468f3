// A Java VM that refuses its options, through the Driver Manager with both
// libraries: the connect fails with the VM's own words, the application
// lives on, and what the VM and Java code print (a stack trace on
// System.err, for one) goes to the driver's trace, never to the
// application's standard output or error. Each case runs
// in a child process: a process can start only one VM, and a failure here
// used to end the process.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/child_process.h"
#include "fixtures/derby_dsn.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

struct RefusedOption {
    const char* options;
    const char* state;
    const char* says;  // part of the VM's own message
    // A VM that never started gives every later connect the same cause; one
    // that started and then ran out of room fails later connects with
    // whatever that left behind (a class whose initialisation failed, say).
    bool sameCauseAgain;
};

class JvmStart : public ::testing::TestWithParam<const char*> {};

TEST_P(JvmStart, ARefusedOptionFailsTheConnectWithTheVmsMessage) {
    const RefusedOption cases[] = {
        {"-Xmx1k", "HY000", "Too small maximum heap", true},
        {"-Xms2g -Xmx1g", "HY000", "Initial heap size set to a larger value than the maximum heap size",
         true},
        {"-javaagent:/missing.jar", "HY000", "/missing.jar", true},
        {"-XX:MaxMetaspaceSize=1m", "HY001", "java.lang.OutOfMemoryError: Metaspace", false},
    };
    for (const RefusedOption& c : cases) {
        SCOPED_TRACE(c.options);
        fixture::DerbyDsn dsn(GetParam());
        setenv("QRX_JVM_OPTS", ("-Dderby.system.home=" + dsn.dir + " " + c.options).c_str(), 1);
        std::string report = dsn.dir + "/report.txt", streams = dsn.dir + "/streams.txt";
        std::string trace = dsn.dir + "/trace.log";
        setenv("QRX_DEBUGFILE", trace.c_str(), 1);
        int status = fixture::InChild(120, [&] {
            // The application's streams, to see that nothing reaches them.
            FILE* f = fopen(streams.c_str(), "w");
            if (f == nullptr) return 9;
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::ofstream out(report);
            // A second connect finds the same cause: the VM cannot start again.
            for (int attempt = 0; attempt < 2; ++attempt) {
                fixture::Session s;
                if (s.Connect("DSN=testdsn") != SQL_ERROR) return 10;
                out << Diag(SQL_HANDLE_DBC, s.dbc) << "\n";
            }
            out.close();
            fflush(nullptr);
            return 0;
        });
        ASSERT_EQ(status, 0)
            << "9: no stream file, 10: the connect did not fail, -1: the process ended or hung";
        unsetenv("QRX_DEBUGFILE");
        std::ifstream in(report);
        int lines = 0;
        for (std::string line; std::getline(in, line); ++lines) {
            if (lines == 0 || c.sameCauseAgain) {
                EXPECT_EQ(line.substr(0, 5), c.state) << line;
                EXPECT_NE(line.find(c.says), std::string::npos) << line;
            } else {
                EXPECT_EQ(line.substr(0, 4), "HY00") << line;
            }
        }
        EXPECT_EQ(lines, 2);
        std::stringstream written, traced;
        written << std::ifstream(streams).rdbuf();
        EXPECT_EQ(written.str(), "");
        traced << std::ifstream(trace).rdbuf();
        EXPECT_NE(traced.str().find(c.says), std::string::npos) << traced.str();
    }
}

// The threads on which deep statements compile: the first one stays for the
// next statement instead of a new thread for each, and at the process's end
// it leaves the VM and ends without holding the exit up.
TEST_P(JvmStart, TheDeepStatementThreadIsKeptAndEndsWithTheProcess) {
    fixture::DerbyDsn dsn(GetParam());
    auto deepThreads = [] {
        int n = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            n += name == "tarvex-deep" ? 1 : 0;
        }
        return n;
    };
    const std::string deep = "VALUES " + std::string(3000, '(') + "1" + std::string(3000, ')');
    int status = fixture::InChild(240, [&] {
        {
            fixture::Session s;
            if (!SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) return 10;
            for (int i = 0; i < 3; ++i) {
                if (s.Exec(deep.c_str()) != SQL_SUCCESS) return 11;
                if (deepThreads() != 1) return 12;
            }
        }
        exit(0);  // static destructors run, and with them the threads' end
    });
    EXPECT_EQ(status, 0) << "10: no connect, 11: the statement failed, 12: not one kept thread, "
                            "-1: the process crashed or hung";
}

// -XX options the VM has no flag for, which it ignores: the connect that
// started it says so (01000), naming each without its value, and so does
// the trace; flags it has are not named, and later connects say nothing.
TEST_P(JvmStart, UnknownVmFlagsAreNamedInAWarning) {
    fixture::DerbyDsn dsn(GetParam());
    setenv("QRX_JVM_OPTS",
           ("-Dderby.system.home=" + dsn.dir + " -XX:+NoSuchOption -XX:+UseSerialGC -XX:NoSuchValue=secret42")
               .c_str(),
           1);
    const std::string report = dsn.dir + "/report.txt", trace = dsn.dir + "/trace.log";
    setenv("QRX_DEBUGFILE", trace.c_str(), 1);
    int status = fixture::InChild(120, [&] {
        std::ofstream out(report);
        for (int attempt = 0; attempt < 2; ++attempt) {
            fixture::Session s;
            const SQLRETURN rc = s.Connect("DSN=testdsn");
            if (!SQL_SUCCEEDED(rc)) return 10;
            out << (rc == SQL_SUCCESS_WITH_INFO ? fixture::AllRecords(SQL_HANDLE_DBC, s.dbc) : "none\n");
        }
        return 0;
    });
    unsetenv("QRX_DEBUGFILE");
    ASSERT_EQ(status, 0) << "10: a connect failed, -1: the process ended or hung";
    std::stringstream said, traced;
    said << std::ifstream(report).rdbuf();
    const std::string records = said.str();
    EXPECT_EQ(records.substr(0, 5), "01000") << records;
    EXPECT_NE(records.find("-XX:+NoSuchOption"), std::string::npos) << records;
    EXPECT_NE(records.find("-XX:NoSuchValue"), std::string::npos) << records;
    EXPECT_EQ(records.find("secret42"), std::string::npos) << records;
    EXPECT_EQ(records.find("UseSerialGC"), std::string::npos) << records;
    EXPECT_EQ(records.substr(records.size() - 5), "none\n") << records;
    traced << std::ifstream(trace).rdbuf();
    EXPECT_NE(traced.str().find("-XX:+NoSuchOption"), std::string::npos) << traced.str();
    EXPECT_EQ(traced.str().find("secret42"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, JvmStart, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
