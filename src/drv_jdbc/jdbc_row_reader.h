// Block reading of a result set through the Java row reader: one call into
// Java reads a whole block of rows (next() and every getter, in the order the
// value-by-value path uses) into flat arrays that are copied out in a few JNI
// calls. Results, NULL flags, text cuts and errors are the ones the
// value-by-value getters give; the rows read before a failing getter stay.
#pragma once
#include <jni.h>

#include <cstdint>

#include "util/status.h"

struct EarlyDescription;
struct JdbcStmt;
struct RowBuffer;

// Whether column `column` (0-based) of the statement's result is DECIMAL or
// NUMERIC: read as 8-bit text, such a column is read with getBigDecimal and
// carried as its plain text, whichever way its rows are read.
bool rowReadsExact(const JdbcStmt* s, int column);
// Whether column `column` (0-based) is BIGINT: carried as 8-bit text, such a
// column is read with getLong and its text written here, whichever way its
// rows are read.
bool rowReadsLong(const JdbcStmt* s, int column);

// Whether the reader can serve the statement's result set into `b`: the
// reader class is loaded and the first `columns` columns all have a type it
// handles.
bool rowReaderFits(JdbcStmt* s, const RowBuffer* b, int columns);

// Reads up to `want` rows of the statement's open result set into rows
// 0.. of `b`, the rows its execution read first (rowReaderExecute) before
// any others. *rows: rows stored whole; *ended: the result has no more rows.
// Only after rowReaderFits said yes, or rowReaderServesPending (`served`,
// which checked what the reader reads into `b`). A failing getter posts
// its error and returns it.
Status rowReaderRead(JdbcStmt* s, RowBuffer* b, int columns, int32_t want, int32_t* rows, bool* ended,
                     bool served = false);

// Rows left of the block the statement's execution read, when that block
// reached the result's end: no fetch can give more. 0 otherwise.
int32_t rowReaderRowsLeft(const JdbcStmt* s);

// Whether rowReaderRead of `want` rows into the first `columns` columns of
// `b` takes them all from the block the execution read to the result's
// end, with no failure after them: such a read calls no Java.
bool rowReaderServesPending(const JdbcStmt* s, const RowBuffer* b, int columns, int32_t want);

// Rows of the first block an execution of the statement can read with the
// execution itself, in one call into Java; 0 when it cannot: the reader must
// have read the first block of the run before, with the same columns.
int32_t rowReaderFirstBlockRows(JdbcStmt* s);

enum class RowReaderOutcome {
    Read,         // the block waits for the fetches; *open is the result unless it was read whole
    NoResult,     // the execution gave no result set
    OtherResult,  // *open is a result whose description differs, unread
};

// Executes the statement's PreparedStatement and reads up to `rows` rows of
// its result when it is described by the statement's described metadata;
// a result read to its end without a failure is closed in Java. What the
// execution throws is posted and returned, as an execution's. *open: a local
// reference to the result set left open, or NULL.
Status rowReaderExecute(JdbcStmt* s, int32_t rows, RowReaderOutcome* outcome, jobject* open);

// What describing a result column reads of its ResultSetMetaData. `label`
// is a heap copy in the statement's text mode, the caller's to free.
struct ColumnFacts {
    int32_t type;
    int32_t displaySize;
    int32_t scale;  // 0 when the JDBC driver fails to give it
    int32_t nullable;
    int32_t readOnly;   // 1 or 0
    int32_t writable;   // 1 or 0
    int32_t precision;  // 0 when the JDBC driver fails to give it
    char* label;
    // isAutoIncrement, isCaseSensitive, isSearchable: 1 or 0 (0 when the
    // JDBC driver fails to answer); -1 when not read with the others.
    int8_t autoIncrement;
    int8_t caseSensitive;
    int8_t searchable;
};

// The facts of columns 1..count of `md` in one call into Java, the calls
// made in the order and with the outcome of asking column by column; a
// failure is posted and returned, and the labels already copied are the
// caller's. *read is false (and nothing is asked) when the reader class is
// not loaded: the caller asks column by column.
Status rowReaderDescribe(JdbcStmt* s, jobject md, int count, ColumnFacts* facts, bool* read);

// The facts of the `count` columns a prepare's own call into Java read
// (jcon_prepareDescribed), as rowReaderDescribe gives them: what that
// describe threw is posted and returned here.
Status rowReaderTakeDescription(JdbcStmt* s, const EarlyDescription& early, int count, ColumnFacts* facts);

// QRXRowReader.prepare (static), when the reader class is loaded.
bool rowReaderPrepareMethod(JNIEnv* env, jclass* cls, jmethodID* prepare);

// Drops the block an execution read (when its result is closed).
void rowReaderCloseResult(JdbcStmt* s);

// The object that answers getCursorName() for the statement's result as it
// was before its execution read the first block, while that block is not
// all fetched or the result was read whole and closed; NULL otherwise (the
// result set answers).
jobject rowReaderNamesCursor(const JdbcStmt* s);

// Forgets the statement's reader (with its Java object when the statement
// has a thread environment).
void rowReaderDrop(JdbcStmt* s);
