// Parameter arrays of INSERT and UPDATE through the Driver Manager, embedded
// and through a Derby network server, with both libraries: failing rows in
// the middle of an array (embedded Derby stops a batch at the first failure,
// its network client goes on past it), every row failing, a row whose value
// the database side cannot take, and the row count of an array that runs.
// Each failed row carries its records tied to its row number, then 01S01.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

// SQLSTATE and row number of every record on the statement, in order.
std::vector<std::pair<std::string, SQLLEN>> Records(SQLHSTMT stmt) {
    std::vector<std::pair<std::string, SQLLEN>> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR text[512];
        SQLSMALLINT len = 0;
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, text, sizeof text, &len) != SQL_SUCCESS) break;
        SQLLEN row = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
        out.emplace_back(reinterpret_cast<char*>(state), row);
    }
    return out;
}

std::string Column(SQLHDBC dbc, const char* sql) {
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
    std::string all;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql, SQL_NTS))) << sql << ": " << Diag(SQL_HANDLE_STMT, q);
    char buf[64];
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(q))) {
        SQLGetData(q, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        all += (all.empty() ? "" : ",") + std::string(ind == SQL_NULL_DATA ? "NULL" : buf);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return all;
}

// One array run: `ids` into the key column (and `texts` into the second, as
// SQL_C_CHAR), with its row statuses and processed count.
struct ArrayRun {
    SQLRETURN rc = SQL_ERROR;
    std::vector<SQLUSMALLINT> status;
    SQLULEN processed = 0;
    std::vector<std::pair<std::string, SQLLEN>> records;
    SQLLEN rowCount = -1;
};

ArrayRun RunArray(SQLHDBC dbc, const char* sql, std::vector<int32_t> ids, const std::vector<std::string>& texts,
                  SQLSMALLINT textType) {
    ArrayRun r;
    const size_t n = ids.size();
    r.status.assign(n, 99);
    std::vector<char> text(n * 32, '\0');
    std::vector<SQLLEN> textInd(n, SQL_NTS), idInd(n, 0);
    for (size_t k = 0; k < n; ++k) snprintf(&text[k * 32], 32, "%s", texts[k].c_str());
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, r.status.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &r.processed, 0);
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idInd.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, textType, 30, 0, text.data(), 32, textInd.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    r.rc = SQLExecute(stmt);
    r.records = Records(stmt);
    if (SQL_SUCCEEDED(r.rc)) SQLRowCount(stmt, &r.rowCount);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return r;
}

using Records_ = std::vector<std::pair<std::string, SQLLEN>>;
constexpr SQLUSMALLINT kOk = SQL_PARAM_SUCCESS, kErr = SQL_PARAM_ERROR;

void FailingRowsAndCounts(SQLHDBC dbc) {
    auto exec = [dbc](const char* sql) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS))) << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    };
    for (const char* table : {"PA", "PT"}) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        (void)SQLExecDirect(s, (SQLCHAR*)(std::string("DROP TABLE ") + table).c_str(), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    exec("CREATE TABLE PA (ID INTEGER PRIMARY KEY, NAME VARCHAR(30))");
    exec("INSERT INTO PA VALUES (3, 'old3'), (5, 'old5')");
    const char* insert = "INSERT INTO PA VALUES (?, ?)";

    // Rows 3 and 5 collide with rows already there; every other row is written.
    ArrayRun mid = RunArray(dbc, insert, {1, 2, 3, 4, 5, 6}, {"a", "b", "c", "d", "e", "f"}, SQL_VARCHAR);
    EXPECT_EQ(mid.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(mid.status, (std::vector<SQLUSMALLINT>{kOk, kOk, kErr, kOk, kErr, kOk}));
    EXPECT_EQ(mid.processed, 6u);
    EXPECT_EQ(mid.records, (Records_{{"23505", 3}, {"01S01", 3}, {"23505", 5}, {"01S01", 5}}));
    EXPECT_EQ(Column(dbc, "SELECT NAME FROM PA ORDER BY ID"), "a,b,old3,d,old5,f");

    // Every row fails: the call fails, each row still says which it was.
    ArrayRun all = RunArray(dbc, insert, {1, 6}, {"x", "y"}, SQL_VARCHAR);
    EXPECT_EQ(all.rc, SQL_ERROR);
    EXPECT_EQ(all.status, (std::vector<SQLUSMALLINT>{kErr, kErr}));
    EXPECT_EQ(all.records, (Records_{{"23505", 1}, {"01S01", 1}, {"23505", 2}, {"01S01", 2}}));

    // A value the database side cannot take fails its row alone.
    exec("CREATE TABLE PT (ID INTEGER, TS TIMESTAMP)");
    ArrayRun bad = RunArray(dbc, "INSERT INTO PT VALUES (?, ?)", {1, 2, 3},
                            {"2024-01-02 03:04:05", "no date", "2024-05-06 07:08:09"}, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(bad.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(bad.status, (std::vector<SQLUSMALLINT>{kOk, kErr, kOk}));
    ASSERT_EQ(bad.records.size(), 2u);
    EXPECT_EQ(bad.records[0].second, 2);
    EXPECT_EQ(bad.records[1], (std::pair<std::string, SQLLEN>{"01S01", 2}));
    EXPECT_EQ(Column(dbc, "SELECT ID FROM PT ORDER BY ID"), "1,3");

    // An UPDATE array that runs: the row count adds up the rows' counts.
    ArrayRun upd = RunArray(dbc, "UPDATE PA SET NAME = NAME WHERE ID > ? AND NAME <> ?", {2, 4, 6},
                            {"zz", "zz", "zz"}, SQL_VARCHAR);
    EXPECT_EQ(upd.rc, SQL_SUCCESS);
    EXPECT_EQ(upd.status, (std::vector<SQLUSMALLINT>{kOk, kOk, kOk}));
    EXPECT_EQ(upd.rowCount, 4 + 2 + 0);
}

class ParamArrays : public ::testing::TestWithParam<const char*> {};

TEST_P(ParamArrays, Embedded) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, s.dbc);
    FailingRowsAndCounts(s.dbc);
}

TEST_P(ParamArrays, NetworkServer) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    fixture::Session s;
    std::string in = "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
                     std::to_string(server.port()) + ";databaseName=netdb;createDatabase=create}";
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(in))) << Diag(SQL_HANDLE_DBC, s.dbc);
    FailingRowsAndCounts(s.dbc);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ParamArrays, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
