/*
 * Forwards the DTC resource manager's OLE Transactions trace to the front end's XA trace file
 * (type 1). oletx_trace_open asks the front end to open that file, sets the verbose flag and
 * writes a header with the local start time; oletx_trace and the HRESULT and count helpers write
 * only while the flag is set; oletx_trace_close clears it. The flag sits under this file's own
 * mutex, while file access goes through the front-end entries.
 */
#include "xa/oletx_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/win/locks.h"
#include "xa/xa_frontend.h"

namespace {

// Guards g_verbose only: the front end's trace lock guards its file, which
// another thread may close at any time.
std::mutex g_traceLock;
// Set only once the front end reports the XA trace open, and cleared by oletx_trace_close.
bool g_verbose = false;

struct HresultName {
    uint32_t value;
    const char* name;
};

constexpr HresultName kNames[] = {
    {0x00000000, "S_OK"},
    {0x0004D000, "XACT_S_ASYNC"},
    {0x0004D002, "XACT_S_READONLY"},
    {0x0004D008, "XACT_S_ABORTING"},
    {0x0004D009, "XACT_S_SINGLEPHASE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80044002, "E_QRX_DSN2HNDL_FAIL"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x8004D001, "XACT_E_CANTRETAIN"},
    {0x8004D002, "XACT_E_COMMITFAILED"},
    {0x8004D008, "XACT_E_ISOLATIONLEVEL"},
    {0x8004D00B, "XACT_E_NOISORETAIN"},
    {0x8004D00E, "XACT_E_NOTRANSACTION"},
    {0x8004D00F, "XACT_E_NOTSUPPORTED"},
    {0x8004D013, "XACT_E_XTIONEXISTS"},
    {0x8004D016, "XACT_E_INDOUBT"},
    {0x8004D017, "XACT_E_NOTIMEOUT"},
    {0x8004D018, "XACT_E_ALREADYINPROGRESS"},
    {0x8004D019, "XACT_E_ABORTED"},
    {0x8004D01A, "XACT_E_LOGFULL"},
    {0x8004D01B, "XACT_E_TMNOTAVAILABLE"},
    {0x8004D01C, "XACT_E_CONNECTION_DOWN"},
    {0x8004D01D, "XACT_E_CONNECTION_DENIED"},
    {0x8004D103, "XACT_E_NOTSINGLEPHASE"},
};

// Text is dropped without notice when no front end is registered or it has no traceText entry.
void WriteRaw(const char* text) {
    const XaFrontEnd* fe = xa_front_end();
    if (fe != nullptr && fe->traceText != nullptr) fe->traceText(1, text);
}

}  // namespace

void oletx_trace_open() {
    const XaFrontEnd* fe = xa_front_end();
    if (fe == nullptr || fe->traceIsOpen == nullptr) return;
    if (!fe->traceIsOpen(1) && fe->traceOpen != nullptr) fe->traceOpen(1);
    // Checked again because traceOpen may be null or may fail to open the file.
    if (!fe->traceIsOpen(1)) return;
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        g_verbose = true;
    }
    tzset();
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char started[200];
    // strftime returns 0 when the text does not fit, leaving the buffer undefined, so the header
    // line becomes empty.
    if (strftime(started, sizeof started, "** Started on %a %b %d, %H:%M **\n\n", &local) == 0)
        started[0] = '\0';
    WriteRaw("** Kestrane OLE Transactions Interface: Trace file **\n");
    WriteRaw(started);
}

void oletx_trace_close() {
    bool had;
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        had = g_verbose;
        g_verbose = false;
    }
    const XaFrontEnd* fe = xa_front_end();
    // The file is closed only if this module had turned tracing on.
    if (had && fe != nullptr && fe->traceClose != nullptr) fe->traceClose(1);
}

bool oletx_trace_on() {
    std::lock_guard<std::mutex> g(g_traceLock);
    return g_verbose;
}

void oletx_trace(const char* fmt, ...) {
    if (!oletx_trace_on()) return;
    char message[2048];
    va_list ap;
    va_start(ap, fmt);
    // Messages longer than 2047 characters are cut off.
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    char line[2100];
    snprintf(line, sizeof line, "[%ld] %*s%s", static_cast<long>(win::CurrentThreadId()), 0, "", message);
    WriteRaw(line);
}

const char* oletx_hresult_name(HRESULT hr) {
    // The match is exact on the 32-bit value: 0x8004D002 gives "XACT_E_COMMITFAILED".
    for (const HresultName& n : kNames)
        if (static_cast<uint32_t>(hr) == n.value) return n.name;
    return "Unknown!";
}

// Returns hr unchanged, so a caller can wrap its return value, as GetXaSwitch does. E_FAIL, for
// example, is logged as a failure: "0x80004005(E_FAIL)".
HRESULT oletx_trace_hr(HRESULT hr) {
    if (FAILED(hr))
        oletx_trace("Call failure >>>: Returned HRESULT: %#.8lx(%s)\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(hr)), oletx_hresult_name(hr));
    else
        oletx_trace("Call success    : Returned HRESULT: %#.8lx(%s)\n",
                    static_cast<unsigned long>(static_cast<uint32_t>(hr)), oletx_hresult_name(hr));
    return hr;
}

// The same pass-through for counts.
unsigned long oletx_trace_count(unsigned long count) {
    oletx_trace("Call returned: %lu\n", count);
    return count;
}
