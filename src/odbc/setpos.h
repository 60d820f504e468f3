// SQLSetPos and SQLBulkOperations: the application's bound rows become one
// RowBuffer (bound_rows.cpp) that the set-position and bulk operations of
// the layer below (the cursor library) write to the database; the row
// statuses they report go into the cursor's rowset and the application's
// row-status array.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc/dispatch.h"
#include "util/rowbuf.h"

struct BoundColumn;

SQLRETURN OpSetPos(StmtRec* s, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lock);
SQLRETURN OpBulkOperations(StmtRec* s, SQLSMALLINT operation);
// SQLSetPos's work (SQLBulkOperations runs SQL_ADD through it).
SQLRETURN SetPosCore(StmtRec* stmt, int64_t row, uint16_t operation, uint16_t lock);

// ---- bound rows to row buffer (bound_rows.cpp) ----
// `target` is the 1-based rowset row or -2 for every row. `rows` is an
// initialised, empty buffer; the column numbers are a new heap array. On
// failure the partly filled buffer is left to the caller. 0, 15 or 16.
Status BoundRowsToRowBuffer(StmtRec* stmt, int64_t target, RowBuffer* rows, uint16_t** columns,
                            uint16_t* count);
Status BoundRowsToRowBufferAgent(StmtRec* stmt, int64_t target, RowBuffer* rows, uint16_t** columns,
                                 uint16_t* count);
// The columns are given; one buffer row per application row 0..array size-1.
Status BulkRowsToRowBuffer(StmtRec* stmt, const uint16_t* columns, uint16_t count, RowBuffer* rows);
// The columns a SetPos or bulk builder sends: bound, not read-only, and not
// SQL_COLUMN_IGNORE in at least one of application rows first..first+rowCount-1
// (a row that leaves a sent column out marks it RB_IND_UNSET). 15 for a column
// without description.
Status SendableColumns(StmtRec* stmt, int64_t first, int32_t rowCount, uint16_t** columns, uint16_t* count);
// One BT_BIT column, one row per row of the operation, -4 on ignored rows.
Status DeleteRowBuffer(StmtRec* stmt, int64_t target, RowBuffer* rows);
// Whether a bound value of the operation's rows is supplied at execution.
bool BoundRowsNeedData(StmtRec* stmt, int64_t target);

// ---- data at execution in SetPos and BulkOperations (bound_rows.cpp) ----
// The bound column at `position` in binding order.
BoundColumn* BoundColumnAtPosition(StmtRec* stmt, int32_t position);
// Where application row k of a bound column lies: the token SQLParamData
// hands out.
void* BoundColumnToken(const StmtRec* stmt, const BoundColumn& column, int64_t k);
// Moves the statement's data-at-execution cursor to the next bound value of
// the operation's rows that is supplied at execution; false (cursor reset)
// when there is none.
bool FindNextDataAtExecColumn(StmtRec* stmt);
// Starts the need-data exchange of a SetPos on `row` (0: the rowset) or of a
// bulk update when a bound value is supplied at execution: SQL_NEED_DATA;
// SQL_SUCCESS when nothing is; SQL_ERROR with the status on the statement.
SQLRETURN SetPosCheckNeedData(StmtRec* stmt, int64_t row, bool bulk);
// The operation kept while the values came in, once the last one is there.
SQLRETURN SetPosResume(StmtRec* stmt);
SQLRETURN BulkOperationsResume(StmtRec* stmt);
