/*
 * Table-driven tests for the helpers in util/strings.h: trimming and skipping blanks, keyword
 * matching, case-insensitive search, allocating duplicates that strip or add quotes, rewriting a
 * filename's extension in a fixed buffer, and deriving a program name from a command line. Most
 * tests loop over a local Case array, and the test name and input are attached to each failing
 * expectation. Allocated results go straight into an Owned temporary, which frees them when the
 * full expression ends.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A new string from the helpers, freed with free().
struct Owned {
    char* p;
    explicit Owned(char* s) : p(s) {}
    ~Owned() { free(p); }
    // A null result maps to "<null>", so it never equals an expected string, not even "", and
    // std::string is never built from a null pointer.
    std::string str() const { return p != nullptr ? std::string(p) : std::string("<null>"); }
};

TEST(Strings, RtrimAndSkipBlanks) {
    struct Case {
        const char* in;
        const char* out;
        // When set, s_rtrim should return null because the input was empty or all blanks.
        // Otherwise it should return the last kept character: for "abc  \t\n" that is buf + 3 - 1,
        // the 'c'.
        bool null;
    } cases[] = {
        {"abc  \t\n", "abc", false}, {"abc", "abc", false}, {"   ", "", true}, {"", "", true},
        {" a ", " a", false},
    };
    for (const auto& c : cases) {
        std::string buf = c.in;
        char* last = s_rtrim(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        if (c.null)
            EXPECT_EQ(last, nullptr) << c.in;
        else
            EXPECT_EQ(last, buf.data() + strlen(c.out) - 1) << c.in;
    }
    EXPECT_EQ(s_rtrim(nullptr), nullptr);
    // Only leading blanks are skipped, so the trailing space stays.
    EXPECT_STREQ(s_skip_blanks(" \t x "), "x ");
    EXPECT_EQ(s_skip_blanks(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Strings, KeywordMatch) {
    struct Case {
        const char* kw;
        const char* text;
        bool exact;
        // Null means no match. The keyword must be followed by a blank or the end, so "SELECTx"
        // and "KEYWORDS" fail. A match returns the text after the keyword and its following
        // blanks. With exact set, "select" does not match "  SELECT  x".
        const char* rest;
    } cases[] = {
        {"select", "  SELECT  x", false, "x"},    {"select", "SELECTx", false, nullptr},
        {"select", "SELECT", false, ""},          {"KEYWORD", "KEYWORDS", false, nullptr},
        {"select", "  SELECT  x", true, nullptr}, {"SELECT", "SELECT\t*", true, "*"},
        {"SELECT", "SEL", true, nullptr},         {"", "   ", false, nullptr},
        {"a", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        const char* r = s_keyword_match_impl(c.kw, c.text, c.exact);
        if (c.rest == nullptr) {
            EXPECT_EQ(r, nullptr) << c.kw << "|" << (c.text ? c.text : "NULL");
        } else {
            ASSERT_NE(r, nullptr) << c.kw << "|" << c.text;
            EXPECT_STREQ(r, c.rest);
        }
    }
    const char* t = "  SELECT  x";
    // t + 10 is the 'x': two blanks, six letters, two more blanks.
    EXPECT_EQ(s_keyword_match_nocase("select", t), t + 10);
    EXPECT_EQ(s_keyword_match("SELECT", t), t + 10);
}

TEST(Strings, Stristr) {
    const char* t = "Hello World";
    EXPECT_EQ(s_stristr(t, "WORLD"), t + 6);
    EXPECT_EQ(s_stristr(t, "lo w"), t + 3);
    EXPECT_EQ(s_stristr(t, "worlds"), nullptr);
    // An empty needle yields the end of the text (t + 11, its NUL), not its start.
    EXPECT_EQ(s_stristr(t, ""), t + 11);
    EXPECT_EQ(s_stristr(nullptr, "a"), nullptr);
}

TEST(Strings, DuplicationAndQuotes) {
    char* out = nullptr;
    // kStrNts takes the length from the terminator. A null source gives an empty string with Ok.
    // Any other negative length gives General and leaves out null.
    EXPECT_EQ(s_strndup_nts(&out, "abcdef", 3), Status::Ok);
    EXPECT_EQ(Owned(out).str(), "abc");
    EXPECT_EQ(s_strndup_nts(&out, "abcdef", kStrNts), Status::Ok);
    EXPECT_EQ(Owned(out).str(), "abcdef");
    EXPECT_EQ(s_strndup_nts(&out, nullptr, 5), Status::Ok);
    EXPECT_EQ(Owned(out).str(), "");
    EXPECT_EQ(s_strndup_nts(&out, "abc", -7), Status::General);
    EXPECT_EQ(out, nullptr);

    struct Case {
        const char* in;
        ptrdiff_t n;
        // Quotes are stripped only when there are at least two characters and the first and last
        // are the same quote. With n = 4, only "'ab'" is read, giving "ab".
        const char* out;
    } unq[] = {
        {"'value'", kStrNts, "value"},     {"\"v\"", kStrNts, "v"}, {"'", kStrNts, "'"},
        {"'value\"", kStrNts, "'value\""}, {"''", kStrNts, ""},     {"'ab'cd", 4, "ab"},
    };
    for (const auto& c : unq) {
        EXPECT_EQ(s_strndup_unquote(&out, c.in, c.n), Status::Ok);
        EXPECT_EQ(Owned(out).str(), c.out) << c.in;
    }

    EXPECT_EQ(Owned(s_quote("name", kStrNts, '"')).str(), "\"name\"");
    EXPECT_EQ(Owned(s_quote("na", 1, '"')).str(), "\"n\"");
    EXPECT_EQ(Owned(s_quote(nullptr, kStrNts, '\'')).str(), "''");
    // A blank as the quote character means no quoting; s_unquote treats it the same way.
    EXPECT_EQ(Owned(s_quote("plain", kStrNts, ' ')).str(), "plain");
    // A quote inside the name is doubled, so the name cannot end its quotes.
    EXPECT_EQ(Owned(s_quote("a\"b", kStrNts, '"')).str(), "\"a\"\"b\"");
    EXPECT_EQ(Owned(s_unquote("\"a\"\"b\"", kStrNts, '"')).str(), "a\"b");
    EXPECT_EQ(Owned(s_unquote("\"name\"", kStrNts, '"')).str(), "name");
    EXPECT_EQ(Owned(s_unquote("name", kStrNts, '"')).str(), "name");
    EXPECT_EQ(Owned(s_unquote("\"", kStrNts, '"')).str(), "\"");
    EXPECT_EQ(Owned(s_unquote("\"x\"", kStrNts, ' ')).str(), "\"x\"");
    EXPECT_EQ(Owned(s_unquote(nullptr, kStrNts, '"')).str(), "");
    // Quoting and then unquoting returns every name unchanged, including names made only of
    // quotes.
    for (const char* name : {"", "x", "\"", "a\"\"b", "\"\"\"", "q\"uote\""}) {
        Owned q(s_quote(name, kStrNts, '"'));
        EXPECT_EQ(Owned(s_unquote(q.p, kStrNts, '"')).str(), name);
    }
}

TEST(Strings, FilenameExtension) {
    struct Case {
        const char* path;
        const char* ext;
        // From the cases, mode 2 adds the extension only when the last component has none. Mode 1
        // replaces or adds it. Mode 0 with an empty extension strips it. Dots in directories,
        // after '/' or '\\', and a leading dot are not extensions.
        int mode;
        const char* out;
    } cases[] = {
        {"dir.d/init", "sql", 2, "dir.d/init.sql"},
        {"dir.d/init.txt", "sql", 2, "dir.d/init.txt"},
        {"c:\\dir.d\\init", "sql", 2, "c:\\dir.d\\init.sql"},
        {"dir/init.txt", "sql", 1, "dir/init.sql"},
        {"dir/init", "sql", 1, "dir/init.sql"},
        {"a.b.c", "x", 1, "a.b.x"},
        {"dir/.profile", "", 0, "dir/.profile"},
        {"dir/name.ext", "", 0, "dir/name"},
        {".hidden", "sql", 1, ".hidden.sql"},
    };
    for (const auto& c : cases) {
        const char* r = s_filename_ext(c.path, c.ext, c.mode);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_STREQ(r, c.out) << c.path << " mode " << c.mode;
    }
    EXPECT_EQ(s_filename_ext(nullptr, "x", 1), nullptr);
    // 267 characters, ".sql" and the NUL fill the buffer exactly. One more character makes
    // s_filename_ext return null.
    std::string fits(kFilenameExtBuffer - 5, 'p');
    EXPECT_NE(s_filename_ext(fits.c_str(), "sql", 1), nullptr);  // 267 + ".sql" = 271 bytes
    std::string longer(kFilenameExtBuffer - 4, 'p');
    EXPECT_EQ(s_filename_ext(longer.c_str(), "sql", 1), nullptr);
    EXPECT_EQ(s_filename_ext(std::string(400, 'p').c_str(), "", 0), nullptr);
}

TEST(Strings, ProgramName) {
    struct Case {
        const char* cmd;
        // The base name is uppercased, and everything from its last dot is dropped ("python3.11"
        // gives "PYTHON3"). Text after a space is also dropped. An empty base name gives
        // "Unknown", and "krnl386.exe" maps to "WOW".
        const char* name;
    } cases[] = {
        {"C:\\Program Files\\App\\APP.EXE", "APP"},
        {"/usr/bin/isql", "ISQL"},
        {"/usr/bin/python3.11", "PYTHON3"},
        {"c:\\win\\krnl386.exe", "WOW"},
        {"/usr/bin/", "Unknown"},
        {"prog arg", "PROG"},
        {"", "Unknown"},
    };
    char buf[255];
    for (const auto& c : cases) EXPECT_STREQ(s_program_name_from(c.cmd, buf, sizeof buf), c.name) << c.cmd;
    std::string huge(400, 'a');
    // The name is cut to the buffer size minus one for the NUL: 254 of 255 bytes.
    EXPECT_EQ(strlen(s_program_name_from(huge.c_str(), buf, sizeof buf)), 254u);
    char small[4];
    EXPECT_STREQ(s_program_name_from("/bin/abcdef", small, sizeof small), "ABC");
    const char* self = s_program_name();
    EXPECT_STRNE(self, "");
    // The second call must return the very same pointer as the first.
    EXPECT_EQ(s_program_name(), self);
}

}  // namespace
