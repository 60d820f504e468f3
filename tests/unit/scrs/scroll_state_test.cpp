// Scroll state set-up, positions, row numbers and bookmarks, the target
// arithmetic, key blocks and the SQLGetInfo helper.
#include "scrs/scroll_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fixtures/fake_rows_agent.h"
#include "scrs/cursor_lib.h"
#include "util/rowbuf.h"

namespace {

ScrollState Fresh() {
    ScrollState ss{};
    EXPECT_EQ(scs_InitScrollState(&ss, 0, 0, nullptr, nullptr), Status::Ok);
    return ss;
}

TEST(ScrollState, StatementCopiesTheConnectionDefaults) {
    ScrollState conn = Fresh();
    EXPECT_EQ(conn.rowsetSize, 1);
    EXPECT_EQ(conn.rowCount, -1);
    EXPECT_EQ(conn.cursorType, 0);
    EXPECT_EQ(conn.concurrency, 1);
    EXPECT_EQ(conn.retrieveData, 1);
    EXPECT_EQ(conn.compareColumns, 1);
    conn.rowsetSize = 20;
    conn.reqCursorType = conn.cursorType = 3;
    conn.reqConcurrency = 4;
    conn.concurrency = 2;
    conn.keysetSize = 50;
    conn.useBookmarks = 1;
    conn.simulateCursor = 2;
    conn.retrieveData = 0;
    conn.flags = kScsTypeChanged | kScsRowsetResized;

    AgentRegistration reg{2, nullptr};
    int owner = 0;
    ScrollState st{};
    st.fetchDirMask = 7;
    ASSERT_EQ(scs_InitStmtScrollState(&st, 0xCCCC0001u, 0xBBBB0001u, &reg, &owner, &conn), Status::Ok);
    EXPECT_EQ(st.rowsetSize, 20);
    EXPECT_EQ(st.step, 20);
    EXPECT_EQ(st.cursorType, 3);
    EXPECT_EQ(st.reqCursorType, 3);
    EXPECT_EQ(st.concurrency, 2);
    EXPECT_EQ(st.reqConcurrency, 4);
    EXPECT_EQ(st.keysetSize, 50);
    EXPECT_EQ(st.useBookmarks, 1);
    EXPECT_EQ(st.simulateCursor, 2);
    EXPECT_EQ(st.retrieveData, 0);
    EXPECT_EQ(st.flags,
              kScsTypeChanged);  // pending options follow; a resize of the connection's rowset does not
    EXPECT_EQ(st.fetchDirMask, 0u);
    EXPECT_EQ(st.rowset, nullptr);
    EXPECT_EQ(st.agentStmt, 0xCCCC0001u);
    EXPECT_EQ(st.binding, &reg);
    EXPECT_EQ(st.owner, &owner);
}

TEST(ScrollState, SetCurRowAndReset) {
    struct Case {
        int64_t rowCount, row;
        Status status;
        int64_t position, rowsetStart;
    };
    const Case cases[] = {
        {-1, 0, Status::Ok, 0, 0},
        {-1, -3, Status::Ok, -3, -3},
        {-1, -2, Status::Ok, -2, 5},
        {-1, -4, Status::RowOutOfRange, 2, 5},
        {10, 11, Status::RowOutOfRange, 2, 5},
        {10, 10, Status::Ok, 10, 5},
        {-1, INT64_MAX, Status::Ok, INT64_MAX, 5},
    };
    for (const Case& c : cases) {
        ScrollState ss = Fresh();
        ss.rowCount = c.rowCount;
        ss.position = 2;
        ss.rowsetStart = 5;
        EXPECT_EQ(scs_SetCurRow(&ss, c.row), c.status) << c.row;
        EXPECT_EQ(ss.position, c.position) << c.row;
        EXPECT_EQ(ss.rowsetStart, c.rowsetStart) << c.row;
    }
    ScrollState ss = Fresh();
    ss.rowCount = 10;
    ss.position = ss.rowsetStart = 4;
    EXPECT_EQ(scs_ResetPosition(&ss), Status::Ok);
    EXPECT_EQ(ss.rowCount, -1);
    EXPECT_EQ(ss.position, 0);
    EXPECT_EQ(ss.rowsetStart, 0);
}

TEST(ScrollState, RowStatusesAreBoundedByTheRowset) {
    Rowset* rs = nullptr;
    ASSERT_EQ(rowset_new(&rs, 3), Status::Ok);
    scs_RowStatusSet(rs, 2, 0);
    scs_RowStatusSet(rs, 0, 0);
    scs_RowStatusSet(rs, 4, 0);  // beyond the rowset: nothing is written
    EXPECT_EQ(scs_RowStatusGet(rs, 1), 3);
    EXPECT_EQ(scs_RowStatusGet(rs, 2), 0);
    EXPECT_EQ(scs_RowStatusGet(rs, 0), 5);
    EXPECT_EQ(scs_RowStatusGet(rs, 4), 5);
    EXPECT_EQ(scs_RowStatusGet(nullptr, 1), 5);
    ScrollState ss = Fresh();
    ss.rowset = rs;
    scs_FreeRowStatus(&ss);
    EXPECT_EQ(ss.rowset, nullptr);
    scs_FreeRowStatus(&ss);
}

TEST(ScrollState, RowNumbersAndBookmarks) {
    struct Case {
        int32_t cursorType, keysetSize;
        int64_t position;
        int32_t index;
        Status number;
        int64_t numberOut;
        Status bookmark;
    };
    const Case cases[] = {
        {3, 0, 1, 1, Status::Ok, 8, Status::Ok},                    // static: start + index
        {1, 0, 1, 3, Status::Ok, 10, Status::Ok},                   // keyset over the whole result
        {0, 0, 1, 1, Status::Ok, 0, Status::NotCapable},            // forward-only: no numbers, no bookmarks
        {2, 0, 1, 1, Status::Ok, 0, Status::NotCapable},            // dynamic
        {1, 20, 1, 1, Status::Ok, 0, Status::NotCapable},           // mixed
        {0, 0, 0, 9, Status::Ok, 0, Status::NotCapable},            // forward-only, wherever it stands
        {3, 0, 1, 4, Status::BadArgument, 0, Status::BadArgument},  // index beyond the rowset
        {3, 0, 1, -1, Status::BadArgument, 0, Status::BadArgument},
        {3, 0, 0, 1, Status::CursorState, 0, Status::CursorState},  // before the first row
        {3, 0, -3, 1, Status::CursorState, 0, Status::CursorState},
        {3, 0, -2, 1, Status::Ok, 8, Status::Ok},  // SetPos of row 0 stands on the whole rowset
        {3, 0, 1, 2, Status::CursorPosition, 0, Status::CursorPosition},  // an error row
    };
    Rowset* rs = nullptr;
    ASSERT_EQ(rowset_new(&rs, 4), Status::Ok);
    for (int i = 1; i <= 4; ++i) scs_RowStatusSet(rs, i, 0);
    scs_RowStatusSet(rs, 3, 5);
    for (const Case& c : cases) {
        ScrollState ss = Fresh();
        ss.cursorType = c.cursorType;
        ss.keysetSize = c.keysetSize;
        ss.rowsetSize = 4;
        ss.position = c.position;
        ss.rowsetStart = 7;
        ss.rowset = rs;
        int64_t number = -9;
        uint32_t bookmark = 99;
        EXPECT_EQ(scs_GetRowNumber(&ss, c.index, &number), c.number) << c.cursorType << "/" << c.index;
        if (Succeeded(c.number)) {
            EXPECT_EQ(number, c.numberOut);
        }
        EXPECT_EQ(scs_GetBookmark(&ss, c.index, &bookmark), c.bookmark) << c.cursorType << "/" << c.index;
        if (Succeeded(c.bookmark)) {
            EXPECT_EQ(bookmark, static_cast<uint32_t>(c.numberOut));
        }
    }
    ScrollState ss = Fresh();
    EXPECT_EQ(scs_GetRowNumber(&ss, 0, nullptr), Status::BadArgument);
    EXPECT_EQ(scs_GetBookmark(&ss, 0, nullptr), Status::BadArgument);
    // A static row beyond the 32-bit bookmark range has no bookmark.
    ss.cursorType = 3;
    ss.rowsetSize = 4;
    ss.position = 1;
    ss.rowsetStart = INT64_C(5000000000);
    ss.rowset = rs;
    int64_t number = 0;
    uint32_t bookmark = 0;
    EXPECT_EQ(scs_GetRowNumber(&ss, 0, &number), Status::Ok);
    EXPECT_EQ(number, INT64_C(5000000000));
    EXPECT_EQ(scs_GetBookmark(&ss, 0, &bookmark), Status::RowOutOfRange);
    rowset_free(&rs);
}

TEST(ScrollState, TargetArithmetic) {
    constexpr int64_t kBig = INT64_C(6000000000);
    struct Case {
        uint16_t orientation;
        int64_t offset, start, rowCount;
        int32_t size, step;
        int64_t target;
        int verdict;
    };
    const Case cases[] = {
        {1, 0, 0, 10, 4, 4, 4, kScsTargetInside},     // next
        {1, 0, 7, 10, 4, 4, 11, kScsTargetPast},      // next past the end
        {1, 0, 5, 10, 4, 4, 9, kScsTargetPartial},    // the last, partial rowset
        {1, 0, 1, 10, 10, 4, 5, kScsTargetPartial},   // a resized rowset moves by the old size
        {2, 0, 7, 10, 4, 4, 1, kScsTargetInside},     // first
        {3, 0, 1, 10, 4, 4, 7, kScsTargetInside},     // last
        {3, 0, 1, 3, 4, 4, 1, kScsTargetInside},      // last of a result shorter than the rowset
        {3, 0, 1, -1, 4, 4, 0, kScsTargetInside},     // last, rows not counted
        {4, 0, 1, 10, 4, 4, -3, kScsTargetBefore},    // prior from the first rowset
        {4, 0, 3, 10, 4, 4, -1, kScsTargetOverlaps},  // prior overlapping the start
        {4, 0, -3, 10, 4, 4, 7, kScsTargetInside},    // prior from after the last row
        {6, 0, 5, 10, 4, 4, 5, kScsTargetInside},     // relative 0: the same rowset
        {6, -2, 5, 10, 4, 4, 3, kScsTargetInside},
        {6, -1, 1, 10, 4, 4, 0, kScsTargetBefore},        // relative back from the first rowset
        {6, -5, 3, 10, 4, 4, -2, kScsTargetBefore},       // back past the start by more than a rowset
        {6, -4, 3, 10, 4, 4, -1, kScsTargetOverlaps},     // back past the start by at most a rowset
        {6, -3, 2, 3, 100, 100, -1, kScsTargetOverlaps},  // the same in a result shorter than the rowset
        {5, -5, 1, 3, 100, 100, -1, kScsTargetOverlaps},  // absolute from the end past the start
        {4, 0, 3, 2, 100, 100, -97, kScsTargetOverlaps},  // prior in a result shorter than the rowset
        {5, 0, 5, 10, 4, 4, 0, kScsTargetBefore},         // absolute 0
        {5, 3, 5, 10, 4, 4, 3, kScsTargetInside},
        {5, -12, 5, 10, 4, 4, -1, kScsTargetBefore},  // overlaps, but the rowset is smaller than -offset
        {5, -3, 5, 10, 4, 4, 8, kScsTargetPartial},
        {5, -2, 5, -1, 4, 4, -2, kScsTargetOpen},  // from the end of an uncounted result: below decides
        {1, 0, 5, -1, 4, 4, 9, kScsTargetOpen},    // forward past what is counted
        {7, 0, 5, 10, 4, 4, 0, kScsTargetOpen},    // not an orientation here
        // 64-bit positions.
        {6, kBig, 1, 2 * kBig, 4, 4, kBig + 1, kScsTargetInside},
        {5, -kBig, 1, 2 * kBig, 4, 4, kBig + 1, kScsTargetInside},
        {6, INT64_MAX, 5, 10, 4, 4, INT64_MAX, kScsTargetPast},
        {6, INT64_MIN, 5, 10, 4, 4, INT64_MIN + 5, kScsTargetBefore},
        {5, INT64_MIN, 5, 10, 4, 4, INT64_MIN + 11, kScsTargetBefore},
    };
    for (const Case& c : cases) {
        int64_t target = 12345;
        int verdict =
            scs_p_ScrollTarget(c.orientation, c.offset, c.start, c.rowCount, c.size, c.step, &target);
        EXPECT_EQ(target, c.target) << c.orientation << " " << c.offset << " from " << c.start;
        EXPECT_EQ(verdict, c.verdict) << c.orientation << " " << c.offset << " from " << c.start;
    }
}

TEST(ScrollState, KeyBlocks) {
    struct Case {
        int32_t maxParams;
        uint16_t paramDescs;
        int32_t keyColumns, rowsetSize;
        Status status;
        int32_t blocks, last, perBlock;
    };
    const Case cases[] = {
        {255, 0, 2, 10, Status::Ok, 1, 10, 10},     // k = 127: one block
        {255, 5, 50, 10, Status::Ok, 2, 5, 5},      // k = 5: the last block is a whole one
        {10, 0, 3, 7, Status::Ok, 3, 1, 3},         // k = 3: 3 + 3 + 1
        {12, 0, 3, 8, Status::Ok, 2, 4, 4},         // k = 4: two whole blocks
        {255, 0, 1, 0, Status::Ok, 0, 0, 0},        // an empty rowset
        {255, 0, 0, 10, Status::General, 0, 0, 0},  // no key columns: no division by zero
        {4, 2, 3, 10, Status::General, 0, 0, 0},    // not even one row's keys fit
    };
    for (const Case& c : cases) {
        ScrollState ss = Fresh();
        ss.maxParams = c.maxParams;
        ss.paramDescCount = c.paramDescs;
        ss.rowsetSize = c.rowsetSize;
        int32_t blocks = -1, last = -1, per = -1;
        EXPECT_EQ(scs_p_KeyBlocks(&ss, c.keyColumns, &blocks, &last, &per), c.status) << c.keyColumns;
        if (Failed(c.status)) continue;
        EXPECT_EQ(blocks, c.blocks) << c.keyColumns;
        EXPECT_EQ(last, c.last) << c.keyColumns;
        EXPECT_EQ(per, c.perBlock) << c.keyColumns;
    }
}

TEST(ScrollGetInfo, IntegerTextAndUnknownNumbers) {
    fakerows::InstallOnce();
    const AgentHandle conn = fakerows::Instance().conn;
    int32_t value = 0;
    int16_t used = 0;
    EXPECT_EQ(scs_GetInfo(conn, 8, &value, 4, &used), Status::Ok);
    EXPECT_EQ(value, 0xBF);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(scs_GetInfo(conn, 8, &value, 2, &used), Status::BadArgument);
    // A number the agent does not answer: its status, the value untouched.
    value = 77;
    EXPECT_EQ(scs_GetInfo(conn, 26, &value, 4, &used), Status::NotAnswered);
    EXPECT_EQ(value, 77);
    // Numbers outside both lists answer 27 without a call.
    EXPECT_EQ(scs_GetInfo(conn, 85, &value, 4, &used), Status::OptionType);
    EXPECT_EQ(scs_GetInfo(conn, 92, &value, 4, &used), Status::OptionType);

    char text[64];
    EXPECT_EQ(scs_GetInfo(conn, 47, text, sizeof text, &used), Status::Ok);
    EXPECT_STREQ(text, "\xC3\xA9tienne-the-user");
    EXPECT_EQ(used, 17);
    // Truncated: the full length, a terminated text, and never half a character.
    char small[2];
    EXPECT_EQ(scs_GetInfo(conn, 47, small, sizeof small, &used), Status::Truncated);
    EXPECT_EQ(used, 17);
    EXPECT_STREQ(small, "");
    char eight[8];
    EXPECT_EQ(scs_GetInfo(conn, 47, eight, sizeof eight, &used), Status::Truncated);
    EXPECT_STREQ(eight, "\xC3\xA9tienn");
}

}  // namespace
