// Values that reach a C type without any rule applying to them: the same
// bytes the general converters write, taken without their dispatch, for
// the values where those converters could report nothing. Anything else is
// declined and goes the general way, so a warning or an error always comes
// from one place.
#include <cstring>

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

bool ParsePlain(const char* text, size_t n, PlainNumber* out) {
    PlainNumber p;
    size_t i = 0;
    if (i < n && text[i] == '-') {
        p.negative = true;
        ++i;
    }
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == '.' && !p.point) {
            p.point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (++p.digitCount > kMaxPlainDigits) return false;
        p.digits = p.digits * 10 + static_cast<uint64_t>(c - '0');
        if (p.point) ++p.fraction;
    }
    if (p.digitCount == 0) return false;
    for (; i < n; ++i)
        if (text[i] != '\0') return false;
    *out = p;
    return true;
}

// The text of an 8-bit element, as ReadElement hands it to the general path.
bool TextAt(const ColumnBuffer& col, int32_t row, const char** text, size_t* n) {
    ElementValue v{};
    if (!ReadElement(col, row, &v)) return false;
    *text = static_cast<const char*>(v.data);
    *n = v.length;
    return true;
}

// Text that fits the buffer with its terminator, as the general copy
// writes it whole: the bytes, a NUL, the length.
bool TextCharDirect(const ColumnBuffer& col, int32_t row, SQLLEN bufferLength, void* target,
                    SQLLEN* octetLength) {
    const char* text = nullptr;
    size_t n = 0;
    if (!TextAt(col, row, &text, &n) || bufferLength <= 0 || n >= static_cast<size_t>(bufferLength))
        return false;
    auto* out = static_cast<char*>(target);
    std::memcpy(out, text, n);
    out[n] = '\0';
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(n);
    return true;
}

// UTF-16 text that is all ASCII and fits with its terminator: one byte a
// unit, as the general conversion to UTF-8 gives it. Anything else (a
// character beyond ASCII, a cut) is the general conversion's.
bool WideTextCharDirect(const ColumnBuffer& col, int32_t row, SQLLEN bufferLength, void* target,
                        SQLLEN* octetLength) {
    ElementValue v{};
    if (!ReadElement(col, row, &v) || bufferLength <= 0) return false;
    const size_t units = v.length / 2;
    const auto* in = static_cast<const SQLWCHAR*>(v.data);
    if (units >= static_cast<size_t>(bufferLength) || AsciiRun(in, units, nullptr) != units) return false;
    auto* out = static_cast<char*>(target);
    AsciiRun(in, units, out);
    out[units] = '\0';
    if (octetLength != nullptr) *octetLength = static_cast<SQLLEN>(units);
    return true;
}

bool IsWideText(uint32_t bindType) {
    return bindType == BT_WCHAR || bindType == BT_WSTRING || bindType == BT_VARWCHAR4;
}

bool PutInteger(int64_t value, const IntegerRange& range, void* target, SQLLEN* octetLength) {
    if (value < range.minimum || (value > 0 && static_cast<uint64_t>(value) > range.maximum)) return false;
    PutFixed(&value, range.size, target, octetLength);  // little-endian: the low bytes
    return true;
}

bool TextToIntegerDirect(const ColumnBuffer& col, int32_t row, const IntegerRange& range, void* target,
                         SQLLEN* octetLength) {
    const char* text = nullptr;
    size_t n = 0;
    PlainNumber p;
    // A point, even without fraction digits ("12."), is the general parser's to judge.
    if (!TextAt(col, row, &text, &n) || !ParsePlain(text, n, &p) || p.point) return false;
    const auto magnitude = static_cast<int64_t>(p.digits);
    return PutInteger(p.negative ? -magnitude : magnitude, range, target, octetLength);
}

bool TextToNumericDirect(const ColumnBuffer& col, int32_t row, int scale, int precision, void* target,
                         SQLLEN* octetLength) {
    const char* text = nullptr;
    size_t n = 0;
    PlainNumber p;
    if (!TextAt(col, row, &text, &n) || !ParsePlain(text, n, &p)) return false;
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
    if (IsIntegerSource(bindType)) return integerTarget ? DirectKind::Integer : DirectKind::None;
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
            return cType == SQL_C_DOUBLE ? DirectKind::Double : DirectKind::None;
        case BT_DATE:
            return cType == SQL_C_DATE || cType == SQL_C_TYPE_DATE ? DirectKind::Date : DirectKind::None;
        case BT_TIME:
            return cType == SQL_C_TIME || cType == SQL_C_TYPE_TIME ? DirectKind::Time : DirectKind::None;
        case BT_TIMESTAMP:
            return cType == SQL_C_TIMESTAMP || cType == SQL_C_TYPE_TIMESTAMP ? DirectKind::Timestamp
                                                                             : DirectKind::None;
        default:
            return DirectKind::None;
    }
}

}  // namespace

DirectPlan DirectPlanOf(uint32_t bindType, SQLSMALLINT cType, SQLLEN bufferLength) {
    const IntegerRange* range = IntegerCType(cType);
    return {KindOf(bindType, cType, range != nullptr), range, bufferLength};
}

bool ConvertDirect(const DirectPlan& plan, const ColumnBuffer& col, int32_t row, int scale, int precision,
                   void* target, SQLLEN* octetLength) {
    const uint8_t* e = rb_element(&col, row);
    switch (plan.kind) {
        case DirectKind::Integer:
            return PutInteger(IntegerAt(col.bindType, e), *plan.range, target, octetLength);
        case DirectKind::Float:
            // Widening to a double and back gives the same float.
            PutFixed(e, 4, target, octetLength);
            return true;
        case DirectKind::FloatToDouble: {
            float f;
            std::memcpy(&f, e, sizeof f);
            const double d = f;
            PutFixed(&d, 8, target, octetLength);
            return true;
        }
        case DirectKind::Date:
        case DirectKind::Time:
            PutFixed(e, 6, target, octetLength);
            return true;
        case DirectKind::Double:
            PutFixed(e, 8, target, octetLength);
            return true;
        case DirectKind::Timestamp:
            PutFixed(e, 16, target, octetLength);
            return true;
        case DirectKind::TextInteger:
            return TextToIntegerDirect(col, row, *plan.range, target, octetLength);
        case DirectKind::TextNumeric:
            return TextToNumericDirect(col, row, scale, precision, target, octetLength);
        case DirectKind::TextChar:
            return TextCharDirect(col, row, plan.bufferLength, target, octetLength);
        case DirectKind::WideTextChar:
            return WideTextCharDirect(col, row, plan.bufferLength, target, octetLength);
        default:
            return false;
    }
}

namespace {

template <typename T>
T* Stride(T* p, int64_t bytes) {
    return p == nullptr ? nullptr : reinterpret_cast<T*>(reinterpret_cast<char*>(p) + bytes);
}

// The rows a column's plan takes, one value at a time: kSize > 0 copies that
// many bytes of each element as they are (the kinds that never decline),
// 0 asks ConvertDirect.
template <int kSize>
void DirectRows(const DirectPlan& plan, const ColumnBuffer& col, int32_t from, int32_t to, int scale,
                int precision, const DirectTargets& t, const uint8_t* wanted, uint8_t* done) {
    for (int32_t row = from; row < to; ++row) {
        const auto i = static_cast<size_t>(row - from);
        if (wanted[i] == 0 || (col.indicators != nullptr && col.indicators[row] != RB_IND_VALUE)) continue;
        const auto k = static_cast<int64_t>(i);
        SQLLEN* indicator = Stride(t.indicator, k * t.lengthStride);
        SQLLEN* octetLength = Stride(t.octetLength, k * t.lengthStride);
        char* target = t.value + k * t.valueStride;
        if constexpr (kSize > 0) {
            if (octetLength != nullptr) *octetLength = kSize;
            std::memcpy(target, rb_element(&col, row), kSize);
        } else if (!ConvertDirect(plan, col, row, scale, precision, target, octetLength)) {
            continue;
        }
        // The indicator says a value came; where it is the length too, the length stands.
        if (indicator != nullptr && indicator != octetLength) *indicator = 0;
        done[i] = 1;
    }
}

}  // namespace

void ConvertDirectRows(const DirectPlan& plan, const ColumnBuffer& column, int32_t from, int32_t to,
                       int scale, int precision, const DirectTargets& targets, const uint8_t* wanted,
                       uint8_t* done) {
    if (targets.value == nullptr) return;
    switch (plan.kind) {
        case DirectKind::None:
            return;
        case DirectKind::Float:
            return DirectRows<4>(plan, column, from, to, scale, precision, targets, wanted, done);
        case DirectKind::Double:
            return DirectRows<8>(plan, column, from, to, scale, precision, targets, wanted, done);
        case DirectKind::Date:
        case DirectKind::Time:
            return DirectRows<6>(plan, column, from, to, scale, precision, targets, wanted, done);
        case DirectKind::Timestamp:
            return DirectRows<16>(plan, column, from, to, scale, precision, targets, wanted, done);
        default:
            return DirectRows<0>(plan, column, from, to, scale, precision, targets, wanted, done);
    }
}
