// What the Java bridge needs of the distributed-transaction layer. That layer
// sits above the bridge, so it hands its hook down when the driver's layers
// are wired together; until then there is none.
#pragma once
#include "agent_api/agent_ops.h"

// Called first when the last agent environment closes.
using XaEmptyHook = void (*)();
void jvm_SetXaEmptyHook(XaEmptyHook hook);

// A connection's XA mode is that layer's to keep (its call marshaller routes
// by it); the agent's XA open refuses a connection already in it, and its XA
// open and close switch it. Until the hooks are handed down a connection is
// in XA mode only while it holds an XAResource.
struct XaModeHooks {
    bool (*isOn)(AgentHandle conn);
    void (*set)(AgentHandle conn, bool on);
};
void agent_SetXaModeHooks(const XaModeHooks* hooks);
