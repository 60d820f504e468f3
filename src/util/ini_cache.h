// A per-process cache of odbc.ini values read through the installer.
//
// Every connect reads some thirty entries of its data source, and the
// installer re-reads its files for them. The cache keeps each value it was
// given for as long as the files the installer consults for odbc.ini stand
// as they stood (device, inode, size, modification and change time, present
// or not) and the installer's configuration mode is the same.
//
// unixODBC's installer remembers its answers too, and not only for the 20
// seconds it means to: a stale answer goes only when a later call happens to
// clear it, one per call, so it can outlive any wait. An answer is only ever
// reused for a call with the same default text, so every read is told a
// pass number to build its default from: a new pass starts whenever the
// files or the mode change, and the values kept come from a pass of their
// own, so none of them is an answer the installer gave before.
//
// File times can be as coarse as two seconds, and a write within the same
// tick as the one before, at the same size, leaves them as they were. A
// value is therefore kept only when every file consulted (or, for a missing
// file, its folder) last changed longer ago than that; until then every
// read goes to the installer.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace inicache {

// What identifies one file's content without reading it.
struct FileState {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;  // of the file, or of its folder when the file is missing
    bool operator==(const FileState&) const = default;
};

// The files and the installer's mode as one batch of reads finds them.
struct Snapshot {
    std::vector<FileState> files;
    uint16_t configMode = 0;
    // Whether values read now may be kept: everything changed long enough ago.
    bool settled = false;
};

// Takes the state of `paths` now; values read under it are kept only when
// each changed more than `settleSeconds` ago. `usable` false (no installer
// mode to key on) makes a snapshot under which nothing is kept.
Snapshot TakeSnapshot(const std::vector<std::string>& paths, uint16_t configMode, bool usable,
                      int64_t settleSeconds);

class IniValueCache {
  public:
    // Entries kept at most; past it the cache starts over, so a process that
    // names ever new sections does not grow without end.
    static constexpr size_t kMaxEntries = 4096;

    IniValueCache() = default;
    IniValueCache(const IniValueCache&) = delete;
    IniValueCache& operator=(const IniValueCache&) = delete;
    ~IniValueCache();

    // The value kept for `key` under `now`, else what `read` gives for the
    // current pass (kept when `now` is settled). `read` runs without the
    // cache's lock.
    std::string Get(const Snapshot& now, const std::string& key,
                    const std::function<std::string(uint64_t pass)>& read);

  private:
    void ForgetLocked();

    std::mutex mutex_;
    std::vector<FileState> files_;  // the files the kept values were read from
    uint16_t configMode_ = 0;
    bool settled_ = false;  // whether the current pass reads settled files
    uint64_t pass_ = 0;
    std::unordered_map<std::string, std::string> values_;
};

}  // namespace inicache
