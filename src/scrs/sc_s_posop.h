// Positioned operations of the emulated cursors and the row locks of lock
// concurrency (the cursor library's internals; under the statement's
// connection lock).
#pragma once
#include <cstdint>
#include <vector>

#include "scrs/sc_s.h"

struct ColumnDesc;
struct ParamDesc;

// Runs operation `op` (2 update, 3 delete, 4 insert; 1 is refused with 43,
// others do nothing) on rowset row `row` (1-based, -2 every row). Takes over
// `rows` and `columns` whatever happens. On success, and for the partial
// results 91 and 92, *statusOut is a new array of *countOut row statuses
// that the caller frees.
Status scs_p_PosOp(AgentStmtRecord* s, int64_t row, uint16_t op, int16_t** statusOut, int32_t* countOut,
                   RowBuffer* rows, uint16_t* columns);
// Describes the result below once (resultColumns).
Status scs_p_DescribeResult(ScrollState* ss);
// Result column n (1-based); 17 outside the result.
Status scs_p_ResultColumn(ScrollState* ss, uint16_t n, const ColumnDesc** out);
void scs_p_ParamDescFromCol(const ColumnDesc* d, ParamDesc* out);
// What locking rows left behind: the key rows that are not locked, and
// whether the database ended the transaction meanwhile (a lock time-out or
// deadlock that rolls back, a lost connection): then no lock of the cursor
// is held any more.
struct LockOutcome {
    std::vector<int64_t> unlocked;
    bool transactionEnded = false;
};
// Locks key rows first..first+count-1 by updating each key to itself. A row
// that cannot be locked goes to out->unlocked, and the records of its
// failure go to the statement, tied to its row of the rowset that starts at
// key row rowsetFirst; records of a row outside that rowset are dropped (the
// row is locked again when it is fetched) unless the transaction ended. The
// rows after an ended transaction are not tried. Fails only when the locking
// statement cannot be built.
Status scs_p_LockRows(ScrollState* ss, int64_t first, int64_t count, int64_t rowsetFirst, LockOutcome* out);
// Values concurrency: `a` becomes `text` with the table's columns as its
// select list.
Status scs_p_BuildValuesSelect(ScrollState* ss, const char* text, AnalysedSQL* a);
// The key row of result row `row` (absolute; window-relative for mixed and
// dynamic cursors): row *local of the resident keys when they hold it,
// otherwise, for keys spilled to disk, row 0 of `one`, read alone from the
// cache files, which keep every key row as the resident ones do. The
// resident keys stay as they are, so a bookmark far from the rowset costs
// one key, not a window. *keys is ks->keyRows or `one`.
Status scs_p_KeyRow(KeySet* ks, int64_t row, RowBuffer* one, RowBuffer** keys, int32_t* local);
// Reads the comparison values of key rows first..first+count-1 into keyRows.
Status scs_p_GetOptConcColVals(ScrollState* ss, int64_t first, int32_t count);
// Static cursor under values concurrency: reads again, by key, the compared
// values of the n result rows (0-based) this cursor just updated, into the
// resident comparison rows, through to a values cache that spilled to disk,
// and (copied rows) into the rows laid over the snapshot.
Status scs_p_RefreshStaticValues(ScrollState* ss, const int64_t* rows, int32_t n);
// Static cursor under values concurrency: makes the comparison row of
// result row `row` (0-based) resident, from the values cache or (copied
// rows) from the snapshot with the cursor's own writes laid over it.
Status scs_p_StaticCompareRow(ScrollState* ss, int64_t row);
// Values concurrency: reads again the compared values of key row `key`
// (absolute) into `fresh`, which holds no row when the row is gone.
Status scs_p_ReadValuesByKey(ScrollState* ss, int64_t key, RowBuffer* fresh);
// Static cursor under values concurrency: `fresh` (one row of the compared
// values) is what result row `row` (0-based) holds after this cursor wrote
// it, in the resident comparison rows, through to a values cache that
// spilled to disk, and (copied rows) in the rows laid over the snapshot.
Status scs_p_KeepStaticValues(ScrollState* ss, int64_t row, RowBuffer* fresh);
// Whether the connection below commits each statement as it ends.
bool scs_p_AutocommitOn(const ScrollState* ss);
// Forgets the copied rows' own writes (a new result, or the statement goes).
void scs_p_DropOwnRows(ScrollState* ss);
// Reads again the rows named by n bookmarks, with the cursor's SELECT
// restricted to their keys: *rowsetOut is a new rowset with the rows in the
// order of the bookmarks; statuses (n entries) are 0, or 1 for a row gone.
Status scs_p_BulkRefresh(ScrollState* ss, const uint32_t* bookmarks, uint16_t n, int16_t* statuses,
                         Rowset** rowsetOut);
// Update (5), delete (6) or fetch (7) of the rows named by n bookmarks
// (absolute row numbers); takes over `rows` and `columns`. A fetch hands out
// the new rowset in *rowsetOut.
Status scs_p_BulkOp(AgentStmtRecord* s, uint16_t op, const uint32_t* bookmarks, uint16_t n, RowBuffer* rows,
                    uint16_t* columns, int16_t** statusOut, uint16_t* rowsDone, Rowset** rowsetOut);
