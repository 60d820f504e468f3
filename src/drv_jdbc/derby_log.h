// Whether embedded Derby could open its log, checked on the first embedded
// connect of the process.
#pragma once
#include <jni.h>

// After a connect succeeded: when `meta` (the new connection's
// DatabaseMetaData) is embedded Derby's and no connect checked before, looks
// at the place Derby's log goes (derby.stream.error.file, else derby.log in
// derby.system.home, else in the working directory) and, when the process
// cannot write there, leaves the sentence that AgentDerbyLogNote hands out.
void derby_checkLog(JNIEnv* env, jobject meta);
