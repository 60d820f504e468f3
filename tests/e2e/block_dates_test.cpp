// Dates, times and timestamps read ahead in blocks give what the same values
// give read one at a time (a CLOB in the result makes the rows take that
// way, each value through the JDBC driver's own getter), as text and as
// structures, over several blocks and NULLs: through the Driver Manager and
// from the driver loaded directly, with both libraries, embedded and through
// a network server, whose client the block reader hands a calendar of its
// own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/direct_api.h"

namespace {

constexpr SQLULEN kRowset = 3;  // three blocks, the last short
constexpr SQLLEN kText = 40;
// The column pairs of the SELECT: each of d, t, ts as text, then as its structure.
constexpr int kPairs = 3;
constexpr SQLSMALLINT kStructTypes[kPairs] = {SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP};
constexpr const char* kSelect = "SELECT d, t, ts, d, t, ts FROM dates ORDER BY id";
constexpr const char* kSelectOneByOne =
    "SELECT d, t, ts, d, t, ts, CAST(NULL AS CLOB) FROM dates ORDER BY id";

// Calendar edges: the first year, the Julian calendar and its last day,
// the years java.util.Date reads apart, the second before 1970, a local
// time some zones skip, the last instant.
const char* const kRows[] = {
    "1, '0001-01-01', '00:00:00', '0001-01-01 00:00:00.0'",
    "2, '1066-10-14', '09:00:00', '1066-10-14 09:00:00.000000001'",
    "3, '1582-10-15', '12:00:00', '1582-10-04 23:59:59.999999999'",
    "4, '1899-12-31', '23:59:59', '1899-12-31 23:59:59.5'",
    "5, NULL, NULL, NULL",
    "6, '1970-01-01', '00:00:01', '1969-12-31 23:59:59.999'",
    "7, '2024-02-29', '13:45:07', '2024-03-31 02:30:00'",
    "8, '9999-12-31', '23:59:59', '9999-12-31 23:59:59.999999999'",
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

struct Case {
    fixture::Place place;
    bool direct;  // the driver's exports, without the Driver Manager
};

void PrintTo(const Case& c, std::ostream* os) {
    fixture::PrintTo(c.place, os);
    *os << (c.direct ? " direct" : " through the Driver Manager");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return fixture::LibraryName(info.param.place.lib) +
           (info.param.place.network ? "_network" : "_embedded") + (info.param.direct ? "_direct" : "_dm");
}

// One row as the application received it: the text values (with their
// indicators) and the structures' bytes.
struct Row {
    std::string text[kPairs];
    SQLLEN textInd[kPairs];
    std::vector<uint8_t> bytes[kPairs];
    SQLLEN bytesInd[kPairs];

    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    for (int c = 0; c < kPairs; ++c) *os << "[" << r.text[c] << " ind " << r.textInd[c] << "] ";
    for (int c = 0; c < kPairs; ++c) {
        *os << "{ind " << r.bytesInd[c];
        for (uint8_t b : r.bytes[c]) *os << ' ' << static_cast<int>(b);
        *os << "} ";
    }
}

size_t StructSize(SQLSMALLINT type) {
    return type == SQL_C_TYPE_DATE   ? sizeof(SQL_DATE_STRUCT)
           : type == SQL_C_TYPE_TIME ? sizeof(SQL_TIME_STRUCT)
                                     : sizeof(SQL_TIMESTAMP_STRUCT);
}

class BlockDates : public ::testing::TestWithParam<Case> {
  protected:
    fixture::Calls api;
    std::unique_ptr<fixture::DerbyPlace> place;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        place = std::make_unique<fixture::DerbyPlace>(GetParam().place);
        if (!place->up()) GTEST_SKIP() << "the Derby network server did not start";
        if (GetParam().direct) {
            ASSERT_TRUE(api.Load(GetParam().place.lib)) << dlerror();
        }
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(api.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(api.Connect(dbc, place->Connect()))) << api.AllRecords(SQL_HANDLE_DBC, dbc);
        SQLHSTMT st = Stmt();
        Run(st, "CREATE TABLE dates (id INTEGER, d DATE, t TIME, ts TIMESTAMP)");
        for (const char* row : kRows) Run(st, std::string("INSERT INTO dates VALUES (") + row + ")");
        api.freeHandle(SQL_HANDLE_STMT, st);
    }
    void TearDown() override {
        if (dbc != SQL_NULL_HDBC) {
            api.disconnect(dbc);
            api.freeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) api.freeHandle(SQL_HANDLE_ENV, env);
    }
    SQLHSTMT Stmt() {
        SQLHSTMT st = SQL_NULL_HSTMT;
        EXPECT_EQ(api.allocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
        return st;
    }
    void Run(SQLHSTMT st, const std::string& sql) {
        api.freeStmt(st, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(api.Exec(st, sql))) << sql << ": " << api.AllRecords(SQL_HANDLE_STMT, st);
    }

    // Every row read in rowsets of kRowset, every column bound.
    std::vector<Row> InBlocks() {
        SQLHSTMT st = Stmt();
        SQLULEN fetched = 0;
        EXPECT_EQ(api.setStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(api.setStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        std::vector<char> text[kPairs];
        std::vector<uint8_t> bytes[kPairs];
        std::vector<SQLLEN> textInd[kPairs], bytesInd[kPairs];
        for (int c = 0; c < kPairs; ++c) {
            const size_t size = StructSize(kStructTypes[c]);
            text[c].assign(kRowset * kText, 'x');
            bytes[c].assign(kRowset * size, 0xCC);
            textInd[c].assign(kRowset, 0);
            bytesInd[c].assign(kRowset, 0);
            EXPECT_EQ(api.bindCol(st, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, text[c].data(), kText,
                                  textInd[c].data()),
                      SQL_SUCCESS);
            EXPECT_EQ(api.bindCol(st, static_cast<SQLUSMALLINT>(kPairs + c + 1), kStructTypes[c],
                                  bytes[c].data(), static_cast<SQLLEN>(size), bytesInd[c].data()),
                      SQL_SUCCESS);
        }
        std::vector<Row> rows;
        Run(st, kSelect);
        for (SQLRETURN rc; (rc = api.fetch(st)) != SQL_NO_DATA;) {
            EXPECT_EQ(rc, SQL_SUCCESS) << api.AllRecords(SQL_HANDLE_STMT, st);
            if (!SQL_SUCCEEDED(rc)) break;
            for (SQLULEN r = 0; r < fetched; ++r) {
                Row row{};
                for (int c = 0; c < kPairs; ++c) {
                    const size_t size = StructSize(kStructTypes[c]);
                    row.textInd[c] = textInd[c][r];
                    if (textInd[c][r] >= 0) row.text[c] = &text[c][r * kText];
                    row.bytesInd[c] = bytesInd[c][r];
                    if (bytesInd[c][r] >= 0)
                        row.bytes[c].assign(&bytes[c][r * size], &bytes[c][r * size] + size);
                }
                rows.push_back(row);
            }
        }
        api.freeHandle(SQL_HANDLE_STMT, st);
        return rows;
    }

    // Every row fetched alone, every value by SQLGetData.
    std::vector<Row> OneByOne() {
        SQLHSTMT st = Stmt();
        std::vector<Row> rows;
        Run(st, kSelectOneByOne);
        for (SQLRETURN rc; (rc = api.fetch(st)) != SQL_NO_DATA;) {
            EXPECT_EQ(rc, SQL_SUCCESS) << api.AllRecords(SQL_HANDLE_STMT, st);
            if (!SQL_SUCCEEDED(rc)) break;
            Row row{};
            for (int c = 0; c < kPairs; ++c) {
                char text[kText];
                memset(text, 'x', sizeof text);
                EXPECT_TRUE(SQL_SUCCEEDED(api.getData(st, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, text,
                                                      kText, &row.textInd[c])));
                if (row.textInd[c] >= 0) row.text[c] = text;
                const size_t size = StructSize(kStructTypes[c]);
                std::vector<uint8_t> bytes(size, 0xCC);
                EXPECT_TRUE(
                    SQL_SUCCEEDED(api.getData(st, static_cast<SQLUSMALLINT>(kPairs + c + 1), kStructTypes[c],
                                              bytes.data(), static_cast<SQLLEN>(size), &row.bytesInd[c])));
                if (row.bytesInd[c] >= 0) row.bytes[c] = bytes;
            }
            rows.push_back(row);
        }
        api.freeHandle(SQL_HANDLE_STMT, st);
        return rows;
    }
};

TEST_P(BlockDates, BlocksGiveWhatOneByOneGives) {
    const std::vector<Row> alone = OneByOne();
    const std::vector<Row> blocks = InBlocks();
    ASSERT_EQ(alone.size(), kRowCount);
    ASSERT_EQ(blocks.size(), alone.size());
    for (size_t r = 0; r < alone.size(); ++r) EXPECT_EQ(blocks[r], alone[r]) << "row " << r + 1;
    // And what the application wrote, not only the same on both ways.
    EXPECT_EQ(blocks[1].text[2], "1066-10-14 09:00:00.000000001");
    EXPECT_EQ(blocks[3].text[2], "1899-12-31 23:59:59.500000000");
    EXPECT_EQ(blocks[4].textInd[0], SQL_NULL_DATA);
    EXPECT_EQ(blocks[5].text[2], "1969-12-31 23:59:59.999000000");
    EXPECT_EQ(blocks[7].text[0], "9999-12-31");
    EXPECT_EQ(blocks[7].text[1], "23:59:59");
}

// Runs of values on one day, each in one block: the day's fields worked
// out for a value serve only the values of the same local day (from its
// first millisecond up to the next day's), before 1970 as after, and a
// value outside the years read that way changes nothing for the next.
TEST_P(BlockDates, EachValueOfADayRunGetsItsOwnFields) {
    struct Value {
        const char* ts;
        const char* d;  // nullptr: NULL
    };
    const Value values[] = {
        {"2024-03-30 23:59:59.999999999", "2024-03-30"}, {"2024-03-31 00:00:00.000000000", "2024-03-31"},
        {"2024-03-31 12:34:56.500000000", "2024-04-01"}, {"2024-04-01 00:00:01.000000000", nullptr},
        {"1969-12-31 23:59:59.999000000", "1969-12-31"}, {"1970-01-01 00:00:00.000000000", "1970-01-01"},
        {"1969-12-30 23:59:59.000000000", "1969-12-31"}, {"0001-01-01 10:00:00.000000000", "9999-12-31"},
        {"9999-12-31 23:59:59.000000000", "2024-03-31"}, {"2024-03-31 23:59:59.000000000", "2024-03-31"},
        {"2024-04-01 00:00:00.000000000", "2024-04-01"},
    };
    constexpr SQLULEN kRows = sizeof values / sizeof values[0];
    SQLHSTMT st = Stmt();
    Run(st, "CREATE TABLE days (id INTEGER, ts TIMESTAMP, d DATE)");
    for (SQLULEN i = 0; i < kRows; ++i)
        Run(st, "INSERT INTO days VALUES (" + std::to_string(i) + ", '" + values[i].ts + "', " +
                    (values[i].d != nullptr ? std::string("'") + values[i].d + "'" : std::string("NULL")) +
                    ")");
    SQLULEN fetched = 0;
    ASSERT_EQ(api.setStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0),
              SQL_SUCCESS);
    ASSERT_EQ(api.setStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    std::vector<char> ts(kRows * kText, 'x'), d(kRows * kText, 'x');
    std::vector<SQLLEN> tsInd(kRows), dInd(kRows);
    ASSERT_EQ(api.bindCol(st, 1, SQL_C_CHAR, ts.data(), kText, tsInd.data()), SQL_SUCCESS);
    ASSERT_EQ(api.bindCol(st, 2, SQL_C_CHAR, d.data(), kText, dInd.data()), SQL_SUCCESS);
    Run(st, "SELECT ts, d FROM days ORDER BY id");
    ASSERT_EQ(api.fetch(st), SQL_SUCCESS) << api.AllRecords(SQL_HANDLE_STMT, st);
    ASSERT_EQ(fetched, kRows);
    for (SQLULEN i = 0; i < kRows; ++i) {
        EXPECT_EQ(std::string(&ts[i * kText]), values[i].ts) << "row " << i;
        if (values[i].d == nullptr)
            EXPECT_EQ(dInd[i], SQL_NULL_DATA) << "row " << i;
        else
            EXPECT_EQ(std::string(&d[i * kText]), values[i].d) << "row " << i;
    }
    api.freeHandle(SQL_HANDLE_STMT, st);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const fixture::Place& p : fixture::kPlaces)
        for (bool direct : {false, true}) cases.push_back({p, direct});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, BlockDates, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
