// The front end's side of the transaction layer's interface: internal
// entries (the operation records through CallODBC, never the exported SQL*
// functions), the description of an open connection and the XA trace.
//
// Registered when the library is loaded: a transaction monitor may call the
// XA switch before any ODBC call reaches the library.
#include "odbc/xa_binding.h"

#include <sql.h>
#include <sqlext.h>

#include "odbc/ops.h"
#include "odbc/stubs.h"
#include "odbc/trace.h"
#include "xa/xa_frontend.h"

namespace {

SQLRETURN XaAllocEnv(SQLHENV* out) {
    return Dispatch(kOpAllocHandleEnv, out);
}
SQLRETURN XaSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    return Dispatch(kOpSetEnvAttr, HandleValue(env), attr, value, len);
}
SQLRETURN XaFreeEnv(SQLHENV env) {
    return Dispatch(kOpFreeHandleEnv, HandleValue(env));
}
SQLRETURN XaAllocConnect(SQLHENV env, SQLHDBC* out) {
    return Dispatch(kOpAllocHandleDbc, HandleValue(env), out);
}
// The 8-bit form in both builds: an XA connection is never a UTF connection.
SQLRETURN XaDriverConnect(SQLHDBC dbc, const char* connStr, char* out, SQLSMALLINT outMax,
                          SQLSMALLINT* outLen) {
    return Dispatch(kOpDriverConnect, HandleValue(dbc), static_cast<SQLHWND>(nullptr), connStr,
                    static_cast<SQLSMALLINT>(SQL_NTS), out, outMax, outLen,
                    static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT), kCharA);
}
SQLRETURN XaDisconnect(SQLHDBC dbc) {
    return Dispatch(kOpDisconnect, HandleValue(dbc));
}
SQLRETURN XaFreeConnect(SQLHDBC dbc) {
    return Dispatch(kOpFreeHandleDbc, HandleValue(dbc));
}

bool XaDescribeConnection(SQLHDBC dbc, XaConnInfo* out) {
    ConnRec* c = LookupConn(HandleValue(dbc));
    if (c == nullptr || c->agentConn == 0) return false;
    out->binding.reg = &c->binding;
    out->binding.conn = c->agentConn;
    out->agentEnv = c->agentEnv;
    out->xaCapable = (c->capFlags9to14 & kCapDtc) != 0 ? 1 : 0;
    out->lock = &c->cell->lock;
    out->record = c;
    return true;
}

bool XaConnectionDead(SQLHDBC dbc) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = Dispatch(kOpGetConnectAttr, HandleValue(dbc),
                            static_cast<SQLINTEGER>(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLPOINTER>(&dead),
                            static_cast<SQLINTEGER>(0), static_cast<SQLINTEGER*>(nullptr), kCharA);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void XaTraceLine(int withThread, const char* line) {
    XaTrace(withThread, "%s", line);
}

const XaFrontEnd kXaFrontEnd = {
    XaAllocEnv,    XaSetEnvAttr,         XaFreeEnv, XaAllocConnect, XaDriverConnect, XaDisconnect,
    XaFreeConnect, XaDescribeConnection, TraceOpen, TraceClose,     TraceIsOpen,     XaTraceLine,
    TraceText,     XaConnectionDead,
};

}  // namespace

const XaFrontEnd* XaFrontEndEntries() {
    return &kXaFrontEnd;
}
