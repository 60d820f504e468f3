// Get-info against an embedded Derby database: SQLGetInfo numbers answered
// from DatabaseMetaData or fixed, the composite-code answer forms, the
// capability flags and the connection keywords that change answers.
#include <regex>

#include "agentinfo_support.h"

using namespace aitest;

namespace {

class GetInfo : public DerbyConn {};

TEST_F(GetInfo, InformationTypesFromDerby) {
    struct TextCase {
        uint32_t number;
        const char* expected;
    } texts[] = {
        {SQL_DBMS_NAME, "Apache Derby"},
        {SQL_SERVER_NAME, "Apache Derby"},
        {SQL_IDENTIFIER_QUOTE_CHAR, "\""},
        {SQL_OWNER_TERM, "SCHEMA"},
        {SQL_PROCEDURE_TERM, "PROCEDURE"},
        {SQL_QUALIFIER_TERM, "CATALOG"},
        {SQL_QUALIFIER_NAME_SEPARATOR, ""},
        {SQL_USER_NAME, "APP"},
        {SQL_DATA_SOURCE_READ_ONLY, "N"},
        {SQL_ACCESSIBLE_TABLES, "Y"},
        {SQL_MULT_RESULT_SETS, "Y"},
        {SQL_ODBC_SQL_OPT_IEF, "N"},
        {SQL_ORDER_BY_COLUMNS_IN_SELECT, "Y"},  // inverted: Derby orders by unrelated columns
        {SQL_MAX_ROW_SIZE_INCLUDES_LONG, "Y"},
        {SQL_DATA_SOURCE_NAME, " "},
        {SQL_DATABASE_NAME, ""},
        {SQL_DRIVER_VER, "06.00.0000"},  // the project version of CMakeLists.txt
        {SQL_ODBC_VER, "03.50.0000"},
        {SQL_DRIVER_ODBC_VER, "03.50"},
        {SQL_TABLE_TERM, "Table"},
        {SQL_ROW_UPDATES, "N"},
        {SQL_NEED_LONG_DATA_LEN, "Y"},
        {SQL_DESCRIBE_PARAMETER, "Y"},
        {SQL_CATALOG_NAME, "N"},  // Derby has no catalogs
        {SQL_COLLATION_SEQ, ""},
    };
    for (const TextCase& t : texts) EXPECT_EQ(Text(conn_, GT(t.number)), t.expected) << t.number;
    // ##.##.#### first, then Derby's own version text ("10.14.2.0 - (...)").
    const std::string dbms = Text(conn_, GT(SQL_DBMS_VER));
    EXPECT_TRUE(std::regex_search(dbms, std::regex(R"(^10\.\d\d\.\d{4} 10\.\d+\.)"))) << dbms;
    EXPECT_EQ(Text(conn_, GT(SQL_KEYWORDS)).rfind("ALIAS,BIGINT,BOOLEAN,", 0), 0u);

    struct IntCase {
        uint32_t number;
        int32_t expected;
    } ints[] = {
        {SQL_IDENTIFIER_CASE, SQL_IC_UPPER},
        {SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_MIXED},
        {SQL_MAX_COLUMN_NAME_LEN, 128},
        {SQL_MAX_QUALIFIER_NAME_LEN, 0},
        {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE},
        {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_CLOSE},
        {SQL_TXN_CAPABLE, SQL_TC_ALL},
        {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED},
        {SQL_TXN_ISOLATION_OPTION, 15},
        {SQL_CONCAT_NULL_BEHAVIOR, SQL_CB_NULL},
        {SQL_OJ_CAPABILITIES, 51},
        {65003, 51},  // the ODBC 2 number of the same answer
        {SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY},
        {SQL_GROUP_BY, SQL_GB_NO_RELATION},
        {SQL_SUBQUERIES, 31},
        {SQL_UNION, 3},
        {SQL_POSITIONED_STATEMENTS, 7},
        {SQL_OWNER_USAGE, 31},
        {SQL_QUALIFIER_USAGE, 0},
        {SQL_FILE_USAGE, 2},
        {SQL_CORRELATION_NAME, SQL_CN_ANY},
        {SQL_NON_NULLABLE_COLUMNS, SQL_NNC_NON_NULL},
        {SQL_QUALIFIER_LOCATION, SQL_QL_END},
        {SQL_ODBC_SQL_CONFORMANCE, 0},  // neither core nor extended grammar
        // Derby's supportsConvert answers false for every pair.
        {SQL_CONVERT_FUNCTIONS, 0},
        {SQL_CONVERT_INTEGER, 0},
        // Fixed answers.
        {SQL_FETCH_DIRECTION, 191},
        {SQL_SCROLL_CONCURRENCY, 11},
        {SQL_SCROLL_OPTIONS, 31},
        {SQL_GETDATA_EXTENSIONS, 7},
        // The cursor and DDL answers are each put to work through the Driver
        // Manager (tests/e2e/getinfo_claims_test.cpp, getinfo_ddl_test.cpp).
        {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 9},
        {SQL_AGGREGATE_FUNCTIONS, 64},
        {SQL_INSERT_STATEMENT, 7},
        {SQL_MAX_IDENTIFIER_LEN, 30},
        {SQL_ASYNC_MODE, 2},
        {SQL_PARAM_ARRAY_ROW_COUNTS, 2},
        {SQL_DATETIME_LITERALS, 0},
        // Derby's string functions: CONCAT, LCASE, LENGTH, LOCATE, LTRIM,
        // RTRIM, SUBSTRING, UCASE.
        {SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT | SQL_FN_STR_LCASE | SQL_FN_STR_LENGTH | SQL_FN_STR_LOCATE |
                                   SQL_FN_STR_LTRIM | SQL_FN_STR_RTRIM | SQL_FN_STR_SUBSTRING |
                                   SQL_FN_STR_UCASE},
        // Derby lists USER, which counts as USERNAME.
        {SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME},
    };
    for (const IntCase& t : ints) EXPECT_EQ(Int(conn_, GI(t.number)), t.expected) << t.number;
    int32_t numeric = Int(conn_, GI(SQL_NUMERIC_FUNCTIONS));
    EXPECT_EQ(numeric & (SQL_FN_NUM_ABS | SQL_FN_NUM_MOD | SQL_FN_NUM_SQRT),
              SQL_FN_NUM_ABS | SQL_FN_NUM_MOD | SQL_FN_NUM_SQRT);
    EXPECT_NE(Int(conn_, GI(SQL_TIMEDATE_FUNCTIONS)) & SQL_FN_TD_TIMESTAMPADD, 0);

    // Numbers the agent does not answer.
    for (uint32_t number : {171u, 173u, 10006u, 9999u}) {
        Status st = Status::Ok;
        (void)Int(conn_, GI(number), &st);
        EXPECT_EQ(st, Status::NotAnswered) << number;
    }
}

TEST_F(GetInfo, AnswerFormsFollowTheKind) {
    // The kind, not the number, chooses the form.
    EXPECT_EQ(Text(conn_, GT(SQL_SCROLL_OPTIONS)), "");
    EXPECT_EQ(Int(conn_, GI(SQL_DBMS_NAME)), 0);

    // Text is cut on the caller's capacity, terminator included, without a
    // status; the length is the whole answer's, so that a caller whose
    // buffer was short can ask again with room for all of it.
    char small[5];
    int16_t len = -1;
    ASSERT_EQ(DRV_GetInfo(conn_, GT(SQL_DBMS_NAME), small, sizeof small, &len), Status::Ok);
    EXPECT_STREQ(small, "Apac");
    EXPECT_EQ(len, 12);
    char one[1] = {'x'};
    ASSERT_EQ(DRV_GetInfo(conn_, GT(SQL_DBMS_NAME), one, 1, &len), Status::Ok);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(len, 12);
    char guard[8] = "ZZZZZZZ";
    ASSERT_EQ(DRV_GetInfo(conn_, GT(SQL_DBMS_NAME), guard, 0, &len), Status::Ok);
    EXPECT_STREQ(guard, "ZZZZZZZ");

    // An integer answer is fixed-size: a buffer that says it is smaller is refused.
    int32_t value = 77;
    EXPECT_EQ(DRV_GetInfo(conn_, GI(SQL_SCROLL_OPTIONS), &value, 2, &len), Status::BadArgument);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(DRV_GetInfo(conn_, GI(SQL_SCROLL_OPTIONS), &value, 0, nullptr), Status::Ok);
    EXPECT_EQ(value, 31);

    // Kinds other than text and integer, and classes with no answers.
    EXPECT_EQ(DRV_GetInfo(conn_, 0x2304002C, &value, 4, &len), Status::NotAnswered);
    EXPECT_EQ(DRV_GetInfo(conn_, 0x22020000, &value, 4, &len), Status::NotAnswered);

    // The environment level answers one code.
    char env[16];
    ASSERT_EQ(DRV_GetInfo(env_, 0x11010000, env, sizeof env, &len), Status::Ok);
    EXPECT_STREQ(env, "jdbc");
    EXPECT_EQ(len, 4);
    EXPECT_EQ(DRV_GetInfo(env_, 0x12010000, &value, 4, &len), Status::NotAnswered);
    EXPECT_EQ(DRV_GetInfo(conn_, 0x11010000, env, sizeof env, &len), Status::BadArgument);
}

TEST_F(GetInfo, CapabilityFlags) {
    // The dynamic-cursor probe marks the caller as having asked.
    EXPECT_EQ(c_->capsAsked, 0);
    EXPECT_EQ(Int(conn_, kInfoDynMixCursors), 1);
    EXPECT_EQ(c_->capsAsked, 1);

    struct Case {
        uint32_t code;
        int32_t expected;
    } cases[] = {
        {0x22010001, 0x2AFFFF}, {0x22010002, 1}, {0x22010003, 1}, {0x22010004, 1},
        {0x22010005, 0},        {0x22010006, 1}, {0x22010007, 1}, {0x22010009, 255},
        {0x2201000A, 0},        {0x2201000B, 0}, {0x2201000E, 1}, {kInfoCapsMask, 0x359F},
    };
    for (const Case& t : cases) EXPECT_EQ(Int(conn_, t.code), t.expected) << std::hex << t.code;
    for (uint32_t code : {0x2201000Cu, 0x2201000Fu, 0x22010010u, 0x22010012u, 0x22010019u}) {
        Status st = Status::Ok;
        (void)Int(conn_, code, &st);
        EXPECT_EQ(st, Status::NotAnswered) << std::hex << code;
    }
    // The current catalog: Derby has none.
    EXPECT_EQ(Text(conn_, kInfoCatalogText), "");

    c_->options.noac = 1;
    EXPECT_EQ(Int(conn_, kInfoCapsMask), 0x349F);
    c_->options.dynCursSensitivity = 1;  // HIGH
    EXPECT_EQ(Int(conn_, 0x2201000B), 1);
    EXPECT_EQ(Int(conn_, GI(SQL_SCROLL_OPTIONS)), 31);
    c_->options.dynCursSensitivity = 2;  // DISABLED
    EXPECT_EQ(Int(conn_, 0x2201000B), 0);
    EXPECT_EQ(Int(conn_, GI(SQL_SCROLL_OPTIONS)), 17);
}

TEST_F(GetInfo, BuildDependentAnswers) {
    agentSetUnicodeBuild(0);
    EXPECT_EQ(Text(conn_, GT(SQL_DRIVER_NAME)), "libtarvex.so");
    for (uint32_t code : {0x22010013u, 0x22010017u, 0x22010018u}) {
        Status st = Status::Ok;
        (void)Int(conn_, code, &st);
        EXPECT_EQ(st, Status::NotAnswered) << std::hex << code;
    }
    agentSetUnicodeBuild(1);
    EXPECT_EQ(Text(conn_, GT(SQL_DRIVER_NAME)), "libtarvexu.so");
    EXPECT_EQ(Int(conn_, 0x22010013), 0);
    EXPECT_EQ(Int(conn_, 0x22010017), 0);
    EXPECT_EQ(Int(conn_, 0x22010018), 1);
    c_->utfMode = kTextUtf;
    EXPECT_EQ(Int(conn_, 0x22010013), 1);
    // Text still crosses correctly in the UTF mode.
    EXPECT_EQ(Text(conn_, GT(SQL_DBMS_NAME)), "Apache Derby");
    c_->utfMode = kTextBytes;
    agentSetUnicodeBuild(-1);
}

TEST_F(GetInfo, KeywordsThatChangeAnswers) {
    // SQLDBMSNAME replaces the product name, and only there.
    c_->options.dbmsName = strdup("DB2/LINUXX8664");
    EXPECT_EQ(Text(conn_, GT(SQL_DBMS_NAME)), "DB2/LINUXX8664");
    EXPECT_EQ(Text(conn_, GT(SQL_SERVER_NAME)), "Apache Derby");
    // J_NSQI: no identifier quote (a blank); NSSSE: no search escape.
    c_->options.nsqi = 1;
    EXPECT_EQ(Text(conn_, GT(SQL_IDENTIFIER_QUOTE_CHAR)), " ");
    c_->options.nssse = 1;
    EXPECT_EQ(Text(conn_, GT(SQL_SEARCH_PATTERN_ESCAPE)), "");
    // MASE: with emulated multiple statements there is no limit to report.
    ASSERT_EQ(Set(conn_, kInfoEmulateMultiStmt, 1), Status::Ok);
    EXPECT_EQ(c_->stmtMark, 1);
    EXPECT_EQ(Int(conn_, GI(SQL_MAX_CONCURRENT_ACTIVITIES)), 0);
}

}  // namespace
