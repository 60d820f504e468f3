/*
 * Finds, for each parameter marker of a parsed SELECT, INSERT, DELETE or UPDATE, the node whose
 * type the marker takes, and turns these pairings into probe statements appended to the
 * ParamAnalysis. SCR_AnalyseParams parses the text and hands the tree to AnalyseStatement, which
 * dispatches on the statement kind. Each query specification, insert source or updated or deleted
 * table gets its own ProbeBuilder, which gathers entries from predicates, assignments or inserted
 * values and emits at most one probe. A Stop exception ends the analysis when the tree has a shape
 * it cannot pair, and probes already written stay in place. SCR_DescribeParamsByProbes later runs
 * the probes through agent callbacks and hands their result columns to markers in order.
 */
#include "analyser/params.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/bst.h"
#include "util/utalloc.h"

namespace {

// Kind numbers of the parse nodes this analysis tests; they must match the kinds the parser gives
// its nodes, and the child positions read below depend on those shapes.
enum : int32_t {
    kKindAssignment = 4,
    kKindAssignmentList = 5,
    kKindBetween = 6,
    kKindColumnPart = 10,
    kKindColumnRef = 11,
    kKindColumnList = 12,
    kKindComparison = 14,
    kKindParameter = 20,
    kKindExpression = 23,
    kKindIn = 26,
    kKindLike = 31,
    kKindNullTest = 33,
    kKindInsertColumns = 45,
    kKindHaving = 48,
    kKindUnionOpt = 52,
    kKindWhereOpt = 54,
    kKindPredicate = 59,
    kKindQuantified = 66,
    kKindQuerySpec = 72,
    kKindSelectItem = 75,
    kKindAggregate = 76,
    kKindSubquery = 85,
    kKindFromPart = 86,
    kKindTablePart = 87,
    kKindTableName = 88,
    kKindTableRef = 89,
    kKindTableList = 90,
    kKindUnion = 94,
    kKindValue = 98,
    kKindValueList = 99,
    kKindInsertSource = 100,
};

// Raised (as a status) when the analysis cannot follow the statement.
struct Stop {
    Status status;
};

// Nodes of `kind` below `x` in pre-order, not descending into a match nor
// into nodes of kind `barrier` (x itself is not tested).
std::vector<ParseNode*> CollectTop(ParseNode* x, int32_t kind, int32_t barrier) {
    std::vector<ParseNode*> out;
    // A NULL root yields an empty list, so callers can pass absent optional clauses without
    // checking.
    if (x == nullptr) return out;
    std::vector<ParseNode*> stack;
    std::vector<ParseNode*> kids;
    for (ParseNode* c = x->firstChild; c != nullptr; c = c->nextSibling) kids.push_back(c);
    // Children are pushed in reverse, so the first child is popped first; this gives pre-order
    // with a heap stack instead of recursion.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        ParseNode* n = stack.back();
        stack.pop_back();
        if (n->kind == kind) {
            out.push_back(n);
            continue;
        }
        if (n->kind == barrier) continue;
        kids.clear();
        for (ParseNode* c = n->firstChild; c != nullptr; c = c->nextSibling) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

// True when x is itself of `kind`, or a node below it is, without looking inside nodes of kind
// `barrier`; if x is itself a barrier, the answer is false. Callers pass -1 where no barrier is
// wanted.
bool Contains(ParseNode* x, int32_t kind, int32_t barrier) {
    if (x == nullptr) return false;
    if (x->kind == kind) return true;
    if (x->kind == barrier) return false;
    return node_find_below_not_in(x, kind, barrier) != nullptr;
}

// A subquery never counts as holding a marker for its outer predicate.
bool HoldsMarker(ParseNode* x) {
    return x != nullptr && x->kind != kKindSubquery && Contains(x, kKindParameter, kKindSubquery);
}
// Counts markers anywhere in x, inside subqueries too.
bool HoldsAnyMarker(ParseNode* x) {
    return Contains(x, kKindParameter, -1);
}

// One described parameter: the node whose text becomes the probe column for it.
struct Entry {
    ParseNode* partner;  // NULL: the filler
};

// Entries are pushed in the order their markers are met, and Emit keeps that order for the probe
// columns, which is the order parameters are later filled in.
class ProbeBuilder {
  public:
    ProbeBuilder(ParamAnalysis* pa, bool isUpdate, std::string updatedTable)
        : pa_(pa), isUpdate_(isUpdate), updatedTable_(std::move(updatedTable)) {}

    // Texts joined by commas after FROM; when this is empty, Emit writes nothing.
    std::vector<std::string> tables;
    std::vector<Entry> entries;

    // Child 1 of a predicate is its concrete form. Each form pairs marked operands with an
    // unmarked one, and where every operand holds a marker no entry is added, so those markers
    // stay undescribed.
    void AddPredicateEntries(ParseNode* predicate) {
        ParseNode* p = node_child(predicate, 1);
        if (p == nullptr) return;
        switch (p->kind) {
            case kKindComparison:
                Pair(node_child(p, 1), node_child(p, 3));
                break;
            case kKindLike:
                Pair(node_child(p, 1), node_child(p, 2));
                break;
            // The first operand without a marker partners every marked operand: for x BETWEEN ?
            // AND ? the partner is x and two entries are added; for ? BETWEEN a AND ? it is a,
            // also with two entries.
            case kKindBetween: {
                ParseNode* ops[3] = {node_child(p, 1), node_child(p, 2), node_child(p, 3)};
                ParseNode* partner = nullptr;
                for (ParseNode* o : ops) {
                    if (partner == nullptr && o != nullptr && !HoldsMarker(o)) partner = o;
                }
                if (partner == nullptr) break;
                for (ParseNode* o : ops) {
                    if (HoldsMarker(o)) entries.push_back({partner});
                }
                break;
            }
            // A marked NULL-test operand has no partner and takes the filler item.
            case kKindNullTest:
                if (HoldsMarker(node_child(p, 1))) entries.push_back({nullptr});
                break;
            case kKindIn: {
                ParseNode* a = node_child(p, 1);
                ParseNode* rhs = node_child(p, 2);
                if (rhs == nullptr) break;
                // A marked left operand against a subquery records the subquery, which Emit later
                // drops.
                if (rhs->kind == kKindSubquery) {
                    if (HoldsMarker(a)) entries.push_back({rhs});
                    break;
                }
                // With a marked left operand, the first value is its partner, and the analysis
                // stops if the list is empty or that value is marked too. Otherwise each marked
                // value gets the left operand, so x IN (?, 1, ?) adds two entries partnered with
                // x.
                std::vector<ParseNode*> values = CollectTop(rhs, kKindValue, -1);
                if (HoldsMarker(a)) {
                    if (values.empty() || HoldsMarker(values[0])) throw Stop{Status::General};
                    entries.push_back({values[0]});
                } else {
                    for (ParseNode* v : values) {
                        if (HoldsMarker(v)) entries.push_back({a});
                    }
                }
                break;
            }
            // A marked child 1 is paired with a marker-free subquery (child 4), which Emit drops
            // again. Otherwise, markers anywhere in the subquery add one single entry partnered
            // with child 1.
            case kKindQuantified: {
                ParseNode* a = node_child(p, 1);
                ParseNode* sub = node_child(p, 4);
                if (HoldsMarker(a)) {
                    if (!HoldsAnyMarker(sub)) entries.push_back({sub});
                } else if (HoldsAnyMarker(sub)) {
                    entries.push_back({a});
                }
                break;
            }
            default:
                break;
        }
    }

    // Only predicates directly in the clause are used, not those inside subqueries; a NULL clause
    // adds nothing.
    void AddConditionEntries(ParseNode* clause) {
        for (ParseNode* pred : CollectTop(clause, kKindPredicate, kKindSubquery)) AddPredicateEntries(pred);
    }

    // Writes one probe when there is anything to describe.
    void Emit() {
        if (entries.empty() || tables.empty()) return;
        // The entry count includes subquery entries that are skipped below. With two or more
        // entries, ItemText reduces aggregate partners; a single entry keeps its partner's full
        // text.
        bool aggregateForm = entries.size() >= 2;
        std::string sql = "SELECT ";
        int items = 0;
        for (const Entry& e : entries) {
            // A subquery cannot stand as a probe column: its marker stays
            // undescribed (the probes then cover fewer parameters).
            if (e.partner != nullptr && e.partner->kind == kKindSubquery) continue;
            if (items > 0) sql += ", ";
            sql += ItemText(e.partner, aggregateForm);
            ++items;
        }
        // Every entry was a subquery, so no probe is written and columnTotal is unchanged.
        if (items == 0) return;
        sql += " FROM ";
        for (size_t i = 0; i < tables.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += tables[i];
        }
        // WHERE 1=0 makes the probe return no rows, while its result columns still carry the
        // types.
        sql += " WHERE 1=0 ";
        AddProbe(pa_, sql, items);
    }

    // Grows the probe array by one slot per call and adds the item count to columnTotal, which
    // SCR_DescribeParamsByProbes compares with the marker count. The array and its strings belong
    // to pa and are released by SCR_ParamAnalysisFree.
    static void AddProbe(ParamAnalysis* pa, const std::string& sql, int items) {
        pa->probes = static_cast<char**>(s_realloc(pa->probes, sizeof(char*) * (pa->probeCount + 1)));
        pa->probes[pa->probeCount++] = s_strdup(sql.c_str());
        pa->columnTotal += items;
    }

  private:
    // An entry arises only when exactly one side holds a marker and the other side exists: a = ?
    // gives partner a, while ? = ? and a = b give none.
    void Pair(ParseNode* a, ParseNode* b) {
        bool ma = HoldsMarker(a);
        bool mb = HoldsMarker(b);
        if (ma && !mb && b != nullptr) entries.push_back({b});
        if (mb && !ma && a != nullptr) entries.push_back({a});
    }

    // In an UPDATE, a partner with a column part but no table part is qualified with the updated
    // table's text, because the probe's FROM list may name further tables. With updated table t
    // and partner c, this gives t.c.
    std::string Prefixed(ParseNode* n) {
        std::string text = node_text(n);
        if (isUpdate_ && Contains(n, kKindColumnPart, -1) && !Contains(n, kKindTablePart, -1)) {
            return updatedTable_ + "." + text;
        }
        return text;
    }

    // A NULL partner yields the filler, or the text NULL when no filler was given. In aggregate
    // form, the first aggregate outside subqueries decides the item. COUNT (any case) or a
    // nameless aggregate gives 1, and any other aggregate gives its argument in parentheses, so
    // both SUM(x) and SUM(x) + 1 give (x).
    std::string ItemText(ParseNode* partner, bool aggregateForm) {
        if (partner == nullptr) return pa_->filler != nullptr ? pa_->filler : "NULL";
        if (aggregateForm) {
            ParseNode* agg = Contains(partner, kKindAggregate, kKindSubquery)
                                 ? (partner->kind == kKindAggregate
                                        ? partner
                                        : node_find_below_not_in(partner, kKindAggregate, kKindSubquery))
                                 : nullptr;
            if (agg != nullptr) {
                ParseNode* name = node_child(agg, 1);
                if (name == nullptr || scsql_ascii_casecmp(node_text(name), "COUNT") == 0) return "1";
                ParseNode* arg = node_child(agg, 2);
                return "(" + (arg != nullptr ? Prefixed(arg) : std::string()) + ")";
            }
        }
        return Prefixed(partner);
    }

    ParamAnalysis* pa_;
    bool isUpdate_;
    std::string updatedTable_;
};

// From-part slots (see analysed.cpp): with FROM the table list comes first.
ParseNode* FromSlot(ParseNode* fromPart, int slotWithoutTables) {
    // A from-part with six children starts with its table list, so slot s is child s+1; otherwise
    // slot s is child s. Slot 1 holds WHERE, slot 3 HAVING and slot 4 the union. A NULL or
    // non-from-part node gives NULL.
    if (fromPart == nullptr || fromPart->kind != kKindFromPart) return nullptr;
    return node_child(fromPart, fromPart->childCount == 6 ? slotWithoutTables + 1 : slotWithoutTables);
}

void TableTexts(ParseNode* tableList, std::vector<std::string>& out) {
    if (tableList == nullptr) return;
    // Only top-level table references are listed; references nested inside another are part of its
    // text.
    for (ParseNode* ref : CollectTop(tableList, kKindTableRef, -1)) out.emplace_back(node_text(ref));
}

// One probe per query specification of a SELECT and of each UNION part.
void AnalyseQuery(ParamAnalysis* pa, ParseNode* querySpec) {
    // Each pass handles one query specification, whose from-part is child 3, and then follows the
    // union slot to child 1 of the union node. The loop ends when there is no union or that child
    // is not a query specification.
    while (querySpec != nullptr && querySpec->kind == kKindQuerySpec) {
        ParseNode* fp = node_child(querySpec, 3);
        if (fp == nullptr || fp->kind != kKindFromPart) throw Stop{Status::General};
        ProbeBuilder b(pa, false, std::string());
        // A from-part without a table list leaves tables empty, so Emit writes no probe for this
        // part.
        if (fp->childCount == 6) TableTexts(node_child(fp, 1), b.tables);
        ParseNode* where = FromSlot(fp, 1);
        ParseNode* having = FromSlot(fp, 3);
        // WHERE entries come before HAVING entries, matching the order of their markers in the
        // text.
        if (where != nullptr && where->kind == kKindWhereOpt) b.AddConditionEntries(where);
        if (having != nullptr && having->kind == kKindHaving) b.AddConditionEntries(having);
        b.Emit();
        ParseNode* un = FromSlot(fp, 4);
        ParseNode* unionNode = un != nullptr && un->kind == kKindUnionOpt ? node_child(un, 1) : nullptr;
        querySpec =
            unionNode != nullptr && unionNode->kind == kKindUnion ? node_child(unionNode, 1) : nullptr;
    }
}

void AnalyseInsert(ParamAnalysis* pa, ParseNode* root) {
    ParseNode* table = node_child(root, 1);
    ParseNode* cols = node_child(root, 2);
    ParseNode* source = node_child(root, 3);
    // Children 1 to 3 are the table, the column list and the source; a missing piece stops the
    // analysis.
    if (table == nullptr || cols == nullptr || source == nullptr || source->kind != kKindInsertSource) {
        throw Stop{Status::General};
    }
    std::vector<ParseNode*> columns;
    if (cols->kind == kKindInsertColumns && cols->childCount > 0)
        columns = CollectTop(cols, kKindColumnRef, -1);
    ParseNode* inner = node_child(source, 1);
    if (inner == nullptr) throw Stop{Status::General};
    ProbeBuilder b(pa, false, std::string());
    b.tables.emplace_back(node_text(table));
    if (inner->kind == kKindValueList) {
        std::vector<ParseNode*> values = CollectTop(inner, kKindValue, -1);
        if (columns.empty()) {
            std::string map;
            for (ParseNode* v : values) map.push_back(HoldsMarker(v) ? '?' : 'X');
            free(pa->markerMap);
            pa->markerMap = s_strdup(map.c_str());
            ProbeBuilder::AddProbe(pa, "SELECT * FROM " + b.tables[0] + " WHERE 1=0 ",
                                   static_cast<int>(values.size()));
            return;
        }
        // Value i takes column i; a marked value beyond the column list stops the analysis.
        for (size_t i = 0; i < values.size(); ++i) {
            if (!HoldsMarker(values[i])) continue;
            if (i >= columns.size()) throw Stop{Status::General};
            b.entries.push_back({columns[i]});
        }
        b.Emit();
        return;
    }
    if (inner->kind != kKindQuerySpec) throw Stop{Status::General};
    // Select items (not nested expressions) line up with the column list.
    std::vector<ParseNode*> items = CollectTop(node_child(inner, 2), kKindSelectItem, kKindSubquery);
    // Marked select items take the column at their position, and a marked item with no column
    // stops the analysis. The query's own WHERE and HAVING markers follow in the probes
    // AnalyseQuery writes afterwards.
    for (size_t i = 0; i < items.size(); ++i) {
        if (!HoldsMarker(items[i])) continue;
        if (i >= columns.size()) throw Stop{Status::General};
        b.entries.push_back({columns[i]});
    }
    b.Emit();
    AnalyseQuery(pa, inner);
}

// An assignment whose value (child 2) holds a marker is described by its target (child 1); a NULL
// list adds nothing.
void AddAssignments(ProbeBuilder& b, ParseNode* list) {
    for (ParseNode* a : CollectTop(list, kKindAssignment, -1)) {
        ParseNode* column = node_child(a, 1);
        ParseNode* value = node_child(a, 2);
        if (value != nullptr && HoldsMarker(value)) b.entries.push_back({column});
    }
}

// Statement kinds other than the four handled here make no probe, which leaves columnTotal at 0.
void AnalyseStatement(ParamAnalysis* pa) {
    ParseNode* root = pa->root;
    switch (root->kind) {
        case kStmtSelect:
            AnalyseQuery(pa, node_child(root, 1));
            break;
        case kStmtInsert:
            AnalyseInsert(pa, root);
            break;
        case kStmtDelete: {
            ParseNode* table = node_child(root, 1);
            // Child 2 is the condition; when it is absent, no entries are gathered and Emit writes
            // nothing.
            if (table == nullptr) throw Stop{Status::General};
            ProbeBuilder b(pa, false, std::string());
            b.tables.emplace_back(node_text(table));
            b.AddConditionEntries(node_child(root, 2));
            b.Emit();
            break;
        }
        case kStmtUpdate:
        case kStmtPosUpdate: {
            ParseNode* table = node_child(root, 1);
            if (table == nullptr) throw Stop{Status::General};
            // The table text serves both as a FROM entry and as the qualifier for unqualified
            // partner columns. Later children are found by their kind rather than their position,
            // and extra table lists join the FROM list.
            ProbeBuilder b(pa, true, node_text(table));
            b.tables.emplace_back(node_text(table));
            ParseNode* assignments = nullptr;
            ParseNode* where = nullptr;
            for (ParseNode* c = table->nextSibling; c != nullptr; c = c->nextSibling) {
                if (c->kind == kKindTableList) TableTexts(c, b.tables);
                if (c->kind == kKindAssignmentList) assignments = c;
                if (c->kind == kKindWhereOpt) where = c;
            }
            // Assignment entries go first, ahead of the condition's; for kStmtPosUpdate no
            // condition entries are taken.
            AddAssignments(b, assignments);
            if (root->kind == kStmtUpdate) b.AddConditionEntries(where);
            b.Emit();
            break;
        }
        default:
            break;
    }
}

}  // namespace

void SCR_ParamAnalysisInit(ParamAnalysis* pa, const char* filler) {
    // Zeroing leaves probes, map, texts and tree NULL and counts at 0; filler is only referenced,
    // never owned.
    memset(pa, 0, sizeof(*pa));
    pa->kind = kStmtUnknown;
    pa->filler = filler;
}

// Releases everything the analysis owns, parse tree included, then reinitialises while keeping the
// filler, so the same struct can take another statement.
void SCR_ParamAnalysisFree(ParamAnalysis* pa) {
    for (int32_t i = 0; i < pa->probeCount; ++i) free(pa->probes[i]);
    free(pa->probes);
    free(pa->markerMap);
    free(pa->text);
    free(pa->errorPosition);
    free(pa->errorMessage);
    node_free_tree(&pa->root, node_free_texts);
    const char* filler = pa->filler;
    SCR_ParamAnalysisInit(pa, filler);
}

Status SCR_AnalyseParams(ParamAnalysis* pa, const char* sql) {
    if (pa == nullptr || sql == nullptr) return Status::General;
    SCR_ParamAnalysisFree(pa);
    // kind stays kStmtOther if parsing fails; on success it takes the root's kind.
    pa->kind = kStmtOther;
    Status s = scr_Parse(sql, &pa->text, &pa->root, &pa->errorPosition, &pa->errorMessage);
    if (Failed(s)) return s;
    pa->kind = pa->root->kind;
    try {
        // The status a Stop carries is not read; any Stop simply ends the analysis.
        AnalyseStatement(pa);
    } catch (const Stop&) {
        // The probes made so far stay; the caller sees whether they cover
        // every marker.
    }
    return Status::Ok;
}

Status SCR_DescribeParamsByProbes(const ParamAnalysis* pa, int32_t markerCount,
                                  const ProbeDescriber* describer, int32_t* described) {
    *described = 0;
    // *described is set first, so any early return reports how many parameters were filled.
    if (pa == nullptr || describer == nullptr || markerCount <= 0) return Status::Ok;
    if (pa->markerMap == nullptr && pa->columnTotal != markerCount) return Status::Ok;
    size_t mapLen = pa->markerMap != nullptr ? strlen(pa->markerMap) : 0;
    int32_t next = 0;
    // Probes run in order until every parameter is filled. A failing describe or take returns at
    // once, and *described still counts the parameters filled before it.
    for (int32_t p = 0; p < pa->probeCount && next < markerCount; ++p) {
        int32_t columns = 0;
        Status s = describer->describe(describer->user, pa->probes[p], &columns);
        if (Failed(s)) return s;
        for (int32_t c = 0; c < columns && next < markerCount; ++c) {
            if (pa->markerMap != nullptr && (static_cast<size_t>(c) >= mapLen || pa->markerMap[c] != '?'))
                continue;
            s = describer->take(describer->user, c, next);
            if (Failed(s)) return s;
            *described = ++next;
        }
    }
    return Status::Ok;
}
