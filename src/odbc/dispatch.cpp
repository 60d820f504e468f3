#include "odbc/dispatch.h"

#include <cinttypes>
#include <mutex>
#include <new>
#include <vector>

#include "odbc/conn_open.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/layer.h"
#include "odbc/ops.h"
#include "odbc/params.h"
#include "odbc/trace.h"
#include "wiring/wiring.h"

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
        OdbcTrace("\n[%" PRIX64 "] SQL%s%s%" PRIX64, tid, op.name, HandleLabel(op.handleKind), args[0]);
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

void TraceReturn(const OdbcOp& op, SQLRETURN rc) {
    OdbcTrace("[%" PRIX64 "] SQL%s: returning SQL_%s", win::CurrentThreadId(), op.name, ReturnName(rc));
}

inline SQLRETURN TraceResult(const OdbcOp& op, SQLRETURN rc) {
    if (TraceOn()) TraceReturn(op, rc);
    return rc;
}

template <typename Rec>
Rec* LookupTagged(HandleTable* t, uint64_t h, int32_t tag) {
    auto* rec = static_cast<Rec*>(handle_lookup(t, h));
    return (rec != nullptr && rec->h.tag == tag) ? rec : nullptr;
}

void ResetDiagnostics(RecordHead* h) {
    // Most calls find no messages: the call is made only for those that do.
    if (h->messages != nullptr) ClearMessages(h);
    h->errorCode = 0;
}

// The record, its head and its connection for a handle of kinds 3 to 5.
struct Resolved {
    void* rec = nullptr;
    RecordHead* head = nullptr;
    ConnRec* conn = nullptr;
};

// Only the connection lock orders the call's work; SQLCancel from another
// thread needs to see the record, not a fence on every call.
void SetActive(ConnRec* c, void* rec) {
    c->activeHandle.store(rec, std::memory_order_release);
}

// Under the handle lock.
Resolved Resolve(int kind, uint64_t h) {
    Resolved r;
    switch (kind) {
        case HK_CONN:
            if (auto* c = LookupTagged<ConnRec>(&g_odbc.conns, h, TAG_CONN)) r = {c, &c->h, c};
            break;
        case HK_STMT:
            if (auto* s = LookupTagged<StmtRec>(&g_odbc.stmts, h, TAG_STMT)) r = {s, &s->h, s->conn};
            break;
        case HK_DESC:
            if (auto* d = LookupTagged<DescRec>(&g_odbc.descs, h, TAG_DESC))
                r = {d, &d->h, DescConnection(d)};
            break;
        default:
            break;
    }
    return r;
}

// No C++ exception may reach the Driver Manager: what escapes an
// implementation becomes a diagnostic on the called handle.
SQLRETURN RunImpl(const OdbcOp& op, void* rec, RecordHead* head, const ArgSlot* args) noexcept {
    try {
        return op.impl(rec, args);
    } catch (const std::bad_alloc&) {
        if (head != nullptr) SetError(head, Status::NoMemory);
    } catch (...) {
        if (head != nullptr) SetError(head, Status::General);
    }
    OdbcTrace("SQL%s: the call ended in an exception", op.name);
    return SQL_ERROR;
}

// What a forked child may not do: connect, or use a connection the parent
// opened (the Java VM's threads stayed behind in the parent, so any call
// into Java would hang).
bool NeedsJavaInChild(const OdbcOp& op, const ConnRec* c) {
    return c->h.state == kConnConnected || op.impl == &Invoke<&OpConnect> ||
           op.impl == &Invoke<&OpDriverConnect>;
}

// ODBC's need-data states: while a statement waits for values at execution
// only SQLParamData, SQLPutData and SQLCancel go on with it, and its
// connection refuses what would end the transaction or the connection under
// it, or change its attributes; each other call is a sequence error (HY010),
// as the Driver Manager answers it, and changes nothing.
bool RefusedWhileNeedingData(const OdbcOp& op, const Resolved& r) {
    if (op.handleKind == HK_STMT)
        return StmtNeedsData(static_cast<const StmtRec*>(r.rec)) && &op != &kOpParamData &&
               &op != &kOpPutData && &op != &kOpCancel;
    // So do the calls on a descriptor such a statement uses (SQLCopyDesc
    // answers for its two descriptors itself).
    if (op.handleKind == HK_DESC)
        return (&op == &kOpGetDescField || &op == &kOpGetDescFieldW || &op == &kOpSetDescField ||
                &op == &kOpSetDescFieldW || &op == &kOpGetDescRec || &op == &kOpGetDescRecW ||
                &op == &kOpSetDescRec) &&
               DescNeedsData(static_cast<const DescRec*>(r.rec));
    const bool connectionWide = &op == &kOpDisconnect || &op == &kOpTransactDbc || &op == &kOpTransactEnv ||
                                &op == &kOpSetConnectAttr || &op == &kOpSetConnectAttrW ||
                                &op == &kOpSetConnectOption || &op == &kOpSetConnectOptionW;
    return connectionWide && r.conn != nullptr && ConnNeedsData(r.conn);
}

constexpr const char kForkedText[] =
    "[Driver]The Java VM does not survive fork(): this process is a child of the process that started it. "
    "Use the driver from a fresh process (fork and exec, or connect before any JVM is started).";

// The connection lock of a call. It is ownerless, so a hold may also end on
// another thread (a distributed commit keeps it from prepare to commit).
using ConnLock = std::unique_lock<win::BinarySemaphore>;

// Marks the connection busy with one of its records (what SQLCancel looks
// for) until the call ends.
class BusyMark {
  public:
    BusyMark() = default;
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    ~BusyMark() { clear(); }
    void set(ConnRec* conn, void* rec) {
        conn_ = conn;
        SetActive(conn_, rec);
    }
    void clear() {
        if (conn_ != nullptr) SetActive(conn_, nullptr);
        conn_ = nullptr;
    }

  private:
    ConnRec* conn_ = nullptr;
};

// The statement a thread called last, as the handle lock found it. Taking
// the handle lock and then the connection's costs two locked instructions
// more per call than the connection's lock alone, a good part of a
// row-by-row SQLGetData; a call on the same statement again takes only the
// connection's lock, from its cell, and trusts the rest while no statement of
// that connection was freed meanwhile (the cell's generation). Plain data of
// the thread's own, so a thread that ends leaves nothing to free.
struct KnownStatement {
    uint64_t handle;
    StmtRec* stmt;
    ConnRec* conn;
    ConnLockCell* cell;
    uint64_t generation;
    bool serial;
};
thread_local KnownStatement t_known{};

// Under the handle lock and the connection's.
void RememberStatement(const OdbcOp& op, uint64_t handle, const Resolved& r, bool serial) {
    if (op.handleKind != HK_STMT) return;
    t_known = {handle,
               static_cast<StmtRec*>(r.rec),
               r.conn,
               r.conn->cell,
               r.conn->cell->generation.load(std::memory_order_acquire),
               serial};
}

SQLRETURN CallOnConnection(const OdbcOp& op, const ArgSlot* args) {
    Resolved r;
    ConnLock held;
    BusyMark busy;
    bool serial = false;
    while (!held) {
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            r = Resolve(op.handleKind, args[0]);
            if (r.rec == nullptr || r.conn == nullptr) return SQL_INVALID_HANDLE;
            if (op.resetDiag == 0) {
                // Reading diagnostics never waits for a busy connection: the
                // message queues have their own lock, and the handle lock
                // keeps the record from being freed meanwhile.
                std::lock_guard<win::CriticalSection> d(DiagLock());
                return RunImpl(op, r.rec, nullptr, args + 1);
            }
            if (AgentProcessForked() && NeedsJavaInChild(op, r.conn)) {
                ResetDiagnostics(r.head);
                PushMessage(r.head, kForkedText, 0);
                return SQL_ERROR;
            }
            held = ConnLock(r.conn->cell->lock, std::try_to_lock);
            if (held) {
                busy.set(r.conn, r.rec);
                serial = (g_odbc.multiThreadMode == 0);
                RememberStatement(op, args[0], r, serial);
            } else {
                ++r.conn->waiters;
            }
        }
        if (held) break;

        // The connection is busy: wait for its lock, then check that the
        // handle still names the same record (another thread may have freed
        // it, or the whole connection, meanwhile).
        held = ConnLock(r.conn->cell->lock);
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        --r.conn->waiters;
        if (r.conn->h.tag == TAG_FREED) {
            held.unlock();
            if (r.conn->waiters == 0) delete r.conn;
            return SQL_INVALID_HANDLE;
        }
        Resolved again = Resolve(op.handleKind, args[0]);
        if (again.rec == r.rec && again.conn == r.conn) {
            busy.set(r.conn, r.rec);
            serial = (g_odbc.multiThreadMode == 0);
            RememberStatement(op, args[0], r, serial);
            break;
        }
        held.unlock();
        if (again.rec == nullptr) return SQL_INVALID_HANDLE;
    }

    if (op.resetDiag == 1) ResetDiagnostics(r.head);
    SQLRETURN rc;
    if (RefusedWhileNeedingData(op, r)) {
        SetError(r.head, Status::Sequence);
        rc = SQL_ERROR;
    } else {
        std::unique_lock<win::CriticalSection> one(g_odbc.serialLock, std::defer_lock);
        if (serial) one.lock();
        rc = RunImpl(op, r.rec, r.head, args + 1);
    }

    if (op.handleKind == HK_CONN && r.conn->h.tag == TAG_FREED) {
        // The implementation freed the connection. Calls that were waiting
        // for it find it freed; the last of them deletes the record.
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        busy.clear();
        held.unlock();
        if (r.conn->waiters == 0) delete r.conn;
        return rc;
    }
    int event = kFailoverNone;
    if (rc != SQL_SUCCESS && r.conn->failoverCallback != nullptr && op.resetDiag != 0)
        event = FailoverEvent(r.conn, op.handleKind, &rc);
    FailoverCallback callback = r.conn->failoverCallback;
    void* context = r.conn->failoverContext;
    busy.clear();
    held.unlock();
    // Outside the lock: the application's callback may call the driver again.
    if (event != kFailoverNone && callback != nullptr) callback(event, context, 0);
    return rc;
}

// SQLEndTran on an environment runs on each of its connections in turn,
// under that connection's lock only: the handle lock is held just long
// enough to pin the connections (a freed one is deleted by the last call
// that pinned it), so a slow commit keeps no other thread from allocating or
// freeing handles, and a connection in use is waited for like any call.
SQLRETURN CallOnEachConnection(const OdbcOp& op, const ArgSlot* args) {
    std::vector<ConnRec*> conns;
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        EnvrRec* env = LookupTagged<EnvrRec>(&g_odbc.envs, args[0], TAG_ENV);
        if (env == nullptr) return SQL_INVALID_HANDLE;
        ResetDiagnostics(&env->h);
        if (AgentProcessForked()) {
            PushMessage(&env->h, kForkedText, 0);
            return SQL_ERROR;
        }
        size_t count = 0;
        for (ConnRec* c = env->conns; c; c = c->next) ++count;
        conns.reserve(count);
        for (ConnRec* c = env->conns; c; c = c->next) {
            ++c->waiters;
            conns.push_back(c);
        }
    }
    // A statement of any of them waiting for values at execution: none
    // ends its transaction.
    bool refused = false;
    for (ConnRec* c : conns) {
        ConnLock held(c->cell->lock);
        refused = refused || RefusedWhileNeedingData(op, {c, &c->h, c});
    }
    SQLRETURN rc = refused ? SQL_ERROR : SQL_SUCCESS;
    int32_t failure = refused ? StatusCode(Status::Sequence) : 0;
    for (ConnRec* c : conns) {
        ConnLock held(c->cell->lock);
        BusyMark busy;
        bool live = false, serial = false;
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            live = c->h.tag != TAG_FREED;
            if (live) {
                busy.set(c, c);
                serial = (g_odbc.multiThreadMode == 0);
            }
        }
        if (live && !refused) {
            std::unique_lock<win::CriticalSection> one(g_odbc.serialLock, std::defer_lock);
            if (serial) one.lock();
            // The connection's own diagnostics are not this call's: only the
            // code of a failure moves to the environment.
            int32_t saved = c->h.errorCode;
            c->h.errorCode = 0;
            if (RunImpl(op, c, &c->h, args + 1) == SQL_ERROR) {
                rc = SQL_ERROR;
                failure = c->h.errorCode;
            }
            c->h.errorCode = saved;
        }
        busy.clear();
        held.unlock();
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        if (--c->waiters == 0 && c->h.tag == TAG_FREED) delete c;
    }
    if (failure != 0) {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        if (EnvrRec* env = LookupTagged<EnvrRec>(&g_odbc.envs, args[0], TAG_ENV)) env->h.errorCode = failure;
    }
    return rc;
}

// A call on the statement this thread called last, when `handle` still
// names it and its connection's lock is free: only that lock is taken, and
// the general way's look-ups, waits and bookkeeping stay out of the path of
// a loop of fetches and reads. It does what CallOnConnection does for such a
// call, in the same order. False, with nothing done, leaves the call to the
// general way. Tracing takes the general way.
bool CallKnownStatement(const OdbcOp& op, const ArgSlot* args, SQLRETURN* result) noexcept {
    // Read once into locals: each look-up of the thread's cell is a call
    // in a library loaded at run time.
    const KnownStatement& k = t_known;
    StmtRec* const s = k.stmt;
    if (s == nullptr || k.handle != args[0]) return false;
    ConnRec* const c = k.conn;
    ConnLockCell* const cell = k.cell;
    const uint64_t generation = k.generation;
    const bool serial = k.serial;
    // A statement remembered means this thread's calls went through the
    // start already; only the library's unload takes `ready` back.
    if (!g_odbc.ready || TraceOn()) return false;
    if (!cell->lock.try_lock()) return false;
    // The cell outlives its connection; its generation says whether the
    // statement (and so its connection) is still the one remembered.
    if (cell->generation.load(std::memory_order_acquire) != generation || AgentProcessForked()) {
        cell->lock.unlock();
        return false;
    }
    SetActive(c, s);
    if (op.resetDiag == 1) ResetDiagnostics(&s->h);
    SQLRETURN rc;
    // The operations a waiting statement still takes are asked for only
    // while it waits.
    if (StmtNeedsData(s) && RefusedWhileNeedingData(op, {s, &s->h, c})) {
        SetError(&s->h, Status::Sequence);
        rc = SQL_ERROR;
    } else {
        std::unique_lock<win::CriticalSection> one(g_odbc.serialLock, std::defer_lock);
        if (serial) one.lock();
        rc = RunImpl(op, s, &s->h, args + 1);
    }
    int event = kFailoverNone;
    if (rc != SQL_SUCCESS && c->failoverCallback != nullptr) event = FailoverEvent(c, HK_STMT, &rc);
    const FailoverCallback callback = c->failoverCallback;
    void* const context = c->failoverContext;
    SetActive(c, nullptr);
    cell->lock.unlock();
    // Outside the lock: the application's callback may call the driver again.
    if (event != kFailoverNone && callback != nullptr) callback(event, context, 0);
    *result = rc;
    return true;
}

SQLRETURN Call(const OdbcOp& op, const ArgSlot* args, int count) {
    EnsureDriverStarted();
    if (!g_odbc.ready) return SQL_ERROR;
    if (TraceOn()) TraceCall(op, args, count);

    if (op.handleKind == HK_NONE) {
        SQLRETURN rc;
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            rc = RunImpl(op, nullptr, nullptr, args);
        }
        return TraceResult(op, rc);
    }

    if (&op == &kOpTransactEnv) return TraceResult(op, CallOnEachConnection(op, args));
    if (op.handleKind == HK_ENV) {
        SQLRETURN rc;
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            EnvrRec* env = LookupTagged<EnvrRec>(&g_odbc.envs, args[0], TAG_ENV);
            if (env == nullptr) {
                rc = SQL_INVALID_HANDLE;
            } else if (op.resetDiag == 0) {
                std::lock_guard<win::CriticalSection> d(DiagLock());
                rc = RunImpl(op, env, nullptr, args + 1);
            } else {
                ResetDiagnostics(&env->h);
                rc = RunImpl(op, env, &env->h, args + 1);
            }
        }
        return TraceResult(op, rc);
    }

    if (op.handleKind < HK_CONN || op.handleKind > HK_DESC) {
        OdbcTrace("CallODBC: internal error");
        return TraceResult(op, SQL_ERROR);
    }
    return TraceResult(op, CallOnConnection(op, args));
}

}  // namespace

EnvrRec* LookupEnv(uint64_t h) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    return LookupTagged<EnvrRec>(&g_odbc.envs, h, TAG_ENV);
}
ConnRec* LookupConn(uint64_t h) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    return LookupTagged<ConnRec>(&g_odbc.conns, h, TAG_CONN);
}
StmtRec* LookupStmt(uint64_t h) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    return LookupTagged<StmtRec>(&g_odbc.stmts, h, TAG_STMT);
}
DescRec* LookupDesc(uint64_t h) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    return LookupTagged<DescRec>(&g_odbc.descs, h, TAG_DESC);
}

Status InsertHandle(HandleTable* table, HandleId* out, void* record) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    return handle_insert(table, out, record);
}

void RemoveHandle(HandleTable* table, uint64_t handle) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    handle_remove(table, handle);
}

bool ConnInUse(const ConnRec* c) {
    return c->activeHandle != nullptr || c->waiters > 0 || c->cell->lock.held();
}

SQLRETURN CallODBC(const OdbcOp& op, const ArgSlot* args, int count) noexcept {
    if (SQLRETURN rc = SQL_ERROR;
        op.handleKind == HK_STMT && op.resetDiag != 0 && CallKnownStatement(op, args, &rc))
        return rc;
    try {
        return Call(op, args, count);
    } catch (...) {
        // Only the dispatcher's own tracing is left to throw here; no lock
        // is held at that point.
        return SQL_ERROR;
    }
}

void SetMultiThreadMode(const AgentRegistration*, uint32_t optionWord) {
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    if (g_odbc.multiThreadModeSet) return;
    g_odbc.multiThreadModeSet = true;
    g_odbc.multiThreadMode = static_cast<int>(optionWord & kAgentMultiThread);
}

int FailoverEvent(ConnRec* conn, int kind, SQLRETURN* result) {
    if (conn->failoverCallback == nullptr) return kFailoverNone;
    RecordHead* head = nullptr;
    void* active = conn->activeHandle.load();
    switch (kind) {
        case HK_CONN:
            head = &conn->h;
            break;
        case HK_STMT:
            head = &static_cast<StmtRec*>(active)->h;
            break;
        case HK_DESC:
            head = &static_cast<DescRec*>(active)->h;
            break;
        default:
            return kFailoverNone;
    }
    int code = head->errorCode;
    bool fromQueue = false;
    bool searched = false;
    for (;;) {
        if (code == StatusCode(Status::FailoverDone)) {
            *result = fromQueue ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
            return kFailoverCompleted;
        }
        if (code == StatusCode(Status::FailoverAborted)) {
            *result = SQL_ERROR;
            return kFailoverAborted;
        }
        if (searched || head->messages == nullptr || head->messages->next == nullptr) return kFailoverNone;
        searched = true;
        fromQueue = true;
        code = FindFailoverMessage(head->messages);
    }
}
