// The JDBC agent's operation table and its process-wide services; the
// layers above are put over the table in src/wiring.
#pragma once
#include "agent_api/agent_ops.h"
#include "agent_api/agent_process.h"
#include "agent_api/agent_services.h"

// The agent's own table, without the hooks of the layers above.
const AgentOpTable* AgentOwnTable();
// The services the agent hands the layers over it with its table.
const AgentServices* AgentOwnServices();
Status drvNoop(AgentHandle stmt);
