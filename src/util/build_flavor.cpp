/*
 * Caches in an atomic, initially -1 for "unknown", whether the library holding this code exports
 * SQLConnectW but not SQLConnect. The first call detects and stores the answer, later calls reuse
 * it, and tests may force it.
 */
#include "util/build_flavor.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> g_unicode{-1};

int Detect() {
    Dl_info info{};
    // dladdr on one of this code's own functions names the shared object that contains it; any
    // failure counts as ANSI (0).
    if (dladdr(reinterpret_cast<void*>(&Detect), &info) == 0 || info.dli_fname == nullptr) return 0;
    void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr) return 0;
    bool wide = dlsym(self, "SQLConnectW") != nullptr && dlsym(self, "SQLConnect") == nullptr;
    dlclose(self);
    return wide ? 1 : 0;
}

}  // namespace

int BuildIsUnicode() {
    int v = g_unicode.load(std::memory_order_relaxed);
    if (v < 0) {
        v = Detect();
        g_unicode.store(v, std::memory_order_relaxed);
    }
    return v;
}

void BuildSetUnicode(int unicode) {
    g_unicode.store(unicode < 0 ? -1 : (unicode ? 1 : 0));
}
