// ResultSet wrappers, and the value getters that CallableStatement shares.
// Block fetch calls these once per column and row inside one local frame, so
// every local reference made here is deleted before returning.
#include <cstdlib>
#include <cstring>

#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jdbc_getters.h"
#include "jni/jni_core.h"
#include "util/log.h"
#include "util/text.h"

namespace jget {

// A status that is not failed becomes Status::Ok. A failed one becomes whatever CheckException
// reports for the pending Java exception, which it posts to the statement's errors in the
// statement's text mode.
Status Checked(JdbcStmt* s, Status st) {
    return Failed(st) ? CheckException(s->jenv, s->utfMode, &s->errors) : Status::Ok;
}

namespace {

// Used when a native copy cannot be made. It logs and posts a general error itself, so callers
// only return Status::General afterwards.
void PostNoMemory(JdbcStmt* s) {
    LOG_AT(LOG_ERROR, "%s", "Memory allocation failure");
    errPostMsg(&s->errors, "Memory allocation failure", Status::General);
}

// Frees the held block only when the caller asked for release and the block is non-null with a
// positive length. In every other case `out` keeps its data pointer and length untouched.
void ReleaseHeld(LongValue* out, bool release) {
    if (release && out->data != nullptr && out->length > 0) {
        free(out->data);
        out->data = nullptr;
        out->length = 0;
    }
}

// On success it records in the statement that an object getter ran (objectRead) and whether Java
// returned null (objectNull). On failure both flags keep their previous values and `out` is not
// trusted.
Status GetObject(JdbcStmt* s, jobject obj, int index, const char* method, const char* sig,
                 LocalRef<jobject>& out) {
    Status st =
        Checked(s, CallObjectMethod(s->jenv, obj, nullptr, method, sig, out.out(), static_cast<jint>(index)));
    if (Succeeded(st)) {
        s->objectRead = 1;
        s->objectNull = out.get() == nullptr ? 1 : 0;
    }
    return st;
}

}  // namespace

uint32_t StoreText(char* buffer, uint32_t size, const char* text, uint32_t length) {
    uint32_t usable = size > 0 ? size - 1 : 0;
    // Never cut a UTF-8 character. A zero byte inside is data: the length
    // returned keeps it, and only elements read up to a terminator stop there.
    auto n = static_cast<uint32_t>(utf8_cut_length(text, length, usable));
    if (n > 0) memcpy(buffer, text, n);
    if (size > 0) memset(buffer + n, 0, size - n);
    return n;
}

// `copied` units are already in `buffer`; `more` says the source went on past them. A trailing
// high surrogate is dropped only when `more` is set, and every unit from the new length up to
// `size` is zeroed, terminator included.
uint32_t FinishWideText(char16_t* buffer, uint32_t size, uint32_t copied, bool more) {
    uint32_t n = copied;
    // Never keep half of a surrogate pair.
    if (n > 0 && more && buffer[n - 1] >= 0xD800 && buffer[n - 1] <= 0xDBFF) --n;
    for (uint32_t i = n; i < size; ++i) buffer[i] = 0;
    return n;
}

// Binary data gets no terminator, so all `size` bytes hold data. Example: length 10 into size 4
// copies 4 and returns 4; length 2 into size 4 copies 2 and zeroes the other 2.
uint32_t StoreBytes(void* buffer, uint32_t size, const void* data, uint32_t length) {
    uint32_t n = length < size ? length : size;
    if (n > 0) memcpy(buffer, data, n);
    if (size > n) memset(static_cast<char*>(buffer) + n, 0, size - n);
    return n;
}

namespace {

// A Java string (or null) as 8-bit text into a fixed buffer.
Status StoreString(JdbcStmt* s, const LocalRef<jobject>& str, char* buffer, uint32_t* outLength,
                   uint32_t size) {
    JNIEnv* env = s->jenv;
    uint32_t n = 0;
    if (str) {
        JavaChars chars;
        // A failed conversion clears the Java exception and returns General without posting
        // anything, unlike the getter's own failure.
        if (Failed(jstr_getChars(env, static_cast<jstring>(str.get()), &chars, kTextBytes))) {
            env->ExceptionClear();
            return Status::General;
        }
        n = StoreText(buffer, size, chars.bytes, static_cast<uint32_t>(chars.length));
        jstr_releaseChars(env, &chars);
    } else {
        // A Java null is stored as empty text with length 0, the same as an empty string. The
        // statement's objectNull flag set by GetObject is what tells the two apart.
        n = StoreText(buffer, size, "", 0);
    }
    if (outLength) *outLength = n;
    return Status::Ok;
}

}  // namespace

// The length reported is the number of bytes stored after the UTF-8-safe cut, not the full length
// of the value.
Status String(JdbcStmt* s, jobject obj, int index, char* buffer, uint32_t* outLength, uint32_t size) {
    LocalRef<jobject> str(s->jenv);
    if (Status st = GetObject(s, obj, index, "getString", "(I)Ljava/lang/String;", str); Failed(st))
        return st;
    return StoreString(s, str, buffer, outLength, size);
}

// toPlainString writes the value without an exponent, so a BigDecimal of 1E+3 is carried as
// "1000". A null BigDecimal leaves `str` empty and stores empty text.
Status DecimalText(JdbcStmt* s, jobject obj, int index, char* buffer, uint32_t* outLength, uint32_t size) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> value(env);
    if (Status st = GetObject(s, obj, index, "getBigDecimal", "(I)Ljava/math/BigDecimal;", value); Failed(st))
        return st;
    LocalRef<jobject> str(env);
    if (value) {
        Status st = Checked(s, CallObjectMethod(env, value.get(), nullptr, "toPlainString",
                                                "()Ljava/lang/String;", str.out()));
        if (Failed(st)) return st;
    }
    return StoreString(s, str, buffer, outLength, size);
}

// The whole value is copied into a fresh heap block with no size limit. A null value sets length 0
// and leaves the data pointer alone. A conversion failure is posted as a memory failure.
Status StringLong(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> str(env);
    if (Status st = GetObject(s, obj, index, "getString", "(I)Ljava/lang/String;", str); Failed(st))
        return st;
    if (!str) {
        out->length = 0;
        return Status::Ok;
    }
    JavaChars chars;
    if (Failed(jstr_getChars(env, static_cast<jstring>(str.get()), &chars, kTextBytes))) {
        env->ExceptionClear();
        PostNoMemory(s);
        return Status::General;
    }
    // The held block is released only after the characters are in hand, so a failed conversion
    // leaves the previous block in `out`.
    ReleaseHeld(out, release);
    // Allocating length + 1 zeroed bytes leaves a terminator after the copied text.
    auto* copy = static_cast<char*>(calloc(static_cast<size_t>(chars.length) + 1, 1));
    if (copy == nullptr) {
        jstr_releaseChars(env, &chars);
        PostNoMemory(s);
        return Status::General;
    }
    memcpy(copy, chars.bytes, static_cast<size_t>(chars.length));
    out->data = copy;
    out->length = static_cast<uint32_t>(chars.length);
    jstr_releaseChars(env, &chars);
    return Status::Ok;
}

// Wide text is taken straight from the string's UTF-16 units, so nothing
// passes through modified UTF-8.
Status StringW(JdbcStmt* s, jobject obj, int index, char16_t* buffer, uint32_t* outLength, uint32_t size) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> str(env);
    if (Status st = GetObject(s, obj, index, "getString", "(I)Ljava/lang/String;", str); Failed(st))
        return st;
    uint32_t usable = size > 0 ? size - 1 : 0;
    uint32_t n = 0;
    bool more = false;
    if (str) {
        auto js = static_cast<jstring>(str.get());
        auto total = static_cast<uint32_t>(env->GetStringLength(js));
        n = total < usable ? total : usable;
        more = n < total;
        if (n > 0) env->GetStringRegion(js, 0, static_cast<jsize>(n), reinterpret_cast<jchar*>(buffer));
    }
    n = FinishWideText(buffer, size, n, more);
    if (outLength) *outLength = n;
    return Status::Ok;
}

// The whole string is copied into a zeroed block of units + 1 code units, so the copy is
// terminated. The length is counted in code units, not bytes.
Status StringLongW(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> str(env);
    if (Status st = GetObject(s, obj, index, "getString", "(I)Ljava/lang/String;", str); Failed(st))
        return st;
    if (!str) {
        out->length = 0;
        return Status::Ok;
    }
    ReleaseHeld(out, release);
    auto js = static_cast<jstring>(str.get());
    jsize units = env->GetStringLength(js);
    auto* copy = static_cast<char16_t*>(calloc(static_cast<size_t>(units) + 1, sizeof(char16_t)));
    if (copy == nullptr) {
        PostNoMemory(s);
        return Status::General;
    }
    env->GetStringRegion(js, 0, units, reinterpret_cast<jchar*>(copy));
    out->data = copy;
    out->length = static_cast<uint32_t>(units);
    return Status::Ok;
}

// Copies min(array length, size) bytes. The region copy is checked for a Java exception, and on
// failure neither *outLength nor the zero padding is written.
Status Bytes(JdbcStmt* s, jobject obj, int index, void* buffer, uint32_t* outLength, uint32_t size) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> arr(env);
    if (Status st = GetObject(s, obj, index, "getBytes", "(I)[B", arr); Failed(st)) return st;
    uint32_t n = 0;
    if (arr) {
        auto bytes = static_cast<jbyteArray>(arr.get());
        auto len = static_cast<uint32_t>(env->GetArrayLength(bytes));
        n = len < size ? len : size;
        env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(n), static_cast<jbyte*>(buffer));
        if (Status st = CheckException(env, s->utfMode, &s->errors); Failed(st)) return st;
    }
    if (outLength) *outLength = n;
    if (size > n) memset(static_cast<char*>(buffer) + n, 0, size - n);
    return Status::Ok;
}

// A null array sets length 0 without touching the data pointer. Otherwise the held block is
// released before the new one is allocated.
Status BytesLong(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> arr(env);
    if (Status st = GetObject(s, obj, index, "getBytes", "(I)[B", arr); Failed(st)) return st;
    if (!arr) {
        out->length = 0;
        return Status::Ok;
    }
    auto bytes = static_cast<jbyteArray>(arr.get());
    jsize len = env->GetArrayLength(bytes);
    ReleaseHeld(out, release);
    // At least one byte, so that an empty value still has a block of its own.
    void* copy = calloc(len > 0 ? static_cast<size_t>(len) : 1, 1);
    if (copy == nullptr) {
        PostNoMemory(s);
        return Status::General;
    }
    env->GetByteArrayRegion(bytes, 0, len, static_cast<jbyte*>(copy));
    // If the region copy threw, the new block is freed and the data pointer cleared, and the
    // exception's status is returned.
    if (Status st = CheckException(env, s->utfMode, &s->errors); Failed(st)) {
        free(copy);
        out->data = nullptr;
        return st;
    }
    out->data = copy;
    out->length = static_cast<uint32_t>(len);
    return Status::Ok;
}

namespace {

// Calls the int getters of a date/time object in order; the first failure
// stops (the fields already stored stay).
struct FieldGetter {
    // Name of a no-argument int getter on the date/time object.
    const char* method;
    uint16_t* target;
    // Added to the getter's result before it is narrowed to 16 bits. For example,
    // java.util.Date.getMonth returns 0 for the first month, and with add 1 it is stored as 1.
    int add;
};

// The object's class is looked up once and reused for every getter. getNanos is read last, and
// only when `nanos` is non-null.
Status ReadFields(JdbcStmt* s, jobject value, const FieldGetter* getters, int n, uint32_t* nanos) {
    JNIEnv* env = s->jenv;
    LocalRef<jclass> cls(env, env->GetObjectClass(value));
    for (int i = 0; i < n; ++i) {
        int32_t v = 0;
        if (Failed(CallIntMethod(env, value, cls.get(), getters[i].method, "()I", &v)))
            return CheckException(env, s->utfMode, &s->errors);
        *getters[i].target = static_cast<uint16_t>(v + getters[i].add);
    }
    if (nanos != nullptr) {
        int32_t v = 0;
        if (Failed(CallIntMethod(env, value, cls.get(), "getNanos", "()I", &v)))
            return CheckException(env, s->utfMode, &s->errors);
        *nanos = static_cast<uint32_t>(v);
    }
    return Status::Ok;
}

}  // namespace

// A SQL NULL date stores zero in year, month and day and succeeds. Otherwise getYear (years since
// 1900), getMonth and getDate fill the fields in that order.
Status Date(JdbcStmt* s, jobject obj, int index, uint16_t* year, uint16_t* month, uint16_t* day) {
    LocalRef<jobject> v(s->jenv);
    if (Status st = GetObject(s, obj, index, "getDate", "(I)Ljava/sql/Date;", v); Failed(st)) return st;
    if (!v) {
        *year = *month = *day = 0;
        return Status::Ok;
    }
    const FieldGetter g[] = {{"getYear", year, 1900}, {"getMonth", month, 1}, {"getDate", day, 0}};
    return ReadFields(s, v.get(), g, 3, nullptr);
}

// A SQL NULL time stores zero in hour, minute and second and succeeds, mirroring Date.
Status Time(JdbcStmt* s, jobject obj, int index, uint16_t* hour, uint16_t* minute, uint16_t* second) {
    LocalRef<jobject> v(s->jenv);
    if (Status st = GetObject(s, obj, index, "getTime", "(I)Ljava/sql/Time;", v); Failed(st)) return st;
    if (!v) {
        *hour = *minute = *second = 0;
        return Status::Ok;
    }
    const FieldGetter g[] = {{"getHours", hour, 0}, {"getMinutes", minute, 0}, {"getSeconds", second, 0}};
    return ReadFields(s, v.get(), g, 3, nullptr);
}

Status Timestamp(JdbcStmt* s, jobject obj, int index, JdbcTimestamp* out) {
    LocalRef<jobject> v(s->jenv);
    if (Status st = GetObject(s, obj, index, "getTimestamp", "(I)Ljava/sql/Timestamp;", v); Failed(st))
        return st;
    if (!v) {
        *out = JdbcTimestamp{};
        return Status::Ok;
    }
    // Timestamp.toString() reads the same local fields as the getters below,
    // in one call instead of seven; text in any other form falls back to them.
    JNIEnv* env = s->jenv;
    LocalRef<jobject> text(env);
    // The fast path is taken only when toString succeeds and returns a non-null string.
    if (Succeeded(CallObjectMethod(env, v.get(), nullptr, "toString", "()Ljava/lang/String;", text.out())) &&
        text) {
        char buf[48];
        jsize n = env->GetStringLength(static_cast<jstring>(text.get()));
        // The text must be non-empty and shorter than the 48-byte buffer. Since GetStringUTFRegion
        // counts in UTF-16 units, the byte length matches n only for one-byte characters, as in
        // the timestamp's digits and separators.
        if (n > 0 && n < static_cast<jsize>(sizeof buf)) {
            env->GetStringUTFRegion(static_cast<jstring>(text.get()), 0, n, buf);
            if (!env->ExceptionCheck() && Succeeded(parseDateTimeText(buf, static_cast<size_t>(n), out)))
                return Status::Ok;
        }
    }
    // This clears whatever toString or the region copy may have thrown, so the getter fallback
    // starts with no pending exception.
    env->ExceptionClear();
    // The year is reached through a uint16_t pointer so it can be a FieldGetter target like the
    // other fields.
    auto* year = reinterpret_cast<uint16_t*>(&out->year);
    const FieldGetter g[] = {{"getYear", year, 1900},         {"getMonth", &out->month, 1},
                             {"getDate", &out->day, 0},       {"getHours", &out->hour, 0},
                             {"getMinutes", &out->minute, 0}, {"getSeconds", &out->second, 0}};
    return ReadFields(s, v.get(), g, 6, &out->fraction);
}

}  // namespace jget

using jget::Checked;

// A null cursor name is treated as an empty one. If the native copy fails, the exception is
// cleared and Truncated is returned with nothing posted and the buffer untouched.
Status jrs_getCursorName(JdbcStmt* s, jobject rs, char* buffer, uint16_t capacity, uint16_t* outLength) {
    JNIEnv* env = s->jenv;
    LocalRef<jobject> name(env);
    if (Status st = Checked(
            s, CallObjectMethod(env, rs, nullptr, "getCursorName", "()Ljava/lang/String;", name.out()));
        Failed(st))
        return st;
    char* copy = name ? jstr_dupChars(env, static_cast<jstring>(name.get()), s->utfMode)
                      : static_cast<char*>(calloc(1, 1));
    if (copy == nullptr) {
        env->ExceptionClear();
        return Status::Truncated;
    }
    uint16_t len = 0;
    TextFit fit = s_strcpy_trunc(copy, buffer, capacity, &len);
    // A cut name reports the length of the whole name.
    size_t full = strlen(copy);
    // The length reported is the full name's length, capped at 65535, even when the buffer
    // received less.
    if (outLength) *outLength = static_cast<uint16_t>(full < 65535 ? full : 65535);
    free(copy);
    return TextWasCut(fit) ? Status::Truncated : Status::Ok;
}

// These primitive getters call Java directly and do not set objectRead or objectNull. Under JDBC
// they return 0 or false for SQL NULL, and wasNull tells the two apart.
Status jrs_getBoolean(JdbcStmt* s, jobject rs, int column, uint8_t* out) {
    return Checked(
        s, CallBooleanMethod(s->jenv, rs, nullptr, "getBoolean", "(I)Z", out, static_cast<jint>(column)));
}

Status jrs_getByte(JdbcStmt* s, jobject rs, int column, int8_t* out) {
    return Checked(s,
                   CallByteMethod(s->jenv, rs, nullptr, "getByte", "(I)B", out, static_cast<jint>(column)));
}

Status jrs_getShort(JdbcStmt* s, jobject rs, int column, int16_t* out) {
    return Checked(s,
                   CallShortMethod(s->jenv, rs, nullptr, "getShort", "(I)S", out, static_cast<jint>(column)));
}

Status jrs_getInt(JdbcStmt* s, jobject rs, int column, int32_t* out) {
    return Checked(s, CallIntMethod(s->jenv, rs, nullptr, "getInt", "(I)I", out, static_cast<jint>(column)));
}

Status jrs_getLong(JdbcStmt* s, jobject rs, int column, int64_t* out) {
    return Checked(s,
                   CallLongMethod(s->jenv, rs, nullptr, "getLong", "(I)J", out, static_cast<jint>(column)));
}

Status jrs_getFloat(JdbcStmt* s, jobject rs, int column, float* out) {
    return Checked(s,
                   CallFloatMethod(s->jenv, rs, nullptr, "getFloat", "(I)F", out, static_cast<jint>(column)));
}

Status jrs_getDouble(JdbcStmt* s, jobject rs, int column, double* out) {
    return Checked(
        s, CallDoubleMethod(s->jenv, rs, nullptr, "getDouble", "(I)D", out, static_cast<jint>(column)));
}

Status jrs_getString(JdbcStmt* s, jobject rs, int column, char* buffer, uint32_t* outLength, uint32_t size) {
    return jget::String(s, rs, column, buffer, outLength, size);
}

Status jrs_getDecimalText(JdbcStmt* s, jobject rs, int column, char* buffer, uint32_t* outLength,
                          uint32_t size) {
    return jget::DecimalText(s, rs, column, buffer, outLength, size);
}

// The long-value wrappers pass release false, so a block already held in `out` is replaced by the
// new copy and is not freed here.
Status jrs_getStringLong(JdbcStmt* s, jobject rs, int column, LongValue* out) {
    return jget::StringLong(s, rs, column, out, false);
}

Status jrs_getStringW(JdbcStmt* s, jobject rs, int column, char16_t* buffer, uint32_t* outLength,
                      uint32_t size) {
    return jget::StringW(s, rs, column, buffer, outLength, size);
}

Status jrs_getStringLongW(JdbcStmt* s, jobject rs, int column, LongValue* out) {
    return jget::StringLongW(s, rs, column, out, false);
}

Status jrs_getBytes(JdbcStmt* s, jobject rs, int column, void* buffer, uint32_t* outLength, uint32_t size) {
    return jget::Bytes(s, rs, column, buffer, outLength, size);
}

Status jrs_getBytesLong(JdbcStmt* s, jobject rs, int column, LongValue* out) {
    return jget::BytesLong(s, rs, column, out, false);
}

Status jrs_getDate(JdbcStmt* s, jobject rs, int column, uint16_t* year, uint16_t* month, uint16_t* day) {
    return jget::Date(s, rs, column, year, month, day);
}

Status jrs_getTime(JdbcStmt* s, jobject rs, int column, uint16_t* hour, uint16_t* minute, uint16_t* second) {
    return jget::Time(s, rs, column, hour, minute, second);
}

Status jrs_getTimestamp(JdbcStmt* s, jobject rs, int column, JdbcTimestamp* out) {
    return jget::Timestamp(s, rs, column, out);
}

// Reports whether the last getter called on `rs` read SQL NULL, as the result set itself answers
// it.
Status jrs_wasNull(JdbcStmt* s, jobject rs, uint8_t* out) {
    return Checked(s, CallBooleanMethod(s->jenv, rs, nullptr, "wasNull", "()Z", out));
}
