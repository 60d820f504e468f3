// The hooks that, for now, add nothing to the operation below: each resolves
// its statement (21 when the agent does not hold it) and calls the same slot
// of the layer below with the same arguments. The cursor behaviour of the
// emulated cursor types (keysets, static snapshots, positioned operations,
// composite operations) is added to them hook by hook; until then forward-only
// cursors, which need none of it, work through every slot.
#include "drv_jdbc/jdbc_records.h"
#include "drv_jdbc/jvm_env.h"
#include "scrs/cursor_internal.h"
#include "util/handles.h"

namespace {

constexpr uint32_t InfoLevel(uint32_t code) { return code >> 28; }

// Calls slot `Slot` of the table below a statement-level hook. An empty slot
// below answers 1 (IM001, "Driver does not support this function").
template <auto Slot, typename... Args>
Status ForwardStmt(AgentHandle stmt, Args... args) {
    JdbcStmt* s = scs_p_Stmt(stmt);
    if (s == nullptr) return kScsInvalidArgument;
    const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
    if (below == nullptr || below->*Slot == nullptr) return Status::NotAnswered;
    return (below->*Slot)(stmt, args...);
}

// The same for hooks that hold no statement: through the installation's record.
template <auto Slot, typename... Args>
Status ForwardSaved(Args... args) {
    const AgentOpTable* below = scs_Below()->ops;
    if (below == nullptr || below->*Slot == nullptr) return Status::NotAnswered;
    return (below->*Slot)(args...);
}

}  // namespace

Status scs_GetProperty(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen) {
    if (InfoLevel(infoCode) == 3 && scs_p_Stmt(h) == nullptr) return kScsInvalidArgument;
    if (InfoLevel(infoCode) == 2 && handle_lookup(&jvm_connTable, h) == nullptr) return kScsInvalidArgument;
    return ForwardSaved<&AgentOpTable::GetInfo>(h, infoCode, value, bufLen, outLen);
}

Status scs_Connect(AgentHandle env, ConnectRequest* req, AgentHandle* outConn) {
    return ForwardSaved<&AgentOpTable::Connect>(env, req, outConn);
}

Status scs_Disconnect(AgentHandle conn) { return ForwardSaved<&AgentOpTable::Disconnect>(conn); }

Status scs_Prepare(AgentHandle stmt, const char* sql) { return ForwardStmt<&AgentOpTable::Prepare>(stmt, sql); }

Status scs_BindParams(AgentHandle stmt, RowBuffer* params) {
    return ForwardStmt<&AgentOpTable::SetParams>(stmt, params);
}

Status scs_Execute(AgentHandle stmt) { return ForwardStmt<&AgentOpTable::Execute>(stmt); }

Status scs_SetParamInfo(AgentHandle stmt, int16_t count, const ParamDesc* descs) {
    return ForwardStmt<&AgentOpTable::SetParamDescs>(stmt, count, descs);
}

Status scs_FetchRows(AgentHandle stmt, int16_t rows, RowBuffer* buffer) {
    return ForwardStmt<&AgentOpTable::Fetch>(stmt, rows, buffer);
}

Status scs_CloseCursor(AgentHandle stmt) { return ForwardStmt<&AgentOpTable::CloseCursor>(stmt); }

Status scs_MoreResults(AgentHandle stmt) { return ForwardStmt<&AgentOpTable::MoreResults>(stmt); }

Status scs_ColumnPrivileges(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDColumnPrivileges>(stmt, args);
}
Status scs_Columns(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDColumns>(stmt, args);
}
Status scs_ForeignKeys(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDForeignKeys>(stmt, args);
}
Status scs_PrimaryKeys(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDPrimaryKeys>(stmt, args);
}
Status scs_ProcedureColumns(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDProcedureColumns>(stmt, args);
}
Status scs_Procedures(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDProcedures>(stmt, args);
}
Status scs_SpecialColumns(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDSpecialColumns>(stmt, args);
}
Status scs_Statistics(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDStatistics>(stmt, args);
}
Status scs_TablePrivileges(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDTablePrivileges>(stmt, args);
}
Status scs_Tables(AgentHandle stmt, const CatalogArgs* args) {
    return ForwardStmt<&AgentOpTable::DDTables>(stmt, args);
}
Status scs_GetTypeInfo(AgentHandle stmt, int16_t sqlType) {
    return ForwardStmt<&AgentOpTable::DDGetTypeInfo>(stmt, sqlType);
}

// The rows and column list of a positioned or bulk operation belong to this
// layer once the call is made (the agent's registration does not ask the
// front end to free them); when no layer below takes them they end here.
Status scs_SetPos(AgentHandle stmt, int64_t row, uint16_t op, uint16_t lock, int16_t** statuses, int32_t* rowsDone,
                  RowBuffer* rows, uint16_t* columns, uint16_t columnCount) {
    JdbcStmt* s = scs_p_Stmt(stmt);
    const AgentOpTable* below = s != nullptr ? scs_p_BelowOps(&s->scroll) : nullptr;
    if (below == nullptr || below->SetPos == nullptr) {
        scs_p_DropHandedRows(rows, columns);
        return s == nullptr ? kScsInvalidArgument : Status::NotAnswered;
    }
    return below->SetPos(stmt, row, op, lock, statuses, rowsDone, rows, columns, columnCount);
}

Status scs_BulkOperations(AgentHandle stmt, uint16_t op, const uint32_t* bookmarks, uint16_t count,
                          RowBuffer* rows, uint16_t* columns, uint16_t columnCount, int16_t** statuses,
                          uint16_t* rowsDone, Rowset** rowset) {
    JdbcStmt* s = scs_p_Stmt(stmt);
    const AgentOpTable* below = s != nullptr ? scs_p_BelowOps(&s->scroll) : nullptr;
    if (below == nullptr || below->BulkOperations == nullptr) {
        scs_p_DropHandedRows(rows, columns);
        return s == nullptr ? kScsInvalidArgument : Status::NotAnswered;
    }
    return below->BulkOperations(stmt, op, bookmarks, count, rows, columns, columnCount, statuses, rowsDone, rowset);
}

Status scs_ExecDirect(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count, const ParamDesc* descs) {
    return ForwardStmt<&AgentOpTable::ExecDirect>(stmt, sql, params, count, descs);
}

Status scs_ExecDescribe(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count, const ParamDesc* descs,
                        int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols, int16_t* paramCount,
                        ColumnDesc** paramCols, int32_t* rowCount) {
    return ForwardStmt<&AgentOpTable::ExecDescribe>(stmt, sql, params, count, descs, rowsetSize, colCount, cols,
                                                    paramCount, paramCols, rowCount);
}

Status scs_AllocPrepare(AgentHandle conn, const char* sql, int32_t concurrency, int32_t cursorType,
                        AgentHandle* outStmt) {
    return ForwardSaved<&AgentOpTable::AllocPrepare>(conn, sql, concurrency, cursorType, outStmt);
}

Status scs_DescribeResult(AgentHandle stmt, uint16_t* colCount, ColumnDesc** cols, RowBuffer* rows) {
    return ForwardStmt<&AgentOpTable::DescribeResult>(stmt, colCount, cols, rows);
}

Status scs_ExtendedFetchLong(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched,
                             int64_t* rowCount, uint16_t orientation) {
    return ForwardStmt<&AgentOpTable::ExtendedFetchLong>(stmt, rowset, offset, rowsFetched, rowCount, orientation);
}

// A long value of a forward-only result is still with the agent: its own
// get-long-data operation (slot 40) hands it out.
Status scs_GetLongData(AgentHandle stmt, uint16_t column, int32_t row, uint32_t maxLength, void** piece,
                       uint32_t* byteCount, uint32_t* bindType, int32_t* left) {
    return ForwardStmt<&AgentOpTable::GetLongData>(stmt, column, row, maxLength, piece, byteCount, bindType, left);
}

Status scs_ExecBatch(AgentHandle stmt, uint16_t count, const BatchEntry* entries, int16_t* done,
                     int32_t** rowCounts) {
    return ForwardStmt<&AgentOpTable::ExecBatch>(stmt, count, entries, done, rowCounts);
}

Status scs_ExecDescribeEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                          const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                          int16_t* paramCount, ColumnDesc** paramCols, int32_t attrRequest, int16_t* attrCount,
                          ColumnAttr** attrs, int32_t* rowCount) {
    return ForwardStmt<&AgentOpTable::ExecDescribeEx>(stmt, sql, params, count, descs, rowsetSize, colCount, cols,
                                                      paramCount, paramCols, attrRequest, attrCount, attrs,
                                                      rowCount);
}

Status scs_ExecDirectEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDescEx* descs) {
    JdbcStmt* s = scs_p_Stmt(stmt);
    const AgentOpTable* below = s != nullptr ? scs_p_BelowOps(&s->scroll) : nullptr;
    if (below == nullptr || below->ExecDirectEx == nullptr) {
        scs_p_DropHandedRows(params, nullptr);
        return s == nullptr ? kScsInvalidArgument : Status::NotAnswered;
    }
    return below->ExecDirectEx(stmt, sql, params, count, descs);
}

Status scs_SetParamInfoEx(AgentHandle stmt, int16_t count, const ParamDescEx* descs) {
    return ForwardStmt<&AgentOpTable::SetParamDescsEx>(stmt, count, descs);
}
