// The dispatcher: every exported ODBC function hands a static operation record
// and its arguments to CallODBC, which traces, resolves and checks the handle,
// marks the connection busy, takes the locks, clears diagnostics, runs the
// implementation and traces the result.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "odbc/records.h"

// Arguments travel as 64-bit slots: signed values sign-extended, pointers as
// uintptr_t. An implementation reads them back at the width of their ODBC type.
using ArgSlot = uint64_t;

template <typename T>
constexpr ArgSlot ToSlot(T v) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<ArgSlot>(reinterpret_cast<uintptr_t>(v));
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<ArgSlot>(static_cast<int64_t>(v));
    } else {
        return static_cast<ArgSlot>(v);
    }
}

constexpr ArgSlot ToSlot(std::nullptr_t) {
    return 0;
}

template <typename T>
inline T Arg(const ArgSlot* args, int i) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(args[i]));
    } else {
        return static_cast<T>(args[i]);
    }
}

using OpImpl = SQLRETURN (*)(void* record, const ArgSlot* args);

struct OdbcOp {
    const char* name;         // without the "SQL" prefix
    const char* traceFormat;  // arguments after the handle; "" for none
    int32_t resetDiag;        // 1 clear diagnostics first; nonzero: failover check after a failed call
    int32_t handleKind;       // HandleKind
    OpImpl impl;              // kind 1: record is nullptr
};

// Never throws: an exception below it becomes HY001 (allocation) or HY000 on
// the called handle, with the connection lock and busy mark released.
SQLRETURN CallODBC(const OdbcOp& op, const ArgSlot* args, int count) noexcept;

template <typename... A>
inline SQLRETURN Dispatch(const OdbcOp& op, A... a) noexcept {
    const ArgSlot slots[] = {ToSlot(a)..., 0};
    return CallODBC(op, slots, static_cast<int>(sizeof...(A)));
}

void SetMultiThreadMode(const AgentRegistration* binding, uint32_t optionWord);
// The failover event (kFailoverCompleted, kFailoverAborted or kFailoverNone) of a call that did not
// succeed, and the result the application sees then.
int FailoverEvent(ConnRec* conn, int kind, SQLRETURN* result);

// Process-wide state of the front end, created by OdbcLayerInit.
struct OdbcLayer {
    int ready;
    win::CriticalSection handleLock;
    win::CriticalSection serialLock;
    win::CriticalSection connectLock;
    int multiThreadMode;
    bool multiThreadModeSet;
    HandleTable envs;
    HandleTable conns;
    HandleTable stmts;
    HandleTable descs;
};

extern OdbcLayer g_odbc;

// Handle-table changes and look-ups all run under the handle lock (the tables
// have no locks of their own), so a record is never removed while a look-up
// on another thread is reading it.
Status InsertHandle(HandleTable* table, Handle32* out, void* record);
void RemoveHandle(HandleTable* table, uint64_t handle);
// A connection that a call holds or waits for cannot be closed under it.
bool ConnInUse(const ConnRec* c);

// Resolves a handle value to its record when the tag matches; nullptr otherwise.
EnvrRec* LookupEnv(uint64_t h);
ConnRec* LookupConn(uint64_t h);
StmtRec* LookupStmt(uint64_t h);
DescRec* LookupDesc(uint64_t h);

// Puts an internal status on a record (its last error code).
inline void SetError(RecordHead* h, Status st) {
    h->errorCode = StatusCode(st);
}
// Puts the status on the statement and answers SQL_ERROR.
inline SQLRETURN StmtFail(StmtRec* s, Status st) {
    SetError(&s->h, st);
    return SQL_ERROR;
}
