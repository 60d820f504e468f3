// Execute: the application's bound parameters, over every row of the
// parameter set, become one RowBuffer that the agent runs the statement with;
// output and input/output values come back into the application's buffers.
//
// A parameter array goes to the agent in one call. When rows fail, each
// failed row's status says so and its records (then 01S01) go on the
// statement tied to its row number; the agent either says what became of
// every row, or names the first failed one, and the run goes on after it
// with the rows that did not run, so that every other row is still written.
// No row is sent twice once it ran, and a lost connection ends the array.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "agent_api/agent_codes.h"
#include "convert/convert.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/fetch.h"
#include "odbc/handles_ops.h"
#include "odbc/params.h"
#include "odbc/stmt_ops.h"
#include "odbc/stmt_storage.h"
#include "util/errtable.h"

namespace {

const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding != nullptr ? s->binding->ops : nullptr;
}

int OdbcVersion(const StmtRec* s) {
    return s->conn != nullptr && s->conn->env != nullptr ? s->conn->env->odbcVersion : 3;
}

Status WrongCount(const StmtRec* s) {
    return OdbcVersion(s) == 3 ? Status::CountField : Status::WrongParamCount;
}

bool ReturnsValue(int16_t d) {
    return d == SQL_PARAM_OUTPUT || d == SQL_PARAM_INPUT_OUTPUT;
}

// The most rows one run sends: JDBC drivers bound the commands of one batch
// (Derby's network client refuses more than 65,534 with XJ116), so a longer
// array runs in parts.
constexpr size_t kMostRowsPerRun = 65534;

// The records of an array's failed rows, gathered apart from the statement's
// queue in the order the rows run, so that each row adds its own at a cost
// that does not grow with the rows before it.
struct RowRecords {
    DiagMessage* head = nullptr;
    DiagMessage** tail = &head;

    RowRecords() = default;
    RowRecords(const RowRecords&) = delete;
    RowRecords& operator=(const RowRecords&) = delete;
    ~RowRecords() { FreeMessageQueue(head); }

    // Moves `count` messages (all when negative) from the front of *chain,
    // each tied to `row` (1-based; 0 none); returns how many.
    int Take(DiagMessage** chain, int count, int64_t row) {
        return MoveMessagesForRow(chain, count, row, &tail);
    }

    // A driver status as a record of its own.
    void Push(Status st, int64_t row) {
        RecordHead scratch{};
        PushStatusMessage(&scratch, st);
        DiagMessage* made = DetachMessagesAfter(&scratch, 0);
        (void)Take(&made, -1, row);
    }

    // Onto the statement, sorted by row.
    void MoveTo(StmtRec* s) {
        AppendMessages(&s->h, head);
        head = nullptr;
        tail = &head;
        SortMessagesByRow(&s->h);
    }
};

// The records of a failed row of an array: `count` of `chain` (all when
// negative), or the row's status `st` when there are none, then 01S01, each
// tied to the row (0-based `row`).
void RowFailed(RowRecords& records, uint64_t row, Status st, DiagMessage** chain, int count) {
    const auto number = static_cast<int64_t>(row) + 1;
    if (records.Take(chain, count, number) == 0) records.Push(st, number);
    records.Push(Status::ErrorInRow, number);
}

// A record of class 08: the connection is gone, and no later row can run.
bool AnyStateOfClass(const DiagMessage* chain, const char* stateClass) {
    for (const DiagMessage* m = chain; m != nullptr; m = m->next) {
        char state[6];
        MessageState(m, state);
        if (strncmp(state, stateClass, 2) == 0) return true;
    }
    return false;
}

bool ConnectionLost(const DiagMessage* chain) {
    return AnyStateOfClass(chain, "08");
}

// Class 40 (transaction rollback: a deadlock, a lock wait timed out): the
// database rolled its whole transaction back, not the one row alone.
bool TransactionEnded(const DiagMessage* chain) {
    return AnyStateOfClass(chain, "40");
}

// The agent's records of a failed array run, taken off the statement.
DiagMessage* PullFreshMessages(StmtRec* s) {
    const int before = MessageCount(&s->h);
    StmtPullAgentErrors(s);
    return DetachMessagesAfter(&s->h, before);
}

// After an array failed: what became of each row sent, when the agent knows.
bool AgentArrayOutcome(StmtRec* s, std::vector<int32_t>& outcome) {
    const AgentOpTable* ops = Ops(s);
    int16_t len = 0;
    if (ops == nullptr || ops->GetInfo == nullptr || outcome.empty() ||
        Failed(ops->GetInfo(s->agentStmt, kAgentInfoArrayOutcome, outcome.data(),
                            static_cast<int32_t>(outcome.size() * sizeof(int32_t)), &len)))
        return false;
    // Some row must have failed, or the answer says nothing usable.
    for (int32_t o : outcome)
        if (o > 0) return true;
    return false;
}

// Every marker needs a binding; an output parameter may leave both of its
// buffers out. Bindings past the last marker are left over from an earlier
// statement on the handle and are ignored.
Status CheckBindings(const StmtRec* s, int* n) {
    *n = s->prepParamCount;
    for (int i = 1; i <= *n; ++i) {
        const ParamRec* r = StmtGetParamRec(i, s);
        if (r == nullptr) return WrongCount(s);
        if (r->data == nullptr && r->lengthPtr == nullptr && r->indicatorPtr == nullptr &&
            r->direction != SQL_PARAM_OUTPUT)
            return WrongCount(s);
    }
    return Status::Ok;
}

void RecountDirections(StmtRec* s, int n) {
    s->paramsIn = s->paramsOut = s->paramsInOut = 0;
    for (int i = 0; i < n; ++i) {
        const int16_t d = ParamDirection(s, i);
        if (d == SQL_PARAM_OUTPUT)
            ++s->paramsOut;
        else if (d == SQL_PARAM_INPUT_OUTPUT)
            ++s->paramsInOut;
        else
            ++s->paramsIn;
    }
}

// The descriptions the agent receives: the bindings' types with the
// direction the parameter really travels in.
std::vector<ParamDesc> BuildDescs(const StmtRec* s, int n) {
    std::vector<ParamDesc> d(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (i < s->paramCapacity) d[static_cast<size_t>(i)] = s->paramDescs[i];
        d[static_cast<size_t>(i)].direction = ParamDirection(s, i);
        if (s->conn->narrowWide) {
            int32_t& t = d[static_cast<size_t>(i)].sqlType;
            t = t == SQL_WCHAR          ? SQL_CHAR
                : t == SQL_WVARCHAR     ? SQL_VARCHAR
                : t == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR
                                        : t;
        }
    }
    return d;
}

// One call into the agent with the rows (or none). The agent owns the rows
// after the call unless its registration says the front end frees them.
Status SendToAgent(StmtRec* s, RowBuffer* rows, int n) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr) {
        rb_delete(&rows);
        return Status::NotAnswered;
    }
    ConnRec* c = s->conn;
    const bool sendDescs =
        ((s->optionFlags & kStmtSendParamDescs) != 0) && ((s->optionFlags & kStmtParamDescsSent) == 0);
    const bool execute2 = c->cn_hasExecute2 != 0 && (rows != nullptr || (sendDescs && s->paramsOut > 0));
    // Built only for a call that takes them: a prepared statement run again
    // has sent its descriptions already.
    std::vector<ParamDesc> descs;
    if (execute2 ? sendDescs : (s->optionFlags & kStmtSendParamDescs) != 0) descs = BuildDescs(s, n);
    if (rows != nullptr && c->narrowWide) {
        if (Status st = rb_narrow_wide_columns(rows); Failed(st)) {
            rb_delete(&rows);
            return st;
        }
    }
    (void)scs_ResetPosition(&s->scroll);
    // The status array a fetch of the last result wrote may be gone with it.
    s->scroll.rowStatusOut = nullptr;
    bool handedOver = false;
    Status st = Status::NotAnswered;
    if (execute2) {
        if (sendDescs && (c->capFlags9to14 & kCapExtendedDescs) && ops->ExecDirectEx != nullptr) {
            std::vector<ParamDescEx> ex(descs.size());
            for (size_t i = 0; i < descs.size(); ++i) {
                ex[i] = ParamDescEx{descs[i].sqlType,       descs[i].columnSize, descs[i].bufferLength,
                                    descs[i].decimalDigits, descs[i].direction,  nullptr};
                if (DescFieldRec* f =
                        s->ipd != nullptr ? DescGetRec(s->ipd, static_cast<int>(i) + 1) : nullptr)
                    ex[i].name = f->name;
            }
            st = ops->ExecDirectEx(s->agentStmt, nullptr, rows, static_cast<int16_t>(n), ex.data());
            handedOver = true;
        } else if (ops->ExecDirect != nullptr) {
            st = ops->ExecDirect(s->agentStmt, nullptr, rows, static_cast<int16_t>(sendDescs ? n : 0),
                                 sendDescs ? descs.data() : nullptr);
            handedOver = true;
        }
        if (sendDescs && handedOver) s->optionFlags |= kStmtParamDescsSent;
    } else {
        st = Status::Ok;
        if (rows != nullptr) {
            st = ops->SetParams != nullptr ? ops->SetParams(s->agentStmt, rows) : Status::NotAnswered;
            handedOver = ops->SetParams != nullptr;
        }
        if (Succeeded(st) && (s->optionFlags & kStmtSendParamDescs) && ops->SetParamDescs != nullptr &&
            (rows != nullptr || s->paramsOut > 0))
            (void)ops->SetParamDescs(s->agentStmt, static_cast<int16_t>(n), descs.data());
        if (Succeeded(st)) st = ops->Execute != nullptr ? ops->Execute(s->agentStmt) : Status::NotAnswered;
    }
    StmtCheckKeptColumns(s, Succeeded(st) || st == Status::OutParams || st == Status::Warning);
    if (st == Status::AgentNeedsData && handedOver) {
        // The agent asks for values on these rows: they stay until it is done.
        s->daeAgentRows = rows;
    } else if (!handedOver || (s->binding->kind & 1)) {
        rb_recycle(&rows);
    }
    return st;
}

// What the rows of the last run that ran affected, or -1.
int64_t AgentArrayRowsAffected(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    int32_t count = -1;
    int16_t len = 0;
    if (ops == nullptr || ops->GetInfo == nullptr ||
        Failed(ops->GetInfo(s->agentStmt, kAgentInfoArrayRowsAffected, &count, sizeof count, &len)))
        return -1;
    return count;
}

int64_t AgentRowCount(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    int32_t count = -1;
    int16_t len = 0;
    if (ops == nullptr || ops->GetInfo == nullptr ||
        Failed(ops->GetInfo(s->agentStmt, kInfoRowCount, &count, sizeof count, &len)))
        return -1;
    return count;
}

void SetRowStatus(StmtRec* s, uint64_t row, SQLUSMALLINT status) {
    if (s->ipd != nullptr && s->ipd->arrayStatusPtr != nullptr) s->ipd->arrayStatusPtr[row] = status;
}

bool RowIgnored(const StmtRec* s, uint64_t row) {
    return s->apd != nullptr && s->apd->arrayStatusPtr != nullptr &&
           s->apd->arrayStatusPtr[row] == SQL_PARAM_IGNORE;
}

uint64_t ParamsetSize(const StmtRec* s) {
    return s->paramsetSize > 0 ? s->paramsetSize : 1;
}

// The statement ran: a result (or a count) is open.
void MarkExecuted(StmtRec* s) {
    s->optionFlags |= kStmtCursorOpen;
    s->h.state = kStmtStatePrepared;
    s->fetchedRows = 0;
    s->offShownRow = true;
    s->positionUnknown = false;
}

// Closes what an earlier execution left open. The column descriptions wait
// for the run: a prepared query run again mostly has the same ones.
void PrepareToRun(StmtRec* s) {
    if (s->optionFlags & kStmtCursorOpen) {
        const AgentOpTable* ops = Ops(s);
        if (ops != nullptr && ops->CloseCursor != nullptr) (void)ops->CloseCursor(s->agentStmt);
        s->optionFlags &= static_cast<uint16_t>(~kStmtCursorOpen);
    }
    StmtFreeParamInfo(s);
}

template <typename T>
T LoadAt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One output value into the application's buffer; `app` is the parameter's
// APD record, whose precision and scale an SQL_C_NUMERIC value takes.
ConvResult DeliverOutValue(const ColumnBuffer& col, const ParamRec& r, const DescFieldRec* app,
                           const ParamLayout& l, Status& status) {
    auto* target = r.data != nullptr ? static_cast<uint8_t*>(r.data) + l.offset : nullptr;
    auto* lengthPtr = r.lengthPtr != nullptr
                          ? reinterpret_cast<SQLLEN*>(reinterpret_cast<uint8_t*>(r.lengthPtr) + l.offset)
                          : nullptr;
    auto* indicatorPtr =
        r.indicatorPtr != nullptr
            ? reinterpret_cast<SQLLEN*>(reinterpret_cast<uint8_t*>(r.indicatorPtr) + l.offset)
            : nullptr;
    if (col.indicators[0] == RB_IND_NULL) {
        if (indicatorPtr == nullptr) {
            status = Status::NeedIndicator;
            return ConvResult::Error;
        }
        *indicatorPtr = SQL_NULL_DATA;
        return ConvResult::Ok;
    }
    if (target == nullptr) return ConvResult::Ok;
    ElementValue ev{};
    if (!ReadElement(col, 0, &ev)) {
        status = Status::General;
        return ConvResult::Error;
    }
    const bool variable = r.cType == SQL_C_CHAR || r.cType == SQL_C_WCHAR || r.cType == SQL_C_BINARY;
    const SQLLEN bufLen = variable ? r.bufferLength : r.octetSize;
    SQLLEN* out = lengthPtr != nullptr ? lengthPtr : indicatorPtr;
    const bool numeric = r.cType == SQL_C_NUMERIC && app != nullptr;
    const int scale = numeric ? app->scale : r.digits;
    const int precision = numeric ? app->precision : static_cast<int>(r.columnSize);
    const auto* e = static_cast<const uint8_t*>(ev.data);
    const auto n = static_cast<SQLLEN>(ev.length);
    // An exact number comes as its text, and is read as a result column of
    // its type is: a BIGINT's bytes are an SQLBIGINT's.
    const bool numberText = r.sqlType == SQL_BIGINT || r.sqlType == SQL_DECIMAL || r.sqlType == SQL_NUMERIC;
    if (numberText && col.bindType == BT_STRING) {
        const auto* text = reinterpret_cast<const char*>(e);
        if (r.sqlType == SQL_BIGINT && r.cType == SQL_C_BINARY) {
            if (bufLen < static_cast<SQLLEN>(sizeof(SQLBIGINT))) {
                status = Status::OutOfRange;
                return ConvResult::Error;
            }
            return ConvertCHAR(text, n, 0, SQL_C_SBIGINT, target, bufLen, out, status, scale, precision);
        }
        ConvResult settled;
        if (NumberTextSettled(text, n, r.cType, target, bufLen, out, status, &settled)) return settled;
    }
    switch (col.bindType) {
        case BT_CHAR:
        case BT_STRING:
        case BT_VARCHAR1:
        case BT_VARCHAR2:
        case BT_VARCHAR4:
        case BT_LONGCHAR:
            return ConvertCHAR(reinterpret_cast<const char*>(e), n, 0, r.cType, target, bufLen, out, status,
                               scale, precision);
        case BT_WCHAR:
        case BT_WSTRING:
        case BT_VARWCHAR4:
        case BT_LONGWCHAR: {
            // A fixed-width wide element ends at its first zero unit.
            SQLLEN bytes = n;
            if (col.bindType == BT_WCHAR)
                for (SQLLEN k = 0; k + 1 < n; k += 2)
                    if (e[k] == 0 && e[k + 1] == 0) {
                        bytes = k;
                        break;
                    }
            return ConvertWCHAR(e, bytes, 0, r.cType, target, bufLen, out, status, scale, precision);
        }
        case BT_BIT:
        case BT_UTINYINT:
            return ConvertBYTE(e[0], false, r.cType, target, bufLen, out, status, scale, precision);
        case BT_TINYINT:
            return ConvertBYTE(e[0], true, r.cType, target, bufLen, out, status, scale, precision);
        case BT_SHORT:
        case BT_USHORT:
            return ConvertSHORT(LoadAt<uint16_t>(e), col.bindType == BT_SHORT, r.cType, target, bufLen, out,
                                status, scale, precision);
        case BT_LONG:
        case BT_ULONG:
            return ConvertLONG(LoadAt<uint32_t>(e), col.bindType == BT_LONG, r.cType, target, bufLen, out,
                               status, scale, precision);
        case BT_FLOAT:
            return ConvertFLOAT(LoadAt<float>(e), r.cType, target, bufLen, out, status, scale, precision);
        case BT_DOUBLE:
            return ConvertDOUBLE(LoadAt<double>(e), r.cType, target, bufLen, out, status, scale, precision);
        case BT_DATE:
            return ConvertDATE(LoadAt<DATE_STRUCT>(e), r.cType, target, bufLen, out, status);
        case BT_TIME:
            return ConvertTIME(LoadAt<TIME_STRUCT>(e), r.cType, target, bufLen, out, status);
        case BT_TIMESTAMP:
            return ConvertTIMESTAMP(LoadAt<TIMESTAMP_STRUCT>(e), r.cType, target, bufLen, out, scale, status);
        default:
            return ConvertBINARY(e, n, 0, r.cType, target, bufLen, out, status);
    }
}

// The rows of the parameter set that are sent, in order; ignored rows are
// marked unused.
void RowsToSend(StmtRec* s, std::pmr::vector<uint64_t>* rows) {
    const uint64_t size = ParamsetSize(s);
    rows->reserve(size);
    for (uint64_t k = 0; k < size; ++k) {
        if (RowIgnored(s, k)) {
            SetRowStatus(s, k, SQL_PARAM_UNUSED);
        } else {
            rows->push_back(k);
        }
    }
}

// After a successful run: processed count (the rows that ran, each with its
// status by now), output parameters.
SQLRETURN AfterRun(StmtRec* s, Status st, uint64_t rowsRun, int n) {
    MarkExecuted(s);
    if (s->paramsProcessed != nullptr) *s->paramsProcessed = rowsRun;
    SQLRETURN rc = SQL_SUCCESS;
    if (st == Status::Warning) {
        StmtPullAgentErrors(s);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (s->paramsOut + s->paramsInOut == 0 || n == 0) return rc;
    if (st != Status::OutParams) {
        if (s->conn->cn_spOutDeferFetch) return rc;
        // A procedure's result sets come before its output values; reading
        // the outputs now would close them. SQLMoreResults reaches them.
        if (StmtDescribeColumns(s) != nullptr) return rc;
        s->h.errorCode = 0;
    }
    SQLRETURN out = FetchOutParams(s);
    return out == SQL_SUCCESS ? rc : out;
}

// The driver road and the agent road share this: `agentRoad` leaves
// data-at-execution values to the agent.
SQLRETURN RunParamSet(StmtRec* s, bool agentRoad) {
    s->needDataState = ND_NONE;
    s->arrayRowsAffected = 0;
    s->arrayRowCountKept = false;
    s->queryRowsWaiting.reset();
    if (!(s->optionFlags & kStmtPrepared)) return StmtFail(s, Status::Sequence);
    int n = 0;
    if (Status st = CheckBindings(s, &n); Failed(st))
        return StmtFail(s, agentRoad && st == WrongCount(s) ? Status::BadArgument : st);
    RecountDirections(s, n);
    PrepareToRun(s);
    if (agentRoad && s->ipd != nullptr && s->ipd->arrayStatusPtr != nullptr)
        for (uint64_t k = 0; k < ParamsetSize(s); ++k) s->ipd->arrayStatusPtr[k] = SQL_PARAM_DIAG_UNAVAILABLE;
    // The row lists of a set of a few rows stay on the stack: a statement
    // run again and again allocates nothing for them.
    std::array<std::byte, 1024> listSpace;
    std::pmr::monotonic_buffer_resource lists(listSpace.data(), listSpace.size());
    std::pmr::vector<uint64_t> rows(&lists);
    RowsToSend(s, &rows);
    if (n == 0) {
        // No markers: one run, whatever the parameter set says.
        Status st = SendToAgent(s, nullptr, 0);
        if (agentRoad) {
            SetError(&s->h, st);
            return ExecFinish(s, 0);
        }
        if (Failed(st) && st != Status::OutParams && st != Status::Warning) {
            for (uint64_t k : rows) SetRowStatus(s, k, SQL_PARAM_ERROR);
            StmtPullAgentErrors(s);
            return StmtFail(s, st);
        }
        for (uint64_t k : rows) SetRowStatus(s, k, SQL_PARAM_SUCCESS);
        return AfterRun(s, st, rows.empty() ? 0 : 1, 0);
    }
    if (rows.empty()) {
        if (s->paramsProcessed != nullptr) *s->paramsProcessed = 0;
        return SQL_SUCCESS;
    }
    const bool array = rows.size() > 1;
    uint64_t succeeded = 0, failed = 0;
    Status last = Status::Ok;
    bool lastRan = false;
    RowRecords records;
    // rows[next..] are still to run; each run takes a window of them. The
    // first takes them all, up to kMostRowsPerRun; after a failure the
    // window is twice the rows the run before settled, so that the rows
    // built and sent again stay in proportion to the rows that ran, whatever
    // fails.
    size_t next = 0, window = rows.size();
    bool stop = false;  // the connection is gone, a query's array failed, or the transaction ended
    // Rows of `rows` the database took: a transaction it rolls back later in
    // the array takes them back.
    std::pmr::vector<uint8_t> taken(rows.size(), 0, &lists);
    while (next < rows.size() && !stop) {
        window = std::min(window, rows.size() - next);
        if (!s->selectFlag && !agentRoad) window = std::min(window, kMostRowsPerRun);
        const std::span<const uint64_t> part = std::span<const uint64_t>(rows).subspan(next, window);
        RowBuffer* buf = nullptr;
        int64_t bad = -1;
        Status st = BuildParamRows(s, n, part, agentRoad, &buf, &bad);
        if (Failed(st)) {
            if (!array || bad < 0) {
                if (bad >= 0 || !array)
                    SetRowStatus(s, part[bad >= 0 ? static_cast<size_t>(bad) : 0], SQL_PARAM_ERROR);
                records.MoveTo(s);
                return StmtFail(s, st);
            }
            // That row's value cannot be sent: it fails alone, and the rows
            // before it go first.
            if (bad > 0) {
                window = static_cast<size_t>(bad);
                continue;
            }
            DiagMessage* none = nullptr;
            RowFailed(records, part[0], st, &none, 0);
            SetRowStatus(s, part[0], SQL_PARAM_ERROR);
            ++next;
            ++failed;
            last = st;
            lastRan = false;
            window = 2;
            continue;
        }
        const auto sent = static_cast<uint64_t>(buf->rowCount);
        st = SendToAgent(s, buf, n);
        if (agentRoad) {
            if (st == Status::AgentNeedsData) {
                StartNeedData(s, ND_EXECUTE);
                return SQL_NEED_DATA;
            }
            SetError(&s->h, st);
            return ExecFinish(s, static_cast<int64_t>(sent));
        }
        if (Succeeded(st) || st == Status::OutParams || st == Status::Warning) {
            // A query runs only its first row now; the others wait for
            // SQLMoreResults and are not processed yet.
            const size_t ran = s->selectFlag ? 1 : part.size();
            for (size_t k = 0; k < part.size(); ++k)
                SetRowStatus(s, part[k], k < ran ? SQL_PARAM_SUCCESS : SQL_PARAM_UNUSED);
            std::fill_n(taken.begin() + static_cast<ptrdiff_t>(next), ran, 1);
            if (ran < part.size())
                s->queryRowsWaiting = std::make_unique<std::vector<uint64_t>>(
                    part.rbegin(), part.rend() - static_cast<ptrdiff_t>(ran));
            else
                s->queryRowsWaiting.reset();
            succeeded += s->selectFlag ? 1 : sent;
            // A query's count is never kept for SQLRowCount (the cursor's
            // count answers it): asking the layers below for it is waste.
            if (!s->selectFlag) {
                int64_t affected = AgentArrayRowsAffected(s);
                if (affected < 0) affected = AgentRowCount(s);
                s->arrayRowsAffected += std::max<int64_t>(0, affected);
            }
            last = st;
            lastRan = true;
            next += part.size();
            window = 2 * part.size();
            continue;
        }
        last = st;
        lastRan = false;
        if (!array) {
            StmtPullAgentErrors(s);
            SetRowStatus(s, part[0], SQL_PARAM_ERROR);
            ++failed;
            ++next;  // settled: the rows left after the loop are the unused ones
            break;
        }
        DiagMessage* fresh = PullFreshMessages(s);
        stop = ConnectionLost(fresh);
        const bool transactionEnded = TransactionEnded(fresh);
        s->arrayRowsAffected += std::max<int64_t>(0, AgentArrayRowsAffected(s));
        std::vector<int32_t> outcome(s->selectFlag ? 0 : part.size());
        size_t settled = 0;
        if (AgentArrayOutcome(s, outcome)) {
            // Every row is settled at once up to the last that ran or failed;
            // the rows after it did not run and go again.
            for (size_t k = 0; k < part.size(); ++k)
                if (outcome[k] >= 0) settled = k + 1;
            for (size_t k = 0; k < settled; ++k) {
                if (outcome[k] == kAgentRowRolledBack) {
                    SetRowStatus(s, part[k], SQL_PARAM_ERROR);
                    ++failed;
                } else if (outcome[k] < 0) {
                    SetRowStatus(s, part[k], SQL_PARAM_UNUSED);
                } else if (outcome[k] == 0) {
                    SetRowStatus(s, part[k], SQL_PARAM_SUCCESS);
                    taken[next + k] = 1;
                    ++succeeded;
                } else {
                    SetRowStatus(s, part[k], SQL_PARAM_ERROR);
                    RowFailed(records, part[k], st, &fresh, outcome[k]);
                    ++failed;
                }
            }
            (void)records.Take(&fresh, -1, 0);
        } else {
            // The agent stops at the first row that fails; its row count names it.
            int64_t at = s->selectFlag ? -1 : AgentRowCount(s);
            if (at < 0 || at >= static_cast<int64_t>(part.size())) at = 0;
            for (int64_t k = 0; k < at; ++k) {
                SetRowStatus(s, part[static_cast<size_t>(k)], SQL_PARAM_SUCCESS);
                taken[next + static_cast<size_t>(k)] = 1;
            }
            SetRowStatus(s, part[static_cast<size_t>(at)], SQL_PARAM_ERROR);
            RowFailed(records, part[static_cast<size_t>(at)], st, &fresh, -1);
            succeeded += static_cast<uint64_t>(at);
            ++failed;
            settled = static_cast<size_t>(at) + 1;
            if (s->selectFlag) stop = true;
        }
        if (transactionEnded && s->conn != nullptr) {
            // The database rolled its transaction back, and with it every
            // row of the array it had taken: they are in error, for it kept
            // none of them. The array stops at the row that ended it; rows
            // the database ran after it (a batch it carried on with) ran in
            // a transaction of their own that holds nothing else, which is
            // rolled back: they did not run. Under autocommit the rows of
            // earlier runs were committed; the agent ran this run's batch as
            // one transaction and has already said which of its rows were
            // rolled back, and a row run alone was committed as it ran; a
            // row committed after the end (no transaction of its own could
            // be had) stays as it ran.
            const bool autocommit = (s->conn->optionWord & kConnAutocommit) != 0;
            size_t endedAt = 0;
            while (endedAt + 1 < settled && (outcome.empty() || outcome[endedAt] <= 0)) ++endedAt;
            bool ranAfter = false;
            const size_t end = next + settled;
            if (autocommit &&
                std::any_of(taken.begin() + static_cast<ptrdiff_t>(next + endedAt + 1),
                            taken.begin() + static_cast<ptrdiff_t>(end), [](uint8_t t) { return t != 0; }))
                endedAt = settled - 1;
            for (size_t k = autocommit ? next : 0; k < end; ++k) {
                const bool after = k > next + endedAt;
                if (autocommit && !after) continue;
                if (taken[k] != 0) {
                    taken[k] = 0;
                    --succeeded;
                    if (after) {
                        ranAfter = true;
                    } else {
                        ++failed;
                        SetRowStatus(s, rows[k], SQL_PARAM_ERROR);
                    }
                } else if (after && !outcome.empty() && outcome[k - next] > 0) {
                    --failed;
                }
            }
            if (ranAfter && !autocommit) {
                const AgentOpTable* ops = Ops(s);
                if (ops != nullptr && ops->Rollback != nullptr) (void)ops->Rollback(s->conn->agentConn);
            }
            settled = endedAt + 1;
            if (!autocommit) s->arrayRowsAffected = 0;
        }
        if (transactionEnded) stop = true;
        next += settled;
        window = 2 * settled;
    }
    for (size_t k = next; k < rows.size(); ++k) SetRowStatus(s, rows[k], SQL_PARAM_UNUSED);
    s->arrayRowCountKept = array && s->selectFlag == 0;
    records.MoveTo(s);
    if (failed == 0) return AfterRun(s, last, succeeded, n);
    if (s->paramsProcessed != nullptr) *s->paramsProcessed = succeeded + failed;
    if (succeeded == 0) return StmtFail(s, last);
    // Some rows were written: the statement ran, with errors in rows.
    if (lastRan) {
        SQLRETURN rc = AfterRun(s, last, succeeded + failed, n);
        if (rc == SQL_ERROR) return rc;
    } else {
        MarkExecuted(s);
    }
    SetError(&s->h, Status::ErrorInRow);
    return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

int FindNextDataAtExec(StmtRec* s) {
    const int n = s->prepParamCount < s->paramCapacity ? s->prepParamCount : s->paramCapacity;
    const ParamLayout l = ParamLayoutOf(s);
    const uint64_t size = ParamsetSize(s);
    // Every row of an array is searched: the parameters that can ask for
    // their value at execution (an input with a length pointer) are found
    // once, not again for each row.
    // Their arrays are taken with the bind offset applied.
    struct Candidate {
        int index;
        bool indicatorIsLength;  // SQLBindParameter gives one pointer for both: it is read once
        ParamSlots length;
        ParamSlots indicator;  // an indicator array apart from the lengths, or none
    };
    std::array<std::byte, 32 * sizeof(Candidate)> space;
    std::pmr::monotonic_buffer_resource arena(space.data(), space.size());
    std::pmr::vector<Candidate> candidates(&arena);
    for (int i = 0; i < n; ++i) {
        const ParamRec* r = StmtGetParamRec(i + 1, s);
        if (r == nullptr || r->lengthPtr == nullptr || ParamDirection(s, i) == SQL_PARAM_OUTPUT) continue;
        const bool same = r->indicatorPtr == r->lengthPtr;
        candidates.push_back(
            {i, same, ParamSlotsOf(r->lengthPtr, l), ParamSlotsOf(same ? nullptr : r->indicatorPtr, l)});
    }
    for (uint64_t row = candidates.empty() ? size : s->daeSearchRow; row < size; ++row) {
        if (!RowIgnored(s, row)) {
            const int from = row == s->daeSearchRow ? s->daeNext : 0;
            for (const Candidate& c : candidates) {
                if (c.index < from) continue;
                const SQLLEN length = ParamSlotAt(c.length, row);
                const SQLLEN indicator = c.indicatorIsLength           ? length
                                         : c.indicator.base != nullptr ? ParamSlotAt(c.indicator, row)
                                                                       : 0;
                if (indicator == SQL_NULL_DATA) continue;
                if (IsDataAtExec(length)) {
                    s->daeSearchRow = static_cast<uint32_t>(row);
                    s->daeNext = static_cast<int16_t>(c.index);
                    return 1;
                }
            }
        }
        s->daeNext = 0;
    }
    s->daeSearchRow = 0;
    s->daeNext = 0;
    return 0;
}

SQLRETURN ExecCheckNeedData(StmtRec* s) {
    if (s->needDataState != ND_NONE) return StmtFail(s, Status::Sequence);
    if (!(s->optionFlags & kStmtPrepared)) return StmtFail(s, Status::Sequence);
    if (Status st = StmtResizeParamArrays(s); Failed(st)) return StmtFail(s, st);
    s->daeSearchRow = 0;
    s->daeNext = 0;
    s->daeItem = 0;
    s->daeRow = 0;
    if (FindNextDataAtExec(s)) {
        StartNeedData(s, ND_EXECUTE);
        return SQL_NEED_DATA;
    }
    return 0;
}

SQLRETURN ExecParamSet(StmtRec* s) {
    return RunParamSet(s, false);
}

SQLRETURN ExecViaAgent(StmtRec* s) {
    if (s->needDataState != ND_NONE) return StmtFail(s, Status::Sequence);
    return RunParamSet(s, true);
}

SQLRETURN ExecFinish(StmtRec* s, int64_t rows) {
    s->needDataState = ND_NONE;
    StmtFreeColumnInfo(s);
    if (s->daeAgentRows != nullptr) {
        if (s->binding != nullptr && (s->binding->kind & 1)) rb_delete(&s->daeAgentRows);
        s->daeAgentRows = nullptr;
    }
    const Status st = StatusRow(s->h.errorCode);
    s->h.errorCode = 0;
    if (Succeeded(st) || st == Status::OutParams || st == Status::Warning) {
        int n = s->prepParamCount;
        return AfterRun(s, st, rows > 0 ? static_cast<uint64_t>(rows) : 0, n);
    }
    StmtPullAgentErrors(s);
    const int64_t count = AgentRowCount(s);
    if (s->paramsProcessed != nullptr && count >= 0) *s->paramsProcessed = static_cast<SQLULEN>(count) + 1;
    // The agent takes an array whole; the error of a set of one row is that row's.
    if (ParamsetSize(s) == 1 && !RowIgnored(s, 0)) SetRowStatus(s, 0, SQL_PARAM_ERROR);
    return StmtFail(s, st);
}

void QueryRowRan(StmtRec* s, Status st) {
    if (s->queryRowsWaiting == nullptr || s->queryRowsWaiting->empty()) return;
    const uint64_t row = s->queryRowsWaiting->back();
    s->queryRowsWaiting->pop_back();
    if (s->paramsProcessed != nullptr) ++*s->paramsProcessed;
    if (!Failed(st)) {
        SetRowStatus(s, row, SQL_PARAM_SUCCESS);
        return;
    }
    SetRowStatus(s, row, SQL_PARAM_ERROR);
    // The agent runs no row after one that failed: those stay unused.
    s->queryRowsWaiting.reset();
    RowRecords records;
    DiagMessage* fresh = PullFreshMessages(s);
    RowFailed(records, row, st, &fresh, -1);
    records.MoveTo(s);
}

SQLRETURN FetchOutParams(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->Fetch == nullptr) return StmtFail(s, Status::NotAnswered);
    RowBuffer out{};
    Status st = ops->Fetch(s->agentStmt, 0, &out);
    if (Failed(st)) {
        rb_free(&out);
        StmtPullAgentErrors(s);
        return StmtFail(s, st);
    }
    const ParamLayout l = ParamLayoutOf(s);
    SQLRETURN rc = SQL_SUCCESS;
    const int n = s->prepParamCount;
    for (int j = 0; j < n && j < out.columnCount && out.rowCount > 0; ++j) {
        const ParamRec* r = StmtGetParamRec(j + 1, s);
        if (r == nullptr || !ReturnsValue(ParamDirection(s, j))) continue;
        if (r->data == nullptr && r->indicatorPtr == nullptr && r->lengthPtr == nullptr) continue;
        Status conv = Status::Ok;
        ConvResult cr = DeliverOutValue(out.columns[j], *r,
                                        s->apd != nullptr ? DescGetRec(s->apd, j + 1) : nullptr, l, conv);
        if (cr == ConvResult::Error) {
            rb_free(&out);
            return StmtFail(s, conv);
        }
        if (cr == ConvResult::Info) {
            SetError(&s->h, conv);
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    rb_free(&out);
    return rc;
}

SQLRETURN StmtExecuteParams(StmtRec* s) {
    if (!(s->optionFlags & kStmtPrepared)) return StmtFail(s, Status::Sequence);
    if (PositionedTargetPastRow(s, s->positionedCursor.text)) {
        // Nothing ran: nothing was written.
        s->arrayRowsAffected = 0;
        s->arrayRowCountKept = true;
        return StmtFail(s, Status::CursorState);
    }
    if (s->conn->cn_hasV2DAE) return ExecViaAgent(s);
    SQLRETURN rc = ExecCheckNeedData(s);
    if (rc != 0) return rc;
    return ExecParamSet(s);
}
