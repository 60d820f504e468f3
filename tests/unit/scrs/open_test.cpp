// Cursor open's decisions that need no database: the verdicts, the downgrade
// to static read-only (and what it remembers), cursor open of texts the
// analyser cannot read, the keyword tests of the batch hook and the
// capability string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fake_rows_agent.h"
#include "scrs/cursor_lib.h"
#include "scrs/sc_s.h"

// Tested directly by Composite.KeywordTests: true for the braced call forms with or without a
// return marker, false for other text and for null.
bool scs_p_IsCall(const char* text);

namespace {

// One SetInfo the agent received: the option code and the 4 bytes read from the value pointer.
struct SetInfoCall {
    uint32_t code;
    int32_t value;
};
// These globals are shared between RecordingSetInfo and the Downgrade fixture, whose SetUp resets
// all three before each test.
std::vector<SetInfoCall> g_calls;
bool g_refuse = false;
// When set, the recorder writes asked values into this state as the request fields. A test can
// then see that the downgrade keeps the original request even though the agent overwrote it.
ScrollState* g_agentState = nullptr;

// Records the option and, as the agent does, takes the asked value as the
// statement's request too.
Status RecordingSetInfo(AgentHandle, uint32_t code, const void* value) {
    int32_t v;
    // The value is read as exactly 4 bytes, so every SetInfo sent here must point at an
    // int32-sized value.
    memcpy(&v, value, 4);
    g_calls.push_back({code, v});
    // A refusal is still recorded but mirrors nothing into the state.
    if (g_refuse) return Status::NotCapable;
    if (g_agentState != nullptr && code == 0x32030006) g_agentState->reqCursorType = v;
    if (g_agentState != nullptr && code == 0x32030007) g_agentState->reqConcurrency = v;
    return Status::Ok;
}

struct Downgrade : ::testing::Test {
    AgentOpTable table{};
    AgentRegistration reg{2, &table};
    ScrollState ss{};
    void SetUp() override {
        table.SetInfo = RecordingSetInfo;
        ss.binding = &reg;
        g_calls.clear();
        g_refuse = false;
        g_agentState = &ss;
    }
    // Clears the pointer so a later SetInfo cannot write into this test's destroyed state.
    void TearDown() override { g_agentState = nullptr; }
};

// Keyset with lock gives two calls, cursor type first and concurrency second, each asking static
// or read-only. The recorder sets the requests to static and read-only, yet keyset and lock must
// remain afterwards.
TEST_F(Downgrade, KeysetBecomesStaticReadOnlyAndRemembersTheRequest) {
    ss.cursorType = kScsKeyset;
    ss.concurrency = kScsLock;
    EXPECT_EQ(scs_p_ChangeCursorType(&ss), Status::Ok);
    EXPECT_EQ(ss.cursorType, kScsStatic);
    EXPECT_EQ(ss.concurrency, kScsReadOnly);
    EXPECT_EQ(ss.reqCursorType, kScsKeyset);
    EXPECT_EQ(ss.reqConcurrency, kScsLock);
    EXPECT_NE(ss.flags & kScsTypeChanged, 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].code, 0x32030006u);
    EXPECT_EQ(g_calls[0].value, kScsStatic);
    EXPECT_EQ(g_calls[1].code, 0x32030007u);
    EXPECT_EQ(g_calls[1].value, kScsReadOnly);
}

// Already static read-only, no call is made and no flag is set. After the switch to dynamic, a
// refused SetInfo returns NotCapable and leaves the cursor type as it was.
TEST_F(Downgrade, StaticReadOnlyNeedsNoCallAndARefusalAnswers43) {
    ss.cursorType = kScsStatic;
    ss.concurrency = kScsReadOnly;
    EXPECT_EQ(scs_p_ChangeCursorType(&ss), Status::Ok);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ss.flags & kScsTypeChanged, 0);
    ss.cursorType = kScsDynamic;
    g_refuse = true;
    EXPECT_EQ(scs_p_ChangeCursorType(&ss), Status::NotCapable);
    EXPECT_EQ(ss.cursorType, kScsDynamic);
}

// Both verdicts are checked per flag set, and their clause orders differ: ManyTables|GroupBy gives
// GroupBy for keyset but Join for updating.
TEST(Verdicts, FirstApplyingClauseDecides) {
    struct Case {
        uint16_t flags;
        Status keyset, update;
    };
    const Case cases[] = {
        {0, Status::Ok, Status::Ok},
        {kScrHasGroupBy | kScrHasUnion, Status::GroupBy, Status::GroupBy},
        {kScrManyTables | kScrHasGroupBy, Status::GroupBy, Status::Join},
        {kScrHasUnion, Status::Union, Status::Union},
        {kScrAggregate, Status::Ok, Status::ScalarAggregate},
        {512, Status::Ok, Status::Ok},
    };
    for (const Case& c : cases) {
        ScrollState ss{};
        ScrollCursor cursor;
        ss.cursor = &cursor;
        ss.cursor->clauseFlags = c.flags;
        EXPECT_EQ(scs_p_KeysetRefusal(&ss), c.keyset) << c.flags;
        EXPECT_EQ(scs_p_NotUpdatable(&ss), c.update) << c.flags;
    }
}

// The zero-initialised state has no cursor attributes. Unparseable text prepares with Ok, and no
// analysis or auxiliary statement is made.
TEST(CursorOpen, ForwardOnlyWithoutAttributesAnalysesNothing) {
    AgentHandle h = fakerows::NewStmt();
    ASSERT_NE(h, 0u);
    AgentStmtRecord* s = fakerows::Stmt(h);
    EXPECT_EQ(scs_OpTable.Prepare(h, "this is ( not SQL"), Status::Ok);
    EXPECT_EQ(s->scroll.analysis.kind, kStmtUnknown);
    EXPECT_EQ(s->scroll.auxStmt1, 0u);
    fakerows::FreeStmt(h);
}

TEST(CursorOpen, UnreadableTextFailsUnlessTheDatabaseDescribesAQuery) {
    AgentHandle h = fakerows::NewStmt();
    ASSERT_NE(h, 0u);
    AgentStmtRecord* s = fakerows::Stmt(h);
    s->scroll.cursorType = kScsStatic;
    // Not a SELECT: the analyser's syntax error.
    EXPECT_EQ(scs_OpTable.Prepare(h, "DELETE FROM (( x"), Status::Syntax);
    // A statement of another kind is no cursor: static read-only, no error.
    EXPECT_EQ(scs_OpTable.Prepare(h, "UPSERT (( INTO"), Status::Ok);
    // A SELECT the database cannot describe (the fake has no describe).
    EXPECT_EQ(scs_OpTable.Prepare(h, "SELECT (( FROM"), Status::Syntax);
    // The auxiliary statements exist after the static cursor's Prepare calls, even though the last
    // one failed.
    EXPECT_NE(s->scroll.auxStmt1, 0u);
    EXPECT_NE(s->scroll.auxStmt2, 0u);
    fakerows::FreeStmt(h);
}

TEST(Composite, KeywordTests) {
    EXPECT_TRUE(scs_p_IsCall("{call p(?)}"));
    EXPECT_TRUE(scs_p_IsCall("{?=call f(?)}"));
    EXPECT_FALSE(scs_p_IsCall("calling"));
    EXPECT_FALSE(scs_p_IsCall(nullptr));
}

// MaskInfo answers only three codes, each as a 4-byte integer. The length pointer is optional.
Status MaskInfo(AgentHandle, uint32_t code, void* value, int32_t, int16_t* outLen) {
    int32_t v;
    if (code == 0x22010011)
        v = 0x0008 | 0x0080 | 0x0010 | 0x4000;
    else if (code == 0x22040017)
        v = 2;
    else if (code == 0x22010014)
        v = 1;
    else
        return Status::NotAnswered;
    memcpy(value, &v, 4);
    if (outLen) *outLen = 4;
    return Status::Ok;
}

TEST(Properties, CapabilityStringFromTheMask) {
    fakerows::InstallOnce();
    fakerows::Agent& a = fakerows::Instance();
    auto saved = a.table.GetInfo;
    // The shared agent's GetInfo is swapped only around the one call and restored before any
    // check, so later tests see the original.
    a.table.GetInfo = MaskInfo;
    char text[64] = "";
    int16_t len = 0;
    EXPECT_EQ(scs_OpTable.GetInfo(a.conn, 0x21010010, text, sizeof text, &len), Status::Ok);
    a.table.GetInfo = saved;
    EXPECT_STREQ(text, "001.005:110101210001");
    // The length excludes the terminator: 20 characters.
    EXPECT_EQ(len, 20);
}

}  // namespace
