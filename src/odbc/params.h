// Parameters and execution: SQLBindParameter, SQLSetParam, SQLDescribeParam,
// the need-data state machine behind SQLParamData and SQLPutData, and the
// execute path that turns the application's bound parameters (every row of a
// parameter array) into one RowBuffer for the agent and brings output
// parameters back.
//
// Two roads. On the driver road (the connection lacks cn_hasV2DAE) the data
// path collects data-at-execution values itself, in the ParamRec's per-row
// buffers; on the agent road the agent asks for each value (slots 38, 39).
//
// The parameter RowBuffer holds one column per parameter, output ones
// included: the agent binds buffer column i to marker i + 1 and reads output
// values back into the same column, so an output-only parameter travels as
// a NULL whose column is shaped to receive its value.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <span>
#include <vector>

#include "odbc/dispatch.h"
#include "util/rowbuf.h"

struct ParamRec;

// ---- operation implementations (ops.def) ----
SQLRETURN OpBindParameter(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                          SQLLEN bufferLength, SQLLEN* ind);
SQLRETURN OpSetParam(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                     SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN* ind);
SQLRETURN OpDescribeParam(StmtRec* s, SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                          SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN OpParamData(StmtRec* s, SQLPOINTER* valuePtr);
SQLRETURN OpPutData(StmtRec* s, SQLPOINTER data, SQLLEN length);

// NeedDataState values.
enum NeedData : uint16_t {
    ND_NONE = 0,
    ND_EXECUTE = 1,  // a parameter value is being supplied
    ND_SETPOS = 2,
    ND_BULK = 3,
    ND_EXECUTE_LAST = 7,  // the last pending parameter was handed out
    ND_SETPOS_LAST = 8,
    ND_BULK_LAST = 9,
};

// A need-data exchange begins (`state` one of the above): no value asked for yet.
inline void StartNeedData(StmtRec* s, uint16_t state) {
    s->needDataState = state;
    s->daeAsked = false;
    s->daePieceSent = false;
}
// Whether a statement or any statement of a connection waits for values at
// execution (the first is asked on every call on a statement).
inline bool StmtNeedsData(const StmtRec* s) {
    return s->needDataState != ND_NONE;
}
bool ConnNeedsData(const ConnRec* c);

// ---- execute (execute.cpp) ----
// The whole execute step of SQLExecute and SQLExecDirect (the statement is
// prepared): the driver road or the agent road by the connection's flag.
SQLRETURN StmtExecuteParams(StmtRec* stmt);
// 0 when nothing is pending, SQL_NEED_DATA or SQL_ERROR.
SQLRETURN ExecCheckNeedData(StmtRec* stmt);
SQLRETURN ExecParamSet(StmtRec* stmt);
SQLRETURN ExecViaAgent(StmtRec* stmt);
// The common end of the agent road; `rows` = parameter rows sent.
SQLRETURN ExecFinish(StmtRec* stmt, int64_t rows);
// 1 with the data-at-execution cursor on the next pending parameter, 0 when
// none is pending (cursor reset).
int FindNextDataAtExec(StmtRec* stmt);
// SQLMoreResults ran the next row of a query's parameter array, with the
// outcome `st`: that row's status and the processed count; when it failed,
// its records tied to its row number (then 01S01), and no later row runs.
// Nothing when no row waits.
void QueryRowRan(StmtRec* stmt, Status st);
// Reads the output and input/output parameter values into the application's
// buffers; an ODBC return code.
SQLRETURN FetchOutParams(StmtRec* stmt);

// ---- parameter values (bound_rows.cpp) ----
// The C type's internal value type and element width (0: sized from the values).
struct BindShape {
    uint32_t bindType;
    uint32_t width;
};
BindShape CTypeToBindType(int16_t cType);

// Where parameter values are read: the APD's bind type and bind offset.
struct ParamLayout {
    int64_t bindType;  // 0 column-wise, else the size of one application row
    int64_t offset;    // the bind offset, applied once (SQLLEN)
};
ParamLayout ParamLayoutOf(const StmtRec* stmt);
// Where a length or indicator array's slots are: the array with the bind
// offset applied, and the bytes between rows.
struct ParamSlots {
    const char* base;  // NULL for no array
    int64_t step;
};
inline ParamSlots ParamSlotsOf(const SQLLEN* array, const ParamLayout& l) {
    const int64_t step = l.bindType != 0 ? l.bindType : static_cast<int64_t>(sizeof(SQLLEN));
    return {array != nullptr ? reinterpret_cast<const char*>(array) + l.offset : nullptr, step};
}
// The length or indicator of application row `row` (the array not NULL).
inline SQLLEN ParamSlotAt(const ParamSlots& a, uint64_t row) {
    SQLLEN v;
    __builtin_memcpy(&v, a.base + static_cast<int64_t>(row) * a.step, sizeof v);
    return v;
}
// A length value that asks for the value at execution time.
inline bool IsDataAtExec(SQLLEN len) {
    return len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// The direction a parameter travels in: "*O" descriptions are output; "*B"
// (a procedure parameter the database did not describe) and "*U" follow the
// application's binding; anything else is input. `i` is 0-based.
int16_t ParamDirection(const StmtRec* stmt, int i);

// Builds the parameter rows of parameters 1..n for the application rows
// `rows` (one buffer row each, in order). `agentRoad` marks data-at-execution
// values -2 instead of taking collected pieces. On failure *out is NULL and
// `badIndex` (may be NULL) names the entry of `rows` whose value failed, or
// -1 when no single row is to blame.
Status BuildParamRows(StmtRec* stmt, int n, std::span<const uint64_t> rows, bool agentRoad, RowBuffer** out,
                      int64_t* badIndex);
