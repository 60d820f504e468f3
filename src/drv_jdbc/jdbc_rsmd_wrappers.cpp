// ResultSetMetaData wrappers.
#include <cstdlib>
#include <cstring>

#include "drv_jdbc/jdbc_getters.h"
#include "jni/jni_core.h"
#include "util/text.h"

using jget::Checked;

namespace {

// Calls the int-returning ResultSetMetaData method m on md. It uses the cached method ID when
// jrsmd_knownMethod finds one, and otherwise looks the method up by name from kRsmdNames[m]. For
// kColumnCount the column is never passed, so callers give 0. A null out discards the value, and
// every status goes through Checked with the statement.
Status IntOf(JdbcStmt* s, jobject md, RsmdMethod m, int column, int32_t* out) {
    JNIEnv* env = s->jenv;
    if (jmethodID id = jrsmd_knownMethod(env, md, m)) {
        // getColumnCount takes no arguments while every other method here takes the column index.
        // Passing the column to it would not match the "()I" signature.
        const jint v =
            m == kColumnCount ? env->CallIntMethod(md, id) : env->CallIntMethod(md, id, jint{column});
        if (out) *out = v;
        // With a cached ID, a pending Java exception is the only sign of failure. It becomes
        // General here so that Checked can turn it into the statement's error records.
        return Checked(s, env->ExceptionCheck() ? Status::General : Status::Ok);
    }
    const RsmdName& n = kRsmdNames[m];
    return Checked(s, m == kColumnCount ? CallIntMethod(env, md, nullptr, n.name, n.sig, out)
                                        : CallIntMethod(env, md, nullptr, n.name, n.sig, out, jint{column}));
}

// Does the same as IntOf for the boolean methods, which all take the column. The jboolean is
// stored as 0 or 1 in the byte at out.
Status FlagOf(JdbcStmt* s, jobject md, RsmdMethod m, int column, uint8_t* out) {
    JNIEnv* env = s->jenv;
    if (jmethodID id = jrsmd_knownMethod(env, md, m)) {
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
    if (jmethodID id = jrsmd_knownMethod(env, md, m)) {
        str.reset(env->CallObjectMethod(md, id, jint{column}));
        st = env->ExceptionCheck() ? Status::General : Status::Ok;
    } else {
        // The by-name path fills str through out(), so the local reference is released the same
        // way on both paths.
        st = CallObjectMethod(env, md, nullptr, kRsmdNames[m].name, kRsmdNames[m].sig, str.out(),
                              jint{column});
    }
    // Checked runs before anything is copied. On failure *out is left untouched and nothing is
    // allocated.
    if (st = Checked(s, st); Failed(st)) return st;
    // A null Java string becomes a zeroed one-byte heap block. The caller therefore always gets a
    // string it must free, even for an SQL NULL label or name.
    char* copy = str ? jstr_dupChars(env, static_cast<jstring>(str.get()), s->utfMode)
                     : static_cast<char*>(calloc(1, 1));
    *out = copy;
    // *out is already null here. Any OutOfMemoryError left by the conversion is cleared, so only
    // NoMemory reports the failure.
    if (copy == nullptr) {
        env->ExceptionClear();
        return Status::NoMemory;
    }
    return Status::Ok;
}

}  // namespace

// The 0 is a placeholder: IntOf never passes a column for kColumnCount.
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

// buffer40 must hold 40 bytes. It is zeroed before the status test, so a failed call still leaves
// an empty, terminated string.
Status jrsmd_getColumnLabel(JdbcStmt* s, jobject md, int column, char* buffer40) {
    char* label = nullptr;
    Status st = TextOf(s, md, kColumnLabel, column, &label);
    memset(buffer40, 0, 40);
    if (Failed(st)) return st;
    // Cut to 39 bytes on a character boundary so that the text stays terminated.
    size_t n = utf8_cut_length(label, strlen(label), 39);
    // Example: a 45-byte ASCII label gives n = 39, so bytes 0–38 are copied and byte 39 stays
    // zero.
    memcpy(buffer40, label, n);  // NOLINT(bugprone-not-null-terminated-result): zeroed above, n <= 39
    // label is a heap copy from TextOf. On the failure path above it was never set, so only this
    // path frees it.
    free(label);
    return Status::Ok;
}

// Returns the whole label with no length cap. The caller owns the heap copy and must free it.
Status jrsmd_getColumnLabelLong(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, kColumnLabel, column, out);
}

Status jrsmd_getColumnName(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, kColumnName, column, out);
}
