/*
 * Builds the error table at compile time from error_rows.def, placing each row at the index of its
 * code, and a static_assert rejects any code outside 1..186 or listed twice; error_row hands out
 * pointers into this constant table.
 */
#include "util/errtable.h"

#include <array>

namespace {

constexpr std::array<ErrorRow, kErrorTableLast + 1> BuildTable() {
    std::array<ErrorRow, kErrorTableLast + 1> t{};
    // Rows that no .def entry names keep their own index as code and empty texts.
    for (int i = 0; i <= kErrorTableLast; ++i) t[i] = ErrorRow{"", i, ""};
#define TV_ERROR_ROW(code, name, state, message) t[code] = ErrorRow{state, code, message};
#include "util/error_rows.def"
#undef TV_ERROR_ROW
    return t;
}

constexpr auto kTable = BuildTable();

// A row listed twice would silently replace the first one's texts.
constexpr bool EachRowOnce() {
    std::array<int, kErrorTableLast + 1> seen{};
#define TV_ERROR_ROW(code, name, state, message) \
    if ((code) <= 0 || (code) > kErrorTableLast || seen[(code)]++ != 0) return false;
#include "util/error_rows.def"
#undef TV_ERROR_ROW
    return true;
}
static_assert(EachRowOnce(), "every error row has one code, inside the table");

}  // namespace

const ErrorRow* error_row(int code) {
    if (code < 0 || code > kErrorTableLast) return nullptr;
    return &kTable[code];
}
