// SQLSetPos and SQLBulkOperations front ends. The checks run against the
// front end's copy of the cursor (its rowset and row statuses); the writes
// themselves are the cursor library's (slots 37 and 42 of the agent table).
#include "odbc/setpos.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_ops.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/fetch.h"
#include "odbc/params.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"
#include "scrs/scroll_state.h"
#include "util/errtable.h"

namespace {

enum : uint16_t { kOpPosition = 0, kOpRefresh = 1, kOpUpdate = 2, kOpDelete = 3, kOpAdd = 4 };
enum : int16_t { kRowSuccess = 0, kRowDeleted = 1, kRowNoRow = 3, kRowError = 5 };

// The layer below's messages are the diagnostics when it left any;
// otherwise the status itself is.
// True when the layer below left records of its own.
bool ReportBelow(StmtRec* s, Status st) {
    if (StmtPullAgentErrors(s)) return true;
    SetError(&s->h, st);
    return false;
}

const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding != nullptr ? s->binding->ops : nullptr;
}

// The layer below learns the rowset size when the application sets it and
// again before each fetch. A SetPos in between works on the rowset the last
// fetch showed, so the layer below is told that size for the call, and the
// application's own after it.
class ShownSizeBelow {
  public:
    explicit ShownSizeBelow(StmtRec* s) : s_(s) {
        int32_t shown = ShownRowsetSize(s->scroll);
        const AgentOpTable* ops = Ops(s);
        if (shown == s->scroll.rowsetSize || ops == nullptr || ops->SetInfo == nullptr) return;
        told_ = Succeeded(ops->SetInfo(s->agentStmt, kInfoRowsetSize, &shown));
    }
    ShownSizeBelow(const ShownSizeBelow&) = delete;
    ShownSizeBelow& operator=(const ShownSizeBelow&) = delete;
    ~ShownSizeBelow() {
        if (!told_) return;
        int32_t size = s_->scroll.rowsetSize;
        (void)Ops(s_)->SetInfo(s_->agentStmt, kInfoRowsetSize, &size);
    }

  private:
    StmtRec* s_;
    bool told_ = false;
};

// A bulk ADD adds the rows of the rowset size in force, whatever the last
// fetch showed: for its call a size set since that fetch counts as shown.
class SizeInForce {
  public:
    explicit SizeInForce(StmtRec* s, bool bulk) : ss_(s->scroll), resized_(bulk && Resized(s->scroll)) {
        if (resized_) ss_.flags = static_cast<uint16_t>(ss_.flags & ~kScsRowsetResized);
    }
    SizeInForce(const SizeInForce&) = delete;
    SizeInForce& operator=(const SizeInForce&) = delete;
    ~SizeInForce() {
        if (resized_) ss_.flags |= kScsRowsetResized;
    }

  private:
    static bool Resized(const ScrollSettings& ss) { return (ss.flags & kScsRowsetResized) != 0; }
    ScrollSettings& ss_;
    bool resized_;
};

// The registration's kind word bit 0 asks the front end to free what it
// hands down; otherwise the layer below owns it once called.
bool FrontEndFrees(const StmtRec* s) {
    return s->binding != nullptr && (s->binding->kind & 1) != 0;
}

// A write is counted by the cursor below once it gets there; until then (a
// refusal, a cancelled exchange of values) the call has changed no row, and
// SQLRowCount must not answer what an earlier call or the fetch counted.
void CountNothingYet(StmtRec* s) {
    s->arrayRowsAffected = 0;
    s->arrayRowCountKept = true;
}
void CountBelow(StmtRec* s) {
    s->arrayRowCountKept = false;
}

// Whether the row operation array marks rowset row `i` (from 1)
// SQL_ROW_IGNORE: such a row takes no part in the operation.
bool Ignored(const StmtRec* s, int32_t i) {
    const SQLUSMALLINT* ops = s->ard != nullptr ? s->ard->arrayStatusPtr : nullptr;
    return ops != nullptr && ops[i - 1] == SQL_ROW_IGNORE;
}

// After a bulk operation the rowset's position is no longer known:
// bookmarks wait for the next fetch.
void ForgetRowsetPosition(StmtRec* s, bool byBookmark = false) {
    s->scroll.rowsetStart = -1;
    s->bulkAddPending = false;
    s->positionUnknown = true;
    s->rowsetByBookmark = byBookmark;
}

// A refresh counts the rows it read again into the application's buffers:
// rows marked SQL_ROW_IGNORE and rows past the end of the rowset are not.
void CountRefreshed(StmtRec* s, int64_t row) {
    const int32_t from = row == 0 ? 1 : static_cast<int32_t>(row);
    const int32_t to = row == 0 ? ShownRowsetSize(s->scroll) : static_cast<int32_t>(row);
    int64_t n = 0;
    for (int32_t i = from; i <= to; ++i)
        if (scs_RowStatusGet(s->scroll.rowset, i) != kRowNoRow && !Ignored(s, i)) ++n;
    s->arrayRowsAffected = n;
    s->arrayRowCountKept = true;
}

bool HasBoundColumn(const StmtRec* s) {
    for (const BoundColumn* b = s->boundColumns; b != nullptr; b = b->next)
        if (b->column != 0) return true;
    return false;
}

// The row-status array a SetPos answers in: the one the last fetch wrote,
// unless the application set another since (then rowStatusOut is cleared).
uint16_t* StatusArray(const StmtRec* s) {
    uint16_t* out = s->scroll.rowStatusOut;
    if (out == nullptr && s->ird != nullptr) out = s->ird->arrayStatusPtr;
    return out;
}

// Writes the returned statuses into the cursor's rowset and the
// application's row-status array (rows marked SQL_ROW_IGNORE keep theirs).
// A row whose write failed is reported in error, but in the rowset it keeps
// the status it had: it is still there for the next write.
void StoreStatuses(StmtRec* s, int64_t row, const int16_t* statuses, int32_t returned) {
    if (statuses == nullptr) return;
    const int32_t n = row == 0 ? ShownRowsetSize(s->scroll) : 1;
    const int32_t first = row == 0 ? 1 : static_cast<int32_t>(row);
    uint16_t* out = StatusArray(s);
    for (int32_t j = 0; j < n && j < returned; ++j) {
        const int32_t i = first + j;
        // A row the operation array leaves out took no part: it keeps the
        // status the fetch gave it (an add answers "no row" for it); so does
        // a row past the end of a short rowset that an update or delete of
        // every row left out.
        if (Ignored(s, i)) continue;
        if (row == 0 && s->scroll.setPosOp != kOpAdd && scs_RowStatusGet(s->scroll.rowset, i) == kRowNoRow)
            continue;
        if (statuses[j] != kRowError) scs_RowStatusSet(s->scroll.rowset, i, statuses[j]);
        if (out != nullptr) out[i - 1] = static_cast<uint16_t>(statuses[j]);
    }
}

// The records the layer below left after message `before` for a write over
// several rows come row by row, as many for each failed row (status 5) in
// row order: each is tied to its row, counted from `first`. Records that
// cannot be told apart that way stay without a row.
void NumberRowRecords(StmtRec* s, int before, const int16_t* statuses, int32_t n, int64_t first) {
    if (statuses == nullptr) return;
    int32_t failed = 0;
    for (int32_t j = 0; j < n; ++j)
        if (statuses[j] == kRowError) ++failed;
    DiagMessage* added = DetachMessagesAfter(&s->h, before);
    const int count = MessageCount(added);
    if (failed > 0 && count > 0 && count % failed == 0) {
        for (int32_t j = 0; j < n; ++j)
            if (statuses[j] == kRowError) AppendMessagesForRow(&s->h, &added, count / failed, first + j);
    }
    AppendMessagesForRow(&s->h, &added, -1, 0);
}

SQLRETURN CallSetPos(StmtRec* s, int64_t row, int64_t target, uint16_t op, RowBuffer* rows, uint16_t* columns,
                     uint16_t count) {
    const AgentOpTable* ops = Ops(s);
    int16_t* statuses = nullptr;
    int32_t returned = 0;
    const int64_t at = op == kOpDelete ? s->scroll.position : target;
    CountBelow(s);
    const Status st = ops->SetPos(s->agentStmt, at, op, 0, &statuses, &returned, rows, columns, count);
    if (FrontEndFrees(s)) {
        rb_delete(&rows);
        free(columns);
    }
    SQLRETURN rc = SQL_SUCCESS;
    bool withStatuses = true;
    const int before = MessageCount(&s->h);
    if (Failed(st)) {
        // A write that reached no row for want of one (gone, or changed
        // since the fetch) is a cursor operation conflict: a warning, as
        // ODBC gives 01001, with each row it missed marked SQL_ROW_ERROR.
        // Where the database refused the write, its records say why, and
        // the call fails.
        const bool refused = ReportBelow(s, st == Status::NoRowsDone ? Status::CursorConflict : st);
        if (st == Status::SomeRowsDone || (st == Status::NoRowsDone && !refused)) {
            rc = SQL_SUCCESS_WITH_INFO;
        } else if (st == Status::NoRowsDone) {
            rc = SQL_ERROR;
        } else if (st == Status::ErrorInRow && statuses != nullptr) {
            // Rows that failed are reported as such; the call fails only
            // when no row succeeded.
            rc = SQL_ERROR;
            for (int32_t j = 0; j < returned; ++j)
                if (statuses[j] != kRowError && statuses[j] != kRowNoRow) rc = SQL_SUCCESS_WITH_INFO;
        } else {
            rc = SQL_ERROR;
            withStatuses = false;
        }
    }
    if (withStatuses) {
        NumberRowRecords(s, before, statuses, returned, row == 0 ? 1 : row);
        StoreStatuses(s, row, statuses, returned);
    }
    free(statuses);
    return rc;
}

// Builds the rows of an update, add or delete and hands them below.
SQLRETURN SendRows(StmtRec* s, int64_t row, int64_t target, uint16_t op) {
    const bool agentRoad = s->conn->cn_hasV2DAE != 0;
    auto* rows = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (rows == nullptr) return StmtFail(s, Status::NoMemory);
    uint16_t* columns = nullptr;
    uint16_t count = 0;
    Status st;
    if (op == kOpDelete) {
        st = DeleteRowBuffer(s, target, rows);
    } else {
        s->paramsetSize = 1;
        st = agentRoad ? BoundRowsToRowBufferAgent(s, target, rows, &columns, &count)
                       : BoundRowsToRowBuffer(s, target, rows, &columns, &count);
    }
    // An update whose rows leave every column out has nothing to write.
    if (Succeeded(st) && op == kOpUpdate && count == 0) st = Status::Degree;
    if (Succeeded(st) && s->conn->narrowWide) st = rb_narrow_wide_columns(rows);
    if (Failed(st)) {
        rb_delete(&rows);
        free(columns);
        return StmtFail(s, st);
    }
    return CallSetPos(s, row, target, op, rows, columns, count);
}

SQLRETURN WriteRows(StmtRec* s, int64_t row, int64_t target, uint16_t op) {
    if (op != kOpDelete && !HasBoundColumn(s)) return StmtFail(s, Status::Degree);
    if (op != kOpDelete && s->conn->cn_hasV2DAE != 0) {
        // The layer below this driver's cursors never asks for values:
        // they are refused instead of being written as empty values.
        if (BoundRowsNeedData(s, target)) return StmtFail(s, Status::NotCapable);
    } else if (op != kOpDelete) {
        // Values supplied at execution are collected first (SQLParamData,
        // SQLPutData); the rows go below once the last one is in.
        const SQLRETURN rc = SetPosCheckNeedData(s, row, false);
        if (rc != SQL_SUCCESS) return rc;
    }
    return SendRows(s, row, target, op);
}

// The current rowset read again where it stands, the cursor kept on
// `target` (a rowset row, or -2 for all of them). A rowset whose rows are
// all gone leaves them reported deleted and answers SQL_NO_DATA.
SQLRETURN ReadRowsetAgain(StmtRec* s, int64_t target) {
    ScrollSettings& ss = s->scroll;
    // Reading the rows again is no fetch: a rowset size set since the last
    // one still waits for the next.
    const bool resized = (ss.flags & kScsRowsetResized) != 0;
    const int32_t shown = ShownRowsetSize(ss);
    StmtFreeRows(s);
    const int32_t size = ss.rowsetSize;
    ss.rowsetSize = shown;
    uint32_t rows = 0;
    const Status st = scs_ReadRowsetAgain(&ss, target == -2 ? 0 : target, &rows);
    ss.rowsetSize = size;
    if (resized) {
        ss.prevRowsetSize = shown;
        ss.flags |= kScsRowsetResized;
    }
    if (st == Status::NoData) {
        uint16_t* out = StatusArray(s);
        const int32_t from = target == -2 ? 0 : static_cast<int32_t>(target - 1);
        const int32_t to = target == -2 ? ShownRowsetSize(ss) : static_cast<int32_t>(target);
        for (int32_t k = from; out != nullptr && k < to; ++k)
            if (!Ignored(s, k + 1)) out[k] = SQL_ROW_DELETED;
        return SQL_NO_DATA;
    }
    if (Failed(st)) {
        ReportBelow(s, st);
        return SQL_ERROR;
    }
    const Status at = scs_SetCurRow(&ss, target);
    if (Failed(at)) return StmtFail(s, at);
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN SetPosResume(StmtRec* s) {
    const SizeInForce bulk(s, s->bulkAddPending);
    const ShownSizeBelow shownBelow(s);
    const int64_t row = s->scroll.setPosRow;
    const SQLRETURN rc = SendRows(s, row, row == 0 ? -2 : row, s->scroll.setPosOp);
    if (s->bulkAddPending) ForgetRowsetPosition(s);
    return rc;
}

SQLRETURN SetPosCore(StmtRec* s, int64_t row, uint16_t op, uint16_t lock) {
    if (lock != SQL_LOCK_NO_CHANGE) return StmtFail(s, Status::NotCapable);
    if (s->conn == nullptr || s->conn->cn_hasScrlCurs == 0) return StmtFail(s, Status::NotAnswered);
    if (s->needDataState != ND_NONE) return StmtFail(s, Status::Sequence);
    const int64_t target = row == 0 ? -2 : row;
    ScrollSettings& ss = s->scroll;
    if (ss.cursorType == kScsForwardOnly) return StmtFail(s, Status::CursorPosition);
    // ODBC's answer for a write on a read-only cursor (HY092), also for a
    // cursor that the open downgraded to read-only with 01S02.
    if (ss.concurrency == kScsReadOnly && (op == kOpUpdate || op == kOpDelete || op == kOpAdd))
        return StmtFail(s, Status::OptionType);
    if (s->h.state != kStmtStatePrepared || !(s->optionFlags & kStmtCursorOpen))
        return StmtFail(s, Status::CursorState);
    if (op != kOpAdd && (ss.position == kScsBeforeFirst || ss.position == kScsAfterLast))
        return StmtFail(s, Status::CursorState);
    // After a bulk operation the buffers hold its rows, not the rowset's:
    // an update or delete would reach the rows fetched before it. (An add
    // names no row of the rowset and needs no position.)
    if (s->positionUnknown && (op == kOpUpdate || op == kOpDelete)) return StmtFail(s, Status::CursorState);
    // A keyset reads its rows again by their numbers, which a bulk write
    // took: a refresh would show the rows as the last fetch left them, so
    // it waits for the next fetch too. A fetch by bookmark left the rows it
    // read as the rowset, and those a refresh reads again.
    if (s->positionUnknown && !s->rowsetByBookmark && op == kOpRefresh && ss.cursorType == kScsKeyset &&
        ss.keysetSize == 0)
        return StmtFail(s, Status::CursorState);
    if (row < 0 || row > ShownRowsetSize(ss)) return StmtFail(s, Status::RowOutOfRange);
    if (op > kOpAdd) return StmtFail(s, Status::NotCapable);
    s->positionBeforeWrite = ss.position;
    if (op != kOpAdd) {
        // Rows marked SQL_ROW_IGNORE take no part, so neither their status
        // nor their being past the end of a short rowset refuses the call;
        // nor do the rows past the end when the call names every row (ODBC
        // acts on the rows fetched).
        const bool read = ss.rowset != nullptr;
        int16_t last = kRowSuccess;
        const int32_t from = row == 0 ? 1 : static_cast<int32_t>(row);
        const int32_t to = row == 0 ? ShownRowsetSize(ss) : static_cast<int32_t>(row);
        for (int32_t i = from; i <= to; ++i) {
            if (Ignored(s, i)) continue;
            const int16_t status = scs_RowStatusGet(ss.rowset, i);
            if (row == 0 && i > from && status == kRowNoRow) continue;
            last = status;
            if ((last == kRowDeleted || last == kRowError) &&
                (op == kOpUpdate || op == kOpDelete || op == kOpRefresh))
                return StmtFail(s, Status::CursorPosition);
        }
        if (!read || last == kRowNoRow) return StmtFail(s, Status::CursorPosition);
        Status st = scs_SetCurRow(&ss, target);
        if (Failed(st)) return StmtFail(s, st);
    }
    ss.setPosRow = row;
    ss.setPosOp = op;
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->SetPos == nullptr) return StmtFail(s, Status::NotAnswered);
    const ShownSizeBelow shownBelow(s);
    switch (op) {
        case kOpPosition: {
            int16_t* statuses = nullptr;
            int32_t returned = 0;
            Status st = ops->SetPos(s->agentStmt, target, op, 0, &statuses, &returned, nullptr, nullptr, 0);
            free(statuses);
            if (Failed(st)) {
                ReportBelow(s, st);
                return SQL_ERROR;
            }
            // The row positioned on is read afresh, the row SQLGetData
            // finished before included.
            ClearGetDataState(s);
            return SQL_SUCCESS;
        }
        case kOpRefresh: {
            uint16_t* out = StatusArray(s);
            // Keyset-driven, mixed and dynamic rows are read again from the
            // database, so a row deleted or changed elsewhere since the fetch
            // shows as it is now; a static cursor shows what it holds. (Mixed
            // and dynamic rows carry no numbers; bulk operations, after which
            // a keyset's rows have none either, are not theirs.)
            const bool reread =
                (ss.cursorType == kScsKeyset && (ss.keysetSize != 0 || ss.rowsetStart >= 1)) ||
                ss.cursorType == kScsDynamic;
            if (reread) {
                const SQLRETURN rc = ReadRowsetAgain(s, target);
                if (rc == SQL_NO_DATA) return SQL_SUCCESS;
                if (rc != SQL_SUCCESS) return rc;
            }
            // After a bulk operation the rows have no known numbers: their
            // bookmarks stay as the application holds them.
            const SQLRETURN rc = RowsetToBindings(s, out, static_cast<int32_t>(row), 1, ss.rowsetStart < 1);
            if (SQL_SUCCEEDED(rc)) CountRefreshed(s, row);
            return rc;
        }
        default:
            return WriteRows(s, row, target, op);
    }
}

SQLRETURN OpSetPos(StmtRec* s, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT lock) {
    const auto row = static_cast<int64_t>(static_cast<int32_t>(rowNumber));
    CountNothingYet(s);
    const SQLRETURN rc = SetPosCore(s, row, operation, lock);
    // A position that worked leaves the count as it was; a refresh counted
    // its own rows.
    if (rc != SQL_ERROR && rc != SQL_NEED_DATA && operation != kOpRefresh) CountBelow(s);
    return rc;
}

namespace {

// The bookmarks of application rows 0..n-1: the 32-bit row number at the
// start of each element of the bound bookmark column. Column-wise the
// elements are the bound buffer length apart (8 bytes for a fixed
// bookmark). A variable-length bookmark whose length is not that of this
// driver's bookmarks, or that does not fit its buffer, is no bookmark of
// this cursor: *badRow (1-based) names the first such row. A row an update or
// delete leaves out (SQL_ROW_IGNORE) gets 0, whatever its element holds.
Status BulkBookmarkList(StmtRec* s, uint16_t n, bool honourIgnore, uint32_t** out, int64_t* badRow) {
    *badRow = 0;
    *out = static_cast<uint32_t*>(calloc(n > 0 ? n : 1, sizeof(uint32_t)));
    if (*out == nullptr) return Status::NoMemory;
    const BoundColumn* b = StmtFindBoundColumn(0, s);
    if (b == nullptr || b->data == nullptr) return Status::General;
    const SQLINTEGER rowBind =
        s->ard != nullptr && s->ard->bindType != SQL_BIND_BY_COLUMN ? s->ard->bindType : s->bindType;
    const SQLLEN offset = s->ard != nullptr && s->ard->bindOffsetPtr != nullptr ? *s->ard->bindOffsetPtr : 0;
    const int64_t stride = rowBind != 0 ? rowBind : b->bufferLength;
    const int64_t lengthStride = rowBind != 0 ? rowBind : static_cast<int64_t>(sizeof(SQLLEN));
    constexpr SQLLEN kBookmarkLength = 8;
    const SQLUSMALLINT* ops = s->ard != nullptr && honourIgnore ? s->ard->arrayStatusPtr : nullptr;
    auto ignored = [ops](uint16_t i) { return ops != nullptr && ops[i] == SQL_ROW_IGNORE; };
    for (uint16_t i = 0; i < n; ++i) {
        if (ignored(i)) continue;
        SQLLEN length = kBookmarkLength;
        if (b->cType == SQL_C_VARBOOKMARK && b->octetLengthPtr != nullptr)
            memcpy(&length, reinterpret_cast<const char*>(b->octetLengthPtr) + offset + i * lengthStride,
                   sizeof length);
        if (length != kBookmarkLength || b->bufferLength < kBookmarkLength) {
            *badRow = i + 1;
            return Status::BadBookmark;
        }
        memcpy(&(*out)[i], static_cast<const char*>(b->data) + offset + i * stride, sizeof(uint32_t));
    }
    // The rowset shown is the one the last fetch made: a rowset size changed
    // since then applies from the next fetch on.
    // Before the first row or after the last (a fetch that answered
    // SQL_NO_DATA) no rowset is shown, and no bookmark is in it.
    const auto start = static_cast<uint64_t>(s->scroll.rowsetStart);
    const int32_t shown = s->scroll.rowset != nullptr ? s->scroll.rowset->size : s->scroll.rowsetSize;
    const bool none = s->scroll.position == kScsBeforeFirst || s->scroll.position == kScsAfterLast;
    for (uint16_t i = 0; i < n; ++i)
        if (!ignored(i) &&
            (none || (*out)[i] < start || (*out)[i] > start + static_cast<uint64_t>(shown) - 1)) {
            *badRow = i + 1;
            return Status::BookmarkRange;
        }
    return Status::Ok;
}

// A bulk operation refused for what row `row` (1-based) of the
// application's arrays holds: the record names the row, which is reported
// in error; no other row was touched.
SQLRETURN BulkRowRefused(StmtRec* s, Status st, int64_t row, uint16_t n) {
    if (const ErrorRow* e = error_row(st)) {
        const int before = MessageCount(&s->h);
        const std::string text = std::string("[Driver]") + e->message + "[SQLSTATE:" + e->state + "]";
        StmtPushMessage(s, text.c_str(), 0);
        DiagMessage* added = DetachMessagesAfter(&s->h, before);
        AppendMessagesForRow(&s->h, &added, -1, row);
    }
    SetError(&s->h, st);
    if (s->ird != nullptr && s->ird->arrayStatusPtr != nullptr)
        for (uint16_t i = 0; i < n; ++i)
            s->ird->arrayStatusPtr[i] =
                static_cast<SQLUSMALLINT>(i + 1 == row ? SQL_ROW_ERROR : SQL_ROW_NOROW);
    if (s->ird != nullptr && s->ird->rowsProcessedPtr != nullptr) *s->ird->rowsProcessedPtr = 0;
    return SQL_ERROR;
}

// `resume`: the values of a bulk update supplied at execution are all in;
// the checks were made when the exchange began.
SQLRETURN BulkOperationsCore(StmtRec* s, uint16_t op, bool resume) {
    const auto n = static_cast<uint16_t>(s->ard != nullptr ? s->ard->arraySize : 1);
    ScrollSettings& ss = s->scroll;
    if (!resume) {
        const bool keyset = ss.cursorType == kScsKeyset && ss.keysetSize == 0;
        // A mixed cursor adds rows as SQLSetPos does. Its rows carry no
        // bookmarks: one asked for them keeps the whole keyset at the open.
        const bool mixedAdd = ss.cursorType == kScsKeyset && op == SQL_ADD;
        if (!keyset && !mixedAdd && ss.cursorType != kScsStatic) return StmtFail(s, Status::BulkCursor);
        if (s->h.state != kStmtStatePrepared || !(s->optionFlags & kStmtCursorOpen))
            return StmtFail(s, Status::CursorState);
        if (n == 0) return SQL_SUCCESS;
        if (op == SQL_ADD) {
            const SizeInForce bulk(s, true);
            const SQLRETURN rc = SetPosCore(s, 0, kOpAdd, 0);
            // Values still to come at execution put off forgetting the
            // position until the rows are written.
            if (rc == SQL_NEED_DATA)
                s->bulkAddPending = true;
            else
                ForgetRowsetPosition(s);
            return rc;
        }
        if (op < SQL_UPDATE_BY_BOOKMARK || op > SQL_FETCH_BY_BOOKMARK)
            return StmtFail(s, Status::BadArgument);
        if (ss.concurrency == kScsReadOnly && op != SQL_FETCH_BY_BOOKMARK)
            return StmtFail(s, Status::OptionType);
        if (ss.useBookmarks == SQL_UB_OFF) return StmtFail(s, Status::OptionType);
    }
    const BoundColumn* bm = StmtFindBoundColumn(0, s);
    if (bm == nullptr || bm->data == nullptr) return StmtFail(s, Status::OptionType);
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->BulkOperations == nullptr) return StmtFail(s, Status::NotAnswered);
    uint16_t* columns = nullptr;
    uint16_t count = 0;
    RowBuffer* rows = nullptr;
    uint32_t* bookmarks = nullptr;
    Status st = Status::Ok;
    if (op == SQL_UPDATE_BY_BOOKMARK) {
        st = SendableColumns(s, 0, n, &columns, &count);
        if (Succeeded(st) && count == 0) st = Status::Degree;
    }
    int64_t badRow = 0;
    if (Succeeded(st)) st = BulkBookmarkList(s, n, op != SQL_FETCH_BY_BOOKMARK, &bookmarks, &badRow);
    if (Succeeded(st) && op == SQL_UPDATE_BY_BOOKMARK && !resume) {
        const SQLRETURN rc = SetPosCheckNeedData(s, 0, true);
        if (rc != SQL_SUCCESS) {
            // The lists are made again when the values are in.
            free(columns);
            free(bookmarks);
            return rc;
        }
    }
    if (Succeeded(st) && op == SQL_UPDATE_BY_BOOKMARK) {
        s->paramsetSize = 1;
        rows = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
        st = rows == nullptr ? Status::NoMemory : BulkRowsToRowBuffer(s, columns, count, rows);
        if (Succeeded(st) && s->conn->narrowWide) st = rb_narrow_wide_columns(rows);
    }
    if (Failed(st)) {
        rb_delete(&rows);
        free(columns);
        free(bookmarks);
        return badRow > 0 ? BulkRowRefused(s, st, badRow, n) : StmtFail(s, st);
    }
    int16_t* statuses = nullptr;
    uint16_t done = 0;
    Rowset* fresh = nullptr;
    CountBelow(s);
    st = ops->BulkOperations(s->agentStmt, op, bookmarks, n, rows, columns, count, &statuses, &done,
                             op == SQL_FETCH_BY_BOOKMARK ? &fresh : nullptr);
    if (FrontEndFrees(s)) {
        rb_delete(&rows);
        free(columns);
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (Failed(st)) {
        const int before = MessageCount(&s->h);
        ReportBelow(s, st);
        NumberRowRecords(s, before, statuses, n, 1);
        rc = st == Status::SomeRowsDone && op != SQL_FETCH_BY_BOOKMARK ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
    }
    if (op == SQL_FETCH_BY_BOOKMARK) {
        // The rows read again are the cursor's rowset now; the n rows of
        // the request go into the bound columns, the bookmarks stay as given.
        StmtFreeRows(s);
        ss.rowset = fresh;
        if (fresh != nullptr) {
            const int32_t size = ss.rowsetSize;
            ss.rowsetSize = std::min<int32_t>(n, fresh->size);
            const SQLRETURN moved =
                RowsetToBindings(s, s->ird != nullptr ? s->ird->arrayStatusPtr : nullptr, 0, -1, true);
            ss.rowsetSize = size;
            if (rc == SQL_SUCCESS || moved == SQL_ERROR) rc = moved;
        }
    }
    // A row left out (bookmark 0) keeps its status.
    if (s->ird != nullptr && s->ird->arrayStatusPtr != nullptr &&
        !(op == SQL_FETCH_BY_BOOKMARK && fresh != nullptr))
        for (uint16_t i = 0; i < n; ++i)
            if (bookmarks[i] != 0 || op == SQL_FETCH_BY_BOOKMARK)
                s->ird->arrayStatusPtr[i] =
                    static_cast<SQLUSMALLINT>(statuses != nullptr ? statuses[i] : int16_t{kRowError});
    if (s->ird != nullptr && s->ird->rowsProcessedPtr != nullptr) *s->ird->rowsProcessedPtr = n;
    if (s->rowsFetchedPtr != nullptr) *s->rowsFetchedPtr = n;
    free(statuses);
    free(bookmarks);
    ForgetRowsetPosition(s, op == SQL_FETCH_BY_BOOKMARK);
    return rc;
}

}  // namespace

SQLRETURN OpBulkOperations(StmtRec* s, SQLSMALLINT operation) {
    CountNothingYet(s);
    return BulkOperationsCore(s, static_cast<uint16_t>(operation), false);
}

SQLRETURN BulkOperationsResume(StmtRec* s) {
    // Only a bulk update asks for values at execution.
    return BulkOperationsCore(s, SQL_UPDATE_BY_BOOKMARK, true);
}
