// Set-option by composite code, the cursor type and concurrency fallback
// chains, and the type capability table.
#include <sqlext.h>

#include <climits>
#include <cstdint>

#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_info.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/agent_xa.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "drv_jdbc/jvm_env.h"
#include "jni/jni_core.h"
#include "util/handles.h"

// Sets connection and statement options addressed by a composite code that packs a level, kind,
// class and number. DRV_SetInfo routes by level to the connection or statement setter; each
// attaches the thread to the JVM and opens a local reference frame before acting. Cursor type and
// concurrency requests go through applyFallback, which asks the layer below for a capability mask
// and walks a per-option chain of weaker values until one is allowed, returning OptionChanged when
// it substitutes. DRV_GetOpTable hands out this static type capability table by pointer.
const TypeCapRow TypeCapTable[kTypeCapRows] = {
    {SQL_CHAR, 32767, 0x2A31FE}, {SQL_SMALLINT, 0, 0x2821FE},  {SQL_INTEGER, 0, 0x2821FE},
    {SQL_REAL, 0, 0x2821FE},     {SQL_DOUBLE, 0, 0x2821FE},    {SQL_TIME, 0, 0x282400},
    {SQL_DATE, 0, 0x282200},     {SQL_TIMESTAMP, 0, 0x282800}, {SQL_BINARY, 65533, 0x2A3000},
};

namespace {

// Ends every chain and every capability list, so each scan over them stops here.
constexpr int32_t kEnd = -999;
// The most keys a mixed cursor keeps at once.
constexpr int32_t kMaxKeysetSize = 5000;

// A value and the bit of the capability mask that allows it.
struct CapBit {
    int32_t bit;
    int32_t value;
};

// Each option's chain is walked from the requested value to the next value
// after it, and so on, until the mask allows one or the chain ends.
struct FallbackRow {
    int32_t option;
    int32_t maskInfoType;  // the SQLGetInfo number whose answer is the mask
    const int32_t* chain;
    const CapBit* caps;
};

// A value falls back to the entry after its first match at or beyond the walk's position. The
// repeated ROWVER lets a refused VALUES fall back to ROWVER. READ_ONLY is absent, so a refused
// READ_ONLY yields NotCapable.
constexpr int32_t kConcurrencyChain[] = {SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES,
                                         SQL_CONCUR_ROWVER, kEnd};
constexpr CapBit kConcurrencyCaps[] = {{1, SQL_CONCUR_READ_ONLY},
                                       {2, SQL_CONCUR_LOCK},
                                       {4, SQL_CONCUR_ROWVER},
                                       {8, SQL_CONCUR_VALUES},
                                       {0, kEnd}};
// Same shape as the concurrency chain: STATIC falls back to KEYSET_DRIVEN through the repeat, and
// a refused FORWARD_ONLY has nowhere to go.
constexpr int32_t kCursorChain[] = {SQL_CURSOR_DYNAMIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC,
                                    SQL_CURSOR_KEYSET_DRIVEN, kEnd};
constexpr CapBit kCursorCaps[] = {{1, SQL_CURSOR_FORWARD_ONLY},
                                  {2, SQL_CURSOR_KEYSET_DRIVEN},
                                  {4, SQL_CURSOR_DYNAMIC},
                                  {16, SQL_CURSOR_STATIC},
                                  {0, kEnd}};

// The zero option row ends the index; applyFallback treats options without a row as needing no
// check.
constexpr FallbackRow kFallbackIndex[] = {
    {SQL_CONCURRENCY, SQL_SCROLL_CONCURRENCY, kConcurrencyChain, kConcurrencyCaps},
    {SQL_CURSOR_TYPE, SQL_SCROLL_OPTIONS, kCursorChain, kCursorCaps},
    {0, 0, nullptr, nullptr},
};

// Returns 0 for an unlisted value, which no mask can allow, so the fallback walk moves past it.
uint32_t BitOf(const CapBit* caps, int32_t value) {
    for (; caps->value != kEnd; ++caps)
        if (caps->value == value) return static_cast<uint32_t>(caps->bit);
    return 0;
}

// Reads the first four bytes of value as a signed integer; both setters reject a null value before
// any call.
int32_t IntValue(const void* value) {
    return *static_cast<const int32_t*>(value);
}

Status ConnSetInfo(AgentHandle h, uint32_t code, const void* value) {
    JdbcConn* c = AgentConn(h);
    if (c == nullptr) return Status::BadArgument;
    // The attached environment is stored back on the connection, and the local frame releases JNI
    // local references when the function returns.
    JNIEnv* env = jvm_attach(c->jenv);
    if (env == nullptr) return Status::General;
    c->jenv = env;
    LocalFrame frame(env, 64);
    if (value == nullptr) return Status::BadArgument;
    switch (code) {
        case kInfoCatalogText:
        case kInfoCatalogOption:
            return jcon_setCatalog(c, c->connection, static_cast<const char*>(value));
        case kInfoOdbcVersion:
            c->odbcVersion = IntValue(value);
            return Status::Ok;
        case kInfoEmulateMultiStmt:
            // Any nonzero value is stored as 1.
            c->stmtMark = IntValue(value) != 0 ? 1 : 0;
            return Status::Ok;
        case kInfoAutocommit: {
            // Turning autocommit on commits the connection's own work.
            const int on = IntValue(value) != 0 ? 1 : 0;
            Status st = jcon_setAutoCommit(c, c->connection, on);
            if (Succeeded(st)) c->autoCommitOff = on != 0 ? 0 : 1;
            // Local work is marked ended only when turning autocommit on succeeded.
            if (on != 0 && Succeeded(st)) agent_NoteLocalEnded(c);
            return st;
        }
        case kInfoAccessMode:
            c->readOnlyOption = IntValue(value) != 0 ? 1 : 0;
            return Status::Ok;
        case kInfoIsolation:
            return jcon_setTransactionIsolation(c, c->connection, IntValue(value));
        case kInfoConnectionTimeout: {
            // Seconds become milliseconds in 64 bits, with negatives taken as 0. For example,
            // 3,000,000 seconds gives 3,000,000,000 ms, which is clamped to INT32_MAX.
            const int64_t ms = static_cast<int64_t>(IntValue(value) < 0 ? 0 : IntValue(value)) * 1000;
            return jcon_setNetworkTimeout(c, c->connection,
                                          static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms));
        }
        default:
            return Status::NotCapable;
    }
}

Status StmtSetInfo(AgentHandle h, uint32_t code, const void* value) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    JNIEnv* env = jvm_attach(s->jenv);
    if (env == nullptr) return Status::General;
    s->jenv = env;
    LocalFrame frame(env, 64);
    if (value == nullptr) return Status::BadArgument;
    // Only statement-level integer options are handled here; any other code is NotCapable.
    if (InfoLevel(code) != kInfoLevelStmt || InfoKind(code) != kInfoKindInt ||
        InfoClass(code) != kInfoClassOption)
        return Status::NotCapable;
    JdbcConn* c = s->connection;
    ScrollState& ss = s->scroll;
    int32_t v = IntValue(value);
    switch (InfoNumber(code)) {
        case SQL_QUERY_TIMEOUT: {
            // Kept for the JDBC statements that later prepares create.
            Status st = s->statement != nullptr ? jstm_setQueryTimeout(s, s->statement, v) : Status::Ok;
            if (Succeeded(st)) s->queryTimeout = v;
            return st;
        }
        case SQL_MAX_ROWS: {
            auto limit = static_cast<uint32_t>(c->options.maxRows);
            // A nonzero connection cap replaces both 0 (no limit) and anything above it. With a
            // cap of 500, a request of 1000 stores 500 and returns OptionChanged, while 200 is
            // stored as given.
            if (limit != 0 && (v == 0 || static_cast<uint32_t>(v) > limit)) {
                s->maxRows = c->options.maxRows;
                return Status::OptionChanged;
            }
            s->maxRows = v;
            return Status::Ok;
        }
        case SQL_NOSCAN:
            s->noScan = v != 0 ? 1 : 0;
            return Status::Ok;
        case SQL_MAX_LENGTH:
            s->maxLength = v;
            return Status::Ok;
        case SQL_CURSOR_TYPE: {
            int32_t type = v;
            Status st = applyFallback(s, SQL_CURSOR_TYPE, &type);
            // Only NotCapable stops the set. Ok or OptionChanged goes on with the type the walk
            // chose.
            if (st == Status::NotCapable) return st;
            // Dynamic cursors are offered only to a front end that asked
            // whether the agent has them.
            if (type == SQL_CURSOR_DYNAMIC && c->capsAsked == 0) {
                type = SQL_CURSOR_KEYSET_DRIVEN;
                st = Status::OptionChanged;
            }
            // Both the requested and the effective type are kept, and the pending flag is raised
            // for later handling.
            ss.reqCursorType = v;
            ss.cursorType = type;
            ss.flags |= kScsRowVersionPending;
            return st;
        }
        case SQL_CONCURRENCY: {
            int32_t concurrency = v;
            Status st = applyFallback(s, SQL_CONCURRENCY, &concurrency);
            if (st == Status::NotCapable) return st;
            ss.reqConcurrency = v;
            ss.concurrency = concurrency;
            return st;
        }
        case SQL_KEYSET_SIZE:
            // Until capabilities were asked, a nonzero size is refused with OptionChanged and
            // nothing is stored.
            if (c->capsAsked == 0 && v != 0) return Status::OptionChanged;
            // A larger keyset is not kept: the size in force is read back.
            ss.keysetSize = v > kMaxKeysetSize ? kMaxKeysetSize : v;
            // For example, 8000 is stored as 5000 and returns OptionChanged.
            ss.flags |= kScsRestartKeyWindow;
            return v > kMaxKeysetSize ? Status::OptionChanged : Status::Ok;
        case SQL_ROWSET_SIZE: {
            Status st = Status::Ok;
            // Compared unsigned: a value that reads as negative is a huge size.
            if (c->options.nrssl == 0 && static_cast<uint32_t>(v) >= 101) {
                v = 100;
                st = Status::OptionChanged;
            }
            ss.rowsetSize = v;
            ss.flags |= kScsRowsetResized;
            return st;
        }
        case SQL_SIMULATE_CURSOR:
            ss.simulateCursor = v;
            return Status::Ok;
        case SQL_RETRIEVE_DATA:
            ss.retrieveData = v;
            return Status::Ok;
        case SQL_USE_BOOKMARKS:
            ss.useBookmarks = v;
            return Status::Ok;
        case SQL_ATTR_ENABLE_AUTO_IPD:
        case 0x40F:  // the number the parameter describer's side names for it
            // Parameters are described at most once, and only when the option is turned on.
            if (v != 0 && s->paramsDescribed == 0) return describeParamsEmul(s);
            return Status::Ok;
        case kStmtOptCompareColumns:
            // Only the two comparison modes are accepted; anything else leaves the setting
            // unchanged.
            if (v != kCompareTableColumns && v != kCompareSelectList) return Status::BadArgument;
            ss.compareColumns = v;
            return Status::Ok;
        default:
            return Status::NotCapable;
    }
}

}  // namespace

Status applyFallback(JdbcStmt* stmt, int32_t option, int32_t* value) {
    const FallbackRow* row = kFallbackIndex;
    while (row->option != 0 && row->option != option) ++row;
    // When the option has no row, or the mask cannot be read, the value passes unchanged as Ok.
    if (row->option == 0) return Status::Ok;

    // The mask as the layer below the cursor library answers it.
    uint32_t mask = 0;
    AgentHandle conn = stmt->connection != nullptr ? stmt->connection->handle : 0;
    if (Failed(DRV_GetInfo(conn, kGetInfoInt | static_cast<uint32_t>(row->maskInfoType), &mask, sizeof mask,
                           nullptr)))
        return Status::Ok;

    // The walk's position lives in this call, so that callers on different
    // connections never share it.
    int pos = 0;
    int32_t current = *value;
    // Trace: a request for LOCK under a mask of 4 finds LOCK at index 0, moves to ROWVER, whose
    // bit 4 is set, so ROWVER is returned with OptionChanged.
    while ((mask & BitOf(row->caps, current)) == 0) {
        int i = pos;
        while (row->chain[i] != current && row->chain[i] != kEnd) ++i;
        // The search resumes at pos, so a value already passed is never picked again and the walk
        // always ends.
        if (row->chain[i] == kEnd) return Status::NotCapable;
        pos = i + 1;
        current = row->chain[pos];
        if (current == kEnd) return Status::NotCapable;
    }
    // A value the mask allows directly is left untouched and reported as Ok.
    if (current == *value) return Status::Ok;
    *value = current;
    return Status::OptionChanged;
}

Status DRV_SetInfo(AgentHandle h, uint32_t infoCode, const void* value) {
    switch (InfoLevel(infoCode)) {
        case kInfoLevelEnv:
            // Environment options are never settable. A handle found in the environment table is
            // told NotCapable, and an unknown handle gets BadArgument.
            return handle_lookup(&jvm_envTable, h) != nullptr ? Status::NotCapable : Status::BadArgument;
        case kInfoLevelConn:
            return ConnSetInfo(h, infoCode, value);
        case kInfoLevelStmt:
            return StmtSetInfo(h, infoCode, value);
        default:
            return Status::NotCapable;
    }
}

Status DRV_GetOpTable(AgentHandle conn, OpTableRequest* req) {
    if (AgentConn(conn) == nullptr || req == nullptr) return Status::BadArgument;
    // Only request type 1 is served. The rows point at the static table, which outlives the call
    // and must not be freed.
    if (req->requestType != 1) return Status::NotCapable;
    req->rowCount = kTypeCapRows;
    req->rows = TypeCapTable;
    return Status::Ok;
}
