// One C operation per JDBC method the agent calls on statements, result
// sets, result-set metadata and callable statements. Each takes the agent
// statement record (its JNIEnv, text mode and diagnostic list), then the
// Java object, then the method's arguments, and returns 0 or an error-table
// row with the Java diagnostic already on the statement's list.
//
// Fixed-buffer text getters cut a long value on a character boundary without
// a truncation status; the long forms return heap copies (free()) that the
// row buffer owns once stored.
#pragma once
#include <jni.h>

#include <cstdint>

#include "drv_jdbc/jdbc_records.h"
#include "util/rowbuf.h"
#include "util/status.h"

// The timestamp layout of BT_TIMESTAMP; the date and time setters read the
// fields they need.
struct JdbcTimestamp {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;  // nanoseconds
};
static_assert(sizeof(JdbcTimestamp) == 16, "BT_TIMESTAMP element layout");

// ---- PreparedStatement and Statement ----
Status jps_clearParameters(JdbcStmt* stmt, jobject ps);
Status jps_execute(JdbcStmt* stmt, jobject ps, uint8_t* isResultSet);
Status jps_getMetaData(JdbcStmt* stmt, jobject ps, jobject* out);
Status jps_getResultSet(JdbcStmt* stmt, jobject ps, jobject* out);
Status jps_setNull(JdbcStmt* stmt, jobject ps, int index, int sqlType);
Status jps_setObject(JdbcStmt* stmt, jobject ps, int index, jobject value, int sqlType);
// Text setters: `mode` 1 = the text is UTF-8 and crosses as UTF-16, 0 = the
// default character set path.
Status jps_setBigDecimal(JdbcStmt* stmt, jobject ps, int index, const char* text, int32_t length, int mode);
Status jps_setString(JdbcStmt* stmt, jobject ps, int index, const char* text, int32_t length, int mode);
// Through a Reader while the connection allows it, else setString.
Status jps_setCharacterStream(JdbcStmt* stmt, jobject ps, int index, const char* text, int32_t length,
                              int mode);
Status jps_setBytes(JdbcStmt* stmt, jobject ps, int index, const void* bytes, int32_t count);
Status jps_setBinaryStream(JdbcStmt* stmt, jobject ps, int index, const void* bytes, int32_t count);
Status jps_setBoolean(JdbcStmt* stmt, jobject ps, int index, int value);
Status jps_setByte(JdbcStmt* stmt, jobject ps, int index, int8_t value);
Status jps_setShort(JdbcStmt* stmt, jobject ps, int index, int16_t value);
Status jps_setInt(JdbcStmt* stmt, jobject ps, int index, int32_t value);
Status jps_setLong(JdbcStmt* stmt, jobject ps, int index, int64_t value);
Status jps_setFloat(JdbcStmt* stmt, jobject ps, int index, float value);
Status jps_setDouble(JdbcStmt* stmt, jobject ps, int index, double value);
Status jps_setDate(JdbcStmt* stmt, jobject ps, int index, const JdbcTimestamp* value);
Status jps_setTime(JdbcStmt* stmt, jobject ps, int index, const JdbcTimestamp* value);
Status jps_setTimestamp(JdbcStmt* stmt, jobject ps, int index, const JdbcTimestamp* value);

// Batches. executeBatch fills one entry per row added: `counts` the update
// count (-2 when the driver gives none), `outcome` -1 when the row did not
// run, 0 when it did, n > 0 when it failed and n records on the list are
// its diagnostics. A driver that stops at the first failure leaves the rows
// after it not run; one that goes on marks each failed row. The records of
// the failed rows are posted in row order. A failure that says nothing of
// the rows (not a BatchUpdateException) leaves `outcome` at -1. A driver
// that goes on but does not chain one exception per failed row leaves those
// rows at kBatchCauseUnknown with no records, unless its connection is gone:
// then the first failed row has the batch's records and the rows after it
// stay at -1.
constexpr int32_t kBatchCauseUnknown = -2;
Status jps_addBatch(JdbcStmt* stmt, jobject ps);
Status jps_clearBatch(JdbcStmt* stmt, jobject ps);
Status jps_executeBatch(JdbcStmt* stmt, jobject ps, int32_t rows, int32_t* counts, int32_t* outcome);

// Any failure of the execution itself is 68 (the diagnostic keeps the
// database's SQLSTATE).
Status jstm_execute(JdbcStmt* stmt, jobject st, const char* sql, uint8_t* isResultSet);
Status jstm_executeObj(JdbcConn* conn, jobject st, const char* sql, uint8_t* isResultSet);
Status jstm_closeObj(JdbcConn* conn, jobject st);
Status jstm_close(JdbcStmt* stmt, jobject st);
Status jstm_getMoreResults(JdbcStmt* stmt, jobject st, uint8_t* isResultSet);
Status jstm_getUpdateCount(JdbcStmt* stmt, jobject st, int32_t* count);
Status jstm_setCursorName(JdbcStmt* stmt, jobject st, const char* name);
Status jstm_getQueryTimeout(JdbcStmt* stmt, jobject st, int32_t* seconds);
Status jstm_setQueryTimeout(JdbcStmt* stmt, jobject st, int32_t seconds);
Status jstm_getSerial(JdbcStmt* stmt, jobject st, int32_t* serial);
// From any thread: Statement.cancel on the JDBC execution the statement is
// running. 134 (S1018) when nothing cancellable runs or the JDBC driver
// declines (Derby does: SQLFeatureNotSupportedException). The execution
// that was cancelled then fails with S1008.
Status jstm_cancel(JdbcStmt* stmt);
// Runs `run(stmt, context)` as an execution: SQLCancel meanwhile cancels it
// and its failure then reports S1008. `run` posts its own diagnostics.
Status jstm_runCancellable(JdbcStmt* stmt, Status (*run)(JdbcStmt*, void*), void* context);

// ---- ResultSet ----
// 19 when the name was cut or could not be copied (nothing posted).
Status jrs_getCursorName(JdbcStmt* stmt, jobject rs, char* buffer, uint16_t capacity, uint16_t* outLength);
Status jrs_getBoolean(JdbcStmt* stmt, jobject rs, int column, uint8_t* out);
Status jrs_getByte(JdbcStmt* stmt, jobject rs, int column, int8_t* out);
Status jrs_getShort(JdbcStmt* stmt, jobject rs, int column, int16_t* out);
Status jrs_getInt(JdbcStmt* stmt, jobject rs, int column, int32_t* out);
Status jrs_getLong(JdbcStmt* stmt, jobject rs, int column, int64_t* out);
Status jrs_getFloat(JdbcStmt* stmt, jobject rs, int column, float* out);
Status jrs_getDouble(JdbcStmt* stmt, jobject rs, int column, double* out);
// size in bytes (at least 1): text and a zero byte; *outLength bytes.
Status jrs_getString(JdbcStmt* stmt, jobject rs, int column, char* buffer, uint32_t* outLength,
                     uint32_t size);
Status jrs_getStringLong(JdbcStmt* stmt, jobject rs, int column, LongValue* out);
// A DECIMAL or NUMERIC value as getBigDecimal gives it, in its plain text
// (no exponent, as many fraction digits as its scale); as jrs_getString.
Status jrs_getDecimalText(JdbcStmt* stmt, jobject rs, int column, char* buffer, uint32_t* outLength,
                          uint32_t size);
// size in UTF-16 units (at least 1): text and a zero unit; *outLength units.
Status jrs_getStringW(JdbcStmt* stmt, jobject rs, int column, char16_t* buffer, uint32_t* outLength,
                      uint32_t size);
Status jrs_getStringLongW(JdbcStmt* stmt, jobject rs, int column, LongValue* out);
// The bytes, the rest of the buffer zero-filled.
Status jrs_getBytes(JdbcStmt* stmt, jobject rs, int column, void* buffer, uint32_t* outLength, uint32_t size);
Status jrs_getBytesLong(JdbcStmt* stmt, jobject rs, int column, LongValue* out);
Status jrs_getDate(JdbcStmt* stmt, jobject rs, int column, uint16_t* year, uint16_t* month, uint16_t* day);
Status jrs_getTime(JdbcStmt* stmt, jobject rs, int column, uint16_t* hour, uint16_t* minute,
                   uint16_t* second);
Status jrs_getTimestamp(JdbcStmt* stmt, jobject rs, int column, JdbcTimestamp* out);
Status jrs_wasNull(JdbcStmt* stmt, jobject rs, uint8_t* out);
Status jrs_getMetaData(JdbcStmt* stmt, jobject rs, jobject* out);
Status jrs_close(JdbcStmt* stmt, jobject rs);
Status jrs_next(JdbcStmt* stmt, jobject rs, uint8_t* out);

// ---- ResultSetMetaData ----
// The methods the wrappers below call, in the order of kRsmdNames.
enum RsmdMethod {
    kColumnCount,
    kColumnDisplaySize,
    kColumnType,
    kPrecision,
    kScale,
    kNullable,
    kCaseSensitive,
    kAutoIncrement,
    kSearchable,
    kReadOnly,
    kWritable,
    kColumnLabel,
    kColumnName,
    kRsmdMethods
};
struct RsmdName {
    const char* name;
    const char* sig;
};
inline constexpr RsmdName kRsmdNames[kRsmdMethods] = {
    {"getColumnCount", "()I"},
    {"getColumnDisplaySize", "(I)I"},
    {"getColumnType", "(I)I"},
    {"getPrecision", "(I)I"},
    {"getScale", "(I)I"},
    {"isNullable", "(I)I"},
    {"isCaseSensitive", "(I)Z"},
    {"isAutoIncrement", "(I)Z"},
    {"isSearchable", "(I)Z"},
    {"isReadOnly", "(I)Z"},
    {"isWritable", "(I)Z"},
    {"getColumnLabel", "(I)Ljava/lang/String;"},
    {"getColumnName", "(I)Ljava/lang/String;"},
};
// The method's ID resolved once on java.sql.ResultSetMetaData when `md` is
// one, else nullptr (the caller then calls it by name).
jmethodID jrsmd_knownMethod(JNIEnv* env, jobject md, RsmdMethod method);
Status jrsmd_getColumnCount(JdbcStmt* stmt, jobject md, int32_t* out);
Status jrsmd_getColumnDisplaySize(JdbcStmt* stmt, jobject md, int column, int32_t* out);
Status jrsmd_getColumnType(JdbcStmt* stmt, jobject md, int column, int32_t* out);
Status jrsmd_getPrecision(JdbcStmt* stmt, jobject md, int column, int32_t* out);
Status jrsmd_getScale(JdbcStmt* stmt, jobject md, int column, int32_t* out);
Status jrsmd_isNullable(JdbcStmt* stmt, jobject md, int column, int32_t* out);
Status jrsmd_isCaseSensitive(JdbcStmt* stmt, jobject md, int column, uint8_t* out);
Status jrsmd_isAutoIncrement(JdbcStmt* stmt, jobject md, int column, uint8_t* out);
Status jrsmd_isSearchable(JdbcStmt* stmt, jobject md, int column, uint8_t* out);
Status jrsmd_isReadOnly(JdbcStmt* stmt, jobject md, int column, uint8_t* out);
Status jrsmd_isWritable(JdbcStmt* stmt, jobject md, int column, uint8_t* out);
// 40 bytes: the label cut on a character boundary, zero-filled, terminated.
Status jrsmd_getColumnLabel(JdbcStmt* stmt, jobject md, int column, char* buffer40);
// Heap copies (free()); a null label gives "". 16 when the copy cannot be made.
Status jrsmd_getColumnLabelLong(JdbcStmt* stmt, jobject md, int column, char** out);
Status jrsmd_getColumnName(JdbcStmt* stmt, jobject md, int column, char** out);

// ---- CallableStatement ----
Status jcs_registerOutParameter(JdbcStmt* stmt, jobject cs, int index, int sqlType);
Status jcs_getBoolean(JdbcStmt* stmt, jobject cs, int index, uint8_t* out);
Status jcs_getByte(JdbcStmt* stmt, jobject cs, int index, int8_t* out);
Status jcs_getShort(JdbcStmt* stmt, jobject cs, int index, int16_t* out);
Status jcs_getInt(JdbcStmt* stmt, jobject cs, int index, int32_t* out);
Status jcs_getLong(JdbcStmt* stmt, jobject cs, int index, int64_t* out);
Status jcs_getFloat(JdbcStmt* stmt, jobject cs, int index, float* out);
Status jcs_getDouble(JdbcStmt* stmt, jobject cs, int index, double* out);
Status jcs_getString(JdbcStmt* stmt, jobject cs, int index, char* buffer, uint32_t* outLength, uint32_t size);
Status jcs_getStringLong(JdbcStmt* stmt, jobject cs, int index, LongValue* out);
Status jcs_getStringW(JdbcStmt* stmt, jobject cs, int index, char16_t* buffer, uint32_t* outLength,
                      uint32_t size);
Status jcs_getStringLongW(JdbcStmt* stmt, jobject cs, int index, LongValue* out);
Status jcs_getBytes(JdbcStmt* stmt, jobject cs, int index, void* buffer, uint32_t* outLength, uint32_t size);
Status jcs_getBytesLong(JdbcStmt* stmt, jobject cs, int index, LongValue* out);
Status jcs_getDate(JdbcStmt* stmt, jobject cs, int index, uint16_t* year, uint16_t* month, uint16_t* day);
Status jcs_getTime(JdbcStmt* stmt, jobject cs, int index, uint16_t* hour, uint16_t* minute, uint16_t* second);
Status jcs_getTimestamp(JdbcStmt* stmt, jobject cs, int index, JdbcTimestamp* out);
Status jcs_wasNull(JdbcStmt* stmt, jobject cs, uint8_t* out);
