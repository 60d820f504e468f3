/*
 * Formats one log line per call and hands it to every sink on a circular doubly linked list headed
 * by g_ring. log_vwrite first expands %F, %L and %m into a printf format. Then, for each sink
 * whose level mask admits the call, it builds a prefix of banner, time, level and position,
 * appends the formatted text and calls the sink's write function. Sinks come from log_sink_new and
 * its wrappers, which insert at the head, and leave through log_close.
 */
#include "util/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "util/utalloc.h"

namespace {

// Head of the sink ring; next == nullptr means the ring was never set up.
LogSink g_ring{};

const char* const kLevelNames[8] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};

constexpr size_t kLineSize = 2048;

int ClampLevel(int level) {
    return level < 0 ? 0 : (level > 7 ? 7 : level);
}

// Expands %F, %L and %m; keeps other % pairs for the printf step; stops at the
// first newline and ends the result with exactly one newline.
void ExpandFormat(const char* fmt, const char* file, int line, int savedErrno, char* out, size_t cap) {
    // The bounds keep two bytes free for the final newline and NUL; the doubling loops need three,
    // because one character may become two. Example: "open %F: %m" with file "a%b.c" gives "open
    // a%%b.c: ", then s_strerror's text, then "\n".
    size_t o = 0;
    auto put = [&](const char* s) {
        while (*s && o + 2 < cap) out[o++] = *s++;
    };
    for (const char* p = fmt; *p && *p != '\n' && o + 2 < cap; ++p) {
        if (*p != '%') {
            out[o++] = *p;
            continue;
        }
        char c = p[1];
        if (c == 'F') {
            // The file name is outside text: double its percent signs.
            for (const char* f = file ? file : ""; *f && o + 3 < cap; ++f) {
                if (*f == '%') out[o++] = '%';
                out[o++] = *f;
            }
            ++p;
        } else if (c == 'L') {
            char num[16];
            snprintf(num, sizeof num, "%d", line);
            put(num);
            ++p;
        } else if (c == 'm') {
            for (const char* f = s_strerror(savedErrno); *f && o + 3 < cap; ++f) {
                if (*f == '%') out[o++] = '%';
                out[o++] = *f;
            }
            ++p;
        } else if (c == '\0') {
            // A trailing lone '%' is dropped.
            break;
        } else {
            // A pair that no longer fits is dropped whole rather than split, so no lone '%' ends
            // the format.
            if (o + 3 >= cap) break;
            out[o++] = '%';
            out[o++] = c;
            ++p;
        }
    }
    out[o++] = '\n';
    out[o] = '\0';
}

void StreamWrite(LogSink* sink, int, const char* text) {
    if (sink->stream == nullptr) return;
    fputs(text, sink->stream);
    fflush(sink->stream);
}

void StreamClose(LogSink* sink) {
    if (sink->stream != nullptr) fclose(sink->stream);
    sink->stream = nullptr;
}

}  // namespace

int log_vwrite(int level, const char* file, int line, uint32_t categories, const char* fmt, va_list ap) {
    // Saved first, because time, localtime_r and the formatting calls below may change errno
    // before %m is expanded.
    int savedErrno = errno;
    char expanded[kLineSize];
    // Without a ring, no prefix and no mask apply. Once log_init_ring has run, an empty ring makes
    // the loop below run zero times, so the line goes nowhere.
    if (g_ring.next == nullptr) {
        ExpandFormat(fmt ? fmt : "", file, line, savedErrno, expanded, sizeof expanded);
        vfprintf(stderr, expanded, ap);
        return 0;
    }
    level = ClampLevel(level);
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    bool expandedDone = false;
    for (LogSink* s = g_ring.next; s != &g_ring && s != nullptr; s = s->next) {
        // Categories 0 passes every sink. Otherwise the sink's mask for this level must share a
        // bit: mask 0x3 admits categories 0x2 but not 0x4.
        if (categories != 0 && (s->levelMask[level] & categories) == 0) continue;
        // Expanded at most once, and only when some sink takes the line.
        if (!expandedDone) {
            ExpandFormat(fmt ? fmt : "", file, line, savedErrno, expanded, sizeof expanded);
            expandedDone = true;
        }
        char buf[kLineSize];
        size_t o = 0;
        // lastDay starts at 0 from calloc, so a sink's first line always gets a banner; later
        // lines get one only when the date moves.
        if ((s->flags & LOGF_BANNER) &&
            (lt.tm_mday != s->lastDay || lt.tm_mon + 1 != s->lastMonth || lt.tm_year + 1900 != s->lastYear)) {
            char banner[64];
            strftime(banner, sizeof banner, "\n\t\t%a %b %d %Y\n", &lt);
            if (s->write) s->write(s, level, banner);
            s->lastDay = lt.tm_mday;
            s->lastMonth = lt.tm_mon + 1;
            s->lastYear = lt.tm_year + 1900;
        }
        if (s->flags & LOGF_TIME) {
            // The banner already carries the date, so only the time of day is printed.
            if (s->flags & LOGF_BANNER)
                o += snprintf(buf + o, sizeof buf - o, "%02u:%02u:%02u ", unsigned(lt.tm_hour),
                              unsigned(lt.tm_min), unsigned(lt.tm_sec));
            else
                o += snprintf(buf + o, sizeof buf - o, "%02u/%02u/%04u %02u:%02u:%02u ",
                              unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday), unsigned(lt.tm_year + 1900),
                              unsigned(lt.tm_hour), unsigned(lt.tm_min), unsigned(lt.tm_sec));
        }
        if (s->flags & LOGF_LEVEL) o += snprintf(buf + o, sizeof buf - o, "%s ", kLevelNames[level]);
        if ((s->flags & LOGF_POSITION) && file != nullptr) {
            int n = snprintf(buf + o, sizeof buf - o, "(%s:%d) ", file, line);
            // snprintf returns the length it wanted, so o is clamped to the last byte to stay
            // inside buf.
            o = n < 0 ? o : std::min(sizeof buf - 1, o + size_t(n));
        }
        // Turns the trailing space of the prefix into ": ", so "ERROR (a.c:12) " becomes "ERROR
        // (a.c:12): ".
        if (o > 0 && (s->flags & (LOGF_LEVEL | LOGF_POSITION)) && o + 1 < sizeof buf) {
            buf[o - 1] = ':';
            buf[o++] = ' ';
            buf[o] = '\0';
        }
        va_list copy;
        // Each sink formats from its own copy, since consuming ap would leave nothing for the next
        // sink.
        va_copy(copy, ap);
        int n = vsnprintf(buf + o, sizeof buf - o, expanded, copy);
        va_end(copy);
        // A cut line still ends with its newline.
        if (n >= 0 && o + size_t(n) >= sizeof buf) buf[sizeof buf - 2] = '\n';
        if (s->write) s->write(s, level, buf);
    }
    return 0;
}

int log_write(int level, const char* file, int line, uint32_t categories, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_vwrite(level, file, line, categories, fmt, ap);
    va_end(ap);
    return 0;
}

int log_at(int level, const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Category 1 is what log_at and the fixed-level functions below pass, so only sinks holding
    // bit 1 at that level see these lines.
    log_vwrite(level, file, line, 1, fmt, ap);
    va_end(ap);
    return 0;
}

#define TV_LOG_FIXED(name, lvl)                  \
    int name(const char* fmt, ...) {             \
        va_list ap;                              \
        va_start(ap, fmt);                       \
        log_vwrite(lvl, nullptr, 0, 1, fmt, ap); \
        va_end(ap);                              \
        return 0;                                \
    }
TV_LOG_FIXED(log_error, LOG_ERROR)
TV_LOG_FIXED(log_warning, LOG_WARNING)
TV_LOG_FIXED(log_info, LOG_INFO)
TV_LOG_FIXED(log_debug, LOG_DEBUG)
#undef TV_LOG_FIXED

void log_sink_set_level(LogSink* sink, int maxLevel, uint32_t bits) {
    if (sink == nullptr) return;
    maxLevel = ClampLevel(maxLevel);
    // maxLevel 3 with bits 0x2 gives 0x2 to EMERG through ERROR and takes it from WARNING through
    // DEBUG; other bits stay as they were.
    for (int i = 0; i < 8; ++i) {
        if (i <= maxLevel)
            sink->levelMask[i] |= bits;
        else
            sink->levelMask[i] &= ~bits;
    }
}

void log_sink_set_level_all(LogSink* sink, int maxLevel) {
    log_sink_set_level(sink, maxLevel, 0xFFFFFFFFu);
}

void log_init_ring() {
    if (g_ring.next == nullptr) g_ring.next = g_ring.prev = &g_ring;
}

LogSink* log_sink_new(int maxLevel, uint32_t categories, uint32_t flags) {
    log_init_ring();
    // calloc leaves all masks, dates and callbacks zero. The sink goes right after the ring head,
    // so the newest sink is written first.
    auto* s = static_cast<LogSink*>(calloc(1, sizeof(LogSink)));
    if (s == nullptr) return nullptr;
    s->flags = flags;
    log_sink_set_level(s, maxLevel, categories);
    s->next = g_ring.next;
    s->prev = &g_ring;
    g_ring.next->prev = s;
    g_ring.next = s;
    return s;
}

LogSink* log_open_callback(LogWriteFn write, LogCloseFn close, int maxLevel, uint32_t categories,
                           uint32_t flags) {
    LogSink* s = log_sink_new(maxLevel, categories, flags);
    if (s != nullptr) {
        s->write = write;
        s->close = close;
    }
    return s;
}

LogSink* log_open_stream(FILE* stream, int maxLevel, uint32_t categories, uint32_t flags) {
    LogSink* s = log_open_callback(StreamWrite, StreamClose, maxLevel, categories, flags);
    if (s != nullptr) s->stream = stream;
    return s;
}

LogSink* log_open_stream_keep(FILE* stream, int maxLevel, uint32_t categories, uint32_t flags) {
    // With no close function, the stream stays open for its owner after log_close.
    LogSink* s = log_open_callback(StreamWrite, nullptr, maxLevel, categories, flags);
    if (s != nullptr) s->stream = stream;
    return s;
}

LogSink* log_open_file(const char* path, int maxLevel, uint32_t categories, uint32_t flags) {
    if (path == nullptr) return nullptr;
    FILE* f = fopen(path, "a");
    if (f == nullptr) return nullptr;
    LogSink* s = log_open_stream(f, maxLevel, categories, flags);
    // The file was opened here, so it is closed when no sink took it.
    if (s == nullptr) fclose(f);
    return s;
}

LogSink* log_open_null(const char*, int, int, int maxLevel, uint32_t categories, uint32_t flags) {
    return log_sink_new(maxLevel, categories, flags);
}

int log_close(LogSink* sink) {
    if (sink == nullptr) return 0;
    if (sink->close) sink->close(sink);
    if (sink->next != nullptr && sink->prev != nullptr) {
        sink->prev->next = sink->next;
        sink->next->prev = sink->prev;
    }
    // Pointing the sink at itself lets a second log_close pass the unlink without touching the
    // ring.
    sink->next = sink->prev = sink;
    return 0;
}

void log_close_all() {
    // Each log_close unlinks the current head, so repeatedly closing g_ring.next empties the ring.
    if (g_ring.next == nullptr) return;
    while (g_ring.next != &g_ring) log_close(g_ring.next);
}

int log_parse_mask(const char* text, const LogMaskName* table, int count, uint32_t* mask) {
    if (mask == nullptr) return -1;
    *mask = 0;
    if (text == nullptr) return -1;
    char names[2048];
    snprintf(names, sizeof names, "%s", text);
    // strtok_r would skip empty names; walk commas by hand so "a,,b" fails.
    for (char* cur = names;;) {
        char* comma = strchr(cur, ',');
        if (comma) *comma = '\0';
        // An empty name, as in "a,,b", ",a" or "a,", fails the whole parse.
        if (*cur == '\0') return -1;
        bool found = false;
        for (int i = 0; i < count; ++i) {
            if (table[i].name && strcmp(table[i].name, cur) == 0) {
                *mask |= table[i].bit;
                found = true;
                break;
            }
        }
        // On failure the mask keeps the bits of names already matched. With table
        // {"sql",1},{"net",2}, "sql,net" gives 3, while "sql,x" returns -1 with mask 1.
        if (!found) return -1;
        if (!comma) break;
        cur = comma + 1;
    }
    return 0;
}
