// The DTC resource manager: one COdbcResourceDispenser per enlisted ODBC
// connection opens an XA branch on the connection's agent, registers with
// the transaction manager through its XA helper pipe and enlists an inner
// CImpITransactionResourceAsync that drives the two-phase commit callbacks.
//
// The front end calls only the dtc_* functions below.
#pragma once
#include <string>

#include "agent_api/agent_ops.h"
#include "platform/win/locks.h"
#include "platform/xolehlp/oletx.h"
#include "util/status.h"

// Own HRESULTs.
constexpr HRESULT E_QRX_XA_FAILED = HResult(0x80044001u);
constexpr HRESULT E_QRX_DSN2HNDL_FAIL = HResult(0x80044002u);
constexpr HRESULT E_QRX_XAINFO = HResult(0x80044006u);

// Transaction states of a dispenser.
enum DtcTxState : int { kTxIdle = 0, kTxEnlisted = 1, kTxEnded = 2, kTxPrepared = 3, kTxHeuristic = 5 };

class CResourceDispenserBase : public IUnknown {
  public:
    virtual ~CResourceDispenserBase();
    virtual HRESULT RMConnect() = 0;
    virtual HRESULT RMEnlist() = 0;
    virtual HRESULT GetDispenser(void** out) = 0;
};

// 0 when the DTC layer is ready (once per process), else -1 or the COM error.
int dtc_module_init();
void dtc_module_term();
// The library's unload: the DTC layer, then the XA switch's module.
int xa_dll_detach();

// A dispenser holding one reference, or null. `record` is handed along to the
// agent adapters; `connLock` is the lock every ODBC call on the connection
// takes (held from a successful prepare to the outcome).
void* dtc_create_dispenser(ITransaction* tx, int bindingValue, AgentHandle conn, const AgentRegistration* reg,
                           void* record, win::BinarySemaphore* connLock, const char* connStr);
// 0, -1 on failure, or kDtcLocalWork when the connection has a transaction
// of its own still open (left as it is).
constexpr int16_t kDtcLocalWork = -2;
int16_t dtc_rm_connect(void* dispenser);
int16_t dtc_rm_enlist(void* dispenser);
// Takes the connection of a decided dispenser out of XA mode before it is
// released: kDtcLocalWork (and nothing changed) while the connection has
// local work of its own open, else 0.
int16_t dtc_rm_leave(void* dispenser);
// The references left after releasing one; -1 for null.
long dtc_release_dispenser(void* dispenser);
void dtc_release_all();

// The string the front end hands to dtc_create_dispenser:
// "DSN=" dsn ";UID=" user ";PWD=" password ";", each value braced when it
// needs braces; 21 (S1009) for a value whose braces do not balance.
Status dtc_build_connect_string(const char* dsn, const char* user, const char* password, std::string* out);

// True while the dispenser's transaction is still to be decided (enlisted,
// ended or prepared); *tx is that transaction. Never waits for the
// dispenser's lock, which a prepare holds while it waits for the
// connection's.
bool dtc_dispenser_undecided(void* dispenser, ITransaction** tx);
// Test access: the state of a dispenser.
int dtc_dispenser_state(void* dispenser);
