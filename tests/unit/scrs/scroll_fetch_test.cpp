// The scrolling fetch: forward-only rowsets read through the cursor library
// from a block-fetching agent, and the target arithmetic of scrollable
// cursors against a layer below that records what it is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures/fake_rows_agent.h"
#include "scrs/cursor_lib.h"
#include "scrs/scroll_state.h"
#include "util/rowbuf.h"

namespace {

enum : uint16_t { kNext = 1, kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6, kBookmark = 8 };

std::vector<int32_t> Values(const Rowset* rs) {
    std::vector<int32_t> out;
    const RowBuffer* rows = rs->rows;
    for (int32_t r = 0; r < rows->rowCount; ++r) {
        int32_t v = 0;
        memcpy(&v, rb_element(&rows->columns[0], r), 4);
        out.push_back(v);
    }
    return out;
}

std::vector<int16_t> Statuses(const Rowset* rs) {
    return {rs->rowStatus, rs->rowStatus + rs->size};
}

// A front-end statement on an agent statement below the cursor library.
class ForwardOnly : public ::testing::Test {
  protected:
    void SetUp() override {
        fakerows::InstallOnce();
        agent_ = fakerows::NewStmt();
        ASSERT_NE(agent_, 0u);
        reg_ = {2, &scs_OpTable};
        ASSERT_EQ(scs_InitStmtScrollState(&ss_, agent_, fakerows::Instance().conn, &reg_, &owner_, nullptr),
                  Status::Ok);
    }
    void TearDown() override {
        scs_FreeRowStatus(&ss_);
        fakerows::FreeStmt(agent_);
    }
    // The front end sends a rowset size below as well as keeping it.
    void RowsetSize(int32_t n) {
        ss_.rowsetSize = n;
        fakerows::Stmt(agent_)->scroll.rowsetSize = n;
    }
    Status Next(uint32_t* fetched) { return scs_ScrollFetch(&ss_, kNext, 0, fetched); }

    AgentHandle agent_ = 0;
    AgentRegistration reg_{};
    ScrollState ss_{};
    int owner_ = 0;
};

TEST_F(ForwardOnly, RowsetsAcrossFetchBlocks) {
    fakerows::NewResult(10, 3);
    RowsetSize(4);
    uint32_t fetched = 99;
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(Values(ss_.rowset), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Statuses(ss_.rowset), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(ss_.rowsetStart, 1);
    EXPECT_EQ(ss_.position, 1);
    EXPECT_EQ(fakerows::Instance().fetchCalls, 2);  // blocks of 3 rows

    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(Values(ss_.rowset), (std::vector<int32_t>{5, 6, 7, 8}));
    EXPECT_EQ(ss_.rowsetStart, 5);

    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(Values(ss_.rowset), (std::vector<int32_t>{9, 10}));
    EXPECT_EQ(Statuses(ss_.rowset), (std::vector<int16_t>{0, 0, 3, 3}));
    EXPECT_EQ(ss_.rowsetStart, 9);

    EXPECT_EQ(Next(&fetched), Status::NoData);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(ss_.rowset, nullptr);

    // Only NEXT on a forward-only cursor; the refusal fetches nothing.
    const int calls = fakerows::Instance().fetchCalls;
    for (uint16_t o : {kFirst, kLast, kPrior, kAbsolute, kRelative, kBookmark}) {
        EXPECT_EQ(scs_ScrollFetch(&ss_, o, 1, &fetched), Status::FetchType) << o;
    }
    EXPECT_EQ(fakerows::Instance().fetchCalls, calls);
}

TEST_F(ForwardOnly, RowsetLargerThanOneBlockFetchCall) {
    // The block fetch takes a 16-bit count: a bigger rowset takes several calls.
    fakerows::NewResult(50000, 0);
    RowsetSize(40000);
    uint32_t fetched = 0;
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 40000u);
    std::vector<int32_t> v = Values(ss_.rowset);
    ASSERT_EQ(v.size(), 40000u);
    EXPECT_EQ(v.front(), 1);
    EXPECT_EQ(v[32767], 32768);
    EXPECT_EQ(v.back(), 40000);
    EXPECT_EQ(fakerows::Instance().fetchCalls, 2);
    EXPECT_EQ(fakerows::Instance().lastFetchAsk, 40000 - 32767);
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 10000u);
    EXPECT_EQ(ss_.rowsetStart, 40001);
}

TEST_F(ForwardOnly, ResizedRowsetMovesByTheOldSizeOnce) {
    fakerows::NewResult(100, 0);
    RowsetSize(4);
    uint32_t fetched = 0;
    ASSERT_EQ(Next(&fetched), Status::Ok);
    // The application changes the rowset size: the front end keeps the old one as the step.
    ss_.step = ss_.rowsetSize;
    RowsetSize(10);
    ss_.flags |= kScsRowsetResized;
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(ss_.rowsetStart, 5);
    EXPECT_EQ(fetched, 10u);
    EXPECT_EQ(ss_.flags & kScsRowsetResized, 0);
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(ss_.rowsetStart, 15);
    EXPECT_EQ(Values(ss_.rowset).front(), 15);
}

TEST_F(ForwardOnly, RetrieveDataOffKeepsStatusesOnly) {
    fakerows::NewResult(3, 0);
    RowsetSize(5);
    fakerows::Stmt(agent_)->scroll.retrieveData = 0;
    uint32_t fetched = 0;
    ASSERT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(ss_.rowset->rows->columnCount, 0);
    EXPECT_EQ(Statuses(ss_.rowset), (std::vector<int16_t>{0, 0, 0, 3, 3}));
}

// The front end says whether the connection may use the scrolling-fetch slot;
// without it the next-rowset slot serves, and failures hand the agent's
// errors to the owner.
int g_pulled = 0;
void* g_pulledOwner = nullptr;
bool NoScrolling(void*) {
    return false;
}
void Pull(void* owner) {
    ++g_pulled;
    g_pulledOwner = owner;
}
Status MustNotBeCalled(AgentHandle, Rowset**, int64_t, int32_t*, int64_t*, uint16_t) {
    ADD_FAILURE() << "the scrolling-fetch slot was used";
    return Status::General;
}

TEST_F(ForwardOnly, NextRowsetSlotWhenTheConnectionHasNoScrollingFetch) {
    static const ScsOwnerServices services{NoScrolling, Pull};
    AgentOpTable table = scs_OpTable;
    table.ExtendedFetch = MustNotBeCalled;
    reg_.ops = &table;
    scs_SetOwnerServices(&services);
    fakerows::NewResult(6, 4);
    RowsetSize(5);
    uint32_t fetched = 0;
    EXPECT_EQ(Next(&fetched), Status::Ok);
    EXPECT_EQ(fetched, 5u);
    EXPECT_EQ(g_pulled, 0);
    fakerows::Instance().fetchFailure = Status::General;
    EXPECT_EQ(Next(&fetched), Status::General);
    EXPECT_EQ(ss_.rowset, nullptr);
    EXPECT_EQ(ss_.rowsetStart, 1);  // a failure leaves the position where it was
    EXPECT_EQ(g_pulled, 1);
    EXPECT_EQ(g_pulledOwner, &owner_);
    scs_SetOwnerServices(nullptr);
    fakerows::Instance().fetchFailure = Status::Ok;
}

// ---- scrollable cursors against a recording layer below

struct Recorder {
    int calls = 0;
    int infoCalls = 0;
    uint16_t orientation = 0;
    int64_t target = 0;
    int64_t rows = 10;  // rows of the result the layer below counts
    int32_t size = 4;
    uint32_t mask = 0xBF;
    Status answer = Status::Ok;
};
Recorder g_rec;

Status RecGetInfo(AgentHandle, uint32_t code, void* value, int32_t, int16_t*) {
    if (code != 0x22040008u) return Status::NotAnswered;
    ++g_rec.infoCalls;
    memcpy(value, &g_rec.mask, 4);
    return Status::Ok;
}

Status RecFetch(AgentHandle, Rowset** out, int64_t target, int32_t* fetched, int64_t* rowCount,
                uint16_t orientation) {
    ++g_rec.calls;
    g_rec.orientation = orientation;
    g_rec.target = target;
    if (Failed(g_rec.answer)) return g_rec.answer;
    *rowCount = g_rec.rows;
    const int64_t last = std::min<int64_t>(target + g_rec.size - 1, g_rec.rows);
    const int64_t n = last - std::max<int64_t>(target, 1) + 1;
    if (n <= 0) return Status::NoData;
    Status st = rowset_new(out, g_rec.size);
    if (Failed(st)) return st;
    for (int64_t i = 0; i < n; ++i) (*out)->rowStatus[i] = 0;
    *fetched = static_cast<int32_t>(n);
    return Status::Ok;
}

class Scrollable : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = Recorder{};
        table_.GetInfo = RecGetInfo;
        table_.ExtendedFetch = RecFetch;
        reg_ = {2, &table_};
        ASSERT_EQ(scs_InitStmtScrollState(&ss_, 0xCCCC0001u, 0xBBBB0001u, &reg_, nullptr, nullptr),
                  Status::Ok);
        ss_.cursorType = kScsStatic;
        ss_.rowsetSize = 4;
    }
    void TearDown() override { scs_FreeRowStatus(&ss_); }
    // Fetches and checks what reached the layer below.
    void Expect(uint16_t orientation, int64_t offset, uint16_t belowOrientation, int64_t target,
                uint32_t rows) {
        const int calls = g_rec.calls;
        uint32_t fetched = 99;
        ASSERT_EQ(scs_ScrollFetch(&ss_, orientation, offset, &fetched), Status::Ok)
            << orientation << " " << offset;
        EXPECT_EQ(g_rec.calls, calls + 1);
        EXPECT_EQ(g_rec.orientation, belowOrientation);
        EXPECT_EQ(g_rec.target, target) << orientation << " " << offset;
        EXPECT_EQ(fetched, rows);
        EXPECT_EQ(ss_.position, 1);
        EXPECT_EQ(ss_.rowsetStart, target);
    }
    // A fetch that ends before the first or after the last row without asking below.
    void ExpectNoRows(uint16_t orientation, int64_t offset, int64_t position) {
        const int calls = g_rec.calls;
        uint32_t fetched = 99;
        EXPECT_EQ(scs_ScrollFetch(&ss_, orientation, offset, &fetched), Status::NoData)
            << orientation << " " << offset;
        EXPECT_EQ(g_rec.calls, calls);
        EXPECT_EQ(fetched, 0u);
        EXPECT_EQ(ss_.position, position);
        EXPECT_EQ(ss_.rowset, nullptr);
    }

    AgentOpTable table_{};
    AgentRegistration reg_{};
    ScrollState ss_{};
};

TEST_F(Scrollable, StaticCursorTargets) {
    Expect(kNext, 0, kFirst, 1, 4);  // before the first row, next is first
    EXPECT_EQ(ss_.rowCount, 10);
    Expect(kLast, 0, kLast, 7, 4);
    ExpectNoRows(kNext, 0, kScsAfterLast);
    Expect(kPrior, 0, kLast, 7, 4);  // prior from after the last row is last
    ExpectNoRows(kAbsolute, -12, kScsBeforeFirst);
    Expect(kAbsolute, -3, kAbsolute, 8, 3);
    Expect(kRelative, 0, kRelative, 8, 3);  // the same rowset again
    Expect(kPrior, 0, kPrior, 4, 4);
    Expect(kPrior, 0, kFirst, 1, 4);  // overlapping the start becomes first
    ExpectNoRows(kPrior, 0, kScsBeforeFirst);
    Expect(kRelative, 3, kAbsolute, 3, 4);  // from before the first row, relative is absolute
    ExpectNoRows(kAbsolute, 0, kScsBeforeFirst);
    ExpectNoRows(kRelative, -2, kScsBeforeFirst);
    Expect(kBookmark, 6, kAbsolute, 6, 4);
    uint32_t fetched = 0;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kBookmark, 0, &fetched), Status::NoData);
    EXPECT_EQ(g_rec.infoCalls, 1);  // the fetch directions are asked once per statement
}

TEST_F(Scrollable, ResizedRowsetAndShortResult) {
    g_rec.rows = 100;
    Expect(kNext, 0, kFirst, 1, 4);
    ss_.step = 4;
    ss_.rowsetSize = g_rec.size = 10;
    ss_.flags |= kScsRowsetResized;
    Expect(kNext, 0, kNext, 5, 10);
    Expect(kNext, 0, kNext, 15, 10);

    // LAST on a result shorter than the rowset shows rows 1 to the row count.
    scs_FreeRowStatus(&ss_);
    (void)scs_ResetPosition(&ss_);
    g_rec.rows = 3;
    Expect(kFirst, 0, kFirst, 1, 3);
    Expect(kLast, 0, kLast, 1, 3);
}

TEST_F(Scrollable, SixtyFourBitPositions) {
    g_rec.rows = INT64_C(5000000000);
    Expect(kFirst, 0, kFirst, 1, 4);
    Expect(kRelative, INT64_C(4000000000), kRelative, INT64_C(4000000001), 4);
    Expect(kAbsolute, -4, kAbsolute, INT64_C(4999999997), 4);
    ExpectNoRows(kRelative, INT64_MAX, kScsAfterLast);
    ExpectNoRows(kAbsolute, INT64_MIN, kScsBeforeFirst);
}

TEST_F(Scrollable, RefusedOrientations) {
    uint32_t fetched = 0;
    // A direction the layer below does not offer.
    g_rec.mask = 0xBF & ~0x08u;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kPrior, 0, &fetched), Status::FetchType);
    EXPECT_EQ(scs_ScrollFetch(&ss_, 7, 0, &fetched), Status::FetchType);
    // Dynamic cursors have no absolute rows.
    ss_.cursorType = kScsDynamic;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kAbsolute, 2, &fetched), Status::FetchType);
    EXPECT_EQ(scs_ScrollFetch(&ss_, kBookmark, 2, &fetched), Status::FetchType);
    EXPECT_EQ(g_rec.calls, 0);
    // The layer below positions a dynamic cursor: the offset goes down as it
    // is, a RELATIVE move from before the start counted from the start.
    ASSERT_EQ(scs_ScrollFetch(&ss_, kRelative, 2, &fetched), Status::Ok);
    EXPECT_EQ(g_rec.orientation, kAbsolute);
    EXPECT_EQ(g_rec.target, 2);
    (void)scs_SetCurRow(&ss_, kScsBeforeFirst);
    ASSERT_EQ(scs_ScrollFetch(&ss_, kNext, 0, &fetched), Status::Ok);
    EXPECT_EQ(g_rec.orientation, kFirst);
    EXPECT_EQ(ss_.rowsetStart, kScsUnnumbered);
    // A static cursor whose rowset start is unnumbered accepts only absolute moves.
    ss_.cursorType = kScsStatic;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kNext, 0, &fetched), Status::FetchType);
    EXPECT_EQ(scs_ScrollFetch(&ss_, kRelative, 1, &fetched), Status::FetchType);
}

TEST_F(Scrollable, EndsReportedBelow) {
    Expect(kFirst, 0, kFirst, 1, 4);
    uint32_t fetched = 9;
    g_rec.answer = Status::BeyondEnd;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kNext, 0, &fetched), Status::NoData);
    EXPECT_EQ(ss_.position, kScsAfterLast);
    EXPECT_EQ(fetched, 0u);
    g_rec.answer = Status::BeforeStart;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kAbsolute, 2, &fetched), Status::NoData);
    EXPECT_EQ(ss_.position, kScsBeforeFirst);
    g_rec.answer = Status::Ok;
    Expect(kAbsolute, 5, kAbsolute, 5, 4);
    g_rec.answer = Status::General;
    EXPECT_EQ(scs_ScrollFetch(&ss_, kNext, 0, &fetched), Status::General);
    EXPECT_EQ(ss_.rowset, nullptr);
    EXPECT_EQ(ss_.position, 1);
    EXPECT_EQ(ss_.rowsetStart, 5);
}

}  // namespace
