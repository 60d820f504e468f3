#include "drv_jdbc/jvm_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "agent_api/errlist.h"
#include "drv_jdbc/xa_services.h"
#include "jni/classloader.h"
#include "jni/jni_core.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "util/log.h"

HandleTable jvm_envTable;
HandleTable jvm_connTable;
HandleTable jvm_stmtTable;
win::CriticalSection jvm_tableMutex;

namespace {

constexpr const char* kArchiveList = "db2jcc.jar:db2jcc_license_cisuz.jar:db2jcc_license_cu.jar";
constexpr const char* kRegistryKey = "Software\\Kestrane Software\\6.0";

int32_t jvm_envRefs = 0;
AgentHandle jvm_envHandle = 0;
std::string jvm_libDirectory;
std::string jvm_libDirSetting;  // the registry value that named the directory, for diagnostics
std::atomic<XaEmptyHook> jvm_xaEmptyHook{nullptr};

// The class loader over the JDBC archives, made once per class path and kept
// as long as the machine runs (under jvm_tableMutex). A JDBC driver keeps
// state of its own in the classes of its loader (Derby: the embedded engine
// and the databases it booted, the drivers it registered): a new loader for
// each environment would start a second copy beside the first, which later
// connections, XA ones among them, then trip over.
struct KeptLoader {
    std::string classPath;
    GlobalRef<> loader;
};
KeptLoader& jvm_keptLoader = *new KeptLoader;

jobject LoaderFor(JNIEnv* env, const std::string& classPath) {
    if (jvm_keptLoader.loader.get() != nullptr && jvm_keptLoader.classPath == classPath)
        return env->NewLocalRef(jvm_keptLoader.loader.get());
    jobject loader = jcls_newClassLoader(env, classPath.c_str());
    if (loader != nullptr && jvm_keptLoader.loader.assign(env, loader)) jvm_keptLoader.classPath = classPath;
    return loader;
}

void FreeTables() {
    handle_table_free(&jvm_stmtTable);
    handle_table_free(&jvm_connTable);
    handle_table_free(&jvm_envTable);
}

}  // namespace

void jvm_SetXaEmptyHook(XaEmptyHook hook) {
    jvm_xaEmptyHook.store(hook, std::memory_order_release);
}

const std::string& jvm_libDir() {
    return jvm_libDirectory;
}

namespace {

std::string SettingText(win::Hive hive, const char* value) {
    return std::string("registry value ") + value + " under [" +
           (hive == win::Hive::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + kRegistryKey +
           "] in " + win::RegistryFile(hive);
}

// A registry file that is not there, or that is refused, reads as one
// without the value; the message says which of the files the driver looked
// for gave it nothing, and why.
std::string MissingRegistryFiles() {
    const std::string user = win::RegistryFile(win::Hive::CurrentUser);
    const std::string machine = win::RegistryFile(win::Hive::LocalMachine);
    const std::string userTrouble = win::RegistryFileTrouble(user);
    if (const char* one = getenv("QRX_REGISTRY"); one != nullptr && *one)
        return userTrouble.empty() ? "" : " (QRX_REGISTRY names " + user + ", which " + userTrouble + ")";
    const std::string machineTrouble = win::RegistryFileTrouble(machine);
    if (userTrouble == "does not exist" && machineTrouble == userTrouble) return " (neither file exists)";
    std::string text;
    for (const auto& [file, trouble] : {std::pair{user, userTrouble}, std::pair{machine, machineTrouble}})
        if (!trouble.empty()) text += (text.empty() ? " (" : "; ") + file + " " + trouble;
    return text.empty() ? "" : text + ")";
}

}  // namespace

int jvm_getLibDir() {
    std::string dir;
    jvm_libDirSetting.clear();
    // The user's own setting comes first, as ~/.odbc.ini does before the
    // system's odbc.ini; each hive's ZQLibs before its InstallDir.
    for (win::Hive hive : {win::Hive::CurrentUser, win::Hive::LocalMachine}) {
        if (win::RegGetString(hive, kRegistryKey, "ZQLibs", &dir)) {
            jvm_libDirSetting = SettingText(hive, "ZQLibs");
            break;
        }
        dir.clear();
        if (win::RegGetString(hive, kRegistryKey, "InstallDir", &dir) && !dir.empty()) {
            if (dir.back() != '/') dir += '/';
            dir += "jre/lib/";
            jvm_libDirSetting = SettingText(hive, "InstallDir");
            break;
        }
        dir.clear();
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    jvm_libDirectory = dir;
    return 1;
}

const std::string& jvm_libDirSource() {
    return jvm_libDirSetting;
}

std::string jvm_libDirProblem() {
    if (jvm_libDirectory.empty()) return "";
    struct stat st;
    if (stat(jvm_libDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The directory of the JDBC archives [" + jvm_libDirectory + "] (" + jvm_libDirSetting +
               ") does not exist";
    if (access(jvm_libDirectory.c_str(), R_OK | X_OK) != 0)
        return "The directory of the JDBC archives [" + jvm_libDirectory + "] (" + jvm_libDirSetting +
               ") cannot be read";
    std::string first(kArchiveList, strcspn(kArchiveList, ":"));
    if (access((jvm_libDirectory + first).c_str(), R_OK) != 0)
        return "The directory of the JDBC archives [" + jvm_libDirectory + "] (" + jvm_libDirSetting +
               ") holds no " + first;
    return "";
}

Status DRV_EnvOpen(const void* request, AgentHandle* outEnv) {
    // The table mutex keeps an open from racing the last close.
    std::lock_guard<win::CriticalSection> tables(jvm_tableMutex);
    if (AgentProcessForked()) return Status::General;

    if (jvm_envRefs != 0) {
        ++jvm_envRefs;
        *outEnv = jvm_envHandle;
        if (!jvm_join()) return Status::General;
        return Status::Ok;
    }

    *outEnv = 0;
    // Why a step failed, handed to the caller with the failure.
    ErrList why{1, nullptr};
    AgentErrors* failure = request != nullptr ? static_cast<const EnvRequest*>(request)->failure : nullptr;
    struct HandOver {
        ErrList& why;
        AgentErrors* failure;
        ~HandOver() {
            if (failure != nullptr && why.first != nullptr) (void)errTakeTexts(&why, failure);
            errClear(&why);
        }
    } handOver{why, failure};

    if (jvm_libDirectory.empty()) {
        errCause(&why,
                 "No directory of the JDBC archives configured: set ZQLibs under "
                 "[HKEY_CURRENT_USER\\%s] in %s or under [HKEY_LOCAL_MACHINE\\%s] in %s%s",
                 kRegistryKey, win::RegistryFile(win::Hive::CurrentUser).c_str(), kRegistryKey,
                 win::RegistryFile(win::Hive::LocalMachine).c_str(), MissingRegistryFiles().c_str());
        return Status::General;
    }
    // A directory without the archives still lets the machine start; the
    // connect that cannot load the data source names it.
    if (std::string problem = jvm_libDirProblem(); !problem.empty())
        LOG_AT(LOG_WARNING, "%s", problem.c_str());

    JdbcEnv* rec = nullptr;
    bool done = false;
    // Everything built so far goes again when a step fails, so the next open
    // starts from a clean state.
    struct Abandon {
        JdbcEnv*& rec;
        bool& done;
        ~Abandon() {
            if (done) return;
            if (rec != nullptr) {
                errClear(&rec->errors);
                delete rec;  // with its global references
            }
            FreeTables();
        }
    } abandon{rec, done};

    if (Failed(handle_table_init(&jvm_envTable, 0xDBCAAAA)) ||
        Failed(handle_table_init(&jvm_connTable, 0xDBCBBBB)) ||
        Failed(handle_table_init(&jvm_stmtTable, 0xDBCCCCC)))
        return Status::General;
    rec = new (std::nothrow) JdbcEnv();
    if (rec == nullptr) return Status::NoMemory;

    if (Status rc = jvm_start(&why); Failed(rc)) return rc;
    JNIEnv* mainEnv = jvm_mainEnv;

    {
        LocalFrame frame(mainEnv, 64);
        if (!frame.ok()) {
            mainEnv->ExceptionClear();
            return Status::NoMemory;
        }
        jclass xid = nullptr;
        if (Failed(jcls_defineXAXid(mainEnv, &xid)) || xid == nullptr) {
            mainEnv->ExceptionClear();
            errCause(&why, "%s", "Can't load XID class");
            return Status::General;
        }
        (void)rec->xidClass.assign(mainEnv, xid);
        mainEnv->DeleteLocalRef(xid);

        std::string classPath;
        std::string archives(kArchiveList);
        size_t pos = 0;
        while (pos <= archives.size()) {
            size_t colon = archives.find(':', pos);
            if (colon == std::string::npos) colon = archives.size();
            if (colon > pos) {
                if (!classPath.empty()) classPath += ';';
                classPath += jvm_libDirectory;
                classPath.append(archives, pos, colon - pos);
            }
            pos = colon + 1;
        }
        jobject loader = LoaderFor(mainEnv, classPath);
        if (loader == nullptr) {
            errCause(&why, "Can't create  ClassLoader over [%s]", classPath.c_str());
            return Status::General;
        }
        (void)rec->classLoader.assign(mainEnv, loader);
        mainEnv->DeleteLocalRef(loader);
        if (!rec->xidClass || !rec->classLoader) return Status::NoMemory;
    }

    handle_table_use_lock(&jvm_envTable);
    handle_table_use_lock(&jvm_connTable);
    handle_table_use_lock(&jvm_stmtTable);
    rec->creatingEnv = jvm_mainEnv;
    AgentHandle h = 0;
    if (Failed(handle_insert(&jvm_envTable, &h, rec))) return Status::General;
    *outEnv = h;
    jvm_envHandle = h;
    jvm_envRefs = 1;
    done = true;
    return Status::Ok;
}

Status DRV_EnvClose(AgentHandle handle) {
    std::lock_guard<win::CriticalSection> tables(jvm_tableMutex);
    auto* rec = static_cast<JdbcEnv*>(handle_lookup(&jvm_envTable, handle));
    if (rec == nullptr) return Status::BadArgument;
    if (--jvm_envRefs > 0) return Status::Ok;
    jvm_envRefs = 0;

    if (XaEmptyHook hook = jvm_xaEmptyHook.load(std::memory_order_acquire)) hook();
    handle_remove(&jvm_envTable, handle);
    FreeTables();
    jvm_envHandle = 0;
    {
        std::lock_guard<win::CriticalSection> envLock(rec->lock);
        errClear(&rec->errors);
        // Attaching here if need be: the global references must go even
        // when the closing thread never called into Java.
        JNIEnv* env = jvm_attach();
        if (env != nullptr) {
            rec->xidClass.reset();
            rec->classLoader.reset();
        }
        jvm_end(env);
    }
    delete rec;
    return Status::Ok;
}

Status DRV_GetErrors(AgentHandle handle, AgentErrors* out) {
    if (out == nullptr) return Status::BadArgument;
    ErrList* list = nullptr;
    JdbcEnv* lockedEnv = nullptr;
    if (auto* stmt = static_cast<JdbcStmt*>(handle_lookup(&jvm_stmtTable, handle))) {
        list = &stmt->errors;
    } else if (auto* conn = static_cast<JdbcConn*>(handle_lookup(&jvm_connTable, handle))) {
        list = &conn->errors;
    } else if (auto* env = static_cast<JdbcEnv*>(handle_lookup(&jvm_envTable, handle))) {
        env->lock.lock();
        lockedEnv = env;
        list = &env->errors;
    } else {
        return Status::BadArgument;
    }
    struct Unlock {
        JdbcEnv* env;
        ~Unlock() {
            if (env) env->lock.unlock();
        }
    } unlock{lockedEnv};

    return errTakeTexts(list, out);
}
