// The keyset and the key SQL built from the cursor's analysed SELECT: the
// key-only select list, the key-equality predicate for a block of rows, the
// ORDER BY on the key, the parameter row a key predicate binds, and the
// keyset build at execute.
#include <cstdlib>
#include <cstring>

#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "util/log.h"
#include "util/mpl.h"
#include "util/rowbuf.h"

namespace {

// Builds a fragment in a pool and puts it in at the marker.
struct Fragment {
    // Text appended here lives until the Fragment is destroyed; ExpandInto hands it to KS_Expand,
    // which builds a new statement text through SCR_InsertAtMarker, so the fragment only has to
    // last for that call.
    MemPool pool{};
    Fragment() { mpl_init(&pool); }
    ~Fragment() { mpl_free_all(&pool); }
    void Add(const char* s) { mpl_append_str(&pool, s); }
    Status ExpandInto(AnalysedSQL* a) {
        // The zero byte ends the pooled text, so the pointer from mpl_finish can be passed on as a
        // C string.
        mpl_append_byte(&pool, 0);
        const char* text = static_cast<const char*>(mpl_finish(&pool));
        return KS_Expand(a, text);
    }
};

Status AddKeyColumn(Fragment& f, const KeySet* ks, uint32_t i) {
    // The reference is built from the key column's names and the keyset's table count; the
    // returned string is owned here and freed once it has been added.
    char* ref = scs_p_QuoteIdent(ks->tableCount, darr_item<TableDesc>(ks->keyColumns, i));
    if (ref == nullptr) return Status::NoMemory;
    f.Add(ref);
    free(ref);
    return Status::Ok;
}

// Counts 16-bit units up to the first unit whose two bytes are both zero, byte by byte, so
// alignment and byte order do not matter; e.g. bytes 'A',0,'B',0,0,0 with maxUnits 3 give 2.
size_t WideLength(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
    return n;
}

}  // namespace

Status KS_Analyse(ScrollState* ss, AnalysedSQL* a, const char* text, bool parseOnly) {
    if (text == nullptr) return Status::General;
    // The last argument is true only when qualifierUsageNone is 0; on failure the status is
    // returned unchanged after the text, message and position are logged.
    Status st = SCR_AnalyseSQL(a, text, parseOnly, ss->qualifierUsageNone == 0);
    if (Failed(st)) {
        LOG_AT(LOG_DEBUG, "SCR_AnalyseSQL failed: %s", text);
        LOG_AT(LOG_DEBUG, "%s", a->errorMessage != nullptr ? a->errorMessage : "");
        LOG_AT(LOG_DEBUG, "%s", a->errorPosition != nullptr ? a->errorPosition : "");
    }
    return st;
}

Status KS_Alloc(KeySet** out) {
    if (out == nullptr) return Status::General;
    *out = nullptr;
    auto* ks = static_cast<KeySet*>(calloc(1, sizeof(KeySet)));
    auto* rows = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    // Either allocation may fail alone; both are freed and *out stays null, so no half-built
    // keyset escapes.
    if (ks == nullptr || rows == nullptr) {
        free(ks);
        free(rows);
        return Status::NoMemory;
    }
    DSC_Init(&ks->cache);
    ks->keyRows = rows;
    *out = ks;
    return Status::Ok;
}

// Releases the key rows, statuses and cache but keeps the key columns and the KeySet itself, so a
// keyset can be rebuilt with the same keys; statuses is nulled so a second close does not free it
// again.
void KS_Close(KeySet* ks) {
    if (ks == nullptr) return;
    rb_free(ks->keyRows);
    free(ks->statuses);
    ks->statuses = nullptr;
    ks->statusCount = 0;
    DSC_Close(&ks->cache);
}

// Beyond KS_Close, drops the key columns and result key columns, so the keys have to be discovered
// again before key SQL can be built.
void KS_Reset(KeySet* ks) {
    if (ks == nullptr) return;
    KS_Close(ks);
    darr_free(&ks->keyColumns, nullptr);
    free(ks->resultKeyColumns);
    ks->resultKeyColumns = nullptr;
}

// Deletes the row buffer and the struct and nulls the caller's pointer; a null or already freed
// keyset is ignored.
void KS_Free(KeySet** ks) {
    if (ks == nullptr || *ks == nullptr) return;
    KS_Reset(*ks);
    rb_delete(&(*ks)->keyRows);
    free(*ks);
    *ks = nullptr;
}

Status KS_Expand(AnalysedSQL* a, const char* fragment) {
    if (a == nullptr || a->root == nullptr) return Status::General;
    char* out = nullptr;
    // The fragment goes in at the marker set earlier by SCR_SelListMark, SCR_WhereMark or
    // SCR_OrderByMark; on failure a->text is left as it was.
    Status st = SCR_InsertAtMarker(node_text(a->root), fragment, &out);
    if (Failed(st)) return st;
    free(a->text);
    a->text = out;
    return Status::Ok;
}

Status KS_SelectKeys(AnalysedSQL* a, KeySet* ks) {
    if (a == nullptr || ks == nullptr || ks->keyColumns == nullptr) return Status::General;
    // The marker must be set before the fragment is built, since ExpandInto inserts at it; with
    // two key columns the fragment reads "A, B" (each quoted by scs_p_QuoteIdent).
    if (Failed(SCR_SelListMark(a))) return Status::General;
    Fragment f;
    for (uint32_t i = 0; i < ks->keyColumns->count; ++i) {
        if (i > 0) f.Add(", ");
        Status st = AddKeyColumn(f, ks, i);
        if (Failed(st)) return st;
    }
    return f.ExpandInto(a);
}

// Each group is one row's key equality, ANDed inside and ORed between groups; with keys A, B and
// two groups: "( A = ? AND B = ? OR A = ? AND B = ? )", and AND binding tighter than OR keeps each
// group whole. The marker count is groups times key columns.
Status KS_KeysWhere(AnalysedSQL* a, KeySet* ks, int32_t groups, ScrCondition condition) {
    if (a == nullptr || ks == nullptr || ks->keyColumns == nullptr || groups <= 0) return Status::General;
    if (Failed(SCR_WhereMark(a, condition))) return Status::General;
    Fragment f;
    // " WHERE " is added only when the statement has no WHERE clause of its own.
    if ((a->flags & kScrHasWhere) == 0) f.Add(" WHERE ");
    f.Add("( ");
    for (int32_t g = 0; g < groups; ++g) {
        if (g > 0) f.Add(" OR ");
        for (uint32_t i = 0; i < ks->keyColumns->count; ++i) {
            if (i > 0) f.Add(" AND ");
            Status st = AddKeyColumn(f, ks, i);
            if (Failed(st)) return st;
            f.Add(" = ?");
        }
    }
    f.Add(" )");
    return f.ExpandInto(a);
}

Status KS_OrderBy(AnalysedSQL* a, ScrollState* ss) {
    if (a == nullptr || ss == nullptr || ss->keySet == nullptr || ss->keySet->keyColumns == nullptr)
        return Status::General;
    KeySet* ks = ss->keySet;
    if (Failed(SCR_OrderByMark(a))) return Status::General;
    Fragment f;
    int32_t existing = 0;
    if ((a->flags & kScrHasOrderBy) != 0) {
        // When the statement has an ORDER BY but its items are not listed, it counts as one item,
        // so keys are joined with ", " rather than starting a new clause.
        existing =
            ss->cursor->orderByItems != nullptr ? static_cast<int32_t>(ss->cursor->orderByItems->count) : 1;
    }
    int32_t added = 0;
    for (uint32_t i = 0; i < ks->keyColumns->count; ++i) {
        // Columns with a nonzero orderByMark are skipped; maxOrderByColumns 0 means no limit, else
        // e.g. a limit of 3 with 2 existing items lets one key column in. If nothing is added, an
        // empty fragment is still inserted.
        if (darr_item<TableDesc>(ks->keyColumns, i)->orderByMark != 0) continue;
        if (ss->maxOrderByColumns != 0 && existing + added >= ss->maxOrderByColumns) break;
        if (existing + added == 0)
            f.Add(" ORDER BY ");
        else
            f.Add(", ");
        Status st = AddKeyColumn(f, ks, i);
        if (Failed(st)) return st;
        ++added;
    }
    return f.ExpandInto(a);
}

// Builds a one-row buffer whose columns are the source columns repeated once per group, in the
// order of KS_KeysWhere's markers; rows may be fewer than groups, and the extra groups reuse the
// last row.
Status KS_KeyParamRows(const RowBuffer* src, int32_t first, int32_t groups, int32_t rows, RowBuffer** out,
                       bool addTerminator, bool exactLength, bool dropNullColumns, int32_t* nullCount,
                       int16_t** nullFlags) {
    if (src == nullptr || src->columns == nullptr || out == nullptr || groups <= 0 || rows <= 0 ||
        groups < rows || first < 0)
        return Status::General;
    if (dropNullColumns && (nullCount == nullptr || nullFlags == nullptr)) return Status::General;
    *out = nullptr;
    const int cols = src->columnCount;
    int16_t* drop = nullptr;
    // A column is dropped when any of the rows first..first+rows-1 is NULL in it; the flags array
    // belongs to the caller from here, also if the build fails later.
    if (dropNullColumns) {
        drop = static_cast<int16_t*>(calloc(static_cast<size_t>(cols > 0 ? cols : 1), sizeof(int16_t)));
        if (drop == nullptr) return Status::NoMemory;
        int32_t n = 0;
        for (int c = 0; c < cols; ++c) {
            for (int32_t r = first; r < first + rows && r < src->rowCount; ++r) {
                if (src->columns[c].indicators[r] == RB_IND_NULL) {
                    drop[c] = 1;
                    ++n;
                    break;
                }
            }
        }
        *nullCount = n;
        *nullFlags = drop;
    }
    int kept = 0;
    for (int c = 0; c < cols; ++c)
        if (drop == nullptr || drop[c] == 0) ++kept;
    const int64_t total = static_cast<int64_t>(groups) * kept;
    // columnCount is 16-bit, so groups times kept columns must fit in it.
    if (total > UINT16_MAX) return Status::General;
    auto* b = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (b == nullptr) return Status::NoMemory;
    Status st = rb_init(b, static_cast<int>(total));
    int32_t i = 0;
    int outCol = 0;
    for (int32_t g = 0; g < groups && Succeeded(st); ++g) {
        const int32_t r = first + i;
        if (r >= src->rowCount) {
            st = Status::General;
            break;
        }
        for (int c = 0; c < cols && Succeeded(st); ++c) {
            if (drop != nullptr && drop[c] != 0) continue;
            const ColumnBuffer* sc = &src->columns[c];
            const uint8_t* v = rb_element(sc, r);
            const int16_t ind = sc->indicators[r];
            uint32_t width = sc->width;
            // Only non-NULL values are measured: a STRING takes its length plus terminator, a
            // WSTRING twice its units plus 2; e.g. a 10-byte CHAR holding "AB" with exactLength
            // and addTerminator gets width 3.
            if (ind == RB_IND_VALUE) {
                switch (sc->bindType) {
                    case BT_STRING:
                        width =
                            static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(v), sc->width)) + 1;
                        break;
                    case BT_WSTRING:
                        width = static_cast<uint32_t>(2 * WideLength(v, sc->width / 2)) + 2;
                        break;
                    case BT_CHAR:
                        if (exactLength)
                            width =
                                static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(v), sc->width));
                        if (addTerminator) width += 1;
                        break;
                    case BT_WCHAR:
                        if (exactLength) width = static_cast<uint32_t>(2 * WideLength(v, sc->width / 2));
                        if (addTerminator) width += 2;
                        break;
                    default:
                        break;
                }
            }
            ColumnBuffer* dc = &b->columns[outCol++];
            b->columnCount = static_cast<uint16_t>(outCol);
            dc->bindType = sc->bindType;
            dc->width = width;
            st = rb_column_alloc(dc, 1);
            if (Failed(st)) break;
            dc->indicators[0] = ind;
            // No more than the source element's width is copied, even when the measured width is
            // larger.
            memcpy(dc->data, v, width < sc->width ? width : sc->width);
            // A long value gets its own zeroed buffer with two spare bytes for a terminator; a
            // NULL value keeps no data pointer.
            if (rb_is_long_type(sc->bindType)) {
                LongValue lv{};
                memcpy(&lv, v, sizeof lv);
                const size_t bytes = static_cast<size_t>(lv.length) * (sc->bindType == BT_LONGWCHAR ? 2 : 1);
                LongValue copy{lv.length, nullptr};
                if (lv.data != nullptr && ind != RB_IND_NULL) {
                    copy.data = calloc(bytes + 2, 1);
                    if (copy.data == nullptr) {
                        // The memcpy above placed the source's data pointer here; zeroing it keeps
                        // that pointer out of the buffer that is deleted next.
                        memset(dc->data, 0, sizeof copy);
                        st = Status::NoMemory;
                        break;
                    }
                    memcpy(copy.data, lv.data, bytes);
                }
                memcpy(dc->data, &copy, sizeof copy);
            }
        }
        // The source row advances only while below rows-1 and the source's last row; e.g. first
        // 10, rows 2, groups 4 uses rows 10, 11, 11, 11.
        if (i < rows - 1 && first + i < src->rowCount - 1) ++i;
    }
    if (Failed(st)) {
        rb_delete(&b);
        return st;
    }
    b->rowCount = 1;
    b->rowCapacity = 1;
    *out = b;
    return Status::Ok;
}

Status KS_GetKeySet_KSD(ScrollState* ss) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    Status st;
    // When a keyed select was prepared earlier, the cursor's SQL is analysed again so the key
    // ORDER BY is added to a fresh text, and both flags are cleared.
    if (ss->flags & kScsKeyedSelectPrepared) {
        ss->flags = static_cast<uint16_t>(ss->flags & ~(kScsKeyOrderBy | kScsKeyedSelectPrepared));
        st = KS_Analyse(ss, &ss->analysis, ss->sqlText, false);
        if (Failed(st)) return st;
    }
    if ((ss->flags & kScsKeyOrderBy) == 0) {
        st = KS_OrderBy(&ss->analysis, ss);
        if (Failed(st)) return st;
        ss->flags |= kScsKeyOrderBy;
    }
    char* ordered = strdup(ss->analysis.text);
    if (ordered == nullptr) return Status::NoMemory;
    // The ordered text is copied and analysed parse-only into analysis2, which is then given the
    // key-only select list.
    st = KS_Analyse(ss, &ss->cursor->analysis2, ordered, true);
    free(ordered);
    if (Failed(st)) return st;
    st = KS_SelectKeys(&ss->cursor->analysis2, ks);
    if (Failed(st)) return st;
    st = below->Prepare(ss->auxStmt1, ss->cursor->analysis2.text);
    if (Failed(st)) {
        // The key statement's diagnostics explain the failure better than
        // anything the cursor statement holds.
        AgentStmtRecord* cur = scs_p_Stmt(ss->agentStmt);
        AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1);
        if (cur != nullptr && aux != nullptr) {
            errClear(&cur->errors);
            // The cursor statement's errors are cleared and the aux statement's list moved over;
            // nulling aux's head leaves the list with one owner.
            cur->errors.first = aux->errors.first;
            aux->errors.first = nullptr;
        }
        return st;
    }
    // The cursor's parameters are sent again because the key statement keeps the cursor's own
    // predicates.
    st = scs_p_ResendParams(ss, ss->auxStmt1);
    if (Succeeded(st)) st = below->Execute(ss->auxStmt1);
    if (Failed(st)) return st;
    // The old keyset is released only after the key statement executes, so an earlier failure
    // leaves it in place.
    KS_Close(ks);
    int64_t total = 0;
    st = DSC_Fill(&ks->cache, below, ss->auxStmt1, ks->keyRows, &total);
    (void)below->CloseCursor(ss->auxStmt1);
    ss->rowCount = total;
    if (Failed(st)) {
        LOG_AT(LOG_ERROR, "KS_GetKeySet_KSD: Could not fill dataset cache");
        return st;
    }
    ks->windowStart = ks->cache.state == kDscOnDisk ? -1 : 0;
    // One zeroed status per key row, at least one element when total is 0, while statusCount stays
    // 0.
    ks->statuses = static_cast<int16_t*>(calloc(static_cast<size_t>(total > 0 ? total : 1), sizeof(int16_t)));
    if (ks->statuses == nullptr) return Status::NoMemory;
    ks->statusCount = total;
    return Status::Ok;
}
