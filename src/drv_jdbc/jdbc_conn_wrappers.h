// One C operation per java.sql.Connection method the agent calls. Each
// returns 0 or an error-table row with the Java diagnostic already on the
// receiver's list.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/jdbc_records.h"
#include "util/status.h"

Status jcon_getMetaData(JdbcConn* conn, jobject connection, jobject* out);
Status jcon_getAutoCommit(JdbcConn* conn, jobject connection, uint8_t* out);
Status jcon_isReadOnly(JdbcConn* conn, jobject connection, uint8_t* out);
Status jcon_isClosed(JdbcConn* conn, jobject connection, uint8_t* out);
Status jcon_getTransactionIsolation(JdbcConn* conn, jobject connection, int32_t* out);
Status jcon_getCatalog(JdbcConn* conn, jobject connection, char* buffer, int32_t bufferSize);
Status jcon_getSchema(JdbcConn* conn, jobject connection, char* buffer, int32_t bufferSize);
Status jcon_createStatementObj(JdbcConn* conn, jobject connection, jobject* out);
Status jcon_createStatement(JdbcStmt* stmt, jobject connection);
Status jcon_prepareStatement(JdbcStmt* stmt, jobject connection, const char* sql);
Status jcon_prepareCall(JdbcStmt* stmt, jobject connection, const char* sql);
Status jcon_close(JdbcConn* conn, jobject connection);
Status jcon_commit(JdbcConn* conn, jobject connection);
Status jcon_rollback(JdbcConn* conn, jobject connection);
Status jcon_setAutoCommit(JdbcConn* conn, jobject connection, int flag);
Status jcon_setReadOnly(JdbcConn* conn, jobject connection, int flag);
Status jcon_setCatalog(JdbcConn* conn, jobject connection, const char* name);
Status jcon_setTransactionIsolation(JdbcConn* conn, jobject connection, int32_t level);
// Connection.setNetworkTimeout (milliseconds, 0: none). 43 (S1C00), with no
// record, when the JDBC driver does not offer it.
Status jcon_setNetworkTimeout(JdbcConn* conn, jobject connection, int32_t milliseconds);
// *out receives a heap text (free()) on success.
Status jcon_nativeSQL(JdbcConn* conn, jobject connection, const char* sql, char** out);
