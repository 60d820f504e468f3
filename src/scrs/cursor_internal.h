// What the cursor library's hooks share: agent statements and connections
// resolved through the services the agent registered, the table of the layer below, and the hand-over of the
// auxiliary statements' diagnostics.
#pragma once
#include "scrs/cursor_lib.h"
#include "scrs/scroll_state.h"

struct AgentStmtRecord;
struct ErrList;

// The agent statement behind a handle, or NULL.
AgentStmtRecord* scs_p_Stmt(AgentHandle h);
// The diagnostic list of the agent connection behind a handle, or NULL.
ErrList* scs_p_ConnErrors(AgentHandle h);
// The table below a statement's cursor state; the installation's saved table
// for a state that was never given its own record.
const AgentOpTable* scs_p_BelowOps(const ScrollState* ss);
// Appends the error records of both auxiliary statements to the statement's
// own list, leaving theirs empty. Absent or unknown auxiliary handles are skipped.
void scs_p_CollectAuxErrors(AgentStmtRecord* s);
// Frees rows and a column list that were handed to this layer when no layer
// below takes them.
void scs_p_DropHandedRows(RowBuffer* rows, uint16_t* columns);
