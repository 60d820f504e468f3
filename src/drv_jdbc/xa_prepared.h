// The branches a connection of this driver prepared (XA_OK) and nobody has
// decided yet, kept in files that every process of the user sees. A
// database may complete a prepared branch on its own (Derby's XA time-out
// runs from xa_start and rolls back a prepared branch too) and then
// forgets it; the record tells that heuristic outcome from a branch that
// never was or was decided, and keeps the branch known until xa_forget.
//
// Records live in $XDG_STATE_HOME/tarvex/xa-prepared (else
// ~/.local/state/tarvex/xa-prepared), one file a branch, named and keyed by
// a digest of the database's URL and the XID: the URL itself (it may carry
// a password) is never written. Without either variable no record is kept.
#pragma once
#include <vector>

#include "platform/win/xid.h"

enum class XapRecord { kNone, kPrepared, kCommitting };

// After a prepare that answered XA_OK (kPrepared), and before a commit of a
// recorded branch is sent (kCommitting): a commit whose answer was lost
// finds the branch gone later, and that is no heuristic rollback for sure.
// False when the record could not be written (the branch goes on without).
bool xap_note(const char* database, const XID& xid, XapRecord what);
// After the branch was decided or forgotten.
void xap_drop(const char* database, const XID& xid);
// What is recorded of the branch.
XapRecord xap_held(const char* database, const XID& xid);
// Every recorded branch of the database.
std::vector<XID> xap_list(const char* database);
