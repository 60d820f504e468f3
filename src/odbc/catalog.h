// Catalog front ends (SQLTables, SQLColumns, SQLStatistics,
// SQLSpecialColumns, SQLPrimaryKeys, SQLForeignKeys, SQLProcedures,
// SQLProcedureColumns, SQLTablePrivileges, SQLColumnPrivileges) and the
// cursor-name calls. Each catalog call copies its name arguments and hands
// them to the catalog operation of the statement's agent table; no argument
// ever becomes SQL text here.
#pragma once
#include "odbc/dispatch.h"

// Connection option-word bits set from the IV and IA keywords.
inline constexpr uint32_t kConnIncludeViews = 0x100;
inline constexpr uint32_t kConnIncludeAll = 0x200;

// The table-type list in its normal form: comma-separated single-quoted
// items without blanks ("TABLE, VIEW" -> "'TABLE','VIEW'"); a list that
// begins with "%" becomes "%", an empty list stays empty. *out is a new
// string (NULL for an absent list); 16 when memory runs out.
Status QuoteTableTypes(const char* list, char** out);
// 1-based position of `item` in a normalised list (ASCII case ignored), 0
// when it is not there or either argument is absent.
int FindTableType(const char* list, const char* item);

SQLRETURN OpTables(void* rec, const ArgSlot* a);
SQLRETURN OpColumns(void* rec, const ArgSlot* a);
SQLRETURN OpStatistics(void* rec, const ArgSlot* a);
SQLRETURN OpSpecialColumns(void* rec, const ArgSlot* a);
SQLRETURN OpPrimaryKeys(void* rec, const ArgSlot* a);
SQLRETURN OpForeignKeys(void* rec, const ArgSlot* a);
SQLRETURN OpProcedures(void* rec, const ArgSlot* a);
SQLRETURN OpProcedureColumns(void* rec, const ArgSlot* a);
SQLRETURN OpTablePrivileges(void* rec, const ArgSlot* a);
SQLRETURN OpColumnPrivileges(void* rec, const ArgSlot* a);
SQLRETURN OpGetCursorName(void* rec, const ArgSlot* a);
SQLRETURN OpSetCursorName(void* rec, const ArgSlot* a);
