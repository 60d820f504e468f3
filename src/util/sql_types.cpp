/*
 * Holds one row of descriptor traits per listed type code and answers a lookup by code with one
 * array read. BuildIndex turns the table, at compile time, into a dense array that maps each code
 * from kLowest to kHighest to its row, or to -1 where the table skips a code. type_traits reads
 * that array and answers kUnlisted for -1 or for a code outside the range. Two static_asserts stop
 * the build when a code is listed twice or out of range, or when a nonzero default C type has no
 * concise row.
 */
#include "util/sql_types.h"

#include <array>
#include <iterator>

namespace {

using L = TypeLengthFrom;
using P = TypePrecisionFrom;

// clang-format off
// code, length, octets, unitOctets, precision, isSigned, exact, radix,
// columnLength, columnSearchable, caseSensitive, descSearchable, concise,
// defaultCType2, defaultCType3
constexpr TypeTraits kTypes[] = {
    {SQL_C_UTINYINT, L::Size, 1, 0, P::Size, false, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_UBIGINT, L::Size, 20, 0, P::Size, false, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_STINYINT, L::Size, 1, 0, P::Size, true, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_SBIGINT, L::Size, 20, 0, P::Size, true, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_ULONG, L::Size, 4, 0, P::Size, false, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_USHORT, L::Size, 2, 0, P::Size, false, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_SLONG, L::Size, 4, 0, P::Size, true, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_C_SSHORT, L::Size, 2, 0, P::Size, true, false, 10, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_GUID, L::None, 0, 0, P::None, false, false, 0, 16, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_WLONGVARCHAR, L::None, kLenSize, 2, P::None, false, false, 0, kLenSizeTimes2, SQL_LIKE_ONLY, true, SQL_PRED_BASIC, true, SQL_C_WCHAR, SQL_C_WCHAR},
    {SQL_WVARCHAR, L::CharLength, kLenSize, 2, P::None, false, false, 0, kLenSizeTimes2, SQL_SEARCHABLE, true, SQL_PRED_SEARCHABLE, true, SQL_C_WCHAR, SQL_C_WCHAR},
    {SQL_WCHAR, L::CharLength, kLenSize, 2, P::None, false, false, 0, kLenSizeTimes2, SQL_SEARCHABLE, true, SQL_PRED_SEARCHABLE, true, 0, 0},
    {SQL_BIT, L::Size, 0, 0, P::None, false, false, 0, 1, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_TINYINT, L::Size, 1, 0, P::Size, true, true, 10, 1, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_BIGINT, L::Size, 20, 0, P::Size, true, true, 10, 20, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, SQL_C_CHAR, SQL_C_SBIGINT},
    {SQL_LONGVARBINARY, L::None, kLenSize, 0, P::None, false, false, 0, kLenSize, SQL_UNSEARCHABLE, false, SQL_PRED_NONE, true, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_VARBINARY, L::Size, kLenSize, 0, P::None, false, false, 0, kLenSize, SQL_UNSEARCHABLE, false, SQL_PRED_NONE, true, SQL_C_BINARY, SQL_C_BINARY},
    {SQL_BINARY, L::Size, kLenSize, 0, P::None, false, false, 0, kLenSize, SQL_UNSEARCHABLE, false, SQL_PRED_NONE, true, 0, 0},
    {SQL_LONGVARCHAR, L::None, kLenSize, 3, P::None, false, false, 0, kLenSizeTimes3, SQL_LIKE_ONLY, true, SQL_PRED_BASIC, true, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_CHAR, L::CharLength, kLenSize, 3, P::None, false, false, 0, kLenSizeTimes3, SQL_SEARCHABLE, true, SQL_PRED_SEARCHABLE, true, 0, 0},
    {SQL_NUMERIC, L::Size, kLenSizePlus2, 0, P::Size, true, true, 10, kLenSizePlus2, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_DECIMAL, L::Size, kLenSizePlus2, 0, P::Size, true, true, 10, kLenSizePlus2, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_INTEGER, L::Size, 4, 0, P::Size, true, true, 10, 4, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_SMALLINT, L::Size, 2, 0, P::Size, true, true, 10, 2, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_FLOAT, L::Size, 8, 0, P::Size, true, false, 2, 8, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, SQL_C_DOUBLE, SQL_C_DOUBLE},
    {SQL_REAL, L::Size, 4, 0, P::Size, true, false, 2, 4, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_DOUBLE, L::Size, 8, 0, P::Size, true, false, 2, 8, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_DATE, L::Size, 6, 0, P::None, false, false, 0, 6, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, SQL_C_TYPE_DATE},
    {SQL_TIME, L::Size, 6, 0, P::Scale, false, false, 0, 6, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, SQL_C_TYPE_TIME},
    {SQL_TIMESTAMP, L::Size, 16, 0, P::Scale, false, false, 0, 16, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, SQL_C_TYPE_TIMESTAMP},
    {SQL_VARCHAR, L::CharLength, kLenSize, 3, P::None, false, false, 0, kLenSizeTimes3, SQL_SEARCHABLE, true, SQL_PRED_SEARCHABLE, true, SQL_C_CHAR, SQL_C_CHAR},
    {SQL_TYPE_DATE, L::Size, 6, 0, P::None, false, false, 0, 6, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_TYPE_TIME, L::Size, 6, 0, P::Scale, false, false, 0, 6, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_TYPE_TIMESTAMP, L::Size, 16, 0, P::Scale, false, false, 0, 16, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_DEFAULT, L::None, 0, 0, P::None, false, false, 0, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_YEAR, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_MONTH, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_DAY, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_HOUR, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_MINUTE, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_SECOND, L::Size, 34, 0, P::Scale, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_YEAR_TO_MONTH, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_DAY_TO_HOUR, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_DAY_TO_MINUTE, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_DAY_TO_SECOND, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_HOUR_TO_MINUTE, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_HOUR_TO_SECOND, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
    {SQL_INTERVAL_MINUTE_TO_SECOND, L::Size, 34, 0, P::None, false, false, 0, 28, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, true, 0, 0},
};

// The answer for every code the table lacks. Its code field is 0 rather than the code asked for,
// so a caller cannot read the asked code back from it. Its zero defaults mean, per the header,
// that the code is its own default C type.
constexpr TypeTraits kUnlisted{0, L::None, 0, 0, P::None, false, false, 0, SQL_NO_TOTAL, SQL_ALL_EXCEPT_LIKE, false, SQL_PRED_BASIC, false, 0, 0};
// clang-format on

// Every listed code falls in [kLowest, kHighest]; the lookup is one index.
constexpr int kLowest = SQL_C_UTINYINT;
// SQL_C_UTINYINT is -28 in the ODBC headers and the highest interval code is 113, so the index has
// 142 slots and SQL_INTEGER, code 4, reads slot 32.
constexpr int kHighest = SQL_INTERVAL_MINUTE_TO_SECOND;

// Because the function is constexpr, kIndex is a constant table. It has a slot for every code
// between the two ends, gaps included.
constexpr std::array<int16_t, kHighest - kLowest + 1> BuildIndex() {
    std::array<int16_t, kHighest - kLowest + 1> index{};
    // Gaps must read -1, because a zero-filled slot would point at row 0, the SQL_C_UTINYINT row,
    // and every unlisted code would answer its traits.
    for (auto& i : index) i = -1;
    // Each row writes its position into the slot for its code. If a code were listed twice, the
    // later row would silently win; the check below makes that a build error.
    for (int row = 0; row < static_cast<int>(std::size(kTypes)); ++row)
        index[kTypes[row].code - kLowest] = static_cast<int16_t>(row);
    return index;
}
constexpr auto kIndex = BuildIndex();

// The post-increment yields the earlier count, so a second sighting of a code returns false. The
// range test runs first, so the count array is never indexed out of bounds.
constexpr bool EachCodeOnceInRange() {
    std::array<int, kHighest - kLowest + 1> seen{};
    for (const TypeTraits& t : kTypes) {
        if (t.code < kLowest || t.code > kHighest || seen[t.code - kLowest]++ != 0) return false;
    }
    return true;
}
static_assert(EachCodeOnceInRange(), "a type code listed twice or outside the lookup's range");

// A default C type is a type a descriptor record accepts.
constexpr bool DefaultsAreConcise() {
    for (const TypeTraits& t : kTypes) {
        // Both the ODBC 2 and the ODBC 3 default of each row are checked. For example, the
        // SQL_BIGINT row's ODBC 3 default, SQL_C_SBIGINT, must have a row of its own with concise
        // set.
        for (int c : {int{t.defaultCType2}, int{t.defaultCType3}}) {
            // Zero means the code is its own default, so there is nothing to look up.
            if (c == 0) continue;
            // A default outside the index range has no row, and fails exactly like one that falls
            // in a gap.
            const int row = c < kLowest || c > kHighest ? -1 : kIndex[c - kLowest];
            if (row < 0 || !kTypes[row].concise) return false;
        }
    }
    return true;
}
static_assert(DefaultsAreConcise(), "a default C type the table does not list as a concise type");

}  // namespace

const TypeTraits& type_traits(int code) {
    // Testing the range first means the subtraction below can only yield a slot inside kIndex; a
    // negative or very large code never touches the array.
    if (code < kLowest || code > kHighest) return kUnlisted;
    const int row = kIndex[code - kLowest];
    // A skipped code inside the range finds -1 and also gets kUnlisted, so both paths return a
    // reference to a static object.
    return row < 0 ? kUnlisted : kTypes[row];
}
