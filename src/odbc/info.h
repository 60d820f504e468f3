// SQLGetInfo and SQLGetFunctions.
#pragma once
#include "odbc/dispatch.h"

SQLRETURN OpGetFunctions(ConnRec* c, SQLUSMALLINT id, SQLUSMALLINT* out);
SQLRETURN OpGetInfo(ConnRec* c, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* len,
                    char wide);

// Drops the connection's cached SQLGetInfo answers.
void ConnResetInfoCache(ConnRec* conn);
