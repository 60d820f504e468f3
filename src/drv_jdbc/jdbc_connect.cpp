#include "drv_jdbc/jdbc_connect.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "drv_jdbc/call_watch.h"
#include "drv_jdbc/jvm_env.h"
#include "jni/global_ref.h"
#include "jni/jni_core.h"
#include "util/conn_mask.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/md5.h"

namespace {

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

HeapText Dup(const char* s) {
    if (s == nullptr) return HeapText();
    size_t n = strlen(s);
    auto* copy = static_cast<char*>(malloc(n + 1));
    if (copy) memcpy(copy, s, n + 1);
    return HeapText(copy);
}

// Secrets are overwritten before their memory goes back to the heap.
void WipeFree(char* p) {
    if (p == nullptr) return;
    volatile char* v = p;
    while (*v) *v++ = 0;
    free(p);
}

struct PropsDeleter {
    void operator()(PropPair* p) const { jds_freeProps(p); }
};
using Props = std::unique_ptr<PropPair, PropsDeleter>;

Status Fail(const char* text, Status s) {
    LOG_AT(LOG_ERROR, "%s", text);
    return s;
}

// A Java string of a text that must exist (NULL gives the empty text).
Status NewJavaString(JdbcConn* conn, const char* text, int mode, LocalRef<jstring>& out) {
    JNIEnv* env = conn->jenv;
    out.reset(jstr_newString(env, text ? text : "", mode));
    Status st = CheckException(env, conn->utfMode, &conn->errors);
    if (Failed(st) || !out) return Fail("Memory allocation failure", Status::NoMemory);
    return Status::Ok;
}

// A class of the JDBC archives that does not load: the archive directory
// and the setting that named it are what the user has to look at, so they
// come first, before the loader's ClassNotFoundException.
void PostArchiveCause(JdbcConn* conn, const char* className) {
    std::string text = jvm_libDirProblem();
    if (text.empty())
        text = std::string("Can't load ") + className + " from the JDBC archives in [" + jvm_libDir() +
               "] (" + jvm_libDirSource() + ")";
    errLead(&conn->errors, errNewMsg(text.c_str(), 0, "IM003"));
}

// The data source's text or number property through its getter; empty when
// it has none.
std::string DataSourceProperty(JNIEnv* env, jobject ds, const char* getter, bool number, int mode) {
    std::string out;
    if (number) {
        int32_t n = 0;
        if (Succeeded(CallIntMethod(env, ds, nullptr, getter, "()I", &n))) out = std::to_string(n);
    } else {
        jobject text = nullptr;
        if (Succeeded(CallObjectMethod(env, ds, nullptr, getter, "()Ljava/lang/String;", &text)) && text) {
            LocalRef<jstring> str(env, static_cast<jstring>(text));
            if (char* dup = jstr_dupChars(env, str.get(), mode)) {
                out = dup;
                free(dup);
            }
        }
    }
    env->ExceptionClear();
    return out;
}

bool NamesProperty(const char* props, const char* name) {
    Props pairs(jds_parseProps(props ? props : ""));
    for (int i = 0; pairs && i < kMaxProps && pairs.get()[i].name != nullptr; ++i)
        if (strcasecmp(pairs.get()[i].name, name) == 0) return true;
    return false;
}

// "host:port" of the data source's server, empty when it names none (an
// embedded database).
std::string ServerOf(JdbcConn* conn, jobject ds) {
    std::string host = DataSourceProperty(conn->jenv, ds, "getServerName", false, conn->utfMode);
    if (host.empty()) return host;
    std::string port = DataSourceProperty(conn->jenv, ds, "getPortNumber", true, conn->utfMode);
    return host + ":" + (port.empty() || port == "0" ? "?" : port);
}

// The lead record of a connect that the login time-out ended.
std::string LoginTimeoutText(const JdbcConn* conn) {
    return "Login timeout expired: " +
           (conn->server.empty() ? std::string("the database") : "the database server at " + conn->server) +
           " did not answer within " + std::to_string(conn->loginTimeout) + " s";
}

// The whole connect is bounded by the watchdog. A data source that names a
// server is also given the login time-out, so that its own connect attempt
// and reads end cleanly first; one that names none (an embedded database)
// has nothing to wait on across a network, and some run each login on a
// thread of its own once they have a time-out. A shorter time-out the URL
// set stands, and is the one the connect keeps to.
void ApplyLoginTimeout(JdbcConn* conn, jobject ds) {
    if (conn->loginTimeout <= 0) return;
    JNIEnv* env = conn->jenv;
    LocalRef<jclass> common(env, env->FindClass("javax/sql/CommonDataSource"));
    if (!common || env->IsInstanceOf(ds, common.get()) != JNI_TRUE) {
        env->ExceptionClear();
        return;
    }
    int32_t set = 0;
    (void)CallIntMethod(env, ds, common.get(), "getLoginTimeout", "()I", &set);
    env->ExceptionClear();
    if (set > 0 && set <= conn->loginTimeout) {
        conn->loginTimeout = set;
        return;
    }
    if (conn->server.empty()) return;
    (void)CallVoidMethod(env, ds, common.get(), "setLoginTimeout", "(I)V",
                         static_cast<jint>(conn->loginTimeout));
    env->ExceptionClear();
}

// The watchdog waits this much longer than the login time-out, so that a data
// source's own time-out, which ends its attempt cleanly, comes first.
constexpr int64_t kLoginGuardMarginMillis = 1000;

// `ds.name(user, password)` of the interface `iface`, bounded by the login
// time-out when there is one and the call may wait on something (`local`:
// it cannot, see SourceGetConnection).
Status LoginCall(JdbcConn* conn, jobject ds, const char* iface, const char* name, const char* sig,
                 jstring juser, jstring jpassword, bool local, jobject* out) {
    if (conn->loginTimeout <= 0 || local)
        return CallObjectMethod(conn->jenv, ds, nullptr, name, sig, out, juser, jpassword);
    return jwatch_boundedCall(conn->jenv, ds, iface, name, sig, juser, jpassword,
                              int64_t{conn->loginTimeout} * 1000 + kLoginGuardMarginMillis,
                              LoginTimeoutText(conn).c_str(), out);
}

// A connect that failed on the network (refused, unknown host, no route,
// timed out) gets one record, the driver's own 08001 naming the host and
// port the data source tried and the network's cause; a connect the login
// time-out ended gets one HYT00 naming them and the time-out. The JDBC
// driver's records of the same failure only repeat it, in words that vary
// with which of its time-outs came first. `failure` is the exception of the
// connect.
void PostNetworkCause(JdbcConn* conn, jobject ds, const char* props, jthrowable failure) {
    static const char* const kTimeouts[] = {"java/net/SocketTimeoutException",
                                            "java/sql/SQLTimeoutException"};
    static const char* const kNetwork[] = {"java/net/SocketException", "java/net/UnknownHostException",
                                           "java/net/SocketTimeoutException"};
    JNIEnv* env = conn->jenv;
    if (conn->loginTimeout > 0) {
        if (LocalRef<jthrowable> late(env, jni_findInChain(env, failure, kTimeouts, 2)); late) {
            (void)jconn_loginTimedOut(conn);
            return;
        }
    }
    LocalRef<jthrowable> net(env, jni_findInChain(env, failure, kNetwork, 3));
    if (!net) return;
    std::string host = DataSourceProperty(env, ds, "getServerName", false, conn->utfMode);
    std::string port = DataSourceProperty(env, ds, "getPortNumber", true, conn->utfMode);
    std::string text = "Can't connect to the database server at " + (host.empty() ? "?" : host) + ":" +
                       (port.empty() || port == "0" ? "?" : port);
    if (!NamesProperty(props, "portNumber"))
        text += " (no portNumber in the URL value: " +
                (port.empty() ? std::string("the data source's default") : port) +
                " is the data source's default)";
    char* cause = jni_describe(env, net.get(), conn->utfMode);
    text += std::string(": ") + (cause != nullptr ? cause : "network failure");
    free(cause);
    LOG_AT(LOG_ERROR, "%s", text.c_str());
    errClear(&conn->errors);
    errLead(&conn->errors, errNewMsg(text.c_str(), 0, "08001"));
}

// An empty user name or password was not given: the data source's own
// (the URL's user= and password=) stand.
const char* GivenOrNull(const char* s) {
    return s != nullptr && *s != '\0' ? s : nullptr;
}

// Loads and instantiates a class through the connection's loader with its
// no-argument constructor.
Status NewInstance(JdbcConn* conn, const char* className, const char* notFound, const char* noCtor,
                   const char* noObject, LocalRef<jclass>& cls, LocalRef<jobject>& obj) {
    JNIEnv* env = conn->jenv;
    cls.reset(jcls_loadClass(conn->jenv, conn->utfMode, &conn->errors, conn->classLoader, className));
    Status st = CheckException(env, conn->utfMode, &conn->errors);
    if (Failed(st) || !cls) {
        LOG_AT(LOG_ERROR, notFound, className);
        PostArchiveCause(conn, className);
        return Status::DriverNotLoaded;
    }
    jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "()V");
    if (ctor == nullptr) {
        (void)CheckException(env, conn->utfMode, &conn->errors);
        return Fail(noCtor, Status::General);
    }
    obj.reset(env->NewObject(cls.get(), ctor));
    if (env->ExceptionCheck() || !obj) {
        (void)CheckException(env, conn->utfMode, &conn->errors);
        return Fail(noObject, Status::General);
    }
    return Status::Ok;
}

bool IsA(JNIEnv* env, jclass cls, const char* iface, const char* missing, bool* found) {
    LocalRef<jclass> i(env, env->FindClass(iface));
    if (!i) {
        env->ExceptionClear();
        LOG_AT(LOG_ERROR, "%s", missing);
        *found = false;
        return false;
    }
    *found = true;
    return env->IsAssignableFrom(cls, i.get()) == JNI_TRUE;
}

// The user and password strings for getConnection(user, password): NULL
// for one that was not given.
Status LoginStrings(JdbcConn* conn, const char* user, const char* password, LocalRef<jstring>& juser,
                    LocalRef<jstring>& jpassword) {
    user = GivenOrNull(user);
    password = GivenOrNull(password);
    if (user != nullptr) {
        if (Status st = NewJavaString(conn, user, conn->utfMode, juser); Failed(st)) return st;
    }
    if (password != nullptr) {
        if (Status st = NewJavaString(conn, password, conn->utfMode, jpassword); Failed(st)) return st;
    }
    return Status::Ok;
}

// Steps shared by the DataSource and XA ways: parse the properties, make the
// user and password strings, instantiate the data source and configure it.
Status PrepareDataSource(JdbcConn* conn, const char* dsClass, const char* props, const char* user,
                         const char* password, LocalRef<jclass>& cls, LocalRef<jobject>& ds,
                         LocalRef<jstring>& juser, LocalRef<jstring>& jpassword) {
    // No property text is no properties, not an allocation failure.
    Props pairs(jds_parseProps(props ? props : ""));
    if (!pairs) return Fail("Memory allocation failure", Status::NoMemory);
    if (Status st = LoginStrings(conn, user, password, juser, jpassword); Failed(st)) return st;
    if (Status st =
            NewInstance(conn, dsClass, "Can't find JDBC DataSource = %s",
                        "Can't find <init> class in DataSource", "Can't create DataSource class", cls, ds);
        Failed(st))
        return st;
    if (Status st = jds_setProperty(conn, cls.get(), ds.get(), pairs.get()); Failed(st)) return st;
    conn->server = ServerOf(conn, ds.get());
    ApplyLoginTimeout(conn, ds.get());
    return Status::Ok;
}

// Configured data sources, kept for the later connections of the process:
// making one loads its class and sets every property through reflection,
// and a new one starts its driver search afresh. The user and password of a
// login go to getConnection, never into the object, so every login reuses
// the object of its class and property text; a property text that holds a
// secret is never kept. An object belongs to the class loader that made it:
// after the environment was closed and opened again it is made anew.
struct KeptSource {
    GlobalRef<jobject> loader;
    GlobalRef<jobject> source;
    std::string server;
    int32_t loginTimeout = 0;  // the one its connects keep to
    // It names no server and its database is open in this machine: a
    // connection came from it since the last connect that failed.
    bool local = false;
};

std::mutex keptSourcesMutex;
auto* const keptSources = new std::map<std::string, KeptSource>();

// A kept source carries the login time-out it was given. The connection
// keeps the digest for the data source's other tables.
std::string KeptSourceKey(JdbcConn* conn, const char* classList, const char* props) {
    conn->sourceKey = jconn_sourceKey(classList, props);
    return conn->sourceKey + std::to_string(conn->loginTimeout);
}

// Property texts already found to hold no secret: the search for secrets
// (names a slip of the keyboard away included) was the costliest part of a
// later connect's own work. They are the texts of the data sources kept, so
// only the first few are remembered.
std::mutex openTextsMutex;
auto* const openTexts = new std::set<std::string, std::less<>>();
constexpr size_t kOpenTextsKept = 64;

bool MayKeepSource(const char* props) {
    if (props == nullptr) return false;
    {
        std::lock_guard<std::mutex> g(openTextsMutex);
        if (openTexts->find(std::string_view(props)) != openTexts->end()) return true;
    }
    if (MaskConnSecrets(props) != props) return false;
    std::lock_guard<std::mutex> g(openTextsMutex);
    if (openTexts->size() < kOpenTextsKept) openTexts->emplace(props);
    return true;
}

// A new local reference to the data source kept under `key`, or NULL; the
// connection takes the server and login time-out of the source. `local`:
// whether the source is local (KeptSource::local).
jobject KeptSourceFor(JdbcConn* conn, const std::string& key, bool* local) {
    JNIEnv* env = conn->jenv;
    std::lock_guard<std::mutex> g(keptSourcesMutex);
    auto it = keptSources->find(key);
    if (it == keptSources->end() || env->IsSameObject(it->second.loader.get(), conn->classLoader) != JNI_TRUE)
        return nullptr;
    conn->server = it->second.server;
    conn->loginTimeout = it->second.loginTimeout;
    *local = it->second.local;
    return env->NewLocalRef(it->second.source.get());
}

// Connects that failed in this process, under keptSourcesMutex: a source
// counts as local only when none failed while its connect ran.
uint64_t failedConnects = 0;

uint64_t FailedConnects() {
    std::lock_guard<std::mutex> g(keptSourcesMutex);
    return failedConnects;
}

// A connection came from the source kept (or to keep) under `key`, in a
// connect that began when `failedBefore` connects had failed.
void KeepSource(JdbcConn* conn, const std::string& key, jobject ds, bool kept, uint64_t failedBefore) {
    JNIEnv* env = conn->jenv;
    std::lock_guard<std::mutex> g(keptSourcesMutex);
    const bool local = conn->server.empty() && failedConnects == failedBefore;
    if (kept) {
        if (auto it = keptSources->find(key); it != keptSources->end()) it->second.local = local;
        return;
    }
    KeptSource fresh;
    if (!fresh.loader.assign(env, conn->classLoader) || !fresh.source.assign(env, ds)) return;
    fresh.server = conn->server;
    fresh.loginTimeout = conn->loginTimeout;
    fresh.local = local;
    (*keptSources)[key] = std::move(fresh);
}

// A connect of any way failed. The failure may be a database (or the whole
// embedded engine) shut down, which JDBC drivers report as a failed connect:
// no database counts as open any more, and its next connect may boot it.
void ForgetOpenDatabases() {
    std::lock_guard<std::mutex> g(keptSourcesMutex);
    ++failedConnects;
    for (auto& [key, source] : *keptSources) source.local = false;
}

void ForgetSource(const std::string& key) {
    ForgetOpenDatabases();
    std::lock_guard<std::mutex> g(keptSourcesMutex);
    keptSources->erase(key);
}

// getConnection(user, password) of a configured data source. `keepAs`: the
// key to keep the source under once a connection came from it ("" keeps
// nothing); `kept`: the source came from the kept ones, and goes from them
// when it gives no connection.
//
// `local`: the kept source names no server and its database is already
// open in this machine (a connection came from it, and no connect failed
// since). Such a connect is made on the caller's thread: it has no server
// that could fall silent and no database to boot, only the engine's own
// work in this process, so the hand-over to a watchdog thread would bound
// nothing the login time-out promises and cost two thread switches. A
// first connect, one after any failure (a shut-down database boots again)
// and any connect naming a server stay on the watchdog.
Status SourceGetConnection(JdbcConn* conn, jobject ds, const char* props, jstring juser, jstring jpassword,
                           const std::string& keepAs, bool kept, bool local, jobject* outConnection) {
    JNIEnv* env = conn->jenv;
    jobject connection = nullptr;
    Status st = Status::Ok;
    const uint64_t failedBefore = local ? 0 : FailedConnects();
    if (Failed(LoginCall(conn, ds, "javax/sql/DataSource", "getConnection",
                         "(Ljava/lang/String;Ljava/lang/String;)Ljava/sql/Connection;", juser, jpassword,
                         local, &connection))) {
        LocalRef<jthrowable> failure(env, env->ExceptionOccurred());
        (void)CheckException(env, conn->utfMode, &conn->errors);
        PostNetworkCause(conn, ds, props, failure.get());
        LOG_AT(LOG_ERROR, "%s", "Can't connect to DBMS...");
        st = Status::ConnectFailed;
    } else if (connection == nullptr) {
        st = Status::ConnectFailed;
    }
    if (Failed(st) && kept) ForgetSource(keepAs);
    if (Failed(st) && !kept) ForgetOpenDatabases();
    if (Succeeded(st) && !keepAs.empty() && !local) KeepSource(conn, keepAs, ds, kept, failedBefore);
    *outConnection = connection;
    return st;
}

}  // namespace

char* jconn_stripBraces(char* text) {
    if (text == nullptr) return nullptr;
    char* p = text;
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p != '{') return text;
    size_t n = strlen(p);
    while (n > 1 && isspace(static_cast<unsigned char>(p[n - 1]))) p[--n] = '\0';
    if (n > 1 && p[n - 1] == '}') p[--n] = '\0';
    return p + 1;
}

PropPair* jds_parseProps(const char* text) {
    if (text == nullptr) return nullptr;
    auto* pairs = static_cast<PropPair*>(calloc(kMaxProps, sizeof(PropPair)));
    if (pairs == nullptr) return nullptr;
    int count = 0;
    int depth = 0;
    const char* start = text;
    auto take = [&](const char* end) -> bool {
        std::string seg(start, static_cast<size_t>(end - start));
        size_t eq = seg.find('=');
        PropPair& pr = pairs[count];
        if (eq == std::string::npos) {
            pr.name = Dup(seg.c_str()).release();
            if (pr.name == nullptr) return false;
        } else {
            pr.name = Dup(seg.substr(0, eq).c_str()).release();
            pr.value = Dup(seg.c_str() + eq + 1).release();
            if (pr.name == nullptr || pr.value == nullptr) return false;
        }
        ++count;
        return true;
    };
    const char* p = text;
    for (; *p && count < kMaxProps; ++p) {
        if (*p == '{') {
            ++depth;
        } else if (*p == '}') {
            --depth;
        } else if (*p == ';' && depth == 0) {
            if (!take(p)) {
                jds_freeProps(pairs);
                return nullptr;
            }
            start = p + 1;
        }
    }
    if (count < kMaxProps && *p == '\0' && *start != '\0') {
        if (!take(p)) {
            jds_freeProps(pairs);
            return nullptr;
        }
    }
    return pairs;
}

void jds_freeProps(PropPair* pairs) {
    if (pairs == nullptr) return;
    for (int i = 0; i < kMaxProps; ++i) {
        free(pairs[i].name);
        // Any value may be a password.
        WipeFree(pairs[i].value);
    }
    free(pairs);
}

Status jds_setProperty(JdbcConn* conn, jclass dsClass, jobject ds, const PropPair* pairs) {
    JNIEnv* env = conn->jenv;
    for (int i = 0; i < kMaxProps && pairs[i].name != nullptr; ++i) {
        const PropPair& pr = pairs[i];
        // "set" + the name with its first character upper-cased, the rest as written.
        std::string method = "set";
        method.append(pr.name, strnlen(pr.name, 200));
        if (method.size() > 3) method[3] = static_cast<char>(toupper(static_cast<unsigned char>(method[3])));

        bool called = false;
        if (jmethodID m = env->GetMethodID(dsClass, method.c_str(), "(Ljava/lang/String;)V")) {
            LocalRef<jstring> value(env);
            if (Status st = NewJavaString(conn, pr.value, conn->utfMode, value); Failed(st)) return st;
            env->CallVoidMethod(ds, m, value.get());
            called = true;
        } else if (env->ExceptionClear(),
                   (m = env->GetMethodID(dsClass, method.c_str(), "(I)V")) != nullptr) {
            jint number = 0;
            if (pr.value != nullptr) {
                const char* v = pr.value;
                const char* end = v;
                if (*end == '-' || *end == '+') ++end;
                while (isdigit(static_cast<unsigned char>(*end))) ++end;
                long long parsed = 0;
                const char* from = *v == '+' ? v + 1 : v;
                auto r = std::from_chars(from, end, parsed);
                if (r.ec == std::errc::result_out_of_range || parsed > INT32_MAX || parsed < INT32_MIN) {
                    std::string text =
                        std::string("Value of data-source property [") + pr.name + "] is out of range";
                    LOG_AT(LOG_ERROR, "%s", text.c_str());
                    errPostMsg(&conn->errors, text.c_str(), Status::General);
                    return Status::General;
                }
                if (r.ec == std::errc()) number = static_cast<jint>(parsed);
            }
            env->CallVoidMethod(ds, m, number);
            called = true;
        } else if (env->ExceptionClear(),
                   (m = env->GetMethodID(dsClass, method.c_str(), "(Z)V")) != nullptr) {
            bool flag = pr.value != nullptr && strchr("1TtY", pr.value[0]) != nullptr && pr.value[0] != '\0';
            env->CallVoidMethod(ds, m, flag ? JNI_TRUE : JNI_FALSE);
            called = true;
        } else if (env->ExceptionClear(), (m = env->GetMethodID(dsClass, method.c_str(), "()V")) != nullptr) {
            env->CallVoidMethod(ds, m);
            called = true;
        }
        if (!called) {
            env->ExceptionClear();
            LOG_AT(LOG_ERROR, "Can't find method[%s] in DataSource", method.c_str());
            std::string text = std::string("Unknown data-source property [") + pr.name +
                               "] in the URL value: the data source has no method " + method +
                               " (names match exactly after their first letter)";
            errPostMsg(&conn->errors, text.c_str(), Status::General);
            return Status::General;
        }
        if (env->ExceptionCheck()) {
            (void)CheckException(env, conn->utfMode, &conn->errors);
            LOG_AT(LOG_ERROR, "Call of method[%s] in DataSource failed", method.c_str());
            return Status::General;
        }
    }
    return Status::Ok;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): declared in jdbc_connect.h
Status _getConnection(JdbcConn* conn, jobject* outConnection, const char* classList, const char* url,
                      const char* user, const char* password, char** outXaClass) {
    if (conn == nullptr || conn->jenv == nullptr) return Status::General;
    JNIEnv* env = conn->jenv;
    *outConnection = nullptr;
    HeapText listCopy = Dup(classList ? classList : "");
    HeapText urlCopy = Dup(url);
    if (!listCopy || (url && !urlCopy)) return Fail("Memory allocation failure", Status::NoMemory);
    char* list = jconn_stripBraces(listCopy.get());
    const char* target = jconn_stripBraces(urlCopy.get());

    if (char* semi = strchr(list, ';')) {
        *semi = '\0';
        if (semi[1] != '\0' && outXaClass != nullptr) {
            *outXaClass = Dup(semi + 1).release();
            if (*outXaClass == nullptr) return Fail("Memory allocation failure", Status::NoMemory);
        }
    }

    // A data source kept from an earlier connection needs neither its class
    // nor its kind looked up again.
    if (MayKeepSource(target)) {
        const std::string key = KeptSourceKey(conn, list, target);
        bool local = false;
        if (LocalRef<jobject> ds(env, KeptSourceFor(conn, key, &local)); ds) {
            LocalRef<jstring> juser(env), jpassword(env);
            if (Status st = LoginStrings(conn, user, password, juser, jpassword); Failed(st)) return st;
            return SourceGetConnection(conn, ds.get(), target, juser.get(), jpassword.get(), key, true, local,
                                       outConnection);
        }
    }

    LocalRef<jclass> cls(env,
                         jcls_loadClass(conn->jenv, conn->utfMode, &conn->errors, conn->classLoader, list));
    Status st = CheckException(env, conn->utfMode, &conn->errors);
    if (Failed(st) || !cls) {
        LOG_AT(LOG_ERROR, "Can't find DBMS Driver = [%s]", list);
        PostArchiveCause(conn, list);
        return Status::DriverNotLoaded;
    }
    bool found = false;
    if (IsA(env, cls.get(), "java/sql/Driver", "Can't find java.sql.Driver", &found))
        return jdrv_connect(conn, outConnection, list, target, user, password);
    if (!found) return Status::DriverNotLoaded;
    static const char* const kKinds[][2] = {
        {"javax/sql/DataSource", "Can't find javax.sql.DataSource"},
        {"javax/sql/ConnectionPoolDataSource", "Can't find javax.sql.ConnectionPoolDataSource"},
        {"javax/sql/XADataSource", "Can't find javax.sql.XADataSource"},
    };
    for (const auto& kind : kKinds) {
        if (IsA(env, cls.get(), kind[0], kind[1], &found))
            return jds_getConnection(conn, outConnection, list, target, user, password);
        if (!found) return Status::DriverNotLoaded;
    }
    // Neither a driver nor a data source: nothing could connect.
    LOG_AT(LOG_ERROR, "DBMS Driver = [%s] is neither a JDBC Driver nor a DataSource", list);
    return Status::DriverNotLoaded;
}

Status jdrv_connect(JdbcConn* conn, jobject* outConnection, const char* driverClass, const char* url,
                    const char* user, const char* password) {
    JNIEnv* env = conn->jenv;
    *outConnection = nullptr;
    HeapText classCopy = Dup(driverClass ? driverClass : "");
    HeapText urlCopy = Dup(url);
    if (!classCopy || (url && !urlCopy)) return Fail("Memory allocation failure", Status::NoMemory);
    const char* cls = jconn_stripBraces(classCopy.get());
    const char* target = jconn_stripBraces(urlCopy.get());

    LocalRef<jclass> propsClass(env, env->FindClass("java/util/Properties"));
    if (Failed(CheckException(env, conn->utfMode, &conn->errors)) || !propsClass)
        return Fail("Can't find java.util.Properties", Status::DriverNotLoaded);
    jmethodID ctor = env->GetMethodID(propsClass.get(), "<init>", "()V");
    if (ctor == nullptr) {
        (void)CheckException(env, conn->utfMode, &conn->errors);
        return Fail("Can't find <init> in Properties class", Status::General);
    }
    LocalRef<jobject> props(env, env->NewObject(propsClass.get(), ctor));
    if (env->ExceptionCheck() || !props) {
        (void)CheckException(env, conn->utfMode, &conn->errors);
        return Fail("Can't create Properties object", Status::General);
    }
    const char* const keys[2] = {"user", "password"};
    const char* const values[2] = {GivenOrNull(user), GivenOrNull(password)};
    for (int i = 0; i < 2; ++i) {
        if (values[i] == nullptr) continue;
        LocalRef<jstring> value(env), key(env);
        if (Status st = NewJavaString(conn, values[i], conn->utfMode, value); Failed(st)) return st;
        if (Status st = NewJavaString(conn, keys[i], conn->utfMode, key); Failed(st)) return st;
        jobject previous = nullptr;
        if (Failed(CallObjectMethod(env, props.get(), nullptr, "setProperty",
                                    "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;", &previous,
                                    key.get(), value.get()))) {
            (void)CheckException(env, conn->utfMode, &conn->errors);
            return Status::General;
        }
        if (previous) env->DeleteLocalRef(previous);
    }

    LocalRef<jclass> driverCls(env);
    LocalRef<jobject> driver(env);
    if (Status st =
            NewInstance(conn, cls, "Can't find JDBC Driver = %s", "Can't find <init> class in JDBC Driver",
                        "Can't create Driver class", driverCls, driver);
        Failed(st))
        return st;
    LocalRef<jstring> jurl(env);
    if (Status st = NewJavaString(conn, target, conn->utfMode, jurl); Failed(st)) return st;

    jobject connection = nullptr;
    Status st = Status::Ok;
    if (Failed(CallObjectMethod(env, driver.get(), nullptr, "connect",
                                "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;",
                                &connection, jurl.get(), props.get()))) {
        (void)CheckException(env, conn->utfMode, &conn->errors);
        LOG_AT(LOG_ERROR, "%s", "Can't connect to DBMS...");
        st = Status::ConnectFailed;
    } else if (connection == nullptr) {
        st = Status::ConnectFailed;
    }
    if (Failed(st)) ForgetOpenDatabases();
    *outConnection = connection;
    return st;
}

Status jds_getConnection(JdbcConn* conn, jobject* outConnection, const char* dsClass, const char* props,
                         const char* user, const char* password) {
    JNIEnv* env = conn->jenv;
    *outConnection = nullptr;
    LocalRef<jclass> cls(env);
    LocalRef<jobject> ds(env);
    LocalRef<jstring> juser(env), jpassword(env);
    // Under the login time-out asked for, which the URL may shorten.
    const std::string keepAs = MayKeepSource(props) ? KeptSourceKey(conn, dsClass, props) : std::string();
    Status st = PrepareDataSource(conn, dsClass, props, user, password, cls, ds, juser, jpassword);
    if (Failed(st)) return st;
    return SourceGetConnection(conn, ds.get(), props, juser.get(), jpassword.get(), keepAs, false, false,
                               outConnection);
}

Status jds_getXAConnection(JdbcConn* conn, jobject* outConnection, const char* xaClass, const char* props,
                           const char* user, const char* password, jobject* outXaConnection,
                           jobject* outXaResource) {
    JNIEnv* env = conn->jenv;
    *outConnection = nullptr;
    *outXaConnection = nullptr;
    *outXaResource = nullptr;
    LocalRef<jclass> cls(env);
    LocalRef<jobject> ds(env);
    LocalRef<jstring> juser(env), jpassword(env);
    Status st = PrepareDataSource(conn, xaClass, props, user, password, cls, ds, juser, jpassword);
    if (Failed(st)) return st;
    LocalRef<jobject> xaConn(env);
    if (Failed(LoginCall(conn, ds.get(), "javax/sql/XADataSource", "getXAConnection",
                         "(Ljava/lang/String;Ljava/lang/String;)Ljavax/sql/XAConnection;", juser.get(),
                         jpassword.get(), false, xaConn.out()))) {
        LocalRef<jthrowable> failure(env, env->ExceptionOccurred());
        (void)CheckException(env, conn->utfMode, &conn->errors);
        PostNetworkCause(conn, ds.get(), props, failure.get());
        ForgetOpenDatabases();
        return Fail("Can't connect to DBMS...", Status::ConnectFailed);
    }
    LocalRef<jobject> connection(env), resource(env);
    if (xaConn) {
        if (Failed(CallObjectMethod(env, xaConn.get(), nullptr, "getConnection", "()Ljava/sql/Connection;",
                                    connection.out())) ||
            Failed(CallObjectMethod(env, xaConn.get(), nullptr, "getXAResource",
                                    "()Ljavax/transaction/xa/XAResource;", resource.out()))) {
            (void)CheckException(env, conn->utfMode, &conn->errors);
            LOG_AT(LOG_ERROR, "%s", "Can't get connection ...");
            st = Status::ConnectFailed;
        }
    }
    if (!Failed(st) && (!connection || !resource)) st = Status::ConnectFailed;
    *outXaConnection = xaConn.release();
    *outConnection = connection.release();
    *outXaResource = resource.release();
    return st;
}

Status jconn_loginTimedOut(JdbcConn* conn) {
    const std::string text = LoginTimeoutText(conn);
    LOG_AT(LOG_ERROR, "%s", text.c_str());
    errClear(&conn->errors);
    errLead(&conn->errors, errNewMsg(text.c_str(), 0, "HYT00"));
    return Status::Timeout;
}

std::string jconn_sourceKey(const char* classList, const char* props) {
    Md5Context md5;
    md5_init(&md5);
    for (const char* part : {classList ? classList : "", props ? props : ""})
        md5_update(&md5, part, static_cast<uint32_t>(strlen(part) + 1));
    unsigned char digest[16];
    md5_final(digest, &md5);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void jconn_free(JdbcConn* conn) {
    if (conn == nullptr) return;
    free(conn->options.initSql);
    free(conn->options.dbmsName);
    free(conn->xaClassName);
    free(conn->classList);
    WipeFree(conn->url);  // property text may carry a password
    free(conn->user);
    WipeFree(conn->password);
    // conn->typeNames is shared with every connection to the data source.
    free(conn->recovered);
    conn->recovered = nullptr;
    conn->recoveredCount = 0;
    conn->recoveredIndex = 0;
    errClear(&conn->errors);
    delete conn;
}
