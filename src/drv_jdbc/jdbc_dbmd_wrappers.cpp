/*
 * Wraps java.sql.DatabaseMetaData calls: by-name getters that return a string, boolean or int from
 * a connection's metadata object, and catalog calls that return a ResultSet for a statement. Each
 * catalog call builds its Java string arguments in a JavaArgs, which converts every text by an
 * ArgRule and deletes the local references when it goes out of scope. JavaArgs::call then invokes
 * the method by name and JNI signature. Every failed JNI call is turned into a status by
 * CheckException, which is given the errors list of the owning connection or statement. getTables
 * also splits a comma list of table types into a Java String array through jdbmd_newStringArray.
 */
#include "drv_jdbc/jdbc_dbmd_wrappers.h"

#include <cstdlib>
#include <cstring>

#include "jni/jni_core.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// On failure the status comes from CheckException over the connection's errors rather than from
// the failed call itself; on success it is Ok.
Status Checked(JdbcConn* conn, Status st) {
    return Failed(st) ? CheckException(conn->jenv, conn->utfMode, &conn->errors) : Status::Ok;
}

// How a driver text argument becomes a Java argument.
enum class ArgRule {
    NullIfNullOrEmpty,  // NULL pointer or "" -> null
    NullIfNull,         // NULL pointer -> null, "" -> ""
    AlwaysString,       // NULL pointer -> ""
};

// The Java strings of one catalog call, deleted whatever the outcome.
class JavaArgs {
  public:
    explicit JavaArgs(JdbcStmt* stmt) : stmt_(stmt) {}
    // Runs on every return path, so a catalog call that stops after a failed add still deletes the
    // strings made by the earlier adds.
    ~JavaArgs() {
        for (int i = 0; i < count_; ++i)
            if (args_[i] != nullptr) stmt_->jenv->DeleteLocalRef(args_[i]);
    }
    // Copying is refused so that two destructors never delete the same local references.
    JavaArgs(const JavaArgs&) = delete;
    JavaArgs& operator=(const JavaArgs&) = delete;

    // False when a string that was needed did not come back.
    bool add(const char* text, ArgRule rule) {
        jstring made = nullptr;
        bool ok = true;
        // AlwaysString swaps NULL for "" before the null test below, so that rule never yields a
        // Java null.
        if (rule == ArgRule::AlwaysString && text == nullptr) text = "";
        // For example, "" becomes a Java null under NullIfNullOrEmpty but an empty Java string
        // under NullIfNull.
        bool isNull = text == nullptr || (rule == ArgRule::NullIfNullOrEmpty && *text == '\0');
        if (!isNull) {
            JNIEnv* env = stmt_->jenv;
            made = jstr_newString(env, text, stmt_->utfMode);
            Status st = CheckException(env, stmt_->utfMode, &stmt_->errors);
            // Success needs both a non-null string and a CheckException status that succeeded; the
            // error lands in the statement's list.
            ok = made != nullptr && Succeeded(st);
        }
        // The slot is filled even for a null argument, so operator[] indices follow the order of
        // add calls; at most six adds fit, the number getCrossReference uses.
        args_[count_++] = made;
        return ok;
    }
    // Gives null for an argument that was added as null.
    jstring operator[](int i) const { return args_[i]; }

    template <typename... A>
    Status call(jobject metaData, const char* method, const char* sig, jobject* out, A... args) {
        JNIEnv* env = stmt_->jenv;
        // Cleared before the call, so the caller does not see a stale object when the call fails
        // before writing one.
        if (out) *out = nullptr;
        Status st = CallObjectMethod(env, metaData, nullptr, method, sig, out, args...);
        return Failed(st) ? CheckException(env, stmt_->utfMode, &stmt_->errors) : Status::Ok;
    }

  private:
    JdbcStmt* stmt_;
    jstring args_[6] = {};
    int count_ = 0;
};

// JNI type descriptor of java.lang.String; the literals are joined at compile time into the
// signatures below.
#define TV_STR "Ljava/lang/String;"

}  // namespace

// ------------------------------------------------------------ by-name getters

Status jdbmd_callString(JdbcConn* conn, jobject metaData, const char* method, char* buffer, int32_t size) {
    // Calls a no-argument, String-returning method by name; the LocalRef deletes the result on
    // every return.
    JNIEnv* env = conn->jenv;
    LocalRef<jobject> value(env);
    if (Status st = CallObjectMethod(env, metaData, nullptr, method, "()Ljava/lang/String;", value.out());
        Failed(st))
        return Checked(conn, st);
    // The call still runs without a buffer so its errors are recorded; nothing is copied.
    if (buffer == nullptr || size <= 0) return Status::Ok;
    buffer[0] = '\0';
    // A Java null comes back as empty text.
    if (!value) return Status::Ok;
    JavaChars chars;
    if (Failed(jstr_getChars(env, static_cast<jstring>(value.get()), &chars, conn->utfMode))) {
        // A conversion failure clears the pending exception without recording it and reports
        // General.
        env->ExceptionClear();
        return Status::General;
    }
    // String-copy semantics: an embedded NUL ends the text.
    size_t length = strnlen(chars.bytes, static_cast<size_t>(chars.length));
    // Never end the copy inside a UTF-8 character.
    size_t n = utf8_cut_length(chars.bytes, length, static_cast<size_t>(size - 1));
    // n is at most size - 1, leaving room for the terminator; with size 5 and "abcdef", at most
    // four bytes are copied.
    memcpy(buffer, chars.bytes, n);
    buffer[n] = '\0';
    jstr_releaseChars(env, &chars);
    return Status::Ok;
}

// The method name must name a no-argument boolean method of the metadata object.
Status jdbmd_callBoolean(JdbcConn* conn, jobject metaData, const char* method, uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, metaData, nullptr, method, "()Z", out));
}

Status jdbmd_callInt(JdbcConn* conn, jobject metaData, const char* method, int32_t* out) {
    return Checked(conn, CallIntMethod(conn->jenv, metaData, nullptr, method, "()I", out));
}

// Both type codes are passed as jint to the two-int supportsConvert overload.
Status jdbmd_supportsConvert(JdbcConn* conn, jobject metaData, int32_t fromType, int32_t toType,
                             uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, metaData, nullptr, "supportsConvert", "(II)Z", out,
                                           static_cast<jint>(fromType), static_cast<jint>(toType)));
}

Status jdbmd_supportsTransactionIsolationLevel(JdbcConn* conn, jobject metaData, int32_t level,
                                               uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, metaData, nullptr, "supportsTransactionIsolationLevel",
                                           "(I)Z", out, static_cast<jint>(level)));
}

// ------------------------------------------------------------ table types

namespace {

// Single and double quotes are treated alike.
bool IsQuote(char c) {
    return c == '\'' || c == '"';
}

}  // namespace

// Writes NULs into list while it reads it, so the caller must pass writable text. The array size
// is the comma count plus one. Trace for "TABLE,'VIEW'": one comma gives two slots; the first
// token ends at the comma as "TABLE", the second has its closing quote cut and its opening quote
// skipped, giving "VIEW".
Status jdbmd_newStringArray(JdbcStmt* stmt, char* list, jobjectArray* out) {
    JNIEnv* env = stmt->jenv;
    *out = nullptr;
    size_t length = list ? strlen(list) : 0;
    int commas = 0;
    for (size_t i = 0; i < length; ++i)
        if (list[i] == ',') ++commas;

    // The String class is looked up even for an empty list, so a missing class fails the call in
    // both cases.
    LocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (!stringClass) {
        env->ExceptionClear();
        LOG_AT(LOG_ERROR, "%s", "Can't find java.lang.String");
        return Status::General;
    }
    // An empty or NULL list leaves *out null, so getTables passes a null types array.
    if (length == 0) return Status::Ok;

    LocalRef<jobjectArray> array(env, env->NewObjectArray(commas + 1, stringClass.get(), nullptr));
    if (!array || Failed(CheckException(env, stmt->utfMode, &stmt->errors))) {
        LOG_AT(LOG_ERROR, "%s", "Can't create Array of java.lang.String");
        return Status::General;
    }

    jsize index = 0;
    char* token = list;
    char* end = list + length;
    // Using <= means the text after the last comma is still read, even when it is empty: "TABLE,"
    // gives "TABLE" and "". Each comma ends exactly one token, so index reaches commas + 1.
    while (token <= end) {
        char* stop = static_cast<char*>(memchr(token, ',', static_cast<size_t>(end - token)));
        if (stop == nullptr) stop = end;
        // A token ends at its comma; one quote at either end is dropped.
        *stop = '\0';
        if (stop > token && IsQuote(stop[-1])) stop[-1] = '\0';
        const char* start = IsQuote(*token) ? token + 1 : token;
        LocalRef<jstring> text(env, jstr_newString(env, start, stmt->utfMode));
        // On failure the array LocalRef deletes the partly filled array.
        if (!text || Failed(CheckException(env, stmt->utfMode, &stmt->errors))) return Status::General;
        env->SetObjectArrayElement(array.get(), index++, text.get());
        if (Status st = CheckException(env, stmt->utfMode, &stmt->errors); Failed(st)) return st;
        token = stop + 1;
    }
    *out = array.release();
    return Status::Ok;
}

// ------------------------------------------------------------ catalog calls

Status jdbmd_getTables(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                       const char* tablePattern, const char* types, jobject* out) {
    // An empty catalog becomes null, while empty schema and table patterns stay "".
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schemaPattern, ArgRule::NullIfNull) ||
        !a.add(tablePattern, ArgRule::NullIfNull))
        return Status::General;
    // The list is cut in place while it is read: work on a copy.
    char* list = strdup(types ? types : "");
    // The strings already added are deleted by JavaArgs on this return too.
    if (list == nullptr) return Status::NoMemory;
    jobjectArray typeArray = nullptr;
    Status st = jdbmd_newStringArray(stmt, list, &typeArray);
    free(list);
    if (Failed(st)) return st;
    // Deletes the array after the call; a null array reaches Java as null.
    LocalRef<jobjectArray> typeRef(stmt->jenv, typeArray);
    return a.call(metaData, "getTables", "(" TV_STR TV_STR TV_STR "[" TV_STR ")Ljava/sql/ResultSet;", out,
                  a[0], a[1], a[2], typeRef.get());
}

Status jdbmd_getCatalogs(JdbcStmt* stmt, jobject metaData, jobject* out) {
    // A JavaArgs with no strings, used only for its call helper and the statement's error list.
    return JavaArgs(stmt).call(metaData, "getCatalogs", "()Ljava/sql/ResultSet;", out);
}

Status jdbmd_getSchemas(JdbcStmt* stmt, jobject metaData, jobject* out) {
    return JavaArgs(stmt).call(metaData, "getSchemas", "()Ljava/sql/ResultSet;", out);
}

Status jdbmd_getTableTypes(JdbcStmt* stmt, jobject metaData, jobject* out) {
    return JavaArgs(stmt).call(metaData, "getTableTypes", "()Ljava/sql/ResultSet;", out);
}

Status jdbmd_getTypeInfo(JdbcStmt* stmt, jobject metaData, jobject* out) {
    return JavaArgs(stmt).call(metaData, "getTypeInfo", "()Ljava/sql/ResultSet;", out);
}

Status jdbmd_getColumns(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                        const char* tablePattern, const char* columnPattern, jobject* out) {
    JavaArgs a(stmt);
    // NULL schema, table and column patterns are sent as "", never as null.
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schemaPattern, ArgRule::AlwaysString) ||
        !a.add(tablePattern, ArgRule::AlwaysString) || !a.add(columnPattern, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getColumns", "(" TV_STR TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2], a[3]);
}

Status jdbmd_getProcedureColumns(JdbcStmt* stmt, jobject metaData, const char* catalog,
                                 const char* schemaPattern, const char* procedurePattern,
                                 const char* columnPattern, jobject* out) {
    JavaArgs a(stmt);
    // Unlike getColumns, an empty schema pattern becomes null here.
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schemaPattern, ArgRule::NullIfNullOrEmpty) ||
        !a.add(procedurePattern, ArgRule::AlwaysString) || !a.add(columnPattern, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getProcedureColumns", "(" TV_STR TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;",
                  out, a[0], a[1], a[2], a[3]);
}

Status jdbmd_getProcedures(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                           const char* procedurePattern, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schemaPattern, ArgRule::NullIfNullOrEmpty) ||
        !a.add(procedurePattern, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getProcedures", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}

Status jdbmd_getTablePrivileges(JdbcStmt* stmt, jobject metaData, const char* catalog,
                                const char* schemaPattern, const char* tablePattern, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schemaPattern, ArgRule::NullIfNullOrEmpty) ||
        !a.add(tablePattern, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getTablePrivileges", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}

Status jdbmd_getColumnPrivileges(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                                 const char* table, const char* columnPattern, jobject* out) {
    JavaArgs a(stmt);
    // Here the table name may also become null, not only the catalog and schema.
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::NullIfNullOrEmpty) || !a.add(columnPattern, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getColumnPrivileges", "(" TV_STR TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;",
                  out, a[0], a[1], a[2], a[3]);
}

Status jdbmd_getIndexInfo(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                          const char* table, int32_t unique, int32_t approximate, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    // Only the low byte is tested: 256 gives false, while 1 or 257 give true.
    auto u = static_cast<jboolean>((unique & 0xFF) != 0);
    auto ap = static_cast<jboolean>((approximate & 0xFF) != 0);
    // The flags go as int because variadic arguments promote jboolean.
    return a.call(metaData, "getIndexInfo", "(" TV_STR TV_STR TV_STR "ZZ)Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2], static_cast<int>(u), static_cast<int>(ap));
}

Status jdbmd_getPrimaryKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                            const char* table, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getPrimaryKeys", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}

Status jdbmd_getVersionColumns(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                               const char* table, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getVersionColumns", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}

Status jdbmd_getBestRowIdentifier(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                                  const char* table, int32_t scope, int32_t nullable, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    // scope is passed through unchanged as jint; only nullable is reduced to a flag, by its low
    // byte.
    auto n = static_cast<jboolean>((nullable & 0xFF) != 0);
    return a.call(metaData, "getBestRowIdentifier", "(" TV_STR TV_STR TV_STR "IZ)Ljava/sql/ResultSet;", out,
                  a[0], a[1], a[2], static_cast<jint>(scope), static_cast<int>(n));
}

// Six strings, the whole capacity of JavaArgs.
Status jdbmd_getCrossReference(JdbcStmt* stmt, jobject metaData, const char* primaryCatalog,
                               const char* primarySchema, const char* primaryTable,
                               const char* foreignCatalog, const char* foreignSchema,
                               const char* foreignTable, jobject* out) {
    JavaArgs a(stmt);
    // Both halves use the same rules: empty catalog and schema become null, NULL tables become "".
    if (!a.add(primaryCatalog, ArgRule::NullIfNullOrEmpty) ||
        !a.add(primarySchema, ArgRule::NullIfNullOrEmpty) || !a.add(primaryTable, ArgRule::AlwaysString) ||
        !a.add(foreignCatalog, ArgRule::NullIfNullOrEmpty) ||
        !a.add(foreignSchema, ArgRule::NullIfNullOrEmpty) || !a.add(foreignTable, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getCrossReference",
                  "(" TV_STR TV_STR TV_STR TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0], a[1],
                  a[2], a[3], a[4], a[5]);
}

Status jdbmd_getImportedKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                             const char* table, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getImportedKeys", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}

Status jdbmd_getExportedKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                             const char* table, jobject* out) {
    JavaArgs a(stmt);
    if (!a.add(catalog, ArgRule::NullIfNullOrEmpty) || !a.add(schema, ArgRule::NullIfNullOrEmpty) ||
        !a.add(table, ArgRule::AlwaysString))
        return Status::General;
    return a.call(metaData, "getExportedKeys", "(" TV_STR TV_STR TV_STR ")Ljava/sql/ResultSet;", out, a[0],
                  a[1], a[2]);
}
