// The 8-bit forms of the text-taking entry points (exported by libtarvex).
#include "odbc/stubs.h"

// Shorthand for the stubs below. A macro lasts to the end of the translation unit, and this one is
// defined after the shared header, so the header's code never sees it.
#define H(x) HandleValue(x)

TV_EXPORT SQLRETURN SQLColAttribute(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                                    SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) TV_NOEXCEPT {
    // The kCharA tag rides as the last argument to tell the shared op that charAttr is an 8-bit
    // buffer; bufLen and *strLen then count bytes.
    return Dispatch(kOpColAttribute, H(stmt), col, field, charAttr, bufLen, strLen, numAttr, kCharA);
}
TV_EXPORT SQLRETURN SQLColAttributes(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                                     SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) TV_NOEXCEPT {
    // The ODBC 2 form keeps its own op, tagged the same way.
    return Dispatch(kOpColAttributes, H(stmt), col, field, charAttr, bufLen, strLen, numAttr, kCharA);
}
TV_EXPORT SQLRETURN SQLColumnPrivileges(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                        SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen, SQLCHAR* col,
                                        SQLSMALLINT colLen) TV_NOEXCEPT {
    // Narrow names and their lengths go to the op unconverted: no WideIn or Unconverted step runs
    // here, so SQL_NTS and length checks are left to the op. The call carries no width tag.
    return Dispatch(kOpColumnPrivileges, H(stmt), cat, catLen, sch, schLen, tab, tabLen, col, colLen);
}
TV_EXPORT SQLRETURN SQLColumns(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                               SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen, SQLCHAR* col,
                               SQLSMALLINT colLen) TV_NOEXCEPT {
    return Dispatch(kOpColumns, H(stmt), cat, catLen, sch, schLen, tab, tabLen, col, colLen);
}
TV_EXPORT SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid,
                               SQLSMALLINT uidLen, SQLCHAR* pwd, SQLSMALLINT pwdLen) TV_NOEXCEPT {
    // The three name and length pairs pass in order, and kCharA marks them as 8-bit text.
    return Dispatch(kOpConnect, H(dbc), dsn, dsnLen, uid, uidLen, pwd, pwdLen, kCharA);
}
TV_EXPORT SQLRETURN SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT nameMax,
                                   SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) TV_NOEXCEPT {
    // The name buffer goes as an untyped pointer, so an op that takes a buffer of either width
    // gets it the same way, with kCharA saying which width it is.
    return Dispatch(kOpDescribeCol, H(stmt), col, static_cast<SQLPOINTER>(name), nameMax, nameLen, type, size,
                    digits, nullable, kCharA);
}
TV_EXPORT SQLRETURN SQLDriverConnect(SQLHDBC dbc, SQLHWND hwnd, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                     SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                     SQLUSMALLINT completion) TV_NOEXCEPT {
    // hwnd and the completion mode pass through; the output buffer is not staged, and outMax and
    // *outLen stay in bytes.
    return Dispatch(kOpDriverConnect, H(dbc), hwnd, in, inLen, out, outMax, outLen, completion, kCharA);
}
TV_EXPORT SQLRETURN SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                             SQLCHAR* msg, SQLSMALLINT msgMax, SQLSMALLINT* msgLen) TV_NOEXCEPT {
    // Precedence runs statement, then connection, then environment. SQLError(env, dbc,
    // SQL_NULL_HSTMT, …) reads the connection's diagnostics, and env is never looked at.
    if (stmt != SQL_NULL_HSTMT) return Dispatch(kOpErrorStmt, H(stmt), state, native, msg, msgMax, msgLen);
    if (dbc != SQL_NULL_HDBC) return Dispatch(kOpErrorDbc, H(dbc), state, native, msg, msgMax, msgLen);
    if (env != SQL_NULL_HENV) return Dispatch(kOpErrorEnv, H(env), state, native, msg, msgMax, msgLen);
    // With all three handles null, nothing is dispatched, so no record exists to take a status.
    return SQL_INVALID_HANDLE;
}
TV_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR* sql, SQLINTEGER len) TV_NOEXCEPT {
    // The SQL text and its SQLINTEGER length reach the op as given, with no width tag.
    return Dispatch(kOpExecDirect, H(stmt), sql, len);
}
TV_EXPORT SQLRETURN SQLForeignKeys(SQLHSTMT stmt, SQLCHAR* pkCat, SQLSMALLINT pkCatLen, SQLCHAR* pkSch,
                                   SQLSMALLINT pkSchLen, SQLCHAR* pkTab, SQLSMALLINT pkTabLen, SQLCHAR* fkCat,
                                   SQLSMALLINT fkCatLen, SQLCHAR* fkSch, SQLSMALLINT fkSchLen, SQLCHAR* fkTab,
                                   SQLSMALLINT fkTabLen) TV_NOEXCEPT {
    // Twelve arguments in two groups of three name and length pairs: primary-key table first, then
    // foreign-key table.
    return Dispatch(kOpForeignKeys, H(stmt), pkCat, pkCatLen, pkSch, pkSchLen, pkTab, pkTabLen, fkCat,
                    fkCatLen, fkSch, fkSchLen, fkTab, fkTabLen);
}
TV_EXPORT SQLRETURN SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                      SQLINTEGER* strLen) TV_NOEXCEPT {
    // Tagged because some connection attributes are strings; the tag tells the op how to read
    // value and bufLen.
    return Dispatch(kOpGetConnectAttr, H(dbc), attr, value, bufLen, strLen, kCharA);
}
TV_EXPORT SQLRETURN SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) TV_NOEXCEPT {
    return Dispatch(kOpGetConnectOption, H(dbc), option, value, kCharA);
}
TV_EXPORT SQLRETURN SQLGetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT max,
                                     SQLSMALLINT* len) TV_NOEXCEPT {
    // The 8-bit name goes straight into the application's buffer; no StagedOut is used on this
    // side.
    return Dispatch(kOpGetCursorName, H(stmt), name, max, len);
}
TV_EXPORT SQLRETURN SQLGetDescField(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                    SQLINTEGER bufLen, SQLINTEGER* strLen) TV_NOEXCEPT {
    // Tagged so the op knows a string-valued field is written as 8-bit text into value.
    return Dispatch(kOpGetDescField, H(desc), rec, field, value, bufLen, strLen, kCharA);
}
TV_EXPORT SQLRETURN SQLGetDescRec(SQLHDESC desc, SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT bufLen,
                                  SQLSMALLINT* strLen, SQLSMALLINT* type, SQLSMALLINT* subType,
                                  SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                  SQLSMALLINT* nullable) TV_NOEXCEPT {
    // Passes the name the same way as SQLDescribeCol: an untyped pointer plus the kCharA tag.
    return Dispatch(kOpGetDescRec, H(desc), rec, static_cast<SQLPOINTER>(name), bufLen, strLen, type, subType,
                    length, precision, scale, nullable, kCharA);
}

TV_EXPORT SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT ident,
                                    SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* strLen) TV_NOEXCEPT {
    // ByHandleType chooses one op per SQL_HANDLE_* type and passes the same trailing arguments to
    // each; any other type returns SQL_INVALID_HANDLE without dispatching.
    return ByHandleType(type, handle, kOpGetDiagFieldEnv, kOpGetDiagFieldDbc, kOpGetDiagFieldStmt,
                        kOpGetDiagFieldDesc, rec, ident, value, bufLen, strLen, kCharA);
}
TV_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLCHAR* state,
                                  SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT bufLen,
                                  SQLSMALLINT* textLen) TV_NOEXCEPT {
    // Same routing as SQLGetDiagField, but the argument list carries no width tag.
    return ByHandleType(type, handle, kOpGetDiagRecEnv, kOpGetDiagRecDbc, kOpGetDiagRecStmt,
                        kOpGetDiagRecDesc, rec, state, native, msg, bufLen, textLen);
}
TV_EXPORT SQLRETURN SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                               SQLSMALLINT* strLen) TV_NOEXCEPT {
    // Tagged for string answers; bufLen and *strLen are 16-bit.
    return Dispatch(kOpGetInfo, H(dbc), type, value, bufLen, strLen, kCharA);
}
TV_EXPORT SQLRETURN SQLGetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                   SQLINTEGER* strLen) TV_NOEXCEPT {
    // Unlike SQLSetStmtAttr below, the getter carries no width tag.
    return Dispatch(kOpGetStmtAttr, H(stmt), attr, value, bufLen, strLen);
}
TV_EXPORT SQLRETURN SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) TV_NOEXCEPT {
    return Dispatch(kOpGetTypeInfo, H(stmt), type);
}
TV_EXPORT SQLRETURN SQLNativeSql(SQLHDBC dbc, SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out, SQLINTEGER outMax,
                                 SQLINTEGER* outLen) TV_NOEXCEPT {
    // Input and output texts are both 8-bit, with SQLINTEGER lengths, passed as given with no
    // staging.
    return Dispatch(kOpNativeSql, H(dbc), in, inLen, out, outMax, outLen);
}
TV_EXPORT SQLRETURN SQLPrepare(SQLHSTMT stmt, SQLCHAR* sql, SQLINTEGER len) TV_NOEXCEPT {
    // Same argument shape as SQLExecDirect: text and SQLINTEGER length, no tag.
    return Dispatch(kOpPrepare, H(stmt), sql, len);
}
TV_EXPORT SQLRETURN SQLPrimaryKeys(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                   SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen) TV_NOEXCEPT {
    return Dispatch(kOpPrimaryKeys, H(stmt), cat, catLen, sch, schLen, tab, tabLen);
}
TV_EXPORT SQLRETURN SQLProcedureColumns(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                        SQLSMALLINT schLen, SQLCHAR* proc, SQLSMALLINT procLen, SQLCHAR* col,
                                        SQLSMALLINT colLen) TV_NOEXCEPT {
    // Four name and length pairs (catalog, schema, procedure, column), untagged like the other
    // catalog calls.
    return Dispatch(kOpProcedureColumns, H(stmt), cat, catLen, sch, schLen, proc, procLen, col, colLen);
}
TV_EXPORT SQLRETURN SQLProcedures(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                  SQLSMALLINT schLen, SQLCHAR* proc, SQLSMALLINT procLen) TV_NOEXCEPT {
    return Dispatch(kOpProcedures, H(stmt), cat, catLen, sch, schLen, proc, procLen);
}
TV_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value,
                                      SQLINTEGER len) TV_NOEXCEPT {
    // Tagged as in SQLGetConnectAttr; len may be SQL_NTS or a byte count for string attributes,
    // and it passes as given.
    return Dispatch(kOpSetConnectAttr, H(dbc), attr, value, len, kCharA);
}
TV_EXPORT SQLRETURN SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) TV_NOEXCEPT {
    // The ODBC 2 setter keeps its own op, with the same tag.
    return Dispatch(kOpSetConnectOption, H(dbc), option, value, kCharA);
}
TV_EXPORT SQLRETURN SQLSetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT len) TV_NOEXCEPT {
    // Name and 16-bit length passed as given.
    return Dispatch(kOpSetCursorName, H(stmt), name, len);
}
TV_EXPORT SQLRETURN SQLSetDescField(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                    SQLINTEGER len) TV_NOEXCEPT {
    return Dispatch(kOpSetDescField, H(desc), rec, field, value, len, kCharA);
}
TV_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value,
                                   SQLINTEGER len) TV_NOEXCEPT {
    // The setter is tagged while SQLGetStmtAttr is not.
    return Dispatch(kOpSetStmtAttr, H(stmt), attr, value, len, kCharA);
}
TV_EXPORT SQLRETURN SQLSpecialColumns(SQLHSTMT stmt, SQLUSMALLINT colType, SQLCHAR* cat, SQLSMALLINT catLen,
                                      SQLCHAR* sch, SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen,
                                      SQLUSMALLINT scope, SQLUSMALLINT nullable) TV_NOEXCEPT {
    // The identifier type comes before the three name pairs; scope and nullable follow them as
    // plain numbers.
    return Dispatch(kOpSpecialColumns, H(stmt), colType, cat, catLen, sch, schLen, tab, tabLen, scope,
                    nullable);
}
TV_EXPORT SQLRETURN SQLStatistics(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                  SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen, SQLUSMALLINT unique,
                                  SQLUSMALLINT accuracy) TV_NOEXCEPT {
    // unique and accuracy trail the name pairs unchanged.
    return Dispatch(kOpStatistics, H(stmt), cat, catLen, sch, schLen, tab, tabLen, unique, accuracy);
}
TV_EXPORT SQLRETURN SQLTablePrivileges(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                                       SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen) TV_NOEXCEPT {
    return Dispatch(kOpTablePrivileges, H(stmt), cat, catLen, sch, schLen, tab, tabLen);
}
TV_EXPORT SQLRETURN SQLTables(SQLHSTMT stmt, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* sch,
                              SQLSMALLINT schLen, SQLCHAR* tab, SQLSMALLINT tabLen, SQLCHAR* type,
                              SQLSMALLINT typeLen) TV_NOEXCEPT {
    // The table-type list is a fourth text pair after catalog, schema and table.
    return Dispatch(kOpTables, H(stmt), cat, catLen, sch, schLen, tab, tabLen, type, typeLen);
}
