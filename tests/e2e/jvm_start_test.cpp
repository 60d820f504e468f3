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
#include "fixtures/vm_probe.h"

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

// What two connects in a child process with a trace said: the records of
// each that gave SQL_SUCCESS_WITH_INFO ("none" for SQL_SUCCESS), then the
// VM's largest heap; and the trace.
struct TwoConnects {
    int status = -1;  // 10: a connect failed, -1: the child ended or hung
    std::string records;
    std::string traced;
};

TwoConnects ConnectTwiceInChild(const fixture::DerbyDsn& dsn) {
    const std::string report = dsn.dir + "/report.txt", trace = dsn.dir + "/trace.log";
    setenv("QRX_DEBUGFILE", trace.c_str(), 1);
    TwoConnects said;
    said.status = fixture::InChild(120, [&] {
        std::ofstream out(report);
        for (int attempt = 0; attempt < 2; ++attempt) {
            fixture::Session s;
            const SQLRETURN rc = s.Connect("DSN=testdsn");
            if (!SQL_SUCCEEDED(rc)) return 10;
            out << (rc == SQL_SUCCESS_WITH_INFO ? fixture::AllRecords(SQL_HANDLE_DBC, s.dbc) : "none\n");
        }
        out << "heap " << fixture::MaxHeapMiB() << " MiB\n";
        return 0;
    });
    unsetenv("QRX_DEBUGFILE");
    std::stringstream records, traced;
    records << std::ifstream(report).rdbuf();
    traced << std::ifstream(trace).rdbuf();
    said.records = records.str();
    said.traced = traced.str();
    return said;
}

// -XX options the VM has no flag for and -X options it does not know,
// which it ignores: the connect that started it says so (01000), naming
// each without its value, and so does the trace; options it has are not
// named, and later connects say nothing.
TEST_P(JvmStart, UnknownVmFlagsAreNamedInAWarning) {
    fixture::DerbyDsn dsn(GetParam());
    setenv("QRX_JVM_OPTS",
           ("-Dderby.system.home=" + dsn.dir +
            " -XX:+NoSuchOption -XX:+UseSerialGC -XX:NoSuchValue=secret42 -Xfoo -Xbar:secret43 -Xss2m -Xint")
               .c_str(),
           1);
    const TwoConnects said = ConnectTwiceInChild(dsn);
    ASSERT_EQ(said.status, 0) << "10: a connect failed, -1: the process ended or hung";
    const std::string& records = said.records;
    EXPECT_EQ(records.substr(0, 5), "01000") << records;
    for (const char* named : {"-XX:+NoSuchOption", "-XX:NoSuchValue", "-Xfoo", "-Xbar"})
        EXPECT_NE(records.find(named), std::string::npos) << named << " not in\n" << records;
    for (const char* unnamed : {"secret4", "UseSerialGC", "-Xss", "-Xint"})
        EXPECT_EQ(records.find(unnamed), std::string::npos) << unnamed << " in\n" << records;
    EXPECT_NE(records.find("none\nheap"), std::string::npos) << records;
    EXPECT_NE(said.traced.find("-XX:+NoSuchOption"), std::string::npos) << said.traced;
    EXPECT_EQ(said.traced.find("secret4"), std::string::npos);
}

// An -Xlog output to a file named in QRX_JVM_OPTS gets the VM's log lines
// (the VM's other output still goes to the trace).
TEST_P(JvmStart, AnXlogFileNamedInTheOptionsGetsTheVmsLog) {
    fixture::DerbyDsn dsn(GetParam());
    const std::string log = dsn.dir + "/vm.log";
    setenv("QRX_JVM_OPTS", ("-Dderby.system.home=" + dsn.dir + " -Xlog:gc+init:file=" + log).c_str(), 1);
    const TwoConnects said = ConnectTwiceInChild(dsn);
    ASSERT_EQ(said.status, 0) << "10: a connect failed, -1: the process ended or hung";
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("gc,init"), std::string::npos) << "in " << log << ":\n" << text.str();
}

// A JAVA_HOME that holds no VM: the connect goes on with the default one,
// and the connect that loaded it says which (01000), as does the trace; the
// trace names the library loaded whatever JAVA_HOME says. The VM the driver
// starts has a capped heap unless QRX_JVM_OPTS sizes it.
TEST_P(JvmStart, AJavaHomeNotUsedIsNamedAndTheHeapIsCapped) {
    fixture::DerbyDsn dsn(GetParam());
    const std::string home = dsn.dir + "/notajdk";
    std::filesystem::create_directories(home + "/lib");
    setenv("JAVA_HOME", home.c_str(), 1);
    const TwoConnects said = ConnectTwiceInChild(dsn);
    unsetenv("JAVA_HOME");
    ASSERT_EQ(said.status, 0) << "10: a connect failed, -1: the process ended or hung";
    EXPECT_EQ(said.records.substr(0, 5), "01000") << said.records;
    EXPECT_NE(said.records.find("JAVA_HOME names " + home + ", but the Java VM loaded is /"),
              std::string::npos)
        << said.records;
    EXPECT_NE(said.records.find("none\nheap 128 MiB\n"), std::string::npos) << said.records;
    EXPECT_NE(said.traced.find("Java VM library loaded: /"), std::string::npos) << said.traced;
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, JvmStart, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
