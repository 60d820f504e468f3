// Call marshalling for XA connections: a layer of hooks over 22 slots of the
// agent operation table that sends each call of an XA connection to that
// connection's worker thread (one per connection, with a one-slot request
// queue), and calls straight through for every other connection.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "agent_api/agent_ops.h"
#include "util/status.h"

// A call handed to a worker: the runner and its argument record, both owned
// by the posting caller until the post returns.
struct CMarshalRequest {
    void (*runner)(void* args);
    void* args;
};

struct CWorkerThread;

// The one-slot request queue. One caller at a time owns the slot from
// storing its request until the worker has handed the result back.
struct CRequestSlot {
    std::mutex m;
    std::condition_variable cv;
    bool owned = false;                  // a caller holds the slot
    CMarshalRequest* request = nullptr;  // stored, not yet taken by the worker
    CMarshalRequest* done = nullptr;     // run; the owner collects it
    CWorkerThread* owner = nullptr;
};

struct CWorkerThread {
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> threadId{0};
    bool stopRequested = false;  // guarded by slot.m
    CRequestSlot slot;
    // Kept as the agent answers it; a worker is always stopped cooperatively
    // and joined, never terminated, whatever this says.
    int terminateOnStop = 0;
};

struct CCallMarshaller {
    int threaded = 0;            // calls run on the worker
    std::atomic<int> active{0};  // XA mode on
    int keep = 1;                // reused at the next XA open
    CWorkerThread* worker = nullptr;
};

// Puts the hooks over the record's current table (answers 43 when nothing is
// registered on the record).
Status XAM_Install(AgentRegistration* reg);
Status XAM_HookOpTable(AgentRegistration* reg);

Status XAM_SetActive(CCallMarshaller* m, int flag);
int XAM_IsActive(const CCallMarshaller* m);

// A connection's XA mode, as its marshaller keeps it: off for a connection
// that has none, and setting it then changes nothing. The agent's XA open and
// close read and switch it through these.
bool XAM_ConnXaMode(AgentHandle conn);
void XAM_SetConnXaMode(AgentHandle conn, bool on);

// The marshaller hung off an agent connection; null while the connection
// never passed the XA open hook.
CCallMarshaller* XAM_ConnMarshaller(AgentHandle conn);

void XAM_MarshallerInit(CCallMarshaller* m, int threaded);
void XAM_MarshallerDestroy(CCallMarshaller* m);
bool XAM_Run(CCallMarshaller* m, void (*runner)(void*), void* args);

bool XAM_WorkerStart(CWorkerThread* w);
void XAM_WorkerStop(CWorkerThread* w);
bool XAM_WorkerPost(CWorkerThread* w, void (*runner)(void*), void* args);
