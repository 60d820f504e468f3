// Row versions of dynamic cursors (the table QRXRVC). Every call is made
// under the cursor statement's connection lock; the list of private
// connections is guarded by the cursor library's connection-list lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scrs/scroll_state.h"

// Opens the cursor's private connection and statement (ss->rowVersionEntry).
Status rvc_Acquire(ScrollState* ss);
// Deletes the cursor's rows; a failure leaves the database's errors and
// IM926 on the cursor statement.
Status rvc_Drop(ScrollState* ss);
// Deletes the cursor's rows at a close; a failure leaves no diagnostics:
// the next open deletes them again, and reports.
Status rvc_Clear(ScrollState* ss);
// Deletes the version of the row whose key is row k of `keys`: a row this
// cursor deleted, or whose key its update changed, is reached under that
// key no more.
Status rvc_Forget(ScrollState* ss, const RowBuffer* keys, int32_t k);
// Closes the private statement and connection.
Status rvc_Release(ScrollState* ss);
// Compares the versions of the fetched rows with the stored ones: status 2
// for a changed row (its version replaced), 0 for an unchanged or newly
// recorded row, 5 when recording failed. Row k of `keys` and `rows` belong
// to the same rowset row.
Status rvc_Check(ScrollState* ss, const RowBuffer* keys, const RowBuffer* rows, int16_t* statuses);
Status rvc_Update(ScrollState* ss, const unsigned char (*keys)[16], const unsigned char (*rows)[16],
                  int16_t* statuses, int32_t n);
// The digest of row r: every value that is not an out-of-line long value,
// with its indicator and length.
Status rvc_Digest(const RowBuffer* rows, int32_t r, unsigned char digest[16]);
// Upper-case hexadecimal text of n bytes, cut to fit `capacity` with its NUL.
size_t rvc_Hex(const unsigned char* bytes, size_t n, char* out, size_t capacity, size_t* length);
