// Installation of the cursor library over an agent table, the forwarding rule
// and the hand-over of the auxiliary statements' diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "agent_api/errlist.h"
#include "fixtures/fake_rows_agent.h"
#include "scrs/cursor_lib.h"
#include "scrs/sc_s.h"
#include "util/rowbuf.h"

namespace {

using fakerows::Instance;

const void* Slot(const AgentOpTable& t, int i) {
    const void* p = nullptr;
    memcpy(&p, reinterpret_cast<const char*>(&t) + i * sizeof(void*), sizeof p);
    return p;
}

const std::set<int> kHooked = {0,  5,  6,  7,  8,  11, 12, 13, 18, 19, 20, 24, 25, 26, 27, 28, 29, 30, 31,
                               32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45, 46, 47, 48, 49, 52, 54, 65};

TEST(CursorInstall, FirstCallCopiesAndHooksLaterCallsOnlyRedirect) {
    fakerows::InstallOnce();
    fakerows::Agent& a = Instance();
    // The first record now calls through the copy; the layer below is the agent's table.
    EXPECT_EQ(a.firstReg.ops, &scs_OpTable);
    EXPECT_EQ(a.firstReg.kind, 2);
    EXPECT_EQ(scs_Below()->ops, &a.table);
    EXPECT_EQ(scs_Below()->kind, 2);

    ASSERT_EQ(kHooked.size(), 37u);
    for (int i = 0; i < kAgentOpSlots; ++i) {
        if (kHooked.count(i) != 0) {
            EXPECT_NE(Slot(scs_OpTable, i), nullptr) << "slot " << i;
            EXPECT_NE(Slot(scs_OpTable, i), Slot(a.table, i)) << "slot " << i;
        } else {
            EXPECT_EQ(Slot(scs_OpTable, i), Slot(a.table, i)) << "slot " << i;
        }
    }
    EXPECT_NE(scs_OpTable.SetInfo, nullptr);  // unhooked slots the agent fills pass straight through
    EXPECT_EQ(scs_OpTable.ParamData, nullptr);
    EXPECT_EQ(scs_OpTable.PutData, nullptr);
    EXPECT_EQ(scs_OpTable.GetLongData, nullptr);

    // Later registrations (a connection's own record, another table, or a
    // record already on the copy) only redirect: the saved layer never changes.
    AgentOpTable other{};
    AgentRegistration conn1{2, &a.table}, conn2{2, &other}, again{2, &scs_OpTable};
    scs_Install(&conn1);
    scs_Install(&conn2);
    scs_Install(&again);
    EXPECT_EQ(conn1.ops, &scs_OpTable);
    EXPECT_EQ(conn2.ops, &scs_OpTable);
    EXPECT_EQ(again.ops, &scs_OpTable);
    EXPECT_EQ(scs_Below()->ops, &a.table);

    // Execute through the copy reaches the agent's execute exactly once.
    AgentHandle h = fakerows::NewStmt();
    ASSERT_NE(h, 0u);
    int before = a.executeCalls;
    EXPECT_EQ(conn2.ops->Execute(h), Status::Ok);
    EXPECT_EQ(a.executeCalls, before + 1);
    fakerows::FreeStmt(h);
}

TEST(CursorInstall, AllocatedStatementGetsItsCursorState) {
    AgentHandle h = fakerows::NewStmt();
    ASSERT_NE(h, 0u);
    ScrollState& ss = fakerows::Stmt(h)->scroll;
    EXPECT_EQ(ss.agentStmt, h);
    EXPECT_EQ(ss.agentConn, Instance().conn);
    EXPECT_EQ(ss.binding, scs_Below());
    EXPECT_EQ(ss.owner, fakerows::Stmt(h));
    EXPECT_EQ(ss.rowsetSize, 1);
    EXPECT_EQ(ss.retrieveData, 1);
    EXPECT_EQ(ss.rowCount, -1);
    EXPECT_EQ(ss.compareColumns, 2);  // what the agent set at allocation survives
    EXPECT_EQ(ss.maxParams, 255);
    EXPECT_EQ(ss.posRowCount, -1);
    EXPECT_EQ(ss.analysis.kind, -1);
    // A forward-only statement carries no cursor work state until it scrolls.
    EXPECT_EQ(ss.cursor, nullptr);
    ASSERT_EQ(scs_p_CursorRecords(&ss), Status::Ok);
    ASSERT_NE(ss.cursor, nullptr);
    EXPECT_EQ(ss.cursor->seekState, -6);
    EXPECT_EQ(ss.cursor->analysis2.kind, -1);
    fakerows::FreeStmt(h);
}

TEST(CursorForwarding, UnknownStatementAnswers21WithoutCallingBelow) {
    fakerows::InstallOnce();
    fakerows::Agent& a = Instance();
    AgentHandle h = fakerows::NewStmt();
    const AgentHandle unknown = h + 7;  // same tag, a free slot
    const int prepares = a.prepareCalls, executes = a.executeCalls, fetches = a.fetchCalls;
    Rowset* rs = nullptr;
    int32_t fetched = 0;
    int64_t count = 0;
    int32_t value = 0;
    RowBuffer block{};
    EXPECT_EQ(scs_OpTable.Prepare(unknown, "select 1"), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.Execute(unknown), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.Fetch(unknown, 5, &block), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.CloseCursor(unknown), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.MoreResults(unknown), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.DDTables(unknown, nullptr), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.DDGetTypeInfo(unknown, 0), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.FreeStmt(unknown), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.ExtendedFetch(unknown, &rs, 1, &fetched, &count, 1), Status::BadArgument);
    EXPECT_EQ(scs_OpTable.GetInfo(unknown, 0x32030009u, &value, 4, nullptr),
              Status::BadArgument);  // a statement-level code
    EXPECT_EQ(scs_OpTable.GetInfo(0xBBBB0999u, 0x22040008u, &value, 4, nullptr),
              Status::BadArgument);  // a connection-level code
    // Rows handed to a positioned operation are this layer's to free, also here.
    RowBuffer* rows = nullptr;
    RowBuffer source{};
    ASSERT_EQ(rb_init(&source, 1), Status::Ok);
    ASSERT_EQ(rb_clone(&rows, &source), Status::Ok);
    auto* cols = static_cast<uint16_t*>(calloc(1, sizeof(uint16_t)));
    EXPECT_EQ(scs_OpTable.SetPos(unknown, 1, 2, 0, nullptr, nullptr, rows, cols, 1), Status::BadArgument);
    rb_free(&source);
    EXPECT_EQ(a.prepareCalls, prepares);
    EXPECT_EQ(a.executeCalls, executes);
    EXPECT_EQ(a.fetchCalls, fetches);
    fakerows::FreeStmt(h);
}

TEST(CursorForwarding, KnownStatementReachesTheSameSlotBelowWithItsArguments) {
    fakerows::Agent& a = Instance();
    AgentHandle h = fakerows::NewStmt();
    const char* sql = "select c from t";
    EXPECT_EQ(scs_OpTable.Prepare(h, sql), Status::Ok);
    EXPECT_EQ(a.lastSql, sql);
    // A plain block fetch passes the caller's row count and buffer straight down.
    fakerows::NewResult(10, 0);
    RowBuffer block{};
    EXPECT_EQ(scs_OpTable.Fetch(h, 6, &block), Status::Ok);
    EXPECT_EQ(a.lastFetchAsk, 6);
    EXPECT_EQ(block.rowCount, 6);
    rb_free(&block);
    // A slot the agent leaves empty answers IM001.
    EXPECT_EQ(scs_OpTable.SetParamDescsEx(h, 0, nullptr), Status::NotAnswered);
    int32_t mask = 0;
    EXPECT_EQ(scs_OpTable.GetInfo(a.conn, 0x22040008u, &mask, 4, nullptr), Status::Ok);
    EXPECT_EQ(static_cast<uint32_t>(mask), a.fetchDirections);
    fakerows::FreeStmt(h);
}

TEST(CursorForwarding, FailureMovesAuxiliaryErrorsToTheStatement) {
    fakerows::Agent& a = Instance();
    AgentHandle h = fakerows::NewStmt(), aux1 = fakerows::NewStmt(), aux2 = fakerows::NewStmt();
    fakerows::PostError(h, "own");
    fakerows::PostError(aux1, "aux1 first");
    fakerows::PostError(aux1, "aux1 second");
    fakerows::PostError(aux2, "aux2");
    ScrollState& ss = fakerows::Stmt(h)->scroll;
    ss.auxStmt1 = aux1;
    ss.auxStmt2 = aux2;
    ss.rowsetSize = 3;
    fakerows::NewResult(10, 0);
    a.fetchFailure = Status::General;

    Rowset* rs = nullptr;
    int32_t fetched = -1;
    int64_t count = 0;
    EXPECT_EQ(scs_OpTable.ExtendedFetch(h, &rs, 1, &fetched, &count, 1), Status::General);
    EXPECT_EQ(rs, nullptr);
    EXPECT_EQ(fetched, 0);
    EXPECT_EQ(fakerows::ErrorCount(aux1), 0);
    EXPECT_EQ(fakerows::ErrorCount(aux2), 0);
    const char* expected[] = {"own", "aux1 first", "aux1 second", "aux2"};
    int i = 0;
    for (ErrRecord* r = fakerows::Stmt(h)->errors.first; r != nullptr; r = r->next, ++i) {
        ASSERT_LT(i, 4);
        EXPECT_STREQ(r->message, expected[i]);
    }
    EXPECT_EQ(i, 4);

    // An auxiliary handle the agent no longer holds is skipped.
    ss.auxStmt1 = 0;
    fakerows::FreeStmt(aux2);
    EXPECT_EQ(scs_OpTable.ExtendedFetch(h, &rs, 1, &fetched, &count, 1), Status::General);
    EXPECT_EQ(fakerows::ErrorCount(h), 4);
    a.fetchFailure = Status::Ok;
    fakerows::FreeStmt(aux1);
    fakerows::FreeStmt(h);
}

}  // namespace
