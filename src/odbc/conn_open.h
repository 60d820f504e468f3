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

SQLRETURN OpConnect(ConnRec* c, const char* dsnIn, SQLSMALLINT dsnLength, const char* uidIn,
                    SQLSMALLINT uidLength, const char* pwdIn, SQLSMALLINT pwdLength, char mode);
SQLRETURN OpDriverConnect(ConnRec* c, SQLHWND window, const char* in, SQLSMALLINT inLength, char* out,
                          SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion, char mode);
SQLRETURN OpDisconnect(ConnRec* c);
SQLRETURN OpTransactEnv(ConnRec* c, SQLSMALLINT completion);
SQLRETURN OpTransactDbc(ConnRec* c, SQLSMALLINT completion);
