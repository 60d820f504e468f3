// Data path value model and conversions: the C/SQL type maps, the output
// copies with ODBC's truncation rules, the converters from every buffered
// value class to every C type an application asks for, and the few
// conversions that application values need on their way into a RowBuffer.
//
// Reporting. Every converter returns a ConvResult (Ok, Info, Error) and writes
// a status row of the shared error table into the caller's `status` only when
// it reports something (Info: 19 01004 or 104 01S07; Error: the failure). The
// caller (GetColumn) keeps that status in the statement's error number, which
// the front end words as a diagnostic. Nothing here posts diagnostics itself.
//
// Text. 8-bit text is UTF-8 (the ANSI code page on Linux) and is never cut
// inside a character; wide text is UTF-16 in SQLWCHAR units. Buffer lengths
// and reported lengths are bytes, also for UTF-16. Numbers are parsed and
// printed without the process locale.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/rowbuf.h"
#include "util/status.h"

// The result of one conversion. GetColumn adds NoData for "no more data".
enum class [[nodiscard]] ConvResult : int16_t{Ok = 0, Info = 1, Error = -1, NoData = 100};

// The ODBC return code of a conversion's result.
inline SQLRETURN ToReturn(ConvResult r) {
    switch (r) {
        case ConvResult::Ok:
            return SQL_SUCCESS;
        case ConvResult::Info:
            return SQL_SUCCESS_WITH_INFO;
        case ConvResult::NoData:
            return SQL_NO_DATA;
        default:
            return SQL_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Trace hook. The front end installs a sink while its ODBC trace is on; the
// converters then write their trace lines through it. Null switches it off.
using DataPathTraceFn = void (*)(const char* line);
void SetDataPathTrace(DataPathTraceFn sink);
// The sink; asked for on every value read, so read in line.
extern std::atomic<DataPathTraceFn> g_dataPathTrace;
inline bool DataPathTracing() {
    return g_dataPathTrace.load(std::memory_order_acquire) != nullptr;
}

// ---------------------------------------------------------------------------
// C/SQL type maps.

// The C type that SQL_C_DEFAULT means for `sqlType`; only odbcVersion 3 counts
// as ODBC 3.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType, int odbcVersion);
// Fixed octet length of a C type; 0 for the variable-length and unknown types.
int16_t CTypeOctetLength(SQLSMALLINT cType);
// The constant's name for trace lines; "(unknown type)" otherwise.
const char* CTypeName(SQLSMALLINT cType);

// One application binding as GetColumn fills it (from a BoundColumn, an ARD or
// APD record or a parameter record).
struct ValueBinding {
    uint16_t column;   // 0 = bookmark column
    int16_t cType;     // may be SQL_C_DEFAULT or SQL_ARD_TYPE
    uint16_t tsScale;  // timestamp scale in output-parameter mode
    void* target;
    SQLLEN bufferLength;  // bytes
    SQLLEN* octetLength;  // may be null
    SQLLEN* indicator;    // may be null
};

// The value of one buffered element as the data path reads it: its bytes and
// its length in bytes (UTF-16 lengths are doubled). Prefix and terminator
// lengths never reach past the element. False for an unknown bind type.
struct ElementValue {
    const void* data;
    size_t length;
};
bool ReadElement(const ColumnBuffer& column, int32_t row, ElementValue* out);
// ReadElement of an element behind a 4-byte length (BT_VARCHAR4 and
// BT_VARBINARY4: `unit` 1; BT_VARWCHAR4: 2), inline for the loops that read
// a column of them.
inline ElementValue ReadPrefixed4(const ColumnBuffer& column, int32_t row, size_t unit) {
    const uint8_t* e = rb_element(&column, row);
    uint32_t length = 0;
    std::memcpy(&length, e, sizeof length);
    const size_t room = column.width > 4 ? column.width - 4 : 0;
    const size_t bytes = size_t{length} * unit;
    return {e + 4, bytes < room ? bytes : room};
}

// ---------------------------------------------------------------------------
// Output copies. Arguments: source, source length n (bytes for 8-bit text and
// binary and for CopyOutWide, UTF-16 units for CopyOutWideToNarrow), piece
// length p, total length t (0 when the piece is the whole value, SQL_NO_TOTAL
// when unknown), terminate, truncation allowed, target, target length in
// bytes, length out (may be null), status, and `consumed` (may be null): the
// source bytes that reached the target, for continuing a cut value.
//
// The reported length is that of the whole value in target bytes; it is
// stored before any check. Transcoding copies report SQL_NO_TOTAL when only a
// piece of a longer value is at hand (its converted length is unknown).
ConvResult CopyOutString(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                         bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut, Status& status,
                         SQLLEN* consumed = nullptr);
ConvResult CopyOutWideToNarrow(const void* src, SQLLEN units, SQLLEN piece, SQLLEN total, bool terminate,
                               bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut,
                               Status& status, SQLLEN* consumed = nullptr);
ConvResult CopyOutNarrowToWide(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                               bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut,
                               Status& status, SQLLEN* consumed = nullptr);
ConvResult CopyOutWide(const void* src, SQLLEN n, SQLLEN piece, SQLLEN total, bool terminate,
                       bool truncationOk, void* target, SQLLEN bufLen, SQLLEN* lengthOut, Status& status,
                       SQLLEN* consumed = nullptr);

namespace dp {
// Copies number text (ASCII) into an 8-bit or UTF-16 target with ODBC's rule
// for numbers: the whole digits (and any exponent) must fit with the
// terminator, else 22003; fraction digits may be cut with 01004. The
// reported length is the whole text's (bytes, doubled for wide).
ConvResult CopyOutNumberText(const char* text, size_t n, bool wide, void* target, SQLLEN bufLen,
                             SQLLEN* octetLength, Status& status);
// The date, time and timestamp C types of ODBC 2 and 3.
bool IsDateTimeCType(SQLSMALLINT cType);
}  // namespace dp

// ---------------------------------------------------------------------------
// Character sources (bind types 1, 15, 17-20 and 24-27).

// `n` and `total` are bytes (UTF-16 bytes for ConvertWCHAR). scale and
// precision come from the ARD record of an SQL_C_NUMERIC target (0 when none).
ConvResult ConvertCHAR(const char* text, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                       SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision,
                       SQLLEN* consumed = nullptr);
ConvResult ConvertWCHAR(const void* text, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                        SQLLEN bufLen, SQLLEN* octetLength, Status& status, int scale, int precision,
                        SQLLEN* consumed = nullptr);

// Text to numbers. The text is a numeric literal with optional surrounding
// blanks; integer targets drop a fraction with 01S07 (Info) and report 22003
// when the whole part is outside [minimum, maximum]. CharToNumber64 stores
// the two's-complement bits of the value.
ConvResult CharToNumber(const char* text, size_t n, int64_t minimum, int64_t maximum, int64_t* out,
                        Status& status);
ConvResult CharToNumber64(const char* text, size_t n, int64_t minimum, uint64_t maximum, uint64_t* out,
                          Status& status);
// "$" and "," are accepted as in money texts; 22003 beyond the double range.
ConvResult CharToDecimal(const char* text, size_t n, double* out, Status& status);
// Up to 38 digits; fraction digits beyond `scale` are dropped with 01S07.
// precision 0: counted from the text.
ConvResult CharToNumeric(const char* text, size_t n, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                         Status& status);
ConvResult CharToGuid(const char* text, size_t n, SQLGUID* out, Status& status);
// The same parsers over UTF-16 text (`units` 16-bit units).
ConvResult WCharToNumber(const void* text, size_t units, int64_t minimum, int64_t maximum, int64_t* out,
                         Status& status);
ConvResult WCharToNumber64(const void* text, size_t units, int64_t minimum, uint64_t maximum, uint64_t* out,
                           Status& status);
ConvResult WCharToDecimal(const void* text, size_t units, double* out, Status& status);
ConvResult WCharToNumeric(const void* text, size_t units, SQL_NUMERIC_STRUCT* out, int scale, int precision,
                          Status& status);
// 0-15 for a hexadecimal digit, 0 for any other character.
int HexDigitValue(int c);
bool IsHexDigit(int c);

// ---------------------------------------------------------------------------
// Numeric sources (bind types 2-10). The integer forms take the element's
// bits; `isSigned` tells how to read them.
ConvResult ConvertBYTE(uint8_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status, int scale, int precision);
ConvResult ConvertSHORT(uint16_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                        SQLLEN* octetLength, Status& status, int scale, int precision);
ConvResult ConvertLONG(uint32_t value, bool isSigned, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status, int scale, int precision);
ConvResult ConvertFLOAT(float value, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* octetLength,
                        Status& status, int scale, int precision);
ConvResult ConvertDOUBLE(double value, SQLSMALLINT cType, void* target, SQLLEN bufLen, SQLLEN* octetLength,
                         Status& status, int scale, int precision);

// An integer C type (SQL_C_BIT among them): its range, its size in bytes,
// and for the floating range test the exclusive upper bound, exact as a
// double.
struct IntegerRange {
    SQLSMALLINT cType;
    int64_t minimum;
    uint64_t maximum;
    int size;
    double upperExclusive;
};
// The range of an integer C type; null for any other type.
const IntegerRange* IntegerCType(SQLSMALLINT cType);

// ---------------------------------------------------------------------------
// Direct values: an element that the general converters would copy as it is
// (or widen, or read as plain number text) and for which they could report
// nothing. A block of rows goes out this way without the dispatch per value;
// whatever is declined goes to the general converters, which give the same
// bytes and every warning and error.
enum class DirectKind : uint8_t {
    None,
    Integer,        // 8-, 16- and 32-bit elements to integer C types, in range
    IntegerChar,    // the same to SQL_C_CHAR, the text with its terminator within the buffer
    IntegerWChar,   // the same to SQL_C_WCHAR
    Float,          // float to SQL_C_FLOAT
    FloatToDouble,  // float to SQL_C_DOUBLE
    Double,         // double to SQL_C_DOUBLE
    Date,           // to SQL_C_DATE, SQL_C_TYPE_DATE
    Time,           // to SQL_C_TIME, SQL_C_TYPE_TIME
    Timestamp,      // to SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP
    TextInteger,    // 8-bit text of an integer ("-123") to integer C types, in range
    TextNumeric,    // 8-bit plain decimal text to SQL_C_NUMERIC, no digit dropped
    TextChar,       // 8-bit text to SQL_C_CHAR, with its terminator within the buffer
    WideTextChar,   // UTF-16 text all in ASCII to SQL_C_CHAR, with its terminator within the buffer
    DoubleChar,     // double to SQL_C_CHAR, its whole text with the terminator within the buffer
    TimestampChar,  // timestamp to SQL_C_CHAR, the same (the plan's columnScale fraction digits)
};
struct DirectPlan;
// The way of one kind, for one value (ConvertDirect).
using DirectPut = bool (*)(const DirectPlan& plan, const ColumnBuffer& column, int32_t row, int scale,
                           int precision, void* target, SQLLEN* octetLength);
// How a column's values go out directly, settled once for the column.
struct DirectPlan {
    DirectKind kind = DirectKind::None;
    const IntegerRange* range = nullptr;  // the target of Integer and TextInteger
    SQLLEN bufferLength = 0;              // the application's buffer, for text
    int columnScale = 0;                  // the result column's scale, for TimestampChar
    DirectPut put = nullptr;              // the way of `kind`; null for None
};
// What a column of `bindType` and `columnScale` read as `cType` into
// buffers of `bufferLength` bytes can take directly.
DirectPlan DirectPlanOf(uint32_t bindType, SQLSMALLINT cType, SQLLEN bufferLength, int columnScale);
// Writes the value of `row` (not NULL) to `target` and its length to
// `octetLength` (may be null) as the general converter would; false, with
// nothing written, when that converter must take it. scale and precision are
// the application's for SQL_C_NUMERIC. In line: a loop of reads calls the
// kind's way straight from the plan.
inline bool ConvertDirect(const DirectPlan& plan, const ColumnBuffer& column, int32_t row, int scale,
                          int precision, void* target, SQLLEN* octetLength) {
    return plan.put != nullptr && plan.put(plan, column, row, scale, precision, target, octetLength);
}
// Where the values of a column of rows go: row `from`'s value, length and
// indicator at these addresses (length and indicator may be null), each
// next row a stride further on.
struct DirectTargets {
    char* value;
    int64_t valueStride;
    SQLLEN* octetLength;
    SQLLEN* indicator;
    int64_t lengthStride;
};
// ConvertDirect for rows [from, to) of `column` whose `wanted` flag (indexed
// from `from`) is set; a value that goes out also sets its indicator to 0
// (unless that is its length) and done[row - from]. A NULL with an indicator
// to take it sets that to SQL_NULL_DATA and done. Nothing is written for the
// others, which are left to the general converters.
void ConvertDirectRows(const DirectPlan& plan, const ColumnBuffer& column, int32_t from, int32_t to,
                       int scale, int precision, const DirectTargets& targets, const uint8_t* wanted,
                       uint8_t* done);

// Rounds to the nearest value at `scale` (01S07 when digits are dropped);
// 22003 beyond 38 digits or when the whole part has more digits than a
// nonzero precision. precision 0: 15, raised to what the value needs.
ConvResult DoubleToNumeric(double x, SQL_NUMERIC_STRUCT* out, int scale, int precision, Status& status);

// "%.*g" without the locale; returns the text length. `buf` holds 315 bytes.
inline constexpr size_t kFormatDoubleSize = 315;
size_t FormatDouble(char* buf, double x, int digits);
// Removes a final "." in place.
void TrimTrailingPoint(char* text);
double IntPower(double x, int n);

// ---------------------------------------------------------------------------
// Date, time, timestamp and binary sources (bind types 11-14, 16, 21-23).
// A time read as a timestamp takes today's date (local time).
TIMESTAMP_STRUCT Today();
ConvResult ConvertBINARY(const void* bytes, SQLLEN n, SQLLEN total, SQLSMALLINT cType, void* target,
                         SQLLEN bufLen, SQLLEN* octetLength, Status& status, SQLLEN* consumed = nullptr);
ConvResult ConvertDATE(const DATE_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status);
ConvResult ConvertTIME(const TIME_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                       SQLLEN* octetLength, Status& status);
// `scale` is the column's: the number of fraction digits in text.
ConvResult ConvertTIMESTAMP(const TIMESTAMP_STRUCT& value, SQLSMALLINT cType, void* target, SQLLEN bufLen,
                            SQLLEN* octetLength, int scale, Status& status);

// ---------------------------------------------------------------------------
// Application values to internal values.

// Converts an ODBC date, time or timestamp escape ("{d '...'}", "{t '...'}",
// "{ts '...'}") into a DATE, TIME or TIMESTAMP value in `target`. `length` is
// both the text's length and the room of the target. `sqlType` is 0 (kind
// taken from the escape) or the target's SQL type; a column, when given,
// is retyped to the kind produced. Text that is not such an escape, or a
// target type that is not a date/time type, is copied as it stands.
// 22018 for an escape that is malformed or names no real date or time, 22008
// for a part the target cannot hold (ODBC's C-to-SQL character table).
Status ParseDateTimeEscape(void* target, const char* text, SQLLEN length, ColumnBuffer* column,
                           SQLSMALLINT sqlType);
// The same for UTF-16 text of `length` units. The text copy of a non-escape
// is UTF-8 (at most `length` bytes, whole characters; 22001 when cut).
Status ParseDateTimeEscapeW(void* target, const void* text, SQLLEN length, ColumnBuffer* column,
                            SQLSMALLINT sqlType);

// Writes the first `length` bytes (at most 8) of the double the NUMERIC holds.
void NumericToDouble(void* target, const SQL_NUMERIC_STRUCT& value, size_t length);
// The NUMERIC as exact decimal text ("-123.45"), NUL-terminated; returns its
// length. `cap` of kNumericTextSize always suffices.
inline constexpr size_t kNumericTextSize = 180;
size_t NumericToText(const SQL_NUMERIC_STRUCT& value, char* out, size_t cap);
// 36 characters "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", no terminator.
void GuidToText(char* target, const SQLGUID& guid);
// length / 2 bytes from pairs of hexadecimal digits. 22018 (nothing
// meaningful written) when a character is not a hexadecimal digit or the
// digits are odd in number.
Status HexToBytes(uint8_t* target, const char* text, size_t length);
