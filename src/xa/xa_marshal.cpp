// The marshalling hooks and the worker threads behind them.
//
// Lock order: the marshaller map's lock is never held across a call below or
// a post to a worker; a request slot's lock is held only while the slot's
// fields change.
#include "xa/xa_marshal.h"

#include <atomic>
#include <tuple>
#include <unordered_map>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_services.h"
#include "agent_api/xa_codes.h"
#include "platform/win/locks.h"
#include "util/log.h"

namespace {

AgentOpTable g_hooks{};
const AgentOpTable* g_below = nullptr;
const AgentServices* g_services = nullptr;  // those of the agent below
std::mutex g_hookLock;

// The marshaller of each agent connection that passed the XA open hook. The
// agent's connection record has no field for it, so it hangs here, keyed by
// the agent connection handle, until the disconnect hook frees it. The
// library's unload disconnects after this file's static objects are gone:
// the map lives on to the end.
std::mutex g_mapLock;
std::unordered_map<AgentHandle, CCallMarshaller*>& g_marshallers =
    *new std::unordered_map<AgentHandle, CCallMarshaller*>;
// The map's size, written under its lock: every statement call passes the
// hooks and asks for its connection's marshaller, and a process that opened
// no XA connection has none to find, so it need not take the lock to learn it.
std::atomic<size_t> g_marshallerCount{0};

void SetMarshaller(AgentHandle conn, CCallMarshaller* m) {
    std::lock_guard<std::mutex> g(g_mapLock);
    if (m == nullptr)
        g_marshallers.erase(conn);
    else
        g_marshallers[conn] = m;
    g_marshallerCount.store(g_marshallers.size(), std::memory_order_release);
}

void FreeMarshaller(CCallMarshaller* m) {
    XAM_MarshallerDestroy(m);
    delete m;
}

// One argument record type per slot signature: the slot taken from the table
// below when the record is built, the arguments, and the result.
template <typename R, typename... A>
struct XAM_CallArgs {
    R (*slot)(A...);
    std::tuple<A...> args;
    R result{};
    static void Run(void* self) {
        auto* a = static_cast<XAM_CallArgs*>(self);
        a->result = std::apply(a->slot, a->args);
    }
};

template <typename R, typename... A>
R Marshal(CCallMarshaller* m, R handOverFailure, R (*slot)(A...), A... a) {
    XAM_CallArgs<R, A...> rec{slot, std::tuple<A...>(a...)};
    if (!XAM_Run(m, &XAM_CallArgs<R, A...>::Run, &rec)) return handOverFailure;
    return rec.result;
}

// Statement and connection calls: to the worker only while the connection is
// in XA mode and threaded.
bool UsesWorker(const CCallMarshaller* m) {
    return m != nullptr && (m->threaded != 0) && (m->active.load() != 0);
}

// An agent handle that names none of the agent's connections has no
// diagnostic list.
bool KnownConn(AgentHandle conn) {
    return g_services->connErrors(conn) != nullptr;
}

template <auto Slot, typename... A>
Status StmtHook(AgentHandle stmt, A... a) {
    AgentHandle conn = g_services->stmtConn(stmt);
    if (conn == 0) return Status::BadArgument;
    auto slot = g_below->*Slot;
    CCallMarshaller* m = XAM_ConnMarshaller(conn);
    if (!UsesWorker(m)) return slot(stmt, a...);
    return Marshal(m, Status::HandOverFailed, slot, stmt, a...);
}

template <auto Slot, typename... A>
Status ConnHook(AgentHandle conn, A... a) {
    if (!KnownConn(conn)) return Status::BadArgument;
    auto slot = g_below->*Slot;
    CCallMarshaller* m = XAM_ConnMarshaller(conn);
    if (!UsesWorker(m)) return slot(conn, a...);
    return Marshal(m, Status::HandOverFailed, slot, conn, a...);
}

// XA verbs: to the worker whenever the marshaller is threaded, XA mode or not.
template <auto Slot, typename... A>
int XaHook(AgentHandle conn, A... a) {
    if (!KnownConn(conn)) return XAER_INVAL;
    CCallMarshaller* m = XAM_ConnMarshaller(conn);
    if (m == nullptr) return XAER_INVAL;
    auto slot = g_below->*Slot;
    if (!m->threaded) return slot(conn, a...);
    return Marshal(m, XAER_RMERR, slot, conn, a...);
}

Status XAM_Disconnect(AgentHandle conn) {
    if (!KnownConn(conn)) return Status::BadArgument;
    CCallMarshaller* m = XAM_ConnMarshaller(conn);
    // The agent gives the handle's value up inside its disconnect, and
    // another thread's new connection may get it at once: the marshaller
    // leaves the map first, so that connection never finds (and frees or
    // calls through) this one's. A refused disconnect keeps it.
    if (m != nullptr) SetMarshaller(conn, nullptr);
    // Never on the worker: disconnect ends the worker's reason to exist.
    Status st = g_below->Disconnect(conn);
    if (m == nullptr) return st;
    if (Succeeded(st))
        FreeMarshaller(m);
    else
        SetMarshaller(conn, m);
    return st;
}

int AskFlag(AgentHandle conn, uint32_t code) {
    int32_t v = 0;
    if (g_below->GetInfo == nullptr) return 0;
    return Succeeded(g_below->GetInfo(conn, code, &v, sizeof v, nullptr)) && v != 0 ? 1 : 0;
}

int XAM_XaOpen(AgentHandle conn, int threaded, const char* info, int rmid, long flags) {
    if (!KnownConn(conn)) return XAER_INVAL;
    CCallMarshaller* m = XAM_ConnMarshaller(conn);
    bool existed = m != nullptr;
    int keep = 0;
    int terminate = 0;
    if (m != nullptr) {
        keep = m->keep;
        terminate = m->worker ? m->worker->terminateOnStop : 0;
        if (!m->keep) {
            SetMarshaller(conn, nullptr);
            FreeMarshaller(m);
            m = nullptr;
        }
    }
    if (m == nullptr) {
        m = new CCallMarshaller();
        XAM_MarshallerInit(m, threaded);
        if (!existed) {
            keep = AskFlag(conn, kInfoKeepWorker);
            terminate = AskFlag(conn, kInfoTerminateOnStop);
        }
        m->keep = keep;
        if (m->worker) m->worker->terminateOnStop = terminate;
        SetMarshaller(conn, m);
    }
    if (!m->threaded) return g_below->XaOpen(conn, threaded, info, rmid, flags);
    return Marshal(m, XAER_RMERR, g_below->XaOpen, conn, threaded, info, rmid, flags);
}

void WorkerMain(CWorkerThread* w) {
    w->threadId = win::CurrentThreadId();
    CRequestSlot& slot = w->slot;
    for (;;) {
        CMarshalRequest* req = nullptr;
        {
            std::unique_lock<std::mutex> g(slot.m);
            slot.cv.wait(g, [&] { return slot.request != nullptr || w->stopRequested; });
            if (slot.request == nullptr) break;  // stop, with no request waiting
            req = slot.request;
            slot.request = nullptr;
        }
        req->runner(req->args);
        {
            std::lock_guard<std::mutex> g(slot.m);
            slot.done = req;
        }
        slot.cv.notify_all();
    }
    if (g_services->threadEnding != nullptr) g_services->threadEnding();
    {
        std::lock_guard<std::mutex> g(slot.m);
        w->running = false;
    }
    slot.cv.notify_all();
}

}  // namespace

Status XAM_SetActive(CCallMarshaller* m, int flag) {
    if (m == nullptr) return Status::BadArgument;  // 21, S1009
    m->active = flag != 0 ? 1 : 0;
    return Status::Ok;
}

int XAM_IsActive(const CCallMarshaller* m) {
    return m == nullptr ? 0 : m->active.load();
}

bool XAM_ConnXaMode(AgentHandle conn) {
    return XAM_IsActive(XAM_ConnMarshaller(conn)) != 0;
}

void XAM_SetConnXaMode(AgentHandle conn, bool on) {
    (void)XAM_SetActive(XAM_ConnMarshaller(conn), on ? 1 : 0);
}

CCallMarshaller* XAM_ConnMarshaller(AgentHandle conn) {
    if (g_marshallerCount.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> g(g_mapLock);
    auto it = g_marshallers.find(conn);
    return it == g_marshallers.end() ? nullptr : it->second;
}

void XAM_MarshallerInit(CCallMarshaller* m, int threaded) {
    m->threaded = threaded;
    m->active = 0;
    m->keep = 1;
    m->worker = nullptr;
    if (threaded) {
        m->worker = new CWorkerThread();
        if (!XAM_WorkerStart(m->worker)) LOG_AT(LOG_ERROR, "%s", "XA worker thread could not be started");
    }
}

void XAM_MarshallerDestroy(CCallMarshaller* m) {
    if (m->worker == nullptr) return;
    XAM_WorkerStop(m->worker);
    delete m->worker;
    m->worker = nullptr;
}

bool XAM_Run(CCallMarshaller* m, void (*runner)(void*), void* args) {
    return m->worker != nullptr && XAM_WorkerPost(m->worker, runner, args);
}

bool XAM_WorkerStart(CWorkerThread* w) {
    w->slot.owner = w;
    w->terminateOnStop = 0;
    w->stopRequested = false;
    w->running = true;
    try {
        w->thread = std::thread(WorkerMain, w);
    } catch (...) {
        w->running = false;
        return false;
    }
    return true;
}

// Cooperative: the worker finishes the request it runs, sees the stop and
// returns; the caller joins it.
void XAM_WorkerStop(CWorkerThread* w) {
    {
        std::lock_guard<std::mutex> g(w->slot.m);
        w->stopRequested = true;
    }
    w->slot.cv.notify_all();
    if (w->thread.joinable()) {
        if (w->thread.get_id() == std::this_thread::get_id())
            w->thread.detach();  // a runner stopping its own worker: the loop ends after it
        else
            w->thread.join();
    }
}

bool XAM_WorkerPost(CWorkerThread* w, void (*runner)(void*), void* args) {
    CMarshalRequest req{runner, args};
    CRequestSlot& slot = w->slot;
    std::unique_lock<std::mutex> g(slot.m);
    if (!w->running || w->stopRequested) return false;
    slot.cv.wait(g, [&] { return !slot.owned || !w->running; });
    if (!w->running || w->stopRequested) return false;
    slot.owned = true;
    slot.request = &req;
    slot.done = nullptr;
    slot.cv.notify_all();
    slot.cv.wait(g, [&] { return slot.done == &req || !w->running; });
    bool ran = slot.done == &req;
    if (slot.request == &req) slot.request = nullptr;  // the worker ended before taking it
    slot.done = nullptr;
    slot.owned = false;
    g.unlock();
    slot.cv.notify_all();
    return ran;
}

Status XAM_HookOpTable(AgentRegistration* reg) {
    std::lock_guard<std::mutex> g(g_hookLock);
    // A record that already points at the hooks keeps them: hooking the hook
    // table again would make every hook call itself.
    if (reg->ops == &g_hooks) return Status::Ok;
    if (g_below != reg->ops) {
        g_below = reg->ops;
        g_services = reg->services;
        AgentOpTable t = *reg->ops;
        // A slot is hooked only when the layer below offers it: an empty
        // slot stays empty, so callers still see the operation as missing.
#define XAM_HOOK(member, hook) \
    if (t.member != nullptr) t.member = hook
        XAM_HOOK(Disconnect, XAM_Disconnect);
        XAM_HOOK(AllocStmt, ConnHook<&AgentOpTable::AllocStmt>);
        XAM_HOOK(FreeStmt, StmtHook<&AgentOpTable::FreeStmt>);
        XAM_HOOK(Prepare, StmtHook<&AgentOpTable::Prepare>);
        XAM_HOOK(Execute, StmtHook<&AgentOpTable::Execute>);
        XAM_HOOK(Fetch, StmtHook<&AgentOpTable::Fetch>);
        XAM_HOOK(CloseCursor, StmtHook<&AgentOpTable::CloseCursor>);
        XAM_HOOK(MoreResults, StmtHook<&AgentOpTable::MoreResults>);
        XAM_HOOK(ParamData, StmtHook<&AgentOpTable::ParamData>);
        XAM_HOOK(PutData, StmtHook<&AgentOpTable::PutData>);
        XAM_HOOK(ExecDirect, StmtHook<&AgentOpTable::ExecDirect>);
        XAM_HOOK(ExecDirectEx, StmtHook<&AgentOpTable::ExecDirectEx>);
        XAM_HOOK(XaClose, XaHook<&AgentOpTable::XaClose>);
        XAM_HOOK(XaCommit, XaHook<&AgentOpTable::XaCommit>);
        XAM_HOOK(XaComplete, XaHook<&AgentOpTable::XaComplete>);
        XAM_HOOK(XaEnd, XaHook<&AgentOpTable::XaEnd>);
        XAM_HOOK(XaForget, XaHook<&AgentOpTable::XaForget>);
        XAM_HOOK(XaOpen, XAM_XaOpen);
        XAM_HOOK(XaPrepare, XaHook<&AgentOpTable::XaPrepare>);
        XAM_HOOK(XaRecover, XaHook<&AgentOpTable::XaRecover>);
        XAM_HOOK(XaRollback, XaHook<&AgentOpTable::XaRollback>);
        XAM_HOOK(XaStart, XaHook<&AgentOpTable::XaStart>);
#undef XAM_HOOK
        g_hooks = t;
    }
    reg->ops = &g_hooks;
    return Status::Ok;
}

Status XAM_Install(AgentRegistration* reg) {
    if (reg == nullptr || reg->kind == kAgentNone || reg->ops == nullptr || reg->services == nullptr)
        return Status::NotCapable;
    return XAM_HookOpTable(reg);
}
