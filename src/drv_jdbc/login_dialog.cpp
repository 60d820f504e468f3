/*
 * Loads the login dialog's two functions and hands them out, with every step under one mutex: a
 * test override is returned as is; otherwise the library is opened once, from the test path or
 * else beside the driver and then by bare name, and its handle is cached. The functions are looked
 * up again on each load.
 */
#include "drv_jdbc/login_dialog.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "util/log.h"

namespace {

constexpr const char* kDialogLibrary = "libcorvask.so";

std::mutex g_dialogMutex;
void* g_dialogLib = nullptr;  // guarded by g_dialogMutex; never closed
std::string g_dialogPath;     // test override
LoginDialog g_override;
bool g_haveOverride = false;

void* OpenDialog(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* why = dlerror();
        LOG_AT(LOG_DEBUG, "dlopen %s: %s", path.c_str(), why != nullptr ? why : "");
    }
    return h;
}

// The directory of the shared object that holds this code (the driver).
std::string OwnDirectory() {
    Dl_info info{};
    // Asking dladdr about a function of this file names the shared object that holds it. Any
    // failure gives "", so the caller goes straight to the loader's search.
    if (dladdr(reinterpret_cast<void*>(&LoginDialogLoad), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    // The directory keeps its trailing slash, so "/opt/d/lib/drv.so" gives "/opt/d/lib/". A bare
    // file name gives "".
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

void LoginDialogUseLibrary(const char* path) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_dialogPath = path != nullptr ? path : "";
    // Dropping the cached handle makes the next LoginDialogLoad open the new path. The library
    // opened before stays loaded.
    g_dialogLib = nullptr;
}

void LoginDialogOverride(const LoginDialog* dialog) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_haveOverride = dialog != nullptr;
    g_override = dialog != nullptr ? *dialog : LoginDialog{};
}

bool LoginDialogLoad(LoginDialog* out) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    if (g_haveOverride) {
        *out = g_override;
        // An override counts only when both of its functions are set.
        return out->login != nullptr && out->release != nullptr;
    }
    if (g_dialogLib == nullptr) {
        if (!g_dialogPath.empty()) {
            g_dialogLib = OpenDialog(g_dialogPath);
        } else {
            std::string dir = OwnDirectory();
            if (!dir.empty()) g_dialogLib = OpenDialog(dir + kDialogLibrary);
            // A bare name lets dlopen search the loader's usual path.
            if (g_dialogLib == nullptr) g_dialogLib = OpenDialog(kDialogLibrary);
        }
    }
    if (g_dialogLib == nullptr) {
        LOG_AT(LOG_ERROR, "login dialog library %s cannot be loaded", kDialogLibrary);
        return false;
    }
    out->login = reinterpret_cast<QrxLoginFn>(dlsym(g_dialogLib, "QrxLOGIN"));
    out->release = reinterpret_cast<QrxLoginFreeFn>(dlsym(g_dialogLib, "QrxLOGIN_Free"));
    if (out->login == nullptr || out->release == nullptr) {
        LOG_AT(LOG_ERROR, "login dialog library %s lacks QrxLOGIN or QrxLOGIN_Free", kDialogLibrary);
        return false;
    }
    return true;
}
