/*
 * Allocation wrappers that log and throw std::bad_alloc instead of returning NULL, plus per-thread
 * error text and a temporary-file failure message that names the directory in use.
 */
#include "util/utalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win/system.h"
#include "util/log.h"

void* s_alloc(size_t count, size_t size) {
    // A zero count or size asks for one byte instead, so a NULL from calloc can only mean the
    // memory ran out.
    if (count == 0 || size == 0) count = size = 1;
    void* p = calloc(count, size);
    if (p == nullptr) {
        log_at(LOG_ERROR, __FILE__, __LINE__, "s_alloc: out of memory");
        throw std::bad_alloc();
    }
    return p;
}

void* s_realloc(void* ptr, size_t size) {
    // Size 0 is raised to 1 for the same reason. On failure realloc leaves ptr allocated and
    // unchanged.
    void* p = realloc(ptr, size == 0 ? 1 : size);
    if (p == nullptr) {
        log_at(LOG_ERROR, __FILE__, __LINE__, "s_realloc: out of memory");
        throw std::bad_alloc();
    }
    return p;
}

char* s_strdup(const char* s) {
    if (s == nullptr) return nullptr;
    size_t n = strlen(s) + 1;
    auto* p = static_cast<char*>(s_alloc(n, 1));
    memcpy(p, s, n);
    return p;
}

char* s_stpcpy(char* dst, const char* src) {
    return stpcpy(dst, src);
}

const char* s_strerror(int err) {
    thread_local char buf[128];
    if (err >= 0) {
        // strerror_r (GNU form) returns either a static text or buf.
        const char* t = strerror_r(err, buf, sizeof buf);
        // A text starting "Unknown error" falls through to the formatted text below.
        if (t != nullptr && strncmp(t, "Unknown error", 13) != 0) return t;
    }
    snprintf(buf, sizeof buf, "Unknown error %u", static_cast<unsigned>(err));
    return buf;
}

std::string s_tempfile_failure(const char* what, int err) {
    const char* env = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const bool named = env != nullptr && *env != '\0';
    return std::string(what) + " in " + win::TempDir() +
           (named ? " (TMPDIR): " : " (the default; set TMPDIR for another): ") + s_strerror(err);
}
