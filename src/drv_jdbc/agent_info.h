// Get-info and set-option by composite code, the capability answers, the
// scalar-function and conversion masks, the cursor fallback chains and the
// type capability table.
//
// The codes and their composition: agent_api/agent_codes.h.
//
// Answers of DRV_GetInfo:
//   kind 1: the text is copied into `value` with at most bufLen - 1 bytes
//           (whole characters) and a terminator; *outLen receives the bytes
//           copied. Truncation is not reported. A code that sets no text
//           answers the empty text.
//   kind 2: the 32-bit integer is stored in `value` (which must hold 4 bytes;
//           a bufLen of 1 to 3 is refused with 21) and *outLen is 4. A code
//           that sets no integer answers 0.
// Statuses: 0; 1 (IM001) for a code or kind that is not answered; 21 for a
// handle not found in the table of the code's level; 15 when the thread has
// no JNI environment; or the status of a failed JDBC call, whose diagnostic
// is on the handle's list.
//
// DRV_SetInfo takes the place of a 32-bit integer, or of a NUL-terminated
// text for the current-catalog codes. It returns 0, 75 (01S02) when it
// stored a substitute for the value (the caller's value is never written:
// the caller reads the stored value back through DRV_GetInfo),
// 43 (S1C00) for a code or value it cannot take, 21 for an unknown handle or
// a bad value of option 1050 (kStmtOptCompareColumns), 15 without a JNI environment, or the status of
// a failed JDBC call.
#pragma once
#include <cstdint>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_ops.h"
#include "drv_jdbc/jdbc_records.h"
#include "util/status.h"

struct HashTable;

Status DRV_GetInfo(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen);
Status DRV_SetInfo(AgentHandle h, uint32_t infoCode, const void* value);
// Request type 1 hands out TypeCapTable; any other type gives 43.
Status DRV_GetOpTable(AgentHandle conn, OpTableRequest* req);

// ---- the scalar-function names (65 rows) and the connection's index of them

struct ScalarFnRow {
    const char* name;
    uint32_t bit;     // the ODBC SQL_FN_* bit of the same name (USER: USERNAME's)
    int32_t fnClass;  // 1 numeric, 2 string, 3 system, 4 time and date
};
constexpr int kScalarFnCount = 65;
extern const ScalarFnRow kScalarFnTable[kScalarFnCount];

// A new 65-bucket index from each name to its row number + 1 (16 when memory
// runs out; *out is then NULL). BuildScalarIndex(HashTable**) is declared
// with the connection operations that call it.

// The OR of the bits of the names in a comma-separated list that the index
// knows and whose class is fnClass. Blanks after a comma are skipped; blanks
// before one stay part of the name (which then is not found). Names compare
// after upper-casing (ASCII).
uint32_t scalarFnMask(const HashTable* index, const char* list, int32_t fnClass);

// ---- capability answers

// The mask behind kInfoCapsMask (0x349F, with 0x100 when NOAC is off);
// marks the connection as having asked.
uint32_t agentCapsMask(JdbcConn* conn);
// SQL_CVT_* mask of the conversions DatabaseMetaData.supportsConvert allows
// from sqlType; stops at the first failed call with its status and mask 0.
Status convertMask(JdbcConn* conn, int32_t sqlType, uint32_t* mask);
// SQL_SCROLL_OPTIONS: 17 (forward-only and static) when the connection's
// DYN_CURS_SENSITIVITY is DISABLED, else 31.
int32_t scrollOptionsMask(const JdbcConn* conn);

// ---- cursor fallback chains

// Moves a cursor type (option 6) or concurrency (option 7) request along its
// chain to the first value the connection's capability mask allows: 0 (kept),
// 75 (replaced in *value) or 43 (nothing allowed; *value unchanged). Other
// options, and a mask that cannot be read, keep the value.
Status applyFallback(JdbcStmt* stmt, int32_t option, int32_t* value);

// ---- the type capability table

constexpr int kTypeCapRows = 9;
extern const TypeCapRow TypeCapTable[kTypeCapRows];

// ---- the build

// 1 in the Unicode build (the library exports the wide entry points), else
// 0. The ANSI build answers neither the UTF flag nor the two codes beside it.
int agentUnicodeBuild();
// Tests run outside either library: they choose the build (-1 detects again).
void agentSetUnicodeBuild(int unicode);
