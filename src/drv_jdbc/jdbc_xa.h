// The seven XAResource verbs and the mapping between the driver's XID and
// the Java identifier class. The verbs return X/Open XA codes.
#pragma once
#include <jni.h>

#include "agent_api/xa_codes.h"
#include "drv_jdbc/jdbc_records.h"
#include "platform/win/xid.h"
#include "util/status.h"

// Local reference to a new XAXid, or NULL (bad lengths are refused before
// any byte is copied; a constructor failure leaves its exception pending).
jobject jxa_newXid(JNIEnv* env, jclass xidClass, const XID* xid);
Status jxa_copyXid(JNIEnv* env, jobject javaXid, XID* out);

int jxa_start(JdbcConn* conn, const XID* xid, long flags);
int jxa_end(JdbcConn* conn, const XID* xid, long flags);
int jxa_prepare(JdbcConn* conn, const XID* xid);
int jxa_commit(JdbcConn* conn, const XID* xid, int onePhase);
int jxa_rollback(JdbcConn* conn, const XID* xid);
int jxa_forget(JdbcConn* conn, const XID* xid);
// Bounds the life of the branches `resource` starts from now on; XAER_INVAL
// (with a diagnostic) where the JDBC driver offers no bound.
int jxa_setTransactionTimeout(JdbcConn* conn, jobject resource, int seconds);
// Stores the recovered identifiers in conn->recovered / recoveredCount.
int jxa_recover(JdbcConn* conn, long flags);
