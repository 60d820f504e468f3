/*
 * Parses an SQL statement into a tree, reads facts about a SELECT from it and rewrites parts of
 * it. SCR_AnalyseSQL fills an AnalysedSQL with the blank-stripped text, the tree and the kind, and
 * for a SELECT also sets flags for ORDER BY, GROUP BY, UNION, several tables, aggregates, outer
 * joins and rows that keys cannot tell apart. The getters copy the table list, select list and
 * sort items into caller-owned darr arrays. The mark functions put kScrMarker into the tree and
 * regenerate the text, and SCR_InsertAtMarker then splices a fragment in at the marker. Every
 * clause lookup goes through FindSelect and fixed child positions, so a clause of a nested query
 * is never taken for the statement's own.
 */
#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/analyser.h"
#include "analyser/parse_ctx.h"
#include "analyser/tpl.h"
#include "util/text.h"
#include "util/utalloc.h"

// Node kinds the clause queries look for.
namespace {
// Node kinds of the parser's tree; each query below compares node->kind against these values, so
// they must match the kinds the parser assigns.
enum : int32_t {
    kKindColumnPart = 10,
    kKindColumnRef = 11,
    kKindTableAlias = 15,
    kKindParameter = 20,
    kKindExpression = 23,
    kKindFactor = 24,
    kKindTableRef = 46,
    kKindGroupByOpt = 47,
    kKindOrderByOpt = 50,
    kKindUnionOpt = 52,
    kKindWhereOpt = 54,
    kKindOrderBy = 55,
    kKindJoinSide = 56,
    kKindOwnerPart = 57,
    kKindPrimary = 60,
    kKindQualifierPart = 63,
    kKindFunctionCall = 67,
    kKindFunctionEscape = 39,
    kKindQuerySpec = 72,
    kKindSelectList = 73,
    kKindSelectItem = 75,
    kKindAggregate = 76,
    kKindSortItem = 80,
    kKindSubquery = 85,
    kKindFromPart = 86,
    kKindTablePart = 87,
    kKindTableName = 88,
    kKindTableList = 90,
    kKindTerm = 91,
    kKindUnion = 94,
    kKindColumnNumber = 95,
    kKindWhereClause = 101,
};

// An option node without children is a clause the statement does not have.
bool HasClause(const ParseNode* opt) {
    return opt != nullptr && opt->childCount > 0;
}

// Copies text into a fixed field; false when it does not fit.
bool CopyPart(char* dst, size_t room, const char* src) {
    size_t n = strlen(src);
    if (n >= room) return false;
    memcpy(dst, src, n + 1);
    return true;
}

// Copies at most room - 1 bytes, never cutting a UTF-8 character in half.
void CopyCut(char* dst, size_t room, const char* src) {
    size_t n = strlen(src);
    if (n >= room) n = utf8_cut_length(src, n, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The walk starts at `below`'s first child, so `below` itself is never collected. The hits are
// copied out and the darr is freed, so callers release nothing; a null `below` gives an empty
// vector. Callers pass a barrier kind, or -1.
std::vector<ParseNode*> Collect(ParseNode* below, int32_t kind, int32_t barrier) {
    darr* found = darr_new(sizeof(ParseNode*));  // NOLINT(bugprone-sizeof-expression): an array of pointers
    if (below != nullptr) node_walk2(below->firstChild, node_cb_collect_not_below, kind, barrier, found);
    std::vector<ParseNode*> out;
    for (uint32_t i = 0; i < found->count; ++i) out.push_back(*darr_item<ParseNode*>(found, i));
    darr_free(&found, nullptr);
    return out;
}

// The statement's own SELECT parts. Clause look-ups go through these fixed
// slots, so a derived table's or a subquery's clause is never taken for the
// statement's own.
struct SelectParts {
    ParseNode* select = nullptr;
    ParseNode* querySpec = nullptr;
    ParseNode* fromPart = nullptr;
};

// The query spec must sit at child 1 of a SELECT root, and the from part at child 3 of the query
// spec. Any other shape leaves the later slots null, and the callers then return General.
SelectParts FindSelect(const AnalysedSQL* rec) {
    SelectParts p;
    if (rec == nullptr || rec->root == nullptr || rec->root->kind != kStmtSelect) return p;
    p.select = rec->root;
    ParseNode* qs = node_child(p.select, 1);
    if (qs == nullptr || qs->kind != kKindQuerySpec) return p;
    p.querySpec = qs;
    ParseNode* fp = node_child(qs, 3);
    if (fp != nullptr && fp->kind == kKindFromPart) p.fromPart = fp;
    return p;
}

// From-part slots: with FROM the table list comes first.
enum FromSlot { kSlotTables = 0, kSlotWhere, kSlotGroupBy, kSlotHaving, kSlotUnion, kSlotOrderBy };

// A from part with 6 children carries the table list first, and without it every slot moves down
// one. Example: kSlotWhere is child 2 with tables and child 1 without; kSlotOrderBy is child 6 or
// 5.
ParseNode* FromSlotNode(ParseNode* fromPart, FromSlot slot) {
    if (fromPart == nullptr) return nullptr;
    bool withTables = fromPart->childCount == 6;
    if (slot == kSlotTables) return withTables ? node_child(fromPart, 1) : nullptr;
    return node_child(fromPart, withTables ? slot + 1 : slot);
}

// The statement's ORDER BY option: the SELECT's own, the FROM part's, or the
// one after the last UNION part, which orders the whole union. Without
// ORDER BY, the SELECT's own (empty) option, at the end of the statement.
ParseNode* OwnOrderByOpt(const SelectParts& p) {
    if (p.select == nullptr) return nullptr;
    ParseNode* stmtOpt = node_child(p.select, 2);
    if (stmtOpt != nullptr && stmtOpt->kind != kKindOrderByOpt) stmtOpt = nullptr;
    if (HasClause(stmtOpt)) return stmtOpt;
    ParseNode* fp = p.fromPart;
    // Follows each UNION part's own from part down the chain, so an ORDER BY written after the
    // last part is found; the walk ends at the first from part that has no union.
    while (fp != nullptr) {
        ParseNode* opt = FromSlotNode(fp, kSlotOrderBy);
        if (opt != nullptr && opt->kind == kKindOrderByOpt && HasClause(opt)) return opt;
        ParseNode* un = FromSlotNode(fp, kSlotUnion);
        if (!HasClause(un)) break;
        ParseNode* unionNode = node_child(un, 1);
        ParseNode* qs =
            unionNode != nullptr && unionNode->kind == kKindUnion ? node_child(unionNode, 1) : nullptr;
        ParseNode* next = qs != nullptr ? node_child(qs, 3) : nullptr;
        fp = next != nullptr && next->kind == kKindFromPart ? next : nullptr;
    }
    // Null when the SELECT's child 2 is not an ORDER BY option; otherwise its empty option.
    return stmtOpt;
}

// Name parts of a column reference node (kinds: 57 owner, 87 table, 10 column).
bool NamePartsFromColumnRef(ParseNode* ref, char parts[5][kNamePartSize]) {
    for (int i = 0; i < 5; ++i) parts[i][0] = '\0';
    bool ok = true;
    for (ParseNode* c = ref->firstChild; c != nullptr; c = c->nextSibling) {
        const char* t = node_text(c);
        switch (c->kind) {
            case kKindColumnPart:
                ok = CopyPart(parts[kPartColumn], kNamePartSize, t) && ok;
                break;
            case kKindTablePart:
                ok = CopyPart(parts[kPartTable], kNamePartSize, t) && ok;
                break;
            case kKindOwnerPart:
                ok = CopyPart(parts[kPartOwner], kNamePartSize, t) && ok;
                break;
            default:
                break;
        }
    }
    return ok;
}

// Whether the rows of the query cannot be told apart by the key columns of
// its tables: DISTINCT folds rows together, a derived table has no key of
// its own, and an alias that takes the name of another item's column makes
// the key columns the cursor adds ambiguous.
bool RowsNotKeyed(const SelectParts& p) {
    const ParseNode* head = node_child(p.querySpec, 1);
    const ParseNode* quantifier = head != nullptr ? node_child(head, 1) : nullptr;
    if (quantifier != nullptr && quantifier->text != nullptr && strcasecmp(quantifier->text, "DISTINCT") == 0)
        return true;
    ParseNode* tables = FromSlotNode(p.fromPart, kSlotTables);
    // A query spec under the table list that is not inside a subquery is a derived table.
    if (tables != nullptr && node_find_below_not_in(tables, kKindQuerySpec, kKindSubquery) != nullptr)
        return true;
    ParseNode* list = node_child(p.querySpec, 2);
    if (list == nullptr) return false;
    const std::vector<ParseNode*> items = Collect(list, kKindSelectItem, kKindSubquery);
    for (ParseNode* item : items) {
        // Only an item with three children carries an alias, as its third child.
        const ParseNode* alias = item->childCount == 3 ? node_child(item, 3) : nullptr;
        if (alias == nullptr || alias->text == nullptr) continue;
        for (ParseNode* other : items) {
            if (other == item) continue;
            const ParseNode* column = node_find_below(other, kKindColumnPart);
            if (column != nullptr && column->text != nullptr && strcasecmp(column->text, alias->text) == 0)
                return true;
        }
    }
    return false;
}

// Rebuilds the statement's text from the tree after a template or leaf changed.
Status Regenerate(AnalysedSQL* rec) {
    return node_regenerate(rec->root) ? Status::Ok : Status::General;
}

}  // namespace

// Skips the six C whitespace characters; `s` must be terminated.
const char* scr_SkipBlanks(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    return s;
}

// `*text` is a heap copy without leading blanks, owned by the caller and set even when parsing
// fails. The error position and message are copied out only on failure, and `*root` is set only on
// success.
Status scr_Parse(const char* sql, char** text, ParseNode** root, char** errorPosition, char** errorMessage) {
    *text = s_strdup(scr_SkipBlanks(sql));
    ParseContext ctx;
    Status s = scsql_run(&ctx, *text, strlen(*text));
    if (Failed(s)) {
        *errorPosition = s_strdup(ctx.errorPosition.c_str());
        *errorMessage = s_strdup(ctx.errorMessage.c_str());
        return s;
    }
    *root = ctx.root;
    node_regenerate(*root);
    return Status::Ok;
}

// Zeroing leaves every pointer null, which SCR_Reset relies on when it frees them.
void SCR_Init(AnalysedSQL* rec) {
    memset(rec, 0, sizeof(*rec));
    rec->kind = kStmtUnknown;
}

// Only for a record that SCR_Init has set up, since every pointer is freed.
void SCR_Reset(AnalysedSQL* rec) {
    free(rec->text);
    free(rec->errorPosition);
    free(rec->errorMessage);
    node_free_tree(&rec->root, node_free_texts);
    SCR_Init(rec);
}

// The kind is kStmtOther while parsing, so a failed parse reports Other, not Unknown. parseOnly or
// a non-SELECT stops once the kind is known. A SELECT without a query spec or from part fails with
// General. The tables are read only to count them and are then freed; a failure there is returned
// after the list is freed.
Status SCR_AnalyseSQL(AnalysedSQL* rec, const char* sql, bool parseOnly, bool keepCatalog) {
    if (rec == nullptr || sql == nullptr) return Status::General;
    SCR_Reset(rec);
    rec->kind = kStmtOther;
    Status s = scr_Parse(sql, &rec->text, &rec->root, &rec->errorPosition, &rec->errorMessage);
    if (Failed(s)) return s;
    rec->kind = rec->root->kind;
    if (parseOnly || rec->kind != kStmtSelect) return Status::Ok;

    SelectParts p = FindSelect(rec);
    if (p.querySpec == nullptr || p.fromPart == nullptr) return Status::General;
    if (HasClause(OwnOrderByOpt(p))) rec->flags |= kScrHasOrderBy;
    if (HasClause(FromSlotNode(p.fromPart, kSlotGroupBy))) rec->flags |= kScrHasGroupBy;
    if (HasClause(FromSlotNode(p.fromPart, kSlotUnion))) rec->flags |= kScrHasUnion;
    darr* tables = darr_new(sizeof(TableRefEntry));
    s = SCR_TablesGet(rec, tables, keepCatalog);
    // Example: "SELECT * FROM a, b" yields two entries and sets kScrManyTables.
    if (Succeeded(s) && tables->count >= 2) rec->flags |= kScrManyTables;
    darr_free(&tables, SCR_TableRefFree);
    if (Failed(s)) return s;
    if (node_find_below(p.querySpec, kKindAggregate) != nullptr) rec->flags |= kScrAggregate;
    if (node_find_below(rec->root, kKindJoinSide) != nullptr) rec->flags |= kScrOuterJoin;
    if (RowsNotKeyed(p)) rec->flags |= kScrRowsNotKeyed;
    return Status::Ok;
}

// The four strings are nulled after freeing, so the darr_free callback can run twice on an entry.
void SCR_TableRefFree(void* entry) {
    auto* e = static_cast<TableRefEntry*>(entry);
    free(e->qualifier);
    free(e->owner);
    free(e->table);
    free(e->correlation);
    e->qualifier = e->owner = e->table = e->correlation = nullptr;
}

void SCR_OrderByItemFree(void* entry) {
    SCR_TableRefFree(entry);
}

// `out` must hold TableRefEntry elements. A from part without a table list gives Ok and adds
// nothing, while a list without table references gives General. On a failing reference, the
// entries added before it stay in `out`.
Status SCR_TablesGet(AnalysedSQL* rec, darr* out, bool keepCatalog) {
    if (out == nullptr || out->elemSize != sizeof(TableRefEntry)) return Status::General;
    SelectParts p = FindSelect(rec);
    if (p.fromPart == nullptr) return Status::General;
    ParseNode* list = FromSlotNode(p.fromPart, kSlotTables);
    if (list == nullptr) return Status::Ok;
    std::vector<ParseNode*> refs = Collect(list, kKindTableRef, -1);
    if (refs.empty()) return Status::General;
    for (ParseNode* ref : refs) {
        Status s = SCR_TableRefSplit(ref, out, keepCatalog);
        if (Failed(s)) return s;
    }
    return Status::Ok;
}

// The name's parts come from the tree's leaves, so quoted names holding ".",
// ":" or "@" split correctly. A two-part name "a.b" is owner and table; a
// part after "@" names a link and is dropped.
Status SCR_TableRefSplit(ParseNode* tableRef, darr* out, bool keepCatalog) {
    if (tableRef == nullptr || out == nullptr) return Status::General;
    ParseNode* alias = node_find_below(tableRef, kKindTableAlias);
    ParseNode* name = node_find_below(tableRef, kKindTableName);
    if (name == nullptr) return Status::General;
    std::string qualifier, owner, table;
    ParseNode* tableNode = nullptr;
    std::vector<ParseNode*> before;
    // The first table-part or table-name child is the table, and the parts collected before it are
    // its qualifier or owner.
    for (ParseNode* c = name->firstChild; c != nullptr; c = c->nextSibling) {
        if (tableNode != nullptr) break;  // what follows the table is a link
        if (c->kind == kKindTablePart || c->kind == kKindTableName) {
            tableNode = c;
        } else {
            before.push_back(c);
        }
    }
    if (tableNode == nullptr) return Status::General;
    table = node_text(tableNode);
    const char* tpl = name->tpl != nullptr ? name->tpl : "";
    bool colonOrDoubleDot = strchr(tpl, ':') != nullptr || strstr(tpl, "..") != nullptr;
    for (ParseNode* c : before) {
        if (c->kind == kKindOwnerPart) {
            owner = node_text(c);
        } else if (c->kind == kKindQualifierPart) {
            // A lone qualifier part becomes the owner unless the template holds ':' or "..".
            // Example: "s.t" gives owner s, and "cat..t" gives qualifier cat.
            bool onlyPart = before.size() == 1;
            if (onlyPart && !colonOrDoubleDot) {
                owner = node_text(c);
            } else {
                qualifier = node_text(c);
            }
        }
    }
    if (!keepCatalog) qualifier.clear();
    // Missing parts are stored as empty strings, not null; if darr_add fails, the four copies are
    // freed.
    TableRefEntry e{s_strdup(qualifier.c_str()), s_strdup(owner.c_str()), s_strdup(table.c_str()),
                    s_strdup(alias != nullptr ? node_text(alias) : "")};
    if (!darr_add(out, &e)) {
        SCR_TableRefFree(&e);
        return Status::NoMemory;
    }
    return Status::Ok;
}

// The whole select list becomes the marker leaf, so a fragment inserted later replaces every
// column.
Status SCR_SelListMark(AnalysedSQL* rec) {
    SelectParts p = FindSelect(rec);
    ParseNode* list = node_child(p.querySpec, 2);
    if (list == nullptr || list->kind != kKindSelectList) return Status::General;
    node_make_leaf(list, kScrMarker);
    return Regenerate(rec);
}

// An existing WHERE becomes WHERE, the marker, then AND (the original), so an inserted condition
// is ANDed with it and must be a whole condition. TextOnly adds "OR 1 = 1" so that the original
// text stays but filters no rows. Without a WHERE, the empty option becomes the marker itself, and
// clearing kScrHasWhere tells the caller that the fragment must bring its own WHERE.
Status SCR_WhereMark(AnalysedSQL* rec, ScrCondition condition) {
    SelectParts p = FindSelect(rec);
    ParseNode* opt = FromSlotNode(p.fromPart, kSlotWhere);
    if (opt == nullptr || opt->kind != kKindWhereOpt) return Status::General;
    if (HasClause(opt)) {
        ParseNode* where = node_child(opt, 1);
        if (where == nullptr || where->kind != kKindWhereClause) return Status::General;
        rec->flags |= kScrHasWhere;
        std::string tpl = std::string("WHERE ") + kScrMarker + " AND (" + tpl_FromDollar("$1") + ")";
        if (condition == ScrCondition::TextOnly)
            tpl = std::string("WHERE ") + kScrMarker + " AND ((" + tpl_FromDollar("$1") + ") OR 1 = 1)";
        node_set_template(where, tpl.c_str());
    } else {
        rec->flags &= static_cast<uint16_t>(~kScrHasWhere);
        node_set_text(opt, kScrMarker);
    }
    return Regenerate(rec);
}

Status SCR_WhereMark(AnalysedSQL* rec) {
    return SCR_WhereMark(rec, ScrCondition::Filters);
}

// An existing ORDER BY gets the marker right after its last sort item, so a fragment there extends
// the sort list. A missing one becomes the marker, with kScrHasOrderBy cleared so the caller
// writes a whole ORDER BY.
Status SCR_OrderByMark(AnalysedSQL* rec) {
    SelectParts p = FindSelect(rec);
    ParseNode* opt = OwnOrderByOpt(p);
    if (opt == nullptr) return Status::General;
    if (HasClause(opt)) {
        ParseNode* orderBy = node_child(opt, 1);
        if (orderBy == nullptr || orderBy->kind != kKindOrderBy) return Status::General;
        rec->flags |= kScrHasOrderBy;
        std::string tpl = std::string(orderBy->tpl != nullptr ? orderBy->tpl : "") + kScrMarker;
        node_set_template(orderBy, tpl.c_str());
    } else {
        rec->flags &= static_cast<uint16_t>(~kScrHasOrderBy);
        node_set_text(opt, kScrMarker);
    }
    return Regenerate(rec);
}

// Every direction is flipped, DESC to nothing and anything else to DESC. Example: "ORDER BY a, b
// DESC" becomes "a DESC, b". A sort item whose child 2 is not of kind 44 gives General.
Status SCR_OrderByReverse(AnalysedSQL* rec) {
    SelectParts p = FindSelect(rec);
    ParseNode* opt = OwnOrderByOpt(p);
    if (!HasClause(opt)) return Status::General;
    std::vector<ParseNode*> items = Collect(opt, kKindSortItem, -1);
    if (items.empty()) return Status::General;
    for (ParseNode* item : items) {
        ParseNode* dir = node_child(item, 2);
        if (dir == nullptr || dir->kind != 44) return Status::General;
        bool desc = strstr(node_text(dir), "DESC") != nullptr;
        node_set_text(dir, desc ? "" : "DESC");
    }
    return Regenerate(rec);
}

// A column number written in the statement, compared whole; false when the
// text is not a number that fits.
static bool ParseColumnNumber(const char* text, int32_t* value) {
    if (text[0] < '0' || text[0] > '9') return false;
    const char* end = text + strlen(text);
    auto r = std::from_chars(text, end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

// Each item is built in a zeroed buffer, copied into `out` by darr_add and freed. A column number
// sets kScrOrderByNumber on the record, and an expression is stored as "( text )". A shape the
// code does not expect gives General, and a failed add gives NoMemory; items added earlier stay in
// `out`.
Status SCR_OrderByItemsGet(AnalysedSQL* rec, darr* out) {
    if (out == nullptr || out->elemSize != sizeof(OrderByItem)) return Status::General;
    SelectParts p = FindSelect(rec);
    ParseNode* opt = OwnOrderByOpt(p);
    if (!HasClause(opt)) return Status::General;
    std::vector<ParseNode*> items = Collect(opt, kKindSortItem, -1);
    if (items.empty()) return Status::General;
    for (ParseNode* item : items) {
        auto* o = static_cast<OrderByItem*>(s_alloc(1, sizeof(OrderByItem)));
        ParseNode* target = node_child(item, 1);
        ParseNode* dir = node_child(item, 2);
        o->descending = dir != nullptr && strstr(node_text(dir), "DESC") != nullptr ? 1 : 0;
        bool ok = target != nullptr;
        if (ok && target->kind == kKindColumnNumber) {
            rec->flags |= kScrOrderByNumber;
            ok = ParseColumnNumber(node_text(target), &o->columnNumber) &&
                 CopyPart(o->columnRef, kColumnRefSize, node_text(target));
        } else if (ok && target->kind == kKindColumnRef) {
            ok = CopyPart(o->columnRef, kColumnRefSize, node_text(target)) &&
                 NamePartsFromColumnRef(target, o->names);
        } else if (ok && target->kind == kKindExpression) {
            o->expression = 1;
            ok = CopyPart(o->columnRef, kColumnRefSize,
                          ("( " + std::string(node_text(target)) + " )").c_str());
        } else {
            ok = false;
        }
        bool added = ok && darr_add(out, o);
        free(o);
        if (!ok) return Status::General;
        if (!added) return Status::NoMemory;
    }
    return Status::Ok;
}

// `items` must match the sort items in number and order, as SCR_OrderByItemsGet returns them. Only
// resolved items have their target replaced by a leaf holding their columnRef, which is read with
// a strnlen bound. An empty array returns Ok without regenerating.
Status SCR_OrderByTargetsSet(AnalysedSQL* rec, const darr* items) {
    if (items == nullptr || items->count == 0) return Status::Ok;
    if (items->elemSize != sizeof(OrderByItem)) return Status::General;
    SelectParts p = FindSelect(rec);
    ParseNode* opt = OwnOrderByOpt(p);
    if (!HasClause(opt)) return Status::General;
    std::vector<ParseNode*> sortItems = Collect(opt, kKindSortItem, -1);
    if (sortItems.size() != items->count) return Status::General;
    for (uint32_t i = 0; i < items->count; ++i) {
        const auto* it = darr_item<OrderByItem>(items, i);
        if (!it->resolved) continue;
        ParseNode* target = node_child(sortItems[i], 1);
        if (target == nullptr) return Status::General;
        std::string ref(it->columnRef, strnlen(it->columnRef, kColumnRefSize));
        node_make_leaf(target, ref.c_str());
    }
    return Regenerate(rec);
}

// One zeroed entry is reused: `add` copies it into `out` and zeroes it again. A select list
// without children is accepted only when it is "*".
Status SCR_SelectListGet(AnalysedSQL* rec, darr* out) {
    if (out == nullptr || out->elemSize != sizeof(SelectListEntry)) return Status::General;
    SelectParts p = FindSelect(rec);
    ParseNode* list = node_child(p.querySpec, 2);
    if (list == nullptr || list->kind != kKindSelectList) return Status::General;
    auto* e = static_cast<SelectListEntry*>(s_alloc(1, sizeof(SelectListEntry)));
    auto add = [&]() -> Status {
        Status s = darr_add(out, e) ? Status::Ok : Status::NoMemory;
        memset(e, 0, sizeof(*e));
        return s;
    };
    Status result = Status::Ok;
    if (list->childCount == 0) {
        if (strcmp(node_text(list), "*") == 0) {
            e->entryType = kSelStar;
            result = add();
        } else {
            result = Status::General;
        }
        free(e);
        return result;
    }
    std::vector<ParseNode*> items = Collect(list, kKindSelectItem, kKindSubquery);
    if (items.empty()) result = Status::General;
    for (ParseNode* item : items) {
        if (Failed(result)) break;
        ParseNode* first = node_child(item, 1);
        if (first != nullptr && first->kind == kKindTableName) {
            // «t.*»: the table's name as written before ".*".
            e->entryType = kSelTableStar;
            if (!CopyPart(e->names[kPartTable], kNamePartSize, node_text(first))) result = Status::General;
            if (Succeeded(result)) result = add();
            continue;
        }
        e->entryType = kSelExpression;
        // Holds the item's whole text, cut to fit, until the walk below finds a plain column and
        // overwrites the name parts.
        CopyCut(e->names[kPartColumn], kNamePartSize, node_text(item));
        ParseNode* label = item->childCount == 3 ? node_child(item, 3) : nullptr;
        // A label or expression too long for its field is left empty rather than failing the item.
        if (label != nullptr && !CopyPart(e->label, kNamePartSize, node_text(label))) e->label[0] = '\0';
        if (first != nullptr && !CopyPart(e->expression, kColumnRefSize, node_text(first)))
            e->expression[0] = '\0';
        const bool standsAlone = first != nullptr && node_find_below(first, kKindParameter) == nullptr &&
                                 node_find_below(first, kKindSubquery) == nullptr;
        e->standsAlone = standsAlone ? 1 : 0;
        // Show that the item is a plain column: single-operand links from the
        // expression down to a column reference.
        ParseNode* expr = first;
        if (expr == nullptr || expr->kind != kKindExpression) {
            result = Status::General;
            break;
        }
        // Example: "t.c" goes expression, term, factor, primary, column reference, giving
        // kSelColumn with table t and column c. "a * b", "-c", a parenthesised primary, an
        // aggregate or a function call leave kSelExpression.
        while (expr != nullptr) {
            ParseNode* next = nullptr;
            if (expr->childCount != 1) break;
            ParseNode* term = node_child(expr, 1);
            if (term == nullptr) {
                result = Status::General;
                break;
            }
            if (term->kind != kKindTerm || term->childCount != 1) break;  // CASE, or a product
            ParseNode* factor = node_child(term, 1);
            if (factor == nullptr || factor->kind != kKindFactor) {
                result = Status::General;
                break;
            }
            if (factor->tpl != nullptr && (factor->tpl[0] == '+' || factor->tpl[0] == '-')) break;
            ParseNode* primary = node_child(factor, 1);
            if (primary == nullptr || primary->kind != kKindPrimary) {
                result = Status::General;
                break;
            }
            if (node_text(primary)[0] == '(') break;
            ParseNode* inner = node_child(primary, 1);
            if (inner == nullptr) break;
            if (inner->kind == kKindAggregate || inner->kind == kKindFunctionCall ||
                inner->kind == kKindFunctionEscape) {
                break;
            }
            if (inner->kind == kKindExpression) {
                next = inner;
            } else if (inner->kind == kKindColumnRef) {
                char parts[5][kNamePartSize];
                if (!NamePartsFromColumnRef(inner, parts)) {
                    result = Status::General;
                    break;
                }
                memcpy(e->names, parts, sizeof(parts));
                e->entryType = kSelColumn;
            }
            expr = next;
        }
        // A failed walk skips the add, and the check at the top of the loop then stops; entries
        // added before stay in `out`.
        if (Succeeded(result)) result = add();
    }
    free(e);
    return result;
}

// Quotes are kept in the parts. Example: "\"a.b\".t.c" gives owner "a.b" in quotes, table t and
// column c. Parts before the last three are dropped.
void SCR_NameSplit(const char* columnRef, char parts[5][kNamePartSize]) {
    for (int i = 0; i < 5; ++i) parts[i][0] = '\0';
    if (columnRef == nullptr) return;
    // Split at dots outside double quotes.
    std::vector<std::string> names(1);
    bool quoted = false;
    for (const char* c = columnRef; *c != '\0'; ++c) {
        if (*c == '"') quoted = !quoted;
        if (*c == '.' && !quoted) {
            names.emplace_back();
        } else {
            names.back().push_back(*c);
        }
    }
    size_t n = names.size();
    CopyCut(parts[kPartColumn], kNamePartSize, names[n - 1].c_str());
    if (n >= 2) CopyCut(parts[kPartTable], kNamePartSize, names[n - 2].c_str());
    if (n >= 3) CopyCut(parts[kPartOwner], kNamePartSize, names[n - 3].c_str());
}

// Only the first marker is replaced, and a null fragment just removes it. Example: "SELECT
// <marker> FROM t" with "a, b" gives "SELECT a, b FROM t". The result is a heap copy for the
// caller to free, and `*out` stays null on failure.
Status SCR_InsertAtMarker(const char* text, const char* fragment, char** out) {
    if (out == nullptr) return Status::General;
    *out = nullptr;
    if (text == nullptr) return Status::General;
    const char* at = strstr(text, kScrMarker);
    if (at == nullptr) return Status::General;
    std::string s(text, at - text);
    s.append(fragment != nullptr ? fragment : "");
    s.append(at + strlen(kScrMarker));
    *out = s_strdup(s.c_str());
    return Status::Ok;
}
