// The analysed statement: one SQL statement parsed into a template tree, its
// kind, the clause flags of a SELECT, the clause queries the cursor library
// asks, and the rewrites that leave the insertion marker where generated SQL
// belongs.
//
// Every analysis runs its own re-entrant scanner and parser over its own
// state, so analyses on different threads need no lock; a record itself
// belongs to one thread at a time.
//
// Insertion marker protocol: a marking rewrite (`SCR_SelListMark`,
// `SCR_WhereMark`, `SCR_OrderByMark`) regenerates the statement with the
// marker (bytes 01 01 01) where the caller's fragment goes; the caller then
// calls `SCR_InsertAtMarker` on the root's text. The statement text is never
// expanded as a template (it may hold any byte the application wrote).
#pragma once
#include <cstddef>
#include <cstdint>

#include "analyser/node.h"
#include "util/status.h"

// Statement kinds (the root's node kind).
enum : int32_t {
    kStmtUnknown = -1,  // after SCR_Init and SCR_Reset
    kStmtOther = 0,     // starts with another word (or a failed parse)
    kStmtPosDelete = 18,
    kStmtDelete = 19,
    kStmtInsert = 28,
    kStmtEscape = 61,  // starts with "{"
    kStmtSelect = 74,
    kStmtPosUpdate = 96,
    kStmtUpdate = 97,
};

// Clause flags.
enum : uint16_t {
    kScrHasWhere = 0x02,
    kScrHasOrderBy = 0x04,
    kScrHasGroupBy = 0x08,
    kScrHasUnion = 0x10,
    kScrManyTables = 0x20,
    kScrOrderByNumber = 0x40,
    kScrAggregate = 0x80,
    kScrOuterJoin = 0x100,
    kScrRowsNotKeyed = 0x200,  // DISTINCT, a derived table, or an alias naming another item's column
};

inline constexpr char kScrMarker[] = "\x01\x01\x01";
inline constexpr size_t kNamePartSize = 509;  // 508 bytes and a NUL
inline constexpr size_t kColumnRefSize = 2036;

struct AnalysedSQL {
    char* text;           // the statement, leading white space skipped
    char* errorPosition;  // scanned text followed by "^" after a failed parse
    char* errorMessage;
    ParseNode* root;
    int32_t kind;
    uint16_t flags;
};

// Table reference: four owned strings, "" where absent.
struct TableRefEntry {
    char* qualifier;
    char* owner;
    char* table;
    char* correlation;
};

// Name parts, in this order.
enum { kPartColumn = 0, kPartTable = 1, kPartCorrelation = 2, kPartOwner = 3, kPartQualifier = 4 };

struct OrderByItem {
    char columnRef[kColumnRefSize];
    char names[5][kNamePartSize];
    int32_t descending;
    int32_t columnNumber;  // 0 when the item is a name
    // The item is an expression (columnRef holds it, parenthesised, and
    // `names` is empty): the statement's own, or the select-list expression
    // a position or a label stands for.
    int32_t expression;
    // The caller put what the item stands for in columnRef, to be written in
    // place of the item's text (SCR_OrderByTargetsSet).
    int32_t resolved;
    int32_t keyMatch;
    int16_t sqlType;
    int32_t columnSize;
    int16_t decimalDigits;
};

// Select-list entry types.
enum : int32_t { kSelStar = 1, kSelTableStar = 2, kSelExpression = 3, kSelColumn = 4 };

struct SelectListEntry {
    char names[5][kNamePartSize];
    int32_t entryType;
    char label[kNamePartSize];        // the item's AS name as written; "" none
    char expression[kColumnRefSize];  // the item without its label; "" too long
    int32_t standsAlone;              // written elsewhere in the statement it means the same:
                                      // no parameter marker, no subquery
};

void SCR_Init(AnalysedSQL* rec);
void SCR_Reset(AnalysedSQL* rec);
// Ok; Syntax when the parse fails (error texts kept); a clause query's status.
Status SCR_AnalyseSQL(AnalysedSQL* rec, const char* sql, bool parseOnly, bool keepCatalog);

Status SCR_TablesGet(AnalysedSQL* rec, darr* out, bool keepCatalog);  // darr of TableRefEntry
Status SCR_TableRefSplit(ParseNode* tableRef, darr* out, bool keepCatalog);
void SCR_TableRefFree(void* entry);     // frees a TableRefEntry's strings
void SCR_OrderByItemFree(void* entry);  // the same destructor, under the name the cursor library calls

Status SCR_SelListMark(AnalysedSQL* rec);
// What becomes of a SELECT's own WHERE condition when SCR_WhereMark puts the
// marker in front of it: it still filters the rows, or it stays only as
// text (every row passes), its parameter markers where the statement's
// bound parameters still go.
enum class ScrCondition { Filters, TextOnly };
Status SCR_WhereMark(AnalysedSQL* rec, ScrCondition condition);
Status SCR_WhereMark(AnalysedSQL* rec);  // the condition filters
Status SCR_OrderByMark(AnalysedSQL* rec);
Status SCR_OrderByReverse(AnalysedSQL* rec);
Status SCR_OrderByItemsGet(AnalysedSQL* rec, darr* out);  // darr of OrderByItem
// Writes the columnRef of each item marked resolved in place of ORDER BY
// item of the same index; General when the item counts differ.
Status SCR_OrderByTargetsSet(AnalysedSQL* rec, const darr* items);  // darr of OrderByItem
Status SCR_SelectListGet(AnalysedSQL* rec, darr* out);              // darr of SelectListEntry

// Splits a column reference's text ("a", "t.a", "s.t.a"; double-quoted parts
// may hold dots) into the five parts; a part too long for its field is cut
// on a character boundary.
void SCR_NameSplit(const char* columnRef, char parts[5][kNamePartSize]);

// *out = new string: `text` with its first marker replaced by `fragment`.
// General when the text holds no marker.
Status SCR_InsertAtMarker(const char* text, const char* fragment, char** out);

// Internal helpers shared with the parameter analysis.
const char* scr_SkipBlanks(const char* s);
Status scr_Parse(const char* sql, char** text, ParseNode** root, char** errorPosition, char** errorMessage);
