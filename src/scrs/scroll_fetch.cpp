// The front end's side of a scrolling fetch: checks the orientation against
// the cursor, turns it into a 64-bit target row and asks the layer below for
// one rowset. Also the SQLGetInfo helper that the cursor library and the
// front end ask the layer below through.
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_ops.h"
#include "platform/win/locks.h"
#include "scrs/cursor_lib.h"
#include "scrs/scroll_state.h"
#include "util/rowbuf.h"
#include "util/text.h"

namespace {

enum : uint16_t { kNext = 1, kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6, kBookmark = 8 };

const ScsOwnerServices* g_services = nullptr;

// Held only around the first fetch-direction question of a statement.
win::CriticalSection g_fetchDirLock;

bool IsIntInfo(uint16_t type) {
    switch (type) {
        case SQL_FETCH_DIRECTION:
        case SQL_DEFAULT_TXN_ISOLATION:
        case SQL_IDENTIFIER_CASE:
        case SQL_SCROLL_CONCURRENCY:
        case SQL_SCROLL_OPTIONS:
        case SQL_TXN_ISOLATION_OPTION:
        case SQL_LOCK_TYPES:
        case SQL_POS_OPERATIONS:
        case SQL_POSITIONED_STATEMENTS:
        case SQL_BOOKMARK_PERSISTENCE:
        case SQL_STATIC_SENSITIVITY:
        case SQL_QUOTED_IDENTIFIER_CASE:
        case SQL_MAX_COLUMNS_IN_ORDER_BY:
            return true;
        default:
            return false;
    }
}

bool IsTextInfo(uint16_t type) {
    return type == SQL_ROW_UPDATES || type == SQL_DBMS_NAME || type == SQL_IDENTIFIER_QUOTE_CHAR ||
           type == SQL_USER_NAME;
}

uint32_t DirectionBit(uint16_t orientation) {
    switch (orientation) {
        case kNext:
            return SQL_FD_FETCH_NEXT;
        case kFirst:
            return SQL_FD_FETCH_FIRST;
        case kLast:
            return SQL_FD_FETCH_LAST;
        case kPrior:
            return SQL_FD_FETCH_PRIOR;
        case kAbsolute:
            return SQL_FD_FETCH_ABSOLUTE;
        case kRelative:
            return SQL_FD_FETCH_RELATIVE;
        case kBookmark:
            return SQL_FD_FETCH_BOOKMARK;
        default:
            return 0;
    }
}

bool NumberedRows(const ScrollSettings* ss) {
    return (ss->cursorType == kScsKeyset && ss->keysetSize == 0) || ss->cursorType == kScsStatic;
}

Status NoRows(ScrollSettings* ss, int64_t marker, uint32_t* rowsFetched) {
    (void)scs_SetCurRow(ss, marker);
    if (rowsFetched != nullptr) *rowsFetched = 0;
    return Status::NoData;
}

}  // namespace

void scs_SetOwnerServices(const ScsOwnerServices* services) {
    g_services = services;
}

Status scs_GetInfo(const AgentRegistration* below, AgentHandle connHandle, uint16_t infoType, void* out,
                   int16_t outLength, int16_t* outUsed) {
    const bool isInt = IsIntInfo(infoType);
    if (!isInt && !IsTextInfo(infoType)) return Status::OptionType;
    const AgentOpTable* ops = below != nullptr ? below->ops : nullptr;
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotAnswered;
    if (isInt) {
        int32_t value = 0;
        int16_t used = 0;
        Status st = ops->GetInfo(connHandle, kGetInfoInt | infoType, &value, sizeof value, &used);
        if (Failed(st)) return st;
        if (out == nullptr || outLength < 4) return Status::BadArgument;
        memcpy(out, &value, sizeof value);
        if (outUsed != nullptr) *outUsed = 4;
        return Status::Ok;
    }
    // The layer below answers a text's whole length: a longer answer (a user
    // or database name) is asked for again with room for all of it.
    std::vector<char> answer(256, '\0');
    int16_t used = 0;
    Status st = ops->GetInfo(connHandle, kGetInfoText | infoType, answer.data(), 256, &used);
    if (Succeeded(st) && used >= 256) {
        answer.assign(static_cast<size_t>(used) + 1, '\0');
        st = ops->GetInfo(connHandle, kGetInfoText | infoType, answer.data(), used + 1, &used);
    }
    if (Failed(st)) return st;
    answer.back() = '\0';
    const char* text = answer.data();
    const size_t len = strlen(text);
    if (out == nullptr || outLength <= 0) return Status::BadArgument;
    auto* dest = static_cast<char*>(out);
    if (len >= static_cast<size_t>(outLength)) {
        // Room for the terminator: a caller reads the answer as a string.
        const size_t n = utf8_cut_length(text, len, static_cast<size_t>(outLength) - 1);
        memcpy(dest, text, n);
        dest[n] = '\0';
        if (outUsed != nullptr) *outUsed = static_cast<int16_t>(len);
        return Status::Truncated;
    }
    memcpy(dest, text, len + 1);
    if (outUsed != nullptr) *outUsed = static_cast<int16_t>(len);
    return Status::Ok;
}

Status scs_GetInfo(AgentHandle connHandle, uint16_t infoType, void* out, int16_t outLength,
                   int16_t* outUsed) {
    return scs_GetInfo(scs_Below(), connHandle, infoType, out, outLength, outUsed);
}

namespace {

bool Scrolling(const ScrollSettings* ss, const AgentOpTable* ops) {
    return g_services != nullptr && g_services->offersScrollFetch != nullptr
               ? g_services->offersScrollFetch(ss->owner)
               : ops->ExtendedFetch != nullptr;
}

}  // namespace

Status scs_FetchRowset(ScrollSettings* ss, uint16_t orientation, int64_t target, int32_t* rowsFetched) {
    const AgentOpTable* ops = ss->binding != nullptr ? ss->binding->ops : nullptr;
    if (ops == nullptr) return Status::NotAnswered;
    const bool scrolling = Scrolling(ss, ops);
    Status st;
    if (scrolling && ops->ExtendedFetch != nullptr) {
        st = ops->ExtendedFetch(ss->agentStmt, &ss->rowset, target, rowsFetched, &ss->rowCount, orientation);
    } else if (!scrolling && ops->RowsetFetch != nullptr) {
        st = ops->RowsetFetch(ss->agentStmt, &ss->rowset, target, rowsFetched, &ss->rowCount);
    } else {
        st = Status::NotAnswered;
    }
    // A row in error (one that could not be locked) brings its cause along.
    const bool gave = Succeeded(st) || st == Status::FetchBeforeFirstRowset;
    const bool rowErrors = gave && scs_RowsetHasError(ss->rowset);
    if ((!gave || rowErrors) && g_services != nullptr && g_services->pullAgentErrors != nullptr) {
        g_services->pullAgentErrors(ss->owner);
    }
    return st;
}

namespace {

// The last rowset, taken from the statement at the start of a fetch so that
// no early return leaves it shown: freed, unless it is kept for the layer
// below to read the next rows into (HandDown puts it back just before).
class SpentRowset {
  public:
    SpentRowset(Rowset** slot, bool keep)
        : slot_(slot), kept_(keep ? std::exchange(*slot, nullptr) : nullptr) {
        rowset_free(slot);
    }
    SpentRowset(const SpentRowset&) = delete;
    SpentRowset& operator=(const SpentRowset&) = delete;
    ~SpentRowset() { rowset_free(&kept_); }
    void HandDown() {
        rowset_free(slot_);
        *slot_ = std::exchange(kept_, nullptr);
    }

  private:
    Rowset** slot_;
    Rowset* kept_;
};

// `shown` is the one rowset row a refresh by RELATIVE 0 shows the
// application again (0: none, a move or a refresh of them all).
Status ScrollFetch(ScrollSettings* ss, uint16_t orientation, int64_t offset, uint32_t* rowsFetched,
                   int64_t shown) {
    // 1. The previous rowset goes; the move uses the rowset the application
    // saw. A forward-only cursor's next rowset is read into its storage.
    SpentRowset spent(&ss->rowset, ss->cursorType == kScsForwardOnly);
    if ((ss->flags & kScsRowsetResized) == 0) ss->step = ss->rowsetSize;
    ss->flags = static_cast<uint16_t>(ss->flags & ~kScsCutToFirst);

    // 2-4. Orientation against the cursor and the directions below.
    if (ss->cursorType == kScsForwardOnly && orientation != kNext) return Status::FetchType;
    if (ss->fetchDirMask == 0) {
        uint32_t mask = 0;
        Status st;
        {
            std::lock_guard<win::CriticalSection> g(g_fetchDirLock);
            st = scs_GetInfo(ss->binding, ss->agentConn, SQL_FETCH_DIRECTION, &mask, sizeof mask, nullptr);
        }
        if (Failed(st)) return st;
        ss->fetchDirMask = mask;
    }
    if ((ss->fetchDirMask & DirectionBit(orientation)) == 0) return Status::FetchType;
    if (ss->rowsetStart == kScsUnnumbered && NumberedRows(ss) && orientation != kFirst &&
        orientation != kLast && orientation != kAbsolute && orientation != kBookmark) {
        return Status::FetchType;
    }

    // 5. Orientation adjusted to where the cursor stands.
    const bool unnumbered = scs_DynamicOrMixed(ss);
    const bool nextFromBefore = orientation == kNext && ss->position == kScsBeforeFirst;
    switch (orientation) {
        case kNext:
            if (ss->position == kScsBeforeFirst) orientation = kFirst;
            // After the end the cursor stays there, whether or not the rows
            // were counted when it got there.
            if (ss->position == kScsAfterLast) return NoRows(ss, kScsAfterLast, rowsFetched);
            break;
        case kPrior:
            if (ss->position == kScsAfterLast) orientation = kLast;
            // Before the start there is nothing further back.
            if (ss->position == kScsBeforeFirst) return NoRows(ss, kScsBeforeFirst, rowsFetched);
            break;
        case kRelative:
            if ((ss->position == kScsBeforeFirst && offset > 0) ||
                (ss->position == kScsAfterLast && offset < 0)) {
                // Counted from the end it came from: the layer below seeks
                // a dynamic or mixed cursor's window from that end.
                orientation = kAbsolute;
            } else if ((ss->position == kScsAfterLast && offset >= 0) ||
                       (ss->position == kScsBeforeFirst && offset <= 0)) {
                // Outside the rows, a move away from them, or none, stays outside.
                if (rowsFetched != nullptr) *rowsFetched = 0;
                return Status::NoData;
            }
            break;
        case kBookmark:
            if (unnumbered) return Status::FetchType;
            // Before the first row: the cursor stands before the start.
            if (offset <= 0) return NoRows(ss, kScsBeforeFirst, rowsFetched);
            orientation = kAbsolute;
            break;
        case kAbsolute:
            // A mixed cursor seeks its window from an end (the layer below).
            if (ss->cursorType == kScsDynamic) return Status::FetchType;
            if (offset == 0) return NoRows(ss, kScsBeforeFirst, rowsFetched);
            break;
        default:
            break;
    }

    // 6. The target row.
    int64_t target;
    bool cutToFirst = false;
    if (ss->cursorType == kScsForwardOnly) {
        // Rows are numbered from the first rowset on, whatever size it had.
        target = ss->rowsetStart >= 1 ? ss->rowsetStart + ss->step : 1;
    } else if (unnumbered) {
        target = offset;
    } else {
        const int verdict = scs_p_ScrollTarget(orientation, offset, ss->rowsetStart, ss->rowCount,
                                               ss->rowsetSize, ss->step, &target);
        if (verdict == kScsTargetBefore) return NoRows(ss, kScsBeforeFirst, rowsFetched);
        if (verdict == kScsTargetPast) return NoRows(ss, kScsAfterLast, rowsFetched);
        // PRIOR, or RELATIVE back by a rowset at most, from past the first
        // row gives the first rowset, which ODBC answers with 01S06.
        if (verdict == kScsTargetOverlaps) {
            cutToFirst = (orientation == kPrior || orientation == kRelative) && ss->rowsetStart > 1;
            orientation = kFirst;
            target = 1;
        }
    }

    // 7. One rowset from below.
    ss->flags = static_cast<uint16_t>(ss->flags & ~kScsRowsetResized);
    if (cutToFirst) ss->flags |= kScsCutToFirst;
    int32_t fetched = 0;
    // The layer below reads a rowset-again fetch where its rowset stands,
    // which is this target: told the row shown, it keeps the compared
    // values of the others as they were fetched.
    const AgentOpTable* ops = ss->binding != nullptr ? ss->binding->ops : nullptr;
    const bool again = shown > 0 && ops != nullptr && Scrolling(ss, ops);
    if (!again) spent.HandDown();
    Status st = again ? scs_FetchRowset(ss, kScsFetchRowsetAgain, shown, &fetched)
                      : scs_FetchRowset(ss, orientation, target, &fetched);
    // A cursor without row numbers learns of the cut from the layer below.
    if (st == Status::FetchBeforeFirstRowset) {
        ss->flags |= kScsCutToFirst;
        st = Status::Ok;
    }
    // NEXT from before the start over no rows passes them all: the cursor
    // stands after the end, so rows added later are not the next ones.
    if (st == Status::BeforeStart && nextFromBefore) st = Status::BeyondEnd;
    if (st == Status::BeforeStart || st == Status::BeyondEnd) {
        rowset_free(&ss->rowset);
        return NoRows(ss, st == Status::BeforeStart ? kScsBeforeFirst : kScsAfterLast, rowsFetched);
    }
    if (Failed(st)) {
        rowset_free(&ss->rowset);
        if (rowsFetched != nullptr) *rowsFetched = 0;
        return st;
    }

    // 8. The new rowset is current.
    if (rowsFetched != nullptr) *rowsFetched = fetched > 0 ? static_cast<uint32_t>(fetched) : 0;
    ss->position = 1;
    if (!unnumbered && target < 1) {
        // LAST, or ABSOLUTE from the end, before the row count was known: the
        // rows below settled the start, which the count now tells.
        target =
            target == 0 ? std::max<int64_t>(1, ss->rowCount - ss->rowsetSize + 1) : ss->rowCount + 1 + target;
        if (target < 1) target = 1;
    }
    ss->rowsetStart = unnumbered ? kScsUnnumbered : target;
    return Status::Ok;
}

}  // namespace

Status scs_ScrollFetch(ScrollSettings* ss, uint16_t orientation, int64_t offset, uint32_t* rowsFetched) {
    return ScrollFetch(ss, orientation, offset, rowsFetched, 0);
}

Status scs_ReadRowsetAgain(ScrollSettings* ss, int64_t row, uint32_t* rowsFetched) {
    // A dynamic or mixed cursor reads the rows of the rowset's own keys
    // again: RELATIVE 0 would seek from where the rowset starts and take in
    // rows that came in place of rows that went.
    if (!scs_DynamicOrMixed(ss)) return ScrollFetch(ss, kRelative, 0, rowsFetched, row);
    rowset_free(&ss->rowset);
    int32_t fetched = 0;
    const Status st = scs_FetchRowset(ss, kScsFetchRowsetAgain, row, &fetched);
    if (Failed(st)) rowset_free(&ss->rowset);
    *rowsFetched = Succeeded(st) && fetched > 0 ? static_cast<uint32_t>(fetched) : 0;
    return st;
}
