// The error table shared by the front end (ErrorStateTable) and the agent
// (ErrTable): one numbering, one source (error_rows.def).
#pragma once
#include "util/status.h"

struct ErrorRow {
    const char* state;    // ODBC 2 SQLSTATE, "" for an unused row
    int code;             // equals the row number
    const char* message;  // "" for an unused row
};

constexpr int kErrorTableLast = 186;

// Row `code` (0..186); nullptr outside the table. Unused rows have empty texts.
const ErrorRow* error_row(int code);
inline const ErrorRow* error_row(Status s) {
    return error_row(StatusCode(s));
}
