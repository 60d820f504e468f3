/*
 * Creates, links and frees the driver's handle records (environments, connections, descriptors and
 * statements) and carries out the allocate, free and environment-attribute operations on them.
 * Each record is pushed onto its parent's list: environments onto a global list, connections onto
 * their environment, statements onto their connection's doubly linked list, and explicit
 * descriptors onto their connection. The Op functions then enter the record in a handle table of
 * g_odbc and return the table id as the ODBC handle. Freeing runs from the outside in: closing an
 * environment closes and frees its connections with their statements. Each freed record is tagged
 * TAG_FREED and taken out of its table. Connection lock cells are pooled, and their generation
 * counter is bumped when a connection or statement goes away.
 */
#include "odbc/handles_ops.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "odbc/conn_open.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/fetch.h"
#include "odbc/info.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"
#include "util/coldesc.h"
#include "wiring/wiring.h"

// Handed to jdbcRegisterAgent by RegisterDefaultAgent, which ignores the call's result.
AgentRegistration g_agentRegistration{};

namespace {

// Singly linked list of all allocated environments, newest first: EnvrAlloc pushes onto it,
// EnvrFree unlinks from it, and FreeIdleEnvironments drains it from the head.
EnvrRec* g_envList = nullptr;
// Never reset, so each new environment's serial is one more than the last one's.
uint32_t g_envCounter = 0;

std::mutex g_cellLock;
// Returned lock cells are kept here for reuse, linked through nextFree and guarded by g_cellLock,
// instead of being deleted.
ConnLockCell* g_freeCells = nullptr;

// Walks with a pointer to each link, so removing the head and removing an inner item are the same
// step; only the first match is removed, and an item that is not in the list leaves it unchanged.
template <typename T>
void Unlink(T** head, T* item) {
    for (T** p = head; *p; p = &(*p)->next) {
        if (*p == item) {
            *p = item->next;
            return;
        }
    }
}

// With no prev, s is removed as the head only if it really is the head. Clearing both links makes
// a second call change nothing.
void UnlinkStmt(ConnRec* c, StmtRec* s) {
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else if (c->stmts == s)
        c->stmts = s->next;
    if (s->next != nullptr) s->next->prev = s->prev;
    s->next = s->prev = nullptr;
}

// With wipe set, the bytes are zeroed through a volatile pointer so the stores are not dropped
// before free. The pointer is nulled, so freeing twice is harmless.
void FreeStr(char*& s, bool wipe = false) {
    if (s != nullptr && wipe) {
        volatile char* v = s;
        while (*v) *v++ = 0;
    }
    free(s);
    s = nullptr;
}

}  // namespace

namespace {
// The owner is the StmtRec handed to scs_InitStmtScrollState; scroll fetch is offered only when
// its connection has cn_hasScrlCurs set.
bool OwnerOffersScrollFetch(void* owner) {
    auto* s = static_cast<StmtRec*>(owner);
    return s != nullptr && s->conn != nullptr && s->conn->cn_hasScrlCurs != 0;
}
void OwnerPullAgentErrors(void* owner) {
    if (owner != nullptr) StmtPullRowsetErrors(static_cast<StmtRec*>(owner));
}
const ScsOwnerServices kOwnerServices{OwnerOffersScrollFetch, OwnerPullAgentErrors};
}  // namespace

// The owner services are installed before the agent is registered.
void RegisterDefaultAgent() {
    scs_SetOwnerServices(&kOwnerServices);
    (void)jdbcRegisterAgent(&g_agentRegistration);
}

// ---- environments ----

EnvrRec* EnvrAlloc() {
    // On allocation failure this returns null with no diagnostic, since no handle exists yet to
    // hold one.
    auto* env = new (std::nothrow) EnvrRec{};
    if (env == nullptr) return nullptr;
    env->h.tag = TAG_ENV;
    env->h.state = kEnvAllocated;
    env->serial = ++g_envCounter;
    // Starts at version 2; AllocEnvCommon then overwrites it with the version that was asked for.
    env->odbcVersion = 2;
    env->outputNts = 1;
    env->next = g_envList;
    g_envList = env;
    return env;
}

void EnvrOpen(EnvrRec* env) {
    // Moves forward only from Allocated, so calling it twice has no further effect.
    if (env->h.state == kEnvAllocated) env->h.state = kEnvOpen;
}

void EnvrClose(EnvrRec* env) {
    if (env->h.state != kEnvOpen) return;
    // Ends only because ConnFree unlinks c from env->conns; otherwise the same head would be
    // closed again and again.
    while (env->conns != nullptr) {
        ConnRec* c = env->conns;
        // One the database would not close (a transaction open) goes with
        // its environment all the same, and its statements with it.
        (void)ConnClose(c);
        ConnFreeStmts(c);
        ConnFree(c);
        // ConnFree releases the record's contents but not the record itself, so the record is
        // deleted here.
        delete c;
    }
    // Back in the Allocated state; EnvrFree or a new EnvrOpen comes next.
    env->h.state = kEnvAllocated;
}

void EnvrFree(EnvrRec* env) {
    Unlink(&g_envList, env);
    DropMessages(&env->h);
    for (int i = 0; i < env->stringCount; ++i) free(env->strings[i]);
    free(env->strings);
    env->h.tag = TAG_FREED;
    env->h.state = kEnvFreed;
    RemoveHandle(&g_odbc.envs, env->h.handle);
    delete env;
}

ConnLockCell* TakeConnLockCell() {
    std::lock_guard<std::mutex> g(g_cellLock);
    ConnLockCell* cell = g_freeCells;
    // A new cell is made only when the pool is empty; this returns null when that allocation
    // fails.
    if (cell == nullptr) return new (std::nothrow) ConnLockCell{};
    g_freeCells = cell->nextFree;
    cell->nextFree = nullptr;
    return cell;
}

void ReturnConnLockCell(ConnLockCell* cell) {
    if (cell == nullptr) return;
    // The generation is bumped before the cell is pooled, so a thread holding the old value sees a
    // change even when the cell is reused.
    cell->generation.fetch_add(1, std::memory_order_release);
    std::lock_guard<std::mutex> g(g_cellLock);
    cell->nextFree = g_freeCells;
    g_freeCells = cell;
}

// Frees environments from the head of the list until it is empty (returns false) or one of them
// has a connection that is in use or whose lock another thread holds (returns true). Environments
// after a busy one are not tried.
bool FreeIdleEnvironments() {
    while (g_envList != nullptr) {
        EnvrRec* env = g_envList;
        // Each connection's lock is held while the connections close: a call
        // that takes it without the handle lock (on the statement its thread
        // used last) then either holds it first, and the environment stays,
        // or finds the statement gone.
        std::vector<ConnLockCell*> held;
        bool inUse = false;
        for (ConnRec* c = env->conns; c != nullptr && !inUse; c = c->next) {
            // try_lock never waits. Because of the short-circuit, a connection that is in use has
            // no lock taken.
            inUse = ConnInUse(c) || !c->cell->lock.try_lock();
            if (!inUse) held.push_back(c->cell);
        }
        if (!inUse) {
            EnvrClose(env);
            EnvrFree(env);
        }
        // The locks taken for this environment are released whether or not it was freed.
        for (ConnLockCell* cell : held) cell->lock.unlock();
        if (inUse) return true;
    }
    return false;
}

// ---- connections ----

ConnRec* ConnAlloc(EnvrRec* env) {
    auto* c = new (std::nothrow) ConnRec{};
    if (c != nullptr) c->cell = TakeConnLockCell();
    // Covers both the record and the lock cell. Either failure is reported as NoMemory on the
    // environment; deleting a null record does nothing.
    if (c == nullptr || c->cell == nullptr) {
        delete c;
        SetError(&env->h, Status::NoMemory);
        return nullptr;
    }
    c->h.tag = TAG_CONN;
    c->h.state = kConnAllocated;
    c->env = env;
    c->loginTimeout = 120;
    c->optionWord = kConnAutocommit;
    c->serial = ++env->connCounter;
    (void)scs_InitScrollState(&c->scroll, 0, 0, nullptr, nullptr);
    ConnResetInfoCache(c);
    // New connections go at the head of the environment's list.
    c->next = env->conns;
    env->conns = c;
    return c;
}

void ConnFreeStrings(ConnRec* c) {
    FreeStr(c->dsn);
    FreeStr(c->user);
    // The password, the database options and the connection string are zeroed before their memory
    // is freed.
    FreeStr(c->password, true);
    FreeStr(c->dbpath);
    FreeStr(c->dbopts, true);
    FreeStr(c->dbhost);
    FreeStr(c->port);
    FreeStr(c->svtype);
    FreeStr(c->connStr, true);
}

// Leaves the ConnRec allocated. The caller deletes it, or the dispatcher does after OpFreeConnect
// releases its locks.
void ConnFree(ConnRec* c) {
    ConnFreeStrings(c);
    ConnResetInfoCache(c);
    free(c->dbmsName);
    c->dbmsName = nullptr;
    while (c->descs != nullptr) DescFree(c->descs);
    if (c->env) Unlink(&c->env->conns, c);
    DropMessages(&c->h);
    // Bumping the generation lets a thread that remembers this connection's statements see that
    // they are gone.
    c->cell->generation.fetch_add(1, std::memory_order_release);
    c->h.tag = TAG_FREED;
    c->h.state = kConnFreed;
    RemoveHandle(&g_odbc.conns, c->h.handle);
}

// ---- descriptors ----

DescRec* DescAlloc(int kind, int allocType, ConnRec* conn, StmtRec* stmt, Status* st) {
    *st = Status::Ok;
    auto* d = new (std::nothrow) DescRec{};
    // *st always holds the outcome. A failed handle-table insert frees the records and the
    // descriptor again.
    if (d == nullptr) {
        *st = Status::NoMemory;
        return nullptr;
    }
    d->h.tag = TAG_DESC;
    d->h.state = kDescAllocated;
    d->kind = kind;
    d->allocType = static_cast<int16_t>(allocType);
    d->conn = conn;
    d->stmt = stmt;
    DescInitHeader(d);
    HandleId h = 0;
    *st = InsertHandle(&g_odbc.descs, &h, d);
    if (Failed(*st)) {
        DescFreeRecs(d);
        delete d;
        return nullptr;
    }
    d->h.handle = h;
    // Only descriptors with a connection (explicit ones) join its list. Implicit ones are reached
    // only through their statement's slots.
    if (conn != nullptr) {
        d->next = conn->descs;
        conn->descs = d;
    }
    return d;
}

void DescFree(DescRec* d) {
    if (d == nullptr) return;
    if (d->conn != nullptr) {
        Unlink(&d->conn->descs, d);
        // Statements that use it fall back to their implicit descriptors.
        ForEachUsing(d, [](StmtRec* s, bool rows) {
            DescRec* implicit = StmtImplicitDesc(s, rows ? DK_ARD : DK_APD);
            (rows ? s->ard : s->apd) = implicit;
            if (implicit != nullptr) (void)(rows ? DescApplyARD(s, implicit) : DescApplyAPD(s, implicit));
            return true;
        });
    }
    DescFreeRecs(d);
    DropMessages(&d->h);
    d->h.tag = TAG_FREED;
    RemoveHandle(&g_odbc.descs, d->h.handle);
    delete d;
}

DescRec* StmtImplicitDesc(StmtRec* s, int kind) {
    // Any kind other than ARD, APD or IRD selects the IPD slot.
    DescRec** slot = kind == DK_ARD   ? &s->implicitArd
                     : kind == DK_APD ? &s->implicitApd
                     : kind == DK_IRD ? &s->ird
                                      : &s->ipd;
    // The descriptor is made on first request. After a failure the slot stays null, so the next
    // request tries again.
    if (*slot == nullptr) {
        Status st;
        DescRec* d = DescAlloc(kind, DA_AUTO, nullptr, s, &st);
        // Parameters bound before the APD or IPD was asked for are in the
        // statement's parameter records only.
        if (d != nullptr && (kind == DK_APD || kind == DK_IPD) && Failed(DescTakeParams(s, d))) {
            DescFree(d);
            d = nullptr;
        }
        *slot = d;
        // The implicit one is in use until the application names another.
        if (kind == DK_ARD && s->ard == nullptr) s->ard = *slot;
        if (kind == DK_APD && s->apd == nullptr) s->apd = *slot;
    }
    return *slot;
}

Status StmtSettleIpd(StmtRec* s) {
    // Nothing is made when the IPD exists already or the statement has no parameter capacity.
    if (s->ipd != nullptr || s->paramCapacity == 0) return Status::Ok;
    return StmtImplicitDesc(s, DK_IPD) != nullptr ? Status::Ok : Status::NoMemory;
}

DescRec* StmtArd(StmtRec* s) {
    return s->ard != nullptr ? s->ard : StmtImplicitDesc(s, DK_ARD);
}

DescRec* StmtApd(StmtRec* s) {
    return s->apd != nullptr ? s->apd : StmtImplicitDesc(s, DK_APD);
}

// ---- statements ----

StmtRec* StmtAlloc(ConnRec* c) {
    auto* s = new (std::nothrow) StmtRec{};
    if (s == nullptr) {
        SetError(&c->h, Status::NoMemory);
        return nullptr;
    }
    const AgentOpTable* ops = c->binding.ops;
    AgentHandle agentStmt = 0;
    // A layer below without AllocStmt gives NotAnswered. Later failures undo the earlier steps in
    // reverse and report on the connection.
    Status st = (ops && ops->AllocStmt) ? ops->AllocStmt(c->agentConn, &agentStmt) : Status::NotAnswered;
    if (Failed(st)) {
        OdbcTrace("Unable to allocate statement handle");
        SetError(&c->h, st);
        delete s;
        return nullptr;
    }
    s->h.tag = TAG_STMT;
    s->h.state = kStmtStateAllocated;
    s->conn = c;
    s->binding = &c->binding;
    s->agentStmt = agentStmt;
    s->serial = ++c->stmtCounter;
    // The connection's current statement options become the new statement's defaults.
    s->queryTimeout = c->queryTimeout;
    s->noScan = c->noScan;
    s->bindType = c->bindType;
    s->maxRows = c->maxRows;
    s->maxLength = c->maxLength;
    s->paramsetSize = 1;
    if (c->cn_needbind) s->optionFlags |= kStmtSendParamDescs;
    st = scs_InitStmtScrollState(&s->scroll, agentStmt, c->agentConn, &c->binding, s, &c->scroll);
    if (Failed(st)) {
        if (ops && ops->FreeStmt) (void)ops->FreeStmt(agentStmt);
        SetError(&c->h, st);
        delete s;
        return nullptr;
    }
    // The connection's SQL_ROWSET_SIZE is an ODBC 2 option: it sets the
    // rowset of SQLExtendedFetch; the ARD's array size starts at 1.
    s->extendedRowsetSize = s->scroll.rowsetSize;
    // For example, a connection rowset size of 10 gives extendedRowsetSize 10, while the scrolling
    // rowset and step start at 1.
    s->scroll.rowsetSize = s->scroll.step = 1;
    s->next = c->stmts;
    // Keeps the doubly linked list whole: the old head's prev now points to the new statement.
    if (c->stmts != nullptr) c->stmts->prev = s;
    c->stmts = s;
    return s;
}

// The per-result flags and the scroll position are reset in every state. Rows and the agent cursor
// are released only when the statement holds a result.
void StmtClose(StmtRec* s) {
    s->needDataState = 0;
    s->queryRowsWaiting.reset();
    s->arrayRowCountKept = false;
    s->offShownRow = false;
    s->positionUnknown = false;
    (void)scs_ResetPosition(&s->scroll);
    if (s->h.state == kStmtStatePrepared) {
        StmtFreeRows(s);
        const AgentOpTable* ops = s->binding ? s->binding->ops : nullptr;
        if (ops && ops->CloseCursor) (void)ops->CloseCursor(s->agentStmt);
        s->optionFlags &= ~kStmtCursorOpen;
        // Prepared text stays prepared until it is dropped or replaced; a
        // catalog result or a statement run directly leaves nothing behind.
        if (!(s->optionFlags & kStmtTextPrepared) || (s->optionFlags & kStmtRunDirect)) {
            s->h.state = kStmtStateAllocated;
            s->optionFlags &= ~(kStmtPrepared | kStmtRunDirect);
        }
    }
}

void StmtFree(StmtRec* s) {
    // Gone from the handle table first, so that no call finds the record any
    // more, and from what threads remember of the connection's statements.
    if (s->conn != nullptr) s->conn->cell->generation.fetch_add(1, std::memory_order_release);
    RemoveHandle(&g_odbc.stmts, s->h.handle);
    StmtFreeRows(s);
    StmtFreeStorage(s);
    free(s->prepParamMarks);
    s->prepParamMarks = nullptr;
    s->prepParamCount = 0;
    DescFree(s->implicitArd);
    DescFree(s->implicitApd);
    DescFree(s->ird);
    DescFree(s->ipd);
    // An SQLCancel that found the record before it left the table holds the
    // second lock while it uses the record's agent statement and diagnostics:
    // wait it out and keep it until the record is gone. Nothing below takes
    // the handle lock (SQLCancel takes it before the second lock).
    std::unique_lock<win::CriticalSection> cancelLock;
    // Taken only after the descriptors are freed and before the agent statement is freed.
    if (s->conn != nullptr) cancelLock = std::unique_lock<win::CriticalSection>(s->conn->lock2);
    const AgentOpTable* ops = s->binding ? s->binding->ops : nullptr;
    if (ops && ops->FreeStmt) (void)ops->FreeStmt(s->agentStmt);
    scs_FreeRowStatus(&s->scroll);
    if (s->conn) UnlinkStmt(s->conn, s);
    DropMessages(&s->h);
    s->h.tag = TAG_FREED;
    s->h.state = kStmtStateFreed;
    // lock2 belongs to the connection, so it is released before the record is deleted.
    cancelLock.unlock();
    delete s;
}

void ConnFreeStmts(ConnRec* c) {
    // Ends because StmtFree unlinks each statement from c->stmts.
    while (c->stmts != nullptr) {
        StmtRec* s = c->stmts;
        StmtClose(s);
        StmtFree(s);
    }
}

// ---- operations ----

namespace {

SQLRETURN AllocEnvCommon(SQLHENV* out, int version, const char* what) {
    // No handle exists, so failures here return SQL_ERROR with no diagnostic.
    if (out == nullptr) return SQL_ERROR;
    *out = SQL_NULL_HENV;
    EnvrRec* env = EnvrAlloc();
    if (env == nullptr) return SQL_ERROR;
    env->odbcVersion = version;
    // Only an ODBC 2 allocation counts as having its version set; otherwise OpAllocConnect refuses
    // until SQL_ATTR_ODBC_VERSION is set.
    env->versionSet = version == 2;
    EnvrOpen(env);
    HandleId h = 0;
    if (env->h.state != kEnvOpen || Failed(InsertHandle(&g_odbc.envs, &h, env))) {
        OdbcTrace("%s: EnvrOpen failed", what);
        EnvrFree(env);
        return SQL_ERROR;
    }
    env->h.handle = h;
    *out = reinterpret_cast<SQLHENV>(static_cast<uintptr_t>(h));
    return SQL_SUCCESS;
}

template <typename H>
H ToHandle(HandleId h) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(h));
}

// The output handle of an allocation: refused with S1009 when absent, else
// cleared first so a failed allocation leaves 0 behind.
template <typename H>
bool TakeOutput(RecordHead* parent, H* out, H none) {
    if (out == nullptr) {
        SetError(parent, Status::BadArgument);
        return false;
    }
    *out = none;
    return true;
}

// Statements and explicit descriptors need an open connection.
bool NeedConnected(ConnRec* c) {
    if (c->h.state == kConnConnected) return true;
    SetError(&c->h, Status::NotConnected);
    return false;
}

}  // namespace

SQLRETURN OpAllocEnv3(SQLHENV* out) {
    return AllocEnvCommon(out, 3, "SQLAllocHandle (SQL_HANDLE_ENV)");
}
SQLRETURN OpAllocEnv2(SQLHENV* out) {
    return AllocEnvCommon(out, 2, "SQLAllocEnv");
}

SQLRETURN OpAllocConnect(EnvrRec* env, SQLHDBC* out) {
    if (!TakeOutput<SQLHDBC>(&env->h, out, SQL_NULL_HDBC)) return SQL_ERROR;
    // An environment whose version was never set refuses connections with a sequence error.
    if (!env->versionSet) {
        SetError(&env->h, Status::Sequence);
        return SQL_ERROR;
    }
    ConnRec* c = ConnAlloc(env);
    if (c == nullptr) return SQL_ERROR;
    HandleId h = 0;
    Status st = InsertHandle(&g_odbc.conns, &h, c);
    if (Failed(st)) {
        SetError(&env->h, st);
        // The connection is already on the environment's list, so ConnFree is needed to unlink it
        // before the delete.
        ConnFree(c);
        delete c;
        return SQL_ERROR;
    }
    c->h.handle = h;
    *out = ToHandle<SQLHDBC>(h);
    return SQL_SUCCESS;
}

SQLRETURN OpAllocStmt(ConnRec* c, SQLHSTMT* out) {
    if (!TakeOutput<SQLHSTMT>(&c->h, out, SQL_NULL_HSTMT) || !NeedConnected(c)) return SQL_ERROR;
    StmtRec* s = StmtAlloc(c);
    if (s == nullptr) return SQL_ERROR;
    HandleId h = 0;
    Status st = InsertHandle(&g_odbc.stmts, &h, s);
    if (Failed(st)) {
        SetError(&c->h, st);
        StmtFree(s);
        return SQL_ERROR;
    }
    s->h.handle = h;
    *out = ToHandle<SQLHSTMT>(h);
    return SQL_SUCCESS;
}

SQLRETURN OpAllocDesc(ConnRec* c, SQLHDESC* out) {
    if (!TakeOutput<SQLHDESC>(&c->h, out, SQL_NULL_HDESC) || !NeedConnected(c)) return SQL_ERROR;
    Status st;
    DescRec* d = DescAlloc(DK_EXPLICIT, DA_USER, c, nullptr, &st);
    if (d == nullptr) {
        SetError(&c->h, st);
        return SQL_ERROR;
    }
    *out = ToHandle<SQLHDESC>(d->h.handle);
    return SQL_SUCCESS;
}

// Fails while any connection remains, leaving the environment unchanged.
SQLRETURN OpFreeEnv(EnvrRec* env) {
    // Every connection is freed first: the application still holds their
    // handles.
    if (env->conns != nullptr) {
        SetError(&env->h, Status::Sequence);
        return SQL_ERROR;
    }
    EnvrClose(env);
    EnvrFree(env);
    return SQL_SUCCESS;
}

SQLRETURN OpFreeConnect(ConnRec* c) {
    // If closing fails, the connection stays allocated and the diagnostic goes on it.
    Status st = ConnClose(c);
    if (Failed(st)) {
        SetError(&c->h, st);
        return SQL_ERROR;
    }
    // The handle lock is held while the record is released, so no lookup finds it half freed.
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    ConnFree(c);  // the dispatcher releases the record once its locks are released
    return SQL_SUCCESS;
}

SQLRETURN OpFreeStmtHandle(StmtRec* s) {
    StmtClose(s);
    StmtFree(s);
    return SQL_SUCCESS;
}

SQLRETURN OpFreeDesc(DescRec* d) {
    // Only descriptors the application allocated may be freed this way.
    if (d->allocType != DA_USER) {
        SetError(&d->h, Status::AutoDesc);  // implicit descriptors go with their statement
        return SQL_ERROR;
    }
    DescFree(d);
    return SQL_SUCCESS;
}

SQLRETURN OpFreeStmt(StmtRec* s, SQLUSMALLINT option) {
    // The result comes from the statement's error code after the switch. SQL_DROP returns at once
    // because the record no longer exists.
    switch (option) {
        case SQL_CLOSE:
            StmtClose(s);
            break;
        case SQL_DROP:
            StmtClose(s);
            StmtFree(s);
            return SQL_SUCCESS;
        case SQL_UNBIND:
            // Refused with a sequence error while StmtSharerNeedsData reports true.
            if (StmtSharerNeedsData(s, true)) {
                SetError(&s->h, Status::Sequence);
                break;
            }
            StmtUnbindAll(s);
            break;
        case SQL_RESET_PARAMS:
            if (StmtSharerNeedsData(s, false)) {
                SetError(&s->h, Status::Sequence);
                break;
            }
            // The implicit IPD is made first, so it takes the statement's parameter records before
            // they are reset.
            if (Status st = StmtSettleIpd(s); Failed(st)) {
                SetError(&s->h, st);
                break;
            }
            if (Status st = StmtResetSharedParams(s); Failed(st)) {
                SetError(&s->h, st);
                break;
            }
            StmtResetParams(s);
            // Only the APD currently in use loses its records.
            if (s->apd != nullptr) DescTruncateRecs(s->apd, 0);
            break;
        default:
            SetError(&s->h, Status::OptionType);
            break;
    }
    return s->h.errorCode != 0 ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN OpSetEnvAttr(EnvrRec* env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
    // The attribute's integer value arrives in the pointer argument.
    auto v = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    switch (attr) {
        case SQL_ATTR_ODBC_VERSION:
            // The connections already allocated took the version in force
            // (a Driver Manager asks it, never sets it, once its first
            // connection to the driver is made).
            if (env->conns != nullptr) {
                SetError(&env->h, Status::InvalidNow);
                return SQL_ERROR;
            }
            // Any value counts as said: the call answers success whatever
            // it is, and a version this driver does not know keeps 3 or 2.
            if (v == 2 || v == 3) env->odbcVersion = static_cast<int32_t>(v);
            env->versionSet = true;
            break;
        case SQL_ATTR_CONNECTION_POOLING:
            // Out-of-range values and unknown attributes are ignored, and the call still returns
            // success.
            if (v >= 0 && v <= 2) env->connectionPooling = static_cast<int32_t>(v);
            break;
        case SQL_ATTR_CP_MATCH:
            if (v == 0 || v == 1) env->cpMatch = static_cast<int32_t>(v);
            break;
        case SQL_ATTR_OUTPUT_NTS:
            if (v == 0 || v == 1) env->outputNts = static_cast<int32_t>(v);
            break;
        default:
            break;
    }
    return SQL_SUCCESS;
}

SQLRETURN OpGetEnvAttr(EnvrRec* env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLINTEGER* outLength) {
    auto* out = static_cast<SQLINTEGER*>(value);
    // A null value pointer returns success without writing anything; attributes not listed leave
    // *out as it was.
    if (out == nullptr) return SQL_SUCCESS;
    switch (attr) {
        case SQL_ATTR_ODBC_VERSION:
            *out = env->odbcVersion;
            break;
        case SQL_ATTR_CONNECTION_POOLING:
            *out = env->connectionPooling;
            break;
        case SQL_ATTR_CP_MATCH:
            *out = env->cpMatch;
            break;
        case 1056:
            *out = 2;
            break;
        case SQL_ATTR_OUTPUT_NTS:
            *out = env->outputNts ? 1 : 0;
            break;
        default:
            break;
    }
    return SQL_SUCCESS;
}
