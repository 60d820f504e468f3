// DECIMAL columns of several precisions and scales fetched through the
// Driver Manager, with both libraries, against embedded Derby and a Derby
// network server: bound as SQL_C_NUMERIC at a precision and scale of the
// application's (zero, negative values, 31 digits, scale 0 and scale equal
// to the precision, NULL, values wider than the bound precision or scale),
// and bound as SQL_C_CHAR in a rowset of several rows, where every value
// reads as its plain decimal text.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

// Same order as the columns of kText and of the CREATE TABLE below, so column c of a fetched row
// is checked against kText[r][c].
constexpr const char* kColumns = "p5, p12, p31, s31, s18, p31s10";
// Rows 1..5 of every column, as plain decimal text ("" for NULL).
const char* const kText[5][6] = {
    {"0", "0.00", "0", "0.0000000000000000000000000000000", "0.000000000000000000", "0.0000000000"},
    {"-12345", "-1234567890.12", "-9999999999999999999999999999999", "-0.9999999999999999999999999999999",
     "-0.123456789012345678", "-123456789012345678901.0000000001"},
    {"99999", "0.05", "1234567890123456789", "0.0000000000000000000000000000001", "0.000000000000000001",
     "0.0000000001"},
    {"", "", "", "", "", ""},
    {"7", "12.30", "999999999999999999", "0.1000000000000000000000000000000", "0.999999999999999999",
     "12345678901234567.8000000000"},
};

// Each test gets a fresh table nums with ids 1 to 5, one row per row of kText; Run and stmt come
// from the base fixture.
class DecimalFetch : public fixture::PlaceStatementTest {
  protected:
    void SetUp() override {
        fixture::PlaceStatementTest::SetUp();
        // Makes no table when the base SetUp failed fatally; that failure is already recorded.
        if (HasFatalFailure()) return;
        Run("CREATE TABLE nums (id INTEGER, p5 DECIMAL(5,0), p12 DECIMAL(12,2), p31 DECIMAL(31,0), "
            "s31 DECIMAL(31,31), s18 DECIMAL(18,18), p31s10 DECIMAL(31,10))");
        for (int row = 0; row < 5; ++row) {
            std::string insert = "INSERT INTO nums VALUES (" + std::to_string(row + 1);
            // An empty text becomes the literal NULL and the others go in unquoted as numeric
            // literals, so row 4 inserts "(4, NULL, NULL, NULL, NULL, NULL, NULL)".
            for (const char* v : kText[row]) insert += std::string(", ") + (*v != 0 ? v : "NULL");
            Run((insert + ")").c_str());
        }
    }
};

// The magnitude of a SQL_NUMERIC_STRUCT as decimal digits.
std::string Magnitude(const SQL_NUMERIC_STRUCT& n) {
    // SQL_NUMERIC_STRUCT keeps its magnitude little-endian in val; reading from the last byte down
    // builds it as one 128-bit integer, e.g. val[1] = 0x30 and val[0] = 0x39 give 0x3039 = 12345.
    // Thirty-one nines fits, since 10^31 is below 2^128.
    unsigned __int128 v = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) v = (v << 8) | n.val[i];
    std::string digits;
    // A do/while so that a zero magnitude still yields "0" rather than an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

TEST_P(DecimalFetch, BoundAsNumericAtTheApplicationsPrecisionAndScale) {
    // One fetch of one row of one column bound at (precision, scale); sign follows ODBC, 1 for
    // positive or zero and 0 for negative. magnitude is not read for SQL_ERROR cases.
    struct Case {
        const char* column;
        int id;
        int precision;
        int scale;
        SQLRETURN rc;
        const char* state;      // "" when none
        const char* magnitude;  // nullptr: SQL_NULL_DATA
        int sign;
    };
    // Magnitudes are the unscaled digits at the bound scale. For example, p12 row 2 is
    // -1234567890.12: at (12,2) that is 123456789012 with sign 0. At (12,0) it is 1234567890 and
    // 01S07. At (10,2) it needs 12 digits, so 22003. Row 5's 12.30 at scale 4 is 123000.
    const Case cases[] = {
        {"p12", 1, 12, 2, SQL_SUCCESS, "", "0", 1},
        {"p5", 2, 5, 0, SQL_SUCCESS, "", "12345", 0},
        {"p5", 3, 5, 0, SQL_SUCCESS, "", "99999", 1},
        {"p12", 2, 12, 2, SQL_SUCCESS, "", "123456789012", 0},
        {"p12", 3, 12, 2, SQL_SUCCESS, "", "5", 1},
        {"p12", 5, 12, 4, SQL_SUCCESS, "", "123000", 1},
        // Fraction digits the bound scale has no room for are cut.
        {"p12", 2, 12, 0, SQL_SUCCESS_WITH_INFO, "01S07", "1234567890", 0},
        {"p12", 3, 12, 1, SQL_SUCCESS_WITH_INFO, "01S07", "0", 1},
        // Whole digits beyond the bound precision: out of range.
        {"p12", 2, 5, 2, SQL_ERROR, "22003", "", 0},
        {"p5", 3, 4, 0, SQL_ERROR, "22003", "", 0},
        {"p12", 2, 10, 2, SQL_ERROR, "22003", "", 0},  // 1234567890.12 needs 12 digits
        {"p31", 2, 31, 0, SQL_SUCCESS, "", "9999999999999999999999999999999", 0},
        {"p31", 3, 31, 0, SQL_SUCCESS, "", "1234567890123456789", 1},
        {"p31", 5, 18, 0, SQL_SUCCESS, "", "999999999999999999", 1},
        {"s31", 2, 31, 31, SQL_SUCCESS, "", "9999999999999999999999999999999", 0},
        {"s31", 3, 31, 31, SQL_SUCCESS, "", "1", 1},
        {"s31", 3, 31, 30, SQL_SUCCESS_WITH_INFO, "01S07", "0", 1},
        {"s18", 2, 18, 18, SQL_SUCCESS, "", "123456789012345678", 0},
        {"s18", 3, 18, 18, SQL_SUCCESS, "", "1", 1},
        {"s18", 5, 18, 17, SQL_SUCCESS_WITH_INFO, "01S07", "99999999999999999", 1},
        {"p31s10", 2, 31, 10, SQL_SUCCESS, "", "1234567890123456789010000000001", 0},
        {"p31s10", 3, 31, 10, SQL_SUCCESS, "", "1", 1},
        {"p31s10", 5, 31, 2, SQL_SUCCESS, "", "1234567890123456780", 1},
        {"p5", 4, 5, 0, SQL_SUCCESS, "", nullptr, 1},
        {"s31", 4, 31, 31, SQL_SUCCESS, "", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " row " + std::to_string(c.id) + " as (" +
                     std::to_string(c.precision) + "," + std::to_string(c.scale) + ")");
        // Closes the previous case's cursor and drops its binding, so each case starts from an
        // unbound column 1.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQL_NUMERIC_STRUCT num{};
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_NUMERIC, &num, sizeof num, &ind), SQL_SUCCESS);
        SQLHDESC ard = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        // Precision and scale are set after SQLBindCol because binding SQL_C_NUMERIC puts the
        // record's precision and scale back to the driver's defaults.
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(c.precision), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(c.scale), 0),
                  SQL_SUCCESS);
        // Setting precision or scale leaves the record unbound under ODBC's descriptor rules, so
        // the data pointer is set again last; that also has the record checked as a whole.
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &num, 0), SQL_SUCCESS);
        const std::string sql =
            std::string("SELECT ") + c.column + " FROM nums WHERE id = " + std::to_string(c.id);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLFetch(stmt), c.rc) << Diag(SQL_HANDLE_STMT, stmt);
        // The SQLSTATE is only read when a diagnostic record is expected; a plain SQL_SUCCESS must
        // match the empty state.
        EXPECT_EQ(c.rc == SQL_SUCCESS ? "" : State(stmt), c.state);
        // A failed conversion leaves nothing in num worth checking.
        if (c.rc == SQL_ERROR) continue;
        if (c.magnitude == nullptr) {
            EXPECT_EQ(ind, SQL_NULL_DATA);
            continue;
        }
        EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof num));
        EXPECT_EQ(Magnitude(num), c.magnitude);
        EXPECT_EQ(num.sign, c.sign);
        // The struct carries the precision and scale bound by the application, not the column's
        // declared ones.
        EXPECT_EQ(num.precision, c.precision);
        EXPECT_EQ(num.scale, c.scale);
    }
}

// Every row in one rowset; read in one block, and value by value (which a
// CLOB column in the result makes the rows take), the text is the same.
TEST_P(DecimalFetch, RowsetAsTextGivesThePlainDecimal) {
    // kWidth holds the longest text with its terminator: s31 row 2, "-0." and 31 nines, is 34
    // characters.
    constexpr int kRows = 5, kCols = 6, kWidth = 48;
    SQLULEN fetched = 0;
    SQLUSMALLINT status[kRows] = {};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    // The default column-wise binding puts column c's five values in one block of kRows*kWidth
    // bytes, with row r at r*kWidth. For example, column 2 row 3 starts at (1*5+2)*48 = 336, and
    // its length is at ind[1*5+2].
    std::vector<char> text(static_cast<size_t>(kCols) * kRows * kWidth);
    std::vector<SQLLEN> ind(static_cast<size_t>(kCols) * kRows);
    for (int c = 0; c < kCols; ++c)
        ASSERT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, &text[c * kRows * kWidth],
                             kWidth, &ind[c * kRows]),
                  SQL_SUCCESS);
    // The second pass adds a seventh, unbound CLOB column; the bindings and rowset attributes set
    // above serve both passes.
    for (const char* tail : {"", ", CAST(NULL AS CLOB(1K))"}) {
        SCOPED_TRACE(*tail != 0 ? "value by value" : "in one block");
        // Only the previous pass's cursor is closed; the column bindings stay.
        SQLFreeStmt(stmt, SQL_CLOSE);
        const std::string sql = std::string("SELECT ") + kColumns + tail + " FROM nums ORDER BY id";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        // The array size equals the row count, so one fetch returns all five rows.
        ASSERT_EQ(fetched, static_cast<SQLULEN>(kRows));
        for (int r = 0; r < kRows; ++r) {
            EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
            for (int c = 0; c < kCols; ++c) {
                SCOPED_TRACE("row " + std::to_string(r + 1) + " column " + std::to_string(c + 1));
                const std::string want = kText[r][c];
                const SQLLEN got = ind[c * kRows + r];
                if (want.empty()) {
                    EXPECT_EQ(got, SQL_NULL_DATA);
                    continue;
                }
                EXPECT_EQ(got, static_cast<SQLLEN>(want.size()));
                EXPECT_EQ(std::string(&text[(c * kRows + r) * kWidth]), want);
            }
        }
        // All rows were taken in the first rowset, so nothing is left.
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    }
}

// Each test runs once per entry of fixture::kPlaces, named by fixture::PlaceName.
INSTANTIATE_TEST_SUITE_P(LibrariesAndServers, DecimalFetch, ::testing::ValuesIn(fixture::kPlaces),
                         fixture::PlaceName);

}  // namespace
