// Installation of the cursor library over the agent operation table, and the
// helpers of the layering rule that every hook follows.
#include "scrs/cursor_lib.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "scrs/ss_snapshot.h"
#include "util/handles.h"
#include "util/rowbuf.h"

AgentOpTable scs_OpTable{};

namespace {

// The layer below as it stood at the first installation. Its table pointer is
// the installation mark.
AgentRegistration g_below{};

// Serialises the first installation. The driver installs at load, but a
// connection opened on another thread must never see a half-hooked table.
win::CriticalSection g_installLock;

win::CriticalSection g_connListLock;

void WriteHooks(AgentOpTable* t) {
    t->GetInfo = scs_GetProperty;                  // 0
    t->Connect = scs_Connect;                      // 5
    t->Disconnect = scs_Disconnect;                // 6
    t->AllocStmt = scs_AllocStmt;                  // 7
    t->FreeStmt = scs_FreeStmt;                    // 8
    t->Prepare = scs_Prepare;                      // 11
    t->SetParams = scs_BindParams;                 // 12
    t->Execute = scs_Execute;                      // 13
    t->SetParamDescs = scs_SetParamInfo;           // 18
    t->Fetch = scs_FetchRows;                      // 19
    t->CloseCursor = scs_CloseCursor;              // 20
    t->MoreResults = scs_MoreResults;              // 24
    t->DDColumnPrivileges = scs_ColumnPrivileges;  // 25
    t->DDColumns = scs_Columns;                    // 26
    t->DDForeignKeys = scs_ForeignKeys;            // 27
    t->DDPrimaryKeys = scs_PrimaryKeys;            // 28
    t->DDProcedureColumns = scs_ProcedureColumns;  // 29
    t->DDProcedures = scs_Procedures;              // 30
    t->DDSpecialColumns = scs_SpecialColumns;      // 31
    t->DDStatistics = scs_Statistics;              // 32
    t->DDTablePrivileges = scs_TablePrivileges;    // 33
    t->DDTables = scs_Tables;                      // 34
    t->DDGetTypeInfo = scs_GetTypeInfo;            // 35
    t->RowsetFetch = scs_Fetch;                    // 36
    t->SetPos = scs_SetPos;                        // 37
    t->ExtendedFetch = scs_ExtendedFetch;          // 41
    t->BulkOperations = scs_BulkOperations;        // 42
    t->ExecDirect = scs_ExecDirect;                // 43
    t->ExecDescribe = scs_ExecDescribe;            // 44
    t->AllocPrepare = scs_AllocPrepare;            // 45
    t->DescribeResult = scs_DescribeResult;        // 46
    t->ExtendedFetchLong = scs_ExtendedFetchLong;  // 47
    t->GetFetchedLongData = scs_GetLongData;       // 48
    t->ExecBatch = scs_ExecBatch;                  // 49
    t->ExecDescribeEx = scs_ExecDescribeEx;        // 52
    t->ExecDirectEx = scs_ExecDirectEx;            // 54
    t->SetParamDescsEx = scs_SetParamInfoEx;       // 65
    // The front end chooses how to describe columns by which of these the
    // agent offers: an empty slot stays empty.
    if (t->DescribeCols != nullptr) t->DescribeCols = scs_DescribeCols;     // 15
    if (t->ColAttributes != nullptr) t->ColAttributes = scs_ColAttributes;  // 51
}

}  // namespace

void scs_Install(AgentRegistration* reg) {
    if (reg == nullptr) return;
    {
        std::lock_guard<win::CriticalSection> g(g_installLock);
        // A record already pointing at our copy (a second registration of the
        // same record) must not become the layer below: that would loop.
        if (g_below.ops == nullptr && reg->ops != nullptr && reg->ops != &scs_OpTable) {
            scs_OpTable = *reg->ops;
            WriteHooks(&scs_OpTable);
            g_below.kind = reg->kind;
            g_below.services = reg->services;
            // Published last: a statement state that falls back to the saved
            // table only ever sees a complete installation.
            g_below.ops = reg->ops;
        }
        // The analyser's scanner and parser are re-entrant and its regeneration
        // works on trees that one statement owns, so the only lock the cursor
        // library needs is the connection-list lock, which is constant-initialised.
        if (g_below.ops == nullptr) return;  // nothing to hook yet
    }
    reg->ops = &scs_OpTable;
}

AgentRegistration* scs_Below() {
    return &g_below;
}

win::CriticalSection& scs_ConnListLock() {
    return g_connListLock;
}

AgentStmtRecord* scs_p_Stmt(AgentHandle h) {
    const AgentServices* agent = g_below.services;
    AgentStmtRecord* s = agent != nullptr ? agent->stmt(h) : nullptr;
    // The options that make a cursor are set below this library: it learns
    // of them here, at the statement's next call. No memory for the
    // cursor's records leaves the statement unusable rather than half made.
    if (s != nullptr && scs_p_NeedsCursorRecords(s->scroll) && Failed(scs_p_CursorRecords(&s->scroll)))
        return nullptr;
    return s;
}

ErrList* scs_p_ConnErrors(AgentHandle h) {
    const AgentServices* agent = g_below.services;
    return agent != nullptr ? agent->connErrors(h) : nullptr;
}

const AgentOpTable* scs_p_BelowOps(const ScrollState* ss) {
    if (ss != nullptr && ss->binding != nullptr && ss->binding->ops != nullptr) return ss->binding->ops;
    return g_below.ops;
}

void scs_p_CollectAuxErrors(AgentStmtRecord* s) {
    // A temporary file that failed is the cause of what failed after it.
    ScrollState& ss = s->scroll;
    DatasetCache* caches[] = {ss.cache, ss.keySet != nullptr ? &ss.keySet->cache : nullptr,
                              ss.snapshot != nullptr ? &ss.snapshot->cache : nullptr};
    for (DatasetCache* cache : caches) {
        const std::string failure = DSC_TakeFailure(cache);
        if (!failure.empty()) errAppend(&s->errors, errNewMsg(failure.c_str(), 0, "S1000"));
    }
    for (AgentHandle aux : {s->scroll.auxStmt1, s->scroll.auxStmt2}) {
        if (aux == 0) continue;
        auto* a = scs_p_Stmt(aux);
        if (a == nullptr || a == s) continue;
        ErrRecord* rec = a->errors.first;
        a->errors.first = nullptr;
        while (rec != nullptr) {
            ErrRecord* next = rec->next;
            errAppend(&s->errors, rec);
            rec = next;
        }
    }
}

void scs_p_DropHandedRows(RowBuffer* rows, uint16_t* columns) {
    rb_delete(&rows);
    free(columns);
}
