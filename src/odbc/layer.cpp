#include "odbc/layer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "odbc/dispatch.h"
#include "odbc/handles_ops.h"
#include "odbc/trace.h"
#include "odbc/xa_binding.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "util/build_flavor.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "wiring/wiring.h"
#include "xa/dtc_rm.h"

int64_t g_messageBoxOwner = -2;

namespace {

LogSink* g_traceSink = nullptr;

void TraceSinkWrite(LogSink*, int, const char* text) {
    // The logger hands whole lines; the ODBC trace adds its own newline.
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    OdbcTrace("%s", line.c_str());
}

}  // namespace

bool IsUnicodeBuild() {
    return BuildIsUnicode() != 0;
}

const char* LoadDriverString(int id) {
    switch (id) {
        case 1:
            return "Kestrane ODBC";
        case 5:
            return "Unable to initialize the ODBC layer.";
        case 202:
            return "The Kestrane ODBC driver requires Win32.";
        case 204:
            return IsUnicodeBuild() ? "Kestrane DB2 Driver (Zenquill)(Unicode)"
                                    : "Kestrane DB2 Driver (Zenquill)";
        default:
            return "";
    }
}

size_t ReadSetupValue(const char* subkey, const char* name, const char* dflt, char* dest, size_t destSize) {
    if (dest == nullptr || destSize == 0) return 0;
    std::string key = std::string("SOFTWARE\\Kestrane Software\\") + LoadDriverString(204);
    if (subkey && *subkey) key += std::string("\\") + subkey;
    std::string value;
    const char* src = dflt ? dflt : "";
    if (win::RegGetString(win::Hive::LocalMachine, key, name, &value)) src = value.c_str();
    snprintf(dest, destSize, "%s", src);
    return strlen(dest);
}

int ShowDriverMessage(const char* text, int) {
    if (g_messageBoxOwner == 0) return 0;
    const char* caption = LoadDriverString(1);
    win::MessageBox(static_cast<uintptr_t>(g_messageBoxOwner), caption, text);
    log_at(LOG_ERROR, __FILE__, __LINE__, "%s: %s", caption ? caption : "", text ? text : "");
    return 1;
}

int OdbcLayerInit() {
    if (g_odbc.ready) return 0;
    if (Failed(handle_table_init(&g_odbc.envs, 0x0DBC0001)) ||
        Failed(handle_table_init(&g_odbc.conns, 0x0DBC0002)) ||
        Failed(handle_table_init(&g_odbc.stmts, 0x0DBC0003)) ||
        Failed(handle_table_init(&g_odbc.descs, 0x0DBC0004)))
        return -1;
    // The tables take no locks of their own: the dispatcher's handle lock
    // covers every look-up and change.
    g_odbc.ready = 1;
    return 0;
}

void OdbcLayerTerm() {
    if (!g_odbc.ready) return;
    std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
    // A forked child must not close the connections it inherited: that
    // would call into a Java VM whose threads stayed in the parent.
    bool busy = AgentProcessForked() || FreeIdleEnvironments();
    // A call still running may use the tables and locks: leave them in place
    // (the process is going away) and only stop accepting calls.
    g_odbc.ready = 0;
    if (!busy) {
        handle_table_free(&g_odbc.stmts);
        handle_table_free(&g_odbc.conns);
        handle_table_free(&g_odbc.envs);
        handle_table_free(&g_odbc.descs);
    }
}

int DriverStartup() {
    // Log lines with no sink are dropped, never written to the
    // application's standard error.
    log_init_ring();
    if (OdbcLayerInit() != 0) {
        const char* msg = LoadDriverString(5);
        log_at(LOG_ERROR, __FILE__, __LINE__, "%s", msg);
        ShowDriverMessage(msg, 0x30);
        return 0;
    }
    // Without a configured archive directory the library still loads; the
    // first connection then fails with a diagnostic naming the missing setting.
    jvm_getLibDir();
    RegisterDefaultAgent();
    TraceOpen(TRACE_ODBC);
    if (TraceIsOpen(TRACE_ODBC) && g_traceSink == nullptr)
        g_traceSink = log_open_callback(TraceSinkWrite, nullptr, 7, 0xFFFFFFFFu, LOGF_BANNER | LOGF_TIME);
    return 1;
}

void DriverShutdown() {
    // The handles closed below may run on a thread whose spare row buffer is
    // already destroyed.
    rb_close_spares();
    OdbcLayerTerm();
    if (g_traceSink != nullptr) {
        log_close(g_traceSink);
        free(g_traceSink);
        g_traceSink = nullptr;
    }
    TraceClose(TRACE_ODBC);
    xa_dll_detach();
}

// Library attach happens at the first call rather than in a load-time
// constructor: other translation units' static objects (the agent's tables,
// the archive directory) are only certain to exist once loading finished.
void EnsureDriverStarted() {
    // Every call comes here: after the start, one load instead of
    // std::call_once, which sets thread-local state on each call.
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire)) return;
    static std::once_flag once;
    std::call_once(once, [] { (void)DriverStartup(); });
    started.store(true, std::memory_order_release);
}

// The transaction layer's view of the front end is a table of constant
// function pointers, safe to hand over while the library loads.
__attribute__((constructor)) static void TarvexXaBind() {
    xa_set_front_end(XaFrontEndEntries());
}

__attribute__((destructor)) static void TarvexDetach() {
    DriverShutdown();
}
