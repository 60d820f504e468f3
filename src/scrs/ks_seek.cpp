// Keyset seek for dynamic and mixed cursors: they hold a window of keys and
// move it by asking the database for the keys past the boundary rows of the
// window, in the cursor's order. The seek predicate compares the cursor's
// sort columns with the boundary values lexicographically; the values travel
// as parameter markers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/cursor_internal.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "util/rowbuf.h"

namespace {

enum : uint16_t { kNext = 1, kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6 };

struct SeekCol {
    std::string text;  // the column as generated SQL writes it
    bool nonKeyItem;   // an ORDER BY item that is no key column
    bool descending;
    int valueColumn;  // its column in the boundary rows
    int16_t sqlType;
    int32_t columnSize;
    int16_t decimalDigits;
};

TableDesc FromItem(const OrderByItem* o) {
    TableDesc d{};
    memcpy(d.names, o->names, sizeof d.names);
    d.sqlType = o->sqlType;
    d.columnSize = o->columnSize;
    d.decimalDigits = o->decimalDigits;
    return d;
}

std::string Ref(uint8_t tables, const TableDesc& d) {
    char* r = scs_p_QuoteIdent(tables, &d);
    std::string s = r != nullptr ? r : "";
    free(r);
    return s;
}

bool HasOrderBy(const ScrollState* ss) {
    return (ss->clauseFlags & kScrHasOrderBy) != 0 && ss->orderByItems != nullptr &&
           ss->orderByItems->count > 0;
}

// The non-key ORDER BY items the key statement selects after the keys.
std::vector<const OrderByItem*> ValueItems(const ScrollState* ss) {
    std::vector<const OrderByItem*> out;
    if (!HasOrderBy(ss)) return out;
    const uint32_t n = std::min<uint32_t>(ss->orderByItems->count, ss->seekColumns);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* o = darr_item<OrderByItem>(ss->orderByItems, i);
        if (!o->keyMatch) out.push_back(o);
    }
    return out;
}

std::vector<SeekCol> SeekColumns(const ScrollState* ss) {
    std::vector<SeekCol> cols;
    const darr* keys = ss->keySet->keyColumns;
    const uint8_t tables = ss->keySet->tableCount;
    int valueIndex = static_cast<int>(keys->count);
    std::vector<bool> used(keys->count, false);
    if (HasOrderBy(ss)) {
        for (uint32_t i = 0; i < ss->orderByItems->count; ++i) {
            const auto* o = darr_item<OrderByItem>(ss->orderByItems, i);
            if (o->keyMatch) {
                for (uint32_t k = 0; k < keys->count; ++k) {
                    const auto* key = darr_item<TableDesc>(keys, k);
                    if (key->orderByMark != i + 1 || used[k]) continue;
                    used[k] = true;
                    cols.push_back({Ref(tables, *key), false, o->descending != 0, static_cast<int>(k),
                                    key->sqlType, key->columnSize, key->decimalDigits});
                    break;
                }
            } else if (i < ss->seekColumns) {
                cols.push_back({Ref(tables, FromItem(o)), true, o->descending != 0, valueIndex++, o->sqlType,
                                o->columnSize, o->decimalDigits});
            }
        }
    }
    for (uint32_t k = 0; k < keys->count; ++k) {
        if (used[k]) continue;
        const auto* key = darr_item<TableDesc>(keys, k);
        if (key->orderByMark != 0 && HasOrderBy(ss)) continue;
        cols.push_back({Ref(tables, *key), false, false, static_cast<int>(k), key->sqlType, key->columnSize,
                        key->decimalDigits});
    }
    if (cols.size() > ss->seekColumns && ss->seekColumns > 0) cols.resize(ss->seekColumns);
    return cols;
}

bool NullsAfter(const ScrollState* ss, bool descending, bool backward) {
    bool after;
    switch (ss->nullCollation) {
        case 0:
            after = !descending;
            break;
        case 1:
            after = descending;
            break;
        case 2:
            after = false;
            break;
        default:
            after = true;
            break;
    }
    return backward ? !after : after;
}

// Appends the value of (src, row, col) as a new one-row column of `dst`.
Status AppendValue(RowBuffer* dst, const RowBuffer* src, int col, int32_t row) {
    const ColumnBuffer* sc = &src->columns[col];
    ColumnBuffer* dc = &dst->columns[dst->columnCount];
    dc->bindType = sc->bindType;
    dc->width = sc->width;
    Status st = rb_column_alloc(dc, 1);
    if (Failed(st)) return st;
    dst->columnCount++;
    dc->indicators[0] = sc->indicators[row];
    memcpy(dc->data, rb_element(sc, row), sc->width);
    if (rb_is_long_type(sc->bindType)) {
        LongValue v{};
        memcpy(&v, dc->data, sizeof v);
        const size_t bytes = static_cast<size_t>(v.length) * (sc->bindType == BT_LONGWCHAR ? 2 : 1);
        LongValue copy{v.length, nullptr};
        if (v.data != nullptr && sc->indicators[row] == RB_IND_VALUE) {
            copy.data = calloc(bytes + 2, 1);
            if (copy.data == nullptr) {
                memset(dc->data, 0, sizeof copy);
                return Status::NoMemory;
            }
            memcpy(copy.data, v.data, bytes);
        }
        memcpy(dc->data, &copy, sizeof copy);
    }
    return Status::Ok;
}

// The seek predicate and its parameter row, for scan orientation o (1
// forward, 4 backward) and mode m (0 past the far edge, 1 past the near
// edge, 3 from the near edge inclusive). Equality joins only the last
// disjunct's comparison in mode 3, so the predicate stays the lexicographic
// comparison with the boundary row.
Status SeekClause(ScrollState* ss, AnalysedSQL* a, uint16_t o, int m, RowBuffer** params) {
    if (o != kNext && o != kPrior) return Status::General;
    const RowBuffer* bounds = ss->seekRows;
    if (bounds == nullptr || bounds->rowCount < 2) return Status::General;
    const bool backward = o == kPrior;
    const int32_t boundRow = (m == 0) != backward ? 1 : 0;
    const std::vector<SeekCol> cols = SeekColumns(ss);
    const size_t n = cols.size();
    auto isNull = [&](const SeekCol& c) {
        return bounds->columns[c.valueColumn].indicators[boundRow] == RB_IND_NULL;
    };
    (void)SCR_WhereMark(a);
    std::string where;
    if ((a->flags & kScrHasWhere) == 0) where = " WHERE ";
    where += "( ";
    std::vector<int> markers;  // the value column of each marker, in order
    std::vector<const SeekCol*> markerCols;
    bool any = false;
    for (size_t j = 1; j <= n; ++j) {
        const SeekCol& cj = cols[j - 1];
        const bool nullsAfter = cj.nonKeyItem && NullsAfter(ss, cj.descending, backward);
        if (cj.nonKeyItem && isNull(cj) && nullsAfter) continue;  // nothing lies beyond a NULL sorting last
        std::string d;
        std::vector<const SeekCol*> dm;
        for (size_t p = 1; p < j; ++p) {
            const SeekCol& cp = cols[p - 1];
            if (cp.nonKeyItem && isNull(cp)) {
                d += cp.text + " IS NULL AND ";
            } else {
                d += cp.text + " = ? AND ";
                dm.push_back(&cp);
            }
        }
        const bool greater = cj.descending == backward;
        std::string op = greater ? ">" : "<";
        if (m == 3 && j == n) op += "=";
        if (cj.nonKeyItem && isNull(cj)) {
            d += cj.text + " IS NOT NULL ";
        } else if (cj.nonKeyItem && nullsAfter) {
            d += " (" + cj.text + " " + op + " ? OR " + cj.text + " IS NULL) ";
            dm.push_back(&cj);
        } else {
            d += cj.text + " " + op + " ? ";
            dm.push_back(&cj);
        }
        if (any) where += " OR ";
        where += d;
        any = true;
        for (const SeekCol* c : dm) markerCols.push_back(c);
    }
    if (!any) return Status::NoData;
    where += " )";
    Status st = KS_Expand(a, where.c_str());
    if (Failed(st)) return st;
    auto* b = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    if (b == nullptr) return Status::NoMemory;
    st = rb_init(b, static_cast<int>(markerCols.size()));
    for (size_t i = 0; i < markerCols.size() && Succeeded(st); ++i)
        st = AppendValue(b, bounds, markerCols[i]->valueColumn, boundRow);
    if (Failed(st)) {
        rb_delete(&b);
        return st;
    }
    b->rowCount = b->rowCapacity = 1;
    *params = b;
    if (ss->resendParamDescs && !markerCols.empty()) {
        auto* d = static_cast<ParamDesc*>(calloc(markerCols.size(), sizeof(ParamDesc)));
        if (d == nullptr) return Status::NoMemory;
        for (size_t i = 0; i < markerCols.size(); ++i) {
            const SeekCol* c = markerCols[i];
            d[i] = ParamDesc{c->sqlType != 0 ? c->sqlType : 1, c->columnSize, 0, c->decimalDigits, 1};
        }
        free(ss->genParamDescs);
        ss->genParamDescs = d;
        ss->genParamDescCount = static_cast<uint16_t>(markerCols.size());
    }
    return Status::Ok;
}

Status SeekSelect(ScrollState* ss, AnalysedSQL* a, uint16_t o, int m, RowBuffer** params) {
    if (Failed(SCR_SelListMark(a))) return Status::General;
    const darr* keys = ss->keySet->keyColumns;
    std::string list;
    for (uint32_t k = 0; k < keys->count; ++k) {
        if (k > 0) list += ", ";
        list += Ref(ss->keySet->tableCount, *darr_item<TableDesc>(keys, k));
    }
    for (const OrderByItem* o2 : ValueItems(ss)) list += ", " + Ref(ss->keySet->tableCount, FromItem(o2));
    Status st = KS_Expand(a, list.c_str());
    if (Failed(st) || o == kFirst || o == kLast) return st;
    std::string text = a->text;
    st = KS_Analyse(ss, a, text.c_str(), true);
    if (Failed(st)) return st;
    return SeekClause(ss, a, o, m, params);
}

// Sends the generated descriptions followed by the statement's own.
Status SendSeekDescs(ScrollState* ss, uint32_t stmt) {
    const int n = ss->genParamDescCount + ss->paramDescCount;
    if (n == 0) return Status::Ok;
    auto* d = static_cast<ParamDesc*>(calloc(static_cast<size_t>(n), sizeof(ParamDesc)));
    if (d == nullptr) return Status::NoMemory;
    if (ss->genParamDescCount > 0) memcpy(d, ss->genParamDescs, sizeof(ParamDesc) * ss->genParamDescCount);
    if (ss->paramDescCount > 0)
        memcpy(d + ss->genParamDescCount, ss->paramDescs, sizeof(ParamDesc) * ss->paramDescCount);
    free(ss->genParamDescs);
    ss->genParamDescs = d;
    ss->genParamDescCount = static_cast<uint16_t>(n);
    return scs_p_BelowOps(ss)->SetParamDescs(stmt, static_cast<int16_t>(n), d);
}

// Keeps `count` of the fetched rows from row `from` as the key rows.
Status KeepRows(RowBuffer* rows, int32_t from, int32_t count) {
    if (from <= 0 && count >= rows->rowCount) return Status::Ok;
    RowBuffer* kept = nullptr;
    count = std::max(0, std::min(count, rows->rowCount - from));
    Status st = rb_clone_layout(&kept, rows, count);
    for (int32_t i = 0; i < count && Succeeded(st); ++i) {
        st = rb_copy_row(kept, rows, i, from + i, 1);
        if (Succeeded(st)) kept->rowCount = i + 1;
    }
    if (Failed(st)) {
        rb_delete(&kept);
        return st;
    }
    rb_free(rows);
    *rows = *kept;
    free(kept);
    return Status::Ok;
}

}  // namespace

Status scs_p_SeekBoundaryRows(ScrollState* ss, RowBuffer** out) {
    RowBuffer* keys = ss->keySet->keyRows;
    if (keys->rowCount == 0) return Status::NoData;
    RowBuffer* b = nullptr;
    Status st = rb_clone_layout(&b, keys, 2);
    if (Succeeded(st)) st = rb_copy_row(b, keys, 0, 0, 0);
    if (Succeeded(st)) st = rb_copy_row(b, keys, 1, keys->rowCount - 1, 0);
    if (Failed(st)) {
        rb_delete(&b);
        return st;
    }
    b->rowCount = 2;
    const uint32_t nKeys = ss->keySet->keyColumns->count;
    while (keys->columnCount > nKeys && Succeeded(st)) st = rb_remove_column(keys, keys->columnCount - 1);
    *out = b;
    return st;
}

Status KS_RowsetByKeys(ScrollState* ss, uint16_t o, int64_t v) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    ss->flags = static_cast<uint16_t>(ss->flags & ~(kScsKeyOrderBy | kScsKeyedSelectPrepared));
    Status st = KS_Analyse(ss, &ss->analysis, ss->sqlText, true);
    if (Succeeded(st)) st = KS_OrderBy(&ss->analysis, ss);
    if (Failed(st)) return st;
    ss->flags |= kScsKeyOrderBy;
    std::string ordered = ss->analysis.text;
    st = KS_Analyse(ss, &ss->analysis2, ordered.c_str(), true);
    if (Failed(st)) return st;

    const int32_t K = ss->cursorType == kScsDynamic || ss->keysetSize <= 0 ? ss->rowsetSize : ss->keysetSize;
    const int32_t r = ks->keyRows->rowCount;
    const int64_t av = v < 0 ? -v : v;
    int m = 0;
    int32_t fetchSize = K;
    if (o == kRelative) {
        if (v != 0)
            fetchSize = static_cast<int32_t>(std::min<int64_t>(INT16_MAX, K + (av < K ? av - 1 : av - K)));
        if (v == 0 || (av < K && r < K && v < 0))
            m = 3;
        else if (av < K)
            m = 1;
        else
            m = 0;
        o = v < 0 ? kPrior : kNext;
    }
    // Without a window there is no boundary to seek from: start at an end.
    if ((o == kNext || o == kPrior) && ss->seekRows == nullptr) {
        o = o == kNext ? kFirst : kLast;
        fetchSize = K;
        m = 0;
    }
    const bool trim = fetchSize != K;
    free(ss->genParamDescs);
    ss->genParamDescs = nullptr;
    ss->genParamDescCount = 0;

    RowBuffer* seek = nullptr;
    st = SeekSelect(ss, &ss->analysis2, o, m, &seek);
    if (st == Status::NoData) {
        KS_Close(ks);
        return st;
    }
    if (Succeeded(st) && (o == kPrior || o == kLast)) {
        std::string text = ss->analysis2.text;
        st = KS_Analyse(ss, &ss->analysis2, text.c_str(), true);
        if (Succeeded(st)) st = SCR_OrderByReverse(&ss->analysis2);
        if (Succeeded(st)) {
            char* regenerated = strdup(node_text(ss->analysis2.root));
            if (regenerated == nullptr)
                st = Status::NoMemory;
            else {
                free(ss->analysis2.text);
                ss->analysis2.text = regenerated;
            }
        }
    }
    if (Succeeded(st) && seek != nullptr && ss->keyPredicateOption) {
        RowBuffer* withTerminators = nullptr;
        st = KS_KeyParamRows(seek, 0, 1, 1, &withTerminators, true, false, false, nullptr, nullptr);
        if (Succeeded(st)) {
            rb_delete(&seek);
            seek = withTerminators;
        }
    }
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt1, ss->analysis2.text);
    RowBuffer* params = seek;
    seek = nullptr;
    if (Succeeded(st) && (ss->flags & kScsHasParamRows) && ss->paramRows != nullptr) {
        RowBuffer* copy = nullptr;
        st = rb_clone(&copy, ss->paramRows);
        if (Succeeded(st) && params != nullptr) {
            // The seek values go in front of the statement's own.
            st = rb_join_columns(copy, params);
            rb_delete(&params);
            params = copy;
        } else if (Succeeded(st)) {
            params = copy;
        }
    }
    if (Failed(st)) {
        rb_delete(&params);
        (void)below->CloseCursor(ss->auxStmt1);
        return st;
    }
    if (params != nullptr) {
        st = below->SetParams(ss->auxStmt1, params);
        if (Succeeded(st) && ss->resendParamDescs) st = SendSeekDescs(ss, ss->auxStmt1);
        if (Failed(st)) return st;
    }
    st = below->Execute(ss->auxStmt1);
    if (Failed(st)) return st;
    KS_Close(ks);
    RowBuffer fetched{};
    int32_t got = 0;
    while (Succeeded(st) && got < fetchSize) {
        RowBuffer chunk{};
        st = below->Fetch(ss->auxStmt1, static_cast<int16_t>(std::min(fetchSize - got, 32767)), &chunk);
        const int32_t n = chunk.rowCount;
        if (Succeeded(st) && n > 0) {
            if (fetched.rowCount == 0) {
                rb_free(&fetched);
                fetched = chunk;
                chunk = RowBuffer{};
            } else {
                st = rb_append(&fetched, &chunk);
            }
        }
        rb_free(&chunk);
        if (n <= 0) break;
        got += n;
    }
    (void)below->CloseCursor(ss->auxStmt1);
    if (Failed(st)) {
        rb_free(&fetched);
        return st;
    }
    rb_free(ks->keyRows);
    *ks->keyRows = fetched;
    if (got == 0) return Status::NoData;

    if (trim) {
        if (m == 0)
            st = KeepRows(ks->keyRows, static_cast<int32_t>(av - K), K);
        else if (m == 1)
            st = KeepRows(ks->keyRows, static_cast<int32_t>(av - 1), K);
        else {
            const int64_t from = std::max<int64_t>(r + av - K, 0);
            st = KeepRows(ks->keyRows, static_cast<int32_t>(from),
                          static_cast<int32_t>(std::min<int64_t>(K, r + av)));
        }
        if (Failed(st)) return st;
    }
    if (o == kPrior || o == kLast) {
        RowBuffer* keys = ks->keyRows;
        st = rb_reverse_rows(&keys);
        if (Failed(st)) return st;
    }
    const int32_t h = ks->keyRows->rowCount;
    ks->statuses = static_cast<int16_t*>(calloc(static_cast<size_t>(std::max(K, h)), sizeof(int16_t)));
    if (ks->statuses == nullptr) return Status::NoMemory;
    ks->statusCount = std::max(K, h);
    for (int32_t i = h; i < ks->statusCount; ++i) ks->statuses[i] = kRowStatusNoRow;
    ks->windowStart = 0;
    rb_delete(&ss->seekRows);
    if (h == 0) return Status::NoData;
    return scs_p_SeekBoundaryRows(ss, &ss->seekRows);
}

// ---- dynamic and mixed fetches

namespace {

Status FetchDynamicOnce(ScrollState* ss, uint16_t o, int64_t n, Rowset* rowset) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    KeySet* ks = ss->keySet;
    Status st = Status::Ok;
    for (int attempt = 0; attempt < 3; ++attempt) {
        (void)below->CloseCursor(ss->agentStmt);
        rb_free(rowset->rows);
        st = attempt == 0 ? KS_RowsetByKeys(ss, o, n) : KS_RowsetByKeys(ss, kRelative, 0);
        if (Failed(st)) return st;
        // The rows of the window, read by key through the cursor's statement.
        const int32_t keys = ks->keyRows->rowCount;
        Rowset one = *rowset;
        Status r = Status::Ok;
        {
            // The keyed SELECT is prepared afresh: the window changed.
            ss->flags = static_cast<uint16_t>(ss->flags & ~kScsKeyedSelectPrepared);
            const int64_t savedStart = ss->rowsetStart;
            const int64_t savedCount = ss->rowCount;
            const int32_t savedKeyset = ss->keysetSize;
            ss->keysetSize = keys > 0 ? keys : 1;
            std::string ordered = ss->analysis.text;
            r = KS_Analyse(ss, &ss->analysis, ordered.c_str(), true);
            if (Succeeded(r)) r = scs_p_FetchKeyset(ss, &one, 0);
            ss->keysetSize = savedKeyset;
            ss->rowsetStart = savedStart;
            ss->rowCount = savedCount;
        }
        if (Failed(r)) return r;
        if (rowset->rows->rowCount == keys) {
            // A row that could not be locked stays in error.
            constexpr int16_t kRowError = 5;
            for (int32_t i = 0; i < keys && i < rowset->size; ++i)
                if (rowset->rowStatus[i] != kRowError) rowset->rowStatus[i] = 0;
            if (ss->rowVersions != 0 && ss->rowVersionEntry != nullptr && keys <= rowset->size)
                return rvc_Check(ss, ks->keyRows, rowset->rows, rowset->rowStatus);
            return Status::Ok;
        }
    }
    return Status::TooManyUpdates;
}

}  // namespace

// A dynamic cursor's window is one rowset. The application's keyset size is
// left as it is: a later keyset-driven cursor on the statement must not
// become a mixed one.
Status scs_p_FetchDynamicScroll(ScrollState* ss, int64_t n, uint16_t o, Rowset* rowset) {
    const int64_t before = ss->keySet->keyRows->rowCount;
    const int64_t prevStart = ss->rowsetStart;
    Status st = FetchDynamicOnce(ss, o, n, rowset);
    if (Failed(st) && st != Status::NoData) return st;
    const int32_t rows = rowset->rows->rowCount;
    bool first = false;
    switch (o) {
        case kNext:
            if (rows == 0) {
                (void)scs_SetCurRow(ss, kScsAfterLast);
                return Status::BeyondEnd;
            }
            ss->rowsetStart = rows < ss->rowsetSize ? -4 : -1;
            break;
        case kFirst:
        case kLast:
            ss->rowsetStart = -1;
            if (rows < ss->rowsetSize) ss->rowCount = rows;
            break;
        case kPrior:
            ss->rowsetStart = -1;
            if (rows == 0) {
                (void)scs_SetCurRow(ss, kScsBeforeFirst);
                return Status::BeforeStart;
            }
            first = rows < ss->rowsetSize;
            break;
        case kRelative: {
            if (rows == 0) {
                (void)scs_SetCurRow(ss, n < 0 ? kScsBeforeFirst : kScsAfterLast);
                return n < 0 ? Status::BeforeStart : Status::BeyondEnd;
            }
            const int64_t an = n < 0 ? -n : n;
            if (rows >= ss->rowsetSize)
                ss->rowsetStart = -1;
            else if (n >= 0)
                ss->rowsetStart = -4;
            else if (prevStart != -4 ||
                     ((ss->rowCount == -1 || ss->rowCount >= ss->rowsetSize) && an >= ss->rowsetSize - 1) ||
                     (ss->rowCount < ss->rowsetSize && ss->rowCount < before - n))
                first = true;
            break;
        }
        default:
            return Status::FetchType;
    }
    if (first) {
        rb_free(rowset->rows);
        st = FetchDynamicOnce(ss, kFirst, 0, rowset);
        if (Failed(st) && st != Status::NoData) return st;
        ss->rowsetStart = -1;
    }
    return Status::Ok;
}

namespace {

// ABSOLUTE on a mixed cursor: its rows carry no numbers, so the window is
// sought from the end the offset counts from and the rowset moved from
// there by RELATIVE. From the end, the row count (known when the last
// window holds the whole result) turns the offset into one from the start;
// otherwise the move goes back from the last rowset, and an
// offset past the first row ends as RELATIVE does, on the first rowset.
Status FetchMixedAbsolute(ScrollState* ss, int64_t n, Rowset* rowset) {
    const int32_t size = ss->rowsetSize;
    if (n > 0) {
        Status st = scs_p_FetchMixed(ss, 0, kFirst, rowset);
        if (Failed(st) || n == 1) return st;
        rb_free(rowset->rows);
        return scs_p_FetchMixed(ss, n - 1, kRelative, rowset);
    }
    Status st = scs_p_FetchMixed(ss, 0, kLast, rowset);
    if (Failed(st)) return st;
    const int64_t keys = ss->keySet->keyRows->rowCount;
    if (keys < ss->keysetSize) {
        const int64_t target = keys + n + 1;
        rb_free(rowset->rows);
        if (target >= 1) return FetchMixedAbsolute(ss, target, rowset);
        // Before the first row: the first rowset while the offset is
        // within one rowset of it, else nothing.
        return -n > size ? Status::BeforeStart : scs_p_FetchMixed(ss, 0, kFirst, rowset);
    }
    if (n + size == 0) return st;
    rb_free(rowset->rows);
    st = scs_p_FetchMixed(ss, n + size, kRelative, rowset);
    if (st == Status::BeforeStart && -n <= size) {
        rb_free(rowset->rows);
        st = scs_p_FetchMixed(ss, 0, kFirst, rowset);
    }
    return st;
}

}  // namespace

Status scs_p_FetchMixed(ScrollState* ss, int64_t n, uint16_t o, Rowset* rowset) {
    if (o == kAbsolute) return FetchMixedAbsolute(ss, n, rowset);
    KeySet* ks = ss->keySet;
    if (ss->flags & kScsRestartKeyWindow) {
        ss->seekState = -6;
        ss->flags = static_cast<uint16_t>(ss->flags & ~kScsRestartKeyWindow);
    }
    const int32_t size = ss->rowsetSize, K = ss->keysetSize;
    auto keys = [&] { return static_cast<int64_t>(ks->keyRows->rowCount); };
    auto seek = [&](uint16_t orientation, int64_t offset, int32_t state) -> Status {
        Status st = KS_RowsetByKeys(ss, orientation, offset);
        if (Succeeded(st)) ss->seekState = state;
        return st;
    };
    int64_t a = 0;
    Status st = Status::Ok;
    const bool held = ss->seekState != -6;
    switch (o) {
        case kNext:
            if (held && keys() >= ss->rowsetStart + 2 * int64_t{size} - 1) {
                a = ss->rowsetStart + size - 1;
            } else {
                st = KS_RowsetByKeys(ss, kRelative, ss->rowsetStart + size - 1);
                if (st == Status::NoData) {
                    ss->seekState = -5;
                    return Status::BeyondEnd;
                }
                if (Failed(st)) return st;
                ss->seekState = -1;
                a = 0;
            }
            break;
        case kFirst:
            if (!(ss->seekState == -2 || (ss->seekState == -3 && keys() < K))) {
                st = seek(kFirst, 0, -2);
                if (Failed(st)) return st == Status::NoData ? Status::BeyondEnd : st;
            }
            ss->seekState = -2;
            a = 0;
            break;
        case kLast:
            if (!(held && ss->seekState == -3)) {
                st = seek(kLast, 0, -3);
                if (Failed(st)) return st == Status::NoData ? Status::BeforeStart : st;
            }
            a = std::max<int64_t>(0, keys() - size);
            break;
        case kPrior:
            if (ss->seekState == -5) {
                st = seek(kLast, 0, -3);
                if (Failed(st)) return st == Status::NoData ? Status::BeforeStart : st;
                a = std::max<int64_t>(0, keys() - size);
                break;
            }
            a = ss->rowsetStart - size - 1;
            if (held && (a >= 0 || (ss->seekState == -2 && a > -size))) {
                a = std::max<int64_t>(0, a);
                break;
            }
            st = KS_RowsetByKeys(ss, kRelative, ss->rowsetStart - K - 1);
            // A seek that found nothing closed the window: the next move
            // seeks again, whatever it held before.
            if (st == Status::NoData) ss->seekState = -6;
            if (st == Status::NoData) return Status::BeforeStart;
            if (Failed(st)) return st;
            ss->seekState = -1;
            a = keys() - size;
            if (keys() < K) {
                st = seek(kFirst, 0, -2);
                if (Failed(st)) return st;
                a = std::max<int64_t>(0, a);
            }
            a = std::max<int64_t>(0, a);
            break;
        case kRelative: {
            a = n + ss->rowsetStart - 1;
            if (held && a >= 0 && a + size <= keys()) break;
            const int64_t before = keys();
            st = KS_RowsetByKeys(ss, kRelative, n + ss->rowsetStart - 1);
            if (st == Status::NoData) ss->seekState = -6;
            if (st == Status::NoData) return n < 0 ? Status::BeforeStart : Status::BeyondEnd;
            if (Failed(st)) return st;
            ss->seekState = -1;
            a = 0;
            const int64_t an = n < 0 ? -n : n;
            if (keys() < size && n < 0 && (an > size || keys() < before)) {
                st = seek(kFirst, 0, -2);
                if (Failed(st)) return st;
            }
            break;
        }
        default:
            return Status::FetchType;
    }
    if (a >= keys()) return Status::BeyondEnd;
    st = scs_p_FetchKeyset(ss, rowset, a);
    if (Succeeded(st) && ss->rowCount == -1) {
        if (rowset->rows->rowCount < size)
            ss->rowCount = rowset->rows->rowCount;
        else if (keys() < K && (ss->seekState == -2 || ss->seekState == -3))
            ss->rowCount = keys();
    }
    return st;
}
