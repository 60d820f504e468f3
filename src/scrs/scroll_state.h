// Per-statement scroll settings and position, kept in the front end's
// connection (as statement defaults) and statement records and in every agent
// statement. The cursor library manages it.
#pragma once
#include <cstdint>

#include "util/status.h"

struct AgentRegistration;
struct Rowset;

struct ScrollState {
    int32_t rowsetSize;
    int32_t prevRowsetSize;
    int32_t keysetSize;
    int64_t rowCount;  // -1 unknown
    int64_t position;
    int64_t savedPosition;
    int32_t reqCursorType;  // 0 forward-only, 1 keyset-driven, 2 dynamic, 3 static
    int32_t cursorType;
    int32_t reqConcurrency;  // 1 read-only, 2 lock, 3 row versions, 4 values
    int32_t concurrency;
    int32_t simulateCursor;
    int32_t useBookmarks;
    int32_t retrieveData;
    int32_t drvOpt1050, drvOpt1052, drvOpt1054;
    uint32_t agentStmt;
    uint32_t agentConn;
    AgentRegistration* binding;
    void* owner;  // the owning statement record
    uint16_t flags;   // 0x1 rowset size set, 0x40 cursor type set, 0x100 keyset size set,
                      // 0x800 cursor options to send, 0x1000 base-column attributes from the cursor
    uint16_t flags2;  // 0x10 and 0x20 cleared when the rowset size changes
    Rowset* rowStatus;
};

Status scs_InitScrollState(ScrollState* ss, uint32_t agentStmt, uint32_t agentConn, AgentRegistration* binding,
                           void* owner);
Status scs_InitStmtScrollState(ScrollState* ss, uint32_t agentStmt, uint32_t agentConn, AgentRegistration* binding,
                               void* owner, const ScrollState* connDefaults);
Status scs_ResetPosition(ScrollState* ss);
void scs_FreeRowStatus(ScrollState* ss);
Status scs_SetCurRow(ScrollState* ss, int64_t position);
