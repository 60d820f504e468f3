/*
 * Provides the blocking side of the Linux synchronisation objects. Semaphore and Event wait on a
 * condition variable under their own mutex with a predicate, so a spurious wakeup or a wait that
 * begins after the Set or Release still sees the right state. BinarySemaphore's contended path
 * sleeps on a futex keyed on its atomic state word. Thread and process ids come from gettid and
 * getpid.
 */
#include "platform/win/locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace win {

bool Semaphore::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    auto ready = [this] { return count_ > 0; };
    if (timeoutMs == kInfinite) {
        cv_.wait(lk, ready);
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    --count_;
    return true;
}

bool Semaphore::Release(long n) {
    {
        std::lock_guard<std::mutex> lk(m_);
        // A Release that would pass the maximum changes nothing. With a maximum of 1 and a count
        // of 1, Release(1) gives 2 > 1 and returns false.
        if (n <= 0 || count_ + n > max_) return false;
        count_ += n;
    }
    // The notify comes after the mutex is unlocked, so woken waiters do not block on it again at
    // once. It wakes all of them because n may exceed 1, and each waiter rechecks count_ before
    // taking.
    cv_.notify_all();
    return true;
}

bool BinarySemaphore::LockSlow(uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so repeated futex wakeups share one time budget instead of each
    // restarting the full time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Marking the lock contended before sleeping makes the holder's unlock
    // wake a sleeper; a waker that finds no sleeper costs one system call.
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
        timespec rel{};
        timespec* wait = nullptr;
        if (timeoutMs != kInfinite) {
            // The remaining time becomes a relative timespec. For example, 1,500,000,000 ns left
            // gives tv_sec 1 and tv_nsec 500000000.
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            rel.tv_sec = static_cast<time_t>(left / 1000000000);
            rel.tv_nsec = static_cast<long>(left % 1000000000);
            wait = &rel;
        }
        // The kernel sleeps only while the word still equals kContended, so an unlock that lands
        // first makes this return at once. Time-outs and interrupted sleeps also fall back to the
        // loop, which retries the exchange or checks the deadline.
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, kContended, wait, nullptr, 0);
    }
    return true;
}

void BinarySemaphore::Wake() {
    // This wakes at most one sleeper. That thread takes the lock by writing kContended, so its own
    // unlock wakes the next one.
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lk(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lk(m_);
    set_ = false;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> lk(m_);
    return set_;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_);
    auto ready = [this] { return set_; };
    if (timeoutMs == kInfinite) {
        cv_.wait(lk, ready);
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    // An auto-reset event is consumed by the waiter that returns. Other waiters woken by
    // notify_all find set_ false and go back to sleep.
    if (!manual_) set_ = false;
    return true;
}

uint64_t CurrentThreadId() {
    // gettid gives the kernel's thread id, which differs from pthread_self's value.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}
uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

}  // namespace win
