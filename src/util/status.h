// Internal status codes: 0 for success, otherwise a row of the shared error
// table (the front end's and the agent's tables use one numbering). The type
// is a scoped enum so that a status can never silently turn into a bool.
#pragma once

// Every row of the error table has its name here, generated from the table.
enum class [[nodiscard]] Status : int{
    Ok = 0,
#define TV_ERROR_ROW(code, name, state, message) name = (code),
#include "util/error_rows.def"
#undef TV_ERROR_ROW
};

constexpr Status StatusRow(int row) {
    return static_cast<Status>(row);
}
constexpr int StatusCode(Status s) {
    return static_cast<int>(s);
}
constexpr bool Failed(Status s) {
    return s != Status::Ok;
}
constexpr bool Succeeded(Status s) {
    return s == Status::Ok;
}
