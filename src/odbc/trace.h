// Trace files: the ODBC trace (every call, its arguments and result), the XA
// trace and the template trace. One path setting serves all three.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "odbc/dispatch.h"

enum TraceType { TRACE_ODBC = 0, TRACE_XA = 1, TRACE_TPL = 2 };
enum TraceMode { TRACE_OFF = 0, TRACE_STDERR = 1, TRACE_FILES = 2 };

// Read on every call without the trace lock; a call that sees a stale mode
// only skips a line or finds the stream closed under the lock.
extern std::atomic<int> g_traceMode;

inline bool TraceOn() {
    return g_traceMode.load(std::memory_order_relaxed) != TRACE_OFF;
}

void TraceOpen(int type);
void TraceClose(int type);
// The streams stay behind the trace lock: callers ask whether one is open and
// hand text to write, never hold the FILE* (another thread may close it).
bool TraceIsOpen(int type);
void TraceText(int type, const char* text);
void OdbcTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void XaTrace(int withThread, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void TplTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The file name for a configured path: "$" escapes expanded, suffix by type.
std::string TraceFileName(const std::string& path, int type);

// Formats argument slots with a trace format: one slot per conversion.
// The result is cut to `cap` - 1 characters.
void FormatTraceArgs(const char* fmt, const ArgSlot* args, int count, char* out, size_t cap);
