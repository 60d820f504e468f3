// Bound parameters to the parameter RowBuffer: the value of every parameter
// at every row of the parameter set, read through the APD's layout (bind
// type and bind offset), measured, and converted into one column per
// parameter whose type and width are fixed before any row is filled.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datapath/conv_internal.h"
#include "datapath/params.h"
#include "odbc/desc.h"
#include "odbc/stmt_storage.h"
#include "util/text.h"

namespace {

constexpr Status kStBadLength = StatusRow(25);     // S1090
// kStWrongCount2 and kStWrongCount3 are the two statuses WrongCount chooses between, according to
// the ODBC version of the statement's environment.
constexpr Status kStWrongCount2 = StatusRow(48);   // 07001
constexpr Status kStWrongCount3 = StatusRow(114);  // 07002 "COUNT field incorrect"

// Canonical timestamp text "YYYY-MM-DD HH:MM:SS.fffffffff".
constexpr uint32_t kDateTimeTextSize = 29;
// Output values that the application's buffer and the declared size leave
// unbounded are given at most this room.
constexpr uint64_t kMaxOutRoom = 1u << 20;

// Reads a T through memcpy, so a value can be loaded from any byte address in an application
// buffer, such as one shifted by a bind offset or a row-wise record size, without needing T's
// alignment.
template <typename T>
T LoadAt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The ODBC 2 and ODBC 3 codes for the date, time and timestamp SQL types; PlanColumn sends
// character input for these through date/time escape parsing.
bool IsDateTimeSql(int t) {
    return t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93;
}
// The binary, varbinary and long varbinary SQL types; character input for them is taken as hex
// digits.
bool IsBinarySql(int t) {
    return t == -2 || t == -3 || t == -4;
}
// The C types whose byte count comes from the length buffer; every other C type has the fixed size
// octetSize.
bool IsVarCType(int c) {
    return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY;
}

// Bytes between the values of consecutive rows in a column-wise binding.
int64_t ElementStride(const ParamRec& r) {
    // A variable-length value steps by BufferLength when it is positive, else by the column size
    // in characters, doubled for UTF-16: SQL_C_WCHAR with BufferLength 0 and column size 10 steps
    // 20 bytes.
    if (r.cType == SQL_C_CHAR || r.cType == SQL_C_BINARY || r.cType == SQL_C_WCHAR) {
        if (r.bufferLength > 0) return r.bufferLength;
        const auto size = static_cast<int64_t>(r.columnSize);
        return r.cType == SQL_C_WCHAR ? 2 * size : size;
    }
    return r.octetSize;
}

// Counts the UTF-16 units before the first zero unit that dp::UnitAt reads; ReadRowValue doubles
// the count to get bytes.
size_t WideUnits(const uint8_t* p) {
    size_t n = 0;
    while (dp::UnitAt(p, n) != 0) ++n;
    return n;
}

Status WrongCount(const StmtRec* s) {
    // With no connection or no environment, ODBC 3 is assumed.
    const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
    return version == 3 ? kStWrongCount3 : kStWrongCount2;
}

// One parameter's value at one application row.
struct RowValue {
    bool isNull = false;
    bool atExec = false;  // agent road: the agent will ask for it
    // Points into the application's bound buffer, into a piece stored by SQLPutData, or at two
    // zero bytes for an empty at-exec value; it is not set for a null value.
    const uint8_t* data = nullptr;
    size_t length = 0;  // bytes
};

Status ReadRowValue(const StmtRec* s, const ParamRec& r, const ParamLayout& l, uint64_t row, bool agentRoad,
                    RowValue* v) {
    *v = RowValue{};
    // Both values are read at the same row through the same layout; the indicator is checked
    // first, so a null indicator wins over any length.
    const SQLLEN len = ParamLengthValue(r, l, row);
    const SQLLEN ind = ParamIndicatorValue(r, l, row);
    if (ind == SQL_NULL_DATA) {
        v->isNull = true;
        return Status::Ok;
    }
    // A data-at-exec length counts only when a length buffer is bound; without one, the length is
    // octetSize and never flags data-at-exec.
    if (r.lengthPtr != nullptr && IsDataAtExec(len)) {
        if (agentRoad) {
            v->atExec = true;
            return Status::Ok;
        }
        // The pieces SQLPutData collected; a NULL piece was recorded as -1,
        // no piece at all is an empty value.
        const bool held = r.rowValues != nullptr && row < static_cast<uint64_t>(r.rowCount);
        const SQLLEN count = held ? r.rowLengths[row] : 0;
        if (count == SQL_NULL_DATA) {
            v->isNull = true;
            return Status::Ok;
        }
        v->data = held ? static_cast<const uint8_t*>(r.rowValues[row]) : nullptr;
        // A count of zero or less, or a missing buffer, gives an empty value.
        v->length = count > 0 && v->data != nullptr ? static_cast<size_t>(count) : 0;
        // A fixed-size C type must have gathered at least its full octetSize in pieces; fewer
        // bytes fail with kStLengthMismatch.
        if (!IsVarCType(r.cType) && v->length < static_cast<size_t>(r.octetSize)) return kStLengthMismatch;
        // An empty value still gets a non-null address, so later copies and text reads of zero
        // bytes have a valid pointer.
        if (v->data == nullptr) v->data = reinterpret_cast<const uint8_t*>("\0\0");
        return Status::Ok;
    }
    // A parameter that is not data-at-exec but has no data buffer gives the COUNT-field error.
    if (r.data == nullptr) return WrongCount(s);
    // In row-wise binding, bindType is the size of one row's record; in column-wise binding it is
    // 0 and the element stride applies. For example, row 3 of a column-wise SQL_C_LONG is read at
    // data + 12 + offset.
    const int64_t step = l.bindType != 0 ? l.bindType : ElementStride(r);
    v->data = static_cast<const uint8_t*>(r.data) + static_cast<int64_t>(row) * step + l.offset;
    if (!IsVarCType(r.cType)) {
        v->length = static_cast<size_t>(r.octetSize);
    } else if (len == SQL_NTS) {
        v->length =
            r.cType == SQL_C_WCHAR ? 2 * WideUnits(v->data) : strlen(reinterpret_cast<const char*>(v->data));
    } else if (len >= 0) {
        v->length = static_cast<size_t>(len);
    } else {
        // Any other negative length is refused, since it gives no byte count.
        return kStBadLength;
    }
    // A UTF-16 length is cut to whole units: 7 bytes become 6.
    if (r.cType == SQL_C_WCHAR) v->length &= ~static_cast<size_t>(1);
    return Status::Ok;
}

// How one parameter travels.
enum class Encode {
    Copy,          // the bytes as they stand (fixed-size C types)
    Text,          // 8-bit text: BT_CHAR, or BT_VARCHAR4 when values come back
    WideText,      // UTF-16 text: BT_WCHAR, or BT_VARWCHAR4 when values come back
    Bytes,         // binary: BT_VARBINARY4
    HexText,       // character hex digits for a binary SQL type: BT_VARBINARY4
    DateTimeText,  // text for a date/time SQL type (escapes parsed): BT_CHAR
    WideDateTime,  // the same from UTF-16 text
    Numeric,       // SQL_NUMERIC_STRUCT as decimal text
    Signed64,      // SQL_C_SBIGINT as text
    Unsigned64,    // SQL_C_UBIGINT as text
    Guid,          // SQLGUID as text
};

// width is the bytes of one element, including any 4-byte count prefix and any terminator.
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
    // The declared size is capped at kMaxOutRoom characters before being multiplied: a column size
    // of 10 with perChar 4 gives 40 bytes. A larger positive BufferLength, such as 100, replaces
    // it.
    uint64_t declared = r.columnSize < kMaxOutRoom ? r.columnSize : kMaxOutRoom;
    uint64_t room = declared * perChar;
    if (r.bufferLength > 0 && static_cast<uint64_t>(r.bufferLength) > room)
        room = static_cast<uint64_t>(r.bufferLength);
    return room;
}

ColumnPlan PlanColumn(const ParamRec& r, int16_t direction, uint64_t longest) {
    // longest is the longest input value in bytes; it is 0 for output-only parameters, whose room
    // comes from OutRoom.
    ColumnPlan p;
    const bool out = ReturnsValue(direction);
    const BindShape shape = CTypeToBindType(r.cType);
    switch (r.cType) {
        case SQL_C_CHAR:
            if (IsBinarySql(r.sqlType) && !out) {
                p.encode = Encode::HexText;
                p.bindType = BT_VARBINARY4;
                // The hex digits become bytes after a 4-byte count: 7 digits give (7 + 1) / 2 = 4
                // bytes, for a width of 8.
                p.width = 4 + (longest + 1) / 2;
            } else if (IsDateTimeSql(r.sqlType) && !out) {
                p.encode = Encode::DateTimeText;
                // There is room for the 29-character canonical timestamp or the longest raw text,
                // whichever is larger, since text that is no escape is copied as it stands, plus a
                // terminator.
                p.width = (longest > kDateTimeTextSize ? longest : kDateTimeTextSize) + 1;
            } else if (out) {
                p.encode = Encode::Text;
                p.bindType = BT_VARCHAR4;
                const uint64_t room = OutRoom(r, 4);
                // A count prefix, room for the longer of the input and the output room, and a
                // terminator.
                p.width = 4 + (longest > room ? longest : room) + 1;
            } else {
                p.encode = Encode::Text;
                p.width = longest + 1;
            }
            break;
        case SQL_C_WCHAR:
            if (IsDateTimeSql(r.sqlType) && !out) {
                // UTF-16 becomes at most 3 bytes of UTF-8 per unit.
                p.encode = Encode::WideDateTime;
                // 40 bytes of UTF-16 are 20 units, at most 60 bytes of UTF-8, which gives a width
                // of 61.
                const uint64_t utf8 = longest / 2 * 3;
                p.width = (utf8 > kDateTimeTextSize ? utf8 : kDateTimeTextSize) + 1;
            } else if (out) {
                p.encode = Encode::WideText;
                p.bindType = BT_VARWCHAR4;
                const uint64_t room = OutRoom(r, 2);
                // The 2 is a UTF-16 terminator unit.
                p.width = 4 + (longest > room ? longest : room) + 2;
            } else {
                p.encode = Encode::WideText;
                p.bindType = BT_WCHAR;
                p.width = longest + 2;
            }
            break;
        case SQL_C_BINARY: {
            p.encode = Encode::Bytes;
            p.bindType = BT_VARBINARY4;
            // Input-only binary gets no extra room: the width is the longest value plus the count
            // prefix.
            const uint64_t room = out ? OutRoom(r, 1) : 0;
            p.width = 4 + (longest > room ? longest : room);
            break;
        }
        case SQL_C_NUMERIC:
            // Exact decimal text: a double would lose digits.
            p.encode = Encode::Numeric;
            // Returned values use BT_STRING and input values use BT_CHAR.
            p.bindType = out ? BT_STRING : BT_CHAR;
            p.width = kNumericTextSize;
            break;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            p.encode = r.cType == SQL_C_SBIGINT ? Encode::Signed64 : Encode::Unsigned64;
            p.bindType = out ? BT_STRING : BT_CHAR;
            // 32 bytes hold the text of any 64-bit integer, at most 20 characters with a sign,
            // plus a terminator.
            p.width = 32;
            break;
        case SQL_C_GUID:
            p.encode = Encode::Guid;
            p.bindType = out ? BT_STRING : BT_CHAR;
            // One byte more than the 36 that CTypeToBindType gives a GUID, leaving room for a
            // terminator.
            p.width = 37;
            break;
        // The default case is the only one that uses shape: fixed-size C types are copied at the
        // width CTypeToBindType gives.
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
    // put writes v right-aligned in `digits` places, lowest digit last, over the preset zeros:
    // put(5, 7, 2) writes "07" at offsets 5 and 6.
    auto put = [&out](size_t at, unsigned v, int digits) {
        for (int k = digits - 1; k >= 0; --k, v /= 10)
            out[at + static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
    };
    if (kind == BT_DATE) {
        const auto d = LoadAt<DATE_STRUCT>(parsed);
        std::memcpy(out, "0000-00-00", 10);
        put(0, static_cast<unsigned>(d.year), 4), put(5, d.month, 2), put(8, d.day, 2);
        return 10;
    }
    if (kind == BT_TIME) {
        const auto t = LoadAt<TIME_STRUCT>(parsed);
        std::memcpy(out, "00:00:00", 8);
        put(0, t.hour, 2), put(3, t.minute, 2), put(6, t.second, 2);
        return 8;
    }
    // Any kind other than date or time is read as a timestamp; its fraction is written as 9
    // digits.
    const auto ts = LoadAt<TIMESTAMP_STRUCT>(parsed);
    std::memcpy(out, "0000-00-00 00:00:00.000000000", kDateTimeTextSize);
    put(0, static_cast<unsigned>(ts.year), 4), put(5, ts.month, 2), put(8, ts.day, 2);
    put(11, ts.hour, 2), put(14, ts.minute, 2), put(17, ts.second, 2), put(20, ts.fraction, 9);
    return kDateTimeTextSize;
}

// Text for a date/time SQL type: an escape is parsed (22007 / 22008 when it
// does not hold a date or time) and written canonically; other text goes
// as it stands and the agent reads it.
Status PutDateTimeText(uint8_t* e, uint32_t width, const char* text, size_t n, int16_t sqlType) {
    // Leading blanks are skipped only to look for '{'; the fallback copy at the end still includes
    // them.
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
        // A bindType of 0 means the text was not an escape, so it falls through to the raw copy.
        if (kind.bindType != 0) {
            const size_t k = DateTimeText(parsed.data(), kind.bindType, reinterpret_cast<char*>(e));
            // The column is at least 30 bytes wide, so 29 characters and the terminator fit.
            e[k] = 0;
            return Status::Ok;
        }
    }
    // At most width - 1 bytes are copied; the last byte, zeroed by FillElement, ends the text.
    const size_t k = n < width ? n : width - 1;
    std::memcpy(e, text, k);
    return Status::Ok;
}

Status FillElement(const ColumnPlan& p, ColumnBuffer* col, int32_t row, const ParamRec& r,
                   const RowValue& v) {
    uint8_t* e = rb_element(col, row);
    const uint32_t w = col->width;
    // The element is zeroed first, so every terminator, every padding byte and any shorter copy
    // ends in zeros.
    std::memset(e, 0, w);
    switch (p.encode) {
        case Encode::Copy:
            std::memcpy(e, v.data, v.length < w ? v.length : w);
            return Status::Ok;
        case Encode::Text:
        case Encode::WideText: {
            // Only the VAR bind types carry a 4-byte count ahead of the text.
            const bool prefixed = col->bindType == BT_VARCHAR4 || col->bindType == BT_VARWCHAR4;
            uint8_t* at = prefixed ? e + 4 : e;
            const size_t terminator = p.encode == Encode::WideText ? 2 : 1;
            // Input beyond the room is cut without an error: a width of 45 with a prefix gives 45
            // - 4 - 1 = 40 bytes.
            const size_t room = w - (prefixed ? 4 : 0) - terminator;
            const size_t n = v.length < room ? v.length : room;
            std::memcpy(at, v.data, n);
            if (prefixed) {
                // The count is in characters: UTF-16 units for wide text, bytes for narrow text.
                const auto count = static_cast<uint32_t>(p.encode == Encode::WideText ? n / 2 : n);
                std::memcpy(e, &count, 4);
            }
            return Status::Ok;
        }
        case Encode::Bytes: {
            // Binary data is cut to the width less the 4-byte count.
            const auto n = static_cast<uint32_t>(v.length < w - 4 ? v.length : w - 4);
            std::memcpy(e, &n, 4);
            std::memcpy(e + 4, v.data, n);
            return Status::Ok;
        }
        case Encode::HexText: {
            const auto n = static_cast<uint32_t>(v.length / 2);
            Status st = HexToBytes(e + 4, reinterpret_cast<const char*>(v.data), v.length);
            if (Failed(st)) return st;
            // The count is written only after HexToBytes succeeds, so a failure returns before any
            // count is set.
            std::memcpy(e, &n, 4);
            return Status::Ok;
        }
        case Encode::DateTimeText:
            return PutDateTimeText(e, w, reinterpret_cast<const char*>(v.data), v.length, r.sqlType);
        case Encode::WideDateTime: {
            // The UTF-8 copy is allocated here and freed after it has been parsed or copied.
            char* utf8 = utf16n_to_utf8_dup(reinterpret_cast<const SQLWCHAR*>(v.data),
                                            static_cast<int64_t>(v.length / 2));
            if (utf8 == nullptr) return Status::NoMemory;
            Status st = PutDateTimeText(e, w, utf8, strlen(utf8), r.sqlType);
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
    }
    // Every Encode value returns inside the switch; this is reached only for a value outside the
    // enum.
    return Status::General;
}

}  // namespace

// Width 0 marks the variable-length types, whose width PlanColumn works out from the values.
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
        // The offset is read once per call, so every row of one build uses the same bind offset.
        l.offset = s->apd->bindOffsetPtr != nullptr ? *s->apd->bindOffsetPtr : 0;
    }
    return l;
}

SQLLEN ParamLengthValue(const ParamRec& r, const ParamLayout& l, uint64_t row) {
    // Without a length buffer, a value's length is its fixed octetSize.
    if (r.lengthPtr == nullptr) return r.octetSize;
    // In row-wise binding, length and indicator cells also step by the record size; in column-wise
    // binding they form SQLLEN arrays. The bind offset applies to both.
    const int64_t step = l.bindType != 0 ? l.bindType : static_cast<int64_t>(sizeof(SQLLEN));
    return LoadAt<SQLLEN>(reinterpret_cast<const uint8_t*>(r.lengthPtr) + static_cast<int64_t>(row) * step +
                          l.offset);
}

SQLLEN ParamIndicatorValue(const ParamRec& r, const ParamLayout& l, uint64_t row) {
    // Without an indicator buffer, a value is never null.
    if (r.indicatorPtr == nullptr) return 0;
    const int64_t step = l.bindType != 0 ? l.bindType : static_cast<int64_t>(sizeof(SQLLEN));
    return LoadAt<SQLLEN>(reinterpret_cast<const uint8_t*>(r.indicatorPtr) +
                          static_cast<int64_t>(row) * step + l.offset);
}

int16_t ParamDirection(const StmtRec* s, int i) {
    // i counts from 0; parameter records count from 1.
    const ParamRec* r = StmtGetParamRec(i + 1, s);
    const int16_t bound = r != nullptr ? r->direction : static_cast<int16_t>(SQL_PARAM_INPUT);
    // Without prepared parameter information for i, the application's binding decides; with no
    // record at all, the parameter is input.
    if (s->prepParams == nullptr || i >= s->prepParamCount) return bound;
    const char* name = s->prepParams[i].name;
    // A prepared name without a leading '*' makes the parameter input, whatever the binding says.
    if (name[0] != '*') return SQL_PARAM_INPUT;
    if (name[1] == 'O') return SQL_PARAM_OUTPUT;
    // "*B" (a procedure's parameter whose direction the database did not
    // say) and "*U" follow the application's binding.
    if (name[1] == 'B' || name[1] == 'U') return bound;
    return SQL_PARAM_INPUT;
}

// rows holds application row numbers; badIndex receives the position in rows that failed, or -1
// for a failure tied to no row.
Status BuildParamRows(StmtRec* s, int n, const std::vector<uint64_t>& rows, bool agentRoad, RowBuffer** out,
                      int64_t* badIndex) {
    *out = nullptr;
    if (badIndex != nullptr) *badIndex = -1;
    const ParamLayout l = ParamLayoutOf(s);
    auto* buf = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (buf == nullptr) return Status::NoMemory;
    // On every failure, fail frees the partly built buffer, so out stays null.
    auto fail = [&](Status st, int64_t index) {
        rb_delete(&buf);
        if (badIndex != nullptr) *badIndex = index;
        return st;
    };
    if (Failed(rb_init(buf, n))) return fail(Status::NoMemory, -1);
    std::vector<ColumnPlan> plans(static_cast<size_t>(n));
    RowValue v;
    // Pass 1: each column's type and width from the longest value.
    for (int j = 0; j < n; ++j) {
        const ParamRec* r = StmtGetParamRec(j + 1, s);
        const int16_t direction = ParamDirection(s, j);
        uint64_t longest = 0;
        // Output-only parameters are never read; their longest stays 0.
        if (direction != SQL_PARAM_OUTPUT) {
            for (size_t k = 0; k < rows.size(); ++k) {
                Status st = ReadRowValue(s, *r, l, rows[k], agentRoad, &v);
                if (Failed(st)) return fail(st, static_cast<int64_t>(k));
                if (!v.isNull && !v.atExec && v.length > longest) longest = v.length;
            }
        }
        // Values over 2^30 bytes are refused, so a width that adds a prefix and a terminator still
        // fits the 32-bit element width.
        if (longest > (1u << 30)) return fail(Status::NoMemory, -1);
        plans[static_cast<size_t>(j)] = PlanColumn(*r, direction, longest);
        ColumnBuffer& col = buf->columns[j];
        col.bindType = plans[static_cast<size_t>(j)].bindType;
        col.width = static_cast<uint32_t>(plans[static_cast<size_t>(j)].width);
    }
    // Column count and widths are set before rb_alloc_rows sizes the rows.
    buf->columnCount = static_cast<uint16_t>(n);
    if (Failed(rb_alloc_rows(buf, static_cast<int32_t>(rows.size())))) return fail(Status::NoMemory, -1);
    buf->rowCount = static_cast<int32_t>(rows.size());
    // Pass 2: every row converted to its column's type.
    for (int j = 0; j < n; ++j) {
        const ParamRec* r = StmtGetParamRec(j + 1, s);
        ColumnBuffer* col = &buf->columns[j];
        // Output-only parameters carry no value: every row is marked null.
        const bool outputOnly = ParamDirection(s, j) == SQL_PARAM_OUTPUT;
        for (size_t k = 0; k < rows.size(); ++k) {
            const auto row = static_cast<int32_t>(k);
            if (outputOnly) {
                col->indicators[row] = RB_IND_NULL;
                continue;
            }
            // Each value is read a second time here rather than kept from pass 1.
            Status st = ReadRowValue(s, *r, l, rows[k], agentRoad, &v);
            if (Failed(st)) return fail(st, static_cast<int64_t>(k));
            if (v.isNull) {
                col->indicators[row] = RB_IND_NULL;
                continue;
            }
            if (v.atExec) {
                // The value is left for the agent to request; the element stays unfilled.
                col->indicators[row] = RB_IND_DATA_AT_EXEC;
                continue;
            }
            st = FillElement(plans[static_cast<size_t>(j)], col, row, *r, v);
            if (Failed(st)) return fail(st, static_cast<int64_t>(k));
            col->indicators[row] = RB_IND_VALUE;
        }
    }
    *out = buf;
    return Status::Ok;
}
