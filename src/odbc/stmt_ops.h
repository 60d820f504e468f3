// Statement front ends: SQLPrepare, SQLExecDirect, SQLExecute (without data
// at execution), SQLNativeSql, SQLNumParams, SQLNumResultCols,
// SQLParamOptions, SQLMoreResults, SQLCloseCursor and SQLCancel.
#pragma once
#include "odbc/dispatch.h"

// The prepare step shared by SQLPrepare and SQLExecDirect.
SQLRETURN StmtPrepare(StmtRec* stmt, const char* sql);
// Moves the agent statement's, then the agent connection's, pending messages
// into the statement's queue; true when any moved.
bool StmtPullAgentErrors(StmtRec* stmt);
// The same after a fetch: a record the agent ties to a row of the rowset
// carries that row's number, and the queue is put in row order.
void StmtPullRowsetErrors(StmtRec* stmt);
// Executes a prepared statement.
SQLRETURN StmtExecute(StmtRec* stmt);

SQLRETURN OpPrepare(void* rec, const ArgSlot* a);
SQLRETURN OpExecDirect(void* rec, const ArgSlot* a);
SQLRETURN OpExecute(void* rec, const ArgSlot* a);
SQLRETURN OpNativeSql(void* rec, const ArgSlot* a);
SQLRETURN OpNumParams(void* rec, const ArgSlot* a);
SQLRETURN OpNumResultCols(void* rec, const ArgSlot* a);
SQLRETURN OpParamOptions(void* rec, const ArgSlot* a);
SQLRETURN OpMoreResults(void* rec, const ArgSlot* a);
SQLRETURN OpCloseCursor(void* rec, const ArgSlot* a);
SQLRETURN OpRowCount(void* rec, const ArgSlot* a);
// SQLCancel on an idle statement: runs through the dispatcher like any call.
SQLRETURN OpCancelIdle(void* rec, const ArgSlot* a);
