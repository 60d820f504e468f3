// Analysed statements: kinds, regenerated text, clause flags, clause queries,
// rewrites, and bad input.
#include "analyser/analyser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fixtures/child_process.h"

namespace {

// Owns one record for the length of a test: the constructor runs SCR_Init and then SCR_AnalyseSQL,
// and the destructor runs SCR_Reset. The record is therefore released even when an ASSERT leaves
// the test body early. The two flags are passed on as the third and fourth arguments of
// SCR_AnalyseSQL, and the tests below call them parse-only and keep-catalog.
struct Analysis {
    AnalysedSQL rec;
    Status status;
    // The status is stored, not asserted, so the bad-input tests can still read errorMessage and
    // errorPosition from a record whose analysis failed.
    explicit Analysis(const std::string& sql, bool parseOnly = false, bool keepCatalog = false) {
        SCR_Init(&rec);
        status = SCR_AnalyseSQL(&rec, sql.c_str(), parseOnly, keepCatalog);
    }
    ~Analysis() { SCR_Reset(&rec); }
    // Gives an empty string both when there is no root and when the root's text is empty, so the
    // CREATE TABLE and {call} cases expecting "" do not tell those two apart.
    std::string Text() { return rec.root != nullptr ? node_text(rec.root) : ""; }
};

// The whole expected flags value is compared with ==, so a case with 0 demands that no flag at all
// is set, not just the ones named elsewhere.
struct StatementCase {
    const char* sql;
    int kind;
    const char* text;  // regenerated text of the root
    uint16_t flags;
};

// The expected texts keep every blank the regenerator writes. A part that is absent still leaves
// its separator, so "SELECT a FROM t WHERE ..." comes back with two blanks after SELECT and five
// at the end. Keywords come back in upper case and unquoted names are folded to lower case (A = 1
// becomes a = 1).
TEST(AnalyseSQL, KindsTextsAndFlags) {
    const StatementCase cases[] = {
        {"SELECT a, b FROM t WHERE x = 1 OR y = 2 AND z = 3", kStmtSelect,
         "SELECT  a, b FROM t WHERE x = 1 OR y = 2 AND z = 3     ", 0},
        {"   select * FROM t", kStmtSelect, "SELECT  * FROM t      ", 0},
        {"SELECT a FROM t WHERE A = 1", kStmtSelect, "SELECT  a FROM t WHERE a = 1     ", 0},
        {"SELECT TOP 10 PERCENT WITH TIES a FROM t ORDER BY a", kStmtSelect,
         "SELECT  TOP 10 PERCENT WITH TIES a FROM t     ORDER BY a  ", kScrHasOrderBy},
        {"SELECT COUNT(*) FROM t", kStmtSelect, "SELECT  COUNT (*) FROM t      ", kScrAggregate},
        {"SELECT a FROM t WHERE b IN (SELECT MAX(c) FROM u)", kStmtSelect,
         "SELECT  a FROM t WHERE b IN ( SELECT  MAX( c ) FROM u    )     ", kScrAggregate},
        {"SELECT * FROM a, b", kStmtSelect, "SELECT  * FROM a, b      ", kScrManyTables},
        {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x", kStmtSelect,
         "SELECT  * FROM a LEFT OUTER JOIN b ON a.x = b.x      ", kScrManyTables | kScrOuterJoin},
        {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}", kStmtSelect,
         "SELECT  * FROM { oj a LEFT OUTER JOIN b ON a.x = b.x }      ", kScrManyTables | kScrOuterJoin},
        {"SELECT * FROM a WHERE a.x *= b.y", kStmtSelect, "SELECT  * FROM a WHERE a.x *= b.y     ",
         kScrOuterJoin},
        {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > 1", kStmtSelect,
         "SELECT  a FROM t  GROUP BY a HAVING COUNT (*) > 1   ", kScrHasGroupBy | kScrAggregate},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", kStmtSelect,
         "SELECT  a FROM t    UNION SELECT  b FROM u     ORDER BY 1   ", kScrHasOrderBy | kScrHasUnion},
        // A derived table's clauses are not the statement's own; its rows
        // have no key of their own.
        {"SELECT * FROM (SELECT a FROM t GROUP BY a ORDER BY a) x", kStmtSelect,
         "SELECT  * FROM ( SELECT  a FROM t  GROUP BY a   ORDER BY a  )  x       ", kScrRowsNotKeyed},
        {"SELECT DISTINCT a FROM t", kStmtSelect, "SELECT DISTINCT a FROM t      ", kScrRowsNotKeyed},
        {"SELECT a AS b, b AS a FROM t", kStmtSelect, "SELECT  a AS b, b AS a FROM t      ",
         kScrRowsNotKeyed},
        {"SELECT a AS c, b FROM t", kStmtSelect, "SELECT  a AS c, b FROM t      ", 0},
        {"SELECT LEFT(x, 2) FROM t", kStmtSelect, "SELECT  LEFT( x, 2 ) FROM t      ", 0},
        {"SELECT x-1 FROM t", kStmtSelect, "SELECT  x-1 FROM t      ", 0},
        {"SELECT a FROM t WHERE d = {d '2001-02-03'} AND s LIKE 'a%' {escape '\\'}", kStmtSelect,
         "SELECT  a FROM t WHERE d = { d '2001-02-03' } AND s LIKE 'a%' { escape '\\' }     ", 0},
        // The vendor escape comes back in brace form.
        {"SELECT {fn UCASE(a)}, --(*vendor(Microsoft),product(ODBC) fn LCASE(b) *)-- FROM t", kStmtSelect,
         "SELECT  { fn UCASE( a ) }, { fn LCASE( b ) } FROM t      ", 0},
        {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END AS c FROM t", kStmtSelect,
         "SELECT  CASE WHEN a = 1 THEN 'x' ELSE 'y' END AS c FROM t      ", 0},
        {"SELECT a FROM t /* note */ WHERE b = 1 -- trailing\n", kStmtSelect,
         "SELECT  a FROM t WHERE b = 1     ", 0},
        {"SELECT \"Mixed Name\", \"Mixed Name\" FROM \"T\"\"q\"", kStmtSelect,
         "SELECT  \"Mixed Name\", \"Mixed Name\" FROM \"T\"\"q\"      ", 0},
        {"INSERT INTO t VALUES (1, ?, 'x')", kStmtInsert, "INSERT INTO t  VALUES ( 1, ?, 'x' )", 0},
        {"INSERT INTO s.t (a, b) SELECT c, d FROM u", kStmtInsert,
         "INSERT INTO s.t ( a, b ) SELECT  c, d FROM u     ", 0},
        {"DELETE FROM t WHERE a = ?", kStmtDelete, "DELETE FROM t WHERE a = ?", 0},
        {"DELETE FROM t WHERE CURRENT OF c1", kStmtPosDelete, "DELETE FROM t WHERE CURRENT OF c1", 0},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c1", kStmtPosUpdate, "UPDATE t SET a = 1 WHERE CURRENT OF c1",
         0},
        {"UPDATE t SET a = NULL, b = b + 1 WHERE c = 2", kStmtUpdate,
         "UPDATE t SET a = NULL, b = b + 1 WHERE c = 2", 0},
        {"CREATE TABLE x (a int)", kStmtOther, "", 0},
        {"{call p(?)}", kStmtEscape, "", 0},
    };
    // Each case gets a fresh record, so flags or kind left over from one statement cannot leak
    // into the next.
    for (const StatementCase& c : cases) {
        Analysis a(c.sql);
        // errorMessage is printed only when set, because a successful analysis may leave it null.
        EXPECT_EQ(a.status, Status::Ok) << c.sql << ": " << (a.rec.errorMessage ? a.rec.errorMessage : "");
        EXPECT_EQ(a.rec.kind, c.kind) << c.sql;
        EXPECT_EQ(a.Text(), c.text) << c.sql;
        EXPECT_EQ(a.rec.flags, c.flags) << c.sql;
    }
}

// The input text itself may differ from its regeneration (spacing, case, vendor escapes). What
// must hold is that regenerating a second time changes nothing, so the first output is a fixed
// point.
TEST(AnalyseSQL, RegeneratedTextParsesToItself) {
    const char* statements[] = {
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the first statement spans three lines
        "SELECT DISTINCT TOP (5) t.*, s.t.*, a + b * -c AS x FROM s.t, q:r.u y WHERE a BETWEEN 1 AND 2 OR b "
        "NOT LIKE ? OR c IS NOT NULL OR d NOT IN (1, 2) OR e > ALL (SELECT f FROM g) OR EXISTS (SELECT * "
        "FROM h)",
        "SELECT a FROM t WHERE b = {ts '2001-02-03 04:05:06.7'} ORDER BY a DESC, 2",
        "SELECT a FROM t ORDER BY a /* c */",
        "SELECT * FROM x @ a, s.y @ b, l @ m:n WHERE c = 1",
        "INSERT INTO t VALUES (USER, 0x1F, 1.5E3, .5)",
    };
    for (const char* sql : statements) {
        Analysis first(sql);
        ASSERT_EQ(first.status, Status::Ok)
            << sql << ": " << (first.rec.errorMessage ? first.rec.errorMessage : "");
        // The second record parses the first one's output. ASSERT stops at the first statement
        // whose regenerated text no longer parses.
        Analysis second(first.Text());
        ASSERT_EQ(second.status, Status::Ok) << first.Text();
        EXPECT_EQ(second.Text(), first.Text());
    }
}

TEST(AnalyseSQL, BadInputIsASyntaxErrorWithPosition) {
    // Every bad statement must end with status Syntax, kind kStmtOther, a null root and a non-null
    // message. A null message in a case means the wording is not checked, only that some message
    // exists.
    struct Bad {
        std::string sql;
        const char* message;
        const char* position;  // nullptr: not checked
    };
    // The expected position is the text read up to the failure, followed by '^'. The empty
    // statement fails at once, giving "^" alone. The two nested cases, 100000 parentheses deep and
    // 50000 NOTs deep, must come back as a Syntax status with "memory exhausted" instead of ending
    // the process.
    const std::vector<Bad> cases = {
        {"", "syntax error", "^"},
        {"SELECT * FROM t WHERE a != 1 AND b ! 2", "syntax error", "SELECT * FROM t WHERE a != 1 AND b !^"},
        {"SELECT * FROM t WHERE a = 'abc", "Unterminated string literal.", "SELECT * FROM t WHERE a = ^"},
        {"SELECT * FROM t WHERE a = 'abc\n' OR b = 1", "Unterminated string literal.", nullptr},
        {"SELECT a /* open", "Unterminated comment.", nullptr},
        {"SELECT SUM(*) FROM t", "syntax error", nullptr},
        {"SELECT a FROM t WHERE b = '\x01\x01\x01'", nullptr, nullptr},  // marker bytes are never accepted
        {"SELECT a\x01 FROM t", "syntax error", nullptr},
        {"SELECT \xF5x FROM t", "syntax error", nullptr},
        {"SELECT \xff\xfe FROM t", "syntax error", nullptr},
        {"(SELECT a FROM t)", "syntax error", "(^"},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE ) )", nullptr, "SELECT c FROM u WHERE ) )^"},
        {"SELECT a FROM t WHERE a = " + std::string(100000, '(') + "1" + std::string(100000, ')'),
         "memory exhausted", nullptr},
        {"SELECT a FROM t WHERE " +
             [] {
                 // Builds 50000 copies of "NOT ", 200000 bytes, that all apply to one condition.
                 std::string s;
                 for (int i = 0; i < 50000; ++i) s += "NOT ";
                 return s;
             }() +
             "a = 1",
         "memory exhausted", nullptr},
    };
    // The input is cut to 80 bytes in failure messages so the 200000-byte cases stay readable.
    for (const Bad& c : cases) {
        Analysis a(c.sql);
        EXPECT_EQ(a.status, Status::Syntax) << c.sql.substr(0, 80);
        EXPECT_EQ(a.rec.kind, kStmtOther);
        EXPECT_EQ(a.rec.root, nullptr);
        // ASSERT here, so the string comparisons below never run on a null message.
        ASSERT_NE(a.rec.errorMessage, nullptr);
        if (c.message != nullptr) {
            EXPECT_STREQ(a.rec.errorMessage, c.message) << c.sql.substr(0, 80);
        }
        if (c.position != nullptr) {
            EXPECT_STREQ(a.rec.errorPosition, c.position) << c.sql.substr(0, 80);
        }
    }
    // A failed analysis leaves nothing behind for the next one.
    Analysis bad("SELECT {fn f( FROM t");
    EXPECT_EQ(bad.status, Status::Syntax);
    Analysis good("SELECT a FROM t");
    EXPECT_EQ(good.status, Status::Ok);
}

// No time is measured. A pass that grew faster than the input would only show as a very slow run
// over these 100000 list items and 3000000-byte tokens.
TEST(AnalyseSQL, LargeInputsStayLinear) {
    std::string in = "SELECT a FROM t WHERE a IN (";
    for (int i = 0; i < 100000; ++i) in += (i != 0 ? ", " : "") + std::to_string(i);
    in += ")";
    Analysis a(in);
    ASSERT_EQ(a.status, Status::Ok);
    // Worked example: "SELECT a" gains a blank after SELECT (+1), "(" and ")" become "( " and " )"
    // (+2), and the five trailing blanks match the WHERE-only cases in KindsTextsAndFlags (+5).
    EXPECT_EQ(a.Text().size(), in.size() + 1 + 2 + 5);  // the blanks of the empty parts, "( " and " )"

    // The whole 3000000-byte name must appear in the regenerated text. Unlike SCR_NameSplit and
    // the select-list entries, the tree text is not cut to a fixed size.
    std::string longName(3000000, 'n');
    Analysis b("SELECT " + longName + " FROM t WHERE s = '" + std::string(3000000, 'x') + "'");
    ASSERT_EQ(b.status, Status::Ok);
    EXPECT_NE(b.Text().find(longName), std::string::npos);
}

// Running out of memory anywhere in an analysis throws std::bad_alloc (the
// dispatcher's HY001) and never ends the process; the record analyses the
// next statement as usual. The address-space limit moves the failure through
// the parse, the tree and the regeneration. A child process holds the limit;
// the sanitizers reserve more address space than any such limit allows.
TEST(AnalyseSQL, RunningOutOfMemoryThrowsAndLeavesTheRecordUsable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP returns from the body, so nothing below runs under either sanitizer.
    GTEST_SKIP() << "address-space limits do not work under the sanitizers";
#endif
    // 200000 list items plus ORDER BY make an analysis large enough that some of the limits below
    // are reached part-way through.
    std::string big = "SELECT a FROM t WHERE a IN (";
    for (int i = 0; i < 200000; ++i) big += (i != 0 ? ", " : "") + std::to_string(i);
    big += ") ORDER BY a";
    // The lambda's return value becomes the status. 10 and 11 are the lambda's own failure codes;
    // the other codes in the message come from fixture::InChild.
    int status = fixture::InChild(120, [&big] {
        int failures = 0;
        // Headroom runs over 1, 3, 5, ... 23 MiB, twelve rounds. Each round caps the address space
        // at what fixture::AddressSpace reports plus that headroom, so the allocation that fails
        // lands at a different point of the analysis each time.
        for (size_t headroom = 1u << 20; headroom <= (24u << 20); headroom += 2u << 20) {
            AnalysedSQL rec;
            SCR_Init(&rec);
            // The previous limit is read each round so it can be put back before the follow-up
            // analysis.
            rlimit saved{};
            getrlimit(RLIMIT_AS, &saved);
            rlimit tight = saved;
            tight.rlim_cur = fixture::AddressSpace() + headroom;
            setrlimit(RLIMIT_AS, &tight);
            // The result is discarded: a round whose analysis fits within the limit simply
            // completes. Only std::bad_alloc is caught, so any other exception leaves the lambda.
            try {
                (void)SCR_AnalyseSQL(&rec, big.c_str(), false, false);
            } catch (const std::bad_alloc&) {
                ++failures;
            }
            // The limit is lifted before SCR_Reset and the check below, so the small statement is
            // judged without the cap.
            setrlimit(RLIMIT_AS, &saved);
            SCR_Reset(&rec);
            // The same record, reset once, must analyse a new statement; otherwise the lambda
            // returns 11.
            if (SCR_AnalyseSQL(&rec, "SELECT a FROM t ORDER BY a", false, false) != Status::Ok) return 11;
            SCR_Reset(&rec);
        }
        // With no failing round the range of headrooms proved nothing, so that outcome is reported
        // as 10, not as success.
        return failures > 0 ? 0 : 10;
    });
    EXPECT_EQ(status, 0) << "1: the process was ended, 10: no analysis ran out of memory, 11: the record was "
                            "not usable afterwards, -1: crashed or hung";
}

// In a full analysis this statement would carry the aggregate, many-tables and ORDER BY flags. In
// parse-only mode flags stays 0.
TEST(AnalyseSQL, ParseOnlySetsNoFlags) {
    Analysis a("SELECT COUNT(*) FROM a, b ORDER BY 1", true);
    EXPECT_EQ(a.status, Status::Ok);
    EXPECT_EQ(a.rec.flags, 0);
}

// keepCatalog is true, so catalog names survive. "c..t3" gives qualifier c and an empty owner. "t5
// @ lnk" leaves no trace of lnk in any field, while "a @ b:t8" keeps "a @ b" as the qualifier.
// Quoted names keep their quotes and inner dots. The derived table contributes its inner t12 with
// an empty correlation, not the name d.
TEST(ClauseQueries, TablesFromTheNameParts) {
    Analysis a(
        "SELECT * FROM t1, s.t2 x, c..t3, c.s.t4, t5 @ lnk, s.t6 @ lnk, c:t7, a @ b:t8, c:s.t9, a @ b:s.t10, "
        "\"q.s\".\"t.11\" AS y, (SELECT * FROM t12) d",
        false, true);
    ASSERT_EQ(a.status, Status::Ok) << a.rec.errorMessage;
    // Table entries are released with SCR_TableRefFree, while the select-list and ORDER BY arrays
    // below pass nullptr as the item freer.
    darr* out = darr_new(sizeof(TableRefEntry));
    ASSERT_EQ(SCR_TablesGet(&a.rec, out, true), Status::Ok);
    struct Want {
        const char *qualifier, *owner, *table, *correlation;
    };
    const Want want[] = {
        {"", "", "t1", ""},
        {"", "s", "t2", "x"},
        {"c", "", "t3", ""},
        {"c", "s", "t4", ""},
        {"", "", "t5", ""},
        {"", "s", "t6", ""},
        {"c", "", "t7", ""},
        {"a @ b", "", "t8", ""},
        {"c", "s", "t9", ""},
        {"a @ b", "s", "t10", ""},
        {"", "\"q.s\"", "\"t.11\"", "y"},
        {"", "", "t12", ""},
    };
    // ASSERT on the count first, so the loop never indexes past want.
    ASSERT_EQ(out->count, std::size(want));
    for (uint32_t i = 0; i < out->count; ++i) {
        auto* e = darr_item<TableRefEntry>(out, i);
        EXPECT_STREQ(e->qualifier, want[i].qualifier) << i;
        EXPECT_STREQ(e->owner, want[i].owner) << i;
        EXPECT_STREQ(e->table, want[i].table) << i;
        EXPECT_STREQ(e->correlation, want[i].correlation) << i;
    }
    darr_free(&out, SCR_TableRefFree);

    out = darr_new(sizeof(TableRefEntry));
    // The third argument is false here, so the catalog part is dropped even though the analysis
    // kept it.
    ASSERT_EQ(SCR_TablesGet(&a.rec, out, false), Status::Ok);
    EXPECT_STREQ(darr_item<TableRefEntry>(out, 2)->qualifier, "");  // catalog dropped unless kept
    darr_free(&out, SCR_TableRefFree);

    // The same array is reused. It is still empty after SELECT 1, so the INSERT call starts from
    // zero entries too.
    Analysis noFrom("SELECT 1");
    out = darr_new(sizeof(TableRefEntry));
    EXPECT_EQ(SCR_TablesGet(&noFrom.rec, out, false), Status::Ok);
    EXPECT_EQ(out->count, 0u);
    Analysis insert("INSERT INTO t VALUES (1)");
    // The table query applies only to a select statement: for INSERT it fails with General.
    EXPECT_EQ(SCR_TablesGet(&insert.rec, out, false), Status::General);
    darr_free(&out, SCR_TableRefFree);
}

// Entry types are compared as numbers: 2 for a star with a qualifier, 3 for an expression, 4 for a
// column. A parenthesised column counts as an expression, and "s.t.*" keeps "s.t" whole as its
// table part with an empty owner.
TEST(ClauseQueries, SelectList) {
    Analysis a(
        "SELECT x.*, s.t.*, a, t.b, s.t.c, (d), -e, f + 1, MAX(g), h AS k, \"Q.R\".\"S\", (SELECT z FROM u) "
        "FROM t x");
    ASSERT_EQ(a.status, Status::Ok);
    darr* out = darr_new(sizeof(SelectListEntry));
    ASSERT_EQ(SCR_SelectListGet(&a.rec, out), Status::Ok);
    struct Want {
        int type;
        const char *column, *table, *owner;
    };
    const Want want[] = {
        {2, "", "x", ""},  {2, "", "s.t", ""},          {4, "a", "", ""},
        {4, "b", "t", ""}, {4, "c", "t", "s"},          {3, "( d )", "", ""},
        {3, "-e", "", ""}, {3, "f + 1", "", ""},        {3, "MAX( g )", "", ""},
        {4, "h", "", ""},  {4, "\"S\"", "\"Q.R\"", ""}, {3, "( SELECT  z FROM u    )", "", ""},
    };
    ASSERT_EQ(out->count, std::size(want));
    for (uint32_t i = 0; i < out->count; ++i) {
        auto* e = darr_item<SelectListEntry>(out, i);
        EXPECT_EQ(e->entryType, want[i].type) << i;
        // Star entries name no column, so only their table and owner parts are checked.
        if (want[i].type != 2) {
            EXPECT_STREQ(e->names[kPartColumn], want[i].column) << i;
        }
        EXPECT_STREQ(e->names[kPartTable], want[i].table) << i;
        EXPECT_STREQ(e->names[kPartOwner], want[i].owner) << i;
    }
    // What an ORDER BY item naming a position or a label stands for.
    const auto* labelled = darr_item<SelectListEntry>(out, 9);
    EXPECT_STREQ(labelled->label, "k");
    EXPECT_STREQ(labelled->expression, "h");
    EXPECT_STREQ(darr_item<SelectListEntry>(out, 7)->label, "");
    EXPECT_STREQ(darr_item<SelectListEntry>(out, 7)->expression, "f + 1");
    EXPECT_EQ(darr_item<SelectListEntry>(out, 7)->standsAlone, 1);
    EXPECT_EQ(darr_item<SelectListEntry>(out, 11)->standsAlone, 0);  // a subquery
    darr_free(&out, nullptr);

    // A quoted label written without AS keeps its quotes. An expression holding a parameter marker
    // does not stand alone.
    Analysis marker("SELECT a + ? \"Y\" FROM t");
    out = darr_new(sizeof(SelectListEntry));
    ASSERT_EQ(SCR_SelectListGet(&marker.rec, out), Status::Ok);
    EXPECT_STREQ(darr_item<SelectListEntry>(out, 0)->label, "\"Y\"");
    EXPECT_EQ(darr_item<SelectListEntry>(out, 0)->standsAlone, 0);
    darr_free(&out, nullptr);

    Analysis star("SELECT * FROM t");
    out = darr_new(sizeof(SelectListEntry));
    ASSERT_EQ(SCR_SelectListGet(&star.rec, out), Status::Ok);
    ASSERT_EQ(out->count, 1u);
    EXPECT_EQ(darr_item<SelectListEntry>(out, 0)->entryType, kSelStar);
    darr_free(&out, nullptr);
}

// The quoted text is 602 bytes: two quotes around 300 two-byte characters. The expected 507 bytes
// is 1 + 253 × 2, so the cut falls after a whole pair and never leaves a lone first byte.
TEST(ClauseQueries, ExpressionTextIsCutOnACharacterBoundary) {
    std::string longExpr = "'";
    for (int i = 0; i < 300; ++i) longExpr += "\xC3\xA9";  // 600 bytes of two-byte characters
    longExpr += "'";
    Analysis a("SELECT " + longExpr + " FROM t");
    ASSERT_EQ(a.status, Status::Ok);
    darr* out = darr_new(sizeof(SelectListEntry));
    ASSERT_EQ(SCR_SelectListGet(&a.rec, out), Status::Ok);
    const char* text = darr_item<SelectListEntry>(out, 0)->names[kPartColumn];
    EXPECT_EQ(strlen(text), 507u);  // "'" and 253 whole characters
    darr_free(&out, nullptr);
}

// A static cursor reads its own rows by key past the query's condition.
Status WhereMarkTextOnly(AnalysedSQL* rec) {
    return SCR_WhereMark(rec, ScrCondition::TextOnly);
}

// Each case marks a parse-only analysis, so its flags start at 0 and a set flag can only come from
// the mark. SCR_InsertAtMarker then puts the fragment in place of the marker in root->text. An
// existing condition is ANDed after the fragment; TextOnly also ORs it with 1 = 1 and keeps its ?
// in the text. With no WHERE, or when the WHERE belongs to a derived table, the fragment supplies
// its own WHERE on the outer query.
TEST(Rewrites, MarksAndInsertion) {
    struct MarkCase {
        const char* sql;
        Status (*mark)(AnalysedSQL*);
        const char* fragment;
        const char* want;
        // A case with 0 skips the flag check; it does not claim that no flag was set.
        uint16_t flagSet;  // flag the mark sets (0: none)
    };
    const MarkCase cases[] = {
        {"SELECT a, b FROM t WHERE x = 1", SCR_SelListMark, "k1, k2",
         "SELECT  k1, k2 FROM t WHERE x = 1     ", 0},
        {"SELECT * FROM t", SCR_SelListMark, "k1", "SELECT  k1 FROM t      ", 0},
        {"SELECT a FROM t WHERE x = 1", SCR_WhereMark, "( k = ? )",
         "SELECT  a FROM t WHERE ( k = ? ) AND (x = 1)     ", kScrHasWhere},
        {"SELECT a FROM t WHERE x = ?", WhereMarkTextOnly, "( k = ? )",
         "SELECT  a FROM t WHERE ( k = ? ) AND ((x = ?) OR 1 = 1)     ", kScrHasWhere},
        {"SELECT a FROM t", SCR_WhereMark, " WHERE ( k = ? )", "SELECT  a FROM t  WHERE ( k = ? )     ", 0},
        {"SELECT a FROM (SELECT b FROM u WHERE c = 1) x", SCR_WhereMark, " WHERE k = ?",
         "SELECT  a FROM ( SELECT  b FROM u WHERE c = 1     )  x   WHERE k = ?     ", 0},
        {"SELECT a FROM t ORDER BY a", SCR_OrderByMark, ", k", "SELECT  a FROM t     ORDER BY a , k ",
         kScrHasOrderBy},
        {"SELECT a FROM t", SCR_OrderByMark, " ORDER BY k", "SELECT  a FROM t       ORDER BY k", 0},
    };
    for (const MarkCase& c : cases) {
        Analysis a(c.sql, true);
        ASSERT_EQ(a.status, Status::Ok) << c.sql;
        ASSERT_EQ(c.mark(&a.rec), Status::Ok) << c.sql;
        // The output is released with free(), so SCR_InsertAtMarker hands back a malloc'd string.
        char* out = nullptr;
        ASSERT_EQ(SCR_InsertAtMarker(a.rec.root->text, c.fragment, &out), Status::Ok) << c.sql;
        EXPECT_STREQ(out, c.want) << c.sql;
        if (c.flagSet != 0) {
            EXPECT_NE(a.rec.flags & c.flagSet, 0) << c.sql;
        }
        free(out);
    }
    // The application's bytes are never read as template codes.
    Analysis lit(
        "SELECT a FROM t WHERE b = '\xFF\x02"
        "A\x03"
        "1'",
        true);
    ASSERT_EQ(lit.status, Status::Ok);
    ASSERT_EQ(SCR_SelListMark(&lit.rec), Status::Ok);
    char* out = nullptr;
    ASSERT_EQ(SCR_InsertAtMarker(lit.rec.root->text, "k", &out), Status::Ok);
    EXPECT_STREQ(out,
                 "SELECT  k FROM t WHERE b = '\xFF\x02"
                 "A\x03"
                 "1'     ");
    free(out);
    // On failure the output stays nullptr, so a caller has nothing to free.
    EXPECT_EQ(SCR_InsertAtMarker("no marker", "k", &out), Status::General);
    EXPECT_EQ(out, nullptr);

    // Marks are refused with General on an UPDATE and on a record that was initialised but never
    // analysed.
    Analysis update("UPDATE t SET a = 1");
    EXPECT_EQ(SCR_SelListMark(&update.rec), Status::General);
    EXPECT_EQ(SCR_WhereMark(&update.rec), Status::General);
    AnalysedSQL empty;
    SCR_Init(&empty);
    EXPECT_EQ(SCR_OrderByMark(&empty), Status::General);
}

TEST(Rewrites, OrderByReverseAndItems) {
    Analysis a("SELECT a, b, c FROM t ORDER BY a, 2 DESC, t.c ASC", true);
    ASSERT_EQ(a.status, Status::Ok);
    ASSERT_EQ(SCR_OrderByReverse(&a.rec), Status::Ok);
    EXPECT_EQ(a.Text(), "SELECT  a, b, c FROM t     ORDER BY a DESC, 2 , t.c DESC ");
    ASSERT_EQ(SCR_OrderByReverse(&a.rec), Status::Ok);
    EXPECT_EQ(a.Text(), "SELECT  a, b, c FROM t     ORDER BY a , 2 DESC, t.c  ");  // ASC comes back as none

    // The statement was analysed parse-only, which sets no flags, so kScrOrderByNumber was set by
    // the calls after it in answer to the numbered item 2. i1 is descending again after the two
    // reversals.
    darr* items = darr_new(sizeof(OrderByItem));
    ASSERT_EQ(SCR_OrderByItemsGet(&a.rec, items), Status::Ok);
    ASSERT_EQ(items->count, 3u);
    EXPECT_NE(a.rec.flags & kScrOrderByNumber, 0);
    auto* i0 = darr_item<OrderByItem>(items, 0);
    auto* i1 = darr_item<OrderByItem>(items, 1);
    auto* i2 = darr_item<OrderByItem>(items, 2);
    EXPECT_STREQ(i0->names[kPartColumn], "a");
    EXPECT_EQ(i0->descending, 0);
    EXPECT_EQ(i1->columnNumber, 2);
    EXPECT_EQ(i1->descending, 1);
    EXPECT_STREQ(i2->columnRef, "t.c");
    EXPECT_STREQ(i2->names[kPartTable], "t");

    // The items the caller resolved are written in place of the statement's.
    strcpy(i1->columnRef, "b");
    i1->resolved = 1;
    strcpy(i2->columnRef, "( x + 1 )");  // not resolved: stays as written
    ASSERT_EQ(SCR_OrderByTargetsSet(&a.rec, items), Status::Ok);
    EXPECT_EQ(a.Text(), "SELECT  a, b, c FROM t     ORDER BY a , b DESC, t.c  ");
    // i1 is still resolved, so the second call writes "b" again alongside the new first item.
    strcpy(i0->columnRef, "( c * 2 )");
    i0->resolved = 1;
    ASSERT_EQ(SCR_OrderByTargetsSet(&a.rec, items), Status::Ok);
    EXPECT_EQ(a.Text(), "SELECT  a, b, c FROM t     ORDER BY ( c * 2 ) , b DESC, t.c  ");
    // An expression written there reads back as an item of its own.
    Analysis again(a.Text(), true);
    ASSERT_EQ(again.status, Status::Ok);
    darr* read = darr_new(sizeof(OrderByItem));
    ASSERT_EQ(SCR_OrderByItemsGet(&again.rec, read), Status::Ok);
    ASSERT_EQ(read->count, 3u);
    EXPECT_EQ(darr_item<OrderByItem>(read, 0)->expression, 1);
    EXPECT_STREQ(darr_item<OrderByItem>(read, 0)->columnRef, "( c * 2 )");
    EXPECT_EQ(darr_item<OrderByItem>(read, 1)->expression, 0);
    ASSERT_EQ(SCR_OrderByReverse(&again.rec), Status::Ok);
    EXPECT_EQ(again.Text(), "SELECT  a, b, c FROM t     ORDER BY ( c * 2 ) DESC, b , t.c DESC ");
    darr_free(&read, nullptr);
    darr_free(&items, nullptr);
    // The seeks of a dynamic cursor compare such an item and test it for NULL.
    Analysis seek("SELECT a FROM t WHERE ( (( c * 2 ) > ? OR ( c * 2 ) IS NULL) ) ORDER BY ( c * 2 ) DESC",
                  true);
    EXPECT_EQ(seek.status, Status::Ok);

    Analysis other("SELECT a FROM t ORDER BY 1", true);
    items = darr_new(sizeof(OrderByItem));
    // Both items are zero-initialised apart from resolved. What is refused is two items against
    // the statement's one ORDER BY item.
    OrderByItem one{}, two{};
    one.resolved = two.resolved = 1;
    darr_add(items, &one);
    darr_add(items, &two);
    EXPECT_EQ(SCR_OrderByTargetsSet(&other.rec, items), Status::General);  // two items for one
    darr_free(&items, nullptr);

    // Without ORDER BY, reversal and item reading fail with General, while an empty target array
    // is accepted as nothing to do.
    Analysis none("SELECT a FROM t", true);
    EXPECT_EQ(SCR_OrderByReverse(&none.rec), Status::General);
    items = darr_new(sizeof(OrderByItem));
    EXPECT_EQ(SCR_OrderByItemsGet(&none.rec, items), Status::General);
    EXPECT_EQ(SCR_OrderByTargetsSet(&none.rec, items), Status::Ok);  // nothing to replace
    darr_free(&items, nullptr);
}

// The name is split from the right: the last part is the column, then the table, then the owner.
// Dots inside quotes do not split, and the quotes are kept. Each call clears the parts it does not
// fill: after "t.a", the call for "a" leaves the table part empty. A part too long is cut to
// kNamePartSize - 1 bytes.
TEST(NameSplit, TextForm) {
    char parts[5][kNamePartSize];
    SCR_NameSplit("a", parts);
    EXPECT_STREQ(parts[kPartColumn], "a");
    EXPECT_STREQ(parts[kPartTable], "");
    SCR_NameSplit("t.a", parts);
    EXPECT_STREQ(parts[kPartColumn], "a");
    EXPECT_STREQ(parts[kPartTable], "t");
    SCR_NameSplit("s.t.a", parts);
    EXPECT_STREQ(parts[kPartTable], "t");
    EXPECT_STREQ(parts[kPartOwner], "s");
    SCR_NameSplit("\"x.y\".\"a.b\"", parts);
    EXPECT_STREQ(parts[kPartColumn], "\"a.b\"");
    EXPECT_STREQ(parts[kPartTable], "\"x.y\"");
    std::string longName(2000, 'n');
    SCR_NameSplit(longName.c_str(), parts);
    EXPECT_EQ(strlen(parts[kPartColumn]), kNamePartSize - 1);
}

}  // namespace
