// The JDBC agent's operation table and its process-wide services; the
// layers above are put over the table in src/wiring.
#pragma once
#include "agent_api/agent_ops.h"

// The agent's own table, without the hooks of the layers above.
const AgentOpTable* AgentOwnTable();
Status drvNoop(AgentHandle stmt);

// Reads the directory of the JDBC archives from the registry; called once at
// library start-up.
int jvm_getLibDir();

// True in a process forked from one where the agent started its Java VM:
// the VM's threads did not come along, so nothing may call into Java.
bool AgentProcessForked();
