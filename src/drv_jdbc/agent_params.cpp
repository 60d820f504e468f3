// Parameter binding: one row of the parameter buffer to the JDBC setters,
// value form by bind type, setter by the parameter's SQL type, with range
// and text checks; and the parameter descriptions (defaults at prepare,
// probe queries of the SQL analyser on request).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "analyser/params.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jdbc_lob.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "jni/classloader.h"
#include "jni/jni_core.h"
#include "util/log.h"
#include "util/spool.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

// What defaultParamDescs marks a marker nothing has described yet with.
constexpr int16_t kUndescribed = -9999;

enum class Form { Text, Signed, Unsigned, Double, DateTime, Binary, Wide, Spool };
// The structure a DateTime value came in: its C type decides what it may
// become.
enum class DateKind { Date, Time, Stamp };

struct Value {
    Form form = Form::Text;
    DateKind dateKind = DateKind::Stamp;
    bool single = false;  // a Double that was a float
    const char* text = nullptr;
    size_t length = 0;  // bytes of text or binary, units of wide text
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    JdbcTimestamp ts{};
    const char16_t* wide = nullptr;
    SpoolRef spool{};
};

template <typename T>
T Load(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

size_t WideLen(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && Load<char16_t>(p + 2 * n) != 0) ++n;
    return n;
}

// The element of one row as one of the value forms. Length prefixes never
// reach past the element.
Status ReadForm(const ColumnBuffer* col, int32_t row, Value* v) {
    const uint8_t* e = rb_element(col, row);
    const uint32_t w = col->width;
    auto prefixed = [&](Form form, size_t prefix) {
        size_t len = prefix == 1 ? e[0] : prefix == 2 ? Load<uint16_t>(e) : Load<uint32_t>(e);
        size_t room = w > prefix ? w - prefix : 0;
        v->form = form;
        v->text = reinterpret_cast<const char*>(e + prefix);
        v->length = len < room ? len : room;
    };
    switch (col->bindType) {
        case BT_CHAR:
        case BT_STRING:
            v->form = Form::Text;
            v->text = reinterpret_cast<const char*>(e);
            v->length = strnlen(v->text, w);
            break;
        case BT_BIT:
        case BT_UTINYINT:
            v->form = Form::Unsigned, v->u = e[0];
            break;
        case BT_TINYINT:
            v->form = Form::Signed, v->i = static_cast<int8_t>(e[0]);
            break;
        case BT_SHORT:
            v->form = Form::Signed, v->i = Load<int16_t>(e);
            break;
        case BT_LONG:
            v->form = Form::Signed, v->i = Load<int32_t>(e);
            break;
        case BT_USHORT:
            v->form = Form::Unsigned, v->u = Load<uint16_t>(e);
            break;
        case BT_ULONG:
            v->form = Form::Unsigned, v->u = Load<uint32_t>(e);
            break;
        case BT_FLOAT:
            v->form = Form::Double, v->d = Load<float>(e), v->single = true;
            break;
        case BT_DOUBLE:
            v->form = Form::Double, v->d = Load<double>(e);
            break;
        case BT_DATE:
            v->form = Form::DateTime, v->dateKind = DateKind::Date;
            v->ts.year = Load<int16_t>(e);
            v->ts.month = Load<uint16_t>(e + 2);
            v->ts.day = Load<uint16_t>(e + 4);
            break;
        case BT_TIME:
            v->form = Form::DateTime, v->dateKind = DateKind::Time;
            v->ts.hour = Load<uint16_t>(e);
            v->ts.minute = Load<uint16_t>(e + 2);
            v->ts.second = Load<uint16_t>(e + 4);
            break;
        case BT_TIMESTAMP:
            v->form = Form::DateTime;
            memcpy(&v->ts, e, sizeof v->ts);
            break;
        case BT_BINARY:
            v->form = Form::Binary;
            v->text = reinterpret_cast<const char*>(e);
            v->length = w;
            break;
        case BT_LONGCHAR:
        case BT_LONGBINARY: {
            LongValue lv = Load<LongValue>(e);
            v->form = col->bindType == BT_LONGCHAR ? Form::Text : Form::Binary;
            v->text = static_cast<const char*>(lv.data);
            v->length = lv.data ? lv.length : 0;
            break;
        }
        case BT_VARCHAR1:
            prefixed(Form::Text, 1);
            break;
        case BT_VARCHAR2:
            prefixed(Form::Text, 2);
            break;
        case BT_VARCHAR4:
            prefixed(Form::Text, 4);
            break;
        case BT_VARBINARY1:
            prefixed(Form::Binary, 1);
            break;
        case BT_VARBINARY2:
            prefixed(Form::Binary, 2);
            break;
        case BT_VARBINARY4:
            prefixed(Form::Binary, 4);
            break;
        case BT_WCHAR:
        case BT_WSTRING:
            v->form = Form::Wide;
            v->wide = reinterpret_cast<const char16_t*>(e);
            v->length = WideLen(e, w / 2);
            break;
        case BT_LONGWCHAR: {
            LongValue lv = Load<LongValue>(e);
            v->form = Form::Wide;
            v->wide = static_cast<const char16_t*>(lv.data);
            v->length = lv.data ? lv.length : 0;
            break;
        }
        case BT_VARWCHAR4: {
            size_t len = Load<uint32_t>(e);
            size_t room = w > 4 ? (w - 4) / 2 : 0;
            v->form = Form::Wide;
            v->wide = reinterpret_cast<const char16_t*>(e + 4);
            v->length = len < room ? len : room;
            break;
        }
        case BT_SPOOL:
            v->form = Form::Spool;
            memcpy(&v->spool, e, sizeof v->spool);
            break;
        default:
            LOG_AT(LOG_WARNING, "unknown bind type [%d] in parameters", static_cast<int>(col->bindType));
            return Status::NotCapable;
    }
    return Status::Ok;
}

std::string Trimmed(const char* text, size_t n) {
    size_t b = 0;
    while (b < n && s_is_space(text[b])) ++b;
    while (n > b && s_is_space(text[n - 1])) --n;
    return std::string(text + b, n - b);
}

// A numeric literal: sign, digits, point, exponent (blanks already trimmed).
bool IsDecimalText(const std::string& t) {
    size_t i = 0, n = t.size(), digits = 0;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < n && isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == n;
}

// A numeric literal with its exponent applied: the whole digits (no leading
// zeros) and the fraction digits (no trailing zeros). An exponent that would
// give more whole digits than any target holds leaves `huge` set instead.
struct Literal {
    bool negative = false;
    bool huge = false;
    std::string whole;
    std::string fraction;
};

constexpr long kMaxLiteralShift = 400;

bool ReadLiteral(const std::string& t, Literal* out) {
    if (!IsDecimalText(t)) return false;
    Literal l;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') l.negative = t[i++] == '-';
    std::string digits;
    long point = -1;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.')
            point = static_cast<long>(digits.size());
        else
            digits.push_back(t[i]);
    }
    if (point < 0) point = static_cast<long>(digits.size());
    if (i < t.size()) {
        long e = 0;
        const bool negExp = t[i + 1] == '-';
        for (size_t k = i + 1; k < t.size(); ++k)
            if (isdigit(static_cast<unsigned char>(t[k])) && e < 100000) e = e * 10 + (t[k] - '0');
        point += negExp ? -e : e;
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        *out = l;  // zero, whatever its exponent
        return true;
    }
    if (point - static_cast<long>(first) > kMaxLiteralShift) {
        l.huge = true;
    } else if (point <= 0) {
        l.fraction = std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<long>(digits.size())) {
        l.whole = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        l.whole = digits.substr(0, static_cast<size_t>(point));
        l.fraction = digits.substr(static_cast<size_t>(point));
    }
    l.whole.erase(0, std::min(l.whole.find_first_not_of('0'), l.whole.size()));
    l.fraction.erase(l.fraction.find_last_not_of('0') + 1);
    *out = l;
    return true;
}

// The whole part of a literal within [lo, hi]: 22003 beyond it; 22001 when a
// fraction would be lost (a parameter never loses one in silence).
Status LiteralInteger(const Literal& l, int64_t lo, uint64_t hi, int64_t* out) {
    uint64_t m = 0;
    if (l.huge || l.whole.size() > 20 ||
        (!l.whole.empty() &&
         std::from_chars(l.whole.data(), l.whole.data() + l.whole.size(), m).ec != std::errc()))
        return Status::OutOfRange;
    if (l.negative ? m > static_cast<uint64_t>(-(lo + 1)) + 1 : m > hi) return Status::OutOfRange;
    if (!l.fraction.empty()) return Status::StringTruncated;
    *out = l.negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
    return Status::Ok;
}

// Text that is not a numeric literal is 22018 (NaN and Infinity included).
Status ParseLiteral(const std::string& text, Literal* out) {
    return ReadLiteral(Trimmed(text.data(), text.size()), out) ? Status::Ok : Status::BadCast;
}

Status ParseDouble(const std::string& text, double* out) {
    std::string t = Trimmed(text.data(), text.size());
    if (!IsDecimalText(t)) return Status::BadCast;
    const char* b = t.data();
    if (*b == '+') ++b;
    auto r = std::from_chars(b, t.data() + t.size(), *out);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range is out of range; below the smallest double is 0.
        Literal l;
        return ReadLiteral(t, &l) && (l.huge || !l.whole.empty()) ? Status::OutOfRange
                                                                  : (*out = 0, Status::Ok);
    }
    return r.ec == std::errc() ? Status::Ok : Status::BadCast;
}

// The shortest text that reads back as the same double (the same float for
// a float).
std::string NumberText(const Value& v) {
    char buf[64];
    std::to_chars_result r{};
    if (v.form == Form::Signed)
        r = std::to_chars(buf, buf + sizeof buf, v.i);
    else if (v.form == Form::Unsigned)
        r = std::to_chars(buf, buf + sizeof buf, v.u);
    else if (v.single)
        r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.d));
    else
        r = std::to_chars(buf, buf + sizeof buf, v.d);
    return std::string(buf, r.ptr);
}

// Wide text as a new UTF-8 string.
struct Utf8 {
    char* text = nullptr;
    size_t length = 0;  // bytes: a NUL unit of the value is a NUL byte of the text
    ~Utf8() { free(text); }
};

Status WideToUtf8(const Value& v, Utf8& out) {
    const auto* wide = reinterpret_cast<const SQLWCHAR*>(v.wide);
    const auto units = static_cast<int64_t>(v.length);
    out.text = utf16n_to_utf8_dup(wide, units);
    if (out.text == nullptr) return Status::NoMemory;
    out.length = utf16_utf8_size(wide, units);
    return Status::Ok;
}

// The value as text: text itself, converted wide text, or nothing.
Status AsText(const Value& v, std::string& out) {
    if (v.form == Form::Text) {
        out.assign(v.text ? v.text : "", v.length);
        return Status::Ok;
    }
    if (v.form == Form::Wide) {
        Utf8 u;
        if (Status st = WideToUtf8(v, u); Failed(st)) return st;
        out.assign(u.text, u.length);
        return Status::Ok;
    }
    return Status::NotCapable;
}

// A text or wide value read by `parse` (ParseLiteral, ParseDouble) as text.
template <typename T>
Status ParseTextOf(const Value& v, Status (*parse)(const std::string&, T*), T* out) {
    std::string t;
    if (Status st = AsText(v, t); Failed(st)) return st;
    return parse(t, out);
}

// The value as a numeric literal: text parsed, a number written exactly
// (a double by its shortest text).
Status LiteralOf(const Value& v, Literal* out) {
    switch (v.form) {
        case Form::Text:
        case Form::Wide:
            return ParseTextOf(v, ParseLiteral, out);
        case Form::Signed:
        case Form::Unsigned:
        case Form::Double:
            if (v.form == Form::Double && !std::isfinite(v.d)) return Status::OutOfRange;
            return ReadLiteral(NumberText(v), out) ? Status::Ok : Status::General;
        default:
            return Status::RestrictedType;
    }
}

// An integer target: the value checked against [lo, hi]; a fraction is
// never dropped (22001).
Status IntegerOf(const Value& v, int64_t lo, int64_t hi, size_t binaryBytes, int64_t* out) {
    switch (v.form) {
        case Form::Signed:
            *out = v.i;
            break;
        case Form::Unsigned:
            if (v.u > static_cast<uint64_t>(hi)) return Status::OutOfRange;
            *out = static_cast<int64_t>(v.u);
            break;
        case Form::Double: {
            // The bounds are powers of two (or one off them), exact as doubles.
            const bool big = hi == INT64_MAX;
            const double upper = big ? 9223372036854775808.0 : static_cast<double>(hi) + 1.0;
            const double lower = big ? -9223372036854775808.0 : static_cast<double>(lo) - 1.0;
            if (!std::isfinite(v.d) || v.d >= upper || v.d < lower || (!big && v.d <= lower))
                return Status::OutOfRange;
        }
            if (v.d != std::trunc(v.d)) return Status::StringTruncated;
            *out = static_cast<int64_t>(v.d);
            break;
        case Form::Text:
        case Form::Wide: {
            Literal l;
            if (Status st = LiteralOf(v, &l); Failed(st)) return st;
            if (Status st = LiteralInteger(l, lo, static_cast<uint64_t>(hi), out); Failed(st)) return st;
            break;
        }
        case Form::Binary:
            // The value's own bytes: there must be enough of them.
            if (v.length < binaryBytes || v.text == nullptr) return Status::BadCharValue;
            if (binaryBytes == 1)
                *out = static_cast<int8_t>(v.text[0]);
            else if (binaryBytes == 2)
                *out = Load<int16_t>(reinterpret_cast<const uint8_t*>(v.text));
            else if (binaryBytes == 4)
                *out = Load<int32_t>(reinterpret_cast<const uint8_t*>(v.text));
            else
                *out = Load<int64_t>(reinterpret_cast<const uint8_t*>(v.text));
            break;
        default:
            return Status::RestrictedType;
    }
    return *out < lo || *out > hi ? Status::OutOfRange : Status::Ok;
}

Status DoubleOf(const Value& v, size_t binaryBytes, double* out) {
    switch (v.form) {
        case Form::Signed:
            *out = static_cast<double>(v.i);
            return Status::Ok;
        case Form::Unsigned:
            *out = static_cast<double>(v.u);
            return Status::Ok;
        case Form::Double:
            *out = v.d;
            return Status::Ok;
        case Form::Text:
        case Form::Wide:
            return ParseTextOf(v, ParseDouble, out);
        case Form::Binary:
            if (v.length < binaryBytes || v.text == nullptr) return Status::BadCharValue;
            *out = binaryBytes == 4 ? Load<float>(reinterpret_cast<const uint8_t*>(v.text))
                                    : Load<double>(reinterpret_cast<const uint8_t*>(v.text));
            return Status::Ok;
        default:
            return Status::RestrictedType;
    }
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool ValidDate(const JdbcTimestamp& t) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    return t.day <= kDays[t.month - 1] + (t.month == 2 && IsLeap(t.year) ? 1 : 0);
}

bool ValidTime(const JdbcTimestamp& t) {
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// A date, time or timestamp structure whose fields name one.
bool ValidStruct(const Value& v) {
    return (v.dateKind == DateKind::Time || ValidDate(v.ts)) &&
           (v.dateKind == DateKind::Date || ValidTime(v.ts)) && v.ts.fraction <= 999999999;
}

// Today's date in the fields of `t`: a time given for a timestamp takes it.
void TakeToday(JdbcTimestamp* t) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    t->year = static_cast<int16_t>(local.tm_year + 1900);
    t->month = static_cast<uint16_t>(local.tm_mon + 1);
    t->day = static_cast<uint16_t>(local.tm_mday);
}

// A date, time or timestamp parameter. A structure of the wrong kind is
// 07006 (a date for a time, a time for a date), an invalid one 22007; text
// that is no date or time literal of a kind the target takes, or names no
// real date or time, is 22018; a part the target cannot hold (a time of day
// for a date, a fraction of a second for a time) is 22008. A time for a
// timestamp takes today's date.
Status DateTimeOf(const Value& v, int sqlType, JdbcTimestamp* out) {
    const bool stamp = sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP;
    const bool date = sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE;
    const bool time = sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME;
    DateKind kind = v.dateKind;
    if (v.form == Form::DateTime) {
        *out = v.ts;
        if ((date && kind == DateKind::Time) || (time && kind == DateKind::Date))
            return Status::RestrictedType;
        if (!ValidStruct(v)) return Status::BadDatetime;
    } else {
        std::string t;
        if (Status st = AsText(v, t); Failed(st)) return st;
        if (Status st = parseDateTimeText(t.data(), t.size(), out); Failed(st))
            return st == Status::BadDatetime ? Status::BadCast : st;
        const bool hasDate = out->year != 0 || out->month != 0 || out->day != 0;
        const bool hasTime = t.find(':') != std::string::npos;
        kind = hasDate && hasTime ? DateKind::Stamp : hasDate ? DateKind::Date : DateKind::Time;
        if ((date && kind == DateKind::Time) || (time && kind == DateKind::Date)) return Status::BadCast;
        if ((kind != DateKind::Time && !ValidDate(*out)) || (kind != DateKind::Date && !ValidTime(*out)))
            return Status::BadCast;
    }
    if ((date && (out->hour != 0 || out->minute != 0 || out->second != 0 || out->fraction != 0)) ||
        (time && out->fraction != 0))
        return Status::DatetimeFieldOverflow;
    if (stamp && kind == DateKind::Time) TakeToday(out);
    return Status::Ok;
}

// The text of a date, time or timestamp structure for a character target:
// the literal's form, a fraction with its trailing zeros left off.
std::string DateTimeText(const Value& v) {
    char buf[40];
    const JdbcTimestamp& t = v.ts;
    int n = 0;
    if (v.dateKind != DateKind::Time)
        n += snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(t.year), t.month, t.day);
    if (v.dateKind == DateKind::Stamp) buf[n++] = ' ';
    if (v.dateKind != DateKind::Date) {
        n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%02u:%02u:%02u", t.hour, t.minute,
                      t.second);
        if (v.dateKind == DateKind::Stamp && t.fraction != 0) {
            n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%09u", t.fraction);
            while (buf[n - 1] == '0') --n;
        }
    }
    return std::string(buf, static_cast<size_t>(n));
}

// A BOOLEAN from a number or a numeric literal: 0 and 1 only; a value
// between them or between 1 and 2 loses its fraction (22001), any other is
// out of range (22003).
Status BitOf(const Value& v, int64_t* out) {
    if (v.form == Form::Binary) {
        *out = v.length > 0 && v.text[0] != 0 ? 1 : 0;
        return Status::Ok;
    }
    if (v.form == Form::Double && std::isnan(v.d)) return Status::OutOfRange;
    Literal l;
    if (Status st = LiteralOf(v, &l); Failed(st)) return st;
    const bool zero = l.whole.empty() && l.fraction.empty();
    if (!zero && (l.negative || l.huge || l.whole.size() > 1 || (l.whole.size() == 1 && l.whole[0] != '1')))
        return Status::OutOfRange;
    if (!l.fraction.empty()) return Status::StringTruncated;
    *out = zero ? 0 : 1;
    return Status::Ok;
}

int64_t RangeValue(const Value& v, int64_t parsed) {
    return v.form == Form::Signed ? v.i : v.form == Form::Unsigned ? static_cast<int64_t>(v.u) : parsed;
}

// The JDBC setter a value goes to.
enum class Setter {
    Boolean,
    Byte,
    Short,
    Int,
    Long,
    Float,
    Double,
    String,
    Bytes,
    Decimal,
    Date,
    Time,
    Timestamp,
    CharStream,
    BinaryStream,
    Spool,
};

// One value's setter and what it is given: the one decision both the
// value-by-value path and the batch writer apply, so that a row reaches the
// statement the same way whichever of them sets it.
struct Plan {
    Setter setter = Setter::String;
    int64_t n = 0;               // Boolean to Long; the value an integer range check refused
    double d = 0;                // Float, Double; the value the REAL range check refused
    const char* data = nullptr;  // String, Bytes, Decimal and the streams
    size_t length = 0;
    int mode = kTextUtf;  // how the text of String, Decimal and CharStream is encoded
    std::string owned;    // text made from the value; data points into it
    JdbcTimestamp ts{};
    SpoolRef spool{};

    Plan() = default;
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

Status Refer(Plan* p, Setter setter, const char* data, size_t length, int mode) {
    p->setter = setter;
    p->data = data;
    p->length = length;
    p->mode = mode;
    return Status::Ok;
}

Status Own(Plan* p, Setter setter, std::string text, int mode) {
    p->owned = std::move(text);
    return Refer(p, setter, p->owned.data(), p->owned.size(), mode);
}

Status Number(Plan* p, Setter setter, int64_t n) {
    p->setter = setter;
    p->n = n;
    return Status::Ok;
}

// The longest values of a long type that go whole through setString or
// setBytes, as their short counterparts do, to a database server: Derby
// reads a stream parameter for one row only (a second row an UPDATE or
// DELETE matches fails XSDA4), while a whole value serves every row. Derby's
// network client itself sends a String of more than 32767 / 3 characters as
// a stream, and 32,700 bytes is Derby's LONG VARCHAR FOR BIT DATA limit; a
// longer value, which only a CLOB or BLOB takes, streams. An embedded
// database keeps a whole value of any length: there every value the
// application holds goes whole, at no cost, as the String or array a stream
// would read is made either way.
constexpr size_t kWholeLongText = 32767 / 3;
constexpr size_t kWholeLongBytes = 32700;

// Text and binary targets: text goes to setString, bytes to setBytes
// (setCharacterStream and setBinaryStream for a long type's value past the
// bounds above, unless `wholeLong`); a number or a date becomes its text for
// a character target. ODBC converts neither to binary.
Status PlanCharsOrBytes(const Value& v, int mode, bool longType, bool wholeLong, bool binaryTarget, Plan* p) {
    // The length is in bytes, or UTF-16 units for wide text: never fewer
    // than the UTF-16 units of the String Java is given.
    const bool stream =
        longType && !wholeLong && v.length > (v.form == Form::Binary ? kWholeLongBytes : kWholeLongText);
    const Setter text = stream ? Setter::CharStream : Setter::String;
    const Setter bytes = stream ? Setter::BinaryStream : Setter::Bytes;
    switch (v.form) {
        case Form::Text:
            return Refer(p, text, v.text, v.length, mode);
        case Form::Wide: {
            Utf8 u;
            if (Status st = WideToUtf8(v, u); Failed(st)) return st;
            return Own(p, text, std::string(u.text, u.length), kTextUtf);
        }
        case Form::Signed:
        case Form::Unsigned:
        case Form::Double:
            if (binaryTarget) return Status::RestrictedType;
            return Own(p, text, NumberText(v), mode);
        case Form::DateTime:
            if (binaryTarget) return Status::RestrictedType;
            // ODBC's date/time tables: 22008 for an invalid structure sent
            // as text (22007 is for a date/time target).
            if (!ValidStruct(v)) return Status::DatetimeFieldOverflow;
            return Own(p, text, DateTimeText(v), mode);
        case Form::Binary:
            return Refer(p, bytes, v.text, v.length, mode);
        case Form::Spool:
            if (!longType) return Status::NotCapable;
            p->setter = Setter::Spool;
            p->spool = v.spool;
            return Status::Ok;
        default:
            return Status::NotCapable;
    }
}

// A plain decimal literal (sign, whole digits, point, fraction digits; no
// exponent) between blanks, read in place: the text without the blanks and
// its significant whole and fraction digits, as ReadLiteral counts them.
// False for any other text, which goes the general way.
struct PlainDecimal {
    const char* text = nullptr;
    size_t length = 0;
    size_t whole = 0;     // whole digits after the leading zeros
    size_t fraction = 0;  // fraction digits before the trailing zeros
};

bool ReadPlainDecimal(const char* text, size_t n, PlainDecimal* out) {
    if (text == nullptr) return false;
    auto digit = [text](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    size_t b = 0;
    while (b < n && s_is_space(text[b])) ++b;
    while (n > b && s_is_space(text[n - 1])) --n;
    size_t i = b;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t lead = i;
    while (i < n && digit(i)) ++i;
    const size_t wholeEnd = i;
    size_t fractionStart = i, fractionEnd = i;
    if (i < n && text[i] == '.') {
        fractionStart = ++i;
        while (i < n && digit(i)) ++i;
        fractionEnd = i;
    }
    if (i != n || (wholeEnd == lead && fractionEnd == fractionStart)) return false;
    while (lead < wholeEnd && text[lead] == '0') ++lead;
    while (fractionEnd > fractionStart && text[fractionEnd - 1] == '0') --fractionEnd;
    *out = PlainDecimal{text + b, n - b, wholeEnd - lead, fractionEnd - fractionStart};
    return true;
}

// Whole digits beyond the declared precision are out of range (a precision
// of 0 declares none); a fraction beyond the scale is never dropped.
Status DecimalFits(const ParamDesc& d, bool huge, size_t whole, size_t fraction) {
    const int64_t scale = std::max<int>(d.decimalDigits, 0);
    if (huge || (d.columnSize > 0 && static_cast<int64_t>(whole) > int64_t{d.columnSize} - scale))
        return Status::OutOfRange;
    if (static_cast<int64_t>(fraction) > scale) return Status::StringTruncated;
    return Status::Ok;
}

// The setter for a value of parameter `d`, with every check of ODBC's
// conversion table: 22018 for text that is not a value of the type, 22003
// for a value beyond the type's range, 22001 for a fraction the type would
// lose, 22007 / 22008 for an impossible date or time, 07006 for a C type
// the SQL type takes nothing from.
Status PlanValue(const ParamDesc& d, const Value& v, int mode, bool wholeLong, Plan* p) {
    const int sqlType = d.sqlType;
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
        case SQL_WCHAR:
            return PlanCharsOrBytes(v, mode, false, false, false, p);
        case SQL_NUMERIC:
        case SQL_DECIMAL: {
            if (v.form == Form::Binary) return Refer(p, Setter::Bytes, v.text, v.length, mode);
            if (PlainDecimal plain; v.form == Form::Text && ReadPlainDecimal(v.text, v.length, &plain)) {
                if (Status st = DecimalFits(d, plain.whole > static_cast<size_t>(kMaxLiteralShift),
                                            plain.whole, plain.fraction);
                    Failed(st))
                    return st;
                return Refer(p, Setter::Decimal, plain.text, plain.length, kTextUtf);
            }
            Literal l;
            if (Status st = LiteralOf(v, &l); Failed(st)) return st;
            if (Status st = DecimalFits(d, l.huge, l.whole.size(), l.fraction.size()); Failed(st)) return st;
            switch (v.form) {
                case Form::Signed:
                    return Number(p, Setter::Long, v.i);
                case Form::Unsigned:
                    return Number(p, Setter::Long, static_cast<int64_t>(v.u));
                case Form::Double:
                    // The decimal the double's shortest text names, not the
                    // database's own reading of the double.
                    return Own(p, Setter::Decimal, NumberText(v), kTextUtf);
                default: {
                    std::string text;
                    if (Status st = AsText(v, text); Failed(st)) return st;
                    return Own(p, Setter::Decimal, Trimmed(text.data(), text.size()), kTextUtf);
                }
            }
        }
        case SQL_BIGINT:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT: {
            const bool big = sqlType == SQL_BIGINT, wide = sqlType == SQL_INTEGER,
                       small = sqlType == SQL_SMALLINT;
            const int64_t lo = big ? INT64_MIN : wide ? INT32_MIN : small ? INT16_MIN : INT8_MIN;
            const int64_t hi = big ? INT64_MAX : wide ? INT32_MAX : small ? INT16_MAX : INT8_MAX;
            if (Status st = IntegerOf(v, lo, hi, big ? 8 : wide ? 4 : small ? 2 : 1, &p->n); Failed(st))
                return st;
            // An unsigned value goes to the next wider setter, where it
            // cannot turn negative.
            const bool wider = v.form == Form::Unsigned;
            p->setter = big     ? Setter::Long
                        : wide  ? (wider ? Setter::Long : Setter::Int)
                        : small ? (wider ? Setter::Int : Setter::Short)
                                : (wider ? Setter::Short : Setter::Byte);
            return Status::Ok;
        }
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: {
            if (Status st = DoubleOf(v, sqlType == SQL_DOUBLE ? 8 : 4, &p->d); Failed(st)) return st;
            // SQL_FLOAT is double precision: only REAL goes through a float.
            if (sqlType != SQL_REAL) {
                p->setter = Setter::Double;
                return Status::Ok;
            }
            if (!(p->d >= -3.4028234663852886e38 && p->d <= 3.4028234663852886e38) && !std::isnan(p->d))
                return Status::OutOfRange;
            p->setter = Setter::Float;
            return Status::Ok;
        }
        case SQL_DATE:
        case SQL_TYPE_DATE:
        case SQL_TIME:
        case SQL_TYPE_TIME:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            if (v.form != Form::Text && v.form != Form::Wide && v.form != Form::DateTime)
                return v.form == Form::Binary ? Status::NotCapable : Status::RestrictedType;
            if (Status st = DateTimeOf(v, sqlType, &p->ts); Failed(st)) return st;
            p->setter = sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE   ? Setter::Date
                        : sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME ? Setter::Time
                                                                          : Setter::Timestamp;
            return Status::Ok;
        case SQL_WLONGVARCHAR:
        case SQL_LONGVARCHAR:
            return PlanCharsOrBytes(v, mode, true, wholeLong, false, p);
        case SQL_BIT:
            if (Status st = BitOf(v, &p->n); Failed(st)) return st;
            p->setter = Setter::Boolean;
            return Status::Ok;
        case SQL_LONGVARBINARY:
        case SQL_VARBINARY:
        case SQL_BINARY:
            return PlanCharsOrBytes(v, mode, sqlType == SQL_LONGVARBINARY, wholeLong, true, p);
        default:
            return Status::NotCapable;
    }
}

// The value-by-value path logs what a range check refused.
void LogRange(int sqlType, const Value& v, const Plan& p) {
    if (sqlType == SQL_SMALLINT)
        LOG_AT(LOG_ERROR, "Short value out of range [%d]", static_cast<int>(RangeValue(v, p.n)));
    else if (sqlType == SQL_TINYINT)
        LOG_AT(LOG_ERROR, "Byte value out of range [%d]", static_cast<int>(RangeValue(v, p.n)));
    else if (sqlType == SQL_REAL)
        LOG_AT(LOG_ERROR, "Float value out of range [%f]", p.d);
}

// One parameter by its SQL type.
Status BindOne(JdbcStmt* s, jobject ps, int index, const ParamDesc& d, const Value& v) {
    Plan p;
    if (Status st = PlanValue(d, v, s->utfMode, paramsGoWhole(s), &p); Failed(st)) {
        if (st == Status::OutOfRange) LogRange(d.sqlType, v, p);
        return st;
    }
    const auto length = static_cast<int32_t>(p.length);
    switch (p.setter) {
        case Setter::Boolean:
            return jps_setBoolean(s, ps, index, static_cast<int>(p.n));
        case Setter::Byte:
            return jps_setByte(s, ps, index, static_cast<int8_t>(p.n));
        case Setter::Short:
            return jps_setShort(s, ps, index, static_cast<int16_t>(p.n));
        case Setter::Int:
            return jps_setInt(s, ps, index, static_cast<int32_t>(p.n));
        case Setter::Long:
            return jps_setLong(s, ps, index, p.n);
        case Setter::Float:
            return jps_setFloat(s, ps, index, static_cast<float>(p.d));
        case Setter::Double:
            return jps_setDouble(s, ps, index, p.d);
        case Setter::String:
            return jps_setString(s, ps, index, p.data, length, p.mode);
        case Setter::Bytes:
            return jps_setBytes(s, ps, index, p.data, length);
        case Setter::Decimal:
            return jps_setBigDecimal(s, ps, index, p.data, length, p.mode);
        case Setter::Date:
            return jps_setDate(s, ps, index, &p.ts);
        case Setter::Time:
            return jps_setTime(s, ps, index, &p.ts);
        case Setter::Timestamp:
            return jps_setTimestamp(s, ps, index, &p.ts);
        case Setter::CharStream:
            return jps_setCharacterStream(s, ps, index, p.data, length, p.mode);
        case Setter::BinaryStream:
            return jps_setBinaryStream(s, ps, index, p.data, length);
        case Setter::Spool:
            // Given a stream parameter in a query, Derby's network client
            // can fail (a NullPointerException) and drop the connection: a
            // query's value goes to a server whole.
            if (s->spoolsWhole || (s->kind == SQL_KIND_SELECT && !paramsGoWhole(s)))
                return lobBindSpoolWhole(s, ps, index, p.spool.id, p.spool.kind);
            s->spoolStreamed = 1;
            return lobBindSpool(s, ps, index, p.spool.id, p.spool.kind);
    }
    return Status::NotCapable;
}

// A NULL of the parameter's SQL type; a database that will not take that
// type for the column (Derby: LONGVARBINARY for a BLOB) is given the type it
// describes the parameter with.
Status SetNull(JdbcStmt* s, jobject ps, int index, int jdbcType) {
    Status st = jps_setNull(s, ps, index, jdbcType);
    if (Succeeded(st)) return st;
    JNIEnv* env = s->jenv;
    LocalRef<jobject> meta(env);
    int32_t described = 0;
    if (Failed(CallObjectMethod(env, ps, nullptr, "getParameterMetaData", "()Ljava/sql/ParameterMetaData;",
                                meta.out())) ||
        !meta ||
        Failed(CallIntMethod(env, meta.get(), nullptr, "getParameterType", "(I)I", &described, index)) ||
        described == jdbcType) {
        env->ExceptionClear();
        return st;
    }
    ErrList kept = s->errors;
    s->errors.first = nullptr;
    Status retry = jps_setNull(s, ps, index, described);
    if (Succeeded(retry)) {
        errClear(&kept);
        return retry;
    }
    errClear(&s->errors);
    s->errors = kept;
    return st;
}

}  // namespace

bool paramsGoWhole(const JdbcStmt* s) {
    return s->connection != nullptr && s->connection->server.empty();
}

int jdbcTypeOfSqlType(int sqlType) {
    // ODBC's own codes that JDBC spells differently (or uses for other types).
    switch (sqlType) {
        case 9:
            return 91;
        case 10:
            return 92;
        case 11:
            return 93;
        case -8:
            return 1;
        case -9:
            return 12;
        case -10:
            return -1;
        default:
            return sqlType;
    }
}

namespace {

// Whether every parameter gets a value of this row below, so that nothing of
// an earlier row can linger and clearParameters (a call into Java per row)
// has nothing to clear.
bool SetsEveryParameter(const JdbcStmt* s, const RowBuffer* pb) {
    if (pb == nullptr || (s->flags & JS_PROCEDURE) || s->markerCount > pb->columnCount) return false;
    for (int i = 0; i < pb->columnCount && s->paramDescArray != nullptr && i < s->paramDescCount; ++i)
        if (s->paramDescArray[i].direction == SQL_PARAM_OUTPUT) return false;
    return true;
}

}  // namespace

Status bindParamValues(JdbcStmt* s, int32_t row) {
    jobject ps = s->statement;
    RowBuffer* pb = s->params;
    if (ps != nullptr) s->valuesSent = 1;
    if (ps != nullptr && !SetsEveryParameter(s, pb)) (void)jps_clearParameters(s, ps);
    s->spoolStreamed = 0;
    if (pb == nullptr) return Status::Ok;
    if (row < 0 || row >= pb->rowCount) return Status::General;
    for (int i = 0; i < pb->columnCount; ++i) {
        ParamDesc d{1, 0, 0, 0, 1};
        if (s->paramDescArray != nullptr && i < s->paramDescCount) d = s->paramDescArray[i];
        const ColumnBuffer* col = &pb->columns[i];
        const int index = i + 1;
        const int jdbcType = jdbcTypeOfSqlType(d.sqlType);
        Status st = Status::Ok;
        // An output-only parameter has no value to send: ODBC ignores what its
        // buffer holds before the call.
        if (d.direction != SQL_PARAM_OUTPUT) {
            if (col->indicators[row] == RB_IND_NULL) {
                st = SetNull(s, ps, index, jdbcType);
            } else {
                Value v;
                st = ReadForm(col, row, &v);
                if (Succeeded(st)) st = BindOne(s, ps, index, d, v);
            }
        }
        if (Succeeded(st) && (s->flags & JS_PROCEDURE) &&
            (d.direction == SQL_PARAM_OUTPUT || d.direction == SQL_PARAM_INPUT_OUTPUT)) {
            st = jcs_registerOutParameter(s, ps, index, jdbcType);
            if (Succeeded(st)) s->flags |= JS_OUT_REGISTERED;
        }
        if (Failed(st)) return st;
    }
    s->flags &= ~JS_PARAMS_CHANGED;
    return Status::Ok;
}

// ---------------------------------------------------------------- batch writer

// A Java array kept with its length; a block that needs more gets a larger one.
template <typename A>
struct KeptArray {
    GlobalRef<A> ref;
    size_t length = 0;
};

// One block's cells and text pools, native and Java. The statement keeps
// them from one execution to the next (an array run again has the shape of
// the one before): every cell handed to Java is written first, and Java
// reads the pools only at the offsets and lengths the cells name.
struct BatchBlock {
    std::vector<jbyte> kinds;
    std::vector<jlong> values;
    std::vector<jint> extra;
    std::vector<jchar> chars;
    std::vector<jbyte> bytes;
    size_t charsUsed = 0;
    size_t bytesUsed = 0;
    KeptArray<jbyteArray> javaKinds;
    KeptArray<jlongArray> javaValues;
    KeptArray<jintArray> javaExtra;
    KeptArray<jcharArray> javaChars;
    KeptArray<jbyteArray> javaBytes;
    GlobalRef<> writer;
};

namespace {

// Setter kinds, as the Java class numbers them.
enum WriterKind : jbyte {
    kWNull = 0,
    kWBoolean = 1,
    kWByte = 2,
    kWShort = 3,
    kWInt = 4,
    kWLong = 5,
    kWFloat = 6,
    kWDouble = 7,
    kWChars = 8,
    kWBytes = 9,
    kWDecimal = 10,
    kWDate = 11,
    kWTime = 12,
    kWTimestamp = 13,
};

// Rows handed to Java per call: large enough that the crossing costs little
// per row, small enough that the block's arrays stay small.
constexpr int32_t kWriterRows = 1024;

struct WriterClass {
    jclass cls = nullptr;
    jclass prepared = nullptr;  // java.sql.PreparedStatement, what add() takes
    jmethodID ctor = nullptr;
    jmethodID add = nullptr;
};
std::once_flag g_writerOnce;
WriterClass g_writer;

void ResolveWriter(JNIEnv* env) {
    jclass local = nullptr;
    if (Failed(jcls_defineBatchWriter(env, &local)) || local == nullptr) {
        env->ExceptionClear();
        LOG_AT(LOG_WARNING, "%s", "Can't load the batch writer class; parameters are set value by value");
        return;
    }
    WriterClass c;
    c.ctor = env->GetMethodID(local, "<init>", "()V");
    c.add = env->GetMethodID(local, "add", "(Ljava/sql/PreparedStatement;II[B[J[I[C[B)I");
    jclass prepared = env->FindClass("java/sql/PreparedStatement");
    const bool complete =
        env->ExceptionCheck() == JNI_FALSE && c.ctor != nullptr && c.add != nullptr && prepared != nullptr;
    env->ExceptionClear();
    if (complete) {
        c.cls = static_cast<jclass>(env->NewGlobalRef(local));
        c.prepared = static_cast<jclass>(env->NewGlobalRef(prepared));
        if (c.prepared == nullptr) c.cls = nullptr;
    }
    if (prepared != nullptr) env->DeleteLocalRef(prepared);
    env->DeleteLocalRef(local);
    if (c.cls == nullptr) {
        LOG_AT(LOG_WARNING, "%s", "The batch writer class is incomplete; parameters are set value by value");
        return;
    }
    g_writer = c;
}

const WriterClass* Writer(JNIEnv* env) {
    std::call_once(g_writerOnce, ResolveWriter, env);
    return g_writer.cls != nullptr ? &g_writer : nullptr;
}

// Room for `n` elements of `v` past its first `used`: the vector grows and
// never shrinks, and what lies past `used` is never read, so storage kept
// from an earlier block is written over as it stands.
template <typename T>
T* Room(std::vector<T>& v, size_t used, size_t n) {
    if (v.size() < used + n) v.resize(std::max(used + n, 2 * v.size()));
    return v.data() + used;
}

// Text for setString, every byte of its length as the value-by-value path
// sends it: UTF-16 units in UTF mode (ASCII widened, the rest decoded), the
// bytes themselves otherwise.
bool PutText(BatchBlock& b, int mode, const char* text, size_t length, bool asUnits, jbyte* kind, jlong* at,
             jint* count) {
    const size_t n = text != nullptr ? length : 0;
    if (n > INT32_MAX) return false;
    if (!asUnits && mode != kTextUtf) {
        *kind = kWBytes;
        const size_t start = b.bytesUsed;
        *at = static_cast<jlong>(start);
        *count = static_cast<jint>(n);
        jbyte* to = Room(b.bytes, start, n);
        if (n > 0) memcpy(to, text, n);
        b.bytesUsed = start + n;
        return b.bytesUsed <= INT32_MAX;
    }
    *kind = kWChars;
    const size_t start = b.charsUsed;
    *at = static_cast<jlong>(start);
    static_assert(sizeof(jchar) == sizeof(SQLWCHAR));
    if (AsciiWiden(text, n, reinterpret_cast<SQLWCHAR*>(Room(b.chars, start, n))) == n) {
        *count = static_cast<jint>(n);
        b.charsUsed = start + n;
    } else {
        jsize units = 0;
        jchar* wide = jni_utf8ToUtf16(text, n, &units);
        if (wide == nullptr) return false;
        memcpy(Room(b.chars, start, static_cast<size_t>(units)), wide,
               static_cast<size_t>(units) * sizeof(jchar));
        free(wide);
        *count = units;
        b.charsUsed = start + static_cast<size_t>(units);
    }
    return b.charsUsed <= INT32_MAX;
}

jlong PackDateTime(const JdbcTimestamp& t) {
    return (static_cast<jlong>(static_cast<uint16_t>(t.year)) << 40) |
           (static_cast<jlong>(t.month & 0xFF) << 32) | (static_cast<jlong>(t.day & 0xFF) << 24) |
           (static_cast<jlong>(t.hour & 0xFF) << 16) | (static_cast<jlong>(t.minute & 0xFF) << 8) |
           static_cast<jlong>(t.second & 0xFF);
}

// The cell of one value: the setter BindOne would call for it with what it
// would pass. False for a setter the writer does not have, and for a value
// whose checks fail (the row then goes value by value, for its diagnostics).
bool PlanCell(const JdbcStmt* s, const ParamDesc& d, const Value& v, BatchBlock& b, jbyte* kind, jlong* value,
              jint* extra) {
    Plan p;
    if (Failed(PlanValue(d, v, s->utfMode, paramsGoWhole(s), &p))) return false;
    *extra = 0;
    auto number = [&](WriterKind k, jlong n) {
        *kind = k;
        *value = n;
        return true;
    };
    switch (p.setter) {
        case Setter::Boolean:
            return number(kWBoolean, p.n);
        case Setter::Byte:
            return number(kWByte, p.n);
        case Setter::Short:
            return number(kWShort, p.n);
        case Setter::Int:
            return number(kWInt, p.n);
        case Setter::Long:
            return number(kWLong, p.n);
        case Setter::Float: {
            const auto f = static_cast<float>(p.d);
            int32_t bits = 0;
            memcpy(&bits, &f, sizeof bits);
            return number(kWFloat, bits);
        }
        case Setter::Double:
            *kind = kWDouble;
            memcpy(value, &p.d, sizeof p.d);
            return true;
        case Setter::String:
            return PutText(b, p.mode, p.data, p.length, false, kind, value, extra);
        case Setter::Decimal:
            if (!PutText(b, p.mode, p.data, p.length, true, kind, value, extra)) return false;
            *kind = kWDecimal;
            return true;
        case Setter::Date:
        case Setter::Time:
        case Setter::Timestamp:
            *extra = static_cast<jint>(p.ts.fraction);
            return number(p.setter == Setter::Date   ? kWDate
                          : p.setter == Setter::Time ? kWTime
                                                     : kWTimestamp,
                          PackDateTime(p.ts));
        default:
            return false;
    }
}

// Values whose cell needs no reading into a Value and no plan: the element
// type and the SQL type leave PlanValue nothing to check or convert but a
// timestamp's fields, and the cell is the one PlanCell would make.
// Length-prefixed text goes to setString for a character type as it stands
// and to setBigDecimal for a DECIMAL when it is a plain literal that fits.
enum class DirectCell : uint8_t { None, Int, Double, Timestamp, Text, Decimal };

DirectCell DirectCellOf(uint32_t bindType, int sqlType) {
    if (bindType == BT_VARCHAR4 &&
        (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR))
        return DirectCell::Text;
    if (bindType == BT_VARCHAR4 && (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC))
        return DirectCell::Decimal;
    if (bindType == BT_LONG && sqlType == SQL_INTEGER) return DirectCell::Int;
    if (bindType == BT_DOUBLE && (sqlType == SQL_DOUBLE || sqlType == SQL_FLOAT)) return DirectCell::Double;
    if (bindType == BT_TIMESTAMP && (sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP))
        return DirectCell::Timestamp;
    return DirectCell::None;
}

// What every row of one parameter shares.
struct CellColumn {
    ParamDesc desc;
    jlong nullType;  // the JDBC type of its NULL cell
    DirectCell direct;
};

// The direct cell of a value; false where the general plan must judge it
// (a timestamp whose fields name none, a DECIMAL's text that is no plain
// literal or does not fit: the general plan takes it or the row goes value
// by value).
bool PutDirect(const CellColumn& c, int mode, const ColumnBuffer* col, int32_t row, BatchBlock& b,
               jbyte* kind, jlong* value, jint* extra) {
    const uint8_t* e = rb_element(col, row);
    // As ReadForm reads a BT_VARCHAR4 element: the prefix never reaches
    // past it.
    auto text = [e, col](size_t* length) {
        const size_t room = col->width > 4 ? col->width - 4 : 0;
        *length = std::min<size_t>(Load<uint32_t>(e), room);
        return reinterpret_cast<const char*>(e + 4);
    };
    switch (c.direct) {
        case DirectCell::Text: {
            size_t length = 0;
            const char* t = text(&length);
            return PutText(b, mode, t, length, false, kind, value, extra);
        }
        case DirectCell::Decimal: {
            size_t length = 0;
            const char* t = text(&length);
            PlainDecimal plain;
            if (!ReadPlainDecimal(t, length, &plain) ||
                Failed(DecimalFits(c.desc, plain.whole > static_cast<size_t>(kMaxLiteralShift), plain.whole,
                                   plain.fraction)) ||
                !PutText(b, kTextUtf, plain.text, plain.length, true, kind, value, extra))
                return false;
            *kind = kWDecimal;
            return true;
        }
        case DirectCell::Int:
            *kind = kWInt;
            *value = Load<int32_t>(e);
            *extra = 0;
            return true;
        case DirectCell::Double:
            *kind = kWDouble;
            memcpy(value, e, sizeof(double));
            *extra = 0;
            return true;
        case DirectCell::Timestamp: {
            JdbcTimestamp t;
            memcpy(&t, e, sizeof t);
            if (!ValidDate(t) || !ValidTime(t) || t.fraction > 999999999) return false;
            *kind = kWTimestamp;
            *value = PackDateTime(t);
            *extra = static_cast<jint>(t.fraction);
            return true;
        }
        case DirectCell::None:
            break;
    }
    return false;
}

// Fills the block with rows first.. up to the first row the writer cannot
// take whole; returns the rows filled.
int32_t FillBlock(const JdbcStmt* s, const std::vector<CellColumn>& columns, int32_t first, int32_t last,
                  BatchBlock& b) {
    const RowBuffer* pb = s->params;
    const auto width = columns.size();
    const auto cells = static_cast<size_t>(last - first) * width;
    if (b.kinds.size() < cells) {
        b.kinds.resize(cells);
        b.values.resize(cells);
        b.extra.resize(cells);
    }
    b.charsUsed = 0;
    b.bytesUsed = 0;
    size_t cell = 0;
    for (int32_t row = first; row < last; ++row) {
        const size_t charsBefore = b.charsUsed, bytesBefore = b.bytesUsed;
        bool whole = true;
        for (size_t i = 0; i < width && whole; ++i, ++cell) {
            const ColumnBuffer* col = &pb->columns[i];
            const CellColumn& c = columns[i];
            const int32_t ind = col->indicators[row];
            if (ind == RB_IND_NULL) {
                b.kinds[cell] = kWNull;
                b.values[cell] = c.nullType;
                b.extra[cell] = 0;
                continue;
            }
            if (ind != RB_IND_VALUE) {
                whole = false;
            } else if (c.direct != DirectCell::None && PutDirect(c, s->utfMode, col, row, b, &b.kinds[cell],
                                                                 &b.values[cell], &b.extra[cell])) {
                continue;
            } else {
                Value v;
                whole = Succeeded(ReadForm(col, row, &v)) &&
                        PlanCell(s, c.desc, v, b, &b.kinds[cell], &b.values[cell], &b.extra[cell]);
            }
        }
        if (!whole) {
            b.charsUsed = charsBefore;
            b.bytesUsed = bytesBefore;
            return row - first;
        }
    }
    return last - first;
}

// The Java array of the kept one's first `n` elements of `v`: the kept
// array when it is long enough, a new one kept in its place otherwise.
template <typename A, typename T>
A JavaArray(JNIEnv* env, KeptArray<A>& kept, const std::vector<T>& v, size_t n, A (JNIEnv::*make)(jsize),
            void (JNIEnv::*fill)(A, jsize, jsize, const T*)) {
    if (n > INT32_MAX) return nullptr;
    if (kept.ref.get() == nullptr || kept.length < n) {
        const size_t length = std::min<size_t>(std::max(n, v.size()), INT32_MAX);
        A made = (env->*make)(static_cast<jsize>(length));
        if (made == nullptr || !kept.ref.assign(env, made)) {
            kept.length = 0;
            return nullptr;
        }
        kept.length = length;
    }
    if (n > 0) (env->*fill)(kept.ref.get(), 0, static_cast<jsize>(n), v.data());
    return kept.ref.get();
}

// Kept storage past this many bytes (the native pools) is let go after the
// execution: a rare huge array does not weigh on the statement for good.
constexpr size_t kMostKeptBlockBytes = size_t{4} << 20;

size_t BlockBytes(const BatchBlock& b) {
    return b.kinds.size() * (sizeof(jbyte) + sizeof(jlong) + sizeof(jint)) + b.chars.size() * sizeof(jchar) +
           b.bytes.size();
}

}  // namespace

void dropBatchBlock(JdbcStmt* s) {
    delete s->batchBlock;
    s->batchBlock = nullptr;
}

Status addParamRows(JdbcStmt* s, int32_t first, int32_t* added) {
    *added = 0;
    RowBuffer* pb = s->params;
    JNIEnv* env = s->jenv;
    if (pb == nullptr || env == nullptr || s->statement == nullptr || pb->columnCount == 0 ||
        !SetsEveryParameter(s, pb))
        return Status::Ok;
    const WriterClass* w = Writer(env);
    if (w == nullptr || !env->IsInstanceOf(s->statement, w->prepared)) return Status::Ok;
    s->valuesSent = 1;
    if (s->batchBlock == nullptr) s->batchBlock = new (std::nothrow) BatchBlock;
    if (s->batchBlock == nullptr) return Status::Ok;  // the rows go one by one
    BatchBlock& b = *s->batchBlock;
    // Read again for every execution: the types may change between two.
    std::vector<CellColumn> columns(pb->columnCount);
    for (int i = 0; i < pb->columnCount; ++i) {
        CellColumn& c = columns[static_cast<size_t>(i)];
        c.desc = ParamDesc{1, 0, 0, 0, 1};
        if (s->paramDescArray != nullptr && i < s->paramDescCount) c.desc = s->paramDescArray[i];
        c.nullType = jdbcTypeOfSqlType(c.desc.sqlType);
        c.direct = DirectCellOf(pb->columns[i].bindType, c.desc.sqlType);
    }
    struct Release {
        JdbcStmt* s;
        ~Release() {
            if (s->batchBlock != nullptr && BlockBytes(*s->batchBlock) > kMostKeptBlockBytes)
                dropBatchBlock(s);
        }
    } release{s};
    for (int32_t row = first; row < pb->rowCount;) {
        const int32_t last = row + std::min(kWriterRows, pb->rowCount - row);
        const int32_t filled = FillBlock(s, columns, row, last, b);
        if (filled == 0) return Status::Ok;
        LocalFrame frame(env, 16);
        if (!frame.ok()) return Status::NoMemory;
        const auto cells = static_cast<size_t>(filled) * static_cast<size_t>(pb->columnCount);
        jbyteArray kinds =
            JavaArray(env, b.javaKinds, b.kinds, cells, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
        jlongArray values =
            JavaArray(env, b.javaValues, b.values, cells, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
        jintArray extra =
            JavaArray(env, b.javaExtra, b.extra, cells, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion);
        jcharArray chars = JavaArray(env, b.javaChars, b.chars, b.charsUsed, &JNIEnv::NewCharArray,
                                     &JNIEnv::SetCharArrayRegion);
        jbyteArray bytes = JavaArray(env, b.javaBytes, b.bytes, b.bytesUsed, &JNIEnv::NewByteArray,
                                     &JNIEnv::SetByteArrayRegion);
        if (b.writer.get() == nullptr && kinds && values && extra && chars && bytes) {
            jobject made = env->NewObject(w->cls, w->ctor);
            if (made != nullptr && !b.writer.assign(env, made)) b.writer.reset();
        }
        if (!(kinds && values && extra && chars && bytes) || b.writer.get() == nullptr ||
            env->ExceptionCheck()) {
            env->ExceptionClear();
            return Status::Ok;  // the rows go one by one
        }
        const jint done =
            env->CallIntMethod(b.writer.get(), w->add, s->statement.get(), static_cast<jint>(filled),
                               static_cast<jint>(pb->columnCount), kinds, values, extra, chars, bytes);
        if (env->ExceptionCheck()) return CheckException(env, s->utfMode, &s->errors);
        *added += done;
        // A row whose setter threw goes again alone, value by value, and so
        // gets the very diagnostics it would have had without the writer.
        if (done < filled || row + filled < last) return Status::Ok;
        row += filled;
    }
    return Status::Ok;
}

Status parseDateTimeText(const char* text, size_t length, JdbcTimestamp* out) {
    *out = JdbcTimestamp{};
    std::string t = Trimmed(text ? text : "", text ? length : 0);
    const char* p = t.c_str();
    auto number = [&p](int maxDigits, int* value) {
        int n = 0, v = 0;
        while (n < maxDigits && isdigit(static_cast<unsigned char>(p[n]))) v = v * 10 + (p[n++] - '0');
        p += n;
        *value = v;
        return n > 0;
    };
    auto take = [&p](char c) { return *p == c ? (++p, true) : false; };
    int a = 0, b = 0, c = 0;
    bool haveDate = false;
    const char* start = p;
    if (t.size() > 4 && t[4] == '-') {
        haveDate = number(4, &a) && take('-') && number(2, &b) && take('-') && number(2, &c);
        if (haveDate)
            out->year = static_cast<int16_t>(a), out->month = static_cast<uint16_t>(b),
            out->day = static_cast<uint16_t>(c);
    } else {
        haveDate = number(2, &a) && take('.') && number(2, &b) && take('.') && number(4, &c);
        if (haveDate)
            out->day = static_cast<uint16_t>(a), out->month = static_cast<uint16_t>(b),
            out->year = static_cast<int16_t>(c);
    }
    if (!haveDate) {
        p = start;
        *out = JdbcTimestamp{};
    } else if (*p == '\0') {
        return Status::Ok;
    } else {
        if (!s_is_space(*p)) return Status::BadDatetime;
        while (s_is_space(*p)) ++p;
    }
    int h = 0, m = 0, sec = 0;
    if (!(number(2, &h) && take(':') && number(2, &m))) return Status::BadDatetime;
    if (take(':')) {
        if (!number(2, &sec)) return Status::BadDatetime;
        // The fraction is scaled by its digits: ".5" is half a second.
        if (take('.')) {
            int digits = 0;
            uint32_t nanos = 0;
            bool lost = false;
            while (isdigit(static_cast<unsigned char>(*p))) {
                if (digits < 9)
                    nanos = nanos * 10 + static_cast<uint32_t>(*p - '0'), ++digits;
                else
                    lost = lost || *p != '0';
                ++p;
            }
            if (digits == 0) return Status::BadDatetime;
            // A digit below the nanosecond is refused, never dropped.
            if (lost) return Status::DatetimeFieldOverflow;
            for (int i = digits; i < 9; ++i) nanos *= 10;
            out->fraction = nanos;
        }
    }
    if (*p != '\0') return Status::BadDatetime;
    out->hour = static_cast<uint16_t>(h);
    out->minute = static_cast<uint16_t>(m);
    out->second = static_cast<uint16_t>(sec);
    return Status::Ok;
}

Status defaultParamDescs(JdbcStmt* s) {
    coldesc_free(s->paramDescs, s->paramCount);
    s->paramDescs = nullptr;
    s->paramCount = 0;
    if (s->markerCount == 0) return Status::Ok;
    ColumnDesc* d = coldesc_alloc(s->markerCount);
    if (d == nullptr) return Status::NoMemory;
    for (int i = 0; i < s->markerCount; ++i) {
        if (s->flags & JS_PROCEDURE) memcpy(d[i].name, "*B", 3);
        d[i].sqlType16 = kUndescribed;
        d[i].sqlType = 12;
        d[i].flags = 2;
        d[i].columnSize = 255;
        d[i].scale = 0;
        d[i].displaySize = 255;
        d[i].bindType = BT_STRING;
        d[i].bindSize = 0;
    }
    s->paramDescs = d;
    s->paramCount = static_cast<int16_t>(s->markerCount);
    return Status::Ok;
}

namespace {

// The probe describer's side: a work statement prepared per probe query.
struct ProbeWork {
    JdbcStmt* target;
    AgentHandle work;
};

Status DescribeProbe(void* user, const char* probe, int32_t* columnCount) {
    auto* w = static_cast<ProbeWork*>(user);
    if (Status st = DRV_Prepare(w->work, probe); Failed(st)) return st;
    JdbcStmt* ws = AgentStmt(w->work);
    *columnCount = ws ? ws->columnCount : 0;
    return Status::Ok;
}

Status TakeColumn(void* user, int32_t column, int32_t param) {
    auto* w = static_cast<ProbeWork*>(user);
    JdbcStmt* ws = AgentStmt(w->work);
    JdbcStmt* s = w->target;
    if (ws == nullptr || column < 0 || column >= ws->columnCount || param < 0 || param >= s->paramCount)
        return Status::General;
    const ColumnDesc& from = ws->columns[column];
    ColumnDesc& to = s->paramDescs[param];
    to.sqlType16 = from.sqlType16;
    to.sqlType = from.sqlType;
    to.displaySize = from.displaySize;
    to.bindType = from.bindType;
    to.bindSize = from.bindSize;
    to.columnSize = from.columnSize;
    to.scale = from.scale;
    to.flags = (to.flags & ~CD_NULLABILITY_MASK) | (from.flags & CD_NULLABILITY_MASK);
    return Status::Ok;
}

// Markers no probe described (a statement the analyser cannot read, an
// expression it cannot type, such as CAST(? AS INT)) are described as the
// database's own parameter metadata describes them, where it can.
void DescribeRestByMetaData(JdbcStmt* s) {
    std::vector<int> rest;
    for (int i = 0; i < s->paramCount; ++i)
        if (s->paramDescs[i].sqlType16 == kUndescribed) rest.push_back(i);
    if (rest.empty() || !s->statement) return;
    JNIEnv* env = s->jenv;
    LocalRef<jobject> meta(env);
    if (Failed(CallObjectMethod(env, s->statement.get(), nullptr, "getParameterMetaData",
                                "()Ljava/sql/ParameterMetaData;", meta.out())) ||
        !meta) {
        env->ExceptionClear();
        return;
    }
    for (int i : rest) {
        int32_t type = 0, prec = 0, scale = 0, nullable = 2;
        const jint index = i + 1;
        if (Failed(CallIntMethod(env, meta.get(), nullptr, "getParameterType", "(I)I", &type, index)) ||
            Failed(CallIntMethod(env, meta.get(), nullptr, "getPrecision", "(I)I", &prec, index)) ||
            Failed(CallIntMethod(env, meta.get(), nullptr, "getScale", "(I)I", &scale, index)) ||
            Failed(CallIntMethod(env, meta.get(), nullptr, "isNullable", "(I)I", &nullable, index))) {
            env->ExceptionClear();
            continue;
        }
        ColumnDesc& d = s->paramDescs[i];
        // A parameter has no display size of its own: its precision stands in.
        describeJdbcType(s, &d, type, prec, prec, scale);
        d.flags = (d.flags & ~CD_NULLABILITY_MASK) | (static_cast<uint32_t>(nullable) & CD_NULLABILITY_MASK);
    }
}

}  // namespace

Status describeParamsEmul(JdbcStmt* s) {
    if (!(s->flags & JS_PREPARED)) {
        LOG_AT(LOG_WARNING, "%s", "execute without prior prepare");
        return Status::Sequence;
    }
    if (s->flags & JS_RESULT_OPEN) {
        LOG_AT(LOG_WARNING, "%s", "Describe params work only before Execute");
        return Status::Ok;
    }
    if (s->markerCount == 0 || s->paramsDescribed) return Status::Ok;
    ParamAnalysis pa;
    // A marker known only to be tested for NULL is described as a
    // parameter the analysis knows nothing of (defaultParamDescs); the
    // database takes a bare NULL in no select list.
    SCR_ParamAnalysisInit(&pa, "CAST(NULL AS VARCHAR(255))");
    Status result = Status::Ok;
    if (Succeeded(SCR_AnalyseParams(&pa, s->sqlText))) {
        ProbeWork work{s, 0};
        if (Status st = DRV_AllocStmt(s->connection->handle, &work.work); Failed(st)) {
            result = st;
        } else {
            ProbeDescriber describer{&work, DescribeProbe, TakeColumn};
            int32_t described = 0;
            // A probe the database refuses leaves the markers it was to
            // describe with the default description: every marker counted
            // is described, as the statement itself runs.
            if (Failed(SCR_DescribeParamsByProbes(&pa, s->markerCount, &describer, &described)))
                LOG_AT(LOG_INFO, "parameter probe refused; %d of %d markers described", described,
                       s->markerCount);
            (void)DRV_FreeStmt(work.work);
        }
    }
    SCR_ParamAnalysisFree(&pa);
    if (Succeeded(result) && !(s->flags & JS_PROCEDURE)) DescribeRestByMetaData(s);
    if (Succeeded(result)) s->paramsDescribed = 1;
    return result;
}

Status DRV_SetParams(AgentHandle h, RowBuffer* params) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (s->params != params) rb_recycle(&s->params);
    s->params = params;
    s->flags |= JS_PARAMS_CHANGED;
    return Status::Ok;
}

Status DRV_SetParamDescs(AgentHandle h, int16_t count, const ParamDesc* descs) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    free(s->paramDescArray);
    s->paramDescArray = nullptr;
    s->paramDescCount = 0;
    if (count > 0 && descs != nullptr) {
        auto* copy = static_cast<ParamDesc*>(malloc(sizeof(ParamDesc) * static_cast<size_t>(count)));
        if (copy == nullptr) return Status::NoMemory;
        memcpy(copy, descs, sizeof(ParamDesc) * static_cast<size_t>(count));
        s->paramDescArray = copy;
        s->paramDescCount = count;
    }
    s->flags |= JS_PARAMS_CHANGED;
    return Status::Ok;
}

Status DRV_DescribeParams(AgentHandle h, int16_t* count, ColumnDesc** params) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (count) *count = static_cast<int16_t>(s->markerCount);
    if (params == nullptr) return Status::Ok;
    *params = nullptr;
    if (s->paramCount == 0) return Status::Ok;
    ColumnDesc* copy = coldesc_alloc(s->paramCount);
    if (copy == nullptr) return Status::NoMemory;
    memcpy(copy, s->paramDescs, sizeof(ColumnDesc) * static_cast<size_t>(s->paramCount));
    *params = copy;
    return Status::Ok;
}
