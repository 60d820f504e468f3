/*
 * Keeps a durable file for each XA branch a database has prepared or begun committing. Each file
 * sits in a per-user state folder and is named by a digest of the database key and the XID, so the
 * same pair always maps to the same file. xap_note writes or replaces the record, xap_held reads
 * its state, xap_drop removes it, and xap_list collects the XIDs recorded for one database. When
 * neither XDG_STATE_HOME nor HOME is an absolute path, no folder is found: xap_note returns false
 * and the others report nothing.
 */
#include "drv_jdbc/xa_prepared.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "util/md5.h"

namespace {

constexpr char kMagic[] = "tarvex-xa-prepared 1";
constexpr char kSuffix[] = ".xid";
constexpr char kPrepared[] = "prepared";
constexpr char kCommitting[] = "committing";

// Writes two lowercase digits per byte, high nibble first, so 0x3A becomes "3a".
std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

std::string Digest(const void* bytes, size_t n) {
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes, static_cast<uint32_t>(n));
    unsigned char d[16];
    md5_final(d, &ctx);
    return Hex(d, sizeof d);
}

std::string DatabaseKey(const char* database) {
    // A null database is digested as empty text, so NULL and "" share one key.
    return Digest(database != nullptr ? database : "", database != nullptr ? strlen(database) : 0);
}

// Each length is clamped to 0..kXidPartMax, so a gtrid_length of -5 counts as 0. The hex text
// never reaches past the data array.
size_t XidBytes(const XID& xid) {
    const auto part = [](int32_t n) {
        return static_cast<size_t>(n < 0 ? 0 : n > kXidPartMax ? kXidPartMax : n);
    };
    return part(xid.gtrid_length) + part(xid.bqual_length);
}

// "formatID gtrid_length bqual_length hex-data": one line.
std::string XidText(const XID& xid) {
    return std::to_string(xid.formatID) + " " + std::to_string(xid.gtrid_length) + " " +
           std::to_string(xid.bqual_length) + " " +
           Hex(reinterpret_cast<const unsigned char*>(xid.data), XidBytes(xid));
}

bool ParseXid(const std::string& line, XID* out) {
    std::istringstream in(line);
    XID x{};
    std::string data;
    if (!(in >> x.formatID >> x.gtrid_length >> x.bqual_length >> data)) return false;
    // gtrid must hold at least one byte and bqual may hold none. The hex must be exactly twice the
    // byte count, so lengths 3 and 2 need 10 digits.
    if (x.gtrid_length < 1 || x.gtrid_length > kXidPartMax || x.bqual_length < 0 ||
        x.bqual_length > kXidPartMax || data.size() != XidBytes(x) * 2)
        return false;
    for (size_t i = 0; i < data.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = data.substr(i, 2);
        const long v = strtol(byte.c_str(), &end, 16);
        // Both characters must be hex digits; strtol stopping early rejects the line.
        if (end != byte.c_str() + 2) return false;
        x.data[i / 2] = static_cast<char>(v);
    }
    *out = x;
    return true;
}

bool MakeFolder(const std::string& path) {
    std::string sofar;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        sofar += part + "/";
        // An absolute path yields an empty first part, so sofar starts as "/". Doubled slashes are
        // skipped too. Directories that already exist are accepted; new ones get mode 0700.
        if (part.empty()) continue;
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string Folder() {
    const char* state = getenv("XDG_STATE_HOME");
    // A relative value is ignored and the next source is tried.
    if (state != nullptr && *state == '/') return std::string(state) + "/tarvex/xa-prepared";
    const char* home = getenv("HOME");
    if (home != nullptr && *home == '/') return std::string(home) + "/.local/state/tarvex/xa-prepared";
    return {};
}

std::string RecordPath(const std::string& folder, const std::string& dbKey, const XID& xid) {
    // The newline keeps the database key and the XID text apart inside the digested key.
    const std::string key = dbKey + "\n" + XidText(xid);
    return folder + "/" + Digest(key.data(), key.size()) + kSuffix;
}

void SyncFolder(const std::string& folder) {
    // The fsync on the directory makes a rename or unlink of its entries durable. A folder that
    // cannot be opened is skipped silently.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

bool xap_note(const char* database, const XID& xid, XapRecord what) {
    const std::string folder = Folder();
    if (folder.empty() || !MakeFolder(folder)) return false;
    const std::string dbKey = DatabaseKey(database);
    const std::string path = RecordPath(folder, dbKey, xid);
    // Written whole under another name and then renamed: a reader never sees
    // half a record, and a crash leaves none or all of it.
    const std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(gettid());
    // The record has four lines: magic, database key, XID text and state.
    const std::string text = std::string(kMagic) + "\n" + dbKey + "\n" + XidText(xid) + "\n" +
                             (what == XapRecord::kCommitting ? kCommitting : kPrepared) + "\n";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write, a failed fsync or a failed close makes the note fail. The close runs in every
    // case.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // The temporary file is removed on any failure, so no stray ".tmp" file is left behind.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        (void)unlink(temp.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

void xap_drop(const char* database, const XID& xid) {
    const std::string folder = Folder();
    if (folder.empty()) return;
    // The folder is synced only when a file was actually removed; a missing record is ignored.
    if (unlink(RecordPath(folder, DatabaseKey(database), xid).c_str()) == 0) SyncFolder(folder);
}

XapRecord xap_held(const char* database, const XID& xid) {
    const std::string folder = Folder();
    if (folder.empty()) return XapRecord::kNone;
    std::ifstream in(RecordPath(folder, DatabaseKey(database), xid));
    if (!in) return XapRecord::kNone;
    // The fourth line says how far the branch got.
    std::string line, state;
    // The last line read, up to the fourth, becomes the state. A shorter file leaves an earlier
    // line there.
    for (int i = 0; i < 4 && std::getline(in, line); ++i) state = line;
    // Any state other than "committing", a truncated file included, reads as prepared.
    return state == kCommitting ? XapRecord::kCommitting : XapRecord::kPrepared;
}

std::vector<XID> xap_list(const char* database) {
    std::vector<XID> found;
    const std::string folder = Folder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) return found;
    const std::string dbKey = DatabaseKey(database);
    constexpr size_t kSuffixLen = sizeof kSuffix - 1;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Names must end in ".xid" with something before it. This skips "." and ".." and the
        // ".xid.tmp…" files xap_note writes first.
        if (name.size() <= kSuffixLen || name.compare(name.size() - kSuffixLen, kSuffixLen, kSuffix) != 0)
            continue;
        std::ifstream in(folder + "/" + name);
        std::string magic, key, line;
        XID x{};
        // Files with the wrong magic, another database's key or a malformed XID line are skipped.
        // The state line is not read, so branches in both states are listed.
        if (std::getline(in, magic) && magic == kMagic && std::getline(in, key) && key == dbKey &&
            std::getline(in, line) && ParseXid(line, &x))
            found.push_back(x);
    }
    closedir(dir);
    return found;
}
