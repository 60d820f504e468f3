// Result delivery: one buffered value into an application binding
// (GetColumn), bound columns and the block fetch, scrolling fetches into
// row-wise or column-wise bound arrays, SQLGetData and SQLGetTypeInfo.
//
// Every value reaches the application through GetColumn, which converts it
// with the converters of convert.h and keeps the statement's GetDataState so
// that a value cut short is continued by the next SQLGetData on it. Handlers
// return ODBC return codes and leave a failure's status in the statement's
// error number, which the dispatcher words as a diagnostic.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "convert/convert.h"
#include "odbc/dispatch.h"

// ---- column delivery ----

// The error number that marks output-parameter mode on entry to GetColumn:
// descriptor lookups then use the APD. GetColumn clears it.
inline constexpr int kOutputParamMode = 80;

// Moves the value of `column` (binding.column) in row `row` (from 0) of
// `rows` into the binding. Ok, Info (a warning in the statement's error
// number), Error (the failure there) or NoData (nothing more of a value that
// was continued).
ConvResult GetColumn(StmtRec* stmt, int32_t row, ValueBinding& binding, const RowBuffer* rows);
// An exact number carried as text (BIGINT, DECIMAL, NUMERIC) read as one of
// the C types whose tables treat it apart from other text: true with the
// outcome in *r (a failure's status in st), false where the text
// conversion decides.
bool NumberTextSettled(const char* text, SQLLEN n, int16_t cType, void* target, SQLLEN bufferLength,
                       SQLLEN* octetLength, Status& st, ConvResult* r);
// What GetColumn works out for a column before it reads a row: the same for
// every row of a rowset, so a block is converted with one look-up per column.
struct ColumnPlan {
    int16_t cType = 0;       // resolved: never SQL_C_DEFAULT or SQL_ARD_TYPE
    bool defaulted = false;  // SQL_C_DEFAULT: a buffer length of 0 takes the C type's size
    int scale = 0;           // SQL_C_NUMERIC: the application's scale and precision
    int precision = 0;
    int columnScale = 0;  // the result column's scale
    uint32_t describedBindType = 0;
    bool numberText = false;    // an exact number carried as text: whole digits never cut
    bool bytesTooLong = false;  // SQL_C_BINARY into a buffer shorter than the value's fixed size
    // How the column's values may go out without the general conversion
    // (set for a rowset only, where the column's element type is known).
    DirectPlan direct;
};
// The plan of binding.column; false (nothing reported) where each value has
// to go through GetColumn: bookmarks, output parameters, a result not yet
// described, a C type that is refused.
bool PlanColumn(StmtRec* stmt, const ValueBinding& binding, const RowBuffer* rows, ColumnPlan* plan);
// GetColumn with the plan PlanColumn made for the binding's column.
ConvResult GetPlannedColumn(StmtRec* stmt, int32_t row, ValueBinding& binding, const RowBuffer* rows,
                            const ColumnPlan& plan);
// SQLGetData's GetColumn: the plan of a column read again with the same C
// type and buffer length is kept for the result.
ConvResult GetDataColumn(StmtRec* stmt, int32_t row, ValueBinding& binding, const RowBuffer* rows);
// What a value of `column` in `row` that went out directly (ConvertDirect)
// leaves for SQLGetData, as GetPlannedColumn leaves it.
void NoteDirectValue(StmtRec* stmt, uint16_t column, int32_t row, const ColumnBuffer& col,
                     const ColumnPlan& plan);
// Asks the layer below for the next piece of the long value the
// GetDataState names, at most `maxLength` bytes: from the value's start
// when `fromStart`, read straight into `into` when that is not NULL and the
// piece fits (kLongIntoOffered, agent_ops.h); text as the C type `cType`
// speaks it when that is SQL_C_CHAR or SQL_C_WCHAR. 82 (IM907) when there is
// no piece; IM001 when the layer below has no long-data operation.
Status GetLongDataPiece(StmtRec* stmt, uint32_t maxLength, bool fromStart = false, void* into = nullptr,
                        int16_t cType = 0);
// Forgets the value being delivered (a new row starts).
void ClearGetDataState(StmtRec* stmt);

// ---- bound columns and the block fetch ----

SQLRETURN OpBindCol(StmtRec* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                    SQLLEN* indicator);
SQLRETURN OpFetch(StmtRec* s);
// The ODBC 2 forward-only fetch of one row through the statement's block.
SQLRETURN FetchForwardOnly(StmtRec* stmt);
// Reads the next block of rows from the agent into the statement's block.
Status FetchNextBlock(StmtRec* stmt);
// Releases the block, the cursor library's rowset and a long-data piece.
void StmtFreeRows(StmtRec* stmt);

// ---- scrolling fetch ----

SQLRETURN OpFetchScroll(StmtRec* s, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN OpExtendedFetch(StmtRec* s, SQLUSMALLINT fetchType, SQLLEN row, SQLULEN* rowCount,
                          SQLUSMALLINT* rowStatus);
SQLRETURN StmtFetchScroll(StmtRec* stmt, int16_t orientation, int64_t offset);
SQLRETURN ScrollFetch(StmtRec* stmt, uint16_t orientation, int64_t offset, SQLULEN* rowsFetched,
                      SQLUSMALLINT* rowStatus);
// Moves rows of the cursor library's rowset into the bound arrays. startRow
// 0: the whole rowset; n: only row n (from 1). mode -1 ignores the ARD's row
// operation array; mode 1 reports statuses 2 and 4 as 0. With keepBookmarks
// the bound bookmark column is left as the application wrote it (the rows of
// a fetch by bookmark).
SQLRETURN RowsetToBindings(StmtRec* stmt, SQLUSMALLINT* rowStatus, int32_t startRow, int mode,
                           bool keepBookmarks = false);
// Whether `target`, the cursor a positioned UPDATE or DELETE on `stmt`
// names, is an open cursor of its connection that stands on no row the
// application holds (none fetched yet, past the end or before the start, a
// forward-only rowset read row by row): the database would write another
// row than the application's, or none.
bool PositionedTargetPastRow(StmtRec* stmt, const char* target);

// ---- GetData ----

SQLRETURN OpGetData(StmtRec* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                    SQLLEN* indicator);
SQLRETURN StmtGetData(StmtRec* stmt, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                      SQLLEN* lengthPtr, bool refuseBound = false);

// ---- GetTypeInfo ----

SQLRETURN OpGetTypeInfo(StmtRec* s, SQLSMALLINT sqlType);
// One column of the type-information row of `sqlType`, as SQL_C_CHAR, read on
// a statement of its own that is freed again.
SQLRETURN QueryTypeInfo(ConnRec* conn, uint16_t column, int16_t sqlType, char* buffer, SQLLEN bufferLength,
                        SQLLEN* lengthPtr);
