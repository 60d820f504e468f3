/*
 * Tests the column-descriptor and column-attribute helpers. Descriptor arrays are allocated,
 * deep-copied and freed, and string pairs and lists are emptied when freed. Attribute entries
 * compare by kind and value, and compaction drops entries with a negative attribute and each
 * per-column entry equal to its attribute's column-0 entry. A compacted array is handed to a table
 * by colattr_table_adopt, which owns it until colattr_table_free, and colattr_get answers each
 * (attribute, column) from its own entry or from column 0. The Int, Text and Dbl builders make
 * every entry the tests feed in.
 */
#include "util/coldesc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// Heap copy made with malloc, so coldesc_free, strpair_free and strlist_free can release it along
// with the structures under test.
char* Dup(const char* s) {
    auto* p = static_cast<char*>(malloc(strlen(s) + 1));
    strcpy(p, s);
    return p;
}

// Zero-initialises the whole entry first so unused union bytes are zero; Text and Dbl start from
// Int(attr, col, 0) and only swap kind and value. The casts narrow col to 16 unsigned bits and
// attr to 16 signed bits, so -7 stays negative.
ColumnAttr Int(int attr, int col, int32_t v) {
    ColumnAttr e{};
    e.column = static_cast<uint16_t>(col);
    e.attribute = static_cast<int16_t>(attr);
    e.kind = CA_INT;
    e.value.integer = v;
    return e;
}
// Stores the caller's pointer without copying, which is what lets the equality cases test pointer
// identity.
ColumnAttr Text(int attr, int col, const char* v) {
    ColumnAttr e = Int(attr, col, 0);
    e.kind = CA_TEXT;
    e.value.text = v;
    return e;
}
ColumnAttr Dbl(int attr, int col, double v) {
    ColumnAttr e = Int(attr, col, 0);
    e.kind = CA_DOUBLE;
    e.value.number = v;
    return e;
}

TEST(ColumnDesc, AllocCopyAndFree) {
    // A count of 0 still yields a readable, zeroed first element, while the negative count below
    // yields nullptr.
    ColumnDesc* d = coldesc_alloc(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[0].qualifier, nullptr);
    EXPECT_EQ(d[0].sqlType, 0);
    coldesc_free(d, 0);
    EXPECT_EQ(coldesc_alloc(-1), nullptr);

    d = coldesc_alloc(2);
    strcpy(d[0].name, "LABEL");
    d[0].qualifier = Dup("cat");
    d[0].owner = Dup("sch");
    d[0].tableName = Dup("tab");
    d[0].columnName = Dup("a very long label");
    d[0].sqlType = 12;
    d[1].owner = Dup("only owner");
    // The copy duplicates every non-null string: columnName gets a new pointer with the same text,
    // and a null qualifier stays null.
    ColumnDesc* c = coldesc_copy(d, 2);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c[0].name, "LABEL");
    EXPECT_EQ(c[0].sqlType, 12);
    EXPECT_NE(c[0].columnName, d[0].columnName);
    EXPECT_STREQ(c[0].columnName, "a very long label");
    EXPECT_STREQ(c[1].owner, "only owner");
    EXPECT_EQ(c[1].qualifier, nullptr);
    coldesc_free(d, 2);  // each text freed once (the sanitizer build checks)
    coldesc_free(c, 2);
    // A null array is accepted whatever the count.
    coldesc_free(nullptr, 3);
}

TEST(ColumnDesc, StringPairAndList) {
    StrPair pair{Dup("a"), Dup("b")};
    // strpair_free nulls both members after releasing them.
    strpair_free(&pair);
    EXPECT_EQ(pair.first, nullptr);
    EXPECT_EQ(pair.second, nullptr);
    StrList list{7, 2, static_cast<char**>(malloc(2 * sizeof(char*)))};
    list.strings[0] = Dup("m1");
    list.strings[1] = Dup("m2");
    // Freeing the list empties it, so the second call below finds no strings and must not free
    // them again.
    strlist_free(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.strings, nullptr);
    strlist_free(&list);
}

TEST(ColumnAttrs, Equality) {
    const char* s = "x";
    struct Case {
        ColumnAttr a, b;
        int eq;
    } cases[] = {
        {Int(1, 1, 5), Int(1, 2, 5), 1},
        {Int(1, 1, 5), Int(1, 1, 6), 0},
        {Text(1, 1, s), Text(1, 1, s), 1},
        {Text(1, 1, "x"), Text(1, 1, Dup("x")), 0},  // pointer identity (leaks nothing: freed below)
        {Dbl(1, 1, 1.5), Dbl(1, 1, 1.5), 1},
        {Dbl(1, 1, NAN), Dbl(1, 1, NAN), 0},
        {Int(1, 1, 0), Dbl(1, 1, 0.0), 0},
    };
    // colattr_equal ignores the column, compares text by pointer, gives NaN unequal to itself, and
    // treats different kinds as unequal even when both values are zero.
    for (auto& c : cases) EXPECT_EQ(colattr_equal(&c.a, &c.b), c.eq);
    // Releases the Dup copy held by case 3's second entry; every other text is a literal.
    colattr_clear(&cases[3].b);
}

TEST(ColumnAttrs, CompactionDropsEntriesEqualToTheDefault) {
    std::vector<ColumnAttr> in = {
        Int(6, 0, 1),  Int(6, 1, 1), Int(6, 2, 1), Int(6, 3, 1),  // all equal: only the default stays
        Int(-7, 0, 9),                                            // void
        Int(8, 1, 4),  Int(8, 2, 4),                              // no default: both stay
        Int(9, 0, 2),  Int(9, 1, 3), Int(9, 2, 2),                // one differs
    };
    // Seeded with -1 to show that the count is written.
    int16_t count = -1;
    ColumnAttr* out = nullptr;
    // Trace: attribute 6 keeps only column 0, since columns 1-3 repeat its value 1. The -7 entry
    // is void and dropped, and 8 has no column 0, so both of its entries stay. Attribute 9 keeps
    // column 0 (2) and column 1 (3) but drops column 2, which repeats 2. Five entries result.
    ASSERT_EQ(colattr_compact(static_cast<int>(in.size()), in.data(), &count, &out, 0), Status::Ok);
    std::vector<std::pair<int, int>> kept;
    for (int i = 0; i < count; ++i) kept.emplace_back(out[i].attribute, out[i].column);
    EXPECT_EQ(kept, (std::vector<std::pair<int, int>>{{6, 0}, {8, 1}, {8, 2}, {9, 0}, {9, 1}}));
    // Given room for only 2 in the existing array, it answers 2, not 5, so the result is capped by
    // the room given.
    EXPECT_EQ(colattr_compact_into(static_cast<int>(in.size()), in.data(), 2, out, 0), 2);
    free(out);

    // Empty input allocates nothing: count 0 and a null array.
    ASSERT_EQ(colattr_compact(0, in.data(), &count, &out, 0), Status::Ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, nullptr);
    ColumnAttr voidOnly = Int(-3, 0, 1);
    ASSERT_EQ(colattr_compact(1, &voidOnly, &count, &out, 0), Status::Ok);
    EXPECT_EQ(out, nullptr);
    // A null count pointer is refused with Status::General.
    EXPECT_EQ(colattr_compact(1, &voidOnly, nullptr, &out, 0), Status::General);
}

// The agent compacts, the front end stores the kept entries under their keys:
// every (attribute, column) reads back the value the agent put in.
TEST(ColumnAttrs, CompactedTableReadsBackEveryValue) {
    const char* label = "BASE";
    // Trace of the 7 kept: 1011 keeps columns 0 and 2, because "OTHER" is a different pointer and
    // text compares by pointer. 1012 keeps columns 0 and 2, and 1013 has no column 0, so all three
    // of its entries stay.
    std::vector<ColumnAttr> in = {
        Text(1011, 0, label), Text(1011, 1, label), Text(1011, 2, "OTHER"), Text(1011, 3, label),
        Int(1012, 0, 0),      Int(1012, 1, 0),      Int(1012, 2, 1),        Int(1012, 3, 0),
        Dbl(1013, 1, 2.5),    Dbl(1013, 2, -1.0),   Dbl(1013, 3, 2.5),
    };
    int16_t count = 0;
    ColumnAttr* out = nullptr;
    ASSERT_EQ(colattr_compact(static_cast<int>(in.size()), in.data(), &count, &out, kColumnAttrCopyDupText),
              Status::Ok);
    ASSERT_EQ(count, 7);
    EXPECT_NE(out[0].value.text, label);  // mode 2: the copy owns its string
    EXPECT_STREQ(out[0].value.text, label);

    ColumnAttrTable owned{};
    colattr_table_adopt(&owned, out, count);  // the table takes over the array and its strings
    const ColumnAttrTable* table = &owned;

    // Every input reads back, including the four dropped ones, which column 0 now answers.
    for (const ColumnAttr& want : in) {
        int32_t i = -1;
        const char* t = nullptr;
        double d = 0;
        ASSERT_EQ(colattr_get(table, want.attribute, want.column, &i, &t, &d), 1)
            << want.attribute << "/" << want.column;
        switch (want.kind) {
            case CA_TEXT:
                EXPECT_STREQ(t, want.value.text);
                break;
            case CA_INT:
                EXPECT_EQ(i, want.value.integer);
                break;
            default:
                EXPECT_EQ(d, want.value.number);
                break;
        }
    }
    // A column without an entry of its own falls back to the default.
    const char* t = nullptr;
    EXPECT_EQ(colattr_get(table, 1011, 9, nullptr, &t, nullptr), 1);
    EXPECT_STREQ(t, label);
    // No default for 1013, no entry at all for 1099.
    double d = 0;
    EXPECT_EQ(colattr_get(table, 1013, 9, nullptr, nullptr, &d), 0);
    EXPECT_EQ(colattr_get(table, 1099, 1, nullptr, nullptr, &d), 0);
    // A kind asked for with the wrong out-argument answers 0 and stores nothing.
    int32_t i = 77;
    EXPECT_EQ(colattr_get(table, 1013, 1, &i, nullptr, nullptr), 0);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(colattr_get(nullptr, 1011, 1, nullptr, &t, nullptr), 0);

    colattr_table_free(&owned);
    EXPECT_EQ(owned.entries, nullptr);
    // After free, entries is null and every lookup answers 0.
    EXPECT_EQ(colattr_get(&owned, 1011, 1, nullptr, &t, nullptr), 0);
}

TEST(ColumnAttrs, VoidEntryInTheTableIsNotAnswered) {
    // Allocated with malloc because the adopting table releases it in colattr_table_free; adopting
    // skips compaction, so the void entry really is in the table.
    auto* e = static_cast<ColumnAttr*>(malloc(sizeof(ColumnAttr)));
    *e = Int(-5, 2, 1);
    ColumnAttrTable table{};
    colattr_table_adopt(&table, e, 1);
    int32_t i = 0;
    EXPECT_EQ(colattr_get(&table, -5, 2, &i, nullptr, nullptr), 0);
    colattr_table_free(&table);
}

// The cursor library appends its entries after the agent's, in no order of
// keys; of two entries for one (attribute, column) the later one answers.
TEST(ColumnAttrs, TableAnswersAppendedEntriesAndTheLaterOfTwo) {
    std::vector<ColumnAttr> in = {
        Int(1012, 0, 0), Int(1012, 2, 1),    Int(10, 0, 2),      Int(10, 3, 0),   Int(1012, 2, 5),
        Int(10, 1, 1),   Text(1011, 4, "A"), Text(1011, 4, "B"), Int(1012, 1, 7), Int(9, 0, 3),
    };
    auto* arr = static_cast<ColumnAttr*>(malloc(in.size() * sizeof(ColumnAttr)));
    ASSERT_NE(arr, nullptr);
    for (size_t k = 0; k < in.size(); ++k) {
        arr[k] = in[k];
        // Text is strdup'd so the table holds its own copy of each string it will free.
        if (in[k].kind == CA_TEXT) arr[k].value.text = strdup(in[k].value.text);
    }
    ColumnAttrTable table{};
    colattr_table_adopt(&table, arr, static_cast<int>(in.size()));
    // Ten entries adopt as 8: for the duplicate keys (1012, 2) and (1011, 4), the later entry
    // replaces the earlier.
    EXPECT_EQ(table.count, 8);
    const struct {
        int attribute, column, value;
    } want[] = {{1012, 2, 5}, {1012, 1, 7}, {1012, 3, 0}, {10, 1, 1}, {10, 3, 0}, {10, 2, 2}, {9, 7, 3}};
    for (const auto& w : want) {
        int32_t v = -1;
        EXPECT_EQ(colattr_get(&table, w.attribute, w.column, &v, nullptr, nullptr), 1)
            << w.attribute << "/" << w.column;
        EXPECT_EQ(v, w.value) << w.attribute << "/" << w.column;
    }
    const char* t = nullptr;
    EXPECT_EQ(colattr_get(&table, 1011, 4, nullptr, &t, nullptr), 1);
    EXPECT_STREQ(t, "B");
    // 1011 has no column 0, so a column without its own entry finds nothing.
    EXPECT_EQ(colattr_get(&table, 1011, 3, nullptr, &t, nullptr), 0);
    colattr_table_free(&table);
}

}  // namespace
