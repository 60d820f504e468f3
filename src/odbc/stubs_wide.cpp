// The wide forms of the text-taking entry points (exported by libtarvexu).
// Inputs become new UTF-8 strings passed with SQL_NTS; outputs whose text the
// stub converts are staged in 4n + 1 bytes and delivered as UTF-16.
#include <algorithm>
#include <cstring>

#include "odbc/stubs.h"

// Implements the wide ODBC entry points as thin wrappers around Dispatch. Each SQLWCHAR* input is
// converted by a W(...) declaration, and one Unconverted call against the owning handle checks
// every converted value; only then is the operation dispatched with the converted pointers. Calls
// that return text into a caller buffer build a StagedOut before dispatch, and Finish or DiagW
// afterward deliver it and raise a cut to SQL_SUCCESS_WITH_INFO. Calls with nothing to convert
// here pass their arguments through unchanged, most of them tagged with kCharW.
#define H(x) HandleValue(x)
// W(s, n) declares a WideIn named after the argument with an 8 appended, so W(cat, catLen) makes
// cat8; the later Unconverted calls and .get() uses rely on that naming.
#define W(s, n) WideIn s##8(s, n)
// Cast to SQLSMALLINT for the short length parameters; the SQLINTEGER lengths of ExecDirect,
// NativeSql and Prepare spell out SQLINTEGER(SQL_NTS) instead.
#define NTS SQLSMALLINT(SQL_NTS)

namespace {

// Delivers a staged output and turns a cut into 01004 on the handle.
template <typename L>
SQLRETURN Finish(SQLRETURN rc, const StagedOut& staged, SQLWCHAR* out, int64_t chars, L* len, int kind,
                 uint64_t handle) {
    // A failed dispatch comes back unchanged: nothing staged is delivered and no truncation is
    // posted.
    if (!Ok(rc)) return rc;
    // With neither a buffer nor a length pointer there is nothing to fill, so the staged text is
    // dropped and rc is kept as it is.
    if (out == nullptr && len == nullptr) return rc;
    // Deliver gets the caller's capacity in characters and returns true when the text did not fit.
    // Only then is the warning posted on the handle of the given kind, and the result becomes
    // SQL_SUCCESS_WITH_INFO even when rc was SQL_SUCCESS.
    if (staged.Deliver(out, chars, len)) {
        PostTruncation(kind, handle);
        return SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}

// The five-character SQLSTATE and its NUL, widened.
void WidenState(const char* state, SQLWCHAR* out) {
    // A null SQLSTATE buffer is allowed and is left unwritten.
    if (out == nullptr) return;
    int i = 0;
    // Each byte goes through unsigned char, so a byte above 127 becomes a code unit of at most 255
    // rather than a sign-extended value. Copying stops after five bytes or at the first NUL.
    for (; i < 5 && state[i]; ++i) out[i] = static_cast<unsigned char>(state[i]);
    // The terminator lands at out[i], so out needs six units: "01004" fills out[0..4] and writes 0
    // at out[5], while an empty state writes only out[0].
    out[i] = 0;
}

}  // namespace

TV_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER charAttr,
                                     SQLSMALLINT bufLen, SQLSMALLINT* strLen, SQLLEN* numAttr) TV_NOEXCEPT {
    // No text is converted here: the caller's attribute buffer and lengths reach Dispatch
    // unchanged, tagged with kCharW, and no staging or Finish step follows.
    return Dispatch(kOpColAttributeW, H(stmt), col, field, charAttr, bufLen, strLen, numAttr, kCharW);
}
TV_EXPORT SQLRETURN SQLColAttributesW(SQLHSTMT stmt, SQLUSMALLINT col, SQLUSMALLINT field,
                                      SQLPOINTER charAttr, SQLSMALLINT bufLen, SQLSMALLINT* strLen,
                                      SQLLEN* numAttr) TV_NOEXCEPT {
    return Dispatch(kOpColAttributesW, H(stmt), col, field, charAttr, bufLen, strLen, numAttr, kCharW);
}
TV_EXPORT SQLRETURN SQLColumnPrivilegesW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                         SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen, SQLWCHAR* col,
                                         SQLSMALLINT colLen) TV_NOEXCEPT {
    // All four names are converted before any check, and one Unconverted call covers them all, so
    // a failure in any name returns SQL_ERROR before Dispatch runs.
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    W(col, colLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8, col8)) return SQL_ERROR;
    // Each converted name is passed with NTS in place of its original length, because the caller's
    // length described the wide input, not the converted bytes.
    return Dispatch(kOpColumnPrivilegesW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS,
                    col8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen, SQLWCHAR* col,
                                SQLSMALLINT colLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    W(col, colLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8, col8)) return SQL_ERROR;
    return Dispatch(kOpColumnsW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS, col8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLConnectW(SQLHDBC dbc, SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR* uid,
                                SQLSMALLINT uidLen, SQLWCHAR* pwd, SQLSMALLINT pwdLen) TV_NOEXCEPT {
    // DSN, user and password are all converted before the single check on the connection handle; a
    // failure in any of them returns SQL_ERROR without connecting.
    W(dsn, dsnLen);
    W(uid, uidLen);
    W(pwd, pwdLen);
    if (Unconverted(HK_CONN, H(dbc), dsn8, uid8, pwd8)) return SQL_ERROR;
    // Unlike the catalog calls, this dispatch also carries kCharW.
    return Dispatch(kOpConnectW, H(dbc), dsn8.get(), NTS, uid8.get(), NTS, pwd8.get(), NTS, kCharW);
}
TV_EXPORT SQLRETURN SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT nameMax,
                                    SQLSMALLINT* nameLen, SQLSMALLINT* type, SQLULEN* size,
                                    SQLSMALLINT* digits, SQLSMALLINT* nullable) TV_NOEXCEPT {
    // The column name buffer is not staged here. It goes to Dispatch as a raw pointer with nameMax
    // and kCharW, unlike SQLGetCursorNameW, whose output is staged and delivered by Finish.
    return Dispatch(kOpDescribeColW, H(stmt), col, static_cast<SQLPOINTER>(name), nameMax, nameLen, type,
                    size, digits, nullable, kCharW);
}
TV_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC dbc, SQLHWND hwnd, SQLWCHAR* in, SQLSMALLINT inLen,
                                      SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLen,
                                      SQLUSMALLINT completion) TV_NOEXCEPT {
    W(in, inLen);
    if (Unconverted(HK_CONN, H(dbc), in8)) return SQL_ERROR;
    // With a null out buffer the staging is sized 0 rather than outMax, so no space is set aside
    // for text that could not be delivered.
    StagedOut staged(out ? outMax : 0, true);
    // A second Unconverted check covers the staging buffer itself, so a staging failure also
    // returns SQL_ERROR before connecting.
    if (Unconverted(HK_CONN, H(dbc), staged)) return SQL_ERROR;
    // The dispatched call sees only the staging buffer and its capacity16, never the caller's out
    // buffer; outLen is handed over directly.
    SQLRETURN rc = Dispatch(kOpDriverConnectW, H(dbc), hwnd, in8.get(), NTS, staged.get(),
                            staged.capacity16(), outLen, completion, kCharW);
    // Finish copies the text into out, limited to outMax characters, and posts a truncation on the
    // connection when the text is cut.
    return Finish(rc, staged, out, outMax, outLen, HK_CONN, H(dbc));
}

namespace {
// SQLErrorW and SQLGetDiagRecW: the message is staged, the SQLSTATE widened;
// a cut message only changes the result (reading diagnostics adds none).
template <typename Call>
SQLRETURN DiagW(SQLWCHAR* state, SQLWCHAR* msg, SQLSMALLINT msgMax, SQLSMALLINT* msgLen, Call call) {
    // Follows the same null rule as the other outputs: a null msg stages 0 bytes.
    StagedOut staged(msg ? msgMax : 0, true);
    // A staging failure returns SQL_ERROR directly rather than through Unconverted, since DiagW is
    // given no handle to report on.
    if (staged.failed()) return SQL_ERROR;
    // Because it starts as an empty string, a call that never writes it yields an empty widened
    // SQLSTATE rather than stray bytes.
    char state8[6] = "";
    SQLRETURN rc = call(state8, staged.get(), staged.capacity16());
    // Errors other than SQL_NO_DATA return at once and leave the SQLSTATE buffer untouched.
    // SQL_NO_DATA still widens the state but then returns before any message is delivered.
    if (!Ok(rc) && rc != SQL_NO_DATA) return rc;
    WidenState(state8, state);
    if (!Ok(rc)) return rc;
    if (staged.Deliver(msg, msgMax, msgLen)) return SQL_SUCCESS_WITH_INFO;
    return rc;
}
}  // namespace

TV_EXPORT SQLRETURN SQLErrorW(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLWCHAR* state, SQLINTEGER* native,
                              SQLWCHAR* msg, SQLSMALLINT msgMax, SQLSMALLINT* msgLen) TV_NOEXCEPT {
    // With all three handles null there is nothing to read, so SQL_INVALID_HANDLE is returned
    // before any staging.
    if (stmt == SQL_NULL_HSTMT && dbc == SQL_NULL_HDBC && env == SQL_NULL_HENV) return SQL_INVALID_HANDLE;
    return DiagW(state, msg, msgMax, msgLen, [&](char* st8, SQLCHAR* m8, SQLSMALLINT cap) {
        // The most specific handle wins: a statement handle is read even if a connection or
        // environment handle is also given. The connection comes next, and the environment is read
        // only when both others are null.
        if (stmt != SQL_NULL_HSTMT) return Dispatch(kOpErrorStmtW, H(stmt), st8, native, m8, cap, msgLen);
        if (dbc != SQL_NULL_HDBC) return Dispatch(kOpErrorDbcW, H(dbc), st8, native, m8, cap, msgLen);
        return Dispatch(kOpErrorEnvW, H(env), st8, native, m8, cap, msgLen);
    });
}

TV_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* sql, SQLINTEGER len) TV_NOEXCEPT {
    // The embedded-NUL check runs on the wide text before conversion. The converted statement is
    // passed with SQL_NTS, so anything after a NUL would no longer reach the statement.
    if (NulInside(HK_STMT, H(stmt), sql, len)) return SQL_ERROR;
    W(sql, len);
    if (Unconverted(HK_STMT, H(stmt), sql8)) return SQL_ERROR;
    return Dispatch(kOpExecDirectW, H(stmt), sql8.get(), SQLINTEGER(SQL_NTS));
}
TV_EXPORT SQLRETURN SQLForeignKeysW(SQLHSTMT stmt, SQLWCHAR* pkCat, SQLSMALLINT pkCatLen, SQLWCHAR* pkSch,
                                    SQLSMALLINT pkSchLen, SQLWCHAR* pkTab, SQLSMALLINT pkTabLen,
                                    SQLWCHAR* fkCat, SQLSMALLINT fkCatLen, SQLWCHAR* fkSch,
                                    SQLSMALLINT fkSchLen, SQLWCHAR* fkTab, SQLSMALLINT fkTabLen) TV_NOEXCEPT {
    // Primary-key names come first and foreign-key names second, in the same order they are passed
    // on to Dispatch.
    W(pkCat, pkCatLen);
    W(pkSch, pkSchLen);
    W(pkTab, pkTabLen);
    W(fkCat, fkCatLen);
    W(fkSch, fkSchLen);
    W(fkTab, fkTabLen);
    if (Unconverted(HK_STMT, H(stmt), pkCat8, pkSch8, pkTab8, fkCat8, fkSch8, fkTab8)) return SQL_ERROR;
    return Dispatch(kOpForeignKeysW, H(stmt), pkCat8.get(), NTS, pkSch8.get(), NTS, pkTab8.get(), NTS,
                    fkCat8.get(), NTS, fkSch8.get(), NTS, fkTab8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                       SQLINTEGER* strLen) TV_NOEXCEPT {
    return Dispatch(kOpGetConnectAttrW, H(dbc), attr, value, bufLen, strLen, kCharW);
}
TV_EXPORT SQLRETURN SQLGetConnectOptionW(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) TV_NOEXCEPT {
    return Dispatch(kOpGetConnectOptionW, H(dbc), option, value, kCharW);
}
TV_EXPORT SQLRETURN SQLGetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT max,
                                      SQLSMALLINT* len) TV_NOEXCEPT {
    // Unlike the column name in SQLDescribeColW, the cursor name is staged and then delivered by
    // Finish, which posts a truncation on the statement when max is too small.
    StagedOut staged(name ? max : 0, true);
    if (Unconverted(HK_STMT, H(stmt), staged)) return SQL_ERROR;
    SQLRETURN rc = Dispatch(kOpGetCursorNameW, H(stmt), staged.get(), staged.capacity16(), len);
    return Finish(rc, staged, name, max, len, HK_STMT, H(stmt));
}
TV_EXPORT SQLRETURN SQLGetDescFieldW(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                     SQLINTEGER bufLen, SQLINTEGER* strLen) TV_NOEXCEPT {
    return Dispatch(kOpGetDescFieldW, H(desc), rec, field, value, bufLen, strLen, kCharW);
}
TV_EXPORT SQLRETURN SQLGetDescRecW(SQLHDESC desc, SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT bufLen,
                                   SQLSMALLINT* strLen, SQLSMALLINT* type, SQLSMALLINT* subType,
                                   SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                   SQLSMALLINT* nullable) TV_NOEXCEPT {
    return Dispatch(kOpGetDescRecW, H(desc), rec, static_cast<SQLPOINTER>(name), bufLen, strLen, type,
                    subType, length, precision, scale, nullable, kCharW);
}
TV_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT ident,
                                     SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* strLen) TV_NOEXCEPT {
    // ByHandleType picks one of the four operations from type. There is no range check here,
    // unlike SQLGetDiagRecW, so an out-of-range type is left to ByHandleType.
    return ByHandleType(type, handle, kOpGetDiagFieldEnvW, kOpGetDiagFieldDbcW, kOpGetDiagFieldStmtW,
                        kOpGetDiagFieldDescW, rec, ident, value, bufLen, strLen, kCharW);
}
TV_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLWCHAR* state,
                                   SQLINTEGER* native, SQLWCHAR* msg, SQLSMALLINT bufLen,
                                   SQLSMALLINT* textLen) TV_NOEXCEPT {
    // Types outside SQL_HANDLE_ENV through SQL_HANDLE_DESC return SQL_INVALID_HANDLE before any
    // staging, so state and msg stay untouched.
    if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) return SQL_INVALID_HANDLE;
    return DiagW(state, msg, bufLen, textLen, [&](char* st8, SQLCHAR* m8, SQLSMALLINT cap) {
        return ByHandleType(type, handle, kOpGetDiagRecEnvW, kOpGetDiagRecDbcW, kOpGetDiagRecStmtW,
                            kOpGetDiagRecDescW, rec, st8, native, m8, cap, textLen);
    });
}
TV_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                                SQLSMALLINT* strLen) TV_NOEXCEPT {
    return Dispatch(kOpGetInfoW, H(dbc), type, value, bufLen, strLen, kCharW);
}
TV_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen,
                                    SQLINTEGER* strLen) TV_NOEXCEPT {
    // This call and SQLGetTypeInfoW dispatch without kCharW.
    return Dispatch(kOpGetStmtAttrW, H(stmt), attr, value, bufLen, strLen);
}
TV_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT stmt, SQLSMALLINT type) TV_NOEXCEPT {
    return Dispatch(kOpGetTypeInfoW, H(stmt), type);
}
TV_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC dbc, SQLWCHAR* in, SQLINTEGER inLen, SQLWCHAR* out,
                                  SQLINTEGER outMax, SQLINTEGER* outLen) TV_NOEXCEPT {
    // The same embedded-NUL check as SQLExecDirectW, made on the connection handle.
    if (NulInside(HK_CONN, H(dbc), in, inLen)) return SQL_ERROR;
    W(in, inLen);
    if (Unconverted(HK_CONN, H(dbc), in8)) return SQL_ERROR;
    // Staged whole even for a short buffer, so that the full length can be told.
    const int64_t inChars =
        in8.get() != nullptr ? static_cast<int64_t>(strlen(reinterpret_cast<char*>(in8.get()))) : 0;
    // The capacity is the larger of the caller's room and the converted input's strlen. With
    // outMax 10 and an input that converts to 40 bytes, 40 are staged; with a null out, an 8-byte
    // input still stages 8.
    StagedOut staged(std::max<int64_t>(out ? outMax : 0, inChars), true);
    if (Unconverted(HK_CONN, H(dbc), staged)) return SQL_ERROR;
    // This call passes capacity(), cast to SQLINTEGER, rather than capacity16(), because its
    // output length is an SQLINTEGER.
    SQLRETURN rc = Dispatch(kOpNativeSqlW, H(dbc), in8.get(), SQLINTEGER(SQL_NTS), staged.get(),
                            SQLINTEGER(staged.capacity()), outLen);
    return Finish(rc, staged, out, outMax, outLen, HK_CONN, H(dbc));
}
TV_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT stmt, SQLWCHAR* sql, SQLINTEGER len) TV_NOEXCEPT {
    // Same checks in the same order as SQLExecDirectW.
    if (NulInside(HK_STMT, H(stmt), sql, len)) return SQL_ERROR;
    W(sql, len);
    if (Unconverted(HK_STMT, H(stmt), sql8)) return SQL_ERROR;
    return Dispatch(kOpPrepareW, H(stmt), sql8.get(), SQLINTEGER(SQL_NTS));
}
TV_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                    SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8)) return SQL_ERROR;
    return Dispatch(kOpPrimaryKeysW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLProcedureColumnsW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                         SQLSMALLINT schLen, SQLWCHAR* proc, SQLSMALLINT procLen,
                                         SQLWCHAR* col, SQLSMALLINT colLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(proc, procLen);
    W(col, colLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, proc8, col8)) return SQL_ERROR;
    return Dispatch(kOpProcedureColumnsW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, proc8.get(), NTS,
                    col8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLProceduresW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                   SQLSMALLINT schLen, SQLWCHAR* proc, SQLSMALLINT procLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(proc, procLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, proc8)) return SQL_ERROR;
    return Dispatch(kOpProceduresW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, proc8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value,
                                       SQLINTEGER len) TV_NOEXCEPT {
    // The value is not converted here even when it is text; it goes on with len and kCharW as
    // given.
    return Dispatch(kOpSetConnectAttrW, H(dbc), attr, value, len, kCharW);
}
TV_EXPORT SQLRETURN SQLSetConnectOptionW(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) TV_NOEXCEPT {
    return Dispatch(kOpSetConnectOptionW, H(dbc), option, value, kCharW);
}
TV_EXPORT SQLRETURN SQLSetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT len) TV_NOEXCEPT {
    // A single name is converted and checked on the statement handle before it is passed with NTS.
    W(name, len);
    if (Unconverted(HK_STMT, H(stmt), name8)) return SQL_ERROR;
    return Dispatch(kOpSetCursorNameW, H(stmt), name8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLSetDescFieldW(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                                     SQLINTEGER len) TV_NOEXCEPT {
    return Dispatch(kOpSetDescFieldW, H(desc), rec, field, value, len, kCharW);
}
TV_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value,
                                    SQLINTEGER len) TV_NOEXCEPT {
    return Dispatch(kOpSetStmtAttrW, H(stmt), attr, value, len, kCharW);
}
TV_EXPORT SQLRETURN SQLSpecialColumnsW(SQLHSTMT stmt, SQLUSMALLINT colType, SQLWCHAR* cat, SQLSMALLINT catLen,
                                       SQLWCHAR* sch, SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen,
                                       SQLUSMALLINT scope, SQLUSMALLINT nullable) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8)) return SQL_ERROR;
    // colType precedes the names, and scope and nullable follow them, matching the parameter
    // order.
    return Dispatch(kOpSpecialColumnsW, H(stmt), colType, cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS,
                    scope, nullable);
}
TV_EXPORT SQLRETURN SQLStatisticsW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                   SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen, SQLUSMALLINT unique,
                                   SQLUSMALLINT accuracy) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8)) return SQL_ERROR;
    return Dispatch(kOpStatisticsW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS, unique,
                    accuracy);
}
TV_EXPORT SQLRETURN SQLTablePrivilegesW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                                        SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8)) return SQL_ERROR;
    return Dispatch(kOpTablePrivilegesW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS);
}
TV_EXPORT SQLRETURN SQLTablesW(SQLHSTMT stmt, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* sch,
                               SQLSMALLINT schLen, SQLWCHAR* tab, SQLSMALLINT tabLen, SQLWCHAR* type,
                               SQLSMALLINT typeLen) TV_NOEXCEPT {
    W(cat, catLen);
    W(sch, schLen);
    W(tab, tabLen);
    W(type, typeLen);
    if (Unconverted(HK_STMT, H(stmt), cat8, sch8, tab8, type8)) return SQL_ERROR;
    return Dispatch(kOpTablesW, H(stmt), cat8.get(), NTS, sch8.get(), NTS, tab8.get(), NTS, type8.get(), NTS);
}
