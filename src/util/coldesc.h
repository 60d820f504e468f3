// Column descriptors and the column-attribute table: how result columns and
// parameters travel from the JDBC agent to the front end.
//
// Ownership: a ColumnDesc array owns its four text fields (freed by
// `coldesc_free`); a copy handed out duplicates them. ColumnAttr entries of
// kind 0 point at a string that belongs to whoever owns the entry (copied
// entries own a duplicate when copied in mode 2); `colattr_clear` frees it.
// All of these strings and arrays live on the C heap (malloc/free).
#pragma once
#include <cstdint>

#include "util/status.h"

inline constexpr int kColumnDescNameSize = 40;

// Nullability (low four bits of `flags`), updatability (next four bits)
// and the agent's record of the metadata's answers.
enum ColumnDescFlags : uint32_t {
    CD_NULLABILITY_MASK = 0x0F,  // SQL_NO_NULLS 0, SQL_NULLABLE 1, SQL_NULLABLE_UNKNOWN 2
    CD_UPDATABLE_MASK = 0xF0,
    CD_READ_ONLY = 16,
    CD_WRITABLE = 32,
    CD_UPDATABLE_UNKNOWN = 48,
    // What the JDBC driver's metadata answered for the column, read with
    // its description (CD_META_READ set): the agent's own record, which
    // the other layers carry along and never read.
    CD_META_READ = 1u << 8,
    CD_META_READ_ONLY = 1u << 9,
    CD_META_WRITABLE = 1u << 10,
    CD_META_AUTO_INCREMENT = 1u << 11,
    CD_META_CASE_SENSITIVE = 1u << 12,
    CD_META_SEARCHABLE = 1u << 13,
};

struct ColumnDesc {
    char name[kColumnDescNameSize];  // the label cut to 40 bytes; not always NUL-terminated at 40
    char* qualifier;                 // owned texts, NULL when absent; the cursor
    char* owner;                     // library replaces them with the base names
    char* tableName;
    char* columnName;    // the full label as the agent describes it
    int16_t sqlType16;   // ODBC SQL type as first described
    int32_t sqlType;     // ODBC SQL type the driver reports
    uint32_t flags;      // ColumnDescFlags
    int32_t columnSize;  // precision or length
    int16_t scale;       // decimal digits
    int32_t displaySize;
    uint32_t bindType;  // BindType of the column's values in a row buffer
    uint32_t bindSize;  // declared size handed to rb_type_width
};

// A zeroed array of n descriptors (n taken as u16; 0 allocates 1); NULL when
// out of memory.
ColumnDesc* coldesc_alloc(int n);
// Frees the four texts of the first n descriptors (n taken as u16) and the array.
void coldesc_free(ColumnDesc* array, int n);
// A new array of n descriptors with all four texts duplicated; NULL when out
// of memory (nothing is left allocated).
ColumnDesc* coldesc_copy(const ColumnDesc* array, int n);

// A pair of owned strings (the agent statement's SQL texts).
struct StrPair {
    char* first;
    char* second;
};
void strpair_free(StrPair* pair);

// The agent's pending message texts.
struct StrList {
    int32_t nativeCode;
    uint32_t count;
    char** strings;  // `count` owned strings
};
void strlist_free(StrList* list);

enum ColumnAttrKind : int16_t {
    CA_TEXT = 0,  // value is a pointer to a NUL-terminated string
    CA_INT = 1,   // 32-bit integer in the low 32 bits
    CA_INT2 = 2,  // 32-bit integer in the low 32 bits
    CA_DOUBLE = 3,
};

union ColumnAttrValue {
    const char* text;
    int32_t integer;
    double number;
    uint64_t raw;
};

struct ColumnAttr {
    uint16_t column;    // 0: the attribute's default for every column
    int16_t attribute;  // attribute id; negative marks a void entry
    int16_t kind;       // ColumnAttrKind
    ColumnAttrValue value;
};
static_assert(sizeof(ColumnAttr) == 16, "entry layout: column, attribute, kind, 8-byte value");

// The attributes of the table that ODBC does not number, answered by the
// cursor library: 1 when the result column is a key column of its table, and
// 1 when the select list computes it.
inline constexpr int16_t kColAttrKeyColumn = 1053;
inline constexpr int16_t kColAttrExpression = 1055;

// The front end's table of a result's column attributes: the entries sorted
// by colattr_key(attribute, column), one entry a key, owning their texts.
// Looked up by binary search: made once a result and read by every
// SQLColAttribute, it takes no allocation per entry.
struct ColumnAttrTable {
    ColumnAttr* entries;  // from malloc; NULL when the result has no table
    int32_t count;
};
inline uint32_t colattr_key(int attribute, int column) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(attribute)) << 16) | static_cast<uint16_t>(column);
}
// Takes over `count` entries of `entries` (an array from malloc whose
// entries own their texts) as the table, sorted by key; of entries with the
// same key the last one stays, the others' texts are freed.
void colattr_table_adopt(ColumnAttrTable* table, ColumnAttr* entries, int count);
// Frees the entries, their texts and the array; the table is empty after.
void colattr_table_free(ColumnAttrTable* table);

// 1 found / 0 not. Looks up (attribute, column), else the attribute's column-0
// default. The entry must carry this attribute, belong to this column or to
// column 0 and not be void; its kind must match an out-argument that is given
// (1 and 2 -> outInteger, 0 -> outText (the table keeps the string), 3 ->
// outDouble), else 0 and nothing is stored. A NULL or empty table answers 0.
int colattr_get(const ColumnAttrTable* table, int attribute, int column, int32_t* outInteger,
                const char** outText, double* outDouble);
int colattr_equal(const ColumnAttr* a, const ColumnAttr* b);
// Copy modes: 2 gives a kind-0 entry its own duplicate of the string.
inline constexpr int kColumnAttrCopyDupText = 2;
Status colattr_compact(int n, const ColumnAttr* entries, int16_t* outCount, ColumnAttr** outArray, int mode);
// Entries kept (copied into `target` when it is given, at most `capacity`).
// Returns -1 when mode 2 cannot duplicate a string (the entries already
// copied own their strings).
int colattr_compact_into(int n, const ColumnAttr* entries, int capacity, ColumnAttr* target, int mode);
// Returns target, or NULL when mode 2 cannot duplicate the string.
ColumnAttr* colattr_copy(ColumnAttr* target, const ColumnAttr* source, int mode);
void colattr_clear(ColumnAttr* entry);
