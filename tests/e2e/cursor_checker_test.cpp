// A randomized checker of the cursor library: from a seed it draws a
// table, a query, a cursor and a run of steps (fetches in every direction,
// SQLSetPos on the rowset's rows, another connection's writes, positioned
// writes through a forward-only cursor, commits and rollbacks), and after
// every step compares the rowset (values and row statuses) with what the
// model in cursor_model.h allows that cursor to show, and the whole table,
// read by a third connection, with what was written. A difference fails
// with the seed, the step and the steps before it.
//
// TARVEX_CURSOR_SEED=N replays seed N alone (N,M,... those seeds); TARVEX_CURSOR_SEEDS=COUNT runs
// COUNT seeds from TARVEX_CURSOR_FIRST (default 100000) instead of the fixed
// ones, for at most TARVEX_CURSOR_SECONDS (default 600) per place
// (`make soak-cursors`); TARVEX_CURSOR_DRAWS=1 prints what each seed drew
// (2: and every step it took).
// Seeds take every width of their type, up to 18446744073709551615.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cursor_model.h"
#include "fixtures/derby_place.h"
#include "fixtures/watchdog.h"

namespace {

using cursor_model::Column;
using cursor_model::Key;
using cursor_model::Rand;
using cursor_model::Row;
using cursor_model::Table;
using cursor_model::Type;
using cursor_model::Value;
using fixture::P;

// Seeds below this draw as the checker first did (static and keyset
// cursors over ordered queries), so the seeds kept below replay what they
// found; from it on the draws take in dynamic, mixed and forward-only
// cursors (the last with FOR UPDATE and WHERE CURRENT OF), row-version
// concurrency, queries without ORDER BY, a GENERATED ALWAYS column, and
// what a commit or rollback leaves of the cursor.
constexpr uint64_t kWideFrom = 100000;
// Seeds from this one draw as the wider ones do and besides take steps in
// which another connection holds a row while the cursor opens and fetches;
// half of them read past other connections' locks (read uncommitted), so
// that only the locks a lock cursor takes itself wait.
constexpr uint64_t kHeldFrom = 200000;
// Seeds from this one draw as the held ones do and besides take scrollable
// cursors over queries that say FOR UPDATE, tables of up to 240 rows (so
// that rowsets of 100 fill and scroll past each other), mixed cursors with
// rowsets and keysets of 7 and 100, and rows added through rowsets of 100.
constexpr uint64_t kBigFrom = 300000;
// Seeds from this one draw as the big ones do and besides order a static or
// keyset cursor's query by a column that is not the key (V, then ID).
constexpr uint64_t kByValueFrom = 400000;
// Seeds from this one draw as the by-value ones do and besides take
// forward-only cursors more often, with rowsets of 2 to 7 or 30 rows, bound
// row-wise or column-wise.
constexpr uint64_t kForwardRowsetsFrom = 500000;
// Seeds from this one draw as the forward-rowset ones do and besides leave
// columns out of the rows they write, row by row (SQL_COLUMN_IGNORE with junk
// in the buffer: an updated row keeps what the table holds, an added one
// takes the column's default), and draw SetPos updates and deletes right
// after a bulk operation, which must be refused (24000) and write nothing.
constexpr uint64_t kApiFrom = 600000;
// Seeds from this one draw as the API ones do and besides draw the rest of
// what the cursor calls take (every seed found before kept drawing as it was
// found, see kDrawsAsFound):
// - SQLSetPos's lock argument: SQL_LOCK_EXCLUSIVE, SQL_LOCK_UNLOCK and a value
//   ODBC does not define, refused as SQLGetInfo(SQL_LOCK_TYPES) says, the
//   call doing nothing;
// - SQLSetPos SQL_POSITION (then WHERE CURRENT OF that row), REFRESH of the
//   whole rowset with an operation array, SQL_ADD of the whole rowset;
// - values at execution (SQL_DATA_AT_EXEC and SQL_LEN_DATA_AT_EXEC) in
//   SetPos UPDATE and ADD and bulk ADD and UPDATE_BY_BOOKMARK, sent in pieces
//   through SQLParamData/SQLPutData (NULL too), now and then cancelled with
//   SQLCancel, which writes nothing; SQL_NTS as a text column's length;
// - bookmarks fixed (SQL_UB_ON, SQL_C_BOOKMARK) and variable in buffers of 8
//   and 16 bytes, on every scrollable type: where SQLGetInfo claims no
//   bookmarks for the type they may be refused (the run goes on without),
//   where it claims them they must work (a fetch by bookmark lands on the
//   marked row; a mixed cursor may instead open as a whole keyset, saying
//   01S02);
// - REFRESH, POSITION and WHERE CURRENT OF right after a bulk operation
//   (writes refused; a refresh refused or reading the rowset fetched before);
// - closing the cursor (SQLCloseCursor or SQLFreeStmt SQL_CLOSE) and opening
//   it again on the same handle, its bindings kept;
// - a step taken from another thread (the statement used from two threads
//   in turn);
// - a SetPos write right after a fetch that failed when another
//   connection's lock ended the transaction: refused.
// Drawn since earlier ranges: NULL and SQL_COLUMN_IGNORE per row and column,
// rowsets of 1, several and 100, row-wise and column-wise, operation arrays
// in SQLSetPos and bulk ADD, every concurrency and cursor type, queries with
// and without FOR UPDATE, every operation right after a bulk one, rows whose
// fetch failed followed by writes, COMMIT and ROLLBACK then an open again,
// two threads each on connections of its own.
//
// What the checker does not draw, and why:
// - NEXT, PRIOR and RELATIVE right after a bulk operation: ODBC leaves the
//   position they count from undefined, so no answer is wrong (the checker
//   fetches ABSOLUTE there);
// - a row operation array in UPDATE/DELETE_BY_BOOKMARK: DB2 CLI ignores no
//   row of a bulk operation, so the rows left out stay out of the array;
// - bookmarks in buffers shorter than 8 bytes (cut with 01004, so they name
//   no row the checker could fetch by) and bound without an indicator;
// - SQL_ATTR_ROW_BIND_OFFSET_PTR and rowset sizes changed between a fetch
//   and the SetPos after it: bindings stay as the open set them (drawn
//   from kMoreFrom on);
// - text bound without a length/indicator buffer (a NULL could not come
//   back: 22002 ends the fetch), and C types other than text and binary
//   (the typed conversions have suites of their own);
// - a statement called from two threads at the same time: ODBC serialises
//   calls on one handle, and the Driver Manager holds the handle's lock, so
//   "in turn" is all an application can do.
constexpr uint64_t kEveryFrom = 700000;
// Seeds from this one draw as the kEveryFrom ones do and besides open the
// cursor's query through SQLPrepare and SQLExecute (most runs), with:
// - the prepared query run again on its handle after SQLCloseCursor or
//   SQLFreeStmt(SQL_CLOSE), now and then prepared again first;
// - ID's lower bound, where the query has one, sent as a parameter, its
//   value changed between runs;
// - the keyset size and rowset size set to other values before the prepare
//   and to the drawn ones between SQLPrepare and SQLExecute, and the keyset
//   size changed (whole keyset to mixed and back) between runs: the cursor
//   follows the values it has at the execute, or says 01S02 and reads back
//   what it took;
// - cursor type, concurrency, bookmarks or sensitivity changed after the
//   prepare: the Driver Manager refuses them (HY011), or, were one taken,
//   it must read back and set back as written;
// - now and then a table of about 2,400 rows scrolled by rowsets of 100.
// Not drawn: SQL_ATTR_SIMULATE_CURSOR (the cursor library keeps it and
// reads it nowhere), rowset sizes changed between runs (the buffers are
// bound for the open's rowset), prepared forward-only runs (they name
// their cursor for WHERE CURRENT OF and draw queries of their own), and
// tables of 10,000 rows or more (loading and reading the whole table after
// every step would take minutes a seed). All but the last are drawn from
// kMoreFrom on.
constexpr uint64_t kPreparedFrom = 800000;
// Seeds from this one draw as the prepared ones do and besides:
// - SQL_ATTR_ROW_ARRAY_SIZE changed, larger or smaller, between a fetch and
//   the SQLSetPos or SQLBulkOperations after it, then set back before the
//   next fetch: SetPos row numbers and row 0 name the rowset the last fetch
//   gave (a row past it, which the new size would reach, is refused with
//   HY107 and nothing written; rows the fetch gave are all written by row 0
//   even where the new size is smaller), the status array stays that
//   fetch's past its rows, and a bulk ADD adds as many rows as the new size;
// - SQL_ATTR_ROW_BIND_OFFSET_PTR set (row-wise and column-wise), its value
//   moved between two copies of the buffers before any step: a fetch or
//   refresh writes at the offset in force at its call, a write reads there;
// - rowset sizes changed between runs of a prepared query, the buffers bound
//   again for the new size;
// - prepared forward-only runs: a named FOR UPDATE cursor (or not) run
//   again after SQLCloseCursor, WHERE CURRENT OF through it, now and then
//   with another rowset size;
// - SQL_ATTR_SIMULATE_CURSOR set to each value before the open: it reads
//   back as written and nothing else changes.
// Not drawn: rowset sizes changed between two fetches of one run (drawn
// from kResizedFrom on); SetPos
// SQL_ADD under a changed size (ODBC 2's add names no rowset of its own);
// a bind offset that is not a whole copy of the buffers (a value would
// straddle two rows); tables of 10,000 rows or more (see above).
constexpr uint64_t kMoreFrom = 5000000;
// Seeds from this one draw as the kMoreFrom ones do and besides, right after
// a fetch (or SQLSetPos SQL_POSITION on a row of the rowset it gave), read a
// column unbound for the call with SQLGetData: the value the fetch put in
// its buffer, whole, then SQL_NO_DATA; bound again as it was, the run goes
// on. On forward-only cursors with rowsets of one row; on scrollable ones
// on the fetch's current row or a row SQL_POSITION picks.
// Not drawn: SQLGetData after a write, a refresh or a bulk operation (what
// the rowset holds for a row the cursor wrote is not the model's to say),
// on forward-only rowsets of several rows (no row is current in them), on
// rows a fetch showed in error, deleted or with a warning, of the bookmark
// column, in pieces or into C types other than text and binary (the fetch
// suites read those).
constexpr uint64_t kGetDataFrom = 7000000;
// Seeds from this one draw as the kGetDataFrom ones do and besides give the
// scrollable cursor's select list labels (`D AS C, C AS D`, `TS AS L3`): the
// columns other than the keys and V take the names of one another (rotated,
// two of them swapped), or names of their own. A write still reaches the
// column a result column comes from, and the table read back shows it; a
// shape the cursor cannot write opens as static read-only with 01S02.
// Tables without a key (drawn since the first seeds) open that way too: no
// unique key tells their rows apart.
// Not drawn: labels on the key columns and on V (ORDER BY names them, and a
// label there would order by another column than the model's); labels on
// forward-only queries (their WHERE CURRENT OF writes name the columns
// themselves).
constexpr uint64_t kLabelsFrom = 8000000;
// Seeds from this one draw as the labels ones do and besides:
// - tables without a key holding duplicate rows (two or three identical
//   copies of some rows from the start, and copies another connection
//   inserts): every scrollable cursor opens as static read-only with 01S02,
//   or, opened for writing, refuses with 01001 a write that would change more
//   than one row; every copy shows; a forward-only cursor's WHERE CURRENT OF
//   changes the one copy it stands on, and the table read back proves that
//   no write changed more rows or another row than the one aimed at;
// - another connection's committed write of a row of the rowset right
//   between the fetch and the cursor's write of that row (an update that
//   changes the row's values or keeps them, a delete, the row deleted and
//   inserted again with the same values, or a copy of it inserted), the
//   cursor's write then a SetPos of the row or of the rowset, a bulk
//   operation by bookmark or WHERE CURRENT OF, under every concurrency and
//   cursor type: a lock cursor holds the row, so the other write waits and
//   fails on the lock (40XL1 under the test database's lock time-out of a
//   second) and the cursor's write goes through; a values or row-version
//   cursor refuses a row changed since it was shown (SQL_ROW_ERROR, or
//   SQL_ROW_DELETED for a row gone, and 01001) and overwrites nothing.
// Not drawn: a copy inserted into a table with a key (the key refuses it;
//   the row deleted and inserted again stands for it), the other write
//   between the fetch and a SetPos ADD (an added row names no shown row),
//   rows of a keyless table the cursor writes through SetPos after opening
//   for writing (the driver opens every such cursor read-only, so the
//   model's answer for them, 01001 for a row with copies, is never reached
//   today), a dynamic or mixed cursor over a view meeting copies inserted
//   after the open (the draws ask for it, over views of keyless tables, but
//   the driver opens every dynamic or mixed cursor over a view static, as
//   the view's rows at the open cannot vouch for copies made later: the
//   seeks of a window across copies are never reached; CursorsOverAView
//   shows each type's passes; keyset cursors over such views are drawn and
//   meet the copies), and the race inside one call (the concurrent checker,
//   CursorRace, runs real threads for it). Among those: another connection's
//   commit between the cursor's own write of a row and the read of the
//   values that write left (under autocommit), and between the read that
//   compares a row (long values, trailing blanks) and its write. Both
//   happen inside one SQLSetPos or SQLBulkOperations, and this checker
//   takes its steps one at a time, between calls; only another thread
//   already waiting for the row's lock lands there, and only a pause inside
//   the database puts it there on every run. CursorRace writes its rows
//   twice between fetches and so reaches the first by chance;
//   CommitAfterOwnWrite puts it there with a trigger holding the write,
//   ChangeBeforeWrite reaches the second with a read lock holding it back.
constexpr uint64_t kRacedFrom = 9000000;
// Seeds from this one draw as the raced ones do and besides change the
// rowset size between two fetches:
// - on forward-only cursors, before any of their fetches, from one row to past a
//   read-ahead block (a forward-only cursor no positioned write can name
//   reads blocks of up to 60 rows ahead of the application, fewer for wide
//   rows; sizes of 55 to 70 cross them): their queries say FOR UPDATE less
//   often, mostly order by ID, and name their cursor only after the first
//   fetch or never, so that single-row fetches read a block ahead and larger
//   rowsets follow them. The fetches are SQLFetch and SQLFetchScroll NEXT
//   (SQL_ATTR_ROW_ARRAY_SIZE) or, in runs of their own, SQLExtendedFetch NEXT
//   (SQL_ROWSET_SIZE). The buffers and the status array are bound for the
//   largest size, and what lies past the rowset stays as the checker left it
//   (status entries past the largest size too). Every row of the result
//   comes out once, SQL_ROW_SUCCESS, in ID order where the query has one; at
//   the end of a run the rest of the result is fetched, so a row skipped
//   anywhere shows. Right after such a rowset: a positioned write (refused
//   after several rows, on the row otherwise) or SQLSetPos, which a
//   forward-only cursor cannot take (it claims no SetPos operation in
//   SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1 and cannot be positioned in its
//   rowset): every operation on every row is refused (HY109; HY107 past the
//   rowset; 24000 with no rowset), writes nothing, and the fetches go on
//   where they were. Tables of 61 to 180 rows come more often.
// - on static and keyset cursors, right before a fetch in any direction, to
//   any size the buffers hold: NEXT moves by the size of the fetch before,
//   the other directions count by the new one (ODBC's cursor positioning
//   rules); after a fetch that failed the size goes back to the last one.
// Not drawn: sizes changed between fetches of dynamic and mixed cursors
// (the model seeks their rowsets by key, and a mixed cursor refuses a
// rowset larger than its keyset); SQLExtendedFetch and SQLFetch or
// SQLFetchScroll on one open cursor (ODBC forbids mixing them); bookmarks on
// forward-only cursors (the driver claims none for them: a rowset of several
// rows fails every row with HYC00, ReadAheadRowsets shows it answers the same
// after a read-ahead); the driver loaded without the Driver Manager (every
// place of the checker goes through it; ReadAheadRowsets changes forward-only
// rowset sizes loaded directly); a fetch block set by the connection (FBS).
constexpr uint64_t kResizedFrom = 10000000;
// The largest rowset size kResizedFrom's forward-only runs draw: past the
// largest read-ahead block.
constexpr SQLULEN kMaxForwardRowset = 70;
// Status array entries past the largest rowset that no fetch may write.
constexpr size_t kStatusGuard = 4;
// Seeds above kMoreFrom found before its draws came, kept drawing as they
// did when found.
constexpr uint64_t kFoundBeforeMore[] = {4000000000001ull};
// Seeds found by earlier checkers above kEveryFrom, kept drawing as they did
// on the day they were found (the draws have changed since: neither now
// reaches the fetch that found it). Both are mixed rowver cursors, rowset
// 100, fetching ABSOLUTE from the end: ...152 was the fault 710807 shows in
// kRegressions; ...096, a move back past the last window's first row after
// another connection deleted a row of that window, was a limit of the model
// (see Sought).
constexpr uint64_t kDrawsAsFound[] = {18446744073709000096ull, 18446744073709000152ull};

// Seeds every run checks, in each place.
constexpr uint64_t kSeeds[] = {
    3, 4, 5, 7, 10, 11, 12, 13, 17, 19, 20, 21, 22, 24, 25, 27, 28, 29, 30, 32, 33, 36, 38, 42, 45, 46, 47,
    51, 52, 100,
    // dynamic; mixed; static and keyset without ORDER BY; forward-only with WHERE CURRENT OF
    100009, 100013, 100075, 100181, 100028, 100148, 100204, 100236, 100051, 100097, 100041, 100052, 100011,
    100110,
    // another connection holding a row while the cursor opens and fetches
    200001, 200005, 200009, 200011, 200013, 200022,
    // rowsets of 100 over tables of more rows (keyset row versions, mixed lock, static lock); a keyset
    // lock cursor asked over a query that says FOR UPDATE
    300117, 300175, 300186, 300128,
    // forward-only rowsets of several rows, positioned writes after them refused
    500003, 500016, 500047, 500059,
    // lock types, SQL_POSITION, values at execution, fixed bookmarks and bookmarks on dynamic cursors,
    // close and reopen, steps from another thread, writes right after a failed fetch
    700001, 700002, 700003, 700004, 700005, 700006, 700007, 700008,
    // another connection's write between the fetch and the cursor's write (keyset values, keyset rowver by
    // bookmark, a lock cursor's row the other write waits for); keyless tables holding identical rows
    // (forward-only WHERE CURRENT OF on one copy; static read-only over copies another connection adds)
    9000010, 9000047, 9200047, 9000073, 9200016, 9200023,
    // forward-only rowset sizes changed between fetches (SQLFetch and SQLFetchScroll after single-row
    // fetches that read ahead: the first three lost the rows read ahead before that was mended;
    // SQLExtendedFetch with SetPos refused)
    10000002, 10000010, 10000029, 10000016};
// Seeds two threads run at once, each on connections of its own.
constexpr uint64_t kThreadSeeds[2][6] = {{53, 54, 55, 56, 58, 59}, {60, 61, 62, 63, 64, 66}};

// A seed that found a fault, with the fault it shows.
struct Fault {
    uint64_t seed;
    const char* fault;
};

// Seeds that found faults since mended.
constexpr Fault kRegressions[] = {
    {40, "ABSOLUTE -10 over 8 rows with rowsets of 100 gave one row, not the first rowset"},
    {50, "RELATIVE -7 back past the first row with rowsets of 100 gave SQL_NO_DATA, not the first rowset"},
    {88, "ABSOLUTE -3 over a one-row result with rowsets of 3 gave SQL_NO_DATA, not the first rowset"},
    {1, "RELATIVE -1 from the first rowset gave the first rowset again, not SQL_NO_DATA before the start"},
    {132, "a fetch by bookmark before the first row left the cursor where it was, so NEXT gave SQL_NO_DATA"},
    {2, "a cursor over a synonym fails to open with HY000"},
    {6, "a keyset cursor over a synonym opens as static read-only without 01S02"},
    {57,
     "a keyset cursor over a table with a BLOB column fails the fetch (HY000) once a row of it is deleted"},
    {70, "the same with a CLOB column and a row deleted by another connection"},
    {99, "ABSOLUTE past the end, then NEXT, gives rows instead of SQL_NO_DATA"},
    {229, "RELATIVE 0 as the first fetch gives a rowset instead of SQL_NO_DATA before the start"},
    {9, "SQLSetPos(0) with SQL_ROW_IGNORE for the rows past a short rowset fails with HY109"},
    {100002,
     "a dynamic cursor refused RELATIVE 1 from before the start with HY106 though it claims RELATIVE"},
    {100128,
     "a mixed cursor refused RELATIVE 2 as its first fetch with HY106; after LAST gave a short rowset, "
     "SetPos UPDATE of its row 2 gave HY107 from a row count kept since an earlier rowset"},
    {100048, "a dynamic cursor's PRIOR from before the start gave rows instead of SQL_NO_DATA"},
    {100133, "a mixed cursor's PRIOR from before the start gave rows instead of SQL_NO_DATA"},
    {100010, "a dynamic cursor's RELATIVE -3 from its first rowset gave rows instead of SQL_NO_DATA"},
    {100025, "a mixed cursor's RELATIVE -6 from row 6 with rowsets of 2 gave rows instead of SQL_NO_DATA"},
    {100126, "a dynamic cursor refused RELATIVE from after the end with HY106"},
    {100045, "a dynamic cursor's PRIOR cut to the first rowset came without 01S06"},
    {100062, "a mixed cursor's ABSOLUTE to a short last rowset marked the row past the end SQL_ROW_ERROR"},
    {100042,
     "a dynamic cursor's SetPos REFRESH of row 2 after SetPos DELETE of row 1 showed the row after it; "
     "RELATIVE 6 counted from the rowset's last row when its first was gone"},
    {31,
     "keyset lock: a row the cursor's own key change took out of the query's condition shows DELETED, "
     "which the model refused"},
    {131,
     "SetPos(0) UPDATE refused whole (HY109): the model took a row still SQL_ROW_UPDATED from the fetch "
     "for a row written"},
    {145,
     "SQLBulkOperations DELETE_BY_BOOKMARK refuses a fetched row's bookmark with HY111; after a bulk ADD an "
     "UPDATE_BY_BOOKMARK wrote rows though the cursor's position was unknown"},
    {133, "a static VALUES cursor refuses SetPos UPDATE of a row nobody changed (01001)"},
    {26, "a static VALUES cursor refuses SetPos(0) UPDATE of a row nobody changed since the fetch (01001)"},
    {39,
     "static values, composite key: the fetch that shows the rows the cursor added puts another row in a "
     "slot"},
    {141, "a static VALUES cursor refuses SetPos DELETE of a row (01001)"},
    {190, "a static VALUES cursor over a synonym refuses SetPos(0) UPDATE of a row (01001)"},
    {220, "a static VALUES cursor refuses SetPos DELETE of a row (01001)"},
    {262, "static lock: after other connections' key changes PRIOR shows another row than the slot's key"},
    {270, "a static VALUES cursor, composite key, refuses SetPos(0) DELETE (01001)"},
    {295, "a static VALUES cursor refuses SetPos(0) DELETE (01001)"},
    {43, "after the cursor's own key change a keyset fetch shows the row as deleted"},
    {77, "keyset VALUES, composite key: SetPos(0) UPDATE reports 'More than one row updated' for a row"},
    {320,
     "8-bit, network: a bulk DELETE_BY_BOOKMARK right after a bulk ADD deleted the row whose bookmark "
     "the buffer held instead of refusing it (a bulk ADD leaves the position unknown)"},
    {350, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {353, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {358,
     "8-bit, network: static lock: a bulk DELETE_BY_BOOKMARK right after a bulk ADD deleted rows instead "
     "of refusing them"},
    {461, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {473,
     "8-bit, network: static lock: a row another connection deleted before the first fetch puts another row "
     "in its slot"},
    {516, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {562,
     "8-bit, network: static values: SetPos UPDATE overwrites a row another connection changed before the "
     "first fetch"},
    {570,
     "8-bit, network: static values: a bulk UPDATE_BY_BOOKMARK right after a bulk ADD wrote rows instead "
     "of refusing them"},
    {596, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {100550, "8-bit, network: static values: SetPos write of a row nobody changed refused with 01001"},
    {100576,
     "8-bit, network: keyset values: a bulk DELETE_BY_BOOKMARK right after a bulk ADD deleted a row "
     "instead of refusing it"},
    {100590, "8-bit, network: static rowver: SetPos write of a row nobody changed refused with 01001"},
    {100035,
     "a static lock PRIOR cut to the first rowset that meets a row it cannot lock gave the row's error "
     "without 01S06"},
    {100008,
     "a mixed cursor's NEXT, after its own deletes took the rowset's rows, counted from the window's first "
     "key, so it skipped the row after the rowset"},
    {100158, "the same after the cursor's own SetPos DELETE of the rowset"},
    {100194,
     "the same after another connection deleted the rowset's last row and changed the key of one before it"},
    {100357, "mixed values: the same NEXT gave 2 rows where 1 was left"},
    {100366, "mixed rowver: the same NEXT answered SQL_NO_DATA where a row was left"},
    {100453, "mixed rowver: the same NEXT showed another key's row in rowset row 1"},
    {200018,
     "mixed lock: after a lock wait ended the transaction and the cursor opened again, the same NEXT showed "
     "another row than the slot's key"},
    {100507,
     "dynamic: NEXT from before the start over an empty result left the cursor before the start, so the "
     "next NEXT gave a row another connection added instead of SQL_NO_DATA"},
    {100726,
     "keyset and dynamic values: a SetPos UPDATE of the rowset that met another connection's change in one "
     "row and wrote the others took that row's values as they now stood, so its next write overwrote the "
     "change"},
    {100652,
     "mixed values: SetPos REFRESH of a short last rowset right after the cursor's own key change took a "
     "row out of the query's condition answered SQL_ROW_NOROW for it (the refresh sought the rowset again)"},
    {200051,
     "8-bit, network: mixed lock: SetPos REFRESH of a short last rowset whose row another connection "
     "deleted showed the row added after it instead of the row deleted"},
    {100712,
     "mixed rowver: NEXT after the cursor's own SetPos DELETE of the rowset's second row showed another "
     "key's row in rowset row 1 (the NEXT counted from the window's first key)"},
    {100883,
     "static lock, bookmarks: the checker handed back the bookmark of a row whose fetch ended in error (a "
     "row another connection deleted), which no fetch had written; the driver rightly refused it"},
    {100020,
     "network: WHERE CURRENT OF the name a forward-only FOR UPDATE cursor was given by the database failed "
     "XJ114 once a statement that had run an earlier positioned write closed a result (after earlier seeds "
     "on the same connections; alone it passes)"},
    {700136,
     "static rowver, bookmarks: SQLSetPos(0, SQL_REFRESH) failed 24000 and marked every row SQL_ROW_ERROR "
     "(a SetPos of row 0 was taken for standing on no rowset when the bookmarks were read)"},
    {700149, "the same on a mixed cursor that opened as static read-only over a query that says FOR UPDATE"},
    {4000000000001,
     "keyset rowver: SQLSetPos REFRESH right after a bulk UPDATE_BY_BOOKMARK answered SQL_SUCCESS with the "
     "row as the fetch before had shown it; then a bulk ADD asked SQLParamData for a value at execution of "
     "a row its operation array leaves out"},
    {710025,
     "SetPos UPDATE of the rowset asked SQLParamData for a value at execution of a row its operation array "
     "marks SQL_ROW_IGNORE (the indicator left from an earlier SetPos ADD of that row)"},
    {700019,
     "mixed lock, fixed bookmarks: every fetch that reaches rows failed HYC00 though SQLGetInfo claims "
     "SQL_CA1_BOOKMARK for keyset cursors (now the whole keyset, 01S02)"},
    {710407,
     "static lock, no ORDER BY: a row the fetch could not lock (another connection deleted it) shows "
     "SQL_ROW_ERROR and no values; the model took it for the row it had placed there (a model limit)"},
    {710279,
     "static lock, bookmarks: SetPos REFRESH right after a bulk DELETE_BY_BOOKMARK left the bookmark column "
     "as the application filled it for the bulk call, which the model took for a changed bookmark (a model "
     "limit)"},
    {710861,
     "static values: after the cursor's own SetPos UPDATE gave a row a key outside the query's WHERE, SetPos "
     "DELETE of the rowset refused that row (01001): its values were read back through the query's "
     "condition"},
    {730275,
     "dynamic: after a SetPos UPDATE whose values at execution were cancelled and a refused ABSOLUTE, the "
     "checker wanted the next SetPos write refused as after a bulk operation (a cancelled write keeps the "
     "position)"},
    {740275,
     "mixed: LAST over an empty result, another connection's insert, NEXT gave the row where the model "
     "stood after the end (row 1 of an empty result may be either end)"},
    {750101, "dynamic: the same with PRIOR from after the end of an emptied result, then NEXT gave no row"},
    {770085, "dynamic: the same after a second PRIOR over the empty result"},
    {730484,
     "keyset rowver: a bulk UPDATE_BY_BOOKMARK wrote NULL for a value sent at execution as one empty piece "
     "(SQL_DATA_AT_EXEC)"},
    {730482,
     "keyset values: SQLSetPos(0, SQL_ADD) marked the row its operation array left out as no row, so "
     "SetPos POSITION of it failed HY109"},
    {740266, "static: the same, and SetPos(0, SQL_REFRESH) after it failed HY109"},
    {710859,
     "static rowver (served as values): SetPos UPDATE of the rowset wrote row 7's NULL \"Mixed v\" into BL "
     "and left \"Mixed v\" as it was: row 5, refused as changed by another connection, left the text built "
     "for its columns unprepared, and row 7 (row 4's columns) was prepared with that text for its compared "
     "NULLs"},
    {731091,
     "keyset values, rowset 100: after the cursor's own SetPos UPDATE gave a row a key outside the query's "
     "WHERE, the next fetches showed it SQL_ROW_DELETED and SetPos DELETE of the rowset was refused whole "
     "(HY109); the model took only rows it knew unwritable for a reason to refuse the whole call (a model "
     "limit)"},
    {710807,
     "mixed rowver, keyset 101, rowset 100: ABSOLUTE -48 after the cursor's own SetPos DELETE of a row of "
     "its last window gave 47 rows: the move within the last rowset was sought in the rows as they are "
     "now from an offset counted in the window, the deleted row's place included"},
    {741026,
     "Unicode, network: keyset values: a bulk UPDATE_BY_BOOKMARK of rows with different column sets failed "
     "row 6 with 07000 (a parameter left unset): it ran the SET list of a row refused before it (the fault "
     "of 710859, mended with it)"},
    {721644,
     "Unicode, embedded: static rowver (served as values): SetPos DELETE of a row the cursor's own update "
     "gave a key outside the query's WHERE was refused with 01001 (the fault of 710861, mended with it)"},
    {732900,
     "keyset values: SetPos REFRESH of a row the cursor's own SetPos DELETE took, after a SetPos ADD had "
     "left a column out and sent one at execution, showed it DELETED with those indicators left in the "
     "buffers; the checker read one as a length and the run ended in an exception (a checker limit: a "
     "deleted row's buffers are not the driver's to fill)"},
    {723949,
     "Unicode, embedded: dynamic values, rowset 7: another connection changed row 1 after the fetch; SetPos "
     "REFRESH of row 2 read the compared values of the whole rowset again, so SetPos UPDATE of the rowset "
     "wrote row 1 (only BL, NULL as it was) instead of refusing it as changed"},
    // Prepared runs (kPreparedFrom on):
    {800052,
     "mixed read-only, prepared with a whole keyset and given its keyset size after the prepare: its seeks "
     "were never set up, so ABSOLUTE 14 showed row 16"},
    {800377,
     "mixed read-only over a synonym, WHERE ID >= ?: after WHERE CURRENT OF on its row, SQLCloseCursor and "
     "SQLExecute with a new value, NEXT failed 07000 (a parameter uninitialized): the new execution kept "
     "the previous one's seek state"},
    {830106,
     "mixed read-only over a view, rowset and keyset 100: prepared once, run again, FIRST failed 07000"},
    {810316, "8-bit, embedded: the same as 800377"},
    {820323, "Unicode, network: the same as 800377"},
    {855415,
     "mixed read-only over a view, prepared: after a NEXT, run again without a fetch, then run again with "
     "a whole keyset, whose open failed 07002: the key read used the last seek's predicate"},
    {1300261,
     "mixed read-only over a view, keyset 102 holding the whole result, rowset 100: after LAST and another "
     "connection's DELETE, ABSOLUTE -1 gave SQL_NO_DATA: the offset counted in the window went to the rows "
     "as they are now"},
    {1150928,
     "mixed over a view ORDER BY ID DESC, keyset and rowset 100: after LAST and another connection's "
     "INSERT into the window, ABSOLUTE -108 counted in the window and read the rows as they are now (a "
     "limit of the model, which counted and read in one view)"},
    // A rowset size set between a fetch and the SetPos after it (kMoreFrom on):
    // SetPos took the new size for the rowset the fetch gave.
    {5000011, "rowset 100, size set to 32: SetPos DELETE of row 61 refused with HY107"},
    {5000028,
     "rowset 1, size set to 8: SetPos POSITION of row 8, past the fetched rowset, answered SQL_SUCCESS"},
    {5000004, "rowset 1, size set to 4: SetPos UPDATE of row 4 refused with HY109 rather than HY107"},
    {5000163,
     "keyset, rowset 2, size set to 8: SetPos REFRESH of row 2 read the rowset as a fetch of 8 rows, so "
     "the next NEXT moved by 8"},
    {5000886,
     "Unicode, embedded: rowset 7, size 6, SetPos UPDATE of row 1; size 7 again, SetPos UPDATE of row 1 "
     "leaving ID and V out failed 07000"},
    {5001018,
     "Unicode, embedded: rowset 1, size 6, SetPos UPDATE with values at execution; DELETE failed XCL13"},
    {5100903, "8-bit, network: a write by bookmark refused with IM925 for a row of the rowset"},
    {5200503, "8-bit, embedded: a SetPos write under a changed size failed"},
    {5200876, "8-bit, embedded: the same"},
    {5300717, "Unicode, network: the same"},
    {5300405, "Unicode, network: SetPos REFRESH under a changed size refused HY109"},
    {5300491, "Unicode, network: a fetch after a SetPos under a changed size answered SQL_NO_DATA"},
    {5000036,
     "closed and run again with new buffers and a new status array, a bulk ADD before any fetch wrote the "
     "added rows' statuses into the array of the last fetch"},
    {5100612,
     "8-bit, network: a bulk ADD under a size changed since the fetch added the shown rowset's rows"},
    {5100869, "8-bit, network: the same as 5100612"},
    // The shown rowset larger than the size set since the fetch: its rows
    // past that size were no rows for the values at execution, bookmarks
    // and row numbers.
    {5000016,
     "Unicode, embedded: static values, rowset 100, a bind offset, size set to 58 after the fetch: SetPos(0) "
     "UPDATE with an operation array and values at execution left row 2 unwritten with SQL_ROW_SUCCESS "
     "and a General error record (values at execution were kept for the new size's rows only)"},
    {5300369, "Unicode, network: the same kind as 5000016"},
    {5500472, "8-bit, embedded: mixed rowver, rowset 3, size 2, row 3's value at execution: General error"},
    {5500135, "8-bit, embedded: dynamic, rowset 7, size 4 then 15: SetPos REFRESH failed HY009"},
    {5700206,
     "8-bit, network: mixed, rowset 100 with fixed bookmarks, size 9: SetPos REFRESH of row 38 failed HY009 "
     "(the bookmark of a row past the new size)"},
    {5700243,
     "8-bit, network: static, rowset 100 with variable bookmarks, size 2: SetPos REFRESH of the rowset "
     "showed row 3 on in error"},
    // SQLGetData of a column unbound since the fetch (kGetDataFrom on): the
    // fetch left the column "read" after putting it in its buffer.
    {7000099,
     "forward-only lock, rowset 1, FOR UPDATE OF V: SQLGetData of TS, bound at the fetch and unbound since, "
     "answered SQL_NO_DATA"},
    {7000031,
     "mixed lock opened as a whole keyset, rowset 2, fixed bookmarks, a bind offset: SetPos POSITION on row "
     "2, "
     "the row the fetch delivered last, then SQLGetData of V answered SQL_NO_DATA"},
    {7000024,
     "mixed read-only, rowset 1: V read whole with SQLGetData, SetPos POSITION on the row again, then "
     "SQLGetData of V answered SQL_NO_DATA (the position kept the finished read)"},
    // A best row identifier that no unique index holds, taken as no key.
    {1300261,
     "mixed read-only over a view of a table with a unique index: opened as static read-only, the view's "
     "best row identifier taken for no key (so did 7000024 and 200022, over views of keyed tables)"},
    {100008,
     "mixed lock over a table without a key, opened as static read-only with 01S02: the checker "
     "went on modelling a mixed cursor"},
    {9100062,
     "8-bit, network: a mixed read-only cursor over a view of a keyless table holding identical rows kept "
     "the view's best row identifier, which no index proves unique: ABSOLUTE 33 showed a row that is there "
     "as DELETED"},
    // Another connection's write between the fetch and the cursor's write
    // (kRacedFrom on).
    {9100242,
     "mixed values opened as a whole keyset, rowset 3: a bulk UPDATE_BY_BOOKMARK of two rows (array size 2) "
     "refused the row another connection changed between the fetch and the write with 07000, not 01001: "
     "the values of the rows written were read again through the SELECT prepared for blocks of 3 keys, "
     "and the rows written kept the values fetched before their write"},
    // A long value set into several rows by one UPDATE went as a stream,
    // which Derby reads for one row only.
    {9000179,
     "Unicode, embedded: another connection's UPDATE of the key three identical rows of a keyless table "
     "share failed XSDA4 (an unexpected exception); the table has a BLOB column"},
    {9000355, "Unicode, embedded: the same with two identical rows"},
    {9100144, "8-bit, network: the same with three identical rows"},
    {9100250, "8-bit, network: the same with a CLOB column"},
    // A copy another connection adds of a row of a view whose rows were
    // apart at the open shares that row's identifier.
    {9060043,
     "dynamic read-only over a view of a keyless table, rowset 2: after another connection inserted a copy "
     "of the last rowset's first row, LAST showed the copy in row 2 instead of the last row: the read of "
     "the rowset's rows by key stopped at one row a key, so the copy pushed the last key's row out"},
    // A rowset size changed between fetches (kResizedFrom on).
    {10000326,
     "keyset lock, rowset 3 then 8 then 12 between fetches: NEXT failed on another connection's lock and the "
     "checker set the size back before reading the fetch's records, so the failure showed none (a checker "
     "fault)"},
    {10000402, "the same on a keyset values cursor, rowset 7 then 10 then 15"},
};

// Faults the checker found that are not mended yet: their seeds fail, and
// run only by hand (--gtest_also_run_disabled_tests).
constexpr std::array<Fault, 0> kOpenFaults{};

// Bound buffers for `rows` rows of the columns (and the bookmark, column
// 0, when asked), column-wise or row-wise; with `copies` 2, a second copy
// of them CopyBytes() further on, which a bind offset reaches.
class Buffers {
  public:
    // A fixed bookmark is SQL_C_BOOKMARK; a variable one is bound with a
    // buffer of markWidth bytes.
    Buffers(const std::vector<Column>& cols, size_t rows, bool rowWise, bool marks = false,
            bool fixed = false, size_t markWidth = 8, size_t copies = 1)
        : cols_(cols), rowWise_(rowWise), marks_(marks), fixed_(fixed) {
        size_t off = 0;
        for (size_t c = 0; c < cols.size() + 1; ++c) {
            const size_t w = c == 0 ? (fixed ? sizeof(SQLUBIGINT) : markWidth) : Width(cols[c - 1]);
            width_.push_back(static_cast<SQLLEN>(w));
            valOff_.push_back(off);
            off = (off + w + 7) & ~size_t{7};
            indOff_.push_back(off);
            off += sizeof(SQLLEN);
        }
        rowSize_ = off;
        rows_ = rows;
        copyBytes_ = rowSize_ * rows + 8;
        data_.assign(copyBytes_ * copies, 0);
    }
    // The copy the checker reads and writes: the one the bind offset in
    // force reaches.
    void Use(size_t copy) { copy_ = copy; }
    size_t Copy() const { return copy_; }
    SQLLEN CopyBytes() const { return static_cast<SQLLEN>(copyBytes_); }
    static size_t Width(const Column& c) { return Binary(c) ? 64 : 96; }
    static bool Binary(const Column& c) { return c.type == Type::Binary || c.type == Type::Blob; }
    static SQLSMALLINT CType(const Column& c) { return Binary(c) ? SQL_C_BINARY : SQL_C_CHAR; }
    // Column `col` of the result (0 the bookmark).
    char* Val(size_t row, size_t col) {
        char* base = &data_[copy_ * copyBytes_];
        if (rowWise_) return base + row * rowSize_ + valOff_[col];
        return base + valOff_[col] * rows_ + row * static_cast<size_t>(width_[col]);
    }
    SQLLEN* Ind(size_t row, size_t col) {
        char* base = &data_[copy_ * copyBytes_];
        if (rowWise_) return reinterpret_cast<SQLLEN*>(base + row * rowSize_ + indOff_[col]);
        return reinterpret_cast<SQLLEN*>(base + indOff_[col] * rows_ + row * sizeof(SQLLEN));
    }
    // Binds the first copy; a bind offset reaches the second.
    bool Bind(SQLHSTMT st) {
        const size_t copy = copy_;
        copy_ = 0;
        SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, P(rowWise_ ? rowSize_ : SQL_BIND_BY_COLUMN), 0);
        for (size_t c = 0; c < cols_.size(); ++c) BindColumn(st, c);
        const bool marked =
            !marks_ || SQL_SUCCEEDED(SQLBindCol(st, 0, fixed_ ? SQL_C_BOOKMARK : SQL_C_VARBOOKMARK, Val(0, 0),
                                                width_[0], Ind(0, 0)));
        copy_ = copy;
        return marked;
    }
    void Unbind(SQLHSTMT st) { SQLBindCol(st, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr); }
    // Column c (0-based) bound as Bind binds it: the first copy.
    SQLRETURN BindColumn(SQLHSTMT st, size_t c) {
        const size_t copy = copy_;
        copy_ = 0;
        const SQLRETURN rc = SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 1), CType(cols_[c]), Val(0, c + 1),
                                        width_[c + 1], Ind(0, c + 1));
        copy_ = copy;
        return rc;
    }
    std::string Mark(size_t row) { return std::string(Val(row, 0), 8); }
    // Column c (0-based) of `row` left out of a write, junk in its buffer.
    void LeaveOut(size_t row, size_t c) {
        memcpy(Val(row, c + 1), "JUNK", 5);
        *Ind(row, c + 1) = SQL_COLUMN_IGNORE;
    }
    void SetMark(size_t row, const std::string& m) {
        memcpy(Val(row, 0), m.data(), 8);
        *Ind(row, 0) = 8;
    }
    Row Read(size_t row) {
        Row r;
        for (size_t c = 0; c < cols_.size(); ++c) {
            const SQLLEN ind = *Ind(row, c + 1);
            if (ind == SQL_NULL_DATA) {
                r.emplace_back(std::nullopt);
            } else if (ind < 0) {
                // A row the driver shows deleted or in error may keep what the
                // application last put in its buffers (SQL_COLUMN_IGNORE from a
                // write): no length to read a value by; shown as such, so that a
                // comparison with the model names it.
                r.emplace_back("<indicator " + std::to_string(ind) + ">");
            } else if (Binary(cols_[c])) {
                r.emplace_back(
                    std::string(Val(row, c + 1), static_cast<size_t>(std::min(ind, width_[c + 1]))));
            } else {
                r.emplace_back(std::string(Val(row, c + 1)));
            }
        }
        return r;
    }
    void Write(size_t row, const Row& r) {
        for (size_t c = 0; c < cols_.size(); ++c) {
            if (!r[c]) {
                *Ind(row, c + 1) = SQL_NULL_DATA;
                continue;
            }
            memset(Val(row, c + 1), 0, static_cast<size_t>(width_[c + 1]));
            memcpy(Val(row, c + 1), r[c]->data(), r[c]->size());
            *Ind(row, c + 1) = static_cast<SQLLEN>(r[c]->size());
        }
    }
    // Fills the buffers with marks a fetch must overwrite, so a row the
    // driver leaves alone is told apart.
    void Scribble() {
        for (size_t r = 0; r < rows_; ++r)
            for (size_t c = 1; c <= cols_.size(); ++c) {
                memset(Val(r, c), '#', 3);
                Val(r, c)[3] = 0;
                *Ind(r, c) = 3;
            }
    }

  private:
    std::vector<Column> cols_;
    bool rowWise_, marks_, fixed_;
    std::vector<SQLLEN> width_;
    std::vector<size_t> valOff_, indOff_;
    size_t rowSize_ = 0, rows_ = 0, copyBytes_ = 0, copy_ = 0;
    std::vector<char> data_;
};

enum class KeyKind { Primary, Composite, Unique, None, Identity };
enum class NameKind { Plain, Quoted, Schema, Synonym, View };

const char* KeyKindName(KeyKind k) {
    switch (k) {
        case KeyKind::Primary:
            return "primary key";
        case KeyKind::Composite:
            return "composite key";
        case KeyKind::Unique:
            return "unique index, no key";
        case KeyKind::None:
            return "no key";
        default:
            return "identity key";
    }
}

struct CursorKindDraw {
    SQLULEN type;
    SQLULEN concurrency;
    SQLULEN rowset;
    bool rowWise;
    bool marks;
    bool autocommit;
    SQLULEN keysetSize = 0;  // above 0: a mixed cursor
    bool fixedMarks = false;
    size_t markWidth = 8;
    std::string Name() const {
        std::string t = type == SQL_CURSOR_STATIC    ? "static"
                        : type == SQL_CURSOR_DYNAMIC ? "dynamic"
                        : keysetSize > 0             ? "mixed (keyset of " + std::to_string(keysetSize) + ")"
                                                     : "keyset";
        std::string c = concurrency == SQL_CONCUR_READ_ONLY ? "read-only"
                        : concurrency == SQL_CONCUR_LOCK    ? "lock"
                        : concurrency == SQL_CONCUR_ROWVER  ? "rowver"
                                                            : "values";
        return t + " " + c + " rowset " + std::to_string(rowset) + (rowWise ? " row-wise" : " column-wise") +
               (marks ? fixedMarks ? " fixed bookmarks"
                                   : " bookmarks in " + std::to_string(markWidth) + " bytes"
                      : "") +
               (autocommit ? "" : " manual commit");
    }
};

const char* DirName(SQLSMALLINT d) {
    switch (d) {
        case SQL_FETCH_NEXT:
            return "NEXT";
        case SQL_FETCH_PRIOR:
            return "PRIOR";
        case SQL_FETCH_FIRST:
            return "FIRST";
        case SQL_FETCH_LAST:
            return "LAST";
        case SQL_FETCH_ABSOLUTE:
            return "ABSOLUTE";
        case SQL_FETCH_BOOKMARK:
            return "BOOKMARK";
        default:
            return "RELATIVE";
    }
}

std::string StatusName(SQLUSMALLINT s) {
    switch (s) {
        case SQL_ROW_SUCCESS:
            return "SUCCESS";
        case SQL_ROW_UPDATED:
            return "UPDATED";
        case SQL_ROW_DELETED:
            return "DELETED";
        case SQL_ROW_ADDED:
            return "ADDED";
        case SQL_ROW_ERROR:
            return "ERROR";
        case SQL_ROW_NOROW:
            return "NOROW";
        case SQL_ROW_SUCCESS_WITH_INFO:
            return "SUCCESS_WITH_INFO";
        default:
            return std::to_string(s);
    }
}

// What SQLGetInfo claims of one cursor type: what it sees, and its
// SQL_*_CURSOR_ATTRIBUTES1 and 2.
struct TypeClaims {
    cursor_model::Sensitivity sens;
    SQLUINTEGER ca1 = 0, ca2 = 0;
};

struct Claimed {
    TypeClaims stat, keyset, dynamic;
    // SQL_CURSOR_COMMIT_BEHAVIOR and SQL_CURSOR_ROLLBACK_BEHAVIOR.
    SQLUSMALLINT commit = 0, rollback = 0;
    SQLUINTEGER lockTypes = 0;  // SQL_LOCK_TYPES
};

// One seed's run: its draws, the model, the three connections' handles.
class Run {
  public:
    Run(uint64_t seed, SQLHDBC dbc, SQLHDBC other, SQLHDBC check, const Claimed& claims)
        : seed_(seed),
          rnd_(seed),
          dbc_(dbc),
          other_(other),
          check_(check),
          claims_(claims),
          wide_(seed >= kWideFrom),
          held_(seed >= kHeldFrom),
          big_(seed >= kBigFrom),
          api_(seed >= kApiFrom),
          every_(seed >= kEveryFrom && std::find(std::begin(kDrawsAsFound), std::end(kDrawsAsFound), seed) ==
                                           std::end(kDrawsAsFound)),
          prepared_(every_ && seed >= kPreparedFrom),
          more_(prepared_ && seed >= kMoreFrom &&
                std::find(std::begin(kFoundBeforeMore), std::end(kFoundBeforeMore), seed) ==
                    std::end(kFoundBeforeMore)),
          getData_(more_ && seed >= kGetDataFrom),
          labels_(getData_ && seed >= kLabelsFrom),
          raced_(labels_ && seed >= kRacedFrom),
          resized_(raced_ && seed >= kResizedFrom) {}

    // Empty when the run found nothing, else what went wrong and where.
    std::string Go() {
        DrawTable();
        if (failure_.empty()) {
            DrawCursor();
            if (kind_.type == SQL_CURSOR_FORWARD_ONLY) {
                Forward();
            } else if (Open()) {
                const int steps = rnd_.Int(10, 40);
                for (int i = 0; i < steps && failure_.empty() && !stopped_; ++i) {
                    InTurn([this] { Step(); });
                    if (failure_.empty()) CheckTable();
                    for (const Key& k : Result()) ever_.insert(k);
                }
            }
        }
        const std::string report = failure_.empty() ? "" : Report();
        Cleanup();
        return report;
    }
    int Steps() const { return static_cast<int>(log_.size()); }
    const std::vector<std::string>& Log() const { return log_; }
    // What went wrong (empty when nothing did).
    const std::string& Failure() const { return failure_; }

  private:
    // Takes a step, from kEveryFrom on now and then from a thread of its
    // own: the statement is used from two threads in turn.
    void InTurn(const std::function<void()>& step) {
        if (!every_ || !rnd_.Chance(8)) return step();
        const size_t at = log_.size();
        std::thread(step).join();
        if (log_.size() > at) log_[at] += " (from another thread)";
    }

    uint64_t seed_;
    Rand rnd_;
    SQLHDBC dbc_, other_, check_;
    Claimed claims_;
    bool wide_;
    bool held_;
    bool big_;
    bool api_;
    bool every_;
    bool prepared_;
    bool more_;
    bool getData_;
    bool labels_;
    bool raced_;
    bool resized_;
    bool labelled_ = false;  // the query's select list has labels
    // From kRacedFrom on: copies of rows of a keyless table beyond the one
    // table_ holds under their key (identical to it, but for what a
    // forward-only cursor's positioned write changed in one copy), and, in
    // the cursor's open transaction, the copies as they were before its
    // first write of one.
    std::vector<Row> twins_;
    std::optional<std::vector<Row>> twinsBefore_;
    Row currentRow_;  // what the forward-only cursor's last fetched row showed
    // From kGetDataFrom on: the buffers hold what the last step's fetch
    // showed (asFetched_), the rowset row SQLGetData reads (getRow_), and what
    // the step now taken did: fetched (with fetchRc_) or positioned.
    bool asFetched_ = false;
    size_t getRow_ = 0;
    // The column SQLGetData read last since the row became current: read
    // to its end, it has nothing left; reading another one starts afresh.
    std::optional<size_t> lastRead_;
    bool stepFetched_ = false;
    bool stepPositioned_ = false;
    SQLRETURN fetchRc_ = SQL_ERROR;
    // From kMoreFrom on: the rowset size in force (kind_.rowset is the size
    // of the last fetch), the rows the buffers and arrays hold, and the bind
    // offset (0 or a copy of the buffers) where one is bound.
    SQLULEN array_ = 0;
    size_t cap_ = 0;
    bool offsets_ = false;
    SQLLEN bindOffset_ = 0;
    // The run opens its query through SQLPrepare and SQLExecute;
    // preparedHere_: the open handle holds it prepared. `marker_`: ID's
    // lower bound goes as parameter 1, from param_.
    bool prepare_ = false;
    bool preparedHere_ = false;
    bool marker_ = false;
    SQLINTEGER param_ = 0;
    bool readPast_ = false;  // the cursor's connection reads uncommitted
    // During a step in which another connection holds a row: the records
    // of the cursor's call that met the lock and ended its transaction.
    bool holding_ = false;
    std::string ended_;
    KeyKind keyKind_ = KeyKind::Primary;
    NameKind nameKind_ = NameKind::Plain;
    std::string base_;    // the table as the other connections name it
    std::string target_;  // what the cursor's query names
    std::vector<std::string> drops_;
    Table table_;
    std::set<std::string> usedIds_;
    std::string query_;
    long whereMin_ = -1;
    bool descending_ = false;
    CursorKindDraw kind_{};
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::unique_ptr<Buffers> buf_;
    std::vector<SQLUSMALLINT> status_, ops_;
    SQLULEN fetched_ = 0;
    std::unique_ptr<cursor_model::Cursor> cur_;
    // The model's table before each of the cursor's writes of the open
    // transaction (nullopt: the row was not there), for a rollback.
    std::vector<std::pair<Key, std::optional<Row>>> undo_;
    std::map<long, std::string> marks_;  // slot -> the bookmark a fetch gave it
    // A dynamic or mixed cursor: key -> the bookmark a fetch last gave its
    // row, and the key a fetch by bookmark names.
    std::map<Key, std::string> keyMarks_;
    Key markKey_;
    bool afterBulk_ = false;  // no position until the next fetch
    bool mustFetch_ = false;  // a write was cancelled: fetch next
    // afterBulk_ came from a cancelled write alone: the driver still stands
    // where it stood, which a refused fetch does not change.
    bool cancelledOnly_ = false;
    // Bound buffers whose values go at execution, with the values.
    std::map<const void*, Value> atExec_;
    long positioned_ = 0;  // the rowset row SetPos stands on (0-based)
    std::vector<std::string> log_;
    std::string failure_;
    bool stopped_ = false;
    // Whether the query says FOR UPDATE; for a forward-only run also when its
    // cursor is named (0 before the open, 1 after it, 2 after the first
    // fetch), the name, the rows still to come and the row fetched last.
    bool forUpdate_ = false;
    int naming_ = 0;
    std::string cursorName_;
    std::multiset<Key> remaining_;
    Key current_;
    bool onRow_ = false;
    size_t lastRowset_ = 0;  // rows the forward-only cursor's last fetch gave
    // From kResizedFrom on: the forward-only run changes its rowset size
    // between fetches (resizing_), through SQLExtendedFetch (extended_), over
    // a query ordered by ID (ordered_); naming_ 3: the cursor is never named.
    bool resizing_ = false;
    bool extended_ = false;
    bool ordered_ = false;
    bool unordered_ = false;   // the query has no ORDER BY
    bool byV_ = false;         // the query orders by V, then by ID
    std::set<size_t> pinned_;  // slots whose row a fetch showed, without ORDER BY
    bool fetchedYet_ = false;  // a fetch since the open
    bool bulkMoved_ = false;   // a bulk operation since the last fetch
    // A dynamic or mixed cursor: its slots are the rowset's rows, read
    // again at every fetch, and it stands where seek_ says.
    bool sought_ = false;
    cursor_model::Seek seek_;
    // The last move sought row 1 of an empty result (FIRST, LAST, PRIOR from
    // after the end, ABSOLUTE or RELATIVE back by a rowset at most): ODBC
    // puts that rowset's first row at 1, past the last row, while the model
    // takes it for before the start; with no row in between, either end is
    // where the cursor may stand until a later move tells which.
    bool eitherEnd_ = false;
    // Since the open: every key the result held (ever_), keys that came
    // into it (fresh_), keys written by anyone (touched_) or added by the
    // cursor (ownAdded_), the values each key last showed, and the keys
    // the cursor's own updates changed (old key to new).
    std::set<Key> ever_, fresh_, touched_, ownAdded_;
    std::map<Key, Row> shown_;
    std::map<Key, Key> renamed_, othersRenamed_;

    std::string Report() {
        std::ostringstream o;
        o << "seed " << seed_ << " (replay: TARVEX_CURSOR_SEED=" << seed_ << ")\n";
        for (size_t i = 0; i < log_.size(); ++i) o << "  " << i << ": " << log_[i] << "\n";
        o << "  FAILED at step " << (log_.empty() ? 0 : log_.size() - 1) << ": " << failure_;
        if (failure_.rfind("the table holds", 0) != 0 && !table_.cols.empty()) {
            o << "\n  the table then held";
            for (const Row& r : ReadTable()) o << "\n    " << ShowRow(r);
        }
        return o.str();
    }
    void Fail(const std::string& why) {
        if (failure_.empty()) failure_ = why;
    }
    const std::vector<Column>& Cols() const { return table_.cols; }
    std::string ShowRow(const Row& r) const { return cursor_model::ShowRow(Cols(), r); }
    bool Same(const Row& a, const Row& b) const { return cursor_model::Same(Cols(), a, b); }
    static long Id(const Key& k) { return std::stol(*k[0]); }
    std::string KeyText(const Key& k) const {
        std::string s;
        for (const Value& v : k) s += (s.empty() ? "" : "/") + *v;
        return s;
    }
    Key KeyOf(const Row& r) const { return cursor_model::KeyOf(Cols(), r); }
    // How many rows of the table hold key `k` (more than one only where a
    // keyless table holds copies).
    size_t Copies(const Key& k) const {
        if (table_.Find(k) == nullptr) return 0;
        return 1 + static_cast<size_t>(std::count_if(twins_.begin(), twins_.end(),
                                                     [&](const Row& r) { return KeyOf(r) == k; }));
    }
    // Every copy of key `k` (the row table_ holds first).
    std::vector<Row*> CopiesOf(const Key& k) {
        std::vector<Row*> all;
        if (auto it = table_.rows.find(k); it != table_.rows.end()) all.push_back(&it->second);
        for (Row& r : twins_)
            if (KeyOf(r) == k) all.push_back(&r);
        return all;
    }

    // ---- drawing

    std::string Letters(int lo, int hi) {
        static const std::string letters = "abcxyzQ ";
        std::string s;
        const int n = rnd_.Int(lo, hi);
        for (int i = 0; i < n; ++i) s += letters[static_cast<size_t>(rnd_.Int(0, 7))];
        return s;
    }

    Value DrawValue(const Column& c, bool allowNull) {
        if (allowNull && rnd_.Chance(12)) return std::nullopt;
        switch (c.type) {
            case Type::Int:
                return std::to_string(rnd_.Int(-500, 500));
            case Type::Varchar:
            case Type::Clob:
                return Letters(0, c.size);
            case Type::Char: {
                std::string s = Letters(0, c.size);
                s.resize(static_cast<size_t>(c.size), ' ');
                return s;
            }
            case Type::Decimal: {
                const int cents = rnd_.Int(-99999, 99999);
                char b[32];
                snprintf(b, sizeof b, "%s%d.%02d", cents < 0 ? "-" : "", std::abs(cents) / 100,
                         std::abs(cents) % 100);
                return std::string(b);
            }
            case Type::Timestamp: {
                char b[48];
                snprintf(b, sizeof b, "20%02d-%02d-%02d %02d:%02d:%02d", rnd_.Int(0, 40), rnd_.Int(1, 12),
                         rnd_.Int(1, 28), rnd_.Int(0, 23), rnd_.Int(0, 59), rnd_.Int(0, 59));
                std::string s = b;
                if (rnd_.Chance(50)) s += "." + std::to_string(rnd_.Int(1, 999));
                return s;
            }
            case Type::Binary:
            case Type::Blob: {
                std::string s;
                const int n = rnd_.Int(1, c.size);
                for (int i = 0; i < n; ++i) s += static_cast<char>(rnd_.Int(0, 255));
                return s;
            }
        }
        return std::nullopt;
    }

    // A key no row of this run ever had (so no row comes back under an old key).
    Key NewKey() {
        std::string id;
        do id = std::to_string(rnd_.Int(1, 9999));
        while (!usedIds_.insert(id).second);
        Key k{id};
        if (keyKind_ == KeyKind::Composite) k.push_back(Letters(1, 3));
        return k;
    }

    Row DrawRow(const Key& k) {
        Row r;
        size_t ki = 0;
        for (const Column& c : Cols()) r.push_back(c.key ? k[ki++] : DrawValue(c, true));
        return WithGenerated(r);
    }

    // The row as the database stores it: a generated column holds its
    // expression's value whatever was bound for it.
    Row WithGenerated(Row r) const {
        for (size_t c = 0; c < Cols().size(); ++c)
            if (Cols()[c].generated) r[c] = std::to_string(2 * std::stol(*r[0]));
        return r;
    }
    // The columns an INSERT names (a generated one, always the last, stays out).
    size_t Stored() const { return Cols().size() - (Cols().back().generated ? 1 : 0); }
    Row StoredPart(const Row& r, size_t first = 0) const {
        return Row(r.begin() + static_cast<long>(first), r.begin() + static_cast<long>(Stored()));
    }

    std::string ColList(size_t count = 0) const {
        std::string s;
        for (size_t c = 0; c < (count ? count : Cols().size()); ++c)
            s += (s.empty() ? "" : ", ") + Cols()[c].name;
        return s;
    }
    // The scrollable cursor's select list: the columns in table order, from
    // kLabelsFrom on with labels drawn for those that are neither keys nor V.
    std::string SelectList() {
        if (!labels_ || !rnd_.Chance(60)) return ColList();
        std::vector<size_t> labelled;
        for (size_t c = 0; c < Cols().size(); ++c)
            if (!Cols()[c].key && Cols()[c].name != "V") labelled.push_back(c);
        std::vector<std::string> label(Cols().size());
        const bool rotate = labelled.size() > 1 && rnd_.Chance(70);
        for (size_t i = 0; i < labelled.size(); ++i) {
            const size_t c = labelled[i];
            if (rotate)
                label[c] = Cols()[labelled[(i + 1) % labelled.size()]].name;
            else if (rnd_.Chance(60))
                label[c] = "L" + std::to_string(c);
        }
        std::string s;
        for (size_t c = 0; c < Cols().size(); ++c) {
            s += (s.empty() ? "" : ", ") + Cols()[c].name;
            if (!label[c].empty()) s += (rnd_.Chance(50) ? " AS " : " ") + label[c];
            labelled_ = labelled_ || !label[c].empty();
        }
        return s;
    }
    std::string Marks() const {
        std::string s;
        for (size_t i = 0; i < Stored(); ++i) s += i ? ", ?" : "?";
        return s;
    }
    std::string KeyWhere() const {
        std::string s;
        for (const Column& c : Cols())
            if (c.key) s += (s.empty() ? "" : " AND ") + c.name + " = ?";
        return s;
    }
    bool HasV() const {
        return std::any_of(Cols().begin(), Cols().end(), [](const Column& c) { return c.name == "V"; });
    }
    bool Writable(const Column& c) const { return !(c.key && keyKind_ == KeyKind::Identity) && !c.generated; }

    void DrawTable() {
        static const std::vector<KeyKind> keyKinds{KeyKind::Primary, KeyKind::Primary, KeyKind::Composite,
                                                   KeyKind::Unique,  KeyKind::None,    KeyKind::Identity};
        static const std::vector<NameKind> nameKinds{NameKind::Plain,  NameKind::Plain,   NameKind::Quoted,
                                                     NameKind::Schema, NameKind::Synonym, NameKind::View};
        keyKind_ = rnd_.Pick(keyKinds);
        nameKind_ = rnd_.Pick(nameKinds);
        const std::string id = std::to_string(seed_);
        base_ = nameKind_ == NameKind::Quoted   ? "\"Tab x" + id + "\""
                : nameKind_ == NameKind::Schema ? "S2.T" + id
                                                : "T" + id;
        // A model row is named by ID (and K2) whatever the database knows of keys.
        std::vector<Column> cols{{"ID", Type::Int, 0, true}};
        if (keyKind_ == KeyKind::Composite) cols.push_back({"K2", Type::Varchar, 3, true});
        const std::vector<Column> pool{
            {"V", Type::Varchar, 12, false}, {"D", Type::Decimal, 0, false},
            {"C", Type::Char, 6, false},     {"TS", Type::Timestamp, 0, false},
            {"B", Type::Binary, 8, false},   {"\"Mixed v\"", Type::Varchar, 5, false},
            {"CL", Type::Clob, 40, false},   {"BL", Type::Blob, 16, false}};
        for (const Column& c : pool)
            if (rnd_.Chance(c.type == Type::Clob || c.type == Type::Blob ? 15 : 45)) cols.push_back(c);
        if (cols.size() == (keyKind_ == KeyKind::Composite ? 2u : 1u)) cols.push_back(pool[0]);
        // Runs that order by V mostly have it.
        if (seed_ >= kByValueFrom && rnd_.Chance(60) &&
            std::none_of(cols.begin(), cols.end(), [](const Column& c) { return c.name == "V"; }))
            cols.push_back(pool[0]);
        if (wide_ && rnd_.Chance(30)) cols.push_back({"G", Type::Int, 0, false, true});
        table_.cols = cols;
        std::string ddl = "CREATE TABLE " + base_ + " (";
        for (const Column& c : cols) {
            ddl += c.name + " ";
            switch (c.type) {
                case Type::Int:
                    ddl += c.generated ? "INTEGER GENERATED ALWAYS AS (ID * 2)" : "INTEGER";
                    break;
                case Type::Varchar:
                    ddl += "VARCHAR(" + std::to_string(c.size) + ")";
                    break;
                case Type::Char:
                    ddl += "CHAR(" + std::to_string(c.size) + ")";
                    break;
                case Type::Decimal:
                    ddl += "DECIMAL(7,2)";
                    break;
                case Type::Timestamp:
                    ddl += "TIMESTAMP";
                    break;
                case Type::Binary:
                    ddl += "VARCHAR(" + std::to_string(c.size) + ") FOR BIT DATA";
                    break;
                case Type::Clob:
                    ddl += "CLOB(1K)";
                    break;
                case Type::Blob:
                    ddl += "BLOB(1K)";
                    break;
            }
            if (c.name == "ID" && keyKind_ == KeyKind::Identity) ddl += " GENERATED BY DEFAULT AS IDENTITY";
            if (c.name == "ID" || c.name == "K2") ddl += " NOT NULL";
            ddl += ", ";
        }
        switch (keyKind_) {
            case KeyKind::Composite:
                ddl += "PRIMARY KEY (ID, K2))";
                break;
            case KeyKind::Unique:
                ddl += "UNIQUE (ID))";
                break;
            case KeyKind::None:
                ddl.resize(ddl.size() - 2), ddl += ")";
                break;
            default:
                ddl += "PRIMARY KEY (ID))";
                break;
        }
        log_.push_back(std::string(KeyKindName(keyKind_)) + ": " + ddl);
        if (nameKind_ == NameKind::Schema) Exec(dbc_, "CREATE SCHEMA S2", true);
        if (!Exec(dbc_, ddl)) return;
        drops_.push_back("DROP TABLE " + base_);
        target_ = base_;
        if (nameKind_ == NameKind::Synonym) {
            target_ = "SYN" + id;
            Exec(dbc_, "CREATE SYNONYM " + target_ + " FOR " + base_);
            drops_.insert(drops_.begin(), "DROP SYNONYM " + target_);
            log_.push_back("CREATE SYNONYM " + target_ + " FOR " + base_);
        } else if (nameKind_ == NameKind::View) {
            target_ = "VW" + id;
            Exec(dbc_, "CREATE VIEW " + target_ + " AS SELECT * FROM " + base_);
            drops_.insert(drops_.begin(), "DROP VIEW " + target_);
            log_.push_back("CREATE VIEW " + target_ + " AS SELECT * FROM " + base_);
        }
        // Wider runs take more rows, so a mixed cursor's keyset is smaller than its result.
        int n = rnd_.Int(0, wide_ ? 20 : 12);
        if (big_ && rnd_.Chance(40)) n = rnd_.Int(90, 240);
        if (prepared_ && rnd_.Chance(2)) n = rnd_.Int(2300, 2500);
        if (resized_ && n < 1000 && rnd_.Chance(40)) n = rnd_.Int(61, 180);
        for (int i = 0; i < n && failure_.empty(); ++i) {
            Row r = DrawRow(NewKey());
            if (WriteRow(dbc_, InsertText(), StoredPart(r), {}) != SQL_SUCCESS)
                Fail("setting up the table failed");
            table_.rows[KeyOf(r)] = r;
        }
        log_.push_back(std::to_string(n) + " rows" + (n > 1000 ? " (a big table)" : ""));
        // From kRacedFrom on a keyless table may hold identical rows.
        if (!raced_ || keyKind_ != KeyKind::None || n == 0 || !rnd_.Chance(60)) return;
        std::vector<Key> keys;
        for (const auto& [k, r] : table_.rows) keys.push_back(k);
        const int rows = rnd_.Int(1, std::min(3, n));
        for (int i = 0; i < rows && failure_.empty(); ++i) {
            const Key k = rnd_.Pick(keys);
            const int more = rnd_.Int(1, 2);
            for (int c = 0; c < more && failure_.empty(); ++c) {
                if (WriteRow(dbc_, InsertText(), StoredPart(table_.rows[k]), {}) != SQL_SUCCESS)
                    Fail("setting up the table failed");
                twins_.push_back(table_.rows[k]);
            }
            log_.back() += "; duplicate rows: key " + KeyText(k) + " " + std::to_string(Copies(k)) + " times";
        }
    }

    std::string InsertText() const {
        return "INSERT INTO " + base_ + " (" + ColList(Stored()) + ") VALUES (" + Marks() + ")";
    }

    void DrawCursor() {
        if (wide_) {
            DrawWideCursor();
        } else {
            kind_.type = rnd_.Chance(50) ? SQL_CURSOR_STATIC : SQL_CURSOR_KEYSET_DRIVEN;
            const std::vector<SQLULEN> conc{SQL_CONCUR_READ_ONLY, SQL_CONCUR_VALUES, SQL_CONCUR_VALUES,
                                            SQL_CONCUR_LOCK};
            kind_.concurrency = nameKind_ == NameKind::View ? SQL_CONCUR_READ_ONLY : rnd_.Pick(conc);
            const std::vector<SQLULEN> sizes{1, 7, 100, 2, 3};
            kind_.rowset = rnd_.Pick(sizes);
            kind_.rowWise = rnd_.Chance(50);
            kind_.marks = rnd_.Chance(40);
            kind_.autocommit = rnd_.Chance(60);
        }
        // From kRacedFrom on a lock cursor more often runs inside a
        // transaction, where it holds the locks another connection's write
        // between the fetch and the cursor's write must wait for.
        if (raced_ && kind_.concurrency == SQL_CONCUR_LOCK && kind_.autocommit && rnd_.Chance(60))
            kind_.autocommit = false;
        if (held_ && rnd_.Chance(50)) {
            readPast_ = true;
            SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_UNCOMMITTED), 0);
        }
        // A forward-only run draws its own query.
        if (kind_.type == SQL_CURSOR_FORWARD_ONLY) return;
        descending_ = rnd_.Chance(30);
        if (rnd_.Chance(30)) whereMin_ = rnd_.Int(1, 9999);
        // Any scrollable cursor may be asked over a query that says FOR
        // UPDATE (which takes no ORDER BY; Derby refuses it on a view).
        forUpdate_ = big_ && nameKind_ != NameKind::View && rnd_.Chance(30);
        const bool ofV = forUpdate_ && HasV() && rnd_.Chance(50);
        // A static or keyset cursor may take the rows in the database's order.
        unordered_ = forUpdate_ ||
                     (wide_ && kind_.type != SQL_CURSOR_DYNAMIC && kind_.keysetSize == 0 && rnd_.Chance(25));
        // A static or keyset cursor fixes the order of its rows at the open.
        byV_ = seed_ >= kByValueFrom && !unordered_ && kind_.type != SQL_CURSOR_DYNAMIC &&
               kind_.keysetSize == 0 && HasV() && rnd_.Chance(70);
        prepare_ = prepared_ && rnd_.Chance(70);
        marker_ = prepare_ && whereMin_ >= 0 && rnd_.Chance(60);
        param_ = static_cast<SQLINTEGER>(whereMin_);
        query_ = "SELECT " + SelectList() + " FROM " + target_;
        if (whereMin_ >= 0) query_ += " WHERE ID >= " + (marker_ ? "?" : std::to_string(whereMin_));
        const std::string dir = descending_ ? " DESC" : "";
        if (!unordered_) query_ += (byV_ ? " ORDER BY V" + dir + ", ID" : std::string(" ORDER BY ID")) + dir;
        if (forUpdate_) query_ += ofV ? " FOR UPDATE OF V" : " FOR UPDATE";
        log_.push_back(kind_.Name() + ": " + query_ + (labelled_ ? " (labels)" : "") +
                       (readPast_ ? " (read uncommitted)" : "") +
                       (marker_ ? " with ? = " + std::to_string(param_) : "") +
                       (prepare_ ? " (prepared)" : ""));
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                          P(kind_.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    }

    // Any cursor type, concurrency and rowset; a mixed cursor's keyset
    // holds at least a rowset (ODBC's rule) and a few rows more. Before
    // kEveryFrom dynamic and mixed cursors go without bookmarks (from it on
    // the model names their rows' bookmarks by key).
    void DrawWideCursor() {
        int type = rnd_.Int(0, 6);
        // Half the runs that would scroll a dynamic or mixed cursor take a
        // static or keyset one, which may be ordered by V.
        if (seed_ >= kByValueFrom && type >= 2 && type <= 5 && rnd_.Chance(50)) type = rnd_.Int(0, 1);
        if (seed_ >= kForwardRowsetsFrom && rnd_.Chance(35)) type = 6;
        if (resized_ && rnd_.Chance(30)) type = 6;
        kind_.type = type == 0   ? SQL_CURSOR_STATIC
                     : type == 1 ? SQL_CURSOR_KEYSET_DRIVEN
                     : type <= 3 ? SQL_CURSOR_DYNAMIC
                     : type <= 5 ? SQL_CURSOR_KEYSET_DRIVEN
                                 : SQL_CURSOR_FORWARD_ONLY;
        const std::vector<SQLULEN> conc{SQL_CONCUR_READ_ONLY, SQL_CONCUR_VALUES, SQL_CONCUR_LOCK,
                                        SQL_CONCUR_ROWVER};
        kind_.concurrency = nameKind_ == NameKind::View ? SQL_CONCUR_READ_ONLY : rnd_.Pick(conc);
        const std::vector<SQLULEN> sizes = type == 6            ? std::vector<SQLULEN>{1}
                                           : type >= 4 && !big_ ? std::vector<SQLULEN>{1, 2, 3}
                                                                : std::vector<SQLULEN>{1, 7, 100, 2, 3};
        kind_.rowset = rnd_.Pick(sizes);
        // A table of more than a rowset of 100 rows takes that rowset more often.
        if (big_ && type != 6 && table_.rows.size() > 100 && rnd_.Chance(35)) kind_.rowset = 100;
        if (type != 6 && table_.rows.size() > 1000) kind_.rowset = 100;
        if (type == 4 || type == 5) kind_.keysetSize = kind_.rowset + static_cast<SQLULEN>(rnd_.Int(0, 3));
        kind_.rowWise = rnd_.Chance(50);
        kind_.marks = type <= 1 && rnd_.Chance(40);
        // A positioned write under autocommit would end the forward-only cursor's transaction.
        kind_.autocommit = type != 6 && rnd_.Chance(60);
        if (type == 6 && seed_ >= kForwardRowsetsFrom && rnd_.Chance(70))
            kind_.rowset = rnd_.Chance(20) ? 30 : static_cast<SQLULEN>(rnd_.Int(2, 7));
        // From kEveryFrom on dynamic and mixed cursors take bookmarks too, and
        // bookmarks are fixed or variable in buffers of 8 or 16 bytes.
        if (every_ && type >= 2 && type <= 5 && rnd_.Chance(40)) kind_.marks = true;
        if (every_ && kind_.marks) {
            kind_.fixedMarks = rnd_.Chance(30);
            kind_.markWidth = !kind_.fixedMarks && rnd_.Chance(30) ? 16 : 8;
        }
    }

    const TypeClaims& ClaimsOf(SQLULEN type) const {
        return type == SQL_CURSOR_STATIC    ? claims_.stat
               : type == SQL_CURSOR_DYNAMIC ? claims_.dynamic
                                            : claims_.keyset;
    }

    // Whether SQLGetInfo claims the fetch direction for the cursor's type.
    bool Claims(SQLSMALLINT dir) const {
        const SQLUINTEGER ca1 = ClaimsOf(kind_.type).ca1;
        switch (dir) {
            case SQL_FETCH_NEXT:
                return (ca1 & SQL_CA1_NEXT) != 0;
            case SQL_FETCH_PRIOR:
            case SQL_FETCH_RELATIVE:
                return (ca1 & SQL_CA1_RELATIVE) != 0;
            case SQL_FETCH_BOOKMARK:
                return (ca1 & SQL_CA1_BOOKMARK) != 0;
            default:
                return (ca1 & SQL_CA1_ABSOLUTE) != 0;
        }
    }

    // Whether `a` comes before `b` in the query's order.
    bool Before(const Key& a, const Key& b) const {
        if (byV_) {
            const int c = CompareV(a, b);
            if (c != 0) return descending_ ? c > 0 : c < 0;
        }
        return descending_ ? Id(a) > Id(b) : Id(a) < Id(b);
    }

    // How the database orders two rows' V: NULL after every value, text
    // compared as if the shorter were padded with blanks (every letter the
    // checker draws sorts after a blank, so the trailing blanks can go).
    int CompareV(const Key& a, const Key& b) const {
        const Row *ra = table_.Find(a), *rb = table_.Find(b);
        if (ra == nullptr || rb == nullptr) return 0;
        size_t v = 0;
        while (Cols()[v].name != "V") ++v;
        const Value &va = (*ra)[v], &vb = (*rb)[v];
        if (!va || !vb) return va ? -1 : vb ? 1 : 0;
        auto trim = [](std::string t) {
            while (!t.empty() && t.back() == ' ') t.pop_back();
            return t;
        };
        return trim(*va).compare(trim(*vb));
    }

    bool InQuery(const Key& k) const { return whereMin_ < 0 || Id(k) >= whereMin_; }

    // The model's rows of the query, in its order.
    std::vector<Key> Result() const {
        std::vector<Key> keys;
        for (const auto& [k, r] : table_.rows)
            if (InQuery(k)) keys.insert(keys.end(), twins_.empty() ? 1 : Copies(k), k);
        std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) { return Before(a, b); });
        return keys;
    }

    // `ended`, where given, takes the records of an open that met another
    // connection's lock and ended the transaction (class 40) instead of
    // failing the run.
    // `sameHandle`: the cursor was closed and opens again on its handle,
    // with the attributes and bindings it had.
    bool Open(std::string* ended = nullptr, bool sameHandle = false) {
        std::string changed;
        // A prepared run may set these to other values before the prepare
        // and to the drawn ones after it.
        bool lateRowset = false, lateKeyset = false, lateFixed = false;
        if (!sameHandle) {
            if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
            SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
            preparedHere_ = false;
            if (prepare_) {
                lateRowset = rnd_.Chance(40);
                lateKeyset = kind_.type == SQL_CURSOR_KEYSET_DRIVEN && rnd_.Chance(40);
                lateFixed = rnd_.Chance(30);
            }
            // A concurrency or type the driver changes may say so here or at the open.
            SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, P(kind_.type), 0);
            changed = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            SQLSetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, P(kind_.concurrency), 0);
            changed += fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            if (kind_.marks &&
                !SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS,
                                              P(kind_.fixedMarks ? SQL_UB_ON : SQL_UB_VARIABLE), 0)))
                MarksRefused(fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE,
                           P(lateRowset ? (kind_.rowset == 1 ? 3 : 1) : kind_.rowset), 0);
            if (lateKeyset)
                SQLSetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, P(kind_.keysetSize > 0 ? 0 : kind_.rowset + 1),
                               0);
            else if (kind_.keysetSize > 0)
                SQLSetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, P(kind_.keysetSize), 0);
            if (marker_)
                SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param_, 0,
                                 nullptr);
            // From kMoreFrom on the arrays have room for a larger rowset size
            // set between a fetch and a write.
            cap_ = kind_.rowset + (more_ ? 8 : 0);
            array_ = kind_.rowset;
            if (more_) Simulate();
            status_.assign(cap_, 0xEEEE);
            ops_.assign(cap_, SQL_ROW_PROCEED);
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
        }
        SQLRETURN rc = SQL_SUCCESS;
        // The open's records, before the next call clears them.
        std::string records;
        if (prepare_ && !preparedHere_) {
            rc = SQLPrepare(stmt_, (SQLCHAR*)query_.c_str(), SQL_NTS);
            // What the prepare says (a whole keyset for bookmarks, 01S02)
            // counts as the open's.
            records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            if (!SQL_SUCCEEDED(rc)) {
                Fail("SQLPrepare: " + records);
                return false;
            }
            preparedHere_ = true;
            if (!AfterPrepare(lateRowset, lateKeyset, lateFixed, &records)) return false;
        }
        if (prepare_) {
            rc = SQLExecute(stmt_);
        } else {
            rc = SQLExecDirect(stmt_, (SQLCHAR*)query_.c_str(), SQL_NTS);
        }
        records += fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        if (!SQL_SUCCEEDED(rc)) {
            if (ended != nullptr && fixture::State(stmt_).rfind("40", 0) == 0)
                *ended = records;
            else
                Fail("open: " + records);
            return false;
        }
        SQLULEN type = 0, conc = 0;
        SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        SQLGetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, &conc, 0, nullptr);
        // A synonym or a view the cursor cannot write through may give a
        // static read-only cursor instead, saying so.
        // So may a query that says FOR UPDATE (the cursor library's analysis
        // takes no such clause): any type, a mixed one too, becomes static.
        // So may a table whose rows no unique key tells apart, and a select
        // list with labels whose shape the cursor cannot write.
        if ((type != kind_.type || conc != kind_.concurrency) && records.find("01S02") != std::string::npos &&
            (nameKind_ == NameKind::Synonym || nameKind_ == NameKind::View || forUpdate_ ||
             keyKind_ == KeyKind::None || labelled_) &&
            type == SQL_CURSOR_STATIC && conc == SQL_CONCUR_READ_ONLY) {
            kind_.type = type;
            kind_.concurrency = conc;
            // A mixed cursor so opened is static: it shows what the open read.
            kind_.keysetSize = 0;
            log_.back() += " (opened as static read-only)";
        }
        // A concurrency SQLGetInfo does not claim for the type may give
        // another, saying so.
        if (kind_.concurrency == SQL_CONCUR_ROWVER && conc != kind_.concurrency &&
            (ClaimsOf(kind_.type).ca2 & SQL_CA2_OPT_ROWVER_CONCURRENCY) == 0 &&
            (records + changed).find("01S02") != std::string::npos) {
            kind_.concurrency = conc;
            log_.back() += " (opened with concurrency " + std::to_string(conc) + ")";
        }
        // Lock concurrency under autocommit holds no lock past a statement:
        // the cursor compares values instead, saying so.
        if (kind_.concurrency == SQL_CONCUR_LOCK && kind_.autocommit && type == kind_.type &&
            conc == SQL_CONCUR_VALUES && (records + changed).find("01S02") != std::string::npos) {
            kind_.concurrency = conc;
            log_.back() += " (opened with values concurrency under autocommit)";
        }
        if (type != kind_.type || conc != kind_.concurrency) {
            Fail("open changed the cursor to type " + std::to_string(type) + " concurrency " +
                 std::to_string(conc) + ": " + changed + records);
            return false;
        }
        // A mixed cursor asked for bookmarks may open as a whole keyset,
        // saying so; a prepared keyset cursor reads back the size it took.
        if ((kind_.keysetSize > 0 && kind_.marks) || (prepare_ && kind_.type == SQL_CURSOR_KEYSET_DRIVEN)) {
            SQLULEN size = kind_.keysetSize;
            SQLGetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, &size, 0, nullptr);
            if (size == 0 && kind_.keysetSize > 0 && kind_.marks &&
                records.find("01S02") != std::string::npos) {
                kind_.keysetSize = 0;
                log_.back() += " (opened as a whole keyset)";
            } else if (size != kind_.keysetSize) {
                Fail("open changed the keyset size to " + std::to_string(size) + ": " + records);
                return false;
            }
        }
        if (!sameHandle) {
            offsets_ = more_ && rnd_.Chance(35);
            const size_t copies = offsets_ ? 2 : 1;
            buf_ = std::make_unique<Buffers>(Cols(), cap_, kind_.rowWise, kind_.marks, kind_.fixedMarks,
                                             kind_.markWidth, copies);
            if (!buf_->Bind(stmt_)) {
                MarksRefused("binding the bookmark: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
                if (!failure_.empty()) return false;
                buf_ = std::make_unique<Buffers>(Cols(), cap_, kind_.rowWise, false, false, 8, copies);
                buf_->Bind(stmt_);
            }
            if (offsets_) {
                bindOffset_ = 0;
                SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &bindOffset_, 0);
                log_.back() += "; a bind offset";
            }
        }
        const bool keyset = kind_.type != SQL_CURSOR_STATIC;
        sought_ = kind_.type == SQL_CURSOR_DYNAMIC || kind_.keysetSize > 0;
        cur_ = std::make_unique<cursor_model::Cursor>(keyset, ClaimsOf(kind_.type).sens, table_,
                                                      sought_ ? std::vector<Key>{} : Result());
        cur_->inQuery = [this](const Key& k) { return InQuery(k); };
        seek_ = cursor_model::Seek{};
        eitherEnd_ = false;
        const std::vector<Key> now = Result();
        ever_ = std::set<Key>(now.begin(), now.end());
        fresh_.clear();
        touched_.clear();
        ownAdded_.clear();
        shown_.clear();
        renamed_.clear();
        othersRenamed_.clear();
        pinned_.clear();
        marks_.clear();
        keyMarks_.clear();
        fetchedYet_ = false;
        afterBulk_ = true;
        return true;
    }

    // SQL_ATTR_SIMULATE_CURSOR set before the open (kMoreFrom on): the
    // driver keeps the value, and nothing else changes.
    void Simulate() {
        if (!rnd_.Chance(40)) return;
        static const std::vector<SQLULEN> all{SQL_SC_NON_UNIQUE, SQL_SC_TRY_UNIQUE, SQL_SC_UNIQUE};
        const SQLULEN v = rnd_.Pick(all);
        const SQLRETURN rc = SQLSetStmtAttr(stmt_, SQL_ATTR_SIMULATE_CURSOR, P(v), 0);
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLULEN back = 99;
        SQLGetStmtAttr(stmt_, SQL_ATTR_SIMULATE_CURSOR, &back, 0, nullptr);
        log_.back() += "; simulate cursor " + std::to_string(v);
        if (rc != SQL_SUCCESS || back != v)
            Fail("SQL_ATTR_SIMULATE_CURSOR " + std::to_string(v) + " answered " + std::to_string(rc) +
                 " and reads " + std::to_string(back) + ": " + records);
    }

    // Whether the query suits a mixed cursor (ordered by ID alone, as the
    // draws give mixed cursors).
    bool MixedMay() const { return !unordered_ && !byV_ && !forUpdate_; }

    // Between SQLPrepare and SQLExecute: the rowset and keyset sizes the
    // open drew to set now, then one of the attributes ODBC fixes once a
    // statement is prepared.
    bool AfterPrepare(bool rowset, bool keyset, bool fixed, std::string* records) {
        std::string said;
        auto set = [&](SQLINTEGER attr, SQLULEN value, const std::string& what) {
            const SQLRETURN rc = SQLSetStmtAttr(stmt_, attr, P(value), 0);
            *records += fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            if (!SQL_SUCCEEDED(rc))
                Fail(what + " " + std::to_string(value) + " after the prepare: " + *records);
            said += "; " + what + " " + std::to_string(value) + " set after the prepare";
        };
        if (rowset) set(SQL_ATTR_ROW_ARRAY_SIZE, kind_.rowset, "rowset size");
        if (keyset) set(SQL_ATTR_KEYSET_SIZE, kind_.keysetSize, "keyset size");
        if (fixed && failure_.empty()) TryFixed(&said);
        log_.back() += said;
        return failure_.empty();
    }

    // Cursor type, concurrency, bookmarks or sensitivity changed on a
    // prepared statement: the Driver Manager refuses (HY011) and the value
    // stays; taken instead, it reads back as written and sets back.
    void TryFixed(std::string* said) {
        struct Fixed {
            SQLINTEGER attr;
            const char* name;
            SQLULEN other;
        };
        const std::vector<Fixed> all{
            {SQL_ATTR_CURSOR_TYPE, "cursor type",
             kind_.type == SQL_CURSOR_STATIC ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC},
            {SQL_ATTR_CONCURRENCY, "concurrency",
             static_cast<SQLULEN>(kind_.concurrency == SQL_CONCUR_READ_ONLY ? SQL_CONCUR_VALUES
                                                                            : SQL_CONCUR_READ_ONLY)},
            {SQL_ATTR_USE_BOOKMARKS, "bookmarks",
             static_cast<SQLULEN>(kind_.marks ? SQL_UB_OFF : SQL_UB_VARIABLE)},
            {SQL_ATTR_CURSOR_SENSITIVITY, "sensitivity",
             static_cast<SQLULEN>(rnd_.Chance(50) ? SQL_INSENSITIVE : SQL_SENSITIVE)}};
        const Fixed f = rnd_.Pick(all);
        SQLULEN before = 0, after = 0;
        SQLGetStmtAttr(stmt_, f.attr, &before, 0, nullptr);
        SQLRETURN rc = SQLSetStmtAttr(stmt_, f.attr, P(f.other), 0);
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLGetStmtAttr(stmt_, f.attr, &after, 0, nullptr);
        const std::string what = std::string(f.name) + " " + std::to_string(f.other) + " after the prepare";
        if (!SQL_SUCCEEDED(rc)) {
            if (records.rfind("HY011", 0) == 0 && after == before) {
                *said += "; " + what + " refused (HY011)";
                return;
            }
            Fail(what + ": " + records + "; reads " + std::to_string(after) + ", was " +
                 std::to_string(before));
            return;
        }
        if (after != f.other && records.find("01S02") == std::string::npos) {
            Fail(what + " taken, reads " + std::to_string(after) + ": " + records);
            return;
        }
        rc = SQLSetStmtAttr(stmt_, f.attr, P(before), 0);
        SQLGetStmtAttr(stmt_, f.attr, &after, 0, nullptr);
        if (!SQL_SUCCEEDED(rc) || after != before)
            Fail(what + " taken, set back to " + std::to_string(before) + ": reads " + std::to_string(after) +
                 " " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        *said += "; " + what + " taken and set back";
    }

    // Bookmarks the driver refused. Where SQLGetInfo claims them for the
    // cursor's type that is a failure; else the run goes on without them.
    void MarksRefused(const std::string& records) {
        if (!kind_.marks) return;
        if ((ClaimsOf(kind_.type).ca1 & SQL_CA1_BOOKMARK) != 0) {
            Fail("bookmarks refused on a cursor whose type claims them: " + records);
            return;
        }
        kind_.marks = false;
        log_.back() += " (bookmarks refused, not claimed: " + records + ")";
    }

    void Cleanup() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = SQL_NULL_HSTMT;
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        if (readPast_) SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_COMMITTED), 0);
        for (const std::string& d : drops_) Exec(dbc_, d, true);
    }

    bool Exec(SQLHDBC on, const std::string& sql, bool mayFail = false) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && !mayFail) Fail(sql + ": " + fixture::AllRecords(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return SQL_SUCCEEDED(rc);
    }

    // Runs `sql` with the row's values, then the key's, as parameters; the
    // records of a failure go to *state.
    SQLRETURN WriteRow(SQLHDBC on, const std::string& sql, const Row& values, const Key& key,
                       std::string* state = nullptr, size_t firstCol = 0) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, on, &s);
        std::vector<Value> params(values.begin(), values.end());
        std::vector<Type> types;
        for (size_t i = 0; i < values.size(); ++i) types.push_back(Cols()[firstCol + i].type);
        params.insert(params.end(), key.begin(), key.end());
        for (const Column& c : Cols())
            if (c.key && types.size() < params.size()) types.push_back(c.type);
        std::vector<SQLLEN> ind(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const bool bin = types[i] == Type::Binary || types[i] == Type::Blob;
            ind[i] = params[i] ? static_cast<SQLLEN>(params[i]->size()) : SQL_NULL_DATA;
            SQLSMALLINT sqlType = SQL_VARCHAR;
            SQLULEN size = 60;
            switch (types[i]) {
                case Type::Int:
                    sqlType = SQL_INTEGER;
                    break;
                case Type::Decimal:
                    sqlType = SQL_DECIMAL, size = 7;
                    break;
                case Type::Timestamp:
                    sqlType = SQL_TYPE_TIMESTAMP, size = 29;
                    break;
                case Type::Binary:
                    sqlType = SQL_VARBINARY;
                    break;
                case Type::Clob:
                    sqlType = SQL_LONGVARCHAR, size = 1024;
                    break;
                case Type::Blob:
                    sqlType = SQL_LONGVARBINARY, size = 1024;
                    break;
                default:
                    break;
            }
            SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                             bin ? SQL_C_BINARY : SQL_C_CHAR, sqlType, size,
                             types[i] == Type::Decimal ? 2 : 0,
                             params[i] ? const_cast<char*>(params[i]->data()) : nullptr,
                             params[i] ? static_cast<SQLLEN>(params[i]->size()) : 0, &ind[i]);
        }
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && state) *state = fixture::AllRecords(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return rc;
    }

    // ---- checking

    void CheckTable() {
        std::vector<Row> seen = ReadTable();
        std::vector<Row> want = twins_;
        for (const auto& [k, r] : table_.rows) want.push_back(r);
        // Copies of a key come in any order: by what they hold.
        auto order = [this](const Row& a, const Row& b) {
            const long ia = std::stol(*a[0]), ib = std::stol(*b[0]);
            return ia != ib ? ia < ib : ShowRow(a) < ShowRow(b);
        };
        std::sort(want.begin(), want.end(), order);
        if (!twins_.empty()) std::sort(seen.begin(), seen.end(), order);
        bool same = seen.size() == want.size();
        for (size_t i = 0; same && i < seen.size(); ++i) same = Same(seen[i], want[i]);
        if (!same && failure_.empty()) {
            std::string msg = "the table holds\n";
            for (const Row& r : seen) msg += "    " + ShowRow(r) + "\n";
            msg += "  where the model wrote\n";
            for (const Row& r : want) msg += "    " + ShowRow(r) + "\n";
            Fail(msg);
        }
    }

    // Every row of the table in key order, as the checking connection reads it.
    std::vector<Row> ReadTable() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, check_, &s);
        Buffers b(Cols(), 1, false);
        const std::string sql = "SELECT " + ColList() + " FROM " + base_ + " ORDER BY ID";
        std::vector<Row> seen;
        SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) {
            b.Bind(s);
            while (SQL_SUCCEEDED(rc = SQLFetch(s))) seen.push_back(b.Read(0));
        }
        if (rc != SQL_NO_DATA) Fail("reading the table: " + fixture::AllRecords(SQL_HANDLE_STMT, s));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return seen;
    }

    cursor_model::Slot& SlotOf(size_t row) { return cur_->slots[static_cast<size_t>(cur_->start - 1) + row]; }
    size_t RowsHere() const {
        if (cur_->start < 1 || cur_->start > cur_->Size()) return 0;
        return static_cast<size_t>(
            std::min<long>(static_cast<long>(kind_.rowset), cur_->Size() - cur_->start + 1));
    }

    // Row `i` of the rowset against its slot; the slot adopts what it showed.
    void CheckRow(size_t i, const char* when) {
        if (unordered_) Pin(i);
        cursor_model::Slot& slot = SlotOf(i);
        const cursor_model::Allowed a = cur_->May(table_, slot);
        const SQLUSMALLINT st = status_[i];
        const Row got = buf_->Read(i);
        const std::string where = std::string(when) + ", rowset row " + std::to_string(i + 1) + " (key " +
                                  KeyText(slot.key) + "): ";
        if (kind_.marks && sought_ && st != SQL_ROW_ERROR && st != SQL_ROW_DELETED) {
            keyMarks_[KeyOf(got)] = buf_->Mark(i);
        } else if (kind_.marks && !sought_ && st != SQL_ROW_ERROR &&
                   !(afterBulk_ && strcmp(when, "refresh") == 0)) {
            // (A refresh right after a bulk operation reads the rows the
            // fetch before it showed, but they carry no numbers until the
            // next fetch: the bookmark column stays as the application
            // filled it for the bulk call.)
            const long at = cur_->start + static_cast<long>(i);
            const std::string m = buf_->Mark(i);
            auto [it, fresh] = marks_.emplace(at, m);
            if (!fresh && it->second != m) Fail(where + "its bookmark changed");
        }
        if (st == SQL_ROW_DELETED) {
            if (!a.deleted) Fail(where + "DELETED where the row is there");
            if (a.checkValues) {
                bool ok = false;
                for (const Row& r : a.rows) ok = ok || Same(r, got);
                if (!ok) Fail(where + "the deleted row shows " + ShowRow(got));
            }
            return;
        }
        // A lock cursor cannot lock a row another connection deleted or re-keyed.
        if (st == SQL_ROW_ERROR && slot.mayShowGone && kind_.concurrency == SQL_CONCUR_LOCK) return;
        if (a.mustBeDeleted) {
            Fail(where + "status " + StatusName(st) + " values " + ShowRow(got) +
                 " where the row is deleted");
            return;
        }
        if (st != SQL_ROW_SUCCESS && st != SQL_ROW_SUCCESS_WITH_INFO &&
            !(st == SQL_ROW_UPDATED && slot.changed) && !(st == SQL_ROW_ADDED && slot.added)) {
            Fail(where + "status " + StatusName(st));
            return;
        }
        for (const Row& r : a.rows)
            if (Same(r, got)) {
                slot.held = got;
                return;
            }
        std::string msg = where + "shows " + ShowRow(got) + ", the model allows";
        for (const Row& r : a.rows) msg += " " + ShowRow(r);
        Fail(msg);
    }

    // ---- steps

    void Step() {
        const bool fresh = asFetched_;
        asFetched_ = stepFetched_ = stepPositioned_ = false;
        if (getData_ && fresh && rnd_.Chance(20)) {
            ReadUnbound(true);
            asFetched_ = failure_.empty();
            return;
        }
        const size_t copy = buf_ != nullptr ? buf_->Copy() : 0;
        TakeStep();
        if (!getData_ || !failure_.empty()) return;
        // A move of the bind offset takes the fetched values out of reach.
        if (stepFetched_) {
            asFetched_ = SQL_SUCCEEDED(fetchRc_);
            getRow_ = 0;
            lastRead_.reset();
        } else if (stepPositioned_) {
            asFetched_ = fresh && buf_ != nullptr && buf_->Copy() == copy;
        }
    }

    void TakeStep() {
        if (more_ && offsets_ && rnd_.Chance(25)) Shift();
        // A cancelled write leaves the position to the next fetch.
        if (mustFetch_) {
            mustFetch_ = false;
            return Fetch();
        }
        if (more_ && rnd_.Chance(12)) return Resized();
        if (every_) {
            const int more = rnd_.Int(1, 100);
            if (more <= 5) return Position();
            if (more <= 8) return Reopen();
        }
        if (held_ && rnd_.Chance(12)) return HeldOpen();
        if (raced_ && rnd_.Chance(12)) return Between();
        const int what = rnd_.Int(1, 100);
        if (what <= 34) return Fetch();
        if (what <= 46) return SetPosWrite(SQL_UPDATE);
        if (what <= 53) return SetPosWrite(SQL_DELETE);
        if (what <= 58) return Refresh();
        if (what <= 62) return Add(false);
        if (what <= 65) return Add(true);
        if (what <= 71) return BulkByMark();
        if (what <= 74) return Positioned();
        if (what <= 80 && !kind_.autocommit) return EndTran();
        return OtherWrite();
    }

    void Fetch() {
        static const std::vector<SQLSMALLINT> dirs{SQL_FETCH_NEXT,     SQL_FETCH_NEXT,    SQL_FETCH_PRIOR,
                                                   SQL_FETCH_FIRST,    SQL_FETCH_LAST,    SQL_FETCH_ABSOLUTE,
                                                   SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK};
        SQLSMALLINT dir = rnd_.Pick(dirs);
        // A dynamic or mixed cursor's bookmarks are named by the row's key:
        // one of a row still in the result.
        std::vector<Key> marked;
        if (sought_ && dir == SQL_FETCH_BOOKMARK)
            for (const auto& [k, m] : keyMarks_)
                if (table_.Find(k) != nullptr && InQuery(k)) marked.push_back(k);
        if (dir == SQL_FETCH_BOOKMARK && (sought_ ? marked.empty() : marks_.empty())) dir = SQL_FETCH_NEXT;
        // After a bulk operation the cursor stands nowhere: a move relative to it means nothing.
        if (bulkMoved_ && (dir == SQL_FETCH_NEXT || dir == SQL_FETCH_PRIOR || dir == SQL_FETCH_RELATIVE))
            dir = SQL_FETCH_ABSOLUTE;
        bulkMoved_ = false;
        const bool cancelledOnly = cancelledOnly_;
        cancelledOnly_ = false;
        long n = sought_ ? static_cast<long>(Result().size()) : cur_->Size();
        long off = 0, markAt = 0;
        std::string mark;
        if (dir == SQL_FETCH_ABSOLUTE) off = rnd_.Int(static_cast<int>(-n - 2), static_cast<int>(n + 2));
        if (dir == SQL_FETCH_RELATIVE) off = rnd_.Int(-8, 8);
        if (dir == SQL_FETCH_BOOKMARK && sought_) {
            markKey_ = rnd_.Pick(marked);
            mark = keyMarks_.at(markKey_);
            off = rnd_.Int(-2, 2);
            SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, mark.data(), 0);
        } else if (dir == SQL_FETCH_BOOKMARK) {
            auto it = marks_.begin();
            std::advance(it, rnd_.Int(0, static_cast<int>(marks_.size()) - 1));
            markAt = it->first;
            mark = it->second;
            off = rnd_.Int(-2, 2);
            SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, mark.data(), 0);
        }
        // From kResizedFrom on a static or keyset cursor's rowset size now and
        // then changes right before the fetch: NEXT moves by the last fetch's.
        long step = 0;
        const SQLULEN lastSize = kind_.rowset;
        if (resized_ && !sought_ && cap_ > 1 && rnd_.Chance(25)) {
            step = static_cast<long>(kind_.rowset);
            // Below the buffers' rows: a size set between a fetch and a write may still grow.
            const auto size = static_cast<SQLULEN>(rnd_.Int(1, static_cast<int>(cap_) - 1));
            log_.push_back("rowset size " + std::to_string(size) + " between fetches (the last was " +
                           std::to_string(step) + ")");
            // A size past what the driver takes (100) is cut, saying so (01S02).
            const SQLRETURN set = SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(size), 0);
            SQLULEN took = 0;
            SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &took, 0, nullptr);
            if (!SQL_SUCCEEDED(set) || took == 0 || took > size ||
                (took < size && set != SQL_SUCCESS_WITH_INFO)) {
                Fail("rowset size " + std::to_string(size) + " reads " + std::to_string(took) + ": " +
                     fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
                return;
            }
            kind_.rowset = array_ = took;
        }
        log_.push_back(std::string("fetch ") + DirName(dir) + " " + std::to_string(off) +
                       (dir != SQL_FETCH_BOOKMARK ? ""
                        : sought_                 ? " from the bookmark of key " + KeyText(markKey_)
                                                  : " from the bookmark of row " + std::to_string(markAt)));
        buf_->Scribble();
        std::fill(status_.begin(), status_.end(), 0xEEEE);
        fetched_ = 9999;
        const SQLRETURN rc = SQLFetchScroll(stmt_, dir, off);
        stepFetched_ = true;
        // A fetch that failed showed no new rowset: once its records are
        // read, the size goes back to the one the rowset shown was fetched
        // with, so SetPos names its rows.
        struct SizeBack {
            std::function<void()> back;
            ~SizeBack() { back(); }
        } sizeBack{[&] {
            if (step == 0 || rc != SQL_ERROR || stmt_ == SQL_NULL_HSTMT) return;
            kind_.rowset = array_ = lastSize;
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(kind_.rowset), 0);
            log_.push_back("rowset size " + std::to_string(kind_.rowset) + " again (the fetch failed)");
        }};
        fetchRc_ = rc;
        if (holding_ && !SQL_SUCCEEDED(rc) && fixture::State(stmt_).rfind("40", 0) == 0) {
            ended_ = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            return;
        }
        // Bookmarks the type does not claim may be refused at the fetch (the
        // fetch may have moved); the cursor then opens again without them.
        if (kind_.marks && rc == SQL_ERROR && fixture::State(stmt_) == "HYC00") {
            MarksRefused(fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            if (!failure_.empty()) return;
            SQLCloseCursor(stmt_);
            // A prepared statement keeps its bookmarks: a new handle.
            if (prepare_) {
                log_.back() += "; open again on a new handle";
                Open();
                return;
            }
            buf_->Unbind(stmt_);
            SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_OFF), 0);
            log_.back() += "; open again";
            Open(nullptr, true);
            return;
        }
        if (!Claims(dir)) {
            // A direction the type does not claim may be refused (the
            // cursor stays where it was, its rowset's buffers and statuses
            // left to the driver); one it answers is held to ODBC's rules.
            log_.back() += " (not claimed)";
            const std::string state = fixture::State(stmt_);
            if (!SQL_SUCCEEDED(rc) && (state == "HY106" || state == "HYC00")) {
                // A cancelled write wrote nothing and kept the position, so
                // after this refusal the cursor stands on its rowset.
                if (cancelledOnly) afterBulk_ = false;
                return;
            }
        }

        afterBulk_ = false;
        positioned_ = 0;
        if (sought_) return Sought(dir, off, rc);
        auto landing = [&](long rows) {
            return dir == SQL_FETCH_BOOKMARK
                       ? cursor_model::Scroll(0, rows, static_cast<long>(kind_.rowset), SQL_FETCH_ABSOLUTE,
                                              markAt + off >= 1 ? markAt + off : -(rows + 1000))
                       : cursor_model::Scroll(cur_->start, rows, static_cast<long>(kind_.rowset), dir, off,
                                              step);
        };
        // A static cursor may copy its rows at the first fetch rather than
        // at the open: the copy that fits the rows shown is the one it took.
        if (!cur_->keyset && !fetchedYet_ && SQL_SUCCEEDED(rc)) {
            const std::vector<Key> now = Result();
            std::vector<Key> then;
            for (const auto& slot : cur_->slots) then.push_back(slot.key);
            if (now != then && Shows(now, landing(static_cast<long>(now.size()))) &&
                !Shows(then, landing(n))) {
                const bool keyset = false;
                cur_ = std::make_unique<cursor_model::Cursor>(keyset, claims_.stat.sens, table_, now);
                n = cur_->Size();
                pinned_.clear();
                log_.back() += " (the copy taken now)";
            }
        }
        // A fetch that reads nothing (back from before the start) may leave the copy untaken.
        if (SQL_SUCCEEDED(rc)) fetchedYet_ = true;
        cursor_model::Landing land = landing(n);
        // Rows the cursor added that it may or may not show: the answer
        // that fits only with them shows them.
        if (!cur_->maybe.empty()) {
            const long more = n + static_cast<long>(cur_->maybe.size());
            const cursor_model::Landing with = landing(more);
            auto fits = [&](const cursor_model::Landing& l, long rows) {
                if (!l.data) return rc == SQL_NO_DATA;
                return SQL_SUCCEEDED(rc) &&
                       fetched_ == static_cast<SQLULEN>(
                                       std::min<long>(static_cast<long>(kind_.rowset), rows - l.start + 1));
            };
            const bool without = fits(land, n), withThem = fits(with, more);
            const bool differ = with.start != land.start || with.data != land.data;
            if (withThem && (!without || (differ && ShowsAdded(with.start)))) {
                cur_->slots.insert(cur_->slots.end(), cur_->maybe.begin(), cur_->maybe.end());
                cur_->maybe.clear();
                land = with;
                log_.back() += " (shows the rows it added)";
            } else if (!withThem || differ) {
                cur_->maybe.clear();
            }
        }
        cur_->start = land.start;
        if (!land.data) {
            if (rc != SQL_NO_DATA)
                Fail("fetch answered " + std::to_string(rc) + " where the model has no rows " +
                     fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        if (!SQL_SUCCEEDED(rc)) {
            // A static lock cursor that finds a row another connection
            // changed since the open cannot lock it; where it stands then
            // is not the model's to say, so the run ends there.
            const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
            bool othersChanged = false;
            for (const auto& slot : cur_->slots) othersChanged = othersChanged || slot.byOthers;
            if (!cur_->keyset && kind_.concurrency == SQL_CONCUR_LOCK && othersChanged &&
                records.find("could not be locked") != std::string::npos) {
                log_.back() += " (the row could not be locked: end of run)";
                stopped_ = true;
                return;
            }
            Fail("fetch failed: " + std::to_string(rc) + " " + records);
            return;
        }
        const size_t want = RowsHere();
        if (fetched_ != want) {
            Fail("fetched " + std::to_string(fetched_) + " rows, the model " + std::to_string(want) +
                 " (rowset from " + std::to_string(land.start) + " of " + std::to_string(n) + ")");
            return;
        }
        if (land.clipped && !Warned01S06(rc)) return;
        for (size_t i = 0; i < want && failure_.empty(); ++i) CheckRow(i, "fetch");
        for (size_t i = want; i < kind_.rowset && failure_.empty(); ++i)
            if (status_[i] != SQL_ROW_NOROW)
                Fail("row " + std::to_string(i + 1) + " past the end is " + StatusName(status_[i]));
    }

    // A move back past the first row that gives the first rowset says so.
    bool Warned01S06(SQLRETURN rc) {
        if (rc == SQL_SUCCESS_WITH_INFO &&
            fixture::AllRecords(SQL_HANDLE_STMT, stmt_).find("01S06") != std::string::npos)
            return true;
        Fail("the first rowset instead of rows before the start came without 01S06: " + std::to_string(rc) +
             " " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        return false;
    }

    // The fetch of a dynamic or mixed cursor, against every view of the
    // result the model lets it have: a dynamic cursor sees the result as
    // it is now (what SQLGetInfo says it sees of changes); a mixed one may
    // still hold keys of a keyset it read earlier (rows gone since show
    // as deleted, a row its own update re-keyed keeps its place) and miss
    // rows that came since.
    void Sought(SQLSMALLINT dir, long off, SQLRETURN rc) {
        const cursor_model::Sensitivity& sens = cur_->sens;
        const bool mixed = kind_.keysetSize > 0;
        const std::vector<Key> now = Result();
        const std::set<Key> nowSet(now.begin(), now.end());
        std::vector<Key> open;  // keys that may or may not be in the view
        for (const Key& k : now)
            if (fresh_.count(k) && (mixed || !sens.otherAdds)) open.push_back(k);
        for (const Key& k : ever_)
            if (!nowSet.count(k) && (mixed || !sens.otherDeletes)) open.push_back(k);
        if (open.size() > 10) {
            log_.back() += " (too many rows may or may not show there: end of run)";
            stopped_ = true;
            return;
        }
        // Where the cursor stands when its own update re-keyed the rowset's
        // first or last row is open: under either key.
        std::vector<cursor_model::Seek> from{seek_};
        if (eitherEnd_ && seek_.where != cursor_model::Seek::On)
            from.push_back({seek_.where == cursor_model::Seek::Before ? cursor_model::Seek::After
                                                                      : cursor_model::Seek::Before});
        if (seek_.where == cursor_model::Seek::On) {
            std::vector<Key> firsts{seek_.first}, lasts{seek_.last};
            if (!cur_->slots.empty())
                firsts.push_back(cur_->slots.front().key), lasts.push_back(cur_->slots.back().key);
            for (const auto& [was, is] : renamed_) {
                if (is == seek_.first) firsts.push_back(was);
                if (is == seek_.last) lasts.push_back(was);
            }
            for (const Key& f : firsts)
                for (const Key& l : lasts)
                    if (f != seek_.first || l != seek_.last) from.push_back({cursor_model::Seek::On, f, l});
        }
        auto before = [&](const Key& a, const Key& b) { return Before(a, b); };
        std::string why;
        for (size_t mask = 0; mask < (size_t{1} << open.size()); ++mask) {
            std::vector<Key> view;
            for (const Key& k : ever_)
                if (!nowSet.count(k)) view.push_back(k);
            view.insert(view.end(), now.begin(), now.end());
            // Gone keys are out of the view unless their bit is set; fresh ones in unless it is.
            view.erase(std::remove_if(view.begin(), view.end(),
                                      [&](const Key& k) {
                                          const auto at = std::find(open.begin(), open.end(), k);
                                          const bool flip =
                                              at != open.end() && (mask >> (at - open.begin()) & 1) != 0;
                                          return nowSet.count(k) ? flip : !flip;
                                      }),
                       view.end());
            std::sort(view.begin(), view.end(), before);
            // A fetch by bookmark counts from the marked row, where the view holds it.
            const auto marked = std::find(view.begin(), view.end(), markKey_);
            if (dir == SQL_FETCH_BOOKMARK && marked == view.end()) continue;
            const long n = static_cast<long>(view.size());
            const long markAt = marked - view.begin() + 1 + off;
            for (const cursor_model::Seek& s : from) {
                const cursor_model::Landing land =
                    dir == SQL_FETCH_BOOKMARK
                        ? cursor_model::Scroll(0, n, static_cast<long>(kind_.rowset), SQL_FETCH_ABSOLUTE,
                                               markAt >= 1 ? markAt : -(n + 1000))
                        : cursor_model::SeekTo(view, s, static_cast<long>(kind_.rowset), dir, off, before);
                std::string w;
                if (Answered(view, land, rc, &w)) {
                    Adopt(view, land);
                    const long size = static_cast<long>(kind_.rowset);
                    const bool afterEnd = s.where == cursor_model::Seek::After;
                    const bool rowOne = dir == SQL_FETCH_FIRST || dir == SQL_FETCH_LAST ||
                                        (dir == SQL_FETCH_PRIOR && afterEnd) ||
                                        (dir == SQL_FETCH_ABSOLUTE && off < 0 && -off <= size) ||
                                        (dir == SQL_FETCH_RELATIVE && afterEnd && off < 0 && -off <= size);
                    // From either end, a move that both ends answer alike
                    // leaves it open; forward moves end after the end, and
                    // moves back past a rowset before the start.
                    const bool settles =
                        dir == SQL_FETCH_NEXT ||
                        ((dir == SQL_FETCH_ABSOLUTE || dir == SQL_FETCH_RELATIVE) && off > 0) ||
                        (dir == SQL_FETCH_ABSOLUTE && (off == 0 || -off > size)) ||
                        (dir == SQL_FETCH_RELATIVE && -off > size);
                    eitherEnd_ = !land.data && view.empty() && (rowOne || (eitherEnd_ && !settles));
                    return;
                }
                // A mixed cursor counts a move from the end in the window it
                // holds, where a row gone since keeps its place and a row
                // that came since is missing, and reads the window it moves
                // to, past that one's first row, as the rows are now: the
                // rowset starts at the row the count reached, the rows gone
                // left out (and those that came taken in). Within the last
                // rowset it stays in the window, and there a gone row shows
                // in its place.
                if (mixed && dir == SQL_FETCH_ABSOLUTE && -off > static_cast<long>(kind_.rowset) &&
                    land.data) {
                    const Key& at = view[static_cast<size_t>(land.start - 1)];
                    std::vector<Key> kept;
                    for (const Key& k : view)
                        if (nowSet.count(k)) kept.push_back(k);
                    for (const std::vector<Key>* live : {static_cast<const std::vector<Key>*>(&kept), &now}) {
                        const auto it = std::find(live->begin(), live->end(), at);
                        std::string w2;
                        if (*live == view || it == live->end()) continue;
                        const cursor_model::Landing there{static_cast<long>(it - live->begin()) + 1, true};
                        if (Answered(*live, there, rc, &w2)) {
                            Adopt(*live, there);
                            eitherEnd_ = false;
                            return;
                        }
                    }
                }
                if (why.empty()) {
                    why = w + " (the model's view:";
                    for (const Key& k : view) why += " " + KeyText(k) + (nowSet.count(k) ? "" : "(gone)");
                    why += "; rowset from " + std::to_string(land.start) + ")";
                }
            }
        }
        Fail("fetch: " + (why.empty() ? std::string("no view of the model holds the marked row") : why));
    }

    // Whether the fetch answered the rowset of `view` from `land`; else
    // what differs first.
    bool Answered(const std::vector<Key>& view, const cursor_model::Landing& land, SQLRETURN rc,
                  std::string* why) {
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        if (!land.data) {
            if (rc != SQL_NO_DATA)
                *why = "answered " + std::to_string(rc) + " where the model has no rows " + records;
            return rc == SQL_NO_DATA;
        }
        if (!SQL_SUCCEEDED(rc)) {
            *why = "failed: " + std::to_string(rc) + " " + records;
            return false;
        }
        if (land.clipped && (rc != SQL_SUCCESS_WITH_INFO || records.find("01S06") == std::string::npos)) {
            *why = "the first rowset instead of rows before the start came without 01S06";
            return false;
        }
        const auto want = static_cast<size_t>(
            std::min<long>(static_cast<long>(kind_.rowset), static_cast<long>(view.size()) - land.start + 1));
        if (fetched_ != want) {
            *why = "fetched " + std::to_string(fetched_) + " rows, the model " + std::to_string(want);
            return false;
        }
        for (size_t i = 0; i < kind_.rowset; ++i) {
            const SQLUSMALLINT st = status_[i];
            const std::string where = "rowset row " + std::to_string(i + 1) + " ";
            if (i >= want) {
                if (st == SQL_ROW_NOROW) continue;
                *why = where + "past the end is " + StatusName(st);
                return false;
            }
            Key k = view[static_cast<size_t>(land.start - 1) + i];
            const Row got = buf_->Read(i);
            if (!table_.Find(k)) {
                // A key its own update changed may keep its place in a keyset under the new key.
                const auto to = renamed_.find(k);
                if (kind_.keysetSize > 0 && to != renamed_.end() && st != SQL_ROW_DELETED &&
                    table_.Find(to->second) != nullptr && KeyOf(got) == to->second)
                    k = to->second;
                else if (st == SQL_ROW_DELETED)
                    continue;
                else {
                    *why = where + "shows status " + StatusName(st) + " " + ShowRow(got) + " where key " +
                           KeyText(k) + " is gone";
                    return false;
                }
            }
            if (st != SQL_ROW_SUCCESS && st != SQL_ROW_SUCCESS_WITH_INFO &&
                !(st == SQL_ROW_UPDATED && touched_.count(k)) &&
                !(st == SQL_ROW_ADDED && ownAdded_.count(k))) {
                *why = where + "(key " + KeyText(k) + ") has status " + StatusName(st);
                return false;
            }
            const auto old = shown_.find(k);
            if (!Same(got, *table_.Find(k)) &&
                !(old != shown_.end() && !cur_->sens.otherUpdates && Same(got, old->second))) {
                *why = where + "shows " + ShowRow(got) + " where key " + KeyText(k) + " holds " +
                       ShowRow(*table_.Find(k));
                return false;
            }
        }
        return true;
    }

    // The rowset a dynamic or mixed cursor answered becomes its slots.
    void Adopt(const std::vector<Key>& view, const cursor_model::Landing& land) {
        cur_->slots.clear();
        cur_->start = 0;
        if (!land.data) {
            seek_.where = land.start == 0 ? cursor_model::Seek::Before : cursor_model::Seek::After;
            return;
        }
        for (size_t i = 0; i < fetched_; ++i) {
            cursor_model::Slot slot{
                view[static_cast<size_t>(land.start - 1) + i], Row(Cols().size()), {}, false, false, false};
            if (status_[i] != SQL_ROW_DELETED) {
                slot.held = buf_->Read(i);
                slot.key = KeyOf(slot.held);
                shown_[slot.key] = slot.held;
                if (kind_.marks && status_[i] != SQL_ROW_ERROR) keyMarks_[slot.key] = buf_->Mark(i);
            }
            slot.changed = touched_.count(slot.key) > 0;
            slot.added = ownAdded_.count(slot.key) > 0;
            cur_->slots.push_back(slot);
        }
        cur_->start = 1;
        seek_ = {cursor_model::Seek::On, cur_->slots.front().key, cur_->slots.back().key};
    }

    // Whether the rows fetched are those of `keys` from the landing.
    bool Shows(const std::vector<Key>& keys, const cursor_model::Landing& l) {
        if (!l.data) return false;
        const auto rows = static_cast<size_t>(
            std::min<long>(static_cast<long>(kind_.rowset), static_cast<long>(keys.size()) - l.start + 1));
        if (fetched_ != rows) return false;
        // Without ORDER BY only which rows, not where, tells the copies apart.
        for (size_t i = 0; i < rows; ++i)
            if ((unordered_ ? std::find(keys.begin(), keys.end(), KeyOf(buf_->Read(i))) == keys.end()
                            : KeyOf(buf_->Read(i)) != keys[static_cast<size_t>(l.start - 1) + i]) &&
                status_[i] != SQL_ROW_DELETED && status_[i] != SQL_ROW_ERROR)
                return false;
        return true;
    }

    // Without ORDER BY the database's order is the cursor's: the first
    // time a slot shows a row, that row becomes the slot's if no slot
    // showed it before (a deleted row: one gone, when its key cannot be
    // read).
    void Pin(size_t i) {
        const size_t p = static_cast<size_t>(cur_->start - 1) + i;
        if (pinned_.count(p)) return;
        // A row a lock cursor could not lock shows no values (its buffers
        // hold an earlier fetch's): it is one of the rows another
        // connection deleted or re-keyed, whichever place the model gave
        // that row.
        const bool unlocked = status_[i] == SQL_ROW_ERROR;
        if (unlocked && kind_.concurrency != SQL_CONCUR_LOCK) return;
        auto& slots = cur_->slots;
        const Key k = unlocked ? Key{} : KeyOf(buf_->Read(i));
        auto gone = [&](size_t q) { return slots[q].deletedByMe || table_.Find(slots[q].key) == nullptr; };
        for (int pass = unlocked ? 1 : 0; pass < 2; ++pass)
            for (size_t q = p; q < p + slots.size(); ++q) {
                const size_t at = q % slots.size();
                if (pinned_.count(at)) continue;
                if (pass == 0  ? slots[at].key == k
                    : unlocked ? slots[at].mayShowGone
                               : status_[i] == SQL_ROW_DELETED && gone(at)) {
                    std::swap(slots[p], slots[at]);
                    pinned_.insert(p);
                    return;
                }
            }
    }

    // Whether the rowset from `start` holds one of the rows the cursor
    // added (told by its key column's value).
    bool ShowsAdded(long start) {
        const long n = cur_->Size();
        for (size_t i = 0; i < std::min<size_t>(fetched_, kind_.rowset); ++i) {
            const long at = start + static_cast<long>(i) - n - 1;
            if (at < 0 || at >= static_cast<long>(cur_->maybe.size())) continue;
            const Row got = buf_->Read(i);
            if (got[0] == cur_->maybe[static_cast<size_t>(at)].held[0]) return true;
        }
        return false;
    }

    // Whether the cursor's write of the slot must go through (1), must
    // not (-1), or may do either (0).
    int Verdict(const cursor_model::Slot& slot) const {
        if (kind_.concurrency == SQL_CONCUR_READ_ONLY || slot.deletedByMe) return -1;
        const Row* now = table_.Find(slot.key);
        if (now == nullptr) return -1;
        // A write that would change every copy of a row changes none.
        if (Copies(slot.key) > 1) return -1;
        if (kind_.concurrency == SQL_CONCUR_VALUES && !Same(*now, slot.held)) {
            // A static cursor that shows what it copied may still compare
            // against the values it wrote itself.
            return slot.ownWrite && Same(*now, *slot.ownWrite) ? 0 : -1;
        }
        if (kind_.concurrency == SQL_CONCUR_ROWVER) {
            if (!Same(*now, slot.held)) return slot.ownWrite && Same(*now, *slot.ownWrite) ? 0 : -1;
            // Another connection's write leaves a new version even with
            // the same values; a row read again since carries it.
            if (slot.byOthers) return 0;
        }
        // A keyset row moved out of the query may have shown as deleted
        // since, and a deleted row is not written.
        if (cur_->keyset && !InQuery(slot.key)) return 0;
        return 1;
    }

    void Remember(const Key& k) {
        if (kind_.autocommit) return;
        const Row* r = table_.Find(k);
        undo_.emplace_back(k, r ? std::optional<Row>(*r) : std::nullopt);
    }

    // The cursor wrote slot `row` (op SQL_UPDATE with `values`, or SQL_DELETE).
    void Wrote(size_t row, SQLUSMALLINT op, const Row& values) {
        cursor_model::Slot& slot = SlotOf(row);
        Remember(slot.key);
        table_.rows.erase(slot.key);
        if (op == SQL_DELETE) {
            slot.deletedByMe = true;
            return;
        }
        const Key k = KeyOf(values);
        if (k != slot.key) {
            Remember(k);
            fresh_.insert(k);
            renamed_[slot.key] = k;
        }
        touched_.insert(k);
        const Row stored = WithGenerated(values);
        table_.rows[k] = stored;
        slot.key = k;
        // A static cursor that does not promise to see its own updates may
        // go on showing the values it copied.
        if (cur_->keyset || cur_->sens.ownUpdates)
            slot.alts.clear();
        else
            slot.alts.push_back(slot.held);
        // A copy the cursor keeps of its own write may hold what was bound
        // for a generated column.
        if (!Same(stored, values)) slot.alts.push_back(values);
        slot.held = stored;
        slot.ownWrite = stored;
        slot.changed = true;
    }

    // New values for a row the cursor writes, its key now and then too.
    Row Changed(const Row& from) {
        Row row = from;
        for (size_t c = 0; c < Cols().size(); ++c) {
            const Column& col = Cols()[c];
            if (!col.key && rnd_.Chance(60)) row[c] = DrawValue(col, true);
            if (col.name == "ID" && Writable(col) && rnd_.Chance(8)) row[c] = NewKey()[0];
        }
        return row;
    }

    // Leaves some columns of buffer row `at` out of a write (kApiFrom on):
    // the row written keeps what `now` holds there (an update), or takes
    // the column's default, NULL in these tables (an add). A key column is
    // left out only where the update keeps it. Returns whether any column
    // is still written.
    bool LeaveSomeOut(size_t at, Row* values, const Row* now, std::string* what) {
        bool any = false;
        for (size_t c = 0; c < Cols().size(); ++c) {
            const Column& col = Cols()[c];
            const bool may = !col.generated && (!col.key || (now != nullptr && (*values)[c] == (*now)[c]));
            if (!api_ || !may || !rnd_.Chance(25)) {
                any = any || !col.generated;
                continue;
            }
            buf_->LeaveOut(at, c);
            (*values)[c] = now != nullptr ? (*now)[c] : std::nullopt;
            *what += " (" + col.name + " left out)";
        }
        return any;
    }

    // A write drawn right after a bulk operation (kApiFrom on): refused
    // with 24000 (HY092 on a read-only cursor), whatever the buffers hold,
    // and nothing written.
    void RefusedAfterBulk(SQLRETURN rc, const std::string& diag) {
        // A read-only cursor refuses every write first (HY092).
        const char* state = kind_.concurrency == SQL_CONCUR_READ_ONLY ? "HY092" : "24000";
        if (rc != SQL_ERROR || diag.rfind(state, 0) != 0)
            Fail("a SetPos write right after a bulk operation was not refused with 24000 (" +
                 std::to_string(rc) + "): " + diag);
    }

    // From kEveryFrom on some written columns of buffer row `at` go at
    // execution (SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC) and some text
    // ones say SQL_NTS; what the row writes stays the same.
    void SendLater(size_t at, const Row& values, std::string* what) {
        if (!every_) return;
        for (size_t c = 0; c < Cols().size(); ++c) {
            const Column& col = Cols()[c];
            SQLLEN* ind = buf_->Ind(at, c + 1);
            if (col.generated || *ind == SQL_COLUMN_IGNORE) continue;
            if (rnd_.Chance(15)) {
                const auto len = static_cast<SQLLEN>(values[c] ? values[c]->size() : 0);
                *ind = rnd_.Chance(50) ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC(len);
                atExec_[buf_->Val(at, c + 1)] = values[c];
                // Under a bind offset SQLParamData may name the buffer as
                // bound or as the offset moves it: either names this one.
                if (buf_->Copy() != 0) atExec_[buf_->Val(at, c + 1) - buf_->CopyBytes()] = values[c];
                *what += " (" + col.name + " at execution)";
            } else if (values[c] && !Buffers::Binary(col) && rnd_.Chance(10)) {
                *ind = SQL_NTS;
                *what += " (" + col.name + " SQL_NTS)";
            }
        }
    }

    // Answers SQLParamData's rounds with the values that go at execution,
    // each in one to three pieces, or now and then cancels (SQLCancel).
    SQLRETURN Supply(SQLRETURN rc, bool* cancelled) {
        while (rc == SQL_NEED_DATA && failure_.empty()) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(stmt_, &token);
            if (rc != SQL_NEED_DATA) break;
            const auto it = atExec_.find(token);
            if (it == atExec_.end() || rnd_.Chance(5)) {
                if (it == atExec_.end()) Fail("SQLParamData named a buffer no column sends at execution");
                log_.back() += " (cancelled)";
                *cancelled = true;
                atExec_.clear();
                if (SQLCancel(stmt_) != SQL_SUCCESS)
                    Fail("SQLCancel of values at execution: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
                return SQL_ERROR;
            }
            std::vector<std::string> pieces;
            if (it->second) {
                const std::string& v = *it->second;
                const size_t cut1 =
                    v.empty() ? 0 : static_cast<size_t>(rnd_.Int(0, static_cast<int>(v.size())));
                const size_t cut2 =
                    cut1 + (v.size() > cut1
                                ? static_cast<size_t>(rnd_.Int(0, static_cast<int>(v.size() - cut1)))
                                : 0);
                pieces = {v.substr(0, cut1), v.substr(cut1, cut2 - cut1), v.substr(cut2)};
            }
            const SQLRETURN put = it->second ? SQL_SUCCESS : SQLPutData(stmt_, nullptr, SQL_NULL_DATA);
            if (put != SQL_SUCCESS) Fail("SQLPutData NULL: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            for (size_t i = 0; i < pieces.size() && failure_.empty(); ++i) {
                // Empty middle and last pieces stay unsent, as an application would.
                if (i > 0 && pieces[i].empty()) continue;
                if (SQLPutData(stmt_, pieces[i].data(), static_cast<SQLLEN>(pieces[i].size())) != SQL_SUCCESS)
                    Fail("SQLPutData: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            }
        }
        atExec_.clear();
        return rc;
    }

    // A write whose values at execution were cancelled: nothing written,
    // the statuses as they were, and the next step a fetch.
    void Cancelled(const std::vector<SQLUSMALLINT>& before) {
        if (status_ != before) Fail("a cancelled write changed the row statuses");
        cancelledOnly_ = !afterBulk_;
        afterBulk_ = bulkMoved_ = mustFetch_ = true;
    }

    // SQLSetPos's lock argument: SQL_LOCK_NO_CHANGE, or from kEveryFrom on
    // now and then SQL_LOCK_EXCLUSIVE, SQL_LOCK_UNLOCK or a value ODBC does
    // not define.
    SQLUSMALLINT DrawLock() {
        if (!every_ || !rnd_.Chance(12)) return SQL_LOCK_NO_CHANGE;
        static const std::vector<SQLUSMALLINT> locks{SQL_LOCK_EXCLUSIVE, SQL_LOCK_UNLOCK, 7};
        const SQLUSMALLINT lock = rnd_.Pick(locks);
        log_.back() += " (lock type " + std::to_string(lock) + ")";
        return lock;
    }

    // A lock SQLGetInfo does not claim is refused (HYC00; HY092 for a value
    // ODBC does not define), the call doing nothing. Whether it was one.
    bool LockRefused(SQLUSMALLINT lock, SQLRETURN rc, const std::string& diag,
                     const std::vector<SQLUSMALLINT>& before) {
        if (lock == SQL_LOCK_NO_CHANGE) return false;
        const SQLUINTEGER bit = lock == SQL_LOCK_EXCLUSIVE ? SQL_LCK_EXCLUSIVE
                                : lock == SQL_LOCK_UNLOCK  ? SQL_LCK_UNLOCK
                                                           : 0;
        if (bit != 0 && (claims_.lockTypes & bit) != 0) return false;
        const char* want = bit == 0 ? "HY092" : "HYC00";
        if (rc != SQL_ERROR || diag.rfind(want, 0) != 0)
            Fail(std::string("SQLSetPos with a lock not claimed was not refused with ") + want + " (" +
                 std::to_string(rc) + "): " + diag);
        if (status_ != before) Fail("a refused SQLSetPos changed the row statuses");
        return true;
    }

    // A column unbound right after the fetch read with SQLGetData
    // (kGetDataFrom on): on a scrollable cursor the current row or a row
    // SQL_POSITION picks first, on a forward-only one its one row. The value
    // is the one the fetch put in the buffer, whole, then SQL_NO_DATA; the
    // column is then bound again as it was.
    void ReadUnbound(bool scrollable) {
        std::vector<size_t> whole;
        for (size_t i = 0; i < std::min<size_t>(fetched_, status_.size()); ++i)
            if (status_[i] == SQL_ROW_SUCCESS) whole.push_back(i);
        const size_t c = static_cast<size_t>(rnd_.Int(0, static_cast<int>(Cols().size()) - 1));
        const bool pick = scrollable && rnd_.Chance(50);
        if (whole.empty() || (!pick && std::find(whole.begin(), whole.end(), getRow_) == whole.end())) {
            log_.push_back("SQLGetData: no row the fetch showed whole to read");
            return;
        }
        const size_t i = pick ? rnd_.Pick(whole) : getRow_;
        log_.push_back("SQLGetData of " + Cols()[c].name + ", unbound, on rowset row " +
                       std::to_string(i + 1) + (pick ? " (SetPos POSITION first)" : ""));
        if (pick) {
            const SQLRETURN rc =
                SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(i + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
            if (!SQL_SUCCEEDED(rc)) {
                Fail("SetPos POSITION on a row the fetch showed failed: " +
                     fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
                return;
            }
            positioned_ = static_cast<long>(i);
            getRow_ = i;
            lastRead_.reset();
        }
        const bool readBefore = lastRead_ == c;
        lastRead_ = c;
        const std::optional<std::string> want = buf_->Read(i)[c];
        const auto column = static_cast<SQLUSMALLINT>(c + 1);
        const SQLSMALLINT type = Buffers::CType(Cols()[c]);
        SQLBindCol(stmt_, column, type, nullptr, 0, nullptr);
        char out[512] = {};
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt_, column, type, out, sizeof out, &ind);
        if (readBefore) {
            if (rc != SQL_NO_DATA && !(rc == SQL_SUCCESS && ind == SQL_NULL_DATA && !want))
                Fail("SQLGetData of the column it had just read whole answered " + std::to_string(rc) + " " +
                     fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        } else if (rc != SQL_SUCCESS) {
            Fail("SQLGetData answered " + std::to_string(rc) + " " +
                 fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        } else {
            std::optional<std::string> got;
            if (ind != SQL_NULL_DATA)
                got = type == SQL_C_BINARY ? std::string(out, static_cast<size_t>(std::max<SQLLEN>(ind, 0)))
                                           : std::string(out);
            auto show = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; };
            if (got != want) Fail("SQLGetData read " + show(got) + " where the fetch showed " + show(want));
            const SQLRETURN again = SQLGetData(stmt_, column, type, out, sizeof out, &ind);
            if (want && again != SQL_NO_DATA)
                Fail("SQLGetData after the whole value answered " + std::to_string(again) + " " +
                     fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        }
        if (!SQL_SUCCEEDED(buf_->BindColumn(stmt_, c)))
            Fail("binding the column again: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
    }

    // SQLSetPos SQL_POSITION on a rowset row (kEveryFrom on): WHERE CURRENT
    // OF then reaches that row.
    void Position() {
        const size_t rows = RowsHere();
        if (rows == 0) return Fetch();
        const size_t i = static_cast<size_t>(rnd_.Int(0, static_cast<int>(rows) - 1));
        log_.push_back("SetPos POSITION row " + std::to_string(i + 1) +
                       (afterBulk_ ? " (after a bulk operation)" : ""));
        const SQLUSMALLINT lock = DrawLock();
        const std::vector<SQLUSMALLINT> before = status_;
        const SQLRETURN rc = SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(i + 1), SQL_POSITION, lock);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        if (LockRefused(lock, rc, diag, before)) return;
        if (status_ != before) Fail("SetPos POSITION changed the row statuses");
        if (SQL_SUCCEEDED(rc)) {
            positioned_ = static_cast<long>(i);
            stepPositioned_ = true;
            getRow_ = i;
            lastRead_.reset();
            return;
        }
        // A row deleted or in error, or a position a bulk operation took, may refuse it.
        const bool may = afterBulk_ || status_[i] == SQL_ROW_DELETED || status_[i] == SQL_ROW_ERROR;
        if (!may || (diag.rfind("HY109", 0) != 0 && diag.rfind("24000", 0) != 0))
            Fail("SetPos POSITION failed: " + std::to_string(rc) + " " + diag);
    }

    // The cursor closed (SQLCloseCursor or SQLFreeStmt SQL_CLOSE) and opened
    // again on its handle (kEveryFrom on).
    void Reopen() {
        const bool freeStmt = rnd_.Chance(50);
        log_.push_back(std::string(freeStmt ? "SQLFreeStmt SQL_CLOSE" : "SQLCloseCursor") +
                       ", open again on the same handle");
        const SQLRETURN rc = freeStmt ? SQLFreeStmt(stmt_, SQL_CLOSE) : SQLCloseCursor(stmt_);
        if (!SQL_SUCCEEDED(rc)) {
            Fail("closing the cursor: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        if (prepare_) Rerun();
        if (more_ && prepare_ && rnd_.Chance(30)) NewRowset();
        Open(nullptr, true);
    }

    // Between runs of a prepared query (kMoreFrom on): another rowset size,
    // the buffers and arrays made for it and bound again. A mixed cursor's
    // keyset still holds a rowset; a big table keeps rowsets of 100.
    void NewRowset() {
        std::vector<SQLULEN> sizes;
        for (const SQLULEN size : {1, 2, 3, 7, 100})
            if (size != kind_.rowset && (kind_.keysetSize == 0 || size <= kind_.keysetSize) &&
                table_.rows.size() <= 1000)
                sizes.push_back(size);
        if (sizes.empty()) return;
        kind_.rowset = rnd_.Pick(sizes);
        log_.back() += ", rowset size " + std::to_string(kind_.rowset) + " (buffers bound again)";
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(kind_.rowset), 0)))
            Fail("rowset size on the closed cursor: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        cap_ = kind_.rowset + 8;
        array_ = kind_.rowset;
        status_.assign(cap_, 0xEEEE);
        ops_.assign(cap_, SQL_ROW_PROCEED);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
        const size_t copy = buf_->Copy();
        buf_ = std::make_unique<Buffers>(Cols(), cap_, kind_.rowWise, kind_.marks, kind_.fixedMarks,
                                         kind_.markWidth, offsets_ ? 2 : 1);
        buf_->Use(copy);
        bindOffset_ = static_cast<SQLLEN>(copy) * buf_->CopyBytes();
        if (!buf_->Bind(stmt_)) Fail("binding again: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
    }

    // The bind offset moved to the other copy of the buffers (kMoreFrom
    // on): the next call that reads or writes them does so there.
    void Shift() {
        const size_t copy = 1 - buf_->Copy();
        buf_->Use(copy);
        bindOffset_ = static_cast<SQLLEN>(copy) * buf_->CopyBytes();
        log_.push_back("bind offset moved to copy " + std::to_string(copy + 1) + " of the buffers");
    }

    // The rowset size changed between a fetch and the write or refresh
    // after it, and set back before the next fetch (kMoreFrom on). SetPos
    // still names the rows the fetch gave, and the statuses past them stay
    // that fetch's; a bulk operation takes the size in force.
    void Resized() {
        if (RowsHere() == 0) return Fetch();
        array_ = kind_.rowset == 1 || rnd_.Chance(50)
                     ? kind_.rowset + static_cast<SQLULEN>(rnd_.Int(1, static_cast<int>(cap_ - kind_.rowset)))
                     : static_cast<SQLULEN>(rnd_.Int(1, static_cast<int>(kind_.rowset) - 1));
        log_.push_back("rowset size " + std::to_string(array_) + " (the fetch's was " +
                       std::to_string(kind_.rowset) + ")");
        const SQLRETURN rc = SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(array_), 0);
        const std::string records = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLULEN took = 0;
        SQLGetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, &took, 0, nullptr);
        // A size past what the driver takes (100) is cut, saying so (01S02).
        if (!SQL_SUCCEEDED(rc) ||
            (took != array_ && (rc != SQL_SUCCESS_WITH_INFO || records.find("01S02") == std::string::npos))) {
            Fail("rowset size " + std::to_string(array_) + " reads " + std::to_string(took) + ": " + records);
            return;
        }
        if (took != array_) log_.back() += ", cut to " + std::to_string(took) + " (01S02)";
        array_ = took;
        const bool larger = array_ > kind_.rowset;
        // A call that took the rows past the fetch's for its own would act on them.
        for (size_t i = kind_.rowset; i < cap_; ++i) ops_[i] = SQL_ROW_PROCEED;
        const std::vector<SQLUSMALLINT> before = status_;
        const int what = rnd_.Int(1, 100);
        bool bulk = false;
        if (what <= 25 && larger) {
            PastRowset();
        } else if (what <= 45) {
            SetPosWrite(SQL_UPDATE);
        } else if (what <= 57) {
            SetPosWrite(SQL_DELETE);
        } else if (what <= 70) {
            Refresh();
        } else if (what <= 76) {
            Position();
        } else if (what <= 82) {
            Positioned();
        } else {
            bulk = true;
            if (what <= 91 || !kind_.marks)
                Add(true);
            else
                BulkByMark();
        }
        for (size_t i = kind_.rowset; i < cap_ && !bulk && failure_.empty(); ++i)
            if (status_[i] != before[i])
                Fail("row " + std::to_string(i + 1) + ", past the rowset the fetch gave, has status " +
                     StatusName(status_[i]));
        array_ = kind_.rowset;
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(array_), 0);
    }

    // SetPos of a row past the rowset the last fetch gave, which the rowset
    // size now in force would reach: refused (HY107), nothing written.
    void PastRowset() {
        const size_t i =
            kind_.rowset + static_cast<size_t>(rnd_.Int(0, static_cast<int>(array_ - kind_.rowset) - 1));
        static const std::vector<SQLUSMALLINT> ops{SQL_UPDATE, SQL_DELETE, SQL_REFRESH, SQL_POSITION};
        const SQLUSMALLINT op = rnd_.Pick(ops);
        const char* name = op == SQL_UPDATE    ? "UPDATE"
                           : op == SQL_DELETE  ? "DELETE"
                           : op == SQL_REFRESH ? "REFRESH"
                                               : "POSITION";
        if (op == SQL_UPDATE) buf_->Write(i, DrawRow(NewKey()));
        log_.push_back(std::string("SetPos ") + name + " row " + std::to_string(i + 1) +
                       ", past the rowset the fetch gave" + (afterBulk_ ? " (after a bulk operation)" : ""));
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        const std::vector<SQLUSMALLINT> before = status_;
        const SQLRETURN rc = SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(i + 1), op, SQL_LOCK_NO_CHANGE);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        if (rc == SQL_NEED_DATA) SQLCancel(stmt_);
        // A read-only cursor may refuse a write first (HY092), and a
        // position a bulk operation took any call (24000).
        const bool write = op == SQL_UPDATE || op == SQL_DELETE;
        const bool other =
            (write && kind_.concurrency == SQL_CONCUR_READ_ONLY && diag.rfind("HY092", 0) == 0) ||
            (afterBulk_ && diag.rfind("24000", 0) == 0);
        if (rc != SQL_ERROR || (diag.rfind("HY107", 0) != 0 && !other))
            Fail(std::string("SetPos ") + name + " of a row past the fetch's rowset answered " +
                 std::to_string(rc) + ": " + diag);
        else if (status_ != before)
            Fail(std::string("a refused SetPos ") + name + " changed the row statuses");
    }

    // Before a prepared query runs again: a new parameter value, a keyset
    // cursor turned mixed or whole, or the query prepared again.
    void Rerun() {
        std::string said = "; the prepared query again";
        if (marker_ && rnd_.Chance(50)) {
            whereMin_ = rnd_.Int(1, 9999);
            param_ = static_cast<SQLINTEGER>(whereMin_);
            said += ", ? = " + std::to_string(param_);
        }
        if (kind_.type == SQL_CURSOR_KEYSET_DRIVEN && MixedMay() && rnd_.Chance(30)) {
            kind_.keysetSize = kind_.keysetSize > 0 ? 0 : kind_.rowset + static_cast<SQLULEN>(rnd_.Int(0, 3));
            const SQLRETURN rc = SQLSetStmtAttr(stmt_, SQL_ATTR_KEYSET_SIZE, P(kind_.keysetSize), 0);
            if (!SQL_SUCCEEDED(rc))
                Fail("keyset size " + std::to_string(kind_.keysetSize) +
                     " on the closed cursor: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            said += ", keyset size " + std::to_string(kind_.keysetSize);
        }
        if (rnd_.Chance(20)) {
            preparedHere_ = false;
            said += ", prepared again";
        }
        log_.back() += said;
    }

    // A SetPos write right after a fetch that failed on another
    // connection's lock (kEveryFrom on): refused, whatever the buffers hold.
    void WriteAfterFailedFetch() {
        const SQLUSMALLINT op = rnd_.Chance(50) ? SQL_UPDATE : SQL_DELETE;
        log_.push_back(std::string("SetPos ") + (op == SQL_UPDATE ? "UPDATE" : "DELETE") +
                       " row 1 right after the failed fetch");
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        const SQLRETURN rc = SQLSetPos(stmt_, 1, op, SQL_LOCK_NO_CHANGE);
        if (SQL_SUCCEEDED(rc) || rc == SQL_NEED_DATA)
            Fail("a SetPos write right after a failed fetch went through (" + std::to_string(rc) +
                 "): " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
    }

    // SQLSetPos SQL_UPDATE or SQL_DELETE of one row, or of the whole rowset
    // with an operation array that leaves some rows out; with `aim`, of that
    // row, alone or (`aimAll`) in the whole rowset.
    void SetPosWrite(SQLUSMALLINT op, std::optional<size_t> aim = std::nullopt, bool aimAll = false) {
        const size_t rows = RowsHere();
        if (rows == 0 || (afterBulk_ && !api_)) return;
        const bool all = aim ? aimAll && rows > 1 : rows > 1 && rnd_.Chance(35);
        const size_t one = aim ? *aim : static_cast<size_t>(rnd_.Int(0, static_cast<int>(rows) - 1));
        std::vector<bool> go(kind_.rowset, false);
        std::string what = op == SQL_UPDATE ? "SetPos UPDATE" : "SetPos DELETE";
        if (all) {
            what += " all, ignoring";
            for (size_t i = 0; i < rows; ++i) {
                go[i] = rnd_.Chance(70) || aim == i;
                if (!go[i]) what += " " + std::to_string(i + 1);
            }
        } else {
            go[one] = true;
            what += " row " + std::to_string(one + 1);
        }
        std::vector<Row> values(kind_.rowset);
        bool anyColumn = false;
        for (size_t i = 0; i < rows; ++i) {
            ops_[i] = go[i] ? SQL_ROW_PROCEED : SQL_ROW_IGNORE;
            if (!go[i] || op != SQL_UPDATE) continue;
            // A deleted keyset row leaves its buffers alone: the whole row is written anew.
            values[i] = Changed(SlotOf(i).held);
            buf_->Write(i, values[i]);
            std::string out;
            if (LeaveSomeOut(i, &values[i], table_.Find(SlotOf(i).key), &out)) anyColumn = true;
            SendLater(i, values[i], &out);
            what += "; " + std::to_string(i + 1) + " := " + ShowRow(values[i]) + out;
        }
        for (size_t i = rows; i < kind_.rowset; ++i) ops_[i] = SQL_ROW_IGNORE;
        const bool noColumn =
            op == SQL_UPDATE && !anyColumn && std::find(go.begin(), go.end(), true) != go.end();
        log_.push_back(what + (afterBulk_ ? " (after a bulk operation)" : ""));
        const SQLUSMALLINT lock = DrawLock();
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, all ? ops_.data() : nullptr, 0);
        std::vector<SQLUSMALLINT> before = status_;
        bool cancelled = false;
        const SQLRETURN rc =
            Supply(SQLSetPos(stmt_, all ? 0 : static_cast<SQLSETPOSIROW>(one + 1), op, lock), &cancelled);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLLEN count = -1;
        SQLRowCount(stmt_, &count);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        if (LockRefused(lock, rc, diag, before)) return;
        if (cancelled) return Cancelled(before);
        if (afterBulk_) return RefusedAfterBulk(rc, diag);
        positioned_ = all ? 0 : static_cast<long>(one);
        // Every row written left every column out: no column to write (21S02).
        if (noColumn) {
            // A read-only cursor refuses every write first (HY092).
            const char* state = kind_.concurrency == SQL_CONCUR_READ_ONLY ? "HY092" : "21S02";
            if (rc != SQL_ERROR || diag.rfind(state, 0) != 0)
                Fail("an update that leaves every column out answered " + std::to_string(rc) + ": " + diag);
            return;
        }
        Settle(op, go, values, before, rc, diag, count, all);
    }

    // Checks a write's answer row by row and brings the model along.
    // A single row's SQLSetPos answers in its return code, others in the statuses.
    void Settle(SQLUSMALLINT op, const std::vector<bool>& go, const std::vector<Row>& values,
                const std::vector<SQLUSMALLINT>& before, SQLRETURN rc, const std::string& diag, SQLLEN count,
                bool byStatus) {
        const SQLUSMALLINT done = op == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
        SQLLEN wrote = 0;
        bool refused = false;
        // A rowset holding a row the cursor cannot write may be refused whole;
        // so is one holding a row its fetch showed deleted or in error (a
        // keyset row the cursor's own key change took out of the query may
        // show deleted, though the model cannot say it is gone).
        bool whole = false;
        for (size_t i = 0; i < go.size(); ++i)
            whole = whole ||
                    (go[i] && diag.rfind("HY109", 0) == 0 && rc == SQL_ERROR &&
                     (Verdict(SlotOf(i)) < 0 || before[i] == SQL_ROW_DELETED || before[i] == SQL_ROW_ERROR));
        for (size_t i = 0; i < go.size() && failure_.empty(); ++i) {
            if (!go[i]) {
                if (status_[i] != before[i])
                    Fail("row " + std::to_string(i + 1) + ", left out, changed its status to " +
                         StatusName(status_[i]));
                continue;
            }
            const int verdict = Verdict(SlotOf(i));
            // A row deleted before keeps its status without a new write; a
            // call refused whole (SQL_ERROR) leaves the statuses of the
            // fetch, SQL_ROW_UPDATED among them, and wrote nothing.
            const bool ok = byStatus ? status_[i] == done && rc != SQL_ERROR &&
                                           !(op == SQL_DELETE && before[i] == SQL_ROW_DELETED)
                                     : rc == SQL_SUCCESS;
            const std::string where =
                "row " + std::to_string(i + 1) + " (key " + KeyText(SlotOf(i).key) + "): ";
            if (ok && verdict < 0) {
                const Row* now = table_.Find(SlotOf(i).key);
                Fail(where + "written where the model refuses it (row " +
                     (now ? ShowRow(*now) : std::string("gone")) + ", the cursor held " +
                     ShowRow(SlotOf(i).held) + "); " + diag);
            } else if (!ok && verdict > 0 && !whole) {
                Fail(where + "not written (" + std::to_string(rc) + ", status " + StatusName(status_[i]) +
                     "): " + diag);
            } else if (ok) {
                if (status_[i] != done) Fail(where + "status after the write is " + StatusName(status_[i]));
                Wrote(i, op, values[i]);
                ++wrote;
            } else {
                refused = true;
                if (raced_ && verdict < 0 && !whole) Conflicted(i, rc, diag, where);
            }
        }
        if (!failure_.empty()) return;
        if (refused && kind_.concurrency == SQL_CONCUR_VALUES && rc == SQL_SUCCESS)
            Fail("a refused write answered SQL_SUCCESS: " + diag);
        if (wrote > 0 && count != wrote)
            Fail("SQLRowCount says " + std::to_string(count) + " where " + std::to_string(wrote) +
                 " rows were written (" + std::to_string(rc) + "): " + diag);
    }

    // From kRacedFrom on: a row refused because another connection changed
    // or deleted it since it was shown, or because the write would change
    // its copies too, is refused as a conflict: SQL_ROW_ERROR (a row gone
    // may show SQL_ROW_DELETED), 01001, and a return code that says so.
    void Conflicted(size_t i, SQLRETURN rc, const std::string& diag, const std::string& where) {
        const cursor_model::Slot& slot = SlotOf(i);
        if (kind_.concurrency == SQL_CONCUR_READ_ONLY || slot.deletedByMe) return;
        const Row* now = table_.Find(slot.key);
        const bool copies = Copies(slot.key) > 1;
        const bool changed = slot.byOthers && (now == nullptr || !Same(*now, slot.held));
        if (!copies && !changed) return;
        const bool status = status_[i] == SQL_ROW_ERROR || (now == nullptr && status_[i] == SQL_ROW_DELETED);
        if (!status || rc == SQL_SUCCESS || diag.find("01001") == std::string::npos)
            Fail(where + "refused as " + (copies ? "a row with copies" : "changed by another connection") +
                 " with status " + StatusName(status_[i]) + " (" + std::to_string(rc) + "): " + diag);
    }

    // SQLSetPos SQL_REFRESH of one row or (kEveryFrom on) of the whole
    // rowset with an operation array; from kEveryFrom on also right after a
    // bulk operation, where it may be refused (24000) or read the rowset
    // the last fetch made.
    void Refresh() {
        const size_t rows = RowsHere();
        if (rows == 0 || (afterBulk_ && !every_)) return;
        if (every_ && rows > 1 && rnd_.Chance(30)) return RefreshAll(rows);
        const size_t i = static_cast<size_t>(rnd_.Int(0, static_cast<int>(rows) - 1));
        log_.push_back("SetPos REFRESH row " + std::to_string(i + 1) +
                       (afterBulk_ ? " (after a bulk operation)" : ""));
        const SQLUSMALLINT lock = DrawLock();
        const std::vector<SQLUSMALLINT> before = status_;
        const SQLRETURN rc = SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(i + 1), SQL_REFRESH, lock);
        if (LockRefused(lock, rc, fixture::AllRecords(SQL_HANDLE_STMT, stmt_), before)) return;
        positioned_ = static_cast<long>(i);
        if (!SQL_SUCCEEDED(rc)) {
            // A row the cursor cannot read any more may refuse the refresh.
            const cursor_model::Allowed a = cur_->May(table_, SlotOf(i));
            const std::string state = fixture::State(stmt_);
            if (!(a.deleted && state == "HY109") && !(afterBulk_ && state == "24000"))
                Fail("SetPos REFRESH failed: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        Refreshed(i);
    }

    void RefreshAll(size_t rows) {
        std::string what = "SetPos REFRESH all, ignoring";
        std::vector<bool> go(kind_.rowset, false);
        for (size_t i = 0; i < kind_.rowset; ++i) {
            go[i] = i < rows && rnd_.Chance(80);
            ops_[i] = go[i] ? SQL_ROW_PROCEED : SQL_ROW_IGNORE;
            if (!go[i] && i < rows) what += " " + std::to_string(i + 1);
        }
        log_.push_back(what + (afterBulk_ ? " (after a bulk operation)" : ""));
        const SQLUSMALLINT lock = DrawLock();
        const std::vector<SQLUSMALLINT> before = status_;
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, ops_.data(), 0);
        const SQLRETURN rc = SQLSetPos(stmt_, 0, SQL_REFRESH, lock);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        if (LockRefused(lock, rc, diag, before)) return;
        for (size_t i = 0; i < kind_.rowset && failure_.empty(); ++i)
            if (!go[i] && status_[i] != before[i])
                Fail("row " + std::to_string(i + 1) + ", left out of the refresh, changed its status to " +
                     StatusName(status_[i]));
        if (!SQL_SUCCEEDED(rc)) {
            // A row the cursor cannot read any more may refuse the refresh.
            bool gone = false;
            for (size_t i = 0; i < rows; ++i)
                gone = gone || (go[i] && (cur_->May(table_, SlotOf(i)).deleted ||
                                          before[i] == SQL_ROW_DELETED || before[i] == SQL_ROW_ERROR));
            if (!(gone && diag.rfind("HY109", 0) == 0) && !(afterBulk_ && diag.rfind("24000", 0) == 0))
                Fail("SetPos REFRESH of the rowset failed: " + diag);
            return;
        }
        positioned_ = 0;
        for (size_t i = 0; i < rows && failure_.empty(); ++i)
            if (go[i]) Refreshed(i);
    }

    // Row `i` read again by a refresh, against its slot.
    void Refreshed(size_t i) {
        cursor_model::Slot& slot = SlotOf(i);
        // A dynamic cursor may know the row whose key another connection
        // changed as the same row, updated, rather than as deleted.
        const auto moved = othersRenamed_.find(slot.key);
        if (sought_ && moved != othersRenamed_.end() && status_[i] != SQL_ROW_DELETED &&
            KeyOf(buf_->Read(i)) == moved->second && table_.Find(moved->second) != nullptr)
            slot.key = moved->second;
        // A static cursor may read the row again on refresh.
        if (!cur_->keyset) {
            if (const Row* now = table_.Find(slot.key))
                slot.alts.push_back(*now);
            else if (!slot.deletedByMe)
                slot.mayShowGone = true;
        }
        CheckRow(i, "refresh");
    }

    // New rows through the cursor: SQLSetPos SQL_ADD of one rowset row or
    // SQLBulkOperations SQL_ADD of the rowset, some rows left out.
    void Add(bool bulk) {
        // The model cannot know the key an identity column draws; runs
        // before the big range add through rowsets of at most 7.
        if ((kind_.rowset > 7 && !big_) || keyKind_ == KeyKind::Identity) return;
        // A dynamic or mixed cursor adds only where SQLGetInfo claims its
        // type adds rows (ODBC has no per-type claim for SetPos's ADD).
        if (sought_ && (ClaimsOf(kind_.type).ca1 & SQL_CA1_BULK_ADD) == 0) return;
        // From kEveryFrom on SetPos adds the whole rowset (row 0) too, with an
        // operation array.
        const bool all = !bulk && every_ && rnd_.Chance(30);
        // A bulk ADD adds as many rows as the rowset size in force.
        const size_t n = bulk ? array_ : kind_.rowset;
        // SetPos takes a cursor that has fetched (the Driver Manager answers 24000 before).
        const size_t rows = bulk || (all && RowsHere() > 0) ? n : RowsHere();
        // Adding needs no position: from kApiFrom on a SetPos ADD is drawn
        // right after a bulk operation too.
        if (rows == 0 || (!bulk && afterBulk_ && !api_)) return;
        const size_t one = static_cast<size_t>(rnd_.Int(0, static_cast<int>(rows) - 1));
        std::vector<bool> go(n, false);
        std::vector<Row> values(n);
        std::string what = bulk  ? "BulkOperations ADD"
                           : all ? "SetPos ADD all"
                                 : "SetPos ADD row " + std::to_string(one + 1);
        for (size_t i = 0; i < n; ++i) {
            go[i] = bulk || all ? rnd_.Chance(75) : i == one;
            ops_[i] = go[i] ? SQL_ROW_PROCEED : SQL_ROW_IGNORE;
            if (!go[i]) continue;
            values[i] = DrawRow(NewKey());
            // What is bound for a generated column must not reach the table.
            for (size_t c = 0; c < Cols().size(); ++c)
                if (Cols()[c].generated) values[i][c] = DrawValue(Cols()[c], true);
            buf_->Write(i, values[i]);
            std::string out;
            LeaveSomeOut(i, &values[i], nullptr, &out);
            SendLater(i, values[i], &out);
            what += "; " + std::to_string(i + 1) + " := " + ShowRow(values[i]) + out;
        }
        log_.push_back(what + (afterBulk_ ? " (after a bulk operation)" : ""));
        const SQLUSMALLINT lock = bulk ? SQLUSMALLINT{SQL_LOCK_NO_CHANGE} : DrawLock();
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, bulk || all ? ops_.data() : nullptr, 0);
        const std::vector<SQLUSMALLINT> before = status_;
        bool cancelled = false;
        const SQLRETURN rc =
            Supply(bulk ? SQLBulkOperations(stmt_, SQL_ADD)
                        : SQLSetPos(stmt_, all ? 0 : static_cast<SQLSETPOSIROW>(one + 1), SQL_ADD, lock),
                   &cancelled);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLLEN count = -1;
        SQLRowCount(stmt_, &count);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        if (LockRefused(lock, rc, diag, before)) return;
        if (cancelled) return Cancelled(before);
        if (bulk) afterBulk_ = bulkMoved_ = true;
        // A refused bulk operation may keep the position or lose it: from
        // kEveryFrom on the next step is a fetch.
        if (bulk && every_ && rc == SQL_ERROR) mustFetch_ = true;
        if (kind_.concurrency == SQL_CONCUR_READ_ONLY) {
            if (SQL_SUCCEEDED(rc)) Fail("a read-only cursor added rows: " + diag);
            return;
        }
        if (rc != SQL_SUCCESS) {
            Fail("adding failed: " + std::to_string(rc) + " " + diag);
            return;
        }
        SQLLEN added = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!go[i]) continue;
            ++added;
            if (status_[i] != SQL_ROW_ADDED && bulk)
                Fail("row " + std::to_string(i + 1) + " added has status " + StatusName(status_[i]));
            const Key k = KeyOf(values[i]);
            Remember(k);
            table_.rows[k] = WithGenerated(values[i]);
            fresh_.insert(k);
            ownAdded_.insert(k);
            if (sought_) continue;
            // The cursor shows the rows it added after its others (or, not
            // promising to, may).
            cursor_model::Slot slot{k, WithGenerated(values[i]), {values[i]}, false, true, false};
            slot.added = true;
            if (cur_->sens.ownAdds)
                cur_->slots.push_back(slot);
            else
                cur_->maybe.push_back(slot);
        }
        if (count != added)
            Fail("SQLRowCount says " + std::to_string(count) + " where " + std::to_string(added) +
                 " rows were added");
    }

    // The bookmark a fetch gave rowset row `i`, if one did.
    const std::string* MarkOf(size_t i) {
        if (sought_) {
            const auto it = keyMarks_.find(SlotOf(i).key);
            return it == keyMarks_.end() ? nullptr : &it->second;
        }
        const auto it = marks_.find(cur_->start + static_cast<long>(i));
        return it == marks_.end() ? nullptr : &it->second;
    }

    // SQLBulkOperations SQL_UPDATE_BY_BOOKMARK or SQL_DELETE_BY_BOOKMARK
    // over some of the rowset's rows. A bulk operation takes every row of
    // the array (the row operation array leaves rows out of SQLSetPos only,
    // and DB2 CLI says rows cannot be ignored in bulk operations), so the
    // rows left out stay out of the array: the chosen rows' bookmarks and
    // values fill its first rows, and the array size is theirs for the call.
    // With `aim`, that rowset row is among the chosen.
    void BulkByMark(std::optional<size_t> aim = std::nullopt) {
        if (!kind_.marks) return Fetch();
        const size_t rows = RowsHere();
        if (rows == 0) return;
        const SQLSMALLINT op = rnd_.Chance(60) ? SQL_UPDATE_BY_BOOKMARK : SQL_DELETE_BY_BOOKMARK;
        std::vector<bool> go(kind_.rowset, false);
        std::vector<Row> values(kind_.rowset);
        std::vector<size_t> at(kind_.rowset);  // the array row of a chosen rowset row
        size_t chosen = 0;
        bool anyColumn = false;
        std::string what = op == SQL_UPDATE_BY_BOOKMARK ? "BulkOperations UPDATE_BY_BOOKMARK"
                                                        : "BulkOperations DELETE_BY_BOOKMARK";
        for (size_t i = 0; i < kind_.rowset; ++i) {
            // A row no fetch has shown without an error has no bookmark the
            // application could hand back (its buffer was not written).
            const std::string* mark = i < rows ? MarkOf(i) : nullptr;
            go[i] = i < rows && (rnd_.Chance(70) || aim == i) && mark != nullptr;
            if (!go[i]) {
                if (i < rows) what += "; " + std::to_string(i + 1) + " left out";
                continue;
            }
            at[i] = chosen++;
            buf_->SetMark(at[i], *mark);
            if (op == SQL_UPDATE_BY_BOOKMARK) {
                values[i] = Changed(SlotOf(i).held);
                // The key stays: a bookmark's row keeps its key in a bulk update.
                for (size_t c = 0; c < Cols().size(); ++c)
                    if (Cols()[c].key) values[i][c] = SlotOf(i).held[c];
                buf_->Write(at[i], values[i]);
                std::string out;
                if (LeaveSomeOut(at[i], &values[i], table_.Find(SlotOf(i).key), &out)) anyColumn = true;
                SendLater(at[i], values[i], &out);
                what += "; " + std::to_string(i + 1) + " := " + ShowRow(values[i]) + out;
            } else {
                what += "; " + std::to_string(i + 1);
            }
        }
        if (chosen == 0) return;
        log_.push_back(what + (afterBulk_ ? " (after a bulk operation)" : ""));
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(chosen), 0);
        std::vector<SQLUSMALLINT> before = status_;
        bool cancelled = false;
        const SQLRETURN rc = Supply(SQLBulkOperations(stmt_, op), &cancelled);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, stmt_);
        SQLLEN count = -1;
        SQLRowCount(stmt_, &count);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(kind_.rowset), 0);
        // Each chosen row's status, from its array row, in its rowset row.
        // A cancelled operation leaves the array as it was.
        if (cancelled) return Cancelled(before);
        const std::vector<SQLUSMALLINT> got = status_;
        for (size_t i = 0; i < kind_.rowset; ++i) status_[i] = go[i] ? got[at[i]] : before[i];
        const bool refused = afterBulk_;
        afterBulk_ = bulkMoved_ = true;
        if (every_ && rc == SQL_ERROR) mustFetch_ = true;
        // Bookmarks wait for the next fetch after a bulk operation.
        if (refused) return;
        // Every row left every column out: nothing to write, and nothing
        // written (21S02).
        if (op == SQL_UPDATE_BY_BOOKMARK && !anyColumn) {
            const char* state = kind_.concurrency == SQL_CONCUR_READ_ONLY ? "HY092" : "21S02";
            if (rc != SQL_ERROR || diag.rfind(state, 0) != 0)
                Fail("a bulk update that leaves every column out answered " + std::to_string(rc) + ": " +
                     diag);
            return;
        }
        if (kind_.concurrency == SQL_CONCUR_READ_ONLY) {
            if (SQL_SUCCEEDED(rc)) Fail("a read-only cursor wrote by bookmark: " + diag);
            return;
        }
        Settle(op == SQL_UPDATE_BY_BOOKMARK ? SQL_UPDATE : SQL_DELETE, go, values, before, rc, diag, count,
               true);
    }

    // UPDATE or DELETE ... WHERE CURRENT OF the cursor: refused by the
    // database on an emulated cursor, or written to the row SetPos stands on.
    void Positioned() {
        const size_t rows = RowsHere();
        if (rows == 0 || (afterBulk_ && !every_)) return;
        SQLCHAR name[64] = "";
        SQLSMALLINT len = 0;
        SQLGetCursorName(stmt_, name, sizeof name, &len);
        const bool del = rnd_.Chance(40);
        const Column* col = nullptr;
        for (const Column& c : Cols())
            if (!c.key && c.type == Type::Varchar && c.name == "V") col = &c;
        if (!del && col == nullptr) return;
        const std::string text =
            del ? "DELETE FROM " + target_ + " WHERE CURRENT OF " + reinterpret_cast<char*>(name)
                : "UPDATE " + target_ + " SET V = 'pos' WHERE CURRENT OF " + reinterpret_cast<char*>(name);
        log_.push_back(text + " (standing on row " + std::to_string(positioned_ + 1) + ")" +
                       (afterBulk_ ? " (after a bulk operation)" : ""));
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text.c_str(), SQL_NTS);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (!SQL_SUCCEEDED(rc)) return;  // the table check proves nothing was written
        // A bulk operation leaves the cursor on no row the application chose.
        if (afterBulk_) {
            Fail("a positioned write went through right after a bulk operation: " + diag);
            return;
        }
        const size_t i = static_cast<size_t>(positioned_);
        if (Copies(SlotOf(i).key) > 1) {
            Fail("a positioned write went through on a row with copies");
            return;
        }
        if (Verdict(SlotOf(i)) < 0 && kind_.concurrency != SQL_CONCUR_VALUES) {
            Fail("a positioned write went through on a row the cursor cannot write");
            return;
        }
        Row r = table_.Find(SlotOf(i).key) ? *table_.Find(SlotOf(i).key) : Row{};
        if (r.empty()) {
            Fail("a positioned write went through on a deleted row");
            return;
        }
        for (size_t c = 0; c < Cols().size(); ++c)
            if (Cols()[c].name == "V") r[c] = "pos";
        Wrote(i, del ? SQL_DELETE : SQL_UPDATE, r);
    }

    // Commits or rolls back the cursor's connection; a rollback takes the
    // cursor's writes out of the model.
    bool EndTransaction(bool commit) {
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK))) {
            Fail("SQLEndTran: " + fixture::AllRecords(SQL_HANDLE_DBC, dbc_));
            return false;
        }
        if (!commit)
            for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
                if (it->second)
                    table_.rows[it->first] = *it->second;
                else
                    table_.rows.erase(it->first);
            }
        if (!commit && twinsBefore_) twins_ = *twinsBefore_;
        twinsBefore_.reset();
        undo_.clear();
        return true;
    }

    // Another connection holds a row (an UPDATE that keeps its values, not
    // committed) while the cursor opens again and fetches. A read or lock
    // that waits for it in vain ends the cursor's transaction in the
    // database: the call that met it must fail with the database's state
    // (class 40), and the model then rolls the cursor's writes back. Else
    // the cursor's uncommitted writes stay, as the table check after the
    // step reads them: a transaction must never end unsaid.
    void HeldOpen() {
        const Column* col = nullptr;
        for (const Column& c : Cols())
            if (col == nullptr && Writable(c)) col = &c;
        if (table_.rows.empty() || col == nullptr) return Fetch();
        std::vector<Key> keys;
        for (const auto& [k, r] : table_.rows) keys.push_back(k);
        const Key k = rnd_.Pick(keys);
        log_.push_back("other holds key " + KeyText(k) + " (uncommitted); open again");
        SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        std::string state;
        const SQLRETURN rc = WriteRow(
            other_, "UPDATE " + base_ + " SET " + col->name + " = " + col->name + " WHERE " + KeyWhere(), {},
            k, &state);
        if (SQL_SUCCEEDED(rc)) {
            SQLCloseCursor(stmt_);
            holding_ = true;
            ended_.clear();
            if (Open(&ended_)) Fetch();
            holding_ = false;
            if (every_ && !ended_.empty()) WriteAfterFailedFetch();
        } else {
            // The cursor's own lock keeps the row from the other connection.
            log_.back() += " (not held: " + state + ")";
        }
        SQLEndTran(SQL_HANDLE_DBC, other_, SQL_ROLLBACK);
        SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        if (ended_.empty() || !failure_.empty()) return;
        log_.push_back("the cursor's transaction ended: " + ended_ + "; ROLLBACK, open again");
        ended_.clear();
        if (!EndTransaction(false)) return;
        SQLCloseCursor(stmt_);
        Open();
    }

    // COMMIT or ROLLBACK on the cursor's connection, then the cursor again.
    void EndTran() {
        const bool commit = rnd_.Chance(50);
        log_.push_back(commit ? "COMMIT, open again" : "ROLLBACK, open again");
        if (!EndTransaction(commit)) return;
        if (wide_ && !Closed(commit)) return;
        SQLCloseCursor(stmt_);
        Open();
    }

    // After a commit or rollback, a cursor SQLGetInfo says the end of a
    // transaction closes is closed: a fetch is refused (the Driver Manager
    // answers HY010 for a statement it closed, the driver 24000).
    bool Closed(bool commit) {
        const SQLUSMALLINT behaviour = commit ? claims_.commit : claims_.rollback;
        if (behaviour == SQL_CB_PRESERVE) return true;
        const SQLRETURN rc = SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0);
        const std::string state = fixture::State(stmt_);
        if (SQL_SUCCEEDED(rc) || (state != "HY010" && state != "24000"))
            Fail("a fetch after the transaction ended answered " + std::to_string(rc) + " " +
                 fixture::AllRecords(SQL_HANDLE_STMT, stmt_) + " where SQLGetInfo says the cursor is closed");
        return failure_.empty();
    }

    // ---- forward-only cursors

    // A forward-only cursor over a query that says FOR UPDATE (or whose
    // cursor is named): its rows come in the database's order (FOR UPDATE
    // takes no ORDER BY), so each fetch must give a full rowset, or what is
    // left, of rows of the result not given yet, and UPDATE or DELETE WHERE
    // CURRENT OF must reach the row fetched last, however far the driver
    // reads ahead. After a rowset of several rows the database's cursor
    // stands on the last of them, not on a row the application chose, so a
    // positioned write is refused (24000) and writes nothing. Another
    // connection's writes stay out: they would wait on the rows the cursor
    // holds.
    void Forward() {
        const bool hasV = HasV();
        resizing_ = resized_ && rnd_.Chance(70);
        forUpdate_ = nameKind_ != NameKind::View && rnd_.Chance(resizing_ ? 25 : 75);
        const bool ofV = forUpdate_ && hasV && rnd_.Chance(50);
        // 0: named before the open; 1: asked before the first fetch; 2: asked
        // after it; 3: never. A cursor a positioned write can name reads one
        // row at a time: the others read ahead.
        naming_ = rnd_.Int(0, forUpdate_ ? 2 : 1);
        if (resizing_ && !forUpdate_) naming_ = rnd_.Chance(50) ? 2 : 3;
        ordered_ = resizing_ && !forUpdate_ && rnd_.Chance(70);
        extended_ = resizing_ && rnd_.Chance(35);
        const std::vector<SQLULEN> conc{SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_VALUES};
        kind_.concurrency = rnd_.Pick(conc);
        if (rnd_.Chance(30)) whereMin_ = rnd_.Int(1, 9999);
        // From kMoreFrom on the query is prepared, and now and then run again.
        prepare_ = more_ && rnd_.Chance(60);
        query_ = "SELECT " + ColList() + " FROM " + target_;
        if (whereMin_ >= 0) query_ += " WHERE ID >= " + std::to_string(whereMin_);
        if (ordered_) query_ += " ORDER BY ID";
        if (forUpdate_) query_ += ofV ? " FOR UPDATE OF V" : " FOR UPDATE";
        log_.push_back("forward-only " + std::to_string(kind_.concurrency) + " cursor, rowset " +
                       std::to_string(kind_.rowset) + (kind_.rowWise ? " row-wise, " : ", ") +
                       (naming_ == 0   ? "named before the open"
                        : naming_ == 1 ? "name asked before fetching"
                        : naming_ == 2 ? "name asked after the first fetch"
                                       : "never named") +
                       (!resizing_  ? ""
                        : extended_ ? ", sizes changed between fetches (SQLExtendedFetch)"
                                    : ", sizes changed between fetches") +
                       ", manual commit: " + query_ + (prepare_ ? " (prepared)" : ""));
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        if (!ForwardOpen()) return;
        const int steps = rnd_.Int(10, 40);
        for (int i = 0; i < steps && failure_.empty() && !stopped_; ++i) {
            InTurn([&] {
                const bool fresh = asFetched_;
                asFetched_ = false;
                if (getData_ && fresh && rnd_.Chance(20)) {
                    ReadUnbound(false);
                    asFetched_ = failure_.empty();
                    return;
                }
                if (prepare_ && rnd_.Chance(10)) return ForwardRerun();
                const int what = rnd_.Int(1, 100);
                if (what <= 55) {
                    ForwardFetch();
                    getRow_ = 0;
                    lastRead_.reset();
                    asFetched_ = onRow_ && kind_.rowset == 1;
                } else if (what <= 90 && resizing_ && (naming_ == 3 || rnd_.Chance(40))) {
                    ForwardSetPos();
                } else if (what <= 90) {
                    ForwardPositioned(!hasV || what > 78);
                } else {
                    ForwardEndTran();
                }
            });
            if (failure_.empty()) CheckTable();
        }
        // The rest of the result: a row skipped anywhere is missing here.
        for (int i = 0; resizing_ && i < 400 && failure_.empty() && !stopped_; ++i) {
            if (!ForwardFetch()) break;
            if (failure_.empty()) CheckTable();
        }
    }

    // The rowset size in force for the forward-only fetches: one row, a few,
    // about a read-ahead block or past it.
    void ForwardResize() {
        const int pick = rnd_.Int(0, 5);
        kind_.rowset = pick <= 1   ? 1
                       : pick == 2 ? static_cast<SQLULEN>(rnd_.Int(2, 7))
                       : pick == 3 ? 30
                                   : static_cast<SQLULEN>(rnd_.Int(55, static_cast<int>(kMaxForwardRowset)));
        log_.push_back((extended_ ? "SQL_ROWSET_SIZE " : "SQL_ATTR_ROW_ARRAY_SIZE ") +
                       std::to_string(kind_.rowset));
        if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, extended_ ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                                          P(kind_.rowset), 0)))
            Fail("setting the rowset size: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
    }

    // SQLSetPos right after a forward-only fetch: the cursor claims no SetPos
    // operation, and cannot be positioned within its rowset, so every
    // operation on every row is refused and writes nothing; the fetches go
    // on where they were.
    void ForwardSetPos() {
        static const std::vector<SQLUSMALLINT> ops{SQL_POSITION, SQL_REFRESH, SQL_UPDATE, SQL_DELETE};
        static const char* const names[] = {"POSITION", "REFRESH", "UPDATE", "DELETE"};
        const size_t op = static_cast<size_t>(rnd_.Int(0, 3));
        const auto row = static_cast<SQLSETPOSIROW>(rnd_.Int(0, static_cast<int>(kind_.rowset) + 1));
        log_.push_back(
            std::string("SetPos ") + names[op] + " forward-only row " + std::to_string(row) +
            (onRow_ ? " (after a rowset of " + std::to_string(lastRowset_) + " rows)" : " (no rowset)"));
        SQLUINTEGER claimed = 0;
        SQLGetInfo(dbc_, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &claimed, sizeof claimed, nullptr);
        const SQLUINTEGER bits[] = {SQL_CA1_POS_POSITION, SQL_CA1_POS_REFRESH, SQL_CA1_POS_UPDATE,
                                    SQL_CA1_POS_DELETE};
        if ((claimed & bits[op]) != 0) {
            Fail("SQLGetInfo claims SetPos " + std::string(names[op]) +
                 " for forward-only cursors, which the checker takes for refused");
            return;
        }
        // An UPDATE's row holds values of its own: a write that went through
        // shows in the table.
        if (ops[op] == SQL_UPDATE && row > 0 && row <= kind_.rowset) buf_->Write(row - 1, DrawRow(NewKey()));
        const SQLRETURN rc = SQLSetPos(stmt_, row, ops[op], SQL_LOCK_NO_CHANGE);
        const std::string state = fixture::State(stmt_);
        if (rc != SQL_ERROR) {
            Fail("SetPos on a forward-only cursor answered " + std::to_string(rc) + " " +
                 fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        const bool past = row > kind_.rowset;
        if (state != "HY109" && state != "HYC00" && !(past && state == "HY107") &&
            !(!onRow_ && state == "24000"))
            Fail("SetPos on a forward-only cursor refused otherwise than HY109: " +
                 fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
        log_.back() += ": " + state;
    }

    bool ForwardOpen() {
        if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        SQLSetStmtAttr(stmt_, SQL_ATTR_CONCURRENCY, P(kind_.concurrency), 0);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(kind_.rowset), 0);
        if (extended_) SQLSetStmtAttr(stmt_, SQL_ROWSET_SIZE, P(kind_.rowset), 0);
        // A run that changes its rowset size binds for the largest, with
        // status entries past it that no fetch may write.
        cap_ = resizing_ ? kMaxForwardRowset : kind_.rowset;
        status_.assign(cap_ + (resizing_ ? kStatusGuard : 0), 0xEEEE);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
        SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
        const std::string name = "FWD" + std::to_string(seed_);
        if (naming_ == 0) SQLSetCursorName(stmt_, (SQLCHAR*)name.c_str(), SQL_NTS);
        const SQLRETURN rc = prepare_ ? SQLPrepare(stmt_, (SQLCHAR*)query_.c_str(), SQL_NTS) : SQL_SUCCESS;
        if (!SQL_SUCCEEDED(rc) ||
            !SQL_SUCCEEDED(prepare_ ? SQLExecute(stmt_)
                                    : SQLExecDirect(stmt_, (SQLCHAR*)query_.c_str(), SQL_NTS))) {
            Fail("open: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return false;
        }
        buf_ = std::make_unique<Buffers>(Cols(), cap_, kind_.rowWise);
        buf_->Bind(stmt_);
        if (naming_ < 2) AskName();
        remaining_.clear();
        for (const Key& k : Result()) remaining_.insert(k);
        onRow_ = false;
        fetchedYet_ = false;
        return true;
    }

    // The prepared forward-only query closed and run again on its handle,
    // its name kept (kMoreFrom on), now and then with another rowset size
    // and its buffers bound again.
    void ForwardRerun() {
        log_.push_back("SQLCloseCursor, the prepared query again");
        if (!SQL_SUCCEEDED(SQLCloseCursor(stmt_))) {
            Fail("closing the cursor: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        if (!resizing_ && rnd_.Chance(30)) {
            kind_.rowset = rnd_.Chance(20) ? 30 : static_cast<SQLULEN>(rnd_.Int(1, 7));
            log_.back() += ", rowset size " + std::to_string(kind_.rowset) + " (buffers bound again)";
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, P(kind_.rowset), 0);
            status_.assign(kind_.rowset, 0xEEEE);
            SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0);
            buf_ = std::make_unique<Buffers>(Cols(), kind_.rowset, kind_.rowWise);
            buf_->Bind(stmt_);
        }
        if (!SQL_SUCCEEDED(SQLExecute(stmt_))) {
            Fail("running the prepared query again: " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        remaining_.clear();
        for (const Key& k : Result()) remaining_.insert(k);
        onRow_ = false;
    }

    void AskName() {
        SQLCHAR name[64] = "";
        SQLSMALLINT len = 0;
        SQLGetCursorName(stmt_, name, sizeof name, &len);
        cursorName_ = reinterpret_cast<char*>(name);
    }

    // Whether the fetch gave rows.
    bool ForwardFetch() {
        if (resizing_ && rnd_.Chance(45)) ForwardResize();
        // From kResizedFrom on SQLFetchScroll NEXT now and then stands for SQLFetch.
        const bool scroll = resizing_ && !extended_ && rnd_.Chance(50);
        log_.push_back(extended_ ? "SQLExtendedFetch NEXT" : scroll ? "SQLFetchScroll NEXT" : "fetch NEXT");
        if (resizing_) log_.back() += " (rowset " + std::to_string(kind_.rowset) + ")";
        buf_->Scribble();
        std::fill(status_.begin(), status_.end(), 0xEEEE);
        fetched_ = 9999;
        const SQLRETURN rc = extended_ ? SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &fetched_, status_.data())
                             : scroll  ? SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0)
                                       : SQLFetch(stmt_);
        if (naming_ == 2 && !fetchedYet_) AskName();
        fetchedYet_ = true;
        onRow_ = false;
        if (remaining_.empty()) {
            if (rc != SQL_NO_DATA)
                Fail("fetch answered " + std::to_string(rc) + " " + ShowRow(buf_->Read(0)) +
                     " after every row of the result " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return false;
        }
        if (!SQL_SUCCEEDED(rc)) {
            Fail("fetch answered " + std::to_string(rc) + " with " + std::to_string(remaining_.size()) +
                 " rows to come " + fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return false;
        }
        const size_t want = std::min<size_t>(kind_.rowset, remaining_.size());
        if (fetched_ != want) {
            Fail("fetch gave " + std::to_string(fetched_) + " rows where " + std::to_string(want) +
                 " were to come");
            return false;
        }
        log_.back() += ": keys";
        for (size_t i = 0; i < kind_.rowset; ++i) {
            if (i >= want) {
                if (status_[i] != SQL_ROW_NOROW)
                    Fail("row " + std::to_string(i + 1) + " past the result's end has status " +
                         std::to_string(status_[i]));
                continue;
            }
            const Row got = buf_->Read(i);
            const Key k = KeyOf(got);
            log_.back() += " " + KeyText(k);
            const std::vector<Row*> copies = CopiesOf(k);
            const bool known =
                std::any_of(copies.begin(), copies.end(), [&](const Row* r) { return Same(got, *r); });
            if (status_[i] != SQL_ROW_SUCCESS || !remaining_.count(k) || !known) {
                Fail("fetch gave " + ShowRow(got) + " with status " + std::to_string(status_[i]) +
                     " in row " + std::to_string(i + 1) + ", not a row of the result still to come");
                return false;
            }
            if (ordered_ && !ForwardInOrder(k)) return false;
            remaining_.erase(remaining_.find(k));
            current_ = k;
            currentRow_ = got;
        }
        if (resizing_ && !ForwardGuardsKept()) return false;
        lastRowset_ = want;
        onRow_ = true;
        return true;
    }

    // Over a query ordered by ID the row given is the first of those to come.
    bool ForwardInOrder(const Key& k) {
        long first = Id(k);
        for (const Key& r : remaining_) first = std::min(first, Id(r));
        if (Id(k) != first)
            Fail("fetch gave ID " + std::to_string(Id(k)) + " where ID " + std::to_string(first) +
                 " comes first (rows skipped or out of order)");
        return failure_.empty();
    }

    // Past the rowset the fetch wrote neither a status nor a buffer.
    bool ForwardGuardsKept() {
        for (size_t i = kind_.rowset; i < status_.size(); ++i)
            if (status_[i] != 0xEEEE)
                Fail("the fetch of a rowset of " + std::to_string(kind_.rowset) + " wrote status entry " +
                     std::to_string(i + 1) + " (" + StatusName(status_[i]) + ")");
        for (size_t i = kind_.rowset; i < cap_ && failure_.empty(); ++i)
            for (const Value& v : buf_->Read(i))
                if (v != "###")
                    Fail("the fetch of a rowset of " + std::to_string(kind_.rowset) + " wrote buffer row " +
                         std::to_string(i + 1) + ": " + ShowRow(buf_->Read(i)));
        return failure_.empty();
    }

    // UPDATE ... SET V or DELETE ... WHERE CURRENT OF the cursor: on the
    // row fetched last when the query says FOR UPDATE; refused when the
    // cursor stands on no row; otherwise refused or on that row.
    void ForwardPositioned(bool del) {
        const std::string value = "p" + std::to_string(log_.size());
        const std::string text =
            del ? "DELETE FROM " + target_ + " WHERE CURRENT OF " + cursorName_
                : "UPDATE " + target_ + " SET V = '" + value + "' WHERE CURRENT OF " + cursorName_;
        // After a rowset of several rows the cursor stands on none the
        // application chose; a one-row rowset that ended the result may
        // leave the database's cursor past that row.
        const bool several = onRow_ && lastRowset_ > 1;
        const bool mayMiss = onRow_ && kind_.rowset > 1 && remaining_.empty();
        log_.push_back(text + (several  ? " (after a rowset of " + std::to_string(lastRowset_) + " rows)"
                               : onRow_ ? " (on key " + KeyText(current_) + ")"
                                        : " (on no row)"));
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
        const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text.c_str(), SQL_NTS);
        const std::string diag = fixture::AllRecords(SQL_HANDLE_STMT, s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        if (!SQL_SUCCEEDED(rc)) {
            // Derby takes a synonym's cursor to be on its table and refuses
            // a positioned write naming the synonym (42X28).
            const bool synonym = nameKind_ == NameKind::Synonym && diag.rfind("42X28", 0) == 0;
            // Over a query that does not say FOR UPDATE, or once the rowset
            // took the result's last row, the database may refuse first.
            if (several && forUpdate_ && !remaining_.empty() && diag.rfind("24000", 0) != 0 && !synonym)
                Fail("a positioned write after a rowset of several rows failed otherwise than 24000: " +
                     diag);
            if (onRow_ && !several && !mayMiss && forUpdate_ && !synonym)
                Fail("the positioned write failed: " + diag);
            return;
        }
        if (!onRow_) {
            Fail("a positioned write went through with the cursor on no row");
            return;
        }
        if (several) {
            Fail("a positioned write went through after a rowset of several rows");
            return;
        }
        Remember(current_);
        if (Copies(current_) > 1) return WriteCopy(del, value);
        if (del) {
            table_.rows.erase(current_);
            onRow_ = false;
            return;
        }
        Row& r = table_.rows[current_];
        for (size_t c = 0; c < Cols().size(); ++c)
            if (Cols()[c].name == "V") r[c] = value;
    }

    // A forward-only cursor's positioned write of a row with copies: the
    // copy it stands on, the one its last fetch showed, changes alone.
    void WriteCopy(bool del, const std::string& value) {
        if (!twinsBefore_) twinsBefore_ = twins_;
        const std::vector<Row*> copies = CopiesOf(current_);
        const auto hit =
            std::find_if(copies.begin(), copies.end(), [&](const Row* r) { return Same(*r, currentRow_); });
        if (hit == copies.end()) {
            Fail("the model holds no copy of the row the cursor stands on");
            return;
        }
        if (!del) {
            for (size_t c = 0; c < Cols().size(); ++c)
                if (Cols()[c].name == "V") (**hit)[c] = value;
            return;
        }
        onRow_ = false;
        // The first copy is the one table_ holds: another takes its place.
        Row* gone = *hit;
        if (hit == copies.begin()) {
            *gone = *copies[1];
            gone = copies[1];
        }
        twins_.erase(twins_.begin() + (gone - twins_.data()));
    }

    // A commit or rollback: a cursor SQLGetInfo says it closes is
    // refused, then opened again; one it keeps goes on.
    void ForwardEndTran() {
        const bool commit = rnd_.Chance(50);
        log_.push_back(commit ? "COMMIT" : "ROLLBACK");
        if (!EndTransaction(commit)) return;
        if ((commit ? claims_.commit : claims_.rollback) == SQL_CB_PRESERVE) {
            // Kept across a rollback, the rows still to come are not the model's to say.
            if (!commit) stopped_ = true;
            return;
        }
        if (!Closed(commit)) return;
        log_.back() += ", open again";
        SQLCloseCursor(stmt_);
        ForwardOpen();
    }

    // Another connection inserts, updates, deletes or changes a key; from
    // kRacedFrom on it also inserts a copy of a row of a keyless table.
    void OtherWrite() {
        const int what = rnd_.Int(1, raced_ && keyKind_ == KeyKind::None ? 5 : 4);
        std::vector<Key> keys;
        for (const auto& [k, r] : table_.rows) keys.push_back(k);
        if (what == 1 || keys.empty()) {
            OtherInsert(DrawRow(NewKey()));
            return;
        }
        const Key k = rnd_.Pick(keys);
        if (what == 2) {
            OtherDelete(k);
            return;
        }
        if (what == 5) {
            OtherCopy(k);
            return;
        }
        Row r = table_.rows[k];
        if (what == 3) {
            r = OtherValues(r);
        } else {
            r[0] = NewKey()[0];
            r = WithGenerated(r);
        }
        OtherUpdate(k, r);
    }

    // The row with some of its columns (neither keys nor generated) drawn anew.
    Row OtherValues(Row r) {
        for (size_t c = 0; c < Cols().size(); ++c)
            if (!Cols()[c].key && !Cols()[c].generated && rnd_.Chance(60)) r[c] = DrawValue(Cols()[c], true);
        return r;
    }

    // Each of these writes through the other connection (committed) and
    // says whether it wrote: a write held up by a lock leaves the table as
    // it was.
    bool OtherInsert(const Row& r) {
        log_.push_back("other INSERT " + ShowRow(r));
        std::string state;
        if (Blocked(WriteRow(other_, InsertText(), StoredPart(r), {}, &state), state)) return false;
        table_.rows[KeyOf(r)] = r;
        fresh_.insert(KeyOf(r));
        return true;
    }

    // A copy of key k's row, in a keyless table.
    bool OtherCopy(const Key& k) {
        const Row r = table_.rows[k];
        log_.push_back("other INSERT a copy of key " + KeyText(k) + " " + ShowRow(r));
        std::string state;
        if (Blocked(WriteRow(other_, InsertText(), StoredPart(r), {}, &state), state)) return false;
        twins_.push_back(r);
        return true;
    }

    bool OtherDelete(const Key& k) {
        log_.push_back("other DELETE key " + KeyText(k));
        std::string state;
        const SQLRETURN rc = WriteRow(other_, "DELETE FROM " + base_ + " WHERE " + KeyWhere(), {}, k, &state);
        if (Blocked(rc, state)) return false;
        table_.rows.erase(k);
        twins_.erase(
            std::remove_if(twins_.begin(), twins_.end(), [&](const Row& r) { return KeyOf(r) == k; }),
            twins_.end());
        for (auto& s : cur_->slots)
            if (s.key == k) s.mayShowGone = s.changed = s.byOthers = true;
        return true;
    }

    // Key k's row deleted and inserted again with the same values, in one
    // transaction: the values the cursor showed, in a row written since.
    bool OtherReplace(const Key& k) {
        const Row r = table_.rows[k];
        log_.push_back("other DELETE and INSERT again key " + KeyText(k) + " with the same values");
        SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_OFF), 0);
        std::string state;
        SQLRETURN rc = WriteRow(other_, "DELETE FROM " + base_ + " WHERE " + KeyWhere(), {}, k, &state);
        if (SQL_SUCCEEDED(rc)) rc = WriteRow(other_, InsertText(), StoredPart(r), {}, &state);
        SQLEndTran(SQL_HANDLE_DBC, other_, SQL_SUCCEEDED(rc) ? SQL_COMMIT : SQL_ROLLBACK);
        SQLSetConnectAttr(other_, SQL_ATTR_AUTOCOMMIT, P(SQL_AUTOCOMMIT_ON), 0);
        if (Blocked(rc, state)) return false;
        touched_.insert(k);
        for (auto& s : cur_->slots)
            if (s.key == k) s.changed = s.byOthers = true;
        return true;
    }

    // `r` is a copy: it may be the very row the update replaces.
    bool OtherUpdate(const Key& k, const Row r) {
        log_.push_back("other UPDATE key " + KeyText(k) + " to " + ShowRow(r));
        std::string set;
        for (const Column& c : Cols())
            if (Writable(c)) set += (set.empty() ? "" : ", ") + c.name + " = ?";
        // The database keeps an identity column's values: they stay out of the SET list.
        const size_t first = keyKind_ == KeyKind::Identity ? 1 : 0;
        if (first == 1 && KeyOf(r) != k) {
            log_.back() += " (skipped: an identity key)";
            return false;
        }
        const Row params = StoredPart(r, first);
        std::string state;
        const SQLRETURN rc = WriteRow(other_, "UPDATE " + base_ + " SET " + set + " WHERE " + KeyWhere(),
                                      params, k, &state, first);
        if (Blocked(rc, state)) return false;
        // Every copy of the key takes the values.
        for (Row& t : twins_)
            if (KeyOf(t) == k) t = r;
        table_.rows.erase(k);
        table_.rows[KeyOf(r)] = r;
        touched_.insert(KeyOf(r));
        if (KeyOf(r) != k) {
            fresh_.insert(KeyOf(r));
            othersRenamed_[k] = KeyOf(r);
        }
        for (auto& s : cur_->slots) {
            if (s.key != k) continue;
            s.changed = s.byOthers = true;
            if (KeyOf(r) != k)
                s.mayShowGone = true;
            else if (cur_->keyset)
                s.alts.push_back(s.held);
            else
                s.alts.push_back(r);
        }
        return true;
    }

    // From kRacedFrom on: another connection's committed write of a row of
    // the rowset right between the fetch and the cursor's write of that
    // row. A lock cursor holds the row, so the other write must wait in
    // vain, and the cursor's write must then go through; under the other
    // concurrencies the other write lands, and the cursor's write of a row
    // changed since it was shown must be refused as a conflict (Settle).
    void Between() {
        std::vector<size_t> aims;
        for (size_t i = 0; i < RowsHere() && !afterBulk_; ++i) {
            const cursor_model::Slot& slot = SlotOf(i);
            const SQLUSMALLINT st = status_[i];
            if (!slot.deletedByMe && table_.Find(slot.key) != nullptr &&
                (st == SQL_ROW_SUCCESS || st == SQL_ROW_SUCCESS_WITH_INFO || st == SQL_ROW_UPDATED))
                aims.push_back(i);
        }
        if (aims.empty()) return Fetch();
        const size_t i = rnd_.Pick(aims);
        const Key k = SlotOf(i).key;
        const int what = rnd_.Int(1, 4);
        const bool copy = what == 4 && keyKind_ == KeyKind::None;
        const bool wrote = what == 1   ? OtherUpdate(k, OtherValues(table_.rows[k]))
                           : what == 2 ? OtherUpdate(k, table_.rows[k])
                           : what == 3 ? OtherDelete(k)
                           : copy      ? OtherCopy(k)
                                       : OtherReplace(k);
        log_.back() +=
            " (between the fetch and the cursor's write of rowset row " + std::to_string(i + 1) + ")";
        if (!failure_.empty()) return;
        // A new row takes no lock another holds, but for its key's.
        if (kind_.concurrency == SQL_CONCUR_LOCK && wrote && !copy) {
            Fail("another connection wrote key " + KeyText(k) +
                 ", a row of the lock cursor's rowset: the cursor held no lock on it");
            return;
        }
        const SQLUSMALLINT op = rnd_.Chance(60) ? SQL_UPDATE : SQL_DELETE;
        const int form = rnd_.Int(1, 100);
        if (form <= 35) return SetPosWrite(op, i, false);
        if (form <= 60) return SetPosWrite(op, i, true);
        if (form <= 85 && kind_.marks && MarkOf(i) != nullptr) return BulkByMark(i);
        // WHERE CURRENT OF the row, SetPos SQL_POSITION standing on it.
        log_.push_back("SetPos POSITION row " + std::to_string(i + 1));
        if (!SQL_SUCCEEDED(
                SQLSetPos(stmt_, static_cast<SQLSETPOSIROW>(i + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
            Fail("SetPos POSITION on a row the fetch showed failed: " +
                 fixture::AllRecords(SQL_HANDLE_STMT, stmt_));
            return;
        }
        positioned_ = static_cast<long>(i);
        Positioned();
    }

    // A write another connection could not make for a lock the cursor's
    // connection holds (allowed: the model keeps the table as it was).
    bool Blocked(SQLRETURN rc, const std::string& state) {
        if (SQL_SUCCEEDED(rc)) return false;
        if (state.rfind("40XL1", 0) == 0 || state.rfind("40001", 0) == 0) {
            log_.back() += " (lock time-out)";
            return true;
        }
        Fail("another connection's write failed: " + state);
        return true;
    }
};

TypeClaims Claims(SQLHDBC dbc, SQLUSMALLINT attributes1, SQLUSMALLINT attributes2) {
    TypeClaims c;
    SQLUINTEGER ss = 0;
    SQLGetInfo(dbc, attributes1, &c.ca1, sizeof c.ca1, nullptr);
    SQLGetInfo(dbc, attributes2, &c.ca2, sizeof c.ca2, nullptr);
    SQLGetInfo(dbc, SQL_STATIC_SENSITIVITY, &ss, sizeof ss, nullptr);
    const SQLUINTEGER ca2 = c.ca2;
    cursor_model::Sensitivity& s = c.sens;
    s.otherUpdates = (ca2 & SQL_CA2_SENSITIVITY_UPDATES) != 0;
    s.otherDeletes = (ca2 & SQL_CA2_SENSITIVITY_DELETIONS) != 0;
    s.otherAdds = (ca2 & SQL_CA2_SENSITIVITY_ADDITIONS) != 0;
    s.ownUpdates = (ss & SQL_SS_UPDATES) != 0;
    s.ownDeletes = (ss & SQL_SS_DELETIONS) != 0;
    s.ownAdds = (ss & SQL_SS_ADDITIONS) != 0;
    return c;
}

// The cursor's connection, another writer and a reader of the table as
// written (read uncommitted, so it never waits for the cursor's locks).
struct Connections {
    std::unique_ptr<fixture::Session> cursor, other, check;
    std::string error;

    explicit Connections(const fixture::DerbyPlace& place) {
        for (auto* s : {&cursor, &other, &check}) {
            *s = std::make_unique<fixture::Session>();
            if (!SQL_SUCCEEDED((*s)->Connect(place.Connect())))
                error = fixture::Diag(SQL_HANDLE_DBC, (*s)->dbc);
        }
        SQLSetConnectAttr(check->dbc, SQL_ATTR_TXN_ISOLATION, P(SQL_TXN_READ_UNCOMMITTED), 0);
    }

    // Runs the seeds for at most `seconds`; the reports of failing seeds.
    std::vector<std::string> Seeds(const std::vector<uint64_t>& seeds, int seconds, int* steps) {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        Claimed claims{Claims(cursor->dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2),
                       Claims(cursor->dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2),
                       Claims(cursor->dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2)};
        SQLGetInfo(cursor->dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &claims.commit, sizeof claims.commit, nullptr);
        SQLGetInfo(cursor->dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &claims.rollback, sizeof claims.rollback,
                   nullptr);
        SQLGetInfo(cursor->dbc, SQL_LOCK_TYPES, &claims.lockTypes, sizeof claims.lockTypes, nullptr);
        std::vector<std::string> reports;
        int ran = 0;
        // How often the steps drew what: shows that a range drew each kind.
        static const char* const kDrawn[] = {"(labels)",
                                             "no key:",
                                             "(opened as static read-only)",
                                             "SetPos UPDATE",
                                             "SetPos DELETE",
                                             "SetPos REFRESH row",
                                             "SetPos REFRESH all",
                                             "SetPos ADD row",
                                             "SetPos ADD all",
                                             "SetPos POSITION",
                                             "BulkOperations",
                                             "WHERE CURRENT OF",
                                             "fetch BOOKMARK",
                                             "at execution)",
                                             "SQL_NTS)",
                                             "(cancelled)",
                                             "(lock type",
                                             "left out)",
                                             "after a bulk",
                                             "from another thread",
                                             "same handle",
                                             "right after the failed fetch",
                                             "fixed bookmarks",
                                             "bookmarks refused",
                                             "dynamic",
                                             "mixed",
                                             "(prepared)",
                                             "with ? =",
                                             "set after the prepare",
                                             "refused (HY011)",
                                             "taken and set back",
                                             "the prepared query again",
                                             ", ? = ",
                                             "prepared again",
                                             "(a big table)",
                                             "rowset size",
                                             "(the fetch's was",
                                             "past the rowset the fetch gave",
                                             "a bind offset",
                                             "bind offset moved",
                                             "buffers bound again",
                                             "simulate cursor",
                                             "duplicate rows",
                                             "a copy of key",
                                             "between the fetch",
                                             "(lock time-out)",
                                             "INSERT again",
                                             " lock rowset",
                                             "held no lock",
                                             "sizes changed between fetches",
                                             "(SQLExtendedFetch)",
                                             "SQLFetchScroll NEXT",
                                             "forward-only row",
                                             "never named",
                                             "between fetches (the last was"};
        std::map<std::string, int> drawn;
        for (uint64_t seed : seeds) {
            if (std::chrono::steady_clock::now() > stop) break;
            Run run(seed, cursor->dbc, other->dbc, check->dbc, claims);
            const std::string report = run.Go();
            *steps += run.Steps();
            ++ran;
            if (!report.empty()) {
                // Said at once, so that a long run's failures can be looked at while it goes on.
                printf("cursor checker: seed %llu failed: %s\n", static_cast<unsigned long long>(seed),
                       run.Failure().c_str());
                fflush(stdout);
                reports.push_back(report);
            }
            std::string mine;
            for (const std::string& line : run.Log())
                for (const char* what : kDrawn) {
                    if (line.find(what) == std::string::npos) continue;
                    ++drawn[what];
                    if (mine.find(what) == std::string::npos) mine += std::string(" [") + what + "]";
                }
            // TARVEX_CURSOR_DRAWS=1: what each seed drew.
            if (getenv("TARVEX_CURSOR_DRAWS") != nullptr)
                printf("seed %llu drew:%s\n", static_cast<unsigned long long>(seed), mine.c_str());
            // TARVEX_CURSOR_DRAWS=2: and every step it took.
            if (getenv("TARVEX_CURSOR_DRAWS") != nullptr && strcmp(getenv("TARVEX_CURSOR_DRAWS"), "2") == 0)
                for (const std::string& line : run.Log()) printf("  %s\n", line.c_str());
        }
        printf("cursor checker: %d of %zu seeds, %d steps, %zu failed\n", ran, seeds.size(), *steps,
               reports.size());
        std::string counts;
        for (const auto& [what, n] : drawn) counts += " [" + what + "] " + std::to_string(n);
        printf("cursor checker drew:%s\n", counts.c_str());
        return reports;
    }
};

class CursorChecker : public ::testing::TestWithParam<fixture::Place> {
  protected:
    std::unique_ptr<fixture::DerbyPlace> place;

    void SetUp() override {
        place = std::make_unique<fixture::DerbyPlace>(GetParam());
        ASSERT_TRUE(place->up()) << "Derby network server did not start";
        fixture::Session s;
        ASSERT_TRUE(SQL_SUCCEEDED(s.Connect(place->Connect()))) << fixture::Diag(SQL_HANDLE_DBC, s.dbc);
        // A write held up by a lock fails after a second instead of stalling the run.
        ASSERT_TRUE(SQL_SUCCEEDED(
            s.Exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '1')")));
    }
    void TearDown() override { place.reset(); }

    void Seeds(const std::vector<uint64_t>& seeds, int seconds) {
        Connections c(*place);
        ASSERT_EQ(c.error, "");
        int steps = 0;
        for (const std::string& report : c.Seeds(seeds, seconds, &steps)) ADD_FAILURE() << report;
    }
};

TEST_P(CursorChecker, Seeds) {
    std::vector<uint64_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    int seconds = 1200;
    if (const char* list = getenv("TARVEX_CURSOR_SEED")) {
        seeds.clear();
        for (char* p = const_cast<char*>(list); *p != '\0';) {
            seeds.push_back(std::strtoull(p, &p, 10));
            if (*p == ',')
                ++p;
            else
                break;
        }
    } else if (const char* count = getenv("TARVEX_CURSOR_SEEDS")) {
        const char* first = getenv("TARVEX_CURSOR_FIRST");
        const uint64_t from = first ? std::strtoull(first, nullptr, 10) : kWideFrom;
        seeds.clear();
        // A range that would pass the seed type's last value stops there.
        for (uint64_t i = 0; i < std::strtoull(count, nullptr, 10) && from + i >= from; ++i)
            seeds.push_back(from + i);
        const char* limit = getenv("TARVEX_CURSOR_SECONDS");
        seconds = limit ? atoi(limit) : 600;
    }
    fixture::Watchdog dog(seconds + 300, "CursorChecker.Seeds");
    Seeds(seeds, seconds);
}

TEST_P(CursorChecker, Regressions) {
    fixture::Watchdog dog(900, "CursorChecker.Regressions");
    std::vector<uint64_t> seeds;
    for (const Fault& f : kRegressions) seeds.push_back(f.seed);
    Seeds(seeds, 800);
}

TEST_P(CursorChecker, DISABLED_OpenFaults) {
    fixture::Watchdog dog(900, "CursorChecker.OpenFaults");
    std::vector<uint64_t> seeds;
    for (const Fault& f : kOpenFaults) seeds.push_back(f.seed);
    Seeds(seeds, 800);
}

// Two threads, each with its own connections and cursors, run seeds at once.
TEST_P(CursorChecker, Threads) {
    fixture::Watchdog dog(900, "CursorChecker.Threads");
    std::vector<std::string> reports[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            Connections c(*place);
            if (!c.error.empty()) {
                reports[t].push_back("connect: " + c.error);
                return;
            }
            const std::vector<uint64_t> seeds(std::begin(kThreadSeeds[t]), std::end(kThreadSeeds[t]));
            int steps = 0;
            reports[t] = c.Seeds(seeds, 600, &steps);
        });
    for (auto& th : threads) th.join();
    for (const auto& r : reports)
        for (const std::string& report : r) ADD_FAILURE() << report;
}

INSTANTIATE_TEST_SUITE_P(Places, CursorChecker, ::testing::ValuesIn(fixture::kPlaces), fixture::PlaceName);

}  // namespace
