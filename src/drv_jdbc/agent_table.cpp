// The JDBC agent's operation table and its registration. Slots whose
// operation is not offered stay empty; callers treat them as not capable.
#include "drv_jdbc/agent_table.h"

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/errlist.h"
#include "drv_jdbc/jvm_env.h"
#include "scrs/cursor_lib.h"
#include "xa/xa_agent.h"
#include "xa/xa_marshal.h"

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
    t.XaClose = DRV_XaClose;
    t.XaCommit = DRV_XaCommit;
    t.XaComplete = DRV_XaComplete;
    t.XaEnd = DRV_XaEnd;
    t.XaForget = DRV_XaForget;
    t.XaOpen = DRV_XaOpen;
    t.XaPrepare = DRV_XaPrepare;
    t.XaRecover = DRV_XaRecover;
    t.XaRollback = DRV_XaRollback;
    t.XaStart = DRV_XaStart;
    return t;
}

const AgentOpTable kAgentTable = BuildTable();

}  // namespace

const AgentOpTable* AgentOwnTable() { return &kAgentTable; }

// The agent's table first; the cursor library then puts its hooks over it,
// so every call from the front end passes the cursor library on its way down.
Status jdbcRegisterAgent(AgentRegistration* reg) {
    reg->ops = &kAgentTable;
    reg->kind = 2;
    scs_Install(reg);
    (void)XAM_Install(reg);
    return Status::Ok;
}

Status drvNoop(AgentHandle) { return Status::Ok; }
