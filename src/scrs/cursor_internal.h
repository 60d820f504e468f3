// What the cursor library's hooks share: statement resolution in the agent's
// statement table, the table of the layer below, and the hand-over of the
// auxiliary statements' diagnostics.
#pragma once
#include "scrs/cursor_lib.h"
#include "scrs/scroll_state.h"

struct JdbcStmt;

// The agent statement behind a handle, or NULL.
JdbcStmt* scs_p_Stmt(AgentHandle h);
// The table below a statement's cursor state; the installation's saved table
// for a state that was never given its own record.
const AgentOpTable* scs_p_BelowOps(const ScrollState* ss);
// Appends the error records of both auxiliary statements to the statement's
// own list, leaving theirs empty. Absent or unknown auxiliary handles are skipped.
void scs_p_CollectAuxErrors(JdbcStmt* s);
// Frees rows and a column list that were handed to this layer when no layer
// below takes them.
void scs_p_DropHandedRows(RowBuffer* rows, uint16_t* columns);
