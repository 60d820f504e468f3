// The exported XA entry points: the switch for transaction monitors, the
// same switch for DTC's recovery, and the ODBC handles behind the calling
// thread's XA connection.
#include <sql.h>

#include "xa/dtc_rm.h"
#include "xa/oletx_trace.h"
#include "xa/xa_switch.h"

#define TV_EXPORT extern "C" __attribute__((visibility("default")))

TV_EXPORT xa_switch_t* qrx_xa_switch() {
    (void)xa_module_init();
    return xa_switch_address();
}

TV_EXPORT HRESULT GetXaSwitch(DWORD /*flags*/, xa_switch_t** out) {
    if (dtc_module_init() != 0) return E_FAIL;
    if (oletx_trace_on()) oletx_trace("%s", "GetXaSwitch()\n");
    if (out == nullptr) return oletx_trace_on() ? oletx_trace_hr(E_INVALIDARG) : E_INVALIDARG;
    *out = xa_switch_address();
    return oletx_trace_on() ? oletx_trace_hr(S_OK) : S_OK;
}

TV_EXPORT SQLRETURN SQLGetXaEnv(SQLHENV* out) {
    return xa_get_env(out);
}
TV_EXPORT SQLRETURN SQLGetXaConnect(SQLHDBC* out) {
    return xa_get_connect(out);
}
