#include "drv_jdbc/conn_keywords.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/login_dialog.h"
#include "util/conn_mask.h"
#include "util/ini_cache.h"
#include "util/installer.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text.h"

const ConnKeyword ConnKeywordTable[kConnKeywordCount] = {
#define TV_CONN_KEYWORD(keyword, iniName, shownInTrace, maxLength) \
    {#keyword, iniName, shownInTrace, maxLength},
#include "drv_jdbc/conn_keywords.def"
#undef TV_CONN_KEYWORD
};

namespace {

// Room for a value read through the installer; odbc.ini values are cut to
// the row's maximum afterwards, never by the read itself.
constexpr int kIniReadChars = 1024;

void FreeSecret(char* s) {
    if (s == nullptr) return;
    explicit_bzero(s, strlen(s));
    free(s);
}

void FreeSecret(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
    s->clear();
}

char* CopyText(const char* s, size_t n) {
    char* out = static_cast<char*>(malloc(n + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

char* CopyText(const char* s) {
    return CopyText(s != nullptr ? s : "", s != nullptr ? strlen(s) : 0);
}

// Cuts a UTF-8 text to at most `maxBytes`, never inside a character.
void CutText(char* s, size_t maxBytes) {
    const size_t length = strlen(s);
    const size_t n = utf8_cut_length(s, length, maxBytes);
    if (n == length) return;
    explicit_bzero(s + n, length - n);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void SetValue(ConnKeywordValues* v, int row, char* text) {
    FreeSecret(v->value[row]);
    v->value[row] = text;
}

int FindKeyword(const char* key, size_t n) {
    for (int row = 0; row < kConnKeywordCount; ++row) {
        const char* kw = ConnKeywordTable[row].keyword;
        if (strlen(kw) == n && strncasecmp(kw, key, n) == 0) return row;
    }
    return -1;
}

// The text inside a value's enclosing braces with each "}}" of that level
// turned back into '}' (braces nested inside it are kept as they are); by
// ODBC's plain rule (ConnClosingBrace), every "}}".
void Unescape(char* text, bool plain) {
    int depth = 0;
    char* w = text;
    for (const char* r = text; *r != '\0'; ++r) {
        if (*r == '{' && !plain) {
            ++depth;
        } else if (*r == '}') {
            if (depth > 0)
                --depth;
            else if (r[1] == '}')
                ++r;
        }
        *w++ = *r;
    }
    *w = '\0';
}

// Keywords that reach the driver without being its own: unixODBC passes
// SAVEFILE and its DMEnvAttr, DMConnAttr and DMStmtAttr on, and the output
// connection string this driver builds for DRIVER= ends with "Server".
bool PassedOnByOthers(const char* key, size_t n) {
    static const char* const kOthers[] = {"SAVEFILE", "DMEnvAttr", "DMConnAttr", "DMStmtAttr", "Server"};
    for (const char* other : kOthers)
        if (strlen(other) == n && strncasecmp(other, key, n) == 0) return true;
    return false;
}

// Keys the parser takes from a connection string: what follows an unbraced
// password up to the next of them is masked with it in traces.
bool IsTakenKey(const char* key, size_t n) {
    return FindKeyword(key, n) >= 0 || PassedOnByOthers(key, n);
}

// The warning for a segment that names no keyword. After a value written
// without braces, the segment is most likely the rest of that value, cut off
// at its ';': after PWD it is part of a password and is not shown.
void NoteUnknown(ConnKeywordValues* v, const char* key, size_t n, int afterBare) {
    constexpr size_t kShown = 128;
    std::string text;
    if (afterBare == KW_PWD) {
        text =
            "Text after the PWD value in the connection string ignored (a value that holds ';' must be "
            "written in braces: PWD={...})";
    } else {
        const size_t shown = utf8_cut_length(key, n, kShown);
        text = "Unknown keyword [" + std::string(key, shown) + (shown < n ? "..." : "") +
               "] in the connection string: ignored";
        if (afterBare == KW_URL)
            text += " (a URL value that holds ';' must be written in braces: URL={name=value;name=value})";
    }
    v->unknown.push_back(std::move(text));
}

// One segment "key=value": keywords are matched with surrounding blanks
// dropped; the value keeps its blanks, and one enclosing pair of braces
// around the whole value is removed. *afterBare is the row of the last
// keyword whose value had no braces (-1: none).
void TakeSegment(ConnKeywordValues* v, const char* seg, size_t n, int* afterBare) {
    const char* eq = static_cast<const char*>(memchr(seg, '=', n));
    const char* k = seg;
    const char* kend = eq != nullptr ? eq : seg + n;
    while (k < kend && IsBlank(*k)) ++k;
    while (kend > k && IsBlank(kend[-1])) --kend;
    const auto klen = static_cast<size_t>(kend - k);
    if (eq == nullptr && klen == 0) return;  // an empty segment: ";;" or a trailing ';'
    int row = eq != nullptr ? FindKeyword(k, klen) : -1;
    if (row < 0) {
        if (!PassedOnByOthers(k, klen)) NoteUnknown(v, k, klen, *afterBare);
        return;
    }
    const char* val = eq + 1;
    size_t vlen = n - static_cast<size_t>(val - seg);
    char* copy = nullptr;
    bool plain = false;
    const size_t close = vlen > 0 && val[0] == '{' ? ConnClosingBrace(val, vlen, &plain) : 0;
    if (close == std::string::npos) {
        if (v->unclosed == nullptr) v->unclosed = ConnKeywordTable[row].keyword;
        return;
    }
    // More than blanks after the closing brace: a '}' meant as part of the
    // value ended it early, and what followed it would be read as keywords.
    for (size_t i = close + 1; close > 0 && i < vlen; ++i) {
        if (IsBlank(val[i])) continue;
        if (v->afterBrace == nullptr) v->afterBrace = ConnKeywordTable[row].keyword;
        return;
    }
    const bool braced = vlen >= 2 && close == vlen - 1;
    *afterBare = braced ? -1 : row;
    // ODBC: a keyword given twice takes its first value.
    if (v->supplied[row]) return;
    if (braced) {
        copy = CopyText(val + 1, vlen - 2);
        if (copy == nullptr) return;
        Unescape(copy, plain);
    } else {
        copy = CopyText(val, vlen);
        if (copy == nullptr) return;
    }
    SetValue(v, row, copy);
    v->supplied[row] = 1;
}

bool NonEmpty(const char* s) {
    return s != nullptr && *s != '\0';
}

// The default text a read of `pass` gives the installer: the installer
// reuses an answer only for the same default, so a new pass reads the files.
std::string IniPassDefault(uint64_t pass) {
    return "\x1ftarvex pass " + std::to_string(pass);
}

// Reads `entry` of `section` in odbc.ini through the installer ('W': its
// wide call), as UTF-8 text; a missing entry reads as empty. `tag` tells
// reads in another configuration mode apart (the installer would give a
// read with the same default the answer it gave before).
std::string ReadIniText(const char* section, const char* entry, char mode, uint64_t pass,
                        const char* tag = "") {
    const std::string def = IniPassDefault(pass) + tag;
    std::vector<char> buf(kIniReadChars * 4 + 1, '\0');
    if (mode == 'W') {
        SQLWCHAR* wsec = utf8_to_utf16_dup(section);
        SQLWCHAR wentry[128];
        SQLWCHAR wdef[48];
        SQLWCHAR wfile[16];
        utf8_to_utf16_copy(wentry, entry, 128);
        utf8_to_utf16_copy(wdef, def.c_str(), 48);
        utf8_to_utf16_copy(wfile, "odbc.ini", 16);
        std::vector<SQLWCHAR> wbuf(kIniReadChars + 1, 0);
        if (wsec != nullptr) {
            InstGetPrivateProfileStringW(wsec, wentry, wdef, wbuf.data(), kIniReadChars, wfile);
            wbuf[kIniReadChars] = 0;
            utf16_to_utf8_buf(wbuf.data(), buf.data(), static_cast<int64_t>(buf.size()) - 1);
            explicit_bzero(wbuf.data(), wbuf.size() * sizeof(SQLWCHAR));
        }
        free(wsec);
    } else {
        InstGetPrivateProfileString(section, entry, def.c_str(), buf.data(), kIniReadChars, "odbc.ini");
        buf[kIniReadChars] = '\0';
    }
    std::string text = def == buf.data() ? std::string() : std::string(buf.data());
    explicit_bzero(buf.data(), buf.size());
    return text;
}

// The installer's configuration mode is the process's: while a read here
// changes it, no other read of this driver's runs.
std::shared_mutex& ConfigModeLock() {
    static std::shared_mutex lock;
    return lock;
}

// unixODBC's installer, in its default mode (user and system data sources),
// passes over a user odbc.ini it cannot open for appending (a read-only
// file, or one in a read-only folder or mount): every entry of a data
// source there reads as empty, though the Driver Manager found the driver
// in it, reading the user's file alone, then the system's. `read(tag)`
// reads and says whether it found anything; when it found nothing in that
// default mode, it reads as the Driver Manager did, and the mode is
// restored.
void ReadAsTheDriverManager(const std::function<bool(const char* tag)>& read) {
    {
        std::shared_lock<std::shared_mutex> g(ConfigModeLock());
        if (read("")) return;
    }
    std::unique_lock<std::shared_mutex> g(ConfigModeLock());
    uint16_t was = 0;
    // The installer's ODBC_BOTH_DSN, ODBC_USER_DSN and ODBC_SYSTEM_DSN.
    constexpr uint16_t kBoth = 0, kUser = 1, kSystem = 2;
    if (!InstGetConfigMode(&was) || was != kBoth) return;
    const std::pair<uint16_t, const char*> modes[] = {{kUser, " user"}, {kSystem, " system"}};
    for (const auto& [only, tag] : modes)
        if (!InstSetConfigMode(only) || read(tag)) break;
    (void)InstSetConfigMode(was);
}

// File times as coarse as two seconds (FAT), with the clock's tick on top.
constexpr int64_t kFileTimesSettleSeconds = 3;

inicache::IniValueCache& TheIniCache() {
    static inicache::IniValueCache cache;
    return cache;
}

// The user's odbc.ini as this driver names it: ODBCINI, else .odbc.ini in HOME.
std::string UserIniFile() {
    if (const char* user = getenv("ODBCINI"); NonEmpty(user)) return user;
    if (const char* home = getenv("HOME"); NonEmpty(home)) return std::string(home) + "/.odbc.ini";
    return "";
}

std::string SystemIniFile() {
    const char* sys = getenv("ODBCSYSINI");
    return std::string(NonEmpty(sys) ? sys : "/etc") + "/odbc.ini";
}

// The home folder the password database gives this process's user, looked
// up once per user.
std::string PasswordHome() {
    static std::mutex mutex;
    static uid_t knownUid = static_cast<uid_t>(-1);
    static std::string knownHome;
    std::lock_guard<std::mutex> lock(mutex);
    const uid_t uid = getuid();
    if (uid != knownUid) {
        std::vector<char> buf(4096);
        passwd pw{};
        passwd* found = nullptr;
        const bool ok = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
        knownHome = ok && NonEmpty(found->pw_dir) ? found->pw_dir : "";
        knownUid = uid;
    }
    return knownHome;
}

// The files whose change ends what the cache kept. Without ODBCINI,
// unixODBC takes the home folder from the password database, not HOME:
// both are watched.
inicache::Snapshot IniFilesNow() {
    std::vector<std::string> paths;
    if (std::string user = UserIniFile(); !user.empty()) paths.push_back(std::move(user));
    if (!NonEmpty(getenv("ODBCINI"))) {
        if (std::string home = PasswordHome(); !home.empty()) paths.push_back(home + "/.odbc.ini");
    }
    paths.push_back(SystemIniFile());
    uint16_t configMode = 0;
    const bool usable = InstGetConfigMode(&configMode);
    return inicache::TakeSnapshot(paths, configMode, usable, kFileTimesSettleSeconds);
}

// Reads `entry` of `section` in odbc.ini into a new value (empty when
// missing), cut to maxBytes.
char* ReadIniValue(const inicache::Snapshot& files, const char* section, const char* entry, size_t maxBytes,
                   char mode) {
    std::string key;
    key.append(1, mode).append(section).append(1, '\0').append(entry);
    std::string text = TheIniCache().Get(files, key, [&](uint64_t pass) {
        std::string read;
        ReadAsTheDriverManager([&](const char* tag) {
            read = ReadIniText(section, entry, mode, pass, tag);
            return !read.empty();
        });
        return read;
    });
    char* value = CopyText(text.c_str());
    FreeSecret(&text);
    if (value != nullptr) CutText(value, maxBytes);
    return value;
}

// Reads `key` of section "ODBC" of a file DSN; NULL when the read fails.
char* ReadFileDsnValue(const char* file, const char* key, size_t maxBytes, char mode) {
    std::vector<char> buf(kIniReadChars * 4 + 1, '\0');
    bool ok;
    uint16_t len = 0;
    if (mode == 'W') {
        SQLWCHAR* wfile = utf8_to_utf16_dup(file);
        SQLWCHAR wapp[8];
        SQLWCHAR wkey[128];
        utf8_to_utf16_copy(wapp, "ODBC", 8);
        utf8_to_utf16_copy(wkey, key, 128);
        std::vector<SQLWCHAR> wbuf(kIniReadChars + 1, 0);
        ok = wfile != nullptr && InstReadFileDSNW(wfile, wapp, wkey, wbuf.data(), kIniReadChars, &len) != 0;
        wbuf[kIniReadChars] = 0;
        if (ok) utf16_to_utf8_buf(wbuf.data(), buf.data(), static_cast<int64_t>(buf.size()) - 1);
        explicit_bzero(wbuf.data(), wbuf.size() * sizeof(SQLWCHAR));
        free(wfile);
    } else {
        ok = InstReadFileDSN(file, "ODBC", key, buf.data(), kIniReadChars, &len) != 0;
        buf[kIniReadChars] = '\0';
    }
    char* value = ok ? CopyText(buf.data()) : CopyText("");
    explicit_bzero(buf.data(), buf.size());
    if (value != nullptr) CutText(value, maxBytes);
    return value;
}

// Every odbc.ini entry a connect reads from `section`, in the keyword
// table's order (empty for a keyword that has none), then LastUser: one
// look-up in the cache for the whole section, where an entry at a time was
// most of a later connect's own work. An entry name is never empty, so the
// key of the whole section is no entry's key.
std::vector<std::string> ReadIniSection(const inicache::Snapshot& files, const char* section, char mode) {
    std::string key;
    key.reserve(strlen(section) + 3);
    key.append(1, mode).append(section).append(2, '\0');
    std::string all = TheIniCache().Get(files, key, [&](uint64_t pass) {
        // Values may be passwords: no buffer holding one is freed unwiped.
        std::vector<std::string> texts(kConnKeywordCount + 1);
        ReadAsTheDriverManager([&](const char* tag) {
            bool found = false;
            for (int row = 0; row <= kConnKeywordCount; ++row) {
                const char* entry = row < kConnKeywordCount ? ConnKeywordTable[row].iniName : "LastUser";
                FreeSecret(&texts[row]);
                if (entry != nullptr) texts[row] = ReadIniText(section, entry, mode, pass, tag);
                found = found || !texts[row].empty();
            }
            return found;
        });
        size_t size = 0;
        for (const std::string& text : texts) size += text.size() + 1;
        std::string joined;
        joined.reserve(size);
        for (std::string& text : texts) {
            joined.append(text).append(1, '\0');
            FreeSecret(&text);
        }
        joined.pop_back();
        return joined;
    });
    std::vector<std::string> values;
    values.reserve(kConnKeywordCount + 1);
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        values.emplace_back(all, at, end - at);
        at = end + 1;
    }
    FreeSecret(&all);
    values.resize(kConnKeywordCount + 1);
    return values;
}

char* CopyCut(const std::string& text, size_t maxBytes) {
    char* value = CopyText(text.c_str());
    if (value != nullptr) CutText(value, maxBytes);
    return value;
}

// Rows that the connection string left out come from the DSN's section,
// else from the file DSN, else from the Default section.
void FillFromIni(ConnKeywordValues* v, char mode) {
    const char* dsn = v->value[KW_DSN];
    const char* fileDsn = v->value[KW_FILEDSN];
    const bool fromFile = !NonEmpty(dsn) && NonEmpty(fileDsn);
    std::vector<std::string> section;
    if (!fromFile) section = ReadIniSection(IniFilesNow(), NonEmpty(dsn) ? dsn : "Default", mode);
    for (int row = 0; row < kConnKeywordCount; ++row) {
        const ConnKeyword& kw = ConnKeywordTable[row];
        if (v->supplied[row] || kw.iniName == nullptr) continue;
        size_t maxBytes = static_cast<size_t>(kw.maxLength - 1);
        char* value;
        if (fromFile) {
            value = ReadFileDsnValue(fileDsn, kw.keyword, maxBytes, mode);
        } else {
            const bool lastUser = NonEmpty(dsn) && row == KW_UID && section[row].empty();
            value = CopyCut(section[lastUser ? kConnKeywordCount : row], maxBytes);
        }
        if (value == nullptr) break;  // out of memory: the remaining rows stay empty
        SetValue(v, row, value);
    }
    for (std::string& text : section) FreeSecret(&text);
}

// Leading decimal digits (after blanks), saturating at `limit`; 0 when none.
uint32_t LeadingNumber(const char* s, uint32_t limit) {
    if (s == nullptr) return 0;
    while (s_is_space(*s)) ++s;
    uint64_t n = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        n = n * 10 + static_cast<uint64_t>(*s - '0');
        if (n > limit) return limit;
    }
    return static_cast<uint32_t>(n);
}

const char* OrNull(const char* s) {
    return s != nullptr ? s : "<null>";
}
const char* OrEmpty(const char* s) {
    return s != nullptr ? s : "";
}
const char* TrueFalse(int32_t b) {
    return b ? "TRUE" : "FALSE";
}

// The process-wide options block and the defer-long-fetch flag. Connects are
// serialised by the front end's connect lock; the mutex also covers the
// agent connects that take the block.
std::mutex g_optionsMutex;
JdbcConnOptions g_options{};
int32_t g_deferLongFetch = 0;

void ClearOptionsLocked() {
    free(g_options.initSql);
    free(g_options.dbmsName);
    g_options = JdbcConnOptions{};
}

// Every connect starts from a clean block, so that nothing a failed connect left behind reaches the next
// connection.
void SetOptions(const ConnKeywordValues& v) {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    ClearOptionsLocked();
    g_options.jet = static_cast<int32_t>(KwIsTrue(v.get(KW_JET)));
    g_options.noac = static_cast<int32_t>(KwIsTrue(v.get(KW_NOAC)));
    g_options.nrssl = static_cast<int32_t>(KwIsTrue(v.get(KW_NRSSL)));
    g_deferLongFetch = static_cast<int32_t>(KwIsTrue(v.get(KW_DLF)));
    g_options.dcat = static_cast<int32_t>(KwIsTrue(v.get(KW_J_DCAT)));
    g_options.dsch = static_cast<int32_t>(KwIsTrue(v.get(KW_J_DSCH)));
    g_options.sstOff = static_cast<int32_t>(KwIsTrue(v.get(KW_J_SSTOFF)));
    g_options.nsqi = static_cast<int32_t>(KwIsTrue(v.get(KW_J_NSQI)));
    g_options.nssse = static_cast<int32_t>(KwIsTrue(v.get(KW_NSSSE)));
    g_options.negPrecFix = static_cast<int32_t>(KwIsTrue(v.get(KW_NEGPRECFIX)));
    g_options.maxRows = static_cast<int32_t>(LeadingNumber(v.get(KW_MAXROWS), INT32_MAX));
    g_options.xaTimeout = static_cast<int32_t>(LeadingNumber(v.get(KW_XATIMEOUT), INT32_MAX));
    g_options.pnsosc = static_cast<int32_t>(LeadingNumber(v.get(KW_PNSOSC), UINT32_MAX));
    g_options.loginTimeoutGiven = static_cast<int32_t>(NonEmpty(v.get(KW_LOGINTIMEOUT)));
    g_options.loginTimeout = static_cast<int32_t>(LeadingNumber(v.get(KW_LOGINTIMEOUT), INT32_MAX));
    g_options.dynCursSensitivity = parseSensitivity(v.get(KW_DYN_CURS_SENSITIVITY));
    if (NonEmpty(v.get(KW_INITSQL))) g_options.initSql = CopyText(v.get(KW_INITSQL));
    if (NonEmpty(v.get(KW_SQLDBMSNAME))) g_options.dbmsName = CopyText(v.get(KW_SQLDBMSNAME));
}

// The driver name shown by the dialog: DRIVER's text between its first "{"
// and the next "}", else the driver that the DSN list names.
char* DialogDriverName(const ConnKeywordValues& v) {
    if (!v.supplied[KW_DRIVER]) return GetDsnDriverName(v.get(KW_DSN));
    const char* d = OrEmpty(v.get(KW_DRIVER));
    const char* open = strchr(d, '{');
    const char* start = open != nullptr ? open + 1 : d;
    const char* close = strchr(start, '}');
    return CopyText(start, close != nullptr ? static_cast<size_t>(close - start) : strlen(start));
}

bool NeedsLogin(const char* v) {
    return v == nullptr || *v == '\0' || *v == ' ';
}

// A keyword whose value cannot be written back is left out (*incomplete set).
void BuildOutConnStr(const ConnKeywordValues& v, const DriverConnectResult& r, std::string* out,
                     bool* incomplete) {
    auto put = [&](const char* key, const char* value) {
        const size_t mark = out->size();
        *out += key;
        if (Failed(KwAppendValue(out, OrEmpty(value)))) {
            out->resize(mark);
            *incomplete = true;
        }
    };
    auto putNum = [&](const char* key, long long n) {
        *out += key;
        *out += std::to_string(n);
    };
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    const JdbcConnOptions& o = g_options;
    if (v.get(KW_DRIVER) != nullptr) {
        put("DRIVER=", v.get(KW_DRIVER));
        put(";UID=", v.get(KW_UID));
        put(";PWD=", v.get(KW_PWD));
        put(";JDBC=", r.dbpath);
        put(";URL=", r.dbopts);
        putNum(";FBS=", static_cast<uint32_t>(r.fetchSize));
        put(";READONLY=", v.get(KW_READONLY));
        put(";NLB=", v.get(KW_NLB));
        putNum(";MAXROWS=", o.maxRows);
        put(";NOAC=", TrueFalse(o.noac));
        put(";DYN_CURS_SENSITIVITY=", sensitivityName(o.dynCursSensitivity));
        put(";DLF=", TrueFalse(g_deferLongFetch));
        put(";NRSSL=", TrueFalse(o.nrssl));
        put(";J_DCAT=", TrueFalse(o.dcat));
        put(";J_DSCH=", TrueFalse(o.dsch));
        put(";J_SSTOFF=", TrueFalse(o.sstOff));
        put(";J_NSQI=", TrueFalse(o.nsqi));
        putNum(";PNSOSC=", static_cast<uint32_t>(o.pnsosc));
        put(";NSSSE=", TrueFalse(o.nssse));
        put(";SQLDBMSNAME=", v.get(KW_SQLDBMSNAME));
        put(";MASE=", v.get(KW_MASE));
        put(";IV=", v.get(KW_IV));
        put(";IA=", v.get(KW_IA));
        put(";NEGPRECFIX=", TrueFalse(o.negPrecFix));
        if (o.xaTimeout > 0) putNum(";XATIMEOUT=", o.xaTimeout);
        if (o.loginTimeoutGiven) putNum(";LOGINTIMEOUT=", o.loginTimeout);
        if (NonEmpty(v.get(KW_INITSQL))) put(";INITSQL=", v.get(KW_INITSQL));
        put(";JET=", TrueFalse(o.jet));
        if (NonEmpty(v.get(KW_LOGJCALLS))) put(";LOGJCALLS=", v.get(KW_LOGJCALLS));
        *out += ";Server=Kestrane";
    } else {
        put("DSN=", r.dsn);
        put(";UID=", v.get(KW_UID));
        put(";PWD=", v.get(KW_PWD));
        putNum(";FBS=", static_cast<uint32_t>(r.fetchSize));
        // The data source gives the rest again on the next connect; what the
        // application gave beside it overrode the data source and must be
        // given again (the URL naming another database, READONLY, a file
        // DSN, ...).
        for (int row = 0; row < kConnKeywordCount; ++row) {
            if (!v.supplied[row] || row == KW_DSN || row == KW_UID || row == KW_PWD || row == KW_FBS)
                continue;
            const std::string key = std::string(";") + ConnKeywordTable[row].keyword + "=";
            put(key.c_str(), v.get(row));
        }
    }
    if (!out->empty() && (*out)[0] == ';') out->erase(0, 1);
}

void TraceKeywords(const DriverConnectRequest& req, const char* input, const ConnKeywordValues& v,
                   const DriverConnectResult& r) {
    req.trace("connStr=[%s]", input != nullptr ? MaskConnSecrets(input, IsTakenKey).c_str() : "<null>");
    for (int row = 0; row < kConnKeywordCount; ++row) {
        if (!ConnKeywordTable[row].shownInTrace) continue;
        const char* val = v.get(row);
        std::string shown = val != nullptr ? MaskConnSecrets(val) : "<null>";
        req.trace("  key=[%s] data=[%s] supplied=%d", ConnKeywordTable[row].keyword, shown.c_str(),
                  v.supplied[row]);
    }
    std::string opts = r.dbopts != nullptr ? MaskConnSecrets(r.dbopts) : "<null>";
    req.trace("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", OrNull(r.dbpath), opts.c_str(),
              (r.flags & kConnFlagReadOnly) ? 1 : 0);
    req.trace("cn_fetchSize=%d cn_dbhost=[%s] cn_svtype=[%s]", r.fetchSize, "<null>", "<null>");
}

}  // namespace

ConnKeywordValues::~ConnKeywordValues() {
    ParseConnStr(this, nullptr, 'A');
}

void ParseConnKeywords(ConnKeywordValues* v, char* text) {
    size_t start = 0;
    int afterBare = -1;
    const size_t n = strlen(text);
    for (size_t i = 0;; ++i) {
        char c = text[i];
        if (c == '{') {
            // A braced part runs to its closing brace, or to the end when unclosed.
            const size_t close = ConnClosingBrace(text + i, n - i);
            i = close == std::string::npos ? n : i + close;
            c = text[i];
        }
        if (c == '\0' || c == ';') {
            // Separators become terminators, as callers of the original text expect.
            text[i] = '\0';
            TakeSegment(v, text + start, i - start, &afterBare);
            if (c == '\0') break;
            start = i + 1;
        }
    }
}

void ParseConnStr(ConnKeywordValues* values, char* text, char mode) {
    for (int row = 0; row < kConnKeywordCount; ++row) {
        SetValue(values, row, nullptr);
        values->supplied[row] = 0;
    }
    values->unknown.clear();
    values->unclosed = nullptr;
    values->afterBrace = nullptr;
    if (text == nullptr) return;
    ParseConnKeywords(values, text);
    FillFromIni(values, mode);
}

bool KwIsTrue(const char* value) {
    return value != nullptr &&
           (strcasecmp(value, "TRUE") == 0 || strcasecmp(value, "YES") == 0 || strcmp(value, "1") == 0);
}

int32_t parseSensitivity(const char* value) {
    char c = value != nullptr ? value[0] : '\0';
    if (c == 'D' || c == 'd') return 2;
    if (c == 'H' || c == 'h') return 1;
    return 0;
}

const char* sensitivityName(int32_t sensitivity) {
    switch (sensitivity) {
        case 1:
            return "HIGH";
        case 2:
            return "DISABLED";
        default:
            return "LOW";
    }
}

namespace {

// unixODBC reads a data source from the user's file first, then the
// system's; this names the first of them that has the section.
std::string FileHoldingSection(const std::string& section) {
    for (const std::string& file : {UserIniFile(), SystemIniFile()}) {
        if (file.empty()) continue;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            size_t b = line.find_first_not_of(" \t");
            size_t e = line.find_last_not_of(" \t\r");
            if (b == std::string::npos || line[b] != '[' || line[e] != ']') continue;
            if (strcasecmp(line.substr(b + 1, e - b - 1).c_str(), section.c_str()) == 0) return file;
        }
    }
    return "";
}

}  // namespace

std::string DescribeDsnWithoutUrl(const char* dsn) {
    if (!NonEmpty(dsn)) return "";
    // The installer lists a section's entry names, each ended by a NUL.
    std::vector<char> names(4096, '\0');
    int len = InstGetPrivateProfileString(dsn, nullptr, "", names.data(), static_cast<int>(names.size()) - 1,
                                          "odbc.ini");
    std::string list;
    for (int i = 0; i < len && names[static_cast<size_t>(i)] != '\0';) {
        std::string name(&names[static_cast<size_t>(i)]);
        if (!list.empty()) list += ", ";
        list += name;
        i += static_cast<int>(name.size()) + 1;
    }
    std::string file = FileHoldingSection(dsn);
    std::string text = std::string("The data source [") + dsn + "]";
    text += file.empty() ? " is in no odbc.ini file read" : " in " + file;
    text += " has no URLString entry";
    text += list.empty() ? " and no entries" : "; its entries: " + list;
    return text;
}

char* GetDsnDriverName(const char* dsn) {
    char* name = static_cast<char*>(calloc(255, 1));
    if (name == nullptr || !NonEmpty(dsn)) return name;
    InstGetPrivateProfileString("ODBC Data Sources", dsn, "", name, 255, "odbc.ini");
    name[254] = '\0';
    return name;
}

void DriverConnectResultFree(DriverConnectResult* r) {
    FreeSecret(r->dsn);
    FreeSecret(r->user);
    FreeSecret(r->password);
    FreeSecret(r->dbpath);
    FreeSecret(r->dbopts);
    FreeSecret(r->outConnStr);
    r->dsn = r->user = r->password = r->dbpath = r->dbopts = r->outConnStr = nullptr;
}

void DoDriverConnect(const DriverConnectRequest& req, DriverConnectResult* r) {
    DriverConnectResultFree(r);
    *r = DriverConnectResult{};
    if (req.connected) {
        r->status = Status::ConnectionInUse;  // 08002 "Connection in use"
        return;
    }
    char mode = req.mode == 'W' ? 'W' : 'A';

    // The input as the application gave it (for the dialog and the trace),
    // and a work copy that the parser cuts into pieces.
    char* input = nullptr;
    if (req.valuesGiven || req.connStr == nullptr || req.connStrLength == 0) {
        input = CopyText("");
    } else if (req.connStrLength == SQL_NTS) {
        input = CopyText(req.connStr);
    } else if (req.connStrLength > 0) {
        input = CopyText(req.connStr, static_cast<size_t>(req.connStrLength));
    } else {
        r->status = Status::BadLength;  // S1090 "Invalid string or buffer length"
        return;
    }
    if (input == nullptr) {
        r->status = Status::NoMemory;
        return;
    }
    if (req.trace != nullptr && !req.valuesGiven)
        req.trace("ConnStr In =%s", MaskConnSecrets(input, IsTakenKey).c_str());

    ConnKeywordValues v;
    // Parses a connection string (the input, or the dialog's answer) and
    // fills what it left out; SQLConnect's values are taken as they are.
    auto parse = [&](const char* text, bool given) {
        if (given) {
            ParseConnStr(&v, nullptr, mode);
            const char* values[3] = {req.dsn, req.uid, req.pwd};
            for (int row = KW_DSN; row <= KW_PWD; ++row) {
                // An empty or missing user name or password was not given
                // (isql and connection pools pass ""): the data source's stand.
                if (row != KW_DSN && !NonEmpty(values[row - KW_DSN])) continue;
                char* copy = CopyText(values[row - KW_DSN]);
                if (copy == nullptr) return false;
                SetValue(&v, row, copy);
                v.supplied[row] = 1;
            }
            FillFromIni(&v, mode);
            return true;
        }
        char* work = CopyText(text);
        if (work == nullptr) return false;
        ParseConnStr(&v, work, mode);
        FreeSecret(work);
        return true;
    };
    if (!parse(input, req.valuesGiven != 0)) {
        FreeSecret(input);
        r->status = Status::NoMemory;
        return;
    }
    if (v.unclosed != nullptr || v.afterBrace != nullptr) {
        // Where the value was meant to end is anyone's guess: no connect on a guess.
        FreeSecret(input);
        r->status = Status::UnclosedBrace;
        const char* key = v.unclosed != nullptr ? v.unclosed : v.afterBrace;
        r->refusal = std::string("The value of ") + key +
                     (v.unclosed != nullptr ? " in the connection string opens a brace that is never closed"
                                            : " in the connection string goes on after its closing brace") +
                     " (write it as " + key + "={...}, with each '}' inside it doubled)";
        return;
    }

    bool prompt;
    switch (req.completion) {
        case SQL_DRIVER_COMPLETE:
        case SQL_DRIVER_COMPLETE_REQUIRED:
            prompt = NeedsLogin(v.get(KW_UID)) || NeedsLogin(v.get(KW_PWD));
            break;
        case SQL_DRIVER_PROMPT:
            prompt = true;
            break;
        default:
            prompt = false;
            break;
    }
    uint32_t flags = req.flags;
    if ((flags & kConnFlagNoLoginBox) || KwIsTrue(v.get(KW_NLB))) {
        flags |= kConnFlagNoLoginBox;
        prompt = false;
        // An empty user name is taken from the section's UID; a user name
        // that the file DSN or the section's LastUser already gave is kept.
        if (!v.supplied[KW_UID] || !NonEmpty(v.get(KW_UID))) {
            if (!NonEmpty(v.get(KW_UID))) {
                const char* section = NonEmpty(v.get(KW_DSN))  ? v.get(KW_DSN)
                                      : v.supplied[KW_FILEDSN] ? nullptr
                                                               : "Default";
                char* uid = section != nullptr ? ReadIniValue(IniFilesNow(), section, "UID", 128, mode)
                                               : CopyText("");
                if (uid != nullptr) SetValue(&v, KW_UID, uid);
            }
            v.supplied[KW_UID] = 1;
        }
    }

    if (prompt) {
        char* driverName = DialogDriverName(v);
        LoginDialog dialog;
        char* answer = nullptr;
        int confirmed = kDialogNotShown;
        const bool loaded = LoginDialogLoad(&dialog);
        if (loaded) confirmed = dialog.login(req.window, OrEmpty(driverName), input, &answer, mode);
        free(driverName);
        if (confirmed != 1) {
            if (answer != nullptr) dialog.release(answer);
            FreeSecret(input);
            if (confirmed == kDialogNotShown) {
                // Nobody was asked: an application run as a service must
                // learn why it got no connection (ODBC's "Dialog failed").
                r->status = Status::DialogFailed;
                r->refusal = loaded ? "Dialog failed: the login prompt needs a terminal and this process has "
                                      "none (a service or a job started without one); give UID and PWD in "
                                      "the connection string or the data source, or connect with "
                                      "SQL_DRIVER_NOPROMPT"
                                    : "Dialog failed: the login prompt (libcorvask.so, beside the driver) "
                                      "cannot be loaded";
                LOG_AT(LOG_ERROR, "%s", r->refusal.c_str());
                return;
            }
            r->rc = SQL_NO_DATA;
            r->cancelled = 1;
            return;
        }
        bool ok = parse(OrEmpty(answer), false);
        dialog.release(answer);
        if (!ok) {
            FreeSecret(input);
            r->status = Status::NoMemory;
            return;
        }
    }

    SetOptions(v);

    const char* dsn = v.get(KW_DSN);
    r->dsn = CopyText(NonEmpty(dsn) || v.supplied[KW_FILEDSN] ? OrEmpty(dsn) : "Default");
    r->dbpath = CopyText(v.get(KW_JDBC));
    r->dbopts = CopyText(v.get(KW_URL));
    r->user = CopyText(v.get(KW_UID));
    r->password = CopyText(v.get(KW_PWD));
    // IV and IA are cleared too, so a connection handle reused for another
    // data source does not keep the last one's settings.
    flags &= ~(kConnFlagNoLoginBox | kConnFlagReadOnly | kConnFlagAsync | kConnFlagAgentOption5 |
               kConnFlagMase | kConnFlagIncludeViews | kConnFlagIncludeAll);
    if (KwIsTrue(v.get(KW_READONLY))) flags |= kConnFlagReadOnly;
    if (KwIsTrue(v.get(KW_MASE))) flags |= kConnFlagMase;
    if (KwIsTrue(v.get(KW_IV))) flags |= kConnFlagIncludeViews;
    if (KwIsTrue(v.get(KW_IA))) flags |= kConnFlagIncludeAll;
    r->flags = flags;
    r->fetchSize = static_cast<int32_t>(LeadingNumber(v.get(KW_FBS), INT32_MAX));
    if (r->fetchSize == 0) r->fetchSize = 60;
    if (r->dsn == nullptr || r->dbpath == nullptr || r->dbopts == nullptr || r->user == nullptr ||
        r->password == nullptr) {
        FreeSecret(input);
        DriverConnectResultFree(r);
        r->status = Status::NoMemory;
        return;
    }

    if (!req.valuesGiven) {
        // The connection does not depend on the output string: a value that
        // cannot be written back only leaves its keyword out of it.
        std::string out;
        bool incomplete = false;
        BuildOutConnStr(v, *r, &out, &incomplete);
        r->outIncomplete = incomplete ? 1 : 0;
        r->outConnStr = CopyText(out.c_str());
        FreeSecret(&out);
        if (r->outConnStr == nullptr) {
            FreeSecret(input);
            DriverConnectResultFree(r);
            r->status = Status::NoMemory;
            return;
        }
    }

    r->unknownKeywords = v.unknown;
    if (req.trace != nullptr) TraceKeywords(req, req.valuesGiven ? nullptr : input, v, *r);
    FreeSecret(input);
    r->rc = SQL_SUCCESS;
}

Status DriverConnectCopyOut(const char* outConnStr, char* buffer, int64_t capacity, SQLSMALLINT* outLength,
                            KwTraceFn trace) {
    const char* text = OrEmpty(outConnStr);
    SQLSMALLINT full = 0;
    TextFit fit = buffer != nullptr ? s_strcpy_out(text, buffer, capacity, &full) : TextFit::Whole;
    size_t len = strlen(text);
    if (buffer == nullptr) full = static_cast<SQLSMALLINT>(std::min<size_t>(len, 32767));
    if (outLength != nullptr) *outLength = full;
    if (trace != nullptr)
        trace("cmd (%d)=|%s|", static_cast<int>(len), MaskConnSecrets(text, IsTakenKey).c_str());
    return TextWasCut(fit) ? Status::Truncated : Status::Ok;
}

void KwTakeConnOptions(JdbcConnOptions* out, int32_t* deferLongFetch) {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    *out = g_options;
    g_options.initSql = nullptr;
    g_options.dbmsName = nullptr;
    if (deferLongFetch != nullptr) *deferLongFetch = g_deferLongFetch;
}

int32_t KwDeferLongFetch() {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    return g_deferLongFetch;
}
