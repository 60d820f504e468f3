// The X/Open XA switch and transaction identifier as a Linux transaction
// monitor expects them (long is 64 bits: a 152-byte XID).
#pragma once
#include <cstdint>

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

constexpr int XAER_RMERR = -3;
