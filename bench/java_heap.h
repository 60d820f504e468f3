// The Java heap in use in the JVM the driver started, for the benchmarks
// that count memory per statement beside the C heap.
#pragma once
#include <dlfcn.h>
#include <jni.h>

// The JVM the driver started, reached through the invocation interface
// (libjvm is loaded with RTLD_GLOBAL); 0 when there is none yet.
inline long long JavaHeapInUse() {
    using GetVms = jint (*)(JavaVM**, jsize, jsize*);
    auto get = reinterpret_cast<GetVms>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (get == nullptr || get(&vm, 1, &count) != JNI_OK || count < 1) return 0;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK &&
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        return 0;
    if (env->PushLocalFrame(16) != JNI_OK) return 0;
    jclass system = env->FindClass("java/lang/System");
    jmethodID gc = env->GetStaticMethodID(system, "gc", "()V");
    for (int i = 0; i < 2; i++) env->CallStaticVoidMethod(system, gc);
    jclass runtime = env->FindClass("java/lang/Runtime");
    jobject rt = env->CallStaticObjectMethod(
        runtime, env->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;"));
    jlong total = env->CallLongMethod(rt, env->GetMethodID(runtime, "totalMemory", "()J"));
    jlong free = env->CallLongMethod(rt, env->GetMethodID(runtime, "freeMemory", "()J"));
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    return static_cast<long long>(total - free);
}
