// The data path's vocabulary: C/SQL type maps, NULL zero values, the reading
// of buffered elements, and the trace hook.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "convert/conv_internal.h"
#include "util/sql_types.h"

// The trace sink shared by every thread. A null sink means tracing is off. SetDataPathTrace stores
// it with release order, and dp::Trace loads it with acquire order.
std::atomic<DataPathTraceFn> g_dataPathTrace{nullptr};

namespace {

// One row per C type. The octets value is the fixed size in bytes. CHAR, WCHAR and BINARY keep 0
// because their length comes from the data.
struct CTypeInfo {
    SQLSMALLINT cType;
    int16_t octets;  // 0: variable length
    const char* name;
};

// One table feeds the octet lengths, the NULL zero sizes and the trace names.
constexpr CTypeInfo kCTypes[] = {
    {SQL_C_CHAR, 0, "SQL_C_CHAR"},
    {SQL_C_NUMERIC, 19, "SQL_C_NUMERIC"},
    {SQL_C_LONG, 4, "SQL_C_LONG"},
    {SQL_C_SHORT, 2, "SQL_C_SHORT"},
    {SQL_C_FLOAT, 4, "SQL_C_FLOAT"},
    {SQL_C_DOUBLE, 8, "SQL_C_DOUBLE"},
    {SQL_C_DATE, 6, "SQL_C_DATE"},
    {SQL_C_TIME, 6, "SQL_C_TIME"},
    {SQL_C_TIMESTAMP, 16, "SQL_C_TIMESTAMP"},
    {SQL_C_TYPE_DATE, 6, "SQL_C_TYPE_DATE"},
    {SQL_C_TYPE_TIME, 6, "SQL_C_TYPE_TIME"},
    {SQL_C_TYPE_TIMESTAMP, 16, "SQL_C_TYPE_TIMESTAMP"},
    {SQL_C_UTINYINT, 1, "SQL_C_UTINYINT"},
    {SQL_C_UBIGINT, 8, "SQL_C_UBIGINT"},
    {SQL_C_STINYINT, 1, "SQL_C_STINYINT"},
    {SQL_C_SBIGINT, 8, "SQL_C_SBIGINT"},
    {SQL_C_ULONG, 4, "SQL_C_ULONG"},
    {SQL_C_USHORT, 2, "SQL_C_USHORT"},
    {SQL_C_SLONG, 4, "SQL_C_SLONG"},
    {SQL_C_SSHORT, 2, "SQL_C_SSHORT"},
    {SQL_C_GUID, 16, "SQL_C_GUID"},
    {SQL_C_WCHAR, 0, "SQL_C_WCHAR"},
    {SQL_C_BIT, 1, "SQL_C_BIT"},
    {SQL_C_TINYINT, 1, "SQL_C_TINYINT"},
    {SQL_C_BINARY, 0, "SQL_C_BINARY"},
};

// Scans the table in order and returns the first match, or nullptr for a C type that is not
// listed.
const CTypeInfo* FindCType(SQLSMALLINT cType) {
    for (const auto& info : kCTypes) {
        if (info.cType == cType) return &info;
    }
    return nullptr;
}

// Copies through memcpy, so `p` may point anywhere inside a row buffer, aligned or not.
template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Passing nullptr turns tracing off again.
void SetDataPathTrace(DataPathTraceFn sink) {
    g_dataPathTrace.store(sink, std::memory_order_release);
}
namespace dp {
// With no sink set, the arguments are never formatted. Lines longer than 511 characters are cut by
// vsnprintf, which still ends them with a NUL.
void Trace(const char* fmt, ...) {
    DataPathTraceFn sink = g_dataPathTrace.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    sink(line);
}

// Either pointer may be null, so a caller can ask for the length alone or for the bytes alone.
void PutFixed(const void* value, int size, void* target, SQLLEN* octetLength) {
    if (octetLength != nullptr) *octetLength = size;
    if (target != nullptr) std::memcpy(target, value, static_cast<size_t>(size));
}
}  // namespace dp

// Uses the ODBC 3 default only when odbcVersion is exactly 3; any other version reads
// defaultCType2. A zero entry means the SQL type code itself is returned.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType, int odbcVersion) {
    const TypeTraits& traits = type_traits(sqlType);
    const int16_t cType = odbcVersion == 3 ? traits.defaultCType3 : traits.defaultCType2;
    return cType != 0 ? cType : sqlType;
}

// Returns 0 both for variable-length types and for unknown ones. For example, SQL_C_NUMERIC gives
// 19 and SQL_C_CHAR gives 0.
int16_t CTypeOctetLength(SQLSMALLINT cType) {
    const CTypeInfo* info = FindCType(cType);
    return info != nullptr ? info->octets : int16_t{0};
}

// Never returns null, so the result can go straight into a trace format.
const char* CTypeName(SQLSMALLINT cType) {
    const CTypeInfo* info = FindCType(cType);
    return info != nullptr ? info->name : "(unknown type)";
}

// Points out->data into the column buffer without copying, except for the long types. Returns
// false for an unhandled bind type and then leaves `out` untouched.
bool ReadElement(const ColumnBuffer& column, int32_t row, ElementValue* out) {
    const uint8_t* e = rb_element(&column, row);
    const size_t width = column.width;
    // A prefixed length never reaches past the element it heads.
    auto prefixed = [&](size_t prefix, size_t length, size_t unit) {
        // When the width is no larger than the prefix, room is 0 rather than wrapping around.
        size_t room = width > prefix ? width - prefix : 0;
        size_t bytes = length * unit;
        out->data = e + prefix;
        // For example, width 10, prefix 2 and a stored length of 20 give room 8, so the length is
        // 8.
        out->length = bytes < room ? bytes : room;
    };
    switch (column.bindType) {
        case BT_CHAR:
        case BT_BINARY:
        case BT_WCHAR:
            // Fixed-width text takes the whole width, padding included.
            out->data = e;
            out->length = width;
            return true;
        case BT_BIT:
        case BT_TINYINT:
        case BT_UTINYINT:
            out->data = e;
            out->length = 1;
            return true;
        case BT_SHORT:
        case BT_USHORT:
            out->data = e;
            out->length = 2;
            return true;
        case BT_LONG:
        case BT_ULONG:
        case BT_FLOAT:
            out->data = e;
            out->length = 4;
            return true;
        case BT_DOUBLE:
            out->data = e;
            out->length = 8;
            return true;
        case BT_DATE:
        case BT_TIME:
            out->data = e;
            out->length = 6;
            return true;
        case BT_TIMESTAMP:
            out->data = e;
            out->length = 16;
            return true;
        case BT_LONGCHAR:
        case BT_LONGBINARY:
        case BT_LONGWCHAR: {
            // The element holds a LongValue that points elsewhere. A null pointer gives length 0
            // whatever length is stored. A BT_LONGWCHAR length counts 2-byte units, so 5 gives 10
            // bytes.
            LongValue lv = Load<LongValue>(e);
            out->data = lv.data;
            out->length = lv.data == nullptr
                              ? 0
                              : static_cast<size_t>(lv.length) * (column.bindType == BT_LONGWCHAR ? 2 : 1);
            return true;
        }
        case BT_STRING:
            out->data = e;
            // An element with no NUL measures its full width.
            out->length = strnlen(reinterpret_cast<const char*>(e), width);
            return true;
        case BT_WSTRING: {
            // An odd trailing byte of the width is never read as a unit.
            const size_t limit = width / 2;
            size_t units = 0;
            // Four units at a time while none of them is zero.
            constexpr uint64_t kLow = 0x0001000100010001ULL, kHigh = 0x8000800080008000ULL;
            for (uint64_t four = 0; units + 4 <= limit; units += 4) {
                std::memcpy(&four, e + 2 * units, sizeof four);
                // This is nonzero exactly when some 16-bit lane is zero. The loop then stops at
                // the start of that group of four.
                if (((four - kLow) & ~four & kHigh) != 0) break;
            }
            while (units < limit && dp::UnitAt(e, units) != 0) ++units;
            out->data = e;
            out->length = 2 * units;
            return true;
        }
        case BT_VARCHAR1:
        case BT_VARBINARY1:
            prefixed(1, e[0], 1);
            return true;
        case BT_VARCHAR2:
        case BT_VARBINARY2:
            prefixed(2, Load<uint16_t>(e), 1);
            return true;
        case BT_VARCHAR4:
        case BT_VARBINARY4:
            *out = ReadPrefixed4(column, row, 1);
            return true;
        case BT_VARWCHAR4:
            *out = ReadPrefixed4(column, row, 2);
            return true;
        // An unknown bind type returns false.
        default:
            return false;
    }
}
