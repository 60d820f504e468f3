// Turning the agent's connection attributes (data-source class list, URL or
// property text, user, password) into a java.sql.Connection: the Driver way,
// the DataSource way and the XA data-source way.
#pragma once
#include <jni.h>

#include <string>

#include "drv_jdbc/jdbc_records.h"
#include "util/status.h"

constexpr int kMaxProps = 100;

struct PropPair {
    char* name;   // heap text
    char* value;  // heap text; NULL for a segment without "="
};

// NOLINTNEXTLINE(bugprone-reserved-identifier): the agent's long-standing name for this step
Status _getConnection(JdbcConn* conn, jobject* outConnection, const char* classList, const char* url,
                      const char* user, const char* password, char** outXaClass);
Status jdrv_connect(JdbcConn* conn, jobject* outConnection, const char* driverClass, const char* url,
                    const char* user, const char* password);
Status jds_getConnection(JdbcConn* conn, jobject* outConnection, const char* dsClass, const char* props,
                         const char* user, const char* password);
Status jds_getXAConnection(JdbcConn* conn, jobject* outConnection, const char* xaClass, const char* props,
                           const char* user, const char* password, jobject* outXaConnection,
                           jobject* outXaResource);
Status jds_setProperty(JdbcConn* conn, jclass dsClass, jobject ds, const PropPair* pairs);

// kMaxProps pairs (unused entries zero), or NULL for a NULL text.
PropPair* jds_parseProps(const char* text);
void jds_freeProps(PropPair* pairs);

// Removes one enclosing pair of braces in place (leading blanks skipped,
// trailing blanks cut); returns the start of the result. NULL for NULL.
char* jconn_stripBraces(char* text);

// Makes the connection's one record HYT00 naming the server and the login
// time-out that ended the connect; returns the status of a time-out.
Status jconn_loginTimedOut(JdbcConn* conn);

// A digest naming a data source by its class list and property text, which
// may hold a password that should not stay in memory.
std::string jconn_sourceKey(const char* classList, const char* props);

void jconn_free(JdbcConn* conn);
