/* The machine's pace (calib.h) for JdbcBench: the same native work in the
 * JDBC side's own thread, so both programs' figures are of one walk. */
#include <jni.h>

#include "calib.h"

JNIEXPORT jboolean JNICALL Java_JdbcBench_calibInit(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return bench_calib_init() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jdouble JNICALL Java_JdbcBench_calibMemMs(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return bench_calib_mem_ms();
}

JNIEXPORT jdouble JNICALL Java_JdbcBench_calibAluMs(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return bench_calib_alu_ms();
}

JNIEXPORT jdouble JNICALL Java_JdbcBench_calibIlpMs(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return bench_calib_ilp_ms();
}

JNIEXPORT jint JNICALL Java_JdbcBench_calibCpu(JNIEnv* env, jclass cls) {
    (void)env;
    (void)cls;
    return bench_calib_cpu();
}
