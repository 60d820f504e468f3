// Positioned DELETE, UPDATE and INSERT on an emulated cursor's rowset, and
// the row locks of lock concurrency. Each row is found again by its key
// values: the generated statement runs once per row on the first auxiliary
// statement, its values travel as parameter markers, and every identifier it
// names is quoted.
#include "scrs/sc_s_posop.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "agent_api/agent_services.h"
#include "agent_api/errlist.h"
#include "scrs/cursor_internal.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "util/coldesc.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/strings.h"

namespace {

enum : int16_t { kRowDeleted = 1, kRowUpdated = 2, kRowNoRow = 3, kRowAdded = 4, kRowError = 5 };

// An identifier the cursor library holds as SQL writes it (from the catalog,
// quoted with inner quote characters doubled, or from the statement's own
// text): one written between quote characters stays as it is, any other is
// quoted. Without a quote character the name is bare.
std::string QuotedName(const ScrollState* ss, const char* name) {
    if (name == nullptr) name = "";
    const char q = ss->quoteChar;
    const size_t n = strlen(name);
    if (q == 0 || (n >= 2 && name[0] == q && name[n - 1] == q)) return name;
    char* quoted = s_quote(name, kStrNts, q);
    std::string out = quoted != nullptr ? quoted : "";
    free(quoted);
    return out;
}

// "owner.table" of the cursor's first table (owner only when there is one).
Status TargetTable(const ScrollState* ss, std::string* out) {
    if (ss->tableList == nullptr || ss->tableList->count == 0) return Status::General;
    const auto* t = darr_item<TableRefEntry>(ss->tableList, 0);
    if (t->table == nullptr || t->table[0] == '\0') return Status::General;
    out->clear();
    if (t->owner != nullptr && t->owner[0] != '\0') *out = QuotedName(ss, t->owner) + ".";
    *out += QuotedName(ss, t->table);
    return Status::Ok;
}

// " WHERE k1 = ? AND k2 = ?" over the key columns.
std::string KeyPredicate(const ScrollState* ss) {
    std::string w = " WHERE ";
    const darr* keys = ss->keySet->keyColumns;
    for (uint32_t i = 0; i < keys->count; ++i) {
        if (i > 0) w += " AND ";
        w += QuotedName(ss, darr_item<TableDesc>(keys, i)->names[kPartColumn]) + " = ?";
    }
    return w;
}

ParamDesc KeyParamDesc(const TableDesc* d) {
    ParamDesc p{};
    p.sqlType = d->sqlType != 0 ? d->sqlType : SQL_CHAR;
    p.columnSize = d->columnSize;
    p.decimalDigits = d->decimalDigits;
    p.direction = SQL_PARAM_INPUT;
    return p;
}

void AppendKeyDescs(const ScrollState* ss, std::vector<ParamDesc>* d) {
    const darr* keys = ss->keySet->keyColumns;
    for (uint32_t i = 0; i < keys->count; ++i) d->push_back(KeyParamDesc(darr_item<TableDesc>(keys, i)));
}

// Keeps `d` as the generated statement's parameter descriptions.
Status KeepGenDescs(ScrollState* ss, const std::vector<ParamDesc>& d) {
    free(ss->genParamDescs);
    ss->genParamDescs = nullptr;
    ss->genParamDescCount = 0;
    if (d.empty()) return Status::Ok;
    if (d.size() > INT16_MAX) return Status::General;
    auto* p = static_cast<ParamDesc*>(malloc(d.size() * sizeof(ParamDesc)));
    if (p == nullptr) return Status::NoMemory;
    std::copy(d.begin(), d.end(), p);
    ss->genParamDescs = p;
    ss->genParamDescCount = static_cast<uint16_t>(d.size());
    return Status::Ok;
}

Status SendGenDescs(ScrollState* ss) {
    if (!ss->resendParamDescs || ss->genParamDescCount == 0) return Status::Ok;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below->SetParamDescs == nullptr) return Status::Ok;
    return below->SetParamDescs(ss->auxStmt1, static_cast<int16_t>(ss->genParamDescCount), ss->genParamDescs);
}

// The key parameter row of key row `i` (absolute; the resident window is
// taken into account).
Status KeyParams(ScrollState* ss, int64_t i, RowBuffer** out) {
    RowBuffer one{};
    RowBuffer* keys = nullptr;
    int32_t local = 0;
    Status st = scs_p_KeyRow(ss->keySet, i, &one, &keys, &local);
    if (Succeeded(st)) st = KS_KeyParamRows(keys, local, 1, 1, out, false, false, false, nullptr, nullptr);
    rb_free(&one);
    return st;
}

// Runs the prepared generated statement with `params` (handed over) and
// reports how many rows it changed.
Status RunRow(ScrollState* ss, RowBuffer* params, int32_t* affected) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    *affected = 0;
    Status st = below->SetParams(ss->auxStmt1, params);
    if (Succeeded(st)) st = SendGenDescs(ss);
    if (Succeeded(st)) st = below->Execute(ss->auxStmt1);
    if (Succeeded(st) && below->GetInfo != nullptr) {
        int16_t used = 0;
        int32_t n = 0;
        if (Succeeded(below->GetInfo(ss->auxStmt1, kInfoRowCount, &n, sizeof n, &used))) *affected = n;
    }
    return st;
}

bool RowIgnored(const RowBuffer* rows, int32_t k) {
    return rows != nullptr && rows->columnCount > 0 && k < rows->rowCount &&
           rows->columns[0].indicators[k] == RB_IND_IGNORE;
}

// The columns (places in `rows`) that row k writes: each row of a write
// over several rows binds its own, and never takes another row's values.
std::vector<int> ColumnsOfRow(const RowBuffer* rows, int32_t k) {
    std::vector<int> set;
    for (int j = 0; rows != nullptr && j < rows->columnCount; ++j)
        if (k >= rows->rowCount || rows->columns[j].indicators[k] != RB_IND_UNSET) set.push_back(j);
    return set;
}

// Row k's values of the columns in `set`, as parameters.
Status RowValues(const RowBuffer* rows, int32_t k, const std::vector<int>& set, RowBuffer** out) {
    Status st = KS_KeyParamRows(rows, k, 1, 1, out, false, true, false, nullptr, nullptr);
    for (int j = rows->columnCount - 1; Succeeded(st) && j >= 0; --j)
        if (std::find(set.begin(), set.end(), j) == set.end()) st = rb_remove_column(*out, j);
    return st;
}

// Key rows first..last of the operation on `row` (1-based rowset row, or
// -2 for the whole rowset).
struct RowRange {
    int64_t first = 0, last = -1;
    int32_t entries = 1;  // entries of the status array handed out
};

RowRange RangeOf(const ScrollState* ss, int64_t row) {
    RowRange r;
    const int64_t base = ss->cursorType == kScsDynamic ? 1 : ss->rowsetStart;
    const int64_t keyRows = ss->keySet->statusCount;
    if (row == -2) {
        r.first = base - 1;
        r.last = std::min<int64_t>(r.first + ss->rowsetSize - 1, keyRows - 1);
    } else {
        r.first = r.last = row + base - 2;
    }
    const int64_t n = r.last - r.first + 1;
    r.entries = n < 2 ? 1 : ss->rowsetSize;
    return r;
}

// The base name of result column n (1-based): the select-list column it
// stands for when it is a plain column, else (a column spanned by `*`) the
// name the result gives it; a label never names the column written. Both
// are the column's own names, never written between quotes: they are
// always quoted, so a name that holds quote characters keeps them.
Status SetColumnName(ScrollState* ss, uint16_t n, std::string* out) {
    const ColumnDesc* d = nullptr;
    Status st = scs_p_ResultColumn(ss, n, &d);
    if (Failed(st)) return st;
    if (ss->selectColumns != nullptr && n <= ss->selectColumns->count) {
        const auto* c = darr_item<TableDesc>(ss->selectColumns, n - 1u);
        if (c->entryKind == kSelColumn && c->names[kPartColumn][0] != '\0') {
            *out = QuotedName(ss, c->names[kPartColumn]);
            return Status::Ok;
        }
    }
    // A computed column is read-only: the describe hooks say so, and no
    // write reaches one.
    std::string base;
    const int32_t kind = scs_p_SelectEntryOf(ss, n, ss->resultColumnCount, &base);
    if (kind == kSelExpression || (kind == kSelColumn && base.empty())) return Status::General;
    const char* name = kind == kSelColumn ? base.c_str() : d->columnName != nullptr ? d->columnName : d->name;
    if (ss->quoteChar == 0) {
        *out = name != nullptr ? name : "";
        return Status::Ok;
    }
    char* quoted = s_quote(name, kStrNts, ss->quoteChar);
    if (quoted == nullptr) return Status::NoMemory;
    *out = quoted;
    free(quoted);
    return Status::Ok;
}

Status ColumnParamDescs(ScrollState* ss, const uint16_t* columns, int n, std::vector<ParamDesc>* d) {
    for (int j = 0; j < n; ++j) {
        const ColumnDesc* c = nullptr;
        Status st = scs_p_ResultColumn(ss, columns[j], &c);
        if (Failed(st)) return st;
        ParamDesc p{};
        scs_p_ParamDescFromCol(c, &p);
        d->push_back(p);
    }
    return Status::Ok;
}

// Hands the accumulated diagnostics of the generated statements to the
// statement itself.
void CollectErrors(AgentStmtRecord* s) {
    scs_p_CollectAuxErrors(s);
}

// Values concurrency: the comparison values of rowset row k (or static row
// i) and the WHERE text that matches them. `prevNulls` tells whether the
// text prepared for the previous row had IS NULL items.
Status CompareParams(ScrollState* ss, int64_t i, int32_t k, RowBuffer** out, std::string* where,
                     int32_t* nulls) {
    *out = nullptr;
    *nulls = 0;
    where->clear();
    if (ss->cursorType == kScsStatic) {
        // A row named by bookmark may lie outside the resident comparison rows.
        Status st = scs_p_StaticCompareRow(ss, i);
        if (Failed(st)) return st;
    }
    if (ss->keyRows == nullptr) return Status::General;
    int64_t row = k;
    if (ss->cursorType == kScsStatic) row = i - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0);
    if (row < 0 || row >= ss->keyRows->rowCount) return Status::General;
    int16_t* flags = nullptr;
    Status st =
        KS_KeyParamRows(ss->keyRows, static_cast<int32_t>(row), 1, 1, out, false, false, true, nulls, &flags);
    const darr* cols = ss->compareColumns == kCompareSelectList ? ss->selectColumns : ss->tableColumns;
    int param = 0;
    for (uint32_t c = 0; Succeeded(st) && cols != nullptr && c < cols->count && c < ss->keyRows->columnCount;
         ++c) {
        // The database compares no long values: those are compared exactly
        // before the statement runs, as every other column is too.
        if (rb_is_long_type(ss->keyRows->columns[c].bindType)) {
            if (flags[c] == 0) st = rb_remove_column(*out, param);
            continue;
        }
        *where += " AND " + QuotedName(ss, darr_item<TableDesc>(cols, c)->names[kPartColumn]);
        *where += flags[c] ? " IS NULL" : " = ?";
        if (flags[c] == 0) ++param;
    }
    free(flags);
    return st;
}

void AppendCompareDescs(const ScrollState* ss, std::vector<ParamDesc>* d, const RowBuffer* keyRows,
                        int64_t row) {
    const darr* cols = ss->compareColumns == kCompareSelectList ? ss->selectColumns : ss->tableColumns;
    for (uint32_t c = 0; cols != nullptr && c < cols->count && c < keyRows->columnCount; ++c) {
        if (keyRows->columns[c].indicators[row] == RB_IND_NULL ||
            rb_is_long_type(keyRows->columns[c].bindType))
            continue;
        d->push_back(KeyParamDesc(darr_item<TableDesc>(cols, c)));
    }
}

// Whether two values are the same: both NULL, or of the same bytes. Text
// compares with its trailing blanks, unlike the database's comparison.
bool SameValue(const RowBuffer* a, int32_t ra, const RowBuffer* b, int32_t rb, int c) {
    const ColumnBuffer& ca = a->columns[c];
    const ColumnBuffer& cb = b->columns[c];
    const bool nullA = ca.indicators[ra] == RB_IND_NULL, nullB = cb.indicators[rb] == RB_IND_NULL;
    if (nullA || nullB) return nullA == nullB;
    auto bytes = [](const RowBuffer* r, int32_t row, int col, std::vector<uint8_t>* out) {
        const ColumnBuffer& cc = r->columns[col];
        size_t room = cc.width;
        if (rb_is_long_type(cc.bindType))
            room = 2 * static_cast<size_t>(reinterpret_cast<const LongValue*>(rb_element(&cc, row))->length);
        out->assign(room + 1, 0);
        auto length = static_cast<uint32_t>(room + 1);
        if (Failed(rb_get_value_bytes(r, row, col, out->data(), &length))) return false;
        out->resize(length);
        return true;
    };
    std::vector<uint8_t> va, vb;
    return ca.bindType == cb.bindType && bytes(a, ra, c, &va) && bytes(b, rb, c, &vb) && va == vb;
}

// Values concurrency: the compared values of key row i as the database
// holds them now, read between the writes of an operation.
Status ReadComparedRow(ScrollState* ss, int64_t i, RowBuffer* fresh) {
    // The read describes its own parameters: the generated statement's
    // descriptions are kept aside for the rows still to be written.
    ParamDesc* kept = ss->genParamDescs;
    const uint16_t keptCount = ss->genParamDescCount;
    ss->genParamDescs = nullptr;
    ss->genParamDescCount = 0;
    const Status st = scs_p_ReadValuesByKey(ss, i, fresh);
    free(ss->genParamDescs);
    ss->genParamDescs = kept;
    ss->genParamDescCount = keptCount;
    return st;
}

// Values concurrency: whether key row i still holds, in every compared
// column, exactly the values of comparison row `crow`. A row that cannot be
// read again counts as changed: it is not written over.
bool RowUnchanged(ScrollState* ss, int64_t i, int64_t crow) {
    RowBuffer fresh{};
    const Status st = ReadComparedRow(ss, i, &fresh);
    const RowBuffer* read = ss->keyRows;
    bool same = Succeeded(st) && read != nullptr && fresh.rowCount == 1 && crow >= 0 &&
                crow < read->rowCount && fresh.columnCount == read->columnCount;
    for (int c = 0; same && c < read->columnCount; ++c)
        same = SameValue(&fresh, 0, read, static_cast<int32_t>(crow), c);
    rb_free(&fresh);
    return same;
}

Status NoChangeAssignment(ScrollState* ss, std::string* out);
Status PrepareRowLock(ScrollState* ss, bool* twice);
Status LockRow(ScrollState* ss, int64_t i, bool twice, int32_t* affected);
bool AuxEndedTransaction(ScrollState* ss);

// DELETE (setValues NULL) or UPDATE of key rows range.first..range.last.
// One row of a keyed UPDATE or DELETE: its key row (absolute), its row in
// the application rows and its comparison row.
struct KeyedItem {
    int64_t key;
    int32_t appRow;
    int32_t compareRow;
};

// Under values concurrency with autocommit on, each statement commits as
// it runs: the lock taken before a row's compared read (LockCompared) would
// end with its own statement, and after an update another connection's
// update waiting for the row commits right after it, so that a read of the
// values the write left, made after that, would take the other's change
// for this cursor's own, and its next write of the row would overwrite it.
// There each row is written in a transaction of its own, which holds the
// lock, the compared read, the write and, for an update, the read of the
// values it left (`alone`); rows[j] holds them for item j, or no row where
// they could not be read.
struct WrittenRows {
    bool alone = false;
    std::vector<RowBuffer> rows;
    WrittenRows() = default;
    WrittenRows(const WrittenRows&) = delete;
    WrittenRows& operator=(const WrittenRows&) = delete;
    ~WrittenRows() {
        for (RowBuffer& r : rows) rb_free(&r);
    }
};

// Values concurrency: the database's comparison in a write's condition
// leaves out long values and trailing blanks, so those are compared by
// reading the row before the write. Each row is locked by its key first,
// in the transaction of its write, so that no change commits between that
// read and the write. locked[j] tells whether item j's row is held; a row
// no longer found under its key is not. `ended`: a lock failure ended the
// transaction, and with it the locks taken before; nothing is written.
Status LockCompared(AgentStmtRecord* s, const std::vector<KeyedItem>& items, const RowBuffer* rows,
                    std::vector<bool>* locked, bool* ended) {
    ScrollState* ss = &s->scroll;
    locked->assign(items.size(), false);
    *ended = false;
    bool twice = false;
    Status st = PrepareRowLock(ss, &twice);
    for (size_t j = 0; Succeeded(st) && j < items.size() && !*ended; ++j) {
        if (RowIgnored(rows, items[j].appRow)) continue;
        int32_t affected = 0;
        const Status lock = LockRow(ss, items[j].key, twice, &affected);
        (*locked)[j] = Succeeded(lock) && affected > 0;
        *ended = Failed(lock) && AuxEndedTransaction(ss);
        CollectErrors(s);
    }
    return st;
}

// Runs the DELETE (status 1) or UPDATE (status 2) for each item; outcome[j]
// receives the item's row status (untouched for an ignored row).
Status KeyedRows(AgentStmtRecord* s, const std::vector<KeyedItem>& items, RowBuffer* rows,
                 const uint16_t* columns, int16_t status, int16_t* outcome, int32_t* done) {
    ScrollState* ss = &s->scroll;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    std::string table;
    Status st = TargetTable(ss, &table);
    if (Failed(st)) return st;
    const bool update = status == kRowUpdated;
    const bool values = ss->concurrency == kScsValues;
    // The statement for the columns `set` of the rows: its text before the
    // compared values, and the descriptions of its parameters.
    std::string text;
    std::vector<ParamDesc> baseDescs;
    auto statementFor = [&](const std::vector<int>& set) {
        std::vector<ParamDesc> setDescs;
        std::vector<uint16_t> written;
        text = update ? "UPDATE " + table + " SET " : "DELETE FROM " + table;
        if (update && set.empty()) {
            // A row that leaves every column out changes nothing, yet is
            // found (and compared) as any other row written.
            std::string same;
            const Status assigned = NoChangeAssignment(ss, &same);
            if (Failed(assigned)) return assigned;
            text += same;
        }
        for (size_t c = 0; update && c < set.size(); ++c) {
            std::string name;
            const Status named = SetColumnName(ss, columns[set[c]], &name);
            if (Failed(named)) return named;
            text += (c > 0 ? ", " : "") + name + " = ?";
            written.push_back(columns[set[c]]);
        }
        const Status described =
            ColumnParamDescs(ss, written.data(), static_cast<int>(written.size()), &setDescs);
        if (Failed(described)) return described;
        text += KeyPredicate(ss);
        baseDescs = setDescs;
        AppendKeyDescs(ss, &baseDescs);
        return Status::Ok;
    };
    std::vector<bool> locked;
    if (values) {
        bool ended = false;
        st = LockCompared(s, items, rows, &locked, &ended);
        if (Failed(st)) return st;
        for (size_t j = 0; ended && j < items.size(); ++j)
            if (!RowIgnored(rows, items[j].appRow)) outcome[j] = kRowError;
        if (ended) return Status::Ok;
    }
    // The statement is prepared for the first row written, and again where
    // the columns written or its IS NULL items change. A row refused as
    // changed builds the text of its columns without preparing it, so the
    // text is built again wherever its columns are not the row's: no row is
    // prepared with another row's SET list.
    bool prepared = false, prevNulls = false, built = false;
    std::vector<int> preparedSet, builtSet;
    for (size_t j = 0; j < items.size(); ++j) {
        const int64_t i = items[j].key;
        const int32_t appRow = items[j].appRow;
        const int32_t k = items[j].compareRow;
        if (RowIgnored(rows, appRow)) continue;
        const std::vector<int> set = update ? ColumnsOfRow(rows, appRow) : std::vector<int>{};
        const bool setChanged = !prepared || set != preparedSet;
        if (!built || set != builtSet) {
            st = statementFor(set);
            if (Failed(st)) return st;
            built = true;
            builtSet = set;
        }
        if (!values && setChanged) {
            st = below->Prepare(ss->auxStmt1, text.c_str());
            if (Succeeded(st) && ss->resendParamDescs) st = KeepGenDescs(ss, baseDescs);
            if (Failed(st)) return st;
            prepared = true;
            preparedSet = set;
        }
        RowBuffer* params = nullptr;
        st = KeyParams(ss, i, &params);
        bool changed = false;
        if (Succeeded(st) && values) {
            RowBuffer* cmp = nullptr;
            std::string where;
            int32_t nulls = 0;
            st = CompareParams(ss, i, k, &cmp, &where, &nulls);
            // rb_join_columns puts the joined columns in front: keys, then
            // the compared values.
            if (Succeeded(st)) st = rb_join_columns(cmp, params);
            rb_delete(&params);
            params = cmp;
            const int64_t crow =
                ss->cursorType == kScsStatic ? i - (ss->cacheWindowStart > 0 ? ss->cacheWindowStart : 0) : k;
            // Long values and trailing blanks are compared here, under the
            // row's lock.
            changed = Succeeded(st) && (!locked[j] || !RowUnchanged(ss, i, crow));
            if (Succeeded(st) && !changed && (setChanged || nulls > 0 || prevNulls)) {
                std::vector<ParamDesc> d = baseDescs;
                AppendCompareDescs(ss, &d, ss->keyRows, crow);
                const std::string full = text + where;
                Status pst = below->Prepare(ss->auxStmt1, full.c_str());
                if (Succeeded(pst) && ss->resendParamDescs) pst = KeepGenDescs(ss, d);
                if (Failed(pst)) {
                    rb_delete(&params);
                    return pst;
                }
                prepared = true;
                preparedSet = set;
                prevNulls = nulls > 0;
            }
        }
        if (changed) {
            // Another user changed the row since it was read: it is reported
            // as the statement's comparison would report it.
            rb_delete(&params);
            outcome[j] = kRowError;
            CollectErrors(s);
            continue;
        }
        if (Succeeded(st) && update) {
            RowBuffer* setValues = nullptr;
            st = RowValues(rows, appRow, set, &setValues);
            // SET values first, then the key (and compared) values.
            if (Succeeded(st)) st = rb_join_columns(params, setValues);
            rb_delete(&setValues);
        }
        int32_t affected = 0;
        if (Succeeded(st)) {
            st = RunRow(ss, params, &affected);
            params = nullptr;
        }
        rb_delete(&params);
        const bool ok = Succeeded(st) && affected > 0;
        outcome[j] = ok ? status : int16_t{kRowError};
        if (ok) ++*done;
        CollectErrors(s);
    }
    return Status::Ok;
}

// Which column of an update's rows writes each key column: -1 where the
// update leaves the key column as it is.
std::vector<int> KeysWritten(ScrollState* ss, const RowBuffer* rows, const uint16_t* columns) {
    const darr* keys = ss->keySet->keyColumns;
    std::vector<int> set(keys->count, -1);
    for (int j = 0; rows != nullptr && columns != nullptr && j < rows->columnCount; ++j) {
        std::string name;
        if (Failed(SetColumnName(ss, columns[j], &name))) continue;
        for (uint32_t k = 0; k < keys->count; ++k)
            if (set[k] < 0 &&
                scs_p_IdentEqual(ss, name.c_str(), darr_item<TableDesc>(keys, k)->names[kPartColumn]))
                set[k] = j;
    }
    return set;
}

// The key that the update of key row i gave its row, as the database holds
// it, read by the written key values (the old ones where the update left a
// key column) into `found`.
Status ReadWrittenKey(ScrollState* ss, int64_t i, const RowBuffer* rows, int32_t appRow,
                      const uint16_t* columns, const std::vector<int>& set, RowBuffer* found) {
    const darr* keys = ss->keySet->keyColumns;
    RowBuffer* params = nullptr;
    RowBuffer* written = nullptr;
    std::vector<ParamDesc> d;
    AppendKeyDescs(ss, &d);
    Status st = KeyParams(ss, i, &params);
    if (Succeeded(st))
        st = KS_KeyParamRows(rows, appRow, 1, 1, &written, false, true, false, nullptr, nullptr);
    for (uint32_t k = 0; k < keys->count && Succeeded(st); ++k) {
        // A key column this row left out keeps its old value.
        const int j = set[k];
        if (j < 0 || rows->columns[j].indicators[appRow] == RB_IND_UNSET) continue;
        const ColumnBuffer& c = written->columns[j];
        const ColumnDesc* desc = nullptr;
        st = rb_remove_column(params, static_cast<int>(k));
        if (Succeeded(st)) st = rb_insert_column(params, static_cast<int>(k), c.bindType, c.width);
        if (Succeeded(st)) st = rb_copy_column(params, static_cast<int>(k), written, j);
        if (Succeeded(st)) st = scs_p_ResultColumn(ss, columns[j], &desc);
        if (Succeeded(st)) scs_p_ParamDescFromCol(desc, &d[k]);
    }
    rb_delete(&written);
    if (Succeeded(st) && ss->resendParamDescs) st = KeepGenDescs(ss, d);
    int32_t affected = 0;
    if (Succeeded(st)) {
        st = RunRow(ss, params, &affected);
        params = nullptr;
    }
    rb_delete(&params);
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (Succeeded(st)) st = below->Fetch(ss->auxStmt1, 1, found);
    if (below->CloseCursor != nullptr) (void)below->CloseCursor(ss->auxStmt1);
    return st;
}

// A row whose key this cursor's own update changed is the row of that slot
// still: its key row becomes the new key, so the cursor's later writes,
// locks, compared values and refreshes reach it, and never a row that
// someone else adds under the old key. A key that cannot be read again
// stays as it was: the slot then reaches no row, never another one.
void FollowOwnKeys(AgentStmtRecord* s, const std::vector<KeyedItem>& items, const RowBuffer* rows,
                   const uint16_t* columns, const int16_t* outcome) {
    ScrollState* ss = &s->scroll;
    KeySet* ks = ss->keySet;
    const std::vector<int> set = KeysWritten(ss, rows, columns);
    if (std::all_of(set.begin(), set.end(), [](int j) { return j < 0; })) return;
    std::string table;
    Status st = TargetTable(ss, &table);
    std::string list;
    for (uint32_t k = 0; k < ks->keyColumns->count; ++k)
        list +=
            (k > 0 ? ", " : "") + QuotedName(ss, darr_item<TableDesc>(ks->keyColumns, k)->names[kPartColumn]);
    const std::string text = "SELECT " + list + " FROM " + table + KeyPredicate(ss);
    if (Succeeded(st)) st = scs_p_BelowOps(ss)->Prepare(ss->auxStmt1, text.c_str());
    for (size_t j = 0; j < items.size() && Succeeded(st); ++j) {
        if (outcome[j] != kRowUpdated || RowIgnored(rows, items[j].appRow)) continue;
        RowBuffer found{};
        RowBuffer one{};
        RowBuffer* keys = nullptr;
        int32_t local = 0;
        Status r = ReadWrittenKey(ss, items[j].key, rows, items[j].appRow, columns, set, &found);
        if (Succeeded(r) && found.rowCount == 1) r = scs_p_KeyRow(ks, items[j].key, &one, &keys, &local);
        if (Succeeded(r) && found.rowCount == 1) r = rb_copy_row(keys, &found, local, 0, 0);
        if (Succeeded(r) && found.rowCount == 1) r = DSC_Replace(&ks->cache, keys, local, items[j].key);
        if (Failed(r) || found.rowCount != 1)
            LOG_AT(LOG_ERROR, "The new key of row %lld could not be read again (%d)",
                   static_cast<long long>(items[j].key + 1), StatusCode(r));
        rb_free(&one);
        rb_free(&found);
    }
    // A look-up that failed leaves nothing for the application to read.
    if (AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1); aux != nullptr && aux != s) errClear(&aux->errors);
}

// Values concurrency: the rows this cursor just updated (outcome 2) hold
// what it wrote, so later writes compare against that, not against the
// values fetched before. Rows written alone take the values read in their
// own transaction; a row whose values could not be read there keeps the
// ones it was fetched with, so its next write is refused rather than made
// over values nobody showed.
void KeepOwnWrites(ScrollState* ss, const std::vector<KeyedItem>& items, const int16_t* outcome,
                   WrittenRows* written) {
    KeySet* ks = ss->keySet;
    if (written->alone && ss->concurrency == kScsValues) {
        for (size_t j = 0; j < items.size() && j < written->rows.size(); ++j) {
            RowBuffer* fresh = &written->rows[j];
            if (outcome[j] != kRowUpdated || fresh->rowCount != 1) continue;
            const int32_t k = items[j].compareRow;
            Status st = Status::Ok;
            if (ss->cursorType == kScsStatic)
                st = scs_p_KeepStaticValues(ss, items[j].key, fresh);
            else if (ss->keyRows != nullptr && k >= 0 && k < ss->keyRows->rowCount &&
                     fresh->columnCount == ss->keyRows->columnCount)
                st = rb_copy_row(ss->keyRows, fresh, k, 0, 0);
            if (Failed(st))
                LOG_AT(LOG_ERROR, "The values the write of row %lld left could not be kept (%d)",
                       static_cast<long long>(items[j].key + 1), StatusCode(st));
        }
        return;
    }
    std::vector<int64_t> updated;
    for (size_t j = 0; j < items.size(); ++j)
        if (outcome[j] == kRowUpdated) updated.push_back(items[j].key);
    if (updated.empty() || ss->concurrency != kScsValues) return;
    if (ss->cursorType == kScsStatic) {
        // The rows are written; failing the write now would report as
        // undone what the database holds, and invite the application to
        // write it twice. A row whose values cannot be read again keeps the
        // fetched ones to compare: a later write of it reports a conflict
        // instead of overwriting anything, which is the safe side.
        const Status st = scs_p_RefreshStaticValues(ss, updated.data(), static_cast<int32_t>(updated.size()));
        if (Failed(st))
            LOG_AT(LOG_ERROR,
                   "The written rows' values could not be read again (%d): later writes compare "
                   "against the values fetched before",
                   StatusCode(st));
        return;
    }
    if (ss->cursorType != kScsDynamic && ss->rowsetStart < 1) return;
    const int64_t start = ss->cursorType == kScsDynamic ? 0 : ss->rowsetStart - 1;
    // A keyset over the whole result counts every key; a dynamic or
    // mixed cursor holds its window of keys.
    const int64_t keys =
        ss->cursorType == kScsKeyset && ss->keysetSize == 0 ? ks->statusCount : ks->keyRows->rowCount;
    const auto count = static_cast<int32_t>(std::min<int64_t>(ss->rowsetSize, keys - start));
    RowBuffer* kept = ss->keyRows;
    ss->keyRows = nullptr;
    int16_t* before = nullptr;
    if (ks->statuses != nullptr && count > 0) {
        before = static_cast<int16_t*>(malloc(static_cast<size_t>(count) * sizeof(int16_t)));
        if (before != nullptr)
            memcpy(before, ks->statuses + start, static_cast<size_t>(count) * sizeof(int16_t));
    }
    bool reread = before != nullptr && Succeeded(scs_p_GetOptConcColVals(ss, start, count));
    // Only the rows written take the values read now: a row refused or
    // left out keeps the values it was fetched with, so a later write of it
    // still meets another connection's change instead of overwriting it.
    for (int32_t i = 0; reread && kept != nullptr && i < count; ++i) {
        if (std::find(updated.begin(), updated.end(), start + i) != updated.end()) continue;
        reread = i < kept->rowCount && i < ss->keyRows->rowCount &&
                 Succeeded(rb_copy_row(ss->keyRows, kept, i, i, 0));
    }
    if (reread) {
        rb_delete(&kept);
    } else {
        rb_delete(&ss->keyRows);
        ss->keyRows = kept;
    }
    // The re-read marks no status of its own: the rows keep what the update reported.
    if (before != nullptr) memcpy(ks->statuses + start, before, static_cast<size_t>(count) * sizeof(int16_t));
    free(before);
}

// Whether the row of key row i is still found under that key, read on the
// cursor's own connection, which sees what the update just did.
bool FoundByKey(ScrollState* ss, int64_t i) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    RowBuffer* params = nullptr;
    int32_t affected = 0;
    Status st = KeyParams(ss, i, &params);
    if (Succeeded(st)) {
        st = RunRow(ss, params, &affected);
        params = nullptr;
    }
    rb_delete(&params);
    RowBuffer found{};
    if (Succeeded(st)) st = below->Fetch(ss->auxStmt1, 1, &found);
    if (below->CloseCursor != nullptr) (void)below->CloseCursor(ss->auxStmt1);
    const bool there = Failed(st) || found.rowCount > 0;
    rb_free(&found);
    return there;
}

// Row versions of a dynamic cursor: a row it deleted, or whose key its
// update changed, is reached under its old key no more, and its version
// goes, so that the table holds only rows the cursor can still show. A row
// whose fate cannot be read keeps its version.
void ForgetUnreachable(AgentStmtRecord* s, const std::vector<KeyedItem>& items, const int16_t* outcome) {
    ScrollState* ss = &s->scroll;
    if (ss->rowVersions == 0 || ss->rowVersionEntry == nullptr) return;
    KeySet* ks = ss->keySet;
    bool prepared = false;
    for (size_t j = 0; j < items.size(); ++j) {
        if (outcome[j] != kRowDeleted && outcome[j] != kRowUpdated) continue;
        if (outcome[j] == kRowUpdated) {
            if (!prepared) {
                std::string table;
                Status st = TargetTable(ss, &table);
                const std::string text = "SELECT 1 FROM " + table + KeyPredicate(ss);
                if (Succeeded(st)) st = scs_p_BelowOps(ss)->Prepare(ss->auxStmt1, text.c_str());
                if (Succeeded(st) && ss->resendParamDescs) {
                    std::vector<ParamDesc> d;
                    AppendKeyDescs(ss, &d);
                    st = KeepGenDescs(ss, d);
                }
                if (Failed(st)) break;
                prepared = true;
            }
            if (FoundByKey(ss, items[j].key)) continue;
        }
        RowBuffer one{};
        RowBuffer* keys = nullptr;
        int32_t local = 0;
        if (Succeeded(scs_p_KeyRow(ks, items[j].key, &one, &keys, &local))) (void)rvc_Forget(ss, keys, local);
        rb_free(&one);
    }
    // A look-up that failed leaves nothing for the application to read.
    if (AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1); aux != nullptr && aux != s) errClear(&aux->errors);
}

Status SetAutocommit(ScrollState* ss, int32_t on) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    return below->SetInfo != nullptr ? below->SetInfo(ss->agentConn, kInfoAutocommit, &on)
                                     : Status::NotAnswered;
}

// What the cursor keeps of the rows it wrote: row versions of rows it can
// reach no more go, and a key its update changed becomes the slot's key.
void FollowOwnWrites(AgentStmtRecord* s, const std::vector<KeyedItem>& items, const RowBuffer* rows,
                     const uint16_t* columns, int16_t status, const int16_t* outcome) {
    // Row versions go under the keys the rows had; then the keys follow.
    ForgetUnreachable(s, items, outcome);
    if (status == kRowUpdated) FollowOwnKeys(s, items, rows, columns, outcome);
}

// Writes the items' rows as KeyedRows does and follows them. Rows written
// alone (see WrittenRows) each run in a transaction of their own: the
// lock, the compared read, the write, what the cursor follows of it and
// the read of the values an update left, committed as autocommit comes
// back on. A row whose transaction could not be begun is written as
// before, its values not read.
Status WriteKeyed(AgentStmtRecord* s, const std::vector<KeyedItem>& items, RowBuffer* rows,
                  const uint16_t* columns, int16_t status, int16_t* outcome, int32_t* done,
                  WrittenRows* written) {
    ScrollState* ss = &s->scroll;
    written->alone = ss->concurrency == kScsValues && scs_p_AutocommitOn(ss);
    if (!written->alone) {
        const Status st = KeyedRows(s, items, rows, columns, status, outcome, done);
        if (Succeeded(st)) FollowOwnWrites(s, items, rows, columns, status, outcome);
        return st;
    }
    written->rows.assign(items.size(), RowBuffer{});
    for (size_t j = 0; j < items.size(); ++j) {
        if (RowIgnored(rows, items[j].appRow)) continue;
        const std::vector<KeyedItem> one{items[j]};
        const bool own = Succeeded(SetAutocommit(ss, 0));
        const Status st = KeyedRows(s, one, rows, columns, status, &outcome[j], done);
        if (Succeeded(st) && outcome[j] == status) {
            FollowOwnWrites(s, one, rows, columns, status, &outcome[j]);
            if (own && status == kRowUpdated && Failed(ReadComparedRow(ss, items[j].key, &written->rows[j])))
                rb_free(&written->rows[j]);
        }
        if (own && Failed(SetAutocommit(ss, 1))) {
            // The commit failed: the row is not written, and the connection
            // commits each statement again.
            const AgentOpTable* below = scs_p_BelowOps(ss);
            if (below->Rollback != nullptr) (void)below->Rollback(ss->agentConn);
            (void)SetAutocommit(ss, 1);
            if (outcome[j] == status) {
                outcome[j] = kRowError;
                --*done;
                errAppend(&s->errors, errNewMsg("The row's write could not be committed", 0, "S1000"));
            }
            rb_free(&written->rows[j]);
        }
        CollectErrors(s);
        if (Failed(st)) return st;
    }
    return Status::Ok;
}

Status InsertRows(AgentStmtRecord* s, int64_t row, RowBuffer* rows, const uint16_t* columns,
                  int16_t** statusOut, int32_t* countOut, int32_t* done) {
    ScrollState* ss = &s->scroll;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    std::string table;
    Status st = TargetTable(ss, &table);
    if (Failed(st)) return st;
    std::string names;
    for (int j = 0; j < rows->columnCount; ++j) {
        std::string name;
        st = SetColumnName(ss, columns[j], &name);
        if (Failed(st)) return st;
        names += (j > 0 ? ", " : "") + name;
    }
    // Every row names every column sent; a column the row leaves out takes
    // its default. The statement is prepared again where that changes.
    auto prepareFor = [&](const std::vector<int>& set) {
        std::string text = "INSERT INTO " + table + " ( " + names + " ) VALUES ( ";
        std::vector<uint16_t> written;
        for (int j = 0; j < rows->columnCount; ++j) {
            const bool given = std::find(set.begin(), set.end(), j) != set.end();
            text += std::string(j > 0 ? ", " : "") + (given ? "?" : "DEFAULT");
            if (given) written.push_back(columns[j]);
        }
        text += " )";
        std::vector<ParamDesc> d;
        Status prep = ColumnParamDescs(ss, written.data(), static_cast<int>(written.size()), &d);
        if (Succeeded(prep)) prep = below->Prepare(ss->auxStmt1, text.c_str());
        if (Succeeded(prep) && ss->resendParamDescs) prep = KeepGenDescs(ss, d);
        return prep;
    };
    bool prepared = false;
    std::vector<int> preparedSet;
    const int32_t n = row == -2 ? std::min(ss->rowsetSize, rows->rowCount) : 1;
    auto* statuses = static_cast<int16_t*>(calloc(static_cast<size_t>(std::max(n, 1)), sizeof(int16_t)));
    if (statuses == nullptr) return Status::NoMemory;
    int32_t handled = 0;
    for (int32_t l = 0; l < n; ++l) {
        // An ignored row is reported as having no row: nothing was added.
        if (RowIgnored(rows, l)) {
            statuses[l] = kRowNoRow;
            continue;
        }
        ++handled;
        st = Status::Ok;
        const std::vector<int> set = ColumnsOfRow(rows, l);
        if (!prepared || set != preparedSet) {
            st = prepareFor(set);
            prepared = Succeeded(st);
            preparedSet = set;
        }
        RowBuffer* params = nullptr;
        if (Succeeded(st)) st = RowValues(rows, l, set, &params);
        int32_t affected = 0;
        if (Succeeded(st))
            st = RunRow(ss, params, &affected);
        else
            rb_delete(&params);
        statuses[l] = static_cast<int16_t>(Succeeded(st) ? kRowAdded : kRowError);
        if (Succeeded(st)) ++*done;
        CollectErrors(s);
    }
    *statusOut = statuses;
    *countOut = n;
    return *done < handled ? Status::ErrorInRow : Status::Ok;
}

}  // namespace

Status scs_p_DescribeResult(ScrollState* ss) {
    if (ss->resultColumns != nullptr) return Status::Ok;
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below->DescribeCols == nullptr) return Status::NotAnswered;
    int16_t n = 0;
    Status st = below->DescribeCols(ss->agentStmt, &n, &ss->resultColumns);
    ss->resultColumnCount = static_cast<uint16_t>(n > 0 ? n : 0);
    return st;
}

Status scs_p_ResultColumn(ScrollState* ss, uint16_t n, const ColumnDesc** out) {
    if (out == nullptr) return Status::BadArgument;
    Status st = scs_p_DescribeResult(ss);
    if (Failed(st)) return st;
    if (n == 0 || n > ss->resultColumnCount || ss->resultColumns == nullptr) return Status::BadColumn;
    *out = &ss->resultColumns[n - 1];
    return Status::Ok;
}

void scs_p_ParamDescFromCol(const ColumnDesc* d, ParamDesc* out) {
    *out = ParamDesc{};
    out->direction = SQL_PARAM_INPUT;
    out->sqlType = d->sqlType;
    out->columnSize = d->columnSize;
    out->decimalDigits = d->scale;
}

Status scs_p_PosOp(AgentStmtRecord* s, int64_t row, uint16_t op, int16_t** statusOut, int32_t* countOut,
                   RowBuffer* rows, uint16_t* columns) {
    ScrollState* ss = &s->scroll;
    // The rows and the column list are this layer's from here on.
    struct Handed {
        RowBuffer*& rows;
        uint16_t*& columns;
        ~Handed() { scs_p_DropHandedRows(rows, columns); }
    } handed{rows, columns};
    if (op == SQL_REFRESH) return Status::NotCapable;
    if (op != SQL_UPDATE && op != SQL_DELETE && op != SQL_ADD) return Status::Ok;
    if (statusOut == nullptr || countOut == nullptr) return Status::BadArgument;
    if (op != SQL_DELETE && (rows == nullptr || columns == nullptr)) return Status::BadArgument;
    *statusOut = nullptr;
    *countOut = 0;
    if (ss->concurrency == kScsReadOnly && op != SQL_ADD) return Status::OptionType;
    Status st = scs_p_NotUpdatable(ss);
    if (Failed(st)) return st;
    if (ss->auxStmt1 == 0) return Status::General;
    errClear(&s->errors);
    int32_t done = 0;
    if (op == SQL_ADD) {
        st = InsertRows(s, row, rows, columns, statusOut, countOut, &done);
        ss->posRowCount = done;
        return st;
    }
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::NoKeyColumns;
    const RowRange range = RangeOf(ss, row);
    if (range.first < 0 || range.last >= ks->statusCount) return Status::CursorState;
    const int64_t n = range.last - range.first + 1;
    std::vector<KeyedItem> items;
    const int32_t k0 = row == -2 ? 0 : static_cast<int32_t>(row - 1);
    for (int64_t i = range.first, k = k0; i <= range.last; ++i, ++k)
        items.push_back({i, row == -2 ? static_cast<int32_t>(k) : 0, static_cast<int32_t>(k)});
    std::vector<int16_t> outcome(items.size());
    for (size_t j = 0; j < items.size(); ++j) outcome[j] = ks->statuses[items[j].key];
    WrittenRows written;
    st = WriteKeyed(s, items, rows, columns, op == 2 ? kRowUpdated : kRowDeleted, outcome.data(), &done,
                    &written);
    ss->posRowCount = done;
    // A row whose write failed is still the row it was: its status stays.
    for (size_t j = 0; j < items.size(); ++j)
        if (outcome[j] != kRowError) ks->statuses[items[j].key] = outcome[j];
    if (Failed(st)) {
        CollectErrors(s);
        return st;
    }
    if (op == 2) KeepOwnWrites(ss, items, outcome.data(), &written);
    auto* statuses = static_cast<int16_t*>(calloc(static_cast<size_t>(range.entries), sizeof(int16_t)));
    if (statuses == nullptr) return Status::NoMemory;
    for (int32_t e = 0; e < range.entries; ++e) {
        const int64_t i = range.first + e;
        statuses[e] = e < n && i >= 0 && i < ks->statusCount ? outcome[e] : int16_t{kRowNoRow};
    }
    *statusOut = statuses;
    *countOut = range.entries;
    // Ignored rows are no part of the operation: they are neither missed
    // nor counted.
    int64_t wanted = 0;
    for (const KeyedItem& item : items)
        if (!RowIgnored(rows, item.appRow)) ++wanted;
    if (done == 0 && wanted > 0) return Status::NoRowsDone;
    if (done < wanted) return Status::SomeRowsDone;
    return Status::Ok;
}

namespace {

// Whether a record says the database ended the transaction (SQLSTATE class
// 40, transaction rollback) or the connection (class 08).
bool EndsTransaction(const ErrRecord* r) {
    const char* st = r->sqlState;
    return st != nullptr && (strncmp(st, "40", 2) == 0 || strncmp(st, "08", 2) == 0);
}

// The records that the lock of key row i left on the generated statement
// go to the statement, tied to the row's place in the rowset (0 outside it);
// a failure that left none gets a record of its own. Returns whether the
// failure ended the transaction.
bool KeepLockFailure(ScrollState* ss, int64_t i, int64_t rowsetFirst) {
    auto* s = static_cast<AgentStmtRecord*>(ss->owner);
    auto* aux = scs_p_Stmt(ss->auxStmt1);
    ErrList taken{};
    if (aux != nullptr && aux != s) {
        taken.first = aux->errors.first;
        aux->errors.first = nullptr;
    }
    if (taken.first == nullptr)
        errAppend(&taken, errNewMsg("The row could not be locked: it was changed or deleted by another user",
                                    0, "S1000"));
    bool ended = false;
    for (const ErrRecord* r = taken.first; r != nullptr; r = r->next) ended = ended || EndsTransaction(r);
    const int64_t k = i - rowsetFirst;
    const bool inRowset = k >= 0 && k < ss->rowsetSize;
    if (s == nullptr || (!inRowset && !ended)) {
        errClear(&taken);
        return ended;
    }
    while (ErrRecord* r = taken.first) {
        taken.first = r->next;
        r->row = inRowset ? k + 1 : 0;
        errAppend(&s->errors, r);
    }
    return ended;
}

// A row is locked by updating its key columns to themselves. A key column
// the database generates cannot be written, not even with its own value:
// then a column it does not generate is set to itself instead ("C = C"),
// a key column where there is one. Empty when every key column can be set.
Status SelfAssignment(ScrollState* ss, std::string* out) {
    out->clear();
    std::vector<std::string> generated;
    scs_p_GeneratedColumns(ss, &generated);
    if (generated.empty()) return Status::Ok;
    Status st = Status::Ok;
    auto writable = [&](const TableDesc* d) {
        char name[kNamePartSize];
        scs_p_CopyName(name, d->names[kPartColumn]);
        scs_p_NormaliseIdent(ss, name, false);
        return std::find(generated.begin(), generated.end(), name) == generated.end();
    };
    const darr* keys = ss->keySet->keyColumns;
    bool generatedKey = false;
    const TableDesc* pick = nullptr;
    for (uint32_t i = 0; i < keys->count; ++i) {
        const auto* d = darr_item<TableDesc>(keys, i);
        if (!writable(d))
            generatedKey = true;
        else if (pick == nullptr)
            pick = d;
    }
    if (!generatedKey) return Status::Ok;
    darr* columns = nullptr;
    if (pick == nullptr) {
        columns = darr_new(sizeof(TableDesc));
        if (columns == nullptr) return Status::NoMemory;
        st = scs_p_GetTblColDescs(ss, ss->tableList, true, columns);
        for (uint32_t i = 0; Succeeded(st) && i < columns->count && pick == nullptr; ++i)
            if (writable(darr_item<TableDesc>(columns, i))) pick = darr_item<TableDesc>(columns, i);
    }
    if (Succeeded(st) && pick == nullptr) st = Status::NotCapable;
    if (Succeeded(st)) {
        const std::string name = QuotedName(ss, pick->names[kPartColumn]);
        *out = name + " = " + name;
    }
    darr_free(&columns, nullptr);
    return st;
}

// "C = C" for a column the database lets the cursor write: an update that
// sets no column of its own.
Status NoChangeAssignment(ScrollState* ss, std::string* out) {
    Status st = SelfAssignment(ss, out);
    if (Succeeded(st) && out->empty()) {
        const std::string name =
            QuotedName(ss, darr_item<TableDesc>(ss->keySet->keyColumns, 0)->names[kPartColumn]);
        *out = name + " = " + name;
    }
    return st;
}

// Prepares, on the first auxiliary statement, the UPDATE that locks a row
// by its key: its key columns set to the values they hold (`twice`: the key
// values go as parameters to the SET list and to the condition), or a
// column set to itself.
Status PrepareRowLock(ScrollState* ss, bool* twice) {
    std::string table;
    Status st = TargetTable(ss, &table);
    std::string selfSet;
    if (Succeeded(st)) st = SelfAssignment(ss, &selfSet);
    if (Failed(st)) return st;
    *twice = selfSet.empty();
    const darr* keys = ss->keySet->keyColumns;
    std::string text = "UPDATE " + table + " SET " + selfSet;
    for (uint32_t i = 0; i < keys->count && *twice; ++i) {
        if (i > 0) text += ", ";
        text += QuotedName(ss, darr_item<TableDesc>(keys, i)->names[kPartColumn]) + " = ?";
    }
    text += KeyPredicate(ss);
    st = scs_p_BelowOps(ss)->Prepare(ss->auxStmt1, text.c_str());
    if (Succeeded(st) && ss->resendParamDescs) {
        std::vector<ParamDesc> d;
        if (*twice) AppendKeyDescs(ss, &d);
        AppendKeyDescs(ss, &d);
        st = KeepGenDescs(ss, d);
    }
    return st;
}

// Locks the row of key row i with the statement PrepareRowLock prepared;
// `affected` counts the rows locked (none: no row has that key now).
Status LockRow(ScrollState* ss, int64_t i, bool twice, int32_t* affected) {
    *affected = 0;
    RowBuffer* where = nullptr;
    RowBuffer* set = nullptr;
    Status st = KeyParams(ss, i, &where);
    if (Succeeded(st) && twice) st = KeyParams(ss, i, &set);
    if (Succeeded(st) && set != nullptr) st = rb_join_columns(set, where);
    if (set == nullptr) std::swap(set, where);
    rb_delete(&where);
    if (Succeeded(st)) {
        st = RunRow(ss, set, affected);
        set = nullptr;
    }
    rb_delete(&set);
    return st;
}

// Whether the records the last generated statement left say the database
// ended the transaction.
bool AuxEndedTransaction(ScrollState* ss) {
    const AgentStmtRecord* aux = scs_p_Stmt(ss->auxStmt1);
    for (const ErrRecord* r = aux != nullptr ? aux->errors.first : nullptr; r != nullptr; r = r->next)
        if (EndsTransaction(r)) return true;
    return false;
}

}  // namespace

Status scs_p_LockRows(ScrollState* ss, int64_t first, int64_t count, int64_t rowsetFirst, LockOutcome* out) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0 || count <= 0 || first < 0)
        return Status::Ok;
    const int64_t last = std::min<int64_t>(first + count - 1, ks->statusCount - 1);
    auto lockable = [&](int64_t i) { return ks->statuses[i] == 0 || ks->statuses[i] == kRowUpdated; };
    int32_t wanted = 0;
    for (int64_t i = first; i <= last; ++i)
        if (lockable(i)) ++wanted;
    if (wanted == 0) return Status::Ok;
    bool twice = false;
    Status st = PrepareRowLock(ss, &twice);
    if (Failed(st)) return st;
    for (int64_t i = first; i <= last; ++i) {
        if (!lockable(i)) continue;
        int32_t affected = 0;
        st = LockRow(ss, i, twice, &affected);
        if (Succeeded(st) && affected > 0) continue;
        LOG_AT(LOG_ERROR, "%s", "scs_p_LockRows: Couldn't acquire row lock(s).");
        out->unlocked.push_back(i);
        // A transaction the database ended holds no lock any more: the rows
        // after it would only be locked in a new one.
        if (KeepLockFailure(ss, i, rowsetFirst)) {
            out->transactionEnded = true;
            break;
        }
    }
    return Status::Ok;
}

Status scs_p_BulkOp(AgentStmtRecord* s, uint16_t op, const uint32_t* bookmarks, uint16_t n, RowBuffer* rows,
                    uint16_t* columns, int16_t** statusOut, uint16_t* rowsDone, Rowset** rowsetOut) {
    ScrollState* ss = &s->scroll;
    struct Handed {
        RowBuffer*& rows;
        uint16_t*& columns;
        ~Handed() { scs_p_DropHandedRows(rows, columns); }
    } handed{rows, columns};
    if (statusOut != nullptr) *statusOut = nullptr;
    if (rowsDone != nullptr) *rowsDone = 0;
    if (rowsetOut != nullptr) *rowsetOut = nullptr;
    if (bookmarks == nullptr || n == 0 || op < 5 || op > 7 ||
        (op == 5 && (rows == nullptr || columns == nullptr)))
        return Status::General;
    if (statusOut == nullptr || (op == 7 && rowsetOut == nullptr)) return Status::BadArgument;
    if (op == 7) {
        if (ss->auxStmt2 == 0) return Status::General;
        auto* statuses = static_cast<int16_t*>(malloc(n * sizeof(int16_t)));
        if (statuses == nullptr) return Status::NoMemory;
        for (uint16_t j = 0; j < n; ++j) statuses[j] = kRowError;
        errClear(&s->errors);
        Status st = scs_p_BulkRefresh(ss, bookmarks, n, statuses, rowsetOut);
        // The rowset's rows no longer follow from its start: positioned
        // writes wait for the next fetch instead of reaching other rows.
        if (Succeeded(st)) ss->rowsetStart = -1;
        CollectErrors(s);
        *statusOut = statuses;
        if (rowsDone != nullptr && Succeeded(st)) *rowsDone = n;
        return st;
    }
    // Nothing is written until the rows are: a refusal counts no row.
    ss->posRowCount = 0;
    if (ss->concurrency == kScsReadOnly) return Status::OptionType;
    Status st = scs_p_NotUpdatable(ss);
    if (Failed(st)) return st;
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ks->keyColumns->count == 0) return Status::NoKeyColumns;
    if (ss->auxStmt1 == 0) return Status::General;
    std::vector<KeyedItem> items;
    std::vector<uint16_t> itemOf;  // the array row of each item
    std::vector<uint16_t> gone;    // array rows a keyset shows deleted
    for (uint16_t j = 0; j < n; ++j) {
        // Bookmark 0: a row the application leaves out.
        if (bookmarks[j] == 0) continue;
        const int64_t key = static_cast<int64_t>(bookmarks[j]) - 1;
        if (key >= ks->statusCount) return Status::General;
        // A keyset row the fetch found deleted (gone, or out of the query's
        // condition) is a hole, as it is to SQLSetPos: a write by its
        // bookmark must not reach whatever row now has its key.
        if (ss->cursorType != kScsStatic && ks->statuses[key] == kRowDeleted) {
            gone.push_back(j);
            continue;
        }
        // Comparison rows are those of the current rowset (a static cursor
        // keeps them by absolute row).
        const int64_t cmp = ss->cursorType == kScsStatic ? key : key - (ss->rowsetStart - 1);
        items.push_back({key, static_cast<int32_t>(j), static_cast<int32_t>(cmp)});
        itemOf.push_back(j);
    }
    auto* statuses = static_cast<int16_t*>(malloc(n * sizeof(int16_t)));
    if (statuses == nullptr) return Status::NoMemory;
    for (uint16_t j = 0; j < n; ++j) statuses[j] = kRowNoRow;
    for (const uint16_t j : gone) statuses[j] = kRowError;
    errClear(&s->errors);
    int32_t done = 0;
    std::vector<int16_t> outcome(items.size(), kRowError);
    RowBuffer* values = op == 5 ? rows : nullptr;
    WrittenRows written;
    st = WriteKeyed(s, items, values, columns, op == 5 ? kRowUpdated : kRowDeleted, outcome.data(), &done,
                    &written);
    ss->posRowCount = done;
    for (size_t j = 0; j < items.size(); ++j) {
        statuses[itemOf[j]] = outcome[j];
        if (outcome[j] != kRowError) ks->statuses[items[j].key] = outcome[j];
    }
    if (op == 5 && Succeeded(st)) KeepOwnWrites(ss, items, outcome.data(), &written);
    CollectErrors(s);
    if (Failed(st)) {
        free(statuses);
        return st;
    }
    *statusOut = statuses;
    if (rowsDone != nullptr) *rowsDone = static_cast<uint16_t>(done);
    const auto asked = static_cast<int32_t>(items.size() + gone.size());
    if (done == 0 && asked > 0) return Status::NoRowsDone;
    if (done < asked) return Status::SomeRowsDone;
    return Status::Ok;
}
