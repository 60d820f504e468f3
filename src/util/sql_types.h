// What the driver derives from a type code, in one table. Descriptor records
// hold ODBC SQL types and C types alike, so the table covers both; the codes
// the two numberings share (1 CHAR, 4 INTEGER, 8 DOUBLE, ...) agree on every
// column. A code the table does not list answers type_traits' unlisted row:
// no length, precision or radix, unsigned, not a valid concise type, its own
// default C type.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

enum class TypeLengthFrom : uint8_t { None, Size, CharLength };
enum class TypePrecisionFrom : uint8_t { None, Size, Scale };

// Length columns that follow the described size instead of a fixed count.
inline constexpr int32_t kLenSize = -1000;        // the size itself
inline constexpr int32_t kLenSizePlus2 = -1001;   // sign and decimal point added
inline constexpr int32_t kLenSizeTimes2 = -1002;  // two bytes for each character
inline constexpr int32_t kLenSizeTimes3 = -1003;  // UTF-8: up to three bytes for each UTF-16 unit

struct TypeTraits {
    int16_t code;
    TypeLengthFrom length;  // SQL_DESC_LENGTH
    int32_t octets;         // SQL_DESC_OCTET_LENGTH: bytes or a kLen* form
    int8_t unitOctets;      // bytes an implementation descriptor counts per UTF-16 unit; 0: the size is bytes
    TypePrecisionFrom precision;  // SQL_DESC_PRECISION
    bool isSigned;                // SQL_DESC_UNSIGNED answers the opposite
    bool exact;                   // SQL_DESC_FIXED_PREC_SCALE when the scale is not 0
    int8_t radix;                 // SQL_DESC_NUM_PREC_RADIX
    int32_t columnLength;         // SQL_COLUMN_LENGTH: bytes, a kLen* form or SQL_NO_TOTAL
    int8_t columnSearchable;      // SQL_COLUMN_SEARCHABLE
    bool caseSensitive;           // SQL_DESC_CASE_SENSITIVE
    int8_t descSearchable;        // SQL_DESC_SEARCHABLE
    bool concise;                 // a valid SQL_DESC_CONCISE_TYPE
    int16_t defaultCType2;        // SQL_C_DEFAULT for an ODBC 2 application; 0: the code itself
    int16_t defaultCType3;        // the same for ODBC 3
};

const TypeTraits& type_traits(int code);

// Bytes of the longest text of `units` UTF-16 units at `perUnit` bytes each:
// 8-bit text is UTF-8 (three bytes for a unit of the Basic Multilingual Plane,
// four for a surrogate pair), wide text UTF-16. Held to what a SQLINTEGER
// length column can carry.
constexpr int64_t text_octets(int64_t units, int perUnit) {
    const int64_t n = units * perUnit;
    return n > INT32_MAX ? int64_t{INT32_MAX} : n;
}

// A length column's value for a described size.
constexpr int64_t type_length(int32_t form, int64_t size) {
    switch (form) {
        case kLenSize:
            return size;
        case kLenSizePlus2:
            return size + 2;
        case kLenSizeTimes2:
            return text_octets(size, 2);
        case kLenSizeTimes3:
            return text_octets(size, 3);
        default:
            return form;
    }
}
