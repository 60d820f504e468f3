// What the transaction layer needs of the ODBC front end, as an interface the
// front end fills at start-up (xa_set_front_end). The XA switch opens its
// connections through these internal entries, never through the exported
// SQL* functions, and this folder never sees a front-end record.
#pragma once
#include <sql.h>

#include <cstdio>

#include "agent_api/agent_ops.h"
#include "platform/win/locks.h"

// A connection's way down to the agent: the registration record whose table
// is current (hooks included), and the agent's handles of the connection.
struct XaAgentBinding {
    const AgentRegistration* reg = nullptr;
    AgentHandle conn = 0;
};

// What the switch and the DTC resource manager need to know of an open ODBC
// connection.
struct XaConnInfo {
    XaAgentBinding binding;
    AgentHandle agentEnv = 0;
    int xaCapable = 0;                     // the agent's capability mask has the XA bit
    win::BinarySemaphore* lock = nullptr;  // the lock every ODBC call on the connection takes
    void* record = nullptr;                // handed along to the agent adapters, never read here
};

struct XaFrontEnd {
    SQLRETURN (*allocEnv)(SQLHENV* out);
    SQLRETURN (*setEnvAttr)(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    SQLRETURN (*freeEnv)(SQLHENV env);
    SQLRETURN (*allocConnect)(SQLHENV env, SQLHDBC* out);
    // The 8-bit SQLDriverConnect with no window and SQL_DRIVER_NOPROMPT.
    SQLRETURN(*driverConnect)
    (SQLHDBC dbc, const char* connStr, char* out, SQLSMALLINT outMax, SQLSMALLINT* outLen);
    SQLRETURN (*disconnect)(SQLHDBC dbc);
    SQLRETURN (*freeConnect)(SQLHDBC dbc);
    // False when the handle names no open connection.
    bool (*describeConnection)(SQLHDBC dbc, XaConnInfo* out);
    // The front end's trace files (type 1 is the XA trace).
    void (*traceOpen)(int type);
    void (*traceClose)(int type);
    bool (*traceIsOpen)(int type);
    // One line of the XA trace, with or without the thread prefix.
    void (*traceLine)(int withThread, const char* line);
    // Text as it is, to a trace file of the front end.
    void (*traceText)(int type, const char* text);
    // True when the connection has ended (a class-08 error, or not
    // connected), known without a round trip; null: never.
    bool (*connectionDead)(SQLHDBC dbc);
};

// The front end registers its entries once at start-up; a null pointer
// leaves the transaction layer without one (every switch call answers
// XAER_RMERR then).
void xa_set_front_end(const XaFrontEnd* frontEnd);
const XaFrontEnd* xa_front_end();

// "XA_OK", "XAER_RMERR", ...; "Unknown" for a code without a name.
const char* xa_result_name(int code);

// A line to the XA trace through the front end (nothing when tracing is off).
void xa_trace(int withThread, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
