// The value getters that ResultSet and CallableStatement share: the same
// JDBC method names and signatures with a column or parameter index. The
// public jrs_* and jcs_* wrappers call these with their own log text.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/jdbc_stmt_wrappers.h"

namespace jget {

// `release`: free a copy the holder already owns before storing a new one
// (the call-statement forms, whose holders live across executions).
Status String(JdbcStmt* s, jobject obj, int index, char* buffer, uint32_t* outLength, uint32_t size);
// getBigDecimal, then its toPlainString, stored as String stores text.
Status DecimalText(JdbcStmt* s, jobject obj, int index, char* buffer, uint32_t* outLength, uint32_t size);
Status StringLong(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release);
Status StringW(JdbcStmt* s, jobject obj, int index, char16_t* buffer, uint32_t* outLength, uint32_t size);
Status StringLongW(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release);
Status Bytes(JdbcStmt* s, jobject obj, int index, void* buffer, uint32_t* outLength, uint32_t size);
Status BytesLong(JdbcStmt* s, jobject obj, int index, LongValue* out, bool release);
Status Date(JdbcStmt* s, jobject obj, int index, uint16_t* year, uint16_t* month, uint16_t* day);
Status Time(JdbcStmt* s, jobject obj, int index, uint16_t* hour, uint16_t* minute, uint16_t* second);
Status Timestamp(JdbcStmt* s, jobject obj, int index, JdbcTimestamp* out);

// How a value read from Java lands in its row-buffer element; the block
// reader stores through these too, so both ways give the same bytes.
// Text: at most size - 1 bytes, never half a character, zero bytes inside
// kept; the rest of the element is zeroed. Returns the length.
uint32_t StoreText(char* buffer, uint32_t size, const char* text, uint32_t length);
// Wide text already copied (`copied` units): drops a high surrogate left
// alone at the end when more of the value followed, zeroes the rest of the
// element and returns the length in units.
uint32_t FinishWideText(char16_t* buffer, uint32_t size, uint32_t copied, bool more);
// Bytes: at most size, the rest zeroed.
uint32_t StoreBytes(void* buffer, uint32_t size, const void* data, uint32_t length);

Status Checked(JdbcStmt* s, Status st);

}  // namespace jget
