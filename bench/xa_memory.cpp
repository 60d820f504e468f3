// Memory over XA cycles as a transaction monitor drives them: the library
// loaded by path, one resource manager opened through qrx_xa_switch, and per
// cycle xa_start, one INSERT on the XA connection, xa_end, then in turn a
// one-phase commit, prepare and two-phase commit, or a rollback. With
// `reopen` every cycle also closes and reopens the resource manager (a new
// XA connection each time). Every `step` cycles it prints the resident set,
// the Java heap in use after full collections, the C heap in use, the
// driver's own part of it (when run with build/bench/libheap_by_owner.so
// preloaded) and the process's threads; at the end, the classes whose live
// Java objects grew most and, with XA_MEMORY_NMT=1 (which turns the JVM's
// native memory tracking on), what the JVM's own memory did from the end of
// the first step to the end of the run. A leak grows the
// heaps without levelling off; the resident set alone also holds what the
// JVM compiles and maps for itself.
// Usage: [LD_PRELOAD=.../libheap_by_owner.so] xa_memory [CYCLES=2000] [STEPS=8] [embedded] [reopen] [8bit]
// Network server by default (started here on a free loopback port); the
// Java heap is fixed at 256 MB and touched at start (XA_MEMORY_HEAP
// overrides the size, e.g. 64m), so the resident set grows only outside it;
// XA_MEMORY_GROW=1 leaves the heap to grow up to that size instead, as a
// monitor's JVM without -Xms does.
#include <jni.h>
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/derby_server.h"
#include "fixtures/xa_library.h"
#include "java_heap.h"
#include "proc_status.h"

namespace {

// The X/Open codes and flags this program uses.
constexpr int XA_OK = 0;
constexpr long TMNOFLAGS = 0, TMONEPHASE = 0x40000000L, TMSUCCESS = 0x04000000L;

long RssKb() {
    return ProcStatus("VmRSS:");
}

// The JVM the driver started and this thread's environment in it, or null.
JNIEnv* Jvm() {
    using GetVms = jint (*)(JavaVM**, jsize, jsize*);
    auto get = reinterpret_cast<GetVms>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (get == nullptr || get(&vm, 1, &count) != JNI_OK || count < 1) return nullptr;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK &&
        vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        return nullptr;
    return env;
}

// The answer of one of the JVM's diagnostic commands ("gcClassHistogram",
// "vmNativeMemory" with "summary"), through its management bean: jcmd
// cannot attach to a JVM started with -Xrs.
std::string Diagnostic(const char* operation, const char* argument = nullptr) {
    JNIEnv* env = Jvm();
    if (env == nullptr || env->PushLocalFrame(32) != JNI_OK) return "";
    jclass factory = env->FindClass("java/lang/management/ManagementFactory");
    jobject server = env->CallStaticObjectMethod(
        factory,
        env->GetStaticMethodID(factory, "getPlatformMBeanServer", "()Ljavax/management/MBeanServer;"));
    jclass nameClass = env->FindClass("javax/management/ObjectName");
    jobject name = env->NewObject(nameClass, env->GetMethodID(nameClass, "<init>", "(Ljava/lang/String;)V"),
                                  env->NewStringUTF("com.sun.management:type=DiagnosticCommand"));
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray args = env->NewObjectArray(argument ? 1 : 0, stringClass, nullptr);
    if (argument != nullptr) env->SetObjectArrayElement(args, 0, env->NewStringUTF(argument));
    jobjectArray params = env->NewObjectArray(1, env->FindClass("java/lang/Object"), args);
    jobjectArray signature = env->NewObjectArray(1, stringClass, env->NewStringUTF("[Ljava.lang.String;"));
    jclass serverClass = env->FindClass("javax/management/MBeanServerConnection");
    auto text = static_cast<jstring>(env->CallObjectMethod(
        server,
        env->GetMethodID(
            serverClass, "invoke",
            "(Ljavax/management/ObjectName;Ljava/lang/String;[Ljava/lang/Object;[Ljava/lang/String;)"
            "Ljava/lang/Object;"),
        name, env->NewStringUTF(operation), params, signature));
    std::string out;
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    } else if (text != nullptr) {
        const char* chars = env->GetStringUTFChars(text, nullptr);
        out = chars;
        env->ReleaseStringUTFChars(text, chars);
    }
    env->PopLocalFrame(nullptr);
    return out;
}

// Bytes per class of the live Java heap (the histogram collects first).
std::map<std::string, long long> Histogram() {
    std::map<std::string, long long> out;
    std::istringstream lines(Diagnostic("gcClassHistogram"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string rank, name;
        long long instances = 0, bytes = 0;
        if (fields >> rank >> instances >> bytes >> name && rank.back() == ':') out[name] = bytes;
    }
    return out;
}

// The classes whose live bytes grew most between two histograms.
void PrintGrowth(const std::map<std::string, long long>& before,
                 const std::map<std::string, long long>& after) {
    std::vector<std::pair<long long, std::string>> grown;
    for (const auto& [name, bytes] : after) {
        auto b = before.find(name);
        long long d = bytes - (b == before.end() ? 0 : b->second);
        if (d > 0) grown.emplace_back(d, name);
    }
    std::sort(grown.rbegin(), grown.rend());
    printf("# live Java heap grown most, by class (bytes):\n");
    for (size_t i = 0; i < grown.size() && i < 12; i++)
        printf("#   %10lld  %s\n", grown[i].first, grown[i].second.c_str());
}

int Threads() {
    return static_cast<int>(ProcStatus("Threads:"));
}

using ReadOwners = int (*)(long long*, const char* const**, long long*, uintptr_t*);

// The driver's bytes of the C heap, or -1 without the counter preloaded.
long long DriverHeap() {
    static auto read = reinterpret_cast<ReadOwners>(dlsym(RTLD_DEFAULT, "heap_by_owner_read"));
    if (read == nullptr) return -1;
    long long owners[6] = {}, sites[256] = {};
    uintptr_t offsets[256] = {};
    const char* const* names = nullptr;
    read(owners, &names, sites, offsets);
    for (int i = 0; i < 6; i++)
        if (strcmp(names[i], "driver") == 0) return owners[i];
    return -1;
}

xid_t Xid(int n) {
    xid_t x{};
    x.formatID = 4711;
    std::string g = "mem" + std::to_string(n);
    x.gtrid_length = static_cast<long>(g.size());
    x.bqual_length = 1;
    memcpy(x.data, g.data(), g.size());
    x.data[g.size()] = 'b';
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? atoi(argv[1]) : 2000;
    const int steps = argc > 2 ? atoi(argv[2]) : 8;
    bool network = true, reopen = false, wide = true;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "embedded") == 0) network = false;
        if (strcmp(argv[i], "reopen") == 0) reopen = true;
        if (strcmp(argv[i], "8bit") == 0) wide = false;
    }
    const char* lib = wide ? TARVEXU_LIB : TARVEX_LIB;
    fixture::DerbyDsn dsn(lib);
    const char* heap = getenv("XA_MEMORY_HEAP") != nullptr ? getenv("XA_MEMORY_HEAP") : "256m";
    const bool nmt = getenv("XA_MEMORY_NMT") != nullptr;
    const bool grow = getenv("XA_MEMORY_GROW") != nullptr;
    setenv("QRX_JVM_OPTS",
           (std::string("-Xrs ") + (grow ? "" : "-XX:+AlwaysPreTouch -Xms" + std::string(heap) + " ") +
            (nmt ? "-XX:NativeMemoryTracking=summary " : "") + "-Xmx" + heap +
            " -Dderby.system.home=" + dsn.dir + " -Dderby.stream.error.file=" + dsn.dir + "/derby.log")
               .c_str(),
           1);
    std::unique_ptr<fixture::DerbyServer> server;
    std::string info = "DSN=testdsn";
    if (network) {
        server = std::make_unique<fixture::DerbyServer>(dsn.dir, TV_JAVA, "/usr/share/java/derbynet.jar");
        if (!server->up()) {
            fprintf(stderr, "xa_memory: the network server did not start\n");
            return 1;
        }
        info = "DSN=testdsn;UID=app;PWD=app;URL={serverName=127.0.0.1;portNumber=" +
               std::to_string(server->port()) + ";databaseName=netdb;createDatabase=create}";
    }
    fixture::XaLibrary L(lib);
    if (!L.complete()) {
        fprintf(stderr, "xa_memory: cannot load %s\n", lib);
        return 1;
    }
    xa_switch_t* sw = L.xaSwitch();
    if (sw->xa_open_entry(info.data(), 1, TMNOFLAGS) != XA_OK) {
        fprintf(stderr, "xa_memory: xa_open failed\n");
        return 1;
    }
    SQLHDBC xa = SQL_NULL_HDBC;
    if (L.getXaConnect(&xa) != SQL_SUCCESS || L.Exec(xa, "CREATE TABLE XB (ID INT)") != SQL_SUCCESS) {
        fprintf(stderr, "xa_memory: no table\n");
        return 1;
    }
    using Start = void (*)();
    if (auto start = reinterpret_cast<Start>(dlsym(RTLD_DEFAULT, "heap_by_owner_start"))) start();

    printf("# %d XA cycles, %s, %s library%s, Java heap %s%s\n", cycles,
           network ? "network server" : "embedded", wide ? "Unicode" : "8-bit",
           reopen ? ", xa_close/xa_open every cycle" : "", grow ? "up to " : "", heap);
    printf("%8s %10s %12s %12s %12s %12s %8s\n", "cycles", "rss_kb", "java_heap_kb", "c_heap_kb",
           "c_heap_sys_kb", "driver_kb", "threads");
    auto report = [&](int done) {
        long long java = JavaHeapInUse();
        struct mallinfo2 m = mallinfo2();
        long long driver = DriverHeap();
        printf("%8d %10ld %12lld %12lld %12lld %12lld %8d\n", done, RssKb(), java / 1024,
               static_cast<long long>(m.uordblks + m.hblkhd) / 1024,
               static_cast<long long>(m.arena + m.hblkhd) / 1024, driver < 0 ? -1 : driver / 1024, Threads());
        fflush(stdout);
    };
    report(0);
    const std::map<std::string, long long> start = Histogram();
    const int step = cycles >= steps && steps > 0 ? cycles / steps : 1;
    for (int i = 1; i <= cycles; i++) {
        xid_t x = Xid(i);
        bool ok = sw->xa_start_entry(&x, 1, TMNOFLAGS) == XA_OK &&
                  L.Exec(xa, "INSERT INTO XB VALUES (" + std::to_string(i) + ")") == SQL_SUCCESS &&
                  sw->xa_end_entry(&x, 1, TMSUCCESS) == XA_OK;
        switch (i % 3) {
            case 0:
                ok = ok && sw->xa_commit_entry(&x, 1, TMONEPHASE) == XA_OK;
                break;
            case 1:
                ok = ok && sw->xa_prepare_entry(&x, 1, TMNOFLAGS) == XA_OK &&
                     sw->xa_commit_entry(&x, 1, TMNOFLAGS) == XA_OK;
                break;
            default:
                ok = ok && sw->xa_rollback_entry(&x, 1, TMNOFLAGS) == XA_OK;
                break;
        }
        if (ok && reopen)
            ok = sw->xa_close_entry(info.data(), 1, TMNOFLAGS) == XA_OK &&
                 sw->xa_open_entry(info.data(), 1, TMNOFLAGS) == XA_OK && L.getXaConnect(&xa) == SQL_SUCCESS;
        if (!ok) {
            fprintf(stderr, "xa_memory: cycle %d failed (%s)\n", i, L.State(xa).c_str());
            return 1;
        }
        if (i % step == 0) report(i);
        // The JVM's own memory is compared from the end of the first step
        // (classes loaded, code compiled) to the end of the run.
        if (i == step && nmt) (void)Diagnostic("vmNativeMemory", "baseline");
    }
    PrintGrowth(start, Histogram());
    if (nmt) printf("%s\n", Diagnostic("vmNativeMemory", "summary.diff").c_str());
    (void)sw->xa_close_entry(info.data(), 1, TMNOFLAGS);
    return 0;
}
