// The JDBC agent's operation table and its process-wide services; the
// layers above are put over the table in src/wiring.
#pragma once
#include <string>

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

// "SIGSEGV", "SIGBUS" or both when the handlers the Java VM installed for
// them are no longer the ones installed; "" when they are or no VM runs.
std::string AgentFaultHandlersReplaced();
