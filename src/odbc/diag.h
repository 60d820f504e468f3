// Diagnostics of front-end handles: the message queues, wording of records
// from queued messages or status codes, ODBC 2 -> 3 SQLSTATE mapping, and the
// SQLError / SQLGetDiagRec / SQLGetDiagField implementations.
#pragma once
#include <string>

#include "odbc/dispatch.h"

// The message queues of all records: held by every change to a queue and by
// the diagnostic calls, which read a record's queue without waiting for its
// connection's lock.
win::CriticalSection& DiagLock();

void PushMessage(RecordHead* h, const char* text, int32_t native);
// A driver status as a queued message (worded from the error table), for
// calls that leave several records.
void PushStatusMessage(RecordHead* h, Status st, const std::string& detail = "");
// Empties a record's queue.
void ClearMessages(RecordHead* h);
// Empties the queue of a record being freed, which no other thread can reach.
void DropMessages(RecordHead* h);
char* PopMessage(RecordHead* h, int32_t* native);  // caller frees
inline void EnvrPushMessage(EnvrRec* r, const char* t, int32_t n) {
    PushMessage(&r->h, t, n);
}
inline void ConnPushMessage(ConnRec* r, const char* t, int32_t n) {
    PushMessage(&r->h, t, n);
}
inline void StmtPushMessage(StmtRec* r, const char* t, int32_t n) {
    PushMessage(&r->h, t, n);
}
inline void DescPushMessage(DescRec* r, const char* t, int32_t n) {
    PushMessage(&r->h, t, n);
}

// Record `n` (1-based) of the queue, or null.
const DiagMessage* GetNthMessage(RecordHead* h, int n, int32_t* native);
// The records SQLGetDiagRec reports: the queue's messages, at least one.
int DiagRecordCount(RecordHead* h);
int MessageCount(RecordHead* h);
// The length of a chain taken off a queue.
int MessageCount(const DiagMessage* chain);
// The queue's messages after its first `keep`, taken off it.
DiagMessage* DetachMessagesAfter(RecordHead* h, int keep);
// Moves `count` messages from the front of *chain (all when count < 0) to
// the end of the queue, each tied to `row` (1-based; 0 none).
void AppendMessagesForRow(RecordHead* h, DiagMessage** chain, int count, int64_t row);
// The same onto any list whose end link is *tail (no queue, no lock): moves
// them, advances *tail and returns how many moved.
int MoveMessagesForRow(DiagMessage** chain, int count, int64_t row, DiagMessage*** tail);
// Moves a chain of messages to the end of the queue as they are.
void AppendMessages(RecordHead* h, DiagMessage* chain);
// Orders the queue by row, records tied to no row first, keeping the order
// within a row.
void SortMessagesByRow(RecordHead* h);
// Puts the first record of SQLSTATE class 08 first: when the connection ended
// during a call, that is what pools and applications must see, whatever
// else failed with it.
void LeadWithLinkLoss(RecordHead* h);
// The SQLSTATE of a queued message: its last "[SQLSTATE:" marker, else S1000.
void MessageState(const DiagMessage* m, char (&state)[6]);
void FreeMessageQueue(DiagMessage* head);
void MapSqlState3(char* state);
int FindFailoverMessage(const DiagMessage* first);

// A handle whose diagnostics are read: exactly one of the four is set.
struct DiagHandle {
    EnvrRec* env = nullptr;
    ConnRec* conn = nullptr;
    StmtRec* stmt = nullptr;
    DescRec* desc = nullptr;
    RecordHead* head() const;
    int OdbcVersion() const;
    ConnRec* Connection() const;
};

SQLRETURN BuildDiagRecord(const DiagHandle& h, char* state, SQLINTEGER* native, char* msg, SQLSMALLINT bufLen,
                          SQLSMALLINT* textLen, int mode);

// Operation implementations (records in the operation table).
// Rec is the record of the called handle: EnvrRec, ConnRec, StmtRec or
// DescRec (SQLError has no descriptor form). Defined in diag.cpp for each.
template <typename Rec>
SQLRETURN OpError(Rec* rec, char* state, SQLINTEGER* native, char* msg, SQLSMALLINT bufLen,
                  SQLSMALLINT* textLen);
template <typename Rec>
SQLRETURN OpGetDiagRec(Rec* rec, SQLSMALLINT recNumber, char* state, SQLINTEGER* native, char* msg,
                       SQLSMALLINT bufLen, SQLSMALLINT* textLen);
template <typename Rec>
SQLRETURN OpGetDiagField(Rec* rec, SQLSMALLINT recNumber, SQLSMALLINT ident, SQLPOINTER value,
                         SQLSMALLINT bufLen, SQLSMALLINT* strLen, char wide);

// The statement row count: the total a parameter array kept, else as the
// agent reports it (kInfoRowCount).
Status StmtQueryRowCount(StmtRec* stmt, int64_t* count);
