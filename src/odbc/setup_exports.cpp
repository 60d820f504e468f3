// Setup exports and the legacy entry points.
#include <cstdio>
#include <cstring>

#include "odbc/layer.h"

#define TV_EXPORT extern "C" __attribute__((visibility("default")))

// Copies driver string 204 into the caller's buffer, truncated to size-1 characters and NUL-ended;
// a null buffer or non-positive size writes nothing, and 1 is returned either way.
TV_EXPORT int GetSetupDatabase(char* buf, int size) noexcept {
    if (buf != nullptr && size > 0) snprintf(buf, static_cast<size_t>(size), "%s", LoadDriverString(204));
    return 1;
}

// Builds a registry key path from a fixed prefix and at most 128 characters of the same driver
// string, truncated to the buffer.
TV_EXPORT int GetSetupRegistry(char* buf, int size) noexcept {
    if (buf != nullptr && size > 0)
        snprintf(buf, static_cast<size_t>(size), "SOFTWARE\\Kestrane Software\\%.128s",
                 LoadDriverString(204));
    return 1;
}

TV_EXPORT int LibMain(void*, int, int, void*) noexcept {
    return DriverStartup();
}

TV_EXPORT int WEP(int) noexcept {
    DriverShutdown();
    return 1;
}
