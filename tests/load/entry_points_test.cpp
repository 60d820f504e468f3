// The entry points of both libraries as a Driver Manager calls them (loaded
// with dlopen, the wide library through its W names): the handles each
// refuses, the calls a handle's state refuses, and the arguments refused
// before any Java virtual machine is started.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Library {
    const char* path;
    bool wide;
};

void PrintTo(const Library& lib, std::ostream* os) {
    *os << lib.path;
}

// One library's entry points: Fn("SQLConnect") is SQLConnectW in the wide
// library, the function itself where it has no W form.
class Entries {
  public:
    explicit Entries(const Library& lib) : lib_(dlopen(lib.path, RTLD_NOW | RTLD_LOCAL)), wide_(lib.wide) {}
    ~Entries() {
        if (lib_ != nullptr) dlclose(lib_);
    }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    bool loaded() const { return lib_ != nullptr; }
    std::string Name(const std::string& base) const {
        if (wide_ && dlsym(lib_, (base + "W").c_str()) != nullptr) return base + "W";
        return base;
    }
    template <typename F>
    F* Fn(const std::string& base) const {
        return reinterpret_cast<F*>(dlsym(lib_, Name(base).c_str()));
    }

    SQLRETURN Alloc(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE* out) const {
        return Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle")(type, in, out);
    }
    SQLRETURN Free(SQLSMALLINT type, SQLHANDLE h) const {
        return Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle")(type, h);
    }
    SQLRETURN SetVersion(SQLHENV env, uintptr_t version = SQL_OV_ODBC3) const {
        return Fn<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr")(
            env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
    }
    // The SQLSTATE of a handle's first record ("" when none).
    std::string State(SQLSMALLINT type, SQLHANDLE h) const {
        SQLSMALLINT len = 0;
        if (wide_) {
            SQLWCHAR st[6] = {0};
            auto* f = Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                   SQLSMALLINT*)>("SQLGetDiagField");
            if (!SQL_SUCCEEDED(f(type, h, 1, SQL_DIAG_SQLSTATE, st, sizeof st, &len))) return "";
            std::string out;
            for (int i = 0; i < 5 && st[i] != 0; ++i) out += static_cast<char>(st[i]);
            return out;
        }
        SQLCHAR st[6] = "";
        auto* f = Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT*)>("SQLGetDiagField");
        if (!SQL_SUCCEEDED(f(type, h, 1, SQL_DIAG_SQLSTATE, st, sizeof st, &len))) return "";
        return reinterpret_cast<char*>(st);
    }

  private:
    void* lib_;
    bool wide_;
};

class EntryPoints : public ::testing::TestWithParam<Library> {};

enum Kind { kEnv, kDbc, kStmt, kDesc };

// Every entry point whose first argument is a handle of one kind.
struct Entry {
    const char* name;
    Kind kind;
};
constexpr Entry kEntries[] = {
    {"SQLAllocConnect", kEnv},      {"SQLFreeEnv", kEnv},           {"SQLGetEnvAttr", kEnv},
    {"SQLSetEnvAttr", kEnv},        {"SQLAllocStmt", kDbc},         {"SQLConnect", kDbc},
    {"SQLDisconnect", kDbc},        {"SQLDriverConnect", kDbc},     {"SQLFreeConnect", kDbc},
    {"SQLGetConnectAttr", kDbc},    {"SQLGetConnectOption", kDbc},  {"SQLGetFunctions", kDbc},
    {"SQLGetInfo", kDbc},           {"SQLNativeSql", kDbc},         {"SQLSetConnectAttr", kDbc},
    {"SQLSetConnectOption", kDbc},  {"SQLBindCol", kStmt},          {"SQLBindParameter", kStmt},
    {"SQLBulkOperations", kStmt},   {"SQLCancel", kStmt},           {"SQLCloseCursor", kStmt},
    {"SQLColAttribute", kStmt},     {"SQLColumnPrivileges", kStmt}, {"SQLColumns", kStmt},
    {"SQLDescribeCol", kStmt},      {"SQLDescribeParam", kStmt},    {"SQLExecDirect", kStmt},
    {"SQLExecute", kStmt},          {"SQLExtendedFetch", kStmt},    {"SQLFetch", kStmt},
    {"SQLFetchScroll", kStmt},      {"SQLForeignKeys", kStmt},      {"SQLFreeStmt", kStmt},
    {"SQLGetCursorName", kStmt},    {"SQLGetData", kStmt},          {"SQLGetStmtAttr", kStmt},
    {"SQLGetStmtOption", kStmt},    {"SQLGetTypeInfo", kStmt},      {"SQLMoreResults", kStmt},
    {"SQLNumParams", kStmt},        {"SQLNumResultCols", kStmt},    {"SQLParamData", kStmt},
    {"SQLParamOptions", kStmt},     {"SQLPrepare", kStmt},          {"SQLPrimaryKeys", kStmt},
    {"SQLProcedureColumns", kStmt}, {"SQLProcedures", kStmt},       {"SQLPutData", kStmt},
    {"SQLRowCount", kStmt},         {"SQLSetCursorName", kStmt},    {"SQLSetParam", kStmt},
    {"SQLSetPos", kStmt},           {"SQLSetStmtAttr", kStmt},      {"SQLSetStmtOption", kStmt},
    {"SQLSpecialColumns", kStmt},   {"SQLStatistics", kStmt},       {"SQLTablePrivileges", kStmt},
    {"SQLTables", kStmt},           {"SQLCopyDesc", kDesc},         {"SQLGetDescField", kDesc},
    {"SQLGetDescRec", kDesc},       {"SQLSetDescField", kDesc},     {"SQLSetDescRec", kDesc},
};

// Any entry point called with a handle and zeros for the rest (the longest
// takes 13 arguments): the handle must be refused before anything else is
// read.
using AnyEntry = SQLRETURN(SQLHANDLE, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// A null handle, a freed environment and connection, and a live environment
// or connection where it is not the kind asked for: every entry point
// answers SQL_INVALID_HANDLE and touches nothing. Entry points that name the
// handle's kind in their first argument are asked with each other kind.
TEST_P(EntryPoints, EveryEntryPointRefusesAHandleNotOfItsKind) {
    Entries api(GetParam());
    ASSERT_TRUE(api.loaded()) << dlerror();
    SQLHENV env = SQL_NULL_HENV, goneEnv = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC, goneDbc = SQL_NULL_HDBC;
    ASSERT_EQ(api.Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(api.SetVersion(env), SQL_SUCCESS);
    ASSERT_EQ(api.Alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(api.Alloc(SQL_HANDLE_DBC, env, &goneDbc), SQL_SUCCESS);
    ASSERT_EQ(api.Free(SQL_HANDLE_DBC, goneDbc), SQL_SUCCESS);
    ASSERT_EQ(api.Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &goneEnv), SQL_SUCCESS);
    ASSERT_EQ(api.Free(SQL_HANDLE_ENV, goneEnv), SQL_SUCCESS);

    struct Wrong {
        const char* what;
        SQLHANDLE h;
        bool isEnv, isDbc;
    };
    const Wrong wrongs[] = {{"null", SQL_NULL_HANDLE, false, false},
                            {"a freed environment", goneEnv, false, false},
                            {"a freed connection", goneDbc, false, false},
                            {"an environment", env, true, false},
                            {"a connection", dbc, false, true}};
    for (const Entry& e : kEntries) {
        auto* f = api.Fn<AnyEntry>(e.name);
        ASSERT_NE(f, nullptr) << api.Name(e.name);
        for (const Wrong& w : wrongs) {
            if ((w.isEnv && e.kind == kEnv) || (w.isDbc && e.kind == kDbc)) continue;
            EXPECT_EQ(f(w.h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), SQL_INVALID_HANDLE)
                << api.Name(e.name) << " with " << w.what;
        }
    }
    using Typed =
        SQLRETURN(SQLSMALLINT, SQLHANDLE, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
    const char* typed[] = {"SQLFreeHandle", "SQLGetDiagRec", "SQLGetDiagField", "SQLEndTran"};
    for (const char* name : typed) {
        auto* f = api.Fn<Typed>(name);
        ASSERT_NE(f, nullptr) << name;
        for (SQLSMALLINT type : {SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
            for (const Wrong& w : wrongs) {
                if ((w.isEnv && type == SQL_HANDLE_ENV) || (w.isDbc && type == SQL_HANDLE_DBC)) continue;
                // SQLEndTran names no statement or descriptor: HY092, not a handle's kind.
                if (std::string(name) == "SQLEndTran" && type > SQL_HANDLE_DBC) continue;
                EXPECT_EQ(f(type, w.h, 0, 0, 0, 0, 0, 0), SQL_INVALID_HANDLE)
                    << api.Name(name) << " of handle type " << type << " with " << w.what;
            }
        }
    }
    // A new connection or statement only on a live handle of the kind below it.
    SQLHANDLE out = SQL_NULL_HANDLE;
    for (const Wrong& w : wrongs) {
        if (!w.isEnv) {
            EXPECT_EQ(api.Alloc(SQL_HANDLE_DBC, w.h, &out), SQL_INVALID_HANDLE) << w.what;
        }
        if (!w.isDbc) {
            EXPECT_EQ(api.Alloc(SQL_HANDLE_STMT, w.h, &out), SQL_INVALID_HANDLE) << w.what;
        }
    }
    // The live handles were left as they were.
    EXPECT_EQ(api.Free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(api.Free(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

bool JvmLoaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libjvm.so") != std::string::npos) return true;
    return false;
}

// What an unconnected connection's state refuses, and connect arguments
// refused as they arrive: each answer comes from the
// library itself, before any Java virtual machine is started.
TEST_P(EntryPoints, StatesAndArgumentsAreAnsweredBeforeAnyJavaWork) {
    Entries api(GetParam());
    ASSERT_TRUE(api.loaded()) << dlerror();
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(api.Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(api.SetVersion(env), SQL_SUCCESS);
    ASSERT_EQ(api.Alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    struct Case {
        const char* what;
        std::function<SQLRETURN()> call;
        const char* state;
    };
    SQLHANDLE out = SQL_NULL_HANDLE;
    SQLCHAR text[64] = "";
    SQLSMALLINT len = 0;
    const Case cases[] = {
        {"a statement on an unconnected connection", [&] { return api.Alloc(SQL_HANDLE_STMT, dbc, &out); },
         "08003"},
        {"SQLDisconnect unconnected", [&] { return api.Fn<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc); },
         "08003"},
        {"SQLGetInfo unconnected",
         [&] {
             return api.Fn<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)>(
                 "SQLGetInfo")(dbc, SQL_DBMS_NAME, text, sizeof text, &len);
         },
         "08003"},
        {"SQLEndTran unconnected",
         [&] {
             return api.Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT)>("SQLEndTran")(SQL_HANDLE_DBC, dbc,
                                                                                         SQL_COMMIT);
         },
         "08003"},
        {"SQLConnect with a negative name length",
         [&] {
             static const SQLWCHAR name[] = {'x', 0};
             return api.Fn<SQLRETURN(SQLHDBC, const void*, SQLSMALLINT, const void*, SQLSMALLINT, const void*,
                                     SQLSMALLINT)>("SQLConnect")(dbc, name, -5, nullptr, 0, nullptr, 0);
         },
         "HY090"},
        {"SQLDriverConnect with a negative string length",
         [&] {
             static const SQLWCHAR in[] = {'D', 'S', 'N', '=', 'x', 0};
             return api.Fn<SQLRETURN(SQLHDBC, SQLHWND, const void*, SQLSMALLINT, void*, SQLSMALLINT,
                                     SQLSMALLINT*, SQLUSMALLINT)>("SQLDriverConnect")(
                 dbc, nullptr, in, -5, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
         },
         "HY090"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), SQL_ERROR) << c.what;
        EXPECT_EQ(api.State(SQL_HANDLE_DBC, dbc), c.state) << c.what;
    }
    EXPECT_FALSE(JvmLoaded());
    EXPECT_EQ(api.Free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(api.Free(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// An application says which ODBC version it follows before it allocates a
// connection, and frees its connections before their environment; out of
// order, both are refused with HY010 and every handle stays as it was.
TEST_P(EntryPoints, AnEnvironmentWantsItsVersionFirstAndItsConnectionsFreedFirst) {
    Entries api(GetParam());
    ASSERT_TRUE(api.loaded()) << dlerror();
    auto* allocEnv = api.Fn<SQLRETURN(SQLHENV*)>("SQLAllocEnv");
    auto* allocConnect = api.Fn<SQLRETURN(SQLHENV, SQLHDBC*)>("SQLAllocConnect");
    auto* freeEnv = api.Fn<SQLRETURN(SQLHENV)>("SQLFreeEnv");
    auto* freeConnect = api.Fn<SQLRETURN(SQLHDBC)>("SQLFreeConnect");
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(api.Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    SQLHDBC dbc = reinterpret_cast<SQLHDBC>(1);
    EXPECT_EQ(api.Alloc(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    EXPECT_EQ(api.State(SQL_HANDLE_ENV, env), "HY010");
    EXPECT_EQ(allocConnect(env, &dbc), SQL_ERROR);
    EXPECT_EQ(api.State(SQL_HANDLE_ENV, env), "HY010");
    // A version the driver does not know (the Driver Manager passes on what
    // the application asked for) still counts as said.
    ASSERT_EQ(api.SetVersion(env, SQL_OV_ODBC3_80), SQL_SUCCESS);
    ASSERT_EQ(api.Alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);

    EXPECT_EQ(api.Free(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(api.State(SQL_HANDLE_ENV, env), "HY010");
    EXPECT_EQ(freeEnv(env), SQL_ERROR);
    EXPECT_EQ(api.State(SQL_HANDLE_ENV, env), "HY010");
    // The connection is still there, unconnected.
    EXPECT_EQ(api.Fn<SQLRETURN(SQLHDBC)>("SQLDisconnect")(dbc), SQL_ERROR);
    EXPECT_EQ(api.State(SQL_HANDLE_DBC, dbc), "08003");
    EXPECT_EQ(api.Free(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(api.Free(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    // An ODBC 2 application says its version by calling SQLAllocEnv.
    ASSERT_EQ(allocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(allocConnect(env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(freeEnv(env), SQL_ERROR);
    EXPECT_EQ(freeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(freeEnv(env), SQL_SUCCESS);
    EXPECT_FALSE(JvmLoaded());
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, EntryPoints,
                         ::testing::Values(Library{TARVEXU_LIB, true}, Library{TARVEX_LIB, false}),
                         [](const auto& info) {
                             return std::string(info.param.wide ? "tarvexu" : "tarvex");
                         });

}  // namespace
