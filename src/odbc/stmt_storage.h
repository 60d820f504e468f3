// Statement storage next to the descriptors: bound columns, parameter
// records with the descriptions handed to the agent, and the cached
// descriptions of result columns and parameters. The data path decides what
// goes into a binding; this file keeps the shapes, growth limits and release.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "agent_api/agent_ops.h"
#include "odbc/records.h"
#include "util/coldesc.h"

// One bound column; the statement keeps them in order of first binding.
struct BoundColumn {
    BoundColumn* next;
    uint16_t column;  // 0 is the bookmark column
    int16_t cType;
    int16_t digits;  // output parameters only
    void* data;
    SQLLEN bufferLength;
    SQLLEN* octetLengthPtr;
    SQLLEN* indicatorPtr;  // the same pointer as octetLengthPtr when bound through SQLBindCol
    int32_t rowCount;      // rows of the two per-row arrays
    void** rowValues;      // owned buffers (SetPos / BulkOperations data at execution)
    SQLLEN* rowLengths;
};

// Parameter numbers run from 1 to this bound.
inline constexpr int kMaxParams = kMaxParamMarkers;

// One parameter record, kept at index number - 1. A record whose number is
// not its index + 1 is not in use. The narrow fields come first, together:
// a statement keeps one record per parameter.
struct ParamRec {
    uint16_t number;
    int16_t cType;
    int16_t sqlType;
    int16_t digits;
    int16_t direction;  // SQL_PARAM_INPUT, _INPUT_OUTPUT, _OUTPUT
    int64_t octetSize;  // fixed size of one value, SQL_NTS for character and binary types
    uint64_t columnSize;
    void* data;
    SQLLEN* lengthPtr;
    SQLLEN* indicatorPtr;
    int64_t bufferLength;
    int64_t rowCount;  // rows of the two per-row arrays
    void** rowValues;  // owned buffers collected by SQLPutData
    SQLLEN* rowLengths;
    // A long value of a single-row parameter set that outgrew memory: its
    // pieces went to disk (owned; rowLengths[0] still counts its bytes).
    struct Spool* spool;
};

// The state of a statement record (its RecordHead::state): freed, allocated
// with nothing to describe, or holding prepared text or a result (a catalog
// call's too) whose parameters and columns can be described.
enum StmtState : int32_t { kStmtStateFreed = 0, kStmtStateAllocated = 1, kStmtStatePrepared = 2 };

// Option bits of StmtRec::optionFlags.
inline constexpr uint16_t kStmtPrepared = 0x1;
inline constexpr uint16_t kStmtCursorOpen = 0x2;
inline constexpr uint16_t kStmtSendParamDescs = 0x4;
inline constexpr uint16_t kStmtParamDescsSent = 0x8;
// Prepared from SQL text (SQLPrepare, SQLExecDirect), not a catalog result:
// closing its cursor leaves it prepared.
inline constexpr uint16_t kStmtTextPrepared = 0x10;
// Prepared by SQLExecDirect for its one run: SQLExecute does not run it
// again, and closing its cursor leaves nothing prepared.
inline constexpr uint16_t kStmtRunDirect = 0x20;

// An explicitly allocated descriptor may serve several statements of its
// connection: `apply(stmt, rows)` for each that uses it, once as its ARD
// (`rows`) and once as its APD where it is both, in the connection's order,
// until it answers false (then false). Nothing for an implicit one.
template <typename F>
bool ForEachUsing(const DescRec* d, F&& apply) {
    if (d == nullptr || d->allocType != DA_USER || d->conn == nullptr) return true;
    for (StmtRec* s = d->conn->stmts; s != nullptr; s = s->next) {
        if (s->ard == d && !apply(s, true)) return false;
        if (s->apd == d && !apply(s, false)) return false;
    }
    return true;
}

// ---- bound columns ----
// Binds or binds again; a column not bound yet takes `spare` as its node
// when given (nothing is allocated then).
Status StmtPutBoundColumn(StmtRec* stmt, const BoundColumn& binding, BoundColumn* spare = nullptr);
void StmtDropBoundColumn(StmtRec* stmt, uint16_t column);
BoundColumn* StmtFindBoundColumn(uint16_t column, const StmtRec* stmt);
// Frees every binding and empties the current ARD (count 0, records after 0
// released), for every statement that shares an explicitly allocated ARD.
void StmtUnbindAll(StmtRec* stmt);
// Nodes made before a binding changes anything, one for each statement
// sharing the binder's explicitly allocated ARD that does not bind the
// column yet, so that sharing the binding cannot fail half way; those left
// over are freed with it.
struct SpareBoundColumns {
    BoundColumn* list = nullptr;
    SpareBoundColumns() = default;
    SpareBoundColumns(const SpareBoundColumns&) = delete;
    SpareBoundColumns& operator=(const SpareBoundColumns&) = delete;
    ~SpareBoundColumns();
};
Status StmtReserveSharedBinding(StmtRec* stmt, uint16_t column, SpareBoundColumns* spares);
// A column bound (binding.data set) or unbound through `stmt`, made the same
// for the other statements that share its explicitly allocated ARD; their
// new nodes come from `spares`.
Status StmtShareBinding(StmtRec* stmt, const BoundColumn& binding, SpareBoundColumns* spares);
// A parameter bound through `stmt`, made the same for the other statements
// that share its explicitly allocated APD (their own IPD still describes it).
Status StmtShareParamBinding(StmtRec* stmt, const ParamRec& binding);
// Whether another statement sharing `stmt`'s explicitly allocated ARD
// (`rows`) or APD is in a need-data exchange that collects into them: its
// bound columns or parameter records hold the values it collects, so none
// of them may be bound again, unbound or reset until it ends.
bool StmtSharerNeedsData(StmtRec* stmt, bool rows);
// Whether a statement using the explicitly allocated descriptor is in a
// need-data exchange that collects into its records.
bool DescHeldByExchange(const DescRec* d);
// SQL_RESET_PARAMS for the other statements that share `stmt`'s explicitly
// allocated APD.
Status StmtResetSharedParams(StmtRec* stmt);
// Drops the bindings of columns above n (the ARD's count went down to n).
void StmtUnbindAbove(StmtRec* stmt, int n);

// ---- parameter records ----
// Stores the record at its number, growing both arrays; 28 for a number
// outside 1..1024, 16 when the arrays cannot grow (the old ones are kept).
Status StmtPutParamRec(StmtRec* stmt, const ParamRec& rec);
// Fails with 28 for parameter `number`, beyond the bound, with a record
// that names the bound.
SQLRETURN StmtParamNumberRefused(StmtRec* stmt, int number);
// The record of parameter n (1-based) when it is within the arrays and in use.
ParamRec* StmtGetParamRec(int n, const StmtRec* stmt);
// Rebuilds the agent's description of parameter n after its record changed in
// place; a difference makes the next execute send the descriptions again.
void StmtRefreshParamDesc(StmtRec* stmt, int n);
// Takes parameters above n out of use (the APD's count went down to n).
void StmtResetParamsAbove(StmtRec* stmt, int n);
void StmtResetParams(StmtRec* stmt);
Status StmtResizeParamArrays(StmtRec* stmt);
Status StmtResizeColumnArrays(StmtRec* stmt);
void FreePerRowBuffers(void*** values, int64_t count, SQLLEN** lengths);
// The values SQLPutData collected for a parameter, in memory and on disk.
void FreeParamValues(ParamRec* r);

// ---- descriptions ----
void StmtFreeParamInfo(StmtRec* stmt);
void StmtFreeColumnInfo(StmtRec* stmt);
// After the statement ran again: the column descriptions stay when it ran
// and the agent still has the ones they were read from.
void StmtCheckKeptColumns(StmtRec* stmt, bool ran);
// The result columns as the agent describes them, fetched once per result;
// nullptr when there are none or the agent failed (the statement's status says which).
ColumnDesc* StmtDescribeColumns(StmtRec* stmt);
// As above; `failed` is the failure of this call, Ok when there are no columns
// (the statement's status may still hold an earlier call's).
ColumnDesc* StmtDescribeColumns(StmtRec* stmt, Status* failed);
// Column n (1-based); n 0 with bookmarks on: a description of the bookmark
// column that the caller frees with coldesc_free(p, 1). 17 otherwise.
ColumnDesc* StmtGetColumnInfo(StmtRec* stmt, int n, Status* st);
// Parameter n (1-based) from the agent's descriptions, asked for once per prepare.
ColumnDesc* StmtGetParamInfo(StmtRec* stmt, int n, Status* st);
// Rows one fetch block holds: 65535 over the summed row weight of the columns
// (at least 1); 0 for no columns.
uint16_t EstimateRowsPerBlock(const ColumnDesc* cols, int count);
// The result's column count without the driver's internal columns; 22 when
// there is no result.
Status StmtColumnCount(StmtRec* stmt, int16_t* out);
Status StmtGetRowCount(StmtRec* stmt, SQLLEN* out);
// Paramset size and processed-count pointer: without the agent's parameter
// arrays only a size of 1 is accepted (1, IM001); 0 gives 39.
Status StmtSetParamOptions(StmtRec* stmt, SQLULEN rows, SQLULEN* processed);
// The statement's rowset size; the old size is kept for the cursor library.
Status StmtSetRowsetSize(StmtRec* stmt, SQLULEN rows);
// Releases everything above (statement release).
void StmtFreeStorage(StmtRec* stmt);

// ---- binding cores (the data path's SQLBindCol and SQLBindParameter call these) ----
// Binds (data not NULL) or unbinds column `column` and mirrors it into the
// current ARD. 25 for a negative buffer length; column 0 needs bookmark support
// and SQL_C_BINARY or SQL_C_UBIGINT. The status is also left on the statement.
Status BindColumn(StmtRec* stmt, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                  SQLLEN* lengthPtr);
// As BindColumn with separate octet-length and indicator pointers (an ARD record's).
Status BindColumnEx(StmtRec* stmt, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                    SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr);
// Records parameter `number` and mirrors it into the current APD and the IPD
// where they are made (an implicit one made later takes it from the record).
// SQL_SUCCESS, or SQL_ERROR with the status on the statement.
SQLRETURN BindParam(StmtRec* stmt, uint16_t number, int16_t direction, int16_t cType, int16_t sqlType,
                    uint64_t columnSize, int16_t digits, void* data, int64_t bufferLength, SQLLEN* lengthPtr,
                    SQLLEN* indicatorPtr);
// Sets the fields a binding gives a record of an APD (`app`) or IPD from the
// parameter record: binding writes through it, and an implicit descriptor made
// after the binding is filled by it, so that both hold the same.
void DescFillParamRec(DescFieldRec* f, const ParamRec& p, bool app);
// Whether binding `after` over `before` leaves in an IPD record a field that
// one filled from `after` alone would not hold.
bool RebindLeavesTrace(const ParamRec& before, const ParamRec& after);
// Fills a newly made implicit APD or IPD from the statement's parameter
// records: as many records as the highest number in use. 16 (HY001) when
// memory runs out.
Status DescTakeParams(StmtRec* stmt, DescRec* d);
