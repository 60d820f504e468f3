// SQLBindParameter, SQLSetParam and SQLDescribeParam. Binding only records
// what the application gave; values are read at execution.
#include "odbc/params.h"

#include "convert/convert.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"
#include "util/sql_types.h"

namespace {

// SQLSetParam's octet sizes; 0 for a C type it does not take.
int64_t SetParamOctetSize(int16_t cType) {
    switch (cType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_BINARY:
            return SQL_NTS;
        case SQL_C_BIT:
        case SQL_C_UTINYINT:
        case SQL_C_STINYINT:
        case SQL_C_TINYINT:
            return 1;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            return 2;
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
        case SQL_C_FLOAT:
            return 4;
        case SQL_C_DOUBLE:
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            return 8;
        case SQL_C_DATE:
        case SQL_C_TIME:
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
            return 6;
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_GUID:
            return 16;
        default:
            return 0;
    }
}

}  // namespace

SQLRETURN OpBindParameter(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                          SQLLEN bufferLength, SQLLEN* ind) {
    // DB2 CLI's large-object codes (SQL_BLOB -98, SQL_CLOB -99, SQL_DBCLOB
    // -350) stand for the long types. A code that is no SQL type, such as the
    // SQL:1999 code 30 that Perl DBI binds for its SQL_BLOB, is refused here
    // (HY004) rather than when the statement runs.
    constexpr SQLSMALLINT kDb2Blob = -98, kDb2Clob = -99, kDb2DbClob = -350;
    if (sqlType == kDb2Blob) sqlType = SQL_LONGVARBINARY;
    if (sqlType == kDb2Clob) sqlType = SQL_LONGVARCHAR;
    if (sqlType == kDb2DbClob) sqlType = SQL_WLONGVARCHAR;
    if (!type_traits(sqlType).concise) return StmtFail(s, Status::SqlType);
    return BindParam(s, number, ioType, cType, sqlType, columnSize, digits, value, bufferLength, ind, ind);
}

SQLRETURN OpSetParam(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                     SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN* ind) {
    s->h.errorCode = 0;
    if (value == nullptr && ind == nullptr) return StmtFail(s, Status::BadArgument);
    if (digits < 0) return StmtFail(s, Status::BadScale);
    if (cType == SQL_C_DEFAULT) {
        const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
        cType = DefaultCType(sqlType, version);
    }
    const int64_t octetSize = SetParamOctetSize(cType);
    if (octetSize == 0) return StmtFail(s, Status::RestrictedType);
    ParamRec r{};
    r.number = number;
    r.cType = cType;
    r.octetSize = octetSize;
    r.sqlType = sqlType;
    r.columnSize = columnSize;
    r.digits = digits;
    r.data = value;
    r.lengthPtr = ind;
    r.indicatorPtr = ind;
    r.bufferLength = 0;
    r.direction = SQL_PARAM_INPUT;
    if (TraceOn())
        OdbcTrace("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%d", number, cType, sqlType,
                  static_cast<unsigned long>(columnSize), digits, static_cast<int>(octetSize));
    // SQLSetParam leaves the descriptors as they are, and an implicit APD or
    // IPD made later would take this record from the statement: both are
    // made now, from the bindings before it.
    if (StmtApd(s) == nullptr || StmtImplicitDesc(s, DK_IPD) == nullptr) return StmtFail(s, Status::NoMemory);
    Status st = StmtPutParamRec(s, r);
    if (st == Status::BadParamNumber) return StmtParamNumberRefused(s, number);
    return Failed(st) ? StmtFail(s, st) : SQLRETURN{SQL_SUCCESS};
}

SQLRETURN OpDescribeParam(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                          SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    s->h.errorCode = 0;
    Status st = Status::Ok;
    const ColumnDesc* d = StmtGetParamInfo(s, number, &st);
    if (d == nullptr) return StmtFail(s, Failed(st) ? st : Status::BadParamNumber);
    if (auto* p = sqlType) *p = static_cast<SQLSMALLINT>(d->sqlType);
    if (auto* p = columnSize) *p = static_cast<SQLULEN>(static_cast<uint32_t>(d->columnSize));
    if (auto* p = digits) *p = d->scale;
    if (auto* p = nullable) *p = static_cast<SQLSMALLINT>(d->flags & CD_NULLABILITY_MASK);
    return SQL_SUCCESS;
}
