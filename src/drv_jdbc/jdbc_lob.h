// CLOB and BLOB values of the current row held as JDBC Clob/Blob objects, so
// that SQLGetData reads them in ranges as the application asks for pieces
// instead of the whole value at fetch time.
#pragma once
#include <jni.h>

#include <cstdint>

#include "util/rowbuf.h"
#include "util/status.h"

struct JdbcStmt;
struct HeldLobs;

// Marks a result column (from 1) whose JDBC type is CLOB or BLOB.
void lobMarkColumn(JdbcStmt* s, int column, bool isLob);
// Forgets the marks (the result's columns go).
void lobClearColumns(JdbcStmt* s);
// Whether the next block may hold the LOBs of `columns` instead of reading
// them: a forward-only result read one row at a time.
void lobPrepareBlock(JdbcStmt* s, int32_t rows);
// Whether any result column is a CLOB or BLOB.
bool lobAnyColumn(const JdbcStmt* s);
// Reads column `jcol` of the current row as a held LOB when the block holds
// LOBs. False when it does not apply (the caller reads the value itself);
// true with *st set otherwise: *held tells the value was kept back, and a
// NULL or empty value is stored in `out` as the long getters store it.
bool lobReadColumn(JdbcStmt* s, uint32_t bindType, int jcol, LongValue* out, bool* held, Status* st);
// The next piece of held column `column` (from 1) of at most maxLength bytes
// (UTF-16 units for wide text), text filling it even inside a character;
// text goes out in the kind `flags` ask for, else its own; *left receives
// the bytes still to come including this piece, which text knows only at
// its last piece (kLongLengthUnknown before). `flags` as GetLongData's
// (agent_ops.h): a piece is the caller's offered buffer or is malloc'd.
Status lobGetPiece(JdbcStmt* s, uint16_t column, uint32_t maxLength, uint32_t flags, void** piece,
                   uint32_t* byteCount, uint32_t* bindType, int32_t* left);
// Binds parameter `index` of `ps` to a stream over the value of spool `id`
// (util/spool.h): a Reader for text, an InputStream for binary, which the
// JDBC driver reads while the statement executes.
Status lobBindSpool(JdbcStmt* s, jobject ps, int index, uint64_t id, uint32_t kind);
// Binds parameter `index` of `ps` to the whole value of spool `id`, read into
// memory: a String for text, an array for binary, which serves every row a
// statement touches where a stream serves one.
Status lobBindSpoolWhole(JdbcStmt* s, jobject ps, int index, uint64_t id, uint32_t kind);
// Closes the streams bound since the last call (after an execution).
void lobCloseStreams(JdbcStmt* s);
// Frees the held LOBs of the current row (Clob.free / Blob.free).
void lobReleaseRow(JdbcStmt* s);
// Whether the current row holds LOBs: only then does releasing it call Java.
bool lobHoldsRow(const JdbcStmt* s);
// Frees everything at the statement's end.
void lobDrop(JdbcStmt* s);
