// Registration of the JDBC agent's operation table on a registration record
// (the library's global one and each connection's).
#pragma once
#include "agent_api/agent_ops.h"

// The agent registers with option word 2: it may be called from several
// threads at once, one call per connection.
constexpr uint32_t kAgentOptionWord = 2;

Status jdbcRegisterAgent(AgentRegistration* reg);
Status drvNoop(AgentHandle stmt);

// Reads the directory of the JDBC archives from the registry; called once at
// library start-up.
int jvm_getLibDir();

// True in a process forked from one where the agent started its Java VM:
// the VM's threads did not come along, so nothing may call into Java.
bool AgentProcessForked();
