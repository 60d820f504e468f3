#include "drv_jdbc/derby_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent_api/agent_process.h"
#include "jni/jni_core.h"

namespace {

// Embedded Derby opens its log when its engine boots. A place it cannot
// open sends the log to System.err, which the driver takes from the
// application (it goes to the trace when one is on): the boot, the errors
// with their causes and the lock time-outs with their lock tables are lost
// without a word. The first embedded connect of the process says so, once.
std::atomic<bool> checked{false};
std::mutex noteLock;
std::string note;

std::string SystemProperty(JNIEnv* env, const char* name) {
    std::string out;
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    jmethodID get =
        system ? env->GetStaticMethodID(system.get(), "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
               : nullptr;
    LocalRef<jstring> key(env, get != nullptr ? env->NewStringUTF(name) : nullptr);
    if (key) {
        LocalRef<jstring> value(
            env, static_cast<jstring>(env->CallStaticObjectMethod(system.get(), get, key.get())));
        if (!env->ExceptionCheck() && value) {
            if (char* text = jstr_dupChars(env, value.get(), kTextUtf)) {
                out = text;
                free(text);
            }
        }
    }
    env->ExceptionClear();
    return out;
}

bool EmbeddedDerby(JNIEnv* env, jobject meta) {
    jobject name = nullptr;
    std::string text;
    if (meta != nullptr &&
        Succeeded(CallObjectMethod(env, meta, nullptr, "getDriverName", "()Ljava/lang/String;", &name)) &&
        name != nullptr) {
        LocalRef<jstring> str(env, static_cast<jstring>(name));
        if (char* dup = jstr_dupChars(env, str.get(), kTextUtf)) {
            text = dup;
            free(dup);
        }
    }
    env->ExceptionClear();
    return text.find("Derby") != std::string::npos && text.find("Embedded") != std::string::npos;
}

std::string Within(const std::string& folder, const std::string& name) {
    if (name.empty() || name.front() == '/' || folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Why the engine, having booted, holds no writable log at `path`; "" when it
// does. The file exists once Derby could open it.
std::string WhyNotWritten(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
        return access(path.c_str(), W_OK) == 0 ? std::string() : strerror(errno);
    }
    if (errno != ENOENT) return strerror(errno);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return strerror(errno);
    return "the file was not created";
}

}  // namespace

void derby_checkLog(JNIEnv* env, jobject meta) {
    if (checked.load() || !EmbeddedDerby(env, meta) || checked.exchange(true)) return;
    // Derby's own order: a rolling log, then the file named, then a method
    // or field of the application's, else derby.log in its home.
    if (!SystemProperty(env, "derby.stream.error.style").empty()) return;
    std::string working = SystemProperty(env, "user.dir");
    std::string home = SystemProperty(env, "derby.system.home");
    if (!home.empty()) home = Within(working, home);
    std::string path = SystemProperty(env, "derby.stream.error.file");
    std::string from = "derby.stream.error.file";
    if (path.empty()) {
        if (!SystemProperty(env, "derby.stream.error.method").empty() ||
            !SystemProperty(env, "derby.stream.error.field").empty())
            return;
        path = "derby.log";
        from = home.empty() ? "the working directory" : "derby.system.home";
    }
    path = Within(home.empty() ? working : home, path);
    const std::string why = WhyNotWritten(path);
    if (why.empty()) return;
    std::lock_guard<std::mutex> g(noteLock);
    note = "Derby's log cannot be written at " + path + " (" + why + "; the place " + from +
           " gives): the embedded engine's messages are lost. Name a file this process can write with "
           "-Dderby.stream.error.file=FILE in QRX_JVM_OPTS";
}

std::string AgentDerbyLogNote() {
    std::lock_guard<std::mutex> g(noteLock);
    std::string taken;
    taken.swap(note);
    return taken;
}
