// Entry points that take no text: the same in both libraries.
#include <cinttypes>
#include <mutex>

#include "odbc/diag.h"
#include "odbc/layer.h"
#include "odbc/stubs.h"
#include "odbc/trace.h"
#include "wiring/wiring.h"

// Both the lookup and the write happen under the handle lock, so no other holder of that lock can
// free or swap the record between them. An unknown kind, or a handle value that names no live
// record of that kind, posts nothing, and the caller is not told that the status went nowhere.
void PostStatus(int kind, uint64_t handle, Status st, bool fresh) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    RecordHead* h = nullptr;
    switch (kind) {
        case HK_CONN:
            if (auto* c = LookupConn(handle)) h = &c->h;
            break;
        case HK_STMT:
            if (auto* s = LookupStmt(handle)) h = &s->h;
            break;
        case HK_DESC:
            if (auto* d = LookupDesc(handle)) h = &d->h;
            break;
        case HK_ENV:
            if (auto* e = LookupEnv(handle)) h = &e->h;
            break;
        default:
            break;
    }
    if (h == nullptr) return;
    // Clearing has to come before SetError: clearing afterwards would wipe the status just set as
    // well.
    if (fresh) ClearMessages(h);
    SetError(h, st);
}

// ---- handles ----

TV_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) TV_NOEXCEPT {
    // Only the environment has no parent, so it alone is dispatched without an input handle; the
    // other kinds pass their parent as a handle value. An unknown type returns SQL_INVALID_HANDLE
    // without dispatching, and *output is left as it was.
    switch (type) {
        case SQL_HANDLE_ENV:
            return Dispatch(kOpAllocHandleEnv, output);
        case SQL_HANDLE_DBC:
            return Dispatch(kOpAllocHandleDbc, HandleValue(input), output);
        case SQL_HANDLE_STMT:
            return Dispatch(kOpAllocHandleStmt, HandleValue(input), output);
        case SQL_HANDLE_DESC:
            return Dispatch(kOpAllocHandleDesc, HandleValue(input), output);
        default:
            return SQL_INVALID_HANDLE;
    }
}

// The ODBC 2 allocators have ops of their own rather than being routed through SQLAllocHandle's
// per-kind ops.
TV_EXPORT SQLRETURN SQLAllocEnv(SQLHENV* env) TV_NOEXCEPT {
    return Dispatch(kOpAllocEnv, env);
}
TV_EXPORT SQLRETURN SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) TV_NOEXCEPT {
    return Dispatch(kOpAllocConnect, HandleValue(env), dbc);
}
TV_EXPORT SQLRETURN SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) TV_NOEXCEPT {
    return Dispatch(kOpAllocStmt, HandleValue(dbc), stmt);
}

// Each kind has its own free op, and an unknown type frees nothing. The handle is passed only as a
// value, so looking it up and checking its kind happen in the dispatcher.
TV_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) TV_NOEXCEPT {
    switch (type) {
        case SQL_HANDLE_ENV:
            return Dispatch(kOpFreeHandleEnv, HandleValue(handle));
        case SQL_HANDLE_DBC:
            return Dispatch(kOpFreeHandleDbc, HandleValue(handle));
        case SQL_HANDLE_STMT:
            return Dispatch(kOpFreeHandleStmt, HandleValue(handle));
        case SQL_HANDLE_DESC:
            return Dispatch(kOpFreeHandleDesc, HandleValue(handle));
        default:
            return SQL_INVALID_HANDLE;
    }
}

// As with allocation, the ODBC 2 free calls keep separate ops.
TV_EXPORT SQLRETURN SQLFreeEnv(SQLHENV env) TV_NOEXCEPT {
    return Dispatch(kOpFreeEnv, HandleValue(env));
}
TV_EXPORT SQLRETURN SQLFreeConnect(SQLHDBC dbc) TV_NOEXCEPT {
    return Dispatch(kOpFreeConnect, HandleValue(dbc));
}
// The option (close, drop, unbind, reset params) reaches the op unchanged; choosing among them
// happens below the dispatcher.
TV_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) TV_NOEXCEPT {
    return Dispatch(kOpFreeStmt, HandleValue(stmt), option);
}

// Environment attributes are dispatched without a character-width tag; the SQLGetEnvAttr entry
// point below does the same.
TV_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value,
                                  SQLINTEGER len) TV_NOEXCEPT {
    return Dispatch(kOpSetEnvAttr, HandleValue(env), attr, value, len);
}
TV_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                  SQLINTEGER* strLen) TV_NOEXCEPT {
    return Dispatch(kOpGetEnvAttr, HandleValue(env), attr, value, bufLen, strLen);
}

// ---- connections and transactions ----

TV_EXPORT SQLRETURN SQLDisconnect(SQLHDBC dbc) TV_NOEXCEPT {
    return Dispatch(kOpDisconnect, HandleValue(dbc));
}

TV_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT fn, SQLUSMALLINT* exists) TV_NOEXCEPT {
    return Dispatch(kOpGetFunctions, HandleValue(dbc), fn, exists);
}

// Only environment and connection handles can end a transaction; statement and descriptor types
// return SQL_INVALID_HANDLE without dispatching.
TV_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) TV_NOEXCEPT {
    switch (type) {
        case SQL_HANDLE_ENV:
            return Dispatch(kOpTransactEnv, HandleValue(handle), completion);
        case SQL_HANDLE_DBC:
            return Dispatch(kOpTransactDbc, HandleValue(handle), completion);
        default:
            return SQL_INVALID_HANDLE;
    }
}

TV_EXPORT SQLRETURN SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT type) TV_NOEXCEPT {
    // The completion type travels as SQLEndTran's SQLSMALLINT.
    const auto completion = static_cast<SQLSMALLINT>(type);
    // A connection handle wins when one is given. SQLTransact(env, dbc, SQL_COMMIT) commits on dbc
    // alone, and env is not looked at.
    if (dbc != SQL_NULL_HDBC) return Dispatch(kOpTransactDbc, HandleValue(dbc), completion);
    // Reached only with a null dbc. The environment value is dispatched even when it is null too,
    // and the dispatcher judges it.
    return Dispatch(kOpTransactEnv, HandleValue(env), completion);
}

// ---- statements ----

TV_EXPORT SQLRETURN SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) TV_NOEXCEPT {
    return Dispatch(kOpNumParams, HandleValue(stmt), count);
}
TV_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) TV_NOEXCEPT {
    return Dispatch(kOpNumResultCols, HandleValue(stmt), count);
}
TV_EXPORT SQLRETURN SQLRowCount(SQLHSTMT stmt, SQLLEN* count) TV_NOEXCEPT {
    return Dispatch(kOpRowCount, HandleValue(stmt), count);
}
TV_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT stmt) TV_NOEXCEPT {
    return Dispatch(kOpMoreResults, HandleValue(stmt));
}
TV_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT stmt) TV_NOEXCEPT {
    return Dispatch(kOpCloseCursor, HandleValue(stmt));
}

// SQLCancel never waits behind the call it cancels: for a running statement
// it asks the agent directly, holding only the connection's second lock
// (which keeps the agent statement from being freed meanwhile); an idle
// statement is cancelled through the dispatcher like any other call.
namespace {
// Returns with *idle set when the statement is not the connection's active handle; the caller then
// dispatches the cancel normally, and the return value is not used. Otherwise the cancel goes
// straight to the agent, and the result is reported here.
SQLRETURN CancelRunning(SQLHSTMT stmt, bool* idle) {
    *idle = false;
    EnsureDriverStarted();
    // Without a started driver there is no handle table to look in and no record to post to, so a
    // bare SQL_ERROR is all that can be returned.
    if (!g_odbc.ready) return SQL_ERROR;
    OdbcTrace("\nSQLCancel hStmt=%" PRIX64, HandleValue(stmt));
    StmtRec* s = nullptr;
    ConnRec* conn = nullptr;
    // Created empty so that it can be given the second lock inside the scoped block below and
    // still hold it after the handle lock is released.
    std::unique_lock<win::CriticalSection> cancelLock;
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        s = LookupStmt(HandleValue(stmt));
        if (s == nullptr) {
            OdbcTrace("SQLCancel: returning SQL_INVALID_HANDLE");
            return SQL_INVALID_HANDLE;
        }
        // Compared under the handle lock: a statement that is not running needs none of the
        // agent's help and no second lock.
        if (s->conn->activeHandle != s) {
            *idle = true;
            return SQL_SUCCESS;
        }
        conn = s->conn;
        // Taken while the handle lock is still held, so the record found above is locked before
        // anything else holding the handle lock can act on it. The handle lock is then released at
        // the end of the block, and only this lock remains held.
        cancelLock = std::unique_lock<win::CriticalSection>(conn->lock2);
    }
    // A statement with no agent binding has no op table, so st stays NotCapable.
    const AgentOpTable* ops = s->binding ? s->binding->ops : nullptr;
    Status st = Status::NotCapable;
    // The agent is asked only when the connection's option word lacks kAgentNoCancel and the table
    // provides Cancel. In every other case the NotCapable status below reports the cancel as not
    // sent.
    if ((conn->agentOptionWord & kAgentNoCancel) == 0 && ops && ops->Cancel) st = ops->Cancel(s->agentStmt);
    // A cancel that was not sent is not reported as done. The record stays
    // alive while the second lock is held.
    SQLRETURN rc = SQL_SUCCESS;
    if (Failed(st)) {
        SetError(&s->h, st);
        rc = SQL_ERROR;
    }
    // Released before the trace line rather than at return, so the trace write does not run with
    // the connection's second lock held.
    cancelLock.unlock();
    OdbcTrace("SQLCancel: returning %d", static_cast<int>(rc));
    return rc;
}
}  // namespace

// CancelRunning runs outside the dispatcher, which would otherwise catch everything, so any
// exception is turned into SQL_ERROR here, with no status posted.
TV_EXPORT SQLRETURN SQLCancel(SQLHSTMT stmt) TV_NOEXCEPT {
    bool idle = false;
    SQLRETURN rc = SQL_ERROR;
    try {
        rc = CancelRunning(stmt, &idle);
    } catch (...) {
        return SQL_ERROR;
    }
    // For an idle statement rc is not used; the cancel goes through the dispatcher like any other
    // call and takes its locks there.
    return idle ? Dispatch(kOpCancel, HandleValue(stmt)) : rc;
}

TV_EXPORT SQLRETURN SQLGetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLPOINTER value) TV_NOEXCEPT {
    return Dispatch(kOpGetStmtOption, HandleValue(stmt), option, value);
}
TV_EXPORT SQLRETURN SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value) TV_NOEXCEPT {
    return Dispatch(kOpSetStmtOption, HandleValue(stmt), option, value);
}
// crow and pirow pass through untouched; which paramset sizes are accepted is decided below the
// dispatcher.
TV_EXPORT SQLRETURN SQLParamOptions(SQLHSTMT stmt, SQLULEN crow, SQLULEN* pirow) TV_NOEXCEPT {
    return Dispatch(kOpParamOptions, HandleValue(stmt), crow, pirow);
}

// ---- descriptors ----

TV_EXPORT SQLRETURN SQLSetDescRec(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType,
                                  SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                  SQLLEN* strLen, SQLLEN* ind) TV_NOEXCEPT {
    // All nine record fields and both length pointers reach the op as given; checking them against
    // the descriptor's kind happens below the dispatcher.
    return Dispatch(kOpSetDescRec, HandleValue(desc), rec, type, subType, length, precision, scale, data,
                    strLen, ind);
}
TV_EXPORT SQLRETURN SQLCopyDesc(SQLHDESC source, SQLHDESC target) TV_NOEXCEPT {
    // Both handles go as values, and the dispatcher resolves the source and the target.
    return Dispatch(kOpCopyDesc, HandleValue(source), HandleValue(target));
}

// ---- data ----

TV_EXPORT SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                               SQLLEN bufLen, SQLLEN* ind) TV_NOEXCEPT {
    // A null value pointer reaches the op unchanged; the binding cores treat null data as an
    // unbind.
    return Dispatch(kOpBindCol, HandleValue(stmt), col, cType, value, bufLen, ind);
}
TV_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT par, SQLSMALLINT ioType, SQLSMALLINT cType,
                                     SQLSMALLINT sqlType, SQLULEN colSize, SQLSMALLINT digits,
                                     SQLPOINTER value, SQLLEN bufLen, SQLLEN* ind) TV_NOEXCEPT {
    return Dispatch(kOpBindParameter, HandleValue(stmt), par, ioType, cType, sqlType, colSize, digits, value,
                    bufLen, ind);
}
TV_EXPORT SQLRETURN SQLSetParam(SQLHSTMT stmt, SQLUSMALLINT par, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                SQLULEN colSize, SQLSMALLINT digits, SQLPOINTER value,
                                SQLLEN* ind) TV_NOEXCEPT {
    // SQLSetParam has its own op because it carries no direction and no buffer length, unlike
    // SQLBindParameter's argument list.
    return Dispatch(kOpSetParam, HandleValue(stmt), par, cType, sqlType, colSize, digits, value, ind);
}
TV_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT par, SQLSMALLINT* sqlType, SQLULEN* colSize,
                                     SQLSMALLINT* digits, SQLSMALLINT* nullable) TV_NOEXCEPT {
    return Dispatch(kOpDescribeParam, HandleValue(stmt), par, sqlType, colSize, digits, nullable);
}
TV_EXPORT SQLRETURN SQLExecute(SQLHSTMT stmt) TV_NOEXCEPT {
    return Dispatch(kOpExecute, HandleValue(stmt));
}
TV_EXPORT SQLRETURN SQLFetch(SQLHSTMT stmt) TV_NOEXCEPT {
    return Dispatch(kOpFetch, HandleValue(stmt));
}
TV_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset) TV_NOEXCEPT {
    // The offset passes as the signed SQLLEN it arrives in, so relative fetches with a negative
    // offset reach the op intact.
    return Dispatch(kOpFetchScroll, HandleValue(stmt), orientation, offset);
}
TV_EXPORT SQLRETURN SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT type, SQLLEN irow, SQLULEN* pcrow,
                                     SQLUSMALLINT* status) TV_NOEXCEPT {
    return Dispatch(kOpExtendedFetch, HandleValue(stmt), type, irow, pcrow, status);
}
TV_EXPORT SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value,
                               SQLLEN bufLen, SQLLEN* ind) TV_NOEXCEPT {
    return Dispatch(kOpGetData, HandleValue(stmt), col, cType, value, bufLen, ind);
}
TV_EXPORT SQLRETURN SQLParamData(SQLHSTMT stmt, SQLPOINTER* value) TV_NOEXCEPT {
    return Dispatch(kOpParamData, HandleValue(stmt), value);
}
TV_EXPORT SQLRETURN SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN len) TV_NOEXCEPT {
    // len is passed as given, including negative length codes; how it is read is left to the op.
    return Dispatch(kOpPutData, HandleValue(stmt), data, len);
}
TV_EXPORT SQLRETURN SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT op,
                              SQLUSMALLINT lock) TV_NOEXCEPT {
    return Dispatch(kOpSetPos, HandleValue(stmt), row, op, lock);
}
TV_EXPORT SQLRETURN SQLBulkOperations(SQLHSTMT stmt, SQLSMALLINT op) TV_NOEXCEPT {
    return Dispatch(kOpBulkOperations, HandleValue(stmt), op);
}
