// The connection lock: exclusive under contention, ownerless (a distributed
// commit takes it on one thread and releases it on another), and bounded
// waits that give up.
#include "platform/win/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fixtures/time_budget.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ConnectionLock, ExcludesUnderContention) {
    win::BinarySemaphore lock;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.lock();
                counter = counter + 1;
                lock.unlock();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 8 * 20000);
    EXPECT_FALSE(lock.held());
}

TEST(ConnectionLock, IsReleasedOnAnotherThreadAndWaitsEndInTime) {
    win::BinarySemaphore lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    auto start = Clock::now();
    EXPECT_FALSE(lock.try_lock(100));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));

    // A waiter sleeps until a thread that never took the lock releases it.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.unlock();
    });
    EXPECT_TRUE(lock.try_lock(fixture::Millis(60000)));
    releaser.join();
    lock.unlock();
    // Releasing a free lock changes nothing, as with a full semaphore.
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

}  // namespace
