// The JDBC agent's operation table. Slots whose operation is not offered
// stay empty; callers treat them as not capable. The XA slots (agent_xa.h)
// are filled where the layers are wired together.
#include "drv_jdbc/agent_table.h"

#include "agent_api/errlist.h"
#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jvm_env.h"

namespace {

AgentOpTable BuildTable() {
    AgentOpTable t{};
    t.GetInfo = DRV_GetInfo;
    t.SetInfo = DRV_SetInfo;
    t.GetErrors = DRV_GetErrors;
    t.EnvOpen = DRV_EnvOpen;
    t.EnvClose = DRV_EnvClose;
    t.Connect = DRV_Connect;
    t.Disconnect = DRV_Disconnect;
    t.CloseDatabase = DRV_CloseDatabase;
    t.AllocStmt = DRV_AllocStmt;
    t.FreeStmt = DRV_FreeStmt;
    t.GetCursorName = DRV_GetCursorName;
    t.SetCursorName = DRV_SetCursorName;
    t.Prepare = DRV_Prepare;
    t.SetParams = DRV_SetParams;
    t.Execute = DRV_Execute;
    t.NotCapable = DRV_NotCapable;
    t.DescribeCols = DRV_DescribeCols;
    t.DescribeParams = DRV_DescribeParams;
    t.NativeSql = DRV_NativeSql;
    t.SetParamDescs = DRV_SetParamDescs;
    t.Fetch = DRV_Fetch;
    t.CloseCursor = DRV_CloseCursor;
    t.GetLongData = DRV_GetLongData;
    t.Commit = DRV_Commit;
    t.Rollback = DRV_Rollback;
    t.GetOpTable = DRV_GetOpTable;
    t.MoreResults = DRV_MoreResults;
    t.DDColumnPrivileges = DRV_DDColumnPrivileges;
    t.DDColumns = DRV_DDColumns;
    t.DDForeignKeys = DRV_DDForeignKeys;
    t.DDPrimaryKeys = DRV_DDPrimaryKeys;
    t.DDProcedureColumns = DRV_DDProcedureColumns;
    t.DDProcedures = DRV_DDProcedures;
    t.DDSpecialColumns = DRV_DDSpecialColumns;
    t.DDStatistics = DRV_DDStatistics;
    t.DDTablePrivileges = DRV_DDTablePrivileges;
    t.DDTables = DRV_DDTables;
    t.DDGetTypeInfo = DRV_DDGetTypeInfo;
    t.ExecDirect = DRV_ExecDirect;
    t.ColAttributes = DRV_ColAttributes;
    t.Cancel = DRV_Cancel;
    return t;
}

const AgentOpTable kAgentTable = BuildTable();

AgentStmtRecord* StmtRecord(AgentHandle h) {
    return AgentStmt(h);
}

ErrList* ConnErrors(AgentHandle h) {
    JdbcConn* c = AgentConn(h);
    return c != nullptr ? &c->errors : nullptr;
}

AgentHandle StmtConn(AgentHandle h) {
    JdbcStmt* s = AgentStmt(h);
    return s != nullptr && s->connection != nullptr ? s->connection->handle : 0;
}

// The worker threads of the XA layer's call marshalling are attached to the
// virtual machine by the calls they run.
const AgentServices kAgentServices{StmtRecord, ConnErrors, StmtConn, jvm_detach};

}  // namespace

const AgentOpTable* AgentOwnTable() {
    return &kAgentTable;
}

const AgentServices* AgentOwnServices() {
    return &kAgentServices;
}

Status drvNoop(AgentHandle) {
    return Status::Ok;
}
