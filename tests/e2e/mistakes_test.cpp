// The first-hour mistakes, each in a process of its own (the registry is read
// when the library loads and a process gets one Java virtual machine): every
// failed connect must name its cause in the application's diagnostics, and
// nothing may appear on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/time_budget.h"

namespace {

using fixture::Session;

// Standard error of this process, redirected into a file while alive.
class StderrFile {
  public:
    // Flushes first so text already buffered for the old standard error goes there and not into
    // the file, then keeps a duplicate of descriptor 2 for restoring and points descriptor 2 at
    // the truncated file; the temporary descriptor is closed once descriptor 2 refers to the file.
    explicit StderrFile(const std::string& path) : path_(path) {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    // Restores descriptor 2 only on the first call, since saved_ becomes -1; later calls, as from
    // the destructor, only read the file again. It returns everything written between construction
    // and the first call.
    std::string Finish() {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ~StderrFile() { Finish(); }

  private:
    std::string path_;
    // -1 once standard error is restored.
    int saved_ = -1;
};

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the connect reads it.
void WriteRegistry(const fixture::DerbyDsn& dsn, const std::string& zqlibs) {
    std::ofstream(dsn.dir + "/registry.ini")
        << "[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]\nZQLibs=" << zqlibs << "\n";
}

// Appends to whatever options the environment already holds, separated by a blank, and overwrites
// the variable.
void AddJvmOptions(const std::string& more) {
    std::string opts = std::string(getenv("QRX_JVM_OPTS")) + " " + more;
    setenv("QRX_JVM_OPTS", opts.c_str(), 1);
}

// Holds the data source's embedded database open in a child process until
// destroyed. The child is forked before this process starts a machine.
class OtherProcessHoldsTheDatabase {
  public:
    // Two pipes: on up the child sends one byte saying whether its connect succeeded, and down
    // blocks the child until the parent closes its write end, which keeps the child's connection,
    // and so its hold on the database, open that long.
    OtherProcessHoldsTheDatabase() {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            // The child's standard error goes to /dev/null so nothing it prints reaches the file
            // the test checks.
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            char ok = '0';
            {
                Session s;
                if (SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) ok = '1';
                (void)!write(up[1], &ok, 1);
                char done;
                (void)!read(down[0], &done, 1);  // until the parent closes its end
            }
            // _exit skips the atexit handlers and static destructors the child copied from the
            // test process.
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        release_ = down[1];
        // If the byte does not come within the budget, or the child ends without writing, held_
        // stays false and the test stops.
        pollfd p{up[0], POLLIN, 0};
        char ok = '0';
        if (poll(&p, 1, fixture::Millis(120000)) == 1 && read(up[0], &ok, 1) == 1) held_ = ok == '1';
        close(up[0]);
    }
    // Closing release_ must come before waitpid: the child only returns from its read once that
    // end is closed, so waiting first would never end.
    ~OtherProcessHoldsTheDatabase() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

struct Mistake {
    // Also the test's name, and compared by text in the test to pick the case that needs a second
    // process.
    const char* name;
    // Sets the mistake up and returns the connection string. Every text of
    // *want must appear in the records, the first one in the first record
    // (unixODBC orders the records of a failed connect by SQLSTATE, highest
    // first, and many applications show only the first).
    std::function<std::string(fixture::DerbyDsn&, std::vector<std::string>* want)> setUp;
    // When set, every record carries this SQLSTATE, which keeps the driver's
    // order under any Driver Manager ordering, ODBC 2 or 3.
    const char* state = nullptr;
    // When set, the failure is told in exactly one record.
    bool oneRecord = false;
};

// Each setUp runs in the test's own process and changes its environment or the data source's files
// before the connect; a trailing state and oneRecord are left at their defaults where not given.
const Mistake kMistakes[] = {
    {"NoRegistry",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         // A registry path that is never created.
         setenv("QRX_REGISTRY", (dsn.dir + "/none.ini").c_str(), 1);
         *want = {"No directory of the JDBC archives configured", "ZQLibs",
                  "QRX_REGISTRY names " + dsn.dir + "/none.ini, which does not exist",
                  "Unable to allocate server handle"};
         return std::string("DSN=testdsn");
     }},
    {"RegistryIsAFifo",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         const std::string fifo = dsn.dir + "/registry.fifo";
         // A FIFO, not a regular file; opening one for reading blocks until a writer comes, and
         // the wanted text says it was not read.
         mkfifo(fifo.c_str(), 0600);
         setenv("QRX_REGISTRY", fifo.c_str(), 1);
         *want = {"No directory of the JDBC archives configured",
                  "QRX_REGISTRY names " + fifo + ", which is not a regular file and was not read"};
         return std::string("DSN=testdsn");
     }},
    {"ArchiveDirectoryMissing",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         // ZQLibs names a directory that is never created; the wanted text shows it with a slash
         // appended.
         WriteRegistry(dsn, dsn.dir + "/nothing");
         *want = {"[" + dsn.dir + "/nothing/] (registry value ZQLibs", "does not exist",
                  "ClassNotFoundException"};
         return std::string("DSN=testdsn");
     },
     "IM003"},
    {"ArchiveDirectoryWithTheWrongArchive",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         std::filesystem::create_directories(dsn.dir + "/wrong");
         // A real archive under the expected file name, so the file is found but lacks the
         // DB2DataSource class.
         std::filesystem::copy_file("/usr/share/java/derby.jar", dsn.dir + "/wrong/db2jcc.jar");
         WriteRegistry(dsn, dsn.dir + "/wrong");
         *want = {
             "Can't load com/ibm/db2/jcc/DB2DataSource from the JDBC archives in [" + dsn.dir + "/wrong/]",
             "ClassNotFoundException: com.ibm.db2.jcc.DB2DataSource"};
         return std::string("DSN=testdsn");
     },
     "IM003"},
    {"NetworkServerDown",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         // A free port with no server started on it, so the connect is refused.
         const std::string port = std::to_string(fixture::DerbyServer::FreePort());
         *want = {"Can't connect to the database server at 127.0.0.1:" + port +
                  ": java.net.ConnectException"};
         return "DSN=testdsn;URL={serverName=127.0.0.1;portNumber=" + port + ";databaseName=db}";
     },
     "08001", true},
    {"NetworkServerWithoutPortNumber",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         *want = {"at 127.0.0.1:50000 (no portNumber in the URL value: 50000 is the data source's default)"};
         return std::string("DSN=testdsn;URL={serverName=127.0.0.1;databaseName=db}");
     },
     "08001"},
    {"UnknownHost",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         *want = {"at nosuchhost.invalid:1527: java.net.UnknownHostException"};
         // Names under .invalid never resolve, so the host lookup fails.
         return std::string(
             "DSN=testdsn;URL={serverName=nosuchhost.invalid;portNumber=1527;databaseName=db}");
     },
     "08001", true},
    {"ArchiveDirectoryWithoutTheArchives",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         std::filesystem::create_directories(dsn.dir + "/empty");
         WriteRegistry(dsn, dsn.dir + "/empty");
         *want = {"[" + dsn.dir + "/empty/]", "holds no db2jcc.jar", "registry.ini"};
         return std::string("DSN=testdsn");
     },
     "IM003"},
    {"JvmLibraryThatDoesNotLoad",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         std::string jdk = dsn.dir + "/badjdk";
         std::filesystem::create_directories(jdk + "/lib/server");
         // A file of text where the JVM shared library is expected, so loading it fails.
         std::ofstream(jdk + "/lib/server/libjvm.so") << "not a library";
         setenv("JAVA_HOME", jdk.c_str(), 1);
         *want = {"Can't load the Java VM library [" + jdk + "/lib/server/libjvm.so]",
                  "Unable to allocate server handle"};
         return std::string("DSN=testdsn");
     }},
    {"BadJvmOption",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         // A malformed heap option, so creating the machine fails.
         AddJvmOptions("-Xmx=lots");
         *want = {"Can't create Java VM", "Invalid maximum heap size: -Xmx=lots", "QRX_JVM_OPTS"};
         return std::string("DSN=testdsn");
     }},
    {"DsnUrlEntryMisspelt",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         // Rewrites odbc.ini with the entry spelt URLStrings, so URLString is missing and the
         // database name goes unset.
         std::ofstream(dsn.odbc->dir + "/odbc.ini")
             << "[ODBC Data Sources]\ntestdsn=Tarvex\n\n[testdsn]\n"
             << "Driver=Tarvex\nURLStrings=databaseName=" << dsn.db << "\n";
         fixture::OdbcConfig::ForgetInstallerAnswers(dsn.odbc->dir);
         *want = {"The data source [testdsn] in " + dsn.odbc->dir +
                      "/odbc.ini has no URLString entry; its entries: Driver, URLStrings",
                  "Required property databaseName is not set"};
         return std::string("DSN=testdsn");
     },
     "08001"},
    {"UnknownUrlProperty",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         *want = {"Unknown data-source property [databasename]", "setDatabasename"};
         // The property is in lower case, which the wanted text reports as unknown.
         return "DSN=testdsn;URL={databasename=" + dsn.db + ";createDatabase=create}";
     }},
    {"DatabaseHeldByAnotherProcess",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         // XSDB6, the cause, sorts before XJ040, which names the loader
         // without an identity that changes from run to run.
         *want = {"Another instance of Derby may have already booted the database",
                  "Failed to start database", "with class loader kestrane.support.QRXClassLoader,"};
         return std::string("DSN=testdsn");
     }},
    {"WrongPassword",
     [](fixture::DerbyDsn&, std::vector<std::string>* want) {
         // Turns on Derby authentication with user app and password right, then connects with
         // another password.
         AddJvmOptions("-Dderby.connection.requireAuthentication=true -Dderby.user.app=right");
         *want = {"08004", "authentication"};
         return std::string("DSN=testdsn;UID=app;PWD=wrong");
     }},
    {"MissingDatabase",
     [](fixture::DerbyDsn& dsn, std::vector<std::string>* want) {
         *want = {"Database '" + dsn.dir + "/absent' not found"};
         // No createDatabase, so the absent directory is not created.
         return "DSN=testdsn;URL={databaseName=" + dsn.dir + "/absent}";
     }},
};

struct Case {
    // Points into kMistakes, which lives for the whole run.
    const Mistake* mistake;
    const char* lib;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.mistake->name << " through " << c.lib;
}

class CommonMistake : public ::testing::TestWithParam<Case> {};

// setUp runs before the holder is made, so the child forked by the holder inherits the environment
// and files it set up, and the holder is made before this process connects.
TEST_P(CommonMistake, NamesItsCauseInTheDiagnosticsAndPrintsNothing) {
    const Mistake& m = *GetParam().mistake;
    fixture::DerbyDsn dsn(GetParam().lib);
    std::vector<std::string> want;
    std::string in = m.setUp(dsn, &want);
    std::unique_ptr<OtherProcessHoldsTheDatabase> holder;
    if (std::string(m.name) == "DatabaseHeldByAnotherProcess") {
        holder = std::make_unique<OtherProcessHoldsTheDatabase>();
        ASSERT_TRUE(holder->held()) << "the other process could not open the database";
    }

    // No trace file: the driver has no log sink then and must print nothing.
    unsetenv("QRX_DEBUGFILE");
    std::string records, errText;
    {
        // err is declared before s, and Finish is called before s is destroyed, so what is
        // captured is the connect and the reading of its records, not the session's teardown.
        StderrFile err(dsn.dir + "/stderr.txt");
        Session s;
        // A connect that only warns, or that succeeds, fails the test.
        EXPECT_EQ(s.Connect(in), SQL_ERROR);
        records = fixture::AllRecords(SQL_HANDLE_DBC, s.dbc);
        errText = err.Finish();
    }
    for (const std::string& w : want)
        EXPECT_NE(records.find(w), std::string::npos) << "no \"" << w << "\" in\n" << records;
    // Checked before want[0] is read below.
    ASSERT_FALSE(want.empty());
    // With no newline, find returns npos and substr takes the whole text as the first record.
    const std::string first = records.substr(0, records.find('\n'));
    EXPECT_NE(first.find(want[0]), std::string::npos) << "not first in\n" << records;
    if (m.state != nullptr) {
        std::istringstream lines(records);
        // Each record line must begin with the five characters of the expected SQLSTATE.
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.substr(0, 5), m.state) << records;
    }
    if (m.oneRecord) {
        // The only newline must be the last character, so the text holds exactly one record line.
        EXPECT_EQ(records.find('\n'), records.size() - 1) << "more than one record:\n" << records;
    }
    EXPECT_EQ(errText, "") << "printed on standard error";
}

// Pairs every mistake with each of the two libraries, mistake by mistake: fifteen mistakes give
// thirty cases.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Mistake& m : kMistakes)
        for (const char* lib : {TARVEXU_LIB, TARVEX_LIB}) cases.push_back({&m, lib});
    return cases;
}

// Names each case by its mistake and library, for example NoRegistry followed by an underscore and
// the name LibraryName gives for the path.
INSTANTIATE_TEST_SUITE_P(BothLibraries, CommonMistake, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    return std::string(info.param.mistake->name) + "_" + fixture::LibraryName(info.param.lib);
});

}  // namespace
