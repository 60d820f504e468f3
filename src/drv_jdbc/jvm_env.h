// The agent's handle tables, the agent environment record that every agent
// connection hangs from, and the directory of the JDBC archives its class
// loader reads. The machine itself is jni/jvm.h's.
//
// Lock order: jvm_tableMutex, then a JdbcEnv's lock, then the handle tables'
// own locks; the machine's environment list's lock is taken last and alone.
#pragma once
#include <string>

#include "agent_api/agent_ops.h"
#include "agent_api/agent_process.h"  // jvm_getLibDir
#include "drv_jdbc/jdbc_records.h"
#include "jni/jvm.h"
#include "platform/win/locks.h"
#include "util/handles.h"
#include "util/status.h"

extern HandleTable jvm_envTable;   // tag 0xAAAA: the JdbcEnv
extern HandleTable jvm_connTable;  // tag 0xBBBB: JdbcConn records
extern HandleTable jvm_stmtTable;  // tag 0xCCCC: JdbcStmt records
// Guards the agent handle tables: held by DRV_EnvOpen and DRV_EnvClose for
// their whole run and by connect and disconnect around table changes.
extern win::CriticalSection jvm_tableMutex;

// The directory found by jvm_getLibDir, ending in "/" unless empty.
const std::string& jvm_libDir();
// Which registry value (key, file) named that directory.
const std::string& jvm_libDirSource();
// Why that directory cannot serve the archives (missing, unreadable, no
// db2jcc.jar), with the setting that named it; empty when it looks right.
std::string jvm_libDirProblem();

Status DRV_EnvOpen(const void* request, AgentHandle* outEnv);
Status DRV_EnvClose(AgentHandle env);
// Drains the diagnostics of an agent statement, connection or environment.
Status DRV_GetErrors(AgentHandle handle, AgentErrors* out);
