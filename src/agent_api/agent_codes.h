// The agent's vocabulary: the composite codes the GetInfo and SetInfo
// operations take, the driver's own statement options, the kinds of a
// registration record and the facts the prepare learns about a statement.
// Every layer that asks the agent, or answers in its place, names them from
// here.
//
// InfoCode = level << 28 | kind << 24 | class << 16 | number
//   level  1 environment, 2 connection, 3 statement (the handle's table)
//   kind   1 text, 2 32-bit integer: the kind, not the number, chooses the
//          form of the answer
//   class  1 internal capability flags and counters, 3 connection and
//          statement options, 4 SQLGetInfo information types
//   number the option number (class 3) or the information type (class 4)
#pragma once
#include <cstdint>

constexpr uint32_t MakeInfoCode(uint32_t level, uint32_t kind, uint32_t cls, uint32_t number) {
    return level << 28 | kind << 24 | cls << 16 | (number & 0xFFFF);
}
constexpr uint32_t InfoLevel(uint32_t code) {
    return code >> 28;
}
constexpr uint32_t InfoKind(uint32_t code) {
    return (code >> 24) & 0xF;
}
constexpr uint32_t InfoClass(uint32_t code) {
    return (code >> 16) & 0xFF;
}
constexpr uint32_t InfoNumber(uint32_t code) {
    return code & 0xFFFF;
}

constexpr uint32_t kInfoLevelEnv = 1;
constexpr uint32_t kInfoLevelConn = 2;
constexpr uint32_t kInfoLevelStmt = 3;
constexpr int kInfoKindText = 1;
constexpr int kInfoKindInt = 2;
constexpr uint32_t kInfoClassInternal = 1;
constexpr uint32_t kInfoClassOption = 3;
constexpr uint32_t kInfoClassGetInfo = 4;

// Bases: OR in the option number or the SQLGetInfo information type.
constexpr uint32_t kConnIntOption = MakeInfoCode(kInfoLevelConn, kInfoKindInt, kInfoClassOption, 0);
constexpr uint32_t kConnTextOption = MakeInfoCode(kInfoLevelConn, kInfoKindText, kInfoClassOption, 0);
constexpr uint32_t kStmtIntOption = MakeInfoCode(kInfoLevelStmt, kInfoKindInt, kInfoClassOption, 0);
constexpr uint32_t kStmtTextOption = MakeInfoCode(kInfoLevelStmt, kInfoKindText, kInfoClassOption, 0);
constexpr uint32_t kGetInfoInt = MakeInfoCode(kInfoLevelConn, kInfoKindInt, kInfoClassGetInfo, 0);
constexpr uint32_t kGetInfoText = MakeInfoCode(kInfoLevelConn, kInfoKindText, kInfoClassGetInfo, 0);

// The environment's one answer: the agent's name ("jdbc").
constexpr uint32_t kInfoAgentName = MakeInfoCode(kInfoLevelEnv, kInfoKindText, kInfoClassInternal, 0);

// ---- connection, class 1: what the agent offers and switches it takes

constexpr uint32_t ConnInternal(uint32_t number, int kind = kInfoKindInt) {
    return MakeInfoCode(kInfoLevelConn, static_cast<uint32_t>(kind), kInfoClassInternal, number);
}
constexpr uint32_t kInfoAgentFlags = ConnInternal(0x01);         // the agent's fixed flag word
constexpr uint32_t kInfoNeedBind = ConnInternal(0x02);           // parameter descriptions go down again
constexpr uint32_t kInfoMoreResults = ConnInternal(0x03);        // several results per statement
constexpr uint32_t kInfoParamOp = ConnInternal(0x04);            // parameter operations; key predicates
constexpr uint32_t kInfoProcOutDeferFetch = ConnInternal(0x05);  // output parameters after the results
constexpr uint32_t kInfoScrollCursors = ConnInternal(0x06);      // scrollable cursors
constexpr uint32_t kInfoNoForUpdate = ConnInternal(0x07);        // lock rows without adding FOR UPDATE
constexpr uint32_t kInfoDynMixCursors =
    ConnInternal(0x08);  // dynamic and mixed cursors; marks the caller as asking
constexpr uint32_t kInfoMaxParams = ConnInternal(0x09);     // markers one statement may carry
constexpr uint32_t kInfoV2DataAtExec = ConnInternal(0x0A);  // data at execution the ODBC 2 way
constexpr uint32_t kInfoRowVersions = ConnInternal(0x0B);   // the row-version table is on
constexpr uint32_t kInfoOdbcVersion = ConnInternal(0x0C);   // set only: the application's ODBC version
constexpr uint32_t kInfoCatalogText = ConnInternal(0x0D, kInfoKindText);  // the current catalog
constexpr uint32_t kInfoExecute2 = ConnInternal(0x0E);                    // execute with a result description
constexpr uint32_t kInfoAgentOption5 = ConnInternal(0x0F);  // set only: the connect record's fifth option
constexpr uint32_t kInfoCapabilityText = ConnInternal(0x10, kInfoKindText);  // the cursor library's summary
constexpr uint32_t kInfoCapsMask = ConnInternal(0x11);                       // the capability mask
constexpr uint32_t kInfoCapabilityPrelude = ConnInternal(0x12);  // asked before the summary; answer unused
constexpr uint32_t kInfoWideData = ConnInternal(0x13);           // the agent takes wide text
constexpr uint32_t kInfoCapabilityFlag8 = ConnInternal(0x14);    // eighth flag of the summary
constexpr uint32_t kInfoCapabilityFlag9 = ConnInternal(0x15);    // ninth flag of the summary
constexpr uint32_t kInfoEmulateMultiStmt = ConnInternal(0x16);   // set only: the statement mark
constexpr uint32_t kInfoKeepWorker = ConnInternal(0x17);         // keep an XA connection's worker
constexpr uint32_t kInfoTerminateOnStop = ConnInternal(0x18);    // end the worker when the connection stops

// Get-info code of a connection: the schema in which the database resolves
// an unqualified name at this moment (text; "" when the agent cannot tell).
// Asked anew at each cursor open: SET SCHEMA may have changed it.
constexpr uint32_t kAgentInfoCurrentSchema = ConnInternal(0x21, kInfoKindText);

// ---- connection, class 3: the numbers under which the connection options
// reach the agent: SQL_AUTOCOMMIT as 0, SQL_ACCESS_MODE as 1, the others as
// themselves.

constexpr uint32_t kConnOptAutocommit = 0x00;
constexpr uint32_t kConnOptAccessMode = 0x01;
constexpr uint32_t kConnOptTxnIsolation = 0x6C;      // SQL_TXN_ISOLATION
constexpr uint32_t kConnOptCatalog = 0x6D;           // SQL_CURRENT_QUALIFIER (text)
constexpr uint32_t kConnOptConnectionTimeout = 113;  // SQL_ATTR_CONNECTION_TIMEOUT, in seconds
constexpr uint32_t kConnOptFailover = 0x500;         // a failover callback is present
constexpr uint32_t kConnOptConnectionDead = 1209;    // SQL_ATTR_CONNECTION_DEAD
constexpr uint32_t kInfoAutocommit = kConnIntOption | kConnOptAutocommit;
constexpr uint32_t kInfoAccessMode = kConnIntOption | kConnOptAccessMode;
constexpr uint32_t kInfoIsolation = kConnIntOption | kConnOptTxnIsolation;
constexpr uint32_t kInfoCatalogOption = kConnTextOption | kConnOptCatalog;
constexpr uint32_t kInfoConnectionTimeout = kConnIntOption | kConnOptConnectionTimeout;
constexpr uint32_t kInfoFailover = kConnIntOption | kConnOptFailover;

// ---- statement, class 1: what a statement's last execution left

// Affected rows of INSERT, UPDATE and DELETE (-1 for any other statement).
constexpr uint32_t kInfoRowCount = MakeInfoCode(kInfoLevelStmt, kInfoKindInt, kInfoClassInternal, 0);

// A number that changes whenever the agent describes its result columns
// anew (0 while it has described none). Column descriptions the front end
// read under the same number still hold.
constexpr uint32_t kAgentInfoColumnsSerial =
    MakeInfoCode(kInfoLevelStmt, kInfoKindInt, kInfoClassInternal, 2);

// After it ran a parameter array, whether or not a row failed, the total of
// the rows affected by the rows that ran (the row count alone names the
// first failed row after a failure).
constexpr uint32_t kAgentInfoArrayRowsAffected =
    MakeInfoCode(kInfoLevelStmt, kInfoKindInt, kInfoClassInternal, 3);

// The statement's kind (SqlKind) as its prepare decided it: SQL_KIND_SELECT
// for any statement with result columns however its text begins, so VALUES,
// WITH and a query after a comment are queries; SQL_KIND_NONE before a
// prepare. agent_api/statement_kind.h asks it.
constexpr uint32_t kAgentInfoStatementKind =
    MakeInfoCode(kInfoLevelStmt, kInfoKindInt, kInfoClassInternal, 4);

// After a parameter array failed, one int32_t per row sent (the buffer's
// size says how many): -1 the row did not run, 0 it ran, n > 0 it failed and
// n of the statement's diagnostic records, in row order, are its own,
// kAgentRowRolledBack it ran and the database rolled it back with the
// transaction a later row ended. Not answered when the agent knows no more
// than its row count (the first failed row) tells.
constexpr uint32_t kAgentInfoArrayOutcome = 0x33010001;
constexpr int32_t kAgentRowRolledBack = -3;

// One int32_t per diagnostic record the statement holds, in order, up to
// what the buffer holds: the 1-based row of the last rowset the record
// belongs to, 0 for a record tied to no row. *outLen is the bytes written.
// Asked before the records are taken.
constexpr uint32_t kAgentInfoRecordRows = 0x33010003;

// ---- statement, class 3: the statement options the agent keeps, as
// kStmtIntOption | number (the ODBC attribute numbers, and the driver's own)

constexpr uint32_t kInfoCursorType = kStmtIntOption | 6;   // SQL_CURSOR_TYPE
constexpr uint32_t kInfoConcurrency = kStmtIntOption | 7;  // SQL_CONCURRENCY
constexpr uint32_t kInfoKeysetSize = kStmtIntOption | 8;   // SQL_KEYSET_SIZE
constexpr uint32_t kInfoRowsetSize = kStmtIntOption | 9;   // SQL_ROWSET_SIZE
constexpr uint32_t kInfoAutoIpd = kStmtIntOption | 15;     // SQL_ATTR_ENABLE_AUTO_IPD

// The driver's own statement attributes.
// 1049: the JDBC statement's serial number (read only).
constexpr int32_t kStmtOptSerial = 1049;
// 1050: which columns stand for a row in positioned writes and in values
// concurrency: 1 the tables' columns, 2 the select list (a static cursor
// then also keeps the rows it wrote).
constexpr int32_t kStmtOptCompareColumns = 1050;
constexpr int32_t kCompareTableColumns = 1;
constexpr int32_t kCompareSelectList = 2;
// 1052: a forward-only query learns its columns' base tables and names.
constexpr int32_t kStmtOptBaseColumns = 1052;
// 1054: as 1052, and the select list is written out with every key column.
constexpr int32_t kStmtOptKeyColumns = 1054;

// ---- what the prepare learned about a statement

// SQL_KIND_NONE: not classified (cleared, or a catalog result).
enum SqlKind : uint16_t { SQL_KIND_NONE = 0, SQL_KIND_SELECT = 1, SQL_KIND_DML = 2, SQL_KIND_OTHER = 3 };

enum SqlPrepFlags : uint16_t {
    SQLP_MARKERS = 0x2,  // a "?" stands outside every escape clause
    SQLP_CALL = 0x4,     // a procedure-call escape was found
    // FOR UPDATE stands outside every escape clause, quote and comment: a
    // positioned UPDATE or DELETE may name the cursor.
    SQLP_FOR_UPDATE = 0x8,
};

// ---- registration records (AgentRegistration::kind)

constexpr int32_t kAgentNone = 0;  // nothing registered
constexpr int32_t kAgentJdbc = 2;  // the JDBC agent
