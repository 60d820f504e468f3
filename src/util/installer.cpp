/*
 * Binds the installer library lazily and forwards calls to it by symbol name. LoadInstallerDll
 * opens the library under a mutex and publishes the handle through an atomic, so GetInstallerProc
 * can read it without locking and only falls back to loading when it is unset. Each wrapper
 * resolves its function on every call and returns 0 when it cannot. Messages come from
 * GetInstallerProc, while the config-mode wrappers resolve through dlsym directly and stay silent.
 */
#include "util/installer.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/log.h"

namespace {

constexpr const char* kInstallerLibrary = "libodbcinst.so.2";
constexpr const char* kInstallerCaption = "ODBC Installer Error";

std::mutex g_loadMutex;
// Read without the mutex on the fast path of GetInstallerProc; written only while g_loadMutex is
// held.
std::atomic<void*> g_installer{nullptr};
std::string g_libraryName = kInstallerLibrary;  // guarded by g_loadMutex

using GetProfileFn = int (*)(const char*, const char*, const char*, char*, int, const char*);
using GetProfileWFn = int (*)(const SQLWCHAR*, const SQLWCHAR*, const SQLWCHAR*, SQLWCHAR*, int,
                              const SQLWCHAR*);
using GetConfigModeFn = int (*)(uint16_t*);
using SetConfigModeFn = int (*)(uint16_t);
using ReadFileDsnFn = int (*)(const char*, const char*, const char*, char*, uint16_t, uint16_t*);
using ReadFileDsnWFn = int (*)(const SQLWCHAR*, const SQLWCHAR*, const SQLWCHAR*, SQLWCHAR*, uint16_t,
                               uint16_t*);

// The installer's message boxes have no owner window, so they are always
// shown: here a line on standard error and an error line in the log.
void ShowInstallerMessage(const char* text) {
    fprintf(stderr, "%s: %s\n", kInstallerCaption, text);
    LOG_AT(LOG_ERROR, "%s: %s", kInstallerCaption, text);
}

std::string ExecutablePath() {
    char path[PATH_MAX + 1];
    // readlink does not NUL-terminate, and reading at most PATH_MAX bytes leaves index n free for
    // the terminator. Any failure gives an empty path in the message.
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

std::string LibraryPath(void* handle) {
    // The loader's link map names the file that was actually opened; the result is empty when the
    // handle or its name cannot be found.
    struct link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr)
        return "";
    return map->l_name;
}

}  // namespace

void InstallerUseLibrary(const char* name) {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    g_libraryName = name != nullptr ? name : kInstallerLibrary;
    // The old handle is only forgotten: code of that library may still be
    // running on another thread, and the installer is never unloaded anyway.
    g_installer.store(nullptr);
}

void* LoadInstallerDll() {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    // Checked again under the lock: two threads that both saw no handle in GetInstallerProc
    // serialize here, and the second returns the handle the first stored instead of opening the
    // library again.
    void* handle = g_installer.load();
    if (handle != nullptr) return handle;
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so later loads do not
    // resolve against them; RTLD_NOW resolves everything at open time.
    handle = dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        // Only a debug line here: callers decide whether the failure deserves a message.
        LOG_AT(LOG_DEBUG, "dlopen %s: %s", g_libraryName.c_str(), why != nullptr ? why : "");
        return nullptr;
    }
    g_installer.store(handle);
    return handle;
}

void* GetInstallerProc(const char* name) {
    void* handle = g_installer.load();
    if (handle == nullptr) {
        handle = LoadInstallerDll();
        if (handle == nullptr) {
            ShowInstallerMessage("The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.");
            return nullptr;
        }
    }
    // The symbol is looked up on every call and no address is cached, so a handle replaced through
    // InstallerUseLibrary takes effect at once.
    void* proc = dlsym(handle, name);
    if (proc != nullptr) return proc;
    std::string exe = ExecutablePath();
    std::string lib = LibraryPath(handle);
    char text[1024];
    // Text longer than the buffer is cut by snprintf, which still ends it with a NUL.
    snprintf(
        text, sizeof text,
        "The program %s, or one of its DLLs attempted to call the function %s which is not supported in the "
        "loaded ODBC installer DLL (%s).  Press OK to proceed.",
        exe.c_str(), name, lib.c_str());
    ShowInstallerMessage(text);
    return nullptr;
}

int InstGetPrivateProfileString(const char* section, const char* entry, const char* defaultValue,
                                char* buffer, int bufferSize, const char* fileName) {
    auto fn = reinterpret_cast<GetProfileFn>(GetInstallerProc("SQLGetPrivateProfileString"));
    return fn != nullptr ? fn(section, entry, defaultValue, buffer, bufferSize, fileName) : 0;
}

int InstGetPrivateProfileStringW(const SQLWCHAR* section, const SQLWCHAR* entry, const SQLWCHAR* defaultValue,
                                 SQLWCHAR* buffer, int bufferSize, const SQLWCHAR* fileName) {
    auto fn = reinterpret_cast<GetProfileWFn>(GetInstallerProc("SQLGetPrivateProfileStringW"));
    return fn != nullptr ? fn(section, entry, defaultValue, buffer, bufferSize, fileName) : 0;
}

int InstReadFileDSN(const char* fileName, const char* appName, const char* keyName, char* buffer,
                    uint16_t bufferSize, uint16_t* outLength) {
    auto fn = reinterpret_cast<ReadFileDsnFn>(GetInstallerProc("SQLReadFileDSN"));
    return fn != nullptr ? fn(fileName, appName, keyName, buffer, bufferSize, outLength) : 0;
}

int InstReadFileDSNW(const SQLWCHAR* fileName, const SQLWCHAR* appName, const SQLWCHAR* keyName,
                     SQLWCHAR* buffer, uint16_t bufferSize, uint16_t* outLength) {
    auto fn = reinterpret_cast<ReadFileDsnWFn>(GetInstallerProc("SQLReadFileDSNW"));
    return fn != nullptr ? fn(fileName, appName, keyName, buffer, bufferSize, outLength) : 0;
}

bool InstGetConfigMode(uint16_t* mode) {
    // Uses LoadInstallerDll rather than GetInstallerProc, so a missing library or function yields
    // false with at most a debug line and no message.
    void* handle = LoadInstallerDll();
    auto fn =
        handle != nullptr ? reinterpret_cast<GetConfigModeFn>(dlsym(handle, "SQLGetConfigMode")) : nullptr;
    return fn != nullptr && fn(mode) != 0;
}

bool InstSetConfigMode(uint16_t mode) {
    void* handle = LoadInstallerDll();
    auto fn =
        handle != nullptr ? reinterpret_cast<SetConfigModeFn>(dlsym(handle, "SQLSetConfigMode")) : nullptr;
    return fn != nullptr && fn(mode) != 0;
}
