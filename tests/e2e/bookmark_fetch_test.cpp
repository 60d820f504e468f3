// The bookmark column bound, or read with SQLGetData, on each kind of
// cursor: a cursor that has bookmarks (static, keyset-driven) writes each
// row's bookmark with its values; one that has none (forward-only, dynamic)
// refuses the fetch or the read (HYC00), whether the rowset holds one row or
// more, bound column-wise or row-wise, through SQLFetch, SQLFetchScroll or
// SQLExtendedFetch. Never does a call succeed and leave the bookmark's
// buffer as it was. Through the Driver Manager and loaded directly, both
// libraries.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "fixtures/call_ways.h"

namespace {

SQLPOINTER P(SQLULEN v) {
    return reinterpret_cast<SQLPOINTER>(v);
}

class BookmarkFetch : public fixture::WayTest {
  protected:
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    void SetUp() override {
        WayTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(calls.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        for (const char* sql :
             {"CREATE TABLE t (k INTEGER PRIMARY KEY)", "INSERT INTO t VALUES (1), (2), (3)"})
            ASSERT_TRUE(SQL_SUCCEEDED(calls.Exec(stmt, sql))) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
    }
    void TearDown() override {
        if (stmt != SQL_NULL_HSTMT) calls.freeHandle(SQL_HANDLE_STMT, stmt);
        WayTest::TearDown();
    }
    // A fresh statement with bookmarks on over the table's rows in key
    // order, as a cursor of `type` with `rows` rows a rowset.
    void Open(SQLULEN type, SQLULEN rows) {
        calls.freeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(calls.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0), SQL_SUCCESS);
        ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
        ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(rows), 0), SQL_SUCCESS);
        ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ROWSET_SIZE, P(rows), 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(calls.Exec(stmt, "SELECT k FROM t ORDER BY k")))
            << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        SQLULEN taken = 0;
        ASSERT_EQ(calls.getStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &taken, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(taken, type) << "the cursor type asked for";
    }
};

struct Kind {
    const char* name;
    SQLULEN type;
    bool marked;  // its rows have bookmarks
};

constexpr Kind kKinds[] = {{"forward-only", SQL_CURSOR_FORWARD_ONLY, false},
                           {"static", SQL_CURSOR_STATIC, true},
                           {"keyset-driven", SQL_CURSOR_KEYSET_DRIVEN, true},
                           {"dynamic", SQL_CURSOR_DYNAMIC, false}};

// Column 0 bound: the fetch writes each row's bookmark (the rows' numbers
// here), or fails; a bookmark buffer left as it was never comes with
// success.
TEST_P(BookmarkFetch, ABoundBookmarkIsWrittenOrTheFetchFails) {
    struct Fetch {
        const char* name;
        SQLULEN rows;
        bool rowWise;  // bound row-wise, else column-wise
        std::function<SQLRETURN(SQLHSTMT)> call;
    };
    SQLULEN fetched = 0;
    SQLUSMALLINT statuses[3] = {};
    auto plain = [&](SQLHSTMT s) { return calls.fetch(s); };
    auto extended = [&](SQLHSTMT s) { return calls.extendedFetch(s, SQL_FETCH_NEXT, 0, &fetched, statuses); };
    const Fetch fetches[] = {
        {"SQLFetch, one row", 1, false, plain},
        {"SQLFetch, two rows", 2, false, plain},
        {"SQLFetchScroll, one row", 1, false,
         [&](SQLHSTMT s) { return calls.fetchScroll(s, SQL_FETCH_NEXT, 0); }},
        {"SQLExtendedFetch, one row", 1, false, extended},
        {"SQLFetch, three rows bound row-wise", 3, true, plain},
        {"SQLExtendedFetch, three rows bound row-wise", 3, true, extended},
    };
    // Row-wise, a row's values lie together.
    struct Bound {
        SQLBIGINT mark;
        SQLLEN markLen;
        SQLINTEGER key;
    };
    for (const Kind& kind : kKinds) {
        for (const Fetch& fetch : fetches) {
            SCOPED_TRACE(std::string(kind.name) + ", " + fetch.name);
            Open(kind.type, fetch.rows);
            SQLBIGINT marks[3] = {-7, -7, -7};
            SQLLEN markLen[3] = {-9, -9, -9};
            SQLINTEGER keys[3] = {};
            Bound bound[3] = {{-7, -9, 0}, {-7, -9, 0}, {-7, -9, 0}};
            SQLBIGINT* mark0 = fetch.rowWise ? &bound[0].mark : marks;
            SQLLEN* len0 = fetch.rowWise ? &bound[0].markLen : markLen;
            SQLINTEGER* key0 = fetch.rowWise ? &bound[0].key : keys;
            if (fetch.rowWise) {
                ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, P(sizeof(Bound)), 0), SQL_SUCCESS);
            }
            ASSERT_EQ(calls.bindCol(stmt, 0, SQL_C_VARBOOKMARK, mark0, sizeof marks[0], len0), SQL_SUCCESS)
                << calls.AllRecords(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(calls.bindCol(stmt, 1, SQL_C_SLONG, key0, 0, nullptr), SQL_SUCCESS);
            const SQLRETURN rc = fetch.call(stmt);
            if (kind.marked) {
                ASSERT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
                for (SQLULEN r = 0; r < fetch.rows; ++r) {
                    EXPECT_EQ(fetch.rowWise ? bound[r].mark : marks[r], static_cast<SQLBIGINT>(r + 1))
                        << "row " << r + 1;
                    EXPECT_EQ(fetch.rowWise ? bound[r].markLen : markLen[r], 8) << "row " << r + 1;
                    EXPECT_EQ(fetch.rowWise ? bound[r].key : keys[r], static_cast<SQLINTEGER>(r + 1))
                        << "row " << r + 1;
                }
            } else {
                EXPECT_EQ(rc, SQL_ERROR) << "bookmark buffer " << *mark0 << ", length " << *len0;
                EXPECT_EQ(calls.State(SQL_HANDLE_STMT, stmt), "HYC00")
                    << calls.AllRecords(SQL_HANDLE_STMT, stmt);
            }
        }
    }
}

// SQLGetData on column 0 reads the current row's bookmark where the cursor
// has bookmarks, and is refused (HYC00) where it has none, the row's values
// still read.
TEST_P(BookmarkFetch, ReadingTheBookmarkGivesItOrIsRefused) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Open(kind.type, 1);
        ASSERT_EQ(calls.fetch(stmt), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(calls.fetch(stmt), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        SQLBIGINT mark = -7;
        SQLLEN len = -9;
        const SQLRETURN rc = calls.getData(stmt, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &len);
        if (kind.marked) {
            EXPECT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(mark, 2);
            EXPECT_EQ(len, 8);
        } else {
            EXPECT_EQ(rc, SQL_ERROR) << "bookmark " << mark << ", length " << len;
            EXPECT_EQ(calls.State(SQL_HANDLE_STMT, stmt), "HYC00") << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        }
        SQLINTEGER key = 0;
        EXPECT_EQ(calls.getData(stmt, 1, SQL_C_SLONG, &key, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(key, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, BookmarkFetch, ::testing::ValuesIn(fixture::kWays), fixture::WayName);

}  // namespace
