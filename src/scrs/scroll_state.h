// The cursor library's scroll fetch and position services over the scroll
// record that front-end and agent statements carry.
#pragma once
#include <cstdint>

#include "agent_api/scroll_record.h"
#include "util/status.h"

struct AgentRegistration;
struct Rowset;
struct ParamDesc;

// The front end's services that a scroll fetch on one of its statements
// needs. The front end registers them once; without them the scrolling-fetch
// slot is used whenever the table below offers it and agent errors stay
// pending for the caller to collect.
struct ScsOwnerServices {
    // Whether the owner's connection may use the scrolling-fetch slot.
    bool (*offersScrollFetch)(void* owner);
    // Moves the agent's pending errors into the owner's diagnostics, each
    // tied to the row of the rowset the agent names.
    void (*pullAgentErrors)(void* owner);
};
void scs_SetOwnerServices(const ScsOwnerServices* services);

Status scs_InitScrollState(ScrollSettings* ss, AgentHandle agentStmt, AgentHandle agentConn,
                           AgentRegistration* binding, void* owner);
Status scs_InitStmtScrollState(ScrollSettings* ss, AgentHandle agentStmt, AgentHandle agentConn,
                               AgentRegistration* binding, void* owner, const ScrollSettings* connDefaults);
Status scs_ResetPosition(ScrollSettings* ss);
void scs_FreeRowStatus(ScrollSettings* ss);
Status scs_SetCurRow(ScrollSettings* ss, int64_t position);

// Row statuses, rows counted from 1. No rowset or i <= 0: 5, respectively nothing.
int16_t scs_RowStatusGet(const Rowset* rowset, int32_t i);
void scs_RowStatusSet(Rowset* rowset, int32_t i, int16_t status);
// Whether a row of the rowset is in error (status 5).
bool scs_RowsetHasError(const Rowset* rowset);

Status scs_GetRowNumber(const ScrollSettings* ss, int32_t index, int64_t* out);

// Whether the cursor's rows are sought again as it moves (a dynamic cursor,
// or a keyset-driven one with a keyset smaller than its result), so that it
// meets rows added since the open; else the open fixed them.
inline bool scs_DynamicOrMixed(const ScrollSettings* ss) {
    return ss->cursorType == kScsDynamic || (ss->cursorType == kScsKeyset && ss->keysetSize > 0);
}
Status scs_GetBookmark(const ScrollSettings* ss, int32_t index, uint32_t* out);

// SQLGetInfo through a layer's table: integer answers into 4 bytes, text
// answers NUL-terminated. The short form asks the layer below the cursor
// library, as the front end does.
Status scs_GetInfo(const AgentRegistration* below, AgentHandle connHandle, uint16_t infoType, void* out,
                   int16_t outLength, int16_t* outUsed);
Status scs_GetInfo(AgentHandle connHandle, uint16_t infoType, void* out, int16_t outLength, int16_t* outUsed);

Status scs_FetchRowset(ScrollSettings* ss, uint16_t orientation, int64_t target, int32_t* rowsFetched);
Status scs_ScrollFetch(ScrollSettings* ss, uint16_t orientation, int64_t offset, uint32_t* rowsFetched);
// The rowset shown read again where it stands (SQLSetPos's refresh): its
// rows stay the rowset's, a row gone shows deleted. `row` is the one rowset
// row the application is shown again (0: all of them).
Status scs_ReadRowsetAgain(ScrollSettings* ss, int64_t row, uint32_t* rowsFetched);

// Verdicts of a scroll target.
enum : int {
    kScsTargetOpen = 0,      // not decided here (rows not counted, or below positions)
    kScsTargetBefore = 1,    // wholly before the first row
    kScsTargetOverlaps = 2,  // overlaps the start: becomes the first rowset
    kScsTargetInside = 3,
    kScsTargetPartial = 4,  // the last rowset, partly past the end
    kScsTargetPast = 5,     // past the end
};
int scs_p_ScrollTarget(uint16_t orientation, int64_t offset, int64_t start, int64_t rowCount, int32_t size,
                       int32_t step, int64_t* target);

// How a rowset is split into key-predicate statements of at most
// (maxParams - paramDescCount) markers each. 15 when not even one row's keys fit.
Status scs_p_KeyBlocks(const ScrollState* ss, int32_t keyColumns, int32_t* blocks, int32_t* lastBlockRows,
                       int32_t* rowsPerBlock);
