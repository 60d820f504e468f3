// One prepared INSERT of a parameter array executed again and again on the
// same statement, through the Driver Manager and loaded directly, both
// libraries, embedded and through a network server: each execution sees the
// values and bindings as they are at its SQLExecute (values changed in the
// same buffers, a parameter bound again to another C type or buffer, a
// larger and a smaller array, a row failing in a later execution, a value
// given at execution), with its own row statuses, processed count and
// records; the rows are read back through another connection after each.
// Row-wise arrays behind a bind offset, with an indicator array apart from
// the lengths, are read the same way, and text for character and DECIMAL
// columns keeps every check of its value.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/direct_api.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Calls;

struct Where {
    const char* lib;
    bool network;
    bool direct;
};

void PrintTo(const Where& w, std::ostream* os) {
    *os << fixture::LibraryName(w.lib) << (w.network ? " network" : " embedded")
        << (w.direct ? " loaded directly" : " through the Driver Manager");
}

// Every row of `select` as text, in its order, read through the Driver
// Manager on a connection of its own.
std::string Stored(const std::string& connect, const char* select) {
    fixture::Session s;
    if (!SQL_SUCCEEDED(s.Connect(connect))) return "no connection: " + fixture::Diag(SQL_HANDLE_DBC, s.dbc);
    SQLHSTMT q = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &q);
    std::string all;
    if (!SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)select, SQL_NTS)))
        return "no rows: " + fixture::Diag(SQL_HANDLE_STMT, q);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(q, &columns);
    while (SQL_SUCCEEDED(SQLFetch(q))) {
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            char buf[64];
            SQLLEN ind = 0;
            SQLGetData(q, c, SQL_C_CHAR, buf, sizeof buf, &ind);
            all += std::string(ind == SQL_NULL_DATA ? "NULL" : buf) + (c == columns ? "\n" : "|");
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return all;
}

// The SQLSTATEs of the statement's records, in order.
std::vector<std::string> States(const Calls& c, SQLHSTMT st) {
    std::vector<std::string> out;
    const std::string all = c.AllRecords(SQL_HANDLE_STMT, st);
    for (size_t at = 0; at < all.size();) {
        out.push_back(all.substr(at, 5));
        const size_t end = all.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

constexpr SQLUSMALLINT kOk = SQL_PARAM_SUCCESS, kErr = SQL_PARAM_ERROR;
constexpr size_t kMost = 5;  // rows the application's arrays hold

// A statement on a connection of the place's library (through the Driver
// Manager or loaded directly) over a table made new for the test, whose
// arrays report their statuses and processed count.
class ParamArrayAgain : public ::testing::TestWithParam<Where> {
  protected:
    void Open(const char* table, const std::string& columns) {
        place_ = std::make_unique<fixture::DerbyPlace>(fixture::Place{GetParam().lib, GetParam().network});
        ASSERT_TRUE(place_->up()) << "Derby network server did not start";
        connect = place_->Connect();
        {
            fixture::Session s;
            ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(connect))) << fixture::Diag(SQL_HANDLE_DBC, s.dbc);
            (void)s.Exec((std::string("DROP TABLE ") + table).c_str());
            ASSERT_TRUE(
                SQL_SUCCEEDED(s.Exec((std::string("CREATE TABLE ") + table + " (" + columns + ")").c_str())));
        }
        if (GetParam().direct) {
            ASSERT_TRUE(c.Load(GetParam().lib)) << dlerror();
        }
        c.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        c.setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        c.allocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        ASSERT_TRUE(SQL_SUCCEEDED(c.Connect(dbc_, connect))) << c.AllRecords(SQL_HANDLE_DBC, dbc_);
        c.allocHandle(SQL_HANDLE_STMT, dbc_, &st);
        c.setStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status_, 0);
        c.setStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0);
    }
    void TearDown() override {
        if (st != SQL_NULL_HSTMT) c.freeHandle(SQL_HANDLE_STMT, st);
        if (dbc_ != SQL_NULL_HDBC) {
            c.disconnect(dbc_);
            c.freeHandle(SQL_HANDLE_DBC, dbc_);
        }
        if (env_ != SQL_NULL_HENV) c.freeHandle(SQL_HANDLE_ENV, env_);
    }
    void Size(size_t n) {
        ASSERT_EQ(c.setStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
    }
    void Bind(SQLUSMALLINT n, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN colSize, SQLSMALLINT digits,
              void* data, SQLLEN width, SQLLEN* ind) {
        ASSERT_EQ(c.bindParameter(st, n, SQL_PARAM_INPUT, cType, sqlType, colSize, digits, data, width, ind),
                  SQL_SUCCESS)
            << c.AllRecords(SQL_HANDLE_STMT, st);
    }
    // Executes, answering every request for a value at execution with
    // "put", and checks the return code, every row status (and that none
    // past the array was written), the processed count, the SQLSTATEs in
    // order and every stored row.
    void Run(SQLRETURN want, const std::vector<SQLUSMALLINT>& statuses,
             const std::vector<std::string>& states, const char* select, const std::string& stored) {
        std::fill(std::begin(status_), std::end(status_), SQLUSMALLINT{99});
        processed_ = 99;
        SQLRETURN rc = c.execute(st);
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = c.paramData(st, &token);
            if (rc == SQL_NEED_DATA) c.putData(st, (SQLPOINTER) "put", 3);
        }
        EXPECT_EQ(rc, want) << c.AllRecords(SQL_HANDLE_STMT, st);
        EXPECT_EQ(std::vector<SQLUSMALLINT>(status_, status_ + statuses.size()), statuses);
        if (statuses.size() < kMost) {
            EXPECT_EQ(status_[statuses.size()], 99) << "a status past the array";
        }
        EXPECT_EQ(processed_, statuses.size());
        EXPECT_EQ(States(c, st), states);
        EXPECT_EQ(Stored(connect, select), stored);
    }

    Calls c;
    std::string connect;
    SQLHSTMT st = SQL_NULL_HSTMT;

  private:
    std::unique_ptr<fixture::DerbyPlace> place_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLUSMALLINT status_[kMost] = {};
    SQLULEN processed_ = 0;
};

TEST_P(ParamArrayAgain, EachExecutionSeesItsValuesAndBindings) {
    ASSERT_NO_FATAL_FAILURE(
        Open("RA", "K INTEGER PRIMARY KEY, I INTEGER, D DOUBLE, TS TIMESTAMP, V VARCHAR(20)"));
    const char* select = "SELECT K, I, D, TS, V FROM RA ORDER BY K";

    // The application's arrays, column-wise; each execution writes new
    // values into them (or binds others) before it runs.
    SQLINTEGER k[kMost] = {}, i[kMost] = {};
    double d[kMost] = {}, d2[kMost] = {};
    SQL_TIMESTAMP_STRUCT ts[kMost] = {};
    char v[kMost][24] = {}, itext[kMost][12] = {};
    SQLLEN kInd[kMost] = {}, iInd[kMost] = {}, dInd[kMost] = {}, tsInd[kMost] = {}, vInd[kMost] = {};
    Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, k, 0, kInd);
    Bind(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, i, 0, iInd);
    Bind(3, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d, 0, dInd);
    Bind(4, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, ts, 0, tsInd);
    Bind(5, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, sizeof v[0], vInd);
    ASSERT_EQ(c.Prepare(st, "INSERT INTO RA VALUES (?, ?, ?, ?, ?)"), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_STMT, st);
    auto row = [&](size_t r, SQLINTEGER key, SQLINTEGER iv, double dv, SQL_TIMESTAMP_STRUCT t,
                   const char* text) {
        k[r] = key;
        i[r] = iv;
        d[r] = dv;
        ts[r] = t;
        snprintf(v[r], sizeof v[r], "%s", text);
        vInd[r] = SQL_NTS;
    };
    auto run = [&](SQLRETURN want, const std::vector<SQLUSMALLINT>& statuses,
                   const std::vector<std::string>& states,
                   const std::string& stored) { Run(want, statuses, states, select, stored); };
    const SQL_TIMESTAMP_STRUCT t1{2024, 2, 29, 23, 59, 59, 999999999}, t2{1970, 1, 1, 0, 0, 0, 0},
        t3{2038, 1, 19, 3, 14, 7, 1000}, bad{2023, 13, 1, 0, 0, 0, 0};

    // The first execution, one value NULL.
    Size(3);
    row(0, 1, 10, 1.5, t1, "a");
    row(1, 2, INT_MIN, -0.25, t2, "bb");
    row(2, 3, INT_MAX, 0, t3, "ccc");
    dInd[2] = SQL_NULL_DATA;
    std::string stored =
        "1|10|1.5|2024-02-29 23:59:59.999999999|a\n"
        "2|-2147483648|-0.25|1970-01-01 00:00:00.000000000|bb\n"
        "3|2147483647|NULL|2038-01-19 03:14:07.000001000|ccc\n";
    run(SQL_SUCCESS, {kOk, kOk, kOk}, {}, stored);

    // New values in the same buffers, the NULL gone and another one
    // instead, and a timestamp that names no time in the middle row: that
    // row alone fails, as it would on its own.
    row(0, 4, 40, 4.5, t2, "dddddddddddddddddddd");
    row(1, 5, 50, 5.5, bad, "e");
    row(2, 6, 60, 6.5, t1, "");
    dInd[2] = 0;
    vInd[0] = SQL_NULL_DATA;
    stored += "4|40|4.5|1970-01-01 00:00:00.000000000|NULL\n6|60|6.5|2024-02-29 23:59:59.999999999|\n";
    run(SQL_SUCCESS_WITH_INFO, {kOk, kErr, kOk}, {"22007", "01S01"}, stored);

    // Bound again: the integer as text from another buffer, the double from
    // another buffer; a larger array, one text given at execution and one
    // that is not ASCII.
    Size(5);
    for (size_t r = 0; r < 5; ++r) row(r, static_cast<SQLINTEGER>(7 + r), 0, 0, t3, "x");
    const char* ints[5] = {"77", " -8 ", "2147483647", "0", "9"};
    for (size_t r = 0; r < 5; ++r) {
        snprintf(itext[r], sizeof itext[r], "%s", ints[r]);
        iInd[r] = SQL_NTS;
        d2[r] = 100.0 + static_cast<double>(r);
        dInd[r] = 0;
    }
    Bind(2, SQL_C_CHAR, SQL_INTEGER, 0, 0, itext, sizeof itext[0], iInd);
    Bind(3, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d2, 0, dInd);
    vInd[1] = SQL_LEN_DATA_AT_EXEC(0);
    snprintf(v[3], sizeof v[3], "%s", "caf\xc3\xa9");
    stored +=
        "7|77|100|2038-01-19 03:14:07.000001000|x\n"
        "8|-8|101|2038-01-19 03:14:07.000001000|put\n"
        "9|2147483647|102|2038-01-19 03:14:07.000001000|x\n"
        "10|0|103|2038-01-19 03:14:07.000001000|caf\xc3\xa9\n"
        "11|9|104|2038-01-19 03:14:07.000001000|x\n";
    run(SQL_SUCCESS, {kOk, kOk, kOk, kOk, kOk}, {}, stored);

    // Back to the first buffers; a smaller array whose first row repeats a
    // key: that row fails, the other is written.
    Size(2);
    Bind(2, SQL_C_SLONG, SQL_INTEGER, 0, 0, i, 0, iInd);
    Bind(3, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, d, 0, dInd);
    row(0, 1, 120, 12.5, t2, "again");
    row(1, 12, 121, 13.5, t1, "twelve");
    iInd[0] = iInd[1] = 0;
    stored += "12|121|13.5|2024-02-29 23:59:59.999999999|twelve\n";
    run(SQL_SUCCESS_WITH_INFO, {kErr, kOk}, {"23505", "01S01"}, stored);
}

// Row-wise arrays behind a bind offset (row 0 of the application's array
// holds values that must never be read), a SMALLINT whose indicator array
// is apart from its lengths, DECIMAL text plain, padded with blanks, with an
// exponent and beyond the column's precision or scale, CHAR and VARCHAR text
// (not ASCII, not UTF-8, given at execution) and a DATE: each row written or
// failing alone as the same values on their own would.
TEST_P(ParamArrayAgain, RowWiseArraysAndTextKeepEveryCheck) {
    ASSERT_NO_FATAL_FAILURE(Open("RB",
                                 "K INTEGER PRIMARY KEY, S SMALLINT, DC DECIMAL(7,2), C CHAR(4), "
                                 "V VARCHAR(20), DT DATE"));
    const char* select = "SELECT K, S, DC, C, V, DT FROM RB ORDER BY K";
    struct Row {
        SQLINTEGER k;
        SQLLEN kLen;
        SQLSMALLINT s;
        SQLLEN sLen, sInd;
        char dc[16];
        SQLLEN dcLen;
        char ch[8];
        SQLLEN chLen;
        char v[24];
        SQLLEN vLen;
        SQL_DATE_STRUCT dt;
        SQLLEN dtLen;
    };
    Row rows[kMost + 1] = {};
    SQLLEN offset = sizeof(Row);
    ASSERT_EQ(c.setStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(c.setStmtAttr(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    Row& r0 = rows[0];
    Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r0.k, 0, &r0.kLen);
    Bind(2, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &r0.s, 0, &r0.sLen);
    Bind(3, SQL_C_CHAR, SQL_DECIMAL, 7, 2, r0.dc, sizeof r0.dc, &r0.dcLen);
    Bind(4, SQL_C_CHAR, SQL_CHAR, 4, 0, r0.ch, sizeof r0.ch, &r0.chLen);
    Bind(5, SQL_C_CHAR, SQL_VARCHAR, 20, 0, r0.v, sizeof r0.v, &r0.vLen);
    Bind(6, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &r0.dt, 0, &r0.dtLen);
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_EQ(c.getStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(c.setDescField(apd, 2, SQL_DESC_INDICATOR_PTR, &r0.sInd, 0), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_DESC, apd);
    ASSERT_EQ(c.Prepare(st, "INSERT INTO RB VALUES (?, ?, ?, ?, ?, ?)"), SQL_SUCCESS)
        << c.AllRecords(SQL_HANDLE_STMT, st);
    // Row 0 is out of reach behind the offset: its values would be seen.
    r0 = Row{999,     0,    99,      0,    SQL_NULL_DATA,           "99",
             SQL_NTS, "zz", SQL_NTS, "zz", SQL_LEN_DATA_AT_EXEC(0), {1999, 9, 9},
             0};
    auto set = [&rows](size_t at, SQLINTEGER k, SQLSMALLINT s, const char* dc, const char* ch, const char* v,
                       SQL_DATE_STRUCT dt) {
        Row& r = rows[at + 1];
        r = Row{k, 0, s, 0, 0, "", SQL_NTS, "", SQL_NTS, "", SQL_NTS, dt, 0};
        snprintf(r.dc, sizeof r.dc, "%s", dc);
        snprintf(r.ch, sizeof r.ch, "%s", ch);
        snprintf(r.v, sizeof r.v, "%s", v);
    };
    const SQL_DATE_STRUCT d1{2024, 2, 29}, d2{1970, 1, 1};

    // Every row written: a NULL by the indicator apart from a length that
    // names a value, a NULL by the length, a value at execution.
    Size(4);
    set(0, 1, 7, "  12.50 ", "ab", "caf\xc3\xa9", d1);
    set(1, 2, -3, "-0.5", "wxyz", "", d2);
    rows[2].sInd = SQL_NULL_DATA;
    rows[2].vLen = SQL_NULL_DATA;
    set(2, 3, 32767, "1E2", "", "", d1);
    rows[3].vLen = SQL_LEN_DATA_AT_EXEC(0);
    set(3, 4, -32768, "+.5", "q", "x", d2);
    rows[4].vLen = 1;
    std::string stored =
        "1|7|12.50|ab  |caf\xc3\xa9|2024-02-29\n"
        "2|NULL|-0.50|wxyz|NULL|1970-01-01\n"
        "3|32767|100.00|    |put|2024-02-29\n"
        "4|-32768|0.50|q   |x|1970-01-01\n";
    Run(SQL_SUCCESS, {kOk, kOk, kOk, kOk}, {}, select, stored);

    // Failing rows: whole digits beyond the precision, a fraction beyond the
    // scale, text that is not UTF-8; the rest written.
    Size(5);
    set(0, 5, 1, "123456.7", "a", "a", d1);
    set(1, 6, 2, "1.234", "b", "b", d1);
    set(2, 7, 3, "1", "c", "\xff", d1);
    set(3, 8, 4, "99999.99", "d", "d", d2);
    set(4, 9, 5, "-99999.99 ", "e", "e", d2);
    stored += "8|4|99999.99|d   |d|1970-01-01\n9|5|-99999.99|e   |e|1970-01-01\n";
    Run(SQL_SUCCESS_WITH_INFO, {kErr, kErr, kErr, kOk, kOk},
        {"22003", "01S01", "22001", "01S01", "22018", "01S01"}, select, stored);
}

INSTANTIATE_TEST_SUITE_P(Places, ParamArrayAgain,
                         ::testing::Values(Where{TARVEXU_LIB, false, false}, Where{TARVEX_LIB, false, false},
                                           Where{TARVEXU_LIB, false, true}, Where{TARVEX_LIB, false, true},
                                           Where{TARVEXU_LIB, true, false}, Where{TARVEX_LIB, true, false},
                                           Where{TARVEXU_LIB, true, true}, Where{TARVEX_LIB, true, true}),
                         [](const auto& info) {
                             return fixture::LibraryName(info.param.lib) +
                                    (info.param.network ? "_network" : "_embedded") +
                                    (info.param.direct ? "_direct" : "_dm");
                         });

}  // namespace
