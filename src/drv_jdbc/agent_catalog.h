// The agent's catalog operations (operation slots 25 to 35): one
// DatabaseMetaData call each, whose ResultSet becomes the statement's result,
// described in the ODBC shape of the catalog function rather than as JDBC
// reports it. The fetch (agent_exec.cpp) applies the per-kind row fix-ups
// that the settings written here ask for.
#pragma once
#include "agent_api/agent_ops.h"
#include "drv_jdbc/jdbc_records.h"

Status DRV_DDColumnPrivileges(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDColumns(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDForeignKeys(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDPrimaryKeys(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDProcedureColumns(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDProcedures(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDSpecialColumns(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDStatistics(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDTablePrivileges(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDTables(AgentHandle stmt, const CatalogArgs* args);
Status DRV_DDGetTypeInfo(AgentHandle stmt, int16_t sqlType);

// Catalog kinds: which ODBC result shape a statement's result has.
enum CatalogKind : int32_t {
    CK_NONE = 0,
    CK_TYPE_INFO = 1,
    CK_PROCEDURE_COLUMNS = 2,
    CK_TABLES = 3,
    CK_STATISTICS = 4,
    CK_PROCEDURES = 5,
    CK_COLUMNS = 6,
    CK_SPECIAL_COLUMNS = 7,
    CK_PRIMARY_KEYS = 8,
    CK_FOREIGN_KEYS = 9,
    CK_TABLE_PRIVILEGES = 10,
    CK_COLUMN_PRIVILEGES = 11,
};

// The special requests of SQLTables, from catalog, schema, table name and
// type list (absent counts as empty): bit 1 every catalog, 2 every schema,
// 8 every table type; 0 (or 4 alone) an ordinary table request.
int catTablesPattern(const char* catalog, const char* schema, const char* table, const char* types);

// True when DatabaseMetaData says the database uses catalogs nowhere; asked
// once per connection (a failed question counts as "has catalogs" and is
// asked again next time).
bool catNoCatalogs(JdbcConn* conn);
// The catalog-name columns (TABLE_CAT and the like) of a catalog kind's
// rows, as a mask of 0-based column numbers.
uint32_t catCatalogNameColumns(int kind);

// The result of every catalog operation: takes over the local ResultSet `rs`
// (deleted here), keeps its metadata and builds the ODBC column descriptions
// for `kind`. On failure the statement keeps no result.
Status catBuildResult(JdbcStmt* stmt, int kind, jobject rs);

// The eleven builders: the statement's result description for a JDBC result
// of `jdbcColumns` columns; 0 or 16.
Status catDescTypeInfo(JdbcStmt* stmt, int jdbcColumns);
Status catDescProcColumns(JdbcStmt* stmt, int jdbcColumns);
Status catDescTables(JdbcStmt* stmt, int jdbcColumns);
Status catDescStatistics(JdbcStmt* stmt, int jdbcColumns);
Status catDescProcedures(JdbcStmt* stmt, int jdbcColumns);
Status catDescColumns(JdbcStmt* stmt, int jdbcColumns);
Status catDescSpecialColumns(JdbcStmt* stmt, int jdbcColumns);
Status catDescPrimaryKeys(JdbcStmt* stmt, int jdbcColumns);
Status catDescForeignKeys(JdbcStmt* stmt, int jdbcColumns);
Status catDescTablePrivileges(JdbcStmt* stmt, int jdbcColumns);
Status catDescColumnPrivileges(JdbcStmt* stmt, int jdbcColumns);
