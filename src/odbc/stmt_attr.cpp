/*
 * Implements the statement's ODBC 2 options and ODBC 3 attributes, both set and get. Most integer
 * values are sent to the agent through its op table under the code kStmtIntOption | option, and
 * are stored on the statement only once the agent accepts them. When the agent answers
 * OptionChanged, ReadBack marks the statement with that status, and ReadOption then reads the
 * substitute from the agent instead of the stored copy. The substitute is stored and the call
 * returns SQL_SUCCESS_WITH_INFO. Attributes that are descriptor header fields are written into the
 * ARD, APD, IPD or IRD, and the two application-descriptor attributes attach a user descriptor or
 * fall back to the implicit one. Getters write each value at the width ODBC 2 or ODBC 3 expects.
 */
#include "odbc/stmt_attr.h"

#include <climits>
#include <mutex>

#include "agent_api/agent_codes.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"

namespace {

// Smallest nonzero SQL_MAX_LENGTH that SetMaxLength sends to the agent: a request of 100 is raised
// to 8192 and reported as changed.
constexpr int64_t kMinMaxLength = 8192;

// Options of the driver range that only the agent knows.
bool IsDriverIntOption(int option) {
    // StmtSetOption sends these integer options straight to the agent, and ReadOption reads them
    // from it. Any number not listed here, and not handled by a case of its own, ends as
    // OptionType.
    switch (option) {
        case 1225:
        case 1227:
        case 1228:
        case 1229:
        case 1250:
        case 1251:
        case 1260:
        case 1261:
        case 1264:
        case 1265:
        case 1268:
        case 1276:
        case 1277:
        case 1278:
            return true;
        default:
            return false;
    }
}
// The one option whose value is text: the set passes a string pointer and the get reads into the
// caller's buffer, both under kStmtTextOption instead of kStmtIntOption.
constexpr int kDriverTextOption = 1226;

// Null when the statement has no agent binding; the Agent helpers then answer NotAnswered without
// calling anything.
const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding ? s->binding->ops : nullptr;
}

// Pulls the agent's pending errors onto the statement first, then fails the statement with `st`.
SQLRETURN AgentFail(StmtRec* s, Status st) {
    StmtPullAgentErrors(s);
    return StmtFail(s, st);
}

// Leaves OptionChanged as the statement's status, which ReadOption reads as "a substitute was just
// given", and returns SQL_SUCCESS_WITH_INFO.
SQLRETURN Changed(StmtRec* s) {
    SetError(&s->h, Status::OptionChanged);
    return SQL_SUCCESS_WITH_INFO;
}

// The agent takes 32-bit values: a larger one is replaced by the largest it
// can hold, and the caller reports the change.
int32_t ToAgentValue(uint64_t v, bool* cut) {
    // Example: 5000000000 exceeds INT32_MAX, so 2147483647 is returned and *cut set. *cut is never
    // cleared here, so callers start it at false.
    if (v > static_cast<uint64_t>(INT32_MAX)) {
        *cut = true;
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// The value is passed by address to SetInfo. With no agent or no SetInfo the result is NotAnswered
// and the statement is not touched.
Status AgentSet(StmtRec* s, uint32_t code, int32_t v) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::NotAnswered;
    return ops->SetInfo(s->agentStmt, code, &v);
}

// Only a 32-bit value is read; it is widened into *out on success, and on failure *out is left as
// the caller set it.
Status AgentGetInt(StmtRec* s, uint32_t code, int64_t* out) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    int32_t v = 0;
    int16_t len = 0;
    Status st = ops->GetInfo(s->agentStmt, code, &v, sizeof v, &len);
    if (Succeeded(st)) *out = v;
    return st;
}

// Reads an option: its value and its ODBC 2 width in bytes. While the
// statement's last status is 75 (a set was just answered with a substitute),
// the values the agent may have changed are asked of the agent.
SQLRETURN ReadOption(StmtRec* s, int option, int64_t* out, int* width) {
    const ScrollSettings& ss = s->scroll;
    // True right after ReadBack set OptionChanged, so the cursor options and max length come from
    // the agent instead of the stored values the failed set did not update.
    const bool substituted = s->h.errorCode == StatusCode(Status::OptionChanged);
    *width = 4;
    // Any failure of the agent read is reported as OptionType, whatever status the agent gave.
    auto fromAgent = [&](uint32_t code) -> SQLRETURN {
        Status st = AgentGetInt(s, code, out);
        if (Succeeded(st)) return SQL_SUCCESS;
        return AgentFail(s, Status::OptionType);
    };
    // Returns the stored scroll setting unless a substitute was just given, in which case the same
    // option is asked of the agent.
    auto scrollOrAgent = [&](int32_t stored) -> SQLRETURN {
        if (substituted) return fromAgent(kStmtIntOption | static_cast<uint32_t>(option));
        *out = stored;
        return SQL_SUCCESS;
    };
    switch (option) {
        // The timeout is always the stored value, even after a substitute: StmtSetOption already
        // stores 0 when the agent substitutes.
        case SQL_QUERY_TIMEOUT:
            *out = s->queryTimeout;
            return SQL_SUCCESS;
        // The max-rows limit is never returned from the stored copy; it is always asked of the
        // agent.
        case SQL_MAX_ROWS:
            *width = 8;
            return fromAgent(kStmtIntOption | SQL_MAX_ROWS);
        case SQL_NOSCAN:
            return fromAgent(kStmtIntOption | SQL_NOSCAN);
        case SQL_MAX_LENGTH:
            *width = 8;
            if (substituted) return fromAgent(kStmtIntOption | SQL_MAX_LENGTH);
            *out = s->maxLength;
            return SQL_SUCCESS;
        case SQL_ASYNC_ENABLE:
            *out = s->asyncEnable;
            return SQL_SUCCESS;
        // The bind type is read through uint32_t, so its low 32 bits are zero-extended into *out.
        case SQL_BIND_TYPE:
            *out = static_cast<uint32_t>(s->bindType);
            return SQL_SUCCESS;
        case SQL_CURSOR_TYPE:
            return scrollOrAgent(ss.cursorType);
        case SQL_CONCURRENCY:
            return scrollOrAgent(ss.concurrency);
        case SQL_KEYSET_SIZE:
            *width = 8;
            return scrollOrAgent(ss.keysetSize);
        case SQL_ROWSET_SIZE:
            // Stored as the agent took it: the agent itself holds the size
            // of the fetch in force, which may be the other rowset size.
            *width = 8;
            *out = s->extendedRowsetSize;
            return SQL_SUCCESS;
        case SQL_SIMULATE_CURSOR:
            return scrollOrAgent(ss.simulateCursor);
        case SQL_RETRIEVE_DATA:
            *out = ss.retrieveData;
            return SQL_SUCCESS;
        case SQL_USE_BOOKMARKS:
            *out = ss.useBookmarks;
            return SQL_SUCCESS;
        // Needs an open cursor and bookmarks not off. The position is 1-based and scs_GetBookmark
        // takes a 0-based index, so position 1 becomes index 0.
        case SQL_GET_BOOKMARK: {
            if (!(s->optionFlags & kStmtCursorOpen)) return StmtFail(s, Status::CursorState);
            if (ss.useBookmarks == SQL_UB_OFF) return StmtFail(s, Status::InvalidNow);
            uint32_t bookmark = 0;
            Status st = scs_GetBookmark(&ss, static_cast<int32_t>(ss.position - 1), &bookmark);
            if (Failed(st)) return StmtFail(s, st);
            *out = bookmark;
            return SQL_SUCCESS;
        }
        // A forward-only cursor reports how many rows have been fetched. Other types ask the
        // scroll settings for the number of the current row, using the same 1-based to 0-based
        // shift as the bookmark case.
        case SQL_ROW_NUMBER: {
            *width = 8;
            if (!(s->optionFlags & kStmtCursorOpen)) return StmtFail(s, Status::CursorState);
            if (ss.cursorType == SQL_CURSOR_FORWARD_ONLY) {
                *out = s->fetchedRows;
                return SQL_SUCCESS;
            }
            int64_t row = 0;
            Status st = scs_GetRowNumber(&ss, static_cast<int32_t>(ss.position - 1), &row);
            if (Failed(st)) return StmtFail(s, st);
            *out = row;
            return SQL_SUCCESS;
        }
        // The statement keeps no copy of these two options; they are read only from the agent.
        case 1048:
        case kStmtOptSerial:
            return fromAgent(kStmtIntOption | static_cast<uint32_t>(option));
        // These three hold what StmtSetOption stored after the agent accepted the set.
        case kStmtOptCompareColumns:
            *out = ss.compareColumns;
            return SQL_SUCCESS;
        case kStmtOptBaseColumns:
            *out = ss.baseColumnInfo;
            return SQL_SUCCESS;
        case kStmtOptKeyColumns:
            *out = ss.keyColumnsListed;
            return SQL_SUCCESS;
        default:
            break;
    }
    // A missing agent (NotAnswered) is reported as OptionType; any other failure keeps the agent's
    // own status.
    if (IsDriverIntOption(option)) {
        Status st = AgentGetInt(s, kStmtIntOption | static_cast<uint32_t>(option), out);
        if (st == Status::NotAnswered) return AgentFail(s, Status::OptionType);
        return Failed(st) ? AgentFail(s, st) : SQLRETURN{SQL_SUCCESS};
    }
    // Any other option number is unknown to both the driver and the agent.
    return StmtFail(s, Status::OptionType);
}

// After the agent answered 75: the value it kept is read back and stored,
// and the change is reported. A failed read-back leaves its own status.
template <typename Store>
SQLRETURN ReadBack(StmtRec* s, int option, Store store) {
    // Set before the read, so that ReadOption takes the agent's substitute instead of returning
    // the stale stored value.
    SetError(&s->h, Status::OptionChanged);
    int64_t v = 0;
    int width = 0;
    // ReadOption has already failed the statement, so the store is skipped and the stored value
    // stays as before.
    if (ReadOption(s, option, &v, &width) != SQL_SUCCESS) return SQL_ERROR;
    store(v);
    return Changed(s);
}

// Cursor options whose refusal by the agent is reported as an option out of range.
template <typename Store>
SQLRETURN SetScrollOption(StmtRec* s, int option, uint64_t value, Store store) {
    // The value is cut to 32 bits. A substitute is read back; any other refusal becomes
    // OptionType; otherwise the value sent is stored, and a cut is reported as changed.
    bool cut = false;
    const int32_t v = ToAgentValue(value, &cut);
    Status st = AgentSet(s, kStmtIntOption | static_cast<uint32_t>(option), v);
    if (st == Status::OptionChanged) return ReadBack(s, option, store);
    if (Failed(st)) return AgentFail(s, Status::OptionType);
    store(v);
    return cut ? Changed(s) : SQLRETURN{SQL_SUCCESS};
}

SQLRETURN SetMaxLength(StmtRec* s, uint64_t value) {
    auto store = [s](int64_t v) { s->maxLength = v; };
    // Without kCapMaxLength on the connection, the limit is forced to 0 without asking the agent,
    // and any nonzero request is reported as changed.
    if (s->conn == nullptr || !(s->conn->capFlags9to14 & kCapMaxLength)) {
        s->maxLength = 0;
        return value != 0 ? Changed(s) : SQLRETURN{SQL_SUCCESS};
    }
    // Only an open result set holds the limit back: a statement that ran an
    // INSERT or an UPDATE has a count, not a cursor.
    if ((s->optionFlags & kStmtCursorOpen) && StmtDescribeColumns(s) != nullptr)
        return StmtFail(s, Status::InvalidNow);
    bool changed = false;
    int32_t v = ToAgentValue(value, &changed);
    // Example: a request of 4096 is raised to kMinMaxLength, so 8192 is sent and stored, with
    // SQL_SUCCESS_WITH_INFO. A request of 0 is sent as 0.
    if (v != 0 && v < kMinMaxLength) {
        v = kMinMaxLength;
        changed = true;
    }
    Status st = AgentSet(s, kStmtIntOption | SQL_MAX_LENGTH, v);
    if (st == Status::OptionChanged) return ReadBack(s, SQL_MAX_LENGTH, store);
    // Other agent failures keep their own status, unlike the cursor options, which report
    // OptionType.
    if (Failed(st)) return AgentFail(s, st);
    store(v);
    return changed ? Changed(s) : SQLRETURN{SQL_SUCCESS};
}

// Rows a fetch block still holds for a forward-only cursor of rowset 1.
bool BlockHasPendingRows(const StmtRec* s) {
    // True only while fetch.next lies between 1 and rowCount-1. With rowCount 10, next 3 gives
    // true; next 0 or next 10 gives false.
    return s->scroll.cursorType == SQL_CURSOR_FORWARD_ONLY && s->scroll.rowsetSize == 1 &&
           ((s->optionFlags & kStmtCursorOpen) != 0) && s->fetch.next != 0 &&
           s->fetch.next < s->fetch.rows.rowCount;
}

// SQL_ROWSET_SIZE: SQLExtendedFetch's rowset, kept apart from the ARD's
// array size. The agent judges the size; it is then told again the size of
// the fetches in force, which SQLExtendedFetch passes it anew when it runs.
SQLRETURN SetRowsetSize(StmtRec* s, uint64_t value) {
    // A size of 0 is taken as 1, here and in SetRowArraySize.
    if (value == 0) value = 1;
    // While such rows are pending, nothing is changed and the agent is not called, yet the result
    // is still SQL_SUCCESS_WITH_INFO.
    if (BlockHasPendingRows(s)) return Changed(s);
    const auto v = static_cast<int32_t>(value);
    int64_t taken = v;
    Status st = AgentSet(s, kStmtIntOption | SQL_ROWSET_SIZE, v);
    if (st == Status::OptionChanged) {
        // The substitute is read back. A failed read, or a size of 0 or less, fails the set with
        // OptionType, and the stored size stays as it was.
        if (Failed(AgentGetInt(s, kStmtIntOption | SQL_ROWSET_SIZE, &taken)) || taken <= 0)
            return AgentFail(s, Status::OptionType);
    } else if (Failed(st)) {
        return AgentFail(s, st);
    }
    s->extendedRowsetSize = static_cast<int32_t>(taken);
    // The agent is told the ARD rowset size again, and the result is ignored. Example:
    // scroll.rowsetSize 10 and a request of 50 store extendedRowsetSize 50, and then 10 is sent
    // back to the agent.
    if (taken != s->scroll.rowsetSize)
        (void)AgentSet(s, kStmtIntOption | SQL_ROWSET_SIZE, s->scroll.rowsetSize);
    return st == Status::OptionChanged ? Changed(s) : SQLRETURN{SQL_SUCCESS};
}

// A header field of one of the statement's descriptors. A refusal is on the
// descriptor; the statement reports it too.
SQLRETURN SetHeaderField(StmtRec* s, DescRec* d, int field, SQLPOINTER value, SQLINTEGER length, char mode) {
    // The descriptor is made as it is written: none means no memory was left.
    if (d == nullptr) return StmtFail(s, Status::NoMemory);
    // The caller's mode goes through unchanged. On SQL_ERROR the descriptor's status, mapped by
    // StatusRow, is copied onto the statement; SQL_SUCCESS_WITH_INFO is returned without that
    // copy.
    SQLRETURN rc = DescSetFieldShared(d, 0, field, value, length, mode);
    if (rc == SQL_ERROR) SetError(&s->h, StatusRow(d->h.errorCode));
    return rc;
}

// SQL_ATTR_ROW_ARRAY_SIZE: the rowset size goes to the agent first, so that
// the cursor library fetches rowsets of the size the ARD then holds.
SQLRETURN SetRowArraySize(StmtRec* s, uint64_t value, char mode) {
    if (value == 0) value = 1;
    // Unlike the ODBC 2 option paths, which cut to INT32_MAX, a size this large is refused
    // outright here.
    if (value > static_cast<uint64_t>(INT32_MAX)) return StmtFail(s, Status::AttrValue);
    bool changed = false;
    const auto v = static_cast<int32_t>(value);
    int64_t rows = v;
    Status st = AgentSet(s, kStmtIntOption | SQL_ROWSET_SIZE, v);
    // After a substitute, the ARD gets the agent's size. The change is reported only when the
    // descriptor write itself returned SQL_SUCCESS; otherwise the write's own result is returned.
    if (st == Status::OptionChanged) {
        Status got = AgentGetInt(s, kStmtIntOption | SQL_ROWSET_SIZE, &rows);
        if (Failed(got)) return AgentFail(s, Status::OptionType);
        changed = true;
    } else if (Failed(st)) {
        return AgentFail(s, st);
    }
    // The size travels in the pointer argument, as SQLSetDescField takes integer header fields.
    SQLRETURN rc = SetHeaderField(s, StmtArd(s), SQL_DESC_ARRAY_SIZE,
                                  reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(rows)), 0, mode);
    if (rc == SQL_SUCCESS && changed) return Changed(s);
    return rc;
}

// SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC. NULL goes back to the
// statement's own implicit descriptor, as ODBC has it.
SQLRETURN AttachDescriptor(StmtRec* s, bool rows, SQLPOINTER value) {
    // The implicit descriptor is fetched even when a handle is given, because the non-user check
    // compares against it. The fetch can create it, so null means no memory.
    DescRec* implicit = StmtImplicitDesc(s, rows ? DK_ARD : DK_APD);
    if (implicit == nullptr) return StmtFail(s, Status::NoMemory);
    DescRec* d = implicit;
    if (value != nullptr) {
        {
            // The handle lookup runs under the handle lock, and the lock is released before the
            // descriptor's own fields are checked.
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            d = LookupDesc(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
        }
        if (d == nullptr) return StmtFail(s, Status::AttrValue);
        Status refusal = Status::Ok;
        // A descriptor that is not user-allocated is accepted only if it is this statement's own
        // implicit one; any other is refused with AutoDesc.
        if (d->allocType != DA_USER) {
            if (d != implicit) refusal = Status::AutoDesc;
        } else if (d->conn != s->conn) {
            refusal = Status::AttrValue;
        } else if (DescHeldByExchange(d)) {
            // Its records are bound for this statement the way a binding
            // call binds them, which is refused while another statement
            // using the descriptor collects values into them: refused
            // before anything changes, not half taken.
            return StmtFail(s, Status::Sequence);
        }
        // The refusal is recorded on the descriptor as well as on the statement.
        if (Failed(refusal)) {
            SetError(&d->h, refusal);
            return StmtFail(s, refusal);
        }
    }
    (rows ? s->ard : s->apd) = d;
    Status st = rows ? DescApplyARD(s, d) : DescApplyAPD(s, d);
    if (Failed(st)) {
        SetError(&d->h, st);
        return StmtFail(s, st);
    }
    return SQL_SUCCESS;
}

SQLRETURN SetCursorSensitivity(StmtRec* s, uint64_t value) {
    // Each clearing of errorCode below also ends the substituted state that ReadOption checks.
    switch (value) {
        case SQL_UNSPECIFIED:
            return SQL_SUCCESS;
        case SQL_INSENSITIVE: {
            // Insensitive means read-only concurrency and a static cursor. A concurrency result
            // other than plain success is returned before the cursor type is set.
            SQLRETURN rc = StmtSetOption(s, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
            if (rc != SQL_SUCCESS) return rc;
            rc = StmtSetOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
            // A substitute for the cursor type is accepted silently: the WITH_INFO is turned into
            // SQL_SUCCESS. Plain success and errors are returned as they are.
            if (rc != SQL_SUCCESS_WITH_INFO) return rc;
            s->h.errorCode = 0;
            return SQL_SUCCESS;
        }
        case SQL_SENSITIVE: {
            // Only a read-only cursor is changed, to SQL_CONCUR_VALUES. If the agent substitutes
            // read-only again, the WITH_INFO reaches the caller.
            if (s->scroll.concurrency != SQL_CONCUR_READ_ONLY) return SQL_SUCCESS;
            SQLRETURN rc = StmtSetOption(s, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
            if (rc != SQL_SUCCESS_WITH_INFO || s->scroll.concurrency == SQL_CONCUR_READ_ONLY) return rc;
            s->h.errorCode = 0;
            return SQL_SUCCESS;
        }
        default:
            return StmtFail(s, Status::AttrValue);
    }
}

SQLRETURN SetCursorScrollable(StmtRec* s, uint64_t value) {
    // Nonscrollable always sets forward-only. Scrollable changes only a forward-only cursor,
    // asking for keyset-driven.
    if (value == SQL_NONSCROLLABLE) return StmtSetOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
    if (value != SQL_SCROLLABLE) return StmtFail(s, Status::AttrValue);
    if (s->scroll.cursorType != SQL_CURSOR_FORWARD_ONLY) return SQL_SUCCESS;
    SQLRETURN rc = StmtSetOption(s, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    // A substitute that is still not forward-only counts as plain success.
    if (rc == SQL_SUCCESS_WITH_INFO && s->scroll.cursorType != SQL_CURSOR_FORWARD_ONLY) {
        s->h.errorCode = 0;
        return SQL_SUCCESS;
    }
    return rc;
}

template <typename T>
SQLRETURN Put(SQLPOINTER value, T v) {
    if (value != nullptr) *static_cast<T*>(value) = v;
    return SQL_SUCCESS;
}

SQLRETURN PutAtWidth(SQLPOINTER value, int64_t v, int width) {
    // Width 8 writes an SQLULEN. Anything else writes an SQLUINTEGER holding the low 32 bits of v.
    if (width == 8) return Put<SQLULEN>(value, static_cast<SQLULEN>(v));
    return Put<SQLUINTEGER>(value, static_cast<SQLUINTEGER>(v));
}

// A descriptor handle asked for: the implicit descriptor is made by the
// asking, so none means no memory was left.
SQLRETURN PutHandle(StmtRec* s, SQLPOINTER value, SQLINTEGER* outLength, const DescRec* d) {
    if (d == nullptr) return StmtFail(s, Status::NoMemory);
    // The length is reported as SQL_IS_POINTER, and the value written is the descriptor's handle
    // number, not the DescRec address.
    if (outLength != nullptr) *outLength = SQL_IS_POINTER;
    return Put<SQLHDESC>(value, reinterpret_cast<SQLHDESC>(static_cast<uintptr_t>(d->h.handle)));
}

}  // namespace

bool StmtOptionValueValid(int option, uint64_t value) {
    // The range checks follow the ODBC constant order, for example cursor types 0 through
    // SQL_CURSOR_STATIC. Options not listed pass, and their own cases check them.
    switch (option) {
        case SQL_CURSOR_TYPE:
            return value <= SQL_CURSOR_STATIC;
        case SQL_CONCURRENCY:
            return value >= SQL_CONCUR_READ_ONLY && value <= SQL_CONCUR_VALUES;
        case SQL_SIMULATE_CURSOR:
            return value <= SQL_SC_UNIQUE;
        case SQL_RETRIEVE_DATA:
            return value <= SQL_RD_ON;
        case SQL_USE_BOOKMARKS:
            return value <= SQL_UB_VARIABLE;
        case SQL_BIND_TYPE:
        case SQL_ROWSET_SIZE:
            // Sizes held in 32 bits: a larger one is refused, never cut.
            return value <= static_cast<uint64_t>(INT32_MAX);
        default:
            return true;
    }
}

SQLRETURN StmtSetOption(StmtRec* s, int option, uint64_t value) {
    if (!StmtOptionValueValid(option, value)) return StmtFail(s, Status::AttrValue);
    ScrollSettings& ss = s->scroll;
    bool cut = false;
    switch (option) {
        case SQL_QUERY_TIMEOUT: {
            const auto requested = static_cast<int64_t>(value);
            // The value is read as signed, so a negative request becomes 0; for example, all bits
            // set reads as -1 and sends 0.
            const int32_t v = requested < 0 ? 0 : ToAgentValue(static_cast<uint64_t>(requested), &cut);
            Status st = AgentSet(s, kStmtIntOption | SQL_QUERY_TIMEOUT, v);
            // If the agent substitutes or cannot set a timeout, 0 is stored, whatever it held.
            if (st == Status::OptionChanged || st == Status::NotCapable) {
                s->queryTimeout = 0;
                return Changed(s);
            }
            if (Failed(st)) return AgentFail(s, st);
            s->queryTimeout = v;
            return cut ? Changed(s) : SQLRETURN{SQL_SUCCESS};
        }
        case SQL_MAX_ROWS: {
            const int32_t v = ToAgentValue(value, &cut);
            Status st = AgentSet(s, kStmtIntOption | SQL_MAX_ROWS, v);
            if (st == Status::OptionChanged)
                return ReadBack(s, SQL_MAX_ROWS, [s](int64_t x) { s->maxRows = x; });
            if (Failed(st)) return AgentFail(s, st);
            s->maxRows = v;
            return cut ? Changed(s) : SQLRETURN{SQL_SUCCESS};
        }
        case SQL_NOSCAN: {
            // Any nonzero value is sent and stored as 1.
            const int32_t v = value != 0 ? 1 : 0;
            Status st = AgentSet(s, kStmtIntOption | SQL_NOSCAN, v);
            if (Failed(st)) return AgentFail(s, st);
            s->noScan = v;
            return SQL_SUCCESS;
        }
        case SQL_MAX_LENGTH:
            return SetMaxLength(s, value);
        case SQL_ASYNC_ENABLE:
            // The async setting is kept only on the statement; the agent is not told.
            s->asyncEnable = value != 0 ? 1 : 0;
            return SQL_SUCCESS;
        case SQL_BIND_TYPE:
            // The ODBC 2 bind type is the ARD's, as SQL_ATTR_ROW_BIND_TYPE is.
            return SetHeaderField(s, StmtArd(s), SQL_DESC_BIND_TYPE,
                                  reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)), 0, 'A');
        case SQL_CURSOR_TYPE:
            // The request is what the agent kept, so that a later prepare
            // does not ask again for what it refused.
            return SetScrollOption(s, option, value, [&ss](int64_t v) {
                ss.cursorType = ss.reqCursorType = static_cast<int32_t>(v);
            });
        case SQL_CONCURRENCY:
            return SetScrollOption(s, option, value, [&ss](int64_t v) {
                ss.concurrency = ss.reqConcurrency = static_cast<int32_t>(v);
            });
        case SQL_KEYSET_SIZE:
            // Also clears askedKeysetSize once the agent has answered.
            return SetScrollOption(s, option, value, [s, &ss](int64_t v) {
                ss.keysetSize = static_cast<int32_t>(v);
                s->askedKeysetSize = 0;
            });
        case SQL_SIMULATE_CURSOR:
            return SetScrollOption(s, option, value,
                                   [&ss](int64_t v) { ss.simulateCursor = static_cast<int32_t>(v); });
        case SQL_ROWSET_SIZE:
            return SetRowsetSize(s, value);
        case SQL_RETRIEVE_DATA: {
            const auto v = static_cast<int32_t>(value);
            // Any agent failure becomes OptionType; the value is stored only on success.
            if (Failed(AgentSet(s, kStmtIntOption | SQL_RETRIEVE_DATA, v)))
                return AgentFail(s, Status::OptionType);
            ss.retrieveData = v;
            return SQL_SUCCESS;
        }
        case SQL_USE_BOOKMARKS: {
            const auto v = static_cast<int32_t>(value);
            // The value is stored before the agent is asked, and the agent's answer is ignored, so
            // this set always succeeds.
            ss.useBookmarks = v;
            // The cursor library keeps bookmarks below; a layer that does not
            // know the option has nothing to keep.
            (void)AgentSet(s, kStmtIntOption | SQL_USE_BOOKMARKS, v);
            return SQL_SUCCESS;
        }
        case kStmtOptCompareColumns: {
            const int32_t v = ToAgentValue(value, &cut);
            Status st = AgentSet(s, kStmtIntOption | kStmtOptCompareColumns, v);
            // On a substitute, the stored value stays as it was and info is returned; a cut to 32
            // bits is not reported.
            if (st == Status::OptionChanged) return Changed(s);
            if (Failed(st)) return AgentFail(s, Status::OptionType);
            ss.compareColumns = v;
            return SQL_SUCCESS;
        }
        case kStmtOptBaseColumns:
        case kStmtOptKeyColumns: {
            // The agent decides whether it takes these; one that does not
            // answers S1C00, which the application sees.
            const int32_t v = ToAgentValue(value, &cut);
            Status st = AgentSet(s, kStmtIntOption | static_cast<uint32_t>(option), v);
            if (Failed(st)) return AgentFail(s, st);
            (option == kStmtOptBaseColumns ? ss.baseColumnInfo : ss.keyColumnsListed) = v;
            return SQL_SUCCESS;
        }
        case kDriverTextOption: {
            const AgentOpTable* ops = Ops(s);
            if (ops == nullptr || ops->SetInfo == nullptr) return StmtFail(s, Status::OptionType);
            // The option's value is a pointer to a NUL-ended string; a null pointer is replaced by
            // an empty string.
            const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(value));
            Status st =
                ops->SetInfo(s->agentStmt, kStmtTextOption | kDriverTextOption, text != nullptr ? text : "");
            if (st == Status::NotCapable) st = Status::OptionType;
            return Failed(st) ? AgentFail(s, st) : SQLRETURN{SQL_SUCCESS};
        }
        default:
            break;
    }
    if (IsDriverIntOption(option)) {
        // The value is cut to 32 bits without any report. NotCapable from the agent is shown as
        // OptionType.
        Status st = AgentSet(s, kStmtIntOption | static_cast<uint32_t>(option), ToAgentValue(value, &cut));
        if (st == Status::NotCapable) st = Status::OptionType;
        return Failed(st) ? AgentFail(s, st) : SQLRETURN{SQL_SUCCESS};
    }
    return StmtFail(s, Status::OptionType);
}

SQLRETURN StmtGetOption(StmtRec* s, int option, void* value) {
    // A null destination returns SQL_SUCCESS before any check, so the cursor-state errors of
    // ReadOption are not raised.
    if (value == nullptr) return SQL_SUCCESS;
    if (option == kDriverTextOption) {
        const AgentOpTable* ops = Ops(s);
        if (ops == nullptr || ops->GetInfo == nullptr) return StmtFail(s, Status::OptionType);
        int16_t len = 0;
        // The agent writes into the caller's buffer with 4 given as its length.
        Status st = ops->GetInfo(s->agentStmt, kStmtTextOption | kDriverTextOption, value, 4, &len);
        if (st == Status::NotAnswered) st = Status::OptionType;
        return Failed(st) ? AgentFail(s, st) : SQLRETURN{SQL_SUCCESS};
    }
    int64_t v = 0;
    int width = 4;
    SQLRETURN rc = ReadOption(s, option, &v, &width);
    if (rc != SQL_SUCCESS) return rc;
    return PutAtWidth(value, v, width);
}

SQLRETURN StmtSetAttr(StmtRec* s, int attribute, SQLPOINTER value, SQLINTEGER length, char mode) {
    // Integer attributes arrive in the pointer argument, and the pointer's bits are taken as the
    // value.
    const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    switch (attribute) {
        case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_MAX_ROWS:
        case SQL_ATTR_NOSCAN:
        case SQL_ATTR_MAX_LENGTH:
        case SQL_ATTR_ASYNC_ENABLE:
        case SQL_ATTR_CURSOR_TYPE:
        case SQL_ATTR_CONCURRENCY:
        case SQL_ATTR_KEYSET_SIZE:
        case SQL_ROWSET_SIZE:
        case SQL_ATTR_SIMULATE_CURSOR:
        case SQL_ATTR_RETRIEVE_DATA:
        case SQL_ATTR_USE_BOOKMARKS:
        case SQL_ATTR_ROW_NUMBER:
        case kStmtOptBaseColumns:
        case kStmtOptKeyColumns:
            // These attribute numbers match their ODBC 2 options. SQL_ATTR_ROW_NUMBER finds no
            // case in StmtSetOption and ends as OptionType there.
            return StmtSetOption(s, attribute, v);
        case SQL_ATTR_ROW_BIND_TYPE:
            // Same header field as the ODBC 2 SQL_BIND_TYPE, but with the caller's mode and length
            // instead of 'A'.
            return SetHeaderField(s, StmtArd(s), SQL_DESC_BIND_TYPE, value, length, mode);
        case SQL_ATTR_ENABLE_AUTO_IPD:
            // Only 0 is taken as asked; any other value is reported as changed, and nothing is
            // stored.
            return v == 0 ? SQLRETURN{SQL_SUCCESS} : Changed(s);
        case SQL_ATTR_FETCH_BOOKMARK_PTR:
            // Kept on the statement only; the agent is not told.
            s->fetchBookmarkPtr = value;
            return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            return SetHeaderField(s, StmtApd(s), SQL_DESC_BIND_OFFSET_PTR, value, length, mode);
        case SQL_ATTR_PARAM_BIND_TYPE:
            return SetHeaderField(s, StmtApd(s), SQL_DESC_BIND_TYPE, value, length, mode);
        case SQL_ATTR_PARAM_OPERATION_PTR:
            return SetHeaderField(s, StmtApd(s), SQL_DESC_ARRAY_STATUS_PTR, value, length, mode);
        case SQL_ATTR_PARAM_STATUS_PTR:
            // The implementation descriptors come from StmtImplicitDesc, which can create them; if
            // it returns null, SetHeaderField reports no memory.
            return SetHeaderField(s, StmtImplicitDesc(s, DK_IPD), SQL_DESC_ARRAY_STATUS_PTR, value, length,
                                  mode);
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            return SetHeaderField(s, StmtImplicitDesc(s, DK_IPD), SQL_DESC_ROWS_PROCESSED_PTR, value, length,
                                  mode);
        case SQL_ATTR_PARAMSET_SIZE:
            return SetHeaderField(s, StmtApd(s), SQL_DESC_ARRAY_SIZE, value, length, mode);
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            return SetHeaderField(s, StmtArd(s), SQL_DESC_BIND_OFFSET_PTR, value, length, mode);
        case SQL_ATTR_ROW_OPERATION_PTR:
            return SetHeaderField(s, StmtArd(s), SQL_DESC_ARRAY_STATUS_PTR, value, length, mode);
        case SQL_ATTR_ROW_STATUS_PTR:
            return SetHeaderField(s, StmtImplicitDesc(s, DK_IRD), SQL_DESC_ARRAY_STATUS_PTR, value, length,
                                  mode);
        case SQL_ATTR_ROWS_FETCHED_PTR:
            return SetHeaderField(s, StmtImplicitDesc(s, DK_IRD), SQL_DESC_ROWS_PROCESSED_PTR, value, length,
                                  mode);
        case SQL_ATTR_ROW_ARRAY_SIZE:
            // The ARD array size also sets the agent's fetch size, in SetRowArraySize.
            return SetRowArraySize(s, v, mode);
        case SQL_ATTR_APP_ROW_DESC:
            return AttachDescriptor(s, true, value);
        case SQL_ATTR_APP_PARAM_DESC:
            return AttachDescriptor(s, false, value);
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            // Read-only: the implementation descriptors belong to the statement.
            return StmtFail(s, Status::AutoDesc);
        // Refused for both set and get.
        case SQL_ATTR_METADATA_ID:
            return StmtFail(s, Status::NotCapable);
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return SetCursorSensitivity(s, v);
        case SQL_ATTR_CURSOR_SCROLLABLE:
            return SetCursorScrollable(s, v);
        default:
            return StmtFail(s, Status::OptionType);
    }
}

SQLRETURN OpSetStmtOption(StmtRec* s, SQLUSMALLINT option, SQLULEN value) {
    return StmtSetOption(s, option, value);
}

SQLRETURN OpGetStmtOption(StmtRec* s, SQLUSMALLINT option, SQLPOINTER value) {
    return StmtGetOption(s, option, value);
}

SQLRETURN OpSetStmtAttr(StmtRec* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, char mode) {
    return StmtSetAttr(s, attribute, value, length, mode);
}

SQLRETURN OpGetStmtAttr(StmtRec* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* outLength) {
    // These are read through ReadOption but always written as SQLULEN, whatever width it returns.
    switch (attribute) {
        case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_MAX_ROWS:
        case SQL_ATTR_NOSCAN:
        case SQL_ATTR_MAX_LENGTH:
        case SQL_ATTR_ASYNC_ENABLE:
        case SQL_ATTR_ROW_BIND_TYPE:
        case SQL_ATTR_CURSOR_TYPE:
        case SQL_ATTR_CONCURRENCY:
        case SQL_ATTR_KEYSET_SIZE:
        case SQL_ROWSET_SIZE:
        case SQL_ATTR_SIMULATE_CURSOR:
        case SQL_ATTR_RETRIEVE_DATA:
        case SQL_ATTR_USE_BOOKMARKS:
        case SQL_ATTR_ROW_NUMBER: {
            // ODBC 3 reads all of these as SQLULEN.
            int64_t v = 0;
            int width = 0;
            SQLRETURN rc = ReadOption(s, attribute, &v, &width);
            return rc == SQL_SUCCESS ? Put<SQLULEN>(value, static_cast<SQLULEN>(v)) : rc;
        }
        // These go through StmtGetOption and are written at their ODBC 2 width.
        case SQL_GET_BOOKMARK:
        case 1048:
        case kStmtOptSerial:
        case kStmtOptBaseColumns:
        case kStmtOptKeyColumns:
            return StmtGetOption(s, attribute, value);
        case SQL_ATTR_ENABLE_AUTO_IPD:
            // Always reported as 0, which matches the set refusing any other value.
            return Put<SQLUINTEGER>(value, 0);
        case SQL_ATTR_FETCH_BOOKMARK_PTR:
            return Put<SQLPOINTER>(value, s->fetchBookmarkPtr);
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            // The pointer and type fields are read back from the attached descriptors; a missing
            // descriptor reads as null or 0.
            return Put<SQLPOINTER>(value, s->apd != nullptr ? s->apd->bindOffsetPtr : nullptr);
        case SQL_ATTR_PARAM_BIND_TYPE:
            return Put<SQLULEN>(value, static_cast<SQLUINTEGER>(s->apd != nullptr ? s->apd->bindType : 0));
        case SQL_ATTR_PARAM_OPERATION_PTR:
            return Put<SQLPOINTER>(value, s->apd != nullptr ? s->apd->arrayStatusPtr : nullptr);
        case SQL_ATTR_PARAM_STATUS_PTR:
            return Put<SQLPOINTER>(value, s->ipd != nullptr ? s->ipd->arrayStatusPtr : nullptr);
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            // These two and SQL_ATTR_ROWS_FETCHED_PTR come from the statement's own fields, not
            // from the descriptors their setters write.
            return Put<SQLPOINTER>(value, s->paramsProcessed);
        case SQL_ATTR_PARAMSET_SIZE:
            return Put<SQLULEN>(value, s->paramsetSize);
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            return Put<SQLPOINTER>(value, s->ard != nullptr ? s->ard->bindOffsetPtr : nullptr);
        case SQL_ATTR_ROW_OPERATION_PTR:
            return Put<SQLPOINTER>(value, s->ard != nullptr ? s->ard->arrayStatusPtr : nullptr);
        case SQL_ATTR_ROW_STATUS_PTR:
            return Put<SQLPOINTER>(value, s->ird != nullptr ? s->ird->arrayStatusPtr : nullptr);
        case SQL_ATTR_ROWS_FETCHED_PTR:
            return Put<SQLPOINTER>(value, s->rowsFetchedPtr);
        case SQL_ATTR_ROW_ARRAY_SIZE:
            return Put<SQLULEN>(value,
                                static_cast<SQLULEN>(s->scroll.rowsetSize > 0 ? s->scroll.rowsetSize : 1));
        case SQL_ATTR_APP_ROW_DESC:
            return PutHandle(s, value, outLength, StmtArd(s));
        case SQL_ATTR_APP_PARAM_DESC:
            return PutHandle(s, value, outLength, StmtApd(s));
        case SQL_ATTR_IMP_ROW_DESC:
            return PutHandle(s, value, outLength, StmtImplicitDesc(s, DK_IRD));
        case SQL_ATTR_IMP_PARAM_DESC:
            return PutHandle(s, value, outLength, StmtImplicitDesc(s, DK_IPD));
        case SQL_ATTR_METADATA_ID:
            return StmtFail(s, Status::NotCapable);
        case SQL_ATTR_CURSOR_SENSITIVITY:
            return Put<SQLULEN>(
                value, s->scroll.concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE);
        case SQL_ATTR_CURSOR_SCROLLABLE: {
            const int32_t t = s->scroll.cursorType;
            // Scrollable means the cursor type lies from kScsKeyset to kScsStatic; any other type
            // reads as 0.
            return Put<SQLULEN>(value, t >= kScsKeyset && t <= kScsStatic ? 1 : 0);
        }
        default:
            return StmtFail(s, Status::OptionType);
    }
}
