/*
 * Keys cached configuration values to the observed state of the files they come from. TakeSnapshot
 * stats each path (or its folder when the path is missing) and marks the snapshot unsettled when
 * anything changed within the settle time or could not be stat'ed. IniValueCache::Get starts a new
 * pass whenever the snapshot differs, calls the reader outside its lock, and keeps only settled
 * reads of the current pass.
 */
#include "util/ini_cache.h"

#include <string.h>
#include <sys/stat.h>

#include <ctime>

namespace inicache {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t Ns(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Examples: "odbc.ini" gives ".", "/odbc.ini" gives "/", "/etc/odbc.ini" gives "/etc".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void Wipe(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
}

}  // namespace

Snapshot TakeSnapshot(const std::vector<std::string>& paths, uint16_t configMode, bool usable,
                      int64_t settleSeconds) {
    Snapshot snap;
    snap.configMode = configMode;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // With now at 100 s and settleSeconds 2, the cutoff is 98 s in nanoseconds, so a file changed
    // at 99 s keeps the snapshot unsettled.
    const int64_t settledBefore = Ns(now) - settleSeconds * kNsPerSecond;
    bool settled = usable;
    for (const std::string& path : paths) {
        FileState f;
        f.path = path;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            f.present = true;
            f.device = st.st_dev;
            f.inode = st.st_ino;
            f.size = st.st_size;
            f.modifiedNs = Ns(st.st_mtim);
            f.changedNs = Ns(st.st_ctim);
        } else if (stat(Folder(path).c_str(), &st) == 0) {
            // A file removed or not yet written changes its folder.
            f.changedNs = Ns(st.st_ctim);
        } else {
            settled = false;
        }
        if (f.changedNs >= settledBefore) settled = false;
        snap.files.push_back(std::move(f));
    }
    snap.settled = settled;
    return snap;
}

IniValueCache::~IniValueCache() {
    ForgetLocked();
}

void IniValueCache::ForgetLocked() {
    // Values may be passwords.
    for (auto& [key, value] : values_) Wipe(&value);
    values_.clear();
}

std::string IniValueCache::Get(const Snapshot& now, const std::string& key,
                               const std::function<std::string(uint64_t pass)>& read) {
    uint64_t pass = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Settling starts a pass too: what the installer answered while the
        // files were young may predate a write their times do not show.
        if (now.files != files_ || now.configMode != configMode_ || (now.settled && !settled_)) {
            ForgetLocked();
            files_ = now.files;
            configMode_ = now.configMode;
            settled_ = now.settled;
            ++pass_;
        }
        if (auto it = values_.find(key); it != values_.end()) return it->second;
        pass = pass_;
    }
    std::string value = read(pass);
    if (!now.settled) return value;
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread started a new pass while read ran, so this value may come from files that no
    // longer stand; it is returned but not kept.
    if (pass != pass_) return value;
    // All entries are wiped, not just one, and then this value is kept.
    if (values_.size() >= kMaxEntries) ForgetLocked();
    values_[key] = value;
    return value;
}

}  // namespace inicache
