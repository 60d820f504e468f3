// Keyset seek for dynamic and mixed cursors: they hold a window of keys and
// move it by asking the database for the keys past the boundary rows of the
// window, in the cursor's order. The seek predicate compares the cursor's
// sort columns with the boundary values lexicographically; the values travel
// as parameter markers.
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "scrs/cursor_internal.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "util/rowbuf.h"
#include "util/strings.h"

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

// A rowset read in more than one step starts each step empty: no row, no
// status left from the step before.
void EmptyRowset(Rowset* rowset) {
    rb_free(rowset->rows);
    for (int32_t i = 0; i < rowset->size; ++i) rowset->rowStatus[i] = kRowStatusNoRow;
}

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

// An ORDER BY item as the generated statements write it.
std::string ItemText(uint8_t tables, const OrderByItem* o) {
    return o->expression ? std::string(o->columnRef) : Ref(tables, FromItem(o));
}

bool HasOrderBy(const ScrollState* ss) {
    return (ss->cursor->clauseFlags & kScrHasOrderBy) != 0 && ss->cursor->orderByItems != nullptr &&
           ss->cursor->orderByItems->count > 0;
}

// The non-key ORDER BY items the key statement selects after the keys.
std::vector<const OrderByItem*> ValueItems(const ScrollState* ss) {
    std::vector<const OrderByItem*> out;
    if (!HasOrderBy(ss)) return out;
    const uint32_t n = std::min<uint32_t>(ss->cursor->orderByItems->count, ss->cursor->seekColumns);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* o = darr_item<OrderByItem>(ss->cursor->orderByItems, i);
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
        for (uint32_t i = 0; i < ss->cursor->orderByItems->count; ++i) {
            const auto* o = darr_item<OrderByItem>(ss->cursor->orderByItems, i);
            if (o->keyMatch) {
                for (uint32_t k = 0; k < keys->count; ++k) {
                    const auto* key = darr_item<TableDesc>(keys, k);
                    if (key->orderByMark != i + 1 || used[k]) continue;
                    used[k] = true;
                    cols.push_back({Ref(tables, *key), false, o->descending != 0, static_cast<int>(k),
                                    key->sqlType, key->columnSize, key->decimalDigits});
                    break;
                }
            } else if (i < ss->cursor->seekColumns) {
                cols.push_back({ItemText(tables, o), true, o->descending != 0, valueIndex++, o->sqlType,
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
    if (cols.size() > ss->cursor->seekColumns && ss->cursor->seekColumns > 0)
        cols.resize(ss->cursor->seekColumns);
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
// edge, 3 from the near edge inclusive). The edge is the window's row
// `edge` when one is named, else its first or last row. Equality joins
// only the last disjunct's comparison in mode 3, so the predicate stays
// the lexicographic comparison with the boundary row.
Status SeekClause(ScrollState* ss, AnalysedSQL* a, uint16_t o, int m, int32_t edge, RowBuffer** params) {
    if (o != kNext && o != kPrior) return Status::General;
    const RowBuffer* bounds = ss->cursor->seekRows;
    if (bounds == nullptr || bounds->rowCount < 1) return Status::General;
    const bool backward = o == kPrior;
    const int32_t last = bounds->rowCount - 1;
    const int32_t boundRow = edge >= 0 ? std::min(edge, last) : (m == 0) != backward ? last : 0;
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

Status SeekSelect(ScrollState* ss, AnalysedSQL* a, uint16_t o, int m, int32_t edge, RowBuffer** params) {
    if (Failed(SCR_SelListMark(a))) return Status::General;
    const darr* keys = ss->keySet->keyColumns;
    std::string list;
    for (uint32_t k = 0; k < keys->count; ++k) {
        if (k > 0) list += ", ";
        list += Ref(ss->keySet->tableCount, *darr_item<TableDesc>(keys, k));
    }
    for (const OrderByItem* o2 : ValueItems(ss)) list += ", " + ItemText(ss->keySet->tableCount, o2);
    Status st = KS_Expand(a, list.c_str());
    if (Failed(st) || o == kFirst || o == kLast) return st;
    std::string text = a->text;
    st = KS_Analyse(ss, a, text.c_str(), true);
    if (Failed(st)) return st;
    return SeekClause(ss, a, o, m, edge, params);
}

// Sends the generated descriptions followed by the statement's own.
Status SendSeekDescs(ScrollState* ss, AgentHandle stmt) {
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

// A dynamic cursor's window is its rowset, and under lock concurrency the
// rowset's own read locks its rows. The key read that finds them must not
// wait on rows past the rowset that the database reads ahead of the fetch:
// such a wait times out and ends the application's transaction. So it reads
// without locks (an isolation clause DB2 and Derby take), unless the
// application asked for repeatable reads, which lock whatever is read.
bool KeysReadPastLocks(const ScrollState* ss) {
    if (ss->cursorType != kScsDynamic || ss->concurrency != kScsLock || !scs_p_TakesReadUncommittedClause(ss))
        return false;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int32_t isolation = 0;
    int16_t used = 0;
    return below->GetInfo != nullptr &&
           Succeeded(below->GetInfo(ss->agentConn, kInfoIsolation, &isolation, sizeof isolation, &used)) &&
           (isolation == SQL_TXN_READ_UNCOMMITTED || isolation == SQL_TXN_READ_COMMITTED);
}

}  // namespace

bool scs_p_TakesReadUncommittedClause(const ScrollState* ss) {
    return ss->dbmsName != nullptr &&
           (s_stristr(ss->dbmsName, "derby") != nullptr || s_stristr(ss->dbmsName, "db2") != nullptr);
}

Status scs_p_SeekBoundaryRows(ScrollState* ss, RowBuffer** out) {
    RowBuffer* keys = ss->keySet->keyRows;
    if (keys->rowCount == 0) return Status::NoData;
    RowBuffer* b = nullptr;
    Status st = rb_clone(&b, keys);
    if (Failed(st)) {
        rb_delete(&b);
        return st;
    }
    const uint32_t nKeys = ss->keySet->keyColumns->count;
    while (keys->columnCount > nKeys && Succeeded(st)) st = rb_remove_column(keys, keys->columnCount - 1);
    *out = b;
    return st;
}

Status KS_RowsetByKeys(ScrollState* ss, uint16_t o, int64_t v, int32_t edge) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::General;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    ss->flags = static_cast<uint16_t>(ss->flags & ~(kScsKeyOrderBy | kScsKeyedSelectPrepared));
    Status st = KS_Analyse(ss, &ss->analysis, ss->sqlText, true);
    if (Succeeded(st)) st = KS_OrderBy(&ss->analysis, ss);
    if (Failed(st)) return st;
    ss->flags |= kScsKeyOrderBy;
    std::string ordered = ss->analysis.text;
    st = KS_Analyse(ss, &ss->cursor->analysis2, ordered.c_str(), true);
    if (Failed(st)) return st;

    const int32_t K = ss->cursorType == kScsDynamic || ss->keysetSize <= 0 ? ss->rowsetSize : ss->keysetSize;
    const int64_t av = v < 0 ? -v : v;
    int m = 0;
    int32_t fetchSize = K;
    if (o == kRelative) {
        // Counted from the window's first row, that row included, or from
        // where it stood when it went: the rows from there on, the first v
        // of them passed over. A move back seeks with PRIOR and a count.
        if (v < 0) return Status::General;
        m = 3;
        fetchSize = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, K + av));
        o = kNext;
    }
    // PRIOR with a count: that many of the rows before the window, or as
    // many as there are, all kept.
    const bool counted = o == kPrior && v > 0;
    if (counted) fetchSize = static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
    // Without a window there is no boundary to seek from: start at an end.
    if ((o == kNext || o == kPrior) && ss->cursor->seekRows == nullptr) {
        o = o == kNext ? kFirst : kLast;
        fetchSize = K;
        m = 0;
    }
    const bool trim = fetchSize != K && !counted;
    free(ss->genParamDescs);
    ss->genParamDescs = nullptr;
    ss->genParamDescCount = 0;

    RowBuffer* seek = nullptr;
    st = SeekSelect(ss, &ss->cursor->analysis2, o, m, edge, &seek);
    if (st == Status::NoData) {
        KS_Close(ks);
        return st;
    }
    if (Succeeded(st) && (o == kPrior || o == kLast)) {
        std::string text = ss->cursor->analysis2.text;
        st = KS_Analyse(ss, &ss->cursor->analysis2, text.c_str(), true);
        if (Succeeded(st)) st = SCR_OrderByReverse(&ss->cursor->analysis2);
        if (Succeeded(st)) {
            char* regenerated = strdup(node_text(ss->cursor->analysis2.root));
            if (regenerated == nullptr)
                st = Status::NoMemory;
            else {
                free(ss->cursor->analysis2.text);
                ss->cursor->analysis2.text = regenerated;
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
    if (Succeeded(st) && KeysReadPastLocks(ss)) {
        std::string text = ss->cursor->analysis2.text;
        text += " WITH UR";
        char* uncommitted = strdup(text.c_str());
        if (uncommitted == nullptr) {
            st = Status::NoMemory;
        } else {
            free(ss->cursor->analysis2.text);
            ss->cursor->analysis2.text = uncommitted;
        }
    }
    if (Succeeded(st)) st = below->Prepare(ss->auxStmt1, ss->cursor->analysis2.text);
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
        st = KeepRows(ks->keyRows, static_cast<int32_t>(av), K);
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
    rb_delete(&ss->cursor->seekRows);
    if (h == 0) return Status::NoData;
    return scs_p_SeekBoundaryRows(ss, &ss->cursor->seekRows);
}

// ---- dynamic and mixed fetches

namespace {

// The rows of the window's keys, read through the cursor's statement;
// after a move the keyed SELECT is prepared afresh for the new window.
Status ReadWindow(ScrollState* ss, Rowset* rowset, bool moved) {
    const int32_t keys = ss->keySet->keyRows->rowCount;
    Rowset one = *rowset;
    if (moved) ss->flags = static_cast<uint16_t>(ss->flags & ~kScsKeyedSelectPrepared);
    const int64_t savedStart = ss->rowsetStart;
    const int64_t savedCount = ss->rowCount;
    const int32_t savedKeyset = ss->keysetSize;
    ss->keysetSize = keys > 0 ? keys : 1;
    Status st = Status::Ok;
    if (moved) {
        std::string ordered = ss->analysis.text;
        st = KS_Analyse(ss, &ss->analysis, ordered.c_str(), true);
    }
    if (Succeeded(st)) st = scs_p_FetchKeyset(ss, &one, 0);
    ss->keysetSize = savedKeyset;
    ss->rowsetStart = savedStart;
    ss->rowCount = savedCount;
    return st;
}

// The compared values of the rows read, when the cursor compares versions.
Status CheckVersions(ScrollState* ss, Rowset* rowset) {
    const int32_t keys = ss->keySet->keyRows->rowCount;
    if (ss->rowVersions != 0 && ss->rowVersionEntry != nullptr && keys <= rowset->size)
        return rvc_Check(ss, ss->keySet->keyRows, rowset->rows, rowset->rowStatus);
    return Status::Ok;
}

Status FetchDynamicOnce(ScrollState* ss, uint16_t o, int64_t n, Rowset* rowset) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    KeySet* ks = ss->keySet;
    Status st = Status::Ok;
    for (int attempt = 0; attempt < 3; ++attempt) {
        (void)below->CloseCursor(ss->agentStmt);
        EmptyRowset(rowset);
        st = attempt == 0 ? KS_RowsetByKeys(ss, o, n) : KS_RowsetByKeys(ss, kRelative, 0);
        if (Failed(st)) return st;
        const int32_t keys = ks->keyRows->rowCount;
        st = ReadWindow(ss, rowset, true);
        if (Failed(st)) return st;
        if (rowset->rows->rowCount == keys) {
            // A row that could not be locked stays in error.
            constexpr int16_t kRowError = 5;
            for (int32_t i = 0; i < keys && i < rowset->size; ++i)
                if (rowset->rowStatus[i] != kRowError) rowset->rowStatus[i] = 0;
            return CheckVersions(ss, rowset);
        }
    }
    return Status::TooManyUpdates;
}

// A refresh: the rows of the window's keys as they are now, a row gone
// shown deleted in its place. The window does not move.
Status ReadRowsetAgain(ScrollState* ss, Rowset* rowset) {
    (void)scs_p_BelowOps(ss)->CloseCursor(ss->agentStmt);
    EmptyRowset(rowset);
    if (ss->keySet->keyRows->rowCount == 0) return Status::NoData;
    ss->flags |= kScsKeepHoles;
    const Status st = ReadWindow(ss, rowset, false);
    ss->flags = static_cast<uint16_t>(ss->flags & ~kScsKeepHoles);
    if (Failed(st)) return st;
    return rowset->rows->rowCount == ss->keySet->keyRows->rowCount ? CheckVersions(ss, rowset) : Status::Ok;
}

// A move back by `back` rows from the rowset shown (PRIOR is a move back by
// a rowset), counted in the result as it is now: the keys before the
// window's first row say where it lands. From the first row, or back by
// more than a rowset past the first row, the cursor stands before the
// start; back by at most a rowset past the first row it gives the first
// rowset with 01S06.
Status FetchDynamicBack(ScrollState* ss, int64_t back, Rowset* rowset) {
    Status st = KS_RowsetByKeys(ss, kPrior, back);
    if (Failed(st) && st != Status::NoData) return st;
    const int64_t before = st == Status::NoData ? 0 : ss->keySet->keyRows->rowCount;
    if (before < back) {
        if (before == 0 || back > ss->rowsetSize) {
            (void)scs_SetCurRow(ss, kScsBeforeFirst);
            return Status::BeforeStart;
        }
        st = FetchDynamicOnce(ss, kFirst, 0, rowset);
        if (Failed(st) && st != Status::NoData) return st;
        return rowset->rows->rowCount > 0 ? Status::FetchBeforeFirstRowset : Status::BeforeStart;
    }
    // The window starts at the row reached: its rowset is read from there.
    return FetchDynamicOnce(ss, kRelative, 0, rowset);
}

// ABSOLUTE, which a dynamic cursor reaches only as RELATIVE from before the
// start or after the end: counted from the end the cursor stood at.
Status FetchDynamicAbsolute(ScrollState* ss, int64_t n, Rowset* rowset) {
    const int32_t size = ss->rowsetSize;
    if (n > 0) {
        Status st = FetchDynamicOnce(ss, kFirst, 0, rowset);
        if (Failed(st) && st != Status::NoData) return st;
        if (rowset->rows->rowCount == 0) return Status::BeyondEnd;
        if (n == 1) return Status::Ok;
        EmptyRowset(rowset);
        st = FetchDynamicOnce(ss, kRelative, n - 1, rowset);
        if (Failed(st) && st != Status::NoData) return st;
        return rowset->rows->rowCount > 0 ? Status::Ok : Status::BeyondEnd;
    }
    Status st = FetchDynamicOnce(ss, kLast, 0, rowset);
    if (Failed(st) && st != Status::NoData) return st;
    const int64_t last = rowset->rows->rowCount;
    if (last == 0) return Status::BeforeStart;
    if (last < size) {
        // The last rowset holds every row: the offset counts from the first.
        const int64_t target = last + n + 1;
        EmptyRowset(rowset);
        if (target >= 1) return FetchDynamicAbsolute(ss, target, rowset);
        if (-n > size) return Status::BeforeStart;
        return FetchDynamicAbsolute(ss, 1, rowset);
    }
    // From the last rowset's first row the target is n + size rows on.
    const int64_t off = n + size;
    if (off == 0) return Status::Ok;
    EmptyRowset(rowset);
    if (off > 0) {
        st = FetchDynamicOnce(ss, kRelative, off, rowset);
        if (Failed(st) && st != Status::NoData) return st;
        return rowset->rows->rowCount > 0 ? Status::Ok : Status::BeyondEnd;
    }
    // A move back that does not reach a row goes before the start, as
    // there are at least a rowset of rows.
    st = FetchDynamicBack(ss, -off, rowset);
    if (st == Status::FetchBeforeFirstRowset) {
        EmptyRowset(rowset);
        (void)scs_SetCurRow(ss, kScsBeforeFirst);
        return Status::BeforeStart;
    }
    return st;
}

}  // namespace

// A dynamic cursor's window is one rowset. The application's keyset size is
// left as it is: a later keyset-driven cursor on the statement must not
// become a mixed one.
Status scs_p_FetchDynamicScroll(ScrollState* ss, int64_t n, uint16_t o, Rowset* rowset) {
    Status st = Status::Ok;
    switch (o) {
        case kPrior:
            st = FetchDynamicBack(ss, ss->rowsetSize, rowset);
            break;
        case kRelative:
            if (n < 0) {
                st = FetchDynamicBack(ss, -n, rowset);
                break;
            }
            [[fallthrough]];
        case kNext:
        case kFirst:
        case kLast:
            st = FetchDynamicOnce(ss, o, n, rowset);
            if (Failed(st) && st != Status::NoData) return st;
            st = rowset->rows->rowCount > 0 ? Status::Ok
                 : o == kFirst              ? Status::BeforeStart
                                            : Status::BeyondEnd;
            break;
        case kAbsolute:
            st = FetchDynamicAbsolute(ss, n, rowset);
            break;
        case kScsFetchRowsetAgain:
            return ReadRowsetAgain(ss, rowset);
        default:
            return Status::FetchType;
    }
    if (st == Status::BeforeStart || st == Status::BeyondEnd)
        (void)scs_SetCurRow(ss, st == Status::BeforeStart ? kScsBeforeFirst : kScsAfterLast);
    ss->rowsetStart = kScsUnnumbered;
    // The result's rows are counted only when FIRST or LAST gave them all:
    // other connections add and delete rows, so a count does not stay.
    const int32_t rows = rowset->rows != nullptr ? rowset->rows->rowCount : 0;
    ss->rowCount = (o == kFirst || o == kLast) && rows > 0 && rows < ss->rowsetSize ? rows : -1;
    return st;
}

namespace {

// A mixed cursor's move back by `back` rows from the rowset shown: within
// the window when it holds the rows, else from the keys before the
// window's first row, as a dynamic cursor moves back. `a` gets the
// rowset's first row in the window.
Status MixedBack(ScrollState* ss, int64_t back, bool held, int64_t* a) {
    const int64_t keys = ss->keySet->keyRows->rowCount;
    *a = ss->rowsetStart - 1 - back;
    if (held && *a >= 0) return Status::Ok;
    // The window holds the result's first row: the move counts from there.
    if (held && (ss->cursor->seekState == -2 || (ss->cursor->seekState == -3 && keys < ss->keysetSize))) {
        if (ss->rowsetStart == 1 || back > ss->rowsetSize) return Status::BeforeStart;
        *a = 0;
        return Status::FetchBeforeFirstRowset;
    }
    Status st = Status::Ok;
    if (*a >= 0) {
        st = KS_RowsetByKeys(ss, kRelative, *a);
    } else {
        const int64_t need = -*a;
        st = KS_RowsetByKeys(ss, kPrior, need);
        if (Failed(st) && st != Status::NoData) return st;
        const int64_t before = st == Status::NoData ? 0 : ss->keySet->keyRows->rowCount;
        if (before < need) {
            // The first row of the rowset shown was row before + start.
            ss->cursor->seekState = -6;
            if (before + ss->rowsetStart == 1 || back > ss->rowsetSize) return Status::BeforeStart;
            st = KS_RowsetByKeys(ss, kFirst, 0);
            if (Failed(st)) return st == Status::NoData ? Status::BeforeStart : st;
            ss->cursor->seekState = -2;
            *a = 0;
            return Status::FetchBeforeFirstRowset;
        }
        // The window starts at the row reached.
        st = KS_RowsetByKeys(ss, kRelative, 0);
    }
    if (st == Status::NoData) ss->cursor->seekState = -6;
    if (st == Status::NoData) return Status::BeforeStart;
    if (Failed(st)) return st;
    ss->cursor->seekState = -1;
    *a = 0;
    return Status::Ok;
}

// ABSOLUTE on a mixed cursor: its rows carry no numbers, so the window is
// sought from the end the offset counts from and the rowset moved from
// there by RELATIVE. From the end, the row count (known when the last
// window holds the whole result) turns the offset into one from the start;
// otherwise the move goes back from the last rowset, and an offset past
// the first row, of a result of at least a window, is before the start.
Status FetchMixedAbsolute(ScrollState* ss, int64_t n, Rowset* rowset) {
    const int32_t size = ss->rowsetSize;
    if (n > 0) {
        Status st = scs_p_FetchMixed(ss, 0, kFirst, rowset);
        if (Failed(st) || n == 1) return st;
        EmptyRowset(rowset);
        return scs_p_FetchMixed(ss, n - 1, kRelative, rowset);
    }
    Status st = scs_p_FetchMixed(ss, 0, kLast, rowset);
    if (Failed(st)) return st;
    const int64_t keys = ss->keySet->keyRows->rowCount;
    if (keys < ss->keysetSize) {
        const int64_t target = keys + n + 1;
        EmptyRowset(rowset);
        // The window holds the whole result: the target was counted in it,
        // a row gone since keeping its place, so the rowset is read there.
        // A move from the first row would count the rows as they are now.
        if (target >= 1) return scs_p_FetchKeyset(ss, rowset, target - 1);
        // Before the first row: the first rowset while the offset is
        // within one rowset of it, else nothing.
        return -n > size ? Status::BeforeStart : scs_p_FetchMixed(ss, 0, kFirst, rowset);
    }
    if (n + size == 0) return st;
    EmptyRowset(rowset);
    // A target within the last rowset is one of the last window's keys, the
    // window LAST showed: the rowset is that window's last -n keys, a row
    // gone since keeping its place as anywhere in a keyset. A seek from the
    // rowset's first row would count the rows as they are now and come up
    // short by every window row gone since.
    if (n + size > 0 && keys + n >= 0) return scs_p_FetchKeyset(ss, rowset, keys + n);
    st = scs_p_FetchMixed(ss, n + size, kRelative, rowset);
    // The last window was full, so there are at least a rowset of rows: an
    // offset that does not reach a row goes before the start.
    if (st == Status::FetchBeforeFirstRowset) {
        EmptyRowset(rowset);
        return Status::BeforeStart;
    }
    if (st == Status::BeforeStart && -n <= size) {
        EmptyRowset(rowset);
        st = scs_p_FetchMixed(ss, 0, kFirst, rowset);
    }
    return st;
}

}  // namespace

Status scs_p_FetchMixed(ScrollState* ss, int64_t n, uint16_t o, Rowset* rowset) {
    if (o == kAbsolute) return FetchMixedAbsolute(ss, n, rowset);
    KeySet* ks = ss->keySet;
    const int32_t size = ss->rowsetSize, K = ss->keysetSize;
    auto keys = [&] { return static_cast<int64_t>(ks->keyRows->rowCount); };
    if (o == kScsFetchRowsetAgain) {
        // A refresh keeps the rowset's rows: the rows of its keys in the
        // window as they are now, a row gone (or moved out of the query by
        // the cursor's own key change) shown deleted in its place. A seek
        // would take in whatever now follows the rowset's first row. The
        // window stays even when the keyset size changed since the fetch.
        const int64_t first = ss->rowsetStart - 1;
        if (first < 0 || first >= keys()) return Status::NoData;
        return scs_p_FetchKeyset(ss, rowset, first);
    }
    if (ss->flags & kScsRestartKeyWindow) {
        ss->cursor->seekState = -6;
        ss->flags = static_cast<uint16_t>(ss->flags & ~kScsRestartKeyWindow);
    }
    auto seek = [&](uint16_t orientation, int64_t offset, int32_t state) -> Status {
        Status st = KS_RowsetByKeys(ss, orientation, offset);
        if (Succeeded(st)) ss->cursor->seekState = state;
        return st;
    };
    int64_t a = 0;
    Status st = Status::Ok;
    const bool held = ss->cursor->seekState != -6;
    bool cut = false;
    switch (o) {
        case kNext: {
            // The next rowset follows the last row shown: within the window
            // (which may hold the whole result), or after its last row when
            // the rowset reached it.
            const int32_t shown = ss->cursor->shownRowsetSize > 0 ? ss->cursor->shownRowsetSize : size;
            const int64_t next = ss->rowsetStart + shown - 1;
            const bool whole = keys() < K && (ss->cursor->seekState == -2 || ss->cursor->seekState == -3);
            if (held && (keys() >= next + size || (whole && next < keys()))) {
                a = next;
            } else {
                // Sought past the last row shown by its sort values: rows
                // of the window gone since must not count.
                st = KS_RowsetByKeys(ss, kNext, 0, next < keys() ? static_cast<int32_t>(next - 1) : -1);
                if (st == Status::NoData) {
                    ss->cursor->seekState = -5;
                    return Status::BeyondEnd;
                }
                if (Failed(st)) return st;
                ss->cursor->seekState = -1;
                a = 0;
            }
            break;
        }
        case kFirst:
            if (!(ss->cursor->seekState == -2 || (ss->cursor->seekState == -3 && keys() < K))) {
                st = seek(kFirst, 0, -2);
                if (Failed(st)) return st == Status::NoData ? Status::BeyondEnd : st;
            }
            ss->cursor->seekState = -2;
            a = 0;
            break;
        case kLast:
            if (!(held && ss->cursor->seekState == -3)) {
                st = seek(kLast, 0, -3);
                if (Failed(st)) return st == Status::NoData ? Status::BeforeStart : st;
            }
            a = std::max<int64_t>(0, keys() - size);
            break;
        case kPrior:
            if (ss->cursor->seekState == -5) {
                st = seek(kLast, 0, -3);
                if (Failed(st)) return st == Status::NoData ? Status::BeforeStart : st;
                a = std::max<int64_t>(0, keys() - size);
                break;
            }
            st = MixedBack(ss, size, held, &a);
            if (Failed(st) && st != Status::FetchBeforeFirstRowset) return st;
            cut = st == Status::FetchBeforeFirstRowset;
            break;
        case kRelative: {
            if (n < 0) {
                st = MixedBack(ss, -n, held, &a);
                if (Failed(st) && st != Status::FetchBeforeFirstRowset) return st;
                cut = st == Status::FetchBeforeFirstRowset;
                break;
            }
            a = n + ss->rowsetStart - 1;
            if (held && a + size <= keys()) break;
            // Counted from the rowset's first row by its sort values, so
            // window rows before it that went elsewhere do not count.
            if (held && ss->rowsetStart >= 1 && ss->rowsetStart <= keys())
                st = KS_RowsetByKeys(ss, kRelative, n, static_cast<int32_t>(ss->rowsetStart - 1));
            else
                st = KS_RowsetByKeys(ss, kRelative, a);
            if (st == Status::NoData) ss->cursor->seekState = -6;
            if (st == Status::NoData) return Status::BeyondEnd;
            if (Failed(st)) return st;
            ss->cursor->seekState = -1;
            a = 0;
            break;
        }
        default:
            return Status::FetchType;
    }
    if (a >= keys()) return Status::BeyondEnd;
    st = scs_p_FetchKeyset(ss, rowset, a);
    // The result's rows are counted only while the window holds them all:
    // other connections add and delete rows, so a count does not stay.
    if (Succeeded(st))
        ss->rowCount =
            keys() < K && (ss->cursor->seekState == -2 || ss->cursor->seekState == -3) ? keys() : -1;
    return Succeeded(st) && cut ? Status::FetchBeforeFirstRowset : st;
}
