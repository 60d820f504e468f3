/*
 * Manages a Snapshot's lifetime and reads. SS_Alloc creates it with an initialized cache and an
 * empty row buffer. SS_GetRsltSet clears it, fills the cache from the statement below and records
 * the total. SS_RowsetGet then copies rows out of the cache's resident window into a separate
 * buffer. nextRow carries the sequential read between calls: a start of -1 continues from it, an
 * explicit start sets it, and a short sequential read sets it to -2, after which reads return
 * empty. SS_Close empties rows and cache but keeps the allocations for a refill, while SS_Free
 * also deletes them.
 */
#include "scrs/ss_snapshot.h"

#include <algorithm>
#include <cstdlib>

#include "util/log.h"
#include "util/rowbuf.h"

Status SS_Alloc(Snapshot** out) {
    if (out == nullptr) return Status::General;
    *out = nullptr;
    auto* s = static_cast<Snapshot*>(calloc(1, sizeof(Snapshot)));
    auto* rows = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
    // Both blocks are allocated before either is used, so a single failure releases both; free on
    // a null pointer does nothing.
    if (s == nullptr || rows == nullptr) {
        free(s);
        free(rows);
        return Status::NoMemory;
    }
    DSC_Init(&s->cache);
    // calloc leaves nextRow, windowStart and total at 0, so the first sequential read starts at
    // result row 0.
    s->rows = rows;
    Status st = rb_init(rows, 0);
    if (Failed(st)) {
        free(rows);
        free(s);
        return st;
    }
    *out = s;
    return Status::Ok;
}

void SS_Close(Snapshot* snapshot) {
    if (snapshot == nullptr) return;
    rb_free(snapshot->rows);
    DSC_Close(&snapshot->cache);
    snapshot->nextRow = 0;
    snapshot->windowStart = 0;
    snapshot->total = 0;
}

void SS_Free(Snapshot** snapshot) {
    if (snapshot == nullptr || *snapshot == nullptr) return;
    SS_Close(*snapshot);
    rb_delete(&(*snapshot)->rows);
    free(*snapshot);
    *snapshot = nullptr;
}

Status SS_GetRsltSet(Snapshot* snapshot, const AgentOpTable* below, AgentHandle stmt, int64_t* rowCount) {
    if (snapshot == nullptr) return Status::General;
    // Closing first drops any earlier fill, so a refill begins with nothing resident and the
    // counters back at 0.
    SS_Close(snapshot);
    int64_t total = 0;
    Status st = DSC_Fill(&snapshot->cache, below, stmt, snapshot->rows, &total);
    // The count is reported before the failure check, so the caller sees whatever DSC_Fill left in
    // it even when the fill fails.
    if (rowCount != nullptr) *rowCount = total;
    if (Failed(st)) {
        LOG_AT(LOG_ERROR, "SS_GetRsltSet: Could not fill dataset cache");
        return st;
    }
    snapshot->total = total;
    if (snapshot->cache.state == kDscOnDisk) snapshot->windowStart = -1;
    return Status::Ok;
}

Status SS_RowsetGet(Snapshot* snapshot, int64_t start, int32_t count, RowBuffer** out) {
    if (snapshot == nullptr || out == nullptr || count < 0) return Status::General;
    // Records whether this call allocates *out, so the failure paths delete only a buffer made
    // here and otherwise just empty the caller's buffer.
    const bool created = *out == nullptr;
    // Once a sequential read has reached the end, or when no rows are asked for, the answer is an
    // empty buffer, and nextRow is left as it was.
    if (snapshot->nextRow == -2 || count == 0) {
        if (created) {
            *out = static_cast<RowBuffer*>(calloc(1, sizeof(RowBuffer)));
            if (*out == nullptr) return Status::NoMemory;
        } else {
            rb_free(*out);
        }
        return rb_init(*out, 0);
    }
    const int64_t s = start == -1 ? snapshot->nextRow : start;
    if (s < 0) return Status::General;
    int64_t n = 0;
    // Rows past the end need no window: the result simply has none there.
    if (s < snapshot->total) {
        // Example: total 100, s 95, count 10 gives 5 rows asked of the cache.
        const auto rowsThere = static_cast<int32_t>(std::min<int64_t>(count, snapshot->total - s));
        Status st = DSC_PositionRange(&snapshot->cache, s, rowsThere, &snapshot->windowStart, snapshot->rows);
        if (Failed(st)) return st;
        // The window holds result rows windowStart to windowStart + rowCount - 1. Example:
        // windowStart 90, 20 resident rows, s 95, count 10 gives min(10, 15) = 10.
        n = std::min<int64_t>(count, snapshot->rows->rowCount + snapshot->windowStart - s);
        if (n < 0) n = 0;
    }
    Status st = rb_clone_layout(out, snapshot->rows, static_cast<int32_t>(n));
    if (Failed(st)) return st;
    for (int32_t i = 0; i < n && Succeeded(st); ++i) {
        // The source index is relative to the window: result row s + i sits at s + i -
        // windowStart.
        st = rb_copy_row(*out, snapshot->rows, i, static_cast<int32_t>(s + i - snapshot->windowStart), 0);
        if (Succeeded(st)) (*out)->rowCount = i + 1;
    }
    if (Failed(st)) {
        if (created)
            rb_delete(out);
        else
            rb_free(*out);
        return st;
    }
    // A full sequential read advances by count, and a short one marks the end with -2. Example:
    // nextRow 95, count 10, total 100 gives n 5, so nextRow becomes -2. An absolute read stores
    // its own start, so a following -1 read begins at that same row.
    if (start == -1)
        snapshot->nextRow = n == count ? snapshot->nextRow + count : -2;
    else
        snapshot->nextRow = start;
    return Status::Ok;
}
