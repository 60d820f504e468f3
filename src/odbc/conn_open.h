// Opening and closing the link between a front-end connection and the agent,
// ending transactions, and moving the agent's messages into a handle's queue.
#pragma once
#include "odbc/dispatch.h"

void ConnOpen(ConnRec* conn, int mode);
Status ConnClose(ConnRec* conn);
SQLRETURN ConnEndTran(ConnRec* conn, int type);
void ConnPullAgentErrors(ConnRec* conn, StmtRec* stmt);
void ConnPullAgentEnvErrors(ConnRec* conn);
void GetOpTable(ConnRec* conn);

SQLRETURN OpConnect(void* rec, const ArgSlot* a);
SQLRETURN OpDriverConnect(void* rec, const ArgSlot* a);
SQLRETURN OpDisconnect(void* rec, const ArgSlot* a);
SQLRETURN OpTransactEnv(void* rec, const ArgSlot* a);
SQLRETURN OpTransactDbc(void* rec, const ArgSlot* a);
