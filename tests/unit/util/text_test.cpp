#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Wide = std::vector<SQLWCHAR>;

Wide W(std::u16string_view s) {
    return Wide(s.begin(), s.end());
}
// A NUL-terminated copy for the NTS forms.
Wide Z(Wide w) {
    w.push_back(0);
    return w;
}
Wide FromBuf(const SQLWCHAR* p) {
    return Wide(p, p + utf16_len(p));
}

template <typename T>
struct Freed {
    T* p;
    explicit Freed(T* q) : p(q) {}
    ~Freed() { free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
};

constexpr char kGuard = '\x5A';
constexpr SQLWCHAR kWideGuard = 0xA5A5;

// "a", U+20AC, U+1F600 (a pair), "b": 1 + 3 + 4 + 1 bytes, 1 + 1 + 2 + 1 units.
const Wide kMixedWide = {0x61, 0x20AC, 0xD83D, 0xDE00, 0x62};
const char kMixedUtf8[] =
    "a\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";

TEST(TextTest, EncodeVectorsAndRoundTrip) {
    struct Case {
        Wide wide;
        std::string utf8;
    } cases[] = {
        {W(u"A"), "A"},
        {{0x00E9}, "\xC3\xA9"},
        {{0x20AC}, "\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},          // a pair is one 4-byte character
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},          // the last code point
        {{0xD83D}, "\xED\xA0\xBD"},                      // lone high surrogate
        {{0xDE00}, "\xED\xB8\x80"},                      // lone low surrogate
        {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // low before high: no pair
        {{0xD83D, 0x41},
         "\xED\xA0\xBD"
         "A"},  // high without its low
        {kMixedWide, kMixedUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        Wide z = Z(c.wide);
        EXPECT_EQ(utf16_utf8_size(z.data(), SQL_NTS), c.utf8.size());
        EXPECT_EQ(utf16_utf8_size(c.wide.data(), static_cast<int64_t>(c.wide.size())), c.utf8.size());
        Freed<char> dup(utf16_to_utf8_dup(z.data()));
        ASSERT_NE(dup.p, nullptr);
        EXPECT_EQ(std::string(dup.p), c.utf8);
        EXPECT_EQ(utf8_char_count(c.utf8.c_str(), SQL_NTS), c.wide.size());
        Freed<SQLWCHAR> back(utf8_to_utf16_dup(c.utf8.c_str()));
        ASSERT_NE(back.p, nullptr);
        EXPECT_EQ(FromBuf(back.p), c.wide);
    }
}

TEST(TextTest, DecodeStopsAtMalformedInput) {
    struct Case {
        std::string bytes;
        Wide units;
        size_t consumed;
    } cases[] = {
        {"\x41\x80\x42", {0x41}, 1},                        // stray following byte
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, 4},          // 4 bytes -> a pair
        {"\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00}, 6},  // modified UTF-8 pair
        {std::string("\xC0\x80"
                     "A",
                     3),
         {0x0000, 0x41},
         3},                                                // modified UTF-8 NUL
        {std::string("A\0B", 3), {0x41, 0x0000, 0x42}, 3},  // NUL byte is data in n-forms
        {"\xE2\x82", {}, 0},                                // runs past n
        {"\xE2\x41\x41", {}, 0},                            // bad following byte
        {"\xF8\x88\x80\x80\x80", {}, 0},                    // 5-byte lead
        {"A\xF0\x8F\xBF\xBF", {0x41}, 1},                   // overlong 4-byte form
        {"A\xF4\x90\x80\x80", {0x41}, 1},                   // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        SQLWCHAR out[8];
        size_t consumed = 99;
        size_t n =
            utf8n_to_utf16_buf(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), out, 8, &consumed);
        EXPECT_EQ(Wide(out, out + n), c.units);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(utf8_char_count(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), c.units.size());
        Freed<SQLWCHAR> dup(utf8n_to_utf16_dup(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
        ASSERT_NE(dup.p, nullptr);
        EXPECT_EQ(Wide(dup.p, dup.p + c.units.size()), c.units);
        EXPECT_EQ(dup.p[c.units.size()], 0);
    }
}

TEST(TextTest, RandomUtf16RoundTripsThroughUtf8) {
    std::mt19937 rng(1234);
    // Weighted towards surrogates so that pairs, lone halves and reversed
    // halves all occur often.
    const SQLWCHAR pool[] = {0x41,   0x7F,   0x80,   0x7FF,  0x800,  0xFFFF,
                             0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00};
    for (int iter = 0; iter < 2000; ++iter) {
        Wide w(rng() % 12);
        for (auto& u : w) u = rng() % 3 == 0 ? static_cast<SQLWCHAR>(1 + rng() % 0xFFFF) : pool[rng() % 12];
        for (auto& u : w)
            if (u == 0) u = 1;
        Wide z = Z(w);
        Freed<char> utf8(utf16n_to_utf8_dup(z.data(), static_cast<int64_t>(w.size())));
        ASSERT_NE(utf8.p, nullptr);
        ASSERT_EQ(strlen(utf8.p), utf16_utf8_size(z.data(), SQL_NTS));
        ASSERT_EQ(utf8_char_count(utf8.p, SQL_NTS), w.size());
        Freed<SQLWCHAR> back(utf8_to_utf16_dup(utf8.p));
        ASSERT_NE(back.p, nullptr);
        ASSERT_EQ(FromBuf(back.p), w);
    }
}

TEST(TextTest, DuplicatesHandleLengthsAndNull) {
    Wide z = Z(W(u"abc"));
    Freed<char> none(utf16n_to_utf8_dup(z.data(), 0));
    Freed<char> all(utf16n_to_utf8_dup(z.data(), SQL_NTS));
    Freed<char> two(utf16n_to_utf8_dup(z.data(), 2));
    Freed<char> bad(utf16n_to_utf8_dup(z.data(), -5));
    EXPECT_STREQ(none.p, "");
    EXPECT_STREQ(all.p, "abc");
    EXPECT_STREQ(two.p, "ab");
    EXPECT_STREQ(bad.p, "");
    EXPECT_EQ(utf16n_to_utf8_dup(nullptr, SQL_NTS), nullptr);
    EXPECT_EQ(utf16_to_utf8_dup(nullptr), nullptr);
    EXPECT_EQ(utf8_to_utf16_dup(nullptr), nullptr);
    EXPECT_EQ(utf16_utf8_size(nullptr, SQL_NTS), 0u);
    EXPECT_EQ(utf16_utf8_size(z.data(), -7), 0u);
    EXPECT_EQ(utf8_char_count("", SQL_NTS), 0u);

    // A pair that straddles the end of an n-unit window is not paired with
    // what lies beyond it.
    Freed<char> half(utf16n_to_utf8_dup(kMixedWide.data(), 3));
    EXPECT_STREQ(half.p, "a\xE2\x82\xAC\xED\xA0\xBD");

    Freed<SQLWCHAR> w2(ansi_to_wide_dup("h\xC3\xA9llo", 3));
    EXPECT_EQ(FromBuf(w2.p), W(u"h\u00E9"));
    Freed<char> a2(wide_to_ansi_dup_all(Z(kMixedWide).data()));
    EXPECT_STREQ(a2.p, kMixedUtf8);
}

// Every capacity from 0 to past the whole text: the output is whole characters,
// NUL-terminated, inside the capacity, and the guard after it is untouched.
TEST(TextTest, BoundedEncoderNeverSplitsACharacter) {
    Wide z = Z(kMixedWide);
    const size_t prefixes[] = {0, 1, 4, 8, 9};  // byte ends of whole characters
    for (int cap = 0; cap <= 12; ++cap) {
        SCOPED_TRACE(cap);
        char buf[16];
        memset(buf, kGuard, sizeof buf);
        SQLSMALLINT len = -99;
        TextFit fit = utf16_to_utf8_out(z.data(), buf, cap, &len);
        EXPECT_EQ(fit, cap >= 10 ? TextFit::Whole : TextFit::Cut);
        for (int i = cap; i < 16; ++i) ASSERT_EQ(buf[i], kGuard) << i;
        if (cap == 0) continue;
        size_t want = 0;
        for (size_t p : prefixes)
            if (p + 1 <= static_cast<size_t>(cap)) want = p;
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(want));
        EXPECT_EQ(std::string(buf), std::string(kMixedUtf8, want));

        memset(buf, kGuard, sizeof buf);
        size_t consumed = 99;
        size_t n = utf16n_to_utf8_buf(kMixedWide.data(), 5, buf, cap, &consumed);
        size_t wantN = 0;
        for (size_t p : prefixes)
            if (p <= static_cast<size_t>(cap)) wantN = p;
        EXPECT_EQ(n, wantN);
        EXPECT_NE(consumed, 3u);  // never between the halves of the pair
        for (int i = cap; i < 16; ++i) ASSERT_EQ(buf[i], kGuard) << i;
    }
    char buf[4];
    SQLSMALLINT len = -1;
    const SQLWCHAR euro[] = {0x20AC, 0};
    EXPECT_EQ(utf16_to_utf8_out(euro, buf, 3, &len), TextFit::Cut);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(utf16_to_utf8_out(nullptr, buf, 4, &len), TextFit::Cut);
    EXPECT_EQ(utf16_to_utf8_out(euro, nullptr, 4, &len), TextFit::Cut);
    EXPECT_EQ(utf16_to_utf8_out(euro, buf, -2, &len), TextFit::Cut);
}

// Long stretches of ASCII go over in blocks: a character outside ASCII (or
// a NUL unit) at any place around a block's edge, and a capacity ending at
// any byte, give the whole characters that fit, as one character at a time
// would.
TEST(TextTest, BoundedEncoderOverAsciiRunsMatchesCharacterByCharacter) {
    struct Char {
        Wide units;
        std::string utf8;
    };
    const Char others[] = {
        {{0x00E9}, "\xC3\xA9"},                  // two bytes
        {{0x20AC}, "\xE2\x82\xAC"},              // three
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a pair: four
        {{0xD83D}, "\xED\xA0\xBD"},              // a lone high surrogate
        {{0x0000}, std::string(1, '\0')},        // a NUL unit is ASCII
        {{0x007F}, "\x7F"},                      // the last of ASCII
        {{0x0080}, "\xC2\x80"},                  // the first past it
    };
    for (const Char& other : others) {
        for (size_t before : {0, 1, 15, 16, 17, 31, 33}) {
            for (size_t after : {0, 1, 16, 20}) {
                std::vector<Char> chars;
                for (size_t i = 0; i < before; ++i)
                    chars.push_back({{SQLWCHAR('a' + i % 26)}, {char('a' + i % 26)}});
                chars.push_back(other);
                for (size_t i = 0; i < after; ++i)
                    chars.push_back({{SQLWCHAR('A' + i % 26)}, {char('A' + i % 26)}});
                Wide wide;
                std::string utf8;
                for (const Char& c : chars) {
                    wide.insert(wide.end(), c.units.begin(), c.units.end());
                    utf8 += c.utf8;
                }
                const auto n = static_cast<int64_t>(wide.size());
                for (size_t cap = 0; cap <= utf8.size() + 1; ++cap) {
                    SCOPED_TRACE(testing::Message() << "before " << before << " after " << after << " cap "
                                                    << cap << " other " << other.units[0]);
                    size_t bytes = 0, units = 0;
                    for (const Char& c : chars) {
                        if (bytes + c.utf8.size() > cap) break;
                        bytes += c.utf8.size();
                        units += c.units.size();
                    }
                    std::string buf(utf8.size() + 2, kGuard);
                    size_t consumed = 99;
                    ASSERT_EQ(
                        utf16n_to_utf8_buf(wide.data(), n, buf.data(), static_cast<int64_t>(cap), &consumed),
                        bytes);
                    EXPECT_EQ(consumed, units);
                    EXPECT_EQ(buf.substr(0, bytes), utf8.substr(0, bytes));
                    EXPECT_EQ(buf[bytes], kGuard);
                    consumed = 99;
                    EXPECT_EQ(utf16n_utf8_fit(wide.data(), n, static_cast<int64_t>(cap), &consumed), bytes);
                    EXPECT_EQ(consumed, units);
                }
            }
        }
    }
}

TEST(TextTest, BoundedDecoderKeepsPairsWhole) {
    // "a", U+1F600, "b", U+20AC: 5 units; unit ends of whole characters below.
    const char text[] =
        "a\xF0\x9F\x98\x80"
        "b\xE2\x82\xAC";
    const size_t ends[] = {0, 1, 3, 4, 5};
    const Wide all = {0x61, 0xD83D, 0xDE00, 0x62, 0x20AC};
    auto wholeWithin = [&](size_t units) {
        size_t w = 0;
        for (size_t e : ends)
            if (e <= units) w = e;
        return w;
    };
    for (int capBytes = 0; capBytes <= 16; ++capBytes) {
        SCOPED_TRACE(capBytes);
        SQLWCHAR buf[10];
        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        SQLSMALLINT len = -99;
        TextFit fit = utf8_to_utf16_outb(text, buf, capBytes, &len);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(fit, capBytes / 2 >= 6 ? TextFit::Whole : TextFit::Cut);
        for (int i = capBytes / 2; i < 10; ++i) ASSERT_EQ(buf[i], kWideGuard) << i;
        if (capBytes >= 2) {
            size_t w = wholeWithin(capBytes / 2 - 1);
            EXPECT_EQ(FromBuf(buf), Wide(all.begin(), all.begin() + static_cast<long>(w)));
        } else {
            EXPECT_EQ(buf[0], kWideGuard);
        }

        // ansi_to_wide_out: the same, with the full length in bytes.
        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        EXPECT_EQ(ansi_to_wide_out(text, buf, capBytes, &len), fit);
        EXPECT_EQ(len, 10);
        for (int i = capBytes / 2; i < 10; ++i) ASSERT_EQ(buf[i], kWideGuard) << i;

        // Capacity in units for the character forms.
        int cap = capBytes / 2;
        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        fit = utf8_to_utf16_out(text, buf, cap, &len);
        EXPECT_EQ(fit, cap >= 6 ? TextFit::Whole : TextFit::Cut);
        for (int i = cap; i < 10; ++i) ASSERT_EQ(buf[i], kWideGuard) << i;
        if (cap > 0) {
            size_t w = wholeWithin(static_cast<size_t>(cap) - 1);
            EXPECT_EQ(len, static_cast<SQLSMALLINT>(w));
            EXPECT_EQ(FromBuf(buf), Wide(all.begin(), all.begin() + static_cast<long>(w)));
        }

        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        size_t consumed = 0;
        size_t n = utf8n_to_utf16_buf(text, SQL_NTS, buf, cap, &consumed);
        EXPECT_EQ(n, wholeWithin(static_cast<size_t>(cap)));
        for (int i = cap; i < 10; ++i) ASSERT_EQ(buf[i], kWideGuard) << i;

        // ansi_to_wide_copy leaves a cut text unterminated, but whole.
        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        ansi_to_wide_copy(buf, text, cap);
        for (int i = cap; i < 10; ++i) ASSERT_EQ(buf[i], kWideGuard) << i;
        if (cap >= 6) {
            EXPECT_EQ(FromBuf(buf), all);
        }
    }
    // A 7-byte buffer holds three UTF-16 units: two characters of the text and the NUL.
    SQLWCHAR out[4];
    SQLSMALLINT len = 0;
    EXPECT_EQ(utf8_to_utf16_outb("hello", out, 7, &len), TextFit::Cut);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(FromBuf(out), W(u"he"));
    EXPECT_EQ(utf8_to_utf16_outb("hello", nullptr, 0, &len), TextFit::Whole);  // length only
    EXPECT_EQ(len, 5);
    EXPECT_EQ(utf8_to_utf16_outb(nullptr, out, 8, &len), TextFit::Cut);
}

TEST(TextTest, WideToAnsiCopyRespectsByteRoom) {
    Wide z = Z(kMixedWide);
    for (int cap = 0; cap <= 11; ++cap) {
        SCOPED_TRACE(cap);
        char buf[16];
        memset(buf, kGuard, sizeof buf);
        wide_to_ansi_copy(buf, z.data(), cap);
        for (int i = cap; i < 16; ++i) ASSERT_EQ(buf[i], kGuard) << i;
        if (cap >= 10) {
            EXPECT_STREQ(buf, kMixedUtf8);
        }
    }
    char buf[8];
    memset(buf, kGuard, sizeof buf);
    wide_to_ansi_copy(buf, z.data(), 6);  // "a" and the euro sign; the pair does not fit
    EXPECT_EQ(std::string(buf, 4), "a\xE2\x82\xAC");
    EXPECT_EQ(buf[4], kGuard);
}

TEST(TextTest, AnsiToUtf8CopyWorksInPlaceAndCuts) {
    char buf[16] = "x\xC3\xA9y";
    EXPECT_STREQ(ansi_to_utf8_copy(buf, buf, sizeof buf), "x\xC3\xA9y");
    char small[3];
    EXPECT_STREQ(ansi_to_utf8_copy(small, "x\xC3\xA9y", sizeof small), "x");
}

TEST(TextTest, BoundedCopiesFollowOdbcRules) {
    struct Case {
        const char* src;
        int64_t cap;
        TextFit fit;
        const char* copied;
        SQLSMALLINT outLen;  // s_strcpy_out: the full length
        uint16_t truncLen;   // s_strcpy_trunc: what was copied
    } cases[] = {
        {"0123456789", 4, TextFit::Cut, "012", 10, 3},
        {"0123456789", 11, TextFit::Whole, "0123456789", 10, 10},
        {"0123456789", 10, TextFit::Cut, "012345678", 10, 9},
        {"a\xC3\xA9z", 3, TextFit::Cut, "a", 4, 1},          // é is not split
        {"a\xF0\x9F\x98\x80z", 5, TextFit::Cut, "a", 6, 1},  // nor a 4-byte character
        {"a\xF0\x9F\x98\x80z", 6, TextFit::Cut, "a\xF0\x9F\x98\x80", 6, 5},
        {"", 1, TextFit::Whole, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.src)) + " cap " + std::to_string(c.cap));
        char buf[16];
        memset(buf, kGuard, sizeof buf);
        SQLSMALLINT outLen = -1;
        EXPECT_EQ(s_strcpy_out(c.src, buf, c.cap, &outLen), c.fit);
        EXPECT_STREQ(buf, c.copied);
        EXPECT_EQ(outLen, c.outLen);
        for (int64_t i = c.cap; i < 16; ++i) ASSERT_EQ(buf[i], kGuard);

        memset(buf, kGuard, sizeof buf);
        uint16_t truncLen = 999;
        EXPECT_EQ(s_strcpy_trunc(c.src, buf, c.cap, &truncLen), c.fit);
        EXPECT_STREQ(buf, c.copied);
        EXPECT_EQ(truncLen, c.truncLen);
    }
    char buf[4] = "zz";
    SQLSMALLINT outLen = -1;
    uint16_t truncLen = 7;
    EXPECT_EQ(s_strcpy_out("abc", nullptr, 0, &outLen), TextFit::Whole);  // length only
    EXPECT_EQ(outLen, 3);
    EXPECT_EQ(s_strcpy_out("abc", buf, 0, &outLen), TextFit::Cut);
    EXPECT_EQ(s_strcpy_out("abc", buf, -4, &outLen), TextFit::Cut);
    EXPECT_STREQ(buf, "zz");
    EXPECT_EQ(s_strcpy_out(nullptr, buf, 4, &outLen), TextFit::Cut);
    EXPECT_EQ(s_strcpy_trunc("abc", buf, 0, &truncLen), TextFit::Cut);
    EXPECT_EQ(truncLen, 0);
    EXPECT_STREQ(buf, "zz");
    EXPECT_EQ(s_strcpy_trunc(nullptr, buf, 4, &truncLen), TextFit::Cut);
    EXPECT_EQ(s_strcpy_trunc("abc", nullptr, 4, &truncLen), TextFit::Cut);
}

// A fixed-width field takes whole characters up to its full width, with no
// room kept for a NUL, and zeroes whatever the text leaves of it.
TEST(TextTest, FieldCopiesFillTheWidthAndZeroTheRest) {
    struct Case {
        const char* src;
        size_t copied;
    } cases[] = {
        {"abcd", 4},                // exactly the width: no NUL
        {"abcdef", 4},              // cut at the width
        {"ab", 2},                  // shorter: the rest zero
        {"abc\xC3\xA9", 3},         // é would straddle the end
        {"a\xF0\x9F\x98\x80z", 1},  // so would a 4-byte character
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.src)));
        char buf[6];
        memset(buf, kGuard, sizeof buf);
        s_strcpy_field(c.src, buf, 4);
        EXPECT_EQ(std::string(buf, c.copied), std::string(c.src, c.copied));
        for (size_t i = c.copied; i < 4; ++i) EXPECT_EQ(buf[i], '\0') << i;
        EXPECT_EQ(buf[4], kGuard);
    }
    char buf[3] = {'x', 'y', 'z'};
    s_strcpy_field(nullptr, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, 3), std::string(3, '\0'));
}

TEST(TextTest, WideBoundedCopiesKeepPairsWhole) {
    Wide z = Z(kMixedWide);  // a € pair(2) b
    struct Case {
        int64_t cap;
        size_t copied;
        TextFit fit;
    } cases[] = {{0, 0, TextFit::Cut}, {1, 0, TextFit::Cut}, {3, 2, TextFit::Cut},
                 {4, 2, TextFit::Cut}, {5, 4, TextFit::Cut}, {6, 5, TextFit::Whole}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        SQLWCHAR buf[8];
        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        SQLSMALLINT outLen = -1;
        EXPECT_EQ(s_wcscpy_out(z.data(), buf, c.cap, &outLen), c.fit);
        EXPECT_EQ(outLen, 5);
        for (int64_t i = c.cap; i < 8; ++i) ASSERT_EQ(buf[i], kWideGuard);
        if (c.cap > 0) {
            EXPECT_EQ(FromBuf(buf),
                      Wide(kMixedWide.begin(), kMixedWide.begin() + static_cast<long>(c.copied)));
        }

        std::fill(std::begin(buf), std::end(buf), kWideGuard);
        uint16_t truncLen = 999;
        EXPECT_EQ(s_wcscpy_trunc(z.data(), buf, c.cap, &truncLen), c.fit);
        EXPECT_EQ(truncLen, c.copied);
        for (int64_t i = c.cap; i < 8; ++i) ASSERT_EQ(buf[i], kWideGuard);
    }
}

TEST(TextTest, CaseTablesAreSortedAndStayInTheBmp) {
    EXPECT_EQ(case_upper_entries, 759u);
    EXPECT_EQ(case_lower_entries, 749u);
    for (size_t i = 1; i < case_upper_entries; ++i)
        ASSERT_LT(case_upper_table[i - 1].code, case_upper_table[i].code);
    for (size_t i = 1; i < case_lower_entries; ++i)
        ASSERT_LT(case_lower_table[i - 1].code, case_lower_table[i].code);
    // Every table entry is found by the search, and every BMP unit maps to a
    // BMP unit outside the surrogates (utf16_toupper relies on it).
    for (size_t i = 0; i < case_upper_entries; ++i)
        ASSERT_EQ(case_delta_find(case_upper_table, case_upper_entries, case_upper_table[i].code),
                  case_upper_table[i].delta);
    for (int32_t u = 0; u < 0x10000; ++u) {
        for (int32_t m : {unicode_toupper(u), unicode_tolower(u)}) {
            ASSERT_LT(m, 0x10000) << u;
            if (u < 0xD800 || u > 0xDFFF) {
                ASSERT_TRUE(m < 0xD800 || m > 0xDFFF) << u;
            }
        }
    }
    EXPECT_EQ(case_delta_find(case_upper_table, case_upper_entries, 0x0041), 0);
    EXPECT_EQ(case_delta_find(case_upper_table, case_upper_entries, -5), 0);
}

TEST(TextTest, CaseMappingVectors) {
    EXPECT_EQ(utf16_toupper(0x03F2), 0x03A3);  // Unicode 3.2's mapping of the lunate sigma
    EXPECT_EQ(utf16_toupper(u'a'), u'A');
    EXPECT_EQ(utf16_tolower(0x212A), 0x006B);
    EXPECT_EQ(utf16_tolower(0xD801), 0xD801);

    struct Case {
        bool upper;
        std::string in;
        std::string out;
    } cases[] = {
        {true,
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E"},                                                           // U+00DF has no simple upper case
        {false, "\xE2\x84\xAA", "k"},                                    // KELVIN SIGN
        {false, "\xE2\x84\xAB", "\xC3\xA5"},                             // ANGSTROM SIGN
        {true, "\xC4\xB1", "I"},                                         // dotless i shrinks
        {true, "\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80X"},                // Deseret as a 4-byte character
        {true, "\xED\xA0\x81\xED\xB0\xA8", "\xED\xA0\x81\xED\xB0\xA8"},  // 3-byte surrogates kept
        {true,
         "ab\xFF"
         "c\x80"
         "d",
         "AB\xFF"
         "C\x80"
         "D"},  // bytes that are not UTF-8 stay
        {false, "MiXeD \xC3\x89T\xC3\x89", "mixed \xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        char buf[32];
        strcpy(buf, c.in.c_str());
        char* r = c.upper ? utf8_upper(buf, sizeof buf) : utf8_lower(buf, sizeof buf);
        EXPECT_EQ(r, buf);
        EXPECT_EQ(std::string(buf), c.out);
    }
    // A small size keeps whole characters within size - 1 bytes.
    char buf[8] =
        "a\xC3\xA9"
        "b";
    utf8_upper(buf, 3);
    EXPECT_STREQ(buf, "A");
    char keep[4] = "abc";
    utf8_upper(keep, 0);
    EXPECT_STREQ(keep, "abc");
    EXPECT_EQ(utf8_upper(nullptr, 5), nullptr);
}

TEST(TextTest, ModifiedUtf8SplitsSupplementaryCharacters) {
    Freed<char> m(utf8_to_mutf8_dup(kMixedUtf8));
    ASSERT_NE(m.p, nullptr);
    EXPECT_STREQ(m.p,
                 "a\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80"
                 "b");
    Freed<SQLWCHAR> back(utf8_to_utf16_dup(m.p));
    EXPECT_EQ(FromBuf(back.p), kMixedWide);
    EXPECT_EQ(utf8_to_mutf8_dup(nullptr), nullptr);
}

TEST(TextTest, CopyFormsTerminateAndStayInside) {
    SQLWCHAR buf[6];
    std::fill(std::begin(buf), std::end(buf), kWideGuard);
    utf8_to_utf16_copy(buf, "abcdef", 4);
    EXPECT_EQ(FromBuf(buf), W(u"abc"));
    EXPECT_EQ(buf[4], kWideGuard);
    utf8_to_utf16_copy(buf, "xyz", 0);  // nothing for capacity 0
    EXPECT_EQ(FromBuf(buf), W(u"abc"));
    EXPECT_EQ(FromBuf(utf8_to_utf16_copy_all(buf, "\xF0\x9F\x98\x80!")), W(u"\U0001F600!"));
    EXPECT_EQ(FromBuf(ansi_to_wide_copy_all(buf, "ok")), W(u"ok"));
    EXPECT_EQ(utf16_len(nullptr), 0u);
    EXPECT_EQ(wcs_utf8_size(Z(kMixedWide).data(), SQL_NTS), 9u);
}

}  // namespace

// The cut every bounded copy in the driver relies on: never half a character,
// and a text that fits keeps its length even when a longer buffer follows it.
TEST(TextTest, CutLengthNeverSplitsACharacter) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a, e-acute, euro, emoji, z
    const struct {
        size_t length, max, expected;
    } cases[] = {
        {text.size(), 100, text.size()},  // fits
        {text.size(), text.size(), text.size()},
        {text.size(), 0, 0},
        {text.size(), 1, 1},  // after 'a'
        {text.size(), 2, 1},  // inside the 2-byte character
        {text.size(), 3, 3},  // on its end
        {text.size(), 5, 3},  // inside the 3-byte character
        {text.size(), 9, 6},  // inside the 4-byte character
        {text.size(), 10, 10},
        {4, 2, 1},  // a short length is cut the same way
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_cut_length(text.c_str(), c.length, c.max), c.expected) << c.length << "/" << c.max;
    // A lone continuation byte at the start leaves nothing rather than reading before the text.
    EXPECT_EQ(utf8_cut_length("\x80\x80x", 3, 1), 0u);
}

// ASCII is skipped (and widened) a block of bytes at a time, and the check
// reads the last block where the text ends: a character, whole or broken,
// is judged the same wherever it falls against those blocks, counted from
// either end of the text.
TEST(TextTest, Utf8CheckJudgesACharacterAlikeAtEveryOffset) {
    const struct {
        std::string character;
        bool valid;
    } cases[] = {
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {std::string(1, '\0'), true},
        {"\x7f", true},
        {"\x80", false},
        {"\xc3", false},
        {"\xe2\x82", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        for (size_t before = 0; before <= 17; ++before) {
            for (size_t after = 0; after <= 17; ++after) {
                const std::string text = std::string(before, 'a') + c.character + std::string(after, 'b');
                EXPECT_EQ(utf8_valid(text.data(), text.size()), c.valid)
                    << testing::PrintToString(c.character) << " after " << before << ", " << after
                    << " after it";
                const bool ascii = static_cast<unsigned char>(c.character[0]) < 0x80;
                const size_t run = ascii ? text.size() : before;
                EXPECT_EQ(AsciiBytes(text.data(), text.size()), run);
                // Widened, the same run and nothing after it.
                std::vector<SQLWCHAR> wide(text.size() + 1, 0xFFFF);
                ASSERT_EQ(AsciiWiden(text.data(), text.size(), wide.data()), run);
                for (size_t i = 0; i < run; ++i) EXPECT_EQ(wide[i], static_cast<unsigned char>(text[i]));
                EXPECT_EQ(wide[run], 0xFFFF);
            }
        }
    }
    EXPECT_EQ(AsciiBytes(nullptr, 0), 0u);
}

// Text checked piece by piece answers what the whole text would, wherever
// the pieces split it: cut into two and three pieces at every pair of offsets.
TEST(TextTest, PieceCheckAnswersAsTheWholeTextWhereverItIsCut) {
    using Verdict = TextPieceCheck::Verdict;
    auto pieces = [](bool wide, const std::string& text) {
        std::vector<Verdict> out;
        for (size_t a = 0; a <= text.size(); ++a) {
            for (size_t b = a; b <= text.size(); ++b) {
                TextPieceCheck check(wide);
                check.Add(text.data(), a);
                check.Add(text.data() + a, b - a);
                check.Add(text.data() + b, text.size() - b);
                out.push_back(check.End());
            }
        }
        return out;
    };
    const std::string utf8[] = {
        std::string("a\0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", 12),
        "\xf4\x8f\xbf\xbf",
        "",
        "x\xff",
        "\xc0\xaf",
        "\xe0\x80\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "ab\xe2\x82",
        "\xe2\x41\x82",
        "\x80",
    };
    for (const std::string& t : utf8) {
        const Verdict whole = utf8_valid(t.data(), t.size()) ? Verdict::Whole : Verdict::Invalid;
        for (Verdict v : pieces(false, t)) EXPECT_EQ(v, whole) << testing::PrintToString(t);
    }
    auto bytes = [](std::u16string_view units) {
        return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    };
    const struct {
        std::string text;
        Verdict verdict;
    } utf16[] = {
        {bytes(u"a\0\u00e9\U0001F600z"), Verdict::Whole},
        {bytes(u"a\xD800z"), Verdict::Invalid},
        {bytes(u"a\xDC00"), Verdict::Invalid},
        {bytes(u"\xD83D"), Verdict::Invalid},
        {bytes(u"ab") + "c", Verdict::OddLength},
    };
    for (const auto& c : utf16)
        for (Verdict v : pieces(true, c.text)) EXPECT_EQ(v, c.verdict) << testing::PrintToString(c.text);
}

namespace {

// The eight places of every value below 10^5 and of a stride over the rest
// of 0..10^8-1 (each digit position takes every digit), against printf.
TEST(TextTest, EightDigitsAreZeroFilledPlaces) {
    auto check = [](uint32_t v) {
        char got[9] = {};
        char want[16];
        PutEightDigits(got, v);
        snprintf(want, sizeof want, "%08u", v);
        ASSERT_STREQ(got, want);
    };
    for (uint32_t v = 0; v < 100000; ++v) check(v);
    for (uint32_t v = 100000; v < 100000000; v += 97) check(v);
    check(99999999);
}

}  // namespace
