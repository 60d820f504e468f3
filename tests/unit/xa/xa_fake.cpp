/*
 * Implements the fake agent and fake front end declared in the header. Each agent operation logs
 * itself through Agent::Record, with its thread, flags and XID, and then returns whatever answer
 * field the test has set. TheAgent is built once: it wires those functions into its op table and
 * points its registration at the services hooks. Connection and statement handles come from one
 * counter under a mutex, so ConnErrors and StmtConn can resolve them. The front-end entries count
 * calls and collect connect strings and trace lines in TheFrontEnd under its mutex, and
 * UseFakeFrontEnd hands that entry table to the transaction layer.
 */
#include "unit/xa/xa_fake.h"

#include <cstdarg>
#include <cstring>
#include <map>

#include "agent_api/xa_codes.h"
#include "xa/xa_marshal.h"

namespace xafake {

namespace {

uint64_t Tid() {
    return win::CurrentThreadId();
}

// Writes an int32 through value for just two codes. Any other code returns NotAnswered and leaves
// value untouched.
Status GetInfo(AgentHandle, uint32_t code, void* value, int32_t, int16_t*) {
    auto* out = static_cast<int32_t*>(value);
    if (code == 0x22010017)
        *out = TheAgent().keepWorker;
    else if (code == 0x22010018)
        *out = 1;
    else
        return Status::NotAnswered;
    return Status::Ok;
}
Status Disconnect(AgentHandle conn) {
    TheAgent().Record("Disconnect");
    if (TheAgent().onDisconnect != nullptr) TheAgent().onDisconnect(conn);
    return TheAgent().disconnectStatus;
}
Status AllocStmt(AgentHandle conn, AgentHandle* out) {
    TheAgent().Record("AllocStmt");
    *out = NewStmt(conn);
    return Status::Ok;
}
Status Prepare(AgentHandle, const char*) {
    TheAgent().Record("Prepare");
    return Status::Ok;
}
Status Execute(AgentHandle) {
    Agent& a = TheAgent();
    // While blockExecute is set, signals entered and then waits on release. A test can hold a
    // thread inside Execute this way, and the call is recorded only after it is released.
    if (a.blockExecute) {
        a.entered.Set();
        a.release.Wait();
    }
    a.Record("Execute");
    return Status::Ok;
}
int XaOpen(AgentHandle conn, int, const char* info, int, long flags) {
    TheAgent().Record((std::string("XaOpen:") + (info ? info : "(null)")).c_str(), flags);
    // The connection's marshaller becomes active only on a zero answer, so a failing open leaves
    // it inactive.
    if (TheAgent().openAnswer == 0) (void)XAM_SetActive(XAM_ConnMarshaller(conn), 1);
    return TheAgent().openAnswer;
}
int XaClose(AgentHandle conn, const char*, int, long flags) {
    TheAgent().Record("XaClose", flags);
    (void)XAM_SetActive(XAM_ConnMarshaller(conn), 0);
    return 0;
}
int XaStart(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaStart", f, x);
    return TheAgent().xaAnswer;
}
int XaEnd(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaEnd", f, x);
    return TheAgent().xaAnswer;
}
int XaPrepare(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaPrepare", f, x);
    return TheAgent().prepareAnswer;
}
int XaCommit(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaCommit", f, x);
    // The hook runs after the call is recorded and before the answer is returned.
    if (TheAgent().onCommit) TheAgent().onCommit();
    return TheAgent().commitAnswer;
}
int XaRollback(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaRollback", f, x);
    return TheAgent().xaAnswer;
}
int XaForget(AgentHandle, const XID* x, int, long f) {
    TheAgent().Record("XaForget", f, x);
    return TheAgent().xaAnswer;
}
int XaComplete(AgentHandle, int*, int* retval, int, long) {
    TheAgent().Record("XaComplete");
    *retval = 42;
    return XAER_INVAL;
}
int XaRecover(AgentHandle, XID* xids, long count, int, long flags) {
    // The recorded op carries the requested count, e.g. "XaRecover:5".
    TheAgent().Record(("XaRecover:" + std::to_string(count)).c_str(), flags);
    long n = 0;
    // Copies at most count XIDs. With three listed and count 2, the first two are copied and 2 is
    // returned. A count of zero or less writes nothing and returns 0.
    for (const XID& x : TheAgent().recoverList)
        if (n < count) xids[n++] = x;
    return static_cast<int>(n);
}

// The fake agent's handles: each connection with its diagnostic list, each
// statement with its connection. Handles are never reused.
struct Handles {
    std::mutex m;
    // Connections and statements draw from this one counter, so no two handles share a value.
    AgentHandle next = 0x100;
    std::map<AgentHandle, ErrList> conns;
    std::map<AgentHandle, AgentHandle> stmts;
};

Handles& TheHandles() {
    // Allocated once and never freed, so it outlives static destructors.
    static auto* h = new Handles();
    return *h;
}

// Returns null for a handle not made by NewConn. The pointer stays valid because std::map keeps
// element addresses on insert and this file erases nothing.
ErrList* ConnErrors(AgentHandle conn) {
    Handles& h = TheHandles();
    std::lock_guard<std::mutex> g(h.m);
    auto it = h.conns.find(conn);
    return it == h.conns.end() ? nullptr : &it->second;
}

// Returns 0 for an unknown statement, which is the same value a statement made on an unknown
// connection maps to.
AgentHandle StmtConn(AgentHandle stmt) {
    Handles& h = TheHandles();
    std::lock_guard<std::mutex> g(h.m);
    auto it = h.stmts.find(stmt);
    return it == h.stmts.end() ? 0 : it->second;
}

// Only the connection-error and statement-connection hooks are filled in.
const AgentServices kServices{nullptr, ConnErrors, StmtConn, nullptr};

// ---- the front end ----

SQLRETURN AllocEnv(SQLHENV* out) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    ++TheFrontEnd().envAllocs;
    *out = reinterpret_cast<SQLHENV>(0x10001);
    return SQL_SUCCESS;
}
SQLRETURN SetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return SQL_SUCCESS;
}
SQLRETURN FreeEnv(SQLHENV) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    ++TheFrontEnd().envFrees;
    return SQL_SUCCESS;
}
SQLRETURN AllocConnect(SQLHENV, SQLHDBC* out) {
    *out = reinterpret_cast<SQLHDBC>(static_cast<uintptr_t>(NewConn()));
    return SQL_SUCCESS;
}
SQLRETURN DriverConnect(SQLHDBC, const char* connStr, char*, SQLSMALLINT, SQLSMALLINT*) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    TheFrontEnd().connectStrings.push_back(connStr);
    return TheFrontEnd().connectResult;
}
SQLRETURN Disconnect(SQLHDBC dbc) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    ++TheFrontEnd().disconnects;
    return SQL_SUCCESS;
}
SQLRETURN FreeConnect(SQLHDBC) {
    return SQL_SUCCESS;
}
// Binds the connection to the fake agent's registration, using the handle value itself as the
// agent handle, and always succeeds.
bool Describe(SQLHDBC dbc, XaConnInfo* out) {
    out->binding.reg = &TheAgent().reg;
    out->binding.conn = static_cast<AgentHandle>(reinterpret_cast<uintptr_t>(dbc));
    out->xaCapable = TheFrontEnd().xaCapable;
    out->lock = &TheFrontEnd().lock;
    out->record = dbc;
    return true;
}
void TraceOpen(int) {
    // Opens a file only when tracing is configured and none exists, so repeated opens reuse one
    // tmpfile. TraceClose leaves it open.
    if (TheFrontEnd().traceConfigured && TheFrontEnd().stream == nullptr) TheFrontEnd().stream = tmpfile();
}
void TraceClose(int) {}
bool TraceIsOpen(int) {
    return TheFrontEnd().stream != nullptr;
}
void TraceText(int, const char* text) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    if (TheFrontEnd().stream != nullptr) fputs(text, TheFrontEnd().stream);
}
void TraceLine(int withThread, const char* line) {
    std::lock_guard<std::mutex> g(TheFrontEnd().m);
    // The thread flag adds a fixed "[t] " prefix, not a thread id.
    TheFrontEnd().trace.push_back(std::string(withThread ? "[t] " : "") + line);
}

}  // namespace

// The mutex keeps appends from several threads whole. Without an XID the record keeps a zeroed
// one.
void Agent::Record(const char* op, long flags, const XID* xid) {
    std::lock_guard<std::mutex> g(m);
    Call c{op, Tid(), flags, {}};
    if (xid) c.xid = *xid;
    calls.push_back(c);
}
std::vector<Call> Agent::Calls() {
    std::lock_guard<std::mutex> g(m);
    return calls;
}
std::vector<std::string> Agent::Ops() {
    std::vector<std::string> out;
    // Works on the snapshot from Calls, so the lock is not held while building the list.
    for (const Call& c : Calls()) out.push_back(c.op);
    return out;
}
void Agent::Clear() {
    std::lock_guard<std::mutex> g(m);
    calls.clear();
}

Agent& TheAgent() {
    // The lambda runs once, under C++'s thread-safe static initialization.
    static Agent* a = [] {
        auto* agent = new Agent();
        AgentOpTable& t = agent->table;
        t.GetInfo = GetInfo;
        t.Disconnect = Disconnect;
        t.AllocStmt = AllocStmt;
        t.Prepare = Prepare;
        t.Execute = Execute;
        t.XaOpen = XaOpen;
        t.XaClose = XaClose;
        t.XaStart = XaStart;
        t.XaEnd = XaEnd;
        t.XaPrepare = XaPrepare;
        t.XaCommit = XaCommit;
        t.XaRollback = XaRollback;
        t.XaForget = XaForget;
        t.XaComplete = XaComplete;
        t.XaRecover = XaRecover;
        agent->reg.services = &kServices;
        return agent;
    }();
    return *a;
}

AgentHandle NewConn() {
    Handles& h = TheHandles();
    std::lock_guard<std::mutex> g(h.m);
    AgentHandle conn = h.next++;
    h.conns[conn] = ErrList{};
    return conn;
}

AgentHandle NewStmt(AgentHandle conn) {
    Handles& h = TheHandles();
    std::lock_guard<std::mutex> g(h.m);
    AgentHandle stmt = h.next++;
    // A statement on an unknown connection is recorded against 0.
    h.stmts[stmt] = h.conns.count(conn) != 0 ? conn : 0;
    return stmt;
}

std::vector<std::string> FrontEnd::Trace() {
    std::lock_guard<std::mutex> g(m);
    return trace;
}

FrontEnd& TheFrontEnd() {
    static FrontEnd* f = [] {
        auto* fe = new FrontEnd();
        // Positional aggregate initialization, so this order must match the fields of XaFrontEnd.
        fe->entries = {AllocEnv, SetEnvAttr, FreeEnv,    AllocConnect, DriverConnect, Disconnect, FreeConnect,
                       Describe, TraceOpen,  TraceClose, TraceIsOpen,  TraceLine,     TraceText};
        return fe;
    }();
    return *f;
}

void UseFakeFrontEnd() {
    xa_set_front_end(&TheFrontEnd().entries);
}

}  // namespace xafake
