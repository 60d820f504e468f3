// SQLGetTypeInfo, and QueryTypeInfo: one column of a type's row read on a
// statement of its own, which the descriptor code uses for TYPE_NAME and the
// literal prefix and suffix.
#include <cstring>

#include "odbc/desc.h"
#include "odbc/fetch.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"

namespace {

// Opens the type-information result of `sqlType` on the statement.
SQLRETURN OpenTypeInfo(StmtRec* s, int16_t sqlType) {
    StmtFreeColumnInfo(s);
    StmtFreeRows(s);
    const AgentOpTable* ops = s->binding != nullptr ? s->binding->ops : nullptr;
    if (ops == nullptr || ops->DDGetTypeInfo == nullptr) return StmtFail(s, Status::NotAnswered);
    Status st = ops->DDGetTypeInfo(s->agentStmt, sqlType);
    if (Failed(st)) {
        // The agent let go of any prepared text before it asked the database.
        s->h.state = kStmtStateAllocated;
        s->optionFlags &= ~(kStmtPrepared | kStmtTextPrepared);
        StmtPullAgentErrors(s);
        return StmtFail(s, st);
    }
    s->h.state = kStmtStatePrepared;
    s->optionFlags |= kStmtCursorOpen;
    s->optionFlags &= ~kStmtTextPrepared;
    s->fetchedRows = 0;
    (void)scs_ResetPosition(&s->scroll);
    return SQL_SUCCESS;
}

int16_t TypeInfoForDescriptors(ConnRec* conn, int column, int sqlType, char* buffer, int bufferLength,
                               SQLLEN* indicator) {
    SQLLEN len = 0;
    const SQLRETURN rc = QueryTypeInfo(conn, static_cast<uint16_t>(column), static_cast<int16_t>(sqlType),
                                       buffer, bufferLength, &len);
    if (indicator != nullptr) *indicator = len;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
    return rc == SQL_NO_DATA ? 100 : -1;
}

// The descriptor code reads type names through this query from the start.
const bool g_installed = [] {
    SetTypeInfoQuery(TypeInfoForDescriptors);
    return true;
}();

// The codes of ODBC's SQL data types (and SQL_ALL_TYPES): what else an
// application asks for is no type at all, not a type without rows.
bool IsSqlTypeCode(int t) {
    switch (t) {
        case SQL_ALL_TYPES:
        case SQL_CHAR:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
        case SQL_VARCHAR:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_LONGVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
        case SQL_BIGINT:
        case SQL_TINYINT:
        case SQL_BIT:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_GUID:
            return true;
        default:
            return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
    }
}

}  // namespace

SQLRETURN OpGetTypeInfo(StmtRec* s, SQLSMALLINT sqlType) {
    if (!IsSqlTypeCode(sqlType)) return StmtFail(s, Status::SqlType);
    StmtClose(s);
    return OpenTypeInfo(s, sqlType);
}

SQLRETURN QueryTypeInfo(ConnRec* conn, uint16_t column, int16_t sqlType, char* buffer, SQLLEN bufferLength,
                        SQLLEN* lengthPtr) {
    (void)g_installed;
    if (conn == nullptr || conn->h.state != kConnConnected) {
        if (conn != nullptr) SetError(&conn->h, Status::NotConnected);
        return SQL_ERROR;
    }
    StmtRec* s = StmtAlloc(conn);
    if (s == nullptr) return SQL_ERROR;
    SQLRETURN rc = OpenTypeInfo(s, sqlType);
    if (rc == SQL_SUCCESS) {
        rc = FetchForwardOnly(s);
        if (rc == SQL_SUCCESS) rc = StmtGetData(s, column, SQL_C_CHAR, buffer, bufferLength, lengthPtr);
    }
    StmtClose(s);
    StmtFree(s);
    return rc;
}
