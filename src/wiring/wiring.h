// The driver's layers put together: the front end registers through here and
// reaches the cursor library, the XA layer and the JDBC agent only through the
// operation table this hands it.
#pragma once
#include <cstdint>

#include "agent_api/agent_ops.h"
#include "agent_api/agent_process.h"

// Bits of the option word an agent registers with.
constexpr uint32_t kAgentNoCancel = 0x1;     // a call in progress cannot be cancelled
constexpr uint32_t kAgentMultiThread = 0x2;  // callable from several threads at once
// The JDBC agent may be called from several threads at once, one call per
// connection, and cancels.
constexpr uint32_t kAgentOptionWord = kAgentMultiThread;

// Registers the JDBC agent's table, its XA slots filled by the transaction
// layer, on a registration record (the library's global one and each
// connection's); the cursor library and then the XA marshalling put their
// hooks over it, so every call from the front end passes the cursor library
// on its way down.
Status jdbcRegisterAgent(AgentRegistration* reg);
