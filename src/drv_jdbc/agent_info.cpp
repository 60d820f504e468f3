/*
 * Answers information requests from the driver for a JDBC-backed agent at environment, connection
 * and statement level. DRV_GetInfo picks the level from the code, collects the result in a local
 * Answer (a number plus a 4 KiB text), and StoreAnswer then copies whichever form the code's kind
 * asks for into the caller's buffer; two statement codes skip this and copy arrays straight.
 * Connection SQLGetInfo numbers are looked up in kInfoRows and answered in one of four ways: a
 * fixed value, a DatabaseMetaData call, a chain of boolean calls, or dedicated code, while DDL,
 * scalar-function and conversion answers use their own tables. Connection and statement paths that
 * reach Java first attach the JVM to the thread and store the returned env back on the handle. The
 * scalar-function name index is built once per process and shared under a mutex.
 */
#include "drv_jdbc/agent_info.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "drv_jdbc/agent_catalog.h"
#include "drv_jdbc/agent_conn.h"
#include "drv_jdbc/agent_stmt.h"
#include "drv_jdbc/jdbc_conn_wrappers.h"
#include "drv_jdbc/jdbc_dbmd_wrappers.h"
#include "drv_jdbc/jdbc_stmt_wrappers.h"
#include "drv_jdbc/jvm_env.h"
#include "drv_jdbc/sql_prep.h"
#include "jni/jni_core.h"
#include "util/build_flavor.h"
#include "util/handles.h"
#include "util/hash.h"
#include "util/text.h"

// ------------------------------------------------------------ static tables

const ScalarFnRow kScalarFnTable[kScalarFnCount] = {
    {"ABS", SQL_FN_NUM_ABS, 1},
    {"ACOS", SQL_FN_NUM_ACOS, 1},
    {"ASIN", SQL_FN_NUM_ASIN, 1},
    {"ATAN", SQL_FN_NUM_ATAN, 1},
    {"ATAN2", SQL_FN_NUM_ATAN2, 1},
    {"CEILING", SQL_FN_NUM_CEILING, 1},
    {"COS", SQL_FN_NUM_COS, 1},
    {"COT", SQL_FN_NUM_COT, 1},
    {"DEGREES", SQL_FN_NUM_DEGREES, 1},
    {"EXP", SQL_FN_NUM_EXP, 1},
    {"FLOOR", SQL_FN_NUM_FLOOR, 1},
    {"LOG", SQL_FN_NUM_LOG, 1},
    {"LOG10", SQL_FN_NUM_LOG10, 1},
    {"MOD", SQL_FN_NUM_MOD, 1},
    {"PI", SQL_FN_NUM_PI, 1},
    {"POWER", SQL_FN_NUM_POWER, 1},
    {"RADIANS", SQL_FN_NUM_RADIANS, 1},
    {"RAND", SQL_FN_NUM_RAND, 1},
    {"ROUND", SQL_FN_NUM_ROUND, 1},
    {"SIGN", SQL_FN_NUM_SIGN, 1},
    {"SIN", SQL_FN_NUM_SIN, 1},
    {"SQRT", SQL_FN_NUM_SQRT, 1},
    {"TAN", SQL_FN_NUM_TAN, 1},
    {"TRUNCATE", SQL_FN_NUM_TRUNCATE, 1},
    {"ASCII", SQL_FN_STR_ASCII, 2},
    {"CHAR", SQL_FN_STR_CHAR, 2},
    {"CONCAT", SQL_FN_STR_CONCAT, 2},
    {"DIFFERENCE", SQL_FN_STR_DIFFERENCE, 2},
    {"INSERT", SQL_FN_STR_INSERT, 2},
    {"LCASE", SQL_FN_STR_LCASE, 2},
    {"LEFT", SQL_FN_STR_LEFT, 2},
    {"LENGTH", SQL_FN_STR_LENGTH, 2},
    {"LOCATE", SQL_FN_STR_LOCATE, 2},
    {"LOCATE_2", SQL_FN_STR_LOCATE_2, 2},
    {"LTRIM", SQL_FN_STR_LTRIM, 2},
    {"REPEAT", SQL_FN_STR_REPEAT, 2},
    {"REPLACE", SQL_FN_STR_REPLACE, 2},
    {"RIGHT", SQL_FN_STR_RIGHT, 2},
    {"RTRIM", SQL_FN_STR_RTRIM, 2},
    {"SOUNDEX", SQL_FN_STR_SOUNDEX, 2},
    {"SPACE", SQL_FN_STR_SPACE, 2},
    {"SUBSTRING", SQL_FN_STR_SUBSTRING, 2},
    {"UCASE", SQL_FN_STR_UCASE, 2},
    {"DBNAME", SQL_FN_SYS_DBNAME, 3},
    {"USERNAME", SQL_FN_SYS_USERNAME, 3},
    {"USER", SQL_FN_SYS_USERNAME, 3},
    {"USERNAME", SQL_FN_SYS_USERNAME, 3},
    {"IFNULL", SQL_FN_SYS_IFNULL, 3},
    {"CURDATE", SQL_FN_TD_CURDATE, 4},
    {"CURTIME", SQL_FN_TD_CURTIME, 4},
    {"DAYNAME", SQL_FN_TD_DAYNAME, 4},
    {"DAYOFMONTH", SQL_FN_TD_DAYOFMONTH, 4},
    {"DAYOFWEEK", SQL_FN_TD_DAYOFWEEK, 4},
    {"DAYOFYEAR", SQL_FN_TD_DAYOFYEAR, 4},
    {"HOUR", SQL_FN_TD_HOUR, 4},
    {"MINUTE", SQL_FN_TD_MINUTE, 4},
    {"MONTH", SQL_FN_TD_MONTH, 4},
    {"MONTHNAME", SQL_FN_TD_MONTHNAME, 4},
    {"NOW", SQL_FN_TD_NOW, 4},
    {"QUARTER", SQL_FN_TD_QUARTER, 4},
    {"SECOND", SQL_FN_TD_SECOND, 4},
    {"TIMESTAMPADD", SQL_FN_TD_TIMESTAMPADD, 4},
    {"TIMESTAMPDIFF", SQL_FN_TD_TIMESTAMPDIFF, 4},
    {"WEEK", SQL_FN_TD_WEEK, 4},
    {"YEAR", SQL_FN_TD_YEAR, 4},
};

namespace {

// The types that DatabaseMetaData.supportsConvert is asked about, with their
// SQL_CVT_* bit. The ODBC 2 and ODBC 3 numbers of the date and time types
// give the same bit. Ends with a row of type 0.
struct ConvertRow {
    // The SQL type passed as the target of supportsConvert; a value of 0 ends the table, so no
    // real row may use 0.
    int32_t sqlType;
    // The SQL_CVT_* bit ORed into the mask when that conversion is reported as supported.
    uint32_t bit;
};
// Walked by convertMask up to the {0, 0} row. The date and time types are asked under both their
// ODBC 2 and ODBC 3 codes, so a yes under either code sets the shared bit.
constexpr ConvertRow kConvertTable[] = {
    {SQL_BIT, SQL_CVT_BIT},
    {SQL_TINYINT, SQL_CVT_TINYINT},
    {SQL_SMALLINT, SQL_CVT_SMALLINT},
    {SQL_INTEGER, SQL_CVT_INTEGER},
    {SQL_BIGINT, SQL_CVT_BIGINT},
    {SQL_FLOAT, SQL_CVT_FLOAT},
    {SQL_REAL, SQL_CVT_REAL},
    {SQL_DOUBLE, SQL_CVT_DOUBLE},
    {SQL_NUMERIC, SQL_CVT_NUMERIC},
    {SQL_DECIMAL, SQL_CVT_DECIMAL},
    {SQL_CHAR, SQL_CVT_CHAR},
    {SQL_VARCHAR, SQL_CVT_VARCHAR},
    {SQL_LONGVARCHAR, SQL_CVT_LONGVARCHAR},
    {SQL_DATE, SQL_CVT_DATE},
    {SQL_TIME, SQL_CVT_TIME},
    {SQL_TIMESTAMP, SQL_CVT_TIMESTAMP},
    {SQL_TYPE_DATE, SQL_CVT_DATE},
    {SQL_TYPE_TIME, SQL_CVT_TIME},
    {SQL_TYPE_TIMESTAMP, SQL_CVT_TIMESTAMP},
    {SQL_BINARY, SQL_CVT_BINARY},
    {SQL_VARBINARY, SQL_CVT_VARBINARY},
    {SQL_LONGVARBINARY, SQL_CVT_LONGVARBINARY},
    {0, 0},
};

// SQLGetInfo numbers SQL_CONVERT_BIGINT (53) to SQL_CONVERT_LONGVARBINARY
// (71), in order, and the type each one asks about.
constexpr int32_t kConvertInfoTypes[] = {
    SQL_BIGINT,  SQL_BINARY,    SQL_BIT,      SQL_CHAR,          SQL_TYPE_DATE,
    SQL_DECIMAL, SQL_DOUBLE,    SQL_FLOAT,    SQL_INTEGER,       SQL_LONGVARCHAR,
    SQL_NUMERIC, SQL_REAL,      SQL_SMALLINT, SQL_TYPE_TIME,     SQL_TYPE_TIMESTAMP,
    SQL_TINYINT, SQL_VARBINARY, SQL_VARCHAR,  SQL_LONGVARBINARY,
};
// Holds the table to exactly one entry per number from 53 to 71, because AnswerSpecial indexes it
// with number - 53.
static_assert(sizeof kConvertInfoTypes / sizeof kConvertInfoTypes[0] == 71 - 53 + 1);

// The limit on any text answer, terminator included; longer text is cut by the copy routines.
constexpr size_t kTextAnswerMax = 4096;

// A scratch result that one answer path fills and StoreAnswer then reads, in the form the info
// code's kind names.
struct Answer {
    // Only what an answer writes is read: a number answer (several per
    // execution) never clears the 4 KiB of text.
    Answer() { text[0] = '\0'; }
    char text[kTextAnswerMax];
    // Starts at 0, so paths that return Ok without writing a number report 0, and ORing paths can
    // start from it.
    int32_t number = 0;

    // Copies t, cut to fit text with its terminator. The copied length is dropped, because
    // StoreAnswer measures the text itself.
    void setText(const char* t) {
        uint16_t n = 0;
        (void)s_strcpy_trunc(t, text, sizeof text, &n);
    }
};

// ------------------------------------------------------------ SQLGetInfo rows

// How one SQLGetInfo number is answered.
enum class Rule : uint8_t {
    Int,         // value
    Text,        // text
    IntMethod,   // DatabaseMetaData method text's integer
    TextMethod,  // DatabaseMetaData method text's string
    YesNo,       // "Y" when method text is true, else "N"
    NoYes,       // "N" when method text is true, else "Y"
    First,       // the value of the first pick whose method is true, else value
    AnyBits,     // the OR of the values of every pick whose method is true
    Special,     // answered by code (value names which)
};

// Stored in InfoRow.value for Rule::Special rows and switched on by AnswerSpecial; a value it has
// no case for answers NotAnswered.
enum Special : int32_t {
    kMaxConcurrent,
    kDriverName,
    kSearchEscape,
    kDbmsName,
    kQuoteChar,
    kScrollOptions,
    kScalarFunctions,
    kConvertFunctions,
    kIsolationOptions,
    kDbmsVersion,
    kCatalogName,
    kCatalogSeparator,
    kDdl,
};

// A DatabaseMetaData boolean method and the value it contributes. A pick with a null method ends
// the list, which is what the zero-initialised unused slots of a fixed array hold.
struct Pick {
    const char* method;
    int32_t value;
};

// One row answers every SQLGetInfo number from first to last in the same way. Its text is the
// literal for Text rows, or the method name for IntMethod, TextMethod, YesNo, NoYes and the
// scalar-function Special rows.
struct InfoRow {
    uint16_t first;
    uint16_t last;  // the row covers first..last
    Rule rule;
    int32_t value;
    const char* text;
    // Up to five, read only by First and AnyBits rows; their order is both the order of the calls
    // and, for First, the priority.
    Pick picks[5];
};

// What each kind of cursor does, as SQLGetInfo reports it. Forward-only
// cursors only read ahead: SQLSetPos and SQLBulkOperations need a
// scrollable one. Static and keyset-driven cursors take every positioned
// and bulk operation but fetching by bookmark (a bookmark outside the
// rowset is refused); dynamic cursors scroll relatively and take no
// bookmarks. Keyset and dynamic cursors do not cut their results at
// SQL_ATTR_MAX_ROWS, and only static and keyset-driven ones count their
// rows. Simulated positioned writes name rows by their key columns, which
// need not be unique.
constexpr int32_t kSetPosOps = SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE |
                               SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH;
// Bulk add, plus bulk update and delete addressed by bookmark; offered only by static and
// keyset-driven cursors.
constexpr int32_t kBulkOps =
    SQL_CA1_BULK_ADD | SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK;
constexpr int32_t kScrollable = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK;
constexpr int32_t kWritable = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                              SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SIMULATE_NON_UNIQUE;
constexpr int32_t kForwardOnly1 = SQL_CA1_NEXT;
constexpr int32_t kForwardOnly2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT;
// The same set as kKeyset1: the two kinds differ only in their second attribute word.
constexpr int32_t kStatic1 = kScrollable | kSetPosOps | kBulkOps;
// Static cursors honour max rows and count exactly, but claim no sensitivity to changes made
// elsewhere.
constexpr int32_t kStatic2 = kWritable | SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_CRC_EXACT;
constexpr int32_t kKeyset1 = kScrollable | kSetPosOps | kBulkOps;
// A row deleted elsewhere keeps its place (SQL_ROW_DELETED), so keyset
// cursors do not claim SQL_CA2_SENSITIVITY_DELETIONS, which means deleted
// rows leave no hole.
constexpr int32_t kKeyset2 = kWritable | SQL_CA2_SENSITIVITY_UPDATES | SQL_CA2_CRC_EXACT;
// Dynamic cursors get the positioned operations, but not absolute scrolling, bookmarks or bulk
// operations.
constexpr int32_t kDynamic1 = SQL_CA1_NEXT | SQL_CA1_RELATIVE | kSetPosOps;
constexpr int32_t kDynamic2 =
    kWritable | SQL_CA2_SENSITIVITY_ADDITIONS | SQL_CA2_SENSITIVITY_DELETIONS | SQL_CA2_SENSITIVITY_UPDATES;
// Bookmarks are row numbers of the result: scrolling, and writing or
// deleting a row, leave them valid. A commit closes the cursor.
constexpr int32_t kBookmarkPersistence = SQL_BP_SCROLL | SQL_BP_UPDATE | SQL_BP_DELETE;

// Searched linearly by FindInfoRow, which returns the first row whose range holds the number, so
// ranges must not overlap. Numbers in no row, such as 171 or 173 to 9999, answer NotAnswered.
// Example: 60 falls in the 53..71 row and is answered by kConvertFunctions with
// kConvertInfoTypes[7], which is SQL_FLOAT.
constexpr InfoRow kInfoRows[] = {
    {0, 0, Rule::IntMethod, 0, "getMaxConnections", {}},
    {1, 1, Rule::Special, kMaxConcurrent, nullptr, {}},
    {2, 2, Rule::Text, 0, " ", {}},
    {3, 5, Rule::Int, 0, nullptr, {}},
    {6, 6, Rule::Special, kDriverName, nullptr, {}},
    {7, 7, Rule::Text, 0, TARVEX_DRIVER_VER, {}},
    {8, 8, Rule::Int, 191, nullptr, {}},
    {9, 9, Rule::Int, 1, nullptr, {}},
    {10, 10, Rule::Text, 0, "03.50.0000", {}},
    {11, 11, Rule::Text, 0, "N", {}},
    {12, 12, Rule::Int, 1, nullptr, {}},
    {13, 13, Rule::TextMethod, 0, "getDatabaseProductName", {}},
    {14, 14, Rule::Special, kSearchEscape, nullptr, {}},
    {15, 15, Rule::First, 0, nullptr, {{"supportsExtendedSQLGrammar", 2}, {"supportsCoreSQLGrammar", 1}}},
    {16, 16, Rule::Text, 0, "", {}},
    {17, 17, Rule::Special, kDbmsName, nullptr, {}},
    {18, 18, Rule::Special, kDbmsVersion, nullptr, {}},
    {19, 19, Rule::YesNo, 0, "allTablesAreSelectable", {}},
    {20, 20, Rule::YesNo, 0, "allProceduresAreCallable", {}},
    {21, 21, Rule::YesNo, 0, "supportsStoredProcedures", {}},
    {22, 22, Rule::First, 1, nullptr, {{"nullPlusNonNullIsNull", 0}}},
    // A JDBC PreparedStatement stays usable until it is closed, whatever
    // supportsOpenStatementsAcross* says, so an ended transaction closes
    // cursors at most (SQL_CB_CLOSE), never un-prepares (SQL_CB_DELETE): the
    // Driver Manager would otherwise refuse the next SQLExecute with HY010.
    {23, 23, Rule::First, SQL_CB_CLOSE, nullptr, {{"supportsOpenCursorsAcrossCommit", SQL_CB_PRESERVE}}},
    {24, 24, Rule::First, SQL_CB_CLOSE, nullptr, {{"supportsOpenCursorsAcrossRollback", SQL_CB_PRESERVE}}},
    {25, 25, Rule::YesNo, 0, "isReadOnly", {}},
    {26, 26, Rule::IntMethod, 0, "getDefaultTransactionIsolation", {}},
    {27, 27, Rule::YesNo, 0, "supportsExpressionsInOrderBy", {}},
    {28,
     28,
     Rule::First,
     0,
     nullptr,
     {{"storesUpperCaseIdentifiers", 1},
      {"storesLowerCaseIdentifiers", 2},
      {"storesMixedCaseIdentifiers", 4},
      {"supportsMixedCaseIdentifiers", 3}}},
    {29, 29, Rule::Special, kQuoteChar, nullptr, {}},
    {30, 30, Rule::IntMethod, 0, "getMaxColumnNameLength", {}},
    {31, 31, Rule::IntMethod, 0, "getMaxCursorNameLength", {}},
    {32, 32, Rule::IntMethod, 0, "getMaxSchemaNameLength", {}},
    {33, 33, Rule::IntMethod, 0, "getMaxProcedureNameLength", {}},
    {34, 34, Rule::IntMethod, 0, "getMaxCatalogNameLength", {}},
    {35, 35, Rule::IntMethod, 0, "getMaxTableNameLength", {}},
    {36, 36, Rule::YesNo, 0, "supportsMultipleResultSets", {}},
    {37, 37, Rule::YesNo, 0, "supportsMultipleTransactions", {}},
    {38, 38, Rule::YesNo, 0, "supportsOuterJoins", {}},
    {39, 39, Rule::TextMethod, 0, "getSchemaTerm", {}},
    {40, 40, Rule::TextMethod, 0, "getProcedureTerm", {}},
    {41, 41, Rule::Special, kCatalogSeparator, nullptr, {}},
    {42, 42, Rule::TextMethod, 0, "getCatalogTerm", {}},
    {43, 43, Rule::Int, 11, nullptr, {}},
    {44, 44, Rule::Special, kScrollOptions, nullptr, {}},
    {45, 45, Rule::Text, 0, "Table", {}},
    {46,
     46,
     Rule::First,
     0,
     nullptr,
     {{"dataDefinitionIgnoredInTransactions", 4},
      {"dataDefinitionCausesTransactionCommit", 3},
      {"supportsDataDefinitionAndDataManipulationTransactions", 2},
      {"supportsDataManipulationTransactionsOnly", 1}}},
    {47, 47, Rule::TextMethod, 0, "getUserName", {}},
    {48, 48, Rule::First, 0, nullptr, {{"supportsConvert", 1}}},
    {49, 49, Rule::Special, kScalarFunctions, "getNumericFunctions", {}},
    {50, 50, Rule::Special, kScalarFunctions, "getStringFunctions", {}},
    {51, 51, Rule::Special, kScalarFunctions, "getSystemFunctions", {}},
    {52, 52, Rule::Special, kScalarFunctions, "getTimeDateFunctions", {}},
    {53, 71, Rule::Special, kConvertFunctions, nullptr, {}},
    {72, 72, Rule::Special, kIsolationOptions, nullptr, {}},
    {73, 73, Rule::YesNo, 0, "supportsIntegrityEnhancementFacility", {}},
    {74, 74, Rule::First, 0, nullptr, {{"supportsTableCorrelationNames", 2}}},
    {75, 75, Rule::First, 0, nullptr, {{"supportsNonNullableColumns", 1}}},
    {76, 76, Rule::Int, 0, nullptr, {}},
    {77, 77, Rule::Text, 0, "03.50", {}},
    {78, 78, Rule::Int, 1, nullptr, {}},
    {79, 79, Rule::Int, 31, nullptr, {}},
    {80,
     80,
     Rule::AnyBits,
     0,
     nullptr,
     {{"supportsPositionedDelete", 1}, {"supportsPositionedUpdate", 2}, {"supportsSelectForUpdate", 4}}},
    {81, 81, Rule::Int, 7, nullptr, {}},
    {82, 82, Rule::Int, kBookmarkPersistence, nullptr, {}},
    {83, 83, Rule::Int, 0, nullptr, {}},
    {84, 84, Rule::First, 0, nullptr, {{"usesLocalFiles", 2}, {"usesLocalFilePerTable", 1}}},
    {85,
     85,
     Rule::First,
     0,
     nullptr,
     {{"nullsAreSortedAtEnd", 4}, {"nullsAreSortedAtStart", 2}, {"nullsAreSortedLow", 1}}},
    {86, 86, Rule::Special, kDdl, nullptr, {}},
    {87, 87, Rule::YesNo, 0, "supportsColumnAliasing", {}},
    {88,
     88,
     Rule::First,
     0,
     nullptr,
     {{"supportsGroupByUnrelated", 3}, {"supportsGroupByBeyondSelect", 2}, {"supportsGroupBy", 1}}},
    {89, 89, Rule::TextMethod, 0, "getSQLKeywords", {}},
    {90, 90, Rule::NoYes, 0, "supportsOrderByUnrelated", {}},
    {91,
     91,
     Rule::AnyBits,
     0,
     nullptr,
     {{"supportsSchemasInDataManipulation", 1},
      {"supportsSchemasInProcedureCalls", 2},
      {"supportsSchemasInTableDefinitions", 4},
      {"supportsSchemasInIndexDefinitions", 8},
      {"supportsSchemasInPrivilegeDefinitions", 16}}},
    {92,
     92,
     Rule::AnyBits,
     0,
     nullptr,
     {{"supportsCatalogsInDataManipulation", 1},
      {"supportsCatalogsInProcedureCalls", 2},
      {"supportsCatalogsInTableDefinitions", 4},
      {"supportsCatalogsInIndexDefinitions", 8},
      {"supportsCatalogsInPrivilegeDefinitions", 16}}},
    {93,
     93,
     Rule::First,
     3,
     nullptr,
     {{"storesMixedCaseQuotedIdentifiers", 4},
      {"storesLowerCaseQuotedIdentifiers", 2},
      {"storesUpperCaseQuotedIdentifiers", 1}}},
    {94, 94, Rule::TextMethod, 0, "getExtraNameCharacters", {}},
    {95,
     95,
     Rule::AnyBits,
     0,
     nullptr,
     {{"supportsCorrelatedSubqueries", 16},
      {"supportsSubqueriesInQuantifieds", 8},
      {"supportsSubqueriesInIns", 4},
      {"supportsSubqueriesInExists", 2},
      {"supportsSubqueriesInComparisons", 1}}},
    {96, 96, Rule::AnyBits, 0, nullptr, {{"supportsUnionAll", 2}, {"supportsUnion", 1}}},
    {97, 97, Rule::IntMethod, 0, "getMaxColumnsInGroupBy", {}},
    {98, 98, Rule::IntMethod, 0, "getMaxColumnsInIndex", {}},
    {99, 99, Rule::IntMethod, 0, "getMaxColumnsInOrderBy", {}},
    {100, 100, Rule::IntMethod, 0, "getMaxColumnsInSelect", {}},
    {101, 101, Rule::IntMethod, 0, "getMaxColumnsInTable", {}},
    {102, 102, Rule::IntMethod, 0, "getMaxIndexLength", {}},
    {103, 103, Rule::YesNo, 0, "doesMaxRowSizeIncludeBlobs", {}},
    {104, 104, Rule::IntMethod, 0, "getMaxRowSize", {}},
    {105, 105, Rule::IntMethod, 0, "getMaxStatementLength", {}},
    {106, 106, Rule::IntMethod, 0, "getMaxTablesInSelect", {}},
    {107, 107, Rule::IntMethod, 0, "getMaxUserNameLength", {}},
    {108, 108, Rule::IntMethod, 0, "getMaxCharLiteralLength", {}},
    {109, 110, Rule::Int, 0, nullptr, {}},
    {111, 111, Rule::Text, 0, "Y", {}},
    {112, 112, Rule::IntMethod, 0, "getMaxBinaryLiteralLength", {}},
    {113, 113, Rule::YesNo, 0, "supportsLikeEscapeClause", {}},
    {114, 114, Rule::First, 2, nullptr, {{"isCatalogAtStart", 1}}},
    {115, 115, Rule::First, 0, nullptr, {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}},
    {116, 116, Rule::Int, 1, nullptr, {}},
    {117, 117, Rule::Special, kDdl, nullptr, {}},
    {118,
     118,
     Rule::First,
     0,
     nullptr,
     {{"supportsANSI92FullSQL", 8},
      {"supportsANSI92IntermediateSQL", 4},
      {"supportsANSI92EntryLevelSQL", 1}}},
    {119, 126, Rule::Int, 0, nullptr, {}},
    {127, 143, Rule::Special, kDdl, nullptr, {}},
    {144, 144, Rule::Int, kDynamic1, nullptr, {}},
    {145, 145, Rule::Int, kDynamic2, nullptr, {}},
    {146, 146, Rule::Int, kForwardOnly1, nullptr, {}},
    {147, 147, Rule::Int, kForwardOnly2, nullptr, {}},
    {148, 149, Rule::Special, kDdl, nullptr, {}},
    {150, 150, Rule::Int, kKeyset1, nullptr, {}},
    {151, 151, Rule::Int, kKeyset2, nullptr, {}},
    {152, 152, Rule::Int, 1, nullptr, {}},
    {153, 153, Rule::Int, 2, nullptr, {}},
    {154, 154, Rule::Int, 1, nullptr, {}},
    {155, 162, Rule::Int, 0, nullptr, {}},
    {163, 163, Rule::Int, 9, nullptr, {}},
    {164, 166, Rule::Int, 0, nullptr, {}},
    {167, 167, Rule::Int, kStatic1, nullptr, {}},
    {168, 168, Rule::Int, kStatic2, nullptr, {}},
    {169, 169, Rule::Int, 64, nullptr, {}},
    {170, 170, Rule::Special, kDdl, nullptr, {}},
    {172, 172, Rule::Int, 7, nullptr, {}},
    {10000, 10000, Rule::Text, 0, "", {}},
    {10001, 10001, Rule::Int, 0, nullptr, {}},
    {10002, 10002, Rule::Text, 0, "Y", {}},
    {10003, 10003, Rule::Special, kCatalogName, nullptr, {}},
    {10004, 10004, Rule::Text, 0, "", {}},
    {10005, 10005, Rule::Int, 30, nullptr, {}},
    {10021, 10021, Rule::Int, 2, nullptr, {}},
    {10022, 10022, Rule::Int, 0, nullptr, {}},
    // The ODBC 2 number of SQL_OJ_CAPABILITIES.
    {65003,
     65003,
     Rule::First,
     0,
     nullptr,
     {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}},
};

// The DDL a database takes, by the SQLGetInfo number that asks. Apache
// Derby's answers are the statements it runs; another database answers
// what the grammar levels its JDBC driver reports promise: ODBC's minimum
// grammar creates and drops tables, the core grammar adds views and
// indexes, and ALTER TABLE says what it can add and drop. Numbers not
// listed (domains, assertions, character sets, collations, translations,
// INFORMATION_SCHEMA views) answer 0.
struct DdlRow {
    // The SQLGetInfo number this row answers, matched exactly by AnswerDdl.
    uint16_t number;
    // The whole answer when the product name matches exactly; no further calls are made.
    int32_t derby;
    // ORed together for any other product; a row with empty picks answers 0 there.
    Pick picks[3];
};

// All four deferral bits for CREATE TABLE, claimed only under the matched product name.
constexpr int32_t kDeferral = SQL_CT_CONSTRAINT_INITIALLY_DEFERRED | SQL_CT_CONSTRAINT_INITIALLY_IMMEDIATE |
                              SQL_CT_CONSTRAINT_DEFERRABLE | SQL_CT_CONSTRAINT_NON_DEFERRABLE;
constexpr int32_t kAlterDeferral = SQL_AT_CONSTRAINT_INITIALLY_DEFERRED |
                                   SQL_AT_CONSTRAINT_INITIALLY_IMMEDIATE | SQL_AT_CONSTRAINT_DEFERRABLE |
                                   SQL_AT_CONSTRAINT_NON_DEFERRABLE;

// Rows with empty picks (schema creation and dropping, index keywords) answer 0 unless the product
// name matches. Example: for another product whose supportsCoreSQLGrammar is true, SQL_DDL_INDEX
// answers both the create and drop index bits.
constexpr DdlRow kDdlRows[] = {
    {SQL_ALTER_TABLE,
     SQL_AT_ADD_COLUMN | SQL_AT_ADD_COLUMN_SINGLE | SQL_AT_ADD_COLUMN_DEFAULT | SQL_AT_SET_COLUMN_DEFAULT |
         SQL_AT_DROP_COLUMN_DEFAULT | SQL_AT_DROP_COLUMN | SQL_AT_DROP_COLUMN_CASCADE |
         SQL_AT_DROP_COLUMN_RESTRICT | SQL_AT_ADD_CONSTRAINT | SQL_AT_ADD_TABLE_CONSTRAINT |
         SQL_AT_CONSTRAINT_NAME_DEFINITION | kAlterDeferral,
     {{"supportsAlterTableWithDropColumn", SQL_AT_DROP_COLUMN},
      {"supportsAlterTableWithAddColumn", SQL_AT_ADD_COLUMN}}},
    {SQL_CREATE_SCHEMA, SQL_CS_CREATE_SCHEMA | SQL_CS_AUTHORIZATION, {}},
    {SQL_CREATE_TABLE,
     SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT | SQL_CT_COLUMN_DEFAULT | SQL_CT_TABLE_CONSTRAINT |
         SQL_CT_CONSTRAINT_NAME_DEFINITION | kDeferral,
     {{"supportsMinimumSQLGrammar", SQL_CT_CREATE_TABLE}}},
    {SQL_CREATE_VIEW, SQL_CV_CREATE_VIEW, {{"supportsCoreSQLGrammar", SQL_CV_CREATE_VIEW}}},
    // Derby's DROP SCHEMA always says RESTRICT.
    {SQL_DROP_SCHEMA, SQL_DS_DROP_SCHEMA | SQL_DS_RESTRICT, {}},
    {SQL_DROP_TABLE, SQL_DT_DROP_TABLE, {{"supportsMinimumSQLGrammar", SQL_DT_DROP_TABLE}}},
    {SQL_DROP_VIEW, SQL_DV_DROP_VIEW, {{"supportsCoreSQLGrammar", SQL_DV_DROP_VIEW}}},
    {SQL_INDEX_KEYWORDS, SQL_IK_ASC | SQL_IK_DESC, {}},
    {SQL_DDL_INDEX,
     SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX,
     {{"supportsCoreSQLGrammar", SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX}}},
};

// Null means the number is in no row; AnswerGetInfo turns that into NotAnswered.
const InfoRow* FindInfoRow(uint32_t number) {
    for (const InfoRow& row : kInfoRows)
        if (number >= row.first && number <= row.last) return &row;
    return nullptr;
}

// ------------------------------------------------------------ connection answers

Status AskBool(JdbcConn* c, const char* method, bool* out) {
    // The flag stays 0 unless the call writes it.
    uint8_t flag = 0;
    Status st = jdbmd_callBoolean(c, c->metaData, method, &flag);
    *out = Succeeded(st) && flag != 0;
    return st;
}

Status AskText(JdbcConn* c, const char* method, Answer* a) {
    // Writes straight into the answer's text, passing its full size.
    return jdbmd_callString(c, c->metaData, method, a->text, sizeof a->text);
}

// Chained and ORed answers stop at the first call that fails: an answer
// built on a failed call would be reported as a good one.
template <size_t N>
Status AnswerPicks(JdbcConn* c, const Pick (&picks)[N], int32_t otherwise, bool firstOnly, Answer* a) {
    // First starts from the row's fallback value and AnyBits from an empty mask.
    a->number = firstOnly ? otherwise : 0;
    for (const Pick& p : picks) {
        if (p.method == nullptr) break;
        bool yes = false;
        if (Status st = AskBool(c, p.method, &yes); Failed(st)) return st;
        // For First, picks are in priority order. Row 85 answers 4 if nullsAreSortedAtEnd is true,
        // else 2 for AtStart, else 1 for Low, else the row's 0, and no method after the first true
        // one is called. For AnyBits every method is called: row 96 with both unions supported
        // gives 2 | 1 = 3.
        if (!yes) continue;
        if (firstOnly) {
            a->number = p.value;
            return Status::Ok;
        }
        a->number |= p.value;
    }
    return Status::Ok;
}

// ODBC's ##.##.#### form of a product version such as "10.14.2.0 - (1828579)",
// followed by the product's own text; text that does not begin with a
// version that fits the form is left as it is.
void FormVersion(Answer* a) {
    // Parts not read print as zero: "5.x" reads one part and becomes "05.00.0000 5.x".
    int32_t parts[3] = {0, 0, 0};
    const int32_t limits[3] = {99, 99, 9999};
    const char* p = a->text;
    int given = 0;
    while (given < 3 && *p >= '0' && *p <= '9') {
        int32_t v = 0;
        while (*p >= '0' && *p <= '9' && v <= limits[given]) v = v * 10 + (*p++ - '0');
        // A part over its limit, such as 100 in the first place, leaves the text unchanged, and so
        // does one still followed by digits.
        if (v > limits[given] || (*p >= '0' && *p <= '9')) return;
        parts[given++] = v;
        // A part not followed by a dot ends the scan, and the parts read so far are used.
        if (*p != '.') break;
        ++p;
    }
    // Text that does not start with a digit, empty text included, stays as it is.
    if (given == 0) return;
    char formed[40];
    snprintf(formed, sizeof formed, "%02d.%02d.%04d", parts[0], parts[1], parts[2]);
    std::string text = std::string(formed) + " " + a->text;
    a->setText(text.c_str());
}

Status AnswerDdl(JdbcConn* c, uint32_t number, Answer* a) {
    // Numbers not in kDdlRows answer 0 with Ok.
    a->number = 0;
    const DdlRow* row = nullptr;
    // The scan keeps the last match; each number appears once in the table, so this is its only
    // row.
    for (const DdlRow& r : kDdlRows)
        if (r.number == number) row = &r;
    if (row == nullptr) return Status::Ok;
    Answer product;
    // The product name is fetched on every DDL question, and a failed fetch fails the answer.
    if (Status st = AskText(c, "getDatabaseProductName", &product); Failed(st)) return st;
    // An exact, case-sensitive comparison.
    if (strcmp(product.text, "Apache Derby") == 0) {
        a->number = row->derby;
        return Status::Ok;
    }
    // Any other product: the OR of the row's picks, starting from 0.
    return AnswerPicks(c, row->picks, 0, false, a);
}

// The scalar-function names never change: one index serves every
// connection of the process, built when first asked for.
const HashTable* SharedScalarIndex() {
    static std::mutex mutex;
    static HashTable* index = nullptr;
    std::lock_guard<std::mutex> g(mutex);
    // If building fails the pointer stays null, so the next call tries again; scalarFnMask answers
    // 0 for a null index. The index is never freed.
    if (index == nullptr) (void)BuildScalarIndex(&index);
    return index;
}

Status AnswerSpecial(JdbcConn* c, const InfoRow& row, uint32_t number, Answer* a) {
    switch (row.value) {
        case kMaxConcurrent:
            // While stmtMark is set the answer stays 0 and the database is not asked.
            if (c->stmtMark != 0) return Status::Ok;
            return jdbmd_callInt(c, c->metaData, "getMaxStatements", &a->number);
        case kDriverName:
            // The driver's file on this platform.
            a->setText(agentUnicodeBuild() ? "libtarvexu.so" : "libtarvex.so");
            return Status::Ok;
        case kSearchEscape:
            // With the nssse option set, the escape is the empty text an Answer starts with.
            if (c->options.nssse != 0) return Status::Ok;
            return AskText(c, "getSearchStringEscape", a);
        case kDbmsName:
            // A nonempty dbmsName option replaces the product name reported by JDBC.
            if (c->options.dbmsName != nullptr && c->options.dbmsName[0] != '\0') {
                a->setText(c->options.dbmsName);
                return Status::Ok;
            }
            return AskText(c, "getDatabaseProductName", a);
        case kQuoteChar:
            // With the nsqi option set the answer is a single space, ODBC's way of saying
            // identifiers are not quoted.
            if (c->options.nsqi != 0) {
                a->setText(" ");
                return Status::Ok;
            }
            return AskText(c, "getIdentifierQuoteString", a);
        case kScrollOptions:
            // A fixed value chosen by the dynCursSensitivity option; see scrollOptionsMask.
            a->number = scrollOptionsMask(c);
            return Status::Ok;
        case kScalarFunctions: {
            Answer list;
            // row.text names the metadata method that lists the functions as comma-separated text.
            if (Status st = AskText(c, row.text, &list); Failed(st)) return st;
            a->number = static_cast<int32_t>(
                scalarFnMask(SharedScalarIndex(), list.text, static_cast<int32_t>(number - 48)));
            return Status::Ok;
        }
        case kConvertFunctions: {
            uint32_t mask = 0;
            // number - 53 indexes kConvertInfoTypes. The mask is stored even when the status is a
            // failure, and then it is 0, because convertMask clears it first.
            Status st = convertMask(c, kConvertInfoTypes[number - 53], &mask);
            a->number = static_cast<int32_t>(mask);
            return st;
        }
        case kIsolationOptions:
            // JDBC's TRANSACTION_SERIALIZABLE, REPEATABLE_READ, READ_COMMITTED and
            // READ_UNCOMMITTED levels (8, 4, 2, 1) have the same values as ODBC's SQL_TXN_* bits,
            // so each supported level is ORed in directly onto the 0 the Answer starts with. The
            // first failing call ends the answer.
            for (int32_t level : {8, 4, 2, 1}) {
                uint8_t yes = 0;
                if (Status st = jdbmd_supportsTransactionIsolationLevel(c, c->metaData, level, &yes);
                    Failed(st))
                    return st;
                if (yes) a->number |= level;
            }
            return Status::Ok;
        case kDbmsVersion:
            if (Status st = AskText(c, "getDatabaseProductVersion", a); Failed(st)) return st;
            // Only a version that was fetched successfully is reshaped.
            FormVersion(a);
            return Status::Ok;
        case kCatalogName:
            // "N" when catNoCatalogs reports that the connection has no catalogs.
            a->setText(catNoCatalogs(c) ? "N" : "Y");
            return Status::Ok;
        case kCatalogSeparator:
            // Without catalogs the separator is empty text.
            if (catNoCatalogs(c)) return Status::Ok;
            return AskText(c, "getCatalogSeparator", a);
        case kDdl:
            return AnswerDdl(c, number, a);
        default:
            return Status::NotAnswered;
    }
}

// Chooses by the row's rule; failures from JDBC calls are passed up unchanged.
Status AnswerGetInfo(JdbcConn* c, uint32_t number, Answer* a) {
    const InfoRow* row = FindInfoRow(number);
    if (row == nullptr) return Status::NotAnswered;
    switch (row->rule) {
        case Rule::Int:
            a->number = row->value;
            return Status::Ok;
        case Rule::Text:
            a->setText(row->text);
            return Status::Ok;
        case Rule::IntMethod:
            return jdbmd_callInt(c, c->metaData, row->text, &a->number);
        case Rule::TextMethod:
            return AskText(c, row->text, a);
        case Rule::YesNo:
        case Rule::NoYes: {
            bool yes = false;
            if (Status st = AskBool(c, row->text, &yes); Failed(st)) return st;
            // YesNo maps true to "Y" and NoYes turns it round: for row 90, a true
            // supportsOrderByUnrelated answers "N".
            a->setText(yes == (row->rule == Rule::YesNo) ? "Y" : "N");
            return Status::Ok;
        }
        case Rule::First:
            return AnswerPicks(c, row->picks, row->value, true, a);
        case Rule::AnyBits:
            return AnswerPicks(c, row->picks, 0, false, a);
        case Rule::Special:
            return AnswerSpecial(c, *row, number, a);
    }
    // Reached only for a rule value that has no case above.
    return Status::NotAnswered;
}

// Capability answers that never change.
struct FixedCap {
    uint32_t code;
    int32_t value;
};
// Checked before the switch below, by comparing InfoNumber of each code with the number asked.
constexpr FixedCap kFixedCaps[] = {
    {kInfoAgentFlags, 0x2AFFFF}, {kInfoNeedBind, 1},      {kInfoMoreResults, 1}, {kInfoParamOp, 1},
    {kInfoProcOutDeferFetch, 0}, {kInfoScrollCursors, 1}, {kInfoNoForUpdate, 1}, {kInfoMaxParams, 255},
    {kInfoV2DataAtExec, 0},      {kInfoExecute2, 1},
};

Status AnswerCapability(JdbcConn* c, uint32_t number, Answer* a) {
    for (const FixedCap& cap : kFixedCaps) {
        if (InfoNumber(cap.code) == number) {
            a->number = cap.value;
            return Status::Ok;
        }
    }
    switch (number) {
        // Answers 1 and also marks that the caller has asked about capabilities.
        case InfoNumber(kInfoDynMixCursors):  // the caller now knows of dynamic cursors
            a->number = 1;
            c->capsAsked = 1;
            return Status::Ok;
        case InfoNumber(kInfoRowVersions):
            // 1 only when dynCursSensitivity is exactly 1.
            a->number = c->options.dynCursSensitivity == 1 ? 1 : 0;
            return Status::Ok;
        case InfoNumber(kInfoCatalogText):
            // The catalog and schema names go straight into the answer text, with its size passed
            // along.
            return jcon_getCatalog(c, c->connection, a->text, sizeof a->text);
        case InfoNumber(kAgentInfoCurrentSchema):
            return jcon_getSchema(c, c->connection, a->text, sizeof a->text);
        case InfoNumber(kInfoCapsMask):
            a->number = static_cast<int32_t>(agentCapsMask(c));
            return Status::Ok;
        case InfoNumber(kInfoWideData):
            // The wide-data, keep-worker and terminate-on-stop codes are answered only in the
            // Unicode build; otherwise they answer NotAnswered.
            if (!agentUnicodeBuild()) return Status::NotAnswered;
            a->number = c->utfMode == kTextUtf ? 1 : 0;
            return Status::Ok;
        case InfoNumber(kInfoKeepWorker):
        case InfoNumber(kInfoTerminateOnStop):
            if (!agentUnicodeBuild()) return Status::NotAnswered;
            // Terminate-on-stop answers 1 and keep-worker answers 0.
            a->number = number == InfoNumber(kInfoTerminateOnStop) ? 1 : 0;
            return Status::Ok;
        default:
            return Status::NotAnswered;
    }
}

Status AnswerConnOption(JdbcConn* c, uint32_t number, Answer* a) {
    switch (number) {
        case kConnOptAutocommit: {
            uint8_t on = 0;
            // If the call fails the number is still written, as 0, and the status reports the
            // failure.
            Status st = jcon_getAutoCommit(c, c->connection, &on);
            a->number = on ? 1 : 0;
            return st;
        }
        case kConnOptAccessMode:
            // Read from the stored option; JDBC is not called.
            a->number = c->readOnlyOption != 0 ? 1 : 0;
            return Status::Ok;
        case kConnOptTxnIsolation:
            return jcon_getTransactionIsolation(c, c->connection, &a->number);
        case kConnOptConnectionDead: {
            // Pools poll this before they hand a connection out, so it never
            // goes to the server (isValid could wait seconds): the link is
            // dead after a connection exception, or when the JDBC connection
            // knows itself closed.
            uint8_t closed = 1;
            Status st = Status::Ok;
            // closed starts at 1, so a lost link or a missing connection reports SQL_CD_TRUE
            // without any call; only a live link asks isClosed.
            if (c->linkLost == 0 && c->connection != nullptr) st = jcon_isClosed(c, c->connection, &closed);
            a->number = closed != 0 ? SQL_CD_TRUE : SQL_CD_FALSE;
            return st;
        }
        default:
            return Status::NotAnswered;
    }
}

Status ConnGetInfo(AgentHandle h, uint32_t code, Answer* a) {
    JdbcConn* c = AgentConn(h);
    if (c == nullptr) return Status::BadArgument;
    // A null env from attaching ends the call with General; otherwise the new env replaces the
    // stored one, so later work on this connection uses the current thread's env.
    JNIEnv* env = jvm_attach(c->jenv);
    if (env == nullptr) return Status::General;
    c->jenv = env;
    // The frame lives until return, so it covers all the JNI work of the answer.
    LocalFrame frame(env, 64);
    // InfoClass picks the family of the code, and InfoNumber the number within that family.
    switch (InfoClass(code)) {
        case kInfoClassInternal:
            return AnswerCapability(c, InfoNumber(code), a);
        case kInfoClassOption:
            return AnswerConnOption(c, InfoNumber(code), a);
        case kInfoClassGetInfo:
            return AnswerGetInfo(c, InfoNumber(code), a);
        default:
            return Status::NotAnswered;
    }
}

// ------------------------------------------------------------ statement answers

Status StmtGetInfo(AgentHandle h, uint32_t code, Answer* a) {
    JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    // The statement's own counters, asked on every execution, need no Java.
    if (code == kAgentInfoStatementKind) {
        a->number = s->kind;
        return Status::Ok;
    }
    if (code == kAgentInfoColumnsSerial) {
        a->number = static_cast<int32_t>(s->columnsSerial);
        return Status::Ok;
    }
    if (code == kAgentInfoArrayRowsAffected) {
        a->number = s->arrayRowsAffected;
        return Status::Ok;
    }
    // The stored row count for DML statements and -1 for any other kind; internal-class number 0
    // is answered the same way.
    if (code == kInfoRowCount || (InfoClass(code) == kInfoClassInternal && InfoNumber(code) == 0)) {
        a->number = s->kind == SQL_KIND_DML ? s->rowCount : -1;
        return Status::Ok;
    }
    // Java is attached only after the counter checks above, and also for codes that are then
    // refused because they are not of the option class.
    JNIEnv* env = jvm_attach(s->jenv);
    if (env == nullptr) return Status::General;
    s->jenv = env;
    LocalFrame frame(env, 64);
    // Only option-class codes can still be answered from here on.
    if (InfoClass(code) != kInfoClassOption) return Status::NotAnswered;
    const ScrollState& ss = s->scroll;
    switch (InfoNumber(code)) {
        case SQL_QUERY_TIMEOUT:
            // Before there is a JDBC statement the timeout waits in the record.
            if (s->statement == nullptr) {
                a->number = s->queryTimeout;
                return Status::Ok;
            }
            return jstm_getQueryTimeout(s, s->statement, &a->number);
        case SQL_MAX_ROWS:
            a->number = s->maxRows;
            // A break goes to the shared Ok return below; only cases that call Java return their
            // own status.
            break;
        case SQL_NOSCAN:
            a->number = s->noScan != 0 ? 1 : 0;
            break;
        case SQL_MAX_LENGTH:
            a->number = s->maxLength;
            break;
        case SQL_CURSOR_TYPE:
            a->number = ss.cursorType;
            break;
        case SQL_CONCURRENCY:
            a->number = ss.concurrency;
            break;
        case SQL_KEYSET_SIZE:
            a->number = ss.keysetSize;
            break;
        case SQL_ROWSET_SIZE:
            a->number = ss.rowsetSize;
            break;
        case SQL_SIMULATE_CURSOR:
            a->number = ss.simulateCursor;
            break;
        case SQL_RETRIEVE_DATA:
            a->number = ss.retrieveData;
            break;
        case SQL_USE_BOOKMARKS:
            a->number = ss.useBookmarks;
            break;
        case SQL_GET_BOOKMARK:
        case SQL_ROW_NUMBER:
            // These two always answer 0 here.
            a->number = 0;
            break;
        case kStmtOptSerial:
            if (s->statement != nullptr) {
                int32_t serial = 0;
                // A failed serial call leaves 0 and still answers Ok.
                if (Succeeded(jstm_getSerial(s, s->statement, &serial))) a->number = serial;
            }
            break;
        case kStmtOptCompareColumns:
            a->number = ss.compareColumns;
            break;
        default:
            return Status::NotAnswered;
    }
    return Status::Ok;
}

// ------------------------------------------------------------ answer forms

Status StoreAnswer(uint32_t code, const Answer& a, void* value, int32_t bufLen, int16_t* outLen) {
    // The code's InfoKind decides which field of the Answer is written out; both kinds report a
    // length through outLen.
    switch (InfoKind(code)) {
        case kInfoKindText: {
            uint16_t copied = 0;
            // A null buffer or a length that is not positive copies nothing, but the length is
            // still reported.
            if (value != nullptr && bufLen > 0)
                (void)s_strcpy_trunc(a.text, static_cast<char*>(value), bufLen, &copied);
            // The whole answer's length, so that a caller whose buffer was
            // short can ask again with room for all of it.
            if (outLen) *outLen = static_cast<int16_t>(std::min<size_t>(strlen(a.text), INT16_MAX));
            return Status::Ok;
        }
        case kInfoKindInt:
            // A fixed-size answer: a buffer that says it is smaller is refused.
            if (bufLen > 0 && bufLen < static_cast<int32_t>(sizeof(int32_t))) return Status::BadArgument;
            // Always four bytes, in native byte order.
            if (value != nullptr) memcpy(value, &a.number, sizeof a.number);
            if (outLen) *outLen = sizeof(int32_t);
            return Status::Ok;
        default:
            return Status::NotAnswered;
    }
}

// Copies the statement's per-row outcome array straight to the caller. The buffer must hold
// exactly four bytes per row, so 10 rows need bufLen 40; any other length, a null buffer or no
// array answers NotAnswered.
Status ArrayOutcome(AgentHandle h, void* value, int32_t bufLen, int16_t* outLen) {
    const JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (s->arrayOutcome == nullptr || value == nullptr ||
        bufLen != static_cast<int32_t>(sizeof(int32_t)) * s->arrayOutcomeCount)
        return Status::NotAnswered;
    memcpy(value, s->arrayOutcome, static_cast<size_t>(bufLen));
    // The reported length is bufLen, capped to fit in an int16.
    if (outLen) *outLen = static_cast<int16_t>(std::min<int32_t>(bufLen, INT16_MAX));
    return Status::Ok;
}

// Writes one int32 row number per error record, in list order, for as many records as fit: a
// bufLen of 10 holds 2.
Status RecordRows(AgentHandle h, void* value, int32_t bufLen, int16_t* outLen) {
    const JdbcStmt* s = AgentStmt(h);
    if (s == nullptr) return Status::BadArgument;
    if (value == nullptr || bufLen < 0) return Status::BadArgument;
    const int32_t room = bufLen / static_cast<int32_t>(sizeof(int32_t));
    int32_t n = 0;
    for (const ErrRecord* r = s->errors.first; r != nullptr && n < room; r = r->next, ++n) {
        // A row number outside 1..INT32_MAX is written as 0.
        const auto row = static_cast<int32_t>(r->row > 0 && r->row <= INT32_MAX ? r->row : 0);
        memcpy(static_cast<char*>(value) + n * sizeof(int32_t), &row, sizeof row);
    }
    // The number of bytes written, n times 4, capped at INT16_MAX.
    if (outLen) *outLen = static_cast<int16_t>(std::min<int32_t>(n * 4, INT16_MAX));
    return Status::Ok;
}

}  // namespace

// ------------------------------------------------------------ public operations

int agentUnicodeBuild() {
    return BuildIsUnicode();
}

void agentSetUnicodeBuild(int unicode) {
    BuildSetUnicode(unicode);
}

// Stores each name with i + 1 rather than i, so no stored value is 0 and scalarFnMask can treat
// values outside 1..kScalarFnCount as absent. If any insert fails, the part already built is freed
// and out stays null.
Status BuildScalarIndex(HashTable** out) {
    *out = nullptr;
    HashTable* index = hash_create(kScalarFnCount, 0);
    if (index == nullptr) return Status::NoMemory;
    for (int i = 0; i < kScalarFnCount; ++i) {
        if (hash_put(index, kScalarFnTable[i].name, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1))) ==
            nullptr) {
            hash_free(index);
            return Status::NoMemory;
        }
    }
    *out = index;
    return Status::Ok;
}

// Splits list at commas, skips leading whitespace before each name, upper-cases ASCII letters and
// ORs in the bit of each name whose class is fnClass. Trailing spaces stay in a name and make it
// miss. Example: "abs,Ceiling, left" with class 1 gives ABS | CEILING; LEFT is class 2 and is
// skipped.
uint32_t scalarFnMask(const HashTable* index, const char* list, int32_t fnClass) {
    // A null index or list gives an empty mask.
    if (index == nullptr || list == nullptr) return 0;
    uint32_t mask = 0;
    const char* p = list;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    std::string name;
    for (;;) {
        const char* comma = strchr(p, ',');
        // The last name runs to the end of the string.
        name.assign(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        auto row = reinterpret_cast<intptr_t>(hash_get(index, name.c_str()));
        if (row >= 1 && row <= kScalarFnCount && kScalarFnTable[row - 1].fnClass == fnClass)
            mask |= kScalarFnTable[row - 1].bit;
        if (comma == nullptr) break;
        p = comma + 1;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    }
    return mask;
}

// Records that capabilities were asked for, then returns one of two fixed masks chosen by the noac
// option.
uint32_t agentCapsMask(JdbcConn* conn) {
    conn->capsAsked = 1;
    return conn->options.noac != 0 ? 0x349F : 0x359F;
}

int32_t scrollOptionsMask(const JdbcConn* conn) {
    // One of two fixed values, chosen by whether dynCursSensitivity is 2.
    return conn->options.dynCursSensitivity == 2 ? 17 : 31;
}

// Asks supportsConvert from sqlType to every type in kConvertTable. The first failing call returns
// with the mask still 0, so a partial mask is never stored.
Status convertMask(JdbcConn* conn, int32_t sqlType, uint32_t* mask) {
    *mask = 0;
    uint32_t bits = 0;
    for (const ConvertRow* row = kConvertTable; row->sqlType != 0; ++row) {
        uint8_t yes = 0;
        if (Status st = jdbmd_supportsConvert(conn, conn->metaData, sqlType, row->sqlType, &yes); Failed(st))
            return st;
        if (yes) bits |= row->bit;
    }
    *mask = bits;
    return Status::Ok;
}

Status DRV_GetInfo(AgentHandle h, uint32_t infoCode, void* value, int32_t bufLen, int16_t* outLen) {
    // These two codes copy arrays straight into the caller's buffer and skip Answer and
    // StoreAnswer.
    if (infoCode == kAgentInfoArrayOutcome) return ArrayOutcome(h, value, bufLen, outLen);
    if (infoCode == kAgentInfoRecordRows) return RecordRows(h, value, bufLen, outLen);
    Answer answer;
    Status st = Status::NotAnswered;
    switch (InfoLevel(infoCode)) {
        case kInfoLevelEnv:
            // An environment-level handle must be registered in jvm_envTable, and the agent name
            // is the only code answered at this level.
            if (handle_lookup(&jvm_envTable, h) == nullptr) return Status::BadArgument;
            if (infoCode != kInfoAgentName) return Status::NotAnswered;
            answer.setText("jdbc");
            st = Status::Ok;
            break;
        case kInfoLevelConn:
            st = ConnGetInfo(h, infoCode, &answer);
            break;
        case kInfoLevelStmt:
            st = StmtGetInfo(h, infoCode, &answer);
            break;
        default:
            return Status::NotAnswered;
    }
    // A failed answer writes nothing to the caller's buffer or to outLen.
    if (Failed(st)) return st;
    return StoreAnswer(infoCode, answer, value, bufLen, outLen);
}
