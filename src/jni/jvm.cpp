#include "jni/jvm.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_api/agent_process.h"
#include "jni/jni_core.h"
#include "platform/win/system.h"
#include "util/hash.h"
#include "util/log.h"

JavaVM* jvm_vm = nullptr;
JNIEnv* jvm_mainEnv = nullptr;

std::atomic<bool> g_agentForked{false};

namespace {

constexpr jint kJniVersion = 0x10004;  // JNI 1.4
constexpr int kMaxUserOptions = 100;
// The largest heap of a machine the driver starts, unless QRX_JVM_OPTS sizes it.
constexpr const char kDefaultMaxHeap[] = "-Xmx128m";

// After fork() only the forking thread exists in the child; the VM's own
// threads stayed in the parent, so any call into Java would hang.
void MarkForked() {
    g_agentForked.store(true, std::memory_order_relaxed);
}

// The environment list: JNIEnv -> 1 (the driver attached the thread) or
// 2 (the thread created the machine). Attach and detach run on any thread
// with no other lock held, so the list has a lock of its own.
std::mutex envListLock;
HashTable* envList = nullptr;  // 1024 buckets, keyed by the 8-byte JNIEnv pointer value

void EnvListPut(JNIEnv* env, int mark) {
    std::lock_guard<std::mutex> g(envListLock);
    if (envList == nullptr) envList = hash_create(1024, sizeof(JNIEnv*));
    if (envList != nullptr) hash_put(envList, &env, reinterpret_cast<void*>(static_cast<intptr_t>(mark)));
}

int EnvListGet(JNIEnv* env) {
    std::lock_guard<std::mutex> g(envListLock);
    if (envList == nullptr) return 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(hash_get(envList, &env)));
}

void EnvListRemove(JNIEnv* env) {
    std::lock_guard<std::mutex> g(envListLock);
    if (envList != nullptr) hash_remove(envList, &env);
}

bool EnvListCreate() {
    std::lock_guard<std::mutex> g(envListLock);
    if (envList == nullptr) envList = hash_create(1024, sizeof(JNIEnv*));
    return envList != nullptr;
}

void EnvListFree() {
    std::lock_guard<std::mutex> g(envListLock);
    hash_free(envList);
    envList = nullptr;
}
// What the machine prints while it starts (a bad option, too little memory)
// is kept for the diagnostic; later output goes to the driver's log, never
// to the application's streams.
std::mutex jvmOutputLock;
std::string* jvmStartOutput = nullptr;

jint JNICALL JvmOutput(FILE* stream, const char* format, va_list args) {
    // A file the machine opened itself (an -Xlog output that QRX_JVM_OPTS
    // names) gets its own lines, as the option asks: only the process's
    // standard streams are kept from the machine.
    if (stream != nullptr && stream != stdout && stream != stderr) return vfprintf(stream, format, args);
    char text[1024];
    int n = vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> g(jvmOutputLock);
    if (jvmStartOutput != nullptr) {
        if (jvmStartOutput->size() < 2048) jvmStartOutput->append(text);
    } else {
        LOG_AT(LOG_INFO, "Java VM: %s", text);
    }
    return n;
}

// A machine that cannot start ends the process: it calls the abort hook and
// then exit(1) (or the exit hook, then exit). While JNI_CreateJavaVM runs on
// this thread the hooks jump back to it instead, and the connect fails with
// what the machine said. The machine is left as it stopped; it is never
// called again (a process can create only one).
thread_local sigjmp_buf* startEscape = nullptr;

void JNICALL JvmAbort() {
    if (startEscape != nullptr) siglongjmp(*startEscape, 1);
    LOG_AT(LOG_ERROR, "%s", "The Java VM aborted");
}

void JNICALL JvmExit(jint code) {
    if (startEscape != nullptr) siglongjmp(*startEscape, 2);
    LOG_AT(LOG_ERROR, "The Java VM is ending the process (exit code %d)", static_cast<int>(code));
}

// Once a start failed, the machine cannot be created again in this process:
// later connects get the same cause.
std::string jvmStartFailure;
bool jvmStartFailed = false;

// Text that some machine components write straight to file descriptor 2
// while the machine starts (the instrument agent, for one); read back from
// the temporary file that stood in for it.
// Java code's System.out and System.err (a JDBC driver's messages, the stack
// trace a thread dies with) go to the driver's log, never to the
// application's streams: both become PrintStreams over a pipe that a thread
// of the driver reads line by line. The thread waits on the pipe for the
// rest of the process's life.
void RedirectJavaStreams(JNIEnv* env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    LocalFrame frame(env, 16);
    jobject stream = nullptr;
    if (frame.ok()) {
        jclass fdClass = env->FindClass("java/io/FileDescriptor");
        jclass fosClass = fdClass ? env->FindClass("java/io/FileOutputStream") : nullptr;
        jclass psClass = fosClass ? env->FindClass("java/io/PrintStream") : nullptr;
        jmethodID fdNew = psClass ? env->GetMethodID(fdClass, "<init>", "()V") : nullptr;
        jfieldID fdField = fdNew ? env->GetFieldID(fdClass, "fd", "I") : nullptr;
        jmethodID fosNew =
            fdField ? env->GetMethodID(fosClass, "<init>", "(Ljava/io/FileDescriptor;)V") : nullptr;
        jmethodID psNew =
            fosNew ? env->GetMethodID(psClass, "<init>", "(Ljava/io/OutputStream;Z)V") : nullptr;
        jobject fd = psNew ? env->NewObject(fdClass, fdNew) : nullptr;
        if (fd != nullptr) env->SetIntField(fd, fdField, fds[1]);
        jobject out = fd ? env->NewObject(fosClass, fosNew, fd) : nullptr;
        stream = out ? env->NewObject(psClass, psNew, out, JNI_TRUE) : nullptr;
        jclass system = stream ? env->FindClass("java/lang/System") : nullptr;
        jmethodID setOut =
            system ? env->GetStaticMethodID(system, "setOut", "(Ljava/io/PrintStream;)V") : nullptr;
        jmethodID setErr =
            setOut ? env->GetStaticMethodID(system, "setErr", "(Ljava/io/PrintStream;)V") : nullptr;
        if (setErr != nullptr) {
            env->CallStaticVoidMethod(system, setOut, stream);
            if (!env->ExceptionCheck()) env->CallStaticVoidMethod(system, setErr, stream);
        }
        if (env->ExceptionCheck() || setErr == nullptr) stream = nullptr;
        env->ExceptionClear();
    }
    if (stream == nullptr) {
        close(fds[0]);
        close(fds[1]);
        LOG_AT(LOG_ERROR, "%s", "Java's System.out and System.err could not be sent to the log");
        return;
    }
    std::thread([fd = fds[0]] {
        std::string line;
        char buf[512];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n' || line.size() >= 4000) {
                    LOG_AT(LOG_INFO, "Java: %s", line.c_str());
                    line.clear();
                }
                if (buf[i] != '\n') line += buf[i];
            }
        }
        close(fd);
    }).detach();
}

// The handler the kernel runs for a signal. The Java VM's signal-chaining
// library (libjsig.so) answers sigaction() with the application's handler
// while the VM's stays installed, so only the system call tells which one
// runs.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
};

void* InstalledHandler(int sig) {
    KernelSigaction act{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &act, sizeof act.mask) != 0) return nullptr;
    return act.handler;
}

// The VM uses SIGSEGV and SIGBUS itself (null checks, safepoints, stack
// banging): what it installed, as seen once it ran.
std::atomic<void*> vmSegvHandler{nullptr};
std::atomic<void*> vmBusHandler{nullptr};

void RecordFaultHandlers() {
    void* none = nullptr;
    (void)vmSegvHandler.compare_exchange_strong(none, InstalledHandler(SIGSEGV));
    none = nullptr;
    (void)vmBusHandler.compare_exchange_strong(none, InstalledHandler(SIGBUS));
}

std::string ReadBack(int fd) {
    std::string text;
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return text;
    char buf[512];
    ssize_t n;
    while (text.size() < 2048 && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// The invocation interface of libjvm.so, loaded once and never unloaded.
using CreateVmFn = jint (*)(JavaVM**, void**, void*);
using CreatedVmsFn = jint (*)(JavaVM**, jsize, jsize*);
CreateVmFn createVm = nullptr;
CreatedVmsFn createdVms = nullptr;

std::mutex libraryNoteLock;
std::string libraryNote;  // said once, by the connect that loaded the library

// The file the invocation interface came from.
std::string LoadedFrom(void* symbol, const std::string& opened) {
    Dl_info info{};
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr && *info.dli_fname) return info.dli_fname;
    return opened;
}

// Goes to the trace; when JAVA_HOME names a machine other than the one
// loaded, the connect says so too: the application runs, on another Java.
void NoteLoadedLibrary(const std::string& loaded, const char* home, const char* why) {
    LOG_AT(LOG_WARNING, "Java VM library loaded: %s", loaded.c_str());
    if (home == nullptr || *home == '\0') return;
    char* realHome = realpath(home, nullptr);
    char* realLoaded = realpath(loaded.c_str(), nullptr);
    const std::string base = std::string(realHome != nullptr ? realHome : home) + "/";
    const bool under = realLoaded != nullptr && std::string(realLoaded).rfind(base, 0) == 0;
    free(realHome);
    free(realLoaded);
    if (under) return;
    std::string text =
        std::string("JAVA_HOME names ") + home + ", but the Java VM loaded is " + loaded + " (" + why + ")";
    LOG_AT(LOG_WARNING, "%s", text.c_str());
    std::lock_guard<std::mutex> g(libraryNoteLock);
    libraryNote = std::move(text);
}

bool LoadJvmLibrary(ErrList* why) {
    if (createVm != nullptr && createdVms != nullptr) return true;
    const char* home = getenv("JAVA_HOME");
    // A machine already loaded into the process (by the application) comes first.
    createVm = reinterpret_cast<CreateVmFn>(dlsym(RTLD_DEFAULT, "JNI_CreateJavaVM"));
    createdVms = reinterpret_cast<CreatedVmsFn>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    if (createVm != nullptr && createdVms != nullptr) {
        NoteLoadedLibrary(LoadedFrom(reinterpret_cast<void*>(createVm), "the process"), home,
                          "the application had loaded it already");
        return true;
    }
    std::string path;
    std::string skipped;  // a JAVA_HOME that holds no machine, named in the diagnostic
    if (home != nullptr && *home) {
        std::string candidate = std::string(home) + "/lib/server/libjvm.so";
        if (access(candidate.c_str(), R_OK) == 0)
            path = candidate;
        else
            skipped =
                std::string(" (JAVA_HOME names ") + home + ", which has no readable lib/server/libjvm.so)";
    }
    if (path.empty()) path = "/usr/lib/jvm/default-java/lib/server/libjvm.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (lib == nullptr) {
        const char* error = dlerror();
        errCause(why, "Can't load the Java VM library [%s]: %s%s", path.c_str(), error ? error : "",
                 skipped.c_str());
        return false;
    }
    createVm = reinterpret_cast<CreateVmFn>(dlsym(lib, "JNI_CreateJavaVM"));
    createdVms = reinterpret_cast<CreatedVmsFn>(dlsym(lib, "JNI_GetCreatedJavaVMs"));
    if (createVm == nullptr || createdVms == nullptr) {
        errCause(why, "Java VM library [%s] lacks the invocation interface", path.c_str());
        createVm = nullptr;
        createdVms = nullptr;
        return false;
    }
    NoteLoadedLibrary(LoadedFrom(reinterpret_cast<void*>(createVm), path), home,
                      "it has no readable lib/server/libjvm.so");
    return true;
}

// HotSpot takes the stack of the process's first thread to be only as large
// as its thread stack size (-Xss, 1 MiB unless told), whichever thread
// creates the machine, and puts that thread's guard pages there once it
// joins: the application's own deeper calls on its main thread then fault.
// Told the real limit, the machine puts them where that stack ends anyway.
// An unlimited stack is given HotSpot's largest size, 1 GiB. The option also
// sets the default stack of the machine's own threads, which only reserve it.
std::string MainStackOption() {
    constexpr rlim_t kMachineDefault = rlim_t{1} << 20;
    constexpr rlim_t kMachineLargest = rlim_t{1} << 30;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return "";
    rlim_t size =
        limit.rlim_cur == RLIM_INFINITY ? kMachineLargest : std::min(limit.rlim_cur, kMachineLargest);
    if (size <= kMachineDefault) return "";
    return "-Xss" + std::to_string(size >> 10) + "k";
}

JavaVMAttachArgs AttachArgs() {
    JavaVMAttachArgs args;
    args.version = kJniVersion;
    args.name = nullptr;
    args.group = nullptr;
    return args;
}

// The -XX options of QRX_JVM_OPTS this machine has no flag for: it was
// started to ignore what it does not know, and the flags it has are asked of
// it by name. Each is named up to its '=': a value may be a secret.
std::string UnknownVmFlags(JNIEnv* env, const std::vector<std::string>& given) {
    std::vector<std::string> flags;
    for (const std::string& o : given)
        if (o.rfind("-XX:", 0) == 0) flags.push_back(o.substr(0, o.find('=')));
    if (flags.empty() || env->PushLocalFrame(16) != JNI_OK) return "";
    std::string unknown;
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jclass beanClass =
        factory != nullptr ? env->FindClass("com/sun/management/HotSpotDiagnosticMXBean") : nullptr;
    jmethodID beanOf =
        beanClass != nullptr
            ? env->GetStaticMethodID(factory, "getPlatformMXBean",
                                     "(Ljava/lang/Class;)Ljava/lang/management/PlatformManagedObject;")
            : nullptr;
    jobject bean = beanOf != nullptr ? env->CallStaticObjectMethod(factory, beanOf, beanClass) : nullptr;
    jmethodID optionOf =
        bean != nullptr && !env->ExceptionCheck()
            ? env->GetMethodID(beanClass, "getVMOption", "(Ljava/lang/String;)Lcom/sun/management/VMOption;")
            : nullptr;
    if (optionOf == nullptr) {
        // No way to ask: nothing is said rather than a guess.
        env->ExceptionClear();
        env->PopLocalFrame(nullptr);
        return "";
    }
    for (const std::string& flag : flags) {
        std::string name = flag.substr(4);
        if (!name.empty() && (name[0] == '+' || name[0] == '-')) name.erase(0, 1);
        jstring jname = env->NewStringUTF(name.c_str());
        if (jname == nullptr) break;
        jobject option = env->CallObjectMethod(bean, optionOf, jname);
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            unknown += (unknown.empty() ? "" : " ") + flag;
        }
        if (option != nullptr) env->DeleteLocalRef(option);
        env->DeleteLocalRef(jname);
    }
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    return unknown;
}

// The -X options HotSpot takes; it ignores any other, without a word, when
// started to ignore what it does not know. Those with a value are taken by
// prefix (a bad value fails the start with the machine's own message).
bool KnownXOption(const std::string& o) {
    static const char* const kExact[] = {"-Xbatch", "-Xcomp",    "-Xdebug",     "-Xint",  "-Xinternalversion",
                                         "-Xmixed", "-Xnoagent", "-Xnoclassgc", "-Xprof", "-Xrs"};
    static const char* const kPrefix[] = {
        "-Xbootclasspath", "-Xcheck", "-Xlog",   "-Xmaxf", "-Xmaxjitcodesize",
        "-Xminf",          "-Xmn",    "-Xms",    "-Xmx",   "-Xrun",
        "-Xshare:",        "-Xss",    "-Xverify"};
    for (const char* e : kExact)
        if (o == e) return true;
    for (const char* p : kPrefix)
        if (o.rfind(p, 0) == 0) return true;
    return false;
}

// The -X options of QRX_JVM_OPTS the machine does not take, each cut at
// its first ':' or '=' (a value may be a secret).
std::string UnknownXOptions(const std::vector<std::string>& given) {
    std::string unknown;
    for (const std::string& o : given)
        if (o.rfind("-X", 0) == 0 && o.rfind("-XX:", 0) != 0 && !KnownXOption(o))
            unknown += (unknown.empty() ? "" : " ") + o.substr(0, o.find_first_of(":="));
    return unknown;
}

// Options of QRX_JVM_OPTS that size the heap: with one of them the
// application chose, and the driver's cap stays out of the way.
bool SizesHeap(const std::vector<std::string>& given) {
    static const char* const kSizing[] = {
        "-Xmx",       "-Xms",       "-XX:MaxHeapSize=", "-XX:InitialHeapSize=",
        "-XX:MaxRAM", "-XX:MinRAM", "-XX:InitialRAM"};
    for (const std::string& o : given)
        for (const char* p : kSizing)
            if (o.rfind(p, 0) == 0) return true;
    return false;
}

std::mutex ignoredOptionsLock;
std::string ignoredOptions;  // said once, by the connect that started the machine

}  // namespace

const char* jvm_errorText(jint code) {
    switch (code) {
        case JNI_EINVAL:
            return "invalid arguments";
        case JNI_EEXIST:
            return "VM already created";
        case JNI_ENOMEM:
            return "not enough memory";
        case JNI_EVERSION:
            return "JNI version error";
        case JNI_EDETACHED:
            return "thread detached from the VM";
        default:
            return "unknown error";
    }
}

int jvm_envListMark(JNIEnv* env) {
    return EnvListGet(env);
}

std::vector<std::string> jvm_splitOptions(const char* text) {
    std::vector<std::string> options;
    if (text == nullptr) return options;
    auto isSpace = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };
    const char* p = text;
    while (*p && isSpace(*p)) ++p;
    std::string current;
    auto finish = [&]() {
        size_t end = current.find_last_not_of(" \t\r\n\f\v");
        current.erase(end == std::string::npos ? 0 : end + 1);
        if (!current.empty() && options.size() < kMaxUserOptions) options.push_back(current);
        current.clear();
    };
    for (; *p; ++p) {
        if (isSpace(*p) && p[1] == '-') {
            finish();
            if (options.size() == kMaxUserOptions) return options;
            continue;
        }
        current += *p;
    }
    finish();
    return options;
}

jint jvm_create(std::string* said) {
    if (!LoadJvmLibrary(nullptr)) return JNI_ERR;
    std::vector<std::string> texts;
    // Nothing is ever loaded from the working directory: JDBC classes come
    // through the driver's class loader. getBytes and the byte-array String
    // constructor must agree with the C side, which speaks UTF-8; options
    // from QRX_JVM_OPTS come after these and may override them.
    // The output hook comes first: the machine reports a bad option as it
    // reads it.
    texts.emplace_back("vfprintf");
    texts.emplace_back("exit");
    texts.emplace_back("abort");
    texts.emplace_back("-Djava.class.path=");
    texts.emplace_back("-Dfile.encoding=UTF-8");
    // The application keeps its signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT).
    texts.emplace_back("-Xrs");
    // The machine runs JDBC code only, which keeps little alive from one
    // call to the next. Left to itself the collector grows the young
    // generation to hundreds of MB in the first seconds, and the fetching
    // thread faults every page of it in on first use: a short-lived program
    // paid that in its first statements. Capped, the young generation's
    // pages are reused once touched.
    texts.emplace_back("-XX:MaxNewSize=64m");
    if (std::string stack = MainStackOption(); !stack.empty()) texts.push_back(std::move(stack));
    const std::vector<std::string> given = jvm_splitOptions(getenv("QRX_JVM_OPTS"));
    // A guest in the application's process: left to itself the machine
    // takes up to a quarter of the computer's memory for its heap and lets
    // garbage fill much of it before collecting it all. JDBC work keeps
    // little alive; LOBs stream in pieces.
    if (!SizesHeap(given)) texts.emplace_back(kDefaultMaxHeap);
    texts.insert(texts.end(), given.begin(), given.end());
    std::vector<JavaVMOption> options(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        options[i].optionString = texts[i].data();
        options[i].extraInfo = nullptr;
    }
    options[0].extraInfo = reinterpret_cast<void*>(&JvmOutput);
    options[1].extraInfo = reinterpret_cast<void*>(&JvmExit);
    options[2].extraInfo = reinterpret_cast<void*>(&JvmAbort);
    JavaVMInitArgs args;
    args.version = kJniVersion;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;
    if (jvmStartFailed) {
        if (said != nullptr) *said = jvmStartFailure;
        return JNI_ERR;
    }
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    std::string startOutput;
    {
        std::lock_guard<std::mutex> g(jvmOutputLock);
        jvmStartOutput = &startOutput;
    }
    // File descriptor 2 points at a temporary file while the machine starts:
    // what it writes there past the output hook is the connect's cause, not
    // the application's.
    fflush(stderr);
    int savedErr = dup(2);
    int capture = win::OpenTempFile();
    if (savedErr >= 0 && capture >= 0) dup2(capture, 2);
    sigjmp_buf escape;
    volatile jint rc = JNI_ERR;
    volatile bool escaped = false;
    if (sigsetjmp(escape, 0) == 0) {
        startEscape = &escape;
        rc = createVm(&vm, reinterpret_cast<void**>(&env), &args);
    } else {
        escaped = true;
        rc = JNI_ERR;
    }
    startEscape = nullptr;
    if (savedErr >= 0 && capture >= 0) dup2(savedErr, 2);
    if (savedErr >= 0) close(savedErr);
    std::string direct = ReadBack(capture);
    if (capture >= 0) close(capture);
    {
        std::lock_guard<std::mutex> g(jvmOutputLock);
        jvmStartOutput = nullptr;
    }
    startOutput = direct + startOutput;
    if (!startOutput.empty()) LOG_AT(rc == JNI_OK ? LOG_INFO : LOG_ERROR, "Java VM: %s", startOutput.c_str());
    if (said != nullptr) *said = startOutput;
    if (escaped) {
        jvmStartFailed = true;
        jvmStartFailure = startOutput;
        return JNI_ERR;
    }
    if (rc == JNI_OK) {
        RecordFaultHandlers();
        RedirectJavaStreams(env);
        jvm_vm = vm;
        jvm_mainEnv = env;
        EnvListPut(env, 2);
        std::string unknown = UnknownXOptions(given);
        if (std::string flags = UnknownVmFlags(env, given); !flags.empty())
            unknown += (unknown.empty() ? "" : " ") + flags;
        if (!unknown.empty()) {
            LOG_AT(LOG_WARNING, "The Java VM ignored options of QRX_JVM_OPTS it does not know: %s",
                   unknown.c_str());
            std::lock_guard<std::mutex> g(ignoredOptionsLock);
            ignoredOptions = std::move(unknown);
        }
    }
    return rc;
}

JNIEnv* jvm_attach(JNIEnv* /*previous*/) {
    if (jvm_vm == nullptr || AgentProcessForked()) return nullptr;
    JNIEnv* env = nullptr;
    jint rc = jvm_vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
    if (rc == JNI_OK && env != nullptr) return env;
    if (rc == JNI_EVERSION) return nullptr;
    JavaVMAttachArgs args = AttachArgs();
    if (jvm_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) < 0 || env == nullptr) {
        LOG_AT(LOG_ERROR, "%s", "Can't attach JVM to current thread");
        return nullptr;
    }
    EnvListPut(env, 1);
    return env;
}

void jni_deleteGlobalRef(jobject ref) {
    if (ref == nullptr) return;
    if (JNIEnv* env = jvm_attach()) env->DeleteGlobalRef(ref);
}

void jvm_detach() {
    if (jvm_vm == nullptr) return;
    JNIEnv* env = nullptr;
    if (jvm_vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK || env == nullptr) return;
    if (env == jvm_mainEnv || EnvListGet(env) == 0) return;
    jni_clearMethodCache(env);
    if (jvm_vm->DetachCurrentThread() < 0) {
        LOG_AT(LOG_ERROR, "%s", "Can't detach JVM from current thread");
        return;
    }
    EnvListRemove(env);
}

Status jvm_start(ErrList* why) {
    if (!EnvListCreate()) {
        LOG_AT(LOG_ERROR, "%s", "Can't create environment list");
        return Status::NoMemory;
    }
    if (!LoadJvmLibrary(why)) {
        LOG_AT(LOG_ERROR, "Can't create Java VM [%d|%s]", JNI_ERR, jvm_errorText(JNI_ERR));
        return Status::General;
    }
    JavaVM* vms[2] = {nullptr, nullptr};
    jsize count = 0;
    if (createdVms(vms, 2, &count) == JNI_OK && count > 0) {
        jvm_vm = vms[0];
        RecordFaultHandlers();
    } else {
        std::string said;
        jint rc = jvm_create(&said);
        if (rc < 0) {
            // One line: the machine's lines joined by blanks.
            std::string line;
            for (char ch : said) {
                bool blank = isspace(static_cast<unsigned char>(ch)) != 0;
                if (blank && (line.empty() || line.back() == ' ')) continue;
                line += blank ? ' ' : ch;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // The options themselves are not repeated: one may carry a secret.
            const char* opts = getenv("QRX_JVM_OPTS");
            errCause(
                why, "Can't create Java VM [%d|%s]%s%s%s%s", rc, jvm_errorText(rc), line.empty() ? "" : ": ",
                line.c_str(), opts != nullptr && *opts ? " (check the options in QRX_JVM_OPTS)" : "",
                jvmStartFailed ? "; a process can start the Java VM only once: restart the application" : "");
            return Status::General;
        }
    }
    JNIEnv* mainEnv = nullptr;
    jint rc = jvm_vm->GetEnv(reinterpret_cast<void**>(&mainEnv), kJniVersion);
    if (rc == JNI_EVERSION) {
        LOG_AT(LOG_ERROR, "%s", "Can't attach JVM to current thread");
        return Status::General;
    }
    if (mainEnv == nullptr) {
        JavaVMAttachArgs args = AttachArgs();
        if (jvm_vm->AttachCurrentThread(reinterpret_cast<void**>(&mainEnv), &args) < 0 ||
            mainEnv == nullptr) {
            LOG_AT(LOG_ERROR, "%s", "Can't attach JVM to current thread");
            return Status::General;
        }
    }
    jvm_mainEnv = mainEnv;
    static std::once_flag forkWatch;
    std::call_once(forkWatch, [] { pthread_atfork(nullptr, nullptr, MarkForked); });
    return Status::Ok;
}

bool jvm_join() {
    JNIEnv* env = nullptr;
    if (jvm_vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) == JNI_EVERSION) return true;
    return env != nullptr || jvm_attach() != nullptr;
}

void jvm_end(JNIEnv* env) {
    // Only threads the driver attached itself are detached; the thread that
    // created the machine keeps its environment.
    if (env != nullptr && EnvListGet(env) == 1) {
        if (jvm_vm->DetachCurrentThread() < 0)
            LOG_AT(LOG_ERROR, "%s", "Can't detach JVM from current thread");
    }
    EnvListFree();
}

std::string AgentFaultHandlersReplaced() {
    std::string which;
    void* segv = vmSegvHandler.load();
    void* bus = vmBusHandler.load();
    if (segv != nullptr && InstalledHandler(SIGSEGV) != segv) which = "SIGSEGV";
    if (bus != nullptr && InstalledHandler(SIGBUS) != bus) which += which.empty() ? "SIGBUS" : " and SIGBUS";
    return which;
}

std::string AgentJvmLibraryNote() {
    std::lock_guard<std::mutex> g(libraryNoteLock);
    std::string taken;
    taken.swap(libraryNote);
    return taken;
}

std::string AgentIgnoredJvmOptions() {
    std::lock_guard<std::mutex> g(ignoredOptionsLock);
    std::string taken;
    taken.swap(ignoredOptions);
    return taken;
}
