// Cursor fetch by cursor type. Keyset-driven rowsets are read again from
// the database by key every time, through the cursor's SELECT with a WHERE
// clause matching the keys of a block of rows; static rowsets are copied
// from the snapshot.
#include <sqlext.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_services.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s_posop.h"
#include "scrs/ss_snapshot.h"
#include "util/coldesc.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/strings.h"

namespace {

constexpr int16_t kRowDeleted = 1;
constexpr int16_t kRowUpdated = 2;
constexpr int16_t kRowError = 5;

// Ends a read below once its rows are held. A failure changes nothing that
// was read: the rows are complete, the layer below fails a close only for a
// handle it cannot use (which the next call on that statement reports in its
// own right, with its own records), and the next execute there replaces the
// result anyway. So the read's own status stands and the close is logged.
void CloseRead(const AgentOpTable* below, AgentHandle stmt) {
    if (below->CloseCursor == nullptr) return;
    const Status st = below->CloseCursor(stmt);
    if (Failed(st))
        LOG_AT(LOG_ERROR, "Closing the read on statement %" PRIX64 " failed (%d)", stmt, StatusCode(st));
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
Status SendKeyParamDescs(ScrollState* ss, AgentHandle stmt, int32_t groups) {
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
            d[i].sqlType = key->sqlType != 0 ? key->sqlType : SQL_CHAR;
            d[i].columnSize = key->columnSize;
            d[i].decimalDigits = key->decimalDigits;
            d[i].direction = SQL_PARAM_INPUT;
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
Status EmptyRowsOfResult(ScrollState* ss, AgentHandle stmt, int32_t count, RowBuffer* rows) {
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
Status ReadByKeys(ScrollState* ss, AgentHandle stmt, const RowBuffer* keys, int64_t first, int32_t count,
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
        // Every row the block's keys find is read, not one a key: a
        // view's identifier is proven unique only by the rows it held at
        // the open, and a copy another connection adds since shares its
        // key. Cut at the block's size, such a copy would push the rows of
        // the keys after it out of the read, and their slots would show
        // the copy or nothing; the slots are matched to keys afterwards.
        if (Succeeded(st)) st = FetchAppend(below, stmt, INT32_MAX, rows);
        if (Failed(st)) return st;
    }
    if (rows->columnCount == 0 && count > 0) return EmptyRowsOfResult(ss, stmt, count, rows);
    return Status::Ok;
}

// Whether key row k of `keys` and row r of `rows` carry the same key; the
// key columns of `rows` are `at`, of the same value types as the key rows.
bool SameKey(const RowBuffer* keys, int32_t k, const RowBuffer* rows, int32_t r, const int32_t* at,
             uint32_t keyCount, std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
    for (uint32_t c = 0; c < keyCount; ++c) {
        const int32_t rc = at[c];
        const ColumnBuffer& kc = keys->columns[c];
        if ((kc.indicators[k] == RB_IND_NULL) != (rows->columns[rc].indicators[r] == RB_IND_NULL))
            return false;
        uint32_t na = kc.width, nb = rows->columns[rc].width;
        a.resize(na);
        b.resize(nb);
        if (Failed(rb_get_value_bytes(keys, k, static_cast<int>(c), a.data(), &na)) ||
            Failed(rb_get_value_bytes(rows, r, rc, b.data(), &nb)) || na != nb ||
            memcmp(a.data(), b.data(), na) != 0)
            return false;
    }
    return true;
}

// Whether the rows read through a keyed SELECT can be matched to their keys:
// `at` names a column of the rows for each key column, of its value type.
bool KeysComparable(const RowBuffer* keys, const RowBuffer* rows, const int32_t* at, uint32_t keyCount) {
    if (at == nullptr || keys->columnCount < keyCount) return false;
    for (uint32_t c = 0; c < keyCount; ++c) {
        if (at[c] < 0 || at[c] >= rows->columnCount) return false;
        const uint32_t type = keys->columns[c].bindType;
        if (type != rows->columns[at[c]].bindType || rb_is_long_type(type)) return false;
    }
    return true;
}

// Reads the rows of `count` keys from key row `first` of `keys` through the
// keyed SELECT prepared on `stmt` into `rows` (emptied first), one row per
// key in key order, whatever order the SELECT gives them: the rowset shows
// its rows in the keyset's order, fixed at the open, and each slot shows the
// row its key names. Rows are matched to keys by the key columns `at` of
// the result; without them each key is read alone. found[j] tells whether
// key j found a row; a key that found none keeps its slot as an all-NULL row
// when `keepHoles`, else it is left out.
Status ReadSlots(ScrollState* ss, AgentHandle stmt, const RowBuffer* keys, int64_t first, int32_t count,
                 const int32_t* at, bool keepHoles, RowBuffer* rows, std::vector<char>* found) {
    const uint32_t keyCount = ss->keySet->keyColumns->count;
    found->assign(static_cast<size_t>(std::max(count, 0)), 0);
    std::vector<int32_t> from(found->size(), -1);
    RowBuffer fetched{};
    Status st = Status::Ok;
    bool matched = false;
    if (at != nullptr) {
        st = ReadByKeys(ss, stmt, keys, first, count, &fetched);
        matched = Succeeded(st) && KeysComparable(keys, &fetched, at, keyCount);
        if (Succeeded(st) && matched) {
            // Mostly the rows come in key order: each search starts after
            // the row the previous key found.
            std::vector<uint8_t> a, b;
            const int32_t n = fetched.rowCount;
            for (int32_t j = 0, next = 0; j < count && n > 0; ++j) {
                for (int32_t t = 0; t < n && from[j] < 0; ++t) {
                    const int32_t r = (next + t) % n;
                    if (SameKey(keys, static_cast<int32_t>(first + j), &fetched, r, at, keyCount, a, b))
                        from[j] = r;
                }
                if (from[j] >= 0) next = (from[j] + 1) % n;
            }
        } else if (Succeeded(st) && fetched.rowCount == 0) {
            // Nothing came back to match: every key found no row.
            matched = true;
        }
    }
    if (Succeeded(st) && !matched) {
        rb_free(&fetched);
        for (int32_t j = 0; j < count && Succeeded(st); ++j) {
            RowBuffer one{};
            st = ReadByKeys(ss, stmt, keys, first + j, 1, &one);
            const bool hit = Succeeded(st) && one.rowCount > 0;
            if (hit) one.rowCount = 1;  // a key names one row
            if (Succeeded(st) && fetched.rowCount == 0 && one.columnCount > 0) {
                rb_free(&fetched);
                fetched = one;
                one = RowBuffer{};
            } else if (hit) {
                st = rb_append(&fetched, &one);
            }
            if (hit && Succeeded(st)) from[j] = fetched.rowCount - 1;
            rb_free(&one);
        }
    }
    RowBuffer* ordered = nullptr;
    if (Succeeded(st) && fetched.columnCount > 0)
        st = rb_clone_layout(&ordered, &fetched, std::max(count, 1));
    for (int32_t j = 0; j < count && Succeeded(st) && ordered != nullptr; ++j) {
        (*found)[j] = from[j] >= 0 ? 1 : 0;
        if (from[j] >= 0)
            st = rb_copy_row(ordered, &fetched, ordered->rowCount, from[j], 0);
        else if (keepHoles)
            st = rb_insert_null_row(ordered, ordered->rowCount);
    }
    rb_free(&fetched);
    if (Failed(st)) {
        rb_delete(&ordered);
        return st;
    }
    rb_free(rows);
    if (ordered != nullptr) {
        *rows = *ordered;
        free(ordered);
    }
    return Status::Ok;
}

// Keys that found no row: the rows were deleted by someone else since the
// keyset was built. `statuses` are those of the key rows from `first`.
void MarkGone(int16_t* statuses, int64_t first, const std::vector<char>& found) {
    if (statuses == nullptr) return;
    for (size_t j = 0; j < found.size(); ++j)
        if (found[j] == 0) statuses[first + static_cast<int64_t>(j)] = kRowDeleted;
}

Status PrepareKeyedSelect(ScrollState* ss, AnalysedSQL* a, const char* source, AgentHandle stmt,
                          int32_t perBlock, bool selectKeys, ScrCondition condition = ScrCondition::Filters) {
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
    st = KS_KeysWhere(a, ss->keySet, perBlock, condition);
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
    // From the end past the first row by at most a rowset: the first rowset.
    if (r < 0 && t < 0 && -t <= ss->rowsetSize) r = 0;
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

// Values concurrency compares with what the application was shown. The
// compared values come from a read of their own, after the rows shown: a
// change committed between the two reads would otherwise be compared as if
// shown, and overwritten. Each compared column that a result column shows
// takes the shown value; the columns the application is not shown keep the
// later read. The table column each result column shows (-1 none).
std::vector<int> ShownTableColumns(ScrollState* ss, const RowBuffer* shown, const RowBuffer* compared) {
    std::vector<int> at(shown->columnCount, -1);
    const darr* cols = ss->tableColumns;
    if (cols == nullptr || ss->compareColumns == kCompareSelectList) return at;
    if (ss->tableList != nullptr && ss->tableList->count > 1) return at;
    // The result column's name as a positioned write names its column: the
    // select list's column where the describe kept it, else the result's
    // own name, which is exact (quoted before it is normalised).
    auto shownName = [&](uint16_t n, char* out) {
        const darr* sel = ss->selectColumns;
        if (sel != nullptr && n <= sel->count) {
            const auto* d = darr_item<TableDesc>(sel, n - 1u);
            if (d->entryKind != kSelColumn) return false;
            scs_p_CopyName(out, d->names[kPartColumn]);
        } else {
            const ColumnDesc* d = nullptr;
            if (Failed(scs_p_ResultColumn(ss, n, &d))) return false;
            // A label never names the table column: the select list does.
            std::string base;
            const int32_t kind = scs_p_SelectEntryOf(ss, n, ss->resultColumnCount, &base);
            if (kind == kSelExpression || (kind == kSelColumn && base.empty())) return false;
            if (kind == kSelColumn) {
                scs_p_CopyName(out, base.c_str());
                return true;
            }
            const char* name = d->columnName != nullptr ? d->columnName : d->name;
            char* quoted = ss->quoteChar != 0 ? s_quote(name, kStrNts, ss->quoteChar) : nullptr;
            scs_p_CopyName(out, quoted != nullptr ? quoted : name);
            free(quoted);
        }
        scs_p_NormaliseIdent(ss, out, false);
        return out[0] != '\0';
    };
    for (int c = 0; c < shown->columnCount; ++c) {
        char name[kNamePartSize];
        if (!shownName(static_cast<uint16_t>(c + 1), name)) continue;
        for (uint32_t t = 0; t < cols->count && t < compared->columnCount && at[c] < 0; ++t) {
            char col[kNamePartSize];
            scs_p_CopyName(col, darr_item<TableDesc>(cols, t)->names[kPartColumn]);
            scs_p_NormaliseIdent(ss, col, false);
            if (strcmp(name, col) != 0) continue;
            const ColumnBuffer& a = shown->columns[c];
            const ColumnBuffer& b = compared->columns[t];
            // Long values stay out of line, and a value of another shape
            // cannot stand in: those keep the later read.
            if (a.bindType == b.bindType && a.width == b.width && !rb_is_long_type(a.bindType))
                at[c] = static_cast<int>(t);
        }
    }
    return at;
}

// Row `from` of the shown rows into row `to` of the compared rows.
void LayShownRow(const std::vector<int>& at, const RowBuffer* shown, int32_t from, RowBuffer* compared,
                 int32_t to) {
    for (size_t c = 0; c < at.size(); ++c) {
        if (at[c] < 0) continue;
        const ColumnBuffer& a = shown->columns[c];
        ColumnBuffer& b = compared->columns[at[c]];
        b.indicators[to] = a.indicators[from];
        memcpy(rb_element(&b, to), rb_element(&a, from), a.width);
    }
}

// Static cursor under values concurrency: the snapshot's rows laid over the
// whole values cache, a resident window at a time.
Status LayShownStatic(ScrollState* ss) {
    constexpr int32_t kChunk = 1000;
    for (int64_t first = 0; first < ss->rowCount; first += kChunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kChunk, ss->rowCount - first));
        RowBuffer* shown = nullptr;
        Status st = SS_RowsetGet(ss->snapshot, first, n, &shown);
        if (Succeeded(st)) st = DSC_Position(ss->cache, first, n, &ss->cacheWindowStart, ss->keyRows);
        const int64_t base = ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0;
        const std::vector<int> at =
            Succeeded(st) ? ShownTableColumns(ss, shown, ss->keyRows) : std::vector<int>{};
        for (int32_t k = 0; Succeeded(st) && k < shown->rowCount; ++k) {
            // A values cache shorter than the snapshot (rows deleted in
            // between) keeps its own rows past its end.
            const int64_t local = first + k - base;
            if (local < 0 || local >= ss->keyRows->rowCount) break;
            LayShownRow(at, shown, k, ss->keyRows, static_cast<int32_t>(local));
            st = DSC_Replace(ss->cache, ss->keyRows, static_cast<int32_t>(local), first + k);
        }
        rb_delete(&shown);
        if (Failed(st)) return st;
    }
    return Status::Ok;
}

// Static cursor under values concurrency: the compared columns of every
// row of the result, read once through the values SELECT on the second
// auxiliary statement into the dataset cache, in the snapshot's order.
Status StaticValuesCache(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (Status st = EmptyKeyRows(ss); Failed(st)) return st;
    ss->cursor->auxFlags = 0;
    Status st = scs_p_BuildValuesSelect(ss, ss->analysis.text, &ss->cursor->analysis3);
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, ss->cursor->analysis3.text);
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
    for (int32_t j = 0; ss->cursor->ownRows != nullptr && j < ss->cursor->ownRows->rowCount; ++j) {
        const int64_t k = ss->cursor->ownRowNumbers[j] - first;
        if (k < 0 || k >= rows->rowCount) continue;
        if (Status st = rb_copy_row(rows, ss->cursor->ownRows, static_cast<int32_t>(k), j, 0); Failed(st))
            return st;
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
    const int32_t n = ss->cursor->ownRows != nullptr ? ss->cursor->ownRows->rowCount : 0;
    for (int32_t j = 0; j < n; ++j)
        if (ss->cursor->ownRowNumbers[j] == row) return rb_copy_row(ss->cursor->ownRows, fresh, j, 0, 1);
    auto* numbers = static_cast<int64_t*>(
        realloc(ss->cursor->ownRowNumbers, (static_cast<size_t>(n) + 1) * sizeof(int64_t)));
    if (numbers == nullptr) return Status::NoMemory;
    ss->cursor->ownRowNumbers = numbers;
    Status st = ss->cursor->ownRows == nullptr ? rb_clone(&ss->cursor->ownRows, fresh)
                                               : rb_append(ss->cursor->ownRows, fresh);
    if (Succeeded(st)) numbers[n] = row;
    return st;
}

// Static cursor under lock concurrency: its snapshot is read at the open and
// its rows are locked only later, so a change committed in between would be
// shown and then written over. Key rows first .. first + count - 1 (resident
// in the key window) that the lock now holds are read again under it, and
// the snapshot shows them as read. A row that cannot be read again (or not
// into the snapshot's shape) joins the rows whose lock is not held.
Status ShowLockedRows(ScrollState* ss, int64_t first, int32_t count, LockOutcome* lock) {
    KeySet* ks = ss->keySet;
    Snapshot* snap = ss->snapshot;
    const int64_t rows = snap != nullptr ? std::min<int64_t>(count, snap->total - first) : 0;
    if (lock->transactionEnded || rows <= 0) return Status::Ok;
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    Status st =
        scs_p_KeyBlocks(ss, static_cast<int32_t>(ks->keyColumns->count), &blocks, &lastRows, &perBlock);
    // The snapshot's row is the cursor's whatever the query's condition says
    // of it now: a row changed out of the condition is still read.
    AnalysedSQL keyed;
    SCR_Init(&keyed);
    ss->cursor->auxFlags = 0;
    if (Succeeded(st))
        st = PrepareKeyedSelect(ss, &keyed, ss->analysis.text, ss->auxStmt2, perBlock, false,
                                ScrCondition::TextOnly);
    SCR_Reset(&keyed);
    if (Succeeded(st))
        st = DSC_Position(&snap->cache, first, static_cast<int32_t>(rows), &snap->windowStart, snap->rows);
    const int64_t keyBase = ks->windowStart > 0 ? ks->windowStart : 0;
    const int64_t snapBase = snap->windowStart > 0 ? snap->windowStart : 0;
    // One read takes the keys of a rowset at most.
    const int64_t span = std::max(1, blocks * perBlock);
    for (int64_t from = 0; from < rows && Succeeded(st); from += span) {
        const auto n = static_cast<int32_t>(std::min(span, rows - from));
        RowBuffer fresh{};
        std::vector<char> found;
        st = ReadSlots(ss, ss->auxStmt2, ks->keyRows, first + from - keyBase, n, ks->resultKeyColumns, true,
                       &fresh, &found);
        CloseRead(scs_p_BelowOps(ss), ss->auxStmt2);
        for (int32_t k = 0; k < n && Succeeded(st); ++k) {
            const int64_t i = first + from + k;
            if (ks->statuses[i] != 0 && ks->statuses[i] != kRowUpdated) continue;
            if (std::find(lock->unlocked.begin(), lock->unlocked.end(), i) != lock->unlocked.end()) continue;
            const int64_t local = i - snapBase;
            bool shown = found[k] != 0 && local >= 0 && local < snap->rows->rowCount;
            if (shown) {
                const Status copied = rb_copy_row(snap->rows, &fresh, static_cast<int32_t>(local), k, 0);
                if (copied == Status::NoMemory) st = copied;
                shown = Succeeded(copied) &&
                        Succeeded(DSC_Replace(&snap->cache, snap->rows, static_cast<int32_t>(local), i));
            }
            if (!shown) lock->unlocked.push_back(i);
        }
        rb_free(&fresh);
    }
    return st;
}

// Static cursor under lock concurrency: every row of the result is locked
// once, a resident window of keys at a time, and read again under its lock;
// the rowset about to be shown starts at key row rowsetFirst.
Status LockAllRows(ScrollState* ss, int64_t rowsetFirst, LockOutcome* out) {
    KeySet* ks = ss->keySet;
    constexpr int32_t kChunk = 1000;
    for (int64_t first = 0; first < ks->statusCount && !out->transactionEnded; first += kChunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kChunk, ks->statusCount - first));
        Status st = DSC_Position(&ks->cache, first, n, &ks->windowStart, ks->keyRows);
        if (Succeeded(st)) st = scs_p_LockRows(ss, first, n, rowsetFirst, out);
        if (Succeeded(st)) st = ShowLockedRows(ss, first, n, out);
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

// A rowset the database gave none of its rows for (the read waited for a
// lock in vain, or the transaction ended): each of its rows is there, in
// error, and the read's records go with the fetch. `failure` stands when
// the rows cannot even be laid out.
Status RowsetInError(ScrollState* ss, Rowset* rowset, int32_t want, Status failure) {
    RowBuffer* rows = rowset->rows;
    rb_free(rows);
    if (Failed(EmptyRowsOfResult(ss, ss->agentStmt, want, rows)) || rows->columnCount == 0) return failure;
    for (int32_t k = 0; k < want && k < rowset->size; ++k) {
        if (Failed(rb_insert_null_row(rows, k))) return failure;
        rowset->rowStatus[k] = kRowError;
    }
    return Status::Ok;
}

}  // namespace

Status scs_p_FillSnapshot(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int64_t rows = 0;
    scs_p_DropOwnRows(ss);
    Status st = scs_p_CursorRecords(ss);
    if (Succeeded(st)) st = SS_GetRsltSet(ss->snapshot, below, ss->agentStmt, &rows);
    ss->rowCount = rows;
    if (Failed(st)) return st;
    if (ss->analysis.kind != kStmtEscape && ss->concurrency != kScsLock) CloseRead(below, ss->agentStmt);
    ss->flags |= kScsSnapshotFilled;
    return Status::Ok;
}

namespace {

// Whether a static cursor writes its rows by key (and so compares or locks them).
bool StaticKeyed(const ScrollState* ss) {
    const KeySet* ks = ss->keySet;
    return ks != nullptr && ks->keyColumns != nullptr && ks->keyColumns->count > 0 && ks->statusCount > 0 &&
           Succeeded(scs_p_NotUpdatable(ss));
}

bool StaticLocking(const ScrollState* ss) {
    return StaticKeyed(ss) && ss->concurrency == kScsLock && ss->noForUpdate != 0;
}

// What a static lock cursor holds (ScrollState::locksIncomplete).
enum : uint32_t { kLocksHeld = 0, kLocksPerRowset = 1, kLocksNotTaken = 2 };

}  // namespace

Status scs_p_FillStatic(ScrollState* ss) {
    ss->cursor->locksIncomplete = kLocksHeld;
    Status st = scs_p_FillSnapshot(ss);
    if (Failed(st)) return st;
    // The rows and the values compared go with the keys read just before:
    // a row another connection deletes later cannot shift keys against rows.
    if (StaticKeyed(ss) && ss->concurrency == kScsValues && ss->compareColumns != kCompareSelectList) {
        st = StaticValuesCache(ss);
        if (Succeeded(st)) st = LayShownStatic(ss);
        if (Failed(st)) return st;
    }
    // The locks wait for the first fetch: a lock that waits in vain ends the
    // transaction, and only a fetch can tell the application which rows it
    // left unlocked.
    if (StaticLocking(ss)) ss->cursor->locksIncomplete = kLocksNotTaken;
    return Status::Ok;
}

Status scs_p_FetchStatic(ScrollState* ss, Rowset* rowset, int64_t target) {
    Status st;
    KeySet* ks = ss->keySet;
    const bool keyed = StaticKeyed(ss);
    const bool locking = StaticLocking(ss);
    if ((ss->flags & kScsSnapshotFilled) == 0) {
        st = scs_p_FillStatic(ss);
        if (Failed(st)) return st;
    }
    int64_t row = 0;
    st = TargetRow(ss, target, &row);
    if (Failed(st)) return st;
    ss->rowsetStart = row + 1;
    LockOutcome lock;
    const bool lockAll = locking && ss->cursor->locksIncomplete == kLocksNotTaken;
    if (lockAll) {
        ss->cursor->locksIncomplete = kLocksHeld;
        st = LockAllRows(ss, row, &lock);
        if (Failed(st)) {
            ss->cursor->locksIncomplete = kLocksPerRowset;
            return st;
        }
    }
    if (ks != nullptr && row < ks->statusCount) {
        const auto keysThere = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, ks->statusCount - row));
        st = DSC_PositionRange(&ks->cache, row, keysThere, &ks->windowStart, ks->keyRows);
        if (Failed(st)) return st;
        // After the database ended the transaction the rows are locked again
        // as they are fetched, and shown as their new locks hold them.
        if (locking && !lockAll && ss->cursor->locksIncomplete != kLocksHeld) {
            st = scs_p_LockRows(ss, row, keysThere, row, &lock);
            if (Succeeded(st)) st = ShowLockedRows(ss, row, keysThere, &lock);
            if (Failed(st)) return st;
        }
    }
    if (keyed && ss->concurrency == kScsValues && ss->compareColumns != kCompareSelectList &&
        ss->keyRows != nullptr) {
        st = DSC_Position(ss->cache, row, ss->rowsetSize, &ss->cacheWindowStart, ss->keyRows);
        if (Failed(st)) return st;
    }
    st = SS_RowsetGet(ss->snapshot, row, ss->rowsetSize, &rowset->rows);
    if (Failed(st)) return st;
    if (keyed && ss->concurrency == kScsValues && ss->compareColumns == kCompareSelectList) {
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
    if (!lock.unlocked.empty()) ss->cursor->locksIncomplete = kLocksPerRowset;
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
    if ((ss->flags & kScsKeyedSelectPrepared) == 0 || ss->cursor->keyedBlockRows != perBlock) {
        // The analysed text gets the key predicate of one block size; the
        // text before it is kept so another rowset size starts from it.
        if ((ss->flags & kScsKeyedSelectPrepared) == 0 || ss->cursor->keyedBaseText == nullptr) {
            free(ss->cursor->keyedBaseText);
            ss->cursor->keyedBaseText = strdup(ss->analysis.text != nullptr ? ss->analysis.text : "");
            if (ss->cursor->keyedBaseText == nullptr) return Status::NoMemory;
        }
        const std::string base = ss->cursor->keyedBaseText;
        st = PrepareKeyedSelect(ss, &ss->analysis, base.c_str(), ss->agentStmt, perBlock, false);
        if (Failed(st)) return st;
        ss->flags |= kScsKeyedSelectPrepared;
        ss->cursor->keyedBlockRows = perBlock;
        // The values SELECT is built from this text: it follows.
        ss->cursor->auxFlags = static_cast<uint16_t>(ss->cursor->auxFlags & ~kScsAuxValuesSelect);
    }
    int64_t windowStart = 0;
    const int64_t keysTotal = mixed ? ks->keyRows->rowCount : ss->rowCount;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, keysTotal - row));
    if (want <= 0) return Status::BeyondEnd;
    if (!mixed) {
        // A jump reads the rowset's keys alone: a key wanted outside them
        // (a bookmark, a bulk operation) is read by itself (scs_p_KeyRow).
        st = DSC_PositionRange(&ks->cache, row, want, &ks->windowStart, ks->keyRows);
        if (Failed(st)) return st;
        windowStart = ks->windowStart;
    }
    // A dynamic cursor's window is read again instead: deleted rows simply
    // go, except where a refresh keeps the rowset's rows.
    const bool keepHoles = ss->cursorType == kScsKeyset || (ss->flags & kScsKeepHoles) != 0;
    // A read that fails shows the rowset in error (*failed), and the fetch
    // ends there.
    auto readRows = [&](bool* failed) {
        std::vector<char> found;
        Status read = ReadSlots(ss, ss->agentStmt, ks->keyRows, row - windowStart, want, ks->resultKeyColumns,
                                keepHoles, rowset->rows, &found);
        *failed = Failed(read);
        if (*failed) return RowsetInError(ss, rowset, want, read);
        if (ss->concurrency != kScsLock) CloseRead(below, ss->agentStmt);
        if (keepHoles) MarkGone(ks->statuses, row, found);
        for (int32_t k = 0; k < rowset->size && k < ss->rowsetSize && row + k < keysTotal; ++k) {
            if (ks->statuses == nullptr || row + k >= ks->statusCount) break;
            int16_t& s = ks->statuses[row + k];
            if (s == 5) s = 0;
            rowset->rowStatus[k] = s;
        }
        return Status::Ok;
    };
    bool readFailed = false;
    st = readRows(&readFailed);
    if (readFailed || Failed(st)) return st;
    // Mixed and dynamic cursors read their window by key the same way: the
    // rows (window-relative for them) are locked or compared as fetched.
    if (Failed(scs_p_NotUpdatable(ss))) return Status::Ok;
    if (ss->concurrency == kScsLock && ss->noForUpdate != 0) {
        LockOutcome lock;
        st = scs_p_LockRows(ss, row, want, row, &lock);
        if (Failed(st)) return st;
        // The rows are locked after the read that found their keys: a change
        // committed in between would be taken as shown and written over. The
        // application is shown the rows as read again under their locks.
        if (!lock.transactionEnded && static_cast<int64_t>(lock.unlocked.size()) < want) {
            st = readRows(&readFailed);
            if (readFailed || Failed(st)) return st;
        }
        MarkUnlocked(rowset, row, lock);
    }
    if (ss->concurrency != kScsValues) return Status::Ok;
    st = scs_p_GetOptConcColVals(ss, row, want);
    // The comparison rows run parallel to the keys read, as the rowset does
    // where it keeps its holes; a row gone keeps its empty comparison row.
    if (Failed(st) || ss->keyRows == nullptr || (!keepHoles && rowset->rows->rowCount != want)) return st;
    const std::vector<int> at = ShownTableColumns(ss, rowset->rows, ss->keyRows);
    for (int32_t k = 0; k < want && k < rowset->rows->rowCount && k < ss->keyRows->rowCount; ++k)
        if (ks->statuses == nullptr || row + k >= ks->statusCount || ks->statuses[row + k] != 1)
            LayShownRow(at, rowset->rows, k, ss->keyRows, k);
    return Status::Ok;
}

namespace {

// Prepares on the second auxiliary statement the SELECT that reads the
// compared values of rows by key. A static cursor reads one block of keys
// through its own SELECT (when its select list is what is compared) or
// through the values SELECT, built beside the cursor's own analysis (whose
// text the snapshot's statement is prepared from); the others read through
// the values SELECT of their keyed text, prepared once.
Status PrepareValuesByKey(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    Status st = scs_p_KeyBlocks(ss, static_cast<int32_t>(ss->keySet->keyColumns->count), &blocks, &lastRows,
                                &perBlock);
    if (Failed(st)) return st;
    // A keyset's analysed text holds the key predicate of the block size of
    // its last fetch; a rowset size changed since then starts again from the
    // text before it.
    const bool rekeyed = ss->cursorType != kScsStatic && (ss->flags & kScsKeyedSelectPrepared) != 0 &&
                         ss->cursor->keyedBaseText != nullptr && ss->cursor->keyedBlockRows != perBlock;
    if (ss->cursorType != kScsStatic && !rekeyed) {
        if (ss->cursorType != kScsDynamic && (ss->cursor->auxFlags & kScsAuxValuesSelect) != 0)
            return Status::Ok;
        ss->cursor->auxFlags = 0;
        st = scs_p_BuildValuesSelect(ss, ss->analysis.text, &ss->cursor->analysis3);
        if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, ss->cursor->analysis3.text);
        if (Succeeded(st)) ss->cursor->auxFlags |= kScsAuxValuesSelect;
        return st;
    }
    const bool copied = ss->cursorType == kScsStatic && ss->compareColumns == kCompareSelectList;
    const char* base = rekeyed ? ss->cursor->keyedBaseText : ss->analysis.text;
    AnalysedSQL keyed;
    SCR_Init(&keyed);
    st = KS_Analyse(ss, &keyed, base != nullptr ? base : "", true);
    // A static cursor's row is the snapshot's whatever the query's condition
    // says of it now: a row the cursor's own update took out of the
    // condition is still its row, compared (and written) as any other.
    const ScrCondition condition =
        ss->cursorType == kScsStatic ? ScrCondition::TextOnly : ScrCondition::Filters;
    if (Succeeded(st)) st = KS_KeysWhere(&keyed, ss->keySet, perBlock, condition);
    if (Succeeded(st) && !copied) st = scs_p_BuildValuesSelect(ss, keyed.text, &ss->cursor->analysis3);
    ss->cursor->auxFlags = 0;
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt2, copied ? keyed.text : ss->cursor->analysis3.text);
    SCR_Reset(&keyed);
    return st;
}

}  // namespace

Status scs_p_KeyRow(KeySet* ks, int64_t row, RowBuffer* one, RowBuffer** keys, int32_t* local) {
    const int64_t at = row - (ks->windowStart > 0 ? ks->windowStart : 0);
    if (ks->keyRows != nullptr && ks->windowStart != -1 && at >= 0 && at < ks->keyRows->rowCount) {
        *keys = ks->keyRows;
        *local = static_cast<int32_t>(at);
        return Status::Ok;
    }
    if (ks->cache.state != kDscOnDisk || row < 0 || row >= ks->statusCount) return Status::General;
    Status st = DSC_ReadRow(&ks->cache, one, row);
    if (Failed(st)) return st;
    *keys = one;
    *local = 0;
    return Status::Ok;
}

Status scs_p_ReadValuesByKey(ScrollState* ss, int64_t key, RowBuffer* fresh) {
    RowBuffer one{};
    RowBuffer* keys = nullptr;
    int32_t local = 0;
    Status st = scs_p_KeyRow(ss->keySet, key, &one, &keys, &local);
    if (Succeeded(st)) st = PrepareValuesByKey(ss);
    if (Succeeded(st)) st = ReadByKeys(ss, ss->auxStmt2, keys, local, 1, fresh);
    CloseRead(scs_p_BelowOps(ss), ss->auxStmt2);
    rb_free(&one);
    return st;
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
    // The values SELECT takes as many keys a read as the rowset size now in
    // force: a size other than the last fetch's (a bulk operation's array, a
    // write under a size set since) is prepared anew for its blocks.
    if (Status st = PrepareValuesByKey(ss); Failed(st)) return st;
    const int64_t windowStart = ks->windowStart > 0 ? ks->windowStart : 0;
    // The values SELECT lists the table's columns: the keys are among them.
    std::vector<int32_t> at(ks->keyColumns->count, -1);
    for (uint32_t k = 0; k < ks->keyColumns->count; ++k) {
        const auto* key = darr_item<TableDesc>(ks->keyColumns, k);
        for (uint32_t c = 0; ss->tableColumns != nullptr && c < ss->tableColumns->count && at[k] < 0; ++c) {
            const auto* col = darr_item<TableDesc>(ss->tableColumns, c);
            bool same = true;
            for (int part : {kPartColumn, kPartTable, kPartOwner, kPartQualifier})
                same = same && strcmp(col->names[part], key->names[part]) == 0;
            if (same) at[k] = static_cast<int32_t>(c);
        }
    }
    const bool known = std::find(at.begin(), at.end(), -1) == at.end();
    // Keys whose rows are gone get an all-NULL comparison row in their place,
    // so the comparison rows stay parallel to the rowset.
    std::vector<char> found;
    Status st = ReadSlots(ss, ss->auxStmt2, ks->keyRows, first - windowStart, count,
                          known ? at.data() : nullptr, true, ss->keyRows, &found);
    CloseRead(below, ss->auxStmt2);
    if (Failed(st)) return st;
    MarkGone(ks->statuses, first, found);
    return Status::Ok;
}

Status scs_p_RefreshStaticValues(ScrollState* ss, const int64_t* rows, int32_t n) {
    KeySet* ks = ss->keySet;
    if (ss->keyRows == nullptr || n <= 0) return Status::Ok;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    Status st = PrepareValuesByKey(ss);
    for (int32_t j = 0; j < n && Succeeded(st); ++j) {
        RowBuffer alone{};
        RowBuffer* keys = nullptr;
        int32_t key = 0;
        if (Failed(scs_p_KeyRow(ks, rows[j], &alone, &keys, &key))) continue;
        RowBuffer fresh{};
        st = ReadByKeys(ss, ss->auxStmt2, keys, key, 1, &fresh);
        CloseRead(below, ss->auxStmt2);
        rb_free(&alone);
        if (Succeeded(st)) st = scs_p_KeepStaticValues(ss, rows[j], &fresh);
        rb_free(&fresh);
    }
    return st;
}

Status scs_p_KeepStaticValues(ScrollState* ss, int64_t row, RowBuffer* fresh) {
    if (ss->keyRows == nullptr || fresh->rowCount != 1 || fresh->columnCount != ss->keyRows->columnCount)
        return Status::Ok;
    Status st = Status::Ok;
    const int64_t cached = row - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0);
    if (ss->cacheWindowStart >= 0 && cached >= 0 && cached < ss->keyRows->rowCount)
        st = rb_copy_row(ss->keyRows, fresh, static_cast<int32_t>(cached), 0, 0);
    // A spilled cache reads its windows from disk again, and copied rows
    // are copied from the snapshot again: the row there must be the new
    // one too.
    if (Succeeded(st))
        st = ss->compareColumns == kCompareSelectList ? KeepOwnRow(ss, row, fresh)
                                                      : DSC_Replace(ss->cache, fresh, 0, row);
    return st;
}

Status scs_p_StaticCompareRow(ScrollState* ss, int64_t row) {
    const int64_t at = row - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0);
    if (ss->keyRows != nullptr && ss->cacheWindowStart >= 0 && at >= 0 && at < ss->keyRows->rowCount)
        return Status::Ok;
    if (ss->compareColumns != kCompareSelectList) {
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
    if (ss->cursor == nullptr) return;
    rb_delete(&ss->cursor->ownRows);
    free(ss->cursor->ownRowNumbers);
    ss->cursor->ownRowNumbers = nullptr;
}

Status scs_p_BulkRefresh(ScrollState* ss, const uint32_t* bookmarks, uint16_t n, int16_t* statuses,
                         Rowset** rowsetOut) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0 || ks->keyRows == nullptr)
        return Status::NoKeyColumns;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    RowBuffer* keys = nullptr;
    Status st = rb_clone_layout(&keys, ks->keyRows, n);
    for (int32_t i = 0; i < n && Succeeded(st); ++i) {
        RowBuffer one{};
        RowBuffer* from = nullptr;
        int32_t src = 0;
        st = scs_p_KeyRow(ks, static_cast<int64_t>(bookmarks[i]) - 1, &one, &from, &src);
        if (Succeeded(st)) st = rb_copy_row(keys, from, i, src, 0);
        rb_free(&one);
    }
    int32_t blocks = 0, lastRows = 0, perBlock = 0;
    if (Succeeded(st))
        st = scs_p_KeyBlocks(ss, static_cast<int32_t>(ks->keyColumns->count), &blocks, &lastRows, &perBlock);
    // The keyed SELECT goes on the second auxiliary statement: the cursor's
    // own statement and analysis stay as the fetches left them.
    const char* text = (ss->flags & kScsKeyedSelectPrepared) != 0 && ss->cursor->keyedBaseText != nullptr
                           ? ss->cursor->keyedBaseText
                           : ss->analysis.text;
    AnalysedSQL keyed;
    SCR_Init(&keyed);
    ss->cursor->auxFlags = 0;
    if (Succeeded(st)) st = PrepareKeyedSelect(ss, &keyed, text, ss->auxStmt2, perBlock, false);
    SCR_Reset(&keyed);
    Rowset* rs = nullptr;
    if (Succeeded(st)) st = rowset_new(&rs, std::max<int32_t>(n, ss->rowsetSize));
    // The rows come in the order of the bookmarks; a key that found no row
    // is a row deleted by someone else.
    std::vector<char> found;
    if (Succeeded(st)) {
        st = ReadSlots(ss, ss->auxStmt2, keys, 0, n, ks->resultKeyColumns, true, rs->rows, &found);
        CloseRead(below, ss->auxStmt2);
    }
    for (int32_t i = 0; i < n && Succeeded(st); ++i) {
        rs->rowStatus[i] = found[i] != 0 ? int16_t{0} : kRowDeleted;
        statuses[i] = rs->rowStatus[i];
        const int64_t key = static_cast<int64_t>(bookmarks[i]) - 1;
        if (found[i] == 0 && ks->statuses != nullptr && key >= 0 && key < ks->statusCount)
            ks->statuses[key] = kRowDeleted;
    }
    if (Succeeded(st))
        *rowsetOut = rs;
    else
        rowset_free(&rs);
    rb_delete(&keys);
    return st;
}
