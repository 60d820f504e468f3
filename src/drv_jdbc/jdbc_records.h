// The agent's environment, connection and statement records as far as the
// Java bridge uses them. The agent's connect, statement and cursor code fill
// in the rest of their life.
#pragma once
#include <jni.h>

#include <cstdint>
#include <string>

#include "agent_api/agent_ops.h"
#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "agent_api/scroll_record.h"
#include "jni/global_ref.h"
#include "jni/jni_core.h"
#include "platform/win/locks.h"
#include "platform/win/xid.h"

struct ColumnAttr;
struct ColumnDesc;
struct RowBuffer;

struct HashTable;
struct RowReaderState;
struct HeldLobs;

struct JdbcEnv {
    win::CriticalSection lock;  // held while the environment's diagnostics are drained or torn down
    ErrList errors{};
    JNIEnv* creatingEnv = nullptr;
    GlobalRef<jclass> xidClass;
    GlobalRef<> classLoader;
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
    int32_t xaTimeout;          // seconds an XA branch may live; 0: the database's own bound
    int32_t loginTimeout;       // LOGINTIMEOUT, seconds
    int32_t loginTimeoutGiven;  // 1 when LOGINTIMEOUT was given
};

// Zero-filled at creation (value-initialised); freed by jconn_free.
struct JdbcConn {
    ErrList errors;
    JdbcEnv* environment;
    AgentHandle handle;
    GlobalRef<> connection;
    GlobalRef<> metaData;
    GlobalRef<> xaConnection;  // XA mode only
    GlobalRef<> xaResource;    // XA mode only
    jclass xidClass;           // copied from the environment (not owned)
    jobject classLoader;       // copied from the environment (not owned)
    char* xaClassName;         // owned
    char* classList;           // owned
    char* url;                 // owned
    char* user;                // owned
    char* password;            // owned, wiped before it is freed
    int32_t readOnly;
    int32_t readOnlyOption;
    JNIEnv* jenv;          // environment of the thread now using the connection
    HashTable* typeNames;  // shared by the data source's connections (sharedTypeNames)
    int32_t useStmtMetaData;
    int32_t useAsciiStream;
    int32_t useBinaryStream;
    int32_t stmtDefault;
    int32_t mode;
    JdbcConnOptions options;
    int32_t utfMode;
    int32_t stmtMark;
    XID* recovered;  // identifiers of the last XA recover call (owned)
    int32_t recoveredCount;
    int32_t recoveredIndex;
    // XA mode: 1 while a branch this connection started, joined or resumed
    // is associated with it.
    int32_t xaAssociated;
    // 1 once a statement ran (outside any XA branch) with autocommit off,
    // until the connection's own commit or rollback ends that work.
    int32_t localWork;
    // 1 while the application wants autocommit off: every JDBC connection
    // the agent makes for it (XA open and close make new ones) gets it.
    int32_t autoCommitOff;
    // Get-info and set-option state.
    int32_t capsAsked;    // 1 once the capability mask or the dynamic-cursor flag was asked
    int32_t odbcVersion;  // the application's ODBC version, as the front end sets it
    int32_t catalogUse;   // 0 not asked yet, 1 the database has catalogs, 2 it has none
    // 1 once the connection or one of its statements met a connection
    // exception (SQLSTATE class 08): the link is taken as gone for good.
    int32_t linkLost;
    // Seconds the connect may take, 0 none; set while connecting.
    int32_t loginTimeout;
    // "host:port" of the database server; empty for an embedded database.
    std::string server;
    // jconn_sourceKey of the data source the connect used; empty when it was
    // not worked out.
    std::string sourceKey;
};

// The agent statement record: the part the layers over the agent share
// (agent_api/agent_services.h), then the agent's own, the wide fields first
// and the narrow ones together at the end: thousands of statements may be
// open at once. Zero-filled at creation.
struct JdbcStmt : AgentStmtRecord {
    JdbcConn* connection;
    const GlobalRef<>* connSlot;  // the connection's Connection reference
    GlobalRef<> statement;
    // The ResultSetMetaData of the result, unless resultMetaDescribed says it
    // is describedMeta: read it with stmtResultMeta (agent_stmt.h).
    GlobalRef<> resultMeta;
    GlobalRef<> resultSet;
    JNIEnv* jenv;
    RowBuffer* params;          // owned, from set-params
    ColumnDesc* columns;        // owned
    ColumnDesc* paramDescs;     // owned, without owned strings
    ParamDesc* paramDescArray;  // owned
    char* lastProcName;         // owned; catalog post-processing
    // A cursor name set before there is a JDBC statement, applied to every
    // JDBC statement created afterwards (owned).
    char* cursorName;
    // Block reader of the statement's results (owned; see jdbc_row_reader.h).
    RowReaderState* rowReader;
    // CLOB and BLOB columns of the result and the held values of the current
    // row (owned; see jdbc_lob.h).
    HeldLobs* heldLobs;
    // The ResultSetMetaData `columns` were read from. A
    // later result of the same statement that hands back this very object
    // has these columns, and keeps them. Goes with the columns.
    GlobalRef<> describedMeta;
    // The attribute table made for those columns (owned), handed out as copies.
    ColumnAttr* attrCache;
    // After a parameter array run as a batch failed: each row's outcome as
    // jps_executeBatch gives it (owned); the front end reads it through
    // get-info to settle every row at once.
    int32_t* arrayOutcome;
    // The batch writer's storage, kept for the next execution of an array
    // (owned; agent_params.cpp).
    struct BatchBlock* batchBlock;
    // A failure a block fetch met after it had read some rows: those rows
    // went out, and the failure with its records comes with the next fetch.
    ErrRecord* heldRecords;  // owned
    Status heldStatus;
    int32_t arrayOutcomeCount;
    int32_t utfMode;
    int32_t rowCount;
    int32_t arrayRowsAffected;  // kAgentInfoArrayRowsAffected of the last execution
    int32_t fetched;
    int32_t maxRows;
    // Catalog post-processing, reset with the result.
    int32_t redirectColumn;  // -1 none
    int32_t catalogKind;     // 0 none
    int32_t columnCap;       // -1 none
    int32_t ordinal;
    int32_t paramsDescribed;
    // Statement options kept by set-option and read back by get-info
    // (SQL_MAX_LENGTH is the shared record's).
    int32_t noScan;  // SQL_NOSCAN, 0 or 1
    // SQL_QUERY_TIMEOUT as last set: a timeout set before there is a JDBC
    // statement applies to every JDBC statement created afterwards.
    int32_t queryTimeout;
    // Changes with every new set of column descriptions (kAgentInfoColumnsSerial).
    uint32_t columnsSerial;
    // Preprocessing results besides the shared record's (its sqlText is the
    // text JDBC gets; the marker-numbered text is not kept).
    uint16_t prepField;
    uint16_t markerCount;
    uint16_t kind;  // SqlKind
    int16_t columnCount;
    int16_t paramCount;
    int16_t resultCount;
    int16_t paramDescCount;
    int16_t attrCacheCount;
    int16_t requestedType;  // catalog post-processing, 0 none
    // Set by the getters that return objects: a null return already says the
    // value was NULL, so the fetch needs no wasNull call after them.
    uint8_t objectRead;
    uint8_t objectNull;
    // Set by the fetch when it kept a CLOB or BLOB back (jdbc_lob.h).
    uint8_t objectHeld;
    // Set while a JDBC execution that SQLCancel may stop runs, and when a
    // cancel was sent during it (guarded by the cancel lock of the wrappers).
    uint8_t executing;
    uint8_t cancelSent;
    // The application asked for the cursor's name: a positioned statement
    // may name this statement's cursor from now on.
    uint8_t cursorNameAsked;
    // Set by the binding of a row when it gave a data-at-execution value
    // kept on disk (util/spool.h) to JDBC as a stream; spoolsWhole makes the
    // binding read such values whole instead (agent_exec.cpp says when).
    uint8_t spoolStreamed;
    uint8_t spoolsWhole;
    // Set once parameter values went to the JDBC statement (a row bound,
    // the batch writer); until then the reset's clearParameters would clear
    // nothing before its close.
    uint8_t valuesSent;
    // The result's metadata is describedMeta, which holds the one reference
    // to it (resultMeta holds none).
    uint8_t resultMetaDescribed;
    // Whether `statement` is a java.sql.PreparedStatement: 0 not asked yet,
    // 1 it is, 2 it is not. Asked once per statement object (the setters
    // and the execution call its methods by their known IDs); cleared
    // wherever `statement` gets another object.
    uint8_t statementPrepared;
};
