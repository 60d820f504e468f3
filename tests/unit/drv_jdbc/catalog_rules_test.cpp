// Catalog front ends without a database: the table-type list rules, the
// SQLTables request classification of the agent, and what each catalog entry
// point hands to the agent (copies, "%" for absent patterns, unquoting,
// length checks, IV/IA), driven through the entry points with the fake
// agent recording its arguments.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drv_jdbc/agent_catalog.h"
#include "fixtures/fake_agent.h"
#include "odbc/catalog.h"
#include "odbc/dispatch.h"
#include "util/text.h"

namespace {

// ---------------------------------------------------------------- pure rules

TEST(TableTypes, QuoteTableTypesNormalisesTheList) {
    // Each case pairs an input list with the exact text QuoteTableTypes must give: items are
    // trimmed, double quotes become single quotes, bare items gain single quotes, and a "%"
    // anywhere collapses the whole list to "%".
    struct Case {
        const char* in;
        const char* out;
    };
    // Three commas make four empty items, so ",,," grows from 3 characters to 11: four '' pairs
    // plus the three commas.
    const Case cases[] = {
        {"", ""},
        {"%", "%"},
        {"%,TABLE", "%"},
        {"TABLE", "'TABLE'"},
        {"'TABLE'", "'TABLE'"},
        {"TABLE, VIEW", "'TABLE','VIEW'"},
        {"  TABLE  ,  VIEW  ", "'TABLE','VIEW'"},
        {"'TABLE','VIEW'", "'TABLE','VIEW'"},
        {"\"SYSTEM TABLE\",VIEW", "'SYSTEM TABLE','VIEW'"},
        {",,,", "'','','',''"},  // the worst case for room: every character a comma
        {"A,B,C,D,E,F,G", "'A','B','C','D','E','F','G'"},
    };
    for (const Case& c : cases) {
        char* out = nullptr;
        // An ASSERT here stops at the first bad case, and the streamed input names it; the output
        // is heap memory that the caller releases with free.
        ASSERT_EQ(QuoteTableTypes(c.in, &out), Status::Ok) << c.in;
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
        free(out);
    }
    // Starting from a non-null sentinel proves that a null list writes nullptr to the output
    // rather than leaving it untouched.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(QuoteTableTypes(nullptr, &out), Status::Ok);
    EXPECT_EQ(out, nullptr);
}

TEST(TableTypes, FindTableTypeMatchesWholeItems) {
    // FindTableType gives the 1-based position of a whole item in the list, or 0 when it is
    // absent.
    EXPECT_EQ(FindTableType("'TABLE','VIEW'", "'TABLE'"), 1);
    EXPECT_EQ(FindTableType("'TABLE','VIEW'", "'VIEW'"), 2);
    // A blank after the comma neither breaks nor shifts the match.
    EXPECT_EQ(FindTableType("'TABLE', 'VIEW'", "'VIEW'"), 2);
    EXPECT_EQ(FindTableType("'SYSTEM TABLE','TABLE'", "'TABLE'"), 2);
    // A prefix does not count: 'TABLES' is not 'TABLE'.
    EXPECT_EQ(FindTableType("'TABLES'", "'TABLE'"), 0);
    // Matching ignores letter case.
    EXPECT_EQ(FindTableType("'table'", "'TABLE'"), 1);
    // A null list or a null item both give 0.
    EXPECT_EQ(FindTableType(nullptr, "'TABLE'"), 0);
    EXPECT_EQ(FindTableType("'TABLE'", nullptr), 0);
}

TEST(TablesPattern, SpecialRequestsOfSQLTables) {
    struct Case {
        const char *cat, *sch, *tab, *types;
        int expect;
    };
    // catTablesPattern returns 0 for an ordinary request and a distinct nonzero code for each
    // special form; a null argument counts as an empty string, as the first two cases show.
    const Case cases[] = {
        {"%", "", "", "", 1},  // every catalog
        {"%", nullptr, nullptr, nullptr, 1},
        {"%", "", "T", "", 0},  // a table name too: an ordinary request
        {"%", "%", "", "", 0},
        {"", "%", "", "", 2},  // every schema
        {"C", "%", "", "", 0},
        {"", "%", "%", "", 0},  // what a NULL table name becomes in the front end
        {"", "", "", "%", 8},   // every table type
        {"%", "", "", "%", 0},  // catalog and type "%": an ordinary request
        {"", "", "%", "", 4},
        {"", "S", "T", "'TABLE'", 0},
    };
    // The streamed message prints "(null)" for absent arguments, so a failing case can be
    // identified.
    for (const Case& c : cases)
        EXPECT_EQ(catTablesPattern(c.cat, c.sch, c.tab, c.types), c.expect)
            << (c.cat ? c.cat : "(null)") << "|" << (c.sch ? c.sch : "(null)") << "|"
            << (c.tab ? c.tab : "(null)") << "|" << (c.types ? c.types : "(null)");
}

// ---------------------------------------------------------------- front ends

// What the fake agent's catalog slots were last given.
struct Recorded {
    // Which Record instantiation ran, identified by its Slot template argument; it stays -1 until
    // a catalog call reaches the fake agent.
    int slot = -1;
    // The texts as the agent received them, with null entries stored as "(null)" so that a null
    // can be told apart from an empty string.
    std::vector<std::string> texts;
    uint16_t options[3] = {};
    // Counts agent calls, so a test can prove that a rejected call never got this far.
    int calls = 0;
};
Recorded g_rec;
// The status every Record returns; tests change it to make the agent fail.
Status g_answer = Status::Ok;

// Slot labels the entry point and Texts says how many text entries of the argument record it
// carries; SetUp gives each catalog slot its own instantiation.
template <int Slot, int Texts>
Status Record(AgentHandle, const CatalogArgs* a) {
    g_rec.slot = Slot;
    g_rec.texts.clear();
    for (int i = 0; i < Texts; ++i) g_rec.texts.push_back(a->text[i] ? a->text[i] : "(null)");
    // All three option entries are copied whatever the entry point, so unused ones hold whatever
    // the front end put there.
    memcpy(g_rec.options, a->option, sizeof g_rec.options);
    ++g_rec.calls;
    return g_answer;
}

std::string g_cursorName = "SQL_CUR1";
Status g_cursorStatus = Status::Ok;
std::string g_setName;

// A failure other than Truncated is returned before anything is copied.
Status GetCursorName(AgentHandle, char* buf, int32_t bufLen, int16_t* outLen) {
    if (Failed(g_cursorStatus) && g_cursorStatus != Status::Truncated) return g_cursorStatus;
    uint16_t len = 0;
    TextFit fit = s_strcpy_trunc(g_cursorName.c_str(), buf, bufLen, &len);
    *outLen = static_cast<int16_t>(g_cursorName.size());
    // The full name length is reported even when the name is cut; a null buffer is a pure length
    // query and gives Ok, not Truncated.
    return TextWasCut(fit) && buf != nullptr ? Status::Truncated : Status::Ok;
}

// The name is recorded even when the shared status makes the call fail.
Status SetCursorName(AgentHandle, const char* name) {
    g_setName = name;
    return g_cursorStatus;
}

struct FrontEnd : ::testing::Test {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    // The fake agent's table and the answers are shared globals, so every slot and status is reset
    // before each test.
    void SetUp() override {
        AgentOpTable& t = fake::Instance().table;
        t.DDColumnPrivileges = Record<25, 4>;
        t.DDColumns = Record<26, 4>;
        t.DDForeignKeys = Record<27, 6>;
        t.DDPrimaryKeys = Record<28, 3>;
        t.DDProcedureColumns = Record<29, 4>;
        t.DDProcedures = Record<30, 3>;
        t.DDSpecialColumns = Record<31, 3>;
        t.DDStatistics = Record<32, 3>;
        t.DDTablePrivileges = Record<33, 3>;
        t.DDTables = Record<34, 4>;
        t.GetCursorName = GetCursorName;
        t.SetCursorName = SetCursorName;
        g_rec = Recorded{};
        g_answer = Status::Ok;
        g_cursorStatus = Status::Ok;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The environment's ODBC version must be set before a connection handle can be allocated
        // from it.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        fake::Connect(dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Replaces the connection's whole option word under the handle lock, so each call drops the
    // flags an earlier call set.
    void SetConnFlags(uint16_t flags) {
        std::lock_guard<win::CriticalSection> g(g_odbc.handleLock);
        LookupConn(reinterpret_cast<uintptr_t>(dbc))->optionWord = flags;
    }
    // Reads only the statement's first diagnostic record; "NO_DATA" means there is no record at
    // all.
    std::string State() {
        // Five state characters plus the terminator.
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR msg[512];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, msg, sizeof msg, &len);
        return rc == SQL_NO_DATA ? "NO_DATA" : reinterpret_cast<char*>(state);
    }
    SQLCHAR* S(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
    using V = std::vector<std::string>;
};

TEST_F(FrontEnd, AbsentPatternsBecomePercentAndCatalogsEmpty) {
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    // Slot 26 is the Record installed for DDColumns.
    EXPECT_EQ(g_rec.slot, 26);
    // The catalog name becomes empty, while the schema, table and column patterns become "%".
    EXPECT_EQ(g_rec.texts, (V{"", "%", "%", "%"}));

    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    // An absent type list becomes empty, not "%".
    EXPECT_EQ(g_rec.texts, (V{"", "%", "%", ""}));
    ASSERT_EQ(SQLProcedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts, (V{"", "%", "%"}));
    ASSERT_EQ(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts, (V{"", "%", "%", "%"}));
    ASSERT_EQ(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts, (V{"", "%", "%"}));
    // Names that are not patterns stay empty.
    ASSERT_EQ(
        SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, S("DEPT"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
        SQL_SUCCESS);
    // Foreign keys carry six names, the primary-key side first; none is a pattern, so the absent
    // ones stay empty.
    EXPECT_EQ(g_rec.texts, (V{"", "", "DEPT", "", "", ""}));
    ASSERT_EQ(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, S("EMP"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    // The column name here is a pattern, so it alone gets "%".
    EXPECT_EQ(g_rec.texts, (V{"", "", "EMP", "%"}));
}

TEST_F(FrontEnd, NamesAreCopiedByLengthWithoutOneQuotePair) {
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, S("APPXXX"), 3, S("'EMP'"), SQL_NTS, S("\"A_B\""), 5),
              SQL_SUCCESS);
    // "APPXXX" with length 3 keeps "APP"; the length of 5 covers both double quotes, which are
    // then removed.
    EXPECT_EQ(g_rec.texts, (V{"", "APP", "EMP", "A_B"}));
    // Only one pair, and only a matching one.
    ASSERT_EQ(SQLPrimaryKeys(stmt, S("'C\""), SQL_NTS, S("''S''"), SQL_NTS, S("T%_'"), SQL_NTS), SQL_SUCCESS);
    // Mismatched quotes ('C") stay, ''S'' loses only its outer pair, and a lone trailing quote is
    // kept.
    EXPECT_EQ(g_rec.texts, (V{"'C\"", "'S'", "T%_'"}));
}

TEST_F(FrontEnd, RequiredNamesAndLengthsAreCheckedBeforeTheAgent) {
    struct Case {
        const char* what;
        SQLRETURN rc;
    };
    // The array initialiser runs all four calls in order on the same statement before any of them
    // is checked.
    const Case cases[] = {
        {"PrimaryKeys NULL table", SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0)},
        {"Statistics NULL table", SQLStatistics(stmt, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0)},
        {"SpecialColumns NULL table", SQLSpecialColumns(stmt, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1)},
        {"ColumnPrivileges NULL table",
         SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, SQL_ERROR) << c.what;
    }
    // Only the diagnostic of the last call, column privileges, is inspected.
    EXPECT_EQ(State(), "HY009");
    // A negative name length other than SQL_NTS is a bad length.
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, S("EMP"), -5, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    EXPECT_EQ(
        SQLForeignKeys(stmt, S("C"), -1, nullptr, 0, S("T"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
        SQL_ERROR);
    EXPECT_EQ(State(), "HY090");
    // None of the rejected calls, the four NULL-table calls included, reached the agent.
    EXPECT_EQ(g_rec.calls, 0);

    // SQLTables takes any negative length as a NUL-terminated text.
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, S("EMP"), -5, nullptr, 0), SQL_SUCCESS);
    // Index 2 is the table name among DDTables' four texts.
    EXPECT_EQ(g_rec.texts[2], "EMP");
}

TEST_F(FrontEnd, TableTypeListIsNormalisedAndWidenedByTheFlags) {
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S(" TABLE , VIEW "), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "'TABLE','VIEW'");
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S("TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "'TABLE'");

    // With views included, a list naming TABLE gains VIEW; a list that already names VIEW, or does
    // not name TABLE, is passed as given.
    SetConnFlags(kConnIncludeViews);
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S("TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "'TABLE','VIEW'");
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S("VIEW,TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "'VIEW','TABLE'");
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S("SYSTEM TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "'SYSTEM TABLE'");

    // Include-all replaces include-views and empties the type list, as when no types are given at
    // all.
    SetConnFlags(kConnIncludeAll);
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, S("TABLE"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(g_rec.texts[3], "");
}

TEST_F(FrontEnd, NumericArgumentsTravelInTheRecord) {
    ASSERT_EQ(SQLStatistics(stmt, nullptr, 0, nullptr, 0, S("T"), SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE),
              SQL_SUCCESS);
    // Slot 32 is DDStatistics; its two numeric arguments fill the first two option entries.
    EXPECT_EQ(g_rec.slot, 32);
    EXPECT_EQ(g_rec.options[0], SQL_INDEX_ALL);
    EXPECT_EQ(g_rec.options[1], SQL_ENSURE);
    ASSERT_EQ(SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, S("T"), SQL_NTS, SQL_SCOPE_SESSION,
                                SQL_NO_NULLS),
              SQL_SUCCESS);
    // SpecialColumns puts its identifier type first, then scope and nullable, while its texts hold
    // only catalog, schema and table.
    EXPECT_EQ(g_rec.slot, 31);
    EXPECT_EQ(g_rec.texts, (V{"", "", "T"}));
    EXPECT_EQ(g_rec.options[0], SQL_ROWVER);
    EXPECT_EQ(g_rec.options[1], SQL_SCOPE_SESSION);
    EXPECT_EQ(g_rec.options[2], SQL_NO_NULLS);
}

TEST_F(FrontEnd, WideFormsArriveAsUtf8) {
    SQLWCHAR* name = utf8_to_utf16_dup("Ünïcode_表");
    SQLWCHAR* col = utf8_to_utf16_dup("Naïve");
    ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, name, SQL_NTS, col, 2), SQL_SUCCESS);
    // The column length of 2 counts wide characters, so "Naïve" gives "Na"; the table name arrives
    // intact as UTF-8.
    EXPECT_EQ(g_rec.texts, (V{"", "%", "Ünïcode_表", "Na"}));
    free(name);
    free(col);
}

TEST_F(FrontEnd, ResultStateFollowsTheAgentAnswer) {
    // A success leaves a result: the row count is the agent's.
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    SQLLEN rows = 0;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    // The row count comes from the fake agent's rowCount field.
    EXPECT_EQ(rows, fake::Instance().rowCount);
    // A catalog call while a result is open closes it first and succeeds.
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);

    // Every catalog call after this gets the failure from the agent.
    g_answer = Status::TableNotFound;  // 42S02
    EXPECT_EQ(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, S("NOPE"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(), "42S02");
    // No result is left behind.
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
}

TEST_F(FrontEnd, CursorNames) {
    // Only the first five characters are passed on.
    ASSERT_EQ(SQLSetCursorName(stmt, S("MYCURXX"), 5), SQL_SUCCESS);
    EXPECT_EQ(g_setName, "MYCUR");
    EXPECT_EQ(SQLSetCursorName(stmt, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(State(), "HY009");

    SQLCHAR buf[32];
    SQLSMALLINT len = -1;
    ASSERT_EQ(SQLGetCursorName(stmt, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "SQL_CUR1");
    // len counts the 8 characters of the name, without the terminator.
    EXPECT_EQ(len, 8);
    // Truncation: the full length and 01004, with the cut name terminated.
    ASSERT_EQ(SQLGetCursorName(stmt, buf, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "SQL");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(State(), "01004");
    // The wide form counts characters.
    SQLWCHAR wbuf[4];
    // Here 4 counts wide characters, matching wbuf's size; the terminator lands in the last one.
    ASSERT_EQ(SQLGetCursorNameW(stmt, wbuf, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(wbuf[3], 0);
    // Failures are errors, never warnings.
    g_cursorStatus = Status::Sequence;
    EXPECT_EQ(SQLGetCursorName(stmt, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(State(), "HY010");
    EXPECT_EQ(SQLSetCursorName(stmt, S("X"), SQL_NTS), SQL_ERROR);
}

}  // namespace
