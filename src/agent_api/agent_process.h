// The agent's process-wide services, which the front end calls at library
// start-up (before any registration) and around fork; the agent defines them.
#pragma once
#include <atomic>
#include <string>

// Reads the directory of the JDBC archives from the registry ("ZQLibs", else
// "InstallDir" + "jre/lib/"), the current user's hive before the local
// machine's; always 1.
int jvm_getLibDir();
// True in a process forked from one where the agent started its Java VM:
// the VM's threads did not come along, so nothing may call into Java.
// Asked on every call of the application: read in line.
extern std::atomic<bool> g_agentForked;
inline bool AgentProcessForked() {
    return g_agentForked.load(std::memory_order_relaxed);
}
// "SIGSEGV", "SIGBUS" or both when the handlers the Java VM installed for
// them are no longer the ones installed (the application replaced them);
// "" when they are, or when no VM runs.
std::string AgentFaultHandlersReplaced();
// The options of QRX_JVM_OPTS that the Java VM this process started does not
// take (it ignores them: -XX options it has no flag for, -X options it does
// not know), blank-separated and each cut at its '=' (an -X option also at
// its ':'); handed out once, so that the connect that started the VM
// reports them.
std::string AgentIgnoredJvmOptions();
// When JAVA_HOME names a Java other than the one whose libjvm.so the process
// loaded, the sentence that says so and why; handed out once, like the
// ignored options. "" otherwise.
std::string AgentJvmLibraryNote();
// When the connect that booted embedded Derby found that the process cannot
// write the place Derby's log goes, the sentence that says where; handed out
// once, like the ignored options. "" otherwise.
std::string AgentDerbyLogNote();
