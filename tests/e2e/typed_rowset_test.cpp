// Native C types in rowsets against the same values read one row at a
// time and value by value (a CLOB in the result makes the rows take that
// way): edge values of every numeric and date/time type, NULLs and a zero
// of every number type (a primitive getter reads a NULL as 0), values out
// of the bound type's range and fractions it has no room for, bound
// column-wise and row-wise with a bind offset, through the Driver Manager,
// with both libraries, embedded and through a network server.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

constexpr int kRows = 7;
constexpr SQLULEN kRowset = 4;  // two rowsets, the second short
constexpr size_t kRoom = 32;
constexpr uint8_t kFill = 0xCC;

constexpr const char* kTable =
    "CREATE TABLE typed (id INTEGER, i INTEGER, b BIGINT, s SMALLINT, r REAL, f DOUBLE, d DECIMAL(12,2), "
    "w DECIMAL(31,5), dt DATE, ts TIMESTAMP, t VARCHAR(40), c CHAR(5))";
const char* const kValues[kRows] = {
    "1, -2147483648, -9223372036854775808, -32768, -3.4028235E38, -1.7976931348623157E308, -9999999999.99, "
    "-99999999999999999999999999.99999, '0001-01-01', '1066-10-14 09:00:00.000000001', 'abc', 'ab'",
    "2, 2147483647, 9223372036854775807, 32767, 1.5, 1.0E-300, 9999999999.99, 12345.5, '1899-12-31', "
    "'1899-12-31 23:59:59.999999999', NULL, NULL",
    "3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "4, 0, 2147483648, 0, 0.1, 0.1, 0.05, 0.00001, '1900-01-01', '2024-02-29 13:45:07.123456789', '', ''",
    "5, -1, -2147483649, -1, 0.0, 0.0, -0.01, 1.5, '9999-12-31', '9999-12-31 23:59:59.999999999', "
    "'0123456789012345678901234567890', '12345'",
    "6, 7, 0, 255, 256.0, 1.0E15, 123.40, 0, '2000-02-29', '1970-01-01 00:00:00.0', "
    "'01234567890123456789012345678901', 'x'",
    "7, 65536, 9007199254740993, 128, 65536.0, -0.0, 1.00, 123456789.123456, '1582-10-15', "
    "'1600-03-01 12:00:00.5', NULL, NULL",
};
// Text beyond ASCII, given as parameters: the Driver Manager's conversion of
// 8-bit SQL for a wide driver is not UTF-8.
struct WideText {
    int id;
    const char16_t* t;
    const char16_t* c;
};
const WideText kWideTexts[] = {{2, u"caf\u00e9", u"caf\u00e9"},
                               {7, u"012345678901234567890123456789\u00e9", u"\u00e9\u00e9"}};

struct Binding {
    const char* column;
    SQLSMALLINT cType;
    int precision;  // SQL_C_NUMERIC: the application's precision and scale
    int scale;
    bool indicator = true;
    SQLLEN bufferLength = static_cast<SQLLEN>(kRoom);
};

// The bytes of a value of a fixed-size C type: also the distance between
// two values bound column-wise.
size_t SizeOf(SQLSMALLINT cType) {
    switch (cType) {
        case SQL_C_UTINYINT:
            return 1;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
            return 2;
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_TYPE_DATE:
            return sizeof(SQL_DATE_STRUCT);
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        case SQL_C_NUMERIC:
            return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
            return kRoom;
        default:
            return 8;
    }
}

// The bytes of one value of the binding: text takes its buffer, which is
// also the distance between two values bound column-wise.
size_t ValueBytes(const Binding& b) {
    const bool text = b.cType == SQL_C_CHAR || b.cType == SQL_C_WCHAR;
    return text ? static_cast<size_t>(b.bufferLength) : SizeOf(b.cType);
}

// What one row of a column gave.
struct RowResult {
    std::vector<uint8_t> value;
    SQLLEN indicator;
    SQLUSMALLINT status;

    bool operator==(const RowResult&) const = default;
};

void PrintTo(const RowResult& r, std::ostream* os) {
    *os << "status " << r.status << " indicator " << r.indicator << " bytes";
    for (uint8_t b : r.value) *os << ' ' << static_cast<int>(b);
}

class TypedRowset : public fixture::PlaceStatementTest {
  protected:
    void SetUp() override {
        fixture::PlaceStatementTest::SetUp();
        if (HasFatalFailure()) return;
        Run(kTable);
        for (const char* row : kValues) Run((std::string("INSERT INTO typed VALUES (") + row + ")").c_str());
        for (const WideText& w : kWideTexts) {
            SQLINTEGER id = w.id;
            ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0,
                                       const_cast<char16_t*>(w.t), 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 5, 0,
                                       const_cast<char16_t*>(w.c), 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(
                SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                SQL_SUCCESS);
            Run("UPDATE typed SET t = ?, c = ? WHERE id = ?");
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        }
    }
    void Attr(SQLINTEGER attr, SQLULEN value) {
        ASSERT_EQ(SQLSetStmtAttr(stmt, attr, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS);
    }

    // Binds column 1 as the binding says, `stride` bytes a row (0:
    // column-wise, the values one C type's size apart), the indicators in `ind`.
    void Bind(const Binding& b, uint8_t* data, SQLLEN* ind, SQLLEN stride) {
        SQLFreeStmt(stmt, SQL_UNBIND);
        Attr(SQL_ATTR_ROW_BIND_TYPE, static_cast<SQLULEN>(stride));
        ASSERT_EQ(SQLBindCol(stmt, 1, b.cType, data, b.bufferLength, b.indicator ? ind : nullptr),
                  SQL_SUCCESS);
        if (b.cType != SQL_C_NUMERIC) return;
        SQLHDESC ard = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(b.precision), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(b.scale), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, data, 0), SQL_SUCCESS);
    }

    // Row by row, value by value: a rowset of one row, and a CLOB that makes
    // every row be read on its own.
    std::vector<RowResult> OneByOne(const Binding& b) {
        std::vector<RowResult> rows;
        std::vector<uint8_t> data(kRoom, kFill);
        SQLLEN ind = -999;
        Attr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
        Bind(b, data.data(), &ind, 0);
        Run((std::string("SELECT ") + b.column + ", CAST(NULL AS CLOB(1K)) FROM typed ORDER BY id").c_str());
        for (;;) {
            std::fill(data.begin(), data.end(), kFill);
            ind = -999;
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            const SQLUSMALLINT status = rc == SQL_SUCCESS             ? SQL_ROW_SUCCESS
                                        : rc == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO
                                                                      : SQL_ROW_ERROR;
            if (rc != SQL_SUCCESS) states.push_back(State(stmt));
            rows.push_back({std::vector<uint8_t>(data.begin(),
                                                 data.begin() + static_cast<std::ptrdiff_t>(ValueBytes(b))),
                            ind, status});
            if (rows.size() > kRows) break;
        }
        return rows;
    }

    // Rowsets of kRowset rows, column-wise (stride 0) or row-wise with a
    // bind offset.
    std::vector<RowResult> InRowsets(const Binding& b, bool rowWise) {
        struct Row {
            uint8_t value[kRoom];
            SQLLEN ind;
        };
        constexpr SQLLEN kOffset = sizeof(Row);  // the rows start one row in
        std::vector<Row> rowWiseRows(kRowset + 1);
        std::vector<uint8_t> data(kRoom * kRowset, kFill);
        std::vector<SQLLEN> inds(kRowset, -999);
        SQLULEN fetched = 0;
        std::vector<SQLUSMALLINT> status(kRowset);
        SQLLEN offset = kOffset;
        Attr(SQL_ATTR_ROW_ARRAY_SIZE, kRowset);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, rowWise ? &offset : nullptr, 0),
                  SQL_SUCCESS);
        if (rowWise)
            Bind(b, rowWiseRows[0].value, &rowWiseRows[0].ind, sizeof(Row));
        else
            Bind(b, data.data(), inds.data(), 0);
        Run((std::string("SELECT ") + b.column + " FROM typed ORDER BY id").c_str());
        std::vector<RowResult> rows;
        for (;;) {
            for (Row& r : rowWiseRows) {
                std::memset(r.value, kFill, kRoom);
                r.ind = -999;
            }
            std::fill(data.begin(), data.end(), kFill);
            std::fill(inds.begin(), inds.end(), -999);
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (rc != SQL_SUCCESS) rowsetStates.push_back(State(stmt));
            for (SQLULEN k = 0; k < fetched; ++k) {
                const uint8_t* v = rowWise ? rowWiseRows[k + 1].value : &data[k * ValueBytes(b)];
                const SQLLEN ind = rowWise ? rowWiseRows[k + 1].ind : inds[k];
                rows.push_back({std::vector<uint8_t>(v, v + ValueBytes(b)), ind, status[k]});
            }
            // Nothing written before the offset.
            EXPECT_EQ(rowWiseRows[0].ind, -999);
            if (rows.size() > kRows) break;
        }
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), SQL_SUCCESS);
        return rows;
    }

    std::vector<std::string> states;
    std::vector<std::string> rowsetStates;
};

TEST_P(TypedRowset, RowsetsGiveWhatEachValueGivesAlone) {
    const Binding bindings[] = {
        {"i", SQL_C_SLONG, 0, 0},
        {"i", SQL_C_SSHORT, 0, 0},  // out of range: 22003 for the row
        {"i", SQL_C_SBIGINT, 0, 0},
        {"i", SQL_C_ULONG, 0, 0},
        {"i", SQL_C_DOUBLE, 0, 0},
        {"i", SQL_C_SLONG, 0, 0, false},  // a NULL without an indicator: 22002
        {"b", SQL_C_SBIGINT, 0, 0},
        {"b", SQL_C_SLONG, 0, 0},
        {"b", SQL_C_NUMERIC, 19, 0},
        {"b", SQL_C_DOUBLE, 0, 0},
        {"s", SQL_C_SHORT, 0, 0},
        {"s", SQL_C_UTINYINT, 0, 0},
        {"s", SQL_C_SLONG, 0, 0},
        {"r", SQL_C_FLOAT, 0, 0},
        {"r", SQL_C_DOUBLE, 0, 0},
        {"f", SQL_C_DOUBLE, 0, 0},
        {"f", SQL_C_FLOAT, 0, 0},
        {"f", SQL_C_SLONG, 0, 0},  // fractions cut: 01S07
        {"d", SQL_C_NUMERIC, 12, 2},
        {"d", SQL_C_NUMERIC, 12, 1},
        {"d", SQL_C_NUMERIC, 5, 2},
        {"d", SQL_C_NUMERIC, 0, 3},
        {"d", SQL_C_DOUBLE, 0, 0},
        {"d", SQL_C_SLONG, 0, 0},
        {"w", SQL_C_NUMERIC, 31, 5},
        {"w", SQL_C_NUMERIC, 38, 7},
        {"w", SQL_C_DOUBLE, 0, 0},
        {"dt", SQL_C_TYPE_DATE, 0, 0},
        {"dt", SQL_C_TYPE_TIMESTAMP, 0, 0},
        {"ts", SQL_C_TYPE_TIMESTAMP, 0, 0},
        {"ts", SQL_C_TIMESTAMP, 0, 0},
        {"ts", SQL_C_TYPE_DATE, 0, 0},  // the time of day cut: 01S07
        // Text beyond ASCII, empty, a value that just fits with its
        // terminator, one a byte longer (01004), one cut before a character
        // of two bytes; CHAR padded with blanks; a number as text.
        {"t", SQL_C_CHAR, 0, 0},
        {"c", SQL_C_CHAR, 0, 0},
        {"i", SQL_C_CHAR, 0, 0},
        {"s", SQL_C_CHAR, 0, 0},
        {"i", SQL_C_WCHAR, 0, 0},
        // Numbers whose text fits with its terminator beside ones that do
        // not (22003), as 8-bit and as wide text.
        {"i", SQL_C_CHAR, 0, 0, true, 6},
        {"i", SQL_C_WCHAR, 0, 0, true, 12},
        {"s", SQL_C_WCHAR, 0, 0, true, 5},
    };
    for (const Binding& b : bindings) {
        for (bool rowWise : {false, true}) {
            SCOPED_TRACE(std::string(b.column) + " as C type " + std::to_string(b.cType) + " (" +
                         std::to_string(b.precision) + "," + std::to_string(b.scale) + ")" +
                         (b.indicator ? "" : " without indicator") +
                         (rowWise ? ", row-wise" : ", column-wise"));
            states.clear();
            rowsetStates.clear();
            const std::vector<RowResult> alone = OneByOne(b);
            const std::vector<RowResult> rowsets = InRowsets(b, rowWise);
            ASSERT_EQ(alone.size(), static_cast<size_t>(kRows));
            ASSERT_EQ(rowsets.size(), alone.size());
            for (size_t r = 0; r < alone.size(); ++r) EXPECT_EQ(rowsets[r], alone[r]) << "row " << r + 1;
            // Each rowset's diagnostic is one a row of it gave alone.
            for (const std::string& st : rowsetStates)
                EXPECT_NE(std::find(states.begin(), states.end(), st), states.end()) << st;
            EXPECT_EQ(rowsetStates.empty(), states.empty());
        }
    }
}

// NULLs of several bound columns in one rowset: each gives its indicator
// alone (a length bound apart is left as it was, the value untouched), a
// row whose every value is NULL or went out whole is complete, and a NULL
// with no indicator puts its row alone in error (22002).
TEST_P(TypedRowset, NullsGiveTheirIndicatorAlone) {
    struct Column {
        const char* name;
        SQLSMALLINT cType;
        SQLLEN size;
        bool indicator;
        bool lengthApart;  // SQL_DESC_OCTET_LENGTH_PTR not the indicator's
    };
    const Column columns[] = {
        {"i", SQL_C_SLONG, sizeof(SQLINTEGER), true, true},
        {"d", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), true, false},
        {"f", SQL_C_DOUBLE, sizeof(double), true, false},
        {"ts", SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), true, false},
        {"t", SQL_C_CHAR, 40, true, true},
        {"dt", SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT), false, false},
    };
    constexpr size_t kColumns = sizeof columns / sizeof columns[0];
    // The table twice in one rowset: rows on either side of eight.
    constexpr size_t kTwice = 2 * kRows;
    std::vector<uint8_t> data[kColumns];
    std::vector<SQLLEN> ind[kColumns], len[kColumns];
    std::vector<SQLUSMALLINT> status(kTwice);
    SQLULEN fetched = 0;
    Attr(SQL_ATTR_ROW_ARRAY_SIZE, kTwice);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    for (size_t c = 0; c < kColumns; ++c) {
        const Column& col = columns[c];
        const auto n = static_cast<SQLUSMALLINT>(c + 1);
        data[c].assign(kTwice * static_cast<size_t>(col.size), kFill);
        ind[c].assign(kTwice, -999);
        len[c].assign(kTwice, -999);
        ASSERT_EQ(
            SQLBindCol(stmt, n, col.cType, data[c].data(), col.size, col.indicator ? ind[c].data() : nullptr),
            SQL_SUCCESS);
        if (col.lengthApart) {
            ASSERT_EQ(SQLSetDescField(ard, n, SQL_DESC_OCTET_LENGTH_PTR, len[c].data(), 0), SQL_SUCCESS);
        }
        if (col.cType == SQL_C_NUMERIC) {
            ASSERT_EQ(SQLSetDescField(ard, n, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(12), 0),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLSetDescField(ard, n, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLSetDescField(ard, n, SQL_DESC_DATA_PTR, data[c].data(), 0), SQL_SUCCESS);
        }
    }
    Run("SELECT i, d, f, ts, CASE WHEN id IN (2, 5) THEN NULL ELSE t END, dt FROM typed, (VALUES 1, 2) AS "
        "v(k) "
        "ORDER BY k, id");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(stmt), "22002");
    ASSERT_EQ(fetched, static_cast<SQLULEN>(kTwice));
    // Table row 3 is all NULL; the text is NULL in rows 2 and 5 as well.
    for (size_t r = 0; r < kTwice; ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        const size_t id = r % kRows + 1;
        const bool allNull = id == 3;
        EXPECT_EQ(status[r], allNull ? SQL_ROW_ERROR : SQL_ROW_SUCCESS);
        for (size_t c = 0; c + 1 < kColumns; ++c) {
            const Column& col = columns[c];
            const bool isNull = allNull || (c == 4 && (id == 2 || id == 5));
            const uint8_t* v = &data[c][r * static_cast<size_t>(col.size)];
            SCOPED_TRACE(col.name);
            if (isNull) {
                EXPECT_EQ(ind[c][r], SQL_NULL_DATA);
                EXPECT_EQ(len[c][r], -999);
                EXPECT_TRUE(std::all_of(v, v + col.size, [](uint8_t b) { return b == kFill; }));
            } else if (col.lengthApart) {
                EXPECT_EQ(ind[c][r], 0);
                EXPECT_EQ(len[c][r], col.cType == SQL_C_CHAR
                                         ? static_cast<SQLLEN>(strlen(reinterpret_cast<const char*>(v)))
                                         : col.size);
            } else {
                EXPECT_EQ(ind[c][r], col.size);
            }
        }
    }
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(LibrariesAndServers, TypedRowset, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
