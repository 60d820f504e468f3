// The XA switch: per-thread XA contexts over private ODBC connections that
// the switch opens through the front end's internal entries, and the verbs
// forwarded to the agent's XA operations through each connection's current
// operation table (so that they pass the marshalling hooks).
//
// Locks: the context lock guards the live count; the environment lock guards
// the shared environment and its count. Neither is held across a call into
// the front end's connection entries or into the agent.
#include "xa/xa_switch.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "agent_api/xa_codes.h"
#include "platform/win/locks.h"
#include "util/installer.h"
#include "util/log.h"

namespace {

constexpr size_t kInfoMax = 256;          // xa_info and DSN buffers, terminator included
constexpr long kRecoverBatchMax = 65536;  // identifiers handed out by one recover call at most

// The branches that a connection's thread is working on, as the switch saw
// them succeed: at most one associated, any number suspended. The monitor
// thread changes them; a disconnect on any thread reads them (under
// g_branchLock).
struct xa_branches {
    bool associated = false;
    XID active{};
    std::vector<XID> suspended;
    bool held() const { return associated || !suspended.empty(); }
};

struct xa_connection {
    SQLHDBC dbc = SQL_NULL_HDBC;
    XaConnInfo info{};
    bool described = false;
    xa_branches branches;
};

struct xa_thread_context {
    int rmid;
    char xa_info[kInfoMax];
    uint64_t owner;
    xa_connection* connection;
};

struct {
    SQLHENV env = SQL_NULL_HENV;
    int refs = 0;
    std::mutex lock;
} g_sharedEnv;

std::mutex g_contextLock;
int g_liveContexts = 0;
// Guards every open connection's branches and the list of open connections.
// The library's unload closes connections, and asks about their branches,
// after this file's static objects are gone: the list lives on to the end.
std::mutex g_branchLock;
std::vector<xa_connection*>& g_openConnections = *new std::vector<xa_connection*>;
thread_local xa_thread_context* t_context = nullptr;

xa_switch_t g_switch{};
std::atomic<bool> g_switchFilled{false};
std::mutex g_switchLock;
bool g_moduleReady = false;
std::mutex g_moduleLock;

const char* SkipBlanks(const char* p);

void TraceResult(int code) {
    xa_trace(1, "Call returned: %s(%d)", xa_result_name(code), code);
}

// ---- the shared environment and the connections ----

bool xa_env_acquire(const XaFrontEnd* fe) {
    std::lock_guard<std::mutex> g(g_sharedEnv.lock);
    ++g_sharedEnv.refs;
    if (g_sharedEnv.env != SQL_NULL_HENV) return true;
    SQLHENV env = SQL_NULL_HENV;
    SQLRETURN rc = fe->allocEnv(&env);
    if (SQL_SUCCEEDED(rc))
        rc = fe->setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
        if (env != SQL_NULL_HENV) (void)fe->freeEnv(env);
        return false;
    }
    g_sharedEnv.env = env;
    return true;
}

bool xa_connection_open(const XaFrontEnd* fe, xa_connection* c, const char* xaInfo) {
    SQLHENV env;
    {
        std::lock_guard<std::mutex> g(g_sharedEnv.lock);
        env = g_sharedEnv.env;
    }
    if (env == SQL_NULL_HENV || !SQL_SUCCEEDED(fe->allocConnect(env, &c->dbc))) {
        c->dbc = SQL_NULL_HDBC;
        return false;
    }
    // The completed string may carry a password: it is wiped, never kept.
    char out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = fe->driverConnect(c->dbc, xaInfo, out, sizeof out, &outLen);
    memset(out, 0, sizeof out);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        (void)fe->freeConnect(c->dbc);
        c->dbc = SQL_NULL_HDBC;
        return false;
    }
    if (!fe->describeConnection(c->dbc, &c->info)) return false;
    c->described = true;
    if (!c->info.xaCapable) {
        xa_trace(0, "%s", "Agent does not support XA");
        return false;
    }
    return true;
}

void xa_connection_close(const XaFrontEnd* fe, xa_connection* c) {
    if (c->dbc == SQL_NULL_HDBC) return;
    (void)fe->disconnect(c->dbc);
    (void)fe->freeConnect(c->dbc);
    c->dbc = SQL_NULL_HDBC;
    c->described = false;
}

void xa_connection_free(const XaFrontEnd* fe, xa_connection* c) {
    {
        std::lock_guard<std::mutex> g(g_branchLock);
        std::erase(g_openConnections, c);
    }
    xa_connection_close(fe, c);
    {
        std::lock_guard<std::mutex> g(g_sharedEnv.lock);
        if (g_sharedEnv.refs > 0 && --g_sharedEnv.refs == 0 && g_sharedEnv.env != SQL_NULL_HENV) {
            (void)fe->freeEnv(g_sharedEnv.env);
            g_sharedEnv.env = SQL_NULL_HENV;
        }
    }
    delete c;
}

// ---- contexts ----

// ---- branches ----

enum class BranchVerb { kStart, kEnd, kOutcome, kForget };

// Follows the thread's association with its branches from the answers of the
// resource manager: a start associates, a suspending end keeps the branch
// for a resume, and any end, decision or "no such branch" lets it go. A
// resource manager that failed holds no association any more: its branches
// are the database's, reached again after a new xa_open.
void NoteBranch(xa_connection* c, BranchVerb verb, const XID& xid, long flags, int rc) {
    std::lock_guard<std::mutex> g(g_branchLock);
    xa_branches& b = c->branches;
    if (rc == XAER_RMFAIL) {
        b = xa_branches{};
        return;
    }
    auto forget = [&xid](xa_branches& of) {
        if (of.associated && SameXid(of.active, xid)) of.associated = false;
        std::erase_if(of.suspended, [&](const XID& s) { return SameXid(s, xid); });
    };
    bool rolledBack = rc >= XA_RBROLLBACK && rc <= XA_RBEND;
    switch (verb) {
        case BranchVerb::kStart:
            if (rc != XA_OK) return;
            // Resumed or joined here, the branch is no longer suspended for
            // another thread's connection.
            for (xa_connection* other : g_openConnections) forget(other->branches);
            forget(b);
            b.associated = true;
            b.active = xid;
            return;
        case BranchVerb::kEnd:
            if (rc == XA_OK && (flags & TMSUSPEND) != 0) {
                forget(b);
                b.suspended.push_back(xid);
            } else if (rc == XA_OK || rolledBack || rc == XAER_NOTA) {
                forget(b);
            }
            return;
        case BranchVerb::kOutcome:
            if (rc == XA_OK || rc == XA_RDONLY || (rc >= XA_HEURMIX && rc <= XA_HEURHAZ) || rolledBack ||
                rc == XAER_NOTA)
                forget(b);
            return;
        case BranchVerb::kForget:
            if (rc == XA_OK) forget(b);
            return;
    }
}

// The agent binding of the connection the switch opened, as it stands now.
// The application's SQLDisconnect of the handle ends that agent connection,
// and its agent handle may since have been given to another thread's
// connection: an XA call through it would act on that connection's
// transaction. A connection that is no longer the one opened for XA binds
// to no agent connection: the resource manager is unavailable.
XaAgentBinding Binding(const XaFrontEnd* fe, const xa_connection* c) {
    XaConnInfo now{};
    if (fe != nullptr && fe->describeConnection(c->dbc, &now) && now.binding.conn == c->info.binding.conn)
        return c->info.binding;
    XaAgentBinding none = c->info.binding;
    none.conn = 0;
    return none;
}

// Whether another connection of the switch's, on another monitor thread,
// works in the branch. Only that thread may end its association: the
// database would wait for it, and a monitor whose threads take turns
// would wait for ever.
bool AssociatedElsewhere(const xa_connection* c, const XID& xid) {
    std::lock_guard<std::mutex> g(g_branchLock);
    for (const xa_connection* other : g_openConnections)
        if (other != c && other->branches.associated && SameXid(other->branches.active, xid)) return true;
    return false;
}

// Whether the connection's branches keep it open. A connection that has
// ended (class 08) keeps none: its branches are left to the database.
bool HoldsBranch(const XaFrontEnd* fe, xa_connection* c) {
    {
        std::lock_guard<std::mutex> g(g_branchLock);
        if (!c->branches.held()) return false;
    }
    if (fe->connectionDead == nullptr || !fe->connectionDead(c->dbc)) return true;
    std::lock_guard<std::mutex> g(g_branchLock);
    c->branches = xa_branches{};
    return false;
}

// The flags X/Open gives each verb: anything else is XAER_INVAL before the
// resource manager sees it. TMASYNC is one of them, but the switch does not
// announce TMUSEASYNC: XAER_ASYNC.
enum class XaVerb { kOpen, kClose, kStart, kEnd, kPrepare, kCommit, kRollback, kRecover, kForget, kComplete };

int CheckFlags(XaVerb verb, long flags) {
    const auto f = static_cast<unsigned long>(flags);
    auto only = [f](unsigned long allowed) { return (f & ~allowed) == 0; };
    auto count = [f](unsigned long bits) { return __builtin_popcountl(f & bits); };
    constexpr auto kAsync = static_cast<unsigned long>(TMASYNC);
    bool legal = false;
    switch (verb) {
        case XaVerb::kOpen:
        case XaVerb::kClose:
        case XaVerb::kPrepare:
        case XaVerb::kRollback:
        case XaVerb::kForget:
            legal = only(kAsync);
            break;
        case XaVerb::kStart:
            legal = only(TMJOIN | TMRESUME | TMNOWAIT | kAsync) && count(TMJOIN | TMRESUME) <= 1;
            break;
        case XaVerb::kEnd:
            legal = only(TMSUSPEND | TMMIGRATE | TMSUCCESS | TMFAIL | kAsync) &&
                    count(TMSUSPEND | TMSUCCESS | TMFAIL) == 1 &&
                    ((f & TMMIGRATE) == 0 || (f & TMSUSPEND) != 0);
            break;
        case XaVerb::kCommit:
            legal = only(TMNOWAIT | TMONEPHASE | kAsync);
            break;
        case XaVerb::kRecover:
            legal = only(TMSTARTRSCAN | TMENDRSCAN);
            break;
        case XaVerb::kComplete:
            legal = only(TMMULTIPLE | TMNOWAIT);
            break;
    }
    if (!legal) return XAER_INVAL;
    return (f & kAsync) != 0 ? XAER_ASYNC : XA_OK;
}

// What the JDBC driver's XAResource takes of legal flags: it never blocks
// the way TMNOWAIT guards against, and knows no TMMIGRATE (a branch
// suspended here may be resumed on any thread's connection).
long DatabaseFlags(long flags) {
    return flags & ~(TMNOWAIT | TMMIGRATE);
}

void ListOpen(xa_connection* c) {
    std::lock_guard<std::mutex> g(g_branchLock);
    g_openConnections.push_back(c);
}

xa_thread_context* xa_context_create(int rmid, const char* xaInfo, xa_connection* c) {
    auto* ctx = new (std::nothrow) xa_thread_context();
    if (ctx == nullptr) return nullptr;
    ctx->rmid = rmid;
    ctx->owner = win::CurrentThreadId();
    ctx->connection = c;
    memset(ctx->xa_info, 0, sizeof ctx->xa_info);
    strncpy(ctx->xa_info, xaInfo, sizeof ctx->xa_info - 1);
    std::lock_guard<std::mutex> g(g_contextLock);
    ++g_liveContexts;
    t_context = ctx;
    return ctx;
}

void xa_context_release(xa_thread_context* ctx) {
    {
        std::lock_guard<std::mutex> g(g_contextLock);
        --g_liveContexts;
    }
    if (t_context == ctx) t_context = nullptr;
    delete ctx;
}

xa_thread_context* xa_context_current() {
    std::lock_guard<std::mutex> g(g_contextLock);
    if (g_liveContexts == 0 || t_context == nullptr) return nullptr;
    return t_context->owner == win::CurrentThreadId() ? t_context : nullptr;
}

xa_thread_context* xa_context_find(int rmid, const char* xaInfo) {
    xa_thread_context* ctx = xa_context_current();
    if (ctx == nullptr || ctx->rmid != rmid) return nullptr;
    if (xaInfo != nullptr && strcmp(ctx->xa_info, xaInfo) != 0) return nullptr;
    return ctx;
}

// ---- the switch entries ----

int xa_switch_open(char* xaInfo, int rmid, long flags) {
    const XaFrontEnd* fe = xa_front_end();
    char dsn[kInfoMax];
    int result = XAER_RMERR;
    xa_connection* c = nullptr;
    char xaInfoValue[kInfoMax];
    if (!xa_parse_dsn(xaInfo, dsn, sizeof dsn)) {
        xa_trace(1, "xa_switch_open(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
        xa_trace(1, "%s", "xa_switch_open: invalid xaInfo string format");
        TraceResult(result);
        return result;
    }
    xa_trace(1, "xa_switch_open(%s, %d, %lX)", dsn, rmid, static_cast<unsigned long>(flags));
    if (int bad = CheckFlags(XaVerb::kOpen, flags); bad != XA_OK) {
        TraceResult(bad);
        return bad;
    }
    // The context keeps the whole open string for xa_close to compare with:
    // a longer one could never be matched, so it is refused here.
    if (fe == nullptr || strlen(xaInfo) >= kInfoMax) {
        TraceResult(result);
        return result;
    }
    if (xa_thread_context* held = xa_context_current(); held != nullptr) {
        // One resource manager per thread: opening the same one again is a
        // no-op (X/Open), another one is refused rather than losing the first.
        result = (held->rmid == rmid && strcmp(held->xa_info, xaInfo) == 0) ? XA_OK : XAER_RMERR;
        TraceResult(result);
        return result;
    }
    c = new (std::nothrow) xa_connection();
    if (c == nullptr) goto fail;
    if (!xa_env_acquire(fe)) goto fail;
    if (!xa_connection_open(fe, c, xaInfo)) goto fail;
    if (!xa_get_xainfo(dsn, xaInfoValue, sizeof xaInfoValue)) goto fail;
    result = xa_agent_open(c->info.binding, 1, xaInfoValue, rmid, flags);
    if (result != XA_OK) goto fail;
    if (xa_context_create(rmid, xaInfo, c) == nullptr) {
        result = XAER_RMERR;
        goto fail;
    }
    ListOpen(c);
    TraceResult(XA_OK);
    return XA_OK;
fail:
    if (c != nullptr) xa_connection_free(fe, c);
    TraceResult(result);
    return result;
}

int xa_switch_close(char* xaInfo, int rmid, long flags) {
    const XaFrontEnd* fe = xa_front_end();
    // X/Open lets a monitor close with an empty close string: it closes the
    // thread's resource manager of that rmid, whatever string opened it.
    const bool blank = xaInfo == nullptr || *SkipBlanks(xaInfo) == '\0';
    char dsn[kInfoMax];
    if (!blank && !xa_parse_dsn(xaInfo, dsn, sizeof dsn)) {
        xa_trace(1, "xa_switch_close(***, %d, %lX)", rmid, static_cast<unsigned long>(flags));
        xa_trace(1, "%s", "xa_switch_close: invalid xaInfo string format");
        TraceResult(XAER_RMERR);
        return XAER_RMERR;
    }
    xa_trace(1, "xa_switch_close(%s, %d, %lX)", blank ? "" : dsn, rmid, static_cast<unsigned long>(flags));
    if (int bad = CheckFlags(XaVerb::kClose, flags); bad != XA_OK) {
        TraceResult(bad);
        return bad;
    }
    xa_thread_context* ctx = xa_context_find(rmid, blank ? nullptr : xaInfo);
    if (fe == nullptr || ctx == nullptr || ctx->connection == nullptr) {
        TraceResult(XAER_RMERR);
        return XAER_RMERR;
    }
    xa_connection* c = ctx->connection;
    // Closing under a branch that is associated with the thread, or suspended
    // for it, would leave the branch active in the database with its locks
    // and out of every monitor's reach (never prepared, so never recovered).
    if (HoldsBranch(fe, c)) {
        TraceResult(XAER_PROTO);
        return XAER_PROTO;
    }
    // A connection the application disconnected, or that failed, has no
    // agent connection left to close: the resource manager closes all the
    // same, and says so.
    const XaAgentBinding binding = Binding(fe, c);
    int result = XA_OK;
    if (binding.conn != 0 && !(fe->connectionDead != nullptr && fe->connectionDead(c->dbc)))
        result = xa_agent_close(binding, ctx->xa_info, rmid, flags);
    // Local work of the connection's own, outside any branch, still open:
    // the connection stays as it is for SQLEndTran.
    if (result == XAER_PROTO) {
        TraceResult(result);
        return result;
    }
    xa_context_release(ctx);
    xa_connection_free(fe, c);
    // Whatever the agent's close answered, the connection and the thread's
    // context are gone: the resource manager is closed.
    TraceResult(XA_OK);
    return XA_OK;
}

using XidAdapter = int (*)(const XaAgentBinding&, const XID*, int, long);

// Branches marked rollback-only, as the switch saw them marked (by xa_end
// with TMFAIL, or a rollback answer to start or end), until a decision ends
// them or the database shows it has forgotten them. The mark is the
// identifier's, whatever open string or rmid decides it: a global
// transaction with a failed branch must roll back everywhere. The database's own mark does not last (Derby's
// network server forgets it with the connection), so a branch that fails is
// rolled back in the database at once: from another open string or another
// process it is unknown (XAER_NOTA), never committed. Here the mark keeps
// the answers X/Open gives a rollback-only branch to its decision.
std::mutex g_rollbackOnlyLock;
std::vector<XID>& g_rollbackOnly = *new std::vector<XID>;

bool IsRollbackCode(int rc) {
    return rc >= XA_RBROLLBACK && rc <= XA_RBEND;
}

bool MarkedRollbackOnly(const XID& xid) {
    std::lock_guard<std::mutex> g(g_rollbackOnlyLock);
    return std::any_of(g_rollbackOnly.begin(), g_rollbackOnly.end(),
                       [&](const XID& b) { return SameXid(b, xid); });
}

// Whether the answer leaves the branch rollback-only.
bool MarksRollbackOnly(BranchVerb verb, long flags, int rc) {
    return (verb == BranchVerb::kEnd && (flags & TMFAIL) != 0 && rc == XA_OK) ||
           ((verb == BranchVerb::kStart || verb == BranchVerb::kEnd) && IsRollbackCode(rc));
}

void NoteRollbackOnly(BranchVerb verb, const XID& xid, long flags, int rc) {
    std::lock_guard<std::mutex> g(g_rollbackOnlyLock);
    auto same = [&](const XID& b) { return SameXid(b, xid); };
    const bool marked = std::any_of(g_rollbackOnly.begin(), g_rollbackOnly.end(), same);
    const bool marks = MarksRollbackOnly(verb, flags, rc);
    // A decision ends the mark (prepare, commit and rollback of a marked
    // branch answer with a rollback code or succeed), and so does the
    // database's word that it no longer knows the branch or has started a
    // new one of the same identifier. Forget decides nothing.
    const bool decided =
        verb == BranchVerb::kOutcome && (rc == XA_OK || rc == XAER_NOTA || IsRollbackCode(rc) ||
                                         (rc >= XA_HEURMIX && rc <= XA_HEURHAZ) || rc == XA_RDONLY);
    const bool forgotten = (verb == BranchVerb::kStart && rc == XA_OK) ||
                           ((verb == BranchVerb::kStart || verb == BranchVerb::kEnd) && rc == XAER_NOTA);
    if (marks && !marked) g_rollbackOnly.push_back(xid);
    if ((decided || forgotten) && marked) std::erase_if(g_rollbackOnly, same);
}

// Prepare, commit and rollback of a marked branch roll it back (the
// database may have kept it: a mark taken from an answer of the database's
// own); prepare and commit answer the rollback, and the rollback succeeds.
// False: not marked, the database decides.
bool AnswerRollbackOnly(const XaAgentBinding& binding, XaVerb verb, const XID& xid, int rmid, int* result) {
    if ((verb != XaVerb::kPrepare && verb != XaVerb::kCommit && verb != XaVerb::kRollback) ||
        !MarkedRollbackOnly(xid))
        return false;
    const int rc = xa_agent_rollback(binding, &xid, rmid, TMNOFLAGS);
    if (rc != XA_OK && rc != XAER_NOTA && !IsRollbackCode(rc))
        *result = rc;
    else
        *result = verb == XaVerb::kRollback ? XA_OK : XA_RBROLLBACK;
    return true;
}

// xa_forget may answer only these; a rollback answer of the database's
// names a branch that was rolled back, not one completed heuristically.
int ForgetAnswer(int rc) {
    switch (rc) {
        case XA_OK:
        case XAER_ASYNC:
        case XAER_RMERR:
        case XAER_RMFAIL:
        case XAER_NOTA:
        case XAER_INVAL:
        case XAER_PROTO:
            return rc;
        case XA_RBPROTO:
            return XAER_PROTO;
        default:
            return IsRollbackCode(rc) ? XAER_NOTA : XAER_RMERR;
    }
}

int ForwardXid(const char* format, xid_t* xid, int rmid, long flags, XidAdapter adapter, XaVerb verb,
               BranchVerb branchVerb) {
    xa_trace(1, format, static_cast<void*>(xid), rmid, static_cast<unsigned long>(flags));
    xa_thread_context* ctx = xa_context_find(rmid, nullptr);
    XID internal;
    int result = CheckFlags(verb, flags);
    if (result != XA_OK) {
        // refused as it stands
    } else if (ctx == nullptr || ctx->connection == nullptr) {
        result = XAER_RMERR;
    } else if (!xa_xid_to_internal(xid, &internal)) {
        result = XAER_INVAL;
    } else if (verb == XaVerb::kEnd && AssociatedElsewhere(ctx->connection, internal)) {
        result = XAER_PROTO;
    } else if (verb == XaVerb::kStart && (flags & TMNOWAIT) != 0 && (flags & (TMJOIN | TMRESUME)) != 0 &&
               AssociatedElsewhere(ctx->connection, internal)) {
        // The database would wait until that thread ends its association.
        result = XA_RETRY;
    } else if (XaAgentBinding binding = Binding(xa_front_end(), ctx->connection); binding.conn == 0) {
        // The application disconnected the XA connection: the resource
        // manager is unavailable until the monitor closes and opens it.
        result = XAER_RMFAIL;
        NoteBranch(ctx->connection, branchVerb, internal, flags, result);
    } else {
        if (!AnswerRollbackOnly(binding, verb, internal, rmid, &result)) {
            result = adapter(binding, &internal, rmid, DatabaseFlags(flags));
            if (verb == XaVerb::kForget) result = ForgetAnswer(result);
            // A failed branch never commits, whoever decides it and from where.
            if (MarksRollbackOnly(branchVerb, flags, result))
                (void)xa_agent_rollback(binding, &internal, rmid, TMNOFLAGS);
        }
        NoteBranch(ctx->connection, branchVerb, internal, flags, result);
        NoteRollbackOnly(branchVerb, internal, flags, result);
    }
    TraceResult(result);
    return result;
}

int xa_switch_start(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_start(%p, %d, %lX)", xid, rmid, flags, xa_agent_start, XaVerb::kStart,
                      BranchVerb::kStart);
}
int xa_switch_end(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_end(%p, %d, %lX)", xid, rmid, flags, xa_agent_end, XaVerb::kEnd,
                      BranchVerb::kEnd);
}
int xa_switch_rollback(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_rollback(%p, %d, %lX)", xid, rmid, flags, xa_agent_rollback,
                      XaVerb::kRollback, BranchVerb::kOutcome);
}
int xa_switch_prepare(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_prepare(%p, %d, %lX)", xid, rmid, flags, xa_agent_prepare, XaVerb::kPrepare,
                      BranchVerb::kOutcome);
}
int xa_switch_commit(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_commit(%p, %d, %lX)", xid, rmid, flags, xa_agent_commit, XaVerb::kCommit,
                      BranchVerb::kOutcome);
}
int xa_switch_forget(xid_t* xid, int rmid, long flags) {
    return ForwardXid("xa_switch_forget(%p, %d, %lX)", xid, rmid, flags, xa_agent_forget, XaVerb::kForget,
                      BranchVerb::kForget);
}

int xa_switch_recover(xid_t* xids, long count, int rmid, long flags) {
    xa_trace(1, "xa_switch_recover(%p, %ld, %d, %lX)", static_cast<void*>(xids), count, rmid,
             static_cast<unsigned long>(flags));
    xa_thread_context* ctx = xa_context_find(rmid, nullptr);
    int result = CheckFlags(XaVerb::kRecover, flags);
    if (result != XA_OK) {
        // refused as it stands
    } else if (ctx == nullptr || ctx->connection == nullptr) {
        result = XAER_RMERR;
    } else if (XaAgentBinding binding = Binding(xa_front_end(), ctx->connection); binding.conn == 0) {
        result = XAER_RMFAIL;  // disconnected by the application
    } else {
        // The agent fills identifiers of its own form; they become the
        // monitor's form afterwards. Count and flags reach it unchanged
        // (bounded so that the scratch array stays reasonable).
        long n = count > kRecoverBatchMax ? kRecoverBatchMax : count;
        std::vector<XID> scratch(xids != nullptr && n > 0 ? static_cast<size_t>(n) : 0);
        XID* into = scratch.empty() ? nullptr : scratch.data();
        result = xa_agent_recover(binding, into, n, rmid, flags);
        for (int i = 0; into != nullptr && i < result && i < n; ++i)
            xa_xid_from_internal(&scratch[i], &xids[i]);
    }
    TraceResult(result);
    return result;
}

int xa_switch_complete(int* handle, int* retval, int rmid, long flags) {
    xa_trace(1, "xa_switch_complete(%d,, %d, %lX)", handle ? *handle : 0, rmid,
             static_cast<unsigned long>(flags));
    xa_thread_context* ctx = xa_context_find(rmid, nullptr);
    int result = CheckFlags(XaVerb::kComplete, flags);
    if (result == XA_OK)
        result =
            (ctx == nullptr || ctx->connection == nullptr)
                ? XAER_RMERR
                : xa_agent_complete(Binding(xa_front_end(), ctx->connection), handle, retval, rmid, flags);
    TraceResult(result);
    return result;
}

// ---- adapters ----

const AgentOpTable* Table(const XaAgentBinding& b) {
    return b.reg != nullptr ? b.reg->ops : nullptr;
}

template <auto Slot, typename... A>
int CallSlot(const XaAgentBinding& b, A... a) {
    const AgentOpTable* t = Table(b);
    if (t == nullptr || t->*Slot == nullptr) return XAER_RMERR;
    return (t->*Slot)(b.conn, a...);
}

// Skips blanks; true at a segment's keyword start.
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The end of a value: at the ";" that ends it, braces balanced.
const char* ValueEnd(const char* p) {
    int depth = 0;
    for (; *p; ++p) {
        if (*p == '{')
            ++depth;
        else if (*p == '}' && depth > 0)
            --depth;
        else if (*p == ';' && depth == 0)
            break;
    }
    return p;
}

}  // namespace

// ---- module ----

xa_switch_t* xa_switch_address() {
    return &g_switch;
}

int xa_switch_init() {
    std::lock_guard<std::mutex> g(g_switchLock);
    if (g_switchFilled) return 1;
    g_switch.name[0] = '\0';
    strncpy(g_switch.name, "KESTRANE", kRmNameSize - 1);
    g_switch.flags = 0;
    g_switch.version = 0;
    g_switch.xa_open_entry = xa_switch_open;
    g_switch.xa_close_entry = xa_switch_close;
    g_switch.xa_start_entry = xa_switch_start;
    g_switch.xa_end_entry = xa_switch_end;
    g_switch.xa_rollback_entry = xa_switch_rollback;
    g_switch.xa_prepare_entry = xa_switch_prepare;
    g_switch.xa_commit_entry = xa_switch_commit;
    g_switch.xa_recover_entry = xa_switch_recover;
    g_switch.xa_forget_entry = xa_switch_forget;
    g_switch.xa_complete_entry = xa_switch_complete;
    g_switchFilled = true;
    return 1;
}

bool xa_module_init() {
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (g_moduleReady) return true;
    const XaFrontEnd* fe = xa_front_end();
    if (fe != nullptr && fe->traceIsOpen != nullptr && !fe->traceIsOpen(1) && fe->traceOpen != nullptr)
        fe->traceOpen(1);
    (void)xa_switch_init();
    g_moduleReady = true;
    return true;
}

void xa_module_term() {
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (!g_moduleReady) return;
    xa_trace(0, "%s", "** normal end **");
    const XaFrontEnd* fe = xa_front_end();
    if (fe != nullptr && fe->traceClose != nullptr) fe->traceClose(1);
    g_moduleReady = false;
}

bool xa_xid_to_internal(const xid_t* in, XID* out) {
    if (in == nullptr) return false;
    // formatID -1 is the null XID, and a global transaction id has at least
    // one byte: neither names a branch.
    if (in->formatID == -1 || in->formatID < INT32_MIN || in->formatID > INT32_MAX || in->gtrid_length < 1 ||
        in->gtrid_length > kXidPartMax || in->bqual_length < 0 || in->bqual_length > kXidPartMax)
        return false;
    memset(out, 0, sizeof *out);
    out->formatID = static_cast<int32_t>(in->formatID);
    out->gtrid_length = static_cast<int32_t>(in->gtrid_length);
    out->bqual_length = static_cast<int32_t>(in->bqual_length);
    memcpy(out->data, in->data, static_cast<size_t>(in->gtrid_length + in->bqual_length));
    return true;
}

void xa_xid_from_internal(const XID* in, xid_t* out) {
    memset(out, 0, sizeof *out);
    out->formatID = in->formatID;
    int32_t g = in->gtrid_length < 0 ? 0 : (in->gtrid_length > kXidPartMax ? kXidPartMax : in->gtrid_length);
    int32_t b = in->bqual_length < 0 ? 0 : (in->bqual_length > kXidPartMax ? kXidPartMax : in->bqual_length);
    out->gtrid_length = g;
    out->bqual_length = b;
    memcpy(out->data, in->data, static_cast<size_t>(g) + static_cast<size_t>(b));
}

// "DSN=" is taken only where a keyword starts (at the beginning or after a
// ";" outside braces), so text inside another keyword's value never names the
// data source; a braced value loses its one enclosing pair.
bool xa_parse_dsn(const char* xaInfo, char* dsn, size_t dsnSize) {
    if (xaInfo == nullptr || dsn == nullptr || dsnSize == 0) return false;
    const char* p = xaInfo;
    while (*p) {
        p = SkipBlanks(p);
        const char* end = ValueEnd(p);
        if (strncmp(p, "DSN=", 4) == 0) {
            const char* v = p + 4;
            size_t len = static_cast<size_t>(end - v);
            while (len > 0 && isspace(static_cast<unsigned char>(v[len - 1]))) --len;
            if (len >= 2 && v[0] == '{' && v[len - 1] == '}') {
                ++v;
                len -= 2;
            }
            if (len >= dsnSize || len >= kInfoMax) return false;
            memcpy(dsn, v, len);
            dsn[len] = '\0';
            return true;
        }
        p = *end ? end + 1 : end;
    }
    return false;
}

bool xa_get_xainfo(const char* dsn, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    memset(out, 0, size);
    char value[kInfoMax] = "";
    int len = InstGetPrivateProfileString(dsn, "XaInfo", "", value, sizeof value, "odbc.ini");
    if (len < 0 || static_cast<size_t>(len) >= size) return false;
    memcpy(out, value, static_cast<size_t>(len));
    return true;
}

int xa_agent_open(const XaAgentBinding& b, int threaded, const char* openString, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaOpen>(b, threaded, openString, rmid, flags);
}
int xa_agent_close(const XaAgentBinding& b, const char* xaInfo, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaClose>(b, xaInfo, rmid, flags);
}
int xa_agent_start(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaStart>(b, xid, rmid, flags);
}
int xa_agent_end(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaEnd>(b, xid, rmid, flags);
}
int xa_agent_rollback(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaRollback>(b, xid, rmid, flags);
}
int xa_agent_prepare(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaPrepare>(b, xid, rmid, flags);
}
int xa_agent_commit(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaCommit>(b, xid, rmid, flags);
}
int xa_agent_recover(const XaAgentBinding& b, XID* xids, long count, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaRecover>(b, xids, count, rmid, flags);
}
int xa_agent_forget(const XaAgentBinding& b, const XID* xid, int rmid, long flags) {
    return CallSlot<&AgentOpTable::XaForget>(b, xid, rmid, flags);
}
int xa_agent_complete(const XaAgentBinding& b, int* handle, int* retval, int rmid, long flags) {
    int handleCopy = handle != nullptr ? *handle : 0;
    int localRetval = 0;
    int result = CallSlot<&AgentOpTable::XaComplete>(b, &handleCopy, &localRetval, rmid, flags);
    if (retval != nullptr) *retval = localRetval;
    return result;
}

bool xa_switch_holds_branch(const void* connRecord) {
    std::lock_guard<std::mutex> g(g_branchLock);
    for (const xa_connection* c : g_openConnections)
        if (c->info.record == connRecord && c->branches.held()) return true;
    return false;
}

SQLRETURN xa_get_env(SQLHENV* out) {
    xa_trace(1, "SQLGetXaEnv(%p)", static_cast<void*>(out));
    if (out == nullptr) return SQL_ERROR;
    *out = SQL_NULL_HENV;
    xa_thread_context* ctx = xa_context_current();
    if (ctx != nullptr && ctx->connection != nullptr) {
        std::lock_guard<std::mutex> g(g_sharedEnv.lock);
        *out = g_sharedEnv.env;
        TraceResult(XA_OK);
        return SQL_SUCCESS;
    }
    TraceResult(-1);
    return SQL_ERROR;
}

SQLRETURN xa_get_connect(SQLHDBC* out) {
    xa_trace(1, "SQLGetXaConnect(%p)", static_cast<void*>(out));
    if (out == nullptr) return SQL_ERROR;
    *out = SQL_NULL_HDBC;
    xa_thread_context* ctx = xa_context_current();
    if (ctx != nullptr && ctx->connection != nullptr) {
        *out = ctx->connection->dbc;
        TraceResult(XA_OK);
        return SQL_SUCCESS;
    }
    TraceResult(-1);
    return SQL_ERROR;
}
