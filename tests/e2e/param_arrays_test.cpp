// Parameter arrays of INSERT and UPDATE through the Driver Manager, embedded
// and through a Derby network server, with both libraries: failing rows in
// the middle of an array (embedded Derby stops a batch at the first failure,
// its network client goes on past it), every row failing, a row whose value
// the database side cannot take, and the row count of an array that runs.
// Each failed row carries its records tied to its row number, then 01S01.
// Every parameter type an array sets through the batch writer stores what
// the same rows store one execution at a time, and a value its checks refuse
// fails its row with the diagnostic a single row gets.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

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
        if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, text, sizeof text, &len) != SQL_SUCCESS)
            break;
        SQLLEN row = 0;
        EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
                  SQL_SUCCESS);
        out.emplace_back(reinterpret_cast<char*>(state), row);
    }
    return out;
}

std::string Column(SQLHDBC dbc, const char* sql) {
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
    std::string all;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql, SQL_NTS)))
        << sql << ": " << Diag(SQL_HANDLE_STMT, q);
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

ArrayRun RunArray(SQLHDBC dbc, const char* sql, std::vector<int32_t> ids,
                  const std::vector<std::string>& texts, SQLSMALLINT textType,
                  const std::function<void()>& afterPrepare = {}, SQLULEN columnSize = 30,
                  SQLSMALLINT digits = 0) {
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
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                               idInd.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, textType, columnSize, digits,
                               text.data(), 32, textInd.data()),
              SQL_SUCCESS);
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    if (afterPrepare) afterPrepare();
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
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, s);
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
    EXPECT_EQ(mid.rowCount, 4);  // the rows that ran and were written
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

// Failed rows all through a long array, every row failing, and an UPDATE
// array with a failed row: each failed row keeps its own cause and row
// number, every other row is written once, and the row count adds up what
// the rows that ran affected.
void ManyFailedRows(SQLHDBC dbc) {
    auto exec = [dbc](const char* sql, bool check) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS);
        if (check) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    };
    exec("DROP TABLE PM", false);
    exec("CREATE TABLE PM (ID INTEGER PRIMARY KEY, NAME VARCHAR(30))", true);
    const char* insert = "INSERT INTO PM VALUES (?, ?)";
    // Already there: the first row, every seventh, and a run of ten.
    std::vector<int32_t> old;
    for (int32_t id = 1; id <= 300; ++id)
        if (id == 1 || id % 7 == 0 || (id >= 250 && id < 260)) old.push_back(id);
    ArrayRun before = RunArray(dbc, insert, old, std::vector<std::string>(old.size(), "old"), SQL_VARCHAR);
    ASSERT_EQ(before.rc, SQL_SUCCESS);
    EXPECT_EQ(before.rowCount, static_cast<SQLLEN>(old.size()));

    std::vector<int32_t> ids;
    std::vector<SQLUSMALLINT> want;
    Records_ records;
    for (int32_t id = 1; id <= 300; ++id) {
        ids.push_back(id);
        const bool clash = std::find(old.begin(), old.end(), id) != old.end();
        want.push_back(clash ? kErr : kOk);
        if (clash) {
            records.emplace_back("23505", id);
            records.emplace_back("01S01", id);
        }
    }
    ArrayRun many = RunArray(dbc, insert, ids, std::vector<std::string>(ids.size(), "new"), SQL_VARCHAR);
    EXPECT_EQ(many.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(many.status, want);
    EXPECT_EQ(many.processed, 300u);
    EXPECT_EQ(many.records, records);
    EXPECT_EQ(many.rowCount, static_cast<SQLLEN>(300 - old.size()));
    EXPECT_EQ(Column(dbc, "SELECT COUNT(*) FROM PM"), "300");
    EXPECT_EQ(Column(dbc, "SELECT COUNT(*) FROM PM WHERE NAME = 'new'"), std::to_string(300 - old.size()));

    // Every row fails: each has its own duplicate-key record.
    std::vector<int32_t> ten{1, 7, 14, 21, 28, 35, 42, 49, 56, 63};
    ArrayRun all = RunArray(dbc, insert, ten, std::vector<std::string>(10, "again"), SQL_VARCHAR);
    EXPECT_EQ(all.rc, SQL_ERROR);
    EXPECT_EQ(all.status, std::vector<SQLUSMALLINT>(10, kErr));
    EXPECT_EQ(all.processed, 10u);
    Records_ each;
    for (SQLLEN row = 1; row <= 10; ++row) {
        each.emplace_back("23505", row);
        each.emplace_back("01S01", row);
    }
    EXPECT_EQ(all.records, each);

    // Row 2 moves key 3 onto key 10, which is there; rows 1, 3 and 4 move
    // 2, 1 and 3 rows.
    exec("DELETE FROM PM", true);
    exec("INSERT INTO PM VALUES (1, 'a'), (2, 'a'), (3, 'b'), (10, 'c'), (11, 'c'), (12, 'c')", true);
    ArrayRun upd = RunArray(dbc, "UPDATE PM SET ID = ID + ? WHERE NAME = ?", {100, 7, 1000, 200},
                            {"a", "b", "b", "c"}, SQL_VARCHAR);
    EXPECT_EQ(upd.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(upd.status, (std::vector<SQLUSMALLINT>{kOk, kErr, kOk, kOk}));
    EXPECT_EQ(upd.rowCount, 2 + 1 + 3);
    EXPECT_EQ(Column(dbc, "SELECT ID FROM PM ORDER BY ID"), "101,102,210,211,212,1003");
}

// One column of a parameter array: its binding and its values, column-wise.
struct ParamColumn {
    SQLSMALLINT cType, sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    size_t width;             // bytes per element
    std::vector<char> data;   // rows * width
    std::vector<SQLLEN> ind;  // per row
};

template <typename T>
ParamColumn Fixed(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                  const std::vector<T>& values, const std::vector<bool>& nulls) {
    ParamColumn c{cType, sqlType, size, digits, sizeof(T), std::vector<char>(values.size() * sizeof(T)), {}};
    for (size_t k = 0; k < values.size(); ++k) {
        std::memcpy(&c.data[k * sizeof(T)], &values[k], sizeof(T));
        c.ind.push_back(nulls[k] ? SQL_NULL_DATA : 0);
    }
    return c;
}

ParamColumn Text(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                 const std::vector<const char*>& values) {
    ParamColumn c{SQL_C_CHAR, sqlType, size, digits, 48, std::vector<char>(values.size() * 48, '\0'), {}};
    for (size_t k = 0; k < values.size(); ++k) {
        if (values[k] == nullptr) {
            c.ind.push_back(SQL_NULL_DATA);
            continue;
        }
        snprintf(&c.data[k * 48], 48, "%s", values[k]);
        c.ind.push_back(SQL_NTS);
    }
    return c;
}

// Wide text (SQL_C_WCHAR) from UTF-8 literals, ASCII and two-byte and
// three-byte sequences only.
ParamColumn WideText(SQLSMALLINT sqlType, SQLULEN size, const std::vector<const char*>& values) {
    constexpr size_t kUnits = 48;
    ParamColumn c{SQL_C_WCHAR,
                  sqlType,
                  size,
                  0,
                  kUnits * sizeof(SQLWCHAR),
                  std::vector<char>(values.size() * kUnits * sizeof(SQLWCHAR), '\0'),
                  {}};
    for (size_t k = 0; k < values.size(); ++k) {
        if (values[k] == nullptr) {
            c.ind.push_back(SQL_NULL_DATA);
            continue;
        }
        std::vector<SQLWCHAR> units;
        for (const auto* p = reinterpret_cast<const unsigned char*>(values[k]); *p != 0;) {
            if (*p < 0x80) {
                units.push_back(*p++);
            } else if (*p < 0xE0) {
                units.push_back(static_cast<SQLWCHAR>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F)));
                p += 2;
            } else {
                units.push_back(
                    static_cast<SQLWCHAR>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
                p += 3;
            }
        }
        std::memcpy(&c.data[k * c.width], units.data(), units.size() * sizeof(SQLWCHAR));
        c.ind.push_back(SQL_NTS);
    }
    return c;
}

// Runs `sql` over rows [first, first + count) of the columns as one array.
SQLRETURN InsertRows(SQLHDBC dbc, const char* sql, std::vector<ParamColumn>& cols, size_t first, size_t count,
                     std::vector<SQLUSMALLINT>* status) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0);
    if (status != nullptr) {
        status->assign(count, 99);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status->data(), 0);
    }
    for (size_t j = 0; j < cols.size(); ++j) {
        ParamColumn& c = cols[j];
        EXPECT_EQ(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(j + 1), SQL_PARAM_INPUT, c.cType,
                                   c.sqlType, c.size, c.digits, &c.data[first * c.width],
                                   static_cast<SQLLEN>(c.width), &c.ind[first]),
                  SQL_SUCCESS);
    }
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    SQLRETURN rc = SQLExecute(stmt);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || status != nullptr) << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rc;
}

// Every column of every row as text, rows in key order.
std::string Rows(SQLHDBC dbc, const char* sql) {
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql, SQL_NTS)))
        << sql << ": " << Diag(SQL_HANDLE_STMT, q);
    SQLSMALLINT n = 0;
    SQLNumResultCols(q, &n);
    std::string all;
    while (SQL_SUCCEEDED(SQLFetch(q))) {
        for (SQLUSMALLINT c = 1; c <= n; ++c) {
            char buf[128];
            SQLLEN ind = 0;
            SQLGetData(q, c, SQL_C_CHAR, buf, sizeof buf, &ind);
            all += std::string(ind == SQL_NULL_DATA ? "NULL" : buf) + (c == n ? "\n" : "|");
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return all;
}

void EveryTypeAsArrayAndRowByRow(SQLHDBC dbc) {
    auto exec = [dbc](const std::string& sql, bool check) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (check) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << Diag(SQL_HANDLE_STMT, s);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    };
    const char* shape =
        " (K INTEGER PRIMARY KEY, I INTEGER, S SMALLINT, BI BIGINT, U BIGINT, R REAL, D DOUBLE, N "
        "DECIMAL(15,4),"
        " ND DECIMAL(12,0), V VARCHAR(40), DT DATE, TM TIME, TS TIMESTAMP, B BOOLEAN, BC BOOLEAN,"
        " W VARCHAR(40), WI INTEGER)";
    for (const char* t : {"PWA", "PWB"}) {
        exec(std::string("DROP TABLE ") + t, false);
        exec(std::string("CREATE TABLE ") + t + shape, true);
    }
    const std::vector<bool> none(5, false), nullAt2{false, false, true, false, false};
    SQL_DATE_STRUCT d1{2024, 2, 29}, d2{1, 1, 1}, d3{9999, 12, 31};
    SQL_TIME_STRUCT t1{0, 0, 0}, t2{23, 59, 59}, t3{12, 30, 5};
    SQL_TIMESTAMP_STRUCT s1{2024, 2, 29, 23, 59, 59, 999999999}, s2{1970, 1, 1, 0, 0, 0, 0},
        s3{2038, 1, 19, 3, 14, 7, 1000};
    std::vector<ParamColumn> cols;
    cols.push_back(Fixed<SQLINTEGER>(SQL_C_SLONG, SQL_INTEGER, 0, 0, {1, 2, 3, 4, 5}, none));
    cols.push_back(
        Fixed<SQLINTEGER>(SQL_C_SLONG, SQL_INTEGER, 0, 0, {INT32_MIN, INT32_MAX, 0, -1, 7}, nullAt2));
    cols.push_back(Fixed<SQLSMALLINT>(SQL_C_SSHORT, SQL_SMALLINT, 0, 0, {-32768, 32767, 0, 1, -1}, nullAt2));
    cols.push_back(
        Text(SQL_BIGINT, 0, 0, {"-9223372036854775808", "9223372036854775807", nullptr, " 42 ", "0"}));
    cols.push_back(
        Fixed<SQLUINTEGER>(SQL_C_ULONG, SQL_BIGINT, 0, 0, {4294967295u, 0, 1, 2147483648u, 5}, nullAt2));
    cols.push_back(Fixed<float>(SQL_C_FLOAT, SQL_REAL, 0, 0,
                                {3.4028235e38f, -1.17549435e-38f, 0, 0.1f, -2.5f}, nullAt2));
    cols.push_back(Fixed<double>(SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                 {1.7976931348623157e308, -4.9e-324, 0, 0.1, 1e-10}, nullAt2));
    cols.push_back(
        Text(SQL_DECIMAL, 15, 4, {"-99999999999.9999", "99999999999.9999", nullptr, " 1.5E3 ", "-0.0001"}));
    cols.push_back(
        Fixed<SQLINTEGER>(SQL_C_SLONG, SQL_DECIMAL, 12, 0, {INT32_MIN, INT32_MAX, 0, 0, -7}, nullAt2));
    cols.push_back(Text(SQL_VARCHAR, 40, 0, {"", "caf\xc3\xa9 \xe2\x82\xac", nullptr, "  padded  ", "x"}));
    cols.push_back(
        Fixed<SQL_DATE_STRUCT>(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, {d1, d2, d1, d3, d1}, nullAt2));
    cols.push_back(
        Fixed<SQL_TIME_STRUCT>(SQL_C_TYPE_TIME, SQL_TYPE_TIME, 0, 0, {t1, t2, t1, t3, t1}, nullAt2));
    cols.push_back(Fixed<SQL_TIMESTAMP_STRUCT>(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 9,
                                               {s1, s2, s1, s3, s2}, nullAt2));
    cols.push_back(Fixed<unsigned char>(SQL_C_BIT, SQL_BIT, 0, 0, {1, 0, 1, 1, 0}, nullAt2));
    cols.push_back(Text(SQL_BIT, 0, 0, {"1", "0", nullptr, " 1 ", "0.0"}));
    cols.push_back(
        WideText(SQL_WVARCHAR, 40, {"", "caf\xc3\xa9 \xe2\x82\xac", nullptr, "  padded  ", "\xc3\xbc"}));
    cols.push_back(WideText(SQL_INTEGER, 0, {"-12", " 34 ", nullptr, "2147483647", "0"}));
    const char* values = " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    const std::string intoA = std::string("INSERT INTO PWA") + values,
                      intoB = std::string("INSERT INTO PWB") + values;
    std::vector<SQLUSMALLINT> status;
    EXPECT_EQ(InsertRows(dbc, intoA.c_str(), cols, 0, 5, &status), SQL_SUCCESS);
    EXPECT_EQ(status, std::vector<SQLUSMALLINT>(5, SQL_PARAM_SUCCESS));
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(InsertRows(dbc, intoB.c_str(), cols, k, 1, nullptr), SQL_SUCCESS);
    const std::string a = Rows(dbc, "SELECT * FROM PWA ORDER BY K"),
                      b = Rows(dbc, "SELECT * FROM PWB ORDER BY K");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 5);
    EXPECT_NE(a.find("2147483647|32767|9223372036854775807|0|"), std::string::npos) << a;
    EXPECT_NE(a.find("\n3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n"),
              std::string::npos)
        << a;
    EXPECT_NE(a.find("|34\n"), std::string::npos) << a;

    // A value the JDBC driver refuses as it is set fails its row alone, in
    // the middle of the block the writer hands over.
    std::vector<ParamColumn> keyAndText;
    keyAndText.push_back(
        Fixed<SQLINTEGER>(SQL_C_SLONG, SQL_INTEGER, 0, 0, {11, 12, 13}, {false, false, false}));
    keyAndText.push_back(Text(SQL_VARCHAR, 40, 0, {"7", "not a number", "9"}));
    SQLRETURN rc = InsertRows(dbc, "INSERT INTO PWA (K, I) VALUES (?, ?)", keyAndText, 0, 3, &status);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(status, (std::vector<SQLUSMALLINT>{kOk, kErr, kOk}));
    EXPECT_EQ(Rows(dbc, "SELECT K, I FROM PWA WHERE K > 10 ORDER BY K"), "11|7\n13|9\n");
}

// A value the driver's own checks refuse fails its row of an array alone
// with the very SQLSTATE it gets as the only row of an execution: the array
// and the single row choose and check the setter the same way.
void CheckedValuesFailAloneAsInASingleRow(SQLHDBC dbc) {
    struct Case {
        const char* column;
        SQLSMALLINT sqlType;
        const char* good;
        const char* bad;
        const char* state;
        const char* stored = nullptr;  // the good value as the database keeps it, when checked
        SQLULEN size = 30;             // the parameter's precision and scale
        SQLSMALLINT digits = 0;
    };
    const Case cases[] = {
        {"REAL", SQL_REAL, "1.5", "1e39", "22003"},
        {"REAL", SQL_REAL, "-3e38", "-3.5e38", "22003"},
        {"SMALLINT", SQL_SMALLINT, "-32768", "40000", "22003"},
        {"SMALLINT", SQL_TINYINT, "-128", "200", "22003"},
        {"INTEGER", SQL_INTEGER, " 7 ", "12x", "22018"},
        {"DECIMAL(10,2)", SQL_DECIMAL, "125", "1.2.3", "22018"},
        // Leading and trailing zeros are no digits of the value; blanks
        // around it are allowed, none inside it; an exponent is read too.
        {"DECIMAL(5,2)", SQL_DECIMAL, " -000123.450 ", "0001234", "22003", "-123.45", 5, 2},
        {"DECIMAL(5,2)", SQL_DECIMAL, "+.5", "1.234", "22001", "0.50", 5, 2},
        {"DECIMAL(5,2)", SQL_DECIMAL, "5.", ".", "22018", "5.00", 5, 2},
        {"DECIMAL(5,2)", SQL_DECIMAL, "0.0100", "- 1", "22018", "0.01", 5, 2},
        {"DECIMAL(5,2)", SQL_DECIMAL, "1.5E2", "12 3", "22018", "150.00", 5, 2},
        {"DECIMAL(5,2)", SQL_DECIMAL, "999.99", "1E3", "22003", "999.99", 5, 2},
        {"DOUBLE", SQL_DOUBLE, "1e300", "ten", "22018"},
        {"DATE", SQL_TYPE_DATE, "2024-02-29", "2023-02-29", "22018"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.bad);
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
        (void)SQLExecDirect(s, (SQLCHAR*)"DROP TABLE PCK", SQL_NTS);
        const std::string create = std::string("CREATE TABLE PCK (ID INTEGER, V ") + c.column + ")";
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)create.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        const char* insert = "INSERT INTO PCK VALUES (?, ?)";
        ArrayRun array =
            RunArray(dbc, insert, {1, 2, 3}, {c.good, c.bad, c.good}, c.sqlType, {}, c.size, c.digits);
        EXPECT_EQ(array.rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(array.status, (std::vector<SQLUSMALLINT>{kOk, kErr, kOk}));
        EXPECT_EQ(array.records, (Records_{{c.state, 2}, {"01S01", 2}}));
        ArrayRun single = RunArray(dbc, insert, {4}, {c.bad}, c.sqlType, {}, c.size, c.digits);
        EXPECT_EQ(single.rc, SQL_ERROR);
        ASSERT_FALSE(single.records.empty());
        EXPECT_EQ(single.records[0].first, c.state);
        EXPECT_EQ(Column(dbc, "SELECT ID FROM PCK ORDER BY ID"), "1,3");
        if (c.stored != nullptr) {
            EXPECT_EQ(Column(dbc, "SELECT V FROM PCK ORDER BY ID"), std::string(c.stored) + "," + c.stored);
        }
    }
}

class ParamArrays : public ::testing::TestWithParam<const char*> {};

std::string ServerConnStr(const fixture::DerbyServer& server) {
    return "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
           std::to_string(server.port()) + ";databaseName=netdb;createDatabase=create}";
}

TEST_P(ParamArrays, Embedded) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect("DSN=testdsn"))) << Diag(SQL_HANDLE_DBC, s.dbc);
    FailingRowsAndCounts(s.dbc);
    ManyFailedRows(s.dbc);
    EveryTypeAsArrayAndRowByRow(s.dbc);
    CheckedValuesFailAloneAsInASingleRow(s.dbc);
}

TEST_P(ParamArrays, NetworkServer) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    fixture::Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(ServerConnStr(server)))) << Diag(SQL_HANDLE_DBC, s.dbc);
    FailingRowsAndCounts(s.dbc);
    ManyFailedRows(s.dbc);
    EveryTypeAsArrayAndRowByRow(s.dbc);
}

// The server goes away under a long array: the first run fails with the
// connection's own error, which ends the array at once; no later row is
// tried, and each says it did not run.
TEST_P(ParamArrays, ServerGoneEndsTheArray) {
    fixture::DerbyDsn dsn(GetParam());
    fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
    ASSERT_TRUE(server.up()) << "Derby network server did not start";
    fixture::Session s;
    ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(ServerConnStr(server)))) << Diag(SQL_HANDLE_DBC, s.dbc);
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE PG (ID INTEGER PRIMARY KEY, NAME VARCHAR(30))", SQL_NTS)));
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    fixture::Watchdog dog(120, "an array on a connection whose server is gone");
    constexpr int kRows = 50000;
    std::vector<int32_t> ids(kRows);
    for (int k = 0; k < kRows; ++k) ids[static_cast<size_t>(k)] = k + 1;
    ArrayRun r = RunArray(s.dbc, "INSERT INTO PG VALUES (?, ?)", ids, std::vector<std::string>(kRows, "x"),
                          SQL_VARCHAR, [&server] { server.Kill(); });
    EXPECT_EQ(r.rc, SQL_ERROR);
    ASSERT_FALSE(r.records.empty());
    EXPECT_EQ(r.records[0].first.substr(0, 2), "08") << r.records[0].first;
    EXPECT_EQ(r.records[0].second, 1);
    EXPECT_EQ(r.status[0], kErr);
    EXPECT_EQ(std::count(r.status.begin() + 1, r.status.end(), SQLUSMALLINT{SQL_PARAM_UNUSED}), kRows - 1);
    EXPECT_EQ(r.processed, 1u);
}

// One integer answer of a query on a statement of its own; -1 when it fails.
long long Number(SQLHDBC dbc, const char* sql, SQLULEN timeoutSeconds = 0) {
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
    if (timeoutSeconds > 0)
        SQLSetStmtAttr(q, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutSeconds), 0);
    SQLBIGINT n = -1;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql, SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(q)) ||
        !SQL_SUCCEEDED(SQLGetData(q, 1, SQL_C_SBIGINT, &n, 0, &ind)))
        n = -1;
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return n;
}

// The server is killed while a long array is running on it, once its rows
// reach the table (read uncommitted from a second connection): with
// autocommit off as soon as the first arrive, with it on once a first part
// of the array has run and committed. The array ends at once with the
// connection's error: rows reported done, then the row the connection went
// with, failed, then rows reported as not run. Started again on the same
// database, the server holds no key twice, the rows committed before the
// array, and of the array's rows: with autocommit off none (its transaction
// never committed); with it on exactly the rows reported done (each run
// commits as a whole when it ends, and the run the server died in did not).
// The array path below the entry points is the same in both libraries; this
// long test runs with the wide one.
TEST(ParamArraysWide, ServerKilledWhileTheArrayRuns) {
    const struct {
        bool autocommit;
        long long killAfter;  // rows seen in the table
    } cases[] = {{false, 1}, {true, 70000}};
    for (const auto& c : cases) {
        const bool autocommit = c.autocommit;
        SCOPED_TRACE(autocommit ? "autocommit on" : "autocommit off");
        fixture::DerbyDsn dsn(TARVEXU_LIB);
        constexpr int kBefore = 100, kRows = 200000;
        std::vector<SQLUSMALLINT> status;
        {
            fixture::DerbyServer server(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
            ASSERT_TRUE(server.up()) << "Derby network server did not start";
            fixture::Session s, watcher;
            ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(ServerConnStr(server)))) << Diag(SQL_HANDLE_DBC, s.dbc);
            ASSERT_TRUE(SQL_SUCCEEDED(watcher.Connect(ServerConnStr(server))))
                << Diag(SQL_HANDLE_DBC, watcher.dbc);
            // No key constraint: a row sent twice would be stored twice.
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE TABLE PK (ID INTEGER NOT NULL, NAME VARCHAR(30))")));
            SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
            std::vector<int32_t> first(kBefore);
            for (int k = 0; k < kBefore; ++k) first[static_cast<size_t>(k)] = -(k + 1);
            ASSERT_EQ(RunArray(s.dbc, "INSERT INTO PK VALUES (?, ?)", first,
                               std::vector<std::string>(kBefore, "kept"), SQL_VARCHAR)
                          .rc,
                      SQL_SUCCESS);
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
            if (autocommit)
                SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT,
                                  reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON)), 0);

            fixture::Watchdog dog(300, "an array whose server was killed while it ran");
            std::vector<int32_t> ids(kRows);
            for (int k = 0; k < kRows; ++k) ids[static_cast<size_t>(k)] = k + 1;
            ArrayRun r;
            std::atomic<bool> done{false};
            std::thread run([&] {
                r = RunArray(s.dbc, "INSERT INTO PK VALUES (?, ?)", ids, std::vector<std::string>(kRows, "x"),
                             SQL_VARCHAR);
                done = true;
            });
            // Until the array's rows reach the table; a read that waits out
            // its time-out (the array's locks) means they have.
            long long seen = 0;
            while (!done && seen >= 0 && seen < c.killAfter) {
                seen = Number(watcher.dbc, "SELECT COUNT(*) FROM PK WHERE ID > 0 WITH UR", 5);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            server.Kill();
            run.join();
            ASSERT_FALSE(done && r.processed == static_cast<SQLULEN>(kRows) && r.rc == SQL_SUCCESS)
                << "the array ended before the server was killed";
            status = r.status;
            // The connection's own error, on the row the array was on.
            const auto lost = std::find_if(r.records.begin(), r.records.end(),
                                           [](const auto& rec) { return rec.first.substr(0, 2) == "08"; });
            ASSERT_NE(lost, r.records.end()) << (r.records.empty() ? "no record" : r.records[0].first);
            EXPECT_TRUE(lost->first == "08006" || lost->first == "08S01") << lost->first;
            // Pools and applications decide on the first record: the
            // connection's end leads, before the batch's own failure.
            EXPECT_EQ(lost, r.records.begin()) << "first record: " << r.records[0].first;
            // Done rows, then the one that failed, then rows that did not run.
            const auto firstNotDone =
                std::find_if(status.begin(), status.end(), [](SQLUSMALLINT v) { return v != kOk; });
            ASSERT_NE(firstNotDone, status.end());
            EXPECT_EQ(*firstNotDone, kErr);
            const auto failedRow = firstNotDone - status.begin();
            EXPECT_EQ(lost->second, failedRow + 1);
            EXPECT_EQ(std::count(firstNotDone + 1, status.end(), SQLUSMALLINT{SQL_PARAM_UNUSED}),
                      status.end() - firstNotDone - 1);
            EXPECT_EQ(r.processed, static_cast<SQLULEN>(failedRow + 1));
            EXPECT_EQ(r.rc, failedRow == 0 ? SQL_ERROR : SQL_SUCCESS_WITH_INFO);
        }
        fixture::DerbyServer again(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
        ASSERT_TRUE(again.up()) << "Derby network server did not start again";
        fixture::Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(ServerConnStr(again)))) << Diag(SQL_HANDLE_DBC, s.dbc);
        EXPECT_EQ(Number(s.dbc, "SELECT COUNT(*) - COUNT(DISTINCT ID) FROM PK"), 0);
        EXPECT_EQ(Number(s.dbc, "SELECT COUNT(*) FROM PK WHERE ID < 0"), kBefore);
        const long long stored = Number(s.dbc, "SELECT COUNT(*) FROM PK WHERE ID > 0");
        if (!autocommit) {
            EXPECT_EQ(stored, 0);
        } else {
            const auto done = std::count(status.begin(), status.end(), kOk);
            EXPECT_EQ(stored, done);
            EXPECT_EQ(Number(s.dbc, "SELECT COALESCE(MAX(ID), 0) FROM PK WHERE ID > 0"), done);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ParamArrays, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) { return fixture::LibraryName(info.param); });

}  // namespace
