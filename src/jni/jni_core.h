// Every call from C into Java goes through here: text to and from
// java.lang.String, objects by class name, typed method calls by name and
// JNI signature, class loading through the driver's loader, and the mapping
// of a pending Java exception into an agent diagnostic (CheckException).
// Nothing here keeps state: callers pass the thread's JNIEnv, the text mode
// of their connection and the list to post into.
#pragma once
#include <jni.h>

#include <cstdint>

#include "agent_api/errlist.h"
#include "util/status.h"

// Text crossing to Java: 1 = the connection came through a wide entry point
// (UTF-8 inside, UTF-16 to Java), 0 = 8-bit text through String.getBytes and
// the byte-array String constructor in the machine's default character set.
enum TextMode : int { kTextBytes = 0, kTextUtf = 1 };

// Text pinned from a Java string. In the UTF mode `bytes` is a UTF-8 copy
// with a terminator; in the byte mode it is the pinned getBytes() array and
// carries none: consumers use `length`.
struct JavaChars {
    jobject object;
    int32_t length;
    char* bytes;
    int mode;
};

Status jstr_getChars(JNIEnv* env, jstring str, JavaChars* holder, int mode);
void jstr_releaseChars(JNIEnv* env, JavaChars* holder);
// NUL-terminated heap copy (free with free()); NULL for a NULL string or a failure.
char* jstr_dupChars(JNIEnv* env, jstring str, int mode);
// Local reference to a new String, NULL for a NULL text or a failure.
jstring jstr_newString(JNIEnv* env, const char* text, int mode);

Status jni_throwNullPointer(JNIEnv* env, const char* what, const char* method);
// Local reference, or NULL with the Java exception left pending.
jobject jni_newObject(JNIEnv* env, const char* className, const char* signature, ...);
// Loads a class (slash-separated name) through the loader, or FindClass with
// no loader. NULL with the exception left pending for the caller; a failure
// to make the name's string is posted to `errors`.
jclass jcls_loadClass(JNIEnv* env, int mode, ErrList* errors, jobject loader, const char* name);

Status CheckException(JNIEnv* env, int mode, ErrList* list);
// The first throwable of `first`'s chain (itself, then the exceptions chained
// with setNextException or as causes) that is an instance of one of the
// classes (slash-separated names); a local reference, or NULL. Leaves no
// exception pending; call it with none pending.
jthrowable jni_findInChain(JNIEnv* env, jthrowable first, const char* const* classNames, int count);
// The throwable's toString() as a heap text (free with free()); NULL on failure.
char* jni_describe(JNIEnv* env, jthrowable exc, int mode);
// The SQLException chained to `exc` with setNextException, as a local
// reference; NULL when none (or when asking failed). Leaves no exception
// pending.
jthrowable jni_nextException(JNIEnv* env, jthrowable exc);

// Typed calls: no class means the object's own class. Status 15 with the Java
// exception left pending when the lookup or the call fails.
Status CallObjectMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, jobject* out,
                        ...);
Status CallBooleanMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig,
                         uint8_t* out, ...);
Status CallByteMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, int8_t* out,
                      ...);
Status CallCharMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, uint16_t* out,
                      ...);
Status CallShortMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, int16_t* out,
                       ...);
Status CallIntMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, int32_t* out,
                     ...);
Status CallLongMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, int64_t* out,
                      ...);
Status CallFloatMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, float* out,
                       ...);
Status CallDoubleMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, double* out,
                        ...);
Status CallVoidMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, ...);

// UTF-8 <-> UTF-16 for text crossing to Java in the UTF mode. Characters
// beyond U+FFFF travel as surrogate pairs; malformed input becomes U+FFFD.
// Heap results (free()), NULL when memory runs out.
// Drops the calling thread's cached method IDs (before it leaves the JVM).
void jni_clearMethodCache(JNIEnv* env);

jchar* jni_utf8ToUtf16(const char* text, size_t bytes, jsize* units);
char* jni_utf16ToUtf8(const jchar* units, jsize count, size_t* bytes);

// A local reference deleted when it goes out of scope.
template <typename T>
class LocalRef {
  public:
    LocalRef(JNIEnv* env, T ref = nullptr) : env_(env), ref_(ref) {}
    ~LocalRef() { reset(); }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    T* out() {
        reset();
        return &ref_;
    }
    T release() {
        T r = ref_;
        ref_ = nullptr;
        return r;
    }
    void reset(T ref = nullptr) {
        if (ref_ != nullptr && env_ != nullptr) env_->DeleteLocalRef(ref_);
        ref_ = ref;
    }
    explicit operator bool() const { return ref_ != nullptr; }

  private:
    JNIEnv* env_;
    T ref_;
};

// A local reference frame popped on every path out of a scope.
class LocalFrame {
  public:
    LocalFrame(JNIEnv* env, jint capacity) : env_(env) {
        pushed_ = env_ != nullptr && env_->PushLocalFrame(capacity) == 0;
    }
    ~LocalFrame() {
        if (pushed_) env_->PopLocalFrame(nullptr);
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    bool ok() const { return pushed_; }

  private:
    JNIEnv* env_;
    bool pushed_;
};

// The database compiles a statement recursively, as deep as its parse tree,
// and a stack overflow there is an error that closes the whole connection,
// not only the statement. StatementDepth estimates that depth on the text:
// the deepest bracket nesting plus every operator that puts a level on top
// of another (OR, AND, NOT, arithmetic and ||, CASE, set operators, joins,
// a row following another in VALUES), erring on the deep side; quoted text
// and comments count nothing. Length alone does not make a statement deep:
// a long IN list or select list is flat. Statements deeper than
// kDeepStatement are compiled on a thread with a large stack
// (RunOnDeepStack).
inline constexpr int kDeepStatement = 200;
int StatementDepth(const char* sql);
bool NeedsDeepStack(const char* sql);

// Runs `call` with the JNIEnv of one of the driver's deep-stack threads
// (kDeepStackBytes of stack each, kept attached to the Java VM between
// calls); the caller waits for its own call. Where no such thread can be
// had, `call` runs on `env`, the caller's own.
inline constexpr size_t kDeepStackBytes = size_t{512} << 20;
Status RunOnDeepStack(JNIEnv* env, Status (*call)(JNIEnv*, void*), void* context);

// `call(env)` on the caller's thread, or on a deep stack when `sql` needs one.
template <class F>
Status CompileWithStackFor(const char* sql, JNIEnv* env, F&& call) {
    if (!NeedsDeepStack(sql)) return call(env);
    auto thunk = [](JNIEnv* e, void* f) { return (*static_cast<F*>(f))(e); };
    return RunOnDeepStack(env, thunk, &call);
}
