/*
 * Bridges X/Open XA verbs to a Java XAResource over JNI. Each verb turns the C XID into a Java Xid
 * with jxa_newXid, calls the matching XAResource method on the connection's JNIEnv, and on failure
 * goes through XaFailure, which reads an XAException's errorCode and posts the exception to the
 * connection's diagnostics. jxa_copyXid converts in the other direction, and jxa_recover uses it
 * to replace the connection's recovered XID array and reset its index to 0.
 */
#include "drv_jdbc/jdbc_xa.h"

#include <cstdlib>
#include <cstring>

#include "jni/jni_core.h"
#include "util/log.h"

namespace {

// An XAException's own error code, when it is one of the X/Open codes;
// reading it leaves the exception pending for CheckException.
bool XaErrorCode(JNIEnv* env, int* code) {
    // The pending exception is taken and cleared first, because FindClass, GetFieldID and
    // GetIntField must not run with an exception pending.
    LocalRef<jthrowable> exc(env, env->ExceptionOccurred());
    if (!exc) return false;
    env->ExceptionClear();
    bool found = false;
    LocalRef<jclass> xaExc(env, env->FindClass("javax/transaction/xa/XAException"));
    if (xaExc && env->IsInstanceOf(exc.get(), xaExc.get())) {
        jfieldID f = env->GetFieldID(xaExc.get(), "errorCode", "I");
        if (f != nullptr) {
            // A code outside the three ranges, such as 0, 1 or 2, leaves found false and *code
            // untouched, so the caller keeps its default.
            int c = env->GetIntField(exc.get(), f);
            // XA_RBBASE..XA_RBEND, the warnings XA_RDONLY..XA_NOMIGRATE, XAER_OUTSIDE..XAER_ASYNC.
            if ((c >= 100 && c <= 107) || (c >= 3 && c <= 9) || (c >= -9 && c <= -2)) {
                *code = c;
                found = true;
            }
        }
    }
    // Clears anything the lookups themselves threw, such as a failed FindClass, then rethrows the
    // original so the caller's CheckException still sees it.
    env->ExceptionClear();
    env->Throw(exc.get());
    return found;
}

// The outcome of a failed XA call: the exception goes to the connection's
// diagnostics; the result is the XA code the resource manager reported, or
// XAER_RMERR.
int XaFailure(JdbcConn* conn) {
    int code = XAER_RMERR;
    if (!XaErrorCode(conn->jenv, &code)) code = XAER_RMERR;
    (void)CheckException(conn->jenv, conn->utfMode, &conn->errors);
    return code;
}

using XaCall = Status (*)(JdbcConn* conn, jobject xid, long arg, int* vote);

// Returns `vote` on success. It stays XA_OK unless `call` sets it, as prepare does. On failure it
// returns XaFailure's code.
int RunVerb(JdbcConn* conn, const XID* xid, long arg, XaCall call) {
    JNIEnv* env = conn->jenv;
    LocalRef<jobject> jxid(env, jxa_newXid(env, conn->xidClass, xid));
    // The exception check runs before the null test so a Java failure inside jxa_newXid is posted.
    // A null Xid with no exception, such as from bad lengths, still gives XAER_RMERR.
    if (Failed(CheckException(env, conn->utfMode, &conn->errors)) || !jxid) {
        LOG_AT(LOG_ERROR, "%s", "XID creation failure");
        return XAER_RMERR;
    }
    int vote = XA_OK;
    if (Failed(call(conn, jxid.get(), arg, &vote))) return XaFailure(conn);
    return vote;
}

}  // namespace

jobject jxa_newXid(JNIEnv* env, jclass xidClass, const XID* xid) {
    if (xid == nullptr || env == nullptr || xidClass == nullptr) return nullptr;
    // Lengths come from outside: check them before any byte is read.
    if (xid->gtrid_length < 0 || xid->gtrid_length > kXidPartMax || xid->bqual_length < 0 ||
        xid->bqual_length > kXidPartMax) {
        LOG_AT(LOG_ERROR, "Bad XID lengths [%d|%d]", xid->gtrid_length, xid->bqual_length);
        return nullptr;
    }
    jmethodID ctor = env->GetMethodID(xidClass, "<init>", "(I[B[B)V");
    if (ctor == nullptr) {
        LOG_AT(LOG_ERROR, "%s", "Can't find <init> in XAXID class");
        return nullptr;
    }
    LocalRef<jbyteArray> gtrid(env, env->NewByteArray(xid->gtrid_length));
    LocalRef<jbyteArray> bqual(env, env->NewByteArray(xid->bqual_length));
    if (!gtrid || !bqual) return nullptr;
    env->SetByteArrayRegion(gtrid.get(), 0, xid->gtrid_length, reinterpret_cast<const jbyte*>(xid->data));
    env->SetByteArrayRegion(bqual.get(), 0, xid->bqual_length,
                            reinterpret_cast<const jbyte*>(xid->data + xid->gtrid_length));
    jobject obj = env->NewObject(xidClass, ctor, static_cast<jint>(xid->formatID), gtrid.get(), bqual.get());
    // A constructor that throws leaves the exception pending for RunVerb's CheckException; any
    // partial object is released here.
    if (env->ExceptionCheck()) {
        if (obj) env->DeleteLocalRef(obj);
        return nullptr;
    }
    return obj;
}

// Nothing is written to `out` if any of the three calls fails. A null array counts as length 0,
// and a longer array is cut to kXidPartMax, so the copy stays within `data`.
Status jxa_copyXid(JNIEnv* env, jobject javaXid, XID* out) {
    if (javaXid == nullptr) return Status::General;
    int32_t format = 0;
    if (Status st = CallIntMethod(env, javaXid, nullptr, "getFormatId", "()I", &format); Failed(st))
        return st;
    LocalRef<jobject> gtrid(env), bqual(env);
    if (Status st = CallObjectMethod(env, javaXid, nullptr, "getGlobalTransactionId", "()[B", gtrid.out());
        Failed(st))
        return st;
    if (Status st = CallObjectMethod(env, javaXid, nullptr, "getBranchQualifier", "()[B", bqual.out());
        Failed(st))
        return st;
    // Zeroing first leaves every unused byte of `data` at 0.
    memset(out, 0, sizeof *out);
    out->formatID = format;
    jsize glen = gtrid ? env->GetArrayLength(static_cast<jbyteArray>(gtrid.get())) : 0;
    jsize blen = bqual ? env->GetArrayLength(static_cast<jbyteArray>(bqual.get())) : 0;
    out->gtrid_length = glen > kXidPartMax ? kXidPartMax : glen;
    out->bqual_length = blen > kXidPartMax ? kXidPartMax : blen;
    if (out->gtrid_length > 0)
        env->GetByteArrayRegion(static_cast<jbyteArray>(gtrid.get()), 0, out->gtrid_length,
                                reinterpret_cast<jbyte*>(out->data));
    if (out->bqual_length > 0)
        env->GetByteArrayRegion(static_cast<jbyteArray>(bqual.get()), 0, out->bqual_length,
                                reinterpret_cast<jbyte*>(out->data + out->gtrid_length));
    // This catches a failure in GetArrayLength or GetByteArrayRegion, which report only through a
    // pending exception.
    return env->ExceptionCheck() ? Status::General : Status::Ok;
}

int jxa_start(JdbcConn* conn, const XID* xid, long flags) {
    // The lambda captures nothing, so it converts to XaCall. The flags are narrowed to jint for
    // the Java int parameter.
    return RunVerb(conn, xid, flags, [](JdbcConn* c, jobject x, long f, int*) {
        return CallVoidMethod(c->jenv, c->xaResource, nullptr, "start", "(Ljavax/transaction/xa/Xid;I)V", x,
                              static_cast<jint>(f));
    });
}

int jxa_end(JdbcConn* conn, const XID* xid, long flags) {
    return RunVerb(conn, xid, flags, [](JdbcConn* c, jobject x, long f, int*) {
        return CallVoidMethod(c->jenv, c->xaResource, nullptr, "end", "(Ljavax/transaction/xa/Xid;I)V", x,
                              static_cast<jint>(f));
    });
}

int jxa_prepare(JdbcConn* conn, const XID* xid) {
    return RunVerb(conn, xid, 0, [](JdbcConn* c, jobject x, long, int* vote) {
        int32_t v = 0;
        Status st =
            CallIntMethod(c->jenv, c->xaResource, nullptr, "prepare", "(Ljavax/transaction/xa/Xid;)I", &v, x);
        *vote = v;
        return st;
    });
}

int jxa_commit(JdbcConn* conn, const XID* xid, int onePhase) {
    // Only the low byte of onePhase counts: 1 gives one-phase commit, while 0x100 masks to 0 and
    // commits in two phases.
    return RunVerb(conn, xid, onePhase & 0xFF, [](JdbcConn* c, jobject x, long one, int*) {
        return CallVoidMethod(c->jenv, c->xaResource, nullptr, "commit", "(Ljavax/transaction/xa/Xid;Z)V", x,
                              static_cast<jboolean>(one != 0 ? JNI_TRUE : JNI_FALSE));
    });
}

int jxa_rollback(JdbcConn* conn, const XID* xid) {
    return RunVerb(conn, xid, 0, [](JdbcConn* c, jobject x, long, int*) {
        return CallVoidMethod(c->jenv, c->xaResource, nullptr, "rollback", "(Ljavax/transaction/xa/Xid;)V",
                              x);
    });
}

int jxa_forget(JdbcConn* conn, const XID* xid) {
    return RunVerb(conn, xid, 0, [](JdbcConn* c, jobject x, long, int*) {
        return CallVoidMethod(c->jenv, c->xaResource, nullptr, "forget", "(Ljavax/transaction/xa/Xid;)V", x);
    });
}

int jxa_setTransactionTimeout(JdbcConn* conn, jobject resource, int seconds) {
    uint8_t taken = 0;
    if (Failed(CallBooleanMethod(conn->jenv, resource, nullptr, "setTransactionTimeout", "(I)Z", &taken,
                                 static_cast<jint>(seconds))))
        return XaFailure(conn);
    // A false return means the resource declined the timeout; a message is posted and XAER_INVAL
    // returned instead of a failure code.
    if (taken != 0) return XA_OK;
    errPostMsg(&conn->errors, "The JDBC driver's XAResource does not bound a transaction's time (XaTimeout)",
               Status::General);
    return XAER_INVAL;
}

int jxa_recover(JdbcConn* conn, long flags) {
    JNIEnv* env = conn->jenv;
    LocalRef<jobject> array(env);
    if (Failed(CallObjectMethod(env, conn->xaResource, nullptr, "recover", "(I)[Ljavax/transaction/xa/Xid;",
                                array.out(), static_cast<jint>(flags))))
        return XaFailure(conn);
    // A null or empty result keeps the previously recovered array, count and index unchanged and
    // still returns XA_OK.
    if (!array) return XA_OK;
    auto xids = static_cast<jobjectArray>(array.get());
    jsize n = env->GetArrayLength(xids);
    if (n == 0) return XA_OK;
    auto* records = static_cast<XID*>(calloc(static_cast<size_t>(n), sizeof(XID)));
    if (records == nullptr) return XAER_RMERR;
    for (jsize i = 0; i < n; ++i) {
        LocalRef<jobject> element(env, env->GetObjectArrayElement(xids, i));
        // Any element that fails discards the whole new array, posts the pending exception, and
        // leaves the earlier recovered list in place.
        if (env->ExceptionCheck() || Failed(jxa_copyXid(env, element.get(), &records[i]))) {
            free(records);
            (void)CheckException(env, conn->utfMode, &conn->errors);
            return XAER_RMERR;
        }
    }
    // The old array is freed only after every element copied; the connection then owns `records`
    // and its count, and reading restarts at index 0.
    free(conn->recovered);
    conn->recovered = records;
    conn->recoveredCount = n;
    conn->recoveredIndex = 0;
    return XA_OK;
}
