// The agent's diagnostic records: each agent environment, connection and
// statement keeps a list of them; Java exceptions land there through
// CheckException and the front end drains them with DRV_GetErrors.
#pragma once
#include <cstdint>

#include "agent_api/agent_ops.h"
#include "util/status.h"

constexpr int kErrMessageMax = 2047;

struct ErrRecord {
    ErrRecord* next;
    int32_t nativeCode;
    char message[kErrMessageMax + 1];
    char* sqlState;  // heap copy, owned
    int64_t row;     // 1-based rowset row the record belongs to; 0 none
};

struct ErrList {
    int keep;  // 0: every post replaces the list; otherwise posts gather
    ErrRecord* first;
    // The owning connection's mark, set when a record of SQLSTATE class 08
    // (connection exception) is added; null for lists of no connection.
    int32_t* linkLost;
};

ErrRecord* errNewByCode(Status row);
ErrRecord* errNewMsg(const char* message, int32_t nativeCode, const char* sqlState);
void errAppend(ErrList* list, ErrRecord* record);
// Puts `record` first and gives every record after it its SQLSTATE: the
// driver's own account of a failure leads, and the exceptions behind it stay
// as further records. unixODBC orders the records of a failed connect by
// SQLSTATE (highest first), so records of one state keep this order there too.
void errLead(ErrList* list, ErrRecord* record);
void errClear(ErrList* list);
int errCount(const ErrList* list);
// Frees the records after the first `keep`.
void errTruncate(ErrList* list, int keep);
// Whether a record after the first `from` is of class 08: the connection is gone.
bool errConnectionLost(const ErrList* list, int from);
// Whether a record from the `from`-th on has an SQLSTATE of class `stateClass` (two characters).
bool errAnyOfClass(const ErrList* list, int from, const char* stateClass);
void errPostCode(ErrList* list, Status row);
void errPostMsg(ErrList* list, const char* message, Status row);
// Logs a failure that no handle can carry yet (the first open of the
// environment) and posts it to `list` for the application.
void errCause(ErrList* list, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Posts a diagnostic that came from Java; message is changed in place
// (control characters become blanks). A status already set is never changed.
void errPostSqlState(Status* status, const char* sqlState, char* message, int32_t nativeCode, ErrList* list);

// Hands the list's records to the caller as "[Zenquill]%s[SQLSTATE:%s]"
// texts and empties the list; on failure (16) the records stay.
Status errTakeTexts(ErrList* list, AgentErrors* out);
