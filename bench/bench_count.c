/* JdbcBench's hooks into valgrind's callgrind, for bench/count.sh: the
 * timed runs of a case are counted alone, as odbc_bench's are (Java cannot
 * make valgrind's client requests itself). Outside valgrind these do
 * nothing. */
#include <jni.h>
#include <valgrind/callgrind.h>

JNIEXPORT void JNICALL Java_JdbcBench_countStart(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
}

JNIEXPORT void JNICALL Java_JdbcBench_countStop(JNIEnv* env, jclass cls, jstring name) {
    (void)cls;
    const char* text = (*env)->GetStringUTFChars(env, name, NULL);
    CALLGRIND_DUMP_STATS_AT(text != NULL ? text : "case");
    CALLGRIND_STOP_INSTRUMENTATION;
    if (text != NULL) (*env)->ReleaseStringUTFChars(env, name, text);
}
