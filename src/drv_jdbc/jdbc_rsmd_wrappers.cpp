// ResultSetMetaData wrappers.
#include <cstdlib>
#include <cstring>

#include "drv_jdbc/jdbc_getters.h"
#include "jni/jni_core.h"
#include "util/text.h"

using jget::Checked;

namespace {

Status IntOf(JdbcStmt* s, jobject md, const char* method, int column, int32_t* out) {
    return Checked(s, CallIntMethod(s->jenv, md, nullptr, method, "(I)I", out, static_cast<jint>(column)));
}

Status FlagOf(JdbcStmt* s, jobject md, const char* method, int column, uint8_t* out) {
    return Checked(s,
                   CallBooleanMethod(s->jenv, md, nullptr, method, "(I)Z", out, static_cast<jint>(column)));
}

// The text as a heap copy in the statement's mode; "" for a null string.
Status TextOf(JdbcStmt* s, jobject md, const char* method, int column, char** out) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> str(env);
    if (Status st = Checked(s, CallObjectMethod(env, md, nullptr, method, "(I)Ljava/lang/String;", str.out(),
                                                static_cast<jint>(column)));
        Failed(st))
        return st;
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
    return Checked(s, CallIntMethod(s->jenv, md, nullptr, "getColumnCount", "()I", out));
}

Status jrsmd_getColumnDisplaySize(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, "getColumnDisplaySize", column, out);
}

Status jrsmd_getColumnType(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, "getColumnType", column, out);
}

Status jrsmd_getPrecision(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, "getPrecision", column, out);
}

Status jrsmd_getScale(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, "getScale", column, out);
}

Status jrsmd_isNullable(JdbcStmt* s, jobject md, int column, int32_t* out) {
    return IntOf(s, md, "isNullable", column, out);
}

Status jrsmd_isCaseSensitive(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, "isCaseSensitive", column, out);
}

Status jrsmd_isAutoIncrement(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, "isAutoIncrement", column, out);
}

Status jrsmd_isSearchable(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, "isSearchable", column, out);
}

Status jrsmd_isReadOnly(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, "isReadOnly", column, out);
}

Status jrsmd_isWritable(JdbcStmt* s, jobject md, int column, uint8_t* out) {
    return FlagOf(s, md, "isWritable", column, out);
}

Status jrsmd_getColumnLabel(JdbcStmt* s, jobject md, int column, char* buffer40) {
    char* label = nullptr;
    Status st = TextOf(s, md, "getColumnLabel", column, &label);
    memset(buffer40, 0, 40);
    if (Failed(st)) return st;
    // Cut to 39 bytes on a character boundary so that the text stays terminated.
    size_t n = utf8_cut_length(label, strlen(label), 39);
    memcpy(buffer40, label, n);  // NOLINT(bugprone-not-null-terminated-result): zeroed above, n <= 39
    free(label);
    return Status::Ok;
}

Status jrsmd_getColumnLabelLong(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, "getColumnLabel", column, out);
}

Status jrsmd_getColumnName(JdbcStmt* s, jobject md, int column, char** out) {
    return TextOf(s, md, "getColumnName", column, out);
}
