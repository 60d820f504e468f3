#include "drv_jdbc/jdbc_row_reader.h"

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_getters.h"
#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "jni/classloader.h"
#include "jni/jni_core.h"
#include "util/coldesc.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/sql_types.h"
#include "util/text.h"

// The reader of a statement's results, with the arrays its blocks are copied
// into. Owned by the statement; kept across its results while their columns
// read the same way.
struct RowReaderState {
    GlobalRef<> reader;
    std::vector<jint> kinds;
    std::vector<jint> limits;
    std::vector<jlong> values;
    std::vector<jint> extra;
    std::vector<jbyte> nulls;
    std::vector<jbyte> bytes;
    std::vector<jchar> chars;
    // Rows the first fetch after an execution asked for; an execution reads
    // that many with it once they are known.
    int32_t firstWant = 0;
    // The block an execution read, rows [pendingAt, pendingRows) not yet
    // fetched, with what ended it.
    bool pending = false;
    int32_t pendingRows = 0;
    int32_t pendingAt = 0;
    bool pendingEnded = false;
    GlobalRef<jthrowable> pendingFailure;
    // The execution read its result whole and closed it.
    bool closedInJava = false;
};

namespace {

// Column kinds, as the Java class numbers them.
enum ReaderKind : jint {
    kNone = 0,
    kString = 1,
    kWString = 2,
    kBytes = 3,
    kBoolean = 4,
    kByte = 5,
    kShort = 6,
    kInt = 7,
    kFloat = 8,
    kDouble = 9,
    kDate = 10,
    kTime = 11,
    kTimestamp = 12,
    kDecimal = 13,
    kLong = 14,
};
// The `nulls` mark of an exact number the reader passed as its unscaled
// value (in `values`) and scale (in `extra`) instead of as text.
constexpr jbyte kUnscaled = 2;
constexpr jint kEnd = 1 << 30;
constexpr jint kNoResult = -1;
constexpr jint kOtherResult = -2;

// The class and its members, resolved once: the JVM lives as long as the
// process, and the global reference keeps the class and the IDs valid.
struct ReaderClass {
    jclass cls = nullptr;
    jmethodID ctor = nullptr;
    jmethodID read = nullptr;
    jmethodID executeRead = nullptr;
    jmethodID describe = nullptr;  // static
    jmethodID prepare = nullptr;   // static
    jfieldID open = nullptr;
    jfieldID values = nullptr;
    jfieldID extra = nullptr;
    jfieldID nulls = nullptr;
    jfieldID bytes = nullptr;
    jfieldID chars = nullptr;
    jfieldID bytesUsed = nullptr;
    jfieldID charsUsed = nullptr;
    jfieldID failure = nullptr;
};
std::once_flag g_classOnce;
ReaderClass g_class;
// Set once g_classOnce has run: every fetch and execution asks, and
// std::call_once costs thread-local look-ups on each call.
std::atomic<bool> g_classDone{false};

void Resolve(JNIEnv* env) {
    jclass local = nullptr;
    if (Failed(jcls_defineRowReader(env, &local)) || local == nullptr) {
        env->ExceptionClear();
        LOG_AT(LOG_WARNING, "%s", "Can't load the row reader class; rows are read value by value");
        return;
    }
    ReaderClass c;
    c.ctor = env->GetMethodID(local, "<init>", "([I[I)V");
    c.read = env->GetMethodID(local, "read", "(Ljava/sql/ResultSet;I)I");
    c.executeRead = env->GetMethodID(local, "executeRead",
                                     "(Ljava/sql/PreparedStatement;ILjava/sql/ResultSetMetaData;)I");
    c.describe =
        env->GetStaticMethodID(local, "describe", "(Ljava/sql/ResultSetMetaData;[I)[Ljava/lang/String;");
    c.prepare =
        env->GetStaticMethodID(local, "prepare", "(Ljava/lang/Object;Ljava/lang/String;)[Ljava/lang/Object;");
    c.open = env->GetFieldID(local, "open", "Ljava/sql/ResultSet;");
    c.values = env->GetFieldID(local, "values", "[J");
    c.extra = env->GetFieldID(local, "extra", "[I");
    c.nulls = env->GetFieldID(local, "nulls", "[B");
    c.bytes = env->GetFieldID(local, "bytes", "[B");
    c.chars = env->GetFieldID(local, "chars", "[C");
    c.bytesUsed = env->GetFieldID(local, "bytesUsed", "I");
    c.charsUsed = env->GetFieldID(local, "charsUsed", "I");
    c.failure = env->GetFieldID(local, "failure", "Ljava/lang/Throwable;");
    const bool methods = c.ctor != nullptr && c.read != nullptr && c.executeRead != nullptr &&
                         c.describe != nullptr && c.prepare != nullptr;
    const bool fields = c.open != nullptr && c.values != nullptr && c.extra != nullptr &&
                        c.nulls != nullptr && c.bytes != nullptr && c.chars != nullptr &&
                        c.bytesUsed != nullptr && c.charsUsed != nullptr && c.failure != nullptr;
    bool complete = env->ExceptionCheck() == JNI_FALSE && methods && fields;
    env->ExceptionClear();
    if (complete) c.cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (c.cls == nullptr) {
        LOG_AT(LOG_WARNING, "%s", "The row reader class is incomplete; rows are read value by value");
        return;
    }
    g_class = c;
}

// Resolved at the first fetch; after that a plain check on every fetch.
const ReaderClass* ResolveClass(JNIEnv* env) {
    if (!g_classDone.load(std::memory_order_acquire)) {
        std::call_once(g_classOnce, Resolve, env);
        g_classDone.store(true, std::memory_order_release);
    }
    return g_class.cls != nullptr ? &g_class : nullptr;
}

// The kind a column carried as 8-bit text is read with.
jint TextKindOf(const JdbcStmt* s, int column) {
    if (rowReadsExact(s, column)) return kDecimal;
    return rowReadsLong(s, column) ? kLong : kString;
}

// The kind and stored-length limit of one column's element; `text` is the
// kind for 8-bit text.
jint KindOf(const ColumnBuffer& col, jint text, jint* limit) {
    const uint32_t w = col.width;
    *limit = 0;
    switch (col.bindType) {
        case BT_CHAR:
        case BT_STRING:
            *limit = static_cast<jint>(w);
            return text;
        case BT_VARCHAR4:
            *limit = w >= 4 ? static_cast<jint>(w - 4) : -1;
            return text;
        case BT_WCHAR:
        case BT_WSTRING:
            *limit = static_cast<jint>(w / 2);
            return kWString;
        case BT_VARWCHAR4:
            *limit = w >= 4 ? static_cast<jint>((w - 4) / 2) : -1;
            return kWString;
        case BT_BINARY:
            *limit = static_cast<jint>(w);
            return kBytes;
        case BT_VARBINARY4:
            *limit = w >= 4 ? static_cast<jint>(w - 4) : -1;
            return kBytes;
        case BT_BIT:
            return kBoolean;
        case BT_TINYINT:
            return kByte;
        case BT_SHORT:
            return kShort;
        case BT_LONG:
            return kInt;
        case BT_FLOAT:
            return kFloat;
        case BT_DOUBLE:
            return kDouble;
        case BT_DATE:
            return kDate;
        case BT_TIME:
            return kTime;
        case BT_TIMESTAMP:
            return kTimestamp;
        default:
            return kNone;
    }
}

// Whether the reader was made for columns that read like these.
bool ReadsLike(const JdbcStmt* s, const RowReaderState& r, const RowBuffer* b, int columns) {
    if (r.kinds.size() != static_cast<size_t>(columns)) return false;
    for (int c = 0; c < columns; ++c) {
        jint limit = 0;
        if (KindOf(b->columns[c], TextKindOf(s, c), &limit) != r.kinds[c] || limit != r.limits[c])
            return false;
    }
    return true;
}

void DeleteReader(RowReaderState* r) {
    r->reader.reset();
    r->pending = false;
    r->pendingFailure.reset();
    r->closedInJava = false;
}

Status MakeReader(JdbcStmt* s, const ReaderClass* rc, RowReaderState* r) {
    JNIEnv* env = s->jenv;
    const auto n = static_cast<jsize>(r->kinds.size());
    LocalRef<jintArray> kinds(env, env->NewIntArray(n));
    LocalRef<jintArray> limits(env, env->NewIntArray(n));
    if (!kinds || !limits) return CheckException(env, s->utfMode, &s->errors);
    env->SetIntArrayRegion(kinds.get(), 0, n, r->kinds.data());
    env->SetIntArrayRegion(limits.get(), 0, n, r->limits.data());
    LocalRef<jobject> obj(env, env->NewObject(rc->cls, rc->ctor, kinds.get(), limits.get()));
    if (!obj || env->ExceptionCheck()) return CheckException(env, s->utfMode, &s->errors);
    return r->reader.assign(env, obj.get()) ? Status::Ok : Status::NoMemory;
}

template <typename T, typename ArrayT>
bool CopyArray(JNIEnv* env, jobject reader, jfieldID field, jsize count, std::vector<T>& out,
               void (JNIEnv::*get)(ArrayT, jsize, jsize, T*)) {
    if (count <= 0) return true;
    LocalRef<jobject> array(env, env->GetObjectField(reader, field));
    if (!array || env->GetArrayLength(static_cast<jarray>(array.get())) < count) return false;
    if (out.size() < static_cast<size_t>(count)) out.resize(static_cast<size_t>(count));
    (env->*get)(static_cast<ArrayT>(array.get()), 0, count, out.data());
    return !env->ExceptionCheck();
}

// Room for the plain text of an unscaled value below 10^18 and a scale up to
// 18: sign, "0.", 18 digits.
constexpr size_t kPlainDecimalSize = 24;

// The text BigDecimal.toPlainString gives for unscaled / 10^scale, the form
// a DECIMAL is carried in as text: no exponent, as many fraction digits as
// the scale. The reader passes only |unscaled| < 10^18 and scales 0..18
// this way.
uint32_t PlainDecimal(int64_t unscaled, uint32_t scale, char* out) {
    // The reader's scales are 0..18; a larger one would index past the powers.
    if (scale > 18) scale = 18;
    const uint64_t m = unscaled < 0 ? 0 - static_cast<uint64_t>(unscaled) : static_cast<uint64_t>(unscaled);
    // Written from the end: the fraction's digits (leading zeros added),
    // the point, the whole digits ("0" when there are none), the sign.
    const uint64_t whole = m / kPowersOfTen64[scale];
    const auto wholeAt = static_cast<uint32_t>(unscaled < 0 ? 1 : 0);
    const auto wholeEnd = static_cast<uint32_t>(wholeAt + DecimalDigits(whole));
    const uint32_t n = scale > 0 ? wholeEnd + 1 + scale : wholeEnd;
    auto put = [out](size_t i, char c) { out[i] = c; };
    if (scale > 0) {
        const size_t first = PutDigitsBackward(m % kPowersOfTen64[scale], n, put);
        for (size_t i = wholeEnd + 1; i < first; ++i) out[i] = '0';
        out[wholeEnd] = '.';
    }
    (void)PutDigitsBackward(whole, wholeEnd, put);
    if (unscaled < 0) out[0] = '-';
    return n;
}

// The text PlainDecimal wrote (digits, '-' and '.' only) into an element as
// jget::StoreText stores it: with no character to keep whole and no zero
// byte inside, only a text too long for the element needs its rule.
uint32_t PlainText(char* e, uint32_t size, const char* text, uint32_t length) {
    if (length >= size) return jget::StoreText(e, size, text, length);
    memcpy(e, text, length);
    memset(e + length, 0, size - length);
    return length;
}

// Stores cell `cell` of the copied block into element `row` of `col`, whose
// bind type is kBind: the switch below is settled when it is compiled.
template <uint32_t kBind>
void StoreCell(const RowReaderState& r, ColumnBuffer* col, int32_t row, size_t cell) {
    uint8_t* e = rb_element(col, row);
    const uint32_t w = col->width;
    const jlong v = r.values[cell];
    const auto x = static_cast<uint32_t>(r.extra[cell]);
    const bool isNull = r.nulls[cell] == 1;
    // For text and bytes `v` is the offset in its pool (0 for NULL).
    const auto at = static_cast<size_t>(v);
    const char* text = isNull ? "" : reinterpret_cast<const char*>(r.bytes.data()) + at;
    uint32_t len = 0;
    char digits[kPlainDecimalSize];
    uint32_t textLen = isNull ? 0 : x;
    constexpr bool kText8 = kBind == BT_CHAR || kBind == BT_STRING || kBind == BT_VARCHAR4;
    if (kText8 && r.nulls[cell] == kUnscaled) {
        text = digits;
        textLen = PlainDecimal(v, x, digits);
    }
    switch (kBind) {
        case BT_CHAR:
        case BT_STRING:
            if (text == digits)
                PlainText(reinterpret_cast<char*>(e), w, digits, textLen);
            else
                jget::StoreText(reinterpret_cast<char*>(e), w, text, textLen);
            break;
        case BT_VARCHAR4:
            len = text == digits ? PlainText(reinterpret_cast<char*>(e + 4), w - 4, digits, textLen)
                                 : jget::StoreText(reinterpret_cast<char*>(e + 4), w - 4, text, textLen);
            memcpy(e, &len, 4);
            break;
        case BT_WCHAR:
        case BT_WSTRING:
        case BT_VARWCHAR4: {
            const bool prefixed = kBind == BT_VARWCHAR4;
            auto* out = reinterpret_cast<char16_t*>(prefixed ? e + 4 : e);
            const uint32_t size = prefixed ? (w - 4) / 2 : w / 2;
            const uint32_t usable = size > 0 ? size - 1 : 0;
            const uint32_t stored = isNull ? 0 : x;
            const uint32_t n = stored < usable ? stored : usable;
            if (n > 0) memcpy(out, r.chars.data() + at, n * sizeof(char16_t));
            len = jget::FinishWideText(out, size, n, n < stored);
            if (prefixed) memcpy(e, &len, 4);
            break;
        }
        case BT_BINARY:
            jget::StoreBytes(e, w, text, isNull ? 0 : x);
            break;
        case BT_VARBINARY4:
            len = jget::StoreBytes(e + 4, w - 4, text, isNull ? 0 : x);
            memcpy(e, &len, 4);
            break;
        case BT_BIT:
            *e = v ? 1 : 0;
            break;
        case BT_TINYINT:
            *reinterpret_cast<int8_t*>(e) = static_cast<int8_t>(v);
            break;
        case BT_SHORT: {
            auto t = static_cast<int16_t>(v);
            memcpy(e, &t, sizeof t);
            break;
        }
        case BT_LONG: {
            auto t = static_cast<int32_t>(v);
            memcpy(e, &t, sizeof t);
            break;
        }
        case BT_FLOAT: {
            auto bits = static_cast<uint32_t>(v);
            memcpy(e, &bits, sizeof bits);
            break;
        }
        case BT_DOUBLE:
            memcpy(e, &v, sizeof v);
            break;
        case BT_DATE:
        case BT_TIME: {
            const uint16_t f[3] = {static_cast<uint16_t>(v >> 32), static_cast<uint16_t>(v >> 16),
                                   static_cast<uint16_t>(v)};
            memcpy(e, f, sizeof f);
            break;
        }
        case BT_TIMESTAMP: {
            JdbcTimestamp t{};
            t.year = static_cast<int16_t>(static_cast<uint16_t>(v >> 40));
            t.month = static_cast<uint16_t>((v >> 32) & 0xFF);
            t.day = static_cast<uint16_t>((v >> 24) & 0xFF);
            t.hour = static_cast<uint16_t>((v >> 16) & 0xFF);
            t.minute = static_cast<uint16_t>((v >> 8) & 0xFF);
            t.second = static_cast<uint16_t>(v & 0xFF);
            t.fraction = isNull ? 0 : x;
            memcpy(e, &t, sizeof t);
            break;
        }
        default:
            break;
    }
    col->indicators[row] = isNull ? RB_IND_NULL : RB_IND_VALUE;
}

// Rows [from, from + rows) of the copied block, column `c`, into elements
// `to`.. of `col`.
struct Span {
    int32_t from;
    int32_t to;
    int32_t rows;
};

template <uint32_t kBind>
void StoreRows(const RowReaderState& r, ColumnBuffer* col, int c, int columns, Span span) {
    for (int32_t i = 0; i < span.rows; ++i)
        StoreCell<kBind>(r, col, span.to + i,
                         static_cast<size_t>(span.from + i) * static_cast<size_t>(columns) + c);
}

// Column `c` of a span of the block, one bind type decided once for the
// column.
void StoreColumn(const RowReaderState& r, ColumnBuffer* col, int c, int columns, Span rows) {
    switch (col->bindType) {
        case BT_CHAR:
            return StoreRows<BT_CHAR>(r, col, c, columns, rows);
        case BT_STRING:
            return StoreRows<BT_STRING>(r, col, c, columns, rows);
        case BT_VARCHAR4:
            return StoreRows<BT_VARCHAR4>(r, col, c, columns, rows);
        case BT_WCHAR:
            return StoreRows<BT_WCHAR>(r, col, c, columns, rows);
        case BT_WSTRING:
            return StoreRows<BT_WSTRING>(r, col, c, columns, rows);
        case BT_VARWCHAR4:
            return StoreRows<BT_VARWCHAR4>(r, col, c, columns, rows);
        case BT_BINARY:
            return StoreRows<BT_BINARY>(r, col, c, columns, rows);
        case BT_VARBINARY4:
            return StoreRows<BT_VARBINARY4>(r, col, c, columns, rows);
        case BT_BIT:
            return StoreRows<BT_BIT>(r, col, c, columns, rows);
        case BT_TINYINT:
            return StoreRows<BT_TINYINT>(r, col, c, columns, rows);
        case BT_SHORT:
            return StoreRows<BT_SHORT>(r, col, c, columns, rows);
        case BT_LONG:
            return StoreRows<BT_LONG>(r, col, c, columns, rows);
        case BT_FLOAT:
            return StoreRows<BT_FLOAT>(r, col, c, columns, rows);
        case BT_DOUBLE:
            return StoreRows<BT_DOUBLE>(r, col, c, columns, rows);
        case BT_DATE:
            return StoreRows<BT_DATE>(r, col, c, columns, rows);
        case BT_TIME:
            return StoreRows<BT_TIME>(r, col, c, columns, rows);
        case BT_TIMESTAMP:
            return StoreRows<BT_TIMESTAMP>(r, col, c, columns, rows);
        // Only the indicator, as for any type the reader does not know.
        default:
            return StoreRows<0>(r, col, c, columns, rows);
    }
}

}  // namespace

bool rowReadsExact(const JdbcStmt* s, int column) {
    if (s->catalogKind != CK_NONE || s->columns == nullptr || column < 0 || column >= s->columnCount)
        return false;
    const int16_t type = s->columns[column].sqlType16;
    return type == SQL_NUMERIC || type == SQL_DECIMAL;
}

bool rowReadsLong(const JdbcStmt* s, int column) {
    if (s->catalogKind != CK_NONE || s->columns == nullptr || column < 0 || column >= s->columnCount)
        return false;
    return s->columns[column].sqlType16 == SQL_BIGINT;
}

bool rowReaderFits(JdbcStmt* s, const RowBuffer* b, int columns) {
    if (b == nullptr || columns <= 0 || columns > b->columnCount) return false;
    const bool pending = s->rowReader != nullptr && s->rowReader->pending;
    if (s->jenv == nullptr || (s->resultSet == nullptr && !pending) || ResolveClass(s->jenv) == nullptr)
        return false;
    for (int c = 0; c < columns; ++c) {
        jint limit = 0;
        if (KindOf(b->columns[c], TextKindOf(s, c), &limit) == kNone || limit < 0) return false;
    }
    return true;
}

namespace {

// Copies the reader's block of `done` rows out of Java.
Status CopyBlock(JdbcStmt* s, const ReaderClass* rc, RowReaderState& r, int columns, jint done) {
    JNIEnv* env = s->jenv;
    const auto cells = static_cast<jsize>(done * columns);
    const jint bytesUsed = env->GetIntField(r.reader, rc->bytesUsed);
    const jint charsUsed = env->GetIntField(r.reader, rc->charsUsed);
    bool copied = CopyArray(env, r.reader, rc->values, cells, r.values, &JNIEnv::GetLongArrayRegion) &&
                  CopyArray(env, r.reader, rc->extra, cells, r.extra, &JNIEnv::GetIntArrayRegion) &&
                  CopyArray(env, r.reader, rc->nulls, cells, r.nulls, &JNIEnv::GetByteArrayRegion) &&
                  CopyArray(env, r.reader, rc->bytes, bytesUsed, r.bytes, &JNIEnv::GetByteArrayRegion) &&
                  CopyArray(env, r.reader, rc->chars, charsUsed, r.chars, &JNIEnv::GetCharArrayRegion);
    if (copied) return Status::Ok;
    if (env->ExceptionCheck()) return CheckException(env, s->utfMode, &s->errors);
    errPostMsg(&s->errors, "Row reader returned inconsistent data", Status::General);
    return Status::General;
}

void StoreBlock(const RowReaderState& r, RowBuffer* b, int columns, Span span) {
    for (int c = 0; c < columns; ++c) StoreColumn(r, &b->columns[c], c, columns, span);
}

// Raises the getter's exception again so that it is reported as the
// value-by-value path reports it.
Status RaiseFailure(JdbcStmt* s, jobject failure) {
    JNIEnv* env = s->jenv;
    env->Throw(static_cast<jthrowable>(failure));
    Status st = CheckException(env, s->utfMode, &s->errors);
    if (Succeeded(st)) {
        // A warning thrown by a getter: the row it stopped is gone.
        errPostMsg(&s->errors, "Row could not be read", Status::General);
        st = Status::General;
    }
    return st;
}

// Hands out rows of the block the execution read. *done: the block is
// used up and the fetch may go on reading into the rows after *rows.
Status TakePending(JdbcStmt* s, RowReaderState& r, RowBuffer* b, int columns, int32_t want, int32_t* rows,
                   bool* ended, bool* done) {
    const int32_t n = std::min(want, r.pendingRows - r.pendingAt);
    StoreBlock(r, b, columns, {r.pendingAt, 0, n});
    r.pendingAt += n;
    *rows = n;
    *done = false;
    if (r.pendingAt < r.pendingRows) return Status::Ok;
    r.pending = false;
    if (r.pendingFailure != nullptr) {
        GlobalRef<jthrowable> failure = std::move(r.pendingFailure);
        return RaiseFailure(s, failure.get());
    }
    *ended = r.pendingEnded;
    *done = !r.pendingEnded && n < want;
    return Status::Ok;
}

}  // namespace

int32_t rowReaderRowsLeft(const JdbcStmt* s) {
    const RowReaderState* r = s->rowReader;
    if (r == nullptr || !r->pending || !r->pendingEnded) return 0;
    return r->pendingRows - r->pendingAt;
}

bool rowReaderServesPending(const JdbcStmt* s, const RowBuffer* b, int columns, int32_t want) {
    const RowReaderState* r = s->rowReader;
    return r != nullptr && r->pending && r->pendingEnded && r->pendingFailure == nullptr && want > 0 &&
           want <= r->pendingRows - r->pendingAt && s->jenv != nullptr && columns > 0 &&
           columns <= b->columnCount && ReadsLike(s, *r, b, columns);
}

int32_t rowReaderFirstBlockRows(JdbcStmt* s) {
    const RowReaderState* r = s->rowReader;
    if (r == nullptr || r->reader == nullptr || r->firstWant <= 0 || s->jenv == nullptr) return 0;
    if (r->kinds.size() != static_cast<size_t>(s->columnCount) || ResolveClass(s->jenv) == nullptr) return 0;
    return r->firstWant;
}

Status rowReaderExecute(JdbcStmt* s, int32_t rows, RowReaderOutcome* outcome, jobject* open) {
    *outcome = RowReaderOutcome::NoResult;
    *open = nullptr;
    JNIEnv* env = s->jenv;
    const ReaderClass* rc = ResolveClass(env);
    RowReaderState* r = s->rowReader;
    if (rc == nullptr || r == nullptr || r->reader == nullptr) return Status::General;
    struct Call {
        const ReaderClass* rc;
        RowReaderState* r;
        jint rows;
        jint got;
    } call{rc, r, static_cast<jint>(rows), 0};
    Status st = jstm_runCancellable(
        s,
        [](JdbcStmt* stmt, void* context) {
            auto* c = static_cast<Call*>(context);
            JNIEnv* e = stmt->jenv;
            c->got = e->CallIntMethod(c->r->reader, c->rc->executeRead, stmt->statement.get(), c->rows,
                                      stmt->describedMeta.get());
            return e->ExceptionCheck() ? CheckException(e, stmt->utfMode, &stmt->errors) : Status::Ok;
        },
        &call);
    if (Failed(st)) return st;
    if (call.got == kNoResult) return Status::Ok;
    *open = env->GetObjectField(r->reader, rc->open);
    if (*open != nullptr) env->SetObjectField(r->reader, rc->open, nullptr);
    if (call.got == kOtherResult) {
        *outcome = RowReaderOutcome::OtherResult;
        return Status::Ok;
    }
    *outcome = RowReaderOutcome::Read;
    const jint done = call.got & ~kEnd;
    if (st = CopyBlock(s, rc, *r, static_cast<int>(r->kinds.size()), done); Failed(st)) return st;
    LocalRef<jobject> failure(env, env->GetObjectField(r->reader, rc->failure));
    if (failure && !r->pendingFailure.assign(env, failure.get())) return Status::NoMemory;
    r->pending = true;
    r->pendingRows = done;
    r->pendingAt = 0;
    r->pendingEnded = (call.got & kEnd) != 0;
    r->closedInJava = *open == nullptr;
    return Status::Ok;
}

namespace {

constexpr int kFacts = 10;  // QRXRowReader.FACTS

// The facts of `count` columns QRXRowReader described into `numbers` from
// element `from`, with their labels.
Status TakeFacts(JdbcStmt* s, jintArray numbers, jsize from, jobjectArray labels, int count,
                 ColumnFacts* facts) {
    JNIEnv* env = s->jenv;
    // A few columns' facts need no heap.
    jint small[16 * kFacts];
    std::vector<jint> large;
    jint* n = small;
    if (count > 16) {
        large.resize(static_cast<size_t>(count) * kFacts);
        n = large.data();
    }
    env->GetIntArrayRegion(numbers, from, count * kFacts, n);
    for (int i = 0; i < count; ++i) {
        const jint* f = &n[static_cast<size_t>(i) * kFacts];
        ColumnFacts& c = facts[i];
        c = ColumnFacts{f[0],
                        f[1],
                        f[2],
                        f[3],
                        f[4],
                        f[5],
                        f[6],
                        nullptr,
                        static_cast<int8_t>(f[7]),
                        static_cast<int8_t>(f[8]),
                        static_cast<int8_t>(f[9])};
        LocalRef<jstring> label(env, static_cast<jstring>(env->GetObjectArrayElement(labels, i)));
        c.label = label ? jstr_dupChars(env, label.get(), s->utfMode) : static_cast<char*>(calloc(1, 1));
        if (c.label == nullptr) {
            env->ExceptionClear();
            return Status::NoMemory;
        }
    }
    return Status::Ok;
}

}  // namespace

Status rowReaderDescribe(JdbcStmt* s, jobject md, int count, ColumnFacts* facts, bool* read) {
    *read = false;
    JNIEnv* env = s->jenv;
    const ReaderClass* rc = ResolveClass(env);
    if (rc == nullptr) return Status::Ok;
    *read = true;
    LocalRef<jintArray> numbers(env, env->NewIntArray(count * kFacts));
    if (!numbers) {
        env->ExceptionClear();
        return Status::NoMemory;
    }
    LocalRef<jobjectArray> labels(env, static_cast<jobjectArray>(env->CallStaticObjectMethod(
                                           rc->cls, rc->describe, md, numbers.get())));
    if (env->ExceptionCheck()) return CheckException(env, s->utfMode, &s->errors);
    return TakeFacts(s, numbers.get(), 0, labels.get(), count, facts);
}

Status rowReaderTakeDescription(JdbcStmt* s, const EarlyDescription& early, int count, ColumnFacts* facts) {
    if (early.failure) {
        // Posted as if the describe had thrown it here.
        s->jenv->Throw(early.failure.get());
        return CheckException(s->jenv, s->utfMode, &s->errors);
    }
    return TakeFacts(s, early.facts.get(), 1, early.labels.get(), count, facts);
}

bool rowReaderPrepareMethod(JNIEnv* env, jclass* cls, jmethodID* prepare) {
    const ReaderClass* rc = ResolveClass(env);
    if (rc == nullptr) return false;
    *cls = rc->cls;
    *prepare = rc->prepare;
    return true;
}

void rowReaderCloseResult(JdbcStmt* s) {
    RowReaderState* r = s->rowReader;
    if (r == nullptr) return;
    r->pending = false;
    r->pendingRows = r->pendingAt = 0;
    r->pendingFailure.reset();
    r->closedInJava = false;
}

jobject rowReaderNamesCursor(const JdbcStmt* s) {
    const RowReaderState* r = s->rowReader;
    return r != nullptr && (r->closedInJava || r->pending) ? r->reader.get() : nullptr;
}

void rowReaderDrop(JdbcStmt* s) {
    if (s == nullptr || s->rowReader == nullptr) return;
    delete s->rowReader;
    s->rowReader = nullptr;
}

Status rowReaderRead(JdbcStmt* s, RowBuffer* b, int columns, int32_t want, int32_t* rows, bool* ended,
                     bool served) {
    *rows = 0;
    *ended = false;
    JNIEnv* env = s->jenv;
    const ReaderClass* rc = ResolveClass(env);
    if (rc == nullptr) return Status::General;

    if (!served && s->rowReader != nullptr && !ReadsLike(s, *s->rowReader, b, columns))
        DeleteReader(s->rowReader);
    if (s->rowReader == nullptr) s->rowReader = new (std::nothrow) RowReaderState;
    if (s->rowReader == nullptr) return Status::NoMemory;
    RowReaderState& r = *s->rowReader;
    // A block read by the execution was asked for with the first fetch's
    // size of the run before, which stays: this fetch may ask only for the
    // rows left of it.
    if (s->fetched == 0 && !r.pending) r.firstWant = want;
    int32_t from = 0;
    if (r.pending) {
        bool more = false;
        Status st = TakePending(s, r, b, columns, want, rows, ended, &more);
        if (Failed(st) || !more) return st;
        from = *rows;
    }
    if (s->resultSet == nullptr) return Status::General;
    if (r.reader == nullptr) {
        r.kinds.resize(static_cast<size_t>(columns));
        r.limits.resize(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) r.kinds[c] = KindOf(b->columns[c], TextKindOf(s, c), &r.limits[c]);
        if (Status st = MakeReader(s, rc, &r); Failed(st)) return st;
    }
    jint got = env->CallIntMethod(r.reader, rc->read, s->resultSet.get(), static_cast<jint>(want - from));
    if (env->ExceptionCheck()) return CheckException(env, s->utfMode, &s->errors);
    const jint done = got & ~kEnd;
    if (Status st = CopyBlock(s, rc, r, columns, done); Failed(st)) return st;
    StoreBlock(r, b, columns, {0, from, done});
    *rows = from + done;
    *ended = (got & kEnd) != 0;

    LocalRef<jobject> failure(env, env->GetObjectField(r.reader, rc->failure));
    if (!failure) return Status::Ok;
    return RaiseFailure(s, failure.get());
}
