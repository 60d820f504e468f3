// The in-process transaction manager. A transaction keeps its enlisted
// resources; Commit runs two-phase commit over them on a thread of its own
// (prepare every resource, then commit the ones that voted yes, or abort
// them all) and waits for the outcome, as a synchronous DTC commit does.
// Resources answer through their enlistment object, possibly from inside
// the request itself.
#include "platform/xolehlp/dtc_standin.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win/locks.h"

namespace {

// How long a phase waits for a resource's answer before counting it a no.
constexpr uint32_t kAnswerWaitMs = 60000;

// When false, DtcGetTransactionManager reports XACT_E_TMNOTAVAILABLE. It is set through
// dtcsim::SetAvailable.
std::atomic<bool> g_available{true};
// TwoPhaseCommit exchanges this back to false, so setting it affects only the next commit that
// reaches the end of prepare.
std::atomic<bool> g_crashAfterPrepare{false};

// An enlistment is shared by its transaction, which holds the initial reference in enlisted_, and
// by the resource, which holds the reference that Enlist hands out.
class Enlistment final : public ITransactionEnlistmentAsync {
  public:
    explicit Enlistment(ITransactionResourceAsync* res) : res_(res) { res_->AddRef(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITransactionEnlistmentAsync)) {
            *out = static_cast<ITransactionEnlistmentAsync*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++ref_; }
    // The destructor is private, so Release dropping the count to 0 is the only way an Enlistment
    // is destroyed.
    ULONG Release() override {
        ULONG n = --ref_;
        if (n == 0) delete this;
        return n;
    }
    // All three done callbacks store their result the same way. Only the pending Ask knows which
    // phase it belongs to.
    HRESULT PrepareRequestDone(HRESULT hr, IUnknown*, BOID*) override { return Answer(hr); }
    HRESULT CommitRequestDone(HRESULT hr) override { return Answer(hr); }
    HRESULT AbortRequestDone(HRESULT hr) override { return Answer(hr); }

    // One request of a phase and its answer; a request that fails before it
    // could answer counts as its own answer.
    template <typename Request>
    HRESULT Ask(Request request) {
        // The event is cleared before each request so an earlier phase's answer cannot count. An
        // answer given inside the request sets the manual-reset event before Wait, so Wait returns
        // at once.
        answered_.Reset();
        HRESULT hr = request(res_);
        // A failed request that has already answered still reports the stored answer rather than
        // its own return code.
        if (FAILED(hr) && !answered_.IsSet()) return hr;
        // If no answer comes within kAnswerWaitMs, the result is E_FAIL, which prepare counts as a
        // no vote.
        if (!answered_.Wait(kAnswerWaitMs)) return E_FAIL;
        return answer_;
    }
    ITransactionResourceAsync* resource() const { return res_; }
    // Unlike Drop, this clears the pointer without releasing the resource's reference.
    void Forget() { res_ = nullptr; }
    // The manager lets go of the resource once the transaction is decided.
    void Drop() {
        if (res_ != nullptr) res_->Release();
        res_ = nullptr;
    }

  private:
    ~Enlistment() { Drop(); }
    HRESULT Answer(HRESULT hr) {
        answer_ = hr;
        answered_.Set();
        return S_OK;
    }
    std::atomic<ULONG> ref_{1};
    ITransactionResourceAsync* res_;
    win::Event answered_{true, false};
    HRESULT answer_ = S_OK;
};

// A unit-of-work identifier unique across processes and restarts, as
// DTC's are: the branches of every process's transactions meet in the same
// databases, where an identifier seen twice is a duplicate branch. 128 bits
// from the kernel's random source; false when there is none (no
// transaction then: a serial or a clock would repeat in another process).
bool NewUnitOfWork(BOID* uow) {
    size_t got = 0;
    // The loop reads until every byte of rgb is filled. EINTR and zero-byte returns retry, while
    // any other error falls through to /dev/urandom.
    while (got < sizeof uow->rgb) {
        ssize_t n = getrandom(uow->rgb + got, sizeof uow->rgb - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (got == sizeof uow->rgb) return true;
    // The "e" in the mode opens the stream close-on-exec (a glibc extension).
    FILE* f = fopen("/dev/urandom", "rbe");
    if (f == nullptr) return false;
    const bool read = fread(uow->rgb, 1, sizeof uow->rgb, f) == sizeof uow->rgb;
    fclose(f);
    return read;
}

class Transaction;
std::mutex g_txLock;
// This set holds every Transaction not yet destroyed. Lookups compare against it before any
// outside pointer is used as a Transaction.
std::set<Transaction*> g_live;

class Transaction final : public ITransaction {
  public:
    explicit Transaction(const BOID& uow) : uow_(uow) {
        std::lock_guard<std::mutex> g(g_txLock);
        g_live.insert(this);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITransaction)) {
            *out = static_cast<ITransaction*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++ref_; }
    ULONG Release() override {
        ULONG n = --ref_;
        // The transaction leaves g_live before deletion, so OwnTransaction and TmDown, which hold
        // g_txLock, never find freed memory.
        if (n == 0) {
            {
                std::lock_guard<std::mutex> g(g_txLock);
                g_live.erase(this);
            }
            delete this;
        }
        return n;
    }
    // A reference unless the transaction is already on its way out.
    bool TryAddRef() {
        // compare_exchange_weak reloads n on failure. The loop gives up once the count is 0, which
        // stops TmDown from reviving a transaction whose Release is already deleting it.
        ULONG n = ref_.load();
        while (n != 0)
            if (ref_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }

    HRESULT Commit(BOOL, DWORD, DWORD) override {
        HRESULT outcome = XACT_E_NOTRANSACTION;
        // The work runs on its own thread while the caller waits on join. Capturing outcome by
        // reference holds because join finishes before return.
        std::thread worker([&] { outcome = TwoPhaseCommit(); });
        worker.join();
        return outcome;
    }
    HRESULT Abort(BOID*, BOOL, BOOL) override {
        HRESULT outcome = XACT_E_NOTRANSACTION;
        std::thread worker([&] { outcome = AbortAll(); });
        worker.join();
        return outcome;
    }
    HRESULT GetTransactionInfo(XACTTRANSINFO* info) override {
        if (info == nullptr) return E_INVALIDARG;
        memset(info, 0, sizeof *info);
        info->uow = uow_;
        return S_OK;
    }

    const BOID& uow() const { return uow_; }

    HRESULT Enlist(ITransactionResourceAsync* res, ITransactionEnlistmentAsync** out) {
        std::lock_guard<std::mutex> g(m_);
        // Enlisting is open only before a decision; afterwards it returns XACT_E_NOTRANSACTION.
        if (state_ != kActive) return XACT_E_NOTRANSACTION;
        auto* e = new Enlistment(res);
        enlisted_.push_back(e);
        // The caller gets a second reference and must release it. The transaction's own reference
        // stays in enlisted_.
        e->AddRef();
        *out = e;
        return S_OK;
    }

    // This drops every resource without notifying or releasing it, and marks the transaction down
    // so later Commit and Abort calls return XACT_E_NOTRANSACTION.
    void Abandon() {
        std::lock_guard<std::mutex> g(m_);
        for (Enlistment* e : enlisted_) {
            e->Forget();
            e->Release();
        }
        enlisted_.clear();
        state_ = kDown;
    }

    void GoDown() {
        std::lock_guard<std::mutex> g(m_);
        if (state_ != kActive) return;
        // Each resource is told the manager went down before the references are let go.
        for (Enlistment* e : enlisted_) e->resource()->TMDown();
        state_ = kDown;
        ReleaseAll();
    }

  private:
    enum State { kActive, kCommitted, kAborted, kDown };

    // The last reference gone before a decision: the transaction aborts.
    ~Transaction() {
        // An undecided transaction that has enlistments aborts each one and waits for each answer.
        if (state_ == kActive && !enlisted_.empty()) {
            for (Enlistment* e : enlisted_)
                (void)e->Ask(
                    [](ITransactionResourceAsync* r) { return r->AbortRequest(nullptr, 0, nullptr); });
        }
        ReleaseAll();
    }

    void ReleaseAll() {
        for (Enlistment* e : enlisted_) {
            // Drop releases the resource and Release gives up the transaction's enlistment
            // reference. The enlistment stays alive while the resource still holds its own
            // reference.
            e->Drop();
            e->Release();
        }
        enlisted_.clear();
    }

    HRESULT TwoPhaseCommit() {
        // m_ is held through both phases, so a concurrent Enlist waits for the decision. Resources
        // answer through Enlistment, which never takes m_.
        std::lock_guard<std::mutex> g(m_);
        if (state_ != kActive) return XACT_E_NOTRANSACTION;
        std::vector<Enlistment*> yes;
        bool allYes = true;
        for (Enlistment* e : enlisted_) {
            HRESULT vote = e->Ask([](ITransactionResourceAsync* r) { return r->PrepareRequest(0, 0, 0, 0); });
            // A vote of S_OK means yes, and XACT_S_READONLY neither commits nor blocks; anything
            // else, including a timed-out E_FAIL, aborts. For example, votes of S_OK,
            // XACT_S_READONLY and S_OK put the first and third in yes.
            if (vote == S_OK)
                yes.push_back(e);
            else if (vote != XACT_S_READONLY)
                allYes = false;
        }
        // exchange clears the flag as it reads it. The resources see TMDown after they have
        // prepared, and the caller gets XACT_E_CONNECTION_DOWN.
        if (g_crashAfterPrepare.exchange(false)) {
            for (Enlistment* e : enlisted_) e->resource()->TMDown();
            state_ = kDown;
            ReleaseAll();
            return XACT_E_CONNECTION_DOWN;
        }
        if (!allYes) {
            // Abort goes to every enlisted resource, including those that voted yes or read-only.
            for (Enlistment* e : enlisted_)
                (void)e->Ask(
                    [](ITransactionResourceAsync* r) { return r->AbortRequest(nullptr, 0, nullptr); });
            state_ = kAborted;
            ReleaseAll();
            return XACT_E_ABORTED;
        }
        for (Enlistment* e : yes)
            (void)e->Ask([](ITransactionResourceAsync* r) { return r->CommitRequest(0, nullptr); });
        state_ = kCommitted;
        ReleaseAll();
        return S_OK;
    }

    HRESULT AbortAll() {
        std::lock_guard<std::mutex> g(m_);
        if (state_ != kActive) return XACT_E_NOTRANSACTION;
        for (Enlistment* e : enlisted_)
            (void)e->Ask([](ITransactionResourceAsync* r) { return r->AbortRequest(nullptr, 0, nullptr); });
        state_ = kAborted;
        ReleaseAll();
        return S_OK;
    }

    std::atomic<ULONG> ref_{1};
    BOID uow_;
    std::mutex m_;
    State state_ = kActive;
    std::vector<Enlistment*> enlisted_;
};

// Ours and still alive, or null: a transaction pointer from outside is never
// trusted further than that.
Transaction* OwnTransaction(ITransaction* tx) {
    std::lock_guard<std::mutex> g(g_txLock);
    // This is only a pointer comparison; tx is never dereferenced.
    for (Transaction* t : g_live)
        if (static_cast<ITransaction*>(t) == tx) return t;
    return nullptr;
}

class Manager final : public ITransactionDispenser, public IDtcToXaHelperSinglePipe {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITransactionDispenser)) {
            *out = static_cast<ITransactionDispenser*>(this);
        } else if (IsEqualGUID(iid, IID_IDtcToXaHelperSinglePipe)) {
            *out = static_cast<IDtcToXaHelperSinglePipe*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The manager lives as long as the process.
    ULONG AddRef() override { return ++ref_; }
    // The count never deletes the object. TheManager allocates it once and never frees it.
    ULONG Release() override { return --ref_; }

    HRESULT GetOptionsObject(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT BeginTransaction(IUnknown*, int32_t, ULONG, IUnknown*, ITransaction** out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        BOID uow{};
        if (!NewUnitOfWork(&uow)) return E_FAIL;
        *out = new Transaction(uow);
        return S_OK;
    }

    HRESULT XARMCreate(const char* dsn, const char* dll, DWORD* cookie) override {
        if (dsn == nullptr || dll == nullptr || cookie == nullptr) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_);
        *cookie = nextCookie_++;
        rms_.push_back({*cookie, dsn, dll});
        return S_OK;
    }
    HRESULT ConvertTridToXID(DWORD* pdwITrans, DWORD cookie, XID* xid) override {
        if (pdwITrans == nullptr || xid == nullptr) return E_INVALIDARG;
        // The cookie must come from XARMCreate and not yet have been released.
        if (!KnownCookie(cookie)) return E_INVALIDARG;
        // pdwITrans is taken to be the ITransaction pointer itself.
        Transaction* tx = OwnTransaction(reinterpret_cast<ITransaction*>(pdwITrans));
        if (tx == nullptr) return XACT_E_NOTRANSACTION;
        memset(xid, 0, sizeof *xid);
        xid->formatID = 0x00445443;  // "DTC"
        // The global part is the unit of work's bytes. The branch qualifier is the cookie's bytes
        // followed by "RM", with the memset zeroing the rest of its 8 bytes.
        xid->gtrid_length = sizeof(BOID);
        xid->bqual_length = 8;
        memcpy(xid->data, tx->uow().rgb, sizeof(BOID));
        memcpy(xid->data + sizeof(BOID), &cookie, sizeof cookie);
        memcpy(xid->data + sizeof(BOID) + 4, "RM", 2);
        return S_OK;
    }
    HRESULT EnlistWithRM(DWORD cookie, ITransaction* pTx, ITransactionResourceAsync* res,
                         ITransactionEnlistmentAsync** out) override {
        if (res == nullptr || out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (!KnownCookie(cookie)) return E_INVALIDARG;
        Transaction* tx = OwnTransaction(pTx);
        if (tx == nullptr) return XACT_E_NOTRANSACTION;
        return tx->Enlist(res, out);
    }
    void ReleaseRMCookie(DWORD cookie, BOOL) override {
        std::lock_guard<std::mutex> g(m_);
        // An unknown cookie removes nothing. A released cookie makes later ConvertTridToXID and
        // EnlistWithRM calls fail with E_INVALIDARG.
        rms_.erase(std::remove_if(rms_.begin(), rms_.end(),
                                  [&](const dtcsim::RmInfo& r) { return r.cookie == cookie; }),
                   rms_.end());
    }

    std::vector<dtcsim::RmInfo> Rms() {
        std::lock_guard<std::mutex> g(m_);
        // A copy is returned so the caller does not hold m_ while using it.
        return rms_;
    }

  private:
    bool KnownCookie(DWORD cookie) {
        std::lock_guard<std::mutex> g(m_);
        return std::any_of(rms_.begin(), rms_.end(),
                           [&](const dtcsim::RmInfo& r) { return r.cookie == cookie; });
    }
    std::atomic<ULONG> ref_{1};
    std::mutex m_;
    DWORD nextCookie_ = 1;
    std::vector<dtcsim::RmInfo> rms_;
};

Manager& TheManager() {
    static Manager* m = new Manager();
    return *m;
}

class TaskAllocator final : public IMalloc {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = IsEqualGUID(iid, IID_IUnknown) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The allocator is a static, so its reference counts are fixed and nothing is ever deleted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void* Alloc(size_t cb) override { return malloc(cb); }
    void* Realloc(void* pv, size_t cb) override { return realloc(pv, cb); }
    void Free(void* pv) override { free(pv); }
};

}  // namespace

extern "C" HRESULT DtcGetTransactionManager(const char*, const char*, REFIID riid, DWORD, uint16_t, void*,
                                            void** ppv) {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    // Availability is checked on every call, so SetAvailable takes effect immediately.
    if (!g_available.load()) return XACT_E_TMNOTAVAILABLE;
    return TheManager().QueryInterface(riid, ppv);
}

extern "C" HRESULT CoGetMalloc(DWORD memContext, IMalloc** out) {
    static TaskAllocator allocator;
    if (out == nullptr) return E_INVALIDARG;
    // Only memory context 1 is accepted.
    if (memContext != 1) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    *out = &allocator;
    return S_OK;
}

namespace dtcsim {

void SetAvailable(bool available) {
    g_available = available;
}
void SetCrashAfterPrepare(bool crash) {
    g_crashAfterPrepare = crash;
}

void TmDown() {
    std::vector<Transaction*> live;
    {
        std::lock_guard<std::mutex> g(g_txLock);
        // References are taken under g_txLock. GoDown then runs outside that lock, because it
        // takes each transaction's m_ and calls into resources.
        for (Transaction* t : g_live)
            if (t->TryAddRef()) live.push_back(t);
    }
    for (Transaction* t : live) {
        t->GoDown();
        // This Release may be the last reference, which destroys the transaction.
        t->Release();
    }
}

void Abandon(ITransaction* tx) {
    // A pointer that is not a live transaction of this module is ignored.
    if (Transaction* t = OwnTransaction(tx)) t->Abandon();
}

std::vector<RmInfo> ResourceManagers() {
    return TheManager().Rms();
}

HRESULT BeginTransaction(ITransaction** out) {
    // This uses the same path as a client reaching BeginTransaction through the dispenser
    // interface.
    return TheManager().BeginTransaction(nullptr, 0, 0, nullptr, out);
}

}  // namespace dtcsim
