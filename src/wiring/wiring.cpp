/*
 * Fills the JDBC agent's operation table with the transaction layer's XA functions and registers
 * it, with the XA hooks, on a registration record.
 */
#include "wiring/wiring.h"

#include "agent_api/agent_codes.h"
#include "drv_jdbc/agent_table.h"
#include "drv_jdbc/agent_xa.h"
#include "drv_jdbc/xa_services.h"
#include "scrs/cursor_lib.h"
#include "xa/xa_hook.h"
#include "xa/xa_marshal.h"

namespace {

// Built on first use: the agent's own table is itself initialised at load.
const AgentOpTable* AgentWithXa() {
    // The lambda runs once, under the thread-safe initialisation of a function-local static, and
    // every call gets the same table.
    static const AgentOpTable table = [] {
        AgentOpTable t = *AgentOwnTable();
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
    }();
    return &table;
}

const XaModeHooks kXaMode{XAM_ConnXaMode, XAM_SetConnXaMode};

}  // namespace

Status jdbcRegisterAgent(AgentRegistration* reg) {
    jvm_SetXaEmptyHook(xa_empty_hook);
    agent_SetXaModeHooks(&kXaMode);
    reg->ops = AgentWithXa();
    reg->services = AgentOwnServices();
    reg->kind = kAgentJdbc;
    scs_Install(reg);
    (void)XAM_Install(reg);
    // Ok is returned whatever XAM_Install reports.
    return Status::Ok;
}
