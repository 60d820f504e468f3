/*
 * Supplies Linux versions of the process, user, library and file services. Names come from /proc
 * and the password database, dynamic loading maps to dlopen and dlsym, and the two file helpers
 * open without blocking and with close-on-exec set.
 */
#include "platform/win/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace win {

std::string ProgramName() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg0;
    // The arguments in cmdline are NUL-separated, so this reads argv[0]. If the file cannot be
    // read, the result is empty.
    std::getline(in, arg0, '\0');
    size_t slash = arg0.find_last_of('/');
    // For example, "/usr/bin/isql" gives "isql".
    return slash == std::string::npos ? arg0 : arg0.substr(slash + 1);
}

namespace {
bool PasswdEntry(std::string* name, std::string* home) {
    long sz = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit, so a fixed 16384-byte buffer is used instead.
    std::vector<char> buf(sz > 0 ? size_t(sz) : 16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    // A null res with a zero return means the user id has no entry.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) != 0 || res == nullptr) return false;
    if (name) *name = pw.pw_name ? pw.pw_name : "";
    if (home) *home = pw.pw_dir ? pw.pw_dir : "";
    return true;
}
}  // namespace

std::string UserName() {
    std::string name;
    PasswdEntry(&name, nullptr);
    return name;
}

std::string HomeDirectory() {
    // An empty HOME counts as unset.
    if (const char* h = getenv("HOME"); h != nullptr && *h) return h;
    std::string home;
    PasswdEntry(nullptr, &home);
    return home;
}

void MessageBox(uintptr_t owner, const char* caption, const char* text) {
    if (owner == 0) return;
    fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

void* LoadLibrary(const char* name) {
    // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here rather than at
    // the first call. RTLD_LOCAL keeps the library's symbols from resolving libraries loaded
    // later.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* lib, const char* symbol) {
    return lib ? dlsym(lib, symbol) : nullptr;
}

const char* TempDir() {
    const char* dir = getenv("TMPDIR");
    return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

int OpenTempFile() {
    const char* dir = TempDir();
    // O_TMPFILE needs support from the filesystem; when it fails, the named-file path below is
    // used.
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string tmpl = std::string(dir) + "/tarvexXXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Once unlinked, the file has no name, and it lives only as long as its descriptor.
    unlink(path.data());
    return fd;
}

int OpenRegularFile(const char* path, int flags, unsigned mode) {
    if (path == nullptr) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer. O_NOCTTY keeps a terminal from
    // becoming the controlling terminal.
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    // Blocking mode is restored so later reads behave normally.
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace win
