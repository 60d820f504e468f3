// The statement life and rowset fetch hooks: every agent statement gets its
// cursor state at allocation, and a scrolling fetch (slot 41, or slot 36 for
// the next rowset) is served by cursor type. A forward-only cursor reads its
// rowset from the agent's block fetch (slot 19), in as many calls as the
// agent needs.
#include <algorithm>
#include <cstdint>

#include "drv_jdbc/jdbc_records.h"
#include "scrs/cursor_internal.h"
#include "util/log.h"
#include "util/rowbuf.h"

namespace {

constexpr Status kStCursorState = StatusRow(64);  // 24000
constexpr Status kStNoData = StatusRow(82);       // IM907

// The block fetch takes a 16-bit row count.
constexpr int32_t kMaxRowsPerCall = INT16_MAX;

void InitCursorFields(ScrollState* ss) {
    ss->seekState = -6;
    ss->identCase = 1;
    ss->quotedIdentCase = 4;
    ss->maxParams = 255;
    ss->posRowCount = -1;
    ss->cacheWindowStart = 0;
    ss->fetchDirMask = 0;
    SCR_Init(&ss->analysis);
    SCR_Init(&ss->analysis2);
    SCR_Init(&ss->analysis3);
}

// Reads up to `want` rows below into `rows` (empty on entry). The agent may
// deliver fewer rows per call than asked (one at a time for results with long
// columns), so it is asked again until the rowset is full or a call brings
// nothing, which is the end of the result.
Status FetchForwardRows(const AgentOpTable* below, AgentHandle stmt, int32_t want, RowBuffer* rows) {
    if (below == nullptr || below->Fetch == nullptr) return Status::NotAnswered;
    bool first = true;
    while (rows->rowCount < want) {
        const auto ask = static_cast<int16_t>(std::min(want - rows->rowCount, kMaxRowsPerCall));
        RowBuffer chunk{};
        RowBuffer* into = first ? rows : &chunk;
        Status st = below->Fetch(stmt, ask, into);
        if (Failed(st)) {
            rb_free(&chunk);
            return st;
        }
        const int32_t got = into->rowCount;
        if (got < 0 || got > ask) {
            // An agent that fills more than it was asked for would overrun the rowset.
            rb_free(&chunk);
            LOG_AT(LOG_ERROR, "block fetch delivered %d rows for %d asked", got, static_cast<int>(ask));
            return Status::General;
        }
        if (!first) {
            st = got > 0 ? rb_append(rows, &chunk) : Status::Ok;
            rb_free(&chunk);
            if (Failed(st)) return st;
        }
        first = false;
        if (got == 0) break;
    }
    return Status::Ok;
}

}  // namespace

Status scs_AllocStmt(AgentHandle conn, AgentHandle* outStmt) {
    const AgentOpTable* below = scs_Below()->ops;
    if (below == nullptr || below->AllocStmt == nullptr) return Status::NotAnswered;
    Status st = below->AllocStmt(conn, outStmt);
    if (Failed(st)) return st;
    JdbcStmt* s = scs_p_Stmt(*outStmt);
    if (s == nullptr) return Status::General;
    ScrollState* ss = &s->scroll;
    // Values the agent gave the new statement from its connection's options.
    const int32_t opt1050 = ss->drvOpt1050, opt1052 = ss->drvOpt1052;
    const uint32_t snapshotAll = ss->snapshotAll;
    st = scs_InitScrollState(ss, *outStmt, conn, scs_Below(), s);
    if (Failed(st)) return st;
    ss->drvOpt1050 = opt1050;
    ss->drvOpt1052 = opt1052;
    ss->snapshotAll = snapshotAll;
    InitCursorFields(ss);
    return Status::Ok;
}

Status scs_FreeStmt(AgentHandle stmt) {
    JdbcStmt* s = scs_p_Stmt(stmt);
    if (s == nullptr) return kScsInvalidArgument;
    const AgentOpTable* below = scs_p_BelowOps(&s->scroll);
    scs_FreeRowStatus(&s->scroll);
    if (below == nullptr || below->FreeStmt == nullptr) return Status::NotAnswered;
    return below->FreeStmt(stmt);
}

Status scs_Fetch(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched, int64_t* rowCount) {
    return scs_ExtendedFetch(stmt, rowset, offset, rowsFetched, rowCount, 0);
}

Status scs_ExtendedFetch(AgentHandle stmt, Rowset** rowset, int64_t offset, int32_t* rowsFetched,
                         int64_t* rowCount, uint16_t orientation) {
    if (rowset == nullptr || rowsFetched == nullptr || rowCount == nullptr) return kScsInvalidArgument;
    JdbcStmt* s = scs_p_Stmt(stmt);
    if (s == nullptr) return kScsInvalidArgument;
    ScrollState* ss = &s->scroll;
    const bool staticReadOnly = ss->cursorType == kScsStatic && ss->concurrency == kScsReadOnly;
    if ((ss->flags & kScsThroughCursorLib) == 0 && ss->cursorType != kScsForwardOnly && !staticReadOnly) {
        return kStCursorState;
    }
    ss->posRowCount = -1;
    *rowsFetched = 0;
    *rowset = nullptr;
    Rowset* rs = nullptr;
    Status st = rowset_new(&rs, ss->rowsetSize);
    if (Failed(st)) return st;

    // Keyset and dynamic cursors over an aggregate query have no keys to
    // scroll by and read the result as it comes.
    const bool readAsItComes =
        ss->cursorType == kScsForwardOnly ||
        ((ss->cursorType == kScsKeyset || ss->cursorType == kScsDynamic) && (ss->analysis.flags & kScrAggregate) != 0);
    if (readAsItComes && (ss->cursorType == kScsForwardOnly || orientation != 0)) {
        st = FetchForwardRows(scs_p_BelowOps(ss), stmt, ss->rowsetSize, rs->rows);
        if (Succeeded(st)) {
            for (int32_t i = 0; i < rs->rows->rowCount; ++i) rs->rowStatus[i] = 0;
        }
    } else {
        // Keyset, mixed, dynamic and static cursors are served from their
        // keysets and snapshots, which this build does not keep yet.
        st = Status::NotCapable;
    }
    if (Failed(st)) {
        rowset_free(&rs);
        scs_p_CollectAuxErrors(s);
        return st;
    }
    *rowCount = ss->rowCount;
    const int32_t fetched = rs->rows->rowCount;
    *rowsFetched = fetched;
    if (ss->retrieveData == 0) rb_free(rs->rows);
    if (fetched == 0) {
        rowset_free(&rs);
        return kStNoData;
    }
    *rowset = rs;
    ss->position = 1;
    return Status::Ok;
}
