// Bound parameters to the parameter RowBuffer: the value of every parameter
// at every row of the parameter set, read through the APD's layout (bind
// type and bind offset), measured, and converted into one column per
// parameter whose type and width are fixed before any row is filled.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "convert/conv_internal.h"
#include "odbc/desc.h"
#include "odbc/params.h"
#include "odbc/setpos.h"
#include "odbc/stmt_storage.h"
#include "scrs/scroll_state.h"
#include "util/coldesc.h"
#include "util/spool.h"
#include "util/text.h"

namespace {

// Canonical timestamp text "YYYY-MM-DD HH:MM:SS.fffffffff".
constexpr uint32_t kDateTimeTextSize = 29;
// Output values that the application's buffer and the declared size leave
// unbounded are given at most this room.
constexpr uint64_t kMaxOutRoom = 1u << 20;

template <typename T>
T LoadAt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool IsDateTimeSql(int t) {
    return t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93;
}
bool IsBinarySql(int t) {
    return t == -2 || t == -3 || t == -4;
}
bool IsNumberSql(int t) {
    return (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_BIGINT || t == SQL_TINYINT || t == SQL_BIT;
}

// A C type whose values ODBC's C-to-SQL tables do not convert to `sqlType`
// (07006): a number to a date, time or binary type; a date to a time, a
// time to a date, and either structure to a number or to binary.
bool Unconvertible(int16_t cType, int sqlType) {
    const bool date = sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE;
    const bool time = sqlType == SQL_TIME || sqlType == SQL_TYPE_TIME;
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_BINARY:
        case SQL_C_GUID:
        case SQL_C_DEFAULT:
            return false;
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE:
            return time || IsNumberSql(sqlType) || IsBinarySql(sqlType);
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME:
            return date || IsNumberSql(sqlType) || IsBinarySql(sqlType);
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
            return IsNumberSql(sqlType) || IsBinarySql(sqlType);
        default:  // the numbers
            return IsDateTimeSql(sqlType) || IsBinarySql(sqlType);
    }
}

bool IsVarCType(int c) {
    return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY;
}

// Bytes between the values of consecutive rows in a column-wise binding.
int64_t ElementStride(const ParamRec& r) {
    if (r.cType == SQL_C_CHAR || r.cType == SQL_C_BINARY || r.cType == SQL_C_WCHAR) {
        if (r.bufferLength > 0) return r.bufferLength;
        const auto size = static_cast<int64_t>(r.columnSize);
        return r.cType == SQL_C_WCHAR ? 2 * size : size;
    }
    return r.octetSize;
}

size_t WideUnits(const uint8_t* p) {
    size_t n = 0;
    while (dp::UnitAt(p, n) != 0) ++n;
    return n;
}

Status WrongCount(const StmtRec* s) {
    const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
    return version == 3 ? Status::CountField : Status::WrongParamCount;
}

// One parameter's value at one application row. RowValue{} is the empty
// value; the members have no initialisers so that the values pass 1 keeps
// take storage without its being cleared first.
struct RowValue {
    bool isNull;
    bool atExec;  // agent road: the agent will ask for it
    const uint8_t* data;
    size_t length;       // bytes
    const Spool* spool;  // the value is on disk (data unused)
};
static_assert(std::is_trivially_default_constructible_v<RowValue>);

// How a parameter's text is checked before it is sent.
enum class TextCheck : uint8_t { None, Utf8, Utf16 };

// What every row of one parameter shares, found once per execution: where
// its values, lengths and indicators start (the bind offset applied) and
// how far apart they are.
struct ColumnReader {
    const ParamRec* r = nullptr;
    ParamSlots lengths{};            // base NULL without a length pointer
    ParamSlots indicators{};         // an indicator array apart from the lengths
    bool indicatorIsLength = false;  // one array for both, as SQLBindParameter makes it
    bool var = false;                // character or binary: the length says the size
    TextCheck check = TextCheck::None;
    const uint8_t* data = nullptr;  // NULL when the parameter has no buffer
    int64_t step = 0;
};

ColumnReader ReaderOf(const ParamRec& r, const ParamLayout& l) {
    ColumnReader c;
    c.r = &r;
    c.lengths = ParamSlotsOf(r.lengthPtr, l);
    c.indicatorIsLength = r.indicatorPtr != nullptr && r.indicatorPtr == r.lengthPtr;
    c.indicators = ParamSlotsOf(c.indicatorIsLength ? nullptr : r.indicatorPtr, l);
    c.var = IsVarCType(r.cType);
    if (r.cType == SQL_C_CHAR && !IsBinarySql(r.sqlType)) c.check = TextCheck::Utf8;
    if (r.cType == SQL_C_WCHAR) c.check = TextCheck::Utf16;
    if (r.data != nullptr) c.data = static_cast<const uint8_t*>(r.data) + l.offset;
    c.step = l.bindType != 0 ? l.bindType : ElementStride(r);
    return c;
}

// A value given at execution: the pieces SQLPutData collected (the agent
// road leaves it to the agent). A NULL piece was recorded as -1, no piece
// at all is an empty value.
Status ReadHeldValue(const ParamRec& r, uint64_t row, bool agentRoad, RowValue* v) {
    if (agentRoad) {
        v->atExec = true;
        return Status::Ok;
    }
    const bool held = r.rowValues != nullptr && row < static_cast<uint64_t>(r.rowCount);
    const SQLLEN count = held ? r.rowLengths[row] : 0;
    if (count == SQL_NULL_DATA) {
        v->isNull = true;
        return Status::Ok;
    }
    if (row == 0 && r.spool != nullptr) {
        v->spool = r.spool;
        return Status::Ok;
    }
    v->data = held ? static_cast<const uint8_t*>(r.rowValues[row]) : nullptr;
    v->length = count > 0 && v->data != nullptr ? static_cast<size_t>(count) : 0;
    if (!IsVarCType(r.cType) && v->length < static_cast<size_t>(r.octetSize)) return Status::LengthMismatch;
    if (v->data == nullptr) v->data = reinterpret_cast<const uint8_t*>("\0\0");
    return Status::Ok;
}

Status ReadRowValue(const StmtRec* s, const ColumnReader& c, uint64_t row, bool agentRoad, RowValue* v) {
    *v = RowValue{};
    const auto at = static_cast<int64_t>(row);
    const SQLLEN len = c.lengths.base != nullptr ? ParamSlotAt(c.lengths, row) : c.r->octetSize;
    const SQLLEN ind = c.indicatorIsLength            ? len
                       : c.indicators.base != nullptr ? ParamSlotAt(c.indicators, row)
                                                      : 0;
    if (ind == SQL_NULL_DATA) {
        v->isNull = true;
        return Status::Ok;
    }
    if (c.lengths.base != nullptr && IsDataAtExec(len)) return ReadHeldValue(*c.r, row, agentRoad, v);
    if (c.data == nullptr) return WrongCount(s);
    v->data = c.data + at * c.step;
    if (!c.var) {
        v->length = static_cast<size_t>(c.r->octetSize);
    } else if (len == SQL_NTS) {
        v->length = c.r->cType == SQL_C_WCHAR ? 2 * WideUnits(v->data)
                                              : strlen(reinterpret_cast<const char*>(v->data));
    } else if (len >= 0) {
        v->length = static_cast<size_t>(len);
    } else {
        return Status::BadLength;
    }
    return Status::Ok;
}

// Text goes as the application wrote it or not at all: every byte of its
// length is sent (a NUL too), so it must be whole in its encoding. Hex
// digits for a binary target are checked as such.
Status CheckText(const ColumnReader& c, const RowValue& v) {
    if (v.spool != nullptr) return spool_text_status(v.spool);
    if (c.check == TextCheck::None || v.isNull || v.atExec || v.data == nullptr) return Status::Ok;
    if (c.check == TextCheck::Utf8)
        return utf8_valid(reinterpret_cast<const char*>(v.data), v.length) ? Status::Ok
                                                                           : Status::BadCharValue;
    if (v.length % 2 != 0) return Status::BadLength;
    const size_t units = v.length / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint16_t u = dp::UnitAt(v.data, i);
        if (u < 0xD800 || u > 0xDFFF) continue;
        const uint16_t low = i + 1 < units ? dp::UnitAt(v.data, i + 1) : 0;
        if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return Status::BadCharValue;
        ++i;
    }
    return Status::Ok;
}

// How one parameter travels.
enum class Encode {
    Copy,          // the bytes as they stand (fixed-size C types)
    Text,          // 8-bit text: BT_CHAR, or BT_VARCHAR4 when values come back
    WideText,      // UTF-16 text: BT_WCHAR, or BT_VARWCHAR4 when values come back
    Bytes,         // binary: BT_VARBINARY4
    HexText,       // character hex digits for a binary SQL type: BT_VARBINARY4
    WideHexText,   // the same in UTF-16
    DateTimeText,  // text for a date/time SQL type (escapes parsed): BT_CHAR
    WideDateTime,  // the same from UTF-16 text
    Numeric,       // SQL_NUMERIC_STRUCT as decimal text
    Signed64,      // SQL_C_SBIGINT as text
    Unsigned64,    // SQL_C_UBIGINT as text
    Guid,          // SQLGUID as text
    Spool,         // a value SQLPutData collected on disk: BT_SPOOL
};

struct ColumnPlan {
    Encode encode = Encode::Copy;
    uint32_t bindType = BT_CHAR;
    uint64_t width = 0;
};

bool ReturnsValue(int16_t direction) {
    return direction == SQL_PARAM_OUTPUT || direction == SQL_PARAM_INPUT_OUTPUT;
}

// Room for an output value of a variable-length C type, in bytes.
uint64_t OutRoom(const ParamRec& r, uint64_t perChar) {
    uint64_t declared = r.columnSize < kMaxOutRoom ? r.columnSize : kMaxOutRoom;
    uint64_t room = declared * perChar;
    if (r.bufferLength > 0 && static_cast<uint64_t>(r.bufferLength) > room)
        room = static_cast<uint64_t>(r.bufferLength);
    return room;
}

ColumnPlan PlanColumn(const ParamRec& r, int16_t direction, uint64_t longest) {
    ColumnPlan p;
    const bool out = ReturnsValue(direction);
    const BindShape shape = CTypeToBindType(r.cType);
    switch (r.cType) {
        case SQL_C_CHAR:
            if (IsBinarySql(r.sqlType)) {
                p.encode = Encode::HexText;
                p.bindType = BT_VARBINARY4;
                p.width = 4 + (longest + 1) / 2;
            } else if (IsDateTimeSql(r.sqlType)) {
                p.encode = Encode::DateTimeText;
                p.width = (longest > kDateTimeTextSize ? longest : kDateTimeTextSize) + 1;
            } else if (out) {
                p.encode = Encode::Text;
                p.bindType = BT_VARCHAR4;
                const uint64_t room = OutRoom(r, 4);
                p.width = 4 + (longest > room ? longest : room) + 1;
            } else {
                // Length-prefixed: a NUL inside the value is data.
                p.encode = Encode::Text;
                p.bindType = BT_VARCHAR4;
                p.width = 4 + longest + 1;
            }
            break;
        case SQL_C_WCHAR:
            if (IsBinarySql(r.sqlType)) {
                p.encode = Encode::WideHexText;
                p.bindType = BT_VARBINARY4;
                p.width = 4 + (longest / 2 + 1) / 2;
            } else if (IsDateTimeSql(r.sqlType)) {
                // UTF-16 becomes at most 3 bytes of UTF-8 per unit.
                p.encode = Encode::WideDateTime;
                const uint64_t utf8 = longest / 2 * 3;
                p.width = (utf8 > kDateTimeTextSize ? utf8 : kDateTimeTextSize) + 1;
            } else if (out) {
                p.encode = Encode::WideText;
                p.bindType = BT_VARWCHAR4;
                const uint64_t room = OutRoom(r, 2);
                p.width = 4 + (longest > room ? longest : room) + 2;
            } else {
                p.encode = Encode::WideText;
                p.bindType = BT_VARWCHAR4;
                p.width = 4 + longest + 2;
            }
            break;
        case SQL_C_BINARY: {
            p.encode = Encode::Bytes;
            p.bindType = BT_VARBINARY4;
            const uint64_t room = out ? OutRoom(r, 1) : 0;
            p.width = 4 + (longest > room ? longest : room);
            break;
        }
        case SQL_C_NUMERIC:
            // Exact decimal text: a double would lose digits.
            p.encode = Encode::Numeric;
            p.bindType = out ? BT_STRING : BT_CHAR;
            p.width = kNumericTextSize;
            break;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            p.encode = r.cType == SQL_C_SBIGINT ? Encode::Signed64 : Encode::Unsigned64;
            p.bindType = out ? BT_STRING : BT_CHAR;
            p.width = 32;
            break;
        case SQL_C_GUID:
            p.encode = Encode::Guid;
            p.bindType = out ? BT_STRING : BT_CHAR;
            p.width = 37;
            break;
        default:
            p.encode = Encode::Copy;
            p.bindType = shape.bindType;
            p.width = shape.width;
            break;
    }
    return p;
}

// Canonical text of a parsed date/time escape, in the form the agent parses.
size_t DateTimeText(const uint8_t* parsed, uint32_t kind, char* out) {
    auto put = [&out](size_t at, unsigned v, int digits) {
        for (int k = digits - 1; k >= 0; --k, v /= 10)
            out[at + static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
    };
    if (kind == BT_DATE) {
        const auto d = LoadAt<DATE_STRUCT>(parsed);
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): fixed width, length returned
        std::memcpy(out, "0000-00-00", 10);
        put(0, static_cast<unsigned>(d.year), 4), put(5, d.month, 2), put(8, d.day, 2);
        return 10;
    }
    if (kind == BT_TIME) {
        const auto t = LoadAt<TIME_STRUCT>(parsed);
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): fixed width, length returned
        std::memcpy(out, "00:00:00", 8);
        put(0, t.hour, 2), put(3, t.minute, 2), put(6, t.second, 2);
        return 8;
    }
    const auto ts = LoadAt<TIMESTAMP_STRUCT>(parsed);
    std::memcpy(out, "0000-00-00 00:00:00.000000000", kDateTimeTextSize);
    put(0, static_cast<unsigned>(ts.year), 4), put(5, ts.month, 2), put(8, ts.day, 2);
    put(11, ts.hour, 2), put(14, ts.minute, 2), put(17, ts.second, 2), put(20, ts.fraction, 9);
    return kDateTimeTextSize;
}

// Text for a date/time SQL type: an escape is parsed (22018 when it holds no
// date or time, 22008 for a part the target cannot hold) and written
// canonically; other text goes as it stands and the agent reads it.
Status PutDateTimeText(uint8_t* e, uint32_t width, const char* text, size_t n, int16_t sqlType) {
    // The agent reads the text up to a NUL: one inside would hide the rest,
    // and text with one is no literal.
    if (std::memchr(text, 0, n) != nullptr) return Status::BadCast;
    size_t lead = 0;
    while (lead < n && dp::IsBlank(static_cast<unsigned char>(text[lead]))) ++lead;
    if (lead < n && text[lead] == '{') {
        // Text that is no escape after all is copied into the target as it
        // stands: the target has room for the whole text.
        std::vector<uint8_t> parsed(n - lead > 16 ? n - lead : 16);
        ColumnBuffer kind{};
        Status st =
            ParseDateTimeEscape(parsed.data(), text + lead, static_cast<SQLLEN>(n - lead), &kind, sqlType);
        if (Failed(st)) return st;
        if (kind.bindType != 0) {
            const size_t k = DateTimeText(parsed.data(), kind.bindType, reinterpret_cast<char*>(e));
            e[k] = 0;
            return Status::Ok;
        }
    }
    const size_t k = n < width ? n : width - 1;
    std::memcpy(e, text, k);
    return Status::Ok;
}

// The element is still all zero bytes, as every row buffer's storage comes
// (new storage is cleared, a spare is cleared as it is taken): what is not
// written here stays zero, the terminators included.
Status FillElement(const ColumnPlan& p, ColumnBuffer* col, int32_t row, const ParamRec& r,
                   const RowValue& v) {
    uint8_t* e = rb_element(col, row);
    const uint32_t w = col->width;
    switch (p.encode) {
        case Encode::Copy:
            // The common sizes are copied inline, not through a call.
            if (v.length >= w && w == 4) {
                std::memcpy(e, v.data, 4);
            } else if (v.length >= w && w == 8) {
                std::memcpy(e, v.data, 8);
            } else if (v.length >= w && w == 16) {
                std::memcpy(e, v.data, 16);
            } else {
                std::memcpy(e, v.data, v.length < w ? v.length : w);
            }
            return Status::Ok;
        case Encode::Text:
        case Encode::WideText: {
            const bool prefixed = col->bindType == BT_VARCHAR4 || col->bindType == BT_VARWCHAR4;
            uint8_t* at = prefixed ? e + 4 : e;
            const size_t terminator = p.encode == Encode::WideText ? 2 : 1;
            const size_t room = w - (prefixed ? 4 : 0) - terminator;
            const size_t n = v.length < room ? v.length : room;
            std::memcpy(at, v.data, n);
            if (prefixed) {
                const auto count = static_cast<uint32_t>(p.encode == Encode::WideText ? n / 2 : n);
                std::memcpy(e, &count, 4);
            }
            return Status::Ok;
        }
        case Encode::Bytes: {
            const auto n = static_cast<uint32_t>(v.length < w - 4 ? v.length : w - 4);
            std::memcpy(e, &n, 4);
            std::memcpy(e + 4, v.data, n);
            return Status::Ok;
        }
        case Encode::HexText: {
            const auto n = static_cast<uint32_t>(v.length / 2);
            Status st = HexToBytes(e + 4, reinterpret_cast<const char*>(v.data), v.length);
            if (Failed(st)) return st;
            std::memcpy(e, &n, 4);
            return Status::Ok;
        }
        case Encode::WideHexText: {
            // Only ASCII units can be hexadecimal digits.
            const size_t units = v.length / 2;
            std::string digits(units, '\0');
            for (size_t i = 0; i < units; ++i) {
                const uint16_t u = dp::UnitAt(v.data, i);
                digits[i] = u < 0x80 ? static_cast<char>(u) : 'g';
            }
            const auto n = static_cast<uint32_t>(units / 2);
            Status st = HexToBytes(e + 4, digits.data(), digits.size());
            if (Failed(st)) return st;
            std::memcpy(e, &n, 4);
            return Status::Ok;
        }
        case Encode::DateTimeText:
            return PutDateTimeText(e, w, reinterpret_cast<const char*>(v.data), v.length, r.sqlType);
        case Encode::WideDateTime: {
            char* utf8 = utf16n_to_utf8_dup(reinterpret_cast<const SQLWCHAR*>(v.data),
                                            static_cast<int64_t>(v.length / 2));
            if (utf8 == nullptr) return Status::NoMemory;
            Status st = PutDateTimeText(e, w, utf8,
                                        utf16_utf8_size(reinterpret_cast<const SQLWCHAR*>(v.data),
                                                        static_cast<int64_t>(v.length / 2)),
                                        r.sqlType);
            free(utf8);
            return st;
        }
        case Encode::Numeric: {
            const auto num = LoadAt<SQL_NUMERIC_STRUCT>(v.data);
            (void)NumericToText(num, reinterpret_cast<char*>(e), w);
            return Status::Ok;
        }
        case Encode::Signed64: {
            const auto x = LoadAt<int64_t>(v.data);
            (void)std::to_chars(reinterpret_cast<char*>(e), reinterpret_cast<char*>(e) + w - 1, x);
            return Status::Ok;
        }
        case Encode::Unsigned64: {
            const auto x = LoadAt<uint64_t>(v.data);
            (void)std::to_chars(reinterpret_cast<char*>(e), reinterpret_cast<char*>(e) + w - 1, x);
            return Status::Ok;
        }
        case Encode::Guid:
            GuidToText(reinterpret_cast<char*>(e), LoadAt<SQLGUID>(v.data));
            return Status::Ok;
        case Encode::Spool: {
            if (v.spool == nullptr) return Status::General;
            const SpoolRef ref{spool_id(v.spool), spool_kind(v.spool), 0};
            std::memcpy(e, &ref, sizeof ref);
            return Status::Ok;
        }
    }
    return Status::General;
}

}  // namespace

BindShape CTypeToBindType(int16_t cType) {
    switch (cType) {
        case SQL_C_NUMERIC:
        case SQL_C_DOUBLE:
            return {BT_DOUBLE, 8};
        case SQL_C_LONG:
        case SQL_C_SLONG:
            return {BT_LONG, 4};
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
            return {BT_SHORT, 2};
        case SQL_C_FLOAT:
            return {BT_FLOAT, 4};
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE:
            return {BT_DATE, 6};
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME:
            return {BT_TIME, 6};
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
            return {BT_TIMESTAMP, 16};
        case SQL_C_UTINYINT:
            return {BT_UTINYINT, 1};
        case SQL_C_STINYINT:
        case SQL_C_TINYINT:
            return {BT_TINYINT, 1};
        case SQL_C_ULONG:
            return {BT_ULONG, 4};
        case SQL_C_USHORT:
            return {BT_USHORT, 2};
        case SQL_C_UBIGINT:
        case SQL_C_SBIGINT:
            return {BT_CHAR, 32};
        case SQL_C_GUID:
            return {BT_CHAR, 36};
        case SQL_C_WCHAR:
            return {BT_WCHAR, 0};
        case SQL_C_BIT:
            return {BT_BIT, 1};
        case SQL_C_BINARY:
            return {BT_BINARY, 0};
        default:
            return {BT_CHAR, 0};
    }
}

ParamLayout ParamLayoutOf(const StmtRec* s) {
    ParamLayout l{};
    if (s->apd != nullptr) {
        l.bindType = s->apd->bindType;
        l.offset = s->apd->bindOffsetPtr != nullptr ? *s->apd->bindOffsetPtr : 0;
    }
    return l;
}

int16_t ParamDirection(const StmtRec* s, int i) {
    const ParamRec* r = StmtGetParamRec(i + 1, s);
    const int16_t bound = r != nullptr ? r->direction : static_cast<int16_t>(SQL_PARAM_INPUT);
    if (s->prepParamMarks == nullptr || i >= s->prepParamCount) return bound;
    const char mark = s->prepParamMarks[i];
    if (mark == 'O') return SQL_PARAM_OUTPUT;
    // 'B' (a procedure's parameter whose direction the database did not
    // say) and 'U' follow the application's binding.
    if (mark == 'B' || mark == 'U') return bound;
    return SQL_PARAM_INPUT;
}

// Values of one execution whose reading pass 1 keeps for pass 2 (32 bytes
// each: 2 MB at most).
constexpr size_t kMostKeptValues = size_t{64} * 1024;

Status BuildParamRows(StmtRec* s, int n, std::span<const uint64_t> rows, bool agentRoad, RowBuffer** out,
                      int64_t* badIndex) {
    *out = nullptr;
    if (badIndex != nullptr) *badIndex = -1;
    const ParamLayout l = ParamLayoutOf(s);
    RowBuffer* buf = nullptr;
    auto fail = [&](Status st, int64_t index) {
        rb_recycle(&buf);
        if (badIndex != nullptr) *badIndex = index;
        return st;
    };
    // The plans of a few columns stay on the stack: an execution of a
    // statement with a handful of markers allocates nothing for them.
    std::array<std::byte, 16 * sizeof(ColumnPlan)> planSpace;
    std::pmr::monotonic_buffer_resource planArena(planSpace.data(), planSpace.size());
    std::pmr::vector<ColumnPlan> plans(static_cast<size_t>(n), &planArena);
    // What pass 1 reads is what pass 2 would read again: it is kept for
    // pass 2 unless the array is so large that the copy would weigh.
    const size_t values = static_cast<size_t>(n) * rows.size();
    std::array<std::byte, 8 * sizeof(RowValue)> readSpace;
    std::pmr::monotonic_buffer_resource readArena(readSpace.data(), readSpace.size());
    // Pass 1 writes every value it keeps before pass 2 reads it.
    auto* read =
        values <= kMostKeptValues && values > 0
            ? static_cast<RowValue*>(readArena.allocate(values * sizeof(RowValue), alignof(RowValue)))
            : nullptr;
    auto kept = [&](int j) -> RowValue* {
        return read == nullptr ? nullptr : read + static_cast<size_t>(j) * rows.size();
    };
    std::array<std::byte, 16 * sizeof(ColumnReader)> readerSpace;
    std::pmr::monotonic_buffer_resource readerArena(readerSpace.data(), readerSpace.size());
    std::pmr::vector<ColumnReader> readers(static_cast<size_t>(n), &readerArena);
    RowValue v{};
    // Pass 1: each column's type and width from the longest value.
    for (int j = 0; j < n; ++j) {
        const ParamRec* r = StmtGetParamRec(j + 1, s);
        const int16_t direction = ParamDirection(s, j);
        const ColumnReader& c = readers[static_cast<size_t>(j)] = ReaderOf(*r, l);
        uint64_t longest = 0;
        bool spooled = false;
        // The input half of an input/output parameter goes as an input does.
        if (direction != SQL_PARAM_OUTPUT && Unconvertible(r->cType, r->sqlType))
            return fail(Status::RestrictedType, -1);
        if (direction != SQL_PARAM_OUTPUT) {
            RowValue* keep = kept(j);
            for (size_t k = 0; k < rows.size(); ++k) {
                RowValue& to = keep != nullptr ? keep[k] : v;
                Status st = ReadRowValue(s, c, rows[k], agentRoad, &to);
                if (Succeeded(st)) st = CheckText(c, to);
                if (Failed(st)) return fail(st, static_cast<int64_t>(k));
                if (to.spool != nullptr)
                    spooled = true;
                else if (!to.isNull && !to.atExec && to.length > longest)
                    longest = to.length;
            }
        }
        if (longest > (1u << 30)) return fail(Status::NoMemory, -1);
        // Only the value of a single-row set is ever on disk, so a spooled
        // column has no other row.
        plans[static_cast<size_t>(j)] = spooled ? ColumnPlan{Encode::Spool, BT_SPOOL, sizeof(SpoolRef)}
                                                : PlanColumn(*r, direction, longest);
    }
    // The rows of the execution before are usually of this very shape: their
    // storage, sent and given back, takes these.
    buf = rb_take_spare(n, static_cast<int32_t>(rows.size()));
    for (int j = 0; buf != nullptr && j < n; ++j) {
        const ColumnPlan& p = plans[static_cast<size_t>(j)];
        if (buf->columns[j].bindType != p.bindType || buf->columns[j].width != p.width) rb_recycle(&buf);
    }
    if (buf == nullptr) {
        buf = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
        if (buf == nullptr) return fail(Status::NoMemory, -1);
        if (Failed(rb_init(buf, n))) return fail(Status::NoMemory, -1);
        for (int j = 0; j < n; ++j) {
            buf->columns[j].bindType = plans[static_cast<size_t>(j)].bindType;
            buf->columns[j].width = static_cast<uint32_t>(plans[static_cast<size_t>(j)].width);
        }
        buf->columnCount = static_cast<uint16_t>(n);
        if (Failed(rb_alloc_rows(buf, static_cast<int32_t>(rows.size())))) return fail(Status::NoMemory, -1);
    }
    buf->rowCount = static_cast<int32_t>(rows.size());
    // Pass 2: every row converted to its column's type.
    for (int j = 0; j < n; ++j) {
        const ColumnReader& c = readers[static_cast<size_t>(j)];
        const ColumnPlan& p = plans[static_cast<size_t>(j)];
        ColumnBuffer* col = &buf->columns[j];
        if (ParamDirection(s, j) == SQL_PARAM_OUTPUT) {
            std::fill_n(col->indicators, rows.size(), int16_t{RB_IND_NULL});
            continue;
        }
        const RowValue* keep = kept(j);
        for (size_t k = 0; k < rows.size(); ++k) {
            const auto row = static_cast<int32_t>(k);
            const RowValue* at = keep != nullptr ? &keep[k] : &v;
            if (keep == nullptr) {
                Status st = ReadRowValue(s, c, rows[k], agentRoad, &v);
                if (Failed(st)) return fail(st, static_cast<int64_t>(k));
            }
            if (at->isNull) {
                col->indicators[row] = RB_IND_NULL;
                continue;
            }
            if (at->atExec) {
                col->indicators[row] = RB_IND_DATA_AT_EXEC;
                continue;
            }
            Status st = FillElement(p, col, row, *c.r, *at);
            if (Failed(st)) return fail(st, static_cast<int64_t>(k));
            col->indicators[row] = RB_IND_VALUE;
        }
    }
    *out = buf;
    return Status::Ok;
}

// ---- bound columns to the rows of SetPos and BulkOperations ----

namespace {

enum class RowsRoad { Driver, Agent, Bulk };

struct BoundLayout {
    int64_t rowBind;  // 0 column-wise, else one application row's size
    SQLLEN offset;    // the ARD's bind offset, applied once
};

BoundLayout BoundLayoutOf(const StmtRec* s) {
    BoundLayout l{};
    l.rowBind = s->ard != nullptr && s->ard->bindType != SQL_BIND_BY_COLUMN ? s->ard->bindType : s->bindType;
    l.offset = s->ard != nullptr && s->ard->bindOffsetPtr != nullptr ? *s->ard->bindOffsetPtr : 0;
    return l;
}

template <typename T>
T* AtRow(T* base, SQLLEN offset, int64_t k, int64_t stride) {
    if (base == nullptr) return nullptr;
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + offset + k * stride);
}

// Column-wise arrays of a fixed-size C type are spaced by the type's own
// size, as the fetch writes them; others by the buffer length.
int64_t ValueStride(const BoundColumn& b, const BoundLayout& l) {
    if (l.rowBind != 0) return l.rowBind;
    const int16_t fixed = CTypeOctetLength(b.cType);
    return fixed > 0 ? fixed : b.bufferLength;
}
int64_t LengthStride(const BoundLayout& l) {
    return l.rowBind != 0 ? l.rowBind : int64_t{sizeof(SQLLEN)};
}

SQLLEN LengthAt(const BoundColumn& b, const BoundLayout& l, int64_t k) {
    const SQLLEN* p = AtRow(b.octetLengthPtr, l.offset, k, LengthStride(l));
    return p != nullptr ? *p : b.bufferLength;
}
SQLLEN IndicatorAt(const BoundColumn& b, const BoundLayout& l, int64_t k) {
    const SQLLEN* p = AtRow(b.indicatorPtr, l.offset, k, LengthStride(l));
    return p != nullptr ? *p : 0;
}
// Whether application row k leaves the column out of a write.
bool LeftOut(const BoundColumn& b, const BoundLayout& l, int64_t k) {
    return b.octetLengthPtr != nullptr && LengthAt(b, l, k) == SQL_COLUMN_IGNORE;
}

// Where row k's value is and how long it is (BoundValueLength and its
// agent-road twin). A NULL data pointer means there is no value.
struct BoundValue {
    const void* data;
    uint64_t length;
    SQLLEN lengthValue;
    bool isNull;
};

BoundValue ReadBound(const BoundColumn& b, const BoundLayout& l, int64_t k, RowsRoad road) {
    BoundValue v{};
    v.lengthValue = LengthAt(b, l, k);
    v.isNull = IndicatorAt(b, l, k) == SQL_NULL_DATA;
    if (v.isNull) return v;
    if (IsDataAtExec(v.lengthValue)) {
        if (road == RowsRoad::Agent) return v;
        if (b.rowValues == nullptr || k >= b.rowCount) return v;
        // SQLPutData(SQL_NULL_DATA) made the value NULL.
        v.isNull = b.rowLengths != nullptr && b.rowLengths[k] == SQL_NULL_DATA;
        if (v.isNull) return v;
        v.data = b.rowValues[k];
        v.length = b.rowLengths != nullptr ? static_cast<uint64_t>(b.rowLengths[k]) : 0;
        return v;
    }
    v.data = AtRow(static_cast<const char*>(b.data), l.offset, k, ValueStride(b, l));
    if (v.data == nullptr) return v;
    if (v.lengthValue == SQL_NTS) {
        v.length = b.cType == SQL_C_WCHAR ? 2 * utf16_len(static_cast<const SQLWCHAR*>(v.data))
                                          : strlen(static_cast<const char*>(v.data));
    } else if (v.lengthValue >= 0) {
        v.length = static_cast<uint32_t>(v.lengthValue);
    } else {
        v.length = static_cast<uint64_t>(b.bufferLength > 0 ? b.bufferLength : 0);
    }
    return v;
}

// The buffer column of one bound column: BigInt and GUID values and
// NUMERIC (exact decimal text) travel as text; character data is sized from
// the longest value.
BindShape BoundShape(const BoundColumn& b, uint64_t longest, RowsRoad road) {
    BindShape shape = CTypeToBindType(b.cType);
    const auto L = static_cast<uint32_t>(longest > UINT32_MAX - 32 ? UINT32_MAX - 32 : longest);
    switch (b.cType) {
        case SQL_C_BINARY:
            return {BT_LONGBINARY, sizeof(LongValue)};
        case SQL_C_WCHAR:
            return {BT_WCHAR, road == RowsRoad::Agent ? L + 2 : (L > 16 ? L : 16) + 2};
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            return {BT_CHAR, 32};
        case SQL_C_NUMERIC:
            return {BT_CHAR, static_cast<uint32_t>(kNumericTextSize)};
        default:
            break;
    }
    if (shape.bindType == BT_CHAR && shape.width == 0)
        shape.width = road == RowsRoad::Agent ? L + 1 : (L > 16 ? L : 16) + 1;
    return shape;
}

Status FillBound(const BoundColumn& b, const BoundValue& v, ColumnBuffer* col, int32_t row) {
    uint8_t* e = rb_element(col, row);
    const uint32_t w = col->width;
    std::memset(e, 0, w);
    switch (b.cType) {
        case SQL_C_BINARY: {
            LongValue lv{static_cast<uint32_t>(v.length), nullptr};
            lv.data = malloc(v.length > 0 ? v.length : 1);
            if (lv.data == nullptr) return Status::NoMemory;
            if (v.length > 0) std::memcpy(lv.data, v.data, v.length);
            std::memcpy(e, &lv, sizeof lv);
            return Status::Ok;
        }
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            const size_t room = w - (b.cType == SQL_C_WCHAR ? 2 : 1);
            std::memcpy(e, v.data, v.length < room ? v.length : room);
            return Status::Ok;
        }
        case SQL_C_NUMERIC:
            (void)NumericToText(LoadAt<SQL_NUMERIC_STRUCT>(v.data), reinterpret_cast<char*>(e), w);
            return Status::Ok;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT: {
            // Left-aligned in a blank-padded field of width - 1 characters.
            std::memset(e, ' ', w - 1);
            auto* p = reinterpret_cast<char*>(e);
            if (b.cType == SQL_C_SBIGINT)
                (void)std::to_chars(p, p + w - 1, LoadAt<int64_t>(v.data));
            else
                (void)std::to_chars(p, p + w - 1, LoadAt<uint64_t>(v.data));
            return Status::Ok;
        }
        case SQL_C_GUID:
            GuidToText(reinterpret_cast<char*>(e), LoadAt<SQLGUID>(v.data));
            return Status::Ok;
        default:
            // Fixed-size types fill their element; any other C type is
            // sent as the text it holds.
            if (col->bindType == BT_CHAR)
                std::memcpy(e, v.data, v.length < w - 1 ? v.length : w - 1);
            else
                std::memcpy(e, v.data, w);
            return Status::Ok;
    }
}

// Application row of buffer row l, and whether it is to be left alone.
struct OpRows {
    int64_t firstApp;
    int32_t count;
};

OpRows RowsOf(const StmtRec* s, int64_t target) {
    if (target == -2) return {0, static_cast<int32_t>(static_cast<uint16_t>(ShownRowsetSize(s->scroll)))};
    return {target - 1, 1};
}

bool RowIgnored(const StmtRec* s, int32_t l) {
    const SQLUSMALLINT* ops = s->ard != nullptr ? s->ard->arrayStatusPtr : nullptr;
    return ops != nullptr && ops[l] == SQL_ROW_IGNORE;
}

// Whether application row l of the rowset shown lies past the end of the
// result (SQL_ROW_NOROW in a short rowset) and the SetPos under way updates
// or deletes rows: such a row holds no row of the cursor, whatever its
// buffers still hold from an earlier rowset. (An add writes the buffers
// the application filled, wherever the rowset ended.)
bool PastTheEnd(const StmtRec* s, int64_t l) {
    constexpr int16_t kNoRow = SQL_ROW_NOROW;
    return s->scroll.setPosOp != SQL_ADD && s->scroll.rowset != nullptr &&
           scs_RowStatusGet(s->scroll.rowset, static_cast<int32_t>(l + 1)) == kNoRow;
}

// A SetPos update or delete of the whole rowset acts on the rows fetched:
// the rows past the end of a short rowset take no part, as if the
// application had marked them SQL_ROW_IGNORE. (A cursor below that keeps
// its rowset's keys in a window of its own may still hold keys for those
// places, left by an earlier rowset: it must not write them.)
void LeaveOutRowsPastTheEnd(const StmtRec* s, const OpRows& op, RowBuffer* rows) {
    for (int32_t r = 0; r < rows->rowCount; ++r) {
        if (!PastTheEnd(s, op.firstApp + r)) continue;
        for (int32_t j = 0; j < rows->columnCount; ++j) rows->columns[j].indicators[r] = RB_IND_IGNORE;
    }
}

BoundColumn* BoundAt(StmtRec* s, uint16_t column) {
    for (BoundColumn* b = s->boundColumns; b != nullptr; b = b->next)
        if (b->column == column) return b;
    return nullptr;
}

// Character data bound to a binary column is hexadecimal text: two digits
// a byte, as a parameter of that type takes it.
bool HexForBinary(StmtRec* s, const BoundColumn& b) {
    if (b.cType != SQL_C_CHAR && b.cType != SQL_C_WCHAR) return false;
    Status st = Status::Ok;
    const ColumnDesc* d = StmtGetColumnInfo(s, b.column, &st);
    return d != nullptr && IsBinarySql(d->sqlType);
}

// The bytes of hexadecimal text (UTF-16 for SQL_C_WCHAR) as an out-of-line
// binary value; 22018 for a character that is no hexadecimal digit.
Status FillHexBound(const BoundColumn& b, const BoundValue& v, ColumnBuffer* col, int32_t row) {
    std::string text;
    if (b.cType == SQL_C_WCHAR) {
        const auto* units = static_cast<const uint8_t*>(v.data);
        for (uint64_t k = 0; k + 1 < v.length; k += 2) {
            const unsigned unit = units[k] | (static_cast<unsigned>(units[k + 1]) << 8);
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
    } else {
        text.assign(static_cast<const char*>(v.data), v.length);
    }
    LongValue lv{static_cast<uint32_t>(text.size() / 2), nullptr};
    lv.data = malloc(lv.length > 0 ? lv.length : 1);
    if (lv.data == nullptr) return Status::NoMemory;
    const Status st = HexToBytes(static_cast<uint8_t*>(lv.data), text.data(), text.size());
    if (Failed(st)) {
        free(lv.data);
        return st;
    }
    std::memcpy(rb_element(col, row), &lv, sizeof lv);
    return Status::Ok;
}

Status BuildRows(StmtRec* s, RowsRoad road, const OpRows& op, const uint16_t* columns, uint16_t count,
                 RowBuffer* rows) {
    s->needDataState = 0;
    const BoundLayout l = BoundLayoutOf(s);
    Status st = rb_init(rows, count);
    if (Failed(st)) return st;
    rows->columnCount = count;
    std::vector<bool> hex(count, false);
    for (uint16_t j = 0; j < count; ++j) {
        const BoundColumn* b = BoundAt(s, columns[j]);
        if (b == nullptr) return Status::General;
        uint64_t longest = 0;
        for (int32_t r = 0; r < op.count; ++r) {
            const BoundValue v = ReadBound(*b, l, op.firstApp + r, road);
            if (v.data != nullptr && v.length > longest) longest = v.length;
        }
        hex[j] = HexForBinary(s, *b);
        const BindShape shape =
            hex[j] ? BindShape{BT_LONGBINARY, sizeof(LongValue)} : BoundShape(*b, longest, road);
        rows->columns[j].bindType = shape.bindType;
        rows->columns[j].width = shape.width;
    }
    st = rb_alloc_rows(rows, op.count);
    if (Failed(st)) return st;
    rows->rowCount = op.count;
    for (uint16_t j = 0; j < count; ++j) {
        const BoundColumn* b = BoundAt(s, columns[j]);
        ColumnBuffer* col = &rows->columns[j];
        for (int32_t r = 0; r < op.count; ++r) {
            if (RowIgnored(s, r)) {
                col->indicators[r] = RB_IND_IGNORE;
                continue;
            }
            if (LeftOut(*b, l, op.firstApp + r)) {
                col->indicators[r] = RB_IND_UNSET;
                continue;
            }
            const BoundValue v = ReadBound(*b, l, op.firstApp + r, road);
            if (v.isNull) {
                col->indicators[r] = RB_IND_NULL;
                continue;
            }
            if (road == RowsRoad::Agent && IsDataAtExec(v.lengthValue)) {
                col->indicators[r] = RB_IND_DATA_AT_EXEC;
                continue;
            }
            if (v.data == nullptr) {
                // A value announced at execution and never supplied is
                // empty, in a bulk update as in SQLSetPos: one empty piece
                // collects nothing, and it must not arrive as NULL.
                const bool empty = road != RowsRoad::Agent && IsDataAtExec(v.lengthValue);
                col->indicators[r] = empty ? RB_IND_VALUE : RB_IND_NULL;
                continue;
            }
            col->indicators[r] = RB_IND_VALUE;
            st = hex[j] ? FillHexBound(*b, v, col, r) : FillBound(*b, v, col, r);
            if (Failed(st)) return st;
        }
    }
    return Status::Ok;
}

Status SetPosRows(StmtRec* s, RowsRoad road, int64_t target, RowBuffer* rows, uint16_t** columns,
                  uint16_t* count) {
    if (rows == nullptr || columns == nullptr || count == nullptr) return Status::General;
    const OpRows op = RowsOf(s, target);
    Status st = SendableColumns(s, op.firstApp, op.count, columns, count);
    if (Succeeded(st)) st = BuildRows(s, road, op, *columns, *count, rows);
    if (Succeeded(st)) LeaveOutRowsPastTheEnd(s, op, rows);
    return st;
}

}  // namespace

Status SendableColumns(StmtRec* s, int64_t first, int32_t rowCount, uint16_t** columns, uint16_t* count) {
    *columns = nullptr;
    *count = 0;
    const BoundLayout l = BoundLayoutOf(s);
    bool allIgnored = true;
    for (int32_t r = 0; r < rowCount && allIgnored; ++r) allIgnored = RowIgnored(s, r);
    std::vector<uint16_t> picked;
    for (BoundColumn* b = s->boundColumns; b != nullptr; b = b->next) {
        if (b->column == 0) continue;
        // Each row writes the columns it binds (the rows are told apart by
        // their indicators): a column goes when some row taking part writes
        // it. (When no row takes part, nothing is written whatever goes.)
        bool written = false;
        for (int32_t r = 0; r < rowCount && !written; ++r)
            written = (!RowIgnored(s, r) || allIgnored) && !LeftOut(*b, l, first + r);
        if (!written) continue;
        Status st = Status::Ok;
        const ColumnDesc* d = StmtGetColumnInfo(s, b->column, &st);
        if (d == nullptr) return Status::General;
        if ((d->flags & CD_UPDATABLE_MASK) == CD_READ_ONLY) continue;
        picked.push_back(b->column);
    }
    auto* list = static_cast<uint16_t*>(malloc((picked.size() > 0 ? picked.size() : 1) * sizeof(uint16_t)));
    if (list == nullptr) return Status::NoMemory;
    std::copy(picked.begin(), picked.end(), list);
    *columns = list;
    *count = static_cast<uint16_t>(picked.size());
    return Status::Ok;
}

Status BoundRowsToRowBuffer(StmtRec* s, int64_t target, RowBuffer* rows, uint16_t** columns,
                            uint16_t* count) {
    return SetPosRows(s, RowsRoad::Driver, target, rows, columns, count);
}

Status BoundRowsToRowBufferAgent(StmtRec* s, int64_t target, RowBuffer* rows, uint16_t** columns,
                                 uint16_t* count) {
    return SetPosRows(s, RowsRoad::Agent, target, rows, columns, count);
}

Status BulkRowsToRowBuffer(StmtRec* s, const uint16_t* columns, uint16_t count, RowBuffer* rows) {
    const SQLULEN n = s->ard != nullptr ? s->ard->arraySize : 1;
    return BuildRows(s, RowsRoad::Bulk, {0, static_cast<int32_t>(static_cast<uint16_t>(n))}, columns, count,
                     rows);
}

Status DeleteRowBuffer(StmtRec* s, int64_t target, RowBuffer* rows) {
    if (rows == nullptr) return Status::General;
    const OpRows op = RowsOf(s, target);
    Status st = rb_init(rows, 1);
    if (Failed(st)) return st;
    rows->columnCount = 1;
    rows->columns[0].bindType = BT_BIT;
    rows->columns[0].width = 1;
    st = rb_alloc_rows(rows, op.count);
    if (Failed(st)) return st;
    rows->rowCount = op.count;
    for (int32_t r = 0; r < op.count; ++r)
        rows->columns[0].indicators[r] = RowIgnored(s, r) ? RB_IND_IGNORE : 0;
    LeaveOutRowsPastTheEnd(s, op, rows);
    return Status::Ok;
}

bool BoundRowsNeedData(StmtRec* s, int64_t target) {
    const OpRows op = RowsOf(s, target);
    const BoundLayout l = BoundLayoutOf(s);
    for (BoundColumn* b = s->boundColumns; b != nullptr; b = b->next) {
        if (b->column == 0 || b->octetLengthPtr == nullptr) continue;
        for (int32_t r = 0; r < op.count; ++r)
            if (IsDataAtExec(LengthAt(*b, l, op.firstApp + r))) return true;
    }
    return false;
}

namespace {

// Rows the data-at-execution search of a SetPos (row r, or the rowset for
// 0) or of a bulk update (the ARD's array) goes through.
uint32_t DaeRowLimit(const StmtRec* s) {
    if (s->needDataState == ND_BULK || s->needDataState == ND_BULK_LAST)
        return static_cast<uint16_t>(s->ard != nullptr ? s->ard->arraySize : 1);
    const int64_t r = s->scroll.setPosRow;
    if (r > 0) return static_cast<uint32_t>(r);
    // A bulk ADD takes the rowset size in force; SetPos the rowset shown.
    const int32_t rows = s->bulkAddPending ? s->scroll.rowsetSize : ShownRowsetSize(s->scroll);
    return static_cast<uint32_t>(static_cast<uint16_t>(rows));
}

}  // namespace

BoundColumn* BoundColumnAtPosition(StmtRec* s, int32_t position) {
    BoundColumn* b = s->boundColumns;
    for (int32_t i = 0; b != nullptr && i < position; ++i) b = b->next;
    return b;
}

void* BoundColumnToken(const StmtRec* s, const BoundColumn& b, int64_t k) {
    const BoundLayout l = BoundLayoutOf(s);
    return AtRow(static_cast<char*>(b.data), l.offset, k, ValueStride(b, l));
}

bool FindNextDataAtExecColumn(StmtRec* s) {
    const BoundLayout l = BoundLayoutOf(s);
    const uint32_t limit = DaeRowLimit(s);
    const bool bulk = s->needDataState == ND_BULK || s->needDataState == ND_BULK_LAST;
    for (; s->daeSearchRow < limit; ++s->daeSearchRow, s->daeNext = 0) {
        // A row the operation array leaves out (SQL_ROW_IGNORE) sends
        // nothing, whatever its indicators still say; nor does a SetPos row
        // past the end of a short rowset.
        if (RowIgnored(s, static_cast<int32_t>(s->daeSearchRow))) continue;
        if (!bulk && PastTheEnd(s, s->daeSearchRow)) continue;
        int32_t position = 0;
        for (const BoundColumn* b = s->boundColumns; b != nullptr; b = b->next, ++position) {
            if (position < s->daeNext || b->column == 0 || b->octetLengthPtr == nullptr) continue;
            if (IsDataAtExec(LengthAt(*b, l, s->daeSearchRow))) {
                s->daeNext = static_cast<int16_t>(position);
                return true;
            }
        }
    }
    s->daeNext = 0;
    s->daeSearchRow = 0;
    return false;
}

SQLRETURN SetPosCheckNeedData(StmtRec* s, int64_t row, bool bulk) {
    if (s->needDataState != ND_NONE) return StmtFail(s, Status::Sequence);
    // Every bound column gets an empty collected value per row.
    Status st = StmtResizeColumnArrays(s);
    if (Failed(st)) return StmtFail(s, st);
    s->daeNext = 0;
    s->daeSearchRow = row > 0 ? static_cast<uint32_t>(row - 1) : 0;
    s->daeRow = 0;
    StartNeedData(s, bulk ? ND_BULK : ND_SETPOS);
    if (FindNextDataAtExecColumn(s)) return SQL_NEED_DATA;
    s->needDataState = ND_NONE;
    return SQL_SUCCESS;
}
