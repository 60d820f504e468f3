// Column descriptions: SQLDescribeCol, SQLColAttribute (ODBC 3 fields) and
// SQLColAttributes (ODBC 2 identifiers). All three read the statement's
// cached result-column descriptions, a few fields through its implementation
// row descriptor, and the extra per-column attributes the agent supplies.
#pragma once
#include "odbc/dispatch.h"

// The ODBC 2 identifiers, behind SQLColAttributes and most SQLColAttribute
// fields. Text goes out as 'A' bytes or 'W' UTF-16; buffer and string
// lengths count bytes.
SQLRETURN ColAttributesCore(StmtRec* stmt, int column, int identifier, SQLPOINTER buffer,
                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode);

// The name goes out as 'A' bytes or 'W' UTF-16, its buffer and length
// counted in the form's characters.
SQLRETURN OpDescribeCol(StmtRec* s, SQLUSMALLINT column, SQLPOINTER name, SQLSMALLINT nameMax,
                        SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                        SQLSMALLINT* digits, SQLSMALLINT* nullable, char mode);
SQLRETURN OpColAttribute(StmtRec* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER buffer,
                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode);
SQLRETURN OpColAttributes(StmtRec* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER buffer,
                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numeric, char mode);
