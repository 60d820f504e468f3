// SQLGetInfo and SQLGetFunctions.
#pragma once
#include "odbc/dispatch.h"

SQLRETURN OpGetFunctions(void* rec, const ArgSlot* a);
SQLRETURN OpGetInfo(void* rec, const ArgSlot* a);

// Drops the connection's cached SQLGetInfo answers.
void ConnResetInfoCache(ConnRec* conn);
