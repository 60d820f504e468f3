/*
 * Reads the ini-file registry. ScanFile streams one file byte by byte into lines, remembers the
 * latest section header and hands each header and each name=value entry to a callback until the
 * callback returns true. RegGetString and RegKeyExists build the full section name from the hive
 * prefix and the key path, then match sections and names without regard to case.
 * RegistryFileTrouble rescans with a callback that never stops, to report why a file gave nothing
 * or only part of its contents.
 */
#include "platform/win/registry.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/win/system.h"

namespace win {

namespace {

const char* HivePrefix(Hive h) {
    return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    // For example, "  a b \r" gives b=2 and e=4, so the result is "a b".
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Longer lines are no registry entries of ours: they are skipped whole,
// never cut into a shorter value, and the scan holds no more than this.
constexpr size_t kMaxLine = 32768;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Walks the file; calls fn(section, name, value) for each value and
// fn(section, nullptr, nullptr) for each header. Stops when a callback
// returns true (Scan::Found).
enum class Scan { Found, Ended, NotRead, LongLine };

template <typename Fn>
Scan ScanFile(const std::string& path, Fn&& fn) {
    // OpenRegularFile refuses FIFOs and devices, so reading here cannot hang on them.
    int fd = OpenRegularFile(path.c_str(), O_RDONLY);
    if (fd < 0) return Scan::NotRead;
    std::unique_ptr<FILE, FileCloser> in(fdopen(fd, "r"));
    // fdopen does not take the descriptor when it fails, so it is closed here. On success, fclose
    // in FileCloser closes it.
    if (!in) {
        close(fd);
        return Scan::NotRead;
    }
    Scan end = Scan::Ended;
    std::string line, section;
    bool tooLong = false;
    auto take = [&]() {
        std::string t = Trim(line);
        line.clear();
        // An overlong line is dropped whole, even if its first bytes look like an entry. LongLine
        // is the result only if no callback stops the scan.
        if (tooLong) {
            tooLong = false;
            end = Scan::LongLine;
            return false;
        }
        if (t.empty() || t[0] == ';' || t[0] == '#') return false;
        // "[]" gives an empty section name. A line like "[x" is not a header, and with no '=' it
        // is ignored.
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            return fn(section, nullptr, nullptr);
        }
        // The split is at the first '=', so values may contain '='. For example, "Key = a=b" gives
        // name "Key" and value "a=b".
        size_t eq = t.find('=');
        if (eq == std::string::npos) return false;
        std::string name = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        return fn(section, &name, &value);
    };
    for (int c; (c = getc(in.get())) != EOF;) {
        if (c == '\n') {
            if (take()) return Scan::Found;
        } else if (line.size() < kMaxLine) {
            line += static_cast<char>(c);
        } else {
            tooLong = true;
        }
    }
    // This handles a final line that has no trailing newline.
    if ((!line.empty() || tooLong) && take()) return Scan::Found;
    return end;
}

}  // namespace

std::string RegistryFile(Hive hive) {
    // A non-empty QRX_REGISTRY replaces both hive files, so both hives read the same file.
    if (const char* one = getenv("QRX_REGISTRY"); one != nullptr && *one) return one;
    if (hive == Hive::LocalMachine) return "/etc/kestrane/registry.ini";
    const char* home = getenv("HOME");
    // With HOME unset, the path becomes "/.kestrane/registry.ini".
    return std::string(home ? home : "") + "/.kestrane/registry.ini";
}

bool RegGetString(Hive hive, const std::string& keyPath, const std::string& valueName, std::string* out) {
    std::string want = std::string(HivePrefix(hive)) + keyPath;
    bool found = false;
    (void)ScanFile(RegistryFile(hive),
                   [&](const std::string& sec, const std::string* name, const std::string* value) {
                       // Headers pass nullptr names and are skipped. The first matching entry
                       // stops the scan, so an earlier duplicate wins over a later one, even
                       // across repeated sections.
                       if (name == nullptr || !SameName(sec, want) || !SameName(*name, valueName))
                           return false;
                       if (out) *out = *value;
                       found = true;
                       return true;
                   });
    return found;
}

bool RegKeyExists(Hive hive, const std::string& keyPath) {
    std::string want = std::string(HivePrefix(hive)) + keyPath;
    // This stops at the first header whose name matches; any entry beneath such a header would
    // match as well.
    return ScanFile(RegistryFile(hive), [&](const std::string& sec, const std::string*, const std::string*) {
               return SameName(sec, want);
           }) == Scan::Found;
}

std::string RegistryFileTrouble(const std::string& file) {
    struct stat st {};
    // stat follows symbolic links, so a link to a missing file reports "does not exist".
    if (stat(file.c_str(), &st) != 0) return "does not exist";
    switch (
        ScanFile(file, [](const std::string&, const std::string*, const std::string*) { return false; })) {
        case Scan::NotRead:
            // A regular file that still gives NotRead failed for another reason, such as
            // permissions.
            return S_ISREG(st.st_mode) ? "cannot be read" : "is not a regular file and was not read";
        case Scan::LongLine:
            return "has lines longer than " + std::to_string(kMaxLine) + " bytes, which were skipped";
        default:
            return "";
    }
}

}  // namespace win
