// Statements by the hundred thousand, live at once across several
// connections of embedded Derby: each handle keeps naming its own record,
// statements freed and allocated again in loops stay apart, and a freed
// handle is refused. Through the Driver Manager with both libraries, and a
// hundred thousand through the driver's own exports without it (loaded and
// called like a Driver Manager would): unixODBC checks a statement handle by
// walking its list of every statement, so through it each call costs time in
// proportion to the statements live and the largest count is left to the
// driver alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

using fixture::Api;

// An environment with `count` connections to the test's database.
struct Connections {
    const Api& api;
    SQLHENV env = SQL_NULL_HENV;
    std::vector<SQLHDBC> dbcs;
    Connections(const Api& a, int count) : api(a) {
        api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        for (int i = 0; i < count; ++i) {
            SQLHDBC dbc = SQL_NULL_HDBC;
            api.allocHandle(SQL_HANDLE_DBC, env, &dbc);
            if (!SQL_SUCCEEDED(api.Connect(dbc, "DSN=testdsn"))) {
                api.freeHandle(SQL_HANDLE_DBC, dbc);
                return;
            }
            dbcs.push_back(dbc);
        }
    }
    ~Connections() {
        for (SQLHDBC dbc : dbcs) {
            api.disconnect(dbc);
            api.freeHandle(SQL_HANDLE_DBC, dbc);
        }
        api.freeHandle(SQL_HANDLE_ENV, env);
    }
};

struct Case {
    const char* lib;
    bool viaDriverManager;
    int statements;
    int connections;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << fixture::LibraryName(c.lib) << (c.viaDriverManager ? " through the Driver Manager" : " alone")
        << ", " << c.statements << " statements";
}

class LiveStatements : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        dsn_ = std::make_unique<fixture::DerbyDsn>(GetParam().lib);
        if (!GetParam().viaDriverManager) {
            ASSERT_TRUE(api_.Load(GetParam().lib)) << dlerror();
        }
    }
    Api api_;
    std::unique_ptr<fixture::DerbyDsn> dsn_;
};

// All live at once, round-robin over the connections; every one answers as
// its own record, the newest and the oldest run a query, and a freed handle
// is refused while the others live on.
TEST_P(LiveStatements, AllLiveAtOnceEachItsOwnRecord) {
    fixture::Watchdog dog(900, "statements all live at once");
    const Case& c = GetParam();
    Connections conns(api_, c.connections);
    ASSERT_EQ(conns.dbcs.size(), static_cast<size_t>(c.connections));
    std::vector<SQLHSTMT> stmts(static_cast<size_t>(c.statements), SQL_NULL_HSTMT);
    for (size_t i = 0; i < stmts.size(); ++i) {
        SQLHDBC dbc = conns.dbcs[i % conns.dbcs.size()];
        SQLRETURN rc = api_.allocHandle(SQL_HANDLE_STMT, dbc, &stmts[i]);
        ASSERT_TRUE(SQL_SUCCEEDED(rc))
            << "statement " << i << ": " << (c.viaDriverManager ? fixture::Diag(SQL_HANDLE_DBC, dbc) : "");
        ASSERT_TRUE(SQL_SUCCEEDED(api_.Mark(stmts[i], i + 1))) << i;
    }
    for (size_t i = 0; i < stmts.size(); i += 997) ASSERT_EQ(api_.MarkOf(stmts[i]), i + 1) << i;
    ASSERT_EQ(api_.MarkOf(stmts.back()), stmts.size());
    for (SQLHSTMT st : {stmts.front(), stmts.back()}) {
        ASSERT_TRUE(SQL_SUCCEEDED(api_.Exec(st, "VALUES (1, 2)")))
            << (c.viaDriverManager ? fixture::Diag(SQL_HANDLE_STMT, st) : "");
        SQLSMALLINT cols = 0;
        ASSERT_EQ(api_.numResultCols(st, &cols), SQL_SUCCESS);
        EXPECT_EQ(cols, 2);
    }
    // Newest first: the Driver Manager finds each at the head of its list.
    for (size_t i = stmts.size(); i-- > 0;)
        ASSERT_EQ(api_.freeHandle(SQL_HANDLE_STMT, stmts[i]), SQL_SUCCESS) << i;
    if (!c.viaDriverManager) {
        // Through the Driver Manager a freed handle is its own to refuse
        // (and reading it is reading freed memory).
        for (SQLHSTMT st : {stmts.front(), stmts[stmts.size() / 2], stmts.back()}) {
            EXPECT_EQ(api_.MarkOf(st), ~SQLULEN{0});
            EXPECT_EQ(api_.freeHandle(SQL_HANDLE_STMT, st), SQL_INVALID_HANDLE);
        }
    }
}

// Freed and allocated again in shuffled loops across the connections: the
// handles of the living keep naming their own statements, a freed handle is
// refused until a new statement takes its place, and the count can be
// reached again and again.
TEST_P(LiveStatements, FreedAndAllocatedAgainInLoops) {
    fixture::Watchdog dog(900, "statements freed and allocated again");
    const Case& c = GetParam();
    // Through the Driver Manager every call walks its list of statements:
    // a smaller count keeps the loops' time in bounds.
    const size_t live = static_cast<size_t>(c.viaDriverManager ? c.statements / 5 : c.statements);
    Connections conns(api_, c.connections);
    ASSERT_EQ(conns.dbcs.size(), static_cast<size_t>(c.connections));
    std::vector<SQLHSTMT> stmts(live, SQL_NULL_HSTMT);
    std::vector<SQLULEN> marks(live, 0);
    SQLULEN next = 1;
    auto allocate = [&](size_t i) {
        SQLHDBC dbc = conns.dbcs[i % conns.dbcs.size()];
        ASSERT_TRUE(SQL_SUCCEEDED(api_.allocHandle(SQL_HANDLE_STMT, dbc, &stmts[i]))) << i;
        marks[i] = next++;
        ASSERT_TRUE(SQL_SUCCEEDED(api_.Mark(stmts[i], marks[i]))) << i;
    };
    for (size_t i = 0; i < live; ++i) allocate(i);
    std::mt19937 rng(17);
    for (int round = 0; round < 4; ++round) {
        // Through the Driver Manager a free walks its list from the newest
        // statement: a run near the newest end keeps that short.
        std::vector<size_t> order(live);
        for (size_t i = 0; i < live; ++i) order[i] = i;
        const size_t freed = live / 3;
        if (c.viaDriverManager) {
            std::reverse(order.begin(), order.end());
            std::shuffle(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(freed), rng);
        } else {
            std::shuffle(order.begin(), order.end(), rng);
        }
        order.resize(freed);
        for (size_t i : order) ASSERT_EQ(api_.freeHandle(SQL_HANDLE_STMT, stmts[i]), SQL_SUCCESS);
        if (!c.viaDriverManager) {
            for (size_t k = 0; k < order.size(); k += 101) {
                ASSERT_EQ(api_.MarkOf(stmts[order[k]]), ~SQLULEN{0});
            }
        }
        for (size_t i : order) allocate(i);
        for (size_t i = 0; i < live; i += 101)
            ASSERT_EQ(api_.MarkOf(stmts[i]), marks[i]) << "round " << round;
    }
    for (size_t i = live; i-- > 0;) ASSERT_EQ(api_.freeHandle(SQL_HANDLE_STMT, stmts[i]), SQL_SUCCESS);
}

const Case kCases[] = {
    {TARVEXU_LIB, true, 20000, 8},
    {TARVEX_LIB, true, 20000, 8},
    {TARVEXU_LIB, false, 100000, 10},
    {TARVEX_LIB, false, 100000, 10},
};

INSTANTIATE_TEST_SUITE_P(Counts, LiveStatements, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return fixture::LibraryName(info.param.lib) +
                                    (info.param.viaDriverManager ? "_dm_" : "_alone_") +
                                    std::to_string(info.param.statements);
                         });

}  // namespace
