// Parameter binding: one row of the parameter buffer to the JDBC setters,
// value form by bind type, setter by the parameter's SQL type, with range
// and text checks; and the parameter descriptions (defaults at prepare,
// probe queries of the SQL analyser on request).
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

enum class Form { Text, Signed, Unsigned, Double, DateTime, Binary, Wide, Spool };

struct Value {
    Form form = Form::Text;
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
            v->form = Form::Double, v->d = Load<float>(e);
            break;
        case BT_DOUBLE:
            v->form = Form::Double, v->d = Load<double>(e);
            break;
        case BT_DATE:
            v->form = Form::DateTime;
            v->ts.year = Load<int16_t>(e);
            v->ts.month = Load<uint16_t>(e + 2);
            v->ts.day = Load<uint16_t>(e + 4);
            break;
        case BT_TIME:
            v->form = Form::DateTime;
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

// A whole number, or a decimal one whose fraction is dropped. 22018 for text
// that is not a number, 22003 beyond 64 bits.
Status ParseInteger(const std::string& t, int64_t* out) {
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, *out);
    if (r.ec == std::errc() && r.ptr == e) return Status::Ok;
    if (r.ec == std::errc::result_out_of_range) return Status::OutOfRange;
    double d = 0;
    auto rd = std::from_chars(b, e, d);
    if (rd.ec != std::errc() || rd.ptr != e || b == e)
        return rd.ec == std::errc::result_out_of_range ? Status::OutOfRange : Status::BadCharValue;
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        return Status::OutOfRange;
    *out = static_cast<int64_t>(d);
    return Status::Ok;
}

Status ParseDouble(const std::string& t, double* out) {
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, *out);
    if (r.ec == std::errc::result_out_of_range) return Status::OutOfRange;
    if (r.ec != std::errc() || r.ptr != e || b == e) return Status::BadCharValue;
    return Status::Ok;
}

// A decimal literal as BigDecimal takes it: sign, digits, point, exponent.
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

std::string NumberText(const Value& v) {
    char buf[64];
    std::to_chars_result r{};
    if (v.form == Form::Signed)
        r = std::to_chars(buf, buf + sizeof buf, v.i);
    else if (v.form == Form::Unsigned)
        r = std::to_chars(buf, buf + sizeof buf, v.u);
    else
        r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::general, 16);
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

// An integer target: the value checked against [lo, hi].
Status IntegerOf(const Value& v, int64_t lo, int64_t hi, size_t binaryBytes, int64_t* out) {
    switch (v.form) {
        case Form::Signed:
            *out = v.i;
            break;
        case Form::Unsigned:
            if (v.u > static_cast<uint64_t>(hi)) return Status::OutOfRange;
            *out = static_cast<int64_t>(v.u);
            break;
        case Form::Double:
            if (!std::isfinite(v.d) || v.d >= static_cast<double>(hi) + 1.0 ||
                v.d <= static_cast<double>(lo) - 1.0)
                return Status::OutOfRange;
            *out = static_cast<int64_t>(v.d);
            break;
        case Form::Text:
        case Form::Wide: {
            std::string t;
            if (Status st = AsText(v, t); Failed(st)) return st;
            if (Status st = ParseInteger(Trimmed(t.data(), t.size()), out); Failed(st)) return st;
            break;
        }
        case Form::Binary:
            // The value's own bytes: there must be enough of them.
            if (v.length < binaryBytes || v.text == nullptr) return Status::BadCharValue;
            if (binaryBytes == 1)
                *out = static_cast<int8_t>(v.text[0]);
            else if (binaryBytes == 2)
                *out = Load<int16_t>(reinterpret_cast<const uint8_t*>(v.text));
            else
                *out = Load<int32_t>(reinterpret_cast<const uint8_t*>(v.text));
            break;
        default:
            return Status::NotCapable;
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
        case Form::Wide: {
            std::string t;
            if (Status st = AsText(v, t); Failed(st)) return st;
            return ParseDouble(Trimmed(t.data(), t.size()), out);
        }
        case Form::Binary:
            if (v.length < binaryBytes || v.text == nullptr) return Status::BadCharValue;
            *out = binaryBytes == 4 ? Load<float>(reinterpret_cast<const uint8_t*>(v.text))
                                    : Load<double>(reinterpret_cast<const uint8_t*>(v.text));
            return Status::Ok;
        default:
            return Status::NotCapable;
    }
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool ValidDate(const JdbcTimestamp& t) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1) return false;
    return t.day <= kDays[t.month - 1] + (t.month == 2 && IsLeap(t.year) ? 1 : 0);
}

bool ValidTime(const JdbcTimestamp& t) {
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

Status DateTimeOf(const Value& v, int sqlType, JdbcTimestamp* out) {
    if (v.form == Form::DateTime) {
        *out = v.ts;
    } else {
        std::string t;
        if (Status st = AsText(v, t); Failed(st)) return st;
        if (Status st = parseDateTimeText(t.data(), t.size(), out); Failed(st)) return st;
    }
    const bool stamp = sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP;
    const bool date = stamp || sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE;
    const bool time = stamp || sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME;
    if ((date && !ValidDate(*out)) || (time && !ValidTime(*out)) || out->fraction > 999999999)
        return Status::DateOverflow;
    // Text with a part the target cannot hold is refused, never cut: a time
    // of day for a date, a fraction of a second for a time.
    if (v.form != Form::DateTime && !stamp &&
        ((date && (out->hour != 0 || out->minute != 0 || out->second != 0 || out->fraction != 0)) ||
         (time && out->fraction != 0)))
        return Status::DatetimeFieldOverflow;
    return Status::Ok;
}

bool Truthy(const Value& v) {
    switch (v.form) {
        case Form::Text:
            return v.length > 0 && (v.text[0] == 'T' || v.text[0] == 't' || v.text[0] == '1');
        case Form::Wide:
            return v.length > 0 && (v.wide[0] == u'T' || v.wide[0] == u't' || v.wide[0] == u'1');
        case Form::Signed:
            return v.i != 0;
        case Form::Unsigned:
            return v.u != 0;
        case Form::Double:
            return v.d != 0 || std::isnan(v.d);
        case Form::Binary:
            return v.length > 0 && v.text[0] != 0;
        default:
            return false;
    }
}

// The 4 or 8 bytes of a number, for binary targets.
std::string NumberBytes(const Value& v) {
    if (v.form == Form::Double) return std::string(reinterpret_cast<const char*>(&v.d), 8);
    int32_t n = v.form == Form::Signed ? static_cast<int32_t>(v.i) : static_cast<int32_t>(v.u);
    return std::string(reinterpret_cast<const char*>(&n), 4);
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

// Text and binary targets: text goes to setString (setCharacterStream for
// long types), bytes to setBytes (setBinaryStream); a number becomes its
// digits, for a binary target its bytes.
Status PlanCharsOrBytes(const Value& v, int mode, bool stream, bool binaryTarget, Plan* p) {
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
            return binaryTarget ? Own(p, bytes, NumberBytes(v), mode) : Own(p, text, NumberText(v), mode);
        case Form::Binary:
            return Refer(p, bytes, v.text, v.length, mode);
        case Form::Spool:
            if (!stream) return Status::NotCapable;
            p->setter = Setter::Spool;
            p->spool = v.spool;
            return Status::Ok;
        default:
            return Status::NotCapable;
    }
}

// The setter for a value of a parameter of `sqlType`, with every check the
// value must pass: 22018 for text that is not a value of the type, 22003 for
// a value beyond the type's range, 22008 for an impossible date or time.
Status PlanValue(int sqlType, const Value& v, int mode, Plan* p) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
        case SQL_WCHAR:
        case SQL_BIGINT:
            return PlanCharsOrBytes(v, mode, false, false, p);
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            switch (v.form) {
                case Form::Text:
                case Form::Wide: {
                    std::string text;
                    if (Status st = AsText(v, text); Failed(st)) return st;
                    text = Trimmed(text.data(), text.size());
                    if (!IsDecimalText(text)) return Status::BadCharValue;
                    return Own(p, Setter::Decimal, std::move(text), kTextUtf);
                }
                case Form::Signed:
                    return Number(p, Setter::Int, static_cast<int32_t>(v.i));
                case Form::Unsigned:
                    return Number(p, Setter::Long, static_cast<int64_t>(v.u));
                case Form::Double:
                    if (!std::isfinite(v.d)) return Status::OutOfRange;
                    p->setter = Setter::Double;
                    p->d = v.d;
                    return Status::Ok;
                case Form::Binary:
                    return Refer(p, Setter::Bytes, v.text, v.length, mode);
                default:
                    return Status::NotCapable;
            }
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT: {
            if (v.form == Form::DateTime) return Status::NotCapable;
            const bool wide = sqlType == SQL_INTEGER, small = sqlType == SQL_SMALLINT;
            const int64_t lo = wide ? INT32_MIN : small ? INT16_MIN : INT8_MIN;
            const int64_t hi = wide ? INT32_MAX : small ? INT16_MAX : INT8_MAX;
            if (Status st = IntegerOf(v, lo, hi, wide ? 4 : small ? 2 : 1, &p->n); Failed(st)) return st;
            // An unsigned value goes to the next wider setter, where it
            // cannot turn negative.
            const bool wider = v.form == Form::Unsigned;
            p->setter = wide    ? (wider ? Setter::Long : Setter::Int)
                        : small ? (wider ? Setter::Int : Setter::Short)
                                : (wider ? Setter::Short : Setter::Byte);
            return Status::Ok;
        }
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: {
            if (v.form == Form::DateTime) return Status::NotCapable;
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
                return Status::NotCapable;
            if (Status st = DateTimeOf(v, sqlType, &p->ts); Failed(st)) return st;
            p->setter = sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE   ? Setter::Date
                        : sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME ? Setter::Time
                                                                          : Setter::Timestamp;
            return Status::Ok;
        case SQL_WLONGVARCHAR:
        case SQL_LONGVARCHAR:
            return PlanCharsOrBytes(v, mode, true, false, p);
        case SQL_BIT:
            if (v.form == Form::DateTime) return Status::NotCapable;
            return Number(p, Setter::Boolean, Truthy(v) ? 1 : 0);
        case SQL_LONGVARBINARY:
        case SQL_VARBINARY:
        case SQL_BINARY:
            return PlanCharsOrBytes(v, mode, sqlType == SQL_LONGVARBINARY, true, p);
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
Status BindOne(JdbcStmt* s, jobject ps, int index, int sqlType, const Value& v) {
    Plan p;
    if (Status st = PlanValue(sqlType, v, s->utfMode, &p); Failed(st)) {
        if (st == Status::OutOfRange) LogRange(sqlType, v, p);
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
    if (ps != nullptr && !SetsEveryParameter(s, pb)) (void)jps_clearParameters(s, ps);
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
                if (Succeeded(st)) st = BindOne(s, ps, index, d.sqlType, v);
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

// One block's cells and text pools.
struct WriterBlock {
    std::vector<jbyte> kinds;
    std::vector<jlong> values;
    std::vector<jint> extra;
    std::vector<jchar> chars;
    std::vector<jbyte> bytes;
};

// Text for setString, every byte of its length as the value-by-value path
// sends it: UTF-16 units in UTF mode (ASCII widened, the rest decoded), the
// bytes themselves otherwise.
bool PutText(WriterBlock& b, int mode, const char* text, size_t length, bool asUnits, jbyte* kind, jlong* at,
             jint* count) {
    const size_t n = text != nullptr ? length : 0;
    if (n > INT32_MAX) return false;
    if (!asUnits && mode != kTextUtf) {
        *kind = kWBytes;
        *at = static_cast<jlong>(b.bytes.size());
        *count = static_cast<jint>(n);
        b.bytes.insert(b.bytes.end(), text, text + n);
        return b.bytes.size() <= INT32_MAX;
    }
    *kind = kWChars;
    *at = static_cast<jlong>(b.chars.size());
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
        b.chars.insert(b.chars.end(), reinterpret_cast<const unsigned char*>(text),
                       reinterpret_cast<const unsigned char*>(text) + n);
        *count = static_cast<jint>(n);
    } else {
        jsize units = 0;
        jchar* wide = jni_utf8ToUtf16(text, n, &units);
        if (wide == nullptr) return false;
        b.chars.insert(b.chars.end(), wide, wide + units);
        free(wide);
        *count = units;
    }
    return b.chars.size() <= INT32_MAX;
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
bool PlanCell(const JdbcStmt* s, int sqlType, const Value& v, WriterBlock& b, jbyte* kind, jlong* value,
              jint* extra) {
    Plan p;
    if (Failed(PlanValue(sqlType, v, s->utfMode, &p))) return false;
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

// Fills the block with rows first.. up to the first row the writer cannot
// take whole; returns the rows filled.
int32_t FillBlock(const JdbcStmt* s, int32_t first, int32_t last, WriterBlock& b) {
    const RowBuffer* pb = s->params;
    const int columns = pb->columnCount;
    const auto cells = static_cast<size_t>(last - first) * static_cast<size_t>(columns);
    b.kinds.resize(cells);
    b.values.resize(cells);
    b.extra.resize(cells);
    b.chars.clear();
    b.bytes.clear();
    size_t cell = 0;
    for (int32_t row = first; row < last; ++row) {
        const size_t charsBefore = b.chars.size(), bytesBefore = b.bytes.size();
        bool whole = true;
        for (int i = 0; i < columns && whole; ++i, ++cell) {
            const ColumnBuffer* col = &pb->columns[i];
            const int sqlType =
                s->paramDescArray != nullptr && i < s->paramDescCount ? s->paramDescArray[i].sqlType : 1;
            const int32_t ind = col->indicators[row];
            if (ind == RB_IND_NULL) {
                b.kinds[cell] = kWNull;
                b.values[cell] = jdbcTypeOfSqlType(sqlType);
                b.extra[cell] = 0;
                continue;
            }
            Value v;
            whole = ind == RB_IND_VALUE && Succeeded(ReadForm(col, row, &v)) &&
                    PlanCell(s, sqlType, v, b, &b.kinds[cell], &b.values[cell], &b.extra[cell]);
        }
        if (!whole) {
            b.chars.resize(charsBefore);
            b.bytes.resize(bytesBefore);
            return row - first;
        }
    }
    return last - first;
}

template <typename A, typename T>
A NewArray(JNIEnv* env, const std::vector<T>& v, A (JNIEnv::*make)(jsize),
           void (JNIEnv::*fill)(A, jsize, jsize, const T*)) {
    A array = (env->*make)(static_cast<jsize>(v.size()));
    if (array != nullptr && !v.empty()) (env->*fill)(array, 0, static_cast<jsize>(v.size()), v.data());
    return array;
}

}  // namespace

Status addParamRows(JdbcStmt* s, int32_t first, int32_t* added) {
    *added = 0;
    RowBuffer* pb = s->params;
    JNIEnv* env = s->jenv;
    if (pb == nullptr || env == nullptr || s->statement == nullptr || pb->columnCount == 0 ||
        !SetsEveryParameter(s, pb))
        return Status::Ok;
    const WriterClass* w = Writer(env);
    if (w == nullptr || !env->IsInstanceOf(s->statement, w->prepared)) return Status::Ok;
    WriterBlock b;
    for (int32_t row = first; row < pb->rowCount;) {
        const int32_t last = row + std::min(kWriterRows, pb->rowCount - row);
        const int32_t filled = FillBlock(s, row, last, b);
        if (filled == 0) return Status::Ok;
        LocalFrame frame(env, 16);
        if (!frame.ok()) return Status::NoMemory;
        const auto cells = static_cast<size_t>(filled) * static_cast<size_t>(pb->columnCount);
        b.kinds.resize(cells);
        b.values.resize(cells);
        b.extra.resize(cells);
        jbyteArray kinds = NewArray(env, b.kinds, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
        jlongArray values = NewArray(env, b.values, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
        jintArray extra = NewArray(env, b.extra, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion);
        jcharArray chars = NewArray(env, b.chars, &JNIEnv::NewCharArray, &JNIEnv::SetCharArrayRegion);
        jbyteArray bytes = NewArray(env, b.bytes, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
        jobject writer =
            kinds && values && extra && chars && bytes ? env->NewObject(w->cls, w->ctor) : nullptr;
        if (writer == nullptr || env->ExceptionCheck()) {
            env->ExceptionClear();
            return Status::Ok;  // the rows go one by one
        }
        const jint done =
            env->CallIntMethod(writer, w->add, s->statement.get(), static_cast<jint>(filled),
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
            while (isdigit(static_cast<unsigned char>(*p))) {
                if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(*p - '0'), ++digits;
                ++p;
            }
            if (digits == 0) return Status::BadDatetime;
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
        d[i].sqlType16 = -9999;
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
    SCR_ParamAnalysisInit(&pa, "NULL");
    Status result = Status::Ok;
    if (Succeeded(SCR_AnalyseParams(&pa, s->sqlText))) {
        ProbeWork work{s, 0};
        if (Status st = DRV_AllocStmt(s->connection->handle, &work.work); Failed(st)) {
            result = st;
        } else {
            ProbeDescriber describer{&work, DescribeProbe, TakeColumn};
            int32_t described = 0;
            result = SCR_DescribeParamsByProbes(&pa, s->markerCount, &describer, &described);
            if (Failed(result)) {
                // The probe's diagnostics describe the failure.
                JdbcStmt* ws = AgentStmt(work.work);
                if (ws != nullptr) {
                    errClear(&s->errors);
                    s->errors.first = ws->errors.first;
                    ws->errors.first = nullptr;
                }
            }
            (void)DRV_FreeStmt(work.work);
        }
    }
    SCR_ParamAnalysisFree(&pa);
    if (Succeeded(result)) s->paramsDescribed = 1;
    return result;
}

Status DRV_SetParams(AgentHandle h, RowBuffer* params) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (s->params != params) rb_delete(&s->params);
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
