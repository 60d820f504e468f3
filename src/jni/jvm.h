// The process's Java virtual machine (created or joined, never destroyed)
// and the JNI environment of each calling thread.
#pragma once
#include <jni.h>

#include <string>
#include <vector>

#include "agent_api/agent_process.h"  // AgentProcessForked, AgentFaultHandlersReplaced
#include "agent_api/errlist.h"
#include "util/status.h"

extern JavaVM* jvm_vm;
extern JNIEnv* jvm_mainEnv;

// Loads the machine's library, joins the machine the process already runs or
// creates one, and makes the calling thread's environment the main one; the
// causes of a failure go to `why`.
Status jvm_start(ErrList* why);
// Attaches the calling thread when it has no environment yet; false when
// attaching failed.
bool jvm_join();
// At the last close of the agent environment: detaches `env` (the calling
// thread's, or NULL) when the driver attached it, and forgets every thread
// the driver attached.
void jvm_end(JNIEnv* env);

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
