// Parameters through the Driver Manager against Derby, with both libraries:
// every C type bound and read back, parameter arrays with ignored and failing
// rows, data at execution in pieces, procedure output parameters,
// SQLDescribeParam, and the diagnostics of bad bindings.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/derby_statement.h"
#include "fixtures/odbc_session.h"

namespace {

using fixture::Diag;
using fixture::State;

class Params : public fixture::ConnectedStatement {
  protected:
    // Closes any open cursor and then drops every parameter binding, so each step starts with no
    // pending result and no leftovers from the previous binding. The prepared statement text
    // itself is kept.
    void Reset() {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    // Resets first, so bindings made before the call never reach this statement. A failed ASSERT
    // here returns only from this helper, not from the calling test, which then goes on.
    void Ok(const char* sql) {
        Reset();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, stmt);
    }
    // The rows of a query as text ("NULL" for NULL), read on a second statement.
    std::vector<std::vector<std::string>> Query(const char* sql) {
        // Uses a statement of its own on the same connection, so reading results never closes or
        // rebinds the cursor and parameters held on stmt.
        SQLHSTMT q = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &q);
        std::vector<std::vector<std::string>> rows;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql, SQL_NTS)))
            << sql << ": " << Diag(SQL_HANDLE_STMT, q);
        SQLSMALLINT cols = 0;
        SQLNumResultCols(q, &cols);
        while (SQL_SUCCEEDED(SQLFetch(q))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                // Every column is read as text into 512 bytes. Longer values come back truncated,
                // which the prefix checks of the callers tolerate.
                char buf[512] = "";
                SQLLEN ind = 0;
                SQLRETURN rc = SQLGetData(q, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, q);
                // A NULL comes back as the indicator SQL_NULL_DATA and is turned into the literal
                // "NULL", so callers can compare whole rows as strings.
                row.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
            }
            rows.push_back(row);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, q);
        return rows;
    }
    std::string One(const char* sql) {
        auto rows = Query(sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }
    // Fetches the handle of the statement's parameter descriptor named by attr (application or
    // implementation). On failure the EXPECT records it and the null handle is returned.
    SQLHDESC Desc(SQLINTEGER attr) {
        SQLHDESC d = SQL_NULL_HDESC;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attr, &d, 0, nullptr), SQL_SUCCESS);
        return d;
    }
};

// Each char goes through unsigned char before tolower, since passing a negative char value to
// tolower is undefined.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- every C type into a column and back ----

struct TypeCase {
    // The SQL type text spliced into CREATE TABLE, as in "DECIMAL(10,3)" or "VARCHAR(30) FOR BIT
    // DATA".
    const char* column;
    // These four fields go unchanged to both SQLBindParameter and SQLSetParam.
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    // The raw bytes of the C value, exactly as the bound buffer must hold them.
    std::vector<unsigned char> value;
    // 0 means "use the byte count of value" (4 for an int32_t). Anything else, such as SQL_NTS or
    // 3, is passed as the length as it stands.
    SQLLEN length;
    const char* expected;  // prefix of the text read back, compared in lower case
};

// Copies the object representation of v, so structs such as SQL_NUMERIC_STRUCT travel byte for
// byte in native layout.
template <typename T>
std::vector<unsigned char> Bytes(const T& v) {
    std::vector<unsigned char> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}
// The bytes of s without a terminator. The round-trip loop pads two zero bytes after it.
std::vector<unsigned char> Text(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end() + 0);
}
// UTF-16 code units followed by one two-byte zero terminator. For example, 7 units give 16 bytes.
std::vector<unsigned char> Wide(const std::u16string& s) {
    std::vector<unsigned char> b((s.size() + 1) * 2, 0);
    memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}

// The value -12.345 follows from the numeric struct: the val bytes give 12345, scale 3 moves the
// point three places, and sign 0 makes it negative.
TEST_P(Params, EveryCTypeRoundTrips) {
    SQL_NUMERIC_STRUCT num{};
    num.precision = 10;
    num.scale = 3;
    num.sign = 0;  // negative
    num.val[0] = 0x39;
    num.val[1] = 0x30;  // 12345
    SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    SQL_DATE_STRUCT date{2001, 2, 3};
    SQL_TIME_STRUCT time{10, 11, 12};
    SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 500000000};
    const std::vector<TypeCase> cases = {
        {"INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, 0, Bytes<int32_t>(-42), 0, "-42"},
        {"INTEGER", SQL_C_ULONG, SQL_INTEGER, 10, 0, Bytes<uint32_t>(42), 0, "42"},
        {"SMALLINT", SQL_C_SSHORT, SQL_SMALLINT, 5, 0, Bytes<int16_t>(-7), 0, "-7"},
        {"SMALLINT", SQL_C_USHORT, SQL_SMALLINT, 5, 0, Bytes<uint16_t>(7), 0, "7"},
        {"SMALLINT", SQL_C_STINYINT, SQL_SMALLINT, 5, 0, Bytes<int8_t>(-3), 0, "-3"},
        {"SMALLINT", SQL_C_UTINYINT, SQL_SMALLINT, 5, 0, Bytes<uint8_t>(200), 0, "200"},
        {"SMALLINT", SQL_C_BIT, SQL_SMALLINT, 5, 0, Bytes<uint8_t>(1), 0, "1"},
        {"BIGINT", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, Bytes<int64_t>(-5), 0, "-5"},
        {"BIGINT", SQL_C_UBIGINT, SQL_BIGINT, 19, 0, Bytes<uint64_t>(1234567890123ull), 0, "1234567890123"},
        {"DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, Bytes<double>(2.5), 0, "2.5"},
        {"REAL", SQL_C_FLOAT, SQL_REAL, 7, 0, Bytes<float>(1.5f), 0, "1.5"},
        {"DECIMAL(10,3)", SQL_C_NUMERIC, SQL_DECIMAL, 10, 3, Bytes(num), 0, "-12.345"},
        {"VARCHAR(30)", SQL_C_CHAR, SQL_VARCHAR, 30, 0, Text("h\xc3\xa9llo"), SQL_NTS, "h\xc3\xa9llo"},
        {"VARCHAR(30)", SQL_C_CHAR, SQL_VARCHAR, 30, 0, Text("abcdef"), 3, "abc"},
        {"VARCHAR(30)", SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, Wide(u"wide \u00e4"), SQL_NTS, "wide \xc3\xa4"},
        {"VARCHAR(30) FOR BIT DATA",
         SQL_C_BINARY,
         SQL_VARBINARY,
         30,
         0,
         {0x01, 0xAB, 0x00, 0x7F},
         4,
         "01ab007f"},
        {"VARCHAR(30) FOR BIT DATA", SQL_C_CHAR, SQL_VARBINARY, 30, 0, Text("0aff"), SQL_NTS, "0aff"},
        {"CHAR(36)", SQL_C_GUID, SQL_CHAR, 36, 0, Bytes(guid), 0, "01234567-89ab-cdef-0123-456789abcdef"},
        {"DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, Bytes(date), 0, "2001-02-03"},
        {"TIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, Bytes(time), 0, "10:11:12"},
        {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, Bytes(ts), 0, "2001-02-03 04:05:06.5"},
        {"DATE", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Text("{d '2001-02-04'}"), SQL_NTS, "2001-02-04"},
        {"DATE", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Text("2001-02-05"), SQL_NTS, "2001-02-05"},
        {"TIMESTAMP", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 29, 9, Text("{ts '2001-02-03 04:05:06.7'}"), SQL_NTS,
         "2001-02-03 04:05:06.7"},
        {"INTEGER", SQL_C_CHAR, SQL_INTEGER, 10, 0, Text(" 17 "), SQL_NTS, "17"},
        // The ODBC 2 codes and SQL_C_DEFAULT.
        {"INTEGER", SQL_C_LONG, SQL_INTEGER, 10, 0, Bytes<int32_t>(-9), 0, "-9"},
        {"SMALLINT", SQL_C_SHORT, SQL_SMALLINT, 5, 0, Bytes<int16_t>(-8), 0, "-8"},
        {"SMALLINT", SQL_C_TINYINT, SQL_SMALLINT, 5, 0, Bytes<int8_t>(-2), 0, "-2"},
        {"INTEGER", SQL_C_DEFAULT, SQL_INTEGER, 10, 0, Bytes<int32_t>(77), 0, "77"},
        {"DATE", SQL_C_DATE, SQL_DATE, 10, 0, Bytes(date), 0, "2001-02-03"},
        {"TIMESTAMP", SQL_C_TIMESTAMP, SQL_TIMESTAMP, 29, 9, Bytes(ts), 0, "2001-02-03 04:05:06.5"},
    };
    // Each case gets its own table T0, T1, and so on. Rows from different cases never mix, and the
    // row count of each table tells exactly how many inserts ran.
    for (size_t k = 0; k < cases.size(); ++k) {
        const TypeCase& c = cases[k];
        SCOPED_TRACE(std::string(c.column) + " c=" + std::to_string(c.cType) + " case " + std::to_string(k));
        const std::string table = "T" + std::to_string(k);
        Ok(("CREATE TABLE " + table + " (C " + c.column + ")").c_str());
        Reset();
        // A mutable copy, because the bound buffer must stay alive and writable through both
        // executes below.
        std::vector<unsigned char> value = c.value;
        // Two zero bytes of padding after the payload. They end a narrow string bound with
        // SQL_NTS, and the bound buffer length counts them too.
        value.resize(value.size() + 2, 0);  // room for a terminator the text cases rely on
        // The fixed-size cases get their byte size (8 for a double). The "abcdef" case keeps 3, so
        // only "abc" is sent and expected back.
        SQLLEN len = c.length != 0 ? c.length : static_cast<SQLLEN>(c.value.size());
        if (c.cType == SQL_C_CHAR && c.length == SQL_NTS) value[c.value.size()] = 0;
        // Binds value and len by address. The driver reads them only at execute time, so both must
        // outlive the SQLExecDirect below.
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits,
                                   value.data(), static_cast<SQLLEN>(value.size()), &len),
                  SQL_SUCCESS);
        const std::string insert = "INSERT INTO " + table + " VALUES (?)";
        ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, stmt);
        // The same value through SQLSetParam, which takes no NUMERIC.
        Reset();
        // The second insert uses the same buffer and length through the ODBC 2 call. The NUMERIC
        // case expects SQL_ERROR here and skips the insert.
        ASSERT_EQ(SQLSetParam(stmt, 1, c.cType, c.sqlType, c.size, c.digits, value.data(), &len),
                  c.cType == SQL_C_NUMERIC ? SQL_ERROR : SQL_SUCCESS);
        if (c.cType != SQL_C_NUMERIC) {
            ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)insert.c_str(), SQL_NTS), SQL_SUCCESS)
                << Diag(SQL_HANDLE_STMT, stmt);
        }
        auto rows = Query(("SELECT C FROM " + table).c_str());
        // Two rows, one per binding call, except for NUMERIC, which only the first call inserted.
        ASSERT_EQ(rows.size(), c.cType == SQL_C_NUMERIC ? 1u : 2u);
        for (const auto& row : rows) {
            std::string got = Lower(row[0]);
            // Only a prefix is compared, in lower case. Trailing characters, such as more
            // fractional digits of a timestamp, and the case of hex digits or GUID text do not
            // matter.
            EXPECT_EQ(got.substr(0, strlen(c.expected)), Lower(c.expected)) << got;
        }
    }
    // A NULL through the indicator, and through SQLSetParam.
    Ok("CREATE TABLE TN (A INTEGER, B VARCHAR(10))");
    Reset();
    int32_t a = 5;
    // With the indicator at SQL_NULL_DATA, a is never read, so its value 5 must not appear in the
    // row.
    SQLLEN nullInd = SQL_NULL_DATA, nts = SQL_NTS;
    char b[] = "set";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &nullInd),
              SQL_SUCCESS);
    // Parameter 2 is bound through SQLSetParam while parameter 1 used SQLBindParameter. Both
    // bindings must apply to the same execute.
    ASSERT_EQ(SQLSetParam(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, b, &nts), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO TN VALUES (?, ?)", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    auto rows = Query("SELECT A, B FROM TN");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"NULL", "set"}));
}

// ---- parameter arrays ----

TEST_P(Params, ArraysSkipIgnoredRowsAndKeepWritingAfterAFailingRow) {
    // ID is the primary key, so the array row with ID 3 below must fail with a duplicate key while
    // its neighbours go in.
    Ok("CREATE TABLE TA (ID INTEGER PRIMARY KEY, NAME VARCHAR(10))");
    Ok("INSERT INTO TA VALUES (3, 'old')");
    Reset();
    // Row-wise binding with a bind offset: the values live 8 rows further on.
    struct Row {
        int32_t id;
        SQLLEN idInd;
        char name[11];
        SQLLEN nameInd;
    };
    // Thirteen zeroed rows. The first 8 are never filled, so reading them would send ID 0 and an
    // empty name instead of the expected values.
    Row rows[8 + 5] = {};
    const int ids[5] = {1, 2, 3, 4, 5};  // 3 collides with the row already there
    for (int k = 0; k < 5; ++k) {
        // The indicators idInd stay 0 from the zero-initialisation, which is taken as a
        // fixed-length integer value.
        Row& r = rows[8 + k];
        r.id = ids[k];
        snprintf(r.name, sizeof r.name, "n%d", ids[k]);
        r.nameInd = SQL_NTS;
    }
    // The bind offset in bytes is added to every bound address. The bindings name rows[0], so the
    // driver actually reads rows[8] through rows[12].
    SQLLEN offset = 8 * static_cast<SQLLEN>(sizeof(Row));
    // The second set (ID 2) is ignored, so it must neither be inserted nor counted as processed.
    SQLUSMALLINT operations[5] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED,
                                  SQL_PARAM_PROCEED};
    // 99 matches no SQL_PARAM_* code, so any status the driver fails to write shows up in the
    // checks.
    SQLUSMALLINT status[5] = {99, 99, 99, 99, 99};
    SQLULEN processed = 0;
    SQLHDESC apd = Desc(SQL_ATTR_APP_PARAM_DESC), ipd = Desc(SQL_ATTR_IMP_PARAM_DESC);
    // The bind type, offset pointer, operation array and array size all go on the APD. The status
    // array and processed count go on the IPD.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0)))
        << Diag(SQL_HANDLE_DESC, apd);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_STATUS_PTR, operations, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)5, 0)))
        << Diag(SQL_HANDLE_DESC, apd);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ipd, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(ipd, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0)));
    // Addresses are taken from rows[0], not rows[8]. Only the offset set above makes these
    // bindings land on the filled rows.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id, 0,
                               &rows[0].idInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, rows[0].name,
                               sizeof rows[0].name, &rows[0].nameInd),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO TA VALUES (?, ?)", SQL_NTS);
    // The whole array reports success with info because one set failed while others succeeded.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(State(stmt), "23505");
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);
    EXPECT_EQ(status[3], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[4], SQL_PARAM_SUCCESS);
    // Five sets minus the one ignored gives 4, and the failing set is counted among them.
    EXPECT_EQ(processed, 4u);
    auto got = Query("SELECT ID, NAME FROM TA ORDER BY ID");
    // ID 2 is absent because it was ignored, and ID 3 keeps 'old' because its insert failed.
    std::vector<std::vector<std::string>> want = {{"1", "n1"}, {"3", "old"}, {"4", "n4"}, {"5", "n5"}};
    EXPECT_EQ(got, want);

    // A set of one row that fails, with markers and without: that row's
    // status says so.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)1, 0)));
    // With no operation array, every set proceeds. The IPD status array stays in place.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_STATUS_PTR, nullptr, 0)));
    // With the offset still set, this is the only set sent, so its ID collides again.
    rows[8].id = 3;
    // The same failure with parameter markers and with a literal statement. The status of the
    // single set must be written even when the statement has no marker.
    for (const char* sql : {"INSERT INTO TA VALUES (?, ?)", "INSERT INTO TA VALUES (3, 'again')"}) {
        SCOPED_TRACE(sql);
        status[0] = 99;
        SQLFreeStmt(stmt, SQL_CLOSE);
        // A single failing set makes the whole execute fail, not just warn.
        EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_ERROR);
        EXPECT_EQ(State(stmt), "23505");
        EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    }
}

// ---- data at execution ----

TEST_P(Params, DataAtExecutionInPieces) {
    Ok("CREATE TABLE TD (ID INTEGER, T CLOB(1M), B BLOB(1M))");
    Reset();
    int32_t id = 1;
    // idLen 0 means a fixed-length value. SQL_LEN_DATA_AT_EXEC(6) announces a length, yet only 4
    // bytes are sent, and LENGTH(B) later expects 4.
    SQLLEN idLen = 0, textLen = SQL_DATA_AT_EXEC, binLen = SQL_LEN_DATA_AT_EXEC(6);
    // Only the addresses of these two chars matter. SQLParamData hands back the bound buffer
    // pointer to tell which parameter wants data.
    char textToken = 't', binToken = 'b';
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLen),
              SQL_SUCCESS);
    // The buffer pointer is the token for this parameter, and the buffer length 0 is never used to
    // read it.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1000000, 0, &textToken,
                               0, &textLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 1000000, 0,
                               &binToken, 0, &binLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO TD VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    // Execution stops to ask for the data-at-execution values, which come in parameter order:
    // text, then binary.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << Diag(SQL_HANDLE_STMT, stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &textToken);
    // The text arrives in three pieces: "abc", an empty piece, and the first 4 bytes of the
    // literal (d, a two-byte character, f). That makes the expected "abcd\xc3\xa9f", 6 characters
    // long.
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "abc", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "", 0), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(stmt,
                         (SQLPOINTER) "d\xc3\xa9"
                                      "fXYZ",
                         4),
              SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, &binToken);
    const unsigned char bin[] = {0x00, 0x01, 0xFE, 0xFF};
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER)bin, 2), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER)(bin + 2), 2), SQL_SUCCESS);
    // The last SQLParamData, with no parameter left, is what runs the insert.
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // Again, now with a NULL as the text's one piece.
    id = 2;
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    // A piece whose length is SQL_NULL_DATA makes the whole parameter NULL, and its buffer is
    // ignored. LENGTH(T) and the LIKE test then give NULL and 0.
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "x", SQL_NULL_DATA), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER)bin, 1), SQL_SUCCESS);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // The LIKE with one _ only matches if the two-byte piece counts as one character, which checks
    // that the pieces were joined before decoding.
    auto got = Query(
        "SELECT ID, CAST(T AS VARCHAR(20)), LENGTH(B), LENGTH(T), CASE WHEN T LIKE 'abcd_f' THEN 1 ELSE 0 "
        "END FROM TD ORDER BY ID");
    std::vector<std::vector<std::string>> want = {{"1",
                                                   "abcd\xc3\xa9"
                                                   "f",
                                                   "4", "6", "1"},
                                                  {"2", "NULL", "1", "NULL", "0"}};
    EXPECT_EQ(got, want);
    // Out of sequence.
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY010");
}

// ---- procedures ----

// The JVM running out of memory while a statement runs is HY001 (Derby
// wraps the OutOfMemoryError in an SQLException of its own); the
// connection goes on once the memory is free again.
TEST_P(Params, OutOfMemoryInTheJvmDuringExecuteIsHY001) {
    Reset();
    // Installs the jar named by the build macro, puts it on the database classpath, and maps
    // HOLDMB to a Java method in it.
    Ok((std::string("CALL SQLJ.INSTALL_JAR('") + TV_AGENT_PROCS_JAR + "', 'APP.AGENTPROCS', 0)").c_str());
    Ok("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', 'APP.AGENTPROCS')");
    Ok("CREATE FUNCTION HOLDMB(MB INT) RETURNS INT LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
       "EXTERNAL NAME 'kestrane.fixtures.AgentProcs.allocate'");
    Reset();
    // Far past the heap the driver gives its JVM (and any -Xmx of the tests);
    // Derby computes the row when it is read.
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"VALUES HOLDMB(16384)", SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    std::string state;
    // Diag fills state with the SQLSTATE and returns the diagnostic text, which must also name the
    // Java error.
    const std::string text = Diag(SQL_HANDLE_STMT, stmt, &state);
    EXPECT_EQ(state, "HY001") << text;
    EXPECT_NE(text.find("OutOfMemoryError"), std::string::npos) << text;
    // A 1 MB call on the same connection must then succeed.
    Ok("VALUES HOLDMB(1)");
}

TEST_P(Params, ProcedureOutputAndInputOutputParameters) {
    Reset();
    std::string install =
        std::string("CALL SQLJ.INSTALL_JAR('") + TV_AGENT_PROCS_JAR + "', 'APP.AGENTPROCS', 0)";
    Ok(install.c_str());
    Ok("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.database.classpath', 'APP.AGENTPROCS')");
    Ok("CREATE PROCEDURE PINOUT(IN A INT, OUT B VARCHAR(20), INOUT C INT) LANGUAGE JAVA PARAMETER STYLE JAVA "
       "NO SQL EXTERNAL NAME 'kestrane.fixtures.AgentProcs.inOut'");
    Ok("CREATE PROCEDURE NULLDATE(OUT D DATE) LANGUAGE JAVA PARAMETER STYLE JAVA NO SQL "
       "EXTERNAL NAME 'kestrane.fixtures.AgentProcs.nullDate'");
    Reset();
    int32_t a = 8, c = 21;
    // A sentinel showing whether the output parameter was written at all.
    char b[32] = "untouched";
    // The input lengths are 0 (fixed-length). The driver writes bLen with the output length in
    // bytes: "got 8 " is 6 bytes plus a two-byte character, which gives 8.
    SQLLEN aLen = 0, bLen = 0, cLen = 0;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, sizeof b, &bLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c, 0, &cLen),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call PINOUT(?, ?, ?)}", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_STREQ(b, "got 8 \xc3\xa4");
    EXPECT_EQ(bLen, 8);
    // The input/output parameter is sent as 21 and overwritten in place with the procedure's 42,
    // while the input-only a stays 8.
    EXPECT_EQ(c, 42);
    EXPECT_EQ(a, 8);
    // An output the procedure leaves NULL.
    Reset();
    // A non-zero date, so only the indicator can show the NULL.
    SQL_DATE_STRUCT d{1, 1, 1};
    SQLLEN dInd = 0;
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, &dInd),
        SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call NULLDATE(?)}", SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(dInd, SQL_NULL_DATA);
    // ... and without an indicator to say so.
    Reset();
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, nullptr),
        SQL_SUCCESS);
    // A NULL output with no indicator to receive it fails with 22002.
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"{call NULLDATE(?)}", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22002");
}

TEST_P(Params, DescribeParamFromTheDatabase) {
    Ok("CREATE TABLE DP (A SMALLINT NOT NULL, B VARCHAR(30), C DECIMAL(9,2))");
    Reset();
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO DP (A, B, C) VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    // Sentinels, so a field that SQLDescribeParam leaves unwritten fails the checks.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(type, SQL_SMALLINT);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    ASSERT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS);
    // Either the narrow or the wide VARCHAR type is accepted, so the same check holds with both
    // libraries the suite runs with.
    EXPECT_TRUE(type == SQL_VARCHAR || type == SQL_WVARCHAR) << type;
    EXPECT_EQ(size, 30u);
    ASSERT_EQ(SQLDescribeParam(stmt, 3, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(digits, 2);
    // The statement has 3 markers, so parameter 4 is out of range.
    EXPECT_EQ(SQLDescribeParam(stmt, 4, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07009");
}

// ---- bad input: the diagnostic, and nothing written ----

TEST_P(Params, BadBindingsGiveTheirDiagnosticsAndWriteNothing) {
    Ok("CREATE TABLE TB (A SMALLINT, B DATE, C INTEGER)");
    Reset();
    int32_t i = 1;
    // fixed is the 0 length for fixed-size values. five is a length with no buffer behind it, and
    // nts ends text at its zero byte.
    SQLLEN fixed = 0, five = 5, nts = SQL_NTS;
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO TB (A, C) VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
    // One binding for two markers.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_SMALLINT, 0, 0, &i, 0, &fixed),
              SQL_SUCCESS);
    // Only parameter 1 is bound, so this execute fails for lack of a bound parameter.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07002");
    // Three bindings for two markers: the one left over is ignored (the
    // only row this test inserts).
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &fixed),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &fixed),
              SQL_SUCCESS);
    // Parameter 3 has no marker and is ignored. This is the single row counted at the end.
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
    // Drops the bindings but keeps the prepared INSERT for the following executes.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // No value behind a length that is not SQL_NULL_DATA.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_SMALLINT, 5, 0, nullptr, 0, &five),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &fixed),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(State(stmt), "07002");
    // Neither value nor indicator for an input parameter.
    EXPECT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_SMALLINT, 0, 0, nullptr, 0, nullptr),
        SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY009");
    // A negative scale for a type with fractional seconds: ODBC 3's state.
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 1, 2, 3, 0};
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, -1,
                               &ts, 0, nullptr),
              SQL_ERROR);
    EXPECT_EQ(State(stmt), "HY104");
    // A value the SQL type cannot hold, and text that is no number.
    int32_t big = 100000;
    char word[] = "twelve";
    // 100000 is above the SMALLINT maximum of 32767. Either SQLSTATE is accepted, and the text is
    // printed so it can be read in the log.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_SMALLINT, 0, 0, &big, 0, &fixed),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    const std::string range = State(stmt);
    EXPECT_TRUE(range == "22003" || range == "HY019") << Diag(SQL_HANDLE_STMT, stmt);
    std::cerr << "out of range: " << Diag(SQL_HANDLE_STMT, stmt) << "\n";
    // Buffer length 0 with SQL_NTS: the driver takes the text up to its zero byte.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_SMALLINT, 6, 0, word, 0, &nts),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22018");
    // A date escape that holds no date; hexadecimal text that is not hex.
    Reset();
    // Month 13 and day 45 make an escape that holds no valid date.
    char badDate[] = "{d '2001-13-45'}";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, badDate, 0, &nts),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO TB (B) VALUES (?)", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22018");
    char badDateText[] = "{d 'x'}";
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, badDateText, 0, &nts),
        SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"INSERT INTO TB (B) VALUES (?)", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(stmt), "22018");
    // Every failing execute wrote nothing, so only the row from the three-binding execute is
    // there.
    EXPECT_EQ(One("SELECT COUNT(*) FROM TB"), "1");
}

// A statement has at most 1,024 parameter markers: one with more is refused
// at prepare with the limit named (54000, a program limit), whatever the
// count (no count wraps to a small one), and binding parameter 1,025 gives
// ODBC's state for a parameter beyond what the driver supports (07009),
// naming the limit too.
TEST_P(Params, ParameterMarkerLimit) {
    Ok("CREATE TABLE PM (ID INTEGER)");
    Ok("INSERT INTO PM VALUES (1)");
    struct Case {
        int markers;
        const char* state;  // "" prepared
    };
    // 1024 is the largest accepted count and 1025 the smallest refused. 32768 and 65537 catch a
    // count kept in 16 bits: 65537 modulo 65536 would be 1.
    const Case cases[] = {{1024, ""}, {1025, "54000"}, {32768, "54000"}, {65537, "54000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markers);
        Reset();
        std::string sql = "SELECT ID FROM PM WHERE ID IN (?";
        // Starts from one marker and adds markers-1 more, so the list holds exactly markers
        // markers.
        for (int i = 1; i < c.markers; ++i) sql += ",?";
        sql += ")";
        const SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        // A non-empty state means the prepare must be refused with the limit named. The loop then
        // goes to the next case without binding.
        if (c.state[0] != '\0') {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(State(stmt), c.state);
            EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt).find("at most 1024"), std::string::npos)
                << Diag(SQL_HANDLE_STMT, stmt);
            continue;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER one = 1;
        SQLLEN fixed = 0;
        // All 1024 markers share the same buffer and length, so the IN list holds only the value
        // 1.
        for (SQLUSMALLINT n = 1; n <= c.markers; ++n)
            ASSERT_EQ(
                SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &fixed),
                SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLINTEGER id = 0;
        SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        EXPECT_EQ(id, 1);
        // Closes the result so the binding of parameter 1025 below is tried on an idle prepared
        // statement.
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(
            SQLBindParameter(stmt, 1025, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, &fixed),
            SQL_ERROR);
        EXPECT_EQ(State(stmt), "07009");
        EXPECT_NE(Diag(SQL_HANDLE_STMT, stmt).find("at most 1024"), std::string::npos)
            << Diag(SQL_HANDLE_STMT, stmt);
    }
}

// The suite runs once per library. The name test checks for "tarvexu" first because "tarvex" would
// also be found inside it, and the two instances need distinct names.
INSTANTIATE_TEST_SUITE_P(BothLibraries, Params, ::testing::Values(TARVEXU_LIB, TARVEX_LIB),
                         [](const auto& info) {
                             return std::string(info.param).find("tarvexu") != std::string::npos ? "tarvexu"
                                                                                                 : "tarvex";
                         });

}  // namespace
