/*
 * Keeps a queue of diagnostic messages on each handle and words its records into the answers of
 * SQLError, SQLGetDiagRec and SQLGetDiagField. A RecordHead holds a singly linked list of
 * DiagMessage nodes and a vector index for lookup by number. The index is rebuilt from the list
 * whenever it is marked stale, and the queue functions work under the process-wide DiagLock. A
 * message's text carries its state in a trailing "[SQLSTATE:" marker. Wording strips that marker,
 * adds the driver prefix and maps the state for ODBC 3, and falls back to the head's error code
 * when no message is queued. SQLError pops records off the front, while the other two select a
 * record by diagRecNumber and leave the queue as it is.
 */
#include "odbc/diag.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "odbc/trace.h"
#include "util/errtable.h"
#include "util/text.h"

namespace {

constexpr const char kPrefix[] = "[Kestrane][ODBC]";
// PushStatusMessage appends this marker with the state after it, and StateOfText reads the state
// back from the last one.
constexpr const char kMarker[] = "[SQLSTATE:";

// Copies a worded text into an 8-bit buffer with ODBC truncation; true when cut.
bool PutText8(const std::string& text, char* out, SQLSMALLINT bufLen) {
    // The text fits when the buffer holds it and its terminator: a 20-character text needs a
    // bufLen of at least 21. A negative bufLen counts as 0.
    if (static_cast<size_t>(bufLen < 0 ? 0 : bufLen) >= text.size() + 1) {
        if (out) memcpy(out, text.c_str(), text.size() + 1);
        return false;
    }
    // Otherwise the text is truncated into the buffer. True is returned even when there is no
    // buffer to write into, so the caller reports truncation.
    if (out != nullptr && bufLen > 0) {
        SQLSMALLINT len = 0;
        (void)s_strcpy_out(text.c_str(), out, bufLen, &len);
    }
    return true;
}

// Lengths are clamped to the SQLSMALLINT range.
SQLSMALLINT Len16(size_t n) {
    return static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
}

// Finds the last "[SQLSTATE:" marker (case-insensitive): the agent appends it
// at the end, so database text that merely contains the marker cannot forge
// the state.
const char* FindLastMarker(const char* text) {
    // Every position is compared, and the last match wins.
    const char* last = nullptr;
    size_t m = sizeof kMarker - 1;
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, kMarker, m) == 0) last = p;
    return last;
}

// S1000 is the state when there is no marker. Up to five characters are taken, stopping at ']' or
// the end: "x[SQLSTATE:42S02]" gives 42S02, and "[SQLSTATE:HY]" gives HY.
void StateOfText(const char* text, char (&state)[6]) {
    strcpy(state, "S1000");
    const char* marker = FindLastMarker(text);
    if (marker == nullptr) return;
    const char* s = marker + sizeof kMarker - 1;
    size_t n = 0;
    while (n < 5 && s[n] != '\0' && s[n] != ']') {
        state[n] = s[n];
        ++n;
    }
    state[n] = '\0';
}

struct Worded {
    std::string message;
    char state[6] = "00000";
    int32_t native = 0;
    bool found = false;
};

// Leading spaces are skipped, and the body ends at the last marker, so the marker never appears in
// the message. For example, "  [Driver]Bad[SQLSTATE:HY000]" becomes the prefix plus "[Driver]Bad",
// with state HY000.
Worded WordMessage(const char* text, int32_t native) {
    Worded w;
    w.found = true;
    w.native = native;
    while (*text == ' ') ++text;
    const char* marker = FindLastMarker(text);
    std::string body = marker ? std::string(text, marker - text) : std::string(text);
    StateOfText(text, w.state);
    w.message = std::string(kPrefix) + body;
    return w;
}

Worded WordCode(int code) {
    Worded w;
    w.found = true;
    // Codes outside 1..kErrorTableLast, and rows with an empty state, get the generic text below
    // with S1000.
    const ErrorRow* row = (code >= 1 && code <= kErrorTableLast) ? error_row(code) : nullptr;
    std::string text;
    if (row != nullptr && row->state[0] != '\0') {
        snprintf(w.state, sizeof w.state, "%s", row->state);
        text = row->message;
    } else {
        strcpy(w.state, "S1000");
        char buf[96];
        snprintf(buf, sizeof buf, "Undefined errorcode (%d).\nPlease install a newer client.", code);
        text = buf;
    }
    w.message = std::string(kPrefix) + "[Driver]" + text;
    return w;
}

// Words the record `n` (mode 2) or the head record (mode 1, consuming).
Worded WordRecord(const DiagHandle& h, int mode) {
    RecordHead* head = h.head();
    // A descriptor's records are always read by number and never consumed.
    if (h.desc != nullptr) mode = 2;
    Worded w;
    if (mode == 1) {
        int32_t native = 0;
        // PopMessage hands over the text, which is freed once it has been worded.
        char* text = PopMessage(head, &native);
        if (text != nullptr) {
            w = WordMessage(text, native);
            free(text);
        }
    } else {
        int32_t native = 0;
        // The record is the one the caller selected in diagRecNumber.
        const DiagMessage* m = GetNthMessage(head, head->diagRecNumber, &native);
        if (m != nullptr) w = WordMessage(m->text ? m->text : "", native);
    }
    // A row that names its ODBC 3 state already is not mapped again.
    bool ownState = false;
    // The error code words a record only when the queue gave none.
    if (!w.found && head->errorCode != 0) {
        w = WordCode(head->errorCode);
        ownState = head->errorCode == StatusCode(Status::DatetimeFieldOverflow);
    } else if (w.found) {
        // The same row worded into a message (a row of a parameter array).
        ownState = w.message.find(error_row(Status::DatetimeFieldOverflow)->message) != std::string::npos;
    }
    // SQLError consumes the error code with the first record.
    if (mode == 1) head->errorCode = 0;
    // ODBC 2 applications keep the states as written; ODBC 3 ones get them mapped, unless the row
    // already names its ODBC 3 state.
    if (w.found && !ownState && h.OdbcVersion() == 3) MapSqlState3(w.state);
    return w;
}

// At most five characters and a terminator are written, so `out` needs room for six.
void PutState(char* out, const char* state) {
    if (out == nullptr) return;
    size_t n = strnlen(state, 5);
    memcpy(out, state, n);
    out[n] = '\0';
}

// The index of a record that has none yet starts stale: the queue's messages
// by number are read from the list on first use.
std::vector<DiagMessage*>& Indexed(RecordHead* h) {
    if (h->index == nullptr) h->index = std::make_unique<DiagIndex>();
    DiagIndex& x = *h->index;
    // A stale index is rebuilt by walking the whole list.
    if (!x.current) {
        x.byNumber.clear();
        for (DiagMessage* m = h->messages; m != nullptr; m = m->next) x.byNumber.push_back(m);
        x.current = true;
    }
    return x.byNumber;
}

// The link that ends the queue, where messages are appended.
DiagMessage** TailLink(RecordHead* h) {
    std::vector<DiagMessage*>& v = Indexed(h);
    // The empty index stands for an empty list, whose tail link is the head pointer itself.
    // Otherwise the tail is the last indexed node's next, which relies on the index matching the
    // list.
    return v.empty() ? &h->messages : &v.back()->next;
}

}  // namespace

win::CriticalSection& DiagLock() {
    static win::CriticalSection lock;
    return lock;
}

void ClearMessages(RecordHead* h) {
    // Most calls find the queue empty; only a queue with messages needs the lock.
    if (h->messages == nullptr) return;
    std::lock_guard<win::CriticalSection> g(DiagLock());
    DropMessages(h);
}

// The index is left empty and current, so the next lookup needs no rebuild. No lock is taken here;
// ClearMessages calls this with DiagLock held.
void DropMessages(RecordHead* h) {
    FreeMessageQueue(h->messages);
    h->messages = nullptr;
    if (h->index != nullptr) {
        h->index->byNumber.clear();
        h->index->current = true;
    }
}

void PushMessage(RecordHead* h, const char* text, int32_t native) {
    // calloc leaves `next` null and rowNumber 0, which SQL_DIAG_ROW_NUMBER reports as unknown.
    auto* node = static_cast<DiagMessage*>(calloc(1, sizeof(DiagMessage)));
    // When memory runs out the message is dropped and nothing is reported.
    if (node == nullptr) return;
    node->text = strdup(text ? text : "");
    if (node->text == nullptr) {
        free(node);
        return;
    }
    node->native = native;
    std::lock_guard<win::CriticalSection> g(DiagLock());
    *TailLink(h) = node;
    // TailLink has just built the index, so it exists here. Appending to both the list and the
    // index keeps them in step.
    h->index->byNumber.push_back(node);
}

void PushStatusMessage(RecordHead* h, Status st, const std::string& detail) {
    const ErrorRow* row = error_row(st);
    if (row == nullptr) return;
    // The state is appended after the marker so StateOfText can read it back. A status with no
    // table row queues nothing.
    std::string text = std::string("[Driver]") + row->message + detail + kMarker + row->state + "]";
    PushMessage(h, text.c_str(), 0);
}

// The caller owns the returned text and releases it with free.
char* PopMessage(RecordHead* h, int32_t* native) {
    std::lock_guard<win::CriticalSection> g(DiagLock());
    DiagMessage* node = h->messages;
    if (node == nullptr) return nullptr;
    h->messages = node->next;
    // SQLError takes records off the front one by one and looks none up.
    if (h->index != nullptr) h->index->current = false;
    if (native) *native = node->native;
    char* text = node->text;
    free(node);
    return text;
}

// `n` counts from 1. The node returned stays owned by the queue.
const DiagMessage* GetNthMessage(RecordHead* h, int n, int32_t* native) {
    std::lock_guard<win::CriticalSection> g(DiagLock());
    if (h->messages == nullptr) return nullptr;
    const std::vector<DiagMessage*>& v = Indexed(h);
    if (n < 1 || static_cast<size_t>(n) > v.size()) return nullptr;
    const DiagMessage* m = v[static_cast<size_t>(n) - 1];
    if (native) *native = m->native;
    return m;
}

// The count is never below 1, so record 1 always passes the count checks and can be worded from
// the error code alone.
int DiagRecordCount(RecordHead* h) {
    const int n = MessageCount(h);
    return n < 1 ? 1 : n;
}

int MessageCount(RecordHead* h) {
    std::lock_guard<win::CriticalSection> g(DiagLock());
    return h->messages == nullptr ? 0 : static_cast<int>(Indexed(h).size());
}

// Counts a chain that is detached from any queue, taking no lock.
int MessageCount(const DiagMessage* chain) {
    int n = 0;
    for (const DiagMessage* m = chain; m; m = m->next) ++n;
    return n;
}

// The first `keep` messages stay, and the rest come back as a chain the caller owns, with the
// index cut to match. With 5 messages and keep 2, messages 3 to 5 are returned and 2 remain. A
// keep of at least the count returns nothing.
DiagMessage* DetachMessagesAfter(RecordHead* h, int keep) {
    std::lock_guard<win::CriticalSection> g(DiagLock());
    if (h->messages == nullptr) return nullptr;
    std::vector<DiagMessage*>& v = Indexed(h);
    if (keep < 0) keep = 0;
    if (static_cast<size_t>(keep) >= v.size()) return nullptr;
    DiagMessage** link = keep == 0 ? &h->messages : &v[static_cast<size_t>(keep) - 1]->next;
    DiagMessage* rest = *link;
    *link = nullptr;
    v.resize(static_cast<size_t>(keep));
    return rest;
}

// Moves up to `count` messages off the front of `chain`, or all of them when count is negative,
// and stamps each with `row`. Each message is linked at *tail, *tail is advanced to the new end,
// and the number moved is returned.
int MoveMessagesForRow(DiagMessage** chain, int count, int64_t row, DiagMessage*** tail) {
    int n = 0;
    for (; (count < 0 || n < count) && *chain != nullptr; ++n) {
        DiagMessage* m = *chain;
        *chain = m->next;
        m->next = nullptr;
        m->rowNumber = row;
        **tail = m;
        *tail = &m->next;
    }
    return n;
}

void AppendMessagesForRow(RecordHead* h, DiagMessage** chain, int count, int64_t row) {
    if (*chain == nullptr || count == 0) return;
    std::lock_guard<win::CriticalSection> g(DiagLock());
    DiagMessage** tail = TailLink(h);
    DiagMessage** first = tail;
    (void)MoveMessagesForRow(chain, count, row, &tail);
    // `first` still names the old tail link, which now holds the first moved node, so the index is
    // extended from there.
    for (DiagMessage* m = *first; m != nullptr; m = m->next) h->index->byNumber.push_back(m);
}

// The whole chain becomes part of the queue, which then owns it.
void AppendMessages(RecordHead* h, DiagMessage* chain) {
    if (chain == nullptr) return;
    std::lock_guard<win::CriticalSection> g(DiagLock());
    *TailLink(h) = chain;
    for (DiagMessage* m = chain; m != nullptr; m = m->next) h->index->byNumber.push_back(m);
}

namespace {

// The list relinked in the index's order.
void Relink(RecordHead* h, const std::vector<DiagMessage*>& nodes) {
    // Rebuilds the `next` links in vector order and ends the list with null.
    DiagMessage** link = &h->messages;
    for (DiagMessage* m : nodes) {
        *link = m;
        link = &m->next;
    }
    *link = nullptr;
}

}  // namespace

void SortMessagesByRow(RecordHead* h) {
    // Arrays of many failed rows leave long queues: a stable sort of the
    // index, and the list relinked in its order.
    std::lock_guard<win::CriticalSection> g(DiagLock());
    if (h->messages == nullptr) return;
    std::vector<DiagMessage*>& nodes = Indexed(h);
    // The stable sort keeps each row's messages in their queued order. Messages with row 0, whose
    // row is unknown, sort first.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const DiagMessage* a, const DiagMessage* b) { return a->rowNumber < b->rowNumber; });
    Relink(h, nodes);
}

void LeadWithLinkLoss(RecordHead* h) {
    std::lock_guard<win::CriticalSection> g(DiagLock());
    if (h->messages == nullptr) return;
    std::vector<DiagMessage*>& nodes = Indexed(h);
    const auto lost = std::find_if(nodes.begin(), nodes.end(), [](const DiagMessage* m) {
        char state[6];
        MessageState(m, state);
        return state[0] == '0' && state[1] == '8';
    });
    // Nothing moves when the first connection-class (08) message is already at the front or there
    // is none.
    if (lost == nodes.begin() || lost == nodes.end()) return;
    // Only that one message moves to the front, and the rest keep their order: [A, B, L, C]
    // becomes [L, A, B, C].
    std::rotate(nodes.begin(), lost, lost + 1);
    Relink(h, nodes);
}

void MessageState(const DiagMessage* m, char (&state)[6]) {
    // A missing node or text reads as S1000.
    StateOfText(m != nullptr && m->text != nullptr ? m->text : "", state);
}

void FreeMessageQueue(DiagMessage* head) {
    while (head) {
        DiagMessage* next = head->next;
        free(head->text);
        free(head);
        head = next;
    }
}

void MapSqlState3(char* s) {
    struct Pair {
        const char* from;
        const char* to;
    };
    // 22003 (numeric value out of range) and 24000 (invalid cursor state)
    // keep their meaning in ODBC 3 and are not mapped: HY019 and 07005 name
    // other conditions there. The S1 states ODBC 3 has no HY twin for take
    // the state ODBC 3 gives the condition: an invalid scale is HY104, data
    // still owed to a statement is a sequence error, and a table type is an
    // argument value.
    static const Pair kMap[] = {{"S1002", "07009"}, {"S1093", "07009"}, {"01S03", "01001"},
                                {"01S04", "01001"}, {"22008", "22007"}, {"22005", "22018"},
                                {"37000", "42000"}, {"70100", "HY018"}, {"07001", "07002"},
                                {"S1094", "HY104"}, {"S1DE0", "HY010"}, {"S1102", "HY009"}};
    // Table entries take precedence over the prefix rules below, so S1094 becomes HY104 rather
    // than HY094. Matches compare exactly five characters.
    for (const auto& p : kMap) {
        if (strncmp(s, p.from, 5) == 0) {
            memcpy(s, p.to, 5);
            return;
        }
    }
    // For example, S1000 becomes HY000 and S0002 becomes 42S02; any other state is left as it is.
    if (s[0] == 'S' && s[1] == '1') {
        s[0] = 'H';
        s[1] = 'Y';
    } else if (s[0] == 'S' && s[1] == '0' && s[2] == '0') {
        s[0] = '4';
        s[1] = '2';
        s[2] = 'S';
    }
}

// Each message is checked for the "failover done" text before the "aborted" text. The first
// message that matches decides the code, and 0 means neither was found.
int FindFailoverMessage(const DiagMessage* first) {
    const ErrorRow* done = error_row(Status::FailoverDone);
    const ErrorRow* aborted = error_row(Status::FailoverAborted);
    for (const DiagMessage* m = first; m; m = m->next) {
        if (m->text == nullptr) continue;
        if (strstr(m->text, done->message)) return StatusCode(Status::FailoverDone);
        if (strstr(m->text, aborted->message)) return StatusCode(Status::FailoverAborted);
    }
    return 0;
}

// Takes the first handle set, in the order statement, descriptor, connection, environment.
RecordHead* DiagHandle::head() const {
    if (stmt) return &stmt->h;
    if (desc) return &desc->h;
    if (conn) return &conn->h;
    return env ? &env->h : nullptr;
}

ConnRec* DiagHandle::Connection() const {
    if (conn) return conn;
    if (stmt) return stmt->conn;
    if (desc) return DescConnection(desc);
    return nullptr;
}

int DiagHandle::OdbcVersion() const {
    if (env) return env->odbcVersion;
    ConnRec* c = Connection();
    // The version is the connection's environment's, or 3 when there is none.
    return (c && c->env) ? c->env->odbcVersion : 3;
}

SQLRETURN BuildDiagRecord(const DiagHandle& h, char* state, SQLINTEGER* native, char* msg, SQLSMALLINT bufLen,
                          SQLSMALLINT* textLen, int mode) {
    // The length is cleared first, so the SQL_NO_DATA path reports 0.
    if (textLen) *textLen = 0;
    Worded w = WordRecord(h, mode);
    // With no record, the message buffer is emptied, the state becomes 00000, the native code
    // becomes 0, and SQL_NO_DATA is returned.
    if (!w.found) {
        if (msg && bufLen > 0) msg[0] = '\0';
        PutState(state, "00000");
        if (native) *native = 0;
        OdbcTrace("returning NO_DATA_FOUND");
        return SQL_NO_DATA;
    }
    bool cut = PutText8(w.message, msg, bufLen);
    if (cut) OdbcTrace("returning SUCCESS_WITH_INFO");
    OdbcTrace("Returning %s", w.message.c_str());
    if (native) *native = w.native;
    PutState(state, w.state);
    // The full length is reported even when the text was cut, clamped to 32767.
    if (textLen) *textLen = Len16(w.message.size());
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

namespace {

// Each Diag sets one pointer and leaves the others null, so head() finds the given handle.
DiagHandle Diag(EnvrRec* env) {
    return {.env = env};
}
DiagHandle Diag(ConnRec* conn) {
    return {.conn = conn};
}
DiagHandle Diag(StmtRec* stmt) {
    return {.stmt = stmt};
}
DiagHandle Diag(DescRec* desc) {
    return {.desc = desc};
}

constexpr int HandleType(const EnvrRec*) {
    return SQL_HANDLE_ENV;
}
constexpr int HandleType(const ConnRec*) {
    return SQL_HANDLE_DBC;
}
constexpr int HandleType(const StmtRec*) {
    return SQL_HANDLE_STMT;
}
constexpr int HandleType(const DescRec*) {
    return SQL_HANDLE_DESC;
}

}  // namespace

// Mode 1 consumes the head record. This is instantiated for environments, connections and
// statements only.
template <typename Rec>
SQLRETURN OpError(Rec* rec, char* state, SQLINTEGER* native, char* msg, SQLSMALLINT bufLen,
                  SQLSMALLINT* textLen) {
    // A negative length leaves no room: nothing is written into the buffer.
    if (bufLen < 0) {
        bufLen = 0;
        msg = nullptr;
    }
    return BuildDiagRecord(Diag(rec), state, native, msg, bufLen, textLen, 1);
}

template <typename Rec>
SQLRETURN OpGetDiagRec(Rec* rec, SQLSMALLINT recNumber, char* state, SQLINTEGER* native, char* msg,
                       SQLSMALLINT bufLen, SQLSMALLINT* textLen) {
    const DiagHandle h = Diag(rec);
    RecordHead* head = h.head();
    // A record past the count is answered before the argument checks, with every output cleared.
    if (recNumber > DiagRecordCount(head)) {
        PutState(state, "00000");
        if (native) *native = 0;
        if (msg && bufLen > 0) msg[0] = '\0';
        if (textLen) *textLen = 0;
        return SQL_NO_DATA;
    }
    // A negative buffer length or a record number below 1 returns SQL_ERROR and posts no
    // diagnostic.
    if (bufLen < 0 || recNumber < 1) return SQL_ERROR;
    // This records the selected number, which WordRecord reads back.
    head->diagRecNumber = static_cast<uint16_t>(recNumber);
    return BuildDiagRecord(h, state, native, msg, bufLen, textLen, 2);
}

// String answers of SQLGetDiagField: 8-bit with byte lengths, or UTF-16 with
// byte lengths (twice the full length in units).
namespace {

// The wide form converts UTF-8 to UTF-16 and reports twice the unit count as the byte length.
// Truncation is reported only when there is a buffer.
SQLRETURN PutDiagString(const char* s, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* strLen, int wide) {
    if (wide == 'W') {
        SQLSMALLINT units = 0;
        TextFit fit = utf8_to_utf16_outb(s, static_cast<SQLWCHAR*>(value), bufLen, &units);
        if (strLen) *strLen = static_cast<SQLSMALLINT>(units * 2);
        return (value != nullptr && TextWasCut(fit)) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    SQLSMALLINT len = 0;
    TextFit fit = s_strcpy_out(s, static_cast<char*>(value), bufLen, &len);
    if (strLen) *strLen = len;
    return (value != nullptr && TextWasCut(fit)) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

template <typename T>
void PutValue(SQLPOINTER p, T v) {
    // With a null pointer, nothing is written.
    if (p) memcpy(p, &v, sizeof v);
}

}  // namespace

template <typename Rec>
SQLRETURN OpGetDiagField(Rec* rec, SQLSMALLINT recNumber, SQLSMALLINT ident, SQLPOINTER value,
                         SQLSMALLINT bufLen, SQLSMALLINT* strLen, char wide) {
    const DiagHandle h = Diag(rec);
    const int handleType = HandleType(rec);
    RecordHead* head = h.head();
    if (head == nullptr || handleType < 1 || handleType > 4) return SQL_INVALID_HANDLE;
    // Record 0 always passes this check, since the count is at least 1.
    if (recNumber > DiagRecordCount(head)) return SQL_NO_DATA;
    bool isStmt = handleType == SQL_HANDLE_STMT;

    if (recNumber == 0) {
        switch (ident) {
            case SQL_DIAG_RETURNCODE:
                // The return code is written nowhere; the call only returns SQL_SUCCESS.
                return SQL_SUCCESS;
            case SQL_DIAG_NUMBER:
                PutValue<SQLINTEGER>(value, DiagRecordCount(head));
                return SQL_SUCCESS;
            case SQL_DIAG_ROW_COUNT:
            case SQL_DIAG_CURSOR_ROW_COUNT: {
                if (!isStmt) return SQL_ERROR;
                // With no output pointer, the row count is never queried.
                if (value == nullptr) return SQL_SUCCESS;
                int64_t count = 0;
                // Reading the row count must not disturb the diagnostics being read.
                Status st = StmtQueryRowCount(h.stmt, &count);
                if (Failed(st)) return SQL_ERROR;
                PutValue<SQLLEN>(value, static_cast<SQLLEN>(count));
                return SQL_SUCCESS;
            }
            case SQL_DIAG_DYNAMIC_FUNCTION:
                if (!isStmt) return SQL_ERROR;
                return PutDiagString(h.stmt->selectFlag ? "SELECT CURSOR" : "", value, bufLen, strLen, wide);
            case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
                if (!isStmt) return SQL_ERROR;
                PutValue<SQLINTEGER>(value, h.stmt->selectFlag ? SQL_DIAG_SELECT_CURSOR : 0);
                return SQL_SUCCESS;
            default:
                return SQL_ERROR;
        }
    }
    if (recNumber < 0) return SQL_ERROR;

    // Per-record fields word the selected record without consuming it.
    head->diagRecNumber = static_cast<uint16_t>(recNumber);
    Worded w = WordRecord(h, 2);
    switch (ident) {
        case SQL_DIAG_SQLSTATE:
            // With no record, SQLSTATE still answers 00000, while the message and origins return
            // SQL_NO_DATA.
            return PutDiagString(w.found ? w.state : "00000", value, bufLen, strLen, wide);
        case SQL_DIAG_NATIVE:
            PutValue<SQLINTEGER>(value, w.native);
            return SQL_SUCCESS;
        case SQL_DIAG_MESSAGE_TEXT:
            if (!w.found) return SQL_NO_DATA;
            return PutDiagString(w.message.c_str(), value, bufLen, strLen, wide);
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN:
            if (!w.found) return SQL_NO_DATA;
            // States of class IM answer "ODBC 3.0" and every other state "ISO 9075".
            return PutDiagString(strncmp(w.state, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075", value, bufLen,
                                 strLen, wide);
        case SQL_DIAG_CONNECTION_NAME:
        case SQL_DIAG_SERVER_NAME: {
            // Environment handles have no connection and answer empty text. Both names give the
            // connection's DSN.
            ConnRec* c = h.env ? nullptr : h.Connection();
            return PutDiagString((c && c->dsn) ? c->dsn : "", value, bufLen, strLen, wide);
        }
        case SQL_DIAG_ROW_NUMBER: {
            if (!isStmt) return SQL_ERROR;
            const DiagMessage* m = GetNthMessage(head, recNumber, nullptr);
            // A row number of 0 means no row was stamped, and is answered as
            // SQL_ROW_NUMBER_UNKNOWN.
            PutValue<SQLLEN>(value, m != nullptr && m->rowNumber > 0 ? static_cast<SQLLEN>(m->rowNumber)
                                                                     : SQL_ROW_NUMBER_UNKNOWN);
            return SQL_SUCCESS;
        }
        case SQL_DIAG_COLUMN_NUMBER:
            if (!isStmt) return SQL_ERROR;
            PutValue<SQLINTEGER>(value, SQL_COLUMN_NUMBER_UNKNOWN);
            return SQL_SUCCESS;
        default:
            // Unknown identifiers write nothing and report success.
            return SQL_SUCCESS;
    }
}

template SQLRETURN OpError(EnvrRec*, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpError(ConnRec*, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpError(StmtRec*, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpGetDiagRec(EnvrRec*, SQLSMALLINT, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpGetDiagRec(ConnRec*, SQLSMALLINT, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpGetDiagRec(StmtRec*, SQLSMALLINT, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpGetDiagRec(DescRec*, SQLSMALLINT, char*, SQLINTEGER*, char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN OpGetDiagField(EnvrRec*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                  char);
template SQLRETURN OpGetDiagField(ConnRec*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                  char);
template SQLRETURN OpGetDiagField(StmtRec*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                  char);
template SQLRETURN OpGetDiagField(DescRec*, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                                  char);

Status StmtQueryRowCount(StmtRec* stmt, int64_t* count) {
    // A row count kept from a parameter array is answered first, without asking the agent.
    if (stmt->arrayRowCountKept) {
        *count = stmt->arrayRowsAffected;
        return Status::Ok;
    }
    const AgentOpTable* ops = stmt->binding ? stmt->binding->ops : nullptr;
    // With no agent operation table or no GetInfo entry, the answer is Status::NotAnswered.
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    int32_t value = 0;
    int16_t len = 0;
    Status st = ops->GetInfo(stmt->agentStmt, kInfoRowCount, &value, sizeof value, &len);
    if (Failed(st)) return st;
    *count = value;
    return Status::Ok;
}
