// Operations whose implementation is not part of the library yet answer
// IM001 ("Driver does not support this function") through OpNotBuilt. Each
// line goes when the operation's own implementation lands.
#pragma once
#include "odbc/conn_open.h"
#include "odbc/desc.h"
#include "odbc/handles_ops.h"
#include "odbc/info.h"
#include "odbc/stmt_ops.h"

#define OpSetConnectOption OpNotBuilt
#define OpGetConnectOption OpNotBuilt
#define OpSetConnectAttr OpNotBuilt
#define OpGetConnectAttr OpNotBuilt
#define OpFetch OpNotBuilt
#define OpGetData OpNotBuilt
#define OpSetParam OpNotBuilt
#define OpBindParameter OpNotBuilt
#define OpParamData OpNotBuilt
#define OpPutData OpNotBuilt
#define OpDescribeParam OpNotBuilt
#define OpSetStmtOption OpNotBuilt
#define OpGetStmtOption OpNotBuilt
#define OpGetStmtAttr OpNotBuilt
#define OpSetStmtAttr OpNotBuilt
#define OpBindCol OpNotBuilt
#define OpFetchScroll OpNotBuilt
#define OpSetPos OpNotBuilt
#define OpBulkOperations OpNotBuilt
#define OpGetTypeInfo OpNotBuilt
#define OpExtendedFetch OpNotBuilt
#define OpColAttributes OpNotBuilt
#define OpColAttribute OpNotBuilt
#define OpColumnPrivileges OpNotBuilt
#define OpColumns OpNotBuilt
#define OpDescribeCol OpNotBuilt
#define OpForeignKeys OpNotBuilt
#define OpGetCursorName OpNotBuilt
#define OpPrimaryKeys OpNotBuilt
#define OpProcedureColumns OpNotBuilt
#define OpProcedures OpNotBuilt
#define OpSetCursorName OpNotBuilt
#define OpSpecialColumns OpNotBuilt
#define OpStatistics OpNotBuilt
#define OpTablePrivileges OpNotBuilt
#define OpTables OpNotBuilt
