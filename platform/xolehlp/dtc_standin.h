// Controls of the in-process transaction manager that stands in for DTC.
// Tests use them to make the manager unavailable, to make it go down, and to
// see which resource managers registered.
#pragma once
#include <string>
#include <vector>

#include "platform/xolehlp/oletx.h"

namespace dtcsim {

struct RmInfo {
    DWORD cookie;
    std::string dsn;
    std::string dll;
};

// While false, DtcGetTransactionManager answers XACT_E_TMNOTAVAILABLE.
void SetAvailable(bool available);
// The next commit goes down between its two phases: the prepared resources
// hear TMDown and the commit answers XACT_E_CONNECTION_DOWN.
void SetCrashAfterPrepare(bool crash);
// The manager goes down now: every resource of every undecided transaction
// hears TMDown, and those transactions can no longer be decided.
void TmDown();
// The manager forgets the transaction's resources without calling or
// releasing them (their owner is gone), and the transaction can no longer be
// decided.
void Abandon(ITransaction* tx);
// The resource managers registered and not released.
std::vector<RmInfo> ResourceManagers();
// A new transaction (one reference for the caller).
HRESULT BeginTransaction(ITransaction** out);

}  // namespace dtcsim
