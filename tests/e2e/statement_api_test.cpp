// The statement calls against ODBC's own rules where the sizes and states
// they keep matter: SQL_ROWSET_SIZE and SQL_ATTR_ROW_ARRAY_SIZE kept apart,
// 64-bit sizes kept whole or refused, with guard words around every buffer
// the application hands over (nothing is written past what the sizes
// declare). Through the Driver Manager with both libraries, embedded and
// through the network server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/derby_place.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

SQLPOINTER P(uint64_t v) {
    return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v));
}

// `n` values of T with guard words on both sides.
template <typename T>
class Guarded {
  public:
    explicit Guarded(size_t n) : bytes_((n + 2 * kGuard) * sizeof(T), kPattern) {}
    T* data() { return reinterpret_cast<T*>(bytes_.data()) + kGuard; }
    T& operator[](size_t i) { return data()[i]; }
    bool intact() const {
        const size_t edge = kGuard * sizeof(T);
        for (size_t i = 0; i < edge; ++i)
            if (bytes_[i] != kPattern || bytes_[bytes_.size() - 1 - i] != kPattern) return false;
        return true;
    }

  private:
    static constexpr size_t kGuard = 8;
    static constexpr unsigned char kPattern = 0xA5;
    std::vector<unsigned char> bytes_;
};

class StatementApi : public fixture::PlaceStatementTest {
  protected:
    void Table(int rows) {
        Run("CREATE TABLE rs (k INT)");
        std::string insert = "INSERT INTO rs VALUES (1)";
        for (int k = 2; k <= rows; ++k) insert += ",(" + std::to_string(k) + ")";
        Run(insert.c_str());
    }
    SQLULEN Attr(SQLINTEGER attr) {
        SQLULEN v = 0xDEAD;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attr, &v, 0, nullptr), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        return v;
    }
};

// Each size is the rowset of its own fetch calls: SQL_ROWSET_SIZE of
// SQLExtendedFetch, SQL_ATTR_ROW_ARRAY_SIZE of SQLFetch and SQLFetchScroll;
// one never leaks into the other's buffers, on forward-only and scrollable
// cursors alike.
TEST_P(StatementApi, RowsetSizeAndRowArraySizeAreTwoValues) {
    Table(6);
    for (SQLULEN type : {SQLULEN{SQL_CURSOR_FORWARD_ONLY}, SQLULEN{SQL_CURSOR_STATIC}}) {
        SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "forward-only");
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, P(type), 0)));
        SQLULEN fetched = 99;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        // A size of one, each way round, against the other's buffers.
        struct Case {
            SQLINTEGER set;    // the attribute given 5
            SQLINTEGER other;  // the one that stays 1
            bool extended;     // fetched with SQLExtendedFetch
        } cases[] = {{SQL_ROWSET_SIZE, SQL_ATTR_ROW_ARRAY_SIZE, false},
                     {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.extended ? "SQLExtendedFetch after ROW_ARRAY_SIZE 5"
                                    : "SQLFetch after ROWSET_SIZE 5");
            SQLFreeStmt(stmt, SQL_CLOSE);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, P(1), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, c.set, P(5), 0), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(Attr(c.set), 5u);
            EXPECT_EQ(Attr(c.other), 1u);
            Run("SELECT k FROM rs ORDER BY k");
            Guarded<SQLINTEGER> value(1);
            Guarded<SQLLEN> ind(1);
            Guarded<SQLUSMALLINT> status(1);
            ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, value.data(), sizeof(SQLINTEGER), ind.data()),
                      SQL_SUCCESS);
            SQLRETURN rc = SQL_ERROR;
            if (c.extended) {
                rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
            } else {
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
                rc = SQLFetch(stmt);
            }
            EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(fetched, 1u);
            EXPECT_EQ(value[0], 1);
            EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
            EXPECT_TRUE(value.intact() && ind.intact() && status.intact()) << "written past one row";
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        }
        // Each size fetches its own rowset in full on a cursor of its own.
        for (bool extended : {false, true}) {
            SCOPED_TRACE(extended ? "SQLExtendedFetch of 3" : "SQLFetch of 4");
            SQLFreeStmt(stmt, SQL_CLOSE);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, P(3), 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(4), 0), SQL_SUCCESS);
            Run("SELECT k FROM rs ORDER BY k");
            const size_t n = extended ? 3 : 4;
            Guarded<SQLINTEGER> value(n);
            Guarded<SQLLEN> ind(n);
            Guarded<SQLUSMALLINT> status(n);
            ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, value.data(), sizeof(SQLINTEGER), ind.data()),
                      SQL_SUCCESS);
            SQLRETURN rc = SQL_ERROR;
            if (extended) {
                rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
            } else {
                ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
                rc = SQLFetch(stmt);
            }
            EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            EXPECT_EQ(fetched, n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(value[i], static_cast<SQLINTEGER>(i + 1));
            EXPECT_TRUE(value.intact() && ind.intact() && status.intact()) << "written past the rowset";
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, P(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
    }
}

// An ODBC 2 application sets its rowset with SQLSetStmtOption and fetches it
// with SQLExtendedFetch; SQLFetch stays one row.
TEST_P(StatementApi, OdbcTwoRowsetThroughSetStmtOption) {
    Table(5);
    fixture::Session two(SQL_OV_ODBC2);
    ASSERT_TRUE(SQL_SUCCEEDED(two.Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, two.dbc);
    SQLHSTMT h = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocStmt(two.dbc, &h), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtOption(h, SQL_ROWSET_SIZE, 3), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, h);
    SQLULEN size = 0;
    EXPECT_EQ(SQLGetStmtOption(h, SQL_ROWSET_SIZE, &size), SQL_SUCCESS);
    EXPECT_EQ(size, 3u);
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "SQLExtendedFetch" : "SQLFetch");
        SQLFreeStmt(h, SQL_CLOSE);
        ASSERT_EQ(SQLExecDirect(h, (SQLCHAR*)"SELECT k FROM rs ORDER BY k", SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, h);
        const size_t n = extended ? 3 : 1;
        Guarded<SQLINTEGER> value(n);
        Guarded<SQLLEN> ind(n);
        Guarded<SQLUSMALLINT> status(3);
        ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, value.data(), sizeof(SQLINTEGER), ind.data()), SQL_SUCCESS);
        SQLULEN fetched = 0;
        SQLRETURN rc =
            extended ? SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &fetched, status.data()) : SQLFetch(h);
        EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, h);
        if (extended) {
            EXPECT_EQ(fetched, 3u);
        }
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(value[i], static_cast<SQLINTEGER>(i + 1));
        EXPECT_TRUE(value.intact() && ind.intact() && status.intact());
    }
    SQLFreeStmt(h, SQL_DROP);
}

// Row sizes, rowset and array sizes are SQLULEN: a value past what the
// driver holds is refused with HY024 and the one in force stays, whole.
// The row-wise binding in force then still reads and writes each row at
// its own place.
TEST_P(StatementApi, SizesPastThirtyTwoBitsAreRefusedNeverCut) {
    struct Row {
        SQLINTEGER k;
        SQLLEN kInd;
    };
    static_assert(sizeof(Row) == 16);
    for (SQLINTEGER attr : {SQL_ATTR_ROW_BIND_TYPE, SQL_ATTR_PARAM_BIND_TYPE})
        ASSERT_EQ(SQLSetStmtAttr(stmt, attr, P(sizeof(Row)), 0), SQL_SUCCESS);
    const struct {
        SQLINTEGER attr;
        uint64_t value;
        SQLULEN kept;
    } cases[] = {
        {SQL_ATTR_ROW_BIND_TYPE, 0x80000010u, sizeof(Row)},
        {SQL_ATTR_ROW_BIND_TYPE, 0x100000010u, sizeof(Row)},
        {SQL_ATTR_PARAM_BIND_TYPE, 0x80000010u, sizeof(Row)},
        {SQL_ATTR_PARAM_BIND_TYPE, 0x100000010u, sizeof(Row)},
        {SQL_ATTR_ROW_ARRAY_SIZE, 0x100000001u, 1},
        {SQL_ROWSET_SIZE, 0x100000001u, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.attr) + " = " + std::to_string(c.value));
        EXPECT_EQ(SQLSetStmtAttr(stmt, c.attr, P(c.value), 0), SQL_ERROR);
        EXPECT_EQ(State(stmt), "HY024");
        EXPECT_EQ(Attr(c.attr), c.kept);
    }
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_BIND_TYPE, 0x100000010u), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY024");
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_BIND_TYPE, P(0x80000010u), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DESC, ard), "HY024");
    EXPECT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE), sizeof(Row));

    // Two rows written and read back row-wise with the size in force.
    Run("CREATE TABLE rw (k INT)");
    Guarded<Row> in(2);
    in[0] = {11, 0};
    in[1] = {22, 0};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, P(2), 0), SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in[0].k, 0, &in[0].kInd),
        SQL_SUCCESS);
    Run("INSERT INTO rw VALUES (?)");
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, P(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(2), 0), SQL_SUCCESS);
    Run("SELECT k FROM rw ORDER BY k");
    Guarded<Row> out(2);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &out[0].k, 0, &out[0].kInd), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(out[0].k, 11);
    EXPECT_EQ(out[1].k, 22);
    EXPECT_TRUE(in.intact() && out.intact());
}

// A parameter array whose row meets a lock held elsewhere: the lock wait
// times out (40XL1) and Derby rolls the whole transaction back. The array
// stops there: no row after it runs or stays run (the network client carries
// on with the batch in a new transaction), and a row rolled back with the
// transaction is in error, never a success. Autocommit off with earlier work
// in the transaction; autocommit on, where embedded Derby committed each row
// before the failure as it ran and the network client's batch is one
// transaction. Each status is checked against what the database kept.
TEST_P(StatementApi, ParamArrayStopsWhereTheTransactionEnded) {
    Run("CREATE TABLE pa (id INT PRIMARY KEY, v INT)");
    Run("INSERT INTO pa VALUES (1, 0), (2, 0), (3, 0), (5, 0), (7, 0)");
    Run("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '1')");
    constexpr SQLUSMALLINT kOk = SQL_PARAM_SUCCESS, kError = SQL_PARAM_ERROR, kUnused = SQL_PARAM_UNUSED;
    enum Where { kBoth, kEmbedded, kNetwork };
    const struct Case {
        Where where;
        bool autocommit;
        std::vector<SQLINTEGER> ids;  // 5 is locked elsewhere
        SQLRETURN rc;
        std::vector<SQLUSMALLINT> status;
        SQLULEN processed;
    } cases[] = {
        {kBoth, false, {2, 5, 7}, SQL_ERROR, {kError, kError, kUnused}, 2},
        {kEmbedded, true, {2, 3, 5, 7}, SQL_SUCCESS_WITH_INFO, {kOk, kOk, kError, kUnused}, 3},
        {kNetwork, true, {2, 3, 5, 7}, SQL_ERROR, {kError, kError, kError, kUnused}, 3},
    };
    for (const Case& c : cases) {
        if (c.where != kBoth && (c.where == kNetwork) != (place->server() != nullptr)) continue;
        SCOPED_TRACE(c.autocommit ? "autocommit on" : "autocommit off, id 1 updated before");
        Run("UPDATE pa SET v = 0");
        SQLFreeStmt(stmt, SQL_CLOSE);
        fixture::Session holder;
        ASSERT_TRUE(SQL_SUCCEEDED(holder.Connect(place->Connect()))) << Diag(SQL_HANDLE_DBC, holder.dbc);
        ASSERT_EQ(SQLSetConnectAttr(holder.dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
        ASSERT_EQ(holder.Exec("UPDATE pa SET v = v WHERE id = 5"), SQL_SUCCESS);

        if (!c.autocommit) {
            ASSERT_EQ(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0),
                      SQL_SUCCESS);
            Run("UPDATE pa SET v = 1 WHERE id = 1");
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        const size_t n = c.ids.size();
        std::vector<SQLINTEGER> ids = c.ids;
        Guarded<SQLUSMALLINT> status(n);
        SQLULEN processed = 99;
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, P(n), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                   nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"UPDATE pa SET v = v + 10 WHERE id = ?", SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(stmt), c.rc);
        std::string states;
        SQLCHAR state[6] = "";
        for (SQLSMALLINT i = 1;
             SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, nullptr, nullptr, 0, nullptr)); ++i)
            states += std::string(reinterpret_cast<char*>(state)) + " ";
        EXPECT_NE(states.find("40XL1"), std::string::npos) << states;
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(status[k], c.status[k]) << "row " << k + 1;
        EXPECT_EQ(processed, c.processed);
        EXPECT_TRUE(status.intact());

        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT), SQL_SUCCESS);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, holder.dbc, SQL_ROLLBACK), SQL_SUCCESS);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, P(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        // A row is a success exactly where the database kept its change.
        for (size_t k = 0; k < n; ++k) {
            Run(("SELECT v FROM pa WHERE id = " + std::to_string(c.ids[k])).c_str());
            SQLINTEGER v = -1;
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
            SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr);
            SQLFreeStmt(stmt, SQL_CLOSE);
            EXPECT_EQ(v == 10, status[k] == SQL_PARAM_SUCCESS) << "id " << c.ids[k] << " holds " << v;
        }
        Run("SELECT v FROM pa WHERE id = 1");
        SQLINTEGER one = -1;
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        SQLGetData(stmt, 1, SQL_C_SLONG, &one, 0, nullptr);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(one, 0) << "id 1 was rolled back with the transaction";
        SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_COMMIT);
        ASSERT_EQ(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
    }
}

// Values at execution time come in pieces only as text or binary, and a
// NULL is a whole value: a piece after a NULL (HY020; unixODBC itself
// answers a NULL after a piece),
// a second piece of a fixed-size value (HY019) are refused, and the refusal
// ends the exchange: nothing is stored.
TEST_P(StatementApi, PiecesAfterANullOrOfAFixedSizeValueAreRefused) {
    Run("CREATE TABLE dae (id INT, c VARCHAR(10), n INT)");
    const struct Case {
        const char* what;
        int column;  // 1 text, 2 integer
        SQLLEN first;
        SQLLEN second;
        const char* state;
        const char* stored;
    } cases[] = {
        {"text after a NULL", 1, SQL_NULL_DATA, 1, "HY020", "<none>"},
        {"two integer pieces", 2, 4, 4, "HY019", "<none>"},
        // Refused without ending the exchange: the text sent stays.
        {"a NULL after text", 1, 1, SQL_NULL_DATA, "HY011", "q"},
        {"two text pieces", 1, 1, 1, "", "qq"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        const std::string sql = std::string("INSERT INTO dae (id, ") + (c.column == 1 ? "c" : "n") +
                                ") VALUES (" + std::to_string(id) + ", ?)";
        SQLLEN atExec = SQL_DATA_AT_EXEC;
        if (c.column == 1)
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, P(1), 0, &atExec),
                SQL_SUCCESS);
        else
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, P(1), 0, &atExec),
                SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_NEED_DATA)
            << Diag(SQL_HANDLE_STMT, stmt);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        SQLINTEGER seven = 7;
        char q[] = "q";
        auto put = [&](SQLLEN len) {
            return SQLPutData(stmt, len == SQL_NULL_DATA ? nullptr : (c.column == 1 ? (SQLPOINTER)q : &seven),
                              len);
        };
        ASSERT_EQ(put(c.first), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        if (*c.state != '\0') {
            EXPECT_EQ(put(c.second), SQL_ERROR);
            EXPECT_EQ(State(stmt), c.state);
        } else {
            EXPECT_EQ(put(c.second), SQL_SUCCESS);
        }
        // A refusal that ends the exchange leaves the statement not run.
        const bool runs = std::string(c.stored) != "<none>";
        EXPECT_EQ(SQLParamData(stmt, &token), runs ? SQL_SUCCESS : SQL_ERROR) << Diag(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        Run(("SELECT " + std::string(c.column == 1 ? "c" : "n") +
             " FROM dae WHERE id = " + std::to_string(id))
                .c_str());
        char got[16] = "";
        SQLLEN ind = 0;
        std::string stored = "<none>";
        if (SQLFetch(stmt) == SQL_SUCCESS) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, got, sizeof got, &ind)));
            stored = ind == SQL_NULL_DATA ? std::string("NULL") : std::string(got);
        }
        EXPECT_EQ(stored, c.stored);
    }
}

// The bookmark column takes only a bookmark type (07006, bookmarks on or
// off), and a bookmark type only with bookmarks on (07009 without).
// Unbinding the highest bound column brings the ARD's count down to the
// highest still bound.
TEST_P(StatementApi, BookmarkColumnBindingAndTheArdCount) {
    SQLINTEGER v = 0;
    unsigned char bookmark[8] = {};
    SQLLEN ind = 0;
    EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07006");
    EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07009");
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07006");
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0), SQL_SUCCESS);

    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    auto count = [&] {
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    };
    SQLINTEGER cols[3] = {};
    for (SQLUSMALLINT c = 1; c <= 3; ++c)
        ASSERT_EQ(SQLBindCol(stmt, c, SQL_C_SLONG, &cols[c - 1], 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(), 3);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(), 3) << "column 3 is still bound";
    ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(), 1);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(), 0);
}

// The driver loaded without the Driver Manager (unixODBC keeps its own
// statement states, and takes any SQLCancel that succeeds for a
// SQLFreeStmt(SQL_CLOSE)): the calls a test needs, 8-bit or wide as the
// library exports them.
class Direct {
  public:
    Direct(const char* path, bool wide) : wide_(wide), lib_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (lib_ == nullptr) return;
        alloc = Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
        release = Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
        envAttr = Fn<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
    }
    ~Direct() {
        if (lib_ != nullptr) dlclose(lib_);
    }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    bool loaded() const { return lib_ != nullptr; }
    template <typename F>
    F* Fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(lib_, name));
    }
    SQLRETURN Connect(SQLHDBC dbc, const std::string& in) {
        if (!wide_)
            return Fn<SQLRETURN(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT)>("SQLDriverConnect")(
                dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        std::basic_string<SQLWCHAR> w(in.begin(), in.end());
        return Fn<SQLRETURN(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                            SQLUSMALLINT)>("SQLDriverConnectW")(dbc, nullptr, w.data(), SQL_NTS, nullptr, 0,
                                                                nullptr, SQL_DRIVER_NOPROMPT);
    }
    SQLRETURN Exec(SQLHSTMT h, const std::string& sql) {
        if (!wide_)
            return Fn<SQLRETURN(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect")(h, (SQLCHAR*)sql.c_str(),
                                                                                  SQL_NTS);
        std::basic_string<SQLWCHAR> w(sql.begin(), sql.end());
        return Fn<SQLRETURN(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLExecDirectW")(h, w.data(), SQL_NTS);
    }

    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*release)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*envAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;

  private:
    bool wide_;
    void* lib_;
};

// SQLCancel with nothing running: no effect in ODBC 3, the cursor stays
// where it was, also for a cancel from another thread between fetches; an
// ODBC 2 application's cancel closes the cursor. Loaded directly.
TEST_P(StatementApi, CancelWithNothingRunningLoadedDirectly) {
    Table(200);
    Direct d(GetParam().lib, fixture::LibraryName(GetParam().lib) == "tarvexu");
    ASSERT_TRUE(d.loaded()) << dlerror();
    auto* alloc = d.alloc;
    auto* release = d.release;
    auto* envAttr = d.envAttr;
    auto bind =
        d.Fn<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>("SQLBindCol");
    auto fetch = d.Fn<SQLRETURN(SQLHSTMT)>("SQLFetch");
    auto cancel = d.Fn<SQLRETURN(SQLHSTMT)>("SQLCancel");
    auto disconnect = d.Fn<SQLRETURN(SQLHDBC)>("SQLDisconnect");
    for (SQLULEN version : {SQLULEN{SQL_OV_ODBC3}, SQLULEN{SQL_OV_ODBC2}}) {
        SCOPED_TRACE(version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT h = SQL_NULL_HSTMT;
        ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(envAttr(env, SQL_ATTR_ODBC_VERSION, P(version), 0), SQL_SUCCESS);
        ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(d.Connect(dbc, place->Connect())));
        ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        ASSERT_EQ(d.Exec(h, "SELECT k FROM rs ORDER BY k"), SQL_SUCCESS);
        SQLINTEGER k = 0;
        ASSERT_EQ(bind(h, 1, SQL_C_SLONG, &k, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(fetch(h), SQL_SUCCESS);
        if (version == SQL_OV_ODBC2) {
            EXPECT_TRUE(SQL_SUCCEEDED(cancel(h)));
            EXPECT_EQ(fetch(h), SQL_ERROR) << "the cursor was closed";
        } else {
            EXPECT_EQ(cancel(h), SQL_SUCCESS);
            ASSERT_EQ(fetch(h), SQL_SUCCESS);
            EXPECT_EQ(k, 2);
            // Another thread cancels again and again while the rows are read.
            std::atomic<bool> done{false};
            std::thread canceller([&] {
                while (!done) (void)cancel(h);
            });
            int read = 2;
            SQLRETURN rc = SQL_SUCCESS;
            while ((rc = fetch(h)) == SQL_SUCCESS) ++read;
            done = true;
            canceller.join();
            EXPECT_EQ(rc, SQL_NO_DATA);
            EXPECT_EQ(read, 200);
        }
        release(SQL_HANDLE_STMT, h);
        disconnect(dbc);
        release(SQL_HANDLE_DBC, dbc);
        release(SQL_HANDLE_ENV, env);
    }
}

// Every marker SQLNumParams counts is described: from the column it is
// compared with, else as the database describes it (a marker cast to a
// type), else as the default VARCHAR(255) (a wide one through the Unicode
// library); a probe the database refuses leaves the default.
TEST_P(StatementApi, EveryCountedMarkerIsDescribed) {
    Run("CREATE TABLE t7 (e DOUBLE, c INT)");
    const struct {
        const char* sql;
        SQLSMALLINT types[2];
    } cases[] = {
        {"SELECT * FROM t7 x WHERE x.e > ? AND x.c IS NULL OR ? IS NULL", {SQL_DOUBLE, SQL_VARCHAR}},
        {"SELECT * FROM t7 x WHERE x.e > ? OR CAST(? AS INT) IS NULL", {SQL_DOUBLE, SQL_INTEGER}},
        {"SELECT * FROM t7 x WHERE CAST(? AS DECIMAL(9,2)) < x.e AND x.c = ?", {SQL_DECIMAL, SQL_INTEGER}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.sql, SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
        ASSERT_EQ(n, 2);
        for (SQLUSMALLINT i = 1; i <= 2; ++i) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            EXPECT_EQ(SQLDescribeParam(stmt, i, &type, &size, &digits, &nullable), SQL_SUCCESS)
                << i << ": " << Diag(SQL_HANDLE_STMT, stmt);
            const bool text = c.types[i - 1] == SQL_VARCHAR;
            EXPECT_TRUE(type == c.types[i - 1] || (text && type == SQL_WVARCHAR))
                << "marker " << i << ": " << type;
            if (text) {
                EXPECT_EQ(size, 255u);
            }
            if (c.types[i - 1] == SQL_DECIMAL) {
                EXPECT_TRUE(size == 9 && digits == 2) << size << "," << digits;
            }
        }
    }
}

// A fetched value the bound C type cannot take (text that is no number) is
// 22018, and the record says which column of which row and as what it was
// read: one row alone, and a row of a rowset whose other row is delivered.
TEST_P(StatementApi, AValueRefusedInAFetchNamesItsColumnAndRow) {
    Run("CREATE TABLE bad (k INT, t VARCHAR(8))");
    Run("INSERT INTO bad VALUES (1, '10'), (2, 'abc')");
    const struct {
        SQLULEN rowset;
        const char* where;
        SQLRETURN rc;
        SQLUSMALLINT status[2];
    } cases[] = {
        {1, "WHERE k = 2", SQL_ERROR, {SQL_ROW_ERROR, 0}},
        {2, "", SQL_SUCCESS_WITH_INFO, {SQL_ROW_SUCCESS, SQL_ROW_ERROR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowset);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLUSMALLINT status[2] = {0, 0};
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(c.rowset), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        Run((std::string("SELECT k, t FROM bad ") + c.where + " ORDER BY k").c_str());
        SQLINTEGER k[2] = {0, 0}, t[2] = {0, 0};
        SQLLEN kInd[2] = {0, 0}, tInd[2] = {0, 0};
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, k, 0, kInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, t, 0, tInd), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(stmt), c.rc);
        EXPECT_EQ(status[0], c.status[0]);
        if (c.rowset == 2) {
            EXPECT_EQ(status[1], c.status[1]);
            EXPECT_EQ(t[0], 10);
        }
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt);
        const std::string row = c.rowset == 2 ? "row 2" : "row 1";
        EXPECT_NE(records.find("22018"), std::string::npos) << records;
        EXPECT_NE(records.find("column 2 of " + row), std::string::npos) << records;
        EXPECT_NE(records.find("SQL_C_SLONG"), std::string::npos) << records;
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, P(1), 0);
    }
}

// A Derby error gives one record for each distinct error of its chain. A
// Java exception that Derby already told as XJ001 ("Java exception:
// 'message: class'.") is no record of its own, whichever way round its text
// reads; an error with nothing chained stays one record.
TEST_P(StatementApi, EachErrorOfAChainIsOneRecord) {
    Run("CREATE TABLE t (id INT PRIMARY KEY)");
    Run("INSERT INTO t VALUES (1)");
    Run("CREATE FUNCTION pint(s VARCHAR(20)) RETURNS INT LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
        "EXTERNAL NAME 'java.lang.Integer.parseInt'");
    struct Case {
        const char* sql;
        const char* states;  // of the records, in order
        const char* cause;   // text the records must still hold
    };
    const Case cases[] = {
        {"CALL SYSCS_UTIL.SYSCS_EXPORT_TABLE(NULL, 'T', '/etc/passwd/t.csv', NULL, NULL, NULL)",
         "XIE0I XJ001", "/etc/passwd/t.csv (Not a directory)"},
        {"CALL SYSCS_UTIL.SYSCS_IMPORT_TABLE(NULL, 'T', '/nonexistent/t.csv', NULL, NULL, NULL, 0)",
         "38000 XJ001", "/nonexistent/t.csv (No such file or directory)"},
        {"SELECT pint('x') FROM t", "38000 XJ001", "For input string: \"x\""},
        {"INSERT INTO t VALUES (1)", "23505", "duplicate key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS);
        if (rc == SQL_SUCCESS) rc = SQLFetch(stmt);
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt);
        std::string states;
        for (size_t at = 0; at < records.size(); at = records.find('\n', at) + 1)
            states += (states.empty() ? "" : " ") + records.substr(at, 5);
        EXPECT_EQ(states, c.states) << records;
        EXPECT_NE(records.find(c.cause), std::string::npos) << records;
    }
}

// The answers ODBC's statement state tables give, where the driver
// itself decides them (unixODBC passes these calls on): a statement run
// directly is not run again by SQLExecute, and closing it leaves nothing
// prepared; no row count before a run; no cursor to close after an UPDATE;
// SQLGetData checks the state before its arguments.
TEST_P(StatementApi, StatementStatesAnswerAsTheTablesSay) {
    Table(2);
    const struct Case {
        const char* what;
        const char* setUp;  // "P:" prepared, "D:" run directly, then "|close"
        const char* call;
        const char* state;
    } cases[] = {
        {"SQLExecute after SQLExecDirect", "D:UPDATE rs SET k = k", "execute", "HY010"},
        {"SQLExecute after a direct query was closed", "D:SELECT k FROM rs|close", "execute", "HY010"},
        {"SQLNumResultCols after a direct query was closed", "D:SELECT k FROM rs|close", "numcols", "HY010"},
        {"SQLRowCount before the run", "P:UPDATE rs SET k = k", "rowcount", "HY010"},
        {"SQLRowCount after the cursor was closed", "P:SELECT k FROM rs|run|close", "rowcount", "HY010"},
        {"SQLCloseCursor after an UPDATE", "D:UPDATE rs SET k = k", "closecursor", "24000"},
        {"SQLGetData on a column past the last, not run", "P:SELECT k FROM rs", "getdata", "HY010"},
        {"SQLGetData on a column past the last, before a fetch", "D:SELECT k FROM rs", "getdata", "24000"},
        {"SQLGetData on a bound column before a fetch", "D:SELECT k FROM rs|bind", "getdata1", "24000"},
        // What still runs as before.
        {"SQLExecute of a prepared statement, again", "P:UPDATE rs SET k = k|run", "execute", ""},
        {"SQLRowCount after the run", "D:UPDATE rs SET k = k", "rowcount", ""},
        {"SQLCloseCursor of a query", "D:SELECT k FROM rs", "closecursor", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_UNBIND);
        const std::string setUp = c.setUp;
        const std::string sql = setUp.substr(2, setUp.find('|') - 2);
        if (setUp[0] == 'P') {
            ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        } else {
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        SQLINTEGER k = 0;
        const auto has = [&](const char* step) { return setUp.find(step) != std::string::npos; };
        ASSERT_TRUE(!has("|run") || SQLExecute(stmt) == SQL_SUCCESS);
        ASSERT_TRUE(!has("|close") || SQLFreeStmt(stmt, SQL_CLOSE) == SQL_SUCCESS);
        ASSERT_TRUE(!has("|bind") || SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, nullptr) == SQL_SUCCESS);
        const std::string call = c.call;
        SQLRETURN rc = SQL_ERROR;
        SQLSMALLINT cols = 0;
        SQLLEN count = 0;
        char buf[8];
        SQLLEN ind = 0;
        if (call == "execute") rc = SQLExecute(stmt);
        if (call == "numcols") rc = SQLNumResultCols(stmt, &cols);
        if (call == "rowcount") rc = SQLRowCount(stmt, &count);
        if (call == "closecursor") rc = SQLCloseCursor(stmt);
        if (call == "getdata") rc = SQLGetData(stmt, 9, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (call == "getdata1") rc = SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (*c.state == '\0') {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, stmt);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(stmt), c.state);
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// A commit or rollback takes the statements' cursors as SQLGetInfo says
// (SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR): a closed one
// refuses the next fetch (HY010) and a prepared statement runs again. Ended
// on the environment, whose statements unixODBC leaves to the driver.
TEST_P(StatementApi, AnEndedTransactionTakesCursorsAsGetInfoSays) {
    Table(3);
    SQLUSMALLINT behavior[2] = {};
    ASSERT_EQ(SQLGetInfo(session->dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behavior[0], sizeof behavior[0], nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLGetInfo(session->dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &behavior[1], sizeof behavior[1], nullptr),
        SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    for (const SQLSMALLINT end : {SQL_COMMIT, SQL_ROLLBACK}) {
        for (const bool prepared : {true, false}) {
            SCOPED_TRACE(std::string(end == SQL_COMMIT ? "commit, " : "rollback, ") +
                         (prepared ? "prepared" : "run directly"));
            SQLFreeStmt(stmt, SQL_CLOSE);
            auto* sql = (SQLCHAR*)"SELECT k FROM rs ORDER BY k";
            ASSERT_EQ(prepared ? SQLPrepare(stmt, sql, SQL_NTS) : SQLExecDirect(stmt, sql, SQL_NTS),
                      SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_TRUE(!prepared || SQLExecute(stmt) == SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_ENV, session->env, end), SQL_SUCCESS)
                << Diag(SQL_HANDLE_ENV, session->env);
            const SQLRETURN rc = SQLFetch(stmt);
            if (behavior[end == SQL_COMMIT ? 0 : 1] == SQL_CB_PRESERVE) {
                EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
                continue;
            }
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(stmt), "HY010");
            // Closed, not unprepared. (unixODBC still holds the cursor for
            // open: SQLFreeStmt closes it there too.)
            SQLFreeStmt(stmt, SQL_CLOSE);
            if (prepared) {
                EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
            }
        }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLEndTran(SQL_HANDLE_DBC, session->dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(session->dbc, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
}

// SQL_ATTR_ODBC_VERSION is the environment's before its first connection:
// set again with a connection allocated it is refused (HY011) and the
// version stays. Loaded directly (unixODBC answers this itself).
TEST_P(StatementApi, TheOdbcVersionIsSetBeforeAnyConnectionLoadedDirectly) {
    Direct d(GetParam().lib, fixture::LibraryName(GetParam().lib) == "tarvexu");
    ASSERT_TRUE(d.loaded()) << dlerror();
    auto getEnvAttr =
        d.Fn<SQLRETURN(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*)>("SQLGetEnvAttr");
    auto diagField = d.Fn<SQLRETURN(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                    SQLSMALLINT*)>(
        fixture::LibraryName(GetParam().lib) == "tarvexu" ? "SQLGetDiagFieldW" : "SQLGetDiagField");
    ASSERT_TRUE(d.alloc && d.release && d.envAttr && getEnvAttr && diagField);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(d.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(d.envAttr(env, SQL_ATTR_ODBC_VERSION, P(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(d.alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(d.envAttr(env, SQL_ATTR_ODBC_VERSION, P(SQL_OV_ODBC2), 0), SQL_ERROR);
    SQLWCHAR wide[8] = {};
    SQLSMALLINT len = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(diagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SQLSTATE, wide, sizeof wide, &len)));
    const std::string state = fixture::LibraryName(GetParam().lib) == "tarvexu"
                                  ? std::string(wide, wide + 5)
                                  : std::string(reinterpret_cast<char*>(wide), 5);
    EXPECT_EQ(state, "HY011");
    SQLINTEGER version = 0;
    ASSERT_EQ(getEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC3);
    d.release(SQL_HANDLE_DBC, dbc);
    // With the connection gone it may be set again.
    EXPECT_EQ(d.envAttr(env, SQL_ATTR_ODBC_VERSION, P(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    d.release(SQL_HANDLE_ENV, env);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, StatementApi, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
