// Prepare, execute, fetch and more results; the statement clean-up; cursor
// names and column descriptions with their attribute table.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_xa.h"
#include "drv_jdbc/call_watch.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_getters.h"
#include "drv_jdbc/jdbc_lob.h"
#include "drv_jdbc/jdbc_row_reader.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "drv_jdbc/jvm_env.h"
#include "drv_jdbc/sql_prep.h"
#include "jni/jni_core.h"
#include "util/log.h"
#include "util/sql_types.h"
#include "util/text.h"

namespace {

// Values wider than this are held out of line.
constexpr int32_t kLongThreshold = 60000;

// Stores the thread's JNI environment in a statement and its connection.
Status AttachRecord(JdbcStmt* s) {
    JNIEnv* env = jvm_attach(s->jenv);
    if (env == nullptr) return Status::General;
    s->jenv = env;
    if (s->connection != nullptr) s->connection->jenv = env;
    return Status::Ok;
}

// The statement for an operation, attached to the thread.
Status AttachStmt(AgentHandle h, JdbcStmt** out) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (Status st = AttachRecord(s); Failed(st)) return st;
    *out = s;
    return Status::Ok;
}

// Whether a positioned UPDATE or DELETE can name the statement's cursor:
// the query says FOR UPDATE, or the application set or asked for the
// cursor's name. Such a cursor is read one row at a time, so the JDBC cursor
// stands on the row the application has. Scrolling cursors read their rows
// by key, and their writes find the rows the same way.
bool Positionable(const JdbcStmt* s) {
    return s->scroll.cursorType == kScsForwardOnly &&
           (s->cursorName != nullptr || s->cursorNameAsked != 0 || (s->prepFlags & SQLP_FOR_UPDATE) != 0);
}

// Whether the JDBC statement takes the name the application set. A
// scrollable cursor's statement runs the cursor library's own reads (its
// keyed reads stand on the last row they read, not the one the application
// chose): a positioned statement naming the cursor must not find them.
bool TakesCursorName(const JdbcStmt* s) {
    return s->cursorName != nullptr && s->scroll.cursorType == kScsForwardOnly;
}

// The name the driver makes for a statement the application gave no name.
std::string MadeCursorName(AgentHandle h) {
    return "SQL_CUR_TV" + std::to_string(h);
}

// The name the JDBC statement takes before it runs, or none: the one the
// application set; else, for a forward-only query that says FOR UPDATE, the
// one made for the statement. The network client forgets a name it made
// itself as soon as a result closes on any statement that once ran a
// positioned write naming it (the client reuses that statement's slot and
// the name stays with the slot), and then refuses the next positioned write
// with XJ114; a name given to the statement stays until its own result
// closes.
std::string JdbcCursorName(const JdbcStmt* s, AgentHandle h) {
    if (TakesCursorName(s)) return s->cursorName;
    if (s->scroll.cursorType == kScsForwardOnly && (s->prepFlags & SQLP_FOR_UPDATE) != 0)
        return MadeCursorName(h);
    return {};
}

// How much longer than its query time-out a call may wait for the server
// before the watchdog ends the connection: the database's own time-out,
// which ends just the statement, comes first.
constexpr int64_t kQueryGuardMarginMillis = 5000;

// Runs `call`, bounded by the statement's query time-out even when the
// database server stops answering: past the time-out and the margin the
// connection is ended, and the records of the failed call are led by 08S01
// naming the server and the time-out. A call that returned anyway keeps its
// outcome; the connection is gone all the same. An embedded database has no
// server that could stop answering: its own time-out is the bound.
template <typename Fn>
Status Watched(JdbcStmt* s, Fn&& call) {
    JdbcConn* c = s->connection;
    const bool watched = s->queryTimeout > 0 && c != nullptr && !c->server.empty();
    CallWatch watch(s->jenv, watched ? s->connSlot->get() : nullptr,
                    watched ? int64_t{s->queryTimeout} * 1000 + kQueryGuardMarginMillis : 0);
    Status st = call();
    if (!watch.Stop()) return st;
    c->linkLost = 1;
    if (Succeeded(st)) return st;
    const std::string text = "The database server at " + c->server +
                             " did not answer within the query time-out (" + std::to_string(s->queryTimeout) +
                             " s): the driver ended the connection";
    LOG_AT(LOG_ERROR, "%s", text.c_str());
    errLead(&s->errors, errNewMsg(text.c_str(), 0, "08S01"));
    return Status::CommLink;
}

// Whether a record from the `from`-th on is Derby's XSDA4, which a stream
// parameter read a second time ends in: a statement that touched more than
// one row with a value it read from a stream.
bool StreamReadTwice(const ErrList* list, int from) {
    int i = 0;
    for (const ErrRecord* r = list->first; r != nullptr; r = r->next, ++i)
        if (i >= from && r->sqlState != nullptr && strcmp(r->sqlState, "XSDA4") == 0) return true;
    return false;
}

// Sets parameter set `row` and runs the statement once. A data-at-execution
// value kept on disk goes as a stream, which keeps memory bounded but serves
// one row: a statement that touched more rows with it fails (XSDA4, of
// statement severity, so that run left nothing behind), and runs once more
// with such values read whole where whole values serve every row (see
// paramsGoWhole). Only then is a value of any size held in memory.
Status RunSet(JdbcStmt* s, int32_t row, bool prepared, uint8_t* isRs) {
    const int before = s->errors.keep ? errCount(&s->errors) : 0;
    Status st = s->markerCount > 0 ? bindParamValues(s, row) : Status::Ok;
    if (Succeeded(st))
        st = prepared ? jps_execute(s, s->statement, isRs) : jstm_execute(s, s->statement, s->sqlText, isRs);
    if (Succeeded(st) || !prepared || s->spoolStreamed == 0 || !paramsGoWhole(s) ||
        !StreamReadTwice(&s->errors, before))
        return st;
    errTruncate(&s->errors, before);
    lobCloseStreams(s);
    s->spoolsWhole = 1;
    st = bindParamValues(s, row);
    s->spoolsWhole = 0;
    return Succeeded(st) ? jps_execute(s, s->statement, isRs) : st;
}

int32_t ParamSets(const JdbcStmt* s) {
    return s->markerCount > 0 && s->params != nullptr ? s->params->rowCount : 1;
}

// INSERT, UPDATE and DELETE arrays run as one JDBC batch; a batch cannot
// hand back result sets or output values, so the rest run row by row.
bool RunsAsBatch(const JdbcStmt* s, int32_t sets) {
    if (sets < 2 || s->kind != SQL_KIND_DML || s->markerCount == 0 || (s->flags & JS_PROCEDURE)) return false;
    for (int i = 0; i < s->paramDescCount && s->paramDescArray != nullptr; ++i)
        if (s->paramDescArray[i].direction != SQL_PARAM_INPUT) return false;
    return true;
}

void DropArrayOutcome(JdbcStmt* s) {
    free(s->arrayOutcome);
    s->arrayOutcome = nullptr;
    s->arrayOutcomeCount = 0;
}

// Failed rows of a batch whose own exceptions the JDBC driver did not chain
// run once more, each alone, for their own cause; a failed row stored
// nothing, so none is stored twice. The records follow in row order. A lost
// connection ends the runs: the rows after it stay as not run.
// Returns the batch's status, Ok when every such row now ran.
Status RunAloneForCause(JdbcStmt* s, int32_t rows, int32_t* counts, int32_t* outcome, Status batch) {
    bool any = false, failed = false;
    const int keep = s->errors.keep;
    s->errors.keep = 1;
    for (int32_t i = 0; i < rows; ++i) {
        if (outcome[i] > 0) failed = true;
        if (outcome[i] != kBatchCauseUnknown) continue;
        any = true;
        const int before = errCount(&s->errors);
        uint8_t isRs = 0;
        Status one = RunSet(s, i, true, &isRs);
        int32_t count = 0;
        if (Succeeded(one)) one = jstm_getUpdateCount(s, s->statement, &count);
        if (Succeeded(one)) {
            outcome[i] = 0;
            counts[i] = count;
        } else {
            if (errCount(&s->errors) == before) errAppend(&s->errors, errNewByCode(one));
            outcome[i] = std::max(1, errCount(&s->errors) - before);
            failed = true;
            if (errConnectionLost(&s->errors, before)) {
                for (int32_t j = i + 1; j < rows; ++j)
                    if (outcome[j] == kBatchCauseUnknown) outcome[j] = -1;
                break;
            }
        }
    }
    s->errors.keep = keep;
    return any && !failed ? Status::Ok : batch;
}

// Under autocommit an embedded database commits each row of a batch as it
// runs; a client of a database server commits the batch as a whole when it
// ends, and what a failure leaves is its own choice: Derby's network client
// rolls the rows before a failure that ends the transaction (a deadlock, a
// lock wait timed out) back with it, then runs the rest of the batch and
// commits it. The agent runs a server's batch as one transaction of its own
// instead, committed as the batch ends; a failure that ends it rolls back
// the whole batch, so that every row can be told as it is: rolled back,
// failed, or not run.
bool RunsInOwnTransaction(const JdbcStmt* s, int32_t rows) {
    const JdbcConn* c = s->connection;
    return rows > 1 && c != nullptr && !c->server.empty() && c->autoCommitOff == 0 && c->xaAssociated == 0;
}

// Ends a batch's own transaction (see RunsInOwnTransaction): commits it by
// turning autocommit back on, or, after a failure that ended it, rolls back
// what the JDBC driver ran after that failure and marks the rows before it
// as rolled back and the rows after it as not run.
Status EndOwnTransaction(JdbcStmt* s, int32_t rows, int32_t* outcome, Status st) {
    JdbcConn* c = s->connection;
    const int before = errCount(&c->errors);
    if (Failed(st) && errAnyOfClass(&s->errors, 0, "40")) {
        int32_t endedAt = 0;
        while (endedAt < rows && outcome[endedAt] <= 0) ++endedAt;
        for (int32_t i = 0; i < rows; ++i)
            if (outcome[i] == 0) outcome[i] = i < endedAt ? kAgentRowRolledBack : -1;
        if (Failed(jcon_rollback(c, c->connection)))
            LOG_AT(LOG_WARNING, "%s", "rollback after a batch failed");
    }
    if (Failed(jcon_setAutoCommit(c, c->connection, 1))) {
        // The commit failed: nothing of the batch is kept.
        for (int32_t i = 0; i < rows; ++i)
            if (outcome[i] == 0) outcome[i] = kAgentRowRolledBack;
        if (Succeeded(st)) st = Status::General;
    }
    // The connection's records of these calls belong to the execution.
    ErrRecord** link = &c->errors.first;
    for (int i = 0; i < before && *link != nullptr; ++i) link = &(*link)->next;
    while (ErrRecord* r = *link) {
        *link = r->next;
        errAppend(&s->errors, r);
    }
    return st;
}

// Runs the rows of the parameter array as one batch. A row whose values
// cannot be set fails alone after the rows before it ran; rows after it are
// left for the front end to send again. On a failure the outcome of every
// row stays on the statement and the row count names the first failed row.
Status RunBatch(JdbcStmt* s, int32_t sets) {
    auto* outcome = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(sets)));
    std::vector<int32_t> counts(static_cast<size_t>(sets), -2);
    if (outcome == nullptr) return Status::NoMemory;
    for (int32_t i = 0; i < sets; ++i) outcome[i] = -1;
    s->arrayOutcome = outcome;
    s->arrayOutcomeCount = sets;
    int32_t added = 0;
    Status unset = Status::Ok;
    while (added < sets) {
        // Blocks of rows through the batch writer; a row it cannot take
        // whole goes alone, value by value.
        int32_t block = 0;
        unset = addParamRows(s, added, &block);
        added += block;
        if (Failed(unset) || added >= sets) break;
        unset = bindParamValues(s, added);
        if (Succeeded(unset)) unset = jps_addBatch(s, s->statement);
        if (Failed(unset)) break;
        ++added;
    }
    // The diagnostics of a row whose values could not be set wait until the
    // rows before it have run: they come after theirs.
    ErrList unsetRecords{0, nullptr};
    if (Failed(unset)) std::swap(unsetRecords.first, s->errors.first);
    Status st = Status::Ok;
    bool own = false;
    if (RunsInOwnTransaction(s, added)) {
        JdbcConn* c = s->connection;
        const int before = errCount(&c->errors);
        own = Succeeded(jcon_setAutoCommit(c, c->connection, 0));
        if (!own) errTruncate(&c->errors, before);
    }
    if (added > 0) st = jps_executeBatch(s, s->statement, added, counts.data(), outcome);
    if (Failed(st)) st = RunAloneForCause(s, added, counts.data(), outcome, st);
    if (own) st = EndOwnTransaction(s, added, outcome, st);
    if (Failed(unset)) {
        (void)jps_clearBatch(s, s->statement);
        if (Succeeded(st)) {
            if (unsetRecords.first == nullptr) errAppend(&unsetRecords, errNewByCode(unset));
            outcome[added] = std::max(1, errCount(&unsetRecords));
            errAppend(&s->errors, unsetRecords.first);
            unsetRecords.first = nullptr;
            st = unset;
        }
        errClear(&unsetRecords);
    }
    int32_t total = 0, firstFailed = -1;
    for (int32_t i = 0; i < sets; ++i) {
        if (outcome[i] == 0 && counts[static_cast<size_t>(i)] > 0) total += counts[static_cast<size_t>(i)];
        if (outcome[i] != 0 && outcome[i] != kAgentRowRolledBack && firstFailed < 0) firstFailed = i;
    }
    s->arrayRowsAffected = total;
    if (Failed(st)) {
        (void)jps_clearBatch(s, s->statement);
        s->rowCount = firstFailed < 0 ? 0 : firstFailed;
        // Nothing known of the rows: the front end goes by the row count.
        if (firstFailed < 0 || outcome[firstFailed] < 0) DropArrayOutcome(s);
        return st;
    }
    DropArrayOutcome(s);
    s->resultCount = static_cast<int16_t>(std::min<int32_t>(sets, INT16_MAX));
    s->rowCount = total;
    s->flags |= JS_RESULT_OPEN | JS_NO_MORE_ROWS;
    return Status::Ok;
}

bool OutParamsWaiting(const JdbcStmt* s) {
    return ((s->flags & JS_PROCEDURE) != 0) && ((s->flags & JS_OUT_REGISTERED) != 0) &&
           s->resultSet == nullptr;
}

// A result whose metadata is the very object the columns were read from
// keeps them. A prepared query run again still holds its reference from the
// run before (a closed result keeps it): only another object needs a new one.
bool KeepDescription(JdbcStmt* s, jobject md) {
    JNIEnv* env = s->jenv;
    if (s->describedMeta == nullptr || s->columns == nullptr) return false;
    if (md != s->describedMeta.get() && !env->IsSameObject(md, s->describedMeta)) return false;
    // The reference that keeps the columns' metadata serves the result too.
    const jobject current = stmtResultMeta(s);
    if (current == nullptr || (current != md && !env->IsSameObject(current, md))) {
        s->resultMeta.reset();
        s->resultMetaDescribed = 1;
    }
    s->flags |= JS_COLUMNS_DESCRIBED;
    return true;
}

void DropResultMeta(JdbcStmt* s) {
    s->resultMeta.reset();
    s->resultMetaDescribed = 0;
}

// The open result set and its description go; the flags stay.
void DropResult(JdbcStmt* s) {
    stmtDropColumns(s);
    DropResultMeta(s);
    if (s->resultSet != nullptr) {
        if (Failed(jrs_close(s, s->resultSet))) errClear(&s->errors);
        s->resultSet.reset();
    }
}

void StoreResultSet(JdbcStmt* s, jobject rs) {
    if (s->resultSet != nullptr && Failed(jrs_close(s, s->resultSet))) errClear(&s->errors);
    (void)s->resultSet.assign(s->jenv, rs);
}

// java.sql.Types codes that ODBC has no code of its own for.
constexpr int32_t kJdbcBoolean = 16;
constexpr int32_t kJdbcDatalink = 70;
constexpr int32_t kJdbcOther = 1111;
constexpr int32_t kJdbcJavaObject = 2000;
constexpr int32_t kJdbcDistinct = 2001;
constexpr int32_t kJdbcStruct = 2002;
constexpr int32_t kJdbcArray = 2003;
constexpr int32_t kJdbcBlob = 2004;
constexpr int32_t kJdbcClob = 2005;
constexpr int32_t kJdbcRef = 2006;
constexpr int32_t kJdbcSqlXml = 2009;
constexpr int32_t kJdbcNChar = -15;
constexpr int32_t kJdbcLongNVarchar = -16;
constexpr int32_t kJdbcNClob = 2011;

// A JDBC type ODBC has no code for: a Java object, a structured or
// user-defined type, XML. Its values go out as their string form, long text
// that getString reads, so that they reach the application whole rather
// than as nothing; the text has no length of its own.
bool WithoutOdbcCounterpart(int32_t jdbcType) {
    switch (jdbcType) {
        case kJdbcJavaObject:
        case kJdbcOther:
        case kJdbcDistinct:
        case kJdbcStruct:
        case kJdbcArray:
        case kJdbcRef:
        case kJdbcSqlXml:
        case kJdbcDatalink:
            return true;
        default:
            return false;
    }
}

// The ODBC type a JDBC type is described as.
int32_t OdbcTypeOf(int32_t jdbcType) {
    if (WithoutOdbcCounterpart(jdbcType)) return SQL_LONGVARCHAR;
    switch (jdbcType) {
        case kJdbcBlob:
            return SQL_LONGVARBINARY;
        case kJdbcClob:
        case kJdbcNClob:
        case kJdbcLongNVarchar:
            return SQL_LONGVARCHAR;
        case kJdbcNChar:
            return SQL_CHAR;
        case kJdbcBoolean:
            return SQL_BIT;  // BOOLEAN reaches ODBC as SQL_BIT
        default:
            return jdbcType;
    }
}

bool PrecUsable(int32_t prec, int32_t display, bool charType, bool negPrecFix) {
    bool ok = negPrecFix ? prec > 0 : prec != 0;
    return ok && (!charType || prec >= display);
}

// Size, display size, digits and buffer type of one column by its SQL type.
void DescribeByType(ColumnDesc* d, int32_t type, int32_t display, int32_t prec, int32_t scale,
                    const JdbcConnOptions& opt) {
    auto set = [&](int32_t size, int32_t disp, uint32_t bt, uint32_t bs) {
        d->columnSize = size;
        d->displaySize = disp;
        d->bindType = bt;
        d->bindSize = bs;
    };
    switch (type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR: {
            if (display == 0) display = opt.pnsosc;
            bool wide = type == SQL_WCHAR || type == SQL_WVARCHAR;
            int32_t chosen = PrecUsable(prec, display, true, opt.negPrecFix != 0) ? prec : display;
            if (chosen < 0) chosen = 0;
            d->scale = 0;
            if (chosen > kLongThreshold) {
                set(chosen, chosen, wide ? BT_LONGWCHAR : BT_LONGCHAR, 0);
            } else if (wide) {
                // Values carry their length: a NUL inside is data.
                set(chosen, chosen, BT_VARWCHAR4, static_cast<uint32_t>(chosen) + 1);
            } else {
                // Sizes count characters; 8-bit text is UTF-8, up to three
                // bytes for each UTF-16 unit, so the buffer holds the whole value.
                set(chosen, chosen, BT_VARCHAR4, 3 * static_cast<uint32_t>(chosen) + 1);
            }
            break;
        }
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_BIGINT:
            if (PrecUsable(prec, display, false, opt.negPrecFix != 0)) {
                // Room for sign, leading zero, point and terminator; the
                // text shows the leading zero only when every digit is a
                // fraction digit ("-0.001" for DECIMAL(3,3)).
                set(prec, prec + (scale >= prec && scale > 0 ? 3 : 2), BT_STRING,
                    static_cast<uint32_t>(prec) + 4);
            } else {
                set(type == SQL_BIGINT ? display : display - 2, display, BT_STRING,
                    static_cast<uint32_t>(std::max(display, 0)) + 1);
            }
            if (type == SQL_BIGINT && opt.jet) d->sqlType = SQL_NUMERIC;
            break;
        case SQL_INTEGER:
            set(d->columnSize, 11, BT_LONG, 4);
            break;
        case SQL_SMALLINT:
            set(d->columnSize, 6, BT_SHORT, 2);
            break;
        // Java writes up to 24 characters for a double ("-1.2345678901234567E-300")
        // and 15 for a float.
        case SQL_FLOAT:
        case SQL_DOUBLE:
            set(d->columnSize, 24, BT_DOUBLE, 8);
            break;
        case SQL_REAL:
            set(d->columnSize, 15, BT_FLOAT, 4);
            break;
        case SQL_DATE:
        case SQL_TYPE_DATE:
            d->sqlType = SQL_DATE;
            set(10, 10, BT_DATE, 6);
            break;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            d->sqlType = SQL_TIME;
            if (scale <= 0) {
                d->scale = 0;
                set(8, 8, BT_TIME, 6);
            } else {
                set(scale + 9, scale + 9, BT_TIME, 6);
            }
            break;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            d->sqlType = SQL_TIMESTAMP;
            // A timestamp expression comes without precision or scale
            // (Derby's CAST and TIMESTAMP()); its values may still carry
            // nine fraction digits, and their text must keep them.
            if (scale <= 0 && prec <= 0) {
                scale = 9;
                d->scale = 9;
            }
            if (scale <= 0) {
                d->scale = 0;
                set(19, 19, BT_TIMESTAMP, 16);
            } else {
                set(scale + 20, scale + 20, BT_TIMESTAMP, 16);
            }
            break;
        // Long values are described with their declared length (a CLOB(1K)
        // holds 1024 characters on either library); the most a length
        // carries where JDBC gives none.
        case SQL_WLONGVARCHAR:
            set(prec > 0 ? prec : 1073741821, prec > 0 ? prec : 1073741821, BT_LONGWCHAR, 0);
            break;
        case SQL_LONGVARCHAR:
            set(prec > 0 ? prec : 2147483643, prec > 0 ? prec : 2147483643, BT_LONGCHAR, 0);
            break;
        case SQL_LONGVARBINARY: {
            const int32_t size = prec > 0 ? prec : 2147483643;
            set(size, prec <= 0 ? size : size > INT32_MAX / 2 ? INT32_MAX : 2 * size, BT_LONGBINARY, 0);
            break;
        }
        case SQL_BIT:
            set(d->columnSize, 3, BT_BIT, 1);
            break;
        case SQL_TINYINT:
            set(d->columnSize, 4, BT_SHORT, 2);
            break;
        case SQL_VARBINARY:
        case SQL_BINARY: {
            int32_t c = std::max(display / 2, prec);
            if (c > kLongThreshold)
                set(c, 2 * c, BT_LONGBINARY, 0);
            else if (type == SQL_VARBINARY)
                set(c, 2 * c, BT_VARBINARY4, static_cast<uint32_t>(c) + 4);
            else
                set(c, 2 * c, BT_BINARY, static_cast<uint32_t>(c));
            break;
        }
        default:
            set(d->columnSize, prec, BT_STRING, 0);
            break;
    }
}

}  // namespace

void describeJdbcType(const JdbcStmt* s, ColumnDesc* d, int32_t jdbcType, int32_t display, int32_t prec,
                      int32_t scale) {
    if (WithoutOdbcCounterpart(jdbcType)) prec = 0;
    int32_t type = OdbcTypeOf(jdbcType);
    if (s->utfMode == kTextUtf) {
        if (type == SQL_LONGVARCHAR) type = SQL_WLONGVARCHAR;
        if (type == SQL_CHAR) type = SQL_WCHAR;
        if (type == SQL_VARCHAR) type = SQL_WVARCHAR;
    }
    d->sqlType16 = static_cast<int16_t>(type);
    d->sqlType = type;
    d->columnSize = prec;
    d->scale = static_cast<int16_t>(scale);
    DescribeByType(d, type, display, prec, scale, s->connection->options);
}

namespace {

// The facts of one column asked call by call (without the row reader class).
Status ReadColumnFacts(JdbcStmt* s, jobject md, int column, ColumnFacts* f) {
    *f = ColumnFacts{0, 0, 0, 2, 0, 0, 0, nullptr, -1, -1, -1};
    uint8_t ro = 0, wr = 0;
    if (Status st = jrsmd_getColumnType(s, md, column, &f->type); Failed(st)) return st;
    if (Status st = jrsmd_getColumnDisplaySize(s, md, column, &f->displaySize); Failed(st)) return st;
    if (Failed(jrsmd_getScale(s, md, column, &f->scale))) {
        errClear(&s->errors);
        f->scale = 0;
    }
    if (Status st = jrsmd_isNullable(s, md, column, &f->nullable); Failed(st)) return st;
    if (Status st = jrsmd_isReadOnly(s, md, column, &ro); Failed(st)) return st;
    if (Status st = jrsmd_isWritable(s, md, column, &wr); Failed(st)) return st;
    f->readOnly = ro;
    f->writable = wr;
    if (Failed(jrsmd_getPrecision(s, md, column, &f->precision))) {
        errClear(&s->errors);
        f->precision = 0;
    }
    return jrsmd_getColumnLabelLong(s, md, column, &f->label);
}

// Column `column`'s description from its facts; the label goes to the
// description.
void DescribeColumn(JdbcStmt* s, int column, ColumnFacts& f, ColumnDesc* d) {
    const int32_t type = f.type, prec = f.precision;
    const int32_t display = f.displaySize, scale = f.scale, nullable = f.nullable;
    char* label = std::exchange(f.label, nullptr);
    s_strcpy_field(label, d->name, sizeof d->name);
    d->columnName = label;
    d->flags = static_cast<uint32_t>(nullable & 0x0F) | (f.readOnly == 1   ? CD_READ_ONLY
                                                         : f.writable == 1 ? CD_WRITABLE
                                                                           : CD_UPDATABLE_UNKNOWN);
    if (f.autoIncrement >= 0) {
        d->flags |= CD_META_READ | (f.readOnly == 1 ? CD_META_READ_ONLY : 0u) |
                    (f.writable == 1 ? CD_META_WRITABLE : 0u) |
                    (f.autoIncrement == 1 ? CD_META_AUTO_INCREMENT : 0u) |
                    (f.caseSensitive == 1 ? CD_META_CASE_SENSITIVE : 0u) |
                    (f.searchable == 1 ? CD_META_SEARCHABLE : 0u);
    }
    lobMarkColumn(s, column, type == kJdbcBlob || type == kJdbcClob);
    describeJdbcType(s, d, type, display, prec, scale);
}

// The descriptions of columns 1..count of `md`: as the prepare's own call
// read them (`early`), else read in one call into Java when the row reader
// class is there, else call by call.
Status DescribeColumns(JdbcStmt* s, jobject md, int count, ColumnDesc* cols, const EarlyDescription* early) {
    if (count == 0) return Status::Ok;
    // A few columns' facts need no heap.
    std::array<ColumnFacts, 16> small{};
    std::vector<ColumnFacts> large;
    ColumnFacts* facts = small.data();
    if (count > static_cast<int>(small.size())) {
        large.assign(static_cast<size_t>(count), ColumnFacts{});
        facts = large.data();
    }
    bool read = early != nullptr;
    Status st = early != nullptr ? rowReaderTakeDescription(s, *early, count, facts)
                                 : rowReaderDescribe(s, md, count, facts, &read);
    for (int i = 0; !read && Succeeded(st) && i < count; ++i) st = ReadColumnFacts(s, md, i + 1, &facts[i]);
    for (int i = 0; Succeeded(st) && i < count; ++i) DescribeColumn(s, i + 1, facts[i], &cols[i]);
    for (int i = 0; i < count; ++i) free(facts[i].label);
    return st;
}

// A long value: a CLOB or BLOB of a row that stays current is held back for
// SQLGetData to read in pieces; anything else is read whole.
Status ReadLongColumn(JdbcStmt* s, uint32_t bindType, int jcol, LongValue* out) {
    bool held = false;
    Status st = Status::Ok;
    if (lobReadColumn(s, bindType, jcol, out, &held, &st)) {
        s->objectHeld = held ? 1 : 0;
        return st;
    }
    jobject rs = s->resultSet;
    if (bindType == BT_LONGCHAR) return jrs_getStringLong(s, rs, jcol, out);
    if (bindType == BT_LONGWCHAR) return jrs_getStringLongW(s, rs, jcol, out);
    return jrs_getBytesLong(s, rs, jcol, out);
}

// A BIGINT carried as text: getLong, and the text Long.toString gives.
Status ReadLongText(JdbcStmt* s, int jcol, char* buffer, uint32_t size, uint32_t* length) {
    int64_t v = 0;
    Status st = jrs_getLong(s, s->resultSet, jcol, &v);
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    *length = jget::StoreText(buffer, size, text, static_cast<uint32_t>(end - text));
    return st;
}

// Reads one value of the current row into element `row` of `col`.
Status ReadColumn(JdbcStmt* s, ColumnBuffer* col, int32_t row, int jcol) {
    jobject rs = s->resultSet;
    const bool exact = s->redirectColumn < 0 && rowReadsExact(s, jcol - 1);
    const bool whole = s->redirectColumn < 0 && rowReadsLong(s, jcol - 1);
    uint8_t* e = rb_element(col, row);
    uint32_t w = col->width;
    uint32_t len = 0;
    switch (col->bindType) {
        case BT_CHAR:
        case BT_STRING:
            if (exact) return jrs_getDecimalText(s, rs, jcol, reinterpret_cast<char*>(e), &len, w);
            if (whole) return ReadLongText(s, jcol, reinterpret_cast<char*>(e), w, &len);
            return jrs_getString(s, rs, jcol, reinterpret_cast<char*>(e), &len, w);
        case BT_BIT: {
            uint8_t v = 0;
            Status st = jrs_getBoolean(s, rs, jcol, &v);
            *e = v ? 1 : 0;
            return st;
        }
        case BT_TINYINT:
            return jrs_getByte(s, rs, jcol, reinterpret_cast<int8_t*>(e));
        case BT_SHORT:
            return jrs_getShort(s, rs, jcol, reinterpret_cast<int16_t*>(e));
        case BT_LONG:
            return jrs_getInt(s, rs, jcol, reinterpret_cast<int32_t*>(e));
        case BT_FLOAT:
            return jrs_getFloat(s, rs, jcol, reinterpret_cast<float*>(e));
        case BT_DOUBLE:
            return jrs_getDouble(s, rs, jcol, reinterpret_cast<double*>(e));
        case BT_DATE: {
            auto* f = reinterpret_cast<uint16_t*>(e);
            return jrs_getDate(s, rs, jcol, f, f + 1, f + 2);
        }
        case BT_TIME: {
            auto* f = reinterpret_cast<uint16_t*>(e);
            return jrs_getTime(s, rs, jcol, f, f + 1, f + 2);
        }
        case BT_TIMESTAMP:
            return jrs_getTimestamp(s, rs, jcol, reinterpret_cast<JdbcTimestamp*>(e));
        case BT_BINARY:
            return jrs_getBytes(s, rs, jcol, e, &len, w);
        case BT_LONGCHAR:
        case BT_LONGBINARY:
        case BT_LONGWCHAR:
            return ReadLongColumn(s, col->bindType, jcol, reinterpret_cast<LongValue*>(e));
        case BT_VARCHAR4: {
            auto* text = reinterpret_cast<char*>(e + 4);
            Status st = exact   ? jrs_getDecimalText(s, rs, jcol, text, &len, w - 4)
                        : whole ? ReadLongText(s, jcol, text, w - 4, &len)
                                : jrs_getString(s, rs, jcol, text, &len, w - 4);
            memcpy(e, &len, 4);
            return st;
        }
        case BT_VARBINARY4: {
            Status st = jrs_getBytes(s, rs, jcol, e + 4, &len, w - 4);
            memcpy(e, &len, 4);
            return st;
        }
        case BT_WCHAR:
        case BT_WSTRING:
            return jrs_getStringW(s, rs, jcol, reinterpret_cast<char16_t*>(e), &len, w / 2);
        case BT_VARWCHAR4: {
            Status st = jrs_getStringW(s, rs, jcol, reinterpret_cast<char16_t*>(e + 4), &len, (w - 4) / 2);
            memcpy(e, &len, 4);
            return st;
        }
        default:
            return Status::General;
    }
}

int16_t GetShortAt(const RowBuffer* b, int c, int32_t r) {
    int16_t v = 0;
    if (c < b->columnCount && b->columns[c].width >= 2) memcpy(&v, rb_element(&b->columns[c], r), 2);
    return v;
}

void SetShortAt(RowBuffer* b, int c, int32_t r, int16_t v) {
    if (c < b->columnCount && b->columns[c].width >= 2) memcpy(rb_element(&b->columns[c], r), &v, 2);
}

void SetNullAt(RowBuffer* b, int c, int32_t r) {
    if (c >= 0 && c < b->columnCount) b->columns[c].indicators[r] = RB_IND_NULL;
}

void SetIntAt(RowBuffer* b, int c, int32_t r, int32_t v) {
    if (c < 0 || c >= b->columnCount) return;
    ColumnBuffer* col = &b->columns[c];
    if (col->bindType == BT_SHORT) {
        auto sv = static_cast<int16_t>(v);
        memcpy(rb_element(col, r), &sv, 2);
    } else if (col->width >= 4) {
        memcpy(rb_element(col, r), &v, 4);
    }
    col->indicators[r] = RB_IND_VALUE;
}

// SQL_DATA_TYPE and SQL_DATETIME_SUB of one catalog row from its DATA_TYPE
// in either numbering: a date or time type is the verbose type 9 with its
// subcode, any other type stands for itself with no subcode.
void SetVerboseType(RowBuffer* b, int type, int verboseColumn, int subColumn, int32_t r) {
    const int sub = type == SQL_DATE || type == SQL_TYPE_DATE             ? SQL_CODE_DATE
                    : type == SQL_TIME || type == SQL_TYPE_TIME           ? SQL_CODE_TIME
                    : type == SQL_TIMESTAMP || type == SQL_TYPE_TIMESTAMP ? SQL_CODE_TIMESTAMP
                                                                          : 0;
    SetIntAt(b, verboseColumn, r, sub != 0 ? SQL_DATETIME : type);
    if (sub != 0)
        SetIntAt(b, subColumn, r, sub);
    else
        SetNullAt(b, subColumn, r);
}

// BUFFER_LENGTH and CHAR_OCTET_LENGTH of a character column (0-based buffer
// columns) count the bytes of its longest value as the application receives
// it: UTF-16 in the Unicode library, UTF-8 (three bytes for each UTF-16 unit)
// in the 8-bit one. COLUMN_SIZE stays in characters.
void SetTextOctets(const JdbcStmt* s, RowBuffer* b, int typeColumn, int sizeColumn, int bufferColumn,
                   int octetColumn, int32_t r) {
    const int type = GetShortAt(b, typeColumn, r);
    if (type_traits(type).unitOctets == 0 || sizeColumn >= b->columnCount) return;
    const ColumnBuffer& size = b->columns[sizeColumn];
    if (size.indicators[r] != RB_IND_VALUE || size.width < 4) return;
    int32_t units = 0;
    memcpy(&units, rb_element(&size, r), 4);
    const auto octets = static_cast<int32_t>(text_octets(units, s->utfMode == kTextUtf ? 2 : 3));
    SetIntAt(b, bufferColumn, r, octets);
    SetIntAt(b, octetColumn, r, octets);
}

// SQLProcedureColumns rows in their ODBC 3 shape (columns 14 to 19).
void CatProcColumnsOdbc3(JdbcStmt* s, RowBuffer* b, int32_t r) {
    if (b->columnCount > 2 && b->columns[2].indicators[r] == RB_IND_VALUE) {
        const ColumnBuffer& c = b->columns[2];
        const uint8_t* e = rb_element(&c, r);
        char* name = c.bindType == BT_WSTRING ? utf16_to_utf8_dup(reinterpret_cast<const SQLWCHAR*>(e))
                                              : strndup(reinterpret_cast<const char*>(e), c.width);
        if (name != nullptr && (s->lastProcName == nullptr || strcmp(s->lastProcName, name) != 0)) {
            free(s->lastProcName);
            s->lastProcName = name;
            name = nullptr;
            // Parameters count from 1; only a return value is number 0.
            s->ordinal = GetShortAt(b, 4, r) == 5 ? 0 : 1;
        }
        free(name);
    }
    int type = GetShortAt(b, 5, r);
    SetNullAt(b, 13, r);
    SetVerboseType(b, type, 14, 15, r);
    bool chars = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WLONGVARCHAR ||
                 type == SQL_WVARCHAR || type == SQL_WCHAR || type == SQL_LONGVARBINARY ||
                 type == SQL_VARBINARY || type == SQL_BINARY || type == SQL_LONGVARCHAR;
    if (chars && b->columnCount > 16) {
        int32_t len = 0;
        if (b->columns[8].width >= 4) memcpy(&len, rb_element(&b->columns[8], r), 4);
        SetIntAt(b, 16, r, len);
    } else {
        SetNullAt(b, 16, r);
    }
    SetIntAt(b, 17, r, s->ordinal++);
    if (b->columnCount > 18) {
        ColumnBuffer* c = &b->columns[18];
        memset(rb_element(c, r), 0, c->width);
        c->indicators[r] = RB_IND_VALUE;
    }
}

// A result the row reader may read: no catalog columns to rewrite, no
// column redirected or capped, no type asked for.
bool ReaderMayRead(const JdbcStmt* s) {
    return s->catalogKind == CK_NONE && s->redirectColumn < 0 && s->columnCap < 0 && s->requestedType == 0;
}

// What the row reading of one fetch needs to know. `kept`: b holds an
// earlier block's values (rb_reuse_from_coldescs), which no row of this one
// may show: the row reader writes every byte of the rows it fills and the
// rows after them are cleared; the value-by-value reading leaves bytes
// unwritten (NULLs, catalog columns, a failed row), so it starts clear.
// `fromReadBlock`: FetchesFromReadBlock said yes, so the reader fits and
// reads into `b` as it did.
Status FetchRows(JdbcStmt* s, RowBuffer* b, int32_t want, bool kept, bool fromReadBlock = false) {
    const JdbcConnOptions& opt = s->connection->options;
    int cols = s->redirectColumn >= 0 ? 1 : b->columnCount;
    if (s->columnCap >= 0) cols = std::min(cols, static_cast<int>(s->columnCap));
    int32_t r = 0;
    Status st = Status::Ok;
    // Names of catalogs the database does not have are NULL, never "".
    uint32_t noCatalogColumns = s->catalogKind != CK_NONE ? catCatalogNameColumns(s->catalogKind) : 0;
    if (noCatalogColumns != 0 && !catNoCatalogs(s->connection)) noCatalogColumns = 0;
    if (fromReadBlock || (ReaderMayRead(s) && rowReaderFits(s, b, cols))) {
        bool ended = false;
        st = rowReaderRead(s, b, cols, want, &r, &ended, fromReadBlock);
        if (ended) s->flags |= JS_NO_MORE_ROWS;
        if (kept) rb_clear_rows_from(b, r);
        b->rowCount = r;
        s->fetched += r;
        s->rowCount = r;
        return st;
    }
    if (kept) rb_clear_rows_from(b, 0);
    while (r < want) {
        if (s->resultSet == nullptr || (s->catalogKind == CK_STATISTICS && opt.sstOff == 1)) {
            s->flags |= JS_NO_MORE_ROWS;
            break;
        }
        uint8_t more = 0;
        if (st = jrs_next(s, s->resultSet, &more); Failed(st)) break;
        if (!more) {
            s->flags |= JS_NO_MORE_ROWS;
            break;
        }
        if (s->catalogKind == CK_TYPE_INFO && s->requestedType != 0) {
            int16_t t = 0;
            if (st = jrs_getShort(s, s->resultSet, 2, &t); Failed(st)) break;
            // JDBC's date and time codes are ODBC 3's; the type asked for is ODBC 2's.
            if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
                t = static_cast<int16_t>(t - (SQL_TYPE_DATE - SQL_DATE));
            if (t != s->requestedType) continue;
        }
        for (int c = 0; c < cols; ++c) {
            int jcol = s->redirectColumn >= 0 ? 1 : c + 1;
            int bcol = s->redirectColumn >= 0 ? s->redirectColumn : c;
            ColumnBuffer* col = &b->columns[bcol];
            s->objectRead = 0;
            s->objectHeld = 0;
            if (st = ReadColumn(s, col, r, jcol); Failed(st)) break;
            uint8_t wasNull = s->objectNull;
            if (!s->objectRead) {
                if (st = jrs_wasNull(s, s->resultSet, &wasNull); Failed(st)) break;
            }
            col->indicators[r] = wasNull              ? RB_IND_NULL
                                 : s->objectHeld != 0 ? RB_IND_LONG_PENDING
                                                      : RB_IND_VALUE;
        }
        if (Failed(st)) break;
        switch (s->catalogKind) {
            case CK_TYPE_INFO:
                mapJdbcType(s, b, 2, 1, 3, r);
                SetVerboseType(b, GetShortAt(b, 1, r), 15, 16, r);
                break;
            case CK_PROCEDURE_COLUMNS:
                CatProcColumnsOdbc3(s, b, r);
                mapJdbcType(s, b, 6, 7, 8, r);
                SetTextOctets(s, b, 5, 7, 8, 16, r);
                break;
            case CK_STATISTICS: {
                int32_t idxType = 0;
                if (Failed(jrs_getInt(s, s->resultSet, 7, &idxType))) errClear(&s->errors);
                if (idxType != 0) {
                    if (b->columnCount > 3 && b->columns[3].indicators[r] == RB_IND_NULL) {
                        // NON_UNIQUE may be held as a bit (a JDBC boolean).
                        if (b->columns[3].bindType == BT_BIT)
                            *rb_element(&b->columns[3], r) = 1;
                        else
                            SetShortAt(b, 3, r, 1);
                        b->columns[3].indicators[r] = RB_IND_VALUE;
                    }
                } else {
                    SetNullAt(b, 3, r);
                }
                break;
            }
            case CK_COLUMNS:
                mapJdbcType(s, b, 5, 6, 7, r);
                SetVerboseType(b, GetShortAt(b, 4, r), 13, 14, r);
                SetTextOctets(s, b, 4, 6, 7, 15, r);
                break;
            case CK_SPECIAL_COLUMNS:
                mapJdbcType(s, b, 3, 4, 5, r);
                break;
            default:
                break;
        }
        if (s->catalogKind == CK_TABLES || s->catalogKind == CK_STATISTICS || s->catalogKind == CK_COLUMNS) {
            if (opt.dcat) SetNullAt(b, 0, r);
            if (opt.dsch) SetNullAt(b, 1, r);
        }
        for (int c = 0; noCatalogColumns >> c != 0; ++c)
            if (noCatalogColumns >> c & 1) SetNullAt(b, c, r);
        ++r;
    }
    b->rowCount = r;
    s->fetched += r;
    s->rowCount = r;
    return st;
}

}  // namespace

// ---------------------------------------------------------------- clean-up

void stmtDropColumns(JdbcStmt* s) {
    if (++s->columnsSerial == 0) s->columnsSerial = 1;
    coldesc_free(s->columns, s->columnCount);
    s->columns = nullptr;
    s->columnCount = 0;
    lobClearColumns(s);
    free(s->attrCache);  // its texts are borrowed
    s->attrCache = nullptr;
    s->attrCacheCount = 0;
    // The result's metadata outlives the columns read from it.
    if (s->resultMetaDescribed) {
        s->resultMeta = std::move(s->describedMeta);
        s->resultMetaDescribed = 0;
    }
    s->describedMeta.reset();
}

jobject stmtResultMeta(const JdbcStmt* s) {
    return s->resultMetaDescribed ? s->describedMeta.get() : s->resultMeta.get();
}

void stmtSetResultMeta(JdbcStmt* s, jobject md) {
    s->resultMetaDescribed = 0;
    (void)s->resultMeta.assign(s->jenv, md);
}

void stmtDropHeldFailure(JdbcStmt* s) {
    ErrList held{};
    held.first = std::exchange(s->heldRecords, nullptr);
    errClear(&held);
    s->heldStatus = Status::Ok;
}

void stmtCloseResult(JdbcStmt* s) {
    s->flags &= ~(JS_RESULT_OPEN | JS_NO_MORE_ROWS | JS_RESULT_SET);
    s->fetched = 0;
    stmtDropHeldFailure(s);
    s->redirectColumn = -1;
    s->catalogKind = CK_NONE;
    s->requestedType = 0;
    s->columnCap = -1;
    free(s->lastProcName);
    s->lastProcName = nullptr;
    rowReaderCloseResult(s);
    JNIEnv* env = s->jenv;
    if (env == nullptr) return;
    lobReleaseRow(s);
    if (s->resultSet != nullptr) {
        if (Failed(jrs_close(s, s->resultSet))) errClear(&s->errors);
        s->resultSet.reset();
    }
    // A prepared query stays described once its result is closed: the
    // metadata its columns came from still answers their attributes.
    if (s->describedMeta == nullptr) DropResultMeta(s);
}

void stmtReset(JdbcStmt* s) {
    stmtCloseResult(s);
    // Every caller attached the thread to the statement: its references go
    // through that environment, as its calls below do.
    JNIEnv* env = s->jenv;
    if (env != nullptr) {
        s->resultMeta.reset(env);
        s->describedMeta.reset(env);
    }
    DropResultMeta(s);
    rowReaderDrop(s);
    s->flags &= ~(JS_PREPARED | JS_RUN_DIRECT | JS_PROCEDURE | JS_COLUMNS_DESCRIBED);
    s->flags |= JS_PARAMS_CHANGED;
    s->resultCount = 0;
    stmtDropColumns(s);
    coldesc_free(s->paramDescs, s->paramCount);
    s->paramDescs = nullptr;
    s->paramCount = 0;
    s->paramsDescribed = 0;
    if (env != nullptr && s->statement != nullptr) {
        if (s->valuesSent) (void)jps_clearParameters(s, s->statement);
        if (Failed(jstm_close(s, s->statement))) errClear(&s->errors);
        s->statement.reset(env);
        s->statementPrepared = 0;
    }
    s->valuesSent = 0;
    free(s->sqlText);
    s->sqlText = nullptr;
}

// ---------------------------------------------------------------- describe

namespace {

// A parameterless query the JDBC driver cannot describe unrun runs once for
// its columns alone; that result is closed at once, so an execution always
// sees the database as of its own SQLExecute.
Status DescribeByRunning(JdbcStmt* s) {
    s->rowCount = 0;
    Status st = firstResult(s, 0);
    stmtCloseResult(s);
    s->resultCount = 0;
    return st;
}

// The columns of `md`, `count` of them (`early`: as the prepare's own call
// read them), kept with the metadata they were read from.
Status DescribeFrom(JdbcStmt* s, jobject md, int32_t count, const EarlyDescription* early) {
    stmtDropColumns(s);
    DropResultMeta(s);
    if (count < 0 || count > INT16_MAX) count = 0;
    ColumnDesc* cols = coldesc_alloc(count);
    Status st = cols == nullptr ? Status::NoMemory : DescribeColumns(s, md, count, cols, early);
    if (Failed(st)) {
        coldesc_free(cols, count);
        stmtSetResultMeta(s, md);
        return st;
    }
    s->columns = cols;
    s->columnCount = static_cast<int16_t>(count);
    s->flags |= JS_COLUMNS_DESCRIBED;
    // A result whose metadata is this very object keeps these columns; the
    // one reference serves as the result's metadata too.
    if (s->describedMeta.assign(s->jenv, md))
        s->resultMetaDescribed = 1;
    else
        stmtSetResultMeta(s, md);
    return Status::Ok;
}

// The prepared statement's metadata and its count of columns, as the
// prepare's own call read them (`early`) or asked now; `md` stays NULL where
// the columns are not described from metadata. A JDBC driver whose metadata
// fails or is missing for a query is not asked for it again.
void PreparedMeta(JdbcStmt* s, EarlyDescription* early, LocalRef<jobject>& md, int32_t* count) {
    JdbcConn* c = s->connection;
    if (early != nullptr) {
        if (early->count == kMetadataFailed || (early->count == kNoMetadata && s->kind == SQL_KIND_SELECT)) {
            c->useStmtMetaData = 0;
            errClear(&s->errors);
        } else if (early->count >= 0) {
            md.reset(early->meta.release());
            *count = early->count;
        }
        return;
    }
    jobject m = nullptr;
    if (c->useStmtMetaData &&
        (Failed(jps_getMetaData(s, s->statement, &m)) || (m == nullptr && s->kind == SQL_KIND_SELECT))) {
        c->useStmtMetaData = 0;
        errClear(&s->errors);
    }
    md.reset(m);
    if (md && Failed(jrsmd_getColumnCount(s, md.get(), count))) {
        c->useStmtMetaData = 0;
        errClear(&s->errors);
        md.reset(nullptr);
    }
}

// The columns of a prepared statement's result, described at prepare.
Status DescribePrepared(JdbcStmt* s, EarlyDescription* early) {
    LocalRef<jobject> md(s->jenv);
    int32_t count = 0;
    PreparedMeta(s, early, md, &count);
    if (!md) return s->kind == SQL_KIND_SELECT && s->markerCount == 0 ? DescribeByRunning(s) : Status::Ok;
    return DescribeFrom(s, md.get(), count, early);
}

}  // namespace

Status buildColumnDescs(JdbcStmt* s, char moment) {
    if (moment == 'P') return DescribePrepared(s, nullptr);
    JNIEnv* env = s->jenv;
    // Columns kept from an earlier result go unless this result has them.
    if (s->resultSet == nullptr) {
        stmtDropColumns(s);
        return Status::Ok;
    }
    LocalRef<jobject> md(env);
    Status st = jrs_getMetaData(s, s->resultSet, md.out());
    if (Succeeded(st) && md && KeepDescription(s, md.get())) return Status::Ok;
    stmtDropColumns(s);
    if (Failed(st) || !md) return st;
    int32_t count = 0;
    if (st = jrsmd_getColumnCount(s, md.get(), &count); Failed(st)) return st;
    return DescribeFrom(s, md.get(), count, nullptr);
}

Status firstResult(JdbcStmt* s, int32_t row) {
    if (s->markerCount > 0) {
        if (Status st = bindParamValues(s, row); Failed(st)) {
            s->rowCount = row;
            return st;
        }
    }
    uint8_t isRs = 0;
    LocalRef<jobject> rs(s->jenv);
    Status st = jps_execute(s, s->statement, &isRs);
    if (Succeeded(st)) st = jps_getResultSet(s, s->statement, rs.out());
    if (Failed(st)) {
        s->rowCount = row;
        return st;
    }
    StoreResultSet(s, rs.get());
    if (rs) {
        if (st = buildColumnDescs(s, 'E'); Failed(st)) {
            s->rowCount = row;
            return st;
        }
        s->flags |= JS_RESULT_OPEN | JS_RESULT_SET;
    } else {
        s->flags |= JS_RESULT_OPEN;
    }
    ++s->resultCount;
    return Status::Ok;
}

namespace {

bool AnyLongColumn(const JdbcStmt* s) {
    for (int i = 0; i < s->columnCount; ++i)
        if (s->columns[i].sqlType16 == SQL_LONGVARBINARY || s->columns[i].sqlType16 == SQL_LONGVARCHAR)
            return true;
    return false;
}

// Rows of the first block to read with the execution itself (0: none): for a
// query run again with the columns it had, once its first fetch is known.
// Long and LOB columns, and a cursor a positioned statement can name, are
// read row by row, never ahead.
int32_t FirstBlockRows(JdbcStmt* s) {
    if ((s->flags & JS_PROCEDURE) || ParamSets(s) != 1 || Positionable(s)) return 0;
    if (s->describedMeta == nullptr || s->columns == nullptr || s->columnCount <= 0 || lobAnyColumn(s) ||
        AnyLongColumn(s))
        return 0;
    int32_t rows = rowReaderFirstBlockRows(s);
    if (s->maxRows > 0) rows = std::min(rows, s->maxRows);
    return rows;
}

// firstResult for a query whose first block is read with the execution, in
// one call into Java: SQLExecute, the first SQLFetch and the closing of a
// result that fits in that block cross into Java once between them.
Status FirstResultWithBlock(JdbcStmt* s, int32_t rows) {
    if (s->markerCount > 0) {
        if (Status st = bindParamValues(s, 0); Failed(st)) return st;
    }
    RowReaderOutcome outcome = RowReaderOutcome::NoResult;
    jobject open = nullptr;
    Status st = rowReaderExecute(s, rows, &outcome, &open);
    LocalRef<jobject> rs(s->jenv, open);
    if (Failed(st)) return st;
    StoreResultSet(s, rs.get());
    switch (outcome) {
        case RowReaderOutcome::NoResult:
            s->flags |= JS_RESULT_OPEN;
            break;
        case RowReaderOutcome::OtherResult:
            if (st = buildColumnDescs(s, 'E'); Failed(st)) return st;
            s->flags |= JS_RESULT_OPEN | JS_RESULT_SET;
            break;
        case RowReaderOutcome::Read:
            // Java saw this result's metadata is the described one.
            if (!KeepDescription(s, s->describedMeta)) return Status::NoMemory;
            s->flags |= JS_RESULT_OPEN | JS_RESULT_SET;
            break;
    }
    ++s->resultCount;
    return Status::Ok;
}

}  // namespace

void mapJdbcType(JdbcStmt* s, RowBuffer* b, int typeColumn, int nameColumn, int sizeColumn, int32_t row) {
    int tc = typeColumn - 1;
    if (tc < 0 || tc >= b->columnCount) return;
    int16_t t = GetShortAt(b, tc, row);
    int16_t mapped = t;
    switch (t) {
        case kJdbcBoolean:
            mapped = SQL_BIT;
            break;
        case kJdbcDatalink:
            mapped = SQL_VARCHAR;
            break;
        // An ODBC 3 application reads the date and time types in its own
        // numbering, as SQLDescribeCol reports them; ODBC 2 has 9, 10, 11.
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
            if (s->connection->odbcVersion != 3)
                mapped = static_cast<int16_t>(t - (SQL_TYPE_DATE - SQL_DATE));
            break;
        case kJdbcOther:
        case kJdbcJavaObject:
        case kJdbcDistinct:
        case kJdbcStruct:
        case kJdbcArray:
        case kJdbcRef:
            mapped = SQL_UNKNOWN_TYPE;
            break;
        case kJdbcBlob:
            mapped = SQL_LONGVARBINARY;
            break;
        case kJdbcClob:
            mapped = SQL_LONGVARCHAR;
            break;
        case SQL_BIGINT:
            if (s->connection->options.jet) {
                mapped = SQL_NUMERIC;
                int nc = nameColumn - 1;
                if (nc >= 0 && nc < b->columnCount) {
                    ColumnBuffer* col = &b->columns[nc];
                    uint8_t* e = rb_element(col, row);
                    memset(e, 0, col->width);
                    if (col->bindType == BT_WSTRING || col->bindType == BT_WCHAR)
                        (void)utf8_to_utf16_copy(reinterpret_cast<SQLWCHAR*>(e), "NUMERIC", col->width / 2);
                    else if (col->width > 7)
                        memcpy(e, "NUMERIC", 7);  // NOLINT(bugprone-not-null-terminated-result): zeroed above
                    col->indicators[row] = RB_IND_VALUE;
                }
                SetIntAt(b, sizeColumn - 1, row, 20);
            }
            break;
        default:
            break;
    }
    SetShortAt(b, tc, row, mapped);
}

// ---------------------------------------------------------------- operations

namespace {

Status Prepare(AgentHandle h, JdbcStmt* s, const char* sql) {
    stmtReset(s);
    SqlPrep rec{};
    Status st = preprocessSql(&rec, sql);
    s->sqlText = rec.text;
    s->prepField = rec.field;
    s->markerCount = rec.markerCount;
    s->kind = rec.kind;
    s->prepFlags = rec.flags;
    if (Failed(st)) return st;
    if (s->markerCount > kMaxParamMarkers) {
        // No application could bind them all: said before anything is sent.
        const std::string count =
            s->markerCount == UINT16_MAX ? "65535 or more" : std::to_string(s->markerCount);
        const std::string text = "The statement has " + count +
                                 " parameter markers; a statement can have at most " +
                                 std::to_string(kMaxParamMarkers);
        errAppend(&s->errors, errNewMsg(text.c_str(), 0, "54000"));
        s->markerCount = 0;
        return Status::General;
    }
    JdbcConn* c = s->connection;
    if (s->kind != SQL_KIND_SELECT && c->readOnly) {
        LOG_AT(LOG_DEBUG, "%s", "Non SELECT in r/o connection");
        return Status::ReadOnlyConnection;
    }
    jobject connection = *s->connSlot;
    bool describe = true;
    const std::string cursorName = JdbcCursorName(s, h);
    // Read with the prepare, in its own call into Java, unless the
    // statement takes a timeout or cursor name in between.
    EarlyDescription early(s->jenv);
    if (s->prepFlags & SQLP_CALL) {
        st = jcon_prepareCall(s, connection, s->sqlText);
        if (Succeeded(st)) s->flags |= JS_PROCEDURE;
    } else {
        st = c->useStmtMetaData && s->queryTimeout <= 0 && cursorName.empty()
                 ? jcon_prepareDescribed(s, connection, s->sqlText, &early)
                 : jcon_prepareStatement(s, connection, s->sqlText);
        // A statement of a kind the classifier does not know is prepared too,
        // so that it is described before it runs; one the database will not
        // prepare without markers runs as it is and gives its error then.
        if (Failed(st) && s->kind == SQL_KIND_OTHER && s->markerCount == 0) {
            errClear(&s->errors);
            st = jcon_createStatement(s, connection);
            s->flags |= JS_RUN_DIRECT;
            describe = false;
        }
    }
    if (Failed(st)) return st;
    // A timeout or cursor name set before this statement existed still applies to it.
    if (s->queryTimeout > 0) {
        if (st = jstm_setQueryTimeout(s, s->statement, s->queryTimeout); Failed(st)) return st;
    }
    if (!cursorName.empty()) {
        if (st = jstm_setCursorName(s, s->statement, cursorName.c_str()); Failed(st)) return st;
    }
    if (describe) {
        if (st = DescribePrepared(s, early.made ? &early : nullptr); Failed(st)) return st;
        // What the prepare learned decides: result columns make a query,
        // however the text begins (VALUES, WITH, a comment first).
        if (s->columnCount > 0 && !(s->flags & JS_PROCEDURE)) s->kind = SQL_KIND_SELECT;
    }
    if (st = defaultParamDescs(s); Failed(st)) return st;
    if (s->markerCount == 0) s->flags &= ~JS_PARAMS_CHANGED;
    s->flags |= JS_PREPARED;
    return Status::Ok;
}

Status Execute(JdbcStmt* s);

}  // namespace

Status DRV_Prepare(AgentHandle h, const char* sql) {
    JdbcStmt* s = nullptr;
    if (Status st = AttachStmt(h, &s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 256);
    if (!frame.ok()) return Status::NoMemory;
    return Watched(s, [&] { return Prepare(h, s, sql); });
}

Status DRV_Execute(AgentHandle h) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (!(s->flags & JS_PREPARED)) {
        LOG_AT(LOG_WARNING, "%s", "execute without prior prepare");
        return Status::Sequence;
    }
    if (s->markerCount > 0 && (s->params == nullptr || s->params->rowCount < 1)) {
        LOG_AT(LOG_WARNING, "%s", "execute without prior parameters set");
        return Status::WrongParamCount;
    }
    if (Status st = AttachRecord(s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 256);
    if (!frame.ok()) return Status::NoMemory;
    Status st = Watched(s, [&] { return Execute(s); });
    agent_NoteStatementRan(s->connection);
    return st;
}

namespace {

Status Execute(JdbcStmt* s) {
    // The driver has read the parameter streams by the time the execution
    // returns; their files are closed then, whatever the outcome.
    struct StreamsCloser {
        JdbcStmt* s;
        ~StreamsCloser() { lobCloseStreams(s); }
    } closer{s};
    stmtCloseResult(s);
    DropArrayOutcome(s);
    s->flags &= ~JS_OUT_REGISTERED;
    s->resultCount = 0;
    s->rowCount = 0;
    s->arrayRowsAffected = 0;
    if (s->kind == SQL_KIND_SELECT) {
        const int32_t rows = FirstBlockRows(s);
        Status st = rows > 0 ? FirstResultWithBlock(s, rows) : firstResult(s, 0);
        if (Failed(st)) return st;
        return OutParamsWaiting(s) ? Status::OutParams : Status::Ok;
    }
    int32_t sets = ParamSets(s);
    if (RunsAsBatch(s, sets)) return RunBatch(s, sets);
    const bool prepared = (s->flags & JS_RUN_DIRECT) == 0;
    int32_t total = 0;
    for (int32_t i = 0; i < sets; ++i) {
        uint8_t isRs = 0;
        Status st = RunSet(s, i, prepared, &isRs);
        LocalRef<jobject> rs(s->jenv);
        if (Succeeded(st)) st = jps_getResultSet(s, s->statement, rs.out());
        if (Succeeded(st) && rs) {
            StoreResultSet(s, rs.get());
            if (!(s->flags & JS_COLUMNS_DESCRIBED)) st = buildColumnDescs(s, 'E');
            s->flags |= JS_RESULT_OPEN | JS_RESULT_SET;
        } else if (Succeeded(st)) {
            int32_t count = 0;
            st = jstm_getUpdateCount(s, s->statement, &count);
            if (Succeeded(st) && count > 0) total += count;
            s->flags |= JS_RESULT_OPEN | JS_NO_MORE_ROWS;
        }
        s->arrayRowsAffected = total;
        if (Failed(st)) {
            s->rowCount = i;
            return st;
        }
        ++s->resultCount;
        s->rowCount = total;
    }
    return OutParamsWaiting(s) ? Status::OutParams : Status::Ok;
}

// Whether FetchRows takes the fetch's rows from the block the execution read
// to the result's end, calling no Java.
bool FetchesFromReadBlock(const JdbcStmt* s, const RowBuffer* b, int32_t want) {
    return ReaderMayRead(s) && rowReaderServesPending(s, b, b->columnCount, want);
}

}  // namespace

Status DRV_Fetch(AgentHandle h, int16_t rows, RowBuffer* b) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr || b == nullptr) return Status::BadArgument;
    if (!(s->flags & JS_RESULT_OPEN)) return Status::Sequence;
    s->rowCount = 0;
    if (Failed(s->heldStatus)) {
        const Status st = s->heldStatus;
        errClear(&s->errors);
        s->errors.first = std::exchange(s->heldRecords, nullptr);
        s->heldStatus = Status::Ok;
        return st;
    }
    const bool outputValues = (s->flags & JS_PROCEDURE) != 0 && rows == 0;
    int32_t want = rows > 0 ? rows : 0;
    // MAXROWS counts from the start of the result; rows read beyond it never
    // come, and a limit already passed gives no more rows.
    if (s->maxRows > 0) want = std::min(want, std::max(0, s->maxRows - s->fetched));
    const bool ended = !outputValues && (want == 0 || (s->flags & JS_NO_MORE_ROWS) != 0);
    // Only a fetch that calls Java needs the thread's environment and a
    // frame: the fetch after the last row (every single-row query makes
    // one) and a fetch of rows the execution read call none, unless the row
    // before holds LOBs.
    std::optional<LocalFrame> frame;
    auto enterJava = [&] {
        if (frame) return Status::Ok;
        if (Status st = AttachRecord(s); Failed(st)) return st;
        frame.emplace(s->jenv, 256);
        return frame->ok() ? Status::Ok : Status::NoMemory;
    };
    if (outputValues || lobHoldsRow(s)) {
        if (Status st = enterJava(); Failed(st)) return st;
    }
    // The values held for the row before are no longer the current row's.
    lobReleaseRow(s);
    if (outputValues) {
        rb_drop_reused(b);
        Status st = fetchCallProc(s, b);
        // The output values are read once: SQLMoreResults after them finds
        // the end of the results, not values still waiting.
        s->flags |= JS_NO_MORE_ROWS;
        s->flags &= ~JS_OUT_REGISTERED;
        return st;
    }
    if (ended) {
        // Storage handed back stays with the caller for the next execution.
        if (b->reuse) {
            b->reuse = 0;
            b->rowCount = 0;
            return Status::Ok;
        }
        return rb_init(b, 0);
    }
    if (AnyLongColumn(s) || lobAnyColumn(s) || Positionable(s)) want = 1;
    // A block its execution read to the result's end holds every row left:
    // the buffer needs no room beyond them (a prepared single-row query
    // would otherwise have a block's worth allocated and cleared to take one).
    if (const int32_t left = rowReaderRowsLeft(s); left > 0) want = std::min(want, left);
    lobPrepareBlock(s, want);
    bool kept = false;
    if (Status st = rb_reuse_from_coldescs(s->columns, s->columnCount, want, b, &kept); Failed(st)) {
        rb_free(b);
        return st;
    }
    if (s->redirectColumn >= 0 && s->redirectColumn >= b->columnCount) {
        LOG_AT(LOG_ERROR, "%s", "The redirectCol is more than count of Columns");
        if (kept) rb_clear_rows_from(b, 0);
        return Status::General;
    }
    Status st = Status::Ok;
    if (FetchesFromReadBlock(s, b, want)) {
        st = FetchRows(s, b, want, kept, true);
    } else if (st = enterJava(); Succeeded(st)) {
        st = Watched(s, [&] { return FetchRows(s, b, want, kept); });
    }
    if (Failed(st) && b->rowCount > 0) {
        // The rows before the failing one are the application's first.
        s->heldStatus = st;
        s->heldRecords = s->errors.first;
        s->errors.first = nullptr;
        return Status::Ok;
    }
    return st;
}

Status DRV_GetLongData(AgentHandle h, uint16_t column, int32_t, uint32_t maxLength, uint32_t flags,
                       void** piece, uint32_t* byteCount, uint32_t* bindType, int32_t* left) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr || piece == nullptr || byteCount == nullptr || bindType == nullptr || left == nullptr)
        return Status::BadArgument;
    if (Status st = AttachRecord(s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 16);
    if (!frame.ok()) return Status::NoMemory;
    return Watched(
        s, [&] { return lobGetPiece(s, column, maxLength, flags, piece, byteCount, bindType, left); });
}

namespace {
Status MoreResults(JdbcStmt* s);
}  // namespace

Status DRV_MoreResults(AgentHandle h) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (!(s->flags & JS_RESULT_OPEN)) return Status::NoMoreResults;
    s->flags &= ~JS_NO_MORE_ROWS;
    if (s->statement == nullptr) {
        s->flags |= JS_NO_MORE_ROWS;
        return Status::NoMoreResults;
    }
    if (Status st = AttachStmt(h, &s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 256);
    if (!frame.ok()) return Status::NoMemory;
    return Watched(s, [&] { return MoreResults(s); });
}

namespace {

Status MoreResults(JdbcStmt* s) {
    if (s->kind == SQL_KIND_SELECT && s->resultCount > 0 && s->resultCount < ParamSets(s)) {
        stmtCloseResult(s);
        return firstResult(s, s->resultCount);
    }
    uint8_t more = 0;
    int32_t count = -1;
    if (Status st = jstm_getMoreResults(s, s->statement, &more); Failed(st)) return st;
    if (Status st = jstm_getUpdateCount(s, s->statement, &count); Failed(st)) return st;
    DropResult(s);
    if (!more && count == -1) {
        if (OutParamsWaiting(s)) return Status::OutParams;
        s->flags |= JS_NO_MORE_ROWS;
        return Status::NoMoreResults;
    }
    s->fetched = 0;
    if (more) {
        LocalRef<jobject> rs(s->jenv);
        if (Status st = jps_getResultSet(s, s->statement, rs.out()); Failed(st)) {
            s->rowCount = 0;
            return st;
        }
        StoreResultSet(s, rs.get());
        s->flags = static_cast<uint16_t>((s->flags & ~JS_NO_MORE_ROWS) | JS_RESULT_SET);
    } else {
        s->rowCount = count;
        s->flags = static_cast<uint16_t>((s->flags & ~JS_RESULT_SET) | JS_NO_MORE_ROWS);
    }
    if (Status st = buildColumnDescs(s, 'E'); Failed(st)) return st;
    if (s->columnCount > 0) s->flags |= JS_COLUMNS_DESCRIBED;
    return Status::Ok;
}

}  // namespace

Status DRV_ExecDirect(AgentHandle h, const char* sql, RowBuffer* params, int16_t count,
                      const ParamDesc* descs) {
    if (sql != nullptr) {
        if (Status st = DRV_Prepare(h, sql); Failed(st)) return st;
    }
    if (params != nullptr) {
        if (Status st = DRV_SetParams(h, params); Failed(st)) return st;
    }
    if (count != 0) {
        if (Status st = DRV_SetParamDescs(h, count, descs); Failed(st)) return st;
    }
    return DRV_Execute(h);
}

Status DRV_NativeSql(AgentHandle h, const char* sql, char* buf, int32_t bufLen, int32_t* outLen) {
    JdbcConn* c = AgentConn(h);
    if (c == nullptr) return Status::BadArgument;
    JNIEnv* env = jvm_attach(c->jenv);
    if (env == nullptr) return Status::General;
    c->jenv = env;
    LocalFrame frame(env, 64);
    char* answer = nullptr;
    if (Status st = jcon_nativeSQL(c, c->connection, sql, &answer); Failed(st)) return st;
    size_t full = strlen(answer);
    if (outLen) *outLen = static_cast<int32_t>(std::min<size_t>(full, INT32_MAX));
    bool cut = true;
    if (buf != nullptr && bufLen > 0) {
        // A short buffer cuts the text on a character boundary; nothing else does.
        const size_t room = static_cast<size_t>(bufLen) - 1;
        const size_t n = full <= room ? full : utf8_cut_length(answer, full, room);
        memcpy(buf, answer, n);
        buf[n] = '\0';
        cut = n < full;
    }
    free(answer);
    return cut ? Status::Truncated : Status::Ok;
}

Status DRV_NotCapable(AgentHandle h, void*, void*, void*) {
    return AgentStmt(h) ? Status::NotCapable : Status::BadArgument;
}

Status DRV_Cancel(AgentHandle h) {
    JdbcStmt* s = AgentStmt(h);
    return s ? jstm_cancel(s) : Status::BadArgument;
}

Status DRV_CloseCursor(AgentHandle h) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    // A result the row reader read to its end is closed in Java already:
    // what is left to close calls no Java unless LOBs are held, and needs
    // neither the thread's environment nor a frame.
    std::optional<LocalFrame> frame;
    if (s->resultSet != nullptr || lobHoldsRow(s)) {
        if (Status st = AttachRecord(s); Failed(st)) return st;
        frame.emplace(s->jenv, 64);
    }
    stmtCloseResult(s);
    return Status::Ok;
}

namespace {

// The statement's own name where the result names no cursor (the database
// names only cursors open for update, and a scrollable cursor's reads are
// closed between fetches): the name the application set, else one made
// for the statement. The database knows neither as a cursor of its own,
// so a positioned statement naming it is refused, never written elsewhere.
Status OwnCursorName(const JdbcStmt* s, AgentHandle h, char* buf, uint16_t cap, int16_t* outLen) {
    const std::string made = MadeCursorName(h);
    const char* name = s->cursorName != nullptr && *s->cursorName != '\0' ? s->cursorName : made.c_str();
    uint16_t len = 0;
    const TextFit fit = s_strcpy_trunc(name, buf, cap, &len);
    if (outLen) *outLen = static_cast<int16_t>(std::min<size_t>(strlen(name), INT16_MAX));
    return TextWasCut(fit) ? Status::Truncated : Status::Ok;
}

}  // namespace

Status DRV_GetCursorName(AgentHandle h, char* buf, int32_t bufLen, int16_t* outLen) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    auto cap = static_cast<uint16_t>(std::clamp(bufLen, int32_t{0}, int32_t{65535}));
    // A scrollable cursor reads its rows by key through reads of its own,
    // closed between fetches: the database's cursor, when there is one,
    // stands on no row the application chose.
    if ((s->scroll.flags & kScsThroughCursorLib) != 0 && s->scroll.cursorType != kScsForwardOnly)
        return OwnCursorName(s, h, buf, cap, outLen);
    if (!(s->flags & JS_RESULT_OPEN)) return Status::Sequence;
    // The block read with the execution was read before the application asks.
    jobject named = rowReaderNamesCursor(s);
    if (named == nullptr) named = s->resultSet;
    if (named == nullptr) return OwnCursorName(s, h, buf, cap, outLen);
    if (Status st = AttachStmt(h, &s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 64);
    uint16_t len = 0;
    Status st = jrs_getCursorName(s, named, buf, cap, &len);
    if (st == Status::Ok && len == 0) return OwnCursorName(s, h, buf, cap, outLen);
    // Positioned statements may name the database's cursor from now on:
    // it must stand on the row fetched last.
    s->cursorNameAsked = 1;
    if (outLen) *outLen = static_cast<int16_t>(std::min<uint16_t>(len, INT16_MAX));
    return st;
}

Status DRV_SetCursorName(AgentHandle h, const char* name) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    // ODBC names the cursor before the statement is prepared; the name is kept
    // and given to each JDBC statement as it is made.
    char* copy = name ? strdup(name) : nullptr;
    if (name != nullptr && copy == nullptr) return Status::NoMemory;
    free(s->cursorName);
    s->cursorName = copy;
    if (s->statement == nullptr || !TakesCursorName(s)) return Status::Ok;
    if (Status st = AttachStmt(h, &s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 64);
    return jstm_setCursorName(s, s->statement, name);
}

Status DRV_DescribeCols(AgentHandle h, int16_t* count, ColumnDesc** cols) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (count) *count = s->columnCount;
    if (cols == nullptr) return Status::Ok;
    *cols = nullptr;
    if (s->columnCount == 0) return Status::Ok;
    *cols = coldesc_copy(s->columns, s->columnCount);
    return *cols ? Status::Ok : Status::NoMemory;
}

// ---------------------------------------------------------------- attributes

namespace {

struct AttrTemplate {
    int16_t id;
    int16_t kind;
    int32_t initial;
};

// Searchable is stored positive so that its column-0 default survives
// compaction like the other nine.
constexpr AttrTemplate kAttrTemplate[10] = {
    {SQL_COLUMN_AUTO_INCREMENT, CA_INT, 0}, {SQL_COLUMN_CASE_SENSITIVE, CA_INT, 0},
    {SQL_COLUMN_SEARCHABLE, CA_INT, 0},     {SQL_COLUMN_UPDATABLE, CA_INT, SQL_ATTR_READWRITE_UNKNOWN},
    {SQL_COLUMN_TYPE_NAME, CA_TEXT, 0},     {SQL_DESC_LITERAL_PREFIX, CA_TEXT, 0},
    {SQL_DESC_LITERAL_SUFFIX, CA_TEXT, 0},  {kColAttrKeyColumn, CA_INT, 0},
    {SQL_DESC_ROWVER, CA_INT, 0},           {kColAttrExpression, CA_INT, 0},
};

bool InList(int v, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// A flag of the result's metadata, 0 when the JDBC driver fails to answer:
// as read with the column's description, or asked now.
uint8_t MetaFlag(JdbcStmt* s, const ColumnDesc& d, uint32_t read,
                 Status (*fn)(JdbcStmt*, jobject, int, uint8_t*), int column) {
    if (d.flags & CD_META_READ) return (d.flags & read) != 0 ? 1 : 0;
    uint8_t v = 0;
    if (Failed(fn(s, stmtResultMeta(s), column, &v))) {
        errClear(&s->errors);
        return 0;
    }
    return v;
}

void ColAttrValue(JdbcStmt* s, ColumnAttr* e, int column, const ColumnDesc& d) {
    const bool meta = stmtResultMeta(s) != nullptr;
    const bool catalog = s->catalogKind != CK_NONE;
    const int type = d.sqlType;
    HashTable* names = s->connection ? s->connection->typeNames : nullptr;
    switch (abs(e->attribute)) {
        case SQL_COLUMN_UPDATABLE:
            if (!meta)
                e->value.integer = SQL_ATTR_READWRITE_UNKNOWN;
            else if (catalog)
                e->value.integer = SQL_ATTR_READONLY;
            else {
                uint8_t wr = MetaFlag(s, d, CD_META_WRITABLE, jrsmd_isWritable, column);
                uint8_t ro = MetaFlag(s, d, CD_META_READ_ONLY, jrsmd_isReadOnly, column);
                e->value.integer = wr == 1   ? SQL_ATTR_WRITE
                                   : ro == 1 ? SQL_ATTR_READONLY
                                             : SQL_ATTR_READWRITE_UNKNOWN;
            }
            break;
        case SQL_COLUMN_AUTO_INCREMENT:
            e->value.integer = meta && !catalog
                                   ? static_cast<int>(MetaFlag(s, d, CD_META_AUTO_INCREMENT,
                                                               jrsmd_isAutoIncrement, column) == 1)
                                   : 0;
            break;
        case SQL_COLUMN_CASE_SENSITIVE:
            if (!meta)
                e->value.integer = 0;
            else if (catalog)
                e->value.integer = InList(type, {SQL_WLONGVARCHAR, SQL_WVARCHAR, SQL_WCHAR, SQL_LONGVARCHAR,
                                                 SQL_CHAR, SQL_VARCHAR})
                                       ? 1
                                       : 0;
            else
                e->value.integer = static_cast<int32_t>(
                    MetaFlag(s, d, CD_META_CASE_SENSITIVE, jrsmd_isCaseSensitive, column) == 1);
            break;
        case SQL_COLUMN_SEARCHABLE: {
            e->attribute = SQL_COLUMN_SEARCHABLE;
            if (!meta) {
                e->value.integer = SQL_UNSEARCHABLE;
                break;
            }
            bool searchable = catalog ? !InList(type, {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY})
                                      : MetaFlag(s, d, CD_META_SEARCHABLE, jrsmd_isSearchable, column) == 1;
            e->value.integer = !searchable ? SQL_UNSEARCHABLE
                               : InList(type, {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY})
                                   ? SQL_LIKE_ONLY
                                   : SQL_SEARCHABLE;
            break;
        }
        case SQL_COLUMN_TYPE_NAME:
            e->value.text = typeNameOf(names, type);
            break;
        case SQL_DESC_LITERAL_PREFIX:
            e->value.text = typeLiteralOf(names, type, 0);
            break;
        case SQL_DESC_LITERAL_SUFFIX:
            e->value.text = typeLiteralOf(names, type, 1);
            break;
        case SQL_DESC_ROWVER:
            e->value.integer = SQL_FALSE;
            break;
        case kColAttrKeyColumn:
        case kColAttrExpression:
            // Not the agent's to answer: left for the cursor library.
            if (e->attribute > 0) e->attribute = static_cast<int16_t>(-e->attribute);
            break;
        default:
            break;
    }
}

// The template's rows in the order of the table's keys (attribute, column),
// so that the front end finds the entries sorted.
constexpr std::array<size_t, 10> KeyOrder() {
    std::array<size_t, 10> order{};
    for (size_t i = 0; i < 10; ++i) order[i] = i;
    for (size_t i = 1; i < 10; ++i)
        for (size_t j = i; j > 0 && kAttrTemplate[order[j - 1]].id > kAttrTemplate[order[j]].id; --j)
            std::swap(order[j - 1], order[j]);
    return order;
}
constexpr std::array<size_t, 10> kAttrKeyOrder = KeyOrder();

// Gives each text entry of `entries` its own copy of the text it borrowed.
// On failure the copies made are freed again and false is answered; the
// array stays the caller's.
bool OwnTexts(ColumnAttr* entries, int count) {
    for (int i = 0; i < count; ++i) {
        ColumnAttr& e = entries[i];
        if (e.kind != CA_TEXT || e.value.text == nullptr) continue;
        const char* copy = strdup(e.value.text);
        if (copy == nullptr) {
            for (int j = 0; j < i; ++j) colattr_clear(&entries[j]);
            return false;
        }
        e.value.text = copy;
    }
    return true;
}

// A malloc'd copy of `count` entries whose texts stay borrowed.
ColumnAttr* CopyEntries(const ColumnAttr* entries, int count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(ColumnAttr);
    auto* arr = static_cast<ColumnAttr*>(malloc(bytes));
    if (arr != nullptr) memcpy(arr, entries, bytes);
    return arr;
}

// The compact entries of a result's column attributes, in key order, their
// texts the connection's type names (which live as long as the process):
// borrowed. The values are asked attribute by attribute in the template's
// order, as the metadata flags not read with the description are asked of
// Java. An entry equal to its attribute's column-0 default is left out
// (colattr_get falls back to the default), and so is one marked void.
void BuildColAttrTable(JdbcStmt* s, int n, const ColumnDesc* cols, std::vector<ColumnAttr>& out) {
    const size_t per = static_cast<size_t>(n) + 1;
    std::vector<ColumnAttr> work(10 * per);
    std::array<size_t, 10> kept{};
    for (size_t a = 0; a < 10; ++a) {
        ColumnAttr* block = &work[a * per];
        ColumnAttr def{};
        def.attribute = kAttrTemplate[a].id;
        def.kind = kAttrTemplate[a].kind;
        if (def.kind == CA_INT) def.value.integer = kAttrTemplate[a].initial;
        size_t k = 0;
        block[k++] = def;
        for (int c = 1; c <= n; ++c) {
            ColumnAttr e = def;
            e.column = static_cast<uint16_t>(c);
            ColAttrValue(s, &e, c, cols[c - 1]);
            if (e.attribute < 0 || colattr_equal(&e, &def) != 0) continue;
            block[k++] = e;
        }
        kept[a] = k;
    }
    out.clear();
    size_t total = 0;
    for (size_t k : kept) total += k;
    out.reserve(total);
    for (size_t a : kAttrKeyOrder) out.insert(out.end(), &work[a * per], &work[a * per] + kept[a]);
}

}  // namespace

Status DRV_ColAttributes(AgentHandle h, int16_t* colCount, int16_t* entryCount, ColumnDesc** cols,
                         ColumnAttr** attrs) {
    if (colCount == nullptr || entryCount == nullptr || cols == nullptr || attrs == nullptr)
        return Status::BadArgument;
    JdbcStmt* s = nullptr;
    if (Status st = AttachStmt(h, &s); Failed(st)) return st;
    LocalFrame frame(s->jenv, 64);
    if (Status st = DRV_DescribeCols(h, colCount, cols); Failed(st)) return st;
    *entryCount = 0;
    *attrs = nullptr;
    // The kept entries borrow their texts as the built ones do; the entries
    // handed out own copies.
    std::vector<ColumnAttr> built;
    const bool kept = s->attrCache != nullptr && stmtResultMeta(s) != nullptr;
    if (!kept) BuildColAttrTable(s, *colCount, *cols, built);
    const ColumnAttr* entries = kept ? s->attrCache : built.data();
    const int count = kept ? s->attrCacheCount : static_cast<int>(built.size());
    Status st = Status::Ok;
    if (count > INT16_MAX) {
        st = Status::General;  // the count travels as i16
    } else if (count > 0) {
        ColumnAttr* arr = CopyEntries(entries, count);
        if (arr == nullptr || !OwnTexts(arr, count)) {
            free(arr);
            st = Status::NoMemory;
        } else {
            *entryCount = static_cast<int16_t>(count);
            *attrs = arr;
        }
    }
    // Columns that later results keep keep their attributes too.
    if (Succeeded(st) && !kept && count > 0 && s->describedMeta != nullptr && stmtResultMeta(s) != nullptr) {
        s->attrCache = CopyEntries(built.data(), count);
        s->attrCacheCount = s->attrCache != nullptr ? static_cast<int16_t>(count) : int16_t{0};
    }
    if (Failed(st)) {
        coldesc_free(*cols, *colCount);
        *cols = nullptr;
    }
    return st;
}
