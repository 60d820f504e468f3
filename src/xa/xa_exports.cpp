// The exported XA entry points. Until distributed transactions are part of the
// library every switch entry answers XAER_RMERR and no ODBC handle is handed
// out for a resource manager.
#include <sql.h>

#include <cstring>

#include "xa/xa_switch.h"

#define TV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int XaUnavailable(char*, int, long) { return XAER_RMERR; }
int XaUnavailableXid(xid_t*, int, long) { return XAER_RMERR; }
int XaUnavailableRecover(xid_t*, long, int, long) { return XAER_RMERR; }
int XaUnavailableComplete(int*, int*, int, long) { return XAER_RMERR; }
}  // namespace

extern "C" {
__attribute__((visibility("default"))) xa_switch_t qrx_xa_switch = {
    "Kestrane ODBC XA", 0, 0, XaUnavailable, XaUnavailable, XaUnavailableXid, XaUnavailableXid, XaUnavailableXid,
    XaUnavailableXid, XaUnavailableXid, XaUnavailableRecover, XaUnavailableXid, XaUnavailableComplete};
}

TV_EXPORT xa_switch_t* GetXaSwitch() { return &qrx_xa_switch; }
TV_EXPORT SQLHENV SQLGetXaEnv(int) { return SQL_NULL_HENV; }
TV_EXPORT SQLHDBC SQLGetXaConnect(int) { return SQL_NULL_HDBC; }
