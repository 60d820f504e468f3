#include "scrs/scroll_state.h"

#include <cstdlib>

Status scs_InitScrollState(ScrollState* ss, uint32_t agentStmt, uint32_t agentConn, AgentRegistration* binding,
                           void* owner) {
    ss->rowsetSize = 1;
    ss->keysetSize = 0;
    ss->rowCount = -1;
    ss->reqCursorType = ss->cursorType = 0;
    ss->reqConcurrency = ss->concurrency = 1;
    ss->useBookmarks = 0;
    ss->position = ss->savedPosition = 0;
    ss->agentStmt = agentStmt;
    ss->agentConn = agentConn;
    ss->binding = binding;
    ss->owner = owner;
    return Status::Ok;
}

Status scs_InitStmtScrollState(ScrollState* ss, uint32_t agentStmt, uint32_t agentConn, AgentRegistration* binding,
                               void* owner, const ScrollState* connDefaults) {
    Status st = scs_InitScrollState(ss, agentStmt, agentConn, binding, owner);
    if (Failed(st)) return st;
    scs_FreeRowStatus(ss);
    if (connDefaults != nullptr) {
        ss->rowsetSize = connDefaults->rowsetSize;
        ss->reqCursorType = ss->cursorType = connDefaults->reqCursorType;
        ss->keysetSize = connDefaults->keysetSize;
        ss->useBookmarks = connDefaults->useBookmarks;
        ss->reqConcurrency = ss->concurrency = connDefaults->reqConcurrency;
        ss->simulateCursor = connDefaults->simulateCursor;
        ss->retrieveData = connDefaults->retrieveData;
    }
    return Status::Ok;
}

Status scs_ResetPosition(ScrollState* ss) {
    ss->rowCount = -1;
    ss->position = 0;
    return Status::Ok;
}

// The row-status set is owned by the cursor library; until it allocates one
// there is nothing to release here.
void scs_FreeRowStatus(ScrollState* ss) { ss->rowStatus = nullptr; }

Status scs_SetCurRow(ScrollState* ss, int64_t position) {
    if (position == 0 || position == -3) {
        ss->position = ss->savedPosition = position;
        return Status::Ok;
    }
    if (position == -2) {
        ss->position = position;
        return Status::Ok;
    }
    if (position < 0 || (ss->rowCount >= 0 && position > ss->rowCount)) return StatusRow(39);
    ss->position = position;
    return Status::Ok;
}
