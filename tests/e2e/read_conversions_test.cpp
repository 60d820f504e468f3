// Column values read as the C types of ODBC's "SQL to C" tables, cell by
// cell: converted exactly, cut only where the table allows a cut (01004,
// 01S07), or refused with the table's SQLSTATE and nothing handed out. Each
// case is read three ways (SQLGetData on a forward-only cursor, a bound
// column at SQLFetch, SQLGetData on a static cursor's cache), through the
// Driver Manager with both libraries, embedded and through the network
// server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;

enum class Path { GetData, Bound, StaticCache };

const char* PathName(Path p) {
    switch (p) {
        case Path::GetData:
            return "SQLGetData";
        case Path::Bound:
            return "bound column";
        default:
            return "static cursor";
    }
}

// What a case's target holds, as text: 8-bit and wide text as it is,
// numbers as C prints them, a timestamp as "YYYY-MM-DD hh:mm:ss.f".
std::string Render(SQLSMALLINT cType, const std::vector<unsigned char>& buf) {
    char text[96] = "";
    switch (cType) {
        case SQL_C_CHAR:
            return reinterpret_cast<const char*>(buf.data());
        case SQL_C_WCHAR: {
            std::string out;
            for (size_t i = 0; i + 1 < buf.size(); i += 2) {
                const unsigned u = buf[i] | (buf[i + 1] << 8);
                if (u == 0) break;
                out += u < 0x80 ? static_cast<char>(u) : '?';
            }
            return out;
        }
        case SQL_C_DOUBLE: {
            double d;
            std::memcpy(&d, buf.data(), sizeof d);
            std::snprintf(text, sizeof text, "%.17g", d);
            break;
        }
        case SQL_C_FLOAT: {
            float f;
            std::memcpy(&f, buf.data(), sizeof f);
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
            break;
        }
        case SQL_C_BIT:
            std::snprintf(text, sizeof text, "%u", buf[0]);
            break;
        case SQL_C_NUMERIC: {
            // The value at its scale, and the precision it was given.
            SQL_NUMERIC_STRUCT n;
            std::memcpy(&n, buf.data(), sizeof n);
            unsigned __int128 m = 0;
            for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | n.val[i];
            std::string digits;
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
                m /= 10;
            } while (m != 0);
            if (n.scale > 0) {
                if (digits.size() <= static_cast<size_t>(n.scale))
                    digits.insert(0, static_cast<size_t>(n.scale) + 1 - digits.size(), '0');
                digits.insert(digits.size() - static_cast<size_t>(n.scale), ".");
            }
            return (n.sign == 0 ? "-" : "") + digits + " p" + std::to_string(n.precision);
        }
        case SQL_C_GUID: {
            SQLGUID g;
            std::memcpy(&g, buf.data(), sizeof g);
            std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                          g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
            break;
        }
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, buf.data(), sizeof d);
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
            break;
        }
        case SQL_C_TYPE_TIME: {
            SQL_TIME_STRUCT t;
            std::memcpy(&t, buf.data(), sizeof t);
            std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, buf.data(), sizeof ts);
            std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%u", ts.year, ts.month, ts.day,
                          ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
            break;
        }
        default:
            return "(not rendered)";
    }
    return text;
}

class ReadConversions : public fixture::PlaceStatementTest {
  protected:
    // The statement's records as "SQLSTATE row N".
    std::vector<std::string> RowRecords() {
        std::vector<std::string> records;
        for (SQLSMALLINT n = 1;; ++n) {
            SQLCHAR state[6] = "";
            SQLINTEGER native = 0;
            SQLCHAR message[512];
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, n, state, &native, message,
                                             sizeof message, &length)))
                break;
            SQLLEN row = 0;
            EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
                      SQL_SUCCESS);
            records.push_back(std::string(reinterpret_cast<char*>(state)) + " row " + std::to_string(row));
        }
        return records;
    }

    struct Outcome {
        std::string state;  // "" for SQL_SUCCESS
        std::string value;  // the target, when the read did not fail
        SQLLEN length = 0;
    };

    // The first row's column 1 of `sql` read as `cType` into a buffer of
    // `bufLen` bytes (a fixed-size type: its size) along `path`. A NUMERIC
    // with a precision takes it and its scale from the row descriptor, as
    // ODBC has an application give them.
    Outcome Read(const std::string& sql, SQLSMALLINT cType, SQLLEN bufLen, Path path,
                 SQLSMALLINT precision = 0, SQLSMALLINT scale = 0) {
        Outcome out;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        const SQLULEN cursor = path == Path::StaticCache ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, fixture::P(cursor), 0)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
        std::vector<unsigned char> buf(static_cast<size_t>(bufLen) + 64, 0);
        SQLLEN ind = 0;
        SQLRETURN rc;
        SQLHDESC ard = nullptr;
        EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        auto describe = [&] {
            if (precision == 0) return;
            EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, fixture::P(SQL_C_NUMERIC), 0), SQL_SUCCESS);
            EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, fixture::P(precision), 0), SQL_SUCCESS);
            EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, fixture::P(scale), 0), SQL_SUCCESS);
        };
        if (path == Path::Bound) {
            EXPECT_EQ(SQLBindCol(stmt, 1, cType, buf.data(), bufLen, &ind), SQL_SUCCESS);
            describe();
            if (precision != 0) {
                EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buf.data(), 0), SQL_SUCCESS)
                    << Diag(SQL_HANDLE_DESC, ard);
            }
            rc = SQLFetch(stmt);
        } else {
            EXPECT_EQ(path == Path::StaticCache ? SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) : SQLFetch(stmt),
                      SQL_SUCCESS);
            describe();
            rc = SQLGetData(stmt, 1, precision != 0 ? SQL_ARD_TYPE : cType, buf.data(), bufLen, &ind);
        }
        if (rc != SQL_SUCCESS) out.state = fixture::State(stmt);
        if (rc == SQL_ERROR) {
            out.value = "(refused)";
        } else {
            out.value = Render(cType, buf);
            out.length = ind;
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        return out;
    }
};

struct Case {
    const char* sql;
    SQLSMALLINT cType;
    SQLLEN bufLen;
    const char* state;  // "" for SQL_SUCCESS
    const char* value;  // "(refused)" for an error
};

// The cells, with ODBC's outcome for each.
const Case kCases[] = {
    // Text as a number: a numeric literal, blanks around it allowed, and
    // nothing else (22018), whatever its length.
    {"VALUES CAST('1,5' AS VARCHAR(20))", SQL_C_DOUBLE, 8, "22018", "(refused)"},
    {"VALUES CAST('$1,234,5' AS VARCHAR(20))", SQL_C_DOUBLE, 8, "22018", "(refused)"},
    {"VALUES CAST('NaN' AS VARCHAR(20))", SQL_C_DOUBLE, 8, "22018", "(refused)"},
    {"VALUES CAST('Infinity' AS VARCHAR(20))", SQL_C_FLOAT, 4, "22018", "(refused)"},
    {"VALUES CAST(' -2.5e-3 ' AS VARCHAR(20))", SQL_C_DOUBLE, 8, "", "-0.0025000000000000001"},
    {"VALUES CAST('1.5' AS CHAR(254)) || CAST('' AS CHAR(254)) || CAST('' AS CHAR(100))", SQL_C_DOUBLE, 8, "",
     "1.5"},
    {"VALUES CAST('x' AS CHAR(254)) || CAST('' AS CHAR(254)) || CAST('' AS CHAR(100))", SQL_C_DOUBLE, 8,
     "22018", "(refused)"},
    {"VALUES CAST('1e-999' AS VARCHAR(20))", SQL_C_DOUBLE, 8, "22003", "(refused)"},
    {"VALUES CAST('abc' AS VARCHAR(20))", SQL_C_BIT, 1, "22018", "(refused)"},
    {"VALUES CAST('0.5' AS VARCHAR(20))", SQL_C_BIT, 1, "01S07", "0"},
    {"VALUES CAST('-0.5' AS VARCHAR(20))", SQL_C_BIT, 1, "22003", "(refused)"},
    // Exact numbers as text: the whole digits fit or the read fails.
    {"VALUES CAST(-9223372036854775808 AS BIGINT)", SQL_C_CHAR, 20, "22003", "(refused)"},
    {"VALUES CAST(-9223372036854775808 AS BIGINT)", SQL_C_CHAR, 21, "", "-9223372036854775808"},
    {"VALUES CAST(-9223372036854775808 AS BIGINT)", SQL_C_WCHAR, 40, "22003", "(refused)"},
    {"VALUES CAST(123456.00 AS DECIMAL(8,2))", SQL_C_CHAR, 6, "22003", "(refused)"},
    {"VALUES CAST(123456.00 AS DECIMAL(8,2))", SQL_C_CHAR, 7, "01004", "123456"},
    {"VALUES CAST(123456.00 AS DECIMAL(8,2))", SQL_C_CHAR, 9, "01004", "123456.0"},
    {"VALUES CAST(123456.00 AS DECIMAL(8,2))", SQL_C_WCHAR, 12, "22003", "(refused)"},
    {"VALUES CAST(123456.00 AS DECIMAL(8,2))", SQL_C_WCHAR, 14, "01004", "123456"},
    {"VALUES CAST(-0.001 AS DECIMAL(5,3))", SQL_C_CHAR, 1, "22003", "(refused)"},
    {"VALUES CAST(-0.001 AS DECIMAL(5,3))", SQL_C_BIT, 1, "22003", "(refused)"},
    {"VALUES CAST(1.5 AS DECIMAL(5,3))", SQL_C_BIT, 1, "01S07", "1"},
    // Floating values: a nonzero double no float holds is out of range; a
    // bit takes nothing below 0.
    {"VALUES CAST(1E-300 AS DOUBLE)", SQL_C_FLOAT, 4, "22003", "(refused)"},
    {"VALUES CAST(-0.5 AS DOUBLE)", SQL_C_BIT, 1, "22003", "(refused)"},
    {"VALUES CAST(0.5 AS DOUBLE)", SQL_C_BIT, 1, "01S07", "0"},
    {"VALUES CAST(2.2E-308 AS DOUBLE)", SQL_C_FLOAT, 4, "22003", "(refused)"},
    // Floating values as text: the shortest text that reads back as the
    // same value, a REAL's as a float.
    {"VALUES CAST(0.3 AS DOUBLE)", SQL_C_CHAR, 40, "", "0.3"},
    {"VALUES CAST(0.1 AS DOUBLE) + CAST(0.2 AS DOUBLE)", SQL_C_CHAR, 40, "", "0.30000000000000004"},
    {"VALUES CAST(1E-9 AS DOUBLE)", SQL_C_CHAR, 40, "", "1e-09"},
    {"VALUES CAST(0.3 AS REAL)", SQL_C_CHAR, 40, "", "0.3"},
    {"VALUES CAST(1E-9 AS REAL)", SQL_C_CHAR, 40, "", "1e-09"},
    {"VALUES CAST(2147483647 AS REAL)", SQL_C_CHAR, 40, "", "2.1474836e+09"},
    {"VALUES CAST(16777217 AS REAL)", SQL_C_WCHAR, 80, "", "16777216"},
    {"VALUES CAST(1E20 AS REAL)", SQL_C_CHAR, 40, "", "1e+20"},
    // A GUID's text is a GUID on either library, blanks around it ignored.
    {"VALUES CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS VARCHAR(40))", SQL_C_GUID, 16, "",
     "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
    {"VALUES CAST(' 6f9619ff-8b86-d011-b42d-00c04fc964ff' AS CHAR(40))", SQL_C_GUID, 16, "",
     "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
    {"VALUES CAST('6F9619FF-8B86-D011-B42D-00C04FC964F' AS VARCHAR(40))", SQL_C_GUID, 16, "22018",
     "(refused)"},
    {"VALUES CAST('6F9619FF+8B86-D011-B42D-00C04FC964FF' AS VARCHAR(40))", SQL_C_GUID, 16, "22018",
     "(refused)"},
    // Text as a date, a time or a timestamp: a literal or an escape, the
    // parts the target has no field for cut with 01S07.
    {"VALUES CAST('2024-02-29' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "", "2024-02-29"},
    {"VALUES CAST(' 2024-02-29 00:00:00 ' AS CHAR(40))", SQL_C_TYPE_DATE, 6, "", "2024-02-29"},
    {"VALUES CAST('2024-02-29 10:20:30' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "01S07", "2024-02-29"},
    {"VALUES CAST('{d ''2024-02-29''}' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "", "2024-02-29"},
    {"VALUES CAST('2023-02-29' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "22018", "(refused)"},
    {"VALUES CAST('10:20:30' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "22018", "(refused)"},
    {"VALUES CAST('29.02.2024' AS VARCHAR(40))", SQL_C_TYPE_DATE, 6, "22018", "(refused)"},
    {"VALUES CAST('10:20:30' AS VARCHAR(40))", SQL_C_TYPE_TIME, 6, "", "10:20:30"},
    {"VALUES CAST('2024-02-29 10:20:30' AS VARCHAR(40))", SQL_C_TYPE_TIME, 6, "", "10:20:30"},
    {"VALUES CAST('2024-02-29 10:20:30.5' AS VARCHAR(40))", SQL_C_TYPE_TIME, 6, "01S07", "10:20:30"},
    {"VALUES CAST('2024-02-29' AS VARCHAR(40))", SQL_C_TYPE_TIME, 6, "22018", "(refused)"},
    {"VALUES CAST('25:00:00' AS VARCHAR(40))", SQL_C_TYPE_TIME, 6, "22018", "(refused)"},
    {"VALUES CAST('2024-02-29 10:20:30.123456789' AS VARCHAR(40))", SQL_C_TYPE_TIMESTAMP, 16, "",
     "2024-02-29 10:20:30.123456789"},
    {"VALUES CAST('2024-02-29 10:20:30.1234567891' AS VARCHAR(40))", SQL_C_TYPE_TIMESTAMP, 16, "01S07",
     "2024-02-29 10:20:30.123456789"},
    {"VALUES CAST('2024-02-29' AS VARCHAR(40))", SQL_C_TYPE_TIMESTAMP, 16, "", "2024-02-29 00:00:00.0"},
    {"VALUES CAST('{ts ''2024-02-29 10:20:30''}' AS VARCHAR(40))", SQL_C_TYPE_TIMESTAMP, 16, "",
     "2024-02-29 10:20:30.0"},
    {"VALUES CAST('2024-02-29 10:20' AS VARCHAR(40))", SQL_C_TYPE_TIMESTAMP, 16, "22018", "(refused)"},
    // Conversions the tables do not give: 07006, on every path.
    {"VALUES DATE('2024-02-29')", SQL_C_SLONG, 4, "07006", "(refused)"},
    {"VALUES DATE('2024-02-29')", SQL_C_TYPE_TIME, 6, "07006", "(refused)"},
    {"VALUES TIME('10:20:30')", SQL_C_TYPE_DATE, 6, "07006", "(refused)"},
    {"VALUES TIME('10:20:30')", SQL_C_DOUBLE, 8, "07006", "(refused)"},
    {"VALUES TIMESTAMP('2024-02-29 10:20:30')", SQL_C_BIT, 1, "07006", "(refused)"},
    {"VALUES CAST(1 AS INTEGER)", SQL_C_TYPE_DATE, 6, "07006", "(refused)"},
    {"VALUES CAST(1 AS INTEGER)", SQL_C_GUID, 16, "07006", "(refused)"},
    {"VALUES CAST(1.5 AS DOUBLE)", SQL_C_TYPE_TIMESTAMP, 16, "07006", "(refused)"},
    {"VALUES CAST(1.5 AS DECIMAL(5,2))", SQL_C_TYPE_TIME, 6, "07006", "(refused)"},
    {"VALUES CAST(20240229 AS DECIMAL(8,0))", SQL_C_TYPE_DATE, 6, "07006", "(refused)"},
    {"VALUES CAST(1 AS BIGINT)", SQL_C_GUID, 16, "07006", "(refused)"},
    {"VALUES TRUE", SQL_C_TYPE_DATE, 6, "07006", "(refused)"},
    {"VALUES CAST(X'01AB' AS VARCHAR(4) FOR BIT DATA)", SQL_C_SLONG, 4, "07006", "(refused)"},
    {"VALUES CAST(X'01AB' AS VARCHAR(4) FOR BIT DATA)", SQL_C_TYPE_DATE, 6, "07006", "(refused)"},
    {"VALUES CAST(X'01AB' AS VARCHAR(4) FOR BIT DATA)", SQL_C_GUID, 16, "07006", "(refused)"},
    {"VALUES CAST(X'01AB' AS BLOB(1K))", SQL_C_DOUBLE, 8, "07006", "(refused)"},
    {"VALUES CAST('x' AS CLOB(1K))", SQL_C_TYPE_DATE, 6, "22018", "(refused)"},
    {"VALUES CAST('2024-02-29' AS CLOB(1K))", SQL_C_TYPE_DATE, 6, "", "2024-02-29"},
    {"VALUES CAST('12.5' AS CLOB(1K))", SQL_C_DOUBLE, 8, "", "12.5"},
};

// Numbers read as SQL_C_NUMERIC with the precision and scale the row
// descriptor gives: digits below the scale are cut (01S07), the same way
// from an exact and from a floating column; a value the precision cannot
// hold at that scale is out of range.
struct NumericCase {
    const char* sql;
    SQLSMALLINT precision, scale;
    const char* state;
    const char* value;
};
const NumericCase kNumericCases[] = {
    {"VALUES CAST(99999.9999999999 AS DECIMAL(15,10))", 5, 2, "22003", "(refused)"},
    {"VALUES CAST(1000 AS DOUBLE)", 5, 2, "22003", "(refused)"},
    {"VALUES CAST(999.994 AS DECIMAL(6,3))", 5, 2, "01S07", "999.99 p5"},
    {"VALUES CAST(999.996 AS DOUBLE)", 5, 2, "01S07", "999.99 p5"},
    {"VALUES CAST(0.125 AS DECIMAL(5,3))", 5, 2, "01S07", "0.12 p5"},
    {"VALUES CAST(0.125 AS DOUBLE)", 5, 2, "01S07", "0.12 p5"},
    {"VALUES CAST(-0.125 AS REAL)", 5, 2, "01S07", "-0.12 p5"},
    {"VALUES CAST(-123.45 AS DECIMAL(5,2))", 5, 2, "", "-123.45 p5"},
    {"VALUES CAST(12399 AS INTEGER)", 5, -2, "01S07", "123 p5"},
};

TEST_P(ReadConversions, EveryCellAsTheTableSaysOnEveryPath) {
    for (const Case& c : kCases) {
        for (Path path : {Path::GetData, Path::Bound, Path::StaticCache}) {
            SCOPED_TRACE(std::string(c.sql) + " as C type " + std::to_string(c.cType) + " in " +
                         std::to_string(c.bufLen) + " bytes, " + PathName(path));
            Outcome o = Read(c.sql, c.cType, c.bufLen, path);
            EXPECT_EQ(o.state, c.state);
            EXPECT_EQ(o.value, c.value);
        }
    }
}

TEST_P(ReadConversions, NumericTakesTheDescriptorsPrecisionAndScale) {
    for (const NumericCase& c : kNumericCases) {
        for (Path path : {Path::GetData, Path::Bound, Path::StaticCache}) {
            SCOPED_TRACE(std::string(c.sql) + " as NUMERIC(" + std::to_string(c.precision) + "," +
                         std::to_string(c.scale) + "), " + PathName(path));
            Outcome o = Read(c.sql, SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), path, c.precision, c.scale);
            EXPECT_EQ(o.state, c.state);
            EXPECT_EQ(o.value, c.value);
        }
    }
}

// A rowset's conditions are a record each, tied to its row: two rows cut
// (01004) and two refused (22003) give four records with row numbers 1 to 4.
// A rowset of one row names row 1 for each of its values' conditions.
TEST_P(ReadConversions, EachRowsConditionHasItsOwnRecord) {
    for (const SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(cursor == SQL_CURSOR_STATIC ? "static cursor" : "forward-only cursor");
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, fixture::P(cursor), 0)));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, fixture::P(4), 0), SQL_SUCCESS);
        SQLUSMALLINT statuses[4] = {};
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        Run("VALUES (CAST('abcdef' AS VARCHAR(10)), 1), (CAST('ab' AS VARCHAR(10)), 300), "
            "(CAST('abcdefgh' AS VARCHAR(10)), 2), (CAST('a' AS VARCHAR(10)), 400)");
        char text[4][4] = {};
        SQLLEN textInd[4] = {};
        signed char tiny[4] = {};
        SQLLEN tinyInd[4] = {};
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text[0], textInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_STINYINT, tiny, 1, tinyInd), SQL_SUCCESS);
        EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS_WITH_INFO);
        const SQLUSMALLINT wantStatus[4] = {SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_ERROR,
                                            SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_ERROR};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses[i], wantStatus[i]) << "row " << i + 1;
        EXPECT_STREQ(text[0], "abc");
        EXPECT_STREQ(text[2], "abc");
        EXPECT_EQ(RowRecords(),
                  (std::vector<std::string>{"01004 row 1", "22003 row 2", "01004 row 3", "22003 row 4"}));
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, fixture::P(1), 0), SQL_SUCCESS);
    }
    // One row a fetch, forward-only: text cut and a fraction dropped, then a
    // value out of range.
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, fixture::P(SQL_CURSOR_FORWARD_ONLY), 0)));
    Run("VALUES (CAST('abcdef' AS VARCHAR(10)), 1.5), (CAST('ab' AS VARCHAR(10)), 300)");
    char text[4] = {};
    signed char tiny = 0;
    SQLLEN textInd = 0, tinyInd = 0;
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text, &textInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_STINYINT, &tiny, 1, &tinyInd), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(tiny, 1);
    EXPECT_EQ(RowRecords(), (std::vector<std::string>{"01004 row 1", "01S07 row 1"}));
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(RowRecords(), (std::vector<std::string>{"22003 row 1"}));
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// Bytes read as hex text in pieces smaller than a byte's two digits: one
// digit a call, never an empty piece, then SQL_NO_DATA.
TEST_P(ReadConversions, BinaryAsTextGoesOneDigitACallInTheSmallestBuffer) {
    struct Piecewise {
        SQLSMALLINT cType;
        SQLLEN bufLen;
    } const kBuffers[] = {{SQL_C_CHAR, 2}, {SQL_C_WCHAR, 4}, {SQL_C_WCHAR, 5}};
    for (const char* sql :
         {"VALUES CAST(X'01AB' AS VARCHAR(4) FOR BIT DATA)", "VALUES CAST(X'01AB' AS BLOB(1K))"}) {
        for (const auto& b : kBuffers) {
            SCOPED_TRACE(std::string(sql) + " as C type " + std::to_string(b.cType) + " in " +
                         std::to_string(b.bufLen) + " bytes");
            Run(sql);
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
            std::string joined;
            SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
            int calls = 0;
            while (calls++ < 10) {
                std::vector<unsigned char> buf(16, 0xEE);
                SQLLEN ind = 0;
                rc = SQLGetData(stmt, 1, b.cType, buf.data(), b.bufLen, &ind);
                if (rc == SQL_NO_DATA) break;
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
                const std::string piece = Render(b.cType, buf);
                EXPECT_EQ(piece.size(), 1u) << "call " << calls;
                joined += piece;
                if (rc == SQL_SUCCESS_WITH_INFO) {
                    EXPECT_EQ(fixture::State(stmt), "01004");
                }
            }
            EXPECT_EQ(rc, SQL_NO_DATA);
            EXPECT_EQ(joined, "01AB");
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
}

// A time of day read as a timestamp is a moment of today, from a TIME
// column or from text (a literal or an escape).
TEST_P(ReadConversions, TimeAsTimestampTakesTodaysDate) {
    auto today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
        return std::string(text);
    };
    for (const char* sql : {"VALUES TIME('10:20:30')", "VALUES CAST(' 10:20:30' AS VARCHAR(20))",
                            "VALUES CAST('{t ''10:20:30''}' AS VARCHAR(20))"}) {
        for (Path path : {Path::GetData, Path::Bound, Path::StaticCache}) {
            SCOPED_TRACE(std::string(sql) + ", " + PathName(path));
            const std::string before = today();
            Outcome o = Read(sql, SQL_C_TYPE_TIMESTAMP, 16, path);
            const std::string after = today();
            EXPECT_EQ(o.state, "");
            EXPECT_TRUE(o.value == before + " 10:20:30.0" || o.value == after + " 10:20:30.0") << o.value;
        }
    }
}

// A column's description holds its longest value: DECIMAL(31,31)'s text
// with sign, leading zero and point; a CLOB or BLOB its declared length on
// either library; a Java object (the catalog's column types) as long text
// whose values are their string form.
TEST_P(ReadConversions, DescriptionsHoldTheLongestValue) {
    const bool wide = fixture::LibraryName(GetParam().lib) == "tarvexu";
    Run("CREATE TABLE d (v DECIMAL(31,31), c CLOB(1K), b BLOB(1K))");
    Run("INSERT INTO d VALUES (-0.0000000000000000000000000000001, 'x', CAST(X'01' AS BLOB(1K)))");
    Run("SELECT v, c, b FROM d");
    struct Expect {
        SQLUSMALLINT column;
        SQLSMALLINT type;
        SQLULEN size;
        SQLLEN display, octets;
    } const kColumns[] = {
        {1, SQL_DECIMAL, 31, 34, 34},
        {2, static_cast<SQLSMALLINT>(wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR), 1024, -1, -1},
        {3, SQL_LONGVARBINARY, 1024, 2048, 1024},
    };
    for (const auto& e : kColumns) {
        SCOPED_TRACE("column " + std::to_string(e.column));
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, e.column, nullptr, 0, nullptr, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(size, e.size);
        SQLLEN display = 0, octets = 0, length = 0;
        EXPECT_EQ(SQLColAttribute(stmt, e.column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLColAttribute(stmt, e.column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLColAttributes(stmt, e.column, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length),
                  SQL_SUCCESS);
        if (e.display >= 0) {
            EXPECT_EQ(display, e.display);
        }
        if (e.octets >= 0) {
            EXPECT_EQ(octets, e.octets);
            EXPECT_EQ(length, e.octets);
        }
    }
    // The text read into a buffer of the display size and a terminator.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    char text[35] = "";
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(text, "-0.0000000000000000000000000000001");

    Run("SELECT COLUMNDATATYPE FROM sys.syscolumns WHERE COLUMNNAME = 'TABLENAME'");
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR);
    EXPECT_GT(size, 0u);
    SQLLEN display = 0;
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
    EXPECT_GT(display, 0);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    char name[256] = "";
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(std::string(name).rfind("VARCHAR(", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, ReadConversions, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
