// One C operation per java.sql.DatabaseMetaData method the agent calls.
//
// Get-info asks its questions by method name (string, boolean and int
// getters), so that its answer table can name the method it wants. The
// catalog calls turn the driver's NUL-terminated arguments into Java
// strings or nulls, each argument by its own rule, and hand back the
// ResultSet as a local reference that the caller keeps.
//
// Every wrapper returns 0 or an error-table row with the Java diagnostic
// already on the receiver's list. Argument conversions that fail give 15.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/jdbc_records.h"
#include "util/status.h"

// By-name getters: any argument-less method of the given name and result.
// jdbmd_callString copies at most size - 1 bytes (whole characters) and a
// terminator; a null string gives the empty text. There is no truncation
// status.
Status jdbmd_callString(JdbcConn* conn, jobject metaData, const char* method, char* buffer, int32_t size);
Status jdbmd_callBoolean(JdbcConn* conn, jobject metaData, const char* method, uint8_t* out);
Status jdbmd_callInt(JdbcConn* conn, jobject metaData, const char* method, int32_t* out);
Status jdbmd_supportsConvert(JdbcConn* conn, jobject metaData, int32_t fromType, int32_t toType,
                             uint8_t* out);
Status jdbmd_supportsTransactionIsolationLevel(JdbcConn* conn, jobject metaData, int32_t level, uint8_t* out);

// Turns a comma-separated table-type list into a String[] (NULL for an
// empty list: every type). The list is cut in place; a token loses one
// enclosing quote (single or double) at either end; blanks are kept.
Status jdbmd_newStringArray(JdbcStmt* stmt, char* list, jobjectArray* out);

// Catalog calls. The type list of getTables is not changed (it is copied).
Status jdbmd_getTables(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                       const char* tablePattern, const char* types, jobject* out);
Status jdbmd_getCatalogs(JdbcStmt* stmt, jobject metaData, jobject* out);
Status jdbmd_getSchemas(JdbcStmt* stmt, jobject metaData, jobject* out);
Status jdbmd_getTableTypes(JdbcStmt* stmt, jobject metaData, jobject* out);
Status jdbmd_getColumns(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                        const char* tablePattern, const char* columnPattern, jobject* out);
Status jdbmd_getProcedureColumns(JdbcStmt* stmt, jobject metaData, const char* catalog,
                                 const char* schemaPattern, const char* procedurePattern,
                                 const char* columnPattern, jobject* out);
Status jdbmd_getProcedures(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schemaPattern,
                           const char* procedurePattern, jobject* out);
Status jdbmd_getTablePrivileges(JdbcStmt* stmt, jobject metaData, const char* catalog,
                                const char* schemaPattern, const char* tablePattern, jobject* out);
Status jdbmd_getColumnPrivileges(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                                 const char* table, const char* columnPattern, jobject* out);
// unique and approximate: the low 8 bits are the booleans.
Status jdbmd_getIndexInfo(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                          const char* table, int32_t unique, int32_t approximate, jobject* out);
Status jdbmd_getPrimaryKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                            const char* table, jobject* out);
Status jdbmd_getVersionColumns(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                               const char* table, jobject* out);
// nullable: the low 8 bits are the boolean.
Status jdbmd_getBestRowIdentifier(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                                  const char* table, int32_t scope, int32_t nullable, jobject* out);
Status jdbmd_getTypeInfo(JdbcStmt* stmt, jobject metaData, jobject* out);
Status jdbmd_getCrossReference(JdbcStmt* stmt, jobject metaData, const char* primaryCatalog,
                               const char* primarySchema, const char* primaryTable,
                               const char* foreignCatalog, const char* foreignSchema,
                               const char* foreignTable, jobject* out);
Status jdbmd_getImportedKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                             const char* table, jobject* out);
Status jdbmd_getExportedKeys(JdbcStmt* stmt, jobject metaData, const char* catalog, const char* schema,
                             const char* table, jobject* out);
