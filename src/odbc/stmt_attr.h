// Statement options (ODBC 2: SQLSetStmtOption, SQLGetStmtOption) and
// statement attributes (ODBC 3: SQLSetStmtAttr, SQLGetStmtAttr).
//
// The options are the base layer: each is kept in the statement record, in its
// scroll state, or negotiated with the agent (statement info codes
// kStmtIntOption | option). The attributes map onto those options, onto header
// fields of the statement's descriptors (so the fetch and execute paths read
// one place whichever call set them), or onto pointers kept in the statement.
#pragma once
#include "odbc/dispatch.h"

// Whether a value is one the option can take at all (cursor type, concurrency,
// simulate-cursor, retrieve-data, use-bookmarks); others are refused with
// HY024 before anything is stored or sent.
bool StmtOptionValueValid(int option, uint64_t value);

SQLRETURN StmtSetOption(StmtRec* stmt, int option, uint64_t value);
// Writes at the option's ODBC 2 width (32 bits, or 64 for the sizes and row
// counts); a NULL value pointer writes nothing.
SQLRETURN StmtGetOption(StmtRec* stmt, int option, void* value);
SQLRETURN StmtSetAttr(StmtRec* stmt, int attribute, SQLPOINTER value, SQLINTEGER length, char mode);

SQLRETURN OpSetStmtOption(StmtRec* s, SQLUSMALLINT option, SQLULEN value);
SQLRETURN OpGetStmtOption(StmtRec* s, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN OpSetStmtAttr(StmtRec* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, char mode);
SQLRETURN OpGetStmtAttr(StmtRec* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* outLength);
