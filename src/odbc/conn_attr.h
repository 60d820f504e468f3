// Connection options (ODBC 2: SQLSetConnectOption, SQLGetConnectOption) and
// connection attributes (ODBC 3: SQLSetConnectAttr, SQLGetConnectAttr).
//
// Each option is kept in the connection record, sent to the agent with a
// connection info code (0x2203xxxx integers, 0x2103xxxx texts) while
// connected, stored as a default for the connection's statements and applied
// to each of them, or answered for DTC enlistment.
#pragma once
#include "odbc/dispatch.h"

// Stores a statement option as the connection's default and applies it to
// every statement of the connection; the worst result is returned and its
// diagnostic is put on the connection.
SQLRETURN ConnSetStmtOption(ConnRec* conn, int option, uint64_t value);

// Hands the connection's SQL_ATTR_CONNECTION_TIMEOUT to the agent, which sets
// it as the JDBC connection's network time-out. Where the JDBC driver offers
// none the value stays kept: an 01S02 record and SQL_SUCCESS_WITH_INFO.
SQLRETURN ConnApplyConnectionTimeout(ConnRec* conn);

SQLRETURN OpSetConnectOption(ConnRec* c, SQLUSMALLINT option, SQLULEN value, char mode);
SQLRETURN OpGetConnectOption(ConnRec* c, SQLUSMALLINT option, SQLPOINTER value, char mode);
SQLRETURN OpSetConnectAttr(ConnRec* c, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, char mode);
SQLRETURN OpGetConnectAttr(ConnRec* c, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                           SQLINTEGER* outLength, char mode);
