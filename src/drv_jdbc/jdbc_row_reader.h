// Block reading of a result set through the Java row reader: one call into
// Java reads a whole block of rows (next() and every getter, in the order the
// value-by-value path uses) into flat arrays that are copied out in a few JNI
// calls. Results, NULL flags, text cuts and errors are the ones the
// value-by-value getters give; the rows read before a failing getter stay.
#pragma once
#include <cstdint>

#include "util/status.h"

struct JdbcStmt;
struct RowBuffer;

// Whether the reader can serve the statement's result set into `b`: the
// reader class is loaded and the first `columns` columns all have a type it
// handles.
bool rowReaderFits(JdbcStmt* s, const RowBuffer* b, int columns);

// Reads up to `want` rows of the statement's open result set into rows
// 0.. of `b`. *rows: rows stored whole; *ended: the result has no more rows.
// Only after rowReaderFits said yes. A failing getter posts its error and
// returns it.
Status rowReaderRead(JdbcStmt* s, RowBuffer* b, int columns, int32_t want, int32_t* rows, bool* ended);

// Forgets the statement's reader (with its Java object when the statement
// has a thread environment).
void rowReaderDrop(JdbcStmt* s);
