// The driver's layers put together: the front end registers through here and
// reaches the cursor library, the XA layer and the JDBC agent only through the
// operation table this hands it.
#pragma once
#include <cstdint>

#include "agent_api/agent_ops.h"
#include "agent_api/agent_process.h"

// The agent registers with option word 2: it may be called from several
// threads at once, one call per connection.
constexpr uint32_t kAgentOptionWord = 2;

// Registers the JDBC agent's table, its XA slots filled by the transaction
// layer, on a registration record (the library's global one and each
// connection's); the cursor library and then the XA marshalling put their
// hooks over it, so every call from the front end passes the cursor library
// on its way down.
Status jdbcRegisterAgent(AgentRegistration* reg);
