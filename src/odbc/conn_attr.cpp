/*
 * Implements the connection options for both the ODBC 2 calls (SQLSetConnectOption,
 * SQLGetConnectOption) and the ODBC 3 calls (SQLSetConnectAttr, SQLGetConnectAttr). The four Op
 * entry points route each number to ConnSetOption, to ConnReadOption, or to a local case. Values
 * are kept on the ConnRec, in its option word or in owned texts. While connected, they are also
 * passed to the agent through its operation table. Statement options set on a connection become
 * defaults for new statements and are applied to every open statement. Distributed-transaction
 * enlistment is delegated to the dtc_* layer, with the dispenser stored on the connection.
 */
#include "odbc/conn_attr.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_api/agent_codes.h"
#include "odbc/conn_open.h"
#include "odbc/diag.h"
#include "odbc/stmt_attr.h"
#include "odbc/stmt_storage.h"
#include "util/text.h"
#include "xa/dtc_rm.h"

namespace {

// What an ODBC 2 caller's buffer for a text option is taken to hold.
constexpr int kOptionTextSize = SQL_MAX_OPTION_STRING_LENGTH;
// Reported for SQL_PACKET_SIZE whatever was set, since the set path accepts and drops that option.
constexpr int kPacketSize = 4096;

// The quiet-mode window handle is one value for the process.
std::atomic<uintptr_t> g_quietMode{0};

// True only in the connected state; several options are recorded locally but not sent to the agent
// until this holds.
bool Connected(const ConnRec* c) {
    return c->h.state == kConnConnected;
}
// Without an environment the connection is treated as ODBC 3, so ODBC 2-only options are refused.
int OdbcVersion(const ConnRec* c) {
    return c->env != nullptr ? c->env->odbcVersion : 3;
}
const AgentOpTable* Ops(const ConnRec* c) {
    return c->binding.ops;
}

// Records the status on the connection's diagnostics and yields SQL_ERROR, so callers can return
// it directly.
SQLRETURN Fail(ConnRec* c, Status st) {
    SetError(&c->h, st);
    return SQL_ERROR;
}

// Copies the agent's own diagnostics onto the connection first, so they sit alongside the driver's
// status.
SQLRETURN AgentFail(ConnRec* c, Status st) {
    ConnPullAgentErrors(c, nullptr);
    return Fail(c, st);
}

// NotAnswered means the agent has no table or no SetInfo; callers map it differently from the
// agent's own refusals.
Status SetInt(ConnRec* c, uint32_t code, int32_t v) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::NotAnswered;
    return ops->SetInfo(c->agentConn, code, &v);
}

Status SetText(ConnRec* c, uint32_t code, const std::string& text) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::NotAnswered;
    return ops->SetInfo(c->agentConn, code, text.c_str());
}

// Reads a 32-bit value and widens it into *out, which is left unchanged on failure.
Status GetInt(ConnRec* c, uint32_t code, int64_t* out) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    int32_t v = 0;
    int16_t len = 0;
    Status st = ops->GetInfo(c->agentConn, code, &v, sizeof v, &len);
    if (Succeeded(st)) *out = v;
    return st;
}

Status GetText(ConnRec* c, uint32_t code, std::string* out) {
    const AgentOpTable* ops = Ops(c);
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    // The buffer is the ODBC 2 option-text size, so longer agent texts come back cut to that many
    // bytes.
    char buffer[kOptionTextSize] = "";
    int16_t len = 0;
    Status st = ops->GetInfo(c->agentConn, code, buffer, sizeof buffer, &len);
    // Terminates the buffer whatever the agent wrote, so the copy below never reads past it.
    buffer[sizeof buffer - 1] = 0;
    if (Succeeded(st)) *out = buffer;
    return st;
}

// Clamps instead of wrapping: 5000000000 gives INT32_MAX, while 30 stays 30.
int32_t ToInt32(uint64_t v) {
    return v > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

// Driver options that only the agent knows: integers and texts.
bool IsDriverIntSetOption(int o) {
    // The set and get ranges differ: 1207, 1209 and 1210/1211 are readable but not all settable;
    // each option number here is or-ed with kConnIntOption to form the agent code.
    return (o >= 1201 && o <= 1206) || o == 1208 || o == 1210 || o == 1211 || o == 1213 ||
           (o >= 1215 && o <= 1219) || o == 1252 || o == 1253 || (o >= 1255 && o <= 1259) || o == 1262;
}
bool IsDriverIntGetOption(int o) {
    return (o >= 1201 && o <= 1211) || o == 1213 || (o >= 1215 && o <= 1219) || o == 1252 || o == 1253 ||
           (o >= 1255 && o <= 1259) || o == 1262;
}
bool IsDriverTextOption(int o) {
    return o == 1212 || o == 1214 || o == 1254;
}

bool ValidIsolation(uint64_t v) {
    return v == SQL_TXN_READ_UNCOMMITTED || v == SQL_TXN_READ_COMMITTED || v == SQL_TXN_REPEATABLE_READ ||
           v == SQL_TXN_SERIALIZABLE;
}

// The text of a string value: 'W' values are UTF-16 with the length in bytes,
// 'A' values bytes. A NULL value is the empty text. False (with the status)
// for a bad length or no memory.
bool TakeText(SQLPOINTER value, SQLINTEGER length, char mode, std::string* out, Status* st) {
    // Output is cleared first, so a NULL value leaves an empty text and a true result.
    out->clear();
    if (value == nullptr) return true;
    if (length < 0 && length != SQL_NTS) {
        *st = Status::BadLength;
        return false;
    }
    if (mode == 'W') {
        // UTF-16 lengths arrive in bytes and are halved into code units: a length of 10 gives 5
        // units. SQL_NTS passes through so the conversion finds the terminator.
        const int64_t units = length == SQL_NTS ? SQL_NTS : length / 2;
        char* text = utf16n_to_utf8_dup(static_cast<const SQLWCHAR*>(value), units);
        if (text == nullptr) {
            *st = Status::NoMemory;
            return false;
        }
        out->assign(text);
        free(text);
        return true;
    }
    const char* text = static_cast<const char*>(value);
    // Any mode other than 'W' is read as bytes. With an explicit length, strnlen stops at an
    // earlier NUL, so "ab\0cd" with length 5 becomes "ab".
    if (length == SQL_NTS)
        out->assign(text);
    else
        out->assign(text, strnlen(text, static_cast<size_t>(length)));
    return true;
}

// Replaces an owned text with a copy of the value, or with none for NULL.
SQLRETURN StoreText(ConnRec* c, OwnedText* into, SQLPOINTER value, SQLINTEGER length, char mode) {
    // NULL clears the stored text instead of storing an empty one, so readers can tell "unset"
    // from "".
    if (value == nullptr) {
        into->Reset(nullptr);
        return SQL_SUCCESS;
    }
    std::string text;
    Status st = Status::Ok;
    // On any failure the previous text stays in place; Reset runs only after a full copy exists.
    if (!TakeText(value, length, mode, &text, &st)) return Fail(c, st);
    char* copy = strdup(text.c_str());
    if (copy == nullptr) return Fail(c, Status::NoMemory);
    into->Reset(copy);
    return SQL_SUCCESS;
}

// Bounded text output: 'A' bytes, 'W' UTF-16 with the buffer length and the
// out length in bytes. The out length is always the whole text's; a cut text
// reports 01004.
SQLRETURN PutText(ConnRec* c, const std::string& text, SQLPOINTER value, int64_t bufferLength,
                  SQLINTEGER* outLength, char mode) {
    bool cut = false;
    SQLSMALLINT ignored = 0;
    if (mode == 'W') {
        // With no buffer nothing is written and nothing counts as cut, so a NULL value just asks
        // for the length.
        if (value != nullptr)
            cut = TextWasCut(
                utf8_to_utf16_outb(text.c_str(), static_cast<SQLWCHAR*>(value), bufferLength, &ignored));
        // The byte length is twice the UTF-8 character count, whatever the buffer held: "abc"
        // reports 6 even if only part fit.
        if (outLength) *outLength = static_cast<SQLINTEGER>(utf8_char_count(text.c_str(), SQL_NTS) * 2);
    } else {
        if (value != nullptr)
            cut = TextWasCut(s_strcpy_out(text.c_str(), static_cast<char*>(value), bufferLength, &ignored));
        if (outLength) *outLength = static_cast<SQLINTEGER>(text.size());
    }
    if (!cut) return SQL_SUCCESS;
    // Truncation is still a success, with 01004 on the connection.
    SetError(&c->h, Status::Truncated);
    return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SetFlag(ConnRec* c, uint16_t flag, bool on) {
    if (on)
        c->optionWord |= flag;
    else
        c->optionWord &= static_cast<uint16_t>(~flag);
    return SQL_SUCCESS;
}

// A switch the agent is told of while connected, then kept in the option word.
SQLRETURN SetAgentFlag(ConnRec* c, uint32_t code, uint16_t flag, uint64_t value) {
    // Any nonzero value counts as on, so the agent always gets 0 or 1.
    const int32_t on = value != 0 ? 1 : 0;
    if (Connected(c)) {
        // The agent is told before the flag changes, so a refusal leaves the option word as it
        // was.
        Status st = SetInt(c, code, on);
        if (Failed(st)) return AgentFail(c, st);
    }
    return SetFlag(c, flag, on != 0);
}

SQLRETURN SetCurrentCatalog(ConnRec* c, SQLPOINTER value, SQLINTEGER length, char mode) {
    // When not connected the value is neither read nor kept, and the call still succeeds.
    if (!Connected(c)) return SQL_SUCCESS;
    for (const StmtRec* s = c->stmts; s != nullptr; s = s->next)
        if (s->optionFlags & kStmtCursorOpen) return Fail(c, Status::CursorState);
    std::string name;
    Status st = Status::Ok;
    if (!TakeText(value, length, mode, &name, &st)) return Fail(c, st);
    // The agent must accept the catalog before the local copy is replaced, so the two never
    // disagree after a failure.
    st = SetText(c, kInfoCatalogOption, name);
    if (Failed(st)) return AgentFail(c, st);
    char* copy = strdup(name.c_str());
    if (copy == nullptr) return Fail(c, Status::NoMemory);
    c->currentCatalog.Reset(copy);
    return SQL_SUCCESS;
}

// SQL_ATTR_ENLIST_IN_DTC through the distributed-transaction layer.
SQLRETURN EnlistInDtc(ConnRec* c, SQLPOINTER transaction) {
    // ODBC 2 connections and agents without the DTC capability are refused before the connection
    // state is checked.
    if (OdbcVersion(c) == 2 || !(c->capFlags9to14 & kCapDtc)) return Fail(c, Status::NotCapable);
    if (!Connected(c)) return Fail(c, Status::NotConnected);
    if (transaction == nullptr) {
        // A connection in no transaction, and out of the last one's XA
        // mode, has nothing to leave.
        if (!c->dtcEnlisted && c->dtcDispenser == nullptr) return SQL_SUCCESS;
        // While the transaction is undecided the connection's work belongs
        // to it: unenlisting then would carry later work into it too.
        ITransaction* current = nullptr;
        if (dtc_dispenser_undecided(c->dtcDispenser, &current) ||
            dtc_rm_leave(c->dtcDispenser) == kDtcLocalWork)
            return Fail(c, Status::TxnState);
        (void)dtc_release_dispenser(c->dtcDispenser);
        // Clearing both fields returns the connection to plain local transactions.
        c->dtcDispenser = nullptr;
        c->dtcEnlisted = 0;
        return SQL_SUCCESS;
    }
    if (c->dtcEnlisted) {
        // Enlisted means enlisted in a transaction still to be decided: once
        // that one has committed or aborted, the connection joins the next.
        ITransaction* current = nullptr;
        if (dtc_dispenser_undecided(c->dtcDispenser, &current)) {
            if (current == transaction) return SQL_SUCCESS;
            return Fail(c, Status::TxnState);
        }
        // The previous transaction is decided, so the stale enlistment is dropped before joining
        // the new one.
        c->dtcEnlisted = 0;
    }
    // The DTC module is set up lazily here, on the first enlistment that gets this far.
    if (dtc_module_init() != 0) return Fail(c, Status::DtcFailed);
    // Work done on the connection since the last transaction ended stays the
    // connection's until it is committed or rolled back.
    if (dtc_rm_leave(c->dtcDispenser) == kDtcLocalWork) return Fail(c, Status::TxnState);
    if (c->dtcDispenser != nullptr) {
        (void)dtc_release_dispenser(c->dtcDispenser);
        c->dtcDispenser = nullptr;
    }
    // The transaction manager opens the data source again later: every value
    // is written so that it reads back as itself.
    std::string connStr;
    Status st = dtc_build_connect_string(c->dsn, c->user, c->password, &connStr);
    if (Failed(st)) return Fail(c, st);
    void* d = dtc_create_dispenser(static_cast<ITransaction*>(transaction), static_cast<int>(c->agentEnv),
                                   c->agentConn, &c->binding, c, &c->cell->lock, connStr.c_str());
    // The connect string is built from the DSN, user and password, so its bytes are zeroed before
    // the string is freed.
    memset(connStr.data(), 0, connStr.size());
    // A null dispenser yields -1, which reports DtcFailed; the enlist step runs only after the
    // resource manager connects with 0.
    int16_t connected = d != nullptr ? dtc_rm_connect(d) : int16_t{-1};
    if (connected != 0 || dtc_rm_enlist(d) != 0) {
        if (d != nullptr) (void)dtc_release_dispenser(d);
        // Local work not yet committed or rolled back stays the
        // connection's: enlisting would take it out of the application's hands.
        return Fail(c, connected == kDtcLocalWork ? Status::TxnState : Status::DtcFailed);
    }
    // Ownership of the dispenser moves to the connection; it is released on a later unenlist or
    // re-enlist.
    c->dtcDispenser = d;
    c->dtcEnlisted = 1;
    return SQL_SUCCESS;
}

SQLRETURN SetFailover(ConnRec* c, int option, SQLPOINTER value) {
    // Both failover options need a live connection and the failover capability, tested in that
    // order.
    if (!Connected(c)) return Fail(c, Status::Sequence);
    if (!(c->capFlags9to14 & kCapFailover)) return Fail(c, Status::NotCapable);
    if (option == 1281) {
        // Option 1281 only stores the pointer on the connection; the agent is not told.
        c->failoverContext = value;
        return SQL_SUCCESS;
    }
    // For the other option, the agent hears just whether a callback exists, and the pointer is
    // kept only after the agent accepts.
    Status st = SetInt(c, kInfoFailover, value != nullptr ? 1 : 0);
    if (Failed(st)) return AgentFail(c, st);
    c->failoverCallback = reinterpret_cast<FailoverCallback>(value);
    return SQL_SUCCESS;
}

// The core of SQLSetConnectOption and SQLSetConnectAttr. Text values are
// read with `length` (SQL_NTS for the ODBC 2 form).
SQLRETURN ConnSetOption(ConnRec* c, int option, SQLPOINTER value, SQLINTEGER length, char mode) {
    // Integer values arrive inside the pointer argument, so the pointer bits are read as a number.
    const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    // ODBC 2 statement options set on a connection become statement defaults. ODBC 3 callers must
    // set them per statement.
    if (option >= SQL_QUERY_TIMEOUT && option <= SQL_USE_BOOKMARKS && option != SQL_ASYNC_ENABLE) {
        if (OdbcVersion(c) != 2) return Fail(c, Status::NotCapable);
        return ConnSetStmtOption(c, option, v);
    }
    switch (option) {
        case SQL_ASYNC_ENABLE:
            if (OdbcVersion(c) != 2) return Fail(c, Status::NotCapable);
            return SetFlag(c, kConnAsync, v != 0);
        case SQL_ACCESS_MODE:
            return SetAgentFlag(c, kInfoAccessMode, kConnReadOnly, v);
        case SQL_AUTOCOMMIT:
            return SetAgentFlag(c, kInfoAutocommit, kConnAutocommit, v);
        case SQL_LOGIN_TIMEOUT:
            c->loginTimeout = ToInt32(v);
            c->loginTimeoutGiven = 1;
            return SQL_SUCCESS;
        // These options are accepted and dropped; the read side reports fixed values for them.
        case SQL_OPT_TRACE:
        case SQL_OPT_TRACEFILE:
        case SQL_PACKET_SIZE:
            return SQL_SUCCESS;
        case SQL_TRANSLATE_DLL:
            return StoreText(c, &c->translateDll, value, length, mode);
        case SQL_TRANSLATE_OPTION:
            // Narrowed without clamping, unlike the login timeout.
            c->translateOption = static_cast<int32_t>(v);
            return SQL_SUCCESS;
        case SQL_TXN_ISOLATION: {
            // The value is checked before the agent is asked, so a bad level never reaches it.
            if (!ValidIsolation(v)) return Fail(c, Status::AttrValue);
            if (Connected(c)) {
                Status st = SetInt(c, kInfoIsolation, static_cast<int32_t>(v));
                if (Failed(st)) return AgentFail(c, st);
            }
            c->txnIsolation = static_cast<int32_t>(v);
            return SQL_SUCCESS;
        }
        case SQL_CURRENT_QUALIFIER:
            return SetCurrentCatalog(c, value, length, mode);
        case SQL_QUIET_MODE:
            // Stored process-wide, so the last setter on any connection wins for every connection.
            g_quietMode = static_cast<uintptr_t>(v);
            return SQL_SUCCESS;
        case 1051:
            // May only be set before connecting; afterwards it is a sequence error.
            if (Connected(c)) return Fail(c, Status::Sequence);
            return StoreText(c, &c->driverConnStr, value, length, mode);
        case SQL_ATTR_ENLIST_IN_DTC:
            return EnlistInDtc(c, value);
        case 1280:
        case 1281:
            return SetFailover(c, option, value);
        default:
            break;
    }
    if (IsDriverIntSetOption(option) || IsDriverTextOption(option)) {
        // Driver options set before connecting succeed but are not stored, so they have no effect.
        if (!Connected(c)) return SQL_SUCCESS;
        const uint32_t number = static_cast<uint32_t>(option);
        Status st;
        if (IsDriverTextOption(option)) {
            std::string text;
            st = Status::Ok;
            if (!TakeText(value, length, mode, &text, &st)) return Fail(c, st);
            st = SetText(c, kConnTextOption | number, text);
        } else {
            st = SetInt(c, kConnIntOption | number, static_cast<int32_t>(v));
        }
        // An agent that cannot handle the option reports an unknown option type to the
        // application.
        if (st == Status::NotCapable) st = Status::OptionType;
        return Failed(st) ? AgentFail(c, st) : SQLRETURN{SQL_SUCCESS};
    }
    return Fail(c, Status::OptionType);
}

// One option's answer: a number (32 bits unless wide) or a text; `none`
// when nothing is to be written.
struct Answer {
    int64_t number = 0;
    bool wide = false;
    bool isText = false;
    bool none = false;
    std::string text;
};

// Fills *a and returns SQL_SUCCESS, SQL_NO_DATA for an unset translate library, or SQL_ERROR with
// diagnostics. It writes nothing to caller memory.
SQLRETURN ConnReadOption(ConnRec* c, int option, Answer* a) {
    auto num = [a](int64_t n) -> SQLRETURN {
        a->number = n;
        return SQL_SUCCESS;
    };
    auto txt = [a](std::string t) -> SQLRETURN {
        a->isText = true;
        a->text = std::move(t);
        return SQL_SUCCESS;
    };
    switch (option) {
        case SQL_ASYNC_ENABLE:
            return num((c->optionWord & kConnAsync) ? 1 : 0);
        case SQL_ACCESS_MODE:
            return num((c->optionWord & kConnReadOnly) ? 1 : 0);
        case SQL_AUTOCOMMIT:
            return num((c->optionWord & kConnAutocommit) ? 1 : 0);
        case SQL_LOGIN_TIMEOUT:
            return num(c->loginTimeout);
        case SQL_OPT_TRACE:
            return num(0);
        case SQL_OPT_TRACEFILE:
            return txt("");
        case SQL_TRANSLATE_DLL:
            if (c->translateDll.text == nullptr) return SQL_NO_DATA;
            return txt(c->translateDll.text);
        case SQL_TRANSLATE_OPTION:
            return num(c->translateOption);
        case SQL_TXN_ISOLATION:
            return num(c->txnIsolation);
        case SQL_CURRENT_QUALIFIER: {
            std::string name;
            // When not connected, or when there is no agent connection, the catalog reads as empty
            // text and no error is raised.
            if (Connected(c) && c->agentConn != 0) {
                Status st = GetText(c, kInfoCatalogText, &name);
                // Here NotAnswered becomes an option-type error, so an agent without GetInfo
                // reports the catalog as unsupported.
                if (st == Status::NotAnswered) return AgentFail(c, Status::OptionType);
                if (Failed(st)) return AgentFail(c, st);
            }
            return txt(name);
        }
        case SQL_ODBC_CURSORS:
            return num(0);
        case SQL_QUIET_MODE: {
            const auto h = static_cast<intptr_t>(g_quietMode.load());
            // Marked wide so the whole handle is written as SQLULEN; a stored -2 reads back as 0.
            a->wide = true;
            return num(h == -2 ? 0 : h);
        }
        case SQL_PACKET_SIZE:
            return num(kPacketSize);
        default:
            break;
    }
    if (IsDriverIntGetOption(option) || IsDriverTextOption(option)) {
        // Before connecting, driver options report success but leave the caller's buffer
        // untouched.
        if (!Connected(c)) {
            a->none = true;
            return SQL_SUCCESS;
        }
        const uint32_t number = static_cast<uint32_t>(option);
        Status st;
        if (IsDriverTextOption(option)) {
            a->isText = true;
            st = GetText(c, kConnTextOption | number, &a->text);
        } else {
            st = GetInt(c, kConnIntOption | number, &a->number);
        }
        // Reads map NotAnswered to the option-type error, while sets map NotCapable to it.
        if (st == Status::NotAnswered) st = Status::OptionType;
        return Failed(st) ? AgentFail(c, st) : SQLRETURN{SQL_SUCCESS};
    }
    return Fail(c, Status::OptionType);
}

SQLRETURN PutNumber(SQLPOINTER value, const Answer& a) {
    if (value == nullptr) return SQL_SUCCESS;
    // Wide answers fill an SQLULEN, others a 32-bit SQLUINTEGER, so the caller's buffer must match
    // the option.
    if (a.wide)
        *static_cast<SQLULEN*>(value) = static_cast<SQLULEN>(a.number);
    else
        *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(a.number);
    return SQL_SUCCESS;
}

// Orders results by severity. SQL_ERROR and every other non-success code share rank 2, so the
// first statement at that rank is kept.
int Rank(SQLRETURN rc) {
    if (rc == SQL_SUCCESS) return 0;
    if (rc == SQL_SUCCESS_WITH_INFO) return 1;
    return 2;
}

// A statement option's value as the connection keeps it for new statements.
void StoreStmtDefault(ConnRec* c, int option, uint64_t value) {
    ScrollSettings& ss = c->scroll;
    const int32_t v = ToInt32(value);
    switch (option) {
        case SQL_QUERY_TIMEOUT:
            // A value that is negative as a signed number becomes 0: passing all bits set stores
            // 0, not INT32_MAX.
            c->queryTimeout = static_cast<int64_t>(value) < 0 ? 0 : v;
            break;
        case SQL_MAX_ROWS:
            c->maxRows = v;
            break;
        case SQL_NOSCAN:
            c->noScan = value != 0 ? 1 : 0;
            break;
        case SQL_MAX_LENGTH:
            c->maxLength = v;
            break;
        case SQL_BIND_TYPE:
            c->bindType = v;
            break;
        case SQL_CURSOR_TYPE:
            // The requested and current values are both reset, so new statements start from what
            // was asked.
            ss.cursorType = ss.reqCursorType = v;
            ss.flags |= kScsTypeChanged;  // new statements still have to ask the agent for it
            break;
        case SQL_CONCURRENCY:
            ss.concurrency = ss.reqConcurrency = v;
            ss.flags |= kScsTypeChanged;
            break;
        case SQL_KEYSET_SIZE:
            ss.keysetSize = v;
            break;
        case SQL_ROWSET_SIZE:
            // A rowset size of 0 is stored as 1.
            ss.rowsetSize = v == 0 ? 1 : v;
            break;
        case SQL_SIMULATE_CURSOR:
            ss.simulateCursor = v;
            break;
        case SQL_RETRIEVE_DATA:
            ss.retrieveData = v;
            break;
        case SQL_USE_BOOKMARKS:
            ss.useBookmarks = v;
            break;
        default:
            break;
    }
}

}  // namespace

SQLRETURN ConnSetStmtOption(ConnRec* c, int option, uint64_t value) {
    // The value is checked once, before anything changes; a rejected value touches neither the
    // defaults nor any statement.
    if (!StmtOptionValueValid(option, value)) return Fail(c, Status::AttrValue);
    // Defaults are stored before the statements are touched, so new statements get the value even
    // when an open one refuses it.
    StoreStmtDefault(c, option, value);
    SQLRETURN worst = SQL_SUCCESS;
    StmtRec* worstStmt = nullptr;
    for (StmtRec* s = c->stmts; s != nullptr; s = s->next) {
        SQLRETURN rc = StmtSetOption(s, option, value);
        if (Rank(rc) > Rank(worst)) {
            worst = rc;
            worstStmt = s;
        }
    }
    // Only the worst statement's error and messages are copied. With no statements, or all
    // successful, the result is SQL_SUCCESS and nothing is copied.
    if (worstStmt != nullptr) {
        // The application asked the connection: its diagnostic belongs there.
        SetError(&c->h, StatusRow(worstStmt->h.errorCode));
        for (const DiagMessage* m = worstStmt->h.messages; m != nullptr; m = m->next)
            if (m->text != nullptr) PushMessage(&c->h, m->text, m->native);
    }
    return worst;
}

SQLRETURN ConnApplyConnectionTimeout(ConnRec* c) {
    // Any agent success applies the timeout; agents without the capability fall through to the
    // warning below.
    Status st = SetInt(c, kInfoConnectionTimeout, c->connectionTimeout);
    if (Succeeded(st)) return SQL_SUCCESS;
    // Other agent failures are real errors, while "cannot" keeps the stored value and returns a
    // warning.
    if (st != Status::NotCapable && st != Status::NotAnswered) return AgentFail(c, st);
    std::string text = "SQL_ATTR_CONNECTION_TIMEOUT (" + std::to_string(c->connectionTimeout) +
                       " s) is kept but not applied: the JDBC driver offers no network time-out "
                       "(Connection.setNetworkTimeout); SQL_ATTR_QUERY_TIMEOUT limits each statement"
                       "[SQLSTATE:01S02]";
    PushMessage(&c->h, text.c_str(), 0);
    return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN OpSetConnectOption(ConnRec* c, SQLUSMALLINT option, SQLULEN value, char mode) {
    // The ODBC 2 call has no length argument, so text options are read as NUL-terminated.
    return ConnSetOption(c, option, reinterpret_cast<SQLPOINTER>(value), SQL_NTS, mode);
}

SQLRETURN OpGetConnectOption(ConnRec* c, SQLUSMALLINT option, SQLPOINTER value, char mode) {
    Answer answer;
    SQLRETURN rc = ConnReadOption(c, option, &answer);
    // Errors and SQL_NO_DATA pass through unchanged; a none answer or a NULL buffer leaves memory
    // untouched.
    if (rc != SQL_SUCCESS || answer.none || value == nullptr) return rc;
    // The ODBC 2 form has no buffer length: a text never goes past the
    // option-text size the ODBC 2 interface promises.
    if (answer.isText) return PutText(c, answer.text, value, kOptionTextSize, nullptr, mode);
    return PutNumber(value, answer);
}

SQLRETURN OpSetConnectAttr(ConnRec* c, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, char mode) {
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE: {
            // Only the connection's value and the existing statements' flags change; the ODBC 2
            // async bit in the option word is not touched.
            const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
            c->asyncEnable = v;
            for (StmtRec* s = c->stmts; s != nullptr; s = s->next) s->asyncEnable = v != 0 ? 1 : 0;
            return SQL_SUCCESS;
        }
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 10:
        case 11:
        case 12:
        case 14:
        case 1051:
        case SQL_ATTR_ENLIST_IN_DTC:
        case 1280:
        case 1281:
            // These numbers are passed to the shared setter, which decides for each one whether it
            // is a statement default, a local option or an error.
            return ConnSetOption(c, attribute, value, length, mode);
        case SQL_ATTR_CONNECTION_TIMEOUT:
            // The value is stored first, so a timeout set before connecting is kept, and the agent
            // is asked only when connected.
            c->connectionTimeout = ToInt32(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
            return Connected(c) ? ConnApplyConnectionTimeout(c) : SQLRETURN{SQL_SUCCESS};
        case SQL_ATTR_AUTO_IPD:
        case SQL_ATTR_METADATA_ID:
            return Fail(c, Status::NotCapable);
        default:
            // ODBC 3 attributes in this range share their numbers with the ODBC 2 options, so they
            // go through the same setter.
            if (attribute >= SQL_ACCESS_MODE && attribute <= SQL_PACKET_SIZE)
                return ConnSetOption(c, attribute, value, length, mode);
            return Fail(c, Status::OptionType);
    }
}

SQLRETURN OpGetConnectAttr(ConnRec* c, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                           SQLINTEGER* outLength, char mode) {
    switch (attribute) {
        case 0:
            // Returns the connection's statement-default query timeout, and only for ODBC 2
            // callers.
            if (OdbcVersion(c) != 2) return Fail(c, Status::NotCapable);
            if (value) *static_cast<SQLULEN*>(value) = static_cast<SQLULEN>(c->queryTimeout);
            return SQL_SUCCESS;
        case SQL_ATTR_ASYNC_ENABLE:
            if (value) *static_cast<SQLULEN*>(value) = c->asyncEnable;
            return SQL_SUCCESS;
        case SQL_ATTR_TRACEFILE:
        case SQL_ATTR_TRANSLATE_LIB:
        case SQL_ATTR_CURRENT_CATALOG: {
            // A negative buffer length is refused before anything is read.
            if (bufferLength < 0) return Fail(c, Status::BadLength);
            Answer answer;
            SQLRETURN rc = ConnReadOption(c, attribute, &answer);
            // For an unset translate library this returns SQL_NO_DATA without writing to the
            // buffer.
            if (rc != SQL_SUCCESS) return rc;
            return PutText(c, answer.text, value, bufferLength, outLength, mode);
        }
        case SQL_ATTR_ACCESS_MODE:
        case SQL_ATTR_AUTOCOMMIT:
        case SQL_ATTR_LOGIN_TIMEOUT:
        case SQL_ATTR_TRACE:
        case SQL_ATTR_TRANSLATE_OPTION:
        case SQL_ATTR_TXN_ISOLATION:
        case SQL_ATTR_ODBC_CURSORS:
        case SQL_ATTR_QUIET_MODE:
        case SQL_ATTR_PACKET_SIZE: {
            Answer answer;
            SQLRETURN rc = ConnReadOption(c, attribute, &answer);
            // PutNumber picks the width from the answer, so only the quiet-mode handle is written
            // as SQLULEN.
            return rc == SQL_SUCCESS ? PutNumber(value, answer) : rc;
        }
        case SQL_ATTR_CONNECTION_DEAD: {
            // The agent answers from what its connection and statements
            // met, without a round trip to the server.
            Answer answer;
            // A connection that is not connected reports itself dead without asking the agent.
            answer.number = SQL_CD_TRUE;
            // SQL_ATTR_CONNECTION_DEAD falls in the driver integer range, so ConnReadOption takes
            // it to the agent.
            SQLRETURN rc = Connected(c) ? ConnReadOption(c, attribute, &answer) : SQLRETURN{SQL_SUCCESS};
            if (rc != SQL_SUCCESS) return rc;
            if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(answer.number);
            return SQL_SUCCESS;
        }
        case SQL_ATTR_AUTO_IPD:
            // Reads report 0, while setting this attribute is refused as not capable.
            if (value) *static_cast<SQLUINTEGER*>(value) = 0;
            return SQL_SUCCESS;
        case SQL_ATTR_CONNECTION_TIMEOUT:
            if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(c->connectionTimeout);
            return SQL_SUCCESS;
        case SQL_ATTR_METADATA_ID:
            return Fail(c, Status::NotCapable);
        default:
            return Fail(c, Status::OptionType);
    }
}
