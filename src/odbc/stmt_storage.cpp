/*
 * Holds a statement's own storage: bound result columns as a linked list, parameter records in a
 * growable array beside their agent-ready descriptions, per-row buffers that collect values at
 * execution, and column and parameter descriptions cached from the agent. A column or parameter
 * bound through an ARD or APD that several statements share is copied to every other sharer by
 * ForOthersSharing. StmtReserveSharedBinding allocates nodes in advance, and StmtShareBinding
 * takes them from there. Without the connection's cn_hasV2DAE, replacing or clearing a binding
 * frees its per-row buffers and spools. A change in a parameter's description clears
 * kStmtParamDescsSent, and cached columns are dropped when StmtCheckKeptColumns sees the agent's
 * column serial change.
 */
#include "odbc/stmt_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_api/agent_codes.h"
#include "odbc/desc.h"
#include "odbc/diag.h"
#include "odbc/handles_ops.h"
#include "odbc/params.h"
#include "util/spool.h"

namespace {

// A statement with no connection counts as lacking cn_hasV2DAE, so the free-on-replace paths below
// apply to it.
bool HasV2DAE(const StmtRec* s) {
    return s->conn != nullptr && s->conn->cn_hasV2DAE != 0;
}

// Null when the statement has no binding; every agent call in this file checks for null before it
// calls.
const AgentOpTable* Ops(const StmtRec* s) {
    return s->binding != nullptr ? s->binding->ops : nullptr;
}

// Moves the agent's pending messages of the statement and then of its
// connection into the statement's queue.
void PullAgentErrors(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    if (ops == nullptr || ops->GetErrors == nullptr) return;
    // The statement's messages come first and then the connection's; without a connection the
    // second call is made with handle 0.
    const AgentHandle sources[2] = {s->agentStmt, s->conn != nullptr ? s->conn->agentConn : 0};
    for (AgentHandle h : sources) {
        AgentErrors errs{};
        // A failed call skips only that source, and the other one is still asked.
        if (Failed(ops->GetErrors(h, &errs))) continue;
        for (int32_t i = 0; i < errs.count; ++i) {
            // Null entries are not pushed. Every text and the array itself are freed here right
            // after pushing.
            if (errs.texts[i] != nullptr) StmtPushMessage(s, errs.texts[i], errs.nativeCode);
            free(errs.texts[i]);
        }
        free(errs.texts);
    }
    LeadWithLinkLoss(&s->h);
}

void FreeColumnAttrs(StmtRec* s) {
    colattr_table_free(&s->columnAttrs);
}

// A column the driver adds for itself ("*I", "*O", "*B", "*U") is not a
// result column of the application's.
bool IsInternalColumn(const ColumnDesc& c) {
    // Only the first two characters are tested: "*I" or "*Uxyz" match, while "*X" or "I*" do not.
    // StmtColumnCount leaves matching columns out of its count.
    return c.name[0] == '*' && (c.name[1] == 'I' || c.name[1] == 'O' || c.name[1] == 'B' || c.name[1] == 'U');
}

void ClearParamRec(StmtRec* s, ParamRec* r) {
    // Resetting the whole record sets number to 0, which marks the slot unused for StmtGetParamRec
    // and the loops below.
    if (!HasV2DAE(s)) FreeParamValues(r);
    *r = ParamRec{};
}

ParamDesc DescribeParam(const ParamRec& r) {
    ParamDesc d{};
    d.sqlType = r.sqlType;
    // The agent takes 32-bit sizes: a larger one is the largest it holds,
    // which no value the database takes reaches, never its low bits.
    d.columnSize = static_cast<int32_t>(std::min<SQLULEN>(r.columnSize, INT32_MAX));
    // bufferLength is signed, so it is clamped at both ends, and a negative value keeps its sign.
    d.bufferLength = static_cast<int32_t>(std::clamp<SQLLEN>(r.bufferLength, INT32_MIN, INT32_MAX));
    d.decimalDigits = r.digits;
    d.direction = r.direction;
    return d;
}

// ParamDesc has no C type, so the C types are compared beside it; a change in either one counts as
// a new description.
bool SameDescription(const ParamDesc& a, const ParamDesc& b, int16_t cTypeA, int16_t cTypeB) {
    return a.sqlType == b.sqlType && a.columnSize == b.columnSize && a.decimalDigits == b.decimalDigits &&
           a.direction == b.direction && cTypeA == cTypeB;
}

// Rows-per-block weight of one result column by its bind type, the 2-byte
// indicator included.
uint32_t ColumnWeight(const ColumnDesc& c) {
    // A zero or negative size counts as 0, so the default case weighs such a column at 2.
    const uint32_t size = c.columnSize > 0 ? static_cast<uint32_t>(c.columnSize) : 0;
    switch (c.bindType) {
        case 0:
        case 2:
        case 3:
        case 6:
            return 3;
        case 4:
        case 7:
            return 4;
        case 5:
        case 8:
        case 9:
            return 6;
        case 10:
            return 10;
        case 11:
        case 12:
            return 8;
        case 13:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 25:
        case 26:
        case 27:
            return 18;
        case 24:
            // Two bytes per character plus the indicator: a size of 10 weighs 22.
            return 2 * size + 2;
        default:
            // Example: a size of 100 weighs 102.
            return size + 2;
    }
}

}  // namespace

// ---- bound columns ----

Status StmtPutBoundColumn(StmtRec* s, const BoundColumn& binding, BoundColumn* spare) {
    // tail ends up at the last link, so a new binding is appended and the list keeps the order of
    // first binding.
    BoundColumn** tail = &s->boundColumns;
    for (BoundColumn* b = s->boundColumns; b; b = b->next) {
        if (b->column == binding.column) {
            // What a SetPos collected for the old binding goes with it.
            if (!HasV2DAE(s)) FreePerRowBuffers(&b->rowValues, b->rowCount, &b->rowLengths);
            BoundColumn* next = b->next;
            *b = binding;
            b->next = next;
            return Status::Ok;
        }
        tail = &b->next;
    }
    // A spare from the caller means no allocation can fail here; its contents are overwritten.
    auto* node = spare != nullptr ? spare : static_cast<BoundColumn*>(calloc(1, sizeof(BoundColumn)));
    if (node == nullptr) return Status::NoMemory;
    *node = binding;
    node->next = nullptr;
    *tail = node;
    return Status::Ok;
}

// Only the first node for the column is removed. Nothing happens when the column is not bound.
void StmtDropBoundColumn(StmtRec* s, uint16_t column) {
    for (BoundColumn** p = &s->boundColumns; *p; p = &(*p)->next) {
        BoundColumn* b = *p;
        if (b->column != column) continue;
        *p = b->next;
        if (!HasV2DAE(s)) FreePerRowBuffers(&b->rowValues, b->rowCount, &b->rowLengths);
        free(b);
        return;
    }
}

BoundColumn* StmtFindBoundColumn(uint16_t column, const StmtRec* s) {
    for (BoundColumn* b = s->boundColumns; b; b = b->next)
        if (b->column == column) return b;
    return nullptr;
}

// The argument n is the highest column to keep: n=3 drops 4 and up, n=0 keeps only the bookmark
// column 0, and n=-1 drops every binding.
void StmtUnbindAbove(StmtRec* s, int n) {
    BoundColumn** p = &s->boundColumns;
    while (*p) {
        BoundColumn* b = *p;
        if (b->column > n) {
            *p = b->next;
            if (!HasV2DAE(s)) FreePerRowBuffers(&b->rowValues, b->rowCount, &b->rowLengths);
            free(b);
        } else {
            p = &b->next;
        }
    }
}

namespace {

// An explicitly allocated ARD may serve several statements of a connection.
// Each keeps its bound columns beside the descriptor's records, so a column
// bound or unbound through one of them is bound or unbound for the others
// too: none may go on fetching into a buffer the application rebound or let
// go.
template <typename F>
void ForOthersSharing(StmtRec* s, DescRec* StmtRec::*which, F&& apply) {
    // rows tells the ARD role from the APD role. A statement using the same descriptor in the
    // other role is passed over, and so is s itself.
    const bool rows = which == &StmtRec::ard;
    ForEachUsing(s->*which, [&](StmtRec* t, bool asRows) {
        if (t != s && asRows == rows) apply(t);
        // Returning true lets the walk go on to every user of the descriptor.
        return true;
    });
}

}  // namespace

SpareBoundColumns::~SpareBoundColumns() {
    // Frees every reserved node that StmtShareBinding did not take.
    while (BoundColumn* b = list) {
        list = b->next;
        free(b);
    }
}

// Reserves one node for each other sharer that does not yet bind the column, so that running out
// of memory shows before any statement's binding has changed. After the first failure, the
// remaining sharers are skipped; nodes already reserved stay in spares and the destructor frees
// them.
Status StmtReserveSharedBinding(StmtRec* s, uint16_t column, SpareBoundColumns* spares) {
    Status st = Status::Ok;
    ForOthersSharing(s, &StmtRec::ard, [&](const StmtRec* t) {
        if (Failed(st) || StmtFindBoundColumn(column, t) != nullptr) return;
        auto* node = static_cast<BoundColumn*>(calloc(1, sizeof(BoundColumn)));
        if (node == nullptr) {
            st = Status::NoMemory;
            return;
        }
        node->next = spares->list;
        spares->list = node;
    });
    return st;
}

Status StmtShareBinding(StmtRec* s, const BoundColumn& binding, SpareBoundColumns* spares) {
    Status st = Status::Ok;
    ForOthersSharing(s, &StmtRec::ard, [&](StmtRec* t) {
        // A binding with null data stands for an unbind and is dropped from each sharer.
        if (binding.data == nullptr) {
            StmtDropBoundColumn(t, binding.column);
            return;
        }
        BoundColumn* spare = nullptr;
        // A spare is taken only for a sharer that lacks the column. Once the spares run out,
        // StmtPutBoundColumn allocates for itself.
        if (StmtFindBoundColumn(binding.column, t) == nullptr && (spare = spares->list) != nullptr)
            spares->list = spare->next;
        // A failure is recorded, but the remaining sharers are still handled.
        if (Failed(StmtPutBoundColumn(t, binding, spare))) st = Status::NoMemory;
    });
    return st;
}

// The same holds for an explicitly allocated APD and the parameter records:
// a statement sharing it sends what the application bound last through any
// of them. What describes the parameter (its SQL type, size, digits and
// direction) is the statement's own IPD; a statement that has no record for
// the parameter yet takes the whole binding, as if bound through it.
Status StmtShareParamBinding(StmtRec* s, const ParamRec& binding) {
    Status st = Status::Ok;
    ForOthersSharing(s, &StmtRec::apd, [&](StmtRec* t) {
        // Starts from the application's binding and puts back the sharer's own SQL type, size,
        // digits and direction where it has a record.
        ParamRec mine = binding;
        const ParamRec* own = StmtGetParamRec(binding.number, t);
        if (own != nullptr) {
            mine.sqlType = own->sqlType;
            mine.columnSize = own->columnSize;
            mine.digits = own->digits;
            mine.direction = own->direction;
        }
        Status put = StmtPutParamRec(t, mine);
        DescRec* ipd = t->ipd;
        // Only for a sharer that had no record: its IPD is grown to hold the number, and the new
        // IPD record is filled from the binding.
        if (Succeeded(put) && own == nullptr && ipd != nullptr && binding.number > DescRecCount(ipd))
            put = DescGrowRecs(ipd, binding.number);
        if (Succeeded(put) && own == nullptr && ipd != nullptr)
            if (DescFieldRec* f = DescGetRec(ipd, binding.number)) DescFillParamRec(f, mine, false);
        // The last failure among the sharers is the one returned.
        if (Failed(put)) st = put;
    });
    return st;
}

namespace {

// A SQLSetPos or SQLBulkOperations exchange collects into bound columns, a
// SQLExecute or SQLExecDirect one into parameters; each holds only the
// records it reads.
bool ExchangeReads(uint16_t state, bool rows) {
    switch (state) {
        case ND_SETPOS:
        case ND_SETPOS_LAST:
        case ND_BULK:
        case ND_BULK_LAST:
            return rows;
        case ND_EXECUTE:
        case ND_EXECUTE_LAST:
            return !rows;
        default:
            // Any other state has no exchange pending and holds nothing.
            return false;
    }
}

}  // namespace

// True when some other statement sharing the ARD (rows) or APD is partway through an exchange that
// reads that kind of record.
bool StmtSharerNeedsData(StmtRec* s, bool rows) {
    bool busy = false;
    ForOthersSharing(s, rows ? &StmtRec::ard : &StmtRec::apd,
                     [&](const StmtRec* t) { busy = busy || ExchangeReads(t->needDataState, rows); });
    return busy;
}

bool DescHeldByExchange(const DescRec* d) {
    // The walk stops at the first user, s included, whose exchange reads d in its role;
    // ForEachUsing then reports false, and the negation makes that true.
    return !ForEachUsing(d,
                         [](const StmtRec* t, bool rows) { return !ExchangeReads(t->needDataState, rows); });
}

Status StmtResetSharedParams(StmtRec* s) {
    Status st = Status::Ok;
    ForOthersSharing(s, &StmtRec::apd, [&](StmtRec* t) {
        // A sharer whose IPD cannot be settled keeps its parameters; the others are still reset,
        // and the last failure is returned.
        if (Status settled = StmtSettleIpd(t); Failed(settled)) {
            st = settled;
            return;
        }
        StmtResetParams(t);
    });
    return st;
}

void StmtUnbindAll(StmtRec* s) {
    // Unbinds everything on s and on every ARD sharer, then empties the ARD's records.
    StmtUnbindAbove(s, -1);
    ForOthersSharing(s, &StmtRec::ard, [](StmtRec* t) { StmtUnbindAbove(t, -1); });
    if (s->ard != nullptr && s->ard->count > 0) {
        s->ard->count = 0;
        DescTruncateRecs(s->ard, 0);
    }
}

// ---- parameter records ----

SQLRETURN StmtParamNumberRefused(StmtRec* s, int number) {
    // Only numbers above kMaxParams get the message; a number below 1 fails with the status alone.
    if (number > kMaxParams) {
        const std::string text = "[Driver]Invalid parameter number " + std::to_string(number) +
                                 ": a statement has at most " + std::to_string(kMaxParams) +
                                 " parameters[SQLSTATE:S1093]";
        StmtPushMessage(s, text.c_str(), 0);
    }
    return StmtFail(s, Status::BadParamNumber);
}

Status StmtPutParamRec(StmtRec* s, const ParamRec& rec) {
    const int n = rec.number;
    if (n < 1 || n > kMaxParams) return Status::BadParamNumber;
    // Grows the array when slot n-1 lies past it. With capacity 2 and n=3 it grows to max(3,4)=4;
    // with capacity 0 and n=1 it grows to 1; the size is always capped at kMaxParams.
    if (n - 1 >= s->paramCapacity) {
        // What this number needs, or twice what there was: most statements
        // bind a parameter or two, and thousands of them may be open.
        const int capacity = std::min(kMaxParams, std::max(n, s->paramCapacity * 2));
        auto* recs = static_cast<ParamRec*>(calloc(static_cast<size_t>(capacity), sizeof(ParamRec)));
        auto* descs = static_cast<ParamDesc*>(calloc(static_cast<size_t>(capacity), sizeof(ParamDesc)));
        // Both arrays are replaced together so their lengths stay equal; on failure neither one
        // changes.
        if (recs == nullptr || descs == nullptr) {
            free(recs);
            free(descs);
            return Status::NoMemory;
        }
        if (s->paramCapacity > 0) {
            // calloc zeroes the new tail, so those slots have number 0 and count as unused.
            memcpy(recs, s->paramRecs, sizeof(ParamRec) * static_cast<size_t>(s->paramCapacity));
            memcpy(descs, s->paramDescs, sizeof(ParamDesc) * static_cast<size_t>(s->paramCapacity));
        }
        free(s->paramRecs);
        free(s->paramDescs);
        s->paramRecs = recs;
        s->paramDescs = descs;
        s->paramCapacity = capacity;
    }
    ParamRec& slot = s->paramRecs[n - 1];
    const int16_t oldCType = slot.cType;
    ParamRec stored = rec;
    // The old slot's values are freed and the incoming buffer pointers cleared, so the slot owns
    // no arrays until StmtResizeParamArrays builds them. With V2DAE, the record's pointers are
    // stored as given.
    if (!HasV2DAE(s)) {
        FreeParamValues(&slot);
        stored.rowCount = 0;
        stored.rowValues = nullptr;
        stored.rowLengths = nullptr;
        stored.spool = nullptr;
    }
    slot = stored;
    const ParamDesc desc = DescribeParam(slot);
    // kStmtParamDescsSent is cleared only when the description or the C type actually changed.
    if (!SameDescription(desc, s->paramDescs[n - 1], slot.cType, oldCType)) {
        s->paramDescs[n - 1] = desc;
        s->optionFlags &= static_cast<uint16_t>(~kStmtParamDescsSent);
    }
    return Status::Ok;
}

ParamRec* StmtGetParamRec(int n, const StmtRec* s) {
    if (n < 1 || n > s->paramCapacity) return nullptr;
    ParamRec* r = &s->paramRecs[n - 1];
    // A slot that was never put or has been cleared has number 0, so the lookup gives null.
    return r->number == n ? r : nullptr;
}

void StmtRefreshParamDesc(StmtRec* s, int n) {
    ParamRec* r = StmtGetParamRec(n, s);
    if (r == nullptr) return;
    const ParamDesc desc = DescribeParam(*r);
    // Both C types are passed as 0, so only the description is compared.
    if (!SameDescription(desc, s->paramDescs[n - 1], 0, 0)) {
        s->paramDescs[n - 1] = desc;
        s->optionFlags &= static_cast<uint16_t>(~kStmtParamDescsSent);
    }
}

void StmtResetParamsAbove(StmtRec* s, int n) {
    // Keeps the first n slots, that is numbers 1 to n; a negative n clears every slot.
    for (int i = n < 0 ? 0 : n; i < s->paramCapacity; ++i) {
        if (s->paramRecs[i].number == 0) continue;
        ClearParamRec(s, &s->paramRecs[i]);
        s->paramDescs[i] = ParamDesc{};
        s->optionFlags &= static_cast<uint16_t>(~kStmtParamDescsSent);
    }
}

void StmtResetParams(StmtRec* s) {
    // Frees the arrays outright; with capacity 0, the next StmtPutParamRec allocates them again.
    if (!HasV2DAE(s))
        for (int i = 0; i < s->paramCapacity; ++i) FreeParamValues(&s->paramRecs[i]);
    free(s->paramRecs);
    free(s->paramDescs);
    s->paramRecs = nullptr;
    s->paramDescs = nullptr;
    s->paramCapacity = 0;
    s->optionFlags &= static_cast<uint16_t>(~kStmtParamDescsSent);
}

void FreeParamValues(ParamRec* r) {
    FreePerRowBuffers(&r->rowValues, r->rowCount, &r->rowLengths);
    spool_free(r->spool);
    r->spool = nullptr;
}

// Frees count entries and then both arrays, nulling the pointers so a second call does nothing. A
// count of 0 frees only the arrays.
void FreePerRowBuffers(void*** values, int64_t count, SQLLEN** lengths) {
    if (*values != nullptr)
        for (int64_t i = 0; i < count; ++i) free((*values)[i]);
    free(*values);
    free(*lengths);
    *values = nullptr;
    *lengths = nullptr;
}

Status StmtResizeParamArrays(StmtRec* s) {
    // A paramset size of 0 counts as one row.
    const uint64_t rows = s->paramsetSize > 0 ? s->paramsetSize : 1;
    for (int i = 0; i < s->paramCapacity; ++i) {
        ParamRec& r = s->paramRecs[i];
        if (r.number == 0) continue;
        // Arrays are reused only when both exist and hold exactly this many rows.
        if (r.rowValues != nullptr && r.rowLengths != nullptr && r.rowCount == static_cast<int64_t>(rows)) {
            // The arrays of the run before have the size: emptied, not made
            // again, and only when a value was put in them.
            if (!s->paramValuesHeld) continue;
            for (uint64_t k = 0; k < rows; ++k) {
                free(r.rowValues[k]);
                r.rowValues[k] = nullptr;
            }
            memset(r.rowLengths, 0, rows * sizeof(SQLLEN));
            spool_free(r.spool);
            r.spool = nullptr;
            continue;
        }
        // Otherwise they are built anew. rowCount is set only once both allocations succeed; on
        // failure this record has no arrays, while earlier records may already have been resized.
        FreeParamValues(&r);
        r.rowCount = 0;
        r.rowValues = static_cast<void**>(calloc(rows, sizeof(void*)));
        r.rowLengths = static_cast<SQLLEN*>(calloc(rows, sizeof(SQLLEN)));
        if (r.rowValues == nullptr || r.rowLengths == nullptr) {
            FreePerRowBuffers(&r.rowValues, 0, &r.rowLengths);
            return Status::NoMemory;
        }
        r.rowCount = static_cast<int64_t>(rows);
    }
    // The next run empties reused arrays only after something sets paramValuesHeld again.
    s->paramValuesHeld = false;
    return Status::Ok;
}

Status StmtResizeColumnArrays(StmtRec* s) {
    // Values at execution are collected for every row the write may send:
    // a SetPos takes the rowset the last fetch showed, which is larger than
    // the size in force when the application made it smaller since.
    int64_t rows = std::max({s->scroll.rowsetSize, ShownRowsetSize(s->scroll), 1});
    if (s->ard != nullptr) rows = std::max<int64_t>(rows, static_cast<uint16_t>(s->ard->arraySize));
    if (static_cast<int64_t>(s->paramsetSize) > rows) rows = static_cast<int64_t>(s->paramsetSize);
    for (BoundColumn* b = s->boundColumns; b; b = b->next) {
        // Every bound column gets new arrays on each call, whatever their size was and whether or
        // not V2DAE is set.
        FreePerRowBuffers(&b->rowValues, b->rowCount, &b->rowLengths);
        b->rowCount = 0;
        b->rowValues = static_cast<void**>(calloc(static_cast<size_t>(rows), sizeof(void*)));
        b->rowLengths = static_cast<SQLLEN*>(calloc(static_cast<size_t>(rows), sizeof(SQLLEN)));
        if (b->rowValues == nullptr || b->rowLengths == nullptr) {
            FreePerRowBuffers(&b->rowValues, 0, &b->rowLengths);
            return Status::NoMemory;
        }
        b->rowCount = static_cast<int32_t>(rows);
    }
    return Status::Ok;
}

// ---- descriptions ----

void StmtFreeParamInfo(StmtRec* s) {
    // Clearing paramInfoFetched lets the next StmtGetParamInfo ask the agent again.
    coldesc_free(s->paramInfo, s->paramInfoCount);
    s->paramInfo = nullptr;
    s->paramInfoCount = 0;
    s->paramInfoFetched = 0;
}

namespace {

void FreeColumns(StmtRec* s) {
    // Fetch plans are dropped along with the columns. A serial of 0 means none is known, and
    // StmtCheckKeptColumns then drops the columns.
    s->fetch.plans.reset();
    coldesc_free(s->columns, s->columnCount);
    s->columns = nullptr;
    s->columnCount = 0;
    s->columnsSerial = 0;
    FreeColumnAttrs(s);
}

uint32_t AgentColumnsSerial(StmtRec* s) {
    const AgentOpTable* ops = Ops(s);
    int32_t serial = 0;
    int16_t len = 0;
    // 0 when the agent cannot answer, which callers treat as no serial.
    if (ops == nullptr || ops->GetInfo == nullptr ||
        Failed(ops->GetInfo(s->agentStmt, kAgentInfoColumnsSerial, &serial, sizeof serial, &len)))
        return 0;
    return static_cast<uint32_t>(serial);
}

}  // namespace

void StmtFreeColumnInfo(StmtRec* s) {
    FreeColumns(s);
    StmtFreeParamInfo(s);
}

void StmtCheckKeptColumns(StmtRec* s, bool ran) {
    if (s->columns == nullptr) return;
    // The columns are kept only when the statement ran and the agent reports the same nonzero
    // serial.
    if (!ran || s->columnsSerial == 0 || AgentColumnsSerial(s) != s->columnsSerial) FreeColumns(s);
}

uint16_t EstimateRowsPerBlock(const ColumnDesc* cols, int count) {
    if (count <= 0 || cols == nullptr) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += ColumnWeight(cols[i]);
    // Each weight is at least 2, so sum is never 0. Example: weights 3 and 102 sum to 105, giving
    // 65535/105=624 rows; a sum above 65535 still gives 1.
    const uint64_t rows = 65535 / sum;
    return static_cast<uint16_t>(rows > 0 ? rows : 1);
}

ColumnDesc* StmtDescribeColumns(StmtRec* s) {
    Status failed = Status::Ok;
    return StmtDescribeColumns(s, &failed);
}

ColumnDesc* StmtDescribeColumns(StmtRec* s, Status* failed) {
    *failed = Status::Ok;
    // Cached columns are returned without asking the agent.
    if (s->columns != nullptr) return s->columns;
    const AgentOpTable* ops = Ops(s);
    int16_t count = 0;
    ColumnDesc* cols = nullptr;
    // Stays NotAnswered when the agent offers neither operation.
    Status st = Status::NotAnswered;
    if (ops != nullptr && ops->ColAttributes != nullptr) {
        // The agent describes the columns with their further attributes.
        int16_t attrCount = 0;
        ColumnAttr* attrs = nullptr;
        FreeColumnAttrs(s);
        st = ops->ColAttributes(s->agentStmt, &count, &attrCount, &cols, &attrs);
        // Attributes are adopted only on success; otherwise each one is cleared and the array
        // freed here.
        if (Succeeded(st) && attrs != nullptr) {
            colattr_table_adopt(&s->columnAttrs, attrs, attrCount);
        } else if (attrs != nullptr) {
            for (int i = 0; i < attrCount; ++i) colattr_clear(&attrs[i]);
            free(attrs);
        }
    } else if (ops != nullptr && ops->DescribeCols != nullptr) {
        st = ops->DescribeCols(s->agentStmt, &count, &cols);
    }
    if (Failed(st)) {
        coldesc_free(cols, count);
        SetError(&s->h, st);
        // Agent messages are pulled unless memory ran out.
        if (st != Status::NoMemory) PullAgentErrors(s);
        *failed = st;
        return nullptr;
    }
    // No result columns is not a failure: the status stays Ok, null is returned, and nothing is
    // cached, so the next call asks again.
    if (cols == nullptr || count <= 0) {
        coldesc_free(cols, count);
        return nullptr;
    }
    s->fetch.plans.reset();
    s->columns = cols;
    s->columnCount = count;
    s->columnsSerial = AgentColumnsSerial(s);
    const int32_t fetchSize = s->conn != nullptr && s->conn->fetchSize > 0 ? s->conn->fetchSize : 60;
    const int32_t estimate = EstimateRowsPerBlock(cols, count);
    // The smaller of the estimate and the fetch size, 60 by default: an estimate of 624 with fetch
    // size 60 gives 60.
    s->rowsPerBlock = estimate < fetchSize ? estimate : fetchSize;
    return cols;
}

ColumnDesc* StmtGetColumnInfo(StmtRec* s, int n, Status* st) {
    *st = Status::Ok;
    if (n == 0 && s->scroll.useBookmarks != SQL_UB_OFF) {
        // Built anew on each call and never stored among the statement's columns.
        ColumnDesc* c = coldesc_alloc(1);
        if (c == nullptr) {
            *st = Status::NoMemory;
            return nullptr;
        }
        memcpy(c->name, "BOOKMARK", sizeof "BOOKMARK");
        c->sqlType16 = SQL_BINARY;
        c->sqlType = SQL_BINARY;
        c->columnSize = 8;
        c->displaySize = 8;
        c->bindSize = 8;
        c->flags = SQL_NO_NULLS | CD_READ_ONLY;
        return c;
    }
    if (n >= 1) {
        Status failed = Status::Ok;
        ColumnDesc* cols = StmtDescribeColumns(s, &failed);
        if (Failed(failed)) {
            *st = failed;
            return nullptr;
        }
        // A pointer into the cached array; it stays valid only until the columns are freed.
        if (cols != nullptr && n <= s->columnCount) return &cols[n - 1];
    }
    *st = Status::BadColumn;
    return nullptr;
}

ColumnDesc* StmtGetParamInfo(StmtRec* s, int n, Status* st) {
    *st = Status::Ok;
    const AgentOpTable* ops = Ops(s);
    // The agent is asked at most once, because paramInfoFetched is set even when SetInfo or
    // DescribeParams fails, and only for a prepared statement with no cursor open.
    if (!s->paramInfoFetched && (s->optionFlags & kStmtPrepared) && !(s->optionFlags & kStmtCursorOpen) &&
        ops != nullptr && ops->SetInfo != nullptr && ops->DescribeParams != nullptr) {
        const int32_t on = 1;
        if (Succeeded(ops->SetInfo(s->agentStmt, kInfoAutoIpd, &on))) {
            int16_t count = 0;
            ColumnDesc* params = nullptr;
            if (Succeeded(ops->DescribeParams(s->agentStmt, &count, &params))) {
                StmtFreeParamInfo(s);
                s->paramInfo = params;
                s->paramInfoCount = count;
            } else {
                coldesc_free(params, count);
            }
        }
        s->paramInfoFetched = 1;
    }
    if (n < 1 || n > s->paramInfoCount || s->paramInfo == nullptr) {
        *st = Status::BadParamNumber;
        return nullptr;
    }
    return &s->paramInfo[n - 1];
}

Status StmtColumnCount(StmtRec* s, int16_t* out) {
    *out = 0;
    // Only a statement in the prepared state is described.
    if (s->h.state != kStmtStatePrepared) return Status::Sequence;
    // Reached through the IRD's handle, whose calls leave the statement's
    // status as its last call left it: only this call's failure counts.
    Status failed = Status::Ok;
    ColumnDesc* cols = StmtDescribeColumns(s, &failed);
    // Null with an Ok status means no columns, so the count is 0 and Ok is returned.
    if (cols == nullptr) return failed;
    int16_t n = 0;
    for (int i = 0; i < s->columnCount; ++i)
        if (!IsInternalColumn(cols[i])) ++n;
    *out = n;
    return Status::Ok;
}

Status StmtGetRowCount(StmtRec* s, SQLLEN* out) {
    int64_t count = 0;
    Status st = StmtQueryRowCount(s, &count);
    // out may be null; the row count is queried all the same.
    if (Succeeded(st) && out != nullptr) *out = static_cast<SQLLEN>(count);
    return st;
}

Status StmtSetParamOptions(StmtRec* s, SQLULEN rows, SQLULEN* processed) {
    if (s->conn == nullptr || s->conn->cn_hasParamOp == 0)
        return rows == 1 ? Status::Ok : Status::NotAnswered;
    if (rows == 0) return Status::RowOutOfRange;
    s->paramsetSize = rows;
    // The caller's pointer is kept as given.
    s->paramsProcessed = processed;
    return Status::Ok;
}

Status StmtSetRowsetSize(StmtRec* s, SQLULEN rows) {
    // A size of 0 becomes 1, and sizes above INT32_MAX are refused because rowsetSize is 32-bit.
    if (rows == 0) rows = 1;
    if (rows > INT32_MAX) return Status::AttrValue;
    // The next move goes by the rowset the last fetch showed: a size set
    // again before that fetch leaves the shown size where it was kept.
    if ((s->scroll.flags & kScsRowsetResized) == 0) s->scroll.prevRowsetSize = s->scroll.rowsetSize;
    s->scroll.rowsetSize = static_cast<int32_t>(rows);
    s->scroll.flags |= kScsRowsetResized;
    return Status::Ok;
}

void StmtFreeStorage(StmtRec* s) {
    // Bindings go first, then parameter records, then cached column and parameter descriptions.
    StmtUnbindAbove(s, -1);
    StmtResetParams(s);
    StmtFreeColumnInfo(s);
}
