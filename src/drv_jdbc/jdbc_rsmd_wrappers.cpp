// ResultSetMetaData wrappers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "drv_jdbc/jdbc_getters.h"
#include "jni/jni_core.h"
#include "util/text.h"

using jget::Checked;

namespace {

// The methods the driver calls, resolved once on the interface: describing
// a query calls eight of them a column at every prepare, and looking each
// up by name (the object's class, then the method cache) cost about as
// much as the call. An object that is not a ResultSetMetaData is called by
// name, as any other.
enum RsmdMethod {
    kColumnCount,
    kColumnDisplaySize,
    kColumnType,
    kPrecision,
    kScale,
    kNullable,
    kCaseSensitive,
    kAutoIncrement,
    kSearchable,
    kReadOnly,
    kWritable,
    kColumnLabel,
    kColumnName,
    kRsmdMethods
};

struct MethodName {
    const char* name;
    const char* sig;
};

constexpr MethodName kRsmdNames[kRsmdMethods] = {
    {"getColumnCount", "()I"},
    {"getColumnDisplaySize", "(I)I"},
    {"getColumnType", "(I)I"},
    {"getPrecision", "(I)I"},
    {"getScale", "(I)I"},
    {"isNullable", "(I)I"},
    {"isCaseSensitive", "(I)Z"},
    {"isAutoIncrement", "(I)Z"},
    {"isSearchable", "(I)Z"},
    {"isReadOnly", "(I)Z"},
    {"isWritable", "(I)Z"},
    {"getColumnLabel", "(I)Ljava/lang/String;"},
    {"getColumnName", "(I)Ljava/lang/String;"},
};

struct RsmdMethods {
    jclass iface = nullptr;
    jmethodID ids[kRsmdMethods] = {};
};
std::once_flag g_rsmdOnce;
// Set once the look-up was tried: later calls skip call_once's own cost.
std::atomic<bool> g_rsmdTried{false};
RsmdMethods g_rsmd;

void ResolveRsmd(JNIEnv* env) {
    LocalRef<jclass> local(env, env->FindClass("java/sql/ResultSetMetaData"));
    RsmdMethods k;
    bool ok = static_cast<bool>(local);
    for (int m = 0; ok && m < kRsmdMethods; ++m) {
        k.ids[m] = env->GetMethodID(local.get(), kRsmdNames[m].name, kRsmdNames[m].sig);
        ok = k.ids[m] != nullptr;
    }
    env->ExceptionClear();
    if (ok) k.iface = static_cast<jclass>(env->NewGlobalRef(local.get()));
    if (k.iface != nullptr) g_rsmd = k;
}

// The method's id when `md` is a ResultSetMetaData, else nullptr.
jmethodID KnownRsmd(JNIEnv* env, jobject md, RsmdMethod m) {
    if (env == nullptr || md == nullptr) return nullptr;
    if (!g_rsmdTried.load(std::memory_order_acquire)) {
        // Resolved where no exception is pending, which the look-up would clear.
        if (env->ExceptionCheck()) return nullptr;
        std::call_once(g_rsmdOnce, [env] {
            ResolveRsmd(env);
            g_rsmdTried.store(true, std::memory_order_release);
        });
    }
    if (g_rsmd.iface == nullptr || !env->IsInstanceOf(md, g_rsmd.iface)) return nullptr;
    return g_rsmd.ids[m];
}

Status IntOf(JdbcStmt* s, jobject md, RsmdMethod m, int column, int32_t* out) {
    JNIEnv* env = s->jenv;
    if (jmethodID id = KnownRsmd(env, md, m)) {
        const jint v =
            m == kColumnCount ? env->CallIntMethod(md, id) : env->CallIntMethod(md, id, jint{column});
        if (out) *out = v;
        return Checked(s, env->ExceptionCheck() ? Status::General : Status::Ok);
    }
    const MethodName& n = kRsmdNames[m];
    return Checked(s, m == kColumnCount ? CallIntMethod(env, md, nullptr, n.name, n.sig, out)
                                        : CallIntMethod(env, md, nullptr, n.name, n.sig, out, jint{column}));
}

Status FlagOf(JdbcStmt* s, jobject md, RsmdMethod m, int column, uint8_t* out) {
    JNIEnv* env = s->jenv;
    if (jmethodID id = KnownRsmd(env, md, m)) {
        const jboolean v = env->CallBooleanMethod(md, id, jint{column});
        if (out) *out = v;
        return Checked(s, env->ExceptionCheck() ? Status::General : Status::Ok);
    }
    return Checked(
        s, CallBooleanMethod(env, md, nullptr, kRsmdNames[m].name, kRsmdNames[m].sig, out, jint{column}));
}

// The text as a heap copy in the statement's mode; "" for a null string.
Status TextOf(JdbcStmt* s, jobject md, RsmdMethod m, int column, char** out) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> str(env);
    Status st = Status::Ok;
    if (jmethodID id = KnownRsmd(env, md, m)) {
        str.reset(env->CallObjectMethod(md, id, jint{column}));
        st = env->ExceptionCheck() ? Status::General : Status::Ok;
    } else {
        st = CallObjectMethod(env, md, nullptr, kRsmdNames[m].name, kRsmdNames[m].sig, str.out(),
                              jint{column});
    }
    if (st = Checked(s, st); Failed(st)) return st;
    char* copy = str ? jstr_dupChars(env, static_cast<jstring>(str.get()), s->utfMode)
                     : static_cast<char*>(calloc(1, 1));
    *out = copy;
    if (copy == nullptr) {
        env->ExceptionClear();
        return Status::NoMemory;
    }
    return Status::Ok;
}

}  // namespace

Status jrsmd_getColumnCount(JdbcStmt* s, jobject md, int32_t* out) {
    return IntOf(s, md, kColumnCount, 0, out);
}

Status jrsmd_getColumnDisplaySize(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, kColumnDisplaySize, column, out);
}

Status jrsmd_getColumnType(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, kColumnType, column, out);
}

Status jrsmd_getPrecision(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, kPrecision, column, out);
}

Status jrsmd_getScale(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, kScale, column, out);
}

Status jrsmd_isNullable(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, kNullable, column, out);
}

Status jrsmd_isCaseSensitive(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, kCaseSensitive, column, out);
}

Status jrsmd_isAutoIncrement(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, kAutoIncrement, column, out);
}

Status jrsmd_isSearchable(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, kSearchable, column, out);
}

Status jrsmd_isReadOnly(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, kReadOnly, column, out);
}

Status jrsmd_isWritable(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, kWritable, column, out);
}

Status jrsmd_getColumnLabel(JdbcStmt* s, jobject md, int column, char* buffer40) {
    char* label = nullptr;
    Status st = TextOf(s, md, kColumnLabel, column, &label);
    memset(buffer40, 0, 40);
    if (Failed(st)) return st;
    // Cut to 39 bytes on a character boundary so that the text stays terminated.
    size_t n = utf8_cut_length(label, strlen(label), 39);
    memcpy(buffer40, label, n);  // NOLINT(bugprone-not-null-terminated-result): zeroed above, n <= 39
    free(label);
    return Status::Ok;
}

Status jrsmd_getColumnLabelLong(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, kColumnLabel, column, out);
}

Status jrsmd_getColumnName(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, kColumnName, column, out);
}
