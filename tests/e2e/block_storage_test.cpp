// A forward-only cursor reads each rowset into the storage of the one before
// it, and a statement's next result may be read into the last one's: what
// the application sees of a block is that block's values alone. Long texts
// and numbers followed by short ones and NULLs, a short last block, results
// of other columns on the same statement, rowset sizes changed between
// fetches, SQLGetData on a row of a rowset and a scrollable cursor read
// beside it. Through the Driver Manager and with the library loaded
// directly, both libraries, embedded and through the network server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

// The calls made here, from the Driver Manager or from the driver library
// loaded as a Driver Manager loads it. The wide library takes text as
// UTF-16 (ASCII here); the calls that take numbers only are the same.
struct Calls {
    void* lib = nullptr;
    bool wide = false;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = SQLAllocHandle;
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = SQLFreeHandle;
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = SQLSetEnvAttr;
    SQLRETURN (*setStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = SQLSetStmtAttr;
    SQLRETURN(*driverConnect)
    (SQLHDBC, SQLHWND, SQLPOINTER, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
     SQLUSMALLINT) = reinterpret_cast<decltype(driverConnect)>(&SQLDriverConnect);
    SQLRETURN (*disconnect)(SQLHDBC) = SQLDisconnect;
    SQLRETURN(*execDirect)
    (SQLHSTMT, SQLPOINTER, SQLINTEGER) = reinterpret_cast<decltype(execDirect)>(&SQLExecDirect);
    SQLRETURN (*bindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = SQLBindCol;
    SQLRETURN (*fetch)(SQLHSTMT) = SQLFetch;
    SQLRETURN (*fetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = SQLFetchScroll;
    SQLRETURN (*setPos)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) = SQLSetPos;
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = SQLGetData;
    SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT) = SQLFreeStmt;

    bool Load(const char* path) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        wide = dlsym(lib, "SQLExecDirect") == nullptr;
        bool all = true;
        auto take = [&](auto& fn, const char* name) {
            void* p = dlsym(lib, name);
            if (p == nullptr) p = dlsym(lib, (std::string(name) + "W").c_str());
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
            all = all && p != nullptr;
        };
        take(allocHandle, "SQLAllocHandle");
        take(freeHandle, "SQLFreeHandle");
        take(setEnvAttr, "SQLSetEnvAttr");
        take(setStmtAttr, "SQLSetStmtAttr");
        take(driverConnect, "SQLDriverConnect");
        take(disconnect, "SQLDisconnect");
        take(execDirect, "SQLExecDirect");
        take(bindCol, "SQLBindCol");
        take(fetch, "SQLFetch");
        take(fetchScroll, "SQLFetchScroll");
        take(setPos, "SQLSetPos");
        take(getData, "SQLGetData");
        take(freeStmt, "SQLFreeStmt");
        return all;
    }
    ~Calls() {
        if (lib != nullptr) dlclose(lib);
    }
    std::string Text(const std::string& s) const {
        if (!wide) return s;
        std::u16string u(s.begin(), s.end());
        return std::string(reinterpret_cast<const char*>(u.c_str()), (u.size() + 1) * sizeof(char16_t));
    }
};

// The rows of the table: the first rowsets' values are long, the later
// ones short or NULL, so that a value of an earlier block left in the
// storage would show behind a later one. nullptr is NULL.
struct Row {
    const char* id;
    const char* t;  // VARCHAR(40)
    const char* d;  // DECIMAL(15,2), carried as text
    const char* b;  // BIGINT
    const char* v;  // VARCHAR(12)
};
const Row kRows[] = {
    {"1", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL01", "-1234567890123.45", "-9223372036854775808",
     "vvvvvvvvvv01"},
    {"2", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL02", "9999999999999.99", "9223372036854775807",
     "vvvvvvvvvv02"},
    {"3", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL03", "-8888888888888.88", "-1000000000000000000",
     "vvvvvvvvvv03"},
    {"4", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL04", "7777777777777.77", "1000000000000000000",
     "vvvvvvvvvv04"},
    {"5", "s", "1.50", "7", ""},
    {"6", nullptr, nullptr, nullptr, nullptr},
    {"7", "", "0.00", "0", "w"},
    {"8", "t", "-0.01", "-1", nullptr},
    {"9", "u", "2.00", "12", "x"},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
constexpr SQLLEN kRoom = 48;
constexpr char kFill = '#';

std::string Literal(const char* v, bool text) {
    if (v == nullptr) return "NULL";
    return text ? "'" + std::string(v) + "'" : std::string(v);
}

class BlockStorage : public ::testing::TestWithParam<std::tuple<fixture::Place, bool>> {
  protected:
    const fixture::Place& Where() const { return std::get<0>(GetParam()); }

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        place = std::make_unique<fixture::DerbyPlace>(Where());
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        session = std::make_unique<fixture::Session>();
        ASSERT_TRUE(SQL_SUCCEEDED(session->Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, session->dbc);
        SQLHSTMT setup = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &setup), SQL_SUCCESS);
        std::vector<std::string> sql = {
            "CREATE TABLE blk (id INTEGER, t VARCHAR(40), d DECIMAL(15,2), b BIGINT, v VARCHAR(12))"};
        for (const Row& r : kRows)
            sql.push_back(std::string("INSERT INTO blk VALUES (") + r.id + ", " + Literal(r.t, true) + ", " +
                          Literal(r.d, false) + ", " + Literal(r.b, false) + ", " + Literal(r.v, true) + ")");
        for (const std::string& s : sql)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(setup, (SQLCHAR*)s.c_str(), SQL_NTS)))
                << s << ": " << Diag(SQL_HANDLE_STMT, setup);
        SQLFreeHandle(SQL_HANDLE_STMT, setup);
        if (std::get<1>(GetParam())) {
            ASSERT_TRUE(api.Load(Where().lib)) << dlerror();
            ASSERT_EQ(api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
            ASSERT_EQ(api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, fixture::P(SQL_OV_ODBC3), 0), SQL_SUCCESS);
            ASSERT_EQ(api.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
            const std::string in = api.Text(place->Connect());
            ASSERT_TRUE(SQL_SUCCEEDED(api.driverConnect(dbc, nullptr, const_cast<char*>(in.data()), SQL_NTS,
                                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
        } else {
            dbc = session->dbc;
        }
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        for (SQLHSTMT* h : {&stmt, &other})
            if (*h != SQL_NULL_HSTMT) api.freeHandle(SQL_HANDLE_STMT, *h);
        if (env != SQL_NULL_HENV) {
            api.disconnect(dbc);
            api.freeHandle(SQL_HANDLE_DBC, dbc);
            api.freeHandle(SQL_HANDLE_ENV, env);
        }
        session.reset();
        place.reset();
    }

    void Exec(SQLHSTMT h, const std::string& sql) {
        api.freeStmt(h, SQL_CLOSE);
        const std::string t = api.Text(sql);
        ASSERT_TRUE(SQL_SUCCEEDED(api.execDirect(h, const_cast<char*>(t.data()), SQL_NTS))) << sql;
    }
    void Attr(SQLHSTMT h, SQLINTEGER attr, SQLULEN value) {
        ASSERT_TRUE(SQL_SUCCEEDED(api.setStmtAttr(h, attr, fixture::P(value), 0))) << attr;
    }
    void AttrPtr(SQLHSTMT h, SQLINTEGER attr, void* p) {
        ASSERT_EQ(api.setStmtAttr(h, attr, p, 0), SQL_SUCCESS) << attr;
    }

    // Column-wise buffers for `columns` text columns of up to `rows` rows.
    struct Buffers {
        std::vector<std::vector<char>> data;
        std::vector<std::vector<SQLLEN>> ind;
        std::vector<SQLUSMALLINT> status;
        SQLULEN fetched = 0;
        void Fill() {
            for (auto& d : data) std::fill(d.begin(), d.end(), kFill);
            for (auto& i : ind) std::fill(i.begin(), i.end(), -999);
            std::fill(status.begin(), status.end(), 0xEEEE);
            fetched = 999;
        }
    };
    void BindText(SQLHSTMT h, Buffers& b, int columns, size_t rows) {
        api.freeStmt(h, SQL_UNBIND);
        b.data.assign(static_cast<size_t>(columns), std::vector<char>(rows * kRoom));
        b.ind.assign(static_cast<size_t>(columns), std::vector<SQLLEN>(rows));
        b.status.assign(rows, 0);
        Attr(h, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN);
        AttrPtr(h, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched);
        AttrPtr(h, SQL_ATTR_ROW_STATUS_PTR, b.status.data());
        for (int c = 0; c < columns; ++c)
            ASSERT_EQ(api.bindCol(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, b.data[c].data(), kRoom,
                                  b.ind[c].data()),
                      SQL_SUCCESS);
    }

    // The value row k of column c shows, as "NULL" or its text; a value
    // whose length and text disagree shows both.
    static std::string Shown(const Buffers& b, int c, size_t k) {
        const SQLLEN ind = b.ind[c][k];
        if (ind == SQL_NULL_DATA) return "NULL";
        const char* p = &b.data[c][k * kRoom];
        const std::string text(p, strnlen(p, kRoom));
        if (ind != static_cast<SQLLEN>(text.size())) return text + " (length " + std::to_string(ind) + ")";
        return text;
    }
    static std::string Expected(const char* v) { return v == nullptr ? "NULL" : v; }

    // Reads the rest of the result open on `h` in rowsets of the sizes
    // given, the last size for every later rowset: each row's columns
    // (named by `fields` into Row) against the table's row `next`.
    void ReadRowsets(SQLHSTMT h, Buffers& b, const std::vector<const char * Row::*>& fields,
                     std::vector<SQLULEN> sizes, int next) {
        for (size_t call = 0;; ++call) {
            const SQLULEN size = sizes[std::min(call, sizes.size() - 1)];
            Attr(h, SQL_ATTR_ROW_ARRAY_SIZE, size);
            b.Fill();
            const SQLRETURN rc = api.fetch(h);
            if (rc == SQL_NO_DATA) break;
            ASSERT_EQ(rc, SQL_SUCCESS) << "fetch " << call;
            const SQLULEN expect = std::min<SQLULEN>(size, static_cast<SQLULEN>(kRowCount - next));
            ASSERT_EQ(b.fetched, expect) << "fetch " << call;
            for (size_t k = 0; k < size; ++k) {
                SCOPED_TRACE("fetch " + std::to_string(call) + ", rowset row " + std::to_string(k + 1));
                if (k >= expect) {
                    // Past the result's end the rowset row holds nothing.
                    EXPECT_EQ(b.status[k], SQL_ROW_NOROW);
                    for (size_t c = 0; c < fields.size(); ++c) EXPECT_EQ(b.ind[c][k], -999);
                    continue;
                }
                EXPECT_EQ(b.status[k], SQL_ROW_SUCCESS);
                const Row& row = kRows[next + static_cast<int>(k)];
                for (size_t c = 0; c < fields.size(); ++c)
                    EXPECT_EQ(Shown(b, static_cast<int>(c), k), Expected(row.*fields[c]))
                        << "column " << c + 1;
            }
            next += static_cast<int>(b.fetched);
        }
        EXPECT_EQ(next, kRowCount);
    }

    std::unique_ptr<fixture::DerbyPlace> place;
    std::unique_ptr<fixture::Session> session;  // sets the table up
    Calls api;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLHSTMT other = SQL_NULL_HSTMT;
};

const std::vector<const char* Row::*> kAll = {&Row::id, &Row::t, &Row::d, &Row::b, &Row::v};

// Rowsets of four: two full ones, long values then short ones and NULLs,
// then a last one of one row; and the same with the rowset size changed
// between fetches, down and up again, and down to one row at a time.
TEST_P(BlockStorage, EachRowsetShowsItsOwnRows) {
    Buffers b;
    for (const std::vector<SQLULEN>& sizes : {std::vector<SQLULEN>{4}, std::vector<SQLULEN>{5, 2, 3},
                                              std::vector<SQLULEN>{2, 6}, std::vector<SQLULEN>{3, 1}}) {
        SCOPED_TRACE("rowset sizes from " + std::to_string(sizes.front()));
        BindText(stmt, b, 5, 6);
        Exec(stmt, "SELECT id, t, d, b, v FROM blk ORDER BY id");
        ReadRowsets(stmt, b, kAll, sizes, 0);
    }
}

// A statement's results one after another, each of other columns than the
// last (fewer, narrower, other types in the same places), in rowsets and
// row by row (a rowset of one reads ahead a block of its own, which a small
// one keeps for the next result).
TEST_P(BlockStorage, EachResultShowsItsOwnColumns) {
    struct Query {
        const char* sql;
        std::vector<const char * Row::*> fields;
    };
    const Query queries[] = {
        {"SELECT id, t, d, b, v FROM blk ORDER BY id", kAll},
        {"SELECT v, id FROM blk ORDER BY id", {&Row::v, &Row::id}},
        {"SELECT id, v FROM blk ORDER BY id", {&Row::id, &Row::v}},
        {"SELECT b, d FROM blk ORDER BY id", {&Row::b, &Row::d}},
        {"SELECT d, b FROM blk ORDER BY id", {&Row::d, &Row::b}},
        {"SELECT d, t, v FROM blk ORDER BY id", {&Row::d, &Row::t, &Row::v}},
        {"SELECT t, d, v FROM blk ORDER BY id", {&Row::t, &Row::d, &Row::v}},
        {"SELECT b FROM blk ORDER BY id", {&Row::b}},
    };
    Buffers b;
    for (SQLULEN size : {SQLULEN{4}, SQLULEN{1}}) {
        for (const Query& q : queries) {
            SCOPED_TRACE(std::string(q.sql) + ", rowsets of " + std::to_string(size));
            BindText(stmt, b, static_cast<int>(q.fields.size()), 4);
            Exec(stmt, q.sql);
            ReadRowsets(stmt, b, q.fields, {size}, 0);
        }
        // A result left after its first rowset, then another.
        BindText(stmt, b, 5, 4);
        Exec(stmt, queries[0].sql);
        Attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, size);
        ASSERT_EQ(api.fetch(stmt), SQL_SUCCESS);
        ASSERT_EQ(api.freeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

// SQLGetData on every column of each row, one row at a time (the rows come
// from a block read ahead), the order of the rows turned round from one
// execution to the next, while a static cursor on another statement
// scrolls over the same rows in rowsets of three.
TEST_P(BlockStorage, GetDataAndAScrollableCursorBeside) {
    ASSERT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    Attr(other, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    Buffers scroll;
    BindText(other, scroll, 5, 3);
    Attr(other, SQL_ATTR_ROW_ARRAY_SIZE, 3);
    Exec(other, "SELECT id, t, d, b, v FROM blk ORDER BY id");
    const SQLSMALLINT moves[] = {SQL_FETCH_LAST, SQL_FETCH_FIRST, SQL_FETCH_NEXT};
    int move = 0;
    // Without the long text the block read ahead is small enough to be kept
    // for the next execution.
    const std::vector<const char* Row::*> fields = {&Row::id, &Row::d, &Row::b, &Row::v};
    for (const char* order : {"", " DESC", ""}) {
        SCOPED_TRACE(std::string("ORDER BY id") + order);
        Exec(stmt, std::string("SELECT id, d, b, v FROM blk ORDER BY id") + order);
        for (int n = 0; n < kRowCount; ++n) {
            SCOPED_TRACE("row " + std::to_string(n + 1));
            ASSERT_EQ(api.fetch(stmt), SQL_SUCCESS);
            const Row& row = kRows[*order != '\0' ? kRowCount - 1 - n : n];
            for (SQLUSMALLINT c = 1; c <= fields.size(); ++c) {
                char value[kRoom];
                std::memset(value, kFill, sizeof value);
                SQLLEN ind = -999;
                ASSERT_EQ(api.getData(stmt, c, SQL_C_CHAR, value, kRoom, &ind), SQL_SUCCESS)
                    << "column " << c;
                const std::string shown =
                    ind == SQL_NULL_DATA ? "NULL" : std::string(value, strnlen(value, sizeof value));
                EXPECT_EQ(shown, Expected(row.*fields[c - 1])) << "column " << c;
            }
            // The static cursor moves between the rows read.
            if (n % 3 != 0) continue;
            const SQLSMALLINT to = moves[move++ % 3];
            scroll.Fill();
            ASSERT_EQ(api.fetchScroll(other, to, 0), SQL_SUCCESS) << "move " << to;
            const int first = to == SQL_FETCH_LAST ? kRowCount - 3 : to == SQL_FETCH_FIRST ? 0 : 3;
            ASSERT_EQ(scroll.fetched, 3u);
            for (size_t k = 0; k < 3; ++k)
                for (size_t c = 0; c < kAll.size(); ++c)
                    EXPECT_EQ(Shown(scroll, static_cast<int>(c), k), Expected(kRows[first + k].*kAll[c]))
                        << "static row " << first + k + 1 << " column " << c + 1;
        }
        EXPECT_EQ(api.fetch(stmt), SQL_NO_DATA);
    }
}

// Row by row over a result of many blocks too large to keep while the
// statement is idle: each block is read into the storage of the one before
// it. The values of a row in one block are long where the same place of
// the next block holds short texts, empty ones and NULLs, and the other way
// round; past the last row the result reads no value.
TEST_P(BlockStorage, RowByRowOverLargeBlocks) {
    constexpr int kWideRows = 150;  // blocks of 60 rows: 24 KB each
    // Row i's text in column `which`: long in the first and last blocks,
    // short, empty or NULL (nullopt) in the middle one, and the second
    // column the other way round.
    auto value = [](int i, int which) -> std::optional<std::string> {
        const bool middle = i > 60 && i <= 120;
        if (middle == (which == 0)) {
            switch (i % 3) {
                case 0:
                    return std::nullopt;
                case 1:
                    return std::string();
                default:
                    return "s" + std::to_string(i);
            }
        }
        return std::string(180 + i % 7, static_cast<char>('A' + i % 26)) + std::to_string(i);
    };
    {
        SQLHSTMT setup = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc, &setup), SQL_SUCCESS);
        std::string sql = "CREATE TABLE blkwide (id INTEGER, w VARCHAR(200), n VARCHAR(200))";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(setup, (SQLCHAR*)sql.c_str(), SQL_NTS)));
        sql = "INSERT INTO blkwide VALUES ";
        for (int i = 1; i <= kWideRows; ++i) {
            const auto w = value(i, 0), n = value(i, 1);
            sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + (w ? "'" + *w + "'" : "NULL") + ", " +
                   (n ? "'" + *n + "'" : "NULL") + ")";
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(setup, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, setup);
        SQLFreeHandle(SQL_HANDLE_STMT, setup);
    }
    for (int run = 0; run < 2; ++run) {
        Exec(stmt, "SELECT id, w, n FROM blkwide ORDER BY id");
        for (int i = 1; i <= kWideRows; ++i) {
            SCOPED_TRACE("execution " + std::to_string(run + 1) + ", row " + std::to_string(i));
            ASSERT_EQ(api.fetch(stmt), SQL_SUCCESS);
            for (SQLUSMALLINT c = 1; c <= 3; ++c) {
                char text[256];
                std::memset(text, kFill, sizeof text);
                SQLLEN ind = -999;
                ASSERT_EQ(api.getData(stmt, c, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
                    << "column " << c;
                const std::optional<std::string> want = c == 1 ? std::to_string(i) : value(i, c - 2);
                if (!want) {
                    EXPECT_EQ(ind, SQL_NULL_DATA) << "column " << c;
                    continue;
                }
                EXPECT_EQ(ind, static_cast<SQLLEN>(want->size())) << "column " << c;
                EXPECT_EQ(std::string(text, strnlen(text, sizeof text)), *want) << "column " << c;
            }
        }
        EXPECT_EQ(api.fetch(stmt), SQL_NO_DATA);
        char text[8];
        SQLLEN ind = 0;
        EXPECT_EQ(api.getData(stmt, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
    }
}

std::string Name(const ::testing::TestParamInfo<std::tuple<fixture::Place, bool>>& info) {
    const fixture::Place& place = std::get<0>(info.param);
    return fixture::LibraryName(place.lib) + (place.network ? "_network" : "_embedded") +
           (std::get<1>(info.param) ? "_alone" : "_dm");
}

INSTANTIATE_TEST_SUITE_P(LibrariesAndServers, BlockStorage,
                         ::testing::Combine(::testing::ValuesIn(fixture::kPlaces), ::testing::Bool()), Name);

}  // namespace
