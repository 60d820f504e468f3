/*
 * Builds the agent's diagnostic records, keeps them in order and hands them to the caller. Each
 * record is a calloc'd ErrRecord with its own malloc'd SQLSTATE, chained from ErrList::first, and
 * every function that drops records frees both parts. The posting functions clear the list first
 * unless `keep` is set, then append. errAppend and errLead also raise the owning connection's
 * linkLost mark for class 08 states. errTakeTexts turns the chain into formatted strings and
 * empties the list.
 */
#include "agent_api/errlist.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/errtable.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// Returns a malloc'd copy that includes the terminator, or null when malloc fails; the caller
// frees it.
char* DupText(const char* s) {
    size_t n = strlen(s);
    auto* copy = static_cast<char*>(malloc(n + 1));
    if (copy) memcpy(copy, s, n + 1);
    return copy;
}

}  // namespace

// calloc zeroes the record, so a null message leaves "" and `next` and `row` start at 0. The text
// is cut at a UTF-8 boundary to at most kErrMessageMax bytes, so the terminator always fits in the
// 2048-byte array. A null sqlState is stored as "". On allocation failure the partial record is
// freed and null is returned.
ErrRecord* errNewMsg(const char* message, int32_t nativeCode, const char* sqlState) {
    auto* rec = static_cast<ErrRecord*>(calloc(1, sizeof(ErrRecord)));
    if (rec == nullptr) return nullptr;
    rec->sqlState = DupText(sqlState ? sqlState : "");
    if (rec->sqlState == nullptr) {
        free(rec);
        return nullptr;
    }
    if (message != nullptr) {
        size_t n = utf8_cut_length(message, strlen(message), kErrMessageMax);
        memcpy(rec->message, message, n);
        rec->message[n] = '\0';
    }
    rec->nativeCode = nativeCode;
    return rec;
}

// A status that error_row does not know still yields a record, with an empty message and S1000.
ErrRecord* errNewByCode(Status row) {
    const ErrorRow* r = error_row(row);
    if (r == nullptr) return errNewMsg("", 0, "S1000");
    return errNewMsg(r->message, 0, r->state);
}

namespace {

// Class 08: the connection to the database is gone.
bool IsConnectionError(const ErrRecord* record) {
    return record->sqlState != nullptr && strncmp(record->sqlState, "08", 2) == 0;
}

void NoteLinkLost(const ErrList* list, const ErrRecord* record) {
    if (list->linkLost != nullptr && IsConnectionError(record)) *list->linkLost = 1;
}

}  // namespace

// A null record, which is what a failed errNew* call returns, is dropped without effect, so
// callers pass those results straight in. The walk to the tail is linear in the list's length.
void errAppend(ErrList* list, ErrRecord* record) {
    if (list == nullptr || record == nullptr) return;
    NoteLinkLost(list, record);
    ErrRecord** tail = &list->first;
    while (*tail) tail = &(*tail)->next;
    // Cutting `next` keeps a record that was taken from another chain from bringing that chain
    // along.
    record->next = nullptr;
    *tail = record;
}

// Each earlier record gets its own copy of the new state, so errClear can free every record's
// state without freeing one twice. Example: [42000, 08S01] led by HY000 becomes [HY000, HY000,
// HY000].
void errLead(ErrList* list, ErrRecord* record) {
    if (list == nullptr || record == nullptr) return;
    NoteLinkLost(list, record);
    for (ErrRecord* r = list->first; r != nullptr; r = r->next) {
        char* state = DupText(record->sqlState);
        if (state == nullptr) continue;  // out of memory: that record keeps its own
        free(r->sqlState);
        r->sqlState = state;
    }
    record->next = list->first;
    list->first = record;
}

// Only the chain is emptied; `keep` and `linkLost` stay as they were.
void errClear(ErrList* list) {
    if (list == nullptr) return;
    ErrRecord* rec = list->first;
    while (rec) {
        ErrRecord* next = rec->next;
        free(rec->sqlState);
        free(rec);
        rec = next;
    }
    list->first = nullptr;
}

// A null list counts as 0.
int errCount(const ErrList* list) {
    int n = 0;
    for (const ErrRecord* r = list != nullptr ? list->first : nullptr; r != nullptr; r = r->next) ++n;
    return n;
}

bool errConnectionLost(const ErrList* list, int from) {
    return errAnyOfClass(list, from, "08");
}

// `i` counts records from 0, so `from` = 2 skips the first two records, and only the first two
// characters of a state are compared. Example: with [S1000, 08S01], `from` 1 gives true and `from`
// 2 gives false.
bool errAnyOfClass(const ErrList* list, int from, const char* stateClass) {
    int i = 0;
    for (const ErrRecord* r = list != nullptr ? list->first : nullptr; r != nullptr; r = r->next, ++i)
        if (i >= from && r->sqlState != nullptr && strncmp(r->sqlState, stateClass, 2) == 0) return true;
    return false;
}

// After `keep` steps, `link` points at the first record to drop; the tail moves into a temporary
// list with keep 0 and a null linkLost, and errClear frees it. A `keep` of at least the count
// frees nothing; 0 or less frees all.
void errTruncate(ErrList* list, int keep) {
    if (list == nullptr) return;
    ErrRecord** link = &list->first;
    for (int i = 0; i < keep && *link != nullptr; ++i) link = &(*link)->next;
    ErrList rest{0, *link};
    *link = nullptr;
    errClear(&rest);
}

// When allocation fails, the list has still been cleared (unless `keep` is set), but nothing is
// appended.
void errPostCode(ErrList* list, Status row) {
    if (list == nullptr) return;
    if (!list->keep) errClear(list);
    errAppend(list, errNewByCode(row));
}

// The SQLSTATE comes from the status row; the text is the caller's own.
void errPostMsg(ErrList* list, const char* message, Status row) {
    if (list == nullptr) return;
    if (!list->keep) errClear(list);
    const ErrorRow* r = error_row(row);
    errAppend(list, errNewMsg(message, 0, r ? r->state : "S1000"));
}

// The text is formatted into a stack buffer of kErrMessageMax + 1 bytes, so longer text is cut. It
// is logged even when `list` is null.
void errCause(ErrList* list, const char* fmt, ...) {
    char text[kErrMessageMax + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    LOG_AT(LOG_ERROR, "%s", text);
    errPostMsg(list, text, Status::General);
}

void errPostSqlState(Status* status, const char* sqlState, char* message, int32_t nativeCode, ErrList* list) {
    // A missing or empty state becomes S1000.
    if (sqlState == nullptr || *sqlState == '\0') sqlState = "S1000";
    // Control characters would break the single-line diagnostic; UTF-8 bytes
    // of non-ASCII characters are text and stay.
    if (message != nullptr) {
        for (char* p = message; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
    }
    if (list == nullptr) return;
    if (!list->keep) errClear(list);
    errAppend(list, errNewMsg(message, nativeCode, sqlState));
    // Only a status that is still Ok is mapped, so the first failure reported stays.
    if (status == nullptr || *status != Status::Ok) return;
    // The rows up to the failover ones: those and the driver's own rows after
    // them name no Java state.
    for (int row = 0; row < StatusCode(Status::FailoverAborted); ++row) {
        const ErrorRow* r = error_row(row);
        // Comparing 5 characters covers a whole SQLSTATE. The first row with the same state gives
        // the status, and a state matching no row gives General.
        if (strncmp(r->state, sqlState, 5) == 0) {
            *status = StatusRow(r->code);
            return;
        }
    }
    *status = Status::General;
}

// `out` is reset first, so an empty list yields count 0 and null texts. The array has one slot per
// record, and records with an empty message leave their slot null, so `count` includes null
// entries. nativeCode is the first record's.
Status errTakeTexts(ErrList* list, AgentErrors* out) {
    out->texts = nullptr;
    out->count = 0;
    out->nativeCode = 0;
    if (list->first == nullptr) return Status::Ok;
    int32_t count = 0;
    for (ErrRecord* r = list->first; r; r = r->next) ++count;
    auto** texts = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
    if (texts == nullptr) return Status::NoMemory;
    int32_t i = 0;
    for (ErrRecord* r = list->first; r; r = r->next, ++i) {
        if (r->message[0] == '\0') continue;
        // sizeof of the literal counts its 21 characters plus the terminator. Example: message "x"
        // with S1000 needs 1 + 5 + 22 = 28 bytes for the 27 characters of
        // "[Zenquill]x[SQLSTATE:S1000]" and the terminator.
        size_t need = strlen(r->message) + strlen(r->sqlState) + sizeof("[Zenquill][SQLSTATE:]");
        texts[i] = static_cast<char*>(malloc(need));
        // On a failed malloc, the texts made so far are freed and the list keeps its records.
        if (texts[i] == nullptr) {
            for (int32_t k = 0; k < i; ++k) free(texts[k]);
            free(texts);
            return Status::NoMemory;
        }
        snprintf(texts[i], need, "[Zenquill]%s[SQLSTATE:%s]", r->message, r->sqlState);
    }
    out->nativeCode = list->first->nativeCode;
    out->count = count;
    out->texts = texts;
    errClear(list);
    return Status::Ok;
}
