#include "util/handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct HandlesTest : ::testing::Test {
    HandleTable t{};
    int objs[20]{};
    void SetUp() override {
        ASSERT_EQ(handle_table_init(&t, HT_ENV), Status::Ok);
        handle_table_use_lock(&t);
    }
    void TearDown() override { handle_table_free(&t); }
    Handle32 Insert(int i) {
        Handle32 h = 0;
        EXPECT_EQ(handle_insert(&t, &h, &objs[i]), Status::Ok);
        return h;
    }
};

TEST_F(HandlesTest, SlotsAreHandedOutLowestFirstAndGrowByFive) {
    EXPECT_EQ(Insert(0), 0x00010000u);
    for (int i = 1; i < 5; ++i) Insert(i);
    EXPECT_EQ(t.capacity, 5);
    EXPECT_EQ(Insert(5), 0x00010005u);
    EXPECT_EQ(t.capacity, 10);
    EXPECT_EQ(t.freeSlots, 4);
}

TEST_F(HandlesTest, FreedSlotIsReusedWithTheSameValue) {
    std::vector<Handle32> hs;
    for (int i = 0; i < 5; ++i) hs.push_back(Insert(i));
    handle_remove(&t, hs[2]);
    EXPECT_EQ(handle_lookup(&t, hs[2]), nullptr);
    handle_remove(&t, hs[2]);  // twice is harmless
    EXPECT_EQ(t.freeSlots, 1);
    EXPECT_EQ(Insert(7), hs[2]);
    EXPECT_EQ(handle_lookup(&t, hs[2]), &objs[7]);
}

TEST_F(HandlesTest, LookupRejectsForeignTagsAndOutOfRangeSlots) {
    Handle32 h = Insert(0);
    EXPECT_EQ(handle_lookup(&t, h), &objs[0]);
    EXPECT_EQ(handle_lookup(&t, 0x00020000u), nullptr);
    EXPECT_EQ(handle_lookup(&t, 0x00010009u), nullptr);
    EXPECT_EQ(handle_lookup(&t, 0x0001FFFFu), nullptr);
    EXPECT_EQ(handle_lookup(nullptr, h), nullptr);
    // Only the low 32 bits of a handle count.
    EXPECT_EQ(handle_lookup(&t, 0xABCD00000000ull | h), &objs[0]);
}

TEST(HandleTableTag, ZeroTagGivesAllOnesHighHalf) {
    HandleTable t{};
    ASSERT_EQ(handle_table_init(&t, 0), Status::Ok);
    int a, b;
    Handle32 h1, h2;
    ASSERT_EQ(handle_insert(&t, &h1, &a), Status::Ok);
    ASSERT_EQ(handle_insert(&t, &h2, &b), Status::Ok);
    EXPECT_EQ(h1, 0xFFFF0000u);
    EXPECT_EQ(h2, 0xFFFF0001u);
    handle_table_free(&t);
}

TEST(HandleTableFull, InsertBeyondTheLastSlotGives131) {
    HandleTable t{};
    ASSERT_EQ(handle_table_init(&t, HT_AGENT_CONN), Status::Ok);
    int o;
    Handle32 h;
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(handle_insert(&t, &h, &o), Status::Ok);
    EXPECT_EQ(h, 0xBBBBFFFEu);
    EXPECT_EQ(handle_insert(&t, &h, &o), Status::HandlesFull);
    EXPECT_EQ(h, 0u);
    handle_table_free(&t);
}

}  // namespace
