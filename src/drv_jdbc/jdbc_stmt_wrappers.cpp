// PreparedStatement and Statement wrappers.
#include "drv_jdbc/jdbc_stmt_wrappers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "drv_jdbc/jvm_env.h"
#include "jni/jni_core.h"
#include "util/log.h"

namespace {

// Guards JdbcStmt::executing and cancelSent. A cancel arrives on another
// thread and uses the statement's JDBC object; holding this lock keeps the
// executing thread inside its execution, so the object is neither closed
// nor replaced while the cancel is sent.
std::mutex g_cancelLock;

// An execution stopped by SQLCancel reports S1008 (HY008), whatever the JDBC
// driver calls it (Derby: XCL52, DB2: 57014). The execution's own exception
// is the first record it added; the records after it are its chain.
void NameCancelled(JdbcStmt* s, int recordsBefore) {
    // A list that does not gather starts again with each exception.
    ErrRecord* r = s->errors.first;
    // When the list gathers (keep set), it already holds recordsBefore older records. Skipping
    // them reaches this execution's first record: with 2 records before, the third is renamed.
    if (s->errors.keep)
        for (int i = 0; r != nullptr && i < recordsBefore; ++i) r = r->next;
    // A state of at least five characters lives in a buffer of at least six bytes, so the five
    // characters and the terminator fit.
    if (r != nullptr && r->sqlState != nullptr && strlen(r->sqlState) >= 5) memcpy(r->sqlState, "S1008", 6);
}

// Walks the linked list, so the cost grows with the number of records.
int RecordCount(const ErrList& list) {
    int n = 0;
    for (const ErrRecord* r = list.first; r != nullptr; r = r->next) ++n;
    return n;
}

// Runs run with executing set under g_cancelLock, so jstm_cancel only reaches the JDBC statement
// while an execution is under way. The record count taken before the run lets NameCancelled find
// the first record this run added. Only a run that failed after a cancel was sent is renamed; a
// run that succeeded despite a cancel keeps its status.
template <typename Run>
Status Cancellable(JdbcStmt* s, Run run) {
    {
        std::lock_guard<std::mutex> g(g_cancelLock);
        s->executing = 1;
        // Clearing cancelSent here stops a cancel left over from an earlier execution from
        // renaming this one's error.
        s->cancelSent = 0;
    }
    const int before = RecordCount(s->errors);
    Status st = run();
    bool cancelled;
    {
        std::lock_guard<std::mutex> g(g_cancelLock);
        s->executing = 0;
        // The flag is read and cleared under the same lock jstm_cancel holds while it sets it. A
        // cancel can therefore not land between the end of the run and this test.
        cancelled = s->cancelSent != 0;
        s->cancelSent = 0;
    }
    if (Failed(st) && cancelled) NameCancelled(s, before);
    return st;
}

// On failure the status becomes whatever CheckException reports after recording the pending Java
// exception in s->errors. On success any pending exception is left alone.
Status Checked(JdbcStmt* s, Status st) {
    return Failed(st) ? CheckException(s->jenv, s->utfMode, &s->errors) : Status::Ok;
}

// A Java byte array holding a copy of the bytes.
Status MakeByteArray(JdbcStmt* s, const void* bytes, int32_t count, LocalRef<jbyteArray>& out) {
    JNIEnv* env = s->jenv;
    // A null pointer or a negative count gives an empty Java array rather than a failure.
    if (bytes == nullptr || count < 0) count = 0;
    out.reset(env->NewByteArray(count));
    // A null array means the JVM could not allocate it. Its pending exception is cleared, so the
    // failure shows only as NoMemory with no error record.
    if (!out) {
        env->ExceptionClear();
        return Status::NoMemory;
    }
    if (count > 0) env->SetByteArrayRegion(out.get(), 0, count, static_cast<const jbyte*>(bytes));
    // SetByteArrayRegion can leave an exception. CheckException records it and fails the call.
    if (Status st = CheckException(env, s->utfMode, &s->errors); Failed(st)) return st;
    return Status::Ok;
}

// Used where no Java exception explains the failure: the message is logged and added as a record
// with General status.
void PostAndLog(JdbcStmt* s, const char* message) {
    LOG_AT(LOG_ERROR, "%s", message);
    errPostMsg(&s->errors, message, Status::General);
}

// The methods and constructors that run once per parameter value or per
// execution, resolved once on the java.sql interfaces (and the value classes)
// instead of by name on every call: a method ID taken from an interface
// dispatches to the JDBC driver's own implementation. The JVM lives as long
// as the process; the global references keep the classes and IDs valid.
struct KnownMethods {
    jclass statement = nullptr;  // java.sql.Statement
    jclass prepared = nullptr;   // java.sql.PreparedStatement
    jclass resultSet = nullptr;  // java.sql.ResultSet
    jmethodID clearParameters = nullptr, execute = nullptr, addBatch = nullptr, getResultSet = nullptr;
    jmethodID setNull = nullptr, setBoolean = nullptr, setByte = nullptr, setShort = nullptr,
              setInt = nullptr;
    jmethodID setLong = nullptr, setFloat = nullptr, setDouble = nullptr, setString = nullptr;
    jmethodID setBigDecimal = nullptr, setBytes = nullptr, setDate = nullptr, setTime = nullptr;
    jmethodID setTimestamp = nullptr, rsClose = nullptr, rsGetMetaData = nullptr, rsNext = nullptr;
    jmethodID stmtClose = nullptr, psGetMetaData = nullptr;
    jclass bigDecimal = nullptr, date = nullptr, time = nullptr, timestamp = nullptr, string = nullptr;
    jmethodID bigDecimalNew = nullptr, dateNew = nullptr, timeNew = nullptr, timestampNew = nullptr;
    jmethodID stringNew = nullptr;
    jclass metaData = nullptr;  // java.sql.ResultSetMetaData: describing calls eight a column
    // One ID for each RsmdMethod, indexed by it and resolved from kRsmdNames in the same order.
    jmethodID metaDataMethods[kRsmdMethods] = {};
};
// g_knownOnce makes ResolveKnown run once per process. g_knownReady becomes true only when every
// class and method was found, and is written before g_knownTried is released.
std::once_flag g_knownOnce;
KnownMethods g_known;
bool g_knownReady = false;
// Set once the look-up was tried: later calls skip call_once's own cost.
std::atomic<bool> g_knownTried{false};

// The local reference is released by LocalRef and only the global one is returned. On a missing
// class it returns null and leaves FindClass's exception pending until ResolveKnown clears it.
jclass GlobalClass(JNIEnv* env, const char* name) {
    LocalRef<jclass> local(env, env->FindClass(name));
    if (!local) return nullptr;
    return static_cast<jclass>(env->NewGlobalRef(local.get()));
}

void ResolveKnown(JNIEnv* env) {
    // Resolves into a local copy and publishes it to g_known only when all of it resolved, so
    // callers never see a partly filled table.
    KnownMethods k;
    k.statement = GlobalClass(env, "java/sql/Statement");
    k.prepared = GlobalClass(env, "java/sql/PreparedStatement");
    k.resultSet = GlobalClass(env, "java/sql/ResultSet");
    k.bigDecimal = GlobalClass(env, "java/math/BigDecimal");
    k.date = GlobalClass(env, "java/sql/Date");
    k.time = GlobalClass(env, "java/sql/Time");
    k.timestamp = GlobalClass(env, "java/sql/Timestamp");
    k.string = GlobalClass(env, "java/lang/String");
    k.metaData = GlobalClass(env, "java/sql/ResultSetMetaData");
    bool ok = k.statement != nullptr && k.prepared != nullptr && k.resultSet != nullptr &&
              k.bigDecimal != nullptr && k.date != nullptr && k.time != nullptr && k.timestamp != nullptr &&
              k.string != nullptr && k.metaData != nullptr;
    if (ok) {
        // A missing method marks the whole table unusable, but the remaining look-ups still run.
        // Their exceptions are all cleared below.
        auto id = [&](jclass c, const char* name, const char* sig) {
            jmethodID m = env->GetMethodID(c, name, sig);
            if (m == nullptr) ok = false;
            return m;
        };
        k.getResultSet = id(k.statement, "getResultSet", "()Ljava/sql/ResultSet;");
        k.clearParameters = id(k.prepared, "clearParameters", "()V");
        k.execute = id(k.prepared, "execute", "()Z");
        k.addBatch = id(k.prepared, "addBatch", "()V");
        k.setNull = id(k.prepared, "setNull", "(II)V");
        k.setBoolean = id(k.prepared, "setBoolean", "(IZ)V");
        k.setByte = id(k.prepared, "setByte", "(IB)V");
        k.setShort = id(k.prepared, "setShort", "(IS)V");
        k.setInt = id(k.prepared, "setInt", "(II)V");
        k.setLong = id(k.prepared, "setLong", "(IJ)V");
        k.setFloat = id(k.prepared, "setFloat", "(IF)V");
        k.setDouble = id(k.prepared, "setDouble", "(ID)V");
        k.setString = id(k.prepared, "setString", "(ILjava/lang/String;)V");
        k.setBigDecimal = id(k.prepared, "setBigDecimal", "(ILjava/math/BigDecimal;)V");
        k.setBytes = id(k.prepared, "setBytes", "(I[B)V");
        k.setDate = id(k.prepared, "setDate", "(ILjava/sql/Date;)V");
        k.setTime = id(k.prepared, "setTime", "(ILjava/sql/Time;)V");
        k.setTimestamp = id(k.prepared, "setTimestamp", "(ILjava/sql/Timestamp;)V");
        k.rsClose = id(k.resultSet, "close", "()V");
        k.rsGetMetaData = id(k.resultSet, "getMetaData", "()Ljava/sql/ResultSetMetaData;");
        k.rsNext = id(k.resultSet, "next", "()Z");
        k.stmtClose = id(k.statement, "close", "()V");
        k.psGetMetaData = id(k.prepared, "getMetaData", "()Ljava/sql/ResultSetMetaData;");
        k.bigDecimalNew = id(k.bigDecimal, "<init>", "(Ljava/lang/String;)V");
        k.dateNew = id(k.date, "<init>", "(III)V");
        k.timeNew = id(k.time, "<init>", "(III)V");
        k.timestampNew = id(k.timestamp, "<init>", "(IIIIIII)V");
        k.stringNew = id(k.string, "<init>", "([B)V");
        for (int m = 0; m < kRsmdMethods; ++m)
            k.metaDataMethods[m] = id(k.metaData, kRsmdNames[m].name, kRsmdNames[m].sig);
    }
    // Clears any exception from FindClass or GetMethodID. This is why Known refuses to resolve
    // while the caller has an exception pending: it would be lost here.
    env->ExceptionClear();
    // Method IDs need no release; only the global class references are deleted. call_once never
    // runs again, so after this every caller goes by name for the life of the process.
    if (!ok) {
        for (jclass c : {k.statement, k.prepared, k.resultSet, k.bigDecimal, k.date, k.time, k.timestamp,
                         k.string, k.metaData})
            if (c != nullptr) env->DeleteGlobalRef(c);
        LOG_AT(LOG_WARNING, "%s", "Can't resolve the JDBC interfaces' methods; they are looked up by name");
        return;
    }
    g_known = k;
    g_knownReady = true;
}

const KnownMethods* Known(JNIEnv* env) {
    // After the attempt, this acquire load skips call_once. It also makes g_known and g_knownReady
    // visible to this thread.
    if (!g_knownTried.load(std::memory_order_acquire)) {
        // Resolved where no exception is pending, which the look-up would
        // clear; until then the callers call by name.
        if (env->ExceptionCheck()) return nullptr;
        // A thread arriving while another is resolving waits inside call_once until the table is
        // published or given up.
        std::call_once(g_knownOnce, [env] {
            ResolveKnown(env);
            g_knownTried.store(true, std::memory_order_release);
        });
    }
    return g_knownReady ? &g_known : nullptr;
}

// The known method of `iface` when `obj` implements it, else nullptr (and
// the caller looks the method up by name, as for any other call).
jmethodID KnownFor(JNIEnv* env, jobject obj, jclass KnownMethods::*iface, jmethodID KnownMethods::*method) {
    // A null env or object returns null, so the caller takes its by-name path, which reports the
    // failure its own way.
    if (env == nullptr || obj == nullptr) return nullptr;
    const KnownMethods* k = Known(env);
    // IsInstanceOf is asked on every call. A driver object that does not implement the interface
    // is called by name.
    if (k == nullptr || !env->IsInstanceOf(obj, k->*iface)) return nullptr;
    return k->*method;
}

// A void method by its known ID `m`, or by name when there is none.
template <typename... Args>
Status VoidByIdOrName(JNIEnv* env, jobject obj, jmethodID m, const char* name, const char* sig,
                      Args... args) {
    // A null m means no cached ID. The by-name helper is given a null class, as in every by-name
    // call in this file.
    if (m == nullptr) return CallVoidMethod(env, obj, nullptr, name, sig, args...);
    env->CallVoidMethod(obj, m, args...);
    // The exception is left pending for the caller to record, for example through Checked.
    return env->ExceptionCheck() ? Status::General : Status::Ok;
}

// A void method of a known interface, or by name when `obj` is not one.
template <typename... Args>
Status KnownVoid(JNIEnv* env, jobject obj, jclass KnownMethods::*iface, jmethodID KnownMethods::*method,
                 const char* name, const char* sig, Args... args) {
    return VoidByIdOrName(env, obj, KnownFor(env, obj, iface, method), name, sig, args...);
}

// KnownFor a PreparedStatement method: on the statement's own JDBC
// statement, whether it is one is asked once per object, not at every
// setter and execution.
jmethodID KnownForPrepared(JdbcStmt* s, jobject ps, jmethodID KnownMethods::*method) {
    JNIEnv* env = s->jenv;
    // Only the statement's own JDBC object has its answer cached. Any other object is tested on
    // each call by KnownFor.
    if (env == nullptr || ps == nullptr || ps != s->statement.get())
        return KnownFor(env, ps, &KnownMethods::prepared, method);
    const KnownMethods* k = Known(env);
    if (k == nullptr) return nullptr;
    // statementPrepared caches the test for s->statement: 0 means not yet asked, 1 means it is a
    // PreparedStatement, 2 means it is not and is called by name.
    if (s->statementPrepared == 0) s->statementPrepared = env->IsInstanceOf(ps, k->prepared) ? 1 : 2;
    return s->statementPrepared == 1 ? k->*method : nullptr;
}

// A PreparedStatement setter.
template <typename... Args>
Status KnownSetter(JdbcStmt* s, jobject ps, jmethodID KnownMethods::*method, const char* name,
                   const char* sig, Args... args) {
    // Puts the setter through the cached ID when the statement qualifies, otherwise by name. The
    // Java exception, if any, is recorded through Checked.
    return Checked(s, VoidByIdOrName(s->jenv, ps, KnownForPrepared(s, ps, method), name, sig, args...));
}

// Counted text as a java.lang.String in the caller's mode: every byte of
// the count, a NUL too.
Status MakeString(JdbcStmt* s, const char* text, int32_t length, int mode, LocalRef<jstring>& out) {
    JNIEnv* env = s->jenv;
    // Null text or a negative length becomes an empty string.
    if (text == nullptr || length < 0) length = 0;
    const auto n = static_cast<jsize>(length);
    const KnownMethods* k = Known(env);
    bool ascii = true;
    // Stops at the first byte of 0x80 or above, so only all-ASCII text keeps ascii true.
    for (jsize i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    // The cached path runs whenever the table is resolved, in any mode except UTF text that holds
    // non-ASCII bytes. That text needs a real UTF-8 decode below.
    if (k != nullptr && (mode == kTextUtf ? ascii : true)) {
        if (mode == kTextUtf) {
            // ASCII is its own UTF-16: widened in place of a decoder pass.
            jchar small[256];
            std::vector<jchar> large;
            jchar* units = small;
            // Text longer than 256 bytes is widened into a heap vector: 300 bytes allocate 300
            // units, and 200 use the stack array.
            if (n > static_cast<jsize>(sizeof small / sizeof small[0])) {
                large.resize(static_cast<size_t>(n));
                units = large.data();
            }
            // Each byte is below 0x80 here, so its value is already its UTF-16 code unit.
            for (jsize i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(text[i]);
            out.reset(env->NewString(units, n));
        } else {
            // In byte mode the Java String(byte[]) constructor decodes the bytes with the JVM's
            // default charset.
            LocalRef<jbyteArray> array(env, env->NewByteArray(n));
            if (array) {
                env->SetByteArrayRegion(array.get(), 0, n, reinterpret_cast<const jbyte*>(text));
                out.reset(static_cast<jstring>(env->NewObject(k->string, k->stringNew, array.get())));
            }
        }
    } else if (mode == kTextUtf) {
        // Non-ASCII UTF-8, or any UTF text while the table is unresolved, is decoded to UTF-16 by
        // jni_utf8ToUtf16. The wide buffer is freed once the String holds its copy.
        jsize units = 0;
        jchar* wide = jni_utf8ToUtf16(text, static_cast<size_t>(n), &units);
        // A null result is reported as NoMemory with no error record.
        if (wide == nullptr) return Status::NoMemory;
        out.reset(env->NewString(wide, units));
        free(wide);
    } else {
        // This is the byte-mode path when the table is unresolved: the same String(byte[])
        // construction, but looked up by name.
        LocalRef<jbyteArray> array(env, env->NewByteArray(n));
        if (array) {
            env->SetByteArrayRegion(array.get(), 0, n, reinterpret_cast<const jbyte*>(text));
            out.reset(static_cast<jstring>(jni_newObject(env, "java/lang/String", "([B)V", array.get())));
        }
    }
    // Without a String the call fails as General whatever CheckException recorded. A failed
    // NewByteArray also ends up here, because out was never set.
    if (!out) {
        (void)CheckException(env, s->utfMode, &s->errors);
        return Status::General;
    }
    // A String may exist while an exception is still pending from an earlier JNI call. That still
    // fails the call.
    if (Failed(CheckException(env, s->utfMode, &s->errors))) return Status::General;
    return Status::Ok;
}

// Builds a java.sql date/time value (or a BigDecimal) with one constructor
// call; the messages name what is missing.
template <typename... Args>
Status Construct(JdbcStmt* s, jclass KnownMethods::*knownClass, jmethodID KnownMethods::*knownCtor,
                 const char* className, const char* sig, const char* noClass, const char* noCtor,
                 LocalRef<jobject>& out, Args... args) {
    JNIEnv* env = s->jenv;
    // With the table resolved, the cached class and constructor are used, and the two messages go
    // unused.
    if (const KnownMethods* k = Known(env)) {
        out.reset(env->NewObject(k->*knownClass, k->*knownCtor, args...));
        if (!out || Failed(CheckException(env, s->utfMode, &s->errors))) return Status::General;
        return Status::Ok;
    }
    // By-name path: a missing class or constructor has its exception cleared and its message
    // posted and logged instead.
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) {
        env->ExceptionClear();
        PostAndLog(s, noClass);
        return Status::General;
    }
    jmethodID ctor = env->GetMethodID(cls.get(), "<init>", sig);
    if (ctor == nullptr) {
        env->ExceptionClear();
        PostAndLog(s, noCtor);
        return Status::General;
    }
    out.reset(env->NewObject(cls.get(), ctor, args...));
    // A null object or a pending exception from the constructor fails as General, with the
    // exception recorded.
    if (!out || Failed(CheckException(env, s->utfMode, &s->errors))) return Status::General;
    return Status::Ok;
}

Status SetDateTime(JdbcStmt* s, jobject ps, int index, jmethodID KnownMethods::*known, const char* setter,
                   const char* setterSig, LocalRef<jobject>& v, Status built) {
    // The setter runs only when the value was built. Otherwise the construction's status is
    // returned unchanged.
    if (Failed(built)) return built;
    return KnownSetter(s, ps, known, setter, setterSig, static_cast<jint>(index), v.get());
}

Status ExecuteText(JNIEnv* env, int mode, ErrList* list, jobject st, const char* sql, uint8_t* isResultSet) {
    // A null sql is executed as the empty string.
    LocalRef<jstring> text(env, jstr_newString(env, sql ? sql : "", mode));
    if (!text) {
        (void)CheckException(env, mode, list);
        return Status::General;
    }
    // An exception pending after the String was made fails the call even though the String exists.
    if (Failed(CheckException(env, mode, list))) return Status::General;
    uint8_t flag = 0;
    Status st2 = CallBooleanMethod(env, st, nullptr, "execute", "(Ljava/lang/String;)Z", &flag, text.get());
    // isResultSet is written even when execute failed; it then holds 0 unless the helper set it.
    if (isResultSet) *isResultSet = flag;
    // A failed execute returns Syntax only when CheckException also reports failure; otherwise the
    // call returns Ok.
    if (Failed(st2) && Failed(CheckException(env, mode, list))) return Status::Syntax;
    return Status::Ok;
}

// Update counts from a Java int array into `counts` (at most `rows`).
void CopyCounts(JNIEnv* env, jintArray array, int32_t rows, int32_t* counts) {
    // Copies at most rows counts. Entries past a shorter Java array keep what the caller's buffer
    // already held.
    const jsize n = std::min<jsize>(env->GetArrayLength(array), rows);
    if (n > 0) env->GetIntArrayRegion(array, 0, n, reinterpret_cast<jint*>(counts));
    // Clears any exception from reading the array, so copying never fails the batch.
    env->ExceptionClear();
}

// Statement.EXECUTE_FAILED
constexpr int32_t kExecuteFailed = -3;

}  // namespace

Status jps_clearParameters(JdbcStmt* s, jobject ps) {
    // A failed clearParameters is ignored: its exception is cleared and the call always returns
    // Ok.
    if (Failed(VoidByIdOrName(s->jenv, ps, KnownForPrepared(s, ps, &KnownMethods::clearParameters),
                              "clearParameters", "()V")))
        s->jenv->ExceptionClear();
    return Status::Ok;
}

// The execute runs inside Cancellable so that jstm_cancel can reach it. On the cached path,
// isResultSet is written only when no exception was thrown.
Status jps_execute(JdbcStmt* s, jobject ps, uint8_t* isResultSet) {
    return Cancellable(s, [&] {
        JNIEnv* env = s->jenv;
        jmethodID m = KnownForPrepared(s, ps, &KnownMethods::execute);
        if (m == nullptr)
            return Checked(s, CallBooleanMethod(env, ps, nullptr, "execute", "()Z", isResultSet));
        const jboolean flag = env->CallBooleanMethod(ps, m);
        if (env->ExceptionCheck()) return Checked(s, Status::General);
        if (isResultSet != nullptr) *isResultSet = flag;
        return Status::Ok;
    });
}

Status jps_addBatch(JdbcStmt* s, jobject ps) {
    // addBatch has the shape of a void setter with no arguments, so it goes through KnownSetter
    // with the cached ID.
    return KnownSetter(s, ps, &KnownMethods::addBatch, "addBatch", "()V");
}

Status jps_clearBatch(JdbcStmt* s, jobject ps) {
    // Failures of clearBatch are dropped, as for clearParameters.
    if (Failed(CallVoidMethod(s->jenv, ps, nullptr, "clearBatch", "()V"))) s->jenv->ExceptionClear();
    return Status::Ok;
}

namespace {

// counts and outcome must each hold rows entries. On success every outcome is 0. On a failure the
// rows the driver reports as done get 0, and each failed row gets the number of error records
// posted for it or kBatchCauseUnknown. Rows nothing is learnt about keep -1.
Status ExecuteBatch(JdbcStmt* s, jobject ps, int32_t rows, int32_t* counts, int32_t* outcome) {
    JNIEnv* env = s->jenv;
    for (int32_t i = 0; i < rows; ++i) {
        // These starting values remain for every row whenever the batch fails without telling
        // which rows ran.
        counts[i] = -2;
        outcome[i] = -1;
    }
    LocalRef<jobject> done(env);
    Status st = CallObjectMethod(env, ps, nullptr, "executeBatch", "()[I", done.out());
    if (Succeeded(st)) {
        if (done) CopyCounts(env, static_cast<jintArray>(done.get()), rows, counts);
        // Success marks every row done, even rows past the end of a shorter count array.
        for (int32_t i = 0; i < rows; ++i) outcome[i] = 0;
        return Status::Ok;
    }
    // A failure without a pending Java exception is passed through Checked unchanged.
    if (!env->ExceptionCheck()) return Checked(s, st);
    // The exception is taken out and cleared so that the JNI calls below can run. It is thrown
    // again later to be recorded.
    LocalRef<jthrowable> exc(env, env->ExceptionOccurred());
    env->ExceptionClear();
    LocalRef<jclass> batchClass(env, env->FindClass("java/sql/BatchUpdateException"));
    LocalRef<jintArray> reported(env);
    // Only a BatchUpdateException carries update counts. Any other exception is thrown again and
    // recorded as the batch's failure.
    if (batchClass && env->IsInstanceOf(exc.get(), batchClass.get())) {
        jobject got = nullptr;
        if (Succeeded(CallObjectMethod(env, exc.get(), nullptr, "getUpdateCounts", "()[I", &got)))
            reported.reset(static_cast<jintArray>(got));
    }
    env->ExceptionClear();
    if (!reported) {
        env->Throw(exc.get());
        return Checked(s, Status::General);
    }
    // Rows the driver reports are done, or failed where it says so; a driver
    // that stopped failed on the row after the last it reports.
    const jsize known = std::min<jsize>(env->GetArrayLength(reported.get()), rows);
    // Example: with rows = 5 and reported counts {1, -3, 1}, known is 3. Row 1 fails, rows 0 and 2
    // are done, and because 3 < 5 row 3 fails too, giving failed = {1, 3}.
    CopyCounts(env, reported.get(), known, counts);
    std::vector<int32_t> failed;
    for (jsize i = 0; i < known; ++i) {
        if (counts[i] == kExecuteFailed) {
            counts[i] = -2;
            failed.push_back(i);
        } else {
            outcome[i] = 0;
        }
    }
    if (known < rows) failed.push_back(known);
    // A driver that threw yet names no failed row says nothing of the rows
    // (Derby's client refusing a batch too long for it hands back zeros).
    if (failed.empty()) {
        // Puts every row back to its starting values, discarding counts copied from a report that
        // named no failure.
        for (int32_t i = 0; i < rows; ++i) {
            counts[i] = -2;
            outcome[i] = -1;
        }
        env->Throw(exc.get());
        return Checked(s, Status::General);
    }
    // A driver that goes on chains one exception per failed row, in order;
    // otherwise each failed row carries the batch's own exception.
    std::vector<jobject> chained;
    jobject at = exc.get();
    // Collects at most one exception more than there are failed rows. The extra one shows the
    // chain is longer than the failure list: with failed = {1, 3}, a chain of 2 gives perRow, and
    // a chain of 3 stops there and does not.
    while (chained.size() <= failed.size()) {
        jobject n = jni_nextException(env, static_cast<jthrowable>(at));
        if (n == nullptr) break;
        chained.push_back(n);
        at = n;
    }
    // Example: with failed = {3} and known = 3, the driver stopped at row 3, and the batch's own
    // exception is that row's cause.
    const bool perRow = chained.size() == failed.size();
    // A driver that stopped at a row (embedded Derby) throws that row's own
    // exception as the batch's: no row needs to run again for its cause.
    const bool stopped = failed.size() == 1 && failed[0] == known;
    // From here the list holds only this batch's records, so the record indices used below count
    // from 0.
    errClear(&s->errors);
    if (!perRow && !stopped) {
        // Derby's client, for one, chains only some of the failed rows'
        // exceptions. Each row can still learn its own cause when it runs
        // alone; on a lost connection every row has the batch's.
        env->Throw(exc.get());
        // The batch exception is recorded only to look for a lost connection in any of its
        // records, starting from 0.
        const Status batch = CheckException(env, s->utfMode, &s->errors);
        // Derby's client puts the lost connection second, after its XJ208.
        if (!errConnectionLost(&s->errors, 0)) {
            errClear(&s->errors);
            // Every failed row gets kBatchCauseUnknown, the chained local references are released,
            // and the batch's status is returned, or General if it reported none.
            for (int32_t row : failed) outcome[row] = kBatchCauseUnknown;
            for (jobject c : chained) env->DeleteLocalRef(c);
            return Failed(batch) ? batch : Status::General;
        }
        // The connection was lost, so each failed row is given the batch exception below, and the
        // records made for the test are dropped first.
        errClear(&s->errors);
    }
    const int keep = s->errors.keep;
    // keep is forced on so that each row's records gather after the previous row's instead of
    // replacing them. The caller's setting is restored afterwards.
    s->errors.keep = 1;
    Status first = Status::Ok;
    for (size_t k = 0; k < failed.size(); ++k) {
        const int before = errCount(&s->errors);
        // With perRow the k-th chained exception belongs to the k-th failed row. Otherwise every
        // failed row gets the batch's exception.
        env->Throw(static_cast<jthrowable>(perRow ? chained[k] : exc.get()));
        Status posted = CheckException(env, s->utfMode, &s->errors);
        // A row's exception chains those of the rows after it: they are theirs.
        if (perRow) errTruncate(&s->errors, before + 1);
        // The returned status is the first failed row's, whatever the later rows report.
        if (k == 0) first = posted;
        // The outcome is the number of records this row added, at least 1: a row whose exception
        // posts two records gets 2.
        outcome[failed[k]] = std::max(1, errCount(&s->errors) - before);
        // The connection went with this row: what became of the rows after
        // it is not known, and they are not reported as failed.
        if (errConnectionLost(&s->errors, before)) {
            for (size_t j = k + 1; j < failed.size(); ++j) outcome[failed[j]] = -1;
            break;
        }
    }
    s->errors.keep = keep;
    // The chained exceptions are local references from jni_nextException and are released on every
    // path that collected them.
    for (jobject c : chained) env->DeleteLocalRef(c);
    return Failed(first) ? first : Status::General;
}

}  // namespace

Status jps_executeBatch(JdbcStmt* s, jobject ps, int32_t rows, int32_t* counts, int32_t* outcome) {
    // Runs the batch under Cancellable, so a cancel that ends the batch renames the first record
    // the batch added.
    return Cancellable(s, [&] { return ExecuteBatch(s, ps, rows, counts, outcome); });
}

// Unlike the calls around it, this adds no error record: the exception is cleared and only General
// is returned.
Status jps_getMetaData(JdbcStmt* s, jobject ps, jobject* out) {
    JNIEnv* env = s->jenv;
    if (jmethodID m = KnownFor(env, ps, &KnownMethods::prepared, &KnownMethods::psGetMetaData)) {
        *out = env->CallObjectMethod(ps, m);
        if (!env->ExceptionCheck()) return Status::Ok;
        *out = nullptr;
        env->ExceptionClear();
        return Status::General;
    }
    if (Failed(CallObjectMethod(env, ps, nullptr, "getMetaData", "()Ljava/sql/ResultSetMetaData;", out))) {
        s->jenv->ExceptionClear();
        return Status::General;
    }
    return Status::Ok;
}

Status jps_getResultSet(JdbcStmt* s, jobject ps, jobject* out) {
    JNIEnv* env = s->jenv;
    // getResultSet is resolved on Statement, so the cached ID serves plain and prepared statements
    // alike.
    jmethodID m = KnownFor(env, ps, &KnownMethods::statement, &KnownMethods::getResultSet);
    if (m == nullptr)
        return Checked(s, CallObjectMethod(env, ps, nullptr, "getResultSet", "()Ljava/sql/ResultSet;", out));
    jobject rs = env->CallObjectMethod(ps, m);
    if (env->ExceptionCheck()) {
        // A reference returned together with an exception is released rather than handed out.
        if (rs != nullptr) env->DeleteLocalRef(rs);
        return Checked(s, Status::General);
    }
    if (out != nullptr) *out = rs;
    return Status::Ok;
}

Status jps_setNull(JdbcStmt* s, jobject ps, int index, int sqlType) {
    return KnownSetter(s, ps, &KnownMethods::setNull, "setNull", "(II)V", static_cast<jint>(index),
                       static_cast<jint>(sqlType));
}

// setObject has no cached ID and is always called by name.
Status jps_setObject(JdbcStmt* s, jobject ps, int index, jobject value, int sqlType) {
    return Checked(s, CallVoidMethod(s->jenv, ps, nullptr, "setObject", "(ILjava/lang/Object;I)V",
                                     static_cast<jint>(index), value, static_cast<jint>(sqlType)));
}

// Text becomes a String, the String becomes a BigDecimal through its String constructor, and that
// goes to setBigDecimal. Both local references are released on return.
Status jps_setBigDecimal(JdbcStmt* s, jobject ps, int index, const char* text, int32_t length, int mode) {
    LocalRef<jstring> str(s->jenv);
    if (Status st = MakeString(s, text, length, mode, str); Failed(st)) return st;
    LocalRef<jobject> number(s->jenv);
    if (Status st = Construct(s, &KnownMethods::bigDecimal, &KnownMethods::bigDecimalNew,
                              "java/math/BigDecimal", "(Ljava/lang/String;)V", "Can't find BigDecimal class",
                              "Can't find <init> class in BigDecimal class", number, str.get());
        Failed(st))
        return st;
    return KnownSetter(s, ps, &KnownMethods::setBigDecimal, "setBigDecimal", "(ILjava/math/BigDecimal;)V",
                       static_cast<jint>(index), number.get());
}

Status jps_setString(JdbcStmt* s, jobject ps, int index, const char* text, int32_t length, int mode) {
    LocalRef<jstring> str(s->jenv);
    if (Status st = MakeString(s, text, length, mode, str); Failed(st)) return st;
    return KnownSetter(s, ps, &KnownMethods::setString, "setString", "(ILjava/lang/String;)V",
                       static_cast<jint>(index), str.get());
}

// Long text goes through a Reader over the string, so every character
// arrives as it is (an ASCII stream would mangle what is not ASCII). A driver
// that refuses streams is sent plain strings from then on.
Status jps_setCharacterStream(JdbcStmt* s, jobject ps, int index, const char* text, int32_t length,
                              int mode) {
    JNIEnv* env = s->jenv;
    LocalRef<jstring> str(env);
    if (Status st = MakeString(s, text, length, mode, str); Failed(st)) return st;
    JdbcConn* conn = s->connection;
    // While the connection's useAsciiStream is set, the text goes through a StringReader. The
    // first refusal clears the flag for the whole connection, and this and every later call use
    // setString.
    if (conn != nullptr && conn->useAsciiStream) {
        // The length passed is in UTF-16 units, which is what the Reader yields. Two UTF-8 bytes
        // for one accented letter count as 1.
        jsize units = env->GetStringLength(str.get());
        LocalRef<jobject> reader(
            env, jni_newObject(env, "java/io/StringReader", "(Ljava/lang/String;)V", str.get()));
        // A failed StringReader construction returns without trying setString.
        if (!reader) return CheckException(env, s->utfMode, &s->errors);
        if (Succeeded(CallVoidMethod(env, ps, nullptr, "setCharacterStream", "(ILjava/io/Reader;I)V",
                                     static_cast<jint>(index), reader.get(), static_cast<jint>(units))))
            return Status::Ok;
        conn->useAsciiStream = 0;
        // The refused call's exception is cleared before setString, so it never becomes an error
        // record.
        env->ExceptionClear();
    }
    return Checked(s, CallVoidMethod(env, ps, nullptr, "setString", "(ILjava/lang/String;)V",
                                     static_cast<jint>(index), str.get()));
}

Status jps_setBytes(JdbcStmt* s, jobject ps, int index, const void* bytes, int32_t count) {
    LocalRef<jbyteArray> array(s->jenv);
    if (Status st = MakeByteArray(s, bytes, count, array); Failed(st)) return st;
    return KnownSetter(s, ps, &KnownMethods::setBytes, "setBytes", "(I[B)V", static_cast<jint>(index),
                       array.get());
}

Status jps_setBinaryStream(JdbcStmt* s, jobject ps, int index, const void* bytes, int32_t count) {
    JNIEnv* env = s->jenv;
    LocalRef<jbyteArray> array(env);
    if (Status st = MakeByteArray(s, bytes, count, array); Failed(st)) return st;
    JdbcConn* conn = s->connection;
    // Mirrors the character path: while useBinaryStream is set the bytes go through a
    // ByteArrayInputStream. The first refusal clears the flag for the connection and falls back to
    // setBytes.
    if (conn != nullptr && conn->useBinaryStream) {
        LocalRef<jobject> stream(env,
                                 jni_newObject(env, "java/io/ByteArrayInputStream", "([B)V", array.get()));
        if (!stream) return CheckException(env, s->utfMode, &s->errors);
        if (Succeeded(CallVoidMethod(env, ps, nullptr, "setBinaryStream", "(ILjava/io/InputStream;I)V",
                                     static_cast<jint>(index), stream.get(),
                                     static_cast<jint>(env->GetArrayLength(array.get())))))
            return Status::Ok;
        conn->useBinaryStream = 0;
        env->ExceptionClear();
    }
    return Checked(
        s, CallVoidMethod(env, ps, nullptr, "setBytes", "(I[B)V", static_cast<jint>(index), array.get()));
}

Status jps_setBoolean(JdbcStmt* s, jobject ps, int index, int value) {
    // Only the low byte of value counts: 0x100 gives false and 0x101 gives true.
    jboolean v = (value & 0xFF) != 0 ? JNI_TRUE : JNI_FALSE;
    return KnownSetter(s, ps, &KnownMethods::setBoolean, "setBoolean", "(IZ)V", static_cast<jint>(index), v);
}

Status jps_setByte(JdbcStmt* s, jobject ps, int index, int8_t value) {
    return KnownSetter(s, ps, &KnownMethods::setByte, "setByte", "(IB)V", static_cast<jint>(index),
                       static_cast<jbyte>(value));
}

Status jps_setShort(JdbcStmt* s, jobject ps, int index, int16_t value) {
    return KnownSetter(s, ps, &KnownMethods::setShort, "setShort", "(IS)V", static_cast<jint>(index),
                       static_cast<jshort>(value));
}

Status jps_setInt(JdbcStmt* s, jobject ps, int index, int32_t value) {
    return KnownSetter(s, ps, &KnownMethods::setInt, "setInt", "(II)V", static_cast<jint>(index),
                       static_cast<jint>(value));
}

Status jps_setLong(JdbcStmt* s, jobject ps, int index, int64_t value) {
    return KnownSetter(s, ps, &KnownMethods::setLong, "setLong", "(IJ)V", static_cast<jint>(index),
                       static_cast<jlong>(value));
}

Status jps_setFloat(JdbcStmt* s, jobject ps, int index, float value) {
    return KnownSetter(s, ps, &KnownMethods::setFloat, "setFloat", "(IF)V", static_cast<jint>(index),
                       static_cast<jfloat>(value));
}

Status jps_setDouble(JdbcStmt* s, jobject ps, int index, double value) {
    return KnownSetter(s, ps, &KnownMethods::setDouble, "setDouble", "(ID)V", static_cast<jint>(index),
                       static_cast<jdouble>(value));
}

Status jps_setDate(JdbcStmt* s, jobject ps, int index, const JdbcTimestamp* v) {
    LocalRef<jobject> date(s->jenv);
    // The java.sql.Date(int, int, int) constructor takes the year counted from 1900 and a
    // zero-based month, hence the two offsets.
    Status st = Construct(s, &KnownMethods::date, &KnownMethods::dateNew, "java/sql/Date", "(III)V",
                          "Can't find Date class", "Can't find <init> class in Date class", date,
                          static_cast<jint>(v->year - 1900), static_cast<jint>(v->month - 1),
                          static_cast<jint>(v->day));
    return SetDateTime(s, ps, index, &KnownMethods::setDate, "setDate", "(ILjava/sql/Date;)V", date, st);
}

Status jps_setTime(JdbcStmt* s, jobject ps, int index, const JdbcTimestamp* v) {
    LocalRef<jobject> time(s->jenv);
    Status st =
        Construct(s, &KnownMethods::time, &KnownMethods::timeNew, "java/sql/Time", "(III)V",
                  "Can't find Time class", "Can't find <init> class in Time class", time,
                  static_cast<jint>(v->hour), static_cast<jint>(v->minute), static_cast<jint>(v->second));
    return SetDateTime(s, ps, index, &KnownMethods::setTime, "setTime", "(ILjava/sql/Time;)V", time, st);
}

Status jps_setTimestamp(JdbcStmt* s, jobject ps, int index, const JdbcTimestamp* v) {
    LocalRef<jobject> ts(s->jenv);
    Status st =
        Construct(s, &KnownMethods::timestamp, &KnownMethods::timestampNew, "java/sql/Timestamp",
                  "(IIIIIII)V", "Can't find Timestamp class", "Can't find <init> class in Timestamp class",
                  ts, static_cast<jint>(v->year - 1900), static_cast<jint>(v->month - 1),
                  static_cast<jint>(v->day), static_cast<jint>(v->hour), static_cast<jint>(v->minute),
                  static_cast<jint>(v->second), static_cast<jint>(v->fraction));
    return SetDateTime(s, ps, index, &KnownMethods::setTimestamp, "setTimestamp", "(ILjava/sql/Timestamp;)V",
                       ts, st);
}

// The execute runs inside Cancellable, and CompileWithStackFor supplies the env ExecuteText uses.
// Errors go to the statement's list in the statement's mode.
Status jstm_execute(JdbcStmt* s, jobject st, const char* sql, uint8_t* isResultSet) {
    return Cancellable(s, [&] {
        return CompileWithStackFor(sql, s->jenv, [&](JNIEnv* env) {
            return ExecuteText(env, s->utfMode, &s->errors, st, sql, isResultSet);
        });
    });
}

Status jstm_cancel(JdbcStmt* s) {
    // The lock is held for the whole call, so the executing thread cannot clear executing and
    // return from its execution while cancel is being sent.
    std::lock_guard<std::mutex> g(g_cancelLock);
    // CancelDeclined when nothing is executing or the statement has no JDBC object.
    if (!s->executing || s->statement == nullptr) return Status::CancelDeclined;
    // The cancelling thread is attached to the JVM, and the local frame releases the references
    // the call makes.
    JNIEnv* env = jvm_attach();
    if (env == nullptr) return Status::General;
    LocalFrame frame(env, 16);
    if (Failed(CallVoidMethod(env, s->statement, nullptr, "cancel", "()V"))) {
        env->ExceptionClear();
        return Status::CancelDeclined;
    }
    // cancelSent is set only when the driver's cancel returned without an exception. Only then is
    // the failed execution renamed.
    s->cancelSent = 1;
    return Status::Ok;
}

Status jstm_runCancellable(JdbcStmt* s, Status (*run)(JdbcStmt*, void*), void* context) {
    // Lets any run function have the same executing and cancel bookkeeping as the executes here;
    // context is passed through untouched.
    return Cancellable(s, [&] { return run(s, context); });
}

// Executes on the connection's env, mode and error list, outside Cancellable, so jstm_cancel
// cannot reach it.
Status jstm_executeObj(JdbcConn* c, jobject st, const char* sql, uint8_t* isResultSet) {
    return CompileWithStackFor(sql, c->jenv, [&](JNIEnv* env) {
        return ExecuteText(env, c->utfMode, &c->errors, st, sql, isResultSet);
    });
}

Status jstm_closeObj(JdbcConn* c, jobject st) {
    // A failed close is recorded in the connection's list, and CheckException's status is
    // returned.
    if (Failed(CallVoidMethod(c->jenv, st, nullptr, "close", "()V")))
        return CheckException(c->jenv, c->utfMode, &c->errors);
    return Status::Ok;
}

Status jstm_close(JdbcStmt* s, jobject st) {
    // The close goes through the cached Statement ID when st implements Statement, otherwise by
    // name.
    return Checked(
        s, KnownVoid(s->jenv, st, &KnownMethods::statement, &KnownMethods::stmtClose, "close", "()V"));
}

// ---- ResultSet calls made once per result ----

Status jrs_getMetaData(JdbcStmt* s, jobject rs, jobject* out) {
    // Follows the same pattern as jps_getResultSet: the cached ID when rs is a ResultSet, and a
    // returned reference is released if an exception came with it.
    JNIEnv* env = s->jenv;
    jmethodID m = KnownFor(env, rs, &KnownMethods::resultSet, &KnownMethods::rsGetMetaData);
    if (m == nullptr)
        return Checked(
            s, CallObjectMethod(env, rs, nullptr, "getMetaData", "()Ljava/sql/ResultSetMetaData;", out));
    jobject md = env->CallObjectMethod(rs, m);
    if (env->ExceptionCheck()) {
        if (md != nullptr) env->DeleteLocalRef(md);
        return Checked(s, Status::General);
    }
    if (out != nullptr) *out = md;
    return Status::Ok;
}

Status jrs_close(JdbcStmt* s, jobject rs) {
    // The close goes through the cached ResultSet ID when rs implements ResultSet, otherwise by
    // name.
    return Checked(s,
                   KnownVoid(s->jenv, rs, &KnownMethods::resultSet, &KnownMethods::rsClose, "close", "()V"));
}

// Used by the ResultSetMetaData wrappers. It returns null, meaning look up by name, for a null env
// or md, an unresolved table, or an object that is not a ResultSetMetaData.
jmethodID jrsmd_knownMethod(JNIEnv* env, jobject md, RsmdMethod method) {
    if (env == nullptr || md == nullptr) return nullptr;
    const KnownMethods* k = Known(env);
    if (k == nullptr || !env->IsInstanceOf(md, k->metaData)) return nullptr;
    return k->metaDataMethods[method];
}

Status jrs_next(JdbcStmt* s, jobject rs, uint8_t* out) {
    JNIEnv* env = s->jenv;
    jmethodID m = KnownFor(env, rs, &KnownMethods::resultSet, &KnownMethods::rsNext);
    // The by-name path is used when rs has no cached ID. On the cached path out is written only
    // after a call that threw nothing.
    if (m == nullptr) return Checked(s, CallBooleanMethod(env, rs, nullptr, "next", "()Z", out));
    const jboolean more = env->CallBooleanMethod(rs, m);
    if (env->ExceptionCheck()) return Checked(s, Status::General);
    if (out != nullptr) *out = more;
    return Status::Ok;
}

Status jstm_getMoreResults(JdbcStmt* s, jobject st, uint8_t* isResultSet) {
    // The remaining Statement calls are rare and always go by name.
    return Checked(s, CallBooleanMethod(s->jenv, st, nullptr, "getMoreResults", "()Z", isResultSet));
}

Status jstm_getUpdateCount(JdbcStmt* s, jobject st, int32_t* count) {
    return Checked(s, CallIntMethod(s->jenv, st, nullptr, "getUpdateCount", "()I", count));
}

Status jstm_setCursorName(JdbcStmt* s, jobject st, const char* name) {
    JNIEnv* env = s->jenv;
    // A null name is sent as the empty string, created in the statement's mode.
    LocalRef<jstring> text(env, jstr_newString(env, name ? name : "", s->utfMode));
    if (!text) {
        (void)CheckException(env, s->utfMode, &s->errors);
        return Status::General;
    }
    if (Failed(CheckException(env, s->utfMode, &s->errors))) return Status::General;
    return Checked(s, CallVoidMethod(env, st, nullptr, "setCursorName", "(Ljava/lang/String;)V", text.get()));
}

Status jstm_getQueryTimeout(JdbcStmt* s, jobject st, int32_t* seconds) {
    return Checked(s, CallIntMethod(s->jenv, st, nullptr, "getQueryTimeout", "()I", seconds));
}

Status jstm_setQueryTimeout(JdbcStmt* s, jobject st, int32_t seconds) {
    // The seconds value is passed to setQueryTimeout unchanged.
    return Checked(
        s, CallVoidMethod(s->jenv, st, nullptr, "setQueryTimeout", "(I)V", static_cast<jint>(seconds)));
}

// Loads com/informix/jdbc/IfmxStatement through the connection's class loader and calls getSerial
// looked up on that class. conn->jenv is first set to this statement's env so the loading runs on
// the current thread.
Status jstm_getSerial(JdbcStmt* s, jobject st, int32_t* serial) {
    JNIEnv* env = s->jenv;
    JdbcConn* conn = s->connection;
    if (conn == nullptr) return Status::General;
    conn->jenv = env;
    LocalRef<jclass> cls(env, jcls_loadClass(conn->jenv, conn->utfMode, &conn->errors, conn->classLoader,
                                             "com/informix/jdbc/IfmxStatement"));
    // A class that cannot be loaded clears the exception and returns General.
    if (!cls) {
        env->ExceptionClear();
        return Status::General;
    }
    // As in ExecuteText, a failed call returns Syntax only when CheckException also reports
    // failure.
    if (Failed(CallIntMethod(env, st, cls.get(), "getSerial", "()I", serial)) &&
        Failed(CheckException(env, s->utfMode, &s->errors)))
        return Status::Syntax;
    return Status::Ok;
}
