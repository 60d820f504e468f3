// The JDBC agent's operation table and its registration. Slots whose
// operation is not offered stay empty; callers treat them as not capable.
#include "drv_jdbc/agent_table.h"

#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/errlist.h"
#include "drv_jdbc/jvm_env.h"

namespace {

AgentOpTable BuildTable() {
    AgentOpTable t{};
    t.GetErrors = DRV_GetErrors;
    t.EnvOpen = DRV_EnvOpen;
    t.EnvClose = DRV_EnvClose;
    t.Connect = DRV_Connect;
    t.Disconnect = DRV_Disconnect;
    t.AllocStmt = DRV_AllocStmt;
    t.FreeStmt = DRV_FreeStmt;
    t.Commit = DRV_Commit;
    t.Rollback = DRV_Rollback;
    return t;
}

const AgentOpTable kAgentTable = BuildTable();

}  // namespace

const AgentOpTable* AgentOwnTable() { return &kAgentTable; }

Status jdbcRegisterAgent(AgentRegistration* reg) {
    reg->ops = &kAgentTable;
    reg->kind = 2;
    return Status::Ok;
}

Status drvNoop(AgentHandle) { return Status::Ok; }
