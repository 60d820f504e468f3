// SQLBindCol, SQLFetch, SQLFetchScroll and SQLExtendedFetch: bound columns,
// the block fetch that reads a result block by block into the statement's
// row buffer, and the scrolling fetch that moves the cursor library's rowset
// into row-wise or column-wise bound arrays.
//
// Bindings are read from the statement's current descriptors at each fetch
// (ARD bind offset, bind type and row-operation array; IRD row-status array
// and rows-processed pointer), so that SQLSetStmtAttr and SQLSetDescField
// meet in one place.
#include "odbc/fetch.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent_api/agent_codes.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"

namespace {

enum : int16_t {
    kRowSuccess = 0,
    kRowDeleted = 1,
    kRowUpdated = 2,
    kRowNoRow = 3,
    kRowAdded = 4,
    kRowError = 5,
    kRowSuccessWithInfo = 6
};

bool ResultOpen(const StmtRec* s) {
    return s->h.state == kStmtStatePrepared && (s->optionFlags & kStmtCursorOpen) != 0;
}

bool ForwardOnly(const StmtRec* s) {
    return s->scroll.cursorType == kScsForwardOnly;
}

SQLLEN BindOffset(const StmtRec* s) {
    const SQLLEN* p = s->ard != nullptr ? s->ard->bindOffsetPtr : nullptr;
    return p != nullptr ? *p : 0;
}

SQLINTEGER RowBindType(const StmtRec* s) {
    if (s->ard != nullptr && s->ard->bindType != SQL_BIND_BY_COLUMN) return s->ard->bindType;
    return s->bindType;
}

SQLUSMALLINT* RowStatusArray(const StmtRec* s) {
    return s->ird != nullptr ? s->ird->arrayStatusPtr : nullptr;
}

SQLULEN* RowsFetchedPtr(const StmtRec* s) {
    if (s->ird != nullptr && s->ird->rowsProcessedPtr != nullptr) return s->ird->rowsProcessedPtr;
    return s->rowsFetchedPtr;
}

template <typename T>
T* Advance(T* p, int64_t bytes) {
    if (p == nullptr) return nullptr;
    return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + bytes);
}

// The binding of one bound column for row k of an array: the bind offset
// applied once, then k strides.
ValueBinding RowBinding(const BoundColumn& b, SQLLEN offset, int64_t k, int64_t valueStride,
                        int64_t lengthStride) {
    ValueBinding v{};
    v.column = b.column;
    v.cType = b.cType;
    v.tsScale = static_cast<uint16_t>(b.digits > 0 ? b.digits : 0);
    v.target = Advance(b.data, offset + k * valueStride);
    v.bufferLength = b.bufferLength;
    v.octetLength = Advance(b.octetLengthPtr, offset + k * lengthStride);
    v.indicator = Advance(b.indicatorPtr, offset + k * lengthStride);
    return v;
}

// The distance between two values of a column bound column-wise: a
// fixed-size C type's own size (its buffer length does not count), else the
// buffer length.
int64_t ColumnWiseStride(StmtRec* s, const BoundColumn& b) {
    SQLSMALLINT cType = b.cType;
    if (cType == SQL_C_DEFAULT && b.column >= 1 && b.column <= s->columnCount && s->columns != nullptr) {
        const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
        cType = DefaultCType(static_cast<SQLSMALLINT>(s->columns[b.column - 1].sqlType), version);
    }
    const int16_t fixed = CTypeOctetLength(cType);
    return fixed > 0 ? fixed : b.bufferLength;
}

// Rows left over from an earlier result. Every new result (prepare, execute,
// more results) starts the count of delivered rows again, so a forward-only
// statement holding rows while nothing of its result was delivered holds
// rows of a result that is gone.
bool RowsAreStale(const StmtRec* s) {
    return ForwardOnly(s) && s->fetchedRows == 0;
}

void DropStaleRows(StmtRec* s) {
    if (RowsAreStale(s) && (s->fetch.rows.columns != nullptr || s->scroll.rowset != nullptr)) StmtFreeRows(s);
}

// A value the C type asked cannot take (text that is no number, no date):
// the record names the column, the row of the rowset and the C type, which
// a rowset of many columns does not otherwise tell.
void NameRefusedValue(StmtRec* s, const BoundColumn& b, int64_t row) {
    const Status st = StatusRow(s->h.errorCode);
    if (st != Status::BadCharValue && st != Status::BadCast) return;
    PushStatusMessage(&s->h, st,
                      ": column " + std::to_string(b.column) + " of row " + std::to_string(row) +
                          " cannot be read as " + CTypeName(b.cType));
}

// Each value's condition is a record of its own, tied to its row of the
// rowset: an application learns which rows were cut or refused.
class RowConditions {
  public:
    explicit RowConditions(StmtRec* s) : s_(s), tied_(MessageCount(&s->h)) {}
    // What the last value posted (a record of the statement's status when
    // it posted none) goes to `row`.
    void Tie(int64_t row) {
        if (MessageCount(&s_->h) == tied_) PushStatusMessage(&s_->h, StatusRow(s_->h.errorCode));
        DiagMessage* fresh = DetachMessagesAfter(&s_->h, tied_);
        AppendMessagesForRow(&s_->h, &fresh, -1, row);
        tied_ = MessageCount(&s_->h);
    }

  private:
    StmtRec* s_;
    int tied_;
};

// One row of the block into the bound columns (a rowset of that one row);
// the last nonzero result wins, an error stops the row. The bookmark column
// is never passed over: where the cursor has no bookmarks its read fails,
// and with it the fetch, rather than leave its buffer as it was.
SQLRETURN DeliverBlockRow(StmtRec* s, bool skipUnretrieved) {
    ClearGetDataState(s);
    const SQLLEN offset = BindOffset(s);
    const int32_t row = s->fetch.next;
    SQLRETURN rc = SQL_SUCCESS;
    Status kept = Status::Ok;
    RowConditions conditions(s);
    for (BoundColumn* b = s->boundColumns; b != nullptr; b = b->next) {
        if (skipUnretrieved && s->scroll.retrieveData == SQL_RD_OFF && b->column != 0) continue;
        ValueBinding v = RowBinding(*b, offset, 0, 0, 0);
        // The plan SQLGetData keeps for a column serves its binding too: a
        // statement executed again reads its row without working it out.
        const ConvResult r = GetDataColumn(s, row, v, &s->fetch.rows);
        if (r == ConvResult::Ok || r == ConvResult::NoData) continue;
        rc = ToReturn(r);
        kept = StatusRow(s->h.errorCode);
        if (r == ConvResult::Error) NameRefusedValue(s, *b, 1);
        conditions.Tie(1);
        if (r == ConvResult::Error) break;
    }
    // What went to the bindings was no SQLGetData: a column unbound since
    // reads its value from the start.
    ClearGetDataState(s);
    SetError(&s->h, kept);
    return rc;
}

// The rows of the block are used up: the next block, or no data.
SQLRETURN EnsureBlockRow(StmtRec* s) {
    if (s->fetch.next < s->fetch.rows.rowCount) return SQL_SUCCESS;
    if (Failed(FetchNextBlock(s))) {
        StmtPullAgentErrors(s);
        return SQL_ERROR;
    }
    return s->fetch.rows.rowCount == 0 ? SQL_NO_DATA : SQL_SUCCESS;
}

// No rowset shown: none of the last one's rows stays counted or claimed.
void ClearRowset(SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus, int32_t n) {
    if (rowsFetched != nullptr) *rowsFetched = 0;
    for (int32_t k = 0; rowStatus != nullptr && k < n; ++k) rowStatus[k] = SQL_ROW_NOROW;
}

// The forward-only fetch of one row as ODBC 3 sees it (rowset size 1).
SQLRETURN FetchOneRow(StmtRec* s) {
    // A rowset of an earlier scrolling fetch is no longer the current row.
    rowset_free(&s->scroll.rowset);
    SQLUSMALLINT* status = RowStatusArray(s);
    SQLULEN* fetched = RowsFetchedPtr(s);
    ClearRowset(fetched, status, 1);
    SQLRETURN rc = EnsureBlockRow(s);
    s->offShownRow = rc != SQL_SUCCESS;
    if (rc != SQL_SUCCESS) return rc;
    if (status != nullptr) status[0] = SQL_ROW_SUCCESS;
    if (fetched != nullptr) *fetched = 1;
    ++s->fetchedRows;
    rc = DeliverBlockRow(s, true);
    ++s->fetch.next;
    if (status != nullptr && rc == SQL_ERROR) status[0] = SQL_ROW_ERROR;
    return rc;
}

// The layer below keeps a rowset size of its own; it learns ours before each
// scrolling fetch. When it holds fewer rows per rowset, the statement's
// rowset shrinks to what it holds and the fetch warns.
Status PassRowsetSize(StmtRec* s, bool* changed) {
    *changed = false;
    const AgentOpTable* ops = s->binding != nullptr ? s->binding->ops : nullptr;
    if (ops == nullptr || ops->SetInfo == nullptr) return Status::Ok;
    int32_t size = s->scroll.rowsetSize > 0 ? s->scroll.rowsetSize : 1;
    Status st = ops->SetInfo(s->agentStmt, kInfoRowsetSize, &size);
    if (st != Status::OptionChanged) return st;
    int32_t taken = 0;
    int16_t len = 0;
    if (ops->GetInfo == nullptr ||
        Failed(ops->GetInfo(s->agentStmt, kInfoRowsetSize, &taken, sizeof taken, &len)) || taken <= 0)
        return Status::General;
    if (taken != s->scroll.rowsetSize) {
        s->scroll.rowsetSize = taken;
        *changed = true;
    }
    return Status::Ok;
}

// A warning on the whole fetch. The head's code shows only while no record
// is queued: beside the rows' records it is a record of its own, ahead of
// theirs.
void WarnFetch(StmtRec* s, Status st) {
    if (MessageCount(&s->h) == 0) {
        if (s->h.errorCode == 0) {
            SetError(&s->h, st);
            return;
        }
        PushStatusMessage(&s->h, StatusRow(s->h.errorCode));
    }
    PushStatusMessage(&s->h, st);
    SortMessagesByRow(&s->h);
}

}  // namespace

// ---- block fetch ----

namespace {

// A block kept for reuse while the statement is idle holds at most this
// much: a statement that fetched a large block does not hold it.
constexpr size_t kSpareBytes = 8192;
// Between two blocks of one result: any storage worth filling again.
constexpr size_t kAnyReusable = SIZE_MAX - 1;

// The bytes of the rows' storage, or SIZE_MAX where it is not worth filling
// again: out-of-line values, or no storage of a whole shape.
size_t ReusableBytes(const RowBuffer& rows) {
    if (rows.columns == nullptr || rows.columnCount != rows.columnCapacity || rows.rowCapacity <= 0)
        return SIZE_MAX;
    size_t bytes = 0;
    for (int i = 0; i < rows.columnCount; ++i) {
        const ColumnBuffer& c = rows.columns[i];
        if (rb_is_long_type(c.bindType) || c.data == nullptr) return SIZE_MAX;
        bytes += static_cast<size_t>(rows.rowCapacity) * (c.width + sizeof(int16_t));
    }
    return bytes;
}

// Keeps the rows' storage as the spare when it holds at most `most` bytes
// and no out-of-line values, else frees it.
void KeepSpare(FetchBlock* f, size_t most) {
    RowBuffer* rows = &f->rows;
    if (rows->columns == nullptr) return;
    rb_free(&f->spare);
    if (ReusableBytes(*rows) <= most) {
        f->spare = *rows;
        *rows = RowBuffer{};
    } else {
        rb_free(rows);
    }
}

void FreeRows(StmtRec* s, size_t spareBytes) {
    KeepSpare(&s->fetch, spareBytes);
    rowset_free(&s->scroll.rowset);
    GetDataFreePiece(&s->fetch.getData);
    ClearGetDataState(s);
    s->fetch.next = 0;
}

}  // namespace

void StmtFreeRows(StmtRec* s) {
    FreeRows(s, kSpareBytes);
}

Status FetchNextBlock(StmtRec* s) {
    if (StmtDescribeColumns(s) == nullptr) {
        // A statement without result columns has no rows to fetch.
        if (s->h.errorCode == 0) SetError(&s->h, Status::CursorState);
        return StatusRow(s->h.errorCode);
    }
    // The next block of the same result takes the storage of the one before
    // whatever its size: it is filled again in place, not allocated and
    // cleared anew for every block.
    FreeRows(s, kAnyReusable);
    const AgentOpTable* ops = s->binding != nullptr ? s->binding->ops : nullptr;
    if (ops == nullptr || ops->Fetch == nullptr) {
        SetError(&s->h, Status::NotAnswered);
        return Status::NotAnswered;
    }
    int32_t rows = s->rowsPerBlock > 0 ? s->rowsPerBlock : 1;
    if (rows > INT16_MAX) rows = INT16_MAX;
    if (s->fetch.spare.columns != nullptr) {
        s->fetch.rows = std::exchange(s->fetch.spare, RowBuffer{});
        s->fetch.rows.reuse = 1;
    }
    Status st = ops->Fetch(s->agentStmt, static_cast<int16_t>(rows), &s->fetch.rows);
    SetError(&s->h, st);
    if (Failed(st)) {
        rb_free(&s->fetch.rows);
        return st;
    }
    if (s->fetch.rows.rowCount < 0 || s->fetch.rows.rowCount > s->fetch.rows.rowCapacity) {
        // A block that claims more rows than it holds is never read.
        rb_free(&s->fetch.rows);
        SetError(&s->h, Status::General);
        return Status::General;
    }
    // The result's end: a large block's storage is not held while idle.
    if (s->fetch.rows.rowCount == 0 && ReusableBytes(s->fetch.rows) > kSpareBytes) rb_free(&s->fetch.rows);
    return Status::Ok;
}

SQLRETURN FetchForwardOnly(StmtRec* s) {
    if (!ResultOpen(s)) return StmtFail(s, Status::Sequence);
    s->arrayRowCountKept = false;
    DropStaleRows(s);
    rowset_free(&s->scroll.rowset);
    SQLRETURN rc = EnsureBlockRow(s);
    s->offShownRow = rc != SQL_SUCCESS;
    if (rc != SQL_SUCCESS) return rc;
    ++s->fetchedRows;
    rc = DeliverBlockRow(s, false);
    ++s->fetch.next;
    return rc;
}

SQLRETURN OpBindCol(StmtRec* s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                    SQLLEN* indicator) {
    Status st = BindColumn(s, column, cType, value, bufferLength, indicator);
    return Failed(st) ? StmtFail(s, st) : SQLRETURN{SQL_SUCCESS};
}

SQLRETURN OpFetch(StmtRec* s) {
    const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
    if (version == 2) return FetchForwardOnly(s);
    return StmtFetchScroll(s, SQL_FETCH_NEXT, 0);
}

// ---- scrolling fetch ----

SQLRETURN StmtFetchScroll(StmtRec* s, int16_t orientation, int64_t offset) {
    if (!ResultOpen(s)) return StmtFail(s, Status::Sequence);
    // A fetch counts its result again, whatever a refused write counted.
    s->arrayRowCountKept = false;
    if (ForwardOnly(s) && orientation != SQL_FETCH_NEXT) return StmtFail(s, Status::FetchType);
    DropStaleRows(s);
    if (ForwardOnly(s) && s->scroll.rowsetSize <= 1) return FetchOneRow(s);

    SQLULEN localFetched = 0;
    SQLULEN* fetched = RowsFetchedPtr(s);
    if (fetched == nullptr) fetched = &localFetched;
    SQLUSMALLINT* status = RowStatusArray(s);
    SQLUSMALLINT* temporary = nullptr;
    if (status == nullptr) {
        const int32_t n = s->scroll.rowsetSize > 0 ? s->scroll.rowsetSize : 1;
        temporary = static_cast<SQLUSMALLINT*>(calloc(static_cast<size_t>(n), sizeof(SQLUSMALLINT)));
        if (temporary == nullptr) return StmtFail(s, Status::NoMemory);
        status = temporary;
    }
    if (orientation == SQL_FETCH_BOOKMARK && s->fetchBookmarkPtr != nullptr) {
        // The bookmark is the row number in the first 32 bits of the
        // application's bookmark value; the offset counts from it.
        uint32_t bookmark = 0;
        memcpy(&bookmark, s->fetchBookmarkPtr, sizeof bookmark);
        offset += bookmark;
    }
    SQLRETURN rc = ScrollFetch(s, static_cast<uint16_t>(orientation), offset, fetched, status);
    if (temporary != nullptr) {
        s->scroll.rowStatusOut = nullptr;
        free(temporary);
    }
    return rc;
}

namespace {

// A forward-only cursor whose single-row fetches read a block ahead, now
// fetching rowsets of other sizes: the database's cursor stands past the
// block, so the rows of it not yet shown come first, in their order, and
// the rowset goes on with the blocks read after them. The rowset is made
// here, in the layout of the block.
SQLRETURN FetchRowsetFromBlock(StmtRec* s, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
    const int32_t n = s->scroll.rowsetSize > 0 ? s->scroll.rowsetSize : 1;
    ClearRowset(rowsFetched, rowStatus, n);
    rowset_free(&s->scroll.rowset);
    Rowset* rowset = nullptr;
    Status st = rowset_new(&rowset, n);
    if (Succeeded(st)) st = rb_clone_layout(&rowset->rows, &s->fetch.rows, n);
    if (Failed(st)) {
        rowset_free(&rowset);
        return StmtFail(s, st);
    }
    int32_t got = 0;
    SQLRETURN read = SQL_SUCCESS;
    while (got < n) {
        // Reading the next block frees the statement's rows; this rowset is
        // not the statement's yet.
        read = EnsureBlockRow(s);
        if (read != SQL_SUCCESS) break;
        st = rb_copy_row(rowset->rows, &s->fetch.rows, got, static_cast<int32_t>(s->fetch.next), 1);
        if (Failed(st)) {
            SetError(&s->h, st);
            read = SQL_ERROR;
            break;
        }
        rowset->rowStatus[got] = kRowSuccess;
        ++got;
        ++s->fetch.next;
    }
    // The database's cursor is past the rows shown: no positioned write may
    // name it.
    s->offShownRow = true;
    if (got == 0) {
        rowset_free(&rowset);
        return read == SQL_NO_DATA ? SQL_NO_DATA : SQL_ERROR;
    }
    s->scroll.rowset = rowset;
    s->scroll.position = 1;
    // The rowset shown is of the size in force, as after any scrolling fetch:
    // a size set before this fetch no longer names the last one.
    s->scroll.flags = static_cast<uint16_t>(s->scroll.flags & ~kScsRowsetResized);
    s->fetchedRows += got;
    if (rowsFetched != nullptr) *rowsFetched = static_cast<SQLULEN>(got);
    SQLRETURN rc = RowsetToBindings(s, rowStatus, 0, -1);
    // A block that could not be read after some rows were shown: the rows
    // go out, with the read's diagnostics.
    if (read == SQL_ERROR && rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
    return rc;
}

// flags[i] &= more[i] for n flags of 0 or 1, eight a step.
void AndFlags(uint8_t* flags, const uint8_t* more, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, flags + i, sizeof a);
        std::memcpy(&b, more + i, sizeof b);
        a &= b;
        std::memcpy(flags + i, &a, sizeof a);
    }
    for (; i < n; ++i) flags[i] &= more[i];
}

}  // namespace

SQLRETURN ScrollFetch(StmtRec* s, uint16_t orientation, int64_t offset, SQLULEN* rowsFetched,
                      SQLUSMALLINT* rowStatus) {
    ConnRec* c = s->conn;
    if (c == nullptr || c->cn_hasScrlCurs == 0) return StmtFail(s, Status::NotAnswered);
    s->arrayRowCountKept = false;
    s->scroll.rowStatusOut = rowStatus;
    const bool forwardOnly = ForwardOnly(s);
    const bool dynamicOrMixed = s->scroll.cursorType == kScsDynamic ||
                                (s->scroll.cursorType == kScsKeyset && s->scroll.keysetSize > 0);
    if (s->paramsetSize > 1 && orientation != SQL_FETCH_NEXT && !forwardOnly)
        return StmtFail(s, Status::ParamArrays);
    if ((forwardOnly && orientation != SQL_FETCH_NEXT) ||
        (dynamicOrMixed && orientation == SQL_FETCH_BOOKMARK) ||
        (s->scroll.cursorType == kScsDynamic && orientation == SQL_FETCH_ABSOLUTE))
        return StmtFail(s, Status::FetchType);
    if (s->scroll.cursorType == kScsKeyset && s->scroll.keysetSize > 0 &&
        s->scroll.keysetSize < s->scroll.rowsetSize)
        return StmtFail(s, Status::RowOutOfRange);
    if (orientation == SQL_FETCH_ABSOLUTE && offset == 0) {
        // A fetch all the same: a rowset size set before it now holds.
        s->scroll.flags = static_cast<uint16_t>(s->scroll.flags & ~kScsRowsetResized);
        (void)scs_SetCurRow(&s->scroll, kScsBeforeFirst);
        s->offShownRow = true;
        if (rowsFetched != nullptr) *rowsFetched = 0;
        return SQL_NO_DATA;
    }
    if (!ResultOpen(s)) return StmtFail(s, Status::CursorState);
    if (StmtDescribeColumns(s) == nullptr)
        return StmtFail(s, s->h.errorCode != 0 ? StatusRow(s->h.errorCode) : Status::CursorState);
    DropStaleRows(s);
    if (forwardOnly && s->fetch.next < s->fetch.rows.rowCount)
        return FetchRowsetFromBlock(s, rowsFetched, rowStatus);
    // A forward-only cursor's next rowset is read into the storage of the
    // last one, which scs_ScrollFetch takes over.
    Rowset* last = forwardOnly ? std::exchange(s->scroll.rowset, nullptr) : nullptr;
    StmtFreeRows(s);
    s->scroll.rowset = last;
    s->positionUnknown = false;

    bool shrunk = false;
    Status st = PassRowsetSize(s, &shrunk);
    if (Failed(st)) {
        rowset_free(&s->scroll.rowset);
        StmtPullAgentErrors(s);
        return StmtFail(s, st);
    }
    uint32_t rows = 0;
    st = scs_ScrollFetch(&s->scroll, orientation, offset, &rows);
    // Past the end or before the start no cursor has a current row. Below, a
    // forward-only cursor a positioned write can name reads its rows one at
    // a time: after a rowset of more rows, a read that failed on the way, or
    // a rowset cut short by the end of the result (the read that found no
    // further row left the database's cursor past the one shown), it is no
    // longer on the application's current row. A forward-only cursor cannot
    // look ahead without moving, so only a rowset of one row asked for keeps
    // the row the write would name.
    const int32_t asked = s->scroll.rowsetSize > 0 ? s->scroll.rowsetSize : 1;
    s->offShownRow = st == Status::NoData ||
                     (forwardOnly && (Failed(st) || rows > 1 || static_cast<int32_t>(rows) < asked));
    if (st == Status::NoData || Failed(st)) {
        // No rowset: none was there, or its read failed below (a dynamic
        // cursor whose key read met a row another connection holds knows
        // none of the rows it was to show).
        ClearRowset(rowsFetched, rowStatus, s->scroll.rowsetSize);
        if (st == Status::NoData) return SQL_NO_DATA;
        return StmtFail(s, st);
    }
    if (rowsFetched != nullptr) *rowsFetched = rows;
    if (forwardOnly) s->fetchedRows += rows;
    SQLRETURN rc = RowsetToBindings(s, rowStatus, 0, -1);
    if (shrunk && rc != SQL_ERROR) {
        WarnFetch(s, Status::OptionChanged);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    // The first rowset in place of rows before the start: said also when
    // rows of it are in error.
    if ((s->scroll.flags & kScsCutToFirst) != 0) {
        WarnFetch(s, Status::FetchBeforeFirstRowset);
        if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

SQLRETURN RowsetToBindings(StmtRec* s, SQLUSMALLINT* rowStatus, int32_t startRow, int mode,
                           bool keepBookmarks) {
    Rowset* rowset = s->scroll.rowset;
    const RowBuffer* rows = rowset != nullptr ? rowset->rows : nullptr;
    const SQLINTEGER bindType = RowBindType(s);
    const SQLLEN offset = BindOffset(s);
    const SQLUSMALLINT* operations = s->ard != nullptr ? s->ard->arrayStatusPtr : nullptr;
    const bool odbc3 = s->conn != nullptr && s->conn->env != nullptr && s->conn->env->odbcVersion == 3;

    // A refresh (mode 1) shows again the rowset the last fetch showed.
    int32_t first = 0, count = mode == 1 ? ShownRowsetSize(s->scroll) : s->scroll.rowsetSize;
    if (startRow != 0) {
        first = startRow - 1;
        count = 1;
    }
    // Per bound column, once per rowset: its strides and how its values
    // are read.
    struct Column {
        BoundColumn* bound;
        int64_t valueStride;
        int64_t lengthStride;
        ColumnPlan plan;
        bool planned;
        // Rows whose value already went out directly, from `first`.
        std::vector<uint8_t> done;
    };
    std::vector<Column> columns;
    for (BoundColumn* b = s->boundColumns; b != nullptr; b = b->next) {
        Column c{b, 0, 0, {}, false, {}};
        c.valueStride = bindType != SQL_BIND_BY_COLUMN ? bindType : ColumnWiseStride(s, *b);
        c.lengthStride = bindType != SQL_BIND_BY_COLUMN ? bindType : static_cast<int64_t>(sizeof(SQLLEN));
        c.planned = PlanColumn(s, RowBinding(*b, offset, 0, 0, 0), rows, &c.plan);
        columns.push_back(std::move(c));
    }
    // Which rows have their values delivered: not ignored, not without a row
    // or in error, not a deleted row or one whose values are not retrieved.
    std::vector<int16_t> statuses(static_cast<size_t>(count > 0 ? count : 0));
    std::vector<uint8_t> delivered(statuses.size());
    for (int32_t k = first; k < first + count; ++k) {
        const auto i = static_cast<size_t>(k - first);
        const bool ignored = mode != -1 && operations != nullptr && operations[k] == SQL_ROW_IGNORE;
        statuses[i] = scs_RowStatusGet(rowset, k + 1);
        // A static cursor still holds a row it deleted itself and shows it as it was.
        const bool bookmarkOnly = (statuses[i] == kRowDeleted && s->scroll.cursorType != kScsStatic) ||
                                  s->scroll.retrieveData == SQL_RD_OFF;
        const bool values = !ignored && statuses[i] != kRowNoRow && statuses[i] != kRowError && !bookmarkOnly;
        delivered[i] = values ? 1 : 0;
    }
    // Values that go out directly report nothing, so they are written a
    // column at a time first; the row by row pass below then gives every
    // other value, with its diagnostics in the order it always had.
    for (Column& c : columns) {
        if (!c.planned || c.plan.direct.kind == DirectKind::None) continue;
        c.done.assign(statuses.size(), 0);
        const ValueBinding v = RowBinding(*c.bound, offset, first, c.valueStride, c.lengthStride);
        const DirectTargets targets{static_cast<char*>(v.target), c.valueStride, v.octetLength, v.indicator,
                                    c.lengthStride};
        ConvertDirectRows(c.plan.direct, rows->columns[c.bound->column - 1], first,
                          std::min(first + count, rows->rowCount), c.plan.scale, c.plan.precision, targets,
                          delivered.data(), c.done.data());
    }
    // The rows whose every bound value went out directly, where every bound
    // column has a direct plan: the pass below has nothing to give them.
    std::vector<uint8_t> allDone;
    if (!columns.empty() &&
        std::all_of(columns.begin(), columns.end(), [](const Column& c) { return !c.done.empty(); })) {
        allDone = columns.front().done;
        for (const Column& c : columns) AndFlags(allDone.data(), c.done.data(), allDone.size());
    }
    SQLRETURN result = SQL_SUCCESS;
    Status kept = Status::Ok;
    int32_t counted = 0, errors = 0;
    RowConditions conditions(s);
    for (int32_t k = first; k < first + count; ++k) {
        const auto i = static_cast<size_t>(k - first);
        if (mode != -1 && operations != nullptr && operations[k] == SQL_ROW_IGNORE) continue;
        ClearGetDataState(s);
        int16_t status = statuses[i];
        if (status == kRowNoRow) {
            if (rowStatus != nullptr) rowStatus[k] = static_cast<SQLUSMALLINT>(status);
            continue;
        }
        ++counted;
        if (status == kRowError) {
            if (rowStatus != nullptr) rowStatus[k] = kRowError;
            ++errors;
            result = SQL_SUCCESS_WITH_INFO;
            kept = Status::General;
            continue;
        }
        // Only the bookmark column is moved for a deleted row or when the
        // values are not retrieved.
        const bool bookmarkOnly = delivered[i] == 0;
        ConvResult rowResult = ConvResult::Ok;
        Status rowStatusCode = Status::Ok;
        // A run of values that went out directly leaves the delivery state
        // as its last value would, before the next value or the row's end.
        const Column* lastDirect = nullptr;
        auto noteDirect = [&] {
            if (lastDirect == nullptr) return;
            const uint16_t column = lastDirect->bound->column;
            NoteDirectValue(s, column, k, rows->columns[column - 1], lastDirect->plan);
            lastDirect = nullptr;
        };
        if (!allDone.empty() && allDone[i] != 0) {
            // As the loop below leaves a row whose values all went out directly.
            lastDirect = &columns.back();
        } else {
            for (const Column& c : columns) {
                const BoundColumn* b = c.bound;
                if ((bookmarkOnly && b->column != 0) || (keepBookmarks && b->column == 0)) continue;
                if (!c.done.empty() && c.done[i] != 0) {
                    lastDirect = &c;
                    continue;
                }
                noteDirect();
                ValueBinding v = RowBinding(*b, offset, k, c.valueStride, c.lengthStride);
                const ConvResult r =
                    c.planned ? GetPlannedColumn(s, k, v, rows, c.plan) : GetColumn(s, k, v, rows);
                if (r == ConvResult::Ok || r == ConvResult::NoData) continue;
                if (r == ConvResult::Error) NameRefusedValue(s, *b, k + 1);
                conditions.Tie(k + 1);
                if (rowResult != ConvResult::Error) {
                    rowResult = r;
                    rowStatusCode = StatusRow(s->h.errorCode);
                }
            }
        }
        noteDirect();
        if (mode == 1 && (status == kRowUpdated || status == kRowAdded)) status = kRowSuccess;
        if (rowResult == ConvResult::Error) {
            // The row is in error; the other rows are still delivered. The
            // application does not hold it: no positioned write reaches it.
            status = kRowError;
            scs_RowStatusSet(rowset, k + 1, kRowError);
            ++errors;
            result = SQL_SUCCESS_WITH_INFO;
            kept = rowStatusCode;
        } else if (rowResult == ConvResult::Info) {
            if (status == kRowSuccess && odbc3) status = kRowSuccessWithInfo;
            if (result == SQL_SUCCESS) result = SQL_SUCCESS_WITH_INFO;
            if (Succeeded(kept)) kept = rowStatusCode;
        }
        if (rowStatus != nullptr) rowStatus[k] = static_cast<SQLUSMALLINT>(status);
    }
    ClearGetDataState(s);  // as after a block row
    SetError(&s->h, kept);
    if (counted > 0 && errors == counted) return SQL_ERROR;
    return result;
}

namespace {

// Whether a name written after WHERE CURRENT OF names the cursor: the
// database folds a plain name to upper case and keeps a quoted one as it
// stands, so a plain name is compared without regard to case (a cursor
// named in lower case is then taken as named too: refused, never written).
bool NamesCursor(const char* written, const char* cursor) {
    if (*written != '"') return strcasecmp(written, cursor) == 0;
    std::string exact;
    for (const char* p = written + 1; *p != '\0'; ++p) {
        if (*p == '"' && *++p != '"') break;
        exact += *p;
    }
    return exact == cursor;
}

}  // namespace

bool PositionedTargetPastRow(StmtRec* s, const char* target) {
    if (target == nullptr || s->conn == nullptr) return false;
    for (StmtRec* o = s->conn->stmts; o != nullptr; o = o->next) {
        if (o == s || !o->offShownRow || !ResultOpen(o)) continue;
        const AgentOpTable* ops = o->binding != nullptr ? o->binding->ops : nullptr;
        if (ops == nullptr || ops->GetCursorName == nullptr) continue;
        // The name SQLGetCursorName gives, which the database knows the cursor by.
        char name[1024] = "";
        int16_t len = 0;
        if (Succeeded(ops->GetCursorName(o->agentStmt, name, sizeof name, &len)) && NamesCursor(target, name))
            return true;
    }
    return false;
}

SQLRETURN OpFetchScroll(StmtRec* s, SQLSMALLINT orientation, SQLLEN offset) {
    return StmtFetchScroll(s, orientation, static_cast<int64_t>(offset));
}

SQLRETURN OpExtendedFetch(StmtRec* s, SQLUSMALLINT fetchType, SQLLEN row, SQLULEN* rowCount,
                          SQLUSMALLINT* rowStatus) {
    // SQLExtendedFetch fetches a rowset of SQL_ROWSET_SIZE rows; the ARD's
    // array size is in force again after it, as a size changed since the
    // rowset shown: SQLSetPos still names that rowset's rows, and the next
    // relative move goes by it.
    const int32_t arraySize = s->scroll.rowsetSize;
    const int32_t size = s->extendedRowsetSize > 0 ? s->extendedRowsetSize : 1;
    if (size != arraySize) (void)StmtSetRowsetSize(s, static_cast<SQLULEN>(size));
    SQLRETURN rc = ScrollFetch(s, fetchType, static_cast<int64_t>(row), rowCount, rowStatus);
    if (s->scroll.rowsetSize != arraySize) (void)StmtSetRowsetSize(s, static_cast<SQLULEN>(arraySize));
    return rc;
}
