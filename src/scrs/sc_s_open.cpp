// Cursor open: turns a statement prepared below into an emulated cursor.
// The SQL is analysed, cursors the text cannot support are refused or
// downgraded to static read-only, and what the fetches need is gathered:
// tables, their columns, ORDER BY items, select-list columns, key columns
// and the seek set-up of dynamic and mixed cursors. Also the type and
// concurrency verdicts and the select-list expansion of forward-only cursors
// that asked for base-column information.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "agent_api/statement_kind.h"
#include "scrs/cursor_internal.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s_posop.h"
#include "scrs/ss_snapshot.h"
#include "util/coldesc.h"
#include "util/log.h"
#include "util/mpl.h"
#include "util/rowbuf.h"
#include "util/strings.h"

namespace {

Status SetStmtInt(ScrollState* ss, uint32_t code, int32_t value) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below == nullptr || below->SetInfo == nullptr) return Status::NotAnswered;
    return below->SetInfo(ss->agentStmt, code, &value);
}

// Whether the statement prepared below is a query, as its prepare decided.
bool IsQuery(const ScrollState* ss, const char* text) {
    return StatementKindOf(scs_p_BelowOps(ss), ss->agentStmt, text) == SQL_KIND_SELECT;
}

void FreeArray(darr** a) {
    darr_free(a, nullptr);
}
void FreeTables(darr** a) {
    darr_free(a, SCR_TableRefFree);
}

bool NamesEqual(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}

using NameParts = char[5][kNamePartSize];

// Whether the normalised names of a column reference (an ORDER BY item, a
// select-list column) name key column `k`: equal column names, and equal
// table (and owner) where the reference names them.
bool NamesKey(const NameParts& names, const TableDesc* k) {
    if (!NamesEqual(names[kPartColumn], k->names[kPartColumn])) return false;
    if (names[kPartTable][0] != '\0') {
        if (!NamesEqual(names[kPartTable], k->names[kPartTable]) &&
            !NamesEqual(names[kPartTable], k->names[kPartCorrelation]))
            return false;
        if (names[kPartOwner][0] != '\0' && !NamesEqual(names[kPartOwner], k->names[kPartOwner]))
            return false;
    }
    return true;
}
bool ItemNamesKey(const OrderByItem* o, const TableDesc* k) {
    return NamesKey(o->names, k);
}

// The select-list column (0-based, as `*` expands the list) an ORDER BY item
// stands for: its position, or a label the list gives, which wins over a
// table column of the same name as it does in the statement; -1 when it
// names a table column. `cols` is read only when `*cols` is needed.
Status ListColumnOf(ScrollState* ss, const OrderByItem* o, const darr* raw, darr** cols, int32_t* at) {
    *at = -1;
    uint32_t labelled = 0;
    if (o->columnNumber == 0) {
        if (o->expression || o->names[kPartTable][0] != '\0') return Status::Ok;
        for (uint32_t i = 0; i < raw->count && labelled == 0; ++i) {
            const auto* e = darr_item<SelectListEntry>(raw, i);
            if (scs_p_IdentEqual(ss, e->label, o->names[kPartColumn])) labelled = i + 1;
        }
        if (labelled == 0) return Status::Ok;
    }
    if (*cols == nullptr) {
        *cols = darr_new(sizeof(TableDesc));
        if (*cols == nullptr) return Status::NoMemory;
        Status st = scs_p_SelectColsGet(ss, *cols, nullptr);
        if (Failed(st)) return st;
    }
    for (uint32_t i = 0; i < (*cols)->count; ++i) {
        const auto* c = darr_item<TableDesc>(*cols, i);
        if (o->columnNumber != 0 ? i + 1 == static_cast<uint32_t>(o->columnNumber)
                                 : c->listItem == labelled) {
            *at = static_cast<int32_t>(i);
            return Status::Ok;
        }
    }
    return o->columnNumber != 0 ? Status::Syntax : Status::General;
}

// Puts what each ORDER BY item given as a position or a label stands for in
// its place: the statements the cursor builds select other columns, so only
// a table column or the expression itself orders their rows as the
// application's statement does. `*carried` is false when an expression
// cannot be written there (it takes a parameter or a subquery, or is too
// long): only the application's own statement then orders the rows.
Status ResolveOrderByItems(ScrollState* ss, bool* carried) {
    *carried = true;
    darr* raw = darr_new(sizeof(SelectListEntry));
    if (raw == nullptr) return Status::NoMemory;
    darr* cols = nullptr;
    ColumnDesc* described = nullptr;
    int16_t describedCount = 0;
    Status st = SCR_SelectListGet(&ss->analysis, raw);
    const uint8_t tables = ss->tableList != nullptr ? static_cast<uint8_t>(ss->tableList->count & 0xFF) : 0;
    for (uint32_t i = 0; Succeeded(st) && *carried && i < ss->cursor->orderByItems->count; ++i) {
        auto* o = darr_item<OrderByItem>(ss->cursor->orderByItems, i);
        if (o->expression) {
            // Written by the application: its type is not known here.
            *carried = false;
            break;
        }
        int32_t at = -1;
        st = ListColumnOf(ss, o, raw, &cols, &at);
        if (Failed(st) || at < 0) continue;
        const auto* c = darr_item<TableDesc>(cols, static_cast<uint32_t>(at));
        o->resolved = 1;
        if (c->entryKind != kSelExpression) {
            memcpy(o->names, c->names, sizeof o->names);
            o->sqlType = c->sqlType;
            o->columnSize = c->columnSize;
            o->decimalDigits = c->decimalDigits;
            char* ref = scs_p_QuoteIdent(tables, c);
            if (ref == nullptr) {
                st = Status::NoMemory;
                break;
            }
            snprintf(o->columnRef, sizeof o->columnRef, "%s", ref);
            free(ref);
            continue;
        }
        const auto* e = darr_item<SelectListEntry>(raw, c->listItem - 1);
        const std::string text = std::string("( ") + e->expression + " )";
        if (!e->standsAlone || e->expression[0] == '\0' || text.size() >= sizeof o->columnRef) {
            *carried = false;
            break;
        }
        // The seeks of a dynamic or mixed cursor compare the expression's
        // values: their type is the result column's.
        if (described == nullptr) {
            const AgentOpTable* below = scs_p_BelowOps(ss);
            st = below->DescribeCols != nullptr
                     ? below->DescribeCols(ss->agentStmt, &describedCount, &described)
                     : Status::NotAnswered;
            if (Failed(st)) break;
        }
        if (at >= describedCount) {
            st = Status::General;
            break;
        }
        memset(o->names, 0, sizeof o->names);
        snprintf(o->columnRef, sizeof o->columnRef, "%s", text.c_str());
        o->expression = 1;
        o->sqlType = static_cast<int16_t>(described[at].sqlType);
        o->columnSize = described[at].columnSize;
        o->decimalDigits = described[at].scale;
    }
    coldesc_free(described, describedCount);
    FreeArray(&cols);
    FreeArray(&raw);
    return st;
}

// A column reference's names as the statement wrote them, in the form the
// key columns carry; a correlation name becomes its table's.
void NormaliseNames(const ScrollState* ss, NameParts& names) {
    scs_p_NormaliseIdent(ss, names[kPartColumn], scs_p_IsRowIdCol(names[kPartColumn], ss->dbmsName));
    if (names[kPartTable][0] == '\0') return;
    char part[kNamePartSize];
    snprintf(part, sizeof part, "%s", names[kPartTable]);
    scs_p_NormaliseIdent(ss, part, true);
    const TableRefEntry* match = nullptr;
    for (uint32_t t = 0; ss->tableList != nullptr && t < ss->tableList->count && match == nullptr; ++t) {
        const auto* ref = darr_item<TableRefEntry>(ss->tableList, t);
        if (ref->correlation != nullptr && strcmp(ref->correlation, part) == 0) match = ref;
    }
    if (match != nullptr) {
        snprintf(names[kPartCorrelation], kNamePartSize, "%s", part);
        snprintf(names[kPartTable], kNamePartSize, "%s", match->table);
        snprintf(names[kPartOwner], kNamePartSize, "%s", match->owner != nullptr ? match->owner : "");
        return;
    }
    snprintf(names[kPartTable], kNamePartSize, "%s", part);
    scs_p_NormaliseIdent(ss, names[kPartOwner], true);
}

void NormaliseOrderByItems(ScrollState* ss) {
    for (uint32_t i = 0; i < ss->cursor->orderByItems->count; ++i)
        NormaliseNames(ss, darr_item<OrderByItem>(ss->cursor->orderByItems, i)->names);
}

Status GetOrderByItems(ScrollState* ss, bool* carried) {
    FreeArray(&ss->cursor->orderByItems);
    ss->cursor->orderByItems = darr_new(sizeof(OrderByItem));
    if (ss->cursor->orderByItems == nullptr) return Status::NoMemory;
    Status st = SCR_OrderByItemsGet(&ss->analysis, ss->cursor->orderByItems);
    if (Failed(st)) return st;
    ss->cursor->clauseFlags |= ss->analysis.flags;
    st = ResolveOrderByItems(ss, carried);
    if (Failed(st) || !*carried) return st;
    NormaliseOrderByItems(ss);
    return Status::Ok;
}

// The column of `tableColumns` that an ORDER BY item names.
const TableDesc* FindItemColumn(const ScrollState* ss, const OrderByItem* o) {
    if (ss->tableColumns == nullptr) return nullptr;
    for (uint32_t i = 0; i < ss->tableColumns->count; ++i) {
        const auto* d = darr_item<TableDesc>(ss->tableColumns, i);
        if (!NamesEqual(d->names[kPartColumn], o->names[kPartColumn])) continue;
        if (o->names[kPartTable][0] != '\0' && !NamesEqual(o->names[kPartTable], d->names[kPartTable]))
            continue;
        return d;
    }
    return nullptr;
}

Status SeekSetup(ScrollState* ss) {
    if (ss->cursor->clauseFlags & kScrHasGroupBy) return Status::GroupBy;
    if (ss->cursor->clauseFlags & kScrHasUnion) return Status::Union;
    darr* keys = ss->keySet->keyColumns;
    const uint32_t nKeys = keys != nullptr ? keys->count : 0;
    if ((ss->cursor->clauseFlags & kScrHasOrderBy) == 0 || ss->cursor->orderByItems == nullptr) {
        ss->cursor->seekColumns = static_cast<uint16_t>(nKeys);
        return Status::Ok;
    }
    // A mixed cursor with another concurrency has no table columns yet; the
    // seek needs the types of unmatched ORDER BY columns, so they are read here.
    if (ss->tableColumns == nullptr) {
        ss->tableColumns = darr_new(sizeof(TableDesc));
        if (ss->tableColumns == nullptr) return Status::NoMemory;
        Status st = scs_p_GetTblColDescs(ss, ss->tableList, true, ss->tableColumns);
        if (Failed(st)) return st;
    }
    uint32_t matched = 0, last = 0, unmatched = 0;
    for (uint32_t i = 0; i < ss->cursor->orderByItems->count && matched < nKeys; ++i) {
        auto* o = darr_item<OrderByItem>(ss->cursor->orderByItems, i);
        o->keyMatch = 0;
        for (uint32_t k = 0; k < nKeys; ++k) {
            const auto* key = darr_item<TableDesc>(keys, k);
            if (!ItemNamesKey(o, key)) continue;
            o->keyMatch = 1;
            o->sqlType = key->sqlType;
            o->columnSize = key->columnSize;
            o->decimalDigits = key->decimalDigits;
            break;
        }
        if (o->keyMatch) {
            ++matched;
            last = i + 1;
            continue;
        }
        ++unmatched;
        if (o->sqlType == 0) {
            const TableDesc* d = FindItemColumn(ss, o);
            if (d == nullptr) return Status::General;
            o->sqlType = d->sqlType;
            o->columnSize = d->columnSize;
            o->decimalDigits = d->decimalDigits;
        }
    }
    ss->cursor->seekColumns = static_cast<uint16_t>(matched == nKeys ? last : nKeys + unmatched);
    return Status::Ok;
}

// The result column of each key column: the select list's plain column
// that names it. Rows read by key are then told apart by the key they
// carry; when a key column is not in the list they stay unknown (NULL) and
// rows are read one key at a time.
void FindResultKeyColumns(ScrollState* ss) {
    KeySet* ks = ss->keySet;
    free(ks->resultKeyColumns);
    ks->resultKeyColumns = nullptr;
    const darr* keys = ks->keyColumns;
    if (keys == nullptr || keys->count == 0) return;
    darr* cols = darr_new(sizeof(TableDesc));
    if (cols == nullptr) return;
    std::vector<int32_t> at(keys->count, -1);
    if (Succeeded(scs_p_SelectColsGet(ss, cols, nullptr))) {
        for (uint32_t i = 0; i < cols->count; ++i) {
            auto* c = darr_item<TableDesc>(cols, i);
            if (c->entryKind != kSelColumn) continue;
            NormaliseNames(ss, c->names);
            for (uint32_t k = 0; k < keys->count; ++k)
                if (at[k] < 0 && NamesKey(c->names, darr_item<TableDesc>(keys, k)))
                    at[k] = static_cast<int32_t>(i);
        }
    }
    FreeArray(&cols);
    if (std::find(at.begin(), at.end(), -1) != at.end()) return;
    ks->resultKeyColumns = static_cast<int32_t*>(malloc(at.size() * sizeof(int32_t)));
    if (ks->resultKeyColumns != nullptr) std::copy(at.begin(), at.end(), ks->resultKeyColumns);
}

void MarkOrderedKeys(ScrollState* ss) {
    KeySet* ks = ss->keySet;
    if (ks == nullptr || ks->keyColumns == nullptr || ss->cursor->orderByItems == nullptr) return;
    for (uint32_t k = 0; k < ks->keyColumns->count; ++k) {
        auto* key = darr_item<TableDesc>(ks->keyColumns, k);
        key->orderByMark = 0;
        for (uint32_t i = 0; i < ss->cursor->orderByItems->count; ++i) {
            if (ItemNamesKey(darr_item<OrderByItem>(ss->cursor->orderByItems, i), key))
                key->orderByMark = static_cast<uint8_t>(i + 1);
        }
    }
}

// The forward-only set-up for base-column attributes (statement attributes
// 1052 and 1054).
Status OpenForwardOnlyBaseColumns(ScrollState* ss) {
    KeySet* ks = ss->keySet;
    ks->tableCount = static_cast<uint8_t>(ss->tableList->count & 0xFF);
    darr_free(&ks->keyColumns, nullptr);
    ks->keyColumns = darr_new(sizeof(TableDesc));
    if (ks->keyColumns == nullptr) return Status::NoMemory;
    Status st = KS_GetKeyColDescs_PKeys(ss, ss->tableList, nullptr);
    if (Failed(st)) st = KS_GetKeyColDescs(ss, ss->tableList);
    if (Failed(st) && st != Status::NoKeyColumns) {
        LOG_AT(LOG_DEBUG, "ks_GetKeyColDescs_PKeys failed");
        return st;
    }
    FreeArray(&ss->tableColumns);
    ss->tableColumns = darr_new(sizeof(TableDesc));
    if (ss->tableColumns == nullptr) return Status::NoMemory;
    st = scs_p_GetTblColDescs(ss, ss->tableList, false, ss->tableColumns);
    if (Failed(st)) {
        LOG_AT(LOG_DEBUG, "scs_p_GetTblColDescs failed");
        return st;
    }
    FreeArray(&ss->selectColumns);
    ss->selectColumns = darr_new(sizeof(TableDesc));
    if (ss->selectColumns == nullptr) return Status::NoMemory;
    darr* raw = nullptr;
    st = scs_p_SelectColsGet(ss, ss->selectColumns, &raw);
    if (Failed(st)) {
        LOG_AT(LOG_DEBUG, "scs_p_SelectColsGet failed");
        return st;
    }
    st = scs_p_SelectCol_ColDescComplete(ss);
    bool changed = false;
    if (Succeeded(st)) {
        st = scs_p_SelListAddKeysnXpandWC(ss, raw, &changed);
        if (Failed(st)) LOG_AT(LOG_DEBUG, "scs_p_SelListAddKeysnXpandWC failed");
    } else {
        LOG_AT(LOG_DEBUG, "scs_p_SelectCol_ColDescComplete failed");
    }
    FreeArray(&raw);
    if (Succeeded(st) && changed) st = scs_p_BelowOps(ss)->Prepare(ss->agentStmt, ss->analysis.text);
    if (Succeeded(st)) ss->flags |= kScsBaseColumnsDone;
    return st;
}

}  // namespace

Status scs_p_SeekSetup(ScrollState* ss) {
    return SeekSetup(ss);
}

Status scs_p_KeysetRefusal(const ScrollState* ss) {
    if (ss->cursor->clauseFlags & kScrHasGroupBy) return Status::GroupBy;
    if (ss->cursor->clauseFlags & kScrHasUnion) return Status::Union;
    return Status::Ok;
}

Status scs_p_NotUpdatable(const ScrollState* ss) {
    if (ss->cursor->clauseFlags & kScrManyTables) return Status::Join;
    if (ss->cursor->clauseFlags & kScrHasGroupBy) return Status::GroupBy;
    if (ss->cursor->clauseFlags & kScrHasUnion) return Status::Union;
    if (ss->cursor->clauseFlags & kScrAggregate) return Status::ScalarAggregate;
    return Status::Ok;
}

namespace {

// With statement attribute 1050 at 2 the select list is what values
// concurrency compares: its columns, typed from the table's columns when the
// generated statements must describe their parameters.
Status CompareSelectList(ScrollState* ss) {
    FreeArray(&ss->selectColumns);
    ss->selectColumns = darr_new(sizeof(TableDesc));
    if (ss->selectColumns == nullptr) return Status::NoMemory;
    Status st = scs_p_SelectColsGet(ss, ss->selectColumns, nullptr);
    if (Failed(st)) {
        LOG_AT(LOG_DEBUG, "scs_p_SelectColsGet failed");
        return st;
    }
    st = scs_p_SelectCol_ColDescComplete(ss);
    if (Failed(st) || ss->resendParamDescs == 0) return st;
    for (uint32_t i = 0; i < ss->selectColumns->count; ++i) {
        const auto* c = darr_item<TableDesc>(ss->selectColumns, i);
        if (c->entryKind == kSelColumn && c->sqlType == 0) return Status::General;
    }
    return Status::Ok;
}

}  // namespace

bool scs_p_AutocommitOn(const ScrollState* ss) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    int32_t on = 0;
    int16_t used = 0;
    return below != nullptr && below->GetInfo != nullptr &&
           Succeeded(below->GetInfo(ss->agentConn, kInfoAutocommit, &on, sizeof on, &used)) && on != 0;
}

namespace {

// Under autocommit every statement commits as it ends, the cursor's row
// locks with it: no lock outlives the read that takes it. The rows are
// compared by value instead, and the open says so (the request comes back
// at the next open, as after any switch).
Status LockToValues(ScrollState* ss) {
    const int32_t reqType = ss->cursorType, reqConcurrency = ss->concurrency;
    const Status st = SetStmtInt(ss, kInfoConcurrency, kScsValues);
    ss->reqCursorType = reqType;
    ss->reqConcurrency = reqConcurrency;
    if (Failed(st) && st != Status::OptionChanged) return Status::NotCapable;
    LOG_AT(LOG_DEBUG, "scs_p_OpenCursor: lock concurrency under autocommit, switched to values");
    ss->concurrency = kScsValues;
    ss->flags |= kScsTypeChanged;
    return Status::Ok;
}

}  // namespace

Status scs_p_ChangeCursorType(ScrollState* ss) {
    // The application's request is remembered. The layer below records what
    // it is asked for as the request too, so the remembered values are put
    // back after each switch.
    const int32_t reqType = ss->cursorType, reqConcurrency = ss->concurrency;
    ss->reqCursorType = reqType;
    ss->reqConcurrency = reqConcurrency;
    if (ss->cursorType == kScsKeyset || ss->cursorType == kScsDynamic) {
        Status st = SetStmtInt(ss, kInfoCursorType, kScsStatic);
        ss->reqCursorType = reqType;
        if (Failed(st) && st != Status::OptionChanged) {
            LOG_AT(LOG_DEBUG, "scs_p_ChangeCursorType: Couldn't switch to static cursor");
            return Status::NotCapable;
        }
        LOG_AT(LOG_DEBUG, "scs_p_ChangeCursorType: Switched to static cursor");
        ss->cursorType = kScsStatic;
        ss->flags |= kScsTypeChanged;
    }
    if (ss->concurrency != kScsReadOnly) {
        Status st = SetStmtInt(ss, kInfoConcurrency, kScsReadOnly);
        ss->reqConcurrency = reqConcurrency;
        if (Failed(st) && st != Status::OptionChanged) {
            LOG_AT(LOG_DEBUG, "scs_p_ChangeCursorType: Couldn't switch toread-only concurrency");
            return Status::NotCapable;
        }
        LOG_AT(LOG_DEBUG, "scs_p_ChangeCursorType: Switched to read-only concurrency");
        ss->concurrency = kScsReadOnly;
        ss->flags |= kScsTypeChanged;
    }
    return Status::Ok;
}

Status scs_p_OpenCursor(ScrollState* ss, const char* sqlText) {
    const AgentOpTable* below = scs_p_BelowOps(ss);
    if (below == nullptr) return Status::NotAnswered;
    if (ss->flags & kScsCursorOpen) {
        scs_p_ResetCursor(ss);
        ss->flags = static_cast<uint16_t>(ss->flags & ~kScsCursorOpen);
    }
    if (ss->flags & kScsTypeChanged) {
        const int32_t type = ss->reqCursorType, concurrency = ss->reqConcurrency;
        if (Succeeded(SetStmtInt(ss, kInfoCursorType, type))) ss->cursorType = type;
        if (Succeeded(SetStmtInt(ss, kInfoConcurrency, concurrency))) ss->concurrency = concurrency;
        ss->reqCursorType = type;
        ss->reqConcurrency = concurrency;
        ss->flags = static_cast<uint16_t>(ss->flags & ~kScsTypeChanged);
    }
    const bool emulated =
        ss->cursorType == kScsKeyset || ss->cursorType == kScsDynamic || ss->cursorType == kScsStatic;
    if (emulated && ss->concurrency == kScsLock && scs_p_AutocommitOn(ss)) {
        Status st = LockToValues(ss);
        if (Failed(st)) return st;
    }
    if (!emulated) {
        if (ss->baseColumnInfo == 0 && ss->keyColumnsListed == 0) return Status::Ok;
        if (!IsQuery(ss, sqlText)) return Status::Ok;
    }
    // The cursor type may have come back just above, after the statement was met.
    if (Status st = scs_p_CursorRecords(ss); Failed(st)) return st;
    ss->flags |= kScsCursorOpen;
    for (AgentHandle* aux : {&ss->auxStmt1, &ss->auxStmt2}) {
        if (*aux != 0) continue;
        AgentHandle h = 0;
        if (below->AllocStmt == nullptr || Failed(below->AllocStmt(ss->agentConn, &h)))
            return Status::General;
        *aux = h;
        // The library reads every value whole (values concurrency compares
        // long ones): a statement read row by row as a one-row rowset would
        // hold long values back for the application to read in pieces.
        if (below->SetInfo != nullptr) {
            int32_t rows = 2;
            (void)below->SetInfo(h, kInfoRowsetSize, &rows);
        }
    }
    if (ss->cursorType == kScsDynamic && ss->rowVersions != 0) {
        // The versions of the previous execution go; a missing table shows here.
        if (ss->rowVersionEntry == nullptr || (ss->flags & kScsRowVersionPending)) {
            Status st = ss->rowVersionEntry == nullptr ? rvc_Acquire(ss) : Status::Ok;
            if (Failed(st)) return st;
            ss->flags = static_cast<uint16_t>(ss->flags & ~kScsRowVersionPending);
        }
        Status st = rvc_Drop(ss);
        if (Failed(st)) return st;
    }

    free(ss->sqlText);
    ss->sqlText = strdup(sqlText != nullptr ? sqlText : "");
    if (ss->sqlText == nullptr) return Status::NoMemory;
    Status st = KS_Analyse(ss, &ss->analysis, ss->sqlText, false);
    if (Failed(st)) {
        if (!IsQuery(ss, ss->sqlText)) return st;
        // A query the analyser cannot read still runs as a plain result:
        // without its tables no row can be found again, so a scrolling
        // cursor over it is a static read-only one, read whole.
        int16_t count = 0;
        ColumnDesc* cols = nullptr;
        Status d = below->DescribeCols != nullptr ? below->DescribeCols(ss->agentStmt, &count, &cols)
                                                  : Status::NotAnswered;
        coldesc_free(cols, count);
        ss->analysis.kind = kStmtUnknown;
        if (Failed(d) || count <= 0) return st;
        return emulated ? scs_p_ChangeCursorType(ss) : Status::Ok;
    }
    const int32_t kind = ss->analysis.kind;
    if (kind != kStmtPosDelete && kind != kStmtPosUpdate) {
        ss->cursor->clauseFlags = 512;
        ss->cursor->seekState = -6;
        ss->cursor->seekColumns = 0;
        KS_Reset(ss->keySet);
        SS_Close(ss->snapshot);
        (void)scs_ResetPosition(ss);
        DSC_Close(ss->cache);
        rb_delete(&ss->keyRows);
    }
    switch (kind) {
        case kStmtPosDelete:
        case kStmtPosUpdate:
            return scs_p_NotUpdatable(ss);
        case kStmtEscape:
        case kStmtOther:
            return scs_p_ChangeCursorType(ss);
        case kStmtSelect:
            break;
        default:
            return Status::Ok;
    }

    ss->cursor->clauseFlags = ss->analysis.flags;
    const bool keysetOrDynamic = ss->cursorType == kScsKeyset || ss->cursorType == kScsDynamic;
    if ((ss->cursor->clauseFlags & kScrOuterJoin) && keysetOrDynamic) return Status::OuterJoin;
    if (ss->cursorType == kScsKeyset) {
        st = scs_p_KeysetRefusal(ss);
        if (Failed(st)) return st;
    }
    // Rows no key finds again are read once, whole.
    if (ss->cursor->clauseFlags & kScrRowsNotKeyed) return scs_p_ChangeCursorType(ss);
    // So are the rows of a join, a grouping or an aggregate under a
    // concurrency that would write them: no key names one row of one table.
    // A dynamic cursor over groups or a union is refused when it sets up
    // its seeks instead.
    if (ss->concurrency != kScsReadOnly) {
        const Status verdict = scs_p_NotUpdatable(ss);
        const bool refusedLater =
            ss->cursorType == kScsDynamic && (verdict == Status::GroupBy || verdict == Status::Union);
        if (Failed(verdict) && !refusedLater) return scs_p_ChangeCursorType(ss);
    }
    FreeTables(&ss->tableList);
    ss->tableList = darr_new(sizeof(TableRefEntry));
    if (ss->tableList == nullptr) return Status::NoMemory;
    if (Failed(SCR_TablesGet(&ss->analysis, ss->tableList, ss->qualifierUsageNone == 0)))
        LOG_AT(LOG_DEBUG, "SCR_TablesGet failed");
    if (ss->tableList->count == 0 && keysetOrDynamic) return Status::NeedsStatic;
    st = scs_p_GetTblDescs(ss, ss->tableList);
    if (Failed(st)) return st;
    ss->keySet->tableCount = static_cast<uint8_t>(ss->tableList->count & 0xFF);

    // A static cursor that reads no keys runs the application's statement
    // as it is: only the statements a keyed cursor builds need its order.
    const bool staticNoKeys =
        ss->cursorType == kScsStatic && (ss->concurrency == kScsReadOnly || Failed(scs_p_NotUpdatable(ss)));
    if (ss->cursorType != kScsForwardOnly && !staticNoKeys && (ss->cursor->clauseFlags & kScrHasOrderBy)) {
        bool carried = true;
        st = GetOrderByItems(ss, &carried);
        if (Failed(st)) return st;
        if (!carried) return scs_p_ChangeCursorType(ss);
        const darr* items = ss->cursor->orderByItems;
        bool resolved = false;
        for (uint32_t i = 0; i < items->count; ++i)
            resolved = resolved || darr_item<OrderByItem>(items, i)->resolved != 0;
        if (resolved) {
            st = SCR_OrderByTargetsSet(&ss->analysis, items);
            if (Failed(st)) return st;
            char* text = strdup(node_text(ss->analysis.root));
            if (text == nullptr) return Status::NoMemory;
            free(ss->sqlText);
            ss->sqlText = text;
        }
    }

    if (ss->cursorType == kScsForwardOnly) return OpenForwardOnlyBaseColumns(ss);

    if (ss->cursorType == kScsDynamic ||
        (ss->concurrency == kScsValues && Succeeded(scs_p_NotUpdatable(ss)))) {
        FreeArray(&ss->tableColumns);
        ss->tableColumns = darr_new(sizeof(TableDesc));
        if (ss->tableColumns == nullptr) return Status::NoMemory;
        // Values concurrency compares every column, long ones included.
        st = scs_p_GetTblColDescs(ss, ss->tableList, ss->concurrency != kScsValues, ss->tableColumns);
        if (Failed(st)) {
            LOG_AT(LOG_DEBUG, "scs_p_GetTblColDescs failed");
            return st;
        }
        if (ss->compareColumns == kCompareSelectList) {
            st = CompareSelectList(ss);
            if (Failed(st)) return st;
        }
    }
    if (!staticNoKeys) {
        st = KS_GetKeyColDescs(ss, ss->tableList);
        if (st == Status::NoKeyColumns) {
            return scs_p_ChangeCursorType(ss);
        }
        if (Failed(st)) {
            LOG_AT(LOG_DEBUG, "KS_GetKeyColDescs failed");
            return st;
        }
    }
    if (ss->cursorType == kScsDynamic || (ss->cursorType == kScsKeyset && ss->keysetSize != 0)) {
        st = SeekSetup(ss);
        if (Failed(st)) return st;
    }
    if (ss->cursor->clauseFlags & kScrHasOrderBy) MarkOrderedKeys(ss);
    FindResultKeyColumns(ss);
    return Status::Ok;
}

// ---- select-list expansion and column attributes

Status scs_p_SelectCol_ColDescComplete(ScrollState* ss) {
    if (ss->selectColumns == nullptr || ss->tableColumns == nullptr) return Status::Ok;
    const uint32_t tables = ss->tableList != nullptr ? ss->tableList->count : 0;
    for (uint32_t i = 0; i < ss->selectColumns->count; ++i) {
        auto* c = darr_item<TableDesc>(ss->selectColumns, i);
        if (c->entryKind != kSelColumn) continue;
        scs_p_NormaliseIdent(ss, c->names[kPartColumn],
                             scs_p_IsRowIdCol(c->names[kPartColumn], ss->dbmsName));
        scs_p_NormaliseIdent(ss, c->names[kPartTable], true);
        scs_p_NormaliseIdent(ss, c->names[kPartOwner], true);
        for (uint32_t k = 0; k < ss->tableColumns->count; ++k) {
            const auto* t = darr_item<TableDesc>(ss->tableColumns, k);
            if (!scs_p_IdentEqual(ss, c->names[kPartColumn], t->names[kPartColumn])) continue;
            const bool tableOk = tables < 2 || c->names[kPartTable][0] == '\0' ||
                                 scs_p_IdentEqual(ss, c->names[kPartTable], t->names[kPartTable]) ||
                                 (t->names[kPartCorrelation][0] != '\0' &&
                                  scs_p_IdentEqual(ss, c->names[kPartTable], t->names[kPartCorrelation]));
            if (!tableOk) continue;
            memcpy(c->names, t->names, sizeof c->names);
            c->sqlType = t->sqlType;
            c->columnSize = t->columnSize;
            c->decimalDigits = t->decimalDigits;
            break;
        }
    }
    return Status::Ok;
}

bool scs_p_IsKeyColumn(const ScrollState* ss, const TableDesc* d) {
    const darr* keys = ss->keySet != nullptr ? ss->keySet->keyColumns : nullptr;
    if (keys == nullptr) return false;
    for (uint32_t k = 0; k < keys->count; ++k) {
        const auto* key = darr_item<TableDesc>(keys, k);
        if (NamesEqual(key->names[kPartColumn], d->names[kPartColumn]) &&
            NamesEqual(key->names[kPartTable], d->names[kPartTable]) &&
            NamesEqual(key->names[kPartOwner], d->names[kPartOwner]) &&
            NamesEqual(key->names[kPartQualifier], d->names[kPartQualifier]))
            return true;
    }
    return false;
}

Status scs_p_SelListAddKeysnXpandWC(ScrollState* ss, darr* raw, bool* changed) {
    *changed = false;
    bool star = false, rewrite = false;
    for (uint32_t i = 0; raw != nullptr && i < raw->count; ++i) {
        const auto* e = darr_item<SelectListEntry>(raw, i);
        if (e->entryType == kSelTableStar) rewrite = true;
        if (e->entryType == kSelStar) {
            rewrite = star = true;
            break;
        }
    }
    darr* keys = ss->keySet->keyColumns;
    std::string missing;
    std::vector<TableDesc> added;
    const uint8_t tables = ss->tableList != nullptr ? static_cast<uint8_t>(ss->tableList->count & 0xFF) : 0;
    if (ss->keyColumnsListed != 0 && !star && keys != nullptr) {
        for (uint32_t k = 0; k < keys->count; ++k) {
            const auto* key = darr_item<TableDesc>(keys, k);
            bool inList = false;
            for (uint32_t i = 0; i < ss->selectColumns->count && !inList; ++i) {
                const auto* c = darr_item<TableDesc>(ss->selectColumns, i);
                inList = NamesEqual(key->names[kPartColumn], c->names[kPartColumn]) &&
                         NamesEqual(key->names[kPartTable], c->names[kPartTable]) &&
                         NamesEqual(key->names[kPartOwner], c->names[kPartOwner]) &&
                         NamesEqual(key->names[kPartQualifier], c->names[kPartQualifier]);
            }
            if (inList) continue;
            added.push_back(*key);
        }
    }
    if (added.empty() && !rewrite) return Status::Ok;
    Status st = SCR_SelListMark(&ss->analysis);
    if (Failed(st)) return Status::General;
    std::string list;
    for (uint32_t i = 0; i < ss->selectColumns->count; ++i) {
        const auto* c = darr_item<TableDesc>(ss->selectColumns, i);
        if (i > 0) list += ", ";
        if (c->entryKind == kSelExpression) {
            list += c->names[kPartColumn];
        } else {
            char* ref = scs_p_QuoteIdent(tables, c);
            if (ref == nullptr) return Status::NoMemory;
            list += ref;
            free(ref);
        }
    }
    for (const TableDesc& k : added) {
        char* ref = scs_p_QuoteIdent(tables, &k);
        if (ref == nullptr) return Status::NoMemory;
        list += ", ";
        list += ref;
        free(ref);
        if (!darr_add(ss->selectColumns, &k)) return Status::NoMemory;
    }
    st = KS_Expand(&ss->analysis, list.c_str());
    if (Failed(st)) return st;
    *changed = true;
    return Status::Ok;
}

Status scs_ColAttrsGet(ScrollState* ss, int n, ColumnDesc* desc, int nameFlags, uint16_t step, uint16_t count,
                       ScsAttrRequest* requests) {
    if (ss == nullptr || (ss->flags & kScsBaseColumnsDone) == 0 || ss->selectColumns == nullptr || n < 1 ||
        static_cast<uint32_t>(n) > ss->selectColumns->count)
        return Status::Ok;
    const auto* c = darr_item<TableDesc>(ss->selectColumns, static_cast<uint32_t>(n - 1));
    if (desc != nullptr) {
        char** fields[4] = {&desc->columnName, &desc->tableName, &desc->owner, &desc->qualifier};
        const int parts[4] = {kPartColumn, kPartTable, kPartOwner, kPartQualifier};
        for (int i = 0; i < 4; ++i) {
            if ((nameFlags & (1 << i)) == 0) continue;
            char* copy = strdup(c->names[parts[i]]);
            if (copy == nullptr) return Status::NoMemory;
            free(*fields[i]);
            *fields[i] = copy;
        }
    }
    if (requests != nullptr && step > 0) {
        for (uint32_t i = static_cast<uint32_t>(n - 1), k = 0; k < count; ++k, i += step) {
            ScsAttrRequest* r = &requests[i];
            if (r->attribute >= 0) continue;
            if (r->attribute == -kColAttrKeyColumn) {
                r->value = scs_p_IsKeyColumn(ss, c) ? 1 : 0;
                r->attribute = kColAttrKeyColumn;
            } else if (r->attribute == -kColAttrExpression) {
                r->value = c->entryKind == kSelExpression ? 1 : 0;
                r->attribute = kColAttrExpression;
            }
        }
    }
    return Status::Ok;
}
