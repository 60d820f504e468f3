// Key-column discovery: for each table of a cursor's SELECT the best row
// identifier, else the columns of one unique index, else the primary key.
// Asked of the catalog at every open: a table dropped and created again under
// the same name may have another key, and a key taken from the old table
// would make a positioned write reach other rows than the one shown.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/cursor_internal.h"
#include "scrs/sc_s.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/strings.h"
#include "util/text.h"

namespace {

enum class Method { SpecialColumns, Statistics, PrimaryKeys };

std::string Unquoted(const ScrollState* ss, const char* text) {
    char* p = s_unquote(text != nullptr ? text : "", kStrNts, ss->quoteChar);
    std::string s = p != nullptr ? p : "";
    free(p);
    return s;
}

const char* MethodName(Method m) {
    switch (m) {
        case Method::SpecialColumns:
            return "KS_GetKeyColDescs_SpCols";
        case Method::Statistics:
            return "KS_GetKeyColDescs_Stats";
        default:
            return "KS_GetKeyColDescs_PKeys";
    }
}

// Whether the columns `names` (as the catalog spells them) hold every column
// of one of the table's unique indexes, and so tell its rows apart. A best
// row identifier is not always unique: where a table has no unique key,
// Derby answers with the columns that admit no NULL, which duplicate rows
// share.
Status IdentifiesOneRow(ScrollState* ss, const CatalogArgs& table, const std::vector<std::string>& names,
                        bool* unique) {
    *unique = false;
    CatalogArgs args{};
    for (int i = 0; i < 3; ++i) args.text[i] = table.text[i];
    args.option[0] = 0;  // unique indexes only
    args.option[1] = 1;  // ensure
    Status st = scs_p_BelowOps(ss)->DDStatistics(ss->auxStmt1, &args);
    if (Failed(st)) return st;
    RowBuffer rows{};
    st = scs_p_FetchAll(ss, &rows);
    if (Failed(st)) return st;
    // Each index's columns follow one another, numbered from 1.
    bool covered = false;
    for (int32_t r = 0; r < rows.rowCount && rows.columnCount > 8 && !*unique; ++r) {
        char name[kNamePartSize];
        bool isNull = false;
        if (Failed(scs_p_CatalogText(ss, &rows, 8, r, name, &isNull)) || isNull) continue;
        if (rb_int_at(&rows.columns[7], r) == 1) covered = true;
        covered = covered && std::find(names.begin(), names.end(), name) != names.end();
        const bool last = r + 1 == rows.rowCount || rb_int_at(&rows.columns[7], r + 1) <= 1;
        if (last && covered) *unique = true;
    }
    rb_free(&rows);
    return Status::Ok;
}

// A name as the catalog spells it, quoted for a statement of the cursor's
// own.
std::string Quoted(const ScrollState* ss, const char* name) {
    char* q = s_quote(name, kStrNts, ss->quoteChar);
    std::string s = q != nullptr ? q : "";
    free(q);
    return s;
}

// Whether `table` is a view whose rows hold no two alike in the columns
// `names` (as the catalog spells them). A view has no indexes of its own, so
// its best row identifier cannot be checked against one; the rows it holds
// at the open are read instead, once (copies made later are not seen).
// Taken as a key, an identifier that copies share would show a copy still
// there as deleted.
Status ViewRowsApart(ScrollState* ss, const CatalogArgs& table, const std::vector<std::string>& names,
                     bool* apart) {
    *apart = false;
    // Without quoting, no statement is built from the catalog's names: the
    // identifier counts as not proven.
    if (ss->quoteChar == 0 || ss->quoteChar == ' ' || names.empty()) return Status::Ok;
    CatalogArgs args{};
    for (int i = 0; i < 3; ++i) args.text[i] = table.text[i];
    Status st = scs_p_BelowOps(ss)->DDTables(ss->auxStmt1, &args);
    if (Failed(st)) return st;
    RowBuffer rows{};
    st = scs_p_FetchAll(ss, &rows);
    if (Failed(st)) return st;
    // The names are patterns here: only the row of this very table counts.
    std::string from;
    for (int32_t r = 0; r < rows.rowCount && rows.columnCount >= 4 && from.empty(); ++r) {
        char name[kNamePartSize], schema[kNamePartSize], type[kNamePartSize];
        bool isNull = false, noSchema = false;
        if (Failed(scs_p_CatalogText(ss, &rows, 2, r, name, &isNull)) || isNull ||
            strcmp(name, table.text[2]) != 0)
            continue;
        if (Failed(scs_p_CatalogText(ss, &rows, 1, r, schema, &noSchema))) continue;
        if (table.text[1] != nullptr && (noSchema || strcmp(schema, table.text[1]) != 0)) continue;
        if (Failed(scs_p_CatalogText(ss, &rows, 3, r, type, &isNull)) || isNull || strcmp(type, "VIEW") != 0)
            continue;
        from = (noSchema ? std::string() : Quoted(ss, schema) + ".") + Quoted(ss, name);
    }
    rb_free(&rows);
    if (from.empty()) return Status::Ok;
    std::string group;
    for (const std::string& n : names) group += (group.empty() ? "" : ", ") + Quoted(ss, n.c_str());
    // The read takes no locks where the database allows: a row another
    // transaction holds would make it wait, and a wait that times out ends
    // the application's transaction. Copies not committed yet count.
    const std::string sql = "SELECT 1 FROM " + from + " GROUP BY " + group + " HAVING COUNT(*) > 1" +
                            (scs_p_TakesReadUncommittedClause(ss) ? " WITH UR" : "");
    const AgentOpTable* below = scs_p_BelowOps(ss);
    st = below->Prepare(ss->auxStmt1, sql.c_str());
    if (Succeeded(st)) st = below->Execute(ss->auxStmt1);
    if (Succeeded(st)) st = scs_p_FetchAll(ss, &rows);
    if (Failed(st)) {
        (void)below->CloseCursor(ss->auxStmt1);
        return st;
    }
    *apart = rows.rowCount == 0;
    rb_free(&rows);
    return Status::Ok;
}

Status RunMethod(ScrollState* ss, Method m, darr* tables, int32_t* found) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    darr* keys = ss->keySet->keyColumns;
    bool anyRows = false, lastWithRowsAdded = false, anyEmpty = false;
    for (uint32_t t = 0; t < tables->count; ++t) {
        if (found != nullptr && found[t] != 0) continue;
        const auto* ref = darr_item<TableRefEntry>(tables, t);
        const std::string q = Unquoted(ss, ref->qualifier), o = Unquoted(ss, ref->owner),
                          n = Unquoted(ss, ref->table);
        CatalogArgs args{};
        args.text[0] = q.empty() ? nullptr : q.c_str();
        args.text[1] = o.empty() ? nullptr : o.c_str();
        args.text[2] = n.c_str();
        Status st;
        int nameCol;
        switch (m) {
            case Method::SpecialColumns:
                args.option[0] = 1;  // best row identifier
                args.option[1] = 0;  // current row
                args.option[2] = 0;  // no nulls
                st = below->DDSpecialColumns(ss->auxStmt1, &args);
                nameCol = 1;
                break;
            case Method::Statistics:
                args.option[0] = 0;  // unique indexes only
                args.option[1] = 1;  // ensure
                st = below->DDStatistics(ss->auxStmt1, &args);
                nameCol = 8;
                break;
            default:
                st = below->DDPrimaryKeys(ss->auxStmt1, &args);
                nameCol = 3;
                break;
        }
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "%s: %s failed.", MethodName(m),
                   m == Method::SpecialColumns ? "DRV_DDSpecialColumns"
                   : m == Method::Statistics   ? "DRV_DDStatistics"
                                               : "DRV_DDPrimaryKeys");
            return st;
        }
        RowBuffer rows{};
        st = scs_p_FetchAll(ss, &rows);
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "%s: Couldn't fetch column descriptors.", MethodName(m));
            return st;
        }
        if (rows.rowCount == 0) {
            anyEmpty = true;
            rb_free(&rows);
            continue;
        }
        anyRows = true;
        int added = 0;
        bool pseudo = false;
        std::vector<std::string> names;
        if (rows.columnCount <= nameCol) st = Status::General;
        for (int32_t r = 0; r < rows.rowCount && Succeeded(st); ++r) {
            char name[kNamePartSize];
            bool isNull = false;
            st = scs_p_CatalogText(ss, &rows, nameCol, r, name, &isNull);
            if (Failed(st)) break;
            bool quote = true;
            TableDesc d{};
            if (m == Method::Statistics) {
                if (isNull) continue;
                RbInt got = RbInt::Value;
                const int32_t ordinal = rb_int_at(&rows.columns[7], r, &got);
                if (got == RbInt::NotInteger) {
                    st = Status::General;
                    break;
                }
                if (added > 0 && ordinal == 1) break;  // the next index begins
            } else {
                if (isNull || name[0] == '\0') continue;
            }
            names.emplace_back(name);
            if (m == Method::SpecialColumns) {
                quote = rb_int_at(&rows.columns[7], r) != 2;  // a pseudo column keeps its bare name
                pseudo = pseudo || !quote;
                d.sqlType = static_cast<int16_t>(rb_int_at(&rows.columns[2], r));
                d.columnSize = rb_int_at(&rows.columns[4], r);
                d.decimalDigits = scs_p_DecimalDigits(d.sqlType, &rows, 6, r);
            }
            if (quote && ss->quoteChar != 0) {
                char* qn = s_quote(name, kStrNts, ss->quoteChar);
                if (qn == nullptr) {
                    st = Status::NoMemory;
                    break;
                }
                scs_p_CopyName(d.names[kPartColumn], qn);
                free(qn);
            } else {
                scs_p_CopyName(d.names[kPartColumn], name);
            }
            scs_p_CopyName(d.names[kPartTable], ref->table != nullptr ? ref->table : "");
            scs_p_CopyName(d.names[kPartCorrelation], ref->correlation != nullptr ? ref->correlation : "");
            scs_p_CopyName(d.names[kPartOwner], ref->owner != nullptr ? ref->owner : "");
            scs_p_CopyName(d.names[kPartQualifier], ref->qualifier != nullptr ? ref->qualifier : "");
            d.entryKind = kSelColumn;
            if (!darr_add(keys, &d)) {
                st = Status::NoMemory;
                break;
            }
            ++added;
            if (found != nullptr) found[t] = 1;
        }
        rb_free(&rows);
        if (Failed(st)) return st;
        if (m == Method::SpecialColumns && added > 0 && !pseudo) {
            bool unique = false;
            st = IdentifiesOneRow(ss, args, names, &unique);
            // A view's identifier is kept where no two of its rows share it,
            // for a cursor whose rows the open fixes. A dynamic or mixed
            // cursor meets rows added since, and a copy another connection
            // inserts shares its row's identifier: its seeks from a window's
            // edge by that identifier would pass over the copies beyond the
            // edge.
            if (Succeeded(st) && !unique && !scs_DynamicOrMixed(ss))
                st = ViewRowsApart(ss, args, names, &unique);
            if (Failed(st)) return st;
            if (!unique) {
                // Not a key: the table's own unique indexes and primary key
                // are asked next, and without them its rows cannot be told apart.
                while (added > 0 && darr_remove(keys, keys->count - 1, nullptr)) --added;
                if (found != nullptr) found[t] = 0;
                anyEmpty = true;
            }
        }
        lastWithRowsAdded = added > 0;
    }
    if (!anyRows || !lastWithRowsAdded || anyEmpty) return Status::NoKeyColumns;
    return Status::Ok;
}

// Type, size and digits of key columns that the method left without them.
Status CompleteTypes(ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    darr* keys = ss->keySet->keyColumns;
    for (uint32_t i = 0; i < keys->count; ++i) {
        auto* d = darr_item<TableDesc>(keys, i);
        if (d->sqlType != 0) continue;
        const std::string q = Unquoted(ss, d->names[kPartQualifier]), o = Unquoted(ss, d->names[kPartOwner]),
                          t = Unquoted(ss, d->names[kPartTable]), c = Unquoted(ss, d->names[kPartColumn]);
        auto pattern = [ss](const std::string& s) {
            if (ss->searchEscape == 0) return s;
            std::string out;
            for (char ch : s) {
                if (ch == '_' || ch == '%' || ch == ss->searchEscape) out.push_back(ss->searchEscape);
                out.push_back(ch);
            }
            return out;
        };
        const std::string op = o.empty() ? "%" : pattern(o), tp = pattern(t), cp = pattern(c);
        CatalogArgs args{};
        args.text[0] = q.empty() ? nullptr : q.c_str();
        args.text[1] = op.c_str();
        args.text[2] = tp.c_str();
        args.text[3] = cp.c_str();
        Status st = below->DDColumns(ss->auxStmt1, &args);
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "KS_GetKeyColDescs: DRV_DDColumns failed.");
            return st;
        }
        RowBuffer rows{};
        st = scs_p_FetchAll(ss, &rows);
        if (Failed(st)) {
            LOG_AT(LOG_ERROR, "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
            return st;
        }
        int32_t match = -1, matches = 0;
        for (int32_t r = 0; r < rows.rowCount && rows.columnCount >= 9; ++r) {
            char name[kNamePartSize];
            bool isNull = false;
            if (Failed(scs_p_CatalogText(ss, &rows, 3, r, name, &isNull)) || isNull || c != name) continue;
            if (Failed(scs_p_CatalogText(ss, &rows, 2, r, name, &isNull)) || isNull || t != name) continue;
            if (match < 0) match = r;
            ++matches;
        }
        if (matches != 1) {
            rb_free(&rows);
            LOG_AT(LOG_ERROR, "KS_GetKeyColDescs: Too many column descriptors!");
            return Status::General;
        }
        d->sqlType = static_cast<int16_t>(rb_int_at(&rows.columns[4], match));
        d->columnSize = rb_int_at(&rows.columns[6], match);
        d->decimalDigits = scs_p_DecimalDigits(d->sqlType, &rows, 8, match);
        rb_free(&rows);
    }
    return Status::Ok;
}

}  // namespace

Status KS_GetKeyColDescs_PKeys(ScrollState* ss, darr* tables, int32_t* found) {
    if (ss == nullptr || ss->keySet == nullptr || tables == nullptr) return Status::General;
    if (ss->keySet->keyColumns == nullptr) {
        ss->keySet->keyColumns = darr_new(sizeof(TableDesc));
        if (ss->keySet->keyColumns == nullptr) return Status::NoMemory;
    }
    return RunMethod(ss, Method::PrimaryKeys, tables, found);
}

Status KS_GetKeyColDescs(ScrollState* ss, darr* tables) {
    if (ss == nullptr || ss->keySet == nullptr || tables == nullptr) return Status::General;
    KeySet* ks = ss->keySet;
    ks->tableCount = static_cast<uint8_t>(tables->count & 0xFF);
    auto* found = static_cast<int32_t*>(calloc(tables->count > 0 ? tables->count : 1, sizeof(int32_t)));
    if (found == nullptr) return Status::NoMemory;
    darr_free(&ks->keyColumns, nullptr);
    ks->keyColumns = darr_new(sizeof(TableDesc));
    if (ks->keyColumns == nullptr) {
        free(found);
        return Status::NoMemory;
    }
    Status st = RunMethod(ss, Method::SpecialColumns, tables, found);
    if (st == Status::NoKeyColumns || st == Status::NotCapable) {
        st = RunMethod(ss, Method::Statistics, tables, found);
        if (st == Status::NoKeyColumns || st == Status::NotCapable)
            st = RunMethod(ss, Method::PrimaryKeys, tables, found);
    }
    // Columns the catalog gave without a type (index and key columns) get one.
    if (Succeeded(st)) st = CompleteTypes(ss);
    if (Succeeded(st)) {
        for (uint32_t i = 0; i < ks->keyColumns->count; ++i)
            darr_item<TableDesc>(ks->keyColumns, i)->orderByMark = 0;
    }
    free(found);
    return st;
}
