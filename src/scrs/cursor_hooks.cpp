// Statement, connection, property, catalog and composite hooks. Each
// resolves its statement (21 when the agent does not hold it) and calls the
// layer below through the statement's own record; positioned and bulk
// operations still only forward.
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "agent_api/statement_kind.h"
#include "scrs/cursor_internal.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s_posop.h"
#include "util/coldesc.h"
#include "util/handles.h"
#include "util/rowbuf.h"
#include "util/text.h"

// Defined elsewhere. scs_Connect registers a connection only after the layer below has made it,
// and scs_Disconnect drops the record before it forwards.
Status scs_p_AddConnection(AgentHandle env, AgentHandle conn, const ConnectRequest* request);
void scs_p_RemoveConnection(AgentHandle conn);

// The select list as the describe hooks read it, with the statement text it
// came from.
struct SelectShape {
    // The cache key ShapeOf compares by content. A statement reopened with a different text, or
    // with no text (read as ""), gets a new shape.
    std::string text;
    std::vector<int32_t> kinds;        // entry types; none when the analysis gave no select list
    std::vector<std::string> columns;  // a plain column's name as the catalog spells it, else empty
};

namespace {

// Calls slot `Slot` of the table below a statement-level hook. An empty slot
// below answers 1 (IM001, "Driver does not support this function").
template <auto Slot, typename... Args>
Status ForwardStmt(AgentHandle stmt, Args... args) {
    // An unknown handle gives BadArgument before any table is consulted. The table is the one
    // stored in this statement's own scroll state, not the installation-wide one.
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
    // NotAnswered covers both a missing table and a table whose slot is empty, so callers cannot
    // tell these apart.
    if (below == nullptr || below->*Slot == nullptr) return Status::NotAnswered;
    return (below->*Slot)(stmt, args...);
}

// The same for hooks that hold no statement: through the installation's record.
template <auto Slot, typename... Args>
Status ForwardSaved(Args... args) {
    // The installation-wide table, for hooks that hold a connection or environment handle rather
    // than a statement handle.
    const AgentOpTable* below = scs_Below()->ops;
    if (below == nullptr || below->*Slot == nullptr) return Status::NotAnswered;
    return (below->*Slot)(args...);
}

// A catalog result is read as it comes and written by nobody: a keyset or
// dynamic cursor over it becomes static, any cursor read-only, as a query
// the library cannot serve is downgraded (the application's request comes
// back at the next open). The front end reads back what is in force.
template <auto Slot, typename... Args>
Status CatalogHook(AgentHandle stmt, Args... args) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState& ss = s->scroll;
    // A read-only static or forward-only cursor passes straight through. Any keyset or dynamic
    // type, or any concurrency other than read-only, takes the downgrade path first.
    if (ss.cursorType == kScsKeyset || ss.cursorType == kScsDynamic || ss.concurrency != kScsReadOnly) {
        // The records are prepared before the type is changed. A failure of either step returns
        // before the catalog call reaches the layer below, so no result is produced under the
        // unchanged settings.
        Status st = scs_p_CursorRecords(&ss);
        if (Succeeded(st)) st = scs_p_ChangeCursorType(&ss);
        if (Failed(st)) return st;
    }
    return ForwardStmt<Slot>(stmt, args...);
}

// Zeroes `*v` first, so a missing slot or a failed call leaves 0. The result is true only when the
// slot exists and the call succeeds. The returned length is discarded.
bool IntAnswer(const AgentOpTable* below, AgentHandle h, uint32_t code, int32_t* v) {
    int16_t used = 0;
    *v = 0;
    return below->GetInfo != nullptr && Succeeded(below->GetInfo(h, code, v, sizeof *v, &used));
}

// Builds the capability text from integer answers asked of the layer below on this connection. It
// always returns Ok, even when the text is truncated or some answers are missing, since each
// missing answer reads as 0.
Status Capabilities(AgentHandle conn, void* value, int32_t bufLen, int16_t* outLen) {
    const AgentOpTable* below = scs_Below()->ops;
    int32_t three = 3, v = 0;
    // The version request and the prelude query are made for their effect on the layer below only.
    // Their results are ignored, and `v` is overwritten by the queries that follow.
    if (below->SetInfo != nullptr) (void)below->SetInfo(conn, kInfoOdbcVersion, &three);
    (void)IntAnswer(below, conn, kInfoCapabilityPrelude, &v);
    // Indexed 1 to 12 so each index is the digit's position after the colon. d[0] is never
    // printed.
    int d[13] = {};
    int32_t mask = 0;
    // When the mask is answered, eight digits come from single bits of it. Otherwise only digits 1
    // to 5 are asked one code at a time, and digits 10 to 12 stay 0.
    if (IntAnswer(below, conn, kInfoCapsMask, &mask)) {
        d[1] = static_cast<int>((mask & 0x0008) != 0);
        d[2] = static_cast<int>((mask & 0x0080) != 0);
        d[3] = static_cast<int>((mask & 0x0004) != 0);
        d[4] = static_cast<int>((mask & 0x0010) != 0);
        d[5] = static_cast<int>((mask & 0x0040) != 0);
        d[10] = static_cast<int>((mask & 0x0400) != 0);
        d[11] = static_cast<int>((mask & 0x2000) != 0);
        d[12] = static_cast<int>((mask & 0x4000) != 0);
    } else {
        // codes[0] is a placeholder, so codes[i] lines up with d[i] in the loop, which starts at
        // 1.
        const uint32_t codes[6] = {
            0, kInfoScrollCursors, kInfoExecute2, kInfoParamOp, kInfoDynMixCursors, kInfoProcOutDeferFetch};
        for (int i = 1; i <= 5; ++i) d[i] = static_cast<int>(IntAnswer(below, conn, codes[i], &v) && v != 0);
    }
    // Digit 6 is fixed at 1 whatever the layer below answers.
    d[6] = 1;
    // Unlike the flag digits, d[7] carries the raw ODBC commit-behaviour value (0, 1 or 2), not a
    // 0/1 truth value.
    d[7] = IntAnswer(below, conn, kGetInfoInt | SQL_CURSOR_COMMIT_BEHAVIOR, &v) ? v : 0;
    d[8] = static_cast<int>(IntAnswer(below, conn, kInfoCapabilityFlag8, &v) && v != 0);
    d[9] = static_cast<int>(IntAnswer(below, conn, kInfoCapabilityFlag9, &v) && v != 0);
    char text[64];
    // Worked example: with every flag 0 except d[6] = 1 and a commit behaviour of 2, the text is
    // "001.005:000001200000", which is 20 characters.
    snprintf(text, sizeof text, "%03d.%03d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, d[1], d[2], d[3], d[4], d[5],
             d[6], d[7], d[8], d[9], d[10], d[11], d[12]);
    // The copy is truncated to `bufLen`. `outLen` below always reports the full untruncated
    // length, so a caller can detect truncation by comparing it with its buffer size.
    if (value != nullptr && bufLen > 0) {
        uint16_t len = 0;
        (void)s_strcpy_trunc(text, static_cast<char*>(value), bufLen, &len);
    }
    if (outLen != nullptr) *outLen = static_cast<int16_t>(strlen(text));
    return Status::Ok;
}

// First token of a statement text, compared without regard to case.
bool FirstTokenIs(const char* text, const char* delimiters, const char* word) {
    // Skips leading delimiters, then takes the token up to the next delimiter. The lengths must be
    // equal, so "callx" does not match "call". Example: "{?=call p(?)}" skips "{?=", and the token
    // ends at the space, giving "call".
    if (text == nullptr) return false;
    const char* p = text;
    while (*p != '\0' && strchr(delimiters, *p) != nullptr) ++p;
    const char* e = p;
    while (*e != '\0' && strchr(delimiters, *e) == nullptr) ++e;
    const size_t n = strlen(word);
    return static_cast<size_t>(e - p) == n && strncasecmp(p, word, n) == 0;
}

}  // namespace

bool scs_p_IsCall(const char* text) {
    // The delimiters include '{', '?' and '=', so the escape forms "{call …}" and "{?=call …}"
    // both match, in any case. A text that is only delimiters gives an empty token and false.
    return FirstTokenIs(text, " {?=\t\n\r\f", "call");
}

Status scs_GetProperty(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen) {
    if (InfoLevel(infoCode) == kInfoLevelStmt) {
        AgentStmtRecord* s = scs_p_Stmt(h);
        if (s == nullptr) return Status::BadArgument;
        const ScrollState& ss = s->scroll;
        // Only a scrolling select is answered here. A forward-only cursor or any other statement
        // kind falls through to the layer below.
        if (infoCode == kInfoRowCount && ss.cursorType != kScsForwardOnly &&
            ss.analysis.kind == kStmtSelect) {
            // A count left by a positioned or bulk operation (anything but -1) takes precedence
            // over the cursor's own row count. Scrolling ops reset it to 0 before they run, and
            // scs_Prepare resets it to -1.
            const auto n = static_cast<int32_t>(ss.posRowCount != -1 ? ss.posRowCount : ss.rowCount);
            if (value != nullptr) memcpy(value, &n, sizeof n);
            // The answer is always a 4-byte integer. `bufLen` is not checked on this path.
            if (outLen != nullptr) *outLen = 4;
            return Status::Ok;
        }
    }
    if (InfoLevel(infoCode) == kInfoLevelConn) {
        // A connection this layer never registered is refused before any forwarding. Of the
        // connection-level codes, only the capability text is answered here.
        if (scs_p_ConnErrors(h) == nullptr) return Status::BadArgument;
        if (infoCode == kInfoCapabilityText) return Capabilities(h, value, bufLen, outLen);
    }
    return ForwardSaved<&AgentOpTable::GetInfo>(h, infoCode, value, bufLen, outLen);
}

Status scs_Connect(AgentHandle env, ConnectRequest* req, AgentHandle* outConn) {
    const AgentOpTable* below = scs_Below()->ops;
    if (below == nullptr || below->Connect == nullptr) return Status::NotAnswered;
    // The layer below connects first, because the record needs the handle it returns. If that call
    // fails, nothing is registered and `*outConn` is left as the layer below set it.
    Status st = below->Connect(env, req, outConn);
    if (Failed(st)) return st;
    st = scs_p_AddConnection(env, *outConn, req);
    if (Failed(st)) {
        // Nothing half-made stays behind: the connection below goes too.
        if (below->Disconnect != nullptr) (void)below->Disconnect(*outConn);
        *outConn = 0;
    }
    return st;
}

Status scs_Disconnect(AgentHandle conn) {
    if (scs_p_ConnErrors(conn) == nullptr) return Status::BadArgument;
    // The record goes before the call is forwarded, so a failed disconnect below still leaves this
    // layer without the connection.
    scs_p_RemoveConnection(conn);
    return ForwardSaved<&AgentOpTable::Disconnect>(conn);
}

Status scs_Prepare(AgentHandle stmt, const char* sql) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState* ss = &s->scroll;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below == nullptr || below->Prepare == nullptr) return Status::NotAnswered;
    // Reset before the prepare below, so even a failed prepare stops a stale positioned count from
    // answering row-count queries.
    ss->posRowCount = -1;
    Status st = below->Prepare(stmt, sql);
    if (Failed(st)) return st;
    // A new text: nothing of the previous execution stays.
    ss->flags = static_cast<uint16_t>(ss->flags & ~(kScsReprepare | kScsSnapshotFilled | kScsHasParamRows));
    // The cursor is opened from the new text only after the layer below accepted it. On failure,
    // the auxiliary diagnostics are gathered onto the statement before returning.
    st = scs_p_OpenCursor(ss, sql);
    if (Failed(st)) {
        scs_p_CollectAuxErrors(s);
        return st;
    }
    // A keyset cursor over a text with parameter markers counts as having parameter rows even
    // before any are bound.
    if ((s->prepFlags & SQLP_MARKERS) && ss->cursorType == kScsKeyset) ss->flags |= kScsHasParamRows;
    ss->flags |= kScsThroughCursorLib;
    return Status::Ok;
}

Status scs_BindParams(AgentHandle stmt, RowBuffer* params) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState* ss = &s->scroll;
    // A copy is kept only for scrolling cursor types. Forward-only statements just forward the
    // call.
    if (ss->cursorType == kScsKeyset || ss->cursorType == kScsDynamic || ss->cursorType == kScsStatic) {
        RowBuffer* copy = nullptr;
        if (params != nullptr) {
            // The clone is made before the old copy is deleted, so a failed clone returns with the
            // previous parameters still held and nothing forwarded. A null `params` replaces the
            // copy with nothing but still sets kScsHasParamRows.
            Status st = rb_clone(&copy, params);
            if (Failed(st)) return st;
        }
        rb_delete(&ss->paramRows);
        ss->paramRows = copy;
        ss->flags |= kScsHasParamRows;
    }
    return ForwardStmt<&AgentOpTable::SetParams>(stmt, params);
}

Status scs_SetParamInfo(AgentHandle stmt, int16_t count, const ParamDesc* descs) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState* ss = &s->scroll;
    // The old descriptions are freed on every call. A count of zero or less, or null `descs`,
    // leaves none but is still forwarded.
    free(ss->paramDescs);
    ss->paramDescs = nullptr;
    ss->paramDescCount = 0;
    if (count > 0 && descs != nullptr) {
        ss->paramDescs = static_cast<ParamDesc*>(malloc(sizeof(ParamDesc) * static_cast<size_t>(count)));
        // On allocation failure the call returns before forwarding, with the stored descriptions
        // already cleared.
        if (ss->paramDescs == nullptr) return Status::NoMemory;
        memcpy(ss->paramDescs, descs, sizeof(ParamDesc) * static_cast<size_t>(count));
        ss->paramDescCount = static_cast<uint16_t>(count);
    }
    return ForwardStmt<&AgentOpTable::SetParamDescs>(stmt, count, descs);
}

Status scs_SetParamInfoEx(AgentHandle stmt, int16_t count, const ParamDescEx* descs) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState* ss = &s->scroll;
    free(ss->paramDescs);
    ss->paramDescs = nullptr;
    ss->paramDescCount = 0;
    if (count > 0 && descs != nullptr) {
        // calloc zero-fills, so any ParamDesc fields not listed in the initialiser below start at
        // zero. Each extended entry keeps only type, size, buffer length, digits and direction.
        // The layer below still receives the extended originals.
        ss->paramDescs = static_cast<ParamDesc*>(calloc(static_cast<size_t>(count), sizeof(ParamDesc)));
        if (ss->paramDescs == nullptr) return Status::NoMemory;
        for (int16_t i = 0; i < count; ++i) {
            ss->paramDescs[i] = ParamDesc{descs[i].sqlType, descs[i].columnSize, descs[i].bufferLength,
                                          descs[i].decimalDigits, descs[i].direction};
        }
        ss->paramDescCount = static_cast<uint16_t>(count);
    }
    return ForwardStmt<&AgentOpTable::SetParamDescsEx>(stmt, count, descs);
}

Status scs_CloseCursor(AgentHandle stmt) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    ScrollState* ss = &s->scroll;
    // The flags change before the close is forwarded, so the statement counts as closed to this
    // layer even if the layer below fails. The next execution then reprepares.
    ss->flags |= kScsReprepare;
    ss->flags = static_cast<uint16_t>(ss->flags & ~(kScsThroughCursorLib | kScsSnapshotFilled));
    // The versions of the rows shown serve this execution only.
    if (ss->rowVersionEntry != nullptr) (void)rvc_Clear(ss);
    Status st = ForwardStmt<&AgentOpTable::CloseCursor>(stmt);
    if (Failed(st)) scs_p_CollectAuxErrors(s);
    return st;
}

// Each catalog wrapper only picks its slot. The cursor downgrade and the null-statement check live
// in CatalogHook.
Status scs_ColumnPrivileges(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDColumnPrivileges>(stmt, args);
}
Status scs_Columns(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDColumns>(stmt, args);
}
Status scs_ForeignKeys(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDForeignKeys>(stmt, args);
}
Status scs_PrimaryKeys(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDPrimaryKeys>(stmt, args);
}
Status scs_ProcedureColumns(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDProcedureColumns>(stmt, args);
}
Status scs_Procedures(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDProcedures>(stmt, args);
}
Status scs_SpecialColumns(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDSpecialColumns>(stmt, args);
}
Status scs_Statistics(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDStatistics>(stmt, args);
}
Status scs_TablePrivileges(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDTablePrivileges>(stmt, args);
}
Status scs_Tables(AgentHandle stmt, const CatalogArgs* args) {
    return CatalogHook<&AgentOpTable::DDTables>(stmt, args);
}
Status scs_GetTypeInfo(AgentHandle stmt, int16_t sqlType) {
    return CatalogHook<&AgentOpTable::DDGetTypeInfo>(stmt, sqlType);
}

// The rows and column list of a positioned or bulk operation belong to this
// layer once the call is made (the agent's registration does not ask the
// front end to free them); when no layer below takes them they end here.
Status scs_SetPos(AgentHandle stmt, int64_t row, uint16_t op, uint16_t lock, int16_t** statuses,
                  int32_t* rowsDone, RowBuffer* rows, uint16_t* columns, uint16_t columnCount) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    // Outputs are cleared before anything else, so every early return leaves no status array and a
    // count of 0.
    if (statuses != nullptr) *statuses = nullptr;
    if (rowsDone != nullptr) *rowsDone = 0;
    if (s == nullptr) {
        scs_p_DropHandedRows(rows, columns);
        return Status::BadArgument;
    }
    ScrollState& ss = s->scroll;
    // Worked cases: a statement not opened through the library goes to the layer below's SetPos if
    // it has one, otherwise CursorState. An emulated forward-only cursor gets NotCapable. In both
    // refusals the handed rows are dropped here.
    if ((ss.flags & kScsThroughCursorLib) == 0 || ss.cursorType == kScsForwardOnly) {
        // Not an emulated cursor: the layer below answers, when it can.
        const AgentOpTable* below = scs_p_BelowOps(&ss);
        if ((ss.flags & kScsThroughCursorLib) == 0 && below != nullptr && below->SetPos != nullptr)
            return below->SetPos(stmt, row, op, lock, statuses, rowsDone, rows, columns, columnCount);
        scs_p_DropHandedRows(rows, columns);
        return (ss.flags & kScsThroughCursorLib) == 0 ? Status::CursorState : Status::NotCapable;
    }
    // The operation is recorded on the cursor before it runs. posRowCount of 0 makes a row-count
    // query answer 0 if the operation stops before changing anything.
    ss.setPosRow = row;
    ss.setPosOp = op;
    ss.posRowCount = 0;
    // An add inserts a new row rather than acting on an existing one, so the cursor is not
    // positioned for it.
    if (op != SQL_ADD) {
        Status st = scs_SetCurRow(&ss, row);
        if (Failed(st)) {
            scs_p_DropHandedRows(rows, columns);
            return st;
        }
    }
    int32_t count = 0;
    int16_t* out = nullptr;
    Status st = scs_p_PosOp(s, row, op, &out, &count, rows, columns);
    // A failure that still produced a status array is reported like a success, with the array and
    // count handed out. Only a failure without one collects the auxiliary errors and returns bare.
    if (Failed(st) && out == nullptr) {
        scs_p_CollectAuxErrors(s);
        return st;
    }
    // The status array passes to the caller when asked for. Otherwise it is freed here.
    if (statuses != nullptr)
        *statuses = out;
    else
        free(out);
    if (rowsDone != nullptr) *rowsDone = count;
    return st;
}

Status scs_BulkOperations(AgentHandle stmt, uint16_t op, const uint32_t* bookmarks, uint16_t count,
                          RowBuffer* rows, uint16_t* columns, uint16_t columnCount, int16_t** statuses,
                          uint16_t* rowsDone, Rowset** rowset) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    // Only `*rowset` is cleared here. The statuses and rowsDone are left to whichever layer runs
    // the operation.
    if (rowset != nullptr) *rowset = nullptr;
    if (s == nullptr) {
        scs_p_DropHandedRows(rows, columns);
        return Status::BadArgument;
    }
    // Unlike scs_SetPos, an emulated cursor is not refused for being forward-only. A statement not
    // opened through the library goes to the layer below, or gets CursorState.
    if ((s->scroll.flags & kScsThroughCursorLib) == 0) {
        const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
        if (below != nullptr && below->BulkOperations != nullptr)
            return below->BulkOperations(stmt, op, bookmarks, count, rows, columns, columnCount, statuses,
                                         rowsDone, rowset);
        scs_p_DropHandedRows(rows, columns);
        return Status::CursorState;
    }
    // Whatever stops the operation early has changed no row.
    s->scroll.posRowCount = 0;
    Status st = scs_p_BulkOp(s, op, bookmarks, count, rows, columns, statuses, rowsDone, rowset);
    if (Failed(st)) scs_p_CollectAuxErrors(s);
    return st;
}

namespace {

// Prepare, bind, describe the parameters with `setInfo` (the plain or the
// extended descriptions), execute; `params` is taken over in every case.
template <typename Desc>
Status ExecDirectWith(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count, const Desc* descs,
                      Status (*setInfo)(AgentHandle, int16_t, const Desc*)) {
    // An unknown statement still frees `params`, keeping the rule that the buffer is always taken
    // over.
    if (scs_p_Stmt(stmt) == nullptr) {
        rb_delete(&params);
        return Status::BadArgument;
    }
    Status st = Status::Ok;
    // A null text executes whatever the statement already holds prepared.
    if (sql != nullptr) st = scs_Prepare(stmt, sql);
    if (Succeeded(st) && params != nullptr) {
        st = scs_BindParams(stmt, params);
        // Once handed to scs_BindParams the buffer is no longer ours. The delete below then frees
        // it only when prepare failed or no bind was reached.
        params = nullptr;
    }
    // A count of 0 leaves the descriptions from an earlier call in place.
    if (Succeeded(st) && count != 0) st = setInfo(stmt, count, descs);
    rb_delete(&params);
    if (Failed(st)) return st;
    return scs_Execute(stmt);
}

}  // namespace

Status scs_ExecDirect(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                      const ParamDesc* descs) {
    return ExecDirectWith(stmt, sql, params, count, descs, scs_SetParamInfo);
}

Status scs_ExecDirectEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDescEx* descs) {
    return ExecDirectWith(stmt, sql, params, count, descs, scs_SetParamInfoEx);
}

namespace {

Status ExecDescribeBody(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                        int16_t* paramCount, ColumnDesc** paramCols, int32_t attrRequest, int16_t* attrCount,
                        ColumnAttr** attrs, int32_t* rowCount) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) {
        rb_delete(&params);
        return Status::BadArgument;
    }
    ScrollState* ss = &s->scroll;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    Status st = Status::Ok;
    // The rowset size goes to the layer below before the prepare. OptionChanged means a different
    // value was put in force, and that value is read back into the caller's `rowsetSize`.
    if (ss->cursorType != kScsForwardOnly && rowsetSize != nullptr && below->SetInfo != nullptr) {
        st = below->SetInfo(stmt, kInfoRowsetSize, rowsetSize);
        if (st == Status::OptionChanged) {
            int16_t used = 0;
            st = scs_GetProperty(stmt, kInfoRowsetSize, rowsetSize, 4, &used);
        }
        if (Failed(st)) {
            rb_delete(&params);
            return st;
        }
    }
    if (sql != nullptr) st = scs_Prepare(stmt, sql);
    if (Succeeded(st) && params != nullptr) {
        st = scs_BindParams(stmt, params);
        params = nullptr;
    }
    if (Succeeded(st) && count != 0) st = scs_SetParamInfo(stmt, count, descs);
    rb_delete(&params);
    if (Failed(st)) return st;
    // The long-column read position and buffered rows of the previous execution are dropped before
    // executing again.
    ss->longCol = ss->longRow = 0;
    rb_free(ss->longRows);
    st = scs_Execute(stmt);
    // OutParams counts as success here. It is remembered because `st` is overwritten by the
    // describe calls that follow, and it is returned at the end.
    const bool outputParams = st == Status::OutParams;
    if (Failed(st) && !outputParams) return st;
    // The attribute path is taken only when both a request and an output are given, otherwise the
    // plain describe. Both go to the layer below directly, not through scs_DescribeCols or
    // scs_ColAttributes.
    if (attrRequest != 0 && attrs != nullptr && below->ColAttributes != nullptr) {
        st = below->ColAttributes(stmt, colCount, attrCount, cols, attrs);
    } else if (below->DescribeCols != nullptr && colCount != nullptr && cols != nullptr) {
        st = below->DescribeCols(stmt, colCount, cols);
    }
    if (Succeeded(st) && below->DescribeParams != nullptr && paramCount != nullptr && paramCols != nullptr)
        st = below->DescribeParams(stmt, paramCount, paramCols);
    if (Failed(st)) return st;
    // A negative row count is reported as 0. For example, -1 from a statement with no count gives
    // 0.
    if (rowCount != nullptr) {
        int32_t n = 0;
        int16_t used = 0;
        st = scs_GetProperty(stmt, kInfoRowCount, &n, 4, &used);
        if (Failed(st)) return st;
        *rowCount = n < 0 ? 0 : n;
    }
    return outputParams ? Status::OutParams : Status::Ok;
}

}  // namespace

Status scs_ExecDescribe(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                        int16_t* paramCount, ColumnDesc** paramCols, int32_t* rowCount) {
    // attrRequest 0 and null attribute outputs select the plain describe path in ExecDescribeBody.
    return ExecDescribeBody(stmt, sql, params, count, descs, rowsetSize, colCount, cols, paramCount,
                            paramCols, 0, nullptr, nullptr, rowCount);
}

Status scs_ExecDescribeEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                          const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                          int16_t* paramCount, ColumnDesc** paramCols, int32_t attrRequest,
                          int16_t* attrCount, ColumnAttr** attrs, int32_t* rowCount) {
    return ExecDescribeBody(stmt, sql, params, count, descs, rowsetSize, colCount, cols, paramCount,
                            paramCols, attrRequest, attrCount, attrs, rowCount);
}

Status scs_AllocPrepare(AgentHandle conn, const char* sql, int32_t concurrency, int32_t cursorType,
                        AgentHandle* outStmt) {
    if (outStmt == nullptr) return Status::BadArgument;
    Status st = scs_AllocStmt(conn, outStmt);
    if (Failed(st)) return st;
    const AgentOpTable* below = scs_Below()->ops;
    // A cursor type of 0 leaves both type and concurrency at their defaults. Concurrency is set
    // only after the cursor type was accepted.
    if (cursorType != 0 && below->SetInfo != nullptr) {
        st = below->SetInfo(*outStmt, kInfoCursorType, &cursorType);
        if (Succeeded(st)) st = below->SetInfo(*outStmt, kInfoConcurrency, &concurrency);
    }
    if (Succeeded(st) && sql != nullptr) {
        st = scs_Prepare(*outStmt, sql);
        if (Failed(st)) {
            // The statement goes, its diagnostics stay with the connection.
            AgentStmtRecord* s = scs_p_Stmt(*outStmt);
            ErrList* connErrors = scs_p_ConnErrors(conn);
            if (s != nullptr && connErrors != nullptr) {
                errClear(connErrors);
                connErrors->first = s->errors.first;
                s->errors.first = nullptr;
            }
        }
    }
    // Any failure after allocation frees the statement and returns a zero handle, so the caller
    // never receives a half-set-up statement.
    if (Failed(st)) {
        (void)scs_FreeStmt(*outStmt);
        *outStmt = 0;
    }
    return st;
}

namespace {

constexpr int16_t kAttrUpdatable = 10;
constexpr int32_t kAttrReadOnly = 0, kAttrReadWriteUnknown = 2;  // SQL_DESC_UPDATABLE values

// The JDBC driver describes the statement the cursor library runs below,
// which is always opened read-only. The network client answers "read-only"
// for every column of such a result where the embedded driver answers
// "unknown"; through an updatable emulated cursor the columns are written
// by the generated statements, so a read-only answer reads as unknown.
bool WritesThroughCursor(const ScrollState& ss) {
    return (ss.flags & kScsThroughCursorLib) != 0 && ss.cursorType != kScsForwardOnly &&
           ss.concurrency != kScsReadOnly && Succeeded(scs_p_NotUpdatable(&ss));
}

// The table column a result column spanned by `*` stands for: its label.
std::string StarColumnName(const ColumnDesc* cols, int64_t column) {
    // A null description array gives "", which matches no generated-column name.
    if (cols == nullptr) return "";
    const ColumnDesc& d = cols[column];
    if (d.columnName != nullptr) return d.columnName;
    // The fixed-size label is read with strnlen, so a label that fills the whole array without a
    // terminator is still bounded by its size.
    return std::string(d.name, strnlen(d.name, sizeof d.name));
}

// The select list of the statement text `ss` was opened with, read once
// per text: a statement described again (every execution, every attribute
// asked) finds it here. NULL when it cannot be read for want of memory.
const SelectShape* ShapeOf(ScrollState& ss) {
    const char* text = ss.sqlText != nullptr ? ss.sqlText : "";
    // A cache hit needs identical text content. Any other text rebuilds the shape, and
    // scs_p_ForgetSelectShape forces a rebuild for the same text.
    if (ss.selectShape != nullptr && ss.selectShape->text == text) return ss.selectShape;
    darr* list = darr_new(sizeof(SelectListEntry));
    // On allocation failure the previous cached shape, if any, stays in place.
    if (list == nullptr) return nullptr;
    auto shape = std::make_unique<SelectShape>();
    shape->text = text;
    // When the select list cannot be read, a shape with no entries is still cached for this text,
    // so later calls do not retry the analysis.
    if (Succeeded(SCR_SelectListGet(&ss.analysis, list))) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const SelectListEntry* e = darr_item<SelectListEntry>(list, i);
            char name[kNamePartSize] = "";
            // Only plain column entries get a normalised name. Every other kind gets "", which
            // keeps `kinds` and `columns` the same length.
            if (e->entryType == kSelColumn) {
                scs_p_CopyName(name, e->names[kPartColumn]);
                scs_p_NormaliseIdent(&ss, name, false);
            }
            shape->kinds.push_back(e->entryType);
            shape->columns.emplace_back(name);
        }
    }
    darr_free(&list, nullptr);
    // The old shape is deleted only once the new one is complete.
    delete ss.selectShape;
    ss.selectShape = shape.release();
    return ss.selectShape;
}

bool IsStar(int32_t kind) {
    return kind == kSelStar || kind == kSelTableStar;
}

// The select-list entry each of `count` result columns comes from. A
// single `*` or `t.*` spans the columns the other entries leave; with more
// than one the columns cannot be told apart, and the answer is empty.
std::vector<size_t> EntriesOfColumns(const SelectShape& shape, int64_t count) {
    const auto entries = static_cast<int64_t>(shape.kinds.size());
    const auto stars = std::count_if(shape.kinds.begin(), shape.kinds.end(), IsStar);
    // Worked example: kinds [column, star, expression] with 5 result columns gives stars 1, span
    // 5-(3-1)=3, and mapping [0,1,1,1,2]. With no star, each entry is width 1, so a result wider
    // than the list maps only its first columns.
    const int64_t span = count - (entries - stars);
    std::vector<size_t> of;
    // No entries, more than one star, or fewer result columns than non-star entries all give an
    // empty mapping, which callers read as "cannot tell".
    if (entries == 0 || stars > 1 || span < 0) return of;
    for (int64_t i = 0; i < entries && static_cast<int64_t>(of.size()) < count; ++i) {
        const int64_t width = IsStar(shape.kinds[static_cast<size_t>(i)]) ? span : 1;
        for (int64_t k = 0; k < width; ++k) of.push_back(static_cast<size_t>(i));
    }
    return of;
}

// Which of the `count` result columns take no value written there: those
// the select list computes (an expression, aliased or not) and those the
// database generates always. Where the columns cannot be told apart none
// is marked.
std::vector<bool> ComputedColumns(ScrollState& ss, const ColumnDesc* cols, int16_t count) {
    // Sized to `count` even when the mapping is shorter. Columns beyond the mapping stay unmarked.
    std::vector<bool> computed(count > 0 ? static_cast<size_t>(count) : 0, false);
    const SelectShape* shape = ShapeOf(ss);
    if (shape == nullptr) return computed;
    const std::vector<size_t> entry = EntriesOfColumns(*shape, count);
    if (entry.empty()) return computed;
    std::vector<std::string> generated;
    scs_p_GeneratedColumns(&ss, &generated);
    auto isGenerated = [&generated](const std::string& name) {
        return std::find(generated.begin(), generated.end(), name) != generated.end();
    };
    for (size_t k = 0; k < entry.size(); ++k) {
        const int32_t kind = shape->kinds[entry[k]];
        const std::string name =
            IsStar(kind) ? StarColumnName(cols, static_cast<int64_t>(k)) : shape->columns[entry[k]];
        computed[k] = kind == kSelExpression || isGenerated(name);
    }
    return computed;
}

// Appends `added` to the agent's attribute entries, which then own the
// entries' texts (freed here when they cannot be taken).
Status AppendAttrs(std::vector<ColumnAttr>& added, ColumnAttr** attrs, int16_t* attrCount) {
    if (added.empty()) return Status::Ok;
    // The total must fit the int16_t count. Above INT16_MAX the call fails with General, while a
    // failed realloc gives NoMemory. In both cases `*attrs` is unchanged and the added texts are
    // freed.
    const size_t total = static_cast<size_t>(*attrCount) + added.size();
    auto* grown = total > static_cast<size_t>(INT16_MAX)
                      ? nullptr
                      : static_cast<ColumnAttr*>(realloc(*attrs, total * sizeof(ColumnAttr)));
    if (grown == nullptr) {
        for (ColumnAttr& a : added) colattr_clear(&a);
        return total > static_cast<size_t>(INT16_MAX) ? Status::General : Status::NoMemory;
    }
    // Copies the entries as they are, so the text pointers pass to the agent's array without
    // duplication.
    std::copy(added.begin(), added.end(), grown + *attrCount);
    *attrs = grown;
    *attrCount = static_cast<int16_t>(total);
    return Status::Ok;
}

// The agent's attribute entries keep one column-0 default per attribute
// and an entry of a column only where it differs; a computed column gets an
// entry of its own where the default would answer for it.
Status MarkComputed(const std::vector<bool>& computed, ColumnAttr** attrs, int16_t* attrCount) {
    std::vector<ColumnAttr> added;
    for (size_t c = 0; c < computed.size(); ++c) {
        if (!computed[c]) continue;
        bool own = false;
        // An existing entry for this column and attribute is forced read-only in place. Only a
        // column without one gets an appended entry. Example: computed [false, true] with only the
        // column-0 default adds one entry for column 2.
        for (int16_t i = 0; i < *attrCount && !own; ++i) {
            ColumnAttr& e = (*attrs)[i];
            if (e.attribute != kAttrUpdatable || e.column != c + 1) continue;
            e.value.integer = kAttrReadOnly;
            own = true;
        }
        if (own) continue;
        ColumnAttr e{};
        e.column = static_cast<uint16_t>(c + 1);
        e.attribute = kAttrUpdatable;
        e.kind = CA_INT;
        e.value.integer = kAttrReadOnly;
        added.push_back(e);
    }
    return AppendAttrs(added, attrs, attrCount);
}

// A scrolling cursor's result is described by the JDBC driver from the
// statement below, which names a column by its label: the base column name
// of a plain column comes from the select list (empty for a computed one).
Status BaseColumnNames(ScrollState& ss, int16_t count, ColumnAttr** attrs, int16_t* attrCount) {
    // Only emulated scrolling cursors get base names. Other statements keep the driver's answer
    // untouched.
    if ((ss.flags & kScsThroughCursorLib) == 0 || ss.cursorType == kScsForwardOnly) return Status::Ok;
    std::vector<ColumnAttr> added;
    for (int16_t c = 1; c <= count; ++c) {
        std::string name;
        const int32_t kind = scs_p_SelectEntryOf(&ss, c, count, &name);
        // Star-spanned columns and unmapped ones (kind -1) get no entry. An expression gets an
        // entry whose base name is "".
        if (kind != kSelColumn && kind != kSelExpression) continue;
        ColumnAttr e{};
        e.column = static_cast<uint16_t>(c);
        e.attribute = SQL_DESC_BASE_COLUMN_NAME;
        e.kind = CA_TEXT;
        e.value.text = strdup(name.c_str());
        // On a failed duplicate, the texts already made are freed and nothing is appended.
        if (e.value.text == nullptr) {
            for (ColumnAttr& a : added) colattr_clear(&a);
            return Status::NoMemory;
        }
        added.push_back(e);
    }
    return AppendAttrs(added, attrs, attrCount);
}

Status ReadOnlyAsUnknown(ScrollState& ss, ColumnDesc* cols, int16_t count, ColumnAttr** attrs,
                         int16_t* attrCount) {
    if (!WritesThroughCursor(ss)) return Status::Ok;
    const std::vector<bool> computed = ComputedColumns(ss, cols, count);
    for (int16_t i = 0; cols != nullptr && i < count; ++i) {
        const uint32_t now = cols[i].flags & CD_UPDATABLE_MASK;
        // Read-only becomes unknown, and every other state is kept as is. A computed column is
        // then forced back to read-only whatever the driver said.
        uint32_t to = now == CD_READ_ONLY ? uint32_t{CD_UPDATABLE_UNKNOWN} : now;
        if (computed[static_cast<size_t>(i)]) to = CD_READ_ONLY;
        cols[i].flags = (cols[i].flags & ~CD_UPDATABLE_MASK) | to;
    }
    if (attrs == nullptr || *attrs == nullptr || attrCount == nullptr) return Status::Ok;
    // Every read-only updatable entry, including the column-0 default, is turned to unknown first.
    // MarkComputed then re-marks computed columns read-only. The reverse order would turn those
    // back to unknown.
    for (int16_t i = 0; i < *attrCount; ++i) {
        ColumnAttr& e = (*attrs)[i];
        if (e.attribute == kAttrUpdatable && e.value.integer == kAttrReadOnly)
            e.value.integer = kAttrReadWriteUnknown;
    }
    return MarkComputed(computed, attrs, attrCount);
}

}  // namespace

Status scs_DescribeCols(AgentHandle stmt, int16_t* count, ColumnDesc** cols) {
    Status st = ForwardStmt<&AgentOpTable::DescribeCols>(stmt, count, cols);
    // The updatable adjustment runs only after a successful describe with both outputs given. No
    // attribute list is touched on this path.
    if (Succeeded(st) && count != nullptr && cols != nullptr)
        st = ReadOnlyAsUnknown(scs_p_Stmt(stmt)->scroll, *cols, *count, nullptr, nullptr);
    return st;
}

Status scs_ColAttributes(AgentHandle stmt, int16_t* colCount, int16_t* entryCount, ColumnDesc** cols,
                         ColumnAttr** attrs) {
    Status st = ForwardStmt<&AgentOpTable::ColAttributes>(stmt, colCount, entryCount, cols, attrs);
    if (Succeeded(st) && colCount != nullptr && cols != nullptr && entryCount != nullptr && attrs != nullptr)
        st = ReadOnlyAsUnknown(scs_p_Stmt(stmt)->scroll, *cols, *colCount, attrs, entryCount);
    // Base names are appended only after the updatable entries were fixed and only when an
    // attribute array exists. They are added on top of whatever the driver returned.
    if (Succeeded(st) && colCount != nullptr && entryCount != nullptr && attrs != nullptr &&
        *attrs != nullptr)
        st = BaseColumnNames(scs_p_Stmt(stmt)->scroll, *colCount, attrs, entryCount);
    return st;
}

Status scs_DescribeResult(AgentHandle stmt, uint16_t* colCount, ColumnDesc** cols, RowBuffer* rows) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr || rows == nullptr) return Status::BadArgument;
    const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
    if (below == nullptr || below->Fetch == nullptr) return Status::NotAnswered;
    // The column layout is read from the row buffer this fetch fills, not from a describe call.
    Status st = below->Fetch(stmt, 0, rows);
    if (Failed(st)) return st;
    // The column count is reported even when no descriptions are asked for. Zero columns leaves
    // `*cols` untouched.
    if (colCount != nullptr) *colCount = rows->columnCount;
    if (cols == nullptr || rows->columnCount == 0) return Status::Ok;
    *cols = coldesc_alloc(rows->columnCount);
    if (*cols == nullptr) return Status::NoMemory;
    for (int i = 0; i < rows->columnCount; ++i) {
        const ColumnBuffer* c = &rows->columns[i];
        ColumnDesc* d = &(*cols)[i];
        d->bindType = c->bindType;
        // Width is in bytes. Wide types halve it, for example 20 becomes 10. BT_VARWCHAR4
        // subtracts 4 before halving, so 84 becomes 40. Other types use the width unchanged.
        if (c->bindType == BT_WCHAR || c->bindType == BT_WSTRING)
            d->columnSize = static_cast<int32_t>(c->width / 2);
        else if (c->bindType == BT_VARWCHAR4)
            d->columnSize = static_cast<int32_t>((c->width - 4) / 2);
        else
            d->columnSize = static_cast<int32_t>(c->width);
    }
    return Status::Ok;
}

Status scs_ExecBatch(AgentHandle stmt, uint16_t count, const BatchEntry* entries, int16_t* done,
                     int32_t** rowCounts) {
    AgentStmtRecord* s = scs_p_Stmt(stmt);
    if (s == nullptr) return Status::BadArgument;
    if (done != nullptr) *done = 0;
    if (rowCounts != nullptr) *rowCounts = nullptr;
    // At least one element is allocated, so an empty batch still gets a non-null array.
    auto* counts = static_cast<int32_t*>(calloc(count > 0 ? count : 1, sizeof(int32_t)));
    if (counts == nullptr) return Status::NoMemory;
    const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
    Status st = Status::Ok;
    uint16_t i = 0;
    for (; i < count; ++i) {
        const BatchEntry& e = entries[i];
        // An entry without text re-executes the prepared statement. Only the first may take the
        // statement's own text for classification, and later textless entries are classified with
        // no text.
        const char* text = e.sql != nullptr ? e.sql : (i == 0 ? s->sqlText : nullptr);
        // An entry with text of its own has no prepare yet: its text tells.
        const bool query =
            (e.sql != nullptr ? SqlKindOfText(text) : StatementKindOf(below, stmt, text)) == SQL_KIND_SELECT;
        const bool isCall = !query && scs_p_IsCall(text);
        if (query) {
            st = Status::OnlyDdlDml;
            break;
        }
        RowBuffer* params = nullptr;
        if (e.params != nullptr) {
            // Each entry gets its own clone, because scs_ExecDirect takes over and frees the
            // buffer it is given.
            st = rb_clone(&params, e.params);
            if (Failed(st)) break;
        }
        st = scs_ExecDirect(stmt, e.sql, params, e.paramDescCount, e.paramDescs);
        if (Failed(st)) break;
        int32_t n = 0;
        int16_t used = 0;
        // A negative count is stored as 0. When the count cannot be read, -2 is stored.
        counts[i] = Succeeded(scs_GetProperty(stmt, kInfoRowCount, &n, 4, &used)) ? (n < 0 ? 0 : n) : -2;
        if (isCall && below->DescribeCols != nullptr) {
            int16_t nc = 0;
            ColumnDesc* cols = nullptr;
            st = below->DescribeCols(stmt, &nc, &cols);
            if (Failed(st)) break;
            // Checking for a non-nul second character is required because strchr also matches the
            // string's terminator. A first column named "*O…" therefore does not count as a result
            // set, and a bare "*" does.
            const bool result =
                nc > 0 && !(cols[0].name[0] == '*' && strchr("IOBU", cols[0].name[1]) != nullptr &&
                            cols[0].name[1] != '\0');
            coldesc_free(cols, nc);
            if (result) {
                st = Status::OnlyDdlDml;
                break;
            }
        }
    }
    // Holds the number of entries completed. On failure this is also the index of the entry that
    // failed.
    if (done != nullptr) *done = static_cast<int16_t>(i);
    // On failure the counts are freed and `*rowCounts` stays null, even for the entries that ran.
    if (Failed(st)) {
        free(counts);
        return st;
    }
    if (rowCounts != nullptr)
        *rowCounts = counts;
    else
        free(counts);
    return Status::Ok;
}

int32_t scs_p_SelectEntryOf(ScrollState* ss, int64_t column, int64_t count, std::string* name) {
    const SelectShape* shape = ShapeOf(*ss);
    // Columns are numbered from 1. The result is -1 when no shape is available, for column 0 or
    // below, or beyond the mapping. That includes every column when the mapping is empty because
    // of several stars.
    if (shape == nullptr || column < 1) return -1;
    const std::vector<size_t> entry = EntriesOfColumns(*shape, count);
    if (static_cast<size_t>(column) > entry.size()) return -1;
    const size_t i = entry[static_cast<size_t>(column - 1)];
    if (name != nullptr) *name = shape->columns[i];
    return shape->kinds[i];
}

void scs_p_ForgetSelectShape(ScrollState* ss) {
    // After this, the next ShapeOf call rebuilds from the current text even when that text is
    // unchanged.
    delete ss->selectShape;
    ss->selectShape = nullptr;
}
