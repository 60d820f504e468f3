// Catalog front ends (SQLTables, SQLColumns, SQLStatistics,
// SQLSpecialColumns, SQLPrimaryKeys, SQLForeignKeys, SQLProcedures,
// SQLProcedureColumns, SQLTablePrivileges, SQLColumnPrivileges) and the
// cursor-name calls. Each catalog call copies its name arguments and hands
// them to the catalog operation of the statement's agent table; no argument
// ever becomes SQL text here.
#pragma once
#include "odbc/dispatch.h"

// The table-type list in its normal form: comma-separated single-quoted
// items without blanks ("TABLE, VIEW" -> "'TABLE','VIEW'"); a list that
// begins with "%" becomes "%", an empty list stays empty. *out is a new
// string (NULL for an absent list); 16 when memory runs out.
Status QuoteTableTypes(const char* list, char** out);
// 1-based position of `item` in a normalised list (ASCII case ignored), 0
// when it is not there or either argument is absent.
int FindTableType(const char* list, const char* item);

SQLRETURN OpTables(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                   SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength, const char* typesIn,
                   SQLSMALLINT typesLen);
SQLRETURN OpColumns(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                    SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength, const char* column,
                    SQLSMALLINT columnLength);
SQLRETURN OpStatistics(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                       SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength,
                       SQLUSMALLINT unique, SQLUSMALLINT accuracy);
SQLRETURN OpSpecialColumns(StmtRec* s, SQLUSMALLINT identifierType, const char* catalog,
                           SQLSMALLINT catalogLength, const char* schema, SQLSMALLINT schemaLength,
                           const char* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                           SQLUSMALLINT nullable);
SQLRETURN OpPrimaryKeys(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                        SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength);
SQLRETURN OpForeignKeys(StmtRec* s, const char* pkCatalog, SQLSMALLINT pkCatalogLength, const char* pkSchema,
                        SQLSMALLINT pkSchemaLength, const char* pkTable, SQLSMALLINT pkTableLength,
                        const char* fkCatalog, SQLSMALLINT fkCatalogLength, const char* fkSchema,
                        SQLSMALLINT fkSchemaLength, const char* fkTable, SQLSMALLINT fkTableLength);
SQLRETURN OpProcedures(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                       SQLSMALLINT schemaLength, const char* procedure, SQLSMALLINT procedureLength);
SQLRETURN OpProcedureColumns(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                             SQLSMALLINT schemaLength, const char* procedure, SQLSMALLINT procedureLength,
                             const char* column, SQLSMALLINT columnLength);
SQLRETURN OpTablePrivileges(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                            SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength);
SQLRETURN OpColumnPrivileges(StmtRec* s, const char* catalog, SQLSMALLINT catalogLength, const char* schema,
                             SQLSMALLINT schemaLength, const char* table, SQLSMALLINT tableLength,
                             const char* column, SQLSMALLINT columnLength);
SQLRETURN OpGetCursorName(StmtRec* s, char* buf, SQLSMALLINT max, SQLSMALLINT* outLen);
SQLRETURN OpSetCursorName(StmtRec* s, const char* name, SQLSMALLINT len);
