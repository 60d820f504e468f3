#include "drv_jdbc/agent_xa.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent_api/xa_codes.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_connect.h"
#include "drv_jdbc/jdbc_xa.h"
#include "drv_jdbc/jvm_env.h"
#include "drv_jdbc/xa_prepared.h"
#include "drv_jdbc/xa_services.h"
#include "jni/jni_core.h"

namespace {

constexpr jint kFrameCapacity = 64;

std::atomic<const XaModeHooks*> g_xaMode{nullptr};

bool XaModeOn(AgentHandle h) {
    const XaModeHooks* hooks = g_xaMode.load(std::memory_order_acquire);
    return hooks != nullptr && hooks->isOn(h);
}

void SetXaMode(AgentHandle h, bool on) {
    if (const XaModeHooks* hooks = g_xaMode.load(std::memory_order_acquire)) hooks->set(h, on);
}

// The common prologue: the record, with the calling thread's environment
// stored in it; null for an unknown handle, a thread that cannot attach or
// negative flags.
JdbcConn* Prologue(AgentHandle h, long flags) {
    JdbcConn* c = AgentConn(h);
    if (c == nullptr) return nullptr;
    JNIEnv* env = jvm_attach(c->jenv);
    if (env == nullptr) return nullptr;
    c->jenv = env;
    return flags < 0 ? nullptr : c;
}

// A connection opened for XA below the transaction layer's hooks (no mode
// kept for it there) is known by its XAResource.
bool InXaMode(AgentHandle h, const JdbcConn* c) {
    return XaModeOn(h) || c->xaResource != nullptr;
}

void ReleaseConnRefs(JdbcConn* c) {
    JNIEnv* env = c->jenv;
    if (c->connection != nullptr) (void)jcon_close(c, c->connection);
    if (c->xaConnection != nullptr) (void)jcon_close(c, c->xaConnection);
    // A failed close leaves nothing worth reporting here: the objects go anyway.
    env->ExceptionClear();
    errClear(&c->errors);
    c->xaConnection.reset();
    c->xaResource.reset();
    c->metaData.reset();
    c->connection.reset();
}

// Whether the plain connection has work of its own not yet committed or
// rolled back: the database refuses to close it then (class 25), and the
// connection stays as it is, work and locks included. Any other failure to
// close (a connection already lost) leaves nothing to keep.
bool LocalTransactionOpen(JdbcConn* c) {
    if (c->connection == nullptr || Succeeded(agent_CloseConnection(c))) return false;
    bool open = false;
    for (const ErrRecord* r = c->errors.first; r != nullptr; r = r->next)
        if (r->sqlState != nullptr && strncmp(r->sqlState, "25", 2) == 0) open = true;
    c->jenv->ExceptionClear();
    errClear(&c->errors);
    return open;
}

// Takes over a local reference as the holder's global one.
void Keep(JNIEnv* env, GlobalRef<>* holder, jobject local) {
    (void)holder->assign(env, local);
    if (local != nullptr) env->DeleteLocalRef(local);
}

void ForgetRecovered(JdbcConn* c) {
    free(c->recovered);
    c->recovered = nullptr;
    c->recoveredCount = 0;
    c->recoveredIndex = 0;
}

using Verb = int (*)(JdbcConn* c, const XID* xid, long flags);

bool RolledBack(int rc) {
    return rc >= XA_RBROLLBACK && rc <= XA_RBEND;
}

// `refused`: the answer while the connection has work of its own open
// (XA_OK: the verb goes through). Such a verb is refused before the
// database sees it: a join or resume would tie the branch to a connection
// that cannot work in it, and after a decision Derby's network client
// counts the connection as outside any unit of work while the server keeps
// that work open, so that its commit would send nothing and answer success.
int RunVerb(AgentHandle h, const XID* xid, long flags, int refused, Verb verb) {
    JdbcConn* c = Prologue(h, flags);
    if (c == nullptr) return XAER_INVAL;
    // A verb on a connection that is not in XA mode has no XAResource to
    // carry it.
    if (c->xaResource == nullptr) return XAER_RMERR;
    if (refused != XA_OK && c->localWork != 0 && c->xaAssociated == 0) return refused;
    LocalFrame frame(c->jenv, kFrameCapacity);
    int rc = verb(c, xid, flags);
    if (rc == XAER_RMFAIL) c->xaAssociated = 0;
    return rc;
}

// A branch that prepare or commit answers with a rollback code is over for
// the monitor: it will not call xa_rollback. The database may have left it
// alive with its locks; it is rolled back here, and the answer stays.
int EndRolledBack(JdbcConn* c, const XID* xid, int rc) {
    if (!RolledBack(rc)) return rc;
    // The answer's own diagnostics stay; the rollback's (a branch the
    // database had already ended) are not the monitor's concern.
    const int keep = c->errors.keep;
    const int before = errCount(&c->errors);
    c->errors.keep = 1;
    (void)jxa_rollback(c, xid);
    c->jenv->ExceptionClear();
    errTruncate(&c->errors, before);
    c->errors.keep = keep;
    return rc;
}

// A branch prepared here that the database no longer knows was completed
// by the database on its own: Derby's XA time-out runs from xa_start and
// rolls back a prepared branch as well. That is a heuristic rollback, and
// the branch stays known, with that answer, until xa_forget; a monitor
// reading "no such branch" as "already committed" would break atomicity.
// After an earlier commit was sent whose answer never came, the branch may
// as well have been committed by it: a hazard, not a rollback. A decision
// the database took drops the record. `before`: the record as the call
// found it.
int Decided(JdbcConn* c, const XID* xid, int rc, XapRecord before) {
    if (xid == nullptr || before == XapRecord::kNone) return rc;
    if (rc == XAER_NOTA) {
        if (before == XapRecord::kCommitting) return XA_HEURHAZ;
        (void)xap_note(c->url, *xid, XapRecord::kPrepared);
        return XA_HEURRB;
    }
    if (rc == XA_OK || RolledBack(rc) || (rc >= XA_HEURMIX && rc <= XA_HEURHAZ)) xap_drop(c->url, *xid);
    return rc;
}

XapRecord Recorded(const JdbcConn* c, const XID* xid) {
    return xid != nullptr ? xap_held(c->url, *xid) : XapRecord::kNone;
}

// X/Open's recover lists the branches prepared and those completed
// heuristically: the recorded ones the database no longer lists join its
// list.
bool AddCompletedOnTheirOwn(JdbcConn* c) {
    std::vector<XID> extra;
    for (const XID& x : xap_list(c->url)) {
        const XID* listed = c->recovered;
        const XID* end = listed != nullptr ? listed + c->recoveredCount : nullptr;
        if (std::none_of(listed, end, [&](const XID& r) { return SameXid(r, x); })) extra.push_back(x);
    }
    if (extra.empty()) return true;
    const size_t total = static_cast<size_t>(c->recoveredCount) + extra.size();
    auto* grown = static_cast<XID*>(realloc(c->recovered, total * sizeof(XID)));
    if (grown == nullptr) return false;
    memcpy(grown + c->recoveredCount, extra.data(), extra.size() * sizeof(XID));
    c->recovered = grown;
    c->recoveredCount = static_cast<decltype(c->recoveredCount)>(total);
    return true;
}

}  // namespace

void agent_SetXaModeHooks(const XaModeHooks* hooks) {
    g_xaMode.store(hooks, std::memory_order_release);
}

int DRV_XaOpen(AgentHandle h, int /*threaded*/, const char* /*info*/, int /*rmid*/, long flags) {
    JdbcConn* c = Prologue(h, flags);
    if (c == nullptr || c->xaClassName == nullptr || *c->xaClassName == '\0' || InXaMode(h, c))
        return XAER_INVAL;
    JNIEnv* env = c->jenv;
    LocalFrame frame(env, kFrameCapacity);
    if (LocalTransactionOpen(c)) return XAER_PROTO;
    ReleaseConnRefs(c);
    jobject connection = nullptr, xaConnection = nullptr, xaResource = nullptr, meta = nullptr;
    Status st = jds_getXAConnection(c, &connection, c->xaClassName, c->url, c->user, c->password,
                                    &xaConnection, &xaResource);
    if (Succeeded(st)) st = jcon_getMetaData(c, connection, &meta);
    if (Succeeded(st) && c->autoCommitOff != 0) st = jcon_setAutoCommit(c, connection, 0);
    // XaTimeout bounds the life of every branch the connection starts: the
    // branches of a client that died hold their locks no longer.
    if (Succeeded(st) && c->options.xaTimeout > 0 &&
        jxa_setTransactionTimeout(c, xaResource, c->options.xaTimeout) != XA_OK)
        st = Status::General;
    if (Failed(st)) {
        // The plain objects are gone already; an XA connection half made is
        // closed so that no database session stays behind.
        if (xaConnection != nullptr) (void)jcon_close(c, xaConnection);
        env->ExceptionClear();
        return XAER_INVAL;
    }
    Keep(env, &c->xaConnection, xaConnection);
    Keep(env, &c->xaResource, xaResource);
    Keep(env, &c->connection, connection);
    Keep(env, &c->metaData, meta);
    SetXaMode(h, true);
    ForgetRecovered(c);
    c->xaAssociated = 0;
    c->localWork = 0;
    return XA_OK;
}

int DRV_XaClose(AgentHandle h, const char* /*info*/, int /*rmid*/, long flags) {
    JdbcConn* c = Prologue(h, flags);
    if (c == nullptr) return XAER_INVAL;
    if (!InXaMode(h, c)) return XA_OK;
    JNIEnv* env = c->jenv;
    LocalFrame frame(env, kFrameCapacity);
    if (LocalTransactionOpen(c)) return XAER_PROTO;
    ReleaseConnRefs(c);
    jobject connection = nullptr, meta = nullptr;
    Status st = _getConnection(c, &connection, c->classList, c->url, c->user, c->password, nullptr);
    if (Succeeded(st)) st = jcon_getMetaData(c, connection, &meta);
    // The application's autocommit choice outlives the XA connection: its
    // next statement must not commit behind its back.
    if (Succeeded(st) && c->autoCommitOff != 0) st = jcon_setAutoCommit(c, connection, 0);
    if (Failed(st)) return XAER_INVAL;
    Keep(env, &c->connection, connection);
    Keep(env, &c->metaData, meta);
    SetXaMode(h, false);
    c->xaAssociated = 0;
    c->localWork = 0;
    return XA_OK;
}

int DRV_XaCommit(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XAER_PROTO, [](JdbcConn* c, const XID* x, long f) {
        // The record says a commit was sent before it reaches the database
        // (see Decided); its own "no such branch" takes that back.
        const XapRecord before = Recorded(c, x);
        if (before == XapRecord::kPrepared && (f & TMONEPHASE) == 0)
            (void)xap_note(c->url, *x, XapRecord::kCommitting);
        return Decided(c, x, EndRolledBack(c, x, jxa_commit(c, x, (f & TMONEPHASE) ? 1 : 0)), before);
    });
}

int DRV_XaEnd(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XA_OK, [](JdbcConn* c, const XID* x, long f) {
        int rc = jxa_end(c, x, f);
        if (rc == XA_OK || rc == XAER_NOTA || RolledBack(rc)) c->xaAssociated = 0;
        return rc;
    });
}

int DRV_XaStart(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XAER_OUTSIDE, [](JdbcConn* c, const XID* x, long f) {
        // A branch the database completed on its own is known until
        // xa_forget: its identifier is taken.
        if ((f & (TMJOIN | TMRESUME)) == 0 && Recorded(c, x) != XapRecord::kNone) return XAER_DUPID;
        int rc = jxa_start(c, x, f);
        if (rc == XA_OK) c->xaAssociated = 1;
        return rc;
    });
}

int DRV_XaForget(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XA_OK, [](JdbcConn* c, const XID* x, long) {
        int rc = jxa_forget(c, x);
        if (Recorded(c, x) == XapRecord::kNone) return rc;
        // The database forgot the branch when it completed it: the record
        // was all that was left of it.
        if (rc == XAER_NOTA) rc = XA_OK;
        if (rc == XA_OK) xap_drop(c->url, *x);
        return rc;
    });
}

int DRV_XaPrepare(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XA_OK, [](JdbcConn* c, const XID* x, long) {
        int rc = EndRolledBack(c, x, jxa_prepare(c, x));
        if (rc == XA_OK && x != nullptr) (void)xap_note(c->url, *x, XapRecord::kPrepared);
        return rc;
    });
}

int DRV_XaRollback(AgentHandle h, const XID* xid, int, long flags) {
    return RunVerb(h, xid, flags, XAER_PROTO, [](JdbcConn* c, const XID* x, long) {
        const XapRecord before = Recorded(c, x);
        return Decided(c, x, jxa_rollback(c, x), before);
    });
}

void agent_NoteStatementRan(JdbcConn* c) {
    if (c == nullptr || c->xaAssociated != 0 || c->localWork != 0) return;
    if (c->xaResource == nullptr) {
        // Known without a round trip: the connection is made with the
        // application's setting and changed only through the driver.
        if (c->autoCommitOff != 0) c->localWork = 1;
        return;
    }
    uint8_t autoCommit = 1;
    if (Succeeded(jcon_getAutoCommit(c, c->connection, &autoCommit)) && autoCommit != 0) return;
    c->jenv->ExceptionClear();
    c->localWork = 1;
}

void agent_NoteLocalEnded(JdbcConn* c) {
    if (c != nullptr) c->localWork = 0;
}

// The database refuses to close a connection (class 25) whose transaction
// holds only what the driver read on its own account with autocommit off:
// describing a prepared query, a scrollable cursor's look-up of its table's
// key columns, catalog reads. Derby's network client also goes on counting
// a connection as in a unit of work of its own after an XA call failed on
// it (xa_end with TMFAIL answered by a rollback code), though the
// connection did no work of its own. The driver sees every statement the
// application runs; with none seen since the transaction's last end, the
// transaction is rolled back, which ends nothing the application did, and
// the close is tried once more. A refusal for work the driver saw stands.
Status agent_CloseConnection(JdbcConn* c) {
    Status st = jcon_close(c, c->connection);
    if (Succeeded(st) || c->localWork != 0 || c->xaAssociated != 0) return st;
    bool refused = false;
    for (const ErrRecord* r = c->errors.first; r != nullptr; r = r->next)
        if (r->sqlState != nullptr && strncmp(r->sqlState, "25", 2) == 0) refused = true;
    if (!refused) return st;
    const int before = errCount(&c->errors);
    (void)jcon_rollback(c, c->connection);
    c->jenv->ExceptionClear();
    errTruncate(&c->errors, before);
    Status again = jcon_close(c, c->connection);
    if (Failed(again)) return again;
    // The first refusal's account no longer holds.
    errClear(&c->errors);
    return again;
}

// Asynchronous XA is not offered.
int DRV_XaComplete(AgentHandle h, int*, int*, int, long) {
    (void)AgentConn(h);
    return XAER_INVAL;
}

int DRV_XaRecover(AgentHandle h, XID* xids, long count, int, long flags) {
    if (AgentConn(h) == nullptr || count < 0 || (xids == nullptr && count > 0)) return XAER_INVAL;
    JdbcConn* c = Prologue(h, flags);
    if (c == nullptr) return XAER_INVAL;
    bool scanStarted = (flags & TMSTARTRSCAN) != 0;
    if (scanStarted) {
        if (c->xaResource == nullptr) return XAER_RMERR;
        ForgetRecovered(c);
        LocalFrame frame(c->jenv, kFrameCapacity);
        int rc = jxa_recover(c, flags);
        if (rc != XA_OK) return rc;
        if (!AddCompletedOnTheirOwn(c)) return XAER_RMERR;
        // A scan that found nothing is open all the same: reading on and
        // ending it answer 0 identifiers.
        if (c->recovered == nullptr) c->recovered = static_cast<XID*>(calloc(1, sizeof(XID)));
        if (c->recovered == nullptr) return XAER_RMERR;
    }
    // Reading on without a scan is refused.
    if (c->recovered == nullptr) return XAER_INVAL;
    long copied = 0;
    while (c->recovered != nullptr && copied < count && c->recoveredIndex < c->recoveredCount) {
        memcpy(&xids[copied], &c->recovered[c->recoveredIndex], sizeof(XID));
        ++copied;
        ++c->recoveredIndex;
    }
    if (flags & TMENDRSCAN) ForgetRecovered(c);
    return static_cast<int>(copied);
}
