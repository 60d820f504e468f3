// The dispatcher: every exported ODBC function hands a static operation record
// and its arguments to CallODBC, which traces, resolves and checks the handle,
// marks the connection busy, takes the locks, clears diagnostics, runs the
// implementation and traces the result.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include "odbc/records.h"

// Arguments travel as 64-bit slots: signed values sign-extended, pointers as
// uintptr_t. Invoke (below) reads them back at the width of their ODBC type.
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

// ---- Typed operations ----
// An implementation is an ordinary function: SQLRETURN F(Rec* record, P...)
// for an operation on a handle (Rec is EnvrRec, ConnRec, StmtRec or DescRec),
// SQLRETURN F(P...) for one without. Its parameter list is the operation's
// signature: the record TypedOp<F> reads the slots back as P..., and
// Dispatch refuses to compile a call whose arguments (the handle value, then
// P...) differ from it in number, order or type. The arguments still travel
// as slots because the trace formats read them that way.

template <typename T>
inline constexpr bool kIsRecordPtr = false;
template <>
inline constexpr bool kIsRecordPtr<EnvrRec*> = true;
template <>
inline constexpr bool kIsRecordPtr<ConnRec*> = true;
template <>
inline constexpr bool kIsRecordPtr<StmtRec*> = true;
template <>
inline constexpr bool kIsRecordPtr<DescRec*> = true;

template <typename... P>
struct OpParams {
    using Record = void;
    using Params = std::tuple<P...>;
    using StubArgs = std::tuple<P...>;
};
template <typename R, typename... P>
requires kIsRecordPtr<R>
struct OpParams<R, P...> {
    using Record = R;
    using Params = std::tuple<P...>;
    using StubArgs = std::tuple<uint64_t, P...>;  // the handle value first
};

template <typename F>
struct OpSignature;
template <typename... P>
struct OpSignature<SQLRETURN (*)(P...)> : OpParams<P...> {};

// A text argument may come as SQLCHAR* where the implementation reads char*;
// everything else must be the very type the implementation takes.
template <typename Expected, typename Given>
inline constexpr bool kArgFits = std::is_same_v<Expected, Given> ||
                                 (std::is_pointer_v<Expected> && std::is_pointer_v<Given> &&
                                  std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Given>>, SQLCHAR> &&
                                  std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Expected>>, char> &&
                                  (std::is_const_v<std::remove_pointer_t<Expected>> ||
                                   !std::is_const_v<std::remove_pointer_t<Given>>));

// The check itself: instantiated once per argument so that a mismatch names
// the argument's position (the handle value is 0 when there is one) and both
// types in the compiler's message.
template <size_t Position, typename Expected, typename Given>
constexpr bool CheckArg() {
    static_assert(kArgFits<Expected, Given>,
                  "Dispatch: this argument's type differs from the operation's parameter at this position");
    return true;
}

template <auto F>
SQLRETURN Invoke(void* record, const ArgSlot* a) {
    using Sig = OpSignature<decltype(F)>;
    using Params = typename Sig::Params;
    return [&]<size_t... I>(std::index_sequence<I...>) {
        if constexpr (std::is_void_v<typename Sig::Record>) {
            return F(Arg<std::tuple_element_t<I, Params>>(a, I)...);
        } else {
            return F(static_cast<typename Sig::Record>(record),
                     Arg<std::tuple_element_t<I, Params>>(a, I)...);
        }
    }
    (std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// The record of an operation whose implementation is F.
template <auto F>
struct TypedOp : OdbcOp {
    constexpr TypedOp(const char* opName, const char* format, int32_t reset, int32_t kind)
        : OdbcOp{opName, format, reset, kind, &Invoke<F>} {}
};

template <auto F, typename... A>
inline SQLRETURN Dispatch(const TypedOp<F>& op, A... a) noexcept {
    using Expected = typename OpSignature<decltype(F)>::StubArgs;
    static_assert(std::tuple_size_v<Expected> == sizeof...(A),
                  "Dispatch: the number of arguments differs from the operation's parameters");
    if constexpr (std::tuple_size_v<Expected> == sizeof...(A)) {
        [[maybe_unused]] constexpr bool checked = []<size_t... I>(std::index_sequence<I...>) {
            return (CheckArg<I, std::tuple_element_t<I, Expected>, A>() && ... && true);
        }
        (std::index_sequence_for<A...>{});
    }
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
Status InsertHandle(HandleTable* table, HandleId* out, void* record);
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
