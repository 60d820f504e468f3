// The DTC resource manager against the stand-in transaction manager and a
// fake agent: two-phase commit, abort, read-only and failed votes, the
// manager going down with a branch active or in doubt, the connection lock,
// and the OLE Transactions trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "agent_api/xa_codes.h"
#include "fixtures/odbc_config.h"
#include "platform/xolehlp/dtc_standin.h"
#include "unit/xa/xa_fake.h"
#include "xa/dtc_rm.h"
#include "xa/oletx_trace.h"

using namespace xafake;

namespace {

// Builds the shared ODBC configuration on the first call only, through the function-local static,
// and never deletes it, so every later test in the process reads the same files: a global XaInfo
// line, a plain DSN and a DSN whose driver is a Windows-style path.
void EnsureConfig() {
    static fixture::OdbcConfig* config = new fixture::OdbcConfig(
        "/nonexistent/libtarvex.so",
        "XaInfo=the-xa-info\n\n[plaindsn]\nDriver=Tarvex\n\n[dtcdsn]\nDriver=c:\\dir\\sub\\name.dll\n");
    (void)config;
}

// Set by the agent's commit hook. A value of -1 means the hook has not run, 1 means the front-end
// lock was taken when XaCommit reached the agent, and 0 means it was free. It is atomic so the
// test can read it whichever thread ran the hook.
std::atomic<int> g_lockHeldAtCommit{-1};

// Each test starts with a fresh agent connection, a fake agent whose scripted answers are all 0,
// the manager marked available, and a new dtcsim transaction. TearDown releases d only while it is
// non-null, so a test that releases the dispenser itself must null it to avoid a second release.
struct Dtc : ::testing::Test {
    AgentHandle conn = 0;
    ITransaction* tx = nullptr;
    void* d = nullptr;
    void SetUp() override {
        EnsureConfig();
        UseFakeFrontEnd();
        // TearDownRollsBackABranchItLeavesBehind terminates the module and calls init again, so
        // every test can rely on it being up here.
        ASSERT_EQ(dtc_module_init(), 0);
        dtcsim::SetAvailable(true);
        conn = NewConn();
        TheAgent().Clear();
        // Resets every scripted answer so a failure value set by an earlier test cannot leak into
        // this one.
        TheAgent().xaAnswer = TheAgent().prepareAnswer = TheAgent().commitAnswer = TheAgent().openAnswer = 0;
        // Probes the lock with try_lock and gives it straight back when it got it, so the probe
        // never leaves the lock held. A failed try_lock means another party holds it while
        // XaCommit runs.
        TheAgent().onCommit = [] {
            bool free = TheFrontEnd().lock.try_lock();
            if (free) TheFrontEnd().lock.unlock();
            g_lockHeldAtCommit = free ? 0 : 1;
        };
        ASSERT_EQ(dtcsim::BeginTransaction(&tx), S_OK);
    }
    void TearDown() override {
        // The dispenser is released before the transaction reference is dropped.
        if (d != nullptr) (void)dtc_release_dispenser(d);
        if (tx != nullptr) tx->Release();
        TheAgent().onCommit = nullptr;
    }
    // Runs the sequence a dispenser needs before the manager can drive it: create, connect, then
    // enlist. The default string matches the dtcdsn section, and the dispenser must end in
    // kTxEnlisted.
    void Enlist(const char* connStr = "DSN=dtcdsn;UID=u;PWD=p;") {
        d = dtc_create_dispenser(tx, 0, conn, &TheAgent().reg, nullptr, &TheFrontEnd().lock, connStr);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(dtc_rm_connect(d), 0);
        ASSERT_EQ(dtc_rm_enlist(d), 0);
        ASSERT_EQ(dtc_dispenser_state(d), kTxEnlisted);
    }
    // Same probe as the commit hook, so checking the lock never takes it.
    bool LockFree() {
        bool free = TheFrontEnd().lock.try_lock();
        if (free) TheFrontEnd().lock.unlock();
        return free;
    }
    // Turns the agent's call log into names and tags XaEnd with its flag, so a clean end
    // (TMSUCCESS) can be told from a failed branch (TMFAIL). Any other flag leaves the bare name.
    std::vector<std::string> XaOps() {
        std::vector<std::string> out;
        for (const Call& c : TheAgent().Calls()) {
            std::string op = c.op;
            if (op == "XaEnd")
                op += c.flags == TMFAIL ? "(TMFAIL)" : c.flags == TMSUCCESS ? "(TMSUCCESS)" : "";
            out.push_back(op);
        }
        return out;
    }
};

using Ops = std::vector<std::string>;

TEST_F(Dtc, CommitRunsBothPhasesAndHoldsTheConnectionLockBetweenThem) {
    Enlist();
    // The XA branch opens with the DSN's XaInfo (empty here).
    EXPECT_EQ(TheAgent().Ops().front(), "XaOpen:");
    auto rms = dtcsim::ResourceManagers();
    ASSERT_FALSE(rms.empty());
    // The registration keeps only the driver's file name, upper-cased, from the configured path.
    EXPECT_EQ(rms.back().dll, "NAME.DLL");
    EXPECT_EQ(rms.back().dsn, "DSN=dtcdsn;UID=u;PWD=p;");
    // Cleared just before the commit, so a 1 afterwards can only come from this commit's XaCommit.
    g_lockHeldAtCommit = -1;
    EXPECT_EQ(tx->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(XaOps(), (Ops{"XaOpen:", "XaStart", "XaEnd(TMSUCCESS)", "XaPrepare", "XaCommit"}));
    // The connection lock is held while the second phase reaches the agent, and it is released
    // again by the time Commit returns.
    EXPECT_EQ(g_lockHeldAtCommit.load(), 1);
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(dtc_dispenser_state(d), kTxIdle);
    // The manager let go of its reference: the front end's is the last.
    EXPECT_EQ(dtc_release_dispenser(d), 0);
    // Nulled so TearDown does not release the dispenser a second time.
    d = nullptr;
    Ops ops = XaOps();
    // Dropping the last reference closes the XA branch.
    EXPECT_EQ(ops.back(), "XaClose");
}

TEST_F(Dtc, AbortEndsAndRollsBack) {
    Enlist();
    EXPECT_EQ(tx->Abort(nullptr, 0, 0), S_OK);
    EXPECT_EQ(XaOps(), (Ops{"XaOpen:", "XaStart", "XaEnd(TMSUCCESS)", "XaRollback"}));
    EXPECT_TRUE(LockFree());
}

TEST_F(Dtc, VotesDecideTheOutcome) {
    // A read-only branch takes no part in the second phase.
    Enlist();
    // With an XA_RDONLY vote, XaPrepare is the last call recorded and no XaCommit follows.
    TheAgent().prepareAnswer = XA_RDONLY;
    EXPECT_EQ(tx->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(XaOps().back(), "XaPrepare");
    EXPECT_TRUE(LockFree());
}

TEST_F(Dtc, FailedPrepareAbortsTheTransaction) {
    Enlist();
    // An XAER_RMERR vote makes Commit report XACT_E_ABORTED, and the prepared branch is rolled
    // back.
    TheAgent().prepareAnswer = XAER_RMERR;
    EXPECT_EQ(tx->Commit(0, 0, 0), XACT_E_ABORTED);
    EXPECT_EQ(XaOps(), (Ops{"XaOpen:", "XaStart", "XaEnd(TMSUCCESS)", "XaPrepare", "XaRollback"}));
    EXPECT_TRUE(LockFree());
}

TEST_F(Dtc, HeuristicCommitLeavesStateFive) {
    Enlist();
    // XA_HEURCOM from XaCommit still gives S_OK to the caller, but the dispenser stays in
    // kTxHeuristic instead of returning to kTxIdle.
    TheAgent().commitAnswer = XA_HEURCOM;
    EXPECT_EQ(tx->Commit(0, 0, 0), S_OK);
    EXPECT_EQ(dtc_dispenser_state(d), kTxHeuristic);
    EXPECT_TRUE(LockFree());
}

TEST_F(Dtc, ManagerDownFailsAnActiveBranch) {
    Enlist();
    // The manager goes away before any prepare, so the branch is ended with TMFAIL and rolled
    // back. The transaction no longer exists afterwards, so Commit returns XACT_E_NOTRANSACTION.
    dtcsim::TmDown();
    EXPECT_EQ(XaOps(), (Ops{"XaOpen:", "XaStart", "XaEnd(TMFAIL)", "XaRollback"}));
    EXPECT_EQ(dtc_dispenser_state(d), kTxIdle);
    EXPECT_EQ(tx->Commit(0, 0, 0), XACT_E_NOTRANSACTION);
}

TEST_F(Dtc, ManagerDownAfterPrepareLeavesTheBranchInDoubt) {
    Enlist();
    // The manager fails after collecting the vote, so Commit sees XACT_E_CONNECTION_DOWN.
    dtcsim::SetCrashAfterPrepare(true);
    EXPECT_EQ(tx->Commit(0, 0, 0), XACT_E_CONNECTION_DOWN);
    // Prepared and never rolled back: recovery decides it later.
    Ops ops = XaOps();
    EXPECT_EQ(ops, (Ops{"XaOpen:", "XaStart", "XaEnd(TMSUCCESS)", "XaPrepare"}));
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(dtc_release_dispenser(d), 0);
    d = nullptr;
    ops = XaOps();
    // Releasing the dispenser closes the branch without rolling it back.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "XaRollback"), 0);
    EXPECT_EQ(ops.back(), "XaClose");
}

TEST_F(Dtc, TearDownRollsBackABranchItLeavesBehind) {
    Enlist();
    dtc_module_term();  // the library unloads with the branch still active
    // Terminating the module consumed the dispenser, so TearDown must not release it.
    d = nullptr;
    EXPECT_EQ(XaOps(), (Ops{"XaOpen:", "XaStart", "XaEnd(TMFAIL)", "XaRollback", "XaClose"}));
    ASSERT_EQ(dtc_module_init(), 0);
    dtcsim::Abandon(tx);  // the manager must not call the resource that is gone
}

TEST_F(Dtc, ConnectFailures) {
    // The manager is not there.
    dtcsim::SetAvailable(false);
    d = dtc_create_dispenser(tx, 0, conn, &TheAgent().reg, nullptr, &TheFrontEnd().lock, "DSN=dtcdsn;");
    // Connect fails with -1 when the manager is unavailable, yet the dispenser can still be
    // released normally.
    EXPECT_EQ(dtc_rm_connect(d), -1);
    EXPECT_EQ(dtc_release_dispenser(d), 0);
    dtcsim::SetAvailable(true);
    // The agent refuses the XA open.
    TheAgent().openAnswer = XAER_INVAL;
    d = dtc_create_dispenser(tx, 0, conn, &TheAgent().reg, nullptr, &TheFrontEnd().lock, "DSN=dtcdsn;");
    EXPECT_EQ(dtc_rm_connect(d), -1);
    EXPECT_EQ(dtc_release_dispenser(d), 0);
    d = nullptr;
    // Each entry point returns -1 for a null dispenser.
    EXPECT_EQ(dtc_rm_connect(nullptr), -1);
    EXPECT_EQ(dtc_rm_enlist(nullptr), -1);
    EXPECT_EQ(dtc_release_dispenser(nullptr), -1);
}

TEST_F(Dtc, QueryInterfaceAnswersOnlyItsTwoInterfaces) {
    d = dtc_create_dispenser(tx, 0, conn, &TheAgent().reg, nullptr, &TheFrontEnd().lock, "DSN=dtcdsn;");
    auto* unk = static_cast<IUnknown*>(static_cast<CResourceDispenserBase*>(d));
    // Preset to non-null so the check below shows that QueryInterface clears it on E_NOINTERFACE.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(unk->QueryInterface(IID_ITransaction, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(unk->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    ASSERT_EQ(unk->QueryInterface(IID_ITransactionResourceAsync, &out), S_OK);
    // The successful query added a reference. Release returning 1 shows the dispenser's own
    // reference remains, which TearDown later drops.
    EXPECT_EQ(static_cast<ITransactionResourceAsync*>(out)->Release(), 1u);
}

// Transaction identifiers never repeat: not within a process, and not in
// another process, even one forked from this one with the same memory (two
// processes' branches meet in one database, where an identifier seen twice
// is a duplicate branch).
TEST(DtcIdentifiers, AreUniqueWithinAndAcrossProcesses) {
    // Begins a new transaction and returns the raw bytes of its unit-of-work identifier, so the
    // set compares identifiers byte for byte.
    auto uowOfNew = [] {
        ITransaction* t = nullptr;
        EXPECT_EQ(dtcsim::BeginTransaction(&t), S_OK);
        XACTTRANSINFO info{};
        if (t != nullptr) {
            EXPECT_EQ(t->GetTransactionInfo(&info), S_OK);
            t->Release();
        }
        return std::string(reinterpret_cast<const char*>(info.uow.rgb), sizeof info.uow.rgb);
    };
    std::set<std::string> seen;
    // 64 identifiers taken in a row within one process must all differ.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(uowOfNew()).second);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Flushes stdio buffers before fork so pending output is not written twice, once by each
    // process.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        std::string uow = uowOfNew();
        // The child writes its identifier and leaves through _exit, so the parent's test framework
        // state is not torn down in the child. The exit code reflects whether the whole identifier
        // was written.
        _exit(write(fds[1], uow.data(), uow.size()) == static_cast<ssize_t>(uow.size()) ? 0 : 1);
    }
    // Closing the parent's write end lets read see end-of-file if the child dies without writing.
    close(fds[1]);
    std::string theirs(sizeof(BOID::rgb), '\0');
    EXPECT_EQ(read(fds[0], theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Parent and child start from the same memory after fork, yet their next identifiers must
    // differ, and the child's must not match any identifier made before the fork.
    EXPECT_NE(uowOfNew(), theirs);
    EXPECT_EQ(seen.count(theirs), 0U);
}

TEST(DtcConnectString, ValuesThatNeedBracesGetThemUnclosedOnesFail) {
    std::string s;
    ASSERT_EQ(dtc_build_connect_string("dsn", "u", "p", &s), Status::Ok);
    EXPECT_EQ(s, "DSN=dsn;UID=u;PWD=p;");
    ASSERT_EQ(dtc_build_connect_string("dsn", "u", "a;b=c", &s), Status::Ok);
    // A value containing ';' or '=' is wrapped in braces.
    EXPECT_EQ(s, "DSN=dsn;UID=u;PWD={a;b=c};");
    ASSERT_EQ(dtc_build_connect_string("dsn", "u", "x}y", &s), Status::Ok);
    // A '}' inside a value is doubled within the braces: "x}y" becomes "{x}}y}".
    EXPECT_EQ(s, "DSN=dsn;UID=u;PWD={x}}y};");
    // A '{' in a value is refused with BadArgument and leaves the output empty.
    EXPECT_EQ(dtc_build_connect_string("dsn", "u", "x{y", &s), Status::BadArgument);
    EXPECT_TRUE(s.empty());
}

TEST(OleTxTrace, NamesAndLines) {
    EXPECT_STREQ(oletx_hresult_name(XACT_S_READONLY), "XACT_S_READONLY");
    EXPECT_STREQ(oletx_hresult_name(HResult(0x80044002u)), "E_QRX_DSN2HNDL_FAIL");
    // Codes missing from the name table map to "Unknown!".
    EXPECT_STREQ(oletx_hresult_name(HResult(0x80044006u)), "Unknown!");
    EXPECT_STREQ(oletx_hresult_name(HResult(0x80044001u)), "Unknown!");

    UseFakeFrontEnd();
    FILE* f = tmpfile();
    TheFrontEnd().stream = f;
    oletx_trace_open();
    ASSERT_TRUE(oletx_trace_on());
    // oletx_trace_hr returns its argument unchanged, so it can wrap a call's result while logging
    // it.
    EXPECT_EQ(oletx_trace_hr(HResult(0x80044006u)), HResult(0x80044006u));
    (void)oletx_trace_hr(XACT_S_READONLY);
    oletx_trace_close();
    EXPECT_FALSE(oletx_trace_on());
    rewind(f);
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) text += buf;
    EXPECT_NE(text.find("** Kestrane OLE Transactions Interface: Trace file **\n"), std::string::npos);
    EXPECT_NE(text.find("** Started on "), std::string::npos);
    // A failing HRESULT is logged on a "Call failure >>>" line and a success code on a "Call
    // success" line, each with its hex value and name.
    EXPECT_NE(text.find("] Call failure >>>: Returned HRESULT: 0x80044006(Unknown!)\n"), std::string::npos);
    EXPECT_NE(text.find("] Call success    : Returned HRESULT: 0x0004d002(XACT_S_READONLY)\n"),
              std::string::npos);
    TheFrontEnd().stream = nullptr;
    // With no front-end stream, opening the trace leaves it off.
    oletx_trace_open();  // no trace file: stays off
    EXPECT_FALSE(oletx_trace_on());
}

}  // namespace
