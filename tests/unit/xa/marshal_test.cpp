// The marshalling hooks over a fake agent: which calls run on the worker
// thread, hand-over failures, one call at a time, and the worker's life.
#include <gtest/gtest.h>

#include <thread>

#include "agent_api/xa_codes.h"
#include "fixtures/thread_state.h"
#include "unit/xa/xa_fake.h"
#include "xa/xa_marshal.h"

using namespace xafake;

namespace {

// Installs the hooks into a copy of the fake agent's registration, so ops is the hooked table
// while TheAgent().table stays the agent's own, and every test can compare the two.
struct Marshal : ::testing::Test {
    AgentRegistration reg{};
    const AgentOpTable* ops = nullptr;
    void SetUp() override {
        reg = TheAgent().reg;
        ASSERT_EQ(XAM_Install(&reg), Status::Ok);
        ops = reg.ops;
        TheAgent().Clear();
        TheAgent().keepWorker = 0;
        TheAgent().disconnectStatus = Status::Ok;
    }
    // Finds the first logged call whose name starts with op (rfind at position 0) and returns the
    // thread it ran on, or 0 when no such call was logged.
    uint64_t ThreadOf(const std::string& op) {
        for (const Call& c : TheAgent().Calls())
            if (c.op.rfind(op, 0) == 0) return c.thread;
        return 0;
    }
};

// Captured during static initialisation. Tests treat it as the calling thread, which holds while
// they run on the thread that initialised statics.
const uint64_t kMe = win::CurrentThreadId();

TEST_F(Marshal, InstallHooksOnlyOfferedSlotsAndNeverItsOwnTable) {
    AgentRegistration none{0, &TheAgent().table};
    // A registration with 0 in its first field is refused with NotCapable, and its table pointer
    // is left untouched.
    EXPECT_EQ(XAM_Install(&none), Status::NotCapable);
    EXPECT_EQ(none.ops, &TheAgent().table);

    EXPECT_NE(ops, &TheAgent().table);
    EXPECT_NE(ops->Prepare, TheAgent().table.Prepare);
    EXPECT_NE(ops->XaStart, TheAgent().table.XaStart);
    // Slots outside the hooked set keep the agent's own function.
    EXPECT_EQ(ops->GetInfo, TheAgent().table.GetInfo);  // not one of the 22
    EXPECT_EQ(ops->ParamData, nullptr);                 // empty below stays empty
    // Registering the same record again must not hook the hooks.
    ASSERT_EQ(XAM_Install(&reg), Status::Ok);
    EXPECT_EQ(reg.ops, ops);
    AgentHandle c = NewConn();
    AgentHandle s = NewStmt(c);
    // Without an XaOpen the connection has no marshaller, so Prepare runs on the caller.
    EXPECT_EQ(ops->Prepare(s, "x"), Status::Ok);
    EXPECT_EQ(ThreadOf("Prepare"), kMe);
}

TEST_F(Marshal, UnknownHandlesAndConnectionsThatNeverOpenedXa) {
    XID x = MakeXid(1, "g", "b");
    // Handle values the fake agent never issued are refused before anything reaches the agent:
    // BadArgument for agent calls and XAER_INVAL for XA calls.
    EXPECT_EQ(ops->Prepare(0xCCCCFFF0, "x"), Status::BadArgument);
    EXPECT_EQ(ops->Disconnect(0xBBBBFFF0), Status::BadArgument);
    EXPECT_EQ(ops->XaStart(0xBBBBFFF0, &x, 1, 0), XAER_INVAL);
    AgentHandle c = NewConn();
    EXPECT_EQ(ops->XaStart(c, &x, 1, 0), XAER_INVAL);  // no marshaller
    EXPECT_TRUE(TheAgent().Calls().empty());
}

TEST_F(Marshal, XaConnectionCallsRunOnItsWorkerUntilClose) {
    AgentHandle c = NewConn();
    AgentHandle s = NewStmt(c);
    XID x = MakeXid(1, "g", "b");
    // Passing 1 as the second argument of XaOpen gives the connection a marshaller with its own
    // worker thread, keep set to 0 and terminateOnStop set to 1.
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    CCallMarshaller* m = XAM_ConnMarshaller(c);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->worker, nullptr);
    EXPECT_EQ(m->keep, 0);
    EXPECT_EQ(m->worker->terminateOnStop, 1);
    uint64_t worker = m->worker->threadId;
    EXPECT_NE(worker, kMe);

    EXPECT_EQ(ops->Prepare(s, "x"), Status::Ok);
    EXPECT_EQ(ops->XaStart(c, &x, 1, 0), XA_OK);
    AgentHandle s2 = 0;
    // Statement allocation also runs on the worker while the connection is in XA mode.
    EXPECT_EQ(ops->AllocStmt(c, &s2), Status::Ok);
    EXPECT_EQ(ThreadOf("XaOpen"), worker);
    EXPECT_EQ(ThreadOf("Prepare"), worker);
    EXPECT_EQ(ThreadOf("XaStart"), worker);
    EXPECT_EQ(ThreadOf("AllocStmt"), worker);

    // Out of XA mode statements run on the caller; XA verbs still go over.
    ASSERT_EQ(ops->XaClose(c, "info", 1, 0), XA_OK);
    TheAgent().Clear();
    EXPECT_EQ(ops->Prepare(s, "x"), Status::Ok);
    EXPECT_EQ(ops->XaEnd(c, &x, 1, 0), XA_OK);
    EXPECT_EQ(ThreadOf("Prepare"), kMe);
    EXPECT_EQ(ThreadOf("XaEnd"), worker);

    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
    // Disconnect runs on the caller and removes the connection's marshaller.
    EXPECT_EQ(ThreadOf("Disconnect"), kMe);
    EXPECT_EQ(XAM_ConnMarshaller(c), nullptr);
}

TEST_F(Marshal, UnthreadedMarshallerCallsOnTheCallersThread) {
    AgentHandle c = NewConn();
    XID x = MakeXid(1, "g", "b");
    // Passing 0 makes a marshaller without a worker, so XA calls run on the caller's thread.
    ASSERT_EQ(ops->XaOpen(c, 0, "info", 1, 0), XA_OK);
    EXPECT_EQ(XAM_ConnMarshaller(c)->worker, nullptr);
    EXPECT_EQ(ops->XaCommit(c, &x, 1, 0), XA_OK);
    EXPECT_EQ(ThreadOf("XaOpen"), kMe);
    EXPECT_EQ(ThreadOf("XaCommit"), kMe);
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
}

TEST_F(Marshal, StoppedWorkerFailsTheHandOverWithoutCallingBelow) {
    AgentHandle c = NewConn();
    AgentHandle s = NewStmt(c);
    XID x = MakeXid(1, "g", "b");
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    // Once the worker is stopped, hand-overs fail with HandOverFailed or XAER_RMERR and the agent
    // is never called, but Disconnect still succeeds.
    XAM_WorkerStop(XAM_ConnMarshaller(c)->worker);
    TheAgent().Clear();
    EXPECT_EQ(ops->Prepare(s, "x"), Status::HandOverFailed);
    EXPECT_EQ(ops->XaStart(c, &x, 1, 0), XAER_RMERR);
    EXPECT_TRUE(TheAgent().Calls().empty());
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
}

TEST_F(Marshal, SecondCallerWaitsUntilTheFirstHasItsResult) {
    AgentHandle c = NewConn();
    AgentHandle s = NewStmt(c);
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    TheAgent().entered.Reset();
    TheAgent().release.Reset();
    // With blockExecute set, the agent's Execute signals entered and then waits on release, so the
    // first call is held inside the agent.
    TheAgent().blockExecute = true;
    std::thread first([&] { EXPECT_EQ(ops->Execute(s), Status::Ok); });
    ASSERT_TRUE(TheAgent().entered.Wait(5000));
    // Runs Prepare on another thread. Asleep reports whether that thread is blocked waiting for
    // the marshaller.
    fixture::WaitingCall second([&] { EXPECT_EQ(ops->Prepare(s, "x"), Status::Ok); });
    EXPECT_TRUE(second.Asleep()) << "the second caller did not wait";
    TheAgent().blockExecute = false;
    TheAgent().release.Set();
    first.join();
    second.Join();
    auto ops2 = TheAgent().Ops();
    ASSERT_GE(ops2.size(), 3u);
    // Prepare reaches the agent only after Execute has finished.
    EXPECT_EQ(ops2[ops2.size() - 2], "Execute");
    EXPECT_EQ(ops2.back(), "Prepare");
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
}

TEST_F(Marshal, DisconnectKeepsTheWorkerWhenItFailsBelow) {
    AgentHandle c = NewConn();
    AgentHandle s = NewStmt(c);
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    // When the agent's disconnect fails, the marshaller stays in place and later calls still go
    // through it.
    TheAgent().disconnectStatus = Status::TxnState;
    EXPECT_EQ(ops->Disconnect(c), Status::TxnState);
    ASSERT_NE(XAM_ConnMarshaller(c), nullptr);
    EXPECT_EQ(ops->Prepare(s, "x"), Status::Ok);
    TheAgent().disconnectStatus = Status::Ok;
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
    EXPECT_EQ(XAM_ConnMarshaller(c), nullptr);
}

// The agent frees a connection's handle inside its disconnect; another
// thread's new connection may get the same value and open XA on it before
// the disconnect returns. Each connection keeps its own marshaller: the old
// one is never found, freed twice or called through by the new connection.
TEST_F(Marshal, AHandleReusedDuringDisconnectGetsAMarshallerOfItsOwn) {
    // The hook lambda captures nothing, so it reaches the hooked table and passes its result back
    // through statics.
    static CCallMarshaller* reused = nullptr;
    static const AgentOpTable* hooked = nullptr;
    hooked = ops;
    reused = nullptr;
    AgentHandle c = NewConn();
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    CCallMarshaller* old = XAM_ConnMarshaller(c);
    TheAgent().onDisconnect = [](AgentHandle conn) {
        // The hook clears itself before doing anything else, so it runs for the outer Disconnect
        // only. The other thread opens XA on the same handle value while that Disconnect is still
        // inside the agent.
        TheAgent().onDisconnect = nullptr;
        std::thread other([conn] {
            EXPECT_EQ(hooked->XaOpen(conn, 1, "info", 1, 0), XA_OK);
            reused = XAM_ConnMarshaller(conn);
        });
        other.join();
    };
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, old);
    EXPECT_EQ(XAM_ConnMarshaller(c), reused);
    XID x = MakeXid(1, "g", "b");
    TheAgent().Clear();
    EXPECT_EQ(ops->XaStart(c, &x, 1, 0), XA_OK);
    // Calls on the reused handle go to the new marshaller's worker.
    EXPECT_EQ(ThreadOf("XaStart"), reused->worker->threadId.load());
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
}

TEST_F(Marshal, XaOpenReplacesOrKeepsTheMarshallerByTheKeepFlag) {
    AgentHandle c = NewConn();
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    CCallMarshaller* first = XAM_ConnMarshaller(c);
    ASSERT_EQ(ops->XaClose(c, "info", 1, 0), XA_OK);
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    CCallMarshaller* second = XAM_ConnMarshaller(c);
    // A reopen after close replaces the marshaller with one whose worker has a non-zero thread id.
    EXPECT_NE(second->worker->threadId.load(), 0u);
    EXPECT_EQ(second->worker->terminateOnStop, 1);  // carried over
    // A marshaller that says keep is reused as it is.
    second->keep = 1;
    ASSERT_EQ(ops->XaClose(c, "info", 1, 0), XA_OK);
    ASSERT_EQ(ops->XaOpen(c, 1, "info", 1, 0), XA_OK);
    EXPECT_EQ(XAM_ConnMarshaller(c), second);
    (void)first;
    EXPECT_EQ(ops->Disconnect(c), Status::Ok);
}

TEST(MarshalFlags, SetActiveOnNoMarshallerIsAnInvalidArgument) {
    EXPECT_EQ(XAM_SetActive(nullptr, 1), Status::BadArgument);
    EXPECT_EQ(XAM_IsActive(nullptr), 0);
    CCallMarshaller m;
    XAM_MarshallerInit(&m, 0);
    // Any non-zero value marks the marshaller active, and XAM_IsActive reports it as 1.
    EXPECT_EQ(XAM_SetActive(&m, 7), Status::Ok);
    EXPECT_EQ(XAM_IsActive(&m), 1);
    XAM_MarshallerDestroy(&m);
}

}  // namespace
