// Whether a statement is a query, decided once. The agent decides at the
// prepare, from what the prepare learned: a statement that has result
// columns is a query however its text begins (a procedure call stays a
// call); it answers that under kAgentInfoStatementKind, and every layer over
// it asks that answer. Text that has no prepare behind it (before one, or run
// without one) is read by SqlKindOfText, the one reading of a statement's
// first word.
#pragma once
#include "agent_api/agent_codes.h"
#include "agent_api/agent_ops.h"

// The kind the text says: its first word after blanks, comments and opening
// parentheses. SELECT, VALUES and WITH begin a query; INSERT, UPDATE and
// DELETE change rows; anything else (a brace, a vendor clause mark, no text)
// is SQL_KIND_OTHER.
SqlKind SqlKindOfText(const char* text);

// The kind of the statement prepared on `stmt` as the agent answers it; the
// kind `text` says when nothing below answers.
SqlKind StatementKindOf(const AgentOpTable* ops, AgentHandle stmt, const char* text);
