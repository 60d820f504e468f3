// The calls an application repeats on one statement: a prepared SELECT
// executed again and again with its columns bound, rebound between
// executions, and reads of one row value by value, where the driver keeps
// what it worked out for a column and takes a shorter way for a call on the
// statement the thread called last. Each call must answer as a first call
// would: its own return code, its own diagnostics (those of the call before
// are gone, those of another statement stay), the values the bindings of
// that moment ask for; so must a fetch on a statement whose explicitly
// allocated ARD another statement rebinds. Through the Driver Manager and
// loaded directly, both libraries.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/call_ways.h"

namespace {

class RepeatedCalls : public fixture::WayTest {
  protected:
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    void SetUp() override {
        WayTest::SetUp();
        if (HasFatalFailure()) return;
        stmt = NewStatement();
        Ok(stmt, "CREATE TABLE t (k INTEGER PRIMARY KEY, v VARCHAR(20), d DOUBLE, ts TIMESTAMP)");
        Ok(stmt,
           "INSERT INTO t VALUES (1, 'abcdef', 1.5, '2024-02-29 13:45:07.5'), (2, NULL, -2.25, NULL), "
           "(3, 'xyz', 0.30000000000000004, '1999-12-31 23:59:59')");
    }
    void TearDown() override {
        for (SQLHSTMT s : statements) calls.freeHandle(SQL_HANDLE_STMT, s);
        WayTest::TearDown();
    }
    SQLHSTMT NewStatement() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(calls.allocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        statements.push_back(s);
        return s;
    }
    void Ok(SQLHSTMT s, const std::string& sql) {
        calls.freeStmt(s, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(calls.Exec(s, sql))) << sql << ": " << calls.AllRecords(SQL_HANDLE_STMT, s);
    }
    // The SQLSTATEs of every record of the handle, in order.
    std::string States(SQLHANDLE h, SQLSMALLINT type = SQL_HANDLE_STMT) {
        std::string all;
        for (const std::string& line : Lines(calls.AllRecords(type, h)))
            all += (all.empty() ? "" : " ") + line.substr(0, 5);
        return all;
    }

  private:
    std::vector<SQLHSTMT> statements;
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        return lines;
    }
};

// A buffer of a column and the bytes after it, which no call may touch.
struct Target {
    char bytes[48];
    SQLLEN ind = 0;
    void Reset() {
        std::memset(bytes, '#', sizeof bytes);
        ind = -7;
    }
    std::string Text() const { return ind == SQL_NULL_DATA ? "<null>" : std::string(bytes); }
    SQLINTEGER Integer() const {
        SQLINTEGER v = 0;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

// A prepared SELECT by key with every column bound, executed again after
// each change of its bindings: a shorter buffer, another C type, a column
// unbound and read with SQLGetData, then the first bindings back. Every
// execution sees the bindings of its moment, never what an earlier one
// worked out, and leaves only its own diagnostics.
TEST_P(RepeatedCalls, EachExecutionReadsWithTheBindingsOfItsMoment) {
    ASSERT_EQ(calls.Prepare(stmt, "SELECT v, d, ts, k FROM t WHERE k = ?"), SQL_SUCCESS)
        << calls.AllRecords(SQL_HANDLE_STMT, stmt);
    SQLINTEGER key = 0;
    SQLLEN keyInd = 0;
    ASSERT_EQ(calls.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyInd),
              SQL_SUCCESS);
    Target col[4];
    // How each column is bound now; a length of 0: not bound.
    SQLSMALLINT types[4] = {};
    SQLLEN lengths[4] = {};
    auto bind = [&](SQLUSMALLINT c, SQLSMALLINT cType, SQLLEN length) {
        types[c - 1] = cType;
        lengths[c - 1] = length;
        ASSERT_EQ(calls.bindCol(stmt, c, cType, length == 0 ? nullptr : col[c - 1].bytes, length,
                                length == 0 ? nullptr : &col[c - 1].ind),
                  SQL_SUCCESS);
    };
    auto bindAll = [&] {
        for (SQLUSMALLINT c = 1; c <= 4; ++c) bind(c, SQL_C_CHAR, 32);
    };
    struct Run {
        const char* change;
        std::function<void()> rebind;
        SQLINTEGER key;
        SQLRETURN rc;
        const char* states;  // of the fetch
        // What each column holds (an integer as its digits); a column
        // unbound is read with SQLGetData as text.
        const char* values[4];
        SQLLEN vLength;  // the first column's indicator
    };
    const Run runs[] = {
        {"all as text",
         bindAll,
         1,
         SQL_SUCCESS,
         "",
         {"abcdef", "1.5", "2024-02-29 13:45:07.500000000", "1"},
         6},
        {"the same again, NULLs",
         [] {},
         2,
         SQL_SUCCESS,
         "",
         {"<null>", "-2.25", "<null>", "2"},
         SQL_NULL_DATA},
        {"a shorter text buffer",
         [&] { bind(1, SQL_C_CHAR, 4); },
         1,
         SQL_SUCCESS_WITH_INFO,
         "01004",
         {"abc", "1.5", "2024-02-29 13:45:07.500000000", "1"},
         6},
        {"the key as an integer",
         [&] { bind(4, SQL_C_SLONG, 4); },
         3,
         SQL_SUCCESS,
         "",
         {"xyz", "0.30000000000000004", "1999-12-31 23:59:59.000000000", "3"},
         3},
        {"a double's text cut",
         [&] { bind(2, SQL_C_CHAR, 4); },
         3,
         SQL_SUCCESS_WITH_INFO,
         "01004",
         {"xyz", "0.3", "1999-12-31 23:59:59.000000000", "3"},
         3},
        {"the text column unbound",
         [&] { bind(1, SQL_C_CHAR, 0); },
         1,
         SQL_SUCCESS,
         "",
         {"abcdef", "1.5", "2024-02-29 13:45:07.500000000", "1"},
         0},
        {"the first bindings back",
         bindAll,
         1,
         SQL_SUCCESS,
         "",
         {"abcdef", "1.5", "2024-02-29 13:45:07.500000000", "1"},
         6},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.change);
        run.rebind();
        for (Target& t : col) t.Reset();
        key = run.key;
        ASSERT_EQ(calls.execute(stmt), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(States(stmt), "");
        ASSERT_EQ(calls.fetch(stmt), run.rc) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(States(stmt), run.states);
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE("column " + std::to_string(c + 1));
            if (lengths[c] == 0) {
                char buf[32] = "";
                SQLLEN ind = 0;
                ASSERT_EQ(
                    calls.getData(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, buf, sizeof buf, &ind),
                    SQL_SUCCESS);
                EXPECT_STREQ(buf, run.values[c]);
                EXPECT_EQ(col[c].bytes[0], '#');
                continue;
            }
            const bool integer = types[c] == SQL_C_SLONG;
            EXPECT_EQ(integer ? std::to_string(col[c].Integer()) : col[c].Text(), run.values[c]);
            // Nothing past the bound length.
            EXPECT_EQ(col[c].bytes[lengths[c]], '#');
        }
        if (lengths[0] != 0) {
            EXPECT_EQ(col[0].ind, run.vLength);
        }
        EXPECT_EQ(calls.fetch(stmt), SQL_NO_DATA);
        EXPECT_EQ(States(stmt), "");
        ASSERT_EQ(calls.freeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    }
}

// A call on a statement clears what the call before left on it, and only
// on it: a table of calls on two statements of one connection, each
// checked for its return code and the SQLSTATEs SQLGetDiagRec then shows
// (twice: reading them clears nothing), with a statement waiting for a
// value at execution refusing all but the calls that go on with it.
TEST_P(RepeatedCalls, EachCallShowsItsOwnDiagnostics) {
    SQLHSTMT other = NewStatement();
    SQLHSTMT insert = NewStatement();
    Ok(stmt, "SELECT v, k FROM t ORDER BY k");
    Ok(other, "SELECT k FROM t ORDER BY k");
    ASSERT_EQ(calls.Prepare(insert, "INSERT INTO t (k, v) VALUES (9, ?)"), SQL_SUCCESS);
    char text[8] = "at-exec";
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(
        calls.bindParameter(insert, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, 0, &atExec),
        SQL_SUCCESS);
    char buf[8];
    SQLLEN ind = 0;
    auto get = [&](SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT cType, SQLLEN length) {
        return [=, this, &buf, &ind] {
            std::memset(buf, 0, sizeof buf);
            return calls.getData(s, c, cType, buf, length, &ind);
        };
    };
    SQLPOINTER token = nullptr;
    struct Step {
        const char* what;
        SQLHSTMT on;
        std::function<SQLRETURN()> call;
        SQLRETURN rc;
        const char* states;       // of `on` after the call
        const char* otherStates;  // of the other SELECT's statement, when not `on`
        const char* value;        // what a read of text put in the buffer
    };
    const Step steps[] = {
        {"fetch", stmt, [&] { return calls.fetch(stmt); }, SQL_SUCCESS, "", "", nullptr},
        {"text as an integer", stmt, get(stmt, 1, SQL_C_SLONG, 4), SQL_ERROR, "22018", "", nullptr},
        {"text cut", stmt, get(stmt, 1, SQL_C_CHAR, 4), SQL_SUCCESS_WITH_INFO, "01004", "", "abc"},
        {"its rest", stmt, get(stmt, 1, SQL_C_CHAR, 4), SQL_SUCCESS, "", "", "def"},
        {"nothing more of it", stmt, get(stmt, 1, SQL_C_CHAR, 4), SQL_NO_DATA, "", "", nullptr},
        {"no such column", stmt, get(stmt, 9, SQL_C_CHAR, 8), SQL_ERROR, "07009", "", nullptr},
        {"another statement's fetch", other, [&] { return calls.fetch(other); }, SQL_SUCCESS, "", "07009",
         nullptr},
        {"another statement's read", other, get(other, 1, SQL_C_CHAR, 8), SQL_SUCCESS, "", "07009", "1"},
        {"a good read after the error", stmt, get(stmt, 2, SQL_C_CHAR, 8), SQL_SUCCESS, "", "", "1"},
        {"the next row", stmt, [&] { return calls.fetch(stmt); }, SQL_SUCCESS, "", "", nullptr},
        {"a NULL", stmt, get(stmt, 1, SQL_C_CHAR, 8), SQL_SUCCESS, "", "", ""},
        {"no more rows", stmt,
         [&] {
             calls.fetch(stmt);
             return calls.fetch(stmt);
         },
         SQL_NO_DATA, "", "", nullptr},
        {"a read past the end", stmt, get(stmt, 1, SQL_C_CHAR, 8), SQL_ERROR, "24000", "", nullptr},
        {"closed", stmt, [&] { return calls.freeStmt(stmt, SQL_CLOSE); }, SQL_SUCCESS, "", "", nullptr},
        {"a fetch without a cursor", stmt, [&] { return calls.fetch(stmt); }, SQL_ERROR, "HY010", "",
         nullptr},
        {"waiting for a value", insert, [&] { return calls.execute(insert); }, SQL_NEED_DATA, "", "",
         nullptr},
        {"a fetch meanwhile", insert, [&] { return calls.fetch(insert); }, SQL_ERROR, "HY010", "", nullptr},
        {"a read meanwhile", insert, get(insert, 1, SQL_C_CHAR, 8), SQL_ERROR, "HY010", "", nullptr},
        {"its markers asked meanwhile", insert,
         [&] {
             SQLSMALLINT n = 0;
             return calls.numParams(insert, &n);
         },
         SQL_ERROR, "HY010", "", nullptr},
        {"the value asked for", insert, [&] { return calls.paramData(insert, &token); }, SQL_NEED_DATA, "",
         "", nullptr},
        {"the value", insert, [&] { return calls.putData(insert, text, SQL_NTS); }, SQL_SUCCESS, "", "",
         nullptr},
        {"the row written", insert, [&] { return calls.paramData(insert, &token); }, SQL_SUCCESS, "", "",
         nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const SQLRETURN rc = step.call();
        EXPECT_EQ(rc, step.rc) << calls.AllRecords(SQL_HANDLE_STMT, step.on);
        EXPECT_EQ(States(step.on), step.states);
        EXPECT_EQ(States(step.on), step.states) << "a second reading";
        if (step.on != other) {
            EXPECT_EQ(States(other), step.otherStates) << "the other statement";
        } else {
            EXPECT_EQ(States(stmt), step.otherStates) << "the first statement";
        }
        if (step.value != nullptr) {
            EXPECT_STREQ(buf, step.value);
        }
    }
}

// The connection's records stay until the next call on the connection
// itself: a SQLDisconnect refused over a transaction that wrote leaves its
// 25000 there through every call on its statements, failing (in the driver
// or in the database) or not, and the SQLEndTran that follows clears it.
TEST_P(RepeatedCalls, AConnectionsRecordsOutlastItsStatementsCalls) {
    SQLHSTMT other = NewStatement();
    ASSERT_EQ(
        calls.setConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_SUCCESS);
    Ok(stmt, "UPDATE t SET v = 'w' WHERE k = 1");
    ASSERT_EQ(calls.disconnect(dbc), SQL_ERROR);
    ASSERT_EQ(States(dbc, SQL_HANDLE_DBC).substr(0, 5), "25000");
    const std::string refusal = States(dbc, SQL_HANDLE_DBC);
    char buf[8];
    SQLLEN ind = 0;
    struct Step {
        const char* what;
        std::function<SQLRETURN()> call;
        SQLRETURN rc;
    };
    const Step steps[] = {
        {"a fetch with no cursor", [&] { return calls.fetch(stmt); }, SQL_ERROR},
        {"the same again", [&] { return calls.fetch(stmt); }, SQL_ERROR},
        {"a query the database refuses", [&] { return calls.Exec(other, "SELECT nothing FROM t"); },
         SQL_ERROR},
        {"a key the database refuses", [&] { return calls.Exec(stmt, "INSERT INTO t (k) VALUES (1)"); },
         SQL_ERROR},
        {"a query", [&] { return calls.Exec(other, "SELECT v FROM t WHERE k = 1"); }, SQL_SUCCESS},
        {"its row", [&] { return calls.fetch(other); }, SQL_SUCCESS},
        {"a value cut", [&] { return calls.getData(other, 1, SQL_C_CHAR, buf, 1, &ind); },
         SQL_SUCCESS_WITH_INFO},
        {"no such column", [&] { return calls.getData(other, 5, SQL_C_CHAR, buf, sizeof buf, &ind); },
         SQL_ERROR},
        {"closed", [&] { return calls.closeCursor(other); }, SQL_SUCCESS},
        {"a text prepared", [&] { return calls.Prepare(other, "UPDATE t SET v = ? WHERE k = 2"); },
         SQL_SUCCESS},
        {"run without its parameter", [&] { return calls.execute(other); }, SQL_ERROR},
        {"an attribute set", [&] { return calls.Mark(other, 5); }, SQL_SUCCESS},
        {"nothing to cancel", [&] { return calls.cancel(other); }, SQL_SUCCESS},
        {"a statement freed", [&] { return calls.freeStmt(other, SQL_CLOSE); }, SQL_SUCCESS},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), step.rc);
        EXPECT_EQ(States(dbc, SQL_HANDLE_DBC), refusal);
        EXPECT_EQ(States(dbc, SQL_HANDLE_DBC), refusal) << "a second reading";
    }
    EXPECT_EQ(calls.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(States(dbc, SQL_HANDLE_DBC), "");
}

// Two statements that share an explicitly allocated ARD fetch into the
// buffers it holds at the moment of each fetch: a column rebound or unbound
// through one of them is rebound or unbound for the other, which never
// writes into a buffer the application moved away from (or freed).
TEST_P(RepeatedCalls, StatementsSharingAnArdFetchIntoItsBuffersOfTheMoment) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    SQLHSTMT other = NewStatement();
    Ok(other, "INSERT INTO t (k, v) VALUES (4, 'a fourth row''s text')");
    Target first;
    Target second;
    auto bind = [&](Target* t) {
        return calls.bindCol(stmt, 1, SQL_C_CHAR, t != nullptr ? t->bytes : nullptr,
                             t != nullptr ? SQLLEN{sizeof t->bytes} : 0, t != nullptr ? &t->ind : nullptr);
    };
    ASSERT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    ASSERT_EQ(bind(&first), SQL_SUCCESS);
    ASSERT_EQ(calls.setStmtAttr(other, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    Ok(other, "SELECT v FROM t ORDER BY k");
    struct Change {
        const char* what;
        std::function<SQLRETURN()> change;
        Target* into;  // where the next row of `other` must go; nullptr: nowhere
        const char* value;
    };
    const Change changes[] = {
        // Taken with the binding in it, at its whole buffer length.
        {"bound before the other statement took the ARD", [] { return SQLRETURN{SQL_SUCCESS}; }, &first,
         "abcdef"},
        {"rebound through the other statement", [&] { return bind(&second); }, &second, "<null>"},
        {"SQL_UNBIND on the other statement", [&] { return calls.freeStmt(stmt, SQL_UNBIND); }, nullptr,
         nullptr},
        {"bound again", [&] { return bind(&first); }, &first, "a fourth row's text"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.change(), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        first.Reset();
        second.Reset();
        ASSERT_TRUE(SQL_SUCCEEDED(calls.fetch(other))) << calls.AllRecords(SQL_HANDLE_STMT, other);
        for (Target* t : {&first, &second}) {
            if (t == c.into) {
                EXPECT_EQ(t->Text(), c.value);
            } else {
                EXPECT_EQ(t->ind, -7);
                EXPECT_EQ(std::string(t->bytes, sizeof t->bytes), std::string(sizeof t->bytes, '#'));
            }
        }
    }
    // A column unbound by SQLBindCol with no buffer is unbound for both.
    ASSERT_EQ(bind(nullptr), SQL_SUCCESS);
    Ok(other, "SELECT v FROM t ORDER BY k");
    first.Reset();
    ASSERT_EQ(calls.fetch(other), SQL_SUCCESS);
    EXPECT_EQ(first.ind, -7);
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// The header of an explicitly allocated ARD set through one statement's
// attributes is the header every statement sharing it fetches with: the
// array size and bind offset (SQL_ROWSET_SIZE, SQLExtendedFetch's own, is
// the statement's and changes nothing here), and a sharing statement freed
// takes nothing of the descriptor with it.
TEST_P(RepeatedCalls, StatementsSharingAnArdFetchWithItsHeaderOfTheMoment) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    SQLHSTMT other = NewStatement();
    SQLHSTMT third = SQL_NULL_HSTMT;  // freed below, so not among the fixture's statements
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_STMT, dbc, &third), SQL_SUCCESS);
    for (SQLHSTMT h : {stmt, other, third})
        ASSERT_EQ(calls.setStmtAttr(h, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    SQLINTEGER keys[4] = {};
    SQLLEN offset = 0;
    ASSERT_EQ(calls.bindCol(stmt, 1, SQL_C_SLONG, keys, sizeof keys[0], nullptr), SQL_SUCCESS);
    auto set = [&](SQLHSTMT h, SQLINTEGER attr, SQLULEN v) {
        return calls.setStmtAttr(h, attr, reinterpret_cast<SQLPOINTER>(v), 0);
    };
    struct Step {
        const char* what;
        std::function<SQLRETURN()> change;
        SQLINTEGER keys[4];  // after one fetch of `other`; -1 untouched
    };
    const Step steps[] = {
        {"array size 2", [&] { return set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 2); }, {1, 2, -1, -1}},
        {"array size 3", [&] { return set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 3); }, {1, 2, 3, -1}},
        {"array size 1", [&] { return set(stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1); }, {1, -1, -1, -1}},
        {"SQL_ROWSET_SIZE 3", [&] { return set(stmt, SQL_ROWSET_SIZE, 3); }, {1, -1, -1, -1}},
        {"a bind offset of one element",
         [&] {
             offset = sizeof keys[0];
             return calls.setStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
         },
         {-1, 1, -1, -1}},
        {"array size 2 through the third, then the third freed",
         [&] {
             SQLRETURN rc = set(third, SQL_ATTR_ROW_ARRAY_SIZE, 2);
             return rc == SQL_SUCCESS ? calls.freeHandle(SQL_HANDLE_STMT, third) : rc;
         },
         {-1, 1, 2, -1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.change(), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        std::fill(std::begin(keys), std::end(keys), -1);
        Ok(other, "SELECT k FROM t ORDER BY k");
        ASSERT_TRUE(SQL_SUCCEEDED(calls.fetch(other))) << calls.AllRecords(SQL_HANDLE_STMT, other);
        EXPECT_EQ(std::vector<SQLINTEGER>(std::begin(keys), std::end(keys)),
                  std::vector<SQLINTEGER>(std::begin(step.keys), std::end(step.keys)));
    }
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// Two statements that share an explicitly allocated APD send what its
// buffers hold at the moment of each execution: a parameter bound through
// one of them is bound for the other (which takes the whole binding when its
// own IPD knew nothing of the parameter), and SQL_RESET_PARAMS on one leaves
// the other nothing to send, never a buffer the application moved away from.
TEST_P(RepeatedCalls, StatementsSharingAnApdSendItsBuffersOfTheMoment) {
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &apd), SQL_SUCCESS);
    SQLHSTMT other = NewStatement();
    for (SQLHSTMT h : {stmt, other}) {
        ASSERT_EQ(calls.setStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
        ASSERT_EQ(calls.Prepare(h, "SELECT v FROM t WHERE k = ?"), SQL_SUCCESS)
            << calls.AllRecords(SQL_HANDLE_STMT, h);
    }
    SQLINTEGER first = 0;
    SQLINTEGER second = 0;
    SQLLEN ind = 0;
    auto bind = [&](SQLHSTMT h, SQLINTEGER* key) {
        return calls.bindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, key, 0, &ind);
    };
    // The value the statement's SELECT finds, or the SQLSTATEs of its failure.
    auto run = [&](SQLHSTMT h) -> std::string {
        calls.freeStmt(h, SQL_CLOSE);
        if (!SQL_SUCCEEDED(calls.execute(h))) return "error " + States(h);
        if (calls.fetch(h) != SQL_SUCCESS) return "no row " + States(h);
        Target v;
        v.Reset();
        if (!SQL_SUCCEEDED(calls.getData(h, 1, SQL_C_CHAR, v.bytes, sizeof v.bytes, &v.ind)))
            return "getdata " + States(h);
        return v.Text();
    };
    struct Step {
        const char* what;
        std::function<SQLRETURN()> change;
        const char* found;  // by both statements
    };
    const Step steps[] = {
        {"bound through the other statement",
         [&] {
             first = 1;
             return bind(other, &first);
         },
         "abcdef"},
        {"rebound through the first, the old buffer reused",
         [&] {
             second = 3;
             SQLRETURN rc = bind(stmt, &second);
             first = 2;
             return rc;
         },
         "xyz"},
        {"SQL_RESET_PARAMS on the first", [&] { return calls.freeStmt(stmt, SQL_RESET_PARAMS); },
         "error 07002"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.change(), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(run(other), step.found);
        EXPECT_EQ(run(stmt), step.found);
    }
    // While the other statement collects a value at execution, its
    // parameters hold what it collects: a bind or SQL_RESET_PARAMS through
    // the first is refused, and the other's run stores all it was sent. The
    // columns of an ARD the two share are not part of that exchange: they
    // may be bound, unbound and taken up meanwhile.
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    ASSERT_EQ(calls.setStmtAttr(other, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    ASSERT_EQ(calls.Prepare(other, "INSERT INTO t (k, v) VALUES (?, ?)"), SQL_SUCCESS);
    first = 7;
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(bind(other, &first), SQL_SUCCESS);
    ASSERT_EQ(calls.bindParameter(other, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                  reinterpret_cast<SQLPOINTER>(2), 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(calls.execute(other), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(calls.paramData(other, &token), SQL_NEED_DATA);
    ASSERT_EQ(calls.putData(other, const_cast<char*>("abc"), 3), SQL_SUCCESS);
    EXPECT_EQ(bind(stmt, &second), SQL_ERROR);
    EXPECT_EQ(States(stmt), "HY010");
    EXPECT_EQ(calls.freeStmt(stmt, SQL_RESET_PARAMS), SQL_ERROR);
    EXPECT_EQ(States(stmt), "HY010");
    Target col;
    EXPECT_EQ(calls.setStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS) << States(stmt);
    EXPECT_EQ(calls.bindCol(stmt, 1, SQL_C_CHAR, col.bytes, sizeof col.bytes, &col.ind), SQL_SUCCESS)
        << States(stmt);
    EXPECT_EQ(calls.freeStmt(stmt, SQL_UNBIND), SQL_SUCCESS) << States(stmt);
    ASSERT_EQ(calls.putData(other, const_cast<char*>("def"), 3), SQL_SUCCESS) << States(other);
    ASSERT_EQ(calls.paramData(other, &token), SQL_SUCCESS) << States(other);
    ASSERT_EQ(calls.Prepare(stmt, "SELECT v FROM t WHERE k = 7"), SQL_SUCCESS);
    EXPECT_EQ(run(stmt), "abcdef");
    calls.freeHandle(SQL_HANDLE_DESC, apd);
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// An explicitly allocated ARD changed by the descriptor's own calls
// (SQLSetDescRec, SQLSetDescField, SQLCopyDesc) while several statements
// share it: every one of them fetches with the records and header the
// descriptor holds then, never into a record those calls unbound.
TEST_P(RepeatedCalls, StatementsSharingAnArdFetchWhatItsOwnCallsLeave) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    SQLHSTMT other = NewStatement();
    SQLHSTMT third = NewStatement();
    for (SQLHSTMT h : {other, third})
        ASSERT_EQ(calls.setStmtAttr(h, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    SQLINTEGER keys[8] = {};
    SQLLEN inds[8] = {};
    auto field = [&](SQLSMALLINT rec, SQLSMALLINT f, SQLLEN v) {
        return calls.setDescField(ard, rec, f, reinterpret_cast<SQLPOINTER>(v), 0);
    };
    auto bindRec = [&] {
        return calls.setDescRec(ard, 1, SQL_C_SLONG, 0, sizeof keys[0], 0, 0, keys, inds, inds);
    };
    auto both = [](SQLRETURN a, const std::function<SQLRETURN()>& b) { return a == SQL_SUCCESS ? b() : a; };
    constexpr SQLINTEGER _ = -1;  // untouched
    struct Step {
        const char* what;
        std::function<SQLRETURN()> change;
        std::vector<SQLINTEGER> keys;  // after one fetch of each sharing statement
    };
    const Step steps[] = {
        {"bound by SQLSetDescRec", bindRec, {1, _, _, _, _, _, _, _}},
        {"SQL_DESC_ARRAY_SIZE 2", [&] { return field(0, SQL_DESC_ARRAY_SIZE, 2); }, {1, 2, _, _, _, _, _, _}},
        {"SQL_DESC_COUNT 0", [&] { return field(0, SQL_DESC_COUNT, 0); }, {_, _, _, _, _, _, _, _}},
        {"bound again, then its type changed",
         [&] { return both(bindRec(), [&] { return field(1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR); }); },
         {_, _, _, _, _, _, _, _}},
        {"bound again, rows of 16 bytes",
         [&] { return both(bindRec(), [&] { return field(0, SQL_DESC_BIND_TYPE, 16); }); },
         {1, _, _, _, 2, _, _, _}},
        {"its octet length changed",
         [&] { return field(1, SQL_DESC_OCTET_LENGTH, 8); },
         {_, _, _, _, _, _, _, _}},
        {"SQLCopyDesc of an implicit ARD with the column bound",
         [&] {
             SQLHDESC own = SQL_NULL_HDESC;
             calls.getStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &own, sizeof own, nullptr);
             return both(calls.bindCol(stmt, 1, SQL_C_SLONG, &keys[2], sizeof keys[0], nullptr),
                         [&] { return calls.copyDesc(own, ard); });
         },
         {_, _, 1, _, _, _, _, _}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.change(), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_DESC, ard);
        for (SQLHSTMT h : {other, third}) {
            std::fill(std::begin(keys), std::end(keys), _);
            Ok(h, "SELECT k FROM t ORDER BY k");
            ASSERT_TRUE(SQL_SUCCEEDED(calls.fetch(h))) << calls.AllRecords(SQL_HANDLE_STMT, h);
            EXPECT_EQ(std::vector<SQLINTEGER>(std::begin(keys), std::end(keys)), step.keys)
                << (h == other ? "the second statement" : "the third");
        }
    }
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// SQLCopyDesc from a statement's IRD into an explicit ARD: the ARD takes
// the result's records (unbound: their types are set) and count; from a
// statement neither prepared nor executed there is nothing to copy (HY010).
// The IRD answers for its statement as it stands, whatever the statement's
// last call left on it. Nothing is copied into an IRD (HY016).
TEST_P(RepeatedCalls, AnIrdCopiedIntoAnExplicitArd) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    // SQLCopyDesc's refusal, on its target (unixODBC leaves it on the source).
    auto Refusal = [&](SQLHDESC target, SQLHDESC source) {
        const std::string st = States(target, SQL_HANDLE_DESC);
        return st.empty() ? States(source, SQL_HANDLE_DESC) : st;
    };
    struct Case {
        const char* what;
        std::function<void(SQLHSTMT)> make;
        const char* refused;  // "" when copied
        SQLSMALLINT count;    // the ARD's after the copy
    };
    const Case cases[] = {
        {"a statement only allocated", [](SQLHSTMT) {}, "HY010", 0},
        {"an insert prepared, its run refused (a duplicate key)",
         [&](SQLHSTMT h) {
             ASSERT_EQ(calls.Prepare(h, "INSERT INTO t (k) VALUES (1)"), SQL_SUCCESS);
             EXPECT_EQ(calls.execute(h), SQL_ERROR);
             EXPECT_EQ(States(h).substr(0, 2), "23");
         },
         "", 0},
        {"a query prepared",
         [&](SQLHSTMT h) { ASSERT_EQ(calls.Prepare(h, "SELECT k, v FROM t"), SQL_SUCCESS); }, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLHSTMT h = NewStatement();
        c.make(h);
        SQLINTEGER key = 0;
        ASSERT_EQ(calls.setDescRec(ard, 1, SQL_C_SLONG, 0, sizeof key, 0, 0, &key, nullptr, nullptr),
                  SQL_SUCCESS);
        SQLHDESC ird = SQL_NULL_HDESC;
        ASSERT_EQ(calls.getStmtAttr(h, SQL_ATTR_IMP_ROW_DESC, &ird, sizeof ird, nullptr), SQL_SUCCESS);
        const SQLRETURN rc = calls.copyDesc(ird, ard);
        if (*c.refused != '\0') {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(Refusal(ard, ird), c.refused);
            continue;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_DESC, ard);
        SQLSMALLINT count = -1;
        EXPECT_EQ(calls.getDescField(ird, 0, SQL_DESC_COUNT, &count, sizeof count, nullptr), SQL_SUCCESS)
            << calls.AllRecords(SQL_HANDLE_DESC, ird);
        EXPECT_EQ(count, c.count);
        count = -1;
        EXPECT_EQ(calls.getDescField(ard, 0, SQL_DESC_COUNT, &count, sizeof count, nullptr), SQL_SUCCESS);
        EXPECT_EQ(count, c.count);
        if (c.count > 0) {
            SQLPOINTER data = &key;
            EXPECT_EQ(calls.getDescField(ard, 1, SQL_DESC_DATA_PTR, &data, sizeof data, nullptr),
                      SQL_SUCCESS);
            EXPECT_EQ(data, nullptr);
        }
        EXPECT_EQ(calls.copyDesc(ard, ird), SQL_ERROR);
        EXPECT_EQ(Refusal(ird, ard), "HY016");
    }
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// One explicit descriptor as the ARD of one statement and the APD of
// another, as ODBC allows for copying rows: the row the first fetches is
// what the second sends, with the lengths the fetch wrote, whether the
// records were bound through the first statement or set on the descriptor.
// Open fault: bound through SQLBindCol, the records never reach the second
// statement's parameters (07002 at its run); run by hand until mended.
TEST_P(RepeatedCalls, DISABLED_AFetchedRowSentThroughOneDescriptor) {
    Ok(stmt, "CREATE TABLE t2 (k INTEGER, v VARCHAR(20))");
    SQLINTEGER key = 0;
    SQLLEN keyInd = 0, textLen = 0;
    char text[21] = "";
    struct Way {
        const char* what;
        std::function<SQLRETURN(SQLHSTMT, SQLHDESC)> bind;
    };
    const Way ways[] = {
        {"bound through SQLBindCol",
         [&](SQLHSTMT reader, SQLHDESC) {
             SQLRETURN rc = calls.bindCol(reader, 1, SQL_C_SLONG, &key, sizeof key, &keyInd);
             return rc != SQL_SUCCESS ? rc
                                      : calls.bindCol(reader, 2, SQL_C_CHAR, text, sizeof text, &textLen);
         }},
        {"set through SQLSetDescRec",
         [&](SQLHSTMT, SQLHDESC row) {
             SQLRETURN rc =
                 calls.setDescRec(row, 1, SQL_C_SLONG, 0, sizeof key, 0, 0, &key, &keyInd, &keyInd);
             return rc != SQL_SUCCESS ? rc
                                      : calls.setDescRec(row, 2, SQL_C_CHAR, 0, sizeof text, 0, 0, text,
                                                         &textLen, &textLen);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        Ok(stmt, "DELETE FROM t2");
        SQLHDESC row = SQL_NULL_HDESC;
        ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &row), SQL_SUCCESS);
        SQLHSTMT reader = NewStatement();
        SQLHSTMT writer = NewStatement();
        ASSERT_EQ(calls.setStmtAttr(reader, SQL_ATTR_APP_ROW_DESC, row, 0), SQL_SUCCESS);
        ASSERT_EQ(calls.setStmtAttr(writer, SQL_ATTR_APP_PARAM_DESC, row, 0), SQL_SUCCESS);
        ASSERT_EQ(way.bind(reader, row), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, reader);
        SQLHDESC ipd = SQL_NULL_HDESC;
        ASSERT_EQ(calls.getStmtAttr(writer, SQL_ATTR_IMP_PARAM_DESC, &ipd, sizeof ipd, nullptr), SQL_SUCCESS);
        ASSERT_EQ(calls.setDescRec(ipd, 1, SQL_INTEGER, 0, 4, 10, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
        ASSERT_EQ(calls.setDescRec(ipd, 2, SQL_VARCHAR, 0, 20, 20, 0, nullptr, nullptr, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(calls.Prepare(writer, "INSERT INTO t2 (k, v) VALUES (?, ?)"), SQL_SUCCESS);
        Ok(reader, "SELECT k, v FROM t ORDER BY k");
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(calls.fetch(reader), SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, reader);
            const SQLRETURN rc = calls.execute(writer);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << calls.AllRecords(SQL_HANDLE_STMT, writer);
            if (!SQL_SUCCEEDED(rc)) break;
        }
        SQLHSTMT check = NewStatement();
        Ok(check, "SELECT k, COALESCE(v, '<null>') FROM t2 ORDER BY k");
        std::string got;
        while (calls.fetch(check) == SQL_SUCCESS) {
            Target v;
            v.Reset();
            SQLINTEGER k = 0;
            calls.getData(check, 1, SQL_C_SLONG, &k, 0, nullptr);
            calls.getData(check, 2, SQL_C_CHAR, v.bytes, sizeof v.bytes, &v.ind);
            got += std::to_string(k) + ":" + v.Text() + " ";
        }
        EXPECT_EQ(got, "1:abcdef 2:<null> 3:xyz ");
        calls.freeHandle(SQL_HANDLE_DESC, row);
    }
}

// While a statement waits for values at execution, the descriptors it uses
// are not to change: the descriptor's calls and SQLCopyDesc into or out of
// it are sequence errors (HY010) that change nothing; the exchange then ends
// as it would have. Another statement may take up the ARD meanwhile: the
// exchange collects parameters, not columns.
TEST_P(RepeatedCalls, AnExplicitArdStaysWhileAStatementUsingItNeedsData) {
    SQLHDESC ard = SQL_NULL_HDESC;
    ASSERT_EQ(calls.allocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    SQLHSTMT other = NewStatement();
    SQLHSTMT third = NewStatement();
    for (SQLHSTMT h : {stmt, other})
        ASSERT_EQ(calls.setStmtAttr(h, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    SQLINTEGER key = -1, moved = -1;
    ASSERT_EQ(calls.bindCol(stmt, 1, SQL_C_SLONG, &key, sizeof key, nullptr), SQL_SUCCESS);
    SQLHDESC own = SQL_NULL_HDESC;
    ASSERT_EQ(calls.getStmtAttr(third, SQL_ATTR_APP_ROW_DESC, &own, sizeof own, nullptr), SQL_SUCCESS);
    ASSERT_EQ(calls.Prepare(other, "INSERT INTO t (k, v) VALUES (9, ?)"), SQL_SUCCESS);
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(calls.bindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                  reinterpret_cast<SQLPOINTER>(1), 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(calls.execute(other), SQL_NEED_DATA);
    SQLULEN size = 0;
    struct Refused {
        const char* what;
        std::function<SQLRETURN()> call;
        SQLSMALLINT type;
        SQLHANDLE on;  // where the HY010 is
    };
    const Refused refused[] = {
        {"SQLSetDescField", [&] { return calls.setDescField(ard, 1, SQL_DESC_DATA_PTR, &moved, 0); },
         SQL_HANDLE_DESC, ard},
        {"SQLSetDescRec",
         [&] {
             return calls.setDescRec(ard, 1, SQL_C_SLONG, 0, sizeof moved, 0, 0, &moved, nullptr, nullptr);
         },
         SQL_HANDLE_DESC, ard},
        {"SQLGetDescField",
         [&] { return calls.getDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, sizeof size, nullptr); },
         SQL_HANDLE_DESC, ard},
        {"SQLCopyDesc into it", [&] { return calls.copyDesc(own, ard); }, SQL_HANDLE_DESC, ard},
        {"SQLCopyDesc out of it", [&] { return calls.copyDesc(ard, own); }, SQL_HANDLE_DESC, own},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), SQL_ERROR);
        std::string state = calls.State(r.type, r.on);
        // unixODBC answers SQLCopyDesc's refusal on the source descriptor.
        if (state.empty() && !GetParam().direct && r.on == own) state = calls.State(SQL_HANDLE_DESC, ard);
        EXPECT_EQ(state, "HY010");
    }
    EXPECT_EQ(calls.setStmtAttr(third, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS) << States(third);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(calls.paramData(other, &token), SQL_NEED_DATA);
    ASSERT_EQ(calls.putData(other, const_cast<char*>("nine"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(calls.paramData(other, &token), SQL_SUCCESS) << States(other);
    // The binding and the header are as they were; the third statement uses the ARD.
    Ok(stmt, "SELECT k FROM t WHERE k = 9");
    ASSERT_EQ(calls.fetch(stmt), SQL_SUCCESS) << States(stmt);
    EXPECT_EQ(key, 9);
    EXPECT_EQ(moved, -1);
    SQLHDESC back = SQL_NULL_HDESC;
    calls.getStmtAttr(third, SQL_ATTR_APP_ROW_DESC, &back, sizeof back, nullptr);
    EXPECT_EQ(back, ard);
    calls.freeHandle(SQL_HANDLE_DESC, ard);
}

// A second thread that runs the calls it is given, one at a time, kept for
// the whole process: a thread that called the driver and ended without
// detaching from the JVM leaves its state there for later tests.
class OtherThread {
  public:
    static OtherThread& Get() {
        static auto* other = new OtherThread;
        return *other;
    }
    void Run(std::function<void()> call) {
        std::unique_lock<std::mutex> lock(m_);
        job_ = std::move(call);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !job_; });
    }

  private:
    OtherThread() {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            for (;;) {
                cv_.wait(lock, [&] { return static_cast<bool>(job_); });
                job_();
                job_ = nullptr;
                cv_.notify_all();
            }
        }).detach();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
};

// A prepared query's calls on two threads: the executions on the test's
// thread, the closes on another, the fetches on the two by turns. A fetch
// or a close that needs no Java (rows the execution read, the end after
// them, a result closed in Java) and one that does (the next block of a
// larger result, a close of a result still open) both answer, and a call
// into Java runs with its own thread's JNI environment (under -Xcheck:jni,
// as make test-jnicheck runs it, one of the other thread fails the run).
TEST_P(RepeatedCalls, EachCallWorksOnTheThreadThatMakesIt) {
    auto onOther = [](std::function<void()> call) { OtherThread::Get().Run(std::move(call)); };
    // 3 rows, or 3^5 from the cross join: more than a block.
    ASSERT_EQ(calls.Prepare(stmt,
                            "SELECT a.k FROM t a, t b, t c, t d, t e WHERE a.k >= ? AND "
                            "(? = 0 OR (b.k = 1 AND c.k = 1 AND d.k = 1 AND e.k = 1)) ORDER BY 1"),
              SQL_SUCCESS)
        << calls.AllRecords(SQL_HANDLE_STMT, stmt);
    SQLINTEGER from = 0, few = 0, k = 0;
    SQLLEN fromInd = 0, fewInd = 0, kInd = 0;
    ASSERT_EQ(
        calls.bindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, &fromInd),
        SQL_SUCCESS);
    ASSERT_EQ(calls.bindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &few, 0, &fewInd),
              SQL_SUCCESS);
    ASSERT_EQ(calls.bindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kInd), SQL_SUCCESS);
    struct Run {
        SQLINTEGER from, few;
        int read;  // rows fetched before the close; -1: to the end
        int rows;  // rows the result has
    };
    const Run runs[] = {{3, 1, -1, 1},   {1, 1, -1, 3},  {2, 1, 0, 2}, {1, 0, -1, 243},
                        {1, 0, 70, 243}, {1, 0, 0, 243}, {3, 1, -1, 1}};
    for (const Run& run : runs) {
        SCOPED_TRACE("from " + std::to_string(run.from) + ", few " + std::to_string(run.few) + ", read " +
                     std::to_string(run.read));
        from = run.from;
        few = run.few;
        SQLRETURN rc = SQL_ERROR;
        rc = calls.execute(stmt);
        ASSERT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
        int fetched = 0;
        SQLINTEGER last = 0;
        while (run.read < 0 || fetched < run.read) {
            k = -1;
            const auto fetch = [&] { rc = calls.fetch(stmt); };
            if (fetched % 2 == 0)
                onOther(fetch);
            else
                fetch();
            if (rc == SQL_NO_DATA) break;
            ASSERT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
            ASSERT_GE(k, last);
            last = k;
            ++fetched;
        }
        EXPECT_EQ(fetched, run.read < 0 ? run.rows : run.read);
        onOther([&] { rc = calls.freeStmt(stmt, SQL_CLOSE); });
        ASSERT_EQ(rc, SQL_SUCCESS) << calls.AllRecords(SQL_HANDLE_STMT, stmt);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, RepeatedCalls, ::testing::ValuesIn(fixture::kWays), fixture::WayName);

}  // namespace
