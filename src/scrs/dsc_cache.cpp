/*
 * Keeps a whole result read from the layer below, in memory while it stays at or under 5000 rows
 * and otherwise in two temporary files, and reads it back in windows. DSC_Fill fetches 200-row
 * batches. Once the resident rows pass the limit it writes them out and appends every later batch,
 * so a spilled cache ends in state kDscOnDisk with nothing resident. DSC_Position and
 * DSC_PositionRange decide which rows to read back through ReadRows, tracking the owner's window
 * start, which is -1 after a failed read. File failures are kept in the cache by NoteFileFailure
 * and turned into text once by DSC_TakeFailure.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/win/system.h"
#include "scrs/dsc.h"
#include "util/log.h"
#include "util/rowbuf.h"
#include "util/utalloc.h"

void DSC_Init(DatasetCache* cache) {
    cache->state = kDscNoFiles;
    cache->data = nullptr;
    cache->index = nullptr;
    // The window starts at the resident limit and only grows, in the positioning functions, to
    // twice the largest rowset asked for.
    cache->window = kDscResidentRows;
    cache->fileStep = kDscFileOk;
    cache->fileErrno = 0;
}

void DSC_Close(DatasetCache* cache) {
    if (cache == nullptr) return;
    if (cache->data != nullptr) {
        fclose(cache->data);
        cache->data = nullptr;
        LOG_AT(LOG_DEBUG, "DSC_Close: Closed temporary files for pDSC=%p", static_cast<void*>(cache));
    }
    if (cache->index != nullptr) {
        fclose(cache->index);
        cache->index = nullptr;
    }
    // The state returns to kDscNoFiles even when no file was open; the window size and any
    // unreported failure are kept.
    cache->state = kDscNoFiles;
}

namespace {

// Keeps the cause of a failed file step when the system gave one (a
// failure of the format itself leaves errno 0 and says nothing here).
void NoteFileFailure(DatasetCache* cache, int32_t step, int err) {
    if (err == 0) return;
    cache->fileStep = step;
    cache->fileErrno = err;
    LOG_AT(LOG_ERROR, "Temporary file in %s: %s", win::TempDir(), s_strerror(err));
}

}  // namespace

std::string DSC_TakeFailure(DatasetCache* cache) {
    if (cache == nullptr || cache->fileStep == kDscFileOk) return "";
    const char* step = cache->fileStep == kDscFileCreate  ? "could not be created"
                       : cache->fileStep == kDscFileWrite ? "could not be written"
                                                          : "could not be read";
    std::string text = s_tempfile_failure(
        (std::string("A temporary file for the cursor's rows ") + step).c_str(), cache->fileErrno);
    // Clearing the failure here means each one is reported once.
    cache->fileStep = kDscFileOk;
    cache->fileErrno = 0;
    return text;
}

FILE* dsc_TempFile() {
    // Created exclusively, 0600 and already unlinked: no name exists for
    // another user to guess or for the process to leave behind.
    const int fd = win::OpenTempFile();
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w+b");
    // fdopen failing leaves the descriptor unowned, so it is closed here to avoid leaking it.
    if (f == nullptr) close(fd);
    return f;
}

Status dsc_Open(DatasetCache* cache) {
    // errno is cleared first so the cause noted below comes from these opens and not from an
    // earlier call.
    errno = 0;
    cache->data = dsc_TempFile();
    if (cache->data != nullptr) cache->index = dsc_TempFile();
    if (cache->data == nullptr || cache->index == nullptr) {
        NoteFileFailure(cache, kDscFileCreate, errno);
        // When only the index failed, the data file is closed so no half-opened pair remains; the
        // state is left unchanged.
        if (cache->data != nullptr) fclose(cache->data);
        cache->data = nullptr;
        return Status::General;
    }
    LOG_AT(LOG_DEBUG, "dsc_Open: Opened temporary files for pDSC=%p", static_cast<void*>(cache));
    cache->state = kDscFilesOpen;
    return Status::Ok;
}

namespace {

// Moves the fetched rows behind the resident ones (or makes them the
// resident rows when there are none yet).
Status TakeRows(RowBuffer* resident, RowBuffer* fetched) {
    if (fetched->rowCount == 0) return Status::Ok;
    // An empty resident buffer takes over the fetched buffer whole, and fetched is emptied so the
    // caller's later rb_free of it releases nothing twice.
    if (resident->columnCount == 0 || resident->rowCount == 0) {
        rb_free(resident);
        *resident = *fetched;
        *fetched = RowBuffer{};
        return Status::Ok;
    }
    return rb_append(resident, fetched);
}

}  // namespace

Status DSC_Fill(DatasetCache* cache, const AgentOpTable* below, AgentHandle stmt, RowBuffer* resident,
                int64_t* total) {
    if (cache == nullptr || resident == nullptr) return Status::General;
    if (below == nullptr || below->Fetch == nullptr) return Status::NotAnswered;
    // A fill always starts a new data set: rows of an earlier fill go first.
    if (cache->state != kDscNoFiles) DSC_Close(cache);
    rb_free(resident);
    int64_t sum = 0;
    bool spilled = false;
    Status st = Status::Ok;
    for (;;) {
        RowBuffer fetched{};
        st = below->Fetch(stmt, kDscFetchRows, &fetched);
        int32_t got = Succeeded(st) ? fetched.rowCount : 0;
        // The layer below was asked for at most 200 rows, so a count outside 0 to 200 is treated
        // as a failure.
        if (got < 0 || got > kDscFetchRows) {
            rb_free(&fetched);
            st = Status::General;
            break;
        }
        if (Succeeded(st)) st = TakeRows(resident, &fetched);
        rb_free(&fetched);
        // Example: 5001 rows arrive as 25 batches of 200 and one of 1. After the 26th batch 5001
        // rows are resident, above the limit, so the files are opened, all 5001 are written as a
        // new data set and the resident buffer is freed. The next, empty batch ends the loop.
        if (Succeeded(st) && got > 0 &&
            (cache->state == kDscOnDisk || resident->rowCount > kDscResidentRows)) {
            if (!spilled && cache->state != kDscOnDisk) st = dsc_Open(cache);
            if (Succeeded(st)) {
                errno = 0;
                // After the first write each batch is appended, so once spilled the resident
                // buffer never holds more than one batch.
                const bool ok = spilled ? dsc_AppendRowset(cache->data, cache->index, resident)
                                        : dsc_Rowset(0, cache->data, cache->index, resident, 0, 0);
                if (!ok) {
                    NoteFileFailure(cache, kDscFileWrite, errno);
                    st = Status::General;
                }
            }
            if (Succeeded(st)) {
                spilled = true;
                cache->state = kDscOnDisk;
            }
            rb_free(resident);
        }
        sum += got;
        // A successful fetch of zero rows marks the end of the result.
        if (Failed(st) || got == 0) break;
    }
    if (total != nullptr) *total = sum;
    return st;
}

namespace {

Status ReadRows(DatasetCache* cache, RowBuffer* rows, int64_t first, int32_t maximum) {
    if (cache == nullptr || rows == nullptr || cache->state != kDscOnDisk) return Status::General;
    // The rows are freed before reading, so a failed read leaves the owner with nothing resident
    // rather than stale rows.
    rb_free(rows);
    errno = 0;
    if (!dsc_Rowset(1, cache->data, cache->index, rows, first, maximum)) {
        NoteFileFailure(cache, kDscFileRead, errno);
        rb_free(rows);
        return Status::General;
    }
    return Status::Ok;
}

// Reads `maximum` rows from `start` as the new resident rows.
Status Reposition(DatasetCache* cache, int64_t start, int32_t maximum, int64_t* windowStart,
                  RowBuffer* rows) {
    Status st = ReadRows(cache, rows, start, maximum);
    *windowStart = Succeeded(st) ? start : -1;
    return st;
}

}  // namespace

Status DSC_Read(DatasetCache* cache, RowBuffer* rows, int64_t first) {
    return ReadRows(cache, rows, first, cache != nullptr ? cache->window : 0);
}

Status DSC_ReadRow(DatasetCache* cache, RowBuffer* row, int64_t result) {
    if (result < 0) return Status::General;
    Status st = ReadRows(cache, row, result, 1);
    // A row number past the end reads no row and so is reported as a failure.
    if (Succeeded(st) && row->rowCount != 1) st = Status::General;
    return st;
}

Status DSC_Position(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart,
                    RowBuffer* rows) {
    if (cache == nullptr || windowStart == nullptr || rows == nullptr || first < 0 || count < 0)
        return Status::General;
    // Rows that never left memory are all resident.
    if (cache->state != kDscOnDisk) return Status::Ok;
    bool miss = false;
    // A window smaller than twice the rowset is widened, and the read is forced even when the
    // range looked resident.
    if (cache->window < 2 * count) {
        cache->window = 2 * count;
        miss = true;
    }
    if (!miss && *windowStart != -1 && first >= *windowStart && first + count <= *windowStart + cache->window)
        return Status::Ok;
    // Example: window 5000, first 10000, count 100 reads from 10000 - 2450 = 7550, rows 7550 to
    // 12549, with the range in the middle; near the start of the result the window is clamped to
    // row 0.
    return Reposition(cache, std::max<int64_t>(0, first - (cache->window - count) / 2), cache->window,
                      windowStart, rows);
}

Status DSC_PositionRange(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart,
                         RowBuffer* rows) {
    if (cache == nullptr || windowStart == nullptr || rows == nullptr || first < 0 || count < 0)
        return Status::General;
    if (cache->state != kDscOnDisk) return Status::Ok;
    cache->window = std::max(cache->window, 2 * count);
    // Here the end is the rows actually held, so a window cut short at the end of the result is
    // measured as it is.
    const int64_t start = *windowStart, end = start + rows->rowCount;
    if (start != -1 && first >= start && first + count <= end) return Status::Ok;
    // Scrolling on from the resident rows reads a window ahead in that
    // direction; a jump reads the range alone, so that a random seek costs
    // one rowset rather than a window.
    if (start != -1 && first >= start && first <= end)
        return Reposition(cache, first, cache->window, windowStart, rows);
    // Example: resident rows from 1000, window 5000, asked for 950 with count 100: from = max(0,
    // 1050 - 5000) = 0, so rows 0 to 1049 are read, ending at the range's last row.
    if (start != -1 && first < start && first + count >= start) {
        const int64_t from = std::max<int64_t>(0, first + count - cache->window);
        return Reposition(cache, from, static_cast<int32_t>(first + count - from), windowStart, rows);
    }
    // At least one row is read, so a count of zero still sets the window start.
    return Reposition(cache, first, std::max(count, 1), windowStart, rows);
}

Status DSC_Replace(DatasetCache* cache, RowBuffer* rows, int32_t row, int64_t result) {
    if (cache == nullptr || rows == nullptr || row < 0 || row >= rows->rowCount || result < 0)
        return Status::General;
    if (cache->state != kDscOnDisk) return Status::Ok;
    errno = 0;
    if (dsc_ReplaceRow(cache->data, cache->index, rows, row, result)) return Status::Ok;
    NoteFileFailure(cache, kDscFileWrite, errno);
    return Status::General;
}
