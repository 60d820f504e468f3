// Parameters and execution with the fake agent: the RowBuffer the agent is
// handed (column types, widths and values), parameter arrays whose rows fail
// below, output values, and the data-at-execution state machine.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/fake_agent.h"
#include "odbc/dispatch.h"
#include "odbc/stmt_storage.h"
#include "util/coldesc.h"
#include "util/rowbuf.h"

namespace {

// What the fake agent saw and how it answers.
struct Seen {
    // One clone for each call of ExecDirect that is handed a buffer, in call order; Col and Bytes
    // read the last one, and the destructor deletes every clone.
    std::vector<RowBuffer*> rows;  // one clone per execute
    std::vector<ParamDesc> descs;
    // Only a first column bound as BT_LONG is read; any other first column reads as 0, so only a
    // failValue of 0 would match it. The default INT32_MIN fails no row unless a test sets another
    // value.
    int failValue = INT32_MIN;  // a row whose first column holds this fails
    // Index, within the last buffer, of the row that failed, or that buffer's row count when none
    // did; GetInfo hands it out.
    int32_t failedAt = 0;
    // When it has columns, ExecDirect answers OutParams and Fetch hands out a clone of it;
    // TearDown frees it with rb_free.
    RowBuffer outRow{};  // handed out by the 0-row fetch
    ~Seen() {
        for (RowBuffer* b : rows) rb_delete(&b);
    }
};
Seen* g_seen = nullptr;

// Records the descriptions and a clone of the rows, then scans the first column for failValue; the
// buffer it was handed is deleted on the failing path and on the succeeding path alike.
Status ExecDirect(AgentHandle, const char*, RowBuffer* params, int16_t count, const ParamDesc* descs) {
    if (count > 0) g_seen->descs.assign(descs, descs + count);
    if (params != nullptr) {
        RowBuffer* copy = nullptr;
        EXPECT_EQ(rb_clone(&copy, params), Status::Ok);
        g_seen->rows.push_back(copy);
        for (int32_t r = 0; r < params->rowCount; ++r) {
            int32_t v = 0;
            // The 4 bytes are copied out with memcpy, so the element is read whatever its
            // alignment.
            if (params->columns[0].bindType == BT_LONG) memcpy(&v, rb_element(&params->columns[0], r), 4);
            // The scan stops at the first match: with rows {10, 13} and failValue 13, failedAt
            // becomes 1 and no later row is looked at.
            if (v == g_seen->failValue) {
                g_seen->failedAt = r;
                rb_delete(&params);
                return Status::OutOfRange;
            }
        }
        g_seen->failedAt = params->rowCount;
        rb_delete(&params);
    }
    // Once a test fills outRow, every execute answers as one with output parameters.
    return g_seen->outRow.columnCount > 0 ? Status::OutParams : Status::Ok;
}

// Answers one code only, with the row index ExecDirect stored; every other code gets NotAnswered.
Status GetInfo(AgentHandle, uint32_t code, void* value, int32_t, int16_t* len) {
    if (code != 0x32010000u) return Status::NotAnswered;
    *static_cast<int32_t*>(value) = g_seen->failedAt;
    if (len) *len = 4;
    return Status::Ok;
}

// The clone's struct is copied into *out and only its outer allocation freed, so the column
// storage passes to the caller while outRow stays with Seen.
Status Fetch(AgentHandle, int16_t rows, RowBuffer* out) {
    EXPECT_EQ(rows, 0);
    RowBuffer* copy = nullptr;
    Status st = rb_clone(&copy, &g_seen->outRow);
    *out = *copy;
    free(copy);
    return st;
}

// No agent-side error records, so every diagnostic these tests read comes from the driver itself.
Status GetErrors(AgentHandle, AgentErrors* out) {
    *out = AgentErrors{};
    return Status::Ok;
}

// Puts the test's operations into the shared fake agent's table, connects, and allocates the one
// statement each test drives.
struct ParamsTest : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // The table as it stood before SetUp, put back in TearDown so later tests see the fake
    // unchanged.
    AgentOpTable saved{};
    Seen seen;

    void SetUp() override {
        // Set before any fake operation can run, since each one writes through g_seen.
        g_seen = &seen;
        saved = fake::Instance().table;
        AgentOpTable& t = fake::Instance().table;
        t.ExecDirect = ExecDirect;
        t.GetInfo = GetInfo;
        t.Fetch = Fetch;
        t.GetErrors = GetErrors;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        fake::Connect(dbc);
        {
            // The connection's flags are set under the handle lock and before the statement is
            // allocated, so every statement here takes the road those flags choose.
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            ConnRec* c = LookupConn(reinterpret_cast<uintptr_t>(dbc));
            // The JDBC agent's road: descriptions sent, execute-direct with rows.
            c->cn_needbind = 1;
            c->cn_hasParamOp = 1;
            c->cn_hasExecute2 = 1;
        }
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        // The statement's release leaves the prepare-time descriptions.
        StmtRec* s = Rec();
        // Done while the statement record still exists, before SQLFreeHandle removes it.
        free(s->prepParamMarks);
        s->prepParamMarks = nullptr;
        s->prepParamCount = 0;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        fake::Instance().table = saved;
        // outRow is freed here; the clones in seen.rows go with Seen's destructor.
        rb_free(&seen.outRow);
        g_seen = nullptr;
    }
    // The lock covers only the lookup; callers go on using the record after it is released.
    StmtRec* Rec() {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        return LookupStmt(reinterpret_cast<uintptr_t>(stmt));
    }
    // As a prepare of a statement with these markers leaves it ("*B" marks a
    // procedure parameter).
    void Prepared(int markers, const char* mark = "") {
        StmtRec* s = Rec();
        free(s->prepParamMarks);
        // At least one byte is allocated, so zero markers still leave a non-null array.
        s->prepParamMarks = static_cast<char*>(calloc(markers > 0 ? markers : 1, 1));
        s->prepParamCount = static_cast<int16_t>(markers);
        // With "*B" every marker gets 'B'; with the default "" each gets '\0'.
        for (int i = 0; i < markers; ++i) s->prepParamMarks[i] = mark[0] == '*' ? mark[1] : '\0';
        s->h.state = 2;
        s->optionFlags |= kStmtPrepared;
    }
    // The first record's SQLSTATE, or "none" when SQLGetDiagRec does not succeed.
    std::string State() {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR msg[512];
        SQLSMALLINT len = 0;
        return SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, msg, sizeof msg, &len))
                   ? reinterpret_cast<char*>(state)
                   : "none";
    }
    const ColumnBuffer& Col(int j) { return seen.rows.back()->columns[j]; }
    // The raw bytes of one element of the last buffer sent, length prefix and terminator included.
    std::string Bytes(int j, int row, size_t n) {
        return std::string(reinterpret_cast<const char*>(rb_element(&Col(j), row)), n);
    }
};

TEST_F(ParamsTest, EachCTypeTakesItsColumnShape) {
    Prepared(7);
    int64_t big = -5;
    SQL_NUMERIC_STRUCT num{};
    num.precision = 5;
    num.scale = 2;
    num.sign = 1;
    // val is little-endian: bytes 0x39, 0x30 make 0x3039 = 12345, and scale 2 turns it into the
    // 123.45 expected in column 2.
    num.val[0] = 0x39;
    num.val[1] = 0x30;  // 123.45
    char hex[] = "0aFf";
    char empty[] = "";
    char escape[] = "{d '2001-02-03'}";
    char plain[] = "2001-02-03";
    SQLLEN nts = SQL_NTS, fixed = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &big, 0, &fixed),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_DECIMAL, 5, 2, &num, 0, &fixed),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 10, 0, hex, 0, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, empty, 0, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, escape, 0, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, escape, 0, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, plain, 0, &nts),
              SQL_SUCCESS);
    // Prepared once more after the seven bindings, so SQLExecute meets the statement in the state
    // Prepared sets.
    Prepared(7);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
    ASSERT_EQ(seen.rows.size(), 1u);
    ASSERT_EQ(seen.rows[0]->columnCount, 7);
    struct Want {
        uint32_t bindType, width;
        std::string bytes;
    };
    // Length-prefixed columns carry a 4-byte count before the bytes: "0aFf" decodes to 0x0a 0xff
    // with prefix 2 and width 4 + 2; the 16-character escape has prefix 0x10 and width 4 + 17, one
    // past its length, just as the empty text has 4 + 1.
    const Want want[] = {
        {BT_CHAR, 32, std::string("-5\0", 3)},
        {BT_CHAR, 180, std::string("123.45\0", 7)},
        {BT_VARBINARY4, 4 + 2, std::string("\x02\0\0\0\x0a\xff", 6)},
        {BT_VARCHAR4, 4 + 1, std::string("\0\0\0\0\0", 5)},                    // text is length-prefixed
        {BT_CHAR, 30, std::string("2001-02-03\0", 11)},                        // an escape for a date: parsed
        {BT_VARCHAR4, 4 + 17, std::string("\x10\0\0\0{d '2001-02-03'}", 20)},  // for VARCHAR: as it stands
        {BT_CHAR, 30, std::string("2001-02-03\0", 11)},                        // plain text: copied
    };
    for (int j = 0; j < 7; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(Col(j).bindType, want[j].bindType);
        EXPECT_EQ(Col(j).width, want[j].width);
        EXPECT_EQ(Bytes(j, 0, want[j].bytes.size()), want[j].bytes);
        EXPECT_EQ(Col(j).indicators[0], RB_IND_VALUE);
    }
    // The description keeps SQL_DECIMAL although the value travels as text.
    ASSERT_EQ(seen.descs.size(), 7u);
    EXPECT_EQ(seen.descs[1].sqlType, SQL_DECIMAL);
}

TEST_F(ParamsTest, ArrayRowsIgnoredAndFailingRowsGetTheirStatus) {
    // Column-wise arrays of 6 rows: row 1 is ignored, the value 13 fails
    // below, "zz" is no hexadecimal text.
    int32_t ids[6] = {10, 11, 13, 14, 15, 16};
    SQLLEN idLen[6] = {};
    char bin[6][4] = {"01", "02", "03", "zz", "05", "06"};
    SQLLEN binLen[6] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NULL_DATA};
    // The zeros are SQL_PARAM_PROCEED.
    SQLUSMALLINT ops[6] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, 0, 0, 0, 0};
    // Filled with 9 beforehand, so a row the driver leaves unset would show.
    SQLUSMALLINT status[6] = {9, 9, 9, 9, 9, 9};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 4, 0, bin, 4, binLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(stmt, 6, &processed), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    Prepared(2);
    seen.failValue = 13;
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << State();
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);  // 13 failed below
    EXPECT_EQ(status[3], SQL_PARAM_ERROR);  // "zz" never left the driver
    EXPECT_EQ(status[4], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[5], SQL_PARAM_SUCCESS);
    // Rows 0, 2, 3, 4 and 5 are processed; the ignored row 1 is not, so 6 - 1 = 5.
    EXPECT_EQ(processed, 5u);
    // The rows before "zz" go first (rows 0 and 2, where 13 fails), "zz"
    // fails alone, then rows 4 and 5 go; no row is sent twice.
    ASSERT_EQ(seen.rows.size(), 2u);
    EXPECT_EQ(seen.rows[0]->rowCount, 2);
    EXPECT_EQ(seen.rows[1]->rowCount, 2);
    // Index 1 of the second buffer is original row 5, whose binLen is SQL_NULL_DATA.
    EXPECT_EQ(seen.rows[1]->columns[1].indicators[1], RB_IND_NULL);
    // The hex column is sized from the longest text: 4 + ceil(2 / 2).
    EXPECT_EQ(seen.rows[0]->columns[1].width, 5u);
    // Records go by row: the failure of 13 (row 3) before that of "zz" (row 4).
    EXPECT_EQ(State(), "22003");
}

TEST_F(ParamsTest, OutputValuesComeBackThroughTheConversions) {
    int32_t in = 8, inout = 21;
    char out[8] = "xxxxxxx";
    SQLLEN inLen = 0, outLen = 0, inoutLen = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inLen),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, out, sizeof out, &outLen),
        SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &inout, 0,
                               &inoutLen),
              SQL_SUCCESS);
    Prepared(3, "*B");
    // The agent's output row: its own copy of the parameter row, outputs read back.
    RowBuffer& o = seen.outRow;
    ASSERT_EQ(rb_init(&o, 3), Status::Ok);
    o.columns[0] = ColumnBuffer{BT_LONG, 4, nullptr, nullptr};
    // Width 24 leaves room for the 4-byte prefix and the 20 characters of parameter 2's column
    // size.
    o.columns[1] = ColumnBuffer{BT_VARCHAR4, 24, nullptr, nullptr};
    o.columns[2] = ColumnBuffer{BT_LONG, 4, nullptr, nullptr};
    o.columnCount = 3;
    ASSERT_EQ(rb_alloc_rows(&o, 1), Status::Ok);
    o.rowCount = 1;
    // The prefix 10 is the length of "got 8 long".
    const uint32_t n = 10;
    memcpy(rb_element(&o.columns[1], 0), &n, 4);
    memcpy(rb_element(&o.columns[1], 0) + 4, "got 8 long", 10);
    const int32_t doubled = 42;
    memcpy(rb_element(&o.columns[2], 0), &doubled, 4);
    o.columns[1].indicators[0] = o.columns[2].indicators[0] = RB_IND_VALUE;
    // Truncation gives the info: 10 characters into an 8-byte buffer keep 7 plus the terminator
    // ("got 8 l"), with 01004 and outLen still 10.
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << State();
    EXPECT_EQ(State(), "01004");
    EXPECT_STREQ(out, "got 8 l");
    EXPECT_EQ(outLen, 10);
    // The input/output value is read back from column 2 of the agent's row.
    EXPECT_EQ(inout, 42);
    EXPECT_EQ(in, 8);
    // The row sent: the output column shaped to receive a value, sent NULL.
    ASSERT_EQ(seen.rows.size(), 1u);
    EXPECT_EQ(Col(1).bindType, static_cast<uint32_t>(BT_VARCHAR4));
    EXPECT_GE(Col(1).width, 4u + 80u);
    EXPECT_EQ(Col(1).indicators[0], RB_IND_NULL);
    EXPECT_EQ(seen.descs[1].direction, SQL_PARAM_OUTPUT);
    EXPECT_EQ(seen.descs[0].direction, SQL_PARAM_INPUT);  // "*B" follows the binding
}

TEST_F(ParamsTest, DataAtExecutionCollectsPiecesRowByRow) {
    // Two rows, two parameters at execution each.
    char tokenA[2][4] = {"a0", "a1"};
    char tokenB[2][4] = {"b0", "b1"};
    SQLLEN lenA[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLLEN lenB[2] = {SQL_LEN_DATA_AT_EXEC(0), SQL_NULL_DATA};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, tokenA, 4, lenA),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 10, 0, tokenB, 4, lenB),
              SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(stmt, 2, &processed), SQL_SUCCESS);
    Prepared(2);
    // Execution stops at the first value asked for; nothing reaches the agent until the last
    // piece, so a single buffer holds both rows.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    // Before the first SQLParamData no value is asked for yet (S8).
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    // The token is the address of the row's element: tokenA[1] lies 4 bytes further on, the bound
    // buffer length.
    EXPECT_EQ(token, tokenA[0]);
    // processed counts the row whose value is being asked for.
    EXPECT_EQ(processed, 1u);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "abc", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "def", SQL_NTS), SQL_SUCCESS);
    // A piece of length 0 adds nothing, so the value stays "abcdef".
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "zzz", 0), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, tokenB[0]);
    // A value asked for takes a piece before the next SQLParamData (S9).
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "", 0), SQL_SUCCESS);  // an empty value
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, tokenA[1]);  // row 1's second value is NULL, not at execution
    EXPECT_EQ(processed, 2u);
    EXPECT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << State();
    ASSERT_EQ(seen.rows.size(), 1u);
    const RowBuffer& b = *seen.rows[0];
    ASSERT_EQ(b.rowCount, 2);
    // The column is sized from the collected value: 6 bytes plus one gives 4 + 7.
    EXPECT_EQ(b.columns[0].width, 4u + 7u);
    EXPECT_EQ(Bytes(0, 0, 11), std::string("\x06\0\0\0abcdef\0", 11));
    EXPECT_EQ(b.columns[0].indicators[1], RB_IND_NULL);
    EXPECT_EQ(b.columns[1].indicators[0], RB_IND_VALUE);
    // Set to 99 first, so the read shows the empty value's length prefix really is zero.
    uint32_t zero = 99;
    memcpy(&zero, rb_element(&b.columns[1], 0), 4);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(b.columns[1].indicators[1], RB_IND_NULL);
    // No sequence any more.
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
}

// Values at execution are asked for row by row and, in a row, parameter by
// parameter, past parameters that cannot ask (no length pointer), NULLs,
// values given in place and ignored rows.
TEST_F(ParamsTest, DataAtExecutionIsAskedForInRowAndParameterOrder) {
    int32_t ids[3] = {1, 2, 3};
    char two[3][4] = {"p20", "p21", "p22"};
    char three[3][4] = {"p30", "p31", "p32"};
    char four[3][4] = {"p40", "p41", "p42"};
    SQLLEN twoLen[3] = {3, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLLEN threeLen[3] = {SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLLEN fourLen[3] = {SQL_NTS, SQL_NULL_DATA, SQL_LEN_DATA_AT_EXEC(2)};
    SQLUSMALLINT ops[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLULEN processed = 0;
    // Parameter 1 has no length pointer, so it is never asked for at execution.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    char(*texts[])[4] = {two, three, four};
    SQLLEN* lengths[] = {twoLen, threeLen, fourLen};
    for (SQLUSMALLINT k = 0; k < 3; ++k)
        ASSERT_EQ(SQLBindParameter(stmt, k + 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts[k], 4,
                                   lengths[k]),
                  SQL_SUCCESS);
    ASSERT_EQ(SQLParamOptions(stmt, 3, &processed), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, ops, 0), SQL_SUCCESS);
    Prepared(4);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    // Row 0 asks only for parameter 3 (2 is given with length 3, 4 with SQL_NTS); row 1 is
    // ignored; row 2 asks for 2, 3 and 4 in turn.
    const SQLPOINTER expected[] = {three[0], two[2], three[2], four[2]};
    for (SQLPOINTER want : expected) {
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << State();
        EXPECT_EQ(token, want);
        EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "v", 1), SQL_SUCCESS);
    }
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << State();
}

// A refused piece ends the exchange, as SQLCancel would: the statement did
// not run, and no value of it is sent. A NULL after a piece is refused as
// the Driver Manager refuses it (HY011) and the value goes on.
TEST_F(ParamsTest, ARefusedPieceEndsTheExchange) {
    char token1[4] = "a0";
    SQLLEN len = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token1, 4, &len),
              SQL_SUCCESS);
    const struct {
        SQLPOINTER first;
        SQLLEN firstLength;
        SQLPOINTER second;
        SQLLEN secondLength;
        const char* state;
        bool ends;
    } cases[] = {{(SQLPOINTER) "abc", SQL_NTS, (SQLPOINTER) "bad", -7, "HY090", true},
                 {nullptr, SQL_NULL_DATA, (SQLPOINTER) "q", 1, "HY020", true},
                 {(SQLPOINTER) "q", 1, nullptr, SQL_NULL_DATA, "HY011", false}};
    // Each case prepares and executes anew; in the third the exchange goes on past the refused
    // NULL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Prepared(1);
        // Buffers sent so far: a case that ends must add none, one that goes on exactly one.
        const size_t before = seen.rows.size();
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        EXPECT_EQ(SQLPutData(stmt, c.first, c.firstLength), SQL_SUCCESS);
        EXPECT_EQ(SQLPutData(stmt, c.second, c.secondLength), SQL_ERROR);
        EXPECT_EQ(State(), c.state);
        if (c.ends) {
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
            EXPECT_EQ(State(), "HY010");
            EXPECT_EQ(seen.rows.size(), before);
        } else {
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << State();
            EXPECT_EQ(seen.rows.size(), before + 1);
        }
    }
}

TEST_F(ParamsTest, BindingsAreCheckedAgainstTheMarkers) {
    int32_t v = 1;
    SQLLEN len = 0, five = 5;
    struct Case {
        int bound;      // parameters 1..bound bound with values (extra ones ignored)
        bool nullData;  // parameter 1 without a value behind a length
        const char* state;
    };
    // With two markers, one binding is too few (07002) and a third is ignored; a parameter with
    // neither value pointer behind a length of 5 counts as unbound.
    const Case cases[] = {{1, false, "07002"}, {3, false, "00000"}, {2, true, "07002"}, {2, false, "00000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        // Clears the previous case's bindings, so a case with fewer bindings leaves the rest
        // unbound.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        for (int i = 1; i <= c.bound; ++i)
            ASSERT_EQ(SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i), SQL_PARAM_INPUT, SQL_C_SLONG,
                                       SQL_INTEGER, 0, 0, (i == 1 && c.nullData) ? nullptr : &v, 0,
                                       (i == 1 && c.nullData) ? &five : &len),
                      SQL_SUCCESS);
        Prepared(2);
        const size_t before = seen.rows.size();
        SQLRETURN rc = SQLExecute(stmt);
        if (std::string(c.state) == "00000") {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(seen.rows.size(), before + 1);
        } else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(), c.state);
            EXPECT_EQ(seen.rows.size(), before);  // nothing reached the agent
        }
    }
    // SQLSetParam takes no NUMERIC; SQLBindParameter needs a value or an indicator.
    SQL_NUMERIC_STRUCT num{};
    EXPECT_EQ(SQLSetParam(stmt, 1, SQL_C_NUMERIC, SQL_DECIMAL, 5, 0, &num, &len), SQL_ERROR);
    EXPECT_EQ(State(), "07006");
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0, nullptr),
              SQL_ERROR);
    EXPECT_EQ(State(), "HY009");
    EXPECT_EQ(SQLBindParameter(stmt, 1025, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &len),
              SQL_ERROR);
    EXPECT_EQ(State(), "07009");
}

// The agent road: the agent asks for each value and takes every piece at once.
int g_asks = 0;
// Each piece the agent received, as "bindType:isNull:bytes".
std::vector<std::string> g_pieces;

// Checks that the row marks parameter 1 as data at execution and parameter 2 as holding a value,
// lets ExecDirect record and delete the buffer, and asks for data whatever ExecDirect returned.
Status AskingExecDirect(AgentHandle h, const char* sql, RowBuffer* params, int16_t count,
                        const ParamDesc* descs) {
    if (params != nullptr) {
        EXPECT_EQ(params->columns[0].indicators[0], RB_IND_DATA_AT_EXEC);
        EXPECT_EQ(params->columns[1].indicators[0], RB_IND_VALUE);
    }
    (void)ExecDirect(h, sql, params, count, descs);
    return Status::AgentNeedsData;
}

// Always names parameter 0 of row 0; g_asks makes only the first call ask for data, and every
// later call answers Ok.
Status AgentParamData(AgentHandle, int32_t* index, int32_t* row, uint16_t**, void**) {
    *index = 0;
    *row = 0;
    return g_asks++ == 0 ? Status::AgentNeedsData : Status::Ok;
}

// Exactly n bytes are read, so a piece's terminator never enters the record.
Status AgentPutData(AgentHandle, uint32_t bindType, int16_t isNull, const void* data, uint32_t n) {
    g_pieces.push_back(std::to_string(bindType) + ":" + std::to_string(isNull) + ":" +
                       std::string(static_cast<const char*>(data), n));
    return Status::Ok;
}

TEST_F(ParamsTest, AgentRoadHandsEachPieceToTheAgent) {
    {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        // Set under the lock before the statement executes, so this execute takes the agent road.
        LookupConn(reinterpret_cast<uintptr_t>(dbc))->cn_hasV2DAE = 1;
    }
    AgentOpTable& t = fake::Instance().table;
    t.ExecDirect = AskingExecDirect;
    t.ParamData = AgentParamData;
    t.PutData = AgentPutData;
    g_asks = 0;
    g_pieces.clear();
    char token[4] = "tok";
    int64_t big = -5;
    SQLLEN atExec = SQL_DATA_AT_EXEC, fixed = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token, 0, &atExec),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &big, 0, &fixed),
              SQL_SUCCESS);
    Prepared(2);
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << State();
    SQLPOINTER got = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &got), SQL_NEED_DATA);
    EXPECT_EQ(got, token);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "ab", SQL_NTS), SQL_SUCCESS);
    // Length 1 sends only "c", and it reaches AgentPutData as a piece of its own, not joined to
    // "ab".
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "cd", 1), SQL_SUCCESS);
    // Refused before the agent, so g_pieces keeps just two entries.
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "x", SQL_DEFAULT_PARAM), SQL_ERROR);
    EXPECT_EQ(State(), "HYC00");
    // The fake's second ask answers Ok, which ends the exchange with SQL_SUCCESS.
    ASSERT_EQ(SQLParamData(stmt, &got), SQL_SUCCESS) << State();
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"1:0:ab", "1:0:c"}));
    // With the exchange over, another SQLParamData is out of sequence.
    EXPECT_EQ(SQLParamData(stmt, &got), SQL_ERROR);
}

}  // namespace
