// The DTC resource manager.
//
// Locks: each dispenser's lock is held by every operation of the dispenser
// and of its inner object; the list lock guards the module's dispenser list
// and the cached driver file name and is taken inside a dispenser lock only
// in RMConnect. The connection lock (the front end's, ownerless) is entered
// by a successful prepare and left exactly once by whatever decides the
// branch: commit, abort, the manager going down or the destructor.
#include "xa/dtc_rm.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "agent_api/xa_codes.h"
#include "util/conn_mask.h"
#include "util/installer.h"
#include "xa/oletx_trace.h"
#include "xa/xa_switch.h"

namespace {

// Buffer size for the DSN, the XA info value and the copy of the open string passed to close;
// longer text is cut to 255 bytes.
constexpr size_t kInfoMax = 256;
constexpr size_t kDriverNameMax = 160;

class COdbcResourceDispenser;

class CImpITransactionResourceAsync final : public ITransactionResourceAsync {
  public:
    explicit CImpITransactionResourceAsync(COdbcResourceDispenser* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT PrepareRequest(BOOL fRetaining, DWORD grfRM, BOOL fWantMoniker, BOOL fSinglePhase) override;
    HRESULT CommitRequest(DWORD grfRM, XACTUOW* pNewUOW) override;
    HRESULT AbortRequest(BOID* pboidReason, BOOL fRetaining, XACTUOW* pNewUOW) override;
    HRESULT TMDown() override;
    ~CImpITransactionResourceAsync() = default;

  private:
    COdbcResourceDispenser* owner_;
};

// Never destroyed: the library's shut-down runs after static destructors at
// process exit and still walks this list.
std::mutex& g_listLock = *new std::mutex;
std::vector<COdbcResourceDispenser*>& g_dispensers = *new std::vector<COdbcResourceDispenser*>;
// Empty until the first RMConnect that gets this far reads the driver name; after that it is
// reused by every dispenser for the process's life.
char g_driverFile[kDriverNameMax + 1] = "";
// g_taskAllocator and g_dtcReady are changed only under g_moduleLock.
IMalloc* g_taskAllocator = nullptr;
bool g_dtcReady = false;
std::mutex g_moduleLock;

// The trace calls of this file are made only while the trace is on.
#define DTC_TRACE(...)                                  \
    do {                                                \
        if (oletx_trace_on()) oletx_trace(__VA_ARGS__); \
    } while (0)

// While the trace is on, the result is whatever oletx_trace_hr returns for hr; otherwise hr is
// returned unchanged.
HRESULT TraceHr(HRESULT hr) {
    return oletx_trace_on() ? oletx_trace_hr(hr) : hr;
}

// Holds one XA branch (xid_, rmid_, state_), the pipe to the transaction manager and the
// enlistment. RMConnect must run before RMEnlist, which returns E_UNEXPECTED without a pipe. The
// manager then prepares and commits or aborts through the inner object.
class COdbcResourceDispenser final : public CResourceDispenserBase {
  public:
    // The reference count starts at 0; dtc_create_dispenser takes the first reference.
    COdbcResourceDispenser(ITransaction* tx, int /*bindingValue*/, AgentHandle conn,
                           const AgentRegistration* reg, void* /*record*/, win::BinarySemaphore* connLock,
                           const char* connStr)
        : connLock_(MakeConnLock(connLock)), connStr_(connStr ? connStr : ""), transaction_(tx) {
        binding_.reg = reg;
        binding_.conn = conn;
        memset(&xid_, 0, sizeof xid_);
        DTC_TRACE("%s", "COdbcResourceDispenser::COdbcResourceDispenser()\n");
        // The inner object has no count of its own: its AddRef and Release act on this object, and
        // the destructor deletes it.
        inner_ = new CImpITransactionResourceAsync(this);
        // Listing makes the dispenser reachable by dtc_release_all, which destroys it even while
        // references remain.
        std::lock_guard<std::mutex> g(g_listLock);
        g_dispensers.push_back(this);
    }

    ~COdbcResourceDispenser() override {
        DTC_TRACE("%s", "COdbcResourceDispenser::~COdbcResourceDispenser()\n");
        std::lock_guard<win::CriticalSection> g(lock_);
        // A branch that never reached prepare is rolled back; a prepared one
        // is in doubt and stays prepared for the manager's recovery.
        if (state_ == kTxEnlisted) {
            (void)xa_agent_end(binding_, &xid_, rmid_, TMFAIL);
            state_ = kTxEnded;
        }
        // A branch that is still enlisted is first ended with TMFAIL so that this rollback can
        // run. Both calls come before the connection lock is left.
        if (state_ == kTxEnded) (void)xa_agent_rollback(binding_, &xid_, rmid_, TMNOFLAGS);
        LeaveConnLock();
        (void)CloseXa();
        // The cookie is released through the pipe, so this must come before the pipe is let go.
        if (rmCookie_ != 0 && pipe_ != nullptr) pipe_->ReleaseRMCookie(rmCookie_, TRUE_);
        rmCookie_ = 0;
        if (pipe_ != nullptr) pipe_->Release();
        pipe_ = nullptr;
        if (enlistment_ != nullptr) enlistment_->Release();
        enlistment_ = nullptr;
        delete inner_;
        // Wipe the copy of the connect string: it holds the password.
        std::fill(connStr_.begin(), connStr_.end(), '\0');
    }

    // Both interfaces answer to the one reference count; the IUnknown pointer is the dispenser
    // itself.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        DTC_TRACE("%s", "COdbcResourceDispense::QueryInterface()\n");
        if (out == nullptr) return TraceHr(E_INVALIDARG);
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
        } else if (IsEqualGUID(iid, IID_ITransactionResourceAsync)) {
            *out = static_cast<ITransactionResourceAsync*>(inner_);
        } else {
            *out = nullptr;
            return TraceHr(E_NOINTERFACE);
        }
        AddRef();
        return TraceHr(S_OK);
    }

    ULONG AddRef() override {
        ULONG n = ++ref_;
        DTC_TRACE("COdbcResourceDispenser::AddRef(), this=%p, m_hConnect=%lX, m_cRef=%d\n",
                  static_cast<void*>(this), static_cast<unsigned long>(binding_.conn), static_cast<int>(n));
        // The new count is also traced as an HRESULT; n is returned either way.
        if (oletx_trace_on()) (void)oletx_trace_hr(static_cast<HRESULT>(n));
        return n;
    }

    // Atomic, so it needs no lock_. The object is deleted only if it is still in g_dispensers.
    // Removal happens under g_listLock, so Release and dtc_release_all never both delete it.
    ULONG Release() override {
        ULONG n = --ref_;
        DTC_TRACE("COdbcResourceDispenser::Release(), this=%p, m_hConnect=%lX, m_cRef=%d\n",
                  static_cast<void*>(this), static_cast<unsigned long>(binding_.conn), static_cast<int>(n));
        if (n != 0) return oletx_trace_on() ? oletx_trace_count(n) : n;
        bool listed;
        {
            std::lock_guard<std::mutex> g(g_listLock);
            auto it = std::find(g_dispensers.begin(), g_dispensers.end(), this);
            listed = it != g_dispensers.end();
            if (listed) g_dispensers.erase(it);
        }
        // Not listed: the module's tear-down already destroyed it.
        if (listed) delete this;
        return oletx_trace_on() ? oletx_trace_count(0) : 0;
    }

    // Gives out a raw pointer without adding a reference.
    HRESULT GetDispenser(void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = this;
        return S_OK;
    }

    HRESULT RMConnect() override {
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("%s", "COdbcResourceDispenser::RMConnect()\n");
        IUnknown* manager = nullptr;
        IDtcToXaHelperSinglePipe* pipe = nullptr;
        // Every step after this runs only if the one before succeeded, and hr carries the first
        // failure.
        HRESULT hr = DtcGetTransactionManager(nullptr, nullptr, IID_IUnknown, 0, 0, nullptr,
                                              reinterpret_cast<void**>(&manager));
        if (SUCCEEDED(hr))
            hr = manager->QueryInterface(IID_IDtcToXaHelperSinglePipe, reinterpret_cast<void**>(&pipe));
        if (SUCCEEDED(hr)) hr = ConnectSteps(pipe);
        // The new pipe is kept only when every step succeeded, and it replaces any earlier one. On
        // failure it is released, and the manager is released in either case.
        if (pipe != nullptr) {
            if (SUCCEEDED(hr)) {
                if (pipe_ != nullptr) pipe_->Release();
                pipe_ = pipe;
            } else {
                pipe->Release();
            }
        }
        if (manager != nullptr) manager->Release();
        return TraceHr(hr);
    }

    HRESULT RMEnlist() override {
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("%s", "COdbcResourceDispenser::RMEnlist()\n");
        if (pipe_ == nullptr) return TraceHr(E_UNEXPECTED);
        // The transaction's id becomes the XID of this branch. xa_agent_start then opens the
        // branch under rmid_.
        HRESULT hr = pipe_->ConvertTridToXID(reinterpret_cast<DWORD*>(transaction_), rmCookie_, &xid_);
        if (FAILED(hr)) return TraceHr(hr);
        if (xa_agent_start(binding_, &xid_, rmid_, TMNOFLAGS) != XA_OK) return TraceHr(E_QRX_XA_FAILED);
        // Set before EnlistWithRM. If that call fails, the branch stays enlisted and the
        // destructor ends and rolls it back.
        state_ = kTxEnlisted;
        if (enlistment_ != nullptr) enlistment_->Release();
        enlistment_ = nullptr;
        hr = pipe_->EnlistWithRM(rmCookie_, transaction_, inner_, &enlistment_);
        return TraceHr(hr);
    }

    // ---- the inner object's callbacks ----

    HRESULT PrepareRequest(BOOL fSinglePhase) {
        // End (only if the branch is still enlisted), then prepare. A failed end skips the
        // prepare, and its code decides the answer.
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("CImpITransactionResourceAsync::PrepareRequest(fSinglePhase=%d)\n", fSinglePhase);
        int rc = XA_OK;
        if (state_ == kTxEnlisted) {
            rc = xa_agent_end(binding_, &xid_, rmid_, TMSUCCESS);
            if (rc == XA_OK) state_ = kTxEnded;
        }
        if (rc == XA_OK) {
            rc = xa_agent_prepare(binding_, &xid_, rmid_, TMNOFLAGS);
            if (rc == XA_OK) {
                state_ = kTxPrepared;
                // The connection lock stays held until commit, abort, TMDown or the destructor
                // leaves it, so the application cannot use the connection while the branch is in
                // doubt.
                EnterConnLock();
            } else {
                // On XAER_RMERR the branch counts as ended, so a later abort or the destructor
                // rolls it back. Any other failure, XA_RDONLY included, leaves it idle.
                state_ = rc == XAER_RMERR ? kTxEnded : kTxIdle;
            }
        }
        // Example: XA_RDONLY from prepare gives XACT_S_READONLY with state idle and no lock taken.
        // Any other failure gives E_FAIL. The manager learns the answer through
        // PrepareRequestDone.
        HRESULT hr = rc == XA_OK ? S_OK : rc == XA_RDONLY ? XACT_S_READONLY : E_FAIL;
        if (enlistment_ != nullptr) (void)enlistment_->PrepareRequestDone(hr, nullptr, nullptr);
        return TraceHr(hr);
    }

    HRESULT CommitRequest() {
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("%s", "CImpITransactionResourceAsync::CommitRequest()\n");
        int rc = xa_agent_commit(binding_, &xid_, rmid_, TMNOFLAGS);
        // The lock is left whatever the commit returned, so after XA_RETRY the branch stays
        // prepared but the connection is free again.
        LeaveConnLock();
        HRESULT hr = E_FAIL;
        if (rc == XA_OK) {
            state_ = kTxIdle;
            hr = S_OK;
        } else if (rc == XA_RETRY) {
            state_ = kTxPrepared;
        } else if (rc >= XA_HEURMIX && rc <= XA_HEURHAZ) {
            state_ = kTxHeuristic;
        } else {
            state_ = kTxIdle;
        }
        if (enlistment_ != nullptr) (void)enlistment_->CommitRequestDone(hr);
        return TraceHr(hr);
    }

    HRESULT AbortRequest() {
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("%s", "CImpITransactionResourceAsync::AbortRequest()\n");
        int rc = XA_OK;
        // Unlike TMDown, an enlisted branch is ended with TMSUCCESS here. If the end fails, the
        // rollback is skipped and the call answers E_FAIL.
        if (state_ == kTxEnlisted) {
            rc = xa_agent_end(binding_, &xid_, rmid_, TMSUCCESS);
            if (rc == XA_OK) state_ = kTxEnded;
        }
        if (rc == XA_OK) rc = xa_agent_rollback(binding_, &xid_, rmid_, TMNOFLAGS);
        LeaveConnLock();
        HRESULT hr = E_FAIL;
        if (rc == XA_OK) {
            state_ = kTxIdle;
            hr = S_OK;
        } else if (rc >= XA_HEURMIX && rc <= XA_HEURHAZ) {
            state_ = kTxHeuristic;
        } else {
            state_ = kTxIdle;
        }
        if (enlistment_ != nullptr) (void)enlistment_->AbortRequestDone(hr);
        return TraceHr(hr);
    }

    // The manager is gone: nobody will decide a branch that is not prepared,
    // so it fails and rolls back; a prepared branch is in doubt and stays
    // prepared for recovery. The connection is the application's again.
    HRESULT TMDown() {
        std::lock_guard<win::CriticalSection> g(lock_);
        DTC_TRACE("%s", "CImpITransactionResourceAsync::TMDown()\n");
        int rc = XA_OK;
        if (state_ == kTxEnlisted) {
            (void)xa_agent_end(binding_, &xid_, rmid_, TMFAIL);
            state_ = kTxEnded;
        }
        // A prepared branch is neither rolled back nor committed. It is still marked idle below,
        // so the destructor will not touch it.
        if (state_ == kTxEnded) rc = xa_agent_rollback(binding_, &xid_, rmid_, TMNOFLAGS);
        LeaveConnLock();
        state_ = kTxIdle;
        // The enlistment is dropped because no manager remains to receive a Done call.
        if (enlistment_ != nullptr) enlistment_->Release();
        enlistment_ = nullptr;
        return TraceHr(rc == XA_OK ? S_OK : E_FAIL);
    }

    int state() {
        std::lock_guard<win::CriticalSection> g(lock_);
        return state_;
    }
    // Takes the connection out of XA mode now; XAER_PROTO (and nothing
    // changed) while it has local work of its own open.
    int CloseXa() {
        // Callers hold lock_: the destructor and LeaveXa.
        if (!xaOpened_) return XA_OK;
        char info[kInfoMax];
        snprintf(info, sizeof info, "%s", openString_.c_str());
        int rc = xa_agent_close(binding_, info, rmid_, TMNOFLAGS);
        // On XAER_PROTO the flag stays set, so a later LeaveXa or the destructor tries the close
        // again.
        if (rc != XAER_PROTO) xaOpened_ = 0;
        return rc;
    }
    int LeaveXa() {
        std::lock_guard<win::CriticalSection> g(lock_);
        return CloseXa();
    }
    bool Undecided(ITransaction** tx) const {
        // Reads the atomic state without lock_, so it can be called while another thread holds the
        // lock. *tx is set even when the answer is false. Idle and heuristic branches count as
        // decided.
        int st = state_.load();
        *tx = transaction_;
        return st == kTxEnlisted || st == kTxEnded || st == kTxPrepared;
    }

    // The module's tear-down destroys whatever is left, references or not.
    static void DestroyUnlisted(COdbcResourceDispenser* d) { delete d; }

  private:
    HRESULT ConnectSteps(IDtcToXaHelperSinglePipe* pipe) {
        // The resource manager id comes from clock() at connect time and is used by every later XA
        // call of this dispenser.
        rmid_ = static_cast<int>(clock());
        char dsn[kInfoMax];
        char value[kInfoMax];
        // The DSN is taken from the connect string, and the XA open string from that DSN's XA
        // info. Either failing gives E_QRX_XAINFO before anything is opened.
        if (!xa_parse_dsn(connStr_.c_str(), dsn, sizeof dsn) || !xa_get_xainfo(dsn, value, sizeof value))
            return E_QRX_XAINFO;
        openString_ = value;
        // XAER_PROTO: the connection is in a transaction of its own, which
        // stays as it is.
        if (int rc = xa_agent_open(binding_, 1, openString_.c_str(), rmid_, TMNOFLAGS); rc != XA_OK)
            return rc == XAER_PROTO ? XACT_E_XTIONEXISTS : E_QRX_XA_FAILED;
        xaOpened_ = 1;
        {
            std::lock_guard<std::mutex> g(g_listLock);
            // g_listLock is taken inside lock_ only here, matching the lock order stated above.
            if (g_driverFile[0] == '\0') {
                char driver[kDriverNameMax + 1] = "";
                int len = InstGetPrivateProfileString(dsn, "Driver", "", driver, sizeof driver, "odbc.ini");
                if (len <= 0) return E_FAIL;
                // Ends the name even if the profile call filled the whole buffer.
                driver[kDriverNameMax] = '\0';
                for (char* p = driver; *p; ++p)
                    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
                // Windows paths end at a backslash; on this platform a slash too.
                const char* base = driver;
                // Uppercased first, then cut after the last separator. Example:
                // "/opt/lib/libdrv.so" becomes "LIBDRV.SO".
                for (const char* p = driver; *p; ++p)
                    if (*p == '\\' || *p == '/') base = p + 1;
                snprintf(g_driverFile, sizeof g_driverFile, "%s", base);
            }
        }
        // Creates the resource manager's cookie with the driver's base name; the destructor gives
        // it back through the pipe.
        return pipe->XARMCreate(connStr_.c_str(), g_driverFile, &rmCookie_);
    }

    // Held from a successful prepare to the commit or abort, which may come
    // on another thread (the connection lock is ownerless).
    using ConnLock = std::unique_lock<win::BinarySemaphore>;
    static ConnLock MakeConnLock(win::BinarySemaphore* lock) {
        // With no semaphore the unique_lock holds no mutex, so EnterConnLock does nothing and
        // LeaveConnLock finds nothing owned.
        return lock != nullptr ? ConnLock(*lock, std::defer_lock) : ConnLock();
    }
    void EnterConnLock() {
        // The owns_lock checks make a second enter or leave a no-op, so the lock is entered and
        // left at most once per prepare.
        if (connLock_.mutex() != nullptr && !connLock_.owns_lock()) connLock_.lock();
    }
    void LeaveConnLock() {
        if (connLock_.owns_lock()) connLock_.unlock();
    }

    std::atomic<ULONG> ref_{0};
    win::CriticalSection lock_;
    CImpITransactionResourceAsync* inner_ = nullptr;
    ConnLock connLock_;
    std::string connStr_;
    XaAgentBinding binding_;
    int rmid_ = 0;
    int xaOpened_ = 0;
    std::string openString_;
    // Atomic so that Undecided can read it without lock_; every write happens under lock_.
    std::atomic<int> state_{kTxIdle};
    ITransaction* transaction_;
    // 0 means no cookie; the destructor releases only a non-zero one.
    DWORD rmCookie_ = 0;
    // Zeroed in the constructor and filled by RMEnlist; every later XA call names this branch.
    XID xid_;
    IDtcToXaHelperSinglePipe* pipe_ = nullptr;
    ITransactionEnlistmentAsync* enlistment_ = nullptr;

    friend class CImpITransactionResourceAsync;
};

HRESULT CImpITransactionResourceAsync::QueryInterface(REFIID iid, void** out) {
    return owner_->QueryInterface(iid, out);
}
ULONG CImpITransactionResourceAsync::AddRef() {
    return owner_->AddRef();
}
ULONG CImpITransactionResourceAsync::Release() {
    return owner_->Release();
}
// fSinglePhase reaches the owner only for its trace line.
HRESULT CImpITransactionResourceAsync::PrepareRequest(BOOL, DWORD, BOOL, BOOL fSinglePhase) {
    // Always two-phase: the flag only shows in the trace.
    return owner_->PrepareRequest(fSinglePhase);
}
HRESULT CImpITransactionResourceAsync::CommitRequest(DWORD, XACTUOW*) {
    return owner_->CommitRequest();
}
HRESULT CImpITransactionResourceAsync::AbortRequest(BOID*, BOOL, XACTUOW*) {
    return owner_->AbortRequest();
}
HRESULT CImpITransactionResourceAsync::TMDown() {
    return owner_->TMDown();
}

COdbcResourceDispenser* AsDispenser(void* d) {
    return static_cast<COdbcResourceDispenser*>(d);
}

}  // namespace

CResourceDispenserBase::~CResourceDispenserBase() = default;

// Runs once until dtc_module_term. Returns a failed HRESULT from CoGetMalloc, or -1 when no
// allocator came back, and leaves the module not ready in either case.
int dtc_module_init() {
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (g_dtcReady) return 0;
    IMalloc* allocator = nullptr;
    HRESULT hr = CoGetMalloc(1, &allocator);
    if (FAILED(hr)) return hr;
    if (allocator == nullptr) return -1;
    g_taskAllocator = allocator;
    oletx_trace_open();
    (void)xa_switch_init();
    g_dtcReady = true;
    return 0;
}

void dtc_release_all() {
    std::vector<COdbcResourceDispenser*> all;
    {
        std::lock_guard<std::mutex> g(g_listLock);
        // The list is emptied under the lock, and the dispensers are destroyed outside it. Each
        // destructor takes its own lock_ and makes XA calls.
        all.swap(g_dispensers);
    }
    for (COdbcResourceDispenser* d : all) COdbcResourceDispenser::DestroyUnlisted(d);
}

void dtc_module_term() {
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (!g_dtcReady) return;
    // Dispensers go first, while the trace is still open for their destructors' trace lines.
    dtc_release_all();
    oletx_trace_close();
    if (g_taskAllocator != nullptr) g_taskAllocator->Release();
    g_taskAllocator = nullptr;
    // Clearing the flag lets dtc_module_init run again later.
    g_dtcReady = false;
}

int xa_dll_detach() {
    dtc_module_term();
    // The DTC module is torn down before the XA module; the call always answers 1.
    xa_module_term();
    return 1;
}

void* dtc_create_dispenser(ITransaction* tx, int bindingValue, AgentHandle conn, const AgentRegistration* reg,
                           void* record, win::BinarySemaphore* connLock, const char* connStr) {
    // nothrow new, so an allocation failure answers NULL instead of throwing across the C
    // boundary.
    auto* d =
        new (std::nothrow) COdbcResourceDispenser(tx, bindingValue, conn, reg, record, connLock, connStr);
    if (d == nullptr) return nullptr;
    // The count becomes 1, owned by the caller and given up through dtc_release_dispenser.
    d->AddRef();
    void* out = nullptr;
    (void)d->GetDispenser(&out);
    return out;
}

int16_t dtc_rm_connect(void* dispenser) {
    if (dispenser == nullptr) return -1;
    HRESULT hr = AsDispenser(dispenser)->RMConnect();
    // The connection has local work of its own open, and nothing was enlisted.
    if (hr == XACT_E_XTIONEXISTS) return kDtcLocalWork;
    return SUCCEEDED(hr) ? 0 : -1;
}

int16_t dtc_rm_enlist(void* dispenser) {
    if (dispenser == nullptr) return -1;
    return SUCCEEDED(AsDispenser(dispenser)->RMEnlist()) ? 0 : -1;
}

int16_t dtc_rm_leave(void* dispenser) {
    if (dispenser == nullptr) return 0;
    // A NULL dispenser, or a close that succeeded or failed any other way, answers 0. Only
    // XAER_PROTO reports local work.
    return AsDispenser(dispenser)->LeaveXa() == XAER_PROTO ? kDtcLocalWork : int16_t{0};
}

long dtc_release_dispenser(void* dispenser) {
    if (dispenser == nullptr) return -1;
    // The count left after the release; 0 means the dispenser was destroyed, or was already taken
    // by the tear-down.
    return static_cast<long>(AsDispenser(dispenser)->Release());
}

bool dtc_dispenser_undecided(void* dispenser, ITransaction** tx) {
    *tx = nullptr;
    return dispenser != nullptr && AsDispenser(dispenser)->Undecided(tx);
}

int dtc_dispenser_state(void* dispenser) {
    return dispenser ? AsDispenser(dispenser)->state() : -1;
}

// Example: dsn "d", user "u", password "p" gives "DSN=d;UID=u;PWD=p;", each value added by
// KwAppendValue. A NULL value becomes empty.
Status dtc_build_connect_string(const char* dsn, const char* user, const char* password, std::string* out) {
    out->clear();
    const char* const keys[] = {"DSN=", ";UID=", ";PWD="};
    const char* const values[] = {dsn, user, password};
    for (int i = 0; i < 3; ++i) {
        out->append(keys[i]);
        if (Status st = KwAppendValue(out, values[i] ? values[i] : ""); Failed(st)) {
            // The partial string may already hold the password, so it is overwritten before being
            // cleared.
            std::fill(out->begin(), out->end(), '\0');
            out->clear();
            return st;
        }
    }
    out->append(";");
    return Status::Ok;
}
