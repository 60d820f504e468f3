/*
 * Tests the handle table. Each inserted object gets a 64-bit handle whose upper 32 bits carry the
 * table's tag (1 for HT_ENV, 0xFFFF for tag 0) and whose low 32 bits are its slot. Lookups refuse
 * any handle whose upper half or slot does not match a live entry, and freed slots are reused
 * oldest first with the same handle value. The fixture builds a locked HT_ENV table before each
 * test and frees it afterwards, and the last tests cover growth to 300000 slots and concurrent
 * use.
 */
#include "util/handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

struct HandlesTest : ::testing::Test {
    HandleTable t{};
    // Twenty distinct addresses to store, so each lookup can be checked against the exact object.
    int objs[20]{};
    void SetUp() override {
        ASSERT_EQ(handle_table_init(&t, HT_ENV), Status::Ok);
        // Enabled before any insert, so the concurrent test's threads share the table under its
        // lock.
        handle_table_use_lock(&t);
    }
    void TearDown() override { handle_table_free(&t); }
    HandleId Insert(void* object) {
        HandleId h = 0;
        EXPECT_EQ(handle_insert(&t, &h, object), Status::Ok);
        return h;
    }
    HandleId Insert(int i) { return Insert(&objs[i]); }
};

TEST_F(HandlesTest, HandlesCarryTheTagAboveA32BitSlot) {
    // The first slot is 0, so the handle is just the tag shifted up 32 bits.
    EXPECT_EQ(Insert(0), 0x0000000100000000u);
    EXPECT_EQ(Insert(1), 0x0000000100000001u);
}

TEST_F(HandlesTest, FreedSlotIsReusedWithTheSameValue) {
    std::vector<HandleId> hs;
    for (int i = 0; i < 5; ++i) hs.push_back(Insert(i));
    handle_remove(&t, hs[2]);
    EXPECT_EQ(handle_lookup(&t, hs[2]), nullptr);
    handle_remove(&t, hs[2]);  // twice is harmless
    // The repeated remove left one free slot, not two.
    EXPECT_EQ(t.freeSlots, 1u);
    // No generation bits: the reused slot yields exactly the old handle, which now names objs[7].
    EXPECT_EQ(Insert(7), hs[2]);
    EXPECT_EQ(handle_lookup(&t, hs[2]), &objs[7]);
    EXPECT_EQ(t.freeSlots, 0u);
}

// A stale handle stays refused until every slot freed before its own has
// been taken again.
TEST_F(HandlesTest, FreedSlotsAreTakenOldestFirst) {
    std::vector<HandleId> hs;
    for (int i = 0; i < 4; ++i) hs.push_back(Insert(i));
    handle_remove(&t, hs[3]);
    handle_remove(&t, hs[1]);
    // Slot 3 was freed first, so it is taken first even though slot 1 is lower; slot 1 refuses
    // lookups until it too is taken.
    EXPECT_EQ(Insert(10), hs[3]);
    EXPECT_EQ(handle_lookup(&t, hs[1]), nullptr);
    EXPECT_EQ(Insert(11), hs[1]);
    // With no free slots left, the table appends slot 4.
    EXPECT_EQ(Insert(12), 0x0000000100000004u);
}

TEST_F(HandlesTest, LookupRejectsForeignTagsAndOutOfRangeSlots) {
    HandleId h = Insert(0);
    EXPECT_EQ(handle_lookup(&t, h), &objs[0]);
    // Each bad value differs from the live handle in its tag, in its slot (9 and 0xFFFFFFFF lie
    // past the one slot in use), in bits above the 16-bit tag, or has no tag at all. Removing each
    // must leave the live entry intact, as the last lookup confirms.
    for (HandleId bad :
         {HandleId{0x0000000200000000u}, HandleId{0x0000000100000009u}, HandleId{0x00000001FFFFFFFFu},
          HandleId{0}, HandleId{0x0001000000000000u}, HandleId{0x00010000u}, HandleId{0xABCD000100000000u}}) {
        EXPECT_EQ(handle_lookup(&t, bad), nullptr) << std::hex << bad;
        handle_remove(&t, bad);
    }
    EXPECT_EQ(handle_lookup(nullptr, h), nullptr);
    EXPECT_EQ(handle_lookup(&t, h), &objs[0]);
}

TEST(HandleTableTag, ZeroTagGivesAllOnesInTheTagsPlace) {
    HandleTable t{};
    ASSERT_EQ(handle_table_init(&t, 0), Status::Ok);
    int a, b;
    HandleId h1, h2;
    ASSERT_EQ(handle_insert(&t, &h1, &a), Status::Ok);
    ASSERT_EQ(handle_insert(&t, &h2, &b), Status::Ok);
    EXPECT_EQ(h1, 0x0000FFFF00000000u);
    EXPECT_EQ(h2, 0x0000FFFF00000001u);
    handle_table_free(&t);
}

// Far past 16 bits and across many chunks: every live handle names its own
// object, and freeing and taking again in a shuffled order neither loses a
// slot nor makes the table grow.
TEST_F(HandlesTest, HundredsOfThousandsLiveAndReusedWithoutGrowth) {
    constexpr size_t kCount = 300000;
    std::vector<int> objects(kCount);
    std::vector<HandleId> hs(kCount);
    for (size_t i = 0; i < kCount; ++i) hs[i] = Insert(&objects[i]);
    // Capacity ends at exactly the number inserted.
    EXPECT_EQ(t.capacity, kCount);
    // The last handle is tag 1 over slot 299999, well past 16 bits.
    EXPECT_EQ(hs.back(), (HandleId{1} << 32) | (kCount - 1));
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(handle_lookup(&t, hs[i]), &objects[i]) << i;

    // A fixed seed keeps the shuffles reproducible.
    std::mt19937 rng(43);
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> order(kCount);
        for (size_t i = 0; i < kCount; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        const size_t half = kCount / 2;
        for (size_t k = 0; k < half; ++k) handle_remove(&t, hs[order[k]]);
        for (size_t k = 0; k < half; ++k) ASSERT_EQ(handle_lookup(&t, hs[order[k]]), nullptr);
        for (size_t k = 0; k < half; ++k) hs[order[k]] = Insert(&objects[order[k]]);
        // Each round frees half and inserts half again, so every freed slot is taken back,
        // capacity holds, and freeSlots returns to 0.
        EXPECT_EQ(t.capacity, kCount);
        EXPECT_EQ(t.freeSlots, 0u);
    }
    // Reused slots keep their handle values, so all 300000 handles stay distinct.
    std::unordered_set<HandleId> distinct(hs.begin(), hs.end());
    EXPECT_EQ(distinct.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) ASSERT_EQ(handle_lookup(&t, hs[i]), &objects[i]) << i;

    size_t seen = 0;
    for (uint32_t slot = 0; slot < t.capacity; ++slot) {
        HandleId h = 0;
        // handle_at walks slots directly and gives each slot's object and handle; the object's
        // index in objects finds the handle that must match.
        auto* o = static_cast<int*>(handle_at(&t, slot, &h));
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(hs[static_cast<size_t>(o - objects.data())], h);
        ++seen;
    }
    EXPECT_EQ(seen, kCount);
    HandleId none = 1;
    // Past the last slot it answers null and zeroes the handle, which started at 1 to show the
    // write.
    EXPECT_EQ(handle_at(&t, t.capacity, &none), nullptr);
    EXPECT_EQ(none, 0u);
}

// Threads allocating, resolving and freeing at once on one locked table,
// while the table grows under them: no handle ever names another thread's
// object, and every freed slot comes back.
TEST_F(HandlesTest, ConcurrentInsertLookupRemove) {
    constexpr int kThreads = 6;
    constexpr int kLive = 20000;
    std::vector<std::vector<int>> objects(kThreads, std::vector<int>(kLive));
    // One counter per thread, so no counter is shared between threads.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            std::vector<HandleId> mine(kLive);
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < kLive; ++i) {
                    if (handle_insert(&t, &mine[i], &objects[n][i]) != Status::Ok) ++wrong[n];
                }
                for (int i = 0; i < kLive; ++i) {
                    if (handle_lookup(&t, mine[i]) != &objects[n][i]) ++wrong[n];
                }
                for (int i = 0; i < kLive; ++i) handle_remove(&t, mine[i]);
                for (int i = 0; i < kLive; ++i) {
                    // Once reused, a removed handle may name another thread's object, so only a
                    // match with this thread's own object counts as wrong.
                    if (handle_lookup(&t, mine[i]) == &objects[n][i]) ++wrong[n];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int n = 0; n < kThreads; ++n) EXPECT_EQ(wrong[n], 0) << "thread " << n;
    // Every thread removed all it inserted, so every slot is free.
    EXPECT_EQ(t.freeSlots, t.capacity);
    // Capacity stays within the most that can be live at once, 6 x 20000.
    EXPECT_LE(t.capacity, static_cast<uint32_t>(kThreads * kLive));
}

}  // namespace
