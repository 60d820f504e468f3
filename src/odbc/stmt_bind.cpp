// The binding cores behind SQLBindCol and SQLBindParameter, which the
// descriptor code also runs when an application fills an ARD or APD itself.
#include <algorithm>
#include <mutex>

#include "agent_api/agent_codes.h"
#include "convert/convert.h"
#include "odbc/desc.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_storage.h"
#include "odbc/trace.h"

namespace {

// SQLGetInfo SQL_BOOKMARK_PERSISTENCE as a connection-level 32-bit info code.
constexpr uint32_t kInfoBookmarkPersistence = kGetInfoInt | SQL_BOOKMARK_PERSISTENCE;

Status BookmarkCheck(StmtRec* s, int16_t cType) {
    const AgentRegistration* reg = s->scroll.binding != nullptr ? s->scroll.binding : s->binding;
    const AgentOpTable* ops = reg != nullptr ? reg->ops : nullptr;
    if (ops == nullptr || ops->GetInfo == nullptr) return Status::NotCapable;
    int32_t persistence = 0;
    int16_t len = 0;
    Status st;
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.connectLock);
        st = ops->GetInfo(s->scroll.agentConn != 0 ? s->scroll.agentConn : s->conn->agentConn,
                          kInfoBookmarkPersistence, &persistence, sizeof persistence, &len);
    }
    if (Failed(st)) return st;
    if (persistence == 0) return Status::NotCapable;
    return Status::Ok;
}

void SetRecordType(DescFieldRec* r, int16_t concise) {
    r->conciseType = concise;
    r->type = DescVerboseType(concise);
    r->datetimeIntervalCode = DescIntervalCode(concise);
}

}  // namespace

Status BindColumn(StmtRec* s, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                  SQLLEN* lengthPtr) {
    Status st = BindColumnEx(s, column, cType, data, bufferLength, lengthPtr, lengthPtr);
    DescRec* ard = s->ard;
    if (Succeeded(st) && data == nullptr && lengthPtr == nullptr && column > 0 && ard != nullptr &&
        column == DescRecCount(ard)) {
        // SQLBindCol unbound the highest bound column: the ARD's count falls
        // to the highest column still bound.
        int highest = 0;
        for (const BoundColumn* b = s->boundColumns; b != nullptr; b = b->next)
            highest = std::max<int>(highest, b->column);
        DescTruncateRecs(ard, highest);
    }
    return st;
}

Status BindColumnEx(StmtRec* s, uint16_t column, int16_t cType, void* data, SQLLEN bufferLength,
                    SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr) {
    s->h.errorCode = 0;
    Status st = Status::Ok;
    if (column > kDescMaxRecs) {
        st = Status::BadIndex;
    } else if (bufferLength < 0) {
        st = Status::BadLength;
    } else if (bufferLength == 0 && column != 0 && cType != SQL_C_DEFAULT) {
        bufferLength = CTypeOctetLength(cType);
    }
    if (Succeeded(st) && column == 0) {
        // The bookmark column takes a bookmark type only (07006, which ODBC
        // has its Driver Manager check first); without bookmarks the columns
        // begin at 1 (07009). Unbinding it is always allowed.
        if (data == nullptr && octetLengthPtr == nullptr && indicatorPtr == nullptr)
            st = Status::Ok;
        else if (cType != SQL_C_VARBOOKMARK && cType != SQL_C_BOOKMARK)
            st = Status::RestrictedType;
        else if (s->scroll.useBookmarks == SQL_UB_OFF)
            st = Status::BadIndex;
        else
            st = BookmarkCheck(s, cType);
        // A variable-length bookmark is read and written at the
        // application's buffer length; a fixed one is 8 bytes.
        if (cType != SQL_C_VARBOOKMARK || bufferLength == 0) bufferLength = 8;
    }
    if (Succeeded(st) && StmtSharerNeedsData(s, true)) st = Status::Sequence;
    // What the statements sharing the ARD need is made before anything
    // changes: the binding then fails whole, or holds for all of them.
    SpareBoundColumns spares;
    if (Succeeded(st) && data != nullptr) st = StmtReserveSharedBinding(s, column, &spares);
    if (Failed(st)) {
        SetError(&s->h, st);
        return st;
    }
    BoundColumn b{};
    b.column = column;
    b.cType = cType;
    b.data = data;
    b.bufferLength = bufferLength;
    b.octetLengthPtr = octetLengthPtr;
    b.indicatorPtr = indicatorPtr;
    if (data != nullptr) {
        st = StmtPutBoundColumn(s, b);
    } else {
        StmtDropBoundColumn(s, column);
    }
    DescRec* ard = StmtArd(s);
    if (Succeeded(st) && ard == nullptr) {
        st = Status::NoMemory;
        StmtDropBoundColumn(s, column);
    }
    if (Succeeded(st) && ard != nullptr && column > DescRecCount(ard)) {
        st = DescGrowRecs(ard, column);
        // Without its descriptor record the binding would be half made.
        if (Failed(st)) StmtDropBoundColumn(s, column);
    }
    if (Failed(st)) {
        SetError(&s->h, st);
        return st;
    }
    if (DescFieldRec* r = ard != nullptr ? DescGetRec(ard, column) : nullptr) {
        SetRecordType(r, cType);
        // A statement that takes this descriptor later binds at this length.
        r->octetLength = bufferLength;
        r->dataPtr = data;
        r->octetLengthPtr = octetLengthPtr;
        r->indicatorPtr = indicatorPtr;
    }
    st = StmtShareBinding(s, b, &spares);
    if (Failed(st)) SetError(&s->h, st);
    return st;
}

SQLRETURN BindParam(StmtRec* s, uint16_t number, int16_t direction, int16_t cType, int16_t sqlType,
                    uint64_t columnSize, int16_t digits, void* data, int64_t bufferLength, SQLLEN* lengthPtr,
                    SQLLEN* indicatorPtr) {
    s->h.errorCode = 0;
    auto fail = [s](Status st) -> SQLRETURN {
        SetError(&s->h, st);
        return SQL_ERROR;
    };
    if (data == nullptr && indicatorPtr == nullptr && direction != SQL_PARAM_OUTPUT)
        return fail(Status::BadArgument);
    if (digits < 0 && (sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP ||
                       sqlType == SQL_INTERVAL_SECOND || sqlType == SQL_INTERVAL_DAY_TO_SECOND ||
                       sqlType == SQL_INTERVAL_HOUR_TO_SECOND || sqlType == SQL_INTERVAL_MINUTE_TO_SECOND))
        return fail(Status::BadScale);
    const int version = s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
    if (cType == SQL_C_DEFAULT) {
        if (version != 3 &&
            (sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR)) {
            cType = SQL_C_CHAR;
        } else {
            cType = DefaultCType(sqlType, version);
        }
    }
    int64_t octetSize = SQL_NTS;
    if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY) {
        octetSize = CTypeOctetLength(cType);
        if (octetSize <= 0) return fail(Status::RestrictedType);
    }
    if (StmtSharerNeedsData(s, false)) return fail(Status::Sequence);
    ParamRec r{};
    r.number = number;
    r.cType = cType;
    r.octetSize = octetSize;
    r.sqlType = sqlType;
    r.columnSize = columnSize;
    r.digits = digits;
    r.data = data;
    r.lengthPtr = lengthPtr;
    r.indicatorPtr = indicatorPtr;
    r.bufferLength = bufferLength;
    r.direction = bufferLength == -1 ? static_cast<int16_t>(SQL_PARAM_INPUT) : direction;
    if (TraceOn())
        OdbcTrace("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%d cbValueMax=%d", number, cType,
                  sqlType, static_cast<unsigned long>(columnSize), digits, static_cast<int>(octetSize),
                  static_cast<int>(bufferLength));
    // An IPD not made yet takes this binding from the parameter record when
    // it is. A rebinding that leaves something of the binding before in the
    // record (a length, precision or scale the new type does not set) needs
    // that binding in the IPD first, as it would be had it been made at once.
    if (const ParamRec* before = StmtGetParamRec(number, s); before != nullptr && s->ipd == nullptr &&
                                                             RebindLeavesTrace(*before, r) &&
                                                             StmtImplicitDesc(s, DK_IPD) == nullptr)
        return fail(Status::NoMemory);
    Status st = StmtPutParamRec(s, r);
    if (st == Status::BadParamNumber) return StmtParamNumberRefused(s, number);
    if (Failed(st)) return fail(st);
    // The descriptors already made (an application's APD among them) are
    // written now; the implicit ones not made yet are filled when they are.
    for (DescRec* d : {s->apd, s->ipd}) {
        if (d == nullptr) continue;
        if (number > DescRecCount(d)) st = DescGrowRecs(d, number);
        if (Failed(st)) return fail(st);
        if (DescFieldRec* f = DescGetRec(d, number)) DescFillParamRec(f, r, d != s->ipd);
    }
    st = StmtShareParamBinding(s, r);
    return Failed(st) ? fail(st) : SQLRETURN{SQL_SUCCESS};
}

void DescFillParamRec(DescFieldRec* f, const ParamRec& p, bool app) {
    if (app) {
        SetRecordType(f, p.cType);
        f->dataPtr = p.data;
        f->octetLengthPtr = p.lengthPtr;
        f->indicatorPtr = p.indicatorPtr;
        return;
    }
    SetRecordType(f, p.sqlType);
    f->parameterType = p.direction;
    switch (p.sqlType) {
        case SQL_TYPE_TIME:
        case SQL_TYPE_TIMESTAMP:
        case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_DAY_TO_SECOND:
        case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            f->length = p.columnSize;
            f->precision = p.digits;
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            f->precision = static_cast<SQLSMALLINT>(p.columnSize);
            f->scale = p.digits;
            break;
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
            f->precision = static_cast<SQLSMALLINT>(p.columnSize);
            break;
        case SQL_GUID:
        case SQL_WLONGVARCHAR:
        case SQL_WVARCHAR:
        case SQL_WCHAR:
        case SQL_LONGVARBINARY:
        case SQL_VARBINARY:
        case SQL_BINARY:
        case SQL_LONGVARCHAR:
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_TYPE_DATE:
        case SQL_INTERVAL_YEAR:
        case SQL_INTERVAL_MONTH:
        case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR:
        case SQL_INTERVAL_MINUTE:
        case SQL_INTERVAL_YEAR_TO_MONTH:
        case SQL_INTERVAL_DAY_TO_HOUR:
        case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
            f->length = p.columnSize;
            break;
        default:
            break;
    }
}

bool RebindLeavesTrace(const ParamRec& before, const ParamRec& after) {
    DescFieldRec over{};
    DescFieldRec fresh{};
    DescFillParamRec(&over, before, false);
    DescFillParamRec(&over, after, false);
    DescFillParamRec(&fresh, after, false);
    // The type and direction are always written; these three only for some types.
    return over.length != fresh.length || over.precision != fresh.precision || over.scale != fresh.scale;
}

Status DescTakeParams(StmtRec* s, DescRec* d) {
    int last = 0;
    for (int n = s->paramCapacity; n > 0 && last == 0; --n)
        if (StmtGetParamRec(n, s) != nullptr) last = n;
    if (last == 0) return Status::Ok;
    Status st = DescGrowRecs(d, last);
    if (Failed(st)) return st;
    DescFieldRec* f = DescGetRec(d, 1);
    for (int n = 1; n <= last && f != nullptr; ++n, f = f->next)
        if (const ParamRec* p = StmtGetParamRec(n, s)) DescFillParamRec(f, *p, d->kind == DK_APD);
    return Status::Ok;
}
