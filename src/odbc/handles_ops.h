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
DescRec* DescAlloc(int kind, int allocType, ConnRec* conn, StmtRec* stmt, Status* st);
void DescFree(DescRec* desc);

// Frees environments from the head of the list until one has a busy
// connection; true when such a one was met.
bool FreeIdleEnvironments();

SQLRETURN OpAllocEnv3(void* rec, const ArgSlot* a);
SQLRETURN OpAllocEnv2(void* rec, const ArgSlot* a);
SQLRETURN OpAllocConnect(void* rec, const ArgSlot* a);
SQLRETURN OpAllocStmt(void* rec, const ArgSlot* a);
SQLRETURN OpAllocDesc(void* rec, const ArgSlot* a);
SQLRETURN OpFreeEnv(void* rec, const ArgSlot* a);
SQLRETURN OpFreeConnect(void* rec, const ArgSlot* a);
SQLRETURN OpFreeStmtHandle(void* rec, const ArgSlot* a);
SQLRETURN OpFreeDesc(void* rec, const ArgSlot* a);
SQLRETURN OpFreeStmt(void* rec, const ArgSlot* a);
SQLRETURN OpSetEnvAttr(void* rec, const ArgSlot* a);
SQLRETURN OpGetEnvAttr(void* rec, const ArgSlot* a);
