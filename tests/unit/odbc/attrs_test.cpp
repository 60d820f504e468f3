// Statement and connection attributes and options, and column descriptions,
// driven through the entry points with the fake agent. The agent's set-option
// is a small fake that keeps what it is told and substitutes values the way
// the real one does (cursor fallback, rowset cap, MAXROWS), so that the
// front end's read-back and 01S02 paths run.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/fake_agent.h"
#include "odbc/dispatch.h"
#include "odbc/handles_ops.h"
#include "odbc/stmt_storage.h"
#include "util/coldesc.h"

namespace {

// ---- the fake set-option / get-info ----

struct Options {
    // Keyed by (agent handle, option code); each entry is the last value the fake kept for that
    // handle, so connection and statement handles never share a value even under the same code.
    std::map<std::pair<uint32_t, uint32_t>, int32_t> ints;  // (handle, code) -> value
    // Only one catalog string is held for all handles: the set-option fake overwrites it and the
    // get-info fake reads it back whatever handle asks.
    std::string catalog;
    // Counts every call into the set-option fake, refused and failing ones included, so a test can
    // show that nothing reached the agent by comparing the count before and after.
    int sets = 0;
    // Checked before any code is looked at, so even the catalog code fails on this handle and
    // nothing is stored for it.
    AgentHandle failHandle = 0;  // every set on this handle fails with 15
};
// The fakes are plain functions the op table calls with no context, so their state has to be
// global; SetUp resets it to a fresh Options for each test.
Options g_opt;
// The get-info that was in the fake agent's table before SetUp replaced it; FakeGetInfo forwards
// every key it never stored to it, so untouched codes keep the fake agent's usual answers.
decltype(AgentOpTable::GetInfo) g_savedGetInfo = nullptr;
// Raised only by DescribeFour, not by DescribeNonAscii, so the bookmark test can show that column
// 0 is answered without any describe call.
int g_describeCalls = 0;

// Order of decisions: a failing handle returns General, the catalog code stores a string, and
// every other code is read as a 32-bit integer and checked per code, being refused with
// NotCapable, replaced by a kept value with OptionChanged, or stored as given with Ok.
Status FakeSetInfo(AgentHandle h, uint32_t code, const void* value) {
    ++g_opt.sets;
    if (h == g_opt.failHandle) return Status::General;
    // The value for this code must be a NUL-terminated string; the front end has already cut it to
    // the length the application gave, which is why the catalog test sees "SALES" from "SALESXY"
    // with length 5.
    if (code == 0x2103006D) {
        g_opt.catalog = static_cast<const char*>(value);
        return Status::Ok;
    }
    // Every non-string code is read as exactly four bytes, whatever width the ODBC attribute has
    // at the application side.
    const int32_t v = *static_cast<const int32_t*>(value);
    // Storing the kept value rather than the requested one makes the front end's later read-back
    // see the substitution; the OptionChanged result is what the tests see come out as
    // SQL_SUCCESS_WITH_INFO with 01S02.
    auto substitute = [&](int32_t kept) {
        g_opt.ints[{h, code}] = kept;
        return Status::OptionChanged;
    };
    switch (code) {
        case 0x32030000:
            // NotCapable stores nothing, so whatever was kept before under this code stays.
            if (v == 99) return Status::NotCapable;
            break;  // query timeout the agent cannot take
        case 0x32030001:
            // Only a request for 0 is replaced: asking for 0 leaves 50 kept and returns
            // OptionChanged, which the first test reads back as 50 with 01S02; asking for 20 is
            // stored as 20.
            if (v == 0) return substitute(50);
            break;  // MAXROWS=50
        case 0x32030006:
            // This is the code the first test reads back after asking for a dynamic cursor, and it
            // finds keyset-driven kept.
            if (v == SQL_CURSOR_DYNAMIC) return substitute(SQL_CURSOR_KEYSET_DRIVEN);
            break;
        case 0x32030007:
            if (v == SQL_CONCUR_ROWVER) return substitute(SQL_CONCUR_VALUES);
            break;
        case 0x32030009:
            // For example a request for 500 keeps 100 and reports the change, while 20 or exactly
            // 100 goes through unchanged.
            if (v > 100) return substitute(100);
            break;  // NRSSL off
        case 0x3203041C:
        case 0x3203041E:
            // Both codes are refused whatever the value, which the refused-attributes test sees as
            // HYC00 for 1052.
            return Status::NotCapable;  // 1052, 1054
        case 0x220304B1:
            return Status::NotCapable;  // driver option 1201
        case 0x22030071:
            // Nothing is stored for 99, so the connection test's read-back of 99 with 01S02 comes
            // from the front end's own copy, and the agent's entry for this code stays at the 30
            // set afterwards.
            if (v == 99) return Status::NotCapable;
            break;  // SQL_ATTR_CONNECTION_TIMEOUT: a JDBC driver without a network time-out
        default:
            break;
    }
    // Every code not refused or replaced above lands here with the value as asked.
    g_opt.ints[{h, code}] = v;
    return Status::Ok;
}

// Answers the catalog code from the shared string and every other key from the map; a length
// pointer, when given, gets the length written, not the length held.
Status FakeGetInfo(AgentHandle h, uint32_t code, void* value, int32_t bufLen, int16_t* len) {
    if (code == 0x2101000D) {
        // snprintf cuts the catalog to bufLen-1 characters and always ends it with a NUL when
        // bufLen is positive, so the returned length is the cut length.
        snprintf(static_cast<char*>(value), static_cast<size_t>(bufLen), "%s", g_opt.catalog.c_str());
        if (len) *len = static_cast<int16_t>(strlen(static_cast<char*>(value)));
        return Status::Ok;
    }
    auto it = g_opt.ints.find({h, code});
    // Codes this fake never stored for this handle fall through to the fake agent's original
    // get-info, so defaults such as those set at connect come from there.
    if (it == g_opt.ints.end()) return g_savedGetInfo(h, code, value, bufLen, len);
    *static_cast<int32_t*>(value) = it->second;
    // Integer answers always report four bytes, matching the four-byte read in FakeSetInfo.
    if (len) *len = 4;
    return Status::Ok;
}

// Four result columns: AMOUNT DECIMAL(10,2), NOTE WVARCHAR(20), BODY
// LONGVARCHAR(32700) and TOTAL, a column of a type no table knows.
Status DescribeFour(AgentHandle, int16_t* count, ColumnDesc** cols) {
    // Counted so a test can tell whether the front end asked the agent for a description at all.
    ++g_describeCalls;
    // The array is handed to the caller through cols; the strings put in it below are strdup
    // copies, so they stay valid once spec goes out of scope.
    ColumnDesc* c = coldesc_alloc(4);
    struct Col {
        const char* name;
        int type;
        int size;
        int16_t scale;
        uint32_t flags;
    };
    // Expected values elsewhere rest on this table: NOTE's length 40 is 20 wide characters at two
    // bytes each, TOTAL's unknown type 999 makes its length SQL_NO_TOTAL, and AMOUNT is the only
    // column that refuses nulls.
    const Col spec[] = {{"AMOUNT", SQL_DECIMAL, 10, 2, SQL_NO_NULLS},
                        {"NOTE", SQL_WVARCHAR, 20, 0, SQL_NULLABLE},
                        {"BODY", SQL_LONGVARCHAR, 32700, 0, SQL_NULLABLE},
                        {"TOTAL", 999, 8, 0, SQL_NULLABLE_UNKNOWN}};
    for (int i = 0; i < 4; ++i) {
        // name is filled by strcpy into storage coldesc_alloc provides, while columnName,
        // tableName and owner are separate heap copies.
        strcpy(c[i].name, spec[i].name);
        c[i].columnName = strdup(spec[i].name);
        c[i].tableName = strdup("T1");
        c[i].owner = strdup("APP");
        // Both type fields get the same value, so either one the front end reads gives the spec's
        // type.
        c[i].sqlType = c[i].sqlType16 = static_cast<int16_t>(spec[i].type);
        c[i].columnSize = spec[i].size;
        c[i].scale = spec[i].scale;
        // Display size is always two more than the size: 12 for AMOUNT, 22 for NOTE, 32702 for
        // BODY and 10 for TOTAL.
        c[i].displaySize = spec[i].size + 2;
        c[i].flags = spec[i].flags;
    }
    *count = 4;
    *cols = c;
    return Status::Ok;
}

// Returns the SQLSTATE of diagnostic record 1, or "none" when the handle has no record; the
// six-byte buffer holds the five characters and the NUL.
std::string State(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR msg[512];
    SQLSMALLINT len = 0;
    // Only the first record is read, so tests that check a single state rely on the front end
    // putting its own state first.
    SQLRETURN rc = SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    return rc == SQL_NO_DATA ? "none" : reinterpret_cast<char*>(state);
}

// Integer-valued attributes travel in ODBC's pointer argument, so the value is cast to a pointer
// rather than passed by address.
SQLPOINTER P(intptr_t v) {
    return reinterpret_cast<SQLPOINTER>(v);
}

// A connection bound to the fake agent, capability flags 12 (maximum
// length) and 13 (DTC) on, parameter arrays offered.
struct Attrs : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // Only connected connections are recorded here and freed in TearDown; a test that makes an
    // unconnected one frees it itself.
    std::vector<SQLHDBC> conns;
    // A copy of the fake agent's op table taken before the fakes go in, restored last in TearDown
    // so the SetInfo, GetInfo and DescribeCols swaps do not reach the next test.
    AgentOpTable saved{};

    // SetUp passes this to SQL_ATTR_ODBC_VERSION; Attrs2 overrides it so its tests see the ODBC 2
    // behaviour and SQLSTATEs.
    virtual int Version() const { return SQL_OV_ODBC3; }

    // The fakes are installed before any handle is allocated, so every set made while connecting
    // goes through FakeSetInfo and is kept in g_opt.
    void SetUp() override {
        saved = fake::Instance().table;
        g_savedGetInfo = saved.GetInfo;
        g_opt = Options{};
        g_describeCalls = 0;
        fake::Instance().table.SetInfo = FakeSetInfo;
        fake::Instance().table.GetInfo = FakeGetInfo;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The environment's version must be set before a connection is allocated on it, which
        // NewConnection does next.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, P(Version()), 0), SQL_SUCCESS);
        dbc = NewConnection(true);
        stmt = NewStatement();
    }
    // Handles are freed statement first, then connections, then the environment, and the op table
    // is restored only afterwards so the frees still run against the fakes.
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        for (SQLHDBC h : conns) SQLFreeHandle(SQL_HANDLE_DBC, h);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        fake::Instance().table = saved;
    }
    // With connected set, the handle is connected through the fake agent and then given capability
    // flags and the parameter-operation flag; without it the handle never reaches the agent.
    SQLHDBC NewConnection(bool connected) {
        SQLHDBC h = SQL_NULL_HDBC;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &h), SQL_SUCCESS);
        if (connected) conns.push_back(h);
        if (connected) {
            fake::Connect(h);
            ConnRec* c = RecC(h);
            // Written after fake::Connect so these bits are the ones in force whatever the connect
            // left; tests clear the field later to show behaviour without a capability.
            c->capFlags9to14 = 0x1000 | 0x2000 | 0x400;
            c->cn_hasParamOp = 1;
        }
        return h;
    }
    // With no connection given the statement is made on the fixture's dbc.
    SQLHSTMT NewStatement(SQLHDBC on = SQL_NULL_HDBC) {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, on ? on : dbc, &s), SQL_SUCCESS);
        return s;
    }
    // The handle lock is held only for the lookup; the record pointer is used afterwards without
    // it.
    static ConnRec* RecC(SQLHDBC h) {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        return LookupConn(reinterpret_cast<uintptr_t>(h));
    }
    static StmtRec* RecS(SQLHSTMT h) {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        return LookupStmt(reinterpret_cast<uintptr_t>(h));
    }
    // Turns a descriptor record back into the handle value an application would pass, taken from
    // its h.handle field.
    static SQLHDESC Handle(const DescRec* d) {
        return reinterpret_cast<SQLHDESC>(static_cast<uintptr_t>(d->h.handle));
    }
    // A statement with a described result, as a prepare leaves it.
    void Prepared(SQLHSTMT s) {
        // Column queries now get DescribeFour's four columns; the record's state and prepared flag
        // are set by hand, so the agent is never asked to prepare anything.
        fake::Instance().table.DescribeCols = DescribeFour;
        StmtRec* r = RecS(s);
        r->h.state = 2;
        r->optionFlags |= kStmtPrepared;
    }
    // 0xDEAD is a sentinel, so a successful call that wrote nothing is caught by the caller's
    // comparison; the attribute number goes into any failure message.
    SQLULEN GetAttr(SQLHSTMT s, SQLINTEGER attr) {
        SQLULEN v = 0xDEAD;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(s, attr, &v, 0, nullptr))) << attr;
        return v;
    }
    // Uses the map's operator[], so a code the agent never kept reads as 0 and leaves a zero entry
    // behind.
    int32_t AgentValue(SQLHSTMT s, uint32_t code) { return g_opt.ints[{RecS(s)->agentStmt, code}]; }
};

// An ODBC 2 environment, in which the front end reports the S1xxx forms such as S1000, S1011,
// S1024 and S1092.
struct Attrs2 : Attrs {
    int Version() const override { return SQL_OV_ODBC2; }
};

// ---- statement attributes: (attribute, value) -> (result, read-back, SQLSTATE) ----

TEST_F(Attrs, StatementAttributesSetReadBackAndSubstitutions) {
    struct Case {
        SQLINTEGER attr;
        intptr_t value;
        SQLRETURN rc;
        SQLULEN readBack;
        const char* state;
    };
    // The cases run in order on one statement, and a refused set leaves the previous value: query
    // timeout 99 reads back the 0 left by -5, and cursor type 9 reads back the keyset-driven value
    // from the case before it.
    const Case cases[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, 30, "none"},
        {SQL_ATTR_QUERY_TIMEOUT, -5, SQL_SUCCESS, 0, "none"},
        {SQL_ATTR_QUERY_TIMEOUT, 99, SQL_SUCCESS_WITH_INFO, 0, "01S02"},  // the agent cannot take it
        {SQL_ATTR_MAX_ROWS, 20, SQL_SUCCESS, 20, "none"},
        {SQL_ATTR_MAX_ROWS, 0, SQL_SUCCESS_WITH_INFO, 50, "01S02"},  // the connection's MAXROWS
        {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, 8192, "01S02"},
        {SQL_ATTR_MAX_LENGTH, 10000, SQL_SUCCESS, 10000, "none"},
        {SQL_ATTR_NOSCAN, 7, SQL_SUCCESS, 1, "none"},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, SQL_CURSOR_STATIC, "none"},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, SQL_CURSOR_KEYSET_DRIVEN, "01S02"},
        {SQL_ATTR_CURSOR_TYPE, 9, SQL_ERROR, SQL_CURSOR_KEYSET_DRIVEN, "HY024"},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, SQL_SUCCESS_WITH_INFO, SQL_CONCUR_VALUES, "01S02"},
        {SQL_ATTR_CONCURRENCY, 0, SQL_ERROR, SQL_CONCUR_VALUES, "HY024"},
        {SQL_ATTR_KEYSET_SIZE, 40, SQL_SUCCESS, 40, "none"},
        {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, 20, "none"},
        {SQL_ATTR_ROW_ARRAY_SIZE, 500, SQL_SUCCESS_WITH_INFO, 100, "01S02"},
        {SQL_ROWSET_SIZE, 0, SQL_SUCCESS, 1, "none"},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS, SQL_UB_VARIABLE, "none"},
        {SQL_ATTR_USE_BOOKMARKS, 3, SQL_ERROR, SQL_UB_VARIABLE, "HY024"},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, SQL_RD_OFF, "none"},
        {SQL_ATTR_ASYNC_ENABLE, 1, SQL_SUCCESS, 1, "none"},
        {SQL_ATTR_ENABLE_AUTO_IPD, 1, SQL_SUCCESS_WITH_INFO, 0, "01S02"},
    };
    // Each row runs a set, then the diagnostic check, then a read-back of the same attribute.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << c.attr << " value " << c.value);
        EXPECT_EQ(SQLSetStmtAttr(stmt, c.attr, P(c.value), 0), c.rc);
        // A success must leave no record, so a state left by the previous case is also caught
        // here.
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), c.state);
        SQLULEN v = 0xDEAD;
        // The read-back must succeed even when the set before it failed.
        EXPECT_EQ(SQLGetStmtAttr(stmt, c.attr, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, c.readBack);
    }
    // The substituted value is what the agent kept.
    EXPECT_EQ(AgentValue(stmt, 0x32030006), SQL_CURSOR_KEYSET_DRIVEN);
}

TEST_F(Attrs, StatementAttributesRefused) {
    struct Case {
        SQLINTEGER attr;
        intptr_t value;
        const char* state;
    };
    // Unknown attribute numbers give HY092, attributes the driver or agent cannot take give HYC00,
    // and values out of range or not a descriptor give HY024.
    const Case cases[] = {
        {13, 0, "HY092"},
        {9999, 0, "HY092"},
        {SQL_ATTR_METADATA_ID, 1, "HYC00"},
        {1052, 1, "HYC00"},  // the agent does not take the driver's cursor values 1052 / 1054
        {SQL_ATTR_CURSOR_SENSITIVITY, 7, "HY024"},
        {SQL_ATTR_CURSOR_SCROLLABLE, 5, "HY024"},
        {SQL_ATTR_APP_ROW_DESC, 0x7777, "HY024"},  // not a descriptor handle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetStmtAttr(stmt, c.attr, P(c.value), 0), SQL_ERROR) << c.attr;
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), c.state) << c.attr;
    }
    SQLULEN v = 0;
    // Reading an unknown attribute is refused with the same HY092 as setting one.
    EXPECT_EQ(SQLGetStmtAttr(stmt, 9999, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY092");
}

TEST_F(Attrs, CursorScrollableAndSensitivityChooseTypeAndConcurrency) {
    // A fresh statement starts non-scrollable and insensitive; the steps below run in order and
    // each starts from the cursor type left by the one before.
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE), SQL_NONSCROLLABLE);
    // Asking only for scrollability makes the statement keyset-driven, which is then read back
    // through the cursor type.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, P(SQL_SCROLLABLE), 0), SQL_SUCCESS);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_KEYSET_DRIVEN);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE), SQL_SCROLLABLE);

    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY), SQL_INSENSITIVE);
    // Sensitive picks values concurrency, while insensitive below picks read-only concurrency and
    // a static cursor.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, P(SQL_SENSITIVE), 0), SQL_SUCCESS);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CONCURRENCY), SQL_CONCUR_VALUES);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY), SQL_SENSITIVE);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, P(SQL_INSENSITIVE), 0), SQL_SUCCESS);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);

    // Going back to non-scrollable returns the cursor to forward-only.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, P(SQL_NONSCROLLABLE), 0), SQL_SUCCESS);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
}

TEST_F(Attrs, MaxLengthWithAnOpenCursorIsRefusedNow) {
    // A count (no result columns) is no cursor: the limit may change.
    RecS(stmt)->optionFlags |= kStmtCursorOpen;
    // The cursor flag is set without a prepared result, so with no result columns the limit still
    // changes.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(10000), 0), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt);
    Prepared(stmt);
    // Once the statement has described columns, the same flag makes the change refused with HY011.
    RecS(stmt)->optionFlags |= kStmtCursorOpen;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(100), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY011");
    // The flag is cleared so the next refusal comes only from the missing capability.
    RecS(stmt)->optionFlags &= ~kStmtCursorOpen;
    // Without the agent's capability any limit becomes none.
    RecC(dbc)->capFlags9to14 = 0;
    // With no capability bits the request of 100 is turned into 0, no limit, and reported with
    // 01S02.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, P(100), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(GetAttr(stmt, SQL_ATTR_MAX_LENGTH), 0u);
}

// The array and binding attributes live in the descriptors: both routes meet.
TEST_F(Attrs, ArrayAndBindingAttributesAreDescriptorHeaderFields) {
    // Every statement attribute below is expected to read and write the same header field of the
    // descriptor given beside it, so a change through either route shows on the other.
    StmtRec* r = RecS(stmt);
    SQLUSMALLINT statuses[4];
    SQLULEN fetched = 0, processed = 0;
    SQLLEN offset = 0;
    struct Case {
        SQLINTEGER attr;
        DescRec* desc;
        SQLSMALLINT field;
        intptr_t value;
    };
    // Pointer values are the addresses of locals in this test, so each field can be compared with
    // exactly the address set.
    const Case cases[] = {
        {SQL_ATTR_ROW_BIND_TYPE, StmtArd(r), SQL_DESC_BIND_TYPE, 64},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, StmtArd(r), SQL_DESC_BIND_OFFSET_PTR,
         reinterpret_cast<intptr_t>(&offset)},
        {SQL_ATTR_ROW_OPERATION_PTR, StmtArd(r), SQL_DESC_ARRAY_STATUS_PTR,
         reinterpret_cast<intptr_t>(statuses)},
        {SQL_ATTR_ROW_ARRAY_SIZE, StmtArd(r), SQL_DESC_ARRAY_SIZE, 7},
        {SQL_ATTR_ROW_STATUS_PTR, StmtImplicitDesc(r, DK_IRD), SQL_DESC_ARRAY_STATUS_PTR,
         reinterpret_cast<intptr_t>(statuses)},
        {SQL_ATTR_ROWS_FETCHED_PTR, StmtImplicitDesc(r, DK_IRD), SQL_DESC_ROWS_PROCESSED_PTR,
         reinterpret_cast<intptr_t>(&fetched)},
        {SQL_ATTR_PARAM_BIND_TYPE, StmtApd(r), SQL_DESC_BIND_TYPE, 32},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, StmtApd(r), SQL_DESC_BIND_OFFSET_PTR,
         reinterpret_cast<intptr_t>(&offset)},
        {SQL_ATTR_PARAM_OPERATION_PTR, StmtApd(r), SQL_DESC_ARRAY_STATUS_PTR,
         reinterpret_cast<intptr_t>(statuses)},
        {SQL_ATTR_PARAMSET_SIZE, StmtApd(r), SQL_DESC_ARRAY_SIZE, 5},
        {SQL_ATTR_PARAM_STATUS_PTR, StmtImplicitDesc(r, DK_IPD), SQL_DESC_ARRAY_STATUS_PTR,
         reinterpret_cast<intptr_t>(statuses)},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, StmtImplicitDesc(r, DK_IPD), SQL_DESC_ROWS_PROCESSED_PTR,
         reinterpret_cast<intptr_t>(&processed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << c.attr);
        // Taken before the set, so a descriptor replaced by the set would still show here as the
        // old one.
        SQLHDESC d = Handle(c.desc);
        ASSERT_EQ(SQLSetStmtAttr(stmt, c.attr, P(c.value), 0), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt);
        intptr_t field = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDescField(d, 0, c.field, &field, SQL_IS_POINTER, nullptr)));
        // The bind type is an integer field read through an intptr_t, so only its low 32 bits are
        // compared with the value.
        if (c.field == SQL_DESC_BIND_TYPE) field = static_cast<SQLINTEGER>(field);
        EXPECT_EQ(field, c.value);
        EXPECT_EQ(static_cast<intptr_t>(GetAttr(stmt, c.attr)), c.value);
        // A NULL pointer clears it; the other way round the descriptor sets the attribute.
        if (c.field != SQL_DESC_BIND_TYPE && c.field != SQL_DESC_ARRAY_SIZE) {
            // Only pointer-valued fields are tried here: a null pointer must read back as 0, and
            // then setting the descriptor field directly must show through the attribute.
            ASSERT_EQ(SQLSetStmtAttr(stmt, c.attr, nullptr, 0), SQL_SUCCESS);
            EXPECT_EQ(GetAttr(stmt, c.attr), 0u);
            ASSERT_EQ(SQLSetDescField(d, 0, c.field, P(c.value), 0), SQL_SUCCESS);
            EXPECT_EQ(static_cast<intptr_t>(GetAttr(stmt, c.attr)), c.value);
        }
    }
    // The statement record mirrors some of the fields: the rows-fetched and params-processed
    // pointers, the rowset size of 7 from the row array size, and the paramset size of 5.
    EXPECT_EQ(r->rowsFetchedPtr, &fetched);
    EXPECT_EQ(r->paramsProcessed, &processed);
    EXPECT_EQ(r->scroll.rowsetSize, 7);
    EXPECT_EQ(AgentValue(stmt, 0x32030009), 7);  // the rowset size went down to the agent
    EXPECT_EQ(r->paramsetSize, 5u);
}

TEST_F(Attrs, DescriptorHandleAttributes) {
    StmtRec* r = RecS(stmt);
    SQLHDESC explicitArd = SQL_NULL_HDESC;
    // An explicit descriptor on the same connection as the statement, the one kind the row
    // descriptor attribute accepts here.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicitArd), SQL_SUCCESS);
    SQLHDESC got = SQL_NULL_HDESC;
    SQLINTEGER len = 0;
    // The implementation row descriptor comes back as a pointer-typed value: its handle and
    // SQL_IS_POINTER as the length.
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &got, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(got, Handle(r->ird));
    EXPECT_EQ(len, SQL_IS_POINTER);

    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, explicitArd, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, explicitArd);
    // NULL goes back to the statement's own implicit ARD.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    // A null handle returns the statement to its implicit ARD rather than leaving no descriptor.
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, Handle(r->implicitArd));

    // Another statement's implicit ARD; an explicit descriptor of another connection.
    SQLHSTMT other = NewStatement();
    // An implicit descriptor belonging to another statement is refused with HY017, reported both
    // on the statement and on that descriptor's own handle.
    SQLHDESC foreignImplicit = Handle(StmtImplicitDesc(RecS(other), DK_ARD));
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, foreignImplicit, 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY017");
    EXPECT_EQ(State(SQL_HANDLE_DESC, foreignImplicit), "HY017");
    // A second connected connection is recorded in conns, so TearDown frees it and its descriptor.
    SQLHDBC dbc2 = NewConnection(true);
    SQLHDESC foreignExplicit = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreignExplicit), SQL_SUCCESS);
    // An explicit descriptor from another connection is refused with HY024 instead.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, foreignExplicit, 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY024");
    // After the refusal the statement keeps its implicit APD.
    EXPECT_EQ(r->apd, r->implicitApd);
}

// ---- ODBC 2 options ----

TEST_F(Attrs2, StatementOptionsAtTheirOdbc2Widths) {
    // The negative timeout passes through the unsigned ODBC 2 argument and is kept as 0, which the
    // read-back below shows.
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(-5)), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_KEYSET_SIZE, 30), SQL_SUCCESS);
    // 32-bit options leave the rest of a 64-bit buffer alone; sizes fill it.
    SQLULEN v = ~SQLULEN{0};
    // The buffer is all ones first: the query timeout writes only its low 32 bits, while the
    // rowset size fills the whole value.
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_QUERY_TIMEOUT, &v), SQL_SUCCESS);
    EXPECT_EQ(static_cast<SQLUINTEGER>(v), 0u);
    EXPECT_EQ(v >> 32, 0xFFFFFFFFu);
    v = ~SQLULEN{0};
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_ROWSET_SIZE, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_KEYSET_SIZE, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 30u);
    // A null output pointer for the query timeout is accepted and still succeeds.
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_QUERY_TIMEOUT, nullptr), SQL_SUCCESS);

    // Bookmark and row number need an open result.
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_GET_BOOKMARK, &v), SQL_ERROR);
    // With no open cursor a bookmark is refused with 24000; with the cursor flag set it is refused
    // with S1011 instead.
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "24000");
    RecS(stmt)->optionFlags |= kStmtCursorOpen;
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_GET_BOOKMARK, &v), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "S1011");
    // The row number reported is the statement record's fetchedRows count, 3 here.
    RecS(stmt)->fetchedRows = 3;
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_ROW_NUMBER, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 3u);
    // Option 14 is unknown, which ODBC 2 reports as S1092.
    EXPECT_EQ(SQLSetStmtOption(stmt, 14, 1), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "S1092");
}

TEST_F(Attrs2, ConnectionStatementOptionsReachEveryStatementAndTheWorstIsReturned) {
    SQLHSTMT second = NewStatement();
    // Set once on the connection, the value reaches each existing statement and is also inherited
    // by the statement made afterwards.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_QUERY_TIMEOUT, 5), SQL_SUCCESS);
    SQLULEN v = 0;
    for (SQLHSTMT s : {stmt, second}) {
        EXPECT_EQ(SQLGetStmtOption(s, SQL_QUERY_TIMEOUT, &v), SQL_SUCCESS);
        EXPECT_EQ(static_cast<SQLUINTEGER>(v), 5u);
    }
    SQLHSTMT later = NewStatement();
    EXPECT_EQ(SQLGetStmtOption(later, SQL_QUERY_TIMEOUT, &v), SQL_SUCCESS);
    EXPECT_EQ(static_cast<SQLUINTEGER>(v), 5u);

    // One statement's agent fails: the error comes back, and the others still got the value.
    g_opt.failHandle = RecS(second)->agentStmt;
    // Only the second statement's agent fails: the connection call returns the error with S1000,
    // yet the other statements still get the value.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_NOSCAN, 1), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "S1000");
    EXPECT_EQ(RecS(stmt)->noScan, 1);
    EXPECT_EQ(RecS(later)->noScan, 1);
    // Reset so the following sets reach every statement again.
    g_opt.failHandle = 0;
    // A substitution on every statement: 01S02 on the connection.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_MAX_ROWS, 0), SQL_SUCCESS_WITH_INFO);
    // Each statement's agent replaces 0 with 50, so the connection reports the substitution as
    // 01S02.
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "01S02");
    // Cursor type 11 is out of range and is refused with S1024.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_CURSOR_TYPE, 11), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "S1024");
}

TEST_F(Attrs2, CurrentQualifierWithAnOpenCursorIsRefused) {
    // An open cursor on any statement of the connection blocks the change with 24000.
    RecS(stmt)->optionFlags |= kStmtCursorOpen;
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("CAT")), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "24000");
    // The catalog string stays as SetUp reset it, so nothing reached the agent.
    EXPECT_EQ(g_opt.catalog, "");
}

// ---- connection attributes ----

TEST_F(Attrs, ConnectionAttributesSetAndReadBack) {
    struct Case {
        SQLINTEGER attr;
        intptr_t value;
        SQLRETURN rc;
        SQLUINTEGER readBack;
        const char* state;
    };
    // Autocommit 5 is accepted and reads back as on, packet size 9000 reads back 4096 with no
    // warning, and isolation 3 is refused because it is not one of the single isolation values.
    const Case cases[] = {
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, SQL_AUTOCOMMIT_OFF, "none"},
        {SQL_ATTR_AUTOCOMMIT, 5, SQL_SUCCESS, SQL_AUTOCOMMIT_ON, "none"},
        {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS, SQL_MODE_READ_ONLY, "none"},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, SQL_TXN_SERIALIZABLE, "none"},
        {SQL_ATTR_TXN_ISOLATION, 3, SQL_ERROR, SQL_TXN_SERIALIZABLE, "HY024"},
        {SQL_ATTR_LOGIN_TIMEOUT, 17, SQL_SUCCESS, 17, "none"},
        {SQL_ATTR_PACKET_SIZE, 9000, SQL_SUCCESS, 4096, "none"},
        {SQL_ATTR_TRANSLATE_OPTION, 4, SQL_SUCCESS, 4, "none"},
        // Applied as the network time-out, or kept with 01S02 where there is none.
        {SQL_ATTR_CONNECTION_TIMEOUT, 99, SQL_SUCCESS_WITH_INFO, 99, "01S02"},
        {SQL_ATTR_CONNECTION_TIMEOUT, 30, SQL_SUCCESS, 30, "none"},
    };
    // Used below only for its agent handle, so the map can be read under the connection's key.
    ConnRec* c = RecC(dbc);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << k.attr << " value " << k.value);
        EXPECT_EQ(SQLSetConnectAttr(dbc, k.attr, P(k.value), 0), k.rc);
        EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), k.state);
        SQLUINTEGER v = 0xDEAD;
        EXPECT_EQ(SQLGetConnectAttr(dbc, k.attr, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, k.readBack);
    }
    // Uses operator[], so a code never kept reads as 0.
    auto agentValue = [&](uint32_t code) { return g_opt.ints[std::make_pair(c->agentConn, code)]; };
    EXPECT_EQ(agentValue(0x22030000u), 1);
    EXPECT_EQ(agentValue(0x22030001u), 1);
    EXPECT_EQ(agentValue(0x2203006Cu), SQL_TXN_SERIALIZABLE);
    // The agent keeps 30 at this code because the fake refused 99 and stored nothing for it.
    EXPECT_EQ(agentValue(0x22030071u), 30);

    // The connection's liveness is the agent's answer for its JDBC connection.
    for (SQLUINTEGER agentSays : {SQL_CD_FALSE, SQL_CD_TRUE}) {
        // The key is built from the same code prefix and the attribute number, so FakeGetInfo
        // answers the front end with the value seeded here.
        g_opt.ints[{c->agentConn, 0x22030000u | SQL_ATTR_CONNECTION_DEAD}] = static_cast<int32_t>(agentSays);
        // 7 is a sentinel that fits neither answer, so a call that wrote nothing fails the
        // comparison.
        SQLUINTEGER dead = 7;
        EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(dead, agentSays);
    }
    // Setting async on the connection is also expected to reach the existing statement's
    // asyncEnable.
    SQLULEN async = 7;
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, P(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, &async, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(async, SQL_ASYNC_ENABLE_ON);
    EXPECT_EQ(RecS(stmt)->asyncEnable, 1);
}

TEST_F(Attrs, ConnectionAttributesRefused) {
    struct Case {
        SQLINTEGER attr;
        intptr_t value;
        const char* state;
    };
    // Unknown numbers and statement-only numbers give HY092, attributes the driver cannot take
    // give HYC00, 1051 gives HY010 once connected, and a non-null DTC value gives IM932.
    const Case cases[] = {
        // Attributes the driver cannot take: HYC00, never the Driver Manager's IM001.
        {SQL_ATTR_QUERY_TIMEOUT, 5, "HYC00"},  // an ODBC 3 application sets it on statements
        {SQL_ATTR_METADATA_ID, SQL_TRUE, "HYC00"},
        {SQL_ATTR_AUTO_IPD, SQL_TRUE, "HYC00"},
        {9999, 0, "HY092"},
        {SQL_ROWSET_SIZE, 5, "HY092"},
        {1051, 0, "HY010"},  // the driver's connection string, once connected
        {1201, 1, "HY092"},  // a driver option the agent does not take
        {SQL_ATTR_ENLIST_IN_DTC, 0x1234, "IM932"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SQLSetConnectAttr(dbc, k.attr, P(k.value), 0), SQL_ERROR) << k.attr;
        EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), k.state) << k.attr;
    }
    // A connection in no transaction has nothing to leave: unenlisting it
    // succeeds, again and again.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, nullptr, 0), SQL_SUCCESS);
    SQLUINTEGER v = 0;
    // Reading an unknown connection attribute also gives HY092.
    EXPECT_EQ(SQLGetConnectAttr(dbc, 9999, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "HY092");
    // A negative buffer length for the catalog string is refused with HY090.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, &v, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "HY090");
}

TEST_F(Attrs, BeforeConnectingNothingReachesTheAgent) {
    // Not added to conns, so this test frees it at its end.
    SQLHDBC idle = NewConnection(false);
    // The call count now is compared at the end to show that none of these sets reached the agent.
    const int before = g_opt.sets;
    EXPECT_EQ(SQLSetConnectOption(idle, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(idle, SQL_ATTR_CURRENT_CATALOG, P(reinterpret_cast<intptr_t>("X")), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(idle, 1051, P(reinterpret_cast<intptr_t>("A=1")), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_opt.sets, before);
    SQLUINTEGER v = 9;
    // Values are answered from the front end while unconnected: autocommit reads 0 after being set
    // off, and packet size reads 4096.
    EXPECT_EQ(SQLGetConnectOption(idle, SQL_AUTOCOMMIT, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(SQLGetConnectOption(idle, SQL_PACKET_SIZE, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 4096u);
    // With no agent there is no DTC capability, so even unenlisting is refused with HYC00.
    EXPECT_EQ(SQLSetConnectAttr(idle, SQL_ATTR_ENLIST_IN_DTC, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, idle), "HYC00");  // no agent, so no DTC capability
    SQLFreeHandle(SQL_HANDLE_DBC, idle);
}

TEST_F(Attrs, StringConnectionAttributesReportTheFullLengthAndCutSafely) {
    // No translate library: SQL_NO_DATA.
    char text[64];
    // Lengths are in bytes for the narrow form and count the full value, not the part that fitted.
    SQLINTEGER len = 0;
    // Before any translate library is set the read returns SQL_NO_DATA.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, text, sizeof text, &len), SQL_NO_DATA);
    // Length 11 takes only the first eleven characters, so the trailing "++" is never kept.
    ASSERT_EQ(
        SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, P(reinterpret_cast<intptr_t>("libxlate.so++")), 11),
        SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(text, "libxlate.so");
    EXPECT_EQ(len, 11);

    // The current catalog goes to the agent and is read back from it.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, P(reinterpret_cast<intptr_t>("SALESXY")), 5),
              SQL_SUCCESS);
    // Length 5 sends only "SALES" from "SALESXY" to the agent.
    EXPECT_EQ(g_opt.catalog, "SALES");
    // Filling with 'z' shows which bytes the call wrote.
    memset(text, 'z', sizeof text);
    // A four-byte buffer gets three characters and the NUL, the call returns 01004, and the length
    // stays the full 5.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "SAL");
    // The byte past the buffer is never written.
    EXPECT_EQ(text[4], 'z');
    EXPECT_EQ(len, 5);
    EXPECT_EQ(State(SQL_HANDLE_DBC, dbc), "01004");

    // Wide: lengths in bytes, the value in UTF-16.
    const SQLWCHAR name[] = {u'Ü', u'B', u'E', u'R', 0};
    // The wide value is converted before it reaches the agent, which receives the two UTF-8 bytes
    // for Ü followed by "BER".
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR*>(name), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(g_opt.catalog,
              "\xC3\x9C"
              "BER");
    SQLWCHAR wide[8];
    // The fourth element is marked, so a write past the six-byte buffer is caught.
    wide[3] = 0x7A7A;
    // Six bytes hold three UTF-16 units: two characters and the NUL; the length is 8, four units
    // at two bytes each.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wide, 6, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[0], u'Ü');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(wide[3], 0x7A7A);
    EXPECT_EQ(len, 8);
    // The ODBC 2 form has no buffer length: it never writes past the option-text size.
    std::string longName(300, 'N');
    // A 300-character library name is accepted even though a read of it cannot return it all.
    ASSERT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(longName.c_str())),
              SQL_SUCCESS);
    char big[400];
    memset(big, 'z', sizeof big);
    // With no buffer length the ODBC 2 read is bounded by SQL_MAX_OPTION_STRING_LENGTH: one fewer
    // character than that plus the NUL, the next byte untouched and 01004-style info returned.
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_TRANSLATE_DLL, big), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(strlen(big), static_cast<size_t>(SQL_MAX_OPTION_STRING_LENGTH - 1));
    EXPECT_EQ(big[SQL_MAX_OPTION_STRING_LENGTH], 'z');
    // A value of 0 clears the library, after which the read gives SQL_NO_DATA again.
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_TRANSLATE_DLL, big), SQL_NO_DATA);
}

// ---- column descriptions ----

TEST_F(Attrs, ColumnAttributesByIdentifier) {
    // The cases come from DescribeFour: column 1 length 12 and precision 10, column 2 length and
    // octet length 40 with display size 60, and column 4's unknown type giving SQL_NO_TOTAL.
    Prepared(stmt);
    struct Case {
        SQLUSMALLINT column;
        SQLUSMALLINT field;
        SQLLEN value;
    };
    // The header count 4 is asked through column 1 and is the same whatever column is named.
    const Case cases[] = {
        {1, SQL_COLUMN_LENGTH, 12},
        {2, SQL_COLUMN_LENGTH, 40},
        {4, SQL_COLUMN_LENGTH, SQL_NO_TOTAL},
        {3, SQL_DESC_SEARCHABLE, SQL_LIKE_ONLY},
        {2, SQL_DESC_SEARCHABLE, SQL_SEARCHABLE},
        {1, SQL_DESC_NULLABLE, SQL_NO_NULLS},
        {1, SQL_DESC_PRECISION, 10},
        {1, SQL_DESC_SCALE, 2},
        {1, SQL_DESC_COUNT, 4},
        {1, SQL_DESC_CONCISE_TYPE, SQL_DECIMAL},
        {1, SQL_DESC_UPDATABLE, SQL_ATTR_READWRITE_UNKNOWN},
        {1, SQL_DESC_AUTO_UNIQUE_VALUE, 0},
        {2, SQL_DESC_DISPLAY_SIZE, 60},  // the UTF-8 bytes of 20 characters
        {2, SQL_DESC_OCTET_LENGTH, 40},
    };
    for (const Case& c : cases) {
        // -99 is a sentinel for a call that writes nothing.
        SQLLEN v = -99;
        EXPECT_EQ(SQLColAttribute(stmt, c.column, c.field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << c.field;
        EXPECT_EQ(v, c.value) << "column " << c.column << " field " << c.field;
    }
    // ODBC 2 identifiers through SQLColAttributes.
    SQLLEN v = 0;
    // The ODBC 2 call answers the same identifier with the same 12.
    EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 12);
    // A negative buffer length is refused with HY090 even for a numeric field that uses no buffer.
    EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_LENGTH, nullptr, -1, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY090");
}

TEST_F(Attrs, ColumnNamesInBothFormsWithTruncation) {
    // The unknown type 999 passes through the describe unchanged, along with size 8 and unknown
    // nullability.
    Prepared(stmt);
    SQLCHAR name[16];
    SQLSMALLINT len = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 4, name, sizeof name, &len, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "TOTAL");
    EXPECT_EQ(type, 999);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);
    // Name, label and base column name all come from the same column name, each with length 5.
    for (SQLUSMALLINT field : {SQL_DESC_NAME, SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME}) {
        char text[16] = "";
        SQLSMALLINT l = 0;
        EXPECT_EQ(SQLColAttribute(stmt, 4, field, text, sizeof text, &l, nullptr), SQL_SUCCESS) << field;
        EXPECT_STREQ(text, "TOTAL") << field;
        EXPECT_EQ(l, 5) << field;
    }
    char text[16];
    SQLSMALLINT l = 0;
    // Table and schema names come from the tableName and owner DescribeFour set.
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_TABLE_NAME, text, sizeof text, &l, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "T1");
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_SCHEMA_NAME, text, sizeof text, &l, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(text, "APP");

    // Cut: the full length is reported, the buffer is never overrun.
    memset(name, 'z', sizeof name);
    // A three-byte buffer holds "AM" and the NUL; the length is the full 6 and the call reports
    // 01004.
    EXPECT_EQ(SQLDescribeCol(stmt, 1, name, 3, &len, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "AM");
    EXPECT_EQ(name[3], 'z');
    EXPECT_EQ(len, 6);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "01004");
    // The fourth element is marked to catch a write past the buffer.
    SQLWCHAR wide[8];
    wide[3] = 0x7A7A;
    // SQLColAttributeW counts in bytes: 6 bytes hold two units and the NUL, and the length 12 is
    // AMOUNT's six units at two bytes each.
    EXPECT_EQ(SQLColAttributeW(stmt, 1, SQL_DESC_LABEL, wide, 6, &l, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(wide[0], u'A');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(wide[3], 0x7A7A);
    EXPECT_EQ(l, 12);
    SQLWCHAR wname[16];
    // SQLDescribeColW counts in characters instead: a room of 16 units and a length of 4 for NOTE.
    EXPECT_EQ(SQLDescribeColW(stmt, 2, wname, 16, &len, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(wname[0], u'N');
    EXPECT_EQ(wname[4], 0);
}

// Two columns whose labels leave UTF-8: "Grüße" (five UTF-16 units) and
// "a😀b" (four, the emoji a surrogate pair).
Status DescribeNonAscii(AgentHandle, int16_t* count, ColumnDesc** cols) {
    // Only the fields below are set; DescribeNonAscii does not touch g_describeCalls.
    ColumnDesc* c = coldesc_alloc(2);
    // The labels as UTF-8 bytes: ü and ß take two bytes each, and the emoji four, making one
    // surrogate pair in UTF-16.
    const char* const names[] = {
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        "a\xF0\x9F\x98\x80"
        "b"};
    for (int i = 0; i < 2; ++i) {
        // The name field is a placeholder; the test expects the wide name to come from columnName
        // instead.
        strcpy(c[i].name, "X");
        c[i].columnName = strdup(names[i]);
        c[i].sqlType = c[i].sqlType16 = SQL_INTEGER;
        c[i].columnSize = 10;
        c[i].flags = SQL_NULLABLE;
    }
    *count = 2;
    *cols = c;
    return Status::Ok;
}

// The wide form counts the name's buffer and length in UTF-16 units: a name
// that does not fit is cut on a whole character, ends in a NUL inside the
// buffer and says 01004 once; the length is always the whole name's, with or
// without a buffer.
TEST_F(Attrs, WideColumnNamesCountUtf16Units) {
    Prepared(stmt);
    // Replaces the DescribeFour set by Prepared, so the describes below see these two columns.
    fake::Instance().table.DescribeCols = DescribeNonAscii;
    constexpr SQLWCHAR kUntouched = 0x7A7A;
    // room is in UTF-16 units, text is what should arrive before the NUL, and len is the whole
    // name's length in units.
    const struct Case {
        SQLUSMALLINT column;
        bool buffer;
        SQLSMALLINT room;
        SQLRETURN rc;
        std::u16string text;
        SQLSMALLINT len;
    } cases[] = {
        {1, true, 16, SQL_SUCCESS, u"Gr\u00FC\u00DFe", 5},
        {1, true, 6, SQL_SUCCESS, u"Gr\u00FC\u00DFe", 5},
        {1, true, 5, SQL_SUCCESS_WITH_INFO, u"Gr\u00FC\u00DF", 5},
        {1, true, 1, SQL_SUCCESS_WITH_INFO, u"", 5},
        {1, true, 0, SQL_SUCCESS_WITH_INFO, u"", 5},
        {1, false, 0, SQL_SUCCESS, u"", 5},
        {2, true, 5, SQL_SUCCESS, u"a\U0001F600b", 4},
        {2, true, 4, SQL_SUCCESS_WITH_INFO, u"a\U0001F600", 4},
        {2, true, 3, SQL_SUCCESS_WITH_INFO, u"a", 4},
        {2, false, 7, SQL_SUCCESS, u"", 4},
    };
    // The cut cases: column 1 with room 5 keeps four units and the NUL, and column 2 with room 3
    // keeps only "a" because the surrogate pair and a NUL would need four units.
    for (const Case& c : cases) {
        SCOPED_TRACE("column " + std::to_string(c.column) + ", room " + std::to_string(c.room) +
                     (c.buffer ? "" : ", no buffer"));
        SQLWCHAR name[20];
        // Every element starts marked, so any unit the call did not write stays 0x7A7A.
        std::fill(std::begin(name), std::end(name), kUntouched);
        SQLSMALLINT len = -1, type = 0;
        // A null buffer is passed when the case has none, with the room still given.
        ASSERT_EQ(SQLDescribeColW(stmt, c.column, c.buffer ? name : nullptr, c.room, &len, &type, nullptr,
                                  nullptr, nullptr),
                  c.rc);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(type, SQL_INTEGER);
        // A cut gives 01004 and a full fit gives no record.
        EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), c.rc == SQL_SUCCESS ? "none" : "01004");
        SQLCHAR state[6];
        SQLINTEGER native = 0;
        SQLSMALLINT msgLen = 0;
        // A second record must not exist, so the 01004 is reported only once.
        EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, nullptr, 0, &msgLen), SQL_NO_DATA);
        // With no buffer or a room of 0 nothing is written, not even the NUL.
        if (!c.buffer || c.room == 0) {
            EXPECT_EQ(name[0], kUntouched);
            continue;
        }
        // Exactly text.size() units are compared, then the NUL must sit right after them.
        const std::u16string got(reinterpret_cast<const char16_t*>(name), c.text.size());
        EXPECT_EQ(got, c.text);
        EXPECT_EQ(name[c.text.size()], 0);
        // Nothing past the room given.
        for (size_t k = static_cast<size_t>(c.room); k < std::size(name); ++k)
            EXPECT_EQ(name[k], kUntouched) << k;
    }
    // Without a length pointer the name still arrives.
    SQLWCHAR name[8] = {};
    // No length pointer: the name is still written in full within the eight units.
    EXPECT_EQ(SQLDescribeColW(stmt, 2, name, 8, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"a\U0001F600b");
    // A negative room is refused in both forms.
    SQLCHAR narrow[8];
    // A negative room gives HY090 in the narrow and in the wide form.
    EXPECT_EQ(SQLDescribeCol(stmt, 1, narrow, -1, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY090");
    EXPECT_EQ(SQLDescribeColW(stmt, 1, name, -1, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY090");
}

TEST_F(Attrs, BookmarkColumnAndBadRequests) {
    // Bookmarks must be on for column 0 to be described.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, P(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
    SQLCHAR name[16];
    SQLSMALLINT len = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    // Column 0 is answered without asking the agent, even before a prepare.
    ASSERT_EQ(SQLDescribeCol(stmt, 0, name, sizeof name, &len, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    // Column 0 gets fixed answers: the name BOOKMARK, type 1, size 8, no digits, no nulls, all
    // before any prepare.
    EXPECT_STREQ(reinterpret_cast<char*>(name), "BOOKMARK");
    EXPECT_EQ(type, 1);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    // No describe call was made, so column 0 did not go to the agent.
    EXPECT_EQ(g_describeCalls, 0);
    SQLLEN v = 0;
    // Column 0's octet length is the same 8 as its size.
    EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &v), SQL_SUCCESS);
    EXPECT_EQ(v, 8);
    // Field 1 is refused on column 0 with HY091.
    EXPECT_EQ(SQLColAttribute(stmt, 0, 1, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY091");

    // Not prepared, then a column that is not there and a field nobody knows.
    EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_ERROR);
    // Before a prepare, any column other than 0 is refused with HY010.
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY010");
    Prepared(stmt);
    // Column 5 is past DescribeFour's four columns and is refused with 07009.
    EXPECT_EQ(SQLDescribeCol(stmt, 5, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "07009");
    // Field 5000 is unknown and is refused with HY091 even on a valid column.
    EXPECT_EQ(SQLColAttribute(stmt, 1, 5000, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt), "HY091");
}

}  // namespace
