// Helpers shared by the exported entry points. The stubs only convert strings
// and hand their arguments to CallODBC.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>

#include "odbc/dispatch.h"
#include "odbc/ops.h"
#include "util/text.h"

#define TV_EXPORT extern "C" __attribute__((visibility("default")))

// The entry points never let an exception out (the dispatcher catches
// everything below it). The ODBC headers declare them without an exception
// specification: GCC lets the definitions add noexcept, clang requires a
// redeclaration to match, so its builds (the fuzzers) leave it off.
#if defined(__clang__)
#define TV_NOEXCEPT
#else
#define TV_NOEXCEPT noexcept
#endif

constexpr char kCharA = 'A';
constexpr char kCharW = 'W';

inline uint64_t HandleValue(const void* h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

// A wide input string as new UTF-8, always passed on with SQL_NTS: a NUL
// inside its length with text after it would cut it there, so such a string
// is refused (nulInside) rather than passed on.
class WideIn {
  public:
    WideIn(const SQLWCHAR* s, int64_t n)
        : text_(s && (n >= 0 || n == SQL_NTS) ? utf16n_to_utf8_dup(s, n) : nullptr),
          given_(s != nullptr),
          badLength_(s != nullptr && n < 0 && n != SQL_NTS),
          nulInside_(n > 0 && nul_inside(s, n)) {}
    ~WideIn() { free(text_); }
    WideIn(const WideIn&) = delete;
    WideIn& operator=(const WideIn&) = delete;
    SQLCHAR* get() const { return reinterpret_cast<SQLCHAR*>(text_); }
    // A string was given and could not be converted: its length is neither
    // SQL_NTS nor a count (badLength), or memory ran out.
    bool failed() const { return given_ && text_ == nullptr; }
    bool badLength() const { return badLength_; }
    bool nulInside() const { return nulInside_; }

  private:
    char* text_;
    bool given_;
    bool badLength_;
    bool nulInside_;
};

// A staging buffer for a wide output of n characters: 4n + 1 bytes, and never
// less than kMinStage, so that the full length of a text that does not fit the
// application's buffer can still be reported in characters. It is terminated
// at its start and its end, not cleared: every inner writer ends the text it
// writes with a NUL, whole or cut on a character (clearing 16 KiB is most of
// what a short wide answer costs, and the Driver Manager reads the
// diagnostics of every call that returns them).
class StagedOut {
  public:
    static constexpr int64_t kMinStage = 16384;
    // `chars` is the application's capacity; `always` stages even without an
    // output buffer (when only the length is asked for).
    explicit StagedOut(int64_t chars, bool always = false) {
        if (chars > 0 || always) {
            cap_ = chars * 4 > kMinStage ? chars * 4 : kMinStage;
            buf_ = static_cast<char*>(malloc(static_cast<size_t>(cap_) + 1));
            if (buf_ != nullptr) buf_[0] = buf_[cap_] = '\0';
        }
    }
    ~StagedOut() { free(buf_); }
    StagedOut(const StagedOut&) = delete;
    StagedOut& operator=(const StagedOut&) = delete;
    bool failed() const { return cap_ > 0 && buf_ == nullptr; }
    SQLCHAR* get() const { return reinterpret_cast<SQLCHAR*>(buf_); }
    int64_t capacity() const { return cap_; }
    // For outputs whose length argument is 16-bit.
    SQLSMALLINT capacity16() const { return static_cast<SQLSMALLINT>(cap_ > 32767 ? 32767 : cap_); }
    // Converts the staged text into the application's buffer of `chars`
    // characters; true when it was cut. *len gets the full length in characters.
    // A 16-bit length saturates at 32,767; SQLINTEGER lengths carry the full count.
    template <typename L>
    bool Deliver(SQLWCHAR* out, int64_t chars, L* len) const {
        int64_t units = 0;
        TextFit fit = utf8_to_utf16_outb_long(buf_ ? buf_ : "", out, chars * 2, &units);
        if (len) {
            constexpr int64_t kMax = sizeof(L) < sizeof(int32_t) ? INT16_MAX : INT32_MAX;
            *len = static_cast<L>(units < kMax ? units : kMax);
        }
        return out != nullptr && TextWasCut(fit);
    }

  private:
    char* buf_ = nullptr;
    int64_t cap_ = 0;
};

// Puts a status on the record behind a handle value of the given kind;
// `fresh` first clears the record's diagnostics (for a call that never
// reached the dispatcher).
void PostStatus(int kind, uint64_t handle, Status st, bool fresh);
inline void PostTruncation(int kind, uint64_t handle) {
    PostStatus(kind, handle, Status::Truncated, false);
}

// True, with HY090 on the handle when a string argument's length is
// invalid, else with HY001 when one could not be converted or an output could
// not be staged for lack of memory: the call must not reach the driver with
// the argument missing. Else true, with 22018 as for SQL text, when a string
// has a NUL inside its length: it cannot reach the driver whole.
template <typename Part>
bool BadLength(const Part& part) {
    if constexpr (requires { part.badLength(); })
        return part.badLength();
    else
        return false;
}
template <typename Part>
bool HasNulInside(const Part& part) {
    if constexpr (requires { part.nulInside(); })
        return part.nulInside();
    else
        return false;
}
// SQL text with a NUL inside its length and text after it would reach the
// database cut at the NUL: refused (22018 to ODBC 3) instead.
inline bool NulInside(int kind, uint64_t handle, const SQLWCHAR* s, SQLINTEGER n) {
    if (n == SQL_NTS || !nul_inside(s, n)) return false;
    PostStatus(kind, handle, Status::BadCharValue, true);
    return true;
}
template <typename... Part>
bool Unconverted(int kind, uint64_t handle, const Part&... parts) {
    if ((parts.failed() || ...)) {
        PostStatus(kind, handle, (BadLength(parts) || ...) ? Status::BadLength : Status::NoMemory, true);
        return true;
    }
    if (!(HasNulInside(parts) || ...)) return false;
    PostStatus(kind, handle, Status::BadCharValue, true);
    return true;
}

// A call on a handle of a kind named by its SQL_HANDLE_* type: one record per
// kind, each checked against the arguments on its own.
template <auto Env, auto Dbc, auto Stmt, auto Desc, typename... A>
SQLRETURN ByHandleType(SQLSMALLINT type, SQLHANDLE h, const TypedOp<Env>& env, const TypedOp<Dbc>& dbc,
                       const TypedOp<Stmt>& stmt, const TypedOp<Desc>& desc, A... a) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return Dispatch(env, HandleValue(h), a...);
        case SQL_HANDLE_DBC:
            return Dispatch(dbc, HandleValue(h), a...);
        case SQL_HANDLE_STMT:
            return Dispatch(stmt, HandleValue(h), a...);
        case SQL_HANDLE_DESC:
            return Dispatch(desc, HandleValue(h), a...);
        default:
            return SQL_INVALID_HANDLE;
    }
}

inline bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}
