// Internal status codes: 0 for success, otherwise a row of the shared error
// table (the front end's and the agent's tables use one numbering). The type
// is a scoped enum so that a status can never silently turn into a bool.
#pragma once

enum class [[nodiscard]] Status : int {
    Ok = 0,
    NotAnswered = 1,      // IM001: operation or code not answered
    General = 15,         // S1000
    NoMemory = 16,        // S1001 "Memory allocation failure"
    Truncated = 19,       // 01004
    NoHandle = 21,        // S1009: a handle that is not found
    Sequence = 22,        // S1010: function sequence error
    NotCapable = 43,      // S1C00 "Driver not capable"
    Syntax = 68,          // 37000
    OptionChanged = 75,   // 01S02 "Option Value Changed"
    HandlesFull = 131,    // S1014
};

constexpr Status StatusRow(int row) { return static_cast<Status>(row); }
constexpr int StatusCode(Status s) { return static_cast<int>(s); }
constexpr bool Failed(Status s) { return s != Status::Ok; }
constexpr bool Succeeded(Status s) { return s == Status::Ok; }
