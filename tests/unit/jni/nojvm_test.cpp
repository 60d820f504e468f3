// Bridge logic that needs no virtual machine: the QRX_JVM_OPTS splitter,
// property parsing, brace stripping, the agent's diagnostic lists, and
// which statements are compiled on a deep stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_api/errlist.h"
#include "drv_jdbc/jdbc_connect.h"
#include "drv_jdbc/jvm_env.h"
#include "jni/jni_core.h"

namespace {

// Each text is split only where whitespace is followed by a dash. A blank inside a value ("-Dx=a
// b") stays in that option, a dash with no blank before it ("v-w") starts nothing, a tab counts as
// a blank, and empty or all-blank text gives no options.
TEST(JvmOptions, SplitsAtBlankBeforeDash) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"-Xmx512m -Dx=a b -Xss1m", {"-Xmx512m", "-Dx=a b", "-Xss1m"}},
        {"  -Xmx256m  -Dp=1", {"-Xmx256m", "-Dp=1"}},
        {"-Xrs ", {"-Xrs"}},
        {"-Dpath=/a -b\t-Xrs", {"-Dpath=/a", "-b", "-Xrs"}},
        {"-Dk=v-w", {"-Dk=v-w"}},
    };
    for (const auto& c : cases) EXPECT_EQ(jvm_splitOptions(c.text), c.want) << "[" << c.text << "]";
    // A null text is expected to give an empty list, the same as empty text.
    EXPECT_TRUE(jvm_splitOptions(nullptr).empty());
}

// 120 options go in and 100 come out, with the first and last kept being "-Dopt0=1" and
// "-Dopt99=1", so the cap drops options from the end and keeps their order.
TEST(JvmOptions, TakesAtMostOneHundred) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "-Dopt" + std::to_string(i) + "=1 ";
    auto opts = jvm_splitOptions(text.c_str());
    ASSERT_EQ(opts.size(), 100u);
    EXPECT_EQ(opts.front(), "-Dopt0=1");
    EXPECT_EQ(opts.back(), "-Dopt99=1");
}

// What makes the database's compiler recurse deep takes a statement to the
// deep stack; length alone does not, nor anything quoted or commented out.
TEST(DeepStatements, DepthNotLengthDecides) {
    auto repeat = [](const std::string& part, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += part;
        return out;
    };
    // One more than kDeepStatement is the smallest count that should cross the threshold, so each
    // deep case sits just over it; the row of unnested brackets uses only over / 2 repeats, so
    // even its bracket count stays low.
    const int over = kDeepStatement + 1;
    struct Case {
        const char* name;
        std::string sql;
        bool deep;
    } cases[] = {
        {"long IN list", "SELECT id FROM t WHERE id IN (1" + repeat(", 1000001", 2000) + ")", false},
        {"long select list", "SELECT " + repeat("a, ", 2000) + "b FROM t", false},
        {"nested brackets", "VALUES " + repeat("(", over) + "1" + repeat(")", over), true},
        {"brackets in a row, not nested", "VALUES 1" + repeat(" + (1)", over / 2), false},
        {"chain of OR", "SELECT 1 FROM t WHERE a = 0" + repeat(" or a = 1", over), true},
        {"chain of AND", "SELECT 1 FROM t WHERE a = 0" + repeat(" AND a = 1", over), true},
        {"chain of ||", "VALUES ''" + repeat("||'a'", over), true},
        {"chain of +", "VALUES 0" + repeat("+1", over), true},
        {"nested CASE", "VALUES " + repeat("CASE WHEN 1=0 THEN 0 ELSE ", over) + "9" + repeat(" END", over),
         true},
        {"rows of VALUES", "INSERT INTO t VALUES (0, 'x')" + repeat(", (1, 'y')", over), true},
        {"UNION ALL", "SELECT a FROM t" + repeat(" UNION ALL SELECT a FROM t", over), true},
        {"operators quoted", "VALUES '" + repeat(" OR ((+", over) + "'", false},
        {"operators in a quoted name", "SELECT \"" + repeat("a+", over) + "\" FROM t", false},
        {"operators in comments",
         "SELECT 1 -- " + repeat("OR ", over) + "\nFROM t /* " + repeat("AND (", over) + " */", false},
        {"words that only contain OR", "SELECT " + repeat("ORDERS, ", over) + "x FROM t", false},
    };
    // Each twice in a row: the second answer is the thread's kept one.
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsDeepStack(c.sql.c_str()), c.deep) << c.name;
        EXPECT_EQ(NeedsDeepStack(c.sql.c_str()), c.deep) << c.name << " (again)";
    }
    // A null statement is expected never to need the deep stack.
    EXPECT_FALSE(NeedsDeepStack(nullptr));
}

// The text has five segments: "databaseName=SAMPLE", "currentSchema={A;B}" (its ';' inside braces
// does not split it), "flag" with no '=', an empty segment, and "x=" with an empty value.
TEST(Props, ParsesSegmentsKeepingBracesInValues) {
    PropPair* p = jds_parseProps("databaseName=SAMPLE;currentSchema={A;B};flag;;x=");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p[0].name, "databaseName");
    EXPECT_STREQ(p[0].value, "SAMPLE");
    EXPECT_STREQ(p[1].name, "currentSchema");
    EXPECT_STREQ(p[1].value, "{A;B}");
    EXPECT_STREQ(p[2].name, "flag");
    // A segment with no '=' gives a null value, while "x=" at index 4 gives an empty string.
    EXPECT_EQ(p[2].value, nullptr);
    EXPECT_STREQ(p[3].name, "");  // empty segment between two ";"
    EXPECT_STREQ(p[4].name, "x");
    EXPECT_STREQ(p[4].value, "");
    // The array ends with an entry whose name is null, so callers walk it until that entry.
    EXPECT_EQ(p[5].name, nullptr);
    jds_freeProps(p);
    // A null text gives a null array, not an empty one.
    EXPECT_EQ(jds_parseProps(nullptr), nullptr);
}

// 130 segments go in, and indexes 0 and 99 show that the first hundred are kept in their original
// order.
TEST(Props, KeepsTheFirstHundredSegments) {
    std::string text;
    for (int i = 0; i < 130; ++i) text += "p" + std::to_string(i) + "=" + std::to_string(i) + ";";
    PropPair* p = jds_parseProps(text.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p[0].name, "p0");
    EXPECT_STREQ(p[99].name, "p99");
    EXPECT_STREQ(p[99].value, "99");
    jds_freeProps(p);
}

// Blanks outside the braces are trimmed, and those inside are kept. Text that does not start with
// '{' comes back untouched, blanks included. Only the outer pair of "{{x}}" goes, and an unclosed
// '{' is simply dropped.
TEST(Braces, StripsOneEnclosingPair) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"{a;b}", "a;b"},
        {"  { a/B ;c }  ", " a/B ;c "},
        {"  plain", "  plain"},
        {"{{x}}", "{x}"},
        {"{", ""},
        {"{open", "open"},
    };
    for (const auto& c : cases) {
        // The stripper takes a writable buffer, so each case gets its own copy of the text.
        std::string buf = c.in;
        EXPECT_STREQ(jconn_stripBraces(buf.data()), c.want) << c.in;
    }
    EXPECT_EQ(jconn_stripBraces(nullptr), nullptr);
}

// Counts the records by walking next pointers from first until a null.
int Count(const ErrList& l) {
    int n = 0;
    for (ErrRecord* r = l.first; r; r = r->next) ++n;
    return n;
}

// With keep at zero, a second post does not add a record: the one record left is the NoMemory one
// (S1001), so the later post replaces the earlier. With keep set to 1, posts gather, and the new
// record is linked after the first.
TEST(ErrList, KeepDecidesWhetherPostsGather) {
    ErrList l{};
    errPostCode(&l, Status::General);
    errPostCode(&l, Status::NoMemory);
    ASSERT_EQ(Count(l), 1);
    EXPECT_STREQ(l.first->sqlState, "S1001");
    EXPECT_STREQ(l.first->message, "Memory allocation failure");
    l.keep = 1;
    errPostMsg(&l, "own text", Status::DriverNotLoaded);
    ASSERT_EQ(Count(l), 2);
    EXPECT_STREQ(l.first->next->sqlState, "IM003");
    EXPECT_STREQ(l.first->next->message, "own text");
    errClear(&l);
    EXPECT_EQ(l.first, nullptr);
}

// A known state sets its own status. Unknown states such as IM501 and 42X05 give General but keep
// their own text, while an empty or null state gives General and is stored as S1000. The native
// code 42 is carried onto the record in every case.
TEST(ErrList, MapsJavaStatesToFirstMatchingRow) {
    struct Case {
        const char* state;
        Status want;
        const char* kept;
    } cases[] = {
        {"42S02", Status::TableNotFound, "42S02"},
        {"01004", Status::Truncated, "01004"},
        {"S1000", Status::General, "S1000"},
        {"08004", Status::ConnectRejected, "08004"},
        {"42000", Status::AccessViolation, "42000"},
        {"IM501", Status::General, "IM501"},
        {"", Status::General, "S1000"},
        {nullptr, Status::General, "S1000"},
        {"42X05", Status::General, "42X05"},
    };
    for (const auto& c : cases) {
        ErrList l{};
        Status st = Status::Ok;
        char msg[] = "m";
        errPostSqlState(&st, c.state, msg, 42, &l);
        EXPECT_EQ(st, c.want) << (c.state ? c.state : "null");
        ASSERT_NE(l.first, nullptr);
        EXPECT_STREQ(l.first->sqlState, c.kept);
        EXPECT_EQ(l.first->nativeCode, 42);
        errClear(&l);
    }
    // A status already set is never changed.
    ErrList l{};
    Status st = Status::ConnectFailed;
    char msg[] = "m";
    errPostSqlState(&st, "42S02", msg, 0, &l);
    EXPECT_EQ(st, Status::ConnectFailed);
    errClear(&l);
}

// Tab and newline each become one blank, while the bytes of the UTF-8 characters after "Gr" pass
// through unchanged.
TEST(ErrList, ControlCharactersBecomeBlanksButTextStays) {
    ErrList l{};
    Status st = Status::Ok;
    char msg[] =
        "a\tb\nc Gr\xC3\xBC\xC3\x9F"
        "e";
    errPostSqlState(&st, "42000", msg, 0, &l);
    EXPECT_STREQ(l.first->message,
                 "a b c Gr\xC3\xBC\xC3\x9F"
                 "e");
    errClear(&l);
}

TEST(ErrList, LongMessagesAreCutOnACharacterBoundary) {
    std::string text(2046, 'x');
    text += "\xC3\xBC\xC3\xBC";  // the first two-byte character straddles byte 2047
    ErrRecord* r = errNewMsg(text.c_str(), 0, "S1000");
    ASSERT_NE(r, nullptr);
    // With 2046 'x' bytes, a plain cut at 2047 would keep only the first byte of the two-byte
    // character. The whole character is dropped instead, leaving 2046 bytes.
    EXPECT_EQ(strlen(r->message), 2046u);
    free(r->sqlState);
    free(r);
}

// A handle that DRV_EnvOpen never returned is refused with BadArgument.
TEST(ErrList, GetErrorsOnUnknownHandle) {
    AgentErrors out{};
    EXPECT_EQ(DRV_GetErrors(0xBBBB0003u, &out), Status::BadArgument);
}

}  // namespace
