// The built libraries as a Driver Manager sees them: their export lists, their
// start-up, and the trace file, loaded with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fixtures/child_process.h"
#include "fixtures/odbc_config.h"

namespace {

std::set<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

std::set<std::string> DynamicSymbols(const std::string& lib) {
    std::set<std::string> out;
    FILE* p = popen(("nm -D --defined-only " + lib).c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::istringstream line(buf);
        std::string addr, kind, name;
        line >> addr >> kind >> name;
        if (!name.empty()) out.insert(name);
    }
    pclose(p);
    return out;
}

TEST(Exports, EachLibraryExportsExactlyItsEntryPoints) {
    for (auto [lib, list] : {std::pair{TARVEXU_LIB, "tarvexu"}, std::pair{TARVEX_LIB, "tarvex"}}) {
        auto expected = ReadLines(std::string(EXPORTS_DIR) + "/" + list + ".exports");
        EXPECT_EQ(expected.size(), 79u);
        EXPECT_EQ(DynamicSymbols(lib), expected) << lib;
    }
    auto wide = DynamicSymbols(TARVEXU_LIB);
    EXPECT_TRUE(wide.count("SQLConnectW") && !wide.count("SQLConnect"));
    EXPECT_FALSE(wide.count("SQLColAttributes") || wide.count("SQLColAttributesW"));
}

struct Loaded {
    void* lib;
    explicit Loaded(const char* path) : lib(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    template <typename F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib, name));
    }
};

TEST(Trace, EveryCallIsTracedWithoutPasswordsInAPrivateFile) {
    std::string dir = fixture::MakeTempDir("trace");
    std::string path = dir + "/odbc-$P.trc";
    setenv("QRX_DEBUGFILE", path.c_str(), 1);
    Loaded d(TARVEX_LIB);
    ASSERT_NE(d.lib, nullptr) << dlerror();
    auto allocHandle = d.fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
    auto driverConnect = d.fn<SQLRETURN(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                        SQLSMALLINT*, SQLUSMALLINT)>("SQLDriverConnect");
    auto freeHandle = d.fn<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    SQLHENV env;
    SQLHDBC dbc;
    ASSERT_EQ(allocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d.fn<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr")(
                  env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR in[] = "DSN=x;UID=u;PWD=s3cr3tpw";
    driverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    freeHandle(SQL_HANDLE_DBC, dbc);
    freeHandle(SQL_HANDLE_ENV, env);

    std::string file = dir + "/odbc-" + std::to_string(getpid()) + ".trc";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream t(file);
    std::string text((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("** Kestrane ODBC Trace file for"), std::string::npos);
    EXPECT_NE(text.find("SQLAllocHandle hEnv=100000000\nhandleType=2"), std::string::npos) << text;
    EXPECT_NE(text.find("SQLDriverConnect hDbc=200000000"), std::string::npos);
    EXPECT_NE(text.find("SQLDriverConnect: returning SQL_ERROR"), std::string::npos);
    EXPECT_NE(text.find("SQLFreeHandle: returning SQL_SUCCESS"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3tpw"), std::string::npos);
}

TEST(Trace, RegistryValueNamesTheFileWhenTheVariableIsUnset) {
    std::string dir = fixture::MakeTempDir("reg");
    std::string trace = dir + "/from-registry.trc";
    std::ofstream(dir + "/registry.ini")
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane Software\\Kestrane DB2 Driver "
           "(Zenquill)(Unicode)\\ODBC]\nDebugFile="
        << trace << "\n";
    unsetenv("QRX_DEBUGFILE");
    setenv("QRX_REGISTRY", (dir + "/registry.ini").c_str(), 1);
    Loaded d(TARVEXU_LIB);
    ASSERT_NE(d.lib, nullptr) << dlerror();
    SQLHENV env;
    d.fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env);
    std::ifstream t(trace);
    std::string text((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SQLAllocHandle"), std::string::npos);
}

// A copy of a library that this process has not loaded: the tests below
// load it in a child, where its start-up runs afresh (the library itself may
// have started in this process already, and a child would inherit that).
std::string FreshCopy(const char* lib, const std::string& dir) {
    const std::string copy = dir + "/" + std::filesystem::path(lib).filename().string();
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(lib, copy);
    return copy;
}

// Settings that name something other than a regular file: the first
// SQLAllocHandle reads them inside the library's once-guard, so a FIFO that
// blocks the open, or a device that never ends, would hold every thread of
// the host. Each runs in a child, which starts the library afresh and whose
// address space is limited, so a file read without end fails the run instead
// of the machine.
TEST(Settings, ANamedFileThatIsNotRegularIsRefusedWithoutWaiting) {
    std::string dir = fixture::MakeTempDir("settings");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Setting {
        const char* variable;
        std::string value;
    };
    const Setting cases[] = {{"QRX_REGISTRY", fifo},
                             {"QRX_REGISTRY", "/dev/zero"},
                             {"QRX_DEBUGFILE", fifo},
                             {"QRX_DEBUGFILE", "/dev/null"}};
    for (const Setting& c : cases)
        for (const char* lib : {TARVEXU_LIB, TARVEX_LIB}) {
            const std::string copy = FreshCopy(lib, dir);
            int status = fixture::InChild(60, [&] {
                unsetenv("QRX_DEBUGFILE");
                setenv("QRX_REGISTRY", (dir + "/none.ini").c_str(), 1);
                setenv(c.variable, c.value.c_str(), 1);
                const rlimit limit{fixture::AddressSpace() + (rlim_t(256) << 20), RLIM_INFINITY};
                setrlimit(RLIMIT_AS, &limit);
                Loaded d(copy.c_str());
                if (d.lib == nullptr) return 2;
                SQLHENV env = nullptr;
                return d.fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(
                           SQL_HANDLE_ENV, nullptr, &env) == SQL_SUCCESS
                           ? 0
                           : 3;
            });
            EXPECT_EQ(status, 0) << c.variable << "=" << c.value << " with " << lib;
        }
    // Nothing was written into the FIFO's place, nor a trace beside it.
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A line longer than any registry entry is skipped whole (never cut into a
// shorter value); the lines after it are read.
TEST(Settings, ARegistryLineLongerThanAnyEntryIsSkippedWhole) {
    std::string dir = fixture::MakeTempDir("longline");
    const std::string section =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane Software\\Kestrane DB2 Driver (Zenquill)\\ODBC]\n";
    const std::string cut = dir + "/cut.trc";
    const std::string kept = dir + "/kept.trc";
    // The long value would name cut.trc if it were cut at any length that
    // ends right after the name.
    std::ofstream(dir + "/registry.ini")
        << section << "DebugFile=" << cut << std::string(1 << 20, ' ') << "x\n"
        << section << "DebugFile=" << kept << "\n";
    const std::string copy = FreshCopy(TARVEX_LIB, dir);
    int status = fixture::InChild(60, [&] {
        unsetenv("QRX_DEBUGFILE");
        setenv("QRX_REGISTRY", (dir + "/registry.ini").c_str(), 1);
        Loaded d(copy.c_str());
        SQLHENV env = nullptr;
        if (d.lib == nullptr) return 2;
        d.fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(SQL_HANDLE_ENV, nullptr, &env);
        return 0;
    });
    EXPECT_EQ(status, 0);
    struct stat st {};
    EXPECT_NE(stat(cut.c_str(), &st), 0) << "a cut value was taken";
    EXPECT_EQ(stat(kept.c_str(), &st), 0) << "the entry after the long line was not read";
}

}  // namespace
