// The agent's XA operations (slots 55 to 64): they turn an agent connection
// into an XA connection and back and carry the XA verbs to the JDBC
// driver's XAResource. Each answers an X/Open XA code.
#pragma once
#include "agent_api/agent_ops.h"
#include "platform/win/xid.h"

int DRV_XaClose(AgentHandle conn, const char* info, int rmid, long flags);
int DRV_XaCommit(AgentHandle conn, const XID* xid, int rmid, long flags);
int DRV_XaComplete(AgentHandle conn, int* handle, int* retval, int rmid, long flags);
int DRV_XaEnd(AgentHandle conn, const XID* xid, int rmid, long flags);
int DRV_XaForget(AgentHandle conn, const XID* xid, int rmid, long flags);
int DRV_XaOpen(AgentHandle conn, int threaded, const char* info, int rmid, long flags);
int DRV_XaPrepare(AgentHandle conn, const XID* xid, int rmid, long flags);
int DRV_XaRecover(AgentHandle conn, XID* xids, long count, int rmid, long flags);
int DRV_XaRollback(AgentHandle conn, const XID* xid, int rmid, long flags);
int DRV_XaStart(AgentHandle conn, const XID* xid, int rmid, long flags);

// The connection's own work outside any branch, as the XA verbs must know
// it: the database's client cannot be asked, and one of them (Derby's network
// client) loses track of that work once an XA verb has run beside it.
struct JdbcConn;
// A statement ran on the connection (whatever it answered).
void agent_NoteStatementRan(JdbcConn* c);
// The connection's own transaction ended (commit, rollback, autocommit on).
void agent_NoteLocalEnded(JdbcConn* c);
// Closes the connection's JDBC connection (not the XA one): the status of
// Connection.close, refused (class 25) while the connection's own work is open.
Status agent_CloseConnection(JdbcConn* c);
