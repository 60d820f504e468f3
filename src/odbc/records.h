// The front end's handle records. Each begins with the same head (tag word,
// handle, last status code, state) and owns a first-in first-out queue of
// diagnostic messages.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/win/locks.h"
#include "scrs/scroll_state.h"
#include "util/agent_ops.h"
#include "util/handles.h"

enum RecordTag : int32_t {
    TAG_ENV = 0x3144,
    TAG_CONN = 0x3244,
    TAG_STMT = 0x3344,
    TAG_DESC = 0x3444,
    TAG_FREED = -1,
};

enum HandleKind : int32_t {
    HK_NONE = 1,
    HK_ENV = 2,
    HK_CONN = 3,
    HK_STMT = 4,
    HK_DESC = 5,
};

struct DiagMessage {
    DiagMessage* next;
    char* text;  // owned copy
    int32_t native;
};

struct RecordHead {
    int32_t tag;
    uint32_t handle;
    int32_t errorCode;  // last internal status code; 0 none
    int32_t state;
    DiagMessage* messages;
    uint16_t diagRecNumber;  // set by SQLGetDiagRec/SQLGetDiagField before wording
};

struct ConnRec;
struct StmtRec;
struct DescRec;
struct BoundColumn;
struct ParamRec;
struct ParamDesc;
struct ColumnDesc;
struct HashTable;

struct EnvrRec {
    RecordHead h;
    EnvrRec* next;
    ConnRec* conns;  // newest first
    uint32_t serial;
    uint32_t connCounter;
    int32_t stringCount;
    char** strings;
    int32_t connectionPooling;
    int32_t cpMatch;
    int32_t odbcVersion;  // 2 or 3
    int32_t outputNts;
};

using FailoverCallback = void (*)(int event, void* context, int zero);

struct ConnRec {
    RecordHead h;
    ConnRec* next;
    StmtRec* stmts;  // newest first
    EnvrRec* env;
    DescRec* descs;  // explicit descriptors owned by the connection
    // Connection settings, filled by the connect step.
    char* dsn;
    char* user;
    char* password;
    char* dbpath;  // cn_dbpath
    char* dbopts;  // cn_dbopts
    char* dbhost;  // cn_dbhost
    char* port;
    char* svtype;  // cn_svtype
    char* connStr;
    uint16_t optionWord;  // bit 1 read-only, bit 2 autocommit
    int32_t loginTimeout;
    // Statement-option defaults copied into each new statement.
    int32_t queryTimeout;
    int32_t noScan;
    int32_t bindType;
    int64_t maxRows;
    int64_t maxLength;
    ScrollState scroll;  // cursor defaults for new statements
    int32_t txnIsolation;
    int32_t fetchSize;  // cn_fetchSize
    // Agent binding.
    uint32_t agentOptionWord;  // from the agent's registration
    AgentRegistration binding;
    uint32_t agentEnv;
    uint32_t agentConn;
    uint32_t serial;
    uint32_t stmtCounter;
    void* activeHandle;  // the record whose call runs on this connection
    // Capability flags, set once per connect.
    int32_t cn_needbind;
    int32_t cn_hasMoreRes;
    int32_t cn_hasParamOp;
    int32_t cn_spOutDeferFetch;
    int32_t cn_hasScrlCurs;
    int32_t cn_hasDynMixCurs;
    int32_t cn_hasV2DAE;
    int32_t cn_hasExecute2;
    int32_t narrowWide;   // wide data are narrowed before they reach the agent
    uint32_t capFlags9to14;  // capability mask bits 9 to 14, as they came
    // The SQL-type operation table the agent hands out (type 1), or none.
    int16_t opTableType;
    const void* opTable;
    int32_t opTableRows;
    struct InfoCache* infoCache;  // SQLGetInfo answers asked of the agent once
    char* dbmsName;               // replaces the DBMS name when set
    FailoverCallback failoverCallback;
    void* failoverContext;
    // The connection lock is ownerless: a distributed commit may take it on one
    // thread and release it on another.
    win::BinarySemaphore lock;
    win::CriticalSection lock2;
};

struct StmtRec {
    RecordHead h;
    StmtRec* next;
    ConnRec* conn;
    uint32_t serial;
    AgentRegistration* binding;
    uint32_t agentStmt;
    int32_t queryTimeout;
    int32_t noScan;
    int32_t bindType;
    int64_t maxRows;
    int64_t maxLength;
    uint16_t optionFlags;  // bit 0 prepared, bit 1 cursor open, bit 2 need bind, bit 3 param descs sent
    int16_t selectFlag;    // the prepared text begins with SELECT
    uint64_t paramsetSize;
    SQLULEN* paramsProcessed;
    uint16_t needDataState;
    ScrollState scroll;
    DescRec* implicitArd;
    DescRec* implicitApd;
    DescRec* ard;
    DescRec* apd;
    DescRec* ird;
    DescRec* ipd;
    // Statement storage (stmt_storage.h).
    BoundColumn* boundColumns;  // in order of first binding
    ParamRec* paramRecs;        // index = parameter number - 1
    ParamDesc* paramDescs;      // what the agent was last told, parallel to paramRecs
    int32_t paramCapacity;      // entries of both arrays, at most 1024
    int16_t columnCount;        // cached result columns
    ColumnDesc* columns;
    HashTable* columnAttrs;  // ColumnAttrTable of the current result, or none
    int32_t rowsPerBlock;
    int16_t paramInfoCount;  // parameter descriptions as the agent reported them
    ColumnDesc* paramInfo;
    int32_t paramInfoFetched;
    SQLULEN* rowsFetchedPtr;
    // Parameter descriptions taken at prepare, and what their direction marks say.
    int16_t prepParamCount;
    ColumnDesc* prepParams;
    int16_t paramsIn, paramsOut, paramsInOut;
    int32_t paramsUndetermined;
    int64_t fetchedRows;
};

// Descriptor kinds (0 an explicit descriptor) and how they were allocated.
enum DescKind : int32_t { DK_EXPLICIT = 0, DK_IRD = 1, DK_ARD = 2, DK_IPD = 3, DK_APD = 4 };
enum DescAlloc : int32_t { DA_AUTO = 1, DA_USER = 2 };

struct DescFieldRec;

struct DescRec {
    RecordHead h;
    DescRec* next;  // next explicit descriptor of the connection
    int32_t kind;   // DescKind
    int32_t allocType;
    ConnRec* conn;  // owner of an explicit descriptor
    StmtRec* stmt;  // owner of an implicit descriptor
    // Header fields.
    SQLULEN arraySize;
    SQLUSMALLINT* arrayStatusPtr;
    SQLLEN* bindOffsetPtr;
    SQLINTEGER bindType;
    SQLSMALLINT count;
    SQLULEN* rowsProcessedPtr;
    // Record 0 (bookmark) followed by records 1..count.
    DescFieldRec* recs;
};

// The connection a record's calls run on (for a descriptor its owning
// connection, else its statement's).
inline ConnRec* DescConnection(const DescRec* d) {
    if (d->conn) return d->conn;
    return d->stmt ? d->stmt->conn : nullptr;
}
