// A fake agent below the transaction layer and a fake front end above it,
// for the switch, marshalling and DTC tests that start no virtual machine.
// Agent connection and statement records are registered in the agent's own
// handle tables, so the hooks resolve them as they resolve real ones.
#pragma once
#include <sql.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent_api/agent_ops.h"
#include "agent_api/agent_services.h"
#include "platform/win/locks.h"
#include "platform/win/xid.h"
#include "xa/xa_frontend.h"

namespace xafake {

struct Call {
    std::string op;
    uint64_t thread;
    long flags;
    XID xid;
};

struct Agent {
    AgentOpTable table{};
    AgentRegistration reg{2, &table};
    std::mutex m;
    std::vector<Call> calls;
    // Answers on demand.
    int xaAnswer = 0;  // start, end, rollback, forget, commit
    int prepareAnswer = 0;
    int commitAnswer = 0;
    int openAnswer = 0;
    Status disconnectStatus = Status::Ok;
    int32_t keepWorker = 0;
    std::vector<XID> recoverList;
    // Execute blocks while `blockExecute` is set, until `release` is set.
    std::atomic<bool> blockExecute{false};
    win::Event entered{true, false};
    win::Event release{true, false};
    // Called inside XaCommit (the DTC tests look at the connection lock there).
    void (*onCommit)() = nullptr;
    // Called inside Disconnect, where the real agent has given the handle's
    // value up for reuse.
    void (*onDisconnect)(AgentHandle conn) = nullptr;

    void Record(const char* op, long flags = 0, const XID* xid = nullptr);
    std::vector<Call> Calls();
    std::vector<std::string> Ops();
    void Clear();
};

Agent& TheAgent();

// A new connection of the fake agent, and a statement on one.
AgentHandle NewConn();
AgentHandle NewStmt(AgentHandle conn);

// The fake front end: one environment, connections bound to the fake agent.
struct FrontEnd {
    XaFrontEnd entries{};
    std::mutex m;
    std::vector<std::string> connectStrings;
    std::vector<std::string> trace;  // lines of the XA trace
    SQLRETURN connectResult = SQL_SUCCESS;
    int xaCapable = 1;
    int envAllocs = 0;
    int envFrees = 0;
    int disconnects = 0;
    FILE* stream = nullptr;        // the XA trace file, when tracing
    bool traceConfigured = false;  // TraceOpen makes a file when there is none
    win::BinarySemaphore lock;
    std::vector<std::string> Trace();
};

FrontEnd& TheFrontEnd();
// Registers the fake front end with the transaction layer.
void UseFakeFrontEnd();

inline XID MakeXid(int format, const std::string& gtrid, const std::string& bqual) {
    XID x{};
    x.formatID = format;
    x.gtrid_length = static_cast<int32_t>(gtrid.size());
    x.bqual_length = static_cast<int32_t>(bqual.size());
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

}  // namespace xafake
