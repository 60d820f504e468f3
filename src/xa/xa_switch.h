// The X/Open XA switch and transaction identifier as a Linux transaction
// monitor expects them (long is 64 bits: a 152-byte XID), and the switch's
// own services: its per-thread contexts, the agent adapters that the DTC
// resource manager shares, and the XaInfo look-up.
#pragma once
#include <sql.h>

#include <cstddef>
#include <cstdint>

#include "platform/win/xid.h"
#include "xa/xa_frontend.h"

constexpr int kXidDataSize = 128;
constexpr int kRmNameSize = 32;

struct xid_t {
    long formatID;
    long gtrid_length;
    long bqual_length;
    char data[kXidDataSize];
};
static_assert(sizeof(xid_t) == 152, "X/Open XID layout");

struct xa_switch_t {
    char name[kRmNameSize];
    long flags;
    long version;
    int (*xa_open_entry)(char*, int, long);
    int (*xa_close_entry)(char*, int, long);
    int (*xa_start_entry)(xid_t*, int, long);
    int (*xa_end_entry)(xid_t*, int, long);
    int (*xa_rollback_entry)(xid_t*, int, long);
    int (*xa_prepare_entry)(xid_t*, int, long);
    int (*xa_commit_entry)(xid_t*, int, long);
    int (*xa_recover_entry)(xid_t*, long, int, long);
    int (*xa_forget_entry)(xid_t*, int, long);
    int (*xa_complete_entry)(int*, int*, int, long);
};

// The one switch of the process; xa_switch_init fills it once.
xa_switch_t* xa_switch_address();
int xa_switch_init();
bool xa_module_init();
void xa_module_term();

// The XID forms: a monitor's identifier is refused (false) when it is the
// null XID, its global id is empty or its lengths do not fit the 64-byte
// halves.
bool xa_xid_to_internal(const xid_t* in, XID* out);
void xa_xid_from_internal(const XID* in, xid_t* out);

// The DSN named by an open string (at most 255 characters), false when none.
bool xa_parse_dsn(const char* xaInfo, char* dsn, size_t dsnSize);
// The data source's "XaInfo" value (empty when it has none); false when it
// does not fit `size`.
bool xa_get_xainfo(const char* dsn, char* out, size_t size);

// The agent adapters: one slot of the binding's current table each, with the
// agent connection handle first; the slot's answer unchanged (XAER_RMERR
// when the table does not offer the slot).
int xa_agent_open(const XaAgentBinding& b, int threaded, const char* openString, int rmid, long flags);
int xa_agent_close(const XaAgentBinding& b, const char* xaInfo, int rmid, long flags);
int xa_agent_start(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_end(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_rollback(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_prepare(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_commit(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_recover(const XaAgentBinding& b, XID* xids, long count, int rmid, long flags);
int xa_agent_forget(const XaAgentBinding& b, const XID* xid, int rmid, long flags);
int xa_agent_complete(const XaAgentBinding& b, int* handle, int* retval, int rmid, long flags);

// Whether the switch's connection behind this front-end record has a branch
// associated with its monitor thread or suspended for it: such a connection
// must not be closed under the monitor.
bool xa_switch_holds_branch(const void* connRecord);

// The handles behind the calling thread's XA connection (the bodies of the
// exports SQLGetXaEnv and SQLGetXaConnect).
SQLRETURN xa_get_env(SQLHENV* out);
SQLRETURN xa_get_connect(SQLHDBC* out);
