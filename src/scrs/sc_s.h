// The emulated cursors' internals: table and column descriptors, key
// columns, the keyset and the SQL built from the cursor's analysed SELECT,
// cursor open, the type and concurrency verdicts, and the fetches by cursor
// type. Everything here works on an agent statement's `ScrollState` under
// that statement's connection lock.
//
// Generated SQL quotes every identifier with the connection's quote
// character (a quote inside a name doubled) and passes every value as a
// parameter marker; the application's text is never expanded as a template:
// generated fragments go in at the analyser's insertion marker.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scrs/dsc.h"
#include "scrs/scroll_state.h"
#include "util/text.h"

struct AgentStmtRecord;
struct RowBuffer;

// One column of a table, one select-list column or one key column.
struct TableDesc {
    char names[5][kNamePartSize];  // column, table, correlation, owner, qualifier (kPart*)
    int16_t sqlType;               // 0 not yet known
    int32_t columnSize;
    int16_t decimalDigits;  // NUMERIC and DECIMAL only
    uint8_t orderByMark;    // key column: 1-based ORDER BY item naming it, 0 none
    int32_t entryKind;      // kSelStar, kSelTableStar, kSelExpression, kSelColumn
    uint32_t listItem;      // select-list column: 1-based item of the list as written, 0 from a `*`
};

// The keys of a keyset-driven (or updatable static) cursor, one row of key
// columns per result row, in result order.
struct KeySet {
    int16_t* statuses;  // one per key row (ODBC row statuses)
    int64_t statusCount;
    RowBuffer* keyRows;   // resident key rows
    int64_t windowStart;  // result row of keyRows' first row; -1 nothing resident
    uint8_t tableCount;
    darr* keyColumns;  // TableDesc
    // The cursor's result column (0-based) of each key column; NULL when
    // the select list does not hold them all.
    int32_t* resultKeyColumns;
    DatasetCache cache;
};

// A scrolling or keyed cursor's own working state (ScrollState::cursor):
// made with the keyset, so that it exists wherever the cursor's open, fetch,
// seek and keyset code runs.
struct ScrollCursor {
    int32_t seekState = -6;
    uint16_t clauseFlags = 0;
    uint16_t auxFlags = 0;  // kScsAux* bits
    uint16_t seekColumns = 0;
    // Key rows per block of the keyed SELECT prepared on the statement (with
    // kScsKeyedSelectPrepared): a rowset size that gives another block size
    // needs the SELECT built again.
    int32_t keyedBlockRows = 0;
    // The rowset size of the last rowset handed up: a NEXT follows that
    // rowset even when the application set another size since.
    int32_t shownRowsetSize = 0;
    // Static cursor under lock concurrency: 0 the whole result is locked; 1 rows
    // were left unlocked (or the transaction ended), so each rowset is locked as
    // it is fetched; 2 the result is read, to be locked whole at the next fetch.
    uint32_t locksIncomplete = 0;
    darr* orderByItems = nullptr;
    RowBuffer* seekRows = nullptr;
    char* keyedBaseText = nullptr;  // owned: the analysed text before its key predicate
    // Static cursor with copied rows (statement attribute 1050 = 2): the rows
    // this cursor wrote, as read back after the write (owned), and the
    // result row (0-based) of each. They stand in for the snapshot's rows
    // wherever compared values are copied.
    RowBuffer* ownRows = nullptr;
    int64_t* ownRowNumbers = nullptr;
    AnalysedSQL analysis2{};
    AnalysedSQL analysis3{};
};

// ---- statement state (statement hooks)
Status scs_p_InitStmt(ScrollState* ss, AgentHandle stmt, AgentHandle conn, AgentRegistration* below,
                      void* owner);
void scs_p_FreeStmt(ScrollState* ss);
// Most statements are plain forward-only ones that never keep keys, rows or
// temporary files, and thousands may be open: the keyset, the snapshot and
// the row cache, with the cursor's working state (ScrollCursor), come into
// being the first time the library meets the statement as a scrolling or
// keyed cursor (scs_p_Stmt, the cursor's open).
bool scs_p_NeedsCursorRecords(const ScrollState& ss);
Status scs_p_CursorRecords(ScrollState* ss);
void scs_p_ResetCursor(ScrollState* ss);
const TableDesc* scs_p_FindTblDesc(const darr* descs, const TableDesc* key, uint32_t* index);

// ---- per-connection state kept by the connect hook
// The key-column cache of an agent connection, NULL when it has none.
// The saved connect request of an agent connection and its environment;
// call under scs_ConnListLock(). NULL when the connection is not listed.
struct ConnectRequest;
ConnectRequest* scs_p_ConnectRequest(AgentHandle conn, AgentHandle* env);

// ---- descriptors and identifiers
Status scs_p_GetTblDescs(ScrollState* ss, darr* tables);
Status scs_p_GetTblColDescs(ScrollState* ss, darr* tables, bool skipLong, darr* out);
Status scs_p_SelectColsGet(ScrollState* ss, darr* out, darr** raw);
// Unquotes and folds `text` (a kNamePartSize buffer) in place; wraps it in
// the quote character again when `requote` and the case rules allow.
// A name part into its buffer of kNamePartSize bytes, cut on a character
// boundary and NUL-terminated.
inline void scs_p_CopyName(char* dst, const char* src) {
    (void)s_strcpy_trunc(src, dst, kNamePartSize, nullptr);
}
void scs_p_NormaliseIdent(const ScrollState* ss, char* text, bool requote);
bool scs_p_IdentEqual(const ScrollState* ss, const char* a, const char* b);
bool scs_p_IsRowIdCol(const char* column, const char* dbmsName);
// New string: the column's reference in generated SQL (qualified only when
// the SELECT has more than one table).
char* scs_p_QuoteIdent(uint8_t tableCount, const TableDesc* d);
// A catalog value of result row `row`, column `col` (0-based) as UTF-8 text,
// at most 508 bytes; false for a NULL value. 15 for an unknown bind type.
Status scs_p_CatalogText(const ScrollState* ss, const RowBuffer* rows, int col, int32_t row, char* out,
                         bool* isNull);
// The decimal digits a catalog row gives in `column` for a column of
// `sqlType`: only NUMERIC and DECIMAL keep theirs, other types have none.
int16_t scs_p_DecimalDigits(int32_t sqlType, const RowBuffer* rows, int column, int32_t row);
// Runs the whole catalog result of auxStmt1 into `rows` (10 rows a fetch).
Status scs_p_FetchAll(ScrollState* ss, RowBuffer* rows);
// Whether the database takes the isolation clause WITH UR on a query
// (DB2 and Derby): a read of the cursor's own that must not wait on other
// transactions' locks reads past them with it.
bool scs_p_TakesReadUncommittedClause(const ScrollState* ss);
// The columns of the cursor's one table that the database generates
// always (their values cannot be written), as the catalog names them; none
// where that cannot be told.
void scs_p_GeneratedColumns(ScrollState* ss, std::vector<std::string>* names);
// Runs the query `text` on auxStmt1 with `names` as its character
// parameters and reads its whole result into `rows`.
Status scs_p_NamesQuery(ScrollState* ss, const char* text, const std::vector<std::string>& names,
                        RowBuffer* rows);

// The kind of select-list entry (kSelColumn, kSelExpression, kSelStar,
// kSelTableStar) result column `column` (1-based) of `count` comes from, and
// for a plain column its name as the catalog spells it, unquoted; -1 when
// that cannot be told.
int32_t scs_p_SelectEntryOf(ScrollState* ss, int64_t column, int64_t count, std::string* name);
// Frees the select list the describe hooks kept.
void scs_p_ForgetSelectShape(ScrollState* ss);

// ---- verdicts and downgrade
Status scs_p_KeysetRefusal(const ScrollState* ss);
Status scs_p_NotUpdatable(const ScrollState* ss);
Status scs_p_ChangeCursorType(ScrollState* ss);

// ---- cursor open and select-list expansion
Status scs_p_OpenCursor(ScrollState* ss, const char* sqlText);
// Sets up a mixed or dynamic cursor's seeks, once a keyset size set after
// the open made a keyset cursor mixed (seekColumns 0 until then).
Status scs_p_SeekSetup(ScrollState* ss);
Status scs_p_SelectCol_ColDescComplete(ScrollState* ss);
Status scs_p_SelListAddKeysnXpandWC(ScrollState* ss, darr* raw, bool* changed);
bool scs_p_IsKeyColumn(const ScrollState* ss, const TableDesc* d);

// ---- key columns
Status KS_GetKeyColDescs(ScrollState* ss, darr* tables);
Status KS_GetKeyColDescs_PKeys(ScrollState* ss, darr* tables, int32_t* found);
// The cache key of a table list; name parts are length-prefixed so that
// different lists never share a digest.

// ---- keyset and key SQL
Status KS_Alloc(KeySet** out);
void KS_Close(KeySet* ks);
void KS_Reset(KeySet* ks);
void KS_Free(KeySet** ks);
// Replaces the analysis's text with `fragment` put in at the marker the last
// marking rewrite left.
Status KS_Expand(AnalysedSQL* a, const char* fragment);
Status KS_SelectKeys(AnalysedSQL* a, KeySet* ks);
Status KS_KeysWhere(AnalysedSQL* a, KeySet* ks, int32_t groups,
                    ScrCondition condition = ScrCondition::Filters);
Status KS_OrderBy(AnalysedSQL* a, ScrollState* ss);
Status KS_KeyParamRows(const RowBuffer* src, int32_t first, int32_t groups, int32_t rows, RowBuffer** out,
                       bool addTerminator, bool exactLength, bool dropNullColumns, int32_t* nullCount,
                       int16_t** nullFlags);
Status KS_GetKeySet_KSD(ScrollState* ss);
// Analyses `text` into `a` and logs a failure as the cursor library does.
Status KS_Analyse(ScrollState* ss, AnalysedSQL* a, const char* text, bool parseOnly);

// ---- dynamic and mixed cursors
// Moves the window of keys: FIRST, LAST, NEXT, PRIOR (with an offset n > 0:
// the n keys just before the window, fewer where fewer are there) or
// RELATIVE forward by the offset (>= 0) from the window's first row. A
// window row `edge` (0-based) sought from stands in for the window's last
// row (NEXT) or first row (PRIOR, RELATIVE).
Status KS_RowsetByKeys(ScrollState* ss, uint16_t orientation, int64_t offset, int32_t edge = -1);
// The window's key rows with the sort values that follow the keys, kept
// for seeking; the sort values are then dropped from the key rows.
Status scs_p_SeekBoundaryRows(ScrollState* ss, RowBuffer** out);

// ---- fetches
Status scs_p_FetchKeyset(ScrollState* ss, Rowset* rowset, int64_t target);
Status scs_p_FetchStatic(ScrollState* ss, Rowset* rowset, int64_t target);
Status scs_p_FetchDynamicScroll(ScrollState* ss, int64_t offset, uint16_t orientation, Rowset* rowset);
Status scs_p_FetchMixed(ScrollState* ss, int64_t offset, uint16_t orientation, Rowset* rowset);
// Fills the static snapshot from the open result below (and closes that
// result unless the statement kind or lock concurrency needs it open).
Status scs_p_FillSnapshot(ScrollState* ss);
// Fills a static cursor's snapshot and, where it compares values, the
// values compared: at the open, right after its keys. A lock cursor's rows
// are locked at the first fetch.
Status scs_p_FillStatic(ScrollState* ss);
// Sends the kept parameter rows (a copy) and descriptions to a statement below.
Status scs_p_ResendParams(ScrollState* ss, AgentHandle stmt);
