// SQL preprocessing: SQL text in, classification, markers and the two texts out.
#include "drv_jdbc/sql_prep.h"

#include <gtest/gtest.h>

#include <string>

#include "agent_api/statement_kind.h"

namespace {

struct PrepCase {
    const char* sql;
    Status status;
    uint16_t kind;
    uint16_t markers;
    uint16_t flags;
    const char* text;        // sent to JDBC; nullptr: same as the input without leading blanks
    const char* markerText;  // nullptr: not checked
};

const PrepCase kCases[] = {
    // Classification.
    {"  ( SELECT a FROM t)", Status::Ok, 1, 0, 0, "( SELECT a FROM t)", "( SELECT a FROM t)"},
    {"select\ta from t", Status::Ok, 1, 0, 0, nullptr, "select a from t"},
    {"SELECT* FROM t", Status::Ok, 1, 0, 0, nullptr, nullptr},
    {"insert into t values (?, ?)", Status::Ok, 2, 2, 0x2, nullptr, "insert into t values (:1, :2)"},
    {"DELETE FROM t", Status::Ok, 2, 0, 0, nullptr, nullptr},
    {"Update t set a = 1", Status::Ok, 2, 0, 0, nullptr, nullptr},
    {"CREATE TABLE t (a INT)", Status::Ok, 3, 0, 0, nullptr, nullptr},
    {"", Status::Ok, 3, 0, 0, "", ""},
    // Call escapes.
    {"{call p(?)}", Status::Ok, 3, 1, 0x4, "{call p(?)}", "p(:1)"},
    {"{ CALL p(?, ?) }", Status::Ok, 3, 2, 0x4, nullptr, "p(:1, :2) "},
    {"{? = call p(?)}", Status::Ok, 3, 2, 0x4, nullptr, ":1 := p(:2)"},
    {"{call p(?)", Status::Syntax, 0, 0, 0, "{call p(?)", nullptr},
    {"--*(call p(?)--*)", Status::Ok, 3, 1, 0x4, nullptr, "p(:1)"},
    {"--*(vendor(Microsoft),product(ODBC),call p(?)--*)", Status::Ok, 3, 1, 0x4, nullptr, "p(:1)"},
    // Other escapes add nothing to the marker text; markers inside them count.
    {"SELECT {fn ucase(?)} FROM t WHERE a = ?", Status::Ok, 1, 2, 0x2, nullptr,
     "SELECT  FROM t WHERE a = :2"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}", Status::Ok, 1, 0, 0, nullptr, nullptr},
    {"SELECT {d '2011-12-31'} FROM t", Status::Ok, 1, 0, 0, nullptr, "SELECT  FROM t"},
    // Markers in literals, delimited identifiers and comments are not markers.
    {"SELECT 'a;?' FROM t WHERE b = ?", Status::Ok, 1, 1, 0x2, nullptr, "SELECT 'a;?' FROM t WHERE b = :1"},
    {"SELECT \"a?\" FROM t WHERE b = ?", Status::Ok, 1, 1, 0x2, nullptr, nullptr},
    {"SELECT 'it''s ?' FROM t", Status::Ok, 1, 0, 0, nullptr, "SELECT 'it''s ?' FROM t"},
    {"SELECT a -- why?\nFROM t WHERE b = ?", Status::Ok, 1, 1, 0x2, nullptr,
     "SELECT a -- why?\nFROM t WHERE b = :1"},
    {"SELECT /* ? { */ a FROM t", Status::Ok, 1, 0, 0, nullptr, "SELECT /* ? { */ a FROM t"},
    {"SELECT {fn concat('}', ?)} FROM t", Status::Ok, 1, 1, 0, nullptr, nullptr},
    // FOR UPDATE as a clause of the text, not in a literal, a comment or a name.
    {"SELECT a FROM t FOR UPDATE OF a", Status::Ok, 1, 0, 0x8, nullptr, nullptr},
    {"select a from t for\n  update", Status::Ok, 1, 0, 0x8, nullptr, nullptr},
    {"SELECT 'FOR UPDATE' FROM t -- FOR UPDATE", Status::Ok, 1, 0, 0, nullptr, nullptr},
    {"SELECT a FROM t FOR READ ONLY", Status::Ok, 1, 0, 0, nullptr, nullptr},
    {"SELECT xFOR UPDATEx FROM t", Status::Ok, 1, 0, 0, nullptr, nullptr},
    // Semicolons and control characters.
    {"SELECT a FROM t;  \n", Status::Ok, 1, 0, 0, nullptr, "SELECT a FROM t"},
    {"DELETE FROM a; DELETE FROM b", Status::Ok, 2, 0, 0, nullptr, "DELETE FROM a;\nDELETE FROM b"},
    {"SELECT a\r\nFROM t", Status::Ok, 1, 0, 0, nullptr, "SELECT a\n\nFROM t"},
    // Empty function escapes become "null" over the clause's length.
    {"SELECT {fn (null)} FROM t", Status::Ok, 1, 0, 0, "SELECT null        FROM t", nullptr},
    {"SELECT {FN ()}, {fn null } FROM t", Status::Ok, 1, 0, 0, "SELECT null   , null       FROM t", nullptr},
    {"SELECT '{fn ()}' FROM t", Status::Ok, 1, 0, 0, "SELECT '{fn ()}' FROM t", nullptr},
    {"SELECT {fn now()} FROM t", Status::Ok, 1, 0, 0, "SELECT {fn now()} FROM t", nullptr},
};

// Each text twice in a row: the second time the thread's kept scan answers,
// and must answer exactly as the scan did.
TEST(SqlPrep, Table) {
    for (const PrepCase& c : kCases)
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(std::string(c.sql) + (again ? " (again)" : ""));
            SqlPrep rec{};
            EXPECT_EQ(preprocessSql(&rec, c.sql), c.status);
            ASSERT_NE(rec.text, nullptr);
            EXPECT_EQ(rec.kind, c.kind);
            EXPECT_EQ(rec.markerCount, c.markers);
            EXPECT_EQ(rec.flags, c.flags);
            std::string expectText =
                c.text ? c.text : std::string(c.sql).substr(std::string(c.sql).find_first_not_of(" "));
            EXPECT_EQ(std::string(rec.text), expectText);
            if (c.markerText) {
                EXPECT_EQ(rec.markerText, c.markerText);
            }
            sqlPrepFree(&rec);
        }
}

// The one reading of a text's kind, for text that has no prepare behind it.
TEST(SqlPrep, TheFirstWordAfterBlanksCommentsAndParenthesesTellsTheKind) {
    const struct {
        const char* sql;
        SqlKind kind;
    } cases[] = {
        {"SELECT 1", SQL_KIND_SELECT},
        {"  \t\r\n select a from t", SQL_KIND_SELECT},
        {"  (select a from t)", SQL_KIND_SELECT},
        {"((SELECT a FROM t) UNION (SELECT b FROM u))", SQL_KIND_SELECT},
        {"-- note\nSELECT a FROM t", SQL_KIND_SELECT},
        {"/* one */ -- two\r\n/* three */(SELECT a FROM t)", SQL_KIND_SELECT},
        {"SELECT*FROM t", SQL_KIND_SELECT},
        {"SELECT\"A\"FROM t", SQL_KIND_SELECT},
        {"VALUES 1", SQL_KIND_SELECT},
        {"values(1, 2)", SQL_KIND_SELECT},
        {"WITH x (a) AS (VALUES 1) SELECT a FROM x", SQL_KIND_SELECT},
        {"/* SELECT */ DELETE FROM t", SQL_KIND_DML},
        {"-- SELECT\nINSERT INTO t SELECT * FROM u", SQL_KIND_DML},
        {" update t set a = 1", SQL_KIND_DML},
        {"selected", SQL_KIND_OTHER},
        {"SELECT_A FROM t", SQL_KIND_OTHER},
        {"valuesx", SQL_KIND_OTHER},
        {"withhold", SQL_KIND_OTHER},
        {"SELEC", SQL_KIND_OTHER},
        {" ( \t", SQL_KIND_OTHER},
        {"/* SELECT a FROM t", SQL_KIND_OTHER},
        {"-- SELECT a FROM t", SQL_KIND_OTHER},
        {"{call p(?)}", SQL_KIND_OTHER},
        {"--*(vendor(Microsoft),product(ODBC) fn x()--*)", SQL_KIND_OTHER},
        {"CREATE TABLE t (a INT)", SQL_KIND_OTHER},
        {"", SQL_KIND_OTHER},
        {nullptr, SQL_KIND_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql != nullptr ? c.sql : "(null)");
        EXPECT_EQ(SqlKindOfText(c.sql), c.kind);
    }
    // Nothing below answers: the text decides.
    EXPECT_EQ(StatementKindOf(nullptr, 0, " VALUES 1"), SQL_KIND_SELECT);
}

TEST(SqlPrep, NestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "{";
    for (int i = 0; i < 40; ++i) deep += "}";
    SqlPrep rec{};
    EXPECT_EQ(preprocessSql(&rec, deep.c_str()), Status::Syntax);
    sqlPrepFree(&rec);

    std::string ok = "{call p({fn x({fn y(?)})})}";
    EXPECT_EQ(preprocessSql(&rec, ok.c_str()), Status::Ok);
    EXPECT_EQ(rec.markerCount, 1);
    EXPECT_EQ(rec.flags, SQLP_CALL);
    sqlPrepFree(&rec);
}

}  // namespace
