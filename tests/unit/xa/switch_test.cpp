// The XA switch as a transaction monitor sees it, over a fake front end and
// a fake agent: contexts per thread and rmid, open-string parsing, the XID
// forms, the forwarded verbs and their traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "agent_api/xa_codes.h"
#include "fixtures/odbc_config.h"
#include "unit/xa/xa_fake.h"
#include "xa/xa_switch.h"

// The C entry points under test: the switch table and the getters of the calling thread's XA
// environment and connection handles.
extern "C" xa_switch_t* qrx_xa_switch();
extern "C" SQLRETURN SQLGetXaEnv(SQLHENV* out);
extern "C" SQLRETURN SQLGetXaConnect(SQLHDBC* out);

using namespace xafake;

namespace {

// The configuration is built on the first call, kept in a function-local static and never deleted,
// so every later test in the process sees it. Its text gives a top-level XaInfo value and the
// sections plaindsn and dtcsdn that later tests open by name.
void EnsureConfig() {
    static fixture::OdbcConfig* config = new fixture::OdbcConfig(
        "/nonexistent/libtarvex.so",
        "XaInfo=the-xa-info\n\n[plaindsn]\nDriver=Tarvex\n\n[dtcdsn]\nDriver=c:\\dir\\sub\\name.dll\n");
    (void)config;
}

struct Switch : ::testing::Test {
    xa_switch_t* sw = nullptr;
    // Each test starts from the fake front end, a cleared agent and the shared switch table.
    // Answers of 0 mean XA_OK (see ResultNames), so every verb succeeds unless a test sets another
    // answer.
    void SetUp() override {
        EnsureConfig();
        UseFakeFrontEnd();
        // One temporary trace file is made for the whole process and reused by every test. Handing
        // it to the front end as its stream turns tracing on, which Traced() then reads back.
        static FILE* traceFile = tmpfile();
        TheFrontEnd().stream = traceFile;  // tracing on
        TheFrontEnd().xaCapable = 1;
        TheFrontEnd().connectResult = SQL_SUCCESS;
        TheAgent().Clear();
        TheAgent().xaAnswer = 0;
        TheAgent().openAnswer = 0;
        sw = qrx_xa_switch();
    }
    // A trace line must match the whole line exactly; a substring of a longer line does not count.
    bool Traced(const std::string& line) {
        auto t = TheFrontEnd().Trace();
        return std::find(t.begin(), t.end(), line) != t.end();
    }
};

// Builds the monitor's form of an XID: the global id bytes, then the qualifier bytes, packed
// together in data, with each length taken from its string. For example, ("global", "branch")
// gives lengths 6 and 6 and data starting "globalbranch". The lengths are not checked here, so
// callers keep their sum within data.
xid_t MonitorXid(long format, const std::string& g, const std::string& b) {
    xid_t x{};
    x.formatID = format;
    x.gtrid_length = static_cast<long>(g.size());
    x.bqual_length = static_cast<long>(b.size());
    memcpy(x.data, g.data(), g.size());
    memcpy(x.data + g.size(), b.data(), b.size());
    return x;
}

// 152 bytes is three 8-byte longs plus the 128-byte data array of the X/Open xid_t, on a platform
// whose long is 8 bytes.
TEST_F(Switch, LayoutAndName) {
    EXPECT_STREQ(sw->name, "KESTRANE");
    EXPECT_EQ(sw->flags, 0);
    EXPECT_EQ(sw->version, 0);
    EXPECT_EQ(sizeof(xid_t), 152u);
}

TEST_F(Switch, OpenBindsTheThreadCloseUnbindsIt) {
    char info[] = "UID=u;DSN=testdsn  ;PWD=secret";
    ASSERT_EQ(sw->xa_open_entry(info, 7, 0), XA_OK);
    EXPECT_EQ(TheFrontEnd().connectStrings.back(), info);      // the whole string connects
    EXPECT_EQ(TheAgent().Ops().back(), "XaOpen:the-xa-info");  // the DSN's XaInfo, not the open string
    EXPECT_TRUE(Traced("[t] xa_switch_open(testdsn, 7, 0)"));
    for (const std::string& l : TheFrontEnd().Trace()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;

    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHENV env = SQL_NULL_HENV;
    EXPECT_EQ(SQLGetXaConnect(&dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLGetXaEnv(&env), SQL_SUCCESS);
    EXPECT_NE(dbc, nullptr);
    EXPECT_NE(env, nullptr);

    // Another thread has no context of its own.
    std::thread([&] {
        // The handle starts at 1, not null, so the test can see that the failing getter writes
        // null to it.
        SQLHDBC other = reinterpret_cast<SQLHDBC>(1);
        EXPECT_EQ(SQLGetXaConnect(&other), SQL_ERROR);
        EXPECT_EQ(other, nullptr);
        xid_t x = MonitorXid(1, "g", "b");
        // The thread has the same rmid 7 but no context of its own, so start is refused with
        // XAER_RMERR.
        EXPECT_EQ(sw->xa_start_entry(&x, 7, 0), XAER_RMERR);
    }).join();

    char otherInfo[] = "DSN=testdsn";
    EXPECT_EQ(sw->xa_close_entry(otherInfo, 7, 0), XAER_RMERR);  // not the text of the open
    EXPECT_EQ(SQLGetXaConnect(&dbc), SQL_SUCCESS);
    int envFrees = TheFrontEnd().envFrees;
    EXPECT_EQ(sw->xa_close_entry(info, 7, 0), XA_OK);
    // The thread's only connection was closed, so exactly one environment free follows it.
    EXPECT_EQ(TheFrontEnd().envFrees, envFrees + 1);  // the last connection took the environment with it
    EXPECT_EQ(SQLGetXaConnect(&dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    EXPECT_EQ(SQLGetXaConnect(nullptr), SQL_ERROR);
}

TEST_F(Switch, OpenStringsWithoutAUsableDsnAreRefused) {
    size_t connects = TheFrontEnd().connectStrings.size();
    const char* bad[] = {"UID=u;PWD=p", "dsn=testdsn", "UID={DSN=testdsn}", ""};
    for (const char* b : bad) {
        std::string copy = b;
        EXPECT_EQ(sw->xa_open_entry(copy.data(), 1, 0), XAER_RMERR) << b;
        EXPECT_EQ(sw->xa_close_entry(copy.data(), 1, 0), XAER_RMERR) << b;
    }
    EXPECT_EQ(sw->xa_open_entry(nullptr, 1, 0), XAER_RMERR);
    // A null open string is traced as *** instead of its text.
    EXPECT_TRUE(Traced("[t] xa_switch_open(***, 1, 0)"));
    EXPECT_TRUE(Traced("[t] xa_switch_open: invalid xaInfo string format"));
    EXPECT_TRUE(Traced("[t] xa_switch_close: invalid xaInfo string format"));
    EXPECT_EQ(TheFrontEnd().connectStrings.size(), connects);
    EXPECT_TRUE(TheAgent().Calls().empty());
}

// DSN counts only where a keyword starts: at the beginning (after leading blanks) or after a
// semicolon. That is why {DSN=evil} and xDSN=evil are skipped and good is found. Trailing spaces
// and tabs are trimmed, and braces let a value hold semicolons. A 300-character value does not fit
// the 256-byte buffer, so parsing fails.
TEST(SwitchDsn, ParsedAtKeywordStartsOnly) {
    struct {
        const char* info;
        const char* dsn;
    } cases[] = {
        {"DSN=a", "a"},
        {"UID=u;DSN=b \t;PWD=p", "b"},
        {" DSN={x;y};UID=u", "x;y"},
        {"UID={DSN=evil};DSN=good", "good"},
        {"PWD=xDSN=evil;DSN=good", "good"},
    };
    for (const auto& c : cases) {
        char dsn[256];
        ASSERT_TRUE(xa_parse_dsn(c.info, dsn, sizeof dsn)) << c.info;
        EXPECT_STREQ(dsn, c.dsn) << c.info;
    }
    char dsn[256];
    std::string longDsn = "DSN=" + std::string(300, 'x');
    EXPECT_FALSE(xa_parse_dsn(longDsn.c_str(), dsn, sizeof dsn));
}

// Three failing steps are checked in turn: a front end that is not XA-capable, a connect that
// fails, and an agent that answers the open with an error. The agent's code is returned unchanged.
// After all three, no context remains and every environment allocation has been freed.
TEST_F(Switch, FailuresOfTheSwitchOwnStepsAnswerRmerr) {
    char info[] = "DSN=testdsn";
    TheFrontEnd().xaCapable = 0;
    EXPECT_EQ(sw->xa_open_entry(info, 1, 0), XAER_RMERR);
    EXPECT_TRUE(Traced("Agent does not support XA"));
    TheFrontEnd().xaCapable = 1;
    TheFrontEnd().connectResult = SQL_ERROR;
    EXPECT_EQ(sw->xa_open_entry(info, 1, 0), XAER_RMERR);
    TheFrontEnd().connectResult = SQL_SUCCESS;
    TheAgent().openAnswer = XAER_INVAL;  // the agent's answer passes through
    EXPECT_EQ(sw->xa_open_entry(info, 1, 0), XAER_INVAL);
    SQLHDBC dbc;
    EXPECT_EQ(SQLGetXaConnect(&dbc), SQL_ERROR);
    EXPECT_EQ(TheFrontEnd().envAllocs, TheFrontEnd().envFrees);  // nothing left open
}

TEST_F(Switch, VerbsCarryTheConvertedXidAndTheAgentsAnswer) {
    char info[] = "DSN=plaindsn";  // no XaInfo value: the agent gets an empty one
    ASSERT_EQ(sw->xa_open_entry(info, 3, 0), XA_OK);
    EXPECT_EQ(TheAgent().Ops().back(), "XaOpen:");
    xid_t x = MonitorXid(0x1234, "global", "branch");
    TheAgent().Clear();
    EXPECT_EQ(sw->xa_start_entry(&x, 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_end_entry(&x, 3, TMSUCCESS), XA_OK);
    TheAgent().prepareAnswer = XA_RDONLY;
    EXPECT_EQ(sw->xa_prepare_entry(&x, 3, 0), XA_RDONLY);
    TheAgent().prepareAnswer = XA_OK;
    // 104 has no name, yet it is passed back unchanged and traced as Unknown(104).
    TheAgent().commitAnswer = 104;
    EXPECT_EQ(sw->xa_commit_entry(&x, 3, TMONEPHASE), 104);
    EXPECT_TRUE(Traced("[t] Call returned: Unknown(104)"));
    TheAgent().commitAnswer = XA_OK;
    auto calls = TheAgent().Calls();
    ASSERT_EQ(calls.size(), 4u);
    // MakeXid gives the agent's form of the same identifier. Each of the four forwarded calls
    // (start, end, prepare and commit) must carry exactly these bytes.
    XID want = MakeXid(0x1234, "global", "branch");
    for (const Call& c : calls) EXPECT_EQ(memcmp(&c.xid, &want, sizeof want), 0) << c.op;
    EXPECT_EQ(calls[1].flags, TMSUCCESS);
    EXPECT_EQ(calls[3].flags, TMONEPHASE);

    // Identifiers that do not fit the 64-byte halves never reach the agent.
    xid_t bad = x;
    // 65 is one past the 64-byte limit of a half.
    bad.gtrid_length = 65;
    TheAgent().Clear();
    EXPECT_EQ(sw->xa_rollback_entry(&bad, 3, 0), XAER_INVAL);
    EXPECT_EQ(sw->xa_forget_entry(nullptr, 3, 0), XAER_INVAL);
    EXPECT_TRUE(TheAgent().Calls().empty());
    EXPECT_EQ(sw->xa_start_entry(&x, 4, 0), XAER_RMERR);  // an rmid this thread did not open

    int handle = 5, retval = 0;
    // Complete is not forwarded. It answers XAER_INVAL, writes 42 to retval and traces the handle,
    // rmid and flags.
    EXPECT_EQ(sw->xa_complete_entry(&handle, &retval, 3, 0), XAER_INVAL);
    EXPECT_EQ(retval, 42);
    EXPECT_TRUE(Traced("[t] xa_switch_complete(5,, 3, 0)"));
    EXPECT_EQ(sw->xa_close_entry(info, 3, 0), XA_OK);
}

// The null XID, an empty global id and lengths outside the 64-byte halves
// name no branch: refused by every verb before the agent sees them.
TEST_F(Switch, IdentifiersThatNameNoBranchAreRefused) {
    char info[] = "DSN=plaindsn";
    ASSERT_EQ(sw->xa_open_entry(info, 3, 0), XA_OK);
    struct {
        long format, gtrid, bqual;
    } cases[] = {{-1, 6, 6},      {0x1234, 0, 6},  {0x1234, 0, 0}, {0x1234, 65, 6},
                 {0x1234, 6, 65}, {0x1234, -1, 6}, {0x1234, 6, -1}};
    TheAgent().Clear();
    for (const auto& c : cases) {
        xid_t x = MonitorXid(c.format, "global", "branch");
        x.gtrid_length = c.gtrid;
        x.bqual_length = c.bqual;
        const std::string what =
            std::to_string(c.format) + "/" + std::to_string(c.gtrid) + "/" + std::to_string(c.bqual);
        EXPECT_EQ(sw->xa_start_entry(&x, 3, TMNOFLAGS), XAER_INVAL) << what;
        EXPECT_EQ(sw->xa_end_entry(&x, 3, TMSUCCESS), XAER_INVAL) << what;
        EXPECT_EQ(sw->xa_prepare_entry(&x, 3, 0), XAER_INVAL) << what;
        EXPECT_EQ(sw->xa_commit_entry(&x, 3, 0), XAER_INVAL) << what;
        EXPECT_EQ(sw->xa_rollback_entry(&x, 3, 0), XAER_INVAL) << what;
        EXPECT_EQ(sw->xa_forget_entry(&x, 3, 0), XAER_INVAL) << what;
    }
    EXPECT_TRUE(TheAgent().Calls().empty());
    // The smallest identifier accepted: format 0, a 1-byte global id and an empty qualifier.
    xid_t fine = MonitorXid(0, "g", "");  // format 0, one byte of global id, no qualifier
    EXPECT_EQ(sw->xa_start_entry(&fine, 3, TMNOFLAGS), XA_OK);
    EXPECT_EQ(sw->xa_end_entry(&fine, 3, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_close_entry(info, 3, 0), XA_OK);
}

// While the thread works in a branch, or has suspended one, xa_close answers
// XAER_PROTO and changes nothing, and the front end is told not to disconnect
// the connection; every way the association ends lets them go again.
TEST_F(Switch, CloseWaitsUntilTheThreadHasNoBranch) {
    char info[] = "DSN=plaindsn";
    ASSERT_EQ(sw->xa_open_entry(info, 5, 0), XA_OK);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLGetXaConnect(&dbc), SQL_SUCCESS);
    xid_t a = MonitorXid(7, "first", "b");
    xid_t b = MonitorXid(7, "second", "b");
    // A refused close is checked in four ways: it answers XAER_PROTO, makes no agent call, leaves
    // the branch held and keeps the same connection handle as the thread's context.
    auto refused = [&](const char* when) {
        size_t calls = TheAgent().Calls().size();
        EXPECT_EQ(sw->xa_close_entry(info, 5, 0), XAER_PROTO) << when;
        EXPECT_EQ(TheAgent().Calls().size(), calls) << when;  // the agent never heard of it
        EXPECT_TRUE(xa_switch_holds_branch(dbc)) << when;
        SQLHDBC still = SQL_NULL_HDBC;
        EXPECT_EQ(SQLGetXaConnect(&still), SQL_SUCCESS) << when;
        EXPECT_EQ(still, dbc) << when;
    };
    auto free = [&](const char* when) { EXPECT_FALSE(xa_switch_holds_branch(dbc)) << when; };

    ASSERT_EQ(sw->xa_start_entry(&a, 5, TMNOFLAGS), XA_OK);
    refused("active");
    ASSERT_EQ(sw->xa_end_entry(&a, 5, TMSUSPEND), XA_OK);
    refused("suspended");
    ASSERT_EQ(sw->xa_start_entry(&b, 5, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&b, 5, TMSUCCESS), XA_OK);
    // One suspended branch is enough to keep holding the connection, even after the other branch
    // ended.
    refused("one suspended, one ended");
    ASSERT_EQ(sw->xa_start_entry(&a, 5, TMRESUME), XA_OK);
    refused("resumed");
    TheAgent().xaAnswer = XA_RBROLLBACK;  // rolled back at its end: dissociated all the same
    EXPECT_EQ(sw->xa_end_entry(&a, 5, TMSUCCESS), XA_RBROLLBACK);
    free("ended with a rollback code");

    TheAgent().xaAnswer = XAER_RMERR;  // a start that failed never associated
    EXPECT_EQ(sw->xa_start_entry(&a, 5, TMNOFLAGS), XAER_RMERR);
    free("failed start");
    TheAgent().xaAnswer = XA_OK;
    ASSERT_EQ(sw->xa_start_entry(&a, 5, TMNOFLAGS), XA_OK);
    TheAgent().xaAnswer = XAER_RMERR;  // an end that failed did not dissociate
    EXPECT_EQ(sw->xa_end_entry(&a, 5, TMSUCCESS), XAER_RMERR);
    refused("failed end");
    TheAgent().xaAnswer = XA_OK;
    ASSERT_EQ(sw->xa_rollback_entry(&a, 5, 0), XA_OK);  // decided: nothing left to strand
    free("rolled back");

    ASSERT_EQ(sw->xa_start_entry(&b, 5, TMNOFLAGS), XA_OK);
    TheAgent().xaAnswer = XAER_NOTA;  // the resource manager no longer knows it
    EXPECT_EQ(sw->xa_end_entry(&b, 5, TMSUCCESS), XAER_NOTA);
    free("unknown to the resource manager");
    TheAgent().xaAnswer = XA_OK;
    EXPECT_EQ(sw->xa_close_entry(info, 5, 0), XA_OK);
    EXPECT_FALSE(xa_switch_holds_branch(dbc));
}

// A resource manager that failed holds no branch for the thread any more:
// the suspended and the active one are the database's, and xa_close goes on.
TEST_F(Switch, AFailedResourceManagerLetsTheThreadGo) {
    char info[] = "DSN=plaindsn";
    ASSERT_EQ(sw->xa_open_entry(info, 6, 0), XA_OK);
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_EQ(SQLGetXaConnect(&dbc), SQL_SUCCESS);
    xid_t a = MonitorXid(7, "first", "b");
    xid_t b = MonitorXid(7, "second", "b");
    ASSERT_EQ(sw->xa_start_entry(&a, 6, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&a, 6, TMSUSPEND), XA_OK);
    ASSERT_EQ(sw->xa_start_entry(&b, 6, TMNOFLAGS), XA_OK);
    EXPECT_TRUE(xa_switch_holds_branch(dbc));
    // XAER_RMFAIL at end releases both branches at once: the active one being ended and the one
    // suspended before it.
    TheAgent().xaAnswer = XAER_RMFAIL;
    EXPECT_EQ(sw->xa_end_entry(&b, 6, TMSUCCESS), XAER_RMFAIL);
    EXPECT_FALSE(xa_switch_holds_branch(dbc));
    TheAgent().xaAnswer = XA_OK;
    EXPECT_EQ(sw->xa_close_entry(info, 6, 0), XA_OK);
}

// xa_forget answers only what X/Open gives it: a rollback answer of the
// database's names a branch rolled back, not one completed heuristically.
// Nor does such an answer end a branch's rollback-only mark: its commit
// still rolls it back.
TEST_F(Switch, ForgetAnswersOnlyItsOwnCodesAndKeepsTheRollbackOnlyMark) {
    char info[] = "DSN=plaindsn";
    ASSERT_EQ(sw->xa_open_entry(info, 8, 0), XA_OK);
    xid_t x = MonitorXid(7, "failed", "b");
    ASSERT_EQ(sw->xa_start_entry(&x, 8, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sw->xa_end_entry(&x, 8, TMFAIL), XA_OK);
    // The agent's answer maps to what forget returns. XA_RBPROTO becomes XAER_PROTO, XA_RBROLLBACK
    // and XA_RBEND become XAER_NOTA, and XA_HEURCOM and XA_RDONLY become XAER_RMERR. Error codes
    // pass through unchanged.
    const struct {
        int agent, answer;
    } cases[] = {{XA_RBPROTO, XAER_PROTO}, {XA_RBROLLBACK, XAER_NOTA}, {XA_RBEND, XAER_NOTA},
                 {XA_HEURCOM, XAER_RMERR}, {XA_RDONLY, XAER_RMERR},    {XAER_NOTA, XAER_NOTA},
                 {XAER_PROTO, XAER_PROTO}};
    for (const auto& c : cases) {
        TheAgent().xaAnswer = c.agent;
        EXPECT_EQ(sw->xa_forget_entry(&x, 8, 0), c.answer) << c.agent;
    }
    TheAgent().xaAnswer = XA_OK;
    TheAgent().commitAnswer = XA_OK;
    TheAgent().Clear();
    // The branch was ended with TMFAIL, so even a one-phase commit answers XA_RBROLLBACK. The
    // agent sees only XaRollback, although its commit answer is XA_OK.
    EXPECT_EQ(sw->xa_commit_entry(&x, 8, TMONEPHASE), XA_RBROLLBACK);
    EXPECT_EQ(TheAgent().Ops(), std::vector<std::string>{"XaRollback"});
    EXPECT_EQ(sw->xa_close_entry(info, 8, 0), XA_OK);
}

// Flags X/Open does not give a verb never reach the resource manager; those
// it does reach it without the bits the JDBC XAResource does not know.
TEST_F(Switch, EachVerbTakesOnlyItsOwnFlags) {
    char info[] = "DSN=plaindsn";
    // TMJOIN is not an open flag, so it gives XAER_INVAL. TMASYNC gives XAER_ASYNC instead, and
    // neither call opens anything.
    EXPECT_EQ(sw->xa_open_entry(info, 8, TMJOIN), XAER_INVAL);
    EXPECT_EQ(sw->xa_open_entry(info, 8, TMASYNC), XAER_ASYNC);
    ASSERT_EQ(sw->xa_open_entry(info, 8, TMNOFLAGS), XA_OK);
    xid_t x = MonitorXid(7, "flags", "b");
    TheAgent().Clear();
    // Bit 32 belongs to no XA flag, so a flag word carrying it is refused whatever else it holds.
    EXPECT_EQ(sw->xa_start_entry(&x, 8, 1L << 32), XAER_INVAL);
    EXPECT_EQ(sw->xa_start_entry(&x, 8, TMJOIN | TMRESUME), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMSUCCESS | (1L << 32)), XAER_INVAL);
    // End takes exactly one of TMSUCCESS, TMFAIL or TMSUSPEND. Giving none, two together, or
    // TMMIGRATE without TMSUSPEND is refused.
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMNOFLAGS), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMSUCCESS | TMFAIL), XAER_INVAL);
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMSUCCESS | TMMIGRATE), XAER_INVAL);
    EXPECT_EQ(sw->xa_prepare_entry(&x, 8, TMSUSPEND), XAER_INVAL);
    EXPECT_EQ(sw->xa_rollback_entry(&x, 8, TMJOIN), XAER_INVAL);
    EXPECT_EQ(sw->xa_commit_entry(&x, 8, TMJOIN | TMONEPHASE), XAER_INVAL);
    EXPECT_EQ(sw->xa_forget_entry(&x, 8, TMONEPHASE), XAER_INVAL);
    EXPECT_EQ(sw->xa_commit_entry(&x, 8, TMASYNC), XAER_ASYNC);
    xid_t out[2] = {};
    EXPECT_EQ(sw->xa_recover_entry(out, 2, 8, TMASYNC | TMSTARTRSCAN), XAER_INVAL);
    EXPECT_EQ(sw->xa_close_entry(info, 8, TMSUCCESS), XAER_INVAL);
    EXPECT_TRUE(TheAgent().Calls().empty());

    EXPECT_EQ(sw->xa_start_entry(&x, 8, TMNOWAIT), XA_OK);
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMSUSPEND | TMMIGRATE), XA_OK);
    EXPECT_EQ(sw->xa_start_entry(&x, 8, TMRESUME), XA_OK);
    EXPECT_EQ(sw->xa_end_entry(&x, 8, TMSUCCESS), XA_OK);
    EXPECT_EQ(sw->xa_commit_entry(&x, 8, TMONEPHASE | TMNOWAIT), XA_OK);
    std::vector<long> passed;
    for (const Call& c : TheAgent().Calls())
        if (c.op.rfind("Xa", 0) == 0) passed.push_back(c.flags);
    EXPECT_EQ(passed, (std::vector<long>{TMNOFLAGS, TMSUSPEND, TMRESUME, TMSUCCESS, TMONEPHASE}));
    EXPECT_EQ(sw->xa_close_entry(info, 8, 0), XA_OK);
}

TEST_F(Switch, RecoverPassesCountAndFlagsAndConvertsBack) {
    char info[] = "DSN=testdsn";
    ASSERT_EQ(sw->xa_open_entry(info, 9, 0), XA_OK);
    // The agent holds two branches. The count 5 reaches it in the op text, recover returns 2, and
    // the second entry comes back in monitor form: format 2, gtrid_length 2 holding "gg", and an
    // empty qualifier.
    TheAgent().recoverList = {MakeXid(1, "a", "b"), MakeXid(2, "gg", "")};
    xid_t out[5] = {};
    TheAgent().Clear();
    EXPECT_EQ(sw->xa_recover_entry(out, 5, 9, TMSTARTRSCAN | TMENDRSCAN), 2);
    EXPECT_EQ(TheAgent().Calls()[0].op, "XaRecover:5");
    EXPECT_EQ(TheAgent().Calls()[0].flags, TMSTARTRSCAN | TMENDRSCAN);
    EXPECT_EQ(out[1].formatID, 2);
    EXPECT_EQ(out[1].gtrid_length, 2);
    EXPECT_EQ(out[1].bqual_length, 0);
    EXPECT_EQ(memcmp(out[1].data, "gg", 2), 0);
    TheAgent().recoverList.clear();
    EXPECT_EQ(sw->xa_close_entry(info, 9, 0), XA_OK);
}

TEST_F(Switch, SecondOpenOnAThreadIsIdempotentOrRefused) {
    char info[] = "DSN=testdsn";
    char other[] = "DSN=testdsn;UID=x";
    ASSERT_EQ(sw->xa_open_entry(info, 1, 0), XA_OK);
    int allocs = TheFrontEnd().envAllocs;
    size_t connects = TheFrontEnd().connectStrings.size();
    // Opening again with the same text on the same thread answers XA_OK without a new environment
    // or connection. A different text is refused with XAER_RMERR, even though its rmid is new.
    EXPECT_EQ(sw->xa_open_entry(info, 1, 0), XA_OK);
    EXPECT_EQ(sw->xa_open_entry(other, 2, 0), XAER_RMERR);
    EXPECT_EQ(TheFrontEnd().connectStrings.size(), connects);
    EXPECT_EQ(TheFrontEnd().envAllocs, allocs);
    EXPECT_EQ(sw->xa_close_entry(info, 1, 0), XA_OK);
}

TEST(XaNames, ResultNames) {
    struct {
        int code;
        const char* name;
    } cases[] = {{0, "XA_OK"},      {3, "XA_RDONLY"},        {-3, "XAER_RMERR"},   {-5, "XAER_INVAL"},
                 {7, "XA_HEURCOM"}, {107, "XA_RBTRANSIENT"}, {104, "Unknown"},     {1, "Unknown"},
                 {-1, "Unknown"},   {2, "Unknown"},          {-9, "XAER_OUTSIDE"}, {100, "XA_RBROLLBACK"}};
    for (const auto& c : cases) EXPECT_STREQ(xa_result_name(c.code), c.name) << c.code;
}

}  // namespace
