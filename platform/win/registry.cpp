#include "platform/win/registry.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>

namespace win {

namespace {

const char* HivePrefix(Hive h) {
    return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Walks the file; calls onEntry(section, name, value) for each value and
// onSection(section) for each header. Stops when a callback returns true.
template <typename Fn>
bool ScanFile(const std::string& path, Fn&& fn) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line, section;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            if (fn(section, nullptr, nullptr)) return true;
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string name = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (fn(section, &name, &value)) return true;
    }
    return false;
}

}  // namespace

std::string RegistryFile(Hive hive) {
    if (const char* one = getenv("QRX_REGISTRY"); one != nullptr && *one) return one;
    if (hive == Hive::LocalMachine) return "/etc/kestrane/registry.ini";
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.kestrane/registry.ini";
}

bool RegGetString(Hive hive, const std::string& keyPath, const std::string& valueName, std::string* out) {
    std::string want = std::string(HivePrefix(hive)) + keyPath;
    bool found = false;
    ScanFile(RegistryFile(hive),
             [&](const std::string& sec, const std::string* name, const std::string* value) {
                 if (name == nullptr || !SameName(sec, want) || !SameName(*name, valueName)) return false;
                 if (out) *out = *value;
                 found = true;
                 return true;
             });
    return found;
}

bool RegKeyExists(Hive hive, const std::string& keyPath) {
    std::string want = std::string(HivePrefix(hive)) + keyPath;
    return ScanFile(RegistryFile(hive), [&](const std::string& sec, const std::string*, const std::string*) {
        return SameName(sec, want);
    });
}

}  // namespace win
