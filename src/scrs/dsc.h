// The dataset cache: a whole result (a static snapshot's rows or a keyset's
// keys) read from the layer below in one pass. Up to kDscResidentRows rows
// stay in memory; a larger result is spilled to two temporary files (a data
// file and a row-offset index) and read back in windows around the rows asked
// for (a window only while the owner scrolls on, just the rowset on a jump;
// the keyset reads any other key it needs alone). The owner (snapshot or
// keyset) keeps the resident rows and the window start; the cache holds the
// state and the two files.
//
// Temporary files are created exclusively with mode 0600 and unlinked at once
// (win::OpenTempFile), so they vanish when closed or when the process ends.
// Row numbers and file offsets are 64-bit.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "agent_api/agent_ops.h"
#include "util/status.h"

struct RowBuffer;

inline constexpr int32_t kDscResidentRows = 5000;
inline constexpr int16_t kDscFetchRows = 200;

enum : int32_t { kDscNoFiles = 0, kDscFilesOpen = 1, kDscOnDisk = 2 };

// What went wrong with the temporary files, for the diagnostic that names
// the directory and the cause.
enum : int32_t { kDscFileOk = 0, kDscFileCreate = 1, kDscFileWrite = 2, kDscFileRead = 3 };

struct DatasetCache {
    int32_t state;
    FILE* data;
    FILE* index;
    int32_t window;     // rows read into memory at a time
    int32_t fileStep;   // kDscFile*: the step of the last file failure, until it is reported
    int32_t fileErrno;  // that failure's errno
};

void DSC_Init(DatasetCache* cache);
// Closes (and so deletes) both files; state 0.
void DSC_Close(DatasetCache* cache);
// Reads the whole result of `stmt` below. A result of at most 5000 rows stays
// in `resident` with state 0; a larger one ends wholly on disk (state 2) with
// nothing resident. `total` receives the rows read.
Status DSC_Fill(DatasetCache* cache, const AgentOpTable* below, AgentHandle stmt, RowBuffer* resident,
                int64_t* total);
Status dsc_Open(DatasetCache* cache);
// One new temporary file opened for update; NULL on failure.
FILE* dsc_TempFile();
// Replaces `rows` with up to `window` rows of the files from row `first`.
Status DSC_Read(DatasetCache* cache, RowBuffer* rows, int64_t first);
// Replaces `row` with row `result` of the files alone: a look-up of one key
// that leaves the owner's resident rows as they are.
Status DSC_ReadRow(DatasetCache* cache, RowBuffer* row, int64_t result);
// Makes rows first .. first + count - 1 resident in `rows` (whose first row
// is row *windowStart of the result), reading a window centred on them when
// they are not. A cache that never spilled holds everything in memory.
Status DSC_Position(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart, RowBuffer* rows);
// As DSC_Position, for an owner that only ever reads the rows it asked for
// (the static snapshot copies each rowset out; the keyset reads a key outside
// them with DSC_ReadRow): `count` counts only rows the result has. A range that goes on from the resident
// rows, forward or back, reads a window ahead in that direction; any other range reads just itself.
Status DSC_PositionRange(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart,
                         RowBuffer* rows);
// Makes row `row` of `rows` the cache's row `result` from now on, so that a
// window read again later holds it. A cache that never spilled has nothing
// to do: its rows are the resident ones.
Status DSC_Replace(DatasetCache* cache, RowBuffer* rows, int32_t row, int64_t result);

// The text of the last temporary-file failure ("" when there was none), and
// forgets it: which directory, which step, the system's reason.
std::string DSC_TakeFailure(DatasetCache* cache);

// The file format. mode 0 writes the rows of `rows` from `first` as a new
// data set (at most `maximum` rows when above 0); mode 1 reads rows from row
// `first` of the files into `rows`. False on any failure.
bool dsc_Rowset(int mode, FILE* data, FILE* index, RowBuffer* rows, int64_t first, int32_t maximum);
// Appends every row of `rows` to files that already hold a data set.
bool dsc_AppendRowset(FILE* data, FILE* index, RowBuffer* rows);
// Writes row `row` of `rows` behind the data and points file row `fileRow`
// of the index at it; the row it replaces stays as unreferenced bytes.
bool dsc_ReplaceRow(FILE* data, FILE* index, RowBuffer* rows, int32_t row, int64_t fileRow);
