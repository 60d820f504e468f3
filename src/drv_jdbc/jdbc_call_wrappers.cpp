// CallableStatement wrappers: output parameters registered before execution
// and read back after it. The getters share the ResultSet forms; the long
// ones first free the copy that a holder kept from an earlier execution.
#include "drv_jdbc/jdbc_getters.h"
#include "jni/jni_core.h"
#include "util/log.h"

using jget::Checked;

// JDBC parameter indexes start at 1, and sqlType is a java.sql.Types code; both are passed as jint
// because the "(II)V" signature reads two Java ints from the variable arguments.
Status jcs_registerOutParameter(JdbcStmt* s, jobject cs, int index, int sqlType) {
    return Checked(s, CallVoidMethod(s->jenv, cs, nullptr, "registerOutParameter", "(II)V",
                                     static_cast<jint>(index), static_cast<jint>(sqlType)));
}

// jboolean is an unsigned 8-bit type, so the Java result goes straight into the uint8_t; a SQL
// NULL parameter reads as false, which only jcs_wasNull can tell apart.
Status jcs_getBoolean(JdbcStmt* s, jobject cs, int index, uint8_t* out) {
    return Checked(
        s, CallBooleanMethod(s->jenv, cs, nullptr, "getBoolean", "(I)Z", out, static_cast<jint>(index)));
}

Status jcs_getByte(JdbcStmt* s, jobject cs, int index, int8_t* out) {
    return Checked(s, CallByteMethod(s->jenv, cs, nullptr, "getByte", "(I)B", out, static_cast<jint>(index)));
}

Status jcs_getShort(JdbcStmt* s, jobject cs, int index, int16_t* out) {
    return Checked(s,
                   CallShortMethod(s->jenv, cs, nullptr, "getShort", "(I)S", out, static_cast<jint>(index)));
}

// Like the other numeric getters, a SQL NULL comes back as 0 here; call jcs_wasNull right after to
// tell it from a real zero.
Status jcs_getInt(JdbcStmt* s, jobject cs, int index, int32_t* out) {
    return Checked(s, CallIntMethod(s->jenv, cs, nullptr, "getInt", "(I)I", out, static_cast<jint>(index)));
}

Status jcs_getLong(JdbcStmt* s, jobject cs, int index, int64_t* out) {
    return Checked(s, CallLongMethod(s->jenv, cs, nullptr, "getLong", "(I)J", out, static_cast<jint>(index)));
}

Status jcs_getFloat(JdbcStmt* s, jobject cs, int index, float* out) {
    return Checked(s,
                   CallFloatMethod(s->jenv, cs, nullptr, "getFloat", "(I)F", out, static_cast<jint>(index)));
}

Status jcs_getDouble(JdbcStmt* s, jobject cs, int index, double* out) {
    return Checked(
        s, CallDoubleMethod(s->jenv, cs, nullptr, "getDouble", "(I)D", out, static_cast<jint>(index)));
}

// The parameter index takes the place of the ResultSet column index in the shared getter; buffer,
// size and outLength are handed on unchanged.
Status jcs_getString(JdbcStmt* s, jobject cs, int index, char* buffer, uint32_t* outLength, uint32_t size) {
    return jget::String(s, cs, index, buffer, outLength, size);
}

Status jcs_getStringLong(JdbcStmt* s, jobject cs, int index, LongValue* out) {
    return jget::StringLong(s, cs, index, out, true);
}

// The wide form of jcs_getString, filling char16_t units where jcs_getString fills bytes.
Status jcs_getStringW(JdbcStmt* s, jobject cs, int index, char16_t* buffer, uint32_t* outLength,
                      uint32_t size) {
    return jget::StringW(s, cs, index, buffer, outLength, size);
}

Status jcs_getStringLongW(JdbcStmt* s, jobject cs, int index, LongValue* out) {
    return jget::StringLongW(s, cs, index, out, true);
}

Status jcs_getBytes(JdbcStmt* s, jobject cs, int index, void* buffer, uint32_t* outLength, uint32_t size) {
    return jget::Bytes(s, cs, index, buffer, outLength, size);
}

// The long form returns the bytes in a LongValue instead of a buffer whose size the caller chose.
Status jcs_getBytesLong(JdbcStmt* s, jobject cs, int index, LongValue* out) {
    return jget::BytesLong(s, cs, index, out, true);
}

Status jcs_getDate(JdbcStmt* s, jobject cs, int index, uint16_t* year, uint16_t* month, uint16_t* day) {
    return jget::Date(s, cs, index, year, month, day);
}

Status jcs_getTime(JdbcStmt* s, jobject cs, int index, uint16_t* hour, uint16_t* minute, uint16_t* second) {
    return jget::Time(s, cs, index, hour, minute, second);
}

// A timestamp comes back in one JdbcTimestamp, while the Date and Time getters write separate
// outputs.
Status jcs_getTimestamp(JdbcStmt* s, jobject cs, int index, JdbcTimestamp* out) {
    return jget::Timestamp(s, cs, index, out);
}

// JDBC's wasNull answers for the most recent get on this statement, so it must follow the getter
// whose value it checks, with no other getter call in between.
Status jcs_wasNull(JdbcStmt* s, jobject cs, uint8_t* out) {
    return Checked(s, CallBooleanMethod(s->jenv, cs, nullptr, "wasNull", "()Z", out));
}
