// SQLSetPos through the front end with the fake agent as the layer below:
// the row buffer handed down (types, widths, values, ignored rows and
// columns), the row statuses written back, the checks before anything is
// sent; and the row-version digests and their hexadecimal text.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/fake_agent.h"
#include "odbc/dispatch.h"
#include "odbc/records.h"
#include "odbc/setpos.h"
#include "odbc/stmt_storage.h"
#include "scrs/rvc.h"
#include "util/coldesc.h"
#include "util/rowbuf.h"

namespace {

// What the fake set-position slot saw and how it answers.
struct Seen {
    RowBuffer* rows = nullptr;
    std::vector<uint16_t> columns;
    int64_t row = 0;
    uint16_t op = 0;
    int calls = 0;
    Status answer = Status::Ok;
    std::vector<int16_t> statuses;  // handed back
    ~Seen() { rb_delete(&rows); }
};
Seen* g_seen = nullptr;

Status SetPos(AgentHandle, int64_t row, uint16_t op, uint16_t, int16_t** statuses, int32_t* done,
              RowBuffer* rows, uint16_t* columns, uint16_t count) {
    ++g_seen->calls;
    g_seen->row = row;
    g_seen->op = op;
    rb_delete(&g_seen->rows);
    g_seen->rows = rows;  // the JDBC registration hands them over
    g_seen->columns.assign(columns, columns + (columns != nullptr ? count : 0));
    free(columns);
    if (!g_seen->statuses.empty()) {
        *statuses = static_cast<int16_t*>(malloc(g_seen->statuses.size() * sizeof(int16_t)));
        memcpy(*statuses, g_seen->statuses.data(), g_seen->statuses.size() * sizeof(int16_t));
        *done = static_cast<int32_t>(g_seen->statuses.size());
    }
    return g_seen->answer;
}

Status GetErrors(AgentHandle, AgentErrors* out) {
    *out = AgentErrors{};
    return Status::Ok;
}

std::string Text(const RowBuffer* b, int c, int r) {
    const ColumnBuffer& col = b->columns[c];
    return std::string(reinterpret_cast<const char*>(rb_element(&col, r)), col.width - 1);
}

constexpr int kRows = 3;

struct SetPosTest : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    StmtRec* s = nullptr;
    AgentOpTable saved{};
    Seen seen;
    // Three result columns: ID (writable), NAME (writable), STAMP (read-only).
    SQLBIGINT ids[kRows] = {-5, 7, 9};
    SQLLEN idInd[kRows] = {0, 0, 0};
    char names[kRows][41] = {"abc", "", "seven"};
    SQLLEN nameLen[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLINTEGER stamps[kRows] = {};
    SQLUSMALLINT status[kRows] = {};

    void SetUp() override {
        g_seen = &seen;
        saved = fake::Instance().table;
        fake::Instance().table.SetPos = SetPos;
        fake::Instance().table.GetErrors = GetErrors;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        fake::Connect(dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        {
            std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
            s = LookupStmt(reinterpret_cast<uintptr_t>(stmt));
        }
        s->conn->cn_hasScrlCurs = 1;
        // A keyset cursor on rowset row 1 of an open result.
        s->columns = coldesc_alloc(3);
        s->columnCount = 3;
        const char* colNames[3] = {"ID", "NAME", "STAMP"};
        for (int i = 0; i < 3; ++i) {
            memcpy(s->columns[i].name, colNames[i], strlen(colNames[i]) + 1);
            s->columns[i].sqlType = i == 1 ? SQL_VARCHAR : SQL_INTEGER;
            s->columns[i].flags = i == 2 ? CD_READ_ONLY : CD_WRITABLE;
        }
        ASSERT_EQ(rowset_new(&s->scroll.rowset, kRows), Status::Ok);
        SetUpState();
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids, 0, idInd), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLen), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SLONG, stamps, 0, nullptr), SQL_SUCCESS);
    }
    void TearDown() override {
        s->scroll.rowStatusOut = nullptr;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        fake::Instance().table = saved;
        g_seen = nullptr;
    }
    // An open result on rowset row 1 of a keyset cursor with lock concurrency.
    void SetUpState() {
        s->h.state = 2;
        s->optionFlags |= kStmtCursorOpen;
        s->scroll.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        s->scroll.concurrency = SQL_CONCUR_LOCK;
        s->scroll.rowsetSize = kRows;
        s->scroll.position = 1;
        for (int i = 0; i < kRows; ++i) {
            s->scroll.rowset->rowStatus[i] = SQL_ROW_SUCCESS;
            status[i] = 0;
        }
        s->scroll.rowStatusOut = status;
        seen.calls = 0;
        seen.answer = Status::Ok;
        seen.statuses.clear();
    }
    std::string State() {
        SQLCHAR st[6] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, st, &native, nullptr, 0, &len);
        return reinterpret_cast<char*>(st);
    }
};

// The whole rowset: BIGINT as padded text, character data sized from the
// longest value, the read-only column never sent, the ignored row marked.
TEST_F(SetPosTest, WholeRowsetUpdateBuffer) {
    strcpy(names[1], "a value of exactly forty characters long");
    SQLUSMALLINT operations[kRows] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE};
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
    seen.statuses = {SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_SUCCESS};
    status[2] = 77;
    ASSERT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << State();
    EXPECT_EQ(seen.row, -2);
    EXPECT_EQ(seen.columns, (std::vector<uint16_t>{1, 2}));
    const RowBuffer* b = seen.rows;
    ASSERT_EQ(b->rowCount, kRows);
    EXPECT_EQ(b->columns[0].bindType, BT_CHAR);
    EXPECT_EQ(b->columns[0].width, 32u);
    EXPECT_EQ(Text(b, 0, 0), "-5" + std::string(29, ' '));
    EXPECT_EQ(b->columns[1].width, 41u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rb_element(&b->columns[1], 0))), "abc");
    EXPECT_EQ(b->columns[0].indicators[2], RB_IND_IGNORE);
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    EXPECT_EQ(status[2], 77);  // an ignored row keeps its entry
    EXPECT_EQ(s->scroll.rowset->rowStatus[1], SQL_ROW_UPDATED);
}

// One row: one buffer row from that application row; a column marked
// SQL_COLUMN_IGNORE and a NULL value.
TEST_F(SetPosTest, SingleRowBufferAndIgnoredColumn) {
    nameLen[1] = SQL_COLUMN_IGNORE;
    idInd[1] = SQL_NULL_DATA;
    seen.statuses = {SQL_ROW_UPDATED};
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << State();
    EXPECT_EQ(seen.row, 2);
    EXPECT_EQ(seen.columns, (std::vector<uint16_t>{1}));
    ASSERT_EQ(seen.rows->rowCount, 1);
    EXPECT_EQ(seen.rows->columns[0].indicators[0], RB_IND_NULL);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    EXPECT_EQ(status[0], 0);
}

// What is refused before anything is sent, and how results below read.
TEST_F(SetPosTest, ChecksAndResults) {
    struct Case {
        const char* name;
        SQLSETPOSIROW row;
        SQLUSMALLINT op;
        void (*arrange)(StmtRec*);
        const char* state;
    };
    const Case cases[] = {
        {"row beyond the rowset", kRows + 1, SQL_POSITION, [](StmtRec*) {}, "HY107"},
        {"before the first row", 1, SQL_UPDATE, [](StmtRec* r) { r->scroll.position = 0; }, "24000"},
        {"read-only cursor", 1, SQL_DELETE, [](StmtRec* r) { r->scroll.concurrency = SQL_CONCUR_READ_ONLY; },
         "HY092"},
        {"forward-only cursor", 1, SQL_DELETE, [](StmtRec* r) { r->scroll.cursorType = 0; }, "HY109"},
        {"deleted row", 2, SQL_UPDATE, [](StmtRec* r) { r->scroll.rowset->rowStatus[1] = SQL_ROW_DELETED; },
         "HY109"},
        {"no row", 3, SQL_DELETE, [](StmtRec* r) { r->scroll.rowset->rowStatus[2] = SQL_ROW_NOROW; },
         "HY109"},
        {"no result", 1, SQL_DELETE, [](StmtRec* r) { r->h.state = 1; }, "24000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpState();
        c.arrange(s);
        EXPECT_EQ(SQLSetPos(stmt, c.row, c.op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(seen.calls, 0);
    }
    SetUpState();
    // A write that reaches no row, below leaving no record of its own, is a
    // conflict: a warning (01001), the row marked in error, delete or update.
    seen.answer = Status::NoRowsDone;
    seen.statuses = {SQL_ROW_ERROR};
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01001");
    EXPECT_EQ(status[0], SQL_ROW_ERROR);
    status[0] = 0;
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(status[0], SQL_ROW_ERROR);
    // Fewer rows than asked: a warning with the statuses.
    SetUpState();
    seen.answer = Status::SomeRowsDone;
    seen.statuses = {SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_DELETED};
    EXPECT_EQ(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    EXPECT_EQ(seen.rows->columns[0].bindType, BT_BIT);
}

// A column bound again after a SetPos collected values for it (an empty
// one per row for every bound column), through the statement or through
// another statement sharing its explicitly allocated ARD: the next SetPos
// sends the new buffer, and what was collected for the old binding goes
// with it (the sanitizer run reports a leak otherwise).
TEST_F(SetPosTest, ColumnsBoundAgainAfterASetPosSendTheNewBuffers) {
    char fresh[kRows][41] = {"fresh", "", ""};
    SQLLEN freshLen[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS};
    auto update = [&] {
        SetUpState();
        seen.statuses = {SQL_ROW_UPDATED};
        EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << State();
        return seen.rows != nullptr
                   ? std::string(reinterpret_cast<const char*>(rb_element(&seen.rows->columns[1], 0)))
                   : std::string("<nothing sent>");
    };
    EXPECT_EQ(update(), "abc");
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, fresh, sizeof fresh[0], freshLen), SQL_SUCCESS);
    EXPECT_EQ(update(), "fresh");

    SQLHDESC ard = SQL_NULL_HDESC;
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &ard), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids, 0, idInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLen), SQL_SUCCESS);
    EXPECT_EQ(update(), "abc");
    ASSERT_EQ(SQLBindCol(other, 2, SQL_C_CHAR, fresh, sizeof fresh[0], freshLen), SQL_SUCCESS);
    EXPECT_EQ(update(), "fresh");
    SQLFreeHandle(SQL_HANDLE_STMT, other);
    SQLFreeHandle(SQL_HANDLE_DESC, ard);
}

// The digest takes every value with its indicator and length and leaves out
// long values; the text is upper-case hexadecimal cut to its room.
TEST(RowVersions, DigestAndHex) {
    RowBuffer b{};
    ASSERT_EQ(rb_init(&b, 3), Status::Ok);
    b.columnCount = 3;
    b.columns[0] = {BT_LONG, 4, nullptr, nullptr};
    b.columns[1] = {BT_VARCHAR2, 12, nullptr, nullptr};
    b.columns[2] = {BT_LONGCHAR, sizeof(LongValue), nullptr, nullptr};
    ASSERT_EQ(rb_alloc_rows(&b, 4), Status::Ok);
    b.rowCount = 4;
    auto put = [&](int r, int32_t id, const char* text, const char* longText) {
        for (int c = 0; c < 3; ++c) b.columns[c].indicators[r] = RB_IND_VALUE;
        memcpy(rb_element(&b.columns[0], r), &id, 4);
        if (text == nullptr) {
            b.columns[1].indicators[r] = RB_IND_NULL;
        } else {
            const auto n = static_cast<uint16_t>(strlen(text));
            memcpy(rb_element(&b.columns[1], r), &n, 2);
            memcpy(rb_element(&b.columns[1], r) + 2, text, n);
        }
        LongValue v{static_cast<uint32_t>(strlen(longText)), strdup(longText)};
        memcpy(rb_element(&b.columns[2], r), &v, sizeof v);
    };
    put(0, 1, "", "long one");
    put(1, 1, nullptr, "long one");
    put(2, 1, "", "long two");
    put(3, 2, "", "long one");
    unsigned char d[4][16];
    for (int r = 0; r < 4; ++r) ASSERT_EQ(rvc_Digest(&b, r, d[r]), Status::Ok);
    EXPECT_NE(memcmp(d[0], d[1], 16), 0);  // empty and NULL differ
    EXPECT_EQ(memcmp(d[0], d[2], 16), 0);  // a long value never counts
    EXPECT_NE(memcmp(d[0], d[3], 16), 0);
    rb_free(&b);

    const unsigned char bytes[16] = {0x00, 0xAB, 0x0F, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    char text[33];
    size_t len = 0;
    EXPECT_EQ(rvc_Hex(bytes, 16, text, 33, &len), 32u);
    EXPECT_STREQ(text, "00AB0FF00102030405060708090A0BFF");
    EXPECT_EQ(rvc_Hex(bytes, 16, text, 32, &len), 30u);
    EXPECT_EQ(strlen(text), 30u);
}

}  // namespace
