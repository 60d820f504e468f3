#include "jni/jni_core.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/text.h"

// ---------------------------------------------------------------- UTF-8/16

jchar* jni_utf8ToUtf16(const char* text, size_t bytes, jsize* units) {
    static_assert(sizeof(jchar) == sizeof(SQLWCHAR), "Java chars are UTF-16 units");
    SQLWCHAR* wide = utf8n_to_utf16_dup(text, static_cast<int64_t>(bytes));
    if (wide == nullptr) return nullptr;
    *units = static_cast<jsize>(utf8_char_count(text, static_cast<int64_t>(bytes)));
    return reinterpret_cast<jchar*>(wide);
}

char* jni_utf16ToUtf8(const jchar* units, jsize count, size_t* bytes) {
    const auto* wide = reinterpret_cast<const SQLWCHAR*>(units);
    char* out = utf16n_to_utf8_dup(wide, count);
    if (out != nullptr && bytes) *bytes = utf16_utf8_size(wide, count);
    return out;
}

// ---------------------------------------------------------------- strings

namespace {

// Printable ASCII, tab, line feed and return: none of them an escape or a
// shift that a stateful character set (ISO-2022) acts on, so a set that
// keeps each of them as itself keeps any text of them.
bool PlainAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// All bytes below 0x80 (a C text has no NUL inside).
bool Ascii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// A string of ASCII characters alone (U+0001 to U+007F) copied out by
// JNI's own calls, none of which runs Java: in that range modified UTF-8 is
// ASCII. NULL, with nothing pending, for any other string, and for one with
// a control character other than tab, line feed and return when `plain`.
char* DupAscii(JNIEnv* env, jstring str, bool plain, size_t* bytes) {
    jsize count = env->GetStringLength(str);
    if (env->GetStringUTFLength(str) != count) return nullptr;
    auto* text = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
    if (text == nullptr) return nullptr;
    env->GetStringUTFRegion(str, 0, count, text);
    text[count] = '\0';
    if (plain && !PlainAscii(text, static_cast<size_t>(count))) {
        free(text);
        return nullptr;
    }
    if (bytes) *bytes = static_cast<size_t>(count);
    return text;
}

// UTF mode: the whole string as real UTF-8 (JNI's own UTF functions speak
// modified UTF-8, which differs for NUL and characters beyond U+FFFF).
char* DupUtf(JNIEnv* env, jstring str, size_t* bytes) {
    if (char* ascii = DupAscii(env, str, false, bytes)) return ascii;
    jsize count = env->GetStringLength(str);
    const jchar* units = env->GetStringChars(str, nullptr);
    if (units == nullptr) return nullptr;
    char* text = jni_utf16ToUtf8(units, count, bytes);
    env->ReleaseStringChars(str, units);
    return text;
}

}  // namespace

Status jstr_getChars(JNIEnv* env, jstring str, JavaChars* holder, int mode) {
    holder->object = nullptr;
    holder->length = 0;
    holder->bytes = nullptr;
    holder->mode = mode;
    if (str == nullptr) return Status::Ok;
    if (mode == kTextUtf) {
        size_t n = 0;
        holder->bytes = DupUtf(env, str, &n);
        if (holder->bytes == nullptr) return Status::NoMemory;
        holder->object = str;
        holder->length = static_cast<int32_t>(n);
        return Status::Ok;
    }
    jobject array = nullptr;
    if (Failed(CallObjectMethod(env, str, nullptr, "getBytes", "()[B", &array)) || array == nullptr)
        return Status::General;
    auto bytes = static_cast<jbyteArray>(array);
    holder->object = array;
    holder->length = env->GetArrayLength(bytes);
    holder->bytes = reinterpret_cast<char*>(env->GetByteArrayElements(bytes, nullptr));
    if (holder->bytes == nullptr) {
        env->DeleteLocalRef(array);
        holder->object = nullptr;
        holder->length = 0;
        return Status::NoMemory;
    }
    return Status::Ok;
}

void jstr_releaseChars(JNIEnv* env, JavaChars* holder) {
    if (holder == nullptr || holder->bytes == nullptr) return;
    if (holder->mode == kTextUtf) {
        free(holder->bytes);
    } else if (holder->object != nullptr) {
        env->ReleaseByteArrayElements(static_cast<jbyteArray>(holder->object),
                                      reinterpret_cast<jbyte*>(holder->bytes), JNI_ABORT);
        env->DeleteLocalRef(holder->object);
    }
    holder->bytes = nullptr;
    holder->object = nullptr;
    holder->length = 0;
}

namespace {

// String(byte[]) and getBytes() resolved once: the 8-bit library makes a
// String this way for every statement it prepares and reads each column
// label so, and finding the class and its methods again each time cost
// more than the call.
struct StringCtor {
    jclass cls = nullptr;
    jmethodID ctor = nullptr;
    jmethodID getBytes = nullptr;
    // The default character set reads and writes plain ASCII as ASCII, so
    // such text needs neither call: JNI makes and copies it without Java.
    bool plainAsciiSame = false;
};

// Whether every plain ASCII character becomes itself through String(byte[])
// and comes back as its byte through getBytes() in the default character
// set (UTF-16, EBCDIC and the like do not).
bool PlainAsciiSame(JNIEnv* env, jclass cls, jmethodID ctor, jmethodID getBytes) {
    std::string plain = "\t\n\r";
    for (char c = 0x20; c < 0x7F; ++c) plain += c;
    const auto n = static_cast<jsize>(plain.size());
    const auto* raw = reinterpret_cast<const jbyte*>(plain.data());
    LocalRef<jbyteArray> in(env, env->NewByteArray(n));
    if (in) env->SetByteArrayRegion(in.get(), 0, n, raw);
    LocalRef<jstring> str(env, in ? static_cast<jstring>(env->NewObject(cls, ctor, in.get())) : nullptr);
    bool same = env->ExceptionCheck() == JNI_FALSE && str && env->GetStringLength(str.get()) == n;
    if (same) {
        std::vector<jchar> chars(plain.size());
        env->GetStringRegion(str.get(), 0, n, chars.data());
        for (size_t i = 0; same && i < plain.size(); ++i) same = chars[i] == static_cast<jchar>(plain[i]);
    }
    LocalRef<jbyteArray> out(
        env, same ? static_cast<jbyteArray>(env->CallObjectMethod(str.get(), getBytes)) : nullptr);
    same = same && env->ExceptionCheck() == JNI_FALSE && out && env->GetArrayLength(out.get()) == n;
    if (same) {
        std::vector<jbyte> back(plain.size());
        env->GetByteArrayRegion(out.get(), 0, n, back.data());
        same = memcmp(back.data(), raw, plain.size()) == 0;
    }
    env->ExceptionClear();
    return same;
}

std::once_flag g_stringCtorOnce;
std::atomic<bool> g_stringCtorTried{false};
StringCtor g_stringCtor;

const StringCtor* KnownStringCtor(JNIEnv* env) {
    if (!g_stringCtorTried.load(std::memory_order_acquire)) {
        // Resolved where no exception is pending, which the look-up would clear.
        if (env->ExceptionCheck()) return nullptr;
        std::call_once(g_stringCtorOnce, [env] {
            LocalRef<jclass> local(env, env->FindClass("java/lang/String"));
            jmethodID ctor = local ? env->GetMethodID(local.get(), "<init>", "([B)V") : nullptr;
            jmethodID getBytes =
                ctor != nullptr ? env->GetMethodID(local.get(), "getBytes", "()[B") : nullptr;
            env->ExceptionClear();
            jclass global =
                getBytes != nullptr ? static_cast<jclass>(env->NewGlobalRef(local.get())) : nullptr;
            if (global != nullptr)
                g_stringCtor =
                    StringCtor{global, ctor, getBytes, PlainAsciiSame(env, global, ctor, getBytes)};
            g_stringCtorTried.store(true, std::memory_order_release);
        });
    }
    return g_stringCtor.cls != nullptr ? &g_stringCtor : nullptr;
}

}  // namespace

char* jstr_dupChars(JNIEnv* env, jstring str, int mode) {
    if (env == nullptr || str == nullptr) return nullptr;
    if (mode == kTextUtf) return DupUtf(env, str, nullptr);
    jobject array = nullptr;
    if (const StringCtor* known = KnownStringCtor(env)) {
        if (known->plainAsciiSame) {
            if (char* ascii = DupAscii(env, str, true, nullptr)) return ascii;
        }
        array = env->CallObjectMethod(str, known->getBytes);
        if (env->ExceptionCheck()) {
            if (array != nullptr) env->DeleteLocalRef(array);
            return nullptr;
        }
    } else if (Failed(CallObjectMethod(env, str, nullptr, "getBytes", "()[B", &array))) {
        return nullptr;
    }
    if (array == nullptr) return nullptr;
    LocalRef<jobject> arrayRef(env, array);
    auto bytes = static_cast<jbyteArray>(array);
    jsize n = env->GetArrayLength(bytes);
    auto* copy = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
    if (copy == nullptr) return nullptr;
    jbyte* pinned = env->GetByteArrayElements(bytes, nullptr);
    if (pinned == nullptr) {
        free(copy);
        return nullptr;
    }
    memcpy(copy, pinned, static_cast<size_t>(n));
    env->ReleaseByteArrayElements(bytes, pinned, JNI_ABORT);
    return copy;
}

jstring jstr_newString(JNIEnv* env, const char* text, int mode) {
    if (env == nullptr || text == nullptr) return nullptr;
    size_t len = strlen(text);
    if (mode == kTextUtf) {
        if (Ascii(text, len)) return env->NewStringUTF(text);
        jsize units = 0;
        jchar* wide = jni_utf8ToUtf16(text, len, &units);
        if (wide == nullptr) return nullptr;
        jstring s = env->NewString(wide, units);
        free(wide);
        return s;
    }
    if (len > 0x7FFFFFFF) return nullptr;
    const StringCtor* known = KnownStringCtor(env);
    if (known != nullptr && known->plainAsciiSame && PlainAscii(text, len)) return env->NewStringUTF(text);
    LocalRef<jbyteArray> array(env, env->NewByteArray(static_cast<jsize>(len)));
    if (!array) return nullptr;
    env->SetByteArrayRegion(array.get(), 0, static_cast<jsize>(len), reinterpret_cast<const jbyte*>(text));
    if (known == nullptr)
        return static_cast<jstring>(jni_newObject(env, "java/lang/String", "([B)V", array.get()));
    auto* made = static_cast<jstring>(env->NewObject(known->cls, known->ctor, array.get()));
    if (env->ExceptionCheck()) {
        if (made != nullptr) env->DeleteLocalRef(made);
        return nullptr;
    }
    return made;
}

// ---------------------------------------------------------------- objects

Status jni_throwNullPointer(JNIEnv* env, const char* what, const char* method) {
    char text[160];
    snprintf(text, sizeof text, "NullPointerException in '%.10s'  for '%.80s' JAVA call",
             what ? what : "null", method ? method : "null");
    LOG_AT(LOG_ERROR, "%s", text);
    if (env != nullptr) {
        LocalRef<jclass> npe(env, env->FindClass("java/lang/NullPointerException"));
        if (npe) env->ThrowNew(npe.get(), text);
    }
    return Status::General;
}

jobject jni_newObject(JNIEnv* env, const char* className, const char* signature, ...) {
    if (env == nullptr) return nullptr;
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) return nullptr;
    jmethodID ctor = env->GetMethodID(cls.get(), "<init>", signature);
    if (ctor == nullptr) return nullptr;
    va_list ap;
    va_start(ap, signature);
    jobject obj = env->NewObjectV(cls.get(), ctor, ap);
    va_end(ap);
    if (env->ExceptionCheck()) {
        if (obj) env->DeleteLocalRef(obj);
        return nullptr;
    }
    return obj;
}

jclass jcls_loadClass(JNIEnv* env, int mode, ErrList* errors, jobject loader, const char* name) {
    if (env == nullptr || name == nullptr) return nullptr;
    if (loader == nullptr) return env->FindClass(name);
    std::string dotted(name);
    for (char& c : dotted)
        if (c == '/') c = '.';
    LocalRef<jstring> jname(env, jstr_newString(env, dotted.c_str(), kTextBytes));
    if (!jname) return nullptr;
    if (Failed(CheckException(env, mode, errors))) return nullptr;
    jobject cls = nullptr;
    if (Failed(CallObjectMethod(env, loader, nullptr, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;",
                                &cls, jname.get())))
        return nullptr;
    return static_cast<jclass>(cls);
}

// ---------------------------------------------------------------- exceptions

namespace {

void CopyMessage(char* dst, const char* src) {
    size_t n = utf8_cut_length(src, strlen(src), kErrMessageMax);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

namespace {

// One throwable read as a diagnostic: its SQLSTATE and error code when it is
// an SQLException, and its message (getMessage for an SQLException, toString
// otherwise). Returns the failure text when reading it went wrong.
const char* DescribeThrowable(JNIEnv* env, int mode, jthrowable exc, jclass sqlExceptionClass, char* state,
                              char* message, int32_t* nativeCode) {
    bool isSql = env->IsInstanceOf(exc, sqlExceptionClass) != 0u;
    LocalRef<jclass> excClass(env, env->GetObjectClass(exc));
    if (isSql) {
        jmethodID getState = env->GetMethodID(excClass.get(), "getSQLState", "()Ljava/lang/String;");
        if (getState == nullptr) return "Can't find getSQLState";
        jmethodID getCode = env->GetMethodID(excClass.get(), "getErrorCode", "()I");
        if (getCode == nullptr) return "Can't find getErrorCode";
        LocalRef<jstring> st(env, static_cast<jstring>(env->CallObjectMethod(exc, getState)));
        if (env->ExceptionCheck()) return "Exception in Exception.getSQLState";
        if (st) {
            if (char* dup = jstr_dupChars(env, st.get(), mode)) {
                snprintf(state, 6, "%.5s", dup);
                free(dup);
            }
        }
        *nativeCode = env->CallIntMethod(exc, getCode);
        if (env->ExceptionCheck()) return "Exception in Exception.getErrorCode";
    }
    LocalRef<jclass> exceptionClass(env, env->FindClass("java/lang/Exception"));
    if (!exceptionClass) return "Can't find Exception class";
    const char* method = isSql ? "getMessage" : "toString";
    jmethodID describe = env->GetMethodID(excClass.get(), method, "()Ljava/lang/String;");
    if (describe == nullptr) return isSql ? "Can't find getMessage " : "Can't find toString";
    LocalRef<jstring> text(env, static_cast<jstring>(env->CallObjectMethod(exc, describe)));
    if (env->ExceptionCheck())
        return isSql ? "Exception in Exception.getMessage" : "Exception in Exception.toString";
    if (text) {
        if (char* dup = jstr_dupChars(env, text.get(), mode)) {
            CopyMessage(message, dup);
            free(dup);
        }
    }
    return nullptr;
}

// The exception an SQLException chains with setNextException, else the cause.
jthrowable NextInChain(JNIEnv* env, jthrowable exc, jclass sqlExceptionClass) {
    jthrowable next = nullptr;
    if (env->IsInstanceOf(exc, sqlExceptionClass)) next = jni_nextException(env, exc);
    if (next == nullptr) {
        LocalRef<jclass> throwable(env, env->FindClass("java/lang/Throwable"));
        jmethodID m =
            throwable ? env->GetMethodID(throwable.get(), "getCause", "()Ljava/lang/Throwable;") : nullptr;
        if (m != nullptr) next = static_cast<jthrowable>(env->CallObjectMethod(exc, m));
        env->ExceptionClear();
    }
    return next;
}

}  // namespace

jthrowable jni_findInChain(JNIEnv* env, jthrowable first, const char* const* classNames, int count) {
    constexpr int kMaxLinks = 16;
    if (env == nullptr || first == nullptr) return nullptr;
    LocalRef<jclass> sqlExceptionClass(env, env->FindClass("java/sql/SQLException"));
    if (!sqlExceptionClass) {
        env->ExceptionClear();
        return nullptr;
    }
    jthrowable current = static_cast<jthrowable>(env->NewLocalRef(first));
    for (int link = 0; current != nullptr && link < kMaxLinks; ++link) {
        for (int i = 0; i < count; ++i) {
            LocalRef<jclass> cls(env, env->FindClass(classNames[i]));
            if (!cls) {
                env->ExceptionClear();
                continue;
            }
            if (env->IsInstanceOf(current, cls.get())) return current;
        }
        jthrowable next = NextInChain(env, current, sqlExceptionClass.get());
        if (next != nullptr && env->IsSameObject(next, current)) {
            env->DeleteLocalRef(next);
            next = nullptr;
        }
        env->DeleteLocalRef(current);
        current = next;
    }
    if (current != nullptr) env->DeleteLocalRef(current);
    return nullptr;
}

jthrowable jni_nextException(JNIEnv* env, jthrowable exc) {
    jobject next = nullptr;
    if (Failed(CallObjectMethod(env, exc, nullptr, "getNextException", "()Ljava/sql/SQLException;", &next)))
        next = nullptr;
    env->ExceptionClear();
    return static_cast<jthrowable>(next);
}

char* jni_describe(JNIEnv* env, jthrowable exc, int mode) {
    jobject text = nullptr;
    if (Failed(CallObjectMethod(env, exc, nullptr, "toString", "()Ljava/lang/String;", &text)) ||
        text == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    LocalRef<jstring> str(env, static_cast<jstring>(text));
    char* out = jstr_dupChars(env, str.get(), mode);
    env->ExceptionClear();
    return out;
}

namespace {

// A cause that is no SQLException, read as its toString ("class: message"),
// whose class and message an earlier record already names: Derby's XJ001
// wraps such a cause as "Java exception: 'message: class'.", in its own
// order.
bool CauseAlreadySaid(const char* text, const std::vector<std::string>& said) {
    const char* colon = strstr(text, ": ");
    const std::string cls(text, colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text));
    const std::string message = colon != nullptr ? colon + 2 : "";
    for (const std::string& m : said)
        if (!cls.empty() && m.find(cls) != std::string::npos &&
            (message.empty() || m.find(message) != std::string::npos))
            return true;
    return false;
}

// Every further exception of the chain becomes a record of its own (Derby
// says "see the next exception for details" and puts the cause there). A
// link whose text repeats an earlier record is not posted again; the walk
// ends at an exception already seen and is bounded against long chains.
void PostChain(JNIEnv* env, int mode, jthrowable first, jclass sqlExceptionClass, ErrList* list) {
    constexpr int kMaxLinks = 16;
    std::vector<jthrowable> seen{first};
    std::vector<std::string> said;
    for (ErrRecord* r = list->first; r; r = r->next) said.emplace_back(r->message);
    jthrowable current = first;
    for (int link = 0; link < kMaxLinks; ++link) {
        jthrowable next = NextInChain(env, current, sqlExceptionClass);
        if (next == nullptr) break;
        bool repeated = false;
        for (jthrowable s : seen) repeated = repeated || (env->IsSameObject(s, next) != 0u);
        if (repeated) {
            env->DeleteLocalRef(next);
            break;
        }
        seen.push_back(next);
        char state[6] = "S1000";
        char message[kErrMessageMax + 1] = "";
        int32_t nativeCode = 0;
        if (const char* failure =
                DescribeThrowable(env, mode, next, sqlExceptionClass, state, message, &nativeCode)) {
            env->ExceptionClear();
            CopyMessage(message, failure);
        }
        // Derby chains its internal exception too, whose text repeats an
        // SQLException's message after "ERROR state: ".
        bool known = false;
        for (const std::string& m : said)
            known = known || (!m.empty() && (strstr(message, m.c_str()) != nullptr ||
                                             m.find(message) != std::string::npos));
        if (env->IsInstanceOf(next, sqlExceptionClass) == JNI_FALSE)
            known = known || CauseAlreadySaid(message, said);
        if (!known && message[0] != '\0') {
            said.emplace_back(message);
            Status ignored = Status::General;  // the first exception decided the status
            ErrList tail{1, nullptr};
            errPostSqlState(&ignored, state, message, nativeCode, &tail);
            errAppend(list, tail.first);
        }
        current = next;
    }
    for (size_t i = 1; i < seen.size(); ++i) env->DeleteLocalRef(seen[i]);
}

}  // namespace

namespace {

// "class: message" of any throwable and of its causes, through their own
// toString (which needs no class that is not loaded already); "" when even
// that fails. When one of them is an OutOfMemoryError (*outOfMemory), its
// text alone says what happened.
std::string DescribeAnyThrowable(JNIEnv* env, jthrowable exc, bool* outOfMemory) {
    LocalRef<jclass> throwable(env, env->FindClass("java/lang/Throwable"));
    LocalRef<jclass> oom(env, env->FindClass("java/lang/OutOfMemoryError"));
    env->ExceptionClear();
    jmethodID toString =
        throwable ? env->GetMethodID(throwable.get(), "toString", "()Ljava/lang/String;") : nullptr;
    jmethodID getCause =
        toString ? env->GetMethodID(throwable.get(), "getCause", "()Ljava/lang/Throwable;") : nullptr;
    env->ExceptionClear();
    std::string out, oomText;
    LocalRef<jthrowable> current(env, static_cast<jthrowable>(env->NewLocalRef(exc)));
    for (int depth = 0; getCause != nullptr && current && depth < 8; ++depth) {
        bool isOom = oom && env->IsInstanceOf(current.get(), oom.get()) != JNI_FALSE;
        LocalRef<jstring> text(env, static_cast<jstring>(env->CallObjectMethod(current.get(), toString)));
        if (env->ExceptionCheck()) break;
        const char* utf = text ? env->GetStringUTFChars(text.get(), nullptr) : nullptr;
        if (utf != nullptr) {
            if (!out.empty()) out += "; caused by ";
            out += utf;
            if (isOom && oomText.empty()) oomText = utf;
            env->ReleaseStringUTFChars(text.get(), utf);
        }
        jthrowable cause = static_cast<jthrowable>(env->CallObjectMethod(current.get(), getCause));
        if (env->ExceptionCheck() || env->IsSameObject(cause, current.get())) {
            if (cause != nullptr) env->DeleteLocalRef(cause);
            break;
        }
        current.reset(cause);
    }
    env->ExceptionClear();
    *outOfMemory = !oomText.empty();
    return oomText.empty() ? out : oomText;
}

}  // namespace

Status CheckException(JNIEnv* env, int mode, ErrList* list) {
    if (env == nullptr) {
        LOG_AT(LOG_ERROR, "%s", "Environment is null in JAVA Calls");
        return Status::General;
    }
    if (!env->ExceptionCheck()) return Status::Ok;
    LocalRef<jthrowable> exc(env, env->ExceptionOccurred());
    env->ExceptionClear();

    char state[6] = "S1000";
    char message[kErrMessageMax + 1] = "";
    int32_t nativeCode = 0;
    const char* failure = nullptr;

    LocalRef<jclass> warningClass(env, env->FindClass("java/sql/SQLWarning"));
    LocalRef<jclass> sqlExceptionClass(env);
    std::string described;
    do {
        if (!warningClass) {
            // Class loading itself failed (a machine out of memory, for one):
            // the exception says what happened, and running out of memory is
            // HY001.
            env->ExceptionClear();
            bool outOfMemory = false;
            described = DescribeAnyThrowable(env, exc.get(), &outOfMemory);
            failure = described.empty() ? "Can't find SQLWarning class" : described.c_str();
            if (outOfMemory) snprintf(state, sizeof state, "S1001");
            break;
        }
        if (env->IsInstanceOf(exc.get(), warningClass.get())) {
            // Warnings are not errors: nothing is posted.
            env->ExceptionClear();
            return Status::Ok;
        }
        sqlExceptionClass.reset(env->FindClass("java/sql/SQLException"));
        if (!sqlExceptionClass) {
            failure = "Can't find SQLException class";
            break;
        }
        failure =
            DescribeThrowable(env, mode, exc.get(), sqlExceptionClass.get(), state, message, &nativeCode);
        if (failure == nullptr) {
            // A query time-out is S1T00 whatever the JDBC driver names it
            // (Derby: XCL52, which it also uses for a cancel).
            LocalRef<jclass> timeoutClass(env, env->FindClass("java/sql/SQLTimeoutException"));
            if (!timeoutClass) env->ExceptionClear();
            if (timeoutClass && env->IsInstanceOf(exc.get(), timeoutClass.get()))
                snprintf(state, sizeof state, "S1T00");
        }
    } while (false);
    // The JVM running out of memory is HY001 however the JDBC driver wraps
    // it (Derby: an SQLException whose cause is the OutOfMemoryError).
    if (strcmp(state, "S1001") != 0) {
        bool outOfMemory = false;
        (void)DescribeAnyThrowable(env, exc.get(), &outOfMemory);
        if (outOfMemory) snprintf(state, sizeof state, "S1001");
    }

    if (failure != nullptr) {
        CopyMessage(message, failure);
        LOG_AT(LOG_ERROR, "%s", failure);
    }
    env->ExceptionClear();

    Status status = Status::Ok;
    errPostSqlState(&status, state, message, nativeCode, list);
    if (list != nullptr && sqlExceptionClass) PostChain(env, mode, exc.get(), sqlExceptionClass.get(), list);
    // A pending exception is never a success, even with no list to post into.
    if (status == Status::Ok) status = Status::General;
    return status;
}

// ---------------------------------------------------------------- typed calls

namespace {

// Method IDs by class, name and signature, per thread. Looking a method up by
// name costs far more than the call itself when a result is read value by
// value; the cache holds a global reference to each class, which keeps the
// class (and so the method ID) valid. A name and signature maps to a set of
// a few entries, so that classes sharing a method (close() of a statement and
// of its result set) do not push each other out on every call.
struct MethodCacheEntry {
    jclass cls;  // global reference, or nullptr when the entry is empty
    jmethodID mid;
    char name[40];
    char sig[120];
};
constexpr size_t kMethodCacheWays = 4;
constexpr size_t kMethodCacheSets = 64;
thread_local MethodCacheEntry t_methods[kMethodCacheSets * kMethodCacheWays];
thread_local uint8_t t_nextVictim[kMethodCacheSets];

size_t MethodSet(const char* name, const char* sig) {
    size_t h = 1469598103934665603ull;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    for (const char* p = sig; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h % kMethodCacheSets;
}

jmethodID LookupMethod(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    const bool cacheable =
        strlen(name) < sizeof MethodCacheEntry::name && strlen(sig) < sizeof MethodCacheEntry::sig;
    const size_t set = cacheable ? MethodSet(name, sig) : 0;
    MethodCacheEntry* ways = cacheable ? &t_methods[set * kMethodCacheWays] : nullptr;
    MethodCacheEntry* e = nullptr;
    for (size_t w = 0; ways != nullptr && w < kMethodCacheWays; ++w) {
        MethodCacheEntry& c = ways[w];
        if (c.cls == nullptr) {
            if (e == nullptr) e = &c;
            continue;
        }
        if (strcmp(c.name, name) == 0 && strcmp(c.sig, sig) == 0 && env->IsSameObject(c.cls, cls))
            return c.mid;
    }
    jmethodID mid = env->GetMethodID(cls, name, sig);
    if (mid == nullptr || env->ExceptionCheck() || ways == nullptr) return mid;
    if (e == nullptr) {
        e = &ways[t_nextVictim[set] % kMethodCacheWays];
        t_nextVictim[set] = static_cast<uint8_t>((t_nextVictim[set] + 1) % kMethodCacheWays);
    }
    jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
    if (global == nullptr) return mid;
    if (e->cls != nullptr) env->DeleteGlobalRef(e->cls);
    e->cls = global;
    e->mid = mid;
    snprintf(e->name, sizeof e->name, "%s", name);
    snprintf(e->sig, sizeof e->sig, "%s", sig);
    return mid;
}

}  // namespace

void jni_clearMethodCache(JNIEnv* env) {
    for (MethodCacheEntry& e : t_methods) {
        if (e.cls != nullptr && env != nullptr) env->DeleteGlobalRef(e.cls);
        e.cls = nullptr;
        e.mid = nullptr;
    }
}

namespace {

template <typename Fn>
Status TypedCall(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, Fn&& call) {
    if (env == nullptr) return jni_throwNullPointer(nullptr, "env", name);
    if (obj == nullptr) return jni_throwNullPointer(env, "obj", name);
    jclass own = nullptr;
    if (cls == nullptr) {
        own = env->GetObjectClass(obj);
        if (own == nullptr) return jni_throwNullPointer(env, "class", name);
    }
    jmethodID mid = LookupMethod(env, cls ? cls : own, name, sig);
    if (own != nullptr) env->DeleteLocalRef(own);
    if (env->ExceptionCheck() || mid == nullptr) return Status::General;
    call(mid);
    return env->ExceptionCheck() ? Status::General : Status::Ok;
}

}  // namespace

// OutT names a type, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TV_TYPED_CALL(Fn, JniFn, OutT)                                                                   \
    Status Fn(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, OutT* out, ...) { \
        va_list ap;                                                                                      \
        va_start(ap, out);                                                                               \
        Status s = TypedCall(env, obj, cls, name, sig, [&](jmethodID m) {                                \
            auto r = env->JniFn(obj, m, ap);                                                             \
            if (out) *out = static_cast<OutT>(r);                                                        \
        });                                                                                              \
        va_end(ap);                                                                                      \
        return s;                                                                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

TV_TYPED_CALL(CallObjectMethod, CallObjectMethodV, jobject)
TV_TYPED_CALL(CallBooleanMethod, CallBooleanMethodV, uint8_t)
TV_TYPED_CALL(CallByteMethod, CallByteMethodV, int8_t)
TV_TYPED_CALL(CallCharMethod, CallCharMethodV, uint16_t)
TV_TYPED_CALL(CallShortMethod, CallShortMethodV, int16_t)
TV_TYPED_CALL(CallIntMethod, CallIntMethodV, int32_t)
TV_TYPED_CALL(CallLongMethod, CallLongMethodV, int64_t)
TV_TYPED_CALL(CallFloatMethod, CallFloatMethodV, float)
TV_TYPED_CALL(CallDoubleMethod, CallDoubleMethodV, double)
#undef TV_TYPED_CALL

Status CallVoidMethod(JNIEnv* env, jobject obj, jclass cls, const char* name, const char* sig, ...) {
    va_list ap;
    va_start(ap, sig);
    Status s = TypedCall(env, obj, cls, name, sig, [&](jmethodID m) { env->CallVoidMethodV(obj, m, ap); });
    va_end(ap);
    return s;
}
