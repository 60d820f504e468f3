// Application values on their way into a RowBuffer: date/time escapes,
// NUMERIC structures, GUIDs and hexadecimal text.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "convert/conv_internal.h"

using namespace dp;

namespace {

enum class EscapeKind { None, Date, Time, Timestamp };

struct DateTimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0;     // nanoseconds
    bool fractionCut = false;  // nonzero digits beyond the nanosecond
};

bool IsDateTimeSqlType(SQLSMALLINT t) {
    return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME ||
           t == SQL_TYPE_TIMESTAMP;
}

// A cursor over the escape's text.
struct Scanner {
    const char* s;
    size_t n;
    size_t i = 0;
    bool AtEnd() const { return i >= n; }
    char Peek() const { return i < n ? s[i] : '\0'; }
    bool Take(char c) {
        if (i < n && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void SkipBlanks() {
        while (i < n && IsBlank(static_cast<unsigned char>(s[i]))) ++i;
    }
    // 1 to maxDigits decimal digits.
    bool Number(int maxDigits, int* out) {
        int v = 0, k = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9' && k < maxDigits) {
            v = v * 10 + (s[i++] - '0');
            ++k;
        }
        *out = v;
        return k > 0 && !(i < n && s[i] >= '0' && s[i] <= '9');
    }
};

// "{d '", "{t '", "{ts '" (blanks allowed around the keyword); None when the
// text is no date/time escape at all.
EscapeKind EscapeKindOf(Scanner& sc) {
    if (!sc.Take('{')) return EscapeKind::None;
    sc.SkipBlanks();
    EscapeKind kind;
    char c = static_cast<char>(sc.Peek() | 0x20);
    if (c == 'd') {
        ++sc.i;
        kind = EscapeKind::Date;
    } else if (c == 't') {
        ++sc.i;
        kind = EscapeKind::Time;
        if ((sc.Peek() | 0x20) == 's') {
            ++sc.i;
            kind = EscapeKind::Timestamp;
        }
    } else {
        return EscapeKind::None;
    }
    // The keyword stands alone: "{data ...}" or "{fn ...}" is no date escape.
    if (!IsBlank(static_cast<unsigned char>(sc.Peek())) && sc.Peek() != '\'') return EscapeKind::None;
    return kind;
}

bool ParseDate(Scanner& sc, DateTimeFields* f) {
    if (!sc.Number(4, &f->year)) return false;
    char sep = sc.Peek();
    if (sep != '-' && sep != '/') return false;
    ++sc.i;
    if (!sc.Number(2, &f->month) || !sc.Take(sep)) return false;
    return sc.Number(2, &f->day);
}

Status ParseTime(Scanner& sc, DateTimeFields* f, bool allowFraction) {
    if (!sc.Number(2, &f->hour) || !sc.Take(':') || !sc.Number(2, &f->minute) || !sc.Take(':') ||
        !sc.Number(2, &f->second)) {
        return Status::BadDatetime;
    }
    if (allowFraction && sc.Take('.')) {
        // Scaled by its number of digits: ".7" is 700,000,000 ns.
        uint32_t ns = 0;
        int digits = 0;
        bool lost = false;
        while (!sc.AtEnd() && sc.Peek() >= '0' && sc.Peek() <= '9') {
            int d = sc.s[sc.i++] - '0';
            if (digits < 9) {
                ns = ns * 10 + static_cast<uint32_t>(d);
            } else if (d != 0) {
                lost = true;
            }
            ++digits;
        }
        if (digits == 0) return Status::BadDatetime;
        for (int k = digits; k < 9; ++k) ns *= 10;
        f->fraction = ns;
        f->fractionCut = lost;
    }
    return Status::Ok;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool ValidDate(const DateTimeFields& f) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1) return false;
    int days = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
    return f.day <= days;
}

bool ValidTime(const DateTimeFields& f) {
    return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// Parses the whole escape: Ok, or 22018 for one that is malformed or names no
// real date or time (to ODBC's character table both are text that is no
// valid literal). Digits below the nanosecond are left to the caller.
Status ParseEscapeBody(Scanner& sc, EscapeKind kind, DateTimeFields* f) {
    sc.SkipBlanks();
    if (!sc.Take('\'')) return Status::BadCast;
    sc.SkipBlanks();
    if (kind == EscapeKind::Date || kind == EscapeKind::Timestamp) {
        if (!ParseDate(sc, f)) return Status::BadCast;
    }
    if (kind == EscapeKind::Time && Failed(ParseTime(sc, f, false))) return Status::BadCast;
    if (kind == EscapeKind::Timestamp && IsBlank(static_cast<unsigned char>(sc.Peek()))) {
        sc.SkipBlanks();
        if (sc.Peek() != '\'' && Failed(ParseTime(sc, f, true))) return Status::BadCast;
    }
    sc.SkipBlanks();
    if (!sc.Take('\'')) return Status::BadCast;
    sc.SkipBlanks();
    if (!sc.Take('}')) return Status::BadCast;
    while (!sc.AtEnd() && (IsBlank(static_cast<unsigned char>(sc.Peek())) || sc.Peek() == '\0')) ++sc.i;
    if (!sc.AtEnd()) return Status::BadCast;
    if (kind != EscapeKind::Time && !ValidDate(*f)) return Status::BadCast;
    if (kind != EscapeKind::Date && !ValidTime(*f)) return Status::BadCast;
    return Status::Ok;
}

TIMESTAMP_STRUCT StampOf(const DateTimeFields& f) {
    return TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(f.year),
                            static_cast<SQLUSMALLINT>(f.month),
                            static_cast<SQLUSMALLINT>(f.day),
                            static_cast<SQLUSMALLINT>(f.hour),
                            static_cast<SQLUSMALLINT>(f.minute),
                            static_cast<SQLUSMALLINT>(f.second),
                            f.fraction};
}

void SetColumn(ColumnBuffer* column, uint32_t bindType, uint32_t width) {
    if (column == nullptr) return;
    column->bindType = bindType;
    column->width = width;
}

// `copyText` writes the fallback copy when the text is not converted.
template <class CopyText>
Status ParseEscapeInto(void* target, const char* text, size_t textLen, SQLLEN room, ColumnBuffer* column,
                       SQLSMALLINT sqlType, CopyText copyText) {
    // Only a date/time target (or one that takes its kind from the escape)
    // ever reads the text as an escape.
    if (sqlType != 0 && !IsDateTimeSqlType(sqlType)) return copyText();
    Scanner sc{text, textLen};
    EscapeKind kind = EscapeKindOf(sc);
    if (kind == EscapeKind::None) return copyText();
    if (sqlType == 0)
        sqlType = static_cast<SQLSMALLINT>(kind == EscapeKind::Date   ? SQL_DATE
                                           : kind == EscapeKind::Time ? SQL_TIME
                                                                      : SQL_TIMESTAMP);
    // A time for a timestamp goes on as a time: the agent gives it today's
    // date, as ODBC does.
    if ((sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP) && kind == EscapeKind::Time)
        sqlType = SQL_TYPE_TIME;
    // A target without room for the value keeps the text as it stands.
    const bool timestamp = sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP;
    if (room < (timestamp ? 16 : 6)) return copyText();
    DateTimeFields f;
    Status st = ParseEscapeBody(sc, kind, &f);
    if (Failed(st)) return st;
    // A part the target cannot hold is refused, never dropped: a time of
    // day for a date, a fraction of a second for a time, a digit below the
    // nanosecond for any.
    const bool dateTarget = sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE;
    const bool timeTarget = sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME;
    // A time literal is no date, a date literal no time.
    if ((dateTarget && kind == EscapeKind::Time) || (timeTarget && kind == EscapeKind::Date))
        return Status::BadCast;
    if ((dateTarget && (f.hour != 0 || f.minute != 0 || f.second != 0 || f.fraction != 0)) ||
        (timeTarget && f.fraction != 0) || f.fractionCut)
        return Status::DatetimeFieldOverflow;
    switch (sqlType) {
        case SQL_DATE:
        case SQL_TYPE_DATE:
            if (room >= 6) {
                DATE_STRUCT d{static_cast<SQLSMALLINT>(f.year), static_cast<SQLUSMALLINT>(f.month),
                              static_cast<SQLUSMALLINT>(f.day)};
                std::memcpy(target, &d, 6);
                SetColumn(column, BT_DATE, 6);
                return Status::Ok;
            }
            break;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            if (room >= 6) {
                TIME_STRUCT t{static_cast<SQLUSMALLINT>(f.hour), static_cast<SQLUSMALLINT>(f.minute),
                              static_cast<SQLUSMALLINT>(f.second)};
                std::memcpy(target, &t, 6);
                SetColumn(column, BT_TIME, 6);
                return Status::Ok;
            }
            break;
        default:  // timestamp kinds
            if (room >= 16) {
                const TIMESTAMP_STRUCT ts = StampOf(f);
                std::memcpy(target, &ts, 16);
                SetColumn(column, BT_TIMESTAMP, 16);
                return Status::Ok;
            }
            break;
    }
    return copyText();
}

// A bare literal: a date, a date and a time (blanks between), or a time.
bool ParseLiteral(Scanner& sc, EscapeKind* kind, DateTimeFields* f) {
    const size_t start = sc.i;
    if (ParseDate(sc, f)) {
        *kind = EscapeKind::Date;
        sc.SkipBlanks();
        if (sc.AtEnd()) return true;
        *kind = EscapeKind::Timestamp;
    } else {
        sc.i = start;
        *f = DateTimeFields{};
        *kind = EscapeKind::Time;
    }
    if (Failed(ParseTime(sc, f, true))) return false;
    sc.SkipBlanks();
    return sc.AtEnd();
}

u128 NumericMagnitude(const SQL_NUMERIC_STRUCT& value) {
    u128 m = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) m = (m << 8) | value.val[i];
    return m;
}

}  // namespace

bool dp::ParseDateTimeValue(const char* text, size_t n, DateTimeValue* out) {
    Scanner sc{text, n};
    sc.SkipBlanks();
    DateTimeFields f;
    const size_t start = sc.i;
    EscapeKind kind = EscapeKindOf(sc);
    if (kind == EscapeKind::None) {
        sc.i = start;
        if (!ParseLiteral(sc, &kind, &f)) return false;
    } else if (Failed(ParseEscapeBody(sc, kind, &f))) {
        return false;
    }
    if (kind != EscapeKind::Time && !ValidDate(f)) return false;
    if (kind != EscapeKind::Date && !ValidTime(f)) return false;
    out->kind = kind == EscapeKind::Date   ? DateTimeValue::Kind::Date
                : kind == EscapeKind::Time ? DateTimeValue::Kind::Time
                                           : DateTimeValue::Kind::Timestamp;
    out->value = StampOf(f);
    out->fractionCut = f.fractionCut;
    return true;
}

Status ParseDateTimeEscape(void* target, const char* text, SQLLEN length, ColumnBuffer* column,
                           SQLSMALLINT sqlType) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    return ParseEscapeInto(target, text, n, length, column, sqlType, [&]() {
        if (n > 0) std::memcpy(target, text, n);
        return Status::Ok;
    });
}

Status ParseDateTimeEscapeW(void* target, const void* text, SQLLEN length, ColumnBuffer* column,
                            SQLSMALLINT sqlType) {
    const size_t units = length > 0 ? static_cast<size_t>(length) : 0;
    const size_t bytes = Utf16ToUtf8Size(text, units);
    char* utf8 = static_cast<char*>(std::malloc(bytes + 1));
    if (utf8 == nullptr) return Status::NoMemory;
    Status ignored = Status::Ok;
    (void)CopyOutWideToNarrow(text, static_cast<SQLLEN>(units), static_cast<SQLLEN>(units), 0, true, true,
                              utf8, static_cast<SQLLEN>(bytes + 1), nullptr, ignored);
    Status st = ParseEscapeInto(target, utf8, bytes, length, column, sqlType, [&]() {
        // The text copy is UTF-8 within the target's room, whole characters.
        SQLLEN copied = 0;
        Status cut = Status::Ok;
        const SQLLEN room = length > 0 ? length : 0;
        ConvResult r = CopyOutString(utf8, static_cast<SQLLEN>(bytes), static_cast<SQLLEN>(bytes), 0, false,
                                     true, target, room, nullptr, cut, &copied);
        if (r == ConvResult::Info && (copied < static_cast<SQLLEN>(bytes))) return Status::StringTruncated;
        return Status::Ok;
    });
    std::free(utf8);
    return st;
}

size_t NumericToText(const SQL_NUMERIC_STRUCT& value, char* out, size_t cap) {
    char digits[40];
    const u128 magnitude = NumericMagnitude(value);
    const int nd = MagnitudeDigits(magnitude, digits);
    char text[kNumericTextSize];
    size_t n = 0;
    if (value.sign == 0 && magnitude != 0) text[n++] = '-';
    const int scale = value.scale;  // NOLINT(bugprone-signed-char-misuse): a scale may be negative
    if (scale <= 0) {
        std::memcpy(text + n, digits, static_cast<size_t>(nd));
        n += static_cast<size_t>(nd);
        for (int k = 0; magnitude != 0 && k < -scale; ++k) text[n++] = '0';
    } else if (nd > scale) {
        std::memcpy(text + n, digits, static_cast<size_t>(nd - scale));
        n += static_cast<size_t>(nd - scale);
        text[n++] = '.';
        std::memcpy(text + n, digits + nd - scale, static_cast<size_t>(scale));
        n += static_cast<size_t>(scale);
    } else {
        text[n++] = '0';
        text[n++] = '.';
        for (int k = nd; k < scale; ++k) text[n++] = '0';
        std::memcpy(text + n, digits, static_cast<size_t>(nd));
        n += static_cast<size_t>(nd);
    }
    if (cap > 0) {
        size_t k = n < cap - 1 ? n : cap - 1;
        std::memcpy(out, text, k);
        out[k] = '\0';
    }
    return n;
}

void NumericToDouble(void* target, const SQL_NUMERIC_STRUCT& value, size_t length) {
    // Read back through exact decimal text so the double is the nearest one.
    char text[kNumericTextSize];
    size_t n = NumericToText(value, text, sizeof text);
    double d = 0;
    (void)std::from_chars(text, text + n, d, std::chars_format::fixed);
    std::memcpy(target, &d, length < sizeof d ? length : sizeof d);
}

void GuidToText(char* target, const SQLGUID& guid) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[36];
    size_t n = 0;
    auto put = [&](uint32_t v, int nibbles) {
        for (int k = nibbles - 1; k >= 0; --k) text[n++] = kHex[(v >> (4 * k)) & 0xF];
    };
    put(guid.Data1, 8);
    text[n++] = '-';
    put(guid.Data2, 4);
    text[n++] = '-';
    put(guid.Data3, 4);
    text[n++] = '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text[n++] = '-';
    for (int k = 2; k < 8; ++k) put(guid.Data4[k], 2);
    std::memcpy(target, text, sizeof text);
}

Status HexToBytes(uint8_t* target, const char* text, size_t length) {
    // Half a byte is no byte: an odd count of digits is refused, never cut.
    if (length % 2 != 0) return Status::BadCharValue;
    for (size_t i = 0; i < length; ++i) {
        if (!IsHexDigit(static_cast<unsigned char>(text[i]))) return Status::BadCharValue;
    }
    for (size_t i = 0; i + 1 < length; i += 2) {
        target[i / 2] = static_cast<uint8_t>(16 * HexDigitValue(text[i]) + HexDigitValue(text[i + 1]));
    }
    return Status::Ok;
}
