// Held CLOB and BLOB values: the fetch keeps the Clob or Blob of a
// forward-only row instead of its whole value, and each SQLGetData piece is
// the next stretch of the Clob's reader or the Blob's stream. Memory stays
// bounded by the piece the application asked for, whatever the value's size.
//
// A BLOB piece reports the bytes still to come, which Blob.length() gives.
// A text piece reports them only when it is the value's last: Clob.length()
// may itself read the whole value (Derby counts the characters of a long
// value that way), and the bytes of 8-bit text are known only once
// converted, so every earlier piece says the rest is not known.
//
// Text goes out as UTF-8 or UTF-16, whichever the caller asks for, whatever
// the column's own kind: either is converted from the reader's units piece
// by piece. A piece fills the room it is given even where that ends inside a
// character (applications take a cut piece to fill their buffer); the rest
// of a UTF-8 character cut that way starts the next piece.
#include "drv_jdbc/jdbc_lob.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "jni/classloader.h"
#include "jni/global_ref.h"
#include "jni/jni_core.h"
#include "util/spool.h"
#include "util/text.h"
#include "util/utalloc.h"

namespace {

// The most UTF-16 units one read of a CLOB's reader asks for.
constexpr jsize kReadUnits = 1 << 20;
// The most bytes one read of a BLOB's stream asks for. A stream hands out
// about a page a read, and an array this small stays in the processor's
// cache between the stream's copy into it and the copy out of it.
constexpr jsize kReadBytes = 64 << 10;

struct HeldLob {
    int column = 0;
    uint32_t bindType = 0;
    GlobalRef<> lob;
    int64_t length = 0;  // binary: bytes
    int64_t pos = 0;     // handed out so far (units or bytes), from 0
    // Binary: the Blob's stream, positioned at streamPos (from 0). Text: the
    // Clob's reader, read past pos by the units of `carry` from carryAt.
    GlobalRef<> stream;
    int64_t streamPos = 0;
    std::vector<jchar> carry;
    size_t carryAt = 0;
    bool ended = false;  // the reader has nothing more
    // The bytes of a UTF-8 character the last piece ended inside, still to
    // go out; its units are already taken from the carry.
    uint8_t tail[4] = {};
    uint8_t tailLen = 0;
};

// Where a piece goes and what is said about it.
struct PieceOut {
    void* into;    // the caller's buffer, or NULL
    size_t room;   // bytes `into` holds
    void** piece;  // `into`, or a block the caller frees
    uint32_t* byteCount;
    int32_t* left;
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
    // The same for the units text is read into.
    GlobalRef<> chars;
    jsize charsLength = 0;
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

bool IsLowSurrogate(jchar u) {
    return u >= 0xDC00 && u <= 0xDFFF;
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

// A kept Java array of at least `n` bytes (or chars): a new array per piece
// would be allocated and cleared each time.
jarray KeptArray(JdbcStmt* s, GlobalRef<>& kept, jsize& keptLength, jsize n, bool chars) {
    if (kept == nullptr || keptLength < n) {
        kept.reset();
        keptLength = 0;
        LocalRef<jarray> a(s->jenv, chars ? static_cast<jarray>(s->jenv->NewCharArray(n))
                                          : static_cast<jarray>(s->jenv->NewByteArray(n)));
        if (!a || !kept.assign(s->jenv, a.get())) {
            s->jenv->ExceptionClear();
            return nullptr;
        }
        keptLength = n;
    }
    return static_cast<jarray>(kept.get());
}

// kestrane.support.QRXLobReader, resolved once for the process.
struct LobReaderClass {
    jclass cls = nullptr;
    jmethodID readInto = nullptr;
};
std::once_flag g_lobReaderOnce;
LobReaderClass g_lobReader;

// The reader of binary pieces, or one with no class when it cannot be had
// (pieces are then read by position).
const LobReaderClass& LobReader(JNIEnv* env) {
    std::call_once(g_lobReaderOnce, [env] {
        jclass local = nullptr;
        if (Failed(jcls_defineLobReader(env, &local)) || local == nullptr) {
            env->ExceptionClear();
            return;
        }
        LobReaderClass c;
        c.readInto =
            env->GetStaticMethodID(local, "readInto", "(Ljava/io/InputStream;[BLjava/nio/ByteBuffer;)I");
        if (c.readInto != nullptr && !env->ExceptionCheck())
            c.cls = static_cast<jclass>(env->NewGlobalRef(local));
        env->ExceptionClear();
        env->DeleteLocalRef(local);
        if (c.cls != nullptr) g_lobReader = c;
    });
    return g_lobReader;
}

// Where a piece of `n` bytes goes: the caller's buffer when it was offered
// and the piece fits it (no copy of our own, nothing to free), else a new
// block with room for a wide terminator. NULL when out of memory.
void* PieceTarget(const PieceOut& out, size_t n) {
    if (out.into != nullptr && n <= out.room) return out.into;
    auto* p = static_cast<char*>(malloc(n + 2));
    if (p != nullptr) p[n] = p[n + 1] = 0;
    return p;
}

// The Clob's reader opened afresh: the value is read from its start.
Status OpenReader(JdbcStmt* s, HeldLob& h) {
    CloseStream(s->jenv, h);
    h.carry.clear();
    h.carryAt = 0;
    h.ended = false;
    h.pos = 0;
    h.tailLen = 0;
    LocalRef<jobject> in(s->jenv);
    if (Status st = Checked(s, CallObjectMethod(s->jenv, h.lob, nullptr, "getCharacterStream",
                                                "()Ljava/io/Reader;", in.out()));
        Failed(st))
        return st;
    if (!in) {
        h.ended = true;
        return Status::Ok;
    }
    return h.stream.assign(s->jenv, in.get()) ? Status::Ok : Status::NoMemory;
}

size_t CarrySize(const HeldLob& h) {
    return h.carry.size() - h.carryAt;
}

const jchar* CarryData(const HeldLob& h) {
    return h.carry.data() + h.carryAt;
}

// Reads on until the carry holds `units` units or the reader ends. The
// reader is asked for more than a piece needs (one unit further): a piece
// then always knows whether it is the value's last.
Status FillCarry(JdbcStmt* s, HeldLobs* hs, HeldLob& h, size_t units) {
    JNIEnv* env = s->jenv;
    if (h.carryAt > 0 && CarrySize(h) < units) {
        h.carry.erase(h.carry.begin(), h.carry.begin() + static_cast<std::ptrdiff_t>(h.carryAt));
        h.carryAt = 0;
    }
    while (!h.ended && h.carry.size() < units) {
        const auto want = static_cast<jsize>(std::min<size_t>(kReadUnits, units - h.carry.size()));
        auto array = static_cast<jcharArray>(KeptArray(s, hs->chars, hs->charsLength, want, true));
        if (array == nullptr) return Status::NoMemory;
        int32_t k = 0;
        if (Status st = Checked(s, CallIntMethod(env, h.stream, nullptr, "read", "([CII)I", &k, array, 0,
                                                 static_cast<jint>(want)));
            Failed(st))
            return st;
        if (k <= 0) {
            h.ended = true;
            break;
        }
        const size_t at = h.carry.size();
        h.carry.resize(at + static_cast<size_t>(k));
        env->GetCharArrayRegion(array, 0, k, h.carry.data() + at);
    }
    return Status::Ok;
}

// Hands out the first `units` units of the carry; what a piece reports as
// still to come: its own bytes when it is the value's last.
int32_t TakeUnits(HeldLob& h, size_t units, uint32_t pieceBytes) {
    h.carryAt += units;
    h.pos += static_cast<int64_t>(units);
    return h.ended && CarrySize(h) == 0 && h.tailLen == 0 ? static_cast<int32_t>(pieceBytes)
                                                          : kLongLengthUnknown;
}

// A piece of 8-bit text of at most maxLength bytes of UTF-8: the rest of a
// character the last piece cut, then the characters that fit, then the
// first bytes of the next one where they fill the room. The units are
// encoded here, as the C side speaks UTF-8: a String and a byte array per
// piece would pass through the Java heap, a megabyte each at a time. An
// offered buffer is encoded into in one pass; only a piece of our own is
// measured first.
Status TextPiece(JdbcStmt* s, HeldLobs* hs, HeldLob& h, uint32_t maxLength, const PieceOut& out) {
    // Every unit brings at least a byte, so a piece takes at most maxLength
    // units; one unit further tells whether more follows and completes a
    // pair the piece ends inside.
    if (Status st = FillCarry(s, hs, h, std::max<size_t>(maxLength, 2) + 1); Failed(st)) return st;
    const auto* units = reinterpret_cast<const SQLWCHAR*>(CarryData(h));
    const auto have = static_cast<int64_t>(CarrySize(h));
    const size_t fromTail = std::min<size_t>(h.tailLen, maxLength);
    const size_t room = maxLength - fromTail;
    size_t used = 0, n = 0;
    void* p = out.into;
    const bool direct = p != nullptr && out.room >= maxLength;
    if (direct) {
        n = utf16n_to_utf8_buf(units, have, static_cast<char*>(p) + fromTail, static_cast<int64_t>(room),
                               &used);
    } else {
        n = utf16n_utf8_fit(units, have, static_cast<int64_t>(room), &used);
    }
    // The character that does not fit whole: its first bytes fill the room.
    char next[4];
    size_t nextLen = 0, nextUnits = 0, cut = 0;
    if (n < room && static_cast<int64_t>(used) < have) {
        const bool pair = static_cast<int64_t>(used) + 1 < have && IsHighSurrogate(units[used]) &&
                          IsLowSurrogate(units[used + 1]);
        nextLen = utf16n_to_utf8_buf(units + used, pair ? 2 : 1, next, sizeof next, &nextUnits);
        cut = std::min(nextLen, room - n);
    }
    const size_t total = fromTail + n + cut;
    if (!direct) {
        p = PieceTarget(out, total);
        if (p == nullptr) return Status::NoMemory;
        (void)utf16n_to_utf8_buf(units, static_cast<int64_t>(used), static_cast<char*>(p) + fromTail,
                                 static_cast<int64_t>(n), &used);
    }
    auto* bytes = static_cast<uint8_t*>(p);
    memcpy(bytes, h.tail, fromTail);
    memmove(h.tail, h.tail + fromTail, h.tailLen - fromTail);
    h.tailLen = static_cast<uint8_t>(h.tailLen - fromTail);
    if (cut > 0) {
        memcpy(bytes + fromTail + n, next, cut);
        memcpy(h.tail + h.tailLen, next + cut, nextLen - cut);
        h.tailLen = static_cast<uint8_t>(h.tailLen + nextLen - cut);
        used += nextUnits;
    }
    *out.piece = p;
    *out.byteCount = static_cast<uint32_t>(total);
    *out.left = TakeUnits(h, used, *out.byteCount);
    return Status::Ok;
}

// A piece of UTF-16 text of at most maxLength units; it may end between the
// two units of a pair, the next piece starting with the second.
Status WidePiece(JdbcStmt* s, HeldLobs* hs, HeldLob& h, uint32_t maxLength, const PieceOut& out) {
    // One unit further tells whether more follows.
    if (Status st = FillCarry(s, hs, h, size_t{maxLength} + 1); Failed(st)) return st;
    const size_t units = std::min<size_t>(maxLength, CarrySize(h));
    void* p = PieceTarget(out, units * 2);
    if (p == nullptr) return Status::NoMemory;
    memcpy(p, CarryData(h), units * 2);
    *out.piece = p;
    *out.byteCount = static_cast<uint32_t>(units * 2);
    *out.left = TakeUnits(h, units, *out.byteCount);
    return Status::Ok;
}

// One ranged read (Blob.getBytes): for a position the stream is not at.
Status RangedBinaryPiece(JdbcStmt* s, HeldLob& h, uint32_t maxLength, const PieceOut& out) {
    const int64_t n = std::min<int64_t>(maxLength, h.length - h.pos);
    LocalRef<jobject> arr(s->jenv);
    if (Status st = Checked(s, CallObjectMethod(s->jenv, h.lob, nullptr, "getBytes", "(JI)[B", arr.out(),
                                                static_cast<jlong>(h.pos + 1), static_cast<jint>(n)));
        Failed(st))
        return st;
    auto bytes = static_cast<jbyteArray>(arr.get());
    const jsize got = bytes != nullptr ? s->jenv->GetArrayLength(bytes) : 0;
    auto* p = static_cast<jbyte*>(PieceTarget(out, static_cast<size_t>(got)));
    if (p == nullptr) return Status::NoMemory;
    if (got > 0) s->jenv->GetByteArrayRegion(bytes, 0, got, p);
    h.pos += got;
    *out.piece = p;
    *out.byteCount = static_cast<uint32_t>(got);
    return Status::Ok;
}

// Binary pieces read on from the Blob's stream, the way a JDBC application
// reads a BLOB: Blob.getBytes would allocate and clear a new array for
// every piece. One call into Java fills the whole piece, straight into its
// target through one small kept array. A piece asked for anywhere but where
// the stream stands (the column read again from its start) opens the
// stream anew.
Status BinaryPiece(JdbcStmt* s, HeldLobs* hs, HeldLob& h, uint32_t maxLength, const PieceOut& out) {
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
    const LobReaderClass& reader = LobReader(env);
    auto array = h.stream != nullptr && reader.cls != nullptr
                     ? static_cast<jbyteArray>(
                           KeptArray(s, hs->buffer, hs->bufferLength, std::min(n, kReadBytes), false))
                     : nullptr;
    if (array == nullptr) return RangedBinaryPiece(s, h, maxLength, out);
    auto* p = static_cast<jbyte*>(PieceTarget(out, static_cast<size_t>(n)));
    if (p == nullptr) return Status::NoMemory;
    LocalRef<jobject> target(env, env->NewDirectByteBuffer(p, n));
    if (!target) {
        if (p != out.into) free(p);
        // A JVM that gives Java no access to native memory: read by position.
        return env->ExceptionCheck() ? Checked(s, Status::NoMemory) : RangedBinaryPiece(s, h, maxLength, out);
    }
    const jint got =
        env->CallStaticIntMethod(reader.cls, reader.readInto, h.stream.get(), array, target.get());
    if (Status st = Checked(s, env->ExceptionCheck() ? Status::General : Status::Ok); Failed(st)) {
        if (p != out.into) free(p);
        return st;
    }
    h.pos += got;
    h.streamPos = h.pos;
    *out.piece = p;
    *out.byteCount = static_cast<uint32_t>(got);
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
    HeldLob lv;
    lv.column = jcol;
    lv.bindType = bindType;
    if (!lv.lob.assign(env, lob.get())) {
        *st = Status::NoMemory;
        return true;
    }
    // Text is not measured (that may read it all): its first unit tells
    // whether there is any.
    *st = binary ? Checked(s, CallLongMethod(env, lob.get(), nullptr, "length", "()J", &lv.length))
                 : OpenReader(s, lv);
    if (!binary && !Failed(*st)) *st = FillCarry(s, h, lv, 1);
    if (Failed(*st)) {
        FreeLob(env, lv);
        return true;
    }
    if (binary ? lv.length <= 0 : lv.carry.empty()) {
        // Nothing to stream: an empty value is stored as the long getters
        // store it (a block of its own, length 0).
        FreeLob(env, lv);
        out->data = calloc(1, 2);
        out->length = 0;
        if (out->data == nullptr) *st = Status::NoMemory;
        return true;
    }
    h->row.push_back(std::move(lv));
    *held = true;
    return true;
}

Status lobGetPiece(JdbcStmt* s, uint16_t column, uint32_t maxLength, uint32_t flags, void** piece,
                   uint32_t* byteCount, uint32_t* bindType, int32_t* left) {
    void* into = (flags & kLongIntoOffered) != 0 ? *piece : nullptr;
    *piece = nullptr;
    *byteCount = 0;
    *left = 0;
    HeldLobs* hs = s->heldLobs;
    HeldLob* h = nullptr;
    if (hs != nullptr)
        for (HeldLob& c : hs->row)
            if (c.column == column) h = &c;
    if (h == nullptr) return Status::NoData;
    const bool text = h->bindType == BT_LONGCHAR || h->bindType == BT_LONGWCHAR;
    const bool wide = text && ((flags & kLongTextWide) != 0 ||
                               ((flags & kLongTextNarrow) == 0 && h->bindType == BT_LONGWCHAR));
    const bool text8 = text && !wide;
    *bindType = text8 ? BT_CHAR : wide ? BT_WCHAR : BT_BINARY;
    // A new read of the value, or another column read in between: the value
    // starts over, as a buffered value would.
    if ((flags & kLongFromStart) != 0 || hs->activeColumn != column) {
        if ((text8 || wide) && h->pos > 0)
            if (Status st = OpenReader(s, *h); Failed(st)) return st;
        h->pos = 0;
        hs->activeColumn = column;
    }
    const PieceOut out{into, size_t{maxLength} * (wide ? 2 : 1), piece, byteCount, left};
    if (text8 || wide) {
        if (Status st = FillCarry(s, hs, *h, 1); Failed(st)) return st;
        if (CarrySize(*h) == 0 && h->tailLen == 0) return Status::Ok;
        *left = kLongLengthUnknown;
        if (maxLength == 0) return Status::Ok;
        return text8 ? TextPiece(s, hs, *h, maxLength, out) : WidePiece(s, hs, *h, maxLength, out);
    }
    *left = static_cast<int32_t>(std::min<int64_t>(h->length - h->pos, INT32_MAX));
    if (maxLength == 0 || h->pos >= h->length) return Status::Ok;
    return BinaryPiece(s, hs, *h, maxLength, out);
}

void lobReleaseRow(JdbcStmt* s) {
    HeldLobs* h = s->heldLobs;
    if (h == nullptr) return;
    for (HeldLob& c : h->row) FreeLob(s->jenv, c);
    h->row.clear();
    h->buffer.reset();
    h->bufferLength = 0;
    h->chars.reset();
    h->charsLength = 0;
    h->activeColumn = 0;
}

bool lobHoldsRow(const JdbcStmt* s) {
    return s->heldLobs != nullptr && !s->heldLobs->row.empty();
}

void lobDrop(JdbcStmt* s) {
    delete s->heldLobs;
    s->heldLobs = nullptr;
}

namespace {

// The file of spool `id` and its size; posts why not when it cannot be had.
bool SpoolFile(JdbcStmt* s, uint64_t id, char (&path)[64], uint64_t* size) {
    errno = 0;
    if (spool_path(id, path, sizeof path, size)) return true;
    const std::string text =
        errno != 0
            ? s_tempfile_failure("A temporary file for a data-at-execution value could not be written", errno)
            : std::string("The data-at-execution value is no longer available");
    errPostMsg(&s->errors, text.c_str(), Status::General);
    return false;
}

}  // namespace

Status lobBindSpool(JdbcStmt* s, jobject ps, int index, uint64_t id, uint32_t kind) {
    JNIEnv* env = s->jenv;
    HeldLobs* h = Held(s);
    if (h == nullptr) return Status::NoMemory;
    char path[64];
    uint64_t size = 0;
    if (!SpoolFile(s, id, path, &size)) return Status::General;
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

Status lobBindSpoolWhole(JdbcStmt* s, jobject ps, int index, uint64_t id, uint32_t kind) {
    char path[64];
    uint64_t size = 0;
    if (!SpoolFile(s, id, path, &size)) return Status::General;
    // setBytes and the String constructors count in 32 bits; a database
    // takes no longer value either.
    if (size > INT32_MAX) {
        errPostMsg(&s->errors, "The data-at-execution value is too long to send as one value",
                   Status::General);
        return Status::General;
    }
    // Wide text is read straight into its units, so the value is held once
    // in native memory before the JVM copies it.
    const bool wide = kind == kSpoolWide;
    std::string value;
    std::vector<jchar> units;
    void* into = nullptr;
    if (wide) {
        units.resize(static_cast<size_t>(size / 2));
        into = units.data();
    } else {
        value.resize(static_cast<size_t>(size));
        into = value.data();
    }
    const size_t want = wide ? units.size() * 2 : value.size();
    FILE* f = fopen(path, "rb");
    const bool read = f != nullptr && fread(into, 1, want, f) == want;
    const int error = errno;
    if (f != nullptr) fclose(f);
    if (!read) {
        const std::string text =
            s_tempfile_failure("A data-at-execution value could not be read back", error);
        errPostMsg(&s->errors, text.c_str(), Status::General);
        return Status::General;
    }
    if (kind == kSpoolBytes)
        return jps_setBytes(s, ps, index, value.data(), static_cast<int32_t>(value.size()));
    // 8-bit text is decoded as a value the application holds is.
    if (!wide)
        return jps_setString(s, ps, index, value.data(), static_cast<int32_t>(value.size()), s->utfMode);
    JNIEnv* env = s->jenv;
    LocalRef<jstring> text(env, env->NewString(units.data(), static_cast<jsize>(units.size())));
    if (!text) return Checked(s, Status::NoMemory);
    return Checked(s, CallVoidMethod(env, ps, nullptr, "setString", "(ILjava/lang/String;)V",
                                     static_cast<jint>(index), text.get()));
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
