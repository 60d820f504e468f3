// The agent's connections and statement handles: connect, disconnect,
// commit, rollback, statement allocation and release, and the list of the
// database's type names that column attributes report.
#pragma once
#include <string>

#include "agent_api/agent_ops.h"
#include "drv_jdbc/jdbc_records.h"

Status DRV_Connect(AgentHandle env, ConnectRequest* req, AgentHandle* outConn);
Status DRV_Disconnect(AgentHandle conn);
Status DRV_CloseDatabase(AgentHandle conn);
Status DRV_Commit(AgentHandle conn);
Status DRV_Rollback(AgentHandle conn);
Status DRV_AllocStmt(AgentHandle conn, AgentHandle* outStmt);
Status DRV_FreeStmt(AgentHandle stmt);

// The two levels of statement clean-up: the open result, then everything
// the statement holds.
void stmtCloseResult(JdbcStmt* stmt);
void stmtReset(JdbcStmt* stmt);
// Forgets the failure a block fetch kept for the next fetch (stmtCloseResult does too).
void stmtDropHeldFailure(JdbcStmt* stmt);

// Type names and literal affixes by SQL type. sharedTypeNames reads them
// with the first connection to a data source and hands every later
// connection to it the same table, which lives as long as the process.
// The texts are kept whole, however long the database makes them.
struct TypeNameEntry {
    std::string name;
    std::string prefix;
    std::string suffix;
};
// hash_walk callback releasing a type-name table's entries.
void freeTypeNameEntry(void* value, const void* key, void* user);
HashTable* getTypeNameList(AgentHandle conn);
HashTable* sharedTypeNames(const JdbcConn* conn, AgentHandle handle);
const char* typeNameOf(HashTable* list, int sqlType);
const char* typeLiteralOf(HashTable* list, int sqlType, int suffix);

// The fixed data-source class list, with "." written as "/".
constexpr const char kDataSourceClasses[] = "{com.ibm.db2.jcc.DB2DataSource;com.ibm.db2.jcc.DB2XADataSource}";

// Services of the agent that other parts of it provide: the scalar-function
// index, the initial-SQL run and the reading of type-information rows.
Status BuildScalarIndex(HashTable** out);
void RunConnInitialSql(JdbcConn* conn, jobject connection);
void ReadTypeNameRows(AgentHandle stmt, HashTable* list);

// The agent's own operation table (before any layer hooks it).

// Looks an agent record up; nullptr when the handle is not of that table.
JdbcConn* AgentConn(AgentHandle h);
JdbcStmt* AgentStmt(AgentHandle h);
