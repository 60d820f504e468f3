#include "odbc/dispatch.h"

#include <cinttypes>
#include <mutex>

#include "odbc/diag.h"
#include "odbc/layer.h"
#include "odbc/trace.h"

OdbcLayer g_odbc;

namespace {

const char* ReturnName(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS:
            return "SUCCESS";
        case SQL_SUCCESS_WITH_INFO:
            return "SUCCESS_WITH_INFO";
        case SQL_STILL_EXECUTING:
            return "STILL_EXECUTING";
        case SQL_NEED_DATA:
            return "NEED_DATA";
        case SQL_NO_DATA:
            return "NO_DATA_FOUND";
        case SQL_INVALID_HANDLE:
            return "INVALID_HANDLE";
        case SQL_ERROR:
            return "ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}

const char* HandleLabel(int kind) {
    switch (kind) {
        case HK_ENV:
            return " hEnv=";
        case HK_CONN:
            return " hDbc=";
        case HK_STMT:
            return " hStmt=";
        case HK_DESC:
            return " hDesc=";
        default:
            return "";
    }
}

void TraceCall(const OdbcOp& op, const ArgSlot* args, int count) {
    uint64_t tid = win::CurrentThreadId();
    const ArgSlot* rest = args;
    int restCount = count;
    if (op.handleKind >= HK_ENV && op.handleKind <= HK_DESC && count > 0) {
        OdbcTrace("\n[%" PRIX64 "] SQL%s%s%" PRIX32, tid, op.name, HandleLabel(op.handleKind),
                  static_cast<uint32_t>(args[0]));
        ++rest;
        --restCount;
    } else {
        OdbcTrace("\n[%" PRIX64 "] SQL%s", tid, op.name);
    }
    if (op.traceFormat && *op.traceFormat) {
        char line[251];
        FormatTraceArgs(op.traceFormat, rest, restCount, line, sizeof line);
        OdbcTrace("%s", line);
    }
}

SQLRETURN TraceResult(const OdbcOp& op, SQLRETURN rc) {
    if (TraceOn())
        OdbcTrace("[%" PRIX64 "] SQL%s: returning SQL_%s", win::CurrentThreadId(), op.name, ReturnName(rc));
    return rc;
}

template <typename Rec>
Rec* LookupTagged(HandleTable* t, uint64_t h, int32_t tag) {
    auto* rec = static_cast<Rec*>(handle_lookup(t, h));
    return (rec != nullptr && rec->h.tag == tag) ? rec : nullptr;
}

void ResetDiagnostics(RecordHead* h) {
    FreeMessageQueue(h->messages);
    h->messages = nullptr;
    h->errorCode = 0;
}

// The record, its head and its connection for a handle of kinds 3 to 5.
struct Resolved {
    void* rec = nullptr;
    RecordHead* head = nullptr;
    ConnRec* conn = nullptr;
};

Resolved Resolve(int kind, uint64_t h) {
    Resolved r;
    switch (kind) {
        case HK_CONN:
            if (auto* c = LookupConn(h)) r = {c, &c->h, c};
            break;
        case HK_STMT:
            if (auto* s = LookupStmt(h)) r = {s, &s->h, s->conn};
            break;
        case HK_DESC:
            if (auto* d = LookupDesc(h)) r = {d, &d->h, DescConnection(d)};
            break;
        default:
            break;
    }
    return r;
}

}  // namespace

EnvrRec* LookupEnv(uint64_t h) { return LookupTagged<EnvrRec>(&g_odbc.envs, h, TAG_ENV); }
ConnRec* LookupConn(uint64_t h) { return LookupTagged<ConnRec>(&g_odbc.conns, h, TAG_CONN); }
StmtRec* LookupStmt(uint64_t h) { return LookupTagged<StmtRec>(&g_odbc.stmts, h, TAG_STMT); }
DescRec* LookupDesc(uint64_t h) { return LookupTagged<DescRec>(&g_odbc.descs, h, TAG_DESC); }

SQLRETURN CallODBC(const OdbcOp& op, const ArgSlot* args, int count) {
    EnsureDriverStarted();
    if (!g_odbc.ready) return SQL_ERROR;
    if (TraceOn()) TraceCall(op, args, count);

    if (op.handleKind == HK_NONE) {
        SQLRETURN rc;
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            rc = op.impl(nullptr, args);
        }
        return TraceResult(op, rc);
    }

    if (op.handleKind == HK_ENV) {
        SQLRETURN rc;
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            EnvrRec* env = LookupEnv(args[0]);
            if (env == nullptr) {
                rc = SQL_INVALID_HANDLE;
            } else {
                if (op.resetDiag == 1) ResetDiagnostics(&env->h);
                rc = op.impl(env, args + 1);
            }
        }
        return TraceResult(op, rc);
    }

    if (op.handleKind < HK_CONN || op.handleKind > HK_DESC) {
        OdbcTrace("CallODBC: internal error");
        return TraceResult(op, SQL_ERROR);
    }

    Resolved r;
    int sampledMode;
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        r = Resolve(op.handleKind, args[0]);
        if (r.rec == nullptr || r.conn == nullptr) return TraceResult(op, SQL_INVALID_HANDLE);
        if (r.conn->activeHandle != nullptr) {
            // No waiting on a busy connection: the running handle hears that it
            // is still executing, every other handle gets a sequence error.
            if (op.handleKind != HK_CONN && r.conn->activeHandle == r.rec) return TraceResult(op, SQL_STILL_EXECUTING);
            r.head->errorCode = StatusCode(Status::Sequence);
            return TraceResult(op, SQL_ERROR);
        }
        r.conn->activeHandle = r.rec;
        sampledMode = g_odbc.multiThreadMode;
    }

    if (op.resetDiag == 1) ResetDiagnostics(r.head);
    SQLRETURN rc;
    {
        std::lock_guard<win::BinarySemaphore> connLock(r.conn->lock);
        if (!sampledMode) g_odbc.serialLock.lock();
        rc = op.impl(r.rec, args + 1);
        if (!sampledMode) g_odbc.serialLock.unlock();
    }

    if (op.handleKind == HK_CONN && r.conn->h.tag == TAG_FREED) {
        // The implementation freed the connection; its locks are released, so
        // the record can go now.
        delete r.conn;
        return TraceResult(op, rc);
    }
    if (rc != SQL_SUCCESS && r.conn->failoverCallback != nullptr && op.resetDiag != 0)
        rc = FailoverCheck(r.conn, op.handleKind, rc);
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        r.conn->activeHandle = nullptr;
    }
    return TraceResult(op, rc);
}

void SetMultiThreadMode(const AgentRegistration*, uint32_t optionWord) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    if (g_odbc.multiThreadModeSet) return;
    g_odbc.multiThreadModeSet = true;
    g_odbc.multiThreadMode = static_cast<int>(optionWord & 2);
}

SQLRETURN FailoverCheck(ConnRec* conn, int kind, SQLRETURN result) {
    if (conn->failoverCallback == nullptr) return result;
    RecordHead* head = nullptr;
    switch (kind) {
        case HK_CONN:
            head = &conn->h;
            break;
        case HK_STMT:
            head = &static_cast<StmtRec*>(conn->activeHandle)->h;
            break;
        case HK_DESC:
            head = &static_cast<DescRec*>(conn->activeHandle)->h;
            break;
        default:
            return result;
    }
    int code = head->errorCode;
    bool fromQueue = false;
    bool searched = false;
    for (;;) {
        if (code == 183) {
            conn->failoverCallback(16, conn->failoverContext, 0);
            return fromQueue ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
        }
        if (code == 184) {
            conn->failoverCallback(17, conn->failoverContext, 0);
            return SQL_ERROR;
        }
        if (searched || head->messages == nullptr || head->messages->next == nullptr) return result;
        searched = true;
        fromQueue = true;
        code = FindFailoverMessage(head->messages);
    }
}
