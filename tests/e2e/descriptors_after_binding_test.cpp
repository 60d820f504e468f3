// The APD and IPD of a statement whose parameters were bound before either
// was asked for. The Driver Manager asks for every descriptor handle when it
// allocates a statement, so only an application that loads the driver itself
// binds into a statement without them: here the library is loaded and called
// like a Driver Manager would, and each statement is read field by field
// against one that asked for its descriptors before binding the same way.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/derby_dsn.h"
#include "fixtures/odbc_session.h"
#include "fixtures/watchdog.h"

namespace {

// The calls used here from the library itself; the wide library has only
// the wide form of those that take text, which the 8-bit form is read as
// where only numbers pass (the raw bytes of a name are compared, not read).
struct Exports {
    // Handle from dlopen; stays open when Load fails and is closed only by the destructor.
    void* lib = nullptr;
    // Becomes false once any name resolved in neither form; the other pointers are still taken.
    bool all = true;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*setStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*getStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN(*bindParameter)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN,
     SQLLEN*) = nullptr;
    // Unlike bindParameter, there is neither an input/output type nor a buffer length.
    SQLRETURN(*setParam)
    (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN*) = nullptr;
    SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
    // Called with 8-bit sized buffers for every field; in the wide library this is the W form,
    // whose text fields are then compared as raw bytes.
    SQLRETURN(*getDescField)
    (SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN (*setDescField)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN(*getDescRec)
    (SQLHDESC, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*, SQLLEN*,
     SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*) = nullptr;
    SQLRETURN(*driverConnect)
    (SQLHDBC, SQLHWND, SQLPOINTER, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
     SQLUSMALLINT) = nullptr;
    SQLRETURN (*prepare)(SQLHSTMT, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*execute)(SQLHSTMT) = nullptr;
    SQLRETURN (*paramData)(SQLHSTMT, SQLPOINTER*) = nullptr;
    SQLRETURN (*putData)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
    SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*getData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    // Decided once in Load; Text and thus Connect and Prepare depend on it.
    bool wide = false;  // text arguments are UTF-16

    template <typename F>
    void Take(F& fn, const char* name) {
        // Tries the exact name first, then the name with "W", so the wide library's SQLPrepareW
        // and SQLGetDescFieldW fill the same pointers.
        void* p = dlsym(lib, name);
        if (p == nullptr) p = dlsym(lib, (std::string(name) + "W").c_str());
        fn = reinterpret_cast<F>(p);
        all = all && p != nullptr;
    }
    bool Load(const char* path) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        // A library without the 8-bit SQLPrepare is taken as wide; this must come before any call
        // to Text.
        wide = dlsym(lib, "SQLPrepare") == nullptr;
        Take(allocHandle, "SQLAllocHandle");
        Take(freeHandle, "SQLFreeHandle");
        Take(setEnvAttr, "SQLSetEnvAttr");
        Take(setStmtAttr, "SQLSetStmtAttr");
        Take(getStmtAttr, "SQLGetStmtAttr");
        Take(disconnect, "SQLDisconnect");
        Take(bindParameter, "SQLBindParameter");
        Take(setParam, "SQLSetParam");
        Take(freeStmt, "SQLFreeStmt");
        Take(getDescField, "SQLGetDescField");
        Take(setDescField, "SQLSetDescField");
        Take(getDescRec, "SQLGetDescRec");
        Take(driverConnect, "SQLDriverConnect");
        Take(prepare, "SQLPrepare");
        Take(execute, "SQLExecute");
        Take(paramData, "SQLParamData");
        Take(putData, "SQLPutData");
        Take(fetch, "SQLFetch");
        Take(getData, "SQLGetData");
        // Load returns false if any of the 19 names is missing in both forms.
        return all;
    }
    ~Exports() {
        if (lib != nullptr) dlclose(lib);
    }
    // Text as the library takes it: bytes, or UTF-16 for the wide one (ASCII here).
    std::string Text(const std::string& s) const {
        if (!wide) return s;
        // Widens byte by byte, which is right only for ASCII. The copy takes size+1 code units so
        // the terminating zero comes along for SQL_NTS, e.g. "DSN" becomes 8 bytes.
        std::u16string u(s.begin(), s.end());
        return std::string(reinterpret_cast<const char*>(u.c_str()), (u.size() + 1) * sizeof(char16_t));
    }
    SQLRETURN Connect(SQLHDBC dbc, const std::string& in) const {
        std::string t = Text(in);
        // No window, no output buffer and SQL_DRIVER_NOPROMPT, so the connect string must be
        // complete.
        return driverConnect(dbc, nullptr, t.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    SQLRETURN Prepare(SQLHSTMT st, const std::string& sql) const {
        std::string t = Text(sql);
        return prepare(st, t.data(), SQL_NTS);
    }
};

// The application's buffers: the same addresses go to both statements, so
// that the pointers the descriptors hold compare equal.
char g_buffers[4][64];
// One length/indicator per buffer; a step's buffer index picks both.
SQLLEN g_lengths[4];

// Each kind is carried out by Run on one statement.
enum class Op { Bind, SetParam, Reset, Explicit, Detach, ApdCount };

struct Step {
    Op op;
    // For ApdCount this carries the new SQL_DESC_COUNT instead of a parameter number.
    SQLUSMALLINT number = 0;  // the parameter, or the APD's new count
    SQLSMALLINT io = SQL_PARAM_INPUT;
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    int buffer = 0;  // into g_buffers and g_lengths
    SQLLEN bufferLength = 0;
};

// bufferLength defaults to 64, the size of each g_buffers row.
Step Bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
          SQLSMALLINT digits, int buffer, SQLLEN bufferLength = 64) {
    return Step{Op::Bind, n, io, cType, sqlType, size, digits, buffer, bufferLength};
}

// A sequence of steps applied to both statements, with the descriptor counts expected on the late
// one.
struct Shape {
    const char* name;
    std::vector<Step> steps;
    int apdCount;  // what both statements' descriptors count at the end
    int ipdCount;
};

constexpr SQLSMALLINT kIn = SQL_PARAM_INPUT;

// The counts follow from the steps: FifthOnly binds only parameter 5 and both count 5.
// ResetThenBind clears the APD to the rebound parameter 1, while the IPD keeps 2.
// BoundIntoExplicitAndBack returns to the implicit APD, which holds only parameter 1, while the
// IPD holds 2.
const Shape kShapes[] = {
    {"Char", {Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0)}, 1, 1},
    {"WideChar", {Bind(1, kIn, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, 0)}, 1, 1},
    {"Numeric", {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0)}, 1, 1},
    {"TimestampFraction", {Bind(1, kIn, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 0, 0)}, 1, 1},
    {"Output", {Bind(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 0, 0)}, 1, 1},
    {"DataAtExecution", {Bind(1, kIn, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, 1, 0)}, 1, 1},
    {"TwoWithAGap",
     {Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0), Bind(3, kIn, SQL_C_SLONG, SQL_INTEGER, 0, 0, 1, 0)},
     3,
     3},
    {"FifthOnly", {Bind(5, kIn, SQL_C_SLONG, SQL_INTEGER, 0, 0, 0, 0)}, 5, 5},
    // The second binding's type sets no precision or scale: the first one's stay.
    {"RebindOtherType",
     {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0), Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 1)},
     1,
     1},
    {"RebindSameType",
     {Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0), Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 40, 0, 1)},
     1,
     1},
    // The IPD keeps its records when the parameters are reset.
    {"ResetThenBind",
     {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0),
      Bind(2, kIn, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 1, 0), Step{Op::Reset},
      Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 2)},
     1,
     2},
    {"ExplicitAndBack",
     {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0), Bind(2, kIn, SQL_C_SLONG, SQL_INTEGER, 0, 0, 1, 0),
      Step{Op::Explicit}, Step{Op::Detach}},
     2,
     2},
    {"BoundIntoExplicit",
     {Step{Op::Explicit}, Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0),
      Bind(2, kIn, SQL_C_SLONG, SQL_INTEGER, 0, 0, 1, 0)},
     2,
     2},
    {"BoundIntoExplicitAndBack",
     {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0), Step{Op::Explicit},
      Bind(2, kIn, SQL_C_SLONG, SQL_INTEGER, 0, 0, 1, 0), Step{Op::Detach}},
     1,
     2},
    {"ApdCountLowered",
     {Bind(1, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 0),
      Bind(2, kIn, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, 1, 0), Step{Op::ApdCount, 1}},
     1,
     2},
    // SQLSetParam leaves the descriptors as they were.
    {"SetParamAfterBind",
     {Bind(1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0),
      Step{Op::SetParam, 2, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 1, 0}},
     1,
     1},
};

// Read at record 0 of every descriptor.
const SQLSMALLINT kHeaderFields[] = {
    SQL_DESC_ALLOC_TYPE, SQL_DESC_ARRAY_SIZE, SQL_DESC_ARRAY_STATUS_PTR,  SQL_DESC_BIND_OFFSET_PTR,
    SQL_DESC_BIND_TYPE,  SQL_DESC_COUNT,      SQL_DESC_ROWS_PROCESSED_PTR};
// Read for every record from 1 to SQL_DESC_COUNT.
const SQLSMALLINT kRecordFields[] = {SQL_DESC_TYPE,
                                     SQL_DESC_CONCISE_TYPE,
                                     SQL_DESC_DATETIME_INTERVAL_CODE,
                                     SQL_DESC_DATETIME_INTERVAL_PRECISION,
                                     SQL_DESC_LENGTH,
                                     SQL_DESC_OCTET_LENGTH,
                                     SQL_DESC_PRECISION,
                                     SQL_DESC_SCALE,
                                     SQL_DESC_NUM_PREC_RADIX,
                                     SQL_DESC_DATA_PTR,
                                     SQL_DESC_INDICATOR_PTR,
                                     SQL_DESC_OCTET_LENGTH_PTR,
                                     SQL_DESC_PARAMETER_TYPE,
                                     SQL_DESC_NAME,
                                     SQL_DESC_UNNAMED,
                                     SQL_DESC_NULLABLE,
                                     SQL_DESC_UNSIGNED,
                                     SQL_DESC_FIXED_PREC_SCALE,
                                     SQL_DESC_CASE_SENSITIVE,
                                     SQL_DESC_TYPE_NAME,
                                     SQL_DESC_LOCAL_TYPE_NAME};

class DescriptorsAfterBinding : public ::testing::TestWithParam<const char*> {
  protected:
    // The ODBC version is set on the environment before a connection is allocated from it, as ODBC
    // requires.
    void SetUp() override {
        dsn_ = std::make_unique<fixture::DerbyDsn>(GetParam());
        ASSERT_TRUE(api_.Load(GetParam())) << dlerror();
        ASSERT_TRUE(SQL_SUCCEEDED(api_.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)));
        api_.setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(api_.allocHandle(SQL_HANDLE_DBC, env_, &dbc_)));
        ASSERT_TRUE(SQL_SUCCEEDED(api_.Connect(dbc_, "DSN=testdsn")));
        // Lets TearDown disconnect only a connection that was made.
        connected_ = true;
    }
    void TearDown() override {
        // Explicit descriptors are freed before the connection they were allocated on is closed
        // and freed.
        for (SQLHDESC d : explicit_) api_.freeHandle(SQL_HANDLE_DESC, d);
        if (connected_) api_.disconnect(dbc_);
        if (dbc_ != SQL_NULL_HDBC) api_.freeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_ != SQL_NULL_HENV) api_.freeHandle(SQL_HANDLE_ENV, env_);
    }

    SQLHDESC Desc(SQLHSTMT st, SQLINTEGER attr) {
        SQLHDESC d = SQL_NULL_HDESC;
        // EXPECT rather than ASSERT so the caller gets SQL_NULL_HDESC and goes on; a failure still
        // fails the test.
        EXPECT_EQ(api_.getStmtAttr(st, attr, &d, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
        return d;
    }

    // Applies one step to one statement; the test calls it with the same step for both statements
    // in turn.
    void Run(SQLHSTMT st, const Step& s) {
        SQLRETURN rc = SQL_SUCCESS;
        switch (s.op) {
            case Op::Bind:
                rc = api_.bindParameter(st, s.number, s.io, s.cType, s.sqlType, s.size, s.digits,
                                        g_buffers[s.buffer], s.bufferLength, &g_lengths[s.buffer]);
                break;
            case Op::SetParam:
                rc = api_.setParam(st, s.number, s.cType, s.sqlType, s.size, s.digits, g_buffers[s.buffer],
                                   &g_lengths[s.buffer]);
                break;
            case Op::Reset:
                rc = api_.freeStmt(st, SQL_RESET_PARAMS);
                break;
            // Each statement gets its own descriptor allocated on the connection, kept in
            // explicit_ for TearDown, and made its APD.
            case Op::Explicit: {
                SQLHDESC d = SQL_NULL_HDESC;
                ASSERT_EQ(api_.allocHandle(SQL_HANDLE_DESC, dbc_, &d), SQL_SUCCESS);
                explicit_.push_back(d);
                rc = api_.setStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, d, 0);
                break;
            }
            case Op::Detach:
                // Setting a null handle makes the statement use its implicit APD again.
                rc = api_.setStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0);
                break;
            case Op::ApdCount:
                // Lowering the header count drops the APD records above it; the IPD is left as it
                // was.
                rc = api_.setDescField(Desc(st, SQL_ATTR_APP_PARAM_DESC), 0, SQL_DESC_COUNT,
                                       reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(s.number)), 0);
                break;
        }
        // Inside a void helper an ASSERT only leaves Run; the caller stops the test through
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(rc, SQL_SUCCESS) << "step " << static_cast<int>(s.op) << " of parameter " << s.number;
    }

    // The bytes of a value up to its last one not zero.
    static void Bytes(std::ostringstream& o, const unsigned char* p, size_t n) {
        while (n > 0 && p[n - 1] == 0) --n;
        // Trailing zero bytes were dropped, so a field whose value is all zeros prints no bytes
        // and a buffer of 256 prints only what was written.
        for (size_t i = 0; i < n; ++i) o << ' ' << static_cast<int>(p[i]);
    }

    // Every field and record of a descriptor as read, one line each.
    std::vector<std::string> Read(SQLHDESC d, const char* which) {
        std::vector<std::string> lines;
        // The zeroed buffer and the -1 length show what the call left unwritten; rc, length and
        // bytes all go into the line, so a difference in any of them shows.
        auto field = [&](int rec, SQLSMALLINT f) {
            unsigned char value[256] = {};
            SQLINTEGER len = -1;
            SQLRETURN rc = api_.getDescField(d, static_cast<SQLSMALLINT>(rec), f, value, sizeof value, &len);
            std::ostringstream o;
            o << which << " record " << rec << " field " << f << ": rc " << rc << " length " << len
              << " bytes";
            Bytes(o, value, sizeof value);
            lines.push_back(o.str());
        };
        for (SQLSMALLINT f : kHeaderFields) field(0, f);
        SQLSMALLINT count = 0;
        // The count read here decides how many records are read, so a wrong count shows as a
        // different number of lines.
        api_.getDescField(d, 0, SQL_DESC_COUNT, &count, 0, nullptr);
        for (int rec = 1; rec <= count; ++rec) {
            for (SQLSMALLINT f : kRecordFields) field(rec, f);
            unsigned char name[128] = {};
            // Each output starts at -1 so one the call never writes is told apart from a written
            // zero.
            SQLSMALLINT nameLen = -1, type = -1, subType = -1, precision = -1, scale = -1, nullable = -1;
            SQLLEN length = -1;
            SQLRETURN rc = api_.getDescRec(d, static_cast<SQLSMALLINT>(rec), name, 64, &nameLen, &type,
                                           &subType, &length, &precision, &scale, &nullable);
            std::ostringstream o;
            o << which << " record " << rec << " as a whole: rc " << rc << " name length " << nameLen
              << " type " << type << " subtype " << subType << " length " << length << " precision "
              << precision << " scale " << scale << " nullable " << nullable << " name";
            Bytes(o, name, sizeof name);
            lines.push_back(o.str());
        }
        return lines;
    }

    fixture::Watchdog dog_{600, "descriptors after binding"};
    Exports api_;
    std::unique_ptr<fixture::DerbyDsn> dsn_;
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    std::vector<SQLHDESC> explicit_;
};

// Every field of the APD and IPD reads the same whether they were asked for
// before the parameters were bound (written by each binding) or after (made
// from the statement's parameter records).
TEST_P(DescriptorsAfterBinding, ReadAsWhenAskedForFirst) {
    // For each shape, first asks for its descriptors before any step and late does not; the two
    // are then compared.
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        SQLHSTMT first = SQL_NULL_HSTMT;
        SQLHSTMT late = SQL_NULL_HSTMT;
        ASSERT_EQ(api_.allocHandle(SQL_HANDLE_STMT, dbc_, &first), SQL_SUCCESS);
        ASSERT_EQ(api_.allocHandle(SQL_HANDLE_STMT, dbc_, &late), SQL_SUCCESS);
        (void)Desc(first, SQL_ATTR_APP_PARAM_DESC);
        // The IPD handle is kept from before the steps; the APD is asked for again later because
        // an explicit one may have replaced it.
        const SQLHDESC firstIpd = Desc(first, SQL_ATTR_IMP_PARAM_DESC);
        for (const Step& s : shape.steps) {
            // Both statements take each step in turn, with the same buffers, so their data and
            // indicator pointers compare equal.
            ASSERT_NO_FATAL_FAILURE(Run(first, s));
            ASSERT_NO_FATAL_FAILURE(Run(late, s));
        }
        // The application's APD if one is in use; the implicit one may be
        // another handle than it was before an explicit one came and went.
        const std::vector<std::string> apd = Read(Desc(first, SQL_ATTR_APP_PARAM_DESC), "APD");
        const std::vector<std::string> ipd = Read(firstIpd, "IPD");
        // The IPD asked for first here: reading it does not make the APD.
        const std::vector<std::string> lateIpd = Read(Desc(late, SQL_ATTR_IMP_PARAM_DESC), "IPD");
        // The late APD is asked for only after its IPD was read.
        const std::vector<std::string> lateApd = Read(Desc(late, SQL_ATTR_APP_PARAM_DESC), "APD");
        SQLSMALLINT apdCount = -1;
        SQLSMALLINT ipdCount = -1;
        // Counts are read after both reads, so reading the descriptors must not have changed them.
        api_.getDescField(Desc(late, SQL_ATTR_APP_PARAM_DESC), 0, SQL_DESC_COUNT, &apdCount, 0, nullptr);
        api_.getDescField(Desc(late, SQL_ATTR_IMP_PARAM_DESC), 0, SQL_DESC_COUNT, &ipdCount, 0, nullptr);
        EXPECT_EQ(apdCount, shape.apdCount);
        EXPECT_EQ(ipdCount, shape.ipdCount);
        EXPECT_EQ(lateApd.size(), apd.size());
        // Lines are compared one by one up to the shorter list, so every differing field is
        // reported on its own.
        for (size_t i = 0; i < std::min(apd.size(), lateApd.size()); ++i) EXPECT_EQ(lateApd[i], apd[i]);
        EXPECT_EQ(lateIpd.size(), ipd.size());
        for (size_t i = 0; i < std::min(ipd.size(), lateIpd.size()); ++i) EXPECT_EQ(lateIpd[i], ipd[i]);
        // Statements are freed per shape; the explicit descriptors they used stay until TearDown.
        api_.freeHandle(SQL_HANDLE_STMT, first);
        api_.freeHandle(SQL_HANDLE_STMT, late);
    }
}

// A statement whose descriptors are never asked for sends the bound values:
// text, wide text, a decimal with its scale, a timestamp with its fraction,
// and a value given at execution in two pieces.
TEST_P(DescriptorsAfterBinding, ExecutionSendsTheBoundValues) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(api_.allocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_SUCCESS);
    // Each marker is cast so the statement gives every parameter a type; the fifth is VARCHAR(100)
    // to hold both pieces.
    ASSERT_EQ(
        api_.Prepare(st,
                     "VALUES (CAST(? AS VARCHAR(20)), CAST(? AS VARCHAR(20)), CAST(? AS DECIMAL(10,2)), "
                     "CAST(? AS TIMESTAMP), CAST(? AS VARCHAR(100)))"),
        SQL_SUCCESS);
    char text[] = "plain";
    // Three characters, the middle one U+00E9, terminated by a zero code unit.
    SQLWCHAR wide[] = {'w', 0x00e9, 'd', 0};
    char decimal[] = "12.34";
    // The fraction is in nanoseconds: 123456000 is .123456 s, the six digits bound below.
    SQL_TIMESTAMP_STRUCT ts{2026, 12, 15, 10, 11, 12, 123456000};
    // One SQL_NTS indicator serves parameters 1 to 3, all terminated text.
    SQLLEN nts = SQL_NTS;
    SQLLEN tsLen = sizeof ts;
    // Marks parameter 5 as given at execution; its data pointer &token comes back from
    // SQLParamData as the value to name the parameter.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    int token = 5;
    ASSERT_EQ(api_.bindParameter(st, 1, kIn, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(api_.bindParameter(st, 2, kIn, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, wide, sizeof wide, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(api_.bindParameter(st, 3, kIn, SQL_C_CHAR, SQL_NUMERIC, 10, 2, decimal, sizeof decimal, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(api_.bindParameter(st, 4, kIn, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, &tsLen),
              SQL_SUCCESS);
    ASSERT_EQ(api_.bindParameter(st, 5, kIn, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, &token, 0, &atExec),
              SQL_SUCCESS);
    // The call stops for the data-at-execution parameter before anything runs.
    ASSERT_EQ(api_.execute(st), SQL_NEED_DATA);
    SQLPOINTER asked = nullptr;
    // Names the pending parameter by its bound pointer; the following SQLPutData calls go to it.
    ASSERT_EQ(api_.paramData(st, &asked), SQL_NEED_DATA);
    EXPECT_EQ(asked, &token);
    char first[] = "given ";
    char second[] = "at execution";
    ASSERT_EQ(api_.putData(st, first, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(api_.putData(st, second, SQL_NTS), SQL_SUCCESS);
    // The last SQLParamData sends the statement once all pieces are in.
    ASSERT_EQ(api_.paramData(st, &asked), SQL_SUCCESS);
    ASSERT_EQ(api_.fetch(st), SQL_SUCCESS);
    // A failed read turns into "rc N", so the mismatch shows the return code instead of stale
    // text.
    auto text8 = [&](SQLUSMALLINT column) {
        char out[128] = {};
        SQLLEN len = 0;
        SQLRETURN rc = api_.getData(st, column, SQL_C_CHAR, out, sizeof out, &len);
        return SQL_SUCCEEDED(rc) ? std::string(out) : "rc " + std::to_string(rc);
    };
    EXPECT_EQ(text8(1), "plain");
    // The wide parameter is expected back as the UTF-8 bytes of its three characters.
    EXPECT_EQ(text8(2),
              "w\xc3\xa9"
              "d");
    EXPECT_EQ(text8(3), "12.34");
    SQL_TIMESTAMP_STRUCT back{};
    SQLLEN len = 0;
    ASSERT_EQ(api_.getData(st, 4, SQL_C_TYPE_TIMESTAMP, &back, sizeof back, &len), SQL_SUCCESS);
    EXPECT_EQ(back.year, 2026);
    EXPECT_EQ(back.second, 12);
    EXPECT_EQ(back.fraction, 123456000u);
    EXPECT_EQ(text8(5), "given at execution");
    api_.freeHandle(SQL_HANDLE_STMT, st);
}

// Loaded alone as well: a record whose TYPE is SQL_DATETIME or SQL_INTERVAL
// takes a data pointer only once its subcode names a type (the IPD's data
// pointer asks for the same check); the ARD record then fetches a timestamp.
TEST_P(DescriptorsAfterBinding, VerboseTypeNeedsItsSubcodeBeforeBinding) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    ASSERT_EQ(api_.allocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_SUCCESS);
    const SQLHDESC ard = Desc(st, SQL_ATTR_APP_ROW_DESC);
    const SQLHDESC ipd = Desc(st, SQL_ATTR_IMP_PARAM_DESC);
    // Sets a field of record 1, passing integers and pointers alike through the SQLPOINTER
    // argument.
    auto set = [&](SQLHDESC d, SQLSMALLINT field, intptr_t v) {
        return api_.setDescField(d, 1, field, reinterpret_cast<SQLPOINTER>(v), 0);
    };
    SQL_TIMESTAMP_STRUCT ts{};
    const auto tsPtr = reinterpret_cast<intptr_t>(&ts);
    // The concise type is expected to be refused in SQL_DESC_TYPE.
    EXPECT_EQ(set(ard, SQL_DESC_TYPE, SQL_TYPE_TIMESTAMP), SQL_ERROR);
    ASSERT_EQ(set(ard, SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE), SQL_SUCCESS);
    // The verbose type is accepted, but the record has no subcode yet.
    ASSERT_EQ(set(ard, SQL_DESC_TYPE, SQL_DATETIME), SQL_SUCCESS);
    // Refused because SQL_DATETIME without a subcode names no type.
    EXPECT_EQ(set(ard, SQL_DESC_DATA_PTR, tsPtr), SQL_ERROR);
    ASSERT_EQ(set(ipd, SQL_DESC_TYPE, SQL_INTERVAL), SQL_SUCCESS);
    EXPECT_EQ(set(ipd, SQL_DESC_DATA_PTR, tsPtr), SQL_ERROR);
    // Once the subcode is set, SQL_INTERVAL names a day interval and the same pointer is accepted.
    ASSERT_EQ(set(ipd, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DAY), SQL_SUCCESS);
    EXPECT_EQ(set(ipd, SQL_DESC_DATA_PTR, tsPtr), SQL_SUCCESS);

    // With the subcode set, the ARD record's concise type becomes SQL_C_TYPE_TIMESTAMP, as read
    // back below.
    ASSERT_EQ(set(ard, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIMESTAMP), SQL_SUCCESS);
    ASSERT_EQ(set(ard, SQL_DESC_DATA_PTR, tsPtr), SQL_SUCCESS);
    SQLSMALLINT concise = 0;
    EXPECT_EQ(api_.getDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_C_TYPE_TIMESTAMP);
    // The ARD record was filled field by field without SQLBindCol; the fetch writes into ts
    // through it.
    ASSERT_EQ(api_.Prepare(st, "VALUES TIMESTAMP('2020-01-02 03:04:05.123456')"), SQL_SUCCESS);
    ASSERT_EQ(api_.execute(st), SQL_SUCCESS);
    ASSERT_EQ(api_.fetch(st), SQL_SUCCESS);
    EXPECT_EQ(ts.year, 2020);
    EXPECT_EQ(ts.fraction, 123456000u);
    api_.freeHandle(SQL_HANDLE_STMT, st);
}

// Both libraries are loaded directly, with no Driver Manager, named by fixture::LibraryName.
INSTANTIATE_TEST_SUITE_P(Alone, DescriptorsAfterBinding, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return fixture::LibraryName(info.param);
                         });

}  // namespace
