// Cursor fetch by cursor type. Keyset-driven rowsets are read again from
// the database by key every time, through the cursor's SELECT with a WHERE
// clause matching the keys of a block of rows; static rowsets are copied
// from the snapshot.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent_api/agent_services.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s_posop.h"
#include "scrs/ss_snapshot.h"
#include "util/coldesc.h"
#include "util/log.h"
#include "util/rowbuf.h"

namespace {

constexpr int16_t kRowDeleted = 1;
constexpr int16_t kRowError = 5;

// Ends a read below once its rows are held. A failure changes nothing that
// was read: the rows are complete, the layer below fails a close only for a
// handle it cannot use (which the next call on that statement reports in its
// own right, with its own records), and the next execute there replaces the
// result anyway. So the read's own status stands and the close is logged.
void CloseRead(const AgentOpTable* below, AgentHandle stmt) {
    if (below->CloseCursor == nullptr) return;
    const Status st = below->CloseCursor(stmt);
    if (Failed(st)) LOG_AT(LOG_ERROR, "Closing the read on statement %u failed (%d)", stmt, StatusCode(st));
}

// Reads up to `want` more rows below and appends them to `rows`. The agent
// may deliver fewer rows per call than asked, so it is asked again until the
// rows are there or a call brings none.
Status FetchAppend(const AgentOpTable* below, AgentHandle stmt, int32_t want, RowBuffer* rows) {
    int32_t got = 0;
    while (got < want) {
        RowBuffer chunk{};
        const auto ask = static_cast<int16_t>(std::min<int32_t>(want - got, INT16_MAX));
        Status st = below->Fetch(stmt, ask, &chunk);
        const int32_t n = chunk.rowCount;
        if (Succeeded(st) && (n < 0 || n > ask)) st = Status::General;
        if (Succeeded(st) && n > 0) {
            if (rows->columnCount == 0 || rows->rowCount == 0) {
                rb_free(rows);
                *rows = chunk;
                chunk = RowBuffer{};
            } else {
                st = rb_append(rows, &chunk);
            }
        }
        rb_free(&chunk);
        if (Failed(st)) return st;
        if (n == 0) break;
        got += n;
    }
    return Status::Ok;
}

// The parameter descriptions of a key predicate over `groups` rows, followed
// by the statement's own, kept in the state and sent below.
Status SendKeyParamDescs(ScrollState* ss, uint32_t stmt, int32_t groups) {
    const darr* keys = ss->keySet->keyColumns;
    const int32_t n = groups * static_cast<int32_t>(keys->count) + ss->paramDescCount;
    free(ss->genParamDescs);
    ss->genParamDescs = nullptr;
    ss->genParamDescCount = 0;
    if (n <= 0 || n > INT16_MAX) return Status::General;
    auto* d = static_cast<ParamDesc*>(calloc(static_cast<size_t>(n), sizeof(ParamDesc)));
    if (d == nullptr) return Status::NoMemory;
    int32_t i = 0;
    for (int32_t g = 0; g < groups; ++g) {
        for (uint32_t k = 0; k < keys->count; ++k) {
            const auto* key = darr_item<TableDesc>(keys, k);
            d[i].sqlType = key->sqlType != 0 ? key->sqlType : 1;
            d[i].columnSize = key->columnSize;
            d[i].decimalDigits = key->decimalDigits;
            d[i].direction = 1;
            ++i;
        }
    }
    for (uint16_t p = 0; p < ss->paramDescCount; ++p) d[i++] = ss->paramDescs[p];
    ss->genParamDescs = d;
    ss->genParamDescCount = static_cast<uint16_t>(n);
    return scs_p_BelowOps(ss)->SetParamDescs(stmt, static_cast<int16_t>(n), d);
}

// The key parameter row of one block, with a copy of the statement's own
// parameter row behind it.
Status BlockParams(ScrollState* ss, const RowBuffer* keys, int64_t first, int32_t groups, int32_t rows,
                   RowBuffer** out) {
    Status st = KS_KeyParamRows(keys, static_cast<int32_t>(first), groups, rows, out,
                                ss->keyPredicateOption != 0, false, false, nullptr, nullptr);
    if (Failed(st)) return st;
    if ((ss->flags & kScsHasParamRows) && ss->paramRows != nullptr) {
        // The key markers come first in the text: the key columns go in
        // front of the statement's own.
        RowBuffer* copy = nullptr;
        st = rb_clone(&copy, ss->paramRows);
        if (Succeeded(st)) st = rb_join_columns(copy, *out);
        rb_delete(out);
        if (Succeeded(st))
            *out = copy;
        else
            rb_delete(&copy);
    }
    return st;
}

// Gives rows that nothing was read into the layout of `stmt`'s result,
// with room for `count` rows: keys that found no row (rows deleted since
// the keyset was built) keep their places as empty rows.
Status EmptyRowsOfResult(ScrollState* ss, uint32_t stmt, int32_t count, RowBuffer* rows) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below->DescribeCols == nullptr) return Status::Ok;
    int16_t n = 0;
    ColumnDesc* cols = nullptr;
    Status st = below->DescribeCols(stmt, &n, &cols);
    if (Succeeded(st) && n > 0) {
        rb_free(rows);
        st = rb_init_from_coldescs(cols, n, count, rows);
    }
    coldesc_free(cols, n);
    return st;
}

// Reads the rows of `count` keys from key row `first` (of `keys`) in blocks
// through the keyed SELECT prepared on `stmt`, appending them to `rows`.
Status ReadByKeys(ScrollState* ss, uint32_t stmt, const RowBuffer* keys, int64_t first, int32_t count,
                  RowBuffer* rows) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    const int32_t keyCols = static_cast<int32_t>(ss->keySet->keyColumns->count);
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    Status st = scs_p_KeyBlocks(ss, keyCols, &blocks, &lastRows, &perBlock);
    if (Failed(st)) return st;
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t start = b * perBlock;
        if (start >= count) break;
        const int32_t n = std::min(perBlock, count - start);
        RowBuffer* params = nullptr;
        st = BlockParams(ss, keys, first + start, perBlock, n, &params);
        if (Failed(st)) return st;
        st = below->SetParams(stmt, params);
        if (Succeeded(st) && b == 0 && ss->resendParamDescs) st = SendKeyParamDescs(ss, stmt, perBlock);
        if (Succeeded(st)) st = below->Execute(stmt);
        if (Succeeded(st)) st = FetchAppend(below, stmt, perBlock, rows);
        if (Failed(st)) return st;
    }
    if (rows->columnCount == 0 && count > 0) return EmptyRowsOfResult(ss, stmt, count, rows);
    return Status::Ok;
}

Status PrepareKeyedSelect(ScrollState* ss, AnalysedSQL* a, const char* source, uint32_t stmt,
                          int32_t perBlock, bool selectKeys) {
    char* copy = strdup(source != nullptr ? source : "");
    if (copy == nullptr) return Status::NoMemory;
    Status st = KS_Analyse(ss, a, copy, true);
    free(copy);
    if (Failed(st)) return st;
    if (selectKeys) {
        st = KS_OrderBy(a, ss);
        if (Succeeded(st)) {
            copy = strdup(a->text);
            st = copy != nullptr ? KS_Analyse(ss, a, copy, true) : Status::NoMemory;
            free(copy);
        }
        if (Succeeded(st)) st = KS_SelectKeys(a, ss->keySet);
        if (Succeeded(st)) {
            copy = strdup(a->text);
            st = copy != nullptr ? KS_Analyse(ss, a, copy, true) : Status::NoMemory;
            free(copy);
        }
        if (Failed(st)) return st;
    }
    st = KS_KeysWhere(a, ss->keySet, perBlock);
    if (Failed(st)) return st;
    if (ss->concurrency != kScsLock || ss->noForUpdate != 0 || selectKeys)
        return scs_p_BelowOps(ss)->Prepare(stmt, a->text);
    // The lock clause goes on the prepared copy only, so the analysed text
    // never carries it into the next statement built from it.
    std::string locked = std::string(a->text) + " FOR UPDATE";
    return scs_p_BelowOps(ss)->Prepare(stmt, locked.c_str());
}

// The 0-based row of a target of a numbered (keyset or static) cursor.
Status TargetRow(const ScrollState* ss, int64_t t, int64_t* row) {
    int64_t r;
    if (t >= 1)
        r = t - 1;
    else if (t == 0)
        r = std::max<int64_t>(0, ss->rowCount - ss->rowsetSize);
    else
        r = ss->rowCount + t;
    if (r < 0) return Status::BeforeStart;
    if (r > ss->rowCount - 1) return Status::BeyondEnd;
    *row = r;
    return Status::Ok;
}

// The comparison rows, emptied (or made) before they are read again.
Status EmptyKeyRows(ScrollState* ss) {
    if (ss->keyRows != nullptr) {
        rb_free(ss->keyRows);
        return Status::Ok;
    }
    ss->keyRows = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    return ss->keyRows != nullptr ? Status::Ok : Status::NoMemory;
}

// Static cursor under values concurrency: the compared columns of every
// row of the result, read once through the values SELECT on the second
// auxiliary statement into the dataset cache, in the snapshot's order.
Status StaticValuesCache(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (Status st = EmptyKeyRows(ss); Failed(st)) return st;
    ss->auxFlags = 0;
    Status st = scs_p_BuildValuesSelect(ss, ss->analysis.text, &ss->analysis3);
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, ss->analysis3.text);
    if (Succeeded(st) && (ss->flags & kScsHasParamRows) != 0) st = scs_p_ResendParams(ss, ss->auxStmt2);
    if (Succeeded(st)) st = below->Execute(ss->auxStmt2);
    if (Succeeded(st)) {
        DSC_Close(ss->cache);
        int64_t total = 0;
        st = DSC_Fill(ss->cache, below, ss->auxStmt2, ss->keyRows, &total);
        if (Failed(st))
            LOG_AT(LOG_ERROR, "%s",
                   "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
    }
    CloseRead(below, ss->auxStmt2);
    ss->cacheWindowStart = ss->cache->state == kDscOnDisk ? -1 : 0;
    return st;
}

// Copied rows: the cursor's own writes laid over `rows`, whose first row is
// result row `first`.
Status LayOwnRows(const ScrollState* ss, RowBuffer* rows, int64_t first) {
    for (int32_t j = 0; ss->ownRows != nullptr && j < ss->ownRows->rowCount; ++j) {
        const int64_t k = ss->ownRowNumbers[j] - first;
        if (k < 0 || k >= rows->rowCount) continue;
        if (Status st = rb_copy_row(rows, ss->ownRows, static_cast<int32_t>(k), j, 0); Failed(st)) return st;
    }
    return Status::Ok;
}

// Copied rows: `copy` (handed over), whose first row is result row
// `first`, with the cursor's own writes laid over it, becomes the compared
// rows.
Status AdoptCompared(ScrollState* ss, RowBuffer* copy, int64_t first) {
    if (Status st = LayOwnRows(ss, copy, first); Failed(st)) {
        rb_delete(&copy);
        return st;
    }
    rb_delete(&ss->keyRows);
    ss->keyRows = copy;
    ss->cacheWindowStart = first;
    return Status::Ok;
}

// Copied rows: `fresh` (one row, handed over) is what result row `row` holds
// after this cursor wrote it.
Status KeepOwnRow(ScrollState* ss, int64_t row, RowBuffer* fresh) {
    const int32_t n = ss->ownRows != nullptr ? ss->ownRows->rowCount : 0;
    for (int32_t j = 0; j < n; ++j)
        if (ss->ownRowNumbers[j] == row) return rb_copy_row(ss->ownRows, fresh, j, 0, 1);
    auto* numbers =
        static_cast<int64_t*>(realloc(ss->ownRowNumbers, (static_cast<size_t>(n) + 1) * sizeof(int64_t)));
    if (numbers == nullptr) return Status::NoMemory;
    ss->ownRowNumbers = numbers;
    Status st = ss->ownRows == nullptr ? rb_clone(&ss->ownRows, fresh) : rb_append(ss->ownRows, fresh);
    if (Succeeded(st)) numbers[n] = row;
    return st;
}

// Static cursor under lock concurrency: every row of the result is locked
// once, a resident window of keys at a time; the rowset about to be shown
// starts at key row rowsetFirst.
Status LockAllRows(ScrollState* ss, int64_t rowsetFirst, LockOutcome* out) {
    KeySet* ks = ss->keySet;
    constexpr int32_t kChunk = 1000;
    for (int64_t first = 0; first < ks->statusCount && !out->transactionEnded; first += kChunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kChunk, ks->statusCount - first));
        Status st = DSC_Position(&ks->cache, first, n, &ks->windowStart, ks->keyRows);
        if (Succeeded(st)) st = scs_p_LockRows(ss, first, n, rowsetFirst, out);
        if (Failed(st)) return st;
    }
    return Status::Ok;
}

// A row whose lock is not held stays as fetched but in error, so the
// application learns that its later writes of the row are not protected;
// its cause goes with the statement's diagnostics. When the database ended
// the transaction no row of the rowset is locked any more.
void MarkUnlocked(Rowset* rowset, int64_t rowsetFirst, const LockOutcome& lock) {
    const int32_t rows = std::min(rowset->size, rowset->rows->rowCount);
    if (lock.transactionEnded) {
        for (int32_t k = 0; k < rows; ++k) rowset->rowStatus[k] = kRowError;
        return;
    }
    for (const int64_t failed : lock.unlocked) {
        const int64_t k = failed - rowsetFirst;
        if (k >= 0 && k < rows) rowset->rowStatus[k] = kRowError;
    }
}

}  // namespace

Status scs_p_FillSnapshot(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int64_t rows = 0;
    scs_p_DropOwnRows(ss);
    Status st = SS_GetRsltSet(ss->snapshot, below, ss->agentStmt, &rows);
    ss->rowCount = rows;
    if (Failed(st)) return st;
    if (ss->analysis.kind != kStmtEscape && ss->concurrency != kScsLock) CloseRead(below, ss->agentStmt);
    ss->flags |= kScsSnapshotFilled;
    return Status::Ok;
}

Status scs_p_FetchStatic(ScrollState* ss, Rowset* rowset, int64_t target) {
    Status st;
    KeySet* ks = ss->keySet;
    const bool keyed = ks != nullptr && ks->keyColumns != nullptr && ks->keyColumns->count > 0 &&
                       ks->statusCount > 0 && Succeeded(scs_p_NotUpdatable(ss));
    const bool locking = keyed && ss->concurrency == kScsLock && ss->noForUpdate != 0;
    bool lockAll = false;
    if ((ss->flags & kScsSnapshotFilled) == 0) {
        st = scs_p_FillSnapshot(ss);
        if (Failed(st)) return st;
        // The snapshot's rows are compared, or locked, as they were read.
        if (keyed && ss->concurrency == kScsValues && ss->drvOpt1050 != 2) {
            st = StaticValuesCache(ss);
            if (Failed(st)) return st;
        }
        ss->locksIncomplete = 0;
        lockAll = locking;
    }
    int64_t row = 0;
    st = TargetRow(ss, target, &row);
    if (Failed(st)) return st;
    ss->rowsetStart = row + 1;
    LockOutcome lock;
    if (lockAll) {
        st = LockAllRows(ss, row, &lock);
        if (Failed(st)) return st;
    }
    if (ks != nullptr && ks->statusCount > 0) {
        st = DSC_Position(&ks->cache, row, ss->rowsetSize, &ks->windowStart, ks->keyRows);
        if (Failed(st)) return st;
    }
    if (keyed && ss->concurrency == kScsValues && ss->drvOpt1050 != 2 && ss->keyRows != nullptr) {
        st = DSC_Position(ss->cache, row, ss->rowsetSize, &ss->cacheWindowStart, ss->keyRows);
        if (Failed(st)) return st;
    }
    st = SS_RowsetGet(ss->snapshot, row, ss->rowsetSize, &rowset->rows);
    if (Failed(st)) return st;
    if (keyed && ss->concurrency == kScsValues && ss->drvOpt1050 == 2) {
        // The compared columns are the select list: the rowset's own rows,
        // except where this cursor wrote them.
        RowBuffer* copy = nullptr;
        st = rb_clone(&copy, rowset->rows);
        if (Failed(st)) {
            rb_delete(&copy);
            return st;
        }
        st = AdoptCompared(ss, copy, row);
        if (Failed(st)) return st;
    }
    for (int32_t i = 0; i < rowset->rows->rowCount && i < rowset->size; ++i) {
        int16_t s = 0;
        if (ks != nullptr && row + i < ks->statusCount) {
            int16_t& k = ks->statuses[row + i];
            if (k == 2 || k == 5) k = 0;
            s = k;
        }
        rowset->rowStatus[i] = s;
    }
    if (locking && !lockAll && ss->locksIncomplete != 0) {
        st = scs_p_LockRows(ss, row, ss->rowsetSize, row, &lock);
        if (Failed(st)) return st;
    }
    if (!lock.unlocked.empty()) ss->locksIncomplete = 1;
    MarkUnlocked(rowset, row, lock);
    return Status::Ok;
}

Status scs_p_FetchKeyset(ScrollState* ss, Rowset* rowset, int64_t target) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    const bool mixed = ss->keysetSize != 0;
    int64_t row = target;
    Status st;
    if (!mixed) {
        st = TargetRow(ss, target, &row);
        if (Failed(st)) return st;
    }
    ss->rowsetStart = row + 1;
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    st = scs_p_KeyBlocks(ss, static_cast<int32_t>(ks->keyColumns->count), &blocks, &lastRows, &perBlock);
    if (Failed(st)) return st;
    if ((ss->flags & kScsKeyedSelectPrepared) == 0 || ss->keyedBlockRows != perBlock) {
        // The analysed text gets the key predicate of one block size; the
        // text before it is kept so another rowset size starts from it.
        if ((ss->flags & kScsKeyedSelectPrepared) == 0 || ss->keyedBaseText == nullptr) {
            free(ss->keyedBaseText);
            ss->keyedBaseText = strdup(ss->analysis.text != nullptr ? ss->analysis.text : "");
            if (ss->keyedBaseText == nullptr) return Status::NoMemory;
        }
        const std::string base = ss->keyedBaseText;
        st = PrepareKeyedSelect(ss, &ss->analysis, base.c_str(), ss->agentStmt, perBlock, false);
        if (Failed(st)) return st;
        ss->flags |= kScsKeyedSelectPrepared;
        ss->keyedBlockRows = perBlock;
        // The values SELECT is built from this text: it follows.
        ss->auxFlags = static_cast<uint16_t>(ss->auxFlags & ~0x20);
    }
    int64_t windowStart = 0, keysTotal = ks->keyRows->rowCount;
    if (!mixed) {
        st = DSC_Position(&ks->cache, row, ss->rowsetSize, &ks->windowStart, ks->keyRows);
        if (Failed(st)) return st;
        windowStart = ks->windowStart;
        keysTotal = ss->rowCount;
    }
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, keysTotal - row));
    if (want <= 0) return Status::BeyondEnd;
    st = ReadByKeys(ss, ss->agentStmt, ks->keyRows, row - windowStart, want, rowset->rows);
    if (Failed(st)) return st;
    if (ss->concurrency != kScsLock) CloseRead(below, ss->agentStmt);
    // A dynamic cursor's window is read again instead: deleted rows simply go.
    if (rowset->rows->rowCount < want && ks->statuses != nullptr && ss->cursorType == kScsKeyset) {
        st = scs_p_FillMissingRows(ss, rowset->rows, ks->keyRows, row, windowStart, ks->statuses);
        if (Failed(st)) return st;
    }
    for (int32_t k = 0; k < rowset->size && k < ss->rowsetSize && row + k < keysTotal; ++k) {
        if (ks->statuses == nullptr || row + k >= ks->statusCount) break;
        int16_t& s = ks->statuses[row + k];
        if (s == 5) s = 0;
        rowset->rowStatus[k] = s;
    }
    // Mixed and dynamic cursors read their window by key the same way: the
    // rows (window-relative for them) are locked or compared as fetched.
    if (Failed(scs_p_NotUpdatable(ss))) return Status::Ok;
    if (ss->concurrency == kScsLock && ss->noForUpdate != 0) {
        LockOutcome lock;
        st = scs_p_LockRows(ss, row, want, row, &lock);
        if (Failed(st)) return st;
        MarkUnlocked(rowset, row, lock);
    }
    if (ss->concurrency == kScsValues) return scs_p_GetOptConcColVals(ss, row, want);
    return Status::Ok;
}

Status scs_p_BuildValuesSelect(ScrollState* ss, const char* text, AnalysedSQL* a) {
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) return Status::NoMemory;
    SCR_Reset(a);
    Status st = KS_Analyse(ss, a, copy, true);
    free(copy);
    if (Failed(st)) return st;
    if (Failed(SCR_SelListMark(a))) return Status::General;
    if (ss->tableColumns == nullptr || ss->tableColumns->count == 0) return Status::General;
    const auto tables = static_cast<uint8_t>(ss->tableList != nullptr ? ss->tableList->count & 0xFF : 1);
    std::string list;
    for (uint32_t i = 0; i < ss->tableColumns->count; ++i) {
        char* ref = scs_p_QuoteIdent(tables, darr_item<TableDesc>(ss->tableColumns, i));
        if (ref == nullptr) return Status::NoMemory;
        if (i > 0) list += ", ";
        list += ref;
        free(ref);
    }
    return KS_Expand(a, list.c_str());
}

Status scs_p_GetOptConcColVals(ScrollState* ss, int64_t first, int32_t count) {
    KeySet* ks = ss->keySet;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (Status st = EmptyKeyRows(ss); Failed(st)) return st;
    if (ss->cursorType == kScsDynamic || (ss->auxFlags & 0x20) == 0) {
        ss->auxFlags = 0;
        Status st = scs_p_BuildValuesSelect(ss, ss->analysis.text, &ss->analysis3);
        if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, ss->analysis3.text);
        if (Failed(st)) return st;
        ss->auxFlags |= 0x20;
    }
    const int64_t windowStart = ks->windowStart > 0 ? ks->windowStart : 0;
    Status st = ReadByKeys(ss, ss->auxStmt2, ks->keyRows, first - windowStart, count, ss->keyRows);
    CloseRead(below, ss->auxStmt2);
    if (Failed(st)) return st;
    // Keys whose rows are gone get an all-NULL comparison row in their place,
    // so the comparison rows stay parallel to the rowset.
    if (ss->keyRows->rowCount < count && ss->keyRows->columnCount > 0 && ks->statuses != nullptr)
        st = scs_p_FillMissingRows(ss, ss->keyRows, ks->keyRows, first, windowStart, ks->statuses);
    return st;
}

Status scs_p_FillMissingRows(ScrollState* ss, RowBuffer* rows, const RowBuffer* keys, int64_t first,
                             int64_t windowStart, int16_t* statuses) {
    const int64_t local = first - windowStart;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, keys->rowCount - local));
    if (n <= 0) return Status::Ok;
    RowBuffer* found = nullptr;
    Status st = KS_RowByKey(ss, keys, local, &found);
    if (Failed(st)) {
        rb_delete(&found);
        return st;
    }
    int32_t i = 0;
    for (int32_t j = 0; j < n; ++j) {
        int32_t equal = 0;
        if (i < found->rowCount) {
            st = rb_rows_equal(keys, static_cast<int32_t>(local + j), found, i, &equal);
            if (Failed(st)) break;
        }
        if (equal) {
            ++i;
            continue;
        }
        // A key that found no row: the row was deleted by someone else.
        if (rows->columnCount == 0) continue;
        st = rb_insert_null_row(rows, j);
        if (Failed(st)) break;
        statuses[first + j] = kRowDeleted;
    }
    rb_delete(&found);
    return st;
}

Status KS_RowByKey(ScrollState* ss, const RowBuffer* keys, int64_t first, RowBuffer** out) {
    *out = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (*out == nullptr) return Status::NoMemory;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    Status st = scs_p_KeyBlocks(ss, static_cast<int32_t>(ss->keySet->keyColumns->count), &blocks, &lastRows,
                                &perBlock);
    if (Failed(st)) return st;
    if (ss->cursorType == kScsDynamic || (ss->auxFlags & 0x10) == 0) {
        ss->auxFlags = 0;
        st = PrepareKeyedSelect(ss, &ss->analysis3, ss->sqlText, ss->auxStmt2, perBlock, true);
        if (Failed(st)) return st;
        ss->auxFlags |= 0x10;
    }
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, keys->rowCount - first));
    st = ReadByKeys(ss, ss->auxStmt2, keys, first, count, *out);
    CloseRead(below, ss->auxStmt2);
    return st;
}

Status scs_p_RefreshStaticValues(ScrollState* ss, const int64_t* rows, int32_t n) {
    KeySet* ks = ss->keySet;
    if (ss->keyRows == nullptr || n <= 0) return Status::Ok;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    const bool copied = ss->drvOpt1050 == 2;
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    Status st =
        scs_p_KeyBlocks(ss, static_cast<int32_t>(ks->keyColumns->count), &blocks, &lastRows, &perBlock);
    if (Failed(st)) return st;
    // One block of keys read through the cursor's own SELECT (when its
    // select list is what is compared) or through the values SELECT, built
    // beside the cursor's own analysis (whose text the snapshot's statement
    // is prepared from).
    AnalysedSQL keyed;
    SCR_Init(&keyed);
    st = KS_Analyse(ss, &keyed, ss->analysis.text != nullptr ? ss->analysis.text : "", true);
    if (Succeeded(st)) st = KS_KeysWhere(&keyed, ks, perBlock);
    if (Succeeded(st) && !copied) st = scs_p_BuildValuesSelect(ss, keyed.text, &ss->analysis3);
    ss->auxFlags = 0;
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, copied ? keyed.text : ss->analysis3.text);
    SCR_Reset(&keyed);
    for (int32_t j = 0; j < n && Succeeded(st); ++j) {
        const int64_t key = rows[j] - (ks->windowStart > 0 ? ks->windowStart : 0);
        if (key < 0 || key >= ks->keyRows->rowCount) continue;
        RowBuffer fresh{};
        st = ReadByKeys(ss, ss->auxStmt2, ks->keyRows, key, 1, &fresh);
        CloseRead(below, ss->auxStmt2);
        const bool one =
            Succeeded(st) && fresh.rowCount == 1 && fresh.columnCount == ss->keyRows->columnCount;
        const int64_t cached = rows[j] - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0);
        if (one && ss->cacheWindowStart >= 0 && cached >= 0 && cached < ss->keyRows->rowCount)
            st = rb_copy_row(ss->keyRows, &fresh, static_cast<int32_t>(cached), 0, 0);
        // A spilled cache reads its windows from disk again, and copied rows
        // are copied from the snapshot again: the row there must be the new
        // one too.
        if (Succeeded(st) && one)
            st = copied ? KeepOwnRow(ss, rows[j], &fresh) : DSC_Replace(ss->cache, &fresh, 0, rows[j]);
        rb_free(&fresh);
    }
    return st;
}

Status scs_p_StaticCompareRow(ScrollState* ss, int64_t row) {
    const int64_t at = row - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0);
    if (ss->keyRows != nullptr && ss->cacheWindowStart >= 0 && at >= 0 && at < ss->keyRows->rowCount)
        return Status::Ok;
    if (ss->drvOpt1050 != 2) {
        if (ss->keyRows == nullptr) return Status::General;
        return DSC_Position(ss->cache, row, 1, &ss->cacheWindowStart, ss->keyRows);
    }
    RowBuffer* copy = nullptr;
    Status st = SS_RowsetGet(ss->snapshot, row, 1, &copy);
    if (Succeeded(st) && copy->rowCount != 1) st = Status::General;
    if (Failed(st)) {
        rb_delete(&copy);
        return st;
    }
    return AdoptCompared(ss, copy, row);
}

void scs_p_DropOwnRows(ScrollState* ss) {
    rb_delete(&ss->ownRows);
    free(ss->ownRowNumbers);
    ss->ownRowNumbers = nullptr;
}

namespace {

// Sorts `values` ascending in place; perm[i] is where the i-th smallest
// value stood before.
void BookmarkSort(uint32_t* values, int32_t n, int32_t* perm) {
    for (int32_t i = 0; i < n; ++i) perm[i] = i;
    for (int32_t i = 0; i + 1 < n; ++i)
        for (int32_t j = i + 1; j < n; ++j)
            if (values[j] < values[i]) {
                std::swap(values[i], values[j]);
                std::swap(perm[i], perm[j]);
            }
}

// The fetched rows (in ascending bookmark order) in the order of the
// request: a new rowset of `size` rows whose row perm[i] is fetched row i.
Status RowsReorder(RowBuffer* fetched, const int16_t* statuses, const int32_t* perm, int32_t n, int32_t size,
                   Rowset** out) {
    Rowset* rs = nullptr;
    Status st = rowset_new(&rs, size);
    if (Failed(st)) return st;
    if (fetched->columnCount > 0) {
        RowBuffer* ordered = nullptr;
        st = rb_clone_layout(&ordered, fetched, n);
        for (int32_t i = 0; i < n && Succeeded(st); ++i) st = rb_insert_null_row(ordered, i);
        for (int32_t i = 0; i < n && i < fetched->rowCount && Succeeded(st); ++i)
            st = rb_copy_row(ordered, fetched, perm[i], i, 1);
        if (Succeeded(st)) {
            rb_delete(&rs->rows);
            rs->rows = ordered;
        } else {
            rb_delete(&ordered);
        }
    }
    for (int32_t i = 0; i < n && Succeeded(st); ++i) rs->rowStatus[perm[i]] = statuses[i];
    if (Failed(st)) rowset_free(&rs);
    *out = rs;
    return st;
}

}  // namespace

Status scs_p_BulkRefresh(ScrollState* ss, const uint32_t* bookmarks, uint16_t n, int16_t* statuses,
                         Rowset** rowsetOut) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0 || ks->keyRows == nullptr)
        return Status::NoKeyColumns;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    // Bookmarks are sorted first, so the keys go below in result order and
    // the rows found can be matched against them; the caller's order is
    // restored at the end.
    std::vector<uint32_t> sorted(bookmarks, bookmarks + n);
    std::vector<int32_t> perm(n);
    BookmarkSort(sorted.data(), n, perm.data());
    const int64_t base = ks->windowStart > 0 ? ks->windowStart : 0;
    RowBuffer* keys = nullptr;
    Status st = rb_clone_layout(&keys, ks->keyRows, n);
    for (int32_t i = 0; i < n && Succeeded(st); ++i) {
        const int64_t src = static_cast<int64_t>(sorted[i]) - base - 1;
        if (src < 0 || src >= ks->keyRows->rowCount)
            st = Status::General;
        else
            st = rb_copy_row(keys, ks->keyRows, i, static_cast<int32_t>(src), 0);
        if (Succeeded(st)) keys->rowCount = i + 1;
    }
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    if (Succeeded(st))
        st = scs_p_KeyBlocks(ss, static_cast<int32_t>(ks->keyColumns->count), &blocks, &lastRows, &perBlock);
    // The keyed SELECT goes on the second auxiliary statement: the cursor's
    // own statement and analysis stay as the fetches left them.
    const char* text = (ss->flags & kScsKeyedSelectPrepared) != 0 && ss->keyedBaseText != nullptr
                           ? ss->keyedBaseText
                           : ss->analysis.text;
    AnalysedSQL keyed;
    SCR_Init(&keyed);
    ss->auxFlags = 0;
    if (Succeeded(st)) st = PrepareKeyedSelect(ss, &keyed, text, ss->auxStmt2, perBlock, false);
    SCR_Reset(&keyed);
    auto* fetched = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (fetched == nullptr && Succeeded(st)) st = Status::NoMemory;
    if (Succeeded(st)) {
        st = ReadByKeys(ss, ss->auxStmt2, keys, 0, n, fetched);
        CloseRead(below, ss->auxStmt2);
    }
    std::vector<int16_t> found(n, 0);
    if (Succeeded(st) && fetched->rowCount < n) {
        // Keys that found no row: rows deleted by someone else.
        const int32_t saved = ss->rowsetSize;
        ss->rowsetSize = std::max<int32_t>(saved, n);
        st = scs_p_FillMissingRows(ss, fetched, keys, 0, 0, found.data());
        ss->rowsetSize = saved;
    }
    for (int32_t i = 0; i < n && Succeeded(st); ++i) {
        if (found[i] != kRowDeleted) continue;
        const int64_t key = static_cast<int64_t>(sorted[i]) - 1;
        if (ks->statuses != nullptr && key >= 0 && key < ks->statusCount) ks->statuses[key] = kRowDeleted;
    }
    Rowset* rs = nullptr;
    if (Succeeded(st))
        st = RowsReorder(fetched, found.data(), perm.data(), n, std::max<int32_t>(n, ss->rowsetSize), &rs);
    if (Succeeded(st)) {
        for (int32_t i = 0; i < n; ++i) statuses[i] = rs->rowStatus[i];
        *rowsetOut = rs;
    }
    rb_delete(&fetched);
    rb_delete(&keys);
    return st;
}
