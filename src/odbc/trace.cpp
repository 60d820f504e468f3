/*
 * Writes diagnostic traces to up to three streams, one g_streams slot per trace type. The path
 * comes from QRX_DEBUGFILE, or failing that from the ODBC DebugFile setup value. TraceOpen fills a
 * slot, or all three for the path "stderr", and writes a start banner; the writers and TraceText
 * append under g_traceLock. TraceClose writes an end banner, closes the FILE once no other slot
 * holds it, and resets g_traceMode to TRACE_OFF when every slot is empty. FormatTraceArgs
 * separately renders a printf-style format against an array of 64-bit ArgSlot values.
 */
#include "odbc/trace.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "odbc/layer.h"
#include "platform/win/locks.h"
#include "platform/win/system.h"
#include "util/log.h"
#include "util/utalloc.h"

std::atomic<int> g_traceMode{TRACE_OFF};

namespace {

// Slots may share one FILE: in stderr mode all three hold stderr, which is why TraceClose checks
// the other slots before calling fclose.
FILE* g_streams[3] = {nullptr, nullptr, nullptr};
// Never deleted: a writer on another thread may still be inside it while the
// last stream closes.
win::CriticalSection g_traceLock;

// The environment variable wins over the setup value; an empty result leaves tracing off in
// TraceOpen.
std::string ConfiguredPath() {
    if (const char* env = getenv("QRX_DEBUGFILE"); env != nullptr) return env;
    char buf[1024];
    ReadSetupValue("ODBC", "DebugFile", "", buf, sizeof buf);
    return buf;
}

// A null stream is skipped, so writers need not check whether their type is open. Each line is
// flushed at once.
void WriteLine(FILE* f, bool threadPrefix, const char* fmt, va_list ap) {
    if (f == nullptr) return;
    if (threadPrefix) fprintf(f, "[%" PRIu64 "] ", win::CurrentThreadId());
    vfprintf(f, fmt, ap);
    fputc('\n', f);
    fflush(f);
}

void LocalTime(const char* pattern, char* out, size_t cap) {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    strftime(out, cap, pattern, &lt);
}

}  // namespace

// Expands $$, $H, $P, $T and $U in either case, then adds a suffix by type. For example,
// "/tmp/tr$P.log" for process 4242 and TRACE_XA gives "/tmp/tr4242.log-xa", with the suffix
// landing after any extension.
std::string TraceFileName(const std::string& path, int type) {
    std::string name;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c != '$') {
            name += c;
            continue;
        }
        if (i + 1 >= path.size()) break;  // a trailing "$" is dropped
        char e = path[++i];
        switch (e) {
            case '$':
                name += '$';
                break;
            case 'H':
            case 'h':
                name += win::HomeDirectory();
                // A slash is added after the home directory so that "$Htrace" does not run the
                // directory and file name together.
                if (!name.empty() && name.back() != '/') name += '/';
                break;
            case 'P':
            case 'p':
                name += std::to_string(win::CurrentProcessId());
                break;
            case 'T':
            case 't': {
                char t[32];
                LocalTime("%Y%m%d-%H%M%S", t, sizeof t);
                name += t;
                break;
            }
            case 'U':
            case 'u':
                name += win::UserName().substr(0, 255);
                break;
            default:
                break;  // unknown escape vanishes with its "$"
        }
    }
    if (type == TRACE_XA) name += "-xa";
    if (type == TRACE_TPL) name += "-tpl";
    return name;
}

void TraceOpen(int type) {
    if (type < 0 || type > 2) return;
    std::string path = ConfiguredPath();
    // The path is read before the lock is taken. An empty path leaves tracing off, and an already
    // open slot is kept as it is.
    if (path.empty()) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    if (g_streams[type] != nullptr) return;
    if (path == "stderr") {
        // One open of any type points every slot at stderr, so all three types trace there at
        // once.
        for (auto& s : g_streams) s = stderr;
        g_traceMode = TRACE_STDERR;
    } else {
        std::string file = TraceFileName(path, type);
        // Traces may hold data of the application: owner-only, and never
        // through a planted symbolic link. Appended to, so that processes
        // sharing one name (no "$P" in it) keep each other's traces. Only a
        // regular file: a FIFO would block the first call of every thread.
        int fd = win::OpenRegularFile(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        if (fd < 0) {
            LOG_AT(LOG_WARNING, "no trace written: %s %s", file.c_str(),
                   errno == EINVAL ? "is not a regular file" : s_strerror(errno));
            return;
        }
        // The mode given to the open applies only when the file is created; fchmod narrows an
        // existing file as well.
        fchmod(fd, 0600);
        FILE* f = fdopen(fd, "a");
        if (f == nullptr) {
            close(fd);
            return;
        }
        g_streams[type] = f;
        g_traceMode = TRACE_FILES;
    }
    char started[200];
    LocalTime("** started on %a %b %d %H:%M:%S %Y **", started, sizeof started);
    // Opening any type other than TRACE_XA, TRACE_TPL included, writes the ODBC banner, and only
    // when the ODBC slot is open.
    if (type == TRACE_XA) {
        FILE* f = g_streams[TRACE_XA];
        fprintf(f, "** Kestrane XA Trace File **\n%s\n\n\n", started);
        fflush(f);
    } else if (FILE* f = g_streams[TRACE_ODBC]; f != nullptr) {
        fprintf(f, "** Kestrane ODBC Trace file for %s **\n%s\n", win::ProgramName().c_str(), started);
        fflush(f);
    }
}

void TraceClose(int type) {
    if (type < 0 || type > 2) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    if (g_streams[type] == nullptr) return;
    // The finish banner goes to the ODBC stream whenever that stream is open, whichever type is
    // being closed.
    if (FILE* f = g_streams[TRACE_ODBC]; f != nullptr) {
        char finished[200];
        LocalTime("\n** finished on %a %b %d %H:%M:%S %Y **", finished, sizeof finished);
        fprintf(f, "%s\n** normal end **\n", finished);
        fflush(f);
    }
    FILE* f = g_streams[type];
    g_streams[type] = nullptr;
    // In file mode the FILE is closed only when no other slot still holds it. In stderr mode,
    // closing one type clears all slots, and stderr itself is never closed.
    if (g_traceMode == TRACE_FILES) {
        bool shared = false;
        for (FILE* s : g_streams) shared = shared || s == f;
        if (!shared) fclose(f);
    } else if (g_traceMode == TRACE_STDERR) {
        for (auto& s : g_streams) s = nullptr;
    }
    if (g_streams[0] == nullptr && g_streams[1] == nullptr && g_streams[2] == nullptr)
        g_traceMode = TRACE_OFF;
}

bool TraceIsOpen(int type) {
    if (type < 0 || type > 2) return false;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    return g_streams[type] != nullptr;
}

// Writes the text as given, with no newline or thread prefix added.
void TraceText(int type, const char* text) {
    if (type < 0 || type > 2 || text == nullptr) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    if (FILE* f = g_streams[type]; f != nullptr) {
        fputs(text, f);
        fflush(f);
    }
}

void OdbcTrace(const char* fmt, ...) {
    // TraceOn is checked before locking, so a disabled trace costs no lock.
    if (!TraceOn()) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    va_list ap;
    va_start(ap, fmt);
    WriteLine(g_streams[TRACE_ODBC], false, fmt, ap);
    va_end(ap);
}

void XaTrace(int withThread, const char* fmt, ...) {
    if (!TraceOn()) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    va_list ap;
    va_start(ap, fmt);
    WriteLine(g_streams[TRACE_XA], withThread != 0, fmt, ap);
    va_end(ap);
}

void TplTrace(const char* fmt, ...) {
    if (!TraceOn()) return;
    std::lock_guard<win::CriticalSection> g(g_traceLock);
    va_list ap;
    va_start(ap, fmt);
    // TPL lines always carry the thread id, while XA lines carry it only for a nonzero withThread.
    WriteLine(g_streams[TRACE_TPL], true, fmt, ap);
    va_end(ap);
}

// Arguments are taken in order, one per conversion, and a missing one reads as 0. When cap is
// above 0 the output is always NUL-terminated, and writing stops once one byte is left.
void FormatTraceArgs(const char* fmt, const ArgSlot* args, int count, char* out, size_t cap) {
    if (cap == 0) return;
    size_t o = 0;
    int next = 0;
    auto room = [&] { return o + 1 < cap; };
    auto append = [&](const char* s) {
        while (*s && room()) out[o++] = *s++;
    };
    for (const char* p = fmt; *p && room(); ++p) {
        if (*p != '%') {
            out[o++] = *p;
            continue;
        }
        if (p[1] == '%') {
            out[o++] = '%';
            ++p;
            continue;
        }
        // Collect one conversion: flags, width, length modifiers, then the type.
        char spec[16];
        size_t n = 0;
        spec[n++] = '%';
        ++p;
        while (*p && strchr("-+ #0123456789", *p) && n < 8) spec[n++] = *p++;
        bool isLong = false;
        // Any 'l' selects the full 64-bit value; 'h' is skipped and leaves the value read as 32
        // bits.
        while (*p == 'l' || *p == 'h') {
            isLong = isLong || *p == 'l';
            ++p;
        }
        char conv = *p;
        if (conv == '\0') break;
        ArgSlot v = next < count ? args[next] : 0;
        ++next;
        char buf[64];
        spec[n] = '\0';
        std::string f(spec);
        switch (conv) {
            case 'd':
            case 'i':
                f += PRId64;
                // Without 'l' only the low 32 bits count. For 'd' they are sign-extended, so
                // 0xFFFFFFFF prints -1; for 'x', a slot holding 0x1FFFFFFFF prints ffffffff, while
                // "%lx" prints 1ffffffff.
                snprintf(buf, sizeof buf, f.c_str(),
                         isLong ? static_cast<int64_t>(v) : static_cast<int64_t>(static_cast<int32_t>(v)));
                break;
            case 'u':
                f += PRIu64;
                snprintf(buf, sizeof buf, f.c_str(),
                         isLong ? v : static_cast<uint64_t>(static_cast<uint32_t>(v)));
                break;
            case 'x':
                f += PRIx64;
                snprintf(buf, sizeof buf, f.c_str(),
                         isLong ? v : static_cast<uint64_t>(static_cast<uint32_t>(v)));
                break;
            case 'X':
                f += PRIX64;
                snprintf(buf, sizeof buf, f.c_str(),
                         isLong ? v : static_cast<uint64_t>(static_cast<uint32_t>(v)));
                break;
            case 'p':
                snprintf(buf, sizeof buf, "0x%" PRIx64, v);
                break;
            case 'c':
                snprintf(buf, sizeof buf, "%c", static_cast<char>(v));
                break;
            case 's': {
                // Strings are appended straight into out, so they are not held to the 64-byte buf;
                // flags and width are ignored for them.
                const char* s = reinterpret_cast<const char*>(static_cast<uintptr_t>(v));
                append(s ? s : "(null)");
                buf[0] = '\0';
                break;
            }
            // Unknown conversions print nothing but still consume an argument.
            default:
                buf[0] = '\0';
                break;
        }
        append(buf);
    }
    // o never passes cap - 1, so the terminator stays in bounds.
    out[o] = '\0';
}
