#include "drv_jdbc/jdbc_conn_wrappers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "drv_jdbc/jdbc_row_reader.h"
#include "jni/global_ref.h"
#include "jni/jni_core.h"
#include "util/log.h"
#include "util/text.h"

namespace {

Status Checked(JdbcConn* conn, Status st) {
    return Failed(st) ? CheckException(conn->jenv, conn->utfMode, &conn->errors) : Status::Ok;
}

// The SQL text as a Java string in the receiver's mode (NULL: the empty text).
Status SqlString(JNIEnv* env, int mode, ErrList* list, const char* sql, LocalRef<jstring>& out) {
    out.reset(jstr_newString(env, sql ? sql : "", mode));
    if (!out) {
        (void)CheckException(env, mode, list);
        return Status::General;
    }
    if (Failed(CheckException(env, mode, list))) return Status::General;
    return Status::Ok;
}

// java.sql.Connection.prepareStatement(String), resolved once on the
// interface (a method ID taken from an interface dispatches to the JDBC
// driver's own): every prepare runs it. The JVM lives as long as the
// process; the global reference keeps the class and the ID valid.
struct KnownPrepare {
    jclass connection = nullptr;
    jmethodID prepareStatement = nullptr;
};
std::once_flag g_prepareOnce;
KnownPrepare g_prepare;

// The known method when `connection` implements the interface, else nullptr
// (and the caller looks the method up by name). Resolved where no exception
// is pending, which the look-up would clear.
jmethodID KnownPrepareStatement(JNIEnv* env, jobject connection) {
    if (env->ExceptionCheck()) return nullptr;
    std::call_once(g_prepareOnce, [env] {
        LocalRef<jclass> local(env, env->FindClass("java/sql/Connection"));
        jmethodID m = local ? env->GetMethodID(local.get(), "prepareStatement",
                                               "(Ljava/lang/String;)Ljava/sql/PreparedStatement;")
                            : nullptr;
        auto* global = m != nullptr ? static_cast<jclass>(env->NewGlobalRef(local.get())) : nullptr;
        env->ExceptionClear();
        if (global != nullptr) g_prepare = {global, m};
    });
    if (g_prepare.connection == nullptr || !env->IsInstanceOf(connection, g_prepare.connection))
        return nullptr;
    return g_prepare.prepareStatement;
}

// The statement `method` answers, by its known ID where there is one.
Status CallForStatement(JNIEnv* env, jobject connection, const char* method, const char* sig, jstring text,
                        jobject* out) {
    // A null connection goes the general way, which reports it.
    jmethodID known = text != nullptr && connection != nullptr && strcmp(method, "prepareStatement") == 0
                          ? KnownPrepareStatement(env, connection)
                          : nullptr;
    if (known == nullptr)
        return text != nullptr ? CallObjectMethod(env, connection, nullptr, method, sig, out, text)
                               : CallObjectMethod(env, connection, nullptr, method, sig, out);
    *out = env->CallObjectMethod(connection, known, text);
    return env->ExceptionCheck() ? Status::General : Status::Ok;
}

// Runs `call(env, text, statement)` where the text needs it (the database
// compiles the text there), `text` the SQL text made a Java string when
// `withSql`, and stores the statement it answers. What it throws is posted;
// a refused prepare is reported as a syntax error whatever SQLSTATE the
// database gave (the diagnostic keeps the database's own).
template <typename Call>
Status StoreStatementOf(JdbcStmt* stmt, const char* sql, bool withSql, Call&& call) {
    Status st = CompileWithStackFor(withSql ? sql : nullptr, stmt->jenv, [&](JNIEnv* env) {
        LocalRef<jstring> text(env);
        if (withSql) {
            if (Status sst = SqlString(env, stmt->utfMode, &stmt->errors, sql, text); Failed(sst)) return sst;
        }
        LocalRef<jobject> result(env);
        Status cst = call(env, text.get(), result);
        if (Failed(cst)) cst = CheckException(env, stmt->utfMode, &stmt->errors);
        (void)stmt->statement.assign(env, result.get());
        stmt->statementPrepared = 0;
        return cst;
    });
    if (withSql && Failed(st)) return Status::Syntax;
    return st;
}

Status StoreStatement(JdbcStmt* stmt, jobject connection, const char* method, const char* sig,
                      const char* sql, bool withSql) {
    return StoreStatementOf(stmt, sql, withSql, [&](JNIEnv* env, jstring text, LocalRef<jobject>& result) {
        return CallForStatement(env, connection, method, sig, withSql ? text : nullptr, result.out());
    });
}

}  // namespace

Status jcon_getMetaData(JdbcConn* conn, jobject connection, jobject* out) {
    return Checked(conn, CallObjectMethod(conn->jenv, connection, nullptr, "getMetaData",
                                          "()Ljava/sql/DatabaseMetaData;", out));
}

Status jcon_getAutoCommit(JdbcConn* conn, jobject connection, uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, connection, nullptr, "getAutoCommit", "()Z", out));
}

Status jcon_isReadOnly(JdbcConn* conn, jobject connection, uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, connection, nullptr, "isReadOnly", "()Z", out));
}

Status jcon_isClosed(JdbcConn* conn, jobject connection, uint8_t* out) {
    return Checked(conn, CallBooleanMethod(conn->jenv, connection, nullptr, "isClosed", "()Z", out));
}

Status jcon_getTransactionIsolation(JdbcConn* conn, jobject connection, int32_t* out) {
    return Checked(conn,
                   CallIntMethod(conn->jenv, connection, nullptr, "getTransactionIsolation", "()I", out));
}

namespace {

// A Connection method answering a String, copied into `buffer` ("" for null).
Status ConnText(JdbcConn* conn, jobject connection, const char* method, char* buffer, int32_t bufferSize) {
    JNIEnv* env = conn->jenv;
    LocalRef<jobject> name(env);
    if (Status st = CallObjectMethod(env, connection, nullptr, method, "()Ljava/lang/String;", name.out());
        Failed(st))
        return Checked(conn, st);
    if (buffer == nullptr || bufferSize <= 0) return Status::Ok;
    buffer[0] = '\0';
    if (!name) return Status::Ok;
    JavaChars chars;
    if (Failed(jstr_getChars(env, static_cast<jstring>(name.get()), &chars, conn->utfMode))) {
        env->ExceptionClear();
        return Status::General;
    }
    // Never end the copy inside a UTF-8 character.
    size_t n =
        utf8_cut_length(chars.bytes, static_cast<size_t>(chars.length), static_cast<size_t>(bufferSize - 1));
    memcpy(buffer, chars.bytes, n);
    buffer[n] = '\0';
    jstr_releaseChars(env, &chars);
    return Status::Ok;
}

}  // namespace

Status jcon_getCatalog(JdbcConn* conn, jobject connection, char* buffer, int32_t bufferSize) {
    return ConnText(conn, connection, "getCatalog", buffer, bufferSize);
}

Status jcon_getSchema(JdbcConn* conn, jobject connection, char* buffer, int32_t bufferSize) {
    return ConnText(conn, connection, "getSchema", buffer, bufferSize);
}

Status jcon_createStatementObj(JdbcConn* conn, jobject connection, jobject* out) {
    return Checked(conn, CallObjectMethod(conn->jenv, connection, nullptr, "createStatement",
                                          "()Ljava/sql/Statement;", out));
}

Status jcon_createStatement(JdbcStmt* stmt, jobject connection) {
    return StoreStatement(stmt, connection, "createStatement", "()Ljava/sql/Statement;", nullptr, false);
}

Status jcon_prepareStatement(JdbcStmt* stmt, jobject connection, const char* sql) {
    return StoreStatement(stmt, connection, "prepareStatement",
                          "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", sql, true);
}

Status jcon_prepareCall(JdbcStmt* stmt, jobject connection, const char* sql) {
    return StoreStatement(stmt, connection, "prepareCall", "(Ljava/lang/String;)Ljava/sql/CallableStatement;",
                          sql, true);
}

Status jcon_prepareDescribed(JdbcStmt* stmt, jobject connection, const char* sql, EarlyDescription* out) {
    JNIEnv* caller = stmt->jenv;
    jclass reader = nullptr;
    jmethodID prepare = nullptr;
    // A null connection goes the general way, which reports it.
    if (connection == nullptr || !rowReaderPrepareMethod(caller, &reader, &prepare))
        return jcon_prepareStatement(stmt, connection, sql);
    // The answer: {statement, metadata, facts, labels, failure}, or NULL
    // when the connection is no java.sql.Connection. One read on a deep
    // stack's thread is held by a global reference until it is back here;
    // where that reference cannot be made, the statement is described the
    // usual way.
    LocalRef<jobjectArray> answer(caller);
    GlobalRef<jobjectArray> far;
    bool notConnection = false;
    Status st = StoreStatementOf(stmt, sql, true, [&](JNIEnv* env, jstring text, LocalRef<jobject>& result) {
        LocalRef<jobjectArray> got(
            env, static_cast<jobjectArray>(env->CallStaticObjectMethod(reader, prepare, connection, text)));
        if (env->ExceptionCheck()) return Status::General;
        notConnection = !got;
        if (got) result.reset(env->GetObjectArrayElement(got.get(), 0));
        if (env == caller)
            answer.reset(got.release());
        else
            (void)far.assign(env, got.get());
        return Status::Ok;
    });
    if (notConnection) return jcon_prepareStatement(stmt, connection, sql);
    if (far) answer.reset(static_cast<jobjectArray>(caller->NewLocalRef(far.get())));
    if (Failed(st) || !answer) return st;
    out->meta.reset(caller->GetObjectArrayElement(answer.get(), 1));
    out->facts.reset(static_cast<jintArray>(caller->GetObjectArrayElement(answer.get(), 2)));
    out->labels.reset(static_cast<jobjectArray>(caller->GetObjectArrayElement(answer.get(), 3)));
    out->failure.reset(static_cast<jthrowable>(caller->GetObjectArrayElement(answer.get(), 4)));
    jint count = 0;
    caller->GetIntArrayRegion(out->facts.get(), 0, 1, &count);
    out->count = count;
    out->made = true;
    return Status::Ok;
}

Status jcon_close(JdbcConn* conn, jobject connection) {
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "close", "()V"));
}

Status jcon_commit(JdbcConn* conn, jobject connection) {
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "commit", "()V"));
}

Status jcon_rollback(JdbcConn* conn, jobject connection) {
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "rollback", "()V"));
}

Status jcon_setAutoCommit(JdbcConn* conn, jobject connection, int flag) {
    jboolean on = (flag & 0xFF) != 0 ? JNI_TRUE : JNI_FALSE;
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "setAutoCommit", "(Z)V", on));
}

Status jcon_setReadOnly(JdbcConn* conn, jobject connection, int flag) {
    jboolean on = (flag & 0xFF) != 0 ? JNI_TRUE : JNI_FALSE;
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "setReadOnly", "(Z)V", on));
}

Status jcon_setCatalog(JdbcConn* conn, jobject connection, const char* name) {
    LocalRef<jstring> text(conn->jenv);
    if (Status st = SqlString(conn->jenv, conn->utfMode, &conn->errors, name, text); Failed(st)) return st;
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "setCatalog",
                                        "(Ljava/lang/String;)V", text.get()));
}

Status jcon_setTransactionIsolation(JdbcConn* conn, jobject connection, int32_t level) {
    return Checked(conn, CallVoidMethod(conn->jenv, connection, nullptr, "setTransactionIsolation", "(I)V",
                                        static_cast<jint>(level)));
}

Status jcon_setNetworkTimeout(JdbcConn* conn, jobject connection, int32_t milliseconds) {
    JNIEnv* env = conn->jenv;
    // The executor only runs the abort of a connection whose call timed out;
    // the JVM's common pool needs no thread of ours.
    LocalRef<jclass> pool(env, env->FindClass("java/util/concurrent/ForkJoinPool"));
    jmethodID common =
        pool ? env->GetStaticMethodID(pool.get(), "commonPool", "()Ljava/util/concurrent/ForkJoinPool;")
             : nullptr;
    if (common == nullptr) return Checked(conn, Status::General);
    LocalRef<jobject> executor(env, env->CallStaticObjectMethod(pool.get(), common));
    if (env->ExceptionCheck()) return Checked(conn, Status::General);
    Status st =
        CallVoidMethod(env, connection, nullptr, "setNetworkTimeout", "(Ljava/util/concurrent/Executor;I)V",
                       executor.get(), static_cast<jint>(milliseconds));
    if (!Failed(st)) return Status::Ok;
    // Not offered: the JDBC driver says so, or predates the method.
    LocalRef<jthrowable> exc(env, env->ExceptionOccurred());
    static const char* const kNotOffered[] = {"java/sql/SQLFeatureNotSupportedException",
                                              "java/lang/AbstractMethodError", "java/lang/NoSuchMethodError"};
    if (exc) {
        env->ExceptionClear();
        LocalRef<jthrowable> which(env, jni_findInChain(env, exc.get(), kNotOffered, 3));
        if (which) return Status::NotCapable;
        env->Throw(exc.get());
    }
    return Checked(conn, st);
}

Status jcon_nativeSQL(JdbcConn* conn, jobject connection, const char* sql, char** out) {
    JNIEnv* env = conn->jenv;
    LocalRef<jstring> text(env);
    if (Status st = SqlString(env, conn->utfMode, &conn->errors, sql, text); Failed(st)) return st;
    LocalRef<jobject> result(env);
    if (Status st = CallObjectMethod(env, connection, nullptr, "nativeSQL",
                                     "(Ljava/lang/String;)Ljava/lang/String;", result.out(), text.get());
        Failed(st))
        return Checked(conn, st);
    char* copy = result ? jstr_dupChars(env, static_cast<jstring>(result.get()), conn->utfMode)
                        : static_cast<char*>(calloc(1, 1));
    if (copy == nullptr) {
        env->ExceptionClear();
        LOG_AT(LOG_ERROR, "%s", "Memory allocation failure");
        return Status::NoMemory;
    }
    *out = copy;
    return Status::Ok;
}
