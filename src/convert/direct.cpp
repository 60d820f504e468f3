// Values that reach a C type without any rule applying to them: the same
// bytes the general converters write, taken without their dispatch, for
// the values where those converters could report nothing. Anything else is
// declined and goes the general way, so a warning or an error always comes
// from one place.
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/conv_internal.h"
#include "util/text.h"

using namespace dp;

namespace {

constexpr int kMaxPlainDigits = 18;

bool IsIntegerSource(uint32_t bindType) {
    switch (bindType) {
        case BT_BIT:
        case BT_TINYINT:
        case BT_UTINYINT:
        case BT_SHORT:
        case BT_USHORT:
        case BT_LONG:
        case BT_ULONG:
            return true;
        default:
            return false;
    }
}

bool IsNarrowText(uint32_t bindType) {
    return bindType == BT_CHAR || bindType == BT_STRING || bindType == BT_VARCHAR4;
}

template <class T>
int64_t Load(const uint8_t* e) {
    T v;
    std::memcpy(&v, e, sizeof v);
    return v;
}

// The element of an integer source, exact in 64 bits, as the converters
// read it (BT_BIT and BT_UTINYINT unsigned, as ConvertBYTE is called).
int64_t IntegerAt(uint32_t bindType, const uint8_t* e) {
    switch (bindType) {
        case BT_TINYINT:
            return Load<int8_t>(e);
        case BT_SHORT:
            return Load<int16_t>(e);
        case BT_USHORT:
            return Load<uint16_t>(e);
        case BT_LONG:
            return Load<int32_t>(e);
        case BT_ULONG:
            return Load<uint32_t>(e);
        default:
            return e[0];
    }
}

// Number text as a database writes an exact value: an optional '-', at
// most kMaxPlainDigits digits with at most one '.' among them, then nothing
// but NULs. Leading zeros count as digits, as the general parser counts
// them towards a default precision.
struct PlainNumber {
    bool negative = false;
    uint64_t digits = 0;  // every digit, the point left out
    int fraction = 0;     // digits after the point
    int digitCount = 0;   // digit characters
    bool point = false;   // a '.', with or without digits after it
};

// kNulEnds: `text` is an element of n bytes whose text ends at its first
// NUL, as ReadElement measures it, here without measuring it first.
template <bool kNulEnds = false>
bool ParsePlain(const char* text, size_t n, PlainNumber* out) {
    PlainNumber p;
    size_t i = 0;
    if (i < n && text[i] == '-') {
        p.negative = true;
        ++i;
    }
    // Digits past kMaxPlainDigits wrap `digits` around; the count refuses them.
    auto digitRun = [&] {
        const size_t from = i;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
            p.digits = p.digits * 10 + static_cast<uint64_t>(text[i] - '0');
        return i - from;
    };
    size_t count = digitRun();
    if (i < n && text[i] == '.') {
        p.point = true;
        ++i;
        const size_t fraction = digitRun();
        p.fraction = static_cast<int>(fraction);
        count += fraction;
    }
    if (count == 0 || count > kMaxPlainDigits) return false;
    p.digitCount = static_cast<int>(count);
    if constexpr (kNulEnds) {
        if (i < n && text[i] != '\0') return false;
    } else {
        for (; i < n; ++i)
            if (text[i] != '\0') return false;
    }
    *out = p;
    return true;
}

// ReadElement, without a call for the elements of a VARCHAR column.
bool ElementAt(const ColumnBuffer& col, int32_t row, ElementValue* v) {
    if (col.bindType == BT_VARCHAR4 || col.bindType == BT_VARWCHAR4) {
        *v = ReadPrefixed4(col, row, col.bindType == BT_VARWCHAR4 ? 2 : 1);
        return true;
    }
    return ReadElement(col, row, v);
}

// The text of an 8-bit element, as ReadElement hands it to the general path.
bool TextAt(const ColumnBuffer& col, int32_t row, const char** text, size_t* n) {
    ElementValue v{};
    if (!ElementAt(col, row, &v)) return false;
    *text = static_cast<const char*>(v.data);
    *n = v.length;
    return true;
}

// Text that fits the buffer with its terminator, as the general copy
// writes it whole: the bytes, a NUL, the length.
bool PutWholeText(const char* text, size_t n, SQLLEN bufferLength, void* target, SQLLEN* octetLength) {
    if (bufferLength <= 0 || n >= static_cast<size_t>(bufferLength)) return false;
    auto* out = static_cast<char*>(target);
    std::memcpy(out, text, n);
    out[n] = '\0';
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(n);
    return true;
}

bool TextCharDirect(const ColumnBuffer& col, int32_t row, SQLLEN bufferLength, void* target,
                    SQLLEN* octetLength) {
    const char* text = nullptr;
    size_t n = 0;
    return TextAt(col, row, &text, &n) && PutWholeText(text, n, bufferLength, target, octetLength);
}

// A DOUBLE's text, and a timestamp's with the column's fraction digits, as
// the general conversion makes them; only a text that fits whole goes out
// here (the general copy cuts fraction digits with 01004, or fails).
bool DoubleCharDirect(const uint8_t* e, SQLLEN bufferLength, void* target, SQLLEN* octetLength) {
    double value;
    std::memcpy(&value, e, sizeof value);
    char text[64];
    return PutWholeText(text, DoubleText(value, text), bufferLength, target, octetLength);
}

bool TimestampCharDirect(const uint8_t* e, int columnScale, SQLLEN bufferLength, void* target,
                         SQLLEN* octetLength) {
    TIMESTAMP_STRUCT value;
    std::memcpy(&value, e, sizeof value);
    char text[kTimestampTextSize];
    return PutWholeText(text, TimestampText(value, columnScale, text), bufferLength, target, octetLength);
}

// Whether n UTF-16 units are all ASCII, without a branch a unit: eight
// units a step where SSE2 is there, then four (each unit's lane of the word
// has no bit at 0xFF80 set).
bool AllAscii(const void* units, size_t n) {
    const auto* p = static_cast<const uint8_t*>(units);
    size_t i = 0;
#if defined(__SSE2__)
    __m128i eight = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8)
        eight = _mm_or_si128(eight, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)));
    const __m128i beyond = _mm_and_si128(eight, _mm_set1_epi16(static_cast<int16_t>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
    uint64_t any = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, p + 2 * i, sizeof w);
        any |= w;
    }
    unsigned tail = 0;
    for (; i < n; ++i) tail |= UnitAt(units, i);
    return (any & 0xFF80FF80FF80FF80u) == 0 && tail < 0x80;
}

// The low bytes of n ASCII units: eight a step where SSE2 is there (packed
// with unsigned saturation, which keeps a byte below 0x80 as it is), then
// four where a word holds its units lowest first.
void NarrowAscii(const void* units, size_t n, char* out) {
    const auto* p = static_cast<const uint8_t*>(units);
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            uint64_t w;
            std::memcpy(&w, p + 2 * i, sizeof w);
            // Bytes b0 0 b2 0 b4 0 b6 0 become b0 b2 b2 b4 b4 b6 b6 0; two
            // pairs of them are the four characters.
            const uint64_t x = w | (w >> 8);
            const auto four = static_cast<uint32_t>((x & 0xFFFFu) | ((x >> 16) & 0xFFFF0000u));
            std::memcpy(out + i, &four, sizeof four);
        }
    }
    for (; i < n; ++i) out[i] = static_cast<char>(UnitAt(units, i));
}

// UTF-16 text that is all ASCII and fits with its terminator: one byte a
// unit, as the general conversion to UTF-8 gives it. Anything else (a
// character beyond ASCII, a cut) is the general conversion's.
bool WideTextCharDirect(const ColumnBuffer& col, int32_t row, SQLLEN bufferLength, void* target,
                        SQLLEN* octetLength) {
    ElementValue v{};
    if (!ElementAt(col, row, &v) || bufferLength <= 0) return false;
    const size_t units = v.length / 2;
    if (units >= static_cast<size_t>(bufferLength) || !AllAscii(v.data, units)) return false;
    auto* out = static_cast<char*>(target);
    NarrowAscii(v.data, units, out);
    out[units] = '\0';
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(units);
    return true;
}

bool IsWideText(uint32_t bindType) {
    return bindType == BT_WCHAR || bindType == BT_WSTRING || bindType == BT_VARWCHAR4;
}

// An integer element's text (every integer source is at most 32 bits wide),
// whole with its terminator, as the general conversion writes a number's
// text that fits (std::to_chars's digits): the characters, one byte or one
// UTF-16 unit each, a terminator, the length in bytes. A text that does not
// fit is the general conversion's (22003). Written from its last digit on,
// straight into the target.
template <bool kWide>
bool IntegerCharDirect(int64_t value, SQLLEN bufferLength, void* target, SQLLEN* octetLength) {
    auto m =
        static_cast<uint32_t>(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    const size_t sign = value < 0 ? 1 : 0;
    const size_t n = sign + DecimalDigits(m);
    constexpr SQLLEN kUnit = kWide ? 2 : 1;
    if (bufferLength / kUnit <= static_cast<SQLLEN>(n)) return false;
    auto put = [target](size_t i, char c) {
        if constexpr (kWide)
            PutUnit(target, i, static_cast<unsigned char>(c));
        else
            static_cast<char*>(target)[i] = c;
    };
    put(n, '\0');
    (void)PutDigitsBackward(m, n, put);
    if (sign != 0) put(0, '-');
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(n) * kUnit;
    return true;
}

bool PutInteger(int64_t value, const IntegerRange& range, void* target, SQLLEN* octetLength) {
    if (value < range.minimum || (value > 0 && static_cast<uint64_t>(value) > range.maximum)) return false;
    PutFixed(&value, range.size, target, octetLength);  // little-endian: the low bytes
    return true;
}

// The plain number of an 8-bit text element; a NUL-terminated one (how a
// DECIMAL or BIGINT is carried) is read up to its first NUL as it is parsed.
bool PlainAt(const ColumnBuffer& col, int32_t row, PlainNumber* p) {
    if (col.bindType == BT_STRING)
        return ParsePlain<true>(reinterpret_cast<const char*>(rb_element(&col, row)), col.width, p);
    const char* text = nullptr;
    size_t n = 0;
    return TextAt(col, row, &text, &n) && ParsePlain(text, n, p);
}

bool TextToIntegerDirect(const ColumnBuffer& col, int32_t row, const IntegerRange& range, void* target,
                         SQLLEN* octetLength) {
    PlainNumber p;
    // A point, even without fraction digits ("12."), is the general parser's to judge.
    if (!PlainAt(col, row, &p) || p.point) return false;
    const auto magnitude = static_cast<int64_t>(p.digits);
    return PutInteger(p.negative ? -magnitude : magnitude, range, target, octetLength);
}

bool TextToNumericDirect(const ColumnBuffer& col, int32_t row, int scale, int precision, void* target,
                         SQLLEN* octetLength) {
    PlainNumber p;
    if (!PlainAt(col, row, &p)) return false;
    // Only a scale that keeps every digit: nothing is dropped, and the value
    // stays within 18 + 18 digits.
    const int shift = scale - p.fraction;
    if (shift < 0 || shift > kMaxPlainDigits) return false;
    u128 magnitude = p.digits;
    for (int i = 0; i < shift; ++i) magnitude *= 10;
    SQL_NUMERIC_STRUCT num;
    Status st = Status::Ok;
    if (MagnitudeToNumeric(magnitude, p.negative, false, scale, precision, p.digitCount, &num, st) !=
        ConvResult::Ok)
        return false;
    PutFixed(&num, sizeof num, target, octetLength);
    return true;
}

DirectKind KindOf(uint32_t bindType, SQLSMALLINT cType, bool integerTarget) {
    if (IsIntegerSource(bindType)) {
        if (integerTarget) return DirectKind::Integer;
        if (cType == SQL_C_CHAR) return DirectKind::IntegerChar;
        return cType == SQL_C_WCHAR ? DirectKind::IntegerWChar : DirectKind::None;
    }
    if (IsNarrowText(bindType)) {
        if (integerTarget) return DirectKind::TextInteger;
        if (cType == SQL_C_CHAR) return DirectKind::TextChar;
        return cType == SQL_C_NUMERIC ? DirectKind::TextNumeric : DirectKind::None;
    }
    if (IsWideText(bindType)) return cType == SQL_C_CHAR ? DirectKind::WideTextChar : DirectKind::None;
    switch (bindType) {
        case BT_FLOAT:
            if (cType == SQL_C_FLOAT) return DirectKind::Float;
            return cType == SQL_C_DOUBLE ? DirectKind::FloatToDouble : DirectKind::None;
        case BT_DOUBLE:
            if (cType == SQL_C_DOUBLE) return DirectKind::Double;
            return cType == SQL_C_CHAR ? DirectKind::DoubleChar : DirectKind::None;
        case BT_DATE:
            return cType == SQL_C_DATE || cType == SQL_C_TYPE_DATE ? DirectKind::Date : DirectKind::None;
        case BT_TIME:
            return cType == SQL_C_TIME || cType == SQL_C_TYPE_TIME ? DirectKind::Time : DirectKind::None;
        case BT_TIMESTAMP:
            if (cType == SQL_C_TIMESTAMP || cType == SQL_C_TYPE_TIMESTAMP) return DirectKind::Timestamp;
            return cType == SQL_C_CHAR ? DirectKind::TimestampChar : DirectKind::None;
        default:
            return DirectKind::None;
    }
}

}  // namespace

namespace {

// A fixed-size value as PutFixed writes it, its size known when compiled.
template <size_t N>
void PutSized(const void* value, void* target, SQLLEN* octetLength) {
    if (octetLength != nullptr) *octetLength = N;
    std::memcpy(target, value, N);
}

// The value of `row` the way of kind K. One definition for a single value
// and for a column of rows, where the kind is settled once for the column
// and its conversion is compiled into the loop.
template <DirectKind K>
bool PutDirect(const DirectPlan& plan, const ColumnBuffer& col, int32_t row, int scale, int precision,
               void* target, SQLLEN* octetLength) {
    const uint8_t* e = rb_element(&col, row);
    if constexpr (K == DirectKind::Integer) {
        return PutInteger(IntegerAt(col.bindType, e), *plan.range, target, octetLength);
    } else if constexpr (K == DirectKind::IntegerChar || K == DirectKind::IntegerWChar) {
        return IntegerCharDirect<K == DirectKind::IntegerWChar>(IntegerAt(col.bindType, e), plan.bufferLength,
                                                                target, octetLength);
    } else if constexpr (K == DirectKind::Float) {
        // Widening to a double and back gives the same float.
        PutSized<4>(e, target, octetLength);
        return true;
    } else if constexpr (K == DirectKind::FloatToDouble) {
        float f;
        std::memcpy(&f, e, sizeof f);
        const double d = f;
        PutSized<8>(&d, target, octetLength);
        return true;
    } else if constexpr (K == DirectKind::Date || K == DirectKind::Time) {
        PutSized<6>(e, target, octetLength);
        return true;
    } else if constexpr (K == DirectKind::Double) {
        PutSized<8>(e, target, octetLength);
        return true;
    } else if constexpr (K == DirectKind::Timestamp) {
        PutSized<16>(e, target, octetLength);
        return true;
    } else if constexpr (K == DirectKind::DoubleChar) {
        return DoubleCharDirect(e, plan.bufferLength, target, octetLength);
    } else if constexpr (K == DirectKind::TimestampChar) {
        return TimestampCharDirect(e, plan.columnScale, plan.bufferLength, target, octetLength);
    } else if constexpr (K == DirectKind::TextInteger) {
        return TextToIntegerDirect(col, row, *plan.range, target, octetLength);
    } else if constexpr (K == DirectKind::TextNumeric) {
        return TextToNumericDirect(col, row, scale, precision, target, octetLength);
    } else if constexpr (K == DirectKind::TextChar) {
        return TextCharDirect(col, row, plan.bufferLength, target, octetLength);
    } else if constexpr (K == DirectKind::WideTextChar) {
        return WideTextCharDirect(col, row, plan.bufferLength, target, octetLength);
    } else {
        return false;
    }
}

// Calls f with the kind of `kind` as a compile-time value.
template <typename F>
void WithKind(DirectKind kind, F f) {
    using K = DirectKind;
    switch (kind) {
        case K::Integer:
            return f(std::integral_constant<K, K::Integer>{});
        case K::IntegerChar:
            return f(std::integral_constant<K, K::IntegerChar>{});
        case K::IntegerWChar:
            return f(std::integral_constant<K, K::IntegerWChar>{});
        case K::Float:
            return f(std::integral_constant<K, K::Float>{});
        case K::FloatToDouble:
            return f(std::integral_constant<K, K::FloatToDouble>{});
        case K::Double:
            return f(std::integral_constant<K, K::Double>{});
        case K::Date:
            return f(std::integral_constant<K, K::Date>{});
        case K::Time:
            return f(std::integral_constant<K, K::Time>{});
        case K::Timestamp:
            return f(std::integral_constant<K, K::Timestamp>{});
        case K::DoubleChar:
            return f(std::integral_constant<K, K::DoubleChar>{});
        case K::TimestampChar:
            return f(std::integral_constant<K, K::TimestampChar>{});
        case K::TextInteger:
            return f(std::integral_constant<K, K::TextInteger>{});
        case K::TextNumeric:
            return f(std::integral_constant<K, K::TextNumeric>{});
        case K::TextChar:
            return f(std::integral_constant<K, K::TextChar>{});
        case K::WideTextChar:
            return f(std::integral_constant<K, K::WideTextChar>{});
        case K::None:
            return;
    }
}

// The rows a column's plan takes, one value at a time; the targets move on
// by their strides (a length or indicator not given stays null).
template <DirectKind K>
void DirectRows(const DirectPlan& plan, const ColumnBuffer& col, int32_t from, int32_t to, int scale,
                int precision, const DirectTargets& t, const uint8_t* wanted, uint8_t* done) {
    char* target = t.value;
    auto* length = reinterpret_cast<char*>(t.octetLength);
    auto* indicator = reinterpret_cast<char*>(t.indicator);
    const int64_t lengthStride = length != nullptr ? t.lengthStride : 0;
    const int64_t indicatorStride = indicator != nullptr ? t.lengthStride : 0;
    // The indicator says a value came; where it is the length too, the length stands.
    const bool setIndicator = indicator != nullptr && indicator != length;
    for (int32_t row = from; row < to;
         ++row, target += t.valueStride, length += lengthStride, indicator += indicatorStride) {
        const auto i = static_cast<size_t>(row - from);
        if (wanted[i] == 0) continue;
        if (col.indicators != nullptr && col.indicators[row] != RB_IND_VALUE) {
            // A NULL goes out as the general way gives it: the indicator
            // alone, never the target or a length of its own. Without an
            // indicator it fails there (22002).
            if (col.indicators[row] != RB_IND_NULL || indicator == nullptr) continue;
            *reinterpret_cast<SQLLEN*>(indicator) = SQL_NULL_DATA;
            done[i] = 1;
            continue;
        }
        if (!PutDirect<K>(plan, col, row, scale, precision, target, reinterpret_cast<SQLLEN*>(length)))
            continue;
        if (setIndicator) *reinterpret_cast<SQLLEN*>(indicator) = 0;
        done[i] = 1;
    }
}

}  // namespace

DirectPlan DirectPlanOf(uint32_t bindType, SQLSMALLINT cType, SQLLEN bufferLength, int columnScale) {
    const IntegerRange* range = IntegerCType(cType);
    DirectPlan plan{KindOf(bindType, cType, range != nullptr), range, bufferLength, columnScale};
    WithKind(plan.kind, [&](auto kind) { plan.put = &PutDirect<decltype(kind)::value>; });
    return plan;
}

void ConvertDirectRows(const DirectPlan& plan, const ColumnBuffer& column, int32_t from, int32_t to,
                       int scale, int precision, const DirectTargets& targets, const uint8_t* wanted,
                       uint8_t* done) {
    if (targets.value == nullptr) return;
    WithKind(plan.kind, [&](auto kind) {
        DirectRows<decltype(kind)::value>(plan, column, from, to, scale, precision, targets, wanted, done);
    });
}
