// Both libraries in one process, the way an application meets them when it
// has a data source of each: whichever library comes second describes and
// reads text exactly as it does alone. Each case runs in a process of its
// own (tests/e2e/CMakeLists.txt), so the order of loading is the case's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Utf16;

struct Order {
    bool direct;     // loaded with dlopen, else through the Driver Manager
    bool wideFirst;  // libtarvexu used before libtarvex
};

void PrintTo(const Order& o, std::ostream* os) {
    *os << (o.direct ? "direct" : "dm") << (o.wideFirst ? " wide first" : " narrow first");
}

// The calls a library is driven by: the Driver Manager's, or the library's
// own exports (the wide library's describe has only its wide name).
struct Driver : fixture::Api {
    SQLRETURN(*describeCol)
    (SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*,
     SQLSMALLINT*) = SQLDescribeCol;
    SQLRETURN(*describeColW)
    (SQLHSTMT, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*,
     SQLSMALLINT*) = nullptr;
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = SQLGetData;

    bool LoadDirect(const char* path) {
        if (!Load(path)) return false;
        describeCol = reinterpret_cast<decltype(describeCol)>(dlsym(lib, "SQLDescribeCol"));
        describeColW = reinterpret_cast<decltype(describeColW)>(dlsym(lib, "SQLDescribeColW"));
        getData = reinterpret_cast<decltype(getData)>(dlsym(lib, "SQLGetData"));
        return (describeCol != nullptr || describeColW != nullptr) && getData != nullptr;
    }
    SQLSMALLINT TypeOf(SQLHSTMT st, SQLUSMALLINT column) const {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN rc = describeCol != nullptr
                           ? describeCol(st, column, nullptr, 0, nullptr, &type, &size, &digits, &nullable)
                           : describeColW(st, column, nullptr, 0, nullptr, &type, &size, &digits, &nullable);
        return SQL_SUCCEEDED(rc) ? type : SQLSMALLINT{0};
    }
};

class LibrariesTogether : public ::testing::TestWithParam<Order> {};

// One library's run on a database of its own: the column types it
// describes and the value of each column read as 8-bit and as wide text.
void CheckLibrary(const char* path, bool direct) {
    const bool wide = fixture::LibraryName(path) == "tarvexu";
    SCOPED_TRACE(fixture::LibraryName(path));
    // The data source is named by its library in the connection string: the
    // Driver Manager answers a DSN from the first configuration the process
    // read.
    fixture::DerbyDsn dsn(path);
    Driver d;
    if (direct) {
        ASSERT_TRUE(d.LoadDirect(path)) << path;
    }
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    d.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in =
        "DRIVER={" + std::string(path) + "};URL={databaseName=" + dsn.db + ";createDatabase=create}";
    ASSERT_TRUE(SQL_SUCCEEDED(d.Connect(dbc, in))) << d.AllRecords(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);

    // The value goes in as wide parameters: the SQL text stays ASCII on
    // either library.
    const std::string value = "\xC3\xA9\xE2\x82\xAC";  // "é€"
    std::u16string units = Utf16(value);
    ASSERT_TRUE(SQL_SUCCEEDED(d.Exec(st, "CREATE TABLE t (c CHAR(2), v VARCHAR(8), l CLOB(1K))")))
        << d.AllRecords(SQL_HANDLE_STMT, st);
    SQLLEN octets = static_cast<SQLLEN>(units.size() * sizeof(SQLWCHAR));
    for (SQLUSMALLINT p = 1; p <= 3; ++p)
        ASSERT_EQ(d.bindParameter(st, p, SQL_PARAM_INPUT, SQL_C_WCHAR, p == 3 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                  1024, 0, units.data(), octets, &octets),
                  SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(d.Exec(st, "INSERT INTO t VALUES (?, ?, ?)")))
        << d.AllRecords(SQL_HANDLE_STMT, st);
    d.freeHandle(SQL_HANDLE_STMT, st);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(d.Exec(st, "SELECT c, v, l FROM t"))) << d.AllRecords(SQL_HANDLE_STMT, st);
    const struct {
        SQLUSMALLINT column;
        SQLSMALLINT narrowType, wideType;
    } kColumns[] = {
        {1, SQL_CHAR, SQL_WCHAR},
        {2, SQL_VARCHAR, SQL_WVARCHAR},
        {3, SQL_LONGVARCHAR, SQL_WLONGVARCHAR},
    };
    for (const auto& c : kColumns)
        EXPECT_EQ(d.TypeOf(st, c.column), wide ? c.wideType : c.narrowType) << c.column;
    ASSERT_EQ(d.fetch(st), SQL_SUCCESS) << d.AllRecords(SQL_HANDLE_STMT, st);
    for (const auto& c : kColumns) {
        SCOPED_TRACE("column " + std::to_string(c.column));
        char text[32] = "";
        SQLLEN ind = 0;
        EXPECT_EQ(d.getData(st, c.column, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
            << d.AllRecords(SQL_HANDLE_STMT, st);
        EXPECT_EQ(std::string(text), value);
        EXPECT_EQ(ind, static_cast<SQLLEN>(value.size()));
    }
    // Read again as wide text: the statement is run anew, a CLOB's value
    // being read once.
    d.freeHandle(SQL_HANDLE_STMT, st);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(d.Exec(st, "SELECT c, v, l FROM t"))) << d.AllRecords(SQL_HANDLE_STMT, st);
    ASSERT_EQ(d.fetch(st), SQL_SUCCESS) << d.AllRecords(SQL_HANDLE_STMT, st);
    for (const auto& c : kColumns) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " as wide text");
        SQLWCHAR text[32] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(d.getData(st, c.column, SQL_C_WCHAR, text, sizeof text, &ind), SQL_SUCCESS)
            << d.AllRecords(SQL_HANDLE_STMT, st);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), units);
        EXPECT_EQ(ind, static_cast<SQLLEN>(units.size() * sizeof(SQLWCHAR)));
    }
    d.freeHandle(SQL_HANDLE_STMT, st);
    d.disconnect(dbc);
    d.freeHandle(SQL_HANDLE_DBC, dbc);
    d.freeHandle(SQL_HANDLE_ENV, env);
}

TEST_P(LibrariesTogether, TheSecondDescribesAndReadsTextAsItDoesAlone) {
    const Order o = GetParam();
    for (const char* path : o.wideFirst ? std::vector<const char*>{TARVEXU_LIB, TARVEX_LIB}
                                        : std::vector<const char*>{TARVEX_LIB, TARVEXU_LIB})
        CheckLibrary(path, o.direct);
}

INSTANTIATE_TEST_SUITE_P(InOneProcess, LibrariesTogether,
                         ::testing::Values(Order{false, true}, Order{false, false}, Order{true, true},
                                           Order{true, false}),
                         [](const ::testing::TestParamInfo<Order>& info) {
                             return std::string(info.param.direct ? "Direct" : "Dm") +
                                    (info.param.wideFirst ? "WideFirst" : "NarrowFirst");
                         });

}  // namespace
