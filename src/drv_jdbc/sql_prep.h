// SQL preprocessing before a statement is prepared: classification, marker
// counting, procedure-call escapes and the marker-numbered copy of the text.
// JDBC receives `text` (escape clauses are left to the JDBC driver; only
// empty function escapes are rewritten as "null").
#pragma once
#include <cstdint>
#include <string>

#include "agent_api/agent_codes.h"
#include "util/status.h"

// The kinds and flags it stores: agent_api/agent_codes.h.
struct SqlPrep {
    char* text;              // owned: from the first non-blank character; sent to JDBC
    std::string markerText;  // markers written ":1", ":2", ...
    uint16_t field;          // cleared by preprocessing
    uint16_t markerCount;
    uint16_t kind;   // SqlKind
    uint16_t flags;  // SqlPrepFlags
};

// Fills the record (its previous `text` is not freed). Ok, Syntax (68) when
// an escape clause is left open or nested too deep, NoMemory (16); the texts
// are stored in every case but NoMemory.
Status preprocessSql(SqlPrep* rec, const char* sql);
void sqlPrepFree(SqlPrep* rec);

// The scanner: marker text of `text` appended to `out`. With a record its
// flags, field, kind and marker count are cleared first and the count is
// stored at the end. `counter` numbers markers across nested scans.
Status scanSqlEscapes(std::string& out, const char* text, SqlPrep* rec, int* counter);
// The text of one closed outermost escape clause turned into marker text.
void escapeBody(std::string& out, const std::string& body, bool vendor, SqlPrep* rec, int* counter);
// Overwrites every empty function escape ({fn ()}, {fn null}, {fn (null)})
// in place by "null" and blanks, so the text keeps its length.
void rewriteEmptyFnEscapes(char* text);
