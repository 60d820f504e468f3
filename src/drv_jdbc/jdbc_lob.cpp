// Held CLOB and BLOB values: the fetch keeps the Clob or Blob of a
// forward-only row instead of its whole value, and each SQLGetData piece is
// one ranged read of text (Clob.getSubString) or the next bytes of the Blob's
// stream. Memory stays bounded by the piece the application asked for,
// whatever the value's size.
//
// The length reported with each piece must be what the buffered value would
// report: the bytes still to come. For 8-bit text that is the length of the
// value's bytes, which Clob.length() (UTF-16 units) does not give, so it is
// counted once, range by range, before the first piece.
#include "drv_jdbc/jdbc_lob.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/jdbc_records.h"
#include "jni/classloader.h"
#include "jni/global_ref.h"
#include "jni/jni_core.h"
#include "util/spool.h"
#include "util/text.h"
#include "util/utalloc.h"

namespace {

// UTF-16 units read at a time while the 8-bit length is counted.
constexpr int64_t kCountRange = 1 << 20;
// A piece array larger than this is not kept for the next piece: a whole
// value converted at once (a BLOB as hex text) would otherwise stay on the
// Java heap until the row goes.
constexpr jsize kKeptArray = 16 << 20;

struct HeldLob {
    int column = 0;
    uint32_t bindType = 0;
    GlobalRef<> lob;
    int64_t length = 0;      // units (text) or bytes
    int64_t pos = 0;         // handed out so far, from 0
    int64_t bytesLeft = -1;  // 8-bit text: bytes still to come; -1 not counted yet
    // Binary: the Blob's stream, positioned at streamPos (from 0).
    GlobalRef<> stream;
    int64_t streamPos = 0;
};

}  // namespace

struct HeldLobs {
    std::vector<uint8_t> lobColumns;
    std::vector<HeldLob> row;
    // Parameter streams of the execution that runs or ran last.
    std::vector<GlobalRef<>> streams;
    // The Java array binary pieces are read into, kept for the row: a new
    // array per piece would be allocated and cleared each time.
    GlobalRef<> buffer;
    jsize bufferLength = 0;
    int activeColumn = 0;
    bool holding = false;
};

namespace {

HeldLobs* Held(JdbcStmt* s) {
    if (s->heldLobs == nullptr) s->heldLobs = new (std::nothrow) HeldLobs;
    return s->heldLobs;
}

Status Checked(JdbcStmt* s, Status st) {
    return Failed(st) ? CheckException(s->jenv, s->utfMode, &s->errors) : Status::Ok;
}

bool IsHighSurrogate(jchar u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

// UTF-16 units of `n` bytes of UTF-8 text that start on a character.
int64_t UnitsOfUtf8(const char* text, size_t n) {
    int64_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

size_t FirstCharBytes(const char* text, size_t n) {
    const auto b = static_cast<uint8_t>(text[0]);
    return std::min<size_t>(b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4, n);
}

Status SubString(JdbcStmt* s, const HeldLob& h, int64_t from, int64_t units, LocalRef<jobject>& out) {
    return Checked(s, CallObjectMethod(s->jenv, h.lob, nullptr, "getSubString", "(JI)Ljava/lang/String;",
                                       out.out(), static_cast<jlong>(from + 1), static_cast<jint>(units)));
}

// The 8-bit text of `units` units from `from`, never ending inside a
// surrogate pair; *taken receives the units it covers.
Status TextRange(JdbcStmt* s, const HeldLob& h, int64_t from, int64_t units, JavaChars* chars,
                 int64_t* taken) {
    LocalRef<jobject> str(s->jenv);
    if (Status st = SubString(s, h, from, units, str); Failed(st)) return st;
    auto js = static_cast<jstring>(str.get());
    const jsize got = js != nullptr ? s->jenv->GetStringLength(js) : 0;
    if (Failed(jstr_getChars(s->jenv, js, chars, kTextBytes))) {
        s->jenv->ExceptionClear();
        return Status::NoMemory;
    }
    *taken = got;
    jchar last = 0;
    if (got > 1 && from + got < h.length) s->jenv->GetStringRegion(js, got - 1, 1, &last);
    if (IsHighSurrogate(last) && chars->length > 0) {
        // A lone high surrogate comes out as one replacement byte; the pair
        // is read whole with the next range.
        --chars->length;
        --*taken;
    }
    return Status::Ok;
}

Status CountTextBytes(JdbcStmt* s, HeldLob& h) {
    int64_t bytes = 0;
    for (int64_t at = 0; at < h.length;) {
        JavaChars chars;
        int64_t taken = 0;
        if (Status st = TextRange(s, h, at, std::min(kCountRange, h.length - at), &chars, &taken); Failed(st))
            return st;
        bytes += chars.length;
        jstr_releaseChars(s->jenv, &chars);
        if (taken <= 0) break;
        at += taken;
    }
    h.bytesLeft = bytes;
    return Status::Ok;
}

Status TextPiece(JdbcStmt* s, HeldLob& h, uint32_t maxLength, void** piece, uint32_t* byteCount) {
    const int64_t rest = h.length - h.pos;
    // A single high surrogate would be no character: its pair comes with it.
    const int64_t units = std::min<int64_t>(std::max<uint32_t>(maxLength, 2), rest);
    JavaChars chars;
    int64_t taken = 0;
    if (Status st = TextRange(s, h, h.pos, units, &chars, &taken); Failed(st)) return st;
    const auto len = static_cast<size_t>(chars.length);
    size_t n = len > maxLength ? utf8_cut_length(chars.bytes, len, maxLength) : len;
    // A first character longer than the buffer goes out whole; the caller
    // hands it out in parts.
    if (n == 0 && len > 0) n = FirstCharBytes(chars.bytes, len);
    auto* p = static_cast<char*>(malloc(n + 2));
    if (p == nullptr) {
        jstr_releaseChars(s->jenv, &chars);
        return Status::NoMemory;
    }
    if (n > 0) memcpy(p, chars.bytes, n);
    p[n] = p[n + 1] = 0;
    h.pos += n == len ? taken : UnitsOfUtf8(chars.bytes, n);
    h.bytesLeft -= static_cast<int64_t>(n);
    jstr_releaseChars(s->jenv, &chars);
    *piece = p;
    *byteCount = static_cast<uint32_t>(n);
    return Status::Ok;
}

Status WidePiece(JdbcStmt* s, HeldLob& h, uint32_t maxLength, void** piece, uint32_t* byteCount) {
    const int64_t rest = h.length - h.pos;
    int64_t units = std::min<int64_t>(maxLength, rest);
    // One unit further tells whether the last one starts a pair.
    const int64_t ask = std::min<int64_t>(units + 1, rest);
    LocalRef<jobject> str(s->jenv);
    if (Status st = SubString(s, h, h.pos, ask, str); Failed(st)) return st;
    auto js = static_cast<jstring>(str.get());
    const jsize got = js != nullptr ? s->jenv->GetStringLength(js) : 0;
    units = std::min<int64_t>(units, got);
    auto* p = static_cast<jchar*>(malloc((static_cast<size_t>(std::max<int64_t>(got, 1)) + 1) * 2));
    if (p == nullptr) return Status::NoMemory;
    if (got > 0) s->jenv->GetStringRegion(js, 0, got, p);
    if (units > 0 && units < got && IsHighSurrogate(p[units - 1])) units = units > 1 ? units - 1 : 2;
    p[units] = 0;
    h.pos += units;
    *piece = p;
    *byteCount = static_cast<uint32_t>(units * 2);
    return Status::Ok;
}

// One ranged read (Blob.getBytes): for a position the stream is not at.
Status RangedBinaryPiece(JdbcStmt* s, HeldLob& h, uint32_t maxLength, void** piece, uint32_t* byteCount) {
    const int64_t n = std::min<int64_t>(maxLength, h.length - h.pos);
    LocalRef<jobject> arr(s->jenv);
    if (Status st = Checked(s, CallObjectMethod(s->jenv, h.lob, nullptr, "getBytes", "(JI)[B", arr.out(),
                                                static_cast<jlong>(h.pos + 1), static_cast<jint>(n)));
        Failed(st))
        return st;
    auto bytes = static_cast<jbyteArray>(arr.get());
    const jsize got = bytes != nullptr ? s->jenv->GetArrayLength(bytes) : 0;
    auto* p = static_cast<jbyte*>(malloc(static_cast<size_t>(got) + 2));
    if (p == nullptr) return Status::NoMemory;
    if (got > 0) s->jenv->GetByteArrayRegion(bytes, 0, got, p);
    p[got] = p[got + 1] = 0;
    h.pos += got;
    *piece = p;
    *byteCount = static_cast<uint32_t>(got);
    return Status::Ok;
}

// A kestrane.support.QRXSpoolReader over `in`: JDBC drivers tend to pull a
// character stream one character at a time, which an InputStreamReader
// answers by running its decoder per character; this reader decodes large
// stretches and hands single characters out of an array. A null `charset` is
// the JVM's default. NULL with or without an exception pending.
jobject NewSpoolReader(JNIEnv* env, jobject in, jstring charset) {
    jclass cls = nullptr;
    if (Failed(jcls_defineSpoolReader(env, &cls)) || cls == nullptr) return nullptr;
    LocalRef<jclass> owned(env, cls);
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/io/InputStream;Ljava/lang/String;)V");
    if (ctor == nullptr) return nullptr;
    jobject reader = env->NewObject(cls, ctor, in, charset);
    if (env->ExceptionCheck() && reader != nullptr) {
        env->DeleteLocalRef(reader);
        return nullptr;
    }
    return reader;
}

void CloseStream(JNIEnv* env, HeldLob& h) {
    if (env != nullptr && h.stream != nullptr) {
        (void)CallVoidMethod(env, h.stream, nullptr, "close", "()V");
        env->ExceptionClear();
    }
    h.stream.reset();
    h.streamPos = 0;
}

// The array binary pieces of up to `n` bytes are read into.
jbyteArray PieceArray(JdbcStmt* s, HeldLobs* hs, jsize n) {
    if (hs->buffer == nullptr || hs->bufferLength < n) {
        hs->buffer.reset();
        hs->bufferLength = 0;
        LocalRef<jbyteArray> a(s->jenv, s->jenv->NewByteArray(n));
        if (!a || !hs->buffer.assign(s->jenv, a.get())) {
            s->jenv->ExceptionClear();
            return nullptr;
        }
        hs->bufferLength = n;
    }
    return static_cast<jbyteArray>(hs->buffer.get());
}

// Binary pieces read on from the Blob's stream into one kept array, the way
// a JDBC application reads a BLOB: Blob.getBytes would allocate and clear a
// new array for every piece. A piece asked for anywhere but where the stream
// stands (the column read again from its start) opens the stream anew.
Status BinaryPiece(JdbcStmt* s, HeldLobs* hs, HeldLob& h, uint32_t maxLength, void** piece,
                   uint32_t* byteCount) {
    JNIEnv* env = s->jenv;
    if (h.stream != nullptr && h.streamPos != h.pos) CloseStream(env, h);
    if (h.stream == nullptr && h.pos == 0) {
        LocalRef<jobject> in(env);
        if (Status st = Checked(s, CallObjectMethod(env, h.lob, nullptr, "getBinaryStream",
                                                    "()Ljava/io/InputStream;", in.out()));
            Failed(st))
            return st;
        if (in && !h.stream.assign(env, in.get())) return Status::NoMemory;
    }
    const auto n = static_cast<jsize>(std::min<int64_t>(maxLength, h.length - h.pos));
    jbyteArray array = h.stream != nullptr ? PieceArray(s, hs, n) : nullptr;
    if (array == nullptr) return RangedBinaryPiece(s, h, maxLength, piece, byteCount);
    auto* p = static_cast<jbyte*>(malloc(static_cast<size_t>(n) + 2));
    if (p == nullptr) return Status::NoMemory;
    jsize got = 0;
    while (got < n) {
        int32_t k = 0;
        const Status st = Checked(s, CallIntMethod(env, h.stream, nullptr, "read", "([BII)I", &k, array,
                                                   static_cast<jint>(got), static_cast<jint>(n - got)));
        if (Failed(st)) {
            free(p);
            return st;
        }
        if (k <= 0) break;
        env->GetByteArrayRegion(array, got, k, p + got);
        got += k;
    }
    if (hs->bufferLength > kKeptArray) {
        hs->buffer.reset();
        hs->bufferLength = 0;
    }
    p[got] = p[got + 1] = 0;
    h.pos += got;
    h.streamPos = h.pos;
    *piece = p;
    *byteCount = static_cast<uint32_t>(got);
    return Status::Ok;
}

void FreeLob(JNIEnv* env, HeldLob& h) {
    CloseStream(env, h);
    if (env != nullptr && h.lob != nullptr) {
        (void)CallVoidMethod(env, h.lob, nullptr, "free", "()V");
        env->ExceptionClear();
    }
    h.lob.reset();
}

}  // namespace

void lobMarkColumn(JdbcStmt* s, int column, bool isLob) {
    if (!isLob || column < 1) return;
    HeldLobs* h = Held(s);
    if (h == nullptr) return;
    if (h->lobColumns.size() < static_cast<size_t>(column)) h->lobColumns.resize(static_cast<size_t>(column));
    h->lobColumns[static_cast<size_t>(column - 1)] = 1;
}

void lobClearColumns(JdbcStmt* s) {
    if (s->heldLobs != nullptr) s->heldLobs->lobColumns.clear();
}

bool lobAnyColumn(const JdbcStmt* s) {
    return s->heldLobs != nullptr && !s->heldLobs->lobColumns.empty();
}

void lobPrepareBlock(JdbcStmt* s, int32_t rows) {
    if (s->heldLobs == nullptr) return;
    // Only a forward-only row read alone stays the result's current row
    // while the application reads it.
    s->heldLobs->holding = rows == 1 && s->scroll.cursorType == kScsForwardOnly &&
                           s->scroll.rowsetSize <= 1 && s->catalogKind == CK_NONE && s->redirectColumn < 0;
}

bool lobReadColumn(JdbcStmt* s, uint32_t bindType, int jcol, LongValue* out, bool* held, Status* st) {
    HeldLobs* h = s->heldLobs;
    *held = false;
    if (h == nullptr || !h->holding || jcol < 1 || static_cast<size_t>(jcol) > h->lobColumns.size() ||
        h->lobColumns[static_cast<size_t>(jcol - 1)] == 0)
        return false;
    const bool binary = bindType == BT_LONGBINARY;
    JNIEnv* env = s->jenv;
    LocalRef<jobject> lob(env);
    *st = Checked(s, CallObjectMethod(env, s->resultSet, nullptr, binary ? "getBlob" : "getClob",
                                      binary ? "(I)Ljava/sql/Blob;" : "(I)Ljava/sql/Clob;", lob.out(),
                                      static_cast<jint>(jcol)));
    if (Failed(*st)) return true;
    s->objectRead = 1;
    s->objectNull = lob ? 0 : 1;
    if (!lob) {
        out->length = 0;
        return true;
    }
    int64_t length = 0;
    *st = Checked(s, CallLongMethod(env, lob.get(), nullptr, "length", "()J", &length));
    if (Failed(*st)) return true;
    HeldLob lv;
    lv.column = jcol;
    lv.bindType = bindType;
    if (length <= 0 || !lv.lob.assign(env, lob.get())) {
        // Nothing to stream: an empty value is stored as the long getters
        // store it (a block of its own, length 0).
        if (length > 0) {
            *st = Status::NoMemory;
            return true;
        }
        out->data = calloc(1, 2);
        out->length = 0;
        if (out->data == nullptr) *st = Status::NoMemory;
        return true;
    }
    lv.length = length;
    h->row.push_back(std::move(lv));
    *held = true;
    return true;
}

Status lobGetPiece(JdbcStmt* s, uint16_t column, uint32_t maxLength, void** piece, uint32_t* byteCount,
                   uint32_t* bindType, int32_t* left) {
    *piece = nullptr;
    *byteCount = 0;
    *left = 0;
    HeldLobs* hs = s->heldLobs;
    HeldLob* h = nullptr;
    if (hs != nullptr)
        for (HeldLob& c : hs->row)
            if (c.column == column) h = &c;
    if (h == nullptr) return Status::NoData;
    // Another column was read in between: this one starts over, as a
    // buffered value would.
    if (hs->activeColumn != column) {
        h->pos = 0;
        h->bytesLeft = -1;
        hs->activeColumn = column;
    }
    const bool text8 = h->bindType == BT_LONGCHAR;
    const bool wide = h->bindType == BT_LONGWCHAR;
    *bindType = text8 ? BT_CHAR : wide ? BT_WCHAR : BT_BINARY;
    if (text8 && h->bytesLeft < 0)
        if (Status st = CountTextBytes(s, *h); Failed(st)) return st;
    const int64_t rest = text8 ? h->bytesLeft : (h->length - h->pos) * (wide ? 2 : 1);
    *left = static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX));
    if (maxLength == 0 || h->pos >= h->length) return Status::Ok;
    if (text8) return TextPiece(s, *h, maxLength, piece, byteCount);
    if (wide) return WidePiece(s, *h, maxLength, piece, byteCount);
    return BinaryPiece(s, hs, *h, maxLength, piece, byteCount);
}

void lobReleaseRow(JdbcStmt* s) {
    HeldLobs* h = s->heldLobs;
    if (h == nullptr) return;
    for (HeldLob& c : h->row) FreeLob(s->jenv, c);
    h->row.clear();
    h->buffer.reset();
    h->bufferLength = 0;
    h->activeColumn = 0;
}

void lobDrop(JdbcStmt* s) {
    delete s->heldLobs;
    s->heldLobs = nullptr;
}

Status lobBindSpool(JdbcStmt* s, jobject ps, int index, uint64_t id, uint32_t kind) {
    JNIEnv* env = s->jenv;
    HeldLobs* h = Held(s);
    if (h == nullptr) return Status::NoMemory;
    char path[64];
    uint64_t size = 0;
    errno = 0;
    if (!spool_path(id, path, sizeof path, &size)) {
        const std::string text =
            errno != 0 ? s_tempfile_failure(
                             "A temporary file for a data-at-execution value could not be written", errno)
                       : std::string("The data-at-execution value is no longer available");
        errPostMsg(&s->errors, text.c_str(), Status::General);
        return Status::General;
    }
    LocalRef<jstring> name(env, env->NewStringUTF(path));
    if (!name) return Checked(s, Status::NoMemory);
    LocalRef<jobject> in(env,
                         jni_newObject(env, "java/io/FileInputStream", "(Ljava/lang/String;)V", name.get()));
    if (!in) return CheckException(env, s->utfMode, &s->errors);
    GlobalRef<> kept;
    if (!kept.assign(env, in.get())) return Checked(s, Status::NoMemory);
    h->streams.push_back(std::move(kept));
    const bool fits = size <= INT32_MAX;
    if (kind == kSpoolBytes) {
        return fits ? Checked(
                          s, CallVoidMethod(env, ps, nullptr, "setBinaryStream", "(ILjava/io/InputStream;I)V",
                                            static_cast<jint>(index), in.get(), static_cast<jint>(size)))
                    : Checked(
                          s, CallVoidMethod(env, ps, nullptr, "setBinaryStream", "(ILjava/io/InputStream;J)V",
                                            static_cast<jint>(index), in.get(), static_cast<jlong>(size)));
    }
    // 8-bit text is decoded as the byte-array String constructor decodes it
    // (the JVM's default charset) unless the connection speaks UTF-8.
    const char* charset = kind == kSpoolWide ? "UTF-16LE" : s->utfMode == kTextUtf ? "UTF-8" : nullptr;
    LocalRef<jstring> cs(env, charset != nullptr ? env->NewStringUTF(charset) : nullptr);
    if (charset != nullptr && !cs) return Checked(s, Status::NoMemory);
    LocalRef<jobject> reader(env, NewSpoolReader(env, in.get(), cs.get()));
    if (!reader) {
        const Status st = CheckException(env, s->utfMode, &s->errors);
        return Failed(st) ? st : Status::General;
    }
    if (kind == kSpoolWide) {
        // Two bytes a unit, so the length is known; it lets the driver size
        // the value before it reads.
        const uint64_t units = size / 2;
        return units <= INT32_MAX
                   ? Checked(s,
                             CallVoidMethod(env, ps, nullptr, "setCharacterStream", "(ILjava/io/Reader;I)V",
                                            static_cast<jint>(index), reader.get(), static_cast<jint>(units)))
                   : Checked(s, CallVoidMethod(env, ps, nullptr, "setCharacterStream",
                                               "(ILjava/io/Reader;J)V", static_cast<jint>(index),
                                               reader.get(), static_cast<jlong>(units)));
    }
    // The characters of 8-bit text are known only once decoded.
    return Checked(s, CallVoidMethod(env, ps, nullptr, "setCharacterStream", "(ILjava/io/Reader;)V",
                                     static_cast<jint>(index), reader.get()));
}

void lobCloseStreams(JdbcStmt* s) {
    HeldLobs* h = s->heldLobs;
    if (h == nullptr || h->streams.empty()) return;
    JNIEnv* env = s->jenv;
    for (GlobalRef<>& in : h->streams) {
        if (env != nullptr) {
            (void)CallVoidMethod(env, in, nullptr, "close", "()V");
            env->ExceptionClear();
        }
        in.reset();
    }
    h->streams.clear();
}
