// The driver's Java support classes, defined from the bytes the library
// carries: the XID class, the class loader over the JDBC archives, the
// block row reader, the batch writer of parameter arrays, the reader of
// long text collected on disk, the reader of long binary pieces and the
// watchdog of calls the server does not answer.
#pragma once
#include <jni.h>

#include "util/status.h"

Status jcls_defineXAXid(JNIEnv* env, jclass* out);
Status jcls_defineRowReader(JNIEnv* env, jclass* out);
Status jcls_defineBatchWriter(JNIEnv* env, jclass* out);
Status jcls_defineSpoolReader(JNIEnv* env, jclass* out);
Status jcls_defineLobReader(JNIEnv* env, jclass* out);
Status jcls_defineWatchdog(JNIEnv* env, jclass* out);
// A new loader over a ";"-separated list of archive paths; local reference or NULL.
jobject jcls_newClassLoader(JNIEnv* env, const char* classPath);
