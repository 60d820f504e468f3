// The static snapshot: the result of a static cursor's statement as it was
// when the cursor was opened, filled once into a dataset cache and handed out
// as rowsets, sequentially or from an absolute start row.
#pragma once
#include <cstdint>

#include "scrs/dsc.h"

struct RowBuffer;

struct Snapshot {
    RowBuffer* rows;      // resident rows of the cache (owned)
    int64_t windowStart;  // result row of rows' first row; -1 nothing resident
    int64_t nextRow;      // start of the next sequential read; -2 once the end was reached
    int64_t total;        // rows in the result, known after a fill
    DatasetCache cache;
};

Status SS_Alloc(Snapshot** out);
void SS_Close(Snapshot* snapshot);
void SS_Free(Snapshot** snapshot);
// (Re)fills from a statement whose result set is open below.
Status SS_GetRsltSet(Snapshot* snapshot, const AgentOpTable* below, AgentHandle stmt, int64_t* rowCount);
// Up to `count` rows from row `start` (0-based; -1 continues the sequential
// read) as an independent copy in *out (NULL: a new buffer is allocated).
Status SS_RowsetGet(Snapshot* snapshot, int64_t start, int32_t count, RowBuffer** out);
