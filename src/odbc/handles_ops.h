// Environment, connection, statement and descriptor records: creation,
// release, and the operations behind SQLAllocHandle, SQLFreeHandle, their
// ODBC 2 forms, SQLFreeStmt and the environment attributes.
#pragma once
#include "odbc/dispatch.h"

extern AgentRegistration g_agentRegistration;
void RegisterDefaultAgent();

EnvrRec* EnvrAlloc();
void EnvrOpen(EnvrRec* env);
void EnvrClose(EnvrRec* env);
void EnvrFree(EnvrRec* env);
ConnRec* ConnAlloc(EnvrRec* env);
void ConnFreeStrings(ConnRec* conn);
void ConnFree(ConnRec* conn);
StmtRec* StmtAlloc(ConnRec* conn);
void StmtClose(StmtRec* stmt);
void StmtFree(StmtRec* stmt);
// Closes and frees every statement of a connection.
void ConnFreeStmts(ConnRec* conn);
DescRec* DescAlloc(int kind, int allocType, ConnRec* conn, StmtRec* stmt, Status* st);
void DescFree(DescRec* desc);
// A statement's implicit descriptor of a kind (DK_ARD, DK_APD, DK_IRD,
// DK_IPD), made on first use; none when no memory is left. Most statements
// never touch some of theirs. An APD or IPD made after parameters were bound
// is filled from their records.
DescRec* StmtImplicitDesc(StmtRec* stmt, int kind);
// The parameter records are about to be cleared: the IPD keeps what the
// bindings wrote into it, so one not made yet is made from them first.
// 16 (HY001) when memory runs out.
Status StmtSettleIpd(StmtRec* stmt);
// The ARD and APD in use: an application's, or the implicit one made now.
DescRec* StmtArd(StmtRec* stmt);
DescRec* StmtApd(StmtRec* stmt);

// Frees environments from the head of the list until one has a busy
// connection; true when such a one was met.
bool FreeIdleEnvironments();

SQLRETURN OpAllocEnv3(SQLHENV* out);
SQLRETURN OpAllocEnv2(SQLHENV* out);
SQLRETURN OpAllocConnect(EnvrRec* env, SQLHDBC* out);
SQLRETURN OpAllocStmt(ConnRec* c, SQLHSTMT* out);
SQLRETURN OpAllocDesc(ConnRec* c, SQLHDESC* out);
SQLRETURN OpFreeEnv(EnvrRec* env);
SQLRETURN OpFreeConnect(ConnRec* c);
SQLRETURN OpFreeStmtHandle(StmtRec* s);
SQLRETURN OpFreeDesc(DescRec* d);
SQLRETURN OpFreeStmt(StmtRec* s, SQLUSMALLINT option);
SQLRETURN OpSetEnvAttr(EnvrRec* env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length);
SQLRETURN OpGetEnvAttr(EnvrRec* env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufferLength,
                       SQLINTEGER* outLength);
