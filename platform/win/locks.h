// Linux stand-ins for the Windows synchronisation objects the driver uses.
//  - CriticalSection: re-entrant, constant-initialised (safe in static objects
//    used before or after other static constructors run).
//  - BinarySemaphore: ownerless; may be taken on one thread and released on
//    another (the connection lock during a distributed commit).
//  - Event: manual- or auto-reset event.
//  - Semaphore: counting semaphore.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace win {

class CriticalSection {
  public:
    constexpr CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

  private:
    pthread_mutex_t m_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Timeout value meaning "wait forever".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Semaphore {
  public:
    explicit Semaphore(long initial = 0, long maximum = 0x7FFFFFFF) : count_(initial), max_(maximum) {}
    // Returns true when taken, false on timeout.
    bool Wait(uint32_t timeoutMs = kInfinite);
    // Returns false when the count would pass its maximum.
    bool Release(long n = 1);

  private:
    std::mutex m_;
    std::condition_variable cv_;
    long count_;
    long max_;
};

// An ownerless lock (a semaphore with a maximum count of 1). Every ODBC call
// takes its connection's lock, so the uncontended path is one atomic
// exchange each way; only a waiter sleeps (on a futex). Releasing a lock
// that is not held does nothing, as releasing a full semaphore does.
class BinarySemaphore {
  public:
    BinarySemaphore() = default;
    BinarySemaphore(const BinarySemaphore&) = delete;
    BinarySemaphore& operator=(const BinarySemaphore&) = delete;
    void lock() {
        int expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            (void)LockSlow(kInfinite);
    }
    // Returns true when taken within the time-out (0: no waiting).
    bool try_lock(uint32_t timeoutMs = 0) {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return true;
        return timeoutMs != 0 && LockSlow(timeoutMs);
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) Wake();
    }
    bool held() const { return state_.load(std::memory_order_relaxed) != kFree; }

  private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    static constexpr int kContended = 2;  // held, and someone may be sleeping on it
    bool LockSlow(uint32_t timeoutMs);
    void Wake();
    std::atomic<int> state_{kFree};
};

class Event {
  public:
    explicit Event(bool manualReset = true, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    void Set();
    void Reset();
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

// Kernel thread id of the calling thread (GetCurrentThreadId).
uint64_t CurrentThreadId();
uint32_t CurrentProcessId();

}  // namespace win
