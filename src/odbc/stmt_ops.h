// Statement front ends: SQLPrepare, SQLExecDirect, SQLExecute (without data
// at execution), SQLNativeSql, SQLNumParams, SQLNumResultCols,
// SQLParamOptions, SQLMoreResults, SQLCloseCursor and SQLCancel.
#pragma once
#include "odbc/dispatch.h"

// The prepare step shared by SQLPrepare and SQLExecDirect.
SQLRETURN StmtPrepare(StmtRec* stmt, const char* sql);
// Takes the cursor type and concurrency the layer below put in force for
// the statement's result; true when either differs from the one asked for.
bool StmtReadBackCursorOptions(StmtRec* stmt);
// Moves the agent statement's, then the agent connection's, pending messages
// into the statement's queue; true when any moved.
bool StmtPullAgentErrors(StmtRec* stmt);
// The same after a fetch: a record the agent ties to a row of the rowset
// carries that row's number, and the queue is put in row order.
void StmtPullRowsetErrors(StmtRec* stmt);
// Executes a prepared statement.
SQLRETURN StmtExecute(StmtRec* stmt);

SQLRETURN OpPrepare(StmtRec* s, const char* text, SQLINTEGER length);
SQLRETURN OpExecDirect(StmtRec* s, const char* text, SQLINTEGER length);
SQLRETURN OpExecute(StmtRec* s);
SQLRETURN OpNativeSql(ConnRec* c, const char* in, SQLINTEGER inLen, char* out, SQLINTEGER outMax,
                      SQLINTEGER* outLen);
SQLRETURN OpNumParams(StmtRec* s, SQLSMALLINT* count);
SQLRETURN OpNumResultCols(StmtRec* s, SQLSMALLINT* out);
SQLRETURN OpParamOptions(StmtRec* s, SQLULEN rows, SQLULEN* processed);
SQLRETURN OpMoreResults(StmtRec* s);
SQLRETURN OpCloseCursor(StmtRec* s);
SQLRETURN OpRowCount(StmtRec* s, SQLLEN* out);
// SQLCancel on an idle statement: runs through the dispatcher like any call.
SQLRETURN OpCancelIdle(StmtRec* s);
