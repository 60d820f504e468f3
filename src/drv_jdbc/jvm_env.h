// The process's Java virtual machine (created or joined, never destroyed),
// the JNI environment of each calling thread, the agent's handle tables and
// the agent environment record that every agent connection hangs from.
//
// Lock order: jvm_tableMutex, then a JdbcEnv's lock, then the handle tables'
// own locks; the environment list's lock is taken last and alone.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

#include "agent_api/agent_ops.h"
#include "drv_jdbc/jdbc_records.h"
#include "platform/win/locks.h"
#include "util/handles.h"
#include "util/status.h"

extern JavaVM* jvm_vm;
extern JNIEnv* jvm_mainEnv;
extern HandleTable jvm_envTable;   // tag 0xAAAA: the JdbcEnv
extern HandleTable jvm_connTable;  // tag 0xBBBB: JdbcConn records
extern HandleTable jvm_stmtTable;  // tag 0xCCCC: JdbcStmt records
// Guards the agent handle tables: held by DRV_EnvOpen and DRV_EnvClose for
// their whole run and by connect and disconnect around table changes.
extern win::CriticalSection jvm_tableMutex;

// Reads the archive directory from the registry ("ZQLibs", else
// "InstallDir" + "jre/lib/"), the current user's hive before the local
// machine's; always 1. Called once at library start-up.
int jvm_getLibDir();
// The directory found by jvm_getLibDir, ending in "/" unless empty.
const std::string& jvm_libDir();
// Which registry value (key, file) named that directory.
const std::string& jvm_libDirSource();
// Why that directory cannot serve the archives (missing, unreadable, no
// db2jcc.jar), with the setting that named it; empty when it looks right.
std::string jvm_libDirProblem();

Status DRV_EnvOpen(const void* request, AgentHandle* outEnv);
Status DRV_EnvClose(AgentHandle env);

// Creates the machine; the JNI result (0 or a negative JNI error code).
// What the machine printed while starting goes to `said` when given.
jint jvm_create(std::string* said = nullptr);
// The calling thread's JNIEnv, attaching the thread when needed; NULL on failure.
JNIEnv* jvm_attach(JNIEnv* previous = nullptr);
// Detaches the calling thread when the driver attached it.
void jvm_detach();

// The options that QRX_JVM_OPTS holds (at most 100): an option ends at white
// space followed by "-"; trailing white space is cut.
std::vector<std::string> jvm_splitOptions(const char* text);
// Text of a JNI_CreateJavaVM failure code.
const char* jvm_errorText(jint code);

// Whether the calling thread's environment is in the environment list, and
// with which mark (1 attached by the driver, 2 created the machine); 0 if not.
int jvm_envListMark(JNIEnv* env);
