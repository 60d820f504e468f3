#include "scrs/scroll_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "util/rowbuf.h"

namespace {

constexpr int16_t kRowError = 5;

// Before the first row or after the last. A SQLSetPos of row 0 leaves the
// cursor on no single row (kScsNoCurrentRow) but on the whole rowset, whose
// rows keep their numbers: a refresh of it reads their bookmarks again.
bool NoCurrentRowset(const ScrollSettings* ss) {
    return ss->position == kScsBeforeFirst || ss->position == kScsAfterLast;
}

}  // namespace

Status scs_InitScrollState(ScrollSettings* ss, AgentHandle agentStmt, AgentHandle agentConn,
                           AgentRegistration* binding, void* owner) {
    ss->rowsetSize = 1;
    ss->step = 1;
    ss->keysetSize = 0;
    ss->rowCount = -1;
    ss->reqCursorType = ss->cursorType = kScsForwardOnly;
    // The requested concurrency starts as read-only too: the front end sends
    // the requested values below when it applies pending cursor options.
    ss->reqConcurrency = ss->concurrency = kScsReadOnly;
    ss->simulateCursor = 0;
    ss->useBookmarks = 0;
    ss->retrieveData = 1;
    ss->position = kScsBeforeFirst;
    ss->rowsetStart = 0;
    ss->compareColumns = 1;
    ss->baseColumnInfo = 0;
    ss->keyColumnsListed = 0;
    ss->agentStmt = agentStmt;
    ss->agentConn = agentConn;
    ss->binding = binding;
    ss->owner = owner;
    return Status::Ok;
}

Status scs_InitStmtScrollState(ScrollSettings* ss, AgentHandle agentStmt, AgentHandle agentConn,
                               AgentRegistration* binding, void* owner, const ScrollSettings* connDefaults) {
    Status st = scs_InitScrollState(ss, agentStmt, agentConn, binding, owner);
    if (Failed(st)) return st;
    ss->fetchDirMask = 0;
    ss->rowset = nullptr;  // a new record: nothing to free yet
    ss->rowStatusOut = nullptr;
    if (connDefaults != nullptr) {
        ss->rowsetSize = connDefaults->rowsetSize;
        ss->step = connDefaults->rowsetSize;
        ss->cursorType = connDefaults->cursorType;
        ss->reqCursorType = connDefaults->reqCursorType;
        ss->concurrency = connDefaults->concurrency;
        ss->reqConcurrency = connDefaults->reqConcurrency;
        ss->keysetSize = connDefaults->keysetSize;
        ss->useBookmarks = connDefaults->useBookmarks;
        ss->simulateCursor = connDefaults->simulateCursor;
        ss->retrieveData = connDefaults->retrieveData;
        // Cursor options set on the connection but not yet sent below are
        // still to be sent for the new statement.
        ss->flags = static_cast<uint16_t>(ss->flags | (connDefaults->flags & kScsTypeChanged));
    }
    return Status::Ok;
}

Status scs_ResetPosition(ScrollSettings* ss) {
    ss->rowCount = -1;
    return scs_SetCurRow(ss, kScsBeforeFirst);
}

void scs_FreeRowStatus(ScrollSettings* ss) {
    rowset_free(&ss->rowset);
}

Status scs_SetCurRow(ScrollSettings* ss, int64_t row) {
    if (row == kScsBeforeFirst || row == kScsAfterLast) {
        ss->position = ss->rowsetStart = row;
        return Status::Ok;
    }
    if (row == kScsNoCurrentRow) {
        ss->position = row;
        return Status::Ok;
    }
    if (row < 0 || (ss->rowCount >= 0 && row > ss->rowCount)) return Status::RowOutOfRange;
    ss->position = row;
    return Status::Ok;
}

int16_t scs_RowStatusGet(const Rowset* rowset, int32_t i) {
    if (rowset == nullptr || rowset->rowStatus == nullptr || i <= 0 || i > rowset->size) return kRowError;
    return rowset->rowStatus[i - 1];
}

bool scs_RowsetHasError(const Rowset* rowset) {
    if (rowset == nullptr || rowset->rowStatus == nullptr) return false;
    for (int32_t i = 0; i < rowset->size; ++i)
        if (rowset->rowStatus[i] == kRowError) return true;
    return false;
}

void scs_RowStatusSet(Rowset* rowset, int32_t i, int16_t status) {
    if (rowset == nullptr || rowset->rowStatus == nullptr || i <= 0 || i > rowset->size) return;
    rowset->rowStatus[i - 1] = status;
}

Status scs_GetRowNumber(const ScrollSettings* ss, int32_t index, int64_t* out) {
    if (out == nullptr) return Status::BadArgument;
    *out = 0;
    if (ss->cursorType == kScsForwardOnly || scs_DynamicOrMixed(ss)) return Status::Ok;
    // Rows are named in the rowset the last fetch showed: a size set since
    // applies from the next fetch.
    if (index < 0 || index >= ShownRowsetSize(*ss)) return Status::BadArgument;
    if (NoCurrentRowset(ss)) return Status::CursorState;
    if (scs_RowStatusGet(ss->rowset, index + 1) == kRowError) return Status::CursorPosition;
    *out = ss->rowsetStart + index;
    return Status::Ok;
}

Status scs_GetBookmark(const ScrollSettings* ss, int32_t index, uint32_t* out) {
    if (out == nullptr) return Status::BadArgument;
    *out = 0;
    // A cursor whose rows have no fixed numbers has no bookmarks, wherever
    // it stands.
    const bool numbered =
        (ss->cursorType == kScsKeyset && ss->keysetSize == 0) || ss->cursorType == kScsStatic;
    if (!numbered) return Status::NotCapable;
    if (index < 0 || index >= ShownRowsetSize(*ss)) return Status::BadArgument;
    if (NoCurrentRowset(ss)) return Status::CursorState;
    // After a bulk operation the rowset's rows are no longer known by number.
    if (ss->rowsetStart < 1) return Status::CursorState;
    int64_t row = 0;
    Status st = scs_GetRowNumber(ss, index, &row);
    if (Failed(st)) return st;
    // Bookmarks are 32-bit: a row beyond their range has none.
    if (row < 0 || row > static_cast<int64_t>(UINT32_MAX)) return Status::RowOutOfRange;
    *out = static_cast<uint32_t>(row);
    return Status::Ok;
}

namespace {

// An application's offset may be anything: a sum that leaves the 64-bit
// range stays at its end, which every verdict puts before or past the rows.
int64_t SatAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// A target before the first row is judged before the partial last rowset:
// in a result shorter than the rowset both can hold.
int TargetVerdict(int64_t t, int64_t start, int64_t rowCount, int32_t size) {
    if (rowCount >= 0 && t > rowCount) return kScsTargetPast;
    if (rowCount < 0 && t > start) return kScsTargetOpen;
    if (t <= 1 - static_cast<int64_t>(size)) return kScsTargetBefore;
    if (t < 1) return kScsTargetOverlaps;
    if (rowCount >= 0 && t > rowCount - size + 1) return kScsTargetPartial;
    return kScsTargetInside;
}

}  // namespace

int scs_p_ScrollTarget(uint16_t orientation, int64_t offset, int64_t start, int64_t rowCount, int32_t size,
                       int32_t step, int64_t* target) {
    if (start == kScsAfterLast) start = rowCount + 1;
    int64_t t = 0;
    switch (orientation) {
        case 1:  // next
            t = SatAdd(start, step);
            break;
        case 2:  // first
            *target = 1;
            return kScsTargetInside;
        case 3:  // last
            // A result shorter than the rowset still shows from its first row.
            *target = rowCount < 0 ? 0 : std::max<int64_t>(1, rowCount - size + 1);
            return kScsTargetInside;
        case 4:  // prior
            t = start - size;
            break;
        case 6:  // relative
            t = SatAdd(start, offset);
            // Back past the first row: from the first rowset, or by more
            // than a rowset, the cursor goes before the start; otherwise
            // to the first rowset.
            if (t < 1) {
                *target = t;
                return start == 1 || offset < -static_cast<int64_t>(size) ? kScsTargetBefore
                                                                          : kScsTargetOverlaps;
            }
            break;
        case 5:  // absolute
            if (offset == 0) {
                *target = 0;
                return kScsTargetBefore;
            }
            if (offset > 0) {
                t = offset;
                break;
            }
            if (rowCount < 0) {
                *target = offset;
                return kScsTargetOpen;
            }
            t = rowCount + 1 + offset;
            {
                int verdict = TargetVerdict(t, start, rowCount, size);
                // size < -offset, written so that no offset can overflow.
                if (verdict == kScsTargetOverlaps && offset < -static_cast<int64_t>(size))
                    verdict = kScsTargetBefore;
                *target = t;
                return verdict;
            }
        default:
            *target = 0;
            return kScsTargetOpen;
    }
    *target = t;
    return TargetVerdict(t, start, rowCount, size);
}

Status scs_p_KeyBlocks(const ScrollState* ss, int32_t keyColumns, int32_t* blocks, int32_t* lastBlockRows,
                       int32_t* rowsPerBlock) {
    const int32_t room = ss->maxParams - ss->paramDescCount;
    if (keyColumns <= 0 || room < keyColumns) return Status::General;
    const int32_t k = room / keyColumns;
    const int32_t n = ss->rowsetSize > 0 ? ss->rowsetSize : 0;
    *blocks = n / k + (n % k != 0 ? 1 : 0);
    *lastBlockRows = n % k != 0 ? n % k : std::min(k, n);
    *rowsPerBlock = std::min(k, n);
    return Status::Ok;
}
