// The cursor library as a layer of the agent operation table: installation
// over the agent's table and the hooks that every call through a connection's
// registration record passes on its way to the agent.
//
// Layering: a hook calls the layer below through the registration record that
// was current when the cursor library was installed (kept here, never
// refreshed), or through a statement's `ScrollState::binding`, which points
// at that same record; it never calls back into `scs_OpTable`.
#pragma once
#include "agent_api/agent_ops.h"
#include "platform/win/locks.h"
#include "util/status.h"

// The cursor library's operation table: the agent's slots with 37 of them
// replaced by hooks, 39 when the agent describes columns. Read-only once
// installed.
extern AgentOpTable scs_OpTable;

// Called by the agent's registration with the record the front end calls
// through. The first call copies the record's table and hooks the copy; every
// call points the record at the copy. The record's kind is left as it is.
void scs_Install(AgentRegistration* reg);

// The registration record of the layer below; its table is NULL until the
// cursor library is installed.
AgentRegistration* scs_Below();

// Guards every agent environment's list of cursor connections and the
// row-version statement list; also held across a row-version entry's private
// connect.
win::CriticalSection& scs_ConnListLock();

struct ScrollState;
struct ColumnDesc;

// One column-attribute request of the agent's column-attribute operation:
// the attribute number, negative while unanswered, and its value.
struct ScsAttrRequest {
    int16_t attribute;
    int32_t value;
};
// Base names and the key (1053) and expression (1055) attributes of result
// column n (1-based) of a forward-only query set up for base-column
// information; changes nothing otherwise. nameFlags: 1 base column, 2 base
// table, 4 owner, 8 qualifier. Requests from index n - 1, `step` apart.
Status scs_ColAttrsGet(ScrollState* ss, int n, ColumnDesc* desc, int nameFlags, uint16_t step, uint16_t count,
                       ScsAttrRequest* requests);

// The hooks, each with the signature of its slot.
Status scs_GetProperty(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen);
Status scs_Connect(AgentHandle env, ConnectRequest* req, AgentHandle* outConn);
Status scs_Disconnect(AgentHandle conn);
Status scs_AllocStmt(AgentHandle conn, AgentHandle* outStmt);
Status scs_FreeStmt(AgentHandle stmt);
Status scs_Prepare(AgentHandle stmt, const char* sql);
Status scs_BindParams(AgentHandle stmt, RowBuffer* params);
Status scs_Execute(AgentHandle stmt);
Status scs_SetParamInfo(AgentHandle stmt, int16_t count, const ParamDesc* descs);
Status scs_FetchRows(AgentHandle stmt, int16_t rows, RowBuffer* buffer);
Status scs_CloseCursor(AgentHandle stmt);
Status scs_MoreResults(AgentHandle stmt);
Status scs_ColumnPrivileges(AgentHandle stmt, const CatalogArgs* args);
Status scs_Columns(AgentHandle stmt, const CatalogArgs* args);
Status scs_ForeignKeys(AgentHandle stmt, const CatalogArgs* args);
Status scs_PrimaryKeys(AgentHandle stmt, const CatalogArgs* args);
Status scs_ProcedureColumns(AgentHandle stmt, const CatalogArgs* args);
Status scs_Procedures(AgentHandle stmt, const CatalogArgs* args);
Status scs_SpecialColumns(AgentHandle stmt, const CatalogArgs* args);
Status scs_Statistics(AgentHandle stmt, const CatalogArgs* args);
Status scs_TablePrivileges(AgentHandle stmt, const CatalogArgs* args);
Status scs_Tables(AgentHandle stmt, const CatalogArgs* args);
Status scs_GetTypeInfo(AgentHandle stmt, int16_t sqlType);
Status scs_Fetch(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched, int64_t* rowCount);
Status scs_SetPos(AgentHandle stmt, int64_t row, uint16_t op, uint16_t lock, int16_t** statuses,
                  int32_t* rowsDone, RowBuffer* rows, uint16_t* columns, uint16_t columnCount);
Status scs_ExtendedFetch(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched,
                         int64_t* rowCount, uint16_t orientation);
Status scs_BulkOperations(AgentHandle stmt, uint16_t op, const uint32_t* bookmarks, uint16_t count,
                          RowBuffer* rows, uint16_t* columns, uint16_t columnCount, int16_t** statuses,
                          uint16_t* rowsDone, Rowset** rowset);
Status scs_ExecDirect(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                      const ParamDesc* descs);
Status scs_ExecDescribe(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                        int16_t* paramCount, ColumnDesc** paramCols, int32_t* rowCount);
Status scs_AllocPrepare(AgentHandle conn, const char* sql, int32_t concurrency, int32_t cursorType,
                        AgentHandle* outStmt);
Status scs_DescribeResult(AgentHandle stmt, uint16_t* colCount, ColumnDesc** cols, RowBuffer* rows);
Status scs_DescribeCols(AgentHandle stmt, int16_t* count, ColumnDesc** cols);
Status scs_ColAttributes(AgentHandle stmt, int16_t* colCount, int16_t* entryCount, ColumnDesc** cols,
                         ColumnAttr** attrs);
Status scs_ExtendedFetchLong(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched,
                             int64_t* rowCount, uint16_t orientation);
Status scs_GetLongData(AgentHandle stmt, uint16_t column, int32_t row, uint32_t maxLength, uint32_t flags,
                       void** piece, uint32_t* byteCount, uint32_t* bindType, int32_t* left);
Status scs_ExecBatch(AgentHandle stmt, uint16_t count, const BatchEntry* entries, int16_t* done,
                     int32_t** rowCounts);
Status scs_ExecDescribeEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                          const ParamDesc* descs, int32_t* rowsetSize, int16_t* colCount, ColumnDesc** cols,
                          int16_t* paramCount, ColumnDesc** paramCols, int32_t attrRequest,
                          int16_t* attrCount, ColumnAttr** attrs, int32_t* rowCount);
Status scs_ExecDirectEx(AgentHandle stmt, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDescEx* descs);
Status scs_SetParamInfoEx(AgentHandle stmt, int16_t count, const ParamDescEx* descs);
