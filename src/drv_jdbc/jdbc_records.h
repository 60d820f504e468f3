// The agent's environment, connection and statement records as far as the
// Java bridge uses them. The agent's connect, statement and cursor code fill
// in the rest of their life.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/errlist.h"
#include "drv_jdbc/xid.h"
#include "platform/win/locks.h"
#include "util/agent_ops.h"

struct HashTable;

// Text crossing to Java: 1 = the connection came through a wide entry point
// (UTF-8 inside, UTF-16 to Java), 0 = 8-bit text through String.getBytes and
// the byte-array String constructor in the machine's default character set.
enum TextMode : int { kTextBytes = 0, kTextUtf = 1 };

struct JdbcEnv {
    win::CriticalSection lock;  // held while the environment's diagnostics are drained or torn down
    ErrList errors{};
    JNIEnv* creatingEnv = nullptr;
    jclass xidClass = nullptr;       // global reference
    jobject classLoader = nullptr;   // global reference
};

struct JdbcConnOptions {
    int32_t dynCursSensitivity;
    int32_t jet;
    int32_t noac;
    int32_t maxRows;
    int32_t nrssl;
    char* initSql;  // owned
    int32_t sstOff;
    int32_t dcat;
    int32_t dsch;
    int32_t nsqi;
    int32_t pnsosc;
    int32_t nssse;
    char* dbmsName;  // owned
    int32_t negPrecFix;
};

// Zero-filled at creation (calloc); freed by jconn_free.
struct JdbcConn {
    ErrList errors;
    JdbcEnv* environment;
    AgentHandle handle;
    jobject connection;     // global reference
    jobject metaData;       // global reference
    jobject xaConnection;   // global reference, XA mode only
    jobject xaResource;     // global reference, XA mode only
    jclass xidClass;        // copied from the environment (not owned)
    jobject classLoader;    // copied from the environment (not owned)
    char* xaClassName;      // owned
    char* classList;        // owned
    char* url;              // owned
    char* user;             // owned
    char* password;         // owned, wiped before it is freed
    int32_t readOnly;
    int32_t readOnlyOption;
    JNIEnv* jenv;           // environment of the thread now using the connection
    HashTable* scalarIndex;
    HashTable* typeNames;   // values are heap entries
    int32_t useStmtMetaData;
    int32_t useAsciiStream;
    int32_t useBinaryStream;
    int32_t stmtDefault;
    int32_t mode;
    JdbcConnOptions options;
    int32_t utfMode;
    int32_t stmtMark;
    XID* recovered;         // identifiers of the last XA recover call (owned)
    int32_t recoveredCount;
    int32_t recoveredIndex;
};

// The parts of the agent statement record that the connection wrappers fill.
struct JdbcStmt {
    JdbcConn* connection;
    ErrList errors;
    uint16_t flags;
    int32_t utfMode;
    jobject* connSlot;      // the connection's Connection reference
    jobject statement;      // global reference
    jobject resultSetMeta;  // global reference
    jobject resultSet;      // global reference
    JNIEnv* jenv;
};
